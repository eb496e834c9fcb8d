// The Sweep and PowerTraversal kernels against the executor: a synthetic sweep and a
// synthetic power walk, laid out at the game's addresses in a synthetic image (the fixtures
// sweep_routine.s and power_walk.s), run once through the host's path (world hook, guest
// window, translated handler per instruction) and once through the kernel with the host's
// path taking what it declines, at every split of the budget; registers, flags, work RAM,
// world and cycles must match. Beside them: the descriptors' lint, the bind's refusals and
// the kernels' own sites on their edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <vector>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/world/guest_runtime.h"
#include "sim/world/guest_window.h"
#include "sim/routing/kernel_dispatch.h"
#include "sim/kernels/kernel_drive.h"
#include "sim/kernels/kernel_services.h"
#include "sim/stages/power_stage.h"
#include "sim/stages/sweep_stage.h"
#include "sim/world/world_hook.h"
#include "kernel_differential.h"
#include "sim_test_util.h"
#include "support/fixtures.h"
#include "support/guest_bus.h"
#include "support/lorom.h"

namespace {


std::vector<uint8_t> Image(const char *fixture) {
  return kvtest::LoRomBuilder(512 * 1024, 0x00).Put(3, 0x8000, kvtest::Fixture(fixture)).Build();
}

using simtest::EveryBudget;
using simtest::Routine;
using simtest::StepFn;
using simtest::WorldState;

struct StageKernels : ::testing::Test {
  std::vector<uint8_t> sweep_image = Image("sweep_routine");
  std::vector<uint8_t> power_image = Image("power_walk");
  const std::vector<uint8_t> *installed = nullptr;

  void Install(const std::vector<uint8_t> &image) {
    KvProgramForgetImage();
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvProgramEnable(true);
    KvWorldGuestBindRom(image.data(), uint32_t(image.size()));
    testing::internal::CaptureStderr();
    KvDispatchBindRom(image.data(), uint32_t(image.size()));  // the other kernel's decode disagrees
    testing::internal::GetCapturedStderr();
    installed = &image;
  }
  void TearDown() override {
    simtest::ForgetGuestState();
  }

