// The host's own panels and the pointer layer without a window: the font, the settings menu's
// table, stepping and geometry (and its picture), the gift picker and replay rules on
// synthetic work RAM, the preview overlays' geometry, the mouse UI's hit tests and modal
// input, and the city tools' decisions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "host/diag/scripted_input.h"
#include "host/menus/menu_state.h"
#include "host/frame/frame_host.h"
#include "host/files/host_state.h"
#include "host/menus/canvas.h"
#include "host/menus/frame_hooks.h"
#include "host/menus/gift_picker.h"
#include "host/menus/mouse_ui.h"
#include "host/menus/pointer.h"
#include "host/menus/previews.h"
#include "host/menus/replay_menu.h"
#include "host/menus/settings_menu.h"
#include "host/menus/text.h"
#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/storage/run_storage.h"
#include "snes/cpu.h"
#include "snes/wram_word.h"
#include "support/fixtures.h"
#include "support/golden.h"
#include "support/lorom.h"

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Bounding box of the pixels that differ from the background.
struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  int w() const { return x1 < 0 ? 0 : x1 - x0 + 1; }
  int h() const { return y1 < 0 ? 0 : y1 - y0 + 1; }
};
Box Lit(const KvMenuPixels &p, uint32_t background = 0) {
  Box b;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      if (p.pixels[size_t(y) * p.width + x] != background) {
        b.x0 = std::min(b.x0, x);
        b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x);
        b.y1 = std::max(b.y1, y);
      }
  return b;
}

KvMenuPixels Text(const char *text, int scale, int w = 64, int h = 24) {
  KvMenuPixels p;
  kv_menu_pixels_init(&p, w, h, 0);
  KvMenuCanvas c = kv_menu_pixels_canvas(&p);
  c.color(c.user, 255, 255, 255, 255);
  draw_text(&c, 1, 1, scale, text);
  return p;
}

TEST(HostText, GlyphsCoverTheirCellsAndUnknownCharactersOnlyAdvance) {
  EXPECT_EQ(Lit(Text("M", 3)).w(), 15);
  EXPECT_EQ(Lit(Text("M", 3)).h(), 15);
  EXPECT_EQ(Lit(Text("MW", 3)).w(), 33);
  EXPECT_EQ(Text("abc?", 2).pixels, Text("ABC?", 2).pixels);
  EXPECT_EQ(Lit(Text("", 3)).w(), 0);
  EXPECT_EQ(Lit(Text("#\xC8", 3)).w(), 0);
  // "#M": the unknown first character still takes its 6 x scale columns.
  EXPECT_EQ(Lit(Text("#M", 2)).x0, 1 + 12);
  EXPECT_EQ(Lit(Text("M", 0)).w(), 0);
  // Every character the font lists has a glyph of its own, the space blank.
  for (int i = 1; i < kKvFontGlyphs; ++i) {
    const char s[2] = {char(kFont[i][0]), 0};
    EXPECT_GT(Lit(Text(s, 1)).w(), 0) << s;
  }
}

class SettingsMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    kv_settings_menu_startup();
    g_kv_pop_override = g_kv_class_override = -1;
  }
  void TearDown() override {
    kv_settings_menu_startup();
    g_kv_pop_override = g_kv_class_override = -1;
    g_ram[0x0425] = 0;
  }
};

TEST_F(SettingsMenu, SelectionSkipsHeadersAndWraps) {
  struct Case {
    uint32_t from;
    int direction;
    uint32_t to;
  } cases[] = {{10, 1, 12}, {23, 1, 1}, {1, -1, 23}, {22, -1, 20}, {0, 1, 1}, {0, -1, 23}, {20, 1, 22}};
  for (const Case &c : cases) EXPECT_EQ(kv_settings_menu_step(c.from, c.direction), c.to) << c.from;
}

TEST_F(SettingsMenu, AdjustingRowsOfEveryKind) {
  // Row 0 is a header: nothing changes whatever the direction.
  for (int d : {0, 1, -1}) setting_adjust(0, d);
  EXPECT_EQ(g_kv_menus.drag_turbo, 1);
  // Choices step forward and wrap; Left steps back.
  g_kv_menus.drag_turbo = 6;
  setting_adjust(5, 0);
  EXPECT_EQ(g_kv_menus.drag_turbo, 1);
  setting_adjust(5, -1);
  EXPECT_EQ(g_kv_menus.drag_turbo, 6);
  g_kv_pop_override = 2147483647;
  setting_adjust(18, 1);
  EXPECT_EQ(g_kv_pop_override, -1);
  // A value outside the table: Right takes the first entry, Left the last.
  g_kv_menus.mouse_sensitivity = 123;
  setting_adjust(7, 1);
  EXPECT_EQ(g_kv_menus.mouse_sensitivity, 50);
  g_kv_menus.mouse_sensitivity = 123;
  setting_adjust(7, -1);
  EXPECT_EQ(g_kv_menus.mouse_sensitivity, 200);
  // Toggles: Right on an on toggle keeps it on, Left on an off one keeps it off, Return flips.
  g_kv_menus.mouse_enabled = 1;
  setting_adjust(3, 1);
  EXPECT_EQ(g_kv_menus.mouse_enabled, 1);
  setting_adjust(3, 0);
  EXPECT_EQ(g_kv_menus.mouse_enabled, 0);
  setting_adjust(3, -1);
  EXPECT_EQ(g_kv_menus.mouse_enabled, 0);
  // Bits of the guest's cheat byte.
  g_ram[0x0425] = 0x10;
  setting_adjust(15, 0);
  EXPECT_EQ(g_ram[0x0425], 0x12);
  setting_adjust(15, 1);
  EXPECT_EQ(g_ram[0x0425], 0x12);
  setting_adjust(15, -1);
  EXPECT_EQ(g_ram[0x0425], 0x10);
  // Actions: Left does nothing, Right runs them like Return.
  setting_adjust(1, -1);
  EXPECT_EQ(g_kv_menus.fit_screen_requested, 0);
  setting_adjust(1, 1);
  EXPECT_EQ(g_kv_menus.fit_screen_requested, 1);
}

TEST_F(SettingsMenu, GeometryAndPointerRows) {
  const KvSettingsLayout l = kv_settings_layout(800, 600, false);
  EXPECT_EQ(l.s, 3);
  EXPECT_EQ(l.w, 600);
  EXPECT_EQ(l.h, 558);
  EXPECT_EQ(l.x0, 100);
  EXPECT_EQ(l.y0, 21);
  EXPECT_EQ(kv_settings_layout(800, 300, false).s, 1);
  EXPECT_EQ(kv_settings_layout(4000, 3000, false).s, 4);
  struct Case {
    double x, y;
    int row;
  } cases[] = {
      {130, 66, -1},   // row 0, a header
      {130, 84, 1},    {130, 83.9, -1},  {108.9, 84, -1}, {109, 84, 1},  // the 3s margin on the left
      {690.9, 84, 1},  {691, 84, -1},    {130, 66 + 18 * 23, 23}, {130, 66 + 18 * 24, -1},
      {kNan, 84, -1},  {130, kInf, -1},
  };
  for (const Case &c : cases) EXPECT_EQ(settings_mouse_row(800, 600, 800, 600, c.x, c.y), c.row) << c.x << "," << c.y;
  // The window at half the output's size.
  EXPECT_EQ(settings_mouse_row(400, 300, 800, 600, 65, 42), 1);
  for (int zero : {0, -1}) {
    EXPECT_EQ(settings_mouse_row(zero, 600, 800, 600, 130, 84), -1);
    EXPECT_EQ(settings_mouse_row(800, 600, 800, zero, 130, 84), -1);
  }
}

