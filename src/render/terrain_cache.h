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

// ---- layouts ------------------------------------------------------------------------------

// One span cell (six u32). The row's word 9 bit 14 chooses its form: clear, `base`, `roof`
// and `warning` are 4bpp character rows (plane k in bits 8k..8k+7, bit 7 of each byte the
// leftmost pixel); set, they are game tile numbers (bits 0-9; 0xFFFFFFFF none; `warning`
// bit 15 set none) that the resolver looks up in `resources`.
struct TerrainTile {
  uint32_t base;
  uint32_t roof;
  uint32_t attributes;  // see KV_TILE_* below
  uint32_t warning;
  uint32_t expected;    // BG entries the core should show: base bits 0-15, roof bits 16-31
  uint32_t staged;      // BG entries the guest shows, same layout
};
static_assert(sizeof(TerrainTile) == 24);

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

enum : uint32_t {
  KV_CAPTURE_ROW_WORDS = 311,
  KV_NATIVE_ROW_WORDS = 202,
  KV_NATIVE_PAIRS = 33,    // columns captured per layer in the full form
  KV_NATIVE_SLIVERS = 90,  // sliver descriptors a row can hold
};

// Per-row record (311 u32): words 0 fine x, 1 native x, 2-5 TM TS TMW TSW, 6 window select
// (W12SEL | W34SEL << 8 | WOBJSEL << 16), 7 window logic (WBGLOG | WOBJLOG << 8), 8 window
// edges WH0..WH3, 9 CGADSUB plus the row flags, 10 CGWSEL, 11 fixed colour, 12-43 colour
// table, 44-299 sub-screen BG3 indexes (or BG3 parameters in 44-48), 300 VRAM snapshot,
// 301 terrain character base, 302 warning character base, 303 source row, 304-306 city
// offsets, 307 object list, 308 zoom step, 309 zoom offset, 310 object-list x addend.
struct KvCaptureRow {
  uint32_t w[KV_CAPTURE_ROW_WORDS];
};
static_assert(sizeof(KvCaptureRow) == 311 * 4);

enum : uint32_t {
  KV_ROW_FINE_X = 0,
  KV_ROW_NATIVE_X = 1,
  KV_ROW_TM = 2,
  KV_ROW_TS = 3,
  KV_ROW_TMW = 4,
  KV_ROW_TSW = 5,
  KV_ROW_WINDOW_SELECT = 6,
  KV_ROW_WINDOW_LOGIC = 7,
  KV_ROW_WINDOW_EDGES = 8,
  KV_ROW_FLAGS = 9,
  KV_ROW_CGWSEL = 10,
  KV_ROW_FIXED = 11,
  KV_ROW_COLOURS = 12,
  KV_ROW_SUB_BG3 = 44,
  KV_ROW_SNAPSHOT = 300,
  KV_ROW_CHAR_BASE = 301,
  KV_ROW_WARNING_BASE = 302,
  KV_ROW_SOURCE = 303,
  KV_ROW_CITY_BASE = 304,
  KV_ROW_CITY_ROOF = 305,
  KV_ROW_CITY_WARNING = 306,
  KV_ROW_OBJECTS = 307,
  KV_ROW_ZOOM_STEP = 308,
  KV_ROW_ZOOM_OFFSET = 309,
  KV_ROW_OBJECT_X = 310,
};

// Row flags (bits of word 9; bits 0-7 hold CGADSUB).
enum : uint32_t {
  KV_ROWF_SUB_SCENE = 1u << 8,       // main shows the backdrop, captured BG1/BG2 on the sub screen
  KV_ROWF_NATIVE_BG = 1u << 9,       // captured BG layers valid in the native columns
  KV_ROWF_REPAIR = 1u << 10,
  KV_ROWF_REPAIR_ROOF = 1u << 11,
  KV_ROWF_STRIP = 1u << 12,          // warning suppressed left of native column 56
  KV_ROWF_STRIP_ALL = 1u << 13,      // with the strip flag: suppressed everywhere
  KV_ROWF_TILE_NUMBERS = 1u << 14,
  KV_ROWF_CITY = 1u << 15,
  KV_ROWF_OBJECT_LIST = 1u << 16,
  KV_ROWF_LIST_OUTSIDE = 1u << 17,   // with the list flag: not inside the native columns
  KV_ROWF_SUB_BG3_PARAMS = 1u << 18,
  KV_ROWF_BANDS = 1u << 19,
  KV_ROWF_ZOOMED = 1u << 20,
};

// Per-row capture of the PPU line (202 u32): words 0-2 fine scroll of BG1-BG3, word 3 flags,
// then 66 words per layer: 33 (character row, tilemap entry) pairs in the full form, or five
// parameters (coarse scroll, line position, tilemap base, character base, screen size) in the
// descriptor form, with up to 90 sliver descriptors in the words the pairs leave free.
struct KvNativeRow {
  uint32_t w[KV_NATIVE_ROW_WORDS];
};
static_assert(sizeof(KvNativeRow) == 202 * 4);

enum : uint32_t {
  KV_NATIVE_FLAGS = 3,
  KV_NATIVE_LAYERS = 4,            // first word of layer 0
  KV_NATIVE_LAYER_WORDS = 66,
  KV_NATIVEF_BG3_PRIORITY = 1u << 0,
  KV_NATIVEF_WHOLE_LINE = 1u << 1,
  KV_NATIVEF_DESCRIPTORS = 1u << 2,
  KV_NATIVEF_SLIVERS = 1u << 3,
  KV_NATIVEF_SLIVER_SHIFT = 8,     // sliver count in bits 8-14
};

