// The APU record: reset timing, the boot-ROM overlay, the ports, the timers, the timed port
// queue and the save block.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "snes/apu.h"
#include "snes/dsp.h"
#include "snes/spc.h"

namespace {

// A reset APU whose SPC700 spins on a BRA-to-self at $0200 (so it touches no register).
struct ApuFixture : ::testing::Test {
  Apu *apu = nullptr;
  void SetUp() override {
    apu = apu_init();
    ASSERT_NE(apu, nullptr);
    apu_reset(apu);
  }
  void TearDown() override { apu_free(apu); }
  void Park() {
    apu->ram[0x200] = 0x2F;
    apu->ram[0x201] = 0xFE;
    apu->spc->pc = 0x200;
  }
  void Run(int cycles) {
    for (int k = 0; k < cycles; k++) apu_cycle(apu);
  }
  ApuTimer &Timer(int t) { return t == 0 ? apu->timer0 : t == 1 ? apu->timer1 : apu->timer2; }
};

TEST_F(ApuFixture, ResetStartsInBootRomAndFirstInstructionRunsAtEighthCycle) {
  EXPECT_EQ(apu->spc->pc, 0xFFC0);
  EXPECT_EQ(apu->romReadable, 1);
  EXPECT_EQ(apu->cpuCyclesLeft, 7);
  Run(7);
  EXPECT_EQ(apu->spc->pc, 0xFFC0);
  Run(1);
  EXPECT_EQ(apu->spc->pc, 0xFFC2);  // MOV X,#$EF
  EXPECT_EQ(apu->spc->x, 0xEF);
  // MOV X,#imm takes 2 cycles: the next instruction starts two cycles later.
  Run(1);
  EXPECT_EQ(apu->spc->pc, 0xFFC2);
  Run(1);
  EXPECT_EQ(apu->spc->pc, 0xFFC3);
}

TEST_F(ApuFixture, BootRomOverlayHidesRamUntilControlBit7Clears) {
  EXPECT_EQ(apu_cpuRead(apu, 0xFFC0), 0xCD);
  EXPECT_EQ(apu_cpuRead(apu, 0xFFFE), 0xC0);
  // Writes land in RAM even while the ROM is visible.
  apu_cpuWrite(apu, 0xFFC0, 0x42);
  apu_cpuWrite(apu, 0xFFFF, 0x99);
  EXPECT_EQ(apu_cpuRead(apu, 0xFFC0), 0xCD);
  apu_cpuWrite(apu, 0x00F1, 0x00);
  EXPECT_EQ(apu->romReadable, 0);
  EXPECT_EQ(apu_cpuRead(apu, 0xFFC0), 0x42);
  EXPECT_EQ(apu_cpuRead(apu, 0xFFFF), 0x99);
  EXPECT_EQ(apu_cpuRead(apu, 0xFFBF), 0x00);
  apu_cpuWrite(apu, 0x00F1, 0x80);
  EXPECT_EQ(apu_cpuRead(apu, 0xFFC0), 0xCD);
}

TEST_F(ApuFixture, PortsAndRegisterReadsAndWrites) {
  // An SPC700 store to $F4 reaches the CPU side and the RAM byte.
  Park();
  apu->ram[0x300] = 0x8F;  // MOV $F4,#$5A
  apu->ram[0x301] = 0x5A;
  apu->ram[0x302] = 0xF4;
  apu->spc->pc = 0x300;
  apu->cpuCyclesLeft = 0;
  Run(1);
  EXPECT_EQ(apu->outPorts[0], 0x5A);
  EXPECT_EQ(apu->ram[0x00F4], 0x5A);

  apu_writePortNow(apu, 6, 0x77);  // port number is taken mod 4
  EXPECT_EQ(apu->inPorts[2], 0x77);
  EXPECT_EQ(apu_cpuRead(apu, 0xF6), 0x77);

  apu_cpuWrite(apu, 0xF8, 0x11);
  apu_cpuWrite(apu, 0xF9, 0x22);
  EXPECT_EQ(apu_cpuRead(apu, 0xF8), 0x11);
  EXPECT_EQ(apu_cpuRead(apu, 0xF9), 0x22);

  // DSP ports: $F2 selects, $F3 reads and writes (writes only below $80).
  apu_cpuWrite(apu, 0xF2, 0x0C);
  apu_cpuWrite(apu, 0xF3, 0x55);
  EXPECT_EQ(apu->dsp->masterVolumeL, 0x55);
  EXPECT_EQ(apu_cpuRead(apu, 0xF2), 0x0C);
  EXPECT_EQ(apu_cpuRead(apu, 0xF3), 0x55);
  apu_cpuWrite(apu, 0xF2, 0x8C);  // mirror for reads, write-protected
  apu_cpuWrite(apu, 0xF3, 0x66);
  EXPECT_EQ(apu->dsp->masterVolumeL, 0x55);
  EXPECT_EQ(apu_cpuRead(apu, 0xF3), 0x55);

  // Write-only registers read 0; $F1 bits 4 and 5 clear input-port pairs.
  for (uint16_t r : {0xF0, 0xF1, 0xFA, 0xFB, 0xFC}) EXPECT_EQ(apu_cpuRead(apu, r), 0) << r;
  for (int p = 0; p < 4; p++) apu->inPorts[p] = static_cast<uint8_t>(0x10 + p);
  apu_cpuWrite(apu, 0xF1, 0x10);
  EXPECT_EQ(apu->inPorts[0], 0);
  EXPECT_EQ(apu->inPorts[1], 0);
  EXPECT_EQ(apu->inPorts[2], 0x12);
  apu_cpuWrite(apu, 0xF1, 0x20);
  EXPECT_EQ(apu->inPorts[3], 0);
}

struct TimerCase {
  int timer;
  uint8_t target;
  int cycles;
  uint8_t out;
};

TEST_F(ApuFixture, TimerPeriodsAndTargets) {
  // Dividers are 0 after reset, so the first tick falls on the first cycle and the next ones
  // every 128 (timers 0, 1) or 16 (timer 2) cycles.
  const TimerCase cases[] = {
      {0, 1, 1, 1},        {0, 1, 128, 1},       {0, 1, 129, 2},         {1, 2, 129, 1},
      {2, 1, 17, 2},       {0, 1, 128 * 16 + 1, 1},  // 17 ticks: the 4-bit output wrapped
      {0, 0, 255 * 128, 0}, {0, 0, 255 * 128 + 1, 1},  // target 0 = 256 ticks
      {2, 0, 255 * 16, 0},  {2, 0, 255 * 16 + 1, 1},
  };
  for (const TimerCase &c : cases) {
    apu_reset(apu);
    Park();
    apu_cpuWrite(apu, static_cast<uint16_t>(0xFA + c.timer), c.target);
    apu_cpuWrite(apu, 0xF1, static_cast<uint8_t>(1 << c.timer));
    Run(c.cycles);
    EXPECT_EQ(Timer(c.timer).out, c.out) << "timer " << c.timer << " target " << int(c.target) << " after "
                                         << c.cycles;
  }
}

TEST_F(ApuFixture, TimerDividerRunsWhileDisabledAndReadClearsOutput) {
  Park();
  apu_cpuWrite(apu, 0xFA, 1);
  Run(64);  // disabled: the divider still counts
  apu_cpuWrite(apu, 0xF1, 0x01);
  Run(64);
  EXPECT_EQ(apu->timer0.out, 0);
  Run(1);
  EXPECT_EQ(apu->timer0.out, 1);
  EXPECT_EQ(apu_cpuRead(apu, 0xFD), 1);
  EXPECT_EQ(apu_cpuRead(apu, 0xFD), 0);
  // Re-enabling an enabled timer keeps its state; enabling a stopped one clears it.
  apu->timer0.out = 3;
  apu->timer0.counter = 0;
  apu_cpuWrite(apu, 0xF1, 0x01);
  EXPECT_EQ(apu->timer0.out, 3);
  apu_cpuWrite(apu, 0xF1, 0x00);
  apu_cpuWrite(apu, 0xF1, 0x01);
  EXPECT_EQ(apu->timer0.out, 0);
}

TEST_F(ApuFixture, QueuedWritesWithEqualGuestTimeApplyInOrderOnOneCycle) {
  Park();
  ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 0x01, 5000));
  ASSERT_TRUE(apu_schedulePortWrite(apu, 1, 0x02, 5000));
  ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 0x03, 5000));
  EXPECT_EQ(apu_portQueueDepth(apu), 3u);
  Run(1);
  EXPECT_EQ(apu_portQueueDepth(apu), 0u);
  EXPECT_EQ(apu->inPorts[0], 0x03);
  EXPECT_EQ(apu->inPorts[1], 0x02);
}

