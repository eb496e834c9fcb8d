// Population census, live and cached.
#include "sim/city/census.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sim/storage/fnv.h"

// Counts a city's population from its map tiles and writes it into the population record. The live
// path runs census_capacity over the whole map; the cached path keeps the tile numbers it last
// counted, a revision per chunk and three running sums. A cached refresh compares the chunks whose
// revision moved, queues the cells whose capacity may differ, and swaps their old contribution for
// the new one. The old numbers must stay in place until the queue is drained, because a cell's
// capacity can depend on its neighbours. Both paths end in UpdatePopulation.
struct KvPopulationCensus {
  const KvWorld *world;
  const uint8_t *rom;
  uint64_t epoch;
  // Restarts at zero in a cached refresh; a fall back to the live census leaves the previous value
  // standing.
  uint64_t evaluated_cells;
  uint32_t width, height;
  uint8_t valid;
  uint16_t saved[kKvWorldMaxCells];
  uint64_t chunk_revisions[kKvWorldChunks];
  uint64_t sums[3];
  uint8_t chunk_changed[kKvWorldChunks];
  // A bit is set while its cell waits in dirty_list, so a cell is queued at most once and the list
  // cannot outgrow its array.
  uint8_t dirty_bitmap[kKvWorldMaxCells / 8];
  uint32_t dirty_list[kKvWorldMaxCells];
  uint32_t dirty_count;
};

namespace {

constexpr uint32_t kRomSize = 524288;
constexpr uint32_t kProperties = 0x184EB;

// The range test comes first, so a number above 957 is not used to index the ROM table.
inline bool KeyTile(const uint8_t *rom, uint32_t n) { return n <= 957 && (rom[kProperties + n] & 1); }

// A tile whose capacity can be non-zero.
inline bool ZoneTile(const uint8_t *rom, uint32_t n) {
  // These ranges must cover every number census_capacity gives a value to; the cached refresh
  // would not queue a change to one left out.
  return KeyTile(rom, n) && (n > 885 || (n >= 128 && n <= 296) || (n >= 311 && n <= 584));
}

inline bool SmallHouse(uint32_t n) { return n >= 137 && n <= 148; }

inline uint32_t NumberAt(const uint16_t *tiles, const uint16_t *saved, uint32_t width, uint32_t height,
                         int32_t column, int32_t row) {
  if (column < 0 || row < 0 || uint32_t(column) >= width || uint32_t(row) >= height) return 0;
  const uint32_t i = uint32_t(column) + uint32_t(row) * width;
  return tiles ? tiles[i] & kKvTileNumberMask : saved[i];
}

// The offsets are symmetric: if a house is a neighbour of a 132 cell, that cell is also a
// neighbour of the house. The cached refresh relies on this to find the counts a house affects.
constexpr int kDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int kDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

void UpdatePopulation(KvPopulation *pop, uint8_t *wram, const uint64_t sums[3]) {
  // The import must come before the writes below, and it supplies the previous value that the
  // change is measured from.
  if (!pop->active) KvPopulationImport(pop, wram);
  pop->population = KvCensusPopulation(sums);
  pop->change = int64_t(pop->population) - int64_t(pop->previous);
  pop->census = 1;
}

void SumAll(const uint16_t *tiles, uint32_t width, uint32_t height, const uint8_t *rom, uint64_t sums[3]) {
  for (uint32_t row = 0; row < height; ++row)
    for (uint32_t column = 0; column < width; ++column)
      census_capacity(tiles, nullptr, width, height, rom, int32_t(column), int32_t(row), sums);
}

}  // namespace

