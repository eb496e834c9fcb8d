// Work-RAM words as the guest's 16-bit accesses see them: the high byte is the next bus
// address, so a word at the last work-RAM byte takes its high byte from $80:0000, which the
// bus maps to work RAM $0000.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "snes/snes.h"
#include "snes/wram_word.h"

namespace {

TEST(WramWord, FollowsTheBusAtEveryEdge) {
  auto wram = std::make_unique<std::array<uint8_t, 0x20000>>();
  for (uint32_t i = 0; i < wram->size(); i++) (*wram)[i] = uint8_t(i * 7 + (i >> 8));
  Snes *snes = snes_init(wram->data());
  ASSERT_NE(snes, nullptr);
  snes_reset(snes, 1);
  // (work-RAM offset, the bus address of its low byte)
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0x00000, 0x7E0000}, {0x0FFFF, 0x7EFFFF}, {0x1FFFE, 0x7FFFFE}, {0x1FFFF, 0x7FFFFF}};
  for (const auto &[offset, address] : cases) {
    const uint16_t bus = uint16_t(snes_read(snes, address) | snes_read(snes, (address + 1) & 0xFFFFFF) << 8);
    EXPECT_EQ(kv_wram_word(wram->data(), offset), bus) << std::hex << offset;
  }
  EXPECT_EQ(kv_wram_word(wram->data(), 0x1FFFF), uint16_t((*wram)[0x1FFFF] | (*wram)[0] << 8));
  EXPECT_EQ(kv_wram_word(wram->data(), 0x20010), kv_wram_word(wram->data(), 0x10)) << "offsets are taken within work RAM";
  kv_wram_put_word(wram->data(), 0x1FFFF, 0xBEEF);
  EXPECT_EQ((*wram)[0x1FFFF], 0xEF);
  EXPECT_EQ((*wram)[0], 0xBE);
  snes_free(snes);
}

}  // namespace
