// Widescreen renderer and GPU compute: the renderer state the host owns, and the
// operations the host, the beam driver and the menus call.
//
// Until the widescreen view is built the renderer passes the PPU picture through: the
// canvas is the viewport's size, each line call copies the PPU's row into the canvas at
// the core's x, no line is deferred, and the GPU creators give nothing (the CPU path
// presents the canvas). See render_passthrough.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/files/video_settings.h"
#include "mapgen/decomp.h"
#include "mapgen/preview.h"
#include "sim/sim_services.h"
#include "snes/cpu.h"
#include "snes/ppu_renderer_iface.h"

struct Ppu;
struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

enum : uint32_t {
  KV_SHOWN_SPRITES_MAX = 12307,
  KV_RENDER_CORE_W = 256,
  KV_RENDER_CORE_H = 224,
  KV_RENDER_PREVIEW_COLOURS = 38,
  KV_RENDER_MINIMAP_FONT = 320,
  KV_RENDER_CLIPBOARD_FONT = 2048,
  KV_RENDER_STAGE_TIMERS = 8,
};

// One margin sprite: OAM slot or -1, core-picture position, size and self-contained flags,
// OAM-format tile word and attribute word (bit 31: character from the ROM's sprite graphics).
struct KvShownSprite {
  int32_t slot;
  int32_t x, y;
  uint8_t large;
  uint8_t self_contained;
  uint16_t tile;
  uint32_t attributes;
};

// A sprite of the selector or the title sign.
struct KvSelectorSprite {
  int32_t x, y, tile, attributes;
  uint8_t large;
  uint8_t added;  // 1: the game does not draw this sprite itself
};

struct KvRendererRect {
  int x, y, w, h;
};

typedef uint64_t (*KvRendererRevisionFn)(void);
typedef uint64_t (*KvRendererClockFn)(void);
typedef uint32_t (*KvVehicleShadeFn)(void *user, uint32_t argb);

// The renderer's state (one host instance `s_custom_renderer`).
struct KvRendererState {
  KvViewport view;       // canvas size and the core's place in it
  uint32_t *pixels;      // canvas, view.width x view.height
  size_t pixels_capacity;
  uint8_t active;        // the widescreen composition is running
  const uint8_t *rom;
  uint32_t rom_size;
  uint8_t rom_is_us;

  double zoom;           // city zoom
  double pan_x, pan_y;
  int32_t camera_x[2];   // sums give the camera's guest-pixel x and y
  int32_t camera_y[2];
  uint8_t free_camera;
  uint8_t camera;
  uint8_t map_load_hold;
  uint8_t city_view;
  uint8_t advisor_centred;
  uint8_t hud_layout;    // zoom anchor (56, 46) instead of (0, 0)

  uint8_t preview_visible;
  KvMapgenPreview preview;
  uint8_t preview_present;
  uint8_t preview_built;
  uint32_t preview_palette[KV_RENDER_PREVIEW_COLOURS];
  uint8_t map_preview;
  int terrain_style;
  int land_type;
  int world_size;        // 0-5
  int city_setup_screen;
  int map_number;
  KvMarsFigures mars;

  uint8_t minimap_font[KV_RENDER_MINIMAP_FONT];
  uint8_t minimap_font_loaded;
  uint8_t clipboard_font[KV_RENDER_CLIPBOARD_FONT];
  uint8_t clipboard_font_loaded;
  uint8_t hud_pointer;
  int32_t hud_pointer_x, hud_pointer_y;
  uint8_t line_deferred;

  KvPopulation *population;
  KvWorld *world;
  uint8_t ninth;
  KvRendererRevisionFn vram_revision;
  KvRendererClockFn clock;
  uint64_t stage_time[KV_RENDER_STAGE_TIMERS];

  KvShownSprite shown[KV_SHOWN_SPRITES_MAX];
  uint32_t shown_count;

  uint32_t edge_repairs[KV_RENDER_CORE_H];
  int menu_backdrop_layer;
  uint32_t advisor_mask[KV_RENDER_CORE_W * KV_RENDER_CORE_H];
};

// Reversible land-type patches of VRAM and CGRAM (one host instance each).
struct KvLandGraphics {
  uint8_t applied;
  uint8_t land_type;
  uint16_t month;
  uint16_t base;
};
struct KvLandStadium {
  uint8_t applied;
  uint8_t land_type;
  uint16_t base;
};

struct KvFleet;      // extra vehicles of enlarged maps (opaque)
struct KvGpuFields;  // GPU field backend (opaque)
struct KvGpuTerrain; // GPU terrain pass (opaque)

