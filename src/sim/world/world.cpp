// The large world record: geometry, cell access, change tracking, the scan cursor and the
// publication of the power bitmap into the tile words.
#include "sim/world/world.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "sim/storage/run_storage.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

const KvWorldField KvWorldFields[kKvWorldFieldCount] = {
    {0x6B00, 60, 50, 120, 100, 1},   // 0 land value
    {0x76B8, 60, 50, 120, 100, 1},   // 1 crime
    {0x8270, 60, 50, 120, 100, 1},   // 2 pollution
    {0x8E28, 60, 50, 120, 100, 1},   // 3 population density
    {0x99E0, 60, 50, 120, 100, 1},   // 4 traffic
    {0xA598, 15, 100, 30, 200, 1},   // 5 power bitmap, one bit per cell
    {0xAB74, 30, 25, 60, 50, 1},     // 6 smoothed terrain score
    {0xAE62, 15, 13, 30, 25, 2},     // 7 signed decaying value
    {0xAFE8, 15, 13, 30, 25, 1},     // 8 field 11 packed into bytes
    {0xB0AB, 15, 13, 30, 25, 1},     // 9 field 10 packed into bytes
    {0xB16E, 15, 13, 30, 25, 2},     // 10 service coverage
    {0xB2F4, 15, 13, 30, 25, 2},     // 11 service coverage (police)
    {0xB47A, 15, 13, 30, 25, 2},     // 12 centre closeness
    {0xB600, 60, 50, 120, 100, 1},   // 13 smoothing pair, first
    {0xC1B8, 60, 50, 120, 100, 1},   // 14 smoothing pair, second
    {0xCD70, 30, 25, 60, 50, 1},     // 15 terrain score
    {0xD05E, 15, 13, 30, 25, 2},     // 16 service smoothing scratch
    {0xD1E4, 5001, 1, 20001, 1, 1},  // 17 cell list, columns
    {0xE56C, 5001, 1, 20001, 1, 1},  // 18 cell list, rows
};

namespace {

struct TrackingState {
  uint64_t state_epoch = 0;
  const KvWorld *tracked_world = nullptr;
  uint64_t tile_revision = 0;
  uint64_t tile_revisions[kKvWorldChunks] = {};
};
TrackingState g_tracking;

void StampAll() {
  ++g_tracking.tile_revision;
  std::fill(std::begin(g_tracking.tile_revisions), std::end(g_tracking.tile_revisions), g_tracking.tile_revision);
}

// Powered bits of four tiles (first tile in the low word) for each nibble, highest bit first.
constexpr uint64_t NibbleWord(unsigned n) {
  uint64_t w = 0;
  for (unsigned i = 0; i < 4; ++i)
    if (n & (8u >> i)) w |= uint64_t(0x8000) << (16 * i);
  return w;
}
constexpr uint64_t kNibbles[16] = {NibbleWord(0),  NibbleWord(1),  NibbleWord(2),  NibbleWord(3),
                                   NibbleWord(4),  NibbleWord(5),  NibbleWord(6),  NibbleWord(7),
                                   NibbleWord(8),  NibbleWord(9),  NibbleWord(10), NibbleWord(11),
                                   NibbleWord(12), NibbleWord(13), NibbleWord(14), NibbleWord(15)};

inline bool PublishCell(uint16_t *tiles, const uint8_t *bitmap, uint32_t i) {
  const uint16_t bit = (bitmap[i >> 3] >> (7 - (i & 7))) & 1;
  const uint16_t old = tiles[i];
  const uint16_t now = uint16_t((old & 0x7FFF) | (bit << 15));
  if (now == old) return false;
  tiles[i] = now;
  return true;
}

inline bool PublishQuad(uint16_t *tiles, uint32_t i, unsigned nibble) {
  uint64_t old;
  std::memcpy(&old, tiles + i, 8);
  const uint64_t now = (old & 0x7FFF7FFF7FFF7FFFull) | kNibbles[nibble];
  if (now == old) return false;
  std::memcpy(tiles + i, &now, 8);
  return true;
}

}  // namespace

KvWorld *KvWorldCreate() {
  KvWorld *world = static_cast<KvWorld *>(std::calloc(1, sizeof(KvWorld)));
  KvWorldPreferLargePages(world);
  return world;
}

