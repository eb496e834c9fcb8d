// The per-pixel compositor (window mask logic, direct colour, halving rules, hires and
// interlace coordinates, mode 7 with EXTBG) and the raster log of mid-frame register writes.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/env_switch.h"
#include "snes/ppu.h"
#include "snes/ppu_internal.h"

// Composes a scanline one pixel at a time. ppu_draw_pixel_line_reference asks ppu_resolve_pixel
// for the frontmost opaque main-screen pixel, fetches a sub-screen pixel when colour math needs
// one, and writes 32-bit pixels. Resolving walks the tables below from front to back, turns a
// screen column into a source column with ppu_bgSource, and reads tiles through a row cache that
// lives for one line. In mode 7, ppu_mode7LineStart has to run before any pixel of the line.
// Separately, a static log takes a register snapshot in ppu_rasterBegin, collects later writes,
// and plays them back line by line after ppu_rasterRenderBegin.
const uint8_t layer_count_per_mode[10] = {12, 10, 8, 8, 8, 8, 6, 5, 10, 7};
// Each row lists layers from front to back, with 4 standing for objects; the first slot that
// yields an opaque pixel wins. Rows are indexed by ppu_pixelModeIndex, so 8 and 9 are variants of
// modes 1 and 7.
const uint8_t layers_per_mode[10][12] = {
    {4, 0, 1, 4, 0, 1, 4, 2, 3, 4, 2, 3}, {4, 0, 1, 4, 0, 1, 4, 2, 4, 2}, {4, 0, 4, 1, 4, 0, 4, 1},
    {4, 0, 4, 1, 4, 0, 4, 1},             {4, 0, 4, 1, 4, 0, 4, 1},       {4, 0, 4, 1, 4, 0, 4, 1},
    {4, 0, 4, 4, 0, 4},                   {4, 4, 4, 0, 4},                {2, 4, 0, 1, 4, 0, 1, 4, 4, 2},
    {4, 4, 1, 4, 0, 4, 1}};
// Runs parallel to layers_per_mode. A background slot matches bit 13 of the tilemap entry (bit 7
// of the pixel for EXTBG's second layer), and an object slot matches the object's priority.
const uint8_t priorities_per_mode[10][12] = {
    {3, 1, 1, 2, 0, 0, 1, 1, 1, 0, 0, 0}, {3, 1, 1, 2, 0, 0, 1, 1, 0, 0}, {3, 1, 2, 1, 1, 0, 0, 0},
    {3, 1, 2, 1, 1, 0, 0, 0},             {3, 1, 2, 1, 1, 0, 0, 0},       {3, 1, 2, 1, 1, 0, 0, 0},
    {3, 1, 2, 1, 0, 0},                   {3, 2, 1, 0, 0},                {1, 3, 1, 1, 2, 0, 0, 1, 0, 0},
    {3, 2, 1, 1, 0, 0, 0}};
// Indexed by layer within the mode row. The entries of 5 belong to layers that the mode's row in
// layers_per_mode never names, so they are not read there.
const uint8_t bit_depths_per_mode[10][4] = {{2, 2, 2, 2}, {4, 4, 2, 5}, {4, 4, 5, 5}, {8, 4, 5, 5}, {8, 2, 5, 5},
                                            {4, 2, 5, 5}, {4, 5, 5, 5}, {8, 5, 5, 5}, {4, 4, 2, 5}, {8, 7, 5, 5}};

namespace {

constexpr int kOrigin = PPU_LINE_ORIGIN;

// Moves bit 12 into the sign bit of a 16-bit value and shifts back: 0x1FFF becomes 0xFFF8, which
// is -8, and then -1.
inline int sext13(int v) { return int16_t(uint16_t(v << 3)) >> 3; }
// Keeps ten bits and takes the sign from bit 13, so the result lies in -1024..1023: 1500 gives 476
// and -1500 gives -476.
inline int clip10(int d) { return (d & 0x2000) ? (d | ~0x3FF) : (d & 0x3FF); }

}  // namespace

