// The city camera's arithmetic (see camera.h).
#include "render/camera.h"

#include <algorithm>
#include <cmath>

// Converts between output, guest-screen and map coordinates from passed-in geometry alone, keeping
// nothing between calls. Scaling and the pan change while zooming share the rounded 16.16 inverse,
// so they agree with each other; the pan bounds and centring divide by the zoom itself. The
// pointer mapping takes no zoom: it only undoes the core offset and the shifts of moved HUD
// pieces, which leaves any scaling to its caller.
uint32_t KvCityInverseZoom(double zoom) {
  if (!(zoom > 0)) return 65536;
  const double inv = std::floor(65536.0 / zoom + 0.5);
  // Negated so that an infinite quotient, from a zoom near zero, saturates too; casting it would
  // be undefined.
  if (!(inv < 4294967295.0)) return 0xFFFFFFFFu;
  return uint32_t(inv);
}

int32_t KvCityScale(int32_t v, int32_t anchor, uint32_t inv) {
  // The arithmetic shift rounds down on both sides of the anchor. At zoom 2 (inv 32768) and anchor
  // 56, v = 156 gives 56 + 50 = 106, and v = 55 gives 55, not 56.
  const int64_t product = (int64_t(v) - anchor) * int64_t(inv);
  return int32_t(anchor + (product >> 16));
}

void KvCityZoomPanChange(const KvCityFrame &frame, double old_zoom, double new_zoom, double px, double py,
                         double *dx, double *dy) {
  const double i0 = KvCityInverseZoom(old_zoom), i1 = KvCityInverseZoom(new_zoom);
  // Going from zoom 1 to 2 gives e = 0.5: a point 100 pixels right of the anchor would show a map
  // point 50 pixels nearer to it, so the pan grows by 50.
  const double e = (i0 - i1) / 65536.0;
  *dx = e * (px - frame.core_x - KvCityAnchorX(frame.hud_layout));
  *dy = e * (py - frame.core_y - KvCityAnchorY(frame.hud_layout));
}

namespace {

struct Axis {
  double anchor;  // zoom anchor (0 without the tool strip)
  double edge;    // left or top edge of the visible city area, relative to the core
  double far;     // right or bottom edge of the output, relative to the core
};

Axis axis_of(const KvCityFrame &f, int axis) {
  const bool x = axis == 0;
  const int32_t core = x ? f.core_x : f.core_y, size = x ? f.width : f.height;
  const int32_t a = x ? KvCityAnchorX(f.hud_layout) : KvCityAnchorY(f.hud_layout);
  Axis r;
  r.anchor = a;
  // When the core starts at 0, the tool strip covers the output up to the anchor, so the city
  // begins there; otherwise it begins at the output's own edge, -core.
  r.edge = (f.hud_layout && core == 0) ? a : -core;
  r.far = size - core;
  return r;
}

}  // namespace

double KvCityPanAxis(const KvCityFrame &frame, int axis, double zoom, double position, double delta, double map_size) {
  const double z = zoom > 0 ? zoom : 1.0;
  const Axis a = axis_of(frame, axis);
  // lo puts map pixel 0 at the near visible edge and hi puts the map's end at the far one. At zoom
  // 2 with no strip, a 256-pixel output and a 960-pixel map, they are 0 and 832, widened by 32
  // each way.
  const double lo = -(a.anchor + (a.edge - a.anchor) / z);
  const double hi = map_size - ((a.far - a.anchor) / z + a.anchor);
  const double margin = 64.0 / z;
  // hi falls below lo when the view is larger than the map, hence the min and max of both.
  // Including position lets a view already out of bounds stay or move back, but not further out.
  const double low = std::min(position, std::min(hi, lo) - margin);
  const double high = std::max(position, std::max(hi, lo) + margin);
  return std::max(std::min(position + delta, high), low);
}

double KvCityCentrePan(const KvCityFrame &frame, int axis, double zoom, double v, double camera) {
  const double z = zoom > 0 ? zoom : 1.0;
  const Axis a = axis_of(frame, axis);
  const int32_t size = axis == 0 ? frame.width : frame.height, core = axis == 0 ? frame.core_x : frame.core_y;
  // Midpoint of the visible edge and the output's far edge: with the strip, core 0 and size 256 it
  // is (256 + 56) / 2 = 156.
  const double centre = (size + a.edge - core) / 2.0;
  return v - a.anchor - (centre - a.anchor) / z - camera;
}

KvCityRect KvCityMarsStatusRect(int32_t width, int32_t height) {
  const bool narrow = width < 360;
  KvCityRect r;
  r.x = narrow ? 60 : width - 248;
  const int32_t right = (narrow && 252 < width - 4) ? 252 : width - 4;
  r.y = height - 42 - (narrow ? 27 : 0);
  r.w = right - r.x;
  r.h = narrow ? 66 : 39;
  return r;
}

bool KvCityOutputToGuest(const KvCityFrame &f, const KvCityPointerLayout &layout, int32_t tx, int32_t ty,
                         int32_t *gx_out, int32_t *gy_out, bool *relocated) {
  if (relocated) *relocated = false;
  int32_t gx, gy;
  if (layout.adviser) {
    gx = tx - (f.width - 256) / 2;
    gy = ty - (f.height - 224) / 2;
    if (gx < 0 || gx > 255 || gy < 0 || gy > 223) return false;
    *gx_out = gx;
    *gy_out = gy;
    return true;
  }
  gx = tx - f.core_x;
  gy = ty - f.core_y;
  const int32_t right = f.width - f.core_x, margin = right - 256;
  const int32_t below = f.height - f.core_y - 224, half = below / 2;
  bool moved = false;
  // The moved corner maps back to guest columns 144 to 255, and relocated stays false for it.
  if (layout.wide_hud && gx >= right - 112 && gx < right && gy >= 0 && gy < 46) {
    gx -= margin;
  } else if (layout.pan_panel) {
    const bool wide = f.width > 256;
    const int32_t shift_f = layout.wide_hud ? margin : (wide ? margin : 0);
    const int32_t shift_g = (wide || layout.wide_hud) ? margin : 0;
    const int32_t shift_j = wide ? (f.width + f.core_x + (layout.wide_hud ? 56 : 0)) / 2 - f.core_x - 142 : 0;
    // Each piece is tested at its shifted place, then the same shift is subtracted, so the result
    // lands in the piece's guest rectangle. With half = 19, rows 137 to 152 become 118 to 133.
    if (gy >= 46 && gy <= 93 && gx >= shift_f + 190 && gx < shift_f + 238) {
      gx -= shift_f;
      moved = true;
    } else if (gy >= half + 118 && gy < half + 134 && gx >= shift_g + 214 && gx < shift_g + 230) {
      gx -= shift_g;
      gy -= half;
      moved = true;
    } else if (gy >= half + 118 && gy < half + 134 && gx >= 70 && gx <= 85) {
      gy -= half;
      moved = true;
    } else if (gy >= 62 && gy <= 77 && gx >= shift_j + 134 && gx < shift_j + 150) {
      gx -= shift_j;
      moved = true;
    } else if (gy >= below + 174 && gy < below + 190 && gx >= shift_j + 134 && gx < shift_j + 150) {
      gx -= shift_j;
      gy -= below;
      moved = true;
    }
  }
  // Tests the coordinates after the shifts, so a moved piece in the margin still counts as on the
  // guest screen.
  if (!layout.city_input && !layout.map_view && (gx < 0 || gx > 255 || gy < 0 || gy > 223)) return false;
  if (relocated) *relocated = moved;
  *gx_out = gx;
  *gy_out = gy;
  return true;
}
