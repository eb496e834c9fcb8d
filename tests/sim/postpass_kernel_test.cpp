// The Postpass kernel against the executor: the decay of field 4, the decay of field 7 and
// the mean of field 4, laid out at the game's addresses in a synthetic image (the fixture
// postpass_routines.s), run once through the host's path (world hook, guest window,
// translated handler per instruction) and once through the kernel with the host's path
// taking what it declines, at every split of the budget and in single steps: on the game's
// own tables and on worlds of every size class. Beside them: the bind, the decay's values,
// the fused compare, the mean's exits and the entry guards.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/world/guest_runtime.h"
#include "sim/routing/kernel_dispatch.h"
#include "sim/kernels/engine/engine_run.h"
#include "sim/kernels/kernel_services.h"
#include "kernel_differential.h"
#include "sim_test_util.h"
#include "support/fixtures.h"
#include "support/lorom.h"

namespace {

using simtest::EveryBudget;
using simtest::Routine;

constexpr uint16_t kDecay4 = 0x88F3, kDecay7 = 0x891F, kMean = 0xB66A;
constexpr uint16_t kDp = 0x1800, kSp = 0x1F00;
// The game's tables in work RAM (offset $10000 is $7F:0000).
constexpr uint32_t kGuestField0 = 0x16B00, kGuestField4 = 0x199E0, kGuestField7 = 0x1AE62;

std::vector<uint8_t> Image() {
  return kvtest::LoRomBuilder(512 * 1024, 0x00).Put(3, 0x8000, kvtest::Fixture("postpass_routines")).Build();
}

uint32_t PostpassStep(Routine &r, uint32_t budget) {
  return budget ? KvPostpassStep(r.world, r.cpu.get(), r.bus.wram.data(), budget)
                : KvPostpassInstructionStep(r.world, r.cpu.get(), r.bus.wram.data());
}

// Traffic values around the decay's edges; 130, 140 and 151 overflow the subtraction (V),
// and a cell below 24 after them clears it.
constexpr uint8_t kTraffic[] = {0, 23, 24, 130, 0, 199, 200, 255, 140, 10, 1, 151, 0, 60, 25, 201};
constexpr int16_t kWords[] = {0, 1, -2, -1, 300, -300, 201, -201, 200, -200, 5, -5, 2};

uint8_t Traffic(uint32_t i) { return kTraffic[i % sizeof kTraffic]; }
uint16_t Word(uint32_t i) { return uint16_t(kWords[i % (sizeof kWords / sizeof kWords[0])]); }
// Land value: most cells have none, so that the mean's sum both carries and skips.
uint8_t Land(uint32_t i) { return i % 3 ? uint8_t(i) : 0; }

struct PostpassKernel : ::testing::Test {
  std::vector<uint8_t> image = Image();
  std::string bind_lines;
  void SetUp() override {
    KvProgramForgetImage();
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvProgramEnable(true);
    KvWorldGuestBindRom(image.data(), uint32_t(image.size()));
    testing::internal::CaptureStderr();
    KvDispatchBindRom(image.data(), uint32_t(image.size()));  // the other kernels' decode disagrees
    bind_lines = testing::internal::GetCapturedStderr();
  }
  void TearDown() override {
    simtest::ForgetGuestState();
  }
};

TEST_F(PostpassKernel, BindDecodesTheRoutinesAndRefusesOtherImages) {
  EXPECT_EQ(bind_lines.find("Postpass disabled"), std::string::npos) << bind_lines;
  EXPECT_TRUE(kKvPostpassKernel.engine->enabled);
  EXPECT_EQ(kKvPostpassKernel.engine->sites, 76u);
  EXPECT_TRUE(KvDispatchOwns(KV_KERNEL_POSTPASS, 3, 0xB6A9));  // the range; the kernel declines there
  EXPECT_FALSE(KvDispatchOwns(KV_KERNEL_POSTPASS, 3, 0xB6BD));
  EXPECT_TRUE(KvDispatchRunsWithoutWorld(3, kMean));
  struct Case {
    const char *what;
    uint16_t at;
    std::vector<uint8_t> bytes;
    const char *line;
  };
  const Case cases[] = {
      {"STZ $02 as two NOPs: one site more", 0xB66E, {0xEA, 0xEA}, "Postpass disabled: site count differs"},
      {"SEP #$10 before the mean's loop: another width", 0xB674, {0xE2, 0x10},
       "Postpass disabled: width differs from the routine's"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> other = image;
    std::memcpy(&other[kvtest::LoRomBuilder::Offset(3, c.at)], c.bytes.data(), c.bytes.size());
    testing::internal::CaptureStderr();
    KvDispatchBindRom(other.data(), uint32_t(other.size()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    KvWorld *w = simtest::FreshWorld(1);
    Routine r(other, w, kDecay4, kDp, kSp);
    const Interp816 before = *r.cpu;
    EXPECT_EQ(PostpassStep(r, 100000), 0u);
    EXPECT_EQ(PostpassStep(r, 0), 0u);
    kvtest::ExpectSameRecord(before, *r.cpu);
  }
  KvDispatchBindRom(image.data(), uint32_t(image.size()));
}

// ---- against the executor ------------------------------------------------------------------

// The game's own tables, the whole routine from its entry, direct pages with a zero and a
// non-zero low byte.
TEST_F(PostpassKernel, MatchesTheExecutorOnTheGameTables) {
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 0;
  auto tables = [](Routine &r, bool land) {
    for (uint32_t i = 0; i < 3000; ++i) {
      r.bus.wram[kGuestField4 + i] = Traffic(i);
      r.bus.wram[kGuestField0 + i] = land ? Land(i) : 0;
    }
    for (uint32_t i = 0; i < 195; ++i) r.Put(kGuestField7 + 2 * i, Word(i));
    r.cpu->v = 1;
  };
  struct Case {
    const char *what;
    uint16_t pc;
    bool land;
  };
  const Case cases[] = {{"field 4 decay", kDecay4, true},
                        {"field 7 decay", kDecay7, true},
                        {"mean", kMean, true},
                        {"mean without a land value", kMean, false}};
  for (const Case &c : cases)
    for (uint16_t dp : {kDp, uint16_t(kDp + 0x21)}) {
      SCOPED_TRACE(testing::Message() << c.what << ", D " << std::hex << dp);
      simtest::CompareWithExecutor(image, [&](Routine &r) { tables(r, c.land); }, w, c.pc, dp, kSp, PostpassStep,
                                   EveryBudget(c.pc == kDecay4 ? 40 : 50));
      if (HasFailure()) return;
    }
}

// The last cells of each loop on an active world of each class up to 1920 x 1600 (the field
// byte index and the fused compares take over at 480 x 400, 960 x 800 and 1920 x 1600),
// entered at the loop's head with the index where the loop left it (X, and the field byte
// index on the larger worlds); the field stage takes whole cells where the budget allows
// them. One tail ends on a cell whose subtraction overflows (V set) and two cells after it
// that clear V.
TEST_F(PostpassKernel, MatchesTheExecutorOnTheWorld) {
  for (int cls = 1; cls <= 4; ++cls) {
    KvWorld *w = simtest::FreshWorld(cls);
    w->active = 1;
    const uint32_t size4 = KvWorldFieldSizeWorld(w, 4), size7 = KvWorldFieldSizeWorld(w, 7);
    struct Case {
      const char *what;
      uint16_t pc;
      uint32_t start;
      bool m;
    };
    const Case cases[] = {{"field 4 decay", 0x88FA, size4 - 18, true},
                          {"field 4 decay ending on cells that clear V", 0x88FA, size4 - 3, true},
                          {"field 7 decay", 0x8924, size7 - 2 * 14, false},
                          {"mean", 0xB676, size4 - 21, true}};
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "class " << cls << ", " << c.what);
      auto tail = [&](Routine &r) {
        for (uint32_t i = c.start; i < size4; ++i) {
          w->fields[4][i] = Traffic(i);
          w->fields[0][i] = Land(i);
        }
        if (c.start == size4 - 3) {
          w->fields[4][c.start] = 140;
          w->fields[4][c.start + 1] = 10;
          w->fields[4][c.start + 2] = 0;
        }
        for (uint32_t i = c.start; i + 1 < size7; i += 2) {
          w->fields[7][i] = uint8_t(Word(i / 2));
          w->fields[7][i + 1] = uint8_t(Word(i / 2) >> 8);
        }
        w->field_index = c.start;
        r.cpu->x = uint16_t(c.start);
        r.cpu->y = 700;
        r.cpu->mf = c.m;
        r.cpu->v = 0;
        r.Put(kDp, 0xFF00);  // the mean's sum, about to carry
        r.Put(kDp + 2, 7);
      };
      // Every split of a cell on the smaller worlds; on 1920 x 1600 (a costly world to compare
      // whole) the splits around the fused compare and a cell's cost.
      const std::vector<uint32_t> budgets =
          cls < 4 ? EveryBudget(50) : std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 16, 17, 24, 31, 32, 33, 36, 100000};
      simtest::CompareWithExecutor(image, tail, w, c.pc, kDp, kSp, PostpassStep, budgets);
      if (HasFailure()) return;
    }
  }
}

// A whole pass on the 240 x 200 world from the routine's entry, in single steps and with the
// budgets of the kernel batch.
TEST_F(PostpassKernel, MatchesTheExecutorOverAWholeWorldPass) {
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 1;
  auto fields = [&](Routine &r) {
    for (uint32_t i = 0; i < KvWorldFieldSizeWorld(w, 4); ++i) {
      w->fields[4][i] = Traffic(i);
      w->fields[0][i] = Land(i);
    }
    for (uint32_t i = 0; i < KvWorldFieldSizeWorld(w, 7) / 2; ++i) {
      w->fields[7][2 * i] = uint8_t(Word(i));
      w->fields[7][2 * i + 1] = uint8_t(Word(i) >> 8);
    }
    r.cpu->v = 1;
  };
  for (uint16_t pc : {kDecay4, kDecay7, kMean}) {
    SCOPED_TRACE(testing::Message() << std::hex << pc);
    simtest::CompareWithExecutor(image, fields, w, pc, kDp, kSp, PostpassStep, {0, 31, 4096, 100000});
    if (HasFailure()) return;
  }
}

// ---- the routines' edges ---------------------------------------------------------------------

// Runs the kernel until it stops (the routine's RTS to $C000, a call out, or a decline).
void RunOut(Routine &r) {
  while (!r.Done() && PostpassStep(r, 100000)) {
  }
}

TEST_F(PostpassKernel, DecayValues) {
  struct Case {
    uint16_t pc;
    int32_t before, after;
  };
  const Case cases[] = {
      {kDecay4, 23, 0},   {kDecay4, 24, 0},    {kDecay4, 199, 175},  {kDecay4, 200, 166},  {kDecay4, 255, 221},
      {kDecay7, 1, 0},    {kDecay7, -2, -1},   {kDecay7, -1, -200},  {kDecay7, 300, 200},  {kDecay7, -300, -200},
      {kDecay7, 201, 200}, {kDecay7, -201, -200}, {kDecay7, 0, 0},
  };
  KvWorld *w = simtest::FreshWorld(1);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.pc << std::dec << ": " << c.before);
    w->active = 0;
    Routine r(image, w, c.pc, kDp, kSp);
    const uint32_t at = c.pc == kDecay4 ? kGuestField4 + 1234 : kGuestField7 + 2 * 100;
    r.Put(at, uint16_t(c.before));
    const auto before = r.bus.wram;
    RunOut(r);
    ASSERT_TRUE(r.Done());
    EXPECT_EQ(r.cpu->x, c.pc == kDecay4 ? 3000 : 390);
    EXPECT_EQ(c.pc == kDecay4 ? r.bus.wram[at] : int16_t(r.Word(at)), c.after);
    // Only the game's table changed (and the stack's return address was read, not written).
    const uint32_t first = c.pc == kDecay4 ? kGuestField4 : kGuestField7, size = c.pc == kDecay4 ? 3000 : 390;
    for (uint32_t i = 0; i < before.size(); ++i) {
      if (i < first || i >= first + size) {
        ASSERT_EQ(before[i], r.bus.wram[i]) << std::hex << i;
      }
    }
  }
  // With an active world the decay changes the world's field 4 slot, not the game's table.
  w->active = 1;
  w->fields[4][11999] = 200;
  Routine r(image, w, kDecay4, kDp, kSp);
  r.bus.wram[kGuestField4] = 200;
  const auto before = r.bus.wram;
  RunOut(r);
  ASSERT_TRUE(r.Done());
  EXPECT_EQ(w->fields[4][11999], 166);
  EXPECT_EQ(r.cpu->x, 12000);
  EXPECT_TRUE(before == r.bus.wram);
}

