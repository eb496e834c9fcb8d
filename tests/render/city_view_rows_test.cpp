// City-view rows on the synthetic city: margins composed at once equal the same margins
// deferred and resolved by the terrain cache, and the rules for objects, warnings and the
// rows outside the core.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "city_fixture.h"
#include "render/renderer_internal.h"
#include "render_fixture.h"
#include "support/fixtures.h"
#include "support/scratch_dir.h"

using namespace rendertest;

namespace {

constexpr uint32_t kSentinel = 0xFF303030u;

// A city with an object crossing the core's right edge and a fleet sprite in the left margin.
void Dress(City &city) {
  KvRendererState *s = city.state;
  Ppu *p = city.ppu.get();
  s->origin_x = 30 * 8 + 3, s->origin_y = 20 * 8 + 5;
  p->tm = 0x13;
  p->cgadsub = 0x02;  // BG2 adds the fixed colour, halved
  p->cgadsub |= 0x40;
  p->coldata = 8 | 8 << 5 | 8 << 10;
  uint8_t c[8][8];
  std::memset(c, 3, sizeof(c));
  city.Char4(0x6000, 2, c);
  p->cgram[0x80 + 3] = 31;           // palette 0 of objects: red
  p->cgram[0xC0 + 3] = 31 << 10;     // palette 4: blue (takes colour math)
  auto oam = [&](int i, int x, int y, uint16_t attr) {
    p->oam[4 * i] = uint8_t(x), p->oam[4 * i + 1] = uint8_t(y);
    p->oam[4 * i + 2] = uint8_t(attr), p->oam[4 * i + 3] = uint8_t(attr >> 8);
    s->sprite_offset[i] = int16_t(x), s->sprite_y[i] = uint8_t(y), s->sprite_settle[i] = 16;
  };
  oam(20, 252, 60, 0x3000 | 2);
  oam(21, 254, 60, 0x3800 | 2);
  s->shown[0] = KvShownSprite{-1, -40, 100, 0, 0, 0, 0};
  s->shown[0].self_contained = 1;
  s->shown[0].tile = 0x3000 | 2;
  s->shown_count = 1;
}

std::vector<uint32_t> Frame(City &city) {
  KvRendererState *s = city.state;
  std::fill(s->pixels, s->pixels + size_t(s->width) * s->height, kSentinel);
  city.BeginFrame();
  for (int n = -s->core_y; n < s->height - s->core_y; n++) render_row(s, city.ppu.get(), city.wram.data(), n);
  std::vector<uint32_t> out(s->pixels, s->pixels + size_t(s->width) * s->height);
  for (uint32_t &v : out)
    if (v == KV_DEFER_TERRAIN) v = 0;
  for (int y = 0; y < s->height; y++)
    for (int x = 0; x < s->width; x++)
      if (s->pixels[size_t(y) * s->width + x] == KV_DEFER_TERRAIN) out[size_t(y) * s->width + x] = KvTerrainPixel(&s->cache, x, y);
  return out;
}

TEST(CityViewRows, DeferredMarginsResolveToTheComposedOnes) {
  City city;
  Dress(city);
  KvRendererState *s = city.state;
  const std::vector<uint32_t> direct = Frame(city);
  const std::string path = kvtest::PictureDir("kv_city_rows_test_") + "/city_view_rows.png";
  EXPECT_TRUE(kvtest::WritePng(path, direct.data(), s->width, s->height, s->width));
  std::printf("picture: %s\n", path.c_str());
  EXPECT_EQ(direct[size_t(s->core_y + 100) * s->width + s->core_x + 100], kSentinel) << "the core is the PPU's";
  EXPECT_NE(direct[size_t(s->core_y + 230) * s->width + s->core_x + 100], kSentinel) << "below the core: every column";

  s->defer_terrain = 1;
  const std::vector<uint32_t> deferred = Frame(city);
  EXPECT_GT(s->cache.deferred_count, 0u);
  size_t diff = 0, first = 0;
  for (size_t i = 0; i < direct.size(); i++)
    if (direct[i] != deferred[i] && !diff++) first = i;
  EXPECT_EQ(diff, 0u) << "first at x " << first % s->width << " y " << first / s->width;
}

TEST(CityViewRows, RowRules) {
  City city;
  Dress(city);
  KvRendererState *s = city.state;
  Ppu *p = city.ppu.get();
  p->cgadsub = 0;
  const int n = 60;  // objects 20 and 21 overlap on this core line at x 254..259
  auto px = [&](int x) { return s->pixels[size_t(s->core_y + n) * s->width + x]; };
  city.BeginFrame();
  render_row(s, p, city.wram.data(), n);
  const uint32_t red = 0xFFFF0000u, blue = 0xFF0000FFu;
  // Without rotation the lower entry is in front; with it, the rotation's first entry.
  EXPECT_EQ(px(s->core_x + 256 + 2), red);
  p->oamaddh = 0x80;
  p->oamaddl = 21 * 2;
  render_row(s, p, city.wram.data(), n);
  EXPECT_EQ(px(s->core_x + 256 + 2), blue);
  // A margin cell with no terrain (tile 958) shows the backdrop.
  const int cx = (s->origin_x - s->core_x + 10) / 8;
  city.SetTile(cx, (s->origin_y + 31) / 8, 958);
  render_row(s, p, city.wram.data(), 30);
  const uint32_t backdrop = 0xFF000000u | uint32_t(p->lut[8]) << 0;
  EXPECT_EQ(s->pixels[size_t(s->core_y + 30) * s->width + (cx * 8 - (s->origin_x - s->core_x)) + 4], backdrop);
  // A fleet sprite draws in the margin, but not from graphics beyond the image.
  uint32_t &fleet = s->pixels[size_t(s->core_y + 100) * s->width + s->core_x - 40 + 1];
  render_row(s, p, city.wram.data(), 100);
  EXPECT_EQ(fleet, red);
  s->shown[0].attributes = 0x3FFF;
  s->rom_size = 0x30000 + 2 * 0x3FFF;
  render_row(s, p, city.wram.data(), 100);
  EXPECT_NE(fleet, red);
}

TEST(CityViewRows, WarningUnderTheToolStrip) {
  City city;
  KvRendererState *s = city.state;
  Ppu *p = city.ppu.get();
  // The unpowered plant at (40, 30) warns over (41, 31): put that cell in the left margin.
  s->origin_x = 41 * 8 + 40;  // map x 41 * 8 at core column -40
  s->origin_y = 31 * 8 - 61;  // map row 31 * 8 on core line 60
  const int x = s->core_x - 40 + 3;  // a column of the "!"
  auto at = [&](int n) { return s->pixels[size_t(s->core_y + n) * s->width + x]; };
  city.BeginFrame();
  render_row(s, p, city.wram.data(), 60);
  const uint32_t yellow = 0xFFFFFF00u;
  EXPECT_EQ(at(60), yellow);
  city.wram[0x01D7] = 1;
  render_row(s, p, city.wram.data(), 60);
  EXPECT_NE(at(60), yellow) << "left of core column 56 under the tool strip";
}

// The edge flags against their definition, column by column and object by object: random
// characters and objects of every size and place (the left edge reached from x below 0, the
// right from the 9th x bit), BG1 and BG3 with a window over some edge columns, every line;
// then OAM and the object sizes changed under the same record, which looks at them afresh:
// the whole table, then the high table alone (the 9th x bits; then one object's size bit).
TEST(CityViewRows, EdgeFlagsFollowTheirDefinition) {
  auto p = rtest::NewPpu();
  auto s = rtest::NewState();
  uint32_t seed = 99;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  for (uint16_t &w : p->vram) w = uint16_t(next() & next() & next() & next());
  p->bgmode = 1, p->bgsc[0] = 0x10, p->bgsc[2] = 0x20, p->bg12nba = 0x03, p->bg34nba = 0x04;
  p->w12sel = 0x02, p->wh[0] = 250, p->wh[1] = 253;  // window 1 over BG1's columns 250-253
  auto defined = [&](int n) {
    return uint8_t((edge_has_overlay(p.get(), n, 0) ? 0 : 1) | (edge_has_overlay(p.get(), n, 248) ? 0 : 2));
  };
  const uint8_t layers[] = {0x10, 0x11, 0x14, 0x15};
  for (int round = 0; round < 4; round++) {
    if (round == 3) {
      // Only the high table: the first twenty objects' 9th x bits turned over.
      for (int j = 0; j < 20; j++) p->oam[512 + j / 4] ^= uint8_t(1 << (2 * (j % 4)));
    } else {
      // Twenty objects, most near an edge, so that one object alone decides a line; the
      // rest small, below the core.
      for (int j = 0; j < 128; j++) {
        const int x = int(next() % 3 == 0 ? 240 + next() % 24 : next() % 3 == 0 ? 448 + next() % 64 : next() % 512);
        if (j < 20) rtest::PutObj(p.get(), j, x, int(next() & 0xFF), uint16_t(next()), next() & 1);
        else rtest::PutObj(p.get(), j, x, 224, 0, false);
      }
      p->obsel = uint8_t((next() % 6) << 5);
    }
    for (const uint8_t tm : layers) {
      p->tm = tm;
      p->tmw = round == 1 ? 0x01 : 0;
      for (int n = 0; n < 224; n++)
        ASSERT_EQ(KvRendererEdgeFlags(s.get(), p.get(), n), defined(n)) << "round " << round << " tm " << int(tm) << " line " << n;
    }
  }
  // Only the size bit: one 8 x 8 object over the right edge made 16 x 16, which covers eight
  // more lines there.
  for (int j = 0; j < 128; j++) rtest::PutObj(p.get(), j, 0, 224, 0, false);
  rtest::PutObj(p.get(), 0, 250, 100, 0, false);
  p->obsel = 0, p->tm = 0x10, p->tmw = 0;
  uint8_t small[224];
  for (int n = 0; n < 224; n++) ASSERT_EQ(small[n] = KvRendererEdgeFlags(s.get(), p.get(), n), defined(n)) << "line " << n;
  p->oam[512] |= 2;
  int gained = 0;
  for (int n = 0; n < 224; n++) {
    ASSERT_EQ(KvRendererEdgeFlags(s.get(), p.get(), n), defined(n)) << "large, line " << n;
    gained += defined(n) != small[n];
  }
  EXPECT_GT(gained, 0) << "the larger object shows on no more lines";
}

}  // namespace
