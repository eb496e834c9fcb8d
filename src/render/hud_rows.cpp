// The HUD of the city screen redrawn for the wide output: the year and the population past
// the game's digits, the clipboard buttons and tool panel, the two added scenario buttons,
// the pointer and the hand cursors, the stretched top bar, the moved tool panel, the
// minimap's caption, land colours and view marker. Each row function draws one output row
// after the guest's picture of that line is in place.
//
// Sections:
//   1. Colours, glyphs and fonts
//   2. Year and population
//   3. Clipboard
//   4. Scenario buttons
//   5. Pointer and hand cursors
//   6. HUD rows of the wide layouts and the minimap
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "render/camera.h"
#include "render/city_rows.h"
#include "render/renderer_internal.h"
#include "render/screens.h"
#include "sim/city/city.h"
#include "sim/world/world.h"
#include "snes/ppu.h"
#include "snes/wram_word.h"

namespace {

// Channels are 0-31, with red in the low five bits as in a CGRAM word, so fixed colours go through
// the same conversion as palette entries.
uint32_t rgb5(const Ppu *p, int r, int g, int b) { return KvRendererBgrToArgb(p, uint16_t(r | g << 5 | b << 10)); }
// A 24-bit art colour: each 8-bit channel shifted down to 5 bits.
uint32_t rgb24(const Ppu *p, uint32_t c) { return rgb5(p, int(c >> 19) & 31, int(c >> 11) & 31, int(c >> 3) & 31); }

// Bytes 2 and 3 of a four-byte OAM entry: tile number in bits 0-7, second name table in bit 8,
// palette in 9-11, priority in 12-13, flips in 14 and 15.
uint16_t oam_word(const Ppu *p, int entry) { return uint16_t(p->oam[entry * 4 + 2] | p->oam[entry * 4 + 3] << 8); }
// The ninth bit of x sits in the high table from byte 512, two bits per entry and four entries per
// byte: entry 49 is in byte 524, shifted by 2. A result of 256 or more is a place left of the
// screen.
int oam_x9(const Ppu *p, int entry) {
  return p->oam[entry * 4] | ((p->oam[512 + entry / 4] >> ((entry & 3) * 2)) & 1) << 8;
}
int oam_y(const Ppu *p, int entry) { return p->oam[entry * 4 + 1]; }

// Object tile number of character c in the HUD's digit font (ROM offset 1457 + c).
uint8_t digit_tile(const KvRendererState *s, unsigned char c) {
  // The character code itself is the index, so '0' (48) reads offset 1505. Without a ROM, or past
  // its end, the result is tile 0.
  const uint64_t at = 1457u + c;
  return s->rom && at < s->rom_size ? s->rom[at] : 0;
}

// Callers may pass columns off either side, because moved pieces can run over the edge. Rows are
// not checked here; `out` must already be a valid row.
void put(uint32_t *out, int width, int x, uint32_t colour) {
  if (x >= 0 && x < width) out[x] = colour;
}
// Fills the half-open range from `from` to `to` - 1, clipped to the row; an empty or reversed
// range draws nothing.
void fill(uint32_t *out, int width, int from, int to, uint32_t colour) {
  from = std::max(from, 0);
  to = std::min(to, width);
  for (int x = from; x < to; x++) out[x] = colour;
}

// Draws glyph row `row` of an object glyph at output column x; colour math at column
// `math_column` (+ the glyph column unless `fixed_math`).
void glyph_row(const Ppu *p, uint16_t word, int row, uint32_t *out, int width, int x, int math_column,
               bool fixed_math) {
  // The vertical flip is resolved here, because KvRendererHudGlyphPixel drops bit 15 and passes on
  // just the horizontal flip.
  if (word & 0x8000) row = 7 - row;
  for (int j = 0; j < 8; j++) {
    const int i = KvRendererHudGlyphPixel(p, word, j, row);
    // Index 0 is transparent: the pixel already in the row stays, so callers fill the backing
    // first.
    if (!i) continue;
    put(out, width, x + j, composite_color(p, i, KvObjLayerCode(i), 0, KV_LAYER_BACKDROP, math_column + (fixed_math ? 0 : j)));
  }
}

// The right shift of the moved HUD pieces: the right margin's width.
int right_shift(const KvRendererState *s) {
  // With a width of 400 and core_x 72, the shift is 400 - 72 - 256 = 72 columns, which puts a
  // piece from the guest's right edge at the output's right edge.
  if (s->wide_hud || (s->pan_panel && s->width > 256)) return s->width - s->core_x - 256;
  return 0;
}

}  // namespace

// ---- 1. colours, glyphs, fonts ---------------------------------------------------------

