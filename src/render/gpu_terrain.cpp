// GPU terrain composition: the renderer with its GPU device, the pass's resources, the
// compact uploads, the dispatch, the read-back with its validation, and the frame texture.
//
// Sections:
//   1. the pass record
//   2. resources
//   3. uploads: what changed since the last frame
//   4. compose and validation
//   5. the SDL side: renderer, texture, creation, destruction
#include "render/gpu_terrain.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "render/render_services.h"
#include "render/gpu_clock.h"
#include "render/shaders/terrain_spv.h"
#include "render/terrain_cache.h"
#include "base/env_switch.h"

// ---- 1. the pass record -----------------------------------------------------------------------

namespace {

constexpr int kBindings = 8;
constexpr uint32_t kCompactCells = 34, kCompactColumns = 256;

struct Geometry {
  uint32_t width, height, stride, resources_capacity, city_capacity, output_width, output_height;
  bool operator==(const Geometry &o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};


}  // namespace

struct KvGpuTerrain {
  SDL_Renderer *renderer;  // borrowed, or null for a headless pass
  SDL_GPUDevice *device;   // borrowed
  SDL_GPUComputePipeline *pipeline;
  SDL_GPUBuffer *buffers[kBindings];
  SDL_GPUTransferBuffer *upload, *download;
  SDL_GPUTexture *texture;
  SDL_Texture *frame;  // the streaming texture that shows the picture
  Geometry geometry;
  bool built;
  uint32_t offsets[kBindings], sizes[kBindings];
  uint32_t upload_bytes;
  int display_width, display_height;
  bool validate, linear, sharp_zoom;
  uint64_t frames;
  std::vector<uint32_t> pixels;  // the last composed picture (ARGB)
  KvGpuTerrainTimes times;
  // What the GPU buffers hold: `held` counts the valid bytes of each (0: unknown, so the next
  // frame sends all of it); the layout flags say which upload layout they are in; a missing
  // array went up as one zero word. A frame sends the chunks the builders marked as changed.
  uint32_t held[kBindings];
  bool held_compact_tiles, held_compact_overlays;
  bool held_missing[kBindings];
  uint32_t resource_words, city_words;  // in use this frame
  // Per row, where the compact slices the GPU holds begin: the first tile cell and the first
  // overlay column (they follow the row record's words 0 and 1).
  std::vector<uint32_t> held_tile_origin, held_overlay_origin;
  // The upload check: a copy of every GPU buffer in its upload layout, kept only while the
  // check is on, against which every chunk left unmarked is compared (a difference is a
  // builder's missing mark: reported, counted and sent).
  bool check_uploads;
  std::vector<uint8_t> shadow[kBindings];
  uint64_t unmarked;  // of the last frame
  uint64_t uploaded_bytes;  // of the last frame
};

namespace {

// ---- 2. resources -------------------------------------------------------------------------------

void release_resources(KvGpuTerrain *g) {
  if (g->frame) SDL_DestroyTexture(g->frame);
  if (g->texture) SDL_ReleaseGPUTexture(g->device, g->texture);
  if (g->upload) SDL_ReleaseGPUTransferBuffer(g->device, g->upload);
  if (g->download) SDL_ReleaseGPUTransferBuffer(g->device, g->download);
  for (SDL_GPUBuffer *&b : g->buffers) {
    if (b) SDL_ReleaseGPUBuffer(g->device, b);
    b = nullptr;
  }
  g->frame = nullptr;
  g->texture = nullptr;
  g->upload = g->download = nullptr;
  g->geometry = Geometry{};
  g->built = false;
  for (int i = 0; i < kBindings; i++) {
    g->shadow[i].clear();
    g->shadow[i].shrink_to_fit();
    g->held[i] = 0;
  }
}

// The GPU buffers' contents are no longer known (a frame failed after its chunks were
// noted): the next frame sends everything.
void forget_uploads(KvGpuTerrain *g) {
  for (uint32_t &h : g->held) h = 0;
}

bool fail_resources(KvGpuTerrain *g) {
  std::fprintf(stderr, "[vulkan] terrain resources: %s\n", SDL_GetError());
  release_resources(g);
  return false;
}

bool build_resources(KvGpuTerrain *g, const Geometry &geo) {
  if (g->renderer) SDL_FlushRenderer(g->renderer);
  release_resources(g);
  const uint64_t w = geo.width, h = geo.height;
  const uint64_t sizes[kBindings] = {w * h * 4,   h * geo.stride * sizeof(TerrainTile),
                                     h * 256 * 4, h * KV_CAPTURE_ROW_WORDS * 4,
                                     w * h * 8,   h * KV_NATIVE_ROW_WORDS * 4,
                                     uint64_t(std::max(geo.resources_capacity, 1u)) * 4,
                                     uint64_t(std::max(geo.city_capacity, 1u)) * 4};
  uint64_t total = 0;
  for (int i = 0; i < kBindings; i++) {
    total = (total + 15) & ~uint64_t(15);
    if (total + sizes[i] > 0xFFFFFFF0ull) {
      SDL_SetError("terrain cache of %llu bytes is too large", static_cast<unsigned long long>(total + sizes[i]));
      return fail_resources(g);
    }
    g->offsets[i] = uint32_t(total);
    g->sizes[i] = uint32_t(sizes[i]);
    SDL_GPUBufferCreateInfo bi{};
    bi.usage = SDL_GPU_BUFFERUSAGE_COMPUTE_STORAGE_READ;
    bi.size = uint32_t(sizes[i]);
    g->buffers[i] = SDL_CreateGPUBuffer(g->device, &bi);
    if (!g->buffers[i]) return fail_resources(g);
    total += sizes[i];
  }
  SDL_GPUTransferBufferCreateInfo ti{};
  ti.usage = SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD;
  ti.size = uint32_t(total);
  g->upload = SDL_CreateGPUTransferBuffer(g->device, &ti);
  if (!g->upload) return fail_resources(g);
  g->upload_bytes = uint32_t(total);
  SDL_GPUTextureCreateInfo xi{};
  xi.type = SDL_GPU_TEXTURETYPE_2D;
  xi.format = SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM;
  xi.usage = SDL_GPU_TEXTUREUSAGE_SAMPLER | SDL_GPU_TEXTUREUSAGE_COMPUTE_STORAGE_WRITE;
  xi.width = geo.output_width;
  xi.height = geo.output_height;
  xi.layer_count_or_depth = 1;
  xi.num_levels = 1;
  g->texture = SDL_CreateGPUTexture(g->device, &xi);
  if (!g->texture) return fail_resources(g);
  ti.usage = SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD;
  ti.size = geo.output_width * geo.output_height * 4;
  g->download = SDL_CreateGPUTransferBuffer(g->device, &ti);
  if (!g->download) return fail_resources(g);
  if (g->renderer) {
    g->frame = SDL_CreateTexture(g->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 int(geo.output_width), int(geo.output_height));
    if (!g->frame) return fail_resources(g);
    SDL_SetTextureBlendMode(g->frame, SDL_BLENDMODE_NONE);
    const bool capture = geo.output_width == geo.width && geo.output_height == geo.height;
    SDL_SetTextureScaleMode(g->frame, capture && g->linear ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
  }
  g->pixels.assign(size_t(geo.output_width) * geo.output_height, 0);
  g->geometry = geo;
  g->built = true;
  return true;
}

// ---- 3. uploads ---------------------------------------------------------------------------------

uint32_t row_flags(const KvTerrainCache &c, uint32_t y) { return c.rows[y].w[KV_ROW_FLAGS]; }

bool compact_tiles(const KvTerrainCache &c) {
  if (c.stride <= 33) return false;
  for (uint32_t y = 0; y < c.height; y++)
    if (!(row_flags(c, y) & KV_ROWF_CITY)) return false;
  return true;
}

bool compact_overlays(const KvTerrainCache &c) {
  if (c.width < 256) return false;
  for (uint32_t y = 0; y < c.height; y++) {
    if (!(row_flags(c, y) & (KV_ROWF_SUB_SCENE | KV_ROWF_OBJECT_LIST))) return false;
    if (uint64_t(c.width) < uint64_t(c.rows[y].w[KV_ROW_NATIVE_X]) + 256) return false;
  }
  return true;
}

// A byte range of one buffer to send.
struct Region {
  int binding;
  uint32_t offset, size;
};

const char *const kBindingNames[kBindings] = {"image", "tiles", "palette", "rows", "overlays", "native_rows", "resources", "city"};

// Walks the frame's arrays in their upload layouts, binding by binding, as chunks (a row, the
// resource tables, a snapshot, 1024 city words): visit(binding, byte offset, length, source,
// source bytes (the rest of the chunk is zero), marked). A chunk is marked when its builder
// marked it, when the GPU's copy of it is unknown (`full`), or when it lies past what the GPU
// buffer holds.
template <class Visit>
void each_chunk(const KvGpuTerrain *g, const KvRendererState *s, bool ct, bool co, const bool full[kBindings],
                Visit &&visit) {
  const KvTerrainCache &c = s->cache;
  const uint32_t w = c.width, h = c.height;
  auto mark = [&](uint32_t y) -> uint32_t { return c.row_changes ? c.row_changes[y] : uint32_t(KV_CHANGED_ROW_ALL); };
  for (uint32_t y = 0; y < h; y++)
    visit(0, y * w * 4, w * 4, s->pixels + size_t(y) * w, w * 4, full[0] || (mark(y) & KV_CHANGED_IMAGE));
  if (ct) {
    // Compact tiles: per row the 34 cells from the native origin's cell, zero past the row. The
    // slice moves with the row's words 0 and 1.
    constexpr uint32_t row = kCompactCells * uint32_t(sizeof(TerrainTile));
    for (uint32_t y = 0; y < h; y++) {
      const uint32_t first = (c.rows[y].w[KV_ROW_FINE_X] + c.rows[y].w[KV_ROW_NATIVE_X]) >> 3;
      const uint32_t n = first >= c.stride ? 0 : std::min(kCompactCells, c.stride - first);
      visit(1, y * row, row, c.tiles + size_t(y) * c.stride + (n ? first : 0), n * uint32_t(sizeof(TerrainTile)),
            full[1] || (mark(y) & KV_CHANGED_TILES) || g->held_tile_origin[y] != first);
    }
  } else {
    const uint32_t row = c.stride * uint32_t(sizeof(TerrainTile));
    for (uint32_t y = 0; y < h; y++)
      visit(1, y * row, row, c.tiles + size_t(y) * c.stride, row, full[1] || (mark(y) & KV_CHANGED_TILES));
  }
  for (uint32_t y = 0; y < h; y++)
    visit(2, y * 1024, 1024, c.palette + size_t(y) * 256, 1024, full[2] || (mark(y) & KV_CHANGED_PALETTE));
  constexpr uint32_t rec = uint32_t(sizeof(KvCaptureRow));
  for (uint32_t y = 0; y < h; y++) visit(3, y * rec, rec, &c.rows[y], rec, full[3] || (mark(y) & KV_CHANGED_ROW));
  if (co) {
    // Compact overlays: per row the 256 entries of the native columns (which move with word 1).
    constexpr uint32_t row = kCompactColumns * 8;
    for (uint32_t y = 0; y < h; y++)
      visit(4, y * row, row, c.overlays + (size_t(y) * w + c.rows[y].w[KV_ROW_NATIVE_X]) * 2, row,
            full[4] || (mark(y) & KV_CHANGED_OVERLAYS) || g->held_overlay_origin[y] != c.rows[y].w[KV_ROW_NATIVE_X]);
  } else {
    for (uint32_t y = 0; y < h; y++)
      visit(4, y * w * 8, w * 8, c.overlays + size_t(y) * w * 2, w * 8, full[4] || (mark(y) & KV_CHANGED_OVERLAYS));
  }
  constexpr uint32_t nat = uint32_t(sizeof(KvNativeRow));
  for (uint32_t y = 0; y < h; y++)
    visit(5, y * nat, nat, &c.native_rows[y], nat, full[5] || (mark(y) & KV_CHANGED_NATIVE));

  // Resources: the tables and fixed graphics as one chunk, then each VRAM snapshot in use.
  static const uint32_t zero = 0;
  const uint32_t words = g->resource_words;
  if (words) {
    for (uint32_t at = 0, k = 0; at < words; k++) {
      const uint32_t n = std::min(words - at, k ? uint32_t(KV_RES_SNAPSHOT_WORDS) : uint32_t(KV_RES_SNAPSHOTS));
      const bool marked = full[6] || (at + n) * 4 > g->held[6] || (k < c.resource_chunks && c.resource_changes[k]);
      visit(6, at * 4, n * 4, c.resources + at, n * 4, marked);
      at += n;
    }
  } else {
    visit(6, 0, 4, &zero, 4, full[6]);
  }
  const uint32_t city = g->city_words;
  if (city) {
    for (uint32_t at = 0; at < city; at += KV_CITY_CHANGE_WORDS) {
      const uint32_t n = std::min<uint32_t>(KV_CITY_CHANGE_WORDS, city - at), k = at / KV_CITY_CHANGE_WORDS;
      const bool marked = full[7] || (at + n) * 4 > g->held[7] || (k < c.city_chunks && c.city_changes[k]);
      visit(7, at * 4, n * 4, c.city + at, n * 4, marked);
    }
  } else {
    visit(7, 0, 4, &zero, 4, full[7]);
  }
}

bool zero_from(const uint8_t *p, uint32_t from, uint32_t to) {
  for (uint32_t j = from; j < to; j++)
    if (p[j]) return false;
  return true;
}

// Stages the chunks the builders marked (and, with the upload check, any other chunk whose bytes
// differ from the GPU's copy, which is reported: a builder forgot to mark it). Takes the marks
// of what it sends; returns the regions to send.
std::vector<Region> stage_upload(uint8_t *up, KvGpuTerrain *g, KvRendererState *s, bool ct, bool co) {
  KvTerrainCache &c = s->cache;
  bool full[kBindings];
  const bool everything = c.changed_everything || !c.row_changes;
  g->resource_words = 0;
  if (c.resources && c.resources_capacity) {
    const uint64_t used = uint64_t(KV_RES_SNAPSHOTS) + uint64_t(KV_RES_SNAPSHOT_WORDS) * c.vram_snapshots;
    g->resource_words = uint32_t(std::min<uint64_t>(used, c.resources_capacity));
  }
  g->city_words = c.city && c.city_capacity && c.city_used ? std::min(c.city_used, c.city_capacity) : 0;
  // A missing array goes up as one zero word, over the first word of what was there.
  const bool missing[kBindings] = {false, false, false, false, false, false, g->resource_words == 0, g->city_words == 0};
  for (int i = 0; i < kBindings; i++) {
    if (missing[i] != g->held_missing[i]) g->held[i] = 0;
    g->held_missing[i] = missing[i];
  }
  if (ct != g->held_compact_tiles) g->held[1] = 0;
  if (co != g->held_compact_overlays) g->held[4] = 0;
  g->held_compact_tiles = ct;
  g->held_compact_overlays = co;
  const bool check = g->check_uploads;
  if (check && g->shadow[0].size() != g->sizes[0]) {
    for (int i = 0; i < kBindings; i++) g->shadow[i].assign(g->sizes[i], 0);
    for (uint32_t &h : g->held) h = 0;
  }
  for (int i = 0; i < kBindings; i++) full[i] = everything || g->held[i] == 0;
  if (g->held_tile_origin.size() != c.height) {
    g->held_tile_origin.assign(c.height, 0);
    g->held_overlay_origin.assign(c.height, 0);
    full[1] = full[4] = true;
  }
  g->uploaded_bytes = 0;
  g->unmarked = 0;
  std::vector<Region> regions;
  uint32_t extent[kBindings] = {};
  each_chunk(g, s, ct, co, full, [&](int i, uint32_t at, uint32_t len, const void *src, uint32_t n, bool marked) {
    extent[i] = at + len;
    bool send = marked;
    if (check) {
      uint8_t *held = g->shadow[i].data() + at;
      if (!marked && (std::memcmp(held, src, n) != 0 || !zero_from(held, n, len))) {
        if (!g->unmarked++)
          std::fprintf(stderr, "[gpu terrain] unmarked change: %s bytes %u-%u\n", kBindingNames[i], at, at + len - 1);
        send = true;
      }
      if (send) {
        std::memcpy(held, src, n);
        std::memset(held + n, 0, len - n);
      }
    }
    if (!send) return;
    uint8_t *dst = up + g->offsets[i] + at;
    std::memcpy(dst, src, n);
    if (len > n) std::memset(dst + n, 0, len - n);
    g->uploaded_bytes += len;
    if (!regions.empty() && regions.back().binding == i && regions.back().offset + regions.back().size == at) {
      regions.back().size += len;
    } else {
      regions.push_back(Region{i, at, len});
    }
    // Take the marks of what goes up; the marks of snapshots and city words not in use stay.
    if (i == 6 && g->resource_words) {
      const uint32_t k = at / 4 < KV_RES_SNAPSHOTS ? 0 : 1 + (at / 4 - KV_RES_SNAPSHOTS) / KV_RES_SNAPSHOT_WORDS;
      if (k < c.resource_chunks) c.resource_changes[k] = 0;
    } else if (i == 7 && g->city_words) {
      const uint32_t k = at / 4 / KV_CITY_CHANGE_WORDS;
      if (k < c.city_chunks) c.city_changes[k] = 0;
    }
  });
  for (int i = 0; i < kBindings; i++) g->held[i] = full[i] ? extent[i] : std::max(g->held[i], extent[i]);
  if (ct)
    for (uint32_t y = 0; y < c.height; y++)
      g->held_tile_origin[y] = (c.rows[y].w[KV_ROW_FINE_X] + c.rows[y].w[KV_ROW_NATIVE_X]) >> 3;
  if (co)
    for (uint32_t y = 0; y < c.height; y++) g->held_overlay_origin[y] = c.rows[y].w[KV_ROW_NATIVE_X];
  if (c.row_changes) std::memset(c.row_changes, 0, c.height);
  c.changed_everything = 0;
  return regions;
}

// ---- 4. compose and validation ------------------------------------------------------------------

bool validate_pixels(const KvGpuTerrain *g, const KvRendererState *s) {
  const uint32_t ow = g->geometry.output_width, oh = g->geometry.output_height;
  for (uint32_t y = 0; y < oh; y++)
    for (uint32_t x = 0; x < ow; x++) {
      const uint32_t gpu = g->pixels[size_t(y) * ow + x];
      const uint32_t cpu = KvRendererPresentationPixel(s, int(x), int(y), int(ow), int(oh)) | 0xFF000000u;
      if (gpu != cpu) {
        std::fprintf(stderr, "[gpu terrain] mismatch %u,%u: %08x != %08x\n", x, y, gpu, cpu);
        return false;
      }
    }
  return true;
}

}  // namespace

const uint32_t *KvGpuTerrainCompose(KvGpuTerrain *g, KvRendererState *s, int *width, int *height) {
  if (!g || !s || !s->pixels || s->cache.deferred_count == 0) return nullptr;
  const KvTerrainCache &c = s->cache;
  if (!c.tiles || !c.rows || !c.palette || !c.overlays || !c.native_rows || c.width != uint32_t(s->width) ||
      c.height != uint32_t(s->height))
    return nullptr;
  const uint64_t start = SDL_GetPerformanceCounter();

  // Output size: the display's with sharp zoom on a zoomed view, else the capture's.
  uint32_t ow = c.width, oh = c.height;
  if (s->zoom_view && g->sharp_zoom && s->zoom != 1.0) {
    if (g->display_width > int(ow)) ow = uint32_t(std::min(g->display_width, 4096));
    if (g->display_height > int(oh)) oh = uint32_t(std::min(g->display_height, 4096));
  }
  const Geometry geo{c.width, c.height, c.stride, c.resources_capacity, c.city_capacity, ow, oh};
  if (!g->built || !(geo == g->geometry)) {
    if (!build_resources(g, geo)) return nullptr;
  }

  // The upload buffer and the storage buffers persist from frame to frame (every frame
  // waits for its fence below, so neither is in use here): only what changed is staged and
  // sent.
  const bool ct = compact_tiles(c), co = compact_overlays(c);
  auto *up = static_cast<uint8_t *>(SDL_MapGPUTransferBuffer(g->device, g->upload, false));
  if (!up) return nullptr;
  const std::vector<Region> regions = stage_upload(up, g, s, ct, co);
  SDL_UnmapGPUTransferBuffer(g->device, g->upload);

  if (g->renderer) SDL_FlushRenderer(g->renderer);
  SDL_GPUCommandBuffer *cmd = SDL_AcquireGPUCommandBuffer(g->device);
  if (!cmd) {
    forget_uploads(g);
    return nullptr;
  }
  SDL_GPUCopyPass *copy = SDL_BeginGPUCopyPass(cmd);
  for (const Region &r : regions) {
    SDL_GPUTransferBufferLocation from{g->upload, g->offsets[r.binding] + r.offset};
    SDL_GPUBufferRegion to{g->buffers[r.binding], r.offset, r.size};
    SDL_UploadToGPUBuffer(copy, &from, &to, false);
  }
  SDL_EndGPUCopyPass(copy);
  SDL_GPUStorageTextureReadWriteBinding tb{};
  tb.texture = g->texture;
  tb.cycle = true;
  SDL_GPUComputePass *pass = SDL_BeginGPUComputePass(cmd, &tb, 1, nullptr, 0);
  SDL_BindGPUComputePipeline(pass, g->pipeline);
  SDL_BindGPUComputeStorageBuffers(pass, 0, g->buffers, kBindings);
  // The Dimensions block. Word 7 carries `city_used`, the words of `city` the frame filled: the
  // CPU resolvers read every `city` word at or past it as nothing, and the GPU buffer past it
  // holds whatever an earlier frame left there, so the shader bounds its reads by it.
  const uint32_t dims[8] = {c.width,
                            c.height,
                            c.stride,
                            (ct ? 1u : 0u) | (co ? 2u : 0u),
                            ow,
                            oh,
                            uint32_t(s->hud_layout ? s->core_y + 46 : s->core_y),
                            c.city ? std::min(c.city_used, c.city_capacity) : 0u};
  SDL_PushGPUComputeUniformData(cmd, 0, dims, sizeof dims);
  SDL_DispatchGPUCompute(pass, (ow + 7) / 8, (oh + 7) / 8, 1);
  SDL_EndGPUComputePass(pass);
  copy = SDL_BeginGPUCopyPass(cmd);
  SDL_GPUTextureRegion src{};
  src.texture = g->texture;
  src.w = ow;
  src.h = oh;
  src.d = 1;
  SDL_GPUTextureTransferInfo dst{};
  dst.transfer_buffer = g->download;
  dst.pixels_per_row = ow;
  dst.rows_per_layer = oh;
  SDL_DownloadFromGPUTexture(copy, &src, &dst);
  SDL_EndGPUCopyPass(copy);
  g->times.cpu_ms = KvGpuMsSince(start);
  g->times.uploaded_bytes = g->uploaded_bytes;
  g->times.unmarked_chunks = g->unmarked;
  SDL_GPUFence *fence = SDL_SubmitGPUCommandBufferAndAcquireFence(cmd);
  if (!fence) {
    forget_uploads(g);
    return nullptr;
  }
  const bool waited = SDL_WaitForGPUFences(g->device, true, &fence, 1);
  SDL_ReleaseGPUFence(g->device, fence);
  if (!waited) {
    forget_uploads(g);
    return nullptr;
  }
  const auto *rgba = static_cast<const uint8_t *>(SDL_MapGPUTransferBuffer(g->device, g->download, false));
  if (!rgba) return nullptr;
  const size_t n = size_t(ow) * oh;
  for (size_t i = 0; i < n; i++) {
    const uint8_t *p = rgba + 4 * i;
    g->pixels[i] = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
  SDL_UnmapGPUTransferBuffer(g->device, g->download);
  g->times.total_ms = KvGpuMsSince(start);

  if (g->validate) {
    if (!validate_pixels(g, s)) return nullptr;
    if (g->frames % 60 == 0)
      std::fprintf(stderr, "[gpu terrain] pixels match %ux%u, %u deferred\n", ow, oh, c.deferred_count);
  }
  if (g->frames == 0) std::fprintf(stderr, "[gpu terrain] composing %ux%u, %u deferred\n", c.width, c.height, c.deferred_count);
  g->frames++;
  g->times.frames = g->frames;
  if (width) *width = int(ow);
  if (height) *height = int(oh);
  return g->pixels.data();
}

// ---- 5. the SDL side ---------------------------------------------------------------------------

SDL_Texture *KvGpuTerrainDraw(KvGpuTerrain *g, KvRendererState *s) {
  if (!g || !g->renderer) return nullptr;
  int w = 0, h = 0;
  const uint32_t *pixels = KvGpuTerrainCompose(g, s, &w, &h);
  if (!pixels || !g->frame) return nullptr;
  if (!SDL_UpdateTexture(g->frame, nullptr, pixels, w * 4)) return nullptr;
  return g->frame;
}

namespace {

// The device's name property, or "unknown GPU" where there is none. SDL publishes a GPU
// device's properties from 3.4.0 on; an older SDL has no call that names the device, so
// there the line says it does not know.
const char *gpu_device_name(SDL_GPUDevice *device) {
#if SDL_VERSION_ATLEAST(3, 4, 0)
  if (device)
    return SDL_GetStringProperty(SDL_GetGPUDeviceProperties(device), SDL_PROP_GPU_DEVICE_NAME_STRING, "unknown GPU");
#else
  (void)device;
#endif
  return "unknown GPU";
}

}  // namespace

SDL_Renderer *KvGpuTerrainRenderer(SDL_Window *window) {
  if (!window) return nullptr;
  const char *want = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  if (want && *want && std::strcmp(want, "gpu") != 0 && std::strcmp(want, "vulkan") != 0) return nullptr;
  SDL_SetHint(SDL_HINT_GPU_DRIVER, "vulkan");
  SDL_PropertiesID props = SDL_CreateProperties();
  SDL_SetPointerProperty(props, SDL_PROP_RENDERER_CREATE_WINDOW_POINTER, window);
  SDL_SetStringProperty(props, SDL_PROP_RENDERER_CREATE_NAME_STRING, "gpu");
  SDL_SetStringProperty(props, SDL_PROP_GPU_DEVICE_CREATE_NAME_STRING, "vulkan");
  SDL_SetBooleanProperty(props, SDL_PROP_GPU_DEVICE_CREATE_PREFERLOWPOWER_BOOLEAN, false);
  SDL_SetNumberProperty(props, SDL_PROP_RENDERER_CREATE_PRESENT_VSYNC_NUMBER, 0);
  SDL_Renderer *r = SDL_CreateRendererWithProperties(props);
  SDL_DestroyProperties(props);
  if (!r) {
    std::fprintf(stderr, "[vulkan] renderer unavailable: %s\n", SDL_GetError());
    return nullptr;
  }
  auto *device = static_cast<SDL_GPUDevice *>(
      SDL_GetPointerProperty(SDL_GetRendererProperties(r), SDL_PROP_RENDERER_GPU_DEVICE_POINTER, nullptr));
  const char *driver = device ? SDL_GetGPUDeviceDriver(device) : nullptr;
  std::fprintf(stderr, "[vulkan] shared presentation/compute device: %s (%s)\n", gpu_device_name(device),
               driver ? driver : "none");
  return r;
}

namespace {

KvGpuTerrain *create_on(SDL_GPUDevice *device, SDL_Renderer *renderer, int linear_filter) {
  if (!device) return nullptr;
  const char *driver = SDL_GetGPUDeviceDriver(device);
  if (!driver || std::strcmp(driver, "vulkan") != 0) return nullptr;
  auto *g = new KvGpuTerrain{};
  g->renderer = renderer;
  g->device = device;
  g->linear = linear_filter != 0;
  g->sharp_zoom = KvSwitchOn(KvSw("KV_GPU_SHARP_ZOOM"));
  SDL_GPUComputePipelineCreateInfo info{};
  info.code = reinterpret_cast<const Uint8 *>(kv_gpu_terrain_spirv);
  info.code_size = sizeof kv_gpu_terrain_spirv;
  info.entrypoint = "main";
  info.format = SDL_GPU_SHADERFORMAT_SPIRV;
  info.num_readonly_storage_buffers = kBindings;
  info.num_readwrite_storage_textures = 1;
  info.num_uniform_buffers = 1;
  info.threadcount_x = 8;
  info.threadcount_y = 8;
  info.threadcount_z = 1;
  g->pipeline = SDL_CreateGPUComputePipeline(device, &info);
  if (!g->pipeline) {
    std::fprintf(stderr, "[vulkan] compute pipeline: %s\n", SDL_GetError());
    delete g;
    return nullptr;
  }
  g->validate = KvSwitchOn(KvSw("KV_GPU_VALIDATE"));
  g->check_uploads = g->validate;
  std::fprintf(stderr, "[gpu terrain] Vulkan compute ready%s\n", g->validate ? " (pixel validation)" : "");
  return g;
}

}  // namespace

KvGpuTerrain *KvGpuTerrainCreate(SDL_Renderer *renderer, int linear_filter) {
  if (!renderer) return nullptr;
  auto *device = static_cast<SDL_GPUDevice *>(
      SDL_GetPointerProperty(SDL_GetRendererProperties(renderer), SDL_PROP_RENDERER_GPU_DEVICE_POINTER, nullptr));
  return create_on(device, renderer, linear_filter);
}

KvGpuTerrain *KvGpuTerrainCreateOnDevice(SDL_GPUDevice *device) { return create_on(device, nullptr, 0); }

void KvGpuTerrainDisplaySize(KvGpuTerrain *g, int width, int height) {
  if (!g) return;
  g->display_width = width;
  g->display_height = height;
}

void KvGpuTerrainSetValidation(KvGpuTerrain *g, bool on) {
  if (g) g->validate = on;
}
void KvGpuTerrainSetUploadCheck(KvGpuTerrain *g, bool on) {
  if (!g || g->check_uploads == on) return;
  g->check_uploads = on;
  for (std::vector<uint8_t> &copy : g->shadow) {
    copy.clear();
    copy.shrink_to_fit();
  }
}
void KvGpuTerrainSetSharpZoom(KvGpuTerrain *g, bool on) {
  if (g) g->sharp_zoom = on;
}

KvGpuTerrainTimes KvGpuTerrainLastTimes(const KvGpuTerrain *g) { return g ? g->times : KvGpuTerrainTimes{}; }

void KvGpuTerrainDestroy(KvGpuTerrain *g) {
  if (!g) return;
  if (g->renderer) SDL_FlushRenderer(g->renderer);
  release_resources(g);
  if (g->pipeline) SDL_ReleaseGPUComputePipeline(g->device, g->pipeline);
  delete g;
}
