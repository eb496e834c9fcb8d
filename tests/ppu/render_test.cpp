// The line entry point and the whole-line compositor: rows, forced blank, brightness,
// colour math, colour window, layer windows, skip switches and frame-buffer bounds.
#include <gtest/gtest.h>

#include "scene.h"

using namespace ppt;

namespace {

TEST(PpuRender, LineZeroDrawsNothingAndLinesMapToRows) {
  Scene s(0);
  s->tm = 1;
  uint8_t eo = s->evenOdd;
  ppu_runLine(s.p.get(), 0);
  EXPECT_EQ(s->evenOdd, eo ^ 1);
  for (uint32_t v : s.f.px) ASSERT_EQ(v, kSentinel);
  ppu_runLine(s.p.get(), 1);
  ppu_runLine(s.p.get(), 224);
  EXPECT_EQ(s.f.at(0, 0), Px(5, 20, 30));
  EXPECT_EQ(s.f.at(255, 0), Px(5, 20, 30));
  EXPECT_EQ(s.f.at(0, 1), kSentinel);
  EXPECT_EQ(s.f.at(0, 223), Px(5, 20, 30));
  EXPECT_EQ(s.f.at(0, 224), kSentinel);
}

TEST(PpuRender, ForcedBlankClearsTheWidenedRow) {
  Scene s(16);
  s->tm = 1;
  s->inidisp = 0x8F;
  ppu_runLine(s.p.get(), 0);
  ppu_runLine(s.p.get(), 3);
  for (int c = 0; c < 288; c++) ASSERT_EQ(s.f.at(c, 2), 0u) << c;
  EXPECT_EQ(s.f.at(0, 3), kSentinel);
}

TEST(PpuRender, BrightnessTable) {
  auto p = MakePpu();
  for (int b = 0; b < 16; b++) {
    p->inidisp = uint8_t(b);
    ppu_updateBrightness(p.get());
    for (int c = 0; c < 32; c++) ASSERT_EQ(p->lut[c], (((c << 3) | (c >> 2)) * b) / 15) << b << " " << c;
    for (int i = 32; i < 63; i++) ASSERT_EQ(p->lut[i], p->lut[31]);
    for (int s = 0; s < 64; s++) ASSERT_EQ(p->lut[63 + s], p->lut[s >> 1]);
    EXPECT_EQ(p->lut[31], 17 * b);
  }
}

TEST(PpuRender, BrightnessZeroIsBlackAndFullWhiteIsOpaqueWhite) {
  Scene s(0);
  s->tm = 1;
  s->cgram[1] = 0x7FFF;
  s->cgadsub = 0x01;
  s->coldata = Rgb(10, 10, 10);
  s->inidisp = 0x00;
  ppu_runLine(s.p.get(), 1);
  EXPECT_EQ(s.px(10, 1), 0u);
  s->inidisp = 0x0F;
  s->cgadsub = 0;
  ppu_runLine(s.p.get(), 2);
  EXPECT_EQ(s.px(10, 2), 0x00FFFFFFu);
}

TEST(PpuRender, ColourMath) {
  struct Case {
    const char *name;
    uint8_t cgwsel, cgadsub, ts;
    bool subTransparentAt10;
    uint32_t expect;
  } cases[] = {
      {"add fixed", 0x00, 0x01, 0, false, Px(15, 30, 31)},
      {"add fixed half", 0x00, 0x41, 0, false, Px(7, 15, 20)},
      {"subtract fixed", 0x00, 0x81, 0, false, Px(0, 10, 20)},
      {"subtract fixed half", 0x00, 0xC1, 0, false, Px(0, 5, 10)},
      {"add sub screen", 0x02, 0x01, 2, false, Px(6, 22, 31)},
      {"add sub half", 0x02, 0x41, 2, false, Px(3, 11, 16)},
      {"add sub half, transparent sub pixel: fixed colour, not halved", 0x02, 0x41, 2, true, Px(15, 30, 31)},
      {"subtract sub half, transparent sub pixel", 0x02, 0xC1, 2, true, Px(0, 10, 20)},
      {"layer not enabled for math", 0x00, 0x02, 0, false, Px(5, 20, 30)},
      {"math on the backdrop only", 0x00, 0x20, 0, false, Px(5, 20, 30)},
  };
  for (const auto &c : cases) {
    Scene s(0);
    s->tm = 1;
    s->ts = c.ts;
    s->cgwsel = c.cgwsel;
    s->cgadsub = c.cgadsub;
    s->coldata = Rgb(10, 10, 10);
    if (c.subTransparentAt10) PutMap(s.p.get(), kMap2, 1, 0, 0);  // x 8-15 of line 1
    ppu_runLine(s.p.get(), 1);
    EXPECT_EQ(s.px(10, 1), c.expect) << c.name;
  }
}

TEST(PpuRender, ColourWindowClipAndPrevent) {
  // Colour window = window 1 over x 100-199. Pixel 50 is outside, 150 inside.
  struct Case {
    int clip, prevent;
    uint32_t out50, in150;
  } cases[] = {
      {0, 0, Px(15, 30, 31), Px(15, 30, 31)},  // keep colour, math everywhere
      {1, 3, Px(0, 0, 0), Px(5, 20, 30)},      // keep inside only, no math
      {2, 3, Px(5, 20, 30), Px(0, 0, 0)},      // keep outside only
      {3, 0, Px(10, 10, 10), Px(10, 10, 10)},  // always black, math still adds the fixed colour
      {0, 1, Px(5, 20, 30), Px(15, 30, 31)},   // math inside only
      {0, 2, Px(15, 30, 31), Px(5, 20, 30)},   // math outside only
  };
  for (const auto &c : cases) {
    Scene s(0);
    s->tm = 1;
    s->cgadsub = 0x01;
    s->coldata = Rgb(10, 10, 10);
    s->wobjsel = 0x20;
    s->wh[0] = 100;
    s->wh[1] = 199;
    s->cgwsel = uint8_t(c.clip << 6 | c.prevent << 4);
    ppu_runLine(s.p.get(), 1);
    EXPECT_EQ(s.px(50, 1), c.out50) << c.clip << c.prevent;
    EXPECT_EQ(s.px(150, 1), c.in150) << c.clip << c.prevent;
  }
}

TEST(PpuRender, WindowAtTheBordersCoversTheMargins) {
  Scene s(16);
  s->tm = 1;
  s->tmw = 1;
  s->w12sel = 0x02;
  s->wh[0] = 0;
  s->wh[1] = 255;
  ppu_runLine(s.p.get(), 1);
  uint32_t backdrop = Px(0, 0, 4);
  for (int x = -16; x < 272; x++) ASSERT_EQ(s.px(x, 1), backdrop) << x;
}

// With both windows on a layer, WBGLOG combines them (window 1 covers 0-99, window 2 50-149).
TEST(PpuRender, WindowMaskLogicCombinesBothWindows) {
  const uint32_t bd = Px(0, 0, 4), bg = Px(5, 20, 30);
  struct Case {
    uint8_t logic;
    uint32_t at20, at75, at120, at160;  // window 1 only, both, window 2 only, neither
  } cases[] = {
      {0, bd, bd, bd, bg},  // OR
      {1, bg, bd, bg, bg},  // AND
      {2, bd, bg, bd, bg},  // XOR
      {3, bg, bd, bg, bd},  // XNOR
  };
  for (const Case &c : cases) {
    Scene s(0);
    s->tm = 1;
    s->tmw = 1;
    s->w12sel = 0x0A;  // both windows on BG1
    s->wh[0] = 0;
    s->wh[1] = 99;
    s->wh[2] = 50;
    s->wh[3] = 149;
    s->wbglog = c.logic;
    ppu_runLine(s.p.get(), 1);
    EXPECT_EQ(s.px(20, 1), c.at20) << int(c.logic);
    EXPECT_EQ(s.px(75, 1), c.at75) << int(c.logic);
    EXPECT_EQ(s.px(120, 1), c.at120) << int(c.logic);
    EXPECT_EQ(s.px(160, 1), c.at160) << int(c.logic);
  }
}

TEST(PpuRender, ObjectsAndLayersMergeByDepth) {
  Scene s(0);
  s->tm = 0x13;  // BG1, BG2, objects
  PutSolidTile(s.p.get(), 4, 0, 2, 3);
  SetObj(s.p.get(), 0, 40, 0, 2, 0x00, false);        // priority 0: below BG1 (depth 0x8000)
  SetObj(s.p.get(), 1, 60, 0, 2, 0x20 | 0x08, false);  // priority 2, palette 4
  s->cgram[128 + 3] = Rgb(1, 1, 1);
  s->cgram[128 + 64 + 3] = Rgb(2, 2, 2);
  ppu_runLine(s.p.get(), 0);
  ppu_runLine(s.p.get(), 1);
  EXPECT_EQ(s.px(42, 1), Px(5, 20, 30));
  EXPECT_EQ(s.px(62, 1), Px(2, 2, 2));
  s->tm = 0x12;  // BG1 off: BG2 (depth 0x7100) still covers the priority-0 object (0x2000)
  ppu_runLine(s.p.get(), 2);
  EXPECT_EQ(s.px(42, 2), Px(1, 2, 3));
}

TEST(PpuRender, SkipPixelsEvaluatesObjectsButLeavesTheRow) {
  Scene s(0);
  s->tm = 0x11;
  PutSolidTile(s.p.get(), 4, 0, 2, 3);
  SetObj(s.p.get(), 0, 40, 4, 2, 0, false);
  KvPpuSkipPixels(1);
  ppu_runLine(s.p.get(), 5);
  KvPpuSkipPixels(0);
  EXPECT_EQ(s.f.at(0, 4), kSentinel);
  EXPECT_EQ(s.f.at(40, 4), kSentinel);
  EXPECT_NE(ObjAt(s.p.get(), 41), PPU_EMPTY_ENTRY);
  EXPECT_EQ(s->lineHasObjects, 1);
}

static uint64_t g_ticks = 0;
static uint64_t fakeCounter() { return g_ticks += 10; }

TEST(PpuRender, PixelTimingOnlyWithACounter) {
  Scene s(0);
  s->tm = 1;
  KvPpuMeasurePixels(nullptr, 0.5);
  ppu_runLine(s.p.get(), 1);
  EXPECT_EQ(KvPpuPixelMilliseconds(), 0.0);
  KvPpuMeasurePixels(fakeCounter, 0.5);
  ppu_runLine(s.p.get(), 2);
  EXPECT_DOUBLE_EQ(KvPpuPixelMilliseconds(), 5.0);
  EXPECT_EQ(s.px(0, 2), Px(5, 20, 30));
  KvPpuMeasurePixels(nullptr, 0.0);
}

TEST(PpuRender, NeverWritesOutsideTheBoundBuffer) {
  for (uint32_t flags : {uint32_t(PPU_RENDER_WHOLE_LINE), 0u}) {
    // Unbound: nothing happens.
    auto p = MakePpu();
    p->inidisp = 0x0F;
    p->tm = 0x1F;
    for (int line = 0; line < 240; line++) ppu_runLine(p.get(), line);
    EXPECT_FALSE(PpuBeginDrawing(p.get(), nullptr, 1024, 10, flags));
    std::vector<uint32_t> buf(300);
    EXPECT_FALSE(PpuBeginDrawing(p.get(), buf.data(), 1026, 1, flags));  // pitch not a multiple of 4
    EXPECT_FALSE(PpuBeginDrawing(p.get(), buf.data(), 1024, 0, flags));
    for (int line = 0; line < 240; line++) ppu_runLine(p.get(), line);

    // Ten rows of a 256-pixel buffer with 96 extra columns configured: rows past the tenth
    // and columns past the pitch are never written (the sanitizer checks the heap block).
    auto heap = std::make_unique<uint32_t[]>(256 * 10);
    std::fill(heap.get(), heap.get() + 2560, kSentinel);
    Scene s(96, 1, flags);
    ASSERT_TRUE(PpuBeginDrawing(s.p.get(), heap.get(), 1024, 10, flags));
    s->tm = 0x1F;
    for (int line = 0; line < 240; line++) ppu_runLine(s.p.get(), line);
    s->inidisp = 0x8F;
    for (int line = 0; line < 240; line++) ppu_runLine(s.p.get(), line);
    EXPECT_EQ(heap[0], 0u);  // forced blank reached the first column
  }
}

}  // namespace

