// The sweep and field stages: the decay and clear tables, the last cell's one cycle less,
// a pass that cannot take its first cell, one big budget against many small ones, and the
// tile sweep's cell with its advance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "sim/world/guest_runtime.h"
#include "sim/stages/sweep_stage.h"
#include "sim/world/world_hook.h"
#include "sim_test_util.h"
#include "support/guest_bus.h"

using namespace simtest;

namespace {

constexpr uint32_t kPassFields[] = {0, 3, 4, 7, 15};

struct Fixture {
  KvWorld *w;
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000, 0);
  Interp816 cpu{};
  Fixture(int cls, uint16_t pc, bool m) : w(FreshWorld(cls)) {
    w->active = 1;
    cpu.k = cpu.db = 3;
    cpu.dp = 0x0100;
    cpu.sp = 0x1F00;
    cpu.i = 1;
    cpu.mf = m;
    cpu.pc = pc;
  }
};

int16_t Word(const KvWorld *w, uint32_t field, uint32_t i) {
  return int16_t(w->fields[field][2 * i] | w->fields[field][2 * i + 1] << 8);
}
void PutWord(KvWorld *w, uint32_t field, uint32_t i, int16_t v) {
  w->fields[field][2 * i] = uint8_t(v);
  w->fields[field][2 * i + 1] = uint8_t(uint16_t(v) >> 8);
}

TEST(FieldStages, TrafficDecayTable) {
  struct Case {
    uint8_t g, out;
    uint32_t cost;  // on a class-2 world, not the last cell
    uint8_t v;      // entered with V set: bit 7 of (~new & g) for every cell
  };
  const Case cases[] = {{0, 0, 13, 0},      {1, 0, 24, 0},      {23, 0, 24, 0},     {24, 0, 33, 0},
                        {140, 116, 33, 1},  {199, 175, 33, 0},  {200, 166, 32, 0},  {255, 221, 32, 0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(int(k.g));
    Fixture f(2, 0x88FA, true);
    f.cpu.v = 1;
    f.w->fields[4][5] = k.g;
    f.w->field_index = 5;
    f.cpu.x = 5;
    EXPECT_EQ(KvFieldSweep(f.w, &f.cpu, f.wram.data(), k.cost), k.cost);
    EXPECT_EQ(f.w->fields[4][5], k.out);
    EXPECT_EQ(f.cpu.v, k.v);
    EXPECT_EQ(f.cpu.x, 6);
    EXPECT_EQ(f.w->field_index, 6u);
    EXPECT_EQ(f.cpu.pc, 0x88FA);
    EXPECT_EQ(f.cpu.cyclesUsed, 3);
  }
  // The last cell costs one less and leaves the loop; on the 240 x 200 world 3 more per cell.
  Fixture f(1, 0x88FA, true);
  const uint32_t size = KvWorldFieldSizeWorld(f.w, 0);
  f.w->fields[4][size - 1] = 30;
  f.cpu.x = uint16_t(size - 1);
  EXPECT_EQ(KvFieldSweep(f.w, &f.cpu, f.wram.data(), 35), 35u);
  EXPECT_EQ(f.w->fields[4][size - 1], 6);
  EXPECT_EQ(f.cpu.pc, 0x891E);
  EXPECT_TRUE(f.cpu.z && f.cpu.c);
  EXPECT_FALSE(f.cpu.n);
  EXPECT_EQ(f.cpu.cyclesUsed, 2);
}

TEST(FieldStages, WordDecayAndClearTables) {
  struct Case {
    int16_t v, out;
    uint32_t cost;  // class 4, not the last word
  };
  const Case cases[] = {{0, 0, 16},     {1, 0, 31},        {200, 199, 31},  {201, 200, 36},  {250, 200, 36},
                        {-2, -1, 32},   {-5, -4, 32},      {-1, -200, 34},  {-300, -200, 34}, {-201, -200, 32},
                        {-200, -199, 32}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.v);
    Fixture f(4, 0x8924, false);
    PutWord(f.w, 7, 3, k.v);
    f.w->field_index = 6;
    f.cpu.x = 6;
    EXPECT_EQ(KvFieldWords(f.w, &f.cpu, k.cost), k.cost);
    EXPECT_EQ(Word(f.w, 7, 3), k.out);
    EXPECT_EQ(f.cpu.a, uint16_t(k.out));
    EXPECT_EQ(f.cpu.x, 8);
  }
  Fixture f(1, 0x9C22, false);
  const uint32_t size = KvWorldFieldSizeWorld(f.w, 15);
  std::memset(f.w->fields[15], 0xAB, size);
  f.cpu.a = 0;
  EXPECT_EQ(KvFieldWords(f.w, &f.cpu, 1000000), (size / 2) * 16 - 1);
  for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(f.w->fields[15][i], 0) << i;
  EXPECT_EQ(f.cpu.pc, 0x9C2D);
  EXPECT_EQ(f.cpu.x, uint16_t(size));
  // The clear needs A = 0; an odd index is no word.
  Fixture g(1, 0x9C22, false);
  g.cpu.a = 1;
  EXPECT_EQ(KvFieldWords(g.w, &g.cpu, 1000), 0u);
  g.cpu.a = 0;
  g.cpu.x = 3;
  EXPECT_EQ(KvFieldWords(g.w, &g.cpu, 1000), 0u);
}

