// The core's own beam (legacy mode): timer IRQs, the HDMA point, the frame wrap, the
// auto-joypad busy time, $4212, and the beam-sync group.
#include <gtest/gtest.h>

#include <vector>

#include "machine_fixture.h"

namespace kvtest {
namespace {

// Checks the core's beam by putting it at a chosen line and master clock, running it with an
// advance, a $4212 read or a clock sync, and comparing where it stops and which flags and counters
// changed. The base SetUp runs first and legacy mode is switched on after it. Timer values are in
// dots and hPos is in clocks, four to a dot, so an hTimer of 100 means clock 400. A line is 1364
// clocks and a frame 262 lines.
class BeamTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    UseLegacyBeam();
  }
  static void At(Machine &m, int line, int clock) {
    m->vPos = static_cast<uint16_t>(line);
    m->hPos = static_cast<uint16_t>(clock);
  }
};

TEST_F(BeamTest, TimerIrqStopsTheAdvanceJustPastItsPosition) {
  struct Case {
    const char *what;
    uint8_t nmitimen;
    uint16_t hTimer, vTimer;
    int line, clock;
    uint32_t ask;
    uint32_t advanced;  // == ask when no IRQ fires
    int endLine, endClock;
  };
  const Case cases[] = {
      {"H only, this line", 0x10, 100, 0x1FF, 10, 0, 1000, 401, 10, 401},
      {"H only, next line", 0x10, 100, 0x1FF, 10, 500, 1300, 1265, 11, 401},
      {"H and V, other line", 0x30, 100, 12, 10, 0, 1364, 1364, 11, 0},
      {"H and V, its line", 0x30, 100, 12, 12, 0, 1000, 401, 12, 401},
      {"V only, clock 0 of its line", 0x20, 0, 12, 11, 1000, 1000, 365, 12, 1},
      {"H beyond the line never fires", 0x10, 341, 0x1FF, 10, 0, 3000, 3000, 12, 272},
      {"no IRQ enabled", 0x00, 100, 12, 11, 0, 3000, 3000, 13, 272},
  };
  for (const Case &c : cases) {
    Machine m;
    m->hTimer = c.hTimer;
    m->vTimer = c.vTimer;
    m.Write(0x4200, c.nmitimen);
    At(m, c.line, c.clock);
    uint32_t adv = snes_advance_beam(m.get(), c.ask, 1);
    EXPECT_EQ(adv, c.advanced) << c.what;
    EXPECT_EQ(m->vPos, c.endLine) << c.what;
    EXPECT_EQ(m->hPos, c.endClock) << c.what;
    bool fired = c.advanced != c.ask;
    EXPECT_EQ(m->inIrq, fired) << c.what;
    EXPECT_EQ(m->irqCount, fired ? 1u : 0u) << c.what;
    EXPECT_EQ(m->irqFiredThisFrame, fired) << c.what;
  }
}

TEST_F(BeamTest, LateIrqIsRecordedOncePerPosition) {
  Machine m;
  m->hTimer = 10;
  m.Write(0x4200, 0x10);
  At(m, 5, 100);
  // Dot 10 is clock 40 and the beam stands at 100, so the IRQ is 60 clocks late. The key packs
  // line and clock, which lets the second call recognise the same position and not count it again.
  snes_advance_beam(m.get(), 1, 1);
  EXPECT_EQ(m->irqLateCount, 1u);
  EXPECT_EQ(m->irqLateKey, (5u << 16) | 40u);
  EXPECT_EQ(m->irqLateLine, 5);
  EXPECT_EQ(m->irqLateBy, 60);
  snes_advance_beam(m.get(), 1, 1);
  EXPECT_EQ(m->irqLateCount, 1u);
}