// Computes the matrix result for column 0 of a line, in 1/256 pixels; ppu_resolve_pixel then only
// adds the column times m7[0] and m7[2]. The low six bits of each product are dropped separately,
// so summing first and masking once would give different positions.
void ppu_mode7LineStart(Ppu *p, int y) {
  if (p->m7sel & 2) y = 255 - y;
  int32_t A = p->m7[0], B = p->m7[1], C = p->m7[2], D = p->m7[3];
  int cx = sext13(p->m7x), cy = sext13(p->m7y);
  int H = clip10(sext13(p->m7hofs) - cx), V = clip10(sext13(p->m7vofs) - cy);
  p->m7LineStartX = ((A * H) & ~63) + ((B * y) & ~63) + ((B * V) & ~63) + (cx << 8);
  p->m7LineStartY = ((C * H) & ~63) + ((D * y) & ~63) + ((D * V) & ~63) + (cy << 8);
}

// The two flag bits count only in their own mode: bit 3 of bgmode in mode 1, and bit 6 of setini
// in mode 7.
int ppu_pixelModeIndex(const Ppu *p) {
  int m = p->bgmode & 7;
  if (m == 1 && (p->bgmode & 8)) return 8;
  if (m == 7 && (p->setini & 0x40)) return 9;
  return m;
}

int ppu_mosaicLine(const Ppu *p, int line) {
  const int size = (p->mosaic >> 4) + 1;
  if (size <= 1) return line;
  return line - ((line - p->mosaicStartLine) % size + size) % size;
}

// Modes 5 and 6 use 16-pixel-wide tiles whatever the size bit says; the height still follows the
// bit.
void ppu_bgTileSize(const Ppu *p, int layer, bool *wide, bool *tall) {
  const int mode = p->bgmode & 7;
  *tall = (p->bgmode >> (4 + layer)) & 1;
  *wide = *tall || mode == 5 || mode == 6;
}

// Maps a screen column and line to a position in the layer's tilemap. The order matters: mosaic
// snapping, then scroll, then offset-per-tile, then hires doubling.
void ppu_bgSource(const Ppu *p, int layer, int px, int line, int screen, int *outX, int *outY) {
  const int mode = p->bgmode & 7;
  const int size = (p->mosaic >> 4) + 1;
  const bool mosaic = ((p->mosaic >> layer) & 1) && size > 1;
  int y = line;
  // Snapping before the scroll is added keeps the mosaic blocks fixed to the screen while the
  // layer moves beneath them.
  if (mosaic) {
    px -= ppu_mosaicOffset(px, size);
    y = ppu_mosaicLine(p, line);
  }
  const int hofs = p->hofs[layer];
  int X = px + hofs;
  int Y = y + p->vofs[layer];
  if (mode == 2 || mode == 4 || mode == 6) {
    // Offset-per-tile: BG3's tilemap, in whole tiles of its scroll, holds a horizontal (row
    // BG3 VOFS) and a vertical (the next row) scroll for every 8-pixel column but the first.
    const int tileCol = (px + (hofs & 7)) >> 3;
    // Columns left of the screen give a tileCol of 0 or less, so a widened left margin keeps the
    // plain scroll.
    if (tileCol >= 1) {
      const int c3 = (tileCol - 1 + (p->hofs[2] >> 3)) & 63;
      const int r3 = (p->vofs[2] >> 3) & 63;
      // Bit 13 enables the entry for layer 0 and bit 14 for layer 1.
      const uint16_t bit = uint16_t(0x2000 << layer);
      // The row passed in can be 64 (r3 + 1); the masks then bring it back to row 0 of the map.
      auto entryAt = [&](int row) {
        const uint8_t m = p->bgsc[2];
        int a = ((m & 0xFC) << 8) + ((row & 31) << 5) + (c3 & 31);
        if ((m & 1) && (c3 & 32)) a += 1024;
        if ((m & 2) && (row & 32)) a += (m & 1) ? 2048 : 1024;
        return p->vram[a & 0x7FFF];
      };
      // Mode 4 has a single entry per column, and its bit 15 selects whether it replaces the
      // vertical or the horizontal scroll.
      if (mode == 4) {
        const uint16_t e = entryAt(r3);
        if (e & bit) {
          if (e & 0x8000) Y = y + (e & 0x3FF);
          else X = px + (e & 0x3F8) + (hofs & 7);
        }
      } else {
        const uint16_t he = entryAt(r3), ve = entryAt(r3 + 1);
        // The horizontal entry replaces only the whole-tile part; the fine scroll stays. An offset
        // of 0x0B5 with a fine scroll of 3 gives px + 0xB3. The vertical one replaces all of vofs.
        if (he & bit) X = px + (he & 0x3F8) + (hofs & 7);
        if (ve & bit) Y = y + (ve & 0x3FF);
      }
    }
  }
  // Doubling comes last because scrolls count in undoubled pixels. X = 10 reads column 21 on the
  // main screen and 20 on the sub screen; with mosaic both read 20.
  if (mode == 5 || mode == 6) {
    // Hires: 512 source columns, the main screen showing the odd ones; interlace doubles the
    // rows of these modes only.
    X = 2 * X + ((screen == 0 && !mosaic) ? 1 : 0);
    if (p->setini & 1) Y = 2 * Y + ((!mosaic && !p->evenOdd) ? 1 : 0);
  }
  *outX = X;
  *outY = Y;
}

