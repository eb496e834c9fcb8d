// Background layers on small synthetic scenes: tile formats, flips, map sizes, mosaic,
// offset-per-tile, mode 3's 8-bit layer and mode 7.
#include <gtest/gtest.h>

#include "ppu_test_util.h"

using namespace ppt;

namespace {

constexpr int kMap[4] = {0x0400, 0x0800, 0x0C00, 0x1000};  // tilemap word bases BG1-BG4
constexpr int kChr[4] = {0x2000, 0x3000, 0x4000, 0x5000};   // character bases BG1-BG4

PpuPtr SceneBase(int mode) {
  auto p = MakePpu();
  p->bgmode = uint8_t(mode);
  for (int l = 0; l < 4; l++) p->bgsc[l] = uint8_t(kMap[l] >> 8);
  p->bg12nba = uint8_t((kChr[0] >> 12) | (kChr[1] >> 12) << 4);
  p->bg34nba = uint8_t((kChr[2] >> 12) | (kChr[3] >> 12) << 4);
  ppu_updateMosaicTable(p.get());
  return p;
}

TEST(PpuBg, TileFormatsGiveDepthAndColourIndex) {
  struct Case {
    const char *name;
    int mode, layer, bpp, pixel, palette, prio;
    uint8_t bgmodeExtra;
    uint16_t expect;
  } cases[] = {
      {"mode0 BG1", 0, 0, 2, 2, 3, 0, 0, 0x800E},
      {"mode0 BG2", 0, 1, 2, 3, 1, 1, 0, 0xB127},
      {"mode0 BG3", 0, 2, 2, 1, 0, 0, 0, 0x2241},
      {"mode0 BG4", 0, 3, 2, 1, 7, 1, 0, 0x337D},  // layer code 3: BG4's own colour-math bit
      {"mode1 BG1", 1, 0, 4, 9, 5, 1, 0, 0xC059},
      {"mode1 BG2", 1, 1, 4, 15, 2, 0, 0, 0x712F},
      {"mode1 BG3", 1, 2, 2, 2, 1, 1, 0, 0x3206},
      {"mode1 BG3 high", 1, 2, 2, 2, 1, 1, 0x08, 0xF206},
      {"mode1 BG3 low", 1, 2, 2, 2, 1, 0, 0x08, 0x1206},
      {"mode3 BG1 8bpp", 3, 0, 8, 0xA5, 0, 1, 0, 0xC0A5},
      {"mode3 BG1 8bpp low", 3, 0, 8, 0xA5, 0, 0, 0, 0x40A5},
      {"mode3 BG2", 3, 1, 4, 4, 0, 0, 0, 0x1104},
      {"mode3 BG2 high", 3, 1, 4, 4, 2, 1, 0, 0x8124},
  };
  for (const auto &c : cases) {
    auto p = SceneBase(c.mode | c.bgmodeExtra);
    PutSolidTile(p.get(), c.bpp, kChr[c.layer], 1, c.pixel);
    FillMap(p.get(), kMap[c.layer], uint16_t(1 | c.palette << 10 | c.prio << 13));
    p->tm = uint8_t(1 << c.layer);
    auto e = MainEntries(p.get(), 10);
    for (int x = 0; x < 256; x++) ASSERT_EQ(e[x], c.expect) << c.name << " x=" << x;
    // Not enabled on the main screen: nothing drawn.
    p->tm = 0;
    EXPECT_EQ(MainEntries(p.get(), 10)[0], PPU_EMPTY_ENTRY) << c.name;
  }
}

TEST(PpuBg, FlipsOf8x8Tiles) {
  struct Case {
    uint16_t flags;
    int (*value)(int c);
  } cases[] = {
      {0x0000, [](int c) { return c + 2; }},        // row 1 of the ramp
      {0x4000, [](int c) { return 7 - c + 2; }},    // horizontal
      {0x8000, [](int c) { return c + 7; }},        // vertical: row 6
      {0xC000, [](int c) { return 7 - c + 7; }},    // both
  };
  for (const auto &c : cases) {
    auto p = SceneBase(1);
    PutRampTile(p.get(), 4, kChr[0], 1);
    PutMap(p.get(), kMap[0], 0, 0, uint16_t(1 | c.flags));
    p->tm = 1;
    auto e = MainEntries(p.get(), 1);  // line 1 + VOFS 0 = tile row 1
    for (int x = 0; x < 8; x++) EXPECT_EQ(e[x], 0x8000 + c.value(x)) << "flags " << c.flags << " x=" << x;
    EXPECT_EQ(e[8], PPU_EMPTY_ENTRY);
  }
}

TEST(PpuBg, BigTilesFlipSwapHalves) {
  struct Case {
    uint16_t flags;
    int line;
    int left, right;
  } cases[] = {{0, 1, 1, 2}, {0x4000, 1, 2, 1}, {0x8000, 1, 3, 4}, {0xC000, 1, 4, 3}, {0, 9, 3, 4}};
  for (const auto &c : cases) {
    auto p = SceneBase(1 | 0x10);  // BG1 16x16
    PutSolidTile(p.get(), 4, kChr[0], 2, 1);
    PutSolidTile(p.get(), 4, kChr[0], 3, 2);
    PutSolidTile(p.get(), 4, kChr[0], 18, 3);
    PutSolidTile(p.get(), 4, kChr[0], 19, 4);
    PutMap(p.get(), kMap[0], 0, 0, uint16_t(2 | c.flags));
    p->tm = 1;
    auto e = MainEntries(p.get(), c.line);
    EXPECT_EQ(e[0], 0x8000 + c.left) << c.flags;
    EXPECT_EQ(e[7], 0x8000 + c.left) << c.flags;
    EXPECT_EQ(e[8], 0x8000 + c.right) << c.flags;
    EXPECT_EQ(e[15], 0x8000 + c.right) << c.flags;
    EXPECT_EQ(e[16], PPU_EMPTY_ENTRY);
  }
}

TEST(PpuBg, WideMapScreensAndWrap) {
  struct Case {
    uint16_t hofs;
    int expect;
  } cases[] = {{0, 1}, {256, 2}, {512, 1}, {768, 2}, {250, 1}};
  for (const auto &c : cases) {
    auto p = SceneBase(1);
    p->bgsc[0] = uint8_t((kMap[0] >> 8) | 1);  // 64 columns
    PutSolidTile(p.get(), 4, kChr[0], 1, 1);
    PutSolidTile(p.get(), 4, kChr[0], 2, 2);
    FillMap(p.get(), kMap[0], 1);
    FillMap(p.get(), kMap[0] + 1024, 2);
    p->hofs[0] = c.hofs;
    p->tm = 1;
    EXPECT_EQ(MainEntries(p.get(), 1)[0], 0x8000 + c.expect) << c.hofs;
  }
  // HOFS 250: x = 6 crosses into the right screen.
  auto p = SceneBase(1);
  p->bgsc[0] = uint8_t((kMap[0] >> 8) | 1);
  PutSolidTile(p.get(), 4, kChr[0], 1, 1);
  PutSolidTile(p.get(), 4, kChr[0], 2, 2);
  FillMap(p.get(), kMap[0], 1);
  FillMap(p.get(), kMap[0] + 1024, 2);
  p->hofs[0] = 250;
  p->tm = 1;
  auto e = MainEntries(p.get(), 1);
  EXPECT_EQ(e[5], 0x8001);
  EXPECT_EQ(e[6], 0x8002);
}

TEST(PpuBg, MosaicRunsAndSizeOneIsNoOp) {
  auto make = [](uint8_t mosaic) {
    auto p = SceneBase(1);
    PutRampTile(p.get(), 4, kChr[0], 1);
    FillMap(p.get(), kMap[0], 1);
    p->mosaic = mosaic;
    ppu_updateMosaicTable(p.get());
    p->tm = 1;
    return p;
  };
  // MOSAIC bits 4-7 = 0: the enable bits change nothing (the layer is drawn plainly).
  auto plain = make(0x00);
  auto one = make(0x0F);
  EXPECT_EQ(MainEntries(plain.get(), 5), MainEntries(one.get(), 5));
  // Size 4: line 5 samples row 4; each run of 4 repeats its first pixel.
  auto four = make(0x31);
  for (auto &e : four->mainLine) e = PPU_EMPTY_ENTRY;
  PpuDrawBackground_4bpp_policy(four.get(), four->mainLine, 5, 0, 0, 0xC000, 0x8000, 1);
  for (int x = 0; x < 16; x++) {
    int c = (x & 7) & ~3;
    EXPECT_EQ(MainAt(four.get(), x), 0x8000 + ((c + 1 + 4) & 15)) << x;
  }
  // Through the layer order, with the enable bit of BG1.
  EXPECT_EQ(MainEntries(four.get(), 5)[5], 0x8000 + ((4 + 1 + 4) & 15));
}

TEST(PpuBg, OffsetPerTileInMode2) {
  auto p = SceneBase(2);
  p->bgsc[2] = 0x18;  // BG3 map (offset table) at 0x1800
  for (int t = 1; t <= 15; t++) PutSolidTile(p.get(), 4, kChr[0], t, t);
  for (int r = 0; r < 32; r++)
    for (int c = 0; c < 32; c++) PutMap(p.get(), kMap[0], c, r, uint16_t((c + r) % 15 + 1));
  p->vofs[2] = 1;  // offset rows 0 (horizontal) and 1 (vertical)
  PutMap(p.get(), 0x1800, 0, 0, 0x2000 | 40);  // group 1: BG1 scrolled by 40
  PutMap(p.get(), 0x1800, 1, 0, 0x4000 | 40);  // group 2: only for BG2
  PutMap(p.get(), 0x1800, 3, 1, 0x2000 | 16);  // group 4: vertical scroll 17
  p->tm = 1;
  auto e = MainEntries(p.get(), 1);
  auto v = [](int col, int row) { return 0x4000 + (col + row) % 15 + 1; };  // BG1 priority 0 in mode 2
  EXPECT_EQ(e[0], v(0, 0));   // the first group is never offset
  EXPECT_EQ(e[8], v(6, 0));   // X = 8 + 40
  EXPECT_EQ(e[16], v(2, 0));  // BG2's bit does not move BG1
  EXPECT_EQ(e[32], v(4, 2));  // y = 1 + 17 -> map row 2
  EXPECT_EQ(e[40], v(5, 0));
}

// Mode 7 scene: identity matrix; map cell (c, 0) holds tile c + 1 whose pixels are c + 1.
PpuPtr Mode7Scene(int mode) {
  auto p = SceneBase(mode);
  p->m7[0] = 0x100;
  p->m7[3] = 0x100;
  for (int c = 0; c < 128; c++) p->vram[c] = uint16_t((p->vram[c] & 0xFF00) | ((c + 1) & 0xFF));
  for (int t = 0; t < 40; t++)
    for (int px = 0; px < 8; px++) {
      uint16_t &w = p->vram[(t << 6) | 8 | px];
      w = uint16_t((w & 0x00FF) | (t == 0 ? 0x77 : t) << 8);
    }
  p->tm = 1;
  return p;
}

TEST(PpuBg, Mode7Identity) {
  {
    auto p = Mode7Scene(7);
    auto e = MainEntries(p.get(), 1);
    for (int x = 0; x < 256; x++) ASSERT_EQ(e[x], 0x5000 | (x / 8 + 1)) << "x=" << x;
  }
  // Horizontal flip of the screen (M7SEL bit 0).
  auto p = Mode7Scene(7);
  p->m7sel = 1;
  auto e = MainEntries(p.get(), 1);
  EXPECT_EQ(e[0], 0x5000 | (255 / 8 + 1));
  EXPECT_EQ(e[255], 0x5001);
}

TEST(PpuBg, Mode7OutsideTheField) {
  struct Case {
    uint8_t m7sel;
    uint16_t at10;
  } cases[] = {{0x80, PPU_EMPTY_ENTRY}, {0xC0, 0x5077}, {0x00, 0x5000 | 2}};
  for (const auto &c : cases) {
    auto p = Mode7Scene(7);
    p->m7sel = c.m7sel;
    p->m7hofs = 1023;  // X = 0x3FF00 + 256 x: outside from x = 1; wrapped, x = 10 is map cell 1
    auto e = MainEntries(p.get(), 1);
    EXPECT_EQ(e[10], c.at10) << int(c.m7sel);
  }
}

TEST(PpuBg, Mode1Bg3PriorityBitCoversTopObjects) {
  for (bool high : {false, true}) {
    auto p = SceneBase(1 | (high ? 0x08 : 0));
    PutSolidTile(p.get(), 2, kChr[2], 1, 1);
    FillMap(p.get(), kMap[2], 0x2001);  // priority 1
    p->tm = 0x14;                       // BG3 and objects
    for (auto &e : p->objLine) e = PPU_EMPTY_ENTRY;
    p->objLine[PPU_LINE_ORIGIN + 3] = 0xE4F5;  // priority-3 object pixel
    p->lineHasObjects = 1;
    auto e = MainEntries(p.get(), 1);
    EXPECT_EQ(e[3], high ? 0xF201 : 0xE4F5) << high;
    EXPECT_EQ(e[4], high ? 0xF201 : 0x3201) << high;
  }
}

TEST(PpuBg, WindowedLayerLeavesTheWindowOut) {
  auto p = SceneBase(1);
  PutSolidTile(p.get(), 4, kChr[0], 1, 1);
  FillMap(p.get(), kMap[0], 1);
  p->tm = 1;
  p->tmw = 1;
  p->w12sel = 0x02;  // window 1 on BG1
  p->wh[0] = 10;
  p->wh[1] = 19;
  auto e = MainEntries(p.get(), 1);
  EXPECT_EQ(e[9], 0x8001);
  EXPECT_EQ(e[10], PPU_EMPTY_ENTRY);
  EXPECT_EQ(e[19], PPU_EMPTY_ENTRY);
  EXPECT_EQ(e[20], 0x8001);
  p->w12sel = 0x03;  // inverted
  e = MainEntries(p.get(), 1);
  EXPECT_EQ(e[9], PPU_EMPTY_ENTRY);
  EXPECT_EQ(e[15], 0x8001);
}

// Plain 8x8 layers on random VRAM across lines of up to 800 columns, against the tile fetch
// worked out pixel by pixel: narrow, wide and tall maps, any scroll, flips, palettes and
// priorities, 2 and 4 bit planes, at 0, 64, 96 and 272 extra columns. Lines wider than the
// tilemap repeat its tile rows.
TEST(PpuBg, WideLinesMatchPixelByPixelFetch) {
  uint32_t seed = 0xC0FFEEu;
  auto rnd = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  auto expected = [](const Ppu *p, int layer, int bpp, int line, int x, int hi, int lo) -> uint16_t {
    const uint8_t m = p->bgsc[layer];
    const bool wide = m & 1, tall = m & 2;
    const int y = line + p->vofs[layer], X = x + p->hofs[layer];
    int rowBase = ((m & 0xFC) << 8) + ((y & 0xF8) << 2);
    if (tall && (y & 0x100)) rowBase += wide ? 2048 : 1024;
    const int half = ((X >> 8) & 1) ? (rowBase + (wide ? 1024 : 0)) & 0x7FE0 : rowBase & 0x7FE0;
    const uint16_t entry = p->vram[(half + ((X >> 3) & 31)) & 0x7FFF];
    const int nba = ((layer < 2 ? p->bg12nba : p->bg34nba) >> ((layer & 1) * 4)) & 15;
    const int r = (entry & 0x8000) ? 7 - (y & 7) : (y & 7);
    const int word = (nba << 12) + (entry & 0x3FF) * bpp * 4 + r;
    const int bit = (entry & 0x4000) ? (X & 7) : 7 - (X & 7);
    int pixel = 0;
    for (int pl = 0; pl < bpp; pl++) pixel |= ((p->vram[(word + (pl / 2) * 8) & 0x7FFF] >> (bit + 8 * (pl & 1))) & 1) << pl;
    if (!pixel) return PPU_EMPTY_ENTRY;
    return uint16_t(((entry & 0x2000) ? hi : lo) + ((entry >> 10) & 7) * (bpp == 2 ? 4 : 16) + pixel);
  };
  for (int scene = 0; scene < 16; scene++) {
    static const unsigned extras[] = {0, 64, 96, 272};
    const int extra = int(extras[scene % 4]);
    const int layer = scene % 3;  // mode 1: BG1 and BG2 4bpp, BG3 2bpp
    auto p = SceneBase(1);
    PpuSetExtraSpace(p.get(), unsigned(extra));
    PpuSetWidescreenBg3Widen(p.get(), 1);
    for (auto &w : p->vram) w = uint16_t(rnd(0x10000));
    p->bgsc[layer] = uint8_t((kMap[layer] >> 8) | rnd(4));
    p->hofs[layer] = uint16_t(rnd(1024));
    p->vofs[layer] = uint16_t(rnd(1024));
    p->tm = uint8_t(1 << layer);
    const int bpp = layer == 2 ? 2 : 4;
    const int hi = layer == 0 ? 0xC000 : layer == 1 ? 0xB100 : 0x3200;
    const int lo = layer == 0 ? 0x8000 : layer == 1 ? 0x7100 : 0x1200;
    for (int line = 1; line <= 224; line += 37) {
      const auto e = MainEntries(p.get(), line, -extra, 256 + extra);
      for (int x = -extra; x < 256 + extra; x++)
        ASSERT_EQ(e[size_t(x + extra)], expected(p.get(), layer, bpp, line, x, hi, lo))
            << "scene " << scene << " layer " << layer << " extra " << extra << " line " << line << " x " << x;
    }
  }
}

}  // namespace
