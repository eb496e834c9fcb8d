// Zoomed city rows and view labels.
//
// While the city is zoomed or panned the guest's picture no longer matches the output, so
// every city row is captured from the world like a margin row, with a horizontal step in
// the row record and the map row chosen by the vertical scale, and the whole row becomes
// deferred terrain. On the guest's zoomed map screen the building labels ride along as
// explicit BG3 values in the layer words. In the tool-strip layout the strip (the top 46
// core lines and the left 56 core columns) stays unscaled.
//
// Sections:
//   1. label tables
//   2. zoom_city_row
//   3. view_label_near and the frame's label list
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "render/camera.h"
#include "render/city_rows.h"
#include "render/render_services.h"
#include "render/renderer_internal.h"
#include "render/terrain_cache.h"
#include "snes/ppu.h"

namespace {

constexpr uint32_t kRomLabelTable = 89637;

int32_t s8(int32_t v) {
  v &= 0xFF;
  return v > 128 ? v - 256 : v;
}

// Pixel of a label character: 2bpp row `row` of the BG3 entry's character, column `col`.
uint32_t label_pixel(const Ppu *ppu, uint16_t e, int row, int col) {
  const uint32_t r = (e & 0x8000) ? 7 - (row & 7) : (row & 7);
  const uint32_t a = uint32_t(ppu->bg34nba & 0xF) * 4096 + (e & 0x3FFu) * 8 + r;
  const int bit = (e & 0x4000) ? (col & 7) : 7 - (col & 7);
  const uint16_t w = ppu->vram[a & 0x7FFF];
  return ((w >> bit) & 1) | ((w >> (bit + 7)) & 2);
}

bool label_entry(const KvRendererState *state, uint32_t tile, uint16_t *e) {
  const uint64_t at = kRomLabelTable + 2ull * tile;
  if (tile > 957 || !state->rom || at + 2 > state->rom_size) return false;
  *e = uint16_t(state->rom[at] | state->rom[at + 1] << 8);
  return true;
}

}  // namespace

// ---- 1. label tables ---------------------------------------------------------------------

int KvCityLabelSize(uint32_t t) {
  if (t >= 599 && t <= 662) return 4;
  if (t >= 663 && t <= 698) return 6;
  if (t >= 870 && t <= 885) return 4;
  if ((t >= 128 && t <= 136) || (t >= 149 && t <= 598) || (t >= 699 && t <= 851) || (t >= 886 && t <= 957)) return 3;
  return 0;
}

bool KvCityLabelRelocated(uint32_t t) {
  return (t >= 128 && t <= 136) || (t >= 149 && t <= 851) || (t >= 870 && t <= 957);
}

// ---- 2. zoom_city_row --------------------------------------------------------------------

