// A minimal host for the launcher tests that need a real window: seeds a settings block
// with a pattern, calls vantor_launcher_run_window and prints what came back:
//   result=<r> identical=<0|1> out=<out path or "(untouched)">
// With KV_FIXTURE_ROM the app info carries that file's CRC-32 and SHA-256 as the expected
// digests (so the launcher can verify it); with KV_MODS_FILE a small mods provider offers
// one feature ("kv-widescreen"/"widescreen") whose commit writes "widescreen=<0|1>" to
// that file.
// Built twice: kv_launcher_host uses the library's frame loop; kv_launcher_play_host
// supplies its own front end that presses Play (result from KV_FAKE_RESULT, default 1)
// after changing the volume, so the commit path can be checked.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/vantor_launcher.h"
#include "host_common.h"

#ifdef KV_FAKE_BACKEND
extern "C" int launcher_backend_run(LauncherPlatform *p, LauncherModel *m, const LauncherTheme *) {
  launcher_platform_present(p);
  std::printf("window=%dx%d pixels=%dx%d scale=%.2f title=%s\n", p->logical_w, p->logical_h, p->pixel_w, p->pixel_h,
              static_cast<double>(p->ui_scale), m->title);
  if (const char *tex = std::getenv("KV_TEXTURE")) {
    LauncherTexture plain = launcher_texture_load(tex);
    LauncherTexture keyed = launcher_texture_load_colorkey(tex, 24);
    LauncherTexture none = launcher_texture_load("/nonexistent/x.png");
    std::printf("texture=%dx%d ids=%d%d%d\n", plain.width, plain.height, plain.id != 0, keyed.id != 0, none.id != 0);
    launcher_texture_free(&plain);
    launcher_texture_free(&keyed);
    launcher_texture_free(&none);
    std::printf("freed=%u\n", plain.id + keyed.id);
  }
  m->settings.volume = 42;
  const char *r = std::getenv("KV_FAKE_RESULT");
  m->launcher_result = r ? std::atoi(r) : LAUNCHER_RESULT_PLAY;
  if (m->launcher_result == LAUNCHER_RESULT_RESTART)
    copy_str(m->relaunch_exe_path, sizeof m->relaunch_exe_path, "/opt/new/game");
  return m->launcher_result;
}
#endif

namespace {

using kv_host_test::Set;

int g_ws_enabled = 0;

int StubCount(void *) { return 1; }
int StubFeature(void *, int index, VantorLauncherCModFeature *out) {
  if (index != 0 || !out) return 0;
  std::memset(out, 0, sizeof *out);
  Set(out->id, "widescreen");
  Set(out->package_id, "kv-widescreen");
  Set(out->title, "Widescreen");
  Set(out->name, "Widescreen");
  Set(out->group, "Presentation");
  Set(out->description, "A wider city view.");
  out->enabled = g_ws_enabled;
  return 1;
}
int StubEnable(void *, const char *pkg, const char *feat, int enabled) {
  if (!pkg || !feat || std::strcmp(pkg, "kv-widescreen") != 0 || std::strcmp(feat, "widescreen") != 0) return 0;
  g_ws_enabled = enabled != 0;
  return 1;
}
int StubCommit(void *, const char *) {
  const char *path = std::getenv("KV_MODS_FILE");
  FILE *f = path ? std::fopen(path, "w") : nullptr;
  if (!f) return 0;
  std::fprintf(f, "widescreen=%d\n", g_ws_enabled);
  return std::fclose(f) == 0;
}
const char *StubError(void *) { return "cannot write the mods file"; }
// The feature has no options; the two slots make the features view available.
int StubOption(void *, const char *, const char *, int, VantorLauncherCModOption *) { return 0; }
int StubSetOption(void *, const char *, const char *, const char *, const char *) { return 0; }

VantorLauncherCModsProvider StubProvider() {
  VantorLauncherCModsProvider p{};
  p.package_count = StubCount;
  p.feature_count = StubCount;
  p.feature_get = StubFeature;
  p.set_feature_enabled = StubEnable;
  p.option_get = StubOption;
  p.set_option = StubSetOption;
  p.commit = StubCommit;
  p.last_error = StubError;
  return p;
}

}  // namespace

int main(int argc, char **argv) {
  static VantorLauncherCSettings block;
  // Every byte but the three below carries a pattern, so "identical" notices any change.
  for (size_t i = 0; i < sizeof block; ++i) reinterpret_cast<unsigned char *>(&block)[i] = static_cast<unsigned char>(i * 7u);
  block.window_scale = 3;
  block.output_rate = 32040;
  block.volume = 100;
  static VantorLauncherCSettings before;
  std::memcpy(&before, &block, sizeof block);
  VantorLauncherCAppInfo app = kv_host_test::MakeApp("Test Game", "SUPER NINTENDO", "ROM");
  app.icon_path = std::getenv("KV_ICON");
  static uint8_t sha256[1][32];
  if (const char *fixture = std::getenv("KV_FIXTURE_ROM")) {
    kv_host_test::ExpectDigests(&app, kv_host_test::ReadAll(fixture), sha256);
    app.player_count = 1;
  }
  static VantorLauncherCModsProvider provider = StubProvider();
  if (std::getenv("KV_MODS_FILE")) app.mods_provider = &provider;
  const char *rom = argc > 1 ? argv[1] : nullptr;
  char out[64];
  std::memset(out, '#', sizeof out);
  out[sizeof out - 1] = '\0';
  const int r = vantor_launcher_run_window("Launcher test", &block, std::getenv("KV_NULL_APP") ? nullptr : &app, ".",
                                           rom, out, sizeof out);
  const bool identical = std::memcmp(&before, &block, sizeof block) == 0;
  const bool untouched = out[0] == '#';
  char relaunch[64] = "";
  vantor_launcher_relaunch_exe(relaunch, sizeof relaunch);
  std::printf("result=%d identical=%d volume=%d out=%s relaunch=%s\n", r, identical ? 1 : 0, block.volume,
              untouched ? "(untouched)" : out, relaunch);
  return 0;
}