// A pass in one call equals the same pass in many calls of every small budget, resumed at
// the PC and index it was left at; a first cell that does not fit changes nothing.
TEST(FieldStages, OneBigBudgetEqualsManySmallOnes) {
  struct Case {
    uint16_t pc;
    bool m;
    int cls;
  };
  const Case cases[] = {{0x88FA, true, 1}, {0x88FA, true, 2}, {0x9B7A, true, 1}, {0x9B7A, true, 3},
                        {0xB676, true, 1}, {0xB676, true, 2}, {0x8924, false, 1}, {0x8924, false, 4},
                        {0x9C22, false, 4}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.pc << " class " << std::dec << k.cls);
    for (uint32_t small : {53u, 257u}) {
      SCOPED_TRACE(small);
      // The whole pass.
      Fixture a(k.cls, k.pc, k.m);
      RandomiseWorld(a.w, 7);
      KvWorldSetClass(a.w, uint32_t(k.cls));
      a.w->active = 1;
      a.w->field_index = 0;
      a.cpu.x = 0;
      a.cpu.a = 0;
      a.cpu.dp = 0x0123;
      a.wram[0x0123] = 0xF0;
      a.wram[0x0124] = 0xFF;
      uint64_t whole = 0;
      while (a.cpu.pc == k.pc) {
        const uint32_t c = KvWorldGuestFieldStageStep(a.w, &a.cpu, a.wram.data(), 1u << 30) +
                           (k.pc == 0x9C22 ? KvFieldWords(a.w, &a.cpu, 1u << 30) : 0);
        ASSERT_GT(c, 0u);
        whole += c;
      }
      const Interp816 whole_cpu = a.cpu;
      const std::vector<uint8_t> whole_wram = a.wram;
      std::vector<uint8_t> fields(size_t(5) * kKvWorldFieldSlotBytes);
      for (uint32_t i = 0; i < 5; ++i) {
        const uint32_t field = kPassFields[i];
        std::memcpy(&fields[size_t(i) * kKvWorldFieldSlotBytes], a.w->fields[field], kKvWorldFieldSlotBytes);
      }
      // The same pass in small pieces.
      Fixture b(k.cls, k.pc, k.m);
      RandomiseWorld(b.w, 7);
      KvWorldSetClass(b.w, uint32_t(k.cls));
      b.w->active = 1;
      b.w->field_index = 0;
      b.cpu.x = 0;
      b.cpu.a = 0;
      b.cpu.dp = 0x0123;
      b.wram[0x0123] = 0xF0;
      b.wram[0x0124] = 0xFF;
      uint64_t pieces = 0;
      int zeros = 0;
      while (b.cpu.pc == k.pc) {
        const Interp816 before = b.cpu;
        const uint32_t c = k.pc == 0x9C22 || k.pc == 0x8924 ? KvFieldWords(b.w, &b.cpu, small)
                                                            : KvFieldSweep(b.w, &b.cpu, b.wram.data(), small);
        if (c == 0) {
          kvtest::ExpectSameRecord(before, b.cpu);
          ASSERT_LT(++zeros, 2) << "no progress";
          continue;
        }
        zeros = 0;
        ASSERT_LE(c, small);
        pieces += c;
      }
      EXPECT_EQ(pieces, whole);
      kvtest::ExpectSameRecord(whole_cpu, b.cpu);
      EXPECT_EQ(whole_wram, b.wram);
      for (uint32_t i = 0; i < 5; ++i) {
        const uint32_t field = kPassFields[i];
        EXPECT_EQ(0, std::memcmp(&fields[size_t(i) * kKvWorldFieldSlotBytes], b.w->fields[field],
                                 kKvWorldFieldSlotBytes))
            << "field " << field;
      }
      if (HasFailure()) return;
    }
  }
}

