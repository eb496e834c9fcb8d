// The scanline renderer: the per-line entry point, its set-up (brightness and mosaic tables,
// object line), the window span computation and the whole-line compositor (colour window,
// colour math, brightness, output pixels, widescreen cases).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "snes/ppu.h"
#include "base/env_switch.h"
#include "snes/ppu_internal.h"
#include "snes/ppu_renderer_iface.h"

uint8_t g_snes_ppu_dbg_layer_mask = 0xFF;
uint8_t kv_skip_pixels = 0, kv_defer_objects = 0, kv_skip_objects = 0;
uint64_t (*kv_pixel_counter)(void) = nullptr;
double kv_tick_ms = 0.0, kv_pixel_ms = 0.0;

void KvPpuSkipPixels(int on) { kv_skip_pixels = on ? 1 : 0; }
int KvPpuPixelsSkipped(void) { return kv_skip_pixels; }
void KvPpuDeferObjects(int on) { kv_defer_objects = on ? 1 : 0; }
// Keeps the number, unlike the setters above: ppu_runLine accepts exactly 1 as permission for
// native sprites, so 2 does not enable them.
void KvPpuSkipObjects(int on) { kv_skip_objects = uint8_t(on); }
// Each call restarts the total at zero. A null counter turns timing off; tickMs is the length of
// one counter tick in milliseconds.
void KvPpuMeasurePixels(uint64_t (*counter)(void), double tickMs) {
  kv_pixel_counter = counter;
  kv_tick_ms = tickMs;
  kv_pixel_ms = 0.0;
}
double KvPpuPixelMilliseconds(void) { return kv_pixel_ms; }

namespace {
constexpr int kOrigin = PPU_LINE_ORIGIN;
// Entries 0-3 are AND masks and 4-7 the matching XOR masks for a 2-bit selector. Applied to the
// in-window bits they give: 0 all spans, 1 inside, 2 outside, 3 none.
constexpr uint8_t kCwBitsMod[8] = {0, 255, 255, 0, 255, 0, 255, 0};

// Output pixels [a, b) of line entries through the palette; eight entries of one colour (a
// flat area, the backdrop of an empty margin) are stored as one colour at once.
void lookupRow(uint32_t *out, const uint16_t *line, const uint32_t *pal, int a, int b) {
  int x = a;
#if defined(__SSE2__)
  const __m128i lowByte = _mm_set1_epi16(0xFF);
  for (; x + 8 <= b; x += 8) {
    // Masking off the high byte lets entries of different layers count as equal when their colour
    // index is the same.
    const __m128i e = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(line + x)), lowByte);
    const __m128i first = _mm_shufflelo_epi16(e, 0);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(e, _mm_unpacklo_epi64(first, first))) == 0xFFFF) {
      const __m128i c = _mm_set1_epi32(int32_t(pal[line[x] & 0xFF]));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), c);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x + 4), c);
      continue;
    }
    // The colour index is the entry's low byte.
    const uint8_t *index = reinterpret_cast<const uint8_t *>(line + x);
    uint32_t *o = out + x;
    for (int i = 0; i < 8; i++) o[i] = pal[index[2 * i]];
  }
#endif
  // Handles the last 0-7 columns after the vector loop, or the whole range without SSE2.
  for (; x < b; x++) out[x] = pal[line[x] & 0xFF];
}
}  // namespace

// Binds the output buffer. Unusable arguments unbind it and return false, after which
// PpuDrawWholeLine returns at once; renderFlags is stored either way.
bool PpuBeginDrawing(Ppu *ppu, uint32_t *pixels, uint32_t pitch, int rows, uint32_t renderFlags) {
  static bool maskRead = false;
  // The switch is read on the first call only, so a layer mask set later is not overwritten by the
  // next frame.
  if (!maskRead) {
    maskRead = true;
    int64_t mask = 0;
    if (KvSwitchNumber(KvSw("VIZAZUDIDE_LAYER_MASK"), &mask)) g_snes_ppu_dbg_layer_mask = uint8_t(mask);
  }
  ppu->renderFlags = renderFlags;
  // The pitch is in bytes and has to be a whole number of 4-byte pixels, because row widths are
  // computed as pitch / 4.
  if (!pixels || pitch < 4 || (pitch & 3) || rows <= 0) {
    ppu->pixels = nullptr;
    ppu->pitch = 0;
    ppu->rows = 0;
    return false;
  }
  ppu->pixels = pixels;
  ppu->pitch = pitch;
  ppu->rows = rows;
  return true;
}

