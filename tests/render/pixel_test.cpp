// Pixel primitives: character decoding, object pixels, the window test, colour math and
// background samples, as tables of cases over hand-built PPU states.
#include <gtest/gtest.h>

#include "render/renderer_internal.h"
#include "render_fixture.h"

using namespace rtest;

namespace {

TEST(RenderPixel, TilePixelDecodesEachDepthWithFlips) {
  auto p = NewPpu();
  // 4 bpp: value = x + 8 * (y & 1) (0..15) at tile 3 of base 0x2000.
  Put4bpp(p.get(), 0x2000, 3, [](int x, int y) { return x + 8 * (y & 1); });
  // 2 bpp: value = x & 3 at tile 5 of base 0x4000.
  Put2bpp(p.get(), 0x4000, 5, [](int x, int) { return x & 3; });
  struct Case {
    uint32_t entry, base;
    int x, y, bpp, palette_base, want;
  } cases[] = {
      {3, 0x2000, 0, 0, 4, 0, 0},                         // value 0 is transparent
      {3, 0x2000, 5, 0, 4, 0, 5},                         // plain
      {3 | 2 << 10, 0x2000, 5, 1, 4, 128, 128 + 32 + 13}, // palette and palette base
      {3 | 0x4000, 0x2000, 5, 0, 4, 0, 2},                // horizontal flip: column 7 - 5
      {3 | 0x8000, 0x2000, 5, 6, 4, 0, 13},               // vertical flip: row 1 (odd)
      {3 | 0xC000, 0x2000, 13, 15, 4, 0, 2},              // both flips, x and y taken & 7
      {5 | 1 << 10, 0x4000, 3, 2, 2, 0, 4 + 3},           // 2 bpp: palette << 2
      {5, 0x4000, 3, 0, 0, 0, 0},                          // no bits per pixel
      {5, 0x4000, 3, 0, -2, 0, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(tile_pixel(p.get(), c.entry, c.base, c.x, c.y, c.bpp, c.palette_base), c.want)
        << std::hex << c.entry << " x" << std::dec << c.x << " y" << c.y << " bpp" << c.bpp;
  // 8 bpp: four word pairs; value bits from planes 0..7 all set at column 0 gives 255.
  for (int k = 0; k < 4; k++) p->vram[0x6000 + 7 * 32 + 8 * k] = 0x8080;
  EXPECT_EQ(tile_pixel(p.get(), 7, 0x6000, 0, 0, 8, 0), 255);
}

TEST(RenderPixel, TilePixelSeesVramChangesThroughItsCache) {
  auto p = NewPpu();
  Put4bpp(p.get(), 0, 1, [](int x, int) { return x; });
  EXPECT_EQ(tile_pixel(p.get(), 1, 0, 6, 0, 4, 0), 6);
  Put4bpp(p.get(), 0, 1, [](int x, int) { return 15 - x; });
  EXPECT_EQ(tile_pixel(p.get(), 1, 0, 6, 0, 4, 0), 9);
  p->vram[16 + 8] ^= 0x0002;  // only the second word of the row changes: plane 2 of column 6
  EXPECT_EQ(tile_pixel(p.get(), 1, 0, 6, 0, 4, 0), 9 ^ 4);
  EXPECT_EQ(tile_pixel(p.get(), 1, 0, 7, 0, 4, 0), 15 - 7);
}

TEST(RenderPixel, SpritePixelSizesAndFlips) {
  const int sizes[8][2] = {{8, 16}, {8, 32}, {8, 64}, {16, 32}, {16, 64}, {32, 64}, {16, 32}, {16, 32}};
  auto p = NewPpu();
  // Every object character opaque: value 1 everywhere in the first name table.
  for (uint32_t t = 0; t < 256; t++) Put4bpp(p.get(), 0, t, [](int, int) { return 1; });
  for (int mode = 0; mode < 8; mode++)
    for (int large = 0; large < 2; large++) {
      p->obsel = uint8_t(mode << 5);
      PutObj(p.get(), 9, 0, 0, 0x0000, large);
      const int s = sizes[mode][large];
      EXPECT_EQ(KvRendererSpriteSize(p.get(), 9), s);
      EXPECT_EQ(sprite_pixel(p.get(), 9, s - 1, s - 1), 129) << mode << "/" << large;
      EXPECT_EQ(sprite_pixel(p.get(), 9, s, 0), 0);
      EXPECT_EQ(sprite_pixel(p.get(), 9, 0, s), 0);
      EXPECT_EQ(sprite_pixel(p.get(), 9, -1, 0), 0);
    }
  // A 16 x 16 object: characters name, name + 1, name + 16, name + 17; each tells its place.
  p->obsel = 0;
  for (uint32_t t : {0x20u, 0x21u, 0x30u, 0x31u})
    Put4bpp(p.get(), 0, t, [t](int, int) { return int(t & 1) + int((t >> 4) & 1) * 2 + 1; });
  const int tl = 1, tr = 2, bl = 3, br = 4;
  PutObj(p.get(), 2, 0, 0, 0x20 | 3 << 9, true);
  EXPECT_EQ(sprite_pixel(p.get(), 2, 0, 0), 128 + 48 + tl);
  EXPECT_EQ(sprite_pixel(p.get(), 2, 9, 0), 128 + 48 + tr);
  EXPECT_EQ(sprite_pixel(p.get(), 2, 0, 9), 128 + 48 + bl);
  PutObj(p.get(), 2, 0, 0, 0x20 | 0xC000, true);  // both flips: the corners swap
  EXPECT_EQ(sprite_pixel(p.get(), 2, 0, 0), 128 + br);
  EXPECT_EQ(sprite_pixel(p.get(), 2, 15, 15), 128 + tl);
  // The second name table: OBSEL gap 1 puts it at 0 + 4096 + 4096 words.
  p->obsel = 1 << 3;
  Put4bpp(p.get(), 8192, 0x20, [](int, int) { return 7; });
  PutObj(p.get(), 3, 0, 0, 0x120, false);
  EXPECT_EQ(sprite_pixel(p.get(), 3, 4, 4), 128 + 7);
}

TEST(RenderPixel, WindowTestCombinesBothWindows) {
  auto p = NewPpu();
  p->wh[0] = 10;  // window 1: 10..20
  p->wh[1] = 20;
  p->wh[2] = 15;  // window 2: 15..30
  p->wh[3] = 30;
  struct Case {
    uint8_t sel, logic;
    bool at5, at12, at18, at25;
  } cases[] = {
      {0x0, 0, false, false, false, false},  // no window enabled
      {0x2, 0, false, true, true, false},    // window 1
      {0x3, 0, true, false, false, true},    // window 1 inverted
      {0x8, 0, false, false, true, true},    // window 2
      {0xA, 0, false, true, true, true},     // OR
      {0xA, 1, false, false, true, false},   // AND
      {0xA, 2, false, true, false, true},    // XOR
      {0xA, 3, true, false, true, false},    // XNOR
      {0xB, 1, false, false, false, true},   // (not W1) AND W2
  };
  for (const Case &c : cases) {
    // Every layer's select field and logic, one at a time.
    for (int layer = 0; layer < 6; layer++) {
      p->w12sel = p->w34sel = p->wobjsel = 0;
      p->wbglog = p->wobjlog = 0;
      if (layer < 4) {
        (layer < 2 ? p->w12sel : p->w34sel) = uint8_t(c.sel << ((layer & 1) * 4));
        p->wbglog = uint8_t(c.logic << (layer * 2));
      } else {
        p->wobjsel = uint8_t(c.sel << ((layer - 4) * 4));
        p->wobjlog = uint8_t(c.logic << ((layer - 4) * 2));
      }
      EXPECT_EQ(KvRendererWindowMask(p.get(), layer, 5), c.at5)
          << int(c.sel) << "/" << int(c.logic) << " layer " << layer;
      EXPECT_EQ(KvRendererWindowMask(p.get(), layer, 12), c.at12)
          << int(c.sel) << "/" << int(c.logic) << " layer " << layer;
      EXPECT_EQ(KvRendererWindowMask(p.get(), layer, 18), c.at18)
          << int(c.sel) << "/" << int(c.logic) << " layer " << layer;
      EXPECT_EQ(KvRendererWindowMask(p.get(), layer, 25), c.at25)
          << int(c.sel) << "/" << int(c.logic) << " layer " << layer;
    }
  }
  // Hidden only on a screen whose window-enable bit is set.
  p->w12sel = 0x20;  // BG2 window 1
  p->tmw = 0x02;
  p->tsw = 0x00;
  EXPECT_TRUE(KvRendererWindowHidden(p.get(), 1, 0, 12));
  EXPECT_FALSE(KvRendererWindowHidden(p.get(), 1, 1, 12));
  EXPECT_FALSE(KvRendererWindowHidden(p.get(), 1, 0, 25));
}

TEST(RenderPixel, CompositeColorMathClipAndBrightness) {
  auto p = NewPpu();
  p->cgram[1] = Bgr(20, 10, 4);
  p->cgram[2] = Bgr(16, 30, 2);
  p->cgram[200] = Bgr(8, 8, 8);
  p->coldata = Bgr(4, 4, 4);
  struct Case {
    const char *what;
    uint8_t cgwsel, cgadsub;
    int m, L, s, S;
    uint32_t want;
  } cases[] = {
      {"no math on the layer", 0x00, 0x00, 1, 0, 2, 1, Argb(20, 10, 4)},
      {"add fixed", 0x00, 0x01, 1, 0, 2, 1, Argb(24, 14, 8)},
      {"add sub, halved", 0x02, 0x41, 1, 0, 2, 1, Argb(18, 20, 3)},
      {"sub backdrop: fixed, unhalved", 0x02, 0x41, 1, 0, 2, 5, Argb(24, 14, 8)},
      {"add clamps at 31", 0x02, 0x01, 1, 0, 2, 1, Argb(31, 31, 6)},
      {"subtract clamps at 0", 0x02, 0x81, 1, 0, 2, 1, Argb(4, 0, 2)},
      {"subtract halved", 0x02, 0xC1, 1, 0, 2, 1, Argb(2, 0, 1)},
      {"objects below 192 never", 0x00, 0x10, 1, 6, 2, 1, Argb(20, 10, 4)},
      {"objects 192 and up", 0x00, 0x10, 200, 4, 2, 1, Argb(12, 12, 12)},
      {"math prevented always", 0x30, 0x01, 1, 0, 2, 1, Argb(20, 10, 4)},
      {"clip always", 0xC0, 0x00, 1, 0, 2, 1, 0xFF000000u},
      {"clip always, then add fixed", 0xC0, 0x01, 1, 0, 2, 1, Argb(4, 4, 4)},
      {"clip always, half add fixed: a clipped main is not halved", 0xC0, 0x41, 1, 0, 2, 1, Argb(4, 4, 4)},
      {"clip always, half add sub: a clipped main is not halved", 0xC2, 0x41, 1, 0, 2, 1, Argb(16, 30, 2)},
      {"backdrop layer bit", 0x00, 0x20, 1, 5, 2, 1, Argb(24, 14, 8)},
  };
  for (const Case &c : cases) {
    p->cgwsel = c.cgwsel;
    p->cgadsub = c.cgadsub;
    EXPECT_EQ(composite_color(p.get(), c.m, c.L, c.s, c.S, 100), c.want) << c.what;
  }
  // The colour window decides clipping and prevention per column.
  p->wobjsel = 0x20;  // colour window: window 1
  p->wh[0] = 50;
  p->wh[1] = 60;
  p->cgwsel = 0x40;  // clip outside the colour window
  p->cgadsub = 0;
  EXPECT_EQ(composite_color(p.get(), 1, 0, 0, 5, 55), Argb(20, 10, 4));
  EXPECT_EQ(composite_color(p.get(), 1, 0, 0, 5, 70), 0xFF000000u);
  EXPECT_EQ(composite_color(p.get(), 1, 0, 0, 5, -40), 0xFF000000u);  // margins test column 0
  // Half math: halved where the main colour shows, the operand whole where it is clipped.
  p->cgadsub = 0x41;
  EXPECT_EQ(composite_color(p.get(), 1, 0, 0, 5, 55), Argb(12, 7, 4));
  EXPECT_EQ(composite_color(p.get(), 1, 0, 0, 5, 70), Argb(4, 4, 4));
  p->cgwsel = 0x82;  // clip inside, the sub screen as the operand
  EXPECT_EQ(composite_color(p.get(), 1, 0, 2, 1, 55), Argb(16, 30, 2));
  EXPECT_EQ(composite_color(p.get(), 1, 0, 2, 1, 70), Argb(18, 20, 3));
  p->cgwsel = 0x10;  // math only inside
  p->cgadsub = 0x01;
  EXPECT_EQ(composite_color(p.get(), 1, 0, 0, 5, 55), Argb(24, 14, 8));
  EXPECT_EQ(composite_color(p.get(), 1, 0, 0, 5, 70), Argb(20, 10, 4));
  // Forced blank, whatever the indices; brightness scales the result.
  p->inidisp = 0x8F;
  EXPECT_EQ(composite_color(p.get(), 1, 0, 2, 1, 100), 0xFF000000u);
  auto dim = NewPpu(7);
  dim->cgram[1] = Bgr(31, 16, 1);
  EXPECT_EQ(composite_color(dim.get(), 1, 0, 0, 5, 0), Argb(31, 16, 1, 7));
}

TEST(RenderPixel, BgSampleThroughTilemapAndScroll) {
  auto p = NewPpu();
  p->bgmode = 1;
  p->bgsc[1] = 0x20 | 0x03;  // BG2 tilemap at 0x2000, 64 x 64 screens
  p->bg12nba = 0x40;         // BG2 characters at 0x4000
  // Four screens: a distinct tile per screen at tilemap cell (1, 2) of that screen.
  const uint32_t screens[4] = {0x2000, 0x2400, 0x2800, 0x2C00};
  for (int k = 0; k < 4; k++) {
    p->vram[screens[k] + 2 * 32 + 1] = uint16_t((10 + k) | (k == 3 ? 0x2000 : 0));
    Put4bpp(p.get(), 0x4000, uint32_t(10 + k), [k](int, int) { return k + 1; });
  }
  struct Case {
    int x, y;
    uint16_t hofs, vofs;
    int want, priority;
  } cases[] = {
      {8, 16, 0, 0, 1, 0},     {8 + 256, 16, 0, 0, 2, 0}, {8, 16 + 256, 0, 0, 3, 0},
      {8, 16 + 256, 256, 0, 4, 1}, {0, 0, 8, 16, 1, 0},   {8 + 1024, 16, 0, 0, 1, 0},
      {0, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    p->hofs[1] = c.hofs;
    p->vofs[1] = c.vofs;
    int pr = -1;
    EXPECT_EQ(bg_sample(p.get(), 1, c.x, c.y, &pr), c.want) << c.x << "," << c.y;
    EXPECT_EQ(pr, c.priority) << c.x << "," << c.y;
  }
  p->hofs[1] = p->vofs[1] = 0;
  // 16 x 16 tiles on BG2: the right half uses tile + 1, the lower half tile + 16.
  p->bgmode = 1 | 0x20;
  p->bgsc[1] = 0x20;
  p->vram[0x2000] = 40;
  for (uint32_t t : {40u, 41u, 56u, 57u}) Put4bpp(p.get(), 0x4000, t, [t](int, int) { return int(t % 15) + 1; });
  EXPECT_EQ(bg_sample(p.get(), 1, 3, 3, nullptr), 40 % 15 + 1);
  EXPECT_EQ(bg_sample(p.get(), 1, 11, 3, nullptr), 41 % 15 + 1);
  EXPECT_EQ(bg_sample(p.get(), 1, 3, 11, nullptr), 56 % 15 + 1);
  p->vram[0x2000] = 40 | 0x4000;  // flipped: the right half is the original left tile
  EXPECT_EQ(bg_sample(p.get(), 1, 11, 3, nullptr), 40 % 15 + 1);
  // BG3 is 2 bpp; mode 0 adds layer x 32; modes 2 and up give nothing.
  p->bgmode = 1;
  p->bgsc[2] = 0x30;
  p->bg34nba = 0x05;
  p->vram[0x3000] = 2 | 1 << 10;
  Put2bpp(p.get(), 0x5000, 2, [](int, int) { return 3; });
  EXPECT_EQ(bg_sample(p.get(), 2, 0, 0, nullptr), 4 + 3);
  p->bgmode = 0;
  EXPECT_EQ(bg_sample(p.get(), 2, 0, 0, nullptr), 64 + 4 + 3);
  p->bgmode = 2;
  EXPECT_EQ(bg_sample(p.get(), 2, 0, 0, nullptr), 0);
  p->bgmode = 7;
  EXPECT_EQ(bg_sample(p.get(), 1, 3, 3, nullptr), 0);
}

// The opaque columns of eight at once are bg_sample's answer column by column: every layer,
// depth, character size and flip over VRAM of sparse random bits, at scrolls and starts that
// cut the eight columns at every place of a character and wrap the tilemap.
TEST(RenderPixel, OpaqueColumnsAreWhereBgSampleShows) {
  auto p = NewPpu();
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  for (uint16_t &w : p->vram) w = uint16_t(next() & next() & next());
  p->bgsc[0] = 0x11, p->bgsc[1] = 0x22, p->bgsc[2] = 0x33;
  p->bg12nba = 0x52, p->bg34nba = 0x06;
  const uint8_t modes[] = {0, 1, 1 | 0x10, 1 | 0x20, 1 | 0x40, 2};
  for (const uint8_t mode : modes)
    for (int layer = 0; layer < 3; layer++)
      for (const uint16_t hofs : {0, 3, 7, 1021})
        for (const int x0 : {0, 1, 5, 248, 253, 1019})
          for (const int y : {0, 7, 9, 130}) {
            p->bgmode = mode;
            p->hofs[layer] = hofs;
            p->vofs[layer] = uint16_t(3 * hofs);
            unsigned want = 0;
            for (int i = 0; i < 8; i++)
              if (bg_sample(p.get(), layer, x0 + i, y, nullptr)) want |= 1u << i;
            EXPECT_EQ(KvRendererBgOpaqueColumns(p.get(), layer, x0, y), want)
                << "mode " << int(mode) << " layer " << layer << " hofs " << hofs << " x0 " << x0 << " y " << y;
          }
}

}  // namespace
