// Three of the game's menu screens recognised from guest state and partly redrawn: the
// map-selection screen (the generated-map settings beside the guest's panel), the city-setup
// screen (the difficulty list with the starting funds of the world size) and the scenario
// menu (two added scenario buttons, made selectable by a CPU hook).
//
// Sections:
//   1. Screen tests
//   2. Pixel helpers and the city-setup font
//   3. City-setup rows
//   4. Generation rows of the map-selection screen
//   5. Scenario menu
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mapgen/mapgen.h"
#include "render/renderer_internal.h"
#include "render/screens.h"
#include "snes/cpu.h"
#include "snes/ppu.h"
#include "snes/wram_word.h"

namespace {

uint16_t word(const uint8_t *wram, uint32_t at) { return kv_wram_word(wram, at); }
// Returns the character number of the tilemap cell under (x, y), dropping its palette, priority
// and flip bits. Here y goes in as given, without the one-line shift that bg_colour and bg_index
// add.
int tile_under(const Ppu *p, int layer, int x, int y) {
  return p->vram[KvRendererTilemapAddress(p, layer, x, y)] & 0x3FF;
}

// Colour of background `layer` at guest point (x, y) (the guest's line y is the PPU's line
// y + 1, as everywhere in the renderer), without colour math.
uint32_t bg_colour(const Ppu *p, int layer, int x, int y) {
  return KvRendererBgrToArgb(p, p->cgram[bg_sample(p, layer, x, y + 1, nullptr) & 0xFF]);
}
// Colour index of the same pixel; 0 means transparent, which callers test before falling back to
// another layer.
int bg_index(const Ppu *p, int layer, int x, int y) { return bg_sample(p, layer, x, y + 1, nullptr); }

// Twice blue minus red and green, so greys score 0 whatever their brightness: white gives 62 - 62
// = 0, pure blue 0x7C00 gives 62, pure yellow -62.
int blueness(uint16_t c) { return 2 * ((c >> 10) & 31) - ((c & 31) + ((c >> 5) & 31)); }
int lightness(uint16_t c) { return (c & 31) + ((c >> 5) & 31) + ((c >> 10) & 31); }

// Neither put nor fill checks bounds; the row functions rely on core_fits having been tested
// first. Both ends of fill are inclusive.
void put(uint32_t *out, int x, uint32_t colour) { out[x] = colour; }
void fill(uint32_t *out, int x0, int from, int to, uint32_t colour) {
  for (int x = from; x <= to; x++) out[x0 + x] = colour;
}

const char *const kDifficulty[4] = {"Easy", "Medium", "Hard", "Super Hard"};
// Funds at world size 0, in the order of kDifficulty; KvRendererSetupFunds doubles them for each
// size step.
const uint32_t kFunds[4] = {20000, 10000, 5000, 10000};
const char *const kLandNames[9] = {"NATIVE", "BASALT", "AMAZON", "DESERT", "MARS", "VENUS", "ARCTIC", "SWAMP", "MOON"};

// Bit 0 is the leftmost column here, the reverse of the font glyphs, where 0x80 is. Row 3 of the
// left arrow, 0x1E, lights columns 1-4, so its tip is at column 1. The empty last row leaves room
// for the shade under row 6.
const uint8_t kArrowLeft[8] = {0x10, 0x18, 0x1C, 0x1E, 0x1C, 0x18, 0x10, 0x00};
const uint8_t kArrowRight[8] = {0x08, 0x18, 0x38, 0x78, 0x38, 0x18, 0x08, 0x00};

// Whether the output holds core columns 0..255 on this row.
bool core_fits(const KvViewport &v) { return v.x >= 0 && v.x + 256 <= v.width; }

}  // namespace

// ---- 1. screen tests -------------------------------------------------------------------