TEST_F(ApuFixture, QueuedWriteTiming) {
  Park();
  // Anchor at guest 1000 = APU cycle 0; guest 1100 maps to APU cycle 100.
  ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 0x11, 1000));
  ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 0x22, 1100));
  Run(100);  // cycles 0-99
  EXPECT_EQ(apu->inPorts[0], 0x11);
  Run(1);  // cycle 100
  EXPECT_EQ(apu->inPorts[0], 0x22);

  // A write whose mapped time is already past applies on the next cycle.
  Run(400);  // apuCycles = 501
  ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 0x33, 1200));  // maps to 200, long gone
  EXPECT_EQ(apu->inPorts[0], 0x22);
  Run(1);
  EXPECT_EQ(apu->inPorts[0], 0x33);

  // Time going backwards (a state load) re-anchors, and the order of writes is kept.
  ASSERT_TRUE(apu_schedulePortWrite(apu, 1, 0x44, 9000));
  ASSERT_TRUE(apu_schedulePortWrite(apu, 1, 0x55, 10));
  EXPECT_EQ(apu->anchorGuest, 10u);
  EXPECT_EQ(apu->anchorApu, apu->apuCycles);
  EXPECT_GE(apu->portQueue[(apu->queueWrite - 1) % APU_PORT_QUEUE_SIZE].due,
            apu->portQueue[(apu->queueWrite - 2) % APU_PORT_QUEUE_SIZE].due);
}

