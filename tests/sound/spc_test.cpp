// SPC700 behaviour beyond the single-step vectors: cycle counts through the APU, the bus traffic
// the Part prescribes (dummy reads, page wrap), the deliberate DIV and halt semantics, and
// instructions whose vectors come from the boot-ROM overlay.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <vector>

#include "snes/apu.h"
#include "snes/spc.h"

namespace {

// Flat 64 KiB bus that logs every access.
struct LogBus {
  std::array<uint8_t, 0x10000> mem{};
  struct Access {
    bool write;
    uint16_t adr;
    bool operator==(const Access &) const = default;
  };
  std::vector<Access> log;
  static uint8_t Read(void *u, uint16_t a) {
    auto *b = static_cast<LogBus *>(u);
    b->log.push_back({false, a});
    return b->mem[a];
  }
  static void Write(void *u, uint16_t a, uint8_t v) {
    auto *b = static_cast<LogBus *>(u);
    b->log.push_back({true, a});
    b->mem[a] = v;
  }
  void Load(uint16_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t v : bytes) mem[at++] = v;
  }
  int Step(Spc *s) { return spc_runOpcodeOnBus(s, this, Read, Write); }
};

struct SpcBusTest : ::testing::Test {
  LogBus bus;
  Spc spc{};
  void SetUp() override { spc.pc = 0x0200; }
};

TEST_F(SpcBusTest, BranchCycles) {
  struct Case {
    uint8_t z;
    int cycles;
    uint16_t pc;
  };
  for (Case c : {Case{0, 4, 0x0212}, Case{1, 2, 0x0202}}) {
    bus.Load(0x200, {0xD0, 0x10});  // BNE +16
    spc.pc = 0x200;
    spc.z = c.z;
    EXPECT_EQ(bus.Step(&spc), c.cycles);
    EXPECT_EQ(spc.pc, c.pc);
  }
}

TEST_F(SpcBusTest, StoresReadTheirDestinationFirstExceptTheTwoThatDoNot) {
  using A = LogBus::Access;
  struct Case {
    std::initializer_list<uint8_t> code;
    std::vector<A> dataAccess;  // accesses after the operand fetches
  };
  spc.x = 0x10;
  const Case cases[] = {
      {{0xC4, 0xFD}, {{false, 0x00FD}, {true, 0x00FD}}},                          // MOV dp,A
      {{0xC5, 0x34, 0x12}, {{false, 0x1234}, {true, 0x1234}}},                    // MOV !abs,A
      {{0x8F, 0x77, 0x40}, {{false, 0x0040}, {true, 0x0040}}},                    // MOV dp,#imm
      {{0xDA, 0x40}, {{false, 0x0040}, {true, 0x0040}, {true, 0x0041}}},          // MOVW dp,YA
      {{0xAF}, {{true, 0x0010}}},                                                 // MOV (X)+,A
      {{0xFA, 0x30, 0x40}, {{false, 0x0030}, {true, 0x0040}}},                    // MOV dp,dp
  };
  for (const Case &c : cases) {
    bus.Load(0x200, c.code);
    spc.pc = 0x200;
    spc.x = 0x10;
    bus.log.clear();
    bus.Step(&spc);
    std::vector<A> data;
    for (const A &a : bus.log)
      if (a.adr < 0x200 || a.adr >= 0x210) data.push_back(a);
    EXPECT_EQ(data, c.dataAccess) << "opcode " << int(*c.code.begin());
  }
}

TEST_F(SpcBusTest, DirectPageWordWrapsInsideThePage) {
  struct Case {
    uint8_t p;
    uint16_t lo, hi;
  };
  for (Case c : {Case{0, 0x00FF, 0x0000}, Case{1, 0x01FF, 0x0100}}) {
    bus.Load(0x200, {0xBA, 0xFF});  // MOVW YA,$FF
    bus.mem[c.lo] = 0x34;
    bus.mem[c.hi] = 0x12;
    spc.pc = 0x200;
    spc.p = c.p;
    bus.log.clear();
    bus.Step(&spc);
    ASSERT_EQ(bus.log.size(), 4u);
    EXPECT_EQ(bus.log[2].adr, c.lo);
    EXPECT_EQ(bus.log[3].adr, c.hi);
    EXPECT_EQ(spc.a, 0x34);
    EXPECT_EQ(spc.y, 0x12);
  }
}

