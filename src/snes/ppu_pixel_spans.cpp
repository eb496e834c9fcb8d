// The per-pixel compositor by rows and spans. Each background layer's row is resolved once
// per line (tile row by tile row where nothing moves single columns) into a row of list ranks
// and colours; objects come from the object line; each window is evaluated once per column;
// the sub screen is resolved only when colour math can read it, and only the pixels that
// take colour math do the arithmetic. A layer or the object line that only one screen reads
// and that has no window there is merged straight into that screen, without a row of its
// own; the spans of the colour window where no colour math can apply take their colours from
// a palette table kept per CGRAM and brightness. This keeps the widescreen margins close to
// the cost of the plain columns. A layer is resolved over its margin extents only; one that a
// margin policy fills (modes 0 and 1) is resolved over its 256 columns and copied out.
//
// The pixels are those of ppu_draw_pixel_line_reference: nothing the compositor reads
// changes while a line is drawn (register writes land between lines), so resolving a whole
// row at once sees the state each pixel would see.
//
// Ranks: the first opaque entry of the mode's layer list wins a pixel. Entry j of a list of
// n gets rank n - j, and a layer at a column matches at most one entry (the one of its
// priority), so the winner is the layer with the largest rank there. A resolved column is
// one key, rank << 24 | 1 << (16 + layer code) | colour (0 = transparent), so that merging
// layers is a maximum (one rank belongs to one layer) and the codes that take colour math are
// a mask. While layers are merged the colour is a CGRAM index, or a direct colour with bit 15
// set; the colour step looks up only the winners it uses, which leaves tile rows free of
// lookups.
#include <algorithm>
#include <climits>
#include <cstring>

#include "snes/ppu.h"
#include "snes/ppu_internal.h"

namespace {

constexpr int kOrigin = PPU_LINE_ORIGIN;
constexpr int kEntries = PPU_LINE_ENTRIES;

// One background layer resolved over the line, as keys.
struct LayerRow {
  bool valid;
  bool anchor;    // anchor bands applied (the layer's window is off on that screen)
  int hiresPlus;  // hires source column 2X + 1 (main screen, no mosaic)
  alignas(16) int32_t key[kEntries];
};

constexpr int32_t kCodeBackdrop = 1 << (16 + 5);
constexpr int32_t kDirect = 0x8000;
inline int32_t makeKey(int rank, int code, int colour) { return int32_t(rank << 24 | 1 << (16 + code) | colour); }

struct Line {
  const Ppu *p;
  int line, mi, mode, size;
  bool hires;
  int xa, xb;           // columns drawn, [xa, xb)
  uint8_t rank[5][4];   // rank of the list entry (layer, priority); 0 = not in the list
  LayerRow rows[4][2];  // per layer, the rows of up to two screens' variants
  bool objectsValid, objectsEmpty;
  uint8_t subLayers;    // layers (bits 0-3 BG, 4 objects) that the sub screen resolves on this line
  alignas(16) int32_t objects[kEntries];  // the object line as keys
};

inline bool windowOn(const Ppu *p, int layer, int screen) { return ((screen ? p->tsw : p->tmw) >> layer) & 1; }

inline uint16_t directColour(int pixel, int palette) {
  int r = ((pixel & 7) << 2) | (palette & 1) << 1;
  int g = (((pixel >> 3) & 7) << 2) | ((palette >> 1) & 1) << 1;
  int b = (((pixel >> 6) & 3) << 3) | ((palette >> 2) & 1) << 2;
  return uint16_t(r | g << 5 | b << 10);
}

// The columns [first, end) from the first to the last column of one value of a window mask.
struct Hull {
  int first = INT_MAX, end = INT_MIN;
};

// The runs of columns between window edges, each wholly inside or outside the window.
struct Runs {
  int n = 0;
  int first[6], end[6];
  bool in[6];
};

// mask[x] = -1 where x is inside the window of `layer` (0-3 BG, 4 objects, 5 colour), else 0,
// filled span by span between the window edges; `hulls` (when given) receives the hulls of
// the columns outside [0] and inside [1], `runs` (when given) the spans.
void windowMask(const Ppu *p, int layer, int xa, int xb, int32_t *mask, Hull *hulls = nullptr, Runs *runs = nullptr) {
  int nib = ((p->w12sel | p->w34sel << 8 | p->wobjsel << 16) >> (4 * layer)) & 15;
  bool e1 = nib & 2, e2 = nib & 8;
  // Result for (in1, in2) = index in1 * 2 + in2.
  int32_t table[4] = {0, 0, 0, 0};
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
    table[i] = v ? -1 : 0;
  }
  int l1 = p->wh[0], r1 = p->wh[1], l2 = p->wh[2], r2 = p->wh[3];
  ppu_stretchWindowEdges(p, &l1, &r1, &l2, &r2);
  const bool inv1 = nib & 1, inv2 = nib & 4;
  int edges[6], n = 0;
  edges[n++] = xa;
  for (int e : {l1, r1 + 1, l2, r2 + 1})
    if (e > xa && e < xb) edges[n++] = e;
  // At most five edges: an insertion sort (std::sort's large-range code confuses the
  // optimiser's bounds warnings about this small array).
  for (int i = 1; i < n; i++)
    for (int j = i; j > 0 && edges[j - 1] > edges[j]; --j) std::swap(edges[j - 1], edges[j]);
  edges[n] = xb;
  for (int i = 0; i < n; i++) {
    const int x = edges[i];
    const bool in1 = (l1 <= x && x <= r1) != inv1;
    const bool in2 = (l2 <= x && x <= r2) != inv2;
    const int32_t v = table[int(in1) * 2 + int(in2)];
    std::fill(mask + x, mask + edges[i + 1], v);
    if (hulls && x < edges[i + 1]) {
      Hull &h = hulls[v & 1];
      h.first = std::min(h.first, x);
      h.end = std::max(h.end, edges[i + 1]);
    }
    if (runs && x < edges[i + 1]) {
      runs->first[runs->n] = x;
      runs->end[runs->n] = edges[i + 1];
      runs->in[runs->n++] = v != 0;
    }
  }
}

