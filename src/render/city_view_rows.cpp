// City-view rows: everything the guest's 256 x 224 picture does not cover. On city screens
// the margins continue the city from the map tiles with the cartridge's graphics and the
// guest's palette and PPU settings, so that they look as BG2 would on a wider screen; on
// other screens they extend the guest's own layers. With deferred terrain the margins become
// markers that the terrain cache resolves later.
//
// Sections:
//   1. small helpers
//   2. edge flags: edge_has_overlay, and KvRendererEdgeFlags for both edges at once
//   3. the row object buffer and the per-row object list
//   4. host sprite rows
//   5. capture_native_row
//   6. render_row: city pixels, screen extensions
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

#include "render/city_rows.h"
#include "render/renderer_internal.h"
#include "render/terrain_cache.h"
#include "base/env_switch.h"
#include "snes/ppu.h"
#include "snes/ppu_planes.h"
#include "snes/ppu_renderer_iface.h"
#include "snes/wram_word.h"

namespace {

// ---- 1. small helpers --------------------------------------------------------------------

int32_t s8(int32_t v) {
  v &= 0xFF;
  return v > 128 ? v - 256 : v;
}

uint32_t name_base(const Ppu *ppu, uint32_t attr) {
  uint32_t b = uint32_t(ppu->obsel & 7) * 8192;
  if (attr & 0x100) b += uint32_t((ppu->obsel >> 3) & 3) * 4096 + 4096;
  return b;
}

uint32_t oam_attr(const Ppu *ppu, int i) { return uint32_t(ppu->oam[4 * i + 2] | ppu->oam[4 * i + 3] << 8); }

// Pixel of an object's character at (c, r) inside it (flips already applied), as
// sprite_pixel reads it: the 16 x 16 character grid of the name table.
int object_pixel(const Ppu *ppu, uint32_t w, int c, int r) {
  const uint32_t tile = (((w & 0xFF) + 16 * uint32_t(r >> 3)) & 0xF0) | (((w & 0xFF) + uint32_t(c >> 3)) & 0x0F);
  const uint32_t entry = tile | ((w >> 9) & 7) << 10;
  return tile_pixel(ppu, entry, name_base(ppu, w), c, r, 4, 128);
}

bool hidden_entry(const KvRendererState *s, int i) {
  if (i <= 3 && s->city_input && (s->pointer_shown || s->middle_pan || s->wide_hud)) return true;
  if (s->pan_panel && i >= 39 && i <= 52) return true;
  return s->sprite_settle[i] == 0;
}

bool special_marker(int i, uint32_t attr) { return i >= 124 && (attr & 0xFFF8) == 0x3A00; }

struct Value {
  int index;
  int layer;
};

// Character base (VRAM word address) of BG layer 0..3.
uint32_t layer_chars(const Ppu *ppu, int layer) {
  const uint8_t nba = layer < 2 ? ppu->bg12nba : ppu->bg34nba;
  return uint32_t((nba >> (4 * (layer & 1))) & 0xF) * 4096;
}

// bg_sample for BG1..BG3, and BG4 of BG mode 0 (2bpp, palettes from 96).
int layer_sample(const Ppu *ppu, int layer, int x, int y) {
  if (layer < 3) return bg_sample(ppu, layer, x, y, nullptr);
  if ((ppu->bgmode & 7) != 0) return 0;
  const uint32_t entry = ppu->vram[KvRendererTilemapAddress(ppu, 3, x, y) & 0x7FFF];
  return tile_pixel(ppu, entry, layer_chars(ppu, 3), x + ppu->hofs[3], y + ppu->vofs[3], 2, 96);
}

// ---- 3. the row object buffer and the per-row object list --------------------------------

// Colour of a host margin sprite at (c', r') inside it (flips applied); 0 transparent.
int shown_pixel(const KvRendererState *s, const Ppu *ppu, const KvShownSprite &e, uint32_t attr, int c, int r) {
  if (e.self_contained && e.attributes) {
    const uint32_t g = e.attributes;
    const uint64_t off = 0x30000ull + 32 * uint64_t(c >> 3) + 32 * uint64_t(r >> 3) * ((g & (1u << 30)) ? 4 : 2) +
                         2 * uint64_t(r & 7) + 2 * uint64_t(g & 0x3FFF);
    if (!s->rom || off + 0x11 >= s->rom_size) return 0;
    const int bit = 7 - (c & 7);
    const uint8_t *b = s->rom + off;
    const int v = ((b[0] >> bit) & 1) | ((b[1] >> bit) & 1) << 1 | ((b[16] >> bit) & 1) << 2 | ((b[17] >> bit) & 1) << 3;
    return v ? int(0x80 | ((attr >> 9) & 7) << 4 | uint32_t(v)) : 0;
  }
  return object_pixel(ppu, attr, c, r);
}

void object_buffer(const KvRendererState *s, const Ppu *ppu, int n, uint16_t *buf) {
  const int width = s->width;
  std::fill(buf, buf + width, uint16_t(0));
  // 1. host margin sprites.
  const int32_t count = std::clamp<int32_t>(s->shown_count, 0, KV_SHOWN_SPRITES_MAX);
  for (int32_t k = 0; k < count; k++) {
    const KvShownSprite &e = s->shown[k];
    const bool fleet = e.self_contained;
    const uint32_t attr = fleet ? e.tile : ((e.slot >= 0 && e.slot < 128) ? oam_attr(ppu, e.slot) : 0);
    const int size = fleet ? 8 * (e.large + 1) : spriteSizes[ppu->obsel >> 5][e.large ? 1 : 0];
    const int r = n - e.y;
    if (r < 0 || r >= size) continue;
    const int rr = (attr & 0x8000) ? size - 1 - r : r;
    for (int c = 0; c < size; c++) {
      const int sx = e.x + c, ox = s->core_x + sx;
      if ((!fleet && sx <= 255) || ox < 0 || ox >= width) continue;
      const int cc = (attr & 0x4000) ? size - 1 - c : c;
      const int v = shown_pixel(s, ppu, e, attr, cc, rr);
      if (v) buf[ox] = uint16_t(v | ((attr >> 12) & 3) << 8);
    }
  }
  // 2. guest objects, the rotation's first entry drawn last (in front).
  const int first = (ppu->oamaddh & 0x80) ? (ppu->oamaddl >> 1) : 0;
  for (int k = 127; k >= 0; k--) {
    const int i = (first + k) & 127;
    if (hidden_entry(s, i)) continue;
    const uint32_t attr = oam_attr(ppu, i);
    int r;
    if (special_marker(i, attr)) {
      const int y = s->sprite_y[i] >= 224 ? s->sprite_y[i] - 256 : s->sprite_y[i];
      r = n - y;
    } else {
      r = (n - s->sprite_y[i]) & 0xFF;
    }
    if (r < 0 || r > 63) continue;
    for (int c = 0; c < 64; c++) {
      const int X = s->sprite_offset[i] + s->core_x + c;
      if (X < 0 || X >= width) continue;
      const int v = sprite_pixel(ppu, i, c, r);
      if (v) buf[X] = uint16_t(v | ((attr >> 12) & 3) << 8);
    }
  }
}

// The per-row object list (the reference form of the banded list).
bool row_object_list(KvRendererState *s, const Ppu *ppu, int n) {
  KvTerrainCache *c = &s->cache;
  const int R = s->core_y + n;
  uint32_t *w = c->rows[R].w;
  w[KV_ROW_OBJECT_LIST] = 0xFFFFFFFFu;
  struct Entry {
    int32_t x, size, row;
    uint32_t attr, base;
    int32_t smallest, lo, hi;
  };
  std::vector<Entry> kept;
  const int32_t width = int32_t(c->width);
  auto consider = [&](Entry e) {
    if (e.row < 0 || e.row >= e.size) return;
    e.lo = std::max({e.x, e.smallest, 0});
    e.hi = std::min(e.x + e.size, width) - 1;
    if (e.lo > e.hi) return;
    if (!KvCityCoreRow(n) || e.lo < s->core_x || e.hi >= s->core_x + 256) kept.push_back(e);
  };
  const int32_t count = std::clamp<int32_t>(s->shown_count, 0, KV_SHOWN_SPRITES_MAX);
  for (int32_t k = 0; k < count; k++) {
    const KvShownSprite &e = s->shown[k];
    const bool fleet = e.self_contained;
    const uint32_t attr = fleet ? e.tile : ((e.slot >= 0 && e.slot < 128) ? oam_attr(ppu, e.slot) : 0);
    const int size = fleet ? 8 * (e.large + 1) : spriteSizes[ppu->obsel >> 5][e.large ? 1 : 0];
    const uint32_t base = (fleet && e.attributes) ? e.attributes : name_base(ppu, attr);
    consider(Entry{e.x + s->core_x, size, n - e.y, attr, base, fleet ? 0 : s->core_x + 256, 0, 0});
  }
  const int f = (ppu->oamaddh & 0x80) ? (ppu->oamaddl >> 1) + 127 : 127;
  for (int k = 0; k < 128; k++) {
    const int i = (f - k) & 127;
    if (hidden_entry(s, i)) continue;
    const uint32_t attr = oam_attr(ppu, i);
    int row;
    if (special_marker(i, attr)) row = n - (s->sprite_y[i] >= 224 ? s->sprite_y[i] - 256 : s->sprite_y[i]);
    else row = (n - s->sprite_y[i]) & 0xFF;
    consider(
        Entry{s->sprite_offset[i] + s->core_x, KvRendererSpriteSize(ppu, i), row, attr, name_base(ppu, attr), 0, 0, 0});
  }
  if (!kept.empty()) {
    const uint32_t nb = (c->width + 31) >> 5;
    std::vector<uint32_t> counts(nb, 0);
    uint64_t total = 0;
    auto meets = [&](const Entry &e, uint32_t k) {
      return e.x + e.size > int32_t(32 * k) && std::max(e.smallest, e.x) < int32_t(32 * k + 32);
    };
    for (const Entry &e : kept)
      for (uint32_t k = 0; k < nb; k++)
        if (meets(e, k)) counts[k]++, total++;
    const uint64_t words = 1 + 2ull * nb + 6 * total;
    if (words > 0xFFFFFFFFu || !KvRendererGrowCity(s, uint32_t(words))) return false;
    const uint32_t list = c->city_used;
    uint32_t *out = c->city + list;
    out[0] = nb;
    uint32_t next = 0;
    for (uint32_t k = 0; k < nb; k++) {
      out[1 + 2 * k] = next;
      out[2 + 2 * k] = counts[k];
      next += counts[k];
    }
    uint32_t *d = out + 1 + 2 * nb;
    for (uint32_t k = 0; k < nb; k++) {
      for (const Entry &e : kept) {
        if (!meets(e, k)) continue;
        d[0] = uint32_t(e.x), d[1] = uint32_t(e.size), d[2] = uint32_t(e.row);
        d[3] = e.attr, d[4] = e.base, d[5] = uint32_t(e.smallest);
        d += 6;
      }
    }
    KvTerrainMarkCity(c, list, list + uint32_t(words));
    c->city_used += uint32_t(words);
    w[KV_ROW_OBJECT_LIST] = list;
  }
  w[KV_ROW_FLAGS] |= KV_ROWF_OBJECT_LIST | (KvCityCoreRow(n) ? uint32_t(KV_ROWF_LIST_OUTSIDE) : 0u);
  return true;
}

}  // namespace

