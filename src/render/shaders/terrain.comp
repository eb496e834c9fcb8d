// Terrain composition: resolves the deferred markers of the renderer's output buffer and
// writes the presented picture. Every rule here mirrors the CPU resolvers in
// terrain_cache.cpp bit for bit; the CPU code is the reference, and KV_GPU_VALIDATE compares
// the two. Every index taken from a buffer is checked against the buffer's length or the
// count the CPU checks, so a broken cache reads as "nothing there", never out of bounds.
#version 450

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0, std430) readonly buffer ImageBuf { uint image[]; };
layout(set = 0, binding = 1, std430) readonly buffer TilesBuf { uint tiles[]; };
layout(set = 0, binding = 2, std430) readonly buffer PaletteBuf { uint palette[]; };
layout(set = 0, binding = 3, std430) readonly buffer RowsBuf { uint rows[]; };
layout(set = 0, binding = 4, std430) readonly buffer OverlaysBuf { uint overlays[]; };
layout(set = 0, binding = 5, std430) readonly buffer NativeBuf { uint native_rows[]; };
layout(set = 0, binding = 6, std430) readonly buffer ResourcesBuf { uint resources[]; };
layout(set = 0, binding = 7, std430) readonly buffer CityBuf { uint city[]; };
layout(set = 1, binding = 0, rgba8) uniform writeonly image2D output_image;
layout(set = 2, binding = 0, std140) uniform Dimensions {
  uint width;
  uint height;
  uint stride;
  uint compact;     // bit 0 compact tiles (34 cells a row), bit 1 compact overlays (256 a row)
  uint output_width;
  uint output_height;
  uint origin_y;
  uint city_used;   // words of `city` in use
};

const uint BLACK = 0xFF000000u;
const uint NONE = 0xFFFFFFFFu;
const uint ROW_WORDS = 311u;
const uint NATIVE_WORDS = 202u;
const uint COMPACT_CELLS = 34u;
const uint COMPACT_COLUMNS = 256u;

// Row words and flags.
const uint R_FINE_X = 0u, R_NATIVE_X = 1u, R_TM = 2u, R_TS = 3u, R_TMW = 4u, R_TSW = 5u, R_SEL = 6u, R_LOGIC = 7u,
           R_EDGES = 8u, R_FLAGS = 9u, R_CGWSEL = 10u, R_FIXED = 11u, R_TABLE = 12u, R_SUB_BG3 = 44u,
           R_SNAPSHOT = 300u, R_TILE_CHARS = 301u, R_WARN_CHARS = 302u, R_SOURCE = 303u, R_CITY_BASE = 304u,
           R_CITY_ROOF = 305u, R_CITY_WARN = 306u, R_OBJECT_LIST = 307u, R_ZOOM_STEP = 308u,
           R_ZOOM_OFFSET = 309u, R_OBJECT_ADDEND = 310u;
const uint F_SUB_SCENE = 1u << 8, F_CAPTURED_BG = 1u << 9, F_REPAIR = 1u << 10, F_REPAIR_ROOF = 1u << 11,
           F_WARN_LEFT = 1u << 12, F_WARN_ALL = 1u << 13, F_TILE_NUMBERS = 1u << 14, F_CITY = 1u << 15,
           F_OBJECT_LIST = 1u << 16, F_LIST_OUTSIDE = 1u << 17, F_BG3_PARAMS = 1u << 18, F_BANDED = 1u << 19,
           F_ZOOMED = 1u << 20;

// ---- bounded reads ----------------------------------------------------------------------

uint sat_add(uint a, uint b) {
  uint s = a + b;
  return s < a ? NONE : s;
}
uint sat_mul(uint a, uint b) {
  uint hi, lo;
  umulExtended(a, b, hi, lo);
  return hi != 0u ? NONE : lo;
}

uint row_word(uint y, uint w) {
  uint i = y * ROW_WORDS + w;
  return i < uint(rows.length()) ? rows[i] : 0u;
}
uint native_word(uint y, uint w) {
  uint i = y * NATIVE_WORDS + w;
  return i < uint(native_rows.length()) ? native_rows[i] : 0u;
}
uint res_word(uint i) { return i < uint(resources.length()) ? resources[i] : 0u; }
uint city_word(uint i) { return (i < city_used && i < uint(city.length())) ? city[i] : 0u; }
uint palette_word(uint y, uint c) {
  uint i = y * 256u + (c & 0xFFu);
  return i < uint(palette.length()) ? palette[i] : 0u;
}
// 16-bit city tile word at a position in 16-bit units (`over`: the position left 32 bits).
uint city_half(uint position, bool over) {
  if (over || (position >> 1) >= city_used || (position >> 1) >= uint(city.length())) return 0xFFFFu;
  uint w = city[position >> 1];
  return (position & 1u) != 0u ? (w >> 16) : (w & 0xFFFFu);
}

