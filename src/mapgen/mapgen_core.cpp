// The map record, the game's random-number generator and the native-size land generator
// with its stamping, walking, shoreline and forest-fitting primitives. Every operation is
// size-generic: it works on the map's effective width and height.
#include <array>
#include <cstdlib>
#include <cstring>

#include "mapgen/mapgen.h"
#include "mapgen/mapgen_internal.h"
#include "base/env_switch.h"

using namespace kv_mapgen_detail;

// Builds a map by drawing 16-bit random words and turning them into stamps, walks and tile choices
// on one caller-owned record. The native generator clears the record, then lays either a coast
// frame or a river with lake clusters, all as raw water and shore markers. The shoreline pass then
// turns the markers into final tiles, and the scatter pass plants forests on what is still clear.
// The features pass positions to each other through the header's origin, cursor and direction
// words. Each draw advances the shared state, so adding, dropping or reordering one changes
// everything generated after it.
uint64_t g_kv_mapgen_prng_steps = 0;
uint64_t g_kv_mapgen_snap_at = 0;
int g_kv_mapgen_snapped = 0;
// The generators leave this set when they return, so the record must stay alive while a snapshot
// is still armed and numbers are drawn.
KvMapgenMap *g_kv_mapgen_cur = nullptr;
uint16_t g_kv_mapgen_snap[12000];
uint64_t g_kv_mapgen_phase_steps[5];
uint64_t g_kv_mapgen_phase_cells[5];
uint64_t g_kv_mapgen_phase_changed[5];
uint64_t g_kv_mapgen_phase_cleared[5];

// clang-format off
const uint8_t kv_mapgen_brush[81] = {
  0, 0, 0, 3, 3, 3, 0, 0, 0,
  0, 0, 3, 1, 1, 1, 3, 0, 0,
  0, 3, 1, 1, 1, 1, 1, 3, 0,
  3, 1, 1, 1, 1, 1, 1, 1, 3,
  3, 1, 1, 1, 2, 1, 1, 1, 3,
  3, 1, 1, 1, 1, 1, 1, 1, 3,
  0, 3, 1, 1, 1, 1, 1, 3, 0,
  0, 0, 3, 1, 1, 1, 3, 0, 0,
  0, 0, 0, 3, 3, 3, 0, 0, 0,
};
// The ring of 3 keeps every water cell off bare land on its four sides, and the zeros leave the
// ground as it was. There is no centre 2 here, unlike the large brush.
const uint8_t kv_mapgen_brush_small[36] = {
  0, 0, 3, 3, 0, 0,
  0, 3, 1, 1, 3, 0,
  3, 1, 1, 1, 1, 3,
  3, 1, 1, 1, 1, 3,
  0, 3, 1, 1, 3, 0,
  0, 0, 3, 3, 0, 0,
};
// clang-format on
const int8_t kMapGenDx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
// Entries pair with kMapGenDx. Opposite directions are four apart, so d ^ 4 reverses a heading: 1
// (north-east) becomes 5 (south-west).
const int8_t kMapGenDy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

namespace kv_mapgen_detail {

// Must run before any feature, because the features take their size from the width and height set
// here. Level 2 gives 480 x 400. The whole cell array is cleared whatever the level, while the
// other header words keep their old values.
void reset_map(KvMapgenMap *map, unsigned level) {
  level = clamp_level(level);
  map->width = uint16_t(120u << level);
  map->height = uint16_t(100u << level);
  std::memset(map->cells, 0, sizeof map->cells);
}

// Base 0 lets the text be decimal, 0x hexadecimal or 0-prefixed octal. Text that is not a number
// yields 0, not the computed count.
uint64_t prestep_count(const char *env, uint32_t computed) {
  if (env == nullptr || env[0] == '\0') return computed;
  return std::strtoull(env, nullptr, 0);
}

}  // namespace kv_mapgen_detail