void census_capacity(const uint16_t *tiles, const uint16_t *saved, uint32_t width, uint32_t height,
                     const uint8_t *rom, int32_t column, int32_t row, uint64_t sums[3]) {
  const uint32_t n = NumberAt(tiles, saved, width, height, column, row);
  if (!KeyTile(rom, n)) return;
  if (n >= 886 && n <= 921) {
    sums[0] += 48;
  } else if (n == 132) {
    // Tile 132 has no fixed capacity: it adds 1 for each small house among its eight neighbours,
    // so 0 to 8. The houses add nothing themselves.
    for (int k = 0; k < 8; ++k) {
      const int32_t c = column + kDx[k], r = row + kDy[k];
      if (c < 0 || r < 0 || uint32_t(c) >= width || uint32_t(r) >= height) continue;
      sums[0] += SmallHouse(NumberAt(tiles, saved, width, height, c, r));
    }
  } else if (n >= 153 && n <= 296) {
    // Blocks of 36 numbers hold four steps of nine: 153 gives 16, 162 gives 24, 180 gives 40, and
    // 189 starts again at 16.
    sums[0] += 16 + 8 * (((n - 153) % 36) / 9);
  } else if (n > 921) {
    sums[1] += 6;
  } else if (n >= 324 && n <= 499) {
    // Five steps of nine repeat every 45 numbers: 324 gives 1, 368 gives 5, 369 gives 1 again.
    sums[1] += ((n - 324) % 45) / 9 + 1;
  } else if (n >= 513 && n <= 548) {
    sums[2] += (n - 513) / 9 + 1;
  } else if (n >= 549 && n <= 584) {
    sums[2] += (n - 549) / 9 + 1;
  }
}

uint64_t KvCensusPopulation(const uint64_t sums[3]) {
  // Capacities are at most 48 per cell, so the sums stay far below any overflow.
  return std::min<uint64_t>(20 * sums[0] + 160 * (sums[1] + sums[2]), kKvPopulationMax);
}

KvPopulationCensus *KvPopulationCensusCreate(void) {
  return static_cast<KvPopulationCensus *>(std::calloc(1, sizeof(KvPopulationCensus)));
}

void KvPopulationCensusDestroy(KvPopulationCensus *census) { std::free(census); }

uint64_t KvPopulationCensusEvaluatedCells(const KvPopulationCensus *census) {
  return census ? census->evaluated_cells : 0;
}

bool KvPopulationRefreshLive(KvPopulation *pop, uint8_t *wram, const KvWorld *world, const uint8_t *rom,
                             uint32_t rom_size) {
  if (!pop || !wram || !rom || rom_size != kRomSize) return false;
  uint64_t sums[3] = {0, 0, 0};
  if (world && world->active) {
    SumAll(world->tiles, KvWorldWidth(world), KvWorldHeight(world), rom, sums);
  } else {
    // Static storage keeps these 24,000 bytes off the stack, and thread_local gives each thread
    // its own copy.
    static thread_local uint16_t guest[120 * 100];
    for (uint32_t i = 0; i < 120 * 100; ++i) guest[i] = KvGet16(wram + 0x10200 + 2 * i);
    SumAll(guest, 120, 100, rom, sums);
  }
  UpdatePopulation(pop, wram, sums);
  return true;
}