void KvWorldPreferLargePages(KvWorld *world) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // The simulation's steps leap across the map and its fields (the permuted sweep lands on a
  // new 4 KiB page at nearly every cell), so with small pages nearly every step also misses
  // the address translation cache. 2 MiB pages cover the record in about 40 entries. Only
  // the whole 2 MiB pages inside the record are asked for; the kernel may refuse, which
  // changes nothing but speed.
  if (!world) return;
  constexpr uintptr_t kLarge = uintptr_t(2) << 20;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(world) + kLarge - 1) & ~(kLarge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(world) + sizeof(KvWorld)) & ~(kLarge - 1);
  if (end > begin) madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)world;
#endif
}

void KvWorldDestroy(KvWorld *world) { std::free(world); }

uint32_t KvWorldClass(const KvWorld *world) {
  if (!world) return 1;
  if (world->size_3840) return 5;
  if (world->size_1920) return 4;
  if (world->size_960) return 3;
  if (world->size_480) return 2;
  return 1;
}

uint32_t KvWorldWidth(const KvWorld *world) { return 240u << (KvWorldClass(world) - 1); }
uint32_t KvWorldHeight(const KvWorld *world) { return 200u << (KvWorldClass(world) - 1); }
uint32_t KvWorldFieldFactor(const KvWorld *world) { return 1u << (KvWorldClass(world) - 1); }

void KvWorldSetClass(KvWorld *world, uint32_t size_class) {
  size_class = std::clamp<uint32_t>(size_class, 1, 5);
  world->size_480 = size_class > 1;
  world->size_960 = size_class > 2;
  world->size_1920 = size_class > 3;
  world->size_3840 = size_class == 5;
}

uint32_t KvWorldCells(const KvWorld *world) { return KvWorldWidth(world) * KvWorldHeight(world); }

bool KvWorldBounds(int32_t column, int32_t row) { return column >= 0 && row >= 0 && column < 240 && row < 200; }

bool KvWorldContains(const KvWorld *world, int32_t column, int32_t row) {
  return column >= 0 && row >= 0 && uint32_t(column) < KvWorldWidth(world) && uint32_t(row) < KvWorldHeight(world);
}

uint16_t KvWorldCell(const KvWorld *world, int32_t column, int32_t row) {
  if (!world || !KvWorldContains(world, column, row)) return 0;
  return world->tiles[uint32_t(column) + uint32_t(row) * KvWorldWidth(world)];
}

bool KvWorldPutCell(KvWorld *world, int32_t column, int32_t row, uint16_t word) {
  if (!world || !KvWorldContains(world, column, row)) return false;
  const uint32_t index = uint32_t(column) + uint32_t(row) * KvWorldWidth(world);
  if (world->tiles[index] == word) return true;
  world->tiles[index] = word;
  if (world == g_tracking.tracked_world) {
    ++g_tracking.tile_revision;
    g_tracking.tile_revisions[index / kKvWorldChunkCells] = g_tracking.tile_revision;
  }
  return true;
}

uint64_t KvWorldStateEpoch() { return g_tracking.state_epoch; }

const uint64_t *KvWorldTileRevisions(const KvWorld *world) {
  if (world != g_tracking.tracked_world) {
    g_tracking.tracked_world = world;
    StampAll();
  }
  return g_tracking.tile_revisions;
}

const KvWorld *const *KvWorldTrackedSlot() { return &g_tracking.tracked_world; }

void KvWorldTilesTouch(const KvWorld *world, uint32_t offset, uint32_t length) {
  if (offset >= kKvWorldTileBytes || length == 0 || world != g_tracking.tracked_world || !world) return;
  // The end is formed in 64 bits: a huge length must not wrap around to a small chunk.
  const uint64_t last = (uint64_t(offset) + length - 1) / kKvWorldChunkBytes;
  KvWorldStampChunks(world, offset / kKvWorldChunkBytes, uint32_t(std::min<uint64_t>(last, kKvWorldChunks - 1)));
}

void KvWorldStampChunks(const KvWorld *world, uint32_t first_chunk, uint32_t last_chunk) {
  if (!world || world != g_tracking.tracked_world || first_chunk >= kKvWorldChunks) return;
  last_chunk = std::min(last_chunk, kKvWorldChunks - 1);
  if (last_chunk < first_chunk) return;
  ++g_tracking.tile_revision;
  std::fill(g_tracking.tile_revisions + first_chunk, g_tracking.tile_revisions + last_chunk + 1,
            g_tracking.tile_revision);
}

void KvWorldReset(KvWorld *world) {
  ++g_tracking.state_epoch;
  if (!world) return;
  KvWorldPreferLargePages(world);  // before the clear, which is the first touch of a fresh record
  KvZeroLarge(world, sizeof(KvWorld));
  if (world == g_tracking.tracked_world) StampAll();
}