bool KvRendererMapPreviewVisible(const Ppu *p, const uint8_t *wram) {
  if (!p || !wram) return false;
  const uint16_t mode = word(wram, 0x14);
  // The mode word alone does not settle it: BG2 must also be on the main screen and BG3's tilemap
  // at the expected base, and then two BG2 characters must match at fixed points.
  if (mode < 4 || mode > 7 || !(p->tm & 2) || (p->bgsc[2] & 0xFC) != 0x50) return false;
  return tile_under(p, 1, 200, 152) == 88 && tile_under(p, 1, 184, 160) == 85;
}

// The result names the screen found by its BG3 characters, not the mode word: 424 gives 9 and 496
// gives 22, whichever comes first scanning row by row. 0 means neither was found.
int KvRendererCitySetupVisible(const Ppu *p, const uint8_t *wram) {
  if (!p || !wram) return 0;
  const uint16_t mode = word(wram, 0x14);
  if (mode != 8 && mode != 9 && mode != 21 && mode != 22) return 0;
  for (int y = 33; y <= 73; y += 8)
    for (int x = 72; x <= 136; x += 8) {
      const int t = tile_under(p, 2, x, y);
      if (t == 424) return 9;
      if (t == 496) return 22;
    }
  return 0;
}

// ---- 2. pixels and the font ------------------------------------------------------------

uint32_t map_device_pixel(const Ppu *p, int x, int y) {
  // Finds the front background pixel of the main screen and then of the sub screen, and lets
  // composite_color join the two. Sprites are not considered, so the menu hand is missing from the
  // result and has to be drawn separately. A screen with no opaque pixel keeps the backdrop.
  int index[2] = {0, 0}, layer[2] = {KV_LAYER_BACKDROP, KV_LAYER_BACKDROP};
  for (int screen = 0; screen < 2; screen++) {
    const uint8_t enabled = screen ? p->ts : p->tm;
    int best = 0;
    for (int l = 0; l < 3; l++) {
      if (!((enabled >> l) & 1) || KvRendererWindowHidden(p, l, screen, x)) continue;
      int pr = 0;
      const int i = bg_sample(p, l, x, y + 1, &pr);
      if (!i) continue;
      int rank;
      // Ranks put BG1 over BG2 at equal priority (12 over 11, 8 over 7), while a priority BG2
      // pixel beats a plain BG1 one. BG3 lies below both at 1 or 3, unless bit 3 of bgmode lifts
      // its priority pixels to 15.
      if (l == 0) rank = 8 + 4 * pr;
      else if (l == 1) rank = 7 + 4 * pr;
      else rank = pr ? ((p->bgmode & 8) ? 15 : 3) : 1;
      if (rank > best) best = rank, index[screen] = i, layer[screen] = l;
    }
  }
  return composite_color(p, index[0], layer[0], index[1], layer[1], x);
}

namespace {

int setup_advance(const KvRendererState *s, unsigned char c) {
  if (c == ' ') return 4;
  const uint8_t *g = s->setup_font.glyphs + 8 * (c & 0x7F);
  // ORing the eight rows gives every column the glyph uses. The advance is the rightmost one plus
  // 2, its width and a one-pixel gap: a glyph ending in column 5 advances 7. An empty glyph
  // advances 1.
  uint8_t any = 0;
  for (int r = 0; r < 8; r++) any |= g[r];
  if (!any) return 1;
  int right = 0;
  for (int k = 0; k < 8; k++)
    if (any & (0x80 >> k)) right = k;
  return right + 2;
}

}  // namespace

// Includes the gap after the last character, so text right-aligned to 172 has its last lit pixel
// at column 170.
int KvRendererSetupTextWidth(const KvRendererState *s, const char *text) {
  int w = 0;
  for (const char *c = text; *c; c++) w += setup_advance(s, uint8_t(*c));
  return w;
}

