// Background layers: tile fetch for every BG mode, 16x16 tiles, mosaic, offset-per-tile,
// the 8-bit layer of mode 3, mode 7, and the widescreen side of the drawers (margin
// policies, HUD split, anchor bands, margin gap, viewport inset, overlays, layer capture).
//
// Every drawer writes line-buffer entries (depth | layer code | colour index) and only where
// the entry already there is smaller, so layers may be drawn in any order.
#include <algorithm>
#include <climits>
#include <cstring>
#include <initializer_list>

#include "snes/ppu.h"
#include "snes/ppu_internal.h"
#include "snes/ppu_shadow.h"

namespace {

constexpr int kOrigin = PPU_LINE_ORIGIN;
constexpr int kXMin = -PPU_LINE_ORIGIN;
constexpr int kXEnd = PPU_LINE_ENTRIES - PPU_LINE_ORIGIN;  // 528

// Mode 0: each layer keeps its own layer code (BG4 takes colour math by its own CGADSUB bit),
// so BG3 and BG4 sit at depths of their own around the priority-0 objects (0x2x00).
const uint16_t kMode0Hi[4] = {0xC000, 0xB100, 0x4200, 0x3300};
const uint16_t kMode0Lo[4] = {0x8000, 0x7100, 0x2200, 0x1300};
const uint16_t kMode23Hi[2] = {0xC000, 0x8100};
const uint16_t kMode23Lo[2] = {0x4000, 0x1100};

inline uint16_t charBase(const Ppu *p, int layer) {
  uint8_t nba = layer < 2 ? p->bg12nba : p->bg34nba;
  return uint16_t(((nba >> ((layer & 1) * 4)) & 0xF) << 12);
}

inline bool layerOn(const Ppu *p, int layer, int screen) {
  return (((screen ? p->ts : p->tm) & g_snes_ppu_dbg_layer_mask) >> layer) & 1;
}

inline bool windowOn(const Ppu *p, int layer, int screen) { return ((screen ? p->tsw : p->tmw) >> layer) & 1; }

void layerSpans(PpuWindowSpans *s, const Ppu *p, int layer, int line, int screen) {
  if (windowOn(p, layer, screen)) PpuWindows_CalcWithExtra(s, p, layer, line, p->extraLeft, p->extraRight);
  else PpuWindows_Clear(s, p, layer, line);
}

// A piece of a line to draw: screen x in [x0, x1), source x = x + offset.
struct DrawSpan {
  int x0, x1, offset;
};
struct DrawList {
  DrawSpan s[12];
  int n = 0;
  void add(int x0, int x1, int off) {
    x0 = std::max(x0, kXMin);
    x1 = std::min(x1, kXEnd);
    if (x0 < x1 && n < 12) s[n++] = DrawSpan{x0, x1, off};
  }
};

void spansToList(const PpuWindowSpans &w, DrawList &out) {
  for (int k = 0; k < w.count; k++)
    if (!((w.bits >> k) & 1)) out.add(w.edges[k], w.edges[k + 1], w.offset[k]);
}

bool singleOpenSpan(const PpuWindowSpans &w) { return w.count == 1 && !(w.bits & 1); }

// Splits the span list at x = 0 and x = 256 and moves the margin spans further out in the map
// by the layer's gap (a seam of map skipped between the picture and its margins).
void applyMarginGap(const Ppu *p, int layer, PpuWindowSpans &w) {
  int gl = p->marginGap[layer][0], gr = p->marginGap[layer][1];
  if ((!gl && !gr) || (!p->extraLeft && !p->extraRight)) return;
  for (int cut : {0, 256}) {
    for (int k = 0; k < w.count; k++) {
      if (w.edges[k] < cut && cut < w.edges[k + 1] && w.count < 9) {
        for (int j = w.count; j > k; j--) {
          w.edges[j + 1] = w.edges[j];
          w.offset[j] = w.offset[j - 1];
        }
        w.edges[k + 1] = int16_t(cut);
        // Spans above k move up by one; the new span k + 1 keeps span k's window bit.
        uint16_t lowMask = uint16_t((1u << (k + 1)) - 1);
        w.bits = uint16_t((w.bits & lowMask) | ((w.bits & ~lowMask) << 1) | (((w.bits >> k) & 1) << (k + 1)));
        w.count++;
        break;
      }
    }
  }
  for (int k = 0; k < w.count; k++) {
    if (w.edges[k + 1] <= 0) w.offset[k] = int16_t(w.offset[k] - gl);
    else if (w.edges[k] > 255) w.offset[k] = int16_t(w.offset[k] + gr);
  }
}

// Five spans that move the parts of a line left of column e and right of column f out to the
// edges of the widened picture (by `il` and `ir`), leaving [e, f) in place.
void fiveSpans(DrawList &out, int e, int f, int il, int ir) {
  out.add(-il, e - il, il);
  out.add(e, f, 0);
  out.add(f + ir, 256 + ir, -ir);
}

// Tilemap row addresses for 8x8 tiles at source line y.
struct MapRows {
  uint16_t left, right;
};
inline MapRows mapRows8(const Ppu *p, int layer, int y) {
  uint8_t m = p->bgsc[layer];
  bool wide = m & 1, tall = m & 2;
  int rowBase = ((m & 0xFC) << 8) + ((y & 0xF8) << 2);
  if (tall && (y & 0x100)) rowBase += wide ? 2048 : 1024;
  return MapRows{uint16_t(rowBase & 0x7FE0), uint16_t((rowBase + (wide ? 1024 : 0)) & 0x7FE0)};
}

template <int BPP>
inline void fetchPlanes(const uint16_t *vram, uint16_t cbase, int tile, int r, uint32_t *planes) {
  if (BPP == 2) {
    *planes = vram[(cbase + tile * 8 + r) & 0x7FFF];
  } else {
    uint16_t a = uint16_t((cbase + tile * 16 + r) & 0x7FFF);
    *planes = vram[a] | uint32_t(vram[(a + 8) & 0x7FFF]) << 16;
  }
}

inline int planePixel(uint32_t planes, int bit, int bpp) {
  int v = ((planes >> bit) & 1) | ((planes >> (bit + 7)) & 2);
  if (bpp == 4) v |= ((planes >> (bit + 14)) & 4) | ((planes >> (bit + 21)) & 8);
  return v;
}

// Merges the columns [first, first + n) of a tile row's 8 pixels at depth z into t.
inline void mergePart(uint16_t *t, uint64_t px, int z, int first, int n) {
  px >>= 8 * first;
  for (int i = 0; i < n; i++, px >>= 8) {
    int v = int(px & 0xFF);
    if (v && t[i] < z) t[i] = uint16_t(z + v);
  }
}

// Draws 8x8 tiles of `layer` over [x0, x1) with source X = x + xAdd, source line y. The
// tilemap repeats every 256 columns (512 for a 64-column map): past the first period a tile
// row is taken from the one decoded there, unless margin tiles may come from the tilemap
// shadow (which looks at screen positions).
template <int BPP>
void drawTiles8(Ppu *p, uint16_t *target, int layer, int x0, int x1, int xAdd, int y, int hi, int lo, bool shadow) {
  const uint16_t *vram = p->vram;
  MapRows rows = mapRows8(p, layer, y);
  const uint16_t cbase = charBase(p, layer);
  const int r0 = y & 7;
  const int period = (p->bgsc[layer] & 1) ? 512 : 256;
  const int colMask = (period >> 3) - 1;
  const int decodeEnd = shadow ? x1 : std::min(x1, x0 + period);
  const bool repeats = decodeEnd < x1;
  constexpr int kPalMul = BPP == 2 ? 4 : 16;
  uint64_t rowPx[64];
  int rowZ[64];
  // The tile row of a tilemap entry: its 8 pixels, and its depth (0 when transparent).
  auto decode = [&](uint16_t entry, uint64_t *px) -> int {
    const int r = (entry & 0x8000) ? 7 - r0 : r0;
    uint32_t planes;
    fetchPlanes<BPP>(vram, cbase, entry & 0x3FF, r, &planes);
    if (!planes) return 0;
    *px = ppu_rowPixels(planes, BPP == 4, entry & 0x4000);
    return ((entry & 0x2000) ? hi : lo) + ((entry >> 10) & 7) * kPalMul;
  };
  // One tile or part of one, from x to the end of its tile or of the decoded columns.
  auto part = [&](int x) -> int {
    const int X = x + xAdd;
    const int c0 = X & 7;
    const int n = std::min(8 - c0, decodeEnd - x);
    const uint16_t addr = uint16_t((((X >> 8) & 1) ? rows.right : rows.left) + ((X >> 3) & 31));
    uint16_t entry = vram[addr & 0x7FFF];
    if (shadow) entry = WsShadowTile(layer, x - c0, y, xAdd, addr, entry);
    uint64_t px = 0;
    const int z = decode(entry, &px);
    if (z) {
      uint16_t *t = target + kOrigin + x;
      if (n == 8) ppu_merge8(t, px, z);
      else mergePart(t, px, z, c0, n);
    }
    if (repeats) {
      rowPx[(X >> 3) & colMask] = px;
      rowZ[(X >> 3) & colMask] = z;
    }
    return n;
  };
  int x = x0;
  if (shadow) {
    while (x < x1) x += part(x);
    return;
  }
  if (x < decodeEnd && ((x + xAdd) & 7)) x += part(x);
  // Whole tiles, one tilemap column after another (the two 32-column halves of a wide map).
  const uint16_t *half[2] = {vram + rows.left, vram + rows.right};
  int col = ((x + xAdd) >> 3) & 63;
  for (; x + 8 <= decodeEnd; x += 8, col = (col + 1) & 63) {
    uint64_t px = 0;
    const int z = decode(half[col >> 5][col & 31], &px);
    if (z) ppu_merge8(target + kOrigin + x, px, z);
    if (repeats) {
      rowPx[col & colMask] = px;
      rowZ[col & colMask] = z;
    }
  }
  while (x < decodeEnd) x += part(x);
  // The repeats of the first period: every tile column was decoded there.
  while (x < x1) {
    const int X = x + xAdd;
    const int c0 = X & 7;
    const int n = std::min(8 - c0, x1 - x);
    const int c = (X >> 3) & colMask;
    if (const int z = rowZ[c]) {
      uint16_t *t = target + kOrigin + x;
      if (n == 8) ppu_merge8(t, rowPx[c], z);
      else mergePart(t, rowPx[c], z, c0, n);
    }
    x += n;
  }
}

// Pixel of a layer at source (X, Y): 8x8 or 16x16 tiles, 2 or 4 bit planes. Returns the pixel
// value and the tilemap entry.
int samplePixel(const Ppu *p, int layer, int bpp, bool big, int X, int Y, uint16_t *entryOut) {
  const uint16_t *vram = p->vram;
  uint8_t m = p->bgsc[layer];
  bool wide = m & 1, tall = m & 2;
  int mapBase = (m & 0xFC) << 8;
  uint16_t entry;
  int word;
  int fx;
  if (big) {
    int rowBase = mapBase + ((Y & 0x1F0) << 1);
    if (tall && (Y & 0x200)) rowBase += wide ? 2048 : 1024;
    int a = rowBase + ((X >> 4) & 31) + ((wide && (X & 0x200)) ? 1024 : 0);
    entry = vram[a & 0x7FFF];
    int fy = (Y & 15) ^ ((entry & 0x8000) ? 15 : 0);
    fx = (X & 15) ^ ((entry & 0x4000) ? 15 : 0);
    int tile = (entry + (fy & 8) * 2 + (fx >> 3)) & 0x3FF;
    word = (tile << (bpp == 2 ? 3 : 4)) + charBase(p, layer) + (fy & 7);
    fx &= 7;
  } else {
    MapRows rows = mapRows8(p, layer, Y);
    entry = vram[((((X >> 8) & 1) ? rows.right : rows.left) + ((X >> 3) & 31)) & 0x7FFF];
    int r = (entry & 0x8000) ? 7 - (Y & 7) : (Y & 7);
    word = (entry & 0x3FF) * (bpp == 2 ? 8 : 16) + charBase(p, layer) + r;
    fx = (entry & 0x4000) ? 7 - (X & 7) : (X & 7);
  }
  *entryOut = entry;
  uint32_t planes = vram[word & 0x7FFF];
  if (bpp == 4) planes |= uint32_t(vram[(word + 8) & 0x7FFF]) << 16;
  return planePixel(planes, 7 - fx, bpp);
}

inline void putPixel(uint16_t *target, int x, int v, uint16_t entry, int hi, int lo, int bpp) {
  if (!v) return;
  int z = ((entry & 0x2000) ? hi : lo) + ((entry >> 10) & 7) * (bpp == 2 ? 4 : 16);
  uint16_t &t = target[x + kOrigin];
  if (t < z) t = uint16_t(z + v);
}

// Clips a draw list to the source-column window of the viewport inset (line enhancer bound).
void applyViewportInset(const Ppu *p, int layer, DrawList &list) {
  if (!p->enhancer) return;
  int il = p->viewportInset[layer][0], ir = p->viewportInset[layer][1];
  DrawList out;
  for (int k = 0; k < list.n; k++) {
    DrawSpan s = list.s[k];
    if (!il && !ir) {
      if (layer == 0) out.add(std::max(s.x0, 0), std::min(s.x1, 256), s.offset);
      else out.add(s.x0, s.x1, s.offset);
    } else {
      out.add(std::max(s.x0, il - s.offset), std::min(s.x1, 256 - ir - s.offset), s.offset);
    }
  }
  list = out;
}

template <int BPP>
void drawPlain(Ppu *p, uint16_t *target, int line, int screen, int layer, int hi, int lo) {
  if (!layerOn(p, layer, screen)) return;
  PpuWindowSpans w;
  layerSpans(&w, p, layer, line, screen);
  DrawList list;
  int T = p->extraAlloc;
  bool done = false;
  if (BPP == 2 && layer == 2) {
    int split = p->hudSplit & 0x7F;
    bool always = p->hudSplit & 0x80;
    if (line < split && T && (always || singleOpenSpan(w))) {
      fiveSpans(list, p->hudBandFirstCol, p->hudBandEndCol, T, T);
      done = true;
    }
  }
  if (BPP == 4 && !done && singleOpenSpan(w)) {
    int h, k;
    if (ppu_anchorBandFor(p, layer, line, &h, &k)) {
      int il = p->extraLeft, ir = p->extraRight;
      if ((p->hudSplit & 0x80) && T) il = ir = T;
      if (il || ir) {
        fiveSpans(list, h, k, il, ir);
        done = true;
      }
    }
  }
  if (!done) {
    applyMarginGap(p, layer, w);
    spansToList(w, list);
  }
  if (BPP == 4) applyViewportInset(p, layer, list);
  bool shadow = BPP == 4 && layer < 2 && WsShadowLayerActive(layer);
  int y = line + p->vofs[layer];
  for (int k = 0; k < list.n; k++)
    drawTiles8<BPP>(p, target, layer, list.s[k].x0, list.s[k].x1, p->hofs[layer] + list.s[k].offset, y, hi, lo, shadow);
}

// Mosaic: blocks of size x size pixels on a grid that starts at x = 0 (and runs on into the
// margins) and at the mosaic start line; each block shows the pixel at its top left. A window
// cuts blocks without moving what they show.
template <int BPP>
void drawMosaic(Ppu *p, uint16_t *target, int line, int screen, int layer, int hi, int lo) {
  if (!layerOn(p, layer, screen)) return;
  PpuWindowSpans w;
  layerSpans(&w, p, layer, line, screen);
  int size = (p->mosaic >> 4) + 1;
  int y = ppu_mosaicLine(p, line) + p->vofs[layer];
  bool shadow = BPP == 4 && layer < 2 && WsShadowLayerActive(layer);
  DrawList list;
  spansToList(w, list);
  for (int k = 0; k < list.n; k++) {
    int x = list.s[k].x0, x1 = list.s[k].x1;
    while (x < x1) {
      int b = x - ppu_mosaicOffset(x, size);
      int n = std::min(b + size, x1) - x;
      int X = b + p->hofs[layer] + list.s[k].offset;
      uint16_t entry;
      int v = samplePixel(p, layer, BPP, false, X, y, &entry);
      if (shadow) {
        MapRows rows = mapRows8(p, layer, y);
        uint16_t addr = uint16_t((((X >> 8) & 1) ? rows.right : rows.left) + ((X >> 3) & 31));
        uint16_t e2 = WsShadowTile(layer, b - (X & 7), y, p->hofs[layer], addr, entry);
        if (e2 != entry) {
          int r = (e2 & 0x8000) ? 7 - (y & 7) : (y & 7);
          uint32_t planes;
          fetchPlanes<BPP>(p->vram, charBase(p, layer), e2 & 0x3FF, r, &planes);
          int fx = (e2 & 0x4000) ? 7 - (X & 7) : (X & 7);
          v = planePixel(planes, 7 - fx, BPP);
          entry = e2;
        }
      }
      if (v)
        for (int i = 0; i < n; i++) putPixel(target, x + i, v, entry, hi, lo, BPP);
      x += n;
    }
  }
}

// A layer sampled column by column through the sampling both compositors share (mosaic,
// offset-per-tile, hires, interlace, 8x8, 16x8 and 16x16 tiles, 2, 4 or 8 bit planes): the
// layers of modes 2, 4, 5 and 6 and the mosaic layers of mode 3. With `capRow` / `palRow` the
// main screen's pixels of x = 0..255 are captured as well (mode 2's layer capture).
void drawSampled(Ppu *p, uint16_t *target, int line, int screen, int layer, int bpp, int hi, int lo,
                 const DrawList &list, uint8_t *capRow = nullptr, uint8_t *palRow = nullptr) {
  bool wide, tall;
  ppu_bgTileSize(p, layer, &wide, &tall);
  const int palMul = bpp == 2 ? 4 : bpp == 4 ? 16 : 0;
  int lastGroup = INT_MIN, lastY = INT_MIN;
  uint16_t entry = 0;
  uint64_t row = 0;
  for (int k = 0; k < list.n; k++) {
    for (int x = list.s[k].x0; x < list.s[k].x1; x++) {
      int X, Y;
      ppu_bgSource(p, layer, x + list.s[k].offset, line, screen, &X, &Y);
      const int group = X >> 3;
      if (group != lastGroup || Y != lastY) {
        row = ppu_bgTileRow(p, layer, bpp, wide, tall, group, Y, &entry);
        lastGroup = group;
        lastY = Y;
      }
      const int v = int((row >> (8 * (X & 7))) & 0xFF);
      const int pal = ((entry >> 10) & 7) * palMul;
      if (x >= 0 && x < 256) {
        if (capRow && v) capRow[x] = uint8_t(pal + v);
        if (palRow) palRow[x] = uint8_t(pal);
      }
      if (!v) continue;
      const int z = ((entry & 0x2000) ? hi : lo) + pal;
      uint16_t &t = target[x + kOrigin];
      if (t < z) t = uint16_t(z + v);
    }
  }
}

void drawSampledLayer(Ppu *p, uint16_t *target, int line, int screen, int layer, int bpp, int hi, int lo) {
  if (!layerOn(p, layer, screen)) return;
  PpuWindowSpans w;
  layerSpans(&w, p, layer, line, screen);
  DrawList list;
  spansToList(w, list);
  drawSampled(p, target, line, screen, layer, bpp, hi, lo, list);
}

void drawChosen(Ppu *p, uint16_t *target, int line, int screen, int layer, int bpp, int hi, int lo, int mosaic) {
  if ((p->bgmode >> (4 + layer)) & 1) PpuDrawBackgroundBig(p, target, line, screen, layer, bpp, hi, lo, mosaic);
  else if (bpp == 2) (mosaic ? PpuDrawBackground_2bpp_mosaic : PpuDrawBackground_2bpp)(p, target, line, screen, layer, hi, lo);
  else (mosaic ? PpuDrawBackground_4bpp_mosaic : PpuDrawBackground_4bpp)(p, target, line, screen, layer, hi, lo);
}

inline void mergeEntry(uint16_t &t, uint16_t v) {
  if (t < v) t = v;
}

void drawPolicy(Ppu *p, uint16_t *target, int line, int screen, int layer, int bpp, int hi, int lo, int mosaic) {
  PpuLayerReach reach;
  ppu_layerReach(p, layer, line, &reach);
  if (reach.fill == kPpuFillNone) {
    drawChosen(p, target, line, screen, layer, bpp, hi, lo, mosaic);
    return;
  }
  // The layer drawn over x = 0..255 only (its extents are 0), then copied column by column.
  uint16_t *s = p->policyScratch;
  ppu_fillLine(s, PPU_EMPTY_ENTRY);
  drawChosen(p, s, line, screen, layer, bpp, hi, lo, mosaic);
  uint16_t *t = target + kOrigin;
  const uint16_t *sc = s + kOrigin;
  const int A = p->extraAlloc;
  for (int x = -A; x < 256 + A; x++)
    if (int src; ppu_reachColumn(reach, x, &src)) mergeEntry(t[x], sc[src]);
}

// Mode 3's BG1: 8 bit planes, the pixel is the colour index.
void drawBg8bpp(Ppu *p, uint16_t *target, int line, int screen, int hi, int lo) {
  if (!layerOn(p, 0, screen)) return;
  PpuWindowSpans w;
  layerSpans(&w, p, 0, line, screen);
  DrawList list;
  spansToList(w, list);
  bool big = p->bgmode & 0x10;
  int shift = big ? 4 : 3;
  uint8_t m = p->bgsc[0];
  bool wide = m & 1, tall = m & 2;
  int mapBase = (m & 0xFC) << 8;
  int base = (p->bg12nba & 0xF) << 12;
  int Y = line + p->vofs[0];
  for (int k = 0; k < list.n; k++) {
    for (int x = list.s[k].x0; x < list.s[k].x1; x++) {
      int X = x + p->hofs[0] + list.s[k].offset;
      int a = mapBase + (((Y >> shift) & 31) << 5) + ((X >> shift) & 31);
      if (wide && ((X >> (5 + shift)) & 1)) a += 1024;
      if (tall && ((Y >> (5 + shift)) & 1)) a += wide ? 2048 : 1024;
      uint16_t entry = p->vram[a & 0x7FFF];
      int tileSize = 1 << shift;
      int row = (Y & (tileSize - 1)) ^ ((entry & 0x8000) ? tileSize - 1 : 0);
      int col = (X & (tileSize - 1)) ^ ((entry & 0x4000) ? tileSize - 1 : 0);
      int t = entry & 0x3FF;
      int tileNum = big ? ((row & 0x1F8) * 2 + t + (col >> 3)) : t;
      int word = (((tileNum * 32) + base) & 0x7FE0) | (row & 7);
      int bit = 7 - (col & 7);
      int v = 0;
      for (int pl = 0; pl < 4; pl++) {
        uint16_t wd = p->vram[(word + pl * 8) & 0x7FFF];
        v |= ((wd >> bit) & 1) << (pl * 2);
        v |= ((wd >> (bit + 8)) & 1) << (pl * 2 + 1);
      }
      if (!v) continue;
      int z = (entry & 0x2000) ? hi : lo;
      uint16_t &t2 = target[x + kOrigin];
      if (t2 < z) t2 = uint16_t(z + v);
    }
  }
}

inline int sext13(int v) { return int16_t(uint16_t(v << 3)) >> 3; }
inline int clip10(int d) { return (d & 0x2000) ? (d | ~0x3FF) : (d & 0x3FF); }

void drawMode7(Ppu *p, uint16_t *target, int line, int screen) {
  if (!layerOn(p, 0, screen)) return;
  PpuWindowSpans w;
  layerSpans(&w, p, 0, line, screen);
  DrawList list;
  spansToList(w, list);
  const int size = (p->mosaic >> 4) + 1;
  const bool mos = (p->mosaic & 1) && size > 1;
  int y = mos ? ppu_mosaicLine(p, line) : line;
  if (p->m7sel & 2) y = 255 - y;
  int32_t A = p->m7[0], B = p->m7[1], C = p->m7[2], D = p->m7[3];
  int cx = sext13(p->m7x), cy = sext13(p->m7y);
  int H = clip10(sext13(p->m7hofs) - cx), V = clip10(sext13(p->m7vofs) - cy);
  int32_t xs = ((A * H) & ~63) + ((B * y) & ~63) + ((B * V) & ~63) + (cx << 8);
  int32_t ys = ((C * H) & ~63) + ((D * y) & ~63) + ((D * V) & ~63) + (cy << 8);
  bool flipX = p->m7sel & 1;
  bool clipField = p->m7sel & 0x80, tile0 = p->m7sel & 0x40;
  const uint16_t *vram = p->vram;
  for (int k = 0; k < list.n; k++) {
    int x0 = list.s[k].x0, x1 = list.s[k].x1;
    int held = 0, heldAt = INT_MIN;
    for (int x = x0; x < x1; x++) {
      // With mosaic a block shows the pixel of its first column (on the grid from x = 0).
      const int sx = mos ? x - ppu_mosaicOffset(x, size) : x;
      if (sx != heldAt) {
        heldAt = sx;
        const int xp = flipX ? 255 - sx : sx;
        const int32_t X = xs + A * xp, Y = ys + C * xp;
        held = 0;
        int tile = 0;
        bool outside = clipField && uint32_t(X | Y) > 0x3FFFF;
        if (!outside || tile0) {
          if (!outside) tile = vram[((X >> 11) & 0x7F) | ((Y >> 4) & 0x3F80)] & 0xFF;
          held = vram[(((Y >> 5) & 0x38) | (tile << 6) | ((X >> 8) & 7)) & 0x7FFF] >> 8;
        }
      }
      if (held) target[x + kOrigin] = uint16_t(0x5000 | held);
    }
  }
}

}  // namespace