TEST_F(BeamTest, HdmaRunsAtClock1024OfVisibleLinesAndStartsAtTheFrameWrap) {
  Machine m;
  // The line count $FF has the repeat bit set with 127 lines, so each line sends the next byte of
  // the table: 1, 2, 3 and so on.
  for (int i = 0; i < 8; i++) m.wram()[0x0800 + i] = static_cast<uint8_t>(i == 0 ? 0xFF : i);
  m.Write(0x4300, 0x00);
  m.Write(0x4301, 0x40);
  m.Write(0x4302, 0x00);
  m.Write(0x4303, 0x08);
  m.Write(0x4304, 0x7E);
  m.Write(0x420C, 0x01);
  At(m, 261, 1360);
  snes_advance_beam(m.get(), 4, 1);  // frame wrap: the table is started
  EXPECT_EQ(m->vPos, 0);
  EXPECT_EQ(m->dma->channel[0].repCount, 0xFF);
  EXPECT_EQ(m->dma->hdmaInitPending, 0);
  snes_advance_beam(m.get(), 1023, 1);
  EXPECT_TRUE(ApuPortWrites().empty());
  snes_advance_beam(m.get(), 1, 1);
  EXPECT_EQ(ApuPortWrites(), (std::vector<BusWrite>{{0x40, 1}}));
  snes_advance_beam(m.get(), 1364 * 3, 1);
  EXPECT_EQ(ApuPortWrites().size(), 4u);
  // No line step in vblank.
  ApuPortWrites().clear();
  At(m, 225, 0);
  snes_advance_beam(m.get(), 1364 * 2, 1);
  EXPECT_TRUE(ApuPortWrites().empty());
  // Without events nothing runs at the HDMA point.
  At(m, 5, 0);
  snes_advance_beam(m.get(), 1364, 0);
  EXPECT_TRUE(ApuPortWrites().empty());
}

TEST_F(BeamTest, FrameWithoutItsIrqCountsAsMissed) {
  Machine m;
  m->vTimer = 300;  // never reached
  m.Write(0x4200, 0x20);
  At(m, 0, 0);
  for (int i = 0; i < 262; i++) snes_advance_beam(m.get(), 1364, 1);
  EXPECT_EQ(m->vPos, 0);
  EXPECT_EQ(m->irqMissedFrames, 1u);
  EXPECT_EQ(m->irqMissedVTimer, 300);
}

TEST_F(BeamTest, Hvbjoy4212AdvancesSixtyFourClocksAndShowsAutoJoypad) {
  Machine m;
  m.Write(0x4200, 0x01);
  At(m, 225, 0);
  int busyReads = 0;
  uint8_t v;
  while ((v = m.Read(0x4212)) & 0x01) {
    busyReads++;
    EXPECT_EQ(v & 0x80, 0x80);
    // Ends the test if the busy bit never clears; the loop has no other way out.
    ASSERT_LT(busyReads, 100);
  }
  EXPECT_EQ(busyReads, 4224 / 64 - 1);  // the 66th read finds the 4224 clocks spent
  EXPECT_EQ(m->hPos, 4224 % 1364 + 0);
  EXPECT_EQ(m->vPos, 225 + 4224 / 1364);

  At(m, 100, 1000);
  v = m.Read(0x4212);
  EXPECT_EQ(m->hPos, 1064);
  EXPECT_EQ(v, 0x40);
  At(m, 261, 1363);
  m->irqFiredThisFrame = 1;
  v = m.Read(0x4212);
  EXPECT_EQ(m->vPos, 0);
  EXPECT_EQ(m->hPos, 63);
  EXPECT_EQ(m->irqFiredThisFrame, 0);
}

