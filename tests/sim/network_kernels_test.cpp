// The Transport and Infrastructure kernels against the executor: the traffic routine and
// the infrastructure routines laid out at the game's addresses in a synthetic image (the
// fixture network_routines.s) run once through the host's path and once through the
// kernel with the host's path taking what it declines, at every split of the budget and in
// single steps; registers, flags, work RAM, world and cycles must match. Beside them: the
// real descriptors bind to the image, a single step equals the first step of a run at every
// site, the block-index call leaves the Infrastructure kernel for the Transport kernel and
// comes back, the traffic value's field accesses at the field's end, and the dispatcher's
// steps where the neighbour step declines off the map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/routing/kernel_dispatch.h"
#include "sim/kernels/engine/engine_run.h"
#include "sim/kernels/engine/engine_translate.h"
#include "sim/kernels/kernel_drive.h"
#include "sim/kernels/infrastructure.h"
#include "sim/kernels/kernel_services.h"
#include "sim/kernels/transport.h"
#include "sim/stages/network_steps.h"
#include "kernel_differential.h"
#include "sim_test_util.h"
#include "support/fixtures.h"
#include "support/guest_bus.h"
#include "support/lorom.h"

namespace {

using simtest::Routine;
using simtest::WorldState;
using simtest::WorldChanges;

std::vector<uint8_t> Image() {
  return kvtest::LoRomBuilder(512 * 1024, 0x00).Put(3, 0x8000, kvtest::Fixture("network_routines")).Build();
}

uint32_t TransportStep(Routine &r, uint32_t budget) {
  return budget ? KvTransportStep(r.world, r.cpu.get(), r.bus.wram.data(), r.image.data(), budget)
                : KvTransportInstructionStep(r.world, r.cpu.get(), r.bus.wram.data(), r.image.data());
}
uint32_t InfrastructureStep(Routine &r, uint32_t budget) {
  return budget ? KvInfrastructureStep(r.world, r.cpu.get(), r.bus.wram.data(), r.image.data(), budget)
                : KvInfrastructureInstructionStep(r.world, r.cpu.get(), r.bus.wram.data(), r.image.data());
}

// The dispatcher takes the neighbour subroutine natively; its guest body runs only when
// the native step declines.
uint32_t Neighbour(Routine &r) {
  if (r.cpu->k != 3 || r.cpu->pc != 0xB370) return 0;
  return KvWorldGuestTransportNeighborStep(r.world, r.cpu.get(), r.bus.wram.data(), 100000);
}

struct NetworkKernels : ::testing::Test {
  std::vector<uint8_t> image = Image();
  void SetUp() override {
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
  std::string bind_lines;
};

TEST_F(NetworkKernels, RealDescriptorsBindToTheRoutines) {
  EXPECT_EQ(bind_lines.find("Transport disabled"), std::string::npos) << bind_lines;
  EXPECT_EQ(bind_lines.find("Infrastructure disabled"), std::string::npos) << bind_lines;
  EXPECT_TRUE(kKvTransportKernel.engine->enabled);
  EXPECT_EQ(kKvTransportKernel.engine->sites, 273u);
  EXPECT_TRUE(kKvInfrastructureKernel.engine->enabled);
  EXPECT_EQ(kKvInfrastructureKernel.engine->sites, 322u);
}

// Both kernels begin a run only with 16-bit index registers: with x = 1 a step declines and
// leaves the record as it was, also at a REP (which the run would otherwise take with x = 1);
// with x = 0 the same step runs.
TEST_F(NetworkKernels, RunsBeginOnlyWithSixteenBitIndexes) {
  KvWorld *w = simtest::FreshWorld(3);
  w->active = 1;
  std::vector<std::pair<KvKernel *, uint16_t>> starts = {{kKvTransportKernel.engine, uint16_t(0xB1A5)},
                                                         {kKvInfrastructureKernel.engine, uint16_t(0xA493)}};
  for (KvKernel *kernel : {kKvTransportKernel.engine, kKvInfrastructureKernel.engine})
    for (uint32_t pc = 0x8000; pc <= 0xFFFF; ++pc)
      if ((kernel->flags[pc] & 1) && kernel->opcode[pc] == 0xC2 && KvKernelOwns(kernel, uint16_t(pc))) {
        starts.push_back({kernel, uint16_t(pc)});
        break;
      }
  ASSERT_EQ(starts.size(), 4u);
  for (const auto &[kernel, pc] : starts) {
    SCOPED_TRACE(testing::Message() << std::hex << pc);
    for (uint8_t xf : {1, 0}) {
      std::vector<uint8_t> wram(0x20000, 0);
      Interp816 cpu{};
      cpu.k = cpu.db = 3;
      cpu.i = 1;
      cpu.pc = pc;
      cpu.dp = 0x0120;
      cpu.sp = 0x1F00;
      cpu.xf = xf;
      const Interp816 before = cpu;
      const uint32_t c = KvKernelStep(kernel, w, &cpu, wram.data(), image.data(), uint32_t(image.size()), 1000);
      if (xf) {
        EXPECT_EQ(c, 0u);
        kvtest::ExpectSameRecord(before, cpu);
      } else {
        EXPECT_GT(c, 0u);
      }
    }
  }
}

// ---- Transport ----------------------------------------------------------------------------

// A neighbourhood of the position (col, row): usable cells (2-95, 512 and up), blocked
// ones, and tiles in the kinds' ranges.
void Traffic(Routine &r, int32_t col, int32_t row, uint16_t kind, uint32_t seed) {
  KvWorld *w = r.world;
  static const uint16_t kTiles[] = {20, 30, 50, 70, 90, 520, 1, 300, 120, 210, 310, 410, 610, 710, 640};
  std::mt19937 rng(seed);
  for (int32_t y = row - 8; y <= row + 8; ++y)
    for (int32_t x = col - 8; x <= col + 8; ++x)
      if (KvWorldContains(w, x, y)) KvWorldPutCell(w, x, y, uint16_t(kTiles[rng() % 15] | (rng() & 0x8000)));
  for (uint32_t i = 0; i < KvWorldFieldSizeWorld(w, 4); i += 7) w->fields[4][i] = uint8_t(i * 31);
  w->cells[4] = uint16_t(col);
  w->cells[5] = uint16_t(row);
  r.bus.wram[0x0B85] = uint8_t(col);
  r.bus.wram[0x0B86] = uint8_t(row);
  r.Put(0x0C60, uint16_t(seed * 7919));
  r.cpu->a = kind;
}

TEST_F(NetworkKernels, TransportMatchesTheExecutor) {
  struct Case {
    int cls;
    int32_t col, row;
    uint16_t kind;  // 3 puts the range tables' index out of their three entries
    uint32_t seed;
  };
  // The corner makes neighbours outside the world (the native step declines, the guest's
  // body answers) and cells off the map for the bounds subroutine; the 240 x 200 world leaves
  // the move subroutine to the guest; the larger ones compare against their own size.
  const Case cases[] = {
      {1, 100, 60, 0, 1}, {1, 1, 0, 1, 2}, {1, 238, 198, 2, 3}, {2, 300, 250, 0, 4},
      {2, 479, 399, 3, 5}, {3, 700, 600, 1, 6}, {3, 2, 798, 2, 7}, {1, 120, 100, 3, 8},
  };
  uint64_t native = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << c.cls << " at " << c.col << "," << c.row << " kind " << c.kind);
    KvWorld *w = simtest::FreshWorld(c.cls);
    w->active = 1;
    native += simtest::CompareWithExecutor(
        image, [&](Routine &r) { Traffic(r, c.col, c.row, c.kind, c.seed); }, w, 0xB1A5, 0x0120, 0x1F00,
        TransportStep, simtest::EveryBudget(c.cls == 1 ? 70 : 24), Neighbour);
    if (HasFailure()) return;
  }
  EXPECT_GT(native, 0u);
}

// The step subroutine ($B318, returning to $C000) from random states: its random draw
// ($B325 JSR $907E, the game's raw routine) runs inside the kernel's run through the math
// kernels, cut at every cycle of the budget, and the executor finishes what a cut leaves.
TEST_F(NetworkKernels, StepDrawsInsideTheRun) {
  std::mt19937 rng(29);
  uint64_t native = 0;
  for (int n = 0; n < 4; ++n) {
    const int cls = 1 + n % 2;
    const int32_t col = int32_t(rng() % (cls == 1 ? 240 : 480));
    const int32_t row = int32_t(rng() % (cls == 1 ? 200 : 400));
    const uint32_t seed = rng();
    SCOPED_TRACE(testing::Message() << "class " << cls << " at " << col << "," << row);
    KvWorld *w = simtest::FreshWorld(cls);
    w->active = 1;
    auto setup = [&](Routine &r) {
      Traffic(r, col, row, uint16_t(seed & 3), seed);
      std::mt19937 state(seed);
      for (uint32_t at = 0x0CCF; at < 0x0CDD; at += 2) r.Put(at, uint16_t(state()));
      r.Put(0x0C53, uint16_t(state() % 6));  // the direction to avoid (5: none)
      r.Put(0x0C13, uint16_t(state() % 20));
      r.cpu->a = uint16_t(state());
    };
    native += simtest::CompareWithExecutor(image, setup, w, 0xB318, 0x0120, 0x1F00, TransportStep,
                                           simtest::EveryBudget(300), Neighbour);
    if (HasFailure()) return;
    // With room for it the draw is the run's: it does not end at the call.
    Routine r(image, w, 0xB318, 0x0120, 0x1F00);
    setup(r);
    const uint16_t word = r.Word(0x0CCF);
    const uint32_t c = KvTransportStep(w, r.cpu.get(), r.bus.wram.data(), image.data(), 100000);
    EXPECT_GT(c, 200u);
    EXPECT_FALSE(r.cpu->pc >= 0x907E && r.cpu->pc <= 0x90A6) << std::hex << r.cpu->pc;
    EXPECT_NE(r.Word(0x0CCF), word);
    EXPECT_EQ(r.Word(0x0CD1), word);
  }
  EXPECT_GT(native, 0u);
}

