// What is drawn on top of the composed wide picture: on the map-selection screen the map
// preview from the native generator and the map-number box widened to five digits; on line
// 223 the zoomed-out marker miniature, the added scenario buttons, the pointer and build
// cursor in place of the guest's cursor sprites, the Mars status panel, and the hand
// cursors and arrows of the menus. Everything here writes final colours, never markers.
//
// Sections:
//   1. Helpers
//   2. Map-selection preview and number panel
//   3. Zoomed-out marker
//   4. Pointer and build cursor
//   5. Mars status panel
//   6. Menu cursors, and the frame end's order
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "render/camera.h"
#include "render/city_rows.h"
#include "render/renderer_internal.h"
#include "render/screens.h"
#include "sim/world/world.h"
#include "snes/ppu.h"
#include "snes/ppu_renderer_iface.h"
#include "snes/wram_word.h"

namespace {

// ---- 1. helpers ------------------------------------------------------------------------

uint16_t word(const uint8_t *wram, uint32_t at) { return kv_wram_word(wram, at); }
// The output row that is about to be written, marked as such for the GPU terrain pass.
uint32_t *out_row(KvRendererState *s, int row) {
  // The row must already lie inside the picture, since nothing here checks it.
  KvTerrainMarkRow(&s->cache, row, KV_CHANGED_IMAGE);
  return s->pixels + size_t(row) * size_t(s->width);
}
bool forced_blank(const Ppu *p) { return p->inidisp & 0x80; }
uint32_t cgram_colour(const Ppu *p, int index) { return KvRendererBgrToArgb(p, p->cgram[index & 0xFF]); }
// BG2's colour at screen point (x, y), without colour math.
uint32_t bg2_colour(const Ppu *p, int x, int y) { return cgram_colour(p, bg_sample(p, 1, x, y, nullptr)); }

// Pixels outside the picture are dropped, so callers may place a hand or marker partly over an
// edge.
void put(KvRendererState *s, int x, int y, uint32_t colour) {
  if (x >= 0 && y >= 0 && x < s->width && y < s->height) out_row(s, y)[x] = colour;
}

// A 16 x 16 hand picture (KvRendererHandPixel or KvRendererCityHandPixel) with its top-left
// at output (x, y), opaque pixels only.
void draw_hand(KvRendererState *s, const Ppu *p, uint32_t (*hand)(const Ppu *, int, int), int x, int y) {
  for (int r = 0; r < 16; r++)
    for (int c = 0; c < 16; c++) {
      // A colour of 0 means transparent, which is why it is tested before the write.
      const uint32_t colour = hand(p, c, r);
      if (colour) put(s, x + c, y + r, colour);
    }
}

// Joins the low byte of an object's x with its ninth bit from the high table, where four objects
// share a byte, and reads the result as signed. Low byte 0xF8 with the ninth bit set is 504, hence
// -8, an object partly off the left edge.
int signed_x9(const Ppu *p, int e) {
  const int x9 = p->oam[e * 4] | ((p->oam[512 + e / 4] >> ((e & 3) * 2)) & 1) << 8;
  return x9 >= 256 ? x9 - 512 : x9;
}

}  // namespace

// ---- 2. preview and number panel -------------------------------------------------------

namespace {

// Colour of a preview class. The preview can hand out raw tile classes past the colour
// table (up to 255); those are the forest range's tiles and take its reduced colour.
uint32_t preview_class_colour(const KvRendererState *s, int c) {
  return s->preview_colors[c < int(KV_RENDER_PREVIEW_COLOURS) ? c : 24];
}

}  // namespace

