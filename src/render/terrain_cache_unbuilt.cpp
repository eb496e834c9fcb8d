// The terrain capture cache's allocation, and the resolvers as they stand until the CPU
// resolvers are built: every deferred pixel resolves to opaque black (not in this build).
// Deferred pixels are written only while the GPU terrain path asks for them.
#include <cstdlib>
#include <cstring>

#include "render/terrain_cache.h"

namespace {

// std::calloc checks the product of count and element size and returns zeroed memory, so a new
// table needs no clearing pass. The result is null on failure and must be released with std::free.
template <typename T>
T *zeroed(size_t count) {
  return static_cast<T *>(std::calloc(count, sizeof(T)));
}

}  // namespace

bool KvTerrainResize(KvTerrainCache *cache, int width, int height) {
  if (!cache || width < 1 || height < 1 || width > int(KV_TERRAIN_MAX_SIDE) || height > int(KV_TERRAIN_MAX_SIDE))
    return false;
  // The same size returns early with the recorded contents kept, including a stride that
  // KvTerrainSpanWidth has widened since.
  if (cache->tiles && cache->width == uint32_t(width) && cache->height == uint32_t(height)) return true;
  // A row of w pixels may start up to 7 pixels into its first cell, so the stride is (w + 7) / 8
  // rounded up: w = 256 gives 270 >> 3 = 33 cells.
  const size_t w = size_t(width), h = size_t(height), stride = (w + 14) >> 3;
  TerrainTile *tiles = zeroed<TerrainTile>(h * stride);
  uint32_t *palette = zeroed<uint32_t>(h * 256);
  KvCaptureRow *rows = zeroed<KvCaptureRow>(h);
  uint32_t *overlays = zeroed<uint32_t>(w * h * 2);
  KvNativeRow *native_rows = zeroed<KvNativeRow>(h);
  // The five new tables are all in hand before the old ones are released, so a failed allocation
  // leaves the cache as it was.
  if (!tiles || !palette || !rows || !overlays || !native_rows) {
    std::free(tiles);
    std::free(palette);
    std::free(rows);
    std::free(overlays);
    std::free(native_rows);
    return false;
  }
  // This also drops the resource and city stores and zeroes every field, so it has to come before
  // the assignments below.
  KvTerrainDestroy(cache);
  cache->width = uint32_t(width);
  cache->height = uint32_t(height);
  cache->stride = uint32_t(stride);
  cache->tiles = tiles;
  cache->palette = palette;
  cache->rows = rows;
  cache->overlays = overlays;
  cache->native_rows = native_rows;
  return true;
}

void KvTerrainDestroy(KvTerrainCache *cache) {
  if (!cache) return;
  std::free(cache->tiles);
  std::free(cache->palette);
  std::free(cache->rows);
  std::free(cache->overlays);
  std::free(cache->native_rows);
  std::free(cache->resources);
  std::free(cache->city);
  // Zeroing leaves null pointers and zero counts, so destroying the same cache again only frees
  // nulls.
  std::memset(static_cast<void *>(cache), 0, sizeof(*cache));
}

bool KvTerrainSpanWidth(KvTerrainCache *cache, int span) {
  if (!cache || !cache->tiles || span < 1 || span > int(KV_TERRAIN_MAX_SPAN)) return false;
  const uint32_t wide = uint32_t(span) > cache->width ? uint32_t(span) : cache->width;
  const uint32_t stride = (wide + 14) >> 3;
  if (stride == cache->stride) return true;
  // Only the tile cells depend on the stride. They are replaced by zeroed ones, so rows recorded
  // earlier lose their cells, while the old table stays in place if this allocation fails.
  TerrainTile *tiles = zeroed<TerrainTile>(size_t(cache->height) * stride);
  if (!tiles) return false;
  std::free(cache->tiles);
  cache->tiles = tiles;
  cache->stride = stride;
  return true;
}

uint32_t KvTerrainPixel(const KvTerrainCache *, int, int) { return 0xFF000000u; }
uint32_t KvNativePixel(const KvTerrainCache *, int, int) { return 0xFF000000u; }
uint32_t KvRelocatedNativePixel(const KvTerrainCache *, uint32_t) { return 0xFF000000u; }
uint32_t KvTerrainZoomPixel(const KvTerrainCache *, int, int, uint32_t, uint32_t, int) { return 0xFF000000u; }
