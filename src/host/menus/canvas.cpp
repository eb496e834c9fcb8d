// The pixel canvas: the drawing operations of KvMenuCanvas over a plain 32-bit buffer.
#include "host/menus/canvas.h"

#include <algorithm>
#include <cmath>

namespace {

KvMenuPixels *P(void *user) { return static_cast<KvMenuPixels *>(user); }

// Fill and Line write their pixels through here, so bounds and clip are checked per pixel. A
// negative clip_w means no clip; a zero width or height rejects every pixel.
void Plot(KvMenuPixels *p, int x, int y) {
  if (x < 0 || y < 0 || x >= p->width || y >= p->height) return;
  if (p->clip_w >= 0 && (x < p->clip_x || y < p->clip_y || x >= p->clip_x + p->clip_w || y >= p->clip_y + p->clip_h))
    return;
  uint32_t &d = p->pixels[size_t(y) * size_t(p->width) + size_t(x)];
  if (!p->alpha || p->a == 255) {
    d = uint32_t(p->r) << 16 | uint32_t(p->g) << 8 | p->b;
    return;
  }
  const uint32_t a = p->a;
  // Truncating integer mix per channel: source 200 over 100 at alpha 128 gives 38300 / 255 = 150.
  // The top byte of the stored pixel ends up zero.
  auto mix = [a](uint32_t src, uint32_t dst) { return (src * a + dst * (255 - a)) / 255; };
  d = mix(p->r, d >> 16 & 0xFF) << 16 | mix(p->g, d >> 8 & 0xFF) << 8 | mix(p->b, d & 0xFF);
}

void Color(void *u, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  KvMenuPixels *p = P(u);
  p->r = r;
  p->g = g;
  p->b = b;
  p->a = a;
}

void Fill(void *u, float x, float y, float w, float h) {
  KvMenuPixels *p = P(u);
  ++p->fills;
  // Written as a negated comparison so that NaN sizes are rejected along with zero and negative
  // ones.
  if (!(w > 0) || !(h > 0)) return;
  // Pixel centres inside [x, x + w) x [y, y + h).
  const int x0 = std::max(0, int(std::ceil(x - 0.5f))), x1 = std::min(p->width, int(std::ceil(x + w - 0.5f)));
  // y = 1.5 with h = 2 gives rows 1 and 2. Rectangles that share an edge therefore don't draw the
  // same row twice.
  const int y0 = std::max(0, int(std::ceil(y - 0.5f))), y1 = std::min(p->height, int(std::ceil(y + h - 0.5f)));
  for (int yy = y0; yy < y1; ++yy)
    for (int xx = x0; xx < x1; ++xx) Plot(p, xx, yy);
}

void Line(void *u, float x0, float y0, float x1, float y1) {
  KvMenuPixels *p = P(u);
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  const float dx = x1 - x0, dy = y1 - y0;
  // At least one step, and the cap bounds the loop for far-off end points. A dx of 3 gives 4
  // steps, so 5 plots reach x offsets 0, 0, 1, 2, 3.
  const int steps = int(std::min(8192.0f, std::max(std::fabs(dx), std::fabs(dy)))) + 1;
  for (int i = 0; i <= steps; ++i) {
    const float t = steps ? float(i) / float(steps) : 0.0f;
    Plot(p, int(std::floor(x0 + dx * t)), int(std::floor(y0 + dy * t)));
  }
}

void Outline(void *u, float x, float y, float w, float h) {
  if (!(w > 0) || !(h > 0)) return;
  // The - 1 keeps the far edges inside the rectangle: x = 10 with w = 5 ends at column 14.
  Line(u, x, y, x + w - 1, y);
  Line(u, x, y + h - 1, x + w - 1, y + h - 1);
  Line(u, x, y, x, y + h - 1);
  Line(u, x + w - 1, y, x + w - 1, y + h - 1);
}

void Blend(void *u, bool alpha) { P(u)->alpha = alpha; }

void Clip(void *u, int x, int y, int w, int h) {
  KvMenuPixels *p = P(u);
  p->clip_x = x;
  p->clip_y = y;
  // Either size being negative turns clipping off; Plot looks only at clip_w for that.
  p->clip_w = w < 0 || h < 0 ? -1 : w;
  p->clip_h = w < 0 || h < 0 ? -1 : h;
}

}  // namespace

void kv_menu_pixels_init(KvMenuPixels *pixels, int width, int height, uint32_t background) {
  *pixels = KvMenuPixels{};
  pixels->width = std::max(0, width);
  pixels->height = std::max(0, height);
  pixels->pixels.assign(size_t(pixels->width) * size_t(pixels->height), background);
}

// The canvas keeps the pointer, so pixels must outlive it and be initialised first for the size to
// be right.
KvMenuCanvas kv_menu_pixels_canvas(KvMenuPixels *pixels) {
  return KvMenuCanvas{pixels, pixels->width, pixels->height, Color, Fill, Outline, Line, Blend, Clip};
}