TEST_F(ApuFixture, QueueRefusesThe1025thWrite) {
  for (int k = 0; k < APU_PORT_QUEUE_SIZE; k++) ASSERT_TRUE(apu_schedulePortWrite(apu, k, uint8_t(k), 100 + k));
  EXPECT_FALSE(apu_schedulePortWrite(apu, 0, 0xEE, 5000));
  EXPECT_EQ(apu_portQueueDepth(apu), 1024u);
  EXPECT_TRUE(apu_runUntilPortQueueEmpty(apu, 100000));
  EXPECT_EQ(apu_portQueueDepth(apu), 0u);
  EXPECT_TRUE(apu_schedulePortWrite(apu, 0, 0xEE, 5000));
  apu_clearPortQueue(apu);
  EXPECT_EQ(apu_portQueueDepth(apu), 0u);
  EXPECT_EQ(apu->anchorValid, 0);
}

TEST_F(ApuFixture, RunToGuestCycleHonoursAnchorAndBudget) {
  Park();
  EXPECT_TRUE(apu_runToGuestCycle(apu, 5000, 10));  // no anchor: nothing to do
  EXPECT_EQ(apu->apuCycles, 0u);
  ASSERT_TRUE(apu_schedulePortWrite(apu, 2, 0x99, 2000));  // anchor: guest 2000 = cycle 0
  EXPECT_TRUE(apu_runToGuestCycle(apu, 1000, 10));          // before the anchor
  EXPECT_FALSE(apu_runToGuestCycle(apu, 3000, 10));
  EXPECT_EQ(apu->apuCycles, 10u);
  EXPECT_EQ(apu->inPorts[2], 0x99);
  EXPECT_TRUE(apu_runToGuestCycle(apu, 3000, 100000));
  EXPECT_EQ(apu->apuCycles, 1000u);
  // A queued write due later than the target still gets run to.
  ASSERT_TRUE(apu_schedulePortWrite(apu, 3, 0x42, 3500));
  EXPECT_TRUE(apu_runToGuestCycle(apu, 3100, 100000));
  EXPECT_EQ(apu->apuCycles, 1501u);
  EXPECT_EQ(apu->inPorts[3], 0x42);
}

TEST_F(ApuFixture, SaveBlockLayoutAndRoundTrip) {
  Park();
  Run(1234);
  apu->ram[0x1234] = 0xAB;
  apu->romReadable = 0;
  apu->dspAdr = 0x4C;
  apu->cycles32 = 0x12345678;
  std::memcpy(apu->inPorts, "\x01\x02\x03\x04", 4);
  std::memcpy(apu->ramRegs, "\x05\x06", 2);
  std::memcpy(apu->outPorts, "\x07\x08\x09\x0A", 4);
  apu->timer1 = ApuTimer{0x21, 0x22, 0x23, 0x04, 1};
  apu->cpuCyclesLeft = 3;

  SaveLoadMemWriter w;
  saveload_mem_writer_init(&w);
  apu_saveload(apu, &w.iface);
  ASSERT_EQ(w.size, size_t(APU_SAVE_SIZE) + size_t(DSP_SAVE_SIZE) + size_t(SPC_SAVE_SIZE));
  const uint8_t *b = w.data;
  EXPECT_EQ(b[0x1234], 0xAB);
  EXPECT_EQ(b[65536], 0);
  EXPECT_EQ(b[65537], 0x4C);
  EXPECT_EQ(b[65538] | b[65539], 0);
  EXPECT_EQ(b[65540], 0x78);
  EXPECT_EQ(b[65543], 0x12);
  EXPECT_EQ(b[65544], 1);
  EXPECT_EQ(b[65548], 5);
  EXPECT_EQ(b[65550], 7);
  EXPECT_EQ(std::vector<uint8_t>(b + 65559, b + 65564), (std::vector<uint8_t>{0x21, 0x22, 0x23, 0x04, 1}));
  EXPECT_EQ(b[65569], 3);
  EXPECT_EQ(b[65576 + DSP_SAVE_SIZE + 4], 0x00);  // SPC pc low byte
  EXPECT_EQ(b[65576 + DSP_SAVE_SIZE + 5], 0x02);

  Apu *other = apu_init();
  apu_reset(other);
  SaveLoadMemReader r;
  saveload_mem_reader_init(&r, w.data, w.size);
  apu_saveload(other, &r.iface);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(std::memcmp(other->ram, apu->ram, sizeof apu->ram), 0);
  EXPECT_EQ(other->cycles32, apu->cycles32);
  EXPECT_EQ(other->timer1.target, 0x23);
  EXPECT_EQ(other->spc->pc, apu->spc->pc);
  EXPECT_EQ(other->dsp->sampleWrite, apu->dsp->sampleWrite);

  // Damaged flag and 4-bit fields are masked on load.
  w.data[65536] = 0x80;      // romReadable
  w.data[65554 + 3] = 0xF7;  // timer0 out
  w.data[65554 + 4] = 0x42;  // timer0 enabled
  saveload_mem_reader_init(&r, w.data, w.size);
  apu_saveload(other, &r.iface);
  EXPECT_EQ(other->romReadable, 1);
  EXPECT_EQ(other->timer0.out, 7);
  EXPECT_EQ(other->timer0.enabled, 1);
  apu_free(other);
  saveload_mem_writer_free(&w);
}