TEST_F(SettingsMenu, PanelPicture) {
  g_kv_menus.menu_selected = 5;
  g_kv_frame.fast_ticks = 0;  // the picture shows the row off, whatever ran before in this process
  g_kv_pop_override = 123;  // not in the table: shown as the number
  g_kv_class_override = -7; // not in the table and negative: OFF
  KvMenuPixels p;
  kv_menu_pixels_init(&p, 800, 600, 0x00305070);
  KvMenuCanvas c = kv_menu_pixels_canvas(&p);
  render_settings_menu(&c);
  ASSERT_TRUE(kvtest::WritePng(kvtest::OutputDir() + "/settings_menu.png", p.pixels.data(), 800, 600, 800));
  KV_EXPECT_GOLDEN("host/settings_menu", p.pixels.data(), 800, 600, 800);
  // The panel darkens the background inside it and leaves it outside; its outline is white.
  EXPECT_EQ(p.pixels[10 * 800 + 10], 0x00305070u);
  EXPECT_EQ(p.pixels[21 * 800 + 400], 0x00FFFFFFu);
  EXPECT_EQ(p.pixels[578 * 800 + 400], 0x00FFFFFFu);
  const uint32_t inside = p.pixels[300 * 800 + 650];
  EXPECT_LT(inside & 0xFF, 0x70u);
  // The selected row's label is yellow, the others white, the headers blue.
  auto colours = [&](int row, int x0, int x1) {
    std::vector<uint32_t> seen;
    const int y = 21 + 45 + 18 * row;
    for (int yy = y; yy < y + 15; ++yy)
      for (int x = x0; x < x1; ++x) {
        const uint32_t v = p.pixels[size_t(yy) * 800 + x];
        if (v != inside && std::find(seen.begin(), seen.end(), v) == seen.end()) seen.push_back(v);
      }
    return seen;
  };
  EXPECT_EQ(colours(5, 121, 300), std::vector<uint32_t>{0x00FFFF00u});
  EXPECT_EQ(colours(4, 121, 300), std::vector<uint32_t>{0x00FFFFFFu});
  EXPECT_EQ(colours(0, 109, 200), std::vector<uint32_t>{0x009696FFu});
}

TEST(GiftPicker, LayoutHitsAndMoves) {
  const KvDebugGiftLayoutRect l = KvDebugGiftLayout(256, 224);
  EXPECT_EQ(l.x, 56);
  EXPECT_EQ(l.y, 16);
  EXPECT_EQ(KvDebugGiftLayout(231, 216).x, 231 - 176);
  EXPECT_EQ(KvDebugGiftLayout(231, 216).y, 8);
  EXPECT_EQ(KvDebugGiftLayout(600, 400).y, 400 - 208);
  struct Hit {
    int x, y, item;
  } hits[] = {{64, 32, 0},  {95, 63, 0},  {96, 32, -1},     {104, 32, 1},     {184, 152, -1}, {63, 32, -1},
              {144, 152, 14}, {64, 31, -1}, {1 << 30, 32, -1}, {-(1 << 30), -5, -1}};
  for (const Hit &h : hits) EXPECT_EQ(KvDebugGiftHit(h.x, h.y, l), h.item) << h.x << "," << h.y;
  struct Move {
    int from, dx, dy, to;
  } moves[] = {{3, 1, 0, 3}, {11, 0, 1, 14}, {12, 0, 1, 12}, {2, 0, -1, 2}, {14, 1, 0, 14}, {4, -1, 0, 4},
               {5, 1, 1, 10}};
  for (const Move &m : moves) EXPECT_EQ(KvDebugGiftMove(m.from, m.dx, m.dy), m.to) << m.from;
  EXPECT_TRUE(KvDebugGiftButton(32, 158));
  EXPECT_FALSE(KvDebugGiftButton(48, 158));
  EXPECT_FALSE(KvDebugGiftButton(32, 174));
}

TEST(GiftPicker, GrantBorrowAndGiveBack) {
  std::vector<uint8_t> wram(0x20000, 0);
  uint8_t *q = wram.data() + 0x03F5;
  KvDebugGift r{};
  KvDebugGiftGrant(&r, wram.data(), 3);
  EXPECT_EQ(q[0], 3);
  EXPECT_EQ(kv_wram_word(wram.data(), 0x03F3), 0);
  q[0] = 5;
  q[1] = 6;
  KvDebugGiftGrant(&r, wram.data(), 7);
  EXPECT_EQ(q[2], 7);
  EXPECT_EQ(kv_wram_word(wram.data(), 0x03F3), 2);
  EXPECT_FALSE(r.active);
  // A full queue lends slot 0; the old gift comes back once the slot is empty again.
  q[3] = 8;
  KvDebugGiftGrant(&r, wram.data(), 9);
  EXPECT_EQ(q[0], 9);
  EXPECT_TRUE(r.active);
  kv_wram_put_word(wram.data(), 0x020D, 15);
  KvDebugGiftTick(&r, wram.data());
  EXPECT_EQ(q[0], 9);  // still placing
  q[0] = 0;            // placed
  KvDebugGiftTick(&r, wram.data());
  EXPECT_EQ(q[0], 5);
  EXPECT_FALSE(r.active);
  // The tool left the gift tool while the slot still holds the granted gift: back as well.
  KvDebugGiftGrant(&r, wram.data(), 9);
  kv_wram_put_word(wram.data(), 0x020D, 2);
  KvDebugGiftTick(&r, wram.data());
  EXPECT_EQ(q[0], 5);
  // The restore never overwrites a gift the game put there since.
  KvDebugGiftGrant(&r, wram.data(), 9);
  q[0] = 12;
  KvDebugGiftRestore(&r, wram.data());
  EXPECT_EQ(q[0], 12);
  EXPECT_FALSE(r.active);
  // Ids outside 1..15 are refused.
  const std::vector<uint8_t> before = wram;
  KvDebugGiftGrant(&r, wram.data(), 0);
  KvDebugGiftGrant(&r, wram.data(), 16);
  EXPECT_EQ(wram, before);
}

TEST(GiftPicker, IconsNeedTheWholeImageAndBoundsOfAnEmptyIcon) {
  std::vector<uint8_t> icons(kKvGiftIconsBytes);
  std::vector<uint8_t> rom(524288, 0);
  EXPECT_FALSE(KvDebugGiftIcons(icons.data(), rom.data(), 262144));
  EXPECT_FALSE(KvDebugGiftIcons(icons.data(), rom.data(), uint32_t(rom.size())));  // nothing to unpack
  std::vector<uint8_t> icon(32 * 32, 0);
  KvDebugGiftBounds b = KvDebugGiftIconBounds(icon.data());
  EXPECT_EQ(b.width, 32);
  icon[5 * 32 + 7] = 3;
  icon[9 * 32 + 20] = 1;
  b = KvDebugGiftIconBounds(icon.data());
  EXPECT_EQ(b.left, 7);
  EXPECT_EQ(b.top, 5);
  EXPECT_EQ(b.width, 14);
  EXPECT_EQ(b.height, 5);
  EXPECT_EQ(gift_rom_read(rom.data(), 0x0AC4CF), 0);
  rom[0x0A * 0x8000 + 0x44CF] = 0x5A;
  EXPECT_EQ(gift_rom_read(rom.data(), 0x0AC4CF), 0x5A);
}

class Replay : public ::testing::Test {
 protected:
  void SetUp() override {
    wram.assign(0x20000, 0);
    kv_replay_startup();
    g_kv_menus.replay_free = 0;
  }
  void Press(uint8_t low, uint8_t high) {
    wram[0x00C9] = low;
    wram[0x00CA] = high;
    replay_menu_hook(wram.data());
  }
  std::vector<uint8_t> wram;
};