void KvRendererPreviewRow(KvRendererState *s, const Ppu *p, int line) {
  if (line < 88 || line > 187 || !s->map_preview.valid || !s->map_select_visible) return;
  Ppu *ppu = const_cast<Ppu *>(p);
  // 1. The palette of the guest's preview area.
  const int pb = 16 * ((p->vram[KvRendererTilemapAddress(p, 1, 48, line + 1)] >> 10) & 7);
  // 2. The class colours, once a frame.
  if (line == 88) {
    for (int c = 0; c < int(KV_RENDER_PREVIEW_COLOURS); c++) {
      // Classes above 20 share the byte of class 20. Without a ROM, or with one too short, the
      // byte counts as 0. It is an offset into the sub-palette found above: byte 5 with palette 3
      // gives CGRAM entry 53.
      const uint64_t at = 70798u + uint64_t(std::min(c, 20));
      const int v = s->rom && at < s->rom_size ? s->rom[at] : 0;
      s->preview_colors[c] = KvLandPreviewColor(int(s->preview_colors[KV_RENDER_PREVIEW_LAND]), c,
                                                cgram_colour(p, (v + pb) & 0xFF), p->inidisp & 0x0F, 1);
    }
  }
  // 3. The preview, with the guest's objects over it.
  uint32_t *out = out_row(s, s->core_y + line) + s->core_x;
  const bool objects = p->tm & 0x10;
  for (int x = 48; x <= 167; x++) {
    uint32_t colour = preview_class_colour(s, kv_mapgen_preview_cell(&s->map_preview, x - 48, line - 88));
    if (objects) {
      // The low byte is the object's CGRAM index, and 0 there means that no object covers the
      // pixel, so the preview stays.
      const uint16_t o = KvObjPixel(ppu, x);
      if (o & 0xFF) colour = cgram_colour(p, o & 0xFF);
    }
    out[x] = colour;
  }
}

void KvRendererMapNumberRow(KvRendererState *s, const Ppu *p, int line) {
  if (line < 136 || line > 191 || !s->map_select_visible) return;
  uint32_t *out = out_row(s, s->core_y + line) + s->core_x;
  // One BG2 point supplies the fill colour on all lines, so the widened area matches the guest's
  // own panel.
  const uint32_t panel = bg2_colour(p, 176, 136);
  // 1. The widened box with its five digits.
  if (line <= 173) {
    for (int x = 176; x <= 235; x++) out[x] = panel;
    if (line >= 152 && line <= 167) {
      // The box is rebuilt from the guest's BG2: the left part is copied from 8 pixels further
      // right, then the 8-pixel pattern at 200 to 207 is repeated five times, once per digit.
      for (int x = 176; x <= 191; x++) out[x] = bg2_colour(p, x + 8, line + 1);
      for (int x = 192; x <= 231; x++) out[x] = bg2_colour(p, 200 + (x & 7), line + 1);
    }
    if (line >= 156 && line <= 163) {
      // The number shares the colour array. Digits are taken from the units up, which pads with
      // zeros and drops anything above five places: 123 gives 0 0 1 2 3.
      uint32_t n = s->preview_colors[KV_RENDER_PREVIEW_NUMBER];
      int digits[5];
      for (int k = 4; k >= 0; k--, n /= 10) digits[k] = int(n % 10);
      for (int k = 0; k < 5; k++)
        for (int j = 0; j < 8; j++) {
          // The glyph is named in the form of an object's tile word: tile 0x140 plus the digit,
          // with palette 4 in bits 9 to 11. Digit 7 gives 0x947.
          const int i = KvRendererHudGlyphPixel(p, uint16_t((0x40 + digits[k]) | 0x100 | 4 << 9), j, line - 156);
          if (i) out[192 + 8 * k + j] = cgram_colour(p, i);
        }
    }
  }
  // 2. The box's top edge.
  if (line >= 144 && line <= 151) {
    // Three separate runs of the edge are copied; the columns between them keep the panel colour
    // laid down above. The last run repeats a 5-pixel pattern, so x = 203 and x = 208 both read
    // column 216.
    for (int x = 184; x <= 188; x++) out[x] = bg2_colour(p, x + 8, line + 1);
    for (int x = 192; x <= 199; x++) out[x] = bg2_colour(p, x + 16, line + 1);
    for (int x = 203; x <= 227; x++) out[x] = bg2_colour(p, 216 + (x - 203) % 5, line + 1);
  }
  // 3. Below the box.
  if (line > 175) {
    for (int x = 176; x <= 235; x++) out[x] = panel;
    for (int x = 192; x <= 231; x++) out[x] = bg2_colour(p, 216 + (x & 7), line + 1);
  }
  // 4. The guest's arrow cursor stays on top.
  KvRendererMenuHandRow(p, line, out - s->core_x, s->core_x, s->width, 176, 239);
}

// ---- 3. zoomed-out marker --------------------------------------------------------------

