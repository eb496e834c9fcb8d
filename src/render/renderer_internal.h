// The renderer's back room: the functions its files share with each other (pixel
// primitives, map pixels, the row functions the line composition calls, the camera
// queries of the frame start). Not for the host: the host calls render_services.h.
//
// Sections:
//   1. Layer codes and pixel primitives
//   2. Map pixels and the backdrop detector
//   3. Rows, capture and camera, called by the line composition and the frame start
//   4. Native capture and the sliver recorder
#pragma once

#include <cstdint>

#include "render/city_rows.h"
#include "render/renderer_state.h"

struct Ppu;

// ---- 1. layer codes, primitives --------------------------------------------------------

// The layer that supplies a colour index; selects the CGADSUB bit in colour math.
enum KvLayerCode : int {
  KV_LAYER_BG1 = 0,
  KV_LAYER_BG2 = 1,
  KV_LAYER_BG3 = 2,
  KV_LAYER_BG4 = 3,
  KV_LAYER_OBJ_MATH = 4,  // objects with colour index 192 or more (palettes 4-7)
  KV_LAYER_BACKDROP = 5,  // colour index 0
  KV_LAYER_OBJ = 6,       // objects below 192: never take part in colour math
};
// The object layer code of a colour index.
inline int KvObjLayerCode(int index) { return index >= 192 ? KV_LAYER_OBJ_MATH : KV_LAYER_OBJ; }

// Window layers of the window test: BG1..BG4 0..3, objects 4, the colour window 5.
enum : int { KV_WINDOW_OBJ = 4, KV_WINDOW_COLOUR = 5 };

// Pixel at column x & 7, row y & 7 of the character named by a BG entry (tile bits 0-9,
// palette 10-12, flips 14 and 15) at character base `base` (VRAM word address); 0 when
// transparent, else palette base + (palette << (bpp == 4 ? 4 : bpp)) + value.
int tile_pixel(const Ppu *ppu, uint32_t entry, uint32_t base, int x, int y, int bpp, int palette_base);
// Colour index (128-255) of OAM entry i at column, row of the object, or 0.
int sprite_pixel(const Ppu *ppu, int entry, int column, int row);
// The same for an object of `size` pixels drawn with OAM tile word `word` (tile, name table,
// palette, flips), wherever that object's size comes from.
int KvRendererSpriteWordPixel(const Ppu *ppu, uint32_t word, int size, int column, int row);
// Width (= height) in pixels of OAM entry i by OBSEL and its size bit.
int KvRendererSpriteSize(const Ppu *ppu, int entry);
// Whether a layer's window mask holds at window column x (0..255; callers clamp margins).
bool KvRendererWindowMask(const Ppu *ppu, int window_layer, int x);
// Whether a layer is hidden on the main (screen 0) or sub (screen 1) screen at column x:
// its bit is set in TMW or TSW and its mask holds.
bool KvRendererWindowHidden(const Ppu *ppu, int window_layer, int screen, int x);
// SNES colour math and master brightness of a main and a sub index at column x.
uint32_t composite_color(const Ppu *ppu, int main_index, int main_layer, int sub_index, int sub_layer, int x);
// composite_color of one pixel pair over `count` columns from x0 into out[0..count): the same
// colours, composed once (or once inside and once outside the colour window).
void KvRendererCompositeColorSpan(const Ppu *ppu, int main_index, int main_layer, int sub_index, int sub_layer, int x0,
                                  int count, uint32_t *out);
// ARGB of a 15-bit BGR colour through the PPU's brightness table (0xFF000000 in forced blank).
uint32_t KvRendererBgrToArgb(const Ppu *ppu, uint16_t bgr);
// VRAM word address of the tilemap entry of BG layer 0..3 under screen point (x, y), the
// layer's scroll applied.
uint32_t KvRendererTilemapAddress(const Ppu *ppu, int layer, int x, int y);
// CGRAM index of BG1..BG3 (layer 0..2) at screen point (x, y); 0 when transparent or outside
// BG modes 0 and 1. `priority`, when given, receives the entry's priority bit.
int bg_sample(const Ppu *ppu, int layer, int x, int y, int *priority);
// Bit i set where bg_sample of the same layer is not 0 at screen point (x0 + i, y), i < 8.
unsigned KvRendererBgOpaqueColumns(const Ppu *ppu, int layer, int x0, int y);

// ---- 2. map pixels, backdrop -----------------------------------------------------------

// Palette index (0 transparent) of map pixel (x, y) in the base (layer 0) or upper (layer 1)
// layer, from the map tiles and the ROM's BG entries.
int cell_pixel(const KvRendererState *state, const Ppu *ppu, const uint8_t *wram, int x, int y, int layer);
// The menu backdrop detector: sets wood_layer, wood_step and wood_rows.
void find_wood(KvRendererState *state, const Ppu *ppu, const uint8_t *wram);
// A tile word of a map, 0 outside it or without one.
inline uint16_t KvRendererMapCell(const KvCityMap &map, int32_t column, int32_t row) {
  return map.Contains(column, row) ? map.At(column, row) : 0;
}
enum : uint32_t { KV_MAP_TILES = 958 };  // tile numbers 0..957

