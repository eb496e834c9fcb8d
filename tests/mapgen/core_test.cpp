// Random numbers, stamping and walking primitives, the shoreline and forest-fit passes and
// the native-size generator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "mapgen/mapgen.h"
#include "mapgen/mapgen_internal.h"
#include "mapgen_test_util.h"

using namespace mgtest;

namespace {

TEST(MapgenPrng, StepSequenceFromSpinSeed) {
  KvMapgenPrng p;
  kv_mapgen_prng_seed_from_spin(&p, 199);
  EXPECT_EQ(p.a, 199);
  EXPECT_EQ(p.b, 200);
  EXPECT_EQ(p.prev, 201);
  const uint16_t want[6] = {0x0256, 0x0574, 0x0D3E, 0x1FF0, 0x4D1E, 0xBA2C};
  DiagGuard guard;
  const uint64_t before = g_kv_mapgen_prng_steps;
  for (uint16_t w : want) EXPECT_EQ(kv_mapgen_prng_step(&p), w);
  EXPECT_EQ(g_kv_mapgen_prng_steps - before, 6u);
  EXPECT_EQ(p.a, 0x83A5);
  EXPECT_EQ(p.b, 0xBA2C);
  EXPECT_EQ(p.prev, 0x3687);
}

TEST(MapgenPrng, CarryFeedsTheSecondAdd) {
  KvMapgenPrng p{0xFFFF, 1, 0};
  EXPECT_EQ(kv_mapgen_prng_step(&p), 0);  // a = 0 with carry; b = 0 + 0xFFFF + 1
  EXPECT_EQ(p.a, 0);
  EXPECT_EQ(p.prev, 0xFFFF);
}

TEST(MapgenPrng, ScaledDraws) {
  // rand_below uses the low byte only; native_coordinate the whole word on enlarged maps.
  auto small = BlankMap(120, 100), large = BlankMap(240, 200);
  struct Case {
    KvMapgenPrng state;
    uint16_t n;
  };
  const Case cases[] = {{{0x00FF, 0x0000, 0}, 18}, {{0x1234, 0x5678, 0}, 238}, {{0xFFFF, 0xFFFF, 0}, 0}, {{7, 9, 1}, 65535}};
  for (const Case &c : cases) {
    KvMapgenPrng probe = c.state;
    const uint16_t b = kv_mapgen_prng_step(&probe);
    KvMapgenPrng p1 = c.state, p2 = c.state, p3 = c.state;
    EXPECT_EQ(kv_mapgen_rand_below(&p1, c.n), ((uint32_t(c.n) + 1) * (b & 0xFF)) >> 8);
    EXPECT_EQ(native_coordinate(&p2, small.get(), c.n), ((uint32_t(c.n) + 1) * (b & 0xFF)) >> 8);
    EXPECT_EQ(native_coordinate(&p3, large.get(), c.n), ((uint32_t(c.n) + 1) * b) >> 16);
    EXPECT_TRUE(SamePrng(p1, probe) && SamePrng(p2, probe) && SamePrng(p3, probe));
  }
  KvMapgenPrng p{0x1234, 0x5678, 0}, q = p;
  const uint16_t a = kv_mapgen_rand_below(&q, 18), b = kv_mapgen_rand_below(&q, 18);
  EXPECT_EQ(kv_mapgen_rand_min2(&p, 18), std::min(a, b));
  EXPECT_TRUE(SamePrng(p, q));
}

TEST(MapgenPrng, SeedRebuildsTheGameState) {
  const char *prestep = std::getenv("KV_MAPGEN_PRESTEP");
  if (prestep != nullptr && prestep[0] != '\0') GTEST_SKIP() << "KV_MAPGEN_PRESTEP overrides the pre-steps";
  // Expected states worked out independently from the seed rule and the step rule.
  struct Case {
    uint16_t value;
    uint8_t b0, b1, b2;
    uint16_t prev_word;
    unsigned carry;
    uint64_t steps;
    KvMapgenPrng want;
  };
  const Case cases[] = {
      {0x1234, 3, 0x56, 0x78, 0x9ABC, 1, 31, {0xBAC3, 0x5A1A, 0x9F57}},
      {0, 0, 0, 0, 0, 0, 1, {0x1228, 0x1228, 0x0000}},
      {0xFFFF, 0xFF, 0xFF, 0xFF, 0xFFFF, 1, 30, {0xCBF6, 0xAF73, 0xE37C}},
  };
  for (const Case &c : cases) {
    DiagGuard guard;
    const uint64_t before = g_kv_mapgen_prng_steps;
    KvMapgenPrng p{1, 2, 3};
    kv_mapgen_seed(&p, c.value, c.b0, c.b1, c.b2, c.prev_word, c.carry);
    EXPECT_EQ(g_kv_mapgen_prng_steps - before, c.steps);
    EXPECT_TRUE(SamePrng(p, c.want)) << std::hex << p.a << " " << p.b << " " << p.prev;
  }
}

TEST(MapgenPrng, PrestepOverride) {
  using kv_mapgen_detail::prestep_count;
  EXPECT_EQ(prestep_count(nullptr, 17), 17u);
  EXPECT_EQ(prestep_count("", 17), 17u);
  EXPECT_EQ(prestep_count("0", 17), 0u);
  EXPECT_EQ(prestep_count("0x10", 17), 16u);
  EXPECT_EQ(prestep_count("010", 17), 8u);
  EXPECT_EQ(prestep_count("25", 17), 25u);
}

TEST(MapgenPrimitives, EffectiveSizeAndBounds) {
  struct Case {
    uint16_t w, h;
    int ew, eh;
  };
  const Case cases[] = {{120, 100, 120, 100}, {240, 200, 240, 200},   {3840, 3200, 3840, 3200},
                        {240, 100, 120, 100}, {0, 0, 120, 100},       {65535, 65535, 120, 100},
                        {7680, 6400, 120, 100}};
  for (const Case &c : cases) {
    auto m = BlankMap(0, 0);
    m->width = c.w;
    m->height = c.h;
    EXPECT_EQ(map_bounds(m.get(), c.ew - 1, c.eh - 1), 1) << c.w << "x" << c.h;
    EXPECT_EQ(map_bounds(m.get(), c.ew, 0), 0);
    EXPECT_EQ(map_bounds(m.get(), 0, c.eh), 0);
    EXPECT_EQ(map_bounds(m.get(), -1, 0), 0);
  }
  auto m = BlankMap(120, 100);
  // The probe adds in 16 bits: 32767 + 1 wraps to -32768, off the map.
  EXPECT_EQ(kv_mapgen_probe_in_bounds(m.get(), 116, 96, 3, 3), 1);
  EXPECT_EQ(kv_mapgen_probe_in_bounds(m.get(), 116, 96, 4, 4), 0);
  EXPECT_EQ(kv_mapgen_probe_in_bounds(m.get(), 65536 + 5, 5, 0, 0), 1);
  EXPECT_EQ(kv_mapgen_probe_in_bounds(m.get(), 32767, 0, 1, 0), 0);
  EXPECT_EQ(kv_mapgen_in_bounds(119, 99), 1);
  EXPECT_EQ(kv_mapgen_in_bounds(120, 0), 0);
  EXPECT_EQ(kv_mapgen_cell_index(3, 2), 243u);
}

TEST(MapgenPrimitives, ReadAndWriteStayOnTheMap) {
  auto m = BlankMap(240, 200);
  kv_mapgen_write_cell(m.get(), 239, 199, 0xFC18);
  EXPECT_EQ(m->cells[199 * 240 + 239], 0xFC18);
  EXPECT_EQ(kv_mapgen_read_cell(m.get(), 239, 199), 0x018);  // the tile only
  kv_mapgen_write_cell(m.get(), 240, 0, 5);
  kv_mapgen_write_cell(m.get(), -1, 0, 5);
  kv_mapgen_write_cell(m.get(), 0, 3200, 5);
  EXPECT_EQ(m->cells[240], 0);  // (240, 0) would have been (0, 1)
  EXPECT_EQ(kv_mapgen_read_cell(m.get(), 0, 200), 0);
}

TEST(MapgenPrimitives, DrawCellRules) {
  struct Case {
    uint16_t before;
    unsigned v;
    int x, y;
    uint16_t after;
  };
  const Case cases[] = {
      {0, 2, 5, 5, 2},  {24, 2, 5, 5, 2}, {1, 2, 5, 5, 2},  {0, 2, 0, 5, 1},  {0, 2, 5, 0, 1}, {7, 2, 0, 0, 1},
      {0, 3, 5, 5, 3},  {1, 3, 5, 5, 1},  {2, 3, 5, 5, 2},  {2, 1, 5, 5, 2},  {3, 1, 5, 5, 1}, {24, 3, 5, 5, 3},
      {0x401, 3, 5, 5, 0x401},  // tile 1 with upper bits is still water
      {9, 0, 5, 5, 9},
  };
  for (const Case &c : cases) {
    auto m = BlankMap(120, 100);
    m->cells[c.y * 120 + c.x] = c.before;
    m->cursor_x = int16_t(c.x - 2);
    m->cursor_y = int16_t(c.y - 2);
    kv_mapgen_draw_cell(m.get(), c.v, 2, 2);
    EXPECT_EQ(m->cells[c.y * 120 + c.x], c.after) << "before " << c.before << " v " << c.v;
  }
}

TEST(MapgenPrimitives, StampsClipAtTheEdges) {
  auto m = BlankMap(120, 100);
  m->cursor_x = -4;
  m->cursor_y = -4;
  kv_mapgen_stamp_blob(m.get());
  EXPECT_EQ(m->cells[0], 1);  // the centre on (0, 0) writes 1, not 2
  EXPECT_EQ(m->cells[1], 1);
  EXPECT_EQ(m->cells[4], 3);  // rim
  EXPECT_EQ(m->cells[5], 0);
  m = BlankMap(120, 100);
  m->cursor_x = 10;
  m->cursor_y = 20;
  kv_mapgen_stamp_blob(m.get());
  for (int dy = 0; dy < 9; dy++)
    for (int dx = 0; dx < 9; dx++) EXPECT_EQ(m->cells[(20 + dy) * 120 + 10 + dx], kv_mapgen_brush[dy * 9 + dx]);
  // A second stamp overlapping the first never turns its water back into a rim.
  m->cursor_x = 12;
  kv_mapgen_stamp_blob_small(m.get());
  EXPECT_EQ(m->cells[(20 + 4) * 120 + 14], 2);
  EXPECT_EQ(m->cells[(20 + 2) * 120 + 14], 1);
  m = BlankMap(120, 100);
  m->cursor_x = 115;
  m->cursor_y = 95;
  kv_mapgen_stamp_blob_small(m.get());
  EXPECT_EQ(m->cells[(95 + 2) * 120 + 115], 3);
  EXPECT_EQ(m->cells[(95 + 3) * 120 + 119], 1);
}

TEST(MapgenPrimitives, MoveWrapsIn16Bits) {
  auto m = BlankMap(120, 100);
  for (unsigned d = 0; d < 16; d++) {
    m->cursor_x = 50;
    m->cursor_y = 50;
    kv_mapgen_move(m.get(), d);
    EXPECT_EQ(m->cursor_x, 50 + kMapGenDx[d & 7]);
    EXPECT_EQ(m->cursor_y, 50 + kMapGenDy[d & 7]);
  }
  m->cursor_x = 32767;
  kv_mapgen_move(m.get(), 2);
  EXPECT_EQ(m->cursor_x, -32768);
}

struct Cell {
  int x, y;
  uint16_t v;
};

// A state whose first n steps are all odd (odd = true) or all even.
KvMapgenPrng StepsWithParity(bool odd, int n) {
  for (uint32_t s = 0;; s++) {
    KvMapgenPrng p{uint16_t(s), uint16_t(s >> 16), 0}, probe = p;
    bool ok = true;
    for (int i = 0; i < n && ok; i++) ok = (kv_mapgen_prng_step(&probe) & 1) == (odd ? 1 : 0);
    if (ok) return p;
  }
}

TEST(MapgenPasses, ShorelineMasks) {
  struct Case {
    const char *name;
    std::vector<Cell> land;  // the marker is at (10, 10) in open water
    uint16_t odd, even;      // result after an odd / even step (equal: no step)
    uint64_t steps;
  };
  const Case cases[] = {
      {"land north and west (mask 9)", {{9, 10, 0}, {10, 9, 0}}, 12, 4, 1},
      {"land on all four sides (15)", {{9, 10, 0}, {10, 9, 0}, {11, 10, 0}, {10, 11, 0}}, 1, 1, 0},
      {"land west and east (5)", {{9, 10, 0}, {11, 10, 0}}, 1, 1, 0},
      {"no land side (0)", {}, 1, 1, 0},
      {"land south only (2)", {{10, 11, 0}}, 18, 10, 1},
      {"land west only (1)", {{9, 10, 0}}, 15, 7, 1},
  };
  for (const Case &c : cases) {
    for (bool odd : {true, false}) {
      auto m = BlankMap(120, 100, 1);
      for (const Cell &cell : c.land) m->cells[cell.y * 120 + cell.x] = cell.v;
      m->cells[10 * 120 + 10] = 3;
      KvMapgenPrng p = StepsWithParity(odd, 1);
      DiagGuard guard;
      const uint64_t before = g_kv_mapgen_prng_steps;
      kv_mapgen_shoreline(&p, m.get());
      EXPECT_EQ(m->cells[10 * 120 + 10], odd ? c.odd : c.even) << c.name;
      EXPECT_EQ(g_kv_mapgen_prng_steps - before, c.steps) << c.name;
    }
  }
  // The map edge counts as land: a marker in the top-left corner has land north and west.
  auto m = BlankMap(120, 100, 1);
  m->cells[0] = 3;
  KvMapgenPrng p = StepsWithParity(false, 1);
  kv_mapgen_shoreline(&p, m.get());
  EXPECT_EQ(m->cells[0], 4);
}

TEST(MapgenPasses, FitPassMasks) {
  // The pass runs from the right-hand column leftwards and bottom-up, and later cells see
  // the new values of earlier ones: east and south neighbours of (10, 10) are decided before
  // it, west and north ones after it.
  struct Case {
    const char *name;
    std::vector<Cell> forest;  // forest cells besides (10, 10)
    uint16_t odd, even;        // (10, 10) afterwards
    uint64_t steps;
  };
  const Case cases[] = {
      {"alone (mask 0)", {}, 0, 0, 0},
      {"north only (8)", {{10, 9, 24}}, 0, 0, 0},
      {"west and north (9)", {{9, 10, 24}, {10, 9, 24}}, 28, 37, 1},
      // The east neighbour belongs to a 2 x 2 block that keeps it (4 steps); (10, 10) then has
      // forest west and east only and is cleared without a step.
      {"west and east (5)", {{9, 10, 24}, {11, 10, 24}, {12, 10, 24}, {11, 11, 24}, {12, 11, 24}}, 0, 0, 4},
      // A line running east: the far end goes first, and so on back to (10, 10).
      {"line to the east", {{11, 10, 24}, {12, 10, 24}}, 0, 0, 0},
  };
  for (const Case &c : cases) {
    for (bool odd : {true, false}) {
      auto m = BlankMap(120, 100);
      for (const Cell &cell : c.forest) m->cells[cell.y * 120 + cell.x] = cell.v;
      m->cells[10 * 120 + 10] = 24;
      KvMapgenPrng p = StepsWithParity(odd, 6);
      DiagGuard guard;
      const uint64_t before = g_kv_mapgen_prng_steps;
      kv_mapgen_fit_pass(&p, m.get());
      EXPECT_EQ(m->cells[10 * 120 + 10], odd ? c.odd : c.even) << c.name;
      EXPECT_EQ(g_kv_mapgen_prng_steps - before, c.steps) << c.name;
    }
  }
}

TEST(MapgenPasses, ForestWalkPlantsOnlyWhereItMoved) {
  auto m = BlankMap(120, 100);
  m->walk_x = 60;
  m->walk_y = 50;
  m->cells[50 * 120 + 60] = 0;
  KvMapgenPrng p{0x4321, 0x8765, 0};
  KvMapgenPrng probe = p;
  const int length = 50 + (((kv_mapgen_prng_step(&probe) & 0xFF) * 151) >> 8);
  int x = 60, y = 50;
  std::vector<std::pair<int, int>> path;
  for (int i = 0; i < length; i++) {
    const unsigned d = kv_mapgen_prng_step(&probe) & 7;
    x += kMapGenDx[d];
    y += kMapGenDy[d];
    ASSERT_TRUE(x >= 0 && y >= 0 && x < 120 && y < 100);  // this state's walk stays on the map
    path.emplace_back(x, y);
  }
  kv_mapgen_walk(&p, m.get());
  EXPECT_TRUE(SamePrng(p, probe));
  bool start_visited = false;
  for (auto [px, py] : path) {
    EXPECT_EQ(m->cells[py * 120 + px], 24);
    start_visited |= px == 60 && py == 50;
  }
  if (!start_visited) {
    EXPECT_EQ(m->cells[50 * 120 + 60], 0);
  }
  const std::set<std::pair<int, int>> visited(path.begin(), path.end());
  EXPECT_EQ(CountTiles(m.get(), 24, 24), visited.size());
}

TEST(MapgenPasses, ForestWalkStopsAtTheEdge) {
  auto m = BlankMap(120, 100, 1);
  m->walk_x = 0;
  m->walk_y = 0;
  // Find a state whose first move leaves the map: the walk then takes exactly two steps.
  for (uint16_t s = 0;; s++) {
    KvMapgenPrng p{s, 0x1111, 0}, probe = p;
    kv_mapgen_prng_step(&probe);
    const unsigned d = kv_mapgen_prng_step(&probe) & 7;
    if (kMapGenDx[d] >= 0 && kMapGenDy[d] >= 0) continue;
    DiagGuard guard;
    const uint64_t before = g_kv_mapgen_prng_steps;
    kv_mapgen_walk(&p, m.get());
    EXPECT_EQ(g_kv_mapgen_prng_steps - before, 2u);
    EXPECT_EQ(CountTiles(m.get(), 24, 24), 0u);
    break;
  }
}

TEST(MapgenPasses, PathWalkOffTheMapTakesNoStep) {
  auto m = BlankMap(120, 100);
  m->cursor_x = 116;  // the stamp centre (120, 50) is off the map
  m->cursor_y = 46;
  DiagGuard guard;
  const uint64_t before = g_kv_mapgen_prng_steps;
  KvMapgenPrng p{1, 2, 3};
  kv_mapgen_path_walk(&p, m.get());
  EXPECT_EQ(g_kv_mapgen_prng_steps, before);
  EXPECT_EQ(CountTiles(m.get(), 1, 3), 0u);
  kv_mapgen_path_walk_narrow(&p, m.get());  // its probe is (3, 3): (119, 49) is on the map
  EXPECT_GT(g_kv_mapgen_prng_steps, before);
}

TEST(MapgenPasses, CoastFrame) {
  auto m = BlankMap(120, 100);
  KvMapgenPrng p{0x2468, 0x1357, 0};
  native_coast(&p, m.get());
  for (int x = 0; x < 120; x++) {
    EXPECT_NE(m->cells[x], 0);
    EXPECT_NE(m->cells[99 * 120 + x], 0);
  }
  for (int y = 0; y < 100; y++) {
    EXPECT_NE(m->cells[y * 120], 0);
    EXPECT_NE(m->cells[y * 120 + 119], 0);
  }
  EXPECT_EQ(m->cells[50 * 120 + 60], 0);  // the middle stays land
  EXPECT_GT(CountTiles(m.get(), 3, 3), 0u);
}

// ---- The native-size generator -----------------------------------------------------------

// Finds a state whose first step has the given low byte.
KvMapgenPrng StateWithFirstLowByte(uint8_t low) {
  for (uint32_t s = 0;; s++) {
    KvMapgenPrng p{uint16_t(s * 7919), uint16_t(s), 0}, probe = p;
    if ((kv_mapgen_prng_step(&probe) & 0xFF) == low) return p;
  }
}

TEST(MapgenGenerate, CoastOrInlandByTheFirstDraw) {
  auto coast = NewMap(), inland = NewMap();
  KvMapgenPrng p85 = StateWithFirstLowByte(85), p86 = StateWithFirstLowByte(86);
  kv_mapgen_generate(&p85, coast.get());
  kv_mapgen_generate(&p86, inland.get());
  auto border_water = [](const KvMapgenMap *m) {
    for (int x = 0; x < 120; x++)
      if ((m->cells[x] & 0x3FF) == 0 || (m->cells[99 * 120 + x] & 0x3FF) == 0) return false;
    for (int y = 0; y < 100; y++)
      if ((m->cells[y * 120] & 0x3FF) == 0 || (m->cells[y * 120 + 119] & 0x3FF) == 0) return false;
    return true;
  };
  EXPECT_TRUE(border_water(coast.get()));
  EXPECT_FALSE(border_water(inland.get()));
}

TEST(MapgenGenerate, DeterministicWithValidTiles) {
  uint64_t min_steps = UINT64_MAX, max_steps = 0;
  for (uint16_t seed = 1; seed <= 10; seed++) {  // (0, 0, 0) is a fixed point of the generator
    auto m1 = NewMap(), m2 = NewMap();
    // Dirty headers and cells must not matter: the generator starts from nothing.
    std::memset(m2->cells, 0x5A, 240000);
    m2->width = 7;
    KvMapgenPrng p1{uint16_t(seed * 2654u), uint16_t(seed * 40503u), uint16_t(seed)}, p2 = p1;
    DiagGuard guard;
    const uint64_t before = g_kv_mapgen_prng_steps;
    kv_mapgen_generate(&p1, m1.get());
    const uint64_t used = g_kv_mapgen_prng_steps - before;
    min_steps = std::min(min_steps, used);
    max_steps = std::max(max_steps, used);
    kv_mapgen_generate(&p2, m2.get());
    EXPECT_TRUE(SameCells(m1.get(), m2.get()));
    EXPECT_TRUE(SamePrng(p1, p2));
    EXPECT_EQ(m1->width, 120);
    EXPECT_EQ(m1->height, 100);
    EXPECT_EQ(BadTiles(m1.get()), "");
    EXPECT_EQ(m2->cells[12000], 0);  // the rest of the capacity is cleared
    EXPECT_EQ(m2->cells[KV_MAPGEN_CAPACITY - 1], 0);
    EXPECT_EQ(m1->walk_count, 0);
  }
  // A level-0 map costs roughly 9,000 to 25,000 steps; allow some slack around that.
  EXPECT_GT(min_steps, 5000u);
  EXPECT_LT(max_steps, 40000u);
}

TEST(MapgenGenerate, PhaseStatisticsOfAnInlandMap) {
  auto m = NewMap();
  KvMapgenPrng p = StateWithFirstLowByte(200);
  DiagGuard guard;
  const uint64_t before = g_kv_mapgen_prng_steps;
  kv_mapgen_generate(&p, m.get());
  const uint64_t used = g_kv_mapgen_prng_steps - before;
  uint64_t sum = 0;
  for (int i = 0; i < 5; i++) sum += g_kv_mapgen_phase_steps[i];
  EXPECT_EQ(sum + 1, used);                     // the coast draw comes before the phases
  EXPECT_EQ(g_kv_mapgen_phase_steps[0], 2u);    // the centre: two coordinates
  EXPECT_EQ(g_kv_mapgen_phase_cells[0], 0u);    // and no cell
  EXPECT_EQ(g_kv_mapgen_phase_changed[0], 0u);
  EXPECT_GT(g_kv_mapgen_phase_cells[1], 0u);    // the river
  EXPECT_EQ(g_kv_mapgen_phase_cells[4], uint64_t(12000 - CountTiles(m.get(), 0, 0)));
  EXPECT_LE(g_kv_mapgen_phase_cleared[4], g_kv_mapgen_phase_changed[4]);
}

TEST(MapgenGenerate, SnapshotTakenOnceAtTheArmedStep) {
  DiagGuard guard;
  auto m = NewMap();
  std::memset(g_kv_mapgen_snap, 0xEE, sizeof g_kv_mapgen_snap);
  g_kv_mapgen_prng_steps = 0;
  g_kv_mapgen_snap_at = 1;
  g_kv_mapgen_snapped = 0;
  KvMapgenPrng p{3, 4, 5};
  kv_mapgen_generate(&p, m.get());
  EXPECT_EQ(g_kv_mapgen_snapped, 1);
  for (uint16_t v : g_kv_mapgen_snap) ASSERT_EQ(v, 0);
  EXPECT_EQ(g_kv_mapgen_cur, m.get());

  // Not again while the flag is set, and never with snap_at 0.
  std::memset(g_kv_mapgen_snap, 0xEE, sizeof g_kv_mapgen_snap);
  g_kv_mapgen_prng_steps = 0;
  kv_mapgen_generate(&p, m.get());
  EXPECT_EQ(g_kv_mapgen_snap[0], 0xEEEE);
  g_kv_mapgen_snapped = 0;
  g_kv_mapgen_snap_at = 0;
  g_kv_mapgen_prng_steps = UINT64_MAX - 5;
  kv_mapgen_generate(&p, m.get());  // the counter passes 0 without a snapshot
  EXPECT_EQ(g_kv_mapgen_snapped, 0);
}

TEST(MapgenGenerate, FramedMapAndExtraForestsKeepTheirSize) {
  auto m = NewMap();
  KvMapgenPrng p{11, 22, 33};
  kv_mapgen_generate(&p, m.get());
  DiagGuard guard;
  KvMapgenMap *other = reinterpret_cast<KvMapgenMap *>(0x1000);
  g_kv_mapgen_cur = other;
  const size_t forests = CountTiles(m.get(), 20, 37);
  kv_mapgen_extra_forests(&p, m.get());
  EXPECT_EQ(g_kv_mapgen_cur, other);  // restored
  EXPECT_GT(CountTiles(m.get(), 20, 37), forests);
  EXPECT_EQ(BadTiles(m.get()), "");
  auto f = BlankMap(240, 200, 9);
  kv_mapgen_framed_map(&p, f.get());
  EXPECT_EQ(f->width, 240);
  EXPECT_NE(f->cells[199 * 240 + 239] & 0x3FF, 0);
  EXPECT_EQ(BadTiles(f.get()), "");
}

TEST(MapgenGenerate, UnlistedSizePairActsAsNative) {
  // A 240 x 100 header is generated over 120 x 100 with the native row stride.
  auto odd = BlankMap(240, 100, 1), native = BlankMap(120, 100, 1);
  KvMapgenPrng p1{5, 6, 7}, p2 = p1;
  kv_mapgen_framed_map(&p1, odd.get());
  kv_mapgen_framed_map(&p2, native.get());
  EXPECT_EQ(std::memcmp(odd->cells, native->cells, 12000 * 2), 0);
  EXPECT_TRUE(SamePrng(p1, p2));
  EXPECT_EQ(odd->cells[12000], 1);  // cells past the effective map are untouched
}

}  // namespace
