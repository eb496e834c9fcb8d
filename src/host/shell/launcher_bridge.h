// The launcher hand-over of the start-up: runs the launcher window with the launch settings
// and takes the player's choices back.
#pragma once

#include "host/files/settings.h"
#include "host/files/video_settings.h"
#include "launcher/vantor_launcher.h"

// 0: the player closed the launcher; positive: Play (the settings' ROM path is the ROM);
// negative: no launcher window is available (start-up goes on with what it has).
int KvLauncherRun(KvSettings *settings, const char *settings_path, KvVideoSettings *video, const char *video_path);

// The description of the game handed to the launcher: title, region, expected digests,
// console and media names, languages, art, the mods provider (KvLauncherModsProvider), the
// game's fixed keys and where the skip-launcher flag lives; every other field zero.
void KvLauncherDescribeGame(VantorLauncherCAppInfo *app, KvSettings *settings, KvVideoSettings *video,
                            const char *video_path);

// The provider table handed to the launcher: the widescreen provider's package and feature
// first, then the Duzu scenario (whose switch is the settings' duzu flag). Static; filled
// again on every call.
const VantorLauncherCModsProvider *KvLauncherModsProvider(KvSettings *settings, KvVideoSettings *video,
                                                          const char *video_path);
// The OpenGL probe's test of a GL_VERSION text: two leading integers forming 3.3 or more.
bool KvLauncherGlVersionOk(const char *version);
