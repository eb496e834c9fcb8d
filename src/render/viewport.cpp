// Window and canvas points to guest-screen points.
#include "render/viewport.h"

#include <cmath>

namespace {

// Casting a double outside int's range is undefined, so far-off points stop at a billion, which
// leaves room to subtract the core's offset.
int to_int_clamped(double v) {
  if (v < -1e9) return -1000000000;
  if (v > 1e9) return 1000000000;
  return static_cast<int>(v);
}

}  // namespace

bool KvVideoToGuest(KvVideoRect rect, int *x_out, int *y_out, double x, double y, KvViewport v) {
  if (rect.w < 1 || rect.h < 1 || !std::isfinite(x) || !std::isfinite(y)) return false;
  // Floor keeps points just left of the canvas negative, where truncation would give column 0.
  // With width 384, rect.w 768 and v.x 64, x 200 past rect.x gives 100 - 64 = 36.
  int gx = to_int_clamped(std::floor(v.width * (x - rect.x) / rect.w)) - v.x;
  int gy = to_int_clamped(std::floor(v.height * (y - rect.y) / rect.h)) - v.y;
  if (x_out) *x_out = gx;
  if (y_out) *y_out = gy;
  return gx >= 0 && gx < 256 && gy >= 0 && gy < 224;
}

bool KvVideoWindowToGuest(KvVideoRect rect, int window_width, int window_height, int output_width,
                          int output_height, double x, double y, KvViewport v, int *x_out, int *y_out) {
  // Rejected sizes leave the outputs unwritten.
  if (window_width <= 0 || window_height <= 0 || output_width <= 0 || output_height <= 0) return false;
  double px = x * output_width / window_width, py = y * output_height / window_height;
  return KvVideoToGuest(rect, x_out, y_out, px, py, v);
}
