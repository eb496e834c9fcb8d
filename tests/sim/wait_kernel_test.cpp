// Busy-wait kernel against the executor: the loop at $00:930D in a synthetic image, the
// flag set by a stand-in for the interrupt handler once the cycle count passes a mark.
#include <gtest/gtest.h>

#include <vector>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/routine_kernels/wait_kernel.h"
#include "sim_test_util.h"
#include "support/guest_bus.h"
#include "support/lorom.h"

namespace {

using kvtest::GuestBus;

// SEP #$20; STZ $B9; loop: INC $C7; LDA $B9; BEQ loop; RTS
const std::vector<uint8_t> kWait = {0xE2, 0x20, 0x64, 0xB9, 0xE6, 0xC7, 0xA5, 0xB9, 0xF0, 0xFA, 0x60};

struct WaitKernel : ::testing::Test {
  std::vector<uint8_t> image = kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(0, 0x930D, kWait).Build();
  void SetUp() override {
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvProgramEnable(true);
  }
  void TearDown() override {
    simtest::ForgetGuestState();
  }
  struct Run {
    GuestBus bus;
    kvtest::CpuPtr cpu;
    uint64_t cycles = 0;
    Run(const std::vector<uint8_t> &image, uint16_t dp) : bus(image), cpu(kvtest::MakeCpu(bus, 0, 0x930D)) {
      bus.log = false;
      cpu->mf = 0;
      cpu->xf = 0;
      cpu->a = 0x1234;
      cpu->dp = dp;
      cpu->sp = 0x1F00;
      bus.wram[dp + 0xC7] = 0xF0;
      bus.wram[0x1F01] = 0xFF;  // returns to $00:A000
      bus.wram[0x1F02] = 0x9F;
    }
    uint8_t *wram() { return bus.wram.data(); }
  };
};

TEST_F(WaitKernel, MatchesTheExecutorAtEveryBudget) {
  for (uint16_t dp : {uint16_t(0x0000), uint16_t(0x0310)}) {
    for (uint32_t mark : {40u, 700u, 3001u}) {
      SCOPED_TRACE(testing::Message() << "dp " << dp << " mark " << mark);
      Run ref(image, dp);
      while (ref.cpu->pc != 0xA000) {
        if (ref.cycles >= mark) ref.bus.wram[dp + 0xB9] = 1;
        const uint32_t c = KvProgramStep(ref.cpu.get());
        ASSERT_GT(c, 0u);
        ref.cycles += c;
      }
      for (uint32_t budget : {0u, 1u, 2u, 5u, 11u, 12u, 13u, 29u, 130u, 1000u, 100000u}) {
        SCOPED_TRACE(budget);
        Run k(image, dp);
        while (k.cpu->pc != 0xA000) {
          if (k.cycles >= mark) k.bus.wram[dp + 0xB9] = 1;
          const uint32_t left = k.cycles < mark ? uint32_t(mark - k.cycles) : budget;
          uint32_t c = budget ? KvWaitDriverStep(k.cpu.get(), k.wram(), std::min(budget, left))
                              : KvWaitInstructionStep(k.cpu.get(), k.wram());
          if (!c) c = KvProgramStep(k.cpu.get());
          ASSERT_GT(c, 0u) << std::hex << k.cpu->pc;
          k.cycles += c;
        }
        EXPECT_EQ(k.cycles, ref.cycles);
        Interp816 expected = *ref.cpu;
        expected.user = k.cpu->user;  // each run has its own bus
        kvtest::ExpectSameRecord(expected, *k.cpu);
        EXPECT_EQ(k.bus.wram, ref.bus.wram);
        if (HasFailure()) return;
      }
    }
  }
}

TEST_F(WaitKernel, WorkedValues) {
  Run r(image, 0);
  r.cpu->mf = 1;
  r.cpu->pc = 0x9311;
  r.bus.wram[0xC7] = 0;
  r.bus.wram[0xB9] = 0;
  EXPECT_EQ(KvWaitStep(r.cpu.get(), r.wram(), 130), 129u);
  EXPECT_EQ(r.cpu->pc, 0x9315);
  EXPECT_EQ(r.bus.wram[0xC7], 12);
  r.cpu->pc = 0x9311;
  r.bus.wram[0xC7] = 0;
  EXPECT_EQ(KvWaitStep(r.cpu.get(), r.wram(), 300 * 11), 300u * 11);
  EXPECT_EQ(r.bus.wram[0xC7], 300 % 256);
  // With the flag set no iteration runs: LDA, BEQ falls through, the driver returns.
  r.cpu->pc = 0x9311;
  r.bus.wram[0xB9] = 1;
  EXPECT_EQ(KvWaitDriverStep(r.cpu.get(), r.wram(), 1000), 5u + 3 + 2 + 6);
  EXPECT_EQ(r.cpu->pc, 0xA000);
  EXPECT_FALSE(KvWaitOwns(0x930E));
  // Declines: wrong bank, an unmasked IRQ, D above 7992.
  for (int k = 0; k < 3; ++k) {
    Run d(image, k == 2 ? 8000 : 0);
    d.cpu->k = k == 0 ? 1 : 0;
    d.cpu->irqWanted = k == 1;
    d.cpu->i = k == 1 ? 0 : 1;
    const Interp816 before = *d.cpu;
    EXPECT_EQ(KvWaitDriverStep(d.cpu.get(), d.wram(), 1000), 0u);
    kvtest::ExpectSameRecord(before, *d.cpu);
  }
}

}  // namespace