TEST(FieldStages, FirstCellThatDoesNotFitChangesNothing) {
  Fixture f(1, 0x88FA, true);
  f.w->fields[4][0] = 100;
  f.cpu.x = 0;
  const Interp816 before = f.cpu;
  EXPECT_EQ(KvFieldSweep(f.w, &f.cpu, f.wram.data(), 35), 0u);  // costs 33 + 3
  kvtest::ExpectSameRecord(before, f.cpu);
  EXPECT_EQ(f.w->fields[4][0], 100);
  // An index past the field, an index that disagrees with X, a 16-bit accumulator.
  Fixture g(2, 0x9B7A, true);
  g.w->field_index = 70000;
  g.cpu.x = uint16_t(70000);
  EXPECT_EQ(KvFieldSweep(g.w, &g.cpu, g.wram.data(), 1000), 0u);
  g.w->field_index = 4;
  g.cpu.x = 5;
  EXPECT_EQ(KvFieldSweep(g.w, &g.cpu, g.wram.data(), 1000), 0u);
  g.cpu.x = 4;
  g.cpu.mf = 0;
  EXPECT_EQ(KvFieldSweep(g.w, &g.cpu, g.wram.data(), 1000), 0u);
}

// The tile sweep's cell: the fast step's work between a REP and a SEP, then the advance.
// The cell's work at $82AE by tile class, with and without property bit 3 and with D's low
// byte 0 or not: the counter (if any) and the cycles, A, and the flags it leaves.
TEST(SweepStage, CellWorkByTileClass) {
  struct Row {
    uint16_t u;
    bool bit3;
    uint16_t counter;  // 0: none
    uint32_t cycles;   // with D's low byte 0
  };
  const Row rows[] = {
      {0, false, 0x0E27, 173},   {0, true, 0x0E27, 173},    {5, false, 0, 186},        {5, true, 0x0E29, 193},
      {19, false, 0, 186},       {19, true, 0x0E29, 193},   {20, false, 0x0E25, 190},  {20, true, 0x0E25, 190},
      {21, false, 0x0E25, 194},  {37, true, 0x0E25, 194},   {38, false, 0x0E23, 188},  {39, true, 0x0E23, 188},
      {40, false, 0, 201},       {40, true, 0x0E29, 208},   {300, false, 0, 201},      {957, true, 0x0E29, 208},
  };
  const uint16_t counters[] = {0x0E23, 0x0E25, 0x0E27, 0x0E29};
  for (const Row &row : rows) {
    for (uint16_t dp : {0x0100, 0x0104}) {
      SCOPED_TRACE(testing::Message() << row.u << " " << row.bit3 << " " << dp);
      std::vector<uint8_t> rom(524288, 0);
      simtest::BoundRom bound(rom);
      rom[0x184EB + row.u] = row.bit3 ? 0x08 : 0x00;
      Fixture f(2, 0x82AE, false);
      f.cpu.dp = dp;
      f.w->scan_column = 3;
      f.w->scan_row = 4;
      KvWorldPutCell(f.w, 3, 4, uint16_t(0x8000 | row.u));
      const uint16_t offset = uint16_t((4 * 480 + 3) * 2);
      f.wram[dp] = uint8_t(offset);
      f.wram[dp + 1] = uint8_t(offset >> 8);
      // Counters at $7FFF (to $8000: N) with D's low byte 0, at $FFFF (to 0: Z) otherwise.
      const uint16_t start = dp == 0x0100 ? 0x7FFF : 0xFFFF;
      for (uint16_t at : counters) {
        f.wram[at] = uint8_t(start);
        f.wram[at + 1] = uint8_t(start >> 8);
      }
      f.cpu.a = 0x1234;
      const uint32_t cycles = KvWorldGuestFastStep(f.w, &f.cpu, f.wram.data(), rom.data(), 524288);
      EXPECT_EQ(cycles, row.cycles + (dp & 0xFF ? 3 : 0));
      for (uint16_t at : counters) {
        const uint16_t want = at == row.counter ? uint16_t(start + 1) : start;
        EXPECT_EQ(f.wram[at] | f.wram[at + 1] << 8, want) << at;
      }
      const bool counted = row.counter != 0;
      const uint16_t after = uint16_t(start + 1);
      EXPECT_EQ(f.cpu.a, row.counter == 0x0E29 ? 8 : 0);
      EXPECT_EQ(f.cpu.z, counted ? after == 0 : 1);
      EXPECT_EQ(f.cpu.n, counted ? after >> 15 : 0);
      EXPECT_EQ(f.cpu.c, row.u >= 40);
      EXPECT_EQ(f.cpu.x, uint16_t(offset + 2));
      EXPECT_EQ(f.cpu.pc, 0x8341);
    }
  }
}