// The source column of x under the anchor bands and the mosaic, or false where the band
// leaves x transparent.
inline bool sourceColumn(int *px, bool band, int h, int k, int L, int R, bool mosaic, int size) {
  if (band) {
    if (*px < h - L) *px += L;
    else if (*px < h) return false;
    else if (*px >= k + R) *px -= R;
    else if (*px >= k) return false;
  }
  if (mosaic) *px -= ((*px % size) + size) % size;
  return true;
}

// The mode-7 layers (BG1, and BG2 of EXTBG) over the line.
void resolveMode7(const Line &s, int layer, bool band, int h, int k, bool mosaic, LayerRow *out) {
  const Ppu *p = s.p;
  int32_t *key = out->key + kOrigin;
  const int L = p->extraLeft, R = p->extraRight, size = s.size;
  const bool direct = layer == 0 && (p->cgwsel & 1);
  for (int x = s.xa; x < s.xb; x++) {
    int px = x;
    if (!sourceColumn(&px, band, h, k, L, R, mosaic, size)) {
      key[x] = 0;
      continue;
    }
    int xp = (p->m7sel & 1) ? 255 - px : px;
    int32_t X = xp * p->m7[0] + p->m7LineStartX, Y = xp * p->m7[2] + p->m7LineStartY;
    int tile = 0;
    if ((p->m7sel & 0x80) && uint32_t(X | Y) > 0x3FFFF) {
      if (!(p->m7sel & 0x40)) {
        key[x] = 0;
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
    key[x] = pixel && r ? makeKey(r, layer, direct ? kDirect | directColour(pixel, 0) : pixel & 0xFF) : 0;
  }
}

// A layer of plain scrolling (no mosaic, offset-per-tile, hires or anchor band): whole tile
// rows, the tilemap row and the character base worked out once. Reads what ppu_bgTileRow
// reads.
struct PlainLayer {
  int layer;
  bool big;
  int Y, hofs, base, palMul;
  bool direct;
  uint8_t rank0, rank1;
};

// Eight keys at `x`: stored into the layer's row (kStore) and/or merged into the screen
// (kMerge, the larger key wins). Keys are positive, so a signed compare orders them.
template <bool kStore, bool kMerge>
inline void putKeys8(int32_t *key, int32_t *merged, int x, uint64_t pixels, int32_t pbase) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), b = _mm_set1_epi32(pbase);
  const __m128i p16 = _mm_unpacklo_epi8(_mm_cvtsi64_si128(int64_t(pixels)), zero);
  const __m128i lo = _mm_unpacklo_epi16(p16, zero), hi = _mm_unpackhi_epi16(p16, zero);
  const __m128i k0 = _mm_andnot_si128(_mm_cmpeq_epi32(lo, zero), _mm_add_epi32(lo, b));
  const __m128i k1 = _mm_andnot_si128(_mm_cmpeq_epi32(hi, zero), _mm_add_epi32(hi, b));
  if (kStore) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(key + x), k0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(key + x + 4), k1);
  }
  if (kMerge) {
    __m128i *o = reinterpret_cast<__m128i *>(merged + x);
    const __m128i o0 = _mm_loadu_si128(o), o1 = _mm_loadu_si128(o + 1);
    const __m128i g0 = _mm_cmpgt_epi32(k0, o0), g1 = _mm_cmpgt_epi32(k1, o1);
    _mm_storeu_si128(o, _mm_or_si128(_mm_and_si128(g0, k0), _mm_andnot_si128(g0, o0)));
    _mm_storeu_si128(o + 1, _mm_or_si128(_mm_and_si128(g1, k1), _mm_andnot_si128(g1, o1)));
  }
#else
  for (int i = 0; i < 8; i++, pixels >>= 8) {
    const int pix = int(pixels & 0xFF);
    const int32_t k = pix ? pbase + pix : 0;
    if (kStore) key[x + i] = k;
    if (kMerge) merged[x + i] = std::max(merged[x + i], k);
  }
#endif
}

template <bool kStore, bool kMerge>
inline void putKey(int32_t *key, int32_t *merged, int x, int32_t k) {
  if (kStore) key[x] = k;
  if (kMerge) merged[x] = std::max(merged[x], k);
}

