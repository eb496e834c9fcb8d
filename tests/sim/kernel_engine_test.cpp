// The stage-kernel engine against the executor: synthetic routines placed at their
// addresses in a synthetic image run once through the host's path (world hook, guest
// window, translated handler per instruction) and once through the engine with the host's
// path taking what it declines, at every split of the budget; registers, flags, work RAM,
// world and cycles must match. Declines change nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/world/guest_runtime.h"
#include "sim/world/guest_window.h"
#include "sim/routing/kernel_dispatch.h"
#include "sim/kernels/engine/engine_run.h"
#include "sim/world/world_hook.h"
#include "sim_test_util.h"
#include "support/guest_bus.h"
#include "support/lorom.h"
#include "base/env_switch.h"
#include "window_bus.h"

namespace {

using kvtest::GuestBus;

// Loop with REP/SEP, dp and abs,X operands, a 16-bit read-modify-write, an inner JSR and
// an RTS that leaves the routine.
const std::vector<uint8_t> kLoop = {
    0xC2, 0x30,              // B000 REP #$30
    0xA2, 0x00, 0x00,        // B002 LDX #0
    0xA0, 0x05, 0x00,        // B005 LDY #5
    0xA5, 0x10,              // B008 LDA $10
    0x18,                    // B00A CLC
    0x7D, 0xF0, 0x00,        // B00B ADC $00F0,X
    0x85, 0x10,              // B00E STA $10
    0xE2, 0x20,              // B010 SEP #$20
    0xB5, 0x20,              // B012 LDA $20,X
    0x1A,                    // B014 INC A
    0x95, 0x20,              // B015 STA $20,X
    0xC2, 0x20,              // B017 REP #$20
    0x20, 0x40, 0xB0,        // B019 JSR $B040
    0xE8, 0xE8,              // B01C INX INX
    0x88,                    // B01E DEY
    0xD0, 0xE7,              // B01F BNE $B008
    0x9D, 0x00, 0x01,        // B021 STA $0100,X
    0x60,                    // B024 RTS
};
const std::vector<uint8_t> kSub = {
    0x48,              // B040 PHA
    0xA9, 0x34, 0x12,  // B041 LDA #$1234
    0x0E, 0x30, 0x00,  // B044 ASL $0030
    0x68,              // B047 PLA
    0x60,              // B048 RTS
};
// A cell read through the game's subroutine at $849E, whose body the world hook does.
const std::vector<uint8_t> kHooked = {
    0xC2, 0x30,        // B050 REP #$30
    0xA9, 0x05, 0x03,  // B052 LDA #$0305 (column 5, row 3)
    0x20, 0x9E, 0x84,  // B055 JSR $849E
    0x85, 0x40,        // B058 STA $40
    0x60,              // B05A RTS
};
// Map accesses in bank $7F redirected to the world.
const std::vector<uint8_t> kRedirect = {
    0xC2, 0x30,              // B060 REP #$30
    0xA2, 0x06, 0x00,        // B062 LDX #6
    0xBF, 0x00, 0x02, 0x7F,  // B065 LDA $7F0200,X
    0x1A,                    // B069 INC A
    0x9F, 0x02, 0x02, 0x7F,  // B06A STA $7F0202,X
    0x60,                    // B06E RTS
};

// Hardware registers: an I/O read with a side effect, the multiplier, an I/O write.
const std::vector<uint8_t> kIo = {
    0xC2, 0x30,              // B080 REP #$30
    0xAD, 0x10, 0x42,        // B082 LDA $4210 (DB = 3: the interrupt flag, cleared by the read)
    0x85, 0x10,              // B085 STA $10
    0x8F, 0x02, 0x42, 0x00,  // B087 STA $004202
    0xAF, 0x16, 0x42, 0x00,  // B08B LDA $004216
    0x8D, 0x00, 0x21,        // B08F STA $2100
    0x60,                    // B092 RTS
};
// A loop whose head is offered to a native stage.
const std::vector<uint8_t> kOffered = {
    0xC2, 0x30,        // B0A0 REP #$30
    0xA9, 0x00, 0x00,  // B0A2 LDA #0
    0x1A,              // B0A5 INC A (the stage's site)
    0xC9, 0x10, 0x00,  // B0A6 CMP #$10
    0xD0, 0xFA,        // B0A9 BNE $B0A5
    0x60,              // B0AB RTS
};

std::vector<uint8_t> Image() {
  return kvtest::LoRomBuilder(512 * 1024, 0xEA)
      .Put(3, 0xB000, kLoop)
      .Put(3, 0xB040, kSub)
      .Put(3, 0xB050, kHooked)
      .Put(3, 0xB060, kRedirect)
      .Put(3, 0xD060, kRedirect)  // past $CF80: the window opens there the general way
      .Put(3, 0xB080, kIo)
      .Put(3, 0xB0A0, kOffered)
      .Put(3, 0x849E, {0x42, 0x00})  // a body the hook replaces (WDM: never run here)
      .Put(3, 0x84C3, {0x60})
      .Build();
}

constexpr KvKernelRange kLoopRange[] = {{0xB000, 0xB03F}};
constexpr uint16_t kLoopEntry[] = {0xB000};
constexpr uint8_t kEntryM1[] = {1};
constexpr KvKernelRange kLoopExtra[] = {{0xB040, 0xB048}};
constexpr KvKernelWidth kLoopWidths[] = {{0xB008, 0}, {0xB012, 1}, {0xB041, 0}};

KvKernelDescriptor LoopDescriptor() {
  KvKernelDescriptor d{};
  d.name = "Loop";
  d.bank = 3;
  d.reference_switch = KvSwitchName(KvSw("KV_SPATIAL_CONTINUATION_REFERENCE"));
  d.owned = kLoopRange;
  d.owned_count = 1;
  d.entries = kLoopEntry;
  d.entry_m = kEntryM1;
  d.entry_count = 1;
  d.extra = kLoopExtra;
  d.extra_count = 1;
  d.d_min = 0x0000;
  d.d_max = 0x1FC0;
  d.sp_min = 0x0100;
  d.sp_max = 0x1FFD;
  d.single_budget = 0xFFFFFFFFu;
  d.widths = kLoopWidths;
  d.width_count = 3;
  d.expected_sites = 24;
  return d;
}

// LoopDescriptor's frame for another routine of the image: its one owned range, its entry
// (with an 8-bit accumulator, as the loop's), no ranges reachable only inside a call, no width
// list, no sites checked at bind.
KvKernelDescriptor RoutineDescriptor(const char *name, const KvKernelRange *range, const uint16_t *entry) {
  KvKernelDescriptor d = LoopDescriptor();
  d.name = name;
  d.owned = range;
  d.entries = entry;
  d.extra = nullptr;
  d.extra_count = 0;
  d.widths = nullptr;
  d.width_count = 0;
  d.expected_sites = 0;
  return d;
}

// The same on an active world, with the ranges reachable only inside a call, the policies and
// the sites the bind must find (0: not checked).
KvKernelDescriptor RoutineDescriptor(const char *name, const KvKernelRange *range, const uint16_t *entry,
                                     const KvKernelRange *extra, size_t extra_count, const KvKernelPolicy *policies,
                                     size_t policy_count, uint32_t sites) {
  KvKernelDescriptor d = RoutineDescriptor(name, range, entry);
  d.extra = extra;
  d.extra_count = extra_count;
  d.expected_sites = sites;
  d.policies = policies;
  d.policy_count = policy_count;
  d.needs_active_world = 1;
  return d;
}

// A bus that offers every access to the host's guest window first, as the bus bridge does.
using simtest::HostBus;

struct GuestRun {
  GuestBus bus;
  HostBus host;
  kvtest::CpuPtr cpu;
  KvWorld *world;
  uint64_t cycles = 0;
  GuestRun(const std::vector<uint8_t> &image, KvWorld *w, uint16_t pc, uint32_t seed) : bus(image), cpu(nullptr, interp816_free), world(w) {
    bus.log = false;
    host.bus = &bus;
    cpu.reset(interp816_init(&host, HostBus::Read, HostBus::Write));
    std::mt19937 rng(seed);
    for (uint32_t i = 0; i < 0x2000; ++i) bus.wram[i] = uint8_t(rng());
    Interp816 *c = cpu.get();
    c->e = 0;
    c->mf = 1;
    c->xf = 0;
    c->i = 1;
    c->a = uint16_t(rng());
    c->sp = 0x1F00;
    c->dp = 0x0100 | (seed & 1 ? 0x22 : 0);
    c->k = c->db = 3;
    c->pc = pc;
    // The return address of the routine's caller: $03:C000.
    bus.wram[0x1F01] = 0xFF;
    bus.wram[0x1F02] = 0xBF;
  }
  // One host step: world hook, window, translated handler.
  uint32_t HostStep(const std::vector<uint8_t> &image) {
    KvWorldGuestStepPrepared(world, cpu.get(), bus.wram.data());
    KvWorldGuestBeginPrepared(&host.window, world, cpu.get(), image.data(), uint32_t(image.size()));
    const uint32_t c = KvProgramStep(cpu.get());
    host.window = KvWorldGuest{};
    return c;
  }
};

bool Done(const Interp816 *c) { return c->pc == 0xC000; }

struct KernelEngine : ::testing::Test {
  std::vector<uint8_t> image = Image();
  KvKernel kernel{};
  void SetUp() override {
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvProgramEnable(true);
    KvWorldGuestBindRom(image.data(), uint32_t(image.size()));
  }
  void TearDown() override {
    KvKernelRelease(&kernel);
    simtest::ForgetGuestState();
  }

