// The power stage: neighbour costs as a table, the search, the visit and the mark on their
// own, declines that change nothing, and a whole traversal driven by the native steps alone
// against a flood fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "sim/world/guest_runtime.h"
#include "sim/stages/power_stage.h"
#include "sim_test_util.h"
#include "support/guest_bus.h"

using namespace simtest;

namespace {

constexpr uint16_t kWire = 200;      // conducts
constexpr uint16_t kRoad = 300;      // does not conduct
constexpr uint16_t kLowWire = 12;    // conducts, below 21 (no page crossing in the guest)

std::vector<uint8_t> Rom() {
  std::vector<uint8_t> rom(524288, 0);
  rom[0x184EB + kWire] = 0x80;
  rom[0x184EB + kLowWire] = 0x80;
  for (int i = 0; i < 8; ++i) rom[0x1B0DD + i] = uint8_t(0x80 >> i);
  return rom;
}

struct Fixture {
  KvWorld *w;
  std::vector<uint8_t> rom = Rom();
  BoundRom bound{rom};
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000, 0);
  Interp816 cpu{};
  explicit Fixture(int cls, uint16_t dp = 0x1800) : w(FreshWorld(cls)) {
    w->active = 1;
    cpu.k = cpu.db = 3;
    cpu.dp = dp;
    cpu.sp = 0x1F00;
    cpu.i = 1;
    for (size_t i = 0; i < 0x2000; ++i) wram[i] = uint8_t(i * 7 + 3);
    wram[0x0B89] = 0;
    wram[0x0B8A] = 0;
  }
  void Cell(int32_t c, int32_t r) {
    w->cells[4] = uint16_t(c);
    w->cells[5] = uint16_t(r);
    wram[0x0B85] = uint8_t(c);
    wram[0x0B86] = uint8_t(r);
  }
  uint16_t Word(uint32_t at) const { return uint16_t(wram[at] | wram[at + 1] << 8); }
  void Put(uint32_t at, uint16_t v) {
    wram[at] = uint8_t(v);
    wram[at + 1] = uint8_t(v >> 8);
  }
  void Mark(int32_t c, int32_t r) {
    const uint32_t i = uint32_t(r) * KvWorldWidth(w) + uint32_t(c);
    w->fields[5][i / 8] |= uint8_t(0x80 >> (i % 8));
  }
  bool Marked(uint32_t i) const { return (w->fields[5][i / 8] >> (7 - i % 8)) & 1; }
};

