// The PROCEDURAL terrain style.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "mapgen/mapgen.h"
#include "mapgen/mapgen_internal.h"
#include "mapgen_test_util.h"

using namespace mgtest;
using kv_mapgen_detail::G;

namespace {

uint32_t KeyOf(KvMapgenPrng p) { return style_seed(&p); }

// Finds a starting state whose key satisfies `want`.
KvMapgenPrng StateWithKey(const std::function<bool(uint32_t)> &want) {
  for (uint32_t s = 1;; s++) {
    KvMapgenPrng p{uint16_t(s * 40503u), uint16_t(s * 2654u + 1), 0};
    if (want(KeyOf(p))) return p;
  }
}

uint32_t Mode(uint32_t K) { return kv_mapgen_hash32(K + G) & 3; }
bool AxisSwap(uint32_t K) { return kv_mapgen_hash32(K + 2 * G) & 1; }

bool IsWater(uint16_t v) { return (v & 0x3FF) >= 1 && (v & 0x3FF) <= 19; }

TEST(MapgenProcedural, TwoStepsAndDeterministic) {
  auto a = NewMap(), b = NewMap();
  for (unsigned level : {0u, 1u, 2u}) {
    KvMapgenPrng p{0x1D1D, 0x2E2E, 0x3F3F}, q = p, probe = p;
    kv_mapgen_prng_step(&probe);
    kv_mapgen_prng_step(&probe);
    DiagGuard guard;
    const uint64_t before = g_kv_mapgen_prng_steps;
    b->cells[KV_MAPGEN_CAPACITY - 1] = 0x7777;  // stale cells past the map are cleared
    kv_mapgen_generate_alternate(&p, a.get(), level);
    EXPECT_EQ(g_kv_mapgen_prng_steps - before, 2u);
    EXPECT_TRUE(SamePrng(p, probe));
    kv_mapgen_generate_alternate(&q, b.get(), level);
    EXPECT_TRUE(SameCells(a.get(), b.get()));
    EXPECT_EQ(b->cells[KV_MAPGEN_CAPACITY - 1], 0);
    EXPECT_EQ(a->width, 120u << level);
    EXPECT_EQ(g_kv_mapgen_cur, b.get());
    SCOPED_TRACE("level " + std::to_string(level));
    EXPECT_EQ(BadTiles(a.get()), "");
    EXPECT_EQ(CountTiles(a.get(), 2, 3), 0u);  // only finished tiles: no centre water, no markers
    EXPECT_GT(CountTiles(a.get(), 1, 19), 0u);
    EXPECT_GT(CountTiles(a.get(), 20, 37), 0u);
  }
}

TEST(MapgenProcedural, WaterTilesMatchTheirShores) {
  // Every water cell's tile follows from its four neighbours (a neighbour off the map counts
  // as land): shore[mask], or shore[mask] + 8 for the variant.
  auto m = NewMap();
  for (unsigned level : {0u, 1u}) {
    for (uint16_t s = 1; s <= 3; s++) {
      KvMapgenPrng p{uint16_t(s * 777), uint16_t(s * 5), 0};
      kv_mapgen_generate_alternate(&p, m.get(), level);
      const int W = m->width, H = m->height;
      for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
          const uint16_t v = m->cells[y * W + x];
          if (!IsWater(v)) continue;
          unsigned mask = 0;
          for (int k = 0; k < 4; k++) {
            const int nx = x + kv_mapgen_detail::ndx[k], ny = y + kv_mapgen_detail::ndy[k];
            const bool water = nx >= 0 && ny >= 0 && nx < W && ny < H && IsWater(m->cells[ny * W + nx]);
            if (!water) mask |= 1u << k;
          }
          const unsigned t = kv_mapgen_detail::shore[mask];
          ASSERT_TRUE(v == t || (t != 1 && v == t + 8)) << x << "," << y << " tile " << v << " mask " << mask;
        }
      }
    }
  }
}