namespace {

// Does no bounds check: callers must have tested x and y, and w must be the map's effective width.
inline uint16_t tile_at(const KvMapgenMap *map, int w, int x, int y) {
  return map->cells[size_t(y) * size_t(w) + size_t(x)] & 0x3FF;
}

// An 8-bit draw scaled to 0..n-1 of a fixed small range (the game's (r & 0xFF) * n >> 8).
inline int scaled_byte(uint16_t r, int n) { return ((r & 0xFF) * n) >> 8; }

// Copies the first 12,000 cells of a map into the phase-statistics buffer and measures
// a phase against it.
struct PhaseProbe {
  // Holds exactly one 120 x 100 map, so the figures describe a whole map only at native size.
  std::array<uint16_t, 12000> before;
  uint64_t steps0 = 0;
  void begin(const KvMapgenMap *map) {
    std::memcpy(before.data(), map->cells, sizeof before);
    steps0 = g_kv_mapgen_prng_steps;
  }
  void end(const KvMapgenMap *map, int slot) {
    // Compares tiles by their low 10 bits. Cleared cells are also counted as changed, while cells
    // counts everything not clear after the phase, including what earlier phases left.
    uint64_t cells = 0, changed = 0, cleared = 0;
    for (size_t i = 0; i < before.size(); i++) {
      uint16_t now = map->cells[i] & 0x3FF;
      if (now != 0) cells++;
      if (now != (before[i] & 0x3FF)) {
        changed++;
        if (now == 0) cleared++;
      }
    }
    g_kv_mapgen_phase_steps[slot] = g_kv_mapgen_prng_steps - steps0;
    g_kv_mapgen_phase_cells[slot] = cells;
    g_kv_mapgen_phase_changed[slot] = changed;
    g_kv_mapgen_phase_cleared[slot] = cleared;
  }
};

}  // namespace

// ---- Random numbers -------------------------------------------------------------------------

uint16_t kv_mapgen_prng_step(KvMapgenPrng *prng) {
  // The count rises before the state moves, so a snapshot at step n shows the map as it stood
  // before draw n was used. It is taken once, until g_kv_mapgen_snapped is reset. On a 240-wide
  // map the 12,000 cells are the top 50 rows.
  uint64_t n = ++g_kv_mapgen_prng_steps;
  if (n == g_kv_mapgen_snap_at && n != 0 && g_kv_mapgen_cur != nullptr && !g_kv_mapgen_snapped) {
    std::memcpy(g_kv_mapgen_snap, g_kv_mapgen_cur->cells, sizeof g_kv_mapgen_snap);
    g_kv_mapgen_snapped = 1;
  }
  // The old a is saved first because b needs it after a is overwritten. With a = 0xFFFF and b = 2
  // the sum is 0x10001, so a = 1, carry = 1 and b = 1 + 0xFFFF + 1, cut to 1. If a and b are both
  // 0, they stay 0 for good.
  prng->prev = prng->a;
  uint32_t t = uint32_t(prng->a) + prng->b;
  prng->a = uint16_t(t);
  uint32_t carry = t > 0xFFFF ? 1 : 0;
  prng->b = uint16_t(prng->a + prng->prev + carry);
  return prng->b;
}

// Scales the low byte: n = 99 with byte 255 gives 100 * 255 >> 8 = 99, so n itself can be reached.
// Above n = 255 some values are skipped, as a byte has only 256 states.
uint16_t kv_mapgen_rand_below(KvMapgenPrng *prng, uint16_t n) {
  uint16_t b = kv_mapgen_prng_step(prng);
  return uint16_t(((uint32_t(n) + 1) * (b & 0xFFu)) >> 8);
}

// Always takes two draws. The smaller one favours low values, which keeps most coast stamps near
// the map edge.
uint16_t kv_mapgen_rand_min2(KvMapgenPrng *prng, uint16_t n) {
  uint16_t first = kv_mapgen_rand_below(prng, n);
  uint16_t second = kv_mapgen_rand_below(prng, n);
  return first < second ? first : second;
}

uint16_t native_coordinate(KvMapgenPrng *prng, const KvMapgenMap *map, uint16_t n) {
  uint16_t b = kv_mapgen_prng_step(prng);
  // A byte could reach only 256 positions along a side of up to 3840 cells, so enlarged maps scale
  // all 16 bits. The product still fits 32 bits even for n = 65535.
  if (effective_size(map).enlarged) return uint16_t(((uint32_t(n) + 1) * b) >> 16);
  return uint16_t(((uint32_t(n) + 1) * (b & 0xFFu)) >> 8);
}