// Draws the one line `row` of a text whose glyphs start at line `top`. The column moves on even
// when the row misses the text, so the returned end column is the same for every row. Pixels
// outside core columns 0-255 are dropped.
int setup_text(const KvRendererState *s, const char *text, int column, int top, int row, uint32_t *out, int x0,
               uint32_t colour) {
  const bool inside = row >= top && row < top + 8;
  for (const char *c = text; *c; c++) {
    if (inside) {
      const uint8_t bits = s->setup_font.glyphs[8 * (uint8_t(*c) & 0x7F) + (row - top)];
      for (int k = 0; k < 8; k++)
        if ((bits & (0x80 >> k)) && column + k >= 0 && column + k < 256) put(out, x0 + column + k, colour);
    }
    column += setup_advance(s, uint8_t(*c));
  }
  return column;
}

uint32_t KvRendererSetupFunds(int difficulty, uint32_t world_size) {
  if (difficulty < 0 || difficulty > 3) difficulty = 0;
  // Easy at size 3 gives 20000 << 3 = 160000. Sizes above 5 count as size 0, which keeps the
  // largest result at 640000.
  return kFunds[difficulty] << (world_size <= 5 ? world_size : 0);
}

// Redraws the hand over rows that were painted over it. Only sprites 0 and 127 are looked at, and
// only when their character and attribute word is 0x3F9E; `first` and `last` limit the guest
// columns touched.
void KvRendererMenuHandRow(const Ppu *p, int line, uint32_t *out, int x0, int width, int first, int last) {
  for (int e : {0, 127}) {
    if ((p->oam[e * 4 + 2] | p->oam[e * 4 + 3] << 8) != 0x3F9E) continue;
    // The ninth x bit sits in the high OAM table, two bits a sprite and four sprites a byte:
    // sprite 127 uses bit 6 of byte 543.
    const int x9 = p->oam[e * 4] | ((p->oam[512 + e / 4] >> ((e & 3) * 2)) & 1) << 8;
    const int row = line - p->oam[e * 4 + 1];
    if (row < 0 || row > 15) continue;
    for (int c = 0; c < 16; c++) {
      const int x = x9 + c;
      if (x < first || x > last || x0 + x < 0 || x0 + x >= width) continue;
      const uint32_t colour = KvRendererHandPixel(p, c, row);
      if (colour) out[x0 + x] = colour;
    }
  }
}

// ---- 3. city setup ---------------------------------------------------------------------

