// The PROCEDURAL terrain style: two random steps make a 32-bit key, and everything else is
// hashed from it. The land is laid out in a byte plan (0 clear land, 1 water, 2 forest):
// rivers, coast, sea frame and lakes from noise tests per cell, lakes with islands per block,
// one long river and creeks with ponds on the larger sizes; then thin water is pruned and the
// plan is turned into finished water, shoreline and forest tiles.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mapgen/mapgen.h"
#include "mapgen/mapgen_internal.h"

using namespace kv_mapgen_detail;

namespace {

// Turns one 32-bit key into a whole map, with no random steps after the key is drawn. The key is
// expanded once into a parameter record that the cell tests and later phases only read. A first
// pass classifies each cell into both the byte plan and the map; the later phases then overwrite
// the plan, so their order decides what lies on top, and the last one rewrites the map from it.
// Without a plan buffer the first pass's cells are the result. The hash offsets identify the
// draws, so changing one changes the map that a given key produces.
inline uint32_t H(uint32_t x) { return kv_mapgen_hash32(x); }
inline int64_t S16(uint32_t f) { return kv_mapgen_smooth16(f); }

struct Params {
  uint32_t K, A1, A2, A3, mode;
  // Nine knots bound eight equal segments of the 0..65535 frame: t0 shapes the coast, t1 the
  // tributary and t2 the river.
  int32_t t0[9], t1[9], t2[9];
  uint32_t n;  // extra lake ellipses
  int64_t ecx[4], ecy[4], erx[4], ery[4];
  int64_t P, rw, k, J;
};

// Each draw hashes K plus its own multiple of G. The knots use multiples 5 to 31, the ellipses
// start at 35 with four each, and P takes the first one after the last ellipse, so no two draws
// share a multiple.
Params derive(uint32_t K) {
  Params p{};
  p.K = K;
  p.A1 = H(K + G);
  p.mode = p.A1 & 3;
  p.A2 = H(K + 2 * G);
  p.A3 = H(K + 3 * G);
  // One base is shared by all river knots, so the river wanders within a band of 18000 whose
  // position varies from key to key.
  const int32_t base = int32_t(H(K + 4 * G) % 23000) + 12000;
  for (uint32_t j = 0; j < 9; j++) {
    p.t2[j] = int32_t(H(K + (5 + 3 * j) * G) % 18000) + base;
    p.t1[j] = int32_t(H(K + (6 + 3 * j) * G) % 7000) + 8000 + 4500 * int32_t(j);
    p.t0[j] = int32_t(H(K + (7 + 3 * j) * G) % 6000) + 7000;
  }
  const uint32_t bh = H(K + 32 * G), bj = H(K + 33 * G);
  p.n = H(K + 34 * G) & 3;
  // The bound is inclusive: n is 0..3, which gives one to four ellipses and just fits the arrays.
  for (uint32_t e = 0; e <= p.n; e++) {
    p.ecx[e] = H(K + (35 + 4 * e) * G) % 51500 + 7000;
    p.ecy[e] = H(K + (36 + 4 * e) * G) % 51500 + 7000;
    p.erx[e] = H(K + (37 + 4 * e) * G) % 3800 + 2600;
    p.ery[e] = H(K + (38 + 4 * e) * G) % 3700 + 2200;
  }
  p.P = H(K + (39 + 4 * p.n) * G) % 8000 + 36000;
  p.rw = 1700 + bh % 1600;
  // This is two thirds of rw, so the tributary is narrower than the river: a remainder of 800
  // gives rw = 2500 and k = 1666.
  p.k = (2 * int64_t(bh % 1600) + 3400) / 3;
  p.J = bj % 17000 + 26000;
  return p;
}

// Water at 120 x 100: river with tributary, coast, sea frame and lake ellipses in the
// normalised 0..65535 frame.
bool water_native(const Params &p, int64_t nx, int64_t ny, int64_t B) {
  const bool swap = p.A2 & 1;
  // u runs along the river and v across it. Both must lie in 0..65535, since a larger u would
  // index past the ninth knot.
  const int64_t u = swap ? ny : nx, v = swap ? nx : ny;
  // The top bits pick the segment and the rest is the position in it: u = 20000 gives 160000,
  // which is segment 2 with fraction 28928.
  const uint32_t i = uint32_t((8 * u) >> 16);
  const uint32_t s = uint32_t(S16(uint32_t((8 * u) & 0xFFFF)));
  auto T = [&](const int32_t *t) { return int64_t(kv_mapgen_lerp16(t[i], t[i + 1], s)); };
  const int64_t river = T(p.t2);
  // The noise B widens the half-width by up to 1638, which roughens the banks.
  if (std::llabs(v - river) < p.rw + B / 40) return true;
  if (u <= p.J) {
    // cp grows from 0 to 65535 as u goes from 0 to J, sliding the tributary from its own curve to
    // C, the river's position at J, so the two join there. With J = 40000 and u = 20000 it is
    // about half-way.
    const int64_t cp = u * 65535 / p.J;
    const uint32_t ji = uint32_t(p.J >> 13);
    const int64_t C = kv_mapgen_lerp16(p.t2[ji], p.t2[ji + 1], uint32_t(S16(uint32_t((8 * p.J) & 0xFFFF))));
    const int64_t trib = T(p.t1);
    const int64_t pos = trib + cp * (C - trib) / 65536;
    if (std::llabs(v - pos) < B / 80 + p.k) return true;
  }
  if (p.A1 & 1) {
    const int64_t vv = (p.A3 & 1) ? 65535 - v : v;
    if (vv < T(p.t0) + B / 32) return true;
  }
  // Mode 2 means that bit 0 of A1 is clear, so a map never has both the coast and the sea frame.
  if (p.mode == 2) {
    auto edge = [](int64_t c) { return c < 32768 ? c : 65535 - c; };
    const int64_t limit = B / 22 + 3700;
    if (edge(nx) < limit || edge(ny) < limit) return true;
  }
  for (uint32_t e = 0; e <= p.n; e++) {
    // Squares and quotients in 64 bits: (65535^2 * 65536) does not fit in 32.
    const uint64_t ddx = uint64_t((nx - p.ecx[e]) * (nx - p.ecx[e]));
    const uint64_t ddy = uint64_t((ny - p.ecy[e]) * (ny - p.ecy[e]));
    // q is the squared distance relative to the ellipse, with 65536 on its outline. The threshold
    // runs from 48000 to 80767, so noise moves the shore between about 0.86 and 1.11 of the
    // radius.
    const uint64_t q = (ddx * 65536) / uint64_t(p.erx[e] * p.erx[e]) + (ddy * 65536) / uint64_t(p.ery[e] * p.ery[e]);
    if (q < uint64_t((B >> 1) + 48000)) return true;
  }
  return false;
}

// Water at the larger sizes: coast strip, sea frame, and one candidate small lake per
// 64 x 64 block.
bool water_large(const Params &p, int64_t x, int64_t y, int64_t W, int64_t Hh, int64_t B) {
  if (p.A1 & 1) {
    const bool swap = p.A2 & 1;
    const int64_t across = swap ? x : y;
    const int64_t along = swap ? y : x;
    const int64_t F = swap ? W : Hh;
    const int64_t a = (p.A3 & 1) ? F - 1 - across : across;
    // The strip is 8 to 19 cells deep, varying smoothly along the coast with lattice points 96
    // cells apart.
    if (a < 8 + ((12 * int64_t(kv_mapgen_noise1d(uint32_t(along), 0, 96, p.K ^ 0x54321u))) >> 16)) return true;
  }
  if (p.mode == 2) {
    const int64_t ex = x < W / 2 ? x : W - 1 - x;
    const int64_t ey = y < Hh / 2 ? y : Hh - 1 - y;
    const int64_t limit = B / 6554 + 4;
    if (ex < limit || ey < limit) return true;
  }
  // All cells of a block compute the same hash, so they agree on its lake without stored state.
  // Bit 0 decides whether there is one, and the higher bits give its place and size.
  const uint32_t h = H(uint32_t(x >> 6) * P5 + uint32_t(y >> 6) * P3 + p.K);
  if ((h & 1) == 0) return false;
  const int64_t ox = (h >> 1) & 31, oy = (h >> 6) & 31;
  const int64_t a = (h >> 11) % 7 + 4, b = (h >> 15) % 6 + 4;
  // The centre lies at 16..47 in the block and the reach is at most 11 cells, so a lake never
  // crosses into the next block and testing the cell's own block is enough.
  const int64_t dx = (x & 63) - ox - 16, dy = (y & 63) - oy - 16;
  if (std::llabs(dx) > a + 1 || std::llabs(dy) > b + 1) return false;
  const int64_t lhs = ((dx * b) * (dx * b) + (dy * a) * (dy * a)) * 65536;
  const int64_t rhs = (a * b) * (a * b) * ((B >> 1) + 48000);
  return lhs < rhs;
}

void phase_lakes(const Params &p, uint8_t *plan, int level, int W, int Hh) {
  const uint32_t K = p.K;
  // Rounding up covers the right and bottom edges with partial sectors, so the loops below must
  // clip to the map.
  const int rows = (Hh + 159) / 160, cols = (W + 179) / 180;
  const uint32_t m = p.mode == 2 ? 2 : 7;
  for (int r = 0; r < rows; r++) {
    for (int c = 0; c < cols; c++) {
      const uint32_t L = H((uint32_t(c) * P5) ^ (uint32_t(r) * P3) ^ K ^ 0xA7C913u);
      // One sector in two gets a lake in mode 2, one in seven otherwise.
      if (H(L + G) % m != 0) continue;
      int64_t cx = 88, cy = 50, a = 25, b = 29;
      if (level > 0) {
        cx = 180 * int64_t(c) + 50 + H(L + 2 * G) % 80;
        cy = 160 * int64_t(r) + 45 + H(L + 3 * G) % 70;
        a = (H(L + 4 * G) & 15) + 25;
        b = H(L + 5 * G) % 14 + 22;
      }
      // The margin of 4 leaves room for the noisy shore, which reaches about 1.08 of the radius:
      // 43 cells for the largest a of 40.
      for (int64_t dy = -(b + 4); dy <= b + 4; dy++) {
        for (int64_t dx = -(a + 4); dx <= a + 4; dx++) {
          const int64_t x = cx + dx, y = cy + dy;
          if (x < 0 || y < 0 || x >= W || y >= Hh) continue;
          const uint64_t v = kv_mapgen_noise2d(uint32_t(x), uint32_t(y), 64, 32, L + 5 * G);
          const uint64_t lhs = uint64_t((dx * b) * (dx * b) + (dy * a) * (dy * a)) * 65536;
          const uint64_t rhs = (v / 3 + 54000) * uint64_t((a * b) * (a * b));
          if (lhs < rhs) plan[size_t(y) * size_t(W) + size_t(x)] = 1;
        }
      }
      // Islands: land discs with forest in a quarter of their 4 x 4 squares.
      const uint32_t islands = (H(L + 6 * G) & 3) + 1;
      // Islands must follow the lake's water, because they overwrite it. They also leave the
      // outermost ring of map cells untouched.
      for (uint32_t i = 0; i < islands; i++) {
        const uint32_t M = L + 6 * G + 3 * G * i;
        const int64_t ix = cx - (a >> 1) + H(M + G) % uint32_t(a + 1);
        const int64_t iy = cy - (b >> 1) + H(M + 2 * G) % uint32_t(b + 1);
        const int64_t rad = H(M + 3 * G) % 6 + 3;
        for (int64_t dy = -rad; dy <= rad; dy++) {
          for (int64_t dx = -rad; dx <= rad; dx++) {
            const int64_t x = ix + dx, y = iy + dy;
            if (x < 1 || y < 1 || x > W - 2 || y > Hh - 2 || dx * dx + dy * dy > rad * rad) continue;
            const uint32_t hv = H(M + 3 * G + uint32_t(y >> 2) * P5 + uint32_t(x >> 2));
            plan[size_t(y) * size_t(W) + size_t(x)] = (hv & 3) == 0 ? 2 : 0;
          }
        }
      }
    }
  }
}

void phase_river(const Params &p, uint8_t *plan, int W, int Hh) {
  const bool swap = p.A2 & 1;
  const uint32_t Z = p.K ^ 0x193A5u;
  // 2621440 is 40 * 65536, so the position stays within 20..99 cells. The lattice value used here
  // equals the 1D noise at 0, so the start lies on the same curve as the later points.
  int64_t prev = 60 + (80 * int64_t(kv_mapgen_lattice16(Z)) - 2621440) / 65536;
  const int64_t length = swap ? Hh : W;
  // Segment ends at every multiple of 32 up to and including the length plus 32.
  for (int64_t j = 32; j <= length + 32; j += 32) {
    const int64_t pos = 60 + (80 * int64_t(kv_mapgen_noise1d(uint32_t(j), 0, 96, Z)) - 2621440) / 65536;
    const uint32_t seed = H(p.K + uint32_t(j));
    // Each segment starts where the last one ended, which keeps the river unbroken; parts beyond
    // the map are clipped by geo_reach.
    if (!swap)
      geo_reach(plan, W, Hh, int32_t(j - 32), int32_t(prev), int32_t(j), int32_t(pos), seed, 4);
    else
      geo_reach(plan, W, Hh, int32_t(prev), int32_t(j - 32), int32_t(pos), int32_t(j), seed, 4);
    prev = pos;
  }
}

void phase_creeks(const Params &p, uint8_t *plan, int W, int Hh) {
  const int rows = (Hh + 179) / 180, cols = (W + 199) / 200;
  for (int r = 0; r < rows; r++) {
    for (int c = 0; c < cols; c++) {
      const uint32_t L = H((uint32_t(c) * P5) ^ (uint32_t(r) * P3) ^ p.K) + G;
      const uint32_t creeks = H(L) % 3 + 1;
      for (uint32_t k = 0; k < creeks; k++) {
        const uint32_t M = L + 6 * G * k;
        const int64_t xs = 200 * int64_t(c) + H(M + G) % 200;
        const int64_t ys = 180 * int64_t(r) + H(M + 2 * G) % 180;
        const int64_t dx = int64_t(H(M + 3 * G) % 281) - 140;
        int64_t dy = int64_t(H(M + 4 * G) % 281) - 140;
        // Lengthens short creeks in the direction dy already has: dx = 10 and dy = -20 become 10
        // and -110. The sum is then at least 90, so the division by d for the side branch cannot
        // be by zero.
        if (std::llabs(dx) + std::llabs(dy) < 90) dy += (H(M + 4 * G) % 281 < 140) ? -90 : 90;
        const uint32_t seed = H(M + 5 * G);
        geo_reach(plan, W, Hh, int32_t(xs), int32_t(ys), int32_t(xs + dx), int32_t(ys + dy), seed,
                  int32_t(H(M + 6 * G) % 3 + 3));
        if (seed & 1) {  // a pond at the creek's start
          const int64_t rad = 6 + (seed >> 8) % 5;
          for (int64_t oy = -rad; oy <= rad; oy++) {
            for (int64_t ox = -rad; ox <= rad; ox++) {
              const int64_t x = xs + ox, y = ys + oy;
              if (x < 0 || y < 0 || x >= W || y >= Hh || ox * ox + oy * oy > rad * rad) continue;
              plan[size_t(y) * size_t(W) + size_t(x)] = 1;
            }
          }
        }
        if (seed & 2) {  // a side branch at right angles
          const int64_t d = std::llabs(dx) + std::llabs(dy);
          // (-dy, dx) is the creek's direction turned by 90 degrees, scaled to a total of about 70
          // cells: dx = 100 and dy = 40 give an offset of -20, 50.
          geo_reach(plan, W, Hh, int32_t(xs), int32_t(ys), int32_t(xs - dy * 70 / d), int32_t(ys + dx * 70 / d),
                    seed ^ 0x58D3u, 3);
        }
      }
    }
  }
}

// Removes water with non-water on both sides across one axis, pass after pass, then turns
// the plan into tiles.
void finish_tiles(const Params &p, KvMapgenMap *map, uint8_t *plan, int W, int Hh) {
  const size_t w = size_t(W), h = size_t(Hh), n = w * h;
  // Each pass reads the plan and writes the map, so removals do not affect one another within a
  // pass. Removing a cell can leave its neighbour thin, hence the repeat; it ends because water
  // only shrinks.
  for (;;) {
    for (size_t i = 0; i < n; i++) map->cells[i] = plan[i];
    bool changed = false;
    for (size_t y = 1; y + 1 < h; y++) {
      for (size_t x = 1; x + 1 < w; x++) {
        const size_t i = y * w + x;
        if (plan[i] != 1) continue;
        const unsigned mask = (plan[i - 1] != 1 ? 1u : 0u) | (plan[i + w] != 1 ? 2u : 0u) |
                              (plan[i + 1] != 1 ? 4u : 0u) | (plan[i - w] != 1 ? 8u : 0u);
        // The constant has a bit set for each mask that contains west and east (5) or south and
        // north (10), such as 7 or 14.
        if ((0xECA0u >> mask) & 1) {
          map->cells[i] = 0;
          changed = true;
        }
      }
    }
    for (size_t i = 0; i < n; i++) plan[i] = uint8_t(map->cells[i]);
    if (!changed) break;
  }
  for (size_t y = 0; y < h; y++) {
    for (size_t x = 0; x < w; x++) {
      const size_t i = y * w + x;
      const uint8_t v = plan[i];
      if (v == 0) {
        map->cells[i] = 0;
        continue;
      }
      unsigned mask = 0;
      for (int k = 0; k < 4; k++) {
        const int64_t nx = int64_t(x) + ndx[k], ny = int64_t(y) + ndy[k];
        // Cells beyond the map count as clear land, so water on the border gets a shoreline.
        // Neighbours come from the plan because the map already holds finished tiles for earlier
        // cells.
        const uint8_t nv = (nx < 0 || ny < 0 || nx >= W || ny >= Hh) ? 0 : plan[size_t(ny) * w + size_t(nx)];
        if (v == 1 ? nv != 1 : nv == 2) mask |= 1u << k;
      }
      const bool variant = H(p.K ^ uint32_t(y * w + x)) & 1;
      if (v == 1) {
        const unsigned t = shore[mask];
        // Open water has no variant; shoreline tiles 4..11 become 12..19.
        map->cells[i] = uint16_t(t + (t != 1 && variant ? 8 : 0));
      } else {
        const unsigned t = trees[mask];
        // Forest with no usable pair of forest neighbours turns to clear land; the others use
        // 20..28, or 29..37 for the variant.
        map->cells[i] = uint16_t(t == 0 ? 0 : (variant ? t + 9 : t));
      }
    }
  }
}

}  // namespace

