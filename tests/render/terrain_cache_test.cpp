// The terrain capture cache: allocation rules and the CPU resolvers on hand-built rows.
//
// The fixture uses an identity colour table (level = channel value), so a resolved colour
// shows the 15-bit BGR value it came from: 0xFF000000 | r << 16 | g << 8 | b.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/terrain_cache.h"

namespace {

uint32_t Argb(uint32_t bgr) { return 0xFF000000u | (bgr & 31) << 16 | ((bgr >> 5) & 31) << 8 | ((bgr >> 10) & 31); }

// A cache with one VRAM snapshot, an identity colour table on every row and palette entry
// i = BGR(i & 31, i >> 5, 0) so that indexes map to distinct colours.
struct Cache {
  KvTerrainCache c{};
  explicit Cache(int w = 64, int h = 4) {
    EXPECT_TRUE(KvTerrainResize(&c, w, h));
    c.resources_capacity = KV_RES_SNAPSHOTS + KV_RES_SNAPSHOT_WORDS;
    c.resources = static_cast<uint32_t *>(calloc(c.resources_capacity, 4));
    c.vram_snapshots = 1;
    for (int y = 0; y < h; y++) {
      uint32_t *r = c.rows[y].w;
      for (int v = 0; v < 32; v++) r[KV_ROW_COLOUR_TABLE + v] = uint32_t(v);
      r[KV_ROW_SNAPSHOT] = KV_RES_SNAPSHOTS;
      r[KV_ROW_OBJECT_LIST] = 0xFFFFFFFFu;
      r[KV_ROW_TM] = 0x13;  // BG1, BG2, objects
      for (int i = 0; i < 256; i++) c.palette[y * 256 + i] = uint32_t(i & 31) | uint32_t(i >> 5) << 5;
    }
  }
  ~Cache() { KvTerrainDestroy(&c); }
  KvCaptureRow &Row(int y) { return c.rows[y]; }
  TerrainTile &Cell(int y, int k) { return c.tiles[y * c.stride + k]; }
  void Vram(uint32_t addr, uint16_t word) {
    uint32_t &w = c.resources[KV_RES_SNAPSHOTS + (addr >> 1)];
    w = (addr & 1) ? (w & 0xFFFF) | uint32_t(word) << 16 : (w & 0xFFFF0000u) | word;
  }
  // 4bpp character `chr` at word base `base`, every row showing value v at every pixel.
  void SolidChar(uint32_t base, uint32_t chr, uint32_t v) {
    for (uint32_t r = 0; r < 8; r++) {
      uint32_t a = base + chr * 16 + r;
      Vram(a, uint16_t((v & 1 ? 0xFF : 0) | (v & 2 ? 0xFF00 : 0)));
      Vram(a + 8, uint16_t((v & 4 ? 0xFF : 0) | (v & 8 ? 0xFF00 : 0)));
    }
  }
  uint32_t *Overlay(int x, int y) {
    KvTerrainOverlaysWritten(&c, y);
    return c.overlays + (size_t(y) * c.width + x) * 2;
  }
};

// A character row whose eight pixels all have value v.
uint32_t SolidRow(uint32_t v) {
  uint32_t r = 0;
  for (int p = 0; p < 4; p++)
    if (v & (1u << p)) r |= 0xFFu << (8 * p);
  return r;
}

TEST(TerrainCache, ResizeAndSpanRules) {
  KvTerrainCache c{};
  EXPECT_FALSE(KvTerrainResize(&c, 0, 10));
  EXPECT_FALSE(KvTerrainResize(&c, 4097, 10));
  EXPECT_FALSE(KvTerrainSpanWidth(&c, 100)) << "no cells yet";
  ASSERT_TRUE(KvTerrainResize(&c, 256, 224));
  EXPECT_EQ(c.stride, 33u);
  c.tiles[5].base = 0x1234;
  c.deferred_count = 7;
  TerrainTile *kept = c.tiles;
  ASSERT_TRUE(KvTerrainResize(&c, 256, 224)) << "same size";
  EXPECT_EQ(c.tiles, kept);
  EXPECT_EQ(c.tiles[5].base, 0x1234u);
  EXPECT_EQ(c.deferred_count, 7u);
  EXPECT_FALSE(KvTerrainResize(&c, 256, 5000));
  EXPECT_EQ(c.tiles, kept) << "a refused size keeps the old cache";

  EXPECT_FALSE(KvTerrainSpanWidth(&c, 65537));
  EXPECT_FALSE(KvTerrainSpanWidth(&c, 0));
  EXPECT_TRUE(KvTerrainSpanWidth(&c, 100)) << "narrower than the width keeps the stride";
  EXPECT_EQ(c.stride, 33u);
  EXPECT_TRUE(KvTerrainSpanWidth(&c, 65536));
  EXPECT_EQ(c.stride, (65536u + 14) >> 3);

  ASSERT_TRUE(KvTerrainResize(&c, 300, 10));
  EXPECT_EQ(c.stride, (300u + 14) >> 3);
  EXPECT_EQ(c.deferred_count, 0u) << "a new size starts afresh";
  KvTerrainDestroy(&c);
  EXPECT_EQ(c.tiles, nullptr);
  EXPECT_EQ(c.width, 0u);
}

TEST(TerrainCache, ResolversOutsideTheCacheAreBlack) {
  KvTerrainCache none{};
  EXPECT_EQ(KvTerrainPixel(&none, 0, 0), 0xFF000000u);
  EXPECT_EQ(KvTerrainPixel(nullptr, 0, 0), 0xFF000000u);
  Cache f(300, 4);
  f.Row(1).w[KV_ROW_NATIVE_X] = 20;
  EXPECT_EQ(KvTerrainPixel(&f.c, 300, 0), 0xFF000000u);
  EXPECT_EQ(KvTerrainPixel(&f.c, 0, -1), 0xFF000000u);
  EXPECT_EQ(KvRelocatedNativePixel(&f.c, 0x03000000u + (4u << 8) + 255), 0xFF000000u) << "row beyond the height";
  // Native pixels left of the native origin or 256 and more to its right.
  f.c.palette[1 * 256 + 0] = 0x7FFF;
  EXPECT_EQ(KvNativePixel(&f.c, 19, 1), 0xFF000000u);
  EXPECT_EQ(KvNativePixel(&f.c, 20 + 256, 1), 0xFF000000u);
  EXPECT_EQ(KvNativePixel(&f.c, 20, 1), Argb(0x7FFF)) << "backdrop inside the native columns";
  EXPECT_EQ(KvRelocatedNativePixel(&f.c, 0x03000000u + (1u << 8) + 0), Argb(0x7FFF));
}

// Pixel-row cells: roof over base, flips, colour offsets, the warning overlay.
TEST(TerrainCache, PixelRowCells) {
  Cache f;
  auto &cell = f.Cell(0, 1);  // columns 8..15 with fine x 0
  cell.base = 0x000000FFu;      // value 1 everywhere
  cell.roof = 0x0000000Fu;      // value 1 on the right half
  cell.attributes = 0x20 | 0x30 << 8;
  EXPECT_EQ(KvTerrainPixel(&f.c, 8, 0), Argb(0x21)) << "left: base 0x20 + 1";
  EXPECT_EQ(KvTerrainPixel(&f.c, 15, 0), Argb(0x31)) << "right: roof 0x30 + 1";
  cell.attributes |= KV_TILE_ROOF_FLIP;
  EXPECT_EQ(KvTerrainPixel(&f.c, 8, 0), Argb(0x31)) << "flipped roof";
  EXPECT_EQ(KvTerrainPixel(&f.c, 15, 0), Argb(0x21));
  cell.roof = 0;
  cell.base = 0;
  EXPECT_EQ(KvTerrainPixel(&f.c, 9, 0), Argb(0)) << "empty terrain shows the backdrop";
  // The warning overlay is BG1 palette 4 and shows only with BG1 on the screen.
  cell.warning = SolidRow(3);
  EXPECT_EQ(KvTerrainPixel(&f.c, 9, 0), Argb(64 + 3));
  f.Overlay(9, 0)[1] = KV_OBJECT_NO_WARNING;
  EXPECT_EQ(KvTerrainPixel(&f.c, 9, 0), Argb(0)) << "suppressed";
  f.Row(0).w[KV_ROW_TM] = 0x12;
  EXPECT_EQ(KvTerrainPixel(&f.c, 10, 0), Argb(0)) << "BG1 off";
  // Fine x moves the cell boundary.
  f.Row(0).w[KV_ROW_FINE_X] = 3;
  cell.base = SolidRow(2);
  cell.attributes = 0;
  EXPECT_EQ(KvTerrainPixel(&f.c, 4, 0), Argb(0)) << "(4 + 3) >> 3 is still cell 0";
  EXPECT_EQ(KvTerrainPixel(&f.c, 5, 0), Argb(2));
}

// Tile-number and city forms: table lookups, none values, and the warning rules.
TEST(TerrainCache, TileNumberCells) {
  Cache f;
  auto &row = f.Row(0).w;
  row[KV_ROW_FLAGS] = KV_ROWF_TILE_NUMBERS | KV_ROWF_CITY;
  row[KV_ROW_TILE_CHARS] = 0x1000;
  row[KV_ROW_WARNING_CHARS] = 0x0000;
  row[KV_ROW_SOURCE] = 2;
  // Tile 5: base character 3 palette 2, roof character 4 palette 1 with a flip. Tile 6: no roof.
  f.c.resources[KV_RES_ENTRIES + 5] = (0x0003u | 2u << 10) | (0x4004u | 1u << 10) << 16;
  f.c.resources[KV_RES_ENTRIES + 6] = (0x0003u | 2u << 10) | 0x0300u << 16;
  f.c.resources[KV_RES_ENTRIES + 7] = 0x0003u | 0x0300u << 16;
  f.c.resources[KV_RES_FLAGS + 7] = 1;    // tile 7 can show the warning
  f.c.resources[KV_RES_FLAGS + 636] = 1;  // so can 636, but never does
  f.SolidChar(0x1000, 3, 5);
  f.SolidChar(0x1000, 4, 9);
  f.SolidChar(0, 0x376, 2);
  // City words: span positions in 16-bit units; base at k + 1, roof at k + 2, warning at k.
  f.c.city_capacity = f.c.city_used = 64;
  f.c.city = static_cast<uint32_t *>(calloc(64, 4));
  auto half = [&](uint32_t pos, uint16_t v) {
    uint32_t &w = f.c.city[pos >> 1];
    w = (pos & 1) ? (w & 0xFFFF) | uint32_t(v) << 16 : (w & 0xFFFF0000u) | v;
  };
  row[KV_ROW_CITY_BASE] = 0;
  row[KV_ROW_CITY_ROOF] = 20;
  row[KV_ROW_CITY_WARNING] = 40;
  struct Case {
    uint16_t base, roof, warning;
    uint32_t expect;
    const char *what;
  };
  const Case cases[] = {
      {5, 6, 0xFFFF, Argb(2 * 16 + 5), "roof tile without a roof entry: base shows"},
      {5, 5, 0xFFFF, Argb(16 + 9), "roof drawn over the base"},
      {958, 6, 0xFFFF, Argb(0), "tile 958 reads as none"},
      {0x8000 | 5, 6, 7, Argb(64 + 2), "unpowered warning tile over the base"},
      {5, 6, 0x8000 | 7, Argb(37), "powered: no warning"},
      {5, 6, 636, Argb(37), "636 never warns"},
      {5, 6, 652, Argb(37), "652 never warns"},
      {5, 6, 5, Argb(37), "a tile without the flag never warns"},
  };
  for (const Case &k : cases) {
    half(0 + 1, k.base);
    half(20 + 2, k.roof);
    half(40, k.warning);
    EXPECT_EQ(KvTerrainPixel(&f.c, 3, 0), k.expect) << k.what;
  }
  half(0 + 1, 5);
  half(20 + 2, 5);
  half(40, 7);
  TerrainTile t = KvTerrainResolveTile(&f.c, 0, 0);
  EXPECT_EQ(t.expected, (0x4004u | 1u << 10) << 16 | (0x0003u | 2u << 10));
  EXPECT_TRUE(t.attributes & KV_TILE_WARNING);
  EXPECT_TRUE(t.attributes & KV_TILE_ROOF_FLIP);
  EXPECT_EQ(t.attributes & 0x7F, 32u);
  TerrainTile raw = KvTerrainRawTile(&f.c, 0, 0);
  EXPECT_EQ(raw.base, 5u);
  EXPECT_EQ(raw.roof, 5u);
  half(20 + 2, 0xFFFF);
  EXPECT_EQ(KvTerrainResolveTile(&f.c, 0, 0).expected >> 16, 0x2300u) << "a missing roof is entry 0x2300";
}

// Colour math and clipping on a terrain pixel (BG2 main, the fixed colour or the sub screen).
TEST(TerrainCache, ColourMath) {
  Cache f;
  auto &row = f.Row(0).w;
  f.Cell(0, 0).base = SolidRow(4);  // index 4 -> BGR 4 (red 4)
  row[KV_ROW_FIXED] = 10 | 6u << 5;
  struct Case {
    uint32_t cgadsub, cgwsel, ts;
    uint32_t expect;
    const char *what;
  };
  const Case cases[] = {
      {0x02, 0x00, 0, Argb(14 | 6u << 5), "add the fixed colour"},
      {0x42, 0x00, 0, Argb(7 | 3u << 5), "add the fixed colour, halved"},
      {0x42, 0x02, 0, Argb(14 | 6u << 5), "halving off against a transparent sub screen"},
      {0x82, 0x00, 0, Argb(0), "subtraction clamps at 0"},
      {0x01, 0x00, 0, Argb(4), "BG2 not selected for math"},
      {0x02, 0x30, 0, Argb(4), "math prevented everywhere"},
      {0x02, 0xC0, 0, Argb(10 | 6u << 5), "clipped to black, then the fixed colour added"},
      {0x42, 0xC0, 0, Argb(10 | 6u << 5), "clipped to black, half add: the fixed colour not halved"},
      {0x42, 0xC2, 0x02, Argb(4), "clipped to black, half add: the sub screen's terrain not halved"},
      {0x42, 0x02, 0x02, Argb(4), "halved with the sub screen's own terrain: (4 + 4) >> 1"},
  };
  for (const Case &k : cases) {
    row[KV_ROW_FLAGS] = k.cgadsub;
    row[KV_ROW_CGWSEL] = k.cgwsel;
    row[KV_ROW_TS] = k.ts;
    EXPECT_EQ(KvTerrainPixel(&f.c, 2, 0), k.expect) << k.what;
  }
  // Objects below colour index 192 never take part in colour math.
  row[KV_ROW_FLAGS] = 0x10;
  row[KV_ROW_CGWSEL] = 0;
  row[KV_ROW_TS] = 0;
  f.Overlay(2, 0)[1] = 0x300 | 191;
  EXPECT_EQ(KvTerrainPixel(&f.c, 2, 0), Argb(191));
  f.Overlay(2, 0)[1] = 0x300 | 200;
  EXPECT_EQ(KvTerrainPixel(&f.c, 2, 0), Argb(((200 & 31) + 10) | ((200u >> 5) + 6) << 5));
}

TEST(TerrainCache, WindowLogic) {
  KvCaptureRow r{};
  r.w[KV_ROW_WINDOW_EDGES] = 10 | 20u << 8 | 15u << 16 | 30u << 24;
  struct Case {
    uint32_t select, logic;
    int column;
    bool expect;
  };
  const Case cases[] = {
      {0x0, 0, 12, false},  // no window enabled
      {0x2, 0, 12, true},   {0x2, 0, 21, false}, {0x3, 0, 12, false},  // window 1, inverted
      {0xA, 0, 12, true},   {0xA, 1, 12, false}, {0xA, 1, 16, true},   // OR, AND
      {0xA, 2, 16, false},  {0xA, 2, 25, true},  {0xA, 3, 16, true},   // XOR, XNOR
      {0x2, 0, -5, false},  {0x2, 0, 300, false},                      // columns clamp to 0..255
  };
  for (const Case &k : cases) {
    r.w[KV_ROW_WINDOW_SEL] = k.select << 4;  // BG2's select bits
    r.w[KV_ROW_WINDOW_LOGIC] = k.logic << 2;
    EXPECT_EQ(KvTerrainWindow(&r, 1, k.column), k.expect) << k.select << "/" << k.logic << "@" << k.column;
  }
  r.w[KV_ROW_WINDOW_EDGES] = 0xFF | 0xFFu << 8;
  r.w[KV_ROW_WINDOW_SEL] = 0x20;
  EXPECT_TRUE(KvTerrainWindow(&r, 1, 400)) << "a window at 255 covers the right margin";
}

// Native capture in the full form: layer priority order and the object slivers.
TEST(TerrainCache, NativePixels) {
  Cache f(300, 2);
  auto &row = f.Row(0).w;
  row[KV_ROW_NATIVE_X] = 16;
  row[KV_ROW_TM] = 0x17;
  KvNativeRow &nr = f.c.native_rows[0];
  // BG1 column pair 1: value 2, palette 1, low priority. BG2 pair 1: value 3 with priority.
  nr.w[KV_NATIVE_LAYER + 2] = SolidRow(2);
  nr.w[KV_NATIVE_LAYER + 3] = 1u << 10;
  nr.w[KV_NATIVE_LAYER + 66 + 2] = SolidRow(3);
  nr.w[KV_NATIVE_LAYER + 66 + 3] = 0x2000;
  EXPECT_EQ(KvNativePixel(&f.c, 16 + 8, 0), Argb(3)) << "BG2 high (11) over BG1 low (8)";
  nr.w[KV_NATIVE_LAYER + 3] |= 0x2000;
  EXPECT_EQ(KvNativePixel(&f.c, 16 + 8, 0), Argb(16 + 2)) << "BG1 high (12)";
  // A sliver at x 8 (columns 8..15) with colour base 0x80 and priority number 10.
  f.SolidChar(0x2000, 1, 6);
  nr.w[KV_NATIVE_FLAGS] = KV_NATIVEF_SLIVERS | 1u << KV_NATIVEF_SLIVER_SHIFT;
  nr.w[KvNativeSliverWord(0)] = 8u | (0x80u | 0xA000u) << 16;
  nr.w[KvNativeSliverWord(0) + 1] = (0x2000u + 16) | 0u << 16 | 8u << 20;
  EXPECT_EQ(KvTerrainNativeObject(&f.c, 0, 8), 0xA00u | 0x86u);
  EXPECT_EQ(KvTerrainNativeObject(&f.c, 0, 16), 0u);
  EXPECT_EQ(KvNativePixel(&f.c, 16 + 8, 0), Argb(16 + 2)) << "objects at 10 stay behind BG1 high";
  nr.w[KV_NATIVE_LAYER + 3] &= ~0x2000u;
  EXPECT_EQ(KvNativePixel(&f.c, 16 + 8, 0), Argb(3)) << "objects at 10 stay behind BG2 high (11)";
  nr.w[KV_NATIVE_LAYER + 66 + 3] = 0;
  EXPECT_EQ(KvNativePixel(&f.c, 16 + 8, 0), Argb(0x86)) << "objects at 10 over BG1 low and BG2 low";
}

// An object list entry drawn into a row (one bucket, no bands).
TEST(TerrainCache, ObjectList) {
  Cache f;
  auto &row = f.Row(0).w;
  row[KV_ROW_FLAGS] = KV_ROWF_OBJECT_LIST;
  f.c.city_capacity = f.c.city_used = 64;
  f.c.city = static_cast<uint32_t *>(calloc(64, 4));
  // List at 4: 2 buckets; bucket 1 holds entry 0: x 36, size 8, row 2, palette 1, priority 3.
  uint32_t *l = f.c.city + 4;
  l[0] = 2;
  l[1] = 0, l[2] = 0, l[3] = 0, l[4] = 1;
  uint32_t *e = f.c.city + KvObjectListEntries(4, 2, false);
  e[0] = 36, e[1] = 8, e[2] = 2, e[3] = 1u << 9 | 3u << 12 | 7, e[4] = 0x4000, e[5] = 0;
  row[KV_ROW_OBJECT_LIST] = 4;
  f.SolidChar(0x4000, 7, 5);
  f.Cell(0, 4).base = SolidRow(1);
  EXPECT_EQ(KvTerrainPixel(&f.c, 36, 0), Argb(0x80 + 16 + 5));
  EXPECT_EQ(KvTerrainPixel(&f.c, 35, 0), Argb(1)) << "left of the entry: terrain";
  EXPECT_EQ(KvTerrainPixel(&f.c, 44, 0), Argb(0)) << "right of the entry";
  e[5] = 40;
  EXPECT_EQ(KvTerrainPixel(&f.c, 38, 0), Argb(1)) << "left of the smallest x: terrain";
}

}  // namespace