  void Reference(GuestRun &r) {
    for (int n = 0; n < 2000 && !Done(r.cpu.get()); ++n) {
      const uint32_t c = r.HostStep(image);
      ASSERT_GT(c, 0u) << std::hex << r.cpu->pc;
      r.cycles += c;
    }
    ASSERT_TRUE(Done(r.cpu.get()));
  }

  // budget 0: single-instruction steps.
  void Engine(GuestRun &r, uint32_t budget, uint64_t *native) {
    for (int n = 0; n < 4000 && !Done(r.cpu.get()); ++n) {
      const Interp816 before = *r.cpu;
      uint32_t c = budget ? KvKernelStep(&kernel, r.world, r.cpu.get(), r.bus.wram.data(), image.data(),
                                         uint32_t(image.size()), budget)
                          : KvKernelInstructionStep(&kernel, r.world, r.cpu.get(), r.bus.wram.data(), image.data(),
                                                    uint32_t(image.size()));
      if (budget) {
        ASSERT_LE(c, budget);
      }
      *native += c;
      if (c == 0) {
        kvtest::ExpectSameRecord(before, *r.cpu);
        c = r.HostStep(image);
        ASSERT_GT(c, 0u) << std::hex << r.cpu->pc;
      }
      r.cycles += c;
    }
    ASSERT_TRUE(Done(r.cpu.get()));
  }

