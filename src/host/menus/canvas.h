// The drawing target of the host's own panels (settings menu, replay menu, overlays).
//
// The menus draw through this table of operations and never touch SDL themselves: the window's
// shell fills it with the SDL renderer (kv_sdl_menu_canvas, shell/menu_draw.cpp), and the pixel canvas below
// draws into a plain 32-bit buffer for tests and pictures. Coordinates are render-output pixels.
#pragma once

#include <cstdint>
#include <vector>

struct KvMenuCanvas {
  void *user;
  int width, height;  // output size in pixels (0 or less: nothing to draw on)
  void (*color)(void *user, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
  void (*fill)(void *user, float x, float y, float w, float h);     // filled rectangle
  void (*outline)(void *user, float x, float y, float w, float h);  // one-pixel rectangle
  void (*line)(void *user, float x0, float y0, float x1, float y1);
  void (*blend)(void *user, bool alpha);                            // alpha blending on or off
  // Clip to x, y, w, h (w or h below 0: no clip).
  void (*clip)(void *user, int x, int y, int w, int h);
};

// A canvas over a 0x00RRGGBB buffer of width x height pixels (pitch = width), with the same
// rules as SDL's renderer: a fill covers the pixels whose centres lie inside the rectangle,
// alpha blending mixes by the colour's alpha, lines are one pixel wide.
struct KvMenuPixels {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool alpha = false;
  int clip_x = 0, clip_y = 0, clip_w = -1, clip_h = -1;
  uint64_t fills = 0;  // filled rectangles drawn (empty ones included)
};
void kv_menu_pixels_init(KvMenuPixels *pixels, int width, int height, uint32_t background);
KvMenuCanvas kv_menu_pixels_canvas(KvMenuPixels *pixels);
