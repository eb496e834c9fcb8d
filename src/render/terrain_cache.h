// The terrain capture cache and its CPU resolvers.
//
// While a frame is composed, pixels whose colour depends on the PPU's layer rules are left
// in the output as deferred markers, and everything needed to colour them later is kept
// here, per output row: the row's registers and colour table (KvCaptureRow), the palette,
// one span cell per 8 source pixels naming the terrain (TerrainTile), the captured PPU
// line (KvNativeRow), two overlay words per pixel, the ROM tables with VRAM snapshots
// (`resources`) and the city tile runs and object lists of the frame (`city`).
//
// The resolvers below are a one-pixel model of the PPU in BG mode 1 for one row: BG2 is
// the terrain layer drawn from the span cells, BG1, BG3 and the objects come from the
// native capture or from the overlay words and object lists. They are the reference: the
// GPU terrain pass uploads these arrays unchanged and must give the same colour for every
// pixel, so the array layouts here are also its buffer formats.
//
// Every resolver returns opaque black for a missing cache, missing arrays or a pixel
// outside width x height, and treats an index that leaves its array as "nothing there".
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
  KV_CAPTURE_ROW_WORDS = 311,  // KvCaptureRow
  KV_NATIVE_ROW_WORDS = 202,   // KvNativeRow
  KV_NATIVE_LAYER_WORDS = 66,  // per captured layer of a native row
  KV_NATIVE_SLIVERS_MAX = 90,  // sliver descriptors a native row holds
  KV_TERRAIN_MAX_SIDE = 4096,
  KV_TERRAIN_MAX_SPAN = 65536,
};

// One span cell: eight source pixels of a row (pixel-row form or tile-number form, chosen
// per row by bit 14 of row word 9).
struct TerrainTile {
  uint32_t base;        // base character row, or base tile number (0xFFFFFFFF none)
  uint32_t roof;        // roof character row, or roof tile number (0xFFFFFFFF none)
  uint32_t attributes;  // colour offsets, flips, repair triggers
  uint32_t warning;     // warning character row, or warning source tile (bit 15: none)
  uint32_t expected;    // base entry bits 0-15, roof entry bits 16-31
  uint32_t staged;      // the same layout, compared with `expected` by the repair rule
};
static_assert(sizeof(TerrainTile) == 24, "TerrainTile is a GPU buffer element");

// Per output row: register copies, colour table and parameters (word meanings in
// the KvCaptureRow word enum below).
struct KvCaptureRow {
  uint32_t w[KV_CAPTURE_ROW_WORDS];
};
static_assert(sizeof(KvCaptureRow) == 311 * 4, "KvCaptureRow is a GPU buffer element");

// Per output row: the natively captured BG1-BG3 columns and object slivers of the PPU line.
struct KvNativeRow {
  uint32_t w[KV_NATIVE_ROW_WORDS];
};
static_assert(sizeof(KvNativeRow) == 202 * 4, "KvNativeRow is a GPU buffer element");

// Words of KvCaptureRow.
enum : uint32_t {
  KV_ROW_FINE_X = 0,
  KV_ROW_NATIVE_X = 1,
  KV_ROW_TM = 2,
  KV_ROW_TS = 3,
  KV_ROW_TMW = 4,
  KV_ROW_TSW = 5,
  KV_ROW_WINDOW_SEL = 6,    // W12SEL | W34SEL << 8 | WOBJSEL << 16
  KV_ROW_WINDOW_LOGIC = 7,  // WBGLOG | WOBJLOG << 8
  KV_ROW_WINDOW_EDGES = 8,  // WH0 | WH1 << 8 | WH2 << 16 | WH3 << 24
  KV_ROW_FLAGS = 9,         // CGADSUB in bits 0-7, row flags in bits 8-20
  KV_ROW_CGWSEL = 10,
  KV_ROW_FIXED = 11,
  KV_ROW_COLOUR_TABLE = 12,  // 32 words
  KV_ROW_SUB_BG3 = 44,       // 256 words, or BG3 parameters in 44-48 (flag 18)
  KV_ROW_SNAPSHOT = 300,
  KV_ROW_TILE_CHARS = 301,
  KV_ROW_WARNING_CHARS = 302,
  KV_ROW_SOURCE = 303,
  KV_ROW_CITY_BASE = 304,
  KV_ROW_CITY_ROOF = 305,
  KV_ROW_CITY_WARNING = 306,
  KV_ROW_OBJECT_LIST = 307,
  KV_ROW_ZOOM_STEP = 308,
  KV_ROW_ZOOM_OFFSET = 309,
  KV_ROW_OBJECT_ADDEND = 310,
};