bool ppu_bandActive(const uint8_t band[2], int line) { return band[0] <= line && line < band[1] && band[0] < band[1]; }

void PpuDrawBackground_2bpp(Ppu *p, uint16_t *t, int line, int screen, int layer, int hi, int lo) {
  drawPlain<2>(p, t, line, screen, layer, hi, lo);
}
void PpuDrawBackground_4bpp(Ppu *p, uint16_t *t, int line, int screen, int layer, int hi, int lo) {
  drawPlain<4>(p, t, line, screen, layer, hi, lo);
}
void PpuDrawBackground_2bpp_mosaic(Ppu *p, uint16_t *t, int line, int screen, int layer, int hi, int lo) {
  drawMosaic<2>(p, t, line, screen, layer, hi, lo);
}
void PpuDrawBackground_4bpp_mosaic(Ppu *p, uint16_t *t, int line, int screen, int layer, int hi, int lo) {
  drawMosaic<4>(p, t, line, screen, layer, hi, lo);
}
void PpuDrawBackground_2bpp_policy(Ppu *p, uint16_t *t, int line, int screen, int layer, int hi, int lo, int mosaic) {
  drawPolicy(p, t, line, screen, layer, 2, hi, lo, mosaic);
}
void PpuDrawBackground_4bpp_policy(Ppu *p, uint16_t *t, int line, int screen, int layer, int hi, int lo, int mosaic) {
  drawPolicy(p, t, line, screen, layer, 4, hi, lo, mosaic);
}

