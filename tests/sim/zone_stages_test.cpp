// The zone steps on their own: the house count, house site and house art, the zone
// placement and its art loop (split at every budget), the quality and control steps' edges,
// the zone decisions and residential steps, and the switches that need a process of their
// own (run as death-test children, which start with the switch cache unread).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "sim/routing/kernel_dispatch.h"
#include "sim/kernels/kernel_services.h"
#include "sim/kernels/zoning.h"
#include "sim/routine_kernels/math_kernels.h"
#include "sim/stages/zone_stages.h"
#include "sim_test_util.h"
#include "support/fixtures.h"
#include "support/guest_bus.h"
#include "support/lorom.h"

namespace {

struct State {
  KvWorld *world = nullptr;
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000);
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x80000);
  Interp816 cpu{};
  uint16_t Word(uint32_t at) const { return uint16_t(wram[at] | wram[at + 1] << 8); }
  void SetWord(uint32_t at, uint16_t v) {
    wram[at] = uint8_t(v);
    wram[at + 1] = uint8_t(v >> 8);
  }
  void Rom3(uint16_t address, uint8_t v) { rom[0x18000 + (address - 0x8000)] = v; }
  void Rom3Word(uint16_t address, uint16_t v) {
    Rom3(address, uint8_t(v));
    Rom3(uint16_t(address + 1), uint8_t(v >> 8));
  }
  void Cell(int column, int row) {
    wram[0x0B85] = uint8_t(column);
    wram[0x0B86] = uint8_t(row);
    world->cells[4] = uint16_t(column);
    world->cells[5] = uint16_t(row);
  }
};

void Prepare(State *s, int cls, uint16_t pc, uint16_t D, uint16_t S, bool active = true) {
  s->world = simtest::FreshWorld(cls);
  s->world->active = active ? 1 : 0;
  simtest::FillRandom(s->wram.data(), 0x2000, 7);
  s->cpu = Interp816{};
  s->cpu.k = s->cpu.db = 3;
  s->cpu.i = 1;
  s->cpu.pc = pc;
  s->cpu.dp = D;
  s->cpu.sp = S;
  s->cpu.a = 0x1234;
  s->cpu.x = 0x0003;
  s->cpu.y = 0x0002;
}

// Every budget below `cost` declines and changes nothing; `cost` takes it.
template <class Step>
uint32_t EveryBudget(State *s, uint32_t cost, Step step) {
  const Interp816 cpu = s->cpu;
  const std::vector<uint8_t> wram = s->wram;
  const uint32_t cursor = s->world->tile_cursor[0];
  for (uint32_t b = 0; b < cost; ++b) {
    EXPECT_EQ(0u, step(b)) << b;
    kvtest::ExpectSameRecord(cpu, s->cpu);
    EXPECT_EQ(wram, s->wram);
    EXPECT_EQ(cursor, s->world->tile_cursor[0]);
  }
  return step(cost);
}

// ---- house count ------------------------------------------------------------------------------

TEST(ZoneStages, HousingCountsAndCosts) {
  struct Case {
    const char *what;
    int cls, column, row;
    bool active;
    int houses;      // ring cells holding house tiles (first ones in ring order)
    uint16_t D;
    uint32_t cost;
  };
  const Case cases[] = {
      {"eight houses, D - 6 ends in 00", 1, 50, 40, true, 8, 0x1806, 65 + 8 * 38},
      {"eight houses, D - 6 not", 1, 50, 40, true, 8, 0x1810, 67 + 8 * 39},
      {"top-left corner: ring outside", 1, 0, 0, true, 0, 0x1806, 65 + 8 * 27},
      {"game's map, three houses", 1, 60, 50, false, 3, 0x1806, 133 + 3 * 38 + 5 * 27},
      {"class 3 widened", 3, 700, 300, true, 2, 0x1806, 65 + 2 * 38 + 6 * 27},
  };
  const int ring[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    State s;
    Prepare(&s, c.cls, 0x9A3E, c.D, 0x1F00, c.active);
    s.Cell(c.column, c.row);
    for (int i = 0; i < c.houses; ++i) {
      const int x = c.column + ring[i][0], y = c.row + ring[i][1];
      if (c.active)
        KvWorldPutCell(s.world, x, y, uint16_t(0x8000 | (137 + i)));
      else
        s.SetWord(0x10200 + y * 240 + 2 * x, uint16_t(137 + i));
    }
    const uint32_t got = EveryBudget(&s, c.cost, [&](uint32_t b) {
      return KvWorldGuestHousingStep(s.world, &s.cpu, s.wram.data(), b);
    });
    ASSERT_EQ(c.cost, got);
    EXPECT_EQ(c.houses, s.cpu.a);
    EXPECT_EQ(c.houses, s.Word(c.D - 6));
    EXPECT_EQ(0x9A92, s.cpu.pc);
    EXPECT_EQ(5, s.cpu.cyclesUsed);
    EXPECT_EQ(0x9A8E, s.Word(0x1F00 - 3));
    EXPECT_EQ(c.D, s.Word(0x1F00 - 1));
    EXPECT_EQ(0, s.cpu.mf);
    if (c.column == 0 && c.active) {
      EXPECT_EQ(kKvWorldNoCursor, s.world->tile_cursor[0]);
    }
  }
  // On the game's own map a current column of 119 (corner 118) declines.
  State s;
  Prepare(&s, 1, 0x9A3E, 0x1806, 0x1F00, false);
  s.Cell(119, 10);
  EXPECT_EQ(0u, KvWorldGuestHousingStep(s.world, &s.cpu, s.wram.data(), 10000));
}