// Returns eight colour indexes, one per byte, with the leftmost pixel in the low byte and flips
// already applied. group is the source column divided by 8, and the raw tilemap entry goes to
// entryOut for its priority and palette bits.
uint64_t ppu_bgTileRow(const Ppu *p, int layer, int bpp, bool wide, bool tall, int group, int Y, uint16_t *entryOut) {
  const int X0 = group * 8;
  const int hsh = wide ? 4 : 3, vsh = tall ? 4 : 3;
  const int w = 1 << hsh, h = 1 << vsh;
  const uint8_t m = p->bgsc[layer];
  const bool wideMap = m & 1, tallMap = m & 2;
  // Masking to 64 wraps negative and large positions alike; if the map is only 32 tiles in a
  // direction, bit 5 is ignored below and the map repeats.
  const int row = (Y >> vsh) & 63, col = (X0 >> hsh) & 63;
  int a = ((m & 0xFC) << 8) + ((row & 31) << 5) + (col & 31);
  if (wideMap && (col & 32)) a += 1024;
  // Each 32x32 screen takes 1024 words, so the lower screens start after two of them in a wide map
  // and after one otherwise.
  if (tallMap && (row & 32)) a += wideMap ? 2048 : 1024;
  const uint16_t entry = p->vram[a & 0x7FFF];
  const bool hflip = entry & 0x4000;
  const int fy = (Y & (h - 1)) ^ ((entry & 0x8000) ? h - 1 : 0);
  const int fxBase = X0 & (w - 1);
  // Picks the left or right half of a 16-pixel tile; a horizontal flip exchanges them, so the
  // group at offset 0 uses the second tile.
  const int sub = (hflip ? (w - 1 - fxBase) : fxBase) >> 3;
  // The tiles of a 16-pixel tile follow the tile number within its 10 bits.
  const int tile = ((entry & 0x3FF) + ((fy >> 3) << 4) + sub) & 0x3FF;
  const uint8_t nba = layer < 2 ? p->bg12nba : p->bg34nba;
  // A tile takes bpp * 4 words, so tile 3 at 4 bits per pixel starts 48 words after the layer's
  // base.
  const int word = (((nba >> ((layer & 1) * 4)) & 0xF) << 12) + tile * bpp * 4 + (fy & 7);
  const uint64_t *t = hflip ? kPpuPlaneLut.rev : kPpuPlaneLut.fwd;
  uint64_t pixels = 0;
  // Each word holds one row of two bitplanes, the low byte being the lower plane, and the next
  // pair lies 8 words further on.
  for (int pl = 0; pl < bpp / 2; pl++) {
    const uint16_t v = p->vram[(word + pl * 8) & 0x7FFF];
    pixels |= t[v & 0xFF] << (2 * pl) | t[v >> 8] << (2 * pl + 1);
  }
  *entryOut = entry;
  return pixels;
}

