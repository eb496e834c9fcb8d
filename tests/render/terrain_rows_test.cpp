// Terrain rows on a synthetic city: the map queries, the ROM-table snapshots, city spans,
// the banded object list, and whole captured frames resolved on the CPU (looked at as PNG).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "city_fixture.h"
#include "sim/world/world.h"
#include "support/fixtures.h"
#include "support/scratch_dir.h"

using namespace rendertest;

namespace {

void Picture(const std::string &name, const std::vector<uint32_t> &px, int w, int h) {
  const std::string path = kvtest::PictureDir("kv_render_test_") + "/" + name;
  EXPECT_TRUE(kvtest::WritePng(path, px.data(), w, h, w));
  std::printf("picture: %s\n", path.c_str());
}

TEST(TerrainRows, PlanesAndTables) {
  City city;
  KvRendererState *s = city.state;
  uint16_t e = 0xFFFF;
  // Cell (32, 22) is a house: base character 4, roof character 5.
  EXPECT_NE(terrain_planes(s, city.ppu.get(), city.wram.data(), 32 * 8, 22 * 8, 0, &e), 0u);
  EXPECT_EQ(e, 4 | 6 << 10);
  EXPECT_NE(terrain_planes(s, city.ppu.get(), city.wram.data(), 32 * 8, 22 * 8 + 7, 1, &e), 0u);
  EXPECT_EQ(e, 5 | 5 << 10);
  // Grass has no roof: the row is 0 but the entry is reported.
  EXPECT_EQ(terrain_planes(s, city.ppu.get(), city.wram.data(), 30 * 8, 20 * 8, 1, &e), 0u);
  EXPECT_EQ(e, 0x300);
  // Outside the map, and tile numbers of 958 and more, give nothing.
  EXPECT_EQ(terrain_planes(s, city.ppu.get(), city.wram.data(), -1, 0, 0, &e), 0u);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(terrain_planes(s, city.ppu.get(), city.wram.data(), 960, 0, 0, &e), 0u);
  city.SetTile(5, 5, 958);
  EXPECT_EQ(terrain_planes(s, city.ppu.get(), city.wram.data(), 5 * 8, 5 * 8, 0, &e), 0u);
  EXPECT_EQ(e, 0);
  // A short image has no tables.
  s->rom_size = kBaseTable + 2 * 4;
  EXPECT_EQ(terrain_planes(s, city.ppu.get(), city.wram.data(), 32 * 8, 22 * 8, 0, &e), 0u);
  uint32_t index = 0;
  EXPECT_FALSE(terrain_resources(s, city.ppu.get(), &index)) << "below 100,521 bytes";
}

TEST(TerrainRows, PowerWarningQueries) {
  City city;
  KvRendererState *s = city.state;
  const uint8_t *wram = city.wram.data();
  // The plant at (40, 30) is unpowered: the warning shows one cell down-right of it.
  EXPECT_TRUE(power_warning_cell(s, wram, 41 * 8, 31 * 8));
  EXPECT_FALSE(power_warning_cell(s, wram, 40 * 8, 30 * 8));
  EXPECT_FALSE(power_warning_cell(s, wram, 45 * 8, 31 * 8)) << "the powered one";
  city.SetTile(0, 0, kPlant);
  EXPECT_FALSE(power_warning_cell(s, wram, 7, 8)) << "map column 0";
  EXPECT_FALSE(power_warning_cell(s, wram, 8, 7)) << "map row 0";
  EXPECT_TRUE(power_warning_cell(s, wram, 8, 8));
  city.SetTile(0, 0, kPowered);
  EXPECT_FALSE(power_warning_cell(s, wram, 8, 8)) << "636 never warns";
  city.SetTile(0, 0, 652);
  city.rom[kFlagTable + 652] = 1;
  EXPECT_FALSE(power_warning_cell(s, wram, 8, 8)) << "652 never warns";
  // The warning picture is BG1 character 0x376 in palette 4.
  EXPECT_EQ(power_warning_pixel(s, city.ppu.get(), wram, 41 * 8 + 3, 31 * 8 - 1, 0, 0), 65u);
  EXPECT_EQ(power_warning_pixel(s, city.ppu.get(), wram, 41 * 8 + 0, 31 * 8 - 1, 0, 0), 0u);
  city.wram[0x01D7] = 1;  // the tool strip hides it left of column 56 and above line 46
  EXPECT_EQ(power_warning_pixel(s, city.ppu.get(), wram, 3, 100, 41 * 8 - 3, 31 * 8 - 101), 0u);
  EXPECT_EQ(power_warning_pixel(s, city.ppu.get(), wram, 60, 30, 41 * 8 - 57, 31 * 8 - 31), 0u);
  EXPECT_EQ(power_warning_pixel(s, city.ppu.get(), wram, 60, 60, 41 * 8 - 57, 31 * 8 - 61), 65u);
  city.wram[0x01D7] = 0;

  // powered_owner_near prefers the row above, then the left column.
  City near;
  const uint8_t *w2 = near.wram.data();
  near.SetTile(9, 9, kPlant);              // up-left: unpowered
  near.SetTile(11, 10, kPlant | 0x8000);  // right: powered
  EXPECT_FALSE(powered_owner_near(near.state, w2, 10 * 8, 10 * 8));
  near.SetTile(9, 9, kGrass);
  EXPECT_TRUE(powered_owner_near(near.state, w2, 10 * 8, 10 * 8));
  near.SetTile(10, 9, kPowered);
  near.SetTile(11, 10, kPlant);
  EXPECT_TRUE(powered_owner_near(near.state, w2, 10 * 8, 10 * 8)) << "636 counts as powered";
  // stale_power_warning compares the guest's whole BG1 entry with 0x1376.
  Ppu &p = *near.ppu;
  p.bgsc[0] = 0x7C;  // BG1 tilemap at 0x7C00
  p.vram[0x7C00] = 0x1376;
  EXPECT_TRUE(stale_power_warning(near.state, &p, w2, 0, -1, 10 * 8, 10 * 8));
  p.vram[0x7C00] = 0x5376;
  EXPECT_FALSE(stale_power_warning(near.state, &p, w2, 0, -1, 10 * 8, 10 * 8)) << "flipped";
  p.vram[0x7C00] = 0x3376;
  EXPECT_FALSE(stale_power_warning(near.state, &p, w2, 0, -1, 10 * 8, 10 * 8)) << "priority bit";
}

TEST(TerrainRows, VramSnapshotsShareAndGrow) {
  City city;
  KvRendererState *s = city.state;
  Ppu *p = city.ppu.get();
  uint32_t a = 0, b = 0;
  ASSERT_GT(city.rom.size(), 0x38000u);
  for (uint32_t i = 0; i < 0x8000; i++) city.rom[0x30000 + i] = uint8_t(i * 7 + (i >> 8));  // the fixed graphics
  ASSERT_TRUE(terrain_resources(s, p, &a));
  EXPECT_EQ(s->cache.resources_capacity, 43008u);
  for (const uint32_t i : {0u, 1u, 4097u, 8191u}) {
    const uint8_t *g = &city.rom[0x30000 + 4 * i];
    EXPECT_EQ(s->cache.resources[KV_RES_FIXED + i], uint32_t(g[0] | g[1] << 8 | g[2] << 16 | g[3] << 24)) << "word " << i;
  }
  EXPECT_EQ(a, uint32_t(KV_RES_SNAPSHOTS));
  EXPECT_EQ(s->cache.resources[KV_RES_ENTRIES + kHouse], uint32_t(5 | 5 << 10) << 16 | (4 | 6 << 10));
  EXPECT_EQ(s->cache.resources[KV_RES_ENTRIES + 958], 0x23000000u);
  EXPECT_EQ(s->cache.resources[KV_RES_FLAGS + kPlant], 1u);
  ASSERT_TRUE(terrain_resources(s, p, &b));
  EXPECT_EQ(b, a) << "unchanged VRAM shares the snapshot";
  EXPECT_EQ(s->cache.vram_snapshots, 1u);
  const uint32_t expect[] = {43008, 75776, 75776, 141312};
  for (int k = 0; k < 4; k++) {
    p->vram[100] ^= 1;
    ASSERT_TRUE(terrain_resources(s, p, &b));
    EXPECT_EQ(s->cache.vram_snapshots, uint32_t(k + 2));
    EXPECT_EQ(s->cache.resources_capacity, expect[k]) << "snapshot " << k + 2;
    EXPECT_EQ(b, KV_RES_SNAPSHOTS + KV_RES_SNAPSHOT_WORDS * uint32_t(k + 1));
  }
  EXPECT_EQ(s->cache.resources[b + 50], uint32_t(p->vram[100] | p->vram[101] << 16));
}

TEST(TerrainRows, CitySpans) {
  City city;
  KvRendererState *s = city.state;
  const KvCityMap map = KvCityLiveMap(s, city.wram.data());
  ASSERT_EQ(map.columns, 120);
  auto half = [&](uint32_t pos) {
    const uint32_t w = s->cache.city[pos >> 1];
    return uint16_t((pos & 1) ? w >> 16 : w);
  };
  const uint32_t m = s->cache.stride + 2;
  uint32_t i = 0;
  ASSERT_TRUE(terrain_city_row(s, map, -1, 100, 0, &i));
  for (uint32_t p = 0; p < m; p++) EXPECT_EQ(half(i + p), 0xFFFF) << "row below the map, position " << p;
  // The warning plane never copies the map's last column or last row.
  ASSERT_TRUE(terrain_city_row(s, map, 120 - 3, 98, 1, &i));
  EXPECT_EQ(half(i + 0), city.MapTile(117, 98));
  EXPECT_EQ(half(i + 1), city.MapTile(118, 98));
  EXPECT_EQ(half(i + 2), 0xFFFF);
  ASSERT_TRUE(terrain_city_row(s, map, 0, 99, 1, &i));
  EXPECT_EQ(half(i + 0), 0xFFFF);
  // Columns left of the map are none; the same run is shared until a tile changes.
  uint32_t j = 0, k = 0;
  ASSERT_TRUE(terrain_city_row(s, map, -2, 10, 0, &j));
  EXPECT_EQ(half(j + 0), 0xFFFF);
  EXPECT_EQ(half(j + 2), city.MapTile(0, 10));
  const uint32_t used = s->cache.city_used;
  ASSERT_TRUE(terrain_city_row(s, map, -2, 10, 0, &k));
  EXPECT_EQ(k, j);
  EXPECT_EQ(s->cache.city_used, used);
  city.SetTile(3, 10, kWater);
  ASSERT_TRUE(terrain_city_row(s, map, -2, 10, 0, &k));
  EXPECT_NE(k, j);
  EXPECT_EQ(half(k + 5), kWater);
  // A tile changed at either end of the copied columns is seen as well.
  const int32_t last = std::min<int32_t>(map.columns, int32_t(m) - 2) - 1;
  for (int32_t column : {0, last}) {
    const uint16_t was = city.MapTile(column, 10);
    city.SetTile(column, 10, uint16_t(was ^ 1));
    uint32_t l = 0;
    ASSERT_TRUE(terrain_city_row(s, map, -2, 10, 0, &l));
    EXPECT_NE(l, k) << "column " << column;
    EXPECT_EQ(half(l + uint32_t(column) + 2), uint16_t(was ^ 1)) << "column " << column;
    k = l;
  }
}

TEST(TerrainRows, ObjectList) {
  City city;
  KvRendererState *s = city.state;
  Ppu *p = city.ppu.get();
  city.BeginFrame();
  terrain_row(s, p, city.wram.data(), 5, 0, 0);
  // No object settles: the list is empty but the row still takes objects from it.
  ASSERT_TRUE(terrain_objects_grid(s, p, 5));
  const uint32_t *w = s->cache.rows[s->core_y + 5].w;
  EXPECT_EQ(w[KV_ROW_OBJECT_LIST], 0xFFFFFFFFu);
  EXPECT_TRUE(w[KV_ROW_FLAGS] & KV_ROWF_OBJECT_LIST);
  EXPECT_TRUE(w[KV_ROW_FLAGS] & KV_ROWF_BANDED);
  EXPECT_TRUE(w[KV_ROW_FLAGS] & KV_ROWF_LIST_OUTSIDE);
  EXPECT_EQ(w[KV_ROW_SOURCE] >> 8, 5u);

  // OAM entry 10 at x 250 (8 x 8), settled, and entry 11 also in the host's list.
  auto oam = [&](int i, int x, int y, uint16_t attr) {
    p->oam[4 * i] = uint8_t(x), p->oam[4 * i + 1] = uint8_t(y);
    p->oam[4 * i + 2] = uint8_t(attr), p->oam[4 * i + 3] = uint8_t(attr >> 8);
    s->sprite_offset[i] = int16_t(x), s->sprite_y[i] = uint8_t(y), s->sprite_settle[i] = 16;
  };
  oam(10, 250, 4, 0x3000 | 7);
  oam(11, 100, 4, 0x3000 | 8);
  s->shown[0] = KvShownSprite{11, 296, 4, 0, 0, 0, 0};
  s->shown_count = 1;
  uint8_t solid[8][8];
  memset(solid, 5, sizeof(solid));
  city.Char4(0x6000, 8, solid);
  p->cgram[0x80 + 5] = 0x001F;
  auto entries = [&](uint32_t list) {
    const uint32_t nb = s->cache.city[list];
    uint32_t total = 0;
    for (uint32_t q = 0; q < 8 * nb; q++) total += s->cache.city[list + 2 + 2 * q];
    return total;
  };
  city.BeginFrame();
  const int R = s->core_y + 5;
  terrain_row(s, p, city.wram.data(), 5, 0, 0);
  ASSERT_TRUE(terrain_objects_grid(s, p, 5));
  const uint32_t list = w[KV_ROW_OBJECT_LIST];
  ASSERT_NE(list, 0xFFFFFFFFu);
  EXPECT_EQ(s->cache.city[list], (480u + 31) >> 5);
  EXPECT_EQ(entries(list), 3u);
  // The host's sprite draws right of the core (its smallest x is the core's right edge).
  EXPECT_EQ(KvTerrainPixel(&s->cache, 112 + 296, R), 0xFFFF0000u);
  // A second row of the frame reuses the list.
  terrain_row(s, p, city.wram.data(), 6, 0, 0);
  ASSERT_TRUE(terrain_objects_grid(s, p, 6));
  EXPECT_EQ(s->cache.rows[R + 1].w[KV_ROW_OBJECT_LIST], list);
  // With a pan, the guest's copy of a listed sprite is left out and nothing wraps.
  s->pan_x = 3;
  city.BeginFrame();
  terrain_row(s, p, city.wram.data(), 5, 0, 0);
  ASSERT_TRUE(terrain_objects_grid(s, p, 5));
  const uint32_t panned = w[KV_ROW_OBJECT_LIST];
  EXPECT_EQ(entries(panned), 2u);
  const uint32_t *e = s->cache.city + KvObjectListEntries(panned, s->cache.city[panned], true);
  for (int k = 0; k < 2; k++) EXPECT_FALSE(e[6 * k + 3] & KV_OBJ_WRAP);
  EXPECT_EQ(int32_t(e[0]) + int32_t(e[6]), (112 + 296 - 3) + (112 + 250 - 3));
}

// Whole frames: tile numbers with city spans and character rows resolve to the same picture.
TEST(TerrainRows, CapturedFrameResolves) {
  City city;
  KvRendererState *s = city.state;
  s->world = nullptr;
  city.CaptureAll(30 * 8 + 3, 20 * 8 + 5);
  EXPECT_TRUE(s->cache.rows[0].w[KV_ROW_FLAGS] & KV_ROWF_CITY);
  const std::vector<uint32_t> spans = city.Resolve();
  Picture("terrain_rows_city.png", spans, s->width, s->height);
  s->spans_off = 1;
  city.CaptureAll(30 * 8 + 3, 20 * 8 + 5);
  EXPECT_FALSE(s->cache.rows[0].w[KV_ROW_FLAGS] & KV_ROWF_TILE_NUMBERS);
  const std::vector<uint32_t> rows = city.Resolve();
  size_t diff = 0;
  for (size_t i = 0; i < rows.size(); i++) diff += rows[i] != spans[i];
  EXPECT_EQ(diff, 0u) << "character rows and tile numbers differ";
  // The warning shows down-right of the unpowered plant and not of the powered one.
  const int32_t ox = 30 * 8 + 3 - s->core_x, oy = 20 * 8 + 5 - s->core_y - 1;
  auto at = [&](int32_t mx, int32_t my) { return spans[size_t(my - oy) * s->width + size_t(mx - ox)]; };
  EXPECT_EQ(at(41 * 8 + 3, 31 * 8 + 1), 0xFF000000u | 255u << 16 | 255u << 8);
  EXPECT_NE(at(45 * 8 + 3, 31 * 8 + 1), 0xFF000000u | 255u << 16 | 255u << 8);
}

// City-span rows leave their cells zero and skip zeroing them again; a capture that fills
// cells in between (character rows) makes the next city-span capture zero them once more.
TEST(TerrainRows, CitySpanCellsZeroedAfterFilledOnes) {
  City city;
  KvRendererState *s = city.state;
  const int32_t ox = 30 * 8 + 3, oy = 20 * 8 + 5;
  for (int spans_off : {0, 1, 0}) {
    s->spans_off = uint8_t(spans_off);
    city.CaptureAll(ox, oy);
  }
  uint32_t nonzero = 0, differ = 0;
  std::vector<uint32_t> span(size_t(s->width));
  for (int y = 0; y < s->height; y++) {
    for (uint32_t k = 0; k < s->cache.stride; k++) {
      const TerrainTile t = KvTerrainRawTile(&s->cache, y, int(k));
      nonzero += (t.attributes | t.expected | t.staged) != 0;
    }
    KvTerrainPixelSpan(&s->cache, y, 0, s->width, span.data());
    for (int x = 0; x < s->width; x++) differ += span[size_t(x)] != KvTerrainPixel(&s->cache, x, y);
  }
  EXPECT_EQ(nonzero, 0u) << "cells of the character-row capture left behind";
  EXPECT_EQ(differ, 0u);
}

// The largest world replaces the guest's map: rows read its tiles at its far corner, and a
// map-load hold keeps drawing the snapshot.
TEST(TerrainRows, LargestWorld) {
  City city;
  KvRendererState *s = city.state;
  KvWorld *world = KvWorldCreate();
  ASSERT_NE(world, nullptr);
  KvWorldSetClass(world, 5);
  world->active = 1;
  s->world = world;
  ASSERT_EQ(KvCityLiveMap(s, city.wram.data()).columns, 3840);
  ASSERT_EQ(KvCityLiveMap(s, city.wram.data()).rows, 3200);
  for (int y = 3180; y < 3200; y++)
    for (int x = 3800; x < 3840; x++) world->tiles[size_t(y) * 3840 + x] = (x + y) % 3 ? kGrass : kWater;
  world->tiles[size_t(3190) * 3840 + 3839] = kHouse;
  uint16_t e = 0;
  EXPECT_NE(terrain_planes(s, city.ppu.get(), city.wram.data(), 3839 * 8, 3190 * 8, 0, &e), 0u);
  EXPECT_EQ(e, 4 | 6 << 10);
  EXPECT_EQ(terrain_planes(s, city.ppu.get(), city.wram.data(), 3840 * 8, 3190 * 8, 0, &e), 0u) << "past the last column";
  // A frame at the far corner, tile numbers against character rows.
  const int32_t ox = 3800 * 8, oy = 3180 * 8;
  city.CaptureAll(ox, oy);
  const std::vector<uint32_t> spans = city.Resolve();
  Picture("terrain_rows_world_corner.png", spans, s->width, s->height);
  s->spans_off = 1;
  city.CaptureAll(ox, oy);
  const std::vector<uint32_t> rows = city.Resolve();
  size_t diff = 0;
  for (size_t i = 0; i < rows.size(); i++) diff += rows[i] != spans[i];
  EXPECT_EQ(diff, 0u);
  // During a hold the snapshot is drawn, with its own geometry.
  ASSERT_NE(s->snapshot_tiles, nullptr);
  s->snapshot_large = 0;
  s->hold = 1;
  EXPECT_EQ(KvCityShownMap(s, city.wram.data()).columns, 120);
  EXPECT_EQ(terrain_planes(s, city.ppu.get(), city.wram.data(), 3839 * 8, 3190 * 8, 0, &e), 0u);
  s->hold = 0;
  s->world = nullptr;
  KvWorldDestroy(world);
}

}  // namespace