TEST_F(Replay, BOnABeatenScenarioOpensTheMenu) {
  wram[0x0042] = 0x02;  // scenario 1 won
  wram[0x0052] = 1;     // column 1, row 0: scenario 1
  Press(0, 0x80);
  EXPECT_EQ(g_kv_menus.replay_open, 1);
  EXPECT_EQ(kv_wram_word(wram.data(), 0x00C9), 0);  // the game does not see the press
  Press(0, 0x04);  // Down: FREE
  EXPECT_EQ(g_kv_menus.replay_sel, 1);
  Press(0, 0x80);
  EXPECT_EQ(g_kv_menus.replay_open, 0);
  EXPECT_EQ(g_kv_menus.replay_free, 1);
  EXPECT_EQ(wram[0x00CA], 0x80);  // B goes through and starts it
  // Free play engages once the scenario runs.
  kv_wram_put_word(wram.data(), 0x003E, 3);
  kv_wram_put_word(wram.data(), 0x0C0D, 77);
  kv_replay_free_step(wram.data(), 10);
  EXPECT_EQ(kv_wram_word(wram.data(), 0x003E), 2);
  EXPECT_EQ(kv_wram_word(wram.data(), 0x0C0D), 0);
  EXPECT_EQ(g_kv_menus.replay_free, 2);
}

TEST_F(Replay, UnbeatenScenariosColumnFourAndBack) {
  wram[0x0042] = 0x01;
  wram[0x0052] = 1;
  Press(0, 0x80);  // scenario 1 not won: the game takes the press
  EXPECT_EQ(g_kv_menus.replay_open, 0);
  EXPECT_EQ(wram[0x00CA], 0x80);
  wram[0x0042] = 0xFF;
  wram[0x0043] = 0xFF;
  wram[0x0052] = 4;
  Press(0, 0x80);
  EXPECT_EQ(g_kv_menus.replay_open, 0);
  wram[0x0052] = 0;
  Press(0, 0x80);
  ASSERT_EQ(g_kv_menus.replay_open, 1);
  Press(0x80, 0);  // A: back without a choice
  EXPECT_EQ(g_kv_menus.replay_open, 0);
  EXPECT_EQ(g_kv_menus.replay_free, 0);
  EXPECT_EQ(wram[0x00CA], 0);
}

TEST(ReplayPanel, DrawnAtScaleOneOnSmallOutputs) {
  KvMenuPixels p;
  kv_menu_pixels_init(&p, 320, 200, 0);
  KvMenuCanvas c = kv_menu_pixels_canvas(&p);
  g_kv_menus.replay_sel = 1;
  render_replay_menu(&c);
  const Box b = Lit(p);
  EXPECT_EQ(b.w(), 97);
  EXPECT_EQ(b.h(), 38);
  ASSERT_TRUE(kvtest::WritePng(kvtest::OutputDir() + "/replay_menu_small.png", p.pixels.data(), 320, 200, 320));
  g_kv_menus.replay_sel = 0;
}

// The replay menu at scale 4, hint line included, FREE highlighted.
TEST(ReplayPanel, PanelPicture) {
  KvMenuPixels p;
  kv_menu_pixels_init(&p, 640, 480, 0x00305070);
  KvMenuCanvas c = kv_menu_pixels_canvas(&p);
  g_kv_menus.replay_sel = 1;
  render_replay_menu(&c);
  g_kv_menus.replay_sel = 0;
  ASSERT_TRUE(kvtest::WritePng(kvtest::OutputDir() + "/replay_menu.png", p.pixels.data(), 640, 480, 640));
  KV_EXPECT_GOLDEN("host/replay_menu", p.pixels.data(), 640, 480, 640);
}

TEST(Previews, RectanglesAndTextureSizes) {
  KvViewport v{256, 224, 0, 0, 1.0, 0};
  KvFRect r = map_selection_preview_rect(1920, 1080, v, KvVideoRect{0, 0, 0, 0}, true);
  EXPECT_FLOAT_EQ(r.x, 312);
  EXPECT_FLOAT_EQ(r.y, 0);
  EXPECT_FLOAT_EQ(r.w, 1296);
  EXPECT_FLOAT_EQ(r.h, 1080);
  r = map_selection_preview_rect(1000, 1000, v, KvVideoRect{0, 0, 0, 0}, true);
  EXPECT_FLOAT_EQ(r.w, 1000);
  EXPECT_NEAR(r.h, 833.33, 0.01);
  EXPECT_NEAR(r.y, 83.33, 0.01);
  r = map_selection_preview_rect(900, 672, v, KvVideoRect{64, 0, 768, 672}, false);
  EXPECT_FLOAT_EQ(r.x, 208);
  EXPECT_FLOAT_EQ(r.y, 264);
  EXPECT_FLOAT_EQ(r.w, 360);
  EXPECT_FLOAT_EQ(r.h, 300);
  int w, h;
  kv_preview_texture_size(r, &w, &h);
  EXPECT_EQ(w, 360);
  EXPECT_EQ(h, 300);
  kv_preview_texture_size(KvFRect{0, 0, 50, 40}, &w, &h);
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 100);
  kv_preview_texture_size(KvFRect{0, 0, 5000, float(kNan)}, &w, &h);
  EXPECT_EQ(w, 2048);
  EXPECT_EQ(h, 100);
  // Hidden pixels and classes past the palette show palette[0].
  const uint8_t classes[4] = {3, 3, 38, 200}, reveal[4] = {0, 9, 0, 0};
  uint32_t palette[KV_RENDER_PREVIEW_COLOURS] = {};
  for (int i = 0; i < int(KV_RENDER_PREVIEW_COLOURS); ++i) palette[i] = 0xFF000000u | uint32_t(i);
  uint32_t out[4];
  kv_preview_fill(out, 4, classes, reveal, 4, 1, palette, 5);
  EXPECT_EQ(out[0], palette[3]);
  EXPECT_EQ(out[1], palette[0]);
  EXPECT_EQ(out[2], palette[0]);
  EXPECT_EQ(out[3], palette[0]);
}

TEST(Previews, BuildOutlineAndGrid) {
  KvConstructionRequest &plan = KvRunRecord<KvConstructionRequest>();  // about 98 MB
  const KvViewport v{256, 224, 0, 0, 1.0, 0};
  const KvVideoRect d{0, 0, 512, 448};  // two output pixels a guest pixel
  auto draw = [&](uint32_t tool, KvMenuPixels *p) {
    kv_menu_pixels_init(p, 512, 448, 0);
    KvMenuCanvas c = kv_menu_pixels_canvas(p);
    draw_build_preview(&c, &plan, tool, 0, 0, nullptr, v, d);
  };
  KvMenuPixels p;
  plan.count = 1;
  plan.cells[0] = {10, 10};
  draw(12, &p);
  Box b = Lit(p);
  EXPECT_EQ(b.x0, 160);
  EXPECT_EQ(b.w(), 6 * 16);
  EXPECT_EQ(b.h(), 6 * 16);
  EXPECT_EQ(p.pixels[size_t(160 + 48) * 512 + 160 + 48], 0u);  // no inner grid for one placement
  plan.count = 10;
  for (int i = 0; i < 10; ++i) plan.cells[i] = {10 + i, 10};
  draw(1, &p);
  b = Lit(p);
  EXPECT_EQ(b.w(), 10 * 16);
  EXPECT_NEAR(b.h(), 16, 1);  // the grid lines end on the outline's far edge
  EXPECT_NE(p.pixels[size_t(168) * 512 + 160 + 16], 0u);  // a line between every cell
  // Never above the HUD's 46 guest lines.
  plan.count = 1;
  plan.cells[0] = {1, 1};
  draw(12, &p);
  EXPECT_GE(Lit(p).y0, 92);
  plan.count = 0;
  draw(12, &p);
  EXPECT_EQ(Lit(p).w(), 0);
}

// ---- Mouse UI ----------------------------------------------------------------------------------

