// Enlarged maps (levels 1..5): the native generator's features at a larger size, with one
// river per power of two, the lake clusters, round lakes with an island in proportion to the
// area, and the coast frame laid under the inland features instead of replacing them.
#include "mapgen/mapgen.h"
#include "mapgen/mapgen_internal.h"

using namespace kv_mapgen_detail;

namespace {

// Top-left corners of the 29 large stamps of one island lake, relative to (h, o).
struct Offset {
  int8_t dx, dy;
};
constexpr Offset kLakeStamps[29] = {
    {20, 8},                                                            //
    {12, 12}, {16, 12}, {20, 12}, {24, 12}, {28, 12},                   //
    {12, 16}, {16, 16}, {20, 16}, {24, 16}, {28, 16},                   //
    {8, 20},  {12, 20}, {16, 20}, {20, 20}, {24, 20}, {28, 20}, {32, 20},  //
    {12, 24}, {16, 24}, {20, 24}, {24, 24}, {28, 24},                   //
    {12, 28}, {16, 28}, {20, 28}, {24, 28}, {28, 28},                   //
    {20, 32},
};

void island_lake(KvMapgenPrng *prng, KvMapgenMap *map, const MapSize &sz) {
  int h = native_coordinate(prng, map, uint16_t(sz.w - 49));
  int o = native_coordinate(prng, map, uint16_t(sz.h - 49));
  for (const Offset &s : kLakeStamps) {
    map->cursor_x = int16_t(h + s.dx);
    map->cursor_y = int16_t(o + s.dy);
    kv_mapgen_stamp_blob(map);
  }
  uint16_t r = kv_mapgen_prng_step(prng);
  int radius = 3 + ((r >> 6) & 3);
  int cx = h + 24, cy = o + 24;
  auto at = [&](int x, int y) -> uint16_t & { return map->cells[size_t(y) * size_t(sz.w) + size_t(x)]; };
  // The island: a disc of clear land in the middle of the lake.
  for (int dy = -radius; dy <= radius; dy++)
    for (int dx = -radius; dx <= radius; dx++)
      if (dx * dx + dy * dy <= radius * radius) at(cx + dx, cy + dy) = 0;
  // Its shore: water next to the island becomes a shore marker for the shoreline pass.
  for (int dy = -(radius + 1); dy <= radius + 1; dy++) {
    for (int dx = -(radius + 1); dx <= radius + 1; dx++) {
      int x = cx + dx, y = cy + dy;
      uint16_t t = at(x, y) & 0x3FF;
      if (t != 1 && t != 2) continue;
      bool land = false;
      for (int i = 0; i < 4; i++)
        if ((at(x + ndx[i], y + ndy[i]) & 0x3FF) == 0) land = true;
      if (land) at(x, y) = 3;
    }
  }
}

}  // namespace

void kv_mapgen_generate_geographic(KvMapgenPrng *prng, KvMapgenMap *map, unsigned level) {
  if (level == 0) {
    kv_mapgen_generate(prng, map);
    return;
  }
  unsigned s = clamp_level(level);
  reset_map(map, s);
  g_kv_mapgen_cur = map;
  MapSize sz = effective_size(map);

  uint16_t r = kv_mapgen_prng_step(prng);
  if ((r & 0xFE) <= 85) native_coast(prng, map);

  const unsigned rivers = 1u << s;
  for (unsigned i = 0; i < rivers; i++) {
    if (i == 0) {
      kv_mapgen_feature_centre(prng, map);
    } else {
      uint16_t x = native_coordinate(prng, map, uint16_t(sz.w - 9));
      map->origin_x = x;
      map->cursor_x = int16_t(x);
      uint16_t y = native_coordinate(prng, map, uint16_t(sz.h - 9));
      map->origin_y = y;
      map->cursor_y = int16_t(y);
    }
    kv_mapgen_feature_path(prng, map);
  }

  kv_mapgen_feature_clusters(prng, map);

  const uint32_t cells = uint32_t(sz.w) * uint32_t(sz.h);
  if (cells >= 48000) {
    const uint32_t lakes = cells / 48000;
    for (uint32_t i = 0; i < lakes; i++) island_lake(prng, map, sz);
  }

  kv_mapgen_shoreline(prng, map);
  kv_mapgen_feature_scatter(prng, map);
}

void kv_mapgen_generate_large(KvMapgenPrng *prng, KvMapgenMap *map) { kv_mapgen_generate_geographic(prng, map, 1); }
void kv_mapgen_generate_huge(KvMapgenPrng *prng, KvMapgenMap *map) { kv_mapgen_generate_geographic(prng, map, 2); }
void kv_mapgen_generate_giant(KvMapgenPrng *prng, KvMapgenMap *map) { kv_mapgen_generate_geographic(prng, map, 3); }
void kv_mapgen_generate_colossal(KvMapgenPrng *prng, KvMapgenMap *map) {
  kv_mapgen_generate_geographic(prng, map, 4);
}
void kv_mapgen_generate_mega(KvMapgenPrng *prng, KvMapgenMap *map) { kv_mapgen_generate_geographic(prng, map, 5); }