namespace {

// The row's scaled origin: its first column and map row (gx, gy), and the origin its capture
// takes (ox, oyr) before the row's own offsets.
struct ZoomOrigin {
  int32_t gx, gy, ox, oyr;
  uint32_t inv;
};

// What a zoomed row shares with the frame's other rows (see KvRowShared), found beforehand,
// with the row's origin, which it was found from.
struct ZoomShared {
  bool valid = false;  // the row is drawn
  KvRowShared row;
  bool objects = false;  // the row points at object list `list`
  uint32_t list = 0;
  ZoomOrigin origin{};
};

bool zoom_row_drawn(const KvRendererState *state, int n) {
  const int R = state->core_y + n;
  return state->pixels && R >= 0 && R < state->height && state->cache.tiles && uint32_t(R) < state->cache.height;
}

ZoomOrigin zoom_origin(const KvRendererState *state, const Ppu *ppu, int n) {
  const bool h = state->hud_layout;
  const int32_t ax = KvCityAnchorX(h), ay = KvCityAnchorY(h);
  // 1. scroll deltas since the frame start; 2. the scaled origin of the row.
  const int32_t sx = s8(int32_t(ppu->hofs[1]) - state->scroll_x), sy = s8(int32_t(ppu->vofs[1]) - state->scroll_y);
  ZoomOrigin o{-state->core_x, n, 0, 0, KvCityInverseZoom(state->zoom)};
  if (state->zoom_view) {
    o.gx = KvCityScale(-state->core_x, ax, o.inv);
    o.gy = KvCityScale(n, ay, o.inv);
  }
  o.ox = state->origin_x + state->correction_x + sx;
  o.oyr = state->origin_y + state->correction_y + sy + o.gy;
  return o;
}

// The shared part of capturing zoomed row n, in the order zoom_row takes it. `before` is that
// of the row found just before in the same run (or null): its spans serve a row that reads
// the same map rows, and its object list every row, since the frame's list is found from
// what the run does not change (the list's own cache would give it again).
void zoom_row_shared(KvRendererState *state, const Ppu *ppu, const uint8_t *wram, int n, ZoomShared *out,
                     const ZoomShared *before) {
  *out = ZoomShared{};
  if (!zoom_row_drawn(state, n)) return;
  out->valid = true;
  if (before && !before->valid) before = nullptr;
  const ZoomOrigin o = out->origin = zoom_origin(state, ppu, n);
  KvRendererTerrainRowShared(state, ppu, wram, n, o.ox + o.gx + state->core_x, o.oyr - n, &out->row,
                             before ? &before->row : nullptr);
  if (state->adviser || state->native_compose) return;
  if (before && before->objects) {
    out->objects = true;
    out->list = before->list;
  } else {
    out->objects = KvRendererTerrainObjectsList(state, ppu, &out->list);
  }
}

void zoom_row(KvRendererState *state, Ppu *ppu, const uint8_t *wram, int n, bool overlay, const ZoomShared *pre,
              bool resolve = true);

}  // namespace

// A run of zoomed rows shared by the frame's threads. It outlives the call that hands it out
// when the run's pixels are resolved behind the caller: the rows above the core, captured
// while the caller waits (they read the PPU and work RAM of line 0) and resolved while it
// draws the core lines, from `view`, the cache as the captures left it. The core lines only
// add to the cache's stores past what the view reaches and write their own rows; what would
// move the stores, or read the rows above, settles first.
struct KvZoomJob {
  KvRendererState *state;
  Ppu *ppu;
  const uint8_t *wram;
  int first, count, rows, row_pieces;
  const ZoomShared *shared;
  const int *margins;
  int margin_count;
  bool behind;          // the rows' pixels are resolved behind the caller
  KvTerrainCache view;  // with `behind`: the cache the resolve reads
};

void zoom_city_row(KvRendererState *state, Ppu *ppu, const uint8_t *wram, int n, bool overlay) {
  zoom_row(state, ppu, wram, n, overlay, nullptr);
}

namespace {

// What zoom_row left of core line n to the frame end: its margins, or its whole row.
void resolve_pending(KvRendererState *state, int n) {
  const int R = state->core_y + n;
  uint32_t *row = state->pixels + size_t(R) * size_t(state->width);
  if (state->margins_pending[n] == KV_ZOOM_LATER_ROW) {
    KvTerrainPixelSpanRepeat(&state->cache, R, 0, state->width, row);
    return;
  }
  const int left = std::min(state->core_x, state->width), right = std::min(state->core_x + 256, state->width);
  if (left > 0) KvTerrainPixelSpanRepeat(&state->cache, R, 0, left, row);
  if (right < state->width) KvTerrainPixelSpanRepeat(&state->cache, R, right, state->width, row + right);
}

// The pixels of zoomed row n captured for a run resolved behind its caller, from the job's view.
void resolve_behind(KvZoomJob &j, int n) {
  const KvRendererState *s = j.state;
  const int R = s->core_y + n;
  if (!s->pixels || R < 0 || R >= s->height || !j.view.tiles || uint32_t(R) >= j.view.height) return;  // not drawn
  KvTerrainPixelSpanRepeat(&j.view, R, 0, s->width, s->pixels + size_t(R) * size_t(s->width));
  KvTerrainMarkRow(&j.view, R, KV_CHANGED_IMAGE);
}

}  // namespace

