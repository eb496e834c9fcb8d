// The game in a real window: the synthetic game runs through start-up and the main loop under
// Xvfb (SDL's X11 driver), with held keys from KV_KEY_HOLDS, until KV_PERF_EXIT_AT. The
// picture read back from the window's renderer matches the headless picture of the same frame,
// a Tab hold runs fast-forward batches, and with SDL's disk audio driver the run writes a
// non-silent audio file as long as the run. Without Xvfb the tests skip with a message.
#include "shell_window_fixture.h"
#include "host/menus/menu_state.h"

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
  if (!g_kv_host.custom_video.enabled) {
    KvVideoViewport(&v, nullptr, 0, 0);
    v.width = g_kv_host.video_w;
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
  for (int tick = 31; tick <= 37; ++tick) {  // Down, appended piece by piece (GCC 12 warns falsely on "," + ...)
    keys += ',';
    keys += std::to_string(tick);
    keys += ":81:0";
  }
  keys += ",38:40:0,45:67:0";  // Return, F10
  setenv("KV_KEY_EVENTS", keys.c_str(), 1);
  Observed o;
  o.shot_pass = 40;
  const int status = Run(&o, 50);
  for (const char *v : {"KV_MOUSE_INPUT", "KV_KEY_EVENTS"}) unsetenv(v);
  g_kv_menus.mouse_sensitivity = 100;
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