// Builds three ranges in lut: 0-31 are plain channel levels, 32-62 are sums that saturate, and
// 63-126 are halved sums. The compositor picks clamping or halving just by adding an offset to its
// index.
void ppu_updateBrightness(Ppu *p) {
  uint8_t b = p->inidisp & 0xF;
  if (b == p->brightnessCache) return;
  p->brightnessCache = b;
  for (int i = 0; i < 32; i++) {
    // Widens 5 bits to 8, so 31 becomes 255. The multiply and shift divide by 15: at brightness
    // 15, 255 * 15 * 0x1112 >> 16 is 255 again.
    uint32_t k = uint32_t((i << 3) | (i >> 2));
    p->lut[i] = uint8_t(((k * b) * 0x1112u) >> 16);
  }
  for (int i = 32; i < 63; i++) p->lut[i] = p->lut[31];
  // The raw sum is halved before any clamping: 20 + 30 = 50 reads lut[25], not half of the
  // saturated level.
  for (int s = 0; s < 64; s++) p->lut[63 + s] = p->lut[s >> 1];
}

// Maps each column to the first column of its mosaic block: with size 4, column 7 gives 4. The
// size is 1-16, so a cached size of 0 can only mean that the table has not been built.
void ppu_updateMosaicTable(Ppu *p) {
  uint8_t size = uint8_t((p->mosaic >> 4) + 1);
  if (size == p->mosaicSizeCache) return;
  p->mosaicSizeCache = size;
  for (int x = 0; x < 256; x++) p->mosaicTable[x] = uint8_t(x - (x % size));
}

// ---- windows ---------------------------------------------------------------------------

void ppu_layerExtent(const Ppu *p, int layer, int line, int left, int right, int *outLeft, int *outRight) {
  *outLeft = *outRight = 0;
  // A zero mask places no restriction; a nonzero one keeps layers whose bit is clear at 256
  // columns.
  if (p->wsLayerMask && !((p->wsLayerMask >> layer) & 1)) return;
  if (((p->clampMask | p->mirrorMask | p->repeatMask) >> layer) & 1) return;
  if (ppu_bandActive(p->clampBand[layer], line) || ppu_bandActive(p->repeatBand[layer], line) ||
      ppu_bandActive(p->stretchBand[layer], line))
    return;
  // Layer 2 widens only from bg3WidenLine downwards, and a value of 0 keeps it narrow on every
  // line.
  if (layer == 2 && !(p->bg3WidenLine && p->bg3WidenLine <= line)) return;
  *outLeft = left;
  *outRight = right;
}

// Starts from the layer's own half-open range with no fill, then picks at most one margin policy.
// An active stretch band wins over repeat, and repeat wins over mirror.
void ppu_layerReach(const Ppu *p, int layer, int line, PpuLayerReach *out) {
  int L, R;
  ppu_layerExtent(p, layer, line, p->extraLeft, p->extraRight, &L, &R);
  *out = PpuLayerReach{-L, 256 + R, kPpuFillNone, 0, 0, int(p->extraAlloc)};
  // The margin policies belong to the drawers of modes 0 and 1; a layer with a policy has no
  // extents of its own (it is in the mirror or repeat mask, or in an active band).
  if ((p->bgmode & 7) > 1) return;
  const bool repeatBand = ppu_bandActive(p->repeatBand[layer], line);
  if (ppu_bandActive(p->stretchBand[layer], line)) {
    out->first = out->end = 0;  // every column, 0..255 too, shows a stretched one
    out->fill = kPpuFillStretch;
  } else if (repeatBand || (((p->repeatMask | p->mirrorMask) >> layer) & 1)) {
    out->fill = repeatBand || ((p->repeatMask >> layer) & 1) ? kPpuFillRepeat : kPpuFillMirror;
    // A repeat band fills the whole allocated margin, while the per-layer masks fill only the
    // margin currently in use.
    out->left = repeatBand ? int(p->extraAlloc) : p->extraLeft;
    out->right = repeatBand ? int(p->extraAlloc) : p->extraRight;
  }
}