// The row of a plain layer, tile column by tile column: the keys go into the layer's row
// (kStore) and/or straight into the screen (kMerge).
template <int kBpp, bool kStore, bool kMerge>
void plainRow(const Line &s, const PlainLayer &l, int32_t *key, int32_t *merged, int xe) {
  const Ppu *p = s.p;
  const int sh = l.big ? 4 : 3, size = 1 << sh;
  const uint8_t m = p->bgsc[l.layer];
  const bool wide = m & 1, tall = m & 2;
  const int row = (l.Y >> sh) & 63;
  int rowBase = ((m & 0xFC) << 8) + ((row & 31) << 5);
  if (tall && (row & 32)) rowBase += wide ? 2048 : 1024;
  // The two 32-column halves of the tilemap row (the same one for a 32-column map); a row
  // never crosses the end of VRAM within a half.
  const uint16_t *half[2] = {p->vram + (rowBase & 0x7FFF), p->vram + ((rowBase + (wide ? 1024 : 0)) & 0x7FFF)};
  const uint8_t nba = l.layer < 2 ? p->bg12nba : p->bg34nba;
  const int charBase = ((nba >> ((l.layer & 1) * 4)) & 0xF) << 12;
  const int yIn = l.Y & (size - 1);
  const uint16_t *vram = p->vram;
  const int32_t layerBits = 1 << (16 + l.layer);
  const int32_t rank[2] = {int32_t(l.rank0) << 24 | layerBits, int32_t(l.rank1) << 24 | layerBits};
  const bool direct = kBpp == 8 && l.direct;
  const int xb = xe;
  // One tile column from x to the end of its tile group (or of the line); the columns drawn.
  auto step = [&](int x) -> int {
    const int X = x + l.hofs, X0 = X & ~7;
    const int first = X & 7, n = std::min(8 - first, xb - x);
    const int col = (X0 >> sh) & 63;
    const uint16_t entry = half[(col >> 5) & 1][col & 31];
    const int r = (entry & 0x2000) ? l.rank1 : l.rank0;
    if (!r) {
      for (int i = 0; i < n; i++) putKey<kStore, kMerge>(key, merged, x + i, 0);
      return n;
    }
    const bool hflip = entry & 0x4000;
    const int fy = yIn ^ ((entry & 0x8000) ? size - 1 : 0);
    const int fxBase = X0 & (size - 1);
    const int sub = (hflip ? (size - 1 - fxBase) : fxBase) >> 3;
    const int tile = ((entry & 0x3FF) + ((fy >> 3) << 4) + sub) & 0x3FF;
    const int word = charBase + tile * kBpp * 4 + (fy & 7);
    const uint64_t *t = hflip ? kPpuPlaneLut.rev : kPpuPlaneLut.fwd;
    uint64_t pixels = 0;
    for (int pl = 0; pl < kBpp / 2; pl++) {
      const uint16_t w = vram[(word + pl * 8) & 0x7FFF];
      pixels |= t[w & 0xFF] << (2 * pl) | t[w >> 8] << (2 * pl + 1);
    }
    const int palette = (entry >> 10) & 7;
    const int32_t hi = rank[(entry >> 13) & 1];
    if (direct) {
      pixels >>= 8 * first;
      for (int i = 0; i < n; i++, pixels >>= 8) {
        const int pix = int(pixels & 0xFF);
        putKey<kStore, kMerge>(key, merged, x + i, pix ? hi | kDirect | directColour(pix, palette) : 0);
      }
      return n;
    }
    // Indices stay below 256: 2bpp 32 x 3 + 7 x 4 + 3, 4bpp 7 x 16 + 15, 8bpp 255.
    const int32_t pbase = hi | (l.base + palette * l.palMul);
    if (n == 8) {
      putKeys8<kStore, kMerge>(key, merged, x, pixels, pbase);
    } else {
      pixels >>= 8 * first;
      for (int i = 0; i < n; i++, pixels >>= 8) {
        const int pix = int(pixels & 0xFF);
        putKey<kStore, kMerge>(key, merged, x + i, pix ? pbase + pix : 0);
      }
    }
    return n;
  };
  int x = s.xa;
  if (!l.big && !direct) {
    // 8 x 8 tiles: after the first tile group, whole groups one tilemap column after another,
    // with the tile's row offset by its vertical flip and the palette as a shift.
    if (x < xb && ((x + l.hofs) & 7)) x += step(x);
    const int32_t rankKey[2] = {l.rank0 ? rank[0] : 0, l.rank1 ? rank[1] : 0};
    const int rowOff[2] = {yIn, 7 - yIn};
    constexpr int kPalShift = kBpp == 2 ? 2 : kBpp == 4 ? 4 : 0;
    const int32_t base = l.base;
    int col = ((x + l.hofs) >> 3) & 63;
    for (; x + 8 <= xb; x += 8, col = (col + 1) & 63) {
      const uint16_t entry = half[col >> 5][col & 31];
      const int32_t hi = rankKey[(entry >> 13) & 1];
      if (!hi) {
        if (kStore) std::fill(key + x, key + x + 8, 0);
        continue;  // merging nothing leaves the screen as it is
      }
      const int word = charBase + (entry & 0x3FF) * (kBpp * 4) + rowOff[entry >> 15];
      const uint64_t *t = (entry & 0x4000) ? kPpuPlaneLut.rev : kPpuPlaneLut.fwd;
      uint64_t pixels = 0;
      for (int pl = 0; pl < kBpp / 2; pl++) {
        const uint16_t w = vram[(word + pl * 8) & 0x7FFF];
        pixels |= t[w & 0xFF] << (2 * pl) | t[w >> 8] << (2 * pl + 1);
      }
      const int32_t pbase = kBpp == 8 ? hi : hi | (base + (((entry >> 10) & 7) << kPalShift));
      putKeys8<kStore, kMerge>(key, merged, x, pixels, pbase);
    }
  }
  while (x < xb) x += step(x);
}

// Keys [a, b) repeating those of the first period [a - period, a): stored into the row
// (kStore) and/or merged into the screen (kMerge).
template <bool kStore, bool kMerge>
void repeatKeys(int32_t *key, int32_t *merged, int a, int b, int period) {
  for (int c = a; c < b; c += period) {
    const int n = std::min(period, b - c);
    const int32_t *src = key + a - period;
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) {
      const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
      if (kStore) _mm_storeu_si128(reinterpret_cast<__m128i *>(key + c + i), k);
      if (kMerge) {
        __m128i *o = reinterpret_cast<__m128i *>(merged + c + i);
        const __m128i ov = _mm_loadu_si128(o), g = _mm_cmpgt_epi32(k, ov);
        _mm_storeu_si128(o, _mm_or_si128(_mm_and_si128(g, k), _mm_andnot_si128(g, ov)));
      }
    }
#endif
    for (; i < n; i++) putKey<kStore, kMerge>(key, merged, c + i, src[i]);
  }
}

