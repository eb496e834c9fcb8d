// The overlays: the map-selection preview's rectangle, restart, texture size and fill, and a
// planned construction's footprint, outline and cell grid.
#include "host/menus/previews.h"
#include "host/menus/menu_state.h"

#include <algorithm>
#include <cmath>


// Places the overlays and draws or fills them. The map preview is a rectangle, a texture size and
// a pixel fill; the build and clipboard outlines are lines sent through the canvas callbacks. For
// those, a cell becomes 8 map pixels, loses the camera or scroll, passes through the renderer's
// projection if there is a renderer, and is then scaled from the view to the destination
// rectangle. Only the restart touches the menus' shared record; the rest works from its arguments.
// Both outline functions lift their clip and blending again after drawing.
void kv_map_preview_restart(bool complete) {
  g_kv_menus.preview_expanded = 0;
  g_kv_menus.preview_complete = complete ? 1 : 0;
  g_kv_menus.preview_started = -1;
}

KvFRect map_selection_preview_rect(int width, int height, KvViewport view, KvVideoRect d, bool expanded) {
  // The largest 1.2 to 1 rectangle that fits, centred. At 1920 x 1080 the height decides: 1296 x
  // 1080 at x 312. At 1000 x 1000 the width decides: 1000 x 833.3 at y 83.3.
  if (expanded) {
    const double w = std::min(1.2 * height, double(width)), h = w / 1.2;
    return {float((width - w) / 2), float((height - h) / 2), float(w), float(h)};
  }
  // An empty view gives scale 0 instead of a division by zero, so the rectangle shrinks to nothing
  // at the destination's corner.
  const double sx = view.width > 0 ? double(d.w) / view.width : 0, sy = view.height > 0 ? double(d.h) / view.height : 0;
  return {float((view.x + 48) * sx + d.x), float((view.y + 88) * sy + d.y), float(120 * sx), float(100 * sy)};
}

void kv_preview_texture_size(KvFRect rect, int *w, int *h) {
  auto side = [](float v, int least) {
    // Infinity and NaN count as 0 and so end at the minimum; converting them to int would be
    // undefined. A width of 300.2 gives 301.
    const double c = std::isfinite(v) ? std::ceil(double(v)) : 0;
    return int(std::clamp(c, double(least), 2048.0));
  };
  *w = side(rect.w, 120);
  *h = side(rect.h, 100);
}

void kv_preview_fill(uint32_t *pixels, int pitch, const uint8_t *classes, const uint8_t *reveal, int w, int h,
                     const uint32_t *palette, int32_t counter) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * size_t(w) + size_t(x);
      uint8_t c = classes[i];
      // Reveal steps are 0 to 255, so a negative counter hides the whole picture and 255 or more
      // shows all of it. The class test also bounds the palette index below.
      if (int32_t(reveal[i]) > counter || c >= KV_RENDER_PREVIEW_COLOURS) c = 0;
      pixels[size_t(y) * size_t(pitch) + size_t(x)] = palette[c];
    }
}

int kv_build_footprint(uint32_t tool) {
  static const int large[5] = {4, 4, 6, 4, 4};
  if (tool >= 10 && tool <= 14) return large[tool - 10];
  return tool < 5 ? 1 : 3;
}

namespace {

// The map pixel at the guest screen's top left corner before the zoom: the view origin (guest
// camera plus the pan) with the scroll correction.
double CityCameraX(const KvRendererState *r) { return double(r->origin_x) + r->correction_x; }
double CityCameraY(const KvRendererState *r) { return double(r->origin_y) + r->correction_y; }

}  // namespace

