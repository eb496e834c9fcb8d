// The infrastructure and transport routines' native steps: costs and effects per entry,
// every budget below a step's cost declining without change and its cost taking it, the
// traffic thresholds, the funding guard, the road step's one pass against its plan and
// publication, and the neighbour step's edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "sim/kernels/engine/engine_run.h"
#include "sim/stages/network_steps.h"
#include "sim/world/world_hook.h"
#include "sim_test_util.h"
#include "support/guest_bus.h"

namespace {

struct State {
  KvWorld *world = nullptr;
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000);
  Interp816 cpu{};
  uint16_t Word(uint32_t at) const { return uint16_t(wram[at] | wram[at + 1] << 8); }
  void SetWord(uint32_t at, uint16_t v) {
    wram[at] = uint8_t(v);
    wram[at + 1] = uint8_t(v >> 8);
  }
};

void Prepare(State *s, int cls, uint16_t pc, uint16_t D, uint16_t S) {
  s->world = simtest::FreshWorld(cls);
  s->world->active = 1;
  simtest::FillRandom(s->wram.data(), 0x2000, 99);
  s->cpu = Interp816{};
  s->cpu.k = s->cpu.db = 3;
  s->cpu.i = 1;
  s->cpu.pc = pc;
  s->cpu.dp = D;
  s->cpu.sp = S;
  s->cpu.a = 0x1234;
  s->cpu.x = 0x5678;
  s->cpu.y = 0x9ABC;
  s->SetWord(uint32_t(S) + 1, 0x8123);  // the caller's return address minus 1
}

using Step = uint32_t (*)(KvWorld *, Interp816 *, uint8_t *, uint32_t);

// Every budget below `cost` declines and changes neither CPU, work RAM, cursor nor block
// index; the cost itself takes the step. Returns the cycles of the taken step.
uint32_t EveryBudget(State *s, Step step, uint32_t cost, uint32_t tile_cell) {
  const Interp816 cpu = s->cpu;
  const std::vector<uint8_t> wram = s->wram;
  const uint32_t cursor = s->world->tile_cursor[0], block = s->world->block_index[0];
  const uint16_t tile = s->world->tiles[tile_cell];
  for (uint32_t b = 0; b < cost; ++b) {
    EXPECT_EQ(0u, step(s->world, &s->cpu, s->wram.data(), b)) << b;
    kvtest::ExpectSameRecord(cpu, s->cpu);
    EXPECT_EQ(wram, s->wram);
    EXPECT_EQ(cursor, s->world->tile_cursor[0]);
    EXPECT_EQ(block, s->world->block_index[0]);
    EXPECT_EQ(tile, s->world->tiles[tile_cell]);
  }
  return step(s->world, &s->cpu, s->wram.data(), cost);
}

TEST(NetworkSteps, DistanceCostsAndEffects) {
  struct Case {
    uint8_t tc, cc, tr, cr;
    uint16_t D;
    uint32_t cost;
    uint16_t a;
    uint8_t c, v;
  };
  const Case cases[] = {
      {10, 4, 20, 3, 0x1802, 79, 23, 0, 0},    // D - 2 ends in $00
      {10, 4, 20, 3, 0x1810, 81, 23, 0, 0},    // D - 2 ends in $0E
      {4, 10, 20, 3, 0x1802, 82, 23, 0, 0},    // column behind the target
      {4, 10, 3, 20, 0x1810, 87, 23, 0, 0},    // both behind
      {200, 0, 100, 0, 0x1802, 79, 44, 1, 0},  // carry out of the byte
      {100, 0, 30, 0, 0x1802, 79, 130, 0, 1},  // signed overflow
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.cost);
    State s;
    Prepare(&s, 3, 0xA70C, k.D, 0x1F00);
    s.wram[0x0A65] = k.tc;
    s.wram[0x0B85] = k.cc;
    s.wram[0x0A63] = k.tr;
    s.wram[0x0B86] = k.cr;
    EXPECT_EQ(k.cost, EveryBudget(&s, KvWorldGuestInfrastructureStep, k.cost, 0));
    EXPECT_EQ(k.a, s.cpu.a);
    EXPECT_EQ(k.c, s.cpu.c);
    EXPECT_EQ(k.v, s.cpu.v);
    EXPECT_EQ(0, s.cpu.z);
    EXPECT_EQ(0, s.cpu.n);
    EXPECT_EQ(0, s.cpu.mf);
    EXPECT_EQ(k.D, s.Word(0x1F00 - 1));
    EXPECT_EQ(0x1234, s.Word(0x1F00 - 3));
    EXPECT_EQ(k.tc > k.cc ? k.tc - k.cc : k.cc - k.tc, s.wram[k.D - 2]);
    EXPECT_EQ(0x8124, s.cpu.pc);
    EXPECT_EQ(0x1F02, s.cpu.sp);
    EXPECT_EQ(6, s.cpu.cyclesUsed);
  }
}