namespace {

// Draws the four objects 124 to 127 as one 8 x 8 picture, and only at zooms below 0.25. Its size
// stays fixed whatever the zoom; only its position is projected.
void marker_miniature(KvRendererState *s, const Ppu *p, const uint8_t *wram) {
  if (!(s->zoom < 0.25) || !s->zoom_view || s->adviser || word(wram, 0x40) != 6) return;
  if (!word(wram, 0x0AF1) || !word(wram, 0x0AEF) || !word(wram, 0x0B03) || word(wram, 0x0AB5)) return;
  if (forced_blank(p) || !s->sprite_settle[124]) return;
  int y = s->sprite_y[124];
  // Object y wraps at 256, so 240 means 16 lines above the screen, not a line below it.
  if (y >= 224) y -= 256;
  // The centre of the 32 x 32 group is projected, not its corner; taking 4 off afterwards centres
  // the 8 x 8 picture on that point.
  double px = s->sprite_offset[124] + 16 - s->pan_x, py = y + 16 - s->pan_y;
  KvRendererProjectCity(s, &px, &py);
  const int left = int(std::lround(px)) + s->core_x - 4, top = int(std::lround(py)) + s->core_y - 4;
  for (int j = 0; j < 8; j++)
    for (int i = 0; i < 8; i++) {
      // The entries run clockwise from the top left: 124, 125, 126, 127. Each gives a 4 x 4
      // quarter, sampled at pixels 2, 6, 10 and 14 of its 16.
      const int entry = j < 4 ? (i < 4 ? 124 : 125) : (i < 4 ? 127 : 126);
      const int index = sprite_pixel(p, entry, 4 * (i % 4) + 2, 4 * (j % 4) + 2);
      const int x = left + i, yy = top + j;
      if (!index) continue;
      // With the HUD laid out, its left 56 columns and top 46 lines are left alone so that the
      // marker does not cover them.
      if (s->hud_layout && (x < s->core_x + 56 || yy < s->core_y + 46)) continue;
      put(s, x, yy, cgram_colour(p, index));
    }
}

// ---- 4. pointer and build cursor -------------------------------------------------------

struct Winner {
  int index = 0, layer = KV_LAYER_BACKDROP, rank = 0;
  // Index 0 is transparent and never wins. On equal ranks the earlier offer stays, so the order of
  // the calls matters there.
  void offer(int i, int l, int r) {
    if (i && r > rank) index = i, layer = l, rank = r;
  }
};

// The first opaque object among OAM entries 4..127 at (x, line), in the PPU's priority order.
int object_under(const KvRendererState *s, const Ppu *p, int x, int line, int *rank) {
  // With the priority bit set, the search starts at the object named by the OAM address: oamaddl
  // 0x20 starts at entry 16 and wraps past 127. The first opaque object wins whatever its priority
  // bits say; those only set its rank against the backgrounds.
  const int first = (p->oamaddh & 0x80) ? (p->oamaddl / 2) & 127 : 0;
  for (int k = 0; k < 128; k++) {
    const int e = (first + k) & 127;
    if (e < 4 || (s->pan_panel && e >= 39 && e <= 52)) continue;
    const int i = sprite_pixel(p, e, x - signed_x9(p, e), (line - p->oam[e * 4 + 1]) & 0xFF);
    if (!i) continue;
    *rank = 4 * ((p->oam[e * 4 + 3] >> 4) & 3) + 2;
    return i;
  }
  return 0;
}

// The pixel at guest (x, line) composed again without OAM entries 0..3.
uint32_t without_cursor(KvRendererState *s, const Ppu *p, const uint8_t *wram, int x, int line) {
  // The low byte of the scroll difference is read as a signed step from -127 to 128, so a wrapped
  // register still gives a short move: a difference of 200 counts as -56. Added to the origin and
  // correction it gives the map pixel at the screen's left edge.
  const int mx0 = s->correction_x + s->origin_x + ((p->hofs[1] - s->scroll_x + 127) & 0xFF) - 127;
  const int my0 = s->correction_y + s->origin_y + ((p->vofs[1] - s->scroll_y + 127) & 0xFF) - 127;
  const int mx = mx0 + x, my = my0 + line + 1;
  const bool stale = stale_power_warning(s, p, wram, x, line, mx0, my0);
  int obj_rank = 0;
  const int obj = object_under(s, p, x, line, &obj_rank);
  // Winners are kept for the main and the sub screen, as colour math needs both. The ranks follow
  // the PPU's mode 1 order; objects take 2, 6, 10 or 14, so one of priority 2 (10) covers low BG1
  // (8) but goes under a roof (11).
  Winner w[2];
  for (int screen = 0; screen < 2; screen++) {
    const uint8_t on = screen ? p->ts : p->tm;
    Winner &v = w[screen];
    if ((on & 2) && !KvRendererWindowHidden(p, 1, screen, x)) {
      // Roof cells are looked up 8 pixels further right and down in the map, so they appear
      // shifted up and left. The ground is sampled only where the roof is transparent.
      const int roof = cell_pixel(s, p, wram, mx + 8, my + 8, 1);
      if (roof) v.offer(roof, KV_LAYER_BG2, 11);
      else v.offer(cell_pixel(s, p, wram, mx, my, 0), KV_LAYER_BG2, 7);
    }
    const bool bg1 = (on & 1) && !KvRendererWindowHidden(p, 0, screen, x);
    if (bg1 && !stale) {
      int pr = 0;
      const int i = bg_sample(p, 0, x, line + 1, &pr);
      v.offer(i, KV_LAYER_BG1, pr ? 12 : 8);
    }
    if ((on & 4) && !KvRendererWindowHidden(p, 2, screen, x)) {
      int pr = 0;
      const int i = bg_sample(p, 2, x, line + 1, &pr);
      v.offer(i, KV_LAYER_BG3, pr ? ((p->bgmode & 8) ? 15 : 3) : 1);
    }
    // The warning only fills in where nothing of rank 8 or more has been found, so a real BG1
    // pixel keeps its place. It is tried even when the guest's own BG1 pixel was dropped as stale.
    if (bg1 && v.rank < 8) v.offer(power_warning_pixel(s, p, wram, x, line, mx0, my0), KV_LAYER_BG1, 8);
    if ((on & 0x10) && !KvRendererWindowHidden(p, KV_WINDOW_OBJ, screen, x))
      v.offer(obj, KvObjLayerCode(obj), obj_rank);
  }
  return composite_color(p, w[0].index, w[0].layer, w[1].index, w[1].layer, x);
}

// Recomposes only the pixels that the guest's cursor objects cover, which leaves the rest of the
// picture as it was. It does nothing in the zoomed view.
void erase_guest_cursor(KvRendererState *s, const Ppu *p, const uint8_t *wram) {
  if (s->zoom_view) return;
  for (int e = 0; e < 4; e++) {
    const int sx = signed_x9(p, e), sy = p->oam[e * 4 + 1], size = KvRendererSpriteSize(p, e);
    for (int r = 0; r < size; r++) {
      const int line = (sy + r) & 0xFF;
      // Rows wrapped below the visible lines are skipped, and so are the top 46 lines when the
      // wide HUD is in use.
      if (line > 223 || (s->wide_hud && line < 46)) continue;
      for (int c = 0; c < size; c++) {
        const int x = sx + c, ox = s->core_x + x, oy = s->core_y + line;
        if (x >= 256 || ox < 0 || ox >= s->width || oy >= s->height) continue;
        if (!sprite_pixel(p, e, c, r)) continue;
        out_row(s, oy)[ox] = without_cursor(s, p, wram, x, line);
      }
    }
  }
}

// Draws a metasprite record at guest-screen (x, y), projected through the city zoom when
// `project` is set.
void draw_record(KvRendererState *s, const Ppu *p, const KvSelectorSprite &rec, bool project) {
  const int size = spriteSizes[p->obsel >> 5][rec.large ? 1 : 0];
  // Tile and attributes are packed as in OAM: tile in the low byte, then the name bit, palette,
  // priority and the two flip bits.
  const uint16_t w = uint16_t((rec.tile & 0xFF) | (rec.attributes & 0xFF) << 8);
  int x0 = rec.x, y0 = rec.y, x1 = rec.x + size, y1 = rec.y + size;
  const uint32_t inv = KvCityInverseZoom(s->zoom);
  const int ax = KvCityAnchorX(s->hud_layout), ay = KvCityAnchorY(s->hud_layout);
  project = project && s->zoom_view;
  if (project) {
    double a = x0, b = y0, c = x1, d = y1;
    KvRendererProjectCity(s, &a, &b);
    KvRendererProjectCity(s, &c, &d);
    // Rounding outwards makes the box cover partly touched pixels. Each output pixel is then
    // mapped back to a source pixel, and those landing outside the record are rejected, so
    // shrinking leaves no holes.
    x0 = int(std::floor(a)), y0 = int(std::floor(b)), x1 = int(std::ceil(c)), y1 = int(std::ceil(d));
  }
  for (int py = y0; py < y1; py++)
    for (int px = x0; px < x1; px++) {
      const int oy = s->core_y + py, ox = s->core_x + px;
      if (ox < 0 || oy < 0 || ox >= s->width || oy >= s->height) continue;
      int col = px - rec.x, row = py - rec.y;
      if (project) col = KvCityScale(px, ax, inv) - rec.x, row = KvCityScale(py, ay, inv) - rec.y;
      if (col < 0 || row < 0 || col >= size || row >= size) continue;
      const int c = (w & 0x4000) ? size - 1 - col : col, r = (w & 0x8000) ? size - 1 - row : row;
      // Larger objects take their tiles from a grid 16 wide: column 9, row 9 of tile 0x20 is tile
      // 0x31. The mask wraps inside the low byte and leaves the name bit alone.
      const int tile = ((w & 0xFF) + (c >> 3) + 16 * (r >> 3)) & 0xFF;
      // The flip bits are masked out because c and r are already mirrored.
      const int i = KvRendererHudGlyphPixel(p, uint16_t((w & 0x3F00) | tile), c & 7, r & 7);
      if (i) out_row(s, oy)[ox] = composite_color(p, i, KvObjLayerCode(i), 0, KV_LAYER_BACKDROP, rec.x + col);
    }
}

void pointer_and_cursors(KvRendererState *s, Ppu *p, const uint8_t *wram) {
  // 6. The map view shows the hand alone.
  if (s->map_view && !s->hold && !s->adviser) {
    if (s->pointer_shown && !s->middle_pan)
      draw_hand(s, p, KvRendererCityHandPixel, s->core_x + s->pointer_x, s->core_y + s->pointer_y);
    return;
  }
  // 1. Only while the city takes the pointer.
  if (!s->city_input || s->adviser || s->hold) return;
  // 2. Where the pointer is.
  bool in_hud = false, over_city = false;
  int cell_x = 0, cell_y = 0;
  if (s->pointer_shown) {
    in_hud = s->pointer_in_hud;
    // The cell is filled in only on this path, so cell_x and cell_y mean something only when
    // over_city is true.
    over_city = !in_hud && land_point(s, wram, s->pointer_x, s->pointer_y, &cell_x, &cell_y, false);
    // In the plain layout a pointer beyond the land leaves the guest's cursor as it is.
    if (!in_hud && !over_city && !s->wide_hud && !s->middle_pan) return;
  } else if (!s->wide_hud && !s->middle_pan) {
    return;
  }
  // 3. The shift of a guest cursor in the moved HUD.
  int shift = 0;
  // Only a cursor in the top 46 lines, at x 144 to 255, moves with the right part of the HUD. For
  // width 400 and core_x 72 the shift is 400 - 72 - 256 = 72, so guest x 200 is drawn at 272.
  if (s->wide_hud && p->oam[1] <= 45 && !(p->oam[512] & 1) && p->oam[0] >= 144) shift = s->width - s->core_x - 256;
  // 4. The guest's cursor goes.
  if (shift || over_city || in_hud || s->middle_pan) erase_guest_cursor(s, p, wram);
  // 5. Ours comes.
  if (s->middle_pan) return;
  if (over_city && s->clip_tool) {
    KvRendererHudPointer(s, p);
  } else if (over_city) {
    const uint16_t tool = word(wram, 0x020D);
    if (tool > 15) return;
    // One byte per tool gives the size passed to KvSelector_Record; without a usable ROM it is 0.
    const uint64_t at = 0x8000u + tool;
    const int size = s->rom && at < s->rom_size ? s->rom[at] : 0;
    KvSelectorSprite records[8];
    // The cell becomes a guest-screen position at 8 pixels a cell: cell 20 with origin 100 and no
    // correction gives x = 60. Zoom is left to draw_record. At most 8 records fit.
    const int n = KvSelector_Record(size, cell_x * 8 - s->origin_x - s->correction_x,
                                    cell_y * 8 - s->origin_y - s->correction_y, records, 8, rom_read, s);
    for (int k = 0; k < n; k++) draw_record(s, p, records[k], true);
    KvRendererHudPointer(s, p);
  } else if (!in_hud) {
    // Neither over the city nor in the HUD, the guest's own four objects are drawn again from OAM,
    // moved by the shift.
    for (int e = 0; e < 4; e++) {
      const int x = signed_x9(p, e), y = p->oam[e * 4 + 1], tile = p->oam[e * 4 + 2];
      const uint8_t large = (p->oam[512 + e / 4] >> ((e & 3) * 2 + 1)) & 1;
      const int size = KvRendererSpriteSize(p, e);
      if (x > 255 || x + size <= 0) continue;
      const KvSelectorSprite rec{x + shift, y, tile, p->oam[e * 4 + 3], large, 0};
      // Objects in the HUD area stay unprojected, because the city zoom does not apply there; with
      // the HUD laid out that is x below 56 or y up to 45.
      const bool project = tile != 0xEC && (!s->hud_layout || (x >= 56 && y > 45));
      draw_record(s, p, rec, project);
    }
    KvRendererHudPointer(s, p);
  } else {
    KvRendererHudPointer(s, p);
  }
}

}  // namespace