// Overlay word m (0 layer, 1 object) of pixel (x, y).
uint overlay_word(uint x, uint y, uint m) {
  uint i;
  if ((compact & 2u) != 0u) {
    uint first = row_word(y, R_NATIVE_X);
    if (x < first || x - first >= COMPACT_COLUMNS) return 0u;
    i = (y * COMPACT_COLUMNS + (x - first)) * 2u + m;
  } else {
    i = (y * width + x) * 2u + m;
  }
  return i < uint(overlays.length()) ? overlays[i] : 0u;
}

struct Tile {
  uint base, roof, attributes, warning, expected, staged;
};

Tile stored_tile(uint y, uint k) {
  Tile t = Tile(0u, 0u, 0u, 0u, 0u, 0u);
  uint cell;
  if ((compact & 1u) != 0u) {
    uint first = (row_word(y, R_FINE_X) + row_word(y, R_NATIVE_X)) >> 3;
    if (k < first || k - first >= COMPACT_CELLS) return t;
    cell = y * COMPACT_CELLS + (k - first);
  } else {
    cell = y * stride + k;
  }
  uint i = cell * 6u;
  if (i + 5u >= uint(tiles.length()) || i + 5u < i) return t;
  t.base = tiles[i];
  t.roof = tiles[i + 1u];
  t.attributes = tiles[i + 2u];
  t.warning = tiles[i + 3u];
  t.expected = tiles[i + 4u];
  t.staged = tiles[i + 5u];
  return t;
}

// ---- VRAM, characters, windows --------------------------------------------------------------

uint vram_word(uint ry, int a) {
  uint i;
  if (a < 0) i = 2048u + ((uint(a) & 0x3FFFu) >> 1);
  else i = sat_add(row_word(ry, R_SNAPSHOT), (uint(a) & 0x7FFFu) >> 1);
  uint v = res_word(i);
  return (a & 1) != 0 ? (v >> 16) : (v & 0xFFFFu);
}
uint row4(uint ry, int a) { return vram_word(ry, a) | (vram_word(ry, a + 8) << 16); }

uint row_pixel(uint r, int b) {
  return ((r >> b) & 1u) | ((r >> (b + 7)) & 2u) | ((r >> (b + 14)) & 4u) | ((r >> (b + 21)) & 8u);
}

bool window_test(uint ry, int layer, int column) {
  uint sel = row_word(ry, R_SEL), logic = row_word(ry, R_LOGIC), edges = row_word(ry, R_EDGES);
  uint bits, op;
  if (layer == 0) { bits = sel & 0xFu; op = logic & 3u; }
  else if (layer == 1) { bits = (sel >> 4) & 0xFu; op = (logic >> 2) & 3u; }
  else if (layer == 2) { bits = (sel >> 8) & 0xFu; op = (logic >> 4) & 3u; }
  else if (layer == 4) { bits = (sel >> 16) & 0xFu; op = (logic >> 8) & 3u; }
  else if (layer == 5) { bits = (sel >> 20) & 0xFu; op = (logic >> 10) & 3u; }
  else return false;
  int xn = max(column, 0), xc = min(xn, 255);
  int wh0 = int(edges & 0xFFu), wh1 = int((edges >> 8) & 0xFFu);
  int wh2 = int((edges >> 16) & 0xFFu), wh3 = int((edges >> 24) & 0xFFu);
  bool t1 = (wh0 <= xn && xc <= wh1) != ((bits & 1u) != 0u);
  bool t2 = (wh2 <= xn && xc <= wh3) != ((bits & 4u) != 0u);
  bool e1 = (bits & 2u) != 0u, e2 = (bits & 8u) != 0u;
  if (e1 && e2) {
    if (op == 0u) return t1 || t2;
    if (op == 1u) return t1 && t2;
    if (op == 2u) return t1 != t2;
    return t1 == t2;
  }
  if (e1) return t1;
  if (e2) return t2;
  return false;
}

