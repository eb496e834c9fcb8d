// Enlarged maps, hash and noise primitives, the thick curve, the water passes and the
// terrain styles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "mapgen/mapgen.h"
#include "mapgen/mapgen_internal.h"
#include "mapgen_test_util.h"

using namespace mgtest;

namespace {

// ---- Enlarged maps --------------------------------------------------------------------------

TEST(MapgenGeographic, LevelZeroIsTheNativeGenerator) {
  auto a = NewMap(), b = NewMap();
  for (uint16_t s = 1; s <= 3; s++) {
    KvMapgenPrng p1{uint16_t(s * 1237), uint16_t(s * 4099), 0}, p2 = p1;
    kv_mapgen_generate_geographic(&p1, a.get(), 0);
    kv_mapgen_generate(&p2, b.get());
    EXPECT_TRUE(SameCells(a.get(), b.get()));
    EXPECT_TRUE(SamePrng(p1, p2));
  }
}

TEST(MapgenGeographic, SizesWrappersAndTiles) {
  using Gen = void (*)(KvMapgenPrng *, KvMapgenMap *);
  struct Case {
    unsigned level;
    Gen wrapper;
  };
  const Case cases[] = {{1, kv_mapgen_generate_large}, {2, kv_mapgen_generate_huge}};
  auto a = NewMap(), b = NewMap();
  for (const Case &c : cases) {
    KvMapgenPrng p1{0x3141, 0x5926, 0x5358}, p2 = p1;
    kv_mapgen_generate_geographic(&p1, a.get(), c.level);
    c.wrapper(&p2, b.get());
    EXPECT_EQ(a->width, 120u << c.level);
    EXPECT_EQ(a->height, 100u << c.level);
    EXPECT_TRUE(SameCells(a.get(), b.get()));
    EXPECT_TRUE(SamePrng(p1, p2));
    EXPECT_EQ(BadTiles(a.get()), "");
    EXPECT_GT(CountTiles(a.get(), 1, 19), 0u);
    EXPECT_GT(CountTiles(a.get(), 20, 37), 0u);
  }
}

TEST(MapgenGeographic, FramedEnlargedMapKeepsItsFeatures) {
  // A first draw of at most 85 lays the water frame under rivers, lakes and forests.
  auto m = NewMap();
  for (uint32_t s = 1;; s++) {
    KvMapgenPrng p{uint16_t(s * 3001), uint16_t(s), 0}, probe = p;
    if ((kv_mapgen_prng_step(&probe) & 0xFF) > 85) continue;
    kv_mapgen_generate_geographic(&p, m.get(), 1);
    break;
  }
  for (int x = 0; x < 240; x++) {
    EXPECT_NE(m->cells[x], 0);
    EXPECT_NE(m->cells[199 * 240 + x], 0);
  }
  // Water well inside the frame comes from the rivers and lakes.
  size_t inner_water = 0;
  for (int y = 30; y < 170; y++)
    for (int x = 30; x < 210; x++) inner_water += (m->cells[y * 240 + x] & 0x3FF) >= 1 && (m->cells[y * 240 + x] & 0x3FF) <= 19;
  EXPECT_GT(inner_water, 500u);
  EXPECT_GT(CountTiles(m.get(), 20, 37), 0u);
  EXPECT_EQ(BadTiles(m.get()), "");
}

TEST(MapgenGeographic, IslandLakeLeavesAnIslandWithShore) {
  // Level 1 has one island lake. Its island is a disc of clear land whose rim, after the
  // shoreline pass, is shoreline: find a land cell ringed by shoreline tiles 4..19 on all
  // four sides at distance R + 1 (R 3..6).
  auto m = NewMap();
  KvMapgenPrng p{0x0BAD, 0xCAFE, 0};
  kv_mapgen_generate_geographic(&p, m.get(), 1);
  auto tile = [&](int x, int y) { return m->cells[y * 240 + x] & 0x3FF; };
  bool found = false;
  for (int y = 10; y < 190 && !found; y++) {
    for (int x = 10; x < 230 && !found; x++) {
      if (tile(x, y) == 0 || (tile(x, y) >= 20 && tile(x, y) <= 37)) {
        for (int r = 3; r <= 6 && !found; r++) {
          auto shoreish = [](uint16_t t) { return t >= 4 && t <= 19; };
          if (shoreish(tile(x + r + 1, y)) && shoreish(tile(x - r - 1, y)) && shoreish(tile(x, y + r + 1)) &&
              shoreish(tile(x, y - r - 1))) {
            bool solid = true;
            for (int d = -r; d <= r; d++) solid &= tile(x + d, y) == 0 || tile(x + d, y) >= 20;
            found = solid;
          }
        }
      }
    }
  }
  EXPECT_TRUE(found);
}

// ---- Primitives -----------------------------------------------------------------------------

TEST(MapgenNoise, HashVectors) {
  struct Case {
    uint32_t in, hash;
  };
  const Case cases[] = {{0, 0}, {1, 0x688990C0}, {2, 0xD1132181}, {0xDEADBEEF, 0xE628C683}, {52846, 0x4F0BAEAB}};
  for (const Case &c : cases) {
    EXPECT_EQ(kv_mapgen_hash32(c.in), c.hash);
    EXPECT_EQ(kv_mapgen_lattice16(c.in), c.hash >> 16);
  }
}

TEST(MapgenNoise, SmoothAndLerp) {
  const uint32_t f[] = {0, 1, 16384, 32768, 49152, 65535};
  const uint32_t s[] = {0, 0, 10240, 32768, 55296, 65535};
  for (int i = 0; i < 6; i++) EXPECT_EQ(kv_mapgen_smooth16(f[i]), s[i]);
  EXPECT_EQ(kv_mapgen_lerp16(0, 65535, 32768), 32767);
  EXPECT_EQ(kv_mapgen_lerp16(65535, 0, 32768), 32768);
  EXPECT_EQ(kv_mapgen_lerp16(10, 3, 65535), 4);  // toward zero, not down
  EXPECT_EQ(kv_mapgen_lerp16(3, 10, 1), 3);
  EXPECT_EQ(kv_mapgen_lerp16(-5, 5, 65536), 5);
}

TEST(MapgenNoise, ValueNoiseHitsTheLatticeAndStaysInRange) {
  const uint32_t key = 0x12345678;
  // At lattice points the noise is the lattice value itself: x + offset = 24 (i + 6) and
  // y + offset = 24 * 6 sample C(i + 6, 6).
  using kv_mapgen_detail::P3;
  using kv_mapgen_detail::P5;
  for (uint32_t i = 0; i < 5; i++) {
    EXPECT_EQ(kv_mapgen_noise1d(i * 64, 0, 64, key), kv_mapgen_lattice16(key + i * P5));
    EXPECT_EQ(kv_mapgen_noise2d(24 * i + 16, 16, 128, 24, key), kv_mapgen_lattice16(key + (i + 6) * P5 + 6 * P3));
  }
  for (uint32_t x = 0; x < 300; x += 7) {
    for (uint32_t y = 0; y < 300; y += 11) {
      EXPECT_LE(kv_mapgen_noise2d(x, y, 128, 24, key), 65535u);
      EXPECT_LE(kv_mapgen_noise1d(x * y, 0, 96, key), 65535u);
    }
  }
}

TEST(MapgenReach, EndpointsRadiusAndClipping) {
  const int W = 64, H = 48;
  std::vector<uint8_t> mask(W * H);
  // Equal end points: nothing.
  geo_reach(mask.data(), W, H, 10, 10, 10, 10, 1, 3);
  EXPECT_EQ(std::count(mask.begin(), mask.end(), 1), 0);
  // Negative radius: nothing.
  geo_reach(mask.data(), W, H, 5, 5, 40, 30, 1, -1);
  EXPECT_EQ(std::count(mask.begin(), mask.end(), 1), 0);
  // Radius 0: a one-cell-wide connected curve through both end points.
  geo_reach(mask.data(), W, H, 5, 5, 40, 30, 7, 0);
  EXPECT_EQ(mask[5 * W + 5], 1);
  EXPECT_EQ(mask[30 * W + 40], 1);
  const auto thin = std::count(mask.begin(), mask.end(), 1);
  EXPECT_GE(thin, 36);       // at least one cell per column crossed
  EXPECT_LE(thin, 2 * 60 + 1);  // at most one per sample
  // A straight run with no sideways push (h = 0 for L = 1): the two end cells.
  std::fill(mask.begin(), mask.end(), 0);
  geo_reach(mask.data(), W, H, 3, 3, 4, 3, 99, 0);
  EXPECT_EQ(std::count(mask.begin(), mask.end(), 1), 2);
  // A thick curve running off the mask is clipped without touching memory outside it.
  std::vector<uint8_t> guarded(W * H + 2 * W, 0xEE);
  geo_reach(guarded.data() + W, W, H, -20, -20, W + 20, H + 20, 5, 6);
  for (int i = 0; i < W; i++) {
    EXPECT_EQ(guarded[i], 0xEE);
    EXPECT_EQ(guarded[W + W * H + i], 0xEE);
  }
  // So is a long curve from far off the mask on one side to far off on the other.
  for (uint32_t seed = 0; seed < 8; seed++) geo_reach(guarded.data() + W, W, H, -3000, 20, 3000, 25, seed, 4);
  for (int i = 0; i < W; i++) {
    EXPECT_EQ(guarded[i], 0xEE);
    EXPECT_EQ(guarded[W + W * H + i], 0xEE);
  }
}

TEST(MapgenReach, SameInputsSameCurve) {
  std::vector<uint8_t> a(200 * 200), b(200 * 200);
  geo_reach(a.data(), 200, 200, 10, 190, 180, 20, 0xABCDEF, 3);
  geo_reach(b.data(), 200, 200, 10, 190, 180, 20, 0xABCDEF, 3);
  EXPECT_EQ(a, b);
  std::vector<uint8_t> c(200 * 200);
  geo_reach(c.data(), 200, 200, 10, 190, 180, 20, 0xABCDEE, 3);
  EXPECT_NE(a, c);  // the seed bends the curve
}

// A 120 x 100 map drawn from rows of text: '.' land 0, '#' water 1.
MapPtr MapFromText(const std::vector<const char *> &rows) {
  auto m = BlankMap(120, 100, 0);
  for (size_t y = 0; y < rows.size(); y++)
    for (size_t x = 0; rows[y][x]; x++) m->cells[y * 120 + x] = rows[y][x] == '#' ? 1 : 0;
  return m;
}

std::string RowText(const KvMapgenMap *m, int y, int w) {
  std::string s;
  for (int x = 0; x < w; x++) s += m->cells[y * 120 + x] == 0 ? '.' : char('0' + m->cells[y * 120 + x]);
  return s;
}

TEST(MapgenWaterPasses, PruneRemovesThinWaterRepeatedly) {
  auto m = MapFromText({
      "########",
      "#.#.....",
      "#.#.##..",
      "#...##..",
      "###.....",
      "........",
      "#......#",
  });
  m->cells[6 * 120 + 119] = 1;
  style_prune_water(m.get());
  // The one-cell-wide column at x = 2 goes, so does the arm at (1..2, 4) with land above
  // and below; the 2 x 2 pond stays; the border row and columns are never touched.
  EXPECT_EQ(RowText(m.get(), 0, 8), "11111111");
  EXPECT_EQ(RowText(m.get(), 1, 8), "1.......");
  EXPECT_EQ(RowText(m.get(), 2, 8), "1...11..");
  EXPECT_EQ(RowText(m.get(), 3, 8), "1...11..");
  EXPECT_EQ(RowText(m.get(), 4, 8), "1.......");
  EXPECT_EQ(RowText(m.get(), 6, 8), "1.......");  // (7, 6) is interior: land left and right
  EXPECT_EQ(m->cells[6 * 120 + 119], 1);

  // (1, 1) has land on two sides only until its neighbours go in the first pass; the second
  // pass removes it.
  auto n = MapFromText({
      "........",
      ".##.....",
      ".#......",
  });
  style_prune_water(n.get());
  EXPECT_EQ(CountTiles(n.get(), 1, 1), 0u);
}

TEST(MapgenWaterPasses, PruneWithoutItsBufferChangesNothing) {
  auto m = MapFromText({"........", ".#......", "........"});
  kv_mapgen_detail::Allocator fail{[](void *, size_t, kv_mapgen_detail::WorkBuffer) -> void * { return nullptr; },
                                   [](void *, void *) {}, nullptr};
  kv_mapgen_detail::prune_water_with(m.get(), fail);
  EXPECT_EQ(m->cells[121], 1);
}

TEST(MapgenWaterPasses, WaterEdgesMarkShoreThroughOnMapNeighbours) {
  auto m = MapFromText({
      "##.#",
      "####",
  });
  // Rows 2.. are land, and so is row 1 from x = 4 on.
  for (int x = 4; x < 120; x++) m->cells[x] = 1;  // row 0 beyond the text is water
  style_water_edges(m.get());
  // (0, 0) has water right and below and nothing off the map counts: it stays water.
  EXPECT_EQ(RowText(m.get(), 0, 6), "13.333");
  EXPECT_EQ(RowText(m.get(), 1, 5), "3333.");
}

// ---- Styles ---------------------------------------------------------------------------------

TEST(MapgenStyles, DispatchEqualities) {
  auto a = NewMap(), b = NewMap();
  struct Case {
    unsigned style, level;
  };
  for (const Case c : {Case{0, 0}, Case{9, 0}, Case{200, 1}, Case{1, 0}, Case{1, 1}}) {
    KvMapgenPrng p1{0x2718, 0x2818, 0x2845}, p2 = p1;
    kv_mapgen_generate_style(&p1, a.get(), c.level, c.style);
    if (c.style == 1)
      kv_mapgen_generate_alternate(&p2, b.get(), c.level);
    else
      kv_mapgen_generate_geographic(&p2, b.get(), c.level);
    EXPECT_TRUE(SameCells(a.get(), b.get())) << "style " << c.style << " level " << c.level;
    EXPECT_TRUE(SamePrng(p1, p2));
  }
}

TEST(MapgenStyles, FinishedMapsAtEverySmallLevel) {
  auto m = NewMap(), again = NewMap();
  for (unsigned style = 2; style <= 8; style++) {
    for (unsigned level = 0; level <= 1; level++) {
      KvMapgenPrng p{uint16_t(0x1000 + style), uint16_t(0x77 * level + 5), 0}, q = p;
      kv_mapgen_generate_style(&p, m.get(), level, style);
      SCOPED_TRACE(std::string(kv_mapgen_style_name(style)) + " level " + std::to_string(level));
      EXPECT_EQ(m->width, 120u << level);
      EXPECT_EQ(BadTiles(m.get()), "");
      EXPECT_EQ(m->cells[Cells(m.get())], 0);
      EXPECT_GT(CountTiles(m.get(), 1, 19), 0u);
      EXPECT_GT(CountTiles(m.get(), 0, 0), 0u);
      kv_mapgen_generate_style(&q, again.get(), level, style);
      EXPECT_TRUE(SameCells(m.get(), again.get()));
      EXPECT_TRUE(SamePrng(p, q));
    }
  }
}

// Steps a style takes before the shoreline pass: the snapshot before step n of the style
// holds no shore marker yet (the body is still running), the one before step n + 1 holds the
// finished body (shore markers present, no shoreline tile yet).
struct BodySteps {
  unsigned style;
  uint64_t steps;
};

TEST(MapgenStyles, StepsTakenBeforeTheShorelinePass) {
  auto m = NewMap();
  for (const BodySteps c : {BodySteps{2, 9}, BodySteps{5, 2}, BodySteps{6, 2}, BodySteps{7, 2}, BodySteps{8, 2}}) {
    for (uint16_t s = 1; s <= 2; s++) {
      SCOPED_TRACE(kv_mapgen_style_name(c.style));
      const KvMapgenPrng start{uint16_t(0x4242 * s), uint16_t(0x1701 + s), 0};
      auto run = [&] {
        KvMapgenPrng p = start;
        kv_mapgen_generate_style(&p, m.get(), 0, c.style);
      };
      auto count = [](const std::vector<uint16_t> &snap, uint16_t lo, uint16_t hi) {
        return std::count_if(snap.begin(), snap.end(), [&](uint16_t v) { return v >= lo && v <= hi; });
      };
      const auto during = SnapshotBeforeStep(c.steps, run);
      const auto after = SnapshotBeforeStep(c.steps + 1, run);
      ASSERT_EQ(during.size(), 12000u);
      ASSERT_EQ(after.size(), 12000u);
      EXPECT_EQ(count(during, 3, 3), 0);
      EXPECT_GT(count(after, 3, 3), 0);
      EXPECT_EQ(count(after, 4, 37), 0);
    }
  }
}

TEST(MapgenStyles, IslandsLevelZeroIsOneBlobInTheMiddle) {
  auto m = NewMap();
  KvMapgenPrng p{0x5555, 0x1234, 0};
  kv_mapgen_generate_style(&p, m.get(), 0, KV_MAPGEN_STYLE_ISLANDS);
  // The blob's three discs lie around (60, 50) with radius 39..44: the centre is land, the
  // corners are water.
  const uint16_t centre = m->cells[50 * 120 + 60] & 0x3FF;
  EXPECT_TRUE(centre == 0 || (centre >= 20 && centre <= 37));
  for (int i : {0, 119, 99 * 120, 99 * 120 + 119}) EXPECT_EQ(m->cells[i], 1);
}

TEST(MapgenStyles, LakesIsTwoClusterRuns) {
  auto a = NewMap(), b = NewMap();
  KvMapgenPrng p1{0x600D, 0xF00D, 0}, p2 = p1;
  kv_mapgen_generate_style(&p1, a.get(), 0, KV_MAPGEN_STYLE_LAKES);
  b->width = 120;
  b->height = 100;
  kv_mapgen_feature_clusters(&p2, b.get());
  kv_mapgen_feature_clusters(&p2, b.get());
  kv_mapgen_shoreline(&p2, b.get());
  kv_mapgen_feature_scatter(&p2, b.get());
  EXPECT_TRUE(SameCells(a.get(), b.get()));
  EXPECT_TRUE(SamePrng(p1, p2));
}

TEST(MapgenStyles, RiversIsTwoPathsPerLevelStep) {
  // RIVERS: the centre river, then (2 << level) - 1 more from drawn positions; no pruning.
  auto a = NewMap(), b = NewMap();
  for (unsigned level : {0u, 1u}) {
    KvMapgenPrng p1{0xD00D, 0x0451, 0}, p2 = p1;
    kv_mapgen_generate_style(&p1, a.get(), level, KV_MAPGEN_STYLE_RIVERS);
    std::memset(b->cells, 0, sizeof b->cells);
    b->width = uint16_t(120 << level);
    b->height = uint16_t(100 << level);
    kv_mapgen_feature_centre(&p2, b.get());
    kv_mapgen_feature_path(&p2, b.get());
    for (unsigned i = 1; i < (2u << level); i++) {
      b->origin_x = native_coordinate(&p2, b.get(), uint16_t(b->width - 9));
      b->cursor_x = int16_t(b->origin_x);
      b->origin_y = native_coordinate(&p2, b.get(), uint16_t(b->height - 9));
      b->cursor_y = int16_t(b->origin_y);
      kv_mapgen_feature_path(&p2, b.get());
    }
    kv_mapgen_shoreline(&p2, b.get());
    kv_mapgen_feature_scatter(&p2, b.get());
    EXPECT_TRUE(SameCells(a.get(), b.get())) << level;
    EXPECT_TRUE(SamePrng(p1, p2)) << level;
  }
}

TEST(MapgenStyles, AtollsLevelZeroRing) {
  auto m = NewMap();
  for (uint16_t s = 1; s <= 4; s++) {
    KvMapgenPrng p{uint16_t(s * 911), uint16_t(s * 313), 0};
    kv_mapgen_generate_style(&p, m.get(), 0, KV_MAPGEN_STYLE_ATOLLS);
    auto land = [&](int x, int y) {
      const uint16_t t = m->cells[y * 120 + x] & 0x3FF;
      return t == 0 || t >= 20;
    };
    // R = 46 around (60, 50): 25 cells above and below the centre lie on the ring (the pass
    // runs sideways), the lagoon of radius 8..11 around the centre (offset by up to 6) is
    // water, and the corners are open sea.
    EXPECT_TRUE(land(60, 25));
    EXPECT_TRUE(land(60, 75));
    EXPECT_FALSE(land(0, 0));
    EXPECT_FALSE(land(119, 99));
    size_t lagoon = 0;
    for (int y = 49; y <= 51; y++)
      for (int x = 59; x <= 61; x++) lagoon += !land(x, y);
    EXPECT_EQ(lagoon, 9u);
  }
}

TEST(MapgenStyles, DeltaHasASeaEdgeAndChannels) {
  auto m = NewMap();
  for (uint16_t s = 1; s <= 4; s++) {
    KvMapgenPrng p{uint16_t(s * 2111), uint16_t(s * 7), 0}, probe = p;
    const uint32_t key = style_seed(&probe);
    kv_mapgen_generate_style(&p, m.get(), 0, KV_MAPGEN_STYLE_DELTA);
    auto water = [&](int x, int y) {
      const uint16_t t = m->cells[y * 120 + x] & 0x3FF;
      return t >= 1 && t <= 19;
    };
    // The sea edge (across = 0 or F - 1) is water along its whole length.
    const bool swap = key & 1, low = key & 2;
    const int F = swap ? 100 : 120, A = swap ? 120 : 100;
    for (int along = 0; along < A; along++) {
      const int across = low ? 0 : F - 1;
      EXPECT_TRUE(swap ? water(along, across) : water(across, along));
    }
    // The land-side edge carries the channel's start: some water within 5 cells of it.
    size_t start_water = 0;
    for (int along = 0; along < A; along++)
      for (int a = 0; a < 5; a++) {
        const int across = low ? F - 1 - a : a;
        start_water += swap ? water(along, across) : water(across, along);
      }
    EXPECT_GT(start_water, 0u);
  }
}

TEST(MapgenStyles, NoiseStylesShareOfWater) {
  // Before smoothing and pruning the share is 28..41 % (FRACTAL) or 18..27 % (CONTINENT) of
  // the grid; on the finished body it stays within a few points of that.
  auto m = NewMap();
  struct Case {
    unsigned style;
    double lo, hi;
  };
  for (const Case c : {Case{KV_MAPGEN_STYLE_FRACTAL, 0.20, 0.50}, Case{KV_MAPGEN_STYLE_CONTINENT, 0.10, 0.35}}) {
    for (uint16_t s = 1; s <= 4; s++) {
      const KvMapgenPrng start{uint16_t(s * 5003), uint16_t(s * 17), 0};
      auto body = SnapshotBeforeStep(3, [&] {
        KvMapgenPrng p = start;
        kv_mapgen_generate_style(&p, m.get(), 0, c.style);
      });
      ASSERT_EQ(body.size(), 12000u);
      const double share = double(std::count_if(body.begin(), body.end(), [](uint16_t v) { return v != 0; })) / 12000;
      EXPECT_GE(share, c.lo) << kv_mapgen_style_name(c.style);
      EXPECT_LE(share, c.hi) << kv_mapgen_style_name(c.style);
    }
  }
}

// An allocator that refuses one kind of work buffer.
struct Refuse {
  kv_mapgen_detail::WorkBuffer which;
  static void *Alloc(void *user, size_t bytes, kv_mapgen_detail::WorkBuffer w) {
    return static_cast<Refuse *>(user)->which == w ? nullptr : std::malloc(bytes);
  }
  static void Free(void *, void *p) { std::free(p); }
  kv_mapgen_detail::Allocator allocator() { return {Alloc, Free, this}; }
};

TEST(MapgenStyles, WorkBufferFailuresLeaveValidMaps) {
  auto m = NewMap(), plain = NewMap();
  struct Case {
    unsigned style;
    kv_mapgen_detail::WorkBuffer which;
    bool all_land;  // the body leaves all clear land
  };
  const Case cases[] = {{KV_MAPGEN_STYLE_FRACTAL, kv_mapgen_detail::kBufGrid, true},
                        {KV_MAPGEN_STYLE_CONTINENT, kv_mapgen_detail::kBufGrid, true},
                        {KV_MAPGEN_STYLE_DELTA, kv_mapgen_detail::kBufDelta, true},
                        {KV_MAPGEN_STYLE_FRACTAL, kv_mapgen_detail::kBufSmooth, false},
                        {KV_MAPGEN_STYLE_ISLANDS, kv_mapgen_detail::kBufPrune, false}};
  for (const Case &c : cases) {
    Refuse refuse{c.which};
    const KvMapgenPrng start{0x7777, 0x3333, 0};
    KvMapgenPrng p = start, q = start;
    kv_mapgen_detail::generate_style_with(&p, m.get(), 0, c.style, refuse.allocator());
    kv_mapgen_generate_style(&q, plain.get(), 0, c.style);
    SCOPED_TRACE(std::string(kv_mapgen_style_name(c.style)) + " buffer " + std::to_string(c.which));
    EXPECT_EQ(BadTiles(m.get()), "");
    if (c.all_land) {
      EXPECT_EQ(CountTiles(m.get(), 1, 19), 0u);
      EXPECT_FALSE(SameCells(m.get(), plain.get()));
    } else {
      EXPECT_GT(CountTiles(m.get(), 1, 19), 0u);
    }
  }
}

}  // namespace
