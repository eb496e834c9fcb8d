// Sprite output kernel against the executor: the sprite routine laid out at $00:905C-$90DC
// in a synthetic image, with a definition table at $00:DAA6 and high-table masks at
// DB:$9048, run through the kernel (the translated handlers taking what it declines) at
// every budget split.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/routine_kernels/sprite_kernel.h"
#include "sim_test_util.h"
#include "support/guest_bus.h"
#include "support/lorom.h"

namespace {

using kvtest::GuestBus;

const std::vector<uint8_t> kRoutine = {
    0xC2, 0x30,              // 905C REP #$30
    0xAD, 0x53, 0x02,        // 905E LDA $0253
    0x4A, 0x4A, 0x4A, 0x4A,  // 9061 LSR x4
    0x8D, 0x89, 0x02,        // 9065 STA $0289
    0xAD, 0x61, 0x02,        // 9068 LDA $0261
    0x0A,                    // 906B ASL A
    0xAA,                    // 906C TAX
    0xBF, 0xA6, 0xDA, 0x00,  // 906D LDA $00DAA6,X
    0x48,                    // 9071 PHA
    0xA0, 0x00, 0x00,        // 9072 LDY #0
    0xAE, 0x53, 0x02,        // 9075 LDX $0253
    0xB3, 0x01,              // 9078 LDA ($01,S),Y
    0x8D, 0x87, 0x02,        // 907A STA $0287
    0xC8, 0xC8,              // 907D INY INY
    0x48,                    // 907F PHA
    0xE2, 0x20,              // 9080 SEP #$20
    0xB3, 0x03,              // 9082 LDA ($03,S),Y
    0x18,                    // 9084 CLC
    0x6D, 0x5D, 0x02,        // 9085 ADC $025D
    0xC8,                    // 9088 INY
    0x9F, 0x00, 0x20, 0x7E,  // 9089 STA $7E2000,X
    0xE8,                    // 908D INX
    0xB3, 0x03,              // 908E LDA ($03,S),Y
    0x18,                    // 9090 CLC
    0x6D, 0x5F, 0x02,        // 9091 ADC $025F
    0xC8,                    // 9094 INY
    0x9F, 0x00, 0x20, 0x7E,  // 9095 STA $7E2000,X
    0xE8,                    // 9099 INX
    0xC2, 0x20,              // 909A REP #$20
    0xB3, 0x03,              // 909C LDA ($03,S),Y
    0xC8, 0xC8,              // 909E INY INY
    0x9F, 0x00, 0x20, 0x7E,  // 90A0 STA $7E2000,X
    0xE8, 0xE8,              // 90A4 INX INX
    0xCE, 0x87, 0x02,        // 90A6 DEC $0287
    0xD0, 0xD5,              // 90A9 BNE $9080
    0x8E, 0x53, 0x02,        // 90AB STX $0253
    0x68,                    // 90AE PLA
    0xA8,                    // 90AF TAY
    0x29, 0x07, 0x00,        // 90B0 AND #7
    0x0A,                    // 90B3 ASL A
    0xAA,                    // 90B4 TAX
    0x98,                    // 90B5 TYA
    0x4A, 0x4A, 0x4A,        // 90B6 LSR x3
    0xA8,                    // 90B9 TAY
    0xBD, 0x48, 0x90,        // 90BA LDA $9048,X
    0xAE, 0x89, 0x02,        // 90BD LDX $0289
    0x8D, 0x89, 0x02,        // 90C0 STA $0289
    0xC0, 0x00, 0x00,        // 90C3 CPY #0
    0xF0, 0x0C,              // 90C6 BEQ $90D4
    0xA9, 0x00, 0x00,        // 90C8 LDA #0
    0x9F, 0x00, 0x22, 0x7E,  // 90CB STA $7E2200,X
    0xE8, 0xE8,              // 90CF INX INX
    0x88,                    // 90D1 DEY
    0xD0, 0xF7,              // 90D2 BNE $90CB
    0xAD, 0x89, 0x02,        // 90D4 LDA $0289
    0x9F, 0x00, 0x22, 0x7E,  // 90D7 STA $7E2200,X
    0x68,                    // 90DB PLA
    0x60,                    // 90DC RTS
};

// Definitions: number -> (pointer, piece count); numbers 0-6 live in bank $00, 7-8 in bank $01
// (run with DB = $81). Definition 8 ends past the end of its bank.
struct Definition {
  uint16_t number, pointer, count;
  uint8_t bank;
};
const Definition kDefinitions[] = {{0, 0xE000, 3, 0},  {1, 0xE100, 9, 0},  {2, 0xE200, 128, 0}, {3, 0xE500, 7, 0},
                                   {4, 0xE600, 8, 0},  {5, 0xE700, 1, 0},  {6, 0xE800, 16, 0},  {7, 0xC000, 20, 1},
                                   {4780, 0xFFF4, 3, 1}};

std::vector<uint8_t> Image() {
  kvtest::LoRomBuilder b(512 * 1024, 0xEA);
  b.Put(0, 0x905C, kRoutine);
  for (int i = 0; i < 8; ++i) {
    b.Put16(0, uint16_t(0x9048 + 2 * i), uint16_t(0x5555 >> (2 * i)));
    b.Put16(1, uint16_t(0x9048 + 2 * i), uint16_t(0xA0A0 + 0x111 * i));
  }
  for (const Definition &d : kDefinitions) {
    b.Put16(0, uint16_t(0xDAA6 + 2 * d.number), d.pointer);
    b.Put16(d.bank, d.pointer, d.count);
    for (int p = 0; p < d.count && d.pointer + 2 + 4 * p < 0xFFFD; ++p) {
      const uint16_t at = uint16_t(d.pointer + 2 + 4 * p);
      b.Put(d.bank, at, {uint8_t(p * 7 + d.number), uint8_t(250 - p), uint8_t(p), uint8_t(0x30 | d.number)});
    }
  }
  return b.Build();
}

struct SpriteKernel : ::testing::Test {
  std::vector<uint8_t> image = Image();
  void SetUp() override {
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvProgramEnable(true);
  }
  void TearDown() override {
    simtest::ForgetGuestState();
  }
  struct Case {
    uint16_t number, position;
    uint8_t db;
  };
  struct Run {
    GuestBus bus;
    kvtest::CpuPtr cpu;
    uint64_t cycles = 0, native = 0;
    Run(const std::vector<uint8_t> &image, Case c) : bus(image), cpu(kvtest::MakeCpu(bus, 0, 0x905C)) {
      bus.log = false;
      cpu->db = c.db;
      cpu->sp = 0x1E00;
      std::mt19937 rng(c.number);
      for (uint32_t i = 0x2000; i < 0x2300; ++i) bus.wram[i] = uint8_t(rng());
      bus.wram[0x0253] = uint8_t(c.position);
      bus.wram[0x0254] = uint8_t(c.position >> 8);
      bus.wram[0x0261] = uint8_t(c.number);
      bus.wram[0x0262] = uint8_t(c.number >> 8);
      bus.wram[0x025D] = 0x90;
      bus.wram[0x025F] = 0x10;
      bus.wram[0x1E01] = 0xFF;  // returns to $00:A000
      bus.wram[0x1E02] = 0x9F;
    }
    // One lane step as the frame executor takes it: the kernel with `budget`, its single
    // instruction, then the translated handler.
    void Step(uint32_t budget) {
      uint32_t c = KvSpriteStep(cpu.get(), bus.wram.data(), budget);
      if (!c) c = KvSpriteInstructionStep(cpu.get(), bus.wram.data());
      native += c;
      if (!c) c = KvProgramStep(cpu.get());
      ASSERT_GT(c, 0u) << std::hex << cpu->pc;
      cycles += c;
    }
  };
  static void ExpectSame(const Run &ref, const Run &k) {
    EXPECT_EQ(k.cycles, ref.cycles);
    Interp816 expected = *ref.cpu;
    expected.user = k.cpu->user;
    kvtest::ExpectSameRecord(expected, *k.cpu);
    EXPECT_TRUE(k.bus.wram == ref.bus.wram);
  }
  Run Reference(Case c) {
    Run ref(image, c);
    while (ref.cpu->pc != 0xA000 && !testing::Test::HasFatalFailure()) {
      const uint32_t cycles = KvProgramStep(ref.cpu.get());
      EXPECT_GT(cycles, 0u) << std::hex << ref.cpu->pc;
      if (!cycles) break;
      ref.cycles += cycles;
    }
    return ref;
  }
};

const SpriteKernel::Case kCases[] = {
    {0, 8, 0},    {1, 40, 0},  {2, 0, 0},     {2, 4, 0},      {3, 100, 0},    {4, 0, 0},
    {5, 508, 0},  {6, 2, 0},   {7, 60, 0x81}, {4780, 16, 0x81}, {3, 490, 0}};

TEST_F(SpriteKernel, MatchesTheExecutorAtEveryBudgetSplit) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(testing::Message() << "definition " << c.number << " at " << c.position);
    const Run ref = Reference(c);
    std::vector<uint32_t> budgets;
    for (uint32_t b = 1; b <= 100; ++b) budgets.push_back(b);
    budgets.insert(budgets.end(), {137, 166, 250, 1000, 100000});
    for (uint32_t budget : budgets) {
      SCOPED_TRACE(budget);
      Run k(image, c);
      while (k.cpu->pc != 0xA000 && !HasFatalFailure()) k.Step(budget);
      if (budget >= 8) {
        EXPECT_GT(k.native, 0u);
      }
      ExpectSame(ref, k);
      if (HasFailure()) return;
    }
    // Random splits.
    std::mt19937 rng(c.number + c.position);
    for (int round = 0; round < 20; ++round) {
      Run k(image, c);
      while (k.cpu->pc != 0xA000 && !HasFatalFailure()) k.Step(1 + rng() % 120);
      ExpectSame(ref, k);
      if (HasFailure()) return;
    }
  }
}

