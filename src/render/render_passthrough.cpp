// The renderer before the widescreen view: the canvas shows the PPU's picture at the core's
// place, nothing is deferred, the GPU paths give nothing and the added rows draw nothing.
// The widescreen view replaces the line composition here as it is built.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/render_services.h"


// ---- GPU paths: none yet -----------------------------------------------------------------

KvGpuFields *KvGpuFieldsCreate(KvRendererState *) { return nullptr; }
bool KvGpuFieldsBegin(void *, const KvWorld *, const uint8_t *) { return false; }
bool KvGpuFieldsData(void *, uint8_t *, size_t) { return false; }
bool KvGpuFieldsCrimeBegin(void *, const KvWorld *, const uint8_t *) { return false; }
bool KvGpuFieldsCrimeData(void *, uint8_t *, size_t) { return false; }
bool KvGpuFieldsLandBegin(void *, const KvWorld *, const uint8_t *) { return false; }
bool KvGpuFieldsLandData(void *, uint8_t *, size_t) { return false; }
void KvGpuFieldsPoll(KvGpuFields *) {}
void KvGpuFieldsDestroy(KvGpuFields *) {}
KvGpuTerrain *KvGpuTerrainCreate(SDL_Renderer *, int) { return nullptr; }
void KvGpuTerrainDisplaySize(KvGpuTerrain *, int, int) {}
SDL_Texture *KvGpuTerrainDraw(KvGpuTerrain *, KvRendererState *) { return nullptr; }
void KvGpuTerrainDestroy(KvGpuTerrain *) {}
SDL_Renderer *KvGpuTerrainRenderer(SDL_Window *) { return nullptr; }

