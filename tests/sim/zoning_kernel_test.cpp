// The zone routines against the executor: the synthetic zone-development routines of
// zoning_routine.s, laid out at the game's addresses, run once through the host's path
// (world hook, guest window, translated handler per instruction) and once through a native
// path with the host's path taking what it declines, at every split of the budget:
// the Zoning kernel, the zone control and quality steps, the dispatcher's order of the
// three, and the residential steps that start inside these routines. Registers, flags,
// work RAM, world and cycles must match.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "kernel_differential.h"
#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/world/guest_runtime.h"
#include "sim/world/guest_window.h"
#include "sim/routing/kernel_dispatch.h"
#include "sim/kernels/kernel_services.h"
#include "sim/kernels/zoning.h"
#include "sim/world/world_hook.h"
#include "sim/stages/zone_stages.h"
#include "sim_test_util.h"
#include "support/fixtures.h"
#include "support/guest_bus.h"
#include "support/lorom.h"

namespace {

using simtest::Routine;
using simtest::StepFn;

// One case: where the routine starts (entered by JSR from $03:BFFD, so it is done when it
// returns to $C000), its frame, the state it finds.
struct Start {
  const char *what;
  uint16_t pc, dp, sp;
  std::function<void(Routine &)> setup;
};

struct ZoningKernel : ::testing::Test {
  std::vector<uint8_t> image =
      kvtest::LoRomBuilder(512 * 1024, 0x00).Put(3, 0x8000, kvtest::Fixture("zoning_routine")).Build();
  KvKernelDescriptor descriptor{};
  std::vector<KvKernelWidth> widths;
  std::vector<KvKernelPolicy> policies;
  KvKernel kernel{};
  bool bind_kernel = true;

  void SetUp() override {
    KvProgramForgetImage();
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvProgramEnable(true);
    KvWorldGuestBindRom(image.data(), uint32_t(image.size()));
    if (!bind_kernel) return;
    // The kernel's own descriptor, less the sites of the part of the routines this image
    // does not hold and the count of all of them.
    descriptor = *KvZoningDescriptor();
    KvKernelDescriptor probe = descriptor;
    probe.widths = nullptr;
    probe.width_count = 0;
    probe.policies = nullptr;
    probe.policy_count = 0;
    probe.expected_sites = 0;
    KvKernel k{};
    ASSERT_TRUE(KvKernelBind(&k, &probe, image.data(), uint32_t(image.size())));
    auto site = [&](uint16_t pc) { return (k.flags[pc] & 1) != 0; };
    for (size_t i = 0; i < descriptor.width_count; ++i)
      if (site(descriptor.widths[i].pc)) widths.push_back(descriptor.widths[i]);
    for (size_t i = 0; i < descriptor.policy_count; ++i)
      if (site(descriptor.policies[i].pc)) policies.push_back(descriptor.policies[i]);
    KvKernelRelease(&k);
    descriptor.widths = widths.data();
    descriptor.width_count = widths.size();
    descriptor.policies = policies.data();
    descriptor.policy_count = policies.size();
    descriptor.expected_sites = 0;
    ASSERT_TRUE(KvKernelBind(&kernel, &descriptor, image.data(), uint32_t(image.size())));
  }
  void TearDown() override {
    KvKernelRelease(&kernel);
    simtest::ForgetGuestState();
  }

  // The routine through the host's path alone, then through `step` with the host's path
  // taking what it declines, at every budget (0: the single-instruction form).
  void Compare(const Start &s, KvWorld *w, const StepFn &step, const std::vector<uint32_t> &budgets) {
    SCOPED_TRACE(s.what);
    auto setup = [&](Routine &r) {
      r.cpu->x = 0x0042;
      s.setup(r);
    };
    simtest::CompareWithExecutor(image, setup, w, s.pc, s.dp, s.sp, step, budgets, nullptr, {true, 100});
  }