// Keeps the edges strictly ascending. Values on or beyond the outer edges and duplicates are
// ignored, so no span is empty. Inserting 40 into {0, 256} gives {0, 40, 256} and a count of 2.
static void insertEdge(PpuWindowSpans *s, int v) {
  if (v <= s->edges[0] || v >= s->edges[s->count]) return;
  int k = 0;
  while (s->edges[k] < v) k++;
  if (s->edges[k] == v) return;
  // count spans have count + 1 edges, so the shift starts one past the last edge and runs
  // downwards to avoid overwriting unread values.
  for (int j = s->count + 1; j > k; j--) s->edges[j] = s->edges[j - 1];
  s->edges[k] = int16_t(v);
  s->count++;
}

// Splits the line at the window boundaries and sets bit k when span k is inside the combined
// window. Window 1 at 40..99 without margins gives edges {0, 40, 100, 256} and bits 0b010.
void PpuWindows_CalcWithExtra(PpuWindowSpans *out, const Ppu *p, int layer, int line, int left, int right) {
  // Four bits per layer, with 4 for objects and 5 for the colour window: bit 0 inverts window 1,
  // bit 1 enables it, and bits 2 and 3 do the same for window 2.
  int nib = ((p->w12sel | p->w34sel << 8 | p->wobjsel << 16) >> (4 * layer)) & 15;
  int L = left, R = right;
  // Objects and the colour window skip the per-layer policies and keep the margins passed in.
  if (layer < 4) ppu_layerExtent(p, layer, line, left, right, &L, &R);
  std::memset(out, 0, sizeof *out);
  out->count = 1;
  out->edges[0] = int16_t(-L);
  out->edges[1] = int16_t(256 + R);
  int l1 = p->wh[0], r1 = p->wh[1], l2 = p->wh[2], r2 = p->wh[3];
  // A window that touches a screen edge is carried on to the end of the margin; otherwise a
  // full-width window would stop at column 0 or 255.
  if (L || R) {
    if (l1 == 0) l1 = -L;
    if (r1 == 255) r1 = 255 + R;
    if (l2 == 0) l2 = -L;
    if (r2 == 255) r2 = 255 + R;
  }
  if ((p->windowExpansion >> layer) & 1) {
    // An empty window (left beyond right) is not expanded, since widening could make it cover
    // columns.
    if ((p->windowExpansionMode & 1) && l1 <= r1) {
      l1 = std::max(l1 - left, -L);
      r1 = std::min(r1 + right, 255 + R);
    }
    if ((p->windowExpansionMode & 2) && l2 <= r2) {
      l2 = std::max(l2 - left, -L);
      r2 = std::min(r2 + right, 255 + R);
    }
  }
  bool w1 = nib & 2, w2 = nib & 8;
  if (w1 && l1 <= r1) {
    insertEdge(out, l1);
    // Window positions are inclusive while spans are half-open, hence the + 1.
    insertEdge(out, r1 + 1);
  }
  if (w2 && l2 <= r2) {
    insertEdge(out, l2);
    insertEdge(out, r2 + 1);
  }
  // With both windows on, the layer's mask logic (WBGLOG for BG1-BG4, WOBJLOG for objects and
  // the colour window) combines them: OR, AND, XOR, XNOR.
  const int logic = layer < 4 ? (p->wbglog >> (2 * layer)) & 3 : (p->wobjlog >> (2 * (layer - 4))) & 3;
  uint16_t bits = 0;
  for (int k = 0; k < out->count; k++) {
    // Window state can change only at an edge, so testing the first column of a span settles all
    // of it.
    int x = out->edges[k];
    bool in1 = false, in2 = false;
    // An empty window holds no column, so inverting it covers the whole line.
    if (w1) in1 = (l1 <= r1 && x >= l1 && x <= r1) != ((nib & 3) == 3);
    if (w2) in2 = (l2 <= r2 && x >= l2 && x <= r2) != ((nib & 12) == 12);
    // A disabled window stays false here, so with one window on the OR is simply that window.
    bool in = in1 || in2;
    if (w1 && w2) in = logic == 0 ? (in1 || in2) : logic == 1 ? (in1 && in2) : logic == 2 ? (in1 != in2) : (in1 == in2);
    if (in) bits = uint16_t(bits | 1u << k);
  }
  out->bits = bits;
}