TEST(PowerStage, NeighbourCostsAndOpenness) {
  struct Case {
    const char *what;
    int cls;
    uint16_t dp;
    int32_t c, r;
    uint32_t direction;
    uint16_t current, neighbour;
    bool mark;
    uint32_t cost;
    bool open;
  };
  const Case cases[] = {
      {"left border, outward", 2, 0x1800, 0, 5, 3, 0, kWire, false, 36, false},
      {"top border, outward, D low byte set", 2, 0x1810, 9, 0, 0, 0, kWire, false, 38, false},
      {"nuclear plant", 2, 0x1800, 9, 9, 1, 636, kWire, false, 67, false},
      {"coal plant", 2, 0x1800, 9, 9, 2, 652, kWire, false, 72, false},
      {"marked neighbour, class 2", 2, 0x1800, 9, 9, 1, 0, kWire, true, 108, false},
      {"marked neighbour, class 3", 3, 0x1800, 9, 9, 1, 0, kWire, true, 105, false},
      {"conducting", 2, 0x1800, 9, 9, 2, 0, kWire, false, 142, true},
      {"conducting below tile 21", 2, 0x1800, 9, 9, 2, 0, kLowWire, false, 141, true},
      {"not conducting", 2, 0x1800, 9, 9, 3, 0, kRoad, false, 143, false},
      {"not conducting, class 3, D low byte set", 3, 0x1810, 9, 9, 3, 0, kRoad, false, 142, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Fixture f(k.cls, k.dp);
    f.Cell(k.c, k.r);
    f.Put(0x0B89, k.current);
    const int32_t nc = k.c + (k.direction == 1) - (k.direction == 3), nr = k.r + (k.direction == 2) - (k.direction == 0);
    if (KvWorldContains(f.w, nc, nr)) {
      KvWorldPutCell(f.w, nc, nr, k.neighbour);
      if (k.mark) f.Mark(nc, nr);
    }
    f.cpu.pc = 0xB06C;
    KvPowerCandidate c{};
    ASSERT_TRUE(KvPowerCandidateEvaluate(f.w, &f.cpu, f.wram.data(), f.rom.data(),
                                         uint32_t(f.rom.size()), k.direction, &c));
    EXPECT_EQ(c.cost, k.cost);
    EXPECT_EQ(c.open, k.open);
    // The neighbour subroutine: A says whether it is open, PC goes on accordingly.
    f.cpu.a = uint16_t(k.direction);
    ASSERT_EQ(KvPowerNeighbor(f.w, &f.cpu, f.wram.data(), f.rom.data(), uint32_t(f.rom.size()), 1000), k.cost);
    EXPECT_EQ(f.cpu.a, k.open ? 1 : 0);
    EXPECT_EQ(f.cpu.pc, k.open ? 0xB099 : 0xB0A2);
    EXPECT_EQ(f.Word(f.cpu.sp - 1u), !c.inside ? 0xB073 : c.plant || c.marked ? 0xB078 : 0xB083);
    EXPECT_EQ(f.wram[0x0B85], uint8_t(k.c));  // the guest's current cell is back
    if (k.open) {
      EXPECT_EQ(f.cpu.x, kWire == k.neighbour ? kWire : k.neighbour);
      EXPECT_EQ(f.w->tile_cursor[0], (uint32_t(nr) * KvWorldWidth(f.w) + uint32_t(nc)) * 2);
    }
  }
}

TEST(PowerStage, SearchPassAndItsShortcuts) {
  Fixture f(2);
  f.Cell(20, 20);
  KvWorldPutCell(f.w, 21, 20, kWire);  // direction 1 is open
  f.cpu.pc = 0xB03D;
  f.Put(0x1802, 0);
  f.Put(0x1804, 1);
  const uint32_t c = KvPowerSearch(f.w, &f.cpu, f.wram.data(), f.rom.data(), uint32_t(f.rom.size()), 1000);
  EXPECT_EQ(c, 142u + 57);
  EXPECT_EQ(f.Word(0x1802), 1);
  EXPECT_EQ(f.Word(0x1800), 1);
  EXPECT_EQ(f.Word(0x1804), 2);
  EXPECT_EQ(f.cpu.pc, 0xB03D);
  EXPECT_EQ(f.cpu.sp, 0x1F00);
  EXPECT_EQ(f.Word(0x1F00 - 1), 0xB04D);  // the return address of the neighbour call
  // The entry repeats the pass until two candidates or four directions: one call equals
  // the passes one by one.
  auto setup = [](Fixture &x) {
    x.Cell(20, 20);
    KvWorldPutCell(x.w, 21, 20, kWire);
    KvWorldPutCell(x.w, 20, 21, kWire);
    x.cpu.pc = 0xB03D;
    x.Put(0x1802, 0);
    x.Put(0x1804, 0);
  };
  uint32_t parts = 0;
  Interp816 parts_cpu;
  std::vector<uint8_t> parts_wram;
  {
    Fixture h(2);
    setup(h);
    while (h.cpu.pc == 0xB03D) {
      const uint32_t n = KvPowerSearch(h.w, &h.cpu, h.wram.data(), h.rom.data(), uint32_t(h.rom.size()), 100000);
      ASSERT_GT(n, 0u);
      parts += n;
    }
    parts_cpu = h.cpu;
    parts_wram = h.wram;
  }
  Fixture g(2);
  setup(g);
  EXPECT_EQ(KvWorldGuestPowerStageStep(g.w, &g.cpu, g.wram.data(), g.rom.data(),
                                       uint32_t(g.rom.size()), 100000), parts);
  kvtest::ExpectSameRecord(parts_cpu, g.cpu);
  EXPECT_EQ(parts_wram, g.wram);
  EXPECT_EQ(g.cpu.pc, 0xB05A);
  EXPECT_EQ(g.Word(0x1802), 2);
  EXPECT_EQ(g.Word(0x1804), 3);
  // n >= 2 and k >= 4 leave at once.
  Fixture k(2, 0x1811);
  k.cpu.pc = 0xB03D;
  k.Put(0x1813, 2);
  EXPECT_EQ(KvPowerSearch(k.w, &k.cpu, k.wram.data(), k.rom.data(), uint32_t(k.rom.size()), 11), 11u);
  EXPECT_TRUE(k.cpu.z);
  EXPECT_EQ(k.cpu.pc, 0xB05A);
}

TEST(PowerStage, CountWrapAndCapacityShortage) {
  // The count word wrapping from $FFFF carries into the high word and costs 9 + d.
  for (uint16_t dp : {0x1800, 0x1820}) {
    const uint32_t d = dp & 0xFF ? 1 : 0;
    Fixture f(1, dp);
    f.Cell(10, 10);
    f.cpu.pc = 0xB00D;
    f.Put(dp + 14, 0xFFFF);
    f.Put(dp + 16, 0x0002);
    f.Put(dp + 18, 0xFFFF);
    f.Put(dp + 20, 0x0000);
    f.Put(dp + 0, 2);
    EXPECT_EQ(KvPowerVisit(f.w, &f.cpu, f.wram.data(), f.rom.data(), uint32_t(f.rom.size()), 1000), 36 + 6 * d + 9 + d);
    EXPECT_EQ(f.Word(dp + 18), 0);
    EXPECT_EQ(f.Word(dp + 20), 1);
    // The 240 x 200 world leaves the move to the guest: JSR $8FF4 charged, PC there.
    EXPECT_EQ(f.cpu.pc, 0x8FF4);
    EXPECT_EQ(f.cpu.sp, 0x1F00 - 2);
    EXPECT_EQ(f.Word(0x1F00 - 1), 0xB035);
    EXPECT_EQ(f.cpu.a, 2);
  }
  // Past the capacity: the shortage message and the end of this plant's walk.
  Fixture f(2);
  f.Cell(10, 10);
  f.cpu.pc = 0xB00D;
  f.Put(0x1800 + 14, 5);
  f.Put(0x1800 + 16, 0);
  f.Put(0x1800 + 18, 5);
  f.Put(0x1800 + 20, 0);
  EXPECT_EQ(KvPowerVisit(f.w, &f.cpu, f.wram.data(), f.rom.data(), uint32_t(f.rom.size()), 1000), 52u + 3);
  EXPECT_EQ(f.wram[0x0381], 0x1A);
  EXPECT_EQ(f.wram[0x0383], 0x01);
  EXPECT_EQ(f.Word(0x038B), 300);
  EXPECT_EQ(f.cpu.a, 300);
  EXPECT_EQ(f.cpu.pc, 0xB06A);
}

// The capacity test is the 32-bit margin, whatever carry the step is entered with: a count
// equal to the limit passes, one more is the shortage, and a borrow out of the low words
// reaches the high words. After the push the carry is the compare's with 2, whether or not
// the lists are full.
TEST(PowerStage, CapacityTestIsTheMarginAndThePushLeavesTheCompare) {
  struct Case {
    uint32_t limit, counted;  // the count before the step adds this cell
    bool shortage;
  };
  const Case cases[] = {{5, 4, false}, {5, 5, true}, {0x10000, 0xFFFF, false}, {0x10000, 0x10000, true},
                        {0x1FFFF, 0x1FFFE, false}};
  for (const Case &k : cases)
    for (uint8_t carry : {0, 1}) {
      SCOPED_TRACE(testing::Message() << k.limit << " " << k.counted << " C=" << int(carry));
      Fixture f(2);
      f.Cell(10, 10);
      f.cpu.pc = 0xB00D;
      f.cpu.c = carry;
      f.Put(0x1800 + 14, uint16_t(k.limit));
      f.Put(0x1800 + 16, uint16_t(k.limit >> 16));
      f.Put(0x1800 + 18, uint16_t(k.counted));
      f.Put(0x1800 + 20, uint16_t(k.counted >> 16));
      f.Put(0x1800, 4);
      const uint32_t w = uint16_t(k.counted + 1) == 0 ? 9 : 3;
      EXPECT_EQ(KvPowerVisit(f.w, &f.cpu, f.wram.data(), f.rom.data(),
                             uint32_t(f.rom.size()), 1000), k.shortage ? 52 + w : 94 + w);
      EXPECT_EQ(f.cpu.pc, k.shortage ? 0xB06A : 0xB03D);
    }
  for (uint16_t count : {3, 20000}) {
    SCOPED_TRACE(count);
    Fixture f(2);
    f.Cell(10, 10);
    f.cpu.pc = 0xB05A;
    f.cpu.c = 0;
    f.Put(0x1802, 2);
    f.Put(0x0C57, count);
    EXPECT_EQ(KvPowerVisit(f.w, &f.cpu, f.wram.data(), f.rom.data(), uint32_t(f.rom.size()), 1000), 28u);
    EXPECT_EQ(f.cpu.c, 1);
    EXPECT_EQ(f.cpu.pc, 0xB00D);
  }
}

// The steps read the property and mask tables of the image they are handed only when that
// image holds both (the image bound at start-up stays the whole one). The cell's column is 15,
// so the mark reads the last mask byte: an image one byte shorter ends just before it.
TEST(PowerStage, ReadsTheImageOnlyWithinItsLength) {
  struct Case {
    uint32_t length;
    uint32_t cost;  // 0: declined
  };
  const Case cases[] = {{0x18000, 0}, {0x184EB + 1024, 0}, {0x1B0DD + 7, 0}, {0x1B0DD + 8, 32}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.length);
    Fixture f(2);
    const std::vector<uint8_t> image(f.rom.begin(), f.rom.begin() + k.length);  // ends where the length does
    f.Cell(15, 10);
    f.cpu.pc = 0xB0E5;
    const Interp816 before = f.cpu;
    KvPowerCandidate candidate;
    EXPECT_EQ(KvPowerCandidateEvaluate(f.w, &f.cpu, f.wram.data(), image.data(), k.length, 1, &candidate),
              k.cost != 0);
    Fixture g(2);  // the walk from the mark at $B036
    g.Cell(15, 10);
    g.cpu.pc = 0xB036;
    EXPECT_EQ(KvPowerWalk(g.w, &g.cpu, g.wram.data(), image.data(), k.length, 1000) != 0, k.cost != 0);
    EXPECT_EQ(KvWorldGuestPowerStageStep(f.w, &f.cpu, f.wram.data(), image.data(), k.length, 1000), k.cost);
    if (!k.cost) {
      kvtest::ExpectSameRecord(before, f.cpu);
      EXPECT_FALSE(f.Marked(10u * 480 + 15));
    }
  }
}

