// Widescreen margin composition: which layers the PPU widens, clamps or mirrors into the
// margins each frame, the single layer an extra pass draws there, and the fills that repair
// margins left empty or flat once the frame is complete.
//
// Sections: per-frame decisions (line 0) - per-line passes and copies - V-blank fills.
#include <cstdio>
#include <cstring>

#include "host/widescreen/ws_internal.h"

namespace {

constexpr int kRows = 224;

uint32_t rgb(uint32_t c) { return c & 0xFFFFFFu; }

bool wide_map(const Ppu *p, int layer) { return (p->bgsc[layer] & 1) != 0; }

void fill_span(uint32_t *row, int from, int count, uint32_t colour) {
  for (int x = 0; x < count; x++) row[from + x] = colour;
}

}  // namespace

uint32_t kv_ws_backdrop(Ppu *p) {
  if (!p || (p->inidisp & 0x80)) return 0xFF000000u;
  ppu_updateBrightness(p);
  const uint16_t c = p->cgram[0];
  return 0xFF000000u | uint32_t(p->lut[c & 31]) << 16 | uint32_t(p->lut[(c >> 5) & 31]) << 8 | p->lut[(c >> 10) & 31];
}

bool ws_display_settled(const Ppu *p) {
  const bool settled = p && (p->inidisp & 0x8F) == 0x0F;
  if (p && kv_ws_diag()) {
    KvWs &w = g_kv_ws;
    const int now[3] = {p->cgadsub, p->cgwsel, p->coldata & 0xFF};
    if (now[0] != w.math_last[0] || now[1] != w.math_last[1] || now[2] != w.math_last[2]) {
      std::fprintf(
          stderr,
          "[math] $14=%02x cgadsub=%02x (layers=%02x half=%d sub=%d) cgwsel=%02x (addSub=%d prevent=%d clip=%d) "
          "fixed=%d,%d,%d\n",
          g_kv_frame_active && g_kv_frame_active->wram ? g_kv_frame_active->wram[0x14] : 0, p->cgadsub,
          p->cgadsub & 0x3F, (p->cgadsub >> 6) & 1, p->cgadsub >> 7, p->cgwsel, (p->cgwsel >> 1) & 1,
          (p->cgwsel >> 4) & 3, p->cgwsel >> 6, p->coldata & 31, (p->coldata >> 5) & 31, (p->coldata >> 10) & 31);
      for (int i = 0; i < 3; i++) w.math_last[i] = now[i];
    }
    if (w.settled_last >= 0 && w.settled_last != int(settled) && g_kv_frame_active)
      std::fprintf(stderr, "[fade] f=%llu $14=%02x %s\n", static_cast<unsigned long long>(*g_kv_frame_active->frames),
                   g_kv_frame_active->wram ? g_kv_frame_active->wram[0x14] : 0, settled ? "settled" : "fading");
    w.settled_last = settled;
  }
  return settled;
}

uint32_t kv_ws_render_flags(void) { return g_kv_ws.render_flags; }
uint8_t kv_ws_clamp_now(void) { return g_kv_ws.clamp_now; }
bool kv_ws_bg_margins(int *layer) {
  if (layer) *layer = g_kv_ws.margin_layer;
  return g_kv_ws.bg_margins != 0;
}

// ---- Per-frame decisions -------------------------------------------------------------------