// Gives the result for a line without windows: one span over the layer's extent, with its bit
// clear.
void PpuWindows_Clear(PpuWindowSpans *out, const Ppu *p, int layer, int line) {
  int L, R;
  ppu_layerExtent(p, layer, line, p->extraLeft, p->extraRight, &L, &R);
  std::memset(out, 0, sizeof *out);
  out->count = 1;
  out->edges[0] = int16_t(-L);
  out->edges[1] = int16_t(256 + R);
}

// ---- overlays --------------------------------------------------------------------------

void PpuWriteOverlayRenderLine(Ppu *p, int slot, int line) {
  if (!ppu_overlayActive(p, slot, line)) return;
  if (line < 1 || line - 1 >= p->overlayRows[slot]) return;
  const PpuOverlayCapture &c = p->overlayCapture[slot];
  int W = int(p->overlayPitch[slot] / 4);
  // The 256 screen columns are centred in the surface: a width of 336 gives h = 40 and columns -40
  // to 295.
  int h = std::max((W - 256) / 2, 0);
  int a = std::max<int>(c.firstCol, -h), b = std::min<int>(c.endCol, W - h);
  // Bounds outside the line buffer skip the row altogether, as the loop below has no check of its
  // own.
  if (a >= b || a < -kOrigin || b > PPU_LINE_ENTRIES - kOrigin) return;
  const uint16_t *src = slot < 4 ? p->bgOverlayLine[slot] : p->objOverlayLine;
  uint32_t *row = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(p->overlaySurface[slot]) +
                                               size_t(line - 1) * p->overlayPitch[slot]);
  // The row is about to receive pixels, so its all-zero mark must go; otherwise PpuDrawWholeLine
  // would skip clearing it next time.
  p->overlayRowZero[slot][(line - 1) >> 3] &= uint8_t(~(1u << ((line - 1) & 7)));
  for (int x = a; x < b; x++) {
    uint8_t idx = uint8_t(src[x + kOrigin]);
    if (!idx) {
      // Index 0 is transparent and writes alpha 0; other indexes are written with full alpha.
      row[x + h] = 0;
      continue;
    }
    uint16_t C = p->cgram[idx];
    row[x + h] = 0xFF000000u | uint32_t(p->lut[C & 31]) << 16 | uint32_t(p->lut[(C >> 5) & 31]) << 8 | p->lut[(C >> 10) & 31];
  }
}

// ---- line entry points -----------------------------------------------------------------

static void prepareObjectLine(Ppu *p) {
  // Has to run before sprite evaluation, or objects of the previous line would remain.
  ppu_fillLine(p->objLine, PPU_EMPTY_ENTRY);
  if (p->overlaySurface[4]) ppu_fillLine(p->objOverlayLine, PPU_EMPTY_ENTRY);
}

static void drawLine(Ppu *p, int line) {
  if (p->renderFlags & PPU_RENDER_WHOLE_LINE) PpuDrawWholeLine(p, line);
  else ppu_draw_whole_line_legacy(p, line);
}