class MouseUi : public ::testing::Test {
 protected:
  void SetUp() override { wram.assign(0x20000, 0); }
  void Screen(uint16_t s) { kv_wram_put_word(wram.data(), 0x0014, s); }
  uint16_t Click(int x, int y) { return KvMouseUiPoint(wram.data(), x, y, true, false); }
  uint16_t Word(uint32_t a) { return kv_wram_word(wram.data(), a); }
  std::vector<uint8_t> wram;
};

TEST_F(MouseUi, ScreenHitTests) {
  struct Case {
    uint16_t screen;
    uint8_t slots;  // $0044
    int x, y;
    uint16_t result;
    uint32_t word;
    uint16_t value;
  } cases[] = {
      {3, 0, 100, 112, 0x101, 0x003E, 1},  {3, 0, 100, 111, 1, 0x003E, 0},  {3, 1, 100, 100, 0x101, 0x003E, 0},
      {3, 1, 231, 211, 0x101, 0x003E, 4},  {7, 0, 40, 112, 0x101, 0x004A, 0}, {7, 0, 199, 127, 0x101, 0x004A, 9},
      {7, 0, 200, 112, 0x101, 0x004A, 10}, {7, 0, 208, 170, 0x101, 0x004A, 9}, {7, 0, 100, 180, 0x101, 0x004C, 4},
      {7, 0, 39, 112, 1, 0x004A, 0},       {9, 0, 56, 148, 0x101, 0x0B57, 2},  {9, 0, 210, 190, 0x101, 0x0B57, 0},
      {17, 1, 48, 132, 0x101, 0x0421, 0},  {17, 1, 48, 164, 1, 0x0421, 0},     {17, 2, 48, 164, 0x101, 0x0421, 1},
      {22, 0, 140, 75, 0x101, 0x0036, 1},  {2, 0, 100, 100, 0, 0x0000, 0},     {3, 0, 300, 112, 1, 0x003E, 0},
      {3, 0, -5, 112, 1, 0x003E, 0},
  };
  for (const Case &c : cases) {
    SetUp();
    Screen(c.screen);
    wram[0x0044] = c.slots;
    EXPECT_EQ(Click(c.x, c.y), c.result) << c.screen << " " << c.x << "," << c.y;
    EXPECT_EQ(Word(c.word), c.value) << c.screen << " " << c.x << "," << c.y;
  }
  // Hovering writes nothing.
  SetUp();
  Screen(3);
  EXPECT_EQ(KvMouseUiPoint(wram.data(), 100, 124, false, false), 0x101);
  EXPECT_EQ(Word(0x003E), 0);
}

TEST_F(MouseUi, MapScreenWritesOnlyAChange) {
  Screen(5);
  kv_wram_put_word(wram.data(), 0x0B31, 5);
  EXPECT_EQ(Click(200, 90), 0x101);  // item 0, already the cursor: nothing at all
  EXPECT_EQ(Word(0x0B31), 5);
  EXPECT_EQ(Click(192, 176), 0x101);  // arrows: upper left is item 10
  EXPECT_EQ(Word(0x0B2D), 10);
  EXPECT_EQ(Word(0x0B31), 128);
  EXPECT_EQ(Click(231, 191), 0x101);
  EXPECT_EQ(Word(0x0B2D), 3);
  EXPECT_TRUE(KvMouseUiMapNumberArrows(231, 191));
  EXPECT_FALSE(KvMouseUiMapNumberArrows(232, 191));
}

// The numbered map under the pointer: the marks of the frame executor's $03:D3E0 step. An arrow
// edit refreshes once it ends (the pointer leaves the arrows, or rests there 30 frames without
// a click); every act over the other targets marks a refresh, and a click an accept, whether
// the number waits for a refresh or not (the step takes what applies); nothing is marked off
// the screen.
TEST_F(MouseUi, MapNumberEditsMarkTheRefreshAndTheAccept) {
  KvMapNumberMouse st{};
  auto step = [&](int x, int y, bool click, bool acted = true) {
    const uint16_t r = acted ? KvMouseUiPoint(wram.data(), x, y, click, false) : 0;
    const KvMapNumberMarks m = KvMouseUiMapNumberStep(&st, wram.data(), acted, r, x, y, click);
    return (m.refresh ? 1 : 0) | (m.accept ? 2 : 0);
  };
  Screen(5);
  for (const uint8_t waiting : {0x00, 0x80}) {
    SCOPED_TRACE(waiting ? "the number waits for a refresh" : "the number is fresh");
    wram[0x0B31] = waiting;
    kv_wram_put_word(wram.data(), 0x0B2D, 0);
    EXPECT_EQ(step(150, 40, false), 1) << "hovering the style";
    EXPECT_EQ(step(150, 40, false, false), 0) << "only where the mouse UI acted";
    EXPECT_EQ(step(100, 150, false), 0) << "not over a target";
    EXPECT_EQ(step(200, 90, true), 3) << "a click on item 0";
    EXPECT_EQ(step(200, 115, true), 3) << "a click on the accept button";
    EXPECT_EQ(Word(0x0B2D), 1);
  }
  wram[0x0B31] = 0x80;

  // An edit on the arrows: no mark while it runs, one refresh when the pointer leaves them.
  EXPECT_EQ(step(200, 180, true), 0);
  EXPECT_EQ(Word(0x0B2D), 8);
  EXPECT_EQ(step(200, 180, false), 0);
  EXPECT_EQ(step(208, 186, true), 0);
  EXPECT_EQ(step(100, 150, false), 1);
  EXPECT_EQ(step(100, 150, false), 0) << "once";
  // ... or when it rests on them without a click for 30 frames.
  EXPECT_EQ(step(200, 180, true), 0);
  for (int i = 1; i < kKvMapNumberEditQuiet; ++i) ASSERT_EQ(step(200, 180, false), 0) << i;
  EXPECT_EQ(step(200, 180, false), 1);
  EXPECT_EQ(step(200, 180, false), 0) << "resting on the arrows without an edit marks nothing";
  // Leaving the screen ends an edit without a mark.
  EXPECT_EQ(step(200, 180, true), 0);
  Screen(6);
  EXPECT_EQ(step(100, 150, false), 0);
  Screen(5);
  EXPECT_EQ(step(100, 150, false), 0);
  EXPECT_EQ(st.editing, 0);
}

TEST_F(MouseUi, ScenarioSelectorCardsAndScrolling) {
  Screen(11);
  kv_wram_put_word(wram.data(), 0x0016, 80);
  EXPECT_EQ(Click(180, 50), 1);  // column 3 needs bit 7 of $0043
  wram[0x0043] = 0x80;
  EXPECT_EQ(Click(180, 130), 0x101);
  EXPECT_EQ(wram[0x0052], 3);
  EXPECT_EQ(wram[0x0054], 1);
  EXPECT_EQ(Word(0x0040), 7);
  EXPECT_EQ(Word(0x0022), 80);
  // Scrolling right from column 2 with column 3 hidden and the ninth off: column 4, row 1.
  SetUp();
  Screen(11);
  wram[0x0052] = 2;
  EXPECT_TRUE(KvMouseUiScenarioScroll(wram.data(), 1, false));
  EXPECT_EQ(wram[0x0052], 4);
  EXPECT_EQ(wram[0x0054], 1);
  EXPECT_EQ(Word(0x0040), 9);
  EXPECT_EQ(Word(0x0022), 160);
  EXPECT_FALSE(KvMouseUiScenarioScroll(wram.data(), 1, false));
  EXPECT_TRUE(KvMouseUiScenarioScroll(wram.data(), -1, false));
  EXPECT_EQ(wram[0x0052], 2);
  EXPECT_EQ(Word(0x0040), 5);
  Screen(3);
  EXPECT_FALSE(KvMouseUiScenarioScroll(wram.data(), 1, false));
}