TEST(ZoneStages, HousingRingWrapsAtTheRightEdge) {
  State s;
  Prepare(&s, 1, 0x9A3E, 0x1806, 0x1F00);
  s.Cell(239, 10);                             // the ring's right column is past the edge
  KvWorldPutCell(s.world, 0, 10, 140);         // the next row's first cell stands in for (240, 9)
  EXPECT_EQ(65u + 38 + 7 * 27, KvWorldGuestHousingStep(s.world, &s.cpu, s.wram.data(), 1000));
  EXPECT_EQ(1, s.cpu.a);
}

// ---- house site and house art -----------------------------------------------------------------

TEST(ZoneStages, HouseSiteResumesAtEverySplit) {
  for (int cls : {1, 2}) {
    State base;
    Prepare(&base, cls, 0x987F, 0x1800, 0x1F00);
    base.cpu.mf = 1;
    base.cpu.x = 0;
    base.Cell(30, 20);
    base.Rom3(0x98B0, 1);
    base.Rom3(0x98B4, 0xFF);
    base.wram[0x1806] = 30;
    base.wram[0x1807] = 20;
    base.wram[0x180A] = 0;
    KvWorldPutCell(base.world, 31, 19, 90);
    State whole = base;
    const uint32_t all = KvWorldGuestHouseSiteStep(whole.world, &whole.cpu, whole.wram.data(), whole.rom.data(),
                                                   0x80000, 100000);
    ASSERT_GT(all, 0u);
    EXPECT_EQ(0x98AD, whole.cpu.pc);
    EXPECT_EQ(4, whole.wram[0x180A]);  // tile 90 is below 96: counted in every pass
    EXPECT_EQ(2, whole.cpu.cyclesUsed);
    for (uint32_t budget = 1; budget <= all; ++budget) {
      State split = base;
      uint32_t sum = 0;
      for (int n = 0; n < 10 && split.cpu.pc == 0x987F; ++n) {
        const uint16_t x = split.cpu.x;
        const uint32_t got = KvWorldGuestHouseSiteStep(split.world, &split.cpu, split.wram.data(), split.rom.data(),
                                                       0x80000, budget);
        if (!got) {
          EXPECT_EQ(x, split.cpu.x);
          break;
        }
        sum += got;
      }
      if (split.cpu.pc != 0x98AD) continue;  // a budget below one pass never gets there
      EXPECT_EQ(all, sum);
      kvtest::ExpectSameRecord(whole.cpu, split.cpu);
      EXPECT_EQ(whole.wram, split.wram);
    }
  }
  State s;
  Prepare(&s, 1, 0x987F, 0x1800, 0x1F00);
  s.cpu.mf = 1;
  s.cpu.x = 0;
  EXPECT_EQ(0u, KvWorldGuestHouseSiteStep(s.world, &s.cpu, s.wram.data(), s.rom.data(), 0x80001, 1000));
}

TEST(ZoneStages, HouseArtSteps) {
  State s;
  Prepare(&s, 1, 0x9829, 0x1800, 0x1F00);
  s.Cell(30, 20);
  s.Rom3(0x9848 + 3, 1);
  s.Rom3(0x9851 + 3, 0xFF);
  for (uint16_t n : {0, 9}) {
    s.SetWord(0x1802, n);
    EXPECT_EQ(0u, KvWorldGuestHouseArtStep(s.world, &s.cpu, s.wram.data(), s.rom.data(), 1000)) << n;
  }
  s.SetWord(0x1802, 3);
  s.SetWord(0x1804, 6);
  s.cpu.a = 1;
  s.SetWord(0x1F01, 0x9845);
  EXPECT_EQ(53u, KvWorldGuestHouseArtStep(s.world, &s.cpu, s.wram.data(), s.rom.data(), 1000));
  EXPECT_EQ(137 + 1 + 6, KvWorldCell(s.world, 31, 19));
  EXPECT_EQ(0x9846, s.cpu.pc);
  EXPECT_EQ(0x1F00, s.cpu.sp);
  // $9846: PLD alone with 10 cycles or fewer, PLD and RTS with 11.
  for (uint32_t budget : {5u, 10u, 11u}) {
    State t = s;
    t.SetWord(0x1F01, 0x1900);
    t.SetWord(0x1F03, 0x9000);
    const uint32_t got = KvWorldGuestHouseArtStep(t.world, &t.cpu, t.wram.data(), t.rom.data(), budget);
    EXPECT_EQ(budget <= 10 ? 5u : 11u, got);
    EXPECT_EQ(0x1900, t.cpu.dp);
    EXPECT_EQ(budget <= 10 ? 0x9847 : 0x9001, t.cpu.pc);
  }
}