// Where the pushed return address or D's word falls on the work's fixed words, the later
// write in the game's order wins: $0B3D-$0B40 and $0B89 before the push, $0B49, $0B87 and
// D's word after it, and the counter is read after all of them.
TEST(SweepStage, CellWorkWritesInTheGamesOrder) {
  std::vector<uint8_t> rom(524288, 0);
  simtest::BoundRom bound(rom);
  rom[0x184EB + 5] = 0x08;  // counted at $0E29
  constexpr uint16_t kOffset = (4 * 480 + 3) * 2;  // $0F06
  struct Case {
    const char *what;
    uint16_t dp, sp;
    uint16_t at, want;  // a word afterwards
  };
  const Case cases[] = {
      {"return address over $0B89", 0x0100, 0x0B8A, 0x0B89, 0x8340},
      {"return address over $0B3F", 0x0100, 0x0B40, 0x0B3F, 0x8340},
      {"return address under $0B87", 0x0100, 0x0B88, 0x0B87, 5},
      {"return address under $0B49", 0x0100, 0x0B4A, 0x0B49, kOffset},
      {"return address under D's word", 0x0B48, 0x0B49, 0x0B48, kOffset + 2},
      {"D's word read as the counter", 0x0E28, 0x1F00, 0x0E29, 0x0F + 1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Fixture f(2, 0x82AE, false);
    f.cpu.dp = k.dp;
    f.cpu.sp = k.sp;
    f.w->scan_column = 3;
    f.w->scan_row = 4;
    KvWorldPutCell(f.w, 3, 4, 5);
    f.wram[k.dp] = uint8_t(kOffset);
    f.wram[k.dp + 1] = uint8_t(kOffset >> 8);
    ASSERT_GT(KvWorldGuestFastStep(f.w, &f.cpu, f.wram.data(), rom.data(), 524288), 0u);
    EXPECT_EQ(f.wram[k.at] | f.wram[k.at + 1] << 8, k.want);
  }
}

TEST(SweepStage, CellAndAdvance) {
  std::vector<uint8_t> rom(524288, 0);
  simtest::BoundRom bound(rom);
  rom[0x184EB + 300] = 0x08;  // counted into $0E29
  struct Case {
    int cls;
    uint32_t c, r;
    uint16_t next_pc;
    uint32_t extra;  // cycles after the fast step's
  };
  const Case cases[] = {{1, 5, 7, 0x82AC, 23}, {1, 239, 7, 0x82AC, 42}, {1, 239, 199, 0x835D, 36},
                        {2, 5, 7, 0x82AC, 6}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.cls << ": " << k.c << "," << k.r);
    Fixture f(k.cls, 0x82AC, true);
    const uint32_t W = KvWorldWidth(f.w);
    KvWorldPutCell(f.w, int32_t(k.c), int32_t(k.r), 300);
    f.wram[0x0B85] = uint8_t(k.c);
    f.wram[0x0B86] = uint8_t(k.r);
    f.w->scan_column = uint16_t(k.c);
    f.w->scan_row = uint16_t(k.r);
    const uint32_t offset = (k.r * W + k.c) * 2;
    f.wram[0x0100] = uint8_t(offset);
    f.wram[0x0101] = uint8_t(offset >> 8);
    // The fast step alone, on a copy, gives the cell's base cost.
    Interp816 probe = f.cpu;
    std::vector<uint8_t> probe_wram = f.wram;
    probe.pc = 0x82AE;
    probe.mf = 0;
    const uint32_t base = KvWorldGuestFastStep(f.w, &probe, probe_wram.data(), rom.data(), 524288);
    ASSERT_GT(base, 0u);
    f.w->tile_cursor[0] = 0;
    // The budget of one cell: a larger one would go on to the next.
    const uint32_t c = KvWorldGuestSweepStageStep(f.w, &f.cpu, f.wram.data(), rom.data(), uint32_t(rom.size()), 256);
    EXPECT_EQ(c, base + k.extra);
    EXPECT_EQ(f.cpu.pc, k.next_pc);
    EXPECT_EQ(f.wram[0x0E29] | f.wram[0x0E2A] << 8, 1);
    EXPECT_TRUE(f.cpu.mf);
    if (k.cls >= 2) {
      EXPECT_EQ(f.w->scan_column + f.w->scan_row * W, 1 + k.c + k.r * W);
    }
  }
  // The word at DP+0 must agree with the cursor; too small a budget declines.
  Fixture f(1, 0x82AC, true);
  KvWorldPutCell(f.w, 5, 7, 300);
  f.wram[0x0B85] = 5;
  f.wram[0x0B86] = 7;
  f.wram[0x0100] = 2;
  const Interp816 before = f.cpu;
  EXPECT_EQ(KvWorldGuestSweepStageStep(f.w, &f.cpu, f.wram.data(), rom.data(), uint32_t(rom.size()), 4096), 0u);
  const uint32_t offset = (7 * 240 + 5) * 2;
  f.wram[0x0100] = uint8_t(offset);
  f.wram[0x0101] = uint8_t(offset >> 8);
  EXPECT_EQ(KvWorldGuestSweepStageStep(f.w, &f.cpu, f.wram.data(), rom.data(), uint32_t(rom.size()), 255), 0u);
  kvtest::ExpectSameRecord(before, f.cpu);
  // A key tile (property bit 0) is left to the guest.
  rom[0x184EB + 300] = 0x01;
  EXPECT_EQ(KvWorldGuestSweepStageStep(f.w, &f.cpu, f.wram.data(), rom.data(), uint32_t(rom.size()), 4096), 0u);
  rom[0x184EB + 300] = 0x08;
}