void PpuDrawBackgroundBig(Ppu *p, uint16_t *target, int line, int screen, int layer, int bpp, int hi, int lo, int mosaic) {
  if (!layerOn(p, layer, screen)) return;
  PpuWindowSpans w;
  layerSpans(&w, p, layer, line, screen);
  DrawList list;
  spansToList(w, list);
  bool shadow = bpp == 4 && layer < 2 && WsShadowLayerActive(layer);
  const int size = (p->mosaic >> 4) + 1;
  int Y = (mosaic ? ppu_mosaicLine(p, line) : line) + p->vofs[layer];
  for (int k = 0; k < list.n; k++) {
    for (int x = list.s[k].x0; x < list.s[k].x1; x++) {
      int xs = mosaic ? x - ppu_mosaicOffset(x, size) : x;
      int X = xs + p->hofs[layer] + list.s[k].offset;
      uint16_t entry;
      int v = samplePixel(p, layer, bpp, true, X, Y, &entry);
      if (shadow && (x < 0 || x > 255)) {
        // Margin tiles may come from the remembered world.
        uint8_t m = p->bgsc[layer];
        int rowBase = ((m & 0xFC) << 8) + ((Y & 0x1F0) << 1);
        if ((m & 2) && (Y & 0x200)) rowBase += (m & 1) ? 2048 : 1024;
        uint16_t addr = uint16_t(rowBase + ((X >> 4) & 31) + (((m & 1) && (X & 0x200)) ? 1024 : 0));
        uint16_t e2 = WsShadowTile(layer, x - (X & 15), Y, p->hofs[layer], addr, entry);
        if (e2 != entry) {
          int fy = (Y & 15) ^ ((e2 & 0x8000) ? 15 : 0);
          int fx = (X & 15) ^ ((e2 & 0x4000) ? 15 : 0);
          int tile = (e2 + (fy & 8) * 2 + (fx >> 3)) & 0x3FF;
          int word = (tile << 4) + charBase(p, layer) + (fy & 7);
          uint32_t planes = p->vram[word & 0x7FFF] | uint32_t(p->vram[(word + 8) & 0x7FFF]) << 16;
          v = planePixel(planes, 7 - (fx & 7), 4);
          entry = e2;
        }
      }
      putPixel(target, x, v, entry, hi, lo, bpp);
    }
  }
}