// ---- zone placement ---------------------------------------------------------------------------

// A zone at (column, row) of a class-`cls` world, entered at $98B8 with the art routine's
// frame; the art table gives index i the value i / 8.
void PrepareZone(State *s, int cls, int column, int row) {
  Prepare(s, cls, 0x98B8, 0x1806, 0x1F80);
  s->Cell(column, row);
  for (int i = 0; i < 256; ++i) s->Rom3(uint16_t(0x992B + i), uint8_t(i / 8));
  s->SetWord(0x1F81, 0xC123);  // the caller's return address
  s->cpu.a = 0x0021;
}

TEST(ZoneStages, PlacementOfANineCellZone) {
  State s;
  PrepareZone(&s, 2, 300, 200);
  for (int i = 0; i < 9; ++i) KvWorldPutCell(s.world, 299 + i % 3, 199 + i / 3, uint16_t((i & 1 ? 0x8000 : 0) | i));
  // The art choice, then the entry, the nine checks (8 x 70 + 72), the nine writes.
  s.cpu.pc = 0x98B8;
  ASSERT_GT(KvWorldGuestZoneArtStep(s.world, &s.cpu, s.wram.data(), s.rom.data(), uint32_t(s.rom.size()), 65 + 50),
            0u);
  EXPECT_EQ(0x9952, s.cpu.pc);
  uint32_t checks = 0;
  while (s.cpu.pc == 0x9952) {
    const uint32_t n = KvWorldGuestZoneReplacementStep(s.world, &s.cpu, s.wram.data(), s.rom.data(),
                                                       uint32_t(s.rom.size()), 100);
    ASSERT_GT(n, 0u);
    checks += n;
  }
  EXPECT_EQ(8u * 70 + 72, checks);
  EXPECT_EQ(0x998B, s.cpu.pc);
  while (s.cpu.pc == 0x998B) ASSERT_GT(KvWorldGuestZoneReplacementStep(s.world, &s.cpu, s.wram.data(), s.rom.data(),
                                                                       uint32_t(s.rom.size()), 120), 0u);
  EXPECT_EQ(0x99BE, s.cpu.pc);
  EXPECT_EQ(2, s.cpu.cyclesUsed);
  const uint16_t first = uint16_t(149 + 0x0021 / 8);
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ((i & 1 ? 0x8000 : 0) | (i == 8 ? 0x4000 : 0) | (first + i), KvWorldCell(s.world, 299 + i % 3, 199 + i / 3))
        << i;
}

TEST(ZoneStages, PlacementRefusedByARoad) {
  State s;
  PrepareZone(&s, 1, 50, 40);
  KvWorldPutCell(s.world, 49, 39, 60);  // a road in the first cell tested
  s.cpu.pc = 0x9940;
  s.cpu.dp = 0x1804;
  s.cpu.sp = 0x1F7C;
  s.SetWord(0x1F7D, 0x98DA);
  ASSERT_GT(KvWorldGuestZoneReplacementStep(s.world, &s.cpu, s.wram.data(), s.rom.data(),
                                            uint32_t(s.rom.size()), 50), 0u);
  EXPECT_EQ(67u, KvWorldGuestZoneReplacementStep(s.world, &s.cpu, s.wram.data(), s.rom.data(),
                                                 uint32_t(s.rom.size()), 100));
  EXPECT_EQ(0x99BE, s.cpu.pc);
  EXPECT_EQ(1, s.cpu.n);
  EXPECT_EQ(0, s.cpu.c);
}

// The art choice reads its table at $03:992B-$03:9A2A: an image that ends before the table's
// last byte is declined, with nothing changed.
TEST(ZoneStages, ArtChoiceDeclinesAnImageTooShortForItsTable) {
  const uint32_t end = 0x18000 + (0x992B - 0x8000) + 256;
  for (const uint32_t size : {0u, end - 1, end}) {
    SCOPED_TRACE(size);
    State s;
    PrepareZone(&s, 2, 300, 200);
    const Interp816 before = s.cpu;
    const std::vector<uint8_t> wram = s.wram;
    const uint32_t got = KvWorldGuestZoneArtStep(s.world, &s.cpu, s.wram.data(), s.rom.data(), size, 1000);
    if (size < end) {
      EXPECT_EQ(got, 0u);
      kvtest::ExpectSameRecord(before, s.cpu);
      EXPECT_EQ(wram, s.wram);
    } else {
      EXPECT_GT(got, 0u);
    }
  }
}