// Only a and b shape the sequence, since the first step overwrites prev before reading it.
void kv_mapgen_prng_seed_from_spin(KvMapgenPrng *prng, uint16_t s) {
  prng->a = s;
  prng->b = uint16_t(s + 1);
  prng->prev = uint16_t(s + 2);
}

void kv_mapgen_seed(KvMapgenPrng *prng, uint16_t value, uint8_t byte0, uint8_t byte1, uint8_t byte2,
                    uint16_t prev_word, unsigned carry) {
  prng->a = value;
  uint32_t w = uint32_t(byte1) | (uint32_t(byte2) << 8);
  uint32_t f = w ^ 0xFFFF;
  uint32_t c = carry & 1;
  // The bit shifted out of the top re-enters at the bottom one turn later, and the last one is
  // added to b below. With byte1, byte2 and carry all 0, f goes from 0xFFFF to 0xFFEF with c = 1,
  // so b becomes 0x1228.
  for (int i = 0; i < 5; i++) {  // 17-bit rotation through the carry
    uint32_t out = (f >> 15) & 1;
    f = ((f << 1) | c) & 0xFFFF;
    c = out;
  }
  prng->b = uint16_t(f + 0x1238 + c);
  prng->prev = 0;
  uint32_t s = w + 2 * uint32_t(byte2) + (uint32_t(prev_word) >> 7);
  // The mask and the + 1 keep the count in 1..32. With byte1, byte2 and prev_word 0 and byte0 = 5,
  // it is 6.
  uint32_t n = ((s + byte0 + ((((uint32_t(prev_word) << 9) & 0xFFFF) + s) >> 16)) & 0x1F) + 1;

  // KV_MAPGEN_PRESTEP, read once: -1 not read yet, 0 absent or empty, 1 given.
  static int cached = -1;
  static uint64_t override_steps = 0;
  if (cached < 0) {
    const char *env = KvSwitchText(KvSw("KV_MAPGEN_PRESTEP"));
    cached = (env != nullptr && env[0] != '\0') ? 1 : 0;
    if (cached) override_steps = prestep_count(env, 0);
  }
  const uint64_t steps = cached ? override_steps : n;
  for (uint64_t i = 0; i < steps; i++) kv_mapgen_prng_step(prng);
}

// ---- Primitives -----------------------------------------------------------------------------

int map_bounds(const KvMapgenMap *map, int32_t x, int32_t y) {
  MapSize sz = effective_size(map);
  return x >= 0 && y >= 0 && x < sz.w && y < sz.h ? 1 : 0;
}

int kv_mapgen_probe_in_bounds(const KvMapgenMap *map, int32_t x, int32_t y, int32_t dx, int32_t dy) {
  // The sum wraps to signed 16 bits like the cursor itself, so 32767 + 1 becomes -32768 and counts
  // as off the map.
  int16_t px = int16_t(uint16_t(uint32_t(x) + uint32_t(dx)));
  int16_t py = int16_t(uint16_t(uint32_t(y) + uint32_t(dy)));
  return map_bounds(map, px, py);
}

void kv_mapgen_draw_cell(KvMapgenMap *map, unsigned v, int32_t dx, int32_t dy) {
  if (v == 0 || v > 3) return;
  if (!kv_mapgen_probe_in_bounds(map, map->cursor_x, map->cursor_y, dx, dy)) return;
  int x = int16_t(uint16_t(map->cursor_x + dx));
  int y = int16_t(uint16_t(map->cursor_y + dy));
  MapSize sz = effective_size(map);
  uint16_t &cell = map->cells[size_t(y) * size_t(sz.w) + size_t(x)];
  // A large stamp's centre replaces whatever is there, but becomes plain water in column 0 or row
  // 0.
  if (v == 2) {
    cell = (x == 0 || y == 0) ? 1 : 2;
    return;
  }
  // Existing water wins over a later stamp's ring, so overlapping stamps merge into one lake with
  // no shore markers across it. Water in turn replaces an earlier marker.
  uint16_t tile = cell & 0x3FF;
  if (tile == 1 || tile == 2) return;
  cell = uint16_t(v);
}

