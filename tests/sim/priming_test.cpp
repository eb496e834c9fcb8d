// The reference power path and the field priming run synthetic stand-ins for the game's
// routines on a private copy of the work RAM.
#include <gtest/gtest.h>

#include <vector>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/city/priming.h"
#include "sim/world/world.h"
#include "sim_test_util.h"
#include "support/lorom.h"

namespace {

struct Priming : ::testing::Test {
  std::vector<uint8_t> image =
      kvtest::LoRomBuilder(512 * 1024, 0xEA)
          // power routine: the first bitmap byte := the plant count's low byte
          .Put(3, 0xAFB0, {0xAD, 0x57, 0x0C, 0x8F, 0x98, 0xA5, 0x7F, 0x60})
          // field routines: $9AD7 adds 7 to the first land-value word; the others return
          .Put(3, 0x9AD7, {0xAF, 0x00, 0x6B, 0x7F, 0x18, 0x69, 0x07, 0x00, 0x8F, 0x00, 0x6B, 0x7F, 0x60})
          .Put(3, 0x9AA3, {0x60})
          .Put(3, 0x9C11, {0x60})
          .Put(3, 0x9E8E, {0x60})
          .Build();
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000, 0x33);
  void SetUp() override {
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvProgramEnable(true);
    for (uint32_t i = 0; i < 12000; ++i) wram[0x10200 + 2 * i] = wram[0x10201 + 2 * i] = 0;
  }
  void TearDown() override {
    simtest::ForgetGuestState();
  }
  void Put(int col, int row, uint16_t word) {
    wram[0x10200 + 2 * (row * 120 + col)] = uint8_t(word);
    wram[0x10201 + 2 * (row * 120 + col)] = uint8_t(word >> 8);
  }
};

TEST_F(Priming, ReferencePowerRunsTheGamesRoutine) {
  Put(3, 4, 652);
  Put(50, 60, 636);
  std::vector<uint8_t> bitmap(1500, 0xAA);
  const std::vector<uint8_t> before = wram;
  ASSERT_TRUE(KvConstructionPowerBitmapReference(wram.data(), nullptr, image.data(), uint32_t(image.size()),
                                                 bitmap.data(), bitmap.size()));
  EXPECT_EQ(bitmap[0], 2);  // two plants listed for the routine
  EXPECT_EQ(wram, before);  // the live work RAM is only read
  EXPECT_FALSE(KvConstructionPowerBitmapReference(wram.data(), nullptr, image.data(), uint32_t(image.size()),
                                                  bitmap.data(), 1499));
  EXPECT_FALSE(KvConstructionPowerBitmapReference(wram.data(), nullptr, image.data(), 524287, bitmap.data(), 1500));
}

TEST_F(Priming, FieldsClearedSeededRunAndCopiedBack) {
  Put(8, 0, 585);            // unpowered police: 500 into field 11, block 1
  Put(0, 8, 0x8000 | 784);  // powered: 2,000 into field 10, block (1 x 15)
  ASSERT_TRUE(KvConstructionPrimeWorldFields(wram.data(), nullptr, image.data(), uint32_t(image.size())));
  auto word = [&](uint32_t at) { return wram[at] | wram[at + 1] << 8; };
  EXPECT_EQ(word(0x16B00), 7);          // field 0 cleared, then the routine's +7
  EXPECT_EQ(wram[0x16B02], 0);          // the rest of field 0 cleared
  EXPECT_EQ(word(0x1B2F4 + 2), 500);    // field 11
  EXPECT_EQ(word(0x1B16E + 30), 2000);  // field 10
  EXPECT_EQ(wram[0x1A598], 0x33);       // the power bitmap is left alone
}

}  // namespace