// Row flags (bits of word 9).
enum : uint32_t {
  KV_ROWF_SUB_SCENE = 1u << 8,
  KV_ROWF_CAPTURED_BG = 1u << 9,
  KV_ROWF_REPAIR = 1u << 10,
  KV_ROWF_REPAIR_ROOF = 1u << 11,
  KV_ROWF_WARN_LEFT = 1u << 12,
  KV_ROWF_WARN_ALL = 1u << 13,
  KV_ROWF_TILE_NUMBERS = 1u << 14,
  KV_ROWF_CITY = 1u << 15,
  KV_ROWF_OBJECT_LIST = 1u << 16,
  KV_ROWF_LIST_OUTSIDE = 1u << 17,
  KV_ROWF_BG3_PARAMS = 1u << 18,
  KV_ROWF_BANDED = 1u << 19,
  KV_ROWF_ZOOMED = 1u << 20,
};

// Words of KvNativeRow: fine scrolls, flags, then 66 words per layer (layer L at
// KV_NATIVE_LAYER + 66 L).
enum : uint32_t {
  KV_NATIVE_FINE = 0,   // words 0-2: BG1-BG3 fine horizontal scroll
  KV_NATIVE_FLAGS = 3,  // bit 0 BG3 priority mode, 1 whole-line renderer, 2 descriptors, 3 slivers, 8-14 count
  KV_NATIVE_LAYER = 4,
};

// Layout of `resources` (u32 words).
enum : uint32_t {
  KV_RES_ENTRIES = 0,       // [0, 1024): base | roof << 16 per tile number
  KV_RES_FLAGS = 1024,      // [1024, 2048): flag byte per tile number
  KV_RES_FIXED = 2048,      // [2048, 10240): ROM 0x30000-0x37FFF
  KV_RES_SNAPSHOTS = 10240, // VRAM snapshots of 16,384 words each
  KV_RES_SNAPSHOT_WORDS = 16384,
};

struct KvTerrainCache {
  uint32_t width;   // output columns, 1..4096
  uint32_t height;  // output rows, 1..4096
  uint32_t stride;  // span cells per row: (width + 14) >> 3, wider after KvTerrainSpanWidth
  TerrainTile *tiles;        // height x stride
  uint32_t *palette;         // height x 256 CGRAM words
  KvCaptureRow *rows;        // height
  uint32_t deferred_count;   // deferred pixels of the frame
  uint32_t *overlays;        // two words (layer, object) per pixel, width x height
  KvNativeRow *native_rows;  // height
  uint32_t *resources;       // tile tables, fixed graphics, VRAM snapshots
  uint32_t resources_capacity;  // words
  uint32_t vram_snapshots;      // snapshots held
  uint32_t *city;               // city tile words and object lists
  uint32_t city_capacity;       // words
  uint32_t city_used;           // words
  // Per row: 1 when its overlay words may be nonzero (a row builder wrote some since the
  // row was last cleared), so that clearing a row whose words are all zero costs nothing.
  uint8_t *overlay_rows;        // height
  // What the builders changed since the GPU pass last took it (see "change marks" below).
  uint8_t *row_changes;         // height entries of KV_CHANGED_* bits
  uint8_t *resource_changes;    // per chunk of `resources`: 0 the tables and fixed graphics, 1 + k snapshot k
  uint32_t resource_chunks;     // entries of resource_changes
  uint8_t *city_changes;        // per KV_CITY_CHANGE_WORDS words of `city`
  uint32_t city_chunks;         // entries of city_changes
  uint32_t changed_everything;  // nonzero: every array may have changed (new arrays, a failed mark)
  // Per row: 1 when every span cell of the row is known to be zero (terrain_row zeroed them
  // for city spans and wrote none since); 0 when unknown.
  uint8_t *zero_cell_rows;      // height
  // Changes (to a value it never had) whenever `resources` or `city` may have changed: every
  // mark of them or of everything, a resize. Zero in a destroyed or untouched record.
  uint64_t generation;
};

// A row builder about to write overlay words of `row` (below the height) marks the row.
inline void KvTerrainOverlaysWritten(KvTerrainCache *cache, int row) {
  if (cache->overlay_rows) cache->overlay_rows[row] = 1;
}

// Allocation. Resize fails for sizes outside 1..4096 or a failed allocation (the old cache
// is untouched); the same size keeps everything. SpanWidth widens `stride` to cover `span`
// source pixels (1..65,536). Destroy frees every array and zeroes the record.
bool KvTerrainResize(KvTerrainCache *cache, int width, int height);
void KvTerrainDestroy(KvTerrainCache *cache);
bool KvTerrainSpanWidth(KvTerrainCache *cache, int span);