void kv_mapgen_stamp_blob(KvMapgenMap *map) {
  for (int dx = 8; dx >= 0; dx--)
    for (int dy = 8; dy >= 0; dy--) kv_mapgen_draw_cell(map, kv_mapgen_brush[dy * 9 + dx], dx, dy);
}

void kv_mapgen_stamp_blob_small(KvMapgenMap *map) {
  for (int dx = 5; dx >= 0; dx--)
    for (int dy = 5; dy >= 0; dy--) kv_mapgen_draw_cell(map, kv_mapgen_brush_small[dy * 6 + dx], dx, dy);
}

// Does not check bounds, so callers test the cursor afterwards. The mask lets a direction run past
// either end: 0 - 1 stored as 65535 still acts as 7.
void kv_mapgen_move(KvMapgenMap *map, unsigned d) {
  map->cursor_x = int16_t(uint16_t(map->cursor_x + kMapGenDx[d & 7]));
  map->cursor_y = int16_t(uint16_t(map->cursor_y + kMapGenDy[d & 7]));
}

uint16_t kv_mapgen_read_cell(const KvMapgenMap *map, int32_t x, int32_t y) {
  if (!map_bounds(map, x, y)) return 0;
  return tile_at(map, effective_size(map).w, x, y);
}

void kv_mapgen_write_cell(KvMapgenMap *map, int32_t x, int32_t y, uint16_t value) {
  if (!map_bounds(map, x, y)) return;
  map->cells[size_t(y) * size_t(effective_size(map).w) + size_t(x)] = value;
}

int kv_mapgen_in_bounds(uint32_t x, uint32_t y) { return x < 120 && y < 100 ? 1 : 0; }
// Assumes rows of 120 cells, so (5, 2) gives 245; it does not fit enlarged maps.
uint32_t kv_mapgen_cell_index(uint32_t x, uint32_t y) { return x + 120 * y; }

// ---- Features -------------------------------------------------------------------------------

void kv_mapgen_feature_centre(KvMapgenPrng *prng, KvMapgenMap *map) {
  MapSize sz = effective_size(map);
  uint16_t third_w = uint16_t(sz.w / 3);
  // Lands in the middle third: on 120 x 100, x is 40..80 and y is 33..66. The x draw must come
  // before the y draw.
  uint16_t x = uint16_t(native_coordinate(prng, map, third_w) + third_w);
  map->origin_x = x;
  map->cursor_x = int16_t(x);
  uint16_t third_h = uint16_t(sz.h / 3);  // 33, 66, 133, 266, 533, 1066
  uint16_t y = uint16_t(native_coordinate(prng, map, third_h) + third_h);
  map->origin_y = y;
  map->cursor_y = int16_t(y);
}

namespace {

// One river walk: stamp, maybe turn by one, maybe return to the base direction, move; until
// the stamp's centre leaves the map.
void path_walk(KvMapgenPrng *prng, KvMapgenMap *map, int probe, bool small, unsigned back_mask,
               unsigned back_below) {
  // The probe offset is 4 for the 9 x 9 stamp and 3 for the 6 x 6 one. Stamps partly over the edge
  // are still drawn, clipped by kv_mapgen_draw_cell, so the river runs out to the border.
  while (kv_mapgen_probe_in_bounds(map, map->cursor_x, map->cursor_y, probe, probe)) {
    if (small)
      kv_mapgen_stamp_blob_small(map);
    else
      kv_mapgen_stamp_blob(map);
    uint16_t r1 = kv_mapgen_prng_step(prng);
    // Bit 0 decides whether to turn and bit 1 which way. The second draw is taken even without a
    // turn, and resets the heading in 24 of 256 cases for the wide walk and 20 of 256 for the
    // narrow one.
    if (r1 & 1) map->dir = uint16_t((r1 & 2) ? map->dir - 1 : map->dir + 1);
    uint16_t r2 = kv_mapgen_prng_step(prng);
    if ((r2 & back_mask) < back_below) map->dir = map->base_dir;
    kv_mapgen_move(map, map->dir);
  }
}

void restart_at_origin(KvMapgenMap *map) {
  map->cursor_x = int16_t(map->origin_x);
  map->cursor_y = int16_t(map->origin_y);
}

}  // namespace