void KvPpuReferenceLine(Ppu *p, int line) {
  if (line < 0 || line > 239) return;
  PpuUpdateWidescreenOamHistory(p, line);
  if (line == 0) {
    ppu_updateMosaicTable(p);
    p->mosaicStartLine = 1;
    p->timeOver = 0;
    p->rangeOver = 0;
    p->evenOdd ^= 1;
    return;
  }
  if (!p->mosaicSizeCache) ppu_updateMosaicTable(p);
  ppu_updateBrightness(p);
  prepareObjectLine(p);
  // Bit 7 of inidisp is forced blanking: nothing will be shown, so sprites are not evaluated.
  p->lineHasObjects = (p->inidisp & 0x80) ? 0 : uint8_t(ppu_evaluateSprites(p, line - 1));
  drawLine(p, line);
}

void ppu_runLine(Ppu *p, int line) {
  if (line < 0 || line > 239) return;
  // Must come before the invalidation: the reference list forgets its slivers there, and could no
  // longer draw them into objLine.
  if (line == 0) KvObjMaterialize(p);
  KvObjInvalidate(p);
  const bool reference = KV_SWITCH_ON("KV_GPU_NATIVE_OBJ_REFERENCE");
  // Native sprites need pixels skipped, objects deferred or skip mode 1, and agreement from the
  // installed renderer.
  bool native = !reference && kv_skip_pixels && (kv_defer_objects || kv_skip_objects == 1) && KvNativePpuSupported(p);
  if (line == 0 || (!kv_skip_pixels && !kv_pixel_counter)) {
    KvPpuReferenceLine(p, line);
    return;
  }
  PpuUpdateWidescreenOamHistory(p, line);
  if (!p->mosaicSizeCache) ppu_updateMosaicTable(p);
  ppu_updateBrightness(p);
  prepareObjectLine(p);
  if (native) p->lineHasObjects = uint8_t(ppu_recordNativeSprites(p, line - 1));
  else p->lineHasObjects = (p->inidisp & 0x80) ? 0 : uint8_t(ppu_evaluateSprites(p, line - 1));
  if (!kv_skip_pixels) {
    // Only drawLine lies between the two counter readings, so sprite evaluation and set-up are not
    // in the total.
    uint64_t t0 = kv_pixel_counter ? kv_pixel_counter() : 0;
    drawLine(p, line);
    if (kv_pixel_counter) kv_pixel_ms += double(kv_pixel_counter() - t0) * kv_tick_ms;
  }
}

// ---- whole-line compositor -------------------------------------------------------------