// The art loop from $98B8 to the caller's return, at every budget: the same end state and
// the same total as one unlimited call, and nothing changed by a call that takes nothing.
TEST(ZoneStages, ArtLoopResumesAtEverySplit) {
  for (int blocked : {-1, 4}) {
    SCOPED_TRACE(blocked);
    State base;
    PrepareZone(&base, 3, 500, 300);
    if (blocked >= 0) KvWorldPutCell(base.world, 499 + blocked % 3, 299 + blocked / 3, 869);
    // The states share the world: its header and the zone's cells go back before each run.
    uint8_t header[80];
    uint16_t cells[9];
    std::memcpy(header, base.world, 80);
    for (int i = 0; i < 9; ++i) cells[i] = KvWorldCell(base.world, 499 + i % 3, 299 + i / 3);
    auto restore = [&] {
      std::memcpy(static_cast<void *>(base.world), header, 80);
      for (int i = 0; i < 9; ++i) KvWorldPutCell(base.world, 499 + i % 3, 299 + i / 3, cells[i]);
    };
    State whole = base;
    const uint32_t all = KvWorldGuestZoneArtStep(whole.world, &whole.cpu, whole.wram.data(), whole.rom.data(),
                                                 uint32_t(whole.rom.size()), 100000);
    uint16_t placed[9];
    for (int i = 0; i < 9; ++i) placed[i] = KvWorldCell(base.world, 499 + i % 3, 299 + i / 3);
    ASSERT_EQ(0xC124, whole.cpu.pc);
    ASSERT_EQ(0x1F82, whole.cpu.sp);
    ASSERT_EQ(0x1806, whole.cpu.dp);
    for (uint32_t budget = 1; budget <= 130; ++budget) {
      restore();
      State split = base;
      uint32_t sum = 0;
      for (int n = 0; n < 200 && split.cpu.pc != 0xC124; ++n) {
        const Interp816 before = split.cpu;
        const uint32_t got = KvWorldGuestZoneArtStep(split.world, &split.cpu, split.wram.data(), split.rom.data(),
                                                     uint32_t(split.rom.size()), budget);
        ASSERT_LE(got, budget);
        if (!got) {
          kvtest::ExpectSameRecord(before, split.cpu);
          break;
        }
        sum += got;
      }
      if (budget < 120) continue;  // a write step needs 120: smaller budgets stop there
      EXPECT_EQ(all, sum) << budget;
      kvtest::ExpectSameRecord(whole.cpu, split.cpu);
      EXPECT_EQ(whole.wram, split.wram);
      for (int i = 0; i < 9; ++i) EXPECT_EQ(placed[i], KvWorldCell(split.world, 499 + i % 3, 299 + i / 3));
    }
  }
}

TEST(ZoneStages, ArtLoopPullAndReturn) {
  State s;
  Prepare(&s, 1, 0x98DB, 0x1000, 0x1F00);
  s.SetWord(0x1F01, 0x1806);
  s.SetWord(0x1F03, 0xC000);
  State t = s;
  EXPECT_EQ(5u, KvWorldGuestZoneArtStep(s.world, &s.cpu, s.wram.data(), s.rom.data(), uint32_t(s.rom.size()), 7));
  EXPECT_EQ(0x98DC, s.cpu.pc);
  EXPECT_EQ(0x1806, s.cpu.dp);
  EXPECT_EQ(11u, KvWorldGuestZoneArtStep(t.world, &t.cpu, t.wram.data(), t.rom.data(), uint32_t(t.rom.size()), 11));
  EXPECT_EQ(0xC001, t.cpu.pc);
  EXPECT_EQ(0x1F04, t.cpu.sp);
  EXPECT_EQ(6, t.cpu.cyclesUsed);
}

// ---- switches in a process of their own -------------------------------------------------------

// Runs `body` in a child process with `name` set to `value`; the child exits with body's result.
template <class Body>
void InChild(const char *name, const char *value, Body body) {
  EXPECT_EXIT(
      {
        if (value) setenv(name, value, 1); else unsetenv(name);
        std::exit(body() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

bool PlacementRuns() {
  State s;
  PrepareZone(&s, 1, 50, 40);
  s.cpu.pc = 0x9940;
  return KvWorldGuestZoneReplacementStep(s.world, &s.cpu, s.wram.data(), s.rom.data(), uint32_t(s.rom.size()), 50) != 0;
}

TEST(ZoneStagesDeathTest, ZoneReferenceSwitch) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  InChild("KV_ZONE_REFERENCE", "0", [] { return PlacementRuns(); });
  InChild("KV_ZONE_REFERENCE", "", [] { return !PlacementRuns(); });
  InChild("KV_ZONE_REFERENCE", "1", [] { return !PlacementRuns(); });
  InChild("KV_ZONE_REFERENCE", nullptr, [] { return PlacementRuns(); });
}

// The self-check runs the native step and then the game's instruction, which this program
// cannot run: the coverage stop ends the program with status 86.
TEST(ZoneStagesDeathTest, ValidationEndsAtTheFirstSample) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("KV_ZONE_VALIDATE", "1", 1);
        State s;
        PrepareZone(&s, 1, 50, 40);
        s.cpu.pc = 0x9940;
        KvWorldGuestZoneReplacementStep(s.world, &s.cpu, s.wram.data(), s.rom.data(), uint32_t(s.rom.size()), 50);
        std::exit(0);
      },
      ::testing::ExitedWithCode(86), "native coverage missing\\] 03:9940");
}

// The self-check with a reference that can run: it ends when the reference's cycles reach
// the native step's or when an instruction takes none, and agrees or reports the mismatch.
uint32_t ReferenceAgrees(Interp816 *cpu) {
  auto *frame = static_cast<KvKernelFrame *>(cpu->user);
  return zone_replacement_impl(frame->world, cpu, frame->wram, 1000);
}
uint32_t ReferenceStalls(Interp816 *) { return 0; }
uint32_t ReferenceIdles(Interp816 *) { return 1; }

