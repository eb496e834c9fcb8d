// Map preview: a 120 x 100 raster of tile classes reduced from a map of any size, with a
// reveal order (clear land at once, water row by row from the top, forests last in scattered
// 4 x 4-cell blocks), zoom 1x..32x and panning.
#pragma once

#include <cstdint>

enum : uint32_t {
  KV_MAPGEN_PREVIEW_W = 120,
  KV_MAPGEN_PREVIEW_H = 100,
  KV_MAPGEN_PREVIEW_ALL = 90,      // counter value that shows every pixel
  KV_MAPGEN_PREVIEW_CLASSES = 38,  // pixel classes are 0..37
};

// Pixel classes: 0 clear land; 1..19 water and shore (1 for a reduced block, the cell's own
// tile for an unreduced pixel); 20..37 forest (24 for a reduced block). A colour table of
// KV_MAPGEN_PREVIEW_CLASSES entries covers every class.
struct KvMapgenPreview {
  uint8_t classes[KV_MAPGEN_PREVIEW_W * KV_MAPGEN_PREVIEW_H];
  uint8_t reveal[KV_MAPGEN_PREVIEW_W * KV_MAPGEN_PREVIEW_H];  // 0 land, 1..44 water, 46..89 forest
  int32_t counter;                                             // a pixel shows once counter >= its step
  int32_t valid;
  const uint16_t *source;  // caller's cells, kept alive while the preview is used
  uint32_t source_width, source_height;
  uint32_t value;     // seed of the forest reveal order
  uint32_t revision;  // changes whenever the raster changes
  double zoom;        // 1.0 .. 32.0
  double centre_x, centre_y;
};

void kv_mapgen_preview_build(KvMapgenPreview *preview, const uint16_t *cells, uint32_t width, uint32_t height,
                             uint32_t value);
// As build, but keeps zoom and centre when the size is unchanged and shows everything at once.
void kv_mapgen_preview_refresh(KvMapgenPreview *preview, const uint16_t *cells, uint32_t width, uint32_t height,
                               uint32_t value);
void kv_mapgen_preview_zoom(KvMapgenPreview *preview, double factor, double anchor_x, double anchor_y);
void kv_mapgen_preview_pan(KvMapgenPreview *preview, double dx, double dy);
void kv_mapgen_preview_raster(const KvMapgenPreview *preview, uint8_t *out_classes, uint8_t *out_reveal,
                              uint32_t out_w, uint32_t out_h);
// The class of a shown pixel, 0 for a hidden one or outside 120 x 100.
uint8_t kv_mapgen_preview_cell(const KvMapgenPreview *preview, int x, int y);