// ---- 5. Mars status panel --------------------------------------------------------------

int KvRendererMarsStatusLines(const KvRendererState *s, int width, char lines[7][40]) {
  // Gives seven lines when narrow and four otherwise, so the caller's array must hold all seven.
  // Text beyond 39 characters is cut. Without a world the score and the clean months read 0.
  const KvWorld *w = s->world;
  const KvMarsScenarioStats &m = s->mars;
  const bool narrow = width < 360;
  const unsigned score = w ? w->scenario_score / 10u : 0, clean = w ? w->scenario_good_months : 0;
  // Tenths of a percent, rounded up so that a small excess over the limit still shows: 101 hot
  // blocks of 10000 give 11, printed as 1.1%. Power is rounded down instead: 949 of 1000 gives 94.
  // No blocks or no zones give 0.
  const unsigned hot = m.blocks ? unsigned((uint64_t(m.hot) * 1000 + m.blocks - 1) / m.blocks) : 0;
  const unsigned power = m.zones ? unsigned(uint64_t(m.powered) * 100 / m.zones) : 0;
  const unsigned long long people = m.population;
  int n = 0;
  if (narrow) {
    std::snprintf(lines[n++], 40, "MARS %u%% %uM LEFT", score, unsigned(m.months_left));
    std::snprintf(lines[n++], 40, "PARKS %u/%u", unsigned(m.parks), 2400u);
    std::snprintf(lines[n++], 40, "POLLUTION %u/%u", unsigned(m.pollution), 8u);
    std::snprintf(lines[n++], 40, "HOT %u.%u%%/%u%%", hot / 10, hot % 10, 1u);
    std::snprintf(lines[n++], 40, "POWER %u%%/%u%%", power, 95u);
    std::snprintf(lines[n++], 40, "PEOPLE %llu/%u", people, 50000u);
    std::snprintf(lines[n++], 40, "CLEAN MONTHS %u/%u", clean, 12u);
  } else {
    std::snprintf(lines[n++], 40, "MARS %u%% %uM LEFT CLEAN %u/%u", score, unsigned(m.months_left), clean, 12u);
    std::snprintf(lines[n++], 40, "PARKS %u/%u POL %u/%u", unsigned(m.parks), 2400u, unsigned(m.pollution), 8u);
    std::snprintf(lines[n++], 40, "HOT %u.%u%%/%u%% PWR %u%%/%u%%", hot / 10, hot % 10, 1u, power, 95u);
    std::snprintf(lines[n++], 40, "PEOPLE %llu/%u", people, 50000u);
  }
  // These replace the first line after it has been formatted; the count and the other lines stay
  // the same.
  if (w && w->scenario_state == 2) std::snprintf(lines[0], 40, "TERRAFORMING COMPLETE!");
  if (w && w->scenario_state == 3) std::snprintf(lines[0], 40, "FIVE-YEAR DEADLINE OVER");
  return n;
}