bool KvPopulationRefreshCached(KvPopulationCensus *c, KvPopulation *pop, uint8_t *wram, const KvWorld *world,
                               const uint8_t *rom, uint32_t rom_size) {
  if (!pop || !wram || !rom || rom_size != kRomSize) return false;
  if (!c || !world || !world->active) {
    // The saved numbers are not maintained on this path, so the next cached refresh must count in
    // full.
    if (c) c->valid = 0;
    return KvPopulationRefreshLive(pop, wram, world, rom, rom_size);
  }
  const uint32_t width = KvWorldWidth(world), height = KvWorldHeight(world), cells = width * height;
  c->evaluated_cells = 0;
  bool full = false;
  // If any of these differ, the saved numbers and sums describe another map and cannot be
  // corrected by differences.
  if (!c->valid || c->world != world || c->rom != rom || c->epoch != KvWorldStateEpoch() || c->width != width ||
      c->height != height) {
    c->world = world;
    c->rom = rom;
    c->epoch = KvWorldStateEpoch();
    c->width = width;
    c->height = height;
    c->sums[0] = c->sums[1] = c->sums[2] = 0;
    std::memset(c->chunk_changed, 0, sizeof c->chunk_changed);
    std::memset(c->dirty_bitmap, 0, sizeof c->dirty_bitmap);
    c->dirty_count = 0;
    full = true;
  }
  const uint64_t *revisions = KvWorldTileRevisions(world);
  const uint16_t *tiles = world->tiles;
  auto queue = [c](uint32_t cell) {
    uint8_t &byte = c->dirty_bitmap[cell >> 3];
    const uint8_t bit = uint8_t(1u << (cell & 7));
    if (byte & bit) return;
    byte |= bit;
    c->dirty_list[c->dirty_count++] = cell;
  };
  const uint32_t chunks = (cells + kKvWorldChunkCells - 1) / kKvWorldChunkCells;
  for (uint32_t k = 0; k < chunks; ++k) {
    // An unchanged chunk is skipped here, yet its cells can still be queued by a house that
    // changed in a neighbouring chunk.
    if (!full && revisions[k] == c->chunk_revisions[k]) continue;
    const uint32_t begin = k * kKvWorldChunkCells, end = std::min(cells, begin + kKvWorldChunkCells);
    if (full) {
      for (uint32_t i = begin; i < end; ++i) {
        c->saved[i] = tiles[i] & kKvTileNumberMask;
        census_capacity(tiles, nullptr, width, height, rom, int32_t(i % width), int32_t(i / width), c->sums);
      }
      c->evaluated_cells += end - begin;
      c->chunk_changed[k] = 0;
    } else {
      bool differed = false;
      for (uint32_t i = begin; i < end; ++i) {
        const uint32_t now = tiles[i] & kKvTileNumberMask, was = c->saved[i];
        if (now == was) continue;
        differed = true;
        if (ZoneTile(rom, now) || ZoneTile(rom, was)) queue(i);
        // A house appearing or vanishing alters the count of an adjacent 132 cell whose own tile
        // did not change. Both old and new numbers are checked, since that cell may be changing
        // too.
        if (SmallHouse(now) != SmallHouse(was)) {
          const int32_t column = int32_t(i % width), row = int32_t(i / width);
          for (int d = 0; d < 8; ++d) {
            const int32_t nc = column + kDx[d], nr = row + kDy[d];
            if (nc < 0 || nr < 0 || uint32_t(nc) >= width || uint32_t(nr) >= height) continue;
            const uint32_t j = uint32_t(nc) + uint32_t(nr) * width;
            if (c->saved[j] == 132 || (tiles[j] & kKvTileNumberMask) == 132) queue(j);
          }
        }
      }
      // Stays false when the revision moved but no tile number did, which spares the copy at the
      // end.
      c->chunk_changed[k] = differed;
    }
    c->chunk_revisions[k] = revisions[k];
  }
  for (uint32_t q = 0; q < c->dirty_count; ++q) {
    const uint32_t i = c->dirty_list[q];
    const int32_t column = int32_t(i % width), row = int32_t(i / width);
    uint64_t before[3] = {0, 0, 0}, after[3] = {0, 0, 0};
    census_capacity(nullptr, c->saved, width, height, rom, column, row, before);
    census_capacity(tiles, nullptr, width, height, rom, column, row, after);
    // For example, a key tile going from 153 to 162 takes out 16 and adds 24, which raises the
    // population by 160 before the clamp.
    for (int s = 0; s < 3; ++s) c->sums[s] = c->sums[s] - before[s] + after[s];
    c->dirty_bitmap[i >> 3] &= uint8_t(~(1u << (i & 7)));
    ++c->evaluated_cells;
  }
  c->dirty_count = 0;
  for (uint32_t k = 0; k < chunks; ++k) {
    if (!c->chunk_changed[k]) continue;
    const uint32_t begin = k * kKvWorldChunkCells, end = std::min(cells, begin + kKvWorldChunkCells);
    // Done after the whole queue, since the "before" count of a 132 cell reads its neighbours' old
    // numbers from here.
    for (uint32_t i = begin; i < end; ++i) c->saved[i] = tiles[i] & kKvTileNumberMask;
    c->chunk_changed[k] = 0;
  }
  c->valid = 1;
  UpdatePopulation(pop, wram, c->sums);
  return true;
}