// The row of a plain layer. The tilemap repeats every 32 or 64 tiles, so on a line wider
// than that the keys of the first period are decoded and the rest repeat them (through a
// row of this line's own when the layer only goes into the screen).
template <int kBpp>
void plainRowFor(const Line &s, const PlainLayer &l, int32_t *key, int32_t *merged, bool store) {
  const int period = ((s.p->bgsc[l.layer] & 1) ? 64 : 32) << (l.big ? 4 : 3);
  const int xe = std::min(s.xb, s.xa + period);
  if (!merged) {
    plainRow<kBpp, true, false>(s, l, key, merged, xe);
    repeatKeys<true, false>(key, merged, xe, s.xb, period);
  } else if (store) {
    plainRow<kBpp, true, true>(s, l, key, merged, xe);
    repeatKeys<true, true>(key, merged, xe, s.xb, period);
  } else if (xe < s.xb) {
    // The layer's own row keeps the first period for the repeats.
    plainRow<kBpp, true, true>(s, l, key, merged, xe);
    repeatKeys<false, true>(key, merged, xe, s.xb, period);
  } else {
    plainRow<kBpp, false, true>(s, l, key, merged, xe);
  }
}

// A background layer over the line, for one screen's variant (anchor bands, hires column).
// With `merged`, a plain layer goes straight into that screen (its row kept as well when
// `store`) and the result is true; every other layer only fills its row.
bool resolveLayer(const Line &s, int layer, bool anchorOn, int hiresPlus, LayerRow *out, int32_t *merged = nullptr,
                  bool store = true) {
  const Ppu *p = s.p;
  out->valid = true;
  out->anchor = anchorOn;
  out->hiresPlus = hiresPlus;
  const int size = s.size;
  const bool mosaic = ((p->mosaic >> layer) & 1) && size > 1;
  int h = 0, k = 0;
  const bool band = anchorOn && ppu_anchorBandFor(p, layer, s.line, &h, &k);
  if (s.mode == 7) {
    resolveMode7(s, layer, band, h, k, mosaic, out);
    return false;
  }
  int32_t *key = out->key + kOrigin;
  const int bpp = bit_depths_per_mode[s.mi][layer];
  const bool opt = s.mode == 2 || s.mode == 4 || s.mode == 6;
  bool wide, tall;
  ppu_bgTileSize(p, layer, &wide, &tall);
  const bool direct = bpp == 8 && (p->cgwsel & 1);
  const int palMul = bpp == 2 ? 4 : bpp == 4 ? 16 : 0;
  const int base = s.mode == 0 ? 32 * layer : 0;
  const uint8_t rank0 = s.rank[layer][0], rank1 = s.rank[layer][1];
  const int hofs = p->hofs[layer], vofs = p->vofs[layer];
  // The key of a pixel of a tilemap entry (0 where transparent or the priority is not listed).
  auto keyOf = [&](int pixel, uint16_t entry) -> int32_t {
    const int r = (entry & 0x2000) ? rank1 : rank0;
    if (!pixel || !r) return 0;
    const int palette = (entry >> 10) & 7;
    return makeKey(r, layer, direct ? kDirect | directColour(pixel, palette) : (base + pixel + palette * palMul) & 0xFF);
  };

  if (!band && !mosaic && !opt && !s.hires) {
    const PlainLayer pl{layer, tall, s.line + vofs, hofs, base, palMul, direct, rank0, rank1};
    if (bpp == 2) plainRowFor<2>(s, pl, key, merged, store);
    else if (bpp == 4) plainRowFor<4>(s, pl, key, merged, store);
    else plainRowFor<8>(s, pl, key, merged, store);
    if (merged && !store) out->valid = false;
    return merged != nullptr;
  }

  // Everything else column by column, keeping the last tile row. The hires variant of the
  // main screen reads the odd source columns.
  const int L = p->extraLeft, R = p->extraRight;
  const int screen = hiresPlus ? 0 : 1;
  int lastGroup = INT_MIN, lastY = INT_MIN;
  uint16_t entry = 0;
  uint64_t row = 0;
  for (int x = s.xa; x < s.xb; x++) {
    int px = x;
    if (!sourceColumn(&px, band, h, k, L, R, false, size)) {
      key[x] = 0;
      continue;
    }
    int X, Y;
    ppu_bgSource(p, layer, px, s.line, screen, &X, &Y);
    const int group = X >> 3;
    if (group != lastGroup || Y != lastY) {
      row = ppu_bgTileRow(p, layer, bpp, wide, tall, group, Y, &entry);
      lastGroup = group;
      lastY = Y;
    }
    key[x] = keyOf(int((row >> (8 * (X & 7))) & 0xFF), entry);
  }
  return false;
}

// The variant of a layer's row that a screen reads: anchor bands (the layer's window off on
// that screen) and the hires source column.
struct Variant {
  bool anchor;
  int hiresPlus;
};
Variant variantOf(const Line &s, int layer, int screen) {
  const Ppu *p = s.p;
  const bool mosaic = ((p->mosaic >> layer) & 1) && s.size > 1;
  const bool anchor = (p->extraLeft || p->extraRight) && (p->anchorBand[0][layer][1] | p->anchorBand[1][layer][1]) &&
                      !windowOn(p, layer, screen);
  return Variant{anchor, (s.hires && screen == 0 && !mosaic) ? 1 : 0};
}

// The resolved row of a variant, or null.
const LayerRow *cachedRow(const Line &s, int layer, Variant v) {
  for (const LayerRow &r : s.rows[layer])
    if (r.valid && r.anchor == v.anchor && r.hiresPlus == v.hiresPlus) return &r;
  return nullptr;
}
LayerRow &freeRow(Line &s, int layer) { return s.rows[layer][s.rows[layer][0].valid ? 1 : 0]; }

