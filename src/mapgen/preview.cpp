// Map preview raster, reveal order, zoom and pan.
#include "mapgen/preview.h"

#include <algorithm>
#include <cstring>

#include "mapgen/mapgen.h"

namespace {

// Reduces a tile map of any size to a small raster of classes with a reveal step for each pixel,
// seen through a window that can zoom and move. Build stores the borrowed cells, resets the view
// and draws; zoom shifts and clamps the view and draws again, and pan goes through zoom for its
// clamping and redraw. The pixel reader compares the stored step with the preview's counter, so
// raising the counter uncovers the map without another draw.
uint32_t s_preview_builds = 0;  // numbers the builds; shared by build and refresh

// Truncation toward zero, saturated to the 32-bit range, then taken as unsigned 32-bit (a
// slightly negative position becomes 0; a far negative one wraps as the raster rule has it).
uint32_t trunc_u32(double v) {
  // NaN and range are tested first because converting a double that does not fit an int32_t is
  // undefined in C++.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 0x7FFFFFFFu;
  if (v <= -2147483648.0) return 0x80000000u;
  return uint32_t(int32_t(v));
}

}  // namespace

void kv_mapgen_preview_raster(const KvMapgenPreview *preview, uint8_t *out_classes, uint8_t *out_reveal,
                              uint32_t out_w, uint32_t out_h) {
  if (preview == nullptr || preview->source == nullptr || out_w == 0 || out_h == 0) return;
  if (out_classes == nullptr || out_reveal == nullptr) return;
  const uint32_t W = preview->source_width, H = preview->source_height;
  if (W == 0 || H == 0) return;
  const uint16_t *src = preview->source;
  const double z = preview->zoom;
  // The window spans 1/zoom of the source on each axis: 240 cells at zoom 2 give 120 cells, and a
  // centre of 120 puts the left edge at 60.
  const double vw = double(W) / z, vh = double(H) / z;
  const double left = preview->centre_x - 0.5 * vw;
  const double top = preview->centre_y - 0.5 * vh;
  for (uint32_t r = 0; r < out_h; r++) {
    uint32_t y0 = trunc_u32(vh * double(r) / double(out_h) + top);
    // Adding 0.999999 rounds a fractional end up but leaves a whole one alone: at 2 source rows
    // per pixel, row 0 ends at 2, not 3.
    uint32_t y1 = trunc_u32(vh * double(r + 1) / double(out_h) + top + 0.999999);
    // The order of the three limits matters: they leave y0 < y1 <= H, so the block is never empty
    // and y1 - 1 is a valid row.
    y0 = std::min(y0, H - 1);
    y1 = std::max(y1, y0 + 1);
    y1 = std::min(y1, H);
    for (uint32_t c = 0; c < out_w; c++) {
      uint32_t x0 = trunc_u32(vw * double(c) / double(out_w) + left);
      uint32_t x1 = trunc_u32(vw * double(c + 1) / double(out_w) + left + 0.999999);
      x0 = std::min(x0, W - 1);
      x1 = std::max(x1, x0 + 1);
      x1 = std::min(x1, W);
      uint32_t water = 0, forest = 0;
      for (uint32_t y = y0; y < y1; y++) {
        const uint16_t *row = src + size_t(y) * W;
        for (uint32_t x = x0; x < x1; x++) {
          const uint16_t t = row[x] & 0x3FF;
          water += (t >= 1 && t <= 19);
          forest += (t >= 20);
        }
      }
      const uint16_t last = src[size_t(y1 - 1) * W + (x1 - 1)] & 0x3FF;
      const uint64_t E = uint64_t(x1 - x0) * uint64_t(y1 - y0);
      uint8_t cls;
      // Water is tested before forest and needs a quarter of the block, forest a third. In a 2 x 2
      // block one water cell wins, while forest needs two cells.
      if (E <= 1)
        cls = last <= 37 ? uint8_t(last) : 24;  // tiles past the forest range count as forest
      else if (water > 0 && 4 * uint64_t(water) >= E)
        cls = 1;
      else if (3 * uint64_t(forest) < E)
        cls = 0;
      else
        cls = 24;
      uint8_t step = 0;
      if (cls >= 1 && cls <= 19) {
        // y0 is at most H - 1, so the quotient stays at 43 or less and the step within 1..44.
        step = uint8_t(1 + uint64_t(y0) * 44 / H);
      } else if (cls >= 20) {
        const uint32_t h = kv_mapgen_hash32((x0 >> 2) * 52846u + (y0 >> 2) * 7919u + preview->value);
        step = uint8_t(46 + h % 44);
      }
      out_classes[size_t(r) * out_w + c] = cls;
      out_reveal[size_t(r) * out_w + c] = step;
    }
  }
}