TEST_F(BeamTest, Hvbjoy4212UnderTheHostDriverDoesNotMoveTheBeam) {
  Machine m;
  g_interp_apu_driving = 1;
  struct Case {
    int line, clock;
    uint8_t inVblank;
    uint16_t autoJoy;
    uint8_t want;
  };
  // Bit 7 comes from either the line number or the inVblank flag, as rows three and four show; the
  // last row sets all three bits.
  const Case cases[] = {{10, 0, 0, 0, 0x00}, {10, 1024, 0, 0, 0x40}, {225, 5, 0, 0, 0x80},
                        {10, 5, 1, 0, 0x80}, {226, 1100, 1, 7, 0xC1}};
  for (const Case &c : cases) {
    At(m, c.line, c.clock);
    m->inVblank = c.inVblank;
    m->autoJoyTimer = c.autoJoy;
    EXPECT_EQ(m.Read(0x4212), c.want) << c.line << ":" << c.clock;
    EXPECT_EQ(m->hPos, c.clock);
  }
}

TEST_F(BeamTest, BeamSyncGroup) {
  Machine m;
  At(m, 10, 0);
  EXPECT_EQ(snes_master_clocks_until_line(m.get(), 10), 0u);
  EXPECT_EQ(snes_master_clocks_until_line(m.get(), 11), 1364u);
  EXPECT_EQ(snes_master_clocks_until_line(m.get(), 9), 261u * 1364);
  EXPECT_EQ(snes_master_clocks_until_line(m.get(), 262), 0u);
  EXPECT_EQ(snes_master_clocks_until_line(nullptr, 5), 0u);

  EXPECT_EQ(snes_master_clocks_until_irq(m.get()), 0u) << "no IRQ enabled";
  m->hTimer = 100;
  m.Write(0x4200, 0x10);
  EXPECT_EQ(snes_master_clocks_until_irq(m.get()), 400u);
  At(m, 10, 500);
  EXPECT_EQ(snes_master_clocks_until_irq(m.get()), 1364u - 500 + 400);
  uint64_t when = 0;
  ASSERT_TRUE(snes_next_irq_master(m.get(), 1000, &when));
  EXPECT_EQ(when, 1000u + 1364 - 500 + 400);
  m->inIrq = 1;
  EXPECT_EQ(snes_master_clocks_until_irq(m.get()), 0u);
  m->inIrq = 0;
  m->hTimer = 341;
  EXPECT_EQ(snes_master_clocks_until_irq(m.get()), 0u);
  // A distance of 0 can mean pending, disabled or unreachable, so this call reports an unreachable
  // IRQ by returning false.
  EXPECT_FALSE(snes_next_irq_master(m.get(), 0, &when));
  m.Write(0x4200, 0x20);
  m->vTimer = 12;
  At(m, 10, 5);
  EXPECT_EQ(snes_master_clocks_until_irq(m.get()), 2u * 1364 - 5);

  // Syncing: backwards only moves the clock; forwards stops where an IRQ cut it short.
  m.Write(0x4200, 0x00);
  m->masterClock = 5000;
  snes_sync_master_clock(m.get(), 100);
  EXPECT_EQ(m->masterClock, 100u);
  At(m, 10, 0);
  snes_sync_master_clock(m.get(), 100 + 1364);
  EXPECT_EQ(m->masterClock, 100u + 1364);
  EXPECT_EQ(m->vPos, 11);
  m->hTimer = 50;
  m.Write(0x4200, 0x10);
  // The sync asks for another 1364 clocks, but the IRQ at dot 50, clock 200, ends it after 201,
  // and the master clock takes only what was run.
  snes_sync_master_clock(m.get(), 100 + 2 * 1364);
  EXPECT_EQ(m->masterClock, 100u + 1364 + 201);
  snes_beam_hold(1);
  // With the hold on, a sync does nothing, not even the backward move, while an explicit advance
  // still counts its cycles.
  snes_sync_master_clock(m.get(), 0);
  EXPECT_EQ(m->masterClock, 100u + 1364 + 201);
  EXPECT_EQ(snes_advance_master_cycles(m.get(), 10), 10u);
  EXPECT_EQ(m->masterClock, 100u + 1364 + 211);
}

}  // namespace
}  // namespace kvtest