  uint32_t Kernel(Routine &r, uint32_t budget) {
    return budget ? KvKernelStep(&kernel, r.world, r.cpu.get(), r.bus.wram.data(), image.data(),
                                 uint32_t(image.size()), budget)
                  : KvKernelInstructionStep(&kernel, r.world, r.cpu.get(), r.bus.wram.data(), image.data(),
                                            uint32_t(image.size()));
  }
  // The dispatcher's order at a zoning PC: control step, quality step, the kernel.
  uint32_t Dispatch(Routine &r, uint32_t budget) {
    Interp816 *c = r.cpu.get();
    uint8_t *wram = r.bus.wram.data();
    if (!budget) return Kernel(r, 0);
    if (!KvZoningOwns(c->pc)) return 0;
    if (uint32_t n = KvZoningControlStep(r.world, c, wram, image.data(), budget)) return n;
    if (c->pc == 0x9468)
      if (uint32_t n = KvZoningQualityStep(r.world, c, wram, budget)) return n;
    return Kernel(r, budget);
  }
};

// A few budgets around the steps' thresholds, the single-instruction form and a large one.
std::vector<uint32_t> Coarse() { return {0, 1, 5, 6, 11, 12, 30, 49, 50, 57, 99, 100, 119, 120, 100000}; }

std::vector<uint32_t> Budgets(uint32_t last) {
  std::vector<uint32_t> b{0};
  for (uint32_t i = 1; i <= last; ++i) b.push_back(i);
  b.push_back(100000);
  return b;
}

// A world of `cls` whose current cell is (column, row) with the guest's bytes and the
// cursor of that cell, and the block's fields 0, 2 and 3.
KvWorld *ZoneWorld(int cls, int column, int row, uint8_t f0, uint8_t f2, uint8_t f3) {
  KvWorld *w = simtest::FreshWorld(cls);
  w->active = 1;
  w->cells[4] = uint16_t(column);
  w->cells[5] = uint16_t(row);
  w->tile_cursor[0] = uint32_t(2 * (row * KvWorldWidth(w) + column));
  const uint32_t index = uint32_t(row / 2) * KvWorldFieldWidth(w, 0) + uint32_t(column / 2);
  w->fields[0][index] = f0;
  w->fields[2][index] = f2;
  w->fields[3][index] = f3;
  for (uint32_t i = 0; i < KvWorldCells(w); i += 7) w->tiles[i] = uint16_t(i * 37 % 1024);
  return w;
}

void Cell(Routine &r, int column, int row, uint16_t tile, uint16_t dp0, uint16_t dp8 = 0) {
  r.bus.wram[0x0B85] = uint8_t(column);
  r.bus.wram[0x0B86] = uint8_t(row);
  r.Put(0x0B89, tile);
  r.Put(0x0B49, uint16_t(2 * (row * KvWorldWidth(r.world) + column)));
  r.Put(r.cpu->dp, dp0);
  r.Put(r.cpu->dp + 8u, dp8);
}

TEST_F(ZoningKernel, TheSyntheticRoutinesHaveTheGameSites) {
  // The first and third ranges are whole: the site counts the kernel expects there.
  uint32_t first = 0, second = 0, third = 0;
  for (uint32_t pc = 0x9468; pc <= 0x961C; ++pc) first += kernel.flags[pc] & 1;
  for (uint32_t pc = 0x9653; pc <= 0x9732; ++pc) second += kernel.flags[pc] & 1;
  for (uint32_t pc = 0x9745; pc <= 0x97C8; ++pc) third += kernel.flags[pc] & 1;
  EXPECT_EQ(194u, first);
  EXPECT_EQ(58u, third);
  EXPECT_EQ(102u, second);
  // Every width of those ranges and every special site is where the kernel expects it.
  const KvKernelDescriptor *d = KvZoningDescriptor();
  for (size_t i = 0; i < d->width_count; ++i) EXPECT_TRUE(kernel.flags[d->widths[i].pc] & 1) << std::hex << d->widths[i].pc;
  EXPECT_EQ(d->width_count, widths.size());
  EXPECT_EQ(d->policy_count, policies.size());
  // So the kernel's own descriptor binds to this image, with every site it expects.
  KvKernel own{};
  EXPECT_TRUE(KvKernelBind(&own, d, image.data(), uint32_t(image.size())));
  EXPECT_EQ(360u, own.sites);
  KvKernelRelease(&own);
}

TEST_F(ZoningKernel, QualityRoutine) {
  struct Case {
    int cls, column, row;
    uint8_t a, b;
  };
  const Case cases[] = {{1, 40, 30, 100, 100}, {1, 41, 31, 129, 100}, {1, 40, 30, 130, 100}, {1, 40, 30, 99, 100},
                        {1, 40, 30, 240, 20}, {2, 300, 200, 180, 60}, {3, 700, 21, 250, 0}};
  for (const Case &c : cases) {
    KvWorld *w = ZoneWorld(c.cls, c.column, c.row, c.a, c.b, 0);
    const Start s{"quality", 0x9468, 0x1E00, 0x1F00, [&](Routine &r) { Cell(r, c.column, c.row, 0, 0); }};
    Compare(s, w, [&](Routine &r, uint32_t b) { return Kernel(r, b); }, Budgets(80));
    Compare(s, w, [&](Routine &r, uint32_t b) { return b ? KvZoningQualityStep(r.world, r.cpu.get(), r.bus.wram.data(), b) : 0; },
            {56, 60, 66, 72, 73, 100000});
    if (HasFailure()) return;
  }
}

TEST_F(ZoningKernel, GrowthAndDeclineRoutines) {
  // (pc, tile, dp word, field 2 (pollution), field 3 (density), field 0)
  struct Case {
    const char *what;
    uint16_t pc, tile, dp0;
    uint8_t f0, f2, f3;
    uint16_t dp;
  };
  const Case cases[] = {
      {"residential, polluted", 0x9495, 132, 3, 50, 200, 0, 0x1E00},
      {"residential, few houses", 0x9495, 132, 3, 50, 20, 0, 0x1E00},
      {"residential, sparse", 0x9495, 132, 9, 50, 20, 10, 0x1E01},
      {"residential, dense", 0x9495, 132, 9, 150, 20, 90, 0x1E00},
      {"residential, built, young", 0x9495, 140, 20, 150, 20, 90, 0x1E05},
      {"residential, built, old", 0x9495, 140, 60, 150, 20, 90, 0x1E00},
      {"residential, big building", 0x9495, 288, 60, 150, 20, 90, 0x1E00},
      {"second, poor land", 0x9567, 320, 9, 20, 0, 0, 0x1E00},
      {"second, small", 0x9567, 320, 2, 200, 0, 0, 0x1E10},
      {"second, grown", 0x9567, 320, 7, 200, 0, 0, 0x1E00},
      {"second, big building", 0x9567, 495, 7, 200, 0, 0, 0x1E00},
      {"first, small", 0x95FC, 500, 2, 0, 0, 0, 0x1E01},
      {"first, grown", 0x95FC, 500, 4, 0, 0, 0, 0x1E00},
      {"residential decline, special", 0x9659, 890, 0, 0, 0, 0, 0x1E00},
      {"residential decline, special 2", 0x9659, 908, 0, 0, 0, 0, 0x1E00},
      {"residential decline, kept", 0x9659, 899, 0, 0, 0, 0, 0x1E00},
      {"residential decline, kept 2", 0x9659, 917, 0, 0, 0, 0, 0x1E00},
      {"residential decline, empty", 0x9659, 130, 0, 0, 0, 0, 0x1E02},
      {"residential decline, full", 0x9659, 130, 16, 0, 0, 0, 0x1E00},
      {"residential decline, busy", 0x9659, 130, 40, 160, 0, 0, 0x1E00},
      {"residential decline, houses", 0x9659, 130, 5, 0, 0, 0, 0x1E00},
      {"second decline, special", 0x974B, 926, 0, 0, 0, 0, 0x1E00},
      {"second decline, special 2", 0x974B, 944, 0, 0, 0, 0, 0x1E00},
      {"second decline, kept", 0x974B, 953, 0, 0, 0, 0, 0x1E00},
      {"second decline, big", 0x974B, 400, 5, 120, 10, 0, 0x1E01},
      {"second decline, none", 0x974B, 400, 0, 0, 0, 0, 0x1E00},
      {"second decline, one", 0x974B, 400, 1, 0, 0, 0, 0x1E00},
      {"first decline, big", 0x9794, 520, 5, 0, 0, 0, 0x1E00},
      {"first decline, none", 0x9794, 520, 0, 0, 0, 0, 0x1E03},
      {"first decline, one", 0x9794, 520, 1, 0, 0, 0, 0x1E00},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const int column = 61, row = 40;
    KvWorld *w = ZoneWorld(1, column, row, c.f0, c.f2, c.f3);
    // A big building three cells to the right, and houses around the zone.
    KvWorldPutCell(w, column + 3, row, 288);
    KvWorldPutCell(w, column + 3, row + 3, 495);
    KvWorldPutCell(w, column - 1, row, 0x8000 | 141);
    KvWorldPutCell(w, column + 1, row + 1, 139);
    const Start s{c.what, c.pc, c.dp, 0x1F00,
                  [&](Routine &r) { Cell(r, column, row, c.tile, c.dp0, uint16_t(2 * ((row - 1) * 240 + column - 1))); }};
    // Every split through the kernel; the dispatcher's order at every budget up to the
    // largest block, on every third case.
    Compare(s, w, [&](Routine &r, uint32_t b) { return Kernel(r, b); }, &c - cases < 3 ? Budgets(60) : Coarse());
    Compare(s, w, [&](Routine &r, uint32_t b) { return Dispatch(r, b); }, (&c - cases) % 3 == 0 ? Budgets(90) : Coarse());
    if (HasFailure()) return;
  }
}

// The building loop over the 3 x 3 footprint ($96B4 ADC $9733,Y, the map load at $96B8 and
// the store at $96CA) on worlds of every class, the footprint rewritten for the row stride.
TEST_F(ZoningKernel, FootprintLoopOnEveryClass) {
  for (int cls = 1; cls <= 5; ++cls) {
    SCOPED_TRACE(cls);
    const std::vector<uint32_t> budgets = cls <= 2 ? Budgets(40) : Coarse();
    const int column = 100, row = 60;
    KvWorld *w = ZoneWorld(cls, column, row, 0, 0, 0);
    const uint32_t top_left = uint32_t(2 * ((row - 1) * KvWorldWidth(w) + column - 1));
    const Start s{"building loop", 0x9659, 0x1E00, 0x1F00,
                  [&](Routine &r) { Cell(r, column, row, 130, 16, uint16_t(top_left)); }};
    Compare(s, w, [&](Routine &r, uint32_t b) { return Kernel(r, b); }, budgets);
    if (HasFailure()) return;
  }
}

// The house removal loop ($970B) natively and by the kernel.
TEST_F(ZoningKernel, HouseRemovalAgainstTheGuestLoop) {
  struct Case {
    const char *what;
    int cls;
    std::vector<std::pair<int, uint16_t>> tiles;  // footprint cell 0..8, tile word
    uint16_t y, dp;
  };
  const Case cases[] = {
      {"fifth cell", 1, {{4, 140}}, 0, 0x1E00},
      {"powered house stays", 2, {{1, 0x8000 | 140}, {6, 137}}, 0, 0x1E01},
      {"buildings only", 1, {{0, 200}, {3, 600}}, 0, 0x1E00},
      {"resumed at the seventh", 3, {{2, 148}, {7, 144}}, 12, 0x1E00},
      {"nothing", 4, {}, 0, 0x1E00},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const int column = 30, row = 20;
    KvWorld *w = ZoneWorld(c.cls, column, row, 0, 0, 0);
    for (int i = 0; i < 9; ++i) KvWorldPutCell(w, column - 1 + i % 3, row - 1 + i / 3, 130);
    for (auto [i, t] : c.tiles) KvWorldPutCell(w, column - 1 + i % 3, row - 1 + i / 3, t);
    const uint32_t top_left = uint32_t(2 * ((row - 1) * KvWorldWidth(w) + column - 1));
    const Start s{c.what, 0x970B, c.dp, 0x1F00, [&](Routine &r) {
                    Cell(r, column, row, 130, 5, uint16_t(top_left));
                    r.cpu->y = c.y;
                  }};
    auto remove = [&](Routine &r, uint32_t) {
      return house_remove(r.world, r.cpu.get(), r.bus.wram.data(), image.data(), uint32_t(image.size()));
    };
    Compare(s, w, remove, {100000});
    Compare(s, w, [&](Routine &r, uint32_t b) { return Kernel(r, b); }, Budgets(30));
    if (HasFailure()) return;
  }
}

// decline_empty takes the kept tiles and an empty zone as the ladder does.
TEST_F(ZoningKernel, DeclineEmptyAgainstTheLadder) {
  for (uint16_t tile : {899, 917, 130, 950}) {
    for (uint16_t dp : {0x1E00, 0x1E07}) {
      SCOPED_TRACE(testing::Message() << tile << " " << dp);
      KvWorld *w = ZoneWorld(1, 50, 50, 0, 0, 0);
      const Start s{"decline", 0x9659, dp, 0x1F00, [&](Routine &r) { Cell(r, 50, 50, tile, 0); }};
      Compare(s, w, [&](Routine &r, uint32_t) { return decline_empty(r.cpu.get(), r.bus.wram.data()); }, {100000});
      if (HasFailure()) return;
    }
  }
}

// ---- the zone placement ------------------------------------------------------------------------

struct ZonePlacement : ZoningKernel {
  ZonePlacement() {
    image = kvtest::LoRomBuilder(512 * 1024, 0x00).Put(3, 0x8000, kvtest::Fixture("zone_placement")).Build();
    bind_kernel = false;
  }
};

// The placement subroutine entered from the art routine ($98DA on the stack, the art
// routine's D above it), through the art loop and through the placement steps alone.
TEST_F(ZonePlacement, AgainstTheGuestSubroutine) {
  struct Case {
    const char *what;
    int cls;
    std::vector<std::pair<int, uint16_t>> tiles;  // cell 0..8 and its tile word
    uint16_t dp;
    bool edge;
  };
  const Case cases[] = {
      {"nine plain cells", 1, {{1, 0x8000 | 5}, {8, 200}}, 0x1E04, false},
      {"odd direct page", 2, {{0, 130}, {4, 0x8000 | 39}}, 0x1E07, false},
      {"a road in the middle", 3, {{4, 60}}, 0x1E04, false},
      {"rubble 127", 1, {{2, 127}}, 0x1E04, false},
      {"868 and 869", 3, {{5, 868}, {7, 869}}, 0x1E05, false},
      {"at the map's edge", 1, {}, 0x1E04, true},
  };
  for (const Case &c : cases) {
    const int column = c.edge ? 0 : 40, row = c.edge ? 10 : 30;
    KvWorld *w = ZoneWorld(c.cls, column, row, 0, 0, 0);
    for (int i = 0; i < 9; ++i)
      if (KvWorldContains(w, column - 1 + i % 3, row - 1 + i / 3))
        KvWorldPutCell(w, column - 1 + i % 3, row - 1 + i / 3, uint16_t(i * 3));
    for (auto [i, t] : c.tiles) KvWorldPutCell(w, column - 1 + i % 3, row - 1 + i / 3, t);
    const Start s{c.what, 0x9940, c.dp, 0x1F00, [&](Routine &r) {
                    Cell(r, column, row, 0, 0);
                    r.cpu->a = 0x0180;
                    r.Put(0x1F01, 0x98DA);
                    r.Put(0x1F03, 0x1E02);
                    r.Put(0x1F05, 0xBFFF);
                  }};
    auto art = [&](Routine &r, uint32_t b) {
      return b ? KvWorldGuestZoneArtStep(r.world, r.cpu.get(), r.bus.wram.data(), image.data(), uint32_t(image.size()), b) : 0;
    };
    auto steps = [&](Routine &r, uint32_t b) {
      return b ? KvWorldGuestZoneReplacementStep(r.world, r.cpu.get(), r.bus.wram.data(), image.data(),
                                                 uint32_t(image.size()), b) : 0;
    };
    // Every split on the first two cases, the thresholds on the others; the art loop has no
    // single-instruction form.
    std::vector<uint32_t> budgets = &c - cases < 2 ? Budgets(130) : Coarse();
    budgets.erase(budgets.begin());
    Compare(s, w, art, budgets);
    Compare(s, w, steps, {50, 99, 100, 119, 120, 100000});
    if (HasFailure()) return;
  }
}

}  // namespace