TEST(ZoneStagesDeathTest, ValidationFinishesAndComparesItsRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char *what;
    KvZoneReferenceRunner runner;
    bool agrees;
    const char *line;
  };
  const Case cases[] = {
      {"agrees", ReferenceAgrees, true, ""},
      {"takes no cycles", ReferenceStalls, false,
       "\\[native zone mismatch\\] pc=9940 dp=1806 sp=1f80 A=21 Y=2 mode=0 cycles=36/0 end=9952/9940"},
      {"one cycle at a time, nothing done", ReferenceIdles, false,
       "\\[native zone mismatch\\] pc=9940 .* cycles=36/36 end=9952/9940.*\nRAM 1f7d="},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto run = [&] {
      setenv("KV_ZONE_VALIDATE", "1", 1);
      KvZoneSetReferenceRunner(c.runner);
      State s;
      PrepareZone(&s, 1, 50, 40);
      s.cpu.pc = 0x9940;
      const uint32_t got = KvWorldGuestZoneReplacementStep(s.world, &s.cpu, s.wram.data(), s.rom.data(),
                                                           uint32_t(s.rom.size()), 50);
      std::exit(got == 36 && s.cpu.pc == 0x9952 ? 0 : 1);
    };
    if (c.agrees)
      EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), c.line);
    else
      EXPECT_DEATH(run(), c.line);
  }
}

// The self-check opens the reference's window on the image the step is handed, within its
// length: an image that ends before the placement's code ($03:9940) is not read there.
TEST(ZoneStagesDeathTest, ValidationReadsTheImageOnlyWithinItsLength) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("KV_ZONE_VALIDATE", "1", 1);
        KvZoneSetReferenceRunner(ReferenceAgrees);
        State s;
        PrepareZone(&s, 1, 50, 40);
        s.cpu.pc = 0x9940;
        const std::vector<uint8_t> image(s.rom.begin(), s.rom.begin() + 0x19000);  // ends where its length does
        const uint32_t got = KvWorldGuestZoneReplacementStep(s.world, &s.cpu, s.wram.data(), image.data(),
                                                             uint32_t(image.size()), 50);
        std::exit(got == 36 && s.cpu.pc == 0x9952 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// KV_ZONING_REFERENCE: unset (or any other value) only the accelerated step runs, "0" all
// three, "1" none; on the synthetic zone routines, to which the kernel binds.
TEST(ZoneStagesDeathTest, ZoningSwitchMatrix) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char *value;
    bool step, accelerated;
  };
  const Case cases[] = {{nullptr, false, true}, {"2", false, true}, {"x", false, true}, {"0", true, true},
                        {"1", false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    InChild("KV_ZONING_REFERENCE", c.value, [c] {
      const std::vector<uint8_t> image =
          kvtest::LoRomBuilder(512 * 1024, 0x00).Put(3, 0x8000, kvtest::Fixture("zoning_routine")).Build();
      KvDispatchBindRom(image.data(), uint32_t(image.size()));
      if (!KvZoningEnabled()) return false;
      State s;
      Prepare(&s, 1, 0x9468, 0x1E00, 0x1F00);
      s.SetWord(0x1F01, 0x9816);
      const Interp816 start = s.cpu;
      const bool step = KvZoningStep(s.world, &s.cpu, s.wram.data(), image.data(), 100) != 0;
      s.cpu = start;
      const bool single = KvZoningInstructionStep(s.world, &s.cpu, s.wram.data(), image.data()) != 0;
      s.cpu = start;
      const bool accelerated = KvZoningAcceleratedStep(s.world, &s.cpu, s.wram.data(), image.data(), 100) != 0;
      return step == c.step && single == c.step && accelerated == c.accelerated;
    });
  }
}

// ---- quality and control steps ------------------------------------------------------------------

TEST(ZoneStages, QualityClassesAndCosts) {
  struct Case {
    uint8_t a, b;
    uint32_t cost;
    uint16_t g;
    uint8_t c;
  };
  const Case cases[] = {{100, 100, 60, 0, 0}, {129, 100, 60, 0, 0}, {130, 100, 66, 1, 0}, {99, 100, 56, 0, 0},
                        {179, 100, 66, 1, 0}, {180, 100, 72, 2, 0}, {250, 100, 73, 3, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.a) << " " << int(c.b));
    State s;
    Prepare(&s, 1, 0x9468, 0x1E00, 0x1F00);
    s.Cell(40, 30);
    s.world->fields[0][15 * 120 + 20] = c.a;
    s.world->fields[2][15 * 120 + 20] = c.b;
    s.SetWord(0x1F01, 0x9816);
    const uint32_t got = EveryBudget(&s, c.cost, [&](uint32_t b) {
      return KvZoningQualityStep(s.world, &s.cpu, s.wram.data(), b);
    });
    EXPECT_EQ(c.cost, got);
    EXPECT_EQ(c.g, s.cpu.y);
    EXPECT_EQ(c.c, s.cpu.c);
    EXPECT_EQ(0x9817, s.cpu.pc);
    EXPECT_EQ(0x9475, s.Word(0x1EFF));
    EXPECT_EQ(15u * 120 + 20, s.world->block_index[0]);
    EXPECT_EQ(20, s.Word(0x0B3F));
    EXPECT_EQ(15, s.Word(0x0B3D));
  }
}