// A road step on the 480 x 400 world at cell (10, 6), half-grid (5, 3).
void PrepareRoad(State *s, uint16_t pc, uint16_t D, uint8_t traffic) {
  Prepare(s, 2, pc, D, 0x1F80);
  KvWorld *w = s->world;
  w->cells[4] = 10;
  w->cells[5] = 6;
  s->wram[0x0B85] = 10;
  s->wram[0x0B86] = 6;
  const uint32_t cell = 6 * 480 + 10;
  w->tile_cursor[0] = 2 * cell;
  s->SetWord(D, uint16_t(2 * cell + 2));  // the guest's pointer: one past the tile word
  w->fields[4][3 * 240 + 5] = traffic;
  w->tiles[cell] = 0x8042;
  s->wram[0x0B87] = 0x4B;
  s->wram[0x0B88] = 0x80;
}

TEST(NetworkSteps, RoadArtThresholds) {
  struct Case {
    uint8_t traffic;
    uint16_t D;
    uint32_t cost;
    uint8_t variant;
  };
  const Case cases[] = {{99, 0x1800, 80, 0x30}, {99, 0x1820, 81, 0x30}, {100, 0x1800, 87, 0x40},
                        {100, 0x1820, 88, 0x40}, {199, 0x1820, 88, 0x40}, {200, 0x1820, 90, 0x50},
                        {255, 0x1800, 89, 0x50}};
  for (const Case &k : cases) {
    SCOPED_TRACE(int(k.traffic));
    State s;
    PrepareRoad(&s, 0xA503, k.D, k.traffic);
    const uint32_t cell = 6 * 480 + 10;
    EXPECT_EQ(k.cost, EveryBudget(&s, KvWorldGuestInfrastructureStep, k.cost, cell));
    const uint16_t word = uint16_t(k.variant | 0x0B | 0x8000);
    EXPECT_EQ(word, s.world->tiles[cell]);
    EXPECT_EQ(word, s.cpu.a);
    EXPECT_EQ(k.variant, s.cpu.y);
    EXPECT_EQ(2 * cell + 2, s.cpu.x);
    EXPECT_EQ(k.variant, s.Word(0x0B41));
    EXPECT_EQ(5, s.Word(0x0B3F));
    EXPECT_EQ(3, s.Word(0x0B3D));
    EXPECT_EQ(3u * 240 + 5, s.world->block_index[0]);
    EXPECT_EQ(0xA510, s.Word(0x1F80 - 1));
    EXPECT_EQ(k.traffic >= 200, s.cpu.c);
    EXPECT_EQ(1, s.cpu.n);
    EXPECT_EQ(0x8124, s.cpu.pc);
    EXPECT_EQ(0x1F82, s.cpu.sp);
  }
}

TEST(NetworkSteps, RoadArtTouchesOnlyChangedBytes) {
  State s;
  PrepareRoad(&s, 0xA503, 0x1820, 50);
  const uint32_t cell = 6 * 480 + 10;
  s.world->tiles[cell] = 0x803B;  // already the variant the step writes
  const uint64_t *rev = KvWorldTileRevisions(s.world);
  const uint64_t before = rev[2 * cell / kKvWorldChunkBytes];
  EXPECT_EQ(81u, KvWorldGuestInfrastructureStep(s.world, &s.cpu, s.wram.data(), 1000));
  EXPECT_EQ(before, rev[2 * cell / kKvWorldChunkBytes]);
  PrepareRoad(&s, 0xA503, 0x1820, 50);
  rev = KvWorldTileRevisions(s.world);
  const uint64_t again = rev[2 * cell / kKvWorldChunkBytes];
  EXPECT_EQ(81u, KvWorldGuestInfrastructureStep(s.world, &s.cpu, s.wram.data(), 1000));
  EXPECT_NE(again, rev[2 * cell / kKvWorldChunkBytes]);
}

// An odd guest pointer puts the word across two tile words: the low byte into the high half
// of one, the high byte into the low half of the next, each byte only when it differs.
TEST(NetworkSteps, RoadArtOddPointerStraddlesTwoTileWords) {
  State s;
  PrepareRoad(&s, 0xA503, 0x1820, 50);
  const uint32_t cell = 6 * 480 + 10;
  s.SetWord(0x1820, uint16_t(2 * cell + 3));
  s.world->tiles[cell + 1] = 0x1280;  // its low byte already the word's high byte ($80)
  const uint64_t *rev = KvWorldTileRevisions(s.world);
  const uint64_t before = rev[2 * cell / kKvWorldChunkBytes];
  EXPECT_EQ(81u, KvWorldGuestInfrastructureStep(s.world, &s.cpu, s.wram.data(), 1000));
  EXPECT_EQ(0x3B42, s.world->tiles[cell]);
  EXPECT_EQ(0x1280, s.world->tiles[cell + 1]);
  EXPECT_EQ(0x803B, s.cpu.a);
  EXPECT_EQ(2 * cell + 3, s.cpu.x);
  EXPECT_NE(before, rev[2 * cell / kKvWorldChunkBytes]);
}