TEST_F(MouseUi, CityDialogsAndTheGiftChoice) {
  Screen(0);
  EXPECT_EQ(Click(100, 100), 0);  // the map
  // Budget window.
  kv_wram_put_word(wram.data(), 0x003E, 1);
  kv_wram_put_word(wram.data(), 0x01FB, 2);
  wram[0x00E3] = wram[0x00C3] = 1;
  EXPECT_EQ(Click(216, 90), 0x101);
  EXPECT_EQ(Word(0x0D67), 3);
  EXPECT_EQ(Click(100, 100), 1);
  // Three-button dialogs and the gift choice.
  EXPECT_EQ(KvMouseUiDialogPoint(1, wram.data(), 130, 140, true), 0x101);
  EXPECT_EQ(Word(0x0421), 2);
  EXPECT_EQ(KvMouseUiDialogPoint(3, wram.data(), 110, 130, true), 1);  // empty slot
  EXPECT_EQ(Word(0x03F3), 0);
  wram[0x03F6] = 4;
  EXPECT_EQ(KvMouseUiDialogPoint(3, wram.data(), 110, 130, true), 0x101);
  EXPECT_EQ(Word(0x03F3), 1);
  EXPECT_EQ(KvMouseUiDialogPoint(0, wram.data(), 110, 130, true), 0);
  EXPECT_EQ(KvMouseUiDialogPoint(9, wram.data(), 110, 130, true), 1);
  // The game's dialog routine tells the kind by its return address.
  uint32_t kind = 0;
  kv_wram_put_word(wram.data(), 0x1F01, 0xC963);
  KvMouseUiObserve(&kind, wram.data(), 0, 0xD19E, 0x1F00);
  EXPECT_EQ(kind, 2u);
  KvMouseUiObserve(&kind, wram.data(), 0, 0xD20A, 0x1F00);
  EXPECT_EQ(kind, 0u);
  KvMouseUiObserve(&kind, wram.data(), 1, 0xCC1A, 0);
  EXPECT_EQ(kind, 3u);
}

TEST_F(MouseUi, ModalInputTable) {
  struct Case {
    uint16_t screen;
    int setup;  // 0 none, 1 message 13, 2 message 5, 3 window type 4 ($0B19 0), 4 window 3, 5 map cursor 12
    uint16_t pad;
    bool escape;
    uint16_t out;
  } cases[] = {
      {5, 5, 0x0008, false, 0x0001}, {5, 0, 0x0008, false, 0x0008}, {5, 0, 0, true, 0x0200},
      {7, 0, 0x0010, false, 0x0010}, {7, 0, 0, true, 0x0200},       {0, 1, 0, true, 0x0100},
      {0, 1, 0x0008, false, 0x0008}, {0, 2, 0x0018, false, 0x0011}, {0, 2, 0, true, 0x0001},
      {0, 3, 0, true, 0x0001},       {0, 3, 0x0008, false, 0x0001}, {0, 4, 0x0001, false, 0x0200},
      {0, 0, 0, true, 0x0100},       {0, 0, 0x0081, false, 0x0081},
  };
  for (const Case &c : cases) {
    SetUp();
    Screen(c.screen);
    if (c.setup == 1 || c.setup == 2) {
      wram[0x0391] = 1;
      kv_wram_put_word(wram.data(), 0x0397, c.setup == 1 ? 13 : 5);
      kv_wram_put_word(wram.data(), 0x039B, c.setup == 1 ? 13 : 5);
    }
    if (c.setup == 3 || c.setup == 4) {
      kv_wram_put_word(wram.data(), 0x003E, 1);
      wram[0x00E3] = wram[0x00C3] = 1;
      kv_wram_put_word(wram.data(), 0x00D7, 1);
      kv_wram_put_word(wram.data(), 0x01FB, c.setup == 3 ? 4 : 3);
    }
    if (c.setup == 5) kv_wram_put_word(wram.data(), 0x0B2D, 12);
    EXPECT_EQ(KvMouseUiModalInput(wram.data(), c.pad, c.escape), c.out) << c.screen << " setup " << c.setup;
    if (c.setup == 3 && c.escape) {
      EXPECT_EQ(Word(0x0B17), 1);
    }
  }
}

TEST_F(MouseUi, CursorSpriteAndPointerScreens) {
  std::vector<uint16_t> oam(256, 0xF0F0);
  std::vector<uint8_t> high(32, 0x55);  // every object's X bit 8 set: off screen
  Screen(7);
  const std::vector<uint16_t> before = oam;
  EXPECT_EQ(KvMouseUiCursorPlace(wram.data(), oam.data(), high.data(), 10, 20), -1);
  EXPECT_EQ(oam, before);
  EXPECT_EQ(high, std::vector<uint8_t>(32, 0x55));
  // The game's own cursor in object 2, on screen.
  oam[2 * 2 + 1] = 0x30C2;
  oam[2 * 2] = 0x1010;
  high[0] = 0x05;  // objects 0 and 1 off screen, 2 on
  EXPECT_EQ(KvMouseUiCursorPlace(wram.data(), oam.data(), high.data(), 300, -4), 2);
  EXPECT_EQ(oam[4], 0x00FF);
  // Screens with the host's own hand use object 127, one pixel up and left.
  Screen(11);
  EXPECT_EQ(KvMouseUiCursorPlace(wram.data(), oam.data(), high.data(), 10, 20), 127);
  EXPECT_EQ(oam[254], (19 << 8) | 9);
  EXPECT_EQ(oam[255], 0x3F9E);
  EXPECT_EQ(high[31] >> 6, 2);  // large, X bit 8 clear
  EXPECT_TRUE(KvMouseUiPointerScreen(wram.data()));
  Screen(0);
  EXPECT_FALSE(KvMouseUiPointerScreen(wram.data()));
  wram[0x00E3] = 1;
  EXPECT_TRUE(KvMouseUiPointerScreen(wram.data()));
}

TEST(MousePan, StepsAndResets) {
  KvMousePan pan{};
  KvPanStep s = KvMousePanUpdate(&pan, true, true, true, 10, 10, 1, 2);
  EXPECT_EQ(s.dx, 0);
  EXPECT_EQ(s.dy, 0);
  s = KvMousePanUpdate(&pan, true, true, true, 13, 8, 1, 2);
  EXPECT_EQ(s.dx, -3);
  EXPECT_EQ(s.dy, 4);
  // A position or scale that is not a finite number ends the drag and moves nothing.
  s = KvMousePanUpdate(&pan, true, true, true, kNan, 8, 1, 2);
  EXPECT_EQ(s.dx, 0);
  EXPECT_FALSE(pan.active);
  KvMousePanUpdate(&pan, true, true, true, 0, 0, 1, 1);
  s = KvMousePanUpdate(&pan, true, true, true, 5, 5, kInf, 1);
  EXPECT_EQ(s.dx, 0);
  EXPECT_FALSE(pan.active);
  // No start without may_start or with a zero scale; a release resets.
  KvMousePanUpdate(&pan, true, true, false, 0, 0, 1, 1);
  EXPECT_FALSE(pan.active);
  KvMousePanUpdate(&pan, true, true, true, 0, 0, 0, 1);
  EXPECT_FALSE(pan.active);
  KvMousePanUpdate(&pan, true, true, true, 0, 0, 1, 1);
  KvMousePanUpdate(&pan, true, false, true, 0, 0, 1, 1);
  EXPECT_FALSE(pan.active);
}

// ---- The pointer's decisions -------------------------------------------------------------------