uint32_t KvRendererHudBacking(const Ppu *p) { return rgb5(p, 6, 4, 1); }
uint32_t KvRendererHudHighlight(const Ppu *p) { return rgb5(p, 31, 27, 20); }
uint32_t KvRendererHudGrey(const Ppu *p, int n) { return rgb5(p, n, n, n); }

// OBSEL bits 0-2 choose the first object table in steps of 0x2000 words; bit 8 of the word selects
// the second table, which lies one to four steps of 0x1000 words further on. The result is a CGRAM
// index in the object half (from 128), or 0 for a transparent pixel.
int KvRendererHudGlyphPixel(const Ppu *p, uint16_t w, int column, int row) {
  uint32_t base = uint32_t(p->obsel & 7) * 0x2000u;
  if (w & 0x100) base += uint32_t(((p->obsel >> 3) & 3) + 1) * 0x1000u;
  // Recasts the object word as the background-style entry tile_pixel takes: the palette moves from
  // bits 9-11 to bits 10-12, and the horizontal flip stays in bit 14. Priority and vertical flip
  // are left out.
  const uint32_t entry = (w & 0xFFu) | uint32_t((w >> 9) & 7) << 10 | (w & 0x4000u);
  return tile_pixel(p, entry, base, column, row, 4, 128);
}

// Reads a 16 x 16 picture made of four tiles of the second object table, where the tile below is
// 16 numbers on. With first 0xEC, column 9 and row 10 fall in tile 0xEC + 1 + 16 = 0xFD. Outside
// the picture the result is 0, the same as transparent.
int KvRendererHudPicturePixel(const Ppu *p, int first, int palette, int column, int row) {
  if (column < 0 || row < 0 || column > 15 || row > 15) return 0;
  const int tile = (first + (column >> 3) + 16 * (row >> 3)) & 0xFF;
  return KvRendererHudGlyphPixel(p, uint16_t(tile | 0x100 | (palette & 7) << 9), column & 7, row & 7);
}

int clipboard_text(const KvRendererState *s, const char *text, int x, int top, int row, uint32_t *out, int width,
                   uint32_t colour) {
  // Outside the text's eight rows, or without a font, nothing is drawn, but the loop still
  // advances x, so the returned end column does not depend on the row.
  const bool inside = s->clip_font.ready && row >= top && row < top + 8;
  for (const char *c = text; *c; c++, x += 8) {
    if (!inside) continue;
    const uint8_t *g = s->clip_font.bytes + 16 * (uint8_t(*c) & 0x7F) + 2 * (row - top);
    // Ink is where both plane bytes have a 0 bit: bytes 0x3C and 0x00 give ink 0xC3. The backing
    // is not drawn here.
    const uint8_t ink = uint8_t(~(g[0] | g[1]));
    for (int j = 0; j < 8; j++)
      if (ink & (0x80 >> j)) put(out, width, x + j, colour);
  }
  return x;
}

void KvRendererClipboardFont(KvRendererState *s, const uint8_t *data, size_t length) {
  if (!s) return;
  // The flag drops before the checks, so a missing or short block turns the font off instead of
  // leaving the previous one in use. KvRendererClipboardRow draws nothing while it is 0.
  s->clip_font.ready = 0;
  if (!data || length < KV_RENDER_CLIPBOARD_FONT) return;
  std::memcpy(s->clip_font.bytes, data, KV_RENDER_CLIPBOARD_FONT);
  s->clip_font.ready = 1;
}

// Row r of glyph g is the high nibble of byte 3,073 + 32g + 2r of the unpacked block.
void KvRendererMinimapFont(KvRendererState *s, const uint8_t *data, size_t length) {
  if (!s) return;
  s->minimap_font.ready = 0;
  // The furthest byte read below is 3073 + 32 * 39 + 14 = 4335, which this length check covers.
  if (!data || length <= 4351) return;
  for (int g = 0; g < 40; g++)
    for (int r = 0; r < 8; r++) s->minimap_font.bytes[g * 8 + r] = uint8_t(data[3073 + 32 * g + 2 * r] >> 4);
  s->minimap_font.ready = 1;
}

// ---- 2. year and population ------------------------------------------------------------

