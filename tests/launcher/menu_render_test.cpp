// Software renderer of the runtime menu, checked pixel for pixel at 256x224 and 512x448.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_theme.h"
#include "launcher/runtime_menu.h"
#include "support/fixtures.h"

namespace {

uint32_t Byte(float v) { return uint32_t(v * 255.0f); }
uint32_t Rgb(const LauncherRgba &c) { return 0xFF000000u | (Byte(c.r) << 16) | (Byte(c.g) << 8) | Byte(c.b); }

struct Colours {
  uint32_t panel_rgb, bar, rule, caption, text, secondary;
  explicit Colours(const char *theme_id) {
    LauncherTheme t;
    launcher_theme_build(theme_id, &t);
    panel_rgb = Rgb(t.surface_2);
    bar = Rgb(t.control_hover);
    rule = Rgb(t.surface_high);
    caption = Rgb(t.caption);
    text = Rgb(t.text);
    secondary = Rgb(t.secondary_text);
  }
  // Background 0xFF808080 dimmed, then blended toward the panel colour.
  uint32_t Panel(uint32_t bg) const {
    uint32_t out = 0xFF000000u;
    for (int s = 0; s <= 16; s += 8) {
      const uint32_t d = ((bg >> s) & 0xFF) * 125 / 255;
      out |= ((d + 14 * ((panel_rgb >> s) & 0xFF)) / 15) << s;
    }
    return out;
  }
};

struct Values {
  static int Get(void *, const VantorRuntimeUiItem *it, int *out) {
    if (std::strcmp(it->key, "v.toggle") == 0) *out = 1;
    else if (std::strcmp(it->key, "v.range") == 0) *out = 42;
    else return 0;
    return 1;
  }
  static int Set(void *, const VantorRuntimeUiItem *, int, int) { return 1; }
  static int Enabled(void *, const VantorRuntimeUiItem *it) { return std::strcmp(it->key, "v.off") != 0; }
};

const VantorRuntimeUiItem kItems[] = {
    {"v.toggle", "Video", "Smooth", "Smooth the final game image.", VANTOR_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0,
     nullptr},
    {"v.range", "Video", "Scale", "", VANTOR_RUNTIME_UI_RANGE, 0, 100, 1, nullptr, 0, nullptr},
    {"v.off", "Video", "Locked", "", VANTOR_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"s.reset", "System", "Reset", "", VANTOR_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
};

VantorRuntimeUi *MakeMenu(const char *title = "Pause", const char *subtitle = nullptr) {
  VantorRuntimeUiDesc d{};
  d.title = title;
  d.subtitle = subtitle;
  d.items = kItems;
  d.item_count = 4;
  d.get_value = Values::Get;
  d.set_value = Values::Set;
  d.is_enabled = Values::Enabled;
  VantorRuntimeUi *ui = vantor_runtime_ui_create(&d);
  vantor_runtime_ui_open(ui);
  return ui;
}

constexpr uint32_t kBg = 0xFF808080u;

struct Frame {
  int w, h;
  std::vector<uint32_t> px;
  Frame(int w_, int h_) : w(w_), h(h_), px(size_t(w_) * h_, kBg) {}
  uint32_t At(int x, int y) const { return px[size_t(y) * w + x]; }
  void Render(VantorRuntimeUi *ui) { vantor_runtime_ui_render_argb8888(ui, px.data(), w, h, w * 4); }
  void Save(const std::string &name) const {
    ASSERT_TRUE(kvtest::WritePng(kvtest::OutputDir() + "/" + name, px.data(), w, h, w));
  }
};

// Glyph 'S' rows (0F 10 10 0E 01 01 1E): the title's first letter at (X + 8K, 14K).
const uint8_t kS[7] = {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E};

void CheckLayout(int w, int h, int K, const char *png) {
  const Colours c(nullptr);
  VantorRuntimeUi *ui = MakeMenu("Settings");
  vantor_runtime_ui_enter_section(ui, 0);  // Video items, first selected
  Frame f(w, h);
  f.Render(ui);
  f.Save(png);
  const int P = 244 * K, X = (w - P) / 2, R = X + P - 8 * K;
  const uint32_t dim = 0xFF000000u | 0x3E3E3Eu;  // 0x80 * 125 / 255 = 62
  const uint32_t panel = c.Panel(kBg);
  // Outside the panel: dimmed only.
  EXPECT_EQ(f.At(0, 0), dim);
  EXPECT_EQ(f.At(X - 1, h / 2), dim);
  EXPECT_EQ(f.At(X + P, h / 2), dim);
  EXPECT_EQ(f.At(w / 2, 6 * K - 1), dim);
  EXPECT_EQ(f.At(w / 2, h - 6 * K), dim);
  // Border of width K in caption on all four sides.
  for (int k = 0; k < K; ++k) {
    EXPECT_EQ(f.At(X + k, h / 2), c.caption);
    EXPECT_EQ(f.At(X + P - 1 - k, h / 2), c.caption);
    EXPECT_EQ(f.At(w / 2, 6 * K + k), c.caption);
    EXPECT_EQ(f.At(w / 2, h - 6 * K - 1 - k), c.caption);
  }
  EXPECT_EQ(f.At(X + K, 20 * K), panel);
  EXPECT_EQ(f.At(X + P - K - 1, 20 * K), panel);
  // Title glyph bits, each a K x K square.
  for (int r = 0; r < 7; ++r)
    for (int j = 0; j < 5; ++j)
      for (int dy = 0; dy < K; ++dy)
        for (int dx = 0; dx < K; ++dx) {
          const bool on = kS[r] & (0x10 >> j);
          EXPECT_EQ(f.At(X + 8 * K + j * K + dx, 14 * K + r * K + dy), on ? c.caption : panel) << r << "," << j;
        }
  // Header rule: row 30K, K rows, columns X + 8K .. R.
  EXPECT_EQ(f.At(X + 8 * K, 30 * K), c.rule);
  EXPECT_EQ(f.At(R - 1, 31 * K - 1), c.rule);
  EXPECT_EQ(f.At(R, 30 * K), panel);
  EXPECT_EQ(f.At(X + 8 * K, 31 * K), panel);
  // Selection bar around row 0 (y = 38K): rows 35K..50K, columns X + 4K .. X + P - 4K.
  const int T = 38 * K;
  EXPECT_EQ(f.At(X + 4 * K, T - 3 * K), c.bar);
  EXPECT_EQ(f.At(X + P - 4 * K - 1, T + 12 * K - 1), c.bar);
  EXPECT_EQ(f.At(X + 4 * K - 1, T), panel);
  EXPECT_EQ(f.At(X + 4 * K, T + 12 * K), panel);
  // Row 0: label "Smooth" in text (highlighted), value "On" in caption right-aligned to R.
  // 'S' row 0 bit 1 at x = X + 8K + K.
  EXPECT_EQ(f.At(X + 9 * K, T), c.text);
  const int on_x = R - 12 * K;  // "On" is 2 characters wide
  EXPECT_EQ(f.At(on_x + K, T), c.caption);      // 'O' row 0 = 0E: bit at column 1
  EXPECT_EQ(f.At(on_x, T + K), c.caption);      // row 1 = 11: column 0
  EXPECT_EQ(f.At(on_x, T), c.bar);              // row 0 column 0 clear: the bar shows
  // Row 1 (not selected): value "42" in secondary text.
  const int y1 = T + 15 * K;
  EXPECT_EQ(f.At(R - 12 * K + 3 * K, y1), c.secondary);  // '4' row 0 = 02: column 3
  // Footer rule at F - 4K and the selected item's description below it.
  const int F = h - 34 * K;
  EXPECT_EQ(f.At(X + 8 * K, F - 4 * K), c.rule);
  EXPECT_EQ(f.At(X + 9 * K, F + 3 * K), c.secondary);  // 'S' of "Smooth the..."
  EXPECT_EQ(f.At(X + 8 * K, F + 3 * K), panel);
  vantor_runtime_ui_destroy(ui);
}

TEST(MenuRender, Layout256x224PixelForPixel) { CheckLayout(256, 224, 1, "menu_256x224.png"); }
TEST(MenuRender, Layout512x448DoublesEveryMeasure) { CheckLayout(512, 448, 2, "menu_512x448.png"); }

TEST(MenuRender, ClosedMenuAndBadArgumentsDrawNothing) {
  VantorRuntimeUi *ui = MakeMenu();
  Frame f(256, 224);
  vantor_runtime_ui_close(ui);
  f.Render(ui);
  EXPECT_EQ(f.At(0, 0), kBg);
  vantor_runtime_ui_open(ui);
  vantor_runtime_ui_render_argb8888(ui, f.px.data(), 256, 224, 256 * 4 - 1);
  EXPECT_EQ(f.At(0, 0), kBg);
  vantor_runtime_ui_render_argb8888(nullptr, f.px.data(), 256, 224, 1024);
  vantor_runtime_ui_render_argb8888(ui, nullptr, 256, 224, 1024);
  EXPECT_EQ(f.At(0, 0), kBg);
  vantor_runtime_ui_destroy(ui);
}

TEST(MenuRender, NarrowFrameShrinksPanelAndShortFrameKeepsScaleOne) {
  const Colours c(nullptr);
  VantorRuntimeUi *ui = MakeMenu();
  Frame f(200, 200);  // K = 1, P = 200 - 12 = 188, X = 6
  f.Render(ui);
  EXPECT_EQ(f.At(6, 100), c.caption);
  EXPECT_EQ(f.At(193, 100), c.caption);
  EXPECT_EQ(f.At(194, 100), 0xFF3E3E3Eu);
  EXPECT_EQ(f.At(100, 6), c.caption);
  EXPECT_EQ(f.At(100, 193), c.caption);
  vantor_runtime_ui_destroy(ui);
}

TEST(MenuRender, DisabledSelectedItemKeepsSecondaryLabelButBar) {
  const Colours c(nullptr);
  VantorRuntimeUi *ui = MakeMenu();
  vantor_runtime_ui_enter_section(ui, 0);
  ui->item = 2;  // "Locked", disabled
  Frame f(256, 224);
  f.Render(ui);
  const int y = 38 + 2 * 15;
  EXPECT_EQ(f.At(14, y + 1), c.secondary);  // 'L' column 0
  EXPECT_EQ(f.At(15, y), c.bar);            // 'L' row 0 column 1 clear: bar below
  vantor_runtime_ui_destroy(ui);
}

TEST(MenuRender, LongSubtitleWrapsTenLower) {
  const Colours c(nullptr);
  VantorRuntimeUi *ui = MakeMenu("A long menu title", "and a long subtitle line");
  Frame f(256, 224);
  f.Render(ui);
  EXPECT_EQ(f.At(14, 40), c.rule);  // header rule moved from 30 to 40
  EXPECT_NE(f.At(14, 30), c.rule);
  vantor_runtime_ui_destroy(ui);
}

TEST(MenuRender, ManySectionsScrollSoSelectedIsLastVisibleRow) {
  const Colours c(nullptr);
  static std::vector<std::string> names;
  static std::vector<VantorRuntimeUiItem> items;
  names.clear();
  items.clear();
  for (int i = 0; i < 20; ++i) names.push_back("Sec" + std::to_string(i));
  for (int i = 0; i < 20; ++i)
    items.push_back({"k", names[i].c_str(), "L", "", VANTOR_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr});
  VantorRuntimeUiDesc d{};
  d.items = items.data();
  d.item_count = items.size();
  VantorRuntimeUi *ui = vantor_runtime_ui_create(&d);
  vantor_runtime_ui_open(ui);
  ui->section = 14;
  Frame f(256, 224);
  f.Render(ui);
  f.Save("menu_scrolled_256x224.png");
  const int V = (190 - 38) / 15;  // 10 rows
  const int last = 38 + (V - 1) * 15;
  EXPECT_EQ(f.At(10, last - 3), c.bar);
  EXPECT_NE(f.At(10, 38 - 3), c.bar);
  // Section rows: ">" at R - 5 in caption for the selected row (row 3 of '>' = 01: column 4).
  EXPECT_EQ(f.At(242 - 5 + 4, last + 3), c.caption);
  vantor_runtime_ui_destroy(ui);
}

TEST(MenuRender, StatusCountsDownPerDrawnFrame) {
  const Colours c(nullptr);
  VantorRuntimeUi *ui = MakeMenu();
  vantor_runtime_ui_enter_section(ui, 0);
  vantor_runtime_ui_adjust_current(ui, +1, 0, 0);  // toggle 1 -> 0: "Saved"
  ASSERT_EQ(ui->status_frames, 90);
  for (int i = 0; i < 90; ++i) {
    Frame f(256, 224);
    f.Render(ui);
    if (i == 0) {
      // "Saved" at x = R - 30, y = 224 - 18; 'S' row 0 bit 1.
      EXPECT_EQ(f.At(242 - 30 + 1, 206), c.caption);
    }
  }
  EXPECT_EQ(ui->status_frames, 0);
  vantor_runtime_ui_destroy(ui);
}

TEST(MenuRender, DrawTextSkipsUtf8AndFallsBackAndClips) {
  std::vector<uint32_t> px(40 * 10, 0);
  draw_text(px.data(), 40, 10, 160, 0, 0, 1, 0xFFFFFF, "\xC3\xA9!", 40);  // é skipped: '!' at x 0
  EXPECT_EQ(px[2], 0xFFFFFFFFu);                                            // '!' row 0 = 04: column 2
  std::vector<uint32_t> q(40 * 10, 0);
  draw_text(q.data(), 40, 10, 160, 0, 0, 1, 0xFFFFFF, "@", 40);  // fallback: row 0 0E, row 1 11
  std::vector<uint32_t> r(40 * 10, 0);
  draw_text(r.data(), 40, 10, 160, 0, 0, 1, 0xFFFFFF, "?", 40);  // '?' row 4 = 04, fallback row 4 = 04; row 3 differs
  EXPECT_EQ(q[3 * 40 + 2], 0xFFFFFFFFu);  // fallback row 3 = 04
  EXPECT_EQ(r[3 * 40 + 3], 0xFFFFFFFFu);  // '?' row 3 = 02
  EXPECT_EQ(q[3 * 40 + 3], 0u);
  // A lower-case letter draws as upper case; the right limit stops before a glyph that would pass it.
  std::vector<uint32_t> a(40 * 10, 0), b(40 * 10, 0);
  draw_text(a.data(), 40, 10, 160, 0, 0, 1, 0xFFFFFF, "ab", 8);
  draw_text(b.data(), 40, 10, 160, 0, 0, 1, 0xFFFFFF, "A", 40);
  EXPECT_EQ(a, b);
  // Clipped at the frame edge without writing outside.
  std::vector<uint32_t> e(4 * 4, 0);
  draw_text(e.data(), 4, 4, 16, -2, -3, 2, 0xFFFFFF, "W", 100);
  draw_text(nullptr, 4, 4, 16, 0, 0, 1, 0xFFFFFF, "W", 100);
  draw_text(e.data(), 4, 4, 16, 0, 0, 1, 0xFFFFFF, nullptr, 100);
}

}  // namespace