  void Compare(uint16_t pc, KvWorld *ref_world, KvWorld *eng_world, uint32_t seed, uint32_t max_budget) {
    GuestRun ref(image, ref_world, pc, seed);
    Reference(ref);
    const std::vector<uint16_t> ref_tiles(ref_world->tiles, ref_world->tiles + 240 * 200 * 256);
    for (uint32_t budget = 0; budget <= max_budget; ++budget) {
      SCOPED_TRACE(testing::Message() << "budget " << budget);
      if (eng_world != ref_world) std::memcpy(eng_world->tiles, ref_world_start.data(), ref_world_start.size() * 2);
      GuestRun k(image, eng_world, pc, seed);
      uint64_t native = 0;
      Engine(k, budget, &native);
      EXPECT_EQ(k.cycles, ref.cycles);
      if (budget == 0 || budget >= 12) {
        EXPECT_GT(native, 0u);
      }
      Interp816 expected = *ref.cpu;
      expected.user = k.cpu->user;  // each run has its own bus
      kvtest::ExpectSameRecord(expected, *k.cpu);
      EXPECT_EQ(0, std::memcmp(ref.bus.wram.data(), k.bus.wram.data(), k.bus.wram.size()));
      if (eng_world != ref_world) {
        EXPECT_EQ(0, std::memcmp(ref_world->tiles, eng_world->tiles, ref_tiles.size() * 2));
      }
      if (HasFailure()) return;
    }
  }
  std::vector<uint16_t> ref_world_start;
};

TEST_F(KernelEngine, BindDecodesTheRoutineAndItsWidths) {
  const KvKernelDescriptor d = LoopDescriptor();
  ASSERT_TRUE(KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size())));
  EXPECT_EQ(kernel.sites, 24u);
  EXPECT_TRUE(KvKernelOwns(&kernel, 0xB010));
  EXPECT_FALSE(KvKernelOwns(&kernel, 0xB040));  // reachable only from inside a call
  // Owns answers from the bind's table exactly as the ranges do, also once a bind without
  // an image has disabled the kernel.
  const uint8_t *const roms[] = {image.data(), nullptr};
  for (const uint8_t *rom : roms) {
    KvKernelBind(&kernel, &d, rom, rom ? uint32_t(image.size()) : 0);
    for (uint32_t pc = 0; pc < 65536; ++pc)
      ASSERT_EQ(KvKernelOwns(&kernel, uint16_t(pc)), KvKernelDescriptorOwns(&d, uint16_t(pc))) << std::hex << pc;
  }
}

TEST_F(KernelEngine, DisagreeingDecodeDisablesTheKernel) {
  struct Case {
    const char *what;
    KvKernelWidth width;
    uint32_t sites;
  };
  for (const Case &c : {Case{"width", {0xB012, 0}, 24}, Case{"site count", {0xB012, 1}, 25},
                        Case{"not an instruction", {0xB009, 0}, 24}}) {
    SCOPED_TRACE(c.what);
    KvKernelDescriptor d = LoopDescriptor();
    d.widths = &c.width;
    d.width_count = 1;
    d.expected_sites = c.sites;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size())));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[kernel decode] Loop disabled"), std::string::npos);
    GuestRun r(image, simtest::FreshWorld(1), 0xB000, 1);
    EXPECT_EQ(KvKernelStep(&kernel, r.world, r.cpu.get(), r.bus.wram.data(), image.data(), uint32_t(image.size()), 4096),
              0u);
  }
  // Another image (a changed width at the routine's start) disables it too.
  std::vector<uint8_t> other = image;
  other[kvtest::LoRomBuilder::Offset(3, 0xB010)] = 0xC2;  // REP instead of SEP
  const KvKernelDescriptor d = LoopDescriptor();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(KvKernelBind(&kernel, &d, other.data(), uint32_t(other.size())));
  testing::internal::GetCapturedStderr();
}

TEST_F(KernelEngine, LoopMatchesTheExecutorAtEveryBudget) {
  const KvKernelDescriptor d = LoopDescriptor();
  ASSERT_TRUE(KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size())));
  for (uint32_t seed : {1u, 2u, 7u}) {
    SCOPED_TRACE(seed);
    KvWorld *w = simtest::FreshWorld(1);
    Compare(0xB000, w, w, seed, 140);
    if (HasFailure()) return;
  }
}