// ---- 2. edge flags ------------------------------------------------------------------------

bool edge_has_overlay(const Ppu *ppu, int n, int x0) {
  for (int X = x0; X < x0 + 8; X++) {
    if ((ppu->tm & 1) && !KvRendererWindowHidden(ppu, 0, 0, X) && bg_sample(ppu, 0, X, n + 1, nullptr)) return true;
    if ((ppu->tm & 4) && !KvRendererWindowHidden(ppu, 2, 0, X) && bg_sample(ppu, 2, X, n + 1, nullptr)) return true;
  }
  if (ppu->tm & 0x10) {
    for (int j = 0; j < 128; j++) {
      const int s = KvRendererSpriteSize(ppu, j);
      const int r = (n - ppu->oam[4 * j + 1]) & 0xFF;
      if (r >= s) continue;
      int x9 = ppu->oam[4 * j];
      if ((ppu->oam[512 + j / 4] >> (2 * (j % 4))) & 1) x9 -= 256;
      for (int X = std::max(x9, x0); X < std::min(x9 + s, x0 + 8); X++) {
        if (sprite_pixel(ppu, j, X - x9, r)) return true;
      }
    }
  }
  return false;
}

// The same answers for both edges at once, the line composition's form (KvRendererEdgeFlags).
namespace {

// Whether BG1 or BG3 shows in core columns x0..x0 + 7 of line n.
bool edge_has_background(const Ppu *ppu, int n, int x0) {
  for (const int layer : {0, 2}) {
    if (!((ppu->tm >> layer) & 1)) continue;
    unsigned shown = KvRendererBgOpaqueColumns(ppu, layer, x0, n + 1);
    if ((ppu->tmw >> layer) & 1)
      for (int i = 0; i < 8; i++)
        if (((shown >> i) & 1) && KvRendererWindowHidden(ppu, layer, 0, x0 + i)) shown &= ~(1u << i);
    if (shown) return true;
  }
  return false;
}

// OAM entry j's size, signed x and row on line n.
struct EdgeObject {
  int size, x9, row;
};
EdgeObject edge_object(const Ppu *ppu, int j, int n) {
  int x9 = ppu->oam[4 * j];
  if ((ppu->oam[512 + j / 4] >> (2 * (j % 4))) & 1) x9 -= 256;
  return EdgeObject{KvRendererSpriteSize(ppu, j), x9, (n - ppu->oam[4 * j + 1]) & 0xFF};
}

// The objects that cover some of columns x0..x0 + 7 (0 or 248) on each core line.
void find_edge_objects(KvEdgeObjects *e, const Ppu *ppu) {
  std::memset(e->lines, 0, sizeof(e->lines));
  for (int j = 0; j < 128; j++) {
    const EdgeObject o = edge_object(ppu, j, 0);
    for (int side = 0; side < 2; side++) {
      const int x0 = side ? 248 : 0;
      if (std::max(o.x9, x0) >= std::min(o.x9 + o.size, x0 + 8)) continue;
      for (int r = 0; r < o.size; r++) {
        const int line = (ppu->oam[4 * j + 1] + r) & 0xFF;
        if (line < int(KV_RENDER_CORE_H)) e->lines[line][side][j >> 6] |= uint64_t(1) << (j & 63);
      }
    }
  }
  std::memcpy(e->oam, ppu->oam, sizeof(e->oam));
  e->obsel = ppu->obsel;
  e->valid = 1;
}

// Whether one of the objects in `set` (of line n) shows in columns x0..x0 + 7.
bool edge_has_object(const Ppu *ppu, const uint64_t set[2], int n, int x0) {
  for (int word = 0; word < 2; word++) {
    for (uint64_t bits = set[word]; bits; bits &= bits - 1) {
      const int j = 64 * word + std::countr_zero(bits);
      const EdgeObject o = edge_object(ppu, j, n);
      for (int X = std::max(o.x9, x0); X < std::min(o.x9 + o.size, x0 + 8); X++)
        if (sprite_pixel(ppu, j, X - o.x9, o.row)) return true;
    }
  }
  return false;
}

}  // namespace

