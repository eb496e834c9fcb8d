// The widescreen tilemap shadow: inert until enabled; cell mapping of VRAM writes, margin
// lookups, periodic folding and the respect window for game writes.
#include <gtest/gtest.h>

#include "ppu_test_util.h"
#include "snes/ppu_shadow.h"

using namespace ppt;

namespace {

struct ShadowGuard {
  ShadowGuard() { WsShadowReset(); }
  ~ShadowGuard() { WsShadowReset(); }
};

TEST(PpuShadow, InertWithoutSetters) {
  ShadowGuard guard;
  auto p = MakePpu();
  p->bgsc[0] = 0x04;
  WsShadowFrame(p.get(), 0, 0);
  ppu_write(p.get(), 0x16, 0x00);
  ppu_write(p.get(), 0x17, 0x04);
  ppu_write(p.get(), 0x18, 0x34);
  ppu_write(p.get(), 0x19, 0x12);
  for (int l = 0; l < 4; l++) EXPECT_EQ(WsShadowLayerActive(l), 0);
  EXPECT_EQ(WsShadowTile(0, -8, 0, 0, 0x400, 0x1234), 0x1234);
  uint16_t e = 0;
  EXPECT_EQ(WsShadowDebugCell(0, 0, 0, &e), 0);
  uint64_t stats[12];
  WsShadowGetMarginStats(0, stats);
  for (uint64_t v : stats) EXPECT_EQ(v, 0u);
}

TEST(PpuShadow, WorldCellsFromVramWritesAndMarginLookups) {
  ShadowGuard guard;
  auto p = MakePpu();
  p->bgsc[0] = 0x04;  // 32 x 32 map at 0x400
  p->bgmode = 1;
  for (int i = 0; i < 1024; i++) p->vram[0x400 + i] = uint16_t(0x100 + i);
  WsShadowSetWorld(0, 512, 0);
  WsShadowFrame(p.get(), 0, 0);
  ASSERT_EQ(WsShadowLayerActive(0), 1);
  EXPECT_EQ(WsShadowLayerActive(1), 0);
  uint16_t e = 0;
  // The frame copied the visible window: world column 64 + c holds map column c.
  ASSERT_EQ(WsShadowDebugCell(0, 64 + 3, 2, &e), 1);
  EXPECT_EQ(e, 0x100 + 2 * 32 + 3);
  // A game write to map row 5, column 3 lands at world (67, 5).
  ppu_write(p.get(), 0x15, 0x80);
  ppu_write(p.get(), 0x16, 0xA3);
  ppu_write(p.get(), 0x17, 0x04);
  ppu_write(p.get(), 0x18, 0xEF);
  ppu_write(p.get(), 0x19, 0xBE);
  ASSERT_EQ(WsShadowDebugCell(0, 67, 5, &e), 1);
  EXPECT_EQ(e, 0xBEEF);
  // Margin lookups: a guessed cell left of the window is returned; unknown cells give the
  // VRAM entry, or the blank tile once one is set; visible tiles are never replaced.
  WsShadowSetWorld(0, 512, 0);
  WsShadowPrefillTile(0, 63, 0, 0x0777);
  EXPECT_EQ(WsShadowDebugCell(0, 63, 0, &e), 2);
  EXPECT_EQ(WsShadowTile(0, -8, 0, 0, 0x41F, 0x1111), 0x0777);
  EXPECT_EQ(WsShadowTile(0, -16, 0, 0, 0x41E, 0x1111), 0x1111);
  WsShadowSetBlankTile(0, 0x55);
  EXPECT_EQ(WsShadowTile(0, -16, 0, 0, 0x41E, 0x1111), 0x55);
  EXPECT_EQ(WsShadowTile(0, 8, 0, 0, 0x401, 0x2222), 0x2222);
  uint64_t stats[12];
  WsShadowGetMarginStats(0, stats);
  EXPECT_EQ(stats[0], 1u);  // world hits left
  EXPECT_EQ(stats[8], 1u);  // blanks left
  WsShadowInvalidateTile(0, 63, 0);
  EXPECT_EQ(WsShadowLookupWorldTile(0, 63, 0, &e), 0);
}

TEST(PpuShadow, RespectWindowForGameWrites) {
  ShadowGuard guard;
  auto p = MakePpu();
  p->bgsc[0] = 0x04;
  WsShadowSetWorld(0, 0, 0);
  WsShadowSetRespectGameWrites(0, 10);
  WsShadowFrame(p.get(), 0, 0);
  WsShadowSetFrame(100);
  WsShadowOnVramWrite(0x400 + 7, 0x4242);  // world (7, 0)
  uint16_t e = 0;
  struct Case {
    uint32_t frame;
    bool replaced;
  } cases[] = {{105, false}, {109, false}, {110, true}};
  for (const auto &c : cases) {
    WsShadowSetFrame(c.frame);
    WsShadowForceTile(0, 7, 0, uint16_t(0x9000 + c.frame));
    ASSERT_EQ(WsShadowDebugCell(0, 7, 0, &e), 1);
    EXPECT_EQ(e, c.replaced ? 0x9000 + c.frame : 0x4242) << c.frame;
  }
  // A cell that only the frame copy stored is not protected, however recent.
  WsShadowSetFrame(3);
  ASSERT_EQ(WsShadowDebugCell(0, 8, 1, &e), 1);
  WsShadowForceTile(0, 8, 1, 0x7070);
  WsShadowDebugCell(0, 8, 1, &e);
  EXPECT_EQ(e, 0x7070);
}

TEST(PpuShadow, FoldRowPeriod) {
  ShadowGuard guard;
  auto p = MakePpu();
  p->bgsc[1] = 0x09;  // BG2: 64 x 32 map at 0x800
  auto put = [&](int row, int col, uint16_t v) { p->vram[0x800 + (col >= 32 ? 1024 : 0) + row * 32 + (col & 31)] = v; };
  for (int c = 0; c < 64; c++) {
    put(0, c, uint16_t(c % 4 + 1));
    put(1, c, uint16_t(c % 8 + 1));
    put(2, c, uint16_t(c % 16 + 1));
    put(3, c, uint16_t(c * 7 + 1));
  }
  WsShadowSetPeriodicFold(1);
  WsShadowFrame(p.get(), 0, 0);
  ASSERT_EQ(WsShadowLayerActive(1), 1);
  EXPECT_EQ(WsShadowFoldRowPeriod(1, 0, 0), 4);
  EXPECT_EQ(WsShadowFoldRowPeriod(1, 1, 0), 8);
  EXPECT_EQ(WsShadowFoldRowPeriod(1, 2, 5), 16);
  EXPECT_EQ(WsShadowFoldRowPeriod(1, 3, 0), 0);
  // A margin tile past the 32 columns after the scroll folds back into the period.
  uint16_t idx = uint16_t(0x800 + 1024 + 0 * 32 + 4);  // row 0, map column 36
  EXPECT_EQ(WsShadowTile(1, 300, 0, 0, idx, 0x7777), uint16_t((0 + 36 % 4) % 4 + 1));
}

TEST(PpuShadow, RetainedWestColumnsFollowVerticalMovement) {
  ShadowGuard guard;
  auto p = MakePpu();
  p->bgsc[0] = 0x04;
  auto fillMap = [&](int shiftRows) {
    for (int r = 0; r < 32; r++)
      for (int c = 0; c < 32; c++) p->vram[0x400 + r * 32 + c] = uint16_t(0x1000 + ((r + shiftRows) & 31) * 32 + c);
  };
  auto frame = [&](int worldY) {
    WsShadowSetWorld(0, 512, worldY);
    WsShadowSetRetainHistory(0, 1);
    WsShadowSetScroll(0, 0, 0);
    WsShadowFrame(p.get(), 0, 0);
  };
  fillMap(0);
  frame(0);
  for (int r = 0; r < 29; r++) WsShadowForceWestViewportTile(0, 60, r, uint16_t(0x3000 + r));
  WsShadowForceWestViewportTile(0, 40, 0, 0x4444);  // far west: forgotten at the next frame
  WsShadowForceWestViewportTile(0, 64, 0, 0x5555);  // not west of the viewport: refused
  uint16_t e = 0;
  ASSERT_EQ(WsShadowDebugCell(0, 60, 5, &e), 1);
  EXPECT_EQ(WsShadowDebugCell(0, 64, 0, &e), 0);
  // The world moved down by two tile rows: the picture's rows moved up by two.
  fillMap(2);
  frame(16);
  ASSERT_EQ(WsShadowDebugCell(0, 60, 0, &e), 1);
  EXPECT_EQ(e, 0x3002);
  ASSERT_EQ(WsShadowDebugCell(0, 60, 26, &e), 1);
  EXPECT_EQ(e, 0x3000 + 28);
  EXPECT_EQ(WsShadowDebugCell(0, 60, 28, &e), 2);  // nothing came from below: a guess
  EXPECT_EQ(WsShadowDebugCell(0, 40, 0, &e), 0);
  // No movement: nothing moves.
  frame(16);
  ASSERT_EQ(WsShadowDebugCell(0, 60, 0, &e), 1);
  EXPECT_EQ(e, 0x3002);
}

}  // namespace