TEST_F(KernelEngine, DeclinesChangeNothing) {
  const KvKernelDescriptor d = LoopDescriptor();
  ASSERT_TRUE(KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size())));
  KvWorld *w = simtest::FreshWorld(1);
  // `mode`: a state the caller of the checked entry has ruled out already (it is not given there).
  struct Case {
    const char *what;
    void (*set)(Interp816 *);
    uint32_t budget;
    bool mode = false;
  };
  const Case cases[] = {
      {"no budget", [](Interp816 *) {}, 0},
      {"budget below the first cost", [](Interp816 *) {}, 2},
      {"emulation mode", [](Interp816 *c) { c->e = 1; }, 100, true},
      {"decimal mode", [](Interp816 *c) { c->d = 1; }, 100, true},
      {"waiting", [](Interp816 *c) { c->waiting = 1; }, 100},
      {"stopped", [](Interp816 *c) { c->stopped = 1; }, 100},
      {"NMI pending", [](Interp816 *c) { c->nmiWanted = 1; }, 100, true},
      {"IRQ pending unmasked", [](Interp816 *c) { c->irqWanted = 1; c->i = 0; }, 100, true},
      {"another data bank", [](Interp816 *c) { c->db = 0x7E; }, 100},
      {"another program bank", [](Interp816 *c) { c->k = 2; }, 100},
      {"direct page outside its window", [](Interp816 *c) { c->dp = 0x1FF0; }, 100},
      {"PC without a block", [](Interp816 *c) { c->pc = 0xB001; }, 100},
      {"stack outside its window", [](Interp816 *c) { c->sp = 0x00F0; }, 100},
  };
  using Step = uint32_t (*)(KvKernel *, KvWorld *, Interp816 *, uint8_t *, const uint8_t *, uint32_t, uint32_t);
  for (const Step step : {Step(KvKernelStep), Step(KvKernelStepChecked)}) {
    SCOPED_TRACE(step == KvKernelStep ? "step" : "checked step");
    for (const Case &c : cases) {
      if (c.mode && step != KvKernelStep) continue;
      SCOPED_TRACE(c.what);
      GuestRun r(image, w, 0xB000, 3);
      c.set(r.cpu.get());
      const Interp816 before = *r.cpu;
      const std::vector<uint8_t> wram(r.bus.wram.begin(), r.bus.wram.end());
      EXPECT_EQ(step(&kernel, w, r.cpu.get(), r.bus.wram.data(), image.data(), uint32_t(image.size()), c.budget), 0u);
      kvtest::ExpectSameRecord(before, *r.cpu);
      EXPECT_TRUE(std::equal(wram.begin(), wram.end(), r.bus.wram.begin()));
    }
    // A pending IRQ while masked does not stop the kernel; a budget equal to the cost runs it.
    GuestRun r(image, w, 0xB000, 3);
    r.cpu->irqWanted = 1;
    EXPECT_EQ(step(&kernel, w, r.cpu.get(), r.bus.wram.data(), image.data(), uint32_t(image.size()), 3), 3u);
    EXPECT_EQ(r.cpu->pc, 0xB002);
    EXPECT_EQ(r.cpu->cyclesUsed, 3);
  }
  // The kernel's reference switch on (read at a new kernel's first run), then the kernel
  // released: declined with nothing changed by both steps, at a run's second step as at its
  // first.
  const auto declines = [&](const char *what) {
    SCOPED_TRACE(what);
    for (const Step step : {Step(KvKernelStep), Step(KvKernelStepChecked)}) {
      for (int n = 0; n < 2; ++n) {
        GuestRun r(image, w, 0xB000, 3);
        const Interp816 before = *r.cpu;
        EXPECT_EQ(step(&kernel, w, r.cpu.get(), r.bus.wram.data(), image.data(), uint32_t(image.size()), 100), 0u);
        kvtest::ExpectSameRecord(before, *r.cpu);
      }
    }
  };
  KvKernelRelease(&kernel);
  kernel = KvKernel{};
  setenv("KV_SPATIAL_CONTINUATION_REFERENCE", "1", 1);
  ASSERT_TRUE(KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size())));
  declines("reference switch on");
  unsetenv("KV_SPATIAL_CONTINUATION_REFERENCE");
  KvKernelRelease(&kernel);
  kernel = KvKernel{};
  ASSERT_TRUE(KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size())));
  GuestRun r(image, w, 0xB000, 3);
  EXPECT_EQ(KvKernelStep(&kernel, w, r.cpu.get(), r.bus.wram.data(), image.data(), uint32_t(image.size()), 3), 3u);
  KvKernelRelease(&kernel);
  declines("released");
}