TEST(PowerStage, PopLeavesTheCellAndMarksIt) {
  Fixture f(2);
  f.Cell(0, 0);
  f.cpu.pc = 0xAFFD;
  f.Put(0x0C57, 1);
  f.Put(0x0C59, 0);
  reinterpret_cast<uint16_t *>(f.w->fields[17])[1] = 300;
  reinterpret_cast<uint16_t *>(f.w->fields[18])[1] = 260;
  f.Put(0x1800 + 14, 100);
  f.Put(0x1800 + 16, 0);
  f.Put(0x1800 + 18, 0);
  f.Put(0x1800 + 20, 0);
  EXPECT_EQ(KvPowerVisit(f.w, &f.cpu, f.wram.data(), f.rom.data(), uint32_t(f.rom.size()), 1000), 31u);
  EXPECT_EQ(f.cpu.pc, 0xB00D);
  EXPECT_EQ(f.Word(0x1800), 4);
  EXPECT_EQ(f.Word(0x0C57), 0);
  // Direction 4: the move keeps the cell; it is marked.
  EXPECT_EQ(KvPowerVisit(f.w, &f.cpu, f.wram.data(), f.rom.data(), uint32_t(f.rom.size()), 1000), 94u + 3);
  EXPECT_EQ(f.cpu.pc, 0xB03D);
  EXPECT_EQ(f.w->cells[4], 300);
  EXPECT_EQ(f.w->cells[5], 260);
  EXPECT_TRUE(f.Marked(260u * 480 + 300));
  EXPECT_EQ(f.Word(0x0C5B), 260 * 60);
  EXPECT_EQ(f.cpu.x, 260 * 60 + 300 / 8);
  // The lists are empty now: the walk ends.
  f.cpu.pc = 0xAFFD;
  EXPECT_EQ(KvPowerVisit(f.w, &f.cpu, f.wram.data(), f.rom.data(), uint32_t(f.rom.size()), 1000), 13u);
  EXPECT_EQ(f.cpu.pc, 0xB06A);
}