TEST(MapgenProcedural, ModesAtNativeSize) {
  auto m = NewMap();
  auto edge_all_water = [&](int which) {  // 0 top, 1 bottom, 2 left, 3 right
    const int n = which < 2 ? 120 : 100;
    for (int i = 0; i < n; i++) {
      const int x = which == 2 ? 0 : which == 3 ? 119 : i;
      const int y = which == 0 ? 0 : which == 1 ? 99 : i;
      if (!IsWater(m->cells[y * 120 + x])) return false;
    }
    return true;
  };
  struct Case {
    uint32_t mode;
    int water_edges;  // how many of the four edges are entirely water
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 4}, Case{3, 1}}) {
    for (int n = 0; n < 3; n++) {
      int skip = n;
      KvMapgenPrng p = StateWithKey([&](uint32_t K) { return Mode(K) == c.mode && skip-- == 0; });
      kv_mapgen_generate_alternate(&p, m.get(), 0);
      int edges = 0;
      for (int e = 0; e < 4; e++) edges += edge_all_water(e);
      EXPECT_EQ(edges, c.water_edges) << "mode " << c.mode;
    }
  }
}

TEST(MapgenProcedural, RiverCrossesAlongItsAxis) {
  // Mode 0 (no coast, no sea frame): the river runs from the left edge to the right edge when
  // bit 0 of A2 is clear, from top to bottom when it is set, and touches the other edges
  // nowhere.
  auto m = NewMap();
  for (bool swap : {false, true}) {
    KvMapgenPrng p = StateWithKey([&](uint32_t K) { return Mode(K) == 0 && AxisSwap(K) == swap; });
    kv_mapgen_generate_alternate(&p, m.get(), 0);
    auto any_water = [&](bool column, int at) {
      for (int i = 0; i < (column ? 100 : 120); i++)
        if (IsWater(m->cells[column ? i * 120 + at : at * 120 + i])) return true;
      return false;
    };
    EXPECT_EQ(any_water(true, 0), !swap);
    EXPECT_EQ(any_water(true, 119), !swap);
    EXPECT_EQ(any_water(false, 0), swap);
    EXPECT_EQ(any_water(false, 99), swap);
  }
}

TEST(MapgenProcedural, NativeLakeBlock) {
  // The one lake block at level 0 sits at (88, 50) with half-axes 25 and 29 when its hash
  // says so (one key in seven, one in two in mode 2): most of its core is water.
  auto m = NewMap();
  int checked = 0;
  for (uint32_t s = 1; checked < 3; s++) {
    KvMapgenPrng p{uint16_t(s * 12345), uint16_t(s), 0};
    const uint32_t K = KeyOf(p);
    const uint32_t L = kv_mapgen_hash32(K ^ 0xA7C913u);
    const uint32_t m_div = Mode(K) == 2 ? 2 : 7;
    if (kv_mapgen_hash32(L + G) % m_div != 0) continue;
    checked++;
    kv_mapgen_generate_alternate(&p, m.get(), 0);
    int water = 0, total = 0;
    for (int dy = -20; dy <= 20; dy++)
      for (int dx = -16; dx <= 16; dx++) {
        if (dx * dx * 29 * 29 + dy * dy * 25 * 25 > 25 * 25 * 29 * 29 / 2) continue;
        total++;
        water += IsWater(m->cells[(50 + dy) * 120 + 88 + dx]);
      }
    // Islands of radius 3..8 may cover part of the core.
    EXPECT_GT(water * 2, total) << "key " << std::hex << K;
  }
}

TEST(MapgenProcedural, PlanAllocationFailureLeavesRawTiles) {
  auto m = NewMap(), plain = NewMap();
  kv_mapgen_detail::Allocator fail{[](void *, size_t, kv_mapgen_detail::WorkBuffer) -> void * { return nullptr; },
                                   [](void *, void *) {}, nullptr};
  for (unsigned level : {0u, 1u}) {
    KvMapgenPrng p{0x4444, 0x5555, 0}, q = p;
    kv_mapgen_detail::generate_alternate_with(&p, m.get(), level, fail);
    EXPECT_EQ(g_kv_mapgen_cur, m.get());
    kv_mapgen_generate_alternate(&q, plain.get(), level);
    EXPECT_TRUE(SamePrng(p, q));
    EXPECT_EQ(CountTiles(m.get(), 0, 0) + CountTiles(m.get(), 1, 1) + CountTiles(m.get(), 24, 24), Cells(m.get()));
    EXPECT_GT(CountTiles(m.get(), 1, 1), 0u);
    EXPECT_GT(CountTiles(m.get(), 24, 24), 0u);
  }
}

}  // namespace