TEST_F(PostpassKernel, FusedCompareOnTheLargerWorlds) {
  struct Case {
    const char *what;
    int cls;
    uint16_t pc;
    uint32_t field, step;
    bool last;
    uint32_t cycles;
    uint16_t next;
  };
  const Case cases[] = {
      {"field 4, more cells", 2, 0x8919, 4, 1, false, 3, 0x88FA},
      {"field 4, the last cell", 2, 0x8919, 4, 1, true, 2, 0x891E},
      {"mean, the last cell", 3, 0xB692, 0, 1, true, 2, 0xB697},
      {"field 7, more words", 4, 0x8946, 7, 2, false, 3, 0x8924},
      {"field 7, the last word", 5, 0x8946, 7, 2, true, 2, 0x894B},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KvWorld *w = simtest::FreshWorld(c.cls);
    w->active = 1;
    const uint32_t size = KvWorldFieldSizeWorld(w, c.field);
    const uint32_t index = c.last ? size - c.step : 4 * c.step;
    w->field_index = index;
    Routine r(image, w, c.pc, kDp, kSp);
    r.cpu->x = 0x4321;
    r.cpu->mf = c.field != 7;
    // The fused step needs the branch's cost, no more.
    EXPECT_EQ(KvPostpassStep(w, r.cpu.get(), r.bus.wram.data(), c.cycles - 1), 0u);
    EXPECT_EQ(w->field_index, index);
    EXPECT_EQ(KvPostpassInstructionStep(w, r.cpu.get(), r.bus.wram.data()), c.cycles);
    EXPECT_EQ(w->field_index, index + c.step);
    EXPECT_EQ(r.cpu->x, 0x4321);
    EXPECT_EQ(r.cpu->pc, c.next);
    EXPECT_EQ(r.cpu->cyclesUsed, c.cycles);
  }
  // The index starts at 0 with the routine on the larger worlds, and stays on the smaller.
  for (int cls : {1, 2}) {
    KvWorld *w = simtest::FreshWorld(cls);
    w->active = 1;
    w->field_index = 77;
    Routine r(image, w, kMean, kDp, kSp);
    EXPECT_EQ(KvPostpassInstructionStep(w, r.cpu.get(), r.bus.wram.data()), 3u);
    EXPECT_EQ(w->field_index, cls >= 2 ? 0u : 77u);
  }
}