// ---- span cells -----------------------------------------------------------------------------

uint city_pick(uint position, bool over) {
  uint v = city_half(position, over);
  return (v & 0x3FFu) < 958u ? v : NONE;
}

// Cell k of row y (k_over: the cell index left the row's range in the CPU's 64-bit sense).
Tile raw_cell(uint ry, uint y, uint k, bool k_over) {
  uint fl = row_word(ry, R_FLAGS);
  if (k_over || k >= stride) {
    Tile t = Tile(0u, 0u, 0u, 0u, 0u, 0u);
    if ((fl & F_TILE_NUMBERS) != 0u) { t.base = NONE; t.roof = NONE; t.warning = NONE; }
    return t;
  }
  Tile t = stored_tile(y, k);
  if ((fl & F_CITY) != 0u) {
    uint b = row_word(ry, R_CITY_BASE), r = row_word(ry, R_CITY_ROOF), w = row_word(ry, R_CITY_WARN);
    uint pb = k + b + 1u, pr = k + r + 2u, pw = k + w;
    t.base = city_pick(pb, sat_add(sat_add(k, b), 1u) == NONE);
    t.roof = city_pick(pr, sat_add(sat_add(k, r), 2u) == NONE);
    t.warning = city_pick(pw, sat_add(k, w) == NONE);
  }
  return t;
}

uint char_row(uint ry, uint e, uint f) {
  uint fr = (e & 0x8000u) != 0u ? 7u - f : f;
  return row4(ry, int((fr | ((e & 0x3FFu) << 4)) + row_word(ry, R_TILE_CHARS)));
}

Tile resolve_tile(uint ry, uint w303, Tile t) {
  if ((row_word(ry, R_FLAGS) & F_TILE_NUMBERS) == 0u) return t;
  bool has_base = t.base != NONE, has_roof = t.roof != NONE;
  uint g = has_base ? (res_word(t.base & 0x3FFu) & 0xFFFFu) : 0u;
  uint h = has_roof ? (res_word(t.roof & 0x3FFu) >> 16) : 0x2300u;
  uint wt = t.warning & 0x3FFu;
  bool warn = (t.warning & 0x8000u) == 0u && wt != 636u && wt != 652u && (res_word(1024u + wt) & 1u) != 0u;
  t.attributes |= ((g >> 10) & 7u) << 4 | ((g >> 14) & 1u) << 16 | ((h >> 10) & 7u) << 12 | ((h >> 14) & 1u) << 17 |
                  (warn ? (1u << 19) : 0u);
  uint f = w303 & 7u;
  t.base = has_base ? char_row(ry, g, f) : 0u;
  t.roof = (h & 0x3FFu) == 0x300u ? 0u : char_row(ry, h, f);
  t.warning = warn ? row4(ry, int(row_word(ry, R_WARN_CHARS) + f + 0x3760u)) : 0u;
  t.expected = h << 16 | g;
  return t;
}

// ---- native capture ---------------------------------------------------------------------------

// Tilemap entry and character row of captured column `column` of layer L in row y.
void native_tile(uint y, int layer, int column, out uint entry, out uint chars) {
  entry = 0u;
  chars = 0u;
  uint base = 4u + 66u * uint(layer);
  if ((native_word(y, 3u) & 4u) == 0u) {
    if (column < 0 || column >= 33) return;
    chars = native_word(y, base + 2u * uint(column));
    entry = native_word(y, base + 2u * uint(column) + 1u) & 0xFFFFu;
    return;
  }
  uint hs = native_word(y, base), vp = native_word(y, base + 1u), map = native_word(y, base + 2u);
  uint chr = native_word(y, base + 3u), size = native_word(y, base + 4u);
  uint xx = 8u * uint(column) + hs;
  uint addr = (vp & 0xF8u) * 4u + map + ((xx >> 3) & 0x1Fu);
  if ((xx & 0x100u) != 0u && (size & 1u) != 0u) addr += 0x400u;
  if ((size & 2u) != 0u && (vp & 0x100u) != 0u) addr += (size & 1u) != 0u ? 0x800u : 0x400u;
  entry = vram_word(y, int(addr & 0x7FFFu));
  uint fine = (entry & 0x8000u) != 0u ? 7u - (vp & 7u) : (vp & 7u);
  uint ca = ((entry & 0x3FFu) << (layer == 2 ? 3 : 4)) + chr + fine;
  chars = layer == 2 ? vram_word(y, int(ca & 0x7FFFu)) : row4(y, int(ca & 0x7FFFu));
}

