// Scroll-seam repair: in the city view the game keeps its map layer (BG2) in a 256-pixel
// tilemap and rewrites the column entering the view a frame or more after the scroll. In a
// widened picture that shows as stale tiles at the leading edge and wrong ones at the
// trailing edge. This follows BG2's scroll and tilemap, measures the stale lead (which the
// host map then covers) and repairs the trailing band from the previous frame. With the
// passe-partout on (the default) the host map always covers 8 columns each side and only the
// lead values are cleared here.
#include <cstdlib>
#include <cstring>

#include "host/widescreen/ws_internal.h"

namespace {

constexpr int kRows = 224;

void forget(KvWsSeam &s) {
  s.prev_valid = 0;
  s.lead = KvSeamLead{0, 0, 0};
  s.lead_col = -1;
  s.lead_row = -1;
}

// One band's width along an axis: d the move this frame, changed whether an edge tile line
// changed, the axis's direction, idle count and hold width. 0: no band.
int band_width(int d, bool changed, int *dir, int *idle, int *hold) {
  if (d != 0) {
    *dir = d > 0 ? 1 : -1;
    *idle = 0;
    if (d > 7 || d < -7) {
      *hold = 0;
      return 0;
    }
  } else {
    const int was = (*idle)++;
    if (was >= 12) {
      *hold = 0;
      return 0;
    }
    if (was >= 3) return *hold;
  }
  return changed ? 16 : *hold;
}

}  // namespace

KvSeamLead kv_seam_lead(void) { return g_kv_ws.seam.lead; }

void kv_seam_release(void) {
  KvWsSeam &s = g_kv_ws.seam;
  std::free(s.prev);
  s = KvWsSeam{};
  s.lead_col = s.lead_row = -1;
  s.dir_x = s.dir_y = 1;
}

void kv_seam_repair_step(KvFrameHost *host) {
  KvWs &w = g_kv_ws;
  KvWsSeam &s = w.seam;
  // 1. Passe-partout on: the host map covers the edges.
  if (w.sw.passepartout) {
    s.lead = KvSeamLead{0, 0, 0};
    s.hold_x = s.hold_y = 0;
    return;
  }
  Ppu *p = host->ppu;
  if (!w.sw.seam_fix || !p || !host->video_pixels) return;
  // 2.1 Only in the live city view.
  if (!host_map_screen_live(host)) {
    forget(s);
    return;
  }
  // 2.2 The previous-frame copy at this frame's size.
  const size_t size = size_t(host->video_pitch) * kRows;
  if (size != s.prev_size) {
    std::free(s.prev);
    s.prev = static_cast<uint32_t *>(std::malloc(size));
    s.prev_size = s.prev ? size : 0;
    s.prev_valid = 0;
    if (!s.prev) return;
  }
  // 2.3 The tile columns and rows the game rewrote this frame.
  bool col_changed[32] = {}, row_changed[32] = {};
  const uint16_t *map = p->vram + ((p->bgsc[1] >> 2) & 0x1F) * 1024;
  for (int i = 0; i < 1024; i++) {
    if (map[i] == s.map[i]) continue;
    col_changed[i & 31] = true;
    row_changed[i >> 5] = true;
    s.map[i] = map[i];
  }
  // 2.4 Scroll.
  const int hs = p->hofs[1] & 0x3FF, vs = p->vofs[1] & 0x3FF;
  const int E = host->ws_extra;
  if (s.prev_valid) {
    // 2.5.1 The move, 2.5.2-3 the lead column and row.
    const int dx = kv_ws_signed8(hs - s.last_hs), dy = kv_ws_signed8(vs - s.last_vs);
    const int col = ((dx > 0 ? hs + 255 : hs) >> 3) & 31;
    if (col != s.lead_col) s.lead_dirty = 1;
    if (col_changed[col]) s.lead_dirty = 0;
    s.lead_col = col;
    s.lead.cover = dx > 0 && s.lead_dirty ? ((hs - 1) & 7) + 1 : 0;
    s.lead.left = dx < 0 && s.lead_dirty ? 8 - (hs & 7) : 0;
    const int row = ((dy > 0 ? vs + 223 : vs) >> 3) & 31;
    if (row != s.lead_row) s.lead_row_dirty = 1;
    if (row_changed[row]) s.lead_row_dirty = 0;
    s.lead_row = row;
    s.lead.top = dy < 0 && s.lead_row_dirty ? 8 - (vs & 7) : 0;
    // 2.5.4 The horizontal band from the previous frame.
    const bool edge_x = col_changed[(hs >> 3) & 31] || col_changed[((hs + 255) >> 3) & 31];
    const int wx = band_width(dx, edge_x, &s.dir_x, &s.idle_x, &s.hold_x);
    if (wx > 0) {
      const int first = s.dir_x > 0 ? E : E + 256 - wx;
      s.hold_x = wx + (dx < 0 ? -dx : dx);
      for (int y = 0; y < kRows; y++) {
        if (y + dy < 0 || y + dy >= kRows) continue;
        uint32_t *row_out = kv_ws_row(host->video_pixels, host->video_pitch, y);
        const uint32_t *row_in = kv_ws_row(s.prev, host->video_pitch, y + dy);
        for (int x = first; x < first + wx; x++)
          if (x + dx >= E && x + dx < E + 256 && x >= 0 && x < host->video_w) row_out[x] = row_in[x + dx];
      }
    }
    // 2.5.5 The vertical band.
    int dyv = dy;
    if (!w.sw.seam_fix_v) {
      dyv = 0;
      s.hold_y = 0;
    }
    const bool edge_y = row_changed[(vs >> 3) & 31] || row_changed[((vs + 223) >> 3) & 31];
    const int hy = w.sw.seam_fix_v ? band_width(dyv, edge_y, &s.dir_y, &s.idle_y, &s.hold_y) : 0;
    if (hy > 0) {
      const int first = s.dir_y > 0 ? 0 : kRows - hy;
      s.hold_y = hy + (dyv < 0 ? -dyv : dyv);
      for (int y = first; y < first + hy && y < kRows; y++) {
        if (y < 0 || y + dyv < 0 || y + dyv >= kRows) continue;
        uint32_t *row_out = kv_ws_row(host->video_pixels, host->video_pitch, y);
        const uint32_t *row_in = kv_ws_row(s.prev, host->video_pitch, y + dyv);
        for (int x = E; x < E + 256; x++)
          if (x + dx >= E && x + dx < E + 256) row_out[x] = row_in[x + dx];
      }
    }
  }
  // 2.6 This frame becomes the previous one.
  std::memcpy(s.prev, host->video_pixels, size);
  s.prev_valid = 1;
  s.last_hs = uint16_t(hs);
  s.last_vs = uint16_t(vs);
}