TEST(PowerStage, SmallWorldAndDeclinesChangeNothing) {
  struct Case {
    const char *what;
    int cls;
    uint16_t pc;
    void (*set)(Fixture &);
    uint32_t budget;
  };
  const Case cases[] = {
      {"search on the 240 x 200 world", 1, 0xB03D, [](Fixture &) {}, 1000},
      {"neighbour on the 240 x 200 world", 1, 0xB06C, [](Fixture &) {}, 1000},
      {"8-bit accumulator", 2, 0xB03D, [](Fixture &f) { f.cpu.mf = 1; }, 1000},
      {"D below the window", 2, 0xB03D, [](Fixture &f) { f.cpu.dp = 0x0F00; }, 1000},
      {"stack over the direct page", 2, 0xB03D, [](Fixture &f) { f.cpu.sp = 0x1810; }, 1000},
      {"budget one short", 2, 0xB03D, [](Fixture &) {}, 142 + 57 - 1},
      {"mark budget one short", 2, 0xB036, [](Fixture &) {}, 51},
      {"cell outside the world", 2, 0xB0E5, [](Fixture &f) { f.Cell(480, 10); }, 1000},
      {"inactive world", 2, 0xB03D, [](Fixture &f) { f.w->active = 0; }, 1000},
      {"waiting", 2, 0xB00D, [](Fixture &f) { f.cpu.waiting = 1; }, 1000},
      {"push on the 240 x 200 world", 1, 0xB05A, [](Fixture &f) { f.Put(0x1802, 2); }, 1000},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Fixture f(k.cls);
    f.Cell(20, 20);
    KvWorldPutCell(f.w, 21, 20, kWire);
    f.Put(0x1802, 0);
    f.Put(0x1804, 1);
    f.cpu.pc = k.pc;
    k.set(f);
    const Interp816 before = f.cpu;
    const std::vector<uint8_t> wram = f.wram;
    const uint16_t cells[2] = {f.w->cells[4], f.w->cells[5]};
    EXPECT_EQ(KvWorldGuestPowerStageStep(f.w, &f.cpu, f.wram.data(), f.rom.data(),
                                         uint32_t(f.rom.size()), k.budget), 0u);
    EXPECT_EQ(KvPowerVisit(f.w, &f.cpu, f.wram.data(), f.rom.data(), uint32_t(f.rom.size()), k.budget), 0u);
    kvtest::ExpectSameRecord(before, f.cpu);
    EXPECT_EQ(wram, f.wram);
    EXPECT_EQ(f.w->cells[4], cells[0]);
    EXPECT_EQ(f.w->cells[5], cells[1]);
  }
}

