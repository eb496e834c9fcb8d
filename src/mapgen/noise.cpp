// Integer hash and value noise shared by the terrain styles, the style seed, the thick
// random curve, and the two water passes (pruning thin water, marking shores).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mapgen/mapgen.h"
#include "mapgen/mapgen_internal.h"

using namespace kv_mapgen_detail;

uint32_t kv_mapgen_hash32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

uint32_t kv_mapgen_lattice16(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  return x >> 16;
}

uint32_t kv_mapgen_smooth16(uint32_t f) {
  uint64_t ff = f & 0xFFFFu;
  return uint32_t(((0x30000u - 2 * ff) * ff * ff) >> 32);
}

int32_t kv_mapgen_lerp16(int32_t a, int32_t b, uint32_t s) {
  int64_t d = (int64_t(b) - int64_t(a)) * int64_t(s);
  return int32_t(int64_t(a) + d / 65536);  // C++ division truncates toward zero
}

uint32_t kv_mapgen_noise1d(uint32_t c, uint32_t offset, uint32_t spacing, uint32_t key) {
  if (spacing == 0) return 0;
  uint64_t p = ((uint64_t(c) + offset) << 16) / spacing;
  uint32_t i = uint32_t(p >> 16);
  uint32_t f = uint32_t(p & 0xFFFF);
  int32_t a = int32_t(kv_mapgen_lattice16(key + i * P5));
  int32_t b = int32_t(kv_mapgen_lattice16(key + (i + 1) * P5));
  return uint32_t(kv_mapgen_lerp16(a, b, kv_mapgen_smooth16(f)));
}

namespace kv_mapgen_detail {

// Value noise sampled at 16.16 fixed-point lattice coordinates.
uint32_t lattice_noise(uint32_t px, uint32_t py, uint32_t key) {
  uint32_t ix = px >> 16, iy = py >> 16;
  uint32_t sx = kv_mapgen_smooth16(px & 0xFFFF), sy = kv_mapgen_smooth16(py & 0xFFFF);
  auto c = [key](uint32_t i, uint32_t j) { return int32_t(kv_mapgen_lattice16(key + i * P5 + j * P3)); };
  int32_t top = kv_mapgen_lerp16(c(ix, iy), c(ix + 1, iy), sx);
  int32_t bottom = kv_mapgen_lerp16(c(ix, iy + 1), c(ix + 1, iy + 1), sx);
  return uint32_t(kv_mapgen_lerp16(top, bottom, sy));
}

}  // namespace kv_mapgen_detail

uint32_t kv_mapgen_noise2d(uint32_t x, uint32_t y, uint32_t offset, uint32_t spacing, uint32_t key) {
  if (spacing == 0) return 0;
  uint64_t px = ((uint64_t(x) + offset) << 16) / spacing;
  uint64_t py = ((uint64_t(y) + offset) << 16) / spacing;
  return lattice_noise(uint32_t(px), uint32_t(py), key);
}

uint32_t style_seed(KvMapgenPrng *prng) {
  uint32_t hi = kv_mapgen_prng_step(prng);
  uint32_t lo = kv_mapgen_prng_step(prng);
  return (hi << 16) | lo;
}

namespace {

// Truncates a double toward zero into a 32-bit int; false when it does not fit.
bool to_int(double v, int32_t *out) {
  if (!(v > -2147483648.0 && v < 2147483648.0)) return false;
  *out = int32_t(v);
  return true;
}

}  // namespace