TEST(ZoneStages, QualityLiftsTheBlockAroundTheWorldsCell) {
  struct Case {
    int cls;
    uint8_t byte;
    int32_t column;
  };
  const Case cases[] = {{2, 20, 138}, {2, 200, 100}, {1, 20, 10}, {1, 200, 100}};
  for (const Case &c : cases) {
    State s;
    Prepare(&s, c.cls, 0x9468, 0x1E00, 0x1F00);
    s.world->cells[4] = 300;
    s.world->cells[5] = 0;
    s.wram[0x0B85] = c.byte;
    s.wram[0x0B86] = 0;
    ASSERT_GT(KvZoningQualityStep(s.world, &s.cpu, s.wram.data(), 100), 0u);
    EXPECT_EQ(c.column, s.Word(0x0B3F)) << c.cls << " " << int(c.byte);
  }
}

TEST(ZoneStages, ControlStepGuardsAndAtomicity) {
  State s;
  Prepare(&s, 1, 0x9567, 0x1E00, 0x1F00);
  s.Cell(40, 30);
  s.world->fields[0][15 * 120 + 20] = 0;  // 0 >> 5 below the byte at D: the RTS path, 57
  s.wram[0x1E00] = 3;
  s.SetWord(0x1F01, 0xA000);
  const std::vector<uint8_t> wram = s.wram;
  const Interp816 cpu = s.cpu;
  EXPECT_EQ(0u, KvZoningControlStep(s.world, &s.cpu, s.wram.data(), s.rom.data(), 56));
  EXPECT_EQ(wram, s.wram);
  kvtest::ExpectSameRecord(cpu, s.cpu);
  EXPECT_EQ(57u, KvZoningControlStep(s.world, &s.cpu, s.wram.data(), s.rom.data(), 57));
  EXPECT_EQ(0xA001, s.cpu.pc);
  EXPECT_EQ(0x9574, s.Word(0x1EFF));
  // The stack against the direct page: D + 15 refused, D + 16 taken.
  for (uint16_t S : {0x1E0F, 0x1E10}) {
    State t;
    Prepare(&t, 1, 0x9503, 0x1E00, S);
    EXPECT_EQ(S == 0x1E0F ? 0u : 6u, KvZoningControlStep(t.world, &t.cpu, t.wram.data(), t.rom.data(), 100));
  }
  State m;
  Prepare(&m, 1, 0x94D7, 0x1E00, 0x1F00);
  m.cpu.mf = 0;
  EXPECT_EQ(0u, KvZoningControlStep(m.world, &m.cpu, m.wram.data(), m.rom.data(), 100));
  m.cpu.mf = 1;
  EXPECT_EQ(11u, KvZoningControlStep(m.world, &m.cpu, m.wram.data(), m.rom.data(), 100));
  EXPECT_EQ(0x98B8, m.cpu.pc);
}

// The map reads of $9504 by the byte offset in X: the two bytes there, so an odd X takes the
// high byte of one cell and the low byte of the next. The cell at X is (40, 30); the tile three
// to the right decides (41 cycles and the JSR to $9940), else neither tile matches (54).
TEST(ZoneStages, ControlMapReadsTakeTheBytesAtTheOffset) {
  const uint32_t cursor = 2 * (30 * 240 + 40);
  struct Case {
    const char *what;
    uint16_t odd;            // added to X
    uint16_t right, after;   // cells (43, 30) and (44, 30)
    uint32_t cost;
  };
  const Case cases[] = {
      {"even X, tile 288 three to the right", 0, 288, 0, 41},
      {"odd X, 288 across two cells", 1, 0x2000, 0x0001, 41},
      {"odd X, 288 in the cell's own word", 1, 288, 0, 54},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    State s;
    Prepare(&s, 1, 0x9504, 0x1E00, 0x1F00);
    s.SetWord(0x0B89, 288);
    s.SetWord(0x0B49, uint16_t(cursor + c.odd));
    s.SetWord(0x1F01, 0xA000);
    s.world->tile_cursor[0] = cursor;
    KvWorldPutCell(s.world, 43, 30, c.right);
    KvWorldPutCell(s.world, 44, 30, c.after);
    EXPECT_EQ(c.cost, KvZoningControlStep(s.world, &s.cpu, s.wram.data(), s.rom.data(), 100));
    EXPECT_EQ(c.cost == 41 ? 0x9940 : 0xA001, s.cpu.pc);
  }
}

// ---- zone decisions and residential steps ----------------------------------------------------------

// A zone-value stage in the dispatcher's table: A = the value, the PC at the routine's RTS.
uint16_t s_zone_value = 0;
uint32_t FakeZoneScore(KvWorld *, Interp816 *cpu, uint8_t *, const uint8_t *, uint32_t) {
  cpu->a = s_zone_value;
  cpu->pc = 0x9A3D;
  return 13;
}