void KvRendererYearRow(KvRendererState *s, const Ppu *p, const uint8_t *wram, int line, uint32_t *out, int width,
                       int x0) {
  if (!s || !p || !wram || !out || !s->is_us || line < 12 || line > 19 || !s->world) return;
  const uint32_t year = KvWorldYear(s->world, wram);
  // Year 0 leaves the guest's own picture of the year untouched.
  if (year == 0) return;
  // Marked after the early returns, so that a row left alone does not count as changed. The GPU
  // pass sends the marked rows, so a write without a mark would not reach it.
  KvRendererMarkOutputRow(s, out);
  char text[12];
  const int n = std::snprintf(text, sizeof text, "%u", year);
  // Clears ten characters, 80 columns. The digits, one blank character and three objects fill n +
  // 4 of them, so a year of six digits just fits.
  fill(out, width, x0 + 17, x0 + 97, KvRendererHudBacking(p));
  // The digits borrow palette, priority and flips from OAM entry 11, so they look like the guest's
  // own.
  const uint8_t attr = p->oam[11 * 4 + 3];
  for (int k = 0; k < n + 3; k++) {
    uint16_t word;
    int x;
    if (k < n) {
      word = uint16_t(digit_tile(s, uint8_t(text[k])) | attr << 8);
      x = x0 + 17 + 8 * k;
    } else {
      // Entries 16-18 follow the number with one character left blank. With a four-digit year they
      // start at x0 + 17 + 8 * 5 = x0 + 57.
      word = oam_word(p, 16 + (k - n));
      x = x0 + 17 + 8 * (k + 1);
    }
    // Each glyph uses math columns 17-24 wherever it lands, so a longer number gets the same
    // colour math as its first character.
    glyph_row(p, word, line - 12, out, width, x, 17, false);
  }
}

bool KvRendererHudPopulationActive(const KvRendererState *s) {
  const KvPopulation *pop = s->population;
  // 999999 is the largest number that fits in six digits; a census replaces the guest's digits at
  // smaller populations too.
  return s->is_us && pop && pop->active && (pop->population > 999999 || pop->census);
}

void KvRendererPopulationRow(KvRendererState *s, const Ppu *p, bool wide_hud, int line, uint32_t *out, int width,
                             int x0) {
  if (!s || !p || !out || !KvRendererHudPopulationActive(s)) return;
  char text[24];
  // Padding to six characters keeps n at 6 or more, so 8 * n - 48 below is the extra width beyond
  // six digits and cannot be negative.
  const int n = std::snprintf(text, sizeof text, "%6llu", static_cast<unsigned long long>(s->population->population));
  const int m = wide_hud ? width - x0 - 256 : 0;
  const int base = x0 + m;
  const int f = (wide_hud && m >= 8 * n - 48) ? 22 : 10;
  const int end = std::min(base + 212, width);
  const uint32_t backing = KvRendererHudBacking(p);
  if ((line >= 22 && line <= 29) || (line >= f && line <= f + 7)) KvRendererMarkOutputRow(s, out);
  if (line >= 22 && line <= 29) fill(out, width, base + 147, end, backing);
  if (line < f || line > f + 7) return;
  // The fill starts where the first object goes: k = -2 gives base - 8 * n + 211 - 16. The right
  // edge is fixed, so longer numbers grow to the left.
  fill(out, width, base - 8 * n + 195, end, backing);
  const uint8_t attr = p->oam[26 * 4 + 3];
  // k = -2 and -1 are the two objects in front of the number, OAM entries 19 and 20; from 0 on k
  // indexes the text.
  for (int k = -2; k < n; k++) {
    uint16_t word;
    if (k < 0) {
      word = oam_word(p, k == -2 ? 19 : 20);
    } else {
      // Padding spaces keep their place but have no glyph, so the backing shows there.
      if (text[k] == ' ') continue;
      word = uint16_t(digit_tile(s, uint8_t(text[k])) | attr << 8);
    }
    glyph_row(p, word, line - f, out, width, base - 8 * n + 211 + 8 * k, 203, true);
  }
}

// ---- 3. clipboard ----------------------------------------------------------------------

KvRendererRect KvRendererClipboardButton(bool paste, int x, int y) {
  // Each width is the text plus two columns on either side: COPY takes 4 * 8 + 4 = 36 and PASTE
  // takes 5 * 8 + 4 = 44.
  return paste ? KvRendererRect{x + 152, y, 44, 10} : KvRendererRect{x + 112, y, 36, 10};
}

