// Shared pieces of the map generator's source files: the effective-size rule, the tile
// tables, the hash constants and the work-buffer allocator that the styles use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mapgen/mapgen.h"

namespace kv_mapgen_detail {

// Hash constants: golden-ratio increment and the column and row multipliers.
inline constexpr uint32_t G = 0x9E3779B9u;
inline constexpr uint32_t P5 = 0x165667B1u;
inline constexpr uint32_t P3 = 0x27D4EB2Fu;

// Neighbours 0..3: west, south, east, north. A neighbour mask has bit i for neighbour i.
inline constexpr int ndx[4] = {-1, 0, 1, 0};
inline constexpr int ndy[4] = {0, 1, 0, -1};
// Shoreline tile by land-side mask and forest tile by forest-side mask.
inline constexpr uint8_t shore[16] = {1, 7, 10, 9, 8, 1, 11, 1, 5, 4, 1, 1, 6, 1, 1, 1};
inline constexpr uint8_t trees[16] = {0, 0, 0, 22, 0, 0, 20, 21, 0, 28, 0, 25, 26, 27, 23, 24};

// The size every operation works on: one of the six accepted pairs, anything else counts
// as 120 x 100.
struct MapSize {
  int w, h;
  int level;      // 0..5
  uint32_t area;  // w * h / 12000: 1, 4, 16, 64, 256, 1024
  bool enlarged;  // not 120 x 100
};

inline MapSize size_of_pair(unsigned w, unsigned h) {
  for (int s = 1; s <= 5; s++) {
    if (w == (120u << s) && h == (100u << s)) return MapSize{int(w), int(h), s, 1u << (2 * s), true};
  }
  return MapSize{120, 100, 0, 1, false};
}
inline MapSize effective_size(const KvMapgenMap *map) { return size_of_pair(map->width, map->height); }

inline unsigned clamp_level(unsigned level) { return level > KV_MAPGEN_MAX_LEVEL ? KV_MAPGEN_MAX_LEVEL : level; }

// Sets the header size of a level and clears the whole capacity.
void reset_map(KvMapgenMap *map, unsigned level);

// Work buffers of the terrain styles. Tests pass an allocator that fails on purpose; the
// public generators use malloc. Buffers are released with free_fn (std::free by default).
enum WorkBuffer { kBufPrune, kBufGrid, kBufSmooth, kBufDelta, kBufPlan };
struct Allocator {
  void *(*alloc_fn)(void *user, size_t bytes, WorkBuffer which);
  void (*free_fn)(void *user, void *p);
  void *user;
};
const Allocator &default_allocator();

void generate_style_with(KvMapgenPrng *prng, KvMapgenMap *map, unsigned level, unsigned style,
                         const Allocator &alloc);
void generate_alternate_with(KvMapgenPrng *prng, KvMapgenMap *map, unsigned level, const Allocator &alloc);
void prune_water_with(KvMapgenMap *map, const Allocator &alloc);

// Value noise sampled directly at 16.16 fixed-point lattice coordinates (px, py).
uint32_t lattice_noise(uint32_t px, uint32_t py, uint32_t key);

// Number of pre-steps kv_mapgen_seed takes: the computed count, or the value of the
// KV_MAPGEN_PRESTEP text when it is given and not empty (automatic base, 0 = none).
uint64_t prestep_count(const char *env, uint32_t computed);

}  // namespace kv_mapgen_detail
