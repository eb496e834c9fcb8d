// The large world: one flat record that stands in for the game's 120 x 100 city map and
// its field overlays, on maps of 240 x 200 up to 3840 x 3200 cells.
//
// The record always has room for the largest map and every field at its largest size, so
// every size class uses the same addressing and nothing is allocated while the game runs.
// It is about 83 MB: never put one on the stack. The host keeps one instance in run storage
// (run_storage.h: zeroed, its pages committed on first touch); everything else allocates with KvWorldCreate (zeroed, pages committed lazily).
//
// Change tracking: the module keeps a state epoch (bumped by every reset, generation and
// load) and, for one tracked world, a revision per 512-byte chunk of the tile array. Every
// writer of tile words marks what it changed (KvWorldPutCell, KvWorldTilesTouch,
// KvWorldPublishPower or a whole-map stamp), so a reader that keeps the revision it last
// consumed per chunk re-reads exactly the chunks that changed.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
  KV_WORLD_MAX_W = 3840,
  KV_WORLD_MAX_H = 3200,
  KV_WORLD_MAX_CELLS = KV_WORLD_MAX_W * KV_WORLD_MAX_H,  // 12,288,000
  KV_WORLD_FIELD_COUNT = 19,
  KV_WORLD_FIELD_SLOT = 3072000,  // bytes of one field slot (room for its largest size)
};

inline constexpr uint32_t kKvWorldMaxWidth = 3840;
inline constexpr uint32_t kKvWorldMaxHeight = 3200;
inline constexpr uint32_t kKvWorldMaxCells = kKvWorldMaxWidth * kKvWorldMaxHeight;  // 12,288,000
inline constexpr uint32_t kKvWorldTileBytes = kKvWorldMaxCells * 2;                // 24,576,000
inline constexpr uint32_t kKvWorldFieldCount = 19;
inline constexpr uint32_t kKvWorldFieldSlotBytes = 3072000;
inline constexpr uint32_t kKvWorldChunkBytes = 512;
inline constexpr uint32_t kKvWorldChunkCells = kKvWorldChunkBytes / 2;                 // 256
inline constexpr uint32_t kKvWorldChunks = kKvWorldTileBytes / kKvWorldChunkBytes;   // 48,000
inline constexpr uint32_t kKvWorldNoCursor = 0xFFFFFFFFu;

struct KvWorld {
  // ---- header ----
  uint8_t active;            // 1 when a world is present and in use
  uint8_t size_480;          // at least 480 x 400
  uint8_t size_960;          // at least 960 x 800
  uint8_t size_1920;         // at least 1920 x 1600
  uint8_t size_3840;         // 3840 x 3200
  uint8_t test_city;         // 0 or 1
  uint8_t development_speed; // 0, 1, 3, 5, 10, 20 or 50
  uint8_t land_type;         // 0..8
  uint32_t year;             // 0: the guest's year word is the year
  uint16_t scenario_score;   // 0..1000
  uint8_t scenario_state;    // 0 none, 1 running, 2 won, 3 lost
  uint8_t scenario_months;   // 0..61
  uint8_t scenario_good_months;  // 0..12
  uint8_t scenario_outcome;  // 0..3
  uint8_t scenario_flag;     // 0 or 1
  uint8_t scan_order;        // 1: permuted cell scan, else row-major
  uint16_t scan_column, scan_row;
  uint16_t centre_column, centre_row;
  uint8_t centre_valid;
  uint8_t journey_mode;
  uint8_t journey_flag;     // journey-message flag
  uint8_t journey_hold;     // 0..2
  uint8_t journey_level;    // 0..2
  uint8_t journey_message;  // journey-message number (not part of the saved image)
  // Three (column, row) pairs in world cells: [0..1] kept for saving only, [2..3] the
  // bank-1 cursor cell, [4..5] the simulation's current cell.
  uint16_t cells[6];
  // Byte offsets into the tile array, or kKvWorldNoCursor for a cell outside the map:
  // [0] simulation (bank 3), [1] vehicles (bank 0), [2] bank 1, [3] kept for saving only.
  uint32_t tile_cursor[4];
  uint32_t block_index[3];   // current block at 2 x 2, 4 x 4, 8 x 8 cells
  uint32_t field_index; // running byte position inside a field sweep
  // ---- map: row-major with the world's width as stride; words past width x height are 0 ----
  uint16_t tiles[kKvWorldMaxCells];
  // ---- field overlays: field k at the start of slot k ----
  uint8_t fields[kKvWorldFieldCount][kKvWorldFieldSlotBytes];
};
static_assert(offsetof(KvWorld, year) == 8);
static_assert(offsetof(KvWorld, scan_column) == 20);
static_assert(offsetof(KvWorld, centre_valid) == 28);
static_assert(offsetof(KvWorld, journey_message) == 33);
static_assert(offsetof(KvWorld, cells) == 34);
static_assert(offsetof(KvWorld, tile_cursor) == 48);
static_assert(offsetof(KvWorld, tiles) == 80, "the header is 80 bytes");
static_assert(sizeof(KvWorld) == 82944080, "tiles and 19 field slots after the header");