TEST_F(KernelEngine, IndexGuardAndWidthPolicyStopAtTheirSite) {
  KvKernelDescriptor d = LoopDescriptor();
  KvKernelPolicy guard{};
  guard.pc = 0xB00B;
  guard.kind = KV_POLICY_INDEX_GUARD;
  guard.reg = KV_REG_X;
  guard.lo = 0;
  guard.hi = 4;  // the third pass (X = 4) runs, the fourth (X = 6) is refused
  d.policies = &guard;
  d.policy_count = 1;
  ASSERT_TRUE(KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size())));
  KvWorld *w = simtest::FreshWorld(1);
  GuestRun r(image, w, 0xB000, 5);
  const uint32_t c = KvKernelStep(&kernel, w, r.cpu.get(), r.bus.wram.data(), image.data(), uint32_t(image.size()), 100000);
  EXPECT_GT(c, 0u);
  EXPECT_EQ(r.cpu->pc, 0xB00B);
  EXPECT_EQ(r.cpu->x, 6);
  // The whole routine still matches the executor with the guard declining.
  Compare(0xB000, w, w, 5, 60);
  // A guard on the register's low bits, on both paths: X = 4 has bit 2 set.
  guard.hi = 0xFF;
  guard.clear_bits = 4;
  ASSERT_TRUE(KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size())));
  for (bool predecoded : {true, false}) {
    KvKernelSetPredecoded(predecoded);
    GuestRun t(image, w, 0xB000, 5);
    EXPECT_GT(KvKernelStep(&kernel, w, t.cpu.get(), t.bus.wram.data(), image.data(), uint32_t(image.size()), 100000), 0u);
    EXPECT_EQ(t.cpu->pc, 0xB00B);
    EXPECT_EQ(t.cpu->x, 4);
  }
  KvKernelSetPredecoded(true);
  guard.hi = 4;
  guard.clear_bits = 0;
  ASSERT_TRUE(KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size())));
  // The routine's m is required where the width policy stands.
  KvKernelPolicy width{};
  width.pc = 0xB014;
  width.kind = KV_POLICY_WIDTH;
  d.policies = &width;
  ASSERT_TRUE(KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size())));
  GuestRun s(image, w, 0xB012, 5);
  s.cpu->mf = 0;
  s.cpu->xf = 0;
  EXPECT_EQ(KvKernelStep(&kernel, w, s.cpu.get(), s.bus.wram.data(), image.data(), uint32_t(image.size()), 1000), 6u);  // 4 + 1 (m = 0) + 1 (DL != 0)
  EXPECT_EQ(s.cpu->pc, 0xB014);  // LDA $20,X ran with m = 0 (no policy there); INC A refused
}

TEST_F(KernelEngine, AKernelInItsSlotIsRoutedByTheDispatcherAlone) {
  // The one table decides: an engine kernel placed in the Land slot is bound with the ROM,
  // owns its routine in its bank only, and every path of the dispatcher reaches it.
  static KvKernel land{};
  static const KvKernelDescriptor d = LoopDescriptor();
  KvDispatchTable t = *KvDispatchDefaultTable();
  t.land = KvDispatchKernel{nullptr, nullptr, nullptr, &d, &land};
  KvDispatchInstall(&t);
  EXPECT_FALSE(KvDispatchOwns(KV_KERNEL_LAND, 3, 0xB010));  // not bound yet
  KvDispatchBindRom(image.data(), uint32_t(image.size()));
  EXPECT_TRUE(KvDispatchOwns(KV_KERNEL_LAND, 3, 0xB010));
  EXPECT_FALSE(KvDispatchOwns(KV_KERNEL_LAND, 1, 0xB010));
  EXPECT_FALSE(KvDispatchOwns(KV_KERNEL_LAND, 3, 0xB040));
  EXPECT_FALSE(KvDispatchOwns(KV_KERNEL_TRANSPORT, 3, 0xB010));
  EXPECT_FALSE(KvDispatchRunsWithoutWorld(3, 0xB010));
  EXPECT_TRUE(KvDispatchRunsWithoutWorld(3, 0x88F3));  // Postpass's fixed range
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 1;
  std::vector<uint8_t> rom = image;
  {
    GuestRun r(image, w, 0xB000, 1);
    EXPECT_EQ(KvWorldGuestInstructionStep(w, r.cpu.get(), r.bus.wram.data(), rom.data(), uint32_t(rom.size())), 3u);
    EXPECT_EQ(r.cpu->pc, 0xB002);
    EXPECT_GT(KvWorldGuestKernelStep(w, r.cpu.get(), r.bus.wram.data(), rom.data(), uint32_t(rom.size()), 4096), 3u);
    EXPECT_EQ(r.cpu->pc, 0xC000);  // the whole routine, up to its return
  }
  {
    GuestRun r(image, w, 0xB000, 1);
    EXPECT_EQ(KvDispatchKernelStep(KV_KERNEL_LAND, w, r.cpu.get(), r.bus.wram.data(), rom.data(),
                                   uint32_t(rom.size()), 3),
              3u);
    EXPECT_EQ(KvDispatchKernelStep(KV_KERNEL_TRANSPORT, w, r.cpu.get(), r.bus.wram.data(), rom.data(),
                                   uint32_t(rom.size()), 100),
              0u);
  }
  // Another image: the decode disagrees and the kernel owns nothing.
  std::vector<uint8_t> other = image;
  other[kvtest::LoRomBuilder::Offset(3, 0xB010)] = 0xC2;
  testing::internal::CaptureStderr();
  KvDispatchBindRom(other.data(), uint32_t(other.size()));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[kernel decode] Loop disabled"), std::string::npos);
  EXPECT_FALSE(KvDispatchOwns(KV_KERNEL_LAND, 3, 0xB010));
  KvDispatchBindRom(nullptr, 0);
  KvDispatchInstall(nullptr);
  KvKernelRelease(&land);
}

