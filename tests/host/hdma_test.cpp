// The host HDMA engine: table entries, repeat and hold, indirect tables, bank wrap, the
// mode tables, the frame latch, and its 80-byte saved form.
#include <gtest/gtest.h>

#include <cstring>

#include "frame_machine.h"
#include "snes/apu.h"
#include "snes/dma.h"

using kvtest::FrameMachine;

namespace {

void SetChannel(FrameMachine &m, int ch, uint8_t bank, uint16_t addr, uint8_t breg, uint8_t mode, bool indirect = false,
                uint8_t indirectBank = 0x7E) {
  DmaChannel &c = m.snes->dma->channel[ch];
  c.aBank = bank;
  c.aAddress = addr;
  c.bAddress = breg;
  c.mode = mode;
  c.indirect = indirect;
  c.indirectBank = indirectBank;
  c.hdmaActive = 1;
}

void Put(FrameMachine &m, uint32_t off, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) (*m.wram)[off++ & 0x1FFFF] = b;
}

// Runs `lines` line steps and returns the WRAM bytes that WMDATA received from $7E:8000 on.
std::vector<uint8_t> RunToWmdata(FrameMachine &m, int lines) {
  m.snes->wramPort = 0x8000;
  kv_hdma_latch_frame(&m.host.hdma, m.snes);
  for (int i = 0; i < lines; i++) hdma_do_line(&m.host.hdma, m.snes);
  return std::vector<uint8_t>(m.wram->begin() + 0x8000, m.wram->begin() + m.snes->wramPort);
}

struct TableCase {
  const char *name;
  std::vector<uint8_t> table;  // at $7E:1000
  int lines;
  std::vector<uint8_t> written;
  uint8_t activeAfter;
};

TEST(HostHdma, DirectTablesToWmdata) {
  const TableCase cases[] = {
      {"first byte 0 ends the channel", {0x00, 0x11}, 3, {}, 0},
      {"3 lines, no repeat: write once, hold", {0x03, 0xA1, 0x01, 0xB2, 0x00}, 5, {0xA1, 0xB2}, 0},
      {"repeat 3 lines: write each line", {0x83, 0xA1, 0xA2, 0xA3, 0x00}, 4, {0xA1, 0xA2, 0xA3}, 0},
      {"0x80: write once then hold 127 lines", {0x80, 0xC1, 0x01, 0xC2}, 128, {0xC1}, 1},
      {"0x80: the next entry on line 129", {0x80, 0xC1, 0x01, 0xC2}, 129, {0xC1, 0xC2}, 1},
  };
  for (const TableCase &c : cases) {
    FrameMachine m;
    std::memcpy(m.wram->data() + 0x1000, c.table.data(), c.table.size());
    SetChannel(m, 2, 0x7E, 0x1000, 0x80, 0);
    EXPECT_EQ(RunToWmdata(m, c.lines), c.written) << c.name;
    EXPECT_EQ(m.host.hdma.channel[2].active, c.activeAfter) << c.name;
  }
}

TEST(HostHdma, TableWrapsWithinItsBank) {
  FrameMachine m;
  Put(m, 0xFFFF, {0x81});
  Put(m, 0x0000, {0x5A, 0x00});
  SetChannel(m, 0, 0x7E, 0xFFFF, 0x80, 0);
  EXPECT_EQ(RunToWmdata(m, 2), (std::vector<uint8_t>{0x5A}));
  EXPECT_EQ(m.host.hdma.channel[0].table_address, 0x0002);
  EXPECT_EQ(m.host.hdma.channel[0].active, 0);
}

TEST(HostHdma, ModeOneWritesTheVramPortPair) {
  FrameMachine m;
  Ppu *p = m.snes->ppu;
  ppu_write(p, 0x15, 0x80);  // increment after the high byte
  ppu_write(p, 0x16, 0x00);
  ppu_write(p, 0x17, 0x10);  // word address $1000
  Put(m, 0x2000, {0x82, 0x34, 0x12, 0x78, 0x56, 0x00});
  SetChannel(m, 1, 0x7E, 0x2000, 0x18, 1);
  RunToWmdata(m, 3);
  EXPECT_EQ(p->vram[0x1000], 0x1234);
  EXPECT_EQ(p->vram[0x1001], 0x5678);
}