// Colour index (x) and priority number (y) of layer L at native column n.
uvec2 native_sample(uint y, int n, int layer) {
  int p = n + int(native_word(y, uint(layer)) & 7u);
  uint entry, r;
  native_tile(y, layer, p >> 3, entry, r);
  int q = p & 7;
  uint v = row_pixel(r, (entry & 0x4000u) != 0u ? q : 7 - q);
  bool hi = (entry & 0x2000u) != 0u;
  uvec2 s = uvec2(0u, 0u);
  if (layer == 2) {
    s.y = hi ? ((native_word(y, 3u) & 1u) != 0u ? 15u : 3u) : 1u;
    if (v != 0u) s.x = v + ((entry >> 10) & 7u) * 4u;
  } else {
    s.y = layer == 0 ? (hi ? 12u : 8u) : (hi ? 11u : 7u);
    if (v != 0u) s.x = v + ((entry >> 10) & 7u) * 16u;
  }
  return s;
}

uint native_object(uint y, int column) {
  uint flags = native_word(y, 3u);
  if ((flags & 8u) == 0u) return 0u;
  uint count = min((flags >> 8) & 0x7Fu, 90u);
  for (uint k = count; k-- > 0u;) {
    uint wi = 9u + 66u * (k / 30u) + 2u * (k % 30u);
    uint a = native_word(y, wi), b = native_word(y, wi + 1u);
    int dx = column - (int(a << 16) >> 16);
    if (dx < int((b >> 16) & 0xFu) || dx >= int((b >> 20) & 0xFu) || dx > 7) continue;
    uint pix = row_pixel(row4(y, int(b & 0x7FFFu)), (b & 0x8000u) != 0u ? dx : 7 - dx);
    if (pix == 0u) continue;
    uint value = pix + (a >> 16);
    return ((value >> 4) & 0x1F00u) | (value & 0xFFu);
  }
  return 0u;
}

// ---- object lists -------------------------------------------------------------------------------

uint list_object(uint ry, uint w303, int ox) {
  uint list = row_word(ry, R_OBJECT_LIST);
  if (list == NONE || ox < 0) return 0u;
  uint n = city_word(list);
  if (uint(ox >> 5) >= n) return 0u;
  bool banded = (row_word(ry, R_FLAGS) & F_BANDED) != 0u;
  int source = int(w303) >> 8;
  uint bucket = banded ? sat_add(uint(ox >> 5), sat_mul(n, uint((int(w303) >> 13) & 7))) : uint(ox >> 5);
  uint first = city_word(sat_add(sat_add(list, 1u), sat_mul(2u, bucket)));
  uint count = city_word(sat_add(sat_add(list, 2u), sat_mul(2u, bucket)));
  uint entries = sat_add(sat_add(list, 1u), sat_mul(sat_mul(2u, n), banded ? 8u : 1u));
  uint t = 0u;
  for (uint i = 0u; i < count; i++) {
    uint e = sat_add(entries, sat_mul(6u, sat_add(first, i)));
    if (e == NONE || e + 6u < e || e + 6u > city_used || e + 6u > uint(city.length())) break;
    int x0 = int(city[e]), size = int(city[e + 1u]), smallest = int(city[e + 5u]);
    uint attr = city[e + 3u], base = city[e + 4u];
    if (ox < smallest || size <= 0) continue;
    int dx = ox - x0;
    if (dx < 0 || dx >= size) continue;
    int row = banded ? source - int(city[e + 2u]) : int(city[e + 2u]);
    if ((attr & 0x10000u) != 0u) row &= 0xFF;
    if (row < 0 || row >= size) continue;
    if ((attr & 0x4000u) != 0u) dx = size - 1 - dx;
    if ((attr & 0x8000u) != 0u) row = size - 1 - row;
    uint chr;
    if ((base & 0x80000000u) != 0u) {
      chr = uint(dx >> 3) + uint(row >> 3) * ((base & 0x40000000u) != 0u ? 4u : 2u);
    } else {
      uint name = attr & 0xFFu;
      chr = ((uint(dx >> 3) + name) & 0xFu) | ((uint(row >> 3) * 16u + name) & 0xF0u);
    }
    int address = int(chr * 16u + base + uint(row & 7));
    uint pix = row_pixel(row4(ry, address), 7 - (dx & 7));
    if (pix != 0u) t = 0x80u + ((attr >> 9) & 7u) * 16u + pix + (((attr >> 12) & 3u) << 8);
  }
  return t;
}