TEST_F(PostpassKernel, MeanExits) {
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 0;
  // No cell with a land value: $0C05 = 0 and the RTS at $B6A1.
  Routine r(image, w, kMean, kDp, kSp);
  r.Put(0x0C05, 0xAAAA);
  RunOut(r);
  EXPECT_TRUE(r.Done());
  EXPECT_EQ(r.Word(0x0C05), 0);
  // With cells: the call ends at each subroutine, the return address pushed.
  Routine s(image, w, 0xB697, kDp, kSp);
  s.cpu->y = 3;
  EXPECT_GT(PostpassStep(s, 100000), 0u);
  EXPECT_EQ(s.cpu->pc, 0xA421);
  EXPECT_EQ(s.Word(kSp - 1), 0xB6A8);
  EXPECT_EQ(s.Word(kDp + 4), 3);
  s.cpu->pc = 0xB6AC;
  s.cpu->sp = kSp;
  EXPECT_EQ(PostpassStep(s, 100000), 3u + 4 + 6);
  EXPECT_EQ(s.cpu->pc, 0xA2F5);
  EXPECT_EQ(s.Word(kSp - 1), 0xB6B3);
  // The instructions the calls return to are not the kernel's.
  for (uint16_t pc : {0xB6A9, 0xB6B4}) {
    Routine t(image, w, pc, kDp, kSp);
    EXPECT_EQ(PostpassStep(t, 100000), 0u);
    EXPECT_EQ(PostpassStep(t, 0), 0u);
    EXPECT_EQ(KvWorldGuestKernelStep(w, t.cpu.get(), t.bus.wram.data(), image.data(), uint32_t(image.size()), 4096), 0u);
  }
  // The dispatcher routes the ranges to the kernel, with or without a world.
  Routine u(image, w, kMean, kDp, kSp);
  EXPECT_GT(KvWorldGuestKernelStep(w, u.cpu.get(), u.bus.wram.data(), image.data(), uint32_t(image.size()), 4096), 0u);
}