void PpuDrawBackground_4bpp_opt(Ppu *p, int line, int screen, int layer, int hi, int lo) {
  if (!layerOn(p, layer, screen)) return;
  uint16_t *target = screen ? p->subLine : p->mainLine;
  PpuWindowSpans w;
  layerSpans(&w, p, layer, line, screen);
  DrawList list;
  int anchorFirst, anchorEnd;
  if (singleOpenSpan(w) && ppu_anchorBandFor(p, layer, line, &anchorFirst, &anchorEnd)) {
    int il = p->extraLeft, ir = p->extraRight;
    if ((p->hudSplit & 0x80) && p->extraAlloc) il = ir = p->extraAlloc;
    if (il || ir) fiveSpans(list, anchorFirst, anchorEnd, il, ir);
    else spansToList(w, list);
  } else {
    spansToList(w, list);
  }
  bool capture = screen == 0 && line >= 1 && line <= 224 && p->layerCapture != 0;
  uint8_t *capRow = capture && p->layerCapture == layer + 1 ? p->capturePixels[line - 1] : nullptr;
  uint8_t *palRow = capture && layer == 0 ? p->captureBg1Palette[line - 1] : nullptr;
  if (capRow) std::memset(capRow, 0, 256);
  if (palRow) std::memset(palRow, 0, 256);
  // The offset-per-tile columns, mosaic and 16x16 tiles come with the shared sampling.
  drawSampled(p, target, line, screen, layer, 4, hi, lo, list, capRow, palRow);
}