// ---- composition ----------------------------------------------------------------------------------

uint native_repair(uint ry, uint y, int d, Tile t) {
  uint fl = row_word(ry, R_FLAGS);
  if (d < 0 || d >= 256 || (fl & F_REPAIR) == 0u) return 0u;
  if ((fl & F_WARN_LEFT) != 0u && !(d >= 56 && (fl & F_WARN_ALL) == 0u)) return 0u;
  int col = (d + int(native_word(y, 0u) & 7u)) >> 3;
  uint entry, chars;
  native_tile(y, 0, col, entry, chars);
  uint a = t.attributes;
  bool wt = entry == 0x1376u && (a & (1u << 21)) != 0u;
  bool f11 = false;
  if ((fl & F_REPAIR_ROOF) != 0u) {
    if ((a & (1u << 20)) != 0u && (t.expected & 0xFFFFu) == (t.staged & 0xFFFFu)) {
      f11 = (t.expected >> 16) != (t.staged >> 16) && (row_word(ry, R_TM) & 1u) != 0u &&
            !((t.staged >> 16) == 0x1376u && (a & (1u << 19)) != 0u);
    } else {
      f11 = true;
    }
  }
  bool repair = f11 || (a & ((1u << 18) | (1u << 19))) != 0u || wt;
  if (!repair) return 0u;
  return (wt || f11) ? 0xE0000000u : 0xC0000000u;
}

uint table_colour(uint ry, uint c) {
  return BLACK | (row_word(ry, R_TABLE + (c & 31u)) & 0xFFu) << 16 |
         (row_word(ry, R_TABLE + ((c >> 5) & 31u)) & 0xFFu) << 8 | (row_word(ry, R_TABLE + ((c >> 10) & 31u)) & 0xFFu);
}

uint final_colour(uint ry, uint m, int k, uint s, int column) {
  uint cgadsub = row_word(ry, R_FLAGS) & 0xFFu, cgwsel = row_word(ry, R_CGWSEL);
  uint cc = palette_word(ry, m);
  bool w = window_test(ry, 5, column);
  uint clip = (cgwsel >> 6) & 3u;
  bool clipped = (clip == 1u && !w) || (clip == 2u && w) || clip == 3u;
  if (clipped) cc = 0u;
  bool math = k >= 0 && k <= 5 && ((cgadsub >> uint(k)) & 1u) != 0u;
  uint prevent = (cgwsel >> 4) & 3u;
  if (prevent == 1u) math = math && w;
  else if (prevent == 2u) math = math && !w;
  else if (prevent == 3u) math = false;
  if (!math) return table_colour(ry, cc);
  bool direct_sub = (cgwsel & 2u) != 0u;
  uint o = (direct_sub && s != 0u) ? palette_word(ry, s) : row_word(ry, R_FIXED);
  int h = ((cgadsub & 0x40u) != 0u && !clipped && !(direct_sub && s == 0u)) ? 1 : 0;  // a clipped main is not halved
  bool subtract = (cgadsub & 0x80u) != 0u;
  uint outc = 0u;
  for (int sh = 0; sh <= 10; sh += 5) {
    int a = int((cc >> sh) & 31u), b = int((o >> sh) & 31u);
    int v = subtract ? (a - b) >> h : (a + b) >> h;
    v = clamp(v, 0, 31);
    outc |= uint(v) << sh;
  }
  return table_colour(ry, outc);
}

struct Screen {
  uint index;
  int layer;
  uint priority;
};

bool shown(uint ry, uint on, uint wmask, int layer, int bit, int column) {
  return ((on >> bit) & 1u) != 0u && !(((wmask >> bit) & 1u) != 0u && window_test(ry, layer, column));
}

