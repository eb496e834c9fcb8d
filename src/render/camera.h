// The city camera's arithmetic: the 16.16 inverse zoom, scaling about the zoom anchor, the
// pan change that keeps a point fixed while zooming, the pan bounds, centring, the Mars
// status rectangle and the mapping of an output pixel back to the guest screen (undoing the
// HUD pieces that the wide layout moves).
//
// Coordinates: output pixels (the whole canvas), guest-screen pixels (relative to the core's
// top-left corner) and map pixels (8 per cell). The zoom scales the guest screen about the
// anchor (56, 46) in the tool-strip layout, (0, 0) otherwise.
//
// These are plain functions of the values they need; the renderer's camera operations
// (KvRendererZoomAt, KvRendererPan, ...) apply them to its state.
#pragma once

#include <cstdint>

// The frame geometry the mappings read.
struct KvCityFrame {
  int32_t width, height;    // output size
  int32_t core_x, core_y;   // the core's top-left corner in the output
  bool hud_layout;          // tool-strip layout: the zoom anchor is (56, 46)
};

// Map pixels per output pixel in 16.16: floor(65536 / zoom + 0.5), 65536 for a zoom that is
// not positive (or not a number), saturated at 0xFFFFFFFF for a tiny one.
uint32_t KvCityInverseZoom(double zoom);

// a + floor((v - a) x inv / 65536) with a 64-bit product and the quotient toward minus
// infinity: the zoomed position of guest-screen coordinate v about anchor a.
int32_t KvCityScale(int32_t v, int32_t anchor, uint32_t inv);

// The zoom anchor on each axis.
inline int32_t KvCityAnchorX(bool hud_layout) { return hud_layout ? 56 : 0; }
inline int32_t KvCityAnchorY(bool hud_layout) { return hud_layout ? 46 : 0; }

// Change of the pan (map pixels) when the zoom goes from old_zoom to new_zoom while output
// point (px, py) keeps its map point.
void KvCityZoomPanChange(const KvCityFrame &frame, double old_zoom, double new_zoom, double px, double py,
                         double *dx, double *dy);

// The bounded pan on one axis: `position` is camera + correction + pan (the absolute position
// of the view), `delta` the requested move, `map_size` the map's extent in map pixels. The
// visible area may pass each map edge by at most 64 output pixels, and a position already
// beyond that is never pulled back. axis 0 is x, 1 is y.
double KvCityPanAxis(const KvCityFrame &frame, int axis, double zoom, double position, double delta, double map_size);

// The pan that puts map point v at the centre of the visible city area, for the camera plus
// correction `camera` on that axis.
double KvCityCentrePan(const KvCityFrame &frame, int axis, double zoom, double v, double camera);

// Mars status panel in output pixels.
struct KvCityRect {
  int32_t x, y, w, h;
};
KvCityRect KvCityMarsStatusRect(int32_t width, int32_t height);

// What the pointer mapping needs of the frame flags.
struct KvCityPointerLayout {
  bool adviser;     // adviser layout: the core is centred
  bool wide_hud;    // the HUD's top-right corner is moved to the right edge
  bool pan_panel;   // the pan panel's pieces are moved
  bool city_input;  // the city takes the pointer anywhere
  bool map_view;    // the map view takes the pointer anywhere
};

// Guest-screen point of output pixel (tx, ty); false when the point is outside the guest
// screen and the layout keeps the pointer on it. `relocated` is set for a moved panel piece.
bool KvCityOutputToGuest(const KvCityFrame &frame, const KvCityPointerLayout &layout, int32_t tx, int32_t ty,
                         int32_t *gx, int32_t *gy, bool *relocated);
