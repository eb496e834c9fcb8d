// The game in a real window: the synthetic game runs through start-up and the main loop under
// Xvfb (SDL's X11 driver), with held keys from KV_KEY_HOLDS, until KV_PERF_EXIT_AT. The
// picture read back from the window's renderer matches the headless picture of the same frame,
// a Tab hold runs fast-forward batches, and with SDL's disk audio driver the run writes a
// non-silent audio file as long as the run. Without Xvfb the tests skip with a message.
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
#include <string>
#include <vector>

#include "host/frame/executor.h"
#include "host/host_globals.h"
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
  int menu_selected = -1, mouse_speed = -1;  // the settings menu when the shot was taken
  std::chrono::steady_clock::time_point first, last;
};

void BeforePresent(void *user, SDL_Renderer *renderer, uint64_t frames) {
  auto *o = static_cast<Observed *>(user);
  if (o->shot_pass >= 0 ? int(o->per_pass.size()) != o->shot_pass : frames < o->exit_at) return;
  o->menu_selected = int(s_menu_selected);
  o->mouse_speed = s_mouse_sensitivity;
  SDL_Surface *s = SDL_RenderReadPixels(renderer, nullptr);
  if (!s) return;
  SDL_Surface *c = SDL_ConvertSurface(s, SDL_PIXELFORMAT_ARGB8888);
  SDL_DestroySurface(s);
  if (!c) return;
  o->shot_w = c->w;
  o->shot_h = c->h;
  o->canvas = KvRendererView(&s_custom_renderer);
  o->shot.resize(size_t(c->w) * size_t(c->h));
  for (int y = 0; y < c->h; ++y)
    std::memcpy(&o->shot[size_t(y) * size_t(c->w)], static_cast<uint8_t *>(c->pixels) + size_t(y) * size_t(c->pitch),
                size_t(c->w) * 4);
  SDL_DestroySurface(c);
}

void AfterPass(void *user, int guest_frames, uint64_t frames) {
  auto *o = static_cast<Observed *>(user);
  const auto now = std::chrono::steady_clock::now();
  if (o->per_pass.empty()) o->first = now;
  o->last = now;
  o->per_pass.push_back(guest_frames);
  o->frames_after.push_back(frames);
  o->cursor_x.push_back(uint16_t(g_ram[0x01EB] | g_ram[0x01EC] << 8));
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
std::vector<uint32_t> HeadlessPicture(uint64_t frames) {
  kvtest::FrameGame g(kvtest::SyntheticGameImage());
  for (uint64_t f = 0; f < frames; ++f) {
    g.snes->input1 = f >= 20 && f < 60 ? 0x0080 : 0;
    EXPECT_TRUE(run_one_frame_on(&g.host)) << f;
  }
  return g.pixels;
}

}  // namespace

