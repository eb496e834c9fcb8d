// Sprite output kernel against the executor: a sprite routine laid out at $00:905C-$90DC
// in a synthetic image, with a definition table at $00:DAA6 and the high-table masks at
// $00:9048, run through the kernel (the translated handlers taking what it declines) at
// every budget.
#include <gtest/gtest.h>

#include <vector>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/sprite_kernel.h"
#include "support/guest_bus.h"
#include "support/lorom.h"

namespace {

using kvtest::GuestBus;

const std::vector<uint8_t> kPrologue = {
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
    0x48,                    // 907D PHA
    0xC8, 0xC8,              // 907E INY INY
    // piece loop
    0xE2, 0x20,              // 9080 SEP #$20
    0xB3, 0x03,              // 9082 LDA ($03,S),Y
    0x18,                    // 9084 CLC
    0x6D, 0x5D, 0x02,        // 9085 ADC $025D
    0x9F, 0x00, 0x20, 0x7E,  // 9088 STA $7E2000,X
    0xC8,                    // 908C INY
    0xEA,                    // 908D NOP
    0xB3, 0x03,              // 908E LDA ($03,S),Y
    0x18,                    // 9090 CLC
    0x6D, 0x5F, 0x02,        // 9091 ADC $025F
    0x9F, 0x01, 0x20, 0x7E,  // 9094 STA $7E2001,X
    0xC8,                    // 9098 INY
    0xEA,                    // 9099 NOP
    0xC2, 0x20,              // 909A REP #$20
    0xB3, 0x03,              // 909C LDA ($03,S),Y
    0x9F, 0x02, 0x20, 0x7E,  // 909E STA $7E2002,X
    0xC8, 0xC8,              // 90A2 INY INY
    0xE8, 0xE8, 0xE8, 0xE8,  // 90A4 INX x4
    0xCE, 0x87, 0x02,        // 90A8 DEC $0287
    0xD0, 0xD3,              // 90AB BNE $9080
    // high table
    0x8E, 0x53, 0x02,        // 90AD STX $0253
    0x68,                    // 90B0 PLA
    0x48,                    // 90B1 PHA
    0x29, 0x07, 0x00,        // 90B2 AND #7
    0x0A,                    // 90B5 ASL A
    0xAA,                    // 90B6 TAX
    0xBD, 0x48, 0x90,        // 90B7 LDA $9048,X
    0xAE, 0x89, 0x02,        // 90BA LDX $0289
    0x8D, 0x89, 0x02,        // 90BD STA $0289
    0x68,                    // 90C0 PLA
    0x4A, 0x4A, 0x4A,        // 90C1 LSR x3
    0xA8,                    // 90C4 TAY
    0xF0, 0x0C,              // 90C5 BEQ $90D3
    0xA9, 0x00, 0x00,        // 90C7 LDA #0
    0x9F, 0x00, 0x22, 0x7E,  // 90CA STA $7E2200,X
    0xE8, 0xE8,              // 90CE INX INX
    0x88,                    // 90D0 DEY
    0xD0, 0xF7,              // 90D1 BNE $90CA
    0xAD, 0x89, 0x02,        // 90D3 LDA $0289
    0x9F, 0x00, 0x22, 0x7E,  // 90D6 STA $7E2200,X
    0x68,                    // 90DA PLA
    0x60,                    // 90DB RTS
};

std::vector<uint8_t> Image() {
  kvtest::LoRomBuilder b(512 * 1024, 0xEA);
  b.Put(0, 0x905C, kPrologue);
  for (int i = 0; i < 8; ++i) b.Put16(0, uint16_t(0x9048 + 2 * i), uint16_t(0x5555 >> (2 * i)));
  // Definitions 0..2: 3 pieces, 9 pieces, 128 pieces.
  const uint16_t defs[3] = {0xE000, 0xE100, 0xE200};
  const uint16_t counts[3] = {3, 9, 128};
  for (int d = 0; d < 3; ++d) {
    b.Put16(0, uint16_t(0xDAA6 + 2 * d), defs[d]);
    b.Put16(0, defs[d], counts[d]);
    for (int p = 0; p < counts[d]; ++p) {
      const uint16_t at = uint16_t(defs[d] + 2 + 4 * p);
      b.Put(0, at, {uint8_t(p * 7 + d), uint8_t(250 - p), uint8_t(p), uint8_t(0x30 | d)});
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
    KvProgramEnable(false);
    KvProgramForgetImage();
  }
  struct Run {
    GuestBus bus;
    kvtest::CpuPtr cpu;
    uint64_t cycles = 0;
    Run(const std::vector<uint8_t> &image, uint16_t def, uint16_t position) : bus(image), cpu(kvtest::MakeCpu(bus, 0, 0x905C)) {
      bus.log = false;
      cpu->db = 0;
      cpu->sp = 0x1E00;
      bus.wram[0x0253] = uint8_t(position);
      bus.wram[0x0254] = uint8_t(position >> 8);
      bus.wram[0x0261] = uint8_t(def);
      bus.wram[0x025D] = 0x90;
      bus.wram[0x025F] = 0x10;
      bus.wram[0x1E01] = 0xFF;  // returns to $00:A000
      bus.wram[0x1E02] = 0x9F;
    }
  };
};

TEST_F(SpriteKernel, MatchesTheExecutorAtEveryBudget) {
  for (auto [def, position] : {std::pair<uint16_t, uint16_t>{0, 8}, {1, 40}, {2, 0}}) {
    SCOPED_TRACE(testing::Message() << "definition " << def);
    Run ref(image, def, position);
    while (ref.cpu->pc != 0xA000) {
      const uint32_t c = KvProgramStep(ref.cpu.get());
      ASSERT_GT(c, 0u) << std::hex << ref.cpu->pc;
      ref.cycles += c;
    }
    for (uint32_t budget = 0; budget <= 90; budget += (budget < 20 ? 1 : 7)) {
      SCOPED_TRACE(budget);
      Run k(image, def, position);
      uint64_t native = 0;
      while (k.cpu->pc != 0xA000) {
        uint32_t c = budget ? KvSpriteStep(k.cpu.get(), k.bus.wram.data(), budget)
                            : KvSpriteInstructionStep(k.cpu.get(), k.bus.wram.data());
        native += c;
        if (!c) c = KvProgramStep(k.cpu.get());
        ASSERT_GT(c, 0u) << std::hex << k.cpu->pc;
        k.cycles += c;
      }
      if (budget == 0 || budget >= 8) {
        EXPECT_GT(native, 0u);
      }
      EXPECT_EQ(k.cycles, ref.cycles);
      Interp816 expected = *ref.cpu;
      expected.user = k.cpu->user;
      kvtest::ExpectSameRecord(expected, *k.cpu);
      EXPECT_EQ(k.bus.wram, ref.bus.wram);
      if (HasFailure()) return;
    }
    // The OAM shadow holds the pieces, offset by the position words.
    EXPECT_EQ(ref.bus.wram[0x2000 + position], uint8_t(def + 0x90));
  }
}

TEST_F(SpriteKernel, IneligibleStatesDecline) {
  for (int k = 0; k < 4; ++k) {
    Run r(image, 0, 0);
    if (k == 0) r.cpu->db = 0x7E;
    if (k == 1) r.cpu->sp = 700;
    if (k == 2) r.cpu->e = 1;
    if (k == 3) r.cpu->nmiWanted = 1;
    const Interp816 before = *r.cpu;
    EXPECT_EQ(KvSpriteStep(r.cpu.get(), r.bus.wram.data(), 1000), 0u) << k;
    EXPECT_EQ(KvSpriteInstructionStep(r.cpu.get(), r.bus.wram.data()), 0u) << k;
    kvtest::ExpectSameRecord(before, *r.cpu);
  }
}

}  // namespace
