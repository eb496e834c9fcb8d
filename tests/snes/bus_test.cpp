// The A bus map, the B bus and WRAM port, the CPU registers, MDMAEN's cost, the joypads
// and the APU ports through the bridge.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "machine_fixture.h"

namespace kvtest {
namespace {

using BusTest = MachineTest;

// ROM with a distinct byte at the start of every 32 KiB bank, and 8 KiB of battery RAM.
std::vector<uint8_t> BankMarkedRom() {
  LoRomBuilder b;
  // Bank n holds $A0 + n at $8000, so the byte read tells which ROM bank a bus address was decoded
  // to.
  for (int bank = 0; bank < 16; bank++) b.Put(static_cast<uint8_t>(bank), 0x8000, {static_cast<uint8_t>(0xA0 + bank)});
  return b.Reset(0x8000).Build();
}

TEST_F(BusTest, ReadMapTable) {
  Machine m(BankMarkedRom());
  ASSERT_TRUE(m.loaded());
  m.wram()[0x0010] = 0x11;
  m.wram()[0x1FFF] = 0x12;
  m.wram()[0x2000] = 0x13;  // only reachable through banks $7E/$7F
  m.wram()[0x1ABCD] = 0x14;
  struct Case {
    uint32_t addr;
    uint8_t want;
    const char *what;
  };
  // ROM banks repeat every 16: bank $C2 loses its top bit, and the remaining $42 wraps to ROM bank
  // 2, which gives $A2. In the low halves of $40 and $C2 the same 32 KiB appears as at $8000.
  const Case cases[] = {
      {0x7E0010, 0x11, "WRAM bank $7E"},
      {0x000010, 0x11, "low-RAM mirror, bank $00"},
      {0xBF1FFF, 0x12, "low-RAM mirror, bank $BF"},
      {0x7E2000, 0x13, "WRAM above the mirror"},
      {0x002000, 0x00, "$2000 of a system bank is not RAM"},
      {0x7FABCD, 0x14, "WRAM bank $7F"},
      {0x008000, 0xA0, "ROM bank $00"},
      {0x018000, 0xA1, "ROM bank $01"},
      {0x818000, 0xA1, "ROM bank $81 mirrors $01"},
      {0x400000, 0xA0, "bank $40 low half goes to the cartridge"},
      {0xC20000, 0xA2, "bank $C2 low half goes to the cartridge"},
      {0x006000, 0x00, "unmapped $00:6000"},
      {0x004000, 0x00, "unclaimed hole $4000"},
      {0x004220, 0x00, "beyond the CPU registers"},
      {0x004380, 0x00, "beyond the DMA registers"},
  };
  for (const Case &c : cases) EXPECT_EQ(m.Read(c.addr), c.want) << c.what;
}

TEST_F(BusTest, WritesReachWramThroughEitherWindowAndTheCartridgeSeesThem) {
  Machine m(BankMarkedRom());
  m.Write(0x7E0010, 0x5A);
  EXPECT_EQ(m.Read(0x000010), 0x5A);
  m.Write(0x800011, 0x6B);
  EXPECT_EQ(m.wram()[0x11], 0x6B);
  // A write to the battery-RAM window reaches the cartridge; ROM writes are ignored.
  m.Write(0x700123, 0x77);
  EXPECT_EQ(m->cart->sram[0x123], 0x77);
  m.Write(0x008000, 0x00);
  EXPECT_EQ(m.Read(0x008000), 0xA0);
  // WRAM bank writes are offered to the cartridge too: $7E is outside every window.
  m.Write(0x7E0123, 0x99);
  // The same low offset $0123 was filled with $77 through bank $70, so a stray store from $7E
  // would show here.
  EXPECT_EQ(m->cart->sram[0x123], 0x77);
}

// One call of the write-log hook, in order of arrival. The label is copied into a string so that
// it can be compared by content.
struct LoggedWrite {
  uint32_t offset;
  uint8_t value;
  std::string label;
  uint8_t old;
};
std::vector<LoggedWrite> g_logged;
// The hook is a plain function pointer with no context argument, so records go to a global list
// that a test has to clear before use.
void LogWram(uint32_t offset, uint8_t value, const char *label, uint8_t old) {
  g_logged.push_back({offset, value, label, old});
}

TEST_F(BusTest, WramPortAndWriteLog) {
  Machine m;
  g_logged.clear();
  snes_set_wram_write_log_hook(LogWram);
  m.wram()[0x1FFFF] = 0xE1;
  m.wram()[0x00000] = 0xE2;
  // $2181-$2183 set the 17-bit address; bit 16 comes from bit 0 of $2183.
  m.Write(0x002181, 0xFF);
  m.Write(0x002182, 0xFF);
  // All bits are set, but only bit 0 counts, so the port is $1FFFF, the last byte of the 128 KiB.
  m.Write(0x002183, 0xFF);
  EXPECT_EQ(m->wramPort, 0x1FFFFu);
  EXPECT_EQ(m.Read(0x002180), 0xE1);
  EXPECT_EQ(m.Read(0x002180), 0xE2);  // wrapped to 0
  EXPECT_EQ(m->wramPort, 1u);
  // These two reads return 0 and leave the port address alone: the store below still lands at 1.
  EXPECT_EQ(m.Read(0x002181), 0x00);
  EXPECT_EQ(m.Read(0x0021FF), 0x00);
  m.Write(0x002180, 0x31);  // WMDATA stores at 1 and advances
  EXPECT_EQ(m.wram()[1], 0x31);
  EXPECT_EQ(m->wramPort, 2u);
  m.Write(0x7E0005, 0x41);
  m.Write(0x000006, 0x42);
  ASSERT_EQ(g_logged.size(), 3u);
  EXPECT_EQ(g_logged[0].label, "wmdata");
  EXPECT_EQ(g_logged[0].offset, 1u);
  EXPECT_EQ(g_logged[1].label, "snes_write");
  EXPECT_EQ(g_logged[1].offset, 5u);
  EXPECT_EQ(g_logged[2].label, "snes_write_mirror");
  EXPECT_EQ(g_logged[2].offset, 6u);
  EXPECT_EQ(g_logged[2].value, 0x42);
  m.Write(0x7E0005, 0x43);
  EXPECT_EQ(g_logged.back().old, 0x41);

  // A general DMA into WMDATA is logged like the CPU's own stores.
  g_logged.clear();
  m.Write(0x2181, 0x00);
  m.Write(0x2182, 0x40);
  m.Write(0x2183, 0x00);
  m.wram()[0x5000] = 0xD1;
  m.wram()[0x5001] = 0xD2;
  // Channel 0 copies two bytes from $7E:5000 to $2180, which stores them at the port address $4000
  // and the one after it.
  for (auto [reg, v] : {std::pair<uint16_t, uint8_t>{0x4300, 0x00}, {0x4301, 0x80}, {0x4302, 0x00}, {0x4303, 0x50},
                        {0x4304, 0x7E}, {0x4305, 0x02}, {0x4306, 0x00}})
    m.Write(reg, v);
  m.Write(0x420B, 0x01);
  ASSERT_EQ(g_logged.size(), 2u);
  EXPECT_EQ(g_logged[0].label, "wmdata");
  EXPECT_EQ(g_logged[0].offset, 0x4000u);
  EXPECT_EQ(g_logged[1].value, 0xD2);
  EXPECT_EQ(m.wram()[0x4001], 0xD2);
}

TEST_F(BusTest, ResetValuesOfTheMathUnitAndTimers) {
  Machine m;
  m->input1 = 0x1234;
  m->masterClock = 777;
  m.wram()[5] = 9;
  snes_reset(m.get(), 0);
  EXPECT_EQ(m.wram()[5], 9);  // kept without clearWram
  EXPECT_EQ(m->input1, 0x1234);
  EXPECT_EQ(m->masterClock, 777u);
  // The four reads decode to the product 255 * 255 = $FE01 and the quotient $FFFF / $FF = $0101,
  // the values the unit holds after a reset.
  EXPECT_EQ(m.Read(0x4216), 0x01);
  EXPECT_EQ(m.Read(0x4217), 0xFE);
  EXPECT_EQ(m.Read(0x4214), 0x01);
  EXPECT_EQ(m.Read(0x4215), 0x01);
  EXPECT_EQ(m->hTimer, 0x1FF);
  EXPECT_EQ(m->vTimer, 0x1FF);
  snes_reset(m.get(), 1);
  EXPECT_EQ(m.wram()[5], 0);
}

TEST_F(BusTest, MultiplyAndDivide) {
  Machine m;
  struct Case {
    uint16_t dividend;
    uint8_t divisor;
    uint16_t quotient, remainder;
  };
  // Division by zero gives a quotient of $FFFF and hands the dividend back as the remainder.
  const Case cases[] = {{0x1234, 0, 0xFFFF, 0x1234}, {0x1234, 0x10, 0x0123, 0x0004},
                        {0xFFFF, 0xFF, 0x0101, 0x0000}, {7, 9, 0, 7}};
  for (const Case &c : cases) {
    m.Write(0x4204, static_cast<uint8_t>(c.dividend));
    m.Write(0x4205, static_cast<uint8_t>(c.dividend >> 8));
    // Writing the divisor starts the division, so both dividend bytes have to be in place first.
    m.Write(0x4206, c.divisor);
    EXPECT_EQ(m.Read(0x4214) | m.Read(0x4215) << 8, c.quotient) << c.dividend << "/" << int(c.divisor);
    EXPECT_EQ(m.Read(0x4216) | m.Read(0x4217) << 8, c.remainder) << c.dividend << "/" << int(c.divisor);
  }
  m.Write(0x4202, 0xFF);
  m.Write(0x4203, 0xFF);
  EXPECT_EQ(m->multiplyResult, 0xFE01);
  m.Write(0x4202, 0x12);
  m.Write(0x4203, 0x00);
  EXPECT_EQ(m->multiplyResult, 0);
}

TEST_F(BusTest, InterruptFlagsAndEnables) {
  Machine m;
  m->inNmi = 1;
  EXPECT_EQ(m.Read(0x4210), 0x82);
  EXPECT_EQ(m.Read(0x4210), 0x02);  // read clears, CPU version 2 stays
  m->inIrq = 1;
  EXPECT_EQ(m.Read(0x4211), 0x80);
  EXPECT_EQ(m.Read(0x4211), 0x00);

  // $B1 is binary 1011 0001: bit 7 NMI, bit 5 vertical IRQ, bit 4 horizontal IRQ and bit 0
  // auto-joypad.
  m.Write(0x4200, 0xB1);
  EXPECT_EQ(m->nmiEnabled, 1);
  EXPECT_EQ(m->vIrqEnabled, 1);
  EXPECT_EQ(m->hIrqEnabled, 1);
  EXPECT_EQ(m->autoJoyEnabled, 1);
  m->inIrq = 1;
  m->autoJoyTimer = 100;
  m.Write(0x4200, 0x10);  // H-IRQ still on: the flag stays
  EXPECT_EQ(m->inIrq, 1);
  EXPECT_EQ(m->autoJoyTimer, 0);  // auto-joypad off stops its timer
  m.Write(0x4200, 0x80);  // neither timer IRQ: the flag is cleared
  EXPECT_EQ(m->inIrq, 0);

  m.Write(0x4207, 0x34);
  m.Write(0x4208, 0x03);
  m.Write(0x4209, 0x56);
  // Only bit 0 of a high timer byte counts: $03 gives hTimer $134, and $FE gives vTimer $056.
  m.Write(0x420A, 0xFE);
  EXPECT_EQ(m->hTimer, 0x134);
  EXPECT_EQ(m->vTimer, 0x056);

  m.Write(0x4201, 0x80);
  EXPECT_EQ(m.Read(0x4213), 0x80);
  m.Write(0x4201, 0x00);
  EXPECT_EQ(m.Read(0x4213), 0x00);

  m.Write(0x420C, 0x05);
  EXPECT_EQ(g_vizazudide_last_hdmaen, 0x05);
  EXPECT_EQ(m->dma->channel[0].hdmaActive, 1);
  EXPECT_EQ(m->dma->channel[2].hdmaActive, 1);
  EXPECT_EQ(m->dma->hdmaInitPending, 0x05);
}

TEST_F(BusTest, WrioFallingEdgeLatchesTheBeamIntoThePpuCounters) {
  Machine m;
  m->hPos = 400;
  m->vPos = 0x123;
  m.Write(0x4201, 0x00);  // no falling edge: nothing latched
  EXPECT_EQ(m.Read(0x213C), 0x00);
  // The counter hands out its low and high byte by turns; this second read brings it back to the
  // low byte for the reads after the latch.
  m.Read(0x213C);
  m.Write(0x4201, 0x80);
  m.Write(0x4201, 0x00);
  m->hPos = 0;  // later beam movement does not change the latch
  // Declarators are evaluated left to right, so the low byte is read first. The high byte is
  // masked below because only bit 0 belongs to the nine-bit counter.
  uint8_t hlo = m.Read(0x213C), hhi = m.Read(0x213C);
  uint8_t vlo = m.Read(0x213D), vhi = m.Read(0x213D);
  EXPECT_EQ(hlo | (hhi & 1) << 8, 100) << "dots: master clocks / 4";
  EXPECT_EQ(vlo | (vhi & 1) << 8, 0x123);
}

TEST_F(BusTest, VTimerWrittenBehindTheBeamIsCounted) {
  Machine m;
  m.Write(0x4200, 0x20);
  m->vPos = 100;
  m.Write(0x420A, 0);
  m.Write(0x4209, 50);
  EXPECT_EQ(m->vTimerBehindCount, 1u);
  EXPECT_EQ(m->vTimerBehindValue, 50);
  EXPECT_EQ(m->vTimerBehindLine, 100);
  m.Write(0x4209, 150);  // ahead of the beam
  m->vPos = 230;         // in vblank
  m.Write(0x4209, 10);
  EXPECT_EQ(m->vTimerBehindCount, 1u);
}

// One call of the charge hook, with a sample of WRAM $3000, the first byte the transfer writes, to
// show whether copying had begun.
struct Charge {
  Snes *snes;
  uint64_t clocks;
  uint8_t destinationAtCharge;
};
std::vector<Charge> g_charges;
void RecordCharge(Snes *snes, uint64_t clocks) { g_charges.push_back({snes, clocks, snes->wram[0x3000]}); }

TEST_F(BusTest, MdmaenChargesItsCostBeforeTheTransfer) {
  struct Case {
    uint8_t enable;
    uint16_t size0, size1;
    uint64_t cost;
  };
  // The cost is 12 clocks for the write, then 8 for each enabled channel and 8 for each byte: the
  // last row is 12 + 8 + 32 + 8 + 16 = 76. In the third row channel 1 has a size of 9 but is off,
  // so it adds nothing.
  const Case cases[] = {
      {0x00, 4, 4, 12},
      {0x01, 0, 4, 12 + 8 + 8 * 65536},  // a count of 0 moves 65,536 bytes
      {0x01, 4, 9, 12 + 8 + 32},
      {0x03, 4, 2, 12 + 8 + 32 + 8 + 16},
  };
  for (const Case &c : cases) {
    Machine m;
    g_charges.clear();
    snes_set_master_clock_charge_hook(RecordCharge);
    // Both channels copy WRAM $7E:1000.. to WRAM $3000.. through the WMDATA port.
    m.Write(0x2181, 0x00);
    m.Write(0x2182, 0x30);
    m.Write(0x2183, 0x00);
    m.wram()[0x1000] = 0x5C;
    for (int ch = 0; ch < 2; ch++) {
      uint16_t base = static_cast<uint16_t>(0x4300 + ch * 0x10);
      uint16_t size = ch ? c.size1 : c.size0;
      m.Write(base + 0, 0x00);
      m.Write(base + 1, 0x80);
      m.Write(base + 2, 0x00);
      m.Write(base + 3, 0x10);
      m.Write(base + 4, 0x7E);
      m.Write(base + 5, static_cast<uint8_t>(size));
      m.Write(base + 6, static_cast<uint8_t>(size >> 8));
    }
    m.Write(0x420B, c.enable);
    ASSERT_EQ(g_charges.size(), 1u);
    EXPECT_EQ(g_charges[0].snes, m.get());
    EXPECT_EQ(g_charges[0].clocks, c.cost) << "enable " << int(c.enable);
    EXPECT_EQ(g_charges[0].destinationAtCharge, 0x00);
    EXPECT_EQ(m.wram()[0x3000], c.enable ? 0x5C : 0x00);
    EXPECT_EQ(m->dma->busy, 0);
  }
}

TEST_F(BusTest, MdmaenWithoutHookAdvancesTheCoreBeamAndMasterClock) {
  Machine m;
  UseLegacyBeam();
  m->vPos = 230;  // vblank: no HDMA point in the way
  m.Write(0x4305, 4);
  m.Write(0x4306, 0);
  m.Write(0x4301, 0x80);
  m.Write(0x4304, 0x7E);
  m.Write(0x420B, 0x01);
  // Without a hook the same 52 clocks go to both the master clock and the beam, which started at
  // clock 0.
  EXPECT_EQ(m->masterClock, 12u + 8 + 32);
  EXPECT_EQ(m->hPos, 52);
}

TEST_F(BusTest, JoypadSerialReads) {
  Machine m;
  m->input1 = 0x0A5B;
  m->input2 = 0x0001;
  m.Write(0x4016, 1);
  for (int i = 0; i < 3; i++) EXPECT_EQ(m.Read(0x4016), 1) << "strobe high returns B";
  m->input1 = 0x0A5A;  // B released while the strobe is high
  EXPECT_EQ(m.Read(0x4016), 0);
  m.Write(0x4016, 0);  // falling strobe latches the current words
  uint16_t got = 0;
  // Each read shifts out one bit, lowest first, so bit i of the latched word lands in bit i of the
  // result.
  for (int i = 0; i < 16; i++) got = static_cast<uint16_t>(got | (m.Read(0x4016) & 1) << i);
  EXPECT_EQ(got, 0x0A5A);
  EXPECT_EQ(m.Read(0x4016), 1);
  EXPECT_EQ(m.Read(0x4016), 1);
  EXPECT_EQ(m.Read(0x4017), 1);  // port 2: B of the latched $0001
  EXPECT_EQ(m.Read(0x4017), 0);
  // A port number beyond the two pads and a null machine both read as 1, like a pad whose 16 bits
  // are used up.
  EXPECT_EQ(joypad_read_serial(m.get(), 2), 1);
  EXPECT_EQ(joypad_read_serial(nullptr, 0), 1);
}

TEST_F(BusTest, JoypadAutoReadRegisters) {
  Machine m;
  struct Case {
    uint16_t input;
    uint8_t lo, hi;
  };
  // The register word is the input word with its 16 bits reversed: $0081 has bits 0 and 7, which
  // become bits 15 and 8, so the word is $8100 with $81 in the high register.
  const Case cases[] = {
      {0x0081, 0x00, 0x81},  // B and Right
      {0x0100, 0x80, 0x00},  // A
      {0x0800, 0x10, 0x00},  // R
      {0x0FFF, 0xF0, 0xFF},
  };
  for (const Case &c : cases) {
    m->input1 = c.input;
    m->input2 = static_cast<uint16_t>(c.input & 0x00FF);
    EXPECT_EQ(m.Read(0x4218), c.lo) << std::hex << c.input;
    EXPECT_EQ(m.Read(0x4219), c.hi) << std::hex << c.input;
    EXPECT_EQ(m.Read(0x421A), 0x00);
    EXPECT_EQ(m.Read(0x421B), c.hi);
  }
  EXPECT_EQ(SwapInputBits(0x8001), 0x8001);
  EXPECT_EQ(joypad_auto_read_word(0x0003), 0xC000);
}

int g_lock_depth, g_syncs, g_max_depth_at_sync;
std::vector<std::string> g_bridge_calls;
void TestLock() { g_bridge_calls.push_back("lock"); g_lock_depth++; }
void TestUnlock() { g_bridge_calls.push_back("unlock"); g_lock_depth--; }
// Stores the lock depth at the moment of the sync; 1 means the bridge was called with the lock
// held.
void TestSync() { g_bridge_calls.push_back("sync"); g_syncs++; g_max_depth_at_sync = g_lock_depth; }

TEST_F(BusTest, ApuPortsGoThroughTheBridge) {
  Machine m;
  rtl_bridge_install(nullptr);  // the plain defaults
  m.Write(0x2141, 0x12);
  // The low two bits choose the port: $7E & 3 is 2.
  m.Write(0x217E, 0x34);  // $40-$7F mirror the four ports
  EXPECT_EQ(m->apu->inPorts[1], 0x12);
  EXPECT_EQ(m->apu->inPorts[2], 0x34);
  m->apu->outPorts[3] = 0x9A;
  EXPECT_EQ(m.Read(0x2143), 0x9A);
  EXPECT_EQ(m.Read(0x217F), 0x9A);

  g_bridge_calls.clear();
  g_lock_depth = g_syncs = 0;
  RtlApuBridge b{};
  b.lock = TestLock;
  b.unlock = TestUnlock;
  b.syncLocked = TestSync;
  b.write = RecordingApuWrite;
  rtl_bridge_install(&b);
  EXPECT_EQ(m.Read(0x2143), 0x9A);
  EXPECT_EQ(g_bridge_calls, (std::vector<std::string>{"lock", "sync", "unlock"}));
  EXPECT_EQ(g_max_depth_at_sync, 1);
  m.Write(0x2140, 0x55);
  EXPECT_EQ(ApuPortWrites().back(), (BusWrite{0x40, 0x55}));

  // RtlApuWrite without a machine argument targets the running instance.
  rtl_bridge_install(nullptr);
  // The global is put back right after the call so that later tests do not keep a pointer to this
  // test's machine.
  Snes *saved = g_snes;
  g_snes = m.get();
  RtlApuWrite(0x2142, 0x66);
  g_snes = saved;
  EXPECT_EQ(m->apu->inPorts[2], 0x66);
}

}  // namespace
}  // namespace kvtest
