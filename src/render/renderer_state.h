// The widescreen renderer's one state record and its lifecycle.
//
// The host keeps a single KvRendererState and passes it to every KvRenderer function. It
// holds the output buffer (final ARGB colours or deferred-pixel markers), the embedded
// terrain capture cache and map preview, the frame flags decided at the first line of a
// frame, the camera, sprite and map tracking, and the margin-sprite lists.
//
// Lifecycle: KvRendererInit zeroes the record (once, at start-up); KvRendererResize adopts
// an output size and allocates what the size needs (the map-tracking planes once, sized for
// the largest world; the output buffer grows and never shrinks); KvRendererDestroy frees it
// all and zeroes the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mapgen/preview.h"
#include "render/terrain_cache.h"
#include "render/viewport.h"
#include "sim/city/city.h"
#include "sim/scenarios/scenarios.h"
#include "sim/world/world.h"

struct Ppu;
struct KvWorld;
struct KvPopulation;

enum : uint32_t {
  KV_RENDER_CORE_W = 256,
  KV_RENDER_CORE_H = 224,
  KV_RENDER_MIN_W = 256,
  KV_RENDER_MIN_H = 224,
  KV_RENDER_MAX_SIDE = 4096,
  KV_SHOWN_SPRITES_MAX = 12307,
  KV_RENDER_THREADS_MAX = 8,  // threads that draw and resolve one frame
  KV_SELECTOR_SPRITES_MAX = 90,
  KV_TITLE_SIGN_SPRITES_MAX = 8,
  KV_RENDER_PREVIEW_COLOURS = 38,  // preview_colors entries 0..37 are class colours
  KV_RENDER_PREVIEW_LAND = 38,     // preview_colors[38]: land type (host)
  KV_RENDER_PREVIEW_NUMBER = 39,   // preview_colors[39]: map number shown (host)
  KV_RENDER_SETUP_FONT = 1024,
  KV_RENDER_CLIPBOARD_FONT = 2048,
  KV_RENDER_MINIMAP_FONT = 320,
  KV_RENDER_STAGE_TIMERS = 8,
  KV_RENDER_CITY_SPAN_SLOTS = 6,
  KV_RENDER_MAP_CELLS = 12288000,  // 3840 x 3200, the largest world
  KV_RENDER_MAP_CHUNKS = 48000,    // 512-byte tile chunks of the largest world
  KV_RENDER_OAM_ENTRIES = 128,
};

// Deferred-pixel markers of the output buffer. Any other value is a colour.
enum : uint32_t {
  KV_DEFER_TERRAIN = 0x01000000u,    // resolved by KvTerrainPixel(x, y)
  KV_DEFER_NATIVE = 0x02000000u,     // resolved by KvNativePixel(x, y)
  KV_DEFER_RELOCATED = 0x03000000u,  // + (row << 8) + x: column x of captured row `row`
};
inline bool KvIsRelocatedMarker(uint32_t v) { return (v & 0xFF000000u) == KV_DEFER_RELOCATED; }
inline uint32_t KvRelocatedMarker(uint32_t row, uint32_t x) {
  return KV_DEFER_RELOCATED + ((row & 0xFFF) << 8) + (x & 0xFF);
}

// Profile tick accumulators, in this order (the host's columns "objects_ms" ... "map_track_ms").
enum KvRenderStage : int {
  KV_STAGE_OBJECTS = 0,
  KV_STAGE_TERRAIN_CAPTURE = 1,
  KV_STAGE_ROWS = 2,
  KV_STAGE_NATIVE_CAPTURE = 3,
  KV_STAGE_REPAIR = 4,
  KV_STAGE_HUD = 5,
  KV_STAGE_POINTER = 6,
  KV_STAGE_MAP_TRACK = 7,
};

// One margin sprite: OAM slot or -1, core-picture position, size and self-contained flags,
// OAM-format tile word and attribute word (bit 31: character from the ROM's sprite graphics).
struct KvShownSprite {
  int32_t slot;
  int32_t x, y;
  uint8_t large;
  uint8_t self_contained;
  uint16_t tile;
  uint32_t attributes;
};

// A sprite of a metasprite record (the scenario selector or the title sign).
struct KvSelectorSprite {
  int32_t x, y, tile, attributes;
  uint8_t large;
  uint8_t added;  // 1: the game does not draw this sprite itself
};

// A view label of the zoomed map screen.
struct KvViewLabel {
  int32_t x, y;            // output position of the label square
  int32_t cell_x, cell_y;  // map cell
  int32_t size;            // square side in output pixels
};

typedef uint64_t (*KvRendererRevisionFn)(void);
typedef uint64_t (*KvRendererClockFn)(void);