void kv_ws_frame_decisions(KvFrameHost *host) {
  KvWs &w = g_kv_ws;
  Ppu *p = host->ppu;
  if (!p || host->ws_extra <= 0) return;
  // 1. Render flags. The whole-line compositor leaves out mode 0, halving against the sub
  // screen, direct colour (CGWSEL bit 0 with the 8-bit layers of modes 3, 4 and 7) and mode
  // 7's EXTBG (SETINI bit 6): such frames go to the per-pixel compositor.
  const int mode = p->bgmode & 7;
  const bool direct = (p->cgwsel & 0x01) && (mode == 3 || mode == 4 || mode == 7);
  const bool extbg = mode == 7 && (p->setini & 0x40);
  uint32_t flags = 0;
  if (mode != 0 && !w.sw.force_legacy && !((p->cgadsub & 0x40) && (p->cgwsel & 0x02)) && !direct && !extbg) flags |= 1;
  if (w.sw.widen_lights) flags |= 8;
  w.render_flags = flags;
  if (!w.bound_valid || w.bound_flags != flags) {
    PpuBeginDrawing(p, host->video_pixels, host->video_pitch, p->rows > 0 ? p->rows : kRows, flags);
    w.bound_flags = flags;
    w.bound_valid = 1;
  }
  // 2. The BG-margin pass: the layer the PPU cannot continue on its own.
  bool all_wide = true;
  for (int l = 0; l < 3; l++)
    if ((p->tm >> l) & 1) all_wide = all_wide && wide_map(p, l);
  if (p->tm & 0x08) {
    w.bg_margins = mode == 0 && (!wide_map(p, 3) || !all_wide);
    w.margin_layer = 3;
  } else {
    w.bg_margins = mode == 0 && !all_wide;
    w.margin_layer = (p->tm & 4) ? 2 : (p->tm & 2) ? 1 : 0;
  }
  // 3. The extra columns.
  PpuSetExtraSpace(p, unsigned(host->ws_extra));
}

void kv_ws_frame_masks(KvFrameHost *host) {
  KvWs &w = g_kv_ws;
  Ppu *p = host->ppu;
  if (!p) return;
  // 4. BG3's widen line, whenever there is a PPU.
  PpuSetWidescreenBg3Widen(p, w.bg3_widened);
  if (host->ws_extra <= 0) return;
  // 5. Clamp and mirror masks.
  uint8_t clamp;
  if (w.sw.clamp_auto) {
    clamp = w.sw.clamp;
  } else {
    clamp = 0;
    for (int l = 0; l < 4; l++)
      if (!wide_map(p, l)) clamp |= uint8_t(1 << l);
    if (kv_ws_on_title(host) && w.sw.widen_title) clamp &= 0x09;
    if (w.wood_pass_layer >= 0) clamp &= uint8_t(~(1 << w.wood_pass_layer));
  }
  PpuSetWidescreenLayerMirror(p, w.sw.mirror);
  w.clamp_now = uint8_t(clamp & ~w.sw.mirror);
  PpuSetWidescreenLayerClamp(p, w.clamp_now);
}

// ---- Per-line passes -----------------------------------------------------------------------

void kv_ws_draw_line_into(KvFrameHost *host, uint32_t *target, int line, uint8_t mask, uint8_t restore) {
  Ppu *p = host->ppu;
  uint32_t *pixels = p->pixels;
  const uint32_t pitch = p->pitch, flags = p->renderFlags;
  const int rows = p->rows;
  g_snes_ppu_dbg_layer_mask = mask;
  PpuBeginDrawing(p, target, host->video_pitch, kKvWsScratchRows, flags);
  ppu_runLine(p, line);
  g_snes_ppu_dbg_layer_mask = restore;
  PpuBeginDrawing(p, pixels, pitch, rows, flags);
}

void kv_ws_bg_margin_pass(KvFrameHost *host, int line) {
  KvWs &w = g_kv_ws;
  if (line < 1 || line > 224 || !kv_ws_wide(host) || !w.bg_margins || !kv_ws_scratch(host, w.scratch_bg)) return;
  Ppu *p = host->ppu;
  // The menu backdrop's pass map stands in for the layer's map during this render only.
  uint16_t saved[1024];
  const bool swap = w.wood_pass_layer >= 0 && w.wood_pass_src + 1024 <= 0x8000;
  if (swap) {
    std::memcpy(saved, p->vram + w.wood_pass_src, sizeof saved);
    std::memcpy(p->vram + w.wood_pass_src, w.wood_pass_map, sizeof saved);
  }
  // The pass exists to draw its layer into the margins: its clamp bit is lifted for this
  // render (the main render keeps the frame's clamp mask).
  const uint8_t clamp = p->clampMask;
  p->clampMask = uint8_t(clamp & ~(1u << w.margin_layer));
  const uint8_t restore = g_snes_ppu_dbg_layer_mask;
  kv_ws_draw_line_into(host, w.scratch_bg, line, uint8_t(1u << w.margin_layer), restore);
  p->clampMask = clamp;
  if (swap) std::memcpy(p->vram + w.wood_pass_src, saved, sizeof saved);
}