// ---- Infrastructure -------------------------------------------------------------------------

// Y for the table reads, X for the map accesses and the world's tile cursor.
void Tour(Routine &r, uint16_t y, uint32_t cursor, int16_t dx, uint32_t seed) {
  KvWorld *w = r.world;
  simtest::FillRandom(reinterpret_cast<uint8_t *>(w->tiles), size_t(KvWorldWidth(w)) * KvWorldHeight(w) * 2, seed);
  simtest::FillRandom(w->fields[4], KvWorldFieldSizeWorld(w, 4), seed + 1);
  w->tile_cursor[0] = cursor;
  w->cells[4] = 40;
  w->cells[5] = 30;
  const uint16_t D = r.cpu->dp;
  r.Put(D + 0x10, y);
  r.Put(D + 0x12, uint16_t(cursor + uint32_t(dx)));
  r.Put(0x0C60, uint16_t(seed));
}

TEST_F(NetworkKernels, InfrastructureMatchesTheExecutor) {
  struct Case {
    int cls;
    uint16_t pc;
    uint16_t y;
    uint32_t cursor;
    int16_t dx;
  };
  // $A493 runs every routine of the first range (it calls $A53B, which goes on into $A5D6
  // and calls $A70C, and falls into $A503, which calls the block index); $A73D calls $A78B.
  // Y of 30 crosses pages in the tables, 1,024 is refused; no cursor gives map windows
  // without bytes; an X far below the cursor reaches before the map.
  const Case cases[] = {
      {1, 0xA493, 5, 2 * (30 * 240 + 40), 2},     {2, 0xA493, 30, 2 * (300 * 480 + 7), -6},
      {3, 0xA493, 1024, 2 * (700 * 960 + 900), 0}, {1, 0xA493, 700, kKvWorldNoCursor, 4},
      {3, 0xA73D, 21, 20, -30},                    {2, 0xA73D, 1023, 2 * 1000, 100},
      {1, 0xA7DA, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << c.cls << " at " << std::hex << c.pc << " y " << c.y);
    KvWorld *w = simtest::FreshWorld(c.cls);
    w->active = 1;
    simtest::CompareWithExecutor(
        image, [&](Routine &r) { Tour(r, c.y, c.cursor, c.dx, c.y + c.pc); }, w, c.pc, 0x0120, 0x1F00,
        InfrastructureStep, simtest::EveryBudget(c.cls == 1 ? 60 : 20));
    if (HasFailure()) return;
  }
}

// The Infrastructure routines' tour entered at `pc`, the random state words $0CCF-$0CDC filled
// from `pc`: the setup of the runs through the routines' random draws.
auto DrawTour(uint16_t pc) {
  return [pc](Routine &r) {
    Tour(r, 40, 2 * (300 * 480 + 7), 2, pc);
    std::mt19937 state(pc);
    for (uint32_t at = 0x0CCF; at < 0x0CDD; at += 2) r.Put(at, uint16_t(state()));
  };
}

// The routines' random draws (JSR $907E, the game's raw routine) run inside the kernel's run
// through the math kernels, cut at every cycle of the budget, with the executor finishing what
// a cut leaves; with room for them a run goes past every draw to the block-index call.
TEST_F(NetworkKernels, InfrastructureDrawsInsideTheRun) {
  for (uint16_t pc : {0xA493, 0xA53B, 0xA73D}) {
    SCOPED_TRACE(testing::Message() << "at " << std::hex << pc);
    KvWorld *w = simtest::FreshWorld(2);
    w->active = 1;
    const auto setup = DrawTour(pc);
    const uint64_t native = simtest::CompareWithExecutor(image, setup, w, pc, 0x0120, 0x1F00, InfrastructureStep,
                                                         simtest::EveryBudget(260));
    EXPECT_GT(native, 0u);
    if (HasFailure()) return;
    Routine r(image, w, pc, 0x0120, 0x1F00);
    setup(r);
    const uint16_t word = r.Word(0x0CCF);
    const uint32_t c = KvInfrastructureStep(w, r.cpu.get(), r.bus.wram.data(), image.data(), 100000);
    EXPECT_GT(c, 200u);
    EXPECT_FALSE(r.cpu->pc >= 0x907E && r.cpu->pc <= 0x90A6) << std::hex << r.cpu->pc;
    EXPECT_NE(r.Word(0x0CCF), word);
  }
}

// The call of the block index at $A50E: with room for the hook's subroutine the Infrastructure
// kernel's run goes through it (the hook's body and the return) on to the routine's return, at
// every class. A run cut at $A29A ends there; the dispatcher gives $A29A to the Transport
// kernel alone, which takes it and brings PC to $A511, where the Infrastructure kernel goes on.
// Both ways end in the same state.
TEST_F(NetworkKernels, BlockIndexCallInsideTheRunOrAcrossToTheTransportKernel) {
  EXPECT_TRUE(KvDispatchOwns(KV_KERNEL_TRANSPORT, 3, 0xA29A));
  EXPECT_FALSE(KvDispatchOwns(KV_KERNEL_INFRASTRUCTURE, 3, 0xA29A));
  for (int cls : {1, 2, 3}) {
    SCOPED_TRACE(testing::Message() << "class " << cls);
    KvWorld *whole_world = simtest::FreshWorld(cls), *cut_world = simtest::FreshWorld(cls);
    whole_world->active = cut_world->active = 1;
    Routine whole(image, whole_world, 0xA50E, 0x0120, 0x1F00), cut(image, cut_world, 0xA50E, 0x0120, 0x1F00);
    for (Routine *r : {&whole, &cut}) {
      Tour(*r, 5, 2 * (30 * 240 + 7), 0, 9);
      r->cpu->a = 0x2010;
    }
    EXPECT_EQ(KvInfrastructureStep(whole_world, whole.cpu.get(), whole.bus.wram.data(), image.data(), 1000), 64u);
    EXPECT_TRUE(whole.Done()) << std::hex << whole.cpu->pc;
    if (cls == 2) {
      EXPECT_EQ(whole_world->block_index[0], 0x10u + 0x20u * 240);
    }

    Interp816 *cpu = cut.cpu.get();
    uint8_t *wram = cut.bus.wram.data();
    EXPECT_EQ(KvInfrastructureStep(cut_world, cpu, wram, image.data(), 11), 6u);
    EXPECT_EQ(cpu->pc, 0xA29A);
    EXPECT_EQ(KvTransportStep(cut_world, cpu, wram, image.data(), 5), 0u);
    EXPECT_EQ(KvTransportStep(cut_world, cpu, wram, image.data(), 1000), 6u);
    EXPECT_EQ(cpu->pc, 0xA511);
    EXPECT_EQ(cpu->mf, 1);
    EXPECT_EQ(KvInfrastructureStep(cut_world, cpu, wram, image.data(), 1000), 64u - 12u);
    EXPECT_TRUE(cut.Done()) << std::hex << cpu->pc;

    Interp816 expected = *whole.cpu;
    expected.user = cpu->user;  // each routine's own bus
    kvtest::ExpectSameRecord(expected, *cpu);
    EXPECT_EQ(whole.bus.wram, cut.bus.wram);
    EXPECT_EQ(whole_world->block_index[0], cut_world->block_index[0]);
    if (HasFailure()) return;
  }
}