struct Decision {
  State s;
  KvDispatchTable table{};
  explicit Decision(uint16_t pc, uint16_t value, bool powered, uint16_t random_seed) {
    table = *KvDispatchDefaultTable();
    KvDispatchSetStage(&table, "zone_score", FakeZoneScore);
    KvDispatchInstall(&table);
    s_zone_value = value;
    Prepare(&s, 1, pc, 0x1E00, 0x1F00);
    s.SetWord(0x0B87, uint16_t((powered ? 0x8000 : 0) | 132));
    s.SetWord(0x0BAD, 0);
    s.SetWord(0x0BAF, 0);
    s.SetWord(0x0BB1, 0);
    for (uint32_t i = 0x0CCF; i <= 0x0CDC; i += 2) s.SetWord(i, uint16_t(random_seed + i));
    s.cpu.mf = 0;
  }
  ~Decision() { KvDispatchInstall(nullptr); }
  uint32_t Run() { return zone_decision(s.world, &s.cpu, s.wram.data(), s.rom.data(), 0x80000); }
};

TEST(ZoneStages, ZoneDecisionBoundaries) {
  // An unpowered zone gets -500 and never grows; its decline draw still happens.
  {
    Decision d(0x9283, 2000, false, 1);
    ASSERT_GT(d.Run(), 0u);
    EXPECT_EQ(0xFE0C, d.s.Word(0x1E02));
    EXPECT_NE(0x95FC, d.s.cpu.pc);
    EXPECT_NE(d.s.Word(0x0CCF), 0x0CCF + 1);  // the random state moved: a draw happened
  }
  // -350 takes the growth draw; 350 skips the decline draw.
  {
    Decision d(0x9283, 0xFEA2, true, 1);
    const uint16_t before = d.s.Word(0x0CCF);
    ASSERT_GT(d.Run(), 0u);
    EXPECT_NE(before, d.s.Word(0x0CCF));
  }
  // A ROM of any other length leaves the decision to the game's code.
  Decision d(0x9283, 0, true, 1);
  EXPECT_EQ(0u, zone_decision(d.s.world, &d.s.cpu, d.s.wram.data(), d.s.rom.data(), 0x80001));
}

// A zone value of 350: one draw (the growth draw), then growth or the exit, never the
// decline draw. The draw is the game's raw random-number routine: the same state words as
// the math kernel's run of $907E, and its cycles plus the JSR and the RTS.
TEST(ZoneStages, ZoneDecisionDrawsOnceAt350) {
  for (uint16_t D : {0x1E00, 0x1E02, 0x1E05}) {
    for (uint16_t seed : {1, 2, 3, 4, 5, 6}) {
      SCOPED_TRACE(testing::Message() << D << " " << seed);
      Decision a(0x9283, 350, true, seed);
      a.s.cpu.dp = D;
      State b = a.s;
      const uint32_t got = a.Run();
      ASSERT_GT(got, 0u);
      b.cpu.sp = uint16_t(0x1F00 - 2);
      b.SetWord(0x1F00 - 1, 0x929D);
      b.cpu.pc = 0x907E;
      uint32_t math = 0;
      for (int n = 0; n < 50 && b.cpu.pc != 0x929E; ++n) {
        const uint32_t m = KvMathBatchStep(&b.cpu, b.wram.data(), 4096);
        ASSERT_GT(m, 0u);
        math += m;
      }
      const uint32_t draw = ((D - 2) & 0xFF) ? 235 : 222;
      EXPECT_EQ(draw + 6, math);
      for (uint32_t i = 0x0CCF; i <= 0x0CDC; ++i) EXPECT_EQ(b.wram[i], a.s.wram[i]) << std::hex << i;
      EXPECT_EQ(b.cpu.a, a.s.Word(D + 6u));
      const uint32_t t = (D & 0xFF) ? 5 : 4;
      const uint32_t base = t + 13 + 27 + t + 5 + draw + 12 + 3 * t + 7;
      if (a.s.cpu.pc == 0x95FC) {
        EXPECT_EQ(base + 2 + 6, got);
        EXPECT_EQ(0x92AE, a.s.Word(0x1EFF));
      } else {
        EXPECT_EQ(0x92CC, a.s.cpu.pc);
        EXPECT_EQ(base + 3 + t + 6, got);
      }
    }
  }
}