TEST_F(SpriteKernel, WholeStagesRunWithoutTheGameCode) {
  // With room enough the stages take the routine whole: no instruction byte of the routine
  // is fetched, only the definition, the pointer table and the masks.
  for (const Case &c : {Case{1, 40, 0}, Case{3, 0, 0}, Case{2, 0, 0}, Case{7, 60, 0x81}}) {
    SCOPED_TRACE(c.number);
    Run k(image, c);
    k.bus.log = true;
    const Run ref = Reference(c);
    k.cycles = KvSpriteStep(k.cpu.get(), k.bus.wram.data(), 1000000);
    EXPECT_EQ(k.cpu->pc, 0xA000);
    for (uint32_t a : k.bus.reads) EXPECT_FALSE(a >= 0x905C && a <= 0x90DC) << std::hex << a;
    ExpectSame(ref, k);
  }
}

TEST_F(SpriteKernel, StageCostsAndSplits) {
  // One call with the budget given at a stage entry (reached by whole stages first).
  struct Row {
    uint16_t number;
    bool at_loop;          // the prologue has run
    uint16_t pieces_done;  // whole pieces run before the measured call
    uint32_t budget;
    uint32_t expect_cycles;
    uint16_t expect_pc;
  } rows[] = {
      {1, false, 0, 69, 69, 0x9080},   // the prologue
      {1, false, 0, 68, 65, 0x907F},   // one short: single instructions up to the last PHA
      {1, true, 1, 83, 83, 0x9080},    // a whole piece
      {5, true, 0, 82, 82, 0x90AB},    // the last piece fits 82
      {1, true, 1, 82, 80, 0x90A9},    // an earlier one: halves, then single instructions to the BNE
      {1, true, 1, 25, 25, 0x908E},    // the first half
      {3, true, 7, 50, 50, 0x90D4},    // count 7: the BEQ to the last word
      {4, true, 8, 52, 52, 0x90CB},    // count 8: the clearing loop once
      {4, true, 8, 66, 66, 0x90D4},    // ... whose one pass fits in 14 more
      {6, true, 16, 67, 67, 0x90CB},   // count 16: one pass of two
      {6, true, 16, 66, 64, 0x90D2},   // 14 left for two passes: single instructions
      {3, true, 7, 72, 72, 0xA000},    // the high table, the last word and the RTS
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "definition " << r.number << " budget " << r.budget);
    Run k(image, {r.number, 0, 0});
    if (r.at_loop) {
      ASSERT_EQ(KvSpriteStep(k.cpu.get(), k.bus.wram.data(), 69), 69u);
    }
    for (int p = 0; p < r.pieces_done; ++p) {
      ASSERT_EQ(k.cpu->pc, 0x9080);
      ASSERT_GE(KvSpriteStep(k.cpu.get(), k.bus.wram.data(), 83), 82u);
    }
    EXPECT_EQ(KvSpriteStep(k.cpu.get(), k.bus.wram.data(), r.budget), r.expect_cycles);
    EXPECT_EQ(k.cpu->pc, r.expect_pc);
  }
}

TEST_F(SpriteKernel, DeclinesChangeNothing) {
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    Run r(image, {k == 4 ? uint16_t(2) : uint16_t(0), uint16_t(k == 4 ? 4 : 0), 0});
    if (k == 0) r.cpu->db = 0x7E;
    if (k == 1) r.cpu->sp = 700;
    if (k == 2) r.cpu->e = 1;
    if (k == 3) r.cpu->nmiWanted = 1;
    if (k == 5) r.bus.wram[0x0262] = 0x13;  // definition number 4,864: above 4,780
    const Interp816 before = *r.cpu;
    const auto wram = r.bus.wram;
    EXPECT_EQ(KvSpriteStep(r.cpu.get(), r.bus.wram.data(), 1000), 0u);
    kvtest::ExpectSameRecord(before, *r.cpu);
    EXPECT_TRUE(wram == r.bus.wram);
    if (k < 4) {
      EXPECT_EQ(KvSpriteInstructionStep(r.cpu.get(), r.bus.wram.data()), 0u);
      kvtest::ExpectSameRecord(before, *r.cpu);
    }
  }
}

}  // namespace
