// The renderer before the widescreen view: the canvas shows the PPU's picture at the core's
// place, nothing is deferred and the added rows draw nothing.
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

// ---- Map view ----------------------------------------------------------------------------

static int s_map_cell_px = 8;
static bool s_map_rom_is_us;
static KvWorld *s_map_world;

void KvMapView_SetSource(const uint16_t *, const uint16_t *) {}
void KvMapView_Snapshot(uint16_t *, uint16_t *) {}
uint32_t KvMapView_ChangedCells(const uint16_t *) { return 0; }
void KvMapView_GetScroll(int *column, int *row) {
  if (column) *column = 0;
  if (row) *row = 0;
}
void KvMapView_SetCellPx(int px) { s_map_cell_px = px < 1 ? 1 : px > 64 ? 64 : px; }
int KvMapView_GetCellPx(void) { return s_map_cell_px; }
bool KvMapView_Render(uint32_t *, int, int, int, int, int) { return false; }
void KvMapView_SetRomIsUs(bool flag) { s_map_rom_is_us = flag; }
void KvMapView_SetWorld(KvWorld *world) { s_map_world = world; }

// ---- Vehicles ----------------------------------------------------------------------------

struct KvFleet {
  int units[4];
};
KvFleet *KvFleetCreate(void) { return static_cast<KvFleet *>(std::calloc(1, sizeof(KvFleet))); }
void KvFleetStep(KvFleet *, const KvWorld *, uint64_t, bool) {}
int KvFleetShown(KvFleet *, const KvWorld *, const uint8_t *, int, int, int, int, int, int, KvShownSprite *, int) {
  return 0;
}
int KvFleetCount(const KvFleet *, int) { return 0; }
void KvFleetFree(KvFleet *fleet) { std::free(fleet); }
int KvVehicles_Draw(uint32_t *, int, int, int, int, KvVehicleShadeFn, void *) { return 0; }
void KvVehicles_FullView(bool) {}
void KvVehicles_OnPc(uint8_t, uint16_t, uint16_t, uint16_t, uint16_t, uint8_t) {}
void KvVehicles_Reset(void) {}
int KvVehicles_Shown(KvShownSprite *, int) { return 0; }

// ---- Land looks, selector, title sign: nothing changes -----------------------------------

bool KvLandGraphicsApply(KvLandGraphics *, int, uint16_t, bool, uint16_t, uint16_t *, uint16_t *) { return false; }
bool KvLandGraphicsTerraform(KvLandGraphics *, int, uint16_t, bool, uint16_t, uint16_t *, uint16_t *) {
  return false;
}
bool KvLandStadiumApply(KvLandStadium *, int, bool, uint16_t, uint16_t *) { return false; }
int KvSelector_Scroll(const Ppu *, KvGuestByteReader, void *) { return -1; }
int KvSelector_Sprites(KvSelectorSprite *, int, uint16_t, bool, bool, KvGuestByteReader, void *) { return 0; }
void KvTitleSign_Snapshot(const uint8_t *, KvGuestByteReader, void *) {}
int KvTitleSign_Sprites(KvSelectorSprite *, int, KvGuestByteReader, void *) { return 0; }
int KvTitleSign_Lag(void) { return 0; }