void PpuCaptureBackground_4bpp(Ppu *p, int line, int layer) {
  if (line < 1 || line > 224 || layer < 0 || layer > 1) return;
  bool selected = p->layerCapture == layer + 1;
  if (!selected && layer != 0) return;
  uint8_t *capRow = p->capturePixels[line - 1];
  uint8_t *palRow = p->captureBg1Palette[line - 1];
  if (selected) std::memset(capRow, 0, 256);
  if (layer == 0) std::memset(palRow, 0, 256);
  PpuWindowSpans w;
  layerSpans(&w, p, layer, line, 0);
  DrawList list;
  spansToList(w, list);
  bool big = (p->bgmode >> (4 + layer)) & 1;
  int Y = line + p->vofs[layer];
  for (int k = 0; k < list.n; k++) {
    for (int x = std::max(list.s[k].x0, 0); x < std::min(list.s[k].x1, 256); x++) {
      uint16_t entry;
      int v = samplePixel(p, layer, 4, big, x + p->hofs[layer] + list.s[k].offset, Y, &entry);
      int pal16 = ((entry >> 10) & 7) * 16;
      if (selected && v) capRow[x] = uint8_t(pal16 + v);
      if (layer == 0) palRow[x] = uint8_t(pal16);
    }
  }
}

// ---- the per-line layer order ----------------------------------------------------------