// The dispatcher declines a PC that no callee takes at once, from a map of such PCs that
// follows the kernels' binding: a kernel disabled by another image and bound again takes
// its PCs again.
TEST_F(NetworkKernels, DispatcherFollowsTheKernelsBinding) {
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 1;
  const std::vector<uint8_t> other = kvtest::LoRomBuilder(512 * 1024, 0x00).Build();
  auto step = [&](uint16_t pc) {
    Routine r(image, w, pc, 0x0120, 0x1F00);
    Traffic(r, 100, 60, 0, 1);
    return KvWorldGuestKernelStep(w, r.cpu.get(), r.bus.wram.data(), image.data(), uint32_t(image.size()), 4096);
  };
  testing::internal::CaptureStderr();
  KvDispatchBindRom(other.data(), uint32_t(other.size()));
  KvDispatchInstall(nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(step(0xB1A5), 0u);
  testing::internal::CaptureStderr();
  KvDispatchBindRom(image.data(), uint32_t(image.size()));
  testing::internal::GetCapturedStderr();
  EXPECT_GT(step(0xB1A5), 0u);
  EXPECT_EQ(step(0x8000), 0u);
}

// The single-instruction step finds a PC's kernel in the dispatcher's owner table under the
// default table; a copy of the default table installed as a table of its own asks the kernels
// one by one. Both, over every bank-3 PC from the same state in the same order, take the same
// instructions with the same results, with an active world and without one.
TEST_F(NetworkKernels, InstructionStepOwnerTableAgreesWithTheKernels) {
  KvWorld *w = simtest::FreshWorld(2);
  Routine r(image, w, 0xA493, 0x0120, 0x1F00);
  Tour(r, 30, 2 * (300 * 480 + 7), -6, 10);
  const WorldState start(w);
  const auto wram = r.bus.wram;
  const Interp816 cpu = *r.cpu;
  struct Outcome {
    uint32_t cycles;
    uint16_t pc, a, x, y, sp;
  };
  auto pass = [&](const KvDispatchTable *table) {
    KvDispatchInstall(table);
    start.Restore(w);
    r.bus.wram = wram;
    std::vector<Outcome> out;
    for (uint8_t active : {1, 0}) {
      w->active = active;
      for (uint32_t pc = 0; pc < 65536; ++pc) {
        *r.cpu = cpu;
        r.cpu->pc = uint16_t(pc);
        const uint32_t c =
            KvWorldGuestInstructionStep(w, r.cpu.get(), r.bus.wram.data(), image.data(), uint32_t(image.size()));
        out.push_back({c, r.cpu->pc, r.cpu->a, r.cpu->x, r.cpu->y, r.cpu->sp});
      }
    }
    return out;
  };
  const KvDispatchTable copy = *KvDispatchDefaultTable();
  testing::internal::CaptureStderr();  // installing binds the other kernels again
  const std::vector<Outcome> looked_up = pass(nullptr), asked = pass(&copy);
  KvDispatchInstall(nullptr);
  testing::internal::GetCapturedStderr();
  uint32_t taken = 0;
  for (size_t i = 0; i < looked_up.size(); ++i) {
    const Outcome &a = looked_up[i], &b = asked[i];
    SCOPED_TRACE(testing::Message() << "pc " << std::hex << (i & 0xFFFF) << (i > 0xFFFF ? " inactive" : ""));
    ASSERT_EQ(a.cycles, b.cycles);
    ASSERT_TRUE(a.pc == b.pc && a.a == b.a && a.x == b.x && a.y == b.y && a.sp == b.sp);
    taken += a.cycles != 0;
  }
  EXPECT_GT(taken, 500u);  // both kernels' sites (273 + 320) and more
}

// One dispatcher step of a run: the run's budget, the step's cycles (0: declined, the host's
// path took the instruction) and the record it left.
struct RunStep {
  uint32_t budget, cycles;
  Interp816 cpu;
};

// The dispatcher's lanes: the batch with the budget, and at budget 0 the single-instruction
// step.
uint32_t DispatcherStep(Routine &r, uint32_t budget) {
  uint8_t *wram = r.bus.wram.data();
  const uint32_t size = uint32_t(r.image.size());
  if (!budget) return KvWorldGuestInstructionStep(r.world, r.cpu.get(), wram, r.image.data(), size);
  return KvWorldGuestBatchStep(r.world, r.cpu.get(), wram, r.image.data(), size, budget);
}

// The probe ($B3B0, returning to $C000) from cells where the neighbour step declines: the
// corners, whose neighbours lie off the map in two directions each (and on it in the other
// two), and positions that are themselves off the map past the last column or above the first
// row (the byte rebuilt around the world's anchor on the larger worlds). Each of the probe's
// four calls of $B370 goes through the dispatcher: the row's one stage taken at once, the
// Transport kernel's single step known to decline there, the guest's body where the step
// declines, the kernel's run again from the "none" exit. At every split of the budget, with
// the translated code and without it, the end is the executor's, and (with `step_for_step`)
// every step is the one the dispatcher's walk of its whole choice would take.
void ProbeOffTheMap(const std::vector<uint8_t> &image, const std::vector<int> &classes,
                    const std::vector<uint32_t> &budgets, bool step_for_step) {
  enum Where { kTopLeft, kBottomRight, kColumnOff, kRowOff };
  for (bool translated : {true, false}) {
    KvKernelSetTranslated(translated);
    testing::internal::CaptureStderr();
    KvDispatchBindRom(image.data(), uint32_t(image.size()));
    testing::internal::GetCapturedStderr();
    for (int cls : classes) {
      KvWorld *w = simtest::FreshWorld(cls);
      w->active = 1;
      const int32_t width = int32_t(KvWorldWidth(w)), height = int32_t(KvWorldHeight(w));
      for (Where where : {kTopLeft, kBottomRight, kColumnOff, kRowOff}) {
        SCOPED_TRACE(testing::Message() << (translated ? "translated" : "engine") << ", class " << cls << ", case "
                                        << int(where));
        const int32_t col = where == kTopLeft ? 0 : where == kRowOff ? width / 2 : width - 1;
        const int32_t row = where == kTopLeft || where == kRowOff ? 0 : where == kColumnOff ? height / 2 : height - 1;
        auto setup = [&](Routine &r) {
          Traffic(r, col, row, 0, uint32_t(cls * 4 + where));
          if (where == kColumnOff) r.bus.wram[0x0B85] = uint8_t(width);  // one past the last column
          if (where == kRowOff) r.bus.wram[0x0B86] = 0xFF;               // one above the first row
          r.Put(0x0C55, uint16_t(2 * (where % 3)));
        };
        // Step for step (below) starts where the comparison with the executor started.
        const std::unique_ptr<WorldState> start(step_for_step && translated ? new WorldState(w) : nullptr);
        const uint64_t native = simtest::CompareWithExecutor(image, setup, w, 0xB3B0, 0x0120, 0x1F00, DispatcherStep,
                                                             budgets, Neighbour);
        EXPECT_GT(native, 0u);
        if (testing::Test::HasFailure()) break;
        // Step for step, the dispatcher's lookups (the default table) and its walk of every
        // step of the choice (a copy of the table installed as one of its own) answer alike
        // (the dispatcher's own concern: once, with the translated code).
        if (!start) continue;
        auto steps = [&](const KvDispatchTable *table) {
          testing::internal::CaptureStderr();  // installing binds the other kernels again
          KvDispatchInstall(table);
          testing::internal::GetCapturedStderr();
          std::vector<RunStep> out;
          for (uint32_t budget : budgets) {
            start->Restore(w);
            Routine r(image, w, 0xB3B0, 0x0120, 0x1F00);
            setup(r);
            for (int n = 0; n < 100000 && !r.Done(); ++n) {
              const uint32_t c = DispatcherStep(r, budget);
              out.push_back({budget, c, *r.cpu});
              out.back().cpu.user = nullptr;
              if (!c) r.HostStep();
            }
          }
          return out;
        };
        const KvDispatchTable copy = *KvDispatchDefaultTable();
        const std::vector<RunStep> looked_up = steps(nullptr), walked = steps(&copy);
        testing::internal::CaptureStderr();
        KvDispatchInstall(nullptr);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(looked_up.size(), walked.size());
        for (size_t i = 0; i < looked_up.size(); ++i) {
          SCOPED_TRACE(testing::Message() << "budget " << looked_up[i].budget << ", step " << i);
          EXPECT_EQ(looked_up[i].cycles, walked[i].cycles);
          kvtest::ExpectSameRecord(walked[i].cpu, looked_up[i].cpu);
          if (testing::Test::HasFailure()) break;
        }
        if (testing::Test::HasFailure()) break;
      }
      if (testing::Test::HasFailure()) break;
    }
    if (testing::Test::HasFailure()) break;
  }
  KvKernelSetTranslated(true);
  testing::internal::CaptureStderr();
  KvDispatchBindRom(image.data(), uint32_t(image.size()));
  testing::internal::GetCapturedStderr();
}

// On the 240 x 200 world at every budget up to one that covers a neighbour step and what
// follows it; on the 480 x 400 world (the rebuilt coordinates) at the budgets about one
// neighbour step's cost (58 to 70 cycles there), below which the step declines on its budget
// before it looks at the map.
TEST_F(NetworkKernels, DispatcherWhereTheNeighbourIsOffTheMap) {
  ProbeOffTheMap(image, {1}, simtest::EveryBudget(100), true);
  if (HasFailure()) return;
  ProbeOffTheMap(image, {2}, {0, 1, 3, 57, 58, 59, 64, 65, 66, 69, 70, 71, 100000}, true);
}

// The larger worlds (whose state takes long to restore at every budget): up to 960 x 800 at
// every budget that cuts the probe, the two largest at every budget that cuts its first
// neighbour steps, against the executor.
TEST_F(NetworkKernels, DispatcherWhereTheNeighbourIsOffTheMapOnTheLargerWorldsSlow) {
  ProbeOffTheMap(image, {2, 3}, simtest::EveryBudget(160), true);
  if (HasFailure()) return;
  ProbeOffTheMap(image, {4, 5}, simtest::EveryBudget(80), false);
}

// ---- both ---------------------------------------------------------------------------------

// The pre-decoded sites against the engine's general path over both routines: the same
// runs step for step (the host's path taking what the kernels decline), at several budgets
// and in single steps, must leave the same record, work RAM and world.
TEST_F(NetworkKernels, PredecodedSitesMatchTheGeneralPath) {
  struct Outcome {
    std::vector<uint32_t> steps;
    Interp816 cpu;
    std::vector<uint8_t> wram;
    WorldState world;
  };
  struct Case {
    int cls;
    uint16_t pc;
    simtest::StepFn step;
    std::function<void(Routine &)> setup;
  };
  const Case cases[] = {
      {1, 0xB1A5, TransportStep, [](Routine &r) { Traffic(r, 100, 60, 0, 1); }},
      {2, 0xB1A5, TransportStep, [](Routine &r) { Traffic(r, 479, 399, 3, 5); }},
      {3, 0xB1A5, TransportStep, [](Routine &r) { Traffic(r, 700, 600, 1, 6); }},
      {1, 0xA493, InfrastructureStep, [](Routine &r) { Tour(r, 5, 2 * (30 * 240 + 40), 2, 9); }},
      {2, 0xA493, InfrastructureStep, [](Routine &r) { Tour(r, 30, 2 * (300 * 480 + 7), -6, 10); }},
      {3, 0xA73D, InfrastructureStep, [](Routine &r) { Tour(r, 21, 20, -30, 11); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << c.cls << " at " << std::hex << c.pc);
    KvWorld *w = simtest::FreshWorld(c.cls);
    w->active = 1;
    const WorldState start(w);
    for (uint32_t budget : {0u, 7u, 24u, 100000u}) {
      SCOPED_TRACE(testing::Message() << "budget " << budget);
      auto drive = [&](bool predecoded) {
        KvKernelSetPredecoded(predecoded);
        start.Restore(w);
        Routine r(image, w, c.pc, 0x0120, 0x1F00);
        c.setup(r);
        std::vector<uint32_t> steps;
        for (int n = 0; n < 400000 && !r.Done(); ++n) {
          uint32_t k = c.step(r, budget);
          steps.push_back(k);
          if (!k) k = Neighbour(r);
          if (!k) k = r.HostStep();
          if (!k) break;
        }
        KvKernelSetPredecoded(true);
        Interp816 cpu = *r.cpu;
        cpu.user = nullptr;
        return Outcome{steps, cpu, std::vector<uint8_t>(r.bus.wram.begin(), r.bus.wram.end()), WorldState(w)};
      };
      const Outcome on = drive(true), off = drive(false);
      EXPECT_EQ(on.steps, off.steps);
      kvtest::ExpectSameRecord(off.cpu, on.cpu);
      EXPECT_TRUE(on.wram == off.wram);
      EXPECT_TRUE(on.world == off.world);
      if (HasFailure()) return;
    }
  }
}

// At every instruction site, the single step performs what the first instruction of a run
// with just its cycles performs, and nothing more.
TEST_F(NetworkKernels, SingleStepIsTheFirstStepOfARun) {
  struct Kernel {
    const KvDispatchKernel *k;
    simtest::StepFn step;
  };
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 1;
  Routine proto(image, w, 0, 0x0120, 0x1F00);
  Tour(proto, 12, 2 * (150 * 240 + 50), 2, 77);
  Traffic(proto, 50, 150, 1, 77);
  const WorldState start(w);
  Routine one(image, w, 0, 0x0120, 0x1F00), run(image, w, 0, 0x0120, 0x1F00);
  for (const Kernel &k : {Kernel{&kKvTransportKernel, TransportStep}, Kernel{&kKvInfrastructureKernel, InfrastructureStep}}) {
    SCOPED_TRACE(k.k->descriptor->name);
    const KvKernel *bound = k.k->engine;
    uint32_t compared = 0;
    for (uint32_t pc = 0x8000; pc <= 0xFFFF; ++pc) {
      if (!(bound->flags[pc] & 1)) continue;
      SCOPED_TRACE(testing::Message() << std::hex << pc);
      start.Restore(w);
      for (Routine *r : {&one, &run}) {
        r->bus.wram = proto.bus.wram;
        void *user = r->cpu->user;
        *r->cpu = *proto.cpu;
        r->cpu->user = user;
        r->cpu->pc = uint16_t(pc);
        uint8_t m = 0;
        KvKernelRoutineWidth(bound, uint16_t(pc), &m);
        r->cpu->mf = m;
        r->cpu->x = pc == 0xB280 || pc == 0xB28A ? 5 : 2;
      }
      const uint32_t c = k.step(one, 0);
      if (c == 0) continue;
      const WorldState after(w);
      start.Restore(w);
      EXPECT_EQ(k.step(run, c), c);
      Interp816 expected = *one.cpu;
      expected.user = run.cpu->user;
      kvtest::ExpectSameRecord(expected, *run.cpu);
      EXPECT_EQ(one.bus.wram, run.bus.wram);
      EXPECT_TRUE(WorldState(w) == after);
      ++compared;
      if (HasFailure()) return;
    }
    EXPECT_GT(compared, 200u);
  }
}

// The single step takes nothing at the neighbour site (the native step is the run's alone) and
// changes nothing; at the draw's call it takes the JSR.
TEST_F(NetworkKernels, SingleStepAtTheNativeSites) {
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 1;
  struct Case {
    uint16_t pc;
    uint32_t cycles;
    uint16_t pc_after;
  };
  for (const Case &k : {Case{0xB370, 0, 0xB370}, Case{0xB325, 6, 0x907E}}) {
    SCOPED_TRACE(testing::Message() << std::hex << k.pc);
    Routine r(image, w, k.pc, 0x0120, 0x1F00);
    Traffic(r, 50, 150, 1, 77);
    r.cpu->pc = k.pc;
    const std::vector<uint8_t> wram(r.bus.wram.begin(), r.bus.wram.end());
    EXPECT_EQ(TransportStep(r, 0), k.cycles);
    EXPECT_EQ(r.cpu->pc, k.pc_after);
    if (!k.cycles) {
      EXPECT_TRUE(std::equal(wram.begin(), wram.end(), r.bus.wram.begin()));
    }
  }
}

// The traffic value at the field's last byte on a 480 x 400 world: a 16-bit access is
// refused with nothing changed, an 8-bit one is taken; the same for the store.
TEST_F(NetworkKernels, TrafficValueAtTheFieldsEnd) {
  KvWorld *w = simtest::FreshWorld(2);
  w->active = 1;
  const uint32_t last = KvWorldFieldSizeWorld(w, 4) - 1;
  ASSERT_EQ(last, 47999u);
  w->fields[4][last] = 0x9C;
  for (uint16_t pc : {0xB22C, 0xB23B})
    for (uint8_t m : {0, 1}) {
      SCOPED_TRACE(testing::Message() << std::hex << pc << " m " << int(m));
      Routine r(image, w, pc, 0x0120, 0x1F00);
      r.cpu->mf = m;
      r.cpu->x = uint16_t(last);
      r.cpu->a = 0x1177;
      const Interp816 before = *r.cpu;
      const uint32_t c = KvTransportStep(w, r.cpu.get(), r.bus.wram.data(), image.data(), 5);
      if (!m) {
        EXPECT_EQ(c, 0u);
        kvtest::ExpectSameRecord(before, *r.cpu);
        EXPECT_EQ(w->fields[4][last], 0x9C);
        continue;
      }
      EXPECT_EQ(c, 5u);
      EXPECT_EQ(r.cpu->pc, pc + 4);
      if (pc == 0xB22C) {
        EXPECT_EQ(r.cpu->a, 0x119C);
      } else {
        EXPECT_EQ(w->fields[4][last], 0x77);
      }
    }
}

// The traffic value's load inside a run from the block-index call before it ($B219 on), so
// that the load is the translated code's own: with the block past the field (row and column
// 127 on a 240 x 200 world) the run stops at the load with nothing of it done, as without
// translation; with a block inside, it reads the byte and the run goes on. Each case twice:
// the first opens the window the general way, the second in the code.
// What one kernel run left: its cycles, the CPU record, work RAM and the world.
struct RunOutcome {
  uint32_t cycles;
  Interp816 cpu;
  std::vector<uint8_t> wram;
  WorldChanges world;  // against the world as the run found it
};

TEST_F(NetworkKernels, TrafficValueInsideARunMatchesTheEngine) {
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 1;
  for (uint32_t i = 0; i < KvWorldFieldSizeWorld(w, 4); ++i) w->fields[4][i] = uint8_t(i * 13 + 5);
  const WorldState start(w);
  auto run = [&](bool translated, uint8_t half) {
    KvKernelSetTranslated(translated);
    testing::internal::CaptureStderr();
    KvDispatchBindRom(image.data(), uint32_t(image.size()));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(KvKernelTranslated(kKvTransportKernel.engine), translated && KvKernelTranslatorBuilt());
    start.Restore(w);
    Routine r(image, w, 0xB219, 0x0120, 0x1F00);
    r.cpu->mf = 0;
    r.cpu->a = 0x0040;
    r.cpu->y = 2;
    r.bus.wram[0x0C36] = uint8_t(2 * half);  // the row
    r.bus.wram[0x0C17] = uint8_t(2 * half);  // the column
    std::vector<RunOutcome> out;
    for (int time = 0; time < 2; ++time) {
      Routine again(image, w, 0xB219, 0x0120, 0x1F00);
      again.cpu->mf = r.cpu->mf, again.cpu->a = r.cpu->a, again.cpu->y = r.cpu->y;
      again.bus.wram = r.bus.wram;
      const uint32_t c = KvTransportStep(w, again.cpu.get(), again.bus.wram.data(), image.data(), 200);
      Interp816 cpu = *again.cpu;
      cpu.user = nullptr;
      out.push_back({c, cpu, std::vector<uint8_t>(again.bus.wram.begin(), again.bus.wram.end()), WorldChanges(start, w)});
    }
    KvKernelSetTranslated(true);
    return out;
  };
  for (uint8_t half : {127, 10}) {
    SCOPED_TRACE(testing::Message() << "block row and column " << int(half));
    const uint64_t entries = KvKernelTranslatedEntries();
    const std::vector<RunOutcome> on = run(true, half);
    if (KvKernelTranslatorBuilt()) {
      EXPECT_GT(KvKernelTranslatedEntries(), entries);
    }
    const std::vector<RunOutcome> off = run(false, half);
    for (size_t i = 0; i < on.size(); ++i) {
      EXPECT_EQ(on[i].cycles, off[i].cycles);
      kvtest::ExpectSameRecord(off[i].cpu, on[i].cpu);
      EXPECT_TRUE(on[i].wram == off[i].wram);
      EXPECT_TRUE(on[i].world == off[i].world);
      if (half == 127) EXPECT_EQ(on[i].cpu.pc, 0xB22C);
      else EXPECT_NE(on[i].cpu.pc, 0xB22C);
    }
  }
  testing::internal::CaptureStderr();
  KvDispatchBindRom(image.data(), uint32_t(image.size()));
  testing::internal::GetCapturedStderr();
}

// The neighbour subroutine's "none" exit at $B3AB, where the general path hands the run back
// after the guest's own neighbour step: a run entered there (LDA #0, PLP, RTS, then the probe
// loop after the call at $B3B5) is the same with the translated code, which has a stretch
// from there, as without it, at every split of the budget.
TEST_F(NetworkKernels, RunEnteredAtTheNoNeighbourExitMatchesTheEngine) {
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 1;
  const WorldState start(w);
  auto run = [&](bool translated, uint32_t budget, uint8_t p) {
    KvKernelSetTranslated(translated);
    testing::internal::CaptureStderr();
    KvDispatchBindRom(image.data(), uint32_t(image.size()));
    testing::internal::GetCapturedStderr();
    start.Restore(w);
    Routine r(image, w, 0xB3AB, 0x0120, 0x1F00);
    r.cpu->mf = 0;
    r.cpu->a = 0x1234;
    r.cpu->x = 0x0002;
    r.bus.wram[0x1F01] = p;     // the P the neighbour subroutine pushed
    r.bus.wram[0x1F02] = 0xB7;  // the return from the call at $B3B5
    r.bus.wram[0x1F03] = 0xB3;
    r.bus.wram[0x0C55] = 2;  // the kind's range tables
    r.bus.wram[0x000E + 0x0120] = 1;
    const uint32_t c = KvTransportStep(w, r.cpu.get(), r.bus.wram.data(), image.data(), budget);
    Interp816 cpu = *r.cpu;
    cpu.user = nullptr;
    KvKernelSetTranslated(true);
    return RunOutcome{c, cpu, std::vector<uint8_t>(r.bus.wram.begin(), r.bus.wram.end()), WorldChanges(start, w)};
  };
  for (uint8_t p : {uint8_t(0x00), uint8_t(0x03), uint8_t(0x80)}) {
    for (uint32_t budget = 1; budget <= 120; ++budget) {
      SCOPED_TRACE(testing::Message() << "P " << int(p) << ", budget " << budget);
      const uint64_t entries = KvKernelTranslatedEntries();
      const RunOutcome on = run(true, budget, p);
      // The stretch at $B3AB (LDA #0, 3 cycles) asks for the PLP and RTS it goes on into as
      // well (4 and 6): below those 13 the threaded run splits the budget, from there on the
      // code from $B3AB is entered.
      if (KvKernelTranslatorBuilt()) {
        EXPECT_EQ(KvKernelTranslatedEntries() > entries, budget >= 13);
      }
      const RunOutcome off = run(false, budget, p);
      EXPECT_EQ(on.cycles, off.cycles);
      kvtest::ExpectSameRecord(off.cpu, on.cpu);
      EXPECT_TRUE(on.wram == off.wram);
      EXPECT_TRUE(on.world == off.world);
      if (HasFailure()) break;
    }
  }
  testing::internal::CaptureStderr();
  KvDispatchBindRom(image.data(), uint32_t(image.size()));
  testing::internal::GetCapturedStderr();
}

// One kernel step from `pc` at every budget from `first` to `most`, with the translated code and
// without it: each run's cycles and what it leaves (the CPU record with its last cycles, work
// RAM, world) are the same, runs that end right after a native site or at the site among them
// (the comparison at the routine's end alone would not see where a run ended). With `turns`
// above 1, each budget is run from each of the setup's turns in order (setup(r, turn)), all on
// one bind of the kernels: what the code keeps from one run meets the next.
template <typename Setup>
void EveryBudgetInTurnsFromTheCode(const std::vector<uint8_t> &image, KvWorld *w, uint16_t pc, uint32_t turns,
                                   const Setup &setup,
                                   uint32_t (*step)(KvWorld *, Interp816 *, uint8_t *, const uint8_t *, uint32_t),
                                   uint32_t most, uint32_t first = 1) {
  const WorldState start(w);
  auto runs = [&](bool translated) {
    KvKernelSetTranslated(translated);
    testing::internal::CaptureStderr();
    KvDispatchBindRom(image.data(), uint32_t(image.size()));
    testing::internal::GetCapturedStderr();
    std::vector<RunOutcome> out;
    for (uint32_t budget = first; budget <= most; ++budget) {
      for (uint32_t turn = 0; turn < turns; ++turn) {
        start.Restore(w);
        Routine r(image, w, pc, 0x0120, 0x1F00);
        setup(r, turn);
        const WorldState ready(w);  // the setup may lay out a tour on the world: the run's changes are from here
        const uint32_t cycles = step(w, r.cpu.get(), r.bus.wram.data(), image.data(), budget);
        Interp816 cpu = *r.cpu;
        cpu.user = nullptr;
        out.push_back(
            {cycles, cpu, std::vector<uint8_t>(r.bus.wram.begin(), r.bus.wram.end()), WorldChanges(ready, w)});
      }
    }
    KvKernelSetTranslated(true);
    return out;
  };
  const uint64_t entries = KvKernelTranslatedEntries();
  const std::vector<RunOutcome> on = runs(true);
  if (KvKernelTranslatorBuilt()) {
    EXPECT_GT(KvKernelTranslatedEntries(), entries);
  }
  const std::vector<RunOutcome> off = runs(false);
  for (size_t i = 0; i < on.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "budget " << i / turns + first << " turn " << i % turns);
    EXPECT_EQ(on[i].cycles, off[i].cycles);
    kvtest::ExpectSameRecord(off[i].cpu, on[i].cpu);
    EXPECT_TRUE(on[i].wram == off[i].wram);
    EXPECT_TRUE(on[i].world == off[i].world);
    if (testing::Test::HasFailure()) break;
  }
  testing::internal::CaptureStderr();
  KvDispatchBindRom(image.data(), uint32_t(image.size()));
  testing::internal::GetCapturedStderr();
}

template <typename Setup>
void EveryBudgetFromTheCode(const std::vector<uint8_t> &image, KvWorld *w, uint16_t pc, const Setup &setup,
                            uint32_t (*step)(KvWorld *, Interp816 *, uint8_t *, const uint8_t *, uint32_t),
                            uint32_t most, uint32_t first = 1) {
  EveryBudgetInTurnsFromTheCode(
      image, w, pc, 1, [&](Routine &r, uint32_t) { setup(r); }, step, most, first);
}

// One trial of a random-state test below: the Transport kernel's step from `pc` on a fresh
// active world of class `cls`, at every budget to `most` (from `big_first` on the two largest
// worlds, whose copies are large), with the translated code and without it.
template <typename Setup>
void TrialFromTheCode(const std::vector<uint8_t> &image, int cls, uint16_t pc, const Setup &setup, uint32_t most,
                      uint32_t big_first) {
  KvWorld *w = simtest::FreshWorld(cls);
  w->active = 1;
  EveryBudgetFromTheCode(image, w, pc, setup, KvTransportStep, most, cls > 3 ? big_first : 1);
}

// The world size class of trial `trial` of a random-state test below: the two largest first,
// then `edge_trials` on the two sizes above 240 x 200 (a test's fixed cases), then one of the
// three smallest at random.
int TrialClass(int trial, std::mt19937 &rng, int edge_trials = 0) {
  if (trial < 2) return 4 + trial;
  if (trial < 2 + edge_trials) return 2 + trial / 6;
  return 1 + int(rng() % 3);
}
// A coordinate on a side of `size` cells: on or beside either edge, the middle, or anywhere.
int32_t EdgeCoordinate(std::mt19937 &rng, int32_t size) {
  const int32_t picks[] = {0, 1, 2, size / 2, size - 2, size - 1, int32_t(rng() % uint32_t(size))};
  return picks[rng() % 7];
}

// The neighbour step as the translated code performs it itself, from the calls at $B33B (the
// route's step) and $B3B5 (the probe's, after LDA $0E and its direct-page cycle), over random
// states at every budget against the threaded engine's: every world size, cells at and
// beside the world's edges, coordinate bytes at and around 128 from the world's current cell
// (where the larger worlds' rebuild turns), stacks at and beside the ends of their window and
// whose bytes meet $0B3D-$0B40, directions past 3 (and in A's high byte), V, I and C either
// way (the P the step pushes), and an IRQ pending (masked). The budgets reach past those the
// call and the step performed as one need (their cycles and the range tests' after the
// return, 109 to 123). (The two largest worlds, whose copies are large, only at the budgets
// around the call's and the step's own: the call's 6 cycles, the step's 58 to 72 and the
// call and step as one.)
TEST_F(NetworkKernels, NeighbourStepInTheCodeOverRandomStatesSlow) {
  std::mt19937 rng(61);
  const int32_t offsets[] = {0, 1, -1, 127, 128, -128, 129, -129};
  const uint16_t stacks[] = {0x1F00, 0x0B3D, 0x0B3F, 0x0B41, 0x0B42, 0x0B44,
                             0x0101, 0x0102, 0x0103, 0x1FFC, 0x1FFD};
  for (int trial = 0; trial < 32; ++trial) {
    const int cls = TrialClass(trial, rng);
    const int32_t width = 240 << (cls - 1), height = 200 << (cls - 1);
    const int32_t col = EdgeCoordinate(rng, width), row = EdgeCoordinate(rng, height);
    const int32_t col_off = cls > 1 ? offsets[rng() % 8] : 0, row_off = cls > 1 ? offsets[rng() % 8] : 0;
    const uint16_t sp = stacks[rng() % std::size(stacks)];
    const uint16_t highs[] = {0, 0, 0, 0, 0, 0, 0x3400, 0x8000};  // A's high byte: N in the pushed P
    const uint16_t dir = uint16_t(rng() % 6 | highs[rng() % 8]);
    const bool probe = trial % 2, irq = rng() % 4 == 0;
    const uint8_t v = rng() % 2, i = irq || rng() % 2, c = rng() % 2;
    const uint32_t seed = rng();
    SCOPED_TRACE(testing::Message() << "class " << cls << " at " << col << "," << row << " bytes off " << col_off
                                    << "," << row_off << " S " << std::hex << sp << " A " << dir << " V I C "
                                    << int(v) << int(i) << int(c) << (probe ? " from the probe" : "")
                                    << (irq ? " IRQ pending" : ""));
    TrialFromTheCode(
        image, cls, probe ? 0xB3B2 : 0xB33B,
        [&](Routine &r) {
          Traffic(r, col, row, 0, seed);
          r.bus.wram[0x0B85] = uint8_t(col + col_off);
          r.bus.wram[0x0B86] = uint8_t(row + row_off);
          r.cpu->sp = sp;
          r.cpu->a = dir;
          r.Put(0x0120 + 0x0E, dir);
          r.cpu->irqWanted = irq;
          r.cpu->v = v, r.cpu->i = i, r.cpu->c = c;
        },
        140, 62);
    if (HasFailure()) return;
  }
}

// The cell read at $849E as the translated code performs it itself, from the stretch at $B298
// (REP, LDA $04, JSR $849E, then the classification), over random states at every budget
// against the threaded engine's, which calls the world hook: every world size, the position's
// bytes at and around 128 from the world's current cell (where the rebuild turns), cells at,
// beside and off the world's edges, and stacks whose bytes meet the cell words at
// $0B3D-$0B40. (The two largest worlds, whose copies are large, only at the budgets around
// the read's return.)
TEST_F(NetworkKernels, CellReadInTheCodeOverRandomStatesSlow) {
  std::mt19937 rng(62);
  const int32_t offsets[] = {0, 1, -1, 3, -3, 127, 128, -128, 129, -129};
  const uint16_t stacks[] = {0x1F00, 0x0B3F, 0x0B40, 0x0B41, 0x0B42, 0x0B43, 0x0110, 0x1FFD};
  for (int trial = 0; trial < 28; ++trial) {
    const int cls = TrialClass(trial, rng);
    const int32_t width = 240 << (cls - 1), height = 200 << (cls - 1);
    const int32_t col = EdgeCoordinate(rng, width), row = EdgeCoordinate(rng, height);
    const int32_t col_off = offsets[rng() % 10], row_off = offsets[rng() % 10];
    const uint16_t sp = stacks[rng() % 8];
    const uint32_t seed = rng();
    SCOPED_TRACE(testing::Message() << "class " << cls << " at " << col << "," << row << " bytes off " << col_off
                                    << "," << row_off << " S " << std::hex << sp);
    TrialFromTheCode(
        image, cls, 0xB298,
        [&](Routine &r) {
          Traffic(r, col, row, 0, seed);
          r.cpu->mf = 1;
          r.cpu->sp = sp;
          r.Put(0x0120 + 4, uint16_t(uint8_t(col + col_off) | uint8_t(row + row_off) << 8));
        },
        60, 10);
    if (HasFailure()) return;
  }
}

// The move-one-step subroutine at $8FF4 as the translated code performs it itself, from the
// stretch at $B343 (LDA $0A, JSR $8FF4, then the step's record of the move), over random
// states at every budget against the threaded engine's, which calls the site's record form:
// every world size (the 240 x 200 world leaves the site to the engine), directions past 3,
// cells at and beside the world's edges, the position's bytes at and around 128 from the
// world's current cell, and stacks on the position's bytes. The budgets reach past those the
// call and the move performed as one need (their cycles and the most of the stretch at the
// return). (The two largest worlds only at the budgets around the step's return and the call
// and move as one.)
TEST_F(NetworkKernels, MoveStepInTheCodeOverRandomStatesSlow) {
  std::mt19937 rng(63);
  const int32_t offsets[] = {0, 1, -1, 127, 128, -128, 129, -129};
  const uint16_t stacks[] = {0x1F00, 0x0B84, 0x0B85, 0x0B86, 0x0B87, 0x0B88, 0x0110, 0x1FFD};
  for (int trial = 0; trial < 28; ++trial) {
    const int cls = TrialClass(trial, rng, 8);
    const int32_t width = 240 << (cls - 1), height = 200 << (cls - 1);
    int32_t col = EdgeCoordinate(rng, width), row = EdgeCoordinate(rng, height);
    int32_t col_off = offsets[rng() % 8], row_off = offsets[rng() % 8];
    uint16_t sp = stacks[rng() % 8];
    uint16_t dir = uint16_t(rng() % 6);
    const uint32_t seed = rng();
    // Every fourth a move with the call's return on the position's bytes (the move reads the
    // return as the position, and the return its new bytes).
    if (trial % 4 == 3) {
      sp = uint16_t(0x0B85 + trial / 4 % 3);
      dir &= 3;
    }
    // Then a step towards each edge from the cell on it, and from the cell beside it (on the
    // two sizes above 240 x 200).
    if (trial >= 2 && trial < 10) {
      const int edge = (trial - 2) / 2, beside = trial % 2;
      dir = uint16_t(edge);
      col = edge == 1 ? width - 1 - beside : edge == 3 ? beside : col;
      row = edge == 0 ? beside : edge == 2 ? height - 1 - beside : row;
      col_off = row_off = 0;
    }
    SCOPED_TRACE(testing::Message() << "class " << cls << " at " << col << "," << row << " bytes off " << col_off
                                    << "," << row_off << " S " << std::hex << sp << " direction " << dir);
    TrialFromTheCode(
        image, cls, 0xB343,
        [&](Routine &r) {
          Traffic(r, col, row, 0, seed);
          r.bus.wram[0x0B85] = uint8_t(col + col_off);
          r.bus.wram[0x0B86] = uint8_t(row + row_off);
          r.cpu->sp = sp;
          r.Put(0x0120 + 0x0A, uint16_t(0x3300 | dir));
        },
        110, 8);
    if (HasFailure()) return;
  }
}

// A move onto each of the world's edges from the cell beside it, performed in the code (the
// stretch at $B343, its return to the route after its step at $B2EC), and the probe from the
// cell it reached, whose neighbour step towards that edge (the third for the bottom row, the
// second for the last column, the first for the top row; the first column's, the fourth, lies
// past the budgets, but the three before it read what the move left of the cell) leaves the
// world: the cell the move keeps for the steps after it (moved with it in each direction) is
// marked as one on the edge, whose steps test the world's bounds. At every budget through the
// probe's first three steps.
TEST_F(NetworkKernels, ProbeAfterAMoveOntoTheWorldsEdge) {
  struct Case {
    int32_t col, row;
    uint16_t dir;
  };
  const Case cases[] = {{300, 398, 2}, {478, 150, 1}, {300, 1, 0}, {1, 150, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.col << "," << c.row << " direction " << c.dir);
    KvWorld *w = simtest::FreshWorld(2);
    w->active = 1;
    EveryBudgetFromTheCode(
        image, w, 0xB343,
        [&](Routine &r) {
          Traffic(r, c.col, c.row, 0, uint32_t(c.col + c.row));
          r.Put(0x0120 + 0x0A, c.dir);
          r.Put(0x1F01, 0xB2EE);  // the return into the route after its step
          r.Put(0x0C55, 4);
        },
        KvTransportStep, 400, 230);
    if (HasFailure()) return;
  }
}

// The bounds compares at $B420 and $B425 as the translated code performs them itself, from
// the stretch at $B280 (the offset tables' additions, then the call of the bounds subroutine),
// over random states at every budget against the threaded engine's, which calls the sites'
// record forms: every world size (the 240 x 200 world compares with the game's operands),
// coordinates inside, on and past the world's edges and at and around 128 from the world's
// current cell, each of the twelve offsets. (The two largest worlds only at the budgets around
// the compares.)
TEST_F(NetworkKernels, BoundsComparesInTheCodeOverRandomStatesSlow) {
  std::mt19937 rng(64);
  const int32_t offsets[] = {0, 1, -1, 2, -2, 3, -3, 127, 128, -128, 129, -129};
  for (int trial = 0; trial < 32; ++trial) {
    const int cls = TrialClass(trial, rng, 8);
    const int32_t width = 240 << (cls - 1), height = 200 << (cls - 1);
    int32_t col = EdgeCoordinate(rng, width), row = EdgeCoordinate(rng, height);
    int32_t col_off = offsets[rng() % 12], row_off = offsets[rng() % 12];
    uint16_t x = uint16_t(rng() % 12);
    const uint32_t seed = rng();
    // Then, on the two sizes above 240 x 200, an offset onto the size (the column from its
    // last one by X = 1, the row by X = 3) and onto -1 (the column by X = 4, the row by 0).
    if (trial >= 2 && trial < 10) {
      const int edge = (trial - 2) % 4;
      col_off = row_off = 0;
      col = edge == 0 ? width - 1 : edge == 2 ? 0 : width / 2;
      row = edge == 1 ? height - 1 : edge == 3 ? 0 : height / 2;
      x = uint16_t(edge == 0 ? 1 : edge == 1 ? 3 : edge == 2 ? 4 : 0);
    }
    SCOPED_TRACE(testing::Message() << "class " << cls << " at " << col << "," << row << " bytes off " << col_off
                                    << "," << row_off << " X " << x);
    TrialFromTheCode(
        image, cls, 0xB280,
        [&](Routine &r) {
          Traffic(r, col, row, 0, seed);
          r.cpu->mf = 1;
          r.cpu->x = x;
          r.cpu->c = 0;
          r.cpu->a = uint16_t(uint8_t(col + col_off) << 8 | uint8_t(row + row_off));
        },
        70, 30);
    if (HasFailure()) return;
  }
}

// The 2 x 2 block index at $A29A as the translated code performs it itself, from the stretch at
// $B21E (the recorded cell's row and column bytes halved into A, JSR $A29A, then the traffic
// value's field read), over random states at every budget against the threaded engine's,
// which calls the world hook: every world size, the bytes at and around 128 from the world's
// current cell (where the rebuild in block units turns, from either side), at the world's
// edges and off them; the budgets reach past those the call and the index performed as one
// need (their cycles and the most of the stretch at the return).
TEST_F(NetworkKernels, BlockIndexInTheCodeOverRandomStatesSlow) {
  std::mt19937 rng(66);
  const int32_t offsets[] = {0, 1, -1, 2, -2, 126, 127, 128, 129, 130, -127, -128, -129};
  for (int trial = 0; trial < 28; ++trial) {
    const int cls = TrialClass(trial, rng);
    const int32_t width = 240 << (cls - 1), height = 200 << (cls - 1);
    auto coordinate = [&](int32_t size) {
      const int32_t picks[] = {0, 1, 2, 127, 128, 129, 255, 256, size / 2, size - 2, size - 1,
                               int32_t(rng() % uint32_t(size))};
      return picks[rng() % 12];
    };
    const int32_t col = coordinate(width), row = coordinate(height);
    const int32_t col_off = offsets[rng() % 13], row_off = offsets[rng() % 13];
    const uint16_t y = uint16_t(1 + rng() % 30);
    const uint32_t seed = rng();
    SCOPED_TRACE(testing::Message() << "class " << cls << " at " << col << "," << row << " bytes off " << col_off
                                    << "," << row_off << " Y " << y);
    TrialFromTheCode(
        image, cls, 0xB21E,
        [&](Routine &r) {
          Traffic(r, col, row, 0, seed);
          r.cpu->y = y;
          r.bus.wram[0x0C15 + y] = uint8_t(col + col_off);
          r.bus.wram[0x0C34 + y] = uint8_t(row + row_off);
        },
        110, 20);
    if (HasFailure()) return;
  }
}

// The random draw's call at $B325 as the translated code performs it itself, from the stretch
// at $B31E (LDA #0, STA $0C, the call, then the direction from it), at every budget against
// the threaded engine's, which calls the site's record form: D and S at and around the ends
// of the one pass's ranges, the frame word D - 2 on and beside the stack bytes and the state
// words $0CCF-$0CDC, D's low byte 2 (no page cycle) and others (each of the pages once), a
// masked IRQ pending, and random state words.
TEST_F(NetworkKernels, DrawInTheCodeOverRandomStatesSlow) {
  std::mt19937 rng(65);
  const uint16_t stacks[] = {0x0100, 0x0109, 0x010A, 0x010B, 0x0CCE, 0x0CCF, 0x0CE2, 0x0CE3, 0x1F00, 0x1FFD};
  for (int trial = 0; trial < 40; ++trial) {
    const uint16_t sp = stacks[rng() % 10];
    const int32_t near[] = {-7, -6, -5, 2, 3, 4};
    const uint16_t pages[] = {0x0020, 0x0021, 0x0022, 0x0023, 0x0102, 0x0121, 0x0CCF, 0x0CD0,
                              0x0CDE, 0x0CDF, 0x0CE0, 0x1FC0, 0x1FBF, 0x1E02};
    uint16_t dp = rng() % 2 ? uint16_t(std::clamp(sp + near[rng() % 6], 0x20, 0x1FC0)) : pages[rng() % 14];
    if (trial < 14) dp = pages[trial];  // each of them once at least
    const bool irq = rng() % 4 == 0;
    const uint32_t seed = rng();
    SCOPED_TRACE(testing::Message() << std::hex << "S " << sp << " D " << dp << (irq ? " IRQ" : ""));
    KvWorld *w = simtest::FreshWorld(1);
    w->active = 1;
    EveryBudgetFromTheCode(
        image, w, 0xB31E,
        [&](Routine &r) {
          Traffic(r, 100, 60, 0, seed);
          for (uint32_t k = 0; k < 7; ++k) r.Put(0x0CCF + 2 * k, uint16_t(seed * 2654435761u >> (3 * k)));
          r.cpu->sp = sp;
          r.cpu->dp = dp;
          r.cpu->irqWanted = irq;
        },
        KvTransportStep, 300);
    if (HasFailure()) return;
  }
}

// The random draw's call at $B325 from the stretch at $B31E, run after run on one bind: the
// code keeps the S and D of the last draw whose tests passed with its cost, so each turn
// here changes S or D alone (or neither) from the one before: D's page cycle off and on, D
// onto the stack bytes and the state words, S onto the state words and below its range, back.
// At every budget around and past the draw's, each turn against the threaded engine's.
TEST_F(NetworkKernels, DrawKeepsItsTestsOnlyForTheSameSAndD) {
  struct Turn {
    uint16_t sp, dp;
  };
  const Turn turns[] = {{0x1F00, 0x0121}, {0x1F00, 0x0102}, {0x1F00, 0x0102}, {0x1F00, 0x0121}, {0x1F00, 0x1EFC},
                        {0x1F00, 0x0CD0}, {0x0CD0, 0x0121}, {0x0109, 0x0121}, {0x1F00, 0x0121},
                        {0x1E00, 0x0121}, {0x1F00, 0x0121}};
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 1;
  EveryBudgetInTurnsFromTheCode(
      image, w, 0xB31E, std::size(turns),
      [&](Routine &r, uint32_t turn) {
        Traffic(r, 100, 60, 0, 77);
        for (uint32_t k = 0; k < 7; ++k) r.Put(0x0CCF + 2 * k, uint16_t(0x9E37 * (k + 1)));
        r.cpu->sp = turns[turn].sp;
        r.cpu->dp = turns[turn].dp;
      },
      KvTransportStep, 300, 230);  // from a little short of the draw's cycles (some 240 to 255 here)
}

// The random draw's call reached with an IRQ pending after a PLP inside the code: a run entered
// at the neighbour subroutine's "none" exit ($B3AB: LDA #0, PLP, RTS) with I set, whose RTS
// goes to the draw's call at $B325. Where the pulled P clears I the draw's one pass declines
// (the IRQ is no longer masked) and the run stops at the call as the threaded engine's does;
// where it keeps I set the draw is performed. At every budget, against the threaded engine.
TEST_F(NetworkKernels, DrawAfterAPullThatUnmasksAPendingIrq) {
  for (const uint8_t p : {uint8_t(0x00), uint8_t(0x83), uint8_t(0x04), uint8_t(0x47)}) {
    SCOPED_TRACE(testing::Message() << "pulled P " << std::hex << int(p));
    KvWorld *w = simtest::FreshWorld(1);
    w->active = 1;
    EveryBudgetFromTheCode(
        image, w, 0xB3AB,
        [&](Routine &r) {
          Traffic(r, 100, 60, 0, 0x5EED);
          r.cpu->pc = 0xB3AB;
          r.cpu->mf = 0;
          r.cpu->i = 1;
          r.cpu->irqWanted = 1;
          r.cpu->sp = 0x1F00;
          r.bus.wram[0x1F01] = p;     // the P the neighbour subroutine pushed
          r.bus.wram[0x1F02] = 0x24;  // a return to the draw's call at $B325
          r.bus.wram[0x1F03] = 0xB3;
          for (uint32_t k = 0; k < 7; ++k) r.Put(0x0CCF + 2 * k, uint16_t(0x9E37 * (k + 1)));
        },
        KvTransportStep, 300);
    if (HasFailure()) return;
  }
}

// The Transport kernel's register forms that give back flags (the move-one-step subroutine at
// $8FF4, the bounds compares at $B420 and $B425) against their record forms over random
// states on worlds of three sizes: the same result, work RAM and world; where the register
// form performs, the record with the registers and P it gives back is the record form's, and
// its P differs from the one passed in only in the flags its policy names (the translated code
// passes those clear and takes back those alone); where it declines, nothing changed, and the
// record form declined too or left another width.
TEST_F(NetworkKernels, FlagRegisterFormsAreTheRecordForms) {
  const KvKernelDescriptor *d = KvTransportDescriptor();
  std::mt19937 rng(61);
  std::vector<uint8_t> start(0x10000), rec, reg;  // bank 0, where the forms' accesses lie
  for (uint16_t pc : {0x8FF4, 0xB420, 0xB425}) {
    SCOPED_TRACE(testing::Message() << "at " << std::hex << pc);
    const KvKernelPolicy *policy = nullptr;
    for (size_t i = 0; i < d->policy_count; ++i)
      if (d->policies[i].pc == pc) policy = &d->policies[i];
    ASSERT_TRUE(policy && policy->native && policy->native_regs && policy->native_regs_flags);
    int taken = 0, declined = 0, other_width = 0;
    KvWorld *w = nullptr;
    for (int n = 0; n < 3000; ++n) {
      if (n % 1000 == 0) w = simtest::FreshWorld(1 + n / 1000);
      const KvWorldGeometry g = KvWorldGeometryOf(w);
      auto anchor = [&](uint32_t size) {  // near an edge, or anywhere
        const uint32_t k = rng() % 160, where = rng() % 3;
        return uint16_t(where == 0 ? k : where == 1 ? size - 1 - k : rng() % size);
      };
      w->cells[4] = anchor(g.width);
      w->cells[5] = anchor(g.height);
      const uint32_t pick = rng() % 4;  // the cell's bytes: the anchor's, 128 away, or anything
      start[0x0B85] = uint8_t(pick == 0 ? w->cells[4] : pick == 1 ? w->cells[4] + 128 : rng());
      start[0x0B86] = uint8_t(pick == 0 ? w->cells[5] : pick == 2 ? w->cells[5] + 128 : rng());
      // The compared coordinate: at the bound, on either side of the map's ends, or anything.
      const int32_t bound = int32_t(pc == 0xB420 ? g.width : g.height);
      const int32_t near[] = {bound, bound - 1, bound + 1, -1, 0, int32_t(rng())};
      const uint16_t low = pc == 0x8FF4 ? uint16_t(rng() % 6) : uint16_t(near[rng() % std::size(near)] & 0xFF);
      const uint16_t sp = rng() % 8 == 0 ? uint16_t(0xFFFE + rng() % 2) : uint16_t(rng() % 0x2000);
      start[(sp + 1u) & 0xFFFF] = uint8_t(rng());
      start[(sp + 2u) & 0xFFFF] = uint8_t(rng());
      uint8_t p = uint8_t(rng());
      if (rng() % 8) p &= ~0x18;  // mostly D and X clear, as the translated code runs
      Interp816 cpu{};
      cpu.a = uint16_t((rng() & 0xFF00) | low), cpu.x = uint16_t(rng()), cpu.y = uint16_t(rng());
      cpu.sp = sp, cpu.pc = pc, cpu.k = cpu.db = 3, cpu.cyclesUsed = 0x5A;
      interp816_setFlags(&cpu, p);
      const Interp816 before = cpu;
      const uint32_t left = 1 + rng() % 9;
      const std::vector<uint8_t> world_before(reinterpret_cast<uint8_t *>(w), reinterpret_cast<uint8_t *>(w) + 80);
      rec = start;
      const uint32_t rs = policy->native(w, &cpu, rec.data(), nullptr, 0, left, false);
      const std::vector<uint8_t> world_rec(reinterpret_cast<uint8_t *>(w), reinterpret_cast<uint8_t *>(w) + 80);
      std::memcpy(w, world_before.data(), world_before.size());
      reg = start;
      // The flags the form sets go in clear, as the translated code passes them.
      const KvSiteRegs in{before.a, before.x, before.y, before.sp, pc, p & ~uint32_t(policy->native_regs_flags), 0xAB};
      KvSiteRegs out = in;
      const uint32_t rr = policy->native_regs(w, &before, reg.data(), &out, left);
      const std::vector<uint8_t> world_reg(reinterpret_cast<uint8_t *>(w), reinterpret_cast<uint8_t *>(w) + 80);
      SCOPED_TRACE(testing::Message() << "state " << n << " P " << int(p) << " left " << left);
      if (rr == KV_SITE_STOP || rr == 0) {
        EXPECT_EQ(0, std::memcmp(&in, &out, sizeof in));
        EXPECT_TRUE(reg == start);
        EXPECT_TRUE(world_reg == world_before);
        const bool width = rs != KV_SITE_STOP && rs != 0 && (cpu.mf != before.mf || cpu.xf != before.xf);
        if (rr == 0 || !width) {
          EXPECT_EQ(rs, rr);
        }
        declined += rr == KV_SITE_STOP && !width;
        other_width += width;
      } else {
        ++taken;
        EXPECT_EQ(rs, rr);
        EXPECT_EQ(0u, (out.p ^ in.p) & ~uint32_t(policy->native_regs_flags));
        Interp816 mine = before;
        mine.a = uint16_t(out.a), mine.x = uint16_t(out.x), mine.y = uint16_t(out.y), mine.sp = uint16_t(out.sp);
        mine.pc = uint16_t(out.pc), mine.cyclesUsed = uint8_t(out.last);
        interp816_setFlags(&mine, uint8_t(out.p));
        kvtest::ExpectSameRecord(cpu, mine);
        EXPECT_TRUE(reg == rec);
        EXPECT_TRUE(world_reg == world_rec);
      }
      ASSERT_FALSE(HasFailure());
    }
    EXPECT_GT(taken, 300);
    EXPECT_GT(declined, 100);
    if (pc == 0x8FF4) {
      EXPECT_GT(other_width, 100);
    }
  }
}

// The Infrastructure routines' random draws (JSR $907E, the site's register form in the
// translated code), cut at every budget as the traffic routine's run above (which reaches the
// Transport kernel's draw), runs that end inside a draw (the register form leaves those to the
// threaded run) among them.
TEST_F(NetworkKernels, DrawSiteFromTheCodeMatchesTheEngine) {
  for (uint16_t pc : {0xA493, 0xA73D}) {
    SCOPED_TRACE(testing::Message() << "at " << std::hex << pc);
    KvWorld *w = simtest::FreshWorld(2);
    w->active = 1;
    const auto setup = DrawTour(pc);
    EveryBudgetFromTheCode(image, w, pc, setup, KvInfrastructureStep, 700);
    if (HasFailure()) return;
  }
}

}  // namespace