uint8_t KvRendererEdgeFlags(KvRendererState *state, const Ppu *ppu, int n) {
  bool left = edge_has_background(ppu, n, 0), right = edge_has_background(ppu, n, 248);
  if ((ppu->tm & 0x10) && !(left && right) && n >= 0 && n < int(KV_RENDER_CORE_H)) {
    KvEdgeObjects &e = state->edge_objects;
    if (!e.valid || e.obsel != ppu->obsel || std::memcmp(e.oam, ppu->oam, sizeof(e.oam)) != 0) find_edge_objects(&e, ppu);
    left = left || edge_has_object(ppu, e.lines[n][0], n, 0);
    right = right || edge_has_object(ppu, e.lines[n][1], n, 248);
  }
  return uint8_t((left ? 0 : 1) | (right ? 0 : 2));
}

// ---- 4. host sprite rows -----------------------------------------------------------------

void host_sprite_row(KvRendererState *state, const Ppu *ppu, int n, const KvSelectorSprite *list, int count,
                     uint32_t *buffer) {
  for (int k = count - 1; k >= 0; k--) {
    const KvSelectorSprite &e = list[k];
    const int s = spriteSizes[ppu->obsel >> 5][e.large ? 1 : 0];
    const int r = n - e.y;
    if (r < 0 || r >= s) continue;
    const uint32_t w = uint32_t(e.tile & 0xFF) | uint32_t(e.attributes & 0xFF) << 8;
    const int rr = (w & 0x8000) ? s - 1 - r : r;
    for (int c = 0; c < s; c++) {
      const int sx = e.x + c, ox = state->core_x + sx;
      if ((sx >= 0 && sx <= 255) || ox < 0 || ox >= state->width) continue;
      const int cc = (w & 0x4000) ? s - 1 - c : c;
      const int v = object_pixel(ppu, w, cc, rr);
      if (v) buffer[ox] = uint32_t(v);
    }
  }
}

// ---- 5. capture_native_row ---------------------------------------------------------------

void capture_native_row(KvRendererState *state, Ppu *ppu, int row, int line) {
  KvTerrainCache *c = &state->cache;
  if (!c->rows || row < 0 || uint32_t(row) >= c->height) return;
  KvRowChanges changes(c, row, true);  // marks the row's records for the GPU when they changed
  uint32_t index = 0;
  if (!KV_SWITCH_ON("KV_GPU_NATIVE_BG_REFERENCE") && !state->spans_off && terrain_resources(state, ppu, &index)) {
    c->rows[row].w[KV_ROW_SNAPSHOT] = index;
    KvNativePpuCaptureRaw(c, ppu, row, line);
    static bool told = false;
    if (!told && KV_SWITCH_ON("KV_GPU_NATIVE_BG_DIAG")) {
      told = true;
      std::fputs("[native background] immutable VRAM descriptors enabled\n", stderr);
    }
    return;
  }
  KvNativePpuCapture(c, ppu, row, line);
}