// Resolvers of the three deferred-pixel markers: ARGB with alpha 0xFF, opaque black for a
// missing cache, missing arrays or a point outside the cache.
uint32_t KvTerrainPixel(const KvTerrainCache *cache, int x, int y);
// KvTerrainPixel for the pixels x0 .. x1 - 1 of row y, written to out[0 .. x1 - x0 - 1]: the
// same colours bit for bit, with the work that neighbours share done once (a cell's
// resolution, one composition per source pixel of a zoomed row, a row's table of plain
// terrain colours). KvTerrainPixel stays the per-pixel reference.
void KvTerrainPixelSpan(const KvTerrainCache *cache, int y, int x0, int x1, uint32_t *out);
// KvTerrainPixelSpan for a caller that resolves rows as it builds them: the zoomed city shows
// each source row on neighbouring output rows, so a span inside one of the last two spans this
// thread resolved through here, whose row has that span's inputs (row record, span cells,
// palette, native row, overlay words) in a cache whose `resources` and `city` are unchanged
// since (same generation and sizes), takes that span's colours. Only for callers whose every
// write to `resources` and `city` is marked (the renderer's row builders).
void KvTerrainPixelSpanRepeat(const KvTerrainCache *cache, int y, int x0, int x1, uint32_t *out);
// Spans this thread took from kept ones through KvTerrainPixelSpanRepeat.
uint64_t KvTerrainRepeatedSpans();
// Resolves again one in `every` spans taken from kept ones (0: none; debug builds check one in
// eight) and ends the program with "[terrain cache] repeated span stale" when one differs.
void KvTerrainCheckRepeatedSpans(uint32_t every);
uint32_t KvNativePixel(const KvTerrainCache *cache, int x, int y);
uint32_t KvRelocatedNativePixel(const KvTerrainCache *cache, uint32_t marker);
// The terrain pixel at a sub-pixel position (fractions in 1/65536 of a pixel).
uint32_t KvTerrainZoomPixel(const KvTerrainCache *cache, int x, int y, uint32_t fx, uint32_t fy, int origin_y);

// ---- details of the layouts ---------------------------------------------------------------

// TerrainTile attribute bits.
enum : uint32_t {
  KV_TILE_BASE_OFFSET = 0x7F,        // base colour offset
  KV_TILE_ROOF_OFFSET_SHIFT = 8,     // roof colour offset in bits 8-14
  KV_TILE_BASE_FLIP = 1u << 16,
  KV_TILE_ROOF_FLIP = 1u << 17,
  KV_TILE_CHANGED = 1u << 18,        // repair trigger: the cell changed
  KV_TILE_WARNING = 1u << 19,        // repair trigger / the warning overlay is present
  KV_TILE_COMPARE = 1u << 20,        // compare `expected` with `staged`
  KV_TILE_WARNING_REPAIR = 1u << 21, // a stale guest warning tile may be repaired
  KV_TILE_NONE = 0xFFFFFFFFu,
};

// KvNativeRow: full-form pairs per layer and the flag bits of word 3.
enum : uint32_t {
  KV_NATIVE_PAIRS = 33,
  KV_NATIVEF_BG3_PRIORITY = 1u << 0,
  KV_NATIVEF_WHOLE_LINE = 1u << 1,
  KV_NATIVEF_DESCRIPTORS = 1u << 2,
  KV_NATIVEF_SLIVERS = 1u << 3,
  KV_NATIVEF_SLIVER_SHIFT = 8,     // sliver count in bits 8-14
};

// Word index of sliver k's first word in a native row.
constexpr uint32_t KvNativeSliverWord(uint32_t k) { return 9 + 66 * (k / 30) + 2 * (k % 30); }

// Object-list entry (six u32 in `city`): x, size, row word, attribute word (bit 16: wrap the
// row to 8 bits), character base (bit 31 fixed graphics, bit 30 with 4 characters a row),
// smallest x. A list at L: word L the bucket count n, then (first entry, entry count) per
// bucket (8 x n buckets for a banded list, band-major), then the entries; a bucket's first
// entry counts entries from the start of the entry area.
enum : uint32_t { KV_OBJ_ENTRY_WORDS = 6, KV_OBJ_WRAP = 1u << 16, KV_OBJ_FIXED = 1u << 31, KV_OBJ_WIDE = 1u << 30 };

