// The renderer before the widescreen view: the canvas shows the PPU's picture at the core's
// place, nothing is deferred, the GPU paths give nothing and the added rows draw nothing.
// The widescreen view replaces the line composition here as it is built.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/render_services.h"

// ---- Renderer core -----------------------------------------------------------------------

void KvRendererClipboardFont(KvRendererState *state, const uint8_t *data, size_t length) {
  if (!state) return;
  if (data && length >= KV_RENDER_CLIPBOARD_FONT) {
    std::memcpy(state->clip_font.bytes, data, KV_RENDER_CLIPBOARD_FONT);
    state->clip_font.ready = 1;
  } else {
    state->clip_font.ready = 0;
  }
}

// The minimap font is cut out of its block by the widescreen view; until then it stays off.
void KvRendererMinimapFont(KvRendererState *state, const uint8_t *, size_t) {
  if (state) state->minimap_font.ready = 0;
}

uint32_t KvRendererCityHandPixel(const Ppu *, int, int) { return 0; }
uint32_t KvRendererHandPixel(const Ppu *, int, int) { return 0; }
int KvRendererCitySetupVisible(const Ppu *, const uint8_t *) { return 0; }
bool KvRendererMapPreviewVisible(const Ppu *, const uint8_t *) { return false; }
KvRendererRect KvRendererClipboardButton(int, KvViewport) { return KvRendererRect{0, 0, 0, 0}; }
void KvRendererClipboardRow(KvRendererState *, const Ppu *, int, bool, uint64_t, int, int, int, int, uint32_t *) {}
void KvRendererPopulationRow(KvRendererState *, const Ppu *, bool, int, uint32_t *, int, int) {}
void KvRendererHudPointer(KvRendererState *, const Ppu *) {}
void KvRendererMapGenerationRow(KvRendererState *, const Ppu *, int, uint32_t *, KvViewport) {}
void KvRendererCitySetupRow(KvRendererState *, const Ppu *, const uint8_t *, int, uint32_t *, KvViewport) {}
void KvScenarioMenuStep(Interp816 *, uint8_t *) {}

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

// ---- Selector and title sign: nothing changes -----------------------------------

int KvSelector_Scroll(const Ppu *, KvGuestByteReader, void *) { return -1; }
int KvSelector_Sprites(KvSelectorSprite *, int, uint16_t, bool, bool, KvGuestByteReader, void *) { return 0; }
void KvTitleSign_Snapshot(const uint8_t *, KvGuestByteReader, void *) {}
int KvTitleSign_Sprites(KvSelectorSprite *, int, KvGuestByteReader, void *) { return 0; }
int KvTitleSign_Lag(void) { return 0; }