void KvRendererZoomCityRows(KvRendererState *state, Ppu *ppu, const uint8_t *wram, int first, int end) {
  const int count = std::max(end - first, 0);
  const bool at_once = !state->defer_terrain || (ppu->inidisp & 0x80);
  const int threads = at_once ? state->frame_threads : 1;
  if (threads > 1 && !state->zoom_job) state->zoom_job = new (std::nothrow) KvZoomJob{};
  if (threads <= 1 || !state->zoom_job || (count < 2 && !state->margins_pending_count)) {
    // One thread: each row's shared part just before the row, found as the threads find them.
    ZoomShared rows[2];
    for (int n = first; n < end; n++) {
      ZoomShared &own = rows[(n - first) & 1];
      zoom_row_shared(state, ppu, wram, n, &own, n > first ? &rows[(n - first + 1) & 1] : nullptr);
      if (own.valid) zoom_row(state, ppu, wram, n, false, &own);
    }
    return;
  }
  KvRendererShareSoon(state, threads);  // the helpers wake while the shared parts are found
  static thread_local std::vector<ZoomShared> shared;
  static thread_local std::vector<int> margins;
  shared.resize(size_t(count));
  for (int i = 0; i < count; i++) zoom_row_shared(state, ppu, wram, first + i, &shared[size_t(i)], i ? &shared[size_t(i - 1)] : nullptr);
  margins.clear();
  for (int n = 0; n < 224 && state->margins_pending_count; n++)
    if (state->margins_pending[n]) margins.push_back(n);
  // The shared parts only add to the stores, past what a run still resolved behind reads (what
  // would move them settles it); its job record is taken over only once it is done.
  KvRendererSettle(state);
  KvZoomJob &job = *state->zoom_job;
  job = KvZoomJob{state, ppu, wram, first, count, std::clamp(count / (4 * threads), 1, 8), 0, shared.data(),
                  margins.data(), int(margins.size()), false, {}};
  job.row_pieces = (count + job.rows - 1) / job.rows;
  // The rows above the core are resolved behind the caller: the core lines write their own
  // rows alone. Not in a deferred frame, whose markers the frame end resolves (or the GPU).
  job.behind = end <= 0 && !state->defer_terrain && job.margin_count == 0;
  if (job.behind) job.view = state->cache;
  constexpr int kMarginLines = 8;  // pending core lines of a piece
  const int ahead = job.row_pieces + (job.margin_count + kMarginLines - 1) / kMarginLines;
  // Pieces below ahead: first the pending core lines, kMarginLines a piece, so that they fall
  // to the bands of the caller, which captured them and holds what they read; then the run's
  // rows, rows (p - margin pieces) * rows up to the next piece's; then, behind the caller, the
  // resolve of the rows of piece p - ahead.
  auto piece_of = [](void *context, int piece) {
    KvZoomJob &j = *static_cast<KvZoomJob *>(context);
    const int margin_pieces = (j.margin_count + kMarginLines - 1) / kMarginLines, ahead = j.row_pieces + margin_pieces;
    if (piece >= ahead) {
      const int b = std::min(j.count, (piece - ahead + 1) * j.rows);
      for (int i = (piece - ahead) * j.rows; i < b; i++) resolve_behind(j, j.first + i);
      return;
    }
    if (piece < margin_pieces) {
      const int m = piece * kMarginLines;
      for (int i = m; i < std::min(j.margin_count, m + kMarginLines); i++) resolve_pending(j.state, j.margins[i]);
      return;
    }
    const int r = piece - margin_pieces, b = std::min(j.count, (r + 1) * j.rows);
    for (int i = r * j.rows; i < b; i++)
      if (j.shared[i].valid) zoom_row(j.state, j.ppu, j.wram, j.first + i, false, &j.shared[i], !j.behind);
  };
  if (job.behind) KvRendererShareAhead(state, threads, ahead + job.row_pieces, ahead, piece_of, &job);
  else KvRendererShare(state, threads, ahead, piece_of, &job);
  for (int n : margins) state->margins_pending[n] = 0;
  state->margins_pending_count = 0;
}

