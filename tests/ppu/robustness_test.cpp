// Random register, memory and widescreen states drawn through both compositors: nothing may be
// written outside the bound buffers (the sanitizers watch the separately allocated frame and
// overlay blocks) and no undefined arithmetic may occur.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "ppu_test_util.h"
#include "snes/ppu_shadow.h"

using namespace ppt;

namespace {

// Each round builds a fresh PPU, binds its buffers, randomises memory, registers and policies,
// then draws. The seed is fixed, so a failing round comes back on every run of the same build.
TEST(PpuRobustness, RandomStatesStayInBounds) {
  std::mt19937 rng(2024);
  auto rb = [&rng]() { return uint8_t(rng()); };
  for (int round = 0; round < 160; round++) {
    auto p = MakePpu();
    // About a third of the rounds use the widest margin, 272, which gives a row of 256 + 2 * 272 =
    // 800 pixels. The rest use 0 to 99.
    unsigned extra = rng() % 3 == 0 ? 272 : rng() % 100;
    int rows = 1 + int(rng() % 240);
    int width = 256 + 2 * int(std::min(extra, 272u));
    // Sometimes the bound buffer is narrower than the configured row.
    if (rng() % 4 == 0) width = 256;
    auto frame = std::make_unique<uint32_t[]>(size_t(width) * rows);
    ASSERT_TRUE(PpuBeginDrawing(p.get(), frame.get(), uint32_t(width * 4), rows,
                                (rng() & 1 ? PPU_RENDER_WHOLE_LINE : 0) | (rng() & 8)));
    for (auto &w : p->vram) w = uint16_t(rng());
    for (auto &w : p->cgram) w = uint16_t(rng());
    for (auto &b : p->oam) b = rb();
    // The skipped registers are the OAM, CGRAM and VRAM data ports. Memory was filled directly
    // above, and writing them here would overwrite parts of it.
    for (int r = 0; r < 0x34; r++)
      if (r != 0x18 && r != 0x19 && r != 0x04 && r != 0x22) ppu_write(p.get(), uint8_t(r), rb());
    // Replaces the random value the loop wrote to register 0. Forced blank (bit 7) would otherwise
    // be on in about half the rounds and bypass the compositors; here it is one in eight.
    p->inidisp = uint8_t((rb() & 0x0F) | (rng() % 8 == 0 ? 0x80 : 0));
    // Must come before the policy setters below, because setting the extra space resets the margin
    // policies.
    PpuSetExtraSpace(p.get(), extra);
    if (rng() & 1) PpuSetExtraSideSpace(p.get(), int(rng() % 300), int(rng() % 300), 3);
    PpuSetWidescreenLayerClamp(p.get(), rb() & 0x0F);
    PpuSetWidescreenLayerMirror(p.get(), rb() & 0x0F);
    PpuSetWidescreenLayerRepeat(p.get(), rb() & 0x0F);
    PpuSetWidescreenBg3Widen(p.get(), rb());
    for (int l = 0; l < 4; l++) {
      // The band limits are unordered, so empty and reversed bands occur as well.
      PpuSetWidescreenLayerStretchBand(p.get(), l, rb(), rb());
      PpuSetWidescreenLayerRepeatBand(p.get(), l, rb(), rb());
      PpuSetWidescreenLayerAnchorBandSlot(p.get(), int(rng() & 1), l, rb(), rb(), rb(), rb());
      PpuSetWidescreenLayerMarginGap(p.get(), l, rb(), rb());
    }
    PpuSetWidescreenHudSplit(p.get(), rb(), rb(), rb());
    PpuSetWidescreenHudAlwaysVisible(p.get(), int(rng() & 1));
    // First and count can each reach 139, past the 128 objects, so the setter has to cut the
    // range.
    PpuSetWsHudOamShiftRange(p.get(), int(rng() % 140), int(rng() % 140));
    PpuSetWsHudOamShiftRange2(p.get(), int(rng() % 140), int(rng() % 140));
    PpuSetWidescreenWindowExpansion(p.get(), rb(), rb());
    PpuSetMode2LayerCapture(p.get(), int(rng() % 3));
    uint8_t hints[16];
    for (auto &h : hints) h = rb();
    PpuWsSetOamLeftHints(p.get(), rng() & 1 ? hints : nullptr);
    PpuWsSetOamRightHints(p.get(), rng() & 1 ? hints : nullptr);
    // Overlay surfaces as separate blocks of their own rows.
    std::unique_ptr<uint32_t[]> ov[5];
    for (int s = 0; s < 5; s++) {
      if (rng() % 3) continue;
      // Covers the accepted pitches, 1024 to 1024 + 4 * 544 = 3200 bytes, or 256 to 800 pixels.
      uint32_t pitch = 1024 + 4 * uint32_t(rng() % 545);
      int ovRows = 1 + int(rng() % 240);
      ov[s] = std::make_unique<uint32_t[]>(pitch / 4 * size_t(ovRows));
      ASSERT_TRUE(PpuBindOverlaySurface(p.get(), s, ov[s].get(), pitch, ovRows));
      // The result is not asserted, since a zero width or a first line past 239 is validly
      // refused.
      PpuSetOverlayCapture(p.get(), s, int(rng() % 1000) - 500, int(rng() % 300) - 30, int(rng() % 900),
                           int(rng() % 300), int(rng() & 1));
    }
    for (int line = 0; line < 240; line += 1 + int(rng() % 9)) ppu_runLine(p.get(), line);
    for (int i = 0; i < 300; i++) {
      int r = int(rng() % 0x40);
      ppu_read(p.get(), uint8_t(r));
    }
    // The switch is global rather than per PPU, so it must be cleared again or later tests would
    // draw no pixels.
    KvPpuSkipPixels(1);
    ppu_runLine(p.get(), 1 + int(rng() % 239));
    KvPpuSkipPixels(0);
  }
}

TEST(PpuRobustness, CorruptSaveBlocksAndLatches) {
  std::mt19937 rng(99);
  // One PPU serves all rounds, so each load meets the state left by the previous one.
  auto p = MakePpu();
  for (int round = 0; round < 50; round++) {
    std::vector<uint8_t> bytes(PPU_SAVE_BLOCK);
    for (auto &b : bytes) b = uint8_t(rng());
    if (round & 1) {  // a valid header over random contents loads and is then drawn
      std::memcpy(bytes.data(), "PPU0", 4);
      bytes[4] = 0x60;
      bytes[5] = 0x04;
      bytes[6] = 0x01;
      bytes[7] = 0x00;
    }
    SaveLoadMemReader r;
    saveload_mem_reader_init(&r, bytes.data(), bytes.size());
    EXPECT_EQ(ppu_saveload(p.get(), &r.iface), (round & 1) ? 1 : 0);
    uint8_t latches[PPU_LATCH_BYTES];
    for (auto &b : latches) b = uint8_t(rng());
    ppu_unpackLatches(p.get(), latches);
    for (int i = 0; i < 2000; i++) {
      // The offset is 0 or 0x1E, giving 0x04 or 0x22. Roughly a thousand writes reach each port,
      // more than the 544 bytes of OAM or 512 of CGRAM, so the addresses wrap.
      ppu_write(p.get(), uint8_t(0x04 + (rng() % 2) * 0x1E), uint8_t(rng()));  // $2104 and $2122
      ppu_read(p.get(), uint8_t(0x38 + rng() % 4));
    }
  }
  // Truncated input: the reader fills zeros, so the header does not match.
  std::vector<uint8_t> shortBlock = {'P', 'P', 'U'};
  SaveLoadMemReader r;
  saveload_mem_reader_init(&r, shortBlock.data(), shortBlock.size());
  // The fourth byte reads as 0 where the header needs the character '0'.
  EXPECT_EQ(ppu_saveload(p.get(), &r.iface), 0);
}

}  // namespace
