// The city camera operations the host calls: zoom, pan, focus and centring, the resets, the
// map-load hold request, and the mappings from the window to the guest screen and the map.
//
// The pan is kept in map pixels (pan_x, pan_y) with the view origin (origin_x, origin_y)
// equal to the guest camera plus the pan's nearest integers: every change of the pan adds
// the change of its nearest integer to the origin and drops the frame's object list.
#include <cmath>
#include <cstring>

#include "render/camera.h"
#include "render/city_rows.h"
#include "render/render_services.h"
#include "render/renderer_internal.h"
#include "sim/world/world.h"
#include "snes/wram_word.h"

namespace {

// Applies the arithmetic of camera.h to the renderer's state. Zooming, panning, centring and the
// camera reset all end in set_pan, which keeps pan and origin in step, so the pan should not be
// written elsewhere. A pointer travels the other way: KvRendererWindowToGuest turns a window
// position into a guest point, and land_point turns that into a map cell using origin, correction
// and zoom. Focus and map-load requests only set flags and values in the state here.
KvCityFrame frame_of(const KvRendererState *s) {
  return KvCityFrame{s->width, s->height, s->core_x, s->core_y, s->hud_layout != 0};
}

// Sets the pan and keeps origin = camera + nearest integer of the pan.
void set_pan(KvRendererState *s, double x, double y) {
  // Takes the difference of the rounded pans, not the rounded difference, so small moves do not
  // drift: 0.4 to 0.8 moves the origin by 1, then 0.8 to 1.2 by 0. It must read the old pan before
  // it is overwritten.
  s->origin_x += int32_t(std::lround(x) - std::lround(s->pan_x));
  s->origin_y += int32_t(std::lround(y) - std::lround(s->pan_y));
  s->pan_x = x;
  s->pan_y = y;
  s->grid_scratch.grid_valid = 0;
}

// Map size in map pixels: the live world's, or the guest's 120 x 100 cells.
void map_size(const KvRendererState *s, double *w, double *h) {
  const KvWorld *world = s->world;
  if (world && world->active == 1) {
    *w = double(KvWorldWidth(world)) * 8;
    *h = double(KvWorldHeight(world)) * 8;
  } else {
    *w = 960;
    *h = 800;
  }
}

}  // namespace

void KvRendererZoomAt(KvRendererState *s, double zoom, double px, double py) {
  if (!s || !std::isfinite(zoom) || !(zoom > 0) || !std::isfinite(px) || !std::isfinite(py)) return;
  double dx = 0, dy = 0;
  // Needs the old zoom, so it comes before the assignment below.
  KvCityZoomPanChange(frame_of(s), s->zoom, zoom, px, py, &dx, &dy);
  s->zoom = zoom;
  set_pan(s, s->pan_x + dx, s->pan_y + dy);
}

void KvRendererZoom(KvRendererState *s, double zoom) {
  if (!s) return;
  KvRendererZoomAt(s, zoom, s->width / 2.0, s->height / 2.0);
}

void KvRendererPan(KvRendererState *s, double dx, double dy) {
  // A zero move returns before the focus is cancelled, so an idle pan call leaves a pending focus
  // alone.
  if (!s || !std::isfinite(dx) || !std::isfinite(dy) || (dx == 0 && dy == 0)) return;
  s->focus_pending = 0;
  s->focus_hold = 0;
  double mw, mh;
  map_size(s, &mw, &mh);
  // Recovers the camera the origin was built on by taking the rounded pan out again, then adds the
  // correction. The bounds work on absolute positions: with cx = 100 and a pan of 20, a move of 10
  // asks for 130, which is stored as a pan of 30.
  const double cx = s->origin_x - std::lround(s->pan_x) + s->correction_x;
  const double cy = s->origin_y - std::lround(s->pan_y) + s->correction_y;
  const KvCityFrame f = frame_of(s);
  const double px = KvCityPanAxis(f, 0, s->zoom, s->pan_x + cx, dx, mw);
  const double py = KvCityPanAxis(f, 1, s->zoom, s->pan_y + cy, dy, mh);
  set_pan(s, px - cx, py - cy);
}

// Only records the request; the pan does not change here, and a later KvRendererPan or
// KvRendererResetCamera cancels it.
void KvRendererFocusWorld(KvRendererState *s, double x, double y) {
  if (!s) return;
  s->focus_x = x;
  s->focus_y = y;
  s->focus_pending = 1;
  s->focus_hold = 1;
}

void KvRendererCenterWorld(KvRendererState *s, double x, double y) {
  if (!s || !std::isfinite(x) || !std::isfinite(y)) return;
  const KvCityFrame f = frame_of(s);
  // The result skips the bounds of KvCityPanAxis, so a point at the map's edge can still be
  // centred.
  set_pan(s, KvCityCentrePan(f, 0, s->zoom, x, double(s->camera_x) + s->correction_x),
          KvCityCentrePan(f, 1, s->zoom, y, double(s->camera_y) + s->correction_y));
  s->view_dirty = 1;
}

void KvRendererResetCamera(KvRendererState *s) {
  if (!s) return;
  s->focus_pending = 0;
  s->focus_hold = 0;
  set_pan(s, 0, 0);
}

// Leaves pan, zoom and focus untouched; KvRendererResetMapView resets those as well.
void KvRendererResetHistory(KvRendererState *s) {
  if (!s) return;
  s->repaired = 0;
  s->title_screen = 0;
  s->snapshot_valid = 0;
  s->hold = 0;
  s->sprites_tracked = 0;
  s->tracking = 0;
  s->view_dirty = 0;
  s->city_input = 0;
  s->pointer_shown = 0;
  s->pointer_in_hud = 0;
  s->middle_pan = 0;
  if (s->change_plane) std::memset(s->change_plane, 0, KV_RENDER_MAP_CELLS);
}

