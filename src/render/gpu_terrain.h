// GPU terrain composition: once per displayed frame with deferred pixels, the renderer's
// output buffer and its terrain cache go up into eight storage buffers, one compute pass
// resolves every marker (and, with sharp zoom, samples the display's own size), and the
// picture comes back as the frame texture. The CPU resolvers of terrain_cache.h are the
// reference: KV_GPU_VALIDATE compares every pixel with them.
//
// SDL 3.2 cannot wrap a GPU texture in a renderer texture, so the composed picture is
// downloaded once and copied into the pass's own streaming texture; the SDL renderer and
// the compute pass share one GPU device where the renderer is SDL's "gpu" one.
#pragma once

#include <cstdint>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_GPUDevice;
struct KvRendererState;
struct KvGpuTerrain;

// The host's GPU-backed renderer (SDL's "gpu" renderer on Vulkan), or none.
SDL_Renderer *KvGpuTerrainRenderer(SDL_Window *window);
// On the renderer's GPU device; none without a Vulkan device or when the pipeline fails.
// `linear_filter` is the presented texture's scale mode at capture size.
KvGpuTerrain *KvGpuTerrainCreate(SDL_Renderer *renderer, int linear_filter);
// On a GPU device of the caller's (not owned), without presentation: KvGpuTerrainCompose only.
KvGpuTerrain *KvGpuTerrainCreateOnDevice(SDL_GPUDevice *device);
void KvGpuTerrainDisplaySize(KvGpuTerrain *pass, int width, int height);
// The frame texture, or none (no pass, no deferred pixels, or a failure).
SDL_Texture *KvGpuTerrainDraw(KvGpuTerrain *pass, KvRendererState *state);
void KvGpuTerrainDestroy(KvGpuTerrain *pass);

// Composes the frame on the GPU and returns its ARGB pixels (alpha 0xFF), `width` x
// `height` of them, valid until the next compose; null when there is nothing to do or the
// pass failed (the reason is printed once, tagged).
const uint32_t *KvGpuTerrainCompose(KvGpuTerrain *pass, KvRendererState *state, int *width, int *height);

// Switches as if read from the environment (tests and benchmarks).
void KvGpuTerrainSetValidation(KvGpuTerrain *pass, bool on);
void KvGpuTerrainSetSharpZoom(KvGpuTerrain *pass, bool on);
// The upload check (on with KV_GPU_VALIDATE): keeps a copy of what the GPU holds and compares
// every chunk no builder marked with it, reporting "[gpu terrain] unmarked change" and
// sending it. Costs a full comparison per frame and a copy of the cache.
void KvGpuTerrainSetUploadCheck(KvGpuTerrain *pass, bool on);
// The upload check (on with KV_GPU_VALIDATE): keeps a copy of what the GPU holds and compares
// every chunk no builder marked with it, reporting "[gpu terrain] unmarked change" and
// sending it. Costs a full comparison per frame and a copy of the cache.

// Time of the last compose, in milliseconds: on the CPU before the submit (staging what
// changed and recording) and in all (to the pixels back); the bytes it sent to the GPU (a
// frame sends only the rows, snapshots and city words the builders marked as changed, see
// terrain_cache.h); with the upload check, the chunks that changed without a mark.
struct KvGpuTerrainTimes {
  double cpu_ms, total_ms;
  uint64_t frames;
  uint64_t uploaded_bytes;
  uint64_t unmarked_chunks;
};
KvGpuTerrainTimes KvGpuTerrainLastTimes(const KvGpuTerrain *pass);