TEST(Pointer, ZoomFactors) {
  double f = 0;
  ASSERT_TRUE(kv_wheel_factor(1.25, 2, false, &f));
  EXPECT_DOUBLE_EQ(f, 1.5625);
  ASSERT_TRUE(kv_wheel_factor(1.25, 2, true, &f));
  EXPECT_DOUBLE_EQ(f, 0.64);
  ASSERT_TRUE(kv_wheel_factor(1.25, 1000, false, &f));
  EXPECT_DOUBLE_EQ(f, std::pow(1.25, 32));
  f = 7;
  for (double bad : {kNan, kInf, -kInf}) EXPECT_FALSE(kv_wheel_factor(1.25, bad, false, &f));
  EXPECT_EQ(f, 7);
  EXPECT_TRUE(kv_pinch_factor(1.5, &f));
  EXPECT_EQ(f, 1.5);
  for (double bad : {0.0, -1.0, kNan, kInf}) EXPECT_FALSE(kv_pinch_factor(bad, &f));
}

TEST(Pointer, ClicksToButtons) {
  struct Case {
    KvClickInput in;
    uint16_t out;
  } cases[] = {
      {{true, false, false, false, false, false, 0, false, false}, 0x0001},
      {{true, true, false, false, false, false, 0, false, false}, 0x0101},
      {{true, true, true, false, false, false, 0, false, false}, 0x0000},   // consumed
      {{true, false, false, true, false, false, 0, false, false}, 0x0000},  // a mouse-UI control took it
      {{true, false, false, false, true, false, 0, false, false}, 0x0000},  // drag-build
      {{true, false, false, false, false, true, 16, false, false}, 0x0000}, // city cell with a tool above 15
      {{true, false, false, false, false, true, 15, false, false}, 0x0001},
      {{false, true, false, false, false, false, 0, true, false}, 0x0000},  // pan
      {{false, true, false, false, false, false, 0, false, true}, 0x0000},  // cancelled build
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) EXPECT_EQ(kv_click_buttons(cases[i].in), cases[i].out) << i;
  EXPECT_EQ(kv_mouse_direction(10, 10, 12, 9), 0x90);
  EXPECT_EQ(kv_mouse_direction(10, 10, 10, 10), 0);
  EXPECT_EQ(kv_edge_directions(2, 300, 400, 304, {false, false}), 0x20);
  EXPECT_EQ(kv_edge_directions(2, 300, 400, 304, {true, true}), 0x60);
  EXPECT_EQ(kv_edge_directions(kNan, 300, 400, 304, {true, true}), 0);
}

// Each of the left and top edges scrolls only with a margin on its own side (or the HUD
// hidden, or a free camera): a wide view with the core at the top edge scrolls left from the
// top-left corner, not up.
TEST(Pointer, EdgeScrollTheLeftAndTopEdgesEachByItsOwnMargin) {
  struct Case {
    int margin_left, margin_top;
    bool hud, free_camera;
    uint16_t corner;  // directions at the canvas's top-left corner
  } cases[] = {
      {0, 0, true, false, 0x00},   {64, 0, true, false, 0x40}, {0, 40, true, false, 0x10},
      {64, 40, true, false, 0x50}, {0, 0, false, false, 0x50}, {0, 0, true, true, 0x50},
  };
  for (const Case &c : cases) {
    const KvEdgeSides sides = kv_edge_sides(c.margin_left, c.margin_top, c.hud, c.free_camera);
    EXPECT_EQ(kv_edge_directions(2, 3, 400, 304, sides), c.corner) << c.margin_left << "," << c.margin_top;
    EXPECT_EQ(kv_edge_directions(398, 300, 400, 304, sides), 0xA0) << "the right and bottom edges always";
  }
}

// The renderer's HUD pointer: over the HUD area only while the renderer draws its HUD pointer.
TEST(Pointer, HudPointerOverTheHudOnlyWhileTheRendererDrawsIt) {
  auto hud = [](int gx, int gy) {
    KvHudPointerInput in{};
    in.usable = true;
    in.custom_view = true;
    in.hud_pointer_enabled = true;
    in.gx = gx;
    in.gy = gy;
    return in;
  };
  struct Case {
    KvHudPointerInput in;
    bool shown, in_hud;
  } cases[] = {
      {hud(100, 20), true, true},  // above row 46
      {hud(30, 200), true, true},  // the tool column
      {hud(30, 224), false, false},
      {hud(100, 100), false, false},  // the map without a cell
  };
  for (const Case &c : cases) {
    const KvHudPointer p = kv_hud_pointer(c.in);
    EXPECT_EQ(p.shown, c.shown) << c.in.gx << "," << c.in.gy;
    EXPECT_EQ(p.in_hud, c.in_hud) << c.in.gx << "," << c.in.gy;
  }
  KvHudPointerInput off = hud(100, 20);
  off.hud_pointer_enabled = false;
  EXPECT_FALSE(kv_hud_pointer(off).shown);
  off = hud(100, 20);
  off.modal = true;
  EXPECT_FALSE(kv_hud_pointer(off).shown);
  off = hud(100, 20);
  off.custom_view = false;
  EXPECT_FALSE(kv_hud_pointer(off).shown);
  // On a city cell with a game tool (not over the HUD), whatever the HUD pointer's state.
  KvHudPointerInput cell = hud(100, 100);
  cell.hud_pointer_enabled = false;
  cell.cell_valid = true;
  cell.game_tool = 15;
  EXPECT_TRUE(kv_hud_pointer(cell).shown);
  EXPECT_FALSE(kv_hud_pointer(cell).in_hud);
  cell.right_button = true;
  EXPECT_FALSE(kv_hud_pointer(cell).shown);
  cell.mars = true;
  EXPECT_TRUE(kv_hud_pointer(cell).shown);
  cell.middle_pan = true;
  EXPECT_FALSE(kv_hud_pointer(cell).shown);
}

int g_plans;
bool CountingPlanner(KvConstructionRequest *plan, uint32_t tool, int x0, int y0, int x1, int y1, void *) {
  ++g_plans;
  plan->tool = tool;
  plan->count = 2;
  plan->cells[0] = {x0, y0};
  plan->cells[1] = {x1, y1};
  return true;
}

KvToolFrame CityFrame(int x, int y, bool left, bool left_new) {
  KvToolFrame f{};
  f.left = left;
  f.left_new = left_new;
  f.live_city = true;
  f.hud_shown = true;
  f.cell_valid = true;
  f.cell_x = x;
  f.cell_y = y;
  f.hovered_button = -1;
  f.game_tool = 1;
  f.gx = 100;
  f.gy = 100;
  return f;
}

TEST(Pointer, DragBuildReplansOnlyWhenTheEndCellChanges) {
  KvConstructionRequest &plan = KvRunRecord<KvConstructionRequest>();  // about 98 MB
  KvDragBuild b{};
  KvClipTool clip{};
  g_plans = 0;
  kv_drag_build_frame(&b, CityFrame(5, 5, true, true), clip, &plan, CountingPlanner, nullptr);
  EXPECT_TRUE(b.active);
  EXPECT_EQ(g_plans, 1);
  for (int i = 0; i < 5; ++i) kv_drag_build_frame(&b, CityFrame(5, 5, true, false), clip, &plan, CountingPlanner, nullptr);
  EXPECT_EQ(g_plans, 1);
  kv_drag_build_frame(&b, CityFrame(9, 5, true, false), clip, &plan, CountingPlanner, nullptr);
  kv_drag_build_frame(&b, CityFrame(9, 5, true, false), clip, &plan, CountingPlanner, nullptr);
  EXPECT_EQ(g_plans, 2);
  kv_drag_build_frame(&b, CityFrame(9, 5, false, false), clip, &plan, CountingPlanner, nullptr);
  EXPECT_FALSE(b.active);
  EXPECT_TRUE(b.pending);
  EXPECT_EQ(plan.cells[1].x, 9);
  // A scroll change cancels a drag; the cancel holds until the button is released.
  KvDragBuild c{};
  kv_drag_build_frame(&c, CityFrame(1, 1, true, true), clip, &plan, CountingPlanner, nullptr);
  KvToolFrame scrolled = CityFrame(2, 1, true, false);
  scrolled.scroll_x = 1;
  kv_drag_build_frame(&c, scrolled, clip, &plan, CountingPlanner, nullptr);
  EXPECT_TRUE(c.cancelled);
  EXPECT_FALSE(c.active);
  EXPECT_EQ(plan.count, 0u);
  kv_drag_build_frame(&c, CityFrame(2, 1, false, false), clip, &plan, CountingPlanner, nullptr);
  EXPECT_FALSE(c.cancelled);
  EXPECT_FALSE(c.pending);
  // Tools above 15 and a chosen clipboard tool never start a drag.
  KvDragBuild d{};
  KvToolFrame big = CityFrame(1, 1, true, true);
  big.game_tool = 16;
  kv_drag_build_frame(&d, big, clip, &plan, CountingPlanner, nullptr);
  EXPECT_FALSE(d.active);
  clip.tool = 1;
  kv_drag_build_frame(&d, CityFrame(1, 1, true, true), clip, &plan, CountingPlanner, nullptr);
  EXPECT_FALSE(d.active);
}

