// The widescreen view as a launcher mod: one package ("kv-widescreen") with one feature
// ("widescreen") and two options (aspect, position), answered from the live video
// settings record; commit writes the record's file.
#pragma once

#include "host/files/video_settings.h"
#include "launcher/vantor_launcher.h"

// Fills the provider's static table (user data null) and remembers the record and the
// path for its callbacks; clears the error text. The table lives for the program.
const VantorLauncherCModsProvider *KvModsProvider(KvVideoSettings *video, const char *video_path);