// The cell reads the property table of the image it is handed, within that image's length
// (the image bound at start-up stays the whole one): an image that ends inside the table,
// even just before the cell's byte, is not read and the cell is left to the guest.
TEST(SweepStage, CellReadsTheImageOnlyWithinItsLength) {
  std::vector<uint8_t> whole(524288, 0);
  simtest::BoundRom bound(whole);
  whole[0x184EB + 300] = 0x08;
  struct Case {
    uint32_t length;
    bool taken;
  };
  const Case cases[] = {{0x184EB + 300, false}, {0x184EB + 1023, false}, {0x184EB + 1024, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.length);
    const std::vector<uint8_t> image(whole.begin(), whole.begin() + k.length);  // ends where the length does
    Fixture f(1, 0x82AC, true);
    KvWorldPutCell(f.w, 5, 7, 300);
    f.wram[0x0B85] = 5;
    f.wram[0x0B86] = 7;
    const uint32_t offset = (7 * 240 + 5) * 2;
    f.wram[0x0100] = uint8_t(offset);
    f.wram[0x0101] = uint8_t(offset >> 8);
    const Interp816 before = f.cpu;
    const uint32_t c = KvWorldGuestSweepStageStep(f.w, &f.cpu, f.wram.data(), image.data(), k.length, 4096);
    EXPECT_EQ(c > 0, k.taken);
    if (!k.taken) kvtest::ExpectSameRecord(before, f.cpu);
  }
}

// Every tile number, with and without property bit 3, against the fast step's own test at
// $82AE: the stage's cell takes a tile exactly where the fast step takes the work, and a cell
// it leaves to the game changes nothing.
TEST(SweepStage, CellLeavesTheTilesTheFastStepLeaves) {
  std::vector<uint8_t> rom(524288, 0);
  simtest::BoundRom bound(rom);
  Fixture f(2, 0x82AC, true);
  f.w->scan_order = 0;
  f.w->scan_column = 5;
  f.w->scan_row = 7;
  const uint32_t offset = (7 * 480 + 5) * 2;
  f.wram[0x0100] = uint8_t(offset);
  f.wram[0x0101] = uint8_t(offset >> 8);
  uint8_t header[80];
  std::memcpy(header, f.w, sizeof header);
  uint32_t taken = 0;
  for (uint32_t u = 0; u < 1024; ++u) {
    for (const uint8_t prop : {uint8_t(0x00), uint8_t(0x08)}) {
      SCOPED_TRACE(testing::Message() << "tile " << u << ", property " << int(prop));
      rom[0x184EB + u] = prop;
      KvWorldPutCell(f.w, 5, 7, uint16_t(0x8000 | u));
      Interp816 probe = f.cpu;
      probe.pc = 0x82AE;
      probe.mf = 0;
      std::vector<uint8_t> probe_wram = f.wram;
      const bool work = KvWorldGuestFastStep(f.w, &probe, probe_wram.data(), rom.data(), 524288) != 0;
      std::memcpy(static_cast<void *>(f.w), header, sizeof header);
      Interp816 cpu = f.cpu;
      std::vector<uint8_t> wram = f.wram;
      const uint32_t cycles = KvWorldGuestSweepStageStep(f.w, &cpu, wram.data(), rom.data(),
                                                         uint32_t(rom.size()), 4096);
      EXPECT_EQ(cycles != 0, work);
      if (cycles == 0) {
        kvtest::ExpectSameRecord(f.cpu, cpu);
        EXPECT_TRUE(wram == f.wram);
        EXPECT_EQ(0, std::memcmp(header, f.w, sizeof header));
      }
      taken += cycles != 0;
      std::memcpy(static_cast<void *>(f.w), header, sizeof header);
      if (HasFailure()) return;
    }
  }
  EXPECT_EQ(taken, 2u * (1024 - 3 - 66));  // all but 127, 868, 869 and 958 to 1023
}