// The road step keeps its half-grid cell as 7-bit bytes widened around the world's current
// cell: on a 3840 x 3200 world, from current half-grid columns near the left edge (where
// the byte can lie exactly 64 ahead) and far from it, every byte lands on the column the
// remainder rule gives (the half-grid row stays 100).
TEST(NetworkSteps, RoadArtWidensTheHalfGridColumn) {
  auto widened = [](int32_t value, int32_t r) {
    int32_t e = (value - r) % 128;
    if (e > 64) e -= 128;
    else if (e < -64) e += 128;
    return r + e;
  };
  for (int32_t r : {0, 10, 63, 64, 500, 1900}) {
    State s;
    Prepare(&s, 5, 0xA503, 0x1820, 0x1F80);
    KvWorld *w = s.world;
    const Interp816 entry = s.cpu;
    for (int32_t value = 0; value < 128; ++value) {
      SCOPED_TRACE(::testing::Message() << "r " << r << " value " << value);
      s.cpu = entry;
      w->cells[4] = uint16_t(2 * r);
      w->cells[5] = 200;
      s.wram[0x0B85] = uint8_t(2 * value);
      s.wram[0x0B86] = 200;
      const uint32_t cell = 200 * 3840 + 2 * r;
      w->tile_cursor[0] = 2 * cell;
      s.SetWord(0x1820, uint16_t(2 * cell + 2));
      const int32_t column = widened(value, r);
      ASSERT_EQ(81u, KvWorldGuestInfrastructureStep(w, &s.cpu, s.wram.data(), 1000));
      EXPECT_EQ(uint16_t(column), s.Word(0x0B3F));
      EXPECT_EQ(100, s.Word(0x0B3D));
      EXPECT_EQ(uint32_t(100 * 1920 + column), w->block_index[0]);
    }
  }
}

// The road step by its plan and publication, the reference for the entries' one-pass step;
// the funded entry's guards (funding, tile, a budget above 55) are met by the states below.
uint32_t RoadByPlan(KvWorld *w, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  KvRoadPlan plan;
  if (!infrastructure_road_plan(w, cpu, wram, budget, &plan)) return 0;
  infrastructure_road_publish(w, cpu, wram, plan);
  return plan.cost;
}
uint32_t FundedRoadByPlan(KvWorld *w, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  KvRoadPlan plan;
  if (!infrastructure_road_plan(w, cpu, wram, budget - 56, &plan)) return 0;
  const uint16_t count = uint16_t(wram[0x0E15] | wram[0x0E16] << 8);
  wram[0x0E15] = uint8_t(count + 1);
  wram[0x0E16] = uint8_t((count + 1) >> 8);
  infrastructure_road_publish(w, cpu, wram, plan);
  return plan.cost + 56;
}

// One road step on its world, tracked from a common stamp of every chunk: its cycles and,
// for each chunk it stamped, the stamps since (two bytes reported in one chunk give 2).
struct TrackedRoad {
  uint32_t cycles;
  std::vector<std::pair<uint32_t, uint64_t>> stamps;
};
TrackedRoad RunTracked(KvWorld *w, Step step, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  const uint64_t *rev = KvWorldTileRevisions(w);
  KvWorldStampChunks(w, 0, kKvWorldChunks - 1);
  const uint64_t base = rev[0];
  TrackedRoad out{step(w, cpu, wram, budget), {}};
  for (uint32_t i = 0; i < kKvWorldChunks; ++i)
    if (rev[i] != base) out.stamps.emplace_back(i, rev[i] - base);
  return out;
}