void PpuDrawWholeLine(Ppu *p, int line) {
  if (!p->pixels || line < 1 || line - 1 >= p->rows) return;  // nothing bound, or beyond the buffer
  for (int s = 0; s < PPU_OVERLAY_SLOTS; s++)
    if (p->overlaySurface[s] && p->overlayPitch[s] && line - 1 < p->overlayRows[s]) {
      uint8_t &zero = p->overlayRowZero[s][(line - 1) >> 3];
      const uint8_t bit = uint8_t(1u << ((line - 1) & 7));
      if (zero & bit) continue;  // still clear from an earlier line
      std::memset(reinterpret_cast<uint8_t *>(p->overlaySurface[s]) + size_t(line - 1) * p->overlayPitch[s], 0,
                  p->overlayPitch[s]);
      zero |= bit;
    }
  uint32_t *row = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(p->pixels) + size_t(line - 1) * p->pitch);
  const int rowW = int(p->pitch / 4);
  const int A = p->extraAlloc, L = p->extraLeft, R = p->extraRight;
  if (p->inidisp & 0x80) {
    // A blanked line still writes its row as zeros, limited to the bound width. The overlay rows
    // were already cleared above.
    std::memset(row, 0, size_t(std::min(256 + 2 * A, rowW)) * 4);
    return;
  }
  ppu_fillLine(p->mainLine, PPU_EMPTY_ENTRY);
  PpuDrawBackgrounds(p, line, 0);
  if (p->enhancer && (L || R)) p->enhancer(p, line, 0, p->enhancerCtx);
  bool subDrawn = false;
  // The sub screen matters only if it is the chosen operand, math is not disabled everywhere and
  // some class takes part. When the first test passes but another fails, mathMask is 0 below, so
  // the stale subLine is never read.
  if ((p->cgwsel & 2) && (p->cgwsel & 0x30) != 0x30 && (p->cgadsub & 0x3F)) {
    ppu_fillLine(p->subLine, PPU_EMPTY_ENTRY);
    if (p->ts) {
      PpuDrawBackgrounds(p, line, 1);
      if (p->enhancer && (L || R)) p->enhancer(p, line, 1, p->enhancerCtx);
      subDrawn = true;
    }
  }

  // Margin classification.
  bool always = p->hudSplit & 0x80;
  int split = p->hudSplit & 0x7F;
  // True on lines outside the band from hudBandLine to 223, when objects are being shifted and
  // margins are allocated.
  bool J = p->hudBandLine && !(line < 224 && line >= p->hudBandLine) && (p->oamShift1Count || p->oamShift2Count) && A;
  int anchor = ppu_anchorLayer(p, line);
  bool widened = false, showBg3 = false, showAnchor = false, showObj = false;
  PpuWindowSpans w;
  if (always && split > line && A) {
    widened = showBg3 = showAnchor = true;
    showObj = J;
  } else if (always && A && (anchor >= 0 || J)) {
    widened = showAnchor = true;
    showObj = J;
  } else if (A) {
    bool band = split > line;
    for (int l = 0; l < 4 && !band; l++)
      band = ppu_bandActive(p->repeatBand[l], line) || ppu_bandActive(p->stretchBand[l], line);
    if (band) {
      PpuWindows_CalcWithExtra(&w, p, 5, line, L, R);
      // A band widens the row only if the colour window leaves the line as one span outside it.
      widened = w.count == 1 && !(w.bits & 1);
    }
  }
  // A widened row needs spans reaching the full allocated margin on both sides, so any earlier
  // result is recomputed.
  if (widened) PpuWindows_CalcWithExtra(&w, p, 5, line, A, A);
  else PpuWindows_CalcWithExtra(&w, p, 5, line, L, R);
  // In the band case nothing is admitted either, so columns beyond the current margins come out
  // black.
  if (!showAnchor) anchor = -1;

  // Colours of the 256 CGRAM entries through the brightness table (rebuilt on change).
  const uint8_t *T = p->lut;
  // Comparing all of CGRAM catches any colour change, so code that writes it need not report the
  // change.
  if (!p->palValid || p->palBrightness != p->brightnessCache || std::memcmp(p->palCgram, p->cgram, sizeof p->cgram)) {
    for (int i = 0; i < 256; i++) {
      uint16_t C = p->cgram[i];
      p->palOut[i] = uint32_t(T[C & 31]) << 16 | uint32_t(T[(C >> 5) & 31]) << 8 | T[(C >> 10) & 31];
    }
    std::memcpy(p->palCgram, p->cgram, sizeof p->cgram);
    p->palBrightness = p->brightnessCache;
    p->palValid = 1;
  }
  const uint32_t *pal = p->palOut;
  const uint16_t fixed = p->coldata;
  const bool addSub = p->cgwsel & 2;
  const bool half = p->cgadsub & 0x40;
  const bool subtract = p->cgadsub & 0x80;
  // Adding or subtracting black without halving changes nothing, so such lines can use the quick
  // lookup.
  const bool trivial = !subDrawn && fixed == 0 && !half;
  const int clipSel = (p->cgwsel >> 6) & 3, mathSel = (p->cgwsel >> 4) & 3;
  // A set bit means the main colour is kept in that span. With window bits 0b010 and selector 2
  // the result is 0b11111101: only span 1 is clipped to black.
  const uint8_t clipBits = uint8_t((w.bits & kCwBitsMod[clipSel]) ^ kCwBitsMod[clipSel + 4]);
  const uint8_t mathBits = uint8_t((w.bits & kCwBitsMod[mathSel]) ^ kCwBitsMod[mathSel + 4]);
  // Offsetting the pointer lets screen columns index it directly, including the negative ones of
  // the left margin.
  const uint16_t *mainL = p->mainLine + kOrigin;
  const uint16_t *subL = p->subLine + kOrigin;
  // Loop invariants held in locals: the stores through `row` may alias the PPU record.
  const uint16_t *cgram = p->cgram;
  const uint8_t cgadsub = p->cgadsub;
  // Layers admitted into the widened margins (bit c for colour class c).
  uint32_t admitMask = 0;
  if (showBg3) admitMask |= 1u << 2;
  if (anchor >= 0 && anchor < 16) admitMask |= 1u << anchor;
  // Objects use classes 4 and 6. mathMask has bits 0-5 only, so class 6 is shown without colour
  // math.
  if (showObj) admitMask |= 1u << 4 | 1u << 6;

  for (int k = 0; k < w.count; k++) {
    int x0 = std::max<int>(w.edges[k], -A), x1 = std::min<int>(w.edges[k + 1], 256 + A);
    x0 = std::max(x0, -A);
    x1 = std::min(x1, rowW - A);  // never past the bound row
    if (x0 >= x1) continue;
    const int m = ((clipBits >> k) & 1) ? 31 : 0;
    const bool mathOk = ((mathBits >> k) & 1) && !trivial;
    // Colour classes 0-5 that take colour math in this span.
    const uint32_t mathMask = mathOk ? (cgadsub & 0x3Fu) : 0u;
    // The columns outside [-L, 256 + R) of a widened row show only the admitted layers.
    const int c0 = widened ? std::clamp(-L, x0, x1) : x0;
    // Using c0 as the lower bound leaves a span wholly in a margin with an empty centre. With L =
    // R = 0, a span -40..20 has its centre at 0..20, and a span 256..296 has none.
    const int c1 = widened ? std::clamp(256 + R, c0, x1) : x1;
    for (int x = x0; x < x1; x++) {
      // Reached once, at the first centre column. Without math the centre is written in one go and
      // x jumps to c1; with math it continues column by column.
      if (x == c0 && x < c1) {
        // The centre of the row: no margin test, and without colour math a plain lookup.
        if (!mathMask) {
          uint32_t *out = row + A;
          if (m) lookupRow(out, mainL, pal, x, c1);
          else std::fill(out + x, out + c1, 0u);
          x = c1;
          if (x >= x1) break;
        }
      }
      uint16_t v = mainL[x];
      // An entry holds its colour class in bits 8-11 and its CGRAM index in the low byte.
      int c = (v >> 8) & 15;
      uint32_t *out = row + x + A;
      if ((x < c0 || x >= c1) && !((admitMask >> c) & 1)) {
        *out = 0;
        continue;
      }
      if (!((mathMask >> c) & 1)) {
        *out = m ? pal[v & 0xFF] : 0;
        continue;
      }
      uint16_t C = cgram[v & 0xFF];
      // m is 31 or 0, so one AND both extracts the channel and applies the clip to black.
      int r = C & m, g = (C >> 5) & m, b = (C >> 10) & m;
      uint16_t O = fixed;
      // A main colour clipped to black is not halved: the result is the other operand.
      int tab = (half && m) ? 63 : 0;
      if (addSub) {
        int s = subL[x] & 0xFF;
        // Index 0 means no sub-screen pixel here: the fixed colour stays as the operand and the
        // result is not halved.
        if (s == 0) tab = 0;
        else O = cgram[s];
      }
      int r2 = O & 31, g2 = (O >> 5) & 31, b2 = (O >> 10) & 31;
      if (subtract) {
        // Stopping at 0 also keeps the lut index from going negative.
        r = std::max(r - r2, 0);
        g = std::max(g - g2, 0);
        b = std::max(b - b2, 0);
      } else {
        // Sums reach at most 62 and are clamped by the table: 20 + 30 = 50 reads lut[50], which
        // equals lut[31], or lut[113], which equals lut[25], when halving.
        r += r2;
        g += g2;
        b += b2;
      }
      *out = uint32_t(T[tab + r]) << 16 | uint32_t(T[tab + g]) << 8 | T[tab + b];
    }
  }
  // Slot 4 is filled from objOverlayLine, independently of the row just composed.
  PpuWriteOverlayRenderLine(p, 4, line);
}
