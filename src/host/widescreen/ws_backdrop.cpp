// Menu backdrop widening: many menu screens lie on a wood-grain backdrop drawn as rows of
// 16-tile groups. Each frame this looks for the layer that holds such a backdrop, builds a
// 32 x 32 pass map that continues every row past both ends, and hands it to the BG-margin
// pass, which draws that layer into the margins from the pass map.
#include <cstdio>
#include <cstring>

#include "host/widescreen/ws_internal.h"

namespace {

uint16_t succ(uint16_t w) { return uint16_t((w & 0x3FF0) | ((w + 1) & 0xF)); }
uint16_t pred(uint16_t w) { return uint16_t((w & 0x3FF0) | ((w - 1) & 0xF)); }

// A word at (row, column) that is a wood tile with its neighbour towards `direction` the next
// (direction 1) or previous (-1) tile of its group.
bool end_ok(const uint16_t *map, int row, int column, int direction) {
  const uint16_t v = map[row * 32 + column];
  if (!kv_ws_wood_tile(v)) return false;
  const uint16_t n = map[row * 32 + column + direction];
  return n == (direction > 0 ? succ(v) : pred(v));
}

void trace(KvFrameHost *host, const char *name, int layer, uint32_t source) {
  KvWs &w = g_kv_ws;
  if (!kv_ws_diag()) return;
  const Ppu *p = host->ppu;
  char text[sizeof w.trace_last];
  std::snprintf(text, sizeof text, "%s $14=%02x mode=%d BG%d src=%04x en=%02x/%02x", name, kv_ws_screen(host),
                p ? p->bgmode & 7 : -1, layer + 1, unsigned(source), p ? p->tm : 0, p ? p->ts : 0);
  if (std::strcmp(text, w.trace_last) == 0) return;
  std::memcpy(w.trace_last, text, sizeof text);
  std::fprintf(stderr, "[wood] f=%llu %s\n", static_cast<unsigned long long>(*host->frames), text);
}

void skipped(int layer, const char *reason, uint32_t base) {
  KvWs &w = g_kv_ws;
  if (!kv_ws_diag() || std::strcmp(w.skip_told[layer], reason) == 0) return;
  std::snprintf(w.skip_told[layer], sizeof w.skip_told[layer], "%s", reason);
  std::fprintf(stderr, "[wood] BG%d skipped: %s (map=%04x)\n", layer + 1, reason, unsigned(base));
}

// The layer holding a wood backdrop (-1 none), its map base and whether it is 64 columns wide.
int choose_layer(const Ppu *p, uint32_t *base_out, bool *wide_out) {
  for (int l = 0; l < 4; l++) {
    const uint8_t sc = p->bgsc[l];
    if (!(((p->tm | p->ts) >> l) & 1)) {
      skipped(l, "disabled", 0);
      continue;
    }
    if (sc & 1) {
      const uint32_t base = (uint32_t(sc) << 8) & 0xFC00;
      if (base > 0x7800) {
        skipped(l, "wide-pages-off-vram", base);
        continue;
      }
      if (!wood_map_ok(p->vram + base)) {
        skipped(l, "wide-map-not-woodlike", base);
        continue;
      }
      const int c = (p->hofs[l] >> 3) & 63;
      int left = 0, right = 0;
      for (int k = 1; k <= 8; k++) {
        const int lc = (c - k + 64) & 63, rc = (c + 31 + k) & 63;
        left += (p->vram[base + (lc >> 5) * 1024 + (lc & 31)] & 0x3FF) == 0;
        right += (p->vram[base + (rc >> 5) * 1024 + (rc & 31)] & 0x3FF) == 0;
      }
      if (kv_ws_diag() && !g_kv_ws.wide_told[l]) {
        g_kv_ws.wide_told[l] = 1;
        std::fprintf(stderr, "[wood] BG%d wide: hofs=%u firstcol=%d  left 8 cols blank=%d/8, right 8 cols blank=%d/8\n",
                     l + 1, p->hofs[l], c, left, right);
      }
      if (left < 8 || right < 8) {
        skipped(l, "wide-margins-already-drawn", base);
        continue;
      }
      *base_out = base;
      *wide_out = true;
      return l;
    }
    if (sc & 2) {
      skipped(l, "bgXsc-wide", 0);
      continue;
    }
    if (sc > 0x7C) {
      skipped(l, "map-off-vram", 0);
      continue;
    }
    const uint32_t base = uint32_t(sc >> 2) * 1024;
    if (!wood_map_ok(p->vram + base)) {
      skipped(l, "map-not-woodlike", base);
      continue;
    }
    *base_out = base;
    *wide_out = false;
    return l;
  }
  return -1;
}

int row_period(const uint16_t *map) {
  for (int h = 1; h <= 16; h *= 2) {
    int pairs = 0, diffs = 0;
    for (int r = 0; r + h < 32; r++) {
      for (int col : {0, 31}) {
        const uint16_t a = map[r * 32 + col], b = map[(r + h) * 32 + col];
        if (!kv_ws_wood_tile(a) || !kv_ws_wood_tile(b)) continue;
        pairs++;
        diffs += a != b;
      }
    }
    if (pairs >= 16 && diffs * 10 <= pairs) return h;
  }
  return 32;
}

}  // namespace