// `tool` is 0 for none, 1 for copy and 2 for paste. `row` and y0 share one coordinate system, so
// y0 has to be given in the same rows that the caller draws.
void KvRendererClipboardRow(KvRendererState *s, const Ppu *p, int tool, bool filled, uint64_t cost, int row,
                            int width, int x0, int y0, uint32_t *out) {
  if (!s || !p || !out || !s->clip_font.ready || (p->inidisp & 0x80)) return;
  // The bounds must match those of the two drawing parts below; a part that grew without this test
  // would change rows that are not marked.
  if ((row >= y0 && row <= y0 + 9) || (tool != 0 && row >= y0 + 176 && row <= y0 + 223))
    KvRendererMarkOutputRow(s, out);
  const uint32_t backing = KvRendererHudBacking(p), highlight = KvRendererHudHighlight(p);
  // Buttons.
  if (row >= y0 && row <= y0 + 9) {
    for (int b = 0; b < 2; b++) {
      const KvRendererRect r = KvRendererClipboardButton(b == 1, x0, y0);
      // Button 0 is COPY and button 1 is PASTE, so b + 1 matches the tool numbers and the active
      // tool gets the frame.
      const bool framed = b + 1 == tool;
      const bool edge_row = row == y0 || row == y0 + 9;
      for (int x = r.x; x < r.x + r.w; x++) {
        const bool edge = framed && (edge_row || x == r.x || x == r.x + r.w - 1);
        put(out, width, x, edge ? highlight : backing);
      }
      // PASTE stays grey until the clipboard is filled; COPY is lit in both cases.
      const uint32_t colour = (b == 0 || filled) ? highlight : KvRendererHudGrey(p, 12);
      clipboard_text(s, b ? "PASTE" : "COPY", r.x + 2, y0 + 1, row, out, width, colour);
    }
  }
  // Tool panel.
  if (tool == 0 || row < y0 + 176 || row > y0 + 223) return;
  char digits[24];
  const int n = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(cost));
  // The paste panel widens with the cost, whose digits start at x0 + 20. Four digits end at x0 +
  // 52 and fit in the normal x0 + 56; five push the edge to x0 + 60.
  const int end = tool == 2 ? std::max(x0 + 56, x0 + 8 * n + 20) : x0 + 56;
  fill(out, width, x0 + 8, end, backing);
  clipboard_text(s, tool == 1 ? "COPY" : "PASTE", x0 + 12, y0 + 180, row, out, width, highlight);
  clipboard_text(s, tool == 1 ? "DRAG" : "TOTAL", x0 + 12, y0 + 192, row, out, width, highlight);
  // The third text line, the dollar sign and the cost, belongs to paste alone.
  if (tool != 2 || row < y0 + 204 || row > y0 + 211) return;
  clipboard_text(s, "$", x0 + 12, y0 + 204, row, out, width, highlight);
  // The digits use the attributes of OAM entry 26 and the fixed math column 203, as
  // KvRendererPopulationRow does, so both numbers get the same colours.
  const uint8_t attr = p->oam[26 * 4 + 3];
  for (int k = 0; k < n; k++) {
    const uint16_t word = uint16_t(digit_tile(s, uint8_t(digits[k])) | attr << 8);
    glyph_row(p, word, row - (y0 + 204), out, width, x0 + 20 + 8 * k, 203, true);
  }
}

// ---- 4. scenario buttons ---------------------------------------------------------------

const char *const kv_disaster_art[2][20] = {
    {"....m......s........", ".......s..mmm.......", ".....msm.wwsmm..m...", "..m.msmwwwhssm......",
     "...smwwwhmsswwsm....", "...mwwhssm.wwhssm...", "....mssms..whss.....", ".....sm....wws..s...",
     ".........smwws......", "..nsssn...swwnssn...", ".nwwhmsn.nwwkwhmsn..", "..wwhmsn..wwnkmsn...",
     "...whmsn...whkmsn...", "...whmsn...wknmsn...", "..wwhmssn.wwnwhmsn..", ".wwhhmssn.wwhkwhmsn.",
     "nwwhhmmssnwwhnwhmsn.", "wwwhhmmsswwhhhmsssn.", "..nnnnnnnnnnnnnnnn..", "..nwwnwwnnhwwhwssn.."},
    {"....................", ".......nnnn.........", "......nwwhmnn.......", "....nnwwwhhmsnn.....",
     "..nnhwwwwhhmmsnn....", ".nwwwhhhhmmssssnn...", "nnwhhmmssssnnnnnnn..", ".nnmssnwnnwnnwnnsnn.",
     "...nnnnnnnnnnnnnn...", "......nnnwwn........", "........w.w.........", ".........ww..m......",
     "..nnn....wwww.......", ".nwwhns...wwww......", "nnwwhns..nnwwwwn.s..", "nwwwhns.nwwnwwwwnn..",
     "nwnwhns.nwwhnwwwns..", "nwnwhns.nwnwhnwwww..", "nwwwhns.nwnwhns.w...", "nnnnnnn.nnnnnns....."},
};
// The first index is the lit state (0 unlit, 1 lit), not the button; the second is the slot from
// art_slot. Slot 0 also fills the ground between the art and the button's edge.
const uint32_t kv_disaster_art_colors[2][7] = {
    {0xADADD6, 0xC6C6DE, 0x000000, 0x101031, 0x292952, 0x42426B, 0xEFFFEF},
    {0xFFD673, 0x00E7D6, 0x000000, 0x00009C, 0x522900, 0xFF0000, 0xFFFFFF},
};

