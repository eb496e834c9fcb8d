// A test host for a disc-based console with a BIOS and build jobs: the launcher's setup
// wizard, progress modal, BIOS dialogs, assist tools and credits pages are reachable.
// Every callback appends one line to the file KV_SETUP_LOG, so the test can check what the
// front end asked for:
//   bios_verify <path> | disc_info <path> | prepare <input> | ensure <mode> <zip>
//   media rom=<rom> bios=<bios> | discs <n> <path>... bios=<bios>
// Environment:
//   KV_CONSOLE        console name (default "PLAYSTATION")
//   KV_SETUP_OPEN     1: the wizard opens at start
//   KV_BUILD_REQUIRED 1: the game must be prepared before the wizard can finish
//   KV_TOOLCHAIN      "missing" (offered, not installed) or "update" (installed, newer one)
//   KV_DISCS          2: a two-disc set
//   KV_BIOS           initial BIOS path of the settings block
//   KV_JOB_RELEASE    the jobs wait (at most 20 s) until this file exists
// A BIOS path containing "retail" verifies as needing a rebuild. A disc file that exists
// verifies. argv[1] is the start ROM. At the end it prints
//   result=<r> assist=<0|1> keys=<scancode>,<scancode> ff=<speed> bios=<path>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "launcher/launcher_model.h"
#include "launcher/launcher_setup.h"
#include "launcher/vantor_launcher.h"
#include "host_common.h"

namespace {

std::mutex g_log_lock;

void Log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Log(const char *fmt, ...) {
  const char *path = std::getenv("KV_SETUP_LOG");
  if (!path) return;
  std::lock_guard<std::mutex> lock(g_log_lock);
  FILE *f = std::fopen(path, "a");
  if (!f) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(f, fmt, ap);
  va_end(ap);
  std::fputc('\n', f);
  std::fclose(f);
}

bool Exists(const char *path) {
  struct stat st;
  return path && *path && stat(path, &st) == 0;
}

using kv_host_test::EnvIs;

void WaitForRelease() {
  const char *release = std::getenv("KV_JOB_RELEASE");
  for (int i = 0; release && i < 2000 && !Exists(release); ++i) usleep(10000);
}

int BiosVerify(const char *path, VantorLauncherCBiosVerify *out) {
  Log("bios_verify %s", path ? path : "(null)");
  if (!path || !*path) {
    out->ok = 1;
    std::snprintf(out->status, sizeof out->status, "Using OpenBIOS.");
    return 1;
  }
  if (std::strstr(path, "retail")) {
    out->ok = 1;
    out->needs_rebuild = 1;
    std::snprintf(out->status, sizeof out->status, "Retail BIOS: not compiled into this build yet.");
    return 1;
  }
  out->ok = Exists(path) ? 1 : 0;
  std::snprintf(out->status, sizeof out->status, "%s", out->ok ? "BIOS verified." : "BIOS file not found.");
  return 1;
}

int DiscInfo(const char *path, LauncherDiscInfo *out) {
  Log("disc_info %s", path ? path : "(null)");
  if (!Exists(path)) return 0;
  std::snprintf(out->serial, sizeof out->serial, "SLUS-01234");
  std::snprintf(out->region, sizeof out->region, "NTSC-U");
  out->iso_header_ok = 1;
  out->verify_state = 1;
  out->track_count = 2;
  out->tracks_ok = 1;
  out->sbi_state = 0;
  return 1;
}

int Prepare(const char *input, char *output, size_t output_size, char *message, size_t message_size,
            VantorLauncherCProgressFn progress, void *progress_user) {
  Log("prepare %s", input ? input : "(null)");
  if (progress) progress(progress_user, "Compiling disc sources (step 2 of 5)", 0.4f);
  WaitForRelease();
  if (progress) progress(progress_user, "Linking", 1.0f);
  std::snprintf(output, output_size, "%s", input ? input : "");
  std::snprintf(message, message_size, "prepared");
  return 1;
}

int EnsureToolchain(int mode, const char *zip, char *message, size_t message_size, VantorLauncherCProgressFn progress,
                    void *progress_user) {
  Log("ensure %d %s", mode, zip ? zip : "(none)");
  if (progress) progress(progress_user, "Downloading portable cmake/clang", 0.25f);
  WaitForRelease();
  std::snprintf(message, message_size, "installed");
  return 1;
}

int ToolchainInstalled(LauncherModel *) { return EnvIs("KV_TOOLCHAIN", "update") ? 1 : 0; }

int ToolchainVersion(char *installed, char *latest) {
  std::snprintf(installed, 64, "v1.4.0");
  std::snprintf(latest, 64, "v1.6.2");
  return 1;
}

void SetupMedia(void *, const char *rom, const char *bios, const char *) {
  Log("media rom=%s bios=%s", rom ? rom : "", bios ? bios : "");
}

void SetupDiscs(void *, const char *const *paths, int count, const char *bios) {
  char line[2048];
  int n = std::snprintf(line, sizeof line, "discs %d", count);
  for (int i = 0; i < count && n > 0 && static_cast<size_t>(n) < sizeof line; ++i)
    n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %s", paths[i]);
  Log("%s bios=%s", line, bios ? bios : "");
}

}  // namespace