// The terrain resolution of pixel (x, y) with row record y (word 303 given) at source x sx.
uint terrain_pixel(int x, uint y, uint w303, uint sx) {
  uint ry = y;
  uint fl = row_word(ry, R_FLAGS);
  uint fine_x = row_word(ry, R_FINE_X);
  uint pos = sx + fine_x;
  bool over = pos < sx;
  Tile t = resolve_tile(ry, w303, raw_cell(ry, y, over ? NONE : (pos >> 3), over));
  int p = int(pos & 7u);

  uint roof_pix = row_pixel(t.roof, (t.attributes & (1u << 17)) != 0u ? p : 7 - p);
  uint terrain = 0u, terrain_priority = 0u;
  if (roof_pix != 0u) {
    terrain = ((t.attributes >> 8) & 0x7Fu) + roof_pix;
    terrain_priority = 11u;
  } else {
    uint base_pix = row_pixel(t.base, (t.attributes & (1u << 16)) != 0u ? p : 7 - p);
    terrain = base_pix != 0u ? (t.attributes & 0x7Fu) + base_pix : 0u;
    terrain_priority = 7u;
  }

  uint layer_word = overlay_word(uint(x), y, 0u), object = overlay_word(uint(x), y, 1u);
  int d = x - int(row_word(ry, R_NATIVE_X));
  bool inside = d >= 0 && d < 256;
  if ((fl & F_ZOOMED) != 0u) {
    object = 0u;
  } else if (inside && (native_word(y, 3u) & 8u) != 0u) {
    object = (object & ~0xFFFu) | native_object(y, d);
  }
  if ((fl & F_OBJECT_LIST) != 0u && !((fl & F_LIST_OUTSIDE) != 0u && inside)) {
    bool fits = true;
    int ox = x;
    if ((fl & F_ZOOMED) != 0u) {
      int addend = int(row_word(ry, R_OBJECT_ADDEND));
      // sx is below 2^31 here; the sum must stay a 32-bit signed value
      fits = !(addend > 0 && int(sx) > 0x7FFFFFFF - addend);
      ox = int(sx) + addend;
    }
    object = fits ? list_object(ry, w303, ox) : 0u;
    if ((fl & F_WARN_LEFT) != 0u && (d < 56 || (fl & F_WARN_ALL) != 0u)) object |= 0x80000000u;
  }
  uint rep = native_repair(ry, y, d, t);
  if (rep != 0u) layer_word = rep;
  uint warn = (object & 0x80000000u) != 0u ? 0u : row_pixel(t.warning, 7 - p);

  int xc = clamp(d, 0, 255);
  Screen screens[2];
  screens[0] = Screen(0u, 5, 0u);
  screens[1] = Screen(0u, 5, 0u);
  if ((fl & F_SUB_SCENE) == 0u) {
    bool native = (layer_word & 0x80000000u) != 0u;
    for (int s = 0; s < 2; s++) {
      uint on = row_word(ry, s == 1 ? R_TS : R_TM), wmask = row_word(ry, s == 1 ? R_TSW : R_TMW);
      Screen v = Screen(0u, 5, 0u);
      bool layered = native;
      if (shown(ry, on, wmask, 1, 1, d)) {
        v.index = terrain;
        v.layer = terrain != 0u ? 1 : 5;
        v.priority = terrain != 0u ? terrain_priority : 0u;
      } else if (s == 1 && !native && ((on >> 2) & 1u) != 0u) {
        if ((fl & F_BG3_PARAMS) != 0u) {
          uint hs = row_word(ry, 44u), vp = row_word(ry, 45u), map = row_word(ry, 46u), chr = row_word(ry, 47u),
               size = row_word(ry, 48u);
          uint xx = uint(xc) + hs;
          uint addr = (vp & 0xF8u) * 4u + map + ((xx >> 3) & 0x1Fu);
          if ((xx & 0x100u) != 0u && (size & 1u) != 0u) addr += 0x400u;
          if ((size & 2u) != 0u && (vp & 0x100u) != 0u) addr += (size & 1u) != 0u ? 0x800u : 0x400u;
          uint entry = vram_word(ry, int(addr & 0x7FFFu));
          uint ca = ((entry & 0x3FFu) << 3) + chr + ((entry & 0x8000u) != 0u ? 7u - (vp & 7u) : (vp & 7u));
          uint pix = row_pixel(vram_word(ry, int(ca & 0x7FFFu)), (entry & 0x4000u) != 0u ? int(xx & 7u) : 7 - int(xx & 7u));
          v.index = pix != 0u ? ((entry >> 10) & 7u) * 4u + pix : 0u;
        } else {
          v.index = row_word(ry, R_SUB_BG3 + uint(xc));
        }
        v.layer = v.index != 0u ? 2 : 5;
        layered = false;
      }
      if (layered) {
        uvec2 bg1 = uvec2(layer_word & 0xFFu, (layer_word >> 8) & 0xFu);
        uvec2 bg3 = uvec2((layer_word >> 16) & 0xFFu, (layer_word >> 24) & 0xFu);
        if ((layer_word & 0x40000000u) != 0u) {
          bg1 = (layer_word & 0x20000000u) != 0u ? uvec2(0u, 0u) : native_sample(y, xc, 0);
          bg3 = native_sample(y, xc, 2);
        }
        if (bg1.x != 0u && v.priority < bg1.y && shown(ry, on, wmask, 0, 0, d)) v = Screen(bg1.x, 0, bg1.y);
        if (bg3.x != 0u && v.priority < bg3.y && shown(ry, on, wmask, 2, 2, d)) v = Screen(bg3.x, 2, bg3.y);
      }
      if (warn != 0u && shown(ry, on, wmask, 0, 0, d) && (!native || v.priority < 8u)) v = Screen(64u + warn, 0, 8u);
      uint oi = object & 0xFFu, op = (object >> 8) & 0xFu;
      uint threshold = roof_pix != 0u ? 3u : 2u;
      bool wins = native ? v.priority < op : (v.index == 0u || op >= threshold);
      if (wins && oi != 0u && shown(ry, on, wmask, 4, 4, d)) v = Screen(oi, oi >= 192u ? 4 : 6, op);
      screens[s] = v;
    }
  } else {
    uint ts = row_word(ry, R_TS);
    bool captured = (fl & F_CAPTURED_BG) != 0u && inside;
    uint sub = 0u;
    bool low = true;
    if ((ts & 2u) != 0u) {
      if (captured && d >= 8 && d < 248) {
        uvec2 bg2 = native_sample(y, d, 1);
        sub = bg2.x;
        low = bg2.y == 7u;
      } else {
        sub = terrain;
        low = roof_pix == 0u;
      }
    }
    if (captured && (ts & 1u) != 0u) {
      uvec2 bg1 = native_sample(y, d, 0);
      if (bg1.x != 0u && (bg1.y == 12u || sub == 0u || low)) sub = bg1.x;
    }
    screens[1].index = sub;
  }
  return final_colour(ry, screens[0].index, screens[0].layer, screens[1].index, d);
}