TEST(ZoneStages, ResidentialSteps) {
  // decline_empty never takes 890 and 908.
  for (uint16_t tile : {890, 908}) {
    State s;
    Prepare(&s, 1, 0x9659, 0x1E00, 0x1F00);
    s.SetWord(0x0B89, tile);
    s.wram[0x1E00] = 0;
    EXPECT_EQ(0u, decline_empty(&s.cpu, s.wram.data()));
  }
  // house_remove: the first house at the fifth cell becomes 132, its power bit cleared; a
  // powered house is not removed.
  for (bool powered : {false, true}) {
    State s;
    Prepare(&s, 1, 0x970B, 0x1E00, 0x1F00);
    for (int i = 0; i < 9; ++i) s.Rom3Word(uint16_t(0x9733 + 2 * i), uint16_t(i / 3 * 240 + i % 3 * 2));
    for (int i = 0; i < 9; ++i) KvWorldPutCell(s.world, 9 + i % 3, 9 + i / 3, 130);
    KvWorldPutCell(s.world, 10, 10, uint16_t((powered ? 0x8000 : 0) | 140));
    s.world->tile_cursor[0] = 2 * (9 * 240 + 9);
    s.SetWord(0x1E08, uint16_t(2 * (9 * 240 + 9)));
    s.cpu.y = 0;
    s.cpu.mf = 0;
    ASSERT_GT(house_remove(s.world, &s.cpu, s.wram.data(), s.rom.data(), 0x80000), 0u);
    EXPECT_EQ(powered ? (0x8000 | 140) : 132, KvWorldCell(s.world, 10, 10));
    EXPECT_EQ(0x9732, s.cpu.pc);
    EXPECT_EQ(0u, house_remove(s.world, &s.cpu, s.wram.data(), s.rom.data(), 0x7FFFF));
  }
  // house_remove at an odd byte offset (the word at D + 8 one past the block's first cell):
  // the house tile 140 lies across the high byte of (9, 9) and the low byte of (10, 9), and
  // the plain tile 128 is written over those two bytes.
  {
    State s;
    Prepare(&s, 1, 0x970B, 0x1E00, 0x1F00);
    for (int i = 0; i < 9; ++i) s.Rom3Word(uint16_t(0x9733 + 2 * i), uint16_t(i / 3 * 240 + i % 3 * 2));
    for (int i = 0; i < 9; ++i) KvWorldPutCell(s.world, 9 + i % 3, 9 + i / 3, 0);
    KvWorldPutCell(s.world, 9, 9, 0x8C00 | 0x0012);
    KvWorldPutCell(s.world, 10, 9, 0x3400);
    s.world->tile_cursor[0] = 2 * (9 * 240 + 9);
    s.SetWord(0x1E08, uint16_t(2 * (9 * 240 + 9) + 1));
    s.cpu.y = 0;
    s.cpu.mf = 0;
    ASSERT_GT(house_remove(s.world, &s.cpu, s.wram.data(), s.rom.data(), 0x80000), 0u);
    EXPECT_EQ(0x8012, KvWorldCell(s.world, 9, 9));
    EXPECT_EQ(0x3400, KvWorldCell(s.world, 10, 9));
    EXPECT_EQ(128, s.cpu.a);
    EXPECT_EQ(0x9732, s.cpu.pc);
  }
  // house_builder_frame
  State f;
  Prepare(&f, 1, 0x97C9, 0x1E0C, 0x1F00);
  EXPECT_EQ(36u, house_builder_frame(&f.cpu, f.wram.data()));
  EXPECT_EQ(0x1E00, f.cpu.dp);
  EXPECT_EQ(0x97DB, f.cpu.pc);
  EXPECT_EQ(1, f.cpu.y);
  EXPECT_EQ(0x1E0C, f.Word(0x1EFF));
}

// house_candidate keeps the first of equal scores seven times in eight.
TEST(ZoneStages, HouseCandidateTies) {
  int wins = 0;
  for (uint16_t seed = 0; seed < 64; ++seed) {
    State s;
    Prepare(&s, 1, 0x97DB, 0x1E00, 0x1F00);
    s.Cell(30, 20);
    s.Rom3(0x9848 + 1, 1);
    s.Rom3(0x9851 + 1, 0);
    KvWorldPutCell(s.world, 31, 20, 300);  // a building: score $FF, no tie
    s.cpu.y = 1;
    s.wram[0x1E00] = 0xFF;
    ASSERT_GT(house_candidate(s.world, &s.cpu, s.wram.data(), s.rom.data(), 0x80000), 0u);
    EXPECT_EQ(2, s.cpu.y);
    // An empty neighbour scores by the site test; equal to the best, one tie in eight wins.
    State t;
    Prepare(&t, 1, 0x97DB, 0x1E00, 0x1F00);
    t.Cell(30, 20);
    t.Rom3(0x9848 + 2, 1);
    t.Rom3(0x9851 + 2, 0);
    t.cpu.y = 2;
    for (uint32_t i = 0x0CCF; i <= 0x0CDC; i += 2) t.SetWord(i, uint16_t(seed * 977 + i * 31));
    State probe = t;
    probe.wram[0x1E00] = 0;
    ASSERT_GT(house_candidate(probe.world, &probe.cpu, probe.wram.data(), probe.rom.data(), 0x80000), 0u);
    const uint8_t score = probe.wram[0x1E00];
    t.wram[0x1E00] = score;
    t.SetWord(0x1E02, 0x00AA);
    ASSERT_GT(house_candidate(t.world, &t.cpu, t.wram.data(), t.rom.data(), 0x80000), 0u);
    if (t.Word(0x1E02) == 2) ++wins;
  }
  EXPECT_GT(wins, 0);
  EXPECT_LT(wins, 24);
}

}  // namespace