void KvRendererCitySetupRow(KvRendererState *s, const Ppu *p, const uint8_t *wram, int L, uint32_t *out,
                            KvViewport view) {
  if (!s || !p || !wram || !out || !s->is_us || !s->setup_font.ready || s->setup_screen == 0) return;
  // Forced blank leaves the line as it is.
  if ((p->inidisp & 0x80) || L < 0 || L > 223 || !core_fits(view)) return;
  KvRendererMarkOutputRow(s, out);
  const int x0 = view.x;
  // 1. Colours.
  int text = 0, bluest = 0, bright = 0;
  // Text takes the bluest of the first 32 colours and the highlight the lightest, ties going to
  // the lower index. Both are found again on each line, so they follow palette changes. With no
  // bluish colour, text stays at entry 0.
  for (int i = 0; i < 32; i++) {
    if (blueness(p->cgram[i]) > bluest) bluest = blueness(p->cgram[i]), text = i;
    if (lightness(p->cgram[i]) > lightness(p->cgram[bright])) bright = i;
  }
  const uint32_t text_colour = KvRendererBgrToArgb(p, p->cgram[text]),
                 highlight = KvRendererBgrToArgb(p, p->cgram[bright]);
  // Sampled at one fixed point rather than on line L, so the panel has the same flat colour on all
  // its lines.
  const uint32_t panel = bg_colour(p, 1, 60, 48);
  int difficulty = word(wram, 0x0B57);
  if (difficulty > 3) difficulty = 0;
  char funds[16];
  // 2-3. The screen's own panel.
  if (s->setup_screen == 9 && L >= 62 && L <= 79) fill(out, x0, 72, 191, panel);
  if (s->setup_screen == 22 && L >= 46 && L <= 53) {
    fill(out, x0, 64, 191, panel);
    setup_text(s, kDifficulty[difficulty], 76, 48, L, out, x0, text_colour);
    std::snprintf(funds, sizeof funds, "$%u", KvRendererSetupFunds(difficulty, s->menu_world_size));
    setup_text(s, funds, 172 - KvRendererSetupTextWidth(s, funds), 48, L, out, x0, text_colour);
  }
  if (L < 104 || L > 199) return;
  // 4. The difficulty box.
  fill(out, x0, 24, 231, bg_colour(p, 1, 20, L));
  if (L <= 183) {
    const uint32_t far = bg_colour(p, 1, 239, L), near = bg_colour(p, 1, 16, L);
    put(out, x0 + 32, L == 183 ? near : far);
    for (int x = 33; x <= 223; x++) {
      uint32_t c = panel;
      if (L == 104) c = far;
      if (L == 183 || x == 223) c = near;
      put(out, x0 + x, c);
    }
  }
  // 5. The four difficulties.
  for (int c = 0; c < 4; c++) {
    const bool selected = c == difficulty;
    const int top = 110 + 20 * c;
    if (selected && L >= 108 + 20 * c && L <= 119 + 20 * c) fill(out, x0, 56, 199, text_colour);
    const uint32_t colour = selected ? highlight : text_colour;
    char name[24];
    std::snprintf(name, sizeof name, "%u %s", unsigned(c + 1), kDifficulty[c]);
    setup_text(s, name, 64, top, L, out, x0, colour);
    std::snprintf(funds, sizeof funds, "$%u", KvRendererSetupFunds(c, s->menu_world_size));
    setup_text(s, funds, 164 - KvRendererSetupTextWidth(s, funds), top, L, out, x0, colour);
  }
  // 6. The guest's END button, moved 8 columns left and 23 lines down.
  if (L >= 184) {
    for (int k = 0; k < 24; k++) {
      int i = bg_index(p, 0, 208 + k, L - 23);
      if (!i) i = bg_index(p, 1, 208 + k, L - 23);
      put(out, x0 + 200 + k, KvRendererBgrToArgb(p, p->cgram[i & 0xFF]));
    }
  }
  // 7. "END"; 8. the menu hand on top.
  setup_text(s, "END", 202, 188, L, out, x0, highlight);
  KvRendererMenuHandRow(p, L, out, x0, view.width, 0, 255);
}

// ---- 4. generation rows ----------------------------------------------------------------