// The key of an object line entry: objects of this line's priority nibble 4q + 2 only.
inline int32_t objectKey(const Line &s, uint16_t e) {
  const int nib = e >> 12, idx = e & 0xFF;
  return (nib & 3) == 2 ? makeKey(s.rank[4][nib >> 2], idx < 192 ? 6 : 4, idx) : 0;
}

// The object line as keys, once per line (both screens share it); null when no object pixel
// lies on the drawn columns.
const int32_t *objectKeys(Line &s) {
  if (s.objectsValid) return s.objectsEmpty ? nullptr : s.objects + kOrigin;
  const Ppu *p = s.p;
  const uint16_t *obj = p->objLine + kOrigin;
  int32_t *key = s.objects + kOrigin;
  s.objectsValid = true;
  uint16_t any = 0;
  for (int x = s.xa; x < s.xb; x++) any |= uint16_t(obj[x] ^ PPU_EMPTY_ENTRY);
  s.objectsEmpty = any == 0;
  if (s.objectsEmpty) return nullptr;
  int x = s.xa;
#if defined(__SSE2__)
  // Runs of eight empty entries become eight transparent keys at once.
  const __m128i empty = _mm_set1_epi16(int16_t(PPU_EMPTY_ENTRY)), zero = _mm_setzero_si128();
  for (; x + 8 <= s.xb; x += 8) {
    const __m128i e8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(obj + x));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(e8, empty)) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(key + x), zero);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(key + x + 4), zero);
      continue;
    }
    for (int i = x; i < x + 8; i++) key[i] = objectKey(s, obj[i]);
  }
#endif
  for (; x < s.xb; x++) key[x] = objectKey(s, obj[x]);
  return key;
}

// The object line straight into a screen that alone reads it this line and has no object
// window: the larger key wins, runs of eight empty entries are passed over.
void mergeObjects(const Line &s, int32_t *out) {
  const uint16_t *obj = s.p->objLine + kOrigin;
  int x = s.xa;
#if defined(__SSE2__)
  const __m128i empty = _mm_set1_epi16(int16_t(PPU_EMPTY_ENTRY));
  for (; x + 8 <= s.xb; x += 8) {
    const __m128i e8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(obj + x));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(e8, empty)) == 0xFFFF) continue;
    for (int i = x; i < x + 8; i++) out[i] = std::max(out[i], objectKey(s, obj[i]));
  }
#endif
  for (; x < s.xb; x++) out[x] = std::max(out[x], objectKey(s, obj[x]));
}

// Merges the keys of columns [xa, xb) into a screen, outside the layer's window when that is on.
void mergeKeys(const Ppu *p, int layer, int screen, int xa, int xb, const int32_t *keys, int32_t *out) {
  if (windowOn(p, layer, screen)) {
    alignas(16) int32_t mask[kEntries];
    int32_t *m = mask + kOrigin;
    windowMask(p, layer, xa, xb, m);
    for (int x = xa; x < xb; x++) out[x] = std::max(out[x], keys[x] & ~m[x]);
  } else {
    for (int x = xa; x < xb; x++) out[x] = std::max(out[x], keys[x]);
  }
}

// Merges a filled layer into columns [xa, xb) of a screen: each column shows the key of its
// source column under the margin policy, outside the layer's window there.
void mergeFilled(const Ppu *p, int layer, int screen, const PpuLayerReach &reach, int xa, int xb, const int32_t *keys,
                 int32_t *out) {
  alignas(16) int32_t mask[kEntries];
  int32_t *m = mask + kOrigin;
  if (windowOn(p, layer, screen)) windowMask(p, layer, 0, 256, m);
  else std::fill(m, m + 256, 0);
  for (int x = xa; x < xb; x++)
    if (int src; ppu_reachColumn(reach, x, &src)) out[x] = std::max(out[x], keys[src] & ~m[src]);
}

// The row of a layer over the columns s.xa..s.xb for a screen, cached or resolved now; null
// when the layer went straight into `direct` and no row is kept.
const LayerRow *layerRow(Line &s, int layer, int screen, int32_t *direct) {
  const Variant v = variantOf(s, layer, screen);
  if (const LayerRow *row = cachedRow(s, layer, v)) return row;
  // A layer without a window on this screen goes straight into it; its row is kept only when
  // the sub screen reads the layer later in the line.
  LayerRow &slot = freeRow(s, layer);
  const bool keep = screen == 0 && ((s.subLayers >> layer) & 1);
  if (windowOn(s.p, layer, screen)) direct = nullptr;
  return resolveLayer(s, layer, v.anchor, v.hiresPlus, &slot, direct, keep) ? nullptr : &slot;
}

