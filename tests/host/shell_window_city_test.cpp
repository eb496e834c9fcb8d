// The city screen in a real window: the synthetic city (tests/fixtures/synthetic_city.s) runs
// under Xvfb with the widescreen renderer on. A scripted middle-button drag pans the city
// view by the dragged distance and the picture follows it; the clipboard buttons are drawn
// over the game's HUD row, and a click on COPY chooses the copy tool, which frames the button
// and opens the tool's panel. Without Xvfb the test skips with a message.
#include "shell_window_fixture.h"
#include "host/menus/menu_state.h"

namespace {

// The canvas pixel (x, y) of a window picture: the centre of its place in the destination.
struct CanvasPicture {
  const std::vector<uint32_t> *shot;
  int shot_w;
  KvViewport view;
  KvVideoRect d;
  uint32_t at(int x, int y) const {
    const int wx = d.x + int((x + 0.5) * d.w / view.width), wy = d.y + int((y + 0.5) * d.h / view.height);
    return (*shot)[size_t(wy) * size_t(shot_w) + size_t(wx)] & 0xFFFFFF;
  }
};

// The window fixture with the synthetic city in place of the synthetic game, no held keys.
class ShellWindowCity : public ShellWindow {
 protected:
  void SetUp() override {
    ShellWindow::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::vector<uint8_t> city = kvtest::SyntheticImage("synthetic_city");
    kvtest::InstallImageAsUs(city, "Synthetic city (as United States)");
    ASSERT_TRUE(kvtest::WriteImage((dir_ / "game.sfc").string(), city));
    unsetenv("KV_KEY_HOLDS");
    unsetenv("KV_RENDER_DUMP_AT");
    setenv("KV_MUSIC_THREAD", "0", 1);
  }
};

TEST_F(ShellWindowCity, SlowMiddleDragPansTheCityViewAndTheClipboardRowIsDrawn) {
  // The script is given in canvas points once the city's canvas is known (the core takes its
  // place on the city screen after the first pass; the script is set after pass 3); its
  // first entry applies from pass 4, so tick t is pass t + 4. Ticks: 20-26 drag with the
  // middle button by (-40, -20); 40-44 a left click on the COPY button.
  constexpr int kBefore = 4 + 16, kAfter = 4 + 36, kTool = 4 + 56;
  int ax = 0, ay = 0, core_x = 0, core_y = 0;
  Observed o;
  o.more_passes = {kBefore, kAfter, kTool};
  o.after_pass = [&](size_t pass) {
    if (pass != 3) return;
    const KvViewport v = KvRendererView(&g_kv_host.custom_renderer);
    core_x = v.x;
    core_y = v.y;
    ax = core_x + 180;
    ay = core_y + 130;
    // Inside COPY (core x 112..147, rows 0..9), on its last row: a pointer within 8 pixels of
    // the canvas top scrolls the view.
    const int bx = core_x + 130, by = core_y + 9;
    char script[256];
    std::snprintf(script, sizeof script, "0:%d:%d:0,20:%d:%d:2,22:%d:%d:2,24:%d:%d:2,26:%d:%d:0,40:%d:%d:0,42:%d:%d:1,44:%d:%d:0",
                  ax, ay, ax, ay, ax - 20, ay - 10, ax - 40, ay - 20, ax - 40, ay - 20, bx, by, bx, by, bx, by);
    setenv("KV_MOUSE_INPUT", script, 1);
  };
  setenv("KV_PERF_EXIT_AT", "70", 1);
  const int status = Run(&o, 70);
  unsetenv("KV_MOUSE_INPUT");
  ASSERT_EQ(status, KV_EXIT_OK);
  ASSERT_TRUE(g_kv_host.custom_video.enabled || o.canvas.width > 256) << "the widescreen renderer is on";
  ASSERT_GT(o.per_pass.size(), size_t(kTool));
  ASSERT_EQ(o.more.size(), 3u);
  const KvViewport v = o.canvas;
  ASSERT_EQ(v.x, core_x);
  ASSERT_EQ(v.y, core_y);

  // The camera: still until the drag, then moved by the dragged distance in map pixels (the
  // view's zoom is 1, the sensitivity 100 %): the map moves with the pointer.
  EXPECT_EQ(o.pan_x[size_t(kBefore)], 0.0);
  EXPECT_EQ(o.pan_y[size_t(kBefore)], 0.0);
  EXPECT_NEAR(o.pan_x[size_t(kAfter)], 40.0, 1e-6);
  EXPECT_NEAR(o.pan_y[size_t(kAfter)], 20.0, 1e-6);
  EXPECT_EQ(o.pan_x.back(), o.pan_x[size_t(kAfter)]);
  // The game's cursor: parked at (128, 128) while the pointer is on a city cell (the host
  // draws its own pointer there), at the pointer over the HUD row.
  EXPECT_EQ(o.cursor_x[size_t(kBefore)], 128);
  EXPECT_EQ(o.cursor_x[size_t(kTool)], 130);

  // The pictures: the whole canvas after the pan is the canvas before it moved by (-40, -20),
  // outside the clipboard buttons (the top 10 core rows stay where they are).
  int w = 0, h = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(o.more[size_t(i)].empty()) << i;
  }
  w = o.shot_w;
  h = o.shot_h;
  const KvVideoRect d = KvVideoDestination(w, h, v);
  ASSERT_GT(d.w, 0);
  const CanvasPicture before{&o.more[0], w, v, d}, after{&o.more[1], w, v, d}, tool{&o.more[2], w, v, d};
  const char *names[3] = {"/shell_city_before.png", "/shell_city_panned.png", "/shell_city_copy_tool.png"};
  for (int i = 0; i < 3; ++i)
    kvtest::WritePng(kvtest::OutputDir() + names[i], o.more[size_t(i)].data(), w, h, w);
  int compared = 0, differ = 0, moved = 0;
  for (int y = core_y + 10; y + 20 < v.height; ++y)
    for (int x = 0; x + 40 < v.width; ++x) {
      ++compared;
      differ += after.at(x, y) != before.at(x + 40, y + 20);
      moved += after.at(x, y) != before.at(x, y);
    }
  EXPECT_EQ(differ, 0) << "of " << compared;
  EXPECT_GT(moved, compared / 4);