void KvRendererZoomJobFree(KvRendererState *state) {
  delete state->zoom_job;
  state->zoom_job = nullptr;
}

void KvRendererZoomPendingMargins(KvRendererState *state) {
  if (!state->margins_pending_count) return;
  for (int n = 0; n < 224; n++) {
    if (state->margins_pending[n] && state->pixels && state->core_y + n < state->height) resolve_pending(state, n);
    state->margins_pending[n] = 0;
  }
  state->margins_pending_count = 0;
}

namespace {

void zoom_row(KvRendererState *state, Ppu *ppu, const uint8_t *wram, int n, bool overlay, const ZoomShared *pre,
              bool resolve) {
  KvTerrainCache *c = &state->cache;
  const int R = state->core_y + n;
  if (!zoom_row_drawn(state, n)) return;
  KvRowChanges changes(c, R);  // marks the row record for the GPU when it changed
  const bool h = state->hud_layout;
  const int32_t ax = KvCityAnchorX(h);
  const ZoomOrigin o = pre ? pre->origin : zoom_origin(state, ppu, n);
  const uint32_t inv = o.inv;
  const int32_t gx = o.gx, gy = o.gy;

  int first = 0, end = state->width;
  if (overlay) {
    // 3. the core's columns only.
    first = state->core_x;
    end = state->core_x + 256;
  } else {
    // 4. capture the row; 5. its zoom words.
    const int32_t ox = o.ox, oyr = o.oyr;
    if (pre) terrain_row(state, ppu, wram, n, ox + gx + state->core_x, oyr - n, &pre->row);
    else terrain_row(state, ppu, wram, n, ox + gx + state->core_x, oyr - n);
    uint32_t *w = c->rows[R].w;
    w[KV_ROW_ZOOM_STEP] = inv;
    w[KV_ROW_ZOOM_OFFSET] = uint32_t((int64_t(h ? -56 : 0) - state->core_x) * int64_t(inv)) & 0xFFFF;
    w[KV_ROW_OBJECT_ADDEND] = uint32_t(gx + state->core_x);
    w[KV_ROW_FLAGS] &= ~(KV_ROWF_REPAIR | KV_ROWF_REPAIR_ROOF | KV_ROWF_WARN_LEFT | KV_ROWF_WARN_ALL | KV_ROWF_LIST_OUTSIDE);
    w[KV_ROW_FLAGS] |= KV_ROWF_ZOOMED;

    // 6. objects.
    if (state->adviser) {
      w[KV_ROW_FLAGS] &= ~(KV_ROWF_OBJECT_LIST | KV_ROWF_LIST_OUTSIDE);
      w[KV_ROW_FLAGS] |= KV_ROWF_SUB_SCENE;
    } else if (state->native_compose) {
      w[KV_ROW_FLAGS] &= ~(KV_ROWF_OBJECT_LIST | KV_ROWF_LIST_OUTSIDE);
    } else if (!pre) {
      terrain_objects_grid(state, ppu, n);
    } else if (pre->objects) {
      KvRendererTerrainObjectsPoint(state, n, pre->list);
    }
    w[KV_ROW_FLAGS] &= ~uint32_t(KV_ROWF_LIST_OUTSIDE);
    w[KV_ROW_SOURCE] = uint32_t(gy) << 8 | (w[KV_ROW_SOURCE] & 7);

    // 7. labels of the zoomed map screen, as explicit BG3 values.
    if (state->map_view && (ppu->tm & 4) && wram) {
      const KvCityMap live = KvCityLiveMap(state, wram);
      const uint32_t p = (ppu->bgmode & 8) ? 15 : 3;
      uint32_t *words = c->overlays + size_t(R) * c->width * 2;
      KvTerrainOverlaysWritten(c, int(R));
      uint32_t diff = 0;
      const int cols = std::min<int>(state->width, int(c->width));
      for (int x = 0; x < cols; x++) {
        int32_t L = x - state->core_x;
        if (state->zoom_view) L = KvCityScale(L, ax, inv);
        uint32_t M = 0;
        const int32_t lx = L + ox, ly = oyr + 1;
        if (oyr >= -1 && live.bytes && lx >= 0 && lx < live.columns * 8 && ly < live.rows * 8) {
          const uint32_t t = live.At(lx >> 3, ly >> 3) & 0x3FF;
          uint16_t e;
          if (label_entry(state, t, &e) &&
              (state->zoom >= 1 || !KvCityLabelRelocated(t) || !state->labels_ready)) {
            const uint32_t v = label_pixel(ppu, e, ly & 7, lx & 7);
            if (v) M = v | ((e >> 8) & 0x1C);
          }
        }
        if (state->zoom < 1 && state->labels_ready && state->label_plane) {
          const uint32_t i = state->label_plane[size_t(R) * size_t(state->width) + size_t(x)];
          if (i >= 1 && i <= state->label_count) {
            const KvViewLabel &lab = state->labels[i - 1];
            const int32_t kx = x - lab.x, ky = R - lab.y;
            const int32_t cx = lab.cell_x + kx / 8, cy = lab.cell_y + ky / 8;
            uint16_t e;
            if (live.Contains(cx, cy) && label_entry(state, live.At(cx, cy) & 0x3FF, &e)) {
              const uint32_t v = label_pixel(ppu, e, ky & 7, kx & 7);
              if (v) M = v | ((e >> 8) & 0x1C);
            }
          }
        }
        const uint32_t v = 0x80000000u | p << 24 | M << 16;
        diff |= words[2 * size_t(x)] ^ v;
        words[2 * size_t(x)] = v;
      }
      if (diff) KvTerrainMarkRow(c, R, KV_CHANGED_OVERLAYS);
    }
  }

  // 10. the columns become deferred terrain, or are resolved at once.
  if (h && !state->adviser && !state->native_compose && n >= 0 && n <= 45 && !state->map_view) return;
  first = std::max(first, 0);
  end = std::min(end, state->width);
  uint32_t *row = state->pixels + size_t(R) * size_t(state->width);
  if (state->defer_terrain && !(ppu->inidisp & 0x80)) {
    if (end > first && KvFillWords(row + first, KV_DEFER_TERRAIN, size_t(end - first))) KvTerrainMarkRow(c, R, KV_CHANGED_IMAGE);
    if (end > first) c->deferred_count += uint32_t(end - first);
  } else if (!overlay && state->margins_later && KvCityCoreRow(n)) {
    // The margins (and with KV_ZOOM_LATER_ROW the core's columns) with the frame's last rows
    // (resolve_pending).
    const int a = std::max(first, state->core_x), b = std::min(end, state->core_x + 256);
    if (b > a && state->margins_later != KV_ZOOM_LATER_ROW) KvTerrainPixelSpanRepeat(c, R, a, b, row + a);
    if (!state->margins_pending[n]) state->margins_pending_count++;
    state->margins_pending[n] = state->margins_later;
    KvTerrainMarkRow(c, R, KV_CHANGED_IMAGE);
  } else if (overlay && KvCityCoreRow(n) && state->margins_pending[n] == KV_ZOOM_LATER_ROW) {
    // The line's whole row waits for the frame end, core columns and all.
  } else if (resolve) {
    KvTerrainPixelSpanRepeat(c, R, first, end, row + first);
    KvTerrainMarkRow(c, R, KV_CHANGED_IMAGE);
  }

  // 11. the tool strip's left 56 columns stay unscaled over the zoomed terrain.
  if (!overlay || !h || state->adviser || state->native_compose || state->map_view || n < 46 || n > 223) return;
  uint8_t rank[56] = {};
  uint32_t *strip = row + state->core_x;
  KvTerrainMarkRow(c, R, KV_CHANGED_IMAGE);
  if (ppu->tm & 4) {
    for (int X = 0; X < 56; X++) {
      if (KvRendererWindowHidden(ppu, KV_LAYER_BG3, 0, X)) continue;
      int high = 0;
      if (const int v = bg_sample(ppu, KV_LAYER_BG3, X, n + 1, &high)) {
        strip[X] = composite_color(ppu, v, KV_LAYER_BG3, 0, KV_LAYER_BACKDROP, X);
        rank[X] = uint8_t(high ? ((ppu->bgmode & 8) ? 15 : 3) : 1);
      }
    }
  }
  if (ppu->tm & 0x10) {
    for (int i = 108; i >= 34; i--) {
      if (i >= 39 && i <= 63) continue;
      const int size = KvRendererSpriteSize(ppu, i), r = n - ppu->oam[4 * i + 1];
      int x9 = ppu->oam[4 * i];
      if ((ppu->oam[512 + i / 4] >> (2 * (i % 4))) & 1) x9 -= 256;
      if (r < 0 || r >= size || x9 > 55 || x9 + size <= 0) continue;
      const int q = 2 + 4 * ((ppu->oam[4 * i + 3] >> 4) & 3);
      for (int X = std::max(x9, 0); X < x9 + size && X <= 55; X++) {
        if (rank[X] >= q || KvRendererWindowHidden(ppu, KV_WINDOW_OBJ, 0, X)) continue;
        if (const int v = sprite_pixel(ppu, i, X - x9, r)) strip[X] = composite_color(ppu, v, KvObjLayerCode(v), 0, KV_LAYER_BACKDROP, X);
      }
    }
  }
}

}  // namespace