bool in_cache(int x, int y) { return x >= 0 && y >= 0 && uint(x) < width && uint(y) < height; }

uint zoom_source(uint y, int x) {
  if ((row_word(y, R_FLAGS) & F_ZOOMED) == 0u) return uint(x);
  uint hi, lo;
  umulExtended(uint(x), row_word(y, R_ZOOM_STEP), hi, lo);
  uint sum = lo + row_word(y, R_ZOOM_OFFSET);
  if (sum < lo) hi += 1u;
  return (hi << 16) | (sum >> 16);
}

uint terrain_resolve(int x, int y) {
  if (!in_cache(x, y)) return BLACK;
  return terrain_pixel(x, uint(y), row_word(uint(y), R_SOURCE), zoom_source(uint(y), x));
}

uint native_resolve(int x, int y) {
  if (!in_cache(x, y)) return BLACK;
  uint ry = uint(y);
  uint pos = uint(x) + row_word(ry, R_FINE_X);
  bool over = pos < uint(x);
  Tile t = resolve_tile(ry, row_word(ry, R_SOURCE), raw_cell(ry, ry, over ? NONE : (pos >> 3), over));
  int d = x - int(row_word(ry, R_NATIVE_X));
  if (native_repair(ry, ry, d, t) != 0u) return terrain_resolve(x, y);
  if (d < 0 || d > 255) return BLACK;

  uint nflags = native_word(ry, 3u);
  uvec2 bg[3];
  bg[0] = native_sample(ry, d, 0);
  bg[1] = native_sample(ry, d, 1);
  bg[2] = native_sample(ry, d, 2);
  uint object = (nflags & 8u) != 0u ? native_object(ry, d) : overlay_word(uint(x), ry, 1u);
  uint oi = object & 0xFFu, op = (object >> 8) & 0xFu;
  Screen screens[2];
  for (int s = 0; s < 2; s++) {
    uint on = row_word(ry, s == 1 ? R_TS : R_TM), wmask = row_word(ry, s == 1 ? R_TSW : R_TMW);
    Screen v = Screen(0u, 5, 0u);
    for (int l = 0; l < 3; l++) {
      if (bg[l].x != 0u && bg[l].y > v.priority && shown(ry, on, wmask, l, l, d)) v = Screen(bg[l].x, l, bg[l].y);
    }
    if (oi != 0u && op > v.priority && shown(ry, on, wmask, 4, 4, d)) v = Screen(oi, oi >= 192u ? 4 : 6, op);
    screens[s] = v;
  }
  return final_colour(ry, screens[0].index, screens[0].layer, screens[1].index, d);
}

