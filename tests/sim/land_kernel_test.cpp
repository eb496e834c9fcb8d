// The land kernel and the land stage against the executor: the game's land routine,
// assembled at its real addresses ($03:9CDF-$9E61 with the return at $9E8D) in a synthetic
// image, runs once through the host's path (world hook, guest window, translated handler
// per instruction) and once through the kernel or a stage step, with the host's path
// taking what they decline, at every split of the budget and in single steps; registers,
// flags, work RAM, world and cycles must match.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/world/guest_runtime.h"
#include "sim/world/guest_window.h"
#include "sim/routing/kernel_dispatch.h"
#include "sim/kernels/kernel_services.h"
#include "sim/kernels/land.h"
#include "sim/stages/land_stage.h"
#include "sim/world/world_hook.h"
#include "sim_test_util.h"
#include "support/guest_bus.h"
#include "support/lorom.h"
#include "support/sim_routines.h"
#include "window_bus.h"

namespace {

using kvtest::GuestBus;

std::vector<uint8_t> Image() { return kvtest::LandRoutineImage(); }

// The rebuilt routine's pollution chain charges tiles of 698 and up (but 868) 3 cycles less
// than the game's, so a native step that did such a tile's pollution is 3 cycles dearer
// than the routine (Short).

using simtest::HostBus;

struct Block {
  const char *what;
  int cls;
  uint16_t c, r;
  uint16_t tiles[4];
  uint8_t f1;  // crime of the block
  bool dl;
};

const Block kBlocks[] = {
    {"developed, 240 x 200", 1, 40, 30, {48, 600, 3, 868}, 10, false},
    {"crime and the direct page off a page", 1, 119, 99, {500, 580, 127, 39}, 200, true},
    {"empty terrain", 1, 3, 4, {0, 12, 0, 39}, 0, false},
    {"reward tiles saturate the score", 2, 200, 150, {740, 5, 775, 784}, 0, false},
    {"960 x 800, far from the centre", 3, 0, 399, {64, 80, 96, 630}, 191, true},
    {"3840 x 3200, last block", 5, 1919, 1599, {646, 697, 127, 868}, 0, false},
};

// Tiles whose pollution costs 3 cycles more in the game than in the routine above.
uint32_t Short(uint32_t t) {
  t &= 0x3FF;
  return t >= 698 && t != 868 ? 3 : 0;
}
uint32_t Short(const Block &b) { return Short(b.tiles[0]) + Short(b.tiles[1]) + Short(b.tiles[2]) + Short(b.tiles[3]); }

struct GuestRun {
  GuestBus bus;
  HostBus host;
  kvtest::CpuPtr cpu;
  KvWorld *world;
  uint64_t cycles = 0;
  GuestRun(const std::vector<uint8_t> &image, KvWorld *w, const Block &b, uint16_t pc, uint32_t seed)
      : bus(image), cpu(nullptr, interp816_free), world(w) {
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
    c->x = uint16_t(rng());
    c->y = uint16_t(rng());
    c->sp = 0x1F00;
    c->dp = b.dl ? 0x1822 : 0x1800;
    c->k = c->db = 3;
    c->pc = pc;
    auto put = [&](uint32_t at, uint16_t v) {
      bus.wram[at] = uint8_t(v);
      bus.wram[at + 1] = uint8_t(v >> 8);
    };
    put(c->dp + 8u, b.c);
    put(c->dp + 10u, b.r);
    bus.wram[c->dp + 16u] = 0;
    put(0x1F01, 0x9C3D);  // the density loop's call
    bus.wram[0x0BAB] = 60;
    bus.wram[0x0BAC] = 50;
  }
  uint32_t HostStep(const std::vector<uint8_t> &image) {
    KvWorldGuestStepPrepared(world, cpu.get(), bus.wram.data());
    KvWorldGuestBeginPrepared(&host.window, world, cpu.get(), image.data(), uint32_t(image.size()));
    const uint32_t c = KvProgramStep(cpu.get());
    host.window = KvWorldGuest{};
    return c;
  }
};

void PrepareWorld(KvWorld *w, const Block &b, uint32_t seed) {
  KvWorldSetClass(w, uint32_t(b.cls));
  simtest::RandomiseWorld(w, seed);
  w->active = 1;
  w->land_type = 0;
  w->centre_valid = 0;
  w->cells[4] = uint16_t(2 * b.c);
  w->cells[5] = uint16_t(2 * b.r);
  const uint32_t W = KvWorldWidth(w), t = 2u * b.r * W + 2u * b.c;
  w->tiles[t] = b.tiles[0];
  w->tiles[t + 1] = b.tiles[1];
  w->tiles[t + W] = b.tiles[2];
  w->tiles[t + W + 1] = b.tiles[3];
  w->fields[1][uint32_t(b.r) * (W / 2) + b.c] = b.f1;
}

struct LandKernel : ::testing::Test {
  std::vector<uint8_t> image = Image();
  void SetUp() override {
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvProgramEnable(true);
    KvWorldGuestBindRom(image.data(), uint32_t(image.size()));
    KvDispatchBindRom(image.data(), uint32_t(image.size()));
  }
  void TearDown() override {
    simtest::ForgetGuestState();
  }
  // The host's path until PC reaches `stop`.
  void Host(GuestRun &r, uint16_t stop) {
    for (int n = 0; n < 400 && r.cpu->pc != stop; ++n) {
      const uint32_t c = r.HostStep(image);
      ASSERT_GT(c, 0u) << std::hex << r.cpu->pc;
      r.cycles += c;
    }
    ASSERT_EQ(r.cpu->pc, stop);
  }
  void ExpectSame(const GuestRun &a, const GuestRun &b) {
    Interp816 expected = *a.cpu;
    expected.user = b.cpu->user;
    kvtest::ExpectSameRecord(expected, *b.cpu);
    EXPECT_EQ(0, std::memcmp(a.bus.wram.data(), b.bus.wram.data(), a.bus.wram.size()));
    EXPECT_TRUE(simtest::SameWorld(a.world, b.world));
  }
};

TEST_F(LandKernel, DecodesTheRoutineAndItsDescriptorIsConsistent) {
  ASSERT_TRUE(KvLandEnabled());
  const KvKernelDescriptor *d = KvLandDescriptor();
  auto known = [&](uint16_t pc) {
    if (KvLandOwns(pc)) return true;
    for (size_t i = 0; i < d->extra_count; ++i)
      if (pc >= d->extra[i].first && pc <= d->extra[i].last) return true;
    return false;
  };
  std::vector<int> width(65536, -1), policy(65536, 0);
  for (size_t i = 0; i < d->width_count; ++i) {
    EXPECT_TRUE(known(d->widths[i].pc));
    EXPECT_EQ(width[d->widths[i].pc], -1) << "listed twice, or in both width lists: " << std::hex << d->widths[i].pc;
    width[d->widths[i].pc] = d->widths[i].m;
  }
  for (size_t i = 0; i < d->policy_count; ++i) {
    EXPECT_TRUE(known(d->policies[i].pc));
    EXPECT_EQ(policy[d->policies[i].pc]++, 0);
  }
  EXPECT_TRUE(KvLandOwns(0x9E8D));
  EXPECT_FALSE(KvLandOwns(0x9E62));
  EXPECT_FALSE(KvLandOwns(0x849E));  // reached only from inside a call
  // Another routine: disabled, one line, every call 0.
  std::vector<uint8_t> other = image;
  other[kvtest::LoRomBuilder::Offset(3, 0x9DA1)] = 0x01;  // LDA #$0001 becomes LDA #$01 + ORA...
  other[kvtest::LoRomBuilder::Offset(3, 0x9D9B)] = 0x00;  // REP #$00: the routine stays 8-bit
  testing::internal::CaptureStderr();
  KvDispatchBindRom(other.data(), uint32_t(other.size()));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[kernel decode] Land disabled"), std::string::npos);
  EXPECT_FALSE(KvLandEnabled());
  KvWorld *w = simtest::FreshWorld(1);
  PrepareWorld(w, kBlocks[0], 1);
  GuestRun r(image, w, kBlocks[0], 0x9CDF, 1);
  EXPECT_EQ(KvLandStep(w, r.cpu.get(), r.bus.wram.data(), 100000), 0u);
  KvDispatchBindRom(image.data(), uint32_t(image.size()));
  EXPECT_TRUE(KvLandEnabled());
}

TEST_F(LandKernel, MatchesTheExecutorAtEveryBudget) {
  KvWorld *ref = simtest::FreshWorld(1);
  KvWorld *run = simtest::FreshSecondWorld(1);
  for (const Block &b : kBlocks) {
    SCOPED_TRACE(b.what);
    PrepareWorld(ref, b, 7);
    GuestRun host(image, ref, b, 0x9CDF, 7);
    Host(host, 0x9C3E);
    if (HasFailure()) return;
    // Every budget for the first block, a spread of them for the others.
    const uint32_t step = &b == &kBlocks[0] ? 1 : b.cls >= 3 ? 13 : 5;
    // Where the stage does a tile of 698 and up, the cycles part from this routine's: those
    // blocks run in single steps only (no stage), the others at every budget.
    const uint32_t last = Short(b) ? 0 : uint32_t(host.cycles) + 20;
    // The run's world is prepared once; each budget restores what the routine changes (the
    // header's cursors and the block's cells of fields 0, 13 and 15).
    PrepareWorld(run, b, 7);
    const uint32_t W = KvWorldWidth(run), half = uint32_t(b.r) * (W / 2) + b.c;
    const uint32_t quarter = uint32_t(b.r / 2) * (W / 4) + b.c / 2;
    uint8_t header[80];
    std::memcpy(header, run, 80);
    const uint8_t f0 = run->fields[0][half], f13 = run->fields[13][half], f15 = run->fields[15][quarter];
    for (uint32_t budget = 0; budget <= last; budget += budget < 40 ? 1 : step) {
      SCOPED_TRACE(testing::Message() << "budget " << budget);
      std::memcpy(static_cast<void *>(run), header, 80);
      run->fields[0][half] = f0;
      run->fields[13][half] = f13;
      run->fields[15][quarter] = f15;
      GuestRun k(image, run, b, 0x9CDF, 7);
      uint64_t native = 0;
      for (int n = 0; n < 800 && k.cpu->pc != 0x9C3E; ++n) {
        const Interp816 before = *k.cpu;
        uint32_t c = budget ? KvLandStep(run, k.cpu.get(), k.bus.wram.data(), budget)
                            : KvLandInstructionStep(run, k.cpu.get(), k.bus.wram.data());
        ASSERT_LE(c, budget ? budget : 12u);
        native += c;
        if (!c) {
          kvtest::ExpectSameRecord(before, *k.cpu);
          c = k.HostStep(image);
          ASSERT_GT(c, 0u) << std::hex << k.cpu->pc;
        }
        k.cycles += c;
      }
      ASSERT_EQ(k.cpu->pc, 0x9C3E);
      EXPECT_EQ(k.cycles, host.cycles);
      if (budget == 0 || budget >= 12) {
        EXPECT_GT(native, 0u);
      }
      Interp816 expected = *host.cpu;
      expected.user = k.cpu->user;
      kvtest::ExpectSameRecord(expected, *k.cpu);
      EXPECT_EQ(0, std::memcmp(host.bus.wram.data(), k.bus.wram.data(), k.bus.wram.size()));
      EXPECT_EQ(0, std::memcmp(run, ref, 80));
      EXPECT_EQ(run->fields[0][half], ref->fields[0][half]);
      EXPECT_EQ(run->fields[13][half], ref->fields[13][half]);
      EXPECT_EQ(run->fields[15][quarter], ref->fields[15][quarter]);
      if (HasFailure()) return;
    }
    EXPECT_TRUE(simtest::SameWorld(ref, run));
  }
}

// The land stage's steps against the same routine run by the host.
TEST_F(LandKernel, StageStepsMatchTheExecutor) {
  KvWorld *ref = simtest::FreshWorld(1);
  KvWorld *run = simtest::FreshSecondWorld(1);
  struct Step {
    const char *what;
    uint16_t from, to;
    uint32_t (*fn)(KvWorld *, Interp816 *, uint8_t *, uint32_t);
  };
  const Step steps[] = {
      {"whole block", 0x9CDF, 0x9DC9, land_value_cell},
      {"first half", 0x9CDF, 0x9D30, land_value_begin},
      {"empty terrain", 0x9CDF, 0x9DC9, empty_terrain_cell},
  };
  for (const Block &b : kBlocks) {
    for (const Step &s : steps) {
      SCOPED_TRACE(testing::Message() << b.what << ", " << s.what);
      PrepareWorld(ref, b, 9);
      PrepareWorld(run, b, 9);
      GuestRun host(image, ref, b, s.from, 9), k(image, run, b, s.from, 9);
      const uint32_t n = s.fn(run, k.cpu.get(), k.bus.wram.data(), 100000);
      if (!n) continue;  // empty terrain only takes empty blocks
      EXPECT_EQ(k.cpu->pc, s.to);
      Host(host, s.to);
      EXPECT_EQ(n, host.cycles + Short(b));
      ExpectSame(host, k);
      // The second half from where the host left the first.
      if (s.to == 0x9D30) {
        GuestRun h2(image, ref, b, 0x9D30, 9);
        h2.bus.wram = host.bus.wram;
        *h2.cpu = *host.cpu;
        h2.cpu->user = &h2.host;
        const uint32_t predicted = land_value_finish_cycles(run, k.cpu.get(), k.bus.wram.data());
        EXPECT_EQ(land_value_resume(run, k.cpu.get(), k.bus.wram.data(), predicted), predicted);
        Host(h2, 0x9DC9);
        EXPECT_EQ(predicted, h2.cycles);
        ExpectSame(h2, k);
      }
      if (HasFailure()) return;
    }
    // The density loop's call on the 240 x 200 world, up to the loop code at $9C40.
    if (b.cls == 1) {
      PrepareWorld(ref, b, 9);
      PrepareWorld(run, b, 9);
      GuestRun host(image, ref, b, 0x9C3B, 9), k(image, run, b, 0x9C3B, 9);
      host.cpu->sp = k.cpu->sp = 0x1F02;
      const uint32_t n = land_value_call(run, k.cpu.get(), k.bus.wram.data(), 100000);
      EXPECT_EQ(k.cpu->pc, 0x9C40);
      Host(host, 0x9C40);
      EXPECT_EQ(n, host.cycles + Short(b));
      ExpectSame(host, k);
    }
  }
}

TEST_F(LandKernel, TileAndPollutionSubroutinesMatchTheExecutor) {
  KvWorld *ref = simtest::FreshWorld(1);
  KvWorld *run = simtest::FreshSecondWorld(1);
  PrepareWorld(ref, kBlocks[0], 3);
  PrepareWorld(run, kBlocks[0], 3);
  for (uint16_t pc : {uint16_t(0x9DCA), uint16_t(0x9E0C)}) {
    // Both ends of every range of the tile and pollution tables.
    for (uint32_t t : {0u,   1u,   39u,  40u,  47u,  48u,  63u,  64u,  79u,  80u,  95u,  96u,  126u, 127u,
                       128u, 508u, 509u, 580u, 581u, 614u, 615u, 630u, 631u, 646u, 647u, 697u, 698u, 702u,
                       703u, 774u, 775u, 776u, 783u, 784u, 785u, 851u, 852u, 867u, 868u, 869u, 1023u}) {
      SCOPED_TRACE(testing::Message() << std::hex << pc << " tile " << std::dec << t);
      GuestRun host(image, ref, kBlocks[0], pc, 3), k(image, run, kBlocks[0], pc, 3);
      // The tile subroutine drops the powered bit; the pollution subroutine gets the number.
      host.cpu->a = k.cpu->a = uint16_t(pc == 0x9DCA ? t | 0x8000 : t);
      host.cpu->mf = k.cpu->mf = 0;
      host.cpu->sp = k.cpu->sp = 0x1EF0;
      host.bus.wram[0x1EF1] = k.bus.wram[0x1EF1] = 0xFC;  // return to $9CFD
      host.bus.wram[0x1EF2] = k.bus.wram[0x1EF2] = 0x9C;
      const uint32_t n = KvWorldGuestLandStageStep(run, k.cpu.get(), k.bus.wram.data(), 100000);
      ASSERT_GT(n, 0u);
      Host(host, pc == 0x9DCA ? 0x9E0B : 0x9CFD);
      EXPECT_EQ(n, host.cycles + Short(t));
      EXPECT_EQ(n, pc == 0x9DCA ? KvLandTileCycles(t, false) : n);
      Interp816 expected = *host.cpu;
      expected.user = k.cpu->user;
      kvtest::ExpectSameRecord(expected, *k.cpu);
      EXPECT_EQ(0, std::memcmp(host.bus.wram.data(), k.bus.wram.data(), 0x2000));
      if (HasFailure()) return;
    }
  }
}

// With the budget for it, the kernel hands the whole block to the land stage at $9CDF (or
// its first half, and the second at $9D30) and performs only the routine's return.
TEST_F(LandKernel, WholeBlocksGoToTheLandStage) {
  KvWorld *ref = simtest::FreshWorld(1);
  KvWorld *run = simtest::FreshSecondWorld(1);
  const Block &b = kBlocks[0];
  PrepareWorld(ref, b, 5);
  PrepareWorld(run, b, 5);
  GuestRun stage(image, ref, b, 0x9CDF, 5), k(image, run, b, 0x9CDF, 5);
  const uint32_t whole = land_value_cell(ref, stage.cpu.get(), stage.bus.wram.data(), 100000);
  ASSERT_GT(whole, 0u);
  EXPECT_EQ(KvLandStep(run, k.cpu.get(), k.bus.wram.data(), 100000), whole + 6);
  EXPECT_EQ(k.cpu->pc, 0x9C3E);
  EXPECT_TRUE(simtest::SameWorld(ref, run));
  // A budget below the 1,500 the whole block asks for: the first half, then the second.
  PrepareWorld(run, b, 5);
  GuestRun h(image, run, b, 0x9CDF, 5);
  const uint32_t first = KvLandStep(run, h.cpu.get(), h.bus.wram.data(), 1400);
  EXPECT_EQ(first, whole + 6);
  EXPECT_EQ(h.cpu->pc, 0x9C3E);
}

// Single steps: the cell read's hook with its return is one step of 6 cycles; the tile
// subroutine's entry is its REP #$30 (3), never the land stage.
TEST_F(LandKernel, SingleStepsAtTheHookedAndOfferedSites) {
  KvWorld *w = simtest::FreshWorld(1);
  PrepareWorld(w, kBlocks[0], 2);
  GuestRun r(image, w, kBlocks[0], 0x849E, 2);
  r.cpu->a = uint16_t((2 * kBlocks[0].r) << 8 | (2 * kBlocks[0].c));
  r.bus.wram[0x1F01] = 0xF2;  // back to $9CF3
  EXPECT_EQ(KvLandInstructionStep(w, r.cpu.get(), r.bus.wram.data()), 6u);
  EXPECT_EQ(r.cpu->pc, 0x9CF3);
  EXPECT_EQ(r.cpu->a, KvWorldCell(w, 2 * kBlocks[0].c, 2 * kBlocks[0].r));
  GuestRun t(image, w, kBlocks[0], 0x9DCA, 2);
  EXPECT_EQ(KvLandInstructionStep(w, t.cpu.get(), t.bus.wram.data()), 3u);
  EXPECT_EQ(t.cpu->pc, 0x9DCC);
  // An inactive world or 8-bit index registers: nothing runs.
  GuestRun x(image, w, kBlocks[0], 0x9DCA, 2);
  x.cpu->xf = 1;
  EXPECT_EQ(KvLandStep(w, x.cpu.get(), x.bus.wram.data(), 1000), 0u);
  w->active = 0;
  EXPECT_EQ(KvLandStep(w, t.cpu.get(), t.bus.wram.data(), 1000), 0u);
}

// The guest window follows a long-indexed field access whose index carries the address
// past $7F:FFFF (field 2 at $7F:8270 + 36,200 on a 480 x 400 world).
TEST_F(LandKernel, WindowFollowsALongIndexPastTheBank) {
  KvWorld *w = simtest::FreshWorld(2);
  w->active = 1;
  w->fields[2][36200] = 0xA5;
  Interp816 cpu{};
  cpu.k = cpu.db = 3;
  cpu.pc = 0x9D7D;  // SBC $7F8270,X
  cpu.x = 36200;
  cpu.mf = 1;
  KvWorldGuest window{};
  KvWorldGuestBegin(&window, w, &cpu, image.data(), uint32_t(image.size()));
  uint8_t v = 0;
  ASSERT_TRUE(KvWorldGuestRead(&window, 0x7F8270 + 36200, &v));
  EXPECT_EQ(v, 0xA5);
}

}  // namespace
