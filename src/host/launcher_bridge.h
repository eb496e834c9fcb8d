// The launcher hand-over of the start-up: runs the launcher window with the launch settings
// and takes the player's choices back.
#pragma once

#include "host/settings.h"
#include "host/video_settings.h"

// 0: the player closed the launcher; positive: Play (the settings' ROM path is the ROM);
// negative: no launcher window is available (start-up goes on with what it has).
int KvLauncherRun(KvSettings *settings, const char *settings_path, KvVideoSettings *video, const char *video_path);