void KvRendererMapGenerationRow(KvRendererState *s, const Ppu *p, int L, uint32_t *out, KvViewport view) {
  if (!s || !p || !out || !s->map_select_visible || !s->is_us || L < 24 || L > 71 || !s->clip_font.ready) return;
  if (!core_fits(view)) return;
  KvRendererMarkOutputRow(s, out);
  const int x0 = view.x, width = view.width;
  if (L >= 28 && L <= 67) {
    // 1. The guest's panel, captured before it is covered.
    uint32_t captured[104];
    for (int k = 0; k < 104; k++) captured[k] = map_device_pixel(p, 72 + k, L);
    // 2-3. The panel colour, and the guest's panel 48 columns further left.
    const uint32_t panel = bg_colour(p, 1, 232, 40);
    const bool middle = L >= 31 && L <= 63;
    fill(out, x0, middle ? 24 : 128, 237, panel);
    if (middle)
      for (int k = 0; k < 104; k++) put(out, x0 + 24 + k, captured[k]);
    // 4. The text colour: the bluest colour of the guest's text.
    int text = -1;
    // The whole text area is searched on every line, not just line L, so all rows of the panel
    // agree on one colour. If no bluish BG3 pixel turns up, CGRAM entry 0 is used.
    for (int y = 40; y <= 55; y++)
      for (int x = 80; x <= 167; x++) {
        const int i = bg_index(p, 2, x, y);
        if (i && blueness(p->cgram[i]) > 0 && (text < 0 || blueness(p->cgram[i]) > blueness(p->cgram[text]))) text = i;
      }
    const uint32_t colour = KvRendererBgrToArgb(p, p->cgram[text < 0 ? 0 : text]);
    // 5. The settings.
    const char *style = kv_mapgen_style_name(s->menu_style);
    const char *land = kLandNames[s->menu_land_type < 9 ? s->menu_land_type : 0];
    clipboard_text(s, "GENERATION", x0 + 144, 28, L, out, width, colour);
    // Centres the name on column 184, taking 8 pixels a character: six letters start at 184 - 24 =
    // 160.
    clipboard_text(s, style, x0 + 184 - 4 * int(std::strlen(style)), 38, L, out, width, colour);
    clipboard_text(s, "LAND TYPE", x0 + 148, 48, L, out, width, colour);
    clipboard_text(s, land, x0 + 184 - 4 * int(std::strlen(land)), 58, L, out, width, colour);
    // 6. The arrows beside each value.
    for (int top : {38, 58}) {
      if (L < top || L > top + 7) continue;
      const int r = L - top;
      // Both arrow colours are taken from the guest's own picture at two fixed points.
      const uint32_t ink = map_device_pixel(p, 219, 176), shade = map_device_pixel(p, 219, 180);
      for (int side = 0; side < 2; side++) {
        const uint8_t *mask = side ? kArrowRight : kArrowLeft;
        const int left = side ? 228 : 132;
        for (int j = 0; j < 8; j++) {
          if (mask[r] & (1 << j)) put(out, x0 + left + j, ink);
          else if (r > 0 && (mask[r - 1] & (1 << j))) put(out, x0 + left + j, shade);
        }
      }
    }
  }
  KvRendererMenuHandRow(p, L, out, x0, width, 24, 239);
}

// ---- 5. scenario menu ------------------------------------------------------------------

bool KvScenarioMenuLive(const uint8_t *wram) {
  // The top bit of the mode word at 0x14 is ignored; its other 15 bits must be zero.
  return wram && wram[0x14] == 0 && (wram[0x15] & 0x7F) == 0 && word(wram, 0x01DF) == 2 && word(wram, 0x0379) != 0 &&
         word(wram, 0x0AB5) != 0;
}

int KvScenarioMenuButton(int x, int y) {
  // Two buttons of 24 x 24 pixels side by side, edges inclusive: x = 79 is button 0, x = 80 is
  // button 1.
  if (x < 56 || x > 103 || y < 112 || y > 135) return -1;
  return x < 80 ? 0 : 1;
}

namespace {
// Bank and address of the hooked instruction; KvScenarioMenuStep tests the same place, so the two
// must change together.
constexpr KvHookSite kScenarioMenuSites[] = {{0x01AECC}};
}  // namespace
const KvHookSites kKvScenarioMenuSites = KvHookSitesOf(kScenarioMenuSites);

void KvScenarioMenuStep(Interp816 *cpu, uint8_t *wram) {
  if (!cpu || !wram || cpu->k != 0x01 || cpu->pc != 0xAECC || !KvScenarioMenuLive(wram)) return;
  // Without bit 7 here, or with the pointer off both buttons, nothing is changed and the guest's
  // own code carries on at 0xAECC.
  if (!(wram[0x00CA] & 0x80)) return;
  const int button = KvScenarioMenuButton(word(wram, 0x01EB), word(wram, 0x01ED));
  if (button < 0) return;
  cpu->a = button == 0 ? 0x0E : 0x0F;
  // Clearing M makes the accumulator 16 bits wide for the code at 0xAEE4, where the guest resumes
  // with the chosen number in A, passing over the instructions in between.
  cpu->mf = 0;
  cpu->pc = 0xAEE4;
}