  uint64_t Compare(const std::function<void(Routine &)> &setup, KvWorld *w, uint16_t pc, uint16_t dp, uint16_t sp,
                   const StepFn &step, const std::vector<uint32_t> &budgets) {
    return simtest::CompareWithExecutor(*installed, setup, w, pc, dp, sp, step, budgets);
  }
};

uint32_t SweepStep(Routine &r, uint32_t budget) {
  return budget ? KvSweepStep(r.world, r.cpu.get(), r.bus.wram.data(), r.image.data(), budget)
                : KvSweepInstructionStep(r.world, r.cpu.get(), r.bus.wram.data(), r.image.data());
}
uint32_t PowerStep(Routine &r, uint32_t budget) {
  return budget ? KvPowerTraversalStep(r.world, r.cpu.get(), r.bus.wram.data(), r.image.data(), budget)
                : KvPowerTraversalInstructionStep(r.world, r.cpu.get(), r.bus.wram.data(), r.image.data());
}

// ---- descriptors --------------------------------------------------------------------------

bool InRanges(const KvKernelRange *r, size_t n, uint16_t pc) {
  for (size_t i = 0; i < n; ++i)
    if (pc >= r[i].first && pc <= r[i].last) return true;
  return false;
}

TEST_F(StageKernels, DescriptorsAreConsistent) {
  for (const KvKernelDescriptor *d : {kKvSweepKernel.descriptor, kKvPowerTraversalKernel.descriptor}) {
    SCOPED_TRACE(d->name);
    auto known = [&](uint16_t pc) {
      return InRanges(d->owned, d->owned_count, pc) || InRanges(d->extra, d->extra_count, pc);
    };
    std::set<uint16_t> policy_pcs, width_pcs;
    for (size_t i = 0; i < d->policy_count; ++i) {
      EXPECT_TRUE(known(d->policies[i].pc)) << std::hex << d->policies[i].pc;
      EXPECT_TRUE(policy_pcs.insert(d->policies[i].pc).second) << "two policies at " << std::hex << d->policies[i].pc;
    }
    for (size_t i = 0; i < d->width_count; ++i) {
      EXPECT_TRUE(known(d->widths[i].pc)) << std::hex << d->widths[i].pc;
      EXPECT_TRUE(width_pcs.insert(d->widths[i].pc).second) << "listed twice " << std::hex << d->widths[i].pc;
    }
    for (size_t i = 0; i < d->entry_count; ++i) EXPECT_TRUE(known(d->entries[i]));
    for (size_t i = 0; i < d->owned_count; ++i)
      for (size_t j = 0; j < d->extra_count; ++j)
        EXPECT_FALSE(d->extra[j].first <= d->owned[i].last && d->owned[i].first <= d->extra[j].last);
    EXPECT_EQ(d->bank, 3);
    EXPECT_EQ(d->reference_switch, nullptr);  // read by the kernel through the strict switch parser
  }
  EXPECT_EQ(kKvSweepKernel.descriptor->expected_sites, 163u);
  EXPECT_EQ(kKvPowerTraversalKernel.descriptor->expected_sites, 122u);
}

TEST_F(StageKernels, BindDecodesTheSyntheticRoutinesAndRefusesOtherImages) {
  Install(sweep_image);
  EXPECT_TRUE(kKvSweepKernel.engine->enabled);
  EXPECT_EQ(kKvSweepKernel.engine->sites, 163u);
  EXPECT_TRUE(KvSweepOwns(0x82AC));
  EXPECT_TRUE(KvSweepOwns(0x84EA));
  EXPECT_FALSE(KvSweepOwns(0x849E));
  EXPECT_TRUE(KvDispatchOwns(KV_KERNEL_SWEEP, 3, 0x8343));
  Install(power_image);
  EXPECT_TRUE(kKvPowerTraversalKernel.engine->enabled);
  EXPECT_EQ(kKvPowerTraversalKernel.engine->sites, 122u);
  EXPECT_TRUE(KvPowerTraversalOwns(0xB151));
  EXPECT_FALSE(KvPowerTraversalOwns(0xB120));
  EXPECT_FALSE(KvPowerTraversalOwns(0xB0E0));
  EXPECT_TRUE(KvDispatchOwns(KV_KERNEL_POWER_TRAVERSAL, 3, 0xB03D));
  struct Case {
    const char *what;
    std::vector<uint8_t> image;
    bool sweep;
    const char *line;
  };
  std::vector<uint8_t> sweep_other = sweep_image, power_other = power_image;
  sweep_other[kvtest::LoRomBuilder::Offset(3, 0x82B4)] = 0xA9;  // LDA # in place of a NOP: two sites less
  const size_t at = kvtest::LoRomBuilder::Offset(3, 0xB005);  // SEP #$20 and a NOP in place of a JSR
  power_other[at] = 0xE2;
  power_other[at + 1] = 0x20;
  power_other[at + 2] = 0xEA;
  const Case cases[] = {
      {"sweep, two sites less", sweep_other, true, "[kernel decode] Sweep disabled: site count differs"},
      {"power, another width", power_other, false, "[kernel decode] PowerTraversal disabled: "},
      {"sweep, image ends before the routine",
       std::vector<uint8_t>(sweep_image.begin(), sweep_image.begin() + 0x18000), true,
       "[kernel decode] Sweep disabled: site outside the image"},
      {"power, image ends inside the routine",
       std::vector<uint8_t>(power_image.begin(), power_image.begin() + 0x1B100), false,
       "[kernel decode] PowerTraversal disabled: site outside the image"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    KvDispatchBindRom(c.image.data(), uint32_t(c.image.size()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    // One line for each kernel the image does not decode for, never two.
    for (const char *name : {"Sweep", "PowerTraversal", "Land", "TileLookup"}) {
      const std::string line = std::string("[kernel decode] ") + name + " disabled";
      const size_t first = err.find(line);
      EXPECT_NE(first, std::string::npos) << name;
      if (first != std::string::npos) {
        EXPECT_EQ(err.find(line, first + 1), std::string::npos) << name;
      }
    }
    EXPECT_FALSE(c.sweep ? KvSweepOwns(0x82AC) : KvPowerTraversalOwns(0xB03D));
    // A disabled kernel declines every call.
    KvWorld *w = simtest::FreshWorld(1);
    w->active = 1;
    Routine r(c.sweep ? sweep_image : power_image, w, c.sweep ? 0x8297 : 0xAFFD, 0x0100, 0x1EFE);
    const Interp816 before = *r.cpu;
    EXPECT_EQ(c.sweep ? SweepStep(r, 100000) : PowerStep(r, 100000), 0u);
    EXPECT_EQ(c.sweep ? SweepStep(r, 0) : PowerStep(r, 0), 0u);
    kvtest::ExpectSameRecord(before, *r.cpu);
  }
}

// ---- Sweep --------------------------------------------------------------------------------

// The game's own 4 x 3 map in work RAM (no active world): every kind of tile.
void GuestMap(Routine &r) {
  const uint16_t tiles[3][4] = {{0, 5, 127, 200}, {300, 301, 302, 869}, {868, 21, 200, 7}};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 4; ++col) r.Put(0x10200 + row * 240 + col * 2, tiles[row][col]);
  r.Put(0x0E27, 0);
  r.Put(0x0E29, 0);
}

TEST_F(StageKernels, SweepMatchesTheExecutorOnTheGameMap) {
  Install(sweep_image);
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 0;
  for (uint16_t dp : {0x0122, 0x0100}) {
    SCOPED_TRACE(dp);
    Compare(GuestMap, w, 0x8297, dp, 0x1F00, SweepStep, EveryBudget(90));
    if (HasFailure()) return;
  }
}

// The last cells of a pass on an active world, entered at the cell loop with the frame built.
void WorldTail(Routine &r, int32_t first_col, int32_t row) {
  KvWorld *w = r.world;
  const uint16_t tiles[4] = {200, 5, 302, 869};
  for (int i = 0; i < 4; ++i) KvWorldPutCell(w, first_col + i, row, tiles[i]);
  KvWorldPutCell(w, first_col + 3, row - 1, 0x0123);
  w->scan_column = uint16_t(first_col);
  w->scan_row = uint16_t(row);
  w->scan_order = 0;
  w->cells[4] = uint16_t(first_col);
  w->cells[5] = uint16_t(row);
  r.bus.wram[0x0B85] = uint8_t(first_col);
  r.bus.wram[0x0B86] = uint8_t(row);
  r.Put(r.cpu->dp, 0xFFFF);  // the cell pointer disagrees: the native sweep stage declines
  r.Put(0x1EFF, uint16_t(r.cpu->dp + 2));
  r.cpu->mf = 1;
}

TEST_F(StageKernels, SweepMatchesTheExecutorOnTheWorld) {
  Install(sweep_image);
  for (int cls : {1, 2}) {
    SCOPED_TRACE(cls);
    KvWorld *w = simtest::FreshWorld(cls);
    w->active = 1;
    const int32_t W = int32_t(KvWorldWidth(w)), H = int32_t(KvWorldHeight(w));
    Compare([&](Routine &r) { WorldTail(r, W - 4, H - 1); }, w, 0x82AC, 0x0120, 0x1EFE, SweepStep, EveryBudget(70));
    if (HasFailure()) return;
  }
}

// The world hook's fast step at the sweep's cell ($82AE) against the executor, one cell to
// the advance ($8341) on tiles whose bits 10-15 are set: the tile words it leaves are the
// game's, the whole word at $0B87 and the tile number at $0B89. (The routine's counting
// subroutine and cell pointer are not the game's, so the cycles, X and D's word are not
// compared here.)
TEST_F(StageKernels, FastSweepCellLeavesTheTileNumberAt0B89) {
  Install(sweep_image);
  for (int cls : {1, 2}) {
    for (const uint16_t t : {uint16_t(0x8000 | 5), uint16_t(0xFC00 | 40), uint16_t(0x0400 | 21), uint16_t(0xA800)}) {
      SCOPED_TRACE(testing::Message() << "class " << cls << ", tile word " << std::hex << t);
      KvWorld *w = simtest::FreshWorld(cls);
      w->active = 1;
      const int32_t W = int32_t(KvWorldWidth(w)), H = int32_t(KvWorldHeight(w));
      auto at_cell = [&](Routine &r) {
        WorldTail(r, W - 4, H - 1);
        KvWorldPutCell(w, W - 4, H - 1, t);
        r.Put(r.cpu->dp, uint16_t(((H - 1) * W + W - 4) * 2));  // the cell pointer agrees
        r.cpu->mf = 0;
      };
      Routine ref(sweep_image, w, 0x82AE, 0x0120, 0x1EFE), fast(sweep_image, w, 0x82AE, 0x0120, 0x1EFE);
      at_cell(ref);
      at_cell(fast);
      for (int n = 0; n < 10000 && ref.cpu->pc != 0x8341; ++n) ASSERT_GT(ref.HostStep(), 0u);
      ASSERT_GT(KvWorldGuestFastStep(w, fast.cpu.get(), fast.bus.wram.data(), sweep_image.data(),
                                     uint32_t(sweep_image.size())), 0u);
      EXPECT_EQ(fast.cpu->pc, 0x8341);
      for (const uint32_t word : {0x0B87u, 0x0B89u}) EXPECT_EQ(fast.Word(word), ref.Word(word)) << std::hex << word;
      EXPECT_EQ(fast.Word(0x0B89), t & 0x3FF);
      EXPECT_EQ(fast.cpu->y, ref.cpu->y);
    }
  }
}

// The pass's last cells in its order, entered at the cell loop with the frame built and the
// cell pointer agreeing, so that the native sweep stage takes runs of cells; a tile left to
// the game (127) ends a run in the middle.
void PassEnd(Routine &r) {
  KvWorld *w = r.world;
  const uint16_t tiles[] = {5, 0, 400, 127, 5, 0x8000 | 957, 0};
  constexpr uint32_t n = std::size(tiles);
  const uint32_t W = KvWorldWidth(w), H = KvWorldHeight(w);
  uint32_t first = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // Row order: the last row's last cells; permuted: the last pass's last steps.
    const uint32_t k = W - n + i;
    const uint32_t col = w->scan_order == 1 ? (W / 4 + 1) * k % W : k;
    const uint32_t row = w->scan_order == 1 ? (H - 1 + k * (H / 8 + 1)) % H : H - 1;
    KvWorldPutCell(w, int32_t(col), int32_t(row), tiles[i]);
    if (i == 0) {
      first = row * W + col;
      w->scan_column = w->cells[4] = uint16_t(col);
      w->scan_row = w->cells[5] = uint16_t(row);
      r.bus.wram[0x0B85] = uint8_t(col);
      r.bus.wram[0x0B86] = uint8_t(row);
    }
  }
  r.Put(0x0E27, 0x7FFE);  // the count passes $8000: N
  r.Put(r.cpu->dp, uint16_t(first * 2));
  r.Put(0x1EFF, uint16_t(r.cpu->dp + 2));
  r.cpu->mf = 1;
}

// Runs of cells by the stage at every budget from every entry the stage takes (every world
// size, both scan orders, D's low byte set or not), the executor taking every instruction
// the stage declines, against the executor with the stage's cell one at a time (the
// synthetic routine's cell work is not the game's cycle for cycle; the one cell is held to
// its pieces in sweep_stage_test): a step that takes a run leaves what the cells one at a
// time leave, within its budget. (The largest world's own path, whose whole-world copies
// would make every budget too slow here, is held to the cells one at a time in
// sweep_stage_test.)
TEST_F(StageKernels, SweepRunsOfCellsMatchTheExecutor) {
  Install(sweep_image);
  struct Case {
    const char *what;
    int cls;
    uint8_t order;
    uint16_t dp;
  };
  const Case cases[] = {
      {"240 x 200", 1, 0, 0x0120},
      {"480 x 400, rows", 2, 0, 0x0120},
      {"480 x 400, permuted, D's low byte set", 2, 1, 0x0121},
      {"480 x 400, D on a counter", 2, 0, 0x0E28},
  };
  auto stage = [](Routine &r, uint32_t budget) {
    return r.cpu->pc == 0x82AC ? KvWorldGuestSweepStageStep(r.world, r.cpu.get(), r.bus.wram.data(), r.image.data(),
                                                             uint32_t(r.image.size()), budget)
                               : 0u;
  };
  const simtest::NativeFn one_cell = [&](Routine &r) { return stage(r, 256); };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KvWorld *w = simtest::FreshWorld(c.cls);
    w->active = 1;
    w->scan_order = c.order;
    // Below 256 no cell fits (the executor alone); from there to three cells' worth.
    std::vector<uint32_t> budgets = {0, 255};
    for (uint32_t b = 256; b <= 720; ++b) budgets.push_back(b);
    budgets.push_back(100000);
    // The most cycles one step took: at the largest budget, a run.
    uint32_t most = 0;
    const StepFn step = [&](Routine &r, uint32_t budget) {
      const uint32_t got = stage(r, budget);
      most = std::max(most, got);
      return got;
    };
    simtest::CompareWithExecutor(sweep_image, PassEnd, w, 0x82AC, c.dp, 0x1EFE, step, budgets, one_cell,
                                 {.single = false, .from = 256});
    // (On the counters D's word is no longer the next cell's pointer after a counted cell.)
    if (c.dp != 0x0E28) {
      EXPECT_GT(most, 2 * 256u);
    }
    if (HasFailure()) return;
  }
}

TEST_F(StageKernels, SweepMapRowsOnTheWorld) {
  Install(sweep_image);
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 1;
  KvWorldPutCell(w, 10, 20, 0x1111);
  KvWorldPutCell(w, 11, 20, 0x2222);
  KvWorldPutCell(w, 10, 21, 0x3333);
  KvWorldPutCell(w, 10, 199, 0x4444);
  struct Case {
    const char *what;
    uint16_t pc;
    int32_t col, row;  // the cursor's cell (-1: no cursor)
    int16_t dx;        // X relative to the cursor's low 16 bits
    uint16_t expect;
  };
  const Case reads[] = {
      {"the cursor's own word", 0x82BE, 10, 20, 0, 0x1111},
      {"X + 2: the next cell", 0x82BE, 10, 20, 2, 0x2222},
      {"next row: the cell below", 0x82E8, 10, 20, 0, 0x3333},
      {"next row from the last row", 0x82E8, 10, 199, 0, 0},
      {"no cursor", 0x82BE, -1, 0, 0, 0},
  };
  for (const Case &c : reads) {
    SCOPED_TRACE(c.what);
    Routine r(sweep_image, w, c.pc, 0x0100, 0x1F00);
    w->tile_cursor[0] = c.col < 0 ? kKvWorldNoCursor : uint32_t(c.row * 240 + c.col) * 2;
    r.cpu->x = uint16_t(w->tile_cursor[0] + uint16_t(c.dx));
    EXPECT_EQ(KvSweepInstructionStep(w, r.cpu.get(), r.bus.wram.data(), sweep_image.data()), 6u);
    EXPECT_EQ(r.cpu->a, c.expect);
  }
  // Writes store only the bytes that differ and report each.
  const uint64_t *rev = KvWorldTileRevisions(w);
  struct Write {
    const char *what;
    uint16_t a;
    int touched;
  };
  for (const Write &c : {Write{"the same word", 0x3333, 0}, Write{"the high byte differs", 0x7333, 1},
                         Write{"both bytes differ", 0x1234, 2}}) {
    SCOPED_TRACE(c.what);
    Routine r(sweep_image, w, 0x82EF, 0x0100, 0x1F00);
    w->tile_cursor[0] = (20 * 240 + 10) * 2;
    r.cpu->x = uint16_t(w->tile_cursor[0]);
    r.cpu->a = c.a;
    const uint32_t chunk = (21 * 240 + 10) * 2 / kKvWorldChunkBytes;
    const uint64_t before = rev ? rev[chunk] : 0;
    EXPECT_EQ(KvSweepInstructionStep(w, r.cpu.get(), r.bus.wram.data(), sweep_image.data()), 6u);
    EXPECT_EQ(KvWorldCell(w, 10, 21), c.a);
    if (rev) {
      EXPECT_EQ(rev[chunk] != before, c.touched > 0);
    }
  }
  // No cursor: nothing written.
  Routine r(sweep_image, w, 0x82EF, 0x0100, 0x1F00);
  w->tile_cursor[0] = kKvWorldNoCursor;
  r.cpu->a = 0x5555;
  EXPECT_EQ(KvSweepInstructionStep(w, r.cpu.get(), r.bus.wram.data(), sweep_image.data()), 6u);
  EXPECT_EQ(KvWorldCell(w, 10, 21), 0x1234);
}

TEST_F(StageKernels, SweepOwnSitesOnTheirEdges) {
  Install(sweep_image);
  // Class 2: the cell advance by the hook and the REP after it are one step of 3 cycles.
  for (bool last : {false, true}) {
    SCOPED_TRACE(last);
    KvWorld *w = simtest::FreshWorld(2);
    w->active = 1;
    w->scan_column = last ? 479 : 7;
    w->scan_row = last ? 399 : 3;
    Routine r(sweep_image, w, 0x8343, 0x0100, 0x1F00);
    r.cpu->mf = 1;
    EXPECT_EQ(KvSweepInstructionStep(w, r.cpu.get(), r.bus.wram.data(), sweep_image.data()), 3u);
    EXPECT_EQ(r.cpu->pc, last ? 0x835F : 0x82AE);
    EXPECT_FALSE(r.cpu->mf);
    if (!last) {
      EXPECT_EQ(w->scan_column, 8);
    }
  }
  // A property read with Y = 1024 returns what ran before, at its site.
  KvWorld *w = simtest::FreshSecondWorld(1);
  w->active = 0;
  Routine r(sweep_image, w, 0x82D9, 0x0100, 0x1F00);
  r.cpu->a = 1024;
  EXPECT_EQ(KvSweepStep(w, r.cpu.get(), r.bus.wram.data(), sweep_image.data(), 1000), 5u);  // TAY, SEP
  EXPECT_EQ(r.cpu->pc, 0x82DC);
  // The native sweep stage takes a whole cell at $82AC and ends the call.
  KvWorld *a = simtest::FreshWorld(1);
  a->active = 1;
  Routine s(sweep_image, a, 0x82AC, 0x0100, 0x1F00);
  s.cpu->mf = 1;
  KvWorldPutCell(a, 3, 4, 5);
  s.bus.wram[0x0B85] = 3;
  s.bus.wram[0x0B86] = 4;
  s.Put(0x0100, (4 * 240 + 3) * 2);
  Interp816 copy = *s.cpu;
  auto wram = s.bus.wram;
  const uint32_t stage = KvWorldGuestSweepStageStep(a, &copy, wram.data(), sweep_image.data(),
                                                    uint32_t(sweep_image.size()), 100000);
  ASSERT_GT(stage, 0u);
  a->tile_cursor[0] = 0;
  EXPECT_EQ(KvSweepStep(a, s.cpu.get(), s.bus.wram.data(), sweep_image.data(), 100000), stage);
  EXPECT_EQ(s.cpu->pc, copy.pc);
  // Without an active world the read-cell call ends the call at $849E.
  Routine t(sweep_image, w, 0x82B1, 0x0100, 0x1F00);
  EXPECT_EQ(KvSweepStep(w, t.cpu.get(), t.bus.wram.data(), sweep_image.data(), 1000), 6u);
  EXPECT_EQ(t.cpu->pc, 0x849E);
  // The frame's overlap of stack and direct page is refused at entry.
  Routine u(sweep_image, w, 0x8297, 0x0100, 0x0100 - 3);
  EXPECT_EQ(KvSweepStep(w, u.cpu.get(), u.bus.wram.data(), sweep_image.data(), 1000), 0u);
}

// The cell loop's head on a larger world: a cell the stage takes is the whole call, as the
// own site's offer gives it; the single-instruction step runs the REP alone; an entry the
// kernel refuses stays refused where the stage alone would take the cell.
// The loop head's cell on every world size and scan order (the largest world's row order has
// a path of its own), at a row's end and the pass's last cell: the kernel leaves what the
// stage alone leaves.
TEST_F(StageKernels, SweepCellAtTheLoopHeadOnEveryWorld) {
  Install(sweep_image);
  struct Case {
    const char *what;
    int cls;
    uint8_t order;  // 1: permuted
    uint32_t col, row;
    uint16_t dp;
  };
  const Case cases[] = {
      {"3840 x 3200, rows", 5, 0, 3, 4, 0x0120},
      {"3840 x 3200, rows, D's low byte set", 5, 0, 1000, 2000, 0x0121},
      {"3840 x 3200, rows, end of a row", 5, 0, 3839, 4, 0x0120},
      {"3840 x 3200, rows, last cell", 5, 0, 3839, 3199, 0x0120},
      {"3840 x 3200, permuted", 5, 1, 3, 4, 0x0120},
      {"3840 x 3200, permuted, last cell", 5, 1, 2879, 399, 0x0120},
      {"1920 x 1600, rows, end of a row", 4, 0, 1919, 4, 0x0120},
      {"480 x 400, rows", 2, 0, 3, 4, 0x0120},
      {"480 x 400, permuted", 2, 1, 3, 4, 0x0122},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KvWorld *w = simtest::FreshWorld(c.cls);
    w->active = 1;
    w->scan_order = c.order;
    const uint32_t W = KvWorldWidth(w);
    KvWorldPutCell(w, int32_t(c.col), int32_t(c.row), 5);
    uint8_t header[80];
    std::memcpy(header, w, sizeof header);
    auto at_head = [&] {
      std::memcpy(static_cast<void *>(w), header, sizeof header);
      w->scan_column = uint16_t(c.col);
      w->scan_row = uint16_t(c.row);
      auto r = std::make_unique<Routine>(sweep_image, w, 0x82AC, c.dp, 0x1EFE);
      r->cpu->mf = 1;
      r->Put(c.dp, uint16_t((c.row * W + c.col) * 2));
      return r;
    };
    auto s = at_head();
    const uint32_t stage = KvWorldGuestSweepStageStep(w, s->cpu.get(), s->bus.wram.data(), sweep_image.data(),
                                                      uint32_t(sweep_image.size()), 5000);
    ASSERT_GT(stage, 0u);
    uint8_t after[80];
    std::memcpy(after, w, sizeof after);
    auto k = at_head();
    EXPECT_EQ(KvSweepStep(w, k->cpu.get(), k->bus.wram.data(), sweep_image.data(), 5000), stage);
    Interp816 want = *s->cpu;
    want.user = k->cpu->user;  // each routine's own bus
    kvtest::ExpectSameRecord(want, *k->cpu);
    EXPECT_TRUE(s->bus.wram == k->bus.wram);
    EXPECT_EQ(0, std::memcmp(after, w, sizeof after));
  }
}

TEST_F(StageKernels, SweepCellAtTheLoopHead) {
  Install(sweep_image);
  KvWorld *w = simtest::FreshWorld(2);
  w->active = 1;
  w->scan_order = 0;
  KvWorldPutCell(w, 3, 4, 5);
  uint8_t header[80];
  std::memcpy(header, w, sizeof header);
  auto at_head = [&](uint16_t sp) {
    std::memcpy(static_cast<void *>(w), header, sizeof header);
    w->scan_column = 3;
    w->scan_row = 4;
    auto r = std::make_unique<Routine>(sweep_image, w, 0x82AC, 0x0120, sp);
    r->cpu->mf = 1;
    r->Put(0x0120, (4 * 480 + 3) * 2);
    return r;
  };
  // The stage alone, then the kernel from the same start.
  auto s = at_head(0x1EFE);
  const uint32_t stage = KvWorldGuestSweepStageStep(w, s->cpu.get(), s->bus.wram.data(), sweep_image.data(),
                                                    uint32_t(sweep_image.size()), 5000);
  ASSERT_GT(stage, 0u);
  uint8_t after[80];
  std::memcpy(after, w, sizeof after);
  auto k = at_head(0x1EFE);
  EXPECT_EQ(KvSweepStep(w, k->cpu.get(), k->bus.wram.data(), sweep_image.data(), 5000), stage);
  Interp816 want = *s->cpu;
  want.user = k->cpu->user;  // each routine's own bus
  kvtest::ExpectSameRecord(want, *k->cpu);
  EXPECT_TRUE(s->bus.wram == k->bus.wram);
  EXPECT_EQ(0, std::memcmp(after, w, sizeof after));
  // One instruction: the REP.
  auto one = at_head(0x1EFE);
  EXPECT_EQ(KvSweepInstructionStep(w, one->cpu.get(), one->bus.wram.data(), sweep_image.data()), 3u);
  EXPECT_EQ(one->cpu->pc, 0x82AE);
  EXPECT_EQ(w->scan_column, 3);
  // S below the kernel's window: the kernel declines and changes nothing; the stage would go.
  auto low = at_head(0x0100);
  const Interp816 before = *low->cpu;
  EXPECT_EQ(KvSweepStep(w, low->cpu.get(), low->bus.wram.data(), sweep_image.data(), 5000), 0u);
  kvtest::ExpectSameRecord(before, *low->cpu);
  EXPECT_GT(KvWorldGuestSweepStageStep(w, low->cpu.get(), low->bus.wram.data(), sweep_image.data(),
                                       uint32_t(sweep_image.size()), 5000), 0u);
  // A cell the stage leaves to the game (tile 127): the kernel goes on to its entry and runs
  // the cell on its engine.
  KvWorldPutCell(w, 3, 4, 127);
  auto left = at_head(0x1EFE);
  EXPECT_EQ(KvWorldGuestSweepStageStep(w, left->cpu.get(), left->bus.wram.data(), sweep_image.data(),
                                       uint32_t(sweep_image.size()), 5000), 0u);
  EXPECT_GT(KvSweepStep(w, left->cpu.get(), left->bus.wram.data(), sweep_image.data(), 5000), 0u);
  EXPECT_NE(left->cpu->pc, 0x82AC);
}

// The loop head's cell goes to the stage before the entry tests; the entry tests that the
// stage's own guards do not imply still hold there. Each case is a cell the stage alone takes:
// the kernel takes the same cell (same cycles, record, work RAM and world) or declines with
// nothing changed, as its entry says.
struct HeadCase {
  const char *what;
  uint16_t dp, sp;
  bool kernel_takes;
};

// A class-2 world whose cell (3, 4) is a counted tile, entered at $82AC with D and S.
struct LoopHead {
  const std::vector<uint8_t> &image;
  KvWorld *w = simtest::FreshWorld(2);
  uint8_t header[80];
  explicit LoopHead(const std::vector<uint8_t> &img) : image(img) {
    w->active = 1;
    w->scan_order = 0;
    KvWorldPutCell(w, 3, 4, 5);
    std::memcpy(header, w, sizeof header);
  }
  std::unique_ptr<Routine> At(uint16_t dp, uint16_t sp) {
    std::memcpy(static_cast<void *>(w), header, sizeof header);
    w->scan_column = 3;
    w->scan_row = 4;
    auto r = std::make_unique<Routine>(image, w, 0x82AC, dp, sp);
    r->cpu->mf = 1;
    r->Put(dp, (4 * 480 + 3) * 2);
    return r;
  }
  // The kernel against the stage alone from the same start.
  void Expect(const HeadCase &c, uint32_t (*step)(KvWorld *, Interp816 *, uint8_t *, const uint8_t *, uint32_t)) {
    SCOPED_TRACE(c.what);
    auto s = At(c.dp, c.sp);
    const uint32_t stage = KvWorldGuestSweepStageStep(w, s->cpu.get(), s->bus.wram.data(), image.data(),
                                                      uint32_t(image.size()), 5000);
    ASSERT_GT(stage, 0u) << "the stage alone must take the cell";
    uint8_t after[80];
    std::memcpy(after, w, sizeof after);
    auto k = At(c.dp, c.sp);
    const Interp816 before = *k->cpu;
    const auto wram_before = k->bus.wram;
    uint8_t world_before[80];
    std::memcpy(world_before, w, sizeof world_before);
    const uint32_t got = step(w, k->cpu.get(), k->bus.wram.data(), image.data(), 5000);
    if (c.kernel_takes) {
      EXPECT_EQ(got, stage);
      Interp816 want = *s->cpu;
      want.user = k->cpu->user;  // each routine's own bus
      kvtest::ExpectSameRecord(want, *k->cpu);
      EXPECT_TRUE(s->bus.wram == k->bus.wram);
      EXPECT_EQ(0, std::memcmp(after, w, sizeof after));
    } else {
      EXPECT_EQ(got, 0u);
      kvtest::ExpectSameRecord(before, *k->cpu);
      EXPECT_TRUE(wram_before == k->bus.wram);
      EXPECT_EQ(0, std::memcmp(world_before, w, sizeof world_before));
    }
  }
};

TEST_F(StageKernels, SweepLoopHeadKeepsTheEntryTests) {
  Install(sweep_image);
  LoopHead head(sweep_image);
  const HeadCase cases[] = {
      {"S at the window's floor", 0x0120, 0x0108, true},
      {"S below the window", 0x0120, 0x0107, false},
      {"S at the window's top", 0x0120, 0x1FFD, true},
      {"S above the window", 0x0120, 0x1FFE, false},
      {"S at the end of the low work RAM", 0x0120, 0x1FFF, false},
      {"S just below the frame", 0x0800, 0x0800 - 5, true},
      {"S's bytes meet the frame from below", 0x0800, 0x0800 - 4, false},
      {"S on D", 0x0800, 0x0800, false},
      {"S's bytes meet the frame from above", 0x0800, 0x0800 + 4, false},
      {"S just above the frame", 0x0800, 0x0800 + 5, true},
  };
  for (const HeadCase &c : cases) head.Expect(c, KvSweepStep);
  // A kernel whose decode disagreed with the image declines its loop head too.
  std::vector<uint8_t> other = sweep_image;
  other[kvtest::LoRomBuilder::Offset(3, 0x82B4)] = 0xA9;  // two sites less
  testing::internal::CaptureStderr();
  KvDispatchBindRom(other.data(), uint32_t(other.size()));
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(kKvSweepKernel.engine->enabled);
  head.Expect({"the kernel disabled", 0x0120, 0x1EFE, false}, KvSweepStep);
}

// The own sites are marked at bind: the flag the loop head and the drive test is set at every
// KV_POLICY_KERNEL_SITE of the descriptor and nowhere else.
TEST_F(StageKernels, OwnSitesAreMarkedAtBind) {
  for (const std::vector<uint8_t> *image : {&sweep_image, &power_image}) {
    Install(*image);
    const KvDispatchKernel &kernel = image == &sweep_image ? kKvSweepKernel : kKvPowerTraversalKernel;
    SCOPED_TRACE(kernel.descriptor->name);
    const KvKernel &k = *kernel.engine;
    ASSERT_TRUE(k.enabled);
    std::set<uint16_t> own;
    for (size_t i = 0; i < kernel.descriptor->policy_count; ++i)
      if (kernel.descriptor->policies[i].kind == KV_POLICY_KERNEL_SITE) own.insert(kernel.descriptor->policies[i].pc);
    ASSERT_FALSE(own.empty());
    for (uint32_t pc = 0; pc < 65536; ++pc)
      EXPECT_EQ((k.flags[pc] & KV_KERNEL_FLAG_OWN_SITE) != 0, own.count(uint16_t(pc)) == 1) << std::hex << pc;
  }
}

// The kernel's switch, set before its first call, turns the loop head off with the rest.
bool SweepHeadRefused() {
  const std::vector<uint8_t> image = Image("sweep_routine");
  KvProgramForgetImage();
  if (!KvProgramKeepImage(0, image.data(), image.size())) return false;
  KvWorldGuestBindRom(image.data(), uint32_t(image.size()));
  KvDispatchBindRom(image.data(), uint32_t(image.size()));
  LoopHead head(image);
  auto s = head.At(0x0120, 0x1EFE);
  if (!KvWorldGuestSweepStageStep(head.w, s->cpu.get(), s->bus.wram.data(), image.data(),
                                  uint32_t(image.size()), 5000)) return false;
  auto k = head.At(0x0120, 0x1EFE);
  return KvSweepStep(head.w, k->cpu.get(), k->bus.wram.data(), image.data(), 5000) == 0 && k->cpu->pc == 0x82AC;
}

TEST(StageKernelsDeathTest, SweepSwitchAtTheLoopHead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char *value : {"1", "0"}) {
    EXPECT_EXIT(
        {
          setenv("KV_SWEEP_DRIVER_REFERENCE", value, 1);
          std::exit(SweepHeadRefused() == (value[0] == '1') ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << value;
  }
}

// ---- PowerTraversal ---------------------------------------------------------------------------

constexpr uint16_t kWire = 200;

// A small network around (col, row) with a branch point and a dead end, the plant cell
// on the lists, a generous limit.
void Network(Routine &r, int32_t col, int32_t row, uint32_t limit) {
  KvWorld *w = r.world;
  const char *rows[] = {
      "..##....",
      ".####.#.",
      "..#.###.",
      "..###.#.",
      "....#...",
  };
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 8; ++x) KvWorldPutCell(w, col + x, row + y, rows[y][x] == '#' ? kWire : 300);
  const int32_t pc = col + 2, pr = row + 2;
  r.Put(0x0C57, 1);
  r.Put(0x0C59, 0);
  if (KvWorldClass(w) >= 2) {
    reinterpret_cast<uint16_t *>(w->fields[17])[1] = uint16_t(pc);
    reinterpret_cast<uint16_t *>(w->fields[18])[1] = uint16_t(pr);
  } else {
    w->fields[17][1] = uint8_t(pc);
    w->fields[18][1] = uint8_t(pr);
  }
  w->cells[4] = uint16_t(pc);
  w->cells[5] = uint16_t(pr);
  r.bus.wram[0x0B85] = uint8_t(pc);
  r.bus.wram[0x0B86] = uint8_t(pr);
  r.Put(0x0B89, 0);
  const uint16_t D = r.cpu->dp;
  r.Put(D + 14, uint16_t(limit));
  r.Put(D + 16, 0);
  r.Put(D + 18, 0);
  r.Put(D + 20, 0);
  r.Put(0x1EFF, D);
}

TEST_F(StageKernels, PowerTraversalMatchesTheExecutor) {
  Install(power_image);
  struct Case {
    int cls;
    int32_t col, row;
    uint32_t limit;
  };
  // D = $0100 keeps the native power stage out (its window starts at $1000).
  for (const Case &c : {Case{1, 100, 50, 500}, Case{2, 300, 250, 500}, Case{3, 700, 600, 500}, Case{2, 40, 40, 6}}) {
    SCOPED_TRACE(testing::Message() << "class " << c.cls << " limit " << c.limit);
    KvWorld *w = simtest::FreshWorld(c.cls);
    w->active = 1;
    Compare([&](Routine &r) { Network(r, c.col, c.row, c.limit); }, w, 0xAFFD, 0x0100, 0x1EFE, PowerStep,
            EveryBudget(c.cls == 1 ? 60 : 40));
    if (HasFailure()) return;
  }
}

// A random network in the rectangle [c0, c1) x [r0, r1) (wire, low wire, road), the plant
// cell (pc, pr) on the lists.
void RandomNetwork(Routine &r, uint32_t seed, int32_t c0, int32_t r0, int32_t c1, int32_t r1, int32_t pc, int32_t pr,
                   uint32_t limit) {
  Network(r, pc - 2, pr - 2, limit);
  for (int32_t y = r0; y < r1; ++y)
    for (int32_t x = c0; x < c1; ++x) {
      seed = seed * 1103515245u + 12345u;
      const uint32_t p = (seed >> 16) % 100;
      KvWorldPutCell(r.world, x, y, p < 64 ? kWire : p < 70 ? 12 : 300);
    }
  KvWorldPutCell(r.world, pc, pr, kWire);
}

// With D in the native stage's window the kernel hands the whole walk to the fused walk.
// The host's path takes the same walk a step at a time through the stage entry, the
// translated routine running what the stage declines (the synthetic routine leaves other
// registers than the game's where the stage stands in for it, so the stage takes its steps
// on both sides); on rings and dead ends, at the map's corners and past the capacity.
TEST_F(StageKernels, PowerTraversalWithTheStageMatchesTheExecutor) {
  Install(power_image);
  struct Case {
    const char *what;
    int cls;
    std::function<void(Routine &)> lay;
  };
  const Case cases[] = {
      {"small network", 2, [](Routine &r) { Network(r, 300, 250, 500); }},
      {"small network, 960 wide", 3, [](Routine &r) { Network(r, 700, 600, 500); }},
      {"random, south-east corner", 2, [](Routine &r) { RandomNetwork(r, 5, 462, 382, 480, 400, 470, 392, 100000); }},
      {"random, capacity runs out", 2, [](Routine &r) { RandomNetwork(r, 9, 100, 100, 116, 116, 108, 108, 40); }},
      {"random, inland", 2, [](Routine &r) { RandomNetwork(r, 21, 200, 200, 216, 214, 208, 207, 100000); }},
      {"random, 960 wide, north-west corner", 3, [](Routine &r) { RandomNetwork(r, 33, 0, 0, 14, 12, 3, 4, 100000); }},
  };
  const std::vector<uint32_t> budgets{1u << 24};  // each walk in one call
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KvWorld *w = simtest::FreshWorld(c.cls);
    w->active = 1;
    const auto stage = [](Routine &r) {
      return KvWorldGuestPowerStageStep(r.world, r.cpu.get(), r.bus.wram.data(), r.image.data(),
                                        uint32_t(r.image.size()), 1u << 20);
    };
    simtest::CompareWithExecutor(*installed, c.lay, w, 0xAFFD, 0x1800, 0x1EFE, PowerStep, budgets, stage);
    if (HasFailure()) return;
  }
}

TEST_F(StageKernels, PowerTraversalOwnSitesOnTheirEdges) {
  Install(power_image);
  // An inactive world is refused.
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 0;
  Routine r(power_image, w, 0xAFFD, 0x0100, 0x1EFE);
  EXPECT_EQ(PowerStep(r, 1000), 0u);
  // On the 240 x 200 world the call ends at the neighbour step, the JSR charged.
  w->active = 1;
  Routine s(power_image, w, 0xB031, 0x0100, 0x1EFE);
  s.Put(0x0100, 1);
  EXPECT_EQ(PowerStep(s, 1000), 4u + 6);
  EXPECT_EQ(s.cpu->pc, 0x8FF4);
  // The list store at the slot's last byte: refused with a 16-bit accumulator, stored with 8.
  const uint32_t last = KvWorldFieldSizeWorld(w, 17) - 1;
  for (uint8_t m : {0, 1}) {
    SCOPED_TRACE(int(m));
    Routine t(power_image, w, 0xB0CC, 0x0100, 0x1EFE);
    t.cpu->mf = m;
    t.cpu->x = uint16_t(last);
    t.cpu->a = 0x4477;
    w->fields[17][last] = 0;
    EXPECT_EQ(PowerStep(t, 0), m ? 5u : 0u);
    EXPECT_EQ(w->fields[17][last], m ? 0x77 : 0);
    EXPECT_EQ(t.cpu->pc, m ? 0xB0D0 : 0xB0CC);
  }
  // A mask read with Y = 8 returns with PC at its block.
  Routine u(power_image, w, 0xB0EE, 0x0100, 0x1EFE);
  u.cpu->mf = 1;
  u.cpu->y = 8;
  EXPECT_EQ(PowerStep(u, 1000), 0u);
  EXPECT_EQ(u.cpu->pc, 0xB0EE);
  // Class 3 (960 wide), current cell (0, 600): b = 72,000; X = 6464 and 6465 reach bytes
  // 72,000 and 72,001 of the bitmap.
  KvWorld *big = simtest::FreshWorld(3);
  big->active = 1;
  big->cells[4] = 0;
  big->cells[5] = 600;
  big->fields[5][72000] = 0xA5;
  big->fields[5][72001] = 0x5A;
  for (uint16_t x : {6464, 6465}) {
    Routine v(power_image, big, 0xB112, 0x0100, 0x1EFE);
    v.cpu->mf = 1;
    v.cpu->x = x;
    EXPECT_EQ(PowerStep(v, 0), 5u);
    EXPECT_EQ(v.cpu->a & 0xFF, x == 6464 ? 0xA5 : 0x5A);
  }
  // Class 2: the neighbour step at $8FF4 is the world hook's move and the RTS at $9034 (6
  // cycles), both or nothing; a record without bus callbacks takes it whole too.
  KvWorld *two = simtest::FreshWorld(2);
  two->active = 1;
  Routine n(power_image, two, 0x8FF4, 0x0100, 0x1EFC);
  n.Put(0x1EFD, 0xB034);
  two->cells[4] = 300;
  two->cells[5] = 250;
  n.bus.wram[0x0B85] = uint8_t(300);
  n.bus.wram[0x0B86] = uint8_t(250);
  n.cpu->a = 1;
  n.cpu->read = nullptr;
  n.cpu->write = nullptr;
  EXPECT_EQ(PowerStep(n, 0), 6u);
  EXPECT_EQ(n.cpu->pc, 0xB035);
  EXPECT_EQ(n.cpu->sp, 0x1EFE);
  EXPECT_EQ(two->cells[4], 301);
}

TEST_F(StageKernels, PowerTraversalCountsTheNativeStage) {
  Install(power_image);
  KvWorld *w = simtest::FreshWorld(2);
  w->active = 1;
  // D in the stage's window: the pop at $AFFD is the stage's.
  Routine r(power_image, w, 0xAFFD, 0x1800, 0x1EFE);
  Network(r, 300, 250, 500);
  Interp816 copy = *r.cpu;
  auto wram = r.bus.wram;
  const WorldState start(w);
  const uint32_t stage = KvWorldGuestPowerStageStep(w, &copy, wram.data(), power_image.data(),
                                                    uint32_t(power_image.size()), 31);
  ASSERT_GT(stage, 0u);
  start.Restore(w);
  const uint64_t spans = KvPowerTraversalStageSpans(), clocks = KvPowerTraversalStageClocks();
  const uint32_t c = PowerStep(r, stage);
  EXPECT_EQ(c, stage);
  EXPECT_EQ(KvPowerTraversalStageSpans(), spans + 1);
  EXPECT_EQ(KvPowerTraversalStageClocks(), clocks + stage);
  EXPECT_EQ(r.cpu->pc, copy.pc);
  // With a larger budget the call goes on from where the stage left.
  EXPECT_GT(PowerStep(r, 100000), 0u);
  EXPECT_GT(KvPowerTraversalStageSpans(), spans + 1);
}

// A whole walk in one kernel call goes to the fused walk, which counts the stage entry calls
// it stands for: the spans and clocks are those of the stage entry called again and again
// from the same start until the walk ends at $B06A.
TEST_F(StageKernels, PowerTraversalCountsTheStageStepsOfAFusedWalk) {
  Install(power_image);
  for (uint32_t limit : {500u, 6u}) {
    SCOPED_TRACE(limit);
    KvWorld *w = simtest::FreshWorld(2);
    w->active = 1;
    Routine r(power_image, w, 0xAFFD, 0x1800, 0x1EFE);
    Network(r, 300, 250, limit);
    const WorldState start(w);
    Interp816 copy = *r.cpu;
    auto wram = r.bus.wram;
    uint64_t steps = 0, clocks = 0;
    while (copy.pc != 0xB06A) {
      const uint32_t c = KvWorldGuestPowerStageStep(w, &copy, wram.data(), power_image.data(),
                                                    uint32_t(power_image.size()), 1u << 20);
      ASSERT_GT(c, 0u) << std::hex << copy.pc;
      ++steps;
      clocks += c;
    }
    ASSERT_GT(steps, 3u);
    start.Restore(w);
    const uint64_t spans0 = KvPowerTraversalStageSpans(), clocks0 = KvPowerTraversalStageClocks();
    EXPECT_GT(PowerStep(r, 1u << 20), clocks);
    EXPECT_EQ(KvPowerTraversalStageSpans() - spans0, steps);
    EXPECT_EQ(KvPowerTraversalStageClocks() - clocks0, clocks);
  }
}

}  // namespace