// A run of map tile words of one row, shared by the rows of a frame that need it.
struct KvCitySpanSlot {
  const uint16_t *tiles;  // tile array the run was copied from
  int32_t first_column;
  int32_t map_row;
  int32_t columns;        // map columns
  int32_t rows;           // map rows
  int32_t length;         // tile words in the run
  uint32_t index;         // index of the run in the cache's `city` (16-bit units)
  uint8_t plane;          // plane flag
};

// The frame's banded object list, kept while its inputs are unchanged.
struct KvObjectsListCache {
  uint32_t list_index;  // index of the list in the cache's `city`
  uint32_t key[6];      // list width, core_x, OBSEL, OAMADDL, shown_count, hiding flags
  uint8_t oam_low[512];
  uint8_t oam_high[32];
  int16_t sprite_offset[KV_RENDER_OAM_ENTRIES];
  uint8_t sprite_y[KV_RENDER_OAM_ENTRIES];
  uint8_t sprite_settle[KV_RENDER_OAM_ENTRIES];
  KvShownSprite shown[KV_SHOWN_SPRITES_MAX];
};

// Per-frame working block of the terrain rows. Everything up to and including
// `grid_valid` is cleared at every frame start; the objects-list cache counts only while
// `grid_valid` is set.
struct KvGridScratch {
  KvCitySpanSlot slots[KV_RENDER_CITY_SPAN_SLOTS];
  uint32_t slot_count;
  uint8_t grid_valid;  // the objects-list cache is valid
  KvObjectsListCache objects;
};

// The objects that reach the core's edge columns, line by line, for the edge flags: found
// again whenever OAM or the object sizes differ from those they were found from.
struct KvEdgeObjects {
  uint8_t valid;
  uint8_t obsel;
  uint8_t oam[544];
  uint64_t lines[KV_RENDER_CORE_H][2][2];  // [line][0 left, 1 right]: bit j of OAM entry j
};

struct KvRendererState {
  KvRendererClockFn profile_clock;                // host: performance counter, or none
  uint64_t profile_ticks[KV_RENDER_STAGE_TIMERS];  // KvRenderStage order; the host clears them
  KvRendererRevisionFn vram_revision;             // host: KvPpuVramRevision
  uint64_t snapshot_vram_revision;  // VRAM revision of the last VRAM snapshot of the terrain rows
  const Ppu *snapshot_vram_ppu;     // PPU whose VRAM that snapshot copied
  KvGridScratch grid_scratch;

  KvMapgenPreview map_preview;  // host: the map-selection preview
  uint8_t map_select_visible;   // from KvRendererMapPreviewVisible at each frame start
  uint32_t preview_colors[40];  // 0..37 class colours; 38 land type (host); 39 map number (host)
  uint32_t menu_style;          // host: terrain style shown by the menu rows
  uint32_t menu_land_type;      // host: land type shown by the menu rows
  uint32_t menu_world_size;     // host: world size 0..5
  struct {
    uint8_t glyphs[KV_RENDER_SETUP_FONT];  // 128 glyphs of 8 one-byte rows
    uint8_t ready;
  } setup_font;
  uint32_t setup_screen;  // host: city-setup screen code (9, 22 or 0)