void geo_reach(uint8_t *mask, int32_t width, int32_t height, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
               uint32_t seed, int32_t radius) {
  if (mask == nullptr || width <= 0 || height <= 0) return;
  const int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
  const int64_t len = std::llabs(dx) + std::llabs(dy);
  if (len == 0) return;
  const int64_t h = std::min<int64_t>(len >> 1, 140);
  const int64_t o1 = int64_t(kv_mapgen_hash32(seed) % uint32_t(2 * h + 1)) - h;
  const int64_t o2 = int64_t(kv_mapgen_hash32(seed + 1) % uint32_t(2 * h + 1)) - h;
  // Control points a third and two thirds along the chord, pushed sideways.
  const double ax = double(x0), ay = double(y0), dx_end = double(x1), dy_end = double(y1);
  const double p1x = double(x0 + dx / 3 - o1 * dy / len), p1y = double(y0 + dy / 3 + o1 * dx / len);
  const double p2x = double(x0 + (2 * dx) / 3 - o2 * dy / len), p2y = double(y0 + (2 * dy) / 3 + o2 * dx / len);
  const int64_t samples = 2 * len;
  const int64_t r2 = int64_t(radius) * radius;
  for (int64_t i = 0; i <= samples; i++) {
    const double t = double(i) / double(samples);
    const double u = 1.0 - t;
    // The weights and the sums in a fixed order, so every machine draws the same curve.
    const double w0 = (u * u) * u;
    const double w1 = (u * (3.0 * u)) * t;
    const double w2 = ((3.0 * u) * t) * t;
    const double w3 = (t * t) * t;
    int32_t px, py;
    if (!to_int(w0 * ax + w1 * p1x + w2 * p2x + w3 * dx_end + 0.5, &px)) continue;
    if (!to_int(w0 * ay + w1 * p1y + w2 * p2y + w3 * dy_end + 0.5, &py)) continue;
    if (radius < 0) continue;
    // The disc around the sample, rows then columns, limited to the part on the mask (the
    // cells off the mask would be skipped one by one anyway).
    const int64_t j0 = std::max<int64_t>(-radius, -int64_t(py)), j1 = std::min<int64_t>(radius, height - 1 - int64_t(py));
    const int64_t h0 = std::max<int64_t>(-radius, -int64_t(px)), h1 = std::min<int64_t>(radius, width - 1 - int64_t(px));
    for (int64_t j = j0; j <= j1; j++) {
      const int64_t row = (int64_t(py) + j) * width + px;
      for (int64_t hh = h0; hh <= h1; hh++)
        if (hh * hh + j * j <= r2) mask[row + hh] = 1;
    }
  }
}

namespace kv_mapgen_detail {

void prune_water_with(KvMapgenMap *map, const Allocator &alloc) {
  const MapSize sz = effective_size(map);
  const size_t w = size_t(sz.w), n = size_t(sz.w) * size_t(sz.h);
  uint8_t *copy = static_cast<uint8_t *>(alloc.alloc_fn(alloc.user, n, kBufPrune));
  if (copy == nullptr) return;
  for (;;) {
    for (size_t i = 0; i < n; i++) copy[i] = uint8_t(map->cells[i]);
    bool changed = false;
    for (size_t y = 1; y + 1 < size_t(sz.h); y++) {
      for (size_t x = 1; x + 1 < w; x++) {
        const size_t i = y * w + x;
        if (copy[i] == 0) continue;
        unsigned mask = (copy[i - 1] == 0 ? 1u : 0u) | (copy[i + w] == 0 ? 2u : 0u) | (copy[i + 1] == 0 ? 4u : 0u) |
                        (copy[i - w] == 0 ? 8u : 0u);
        // Clear land on both left and right, or both above and below.
        if ((0xECA0u >> mask) & 1) {
          map->cells[i] = 0;
          changed = true;
        }
      }
    }
    if (!changed) break;
  }
  alloc.free_fn(alloc.user, copy);
}

}  // namespace kv_mapgen_detail

void style_prune_water(KvMapgenMap *map) { prune_water_with(map, default_allocator()); }

void style_water_edges(KvMapgenMap *map) {
  const MapSize sz = effective_size(map);
  const int w = sz.w, h = sz.h;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      uint16_t &cell = map->cells[size_t(y) * size_t(w) + size_t(x)];
      if (cell != 1) continue;
      bool land = (x > 0 && map->cells[size_t(y) * w + x - 1] == 0) ||
                  (x + 1 < w && map->cells[size_t(y) * w + x + 1] == 0) ||
                  (y > 0 && map->cells[size_t(y - 1) * w + x] == 0) ||
                  (y + 1 < h && map->cells[size_t(y + 1) * w + x] == 0);
      if (land) cell = 3;
    }
  }
}