// ---- 6. render_row -----------------------------------------------------------------------

namespace {

bool s_per_pixel = false;  // compose city and extension rows one pixel at a time (the reference)

// Per-row caches of the city pixels.
struct RowCaches {
  int32_t group = INT32_MIN;  // map x of the cached 8-pixel group
  uint8_t base[8], roof[8], warning[8];
  bool margin_valid[2][128];
  uint32_t margin[2][128];
};

// 0xFF in every byte of px that is nonzero, for bytes below 0x81.
inline uint64_t opaque_bytes(uint64_t px) {
  return (((px + 0x7F7F7F7F7F7F7F7Full) & 0x8080808080808080ull) >> 7) * 0xFF;
}

// Eight pixel values (0..15, byte k = pixel k) with the BG entry's palette on the opaque ones.
inline uint64_t with_palette(uint64_t px, uint16_t e) {
  return px | (opaque_bytes(px) & (uint64_t((e >> 10) & 7) << 4) * 0x0101010101010101ull);
}

void fill_group(RowCaches &rc, const KvRendererState *s, const Ppu *ppu, const uint8_t *wram, int32_t g, int32_t my,
                int n, bool strip) {
  rc.group = g;
  uint16_t e0 = 0, e1 = 0;
  const uint32_t p0 = terrain_planes(s, ppu, wram, g, my, 0, &e0);
  const uint32_t p1 = terrain_planes(s, ppu, wram, g + 8, my + 8, 1, &e1);
  bool warn = false;
  if (!s->hold && !(n <= 45 && strip) && my - 1 >= 7 && g >= 8 && s->rom) {
    const KvCityMap live = KvCityLiveMap(s, wram);
    warn = live.bytes && g / 8 < live.columns && my / 8 <= live.rows - 1 &&
           KvCityShowsWarning(s, live.At(g / 8 - 1, my / 8 - 1));
  }
  const uint32_t bg1 = uint32_t(ppu->bg12nba & 0xF) * 4096;
  // The 8 pixels of each row at once (byte k = pixel k, flipped by the entry's bit 14), and
  // the entry's palette on the opaque ones.
  const uint64_t base = with_palette(ppu_rowPixels(p0, true, e0 & 0x4000), e0);
  const uint64_t roof = with_palette(ppu_rowPixels(p1, true, e1 & 0x4000), e1);
  std::memcpy(rc.base, &base, 8);
  std::memcpy(rc.roof, &roof, 8);
  if (!warn) {
    std::memset(rc.warning, 0, 8);
    return;
  }
  for (int k = 0; k < 8; k++) rc.warning[k] = uint8_t(tile_pixel(ppu, 0x1376, bg1, g | k, my, 4, 0));
}

// Colour of a plain city pixel (terrain colour T only: no warning, no object) at window
// column X of core line Y, kept in the side's colour cache.
uint32_t plain_colour(RowCaches &rc, const Ppu *ppu, int side, int T, int X, int Y) {
  if (rc.margin_valid[side][T]) return rc.margin[side][T];
  const int t = T ? 1 : 5;
  const Value main = ((ppu->tm & 2) && !KvRendererWindowHidden(ppu, 1, 0, X)) ? Value{T, t} : Value{0, 5};
  Value sub{0, 5};
  if ((ppu->ts & 2) && !KvRendererWindowHidden(ppu, 1, 1, X)) {
    sub = Value{T, t};
  } else if (ppu->ts & 4) {
    const int v = bg_sample(ppu, 2, X, Y + 1, nullptr);
    sub = v ? Value{v, 2} : Value{0, 5};
  }
  rc.margin[side][T] = composite_color(ppu, main.index, main.layer, sub.index, sub.layer, X);
  rc.margin_valid[side][T] = true;
  return rc.margin[side][T];
}

// The 8-pixel map groups of one city row decoded as fill_group decodes them, with what the
// row shares (the maps, the character bases, the warning character row) looked up once.
struct GroupRow {
  const KvRendererState *s;
  const Ppu *ppu;
  KvCityMap shown, live;
  int32_t my;
  uint32_t chars;        // BG2's character base
  bool warning_row;      // the warning may show on this row (the column tests remain)
  uint64_t warning_px;   // the warning character's row, palette applied

  GroupRow(const KvRendererState *st, const Ppu *p, const uint8_t *wram, int32_t map_y, int n, bool strip)
      : s(st), ppu(p), shown(KvCityShownMap(st, wram)), live(KvCityLiveMap(st, wram)), my(map_y) {
    chars = uint32_t((p->bg12nba >> 4) & 7) * 4096;
    warning_row = !st->hold && !(n <= 45 && strip) && my - 1 >= 7 && st->rom && live.bytes && my / 8 <= live.rows - 1;
    warning_px = 0;
    if (warning_row) {
      const uint32_t a = uint32_t(p->bg12nba & 0xF) * 4096 + 0x376u * 16 + uint32_t(my & 7);
      const uint32_t planes = uint32_t(p->vram[a & 0x7FFF]) | uint32_t(p->vram[(a + 8) & 0x7FFF]) << 16;
      warning_px = with_palette(ppu_rowPixels(planes, true, false), 0x1376);
    }
  }

  // The tile word under map pixel (mx, y) of the shown map; kNone outside it.
  static constexpr uint32_t kNone = 0x10000;
  uint32_t Word(int32_t mx, int32_t y) const {
    if (!shown.bytes || mx < 0 || y < 0 || mx >= shown.columns * 8 || y >= shown.rows * 8) return kNone;
    return shown.At(mx >> 3, y >> 3);
  }

  // terrain_planes of a tile word at map row y as pixels with palette.
  uint64_t Layer(uint32_t word, int32_t y, bool roof) const {
    if (word == kNone) return 0;
    const uint32_t t = word & 0x3FF;
    uint16_t e;
    if (t > 957 || !(roof ? KvCityRoofEntry(s, t, &e) : KvCityBaseEntry(s, t, &e))) return 0;
    if (roof && (e & 0x3FF) == 0x300) return 0;
    uint32_t a = (chars + (e & 0x3FFu) * 16) & 0x7FF0;
    a += (e & 0x8000) ? 7 - (y & 7) : (y & 7);
    const uint32_t planes = uint32_t(ppu->vram[a & 0x7FFF]) | uint32_t(ppu->vram[(a + 8) & 0x7FFF]) << 16;
    return with_palette(ppu_rowPixels(planes, true, e & 0x4000), e);
  }

