// Terrain styles: ISLANDS, LAKES, RIVERS, FRACTAL, CONTINENT, DELTA and ATOLLS, and the
// dispatcher that also hands NATIVE and PROCEDURAL on. Styles 2..8 write clear land, water
// and shore markers only; the game's shoreline and forest passes finish every one of them.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "mapgen/mapgen.h"
#include "mapgen/mapgen_internal.h"

using namespace kv_mapgen_detail;

namespace kv_mapgen_detail {

// Fills a map's cells with land (0) and water (1) in one of several terrain styles.
// generate_style_with resets the map, lets one painter write the cells, then runs the shoreline
// and scatter passes on the result. The islands and rivers painters draw from the caller's
// generator as they go, so the order of their draws is part of the result. The noise, delta and
// atoll painters get a single key drawn beforehand and hash everything from it. Work buffers come
// from the Allocator handed in; a painter that gets none returns early and the later passes still
// run.
const Allocator &default_allocator() {
  static const Allocator a{[](void *, size_t bytes, WorkBuffer) -> void * { return std::malloc(bytes); },
                           [](void *, void *p) { std::free(p); }, nullptr};
  return a;
}

}  // namespace kv_mapgen_detail

namespace {

inline uint32_t H(uint32_t x) { return kv_mapgen_hash32(x); }
inline int32_t Q(uint32_t x) { return int32_t(kv_mapgen_lattice16(x)); }

// Cells are stored row by row, sz.w to a row, and 1 means water. Painters that call this only add
// land afterwards.
void fill_water(KvMapgenMap *map, const MapSize &sz) {
  const size_t n = size_t(sz.w) * size_t(sz.h);
  for (size_t i = 0; i < n; i++) map->cells[i] = 1;
}

// Each blob is the union of three overlapping discs. Level 0 has one blob at a fixed centre with a
// radius of 39..44; other levels get one more than area / 9500, with radii of 32..49. Every draw
// advances the shared generator, so moving one changes all that follows.
void style_islands(KvMapgenPrng *prng, KvMapgenMap *map, const MapSize &sz) {
  fill_water(map, sz);
  const uint32_t blobs = sz.level == 0 ? 1 : uint32_t(sz.w) * uint32_t(sz.h) / 9500 + 1;
  for (uint32_t n = 0; n < blobs; n++) {
    int cx = 60, cy = 50, base = 39, spread = 6;
    if (sz.level != 0) {
      cx = native_coordinate(prng, map, uint16_t(sz.w - 65)) + 32;
      cy = native_coordinate(prng, map, uint16_t(sz.h - 65)) + 32;
      base = 32;
      spread = 18;
    }
    const int radius = base + ((spread * (kv_mapgen_prng_step(prng) & 0xFF)) >> 8);
    const uint32_t k_noise = style_seed(prng);
    const int ox = cx - (radius >> 1), oy = cy - (radius >> 1);
    for (int k = 0; k < 3; k++) {
      const uint16_t b1 = kv_mapgen_prng_step(prng);
      const uint16_t b2 = kv_mapgen_prng_step(prng);
      // The low byte scales to 0..radius, so a disc centre lies within about half a radius of the
      // blob centre. With radius 40, a byte of 128 gives an offset of 20, which is the blob centre
      // itself.
      const int sx = ox + (((b1 & 0xFF) * (radius + 1)) >> 8);
      const int sy = oy + (((b2 & 0xFF) * (radius + 1)) >> 8);
      // The three discs shrink by 3 cells each: 40, 37, 34. The box below reaches 4 cells past rk,
      // enough for a rim that grows by at most 3.
      const int rk = radius - 3 * k;
      // A disc whose rim wanders by -4..3 cells with the noise.
      for (int dy = -(rk + 4); dy <= rk + 4; dy++) {
        for (int dx = -(rk + 4); dx <= rk + 4; dx++) {
          const int x = sx + dx, y = sy + dy;
          // Discs near the border reach off the map, so this test must come before the unsigned
          // casts and the cell index.
          if (!map_bounds(map, x, y)) continue;
          const int64_t v = kv_mapgen_noise2d(uint32_t(x), uint32_t(y), 128, 24, k_noise);
          const int d = int((8 * v - 262144) / 65536);
          if ((rk + d) * (rk + d) >= dx * dx + dy * dy) map->cells[size_t(y) * size_t(sz.w) + size_t(x)] = 0;
        }
      }
    }
  }
}

// Carves 2 << level paths in all: the first starts from kv_mapgen_feature_centre, the others from
// random points. Level 0 gives 2 paths, level 2 gives 8. There is no water fill here, as the paths
// cut into the land the reset left.
void style_rivers(KvMapgenPrng *prng, KvMapgenMap *map, const MapSize &sz) {
  kv_mapgen_feature_centre(prng, map);
  kv_mapgen_feature_path(prng, map);
  const uint32_t more = (2u << sz.level) - 1;
  for (uint32_t i = 0; i < more; i++) {
    const uint16_t x = native_coordinate(prng, map, uint16_t(sz.w - 9));
    // The start goes into both the cursor and the origin before the path call. x is drawn before
    // y, and that order fixes the result for a given seed.
    map->cursor_x = int16_t(x);
    map->origin_x = x;
    const uint16_t y = native_coordinate(prng, map, uint16_t(sz.h - 9));
    map->cursor_y = int16_t(y);
    map->origin_y = y;
    kv_mapgen_feature_path(prng, map);
  }
}

// FRACTAL and CONTINENT: domain-warped four-octave value noise on a quarter-resolution grid,
// thresholded at the histogram bin that gives the wanted share of water, then smoothed.
void style_noise_land(KvMapgenMap *map, const MapSize &sz, uint32_t key, bool continent, const Allocator &alloc) {
  // The warp shifts a sample by up to amp / 2 cells: 32 for a continent, 20 for a fractal map.
  const int64_t amp = continent ? 64 : 40;
  const uint32_t scale = continent ? 256 : 96;
  // Share of water in percent: 18..27 for a continent, 28..41 for a fractal map.
  const uint32_t pct = continent ? H(key ^ 0x72B13u) % 10 + 18 : H(key ^ 0x72B13u) % 14 + 28;
  const uint32_t kx = key ^ 0x561D9u, ky = key ^ 0x81527u;
  const uint32_t okey[4] = {key, key ^ 0x51C17u, key ^ 0xBADBEEFu, key ^ 0x7654321u};

  const size_t gw = size_t((sz.w >> 2) | 1), gh = size_t((sz.h >> 2) + 1);
  uint16_t *grid = static_cast<uint16_t *>(alloc.alloc_fn(alloc.user, gw * gh * sizeof(uint16_t), kBufGrid));
  if (grid == nullptr) return;  // the map stays all clear land
  std::array<uint32_t, 256> hist{};
  for (size_t gy = 0; gy < gh; gy++) {
    for (size_t gx = 0; gx < gw; gx++) {
      const uint32_t cx = uint32_t(4 * gx), cy = uint32_t(4 * gy);
      const int64_t wx = (int64_t(kv_mapgen_noise2d(cx, cy, 512, 192, kx)) - 32768) * amp / 65536;
      const int64_t wy = (int64_t(kv_mapgen_noise2d(cx, cy, 512, 192, ky)) - 32768) * amp / 65536;
      // The offset of 512 keeps the warped coordinate positive before it becomes unsigned, since
      // the warp subtracts 32 at most.
      const uint32_t X = uint32_t(int64_t(cx) + 512 + wx), Y = uint32_t(int64_t(cy) + 512 + wy);
      // 16.16 fixed-point lattice coordinates; each shift by k below doubles the frequency for the
      // next octave.
      const uint32_t fx = (X << 16) / scale, fy = (Y << 16) / scale;
      uint32_t v[4];
      for (int k = 0; k < 4; k++) v[k] = lattice_noise(fx << k, fy << k, okey[k]);
      // The weights 8, 4, 2 and 1 add up to 15, so the mean stays within 16 bits and value >> 8 is
      // a valid histogram bin.
      const uint32_t value = (8 * v[0] + 4 * v[1] + 2 * v[2] + v[3]) / 15;
      grid[gy * gw + gx] = uint16_t(value);
      hist[value >> 8]++;
    }
  }
  const uint64_t target = uint64_t(pct) * gw * gh / 100;
  uint32_t threshold = 0;
  uint64_t running = 0;
  for (uint32_t i = 0; i < 256; i++) {
    running += hist[i];
    if (running >= target) {
      // The threshold is the middle of the first bin at which the running count reaches the
      // target. If bin 100 does so, it is 25728. The bins add up to all grid points and pct is
      // below 100, so some bin always gets there.
      threshold = i * 256 + 128;
      break;
    }
  }
  const size_t w = size_t(sz.w), h = size_t(sz.h);
  for (size_t y = 0; y < h; y++) {
    const size_t j = y >> 2;
    const uint32_t fy = uint32_t(y & 3) * 16384;
    for (size_t x = 0; x < w; x++) {
      const size_t i = x >> 2;
      const uint32_t fx = uint32_t(x & 3) * 16384;
      auto g = [&](size_t a, size_t b) { return int32_t(grid[b * gw + a]); };
      const int32_t top = kv_mapgen_lerp16(g(i, j), g(i + 1, j), fx);
      // The grid has a row beyond the last full one for this look-up: a height of 100 gives 26
      // rows, and y = 99 blends rows 24 and 25.
      const int32_t bottom = kv_mapgen_lerp16(g(i, j + 1), g(i + 1, j + 1), fx);
      const int32_t v = kv_mapgen_lerp16(top, bottom, fy);
      map->cells[y * w + x] = int64_t(v) < int64_t(threshold) ? 1 : 0;
    }
  }
  // Released before the smoothing buffer is requested, so the two are never held together.
  alloc.free_fn(alloc.user, grid);

  uint8_t *copy = static_cast<uint8_t *>(alloc.alloc_fn(alloc.user, w * h, kBufSmooth));
  if (copy == nullptr) return;  // unsmoothed
  // The smoothing must read the cells as they were; working in place would feed changed neighbours
  // into later sums.
  for (size_t i = 0; i < w * h; i++) copy[i] = uint8_t(map->cells[i]);
  for (size_t y = 1; y + 1 < h; y++) {
    for (size_t x = 1; x + 1 < w; x++) {
      unsigned sum = 0;
      for (size_t yy = y - 1; yy <= y + 1; yy++)
        for (size_t xx = x - 1; xx <= x + 1; xx++) sum += copy[yy * w + xx];
      // Majority of the nine cells, the centre included: five or more water cells make water. The
      // outermost rows and columns keep their values.
      map->cells[y * w + x] = sum >= 5 ? 1 : 0;
    }
  }
  alloc.free_fn(alloc.user, copy);
}

// DELTA: a sea strip along one edge and river channels that run from the far edge into it and
// fork into branches.
void style_delta(KvMapgenMap *map, const MapSize &sz, uint32_t key, const Allocator &alloc) {
  const bool swap = key & 1;       // across = y, along = x
  const bool sea_low = key & 2;    // the sea at across = 0
  const int64_t F = swap ? sz.h : sz.w;
  const int64_t A = swap ? sz.w : sz.h;
  const int64_t E = sea_low ? 0 : F - 1;
  const size_t w = size_t(sz.w), h = size_t(sz.h);
  uint8_t *mask = static_cast<uint8_t *>(alloc.alloc_fn(alloc.user, w * h, kBufDelta));
  if (mask == nullptr) return;  // the map stays all clear land
  std::memset(mask, 0, w * h);

  // aprime counts from the inland edge: 0 is the edge opposite the sea, F - 1 the sea edge.
  // Channels are laid out in aprime and turned into map positions here, then into x and y by
  // reach.
  auto across_of = [&](int64_t aprime) { return sea_low ? F - 1 - aprime : aprime; };
  auto reach = [&](int64_t across0, int64_t along0, int64_t across1, int64_t along1, uint32_t seed, int32_t radius) {
    if (swap)
      geo_reach(mask, sz.w, sz.h, int32_t(along0), int32_t(across0), int32_t(along1), int32_t(across1), seed, radius);
    else
      geo_reach(mask, sz.w, sz.h, int32_t(across0), int32_t(along0), int32_t(across1), int32_t(along1), seed, radius);
  };

  // The sea: 18..31 cells deep, its inner edge wandering along the coast.
  for (size_t y = 0; y < h; y++) {
    for (size_t x = 0; x < w; x++) {
      const int64_t across = swap ? int64_t(y) : int64_t(x);
      const uint32_t along = uint32_t(swap ? x : y);
      const int64_t aprime = sea_low ? F - 1 - across : across;
      const int64_t n = (14 * int64_t(kv_mapgen_noise1d(along, 0, 64, key))) >> 16;
      if (aprime + 18 + n >= F) mask[y * w + x] = 1;
    }
  }

  // One channel per 160 cells of coast, rounded up: 100 gives 1, 240 gives 2.
  const uint32_t count = std::max<uint32_t>(uint32_t((A + 159) / 160), 1);
  for (uint32_t N = 0; N < count; N++) {
    const uint32_t P = H(key ^ (N * P5));
    // U and bw split the coast into adjoining bands, one per channel: 240 cells give 0..119 and
    // 120..239. The channel starts within 16 cells of its band's middle.
    const uint32_t U = uint32_t(uint64_t(N) * uint64_t(A) / count);
    const uint32_t bw = uint32_t(uint64_t(N + 1) * uint64_t(A) / count) - U;
    const int64_t ds = int64_t(U) + bw / 2 + int64_t(H(P + G) % 33) - 16;
    const int64_t draw = int64_t(H(P + 2 * G) % 80) + 80;
    // The channel stops 80..159 cells short of the sea edge. A map too short for that uses a third
    // of F: with F = 100, a draw of 90 leaves 10, a draw of 130 gives 33.
    const int64_t len = F > draw ? F - draw : F / 3;

    // The main channel, one segment per 32 cells, each ending at a fresh offset of -40..39.
    int64_t prev_along = ds;
    uint32_t segments = 0;
    for (uint32_t k = 0;; k++) {
      const int64_t off = 32 * int64_t(k + 1);
      const uint32_t K = P + (2 + k) * G;
      // The last segment is cut at len: for len = 100 the ends are 32, 64, 96 and 100.
      const int64_t t = std::min(len, off);
      const uint64_t q = (uint64_t(t) << 16) / 96;
      const uint32_t i = uint32_t(q >> 16), f = uint32_t(q & 0xFFFF);
      const int64_t v = kv_mapgen_lerp16(Q(K + i * P5), Q(K + (i + 1) * P5), kv_mapgen_smooth16(f));
      const int64_t o = (80 * v - 2621440) / 65536;
      const int64_t end_along = ds + o;
      reach(across_of(off - 32), prev_along, across_of(t), end_along, H(P + (3 + k) * G), 4);
      prev_along = end_along;
      segments++;
      if (off >= len) break;
    }

    // Branches fanning out from the channel's end to the sea edge.
    const uint32_t Pk = P + (2 + segments) * G;
    const uint32_t nb = H(Pk + G) % 3 + 3;
    uint32_t Qj = Pk + 2 * G;
    for (uint32_t j = 1; j <= nb; j++, Qj += 3 * G) {
      // Branch ends are spread evenly over the band and shifted by -6..6: with bw = 120 and nb = 3
      // they aim at 30, 60 and 90 from U.
      const int64_t target = int64_t(U) - 6 + int64_t(H(Qj) % 13) + int64_t(j * bw / (nb + 1));
      reach(across_of(len), prev_along, E, target, H(Qj + G), int32_t(3 + (H(Qj + 2 * G) & 1)));
    }
  }

  for (size_t i = 0; i < w * h; i++) map->cells[i] = mask[i] ? 1 : 0;
  alloc.free_fn(alloc.user, mask);
}

// ATOLLS: ring-shaped islands with a lagoon and a pass through the ring.
void style_atolls(KvMapgenMap *map, const MapSize &sz, uint32_t key) {
  fill_water(map, sz);
  const uint32_t count = sz.w == 120 ? 1 : uint32_t(sz.w) * uint32_t(sz.h) / 15000 + 1;
  for (uint32_t k = 0; k < count; k++) {
    uint32_t c = H(key ^ (k * P5));
    int64_t cx = 60, cy = 50;
    if (sz.w != 120) {
      c += G;
      // Keeps the centre 52 cells or more from both sides. c moves on only when a draw is made, so
      // the later values depend on which dimensions took one.
      cx = int64_t(H(c) % uint32_t(sz.w - 104)) + 52;
    }
    if (sz.h != 100) {
      c += G;
      cy = int64_t(H(c) % uint32_t(sz.h - 104)) + 52;
    }
    int64_t R = 46, t = 10;
    if (sz.w != 120) {
      R = int64_t(H(c + G) % 17) + 52;
      c += 2 * G;
      t = int64_t(H(c) & 7) + 12;
    }
    // c no longer changes from here on, and each value names its own offset from it, so the order
    // of these lines does not matter.
    const int64_t ly = int64_t(H(c + 2 * G) % 13) - 6;
    const int64_t e = int64_t(H(c + 3 * G) % 13) - 6;
    const uint32_t side = (c + 3 * G) & 1;
    const int64_t tilt = int64_t(H(c + 4 * G) % 13) - 6;
    const int64_t lx = int64_t(H(c + G) % 13) - 6;
    const uint32_t rim_key = c + 4 * G;
    const uint32_t pass_key = (c + 4 * G) ^ 0x5B18u;

    // The rim noise adds at most 8 and e at most 6, so the box of R + 15 holds the whole ring.
    for (int64_t dy = -(R + 15); dy <= R + 15; dy++) {
      for (int64_t dx = -(R + 15); dx <= R + 15; dx++) {
        const int64_t x = cx + dx, y = cy + dy;
        if (!map_bounds(map, int32_t(x), int32_t(y))) continue;
        const int64_t v = kv_mapgen_noise2d(uint32_t(x), uint32_t(y), 128, 24, rim_key);
        const int64_t rr = R + (18 * v - 589824) / 65536;
        const int64_t a = rr - e, b = rr + e;
        // Ellipse test without division: the half-width is b and the half-height a. With rr = 50
        // and e = 4 the island reaches 54 cells sideways and 46 up and down.
        const bool inside = (dx * a) * (dx * a) + (dy * b) * (dy * b) < (a * b) * (a * b);
        const int64_t ri = t + (v - 32768) / 16384;
        const bool ring = inside && (dx - lx) * (dx - lx) + (dy - ly) * (dy - ly) > ri * ri;
        bool land = ring;
        // Only one half of the ring, right or left of the lagoon's centre, can be cut by the pass.
        if (side == 0 ? dx > lx : dx < lx) {
          // The pass: a channel five cells wide through the ring, tilted and wandering.
          const int64_t wv = std::llabs(dx - lx) * tilt / R;
          const int64_t vp = kv_mapgen_noise1d(uint32_t(x), 128, 32, pass_key);
          const int64_t m = (16 * vp - 524288) / 65536;
          land = ring && std::llabs(dy - ly - m - wv) >= 3;
        }
        // Lagoon and pass are simply left as water from the fill, so a later atoll may lay land
        // over an earlier one's lagoon.
        if (land) map->cells[size_t(y) * size_t(sz.w) + size_t(x)] = 0;
      }
    }
  }
}

}  // namespace

