// The per-pixel compositor by rows and spans. Each background layer's row is resolved once
// per line (tile row by tile row where nothing moves single columns) into a row of list ranks
// and colours; objects come from the object line; each window is evaluated once per column;
// the sub screen is resolved only when colour math can read it, and only the pixels that
// take colour math do the arithmetic. The pixels are those of ppu_draw_pixel_line_reference:
// nothing the compositor reads changes while a line is drawn (register writes land between
// lines), so resolving a whole row at once sees the state each pixel would see.
//
// Ranks: the first opaque entry of the mode's layer list wins a pixel. Entry j of a list of
// n gets rank n - j, and a layer at a column matches at most one entry (the one of its
// priority), so the winner is the layer with the largest rank there; 0 means transparent.
#include <algorithm>
#include <climits>
#include <cstring>

#include "snes/ppu.h"
#include "snes/ppu_internal.h"

namespace {

constexpr int kOrigin = PPU_LINE_ORIGIN;
constexpr int kEntries = PPU_LINE_ENTRIES;

// One background layer resolved over the line: rank (0 = transparent) and 15-bit colour.
struct LayerRow {
  bool valid;
  bool anchor;    // anchor bands applied (the layer's window is off on that screen)
  int hiresPlus;  // hires source column 2X + 1 (main screen, no mosaic)
  alignas(16) uint8_t rank[kEntries];
  alignas(16) uint16_t colour[kEntries];
};

// One screen resolved: layer code (0-3 BG, 4 and 6 objects, 5 backdrop) and 15-bit colour.
struct ScreenRow {
  alignas(16) uint8_t code[kEntries];
  alignas(16) uint16_t colour[kEntries];
};

struct Line {
  const Ppu *p;
  int line, mi, mode, size;
  bool hires;
  int xa, xb;          // columns drawn, [xa, xb)
  uint8_t rank[5][4];  // rank of the list entry (layer, priority); 0 = not in the list
  LayerRow rows[4][2];  // per layer, the rows of up to two screens' variants
};

inline bool windowOn(const Ppu *p, int layer, int screen) { return ((screen ? p->tsw : p->tmw) >> layer) & 1; }

inline uint16_t directColour(int pixel, int palette) {
  int r = ((pixel & 7) << 2) | (palette & 1) << 1;
  int g = (((pixel >> 3) & 7) << 2) | ((palette >> 1) & 1) << 1;
  int b = (((pixel >> 6) & 3) << 3) | ((palette >> 2) & 1) << 2;
  return uint16_t(r | g << 5 | b << 10);
}

// mask[x] = 0xFF where x is inside the window of `layer` (0-3 BG, 4 objects, 5 colour).
void windowMask(const Ppu *p, int layer, int xa, int xb, uint8_t *mask) {
  int nib = ((p->w12sel | p->w34sel << 8 | p->wobjsel << 16) >> (4 * layer)) & 15;
  bool e1 = nib & 2, e2 = nib & 8;
  // Result for (in1, in2) = index in1 * 2 + in2.
  uint8_t table[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; i++) {
    bool in1 = i & 2, in2 = i & 1, v = false;
    if (e1 && e2) {
      int logic = layer < 4 ? (p->wbglog >> (2 * layer)) & 3 : (p->wobjlog >> (2 * (layer - 4))) & 3;
      v = logic == 0 ? (in1 || in2) : logic == 1 ? (in1 && in2) : logic == 2 ? (in1 != in2) : (in1 == in2);
    } else if (e1) {
      v = in1;
    } else if (e2) {
      v = in2;
    }
    table[i] = v ? 0xFF : 0;
  }
  const int l1 = p->wh[0], r1 = p->wh[1], l2 = p->wh[2], r2 = p->wh[3];
  const bool inv1 = nib & 1, inv2 = nib & 4;
  for (int x = xa; x < xb; x++) {
    bool in1 = (l1 <= x && x <= r1) != inv1;
    bool in2 = (l2 <= x && x <= r2) != inv2;
    mask[x] = table[int(in1) * 2 + int(in2)];
  }
}

// Anchor bands: the source column of x, or false where the band leaves x transparent.
inline bool bandColumn(int *px, int h, int k, int L, int R) {
  if (*px < h - L) *px += L;
  else if (*px < h) return false;
  else if (*px >= k + R) *px -= R;
  else if (*px >= k) return false;
  return true;
}

// The mode-7 layers (BG1, and BG2 of EXTBG) over the line.
void resolveMode7(const Line &s, int layer, bool band, int h, int k, bool mosaic, LayerRow *out) {
  const Ppu *p = s.p;
  uint8_t *rank = out->rank + kOrigin;
  uint16_t *colour = out->colour + kOrigin;
  const int L = p->extraLeft, R = p->extraRight, size = s.size;
  const bool direct = layer == 0 && (p->cgwsel & 1);
  for (int x = s.xa; x < s.xb; x++) {
    int px = x;
    if (band && !bandColumn(&px, h, k, L, R)) {
      rank[x] = 0;
      continue;
    }
    if (mosaic) px -= ((px % size) + size) % size;
    int xp = (p->m7sel & 1) ? 255 - px : px;
    int32_t X = xp * p->m7[0] + p->m7LineStartX, Y = xp * p->m7[2] + p->m7LineStartY;
    int tile = 0;
    if ((p->m7sel & 0x80) && uint32_t(X | Y) > 0x3FFFF) {
      if (!(p->m7sel & 0x40)) {
        rank[x] = 0;
        continue;
      }
    } else {
      tile = p->vram[((X >> 11) & 0x7F) | ((Y >> 4) & 0x3F80)] & 0xFF;
    }
    int pixel = p->vram[((tile << 6) + ((Y >> 8) & 7) * 8 + ((X >> 8) & 7)) & 0x7FFF] >> 8;
    uint8_t r = s.rank[0][0];
    if (layer == 1) {  // EXTBG: bit 7 is the priority
      r = s.rank[1][(pixel >> 7) & 1];
      pixel &= 0x7F;
    }
    if (!pixel) {
      rank[x] = 0;
      continue;
    }
    rank[x] = r;
    colour[x] = direct ? directColour(pixel, 0) : uint16_t(p->cgram[pixel & 0xFF] & 0x7FFF);
  }
}

// A background layer over the line, for one screen's variant (anchor bands, hires column).
void resolveLayer(const Line &s, int layer, bool anchorOn, int hiresPlus, LayerRow *out) {
  const Ppu *p = s.p;
  out->valid = true;
  out->anchor = anchorOn;
  out->hiresPlus = hiresPlus;
  const int size = s.size;
  const bool mosaic = ((p->mosaic >> layer) & 1) && size > 1;
  int h = 0, k = 0;
  const bool band = anchorOn && ppu_anchorBandFor(p, layer, s.line, &h, &k);
  int y = s.line;
  if (mosaic) y = s.line - ((s.line - p->mosaicStartLine) % size + size) % size;
  if (s.mode == 7) {
    resolveMode7(s, layer, band, h, k, mosaic, out);
    return;
  }
  uint8_t *rank = out->rank + kOrigin;
  uint16_t *colour = out->colour + kOrigin;
  const int bpp = bit_depths_per_mode[s.mi][layer];
  const bool opt = s.mode == 2 || s.mode == 4 || s.mode == 6;
  const bool big = ((p->bgmode >> (4 + layer)) & 1) || s.hires;
  const bool direct = bpp == 8 && (p->cgwsel & 1);
  const int palMul = bpp == 2 ? 4 : bpp == 4 ? 16 : 0;
  const int base = s.mode == 0 ? 32 * layer : 0;
  const uint8_t rank0 = s.rank[layer][0], rank1 = s.rank[layer][1];
  const int hofs = p->hofs[layer], vofs = p->vofs[layer];
  const bool interlace = p->setini & 1;
  const int interlacePlus = (!mosaic && !p->evenOdd) ? 1 : 0;
  const uint16_t *cgram = p->cgram;
  auto put = [&](int x, int pixel, uint16_t entry) {
    if (!pixel) {
      rank[x] = 0;
      return;
    }
    rank[x] = (entry & 0x2000) ? rank1 : rank0;
    int palette = (entry >> 10) & 7;
    colour[x] = direct ? directColour(pixel, palette) : uint16_t(cgram[(base + pixel + palette * palMul) & 0xFF] & 0x7FFF);
  };

  if (!band && !mosaic && !opt && !s.hires) {
    // Plain scrolling: whole tile rows.
    int Y = y + vofs;
    if (interlace) Y = 2 * Y + interlacePlus;
    int x = s.xa;
    while (x < s.xb) {
      int X = x + hofs;
      uint16_t entry;
      uint64_t row = ppu_bgTileRow(p, layer, bpp, big, X >> 3, Y, &entry);
      int first = X & 7, n = std::min(8 - first, s.xb - x);
      row >>= 8 * first;
      if (!row) {
        std::memset(rank + x, 0, size_t(n));
      } else {
        for (int i = 0; i < n; i++, row >>= 8) put(x + i, int(row & 0xFF), entry);
      }
      x += n;
    }
    return;
  }

  // Everything else column by column, keeping the last tile row.
  const int L = p->extraLeft, R = p->extraRight;
  int lastGroup = INT_MIN, lastY = INT_MIN;
  uint16_t entry = 0;
  uint64_t row = 0;
  for (int x = s.xa; x < s.xb; x++) {
    int px = x;
    if (band && !bandColumn(&px, h, k, L, R)) {
      rank[x] = 0;
      continue;
    }
    if (mosaic) px -= ((px % size) + size) % size;
    int X = px + hofs;
    int Y = y + vofs;
    if (opt) {
      int tileCol = (px + (hofs & 7)) >> 3;
      if (tileCol >= 1) {
        int c3 = (tileCol - 1 + (p->hofs[2] >> 3)) & 63;
        int r3 = (p->vofs[2] >> 3) & 63;
        uint16_t bit = uint16_t(0x2000 << layer);
        auto entryAt = [&](int r) {
          uint8_t m = p->bgsc[2];
          int a = ((m & 0xFC) << 8) + ((r & 31) << 5) + (c3 & 31);
          if ((m & 1) && (c3 & 32)) a += 1024;
          if ((m & 2) && (r & 32)) a += (m & 1) ? 2048 : 1024;
          return p->vram[a & 0x7FFF];
        };
        if (s.mode == 4) {
          uint16_t e = entryAt(r3);
          if (e & bit) {
            if (e & 0x8000) Y = y + (e & 0x3FF);
            else X = px + (e & 0x3F8) + (hofs & 7);
          }
        } else {
          uint16_t he = entryAt(r3), ve = entryAt(r3 + 1);
          if (he & bit) X = px + (he & 0x3F8) + (hofs & 7);
          if (ve & bit) Y = y + (ve & 0x3FF);
        }
      }
    }
    if (s.hires) X = 2 * X + hiresPlus;
    if (interlace) Y = 2 * Y + interlacePlus;
    int group = X >> 3;
    if (group != lastGroup || Y != lastY) {
      row = ppu_bgTileRow(p, layer, bpp, big, group, Y, &entry);
      lastGroup = group;
      lastY = Y;
    }
    put(x, int((row >> (8 * (X & 7))) & 0xFF), entry);
  }
}

// The row of a layer for one screen: shared by both screens when their variants agree.
const LayerRow &layerRow(Line &s, int layer, int screen) {
  const Ppu *p = s.p;
  const bool mosaic = ((p->mosaic >> layer) & 1) && s.size > 1;
  const bool anchor = (p->extraLeft || p->extraRight) && (p->anchorBand[0][layer][1] | p->anchorBand[1][layer][1]) &&
                      !windowOn(p, layer, screen);
  const int hiresPlus = (s.hires && screen == 0 && !mosaic) ? 1 : 0;
  for (LayerRow &r : s.rows[layer])
    if (r.valid && r.anchor == anchor && r.hiresPlus == hiresPlus) return r;
  LayerRow &slot = s.rows[layer][s.rows[layer][0].valid ? 1 : 0];
  resolveLayer(s, layer, anchor, hiresPlus, &slot);
  return slot;
}

void resolveScreen(Line &s, int screen, ScreenRow *out) {
  const Ppu *p = s.p;
  const int xa = s.xa, xb = s.xb;
  alignas(16) uint8_t best[kEntries];
  alignas(16) uint8_t mask[kEntries];
  uint8_t *bestX = best + kOrigin, *maskX = mask + kOrigin;
  uint8_t *code = out->code + kOrigin;
  uint16_t *colour = out->colour + kOrigin;
  const uint16_t backdrop = p->cgram[0] & 0x7FFF;
  for (int x = xa; x < xb; x++) {
    bestX[x] = 0;
    code[x] = 5;
    colour[x] = backdrop;
  }
  const uint8_t enable = (screen ? p->ts : p->tm) & g_snes_ppu_dbg_layer_mask;
  for (int layer = 0; layer < 4; layer++) {
    if (!((enable >> layer) & 1) || !(s.rank[layer][0] | s.rank[layer][1])) continue;
    const LayerRow &row = layerRow(s, layer, screen);
    const uint8_t *rank = row.rank + kOrigin;
    const uint16_t *rowColour = row.colour + kOrigin;
    const bool windowed = windowOn(p, layer, screen);
    if (windowed) windowMask(p, layer, xa, xb, maskX);
    for (int x = xa; x < xb; x++) {
      uint8_t r = windowed ? uint8_t(rank[x] & ~maskX[x]) : rank[x];
      if (r > bestX[x]) {
        bestX[x] = r;
        code[x] = uint8_t(layer);
        colour[x] = rowColour[x];
      }
    }
  }
  if ((enable >> 4) & 1) {
    const bool windowed = windowOn(p, 4, screen);
    if (windowed) windowMask(p, 4, xa, xb, maskX);
    const uint16_t *obj = p->objLine + kOrigin;
    for (int x = xa; x < xb; x++) {
      uint16_t e = obj[x];
      int nib = e >> 12;
      if ((nib & 3) != 2 || (windowed && maskX[x])) continue;
      uint8_t r = s.rank[4][nib >> 2];
      if (r > bestX[x]) {
        bestX[x] = r;
        int idx = e & 0xFF;
        code[x] = idx < 192 ? 6 : 4;
        colour[x] = p->cgram[idx] & 0x7FFF;
      }
    }
  }
}

}  // namespace

