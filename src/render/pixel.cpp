// Pixel primitives shared by every part of the renderer that composes a pixel itself:
// character decoding (with a decode cache of 4-bpp rows), object pixels, the window test,
// SNES colour math with master brightness, the tilemap lookup and background samples.
#include <algorithm>
#include <cstring>

#include "render/renderer_internal.h"
#include "snes/ppu.h"

namespace {

// One decoded 4-bpp character row per VRAM word address: the two words it was decoded
// from and its eight pixel values (index = bit position). Zeroed storage is a correct
// decoding of two zero words, so the cache needs no invalidation.
struct DecodedRow {
  uint16_t w0, w1;
  uint8_t value[8];
};
DecodedRow s_decoded[32768];

const DecodedRow &decode_4bpp(uint32_t a, uint16_t w0, uint16_t w1) {
  DecodedRow &d = s_decoded[a & 0x7FFF];
  if (d.w0 != w0 || d.w1 != w1) {
    for (int b = 0; b < 8; b++)
      d.value[b] = uint8_t(((w0 >> b) & 1) | ((w0 >> (b + 7)) & 2) | (((w1 >> b) & 1) << 2) | (((w1 >> (b + 8)) & 1) << 3));
    d.w0 = w0;
    d.w1 = w1;
  }
  return d;
}

uint16_t vram_word(const Ppu *ppu, uint32_t a) { return ppu->vram[a & 0x7FFF]; }

bool in_window(uint8_t left, uint8_t right, int x) { return left <= x && x <= right; }

}  // namespace

int tile_pixel(const Ppu *ppu, uint32_t entry, uint32_t base, int x, int y, int bpp, int palette_base) {
  if (!ppu || bpp <= 0) return 0;
  const int r = (entry & 0x8000) ? 7 - (y & 7) : (y & 7);
  const int b = (entry & 0x4000) ? (x & 7) : 7 - (x & 7);
  const uint32_t a = base + (entry & 0x3FF) * 4u * uint32_t(bpp) + uint32_t(r);
  const int palette = int((entry >> 10) & 7);
  int value = 0;
  if (bpp == 4) {
    value = decode_4bpp(a, vram_word(ppu, a), vram_word(ppu, a + 8)).value[b];
    return value ? palette_base + palette * 16 + value : 0;
  }
  for (int k = 0; k < bpp / 2; k++) {
    const uint16_t w = vram_word(ppu, a + 8u * uint32_t(k));
    value |= ((w >> b) & 1) << (2 * k);
    value |= ((w >> (b + 8)) & 1) << (2 * k + 1);
  }
  return value ? palette_base + (palette << bpp) + value : 0;
}

int KvRendererSpriteSize(const Ppu *ppu, int entry) {
  const int large = (ppu->oam[512 + (entry >> 2)] >> ((entry & 3) * 2 + 1)) & 1;
  return spriteSizes[ppu->obsel >> 5][large];
}

int sprite_pixel(const Ppu *ppu, int entry, int column, int row) {
  if (!ppu || entry < 0 || entry > 127) return 0;
  const uint32_t w = uint32_t(ppu->oam[entry * 4 + 2]) | uint32_t(ppu->oam[entry * 4 + 3]) << 8;
  return KvRendererSpriteWordPixel(ppu, w, KvRendererSpriteSize(ppu, entry), column, row);
}

int KvRendererSpriteWordPixel(const Ppu *ppu, uint32_t w, int s, int column, int row) {
  if (column < 0 || row < 0 || column >= s || row >= s) return 0;
  const int r = (w & 0x8000) ? s - 1 - row : row;
  const int c = (w & 0x4000) ? s - 1 - column : column;
  const uint32_t name = w & 0xFF;
  const uint32_t tile = ((name + 16u * uint32_t(r >> 3)) & 0xF0) | ((name + uint32_t(c >> 3)) & 0x0F);
  const uint32_t character = tile | ((w >> 9) & 7) << 10;
  uint32_t base = uint32_t(ppu->obsel & 7) * 8192u;
  if (w & 0x100) base += uint32_t((ppu->obsel >> 3) & 3) * 4096u + 4096u;
  return tile_pixel(ppu, character, base, c, r, 4, 128);
}