void draw_build_preview(const KvMenuCanvas *c, const KvConstructionRequest *plan, uint32_t tool, int scroll_x,
                        int scroll_y, const KvRendererState *renderer, KvViewport view, KvVideoRect d) {
  // An empty plan must stop here, because count - 1 would wrap around as an index; the view's
  // sizes are divisors further down.
  if (!c || !plan || plan->count == 0 || view.width <= 0 || view.height <= 0) return;
  const int f = kv_build_footprint(tool);
  const KvConstructionCell a = plan->cells[0], b = plan->cells[plan->count - 1];
  // The plan's first and last cells are taken as opposite corners, in either order, so a drag to
  // the left or upward works too. With footprint 3 and x from 10 to 16, left is 10 and right is
  // 19: nine cells, or three buildings.
  const int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
  const int right = std::max(a.x, b.x) + f, bottom = std::max(a.y, b.y) + f;
  double cam_x = 8.0 * scroll_x, cam_y = 8.0 * scroll_y;
  if (renderer) {
    cam_x = CityCameraX(renderer);
    cam_y = CityCameraY(renderer);
  }
  double px0 = 8.0 * left - cam_x, py0 = 8.0 * top - cam_y, px1 = 8.0 * right - cam_x, py1 = 8.0 * bottom - cam_y;
  if (renderer) {
    KvRendererProjectCity(renderer, &px0, &py0);
    KvRendererProjectCity(renderer, &px1, &py1);
  }
  const double sx = double(d.w) / view.width, sy = double(d.h) / view.height;
  const double X0 = (px0 + view.x) * sx + d.x, Y0 = (py0 + view.y) * sy + d.y;
  const double X1 = (px1 + view.x) * sx + d.x, Y1 = (py1 + view.y) * sy + d.y;
  // The grid loops below convert quotients of these values to int, which needs finite numbers.
  if (!std::isfinite(X0) || !std::isfinite(Y0) || !std::isfinite(X1) || !std::isfinite(Y1)) return;
  const double step_x = (X1 - X0) * f / (right - left), step_y = (Y1 - Y0) * f / (bottom - top);
  c->blend(c->user, true);
  c->color(c->user, 255, 230, 60, 220);
  // The top 46 guest rows hold the HUD, so the lines are cut off below it.
  const int clip_top = std::max(d.y, int((view.y + 46) * sy + d.y));
  const int clip_bottom = d.y + d.h;
  c->clip(c->user, d.x, clip_top, d.w, std::max(0, clip_bottom - clip_top));
  c->outline(c->user, float(X0), float(Y0), float(X1 - X0), float(Y1 - Y0));
  // Lines less than 4 output pixels apart are left out. The test also keeps a zero or negative
  // step from being used as a divisor.
  if (step_x >= 4) {
    for (int i = std::max(0, int(std::floor((d.x - X0) / step_x))) + 1; i < (right - left) / f; ++i) {
      const double x = X0 + i * step_x;
      if (x >= d.x + d.w) break;
      c->line(c->user, float(x), float(Y0), float(x), float(Y1));
    }
  }
  if (step_y >= 4) {
    for (int i = std::max(0, int(std::floor((clip_top - Y0) / step_y))) + 1; i < (bottom - top) / f; ++i) {
      const double y = Y0 + i * step_y;
      if (y >= clip_bottom) break;
      c->line(c->user, float(X0), float(y), float(X1), float(y));
    }
  }
  c->clip(c->user, 0, 0, -1, -1);
  c->blend(c->user, false);
}

namespace {

// Output point of a cell corner (cells in the guest picture's 8-pixel grid).
void CellCorner(int cx, int cy, int scroll_x, int scroll_y, const KvRendererState *renderer, KvViewport view,
                KvVideoRect d, double *X, double *Y, double *gx, double *gy) {
  double px = 8.0 * (cx - scroll_x), py = 8.0 * (cy - scroll_y);
  // With a renderer its camera replaces the scroll. The guest point is handed back before the view
  // offset is added, since the caller's HUD test is in guest coordinates.
  if (renderer) {
    px = 8.0 * cx - CityCameraX(renderer);
    py = 8.0 * cy - CityCameraY(renderer);
    KvRendererProjectCity(renderer, &px, &py);
  }
  *gx = px;
  *gy = py;
  *X = (px + view.x) * double(d.w) / view.width + d.x;
  *Y = (py + view.y) * double(d.h) / view.height + d.y;
}

}  // namespace

void kv_preview_draw_cell_outline(const KvMenuCanvas *c, const KvCellSelection &s, bool fits, int scroll_x,
                                  int scroll_y, const KvRendererState *renderer, KvViewport view, KvVideoRect d) {
  if (!c || s.w <= 0 || s.h <= 0 || view.width <= 0 || view.height <= 0) return;
  // At most 256 x 256 cells are looked at: more never fit on the picture.
  const int w = std::min(s.w, 256), h = std::min(s.h, 256);
  // Cells outside the block count as unselected, so border cells get their outer edges. The row
  // stride stays s.w even when w was limited to 256.
  auto selected = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return false;
    return !s.occupied || s.occupied[size_t(y) * size_t(s.w) + size_t(x)] != 0;
  };
  c->blend(c->user, true);
  if (fits) c->color(c->user, 255, 230, 60, 240);
  else c->color(c->user, 255, 70, 70, 240);
  c->clip(c->user, d.x, d.y, d.w, d.h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!selected(x, y)) continue;
      double X0, Y0, X1, Y1, gx0, gy0, gx1, gy1;
      CellCorner(s.x0 + x, s.y0 + y, scroll_x, scroll_y, renderer, view, d, &X0, &Y0, &gx0, &gy0);
      CellCorner(s.x0 + x + 1, s.y0 + y + 1, scroll_x, scroll_y, renderer, view, d, &X1, &Y1, &gx1, &gy1);
      // Judged by the cell's top left corner alone. A skipped cell still counts as selected for
      // its neighbours, so no edge is drawn along the HUD's border.
      if (gy0 < 46 || (gx0 < 56 && gy0 < 224)) continue;  // under the HUD
      if (!selected(x, y - 1)) c->line(c->user, float(X0), float(Y0), float(X1), float(Y0));
      if (!selected(x, y + 1)) c->line(c->user, float(X0), float(Y1), float(X1), float(Y1));
      if (!selected(x - 1, y)) c->line(c->user, float(X0), float(Y0), float(X0), float(Y1));
      if (!selected(x + 1, y)) c->line(c->user, float(X1), float(Y0), float(X1), float(Y1));
    }
  c->clip(c->user, 0, 0, -1, -1);
  c->blend(c->user, false);
}