// Word index of sliver k's first word in a native row.
constexpr uint32_t KvNativeSliverWord(uint32_t k) { return 9 + 66 * (k / 30) + 2 * (k % 30); }

// `resources` layout (u32 words; two VRAM words per u32, the even address low).
enum : uint32_t {
  KV_RES_ENTRIES = 0,        // [0, 1024): base entry | roof entry << 16 per tile number
  KV_RES_FLAGS = 1024,       // [1024, 2048): ROM flag byte per tile number
  KV_RES_FIXED = 2048,       // [2048, 10240): ROM bytes 0x30000..0x37FFF (negative VRAM addresses)
  KV_RES_SNAPSHOTS = 10240,  // then 16,384-word VRAM snapshots
  KV_RES_SNAPSHOT_WORDS = 16384,
};

// Object-list entry (six u32 in `city`): x, size, row word, attribute word (bit 16: wrap the
// row to 8 bits), character base (bit 31 fixed graphics, bit 30 with 4 characters a row),
// smallest x. A list at L: word L the bucket count n, then (first entry, entry count) per
// bucket (8 x n buckets for a banded list), then the entries; a bucket's first entry counts
// entries from the start of the entry area.
enum : uint32_t { KV_OBJ_ENTRY_WORDS = 6, KV_OBJ_WRAP = 1u << 16, KV_OBJ_FIXED = 1u << 31, KV_OBJ_WIDE = 1u << 30 };

// First word of the entry area of the object list at `list` with n buckets per band.
constexpr uint32_t KvObjectListEntries(uint32_t list, uint32_t n, bool banded) {
  return list + 1 + 2 * n * (banded ? 8 : 1);
}

struct KvTerrainCache {
  uint32_t width;    // output columns, 1..4096
  uint32_t height;   // output rows, 1..4096
  uint32_t stride;   // span cells per row: (width + 14) >> 3, or wider after KvTerrainSpanWidth
  TerrainTile *tiles;      // height x stride
  uint32_t *palette;       // height x 256 CGRAM words
  KvCaptureRow *rows;      // height
  uint32_t deferred_count; // markers written this frame
  uint32_t *overlays;      // two words per pixel: layer word, object word
  KvNativeRow *native_rows;  // height
  uint32_t *resources;
  uint32_t resources_capacity;  // u32 words
  uint32_t vram_snapshots;
  uint32_t *city;
  uint32_t city_capacity;  // u32 words
  uint32_t city_used;      // u32 words
};

// Overlay words.
enum : uint32_t {
  KV_LAYER_NATIVE = 1u << 31,   // native layering
  KV_LAYER_SAMPLED = 1u << 30,  // BG1 and BG3 sampled from the capture
  KV_LAYER_NO_BG1 = 1u << 29,   // with sampled: BG3 only
  KV_OBJECT_NO_WARNING = 1u << 31,
};

// ---- lifecycle ---------------------------------------------------------------------------

// Allocates for a new output size. Sizes outside 1..4096 fail; the same size with arrays
// present succeeds and keeps everything; a failed allocation keeps the old cache.
bool KvTerrainResize(KvTerrainCache *cache, int width, int height);
void KvTerrainDestroy(KvTerrainCache *cache);
// Makes the stride cover `span` source pixels (1..65,536); failure keeps the old cells.
bool KvTerrainSpanWidth(KvTerrainCache *cache, uint32_t span);

// ---- queries -----------------------------------------------------------------------------

TerrainTile KvTerrainRawTile(const KvTerrainCache *cache, int row, int cell);
TerrainTile KvTerrainResolveTile(const KvTerrainCache *cache, int row, int cell);
// Tilemap entry in bits 32-47, character row in bits 0-31 (0 for a bad layer or column).
uint64_t KvTerrainNativeTile(const KvTerrainCache *cache, int row, int layer, int column);
// Object at a native column: priority number in bits 8-11, colour index in bits 0-7; 0 none.
uint32_t KvTerrainNativeObject(const KvTerrainCache *cache, int row, int column);

// ---- resolvers (ARGB, alpha 0xFF) --------------------------------------------------------

uint32_t KvTerrainPixel(const KvTerrainCache *cache, int x, int y);
uint32_t KvNativePixel(const KvTerrainCache *cache, int x, int y);
uint32_t KvRelocatedNativePixel(const KvTerrainCache *cache, uint32_t marker);
// The terrain pixel at a sub-pixel position (fractions in 1/65536 pixel) for a zoomed row
// presented on a larger display; origin_y is the first output row of the zoomed picture.
uint32_t KvTerrainZoomPixel(const KvTerrainCache *cache, int x, int y, uint32_t fx, uint32_t fy, int origin_y);

// ---- helpers shared with the row builders ------------------------------------------------

// VRAM word `address` as the row's snapshot holds it (negative: the fixed graphics).
uint16_t KvTerrainVramWord(const KvTerrainCache *cache, const KvCaptureRow *row, int32_t address);
// Window-mask test of layer `layer` (0 BG1, 1 BG2, 2 BG3, 4 objects, 5 colour window) at
// window column `column` with the row's window words; `force_or` combines two windows by OR.
bool KvTerrainWindow(const KvCaptureRow *row, int layer, int column, bool force_or);