void ppu_draw_pixel_line_spans(Ppu *p, int line) {
  if (!p->pixels || line < 1 || line - 1 >= p->rows) return;
  const int size = (p->mosaic >> 4) + 1;
  if ((p->bgmode & 7) == 7) {
    int y = line;
    if ((p->mosaic & 1) && size > 1) y = line - ((line - p->mosaicStartLine) % size + size) % size;
    ppu_mode7LineStart(p, y);
  }
  uint32_t *row = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(p->pixels) + size_t(line - 1) * p->pitch);
  const int rowW = int(p->pitch / 4);
  const int A = p->extraAlloc, L = p->extraLeft, R = p->extraRight;
  const int xa = std::max({-L, -A, -kOrigin}), xb = std::min({256 + R, rowW - A, kEntries - kOrigin});
  if (xa >= xb) return;
  uint32_t *out = row + A;
  if (p->inidisp & 0x80) {
    std::memset(out + xa, 0, size_t(xb - xa) * 4);
    return;
  }
  const int bright = p->inidisp & 15;
  uint32_t expand[32];
  for (int c = 0; c < 32; c++) expand[c] = uint32_t((((c << 3) | (c >> 2)) * bright) / 15);

  static thread_local Line s;
  s.p = p;
  s.line = line;
  s.mi = ppu_pixelModeIndex(p);
  s.mode = p->bgmode & 7;
  s.size = size;
  s.hires = s.mode == 5 || s.mode == 6;
  s.xa = xa;
  s.xb = xb;
  std::memset(s.rank, 0, sizeof s.rank);
  const int count = layer_count_per_mode[s.mi];
  for (int j = 0; j < count; j++) s.rank[layers_per_mode[s.mi][j]][priorities_per_mode[s.mi][j]] = uint8_t(count - j);
  for (auto &pair : s.rows)
    for (LayerRow &r : pair) r.valid = false;

  static thread_local ScreenRow mainRow, subRow;
  resolveScreen(s, 0, &mainRow);
  const uint8_t cgwsel = p->cgwsel, cgadsub = p->cgadsub;
  const int clip = (cgwsel >> 6) & 3, prevent = (cgwsel >> 4) & 3;
  const bool addSub = cgwsel & 2;
  const bool anyMath = (cgadsub & 0x3F) && prevent != 3;
  if (addSub && anyMath) resolveScreen(s, 1, &subRow);
  alignas(16) uint8_t colourWindow[kEntries];
  uint8_t *cw = colourWindow + kOrigin;
  if (clip == 1 || clip == 2 || prevent == 1 || prevent == 2) windowMask(p, 5, xa, xb, cw);
  else std::memset(cw + xa, 0, size_t(xb - xa));

  const uint8_t *code = mainRow.code + kOrigin;
  const uint16_t *colour = mainRow.colour + kOrigin;
  const uint8_t *subCode = subRow.code + kOrigin;
  const uint16_t *subColour = subRow.colour + kOrigin;
  const int fr = p->coldata & 31, fg = (p->coldata >> 5) & 31, fb = (p->coldata >> 10) & 31;
  for (int x = xa; x < xb; x++) {
    const bool w = cw[x];
    const bool clipped = clip == 3 || (clip == 2 && w) || (clip == 1 && !w);
    const uint16_t C = clipped ? 0 : colour[x];
    int r = C & 31, g = (C >> 5) & 31, b = (C >> 10) & 31;
    const int c = code[x];
    const bool allowed = prevent == 0 || (prevent == 1 && w) || (prevent == 2 && !w);
    if (c <= 5 && ((cgadsub >> c) & 1) && allowed) {
      int sr = fr, sg = fg, sb = fb, sc = 5;
      if (addSub) {
        sc = subCode[x];
        if (sc != 5) {
          const uint16_t S = subColour[x];
          sr = S & 31;
          sg = (S >> 5) & 31;
          sb = (S >> 10) & 31;
        }
      }
      if (cgadsub & 0x80) {
        r -= sr;
        g -= sg;
        b -= sb;
      } else {
        r += sr;
        g += sg;
        b += sb;
      }
      if ((cgadsub & 0x40) && (!addSub || sc != 5)) {
        r >>= 1;
        g >>= 1;
        b >>= 1;
      }
      r = std::clamp(r, 0, 31);
      g = std::clamp(g, 0, 31);
      b = std::clamp(b, 0, 31);
    }
    out[x] = expand[r] << 16 | expand[g] << 8 | expand[b];
  }
}
