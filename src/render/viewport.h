// The view geometry the renderer and the host share: the output canvas with the place of
// the guest's 256 x 224 core picture inside it, the canvas's rectangle in the window, and
// the mapping of window points back to guest-screen points.
#pragma once

#include <cstdint>

// The canvas: size, place of the 256 x 224 core view inside it, pixel aspect and a
// fixed scale (0 = free). Passed by value.
struct KvViewport {
  int32_t width;   // output columns, 256..4096 for the renderer
  int32_t height;  // output rows, 224..4096 for the renderer
  int32_t x;       // core's left column inside the canvas
  int32_t y;       // core's top row inside the canvas
  double pixel_aspect;
  double scale;
};

// A rectangle in render-output pixels (the canvas's place in the window).
struct KvVideoRect {
  int x;
  int y;
  int w;
  int h;
};

// Guest screen point for a point already in render-output pixels; true when it lies
// in the 256 x 224 core view. The outputs are stored even when it does not.
bool KvVideoToGuest(KvVideoRect rect, int *x_out, int *y_out, double x, double y, KvViewport viewport);
// The same for a point in window coordinates (scaled to the render output first).
bool KvVideoWindowToGuest(KvVideoRect rect, int window_width, int window_height, int output_width,
                          int output_height, double x, double y, KvViewport viewport, int *x_out, int *y_out);