void kv_mapgen_path_walk(KvMapgenPrng *prng, KvMapgenMap *map) { path_walk(prng, map, 4, false, 0xF8, 24); }

void kv_mapgen_path_walk_narrow(KvMapgenPrng *prng, KvMapgenMap *map) {
  path_walk(prng, map, 3, true, 0xFC, 20);
}

void kv_mapgen_feature_path(KvMapgenPrng *prng, KvMapgenMap *map) {
  uint16_t r = kv_mapgen_prng_step(prng);
  // Draws a heading from north to south-east. The second walk starts again at the origin the
  // opposite way, so the two arms form one river through it.
  map->base_dir = map->dir = uint16_t(r & 3);
  kv_mapgen_path_walk(prng, map);
  restart_at_origin(map);
  map->base_dir ^= 4;
  map->dir = map->base_dir;
  kv_mapgen_path_walk(prng, map);
  restart_at_origin(map);
  r = kv_mapgen_prng_step(prng);
  // Only the base direction is new for the narrow branch; dir carries over from the end of the
  // second walk until a reset draw.
  map->base_dir = uint16_t(r & 3);
  kv_mapgen_path_walk_narrow(prng, map);
}

void kv_mapgen_feature_clusters(KvMapgenPrng *prng, KvMapgenMap *map) {
  MapSize sz = effective_size(map);
  uint16_t r = kv_mapgen_prng_step(prng);
  // Gives 1..11 clusters per native map area: a low byte of 255 yields 2805 >> 8 = 10, plus 1.
  uint32_t count = uint32_t(scaled_byte(r, 11) + 1) * sz.area;
  for (uint32_t n = 0; n < count; n++) {
    int cx = native_coordinate(prng, map, uint16_t(sz.w - 21));
    int cy = native_coordinate(prng, map, uint16_t(sz.h - 20));
    r = kv_mapgen_prng_step(prng);
    int m = scaled_byte(r, 13);
    map->cluster_x = uint16_t(cx + 10);
    map->cluster_y = uint16_t(cy + 10);
    // Each cluster has 2..14 stamps, three in four of them large. On 120 x 100 a large stamp can
    // reach column 99 + 16 + 8 = 123, and drawing clips the excess.
    for (int i = 0; i < 2 + m; i++) {
      r = kv_mapgen_prng_step(prng);
      map->cursor_x = int16_t(cx + 4 + scaled_byte(r, 13));
      r = kv_mapgen_prng_step(prng);
      map->cursor_y = int16_t(cy + 4 + scaled_byte(r, 13));
      r = kv_mapgen_prng_step(prng);
      if (r & 3)
        kv_mapgen_stamp_blob(map);
      else
        kv_mapgen_stamp_blob_small(map);
    }
  }
}

void kv_mapgen_shoreline(KvMapgenPrng *prng, KvMapgenMap *map) {
  MapSize sz = effective_size(map);
  for (int x = sz.w - 1; x >= 0; x--) {
    for (int y = sz.h - 1; y >= 0; y--) {
      uint16_t &cell = map->cells[size_t(y) * size_t(sz.w) + size_t(x)];
      if ((cell & 0x3FF) != 3) continue;
      unsigned mask = 0;
      // Builds a four-bit mask with neighbour i in bit i, set for clear land or off the map.
      // Forest does not count as land here, so this pass has to run before the forests are
      // planted.
      for (int i = 3; i >= 0; i--) {
        int nx = x + ndx[i], ny = y + ndy[i];
        mask <<= 1;
        if (nx < 0 || ny < 0 || nx >= sz.w || ny >= sz.h || tile_at(map, sz.w, nx, ny) == 0) mask |= 1;
      }
      // Masks 0, 5, 7, 10, 11, 13, 14 and 15 turn into open water without a draw. The eight left
      // have one land side or two at neighbouring bits, and each has two variants 8 tiles apart.
      if ((0xECA1u >> mask) & 1) {
        cell = 1;
        continue;
      }
      uint16_t r = kv_mapgen_prng_step(prng);
      cell = uint16_t(shore[mask] + ((r & 1) ? 8 : 0));
    }
  }
}