namespace {

void mars_panel(KvRendererState *s, const Ppu *p) {
  const KvWorld *w = s->world;
  if (!w || !w->scenario_state || !s->city_input || s->hold || !s->clip_font.ready || forced_blank(p)) return;
  char lines[7][40];
  const int n = KvRendererMarsStatusLines(s, s->width, lines);
  const KvRendererRect box = mars_status_rect(s);
  const uint32_t fill = KvRendererHudBacking(p), ink = KvRendererHudHighlight(p);
  // The box is clipped to the picture here because the fill below writes straight into the row
  // without put().
  const int left = std::max(box.x, 0), right = std::min(box.x + box.w, s->width);
  for (int y = std::max(box.y, 0); y < std::min(box.y + box.h, s->height); y++) {
    const uint32_t colour = (y == box.y || y == box.y + box.h - 1) ? ink : fill;
    uint32_t *out = out_row(s, y);
    for (int x = left; x < right; x++) out[x] = colour;
    // Text lines are 9 rows apart, starting 2 below the top edge, and all of them are offered for
    // the current output row.
    for (int i = 0; i < n; i++) clipboard_text(s, lines[i], box.x + 4, box.y + 2 + 9 * i, y, out, s->width, ink);
  }
  // 4. The hand over the panel.
  if (!s->pointer_shown || s->middle_pan || s->adviser) return;
  // The panel has just been painted over the hand from pointer_and_cursors, so the hand is drawn
  // again when its corner lies inside the box.
  const int px = s->core_x + s->pointer_x, py = s->core_y + s->pointer_y;
  if (px >= box.x && px < box.x + box.w && py >= box.y && py < box.y + box.h)
    draw_hand(s, p, KvRendererCityHandPixel, px, py);
}

// ---- 6. menu cursors -------------------------------------------------------------------

void menu_cursors(KvRendererState *s, const Ppu *p, const uint8_t *wram) {
  if (forced_blank(p)) return;
  const bool objects = p->tm & 0x10;
  // The scenario menu's hand.
  if (s->is_us && KvScenarioMenuLive(wram) && objects) {
    // The host pointer takes precedence; when it is not shown, the hand follows the guest's own
    // position words.
    const int x = s->ui_pointer.shown ? s->ui_pointer.x : word(wram, 0x01EB);
    const int y = s->ui_pointer.shown ? s->ui_pointer.y : word(wram, 0x01ED);
    draw_hand(s, p, KvRendererCityHandPixel, s->core_x + x, s->core_y + y);
  }
  // The remaining cursors exist only for the host pointer.
  if (!s->ui_pointer.shown) return;
  // The host pointer over the city's tool choice.
  if (word(wram, 0x020D) == 15 && wram[0x00E3] == 255 && word(wram, 0xD7) == 0 && wram[0x0391] == 0)
    draw_hand(s, p, KvRendererCityHandPixel, s->core_x + s->ui_pointer.x, s->core_y + s->ui_pointer.y);
  // The menus' arrow.
  const uint16_t mode = word(wram, 0x14);
  // The range 10 to 12 tests only the low byte, the other modes the whole word: 0x020B counts as a
  // menu, 0x0102 does not.
  const bool menu = (wram[0x14] >= 10 && wram[0x14] <= 12) || mode == 2 || mode == 3 || mode == 17 || mode == 18 ||
                    s->map_select_visible;
  // The arrow starts one pixel up and left, so its pixel (1, 1) falls on the pointer position.
  if (!s->title_screen && menu && objects)
    draw_hand(s, p, KvRendererHandPixel, s->core_x + s->ui_pointer.x - 1, s->core_y + s->ui_pointer.y - 1);
}

}  // namespace

// Later steps paint over earlier ones: the marker lies lowest, then the disaster rows, the
// cursors, the Mars panel and the menu hands. Moving the panel ahead of the cursors would let a
// build cursor cover its text.
void KvRendererFrameOverlays(KvRendererState *s, Ppu *p, const uint8_t *wram) {
  if (!s || !p || !wram || !s->pixels) return;
  marker_miniature(s, p, wram);
  for (int r = 112; r <= 139; r++) {
    const int row = r + s->core_y;
    // Rows outside the picture are skipped before their address is formed.
    if (row >= 0 && row < s->height) KvRendererDisasterRow(s, p, wram, r, s->pixels + size_t(row) * size_t(s->width), s->width, s->core_x);
  }
  pointer_and_cursors(s, p, wram);
  mars_panel(s, p);
  menu_cursors(s, p, wram);
}