// One screen over the line, as keys (the backdrop, code 5, where no layer shows). A layer is
// resolved over its extents only; a layer that a margin policy fills is resolved over its
// columns 0..255 and merged from its source columns.
void resolveScreen(Line &s, int screen, int32_t *out) {
  const Ppu *p = s.p;
  const int xa = s.xa, xb = s.xb;
  std::fill(out + xa, out + xb, makeKey(0, 5, 0));
  const uint8_t enable = (screen ? p->ts : p->tm) & g_snes_ppu_dbg_layer_mask;
  for (int layer = 0; layer < 4; layer++) {
    if (!((enable >> layer) & 1) || !(s.rank[layer][0] | s.rank[layer][1])) continue;
    PpuLayerReach reach;
    ppu_layerReach(p, layer, s.line, &reach);
    const bool filled = reach.fill != kPpuFillNone;
    const int la = filled ? 0 : std::max(xa, reach.first), lb = filled ? 256 : std::min(xb, reach.end);
    if (la >= lb) continue;
    s.xa = la;
    s.xb = lb;
    const LayerRow *row = layerRow(s, layer, screen, filled ? nullptr : out);
    s.xa = xa;
    s.xb = xb;
    if (!row) continue;
    if (filled) mergeFilled(p, layer, screen, reach, xa, xb, row->key + kOrigin, out);
    else mergeKeys(p, layer, screen, la, lb, row->key + kOrigin, out);
  }
  if ((enable >> 4) & 1) {
    if (!s.objectsValid && !windowOn(p, 4, screen) && !(screen == 0 && ((s.subLayers >> 4) & 1)))
      mergeObjects(s, out);
    else if (const int32_t *objects = objectKeys(s))
      mergeKeys(p, 4, screen, s.xa, s.xb, objects, out);
  }
}


// The colour-math step of a line: main keys, sub keys (read only with the sub screen as the
// source), the colour window (-1 inside) and the settings below give the output pixels.
struct Compose {
  const uint16_t *cgram;
  const uint32_t *pal;      // output pixel of each CGRAM index at this brightness
  bool direct;              // direct colours may occur on this line (8-bit layers)
  int bright;               // INIDISP brightness 0-15
  bool clipped[2];          // outside, inside the colour window: main colour clipped to black
  uint32_t mathCodes[2];    // outside, inside: the layer codes (bits 0-5) that take colour math
  int fixed;                // fixed colour, 15 bits
  bool subtract, half, addSub;
};

// 0-31 to 0-255 at brightness b: ((c << 3) | (c >> 2)) x b / 15, the division as a multiply
// (exact for every product up to 255 x 15).
inline uint32_t expandChannel(int c, int b) { return uint32_t((((c << 3) | (c >> 2)) * b * 0x8889) >> 19); }

// The 15-bit colour of a key: its CGRAM entry, or its direct colour.
inline int keyColour(const uint16_t *cgram, int32_t k) { return (k & kDirect) ? k & 0x7FFF : cgram[k & 0xFF] & 0x7FFF; }

inline uint32_t composePixel(const Compose &c, int32_t k, int32_t sk, int32_t w) {
  const int in = w & 1;
  const int C = c.clipped[in] ? 0 : keyColour(c.cgram, k);
  int r = C & 31, g = (C >> 5) & 31, b = C >> 10;
  if ((uint32_t(k) >> 16) & c.mathCodes[in]) {
    int S = c.fixed;
    bool halve = c.half && !c.clipped[in];  // a main colour clipped to black is not halved
    if (c.addSub) {
      if (!(sk & kCodeBackdrop)) S = keyColour(c.cgram, sk);
      else halve = false;  // a transparent sub screen: the fixed colour, not halved
    }
    ppu_colorMath(&r, &g, &b, S & 31, (S >> 5) & 31, S >> 10, c.subtract, halve);
  }
  return expandChannel(r, c.bright) << 16 | expandChannel(g, c.bright) << 8 | expandChannel(b, c.bright);
}

// The output pixel of every CGRAM index at brightness `bright`, rebuilt when CGRAM or the
// brightness changed since the last line (kept outside the PPU record, which this path
// leaves as the reference path does).
const uint32_t *outputPalette(const uint16_t *cgram, int bright) {
  struct Cache {
    bool valid = false;
    int bright = -1;
    uint16_t cgram[256];
    uint32_t out[256];
  };
  static thread_local Cache cache;
  if (!cache.valid || cache.bright != bright || std::memcmp(cache.cgram, cgram, sizeof cache.cgram)) {
    std::memcpy(cache.cgram, cgram, sizeof cache.cgram);
    cache.bright = bright;
    cache.valid = true;
    for (int i = 0; i < 256; i++) {
      const int C = cgram[i] & 0x7FFF;
      cache.out[i] = expandChannel(C & 31, bright) << 16 | expandChannel((C >> 5) & 31, bright) << 8 |
                     expandChannel(C >> 10, bright);
    }
  }
  return cache.out;
}

// Whether a mode index has an 8-bit layer (the only ones that draw direct colours).
inline bool directLayers(int mi) {
  for (int l = 0; l < 4; l++)
    if (bit_depths_per_mode[mi][l] == 8) return true;
  return false;
}

#if defined(__SSE2__)
// Eight pixels at once in 16-bit lanes: the same steps as composePixel without branches.
inline __m128i pack16(__m128i lo, __m128i hi) { return _mm_packs_epi32(lo, hi); }

inline __m128i expand8(__m128i ch, __m128i bright, bool full) {
  __m128i e = _mm_or_si128(_mm_slli_epi16(ch, 3), _mm_srli_epi16(ch, 2));
  if (full) return e;
  return _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(e, bright), _mm_set1_epi16(int16_t(0x8889))), 3);
}

inline __m128i select16(__m128i m, __m128i a, __m128i b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); }

