// The line composition: every call of KvRendererLine composes one core line of the wide
// output (edge overlays, the core row copied, deferred or left to the overlay line, the
// zoomed city or the repair of stale map cells, BG3 text, the HUD and menu rows) and the
// call for line 223 finishes the frame (rows below the core, margin fill, overlay blend).
//
// Steps per line, in order:
//   1. edge flags           5. BG3 text over the city
//   2. rows above, the row  6. HUD rows
//   3. core row             7. menu rows and the map-selection panel
//   4. zoom or repair       8. frame end (line 223), with the overlays on top
#include <algorithm>
#include <cstring>

#include "render/city_rows.h"
#include "render/render_services.h"
#include "render/renderer_internal.h"
#include "render/screens.h"
#include "base/env_switch.h"
#include "snes/ppu.h"
#include "snes/wram_word.h"

namespace {

uint16_t word(const uint8_t *wram, uint32_t at) { return kv_wram_word(wram, at); }

uint32_t *out_row(KvRendererState *s, int row) { return s->pixels + size_t(row) * size_t(s->width); }

int floor_div8(int v) { return v >= 0 ? v / 8 : -((7 - v) / 8); }

bool on_screen(const Ppu *p, int screen, int bit) { return ((screen ? p->ts : p->tm) >> bit) & 1; }

// BG3 rank of a sample: 15 with its priority bit in BG3-priority mode, 3 with it, else 1.
int bg3_rank(const Ppu *p, int priority) { return priority ? ((p->bgmode & 8) ? 15 : 3) : 1; }

struct Winner {
  int index = 0, layer = KV_LAYER_BACKDROP, rank = 0;
  void offer(int i, int l, int r) {
    if (i && r > rank) index = i, layer = l, rank = r;
  }
};

// ---- repair of changed cells -----------------------------------------------------------

struct RepairLine {
  int l, mx0, my0, my;
  bool check, toolbar, forced_blank, bg1_main;
  KvCityMap map;
};

// A cell is good when the guest's BG2 (and, with BG1 on the main screen, BG1) entries are
// those the ROM gives for its tiles.
bool cell_good(const KvRendererState *s, const Ppu *p, const uint8_t *wram, const RepairLine &r, int x, int mx) {
  const int cx = floor_div8(mx), cy = floor_div8(r.my);
  if (!r.map.Contains(cx, cy)) return false;
  const uint32_t t = r.map.At(cx, cy) & 0x3FF;
  uint16_t base = 0;
  if (!KvCityBaseEntry(s, t, &base)) return false;
  if (p->vram[KvRendererTilemapAddress(p, 1, x, r.l + 1)] != base) return false;
  if (!r.bg1_main) return true;
  uint16_t roof = 0x2300;
  const int rx = cx + 1, ry = cy + 1;
  if (r.map.Contains(rx, ry) && !KvCityRoofEntry(s, r.map.At(rx, ry) & 0x3FF, &roof)) roof = 0x2300;
  const uint16_t bg1 = p->vram[KvRendererTilemapAddress(p, 0, x, r.l + 1)];
  if (bg1 == roof) return true;
  return bg1 == 0x1376 && power_warning_cell(s, wram, mx, r.my);
}

bool flagged_warning(const KvRendererState *s, const RepairLine &r, int mx, bool hud) {
  if (mx < 8 || r.my < 8 || hud) return false;
  const int cx = mx / 8 - 1, cy = r.my / 8 - 1;
  if (!r.map.Contains(mx / 8, r.my / 8)) return false;
  return KvCityShowsWarning(s, KvRendererMapCell(r.map, cx, cy));
}

bool changed_at(const KvRendererState *s, const RepairLine &r, int mx, int my) {
  if (!s->change_plane) return false;
  const int cx = floor_div8(mx), cy = floor_div8(my);
  if (!r.map.Contains(cx, cy)) return false;
  return s->change_plane[size_t(cy) * size_t(r.map.columns) + size_t(cx)] != 0;
}

// The composed colour of a repaired pixel, screen by screen.
uint32_t repaired_colour(KvRendererState *s, Ppu *p, const uint8_t *wram, const RepairLine &r, int x, int mx,
                         bool keep_bg1) {
  Winner w[2];
  for (int screen = 0; screen < 2; screen++) {
    Winner &v = w[screen];
    if (on_screen(p, screen, 1) && !KvRendererWindowHidden(p, 1, screen, x)) {
      const int roof = cell_pixel(s, p, wram, mx + 8, r.my + 8, 1);
      if (roof) v.offer(roof, KV_LAYER_BG2, 11);
      else v.offer(cell_pixel(s, p, wram, mx, r.my, 0), KV_LAYER_BG2, 7);
    }
    const bool bg1 = on_screen(p, screen, 0) && !KvRendererWindowHidden(p, 0, screen, x);
    if (bg1 && keep_bg1) {
      int pr = 0;
      const int i = bg_sample(p, 0, x, r.l + 1, &pr);
      v.offer(i, KV_LAYER_BG1, pr ? 12 : 8);
    }
    if (on_screen(p, screen, 2) && !KvRendererWindowHidden(p, 2, screen, x)) {
      int pr = 0;
      const int i = bg_sample(p, 2, x, r.l + 1, &pr);
      v.offer(i, KV_LAYER_BG3, bg3_rank(p, pr));
    }
    if (bg1 && v.rank < 8) v.offer(power_warning_pixel(s, p, wram, x, r.l, r.mx0, r.my0), KV_LAYER_BG1, 8);
    if (on_screen(p, screen, 4) && !KvRendererWindowHidden(p, KV_WINDOW_OBJ, screen, x)) {
      const uint16_t e = KvObjPixel(p, x);
      v.offer(e & 0xFF, KvObjLayerCode(e & 0xFF), e >> 12);
    }
  }
  return composite_color(p, w[0].index, w[0].layer, w[1].index, w[1].layer, x);
}

void repair_line(KvRendererState *s, Ppu *p, const uint8_t *wram, int l, const KvScreen &sc) {
  RepairLine r{};
  r.l = l;
  r.mx0 = s->correction_x + s->origin_x + ((p->hofs[1] - s->scroll_x + 127) & 0xFF) - 127;
  r.my0 = s->correction_y + s->origin_y + ((p->vofs[1] - s->scroll_y + 127) & 0xFF) - 127;
  r.my = r.my0 + l + 1;
  r.check = s->view_dirty && word(wram, 0xD7) == 0 && word(wram, 0x379) == 0 && wram[0x391] == 0;
  r.toolbar = sc.toolbar;
  r.forced_blank = p->inidisp & 0x80;
  r.bg1_main = p->tm & 1;
  r.map = KvCityShownMap(s, wram);
  const bool defer = s->defer_terrain && !r.forced_blank && s->cache.overlays && s->cache.width == uint32_t(s->width) &&
                     s->cache.height == uint32_t(s->height);
  const int row = l + s->core_y;
  uint32_t *out = out_row(s, row);
  int last_cell = 0x7FFFFFFF, last_block = 0x7FFFFFFF, last_bg1 = 0x7FFFFFFF;
  bool bad = false, stale = false, flagged = false, changed = false;
  uint32_t wrote = 0;  // what this row had written, marked for the GPU below
  for (int x = 0; x < 256; x++) {
    const int mx = r.mx0 + x;
    const bool hud = r.toolbar && (l <= 45 || x <= 55);
    const int cell = floor_div8(mx);
    if (r.check && !hud) {
      if (cell != last_cell) {
        bad = !cell_good(s, p, wram, r, x, mx);
        last_cell = cell;
      }
    } else {
      bad = false;
      last_cell = 0x7FFFFFFF;
    }
    if (bad) s->repaired++;
    const int bg1_column = floor_div8(x + p->hofs[0]);
    if (cell != last_block || x == 56 || bg1_column != last_bg1 || s->spans_off) {
      stale = stale_power_warning(s, p, wram, x, l, r.mx0, r.my0);
      flagged = flagged_warning(s, r, mx, hud);
      changed = changed_at(s, r, mx, r.my) || changed_at(s, r, mx + 8, r.my + 8);
      last_block = cell;
      last_bg1 = bg1_column;
    }
    if (!bad && !stale && !flagged && !changed) continue;
    const int ox = s->core_x + x;
    wrote |= KV_CHANGED_IMAGE;
    if (!defer) {
      out[ox] = repaired_colour(s, p, wram, r, x, mx, !bad && !stale);
      continue;
    }
    wrote |= KV_CHANGED_OVERLAYS;
    // Deferred: a terrain marker with the layer and object words of the pixel.
    const bool needs = bad || stale || changed;
    uint32_t layer_word = 0x80000000u;
    if (s->line_native) {
      layer_word = needs ? 0xE0000000u : 0xC0000000u;
    } else {
      if (!needs && ((p->tm | p->ts) & 1)) {
        int pr = 0;
        const int i = bg_sample(p, 0, x, l + 1, &pr);
        layer_word |= uint32_t(i & 0xFF) | uint32_t(pr) << 10 | 1u << 11;
      }
      if ((p->tm | p->ts) & 4) {
        int pr = 0;
        const int i = bg_sample(p, 2, x, l + 1, &pr);
        const uint32_t rank = pr ? ((p->bgmode & 8) ? 0xF : 0x3) : 0x1;
        layer_word |= uint32_t(i & 0xFF) << 16 | rank << 24;
      }
    }
    const uint16_t e = KvObjPixel(p, x);
    uint32_t obj_word = uint32_t(e & 0xFF) | (uint32_t(e >> 12) << 8);
    if (r.toolbar && (l < 46 || x < 56)) obj_word |= 0x80000000u;
    KvTerrainOverlaysWritten(&s->cache, row);
    uint32_t *words = s->cache.overlays + (size_t(row) * size_t(s->width) + size_t(ox)) * 2;
    words[0] = layer_word;
    words[1] = obj_word;
    out[ox] = KV_DEFER_TERRAIN;
    s->cache.deferred_count++;
  }
  KvTerrainMarkRow(&s->cache, row, wrote);
}

// ---- overlay line ----------------------------------------------------------------------

bool covered_by_listed_object(const Ppu *p, int x, int line) {
  for (int i = 0; i < 128; i++) {
    if (i > 108 && !(i == 127 && (p->oam[i * 4 + 2] | p->oam[i * 4 + 3] << 8) == 12780)) continue;
    const int x9 = p->oam[i * 4] | ((p->oam[512 + i / 4] >> ((i & 3) * 2)) & 1) << 8;
    const int sx = x9 >= 256 ? x9 - 512 : x9;
    const int row = (line - p->oam[i * 4 + 1]) & 0xFF;
    if (sprite_pixel(p, i, x - sx, row)) return true;
  }
  return false;
}

void overlay_line(KvRendererState *s, Ppu *p, const uint8_t *wram, int line, const uint32_t *ppu_line) {
  uint32_t *plane = s->overlay + size_t(line) * 256;
  bool b[256];
  int bg3_index[256], bg3_priority[256];
  int first = 256, last = -1;
  for (int x = 0; x < 256; x++) {
    bg3_priority[x] = 0;
    bg3_index[x] = 0;
    b[x] = false;
    if (!(p->tm & 4) || KvRendererWindowHidden(p, 2, 0, x)) continue;
    bg3_index[x] = bg_sample(p, 2, x, line + 1, &bg3_priority[x]);
    b[x] = bg3_index[x] != 0;
    if (b[x]) first = std::min(first, x), last = std::max(last, x);
  }
  const bool tool_strip = s->native_compose && s->hud_layout && word(wram, 0x20D) == 15 && wram[0xE3] == 255 &&
                          line <= 45 && word(wram, 0xD7) == 0;
  for (int x = 0; x < 256; x++) {
    uint32_t v = 0;
    if (!tool_strip) {
      bool w = b[x];
      if (!w && first <= x && x <= last && (p->tsw & 3) == 3)
        w = KvRendererWindowHidden(p, 0, 1, x) && KvRendererWindowHidden(p, 1, 1, x);
      const uint16_t e = KvObjPixel(p, x);
      bool o = (p->tm & 0x10) && !KvRendererWindowHidden(p, KV_WINDOW_OBJ, 0, x) && (e & 0xFF);
      if (o && s->native_compose) o = covered_by_listed_object(p, x, line);
      if (s->native_compose) {
        const int r = b[x] ? bg3_rank(p, bg3_priority[x]) : 0;
        const bool bg3_hidden = (r == 1 || r == 3) && (p->tm & 3);
        const int i = (b[x] && !bg3_hidden) ? bg3_index[x] : 0;
        if ((w && !bg3_hidden) || o) {
          if (o && int(e >> 12) > r) v = composite_color(p, e & 0xFF, KvObjLayerCode(e & 0xFF), 0, KV_LAYER_BACKDROP, x);
          else v = composite_color(p, i, i ? KV_LAYER_BG3 : KV_LAYER_BACKDROP, 0, KV_LAYER_BACKDROP, x);
        }
      } else if (w || o) {
        if (s->line_native) {
          v = KvRelocatedMarker(uint32_t(line + s->core_y), uint32_t(x));
          s->cache.deferred_count++;
        } else {
          v = ppu_line[x] | 0xFF000000u;
        }
      }
    }
    plane[x] = v;
  }
}

// ---- frame end -------------------------------------------------------------------------

void margin_fill(KvRendererState *s) {
  int uniform = 0;
  uint32_t leader = 0;
  int leader_count = 0;
  struct Tally {
    uint32_t colour;
    int count;
  } tally[224];
  int kinds = 0;
  for (int y = 0; y < 224; y++) {
    const uint32_t *row = out_row(s, s->core_y + y) + s->core_x;
    bool same = true;
    for (int x = 1; x < 8 && same; x++) same = row[x] == row[0] && row[248 + x] == row[248];
    uniform += same;
    const uint32_t right = row[255];
    int k = 0;
    while (k < kinds && tally[k].colour != right) k++;
    if (k == kinds) tally[kinds++] = Tally{right, 0};
    if (++tally[k].count > leader_count) leader = right, leader_count = tally[k].count;
  }
  if (uniform < 168) return;
  for (int y = 0; y < s->height; y++) {
    uint32_t *row = out_row(s, y);
    const bool core_row = y >= s->core_y && y < s->core_y + 224;
    uint32_t diff = 0;
    for (int x = 0; x < s->width; x++)
      if (!core_row || x < s->core_x || x >= s->core_x + 256) diff |= row[x] ^ leader, row[x] = leader;
    if (diff) KvTerrainMarkRow(&s->cache, y, KV_CHANGED_IMAGE);
  }
}

void frame_end(KvRendererState *s, Ppu *p, const uint8_t *wram) {
  uint64_t start = KvRendererProfileNow(s);
  if (!s->pan_panel) KvRendererRows(s, p, wram, 224, s->height - s->core_y);
  for (int row = 224; s->pan_panel && row < s->height - s->core_y; row++) {
    render_row(s, p, wram, row);
    city_hud_row(s, p, wram, row);
  }
  KvRendererZoomPendingMargins(s);  // those the rows below did not take
  KvRendererSettle(s);              // the rows above, when the rows below did not settle them
  KvRendererProfileAdd(s, KV_STAGE_ROWS, start);
  start = KvRendererProfileNow(s);
  if (!s->rows_composed && s->wood_layer < 0 && !s->title_screen) margin_fill(s);
  if (s->adviser || s->native_compose) {
    const int x0 = s->adviser ? (s->width - 256) / 2 : s->core_x, y0 = s->adviser ? (s->height - 224) / 2 : s->core_y;
    for (int y = 0; y < 224; y++)
      for (int x = 0; x < 256; x++) {
        const uint32_t v = s->overlay[size_t(y) * 256 + size_t(x)];
        if (v) out_row(s, y0 + y)[x0 + x] = v, KvTerrainMarkRow(&s->cache, y0 + y, KV_CHANGED_IMAGE);
      }
  }
  KvRendererFrameOverlays(s, p, wram);
  KvRendererProfileAdd(s, KV_STAGE_POINTER, start);
}

}  // namespace