// The whole walk from one plant through the native steps alone marks exactly the cells a
// flood fill over conducting tiles reaches, whatever the budget of each step.
TEST(PowerStage, NativeWalkMarksTheConnectedNetwork) {
  for (uint32_t budget : {100000u, 260u}) {
    SCOPED_TRACE(budget);
    Fixture f(2);
    const uint32_t W = 480, H = 400;
    std::vector<uint16_t> map(W * H, kRoad);
    uint32_t seed = 12345;
    for (uint32_t r = 100; r < 160; ++r)
      for (uint32_t c = 200; c < 280; ++c) {
        seed = seed * 1103515245u + 12345u;
        map[r * W + c] = (seed >> 16) % 100 < 75 ? kWire : kRoad;
      }
    map[130 * W + 240] = kWire;
    for (uint32_t i = 0; i < W * H; ++i) f.w->tiles[i] = map[i];
    // Expected: four-way reach from the plant cell over conducting tiles.
    std::vector<uint8_t> reach(W * H, 0);
    std::deque<uint32_t> q{130 * W + 240};
    reach[q.front()] = 1;
    while (!q.empty()) {
      const uint32_t i = q.front();
      q.pop_front();
      const uint32_t c = i % W, r = i / W;
      const int32_t dc[4] = {0, 1, 0, -1}, dr[4] = {-1, 0, 1, 0};
      for (int k = 0; k < 4; ++k) {
        const int32_t nc = int32_t(c) + dc[k], nr = int32_t(r) + dr[k];
        if (nc < 0 || nr < 0 || nc >= int32_t(W) || nr >= int32_t(H)) continue;
        const uint32_t n = uint32_t(nr) * W + uint32_t(nc);
        if (!reach[n] && map[n] == kWire) reach[n] = 1, q.push_back(n);
      }
    }
    f.Cell(0, 0);
    f.Put(0x0C57, 1);
    f.Put(0x0C59, 0);
    reinterpret_cast<uint16_t *>(f.w->fields[17])[1] = 240;
    reinterpret_cast<uint16_t *>(f.w->fields[18])[1] = 130;
    f.Put(0x1800 + 14, 0xFFFF);
    f.Put(0x1800 + 16, 0x00FF);
    f.Put(0x1800 + 18, 0);
    f.Put(0x1800 + 20, 0);
    f.cpu.pc = 0xAFFD;
    uint64_t cycles = 0;
    for (int n = 0; n < 2000000 && f.cpu.pc != 0xB06A; ++n) {
      const uint32_t c = KvWorldGuestPowerStageStep(f.w, &f.cpu, f.wram.data(), f.rom.data(),
                                                    uint32_t(f.rom.size()), budget);
      ASSERT_GT(c, 0u) << std::hex << f.cpu.pc;
      cycles += c;
    }
    ASSERT_EQ(f.cpu.pc, 0xB06A);
    uint32_t marked = 0, expected = 0;
    for (uint32_t i = 0; i < W * H; ++i) {
      marked += f.Marked(i);
      expected += reach[i];
      if (f.Marked(i) != bool(reach[i])) {
        ADD_FAILURE() << "cell " << i % W << "," << i / W;
        break;
      }
    }
    EXPECT_EQ(marked, expected);
    EXPECT_GT(expected, 100u);
    // Every reached cell was counted, and every cell taken back from the lists again.
    EXPECT_GE(f.Word(0x1800 + 18), expected);
    EXPECT_GT(cycles, 0u);
  }
}

