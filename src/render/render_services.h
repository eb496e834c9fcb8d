// Widescreen renderer and GPU compute: the renderer state the host owns, and the
// operations the host, the beam driver and the menus call.
//
// The record and its lifecycle are in renderer_state.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/hook_sites.h"
#include "mapgen/decomp.h"
#include "mapgen/preview.h"
#include "sim/world/world.h"
#include "render/land_graphics.h"
#include "render/gpu_fields.h"
#include "render/renderer_state.h"
#include "render/viewport.h"
#include "snes/cpu.h"
#include "snes/ppu_renderer_iface.h"

struct Ppu;
struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

struct KvRendererRect {
  int x, y, w, h;
};

typedef uint32_t (*KvVehicleShadeFn)(void *user, uint32_t argb);

struct KvFleet;      // extra vehicles of enlarged maps (opaque)

// ---- Map view ----------------------------------------------------------------------------
// The calls that read the guest take its memory as arguments: `wram` the 128 KiB of work RAM
// (the guest's map, palette and scroll), `ppu` the characters and colour conversion, `rom` the
// cartridge image of `rom_size` bytes (the ground and overlay tables).
void KvMapView_SetSource(const uint16_t *cells, const uint16_t *palette);
void KvMapView_Snapshot(const uint8_t *wram, uint16_t *cells_out, uint16_t *palette_out);
uint32_t KvMapView_ChangedCells(const uint8_t *wram, const uint16_t *cells);
void KvMapView_GetScroll(const uint8_t *wram, int *column, int *row);
void KvMapView_SetCellPx(int px);
int KvMapView_GetCellPx(void);
bool KvMapView_Render(const Ppu *ppu, const uint8_t *wram, const uint8_t *rom, size_t rom_size, uint32_t *pixels,
                      int pitch, int columns, int rows, int first_column, int first_row);
// One background tile word (character and palette, no flips) scaled to size x size pixels at
// (x, y) of a width x height buffer; colour index 0 leaves the pixel as it is. The colours are
// the palette override's, or the guest palette in `wram`.
void blit_tile(const Ppu *ppu, const uint8_t *wram, uint32_t *out, int pitch, int width, int height, uint16_t word,
               int x, int y, int size);
void KvMapView_SetRomIsUs(bool flag);
void KvMapView_SetWorld(KvWorld *world);

// ---- Vehicles ----------------------------------------------------------------------------
KvFleet *KvFleetCreate(void);
void KvFleetStep(KvFleet *fleet, const KvWorld *world, uint64_t frame, bool running);
// Appends the units inside the rectangle (map pixels) as self-contained sprites placed
// relative to the screen origin (map pixels); the sprite tables are read within rom_size.
int KvFleetShown(KvFleet *fleet, const KvWorld *world, const uint8_t *rom, size_t rom_size, int scroll_x,
                 int scroll_y, int left, int top, int right, int bottom, KvShownSprite *out, int room);
int KvFleetCount(const KvFleet *fleet, int kind);
void KvFleetFree(KvFleet *fleet);
// Draws the kept vehicles with the sprite characters, sizes and colours of `ppu`.
int KvVehicles_Draw(const Ppu *ppu, uint32_t *pixels, int pitch, int first_column, int end_column, int height,
                    KvVehicleShadeFn shade, void *user);
void KvVehicles_FullView(bool flag);
// One hooked address with the CPU's registers; placements are read from `wram`.
void KvVehicles_OnPc(const uint8_t *wram, uint8_t k, uint16_t pc, uint16_t x, uint16_t y, uint16_t dp, uint8_t db);
void KvVehicles_Reset(void);
int KvVehicles_Shown(KvShownSprite *list, int capacity);
// A word of `wram` as the guest reads it through data bank `db`; false where that bank does
// not map work RAM.
bool rd16_abs(const uint8_t *wram, uint8_t db, uint16_t address, uint16_t *out);

// ---- GPU paths: render/gpu_terrain.h and render/gpu_fields.h ------------------------------

