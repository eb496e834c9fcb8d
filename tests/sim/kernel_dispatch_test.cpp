// Kernel dispatcher: its preconditions, and a routine stretch run through the translated
// program on the dispatcher's own bus against the host's path, at every budget.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/guest_runtime.h"
#include "sim/guest_window.h"
#include "sim/kernel_dispatch.h"
#include "sim/world_hook.h"
#include "sim_test_util.h"
#include "support/guest_bus.h"
#include "support/lorom.h"

namespace {

using kvtest::GuestBus;

const std::vector<uint8_t> kStretch = {
    0xC2, 0x20,        // 9EB0 REP #$20
    0xA9, 0x03, 0x00,  // 9EB2 LDA #3
    0x85, 0x08,        // 9EB5 STA $08
    0xC6, 0x08,        // 9EB7 DEC $08
    0xD0, 0xFC,        // 9EB9 BNE $9EB7
    0xAF, 0x00, 0x10, 0x7E,  // 9EBB LDA $7E1000
    0x8F, 0x02, 0x10, 0x7E,  // 9EBF STA $7E1002
    0x4C, 0x47, 0x9F,  // 9EC3 JMP $9F47
};

struct Dispatch : ::testing::Test {
  std::vector<uint8_t> image =
      kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(3, 0x9EB0, kStretch).Put(3, 0x9F47, {0x60}).Build();
  void SetUp() override {
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvProgramEnable(true);
  }
  void TearDown() override {
    KvProgramEnable(false);
    KvProgramForgetImage();
  }
  struct Run {
    GuestBus bus;
    kvtest::CpuPtr cpu;
    uint64_t cycles = 0;
    explicit Run(const std::vector<uint8_t> &image) : bus(image), cpu(kvtest::MakeCpu(bus, 3, 0x9EB0)) {
      bus.log = false;
      std::mt19937 rng(4);
      for (uint32_t i = 0; i < 0x2000; ++i) bus.wram[i] = uint8_t(rng());
      cpu->xf = 0;
      cpu->db = 3;
      cpu->dp = 0x0400;
    }
  };
};

TEST_F(Dispatch, PreconditionsDecline) {
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 1;
  Run r(image);
  uint8_t *wram = r.bus.wram.data();
  EXPECT_EQ(KvWorldGuestKernelStep(w, r.cpu.get(), wram, image.data(), 524287, 4096), 0u);
  EXPECT_EQ(KvWorldGuestKernelStep(w, r.cpu.get(), wram, image.data(), 524288, 0), 0u);
  r.cpu->xf = 1;
  EXPECT_EQ(KvWorldGuestKernelStep(w, r.cpu.get(), wram, image.data(), 524288, 4096), 0u);
  r.cpu->xf = 0;
  w->active = 0;
  EXPECT_EQ(KvWorldGuestKernelStep(w, r.cpu.get(), wram, image.data(), 524288, 4096), 0u);
  EXPECT_EQ(KvWorldGuestInstructionStep(w, r.cpu.get(), wram, image.data(), 524288), 0u);
  EXPECT_EQ(r.cpu->pc, 0x9EB0);
}

TEST_F(Dispatch, StretchMatchesTheHostPathAtEveryBudget) {
  KvWorld *w = simtest::FreshWorld(1);
  w->active = 1;
  Run ref(image);
  while (ref.cpu->pc != 0x9F47) {
    KvWorldGuestStepPrepared(w, ref.cpu.get(), ref.bus.wram.data());
    const uint32_t c = KvProgramStep(ref.cpu.get());
    ASSERT_GT(c, 0u);
    ref.cycles += c;
  }
  for (uint32_t budget = 1; budget <= 120; ++budget) {
    SCOPED_TRACE(budget);
    Run k(image);
    const Interp816 start = *k.cpu;
    uint32_t calls = 0;
    while (k.cpu->pc != 0x9F47) {
      const uint16_t pc = k.cpu->pc;
      uint32_t c = KvWorldGuestKernelStep(w, k.cpu.get(), k.bus.wram.data(), image.data(), 524288, budget);
      if (c) {
        ++calls;
        if (budget <= 12) {
          EXPECT_NE(k.cpu->pc, 0x9F47) << "at most one instruction";
        }
        EXPECT_EQ(pc, 0x9EB0);
      } else {
        KvWorldGuestStepPrepared(w, k.cpu.get(), k.bus.wram.data());
        c = KvProgramStep(k.cpu.get());
        ASSERT_GT(c, 0u);
      }
      k.cycles += c;
      // The callbacks are the caller's again after every call.
      EXPECT_EQ(k.cpu->read, start.read);
      EXPECT_EQ(k.cpu->write, start.write);
      EXPECT_EQ(k.cpu->user, start.user);
    }
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(k.cycles, ref.cycles);
    Interp816 expected = *ref.cpu;
    expected.user = k.cpu->user;
    kvtest::ExpectSameRecord(expected, *k.cpu);
    EXPECT_EQ(0, std::memcmp(ref.bus.wram.data(), k.bus.wram.data(), k.bus.wram.size()));
    if (HasFailure()) return;
  }
}

}  // namespace