  // Terrain colours (the roof where it is opaque, else the base) and warning colours of group
  // g; a group with the same three tile words as the last one decoded has its colours.
  void Decode(int32_t g, uint64_t *terrain, uint64_t *warning) {
    const uint32_t base = Word(g, my), roof = Word(g + 8, my + 8);
    const uint32_t source = (warning_row && g >= 8 && g / 8 < live.columns) ? live.At(g / 8 - 1, my / 8 - 1) : kNone;
    if (base != key[0] || roof != key[1] || source != key[2]) {
      key[0] = base, key[1] = roof, key[2] = source;
      const uint64_t b = Layer(base, my, false), r = Layer(roof, my + 8, true);
      const uint64_t has_roof = opaque_bytes(r);
      last_terrain = (r & has_roof) | (b & ~has_roof);
      last_warning = (source != kNone && KvCityShowsWarning(s, uint16_t(source))) ? warning_px : 0;
    }
    *terrain = last_terrain;
    *warning = last_warning;
  }

 private:
  uint32_t key[3] = {~0u, ~0u, ~0u};
  uint64_t last_terrain = 0, last_warning = 0;
};

uint32_t city_pixel(KvRendererState *s, Ppu *ppu, const uint8_t *wram, RowCaches &rc, const uint16_t *objects, int n,
                    int x, int32_t ox, int32_t oy) {
  const int d = x - s->core_x;
  const int32_t mx = ox + d, my = oy + n + 1;
  const int X = std::clamp(d, 0, 255), Y = std::clamp(n, 0, 223);
  const bool strip = kv_wram_word(wram, 0x01D7) != 0;
  // 1. terrain and warning values.
  int w, A, B;
  if (s->spans_off || s->adviser) {
    w = power_warning_pixel(s, ppu, wram, d, n, ox, oy);
    A = cell_pixel(s, ppu, wram, mx, my, 0);
    B = cell_pixel(s, ppu, wram, mx + 8, my + 8, 1);
  } else {
    const int32_t g = mx & ~7;
    if (g != rc.group) fill_group(rc, s, ppu, wram, g, my, n, strip);
    const int k = mx & 7;
    A = rc.base[k], B = rc.roof[k], w = rc.warning[k];
  }
  if (strip && (n < 46 || (n < 224 && d < 56))) w = 0;
  int T = B ? B : A, t = T ? 1 : 5;

  // 2. adviser rows: the main screen shows only its backdrop here.
  if (s->adviser) {
    int high2 = B != 0, high1 = 0;
    if (KvCityCoreRow(n) && d >= 8 && d < 248) {
      T = bg_sample(ppu, 1, d, n + 1, &high2);
      t = T ? 1 : 5;
    }
    Value sub = (ppu->ts & 2) ? Value{T, t} : Value{0, 5};
    if (KvCityCoreRow(n) && d >= 0 && d <= 255 && (ppu->ts & 1)) {
      const int v = bg_sample(ppu, 0, d, n + 1, &high1);
      if (v && !(sub.index && !high1 && high2)) sub = Value{v, 0};
    }
    return composite_color(ppu, 0, 5, sub.index, sub.layer, X);
  }

  const uint16_t o = objects[x];
  auto bg3_sub = [&]() {
    const int v = bg_sample(ppu, 2, X, Y + 1, nullptr);
    return v ? Value{v, 2} : Value{0, 5};
  };
  // 3. plain margin pixels from the side's colour cache.
  if (!s->spans_off && w == 0 && !(o & 0xFF) && (d < 0 || d > 255) && T < 128)
    return plain_colour(rc, ppu, d < 0 ? 0 : 1, T, X, Y);
  // 4. all other pixels.
  const int threshold = B ? 3 : 2;
  Value screens[2];
  for (int sc = 0; sc < 2; sc++) {
    const uint8_t on = sc ? ppu->ts : ppu->tm;
    Value v{0, 5};
    if ((on & 2) && !KvRendererWindowHidden(ppu, 1, sc, X)) v = Value{T, t};
    else if (sc == 1 && (ppu->ts & 4)) v = bg3_sub();
    if (w && (on & 1) && !KvRendererWindowHidden(ppu, 0, sc, X)) v = Value{w, 0};
    const int oi = o & 0xFF;
    if (oi && (v.index == 0 || (o >> 8) >= threshold) && (on & 0x10) && !KvRendererWindowHidden(ppu, 4, sc, X))
      v = Value{oi, oi < 192 ? 6 : 4};
    screens[sc] = v;
  }
  return composite_color(ppu, screens[0].index, screens[0].layer, screens[1].index, screens[1].layer, X);
}

// The guest's layers continued into the margins of screens that are not the city.
uint32_t extension_pixel(KvRendererState *s, Ppu *ppu, const uint8_t *wram, int n, int x) {
  const int d = x - s->core_x;
  const int mode = ppu->bgmode & 7;
  const uint8_t game = wram[0x0014];
  const bool special = game >= 10 && game <= 12 && mode == 0 && (ppu->bgsc[0] & 0xFC) == 0x30;
  Value u{0, 5};
  auto inside_416 = [&](int layer) {
    return (ppu->tm >> layer & 1) && d + ppu->hofs[layer] <= 415 && n + 1 + ppu->vofs[layer] <= 255;
  };
  if (s->title_screen && mode == 1) {
    // 1. title screen.
    if (ppu->tm & 4)
      if (int v = bg_sample(ppu, 2, d, n + 1, nullptr)) u = Value{v, 2};
    if (ppu->tm & 2)
      if (int v = bg_sample(ppu, 1, d, n + 1, nullptr)) u = Value{v, 1};
    if (ppu->tm & 1)
      if (int v = bg_sample(ppu, 0, d, n + 1, nullptr)) u = Value{v, 0};
  } else if (special) {
    // 3. the scenario selector's patterned backdrop.
    bool covered = false;
    for (int layer = 3; layer >= 1 && !covered; layer--) {
      if (!inside_416(layer)) continue;
      const uint32_t entry = ppu->vram[KvRendererTilemapAddress(ppu, layer, d, n + 1) & 0x7FFF];
      const uint32_t a = layer_chars(ppu, layer) + (entry & 0x3FF) * 8;
      for (int r = 0; r < 8 && !covered; r++) covered = ppu->vram[(a + uint32_t(r)) & 0x7FFF] != 0;
    }
    const int yb = n + 1 + ppu->vofs[0];
    uint16_t f = ppu->vram[(0x3409 + 32 * ((yb >> 3) & 31)) & 0x7FFF];
    auto pattern = [](uint16_t e) { return e <= 0x3FFF && (e & 0x3E0) >= 0x20 && (e & 0x3E0) <= 0x100; };
    if (s->wood_layer == 0 && !pattern(f)) f = s->wood_rows[(yb >> 3) & 31];
    if (covered || !pattern(f)) {
      u = Value{0, 5};
    } else {
      const int xs = d + ppu->hofs[0];
      const uint32_t tile = (f & 0x3F0) | ((f + (xs >> 3) + 7) & 0xF);
      const uint32_t a = uint32_t(ppu->bg12nba & 0xF) * 4096 + tile * 8 + uint32_t(yb & 7);
      const uint16_t wv = ppu->vram[a & 0x7FFF];
      const int bit = 7 - (xs & 7);
      const int v = ((wv >> bit) & 1) | ((wv >> (bit + 7)) & 2);
      u = v ? Value{v | ((f >> 8) & 0x1C), 0} : Value{0, 0};
    }
    for (int layer = 3; layer >= 0; layer--) {
      if (!inside_416(layer)) continue;
      if (int v = layer_sample(ppu, layer, d, n + 1)) u = Value{v, layer};
    }
  } else if (s->wood_layer >= 0) {
    // 2. the menu backdrop pattern, 16 tiles a row, repeating every 128 pixels.
    const int W = s->wood_layer;
    const int y = (ppu->vofs[W] + n + 1) & 0xFF, xs = ppu->hofs[W] + d;
    const uint16_t f = s->wood_rows[(y >> 3) & 31];
    const int fx = xs >= 0 ? xs / 8 : -((-xs + 7) / 8);
    const uint32_t entry = (f & ~0xFu) | ((f + fx) & 0xF);
    const uint32_t base = layer_chars(ppu, W);
    const int bpp = (W == 2 || mode == 0) ? 2 : 4;
    u = Value{tile_pixel(ppu, entry, base, xs & 0x3FF, y, bpp, mode == 0 ? 32 * W : 0), W};
  } else if (game != 0 && mode == 0) {
    // 4. mode-0 menus repeat the first 16 lines of a layer.
    if ((game == 14 || game == 15) && (ppu->tm & 4)) {
      u = Value{bg_sample(ppu, 2, d, ((n + 1) & 15) - ppu->vofs[2], nullptr), 2};
    } else {
      for (int layer = 0; layer < 4; layer++) {
        if (!(ppu->tm >> layer & 1)) continue;
        u = Value{layer_sample(ppu, layer, d, ((n + 1) & 15) - ppu->vofs[layer]), layer};
        break;
      }
    }
  }
  // 5. object overlays.
  if (s->title_screen && s->title_row.sprite >= 0 && (ppu->tm & 0x10) && s->title_row.step > 0) {
    const int step = s->title_row.step;
    const int c = ((d - s->title_row.x) % step + step) % step;
    if (int v = sprite_pixel(ppu, s->title_row.sprite, c, n - ppu->oam[4 * s->title_row.sprite + 1])) u = Value{v, 4};
  }
  if (s->host_sprite_buffer && (ppu->tm & 0x10) && x >= 0 && x < s->width && s->host_sprite_buffer[x])
    u = Value{int(s->host_sprite_buffer[x]), 4};
  return composite_color(ppu, u.index, u.layer, 0, 5, d);
}

// Whether every extension pixel of row n is the backdrop pair (index 0 over the backdrop):
// no layer continues into the margins and no object overlay covers them.
bool extension_row_is_backdrop(const KvRendererState *s, const Ppu *ppu, const uint8_t *wram) {
  const int mode = ppu->bgmode & 7;
  const uint8_t game = wram[0x0014];
  const bool special = game >= 10 && game <= 12 && mode == 0 && (ppu->bgsc[0] & 0xFC) == 0x30;
  if ((s->title_screen && mode == 1) || special || s->wood_layer >= 0 || (game != 0 && mode == 0)) return false;
  if (s->title_screen && s->title_row.sprite >= 0 && (ppu->tm & 0x10) && s->title_row.step > 0) return false;
  return !(s->host_sprite_buffer && (ppu->tm & 0x10));
}

}  // namespace