void kv_mapgen_preview_build(KvMapgenPreview *preview, const uint16_t *cells, uint32_t width, uint32_t height,
                             uint32_t value) {
  if (preview == nullptr) return;
  // Clearing first means that refused input leaves an invalid preview with no source and a counter
  // of 0.
  std::memset(static_cast<void *>(preview), 0, sizeof *preview);
  preview->source = nullptr;
  if (cells == nullptr || width == 0 || height == 0) return;
  preview->source = cells;
  preview->source_width = width;
  preview->source_height = height;
  preview->value = value;
  preview->revision = ++s_preview_builds;
  preview->zoom = 1.0;
  preview->centre_x = double(width) * 0.5;
  preview->centre_y = double(height) * 0.5;
  kv_mapgen_preview_raster(preview, preview->classes, preview->reveal, KV_MAPGEN_PREVIEW_W, KV_MAPGEN_PREVIEW_H);
  preview->valid = 1;
}

void kv_mapgen_preview_refresh(KvMapgenPreview *preview, const uint16_t *cells, uint32_t width, uint32_t height,
                               uint32_t value) {
  if (preview == nullptr) return;
  const bool same = preview->valid && preview->source_width == width && preview->source_height == height;
  // Build resets the view, so the old one must be read before the call.
  const double zoom = preview->zoom, cx = preview->centre_x, cy = preview->centre_y;
  kv_mapgen_preview_build(preview, cells, width, height, value);
  if (cells == nullptr || width == 0 || height == 0) return;
  if (same) {
    preview->zoom = zoom;
    preview->centre_x = cx;
    preview->centre_y = cy;
    kv_mapgen_preview_raster(preview, preview->classes, preview->reveal, KV_MAPGEN_PREVIEW_W,
                             KV_MAPGEN_PREVIEW_H);
  }
  preview->counter = KV_MAPGEN_PREVIEW_ALL;
}

void kv_mapgen_preview_zoom(KvMapgenPreview *preview, double factor, double anchor_x, double anchor_y) {
  if (preview == nullptr || !(factor > 0.0) || !preview->valid) return;
  const double W = preview->source_width, H = preview->source_height;
  const double old = preview->zoom;
  const double z = std::clamp(factor * old, 1.0, 32.0);
  // An anchor outside 0..1, or NaN, zooms about the window's centre.
  const double ox = (anchor_x >= 0.0 && anchor_x <= 1.0) ? anchor_x - 0.5 : 0.0;
  const double oy = (anchor_y >= 0.0 && anchor_y <= 1.0) ? anchor_y - 0.5 : 0.0;
  // Keeps the source point under the anchor in place. With W = 120, going from 1x to 2x at anchor
  // 1.0 moves the centre by 0.5 * 0.5 * 120 = 30, from 60 to 90.
  preview->centre_x += (1.0 / old - 1.0 / z) * ox * W;
  preview->centre_y += (1.0 / old - 1.0 / z) * oy * H;
  const double gx = W / z * 0.5, gy = H / z * 0.5;
  // Holds the window inside the map; at zoom 1 this forces the centre to the middle.
  preview->centre_x = std::min(W - gx, std::max(gx, preview->centre_x));
  preview->centre_y = std::min(H - gy, std::max(gy, preview->centre_y));
  preview->zoom = z;
  // A fresh number from the build counter: a plain increment could repeat the number a later
  // build of another map hands out, and a viewer would keep the old raster.
  preview->revision = ++s_preview_builds;
  kv_mapgen_preview_raster(preview, preview->classes, preview->reveal, KV_MAPGEN_PREVIEW_W, KV_MAPGEN_PREVIEW_H);
}

void kv_mapgen_preview_pan(KvMapgenPreview *preview, double dx, double dy) {
  if (preview == nullptr || !preview->valid || preview->zoom <= 1.0) return;
  if (dx != dx || dy != dy || (dx == 0.0 && dy == 0.0)) return;
  // The offsets are fractions of the visible window, so the same dx moves fewer cells at a higher
  // zoom.
  preview->centre_x += dx * double(preview->source_width) / preview->zoom;
  preview->centre_y += dy * double(preview->source_height) / preview->zoom;
  // A factor of 1 at the central anchor shifts nothing, but clamps the new centre, takes a new
  // revision and redraws.
  kv_mapgen_preview_zoom(preview, 1.0, 0.5, 0.5);
}

uint8_t kv_mapgen_preview_cell(const KvMapgenPreview *preview, int x, int y) {
  if (preview == nullptr || x < 0 || y < 0 || x > 119 || y > 99 || !preview->valid) return 0;
  const size_t i = size_t(x) + 120 * size_t(y);
  if (uint32_t(preview->counter) < preview->reveal[i]) return 0;
  return preview->classes[i];
}