namespace {

// Letters not listed, "." among them, give slot 0, the ground colour.
int art_slot(char c) {
  switch (c) {
    case 'h': return 1;
    case 'k': return 2;
    case 'n': return 3;
    case 's': return 4;
    case 'm': return 5;
    case 'w': return 6;
    default: return 0;
  }
}

}  // namespace

void KvRendererDisasterRow(KvRendererState *s, const Ppu *p, const uint8_t *wram, int line, uint32_t *out, int width,
                           int x0) {
  // The 28 lines divide into 24 of buttons (112-135), two of plain panel (136-137) and two of
  // black border (138-139).
  if (!s || !p || !wram || !out || !s->is_us || line < 112 || line > 139 || (p->inidisp & 0x80)) return;
  if (!KvScenarioMenuLive(wram)) return;
  KvRendererMarkOutputRow(s, out);
  const uint32_t black = 0xFF000000u;
  // The panel.
  if (line >= 138) {
    fill(out, width, x0 + 40, x0 + 120, black);
    return;
  }
  put(out, width, x0 + 40, black);
  fill(out, width, x0 + 41, x0 + 119, rgb5(p, 6, 4, 0));
  put(out, width, x0 + 119, black);
  if (line > 135) return;
  // The two buttons.
  for (int i = 0; i < 2; i++) {
    // Bit 6 lights the first button and bit 7 the second: a byte of 0x80 lights the second alone.
    const int lit = (wram[0x0197] >> (6 + i)) & 1;
    const uint32_t light = rgb24(p, lit ? 0xFFFFFF : 0xC6C6DE), dark = rgb24(p, lit ? 0x42424A : 0x52527B);
    const int left = x0 + 56 + 24 * i;
    // The bevel is light at the left and top, dark at the right and bottom. The bottom left corner
    // counts as bottom, the top right one as right.
    put(out, width, left, line == 135 ? dark : light);
    for (int c = 1; c < 24; c++) {
      uint32_t colour;
      if (line == 112) colour = c == 23 ? dark : light;
      else if (line == 135 || c == 23) colour = dark;
      else if (line >= 114 && line <= 133 && c >= 2 && c <= 21)
        colour = rgb24(p, kv_disaster_art_colors[lit][art_slot(kv_disaster_art[i][line - 114][c - 2])]);
      else colour = rgb24(p, kv_disaster_art_colors[lit][0]);
      put(out, width, left + c, colour);
    }
  }
}

// ---- 5. pointer and hands --------------------------------------------------------------

void KvRendererHudPointer(KvRendererState *s, const Ppu *p) {
  if (!s || !p || !s->pixels) return;
  // The pointer is drawn while it is shown over the HUD in city input; a middle-button pan, the
  // adviser or a hold hides it.
  if (!s->pointer_shown || !s->pointer_in_hud || !s->city_input || s->middle_pan || s->adviser || s->hold) return;
  for (int r = 0; r < 16; r++) {
    const int y = s->core_y + s->pointer_y + r;
    // `put` clips columns but not rows, so rows outside the output have to be skipped before the
    // row pointer is used.
    if (y < 0 || y >= s->height) continue;
    uint32_t *out = s->pixels + size_t(y) * size_t(s->width);
    KvTerrainMarkRow(&s->cache, y, KV_CHANGED_IMAGE);
    for (int c = 0; c < 16; c++) {
      const int i = KvRendererHudPicturePixel(p, 0xEC, 0, c, r);
      // Colour math takes the column inside the 256-wide picture, without core_x, while the pixel
      // goes to the output column.
      if (i) put(out, s->width, s->core_x + s->pointer_x + c,
                 composite_color(p, i, KvObjLayerCode(i), 0, KV_LAYER_BACKDROP, s->pointer_x + c));
    }
  }
}

namespace {

// Gives a plain palette colour without colour math, and 0 where the picture is transparent or
// there is no PPU.
uint32_t hand_pixel(const Ppu *p, int first, int palette, int x, int y) {
  if (!p) return 0;
  const int i = KvRendererHudPicturePixel(p, first, palette, x, y);
  return i ? KvRendererBgrToArgb(p, p->cgram[i & 0xFF]) : 0;
}

}  // namespace

uint32_t KvRendererHandPixel(const Ppu *p, int x, int y) { return hand_pixel(p, 0x9E, 7, x, y); }
uint32_t KvRendererCityHandPixel(const Ppu *p, int x, int y) { return hand_pixel(p, 0xEC, 0, x, y); }