namespace {

// Within one line of the per-pixel compositor VRAM does not change, so the 8 pixels of the
// tile row that a source position falls in are fetched once per layer and reused.
struct RowCache {
  // Set only while ppu_draw_pixel_line_reference runs; at other times each fetch reads VRAM
  // afresh.
  bool active = false;
  struct Layer {
    bool valid;
    int group, y, bpp;
    bool wide, tall;
    uint16_t entry;
    uint64_t row;
  } layer[4];
};
RowCache s_rowCache;

// Both screens share a layer's slot, so the key holds everything that selects the row. When the
// cache is inactive, the zeroed probe is never valid and forces a fetch. The shift rounds down for
// negative X: -1 is pixel 7 of group -1.
int fetchBgCached(const Ppu *p, int layer, int bpp, bool wide, bool tall, int X, int Y, uint16_t *entryOut) {
  const int group = X >> 3;
  RowCache::Layer probe{};
  RowCache::Layer &c = s_rowCache.active ? s_rowCache.layer[layer] : probe;
  if (!(c.valid && c.group == group && c.y == Y && c.bpp == bpp && c.wide == wide && c.tall == tall)) {
    // The tilemap entry and the 8-pixel row of the (sub)tile that holds columns group*8..+7.
    uint16_t entry;
    const uint64_t pixels = ppu_bgTileRow(p, layer, bpp, wide, tall, group, Y, &entry);
    c = RowCache::Layer{true, group, Y, bpp, wide, tall, entry, pixels};
  }
  *entryOut = c.entry;
  return int((c.row >> (8 * (X & 7))) & 0xFF);
}

inline int windowEnabled(const Ppu *p, int layer, int screen) { return ((screen ? p->tsw : p->tmw) >> layer) & 1; }

}  // namespace

// Takes four bits per layer: bits 1 and 3 enable the two windows, and bits 0 and 2 invert them.
// Layer 4 is objects and layer 5 the colour window. A left edge beyond the right one makes an
// empty window, which inversion turns into the full line.
int ppu_window_contains(const Ppu *p, int layer, int x) {
  int nib = ((p->w12sel | p->w34sel << 8 | p->wobjsel << 16) >> (4 * layer)) & 15;
  bool e1 = nib & 2, e2 = nib & 8;
  int l1 = p->wh[0], r1 = p->wh[1], l2 = p->wh[2], r2 = p->wh[3];
  ppu_stretchWindowEdges(p, &l1, &r1, &l2, &r2);
  bool in1 = (l1 <= x && x <= r1) != bool(nib & 1);
  bool in2 = (l2 <= x && x <= r2) != bool(nib & 4);
  if (e1 && e2) {
    int logic = layer < 4 ? (p->wbglog >> (2 * layer)) & 3 : (p->wobjlog >> (2 * (layer - 4))) & 3;
    // The two windows combine as OR, AND, XOR or XNOR; this applies only when both are enabled.
    switch (logic) {
      case 0: return in1 || in2;
      case 1: return in1 && in2;
      case 2: return in1 != in2;
      default: return in1 == in2;
    }
  }
  if (e1) return in1;
  if (e2) return in2;
  return 0;
}