// The stage entry's direction search shares one evaluation state over its passes; the same
// walk taken one pass and one step at a time through the single steps leaves the same CPU
// record, work RAM, bitmap, lists and cycles after every step, at budgets that stop the
// search in its middle too.
TEST(PowerStage, SearchLoopMatchesSinglePasses) {
  for (uint32_t budget : {100000u, 700u, 400u, 260u}) {
    SCOPED_TRACE(budget);
    Fixture a(2), b(2);
    const uint32_t W = 480;
    uint32_t seed = 99;
    for (uint32_t r = 40; r < 70; ++r)
      for (uint32_t c = 470; c < 480; ++c) {  // against the east edge
        seed = seed * 1103515245u + 12345u;
        const uint16_t t = (seed >> 16) % 100 < 70 ? kWire : (seed >> 16) % 100 < 85 ? kLowWire : kRoad;
        a.w->tiles[r * W + c] = b.w->tiles[r * W + c] = t;
      }
    a.w->tiles[50 * W + 472] = b.w->tiles[50 * W + 472] = 652;  // a plant tile on the way
    for (Fixture *f : {&a, &b}) {
      f->w->tiles[55 * W + 475] = kWire;
      f->Cell(0, 0);
      f->Put(0x0C57, 1);
      f->Put(0x0C59, 0);
      reinterpret_cast<uint16_t *>(f->w->fields[17])[1] = 475;
      reinterpret_cast<uint16_t *>(f->w->fields[18])[1] = 55;
      f->Put(0x1800 + 14, 0xFFFF);
      f->Put(0x1800 + 16, 0x00FF);
      f->Put(0x1800 + 18, 0);
      f->Put(0x1800 + 20, 0);
      f->cpu.pc = 0xAFFD;
    }
    const uint32_t bitmap = KvWorldFieldSizeWorld(a.w, 5);
    int steps = 0;
    for (; steps < 200000 && a.cpu.pc != 0xB06A; ++steps) {
      const uint32_t ca = KvWorldGuestPowerStageStep(a.w, &a.cpu, a.wram.data(), a.rom.data(),
                                                     uint32_t(a.rom.size()), budget);
      uint32_t cb = 0;
      if (b.cpu.pc == 0xB03D) {
        while (b.cpu.pc == 0xB03D) {
          const uint32_t r = KvPowerSearch(b.w, &b.cpu, b.wram.data(), b.rom.data(),
                                           uint32_t(b.rom.size()), budget - cb);
          if (!r) break;
          cb += r;
        }
      } else {
        cb = KvPowerVisit(b.w, &b.cpu, b.wram.data(), b.rom.data(), uint32_t(b.rom.size()), budget);
      }
      ASSERT_EQ(ca, cb) << "step " << steps << " pc " << std::hex << b.cpu.pc;
      ASSERT_GT(ca, 0u) << "step " << steps;
      ASSERT_EQ(std::memcmp(&a.cpu, &b.cpu, sizeof a.cpu), 0) << "step " << steps;
      ASSERT_EQ(a.wram, b.wram) << "step " << steps;
      ASSERT_EQ(std::memcmp(a.w->fields[5], b.w->fields[5], bitmap), 0) << "step " << steps;
      ASSERT_EQ(std::memcmp(a.w->cells, b.w->cells, sizeof a.w->cells), 0) << "step " << steps;
      ASSERT_EQ(std::memcmp(a.w->tile_cursor, b.w->tile_cursor, sizeof a.w->tile_cursor), 0) << "step " << steps;
    }
    EXPECT_EQ(a.cpu.pc, 0xB06A);
    EXPECT_GT(steps, 200);
    EXPECT_EQ(std::memcmp(a.w->fields[17], b.w->fields[17], 4096), 0);
    EXPECT_EQ(std::memcmp(a.w->fields[18], b.w->fields[18], 4096), 0);
  }
}

}  // namespace