void kv_mapgen_walk(KvMapgenPrng *prng, KvMapgenMap *map) {
  MapSize sz = effective_size(map);
  uint16_t r = kv_mapgen_prng_step(prng);
  // A walk lasts 50..200 moves, but leaving the map ends it early and its remaining draws are not
  // taken.
  int length = 50 + scaled_byte(r, 151);
  map->cursor_x = int16_t(map->walk_x);
  map->cursor_y = int16_t(map->walk_y);
  for (int i = 0; i < length; i++) {
    r = kv_mapgen_prng_step(prng);
    kv_mapgen_move(map, r & 7);
    int x = map->cursor_x, y = map->cursor_y;
    if (x < 0 || y < 0 || x >= sz.w || y >= sz.h) return;
    uint16_t &cell = map->cells[size_t(y) * size_t(sz.w) + size_t(x)];
    // Only clear cells are planted; the walk crosses water and shore without changing them. As the
    // move comes first, the starting cell is planted only if the walk returns to it.
    if ((cell & 0x3FF) == 0) cell = 24;
  }
}

void kv_mapgen_fit_pass(KvMapgenPrng *prng, KvMapgenMap *map) {
  MapSize sz = effective_size(map);
  auto forest = [](uint16_t t) { return t >= 20 && t <= 37; };
  for (int x = sz.w - 1; x >= 0; x--) {
    for (int y = sz.h - 1; y >= 0; y--) {
      uint16_t &cell = map->cells[size_t(y) * size_t(sz.w) + size_t(x)];
      if (!forest(cell & 0x3FF)) continue;
      unsigned mask = 0;
      for (int i = 3; i >= 0; i--) {
        int nx = x + ndx[i], ny = y + ndy[i];
        mask <<= 1;
        if (nx >= 0 && ny >= 0 && nx < sz.w && ny < sz.h && forest(tile_at(map, sz.w, nx, ny))) mask |= 1;
      }
      // Forest cells with no forest neighbour or just one, and those with masks 5 or 10, are
      // cleared without a draw. Clearing happens in place, so cells visited later, above or to the
      // left, already see the gap.
      if ((0x537u >> mask) & 1) {
        cell = 0;
        continue;
      }
      uint16_t r = kv_mapgen_prng_step(prng);
      cell = uint16_t((r & 1) ? trees[mask] : trees[mask] + 9);
    }
  }
}

void kv_mapgen_feature_scatter(KvMapgenPrng *prng, KvMapgenMap *map) {
  MapSize sz = effective_size(map);
  uint16_t r = kv_mapgen_prng_step(prng);
  // Up to 153,600 walks on the largest map: counted in 32 bits, the header keeps the low 16.
  uint32_t count = uint32_t(scaled_byte(r, 101) + 50) * sz.area;
  // For 153,600 walks the header holds 22528; the loop must use count.
  map->walk_count = uint16_t(count);
  for (uint32_t i = 0; i < count; i++) {
    map->walk_x = native_coordinate(prng, map, uint16_t(sz.w - 1));
    map->walk_y = native_coordinate(prng, map, uint16_t(sz.h - 1));
    kv_mapgen_walk(prng, map);
  }
  map->walk_count = 0;
  // The first pass can clear a cell that an already fitted neighbour relied on, so a second pass
  // judges the forest again. Both also draw new variants for the cells they keep.
  kv_mapgen_fit_pass(prng, map);
  kv_mapgen_fit_pass(prng, map);
}