bool ppu_overlayActive(const Ppu *p, int slot, int line) {
  if (slot < 0 || slot >= PPU_OVERLAY_SLOTS || !p->overlaySurface[slot] || !p->overlayPitch[slot]) return false;
  const PpuOverlayCapture &c = p->overlayCapture[slot];
  return c.firstCol < c.endCol && c.firstLine <= line - 1 && line - 1 < c.endLine;
}

// Draws one layer, through its overlay scratch line when overlay slot = layer captures it.
template <typename F>
static void routeLayer(Ppu *p, uint16_t *target, int line, int screen, int layer, F draw) {
  if (!ppu_overlayActive(p, layer, line)) {
    draw(target);
    return;
  }
  uint16_t *s = p->bgOverlayLine[layer];
  ppu_fillLine(s, PPU_EMPTY_ENTRY);
  draw(s);
  if (screen == 0) PpuWriteOverlayRenderLine(p, layer, line);
  const PpuOverlayCapture &c = p->overlayCapture[layer];
  bool exclusive = c.flags & 1;
  for (int i = 0; i < PPU_LINE_ENTRIES; i++) {
    int x = i - kOrigin;
    if (exclusive && x >= c.firstCol && x < c.endCol) continue;
    if (target[i] < s[i]) target[i] = s[i];
  }
}