// Both entries' one-pass step against the plan and publication, on two worlds with the same
// map, from random states about every guard and rule: D and S at their limits and D's low
// byte 0 or not; the half-grid bytes the world's current cell's, 64 half-grid cells either
// side of it or anything, with the current cell near the edges, anywhere, or beyond the
// world; the cursor unset, near either end of the map or anywhere; the pointer one word on
// from the cursor, at an odd offset, before the map, or up to 32 KiB away; the tile word
// already the one written or differing in either byte; budgets about the cost. The same
// cycles, record, work RAM, header, tile words and reported bytes; the maps the same at the
// end of each size.
TEST(NetworkSteps, RoadArtStepIsThePlanAndPublication) {
  std::mt19937 rng(23);
  static const uint16_t kDirect[] = {0x0FFF, 0x1000, 0x1001, 0x10FF, 0x1100, 0x1800, 0x1EFE, 0x1EFF};
  static const uint16_t kStack[] = {0x1F01, 0x1F02, 0x1F03, 0x1F80, 0x1FFD, 0x1FFE};
  std::vector<uint8_t> wa(0x20000), wb(0x20000);
  uint32_t taken = 0, unchanged = 0, straddling = 0;
  for (int cls = 1; cls <= 5; ++cls) {
    KvWorld *a = simtest::FreshWorld(cls), *b = simtest::FreshSecondWorld(cls);
    const uint32_t W = KvWorldWidth(a), H = KvWorldHeight(a);
    for (KvWorld *w : {a, b}) {
      w->active = 1;
      simtest::FillRandom(reinterpret_cast<uint8_t *>(w->tiles), size_t(W) * H * 2, uint64_t(cls));
      simtest::FillRandom(w->fields[4], KvWorldFieldSizeWorld(w, 4), uint64_t(cls) + 10);
    }
    for (int n = 0; n < (cls <= 2 ? 300 : 120); ++n) {
      SCOPED_TRACE(testing::Message() << "class " << cls << " state " << n);
      const bool funded = rng() % 4 == 0;
      Interp816 cpu{};
      cpu.k = cpu.db = 3;
      interp816_setFlags(&cpu, uint8_t(rng()));
      cpu.pc = funded ? 0xA493 : 0xA503;
      cpu.dp = rng() % 3 ? uint16_t(0x1000 + rng() % 0x0EFF) : kDirect[rng() % 8];
      cpu.sp = rng() % 3 ? uint16_t(0x1F02 + rng() % 0xFC) : kStack[rng() % 6];
      cpu.a = uint16_t(rng());
      cpu.x = uint16_t(rng());
      cpu.y = uint16_t(rng());
      simtest::FillRandom(wa.data(), 0x2000, rng());
      auto anchor = [&](uint32_t size) -> uint16_t {
        const uint32_t k = rng() % 200, where = rng() % 4;
        return uint16_t(where == 0 ? k : where == 1 ? size - 1 - k : where == 2 ? rng() % size : rng());
      };
      uint16_t column = anchor(W), row = anchor(H);
      auto byte = [&](uint16_t cell) {
        static const int32_t kAway[] = {0, 128, -128, 2};
        const uint32_t pick = rng() % 5;
        return uint8_t(pick < 4 ? cell + kAway[pick] : rng());
      };
      wa[0x0B85] = byte(column);
      wa[0x0B86] = byte(row);
      if (rng() % 4 == 0) {
        // Half-grid cells about the grid's edges (-1, 0, the last, one past it): the current
        // cell at 2t (0 for t = -1) and the byte 2t, which widen to t on the larger worlds.
        auto edge = [&](uint32_t half) {
          const int32_t t[] = {-1, 0, int32_t(half) - 1, int32_t(half)};
          return t[rng() % 4];
        };
        const int32_t tc = edge(W / 2), tr = edge(H / 2);
        column = uint16_t(2 * std::max(tc, 0));
        row = uint16_t(2 * std::max(tr, 0));
        wa[0x0B85] = uint8_t(2 * tc);
        wa[0x0B86] = uint8_t(2 * tr);
      }
      const uint32_t end = 2 * W * H, pick = rng() % 8;
      const uint32_t cursor = pick == 0 ? kKvWorldNoCursor
                              : pick == 1 ? rng() % 6
                              : pick <= 3 ? end - 1 - rng() % 4
                                          : 2 * (rng() % (W * H));
      static const int32_t kStep[] = {2, 2, 2, 2, 2, 1, 3, 0, -2, 4};
      const uint32_t how = rng() % 12;
      const uint16_t pointer = uint16_t(how < 10 ? cursor + kStep[how] : how == 10 ? cursor + rng() % 0x10000 : rng());
      wa[cpu.dp] = uint8_t(pointer);
      wa[cpu.dp + 1] = uint8_t(pointer >> 8);
      // The current tile word, its bits 4-7 often a variant's.
      uint16_t tile = uint16_t(rng());
      if (rng() % 2) tile = uint16_t((tile & 0xFF0F) | (3 + rng() % 3) << 4);
      wa[0x0B87] = uint8_t(tile);
      wa[0x0B88] = uint8_t(tile >> 8);
      wa[0x0B89] = 0x42;
      wa[0x0BC5] = uint8_t(30 + rng() % 3);
      wa[0x0BC6] = 0;
      const uint32_t budget = rng() % 4 == 0 ? 1000 : (funded ? 56 : 0) + 78 + rng() % 14;
      // The tile word at the pointer's usual place, sometimes the word the step writes.
      const bool same_tile = cursor < end && rng() % 3 != 0;
      for (KvWorld *w : {a, b}) {
        w->cells[4] = column;
        w->cells[5] = row;
        w->tile_cursor[0] = cursor;
        if (same_tile) w->tiles[cursor / 2] = tile;
      }
      wb = wa;
      Interp816 ca = cpu, cb = cpu;
      const TrackedRoad ra = RunTracked(a, funded ? infrastructure_funded_road : infrastructure_road, &ca,
                                        wa.data(), budget);
      const TrackedRoad rb = RunTracked(b, funded ? FundedRoadByPlan : RoadByPlan, &cb, wb.data(), budget);
      ASSERT_EQ(ra.cycles, rb.cycles);
      kvtest::ExpectSameRecord(ca, cb);
      EXPECT_TRUE(wa == wb);
      EXPECT_EQ(0, std::memcmp(a, b, offsetof(KvWorld, tiles)));
      EXPECT_EQ(ra.stamps, rb.stamps);
      if (cursor < end) {
        const uint32_t from = cursor / 2 > 16400 ? cursor / 2 - 16400 : 0;
        const uint32_t to = std::min(kKvWorldMaxCells, cursor / 2 + 16400);
        EXPECT_EQ(0, std::memcmp(a->tiles + from, b->tiles + from, (to - from) * 2));
      }
      if (ra.cycles) {
        ++taken;
        unchanged += ra.stamps.empty();
        straddling += (pointer & 1) != 0;
      }
      if (HasFailure()) return;
    }
    EXPECT_EQ(0, std::memcmp(a->tiles, b->tiles, size_t(W) * H * 2));
  }
  EXPECT_GT(taken, 200u);
  EXPECT_GT(unchanged, 10u);
  EXPECT_GT(straddling, 50u);
}