void native_coast(KvMapgenPrng *prng, KvMapgenMap *map) {
  MapSize sz = effective_size(map);
  const size_t n = size_t(sz.w) * size_t(sz.h);
  // Overwrites every cell, so the coast has to come before any inland feature. On 120 x 100 it
  // leaves 110 x 90 clear cells inside a border of water five cells wide.
  for (size_t i = 0; i < n; i++) map->cells[i] = 1;
  for (int y = 5; y <= sz.h - 6; y++)
    std::memset(&map->cells[size_t(y) * size_t(sz.w) + 5], 0, size_t(sz.w - 10) * sizeof(uint16_t));
  for (int j = 0; j < sz.w - 5; j += 2) {
    map->cursor_x = int16_t(j);
    // Top stamps start at rows 0..18 and bottom ones, on 100 rows, at 72..90, which makes the
    // coast uneven.
    map->cursor_y = int16_t(kv_mapgen_rand_min2(prng, 18));
    kv_mapgen_stamp_blob(map);
    map->cursor_y = int16_t(sz.h - kv_mapgen_rand_min2(prng, 18) - 10);
    kv_mapgen_stamp_blob(map);
    // The small stamps put markers on the outermost row of clear land, where the water border
    // would otherwise touch it without a shore. Steps of 2 match their two-cell ring edge, leaving
    // no gap.
    map->cursor_y = 0;
    kv_mapgen_stamp_blob_small(map);
    map->cursor_y = int16_t(sz.h - 6);
    kv_mapgen_stamp_blob_small(map);
  }
  for (int j = 0; j < sz.h - 5; j += 2) {
    map->cursor_y = int16_t(j);
    map->cursor_x = int16_t(kv_mapgen_rand_min2(prng, 18));
    kv_mapgen_stamp_blob(map);
    map->cursor_x = int16_t(sz.w - kv_mapgen_rand_min2(prng, 18) - 10);
    kv_mapgen_stamp_blob(map);
    map->cursor_x = 0;
    kv_mapgen_stamp_blob_small(map);
    map->cursor_x = int16_t(sz.w - 6);
    kv_mapgen_stamp_blob_small(map);
  }
}

// ---- Generators -----------------------------------------------------------------------------

void kv_mapgen_generate(KvMapgenPrng *prng, KvMapgenMap *map) {
  reset_map(map, 0);
  g_kv_mapgen_cur = map;
  uint16_t r = kv_mapgen_prng_step(prng);
  // Bit 0 is ignored, so low bytes 0..85 choose the coast, 86 of 256 or about a third. This path
  // skips the probe and leaves the phase statistics untouched.
  if ((r & 0xFE) <= 85) {  // coast map: water on all four sides
    native_coast(prng, map);
    kv_mapgen_shoreline(prng, map);
    kv_mapgen_feature_scatter(prng, map);
    return;
  }
  // Inland map in five phases, each measured for the self-test's statistics.
  using Phase = void (*)(KvMapgenPrng *, KvMapgenMap *);
  // The order matters: the path starts from the origin set by the centre phase, and forests grow
  // only on cells still clear once the shoreline is settled.
  static constexpr Phase phases[5] = {kv_mapgen_feature_centre, kv_mapgen_feature_path, kv_mapgen_feature_clusters,
                                      kv_mapgen_shoreline, kv_mapgen_feature_scatter};
  PhaseProbe probe;
  for (int i = 0; i < 5; i++) {
    probe.begin(map);
    phases[i](prng, map);
    probe.end(map, i);
  }
}

void kv_mapgen_framed_map(KvMapgenPrng *prng, KvMapgenMap *map) {
  // Does not reset the map: width and height must already be set, while the coast itself replaces
  // all old cells of that size.
  native_coast(prng, map);
  kv_mapgen_shoreline(prng, map);
  kv_mapgen_feature_scatter(prng, map);
}

void kv_mapgen_extra_forests(KvMapgenPrng *prng, KvMapgenMap *map) {
  // The snapshot pointer is borrowed for these draws and then restored. Each scatter adds walks
  // and refits all forest on the map, including what was there before.
  KvMapgenMap *saved = g_kv_mapgen_cur;
  g_kv_mapgen_cur = map;
  kv_mapgen_feature_scatter(prng, map);
  kv_mapgen_feature_scatter(prng, map);
  g_kv_mapgen_cur = saved;
}