// The cell on the larger worlds against its pieces taken one at a time: the REP's cell bytes,
// the fast step's cell work from $82AE and the world hook's advance at $8343, in row and in
// permuted order. Registers, work RAM, the world's header and the cycles agree at the edges
// of rows and of the pass, and where the pushed return address or D's word falls on the
// work's fixed words (the order of the writes decides what is left there).
TEST(SweepStage, CellMatchesItsPiecesOnTheLargerWorlds) {
  std::vector<uint8_t> rom(524288, 0);
  simtest::BoundRom bound(rom);
  rom[0x184EB + 5] = 0x08;
  rom[0x184EB + 957] = 0x08;
  const uint16_t tiles[] = {0, 5, 20, 38, 300, 0x8000 | 957};
  struct Case {
    const char *what;
    int cls;
    uint8_t order;  // 1: permuted
    uint32_t col, row;
    uint16_t dp, sp;
  };
  const Case cases[] = {
      {"row order", 2, 0, 5, 7, 0x0100, 0x1F00},
      {"row order, D's low byte set", 2, 0, 5, 7, 0x0121, 0x1EFE},
      {"row order, end of a row", 2, 0, 479, 7, 0x0100, 0x1F00},
      {"row order, last cell", 2, 0, 479, 399, 0x0100, 0x1F00},
      {"row order, 3840 x 3200", 5, 0, 3000, 3100, 0x0100, 0x1F00},
      {"row order, 3840 x 3200, D's low byte set", 5, 0, 3000, 3100, 0x0121, 0x1EFE},
      {"row order, 3840 x 3200, end of a row", 5, 0, 3839, 3100, 0x0100, 0x1F00},
      {"row order, 3840 x 3200, last cell", 5, 0, 3839, 3199, 0x0100, 0x1F00},
      {"permuted, 3840 x 3200", 5, 1, 3000, 3100, 0x0100, 0x1F00},
      {"permuted", 2, 1, 5, 7, 0x0100, 0x1F00},
      {"permuted, 960 x 800", 3, 1, 900, 13, 0x0122, 0x1F00},
      {"permuted, last cell", 2, 1, 359, 28, 0x0100, 0x1F00},
      {"return address on $0B89", 2, 0, 5, 7, 0x0100, 0x0B8A},
      {"return address on $0B87", 2, 0, 5, 7, 0x0100, 0x0B88},
      {"return address on $0B3F", 2, 0, 5, 7, 0x0100, 0x0B40},
      {"return address on $0B85", 2, 0, 5, 7, 0x0100, 0x0B86},
      {"D on the counters", 2, 0, 5, 7, 0x0E28, 0x1F00},
      {"D on $0B49, the return address on D", 2, 0, 5, 7, 0x0B48, 0x0B49},
      {"D on $0B87, permuted", 2, 1, 5, 7, 0x0B87, 0x1F00},
  };
  for (const Case &k : cases) {
    for (const uint16_t t : tiles) {
      SCOPED_TRACE(testing::Message() << k.what << ", tile " << (t & 0x3FF));
      Fixture f(k.cls, 0x82AC, true);
      f.cpu.dp = k.dp;
      f.cpu.sp = k.sp;
      f.cpu.a = 0x1234;
      for (uint32_t i = 0; i < 0x2000; ++i) f.wram[i] = uint8_t(i * 13 + 5);
      f.w->scan_order = k.order;
      f.w->scan_column = uint16_t(k.col);
      f.w->scan_row = uint16_t(k.row);
      KvWorldPutCell(f.w, int32_t(k.col), int32_t(k.row), t);
      const uint32_t offset = (k.row * KvWorldWidth(f.w) + k.col) * 2;
      f.wram[k.dp] = uint8_t(offset);
      f.wram[k.dp + 1] = uint8_t(offset >> 8);
      uint8_t header[80];
      std::memcpy(header, f.w, sizeof header);
      // The pieces.
      Interp816 cpu = f.cpu;
      std::vector<uint8_t> wram = f.wram;
      cpu.pc = 0x82AE;
      cpu.mf = 0;
      f.w->cells[4] = uint16_t(k.col);
      f.w->cells[5] = uint16_t(k.row);
      wram[0x0B85] = uint8_t(k.col);
      wram[0x0B86] = uint8_t(k.row);
      const uint32_t base = KvWorldGuestFastStep(f.w, &cpu, wram.data(), rom.data(), 524288);
      ASSERT_GT(base, 0u);
      cpu.mf = 1;
      cpu.pc = 0x8343;
      cpu.cyclesUsed = 3;
      KvWorldGuestStepPrepared(f.w, &cpu, wram.data());
      ASSERT_TRUE(cpu.pc == 0x82AC || cpu.pc == 0x835D);
      uint8_t pieces[80];
      std::memcpy(pieces, f.w, sizeof pieces);
      // The stage, from the same start.
      std::memcpy(static_cast<void *>(f.w), header, sizeof header);
      EXPECT_EQ(KvWorldGuestSweepStageStep(f.w, &f.cpu, f.wram.data(), rom.data(),
                                           uint32_t(rom.size()), 256), base + 6);  // one cell's budget
      kvtest::ExpectSameRecord(cpu, f.cpu);
      EXPECT_TRUE(wram == f.wram);
      EXPECT_EQ(0, std::memcmp(pieces, f.w, sizeof pieces));
      EXPECT_EQ(KvWorldCell(f.w, int32_t(k.col), int32_t(k.row)), t);
      if (HasFailure()) return;
    }
  }
}


