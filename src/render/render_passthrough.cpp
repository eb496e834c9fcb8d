// The renderer before the widescreen view: the canvas shows the PPU's picture at the core's
// place, nothing is deferred, the GPU paths give nothing and the added rows draw nothing.
// The widescreen view replaces the line composition here as it is built.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/render_services.h"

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

// ---- Land looks: nothing changes ---------------------------------------------------------

bool KvLandGraphicsApply(KvLandGraphics *, int, uint16_t, bool, uint16_t, uint16_t *, uint16_t *) { return false; }
bool KvLandGraphicsTerraform(KvLandGraphics *, int, uint16_t, bool, uint16_t, uint16_t *, uint16_t *) {
  return false;
}
bool KvLandStadiumApply(KvLandStadium *, int, bool, uint16_t, uint16_t *) { return false; }
uint32_t KvLandPreviewColor(int, int, uint32_t pixel, int, int) { return pixel; }
uint32_t KvLandTerraformPreviewColor(int, int, uint32_t pixel, int, int) { return pixel; }
