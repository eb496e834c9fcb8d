// Helpers shared by the PPU's drawing files.
#pragma once

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "snes/ppu.h"
#include "snes/ppu_planes.h"

inline void ppu_fillLine(uint16_t *line, uint16_t value) {
  for (int i = 0; i < PPU_LINE_ENTRIES; i++) line[i] = value;
}
// Forced blank: every compositor clears the whole widened output row, margins included
// (256 + 2 x allocated extra pixels, at most the bound row).
inline void ppu_blankRow(const Ppu *p, uint32_t *row) {
  const int n = 256 + 2 * int(p->extraAlloc), rowW = int(p->pitch / 4);
  std::memset(row, 0, size_t(n < rowW ? n : rowW) * 4);
}
// A band [first, end) of lines is active on `line` when first <= line < end.
bool ppu_bandActive(const uint8_t band[2], int line);

// Where a BG layer shows on a line of the widened picture, the same in every compositor: at
// its own columns over its margin extents [first, end), and in modes 0 and 1 by its margin
// policy elsewhere (mirrored, repeated or stretched copies of its columns 0..255, the
// layer's window read at the copied column).
struct PpuLayerReach {
  int first, end;     // columns drawn from themselves
  int fill;           // kPpuFillNone, kPpuFillRepeat, kPpuFillMirror or kPpuFillStretch
  int left, right;    // repeat and mirror: margin widths filled
  int alloc;          // stretch: the allocated extra columns on each side
};
enum { kPpuFillNone, kPpuFillRepeat, kPpuFillMirror, kPpuFillStretch };
void ppu_layerReach(const Ppu *p, int layer, int line, PpuLayerReach *out);
// The column whose pixel the layer shows at x (x itself within the extents, one of 0..255
// where a policy fills), or false where the layer shows nothing at x.
inline bool ppu_reachColumn(const PpuLayerReach &r, int x, int *src) {
  if (x >= r.first && x < r.end) {
    *src = x;
    return true;
  }
  int c;
  switch (r.fill) {
    case kPpuFillStretch: {
      const int W = 256 + 2 * r.alloc, i = x + r.alloc;
      if (i < 0 || i >= W) return false;
      c = (i * 256) / W;  // 0..255 for i in [0, W)
      break;
    }
    case kPpuFillRepeat:
    case kPpuFillMirror:
      // Mirroring does not repeat the edge column: x = -1 shows column 1, x = 256 column 254.
      if (x < 0 && x >= -r.left) c = r.fill == kPpuFillRepeat ? x + 256 : -x;
      else if (x >= 256 && x <= 255 + r.right) c = r.fill == kPpuFillRepeat ? x - 256 : 510 - x;
      else return false;
      break;
    default: return false;
  }
  if (c < 0 || c >= 256) return false;
  *src = c;
  return true;
}

// Merges 8 pixels (byte c = pixel value of column c, 0 = transparent) at depth z into 8 line
// entries: an entry takes z + pixel where the pixel is opaque and the entry is below z.
inline void ppu_merge8(uint16_t *t, uint64_t px, int z) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi16(int16_t(0x8000));
  __m128i pix = _mm_unpacklo_epi8(_mm_cvtsi64_si128(int64_t(px)), zero);
  __m128i tv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t));
  __m128i zv = _mm_set1_epi16(int16_t(z));
  __m128i below = _mm_cmplt_epi16(_mm_xor_si128(tv, bias), _mm_xor_si128(zv, bias));
  __m128i opaque = _mm_cmpgt_epi16(pix, zero);
  __m128i m = _mm_and_si128(below, opaque);
  __m128i out = _mm_or_si128(_mm_and_si128(m, _mm_add_epi16(zv, pix)), _mm_andnot_si128(m, tv));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(t), out);
#else
  for (int i = 0; i < 8; i++, px >>= 8) {
    int v = int(px & 0xFF);
    if (v && t[i] < z) t[i] = uint16_t(z + v);
  }
#endif
}

// Object line entry base (without the pixel value) for palette p (0-7) and priority q (0-3).
// Colour math on one pixel: adds or subtracts the sub colour, halves when asked, and
// clamps each 5-bit channel.
inline void ppu_colorMath(int *r, int *g, int *b, int sr, int sg, int sb, bool subtract, bool halve) {
  if (subtract) {
    *r -= sr;
    *g -= sg;
    *b -= sb;
  } else {
    *r += sr;
    *g += sg;
    *b += sb;
  }
  if (halve) {
    *r >>= 1;
    *g >>= 1;
    *b >>= 1;
  }
  *r = *r < 0 ? 0 : (*r > 31 ? 31 : *r);
  *g = *g < 0 ? 0 : (*g > 31 ? 31 : *g);
  *b = *b < 0 ? 0 : (*b > 31 ? 31 : *b);
}

inline uint16_t ppu_objEntryBase(int palette, int priority) {
  return uint16_t(((priority << 14) ^ 0x2000) | ((palette >= 4 ? 4 : 6) << 8) | 0x80 | palette << 4);
}

// Horizontal mosaic: the distance of x (any sign) from the start of its block.
inline int ppu_mosaicOffset(int x, int size) { return ((x % size) + size) % size; }
// Vertical mosaic: the line whose row a mosaic layer shows on `line` (blocks of the mosaic
// size counted from the mosaic start line); `line` itself at size 1.
int ppu_mosaicLine(const Ppu *ppu, int line);

// Window edges on a widened line: an edge at the picture's border (left 0, right 255) runs on
// to the end of the margin, so a window drawn to the border covers the margin too.
inline void ppu_stretchWindowEdges(const Ppu *p, int *l1, int *r1, int *l2, int *r2) {
  if (!p->extraLeft && !p->extraRight) return;
  constexpr int kFar = PPU_LINE_ENTRIES;
  if (*l1 == 0) *l1 = -kFar;
  if (*r1 == 255) *r1 = kFar;
  if (*l2 == 0) *l2 = -kFar;
  if (*r2 == 255) *r2 = kFar;
}

// Helpers of the background sampling shared by both compositors: the mode index of the layer
// tables (8 = mode 1 with BG3 on top, 9 = mode 7 with EXTBG); the mode-7 line start into the
// record's latch; a layer's tile size (16 pixels wide in the hires modes, 16 tall with the
// layer's BGMODE bit); the source column X and row Y of a layer (modes 0-6) at screen column
// px of a line after mosaic, offset-per-tile, hires and interlace; and the tilemap entry and
// the 8 pixels (byte c = column c) of the tile row holding source columns group * 8 ..
// group * 8 + 7 at source row Y.
int ppu_pixelModeIndex(const Ppu *ppu);
void ppu_mode7LineStart(Ppu *ppu, int y);
void ppu_bgTileSize(const Ppu *ppu, int layer, bool *wide, bool *tall);
void ppu_bgSource(const Ppu *ppu, int layer, int px, int line, int screen, int *X, int *Y);
uint64_t ppu_bgTileRow(const Ppu *ppu, int layer, int bpp, bool wide, bool tall, int group, int Y, uint16_t *entryOut);