// Tile word: bits 0-9 the tile number, bit 15 powered; bits 10-14 are the game's own.
inline constexpr uint16_t kKvTileNumberMask = 0x03FF;
inline constexpr uint16_t kKvTilePowered = 0x8000;

// One row of the field table.
struct KvWorldField {
  uint16_t guest_offset;  // offset in work-RAM bank $7F
  uint16_t guest_width, guest_height;
  uint16_t base_width, base_height;  // size at 240 x 200
  uint8_t element_size;
};
extern const KvWorldField KvWorldFields[kKvWorldFieldCount];

// ---- allocation (not the host's instance in run storage) ----
KvWorld *KvWorldCreate();  // zeroed; null when the allocation fails
void KvWorldDestroy(KvWorld *world);
// Asks the system for large pages over a world record that has not been touched yet (a hint
// that may be refused; KvWorldCreate and KvWorldReset give it).
void KvWorldPreferLargePages(KvWorld *world);

// ---- size class and geometry ----
// 1..5 from the size flags, largest first; 1 for no world.
uint32_t KvWorldClass(const KvWorld *world);
uint32_t KvWorldWidth(const KvWorld *world);
uint32_t KvWorldHeight(const KvWorld *world);
uint32_t KvWorldFieldFactor(const KvWorld *world);  // 1, 2, 4, 8, 16
// Sets the four size flags for class 1..5 (others count as the nearest end).
void KvWorldSetClass(KvWorld *world, uint32_t size_class);
uint32_t KvWorldCells(const KvWorld *world);
bool KvWorldBounds(int32_t column, int32_t row);
bool KvWorldContains(const KvWorld *world, int32_t column, int32_t row);
uint16_t KvWorldCell(const KvWorld *world, int32_t column, int32_t row);
bool KvWorldPutCell(KvWorld *world, int32_t column, int32_t row, uint16_t word);
// The guest's view of the tile array by byte offset, as its code reads the map: the two bytes
// at `offset` and `offset + 1`, little-endian, so an odd offset takes the high byte of one
// cell and the low byte of the next. The caller keeps offset + 1 below 2 x KvWorldCells; the
// writer leaves the change tracking to the caller (KvWorldTilesTouch).
inline uint16_t KvWorldTileBytes(const KvWorld *world, uint32_t offset) {
  const uint8_t *p = reinterpret_cast<const uint8_t *>(world->tiles) + offset;
  return uint16_t(p[0] | p[1] << 8);
}
inline void KvWorldPutTileBytes(KvWorld *world, uint32_t offset, uint16_t word) {
  uint8_t *p = reinterpret_cast<uint8_t *>(world->tiles) + offset;
  p[0] = uint8_t(word);
  p[1] = uint8_t(word >> 8);
}

// The geometry of a (non-null) world worked out once from its size flags, inline, for a
// per-cell step that tests many cells: shift = KvWorldClass(world) - 1 (0 for 240 x 200 up
// to 4 for 3840 x 3200), width = KvWorldWidth(world), height = KvWorldHeight(world).
struct KvWorldGeometry {
  uint32_t shift, width, height;
  // KvWorldContains: 0 <= column < width and 0 <= row < height.
  bool Contains(int32_t column, int32_t row) const { return uint32_t(column) < width && uint32_t(row) < height; }
};
inline KvWorldGeometry KvWorldGeometryOf(const KvWorld *world) {
  const uint32_t shift = world->size_3840 ? 4 : world->size_1920 ? 3 : world->size_960 ? 2 : world->size_480 ? 1 : 0;
  return {shift, 240u << shift, 200u << shift};
}