// A step's run of cells against the same cells one step each (the budget of one cell), at
// every budget up to six cells' worth, across a row's end in row order and a pass's end in
// the permuted order, on the worlds with a path of their own, and where the pushed return
// address or D's word falls on the counters or D's word on $0B85 (each cell's writes then
// meet the next cell's reads). Every step stays within its budget; the cycles, the record,
// work RAM and the world's header agree where the cells stop (a tile left to the game).
TEST(SweepStage, RunsOfCellsEqualTheCellsOneAtATime) {
  std::vector<uint8_t> rom(524288, 0);
  simtest::BoundRom bound(rom);
  for (uint32_t u = 1; u < 20; ++u) rom[0x184EB + u] = 0x08;
  rom[0x184EB + 957] = 0x08;
  const uint16_t palette[] = {0, 5, 20, 38, 39, 400, 0x8000 | 957, 0x4000 | 19};
  struct Case {
    const char *what;
    int cls;
    uint8_t order;
    uint16_t dp, sp;
    uint16_t full = 0;  // a byte set to $FF at the start (0: none)
  };
  const Case cases[] = {
      {"480 x 400, rows", 2, 0, 0x0100, 0x1F00},
      {"480 x 400, rows, D's low byte set", 2, 0, 0x0121, 0x1EFE},
      {"480 x 400, permuted", 2, 1, 0x0100, 0x1F00},
      {"3840 x 3200, rows", 5, 0, 0x0121, 0x1F00},
      {"3840 x 3200, permuted", 5, 1, 0x0100, 0x1F00},
      {"D on a counter", 2, 0, 0x0E28, 0x1F00},
      {"D below the counters", 2, 0, 0x0E21, 0x1F00},
      {"the return address on a counter", 2, 0, 0x0100, 0x0E26},
      {"the return address on a counter's low byte, about to carry", 2, 0, 0x0100, 0x0E27, 0x0E27},
      {"the return address above the counters", 2, 1, 0x0100, 0x0E2B},
      {"D on $0B85", 2, 0, 0x0B84, 0x1F00},
      {"D on $0B86, permuted", 2, 1, 0x0B86, 0x1F00},
  };
  constexpr uint32_t kCells = 40;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Fixture f(k.cls, 0x82AC, true);
    f.cpu.dp = k.dp;
    f.cpu.sp = k.sp;
    f.w->scan_order = k.order;
    const uint32_t W = KvWorldWidth(f.w), H = KvWorldHeight(f.w);
    // The cells in the scan's order from 30 before a row's (pass's) end, the last one left
    // to the game.
    uint32_t first = 0;
    for (uint32_t i = 0; i <= kCells; ++i) {
      const uint32_t step = W - 30 + i, k_in_pass = step % W, pass = 7 + step / W;
      const uint32_t col = k.order == 1 ? (W / 4 + 1) * k_in_pass % W : k_in_pass;
      const uint32_t row = k.order == 1 ? (pass + k_in_pass * (H / 8 + 1)) % H : pass;
      KvWorldPutCell(f.w, int32_t(col), int32_t(row), i == kCells ? 127 : palette[(i * 7 + i / 3) % 8]);
      if (i == 0) {
        first = row * W + col;
        f.w->scan_column = uint16_t(col);
        f.w->scan_row = uint16_t(row);
      }
    }
    for (uint32_t i = 0; i < 0x2000; ++i) f.wram[i] = uint8_t(i * 13 + 5);
    if (k.full) f.wram[k.full] = 0xFF;
    f.wram[k.dp] = uint8_t(first * 2);
    f.wram[k.dp + 1] = uint8_t(first * 2 >> 8);
    uint8_t header[80];
    std::memcpy(header, f.w, sizeof header);
    // The state after each step: the record, the low 8 KiB of work RAM (all the cells
    // write) and the world's header.
    struct State {
      Interp816 cpu;
      std::vector<uint8_t> low;
      std::vector<uint8_t> header;
    };
    auto state = [&](const Interp816 &cpu, const std::vector<uint8_t> &wram) {
      const auto *h = reinterpret_cast<const uint8_t *>(f.w);
      return State{cpu, std::vector<uint8_t>(wram.begin(), wram.begin() + 0x2000), std::vector<uint8_t>(h, h + 80)};
    };
    // The cells one step each: the state after every cell by the cycles so far.
    std::memcpy(static_cast<void *>(f.w), header, sizeof header);
    std::vector<std::pair<uint64_t, State>> cells;
    std::vector<uint8_t> last_wram;
    {
      Interp816 cpu = f.cpu;
      std::vector<uint8_t> wram = f.wram;
      uint64_t cycles = 0;
      while (const uint32_t c = KvWorldGuestSweepStageStep(f.w, &cpu, wram.data(), rom.data(), uint32_t(rom.size()), 256)) {
        cycles += c;
        cells.emplace_back(cycles, state(cpu, wram));
        ASSERT_LT(cells.size(), 1000u);
      }
      last_wram = wram;
    }
    ASSERT_FALSE(cells.empty());
    uint32_t most = 0;
    for (uint32_t budget = 257; budget <= 6 * 256; ++budget) {
      SCOPED_TRACE(budget);
      std::memcpy(static_cast<void *>(f.w), header, sizeof header);
      Interp816 cpu = f.cpu;
      std::vector<uint8_t> wram = f.wram;
      uint64_t cycles = 0;
      size_t at = 0;  // the cells taken so far
      while (const uint32_t c = KvWorldGuestSweepStageStep(f.w, &cpu, wram.data(), rom.data(), uint32_t(rom.size()),
                                                           budget)) {
        EXPECT_LE(c, budget);
        most = std::max(most, c);
        cycles += c;
        // The step ends where the cells one at a time pass, after as many as its budget held.
        while (at < cells.size() && cells[at].first < cycles) ++at;
        ASSERT_LT(at, cells.size());
        ASSERT_EQ(cells[at].first, cycles);
        const State got = state(cpu, wram), &want = cells[at].second;
        kvtest::ExpectSameRecord(want.cpu, got.cpu);
        EXPECT_TRUE(want.low == got.low);
        EXPECT_TRUE(want.header == got.header);
        // It took each cell with 256 cycles or more left, and stopped with less (or at the end).
        const uint64_t before_last = at > 0 ? cells[at - 1].first : 0;
        if (before_last > cycles - c) {
          EXPECT_LE(before_last - (cycles - c), budget - 256u) << "a cell taken with less than 256 cycles left";
        }
        if (at + 1 < cells.size()) {
          EXPECT_LT(budget - c, 256u) << "the step stopped before a cell its budget held";
        }
        if (HasFailure()) return;
      }
      EXPECT_EQ(at + 1, cells.size());
      EXPECT_TRUE(wram == last_wram);  // and nothing above the low 8 KiB
    }
    // Where a cell's writes meet the next one's pointer the run stops after one cell.
    const bool pointer_met = k.dp == 0x0B84 || k.dp == 0x0B86 || k.dp == 0x0E28;
    EXPECT_EQ(most > 2 * 256, !pointer_met);
  }
}

}  // namespace
