// The least hand-over: the settings block is seeded from the launch settings, and on Play
// (or a restart, which the launcher commits like Play) the choices come back. The game
// description, the mods providers and the settings write-back grow here with the launcher.
#include "host/launcher_bridge.h"

#include <cstdio>
#include <cstring>

#include "launcher/launcher_services.h"

int KvLauncherRun(KvSettings *settings, const char *, KvVideoSettings *video, const char *) {
  if (!settings) return -1;
  static VantorLauncherCSettings block;
  std::memset(&block, 0, sizeof block);
  block.window_scale = settings->window_scale;
  block.fullscreen_mode = settings->fullscreen;
  block.linear_filter = settings->linear_filter;
  block.widescreen = settings->widescreen;
  block.enable_audio = settings->enable_audio;
  block.language = settings->language;
  block.skip_launcher = settings->skip_launcher;
  block.output_rate = 32040;
  block.volume = 100;
  block.input_source[0] = 1;
  VantorLauncherCAppInfo app{};
  app.title = "Plexa Vantor";
  app.region = "USA";
  app.widescreen_available = 1;
  app.player_count = 2;
  app.console_name = "SNES";
  app.media_noun = "ROM";
  char rom[1024] = "";
  int r = vantor_launcher_run_window("Plexa Vantor", &block, &app, ".", settings->rom, rom, sizeof rom);
  if (r == 1) return 0;
  if (r != 0 && r != 3) return -1;
  settings->window_scale = block.window_scale < 1 ? 1 : block.window_scale > 8 ? 8 : block.window_scale;
  settings->fullscreen = block.fullscreen_mode < 0 ? 0 : block.fullscreen_mode > 2 ? 2 : block.fullscreen_mode;
  settings->linear_filter = block.linear_filter != 0;
  settings->widescreen = block.widescreen != 0;
  settings->enable_audio = block.enable_audio != 0;
  settings->language = block.language < 0 ? 0 : block.language > 2 ? 2 : block.language;
  settings->skip_launcher = block.skip_launcher != 0;
  if (video) video->enabled = settings->widescreen ? 1 : 0;
  if (rom[0]) {
    if (std::strlen(rom) < sizeof settings->rom)
      std::strcpy(settings->rom, rom);
    else
      std::fprintf(stderr, "launcher: ROM path too long (%zu characters)\n", std::strlen(rom));
  }
  return 1;
}