int main(int argc, char **argv) {
  // Sidecar files go to the working folder (the test's scratch folder), not beside the host.
  lm_set_executable_dir_for_sidecars(".");
  static VantorLauncherCSettings block;
  kv_host_test::SeedBlock(&block, 44100);
  if (const char *bios = std::getenv("KV_BIOS")) std::snprintf(block.bios_path, sizeof block.bios_path, "%s", bios);

  static const char *const kActions[] = {"Infinite funds", "Reveal map"};
  static const int kKeys[8] = {58 /* F1 */, 0};
  static const int kPads[8] = {1000 + (1 << 9) + (1 << 10), 0};
  static const VantorLauncherCDisc kDiscs[] = {{1, "Disc 1", "Test Game (Disc 1).cue"},
                                               {2, "Disc 2", "Test Game (Disc 2).cue"}};

  const char *console = std::getenv("KV_CONSOLE");
  VantorLauncherCAppInfo app = kv_host_test::MakeApp("Test Game", console ? console : "PLAYSTATION", "disc");
  app.player_count = 1;
  app.bios_required = 1;
  app.bios_verify = BiosVerify;
  app.disc_info_callback = DiscInfo;
  app.setup_jobs_offered = 1;
  app.prepare_progress_callback = Prepare;
  app.prepare_needs_verified_media = 1;
  app.prepare_done_text = "Disc ready.";
  app.setup_media_callback = SetupMedia;
  app.setup_disc_set_callback = SetupDiscs;
  app.setup_open_at_start = EnvIs("KV_SETUP_OPEN", "1");
  app.setup_build_required = EnvIs("KV_BUILD_REQUIRED", "1");
  if (std::getenv("KV_TOOLCHAIN")) {
    app.toolchain_offered = 1;
    app.toolchain_installed = ToolchainInstalled;
    app.toolchain_ensure = EnsureToolchain;
    app.toolchain_version = ToolchainVersion;
  }
  if (EnvIs("KV_DISCS", "2")) {
    app.disc_set = kDiscs;
    app.disc_count = 2;
  }
  app.assist_tools_offered = 1;
  app.assist_bindings_offered = 1;
  app.assist_action_names = kActions;
  app.assist_action_count = 2;
  app.default_assist_keys = kKeys;
  app.default_assist_pad_binds = kPads;
  app.fast_forward_min = 2;
  app.fast_forward_max = 8;
  app.credits_text =
      "Test Game\n\nDesign and programming: the test team.\nMusic: a synthesiser left running overnight.\n\n"
      "Thanks to everyone who played the early builds.";

  const char *rom = argc > 1 ? argv[1] : nullptr;
  char out[512] = "";
  const int r = vantor_launcher_run_window("Setup test", &block, &app, ".", rom, out, sizeof out);
  std::printf("result=%d assist=%d keys=%d,%d ff=%d bios=%s\n", r, block.assist_enabled, block.assist_keys[0],
              block.assist_keys[1], block.fast_forward_speed, block.bios_path);
  return 0;
}
