// The real-window test fixture: an Xvfb display, the synthetic game installed as the US
// image in a temporary folder, the scripted run and its observed frames, and the headless
// picture to compare with. Shared by the host's window test and the GPU window test.
#pragma once

#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/frame/executor.h"
#include "host/menus/menu_state.h"
#include "host/files/host_state.h"
#include "host/menus/settings_menu.h"
#include "host/shell/main_loop.h"
#include "host/startup.h"
#include "frame_game.h"
#include "support/fixtures.h"
#include "support/synthetic_game.h"
#include "temp_files.h"

namespace {

// An Xvfb server on a display it picks itself (-displayfd), stopped with the fixture.
class Xvfb {
 public:
  bool Start() {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) dup2(devnull, 2);
      std::string fd = std::to_string(fds[1]);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
            static_cast<char *>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return false;
    display_ = ":" + number;
    return true;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string &display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// What the loop showed: guest frames per pass, the picture of the last pass read back from
// the renderer, and the wall time between the first and the last pass.
struct Observed {
  std::vector<int> per_pass;
  std::vector<uint64_t> frames_after;
  std::vector<uint32_t> shot;
  int shot_w = 0, shot_h = 0;
  KvViewport canvas{};  // the renderer's viewport when the shot was taken (shutdown zeroes it)
  uint64_t exit_at = 0;
  int shot_pass = -1;  // >= 0: the picture of this pass instead of the one at exit_at
  std::vector<uint16_t> cursor_x;  // the game's cursor ($01EB) after each pass
  std::vector<double> pan_x, pan_y;  // the city view's pan (map pixels) after each pass
  std::vector<int> clip_tool;        // the clipboard tool the renderer was told after each pass
  int menu_selected = -1, mouse_speed = -1;  // the settings menu when the shot was taken
  std::vector<int> more_passes;  // further pictures: of these passes, into `more` (size and canvas as above)
  std::vector<std::vector<uint32_t>> more;
  std::function<void(size_t pass)> after_pass;  // called after each pass (pass = its index)
  std::chrono::steady_clock::time_point first, last;
};

// The window's picture read back from the renderer as 0xAARRGGBB rows; false when it fails.
bool ReadWindow(SDL_Renderer *renderer, std::vector<uint32_t> *out, int *w, int *h) {
  SDL_Surface *s = SDL_RenderReadPixels(renderer, nullptr);
  if (!s) return false;
  SDL_Surface *c = SDL_ConvertSurface(s, SDL_PIXELFORMAT_ARGB8888);
  SDL_DestroySurface(s);
  if (!c) return false;
  *w = c->w;
  *h = c->h;
  out->resize(size_t(c->w) * size_t(c->h));
  for (int y = 0; y < c->h; ++y)
    std::memcpy(&(*out)[size_t(y) * size_t(c->w)], static_cast<uint8_t *>(c->pixels) + size_t(y) * size_t(c->pitch),
                size_t(c->w) * 4);
  SDL_DestroySurface(c);
  return true;
}

void BeforePresent(void *user, SDL_Renderer *renderer, uint64_t frames) {
  auto *o = static_cast<Observed *>(user);
  const int pass = int(o->per_pass.size());
  for (size_t i = 0; i < o->more_passes.size(); ++i) {
    if (o->more_passes[i] != pass) continue;
    o->more.resize(o->more_passes.size());
    if (ReadWindow(renderer, &o->more[i], &o->shot_w, &o->shot_h))
      o->canvas = KvRendererView(&g_kv_host.custom_renderer);
  }
  if (o->shot_pass >= 0 ? pass != o->shot_pass : frames < o->exit_at) return;
  o->menu_selected = int(g_kv_menus.menu_selected);
  o->mouse_speed = g_kv_menus.mouse_sensitivity;
  if (!ReadWindow(renderer, &o->shot, &o->shot_w, &o->shot_h)) return;
  o->canvas = KvRendererView(&g_kv_host.custom_renderer);
}

void AfterPass(void *user, int guest_frames, uint64_t frames) {
  auto *o = static_cast<Observed *>(user);
  const auto now = std::chrono::steady_clock::now();
  if (o->per_pass.empty()) o->first = now;
  o->last = now;
  o->per_pass.push_back(guest_frames);
  o->frames_after.push_back(frames);
  o->cursor_x.push_back(uint16_t(g_ram[0x01EB] | g_ram[0x01EC] << 8));
  o->pan_x.push_back(g_kv_host.custom_renderer.pan_x);
  o->pan_y.push_back(g_kv_host.custom_renderer.pan_y);
  o->clip_tool.push_back(g_kv_host.custom_renderer.clip_tool);
  if (o->after_pass) o->after_pass(o->per_pass.size() - 1);
}

// Keys of the scripted run: Right for guest frames 20..59 (the object moves), Tab for
// 120..239 (fast-forward), nothing afterwards, so the last picture does not depend on where
// the batches fell.
constexpr const char *kHolds = "20:40:79,120:120:43";
constexpr uint64_t kFrames = 300;

class ShellWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb_.Start()) GTEST_SKIP() << "Xvfb is not available; the real-window test is skipped";
    // The X11 and D-Bus client libraries that SDL loads and unloads keep a few small
    // allocations for the process, which the leak check would report from an unknown module;
    // the leak check is off from here to the end of the test (the headless start-up tests
    // check the run's own allocations).
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
    lsan_disabled_ = true;
#endif
    SDL_Quit();  // earlier tests of this process may have left SDL running on other drivers
    kvtest::InstallSyntheticGameAsUs();
    dir_ = tmp_.path();
    ASSERT_TRUE(kvtest::WriteSyntheticGame((dir_ / "game.sfc").string()));
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    setenv("SDL_VIDEO_DRIVER", "x11", 1);
    setenv("SDL_SHUTDOWN_DBUS_ON_QUIT", "1", 1);  // SDL_Quit frees what D-Bus allocated
    setenv("SDL_RENDER_DRIVER", "software", 1);
    setenv("KV_SRAM", "0", 1);
    setenv("KV_KEY_HOLDS", kHolds, 1);
    setenv("KV_PERF_EXIT_AT", std::to_string(kFrames).c_str(), 1);
    setenv("KV_PERF_FRAME_PATH", (dir_ / "frames.csv").string().c_str(), 1);
    setenv("KV_RENDER_DUMP_AT", std::to_string(kFrames).c_str(), 1);
    setenv("KV_RENDER_DUMP_PATH", (dir_ / "render.ppm").string().c_str(), 1);
  }
  void TearDown() override {
    kv_shell_set_observer(nullptr);
    for (const char *v : {"DISPLAY", "SDL_RENDER_DRIVER", "KV_SRAM", "KV_KEY_HOLDS", "KV_PERF_EXIT_AT", "KV_PERF_FRAME_PATH", "KV_RENDER_DUMP_AT", "KV_RENDER_DUMP_PATH",
                          "SDL_AUDIO_DISK_OUTPUT_FILE", "KV_MUSIC_THREAD"})
      unsetenv(v);
    setenv("SDL_VIDEO_DRIVER", "dummy", 1);
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    KvHostReleaseGlobals();
    kvtest::RestoreBuiltInIdentityTable();
    if (!old_cwd_.empty()) std::filesystem::current_path(old_cwd_);
#if defined(__SANITIZE_ADDRESS__)
    SDL_Quit();
    if (lsan_disabled_) __lsan_enable();
#endif
  }

  // Runs the program in-process; returns its status.
  int Run(Observed *o, uint64_t exit_at = kFrames) {
    o->exit_at = exit_at;
    KvShellObserver obs{o, BeforePresent, AfterPass};
    kv_shell_set_observer(&obs);
    const char *args[] = {"vedevavazid", "--no-settings", "game.sfc"};
    const int status = kv_host_main(3, const_cast<char **>(args));
    SDL_Quit();  // closes the audio device and its file (a no-op when the shutdown did it)
    return status;
  }

  Xvfb xvfb_;
  bool lsan_disabled_ = false;
  kvtest::TempDir tmp_;
  std::filesystem::path dir_, old_cwd_;
};

// The headless picture of guest frame `frames` with Right held as in kHolds.
[[maybe_unused]] std::vector<uint32_t> HeadlessPicture(uint64_t frames) {
  kvtest::FrameGame g(kvtest::SyntheticGameImage());
  for (uint64_t f = 0; f < frames; ++f) {
    g.snes->input1 = f >= 20 && f < 60 ? 0x0080 : 0;
    EXPECT_TRUE(kv_run_one_frame_on(&g.host)) << f;
  }
  return g.pixels;
}

}  // namespace