TEST_F(KernelEngine, RegistersOutsideMemoryEndTheRunBeforeTheBusSeesThem) {
  static constexpr KvKernelRange range[] = {{0xB080, 0xB092}};
  static constexpr uint16_t entry[] = {0xB080};
  KvKernelDescriptor d = RoutineDescriptor("Io", range, entry);
  KvWorld *w = simtest::FreshWorld(1);
  auto step = [&](uint16_t pc, uint32_t budget, uint16_t *stop) {
    GuestRun r(image, w, pc, 2);
    r.cpu->mf = pc == 0xB080 ? 1 : 0;
    r.bus.log = true;
    const uint32_t c = KvKernelStep(&kernel, w, r.cpu.get(), r.bus.wram.data(), image.data(), uint32_t(image.size()),
                                    budget);
    *stop = r.cpu->pc;
    return std::make_tuple(c, r.bus.reads, r.bus.writes);
  };
  using Reads = std::vector<uint32_t>;
  using Writes = std::vector<std::pair<uint32_t, uint8_t>>;
  ASSERT_TRUE(KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size())));
  uint16_t stop = 0;
  // The I/O read is not made: the run ends before it, whatever the budget.
  EXPECT_EQ(step(0xB080, 1000, &stop), std::make_tuple(3u, Reads{}, Writes{}));
  EXPECT_EQ(stop, 0xB082);
  EXPECT_EQ(step(0xB082, 2, &stop), std::make_tuple(0u, Reads{}, Writes{}));
  // Without leave the multiplier is no different; with it, its operand and result go
  // through the record's callbacks, and the I/O write after them is not made.
  EXPECT_EQ(step(0xB087, 1000, &stop), std::make_tuple(0u, Reads{}, Writes{}));
  d.math_registers = 1;
  ASSERT_TRUE(KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size())));
  const auto [cycles, reads, writes] = step(0xB087, 1000, &stop);
  EXPECT_EQ(cycles, 12u);  // STA long and LDA long, 16-bit
  EXPECT_EQ(stop, 0xB08F);
  EXPECT_EQ(reads, (Reads{0x004216, 0x004217}));
  EXPECT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes.empty() ? 0u : writes[0].first, 0x004202u);
  EXPECT_EQ(step(0xB082, 1000, &stop), std::make_tuple(0u, Reads{}, Writes{}));
  // One instruction on its own: the same refusal.
  GuestRun r(image, w, 0xB08F, 2);
  r.cpu->mf = 0;
  r.bus.log = true;
  EXPECT_EQ(KvKernelPerformOne(r.cpu.get(), r.bus.wram.data(), image.data(), uint32_t(image.size()), 100), 0u);
  EXPECT_TRUE(r.bus.writes.empty());
  EXPECT_EQ(r.cpu->pc, 0xB08F);
}

struct Offer {
  uint32_t calls = 0, offered = 0, over = 0;
} g_offer;

uint32_t OfferedStage(KvWorld *, Interp816 *, uint8_t *, uint32_t budget) {
  ++g_offer.calls;
  g_offer.offered = budget;
  return budget + g_offer.over;
}

TEST_F(KernelEngine, AStageEndsTheRunWhenTheBudgetIsSpent) {
  static constexpr KvKernelRange range[] = {{0xB0A0, 0xB0AB}};
  static constexpr uint16_t entry[] = {0xB0A0};
  static KvKernelPolicy offer{};
  offer.pc = 0xB0A5;
  offer.kind = KV_POLICY_STAGE_OFFER;
  offer.stage = OfferedStage;
  KvKernelDescriptor d = RoutineDescriptor("Offered", range, entry);
  d.policies = &offer;
  d.policy_count = 1;
  ASSERT_TRUE(KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size())));
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 1;
  auto run = [&](uint32_t budget) {
    GuestRun r(image, w, 0xB0A0, 2);
    const uint32_t c =
        KvKernelStep(&kernel, w, r.cpu.get(), r.bus.wram.data(), image.data(), uint32_t(image.size()), budget);
    return std::make_pair(c, r.cpu->pc);
  };
  // A stage that takes all it is offered ends the call there.
  g_offer = {};
  EXPECT_EQ(run(20), std::make_pair(20u, uint16_t(0xB0A5)));
  EXPECT_EQ(g_offer.calls, 1u);
  EXPECT_EQ(g_offer.offered, 20u - 3 - 3);  // after REP and LDA #
  // One that reports more is a fault of the stage: caught in a debug build; otherwise the
  // run still ends at once, with the cycles reported, instead of running on unbudgeted.
  g_offer = {};
  g_offer.over = 7;
  auto overrun = [&] {
    EXPECT_EQ(run(20), std::make_pair(27u, uint16_t(0xB0A5)));
    EXPECT_EQ(g_offer.calls, 1u);
  };
  EXPECT_DEBUG_DEATH(overrun(), "spent more than the budget it was offered");
}

