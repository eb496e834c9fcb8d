// Map numbers (the key, digit stepping, focus movement on the number screen, the numbered
// generator and the all-land number), the land-type passes and the terrain style names.
#include <algorithm>

#include "mapgen/mapgen.h"
#include "mapgen/mapgen_internal.h"

using namespace kv_mapgen_detail;

namespace {

// XORed into the map number before hashing it into a random state.
constexpr uint32_t kNumberKeySalt = 0x0859583u;

// Cells covered by the passes that work on the header's own width x height, never more than
// the record holds.
size_t header_cells(const KvMapgenMap *map) {
  return std::min<size_t>(size_t(map->width) * size_t(map->height), KV_MAPGEN_CAPACITY);
}

inline bool is_forest(uint16_t tile) { return tile >= 20 && tile <= 37; }

}  // namespace

uint32_t kv_mapgen_number_key(uint32_t n) { return kv_mapgen_hash32((n % 100000u) ^ kNumberKeySalt); }

uint32_t kv_mapgen_number_digit(uint32_t number, unsigned place, int direction) {
  number %= 100000u;
  if (place > 4) return number;
  static constexpr uint32_t kPlace[5] = {1, 10, 100, 1000, 10000};
  const uint32_t c = kPlace[place];
  const uint32_t d = (number / c) % 10;
  const uint32_t nd = direction >= 0 ? (d + 1) % 10 : (d + 9) % 10;
  return uint32_t(int64_t(number) + (int64_t(nd) - int64_t(d)) * int64_t(c));
}

unsigned kv_mapgen_number_nav(unsigned slot, unsigned flags) {
  // Next focus slot for flags 1 (right), 2 (left), 4 (down) and 8 (up).
  static constexpr uint8_t kNav[16][4] = {
      {0, 0, 1, 15},   {1, 1, 2, 0},    {2, 4, 3, 1},    {3, 5, 3, 2},   {2, 6, 5, 1},    {3, 7, 5, 4},
      {4, 8, 7, 1},    {5, 9, 7, 6},    {6, 10, 9, 1},   {7, 11, 9, 8},  {8, 10, 11, 1},  {9, 11, 11, 10},
      {13, 12, 14, 12}, {13, 12, 15, 13}, {15, 14, 0, 12}, {15, 14, 0, 13},
  };
  if (slot >= 16) slot = 1;
  for (int i = 0; i < 4; i++)
    if (flags & (1u << i)) return kNav[slot][i];
  return slot;
}

void kv_mapgen_apply_number(KvMapgenMap *map, uint32_t number) {
  if (number != KV_MAPGEN_ALL_LAND_NUMBER) return;
  const size_t n = header_cells(map);
  for (size_t i = 0; i < n; i++) {
    const uint16_t t = map->cells[i] & 0x3FF;
    if (t >= 1 && t <= 19) map->cells[i] = 0;
  }
}

void kv_mapgen_generate_numbered(KvMapgenMap *map, unsigned level, uint32_t number) {
  const uint32_t key = kv_mapgen_number_key(number);
  KvMapgenPrng prng{uint16_t(key & 0xFFFF), uint16_t(key >> 16), 0};
  kv_mapgen_generate_geographic(&prng, map, level);
  if (number == KV_MAPGEN_ALL_LAND_NUMBER) kv_mapgen_apply_number(map, number);
}

void kv_mapgen_remove_forests(KvMapgenMap *map) {
  const size_t n = header_cells(map);
  for (size_t i = 0; i < n; i++)
    if (is_forest(map->cells[i] & 0x3FF)) map->cells[i] = 0;
}

const char *kv_mapgen_style_name(unsigned index) {
  static const char *const kNames[9] = {"NATIVE",  "PROCEDURAL", "ISLANDS", "LAKES", "RIVERS",
                                        "FRACTAL", "CONTINENT",  "DELTA",   "ATOLLS"};
  return index < 9 ? kNames[index] : kNames[0];
}