  // The clipboard buttons over the HUD row: COPY and PASTE filled with the HUD's backing
  // colour (one column inside each, left of its text), no tool panel yet.
  const uint32_t fill = after.at(core_x + 113, core_y + 5);
  EXPECT_EQ(after.at(core_x + 153, core_y + 5), fill);
  EXPECT_EQ(after.at(core_x + 147, core_y + 9), fill);
  EXPECT_NE(after.at(core_x + 111, core_y + 5), fill);
  EXPECT_NE(after.at(core_x + 10, core_y + 200), fill);
  // The click on COPY: the copy tool, its button framed in the highlight colour, and the
  // tool panel at the left of the bottom rows.
  EXPECT_EQ(o.clip_tool[size_t(kAfter)], 0);
  EXPECT_EQ(o.clip_tool[size_t(kTool)], 1);
  const uint32_t frame = tool.at(core_x + 112, core_y + 5);
  EXPECT_NE(frame, fill);
  EXPECT_EQ(tool.at(core_x + 130, core_y), frame);
  EXPECT_EQ(tool.at(core_x + 113, core_y + 5), fill);
  EXPECT_EQ(tool.at(core_x + 152, core_y + 5), fill) << "PASTE is not framed";
  EXPECT_EQ(tool.at(core_x + 10, core_y + 200), fill);
  EXPECT_EQ(tool.at(core_x + 55, core_y + 223), fill);
  EXPECT_NE(tool.at(core_x + 57, core_y + 200), fill);
}

}  // namespace

// The PPU view (the widescreen renderer off): while the mouse is in use the clipboard buttons
// are drawn into the picture's top rows; F3 (the mouse control off) takes them away again.
TEST_F(ShellWindowCity, SlowPpuViewDrawsTheClipboardRowWhileTheMouseIsInUse) {
  std::ofstream(dir_ / "kv-video.ini") << "[Widescreen]\nEnabled=0\n";
  setenv("KV_MOUSE_INPUT", "0:200:120:0", 1);
  setenv("KV_KEY_EVENTS", "12:60:0", 1);  // F3
  Observed o;
  o.more_passes = {10, 20};
  setenv("KV_PERF_EXIT_AT", "24", 1);
  const int status = Run(&o, 24);
  for (const char *v : {"KV_MOUSE_INPUT", "KV_KEY_EVENTS"}) unsetenv(v);
  g_kv_menus.mouse_enabled = 1;
  ASSERT_EQ(status, KV_EXIT_OK);
  ASSERT_FALSE(g_kv_host.custom_video.enabled);
  ASSERT_EQ(o.more.size(), 2u);
  ASSERT_FALSE(o.more[0].empty());
  ASSERT_FALSE(o.more[1].empty());
  KvViewport v{};
  KvVideoViewport(&v, nullptr, 0, 0);
  v.width = 256;
  const KvVideoRect d = KvVideoDestination(o.shot_w, o.shot_h, v);
  ASSERT_GT(d.w, 0);
  const CanvasPicture on{&o.more[0], o.shot_w, v, d}, off{&o.more[1], o.shot_w, v, d};
  kvtest::WritePng(kvtest::OutputDir() + "/shell_city_ppu_view.png", o.more[0].data(), o.shot_w, o.shot_h, o.shot_w);
  const uint32_t fill = on.at(113, 5);
  EXPECT_EQ(on.at(153, 5), fill);
  EXPECT_NE(on.at(111, 5), fill);
  EXPECT_EQ(off.at(111, 5), on.at(111, 5));
  EXPECT_NE(off.at(113, 5), fill);
  EXPECT_NE(off.at(153, 5), fill);
}