// The 15-bit colours of eight keys (CGRAM entries looked up one by one, direct colours kept).
inline __m128i keyColours8(const uint16_t *cgram, __m128i k0, __m128i k1) {
  const __m128i v = pack16(_mm_srai_epi32(_mm_slli_epi32(k0, 16), 16), _mm_srai_epi32(_mm_slli_epi32(k1, 16), 16));
  __m128i looked = _mm_setzero_si128();
  looked = _mm_insert_epi16(looked, cgram[_mm_extract_epi16(v, 0) & 0xFF], 0);
  looked = _mm_insert_epi16(looked, cgram[_mm_extract_epi16(v, 1) & 0xFF], 1);
  looked = _mm_insert_epi16(looked, cgram[_mm_extract_epi16(v, 2) & 0xFF], 2);
  looked = _mm_insert_epi16(looked, cgram[_mm_extract_epi16(v, 3) & 0xFF], 3);
  looked = _mm_insert_epi16(looked, cgram[_mm_extract_epi16(v, 4) & 0xFF], 4);
  looked = _mm_insert_epi16(looked, cgram[_mm_extract_epi16(v, 5) & 0xFF], 5);
  looked = _mm_insert_epi16(looked, cgram[_mm_extract_epi16(v, 6) & 0xFF], 6);
  looked = _mm_insert_epi16(looked, cgram[_mm_extract_epi16(v, 7) & 0xFF], 7);
  const __m128i direct = _mm_srai_epi16(v, 15);  // bit 15 set: a direct colour
  return _mm_and_si128(select16(direct, v, looked), _mm_set1_epi16(0x7FFF));
}
#endif

void composeRow(const Compose &c, const int32_t *mainK, const int32_t *subK, const int32_t *cw, int xa, int xb,
                uint32_t *out) {
  int x = xa;
#if defined(__SSE2__)
  const __m128i codeMask = _mm_set1_epi32(0x7F), five = _mm_set1_epi16(31);
  const __m128i zero = _mm_setzero_si128();
  const __m128i clipIn = _mm_set1_epi16(c.clipped[1] ? -1 : 0), clipOut = _mm_set1_epi16(c.clipped[0] ? -1 : 0);
  const __m128i mathIn = _mm_set1_epi16(int16_t(c.mathCodes[1])), mathOut = _mm_set1_epi16(int16_t(c.mathCodes[0]));
  const __m128i fr = _mm_set1_epi16(int16_t(c.fixed & 31)), fg = _mm_set1_epi16(int16_t((c.fixed >> 5) & 31)),
                fb = _mm_set1_epi16(int16_t(c.fixed >> 10));
  const __m128i half = _mm_set1_epi16(c.half ? -1 : 0), backdrop = _mm_set1_epi16(int16_t(kCodeBackdrop >> 16));
  const __m128i bright = _mm_set1_epi16(int16_t(c.bright));
  const bool full = c.bright == 15;
  const __m128i clipIn32 = _mm_set1_epi32(c.clipped[1] ? -1 : 0), clipOut32 = _mm_set1_epi32(c.clipped[0] ? -1 : 0);
  for (; x + 8 <= xb; x += 8) {
    const __m128i k0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(mainK + x));
    const __m128i k1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(mainK + x + 4));
    const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cw + x));
    const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cw + x + 4));
    const __m128i w = pack16(w0, w1);
    const __m128i code = pack16(_mm_and_si128(_mm_srli_epi32(k0, 16), codeMask),
                                _mm_and_si128(_mm_srli_epi32(k1, 16), codeMask));
    const __m128i math = _mm_xor_si128(_mm_cmpeq_epi16(_mm_and_si128(code, select16(w, mathIn, mathOut)), zero),
                                       _mm_set1_epi16(-1));
    const bool anyMath = _mm_movemask_epi8(math) != 0;
    if (!anyMath && !c.direct) {
      // No colour math here: each pixel is its CGRAM entry's output colour, or black where
      // the colour window clips it.
      alignas(16) uint32_t looked[8];
      alignas(16) int32_t keys[8];
      _mm_store_si128(reinterpret_cast<__m128i *>(keys), k0);
      _mm_store_si128(reinterpret_cast<__m128i *>(keys + 4), k1);
      for (int i = 0; i < 8; i++) looked[i] = c.pal[keys[i] & 0xFF];
      const __m128i kill0 = select16(w0, clipIn32, clipOut32), kill1 = select16(w1, clipIn32, clipOut32);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x),
                       _mm_andnot_si128(kill0, _mm_load_si128(reinterpret_cast<const __m128i *>(looked))));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x + 4),
                       _mm_andnot_si128(kill1, _mm_load_si128(reinterpret_cast<const __m128i *>(looked + 4))));
      continue;
    }
    const __m128i clipped = select16(w, clipIn, clipOut);
    const __m128i col = _mm_andnot_si128(clipped, keyColours8(c.cgram, k0, k1));
    __m128i r = _mm_and_si128(col, five), g = _mm_and_si128(_mm_srli_epi16(col, 5), five),
            b = _mm_srli_epi16(col, 10);
    if (anyMath) {
      __m128i sr = fr, sg = fg, sb = fb, halve = _mm_andnot_si128(clipped, half);
      if (c.addSub) {
        const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(subK + x));
        const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(subK + x + 4));
        const __m128i scol = keyColours8(c.cgram, s0, s1);
        const __m128i scode = pack16(_mm_and_si128(_mm_srli_epi32(s0, 16), codeMask),
                                     _mm_and_si128(_mm_srli_epi32(s1, 16), codeMask));
        const __m128i bd = _mm_cmpeq_epi16(_mm_and_si128(scode, backdrop), backdrop);
        sr = select16(bd, fr, _mm_and_si128(scol, five));
        sg = select16(bd, fg, _mm_and_si128(_mm_srli_epi16(scol, 5), five));
        sb = select16(bd, fb, _mm_srli_epi16(scol, 10));
        halve = _mm_andnot_si128(bd, halve);
      }
      __m128i mr, mg, mb;
      if (c.subtract) {
        mr = _mm_sub_epi16(r, sr);
        mg = _mm_sub_epi16(g, sg);
        mb = _mm_sub_epi16(b, sb);
      } else {
        mr = _mm_add_epi16(r, sr);
        mg = _mm_add_epi16(g, sg);
        mb = _mm_add_epi16(b, sb);
      }
      mr = select16(halve, _mm_srai_epi16(mr, 1), mr);
      mg = select16(halve, _mm_srai_epi16(mg, 1), mg);
      mb = select16(halve, _mm_srai_epi16(mb, 1), mb);
      mr = _mm_min_epi16(_mm_max_epi16(mr, zero), five);
      mg = _mm_min_epi16(_mm_max_epi16(mg, zero), five);
      mb = _mm_min_epi16(_mm_max_epi16(mb, zero), five);
      r = select16(math, mr, r);
      g = select16(math, mg, g);
      b = select16(math, mb, b);
    }
    const __m128i gb = _mm_or_si128(_mm_slli_epi16(expand8(g, bright, full), 8), expand8(b, bright, full));
    const __m128i rr = expand8(r, bright, full);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_unpacklo_epi16(gb, rr));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x + 4), _mm_unpackhi_epi16(gb, rr));
  }