// Returns the winning layer as a bit number for cgadsub: 0 to 3 for backgrounds, 4 for objects, 5
// for the backdrop. Objects in the lower four palettes return 6, which the caller excludes from
// colour math.
int ppu_resolve_pixel(Ppu *p, int x, int line, int screen, int *r, int *g, int *b) {
  int mi = ppu_pixelModeIndex(p);
  int mode = p->bgmode & 7;
  uint8_t enable = (screen ? p->ts : p->tm) & g_snes_ppu_dbg_layer_mask;
  int size = (p->mosaic >> 4) + 1;
  for (int j = 0; j < layer_count_per_mode[mi]; j++) {
    int layer = layers_per_mode[mi][j], prio = priorities_per_mode[mi][j];
    if (!((enable >> layer) & 1)) continue;
    // A background shows the pixel of its source column: x itself within its extents, a
    // copied column in a margin that its policy fills; the window is read there too.
    int px = x;
    if (layer < 4) {
      PpuLayerReach reach;
      ppu_layerReach(p, layer, line, &reach);
      if (!ppu_reachColumn(reach, x, &px)) continue;
    }
    if (windowEnabled(p, layer, screen) && ppu_window_contains(p, layer, px)) continue;
    if (layer == 4) {
      uint16_t e = p->objLine[x + kOrigin];
      // The top nibble is 4 * priority + 2, so priority 3 is stored as 14. An empty entry of zero
      // matches no slot.
      if ((e >> 12) != 4 * prio + 2) continue;
      int idx = e & 0xFF;
      uint16_t C = p->cgram[idx];
      *r = C & 31;
      *g = (C >> 5) & 31;
      *b = (C >> 10) & 31;
      return idx < 192 ? 6 : 4;
    }
    if ((p->extraLeft || p->extraRight) && (p->anchorBand[0][layer][1] | p->anchorBand[1][layer][1]) &&
        !windowEnabled(p, layer, screen)) {
      int h, k;
      if (ppu_anchorBandFor(p, layer, line, &h, &k)) {
        // Pulls the columns outside h..k out to the widened edges and leaves gaps where they were.
        // With extraLeft 40 and h 60, column -40 reads 0, column 19 reads 59, and columns 20 to 59
        // fall through to the layers behind.
        if (px < h - p->extraLeft) px += p->extraLeft;
        else if (px < h) continue;
        else if (px >= k + p->extraRight) px -= p->extraRight;
        else if (px >= k) continue;
      }
    }
    const bool mosaic = ((p->mosaic >> layer) & 1) && size > 1;
    int bpp = bit_depths_per_mode[mi][layer];
    int pixel = 0, palette = 0;
    if (mode == 7) {
      if (mosaic) px -= ppu_mosaicOffset(px, size);
      int xp = (p->m7sel & 1) ? 255 - px : px;
      int32_t X = xp * p->m7[0] + p->m7LineStartX, Y = xp * p->m7[2] + p->m7LineStartY;
      int tile = 0;
      // The map is 1024 pixels square, or 0x40000 in 1/256 units. The unsigned cast makes negative
      // positions fail the same test. Outside it, bit 6 of m7sel selects tile 0 instead of
      // transparency; with bit 7 clear, the masks below wrap the position.
      if ((p->m7sel & 0x80) && uint32_t(X | Y) > 0x3FFFF) {
        if (!(p->m7sel & 0x40)) continue;
      } else {
        tile = p->vram[((X >> 11) & 0x7F) | ((Y >> 4) & 0x3F80)] & 0xFF;
      }
      // Mode 7 interleaves its data: the low byte of a VRAM word is the tile number and the high
      // byte is a pixel.
      pixel = p->vram[((tile << 6) + ((Y >> 8) & 7) * 8 + ((X >> 8) & 7)) & 0x7FFF] >> 8;
      if (layer == 1) {  // EXTBG: bit 7 is the priority
        if (((pixel >> 7) & 1) != prio) continue;
        pixel &= 0x7F;
      }
      if (!pixel) continue;
      bpp = layer == 1 ? 7 : 8;  // EXTBG's BG2 has 7-bit pixels: never direct colour
    } else {
      int X, Y;
      ppu_bgSource(p, layer, px, line, screen, &X, &Y);
      bool wide, tall;
      ppu_bgTileSize(p, layer, &wide, &tall);
      uint16_t entry;
      pixel = fetchBgCached(p, layer, bpp, wide, tall, X, Y, &entry);
      // A pixel whose priority differs is not lost: the layer has another slot further along the
      // table for the other priority.
      if (((entry >> 13) & 1) != prio || !pixel) continue;
      palette = (entry >> 10) & 7;
    }
    // The pixel itself holds the colour as 3, 3 and 2 bits, and each palette bit adds one lower
    // bit. Pixel 0xFF with palette 0 gives 28, 28, 24.
    if (bpp == 8 && (p->cgwsel & 1)) {
      *r = ((pixel & 7) << 2) | (palette & 1) << 1;
      *g = (((pixel >> 3) & 7) << 2) | ((palette >> 1) & 1) << 1;
      *b = (((pixel >> 6) & 3) << 3) | ((palette >> 2) & 1) << 2;
      return layer;
    }
    int idx = bpp == 2 ? pixel + palette * 4 : bpp == 4 ? pixel + palette * 16 : pixel;
    // Mode 0 gives each background its own 32 colours: layer 2, palette 3, pixel 1 is entry 1 + 12
    // + 64 = 77.
    if (mode == 0) idx += 32 * layer;
    uint16_t C = p->cgram[idx & 0xFF];
    *r = C & 31;
    *g = (C >> 5) & 31;
    *b = (C >> 10) & 31;
    return layer;
  }
  uint16_t C = p->cgram[0];
  *r = C & 31;
  *g = (C >> 5) & 31;
  *b = (C >> 10) & 31;
  return 5;
}