TEST_F(KernelEngine, SubroutineHookRunsTheBodyAndChargesTheReturn) {
  static constexpr KvKernelRange range[] = {{0xB050, 0xB05A}};
  static constexpr uint16_t entry[] = {0xB050};
  static constexpr KvKernelRange extra[] = {{0x849E, 0x849E}, {0x84C3, 0x84C3}};
  static KvKernelPolicy hook{};
  hook.pc = 0x849E;
  hook.kind = KV_POLICY_HOOK_SUBROUTINE;
  const KvKernelDescriptor d = RoutineDescriptor("Hooked", range, entry, extra, 2, &hook, 1, 0);
  ASSERT_TRUE(KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size())));
  for (int cls : {1, 3}) {
    SCOPED_TRACE(cls);
    KvWorld *w = simtest::FreshWorld(cls);
    w->active = 1;
    w->cells[4] = 4;
    w->cells[5] = 2;
    KvWorldPutCell(w, 5, 3, 0x1234);
    Compare(0xB050, w, w, 9, 40);
    GuestRun r(image, w, 0xB050, 9);
    KvKernelStep(&kernel, w, r.cpu.get(), r.bus.wram.data(), image.data(), uint32_t(image.size()), 1000);
    EXPECT_EQ(r.cpu->pc, 0xC000);
    EXPECT_EQ(r.bus.wram[r.cpu->dp + 0x40u] | r.bus.wram[r.cpu->dp + 0x41u] << 8, 0x1234);
  }
}

// Map accesses redirected onto the world where the site's window has a resolved form (the
// translated code opens it itself) and where it is opened the general way (past $CF80: the
// code leaves it to the engine), both held to the executor at every budget.
TEST_F(KernelEngine, RedirectedMapAccessesReachTheWorld) {
  for (uint16_t at : {0xB060, 0xD060}) {
    SCOPED_TRACE(testing::Message() << std::hex << at);
    const KvKernelRange range[] = {{at, uint16_t(at + 0xE)}};
    const uint16_t entry[] = {at};
    KvKernelPolicy redirect[2]{};
    redirect[0].pc = uint16_t(at + 5);
    redirect[0].kind = KV_POLICY_REDIRECT;
    redirect[1].pc = uint16_t(at + 0xA);
    redirect[1].kind = KV_POLICY_REDIRECT;
    redirect[0].refuse_outside = redirect[1].refuse_outside = 1;  // so the translated code takes them
    const KvKernelDescriptor d = RoutineDescriptor("Redirect", range, entry, nullptr, 0, redirect, 2, 6);
    ASSERT_TRUE(KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size())));
    KvWorld *ref = simtest::FreshWorld(5);
    KvWorld *eng = simtest::FreshSecondWorld(5);
    for (KvWorld *w : {ref, eng}) {
      w->active = 1;
      w->tile_cursor[0] = 100000;
      w->tiles[131078 / 2] = 0x0321;
    }
    ref_world_start.assign(ref->tiles, ref->tiles + 240 * 200 * 256);
    Compare(at, ref, eng, 11, 40);
    if (at == 0xB060) {
      EXPECT_EQ(ref->tiles[131080 / 2], 0x0322);
      EXPECT_EQ(eng->tiles[131080 / 2], 0x0322);
    }
    KvKernelRelease(&kernel);
    if (HasFailure()) return;
  }
}

TEST_F(KernelEngine, KernelSiteEndsARunUnlessItStartsThere) {
  KvKernelDescriptor d = LoopDescriptor();
  KvKernelPolicy own{};
  own.pc = 0xB00B;
  own.kind = KV_POLICY_KERNEL_SITE;
  d.policies = &own;
  d.policy_count = 1;
  ASSERT_TRUE(KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size())));
  KvWorld *w = simtest::FreshWorld(1);
  GuestRun r(image, w, 0xB000, 5);
  const uint32_t first = KvKernelStep(&kernel, w, r.cpu.get(), r.bus.wram.data(), image.data(), uint32_t(image.size()), 100000);
  EXPECT_GT(first, 0u);
  EXPECT_EQ(r.cpu->pc, 0xB00B);
  // Started at the site, the run takes it as a plain instruction and stops when it comes back.
  const uint16_t x = r.cpu->x;
  EXPECT_GT(KvKernelStep(&kernel, w, r.cpu.get(), r.bus.wram.data(), image.data(), uint32_t(image.size()), 100000), 0u);
  EXPECT_EQ(r.cpu->pc, 0xB00B);
  EXPECT_EQ(r.cpu->x, uint16_t(x + 2));
  // Nothing else changes: the runs together match the executor.
  Compare(0xB000, w, w, 5, 60);
}