void PpuDrawBackgrounds(Ppu *p, int line, int screen) {
  uint16_t *target = screen ? p->subLine : p->mainLine;
  int mode = p->bgmode & 7;
  auto mosaicFlag = [p](int layer) { return p->mosaic >= 0x10 && ((p->mosaic >> layer) & 1); };
  if (mode <= 6 && p->lineHasObjects) PpuDrawSprites(p, target, line, screen, 1);
  switch (mode) {
    case 0:
      for (int l = 0; l < 4; l++)
        routeLayer(p, target, line, screen, l, [&](uint16_t *t) {
          PpuDrawBackground_2bpp_policy(p, t, line, screen, l, kMode0Hi[l] + 32 * l, kMode0Lo[l] + 32 * l, mosaicFlag(l));
        });
      break;
    case 1:
      if (p->layerCapture && screen == 0) {
        PpuCaptureBackground_4bpp(p, line, 0);
        PpuCaptureBackground_4bpp(p, line, 1);
      }
      routeLayer(p, target, line, screen, 0, [&](uint16_t *t) {
        PpuDrawBackground_4bpp_policy(p, t, line, screen, 0, 0xC000, 0x8000, mosaicFlag(0));
      });
      routeLayer(p, target, line, screen, 1, [&](uint16_t *t) {
        PpuDrawBackground_4bpp_policy(p, t, line, screen, 1, 0xB100, 0x7100, mosaicFlag(1));
      });
      routeLayer(p, target, line, screen, 2, [&](uint16_t *t) {
        PpuDrawBackground_2bpp_policy(p, t, line, screen, 2, (p->bgmode & 8) ? 0xF200 : 0x3200, 0x1200, mosaicFlag(2));
      });
      break;
    // Modes 2 and 3 interleave the objects with both layers (front to back: OBJ3, BG1 hi,
    // OBJ2, BG2 hi, OBJ1, BG1 lo, OBJ0, BG2 lo); the objects sit at 0xE, 0xA, 0x6, 0x2.
    case 2:
      PpuDrawBackground_4bpp_opt(p, line, screen, 0, kMode23Hi[0], kMode23Lo[0]);
      PpuDrawBackground_4bpp_opt(p, line, screen, 1, kMode23Hi[1], kMode23Lo[1]);
      break;
    case 3:
      if (mosaicFlag(0)) drawSampledLayer(p, target, line, screen, 0, 8, kMode23Hi[0], kMode23Lo[0]);
      else drawBg8bpp(p, target, line, screen, kMode23Hi[0], kMode23Lo[0]);
      drawChosen(p, target, line, screen, 1, 4, kMode23Hi[1], kMode23Lo[1], mosaicFlag(1));
      break;
    // Modes 4 and 5 keep mode 2's order (BG1 8 or 4 bit planes, BG2 2 bit planes); mode 6 has
    // BG1 alone. Offset-per-tile (4, 6) and hires (5, 6) come with the shared sampling.
    case 4:
    case 5:
    case 6:
      routeLayer(p, target, line, screen, 0, [&](uint16_t *t) {
        drawSampledLayer(p, t, line, screen, 0, mode == 4 ? 8 : 4, kMode23Hi[0], kMode23Lo[0]);
      });
      if (mode != 6)
        routeLayer(p, target, line, screen, 1, [&](uint16_t *t) {
          drawSampledLayer(p, t, line, screen, 1, 2, kMode23Hi[1], kMode23Lo[1]);
        });
      break;
    default:
      routeLayer(p, target, line, screen, 0, [&](uint16_t *t) { drawMode7(p, t, line, screen); });
      if (p->lineHasObjects) PpuDrawSprites(p, target, line, screen, 0);
      break;
  }
}