TEST_F(ApuFixture, ShortStateLoadsWithoutOverrun) {
  std::vector<uint8_t> tiny(100, 0xFF);
  SaveLoadMemReader r;
  saveload_mem_reader_init(&r, tiny.data(), tiny.size());
  apu_saveload(apu, &r.iface);
  EXPECT_TRUE(r.failed);
  EXPECT_LT(apu->dsp->firIndex, 8);
}

}  // namespace

namespace {

std::vector<uint8_t> ApuState(Apu *apu) {
  SaveLoadMemWriter w;
  saveload_mem_writer_init(&w);
  apu_saveload(apu, &w.iface);
  std::vector<uint8_t> out(w.data, w.data + w.size);
  saveload_mem_writer_free(&w);
  return out;
}

void DspWrite(Apu *apu, uint8_t reg, uint8_t value) {
  apu_cpuWrite(apu, 0xF2, reg);
  apu_cpuWrite(apu, 0xF3, value);
}

}  // namespace

// An SPC700 parked on a BRA to itself is counted in bulk between S-DSP steps and port
// writes: run in uneven stretches it is the same machine, clock for clock, as one clock at a
// time, with the timers running, a queued port write, and later an echo write that
// overwrites the loop so that the SPC700 runs on through RAM.
TEST(ApuParkedSpc, BulkStretchesMatchSingleClocks) {
  Apu *bulk = apu_init(), *single = apu_init();
  for (Apu *apu : {bulk, single}) {
    apu_reset(apu);
    apu->ram[0x200] = 0x2F;  // BRA $0200
    apu->ram[0x201] = 0xFE;
    apu->spc->pc = 0x200;
    apu->cpuCyclesLeft = 0;
    apu_cpuWrite(apu, 0xFA, 0x10);
    apu_cpuWrite(apu, 0xFB, 0x21);
    apu_cpuWrite(apu, 0xFC, 0x03);
    apu_cpuWrite(apu, 0xF1, 0x07);  // timers on, boot ROM hidden
    DspWrite(apu, 0x6D, 0x02);      // echo ring at $0200, four bytes long
    DspWrite(apu, 0x7D, 0x00);
    DspWrite(apu, 0x6C, 0x20);      // echo writes off for now
  }
  const int stretches[] = {1, 3, 29, 64, 100, 333, 7, 1000, 2048, 5, 31, 32, 33};
  for (int part = 0; part < 3; part++) {
    SCOPED_TRACE(testing::Message() << "part " << part);
    if (part == 1) {
      for (Apu *apu : {bulk, single}) {
        ASSERT_TRUE(apu_schedulePortWrite(apu, 1, 0x5A, 1000 + apu->apuCycles));
      }
    }
    if (part == 2) {
      for (Apu *apu : {bulk, single}) DspWrite(apu, 0x6C, 0x00);  // echo writes on: zeros over the loop
    }
    for (int n : stretches) {
      apu_runCycles(bulk, static_cast<uint64_t>(n));
      for (int k = 0; k < n; k++) apu_cycle(single);
      ASSERT_EQ(bulk->apuCycles, single->apuCycles);
      ASSERT_EQ(bulk->spc->cyclesUsed, single->spc->cyclesUsed);
      ASSERT_EQ(ApuState(bulk), ApuState(single)) << "after a stretch of " << n;
    }
    if (part < 2) {
      EXPECT_EQ(bulk->spc->pc, 0x200);
    }
  }
  EXPECT_EQ(bulk->inPorts[1], 0x5A);
  EXPECT_NE(bulk->spc->pc, 0x200);  // the echo write moved it off the loop
  apu_free(bulk);
  apu_free(single);
}
