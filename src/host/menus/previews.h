// Two overlays drawn over the game picture before the menus: the map generator's own preview
// on the game's map-selection screen (small at the game's picture spot, or expanded to the
// output) and the outline of a construction planned with the mouse, with a grid of the
// tool's footprint, projected through the city view's zoom.
#pragma once

#include <cstdint>

#include "host/files/video_settings.h"
#include "host/menus/canvas.h"
#include "render/render_services.h"
#include "sim/tools/construction.h"

struct KvFRect {
  float x, y, w, h;
};

// The map-selection preview's state is in the menus' record (host/menus/menu_state.h).
// A new preview was generated: collapsed, its reveal started afresh, and shown whole at once
// when only its look changed (`complete`, a terrain style or land type step).
void kv_map_preview_restart(bool complete);

// The preview's rectangle in output pixels for an output of width x height, the view and the
// picture's destination rectangle.
KvFRect map_selection_preview_rect(int width, int height, KvViewport view, KvVideoRect destination, bool expanded);
// The texture size for a rectangle: its size rounded up, at least 120 x 100, at most 2,048.
void kv_preview_texture_size(KvFRect rect, int *w, int *h);
// Fills w x h ARGB pixels (pitch in pixels) from the raster planes: palette[class], class 0
// where the reveal step is above the counter or the class is above 37.
void kv_preview_fill(uint32_t *pixels, int pitch, const uint8_t *classes, const uint8_t *reveal, int w, int h,
                     const uint32_t *palette, int32_t counter);

// The footprint of a build tool in cells: 4, 4, 6, 4, 4 for tools 10-14, 1 below 5, else 3.
int kv_build_footprint(uint32_t tool);
// Draws the plan's outline and grid. `renderer` is the widescreen renderer when it is on (its
// camera and zoom projection), else null (8 x the scroll the plan was made at).
void draw_build_preview(const KvMenuCanvas *canvas, const KvConstructionRequest *plan, uint32_t tool,
                        int scroll_x, int scroll_y, const KvRendererState *renderer, KvViewport view,
                        KvVideoRect destination);

// The clipboard outline: a block of w x h cells from (x0, y0), each selected unless `occupied`
// (w x h tile words) holds 0 for it, outlined along the edges that do not touch another
// selected cell; yellow, or red when `fits` is false. Cells under the HUD are left out.
struct KvCellSelection {
  int x0, y0, w, h;
  const uint16_t *occupied;
};
void kv_preview_draw_cell_outline(const KvMenuCanvas *canvas, const KvCellSelection &selection, bool fits, int scroll_x,
                       int scroll_y, const KvRendererState *renderer, KvViewport view, KvVideoRect destination);