namespace {

TEST(PpuRender, ObjectWindowHidesObjectsOnly) {
  Scene s(0);
  s->tm = 0x11;
  s->tmw = 0x10;
  s->wobjsel = 0x02;  // window 1 on objects
  s->wh[0] = 44;
  s->wh[1] = 100;
  PutSolidTile(s.p.get(), 4, 0, 2, 3);
  SetObj(s.p.get(), 0, 40, 0, 2, 0x20, false);  // priority 2: above BG1
  s->cgram[128 + 3] = Rgb(1, 1, 1);
  ppu_runLine(s.p.get(), 0);
  ppu_runLine(s.p.get(), 1);
  EXPECT_EQ(s.px(43, 1), Px(1, 1, 1));
  EXPECT_EQ(s.px(44, 1), Px(5, 20, 30));  // inside the object window: BG1 shows
}

TEST(PpuRender, Mode2CapturesTheSelectedLayer) {
  Scene s(0);
  s->bgmode = 2;
  s->bgsc[2] = 0x18;  // empty offset table
  RampLayer(s.p.get(), 1);
  s->tm = 2;
  PpuSetMode2LayerCapture(s.p.get(), 1);
  ppu_runLine(s.p.get(), 3);
  const uint8_t *cap = PpuGetMode2LayerCapture(s.p.get());
  ASSERT_NE(cap, nullptr);
  // Line 3: ramp row 3, palette = map column.
  EXPECT_EQ(cap[2 * 256 + 0], (0 + 1 + 3) & 15);
  EXPECT_EQ(cap[2 * 256 + 9], 16 + ((1 + 1 + 3) & 15));
}

}  // namespace