TEST(Pointer, ClipboardButtonsAndCopyDrag) {
  KvClipTool c{};
  KvDragBuild b{};
  KvToolFrame f = CityFrame(3, 3, true, true);
  f.hovered_button = 1;  // paste with an empty clipboard
  KvToolResult r = kv_clip_tool_frame(&c, f, false, &b);
  EXPECT_TRUE(r.consumed);
  EXPECT_TRUE(r.empty_paste);
  EXPECT_EQ(c.tool, 0);
  f.clipboard_filled = true;
  kv_clip_tool_frame(&c, f, false, &b);
  EXPECT_EQ(c.tool, 2);
  f.hovered_button = 0;
  kv_clip_tool_frame(&c, f, false, &b);
  EXPECT_EQ(c.tool, 1);
  // A copy drag that the map's scroll (or a modal, or the menu) interrupts copies nothing on
  // release, and the build-cancel flag keeps the held button from pressing anything: no drag
  // starts, no button reaches the game until it is released.
  struct Interrupt {
    const char *what;
    void (*set)(KvToolFrame *);
  } interrupts[] = {
      {"scroll", [](KvToolFrame *g) { g->scroll_y = 2; }},
      {"modal", [](KvToolFrame *g) { g->modal = true; }},
      {"menu", [](KvToolFrame *g) { g->menu_open = true; }},
  };
  for (const Interrupt &i : interrupts) {
    b = KvDragBuild{};
    kv_clip_tool_frame(&c, CityFrame(3, 3, true, true), false, &b);
    EXPECT_TRUE(c.drag) << i.what;
    KvToolFrame moved = CityFrame(6, 4, true, false);
    i.set(&moved);
    r = kv_clip_tool_frame(&c, moved, false, &b);
    EXPECT_FALSE(c.drag) << i.what;
    EXPECT_TRUE(r.cancelled) << i.what;
    EXPECT_TRUE(b.cancelled) << i.what;
    KvClickInput click{};
    click.right_new = true;
    click.build_busy = b.cancelled;
    click.build_cancelled = b.cancelled;
    EXPECT_EQ(kv_click_buttons(click), 0) << i.what;
    static KvConstructionRequest plan;
    kv_drag_build_frame(&b, CityFrame(6, 4, true, false), c, &plan, CountingPlanner, nullptr);
    EXPECT_TRUE(b.cancelled) << i.what << ": held";
    EXPECT_FALSE(b.active) << i.what;
    kv_clip_tool_frame(&c, CityFrame(6, 4, false, false), false, &b);
    EXPECT_EQ(c.pending, 0) << i.what;
    kv_drag_build_frame(&b, CityFrame(6, 4, false, false), c, &plan, CountingPlanner, nullptr);
    EXPECT_FALSE(b.cancelled) << i.what << ": released";
  }
  b = KvDragBuild{};
  // Without the scroll the release makes a copy ready over the dragged corners.
  kv_clip_tool_frame(&c, CityFrame(3, 3, true, true), false, &b);
  kv_clip_tool_frame(&c, CityFrame(6, 4, true, false), false, &b);
  kv_clip_tool_frame(&c, CityFrame(6, 4, false, false), false, &b);
  EXPECT_EQ(c.pending, 1);
  EXPECT_FALSE(b.cancelled) << "a copy that ends by its release cancels nothing";
  EXPECT_EQ(c.x1, 6);
  EXPECT_EQ(c.y1, 4);
  // A right click drops the tool.
  KvToolFrame right = CityFrame(6, 4, false, false);
  right.right_new = true;
  kv_clip_tool_frame(&c, right, false, &b);
  EXPECT_EQ(c.tool, 0);
}

}  // namespace

namespace {

// The executor's hook before the lanes: the replay input at the scenario selector, the dialog
// kinds and the gift grant with its call of the game's placement routine.
TEST(MenuFrameHooks, ReplayDialogsAndTheGiftGrant) {
  std::vector<uint8_t> wram(0x20000, 0);
  KvFrameHost host{};
  host.wram = wram.data();
  host.rom_is_us = 1;
  KvFrameHost *previous = kv_frame_activate(&host);
  Interp816 cpu{};
  kv_replay_startup();
  g_kv_menus.replay_menu = 1;
  // Replay: B on a beaten scenario at $03:DDB6 opens the menu.
  cpu.k = 0x03;
  cpu.pc = 0xDDB6;
  wram[0x0042] = 0x01;
  wram[0x00CA] = 0x80;
  EXPECT_EQ(kv_menus_pre_lane(nullptr, &cpu), 0);
  EXPECT_EQ(g_kv_menus.replay_open, 1);
  g_kv_menus.replay_open = 0;
  // The dialog routine with a return address of a two-choice dialog.
  cpu.k = 0x00;
  cpu.pc = 0xD19E;
  cpu.sp = 0x1F00;
  kv_wram_put_word(wram.data(), 0x1F01, 0xCA11);
  g_kv_menus.mouse_dialog = 0;
  kv_menus_pre_lane(nullptr, &cpu);
  EXPECT_EQ(g_kv_menus.mouse_dialog, 2u);
  g_kv_menus.mouse_dialog = 0;
  // The grant waits for DP and DB 0, then queues the gift and calls $8E3D to return to $8976.
  g_kv_menus.debug_gift_pending = 4;
  cpu.k = 0x01;
  cpu.pc = 0x8976;
  cpu.db = 0x7E;
  EXPECT_EQ(kv_menus_pre_lane(nullptr, &cpu), 0);
  EXPECT_EQ(g_kv_menus.debug_gift_pending, 4u);
  cpu.db = 0;
  cpu.sp = 0x1FF0;
  EXPECT_EQ(kv_menus_pre_lane(nullptr, &cpu), 1);
  EXPECT_EQ(g_kv_menus.debug_gift_pending, 0u);
  EXPECT_EQ(wram[0x03F5], 4);
  EXPECT_EQ(kv_wram_word(wram.data(), 0x020D), 15);
  EXPECT_EQ(cpu.pc, 0x8E3D);
  EXPECT_EQ(cpu.sp, 0x1FEE);
  EXPECT_EQ(kv_wram_word(wram.data(), 0x1FEF), 0x8975);
  EXPECT_EQ(g_kv_menus.debug_gift_skip_dialog, 1);
  // The game's gift announcement is skipped once.
  cpu.pc = 0x8F05;
  EXPECT_EQ(kv_menus_pre_lane(nullptr, &cpu), 1);
  EXPECT_EQ(cpu.pc, 0x8F12);
  EXPECT_EQ(g_kv_menus.debug_gift_skip_dialog, 0);
  kv_frame_activate(previous);
  kv_debug_gift_reset();
}

// The picker's panel from made-up icons and a made-up font, for a person to look at.
TEST(GiftPicker, PanelPicture) {
  std::vector<uint8_t> icons(kKvGiftIconsBytes, 0);
  for (int i = 0; i < kKvGiftCount; ++i)
    for (int y = 4 + i % 5; y < 28; ++y)
      for (int x = 6; x < 26 - i % 4; ++x) icons[size_t(i) * 1024 + y * 32 + x] = uint8_t(1 + (x + y + i) % 15);
  uint32_t palette[16];
  for (int i = 0; i < 16; ++i) palette[i] = 0xFF000000u | uint32_t(i * 16) << 16 | uint32_t(255 - i * 12) << 8 | 96;
  // A font whose every glyph is a hollow box (both planes 0 where the box is drawn).
  std::vector<uint8_t> font(2048, 0xFF);
  for (int c = 0; c < 128; ++c)
    for (int r = 1; r < 7; ++r) {
      const uint8_t row = r == 1 || r == 6 ? 0x81 : 0xBD;
      font[size_t(c) * 16 + 2 * r] = font[size_t(c) * 16 + 2 * r + 1] = row;
    }
  std::vector<uint32_t> pixels(size_t(kKvGiftPanelW) * kKvGiftPanelH, 0);
  kv_debug_gift_panel(pixels.data(), kKvGiftPanelH, icons.data(), palette, font.data(), 6);
  ASSERT_TRUE(kvtest::WritePng(kvtest::OutputDir() + "/gift_picker.png", pixels.data(), kKvGiftPanelW,
                               kKvGiftPanelH, kKvGiftPanelW));
  KV_EXPECT_GOLDEN("host/gift_picker", pixels.data(), kKvGiftPanelW, kKvGiftPanelH, kKvGiftPanelW);
  const auto at = [&](int x, int y) { return pixels[size_t(y) * kKvGiftPanelW + size_t(x)]; };
  EXPECT_EQ(at(0, 0), 0xFF000000u);
  EXPECT_EQ(at(1, 1), 0xFFE8E8D0u);
  EXPECT_EQ(at(166, 1), 0xFFE8E8D0u);  // where light meets dark: light
  EXPECT_EQ(at(166, 100), 0xFF505048u);
  EXPECT_EQ(at(2, 100), 0xFF909080u);
  EXPECT_EQ(at(100, 190), 0xFF302000u);  // the inside, below the name
  // The selected icon (6: column 2, row 1) has its corner brackets one pixel outside its bounds.
  const KvDebugGiftBounds b = KvDebugGiftIconBounds(icons.data() + 6 * 1024);
  const int bx = 8 + 80 + b.left - 1, by = 16 + 40 + b.top - 1;
  EXPECT_EQ(at(bx, by), 0xFFFFFF90u);
  EXPECT_EQ(at(bx + 5, by), 0xFFFFFF90u);
  EXPECT_NE(at(bx + 6, by), 0xFFFFFF90u);
}

}  // namespace

