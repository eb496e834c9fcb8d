// Whole frames of hand-built PPU screens through the real beam driver with the margins on, at
// 64, 96 and 272 extra columns a side: a mode-0 layer drawn into the margins by the extra
// pass (and both layers widened when their maps are wide), forced blank, rows with flat edges,
// the mirrored texture strip, the title's lights and the menu backdrop. Each scene is checked
// on the frame buffer, and the scenes of one width together make one golden picture. The
// title sign's placement is a table of its positions.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "render/renderer_state.h"
#include "support/golden.h"
#include "ws_machine.h"

using kvtest::Bgr;
using kvtest::HintBit;
using kvtest::Out;
using kvtest::WsMachine;

namespace {

constexpr int kMap1 = 0x0400, kMap2 = 0x0800, kMap3 = 0x0C00;
constexpr int kChr1 = 0x2000, kChr2 = 0x3000, kChrObj = 0x6000;

// A character of `bpp` bits whose pixel (x, y) is value(x, y).
void Tile(WsMachine &m, int bpp, int chr, int n, const std::function<int(int, int)> &value) {
  const int words = bpp * 4;
  for (int y = 0; y < 8; y++) {
    uint16_t lo = 0, hi = 0;
    for (int x = 0; x < 8; x++) {
      const int v = value(x, y), b = 7 - x;
      lo = uint16_t(lo | (v & 1) << b | ((v >> 1) & 1) << (b + 8));
      hi = uint16_t(hi | ((v >> 2) & 1) << b | ((v >> 3) & 1) << (b + 8));
    }
    m.ppu->vram[(chr + n * words + y) & 0x7FFF] = lo;
    if (bpp == 4) m.ppu->vram[(chr + n * words + 8 + y) & 0x7FFF] = hi;
  }
}

// ---- the scenes ----------------------------------------------------------------------------

// Mode 0: BG1 (a red band on rows 10-17 of a 64-column map) over BG2 (green stripes, a map of
// 32 columns, or 64 with `wide`).
void Mode0(WsMachine &m, bool wide) {
  Ppu *p = m.ppu;
  p->bgmode = 0;
  p->tm = 0x03;
  p->bgsc[0] = kMap1 >> 8 | 1;
  p->bgsc[1] = uint8_t(kMap3 >> 8 | (wide ? 1 : 0));
  p->bg12nba = uint8_t(kChr1 >> 12 | (kChr1 >> 12) << 4);
  Tile(m, 2, kChr1, 1, [](int x, int y) { return (x + y) % 4 < 2 ? 1 : 2; });
  Tile(m, 2, kChr1, 2, [](int x, int y) { return (x - y + 8) % 8 < 3 ? 1 : 3; });
  for (int r = 10; r < 18; r++)
    for (int c = 0; c < 64; c++) p->vram[kMap1 + (c / 32) * 1024 + r * 32 + c % 32] = 1;
  m.FillMap(kMap3, 2, wide ? 2 : 1);
  p->cgram[0] = Bgr(2, 2, 6);
  p->cgram[1] = Bgr(31, 4, 4), p->cgram[2] = Bgr(20, 0, 0);
  p->cgram[33] = Bgr(4, 24, 6), p->cgram[35] = Bgr(2, 12, 3);
}

// Mode 1, every layer's map 32 columns: BG1 solid dark blue on the first 199 lines (line l
// shows BG row l + 1), stripes below; black backdrop.
void FlatRows(WsMachine &m) {
  Ppu *p = m.ppu;
  p->bgmode = 1;
  p->tm = 0x01;
  p->bgsc[0] = kMap1 >> 8;
  p->bg12nba = kChr1 >> 12;
  Tile(m, 4, kChr1, 1, [](int, int) { return 1; });
  Tile(m, 4, kChr1, 2, [](int x, int) { return 2 + x % 3; });
  for (int r = 0; r < 32; r++)
    for (int c = 0; c < 32; c++) p->vram[kMap1 + r * 32 + c] = r < 25 ? 1 : 2;
  p->cgram[0] = 0;
  p->cgram[1] = Bgr(2, 4, 14);
  p->cgram[2] = Bgr(30, 30, 30), p->cgram[3] = Bgr(16, 16, 16), p->cgram[4] = Bgr(8, 8, 8);
}

// Mode 1, BG1 with a 32-column map of four earthy colours (its left 16 pixels make the
// strip), BG4's map 64 columns so that not every layer is clamped: the texture fill mirrors
// the strip into the margins.
void TextureStrip(WsMachine &m) {
  Ppu *p = m.ppu;
  p->bgmode = 1;
  p->tm = 0x01;
  p->bgsc[0] = kMap1 >> 8;
  p->bgsc[3] = 0x01;
  p->bg12nba = kChr1 >> 12;
  Tile(m, 4, kChr1, 1, [](int x, int y) { return 1 + (x * 3 + y) % 4; });
  Tile(m, 4, kChr1, 2, [](int x, int y) { return 1 + (x + y * 2) % 4; });
  for (int r = 0; r < 32; r++)
    for (int c = 0; c < 32; c++) p->vram[kMap1 + r * 32 + c] = uint16_t(c < 2 ? 1 + (r & 1) : 0);
  p->cgram[0] = 0;
  p->cgram[1] = Bgr(14, 10, 6), p->cgram[2] = Bgr(12, 8, 5), p->cgram[3] = Bgr(10, 7, 4), p->cgram[4] = Bgr(16, 12, 7);
}

// The title: BG1 sky over grass; five 16 x 16 lights 32 pixels apart at X 64-192, Y 180.
void Lights(WsMachine &m) {
  Ppu *p = m.ppu;
  m.Screen(1);
  p->bgmode = 1;
  p->tm = 0x11;
  p->bgsc[0] = kMap1 >> 8;
  p->bg12nba = kChr1 >> 12;
  p->obsel = kChrObj >> 13;  // small 8, large 16
  Tile(m, 4, kChr1, 1, [](int x, int y) { return (x + y) % 7 ? 1 : 2; });
  Tile(m, 4, kChr1, 2, [](int x, int y) { return (x * y) % 5 ? 3 : 4; });
  for (int r = 0; r < 32; r++)
    for (int c = 0; c < 32; c++) p->vram[kMap1 + r * 32 + c] = uint16_t(r < 20 ? 1 : 2);
  for (int q = 0; q < 4; q++)
    Tile(m, 4, kChrObj, (q & 1) + 16 * (q >> 1), [q](int x, int y) {
      const int X = x + 8 * (q & 1) - 8, Y = y + 8 * (q >> 1) - 8;
      return X * X + Y * Y < 12 ? 2 : X * X + Y * Y < 48 ? 1 : 0;
    });
  p->cgram[1] = Bgr(8, 14, 28), p->cgram[2] = Bgr(14, 20, 31);
  p->cgram[3] = Bgr(4, 18, 4), p->cgram[4] = Bgr(2, 12, 2);
  p->cgram[129] = Bgr(31, 20, 0), p->cgram[130] = Bgr(31, 31, 20);
  for (int i = 0; i < 5; i++) m.Object(i, 64 + 32 * i, 180, 0, 0x30, 1);
}
constexpr int kLightEdge = 1, kLightCentre = 2;  // the lights' colours (CGRAM 129, 130)

// A menu: BG2 a wood backdrop of 16-tile groups (32 columns), BG1 a red panel in the core.
void Wood(WsMachine &m) {
  Ppu *p = m.ppu;
  m.Screen(3);
  p->bgmode = 1;
  p->tm = 0x03;
  p->bgsc[0] = kMap1 >> 8;
  p->bgsc[1] = kMap2 >> 8;
  p->bg12nba = uint8_t(kChr1 >> 12 | (kChr2 >> 12) << 4);
  for (int k = 0; k < 16; k++)
    Tile(m, 4, kChr2, 32 + k, [k](int x, int y) { return ((x + 8 * k) * 3 + y * 5) % 11 < 4 ? 2 : (y + k) % 8 ? 1 : 3; });
  p->cgram[1] = Bgr(20, 12, 5), p->cgram[2] = Bgr(15, 8, 3), p->cgram[3] = Bgr(9, 4, 1);
  for (int r = 0; r < 32; r++)
    for (int c = 0; c < 32; c++) p->vram[kMap2 + r * 32 + c] = uint16_t(32 + ((c + r) & 15));
  Tile(m, 4, kChr1, 1, [](int x, int y) { return x == 0 || y == 0 ? 2 : 1; });
  for (int r = 8; r < 20; r++)
    for (int c = 6; c < 26; c++) p->vram[kMap1 + r * 32 + c] = uint16_t(1 | 1 << 10);
  p->cgram[17] = Bgr(26, 4, 4), p->cgram[18] = Bgr(31, 24, 24);
}

struct SceneCase {
  const char *name;
  std::function<void(WsMachine &)> build;
  bool blank;
  std::function<void(WsMachine &, int extra)> check;
};

bool InMargin(const WsMachine &m, int x) { return x < m.extra || x >= m.W() - m.extra; }

std::vector<SceneCase> Scenes() {
  const uint32_t red1 = Out(31, 4, 4), red2 = Out(20, 0, 0), green1 = Out(4, 24, 6), green2 = Out(2, 12, 3);
  return {
      {"mode 0, BG2 drawn into the margins by the pass", [](WsMachine &m) { Mode0(m, false); }, false,
       [=](WsMachine &m, int) {
         for (int y : {20, 85, 140})
           for (int x = 0; x < m.W(); x++)
             if (InMargin(m, x)) {
               ASSERT_NE(m.At(x, y), red1) << x << "," << y;
               ASSERT_NE(m.At(x, y), red2) << x << "," << y;
             }
         EXPECT_TRUE(m.At(3, 100) == green1 || m.At(3, 100) == green2);
       }},
      {"mode 0, both maps wide: no pass, the PPU widens both", [](WsMachine &m) { Mode0(m, true); }, false,
       [=](WsMachine &m, int) {
         int red = 0;
         for (int x = 0; x < m.extra; x++) red += m.At(x, 85) == red1 || m.At(x, 85) == red2;
         EXPECT_GT(red, m.extra / 2) << "the red band continues into the left margin";
       }},
      {"forced blank: black", [](WsMachine &m) { Mode0(m, false); }, true,
       [](WsMachine &m, int) {
         for (int y : {0, 100, 223})
           for (int x = 0; x < m.W(); x += 7) ASSERT_EQ(m.At(x, y), 0u) << x << "," << y;
       }},
      {"199 flat dark blue rows", FlatRows, false,
       [](WsMachine &m, int) {
         const uint32_t blue = Out(2, 4, 14);
         for (int y : {0, 99, 198})
           for (int x : {0, m.extra - 1, m.W() - m.extra, m.W() - 1}) EXPECT_EQ(m.At(x, y), blue) << x << "," << y;
         EXPECT_EQ(m.At(0, 210), 0u) << "rows with striped edges keep the backdrop";
       }},
      {"texture strip mirrored into the margins", TextureStrip, false,
       [](WsMachine &m, int extra) {
         for (int y : {0, 9, 120, 223}) {
           for (int k = 0; k < extra; k++) {
             const int t = k % 32 < 16 ? k % 32 : 31 - k % 32;
             ASSERT_EQ(m.At(extra - 1 - k, y), m.At(extra + t, y)) << "left k " << k << " y " << y;
             ASSERT_EQ(m.At(m.W() - extra + k, y), m.At(extra + t, y)) << "right k " << k << " y " << y;
           }
         }
       }},
      {"title lights continued", Lights, false,
       [](WsMachine &m, int extra) {
         const uint32_t centre = Out(31, 31, 20);
         // Beyond 96 columns (more than the host allows) a copy's 9-bit X left of the core falls
         // in the right margin's range, where the title's all-right hints put it.
         for (int X : {-32, 0, 224, 288})
           if (X >= 0 || extra <= 96) {
             EXPECT_EQ(m.At(extra + X + 8, 188), centre) << "light at X " << X;
           }
         EXPECT_NE(m.At(extra + 16 + 8, 188), centre) << "no light between the core's first and the copies";
         (void)kLightEdge, (void)kLightCentre;
       }},
      {"wood backdrop continued", Wood, false,
       [](WsMachine &m, int) {
         std::set<uint32_t> seen;
         const uint32_t panel = Out(26, 4, 4);
         for (int y : {5, 80, 130, 220})
           for (int x = 0; x < m.W(); x++)
             if (InMargin(m, x)) {
               seen.insert(m.At(x, y));
               ASSERT_NE(m.At(x, y), panel) << x << "," << y;
               ASSERT_NE(m.At(x, y), 0u) << "no backdrop in the margins at " << x << "," << y;
             }
         EXPECT_EQ(seen.size(), 3u) << "the wood's three colours";
       }},
  };
}

class WsScenes : public ::testing::TestWithParam<int> {};

TEST_P(WsScenes, MarginsOfEveryScene) {
  const int extra = GetParam();
  const int w = 256 + 2 * extra, gap = 4;
  std::vector<SceneCase> scenes = Scenes();
  std::vector<uint32_t> sheet(size_t(w) * size_t(scenes.size() * (224 + gap)), 0xFFFFFFFFu);
  for (size_t i = 0; i < scenes.size(); i++) {
    SCOPED_TRACE(std::string(scenes[i].name) + ", extra " + std::to_string(extra));
    WsMachine m(extra);
    scenes[i].build(m);
    if (scenes[i].blank) m.ppu->inidisp = 0x8F;
    m.Frame();
    m.Frame();
    scenes[i].check(m, extra);
    for (int y = 0; y < 224; y++)
      for (int x = 0; x < w; x++) sheet[(i * (224 + gap) + size_t(y)) * size_t(w) + size_t(x)] = m.Full(x, y) | 0xFF000000u;
  }
  kvtest::ExpectGolden("host/ws_scenes_extra" + std::to_string(extra), sheet.data(), w,
                       int(scenes.size() * (224 + gap)), w);
}

INSTANTIATE_TEST_SUITE_P(Extra, WsScenes, ::testing::Values(64, 96, 272));

// The title sign's sprites that reach into a margin go to slots 104-109, hinted by side.
TEST(WsScenesSign, SignSpritesPlacedByPosition) {
  struct Case {
    int x;
    bool placed, left, right;
  } cases[] = {
      {248, true, false, false},  // across the right edge: placed, belongs to no margin
      {264, true, false, true},   // in the right margin
      {240, false, false, false}, // ends at 256: the game draws it
      {-8, true, true, false},    // across the left edge
      {-120, false, false, false},// beyond the left margin of 96
      {351, true, false, true},   // starts in the last column of the right margin
      {352, false, false, false}, // beyond it
  };
  for (const Case &c : cases) {
    WsMachine m(96);
    m.ppu->obsel = 0;  // small 8, large 16
    kv_ws_frame_start(&m.host);
    const KvSelectorSprite s{c.x, 100, 0x42, 0x31, 1, 0};
    kv_ws_title_sign_place_list(&m.host, &s, 1);
    EXPECT_EQ(m.ObjY(104) == 100, c.placed) << c.x;
    if (c.placed) {
      EXPECT_EQ(m.ObjX9(104), c.x & 0x1FF) << c.x;
    }
    EXPECT_EQ(HintBit(kv_ws_left_hints(), 104), c.left) << c.x;
    EXPECT_EQ(HintBit(kv_ws_right_hints(), 104), c.right) << c.x;
  }
  // At most six slots, filled in list order.
  WsMachine m(96);
  kv_ws_frame_start(&m.host);
  std::vector<KvSelectorSprite> eight(8, KvSelectorSprite{300, 50, 1, 0, 1, 0});
  kv_ws_title_sign_place_list(&m.host, eight.data(), 8);
  for (int slot = 104; slot <= 109; slot++) EXPECT_EQ(m.ObjY(slot), 50) << slot;
  EXPECT_EQ(m.ObjY(110), 0xF0);
}

}  // namespace