TEST_F(PostpassKernel, EntryGuardsAndRefusals) {
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 0;
  struct Case {
    const char *what;
    uint16_t pc;
    void (*change)(Interp816 *);
    uint32_t budget, cycles;  // budget 0: the single step
    uint16_t stop;            // where the call leaves PC (the entry when it declines)
  };
  const Case cases[] = {
      {"plain entry", kDecay4, [](Interp816 *) {}, 3, 3, 0x88F5},
      {"budget below the first instruction", kDecay4, [](Interp816 *) {}, 2, 0, kDecay4},
      {"pending IRQ, interrupts masked", kDecay4, [](Interp816 *c) { c->irqWanted = 1; }, 3, 3, 0x88F5},
      {"pending IRQ, interrupts enabled", kDecay4, [](Interp816 *c) { c->irqWanted = 1, c->i = 0; }, 3, 0, kDecay4},
      {"pending NMI", kDecay4, [](Interp816 *c) { c->nmiWanted = 1; }, 3, 0, kDecay4},
      {"K", kDecay4, [](Interp816 *c) { c->k = 2; }, 3, 0, kDecay4},
      {"DB", kDecay4, [](Interp816 *c) { c->db = 0x7E; }, 3, 0, kDecay4},
      {"emulation", kDecay4, [](Interp816 *c) { c->e = 1; }, 3, 0, kDecay4},
      {"decimal", kDecay4, [](Interp816 *c) { c->d = 1; }, 3, 0, kDecay4},
      {"8-bit index", kDecay4, [](Interp816 *c) { c->xf = 1; }, 3, 0, kDecay4},
      {"waiting", kDecay4, [](Interp816 *c) { c->waiting = 1; }, 3, 0, kDecay4},
      {"stopped", kDecay4, [](Interp816 *c) { c->stopped = 1; }, 3, 0, kDecay4},
      {"D below the window", kDecay4, [](Interp816 *c) { c->dp = 0x0FFF; }, 3, 0, kDecay4},
      {"D above the window", kDecay4, [](Interp816 *c) { c->dp = 0x1FF1; }, 3, 0, kDecay4},
      {"D at the window's top", kDecay4, [](Interp816 *c) { c->dp = 0x1FF0; }, 3, 3, 0x88F5},
      {"S below the window", kDecay4, [](Interp816 *c) { c->sp = 0x1007; }, 3, 0, kDecay4},
      {"S above the window", kDecay4, [](Interp816 *c) { c->sp = 0x1FFC; }, 3, 0, kDecay4},
      {"S just below D's bytes", kDecay4, [](Interp816 *c) { c->sp = kDp - 5; }, 3, 3, 0x88F5},
      {"S meets D's first byte", kDecay4, [](Interp816 *c) { c->sp = kDp - 4; }, 3, 0, kDecay4},
      {"S meets D's last byte", kDecay4, [](Interp816 *c) { c->sp = kDp + 7; }, 3, 0, kDecay4},
      {"S just above D's bytes", kDecay4, [](Interp816 *c) { c->sp = kDp + 8; }, 3, 3, 0x88F5},
      // A block whose width differs from the routine's ends the call before it.
      {"8-bit loop met with m = 0", 0x8918, [](Interp816 *c) { c->mf = 0, c->x = 4; }, 100, 8, 0x88FA},
      {"16-bit loop met with m = 1", 0x8944, [](Interp816 *c) { c->mf = 1, c->x = 4; }, 100, 10, 0x8924},
      // An element past the game's table is neither read nor written.
      {"field 4 index at the table's end", 0x88FA, [](Interp816 *c) { c->mf = 1, c->x = 3000; }, 0, 0, 0x88FA},
      {"field 7 index on the last byte", 0x8924, [](Interp816 *c) { c->mf = 0, c->x = 389; }, 0, 0, 0x8924},
      {"field 7 index on the last word", 0x8924, [](Interp816 *c) { c->mf = 0, c->x = 388; }, 0, 6, 0x8928},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Routine r(image, w, c.pc, kDp, kSp);
    c.change(r.cpu.get());
    const Interp816 before = *r.cpu;
    const auto wram = r.bus.wram;
    EXPECT_EQ(PostpassStep(r, c.budget), c.cycles);
    EXPECT_EQ(r.cpu->pc, c.stop);
    if (c.cycles == 0) {
      kvtest::ExpectSameRecord(before, *r.cpu);
      EXPECT_TRUE(wram == r.bus.wram);
    }
  }
  // On an active world an index past the field's slot is refused the same way.
  w->active = 1;
  Routine r(image, w, 0x8914, kDp, kSp);
  r.cpu->mf = 1;
  r.cpu->x = 12000;
  const Interp816 before = *r.cpu;
  EXPECT_EQ(PostpassStep(r, 100), 0u);
  kvtest::ExpectSameRecord(before, *r.cpu);
}

}  // namespace