namespace kv_mapgen_detail {

void generate_alternate_with(KvMapgenPrng *prng, KvMapgenMap *map, unsigned level, const Allocator &alloc) {
  level = clamp_level(level);
  const uint32_t K = style_seed(prng);
  reset_map(map, level);
  // The size is read only after reset_map has set it for the clamped level.
  const int W = map->width, Hh = map->height;
  const size_t w = size_t(W), n = size_t(W) * size_t(Hh);
  const Params p = derive(K);
  uint8_t *plan = static_cast<uint8_t *>(alloc.alloc_fn(alloc.user, n, kBufPlan));

  // Phase 1: base noise per cell decides water, forest or clear land.
  const uint32_t kb = K ^ 0xABCDEFu, k7 = K ^ 0x7654321u, k29 = K ^ 0x1234567u;
  for (int y = 0; y < Hh; y++) {
    const uint32_t ny = uint32_t(uint64_t(y) * 65535 / 99);
    for (int x = 0; x < W; x++) {
      // Dividing by 119 at every size keeps the noise features the same size in cells. Only at
      // level 0 does the result stay within 0..65535, as water_native needs.
      const uint32_t nx = uint32_t(uint64_t(x) * 65535 / 119);
      const int64_t B = lattice_noise(24 * nx, 24 * ny, kb);
      const bool water = level == 0 ? water_native(p, nx, ny, B) : water_large(p, x, y, W, Hh, B);
      uint8_t v = 0;
      if (water) {
        v = 1;
      } else {
        const int64_t v7 = lattice_noise(7 * nx, 7 * ny, k7);
        const int64_t v29 = lattice_noise(29 * nx, 29 * ny, k29);
        // A weighted mean in which the broad noise counts three times: v29 = 20000 and v7 = 50000
        // give 42500, which is forest if P is 40000.
        if (((v29 + 3 * v7) >> 2) > p.P) v = 2;
      }
      const size_t i = size_t(y) * w + size_t(x);
      map->cells[i] = v == 1 ? 1 : v == 2 ? 24 : 0;
      if (plan) plan[i] = v;
    }
  }

  if (plan != nullptr) {
    phase_lakes(p, plan, int(level), W, Hh);
    // The river and creeks come after the lakes, so they cut through islands.
    if (level > 0) {
      phase_river(p, plan, W, Hh);
      phase_creeks(p, plan, W, Hh);
    }
    finish_tiles(p, map, plan, W, Hh);
    alloc.free_fn(alloc.user, plan);
  }
  g_kv_mapgen_cur = map;
}

}  // namespace kv_mapgen_detail

void kv_mapgen_generate_alternate(KvMapgenPrng *prng, KvMapgenMap *map, unsigned level) {
  generate_alternate_with(prng, map, level, default_allocator());
}