// ---- 6. wide HUD rows, minimap ---------------------------------------------------------

namespace {

// Map size in cells of the live map: the guest's 120 x 100, or the world's size class.
void minimap_cells(const KvWorld *w, int *columns, int *rows) {
  *columns = 120;
  *rows = 100;
  // Without an active world the guest's map size stands. The size flags are tested from the
  // largest down, so the first one set wins. Each size keeps the 6:5 shape of the 30 x 25 minimap.
  if (!w || w->active != 1) return;
  if (w->size_3840) *columns = 3840, *rows = 3200;
  else if (w->size_1920) *columns = 1920, *rows = 1600;
  else if (w->size_960) *columns = 960, *rows = 800;
  else if (w->size_480) *columns = 480, *rows = 400;
  else *columns = 240, *rows = 200;
}

// One OAM entry's pixels on an output row: at output column x + j for j = 0..63, sprite
// row `row`; colour math at column math + j.
void object_row(const Ppu *p, int entry, int row, uint32_t *out, int width, int x, int math) {
  // The callers limit `row` to 64, the largest object size, and this loop does the same for
  // columns; for smaller objects it relies on sprite_pixel giving 0 outside them.
  for (int j = 0; j < 64; j++) {
    const int i = sprite_pixel(p, entry, j, row);
    if (i) put(out, width, x + j, composite_color(p, i, KvObjLayerCode(i), 0, KV_LAYER_BACKDROP, math + j));
  }
}

void stretched_bar(KvRendererState *s, const Ppu *p, int line, uint32_t *out, int t) {
  fill(out, s->width, 0, s->width, KvRendererHudBacking(p));
  const bool population = KvRendererHudPopulationActive(s);
  // Drawn from the highest entry down, so a lower entry covers a higher one, which is the
  // console's order between objects.
  for (int e = 71; e >= 0; e--) {
    if (e >= 34 && e <= 63) continue;
    // In city input entries 0-3 are left out here; KvRendererHudPointer, which needs city input
    // too, draws the pointer.
    if (e <= 3 && s->city_input) continue;
    // These are the population's objects and digits. KvRendererPopulationRow draws its own version
    // while it is active, so the guest's must not appear as well.
    if (e >= 19 && e <= 26 && population) continue;
    const int x9 = oam_x9(p, e);
    if (x9 & 0x100) continue;
    const int row = (line - oam_y(p, e)) & 0xFF;
    if (row >= 64) continue;
    int shift = 0;
    // Pieces of the bar's right part move with the right edge, and the rest keep their place.
    // Entries 0-3 move when they stand at column 144 or beyond.
    if ((e >= 4 && e <= 10) || (e >= 19 && e <= 33) || (e <= 3 && x9 >= 144)) shift = t;
    object_row(p, e, row, out, s->width, s->core_x + shift + x9, x9);
  }
}

// The moved panel's pieces show the city under them.
void panel_city(KvRendererState *s, const Ppu *p, const uint8_t *wram, int line, uint32_t *out) {
  // The scroll plus its correction turns a place in the picture into a map pixel.
  const int ox = s->origin_x + s->correction_x, oy = s->origin_y + s->correction_y;
  for (int e = 39; e <= 52; e++) {
    // Turns the nine-bit x into a signed one: 300 becomes -212. Entries partly off the left side
    // still count here, unlike in stretched_bar.
    const int x9 = oam_x9(p, e), x = x9 >= 256 ? x9 - 512 : x9;
    const int row = (line - oam_y(p, e)) & 0xFF;
    const int size = KvRendererSpriteSize(p, e);
    if (row >= size) continue;
    for (int j = 0; j < size; j++) {
      // Just the opaque pixels of the old panel are replaced, so the picture around its outline
      // stays as it was.
      if (!sprite_pixel(p, e, j, row)) continue;
      // The lookup with 1 comes first and is shifted 8 pixels right and down against the one with
      // 0, which is tried where the first gives nothing. If both are 0, the backdrop shows.
      int i = cell_pixel(s, p, wram, x + j + 8 + ox, line + oy + 9, 1);
      if (!i) i = cell_pixel(s, p, wram, x + j + ox, line + oy + 1, 0);
      put(out, s->width, s->core_x + x + j,
          composite_color(p, i, i ? KV_LAYER_BG2 : KV_LAYER_BACKDROP, 0, KV_LAYER_BACKDROP, x + j));
    }
  }
}

void tool_icons(KvRendererState *s, const Ppu *p, int line, uint32_t *out, int t) {
  if (line < 46 || line > 93) return;
  const int r = (line - 46) / 16, py = (line - 46) % 16;
  for (int c = 0; c < 3; c++)
    for (int px = 0; px < 16; px++) {
      const int i = KvRendererHudPicturePixel(p, 0x66 + 2 * c + 32 * r, 0, px, py);
      if (i) put(out, s->width, s->core_x + t + 190 + 16 * c + px,
                 composite_color(p, i, KvObjLayerCode(i), 0, KV_LAYER_BACKDROP, 190 + 16 * c + px));
    }
}

void moved_panel(KvRendererState *s, const Ppu *p, int line, uint32_t *out, int t) {
  const int bottom = (s->height - s->core_y - 224) / 2;
  const int a = s->wide_hud ? 56 : 0;
  // Centres the piece in the space right of the toolbar: with wide_hud, width 400 and core_x 72 it
  // is (72 + 56 + 400) / 2 - 72 - 142 = 50 columns.
  const int centre = s->width > 256 ? (s->core_x + a + s->width) / 2 - s->core_x - 142 : 0;
  for (int e = 52; e >= 40; e--) {
    const int x9 = oam_x9(p, e), y = oam_y(p, e);
    int shift = t, v = 0;
    if (e >= 49) {
      if (y >= 224 || (x9 & 0x100)) continue;
      // A negative v moves a piece down. Entries 49 and 50 go down by half the bottom margin and
      // entry 52 by all of it; 51 and 52 are centred, and 50 keeps its column.
      if (e == 49) v = -bottom;
      else if (e == 50) shift = 0, v = -bottom;
      else if (e == 51) shift = centre;
      else shift = centre, v = s->core_y - s->height + 224;
    }
    // Not wrapped to eight bits as in stretched_bar, since the pieces can now reach lines below
    // the guest's 224.
    const int row = line - y + v;
    if (row < 0 || row >= 64) continue;
    object_row(p, e, row, out, s->width, s->core_x + shift + x9, x9);
  }
}

void minimap_caption(KvRendererState *s, const Ppu *p, const uint8_t *wram, int line, uint32_t *out, int t) {
  if (line < 46 || line > 53 || !s->minimap_font.ready) return;
  const int left = s->core_x + t + 198;
  fill(out, s->width, left, left + 32, KvRendererBgrToArgb(p, p->cgram[129]));
  // Limits the length byte to eight characters, which at four columns each is the width of the
  // cleared field.
  const int count = std::min<int>(wram[0x0B5B], 8);
  const uint32_t ink = KvRendererBgrToArgb(p, p->cgram[132]);
  // Centres the text, rounded down to a whole character: five characters give 16 - 10 = 6, masked
  // to 4.
  const int start = left + ((16 - 2 * count) & 0x1C);
  for (int k = 0; k < count; k++) {
    const int code = wram[0x0B5C + k];
    // The font has 40 glyphs; a higher code leaves its place blank.
    if (code >= 40) continue;
    const uint8_t bits = s->minimap_font.bytes[code * 8 + (line - 46)];
    for (int j = 0; j < 4; j++)
      if (bits & (8 >> j)) put(out, s->width, start + 4 * k + j, ink);
  }
}

void minimap_colours(KvRendererState *s, const Ppu *p, const uint8_t *wram, int line, uint32_t *out, int t) {
  const KvWorld *w = s->world;
  if (line < 56 || line > 80 || !w || w->land_type == 0) return;
  int columns, rows;
  minimap_cells(w, &columns, &rows);
  const int row = (line - 56) * rows / 25;
  const int brightness = p->inidisp & 15;
  const int month = kv_wram_word(wram, 0x0B55);
  for (int i = 0; i < 30; i++) {
    const int x = s->core_x + t + 200 + i;
    // Clipped here rather than by `put`, because the pixel is read as well as written.
    if (x < 0 || x >= s->width) continue;
    const int column = i * columns / 30;
    const uint16_t cell = w->active == 1 ? KvWorldCell(w, column, row)
                                         : kv_wram_word(wram, 0x10200u + 2u * uint32_t(row * 120 + column));
    const int tile = cell & 0x3FF;
    // Tiles from 38 up are not land, water or trees to the preview colours, so their minimap
    // pixels stay.
    if (tile >= 38) continue;
    out[x] = w->scenario_state ? KvLandTerraformPreviewColor(w->scenario_score, tile, out[x], brightness, month)
                               : KvLandPreviewColor(w->land_type, tile, out[x], brightness, month);
  }
}

void view_marker(KvRendererState *s, const Ppu *p, const uint8_t *wram, int line, uint32_t *out) {
  const KvRendererRect r = KvRendererMinimapView(s, wram);
  const int y = s->core_y + line;
  // The rectangle is in output coordinates, hence core_y is added to the line first. An empty view
  // has width 0 and draws nothing.
  if (r.w <= 0 || y < r.y || y >= r.y + r.h) return;
  const uint32_t grey = KvRendererHudGrey(p, 31);
  const bool edge_row = y == r.y || y == r.y + r.h - 1;
  put(out, s->width, r.x, grey);
  for (int x = r.x + 1; x < r.x + r.w; x++)
    if (x == r.x + r.w - 1 || edge_row) put(out, s->width, x, grey);
}

}  // namespace