// ---- change tracking ----
uint64_t KvWorldStateEpoch();
const uint64_t *KvWorldTileRevisions(const KvWorld *world);
void KvWorldTilesTouch(const KvWorld *world, uint32_t offset, uint32_t length);
// Where the tracked world's pointer is kept (null: none is tracked), for code that stores tile
// bytes itself: a store into any other world has nothing to mark (KvWorldTilesTouch marks only
// the tracked one), so it needs no call.
const KvWorld *const *KvWorldTrackedSlot();
void KvWorldReset(KvWorld *world);
// KvWorldReset for a caller that writes the first tile_bytes of the tile array and the first
// field_bytes[k] of each field k at once (a loader): those bytes are left as they are.
void KvWorldResetFor(KvWorld *world, uint32_t tile_bytes, const uint32_t field_bytes[kKvWorldFieldCount]);
// Stamps one new revision into chunks first..last (clamped) of the tracked world.
void KvWorldStampChunks(const KvWorld *world, uint32_t first_chunk, uint32_t last_chunk);

// ---- year and guest mirror (wram: the 128 KiB work RAM) ----
uint32_t KvWorldYear(const KvWorld *world, const uint8_t *wram);
void KvWorldYearMirror(const KvWorld *world, uint8_t *wram);
void KvWorldMirror(const KvWorld *world, uint8_t *wram);

// ---- scan cursor and power publication ----
bool KvWorldAdvanceScan(KvWorld *world);
// The same for a caller that has the world's geometry at hand (w x h as KvWorldGeometryOf
// gives them).
bool KvWorldAdvanceScanIn(KvWorld *world, uint32_t w, uint32_t h);
// The permuted scan's pass end: the cell after the pass's last would have been (0, row); the
// cursor goes to the next pass's first cell, or to (0, h), false, after the scan's last pass.
bool KvWorldScanPassEnd(KvWorld *world, uint32_t row, uint32_t w, uint32_t h);
// KvWorldAdvanceScanIn on a world in the permuted order whose cursor (column, row) the caller
// has at hand and has checked to lie in the map (column < w, row < h), inline for a per-cell
// step. Within a pass the next cell is the current one plus (w / 4 + 1, h / 8 + 1), each
// wrapped once; w / 4 + 1 is prime to w, so the column wraps to 0 only where the pass ends.
inline bool KvWorldAdvancePermutedScanFrom(KvWorld *world, uint32_t column, uint32_t row, uint32_t w, uint32_t h) {
  uint32_t next_column = column + w / 4 + 1, next_row = row + h / 8 + 1;
  if (next_column >= w) next_column -= w;
  if (next_row >= h) next_row -= h;
  if (next_column == 0) [[unlikely]]
    return KvWorldScanPassEnd(world, next_row, w, h);
  world->scan_column = uint16_t(next_column);
  world->scan_row = uint16_t(next_row);
  // The scan leaps across the map, so each cell's tile word is a cache miss of its own: ask
  // for the one sixteen steps ahead now (sixteen steps add 4w + 16 columns and 2h + 16 rows,
  // that is (16, 16) cells, within a pass).
  uint32_t ahead_column = next_column + 16, ahead_row = next_row + 16;
  if (ahead_column >= w) ahead_column -= w;
  if (ahead_row >= h) ahead_row -= h;
  __builtin_prefetch(&world->tiles[ahead_row * w + ahead_column]);
  return true;
}
// The bitmap must hold at least (end + 7) / 8 bytes.
uint32_t KvWorldPublishPower(const KvWorld *world, uint16_t *tiles, const uint8_t *bitmap, uint32_t first,
                             uint32_t end);

// ---- field geometry ----
uint32_t KvWorldFieldWidth(const KvWorld *world, uint32_t field);
uint32_t KvWorldFieldHeight(const KvWorld *world, uint32_t field);
uint32_t KvWorldFieldSizeWorld(const KvWorld *world, uint32_t field);
uint32_t KvWorldFieldSize(uint32_t field);
bool KvWorldFieldResolve(uint32_t address, uint32_t *field, int32_t *offset);