namespace kv_mapgen_detail {

void generate_style_with(KvMapgenPrng *prng, KvMapgenMap *map, unsigned level, unsigned style,
                         const Allocator &alloc) {
  // Both hand-overs come before the reset and the key draw, so those generators receive prng
  // untouched. Style numbers above ATOLLS fall to the geographic generator.
  if (style == KV_MAPGEN_STYLE_PROCEDURAL) {
    generate_alternate_with(prng, map, level, alloc);
    return;
  }
  if (style == KV_MAPGEN_STYLE_NATIVE || style > KV_MAPGEN_STYLE_ATOLLS) {
    kv_mapgen_generate_geographic(prng, map, level);
    return;
  }
  reset_map(map, level);
  g_kv_mapgen_cur = map;
  const MapSize sz = effective_size(map);
  // Drawn only for FRACTAL and the styles numbered after it; the others must not lose a draw, as
  // it would shift everything they take from prng.
  const uint32_t key = style >= KV_MAPGEN_STYLE_FRACTAL ? style_seed(prng) : 0;
  switch (style) {
    case KV_MAPGEN_STYLE_ISLANDS: style_islands(prng, map, sz); break;
    case KV_MAPGEN_STYLE_LAKES:
      kv_mapgen_feature_clusters(prng, map);
      kv_mapgen_feature_clusters(prng, map);
      break;
    case KV_MAPGEN_STYLE_RIVERS: style_rivers(prng, map, sz); break;
    case KV_MAPGEN_STYLE_FRACTAL: style_noise_land(map, sz, key, false, alloc); break;
    case KV_MAPGEN_STYLE_CONTINENT: style_noise_land(map, sz, key, true, alloc); break;
    case KV_MAPGEN_STYLE_DELTA: style_delta(map, sz, key, alloc); break;
    case KV_MAPGEN_STYLE_ATOLLS: style_atolls(map, sz, key); break;
    default: break;
  }
  if (style != KV_MAPGEN_STYLE_LAKES && style != KV_MAPGEN_STYLE_RIVERS) {
    prune_water_with(map, alloc);
    style_water_edges(map);
  }
  kv_mapgen_shoreline(prng, map);
  kv_mapgen_feature_scatter(prng, map);
}

}  // namespace kv_mapgen_detail

void kv_mapgen_generate_style(KvMapgenPrng *prng, KvMapgenMap *map, unsigned level, unsigned style) {
  generate_style_with(prng, map, level, style, default_allocator());
}