TEST(HostHdma, ModeFourWritesTheFourApuPorts) {
  FrameMachine m;
  Put(m, 0x2000, {0x01, 0x10, 0x20, 0x30, 0x40, 0x00});
  SetChannel(m, 0, 0x7E, 0x2000, 0x40, 4);
  RunToWmdata(m, 1);
  const Apu *apu = m.snes->apu;
  EXPECT_EQ(apu->inPorts[0], 0x10);
  EXPECT_EQ(apu->inPorts[1], 0x20);
  EXPECT_EQ(apu->inPorts[2], 0x30);
  EXPECT_EQ(apu->inPorts[3], 0x40);
}

TEST(HostHdma, IndirectEntryReadsItsAddressOnce) {
  FrameMachine m;
  Put(m, 0x3000, {0x83, 0x00, 0x40, 0x00});  // 3 lines, repeat, data at $7E:4000
  Put(m, 0x4000, {0xD1, 0xD2, 0xD3, 0xD4});
  SetChannel(m, 5, 0x7E, 0x3000, 0x80, 0, true, 0x7E);
  EXPECT_EQ(RunToWmdata(m, 3), (std::vector<uint8_t>{0xD1, 0xD2, 0xD3}));
  EXPECT_EQ(m.host.hdma.channel[5].indirect_address, 0x4003);
  EXPECT_EQ(m.host.hdma.channel[5].table_address, 0x3003);
}

TEST(HostHdma, LatchedOncePerFrame) {
  FrameMachine m;
  Put(m, 0x1000, {0x81, 0x01, 0x81, 0x02, 0x00});
  SetChannel(m, 0, 0x7E, 0x1000, 0x80, 0);
  const uint16_t machineTable = m.snes->dma->channel[0].tableAddress;
  m.snes->wramPort = 0x8000;
  kv_hdma_latch_frame(&m.host.hdma, m.snes);
  hdma_do_line(&m.host.hdma, m.snes);
  m.snes->dma->channel[0].hdmaActive = 0;  // disabled in the middle of the frame: runs on
  hdma_do_line(&m.host.hdma, m.snes);
  EXPECT_EQ(m.snes->wramPort, 0x8002u);
  kv_hdma_latch_frame(&m.host.hdma, m.snes);
  EXPECT_EQ(m.host.hdma.channel[0].active, 0);
  // The machine's own channel registers are neither used nor updated.
  EXPECT_EQ(m.snes->dma->channel[0].tableAddress, machineTable);
}

TEST(HostHdma, SwitchedOffEngineLeavesTablesAlone) {
  FrameMachine m;
  m.host.host_hdma = 0;
  Put(m, 0x1000, {0x81, 0x01, 0x00});
  SetChannel(m, 0, 0x7E, 0x1000, 0x80, 0);
  m.snes->wramPort = 0x8000;
  m.Charge(262ull * 1364 * 2);
  EXPECT_EQ(m.snes->wramPort, 0x8000u);
  m.host.host_hdma = 1;
  m.Charge(262ull * 1364);
  EXPECT_EQ(m.snes->wramPort, 0x8001u) << "one write on line 0 of the next frame";
}

