// The renderer's screen pieces (internal to src/render): the HUD rows and pointers of the
// city screen, the menu screens recognised and partly redrawn natively, the scenario
// selector and the title sign rebuilt from the ROM's metasprite records, and the overlays
// drawn on top of a finished frame.
//
// Coordinates: a guest line is a line 0-223 of the 256 x 224 core picture (the row
// functions also take lines above and below it); core column X lies at output column
// core_x + X. Every write is clipped to the output.
//
// Sections:
//   1. HUD rows and pointer        (hud_rows.cpp)
//   2. Menu screens                (menu_screens.cpp)
//   3. Selector and title sign     (selector.cpp)
//   4. Frame-end overlays          (overlays.cpp)
#pragma once

#include <cstdint>

#include "mapgen/decomp.h"
#include "render/render_services.h"
#include "render/renderer_state.h"

struct Ppu;

// ---- 1. HUD rows and pointer -----------------------------------------------------------

// The 5-bit colours of the HUD, taken through the brightness table (black in forced blank).
uint32_t KvRendererHudBacking(const Ppu *ppu);    // red 6, green 4, blue 1
uint32_t KvRendererHudHighlight(const Ppu *ppu);  // red 31, green 27, blue 20
uint32_t KvRendererHudGrey(const Ppu *ppu, int level);

// CGRAM index (0 transparent) of pixel (column, row) of an 8 x 8 object glyph given by an
// OAM tile word (tile bits 0-7, second name table bit 8, palette 9-11, horizontal flip 14);
// the caller applies the vertical flip to `row`.
int KvRendererHudGlyphPixel(const Ppu *ppu, uint16_t tile_word, int column, int row);
// CGRAM index of pixel (column, row) 0-15 of the 16 x 16 object picture of second-table
// tiles first, first + 1, first + 16, first + 17 in `palette`.
int KvRendererHudPicturePixel(const Ppu *ppu, int first, int palette, int column, int row);

// Draws one row of `text` in the clipboard font: when `row` lies in [top, top + 8), each
// inked pixel of character c's glyph row is written in `colour` at output column x + 8c,
// clipped to `width`. Returns the column after the text.
int clipboard_text(const KvRendererState *state, const char *text, int x, int top, int row, uint32_t *out,
                   int width, uint32_t colour);

// The two scenario buttons of the scenario menu on guest lines 112-139.
void KvRendererDisasterRow(KvRendererState *state, const Ppu *ppu, const uint8_t *wram, int line, uint32_t *out,
                           int width, int x0);
// The view marker on the minimap, in output pixels; all zero when nothing is visible.
KvRendererRect KvRendererMinimapView(const KvRendererState *state, const uint8_t *wram);
// A guest-screen coordinate under the city-view zoom (about 46 when `vertical`, else 56, in
// the tool-strip layout; about 0 otherwise); unchanged while the view is not zoomed.
int zoom_local(const KvRendererState *state, int coordinate, bool vertical);
// The population row draws (is_us, an active record, a count above 999,999 or a census).
bool KvRendererHudPopulationActive(const KvRendererState *state);

// Art of the two scenario buttons: 20 rows of 20 letters each, and the seven colours
// (0xRRGGBB) of the unlit and the lit set.
extern const char *const kv_disaster_art[2][20];
extern const uint32_t kv_disaster_art_colors[2][7];

// ---- 2. Menu screens -------------------------------------------------------------------

// Final pixel of backgrounds 1-3 at guest point (x, y), with windows and colour math.
uint32_t map_device_pixel(const Ppu *ppu, int x, int y);
// Draws one row of `text` in the city-setup font at core column `column` (output column
// x0 + column); returns the column after the text.
int setup_text(const KvRendererState *state, const char *text, int column, int top, int row, uint32_t *out, int x0,
               uint32_t colour);
// Width of `text` in the city-setup font (the sum of the advances).
int KvRendererSetupTextWidth(const KvRendererState *state, const char *text);
bool KvScenarioMenuLive(const uint8_t *wram);
// 0 or 1 for the added scenario button under guest point (x, y), -1 elsewhere.
int KvScenarioMenuButton(int x, int y);
// The starting funds of difficulty 0-3 shown for world size 0-5.
uint32_t KvRendererSetupFunds(int difficulty, uint32_t world_size);
// Redraws the guest's menu hand (OAM entries 0 and 127 with tile word 0x3F9E) on guest line
// `line`, where its X plus the pixel column lies in [first, last].
void KvRendererMenuHandRow(const Ppu *ppu, int line, uint32_t *out, int x0, int width, int first, int last);

// ---- 3. Selector and title sign --------------------------------------------------------

struct KvMetaEntry {
  int32_t x, y, tile, attributes;
  uint8_t large;
};
// Entries (0-8) of metasprite record `number` from the ROM's pointer table at $00:A164.
int record(int number, KvMetaEntry entries[8], KvGuestByteReader reader, void *user);
int KvSelector_Record(int number, int x_offset, int y_offset, KvSelectorSprite *out, int capacity,
                      KvGuestByteReader reader, void *user);
// Forgets the title sign (tests; the host's NMI hook rebuilds it).
void KvTitleSign_Reset(void);

// ---- 4. Frame-end overlays -------------------------------------------------------------

// The map-selection preview rows (guest lines 88-187) and the widened map-number panel
// (lines 136-191).
void KvRendererPreviewRow(KvRendererState *state, const Ppu *ppu, int line);
void KvRendererMapNumberRow(KvRendererState *state, const Ppu *ppu, int line);
// Everything drawn on top of the finished frame, on line 223.
void KvRendererFrameOverlays(KvRendererState *state, Ppu *ppu, const uint8_t *wram);
// The Mars status panel's text lines for an output `width`; returns the number of lines.
int KvRendererMarsStatusLines(const KvRendererState *state, int width, char lines[7][40]);