TEST_F(ShellWindow, SlowSyntheticGameRunsInAWindowWithScriptedKeysAndDiskAudio) {
  const std::string audio = (dir_ / "audio.raw").string();
  setenv("SDL_AUDIO_DRIVER", "disk", 1);
  setenv("SDL_AUDIO_DISK_OUTPUT_FILE", audio.c_str(), 1);
  // The device's own format (the disk driver plays at its default rate; SDL converts the
  // game's 32,040 Hz stream to it), so the file's length is read in device frames.
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_AUDIO)) << SDL_GetError();
  SDL_AudioSpec dev{};
  ASSERT_TRUE(SDL_GetAudioDeviceFormat(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &dev, nullptr));
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  const size_t frame_bytes = size_t(dev.channels) * SDL_AUDIO_BYTESIZE(dev.format);
  ASSERT_EQ(SDL_AUDIO_BYTESIZE(dev.format), 2u);
  Observed o;
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(Run(&o), KV_EXIT_OK);
  const double whole = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_FALSE(o.per_pass.empty());
  EXPECT_EQ(o.frames_after.back(), kFrames);

  // Fast-forward, read from the run's frame CSV (one row per displayed frame, the guest
  // frame count after it): while Tab is held the passes run batches of up to six guest
  // frames, and only those passes do.
  std::ifstream csv(dir_ / "frames.csv");
  std::string line;
  ASSERT_TRUE(std::getline(csv, line));
  EXPECT_EQ(line.rfind("frame,", 0), 0u) << line;
  std::vector<uint64_t> rows;
  while (std::getline(csv, line)) rows.push_back(std::stoull(line.substr(0, line.find(','))));
  ASSERT_EQ(rows.size(), o.per_pass.size());
  EXPECT_EQ(rows.back(), kFrames);
  int batches = 0;
  uint64_t previous = 0, largest = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const uint64_t ran = rows[i] - previous;
    EXPECT_EQ(ran, uint64_t(o.per_pass[i])) << i;
    if (ran > 1) {
      ++batches;
      EXPECT_GE(previous, 120u) << i;
      EXPECT_LT(previous, 240u) << i;
    }
    largest = std::max(largest, ran);
    previous = rows[i];
  }
  EXPECT_GT(batches, 5);
  EXPECT_LE(largest, 6u);
  EXPECT_LT(rows.size(), kFrames);

  // The window's picture of frame 300 is the headless picture of frame 300, scaled into the
  // destination rectangle: every source pixel's centre shows that pixel.
  ASSERT_GT(o.shot_w, 0);
  kvtest::WritePng(kvtest::OutputDir() + "/shell_window.png", o.shot.data(), o.shot_w, o.shot_h, o.shot_w);
  const std::vector<uint32_t> ref = HeadlessPicture(kFrames);
  kvtest::WritePng(kvtest::OutputDir() + "/shell_headless.png", ref.data(), 256, 224, 256);
  // The canvas: the custom view's (the PPU picture at the core's place) or the PPU picture.
  KvViewport v = o.canvas;
  if (!s_custom_video.enabled) {
    KvVideoViewport(&v, nullptr, 0, 0);
    v.width = s_video_w;
  }
  const KvVideoRect d = KvVideoDestination(o.shot_w, o.shot_h, v);
  ASSERT_GT(d.w, 0);
  int differ = 0;
  for (int y = 0; y < 224; ++y)
    for (int x = 0; x < 256; ++x) {
      const int wx = d.x + int((v.x + x + 0.5) * d.w / v.width), wy = d.y + int((v.y + y + 0.5) * d.h / v.height);
      if ((o.shot[size_t(wy) * size_t(o.shot_w) + size_t(wx)] & 0xFFFFFF) != (ref[size_t(y) * 256 + size_t(x)] & 0xFFFFFF))
        ++differ;
    }
  EXPECT_EQ(differ, 0);
  // The developer dump of the same pass is the window's picture as a PPM file.
  std::ifstream ppm(dir_ / "render.ppm", std::ios::binary);
  std::string magic;
  int pw = 0, ph = 0, depth = 0;
  ppm >> magic >> pw >> ph >> depth;
  ppm.get();
  EXPECT_EQ(magic, "P6");
  ASSERT_EQ(pw, o.shot_w);
  ASSERT_EQ(ph, o.shot_h);
  std::vector<unsigned char> rgb(size_t(pw) * size_t(ph) * 3);
  ppm.read(reinterpret_cast<char *>(rgb.data()), std::streamsize(rgb.size()));
  ASSERT_TRUE(ppm.good());
  int dump_differ = 0;
  for (size_t i = 0; i < o.shot.size(); ++i)
    if (((uint32_t(rgb[i * 3]) << 16) | (uint32_t(rgb[i * 3 + 1]) << 8) | rgb[i * 3 + 2]) != (o.shot[i] & 0xFFFFFF))
      ++dump_differ;
  EXPECT_EQ(dump_differ, 0);

  // Outside the core picture the renderer fills the margins from the picture's edges: the
  // synthetic game's backdrop reaches both sides of the window, not black.
  const size_t mid = size_t(o.shot_h / 2) * size_t(o.shot_w);
  EXPECT_NE(o.shot[mid + size_t(o.shot_w - 1)] & 0xFFFFFF, 0u);
  EXPECT_EQ(o.shot[mid + size_t(o.shot_w - 1)] & 0xFFFFFF, o.shot[mid] & 0xFFFFFF);

  // Audio: the disk driver's file holds the run's sound (the synthetic game plays a tone)
  // and is as long as the device was open: from before the first pass to after the last.
  std::ifstream f(audio, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), frame_bytes);
  const size_t frames = bytes.size() / frame_bytes;
  // Sound in most 50 ms windows: the worker keeps the stream fed whatever the guest's pace.
  const size_t window = size_t(dev.freq) / 20;
  size_t audible = 0, windows = 0;
  int peak = 0;
  for (size_t w0 = 0; w0 + window <= frames; w0 += window, ++windows) {
    int wpeak = 0;
    for (size_t i = w0 * frame_bytes; i < (w0 + window) * frame_bytes; i += 2)
      wpeak = std::max(wpeak, std::abs(int(int16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8))));
    if (wpeak > 1000) ++audible;
    peak = std::max(peak, wpeak);
  }
  EXPECT_GT(peak, 1000);
  EXPECT_GT(audible * 10, windows * 7) << audible << " of " << windows;
  const double seconds = double(frames) / dev.freq;
  const double loop = std::chrono::duration<double>(o.last - o.first).count();
  EXPECT_GT(seconds, loop * 0.95) << "loop " << loop << " s, run " << whole << " s";
  EXPECT_LT(seconds, whole * 1.05) << "loop " << loop << " s, run " << whole << " s";
}