void kv_ws_obj_clip_pass(KvFrameHost *host, int line) {
  KvWs &w = g_kv_ws;
  if (line < 1 || line > 224 || !kv_ws_wide(host) || !kv_ws_scratch(host, w.scratch) || !w.sw.obj_clip) return;
  const uint8_t mask = g_snes_ppu_dbg_layer_mask;
  kv_ws_draw_line_into(host, w.scratch, line, uint8_t(mask & ~0x10), mask);
}

void kv_ws_line_copies(KvFrameHost *host, int line) {
  KvWs &w = g_kv_ws;
  if (line < 1 || line > 224 || !kv_ws_wide(host)) return;
  const int e = host->ws_extra, W = host->video_w, y = line - 1;
  uint32_t *row = kv_ws_row(host->video_pixels, host->video_pitch, y);
  // 4. Backdrop margin fill: every layer clamped, and the host map not drawing the city.
  if (kv_ws_all_clamped() && !host_map_screen_live(host)) {
    const uint32_t bd = kv_ws_backdrop(host->ppu);
    fill_span(row, 0, e, bd);
    fill_span(row, W - e, e, bd);
  }
  // 5. BG-margin copy, 6. OBJ-clip copy.
  for (uint32_t *src : {w.bg_margins ? kv_ws_scratch(host, w.scratch_bg) : nullptr,
                        w.sw.obj_clip ? kv_ws_scratch(host, w.scratch) : nullptr}) {
    if (!src) continue;
    const uint32_t *s = kv_ws_row(src, host->video_pitch, y);
    std::memcpy(row, s, size_t(e) * 4);
    std::memcpy(row + W - e, s + W - e, size_t(e) * 4);
  }
}

// ---- V-blank fills -------------------------------------------------------------------------