TEST(NetworkSteps, FundedRoadNeedsFunding) {
  State s;
  PrepareRoad(&s, 0xA493, 0x1820, 150);
  s.wram[0x0B89] = 0x42;
  s.SetWord(0x0E15, 7);
  s.SetWord(0x0BC5, 29);
  const std::vector<uint8_t> wram = s.wram;
  EXPECT_EQ(0u, KvWorldGuestInfrastructureStep(s.world, &s.cpu, s.wram.data(), 1000));
  EXPECT_EQ(wram, s.wram);
  s.SetWord(0x0BC5, 30);
  EXPECT_EQ(88u + 56, EveryBudget(&s, KvWorldGuestInfrastructureStep, 88 + 56, 6 * 480 + 10));
  EXPECT_EQ(8, s.Word(0x0E15));
  EXPECT_EQ(0x40, s.Word(0x0B41));
  // A tile number of 128 or more, or one without bits 1-3, declines.
  for (uint8_t tile : {uint8_t(0x82), uint8_t(0x41)}) {
    PrepareRoad(&s, 0xA493, 0x1820, 150);
    s.SetWord(0x0BC5, 30);
    s.wram[0x0B89] = tile;
    EXPECT_EQ(0u, KvWorldGuestInfrastructureStep(s.world, &s.cpu, s.wram.data(), 1000)) << int(tile);
  }
}

TEST(NetworkSteps, RoadArtDeclines) {
  State s;
  PrepareRoad(&s, 0xA503, 0x1820, 50);
  s.world->tile_cursor[0] = kKvWorldNoCursor;
  EXPECT_EQ(0u, KvWorldGuestInfrastructureStep(s.world, &s.cpu, s.wram.data(), 1000));
  PrepareRoad(&s, 0xA503, 0x1820, 50);
  s.SetWord(0x1820, 0);  // the pointer widens to offset 0: before the first tile word
  s.world->tile_cursor[0] = 0;
  EXPECT_EQ(0u, KvWorldGuestInfrastructureStep(s.world, &s.cpu, s.wram.data(), 1000));
  PrepareRoad(&s, 0xA503, 0x0FFE, 50);  // direct page below $1000
  EXPECT_EQ(0u, KvWorldGuestInfrastructureStep(s.world, &s.cpu, s.wram.data(), 1000));
  PrepareRoad(&s, 0xA503, 0x1820, 50);
  s.cpu.sp = 0x1F00;  // stack below $1F02
  EXPECT_EQ(0u, KvWorldGuestInfrastructureStep(s.world, &s.cpu, s.wram.data(), 1000));
  PrepareRoad(&s, 0xA503, 0x1820, 50);
  s.cpu.d = 1;
  EXPECT_EQ(0u, KvWorldGuestInfrastructureStep(s.world, &s.cpu, s.wram.data(), 1000));
  PrepareRoad(&s, 0xA503, 0x1820, 50);
  s.cpu.pc = 0xA504;
  EXPECT_EQ(0u, KvWorldGuestInfrastructureStep(s.world, &s.cpu, s.wram.data(), 1000));
}

