// The renderer record's lifecycle: Init, Resize, Destroy.
#include "render/renderer_state.h"

#include <cstdlib>
#include <cstring>

#include "render/render_services.h"
#include "render/renderer_internal.h"
#include "base/env_switch.h"
#include "snes/ppu.h"
#include "snes/ppu_renderer_iface.h"

namespace {

template <typename T>
T *zeroed(size_t count) {
  // The zero bytes stand in for construction, as no constructor runs; the block is released with
  // free, and a failed allocation gives null.
  return static_cast<T *>(std::calloc(count, sizeof(T)));
}

// The per-frame part of the terrain rows' working block: the span slots, their counter and
// `grid_valid`.
void clear_grid_slots(KvGridScratch *g, bool with_valid) {
  // Without `with_valid` the clear stops just short of `grid_valid`, which keeps its value along
  // with whatever follows it.
  const size_t upto = with_valid ? offsetof(KvGridScratch, grid_valid) + 1 : offsetof(KvGridScratch, grid_valid);
  std::memset(static_cast<void *>(g), 0, upto);
}

// The map-tracking planes, sized once for the largest world.
bool ensure_tracking_planes(KvRendererState *s) {
  // Each plane is allocated only while its pointer is null, so a call after a partial failure
  // retries just the missing ones.
  if (!s->snapshot_tiles) s->snapshot_tiles = zeroed<uint16_t>(KV_RENDER_MAP_CELLS);
  if (!s->previous_tiles) s->previous_tiles = zeroed<uint16_t>(KV_RENDER_MAP_CELLS);
  if (!s->change_plane) s->change_plane = zeroed<uint8_t>(KV_RENDER_MAP_CELLS);
  if (!s->chunk_revisions) s->chunk_revisions = zeroed<uint64_t>(KV_RENDER_MAP_CHUNKS);
  return s->snapshot_tiles && s->previous_tiles && s->change_plane && s->chunk_revisions;
}

bool viewport_allowed(const KvViewport &v) {
  if (v.width < int32_t(KV_RENDER_MIN_W) || v.width > int32_t(KV_RENDER_MAX_SIDE)) return false;
  if (v.height < int32_t(KV_RENDER_MIN_H) || v.height > int32_t(KV_RENDER_MAX_SIDE)) return false;
  if (v.x < 0 || v.y < 0) return false;
  // The sum is taken in 64 bits because x has no upper bound of its own yet and could overflow 32.
  return int64_t(v.x) + KV_RENDER_CORE_W <= v.width && int64_t(v.y) + KV_RENDER_CORE_H <= v.height;
}

}  // namespace

// The record is overwritten without freeing anything, so one that already owns buffers must go
// through KvRendererDestroy first. The ROM is kept by pointer and must outlive its use here.
void KvRendererInit(KvRendererState *state, const uint8_t *rom, uint64_t rom_size, bool is_us) {
  if (!state) return;
  std::memset(static_cast<void *>(state), 0, sizeof(*state));
  state->rom = rom;
  state->rom_size = rom ? rom_size : 0;
  state->is_us = is_us ? 1 : 0;
  // Zero would count as a found layer: KvRendererDeferNativeLine refuses lines while this is 0 or
  // more.
  state->wood_layer = -1;
  state->title_row.sprite = -1;
  state->spans_off = KvSwitchOn(KvSw("KV_TERRAIN_SPANS")) ? 0 : 1;
  // The PPU hands the objects of natively captured lines to the sliver recorder.
  KvPpuSetRendererHooks(KvObjListHooks());
}

// On failure the recorded view stays as it was, and buffers already allocated are kept for the
// next try.
bool KvRendererResize(KvRendererState *state, KvViewport view) {
  if (!state || !viewport_allowed(view)) return false;
  // Helpers may still be writing rows of the old buffer, which the realloc below can move.
  KvRendererSettle(state);
  if (!state->ppu_shadow) state->ppu_shadow = zeroed<Ppu>(1);
  if (!state->overlay) state->overlay = zeroed<uint32_t>(size_t(KV_RENDER_CORE_W) * KV_RENDER_CORE_H);
  if (!state->ppu_shadow || !state->overlay || !ensure_tracking_planes(state)) return false;
  // With deferral off the cache is left alone; KvRendererDeferTerrain sizes it when switched on.
  if (state->defer_terrain && !KvTerrainResize(&state->cache, view.width, view.height)) return false;
  const uint64_t need = uint64_t(view.width) * uint64_t(view.height);
  // Capacity counts pixels and never shrinks here: room for 480000 serves a later view of 120000
  // without reallocating.
  if (state->pixel_capacity < need) {
    // Held apart so that a failed realloc leaves the old block still owned by the record.
    uint32_t *grown = static_cast<uint32_t *>(std::realloc(state->pixels, size_t(need) * sizeof(uint32_t)));
    if (!grown) return false;
    state->pixels = grown;
    state->pixel_capacity = need;
  }
  state->width = view.width;
  state->height = view.height;
  state->core_x = view.x;
  state->core_y = view.y;
  state->pixel_aspect = view.pixel_aspect;
  state->scale = view.scale;
  state->pending_view = view;
  clear_grid_slots(&state->grid_scratch, false);
  // Rows are found by y * width, so old pixels would land in the wrong places under a new width.
  std::memset(state->pixels, 0, size_t(need) * sizeof(uint32_t));
  std::memset(state->margins_pending, 0, sizeof(state->margins_pending));  // the cleared frame has none
  state->margins_pending_count = 0;
  KvTerrainMarkAll(&state->cache);
  return true;
}

void KvRendererDestroy(KvRendererState *state) {
  if (!state) return;
  // Joins the helper threads before the buffers they work on are freed.
  KvRendererStopResolvers(state);
  KvRendererZoomJobFree(state);
  KvTerrainDestroy(&state->cache);
  std::free(state->pixels);
  std::free(state->ppu_shadow);
  std::free(state->overlay);
  std::free(state->labels);
  std::free(state->label_plane);
  std::free(state->snapshot_tiles);
  std::free(state->previous_tiles);
  std::free(state->change_plane);
  std::free(state->chunk_revisions);
  // Nulls the freed pointers, but also leaves `wood_layer` at 0 instead of -1, so reuse needs
  // KvRendererInit.
  std::memset(static_cast<void *>(state), 0, sizeof(*state));
}

KvViewport KvRendererView(const KvRendererState *state) {
  if (!state) return KvViewport{0, 0, 0, 0, 0.0, 0.0};
  return KvViewport{state->width, state->height, state->core_x, state->core_y, state->pixel_aspect, state->scale};
}