// First word of the entry area of the object list at `list` with n buckets per band.
constexpr uint32_t KvObjectListEntries(uint32_t list, uint32_t n, bool banded) {
  return list + 1 + 2 * n * (banded ? 8 : 1);
}

// Overlay words.
enum : uint32_t {
  KV_LAYER_NATIVE = 1u << 31,   // native layering
  KV_LAYER_SAMPLED = 1u << 30,  // BG1 and BG3 sampled from the capture
  KV_LAYER_NO_BG1 = 1u << 29,   // with sampled: BG3 only
  KV_OBJECT_NO_WARNING = 1u << 31,
};

// ---- change marks ------------------------------------------------------------------------
//
// The GPU pass keeps its own copy of these arrays and sends only what changed since its last
// frame, so every writer of the cache (and of the renderer's output buffer, which goes up with
// it) says what it changed: a row's slices by KV_CHANGED_* bits, `resources` and `city` by
// word ranges. A writer that cannot tell whether its bytes differ marks them anyway (the
// bytes are then sent again); one that forgets leaves a stale GPU copy, which the pass's
// upload check (KV_GPU_VALIDATE, and the GPU tests) reports as "unmarked change". The pass
// clears the marks it took.
enum : uint32_t {
  KV_CHANGED_IMAGE = 1u << 0,     // the renderer's output row
  KV_CHANGED_TILES = 1u << 1,     // the row's span cells
  KV_CHANGED_PALETTE = 1u << 2,   // the row's 256 CGRAM words
  KV_CHANGED_ROW = 1u << 3,       // the row's KvCaptureRow
  KV_CHANGED_OVERLAYS = 1u << 4,  // the row's overlay words
  KV_CHANGED_NATIVE = 1u << 5,    // the row's KvNativeRow
  KV_CHANGED_ROW_ALL = 0x3Fu,
  KV_CITY_CHANGE_WORDS = 1024,
};

void KvTerrainMarkRow(KvTerrainCache *cache, int row, uint32_t what);
// Words [first, end) of `resources` or `city`.
void KvTerrainMarkResources(KvTerrainCache *cache, uint32_t first, uint32_t end);
void KvTerrainMarkCity(KvTerrainCache *cache, uint32_t first, uint32_t end);
void KvTerrainMarkAll(KvTerrainCache *cache);

// A write that tells whether it changed anything: `n` copies of `v`.
bool KvFillWords(uint32_t *dst, uint32_t v, size_t n);

// Marks row `row`'s KvCaptureRow (and, with `native`, its KvNativeRow) when the writes made
// while this object lives changed it. Inside another one for the same row it leaves to the
// outer one what that one watches, so a builder may call builders of the same row.
class KvRowChanges {
 public:
  KvRowChanges(KvTerrainCache *cache, int row, bool native = false);
  ~KvRowChanges();
  KvRowChanges(const KvRowChanges &) = delete;
  KvRowChanges &operator=(const KvRowChanges &) = delete;

 private:
  KvTerrainCache *cache_;
  const KvTerrainCache *outer_cache_ = nullptr;
  int32_t row_, outer_;
  bool rec_watched_, nat_watched_;
  KvCaptureRow rec_;
  KvNativeRow nat_;
};

// ---- queries -----------------------------------------------------------------------------

// The stored cell, with the city substitution of row flag 15.
TerrainTile KvTerrainRawTile(const KvTerrainCache *cache, int row, int cell);
// The cell in its pixel-row form (tile numbers looked up).
TerrainTile KvTerrainResolveTile(const KvTerrainCache *cache, int row, int cell);
// Tilemap entry in bits 32-47, character row in bits 0-31 (0 for a bad layer or column).
uint64_t KvTerrainNativeTile(const KvTerrainCache *cache, int row, int layer, int column);
// Object at a native column: priority number in bits 8-11, colour index in bits 0-7; 0 none.
uint32_t KvTerrainNativeObject(const KvTerrainCache *cache, int row, int column);

// ---- helpers shared with the row builders ------------------------------------------------

// VRAM word `address` as the row's snapshot holds it (negative: the fixed graphics).
uint16_t KvTerrainVramWord(const KvTerrainCache *cache, const KvCaptureRow *row, int32_t address);
// Window-mask test of layer `layer` (0 BG1, 1 BG2, 2 BG3, 4 objects, 5 colour window) at
// window column `column` with the row's window words; two enabled windows combine by the
// layer's logic (WBGLOG, WOBJLOG), as the PPU combines them on every path.
bool KvTerrainWindow(const KvCaptureRow *row, int layer, int column);