uint relocated_resolve(uint marker) {
  uint row = (marker >> 8) & 0xFFFu;
  if (row >= height) return BLACK;
  return native_resolve(int((marker & 0xFFu) + row_word(row, R_NATIVE_X)), int(row));
}

uint zoom_resolve(int x, int y, uint fx, uint fy) {
  if (!in_cache(x, y)) return BLACK;
  uint ry = uint(y);
  uint zc = F_CITY | F_ZOOMED;
  if ((row_word(ry, R_FLAGS) & zc) != zc) return terrain_pixel(x, ry, row_word(ry, R_SOURCE), zoom_source(ry, x));
  uint s = row_word(ry, R_ZOOM_STEP);
  uint hi, lo;
  umulExtended(fy, s, hi, lo);
  uint part = (hi << 16) | (lo >> 16);
  uint low16 = (uint(y - int(origin_y)) * s) & 0xFFFFu;
  uint sum = part + low16;
  int a = int(((sum < part ? 1u : 0u) << 16) | (sum >> 16));
  uint w303 = row_word(ry, R_SOURCE);
  int source = (int(w303) >> 8) + a;
  int fine = int(w303 & 7u) + a;
  uint use_row = ry;
  bool shifted = true;
  if (fine >= 8) {
    shifted = false;
    for (uint yy = ry + 1u; yy <= ry + 8u && yy < height; yy++) {
      if ((row_word(yy, R_FLAGS) & zc) != zc) break;
      uint q303 = row_word(yy, R_SOURCE);
      int f2 = int(q303 & 7u) + source - (int(q303) >> 8);
      if (f2 >= 0 && f2 <= 7) {
        use_row = yy;
        fine = f2;
        shifted = true;
        break;
      }
    }
  }
  uint copy303 = shifted ? (uint(source) << 8 | uint(fine)) : row_word(use_row, R_SOURCE);
  // sx = (((fx s) >> 16) + offset + x s) >> 16, a sum below 2^48
  umulExtended(fx, s, hi, lo);
  uint ahi = hi >> 16, alo = (hi << 16) | (lo >> 16);
  uint off = row_word(use_row, R_ZOOM_OFFSET);
  uint t = alo + off;
  if (t < alo) ahi += 1u;
  alo = t;
  umulExtended(uint(x), s, hi, lo);
  t = alo + lo;
  if (t < alo) ahi += 1u;
  alo = t;
  ahi += hi;
  uint sx = (ahi << 16) | (alo >> 16);
  return terrain_pixel(x, use_row, copy303, sx);
}

void main() {
  uvec2 g = gl_GlobalInvocationID.xy;
  if (g.x >= output_width || g.y >= output_height) return;
  uint nx = (2u * g.x + 1u) * width - 1u, ny = (2u * g.y + 1u) * height - 1u;
  uint sx = nx / (2u * output_width), sy = ny / (2u * output_height);
  uint fx = output_width == width ? 0u : ((nx % (2u * output_width)) * 65536u) / (2u * output_width);
  uint fy = output_height == height ? 0u : ((ny % (2u * output_height)) * 65536u) / (2u * output_height);
  uint i = sy * width + sx;
  uint v = i < uint(image.length()) ? image[i] : 0u;
  uint c;
  if (v == 0x01000000u) c = zoom_resolve(int(sx), int(sy), fx, fy);
  else if (v == 0x02000000u) c = native_resolve(int(sx), int(sy));
  else if ((v & 0xFF000000u) == 0x03000000u) c = relocated_resolve(v);
  else c = v;
  vec4 colour = vec4(float((c >> 16) & 0xFFu), float((c >> 8) & 0xFFu), float(c & 0xFFu), 255.0) / 255.0;
  imageStore(output_image, ivec2(g), colour);
}
