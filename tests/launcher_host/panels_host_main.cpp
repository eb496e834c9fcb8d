// A launcher host whose app info offers the panels other consoles' ports use: identity,
// battery save and password, memory cards, transfer paks, BIOS, solar sensor, MSU-1, the
// full DISPLAY layout with shader presets, an audio device list and three languages.
// KV_PANELS_CONSOLE picks the console profile ("psx" by default, "gba", "n64", "nds" or
// "snes"); KV_PANELS_COMPACT=1 leaves the full DISPLAY offers out. With KV_FIXTURE_ROM the
// app info carries that file's digests and the disc callback reports the disc verified;
// KV_SAVE_FILE is the battery save, KV_BIOS seeds the BIOS path. After the run it prints
//   result=<r> volume=<v> language=<l> shader=<path> msu1=<0|1> device=<name>
//   spu_hq=<0|1> solar_source=<s> multitap=<0|1> rewind=<0|1> vsync=<mode> scale=<n> fullscreen=<m>
//   zip=<solar postal code>
// (KV_SEED_SCALE and KV_SEED_FULLSCREEN seed those two).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/vantor_launcher.h"
#include "host_common.h"

namespace {

int DiscInfo(const char *path, LauncherDiscInfo *out) {
  if (!path || !out) return 0;
  std::snprintf(out->serial, sizeof out->serial, "SLUS-00001");
  std::snprintf(out->region, sizeof out->region, "NTSC-U");
  out->iso_header_ok = 1;
  out->verify_state = 1;
  out->sbi_state = 1;
  return 1;
}

int BiosVerify(const char *path, VantorLauncherCBiosVerify *out) {
  out->ok = path && *path;
  std::snprintf(out->status, sizeof out->status, "BIOS ok");
  return 1;
}

int TpakInfo(const char *rom, const char *, VantorLauncherCTpakInfo *out) {
  if (!rom || !*rom) return 0;
  std::snprintf(out->title, sizeof out->title, "POCKET CART");
  out->cart_kind = 2;
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  static VantorLauncherCSettings block;
  kv_host_test::SeedBlock(&block);
  block.enable_audio = 1;
  block.renderer = 1;
  block.antialiasing = 1;
  block.rewind_enabled = 1;
  block.rewind_depth = 100;
  block.rewind_interval = 4;
  block.vsync_mode = 1;
  block.memcard_enabled[0] = 1;
  block.input_source[0] = 1;
  block.pad_mode[0] = 1;
  if (const char *v = std::getenv("KV_SEED_SCALE")) block.window_scale = std::atoi(v);
  if (const char *v = std::getenv("KV_SEED_FULLSCREEN")) block.fullscreen_mode = std::atoi(v);
  if (const char *bios = std::getenv("KV_BIOS")) std::snprintf(block.bios_path, sizeof block.bios_path, "%s", bios);
  std::snprintf(block.tpak_rom_path[0], sizeof block.tpak_rom_path[0], "/carts/pocket.gb");

  const char *console = std::getenv("KV_PANELS_CONSOLE");
  const std::string c = console ? console : "psx";
  const bool psx = c == "psx", gba = c == "gba", n64 = c == "n64", nds = c == "nds";
  VantorLauncherCAppInfo app = kv_host_test::MakeApp(
      "Panel Test",
      psx ? "PLAYSTATION" : gba ? "GAME BOY ADVANCE" : n64 ? "NINTENDO 64" : nds ? "NINTENDO DS" : "SUPER NINTENDO",
      psx ? "Disc" : "ROM");
  app.player_count = psx ? 4 : 1;
  app.offer_identity = 1;
  app.identity_text = "Shown to other players in lobbies.";
  app.save_path = std::getenv("KV_SAVE_FILE");
  static std::string password = std::string(std::getenv("KV_SAVE_FILE") ? std::getenv("KV_SAVE_FILE") : "save") + ".pw";
  if (!psx) app.password_text_path = password.c_str();
  app.msu1_patch_supported = 1;
  app.msu1_help = "Streams CD-quality music from a folder of .pcm tracks.";
  app.bios_required = (psx || gba) ? 1 : 0;
  app.bios_verify = BiosVerify;
  app.offer_solar = gba ? 1 : 0;
  app.tpak_port_count = n64 ? 2 : 0;
  app.tpak_callback = TpakInfo;
  app.offer_virtual_stylus = nds ? 1 : 0;
  if (psx) {
    app.disc_info_callback = DiscInfo;
    app.offer_input_sources = 1;  // the player tiles show the Analog / D-Pad buttons
    app.offer_pad_modes = 1;
  }
  static const char *const kLanguages[] = {"English", "Deutsch", "Fran\xC3\xA7" "ais"};
  app.language_labels = kLanguages;
  app.language_count = 3;
  static const char *const kDevices[] = {"Speakers", "Headphones"};
  app.audio_devices = kDevices;
  app.audio_device_count = 2;
  app.offer_spu_hq = 1;
  app.offer_shader = 1;
  if (!kv_host_test::EnvIs("KV_PANELS_COMPACT", "1")) {
    static const char *const kRenderers[] = {"Software", "OpenGL"};
    app.renderer_names = kRenderers;
    app.renderer_count = 2;
    app.offer_renderer = 1;
    app.offer_antialiasing = 1;
    app.offer_fmv_filter = 1;
    app.offer_rewind = 1;
    app.offer_vsync = 1;
    static const char *const kAspects[] = {"4:3", "16:9"};
    app.aspect_names = kAspects;
    app.aspect_count = 2;
    app.aspect_experimental = 1;
  }
  static uint8_t sha256[1][32];
  if (const char *fixture = std::getenv("KV_FIXTURE_ROM")) {
    kv_host_test::ExpectDigests(&app, kv_host_test::ReadAll(fixture), sha256);
    app.msu1_patch_path = "msu1.bps";
  }
  char out[512] = "";
  const int r = vantor_launcher_run_window("Panels test", &block, &app, ".", argc > 1 ? argv[1] : nullptr, out,
                                           sizeof out);
  std::printf("result=%d volume=%d language=%d shader=%s msu1=%d device=%s spu_hq=%d solar_source=%d multitap=%d "
              "rewind=%d vsync=%d scale=%d fullscreen=%d zip=%.*s\n",
              r, block.volume, block.language, block.shader_path, block.msu1_enabled, block.audio_device,
              block.spu_hq, block.solar_source, block.multitap_enabled, block.rewind_enabled, block.vsync_mode, block.window_scale, block.fullscreen_mode,
              static_cast<int>(sizeof block.solar_zip), block.solar_zip);
  return 0;
}