#endif
  for (; x < xb; x++) out[x] = composePixel(c, mainK[x], c.addSub ? subK[x] : 0, cw[x]);
}

}  // namespace

void ppu_draw_pixel_line_spans(Ppu *p, int line) {
  if (!p->pixels || line < 1 || line - 1 >= p->rows) return;
  const int size = (p->mosaic >> 4) + 1;
  if ((p->bgmode & 7) == 7) ppu_mode7LineStart(p, (p->mosaic & 1) ? ppu_mosaicLine(p, line) : line);
  uint32_t *row = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(p->pixels) + size_t(line - 1) * p->pitch);
  const int rowW = int(p->pitch / 4);
  const int A = p->extraAlloc, L = p->extraLeft, R = p->extraRight;
  const int xa = std::max({-L, -A, -kOrigin}), xb = std::min({256 + R, rowW - A, kEntries - kOrigin});
  if (p->inidisp & 0x80) {
    ppu_blankRow(p, row);
    return;
  }
  if (xa >= xb) return;
  uint32_t *out = row + A;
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
  s.objectsValid = false;

  alignas(16) static thread_local int32_t mainKeys[kEntries], subKeys[kEntries];
  int32_t *mainK = mainKeys + kOrigin, *subK = subKeys + kOrigin;
  const uint8_t cgwsel = p->cgwsel, cgadsub = p->cgadsub;
  const int clip = (cgwsel >> 6) & 3, prevent = (cgwsel >> 4) & 3;
  const bool addSub = cgwsel & 2;
  const bool anyMath = (cgadsub & 0x3F) && prevent != 3;
  alignas(16) static thread_local int32_t colourWindow[kEntries];
  int32_t *cw = colourWindow + kOrigin;
  Hull hulls[2];
  Runs runs;
  if (clip == 1 || clip == 2 || prevent == 1 || prevent == 2) {
    windowMask(p, 5, xa, xb, cw, hulls, &runs);
  } else {
    std::fill(cw + xa, cw + xb, 0);
    hulls[0] = Hull{xa, xb};
    runs.n = 1;
    runs.first[0] = xa;
    runs.end[0] = xb;
    runs.in[0] = false;
  }
  // The sub screen is read only where colour math may apply: with math only inside (or only
  // outside) the colour window, over the columns from the first to the last such.
  int sa = xa, sb = xb;
  if (prevent == 1 || prevent == 2) {
    sa = hulls[prevent == 1 ? 1 : 0].first;
    sb = hulls[prevent == 1 ? 1 : 0].end;
  }
  const bool subRead = addSub && anyMath && sa < sb;
  s.subLayers = subRead ? uint8_t(p->ts & g_snes_ppu_dbg_layer_mask & 31) : 0;
  resolveScreen(s, 0, mainK);
  if (subRead) {
    {
      s.xa = sa;
      s.xb = sb;
      resolveScreen(s, 1, subK);
      s.xa = xa;
      s.xb = xb;
    }
  }
  Compose c;
  c.cgram = p->cgram;
  c.bright = p->inidisp & 15;
  c.pal = outputPalette(p->cgram, c.bright);
  c.direct = (p->cgwsel & 1) && directLayers(s.mi);
  // By the colour window (outside, inside): whether the main colour is clipped to black and
  // which layer codes take colour math.
  c.clipped[0] = clip == 3 || clip == 1;
  c.clipped[1] = clip == 3 || clip == 2;
  c.mathCodes[0] = (prevent == 0 || prevent == 2) ? cgadsub & 0x3Fu : 0u;
  c.mathCodes[1] = (prevent == 0 || prevent == 1) ? cgadsub & 0x3Fu : 0u;
  c.fixed = p->coldata & 0x7FFF;
  c.subtract = cgadsub & 0x80;
  c.half = cgadsub & 0x40;
  c.addSub = addSub;
  // Span by span of the colour window: where no colour math can apply the pixels are plain
  // palette colours (or black where clipped).
  for (int k = 0; k < runs.n; k++) {
    const int a = runs.first[k], b = runs.end[k], in = runs.in[k];
    if (c.direct || c.mathCodes[in]) {
      composeRow(c, mainK, subK, cw, a, b, out);
    } else if (c.clipped[in]) {
      std::memset(out + a, 0, size_t(b - a) * 4);
    } else {
      // The colour index is a key's low byte.
      const uint8_t *index = reinterpret_cast<const uint8_t *>(mainK + a);
      uint32_t *o = out + a;
      const int n = b - a;
      int i = 0;
      for (; i + 4 <= n; i += 4) {
        o[i] = c.pal[index[4 * i]];
        o[i + 1] = c.pal[index[4 * i + 4]];
        o[i + 2] = c.pal[index[4 * i + 8]];
        o[i + 3] = c.pal[index[4 * i + 12]];
      }
      for (; i < n; i++) o[i] = c.pal[index[4 * i]];
    }
  }
}