TEST_F(KernelEngine, PerformWindowRedirectsOnlyWhatItCovers) {
  KvWorld *w = simtest::FreshWorld(1);
  GuestRun r(image, w, 0xB065, 3);
  r.cpu->mf = 0;
  r.cpu->x = 6;
  uint8_t data[2] = {0x34, 0x12};
  KvWorldGuest window{};
  window.base = 0x7F0206;
  window.length = 2;
  window.data = data;
  window.active = 1;
  // LDA $7F0200,X reads the window's bytes, charged as the executor charges.
  EXPECT_EQ(KvKernelPerformWindow(r.cpu.get(), r.bus.wram.data(), image.data(), uint32_t(image.size()), 5, &window), 0u);
  EXPECT_EQ(r.cpu->pc, 0xB065);
  EXPECT_EQ(KvKernelPerformWindow(r.cpu.get(), r.bus.wram.data(), image.data(), uint32_t(image.size()), 6, &window), 6u);
  EXPECT_EQ(r.cpu->a, 0x1234);
  // STA $7F0202,X with X = 4: the window takes the write; WRAM is left alone.
  r.cpu->pc = 0xB06A;
  r.cpu->x = 4;
  r.cpu->a = 0xBEEF;
  const uint8_t before = r.bus.wram[0x10206];
  EXPECT_GT(KvKernelPerformWindow(r.cpu.get(), r.bus.wram.data(), image.data(), uint32_t(image.size()), 100, &window), 0u);
  EXPECT_EQ(data[0], 0xEF);
  EXPECT_EQ(data[1], 0xBE);
  EXPECT_EQ(r.bus.wram[0x10206], before);
  // A window without data reads 0 and drops the write.
  window.data = nullptr;
  r.cpu->pc = 0xB065;
  r.cpu->x = 6;
  EXPECT_EQ(KvKernelPerformWindow(r.cpu.get(), r.bus.wram.data(), image.data(), uint32_t(image.size()), 100, &window), 6u);
  EXPECT_EQ(r.cpu->a, 0);
  EXPECT_TRUE(r.cpu->z);
}

}  // namespace

namespace {

// A native site: 0 runs the instruction plainly, KV_SITE_STOP ends the run before it, a
// count is charged for what the site performed itself.
uint32_t g_native_answer;
uint32_t NativeSite(KvWorld *, Interp816 *cpu, uint8_t *, const uint8_t *, uint32_t, uint32_t left, bool) {
  if (g_native_answer == 7) {  // performs LDA $20,X's effect its own way: A low byte = $5A
    if (left < 7) return KV_SITE_STOP;
    cpu->a = uint16_t((cpu->a & 0xFF00) | 0x5A);
    cpu->pc = 0xB014;
    return 7;
  }
  return g_native_answer;
}

TEST_F(KernelEngine, NativeSitesAndEnforcedWidths) {
  KvKernelDescriptor d = LoopDescriptor();
  KvKernelPolicy site{};
  site.pc = 0xB012;
  site.kind = KV_POLICY_NATIVE;
  site.native = NativeSite;
  d.policies = &site;
  d.policy_count = 1;
  ASSERT_TRUE(KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size())));
  KvWorld *w = simtest::FreshWorld(1);
  g_native_answer = 0;  // plain: the executor's result at every budget
  Compare(0xB000, w, w, 5, 60);
  struct Case {
    uint32_t answer, budget;  // budget 0: the single-instruction step
    uint32_t cycles;
  };
  for (const Case &c : {Case{KV_SITE_STOP, 1000, 0}, Case{7, 0, 7}, Case{7, 6, 0}}) {
    SCOPED_TRACE(testing::Message() << c.answer << " " << c.budget);
    g_native_answer = c.answer;
    GuestRun r(image, w, 0xB012, 5);
    r.cpu->mf = 1;
    const Interp816 before = *r.cpu;
    const uint32_t used =
        c.budget ? KvKernelStep(&kernel, w, r.cpu.get(), r.bus.wram.data(), image.data(), uint32_t(image.size()),
                                c.budget)
                 : KvKernelInstructionStep(&kernel, w, r.cpu.get(), r.bus.wram.data(), image.data(),
                                           uint32_t(image.size()));
    EXPECT_EQ(used, c.cycles);
    if (c.cycles) {
      EXPECT_EQ(r.cpu->a & 0xFF, 0x5A);
      EXPECT_EQ(r.cpu->pc, 0xB014);
    } else {
      kvtest::ExpectSameRecord(before, *r.cpu);
    }
  }
  // With the width list enforced, a site of the list refuses the other width.
  d.policies = nullptr;
  d.policy_count = 0;
  d.widths_enforced = 1;
  ASSERT_TRUE(KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size())));
  GuestRun s(image, w, 0xB012, 5);
  s.cpu->mf = 0;
  EXPECT_EQ(KvKernelStep(&kernel, w, s.cpu.get(), s.bus.wram.data(), image.data(), uint32_t(image.size()), 1000), 0u);
  Compare(0xB000, w, w, 5, 60);
}

}  // namespace