void KvWorldResetFor(KvWorld *world, uint32_t tile_bytes, const uint32_t field_bytes[kKvWorldFieldCount]) {
  ++g_tracking.state_epoch;
  if (!world) return;
  KvWorldPreferLargePages(world);
  std::memset(static_cast<void *>(world), 0, offsetof(KvWorld, tiles));
  tile_bytes = std::min(tile_bytes, kKvWorldTileBytes) & ~1u;
  KvZeroLarge(reinterpret_cast<uint8_t *>(world->tiles) + tile_bytes, kKvWorldTileBytes - tile_bytes);
  for (uint32_t f = 0; f < kKvWorldFieldCount; ++f) {
    const uint32_t kept = std::min(field_bytes[f], kKvWorldFieldSlotBytes);
    KvZeroLarge(world->fields[f] + kept, kKvWorldFieldSlotBytes - kept);
  }
  if (world == g_tracking.tracked_world) StampAll();
}

uint32_t KvWorldYear(const KvWorld *world, const uint8_t *wram) {
  if (world && world->year != 0) return world->year;
  return uint32_t(wram[0x0B53]) | uint32_t(wram[0x0B54]) << 8;
}

void KvWorldYearMirror(const KvWorld *world, uint8_t *wram) {
  if (!world || world->year == 0) return;
  const uint32_t year = std::min<uint32_t>(world->year, 65535);
  wram[0x0B53] = uint8_t(year);
  wram[0x0B54] = uint8_t(year >> 8);
}

void KvWorldMirror(const KvWorld *world, uint8_t *wram) {
  if (world->active != 1) return;
  const uint32_t width = KvWorldWidth(world);
  for (uint32_t row = 0; row < 100; ++row) {
    uint8_t *dst = wram + 0x10200 + row * 240;
    const uint16_t *src = world->tiles + row * width;
    for (uint32_t column = 0; column < 120; ++column) {
      dst[2 * column] = uint8_t(src[column]);
      dst[2 * column + 1] = uint8_t(src[column] >> 8);
    }
  }
}

namespace {

// The permuted scan visits, in pass j = 0..h-1, the cells (step_column x k mod w,
// (j + k x step_row) mod h) for k = 0..w-1 (w and h as KvWorldGeometryOf gives them). A
// cursor in the map needs no (k, j) to advance (KvWorldAdvancePermutedScanFrom); one outside
// it is turned back into (k, j) with two divisions.

struct ScanPosition {
  uint32_t k, j;
};

// (k, j) of a cursor outside the map, with the two divisions; out of line, as it is rare (a
// loaded or moved cursor) and would crowd the usual step's registers.
// 32-bit arithmetic suffices (inverse x column < 2,881 x 65,536, k x step_row below 1.6
// million) and divides faster than 64-bit.
[[gnu::noinline]] ScanPosition scan_position(uint32_t column, uint32_t row, uint32_t w, uint32_t h) {
  const uint32_t inverse = (3 * w) / 4 + 1, step_row = h / 8 + 1;
  const uint32_t k = (inverse * column) % w;
  return {k, (row + h - (k * step_row) % h) % h};
}

// The cell of step k of pass j, for a cursor outside the world (step_column x k and
// j + k x step_row stay below 1.6 million).
[[gnu::noinline]] uint32_t scan_cell(uint32_t k, uint32_t j, uint32_t w, uint32_t h) {
  const uint32_t step_column = w / 4 + 1, step_row = h / 8 + 1;
  return (step_column * k) % w | ((j + k * step_row) % h) << 16;
}

// The pass after pass j: its first cell (0, j + 1), or the scan's end (0, h) after the last.
bool scan_next_pass(KvWorld *world, uint32_t j, uint32_t h) {
  world->scan_column = 0;
  if (++j >= h) {
    world->scan_row = uint16_t(h);
    return false;
  }
  world->scan_row = uint16_t(j);
  return true;
}

// The step from a cursor outside the map.
[[gnu::noinline]] bool scan_step_outside(KvWorld *world, uint32_t column, uint32_t row, uint32_t w, uint32_t h) {
  const ScanPosition q = scan_position(column, row, w, h);
  if (q.k + 1 == w) return scan_next_pass(world, q.j, h);
  const uint32_t cell = scan_cell(q.k + 1, q.j, w, h);
  world->scan_column = uint16_t(cell & 0xFFFF);
  world->scan_row = uint16_t(cell >> 16);
  return true;
}

}  // namespace

bool KvWorldAdvanceScan(KvWorld *world) {
  const KvWorldGeometry g = KvWorldGeometryOf(world);
  return KvWorldAdvanceScanIn(world, g.width, g.height);
}