TEST(NetworkSteps, TransportNeighbour) {
  for (int cls : {1, 2}) {
    for (uint32_t dir = 0; dir < 4; ++dir) {
      SCOPED_TRACE(cls * 10 + int(dir));
      State s;
      Prepare(&s, cls, 0xB370, 0x1800, 0x1F40);
      KvWorld *w = s.world;
      const uint32_t W = KvWorldWidth(w);
      w->cells[4] = 7;
      w->cells[5] = 9;
      s.wram[0x0B85] = 7;
      s.wram[0x0B86] = 9;
      s.cpu.a = uint16_t(0x5500 | dir);
      s.cpu.c = 1;
      s.cpu.v = 1;
      const int32_t nc = 7 + (dir == 1) - (dir == 3), nr = 9 + (dir == 2) - (dir == 0);
      const uint32_t cell = uint32_t(nr) * W + uint32_t(nc);
      w->tiles[cell] = 0xC000 | 0x2F1;
      const uint8_t p = interp816_getFlags(&s.cpu);
      const uint32_t cost = kKvTransportHugeCost[dir] + (cls == 1 ? 2 : 0);
      EXPECT_EQ(cost, EveryBudget(&s, KvWorldGuestTransportNeighborStep, cost, cell));
      EXPECT_EQ(p, s.wram[0x1F40]);
      EXPECT_EQ(p, interp816_getFlags(&s.cpu));
      EXPECT_EQ(0xA3, s.wram[0x1F3E]);
      EXPECT_EQ(0xB3, s.wram[0x1F3F]);
      EXPECT_EQ(2 * cell, w->tile_cursor[0]);
      EXPECT_EQ(2 * nc, s.Word(0x0B3F));
      EXPECT_EQ(32 * nr, s.Word(0x0B3D));
      EXPECT_EQ(0x2F1, s.cpu.a);
      EXPECT_EQ(uint16_t(2 * cell), s.cpu.x);
      EXPECT_EQ(nr, s.cpu.y);
      EXPECT_EQ(0x8124, s.cpu.pc);
      EXPECT_EQ(0x1F42, s.cpu.sp);
    }
  }
}

// The transport kernel's forms of the step (the in-run step and the kernel's site) against
// the public one, from random states of the kind a run reaches $B370 in (P as the run left
// it, any direction byte, S and the budget about their limits, the stack on the coordinate
// words at $0B3D-$0B40, the cell's bytes up to 128 either side of the world's anchor,
// anchors near the world's edges): the same result, record, work RAM and tile cursor; taken
// exactly when the cell rebuilt by the out-of-line byte rebuild and its neighbour lie in the
// world, and then at that neighbour.
TEST(NetworkSteps, TransportNeighbourInRunIsThePublicStep) {
  std::mt19937 rng(17);
  static const uint16_t kStacks[] = {0x0001, 0x0002, 0x0100, 0x1F40, 0x1FFD, 0x1FFE, 0x0B3B,
                                     0x0B3C, 0x0B3D, 0x0B3E, 0x0B3F, 0x0B40, 0x0B41, 0x0B42};
  static State fresh;  // a world of each class once
  int taken = 0;
  for (int n = 0; n < 1000; ++n) {
    const int cls = 1 + n / 200;
    if (n % 200 == 0) Prepare(&fresh, cls, 0xB370, 0x1800, 0x1F40);
    State a = fresh;
    a.cpu.sp = kStacks[rng() % std::size(kStacks)];
    a.SetWord(uint32_t(a.cpu.sp) + 1, 0x8123);
    KvWorld *w = a.world;
    // The size flags as a world may hold them: any nonzero byte for a flag that is set, and
    // the flags below the largest one set or not; the largest one set decides the size.
    uint8_t *const flags[4] = {&w->size_480, &w->size_960, &w->size_1920, &w->size_3840};
    for (int k = 0; k + 1 < cls; ++k) *flags[k] = uint8_t(k + 2 == cls || rng() % 2 ? 1 + rng() % 255 : 0);
    const int32_t W = int32_t(KvWorldWidth(w)), H = int32_t(KvWorldHeight(w));
    ASSERT_EQ(240 << (cls - 1), W);
    auto anchor = [&](int32_t size) -> uint16_t {
      const int32_t k = int32_t(rng() % 160);  // from an edge
      const uint32_t where = rng() % 3;
      return uint16_t(where == 0 ? k : where == 1 ? size - 1 - k : int32_t(rng() % uint32_t(size)));
    };
    w->cells[4] = anchor(W);
    w->cells[5] = anchor(H);
    // The cell's bytes: the anchor's, or 128 away from it, or anything.
    const uint32_t pick = rng() % 4;
    a.wram[0x0B85] = uint8_t(pick == 0 ? w->cells[4] : pick == 1 ? w->cells[4] + 128 : rng());
    a.wram[0x0B86] = uint8_t(pick == 0 ? w->cells[5] : pick == 2 ? w->cells[5] + 128 : rng());
    const uint32_t dir = rng() % 6;
    a.cpu.a = uint16_t((rng() & 0xFF00) | dir);
    const uint8_t p = uint8_t(rng() % 8 == 0 ? rng() : rng() & 0xC7);  // mostly d = x = 0, as a run has them
    interp816_setFlags(&a.cpu, p);
    a.cpu.irqWanted = rng() % 4 == 0;
    const uint32_t cost = dir < 4 ? kKvTransportHugeCost[dir] + (cls == 1 ? 2 : 0) : 60;
    const uint32_t budget = cost - 1 + rng() % 3;
    // Where the step must go.
    int32_t c = a.wram[0x0B85], r = a.wram[0x0B86];
    if (cls > 1) {
      c = KvWorldRebuild(c, w->cells[4]);
      r = KvWorldRebuild(r, w->cells[5]);
    }
    const int32_t nc = c + (dir == 1) - (dir == 3), nr = r + (dir == 2) - (dir == 0);
    const bool inside = c >= 0 && c < W && r >= 0 && r < H && nc >= 0 && nc < W && nr >= 0 && nr < H;
    const bool ready = !a.cpu.d && !a.cpu.xf && !(a.cpu.irqWanted && !a.cpu.i);
    const bool go = dir < 4 && inside && ready && a.cpu.sp >= 2 && a.cpu.sp <= 0x1FFD && budget >= cost;
    State b = a, site = a, single = a, form = a;
    w->tile_cursor[0] = 0x12345;
    const uint32_t ra = KvWorldGuestTransportNeighborStep(w, &a.cpu, a.wram.data(), budget);
    const uint32_t cursor_a = w->tile_cursor[0];
    w->tile_cursor[0] = 0x12345;
    const uint32_t rs = KvTransportNeighborSite(w, &site.cpu, site.wram.data(), nullptr, 0, budget, false);
    EXPECT_EQ(w->tile_cursor[0], cursor_a);
    // The register form (the translated code's): the same step with the registers passed in
    // and given back, none of the CPU record's written, the registers untouched where it
    // declines; the record with them put back is the step's.
    const KvSiteRegs in{form.cpu.a, form.cpu.x, form.cpu.y, form.cpu.sp, 0, interp816_getFlags(&form.cpu), 0};
    KvSiteRegs out = in;
    const Interp816 record = form.cpu;
    w->tile_cursor[0] = 0x12345;
    const uint32_t rr = KvTransportNeighborSiteRegs(w, &form.cpu, form.wram.data(), &out, budget);
    EXPECT_EQ(w->tile_cursor[0], cursor_a);
    EXPECT_EQ(rs, rr);
    kvtest::ExpectSameRecord(record, form.cpu);
    if (rr == KV_SITE_STOP) {
      EXPECT_EQ(0, std::memcmp(&in, &out, sizeof in));
    } else {
      form.cpu.a = uint16_t(out.a), form.cpu.x = uint16_t(out.x), form.cpu.y = uint16_t(out.y);
      form.cpu.sp = uint16_t(out.sp), form.cpu.pc = uint16_t(out.pc), form.cpu.cyclesUsed = uint8_t(out.last);
    }
    kvtest::ExpectSameRecord(site.cpu, form.cpu);
    EXPECT_TRUE(site.wram == form.wram);
    // A single step never takes it.
    w->tile_cursor[0] = 0x12345;
    EXPECT_EQ(KV_SITE_STOP, KvTransportNeighborSite(w, &single.cpu, single.wram.data(), nullptr, 0, budget, true));
    EXPECT_EQ(0x12345u, w->tile_cursor[0]);
    kvtest::ExpectSameRecord(b.cpu, single.cpu);
    EXPECT_TRUE(b.wram == single.wram);
    const uint32_t rb = KvTransportNeighborInRun(w, &b.cpu, b.wram.data(), budget);
    SCOPED_TRACE(testing::Message() << "state " << n);
    EXPECT_EQ(ra, go ? cost : 0u);
    EXPECT_EQ(ra, rb);
    EXPECT_EQ(ra ? ra : KV_SITE_STOP, rs);
    kvtest::ExpectSameRecord(a.cpu, b.cpu);
    kvtest::ExpectSameRecord(a.cpu, site.cpu);
    EXPECT_TRUE(a.wram == b.wram);
    EXPECT_TRUE(a.wram == site.wram);
    EXPECT_EQ(w->tile_cursor[0], cursor_a);
    EXPECT_EQ(w->tile_cursor[0], go ? uint32_t(2 * (nr * W + nc)) : 0x12345u);
    taken += go;
    if (HasFailure()) return;
  }
  EXPECT_GT(taken, 150);
}