void KvRendererResetMapView(KvRendererState *s) {
  if (!s) return;
  KvRendererResetCamera(s);
  // The pan is already zero, so the zoom can be set directly without a pan change about some
  // point.
  s->zoom = 1.0;
  s->map_view = 0;
  s->zoom_view = 0;
  s->hud_layout = 0;
  KvRendererResetHistory(s);
}

void KvRendererBeginMapLoad(KvRendererState *s) {
  // Without a valid snapshot there is nothing to hold, and a repeated call during a hold must not
  // restart its frame count.
  if (!s || !s->snapshot_valid || s->hold) return;
  s->hold = 1;
  s->hold_saw_dark = 0;
  s->hold_frames = 0;
}

bool KvRendererWindowToGuest(const KvRendererState *s, KvVideoRect dst, int window_width, int window_height,
                             int output_width, int output_height, double x, double y, int *gx, int *gy, int *off) {
  if (off) *off = 0;
  if (!s || window_width <= 0 || window_height <= 0 || dst.w <= 0 || dst.h <= 0) return false;
  const double qx = x * output_width / window_width, qy = y * output_height / window_height;
  // Half-open bounds give each shared edge to one side and keep tx and ty from being negative; the
  // negated form also rejects a NaN position.
  if (!(qx >= dst.x && qx < dst.x + dst.w && qy >= dst.y && qy < dst.y + dst.h)) return false;
  const int32_t tx = int32_t(s->width * (qx - dst.x) / dst.w), ty = int32_t(s->height * (qy - dst.y) / dst.h);
  const KvCityPointerLayout layout{s->adviser != 0, s->wide_hud != 0, s->pan_panel != 0, s->city_input != 0,
                                   s->map_view != 0};
  int32_t ox = 0, oy = 0;
  bool moved = false;
  if (!KvCityOutputToGuest(frame_of(s), layout, tx, ty, &ox, &oy, &moved)) return false;
  *gx = ox;
  *gy = oy;
  if (off) *off = moved ? 1 : 0;
  return true;
}

bool land_point(const KvRendererState *s, const uint8_t *wram, int gx, int gy, int *cell_x, int *cell_y, bool view) {
  if (!s || !(view ? s->map_view : s->city_input) || s->adviser || s->hold) return false;
  // The point may lie outside the 256 x 224 guest screen, but it must be inside the output.
  if (s->core_x + gx < 0 || s->core_x + gx >= s->width || gy + s->core_y < 0 || gy + s->core_y >= s->height) return false;
  if (!view) {
    // While this word is nonzero, the top 46 rows across the whole output and the left 56 columns
    // down to row 223 do not reach the city. The map view skips this test.
    if (wram && kv_wram_word(wram, 0x01D7) != 0 && ((gy >= 0 && gy < 46) || (gx >= 0 && gx < 56 && gy >= 46 && gy < 224)))
      return false;
    if (KvRendererMarsHudHit(s, s->core_x + gx, s->core_y + gy)) return false;
  }
  const uint32_t inv = KvCityInverseZoom(s->zoom);
  int32_t zx = gx, zy = gy;
  if (s->zoom_view) {
    zx = KvCityScale(gx, KvCityAnchorX(s->hud_layout), inv);
    zy = KvCityScale(gy, KvCityAnchorY(s->hud_layout), inv);
  }
  // Widened to 64 bits so that the sum cannot overflow.
  const int64_t mx = int64_t(s->origin_x) + s->correction_x + zx, my = int64_t(s->origin_y) + s->correction_y + zy;
  double mw, mh;
  map_size(s, &mw, &mh);
  // Negative values must go before the division, which truncates toward zero and would put -7 to
  // -1 in cell 0.
  if (mx < 0 || my < 0 || mx >= int64_t(mw) || my >= int64_t(mh)) return false;
  *cell_x = int(mx / 8);
  *cell_y = int(my / 8);
  return true;
}

bool KvRendererCityPoint(const KvRendererState *s, const uint8_t *wram, int gx, int gy, int *x, int *y) {
  return land_point(s, wram, gx, gy, x, y, false);
}

bool KvRendererViewPoint(const KvRendererState *s, const uint8_t *wram, int gx, int gy, int *x, int *y) {
  return land_point(s, wram, gx, gy, x, y, true);
}

KvRendererRect mars_status_rect(const KvRendererState *s) {
  const KvCityRect r = KvCityMarsStatusRect(s->width, s->height);
  return KvRendererRect{r.x, r.y, r.w, r.h};
}

bool KvRendererMarsHudHit(const KvRendererState *s, int x, int y) {
  if (!s || !s->world || s->world->scenario_state == 0 || !s->city_input || s->adviser || s->hold ||
      !s->clip_font.ready)
    return false;
  const KvRendererRect r = mars_status_rect(s);
  return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

// Inverse of KvCityScale without its rounding down, done in place on guest-screen coordinates:
// with inv 32768 and anchor 56, 106 becomes 156. Outside the zoomed view the point is left as it
// is.
void KvRendererProjectCity(const KvRendererState *s, double *x, double *y) {
  if (!s || !s->zoom_view) return;
  const double inv = KvCityInverseZoom(s->zoom);
  const double ax = KvCityAnchorX(s->hud_layout), ay = KvCityAnchorY(s->hud_layout);
  *x = (*x - ax) * 65536.0 / inv + ax;
  *y = (*y - ay) * 65536.0 / inv + ay;
}