// The settings menu and the pointer in the real window: the scripted pointer moves the game's
// cursor; F10 opens the menu (the game pauses), Down steps to MOUSE SPEED, Return steps it
// from 100 to 150, and the panel is drawn over the picture; F10 closes it and the game runs on.
TEST_F(ShellWindow, SlowSettingsMenuKeysAndPointerInAWindow) {
  unsetenv("KV_KEY_HOLDS");
  unsetenv("KV_RENDER_DUMP_AT");
  setenv("KV_PERF_EXIT_AT", "50", 1);
  setenv("KV_MOUSE_INPUT", "0:100:50:0,10:120:60:0", 1);
  std::string keys = "30:67:0";  // F10
  for (int tick = 31; tick <= 37; ++tick) keys += "," + std::to_string(tick) + ":81:0";  // Down
  keys += ",38:40:0,45:67:0";  // Return, F10
  setenv("KV_KEY_EVENTS", keys.c_str(), 1);
  Observed o;
  o.shot_pass = 40;
  const int status = Run(&o, 50);
  for (const char *v : {"KV_MOUSE_INPUT", "KV_KEY_EVENTS"}) unsetenv(v);
  s_mouse_sensitivity = 100;
  ASSERT_EQ(status, KV_EXIT_OK);
  ASSERT_GE(o.per_pass.size(), 56u);
  // The pointer: canvas point (120, 60) is guest x 120 less the core's place.
  const KvViewport v = o.canvas;
  EXPECT_EQ(o.cursor_x[20], 120 - v.x);
  EXPECT_EQ(o.cursor_x[5], 100 - v.x);
  // The menu passes run no guest frame; the passes before and after run one each.
  for (size_t i = 30; i < 45; ++i) EXPECT_EQ(o.per_pass[i], 0) << "pass " << i;
  EXPECT_EQ(o.per_pass[29], 1);
  EXPECT_EQ(o.per_pass[46], 1);
  EXPECT_EQ(o.menu_selected, 7);
  EXPECT_EQ(o.mouse_speed, 150);
  // The panel as the layout places it: a white outline, the selected row's label in yellow.
  ASSERT_GT(o.shot_w, 0);
  kvtest::WritePng(kvtest::OutputDir() + "/shell_window_menu.png", o.shot.data(), o.shot_w, o.shot_h, o.shot_w);
  const KvSettingsLayout l = kv_settings_layout(o.shot_w, o.shot_h, false);
  const auto at = [&](int x, int y) { return o.shot[size_t(y) * size_t(o.shot_w) + size_t(x)] & 0xFFFFFF; };
  EXPECT_EQ(at(l.x0 + l.w / 2, l.y0), 0xFFFFFFu);
  EXPECT_EQ(at(l.x0, l.y0 + l.h / 2), 0xFFFFFFu);
  int yellow = 0;
  const int row_y = l.y0 + 15 * l.s + 6 * l.s * 7;
  for (int y = row_y; y < row_y + 5 * l.s; ++y)
    for (int x = l.x0 + 7 * l.s; x < l.x0 + l.w / 2; ++x) yellow += at(x, y) == 0xFFFF00u;
  EXPECT_GT(yellow, 20);
}