void kv_mapgen_land_features(KvMapgenPrng *prng, KvMapgenMap *map, unsigned type) {
  switch (type) {
    case KV_MAPGEN_LAND_AMAZON:
    case KV_MAPGEN_LAND_SWAMP: kv_mapgen_extra_forests(prng, map); return;
    case KV_MAPGEN_LAND_DESERT:
    case KV_MAPGEN_LAND_MARS:
    case KV_MAPGEN_LAND_VENUS:
    case KV_MAPGEN_LAND_ARCTIC:
    case KV_MAPGEN_LAND_MOON: break;
    default: return;
  }
  const MapSize sz = effective_size(map);
  const size_t w = size_t(sz.w), h = size_t(sz.h);
  const uint32_t f = kv_mapgen_hash32((uint32_t(prng->b) << 16) | prng->a);

  for (size_t i = 0; i < h; i++) {
    for (size_t j = 0; j < w; j++) {
      uint16_t &cell = map->cells[i * w + j];
      if (!is_forest(cell & 0x3FF)) continue;
      const uint32_t v = kv_mapgen_hash32(f + uint32_t(i) * P3 + uint32_t(j) * P5);
      if (type == KV_MAPGEN_LAND_DESERT) {
        // One circular patch of radius 2 or 3 in about 12 of 100 8 x 8 blocks.
        const uint32_t e = kv_mapgen_hash32(f + uint32_t(i / 8) * P3 + uint32_t(j / 8) * P5);
        if (e % 100 > 11) {
          cell = 0;
          continue;
        }
        const int r = 2 + int((e >> 16) & 1);
        const int a = int(j & 7) - 2 - int((e >> 8) & 3);
        const int b = int(i & 7) - 2 - int((e >> 12) & 3);
        if (a * a + b * b > r * r) cell = 0;
        continue;
      }
      if ((type == KV_MAPGEN_LAND_MARS || type == KV_MAPGEN_LAND_MOON) && v % 100 > 23) {
        cell = 0;
        continue;
      }
      cell = uint16_t((cell & 0xFC00) | (20 + v % 18));
    }
  }
  if (type != KV_MAPGEN_LAND_DESERT) return;

  // Refit the remaining patches on a copy of the random state: the caller's state is kept.
  KvMapgenPrng local = *prng;
  KvMapgenMap *saved = g_kv_mapgen_cur;
  g_kv_mapgen_cur = map;
  kv_mapgen_fit_pass(&local, map);
  kv_mapgen_fit_pass(&local, map);
  g_kv_mapgen_cur = saved;

  // Tiles 35..37 are kept for the single relief tiles.
  for (size_t i = 0; i < w * h; i++) {
    const uint16_t t = map->cells[i] & 0x3FF;
    if (t >= 35 && t <= 37) map->cells[i] = uint16_t((map->cells[i] & 0xFC00) | (t - 9));
  }

  for (size_t k = 0; k < h; k++) {
    for (size_t l = 0; l < w; l++) {
      uint16_t &cell = map->cells[k * w + l];
      if (cell != 0) continue;
      const uint32_t c = kv_mapgen_hash32((uint32_t(k) * P3) ^ (uint32_t(l) * P5) ^ f ^ 0xCAC715u);
      if ((c & 0xFF) != 0) continue;
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; dy++) {
        for (int dx = -1; dx <= 1; dx++) {
          if (dx == 0 && dy == 0) continue;
          const int64_t y = int64_t(k) + dy, x = int64_t(l) + dx;
          if (x < 0 || y < 0 || x >= int64_t(w) || y >= int64_t(h)) continue;
          const uint16_t t = map->cells[size_t(y) * w + size_t(x)] & 0x3FF;
          if (t >= 20 && t <= 39) {
            near = true;
            break;
          }
        }
      }
      if (!near) cell = uint16_t(35 + (c >> 8) % 3);
    }
  }
}
