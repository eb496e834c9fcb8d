// DMA registers, general DMA transfer patterns, the VRAM notify hook, HDMA frame start and
// line step, and the 222-byte saved form.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "machine_fixture.h"

namespace kvtest {
namespace {

using DmaTest = MachineTest;

// Channel `ch` set up through its registers.
void SetupChannel(Machine &m, int ch, uint8_t control, uint8_t bAddr, uint32_t a, uint16_t size) {
  uint16_t base = static_cast<uint16_t>(0x4300 + ch * 0x10);
  m.Write(base + 0, control);
  m.Write(base + 1, bAddr);
  m.Write(base + 2, static_cast<uint8_t>(a));
  m.Write(base + 3, static_cast<uint8_t>(a >> 8));
  m.Write(base + 4, static_cast<uint8_t>(a >> 16));
  m.Write(base + 5, static_cast<uint8_t>(size));
  m.Write(base + 6, static_cast<uint8_t>(size >> 8));
}

TEST_F(DmaTest, RegistersReadBackAndResetValues) {
  Machine m;
  // After reset every register that holds something reads $FF.
  for (int ch = 0; ch < 8; ch++)
    for (int r = 0; r < 16; r++) {
      uint8_t want = (r >= 12 && r <= 14) ? 0x00 : 0xFF;
      EXPECT_EQ(m.Read(0x4300 + ch * 16 + r), want) << "channel " << ch << " reg " << r;
    }
  struct Case {
    uint16_t reg;
    uint8_t write;
    uint16_t readAt;
    uint8_t want;
  };
  const Case cases[] = {
      {0x4350, 0xFF, 0x4350, 0xFF}, {0x4350, 0x00, 0x4350, 0x00}, {0x4350, 0xA5, 0x4350, 0xA5},
      {0x437B, 0x3C, 0x437F, 0x3C}, {0x437F, 0x4D, 0x437B, 0x4D}, {0x436C, 0x77, 0x436C, 0x00},
      {0x432A, 0x81, 0x432A, 0x81}, {0x4339, 0x12, 0x4339, 0x12},
  };
  for (const Case &c : cases) {
    m.Write(c.reg, c.write);
    EXPECT_EQ(m.Read(c.readAt), c.want) << std::hex << c.reg;
  }
  const DmaChannel &c5 = m->dma->channel[5];
  EXPECT_EQ(c5.mode, 5);
  EXPECT_EQ(c5.fromB, 1);
  EXPECT_EQ(c5.indirect, 0);
  EXPECT_EQ(c5.bit5, 1);
  EXPECT_EQ(c5.decrement, 0);
  EXPECT_EQ(c5.fixed, 0);
}

TEST_F(DmaTest, TransferPatternsPerMode) {
  const std::vector<uint8_t> pattern[8] = {
      {0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40}, {0x40, 0x41, 0x40, 0x41, 0x40, 0x41, 0x40, 0x41},
      {0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40}, {0x40, 0x40, 0x41, 0x41, 0x40, 0x40, 0x41, 0x41},
      {0x40, 0x41, 0x42, 0x43, 0x40, 0x41, 0x42, 0x43}, {0x40, 0x41, 0x40, 0x41, 0x40, 0x41, 0x40, 0x41},
      {0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40}, {0x40, 0x40, 0x41, 0x41, 0x40, 0x40, 0x41, 0x41},
  };
  for (int mode = 0; mode < 8; mode++) {
    Machine m;
    ApuPortWrites().clear();
    for (int i = 0; i < 8; i++) m.wram()[0x1000 + i] = static_cast<uint8_t>(0x10 + i);
    SetupChannel(m, 3, static_cast<uint8_t>(mode), 0x40, 0x7E1000, 8);
    m.Write(0x420B, 0x08);
    std::vector<BusWrite> want;
    for (int i = 0; i < 8; i++) want.push_back({pattern[mode][i], static_cast<uint8_t>(0x10 + i)});
    EXPECT_EQ(ApuPortWrites(), want) << "mode " << mode;
    const DmaChannel &c = m->dma->channel[3];
    EXPECT_EQ(c.size, 0);
    EXPECT_EQ(c.aAddress, 0x1008);
    EXPECT_EQ(c.offIndex, 0);
    EXPECT_EQ(c.dmaActive, 0);
  }
}

TEST_F(DmaTest, CountZeroMoves65536BytesAndWrapsWithinTheBank) {
  Machine m;
  m.wram()[0xFFFF] = 0xAA;
  m.wram()[0x0000] = 0xBB;
  m.wram()[0x10000] = 0xCC;  // bank $7F:0000 must not be reached
  SetupChannel(m, 0, 0x00, 0x40, 0x7EFFF0, 0);
  m.Write(0x420B, 0x01);
  ASSERT_EQ(ApuPortWrites().size(), 65536u);
  EXPECT_EQ(ApuPortWrites()[15].value, 0xAA);
  EXPECT_EQ(ApuPortWrites()[16].value, 0xBB);
  EXPECT_EQ(m->dma->channel[0].aAddress, 0xFFF0);
  EXPECT_EQ(m->dma->channel[0].aBank, 0x7E);
}

TEST_F(DmaTest, DirectionFixedAndDecrement) {
  Machine m;
  m->apu->outPorts[1] = 0x5A;
  SetupChannel(m, 1, 0x80, 0x41, 0x7E2000, 3);  // B bus to A bus
  m.Write(0x420B, 0x02);
  EXPECT_EQ(m.wram()[0x2000], 0x5A);
  EXPECT_EQ(m.wram()[0x2002], 0x5A);
  EXPECT_EQ(m.wram()[0x2003], 0x00);

  ApuPortWrites().clear();
  for (int i = 0; i < 4; i++) m.wram()[0x3000 + i] = static_cast<uint8_t>(i + 1);
  SetupChannel(m, 2, 0x10, 0x40, 0x7E3003, 4);  // decrement
  SetupChannel(m, 4, 0x08, 0x42, 0x7E3001, 2);  // fixed
  m.Write(0x420B, 0x14);                        // channel 2 runs before channel 4
  std::vector<BusWrite> want = {{0x40, 4}, {0x40, 3}, {0x40, 2}, {0x40, 1}, {0x42, 2}, {0x42, 2}};
  EXPECT_EQ(ApuPortWrites(), want);
  EXPECT_EQ(m->dma->channel[2].aAddress, 0x2FFF);
  EXPECT_EQ(m->dma->channel[4].aAddress, 0x3001);
}

struct Notify {
  uint8_t bank;
  uint16_t addr, vram, size;
};
std::vector<Notify> g_notified;
void RecordNotify(uint8_t bank, uint16_t addr, uint16_t vram, uint16_t size) { g_notified.push_back({bank, addr, vram, size}); }

TEST_F(DmaTest, VramNotifyHookSeesTransfersToTheVramPorts) {
  Machine m;
  g_notified.clear();
  dma_set_vram_notify_hook(RecordNotify);
  m.Write(0x2116, 0x34);
  m.Write(0x2117, 0x12);
  SetupChannel(m, 0, 0x01, 0x18, 0x7E4000, 0x20);
  SetupChannel(m, 1, 0x00, 0x19, 0x7E5000, 0x10);
  SetupChannel(m, 2, 0x00, 0x22, 0x7E6000, 0x10);  // CGRAM: not reported
  m.Write(0x420B, 0x07);
  ASSERT_EQ(g_notified.size(), 2u);
  EXPECT_EQ(g_notified[0].bank, 0x7E);
  EXPECT_EQ(g_notified[0].addr, 0x4000);
  EXPECT_EQ(g_notified[0].vram, 0x1234);
  EXPECT_EQ(g_notified[0].size, 0x20);
  EXPECT_EQ(g_notified[1].addr, 0x5000);
  m.Write(0x420B, 0x00);
  EXPECT_EQ(g_notified.size(), 2u);
}

TEST_F(DmaTest, SourceBelow8000InAHighLoRomBankWarnsOnce) {
  Machine m;
  dma_reset_source_warning();  // another test may have printed it already
  SetupChannel(m, 0, 0x00, 0x40, 0x801000, 1);
  testing::internal::CaptureStdout();
  m.Write(0x420B, 0x01);
  m.Write(0x420B, 0x01);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning! DMA from addr 0x801000\n");
}

// A B-bus-to-A-bus transfer aimed at the DMA unit's own registers reads its bytes and drops
// them: writing MDMAEN from inside the transfer would restart it before it has moved.
TEST_F(DmaTest, TransfersIntoTheDmaRegistersAreDropped) {
  struct Case {
    uint32_t target;
    uint8_t control;  // B to A, fixed or incrementing
  };
  const Case cases[] = {{0x00420B, 0x88}, {0x80420B, 0x88}, {0x00420C, 0x88}, {0x004300, 0x80}, {0x004372, 0x88}};
  for (const Case &k : cases) {
    Machine m;
    m->apu->outPorts[0] = 0x01;  // one constant byte: "start channel 0"
    SetupChannel(m, 0, k.control, 0x40, k.target, 4);
    SetupChannel(m, 7, 0x00, 0x11, 0x7E0000, 0x77);
    m.Write(0x420B, 0x01);
    const DmaChannel &c = m->dma->channel[0];
    EXPECT_EQ(c.dmaActive, 0) << std::hex << k.target;
    EXPECT_EQ(c.size, 0) << std::hex << k.target;
    EXPECT_EQ(c.mode, 0) << std::hex << k.target;
    EXPECT_EQ(c.fromB, 1) << std::hex << k.target;
    EXPECT_EQ(m->dma->busy, 0) << std::hex << k.target;
    EXPECT_EQ(m->dma->channel[7].size, 0x77) << std::hex << k.target;
    EXPECT_EQ(m->dma->channel[7].bAddress, 0x11) << std::hex << k.target;
  }
  // The same transfer into work RAM still lands.
  Machine m;
  m->apu->outPorts[0] = 0x01;
  SetupChannel(m, 0, 0x80, 0x40, 0x7E0100, 2);
  m.Write(0x420B, 0x01);
  EXPECT_EQ(m.wram()[0x100], 0x01);
  EXPECT_EQ(m.wram()[0x101], 0x01);
}

// HDMA runs with the core's beam: a frame start, then one line step per visible line.
class HdmaTest : public MachineTest {
 protected:
  void Run(Machine &m, int lines) {
    dma_initHdma(m->dma);
    for (int i = 0; i < lines; i++) dma_doHdma(m->dma);
  }
  static void Table(Machine &m, uint16_t at, std::vector<uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size(); i++) m.wram()[at + i] = bytes[i];
  }
};

TEST_F(HdmaTest, DirectTablesWithAndWithoutRepeat) {
  struct Case {
    const char *what;
    uint8_t mode;
    std::vector<uint8_t> table;
    std::vector<std::vector<BusWrite>> perLine;
  };
  const Case cases[] = {
      {"zero counter terminates at once", 0, {0x00, 0x11}, {{}, {}}},
      {"plain counters wait their lines", 0, {0x02, 0xAA, 0x01, 0xBB, 0x00},
       {{{0x40, 0xAA}}, {}, {{0x40, 0xBB}}, {}}},
      {"repeat transfers every line", 0, {0x83, 0x01, 0x02, 0x03, 0x00},
       {{{0x40, 0x01}}, {{0x40, 0x02}}, {{0x40, 0x03}}, {}}},
      {"mode 1 moves two bytes", 1, {0x81, 0x10, 0x20, 0x00}, {{{0x40, 0x10}, {0x41, 0x20}}, {}}},
      {"mode 3 moves four", 3, {0x01, 1, 2, 3, 4, 0x00},
       {{{0x40, 1}, {0x40, 2}, {0x41, 3}, {0x41, 4}}, {}}},
  };
  for (const Case &c : cases) {
    Machine m;
    Table(m, 0x0800, c.table);
    SetupChannel(m, 6, c.mode, 0x40, 0x7E0800, 0);
    m.Write(0x420C, 0x40);
    dma_initHdma(m->dma);
    EXPECT_EQ(m->dma->channel[6].terminated, c.table[0] == 0) << c.what;
    for (size_t line = 0; line < c.perLine.size(); line++) {
      ApuPortWrites().clear();
      dma_doHdma(m->dma);
      EXPECT_EQ(ApuPortWrites(), c.perLine[line]) << c.what << ", line " << line;
    }
  }
}

TEST_F(HdmaTest, IndirectTable) {
  Machine m;
  Table(m, 0x0900, {0x81, 0x00, 0x0A, 0x01, 0x10, 0x0A, 0x00});
  Table(m, 0x0A00, {0x31, 0x32});
  Table(m, 0x0A10, {0x41, 0x42});
  SetupChannel(m, 0, 0x41, 0x40, 0x7E0900, 0);  // indirect, mode 1
  m.Write(0x4307, 0x7E);
  m.Write(0x420C, 0x01);
  dma_initHdma(m->dma);
  EXPECT_EQ(m->dma->channel[0].size, 0x0A00);
  dma_doHdma(m->dma);
  EXPECT_EQ(ApuPortWrites(), (std::vector<BusWrite>{{0x40, 0x31}, {0x41, 0x32}}));
  ApuPortWrites().clear();
  dma_doHdma(m->dma);
  EXPECT_EQ(ApuPortWrites(), (std::vector<BusWrite>{{0x40, 0x41}, {0x41, 0x42}}));
  ApuPortWrites().clear();
  dma_doHdma(m->dma);
  EXPECT_TRUE(ApuPortWrites().empty());
  EXPECT_EQ(m->dma->channel[0].terminated, 1);
}

TEST_F(HdmaTest, ReenablingRestartsOnlyAfterADisable) {
  Machine m;
  Table(m, 0x0800, {0x84, 1, 2, 3, 4, 0x00});
  SetupChannel(m, 2, 0x00, 0x40, 0x7E0800, 0);
  m.Write(0x420C, 0x04);
  Run(m, 2);  // lines 1 and 2 moved 1 and 2
  ApuPortWrites().clear();
  m.Write(0x420C, 0x04);  // already active: not restarted
  dma_doHdma(m->dma);
  EXPECT_EQ(ApuPortWrites(), (std::vector<BusWrite>{{0x40, 3}}));
  m.Write(0x420C, 0x00);
  m.Write(0x420C, 0x04);
  EXPECT_EQ(m->dma->hdmaInitPending, 0x04);
  ApuPortWrites().clear();
  dma_doHdma(m->dma);  // the next HDMA point restarts the table and moves nothing
  EXPECT_TRUE(ApuPortWrites().empty());
  EXPECT_EQ(m->dma->hdmaInitPending, 0);
  dma_doHdma(m->dma);
  EXPECT_EQ(ApuPortWrites(), (std::vector<BusWrite>{{0x40, 1}}));
}

// HDMA has priority over a general DMA on a channel it has armed: that channel's transfer
// moves only the bytes that end before the next HDMA point (dot 1024 of the line here,
// 124 clocks away: 12 + 8 per channel + 8 per byte) and ends there; the channels before it run
// first, those after it once HDMA has had the point.
TEST_F(HdmaTest, GeneralDmaOnAnArmedChannelEndsAtTheHdmaPoint) {
  struct Case {
    const char *what;
    uint8_t channels;
    bool disarmed;  // HDMAEN cleared again after the frame start
    uint16_t aAddress, size;
    uint64_t clocks;
    size_t writes, hdmaWriteAt;  // B-bus writes by then, and where HDMA's own lies (writes = none)
    uint16_t tableAddress;  // HDMA's own registers once the point has passed
    uint8_t repCount;
  };
  const Case cases[] = {
      {"armed channel alone", 0x02, false, 0x900C, 0xFFF3, 116, 13, 12, 0x9002, 2},
      {"armed and unarmed channels together", 0x07, false, 0x9007, 0xFFF8, 148, 15, 11, 0x9002, 2},
      {"HDMA disabled mid-frame", 0x02, true, 0x8FFF, 0x0000, 524300, 65535, 65535, 0x9001, 3},
  };
  for (const Case &k : cases) {
    Machine m;
    Table(m, 0x9000, {0x03, 0x11, 0x22, 0x33, 0x00});
    SetupChannel(m, 0, 0x00, 0x41, 0x7E2000, 4);
    SetupChannel(m, 1, 0x00, 0x40, 0x7E9000, 0xFFFF);
    SetupChannel(m, 2, 0x00, 0x42, 0x7E3000, 3);
    m.Write(0x420C, 0x02);
    dma_initHdma(m->dma);
    if (k.disarmed) m.Write(0x420C, 0x00);
    m->vPos = 10;
    m->hPos = 900;
    const uint64_t clock = m->masterClock;
    ApuPortWrites().clear();
    m.Write(0x420B, k.channels);
    const DmaChannel &c = m->dma->channel[1];
    EXPECT_EQ(c.aAddress, k.aAddress) << k.what;
    EXPECT_EQ(c.size, k.size) << k.what;
    EXPECT_EQ(c.dmaActive, 0) << k.what;
    EXPECT_EQ(m->dma->busy, 0) << k.what;
    EXPECT_EQ(m->masterClock - clock, k.clocks) << k.what;
    snes_advance_master_cycles(m.get(), 16);  // past the point, where the transfer stopped short of it
    EXPECT_EQ(c.tableAddress, k.tableAddress) << k.what;
    EXPECT_EQ(c.repCount, k.repCount) << k.what;
    const std::vector<BusWrite> &w = ApuPortWrites();
    ASSERT_EQ(w.size(), k.writes) << k.what;
    if (k.hdmaWriteAt < w.size()) {
      EXPECT_EQ(w[k.hdmaWriteAt], (BusWrite{0x40, 0x11})) << k.what << ": HDMA's byte";
    }
    if (k.channels & 4) {
      EXPECT_EQ(w.back().reg, 0x42) << k.what << ": the channel after the point runs after it";
    }
  }
}

// Whenever a channel HDMA has armed is in the write, the transfer is split at each HDMA point
// it crosses, wherever the point falls: bytes that end before it move first, HDMA takes the
// point, the rest move after; the armed channel ends at the first point its bytes cross.
// Channel 1 is armed (its table at $9000, and a second counter at $9003 where three bytes of
// general DMA leave its A address); channels 0 and 2 are not. The next point is a line's dot
// 1024, or the frame start after the last visible line (224 here).
TEST_F(HdmaTest, GeneralDmaWithAnArmedChannelSplitsAtTheHdmaPoints) {
  struct Run {
    uint8_t reg;  // B-bus register: $41 channel 0, $40 channel 1 (and HDMA's byte), $42 channel 2
    size_t writes;
  };
  struct Case {
    const char *what;
    uint16_t line, dot;
    uint8_t channels;
    uint16_t size0, size1, size2;
    std::vector<Run> runs;
    int hdmaWriteAt;  // index of HDMA's byte among the B-bus writes, -1 for none
    uint16_t aAddress, tableAddress;  // channel 1's, once the point has passed
    uint8_t repCount;
  };
  const Case cases[] = {
      // 12 + 8 + 3 x 8 + 8 = 52: eight of channel 2's bytes end before dot 1024 (124 away).
      {"armed channel ends first, the next crosses a line's point", 10, 900, 0x06, 0, 3, 20,
       {{0x40, 3}, {0x42, 8}, {0x40, 1}, {0x42, 12}}, 11, 0x9003, 0x9002, 2},
      // The frame start (364 away) takes the table from where the three bytes left it.
      {"armed channel ends first, the next crosses the frame start", 261, 1000, 0x06, 0, 3, 50,
       {{0x40, 3}, {0x42, 50}}, -1, 0x9003, 0x9004, 0x33},
      // Twelve of channel 0's bytes end before line 10's point; the armed channel after it
      // ends before line 11's (1488 away): (1488 - 188 - 1) / 8 bytes.
      {"armed channel after the point ends at the next one", 10, 900, 0x03, 20, 0xFFFF, 0,
       {{0x41, 12}, {0x40, 1}, {0x41, 8}, {0x40, 162}}, 12, 0x90A2, 0x9002, 1},
      // 12 lines to the frame start: (16368 - 21) / 8 bytes end before it.
      {"armed channel cut at the frame start", 250, 0, 0x02, 0, 0xFFFF, 0, {{0x40, 2043}}, -1, 0x97FB, 0x97FC, 0x05},
      // Past the last visible line's point the next one is the frame start, 50732 away.
      {"armed channel cut at the frame start after the last line", 224, 1100, 0x02, 0, 0xFFFF, 0, {{0x40, 6338}}, -1,
       0xA8C2, 0xA8C3, 0x06},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Machine m;
    Table(m, 0x9000, {0x03, 0x11, 0x22, 0x33, 0x00});
    m.wram()[0x97FB] = 0x05;
    m.wram()[0xA8C2] = 0x06;
    SetupChannel(m, 0, 0x00, 0x41, 0x7E2000, k.size0);
    SetupChannel(m, 1, 0x00, 0x40, 0x7E9000, k.size1);
    SetupChannel(m, 2, 0x00, 0x42, 0x7E3000, k.size2);
    m.Write(0x420C, 0x02);
    dma_initHdma(m->dma);
    m->vPos = k.line;
    m->hPos = k.dot;
    ApuPortWrites().clear();
    m.Write(0x420B, k.channels);
    snes_advance_master_cycles(m.get(), 16);  // past the point, where a transfer ended short of it
    const DmaChannel &c = m->dma->channel[1];
    EXPECT_EQ(c.aAddress, k.aAddress);
    EXPECT_EQ(c.tableAddress, k.tableAddress);
    EXPECT_EQ(c.repCount, k.repCount);
    EXPECT_EQ(m->dma->busy, 0);
    std::vector<Run> runs;
    for (const BusWrite &w : ApuPortWrites()) {
      if (runs.empty() || runs.back().reg != w.reg) runs.push_back({w.reg, 0});
      runs.back().writes++;
    }
    EXPECT_EQ(runs.size(), k.runs.size());
    for (size_t i = 0; i < runs.size() && i < k.runs.size(); i++) {
      EXPECT_EQ(runs[i].reg, k.runs[i].reg) << "run " << i;
      EXPECT_EQ(runs[i].writes, k.runs[i].writes) << "run " << i;
    }
    if (k.hdmaWriteAt >= 0 && static_cast<size_t>(k.hdmaWriteAt) < ApuPortWrites().size()) {
      EXPECT_EQ(ApuPortWrites()[k.hdmaWriteAt], (BusWrite{0x40, 0x11})) << "HDMA's byte";
    }
  }
}

TEST_F(HdmaTest, MasterClockEstimate) {
  Machine m;
  EXPECT_EQ(dma_hdmaMasterEstimate(m->dma), 0u);
  m->dma->channel[0].hdmaActive = 1;
  m->dma->channel[0].mode = 3;
  m->dma->channel[0].indirect = 0;
  m->dma->channel[5].hdmaActive = 1;
  m->dma->channel[5].mode = 0;
  m->dma->channel[5].indirect = 1;
  EXPECT_EQ(dma_hdmaMasterEstimate(m->dma), 224u * ((8 + 32) + (8 + 8 + 16)) + 4160);
}

TEST_F(DmaTest, SavedFormRoundTripAndChecks) {
  Machine a, b;
  SetupChannel(a, 3, 0xC3, 0x22, 0x123456, 0x789A);
  a.Write(0x4337, 0x9B);
  a.Write(0x4338, 0xBC);
  a.Write(0x4339, 0xDE);
  a.Write(0x433A, 0xF0);
  a.Write(0x433B, 0x0F);
  a->dma->channel[3].offIndex = 2;
  a->dma->cycleAccount = 6;
  a->dma->hdmaInitPending = 0x08;
  uint8_t bytes[DMA_SAVE_SIZE];
  dma_serialize(a->dma, bytes);
  EXPECT_EQ(dma_check(bytes), nullptr);
  const uint8_t *ch3 = bytes + 3 * 26;
  EXPECT_EQ(ch3[0], 0x22);
  EXPECT_EQ(ch3[2] | ch3[3] << 8, 0x3456);
  EXPECT_EQ(ch3[16], 3);
  EXPECT_EQ(ch3[24], 2);
  EXPECT_EQ(bytes[210], 6);
  SaveLoadMemReader r;
  saveload_mem_reader_init(&r, bytes, sizeof bytes);
  dma_saveload(b->dma, &r.iface);
  EXPECT_FALSE(r.failed);
  for (int reg = 0; reg < 16; reg++) EXPECT_EQ(b.Read(0x4330 + reg), a.Read(0x4330 + reg)) << reg;
  EXPECT_EQ(b->dma->channel[3].offIndex, 2);
  EXPECT_EQ(b->dma->cycleAccount, 6u);
  EXPECT_EQ(b->dma->hdmaInitPending, 0) << "not part of the saved form";

  struct Bad {
    size_t at;
    uint8_t value;
  };
  const Bad bad[] = {{3 * 26 + 16, 8}, {7 * 26 + 24, 4}, {0 * 26 + 14, 2}, {5 * 26 + 23, 0xFF}, {213, 0x01}, {214, 2}};
  for (const Bad &x : bad) {
    uint8_t copy[DMA_SAVE_SIZE];
    std::memcpy(copy, bytes, sizeof copy);
    copy[x.at] = x.value;
    EXPECT_NE(dma_check(copy), nullptr) << "byte " << x.at;
    // Applied anyway, the values are masked into range.
    dma_deserialize(b->dma, copy);
    for (const DmaChannel &c : b->dma->channel) {
      EXPECT_LE(c.mode, 7);
      EXPECT_LE(c.offIndex, 3);
      EXPECT_LE(c.dmaActive, 1);
      EXPECT_LE(c.terminated, 1);
    }
    EXPECT_LE(b->dma->cycleAccount, 0xFFFFu);
  }
}

}  // namespace
}  // namespace kvtest