void ppu_draw_pixel_line_reference(Ppu *p, int line) {
  if (!p->pixels || line < 1 || line - 1 >= p->rows) return;
  if ((p->bgmode & 7) == 7) ppu_mode7LineStart(p, (p->mosaic & 1) ? ppu_mosaicLine(p, line) : line);
  uint32_t *row = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(p->pixels) + size_t(line - 1) * p->pitch);
  int rowW = int(p->pitch / 4);
  int A = p->extraAlloc, L = p->extraLeft, R = p->extraRight;
  int bright = p->inidisp & 15;
  if (p->inidisp & 0x80) {
    ppu_blankRow(p, row);
    return;
  }
  uint32_t expandTab[32];
  // Widens 5 bits to 8 by repeating the top bits, then scales by brightness: 16 becomes 132, and
  // at brightness 7 it becomes 61.
  for (int c = 0; c < 32; c++) expandTab[c] = uint32_t((((c << 3) | (c >> 2)) * bright) / 15);
  auto expand = [&expandTab](int c) { return expandTab[c]; };
  s_rowCache.active = true;
  // VRAM may change between lines, so rows kept from the previous line must not be reused.
  for (auto &l : s_rowCache.layer) l.valid = false;
  for (int x = -L; x < 256 + R; x++) {
    int col = x + A;
    if (col < 0 || col >= rowW) continue;
    int r, g, b;
    int code = ppu_resolve_pixel(p, x, line, 0, &r, &g, &b);
    bool w = ppu_window_contains(p, 5, x);
    int clip = (p->cgwsel >> 6) & 3;
    // Clip values 1 and 2 blacken outside and inside the colour window, 3 everywhere. A clipped
    // pixel can still take part in colour math, as black.
    const bool clipped = clip == 3 || (clip == 2 && w) || (clip == 1 && !w);
    if (clipped) r = g = b = 0;
    int prevent = (p->cgwsel >> 4) & 3;
    // Values 1 and 2 restrict math to the inside and the outside of the colour window; 3 disables
    // it.
    bool allowed = prevent == 0 || (prevent == 1 && w) || (prevent == 2 && !w);
    bool math = code <= 5 && ((p->cgadsub >> code) & 1) && allowed;
    if (math) {
      int sr = 0, sg = 0, sb = 0, subCode = 5;
      if (p->cgwsel & 2) subCode = ppu_resolve_pixel(p, x, line, 1, &sr, &sg, &sb);
      // A sub screen showing only its backdrop counts as empty, and the fixed colour takes its
      // place.
      bool useFixed = !(p->cgwsel & 2) || subCode == 5;
      if (useFixed) {
        sr = p->coldata & 31;
        sg = (p->coldata >> 5) & 31;
        sb = (p->coldata >> 10) & 31;
      }
      // Halving is skipped for clipped pixels and when the fixed colour merely stands in for an
      // empty sub screen; it still applies when the fixed colour is the chosen source.
      ppu_colorMath(&r, &g, &b, sr, sg, sb, p->cgadsub & 0x80,
                    (p->cgadsub & 0x40) && !clipped && (!(p->cgwsel & 2) || subCode != 5));
    }
    row[col] = expand(r) << 16 | expand(g) << 8 | expand(b);
  }
  s_rowCache.active = false;
}