TEST_F(SpcBusTest, DivideByZeroAndLargeQuotient) {
  struct Case {
    uint8_t y, a, x;
    uint8_t wantA, wantY, v, h;
  };
  const Case cases[] = {
      {0x01, 0x23, 0x00, 0xFF, 0x23, 1, 1},  // X = 0: A = $FF, Y = old A
      {0x00, 0x64, 0x07, 14, 2, 0, 0},       // 100 / 7
      {0x05, 0x00, 0x02, 0x80, 0, 1, 1},     // 1280 / 2 = 640: low byte, v set
  };
  for (const Case &c : cases) {
    bus.Load(0x200, {0x9E});
    spc.pc = 0x200;
    spc.y = c.y;
    spc.a = c.a;
    spc.x = c.x;
    EXPECT_EQ(bus.Step(&spc), 12);
    EXPECT_EQ(spc.a, c.wantA);
    EXPECT_EQ(spc.y, c.wantY);
    EXPECT_EQ(spc.v, c.v);
    EXPECT_EQ(spc.h, c.h);
    EXPECT_EQ(spc.n, c.wantA >> 7);
  }
}

TEST_F(SpcBusTest, SleepAndStopHaltUntilReset) {
  for (uint8_t op : {0xEF, 0xFF}) {
    bus.Load(0x200, {op, 0xE8, 0x55});
    spc = Spc{};
    spc.pc = 0x200;
    spc.a = 0x12;
    EXPECT_EQ(bus.Step(&spc), 3);
    EXPECT_EQ(spc.stopped, 1);
    Spc before = spc;
    bus.log.clear();
    for (int k = 0; k < 100; k++) EXPECT_EQ(bus.Step(&spc), 1);
    EXPECT_TRUE(bus.log.empty());
    EXPECT_EQ(spc.pc, before.pc);
    EXPECT_EQ(spc.a, before.a);
    EXPECT_EQ(spc_getPsw(&spc), spc_getPsw(&before));
  }
}

TEST_F(SpcBusTest, AbsoluteBitOperandSplitsAddressAndBit) {
  bus.mem[0x0123] = 0x80;
  bus.Load(0x200, {0xAA, 0x23, 0xE1});  // MOV1 C,$0123.7 (word $E123)
  EXPECT_EQ(bus.Step(&spc), 4);
  EXPECT_EQ(spc.c, 1);
  bus.Load(0x203, {0xEA, 0x23, 0x41});  // NOT1 $0123.2 (word $4123)
  bus.Step(&spc);
  EXPECT_EQ(bus.mem[0x0123], 0x84);
  EXPECT_EQ(bus.mem[0x4123], 0x00);
}

TEST_F(SpcBusTest, TestAndSetClearFlagsComeFromASubtraction) {
  struct Case {
    uint8_t op, a, m, result, z, n;
  };
  const Case cases[] = {
      {0x0E, 0x0F, 0x0F, 0x0F, 1, 0},  // TSET1: A - m = 0
      {0x0E, 0x01, 0x02, 0x03, 0, 1},  // 1 - 2 negative
      {0x4E, 0x0F, 0x3C, 0x30, 0, 1},  // TCLR1
  };
  for (const Case &c : cases) {
    bus.Load(0x200, {c.op, 0x00, 0x30});
    bus.mem[0x3000] = c.m;
    spc.pc = 0x200;
    spc.a = c.a;
    bus.Step(&spc);
    EXPECT_EQ(bus.mem[0x3000], c.result);
    EXPECT_EQ(spc.z, c.z);
    EXPECT_EQ(spc.n, c.n);
    EXPECT_EQ(spc.a, c.a);
  }
}

