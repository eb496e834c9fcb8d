// The renderer's city rows (internal to src/render): the terrain capture of a city row into
// the terrain cache, the power-warning queries, the rows that continue the city and the
// guest's screens into the margins, and the zoomed city view with its labels.
//
// Coordinates: a row function takes a line n relative to the core (negative above it, 224
// and more below it) and draws output row core_y + n. Map pixels are 8 per cell; a row
// with origin (ox, oy) shows map pixel (ox + d, oy + n + 1) at core column d.
#pragma once

#include <cstdint>

#include "render/render_services.h"
#include "render/renderer_state.h"

struct Ppu;

// ---- the live map ------------------------------------------------------------------------

// The tile words a row reads: the world's tiles when a world is active, else the guest's
// 120 x 100 map in work RAM at $7F:0200; during a map-load hold (when `held`) the snapshot.
struct KvCityMap {
  const uint8_t *bytes;  // little-endian tile words, row-major; null when there is none
  int32_t columns, rows;
  uint16_t At(int32_t column, int32_t row) const { return Cell(size_t(row) * size_t(columns) + size_t(column)); }
  uint16_t Cell(size_t i) const { return uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8); }  // row-major index
  bool Contains(int32_t column, int32_t row) const {
    return bytes && column >= 0 && row >= 0 && column < columns && row < rows;
  }
};
KvCityMap KvCityLiveMap(const KvRendererState *state, const uint8_t *wram);
KvCityMap KvCityShownMap(const KvRendererState *state, const uint8_t *wram);

// ROM tables of a tile number (0..957): base and roof BG entries, flag byte. False when the
// table entry lies outside the image.
bool KvCityBaseEntry(const KvRendererState *state, uint32_t tile, uint16_t *entry);
bool KvCityRoofEntry(const KvRendererState *state, uint32_t tile, uint16_t *entry);
uint8_t KvCityTileFlags(const KvRendererState *state, uint32_t tile);
// A tile word that shows the power warning: number <= 957 other than 636 and 652, ROM
// flag bit 0, not powered.
bool KvCityShowsWarning(const KvRendererState *state, uint16_t word);

// The guest's BG tilemap entry under screen point (x, y) of `layer` (0 BG1 .. 2 BG3), with
// the layer's scroll, screen base and tile size.
uint16_t KvCityBgEntry(const Ppu *ppu, int layer, int x, int y);

// The `KV_GPU_REPAIR_REFERENCE` switch (the line composition reads it through this).
bool KvCityRepairReference(void);
// Row n (relative to the core) is one of the guest picture's 224 lines; the rows above and
// below the core are margins in every column.
inline bool KvCityCoreRow(int n) { return n >= 0 && n <= 223; }

// render_row composes a city row's pixels by map groups (8 pixels of one map cell at a time,
// plain pixels from a colour table); with per-pixel composition on, every pixel goes through
// the city pixel rules one at a time: the reference that the groups must match bit for bit.
// It also turns off the backdrop spans of the other screens' extension rows.
void KvCityRowsPerPixel(bool on);

// ---- terrain rows ------------------------------------------------------------------------

// What a row's capture shares with the frame's other rows: the VRAM snapshot and the city
// spans, which KvRendererTerrainRowShared finds or appends to the cache (rows in drawing
// order); the rest of terrain_row writes only the row's own records, so rows whose shared part
// was found beforehand may be captured by several threads at once.
// `before`, when given, is the shared part of the row found just before in the same run of
// rows, with nothing of the guest's changed since: the row takes its VRAM snapshot, and its
// spans when it reads the same map rows, which finding them again would give (neighbouring
// rows of a zoomed city read the same map rows).
struct KvRowShared {
  bool resources = false, spans = false;
  uint32_t snapshot = 0, base = 0, roof = 0, warning = 0;
  int32_t first_column = 0, map_row = 0;  // the map column and row the spans start at
};
void KvRendererTerrainRowShared(KvRendererState *state, const Ppu *ppu, const uint8_t *wram, int line, int32_t ox,
                                int32_t oy, KvRowShared *out, const KvRowShared *before = nullptr);
// The row's capture; without `shared` its shared part is found first.
void terrain_row(KvRendererState *state, const Ppu *ppu, const uint8_t *wram, int line, int32_t ox, int32_t oy,
                 const KvRowShared *shared = nullptr);
uint32_t terrain_planes(const KvRendererState *state, const Ppu *ppu, const uint8_t *wram, int32_t mx, int32_t my,
                        int layer, uint16_t *entry);
bool terrain_resources(KvRendererState *state, const Ppu *ppu, uint32_t *index);
bool terrain_city_row(KvRendererState *state, const KvCityMap &map, int32_t first_column, int32_t map_row, int plane,
                      uint32_t *index);
bool terrain_objects_grid(KvRendererState *state, const Ppu *ppu, int line);
// The two halves of terrain_objects_grid: the frame's object list (found in or appended to
// the cache), and a row pointed at it.
bool KvRendererTerrainObjectsList(KvRendererState *state, const Ppu *ppu, uint32_t *list);
void KvRendererTerrainObjectsPoint(KvRendererState *state, int line, uint32_t list);

bool power_warning_cell(const KvRendererState *state, const uint8_t *wram, int32_t mx, int32_t my);
int power_warning_pixel(const KvRendererState *state, const Ppu *ppu, const uint8_t *wram, int d, int line,
                             int32_t ox, int32_t oy);
bool powered_owner_near(const KvRendererState *state, const uint8_t *wram, int32_t mx, int32_t my);
bool stale_power_warning(const KvRendererState *state, const Ppu *ppu, const uint8_t *wram, int d, int line,
                         int32_t ox, int32_t oy);

// ---- camera ------------------------------------------------------------------------------

// Zoom about the output's centre (the host zooms about the pointer with KvRendererZoomAt).
void KvRendererZoom(KvRendererState *state, double zoom);
// The Mars status panel in output pixels.
KvRendererRect mars_status_rect(const KvRendererState *state);

// ---- zoomed city rows and labels ---------------------------------------------------------

void zoom_city_row(KvRendererState *state, Ppu *ppu, const uint8_t *wram, int line, bool overlay);
// Zoomed rows first .. end - 1 (core lines; rows outside the core) drawn as render_row draws
// them one by one, shared by the renderer's threads in bands of rows when their pixels are
// resolved at once: the shared parts of the captures are found first, in row order, then
// each band captures and resolves its own rows; the rows above the core (first .. end - 1
// below 0) are resolved behind the caller, once captured, while it draws the core lines.
// The margins of core lines drawn while `margins_later` was set are resolved with the run
// (every pending line), or by KvRendererZoomPendingMargins.
void KvRendererZoomCityRows(KvRendererState *state, Ppu *ppu, const uint8_t *wram, int first, int end);
void KvRendererZoomPendingMargins(KvRendererState *state);
// Frees the record's zoomed-rows job (after the helpers are stopped).
void KvRendererZoomJobFree(KvRendererState *state);
bool view_label_near(const KvRendererState *state, const uint8_t *wram, int32_t cell_x, int32_t cell_y,
                     KvViewLabel *label);
// Side of a tile number's label square in cells (0: no label), and whether the
// label is drawn unscaled at its square on a zoomed-out map.
int KvCityLabelSize(uint32_t tile);
bool KvCityLabelRelocated(uint32_t tile);