// The step keeps its last answer for a cell off the map, keyed by what that answer depends
// on: asked again for the same cell it declines again, but a change of any one part of the
// key (the world's size, its anchor, the cell's bytes, the direction) that puts the cell on
// the map is asked in full and takes the step, as a step never asked before does.
TEST(NetworkSteps, TransportNeighbourAfterADeclineOffTheMap) {
  struct Case {
    const char *what;
    int cls;
    uint8_t column, row;  // the bytes at $0B85-$0B86
    uint16_t anchor_column, anchor_row;
    uint8_t dir;
    void (*onto_the_map)(State &);
  } cases[] = {
      // Up from row 0, then from row 5.
      {"row byte", 2, 5, 0, 5, 0, 0, [](State &s) { s.wram[0x0B86] = 5; }},
      // Left from column 0, then from column 5.
      {"column byte", 2, 0, 5, 0, 5, 3, [](State &s) { s.wram[0x0B85] = 5; }},
      // Up from row 0, then down.
      {"direction", 2, 5, 0, 5, 0, 0, [](State &s) { s.cpu.a = 2; }},
      // Row byte 0 around row 0 (row 0), then around row 200 (row 256).
      {"anchor row", 2, 5, 0, 5, 0, 0, [](State &s) { s.world->cells[5] = 200; }},
      // Column byte 0 around column 0, then around column 200.
      {"anchor column", 2, 0, 5, 0, 5, 3, [](State &s) { s.world->cells[4] = 200; }},
      // Column byte 200 around column 0: column -56 on the 480 x 400 world, then 200 on the
      // 240 x 200 one, whose cells are their bytes.
      {"size", 2, 200, 5, 0, 5, 1, [](State &s) { s.world->size_480 = 0; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    State s;
    Prepare(&s, c.cls, 0xB370, 0x1800, 0x1F40);
    s.world->cells[4] = c.anchor_column;
    s.world->cells[5] = c.anchor_row;
    s.wram[0x0B85] = c.column;
    s.wram[0x0B86] = c.row;
    s.cpu.a = c.dir;
    const std::vector<uint8_t> wram = s.wram;
    const Interp816 cpu = s.cpu;
    for (int ask = 0; ask < 2; ++ask) {
      EXPECT_EQ(0u, KvWorldGuestTransportNeighborStep(s.world, &s.cpu, s.wram.data(), 1000));
      kvtest::ExpectSameRecord(cpu, s.cpu);
      EXPECT_EQ(wram, s.wram);
    }
    c.onto_the_map(s);
    const uint32_t dir = s.cpu.a & 0xFF;
    const uint32_t cost = kKvTransportHugeCost[dir] + (KvWorldWidth(s.world) == 240 ? 2 : 0);
    EXPECT_EQ(cost, KvWorldGuestTransportNeighborStep(s.world, &s.cpu, s.wram.data(), 1000));
    EXPECT_EQ(0x8124, s.cpu.pc);  // the subroutine's return
  }
}

TEST(NetworkSteps, TransportNeighbourDeclines) {
  State s;
  Prepare(&s, 2, 0xB370, 0x1800, 0x1F40);
  s.wram[0x0B85] = 5;
  s.wram[0x0B86] = 0;
  s.cpu.a = 0;  // up from row 0
  const std::vector<uint8_t> wram = s.wram;
  const Interp816 cpu = s.cpu;
  EXPECT_EQ(0u, KvWorldGuestTransportNeighborStep(s.world, &s.cpu, s.wram.data(), 1000));
  s.cpu.a = 4;  // no such direction
  EXPECT_EQ(0u, KvWorldGuestTransportNeighborStep(s.world, &s.cpu, s.wram.data(), 1000));
  s.cpu.a = 3;  // left from column 0 of the 480 x 400 world
  s.wram[0x0B85] = 0;
  s.wram[0x0B86] = 5;
  EXPECT_EQ(0u, KvWorldGuestTransportNeighborStep(s.world, &s.cpu, s.wram.data(), 1000));
  s.wram[0x0B85] = 5;
  s.cpu.sp = 0x1FFE;
  EXPECT_EQ(0u, KvWorldGuestTransportNeighborStep(s.world, &s.cpu, s.wram.data(), 1000));
  s.cpu.sp = cpu.sp;
  s.wram[0x0B85] = 5;
  s.wram[0x0B86] = 0;
  s.cpu.a = 0;
  kvtest::ExpectSameRecord(cpu, s.cpu);
  EXPECT_EQ(wram, s.wram);
  // At a cell on the map (right from column 5 of row 0), a record the routine does not run in.
  s.cpu.a = 1;
  ASSERT_GT(KvWorldGuestTransportNeighborStep(s.world, &s.cpu, s.wram.data(), 1000), 0u);
  struct Case {
    const char *what;
    void (*spoil)(Interp816 &, KvWorld &);
  } cases[] = {
      {"K", [](Interp816 &c, KvWorld &) { c.k = 2; }},
      {"DB", [](Interp816 &c, KvWorld &) { c.db = 0x7E; }},
      {"emulation", [](Interp816 &c, KvWorld &) { c.e = 1; }},
      {"decimal", [](Interp816 &c, KvWorld &) { c.d = 1; }},
      {"8-bit index", [](Interp816 &c, KvWorld &) { c.xf = 1; }},
      {"waiting", [](Interp816 &c, KvWorld &) { c.waiting = 1; }},
      {"stopped", [](Interp816 &c, KvWorld &) { c.stopped = 1; }},
      {"NMI", [](Interp816 &c, KvWorld &) { c.nmiWanted = 1; }},
      {"unmasked IRQ", [](Interp816 &c, KvWorld &) { c.irqWanted = 1, c.i = 0; }},
      {"inactive world", [](Interp816 &, KvWorld &w) { w.active = 0; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    s.wram = wram;
    s.cpu = cpu;
    s.cpu.a = 1;
    s.world->active = 1;
    c.spoil(s.cpu, *s.world);
    const Interp816 before = s.cpu;
    EXPECT_EQ(0u, KvWorldGuestTransportNeighborStep(s.world, &s.cpu, s.wram.data(), 1000));
    kvtest::ExpectSameRecord(before, s.cpu);
    EXPECT_EQ(wram, s.wram);
  }
}

}  // namespace