// ---- 3. view labels ----------------------------------------------------------------------

bool view_label_near(const KvRendererState *state, const uint8_t *wram, int32_t a, int32_t b, KvViewLabel *label) {
  const KvCityMap map = KvCityLiveMap(state, wram);
  if (!map.bytes) return false;
  const uint32_t inv = KvCityInverseZoom(state->zoom);
  int best = 1000;
  for (int i = -3; i <= 3; i++) {
    for (int j = -3; j <= 3; j++) {
      const int32_t x = a + j, y = b + i;
      if (!map.Contains(x, y)) continue;
      const uint32_t t = map.At(x, y) & 0x3FF;
      const int w = KvCityLabelSize(t);
      if (!w || j * j + i * i >= best || !(KvCityTileFlags(state, t) & 1)) continue;
      const int32_t cc = w == 6 ? 2 : 1;
      const int32_t left = x - cc, top = y - cc;
      if (left < 0 || top < 0 || left + w > map.columns || top + w > map.rows) continue;
      double X = double(left) * 8 + 4 * w - state->origin_x - state->correction_x;
      double Y = double(top) * 8 + 4 * w - state->origin_y - state->correction_y - 1;
      if (state->zoom_view) {
        const double fx = state->hud_layout ? 56 : 0, fy = state->hud_layout ? 46 : 0;
        X = (X - fx) * 65536.0 / inv + fx;
        Y = (Y - fy) * 65536.0 / inv + fy;
      }
      label->x = state->core_x + int32_t(std::lround(X)) - 4 * w;
      label->y = state->core_y + int32_t(std::lround(Y)) - 4 * w;
      label->cell_x = left;
      label->cell_y = top;
      label->size = 8 * w;
      best = j * j + i * i;
    }
  }
  return best < 1000;
}