namespace {
int s_pixelReference = -1;  // -1 until the switch is read
}  // namespace

// Overrides the environment switch, which is otherwise read once, on the first line drawn.
void KvPpuPixelReference(int on) { s_pixelReference = on ? 1 : 0; }

void ppu_draw_whole_line_legacy(Ppu *p, int line) {
  if (s_pixelReference < 0) s_pixelReference = KvSwitchOn(KvSw("KV_PIXEL_COMPOSITOR_REFERENCE")) ? 1 : 0;
  if (s_pixelReference) ppu_draw_pixel_line_reference(p, line);
  else ppu_draw_pixel_line_spans(p, line);
}

// ---- raster log ------------------------------------------------------------------------

namespace {
struct RasterEntry {
  uint8_t line;
  uint16_t reg;
  uint8_t value;
};
// The scalar fields are the register state at the start of the picture, the entries are the writes
// within it, and replay is the index of the next entry to apply.
struct RasterLog {
  bool armed = false;
  int count = 0, replay = 0;
  RasterEntry entries[256];
  uint8_t inidisp = 0, tm = 0, tmw = 0, cgadsub = 0, scrollPrev = 0, hscrollLatch = 0;
  uint16_t bg1h = 0, bg1v = 0;
  bool hdmaenPending = false;
  uint8_t hdmaen = 0;
};
RasterLog s_raster;

bool rasterRegister(uint16_t reg) {
  return reg == 0x2100 || reg == 0x210D || reg == 0x210E || reg == 0x212C || reg == 0x212E || reg == 0x2131 ||
         reg == 0x420C;
}
}  // namespace

void ppu_rasterBegin(Ppu *p) {
  s_raster = RasterLog{};
  s_raster.armed = true;
  s_raster.inidisp = p->inidisp;
  s_raster.bg1h = p->hofs[0];
  s_raster.bg1v = p->vofs[0];
  s_raster.tm = p->tm;
  s_raster.tmw = p->tmw;
  s_raster.cgadsub = p->cgadsub;
  s_raster.scrollPrev = p->scrollPrev;
  s_raster.hscrollLatch = p->hscrollLatch;
}

void ppu_rasterRecord(uint16_t reg, int line, uint8_t value) {
  if (!s_raster.armed || !rasterRegister(reg)) return;
  if (line >= 1 && line <= 224) {
    if (s_raster.count < 256) s_raster.entries[s_raster.count++] = RasterEntry{uint8_t(line), reg, value};
    return;
  }
  switch (reg) {
    case 0x2100: s_raster.inidisp = value; break;
    case 0x210D:
      // Scroll registers are written in two halves through a shared previous byte: 0x34 and then
      // 0x12 gives 0x234.
      s_raster.bg1h = uint16_t(((value & 3) << 8) | s_raster.scrollPrev);
      s_raster.scrollPrev = value;
      s_raster.hscrollLatch = value;
      break;
    case 0x210E:
      s_raster.bg1v = uint16_t(((value & 3) << 8) | s_raster.scrollPrev);
      s_raster.scrollPrev = value;
      break;
    case 0x212C: s_raster.tm = value; break;
    case 0x212E: s_raster.tmw = value; break;
    case 0x2131: s_raster.cgadsub = value; break;
    default: break;
  }
}