namespace {

// 1. The edge-period fill: margins of rows that show no reddish edge repeat those 16 rows up.
void edge_period_fill(KvFrameHost *host) {
  const int e = host->ws_extra, W = host->video_w;
  for (int y = 16; y < kRows; y++) {
    uint32_t *row = kv_ws_row(host->video_pixels, host->video_pitch, y);
    int reddish = 0;
    for (int x = 0; x < 8; x++) {
      const int r = (row[x] >> 16) & 0xFF, g = (row[x] >> 8) & 0xFF, b = row[x] & 0xFF;
      if (r > g + 8 && r > b + 8 && r < 170) reddish++;
    }
    if (reddish > 5) continue;
    const uint32_t *up = kv_ws_row(host->video_pixels, host->video_pitch, y - 16);
    std::memcpy(row, up, size_t(e) * 4);
    std::memcpy(row + W - e, up + W - e, size_t(e) * 4);
  }
}

bool all_equal(const uint32_t *p, int n) {
  for (int i = 1; i < n; i++)
    if (p[i] != p[0]) return false;
  return true;
}

// 2. The uniform-edge fill: on a screen whose edges are flat, flat margins of another colour
// take the colour most of the right edge has.
void uniform_edge_fill(KvFrameHost *host) {
  const int e = host->ws_extra, W = host->video_w;
  int rows = 0;
  for (int y = 0; y < kRows; y++) {
    const uint32_t *row = kv_ws_row(host->video_pixels, host->video_pitch, y);
    if (all_equal(row + e, 8) && all_equal(row + W - e - 8, 8)) rows++;
  }
  if (rows < 168) return;
  // The colour seen most often in the core's last column; the first in row order on a tie.
  uint32_t colours[kRows];
  int counts[kRows];
  int distinct = 0;
  for (int y = 0; y < kRows; y++) {
    const uint32_t c = kv_ws_row(host->video_pixels, host->video_pitch, y)[W - e - 1];
    int i = 0;
    while (i < distinct && colours[i] != c) i++;
    if (i == distinct) {
      colours[distinct] = c;
      counts[distinct++] = 0;
    }
    counts[i]++;
  }
  int best = 0;
  for (int i = 1; i < distinct; i++)
    if (counts[i] > counts[best]) best = i;
  const uint32_t dominant = colours[best];
  for (int y = 0; y < kRows; y++) {
    uint32_t *row = kv_ws_row(host->video_pixels, host->video_pitch, y);
    if (all_equal(row + e, 8) && all_equal(row, e) && row[0] != dominant) fill_span(row, 0, e, dominant);
    if (all_equal(row + W - e - 8, 8) && all_equal(row + W - e, e) && row[W - e] != dominant)
      fill_span(row, W - e, e, dominant);
  }
}

int strip_index(int k) {
  const int m = k % 32;
  return m < 16 ? m : 31 - m;
}

// 3. The texture fill: margins that show only the backdrop take a mirrored strip of the
// core's first 16 pixels, when those look like a texture (few colours, little contrast).
void texture_fill(KvFrameHost *host) {
  KvWs &w = g_kv_ws;
  KvWsFillCache &c = w.fill;
  const int e = host->ws_extra, W = host->video_w;
  const uint8_t screen = kv_ws_screen(host);
  if (screen != c.screen) {
    c.screen = screen;
    std::memset(c.valid, 0, sizeof c.valid);
  }
  const uint32_t bd = rgb(kv_ws_backdrop(host->ppu));
  for (int y = 0; y < kRows; y++) {
    uint32_t *row = kv_ws_row(host->video_pixels, host->video_pitch, y);
    bool flat = true;
    for (int x = 0; x < e && flat; x++) flat = rgb(row[x]) == bd && rgb(row[W - e + x]) == bd;
    if (!flat) continue;
    uint32_t seen[16];
    int distinct = 0, lo = 255, hi = 0;
    bool met_backdrop = false;
    for (int x = 0; x < 16; x++) {
      const uint32_t px = row[e + x];
      if (rgb(px) == bd) {
        met_backdrop = true;
        break;
      }
      int i = 0;
      while (i < distinct && seen[i] != px) i++;
      if (i == distinct) {
        seen[distinct++] = px;
        for (int s = 0; s < 24; s += 8) {
          const int v = int((px >> s) & 0xFF);
          lo = v < lo ? v : lo;
          hi = v > hi ? v : hi;
        }
      }
    }
    if (!met_backdrop && distinct <= 4 && hi - lo <= 120) {
      std::memcpy(c.strip[y], row + e, sizeof c.strip[y]);
      c.valid[y] = 1;
    } else if (!c.valid[y]) {
      continue;
    }
    const uint32_t *s = c.strip[y];
    for (int k = 0; k < e; k++) {
      row[e - 1 - k] = s[strip_index(k)];
      row[W - e + k] = s[strip_index(k)];
    }
  }
}

}  // namespace

void kv_ws_vblank_fills(KvFrameHost *host) {
  KvWs &w = g_kv_ws;
  Ppu *p = host->ppu;
  if (!p || !kv_ws_wide(host) || !w.sw.fill) return;
  if (ws_display_settled(p) && w.bg_margins && !w.wood_widened) edge_period_fill(host);
  if (!(p->inidisp & 0x80)) uniform_edge_fill(host);
  if (ws_display_settled(p) && !kv_ws_all_clamped()) texture_fill(host);
}