void render_row(KvRendererState *s, Ppu *live, const uint8_t *wram, int n) {
  const int R = s->core_y + n;
  if (!s->pixels || !live || !wram || R < 0 || R >= s->height) return;
  // 1. the zoomed view.
  if (s->zoom_view == 1) {
    s->rows_composed = 1;
    zoom_city_row(s, live, wram, n, false);
    return;
  }
  // 2. city rows.
  const bool city = s->is_us && wram[0x0014] == 0 && kv_wram_word(wram, 0x003E) != 0 && (live->bgmode & 7) == 1 &&
                    ((live->tm | live->ts) & 2) && s->wood_layer < 0 && (live->tm & 3) != 1;
  s->rows_composed |= city ? 1 : 0;
  // 3. the row's map origin; 4. a map-load hold draws from the shadow.
  int32_t ox = s->origin_x + s->correction_x + s8(int32_t(live->hofs[1]) - s->scroll_x);
  int32_t oy = s->origin_y + s->correction_y + s8(int32_t(live->vofs[1]) - s->scroll_y);
  Ppu *ppu = live;
  if (city && s->hold && s->ppu_shadow) {
    ox = s->snapshot_origin[0], oy = s->snapshot_origin[1];
    Ppu *sh = s->ppu_shadow;
    sh->inidisp = live->inidisp;
    std::memcpy(sh->lut, live->lut, sizeof(sh->lut));
    sh->brightnessCache = live->brightnessCache;
    sh->cgadsub = live->cgadsub, sh->cgwsel = live->cgwsel, sh->coldata = live->coldata;
    sh->tm = live->tm, sh->ts = live->ts, sh->tmw = live->tmw, sh->tsw = live->tsw;
    sh->w12sel = live->w12sel, sh->w34sel = live->w34sel, sh->wobjsel = live->wobjsel;
    sh->wbglog = live->wbglog, sh->wobjlog = live->wobjlog;
    std::memcpy(sh->wh, live->wh, sizeof(sh->wh));
    ppu = sh;
  }
  uint32_t *out = s->pixels + size_t(R) * size_t(s->width);
  KvTerrainCache *c = &s->cache;
  KvRowChanges changes(c, R);  // marks the row record for the GPU when it changed
  // 5. native adviser and deferral.
  const bool native_adviser = !KV_SWITCH_ON("KV_ADVISOR_GPU_REFERENCE") && s->adviser && KvNativePpuSupported(ppu);
  const bool deferrable = city && s->defer_terrain && c->tiles && uint32_t(R) < c->height &&
                          (!s->adviser || native_adviser) && !(ppu->inidisp & 0x80);
  // 6. the row's capture.
  if (deferrable) {
    const uint64_t t0 = s->profile_clock ? s->profile_clock() : 0;
    terrain_row(s, ppu, wram, n, ox, oy);
    if (s->profile_clock) s->profile_ticks[KV_STAGE_TERRAIN_CAPTURE] += s->profile_clock() - t0;
  }
  // 7. an adviser row is deferred whole.
  if (deferrable && native_adviser) {
    uint32_t *w = c->rows[R].w;
    if (!KvCityCoreRow(n)) {
      w[KV_ROW_FLAGS] |= KV_ROWF_SUB_SCENE;
    } else {
      const uint32_t kept = w[KV_ROW_FLAGS] & ~0xFFu;
      capture_native_row(s, ppu, R, n + 1);
      w[KV_ROW_FLAGS] |= kept | KV_ROWF_SUB_SCENE | KV_ROWF_CAPTURED_BG;
    }
    if (KvFillWords(out, KV_DEFER_TERRAIN, size_t(s->width))) KvTerrainMarkRow(c, R, KV_CHANGED_IMAGE);
    c->deferred_count += uint32_t(s->width);
    return;
  }
  // 8. objects.
  const uint64_t t1 = s->profile_clock ? s->profile_clock() : 0;
  bool list = false;
  if (!KV_SWITCH_ON("KV_GPU_OBJECT_REFERENCE") && deferrable && KvNativePpuSupported(ppu) &&
      (!KvCityCoreRow(n) || s->line_native) && (c->rows[R].w[KV_ROW_FLAGS] & KV_ROWF_TILE_NUMBERS)) {
    list = KV_SWITCH_ON("KV_GPU_OBJECT_GRID_REFERENCE") ? row_object_list(s, ppu, n) : terrain_objects_grid(s, ppu, n);
  }
  static thread_local std::vector<uint16_t> objects;
  objects.resize(size_t(s->width));
  if (!list && city) object_buffer(s, ppu, n, objects.data());  // clears the row first
  else std::fill(objects.begin(), objects.end(), uint16_t(0));
  if (s->profile_clock) s->profile_ticks[KV_STAGE_OBJECTS] += s->profile_clock() - t1;

  const uint8_t edge = (n >= 0 && n < 224) ? s->edge_flags[n] : 0;
  auto core_kept = [&](int x) {
    const int d = x - s->core_x;
    return KvCityCoreRow(n) && !s->adviser && d >= 0 && d <= 255 && !(d <= 7 && (edge & 1)) && !(d >= 248 && (edge & 2));
  };
  // 9. deferred rows.
  if (deferrable) {
    const bool strip = kv_wram_word(wram, 0x01D7) != 0;
    uint32_t *w = c->rows[R].w;
    if (n < 224 && list && strip) w[KV_ROW_FLAGS] |= KV_ROWF_WARN_LEFT | (n < 46 ? uint32_t(KV_ROWF_WARN_ALL) : 0u);
    if (list) {
      uint32_t count = 0;
      if (KvCityCoreRow(n)) {
        const int e0 = std::min(s->core_x + 8 * (edge & 1), s->width);
        const int e1 = std::min(s->core_x + 248 + 8 * (1 - ((edge >> 1) & 1)), s->width);
        bool changed = e0 > 0 && KvFillWords(out, KV_DEFER_TERRAIN, size_t(e0));
        changed = (e1 < s->width && KvFillWords(out + e1, KV_DEFER_TERRAIN, size_t(s->width - e1))) || changed;
        if (changed) KvTerrainMarkRow(c, R, KV_CHANGED_IMAGE);
        count = uint32_t(e0 + (s->width - e1));
      } else {
        if (KvFillWords(out, KV_DEFER_TERRAIN, size_t(s->width))) KvTerrainMarkRow(c, R, KV_CHANGED_IMAGE);
        count = uint32_t(s->width);
      }
      c->deferred_count += count;
      return;
    }
    uint32_t *words = c->overlays + size_t(R) * c->width * 2;
    KvTerrainOverlaysWritten(c, R);
    uint32_t image_diff = 0, word_diff = 0;  // what changed, marked for the GPU below
    for (int x = 0; x < s->width; x++) {
      if (core_kept(x)) continue;
      const int d = x - s->core_x;
      image_diff |= out[x] ^ KV_DEFER_TERRAIN;
      out[x] = KV_DEFER_TERRAIN;
      c->deferred_count++;
      const uint32_t v = objects[x] | ((strip && (n < 46 || (n < 224 && d < 56))) ? KV_OBJECT_NO_WARNING : 0u);
      word_diff |= words[2 * size_t(x) + 1] ^ v;
      words[2 * size_t(x) + 1] = v;
    }
    KvTerrainMarkRow(c, R, (image_diff ? uint32_t(KV_CHANGED_IMAGE) : 0u) | (word_diff ? uint32_t(KV_CHANGED_OVERLAYS) : 0u));
    return;
  }
  // 10. rows composed now.
  KvTerrainMarkRow(c, R, KV_CHANGED_IMAGE);
  s->host_sprite_buffer = nullptr;
  static thread_local std::vector<uint32_t> host_sprites;
  if (!city && (s->selector_count || s->title_sign_count)) {
    host_sprites.assign(size_t(s->width), 0);
    host_sprite_row(s, ppu, n, s->selector, std::clamp<int32_t>(s->selector_count, 0, KV_SELECTOR_SPRITES_MAX),
                    host_sprites.data());
    host_sprite_row(s, ppu, n, s->title_sign, std::clamp<int32_t>(s->title_sign_count, 0, KV_TITLE_SIGN_SPRITES_MAX),
                    host_sprites.data());
    s->host_sprite_buffer = host_sprites.data();
  }
  static thread_local RowCaches caches;
  caches.group = INT32_MIN;
  std::memset(caches.margin_valid, 0, sizeof(caches.margin_valid));
  // 11. every pixel the guest picture does not cover: the columns left and right of the
  // kept core columns [k0, k1).
  int k0 = s->width, k1 = s->width;
  if (KvCityCoreRow(n) && !s->adviser) {
    k0 = std::clamp(s->core_x + ((edge & 1) ? 8 : 0), 0, s->width);
    k1 = std::clamp(s->core_x + ((edge & 2) ? 248 : 256), k0, s->width);
  }
  const bool runs = city && !s->spans_off && !s->adviser && !s_per_pixel;
  const bool strip = kv_wram_word(wram, 0x01D7) != 0;
  for (int span = 0; span < 2; span++) {
    const int xa = span ? k1 : 0, xb = span ? s->width : k0;
    if (!runs) {
      // A plain backdrop span: one colour, or two where the colour window matters.
      if (!city && !s_per_pixel && extension_row_is_backdrop(s, ppu, wram)) {
        KvRendererCompositeColorSpan(ppu, 0, KV_LAYER_BACKDROP, 0, KV_LAYER_BACKDROP, xa - s->core_x, xb - xa,
                                     out + xa);
        continue;
      }
      for (int x = xa; x < xb; x++)
        out[x] = city ? city_pixel(s, ppu, wram, caches, objects.data(), n, x, ox, oy) : extension_pixel(s, ppu, wram, n, x);
      continue;
    }
    // City runs, one map cell's 8-pixel group at a time. A group whose pixels are all plain
    // (no warning, no object) and whose colours do not depend on their columns takes its
    // colours from the side's colour cache, or copies the previous group when it shows the
    // same eight terrain colours; every other pixel is composed by the city pixel rules.
    const int32_t my = oy + n + 1;
    const bool no_warning_row = strip && n < 46, no_warning_left = strip && n < 224;
    // Inside the core's columns (rows above and below it) a plain pixel is composed like a
    // margin pixel, only at its own column; when neither BG2's windows, a BG3 sub screen nor
    // the colour window depend on the column, that is the side's cached colour as well.
    const int clip = ppu->cgwsel >> 6, prevent = (ppu->cgwsel >> 4) & 3;
    const bool column_free = !((ppu->tmw | ppu->tsw) & 2) && !(!(ppu->ts & 2) && (ppu->ts & 4)) && clip == 0 &&
                             (prevent == 0 || prevent == 3);
    const uint16_t *objs = objects.data();
    GroupRow groups(s, ppu, wram, my, n, strip);
    const int Y = std::clamp(n, 0, 223);
    uint64_t last_terrain = 0;
    int last_side = -1;
    for (int x = xa; x < xb;) {
      const int32_t mx = ox + x - s->core_x;
      const int first = int(mx & 7);
      const int end = std::min(xb, x + 8 - first);
      uint64_t terrain, warning;
      groups.Decode(mx & ~7, &terrain, &warning);
      const int d0 = x - s->core_x, d1 = end - 1 - s->core_x;
      uint16_t any_object = 0;
      for (int i = x; i < end; i++) any_object |= objs[i];
      const bool no_warning = !warning || no_warning_row || (no_warning_left && d1 < 56);
      const bool one_side = (d1 < 0) == (d0 < 0);
      if (no_warning && !(any_object & 0xFF) && one_side && (d1 < 0 || d0 > 255 || column_free)) {
        const int side = d0 < 0 ? 0 : 1;
        if (end - x == 8 && side == last_side && terrain == last_terrain) {
          std::memcpy(out + x, out + x - 8, 8 * sizeof(uint32_t));
          x = end;
          continue;
        }
        // Only a whole group may be copied into the next.
        last_side = end - x == 8 ? side : -1;
        last_terrain = terrain;
        for (int k = first; x < end; x++, k++)
          out[x] = plain_colour(caches, ppu, side, int((terrain >> (8 * k)) & 0xFF), std::clamp(x - s->core_x, 0, 255), Y);
        continue;
      }
      last_side = -1;
      for (int k = first; x < end; x++, k++) {
        const int d = x - s->core_x;
        const int w = (no_warning_row || (no_warning_left && d < 56)) ? 0 : int((warning >> (8 * k)) & 0xFF);
        const int T = int((terrain >> (8 * k)) & 0xFF);
        const bool margin = d < 0 || d > 255;
        if (w == 0 && !(objs[x] & 0xFF) && (margin || column_free))
          out[x] = plain_colour(caches, ppu, d < 0 ? 0 : 1, T, std::clamp(d, 0, 255), Y);
        else
          out[x] = city_pixel(s, ppu, wram, caches, objs, n, x, ox, oy);
      }
    }
  }
}

void KvRendererRows(KvRendererState *s, Ppu *live, const uint8_t *wram, int first, int end) {
  if (s->zoom_view == 1 && s->pixels && live && wram) {
    const int a = std::max(first, -s->core_y), b = std::min(end, s->height - s->core_y);
    if (a < b) {
      s->rows_composed = 1;
      KvRendererZoomCityRows(s, live, wram, a, b);
    }
    return;
  }
  for (int n = first; n < end; n++) render_row(s, live, wram, n);
}

void KvCityRowsPerPixel(bool on) { s_per_pixel = on; }