namespace {

// The mouse construction's commit: a synthetic tool routine that charges 10 per cell, run in
// slices until it ends; a plan the city cannot pay is reported and only $0005 changes.
TEST(MouseConstruction, SlicesThenCommitOrRefuse) {
  const std::vector<uint8_t> tool = {
      0x02, 0x00,              // COP #0 (skipped by the job)
      0xAD, 0x9D, 0x0B,        // LDA $0B9D
      0x38,                    // SEC
      0xE9, 0x0A, 0x00,        // SBC #10
      0x8D, 0x9D, 0x0B,        // STA $0B9D
      0x60,                    // RTS
  };
  const std::vector<uint8_t> image = kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(1, 0x8E28, tool).Build();
  ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
  KvProgramEnable(true);
  std::memset(g_ram, 0, sizeof g_ram);
  kv_mouse_construction_clock(nullptr, 1000, nullptr);
  for (const auto &c : {std::pair<int, const char *>{100, "committed"}, {30, "insufficient funds"}}) {
    g_ram[0x0B9D] = uint8_t(c.first);
    g_ram[0x0005] = 0;
    ASSERT_TRUE(KvConstructionPlan(g_kv_menus.build_plan, 2, 10, 10, 14, 10));
    g_kv_menus.build_work =
        KvConstructionBegin(g_ram, nullptr, image.data(), uint32_t(image.size()), g_kv_menus.build_plan);
    ASSERT_NE(g_kv_menus.build_work, nullptr);
    g_kv_menus.build_pending = 1;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 100 && g_kv_menus.build_work; ++i) poll_mouse_construction();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_kv_menus.build_work, nullptr);
    EXPECT_EQ(g_kv_menus.build_pending, 0);
    EXPECT_NE(err.find("[mouse build] 5 placements, evaluated "), std::string::npos) << err;
    EXPECT_NE(err.find(c.second), std::string::npos) << err;
    if (c.first == 100) {
      EXPECT_NE(err.find("evaluated 5, cost 50, committed"), std::string::npos) << err;
      EXPECT_EQ(g_ram[0x0B9D], 50);
      EXPECT_EQ(g_ram[0x0005], 0);
    } else {
      EXPECT_EQ(g_ram[0x0B9D], 30);
      EXPECT_EQ(g_ram[0x0005], 2);
    }
  }
  kv_mouse_construction_reset();
  KvProgramEnable(false);
  KvProgramForgetImage();
  std::memset(g_ram, 0, sizeof g_ram);
}

}  // namespace

namespace {

// PPU view: a point in the left margin lies on the column left of the first visible one.
TEST(Pointer, ViewCellsRoundDown) {
  struct Case {
    int scroll, guest, cell;
  } cases[] = {{10, 0, 10}, {10, 7, 10}, {10, 8, 11}, {10, -1, 9}, {10, -8, 9}, {10, -9, 8}, {0, 255, 31}};
  for (const Case &c : cases) EXPECT_EQ(kv_view_cell(c.scroll, c.guest), c.cell) << c.guest;
}

// The clipboard outline: the outer edges of the selected cells only, none under the HUD.
TEST(Previews, CellOutlineFollowsTheSelectionAndSkipsTheHud) {
  const KvViewport v{256, 224, 0, 0, 1.0, 0};
  const KvVideoRect d{0, 0, 256, 224};
  // An L of three cells at (10, 10), (11, 10), (10, 11); the scroll puts (10, 10) at guest (80, 80).
  const uint16_t occupied[4] = {1, 1, 1, 0};
  KvMenuPixels p;
  kv_menu_pixels_init(&p, 256, 224, 0);
  KvMenuCanvas c = kv_menu_pixels_canvas(&p);
  kv_preview_draw_cell_outline(&c, KvCellSelection{10, 10, 2, 2, occupied}, true, 0, 0, nullptr, v, d);
  auto lit = [&](int x, int y) { return p.pixels[size_t(y) * 256 + size_t(x)] != 0; };
  EXPECT_TRUE(lit(80, 80));
  EXPECT_TRUE(lit(95, 80));   // top edge of both cells
  EXPECT_FALSE(lit(88, 84));  // between the two top cells: no edge
  EXPECT_TRUE(lit(92, 88));   // the bottom of (11, 10): nothing below it
  EXPECT_FALSE(lit(92, 95));  // (11, 11) is not selected
  // Cells in the HUD's rows (above 46) or its column (left of 56) are not drawn; red for a paste
  // that does not fit.
  kv_menu_pixels_init(&p, 256, 224, 0);
  c = kv_menu_pixels_canvas(&p);
  kv_preview_draw_cell_outline(&c, KvCellSelection{0, 0, 12, 12, nullptr}, false, 0, 0, nullptr, v, d);
  const Box b = Lit(p);
  EXPECT_GE(b.y0, 48);
  EXPECT_GE(b.x0, 56);
  EXPECT_EQ(p.pixels[60 * 256 + size_t(b.x1)], 0x00F04141u);  // (255, 70, 70) at alpha 240 over black
}

}  // namespace