  int32_t width, height;    // output size
  int32_t core_x, core_y;   // the 256 x 224 core inside it
  double pixel_aspect, scale;
  KvViewport pending_view;  // adopted at the next frame start
  double zoom;              // city zoom; 0 after Init (taken as 1)
  uint8_t focus_pending, focus_hold;
  double focus_x, focus_y;  // map point to focus
  uint8_t zoom_view, hud_layout, map_view, labels_ready;  // frame flags
  KvViewLabel *labels;      // owned
  uint32_t label_count, label_capacity;
  uint16_t *label_plane;    // owned: label index + 1 per output pixel, 0 none
  uint64_t label_plane_capacity;
  uint32_t *pixels;         // owned output buffer, width x height, pitch width
  KvTerrainCache cache;
  uint8_t defer_terrain;    // markers may be written
  uint8_t line_native;      // the current line is captured natively
  uint8_t spans_off;        // KV_TERRAIN_SPANS begins with "0"
  uint32_t *overlay;        // owned: 224 x 256 guest overlay plane of the core (0 = transparent)
  uint8_t adviser, native_compose;  // frame flags
  uint64_t pixel_capacity;  // elements allocated in `pixels`
  const uint8_t *rom;       // cartridge image as loaded (not owned)
  uint64_t rom_size;
  uint8_t is_us;
  KvWorld *world;            // host: the large world
  KvPopulation *population;  // host: the population record
  KvMarsScenarioStats mars;       // host: the extra scenario's goal figures
  int32_t wood_layer;        // menu backdrop layer (0 = BG1), -1 none
  int32_t wood_step;
  uint16_t wood_rows[32];
  uint8_t title_screen, rows_composed, wide_hud, pan_panel;  // frame flags
  uint8_t host_pan;                                          // host: middle-button drag pan enabled
  uint8_t pan_hud, city_input;                               // frame flags
  uint8_t pointer_shown, pointer_in_hud, middle_pan, clip_tool;  // host
  struct {
    uint8_t bytes[KV_RENDER_CLIPBOARD_FONT];  // 128 glyphs of 8 x 8, two bit planes per row
    uint8_t ready;
  } clip_font;
  struct {
    uint8_t bytes[KV_RENDER_MINIMAP_FONT];
    uint8_t ready;
  } minimap_font;
  int32_t pointer_x, pointer_y;  // host: pointer in guest-screen coordinates
  struct {
    uint8_t shown;
    int32_t x, y;
  } ui_pointer;  // host: the host menu pointer
  struct {
    int32_t sprite;  // OAM entry, -1 none
    int32_t x;
    int32_t step;
  } title_row;
  uint8_t tracking, view_dirty;
  int32_t repaired;                // cells repaired in the current frame (per pixel)
  int32_t origin_x, origin_y;      // view origin in map pixels
  int32_t scroll_x, scroll_y;      // low byte of BG2 scroll at the last frame start
  int32_t correction_x, correction_y;  // -8..8
  int32_t steady_frames;
  int32_t camera_x, camera_y;      // guest camera in map pixels at the last frame start
  double pan_x, pan_y;             // pan offset in map pixels
  uint8_t sprites_tracked;
  uint16_t sprite_x[KV_RENDER_OAM_ENTRIES];
  int16_t sprite_offset[KV_RENDER_OAM_ENTRIES];
  uint16_t sprite_attr[KV_RENDER_OAM_ENTRIES];
  uint8_t sprite_y[KV_RENDER_OAM_ENTRIES];
  uint8_t sprite_settle[KV_RENDER_OAM_ENTRIES];
  Ppu *ppu_shadow;                 // owned copy of the PPU at the last live city frame
  uint16_t *snapshot_tiles;        // owned, KV_RENDER_MAP_CELLS: tiles shown during a map-load hold
  uint16_t *previous_tiles;        // owned, KV_RENDER_MAP_CELLS: tiles at the last frame start
  uint8_t *change_plane;           // owned, KV_RENDER_MAP_CELLS: cells changed since the last frame start
  uint64_t *chunk_revisions;       // owned, KV_RENDER_MAP_CHUNKS
  int32_t snapshot_bytes;          // byte length of the tracked tile array
  uint8_t snapshot_valid, hold, hold_saw_dark;
  uint8_t snapshot_large;
  uint8_t snapshot_size[4];        // the world's four size flags at the snapshot
  int32_t hold_frames;
  int32_t snapshot_origin[2];
  uint8_t edge_flags[KV_RENDER_CORE_H];  // bit 0: left 8 core columns carry no overlay; bit 1: right 8
  KvEdgeObjects edge_objects;      // the objects the edge flags look at
  uint8_t ninth_scenario;          // host
  KvShownSprite shown[KV_SHOWN_SPRITES_MAX];  // host: margin sprites of vehicles and fleet
  int32_t shown_count;
  KvSelectorSprite selector[KV_SELECTOR_SPRITES_MAX];
  int32_t selector_count;
  KvSelectorSprite title_sign[KV_TITLE_SIGN_SPRITES_MAX];
  int32_t title_sign_count;
  uint32_t *host_sprite_buffer;    // transient row buffer of the row pipeline
  struct KvResolvePool *resolve_pool;  // owned: the threads that share a frame's rows, started at first use
  struct KvZoomJob *zoom_job;          // owned: the zoomed rows' shared job, which may outlive the call
  int32_t render_threads;          // threads a frame's rows are shared by: 0 from the usable cores
  int32_t frame_threads;           // the threads of this frame's rows (KvRendererThreads at line 0)
  uint8_t margins_later;           // KvZoomLater: what of the line being drawn waits for the frame end
  uint8_t margins_pending[KV_RENDER_CORE_H];  // KvZoomLater: what of each core line's zoomed row is still to resolve
  int32_t margins_pending_count;
};

// What of a zoomed core line's row is resolved with the frame's last rows, which the frame's
// threads share: nothing, its margins (the core's columns resolved at the line), or the whole
// row (nothing of the line writes into it after the zoomed city).
enum KvZoomLater : uint8_t { KV_ZOOM_LATER_NONE = 0, KV_ZOOM_LATER_MARGINS = 1, KV_ZOOM_LATER_ROW = 2 };

// Zeroes the record and stores the image (not copied), its size and whether it is the US one.
void KvRendererInit(KvRendererState *state, const uint8_t *rom, uint64_t rom_size, bool is_us);
// Adopts a viewport: width 256..4096, height 224..4096, the core inside. False (old size
// kept) for a refused viewport or a failed allocation.
bool KvRendererResize(KvRendererState *state, KvViewport view);
// Frees every owned buffer and zeroes the record.
void KvRendererDestroy(KvRendererState *state);
// The current viewport of the record.
KvViewport KvRendererView(const KvRendererState *state);