// Hands over the last replayed 0x420C value once; returns 0 until another is replayed.
int ppu_rasterTakeHdmaen(uint8_t *out) {
  if (!s_raster.hdmaenPending) return 0;
  s_raster.hdmaenPending = false;
  if (out) *out = s_raster.hdmaen;
  return 1;
}

// Restores the base state and rewinds the log, so it must run before the first ppu_rasterApplyLine
// of a picture.
void ppu_rasterRenderBegin(Ppu *p) {
  if (!s_raster.armed) return;
  s_raster.hdmaenPending = false;
  p->inidisp = s_raster.inidisp;
  p->hofs[0] = s_raster.bg1h;
  p->vofs[0] = s_raster.bg1v;
  p->tm = s_raster.tm;
  p->tmw = s_raster.tmw;
  p->cgadsub = s_raster.cgadsub;
  p->scrollPrev = s_raster.scrollPrev;
  p->hscrollLatch = s_raster.hscrollLatch;
  s_raster.replay = 0;
}

void ppu_rasterApplyLine(Ppu *p, int line) {
  if (!s_raster.armed) return;
  // Applies everything up to and including this line, so skipped lines are caught up. It stops at
  // the first later entry, which relies on the log being in line order.
  while (s_raster.replay < s_raster.count && s_raster.entries[s_raster.replay].line <= line) {
    const RasterEntry &e = s_raster.entries[s_raster.replay++];
    if (e.reg == 0x420C) {
      s_raster.hdmaen = e.value;
      s_raster.hdmaenPending = true;
    } else {
      KvPpuReferenceWrite(p, uint8_t(e.reg & 0xFF), e.value);
    }
  }
}

size_t ppu_rasterDebugDump(char *buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  size_t used = 0;
  // Appends a formatted piece only when it fits whole (with its terminating zero).
  auto append = [&](const char *fmt, auto... args) -> bool {
    int n = std::snprintf(buffer + used, size - used, fmt, args...);
    // snprintf returns the length it wanted, so a value that reaches the remaining space means the
    // piece was cut; the terminator is put back where the piece began.
    if (n < 0 || size_t(n) >= size - used) {
      buffer[used] = '\0';
      return false;
    }
    used += size_t(n);
    return true;
  };
  const char *tail = "]}";
  if (!append("{\"count\":%d,\"armed\":%d,\"base\":{\"inidisp\":\"0x%02X\",\"tm\":\"0x%02X\",\"tmw\":\"0x%02X\","
              "\"cgadsub\":\"0x%02X\",\"bg1h\":%u,\"bg1v\":%u},\"entries\":[",
              s_raster.count, s_raster.armed ? 1 : 0, unsigned(s_raster.inidisp), unsigned(s_raster.tm),
              unsigned(s_raster.tmw), unsigned(s_raster.cgadsub), unsigned(s_raster.bg1h), unsigned(s_raster.bg1v)))
    return used;
  for (int i = 0; i < s_raster.count; i++) {
    // Stopping below 64 free bytes leaves room for the closing brackets, so a shortened list is
    // still valid JSON; count still reports the full number.
    if (size - used < 64) break;
    const RasterEntry &e = s_raster.entries[i];
    if (!append("%s{\"l\":%u,\"r\":\"0x%04X\",\"v\":\"0x%02X\"}", i ? "," : "", unsigned(e.line), unsigned(e.reg),
                unsigned(e.value)))
      return used;
  }
  append("%s", tail);
  return used;
}
