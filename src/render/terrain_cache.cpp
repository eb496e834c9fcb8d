// The terrain capture cache: allocation, the span-cell and native-capture lookups, and the
// CPU resolvers of the three deferred markers.
//
// Sections:
//   1. allocation
//   2. memory lookups (resources, city words, character rows, windows)
//   3. span cells (raw, city substitution, tile-number resolution)
//   4. native capture (tiles, samples, slivers)
//   5. object lists
//   6. composition (repair, screens, colour math)
//   7. the span resolver
//   8. the resolvers
#include "render/terrain_cache.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

#include "snes/ppu_planes.h"

namespace {

constexpr uint32_t kBlack = 0xFF000000u;

// ---- 1. allocation -----------------------------------------------------------------------

void *zalloc(size_t count, size_t size) { return count ? std::calloc(count, size) : nullptr; }

// A cache generation no cache has had before (see KvTerrainCache::generation).
void next_generation(KvTerrainCache *cache) {
  static std::atomic<uint64_t> last{0};
  cache->generation = last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// ---- 2. memory lookups -------------------------------------------------------------------

bool usable(const KvTerrainCache *c) {
  return c && c->tiles && c->palette && c->rows && c->overlays && c->native_rows && c->width && c->height;
}

uint32_t res_word(const KvTerrainCache *c, uint64_t index) {
  return (c->resources && index < c->resources_capacity) ? c->resources[index] : 0;
}

uint32_t city_word(const KvTerrainCache *c, uint64_t index) {
  return (c->city && index < c->city_used) ? c->city[index] : 0;
}

// 16-bit city tile word at a position in 16-bit units; outside the array it reads as none.
uint32_t city_half(const KvTerrainCache *c, uint64_t position) {
  if (!c->city || (position >> 1) >= c->city_used) return 0xFFFF;
  uint32_t w = c->city[position >> 1];
  return (position & 1) ? (w >> 16) : (w & 0xFFFF);
}

uint32_t row4(const KvTerrainCache *c, const KvCaptureRow *r, int32_t a) {
  return uint32_t(KvTerrainVramWord(c, r, a)) | uint32_t(KvTerrainVramWord(c, r, a + 8)) << 16;
}

// Pixel value of a character row at bit position b (0 = rightmost pixel).
inline uint32_t row_pixel(uint32_t row, int b) {
  return ((row >> b) & 1) | ((row >> (b + 7)) & 2) | ((row >> (b + 14)) & 4) | ((row >> (b + 21)) & 8);
}

inline int clamp_col(int d) { return std::min(std::max(d, 0), 255); }

// ---- 3. span cells -----------------------------------------------------------------------

// The stored cell k of row y; `zero` when the row's cells are known to be zero, so that
// they need not be read.
TerrainTile raw_cell(const KvTerrainCache *c, const KvCaptureRow *r, int y, int64_t k, bool zero = false) {
  TerrainTile t{};
  if (k < 0 || k >= int64_t(c->stride)) {
    // Beyond the row's cells: nothing there, in either form.
    if (r->w[KV_ROW_FLAGS] & KV_ROWF_TILE_NUMBERS) t.base = t.roof = t.warning = KV_TILE_NONE;
    return t;
  }
  if (!zero) t = c->tiles[size_t(y) * c->stride + size_t(k)];
  if (r->w[KV_ROW_FLAGS] & KV_ROWF_CITY) {
    auto pick = [&](uint64_t position) -> uint32_t {
      uint32_t v = city_half(c, position);
      return (v & 0x3FF) < 958 ? v : uint32_t(KV_TILE_NONE);
    };
    t.base = pick(uint64_t(k + int64_t(r->w[KV_ROW_CITY_BASE]) + 1));
    t.roof = pick(uint64_t(k + int64_t(r->w[KV_ROW_CITY_ROOF]) + 2));
    t.warning = pick(uint64_t(k + int64_t(r->w[KV_ROW_CITY_WARNING])));
  }
  return t;
}

// The cell in its pixel-row form: tile numbers looked up in the tables and the snapshot.
TerrainTile resolve_tile(const KvTerrainCache *c, const KvCaptureRow *r, TerrainTile t) {
  if (!(r->w[KV_ROW_FLAGS] & KV_ROWF_TILE_NUMBERS)) return t;
  const bool has_base = t.base != KV_TILE_NONE, has_roof = t.roof != KV_TILE_NONE;
  uint32_t g = has_base ? (res_word(c, KV_RES_ENTRIES + (t.base & 0x3FF)) & 0xFFFF) : 0;
  uint32_t h = has_roof ? (res_word(c, KV_RES_ENTRIES + (t.roof & 0x3FF)) >> 16) : 0x2300;
  uint32_t wt = t.warning & 0x3FF;
  bool warn = !(t.warning & 0x8000) && wt != 636 && wt != 652 && (res_word(c, KV_RES_FLAGS + wt) & 1);
  t.attributes |= ((g >> 10) & 7) << 4 | ((g >> 14) & 1) << 16 | ((h >> 10) & 7) << 12 | ((h >> 14) & 1) << 17 |
                  (warn ? uint32_t(KV_TILE_WARNING) : 0u);
  const uint32_t f = r->w[KV_ROW_SOURCE] & 7;
  auto char_row = [&](uint32_t e) {
    uint32_t fr = (e & 0x8000) ? 7 - f : f;
    return row4(c, r, int32_t((fr | (e & 0x3FF) << 4) + r->w[KV_ROW_TILE_CHARS]));
  };
  t.base = has_base ? char_row(g) : 0;
  t.roof = ((h & 0x3FF) == 0x300) ? 0 : char_row(h);
  t.warning = warn ? row4(c, r, int32_t(r->w[KV_ROW_WARNING_CHARS] + f + 0x3760)) : 0;
  t.expected = h << 16 | g;
  return t;
}

// ---- 4. native capture -------------------------------------------------------------------

struct Sample {
  uint32_t index;
  uint32_t priority;
};

Sample native_sample(const KvTerrainCache *c, int y, int n, int layer) {
  const KvNativeRow &nr = c->native_rows[y];
  int p = n + int(nr.w[layer] & 7);
  uint64_t tile = KvTerrainNativeTile(c, y, layer, p >> 3);
  uint32_t entry = uint32_t(tile >> 32) & 0xFFFF, row = uint32_t(tile);
  int q = p & 7;
  uint32_t v = row_pixel(row, (entry & 0x4000) ? q : 7 - q);
  bool hi = entry & 0x2000;
  Sample s{0, 0};
  if (layer == 2) {
    s.priority = hi ? ((nr.w[KV_NATIVE_FLAGS] & KV_NATIVEF_BG3_PRIORITY) ? 15 : 3) : 1;
    if (v) s.index = v + ((entry >> 10) & 7) * 4;
  } else {
    s.priority = layer == 0 ? (hi ? 12 : 8) : (hi ? 11 : 7);
    if (v) s.index = v + ((entry >> 10) & 7) * 16;
  }
  return s;
}

// ---- 5. object lists ---------------------------------------------------------------------

// The object list of a row: what a lookup needs from the row record and the list header,
// taken once per row.
struct ListRow {
  uint32_t list, n;
  bool banded;
  int32_t source;
  uint64_t band;     // first bucket of the row's band
  uint64_t entries;  // first word of the entry area

  ListRow(const KvTerrainCache *c, const KvCaptureRow *r) {
    list = r->w[KV_ROW_OBJECT_LIST];
    n = list == 0xFFFFFFFFu ? 0 : city_word(c, list);
    banded = r->w[KV_ROW_FLAGS] & KV_ROWF_BANDED;
    source = int32_t(r->w[KV_ROW_SOURCE]) >> 8;
    band = banded ? uint64_t(n) * ((int32_t(r->w[KV_ROW_SOURCE]) >> 13) & 7) : 0;
    entries = uint64_t(list) + 1 + 2 * uint64_t(n) * (banded ? 8 : 1);
  }

  // Whether the list has no entry for source x `ox` (its bucket is empty or outside it):
  // At gives 0 across the whole 32-pixel bucket.
  bool Empty(const KvTerrainCache *c, int32_t ox) const {
    if (list == 0xFFFFFFFFu || ox < 0 || uint32_t(ox >> 5) >= n) return true;
    return city_word(c, list + 2 + 2 * (uint64_t(ox >> 5) + band)) == 0;
  }

  // Colour and priority of the list at source x `ox`; 0 when no entry is opaque there.
  uint32_t At(const KvTerrainCache *c, const KvCaptureRow *r, int32_t ox) const {
    if (list == 0xFFFFFFFFu || ox < 0 || uint32_t(ox >> 5) >= n) return 0;
    const uint64_t bucket = uint64_t(ox >> 5) + band;
    const uint64_t first = city_word(c, list + 1 + 2 * bucket), count = city_word(c, list + 2 + 2 * bucket);
    uint32_t t = 0;
    for (uint64_t i = 0; i < count; i++) {
      uint64_t e = entries + KV_OBJ_ENTRY_WORDS * (first + i);
      if (e + KV_OBJ_ENTRY_WORDS > c->city_used) break;
      const uint32_t *w = c->city + e;
      int32_t x0 = int32_t(w[0]), size = int32_t(w[1]), smallest = int32_t(w[5]);
      uint32_t attr = w[3], base = w[4];
      if (ox < smallest || size <= 0) continue;
      int32_t dx = ox - x0;
      if (dx < 0 || dx >= size) continue;
      int32_t row = banded ? source - int32_t(w[2]) : int32_t(w[2]);
      if (attr & KV_OBJ_WRAP) row &= 0xFF;
      if (row < 0 || row >= size) continue;
      if (attr & 0x4000) dx = size - 1 - dx;
      if (attr & 0x8000) row = size - 1 - row;
      uint32_t chr;
      if (base & KV_OBJ_FIXED) {
        chr = uint32_t(dx >> 3) + uint32_t(row >> 3) * ((base & KV_OBJ_WIDE) ? 4 : 2);
      } else {
        uint32_t name = attr & 0xFF;
        chr = ((uint32_t(dx >> 3) + name) & 0xF) | ((uint32_t(row >> 3) * 16 + name) & 0xF0);
      }
      int32_t address = int32_t(chr * 16 + base + uint32_t(row & 7));
      uint32_t pix = row_pixel(row4(c, r, address), 7 - (dx & 7));
      if (pix) t = 0x80 + ((attr >> 9) & 7) * 16 + pix + (((attr >> 12) & 3) << 8);
    }
    return t;
  }
};

// ---- 6. composition ----------------------------------------------------------------------

// Layer word of a repaired core pixel, or 0 when the pixel is not repaired.
uint32_t native_repair(const KvTerrainCache *c, const KvCaptureRow *r, int y, int d, const TerrainTile &t) {
  const uint32_t fl = r->w[KV_ROW_FLAGS];
  if (d < 0 || d >= 256 || !(fl & KV_ROWF_REPAIR)) return 0;
  if ((fl & KV_ROWF_WARN_LEFT) && !(d >= 56 && !(fl & KV_ROWF_WARN_ALL))) return 0;
  int col = (d + int(c->native_rows[y].w[0] & 7)) >> 3;
  uint32_t entry = uint32_t(KvTerrainNativeTile(c, y, 0, col) >> 32) & 0xFFFF;
  const uint32_t a = t.attributes;
  bool wt = entry == 0x1376 && (a & KV_TILE_WARNING_REPAIR);
  bool f11 = false;
  if (fl & KV_ROWF_REPAIR_ROOF) {
    if ((a & KV_TILE_COMPARE) && (t.expected & 0xFFFF) == (t.staged & 0xFFFF)) {
      f11 = (t.expected >> 16) != (t.staged >> 16) && (r->w[KV_ROW_TM] & 1) &&
            !((t.staged >> 16) == 0x1376 && (a & KV_TILE_WARNING));
    } else {
      f11 = true;
    }
  }
  bool repair = f11 || (a & (KV_TILE_CHANGED | KV_TILE_WARNING)) || wt;
  if (!repair) return 0;
  return (wt || f11) ? 0xE0000000u : 0xC0000000u;
}

uint32_t table_colour(const KvCaptureRow *r, uint32_t c) {
  const uint32_t *t = r->w + KV_ROW_COLOUR_TABLE;
  return kBlack | (t[c & 31] & 0xFF) << 16 | (t[(c >> 5) & 31] & 0xFF) << 8 | (t[(c >> 10) & 31] & 0xFF);
}

// Clipping and colour math of one pixel: main index m on layer code k, sub index s.
uint32_t final_colour(const KvTerrainCache *c, const KvCaptureRow *r, int y, uint32_t m, int k, uint32_t s,
                      int column) {
  const uint32_t *pal = c->palette + size_t(y) * 256;
  const uint32_t cgadsub = r->w[KV_ROW_FLAGS] & 0xFF, cgwsel = r->w[KV_ROW_CGWSEL];
  uint32_t cc = pal[m & 0xFF];
  const bool w = KvTerrainWindow(r, 5, column);
  const uint32_t clip = (cgwsel >> 6) & 3;
  const bool clipped = (clip == 1 && !w) || (clip == 2 && w) || clip == 3;
  if (clipped) cc = 0;
  bool math = k >= 0 && k <= 5 && ((cgadsub >> k) & 1);
  switch ((cgwsel >> 4) & 3) {
    case 1: math = math && w; break;
    case 2: math = math && !w; break;
    case 3: math = false; break;
    default: break;
  }
  if (!math) return table_colour(r, cc);
  const bool direct_sub = (cgwsel & 2) != 0;
  uint32_t o = (direct_sub && s) ? pal[s & 0xFF] : r->w[KV_ROW_FIXED];
  int h = ((cgadsub & 0x40) && !clipped && !(direct_sub && s == 0)) ? 1 : 0;  // a clipped main is not halved
  const bool subtract = cgadsub & 0x80;
  uint32_t out = 0;
  for (int sh = 0; sh <= 10; sh += 5) {
    int a = int((cc >> sh) & 31), b = int((o >> sh) & 31);
    int v = subtract ? (a - b) >> h : (a + b) >> h;
    v = std::min(std::max(v, 0), 31);
    out |= uint32_t(v) << sh;
  }
  return table_colour(r, out);
}

struct ScreenValue {
  uint32_t index = 0;
  int layer = 5;
  uint32_t priority = 0;
};

// What the composition of one terrain pixel needs besides its row and column: the terrain
// colour with its priority, the roof pixel under it, the layer and object words after the
// object lists and the repair, and the warning pixel.
struct TerrainInputs {
  uint32_t terrain = 0, terrain_priority = 0, roof_pix = 0;
  uint32_t layer_word = 0, object = 0, warn = 0;
};

// The terrain pixel's layers on the main and sub screens, then its final colour; d is the
// native column (x - row word 1).
uint32_t compose_terrain(const KvTerrainCache *c, const KvCaptureRow *r, int y, int d, const TerrainInputs &in) {
  const uint32_t fl = r->w[KV_ROW_FLAGS];
  const uint32_t terrain = in.terrain, terrain_priority = in.terrain_priority, roof_pix = in.roof_pix;
  const uint32_t layer_word = in.layer_word, object = in.object, warn = in.warn;
  const bool inside = d >= 0 && d < 256;
  const int xc = clamp_col(d);
  ScreenValue screens[2];
  if (!(fl & KV_ROWF_SUB_SCENE)) {
    const bool native = layer_word & KV_LAYER_NATIVE;
    for (int s = 0; s < 2; s++) {
      const uint32_t on = r->w[s ? KV_ROW_TS : KV_ROW_TM], wmask = r->w[s ? KV_ROW_TSW : KV_ROW_TMW];
      auto shown = [&](int layer, int bit) {
        return ((on >> bit) & 1) && !(((wmask >> bit) & 1) && KvTerrainWindow(r, layer, d));
      };
      ScreenValue v;
      bool layered = native;
      if (shown(1, 1)) {
        v.index = terrain;
        v.layer = terrain ? 1 : 5;
        v.priority = terrain ? terrain_priority : 0;
      } else if (s == 1 && !native && ((on >> 2) & 1)) {
        if (fl & KV_ROWF_BG3_PARAMS) {
          // BG3 from its parameters: scroll, line position, tilemap, characters, screen size.
          const uint32_t hs = r->w[44], vp = r->w[45], map = r->w[46], chr = r->w[47], size = r->w[48];
          uint32_t xx = uint32_t(xc) + hs;
          uint32_t addr = (vp & 0xF8) * 4 + map + ((xx >> 3) & 0x1F);
          if ((xx & 0x100) && (size & 1)) addr += 0x400;
          if ((size & 2) && (vp & 0x100)) addr += (size & 1) ? 0x800 : 0x400;
          uint32_t entry = KvTerrainVramWord(c, r, int32_t(addr & 0x7FFF));
          uint32_t ca = ((entry & 0x3FF) << 3) + chr + ((entry & 0x8000) ? 7 - (vp & 7) : (vp & 7));
          uint32_t pix = row_pixel(KvTerrainVramWord(c, r, int32_t(ca & 0x7FFF)),
                                   (entry & 0x4000) ? int(xx & 7) : 7 - int(xx & 7));
          v.index = pix ? ((entry >> 10) & 7) * 4 + pix : 0;
        } else {
          v.index = r->w[KV_ROW_SUB_BG3 + xc];
        }
        v.layer = v.index ? 2 : 5;
        layered = false;
      }
      if (layered) {
        Sample bg1{layer_word & 0xFF, (layer_word >> 8) & 0xF}, bg3{(layer_word >> 16) & 0xFF, (layer_word >> 24) & 0xF};
        if (layer_word & KV_LAYER_SAMPLED) {
          bg1 = (layer_word & KV_LAYER_NO_BG1) ? Sample{0, 0} : native_sample(c, y, xc, 0);
          bg3 = native_sample(c, y, xc, 2);
        }
        if (bg1.index && v.priority < bg1.priority && shown(0, 0)) v = {bg1.index, 0, bg1.priority};
        if (bg3.index && v.priority < bg3.priority && shown(2, 2)) v = {bg3.index, 2, bg3.priority};
      }
      if (warn && shown(0, 0) && (!native || v.priority < 8)) v = {64 + warn, 0, 8};
      const uint32_t oi = object & 0xFF, op = (object >> 8) & 0xF;
      const uint32_t threshold = roof_pix ? 3 : 2;
      bool wins = native ? v.priority < op : (v.index == 0 || op >= threshold);
      if (wins && oi && shown(4, 4)) v = {oi, oi >= 192 ? 4 : 6, op};
      screens[s] = v;
    }
  } else {
    const uint32_t ts = r->w[KV_ROW_TS];
    const bool captured = (fl & KV_ROWF_CAPTURED_BG) && inside;
    uint32_t sub = 0;
    bool low = true;
    if (ts & 2) {
      if (captured && d >= 8 && d < 248) {
        Sample bg2 = native_sample(c, y, d, 1);
        sub = bg2.index;
        low = bg2.priority == 7;
      } else {
        sub = terrain;
        low = roof_pix == 0;
      }
    }
    if (captured && (ts & 1)) {
      Sample bg1 = native_sample(c, y, d, 0);
      if (bg1.index && (bg1.priority == 12 || sub == 0 || low)) sub = bg1.index;
    }
    screens[1].index = sub;
  }
  return final_colour(c, r, y, screens[0].index, screens[0].layer, screens[1].index, d);
}

// The terrain resolution of one pixel with row record r (possibly a shifted copy): the
// per-pixel reference that the span resolver below must match.
uint32_t terrain_pixel(const KvTerrainCache *c, int x, int y, const KvCaptureRow *r, int64_t sx) {
  const uint32_t fl = r->w[KV_ROW_FLAGS];
  const int64_t pos = sx + int64_t(r->w[KV_ROW_FINE_X]);
  const TerrainTile t = resolve_tile(c, r, raw_cell(c, r, y, pos >> 3));
  const int p = int(pos & 7);

  // Terrain colour T and its priority.
  uint32_t roof_pix = row_pixel(t.roof, (t.attributes & KV_TILE_ROOF_FLIP) ? p : 7 - p);
  uint32_t terrain = 0, terrain_priority = 0;
  if (roof_pix) {
    terrain = ((t.attributes >> 8) & 0x7F) + roof_pix;
    terrain_priority = 11;
  } else {
    uint32_t base_pix = row_pixel(t.base, (t.attributes & KV_TILE_BASE_FLIP) ? p : 7 - p);
    terrain = base_pix ? (t.attributes & 0x7F) + base_pix : 0;
    terrain_priority = 7;
  }

  // Overlay words.
  const size_t at = (size_t(y) * c->width + size_t(x)) * 2;
  uint32_t layer_word = c->overlays[at], object = c->overlays[at + 1];
  const int d = x - int32_t(r->w[KV_ROW_NATIVE_X]);
  const bool inside = d >= 0 && d < 256;
  const KvNativeRow &nr = c->native_rows[y];
  if (fl & KV_ROWF_ZOOMED) {
    object = 0;
  } else if (inside && (nr.w[KV_NATIVE_FLAGS] & KV_NATIVEF_SLIVERS)) {
    object = (object & ~0xFFFu) | KvTerrainNativeObject(c, y, d);
  }
  if ((fl & KV_ROWF_OBJECT_LIST) && !((fl & KV_ROWF_LIST_OUTSIDE) && inside)) {
    int64_t ox = (fl & KV_ROWF_ZOOMED) ? sx + int32_t(r->w[KV_ROW_OBJECT_ADDEND]) : x;
    object = (ox >= INT32_MIN && ox <= INT32_MAX) ? ListRow(c, r).At(c, r, int32_t(ox)) : 0;
    if ((fl & KV_ROWF_WARN_LEFT) && (d < 56 || (fl & KV_ROWF_WARN_ALL))) object |= KV_OBJECT_NO_WARNING;
  }
  if (uint32_t rep = native_repair(c, r, y, d, t)) layer_word = rep;
  const uint32_t warn = (object & KV_OBJECT_NO_WARNING) ? 0 : row_pixel(t.warning, 7 - p);
  return compose_terrain(c, r, y, d, TerrainInputs{terrain, terrain_priority, roof_pix, layer_word, object, warn});
}

// ---- 7. the span resolver -----------------------------------------------------------------
//
// The pixels of a row resolved one after another give exactly terrain_pixel's colours, with
// three kinds of shared work:
//   - the pixels of one span cell share its resolution;
//   - on a zoomed row, a pixel that shows the same source pixel as its left neighbour, with
//     the same layer word and nothing that depends on its own column, takes its colour;
//   - a plain pixel (no native layering, no object) has a colour that depends only on its
//     terrain value, its warning pixel and on which of the two windows hold at its column,
//     so it is composed once per span for each such combination and then looked up.

// Colours of plain pixels by window class (window 1 in bit 0, window 2 in bit 1) and key
// (terrain value in bits 0-7, roof pixel present in bit 8, warning pixel in bits 9-12); an
// entry is valid while its stamp is the current one.
struct PlainColours {
  static constexpr uint32_t kKeys = 1u << 13;
  uint32_t stamp[4][kKeys];
  uint32_t colour[4][kKeys];
  uint32_t current = 0;

  void NextSpan() {
    if (++current == 0) {
      std::memset(stamp, 0, sizeof(stamp));
      current = 1;
    }
  }
};

// Which windows hold at clamped column xc (the window test's two raw terms).
inline uint32_t window_class(uint32_t edges, int xc) {
  const int wh0 = int(edges & 0xFF), wh1 = int((edges >> 8) & 0xFF);
  const int wh2 = int((edges >> 16) & 0xFF), wh3 = int((edges >> 24) & 0xFF);
  return uint32_t(wh0 <= xc && xc <= wh1) | uint32_t(wh2 <= xc && xc <= wh3) << 1;
}

// The first column right of x at which the window class may change, given the clamped column
// xc of x: the class changes only where xc crosses a window edge, and xc stops at 255.
inline int64_t next_class_column(uint32_t edges, int64_t native_x, int xc) {
  int next = 256;
  for (int b : {int(edges & 0xFF), int((edges >> 8) & 0xFF) + 1, int((edges >> 16) & 0xFF), int(edges >> 24) + 1})
    if (b > xc && b < next) next = b;
  return next > 255 ? INT64_MAX : native_x + next;
}

// The row-wide state of zoomed_plain_span and its rarer steps, kept out of the column loop.
class ZoomedRow {
 public:
  ZoomedRow(const KvTerrainCache *c, int y, PlainColours &plain)
      : c_(c), r_(&c->rows[y]), y_(y), plain_(plain), list_(c, r_) {
    native_x_ = int32_t(r_->w[KV_ROW_NATIVE_X]);
    edges_ = r_->w[KV_ROW_WINDOW_EDGES];
    windows_ = r_->w[KV_ROW_WINDOW_SEL] & 0x00AA0AAAu;
    zero_cells_ = c->zero_cell_rows && c->zero_cell_rows[y];
    addend_ = int32_t(r_->w[KV_ROW_OBJECT_ADDEND]);
    objects_ = (r_->w[KV_ROW_FLAGS] & KV_ROWF_OBJECT_LIST) && list_.list != 0xFFFFFFFFu && list_.n != 0;
  }

  bool objects() const { return objects_; }

  // The window class from column x on, and the column where it may change next.
  __attribute__((noinline)) int64_t ClassAt(int x) {
    cls_ = 0;
    if (!windows_) return INT64_MAX;
    const int xc = clamp_col(int(std::clamp<int64_t>(x - native_x_, -1, 256)));
    cls_ = window_class(edges_, xc);
    return next_class_column(edges_, native_x_, xc);
  }
  uint32_t *Stamps() { return plain_.stamp[cls_]; }
  uint32_t *Colours() { return plain_.colour[cls_]; }

  // The eight pixel keys of cell k: terrain | roof present << 8 | warning pixel << 9. True
  // when the cell is stored like the last one asked for (the keys are left as they were).
  __attribute__((noinline)) bool CellKeys(int64_t k, uint16_t keys[8]) {
    const TerrainTile raw = raw_cell(c_, r_, y_, k, zero_cells_);
    if (have_last_ && raw.base == last_.base && raw.roof == last_.roof && raw.attributes == last_.attributes &&
        raw.warning == last_.warning && raw.expected == last_.expected && raw.staged == last_.staged)
      return true;  // stored like the last cell: it resolves like it
    last_ = raw;
    have_last_ = true;
    const TerrainTile t = resolve_tile(c_, r_, raw);
    const uint64_t roofs = ppu_rowPixels(t.roof, true, t.attributes & KV_TILE_ROOF_FLIP);
    const uint64_t bases = ppu_rowPixels(t.base, true, t.attributes & KV_TILE_BASE_FLIP);
    const uint64_t warnings = ppu_rowPixels(t.warning, true, false);
    for (int p = 0; p < 8; p++) {
      const uint32_t roof_pix = uint32_t(roofs >> (8 * p)) & 0xF, base_pix = uint32_t(bases >> (8 * p)) & 0xF;
      uint32_t terrain = 0;
      if (roof_pix) terrain = ((t.attributes >> 8) & 0x7F) + roof_pix;
      else if (base_pix) terrain = (t.attributes & 0x7F) + base_pix;
      keys[p] = uint16_t(terrain | (roof_pix ? 256u : 0u) | (uint32_t(warnings >> (8 * p)) & 0xF) << 9);
    }
    return false;
  }

  // Whether the object list gives nothing at source pixels sx0 .. sx1.
  bool NoObjects(int64_t sx0, int64_t sx1) const {
    if (!objects_) return true;
    const int64_t ox0 = sx0 + addend_, ox1 = sx1 + addend_;
    if (ox0 < INT32_MIN || ox1 > INT32_MAX) return false;
    for (int64_t b = ox0 >> 5; b <= ox1 >> 5; b++)
      if (!list_.Empty(c_, int32_t(b * 32))) return false;
    return true;
  }

  // The object list at source pixel sx.
  __attribute__((noinline)) uint32_t Object(int64_t sx) {
    const int64_t ox = sx + addend_;
    if (ox < INT32_MIN || ox > INT32_MAX) return 0;
    if ((ox >> 5) != bucket_) {
      bucket_ = ox >> 5;
      bucket_empty_ = list_.Empty(c_, int32_t(ox));
    }
    return bucket_empty_ ? 0 : list_.At(c_, r_, int32_t(ox));
  }

  // The colour at column x of a pixel with this key, object and layer word.
  __attribute__((noinline)) uint32_t Compose(int x, uint32_t key, uint32_t object, uint32_t layer_word) const {
    const uint32_t roof = (key >> 8) & 1;
    return compose_terrain(c_, r_, y_, int(x - native_x_),
                           TerrainInputs{key & 0xFF, roof ? 11u : 7u, roof, layer_word, object, key >> 9});
  }

  // A plain colour composed and kept for the rest of the span.
  __attribute__((noinline)) uint32_t Plain(int x, uint32_t key) {
    const uint32_t colour = Compose(x, key, 0, 0);
    plain_.colour[cls_][key] = colour;
    plain_.stamp[cls_][key] = plain_.current;
    return colour;
  }

 private:
  const KvTerrainCache *c_;
  const KvCaptureRow *r_;
  int y_;
  PlainColours &plain_;
  const ListRow list_;
  int64_t native_x_;
  uint32_t edges_;
  bool windows_, zero_cells_, objects_;
  int32_t addend_;
  uint32_t cls_ = 0;
  TerrainTile last_{};
  bool have_last_ = false;
  int64_t bucket_ = INT64_MIN;
  bool bucket_empty_ = true;
};

// The columns x0 .. x1 - 1 of a zoomed row, source position acc (16.16) at x0: one run of
// columns per source pixel and window class, its colour found once; with kNativeWords, a
// column whose layer word asks for native layering is composed on its own.
//
// When a cell spans a whole number of columns `cell_columns` (the step divides 8 source
// pixels), every cell falls on the columns in the same way, so a cell stored like the one
// before it, in the same window class and with no object at either, gives that cell's columns
// again and they are copied.
template <bool kNativeWords>
void zoomed_columns(ZoomedRow &row, const uint32_t *words, int x0, int x1, uint64_t acc, uint64_t step, int64_t fine,
                    int64_t cell_columns, uint32_t stamp, uint32_t *out) {
  int64_t cls_start = INT64_MAX, cls_end = INT64_MIN, cell = INT64_MIN;
  const uint32_t *stamps = nullptr, *colours = nullptr;
  uint16_t keys[8] = {};
  for (int x = x0; x < x1;) {
    if (x >= cls_end) {
      cls_start = x;
      cls_end = row.ClassAt(x);
      stamps = row.Stamps();
      colours = row.Colours();
    }
    // The source pixel: its cell's key, the object list, its colour.
    const int64_t sx = int64_t(acc >> 16), pos = sx + fine;
    if ((pos >> 3) != cell) {
      cell = pos >> 3;
      const bool same = row.CellKeys(cell, keys);
      // x is the cell's first column here (the walk arrived from the left); the cell before
      // it lies on the cell_columns columns left of x.
      if (!kNativeWords && same && cell_columns && x - cell_columns >= x0 && x - cell_columns >= cls_start) {
        const int n = int(std::min<int64_t>(cell_columns, x1 - x));
        if (x + n <= cls_end && row.NoObjects(8 * (cell - 1) - fine, 8 * cell + 7 - fine)) {
          uint32_t *to = out + (x - x0);
          const uint32_t *from = to - cell_columns;
          if (n == 16) std::memcpy(to, from, 16 * 4);  // zoom 2, inlined
          else std::memcpy(to, from, size_t(n) * 4);
          x += n;
          acc += uint64_t(n) * step;
          continue;
        }
      }
    }
    const uint32_t key = keys[pos & 7];
    const uint32_t object = row.objects() ? row.Object(sx) : 0;
    uint32_t colour;
    if (object & 0xFF) colour = row.Compose(x, key, object, 0);
    else colour = stamps[key] == stamp ? colours[key] : row.Plain(x, key);
    // Its columns, up to the next source pixel or window class.
    const int end = int(std::min<int64_t>(x1, cls_end));
    do {
      uint32_t v = colour;
      if (kNativeWords) {
        const uint32_t w = words[2 * size_t(x)];
        if (w & KV_LAYER_NATIVE) v = row.Compose(x, key, object, w);
      }
      out[x - x0] = v;
      x++;
      acc += step;
    } while (x < end && int64_t(acc >> 16) == sx);
  }
}

// A zoomed row without the column rules (no sub-screen scene, no column-dependent BG3 on the
// sub screen, no repair, no warning suppression, no inside-only objects). Its colour at
// output column x depends only on:
//   - the source pixel: its cell's terrain, roof and warning pixels (taken once per cell as
//     keys) and the object list at it;
//   - the window class at x (which of the two windows hold at the clamped column);
//   - the layer word at x, but only when it asks for native layering: the composition reads
//     nothing else of it.
// So the columns are walked with the source position, and a colour is found (plain pixels
// through the span's table of plain colours) only where the source pixel or the window class
// changes; a column whose layer word asks for native layering is composed on its own.
void zoomed_plain_span(const KvTerrainCache *c, int y, int x0, int x1, uint32_t *out, PlainColours &plain) {
  const KvCaptureRow *r = &c->rows[y];
  ZoomedRow row(c, y, plain);
  const int64_t fine = int64_t(r->w[KV_ROW_FINE_X]);
  const uint64_t step = r->w[KV_ROW_ZOOM_STEP];
  // Layer words matter only where one asks for native layering; a row without any (or one no
  // builder wrote) needs no look at them.
  const uint32_t *words = c->overlays + size_t(y) * c->width * 2;
  bool native_words = false;
  if (!(c->overlay_rows && !c->overlay_rows[y])) {
    uint32_t any = 0;
    for (int x = x0; x < x1; x++) any |= words[2 * size_t(x)];
    native_words = any & KV_LAYER_NATIVE;
  }

  const uint64_t acc = uint64_t(uint32_t(x0)) * step + r->w[KV_ROW_ZOOM_OFFSET];
  constexpr uint64_t kCell = 8 << 16;  // a cell's source pixels, in steps of 1/65536
  const int64_t cell_columns = (step && step <= kCell && kCell % step == 0) ? int64_t(kCell / step) : 0;
  if (native_words) zoomed_columns<true>(row, words, x0, x1, acc, step, fine, 0, plain.current, out);
  else zoomed_columns<false>(row, words, x0, x1, acc, step, fine, cell_columns, plain.current, out);
}

void terrain_span(const KvTerrainCache *c, int y, int x0, int x1, uint32_t *out) {
  static thread_local PlainColours plain;
  plain.NextSpan();
  const KvCaptureRow *r = &c->rows[y];
  const uint32_t fl = r->w[KV_ROW_FLAGS];
  const bool zoomed = fl & KV_ROWF_ZOOMED;
  const int64_t fine = int64_t(r->w[KV_ROW_FINE_X]);
  const int32_t native_x = int32_t(r->w[KV_ROW_NATIVE_X]);
  const uint32_t edges = r->w[KV_ROW_WINDOW_EDGES];
  const uint32_t *words = c->overlays + size_t(y) * c->width * 2;
  // A row that no builder wrote overlay words into since it was cleared reads as zeros
  // without touching them.
  const bool clean = c->overlay_rows && !c->overlay_rows[y];
  const bool zero_cells = c->zero_cell_rows && c->zero_cell_rows[y];
  const bool slivers = c->native_rows[y].w[KV_NATIVE_FLAGS] & KV_NATIVEF_SLIVERS;
  const bool list_on = fl & KV_ROWF_OBJECT_LIST;
  const ListRow list(c, r);
  const bool list_empty = list.list == 0xFFFFFFFFu || list.n == 0;  // every lookup gives 0
  const bool repair_row = fl & KV_ROWF_REPAIR;  // native_repair is 0 without the flag
  // BG3 on the sub screen depends on the column, unless BG2 always covers it there.
  const uint32_t ts = r->w[KV_ROW_TS], tsw = r->w[KV_ROW_TSW];
  const bool bg3_column = (ts & 4) && !((ts & 2) && !(tsw & 2));
  const bool plain_row = !(fl & KV_ROWF_SUB_SCENE) && !bg3_column;
  // Neighbours showing one source pixel: only on zoomed rows without the column rules of
  // the sub-screen scene, the repair, the warning suppression or the inside-only objects.
  const bool repeat_row =
      zoomed && plain_row && !(fl & (KV_ROWF_REPAIR | KV_ROWF_WARN_LEFT | KV_ROWF_LIST_OUTSIDE));
  if (repeat_row) {
    zoomed_plain_span(c, y, x0, x1, out, plain);
    return;
  }
  // Without an enabled window (BG1, BG2, BG3, objects, colour) no window holds anywhere, and
  // every column is in one class.
  const bool windows = r->w[KV_ROW_WINDOW_SEL] & 0x00AA0AAAu;

  const uint64_t step = r->w[KV_ROW_ZOOM_STEP];
  uint64_t acc = uint64_t(uint32_t(x0)) * step + r->w[KV_ROW_ZOOM_OFFSET];
  int64_t cell = INT64_MIN;
  TerrainTile t{}, raw_last{};
  bool have_last = false;  // raw_last holds the stored cell that t was resolved from
  int64_t bucket = INT64_MIN;  // the object list's bucket last looked at, and whether it is empty
  bool bucket_empty = true;
  uint64_t roofs = 0, bases = 0, warnings = 0;
  for (int x = x0; x < x1; x++, acc += step) {
    const int64_t sx = zoomed ? int64_t(acc >> 16) : x;
    const uint32_t layer0 = clean ? 0 : words[2 * size_t(x)];
    const int d = x - native_x;
    int xc = clamp_col(d);

    // The cell and the terrain colour.
    const int64_t pos = sx + fine;
    if ((pos >> 3) != cell) {
      cell = pos >> 3;
      const TerrainTile raw = raw_cell(c, r, y, cell, zero_cells);
      // A cell stored like the last one resolves like it (the row record is the same).
      const bool same = have_last && raw.base == raw_last.base && raw.roof == raw_last.roof &&
                        raw.attributes == raw_last.attributes && raw.warning == raw_last.warning &&
                        raw.expected == raw_last.expected && raw.staged == raw_last.staged;
      if (!same) {
        raw_last = raw;
        have_last = true;
        t = resolve_tile(c, r, raw);
        // The cell's eight pixels of each row, byte p = pixel p (flips applied).
        roofs = ppu_rowPixels(t.roof, true, t.attributes & KV_TILE_ROOF_FLIP);
        bases = ppu_rowPixels(t.base, true, t.attributes & KV_TILE_BASE_FLIP);
        warnings = ppu_rowPixels(t.warning, true, false);
      }
    }
    const int p = int(pos & 7);
    const uint32_t roof_pix = uint32_t(roofs >> (8 * p)) & 0xF;
    uint32_t terrain, terrain_priority;
    if (roof_pix) {
      terrain = ((t.attributes >> 8) & 0x7F) + roof_pix;
      terrain_priority = 11;
    } else {
      const uint32_t base_pix = uint32_t(bases >> (8 * p)) & 0xF;
      terrain = base_pix ? (t.attributes & 0x7F) + base_pix : 0;
      terrain_priority = 7;
    }

    // Overlay words, objects, repair and warning, as terrain_pixel takes them.
    uint32_t layer_word = layer0, object = (zoomed || clean) ? 0 : words[2 * size_t(x) + 1];
    const bool inside = d >= 0 && d < 256;
    if (!zoomed && inside && slivers) object = (object & ~0xFFFu) | KvTerrainNativeObject(c, y, d);
    if (list_on && !((fl & KV_ROWF_LIST_OUTSIDE) && inside)) {
      if (list_empty) {
        object = 0;
      } else {
        const int64_t ox = zoomed ? sx + int32_t(r->w[KV_ROW_OBJECT_ADDEND]) : x;
        object = 0;
        if (ox >= INT32_MIN && ox <= INT32_MAX) {
          if ((ox >> 5) != bucket) {
            bucket = ox >> 5;
            bucket_empty = list.Empty(c, int32_t(ox));
          }
          if (!bucket_empty) object = list.At(c, r, int32_t(ox));
        }
      }
      if ((fl & KV_ROWF_WARN_LEFT) && (d < 56 || (fl & KV_ROWF_WARN_ALL))) object |= KV_OBJECT_NO_WARNING;
    }
    if (repair_row)
      if (uint32_t rep = native_repair(c, r, y, d, t)) layer_word = rep;
    const uint32_t warn = (object & KV_OBJECT_NO_WARNING) ? 0 : uint32_t(warnings >> (8 * p)) & 0xF;

    const uint32_t cls = windows ? window_class(edges, xc) : 0;
    uint32_t colour;
    if (plain_row && !(layer_word & KV_LAYER_NATIVE) && !(object & 0xFF)) {
      const uint32_t key = terrain | (roof_pix ? 256u : 0u) | warn << 9;
      if (plain.stamp[cls][key] == plain.current) {
        colour = plain.colour[cls][key];
      } else {
        colour = compose_terrain(c, r, y, d, TerrainInputs{terrain, terrain_priority, roof_pix, layer_word, object, warn});
        plain.colour[cls][key] = colour;
        plain.stamp[cls][key] = plain.current;
      }
    } else {
      colour = compose_terrain(c, r, y, d, TerrainInputs{terrain, terrain_priority, roof_pix, layer_word, object, warn});
    }
    out[x - x0] = colour;

    // The rest of the run of pixels showing this source pixel with the same layer word
    // and the same windows (or the same column where the column itself matters).
    if (!repeat_row) continue;
    const bool sampled = (layer0 & KV_LAYER_NATIVE) && (layer0 & KV_LAYER_SAMPLED);
    while (x + 1 < x1 && int64_t((acc + step) >> 16) == sx && (clean || words[2 * size_t(x + 1)] == layer0)) {
      const int next_xc = clamp_col(x + 1 - native_x);
      if (next_xc != xc) {
        if (sampled || (windows && window_class(edges, next_xc) != cls)) break;
        xc = next_xc;
      }
      x++;
      acc += step;
      out[x - x0] = colour;
    }
  }
}

// A span a thread resolved through KvTerrainPixelSpanRepeat: everything terrain_span reads of
// its row (whatever else it reads is in `resources` and `city`, covered by the cache's
// generation and the words used), and the colours it gave. The span resolver gives every
// pixel the per-pixel reference's colour, so any columns inside the span can be taken from it.
struct RepeatedSpan {
  const KvTerrainCache *cache = nullptr;
  uint64_t generation = 0;  // 0: nothing kept
  uint32_t width = 0, stride = 0, city_used = 0, resources_capacity = 0;
  int x0 = 0, x1 = 0;
  bool zero_cells = false, clean = false;
  KvCaptureRow row{};
  KvNativeRow native{};
  uint32_t palette[256] = {};
  std::vector<TerrainTile> tiles;  // when the cells are not known zero
  std::vector<uint32_t> words;     // the span's overlay words, when the row is not clean
  std::vector<uint32_t> colours;
  uint64_t used = 0;  // when it was last used, in spans through here

  static bool zero_row(const KvTerrainCache *c, int y) { return c->zero_cell_rows && c->zero_cell_rows[y]; }
  static bool clean_row(const KvTerrainCache *c, int y) { return c->overlay_rows && !c->overlay_rows[y]; }
  static const TerrainTile *cells(const KvTerrainCache *c, int y) { return c->tiles + size_t(y) * c->stride; }
  static const uint32_t *overlay(const KvTerrainCache *c, int y, int x) {
    return c->overlays + (size_t(y) * c->width + size_t(x)) * 2;
  }

  // Whether columns a .. b - 1 of row y resolve as the same columns of this span.
  bool Covers(const KvTerrainCache *c, int y, int a, int b) const {
    if (!generation || cache != c || generation != c->generation || width != c->width || stride != c->stride ||
        city_used != c->city_used || resources_capacity != c->resources_capacity || a < x0 || b > x1 ||
        zero_cells != zero_row(c, y) || clean != clean_row(c, y))
      return false;
    if (std::memcmp(&row, &c->rows[y], sizeof row) != 0 || std::memcmp(&native, &c->native_rows[y], sizeof native) != 0 ||
        std::memcmp(palette, c->palette + size_t(y) * 256, sizeof palette) != 0)
      return false;
    if (!zero_cells && std::memcmp(tiles.data(), cells(c, y), size_t(stride) * sizeof(TerrainTile)) != 0) return false;
    return clean || std::memcmp(words.data() + size_t(a - x0) * 2, overlay(c, y, a), size_t(b - a) * 8) == 0;
  }

  void Keep(const KvTerrainCache *c, int y, int a, int b, const uint32_t *out) {
    generation = 0;  // nothing kept until the copies are whole
    zero_cells = zero_row(c, y);
    clean = clean_row(c, y);
    row = c->rows[y];
    native = c->native_rows[y];
    std::memcpy(palette, c->palette + size_t(y) * 256, sizeof palette);
    if (!zero_cells) tiles.assign(cells(c, y), cells(c, y) + c->stride);
    if (!clean) words.assign(overlay(c, y, a), overlay(c, y, b));
    colours.assign(out, out + (b - a));
    cache = c;
    width = c->width;
    stride = c->stride;
    city_used = c->city_used;
    resources_capacity = c->resources_capacity;
    x0 = a;
    x1 = b;
    generation = c->generation;
  }
};

// The last spans of this thread: a zoomed core row is resolved whole, then its core columns
// again over the captured line, between the rows that repeat it.
struct RepeatedSpans {
  RepeatedSpan kept[2];
  uint64_t spans = 0, taken = 0;
};
thread_local RepeatedSpans repeated;

// One in this many spans taken from a kept one is resolved again and compared (0: none).
// A kept span is right only while every write to `resources` and `city` is marked; debug
// builds sample the taken spans so that a write left unmarked shows as a stale span.
#ifdef NDEBUG
constexpr uint32_t kRepeatCheckDefault = 0;
#else
constexpr uint32_t kRepeatCheckDefault = 8;
#endif
std::atomic<uint32_t> repeat_check{kRepeatCheckDefault};

// Resolves a taken span again; a difference is a missing change mark and ends the program.
void check_repeat(const KvTerrainCache *c, int y, int x0, int x1, const uint32_t *taken) {
  std::vector<uint32_t> fresh(size_t(x1 - x0));
  terrain_span(c, y, x0, x1, fresh.data());
  for (int x = x0; x < x1; x++) {
    if (fresh[size_t(x - x0)] == taken[x - x0]) continue;
    std::fprintf(stderr, "[terrain cache] repeated span stale at row %d, column %d: %08x != %08x (an unmarked change)\n",
                 y, x, taken[x - x0], fresh[size_t(x - x0)]);
    std::abort();
  }
}

// terrain_span, or the colours of a kept span whose row's inputs are the same.
void repeat_span(const KvTerrainCache *c, int y, int x0, int x1, uint32_t *out) {
  RepeatedSpans &r = repeated;
  r.spans++;
  for (RepeatedSpan &k : r.kept) {
    if (!k.Covers(c, y, x0, x1)) continue;
    std::memcpy(out, k.colours.data() + (x0 - k.x0), size_t(x1 - x0) * 4);
    k.used = r.spans;
    const uint32_t every = repeat_check.load(std::memory_order_relaxed);
    if (every && r.taken % every == 0) check_repeat(c, y, x0, x1, out);
    r.taken++;
    return;
  }
  terrain_span(c, y, x0, x1, out);
  RepeatedSpan &oldest = r.kept[0].used <= r.kept[1].used ? r.kept[0] : r.kept[1];
  try {
    oldest.Keep(c, y, x0, x1, out);
    oldest.used = r.spans;
  } catch (const std::bad_alloc &) {
    oldest.generation = 0;  // nothing kept there
  }
}

// Columns outside the cache are black; the rest is resolved as one span by `span`.
void pixel_span(const KvTerrainCache *cache, int y, int x0, int x1, uint32_t *out,
                void (*span)(const KvTerrainCache *, int, int, int, uint32_t *)) {
  if (!out || x1 <= x0) return;
  if (!usable(cache) || y < 0 || uint32_t(y) >= cache->height) {
    std::fill(out, out + (int64_t(x1) - x0), kBlack);
    return;
  }
  // A span wholly left or right of the cache is all black.
  const int a = std::min(std::max(x0, 0), x1), b = std::max(std::min(x1, int(cache->width)), a);
  std::fill(out, out + (a - x0), kBlack);
  if (b > a) span(cache, y, a, b, out + (a - x0));
  std::fill(out + (b - x0), out + (int64_t(x1) - x0), kBlack);
}

bool in_cache(const KvTerrainCache *c, int x, int y) {
  return usable(c) && x >= 0 && y >= 0 && uint32_t(x) < c->width && uint32_t(y) < c->height;
}

int64_t zoom_source(const KvCaptureRow *r, int x) {
  if (!(r->w[KV_ROW_FLAGS] & KV_ROWF_ZOOMED)) return x;
  return int64_t((uint64_t(uint32_t(x)) * r->w[KV_ROW_ZOOM_STEP] + r->w[KV_ROW_ZOOM_OFFSET]) >> 16);
}

}  // namespace

// ---- 1. allocation -----------------------------------------------------------------------

bool KvTerrainResize(KvTerrainCache *cache, int width, int height) {
  if (!cache || width < 1 || width > 4096 || height < 1 || height > 4096) return false;
  if (cache->tiles && cache->width == uint32_t(width) && cache->height == uint32_t(height)) return true;
  const size_t w = size_t(width), h = size_t(height), stride = (w + 14) >> 3;
  auto *tiles = static_cast<TerrainTile *>(zalloc(h * stride, sizeof(TerrainTile)));
  auto *palette = static_cast<uint32_t *>(zalloc(h * 256, sizeof(uint32_t)));
  auto *rows = static_cast<KvCaptureRow *>(zalloc(h, sizeof(KvCaptureRow)));
  auto *overlays = static_cast<uint32_t *>(zalloc(w * h * 2, sizeof(uint32_t)));
  auto *native = static_cast<KvNativeRow *>(zalloc(h, sizeof(KvNativeRow)));
  auto *overlay_rows = static_cast<uint8_t *>(zalloc(h, 1));
  auto *zero_cell_rows = static_cast<uint8_t *>(zalloc(h, 1));
  auto *changes = static_cast<uint8_t *>(std::malloc(h));
  if (!tiles || !palette || !rows || !overlays || !native || !overlay_rows || !zero_cell_rows || !changes) {
    for (void *p : {static_cast<void *>(tiles), static_cast<void *>(palette), static_cast<void *>(rows),
                    static_cast<void *>(overlays), static_cast<void *>(native), static_cast<void *>(overlay_rows),
                    static_cast<void *>(zero_cell_rows), static_cast<void *>(changes)})
      std::free(p);
    return false;
  }
  std::memset(changes, int(KV_CHANGED_ROW_ALL), h);
  KvTerrainDestroy(cache);
  cache->row_changes = changes;
  cache->changed_everything = 1;
  cache->width = uint32_t(width);
  cache->height = uint32_t(height);
  cache->stride = uint32_t(stride);
  cache->tiles = tiles;
  cache->palette = palette;
  cache->rows = rows;
  cache->overlays = overlays;
  cache->native_rows = native;
  cache->overlay_rows = overlay_rows;
  cache->zero_cell_rows = zero_cell_rows;
  next_generation(cache);
  return true;
}

void KvTerrainDestroy(KvTerrainCache *cache) {
  if (!cache) return;
  std::free(cache->tiles);
  std::free(cache->palette);
  std::free(cache->rows);
  std::free(cache->overlays);
  std::free(cache->native_rows);
  std::free(cache->overlay_rows);
  std::free(cache->zero_cell_rows);
  std::free(cache->resources);
  std::free(cache->city);
  std::free(cache->row_changes);
  std::free(cache->resource_changes);
  std::free(cache->city_changes);
  std::memset(cache, 0, sizeof(*cache));
}

bool KvTerrainSpanWidth(KvTerrainCache *cache, int span) {
  if (!cache || !cache->tiles || span < 1 || span > 65536) return false;
  const uint32_t stride = (std::max(uint32_t(span), cache->width) + 14) >> 3;
  if (stride == cache->stride) return true;
  auto *tiles = static_cast<TerrainTile *>(zalloc(size_t(cache->height) * stride, sizeof(TerrainTile)));
  if (!tiles) return false;
  std::free(cache->tiles);
  cache->tiles = tiles;
  cache->stride = stride;
  for (uint32_t y = 0; y < cache->height; y++) KvTerrainMarkRow(cache, int(y), KV_CHANGED_TILES);
  if (cache->zero_cell_rows) std::memset(cache->zero_cell_rows, 0, cache->height);  // known again once captured
  next_generation(cache);
  return true;
}

// ---- change marks ---------------------------------------------------------------------------

namespace {

// Sets entries [first, last] of a growable mark array; a failed growth marks everything.
void mark_chunks(KvTerrainCache *cache, uint8_t *&marks, uint32_t &count, uint32_t first, uint32_t last) {
  if (last >= count) {
    const uint32_t want = std::max(last + 1, count * 2);
    auto *grown = static_cast<uint8_t *>(std::realloc(marks, want));
    if (!grown) {
      cache->changed_everything = 1;
      return;
    }
    std::memset(grown + count, 0, want - count);
    marks = grown;
    count = want;
  }
  std::memset(marks + first, 1, last - first + 1);
}

uint32_t resource_chunk(uint32_t word) {
  return word < KV_RES_SNAPSHOTS ? 0 : 1 + (word - KV_RES_SNAPSHOTS) / KV_RES_SNAPSHOT_WORDS;
}

}  // namespace

void KvTerrainMarkRow(KvTerrainCache *cache, int row, uint32_t what) {
  if (cache && cache->row_changes && row >= 0 && uint32_t(row) < cache->height)
    cache->row_changes[row] |= uint8_t(what);
}

void KvTerrainMarkResources(KvTerrainCache *cache, uint32_t first, uint32_t end) {
  if (cache && end > first) next_generation(cache);
  if (cache && end > first)
    mark_chunks(cache, cache->resource_changes, cache->resource_chunks, resource_chunk(first), resource_chunk(end - 1));
}

void KvTerrainMarkCity(KvTerrainCache *cache, uint32_t first, uint32_t end) {
  if (cache && end > first) next_generation(cache);
  if (cache && end > first)
    mark_chunks(cache, cache->city_changes, cache->city_chunks, first / KV_CITY_CHANGE_WORDS,
                (end - 1) / KV_CITY_CHANGE_WORDS);
}

void KvTerrainMarkAll(KvTerrainCache *cache) {
  if (!cache) return;
  cache->changed_everything = 1;
  next_generation(cache);
}

bool KvFillWords(uint32_t *dst, uint32_t v, size_t n) {
  uint32_t diff = 0;
  for (size_t i = 0; i < n; i++) {
    diff |= dst[i] ^ v;
    dst[i] = v;
  }
  return diff != 0;
}

namespace {

// The outermost open KvRowChanges of this thread (threads may build rows of one cache at once):
// its cache and (1 + row) << 1 | native, 0 none.
thread_local const KvTerrainCache *open_cache = nullptr;
thread_local int32_t open_row = 0;

}  // namespace

KvRowChanges::KvRowChanges(KvTerrainCache *cache, int row, bool native)
    : cache_(cache), row_(row), outer_(0), rec_watched_(false), nat_watched_(false) {
  if (!cache || !cache->rows || !cache->native_rows || row < 0 || uint32_t(row) >= cache->height) return;
  outer_ = open_row;
  outer_cache_ = open_cache;
  const bool same = open_cache == cache && (outer_ >> 1) == row + 1;
  rec_watched_ = !same;
  nat_watched_ = native && !(same && (outer_ & 1));
  if (!rec_watched_ && !nat_watched_) return;
  open_cache = cache;
  open_row = (row + 1) << 1 | ((nat_watched_ || (same && (outer_ & 1))) ? 1 : 0);
  if (rec_watched_) rec_ = cache->rows[row];
  if (nat_watched_) nat_ = cache->native_rows[row];
}

KvRowChanges::~KvRowChanges() {
  if (!rec_watched_ && !nat_watched_) return;
  open_cache = outer_cache_;
  open_row = outer_;
  // The arrays may have been replaced meanwhile (a resize): then everything is marked anyway.
  if (!cache_->rows || !cache_->native_rows || uint32_t(row_) >= cache_->height) return;
  uint32_t what = 0;
  if (rec_watched_ && std::memcmp(&rec_, &cache_->rows[row_], sizeof rec_) != 0) what |= KV_CHANGED_ROW;
  if (nat_watched_ && std::memcmp(&nat_, &cache_->native_rows[row_], sizeof nat_) != 0) what |= KV_CHANGED_NATIVE;
  KvTerrainMarkRow(cache_, row_, what);
}

// ---- 2. memory lookups -------------------------------------------------------------------

uint16_t KvTerrainVramWord(const KvTerrainCache *cache, const KvCaptureRow *row, int32_t address) {
  uint64_t index;
  if (address < 0) index = KV_RES_FIXED + ((uint32_t(address) & 0x3FFF) >> 1);
  else index = uint64_t(row->w[KV_ROW_SNAPSHOT]) + ((uint32_t(address) & 0x7FFF) >> 1);
  uint32_t v = res_word(cache, index);
  return uint16_t((address & 1) ? (v >> 16) : v);
}

bool KvTerrainWindow(const KvCaptureRow *row, int layer, int column) {
  const uint32_t sel = row->w[KV_ROW_WINDOW_SEL], logic = row->w[KV_ROW_WINDOW_LOGIC];
  const uint32_t edges = row->w[KV_ROW_WINDOW_EDGES];
  uint32_t bits, op;
  switch (layer) {
    case 0: bits = sel & 0xF; op = logic & 3; break;
    case 1: bits = (sel >> 4) & 0xF; op = (logic >> 2) & 3; break;
    case 2: bits = (sel >> 8) & 0xF; op = (logic >> 4) & 3; break;
    case 4: bits = (sel >> 16) & 0xF; op = (logic >> 8) & 3; break;
    case 5: bits = (sel >> 20) & 0xF; op = (logic >> 10) & 3; break;
    default: return false;
  }
  const int xn = std::max(column, 0), xc = std::min(xn, 255);
  const int wh0 = int(edges & 0xFF), wh1 = int((edges >> 8) & 0xFF);
  const int wh2 = int((edges >> 16) & 0xFF), wh3 = int((edges >> 24) & 0xFF);
  const bool t1 = (wh0 <= xn && xc <= wh1) != bool(bits & 1);
  const bool t2 = (wh2 <= xn && xc <= wh3) != bool(bits & 4);
  const bool e1 = bits & 2, e2 = bits & 8;
  if (e1 && e2) {
    switch (op) {
      case 0: return t1 || t2;
      case 1: return t1 && t2;
      case 2: return t1 != t2;
      default: return t1 == t2;
    }
  }
  if (e1) return t1;
  if (e2) return t2;
  return false;
}

// ---- 3. span cells -----------------------------------------------------------------------

TerrainTile KvTerrainRawTile(const KvTerrainCache *cache, int row, int cell) {
  if (!usable(cache) || row < 0 || uint32_t(row) >= cache->height) return TerrainTile{};
  return raw_cell(cache, &cache->rows[row], row, cell);
}

TerrainTile KvTerrainResolveTile(const KvTerrainCache *cache, int row, int cell) {
  if (!usable(cache) || row < 0 || uint32_t(row) >= cache->height) return TerrainTile{};
  const KvCaptureRow *r = &cache->rows[row];
  return resolve_tile(cache, r, raw_cell(cache, r, row, cell));
}

// ---- 4. native capture -------------------------------------------------------------------

uint64_t KvTerrainNativeTile(const KvTerrainCache *cache, int row, int layer, int column) {
  if (!usable(cache) || row < 0 || uint32_t(row) >= cache->height || layer < 0 || layer > 2) return 0;
  const KvNativeRow &nr = cache->native_rows[row];
  const KvCaptureRow *r = &cache->rows[row];
  const uint32_t base = KV_NATIVE_LAYER + KV_NATIVE_LAYER_WORDS * uint32_t(layer);
  if (!(nr.w[KV_NATIVE_FLAGS] & KV_NATIVEF_DESCRIPTORS)) {
    if (column < 0 || column >= int(KV_NATIVE_PAIRS)) return 0;
    return uint64_t(nr.w[base + 2 * column + 1] & 0xFFFF) << 32 | nr.w[base + 2 * column];
  }
  const uint32_t hs = nr.w[base], vp = nr.w[base + 1], map = nr.w[base + 2], chr = nr.w[base + 3];
  const uint32_t size = nr.w[base + 4];
  const uint32_t xx = 8 * uint32_t(column) + hs;
  uint32_t addr = (vp & 0xF8) * 4 + map + ((xx >> 3) & 0x1F);
  if ((xx & 0x100) && (size & 1)) addr += 0x400;
  if ((size & 2) && (vp & 0x100)) addr += (size & 1) ? 0x800 : 0x400;
  const uint32_t entry = KvTerrainVramWord(cache, r, int32_t(addr & 0x7FFF));
  const uint32_t fine = (entry & 0x8000) ? 7 - (vp & 7) : (vp & 7);
  const uint32_t ca = ((entry & 0x3FF) << (layer == 2 ? 3 : 4)) + chr + fine;
  const uint32_t chars = layer == 2 ? KvTerrainVramWord(cache, r, int32_t(ca & 0x7FFF))
                                    : row4(cache, r, int32_t(ca & 0x7FFF));
  return uint64_t(entry) << 32 | chars;
}

uint32_t KvTerrainNativeObject(const KvTerrainCache *cache, int row, int column) {
  if (!usable(cache) || row < 0 || uint32_t(row) >= cache->height) return 0;
  const KvNativeRow &nr = cache->native_rows[row];
  const uint32_t flags = nr.w[KV_NATIVE_FLAGS];
  if (!(flags & KV_NATIVEF_SLIVERS)) return 0;
  const uint32_t count = std::min<uint32_t>((flags >> KV_NATIVEF_SLIVER_SHIFT) & 0x7F, KV_NATIVE_SLIVERS_MAX);
  const KvCaptureRow *r = &cache->rows[row];
  for (uint32_t k = count; k-- > 0;) {
    const uint32_t a = nr.w[KvNativeSliverWord(k)], b = nr.w[KvNativeSliverWord(k) + 1];
    const int dx = column - int(int16_t(a & 0xFFFF));
    if (dx < int((b >> 16) & 0xF) || dx >= int((b >> 20) & 0xF) || dx > 7) continue;
    uint32_t pix = row_pixel(row4(cache, r, int32_t(b & 0x7FFF)), (b & 0x8000) ? dx : 7 - dx);
    if (!pix) continue;
    uint32_t value = pix + (a >> 16);
    return ((value >> 4) & 0x1F00) | (value & 0xFF);
  }
  return 0;
}

// ---- 8. the resolvers --------------------------------------------------------------------

uint32_t KvTerrainPixel(const KvTerrainCache *cache, int x, int y) {
  if (!in_cache(cache, x, y)) return kBlack;
  const KvCaptureRow *r = &cache->rows[y];
  return terrain_pixel(cache, x, y, r, zoom_source(r, x));
}

void KvTerrainPixelSpan(const KvTerrainCache *cache, int y, int x0, int x1, uint32_t *out) {
  pixel_span(cache, y, x0, x1, out, terrain_span);
}

void KvTerrainPixelSpanRepeat(const KvTerrainCache *cache, int y, int x0, int x1, uint32_t *out) {
  pixel_span(cache, y, x0, x1, out, repeat_span);
}

uint64_t KvTerrainRepeatedSpans() { return repeated.taken; }

void KvTerrainCheckRepeatedSpans(uint32_t every) { repeat_check.store(every, std::memory_order_relaxed); }

uint32_t KvNativePixel(const KvTerrainCache *cache, int x, int y) {
  if (!in_cache(cache, x, y)) return kBlack;
  const KvCaptureRow *r = &cache->rows[y];
  const int64_t pos = int64_t(x) + r->w[KV_ROW_FINE_X];
  const TerrainTile t = resolve_tile(cache, r, raw_cell(cache, r, y, pos >> 3));
  const int d = x - int32_t(r->w[KV_ROW_NATIVE_X]);
  if (native_repair(cache, r, y, d, t)) return KvTerrainPixel(cache, x, y);
  if (d < 0 || d > 255) return kBlack;

  const KvNativeRow &nr = cache->native_rows[y];
  const Sample bg[3] = {native_sample(cache, y, d, 0), native_sample(cache, y, d, 1), native_sample(cache, y, d, 2)};
  uint32_t object;
  if (nr.w[KV_NATIVE_FLAGS] & KV_NATIVEF_SLIVERS) object = KvTerrainNativeObject(cache, y, d);
  else object = cache->overlays[(size_t(y) * cache->width + size_t(x)) * 2 + 1];
  const uint32_t oi = object & 0xFF, op = (object >> 8) & 0xF;

  ScreenValue screens[2];
  for (int s = 0; s < 2; s++) {
    const uint32_t on = r->w[s ? KV_ROW_TS : KV_ROW_TM], wmask = r->w[s ? KV_ROW_TSW : KV_ROW_TMW];
    auto shown = [&](int layer, int bit) {
      return ((on >> bit) & 1) && !(((wmask >> bit) & 1) && KvTerrainWindow(r, layer, d));
    };
    ScreenValue v;
    for (int l = 0; l < 3; l++) {
      if (bg[l].index && bg[l].priority > v.priority && shown(l, l)) v = {bg[l].index, l, bg[l].priority};
    }
    if (oi && op > v.priority && shown(4, 4)) v = {oi, oi >= 192 ? 4 : 6, op};
    screens[s] = v;
  }
  return final_colour(cache, r, y, screens[0].index, screens[0].layer, screens[1].index, d);
}

uint32_t KvRelocatedNativePixel(const KvTerrainCache *cache, uint32_t marker) {
  if (!usable(cache)) return kBlack;
  const uint32_t row = (marker >> 8) & 0xFFF;
  if (row >= cache->height) return kBlack;
  return KvNativePixel(cache, int((marker & 0xFF) + cache->rows[row].w[KV_ROW_NATIVE_X]), int(row));
}

uint32_t KvTerrainZoomPixel(const KvTerrainCache *cache, int x, int y, uint32_t fx, uint32_t fy, int origin_y) {
  if (!in_cache(cache, x, y)) return kBlack;
  const KvCaptureRow *r = &cache->rows[y];
  constexpr uint32_t zoomed_city = KV_ROWF_CITY | KV_ROWF_ZOOMED;
  if ((r->w[KV_ROW_FLAGS] & zoomed_city) != zoomed_city) return terrain_pixel(cache, x, y, r, zoom_source(r, x));
  const uint64_t s = r->w[KV_ROW_ZOOM_STEP];
  const int64_t a = int64_t((((uint64_t(fy) * s) >> 16) + ((uint64_t(int64_t(y) - origin_y) * s) & 0xFFFF)) >> 16);
  const int32_t source = (int32_t(r->w[KV_ROW_SOURCE]) >> 8) + int32_t(a);
  int32_t fine = int32_t(r->w[KV_ROW_SOURCE] & 7) + int32_t(a);
  int use_row = y;
  bool shifted = true;
  if (fine >= 8) {
    shifted = false;
    for (int yy = y + 1; yy <= y + 8 && uint32_t(yy) < cache->height; yy++) {
      const KvCaptureRow *q = &cache->rows[yy];
      if ((q->w[KV_ROW_FLAGS] & zoomed_city) != zoomed_city) break;
      int32_t f2 = int32_t(q->w[KV_ROW_SOURCE] & 7) + source - (int32_t(q->w[KV_ROW_SOURCE]) >> 8);
      if (f2 >= 0 && f2 <= 7) {
        use_row = yy;
        fine = f2;
        shifted = true;
        break;
      }
    }
  }
  KvCaptureRow copy = cache->rows[use_row];
  if (shifted) copy.w[KV_ROW_SOURCE] = uint32_t(source) << 8 | uint32_t(fine);
  const int64_t sx = int64_t((((uint64_t(fx) * s) >> 16) + copy.w[KV_ROW_ZOOM_OFFSET] + uint64_t(uint32_t(x)) * s) >> 16);
  return terrain_pixel(cache, x, use_row, &copy, sx);
}