void city_hud_row(KvRendererState *s, Ppu *p, const uint8_t *wram, int line) {
  if (!s || !p || !wram || !s->pixels) return;
  const int y = s->core_y + line;
  if (y < 0 || y >= s->height) return;
  uint32_t *out = s->pixels + size_t(y) * size_t(s->width);
  // Marks the row if any step below may write to it: the bar on lines up to 45, or one of the
  // panel layouts.
  if ((s->wide_hud && line <= 45) || s->pan_panel || s->pan_hud) KvTerrainMarkRow(&s->cache, y, KV_CHANGED_IMAGE);
  const int t = right_shift(s);
  // 1. The stretched HUD bar.
  if (s->wide_hud && line <= 45) stretched_bar(s, p, line, out, t);
  // 2. Only the panel layouts go on.
  if (!s->pan_panel && !s->pan_hud) return;
  // 3. The moved panel shows the city under its old place.
  if (s->pan_panel && !s->zoom_view) panel_city(s, p, wram, line, out);
  // 4. Tool icons, or the moved panel.
  if (s->pan_hud && !s->pan_panel) tool_icons(s, p, line, out, t);
  else moved_panel(s, p, line, out, t);
  // 5-7. The minimap: caption, land colours, view marker.
  minimap_caption(s, p, wram, line, out, t);
  // Recolours pixels already in the row, so the moved panel has to be drawn first; the view marker
  // follows, or this step would paint over it.
  minimap_colours(s, p, wram, line, out, t);
  view_marker(s, p, wram, line, out);
}