bool wood_map_ok(const uint16_t *map) {
  int tiles = 0, ends = 0, full = 0;
  for (int r = 0; r < 32; r++) {
    const uint16_t *row = map + r * 32;
    int in_row = 0;
    for (int c = 0; c < 32; c++) in_row += kv_ws_wood_tile(row[c]);
    tiles += in_row;
    full += in_row == 32;
    const bool left = kv_ws_wood_tile(row[0]) && kv_ws_wood_tile(row[1]) && row[1] == succ(row[0]);
    const bool right = kv_ws_wood_tile(row[30]) && kv_ws_wood_tile(row[31]) && row[30] == pred(row[31]);
    if (left && right) ends++;
  }
  return tiles > 299 && ends > 7 && full > 3;
}

uint16_t wood_end(const uint16_t *map, int row, int column, int direction, int step) {
  const uint16_t v = map[row * 32 + column];
  if (end_ok(map, row, column, direction)) return v;
  if (step < 1) step = 1;
  for (int r = row % step; r < 32; r += step) {
    if (!end_ok(map, r, column, direction)) continue;
    const uint16_t c = map[r * 32 + column];
    return kv_ws_wood_tile(v) ? uint16_t((v & 0xFC00) | (c & 0x3FF)) : c;
  }
  return v;
}

int kv_ws_wood_pass_layer(void) { return g_kv_ws.wood_pass_layer; }
const uint16_t *kv_ws_wood_pass_map(void) { return g_kv_ws.wood_pass_map; }

void kv_ws_backdrop_widen(KvFrameHost *host) {
  KvWs &w = g_kv_ws;
  const Ppu *p = host->ppu;
  if (!p || host->ws_extra <= 0 || !w.sw.widen_menu) return;
  // 1-3. The layer.
  uint32_t base = 0;
  bool wide = false;
  const int layer = choose_layer(p, &base, &wide);
  if (layer < 0) {
    trace(host, "no-wood-layer", -1, 0);
    return;
  }
  // 4. A map still being drawn keeps the last pass map built from a stable one.
  const uint16_t *map = p->vram + base;
  bool stable = w.anchor_src == int(base);
  for (int r = 0; r < 32; r++) stable = stable && w.anchor[r] == map[r * 32];
  for (int r = 0; r < 32; r++) w.anchor[r] = map[r * 32];
  w.anchor_src = int(base);
  if (stable || !w.wood_pass_ready) {
    // 5. Row period, 6. the pass map, 7. the wide layer's drawn columns.
    const int period = row_period(map);
    const int step = period < 16 ? period : 16;
    for (int r = 0; r < 32; r++) {
      const uint16_t right = wood_end(map, r, 31, -1, step), left = wood_end(map, r, 0, 1, step);
      for (int c = 0; c < 16; c++) w.wood_pass_map[r * 32 + c] = uint16_t((right & 0xFFF0) | ((right + 1 + c) & 0xF));
      for (int c = 16; c < 32; c++) w.wood_pass_map[r * 32 + c] = uint16_t((left & 0xFFF0) | ((left + c) & 0xF));
    }
    if (wide) {
      const uint16_t *second = p->vram + base + 1024;
      for (int i = 0; i < 1024; i++)
        if (second[i] & 0x3FF) w.wood_pass_map[i] = second[i];
    }
    w.wood_pass_ready = 1;
  }
  // 8. Hand it to the BG-margin pass.
  w.wood_pass_layer = layer;
  w.wood_pass_src = wide ? base + 1024 : base;
  w.bg_margins = 1;
  w.margin_layer = layer;
  if (layer == 2) w.bg3_widened = 1;
  w.wood_widened = 1;
  host->wood_widened = 1;
  trace(host, "wood-pass", layer, base);
}