bool KvRendererWindowMask(const Ppu *ppu, int layer, int x) {
  uint8_t sel = 0, logic = 0;
  switch (layer) {
    case 0: sel = ppu->w12sel & 15; logic = ppu->wbglog & 3; break;
    case 1: sel = ppu->w12sel >> 4; logic = (ppu->wbglog >> 2) & 3; break;
    case 2: sel = ppu->w34sel & 15; logic = (ppu->wbglog >> 4) & 3; break;
    case 3: sel = ppu->w34sel >> 4; logic = (ppu->wbglog >> 6) & 3; break;
    case KV_WINDOW_OBJ: sel = ppu->wobjsel & 15; logic = ppu->wobjlog & 3; break;
    case KV_WINDOW_COLOUR: sel = ppu->wobjsel >> 4; logic = (ppu->wobjlog >> 2) & 3; break;
    default: return false;
  }
  const bool e1 = sel & 2, e2 = sel & 8;
  const bool w1 = in_window(ppu->wh[0], ppu->wh[1], x) != bool(sel & 1);
  const bool w2 = in_window(ppu->wh[2], ppu->wh[3], x) != bool(sel & 4);
  if (e1 && e2) {
    switch (logic) {
      case 0: return w1 || w2;
      case 1: return w1 && w2;
      case 2: return w1 != w2;
      default: return w1 == w2;
    }
  }
  if (e1) return w1;
  if (e2) return w2;
  return false;
}

bool KvRendererWindowHidden(const Ppu *ppu, int layer, int screen, int x) {
  if (layer < 0 || layer > KV_WINDOW_OBJ) return false;
  const uint8_t enables = screen ? ppu->tsw : ppu->tmw;
  return ((enables >> layer) & 1) && KvRendererWindowMask(ppu, layer, x);
}

uint32_t KvRendererBgrToArgb(const Ppu *ppu, uint16_t c) {
  if (ppu->inidisp & 0x80) return 0xFF000000u;
  const uint8_t *t = ppu->lut;
  return 0xFF000000u | uint32_t(t[c & 31]) << 16 | uint32_t(t[(c >> 5) & 31]) << 8 | uint32_t(t[(c >> 10) & 31]);
}

namespace {

// Whether the colour of a pixel pair depends on the colour window at all.
bool composite_uses_window(const Ppu *ppu, int layer) {
  if (ppu->inidisp & 0x80) return false;
  const int clip = ppu->cgwsel >> 6, prevent = (ppu->cgwsel >> 4) & 3;
  const bool math_layer = layer >= 0 && layer < 6 && ((ppu->cgadsub >> layer) & 1);
  return !(clip == 0 && (prevent == 3 || !math_layer));
}

}  // namespace

uint32_t composite_color(const Ppu *ppu, int m, int layer, int s, int sub_layer, int x) {
  if (ppu->inidisp & 0x80) return 0xFF000000u;
  const int clip = ppu->cgwsel >> 6, prevent = (ppu->cgwsel >> 4) & 3;
  const bool math_layer = layer >= 0 && layer < 6 && ((ppu->cgadsub >> layer) & 1);
  if (clip == 0 && (prevent == 3 || !math_layer)) return KvRendererBgrToArgb(ppu, ppu->cgram[m & 0xFF]);
  const bool w = KvRendererWindowMask(ppu, KV_WINDOW_COLOUR, x < 0 ? 0 : x > 255 ? 255 : x);
  uint16_t c = ppu->cgram[m & 0xFF];
  const bool clipped = clip == 3 || (clip == 1 && !w) || (clip == 2 && w);
  if (clipped) c = 0;
  const bool math = math_layer && prevent != 3 && !(prevent == 2 && w) && !(prevent == 1 && !w);
  if (!math) return KvRendererBgrToArgb(ppu, c);
  const bool sub_screen = ppu->cgwsel & 2;
  const uint16_t o = (sub_screen && sub_layer != KV_LAYER_BACKDROP) ? ppu->cgram[s & 0xFF] : ppu->coldata;
  // Halving: not against a sub screen showing only its backdrop, nor of a main colour
  // clipped to black.
  const int h = ((ppu->cgadsub & 0x40) && !clipped && !(sub_screen && sub_layer == KV_LAYER_BACKDROP)) ? 1 : 0;
  const bool subtract = ppu->cgadsub & 0x80;
  uint32_t argb = 0xFF000000u;
  for (int shift = 0; shift < 15; shift += 5) {
    const int a = (c >> shift) & 31, b = (o >> shift) & 31;
    int v = subtract ? (a - b) >> h : (a + b) >> h;
    v = v < 0 ? 0 : v > 31 ? 31 : v;
    argb |= uint32_t(ppu->lut[v]) << (16 - (shift / 5) * 8);
  }
  return argb;
}

void KvRendererCompositeColorSpan(const Ppu *ppu, int m, int layer, int s, int sub_layer, int x0, int count,
                                  uint32_t *out) {
  if (count <= 0) return;
  if (!composite_uses_window(ppu, layer)) {
    const uint32_t c = composite_color(ppu, m, layer, s, sub_layer, x0);
    for (int i = 0; i < count; i++) out[i] = c;
    return;
  }
  // The column matters only through the colour window's answer there: each of the two
  // colours is composed at the first column that has it.
  uint32_t colour[2] = {0, 0};
  bool known[2] = {false, false};
  for (int i = 0; i < count; i++) {
    const int x = x0 + i;
    const int w = KvRendererWindowMask(ppu, KV_WINDOW_COLOUR, x < 0 ? 0 : x > 255 ? 255 : x) ? 1 : 0;
    if (!known[w]) {
      colour[w] = composite_color(ppu, m, layer, s, sub_layer, x);
      known[w] = true;
    }
    out[i] = colour[w];
  }
}