bool KvWorldScanPassEnd(KvWorld *world, uint32_t row, uint32_t w, uint32_t h) {
  // The pass j that ended: row - w x step_row mod h (a division once a pass).
  const uint32_t shift = w * (h / 8 + 1) % h;
  return scan_next_pass(world, row >= shift ? row - shift : row + h - shift, h);
}

bool KvWorldAdvanceScanIn(KvWorld *world, uint32_t w, uint32_t h) {
  if (world->scan_order == 1) {
    const uint32_t column = world->scan_column, row = world->scan_row;
    if (column >= w || row >= h) [[unlikely]]
      return scan_step_outside(world, column, row, w, h);
    return KvWorldAdvancePermutedScanFrom(world, column, row, w, h);
  }
  if (uint32_t(world->scan_column) + 1 < w) {
    ++world->scan_column;
    return true;
  }
  world->scan_column = 0;
  ++world->scan_row;
  return world->scan_row < h;
}

uint32_t KvWorldPublishPower(const KvWorld *world, uint16_t *tiles, const uint8_t *bitmap, uint32_t first,
                             uint32_t end) {
  if (!tiles || !bitmap || first >= end || end > kKvWorldMaxCells) return first;
  const bool tracked = world && world == g_tracking.tracked_world;
  uint32_t i = first;
  while (i < end) {
    const uint32_t run_end = std::min(end, (i / kKvWorldChunkCells + 1) * kKvWorldChunkCells);
    const uint32_t chunk = i / kKvWorldChunkCells;
    bool changed = false;
    while (i < run_end && (i & 7)) changed |= PublishCell(tiles, bitmap, i++);
    while (i + 8 <= run_end) {
      const uint8_t byte = bitmap[i >> 3];
      changed |= PublishQuad(tiles, i, byte >> 4);
      changed |= PublishQuad(tiles, i + 4, byte & 15);
      i += 8;
    }
    while (i < run_end) changed |= PublishCell(tiles, bitmap, i++);
    if (changed && tracked) {
      ++g_tracking.tile_revision;
      g_tracking.tile_revisions[chunk] = g_tracking.tile_revision;
    }
  }
  return end;
}

uint32_t KvWorldFieldWidth(const KvWorld *world, uint32_t field) {
  if (field >= kKvWorldFieldCount) return 0;
  const KvWorldField &f = KvWorldFields[field];
  if (field >= 17) return KvWorldClass(world) >= 3 ? 0xFFFF : f.base_width;
  return f.base_width * KvWorldFieldFactor(world);
}

uint32_t KvWorldFieldHeight(const KvWorld *world, uint32_t field) {
  if (field >= kKvWorldFieldCount) return 0;
  const KvWorldField &f = KvWorldFields[field];
  if (field >= 17) return f.base_height;
  return f.base_height * KvWorldFieldFactor(world);
}

uint32_t KvWorldFieldSize(uint32_t field) {
  if (field >= kKvWorldFieldCount) return 0;
  const KvWorldField &f = KvWorldFields[field];
  return uint32_t(f.base_width) * f.base_height * f.element_size;
}

uint32_t KvWorldFieldSizeWorld(const KvWorld *world, uint32_t field) {
  if (field >= kKvWorldFieldCount) return 0;
  if (!world) return KvWorldFieldSize(field);
  if (field >= 17) {
    const uint32_t c = KvWorldClass(world);
    return c >= 3 ? 131070 : c == 2 ? 40002 : 20001;
  }
  return KvWorldFieldWidth(world, field) * KvWorldFieldHeight(world, field) * KvWorldFields[field].element_size;
}

bool KvWorldFieldResolve(uint32_t address, uint32_t *field, int32_t *offset) {
  for (uint32_t k = 0; k < kKvWorldFieldCount; ++k) {
    const KvWorldField &f = KvWorldFields[k];
    const int64_t d = int64_t(address) - f.guest_offset;
    const int64_t e = f.element_size, r = int64_t(f.guest_width) * e;
    const bool neighbours = k == 10 || k == 11 || k == 13 || k == 14 || k == 15;
    int64_t out;
    if (d == 0) {
      out = 0;
    } else if (neighbours && (d == e || d == -e)) {
      out = d;
    } else if (neighbours && (d == r || d == -r)) {
      out = (d > 0 ? 1 : -1) * e * f.base_width;
    } else {
      continue;
    }
    if (field) *field = k;
    if (offset) *offset = int32_t(out);
    return true;
  }
  return false;
}