int zoom_local(const KvRendererState *s, int v, bool vertical) {
  // Scales a picture coordinate about the zoom's anchor by the inverse zoom, giving the unzoomed
  // place shown there.
  if (!s->zoom_view) return v;
  const int32_t anchor = vertical ? KvCityAnchorY(s->hud_layout) : KvCityAnchorX(s->hud_layout);
  return KvCityScale(v, anchor, KvCityInverseZoom(s->zoom));
}

KvRendererRect KvRendererMinimapView(const KvRendererState *s, const uint8_t *wram) {
  const KvRendererRect none{0, 0, 0, 0};
  if (!s || !wram) return none;
  int columns, rows;
  minimap_cells(s->world, &columns, &rows);
  const int64_t W = int64_t(columns) * 8, H = int64_t(rows) * 8;
  const bool toolbar = kv_wram_word(wram, 0x01D7) != 0;
  // With a side margin the view starts at the output's edge, -core_x. Without one, an open toolbar
  // covers the first 56 columns, and likewise the first 46 lines from the top.
  int64_t left = s->core_x ? -s->core_x : (toolbar ? 56 : 0);
  int64_t top = s->core_y ? -s->core_y : (toolbar ? 46 : 0);
  int64_t right = s->width - s->core_x, bottom = s->height - s->core_y;
  // The edges are scaled before the scroll is added, because the zoom's anchor is a place on the
  // screen and not on the map.
  if (s->zoom_view) {
    left = zoom_local(s, int(left), false);
    right = zoom_local(s, int(right), false);
    top = zoom_local(s, int(top), true);
    bottom = zoom_local(s, int(bottom), true);
  }
  const int64_t ox = int64_t(s->origin_x) + s->correction_x, oy = int64_t(s->origin_y) + s->correction_y;
  left = std::max<int64_t>(left + ox, 0);
  right = std::min<int64_t>(right + ox, W);
  top = std::max<int64_t>(top + oy, 0);
  bottom = std::min<int64_t>(bottom + oy, H);
  // After clipping to the map nothing may be left; the empty result also guarantees right > left
  // for the rounding below.
  if (left >= right || top >= bottom) return none;
  // The start rounds down and the end up, so any visible piece of the map gets at least one pixel.
  // On the 960-pixel guest map, 100 to 356 becomes columns 3 to 12, a width of 9.
  const int64_t a0 = left * 30 / W, b0 = top * 25 / H;
  const int t = right_shift(s);
  return KvRendererRect{int(s->core_x + 200 + a0 + t), int(s->core_y + 56 + b0), int((right * 30 + W - 1) / W - a0),
                        int((bottom * 25 + H - 1) / H - b0)};
}