TEST_F(SpcBusTest, CallsAndReturnsStackLayout) {
  // BRK pushes PC high, PC low, PSW; RETI pulls them back.
  bus.mem[0xFFDE] = 0x00;
  bus.mem[0xFFDF] = 0x30;
  bus.mem[0x3000] = 0x7F;  // RETI
  bus.Load(0x200, {0x0F});
  spc.sp = 0xEF;
  spc.i = 1;
  spc.c = 1;
  EXPECT_EQ(bus.Step(&spc), 8);
  EXPECT_EQ(spc.pc, 0x3000);
  EXPECT_EQ(bus.mem[0x01EF], 0x02);
  EXPECT_EQ(bus.mem[0x01EE], 0x01);
  EXPECT_EQ(bus.mem[0x01ED], 0x05);  // i and c, before BRK changed them
  EXPECT_EQ(spc.b, 1);
  EXPECT_EQ(spc.i, 0);
  bus.Step(&spc);
  EXPECT_EQ(spc.pc, 0x0201);
  EXPECT_EQ(spc.sp, 0xEF);
  EXPECT_EQ(spc.i, 1);
  EXPECT_EQ(spc.b, 0);

  // TCALL 3 uses the vector at $FFDE - 6; PCALL jumps into page $FF.
  bus.mem[0xFFD8] = 0x56;
  bus.mem[0xFFD9] = 0x34;
  bus.Load(0x400, {0x31});
  spc.pc = 0x400;
  bus.Step(&spc);
  EXPECT_EQ(spc.pc, 0x3456);
  EXPECT_EQ(bus.mem[0x01EF], 0x04);
  EXPECT_EQ(bus.mem[0x01EE], 0x01);
  bus.Load(0x3456, {0x4F, 0x80});
  bus.Step(&spc);
  EXPECT_EQ(spc.pc, 0xFF80);
}

// Vector fetches go through the APU bus, so TCALL and BRK see the boot ROM while it is mapped.
TEST(SpcOnApu, VectorsComeThroughTheBootRomOverlay) {
  Apu *apu = apu_init();
  apu_reset(apu);
  apu->ram[0xFFDE] = 0x00;
  apu->ram[0xFFDF] = 0x05;
  apu->ram[0x200] = 0x01;  // TCALL 0
  for (uint8_t rom : {1, 0}) {
    apu->romReadable = rom;
    apu->spc->pc = 0x200;
    spc_runOpcode(apu->spc);
    EXPECT_EQ(apu->spc->pc, rom ? 0xF5E4 : 0x0500);
  }
  // MOV $FD,A reads (and so clears) timer 0's output before storing.
  apu->timer0.out = 5;
  apu->ram[0x300] = 0xC4;
  apu->ram[0x301] = 0xFD;
  apu->spc->pc = 0x300;
  apu->spc->a = 0x99;
  spc_runOpcode(apu->spc);
  EXPECT_EQ(apu->timer0.out, 0);
  EXPECT_EQ(apu->ram[0xFD], 0x99);
  apu_free(apu);
}

TEST(SpcState, SaveFormAndFlagMasking) {
  Spc s{};
  s.a = 1;
  s.x = 2;
  s.y = 3;
  s.sp = 4;
  s.pc = 0x1234;
  spc_setPsw(&s, 0xA5);
  s.stopped = 1;
  SaveLoadMemWriter w;
  saveload_mem_writer_init(&w);
  spc_saveload(&s, &w.iface);
  ASSERT_EQ(w.size, size_t(SPC_SAVE_SIZE));
  const std::vector<uint8_t> want = {1, 2, 3, 4, 0x34, 0x12, 1, 0, 0, 1, 1, 0, 1, 0, 1};
  EXPECT_EQ(std::vector<uint8_t>(w.data, w.data + w.size), want);
  w.data[6] = 0x80;  // c
  Spc t{};
  SaveLoadMemReader r;
  saveload_mem_reader_init(&r, w.data, w.size);
  spc_saveload(&t, &r.iface);
  EXPECT_EQ(t.c, 1);
  EXPECT_EQ(spc_getPsw(&t), 0xA5);
  saveload_mem_writer_free(&w);
}

}  // namespace