uint32_t KvRendererTilemapAddress(const Ppu *ppu, int layer, int x, int y) {
  const uint32_t r = ppu->bgsc[layer & 3];
  const int s = (ppu->bgmode >> (4 + (layer & 3))) & 1 ? 4 : 3;
  const uint32_t px = uint32_t(x + ppu->hofs[layer & 3]) & 0x3FF, py = uint32_t(y + ppu->vofs[layer & 3]) & 0x3FF;
  uint32_t a = ((r & 0xFC) << 8) + 32u * ((py >> s) & 31) + ((px >> s) & 31);
  if ((r & 1) && (px & (32u << s))) a += 0x400;
  if ((r & 2) && (py & (32u << s))) a += (r & 1) ? 0x800 : 0x400;
  return a & 0x7FFF;
}

namespace {

// The BG entry under screen point (x, y) of BG1..BG3 (layer 0..2), a 16 x 16 character
// turned into the 8 x 8 part the point falls in.
uint32_t bg_entry(const Ppu *ppu, int layer, int x, int y) {
  uint32_t entry = ppu->vram[KvRendererTilemapAddress(ppu, layer, x, y)];
  if ((ppu->bgmode >> (4 + layer)) & 1) {
    const uint32_t px = uint32_t(x + ppu->hofs[layer]) & 0x3FF, py = uint32_t(y + ppu->vofs[layer]) & 0x3FF;
    uint32_t tile = entry & 0x3FF;
    if (((px >> 3) & 1) != ((entry >> 14) & 1)) tile += 1;
    if (((py >> 3) & 1) != ((entry >> 15) & 1)) tile += 16;
    entry = (entry & ~0x3FFu) | (tile & 0x3FF);
  }
  return entry;
}

// Character base (VRAM word address) of BG1..BG3.
uint32_t bg_chars(const Ppu *ppu, int layer) {
  const uint8_t nba = layer < 2 ? ppu->bg12nba : ppu->bg34nba;
  return uint32_t((layer == 1 ? nba >> 4 : nba) & 15) * 0x1000u;
}

}  // namespace

int bg_sample(const Ppu *ppu, int layer, int x, int y, int *priority) {
  const int mode = ppu->bgmode & 7;
  if (mode > 1 || layer < 0 || layer > 2) return 0;
  const uint32_t entry = bg_entry(ppu, layer, x, y);
  const uint32_t px = uint32_t(x + ppu->hofs[layer]) & 0x3FF, py = uint32_t(y + ppu->vofs[layer]) & 0x3FF;
  if (priority) *priority = int((entry >> 13) & 1);
  const int bpp = (mode == 0 || layer == 2) ? 2 : 4;
  return tile_pixel(ppu, entry, bg_chars(ppu, layer), int(px), int(py), bpp, mode == 0 ? layer * 32 : 0);
}

unsigned KvRendererBgOpaqueColumns(const Ppu *ppu, int layer, int x0, int y) {
  const int mode = ppu->bgmode & 7;
  if (mode > 1 || layer < 0 || layer > 2) return 0;
  const int bpp = (mode == 0 || layer == 2) ? 2 : 4;
  const uint32_t base = bg_chars(ppu, layer), py = uint32_t(y + ppu->vofs[layer]) & 0x3FF;
  unsigned mask = 0;
  // A run of columns in one character at a time: one entry, one character row whose planes
  // together say where a pixel is not transparent.
  for (int i = 0; i < 8;) {
    const uint32_t px = uint32_t(x0 + i + ppu->hofs[layer]) & 0x3FF;
    const int run = std::min(8 - int(px & 7), 8 - i);
    const uint32_t entry = bg_entry(ppu, layer, x0 + i, y);
    const uint32_t r = (entry & 0x8000) ? 7 - (py & 7) : (py & 7);
    const uint32_t a = base + (entry & 0x3FF) * 4u * uint32_t(bpp) + r;
    uint32_t planes = 0;
    for (int k = 0; k < bpp / 2; k++) {
      const uint16_t w = vram_word(ppu, a + 8u * uint32_t(k));
      planes |= uint32_t(w | w >> 8);
    }
    for (int k = 0; k < run; k++) {
      const int c = int((px + uint32_t(k)) & 7);
      if ((planes >> ((entry & 0x4000) ? c : 7 - c)) & 1) mask |= 1u << (i + k);
    }
    i += run;
  }
  return mask;
}