namespace {

// ---- the fused walk ---------------------------------------------------------------------------

// A random network on a 480 x 400 world: rings (a wire lattice with holes), dead ends, plant
// tiles on the way, low-numbered wire, the map's edges; the walk starts from list entries at
// `start` and ends when the count falls back to `base`.
struct WalkCase {
  uint32_t seed;
  int32_t c0, r0, c1, r1;      // the wired area (clipped to the map)
  int32_t pc, pr;              // the plant cell on the lists
  uint16_t current_tile;       // $0B89 (636 and 652: no neighbour opens)
  uint16_t base, start;        // $0C59 and $0C57 (entry `start` holds the plant cell)
  uint32_t limit;              // the capacity; past it the shortage stops the walk
  uint16_t count_low;          // DP+18 at the start (near $FFFF: the count carries)
  uint16_t dp;
  int cls = 2;
};

void LayWalk(Fixture &f, const WalkCase &k) {
  const uint32_t W = KvWorldWidth(f.w), H = KvWorldHeight(f.w);
  uint32_t seed = k.seed;
  for (int32_t r = std::max(0, k.r0); r < std::min<int32_t>(H, k.r1); ++r)
    for (int32_t c = std::max(0, k.c0); c < std::min<int32_t>(W, k.c1); ++c) {
      seed = seed * 1103515245u + 12345u;
      const uint32_t p = (seed >> 16) % 100;
      f.w->tiles[uint32_t(r) * W + uint32_t(c)] = p < 62 ? kWire : p < 72 ? kLowWire : p < 75 ? 652 : p < 77 ? 636 : kRoad;
    }
  KvWorldPutCell(f.w, k.pc, k.pr, kWire);
  f.Cell(0, 0);
  f.Put(0x0B89, k.current_tile);
  f.Put(0x0C57, k.start);
  f.Put(0x0C59, k.base);
  for (uint32_t i = k.base + 1u; i <= k.start; ++i) {  // earlier entries: the plant cell again
    reinterpret_cast<uint16_t *>(f.w->fields[17])[i] = uint16_t(k.pc);
    reinterpret_cast<uint16_t *>(f.w->fields[18])[i] = uint16_t(k.pr);
  }
  const uint16_t D = k.dp;
  f.Put(D + 14, uint16_t(k.limit));
  f.Put(D + 16, uint16_t(k.limit >> 16));
  f.Put(D + 18, k.count_low);
  f.Put(D + 20, 0);
  f.cpu.dp = D;
  f.cpu.pc = 0xAFFD;
}

// One step of the walk as the stage takes it: a pass of the search, or a visit.
uint32_t SingleStep(Fixture &f, uint32_t budget) {
  return f.cpu.pc == 0xB03D ? KvPowerSearch(f.w, &f.cpu, f.wram.data(), f.rom.data(), uint32_t(f.rom.size()), budget)
                            : KvPowerVisit(f.w, &f.cpu, f.wram.data(), f.rom.data(), uint32_t(f.rom.size()), budget);
}

// The walk touches the low 8 KiB of work RAM (the whole of it is compared at the end).
void ExpectSameWalk(const Fixture &a, const Fixture &b, bool whole) {
  ASSERT_EQ(std::memcmp(&a.cpu, &b.cpu, sizeof a.cpu), 0) << std::hex << a.cpu.pc << " " << b.cpu.pc;
  ASSERT_EQ(std::memcmp(a.wram.data(), b.wram.data(), whole ? a.wram.size() : 0x2000), 0);
  ASSERT_EQ(std::memcmp(a.w, b.w, 80), 0);  // header: current cells, cursors
  ASSERT_EQ(std::memcmp(a.w->fields[5], b.w->fields[5], KvWorldFieldSizeWorld(a.w, 5)), 0);
  const size_t lists = whole ? 2 * 20001 : 2 * 64;
  ASSERT_EQ(std::memcmp(a.w->fields[17], b.w->fields[17], lists), 0);
  ASSERT_EQ(std::memcmp(a.w->fields[18], b.w->fields[18], lists), 0);
}

// The fused walk against the same walk taken one step at a time: after every fused call the
// step-by-step copy, run until it has spent the same cycles, holds the same CPU record, work
// RAM, world header, bitmap and lists; where the fused walk takes nothing, the single step
// takes nothing either. Every budget from one step's cost to a few cells stops the walk in
// every place of the cell's steps.
TEST(PowerStage, FusedWalkMatchesSingleSteps) {
  const WalkCase cases[] = {
      {7, 200, 100, 236, 130, 218, 115, 0, 0, 1, 0x00FFFFFF, 0, 0x1800},       // an inland network
      {11, 450, 0, 480, 24, 470, 3, 0, 0, 1, 0x00FFFFFF, 0, 0x1811},           // the north-east corner, odd D
      {13, 0, 376, 30, 400, 5, 395, 200, 3, 5, 0x00FFFFFF, 0xFFF0, 0x1800},    // south-west, count carries
      {17, 100, 100, 130, 130, 120, 120, 0, 0, 1, 60, 0, 0x1800},              // the capacity runs out
      {19, 100, 100, 130, 130, 120, 120, 636, 0, 1, 0x00FFFFFF, 0, 0x1800},    // current tile a plant
      {23, 100, 100, 130, 130, 115, 115, 0, 19990, 19994, 0x00FFFFFF, 0, 0x1800},  // the lists fill
      {29, 930, 770, 960, 800, 950, 790, 0, 0, 1, 0x00FFFFFF, 0, 0x1800, 3},       // 960 x 800, its corner
      {31, 0, 392, 480, 400, 240, 396, 0, 0, 1, 0x00FFFFFF, 0, 0x1800},        // the south edge, both corners
  };
  std::vector<uint32_t> budgets;
  for (uint32_t b = 8; b < 420; b += 4) budgets.push_back(b);
  for (uint32_t b : {600u, 1000u, 1700u, 4096u, 100000u, 50000000u}) budgets.push_back(b);
  for (const WalkCase &k : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << k.seed);
    uint64_t fused_total = 0;
    for (uint32_t budget : budgets) {
      SCOPED_TRACE(budget);
      Fixture a(k.cls), b(k.cls);
      b.w = FreshSecondWorld(k.cls);  // each walk on a world of its own
      b.w->active = 1;
      LayWalk(a, k);
      LayWalk(b, k);
      uint64_t fa = 0, fb = 0;
      bool stuck = false;
      for (int calls = 0; calls < 4000000 && a.cpu.pc != 0xB06A && !stuck; ++calls) {
        const uint32_t r = KvPowerWalk(a.w, &a.cpu, a.wram.data(), a.rom.data(), uint32_t(a.rom.size()), budget);
        ASSERT_LE(r, budget);
        if (r == 0) {
          // Nothing taken: the step here declines too (a short budget, or a state the walk
          // leaves to the single steps); then both go on with the single step.
          const uint32_t sa = SingleStep(a, budget), sb = SingleStep(b, budget);
          ASSERT_EQ(sa, sb);
          fa += sa;
          fb += sb;
          stuck = sa == 0;
        } else {
          fa += r;
          std::string trace;
          while (fb < fa) {
            trace += ' ';  // appended piece by piece: GCC 12 warns falsely on " " + ... + ":"
            trace += std::to_string(b.cpu.pc);
            trace += ':';
            const uint32_t sb = SingleStep(b, budget);
            trace += std::to_string(sb);
            ASSERT_GT(sb, 0u) << std::hex << b.cpu.pc;
            fb += sb;
          }
          ASSERT_EQ(fa, fb) << "walk " << r << " from " << trace << " walk stopped at " << a.cpu.pc;
        }
        ExpectSameWalk(a, b, false);
        if (HasFatalFailure()) return;
      }
      ExpectSameWalk(a, b, true);
      if (HasFatalFailure()) return;
      if (budget >= 50000000u) fused_total = fa;
      // Budgets below a step's cost get stuck at once; the rest walk to the end.
      if (!stuck) {
        EXPECT_EQ(a.cpu.pc, 0xB06A);
      }
    }
    EXPECT_GT(fused_total, k.current_tile == 636 ? 300u : 1000u);  // from a plant tile nothing opens
  }
}

}  // namespace