// ---- Map view ----------------------------------------------------------------------------
void KvMapView_SetSource(const uint16_t *cells, const uint16_t *palette);
void KvMapView_Snapshot(uint16_t *cells_out, uint16_t *palette_out);
uint32_t KvMapView_ChangedCells(const uint16_t *cells);
void KvMapView_GetScroll(int *column, int *row);
void KvMapView_SetCellPx(int px);
int KvMapView_GetCellPx(void);
bool KvMapView_Render(uint32_t *pixels, int pitch, int columns, int rows, int first_column, int first_row);
void KvMapView_SetRomIsUs(bool flag);
void KvMapView_SetWorld(KvWorld *world);

// ---- Vehicles ----------------------------------------------------------------------------
KvFleet *KvFleetCreate(void);
void KvFleetStep(KvFleet *fleet, const KvWorld *world, uint64_t frame, bool running);
int KvFleetShown(KvFleet *fleet, const KvWorld *world, const uint8_t *rom, int scroll_x, int scroll_y, int left,
                 int top, int right, int bottom, KvShownSprite *out, int room);
int KvFleetCount(const KvFleet *fleet, int kind);
void KvFleetFree(KvFleet *fleet);
int KvVehicles_Draw(uint32_t *pixels, int pitch, int first_column, int end_column, int height, KvVehicleShadeFn shade,
                    void *user);
void KvVehicles_FullView(bool flag);
void KvVehicles_OnPc(uint8_t k, uint16_t pc, uint16_t x, uint16_t y, uint16_t dp, uint8_t db);
void KvVehicles_Reset(void);
int KvVehicles_Shown(KvShownSprite *list, int capacity);

// ---- GPU paths ---------------------------------------------------------------------------
KvGpuFields *KvGpuFieldsCreate(KvRendererState *renderer);
bool KvGpuFieldsBegin(void *backend, const KvWorld *world, const uint8_t *wram);
bool KvGpuFieldsData(void *backend, uint8_t *out, size_t length);
bool KvGpuFieldsCrimeBegin(void *backend, const KvWorld *world, const uint8_t *wram);
bool KvGpuFieldsCrimeData(void *backend, uint8_t *out, size_t length);
bool KvGpuFieldsLandBegin(void *backend, const KvWorld *world, const uint8_t *wram);
bool KvGpuFieldsLandData(void *backend, uint8_t *out, size_t length);
void KvGpuFieldsPoll(KvGpuFields *backend);
void KvGpuFieldsDestroy(KvGpuFields *backend);
KvGpuTerrain *KvGpuTerrainCreate(SDL_Renderer *renderer, int linear_filter);
void KvGpuTerrainDisplaySize(KvGpuTerrain *pass, int width, int height);
SDL_Texture *KvGpuTerrainDraw(KvGpuTerrain *pass, KvRendererState *state);
void KvGpuTerrainDestroy(KvGpuTerrain *pass);
SDL_Renderer *KvGpuTerrainRenderer(SDL_Window *window);

// ---- Land looks --------------------------------------------------------------------------
bool KvLandGraphicsApply(KvLandGraphics *patch, int land_type, uint16_t month, bool apply, uint16_t tile_base,
                         uint16_t *vram, uint16_t *cgram);
bool KvLandGraphicsTerraform(KvLandGraphics *patch, int score, uint16_t month, bool apply, uint16_t tile_base,
                             uint16_t *vram, uint16_t *cgram);
bool KvLandStadiumApply(KvLandStadium *patch, int land_type, bool apply, uint16_t tile_base, uint16_t *vram);

// ---- Renderer ----------------------------------------------------------------------------
void KvRendererInit(KvRendererState *state, const uint8_t *rom, uint32_t size, bool is_us);
bool KvRendererResize(KvRendererState *state, KvViewport view);
void KvRendererDestroy(KvRendererState *state);
void KvRendererLine(KvRendererState *state, Ppu *ppu, const uint8_t *wram, int row, const uint32_t *ppu_row);
bool KvRendererDeferNativeLine(KvRendererState *state, Ppu *ppu, const uint8_t *wram, int row);
bool KvRendererDeferTerrain(KvRendererState *state, bool on);
uint32_t KvRendererPixel(const KvRendererState *state, int x, int y);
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
KvRendererRect KvRendererClipboardButton(int index, KvViewport view);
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

// ---- Selector and title sign -------------------------------------------------------------
int KvSelector_Scroll(const Ppu *ppu, KvGuestByteReader reader, void *user);
int KvSelector_Sprites(KvSelectorSprite *out, int scroll, uint16_t word_0042, bool ninth, bool added,
                       KvGuestByteReader reader, void *user);
void KvTitleSign_Snapshot(const uint8_t *wram, KvGuestByteReader reader, void *user);
int KvTitleSign_Sprites(KvSelectorSprite *out, int capacity, KvGuestByteReader reader, void *user);
int KvTitleSign_Lag(void);