// ---- the line --------------------------------------------------------------------------

void KvRendererLine(KvRendererState *s, Ppu *p, const uint8_t *wram, int line, const uint32_t *ppu_line) {
  if (!s || !p || !wram || !ppu_line || !s->pixels || line < 0 || line > 223) return;
  if (line == 0) KvRendererFrameStart(s, p, wram);
  if (!s->overlay || s->width < 256 || s->height < 224) return;
  const KvScreen sc = KvRendererReadScreen(s, p, wram);
  // 1. Edge flags.
  s->edge_flags[line] = (s->width > 256 && s->is_us && sc.city && (p->tm & 2)) ? KvRendererEdgeFlags(s, p, line) : 0;
  // 2. Rows above the core (line 0), then this line's row.
  uint64_t start = KvRendererProfileNow(s);
  if (line == 0) KvRendererRows(s, p, wram, -s->core_y, 0);
  // A zoomed line resolved at once leaves its margins to the frame's last rows, which the
  // frame's threads share, when nothing of the line writes into them afterwards; and its whole
  // row when nothing writes into the core's columns either (no tool strip over the city, no
  // overlay plane, no BG3 text).
  const bool toolbar_rows = s->is_us && sc.plain && !s->adviser && (p->tm & 3) == 3 && sc.toolbar && word(wram, 0x379) == 0;
  const bool bg3_text = word(wram, 0x387) && s->is_us && sc.plain && !s->adviser && (p->bgmode & 8) && (p->tm & 4) && line > 45;
  const bool margins_later = s->frame_threads > 1 && s->zoom_view == 1 && !s->defer_terrain && !s->line_native &&
                             !s->wide_hud && !s->pan_panel && !s->pan_hud && !toolbar_rows && !s->map_select_visible &&
                             s->setup_screen == 0;
  const bool row_later = margins_later && !s->hud_layout && !s->adviser && !s->native_compose && !bg3_text;
  s->margins_later = row_later ? KV_ZOOM_LATER_ROW : margins_later ? KV_ZOOM_LATER_MARGINS : KV_ZOOM_LATER_NONE;
  render_row(s, p, wram, line);
  s->margins_later = KV_ZOOM_LATER_NONE;
  KvRendererProfileAdd(s, KV_STAGE_ROWS, start);
  // 3. Core row.
  start = KvRendererProfileNow(s);
  const int row = line + s->core_y;
  // Steps 3 and 4 may write the core's columns twice (the guest's line, then the zoomed
  // city over it): whether the row changed for the GPU is decided by comparing the core's
  // columns before and after them.
  uint32_t core_before[256];
  const bool core_inside = row >= 0 && row < s->height && s->core_x >= 0 && s->core_x + 256 <= s->width;
  const uint8_t marks_before = core_inside && s->cache.row_changes && uint32_t(row) < s->cache.height
                                   ? s->cache.row_changes[row]
                                   : 0;
  if (core_inside) std::memcpy(core_before, out_row(s, row) + s->core_x, sizeof core_before);
  const int left = (s->edge_flags[line] & 1) ? 8 : 0, right = (s->edge_flags[line] & 2) ? 248 : 256;
  // The capture rewrites the row's registers; the flags the row function gave the row's
  // margins (word 9 from bit 8 up) stay, or those margins would resolve as another kind of row.
  auto capture_core = [&] {
    KvRowChanges changes(&s->cache, row, true);  // over the capture and the flags restored after it
    KvCaptureRow *rec = s->cache.rows ? &s->cache.rows[row] : nullptr;
    const uint32_t kept = rec ? rec->w[KV_ROW_FLAGS] & 0xFFFFFF00u : 0;
    capture_native_row(s, p, row, line + 1);
    if (rec) rec->w[KV_ROW_FLAGS] = (rec->w[KV_ROW_FLAGS] & 0xFF) | kept;
  };
  if (s->adviser || s->native_compose) {
    if (s->line_native) capture_core();
    overlay_line(s, p, wram, line, ppu_line);
  } else if (s->line_native) {
    capture_core();
    std::fill(out_row(s, row) + s->core_x + left, out_row(s, row) + s->core_x + right, KV_DEFER_NATIVE);
    s->cache.deferred_count += uint32_t(right - left);
  } else {
    std::memcpy(out_row(s, row) + s->core_x + left, ppu_line + left, size_t(right - left) * 4);
  }
  KvRendererProfileAdd(s, KV_STAGE_NATIVE_CAPTURE, start);
  // 4. Zoomed city, or the repair of changed cells.
  start = KvRendererProfileNow(s);
  const bool repair_reference = KvCityRepairReference();
  if (s->zoom_view) {
    zoom_city_row(s, p, wram, line, true);
  } else if (s->is_us && sc.plain && (p->tm & 2) && !s->adviser && !s->hold) {
    const bool deferred = s->line_native && s->defer_terrain && !s->spans_off && !(p->inidisp & 0x80) && !repair_reference;
    if (!deferred) repair_line(s, p, wram, line, sc);
  }
  if (core_inside && s->cache.row_changes && uint32_t(row) < s->cache.height) {
    const bool changed = std::memcmp(core_before, out_row(s, row) + s->core_x, sizeof core_before) != 0;
    uint8_t &marks = s->cache.row_changes[row];
    marks = uint8_t((marks & ~KV_CHANGED_IMAGE) | (marks_before & KV_CHANGED_IMAGE) | (changed ? uint32_t(KV_CHANGED_IMAGE) : 0u));
  } else if (!core_inside) {
    KvTerrainMarkRow(&s->cache, row, KV_CHANGED_IMAGE);
  }
  KvRendererProfileAdd(s, KV_STAGE_REPAIR, start);
  // 5. BG3 text over the city.
  if (bg3_text) {
    uint32_t *out = out_row(s, row) + s->core_x;
    for (int x = 56; x < 256; x++) {
      if (KvRendererWindowHidden(p, 2, 0, x)) continue;
      int pr = 0;
      const int i = bg_sample(p, 2, x, line + 1, &pr);
      if (i && pr) out[x] = composite_color(p, i, KV_LAYER_BG3, 0, KV_LAYER_BACKDROP, x);
    }
    KvTerrainMarkRow(&s->cache, row, KV_CHANGED_IMAGE);
  }
  // 6. HUD rows.
  start = KvRendererProfileNow(s);
  if (s->wide_hud || s->pan_panel || s->pan_hud) city_hud_row(s, p, wram, line);
  if (s->is_us && sc.plain && !s->adviser && (p->tm & 3) == 3 && sc.toolbar && word(wram, 0x379) == 0) {
    KvRendererPopulationRow(s, p, s->wide_hud, line, out_row(s, row), s->width, s->core_x);
    KvRendererYearRow(s, p, wram, line, out_row(s, row), s->width, s->core_x);
  }
  KvRendererProfileAdd(s, KV_STAGE_HUD, start);
  // 7. Menu rows: the map preview, the generation settings and the city setup, then the
  // widened map-number box.
  const KvViewport view = KvRendererView(s);
  KvRendererPreviewRow(s, p, line);
  KvRendererMapGenerationRow(s, p, line, out_row(s, row), view);
  KvRendererCitySetupRow(s, p, wram, line, out_row(s, row), view);
  KvRendererMapNumberRow(s, p, line);
  // 8. Frame end.
  if (line == 223) {
    frame_end(s, p, wram);
    if (s->repaired == 0 && word(wram, 0xD7) == 0 && word(wram, 0x379) == 0 && wram[0x391] == 0) s->view_dirty = 0;
  }
}
