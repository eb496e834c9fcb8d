// A small mode-1 scene with a bound frame buffer, shared by the compositor tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include "ppu_test_util.h"

namespace ppt {

constexpr int kMap1 = 0x0400, kMap2 = 0x0800, kMap3 = 0x0C00;
constexpr int kChr1 = 0x2000, kChr2 = 0x3000, kChr3 = 0x4000;
constexpr uint32_t kSentinel = 0xDEADBEEF;

// Mode 1 scene bound to its own frame buffer: BG1 solid pixel 1 of palette 0 (CGRAM 1), BG2
// solid pixel 1 of palette 1 (CGRAM 17), BG3 solid pixel 1 of palette 2 (CGRAM 9); backdrop
// CGRAM 0. No layer is enabled until the test sets TM.
struct Scene {
  PpuPtr p;
  Frame f;
  explicit Scene(unsigned extra, int rows = 225, uint32_t flags = PPU_RENDER_WHOLE_LINE)
      : p(MakePpu()), f(int(256 + 2 * std::min(extra, 272u)), rows) {
    Ppu *q = p.get();
    EXPECT_TRUE(PpuBeginDrawing(q, f.data(), f.pitch(), rows, flags));
    PpuSetExtraSpace(q, extra);
    q->inidisp = 0x0F;
    q->bgmode = 1;
    q->bgsc[0] = kMap1 >> 8;
    q->bgsc[1] = kMap2 >> 8;
    q->bgsc[2] = kMap3 >> 8;
    q->bg12nba = uint8_t(kChr1 >> 12 | (kChr2 >> 12) << 4);
    q->bg34nba = uint8_t(kChr3 >> 12);
    PutSolidTile(q, 4, kChr1, 1, 1);
    PutSolidTile(q, 4, kChr2, 1, 1);
    PutSolidTile(q, 2, kChr3, 1, 1);
    FillMap(q, kMap1, 1);
    FillMap(q, kMap2, 1 | 1 << 10);
    FillMap(q, kMap3, 1 | 2 << 10);
    HideAllObjects(q);
    q->cgram[0] = Rgb(0, 0, 4);
    q->cgram[1] = Rgb(5, 20, 30);
    q->cgram[17] = Rgb(1, 2, 3);
    q->cgram[9] = Rgb(31, 0, 0);
  }
  Ppu *operator->() { return p.get(); }
  uint32_t px(int x, int line) const {  // pixel of picture x on a line
    return f.at(x + int(p->extraAlloc), line - 1);
  }
};

}  // namespace ppt

namespace ppt {

// Gives `layer` (0-2 of the scene) varied content: a ramp tile with a palette that changes
// with the map column, so shifts and mirrors of the line are visible in the entries.
inline void RampLayer(Ppu *q, int layer) {
  static const int chr[3] = {kChr1, kChr2, kChr3}, map[3] = {kMap1, kMap2, kMap3};
  if (layer < 2) {
    PutRampTile(q, 4, chr[layer], 2);
  } else {
    for (int r = 0; r < 8; r++) {
      int vals[8] = {1, 2, 3, 3, 2, 1, 1, 2};
      PutTileRow(q, 2, chr[layer], 2, r, vals);
    }
  }
  for (int row = 0; row < 32; row++)
    for (int col = 0; col < 32; col++) PutMap(q, map[layer], col, row, uint16_t(2 | (col % 8) << 10));
}

}  // namespace ppt