// ---- Renderer ----------------------------------------------------------------------------
void KvRendererLine(KvRendererState *state, Ppu *ppu, const uint8_t *wram, int row, const uint32_t *ppu_row);
bool KvRendererDeferNativeLine(KvRendererState *state, Ppu *ppu, const uint8_t *wram, int row);
bool KvRendererDeferTerrain(KvRendererState *state, bool on);
// Waits for the rows of the frame that the renderer's helpers are still drawing: the host
// calls it before it reads the output of a frame whose lines stopped before the last.
void KvRendererSettle(const KvRendererState *state);
uint32_t KvRendererPixel(const KvRendererState *state, int x, int y);
// The colour a presentation of pw x ph pixels shows at (px, py) (centre sampling).
uint32_t KvRendererPresentationPixel(const KvRendererState *state, int px, int py, int pw, int ph);
// ARGB of map pixel (x, y) drawn from the map tiles alone.
uint32_t KvRendererMapPixel(const KvRendererState *state, const Ppu *ppu, const uint8_t *wram, int x, int y);
bool KvRendererWindowToGuest(const KvRendererState *state, KvVideoRect destination, int window_width,
                             int window_height, int output_width, int output_height, double x, double y, int *gx,
                             int *gy, int *off);

void KvRendererBeginMapLoad(KvRendererState *state);
uint32_t KvRendererCityHandPixel(const Ppu *ppu, int x, int y);
uint32_t KvRendererHandPixel(const Ppu *ppu, int x, int y);
bool KvRendererCityPoint(const KvRendererState *state, const uint8_t *wram, int gx, int gy, int *x, int *y);
bool KvRendererViewPoint(const KvRendererState *state, const uint8_t *wram, int gx, int gy, int *x, int *y);
int KvRendererCitySetupVisible(const Ppu *ppu, const uint8_t *wram);
bool KvRendererMapPreviewVisible(const Ppu *ppu, const uint8_t *wram);
// The COPY (paste false) or PASTE button of the clipboard row for the core at (x, y).
KvRendererRect KvRendererClipboardButton(bool paste, int x, int y);
void KvRendererClipboardFont(KvRendererState *state, const uint8_t *data, size_t length);
void KvRendererMinimapFont(KvRendererState *state, const uint8_t *data, size_t length);
void KvRendererClipboardRow(KvRendererState *state, const Ppu *ppu, int tool, bool filled, uint64_t cost, int row,
                            int width, int x0, int y0, uint32_t *out);
void KvRendererPopulationRow(KvRendererState *state, const Ppu *ppu, bool wide_hud, int line, uint32_t *out,
                             int width, int x0);
void KvRendererHudPointer(KvRendererState *state, const Ppu *ppu);
void KvRendererMapGenerationRow(KvRendererState *state, const Ppu *ppu, int row, uint32_t *out, KvViewport view);
void KvRendererCitySetupRow(KvRendererState *state, const Ppu *ppu, const uint8_t *wram, int row, uint32_t *out,
                            KvViewport view);
bool KvRendererMarsHudHit(const KvRendererState *state, int x, int y);
void KvRendererFocusWorld(KvRendererState *state, double x, double y);
void KvRendererPan(KvRendererState *state, double dx, double dy);
void KvRendererProjectCity(const KvRendererState *state, double *x, double *y);
void KvRendererResetCamera(KvRendererState *state);
void KvRendererResetHistory(KvRendererState *state);
void KvRendererResetMapView(KvRendererState *state);
void KvRendererZoomAt(KvRendererState *state, double zoom, double x, double y);
void KvScenarioMenuStep(Interp816 *cpu, uint8_t *wram);
extern const KvHookSites kKvScenarioMenuSites;  // where KvScenarioMenuStep acts

// ---- Selector and title sign -------------------------------------------------------------
int KvSelector_Scroll(const Ppu *ppu, KvGuestByteReader reader, void *user);
int KvSelector_Sprites(KvSelectorSprite *out, int scroll, uint16_t word_0042, bool ninth, bool added,
                       KvGuestByteReader reader, void *user);
void KvTitleSign_Snapshot(const uint8_t *wram, KvGuestByteReader reader, void *user);
int KvTitleSign_Sprites(KvSelectorSprite *out, int capacity, KvGuestByteReader reader, void *user);
int KvTitleSign_Lag(void);
