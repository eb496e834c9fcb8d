// Launcher core and front end: what the host calls and hands over — the game description,
// the settings block, the mods provider records and the run window (the launcher's public
// header), and the SNES keyboard binds store.
#pragma once

#include "launcher/vantor_launcher.h"
#include "launcher/virerura_keybinds.h"