// The guest's screen as the frame start and the line composition test it.
struct KvScreen {
  bool city;         // city screen: mode 0 byte, city word, BG mode 1, BG2 on a screen, no backdrop
  bool plain;        // city screen and not BG1 alone on the main screen
  bool adviser;      // the adviser layout of the layer enables
  bool modal_clear;  // no guest modal indicator set
  bool toolbar;      // the game's toolbar is shown
  bool dark;         // forced blank or brightness 0
};
KvScreen KvRendererReadScreen(const KvRendererState *state, const Ppu *ppu, const uint8_t *wram);
// LoROM reader over the state's image (user = KvRendererState); 0 past the end or without one.
uint8_t rom_read(void *user, uint32_t address);
// Decisions of line 0: screen, flags, camera, sprite and map tracking, labels.
void KvRendererFrameStart(KvRendererState *state, Ppu *ppu, const uint8_t *wram);
// Adds the time since `start` to a profile counter (nothing without a profile clock).
uint64_t KvRendererProfileNow(const KvRendererState *state);
void KvRendererProfileAdd(KvRendererState *state, int stage, uint64_t start);

// ---- 3. rows, camera -------------------------------------------------------------------

// Whether the guest shows BG1, BG3 or an object in core columns x0..x0 + 7 of core line `line`
// (every column sampled, every OAM entry tried: the flags' definition).
bool edge_has_overlay(const Ppu *ppu, int line, int x0);
// The edge flags of core line `line`: bit 0 where edge_has_overlay(ppu, line, 0) is false, bit 1
// where edge_has_overlay(ppu, line, 248) is; found eight columns at a time and from the objects
// known to reach the edge columns, kept in `state` until OAM or OBSEL change.
uint8_t KvRendererEdgeFlags(KvRendererState *state, const Ppu *ppu, int line);
// Composes output row core_y + line (line may be negative above the core, 224 or more below).
void render_row(KvRendererState *state, Ppu *ppu, const uint8_t *wram, int line);
// Rows first .. end - 1 drawn as render_row draws them one by one (zoomed rows shared by the
// renderer's threads).
void KvRendererRows(KvRendererState *state, Ppu *ppu, const uint8_t *wram, int first, int end);
// Captures PPU line `ppu_line` natively into output row `output_row` of the terrain cache.
void capture_native_row(KvRendererState *state, Ppu *ppu, int output_row, int ppu_line);
// Draws the entries of a sprite list that fall on `line` into `buffer`.
void host_sprite_row(KvRendererState *state, const Ppu *ppu, int line, const KvSelectorSprite *list, int count,
                     uint32_t *buffer);
// The map cell under guest point (gx, gy), city view or zoomed map view form.
bool land_point(const KvRendererState *state, const uint8_t *wram, int gx, int gy, int *x, int *y, bool view);
// Centres the view on a map point.
void KvRendererCenterWorld(KvRendererState *state, double x, double y);
// The widened HUD rows.
void city_hud_row(KvRendererState *state, Ppu *ppu, const uint8_t *wram, int line);
void KvRendererYearRow(KvRendererState *state, const Ppu *ppu, const uint8_t *wram, int line, uint32_t *out,
                       int width, int x0);

// Room for `need_words` more words of the cache's `city` past those used; rows drawn behind
// the caller are settled before the store moves.
bool KvRendererGrowCity(KvRendererState *state, uint32_t need_words);

// Marks the output row that `out` points into (anywhere in it) as written, for the GPU
// terrain pass, which sends only the rows marked since its last frame.
void KvRendererMarkOutputRow(KvRendererState *state, const uint32_t *out);

// ---- 4. native capture, slivers --------------------------------------------------------

// Joins and frees the threads that resolve large frames (KvRendererDestroy calls it).
void KvRendererStopResolvers(KvRendererState *state);
// Threads a frame's rows are shared by: the record's `render_threads` when set, one with
// KV_RENDER_ONE_THREAD, else the cores this process may use (at most KV_RENDER_THREADS_MAX).
int KvRendererThreads(const KvRendererState *state);
// Runs job(context, piece) for every piece < pieces on up to `threads` threads (the calling
// one among them; fewer when a helper cannot be started), each piece once, and returns when
// all are done.
void KvRendererShare(KvRendererState *state, int threads, int pieces, void (*job)(void *, int), void *context);
// KvRendererShare whose pieces from `ahead` on start only once the pieces below it are done,
// and which returns once those are: the rest are drawn behind the caller, which must touch
// nothing they read or write until KvRendererSettle (render_services.h) has taken them. Every
// entry that reallocates or reads what such pieces use (the span store, the output, the cache)
// settles first, and so does the next job.
void KvRendererShareAhead(KvRendererState *state, int threads, int pieces, int ahead, void (*job)(void *, int),
                          void *context);
// Tells the helpers already started that a KvRendererShare on `threads` threads follows
// shortly, so that they wake while the caller prepares it.
void KvRendererShareSoon(KvRendererState *state, int threads);

// Whether the PPU's current state can be reproduced by the resolvers: KvNativePpuSupportedRule
// (snes/ppu_renderer_iface.h), which also serves the PPU's own line routine.
// Captures one PPU line into cache row `row`: full tile columns, or (Raw) descriptors
// when the row's VRAM snapshot is whole.
void KvNativePpuCapture(KvTerrainCache *cache, Ppu *ppu, int row, int line);
void KvNativePpuCaptureRaw(KvTerrainCache *cache, Ppu *ppu, int row, int line);