// With the host's beam a general DMA on a channel HDMA has armed ends before the next point
// where the host's engine runs (dot 1024 of a line before V-blank: on that dot it has not run
// yet), and the engine's own table goes on from where it stood.
TEST(HostHdma, GeneralDmaOnAnArmedChannelEndsBeforeTheHostsHdmaPoint) {
  struct Case {
    int dot;
    uint32_t bytes;  // moved by the general DMA: (clocks to the point - 21) / 8
  };
  for (const Case &k : {Case{900, 12}, Case{1024, 0}, Case{1030, 167}}) {
    SCOPED_TRACE(k.dot);
    FrameMachine m;
    Put(m, 0x9000, {0x83, 0x11, 0x22, 0x33, 0x00});
    SetChannel(m, 1, 0x7E, 0x9000, 0x80, 0);
    m.snes->dma->channel[1].size = 0xFFFF;
    m.snes->dma->channel[1].fixed = m.snes->dma->channel[1].decrement = m.snes->dma->channel[1].fromB = 0;
    m.snes->wramPort = 0x4000;
    kv_hdma_latch_frame(&m.host.hdma, m.snes);
    m.snes->inVblank = 0;
    m.Place(10, k.dot);
    const uint64_t before = *m.host.master_cycles;
    snes_write(m.snes, 0x00420B, 0x02);
    const DmaChannel &c = m.snes->dma->channel[1];
    EXPECT_EQ(c.aAddress, 0x9000 + k.bytes);
    EXPECT_EQ(c.size, 0xFFFF - k.bytes);
    EXPECT_EQ(c.dmaActive, 0);
    EXPECT_EQ(*m.host.master_cycles - before, 20 + 8 * k.bytes);
    m.Charge(16);  // past the point (if the transfer ended short of it): the engine writes its first byte
    EXPECT_EQ(m.snes->wramPort, 0x4000 + k.bytes + 1);
    EXPECT_EQ((*m.wram)[0x4000 + k.bytes], 0x11);
  }
}

// Past the last visible line's point the next point is the frame start, where the engine
// takes its table from the channel's A address: the general DMA on the armed channel ends
// before it, so the table starts where the transfer left that address.
TEST(HostHdma, GeneralDmaOnAnArmedChannelEndsBeforeTheFrameStart) {
  struct Case {
    int line, dot;
    bool vblank;
    uint32_t bytes;  // (clocks to the frame start - 21) / 8
  };
  for (const Case &k : {Case{250, 0, true, 2043}, Case{224, 1100, false, 6338}}) {
    SCOPED_TRACE(k.line);
    FrameMachine m;
    SetChannel(m, 1, 0x7E, 0x9000, 0x80, 0);
    DmaChannel &c = m.snes->dma->channel[1];
    c.size = 0xFFFF;
    c.fixed = c.decrement = c.fromB = 0;
    m.snes->inVblank = k.vblank;
    m.Place(k.line, k.dot);
    snes_write(m.snes, 0x00420B, 0x02);
    EXPECT_EQ(c.aAddress, 0x9000 + k.bytes);
    EXPECT_EQ(c.dmaActive, 0);
    m.Charge(16);  // past the frame start
    EXPECT_EQ(m.snes->vPos, 0);
    EXPECT_EQ(m.host.hdma.channel[1].table_address, 0x9000 + k.bytes);
  }
}

TEST(HostHdma, SavedFormRoundTripsAndMasksIndices) {
  KvHostHdma a{};
  for (int i = 0; i < 8; i++) {
    KvHostHdmaChannel &c = a.channel[i];
    c.active = i & 1;
    c.table_bank = uint8_t(0x70 + i);
    c.table_address = uint16_t(0x1234 + i * 0x101);
    c.line_counter = uint8_t(0x80 | i);
    c.control = uint8_t((i & 1) << 6 | i);
    c.bbus_register = uint8_t(0x18 + i);
    c.indirect_bank = uint8_t(0x7E + (i & 1));
    c.indirect_address = uint16_t(0xBEEF - i);
  }
  uint8_t bytes[KV_HOST_HDMA_STATE_BYTES];
  kv_hdma_serialize(&a, bytes);
  EXPECT_EQ(bytes[10 * 3 + 2], 0x37);  // channel 3 table address low byte ($1537)
  EXPECT_EQ(bytes[10 * 3 + 3], 0x15);
  KvHostHdma b{};
  kv_hdma_deserialize(&b, bytes);
  uint8_t again[KV_HOST_HDMA_STATE_BYTES];
  kv_hdma_serialize(&b, again);
  EXPECT_EQ(0, std::memcmp(bytes, again, sizeof bytes));

  // A foreign state: every byte 0xFF. Modes stay within 0-7, active within 0-1.
  uint8_t junk[KV_HOST_HDMA_STATE_BYTES];
  std::memset(junk, 0xFF, sizeof junk);
  kv_hdma_deserialize(&b, junk);
  for (const KvHostHdmaChannel &c : b.channel) {
    EXPECT_EQ(c.active, 0);
    EXPECT_EQ(c.control, 0x47);
  }
}

}  // namespace
