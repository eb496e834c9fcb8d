// The whole-line compositor and the per-pixel one draw the same picture: hand-built scenes
// with a known picture for each case one of them once drew wrongly, and random scenes (every
// BG mode, mosaic sizes, 8x8 and 16x16 tiles, windows with every mask logic, colour math,
// interlace, objects; 0, 96 and 272 extra columns; the host's clamp, mirror and repeat masks
// and BG3 widen line) drawn by both.
//
// Outside the comparison: direct colour and mode 7's EXTBG, which only the per-pixel
// compositor draws.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ppu_test_util.h"

using namespace ppt;

namespace {

constexpr int kMap[4] = {0x0400, 0x0800, 0x0C00, 0x1000};  // tilemap word bases BG1-BG4
constexpr int kChr[4] = {0x2000, 0x3000, 0x4000, 0x5000};   // character bases BG1-BG4

// CGRAM index i shows as a colour of its own.
uint32_t Index(int i) { return Px(i & 31, i >> 5, 5); }

PpuPtr KnownScene(int mode, unsigned extra) {
  auto p = MakePpu();
  Ppu *q = p.get();
  PpuSetExtraSpace(q, extra);
  PpuSetWidescreenBg3Widen(q, 1);
  q->inidisp = 0x0F;
  q->bgmode = uint8_t(mode);
  for (int l = 0; l < 4; l++) q->bgsc[l] = uint8_t(kMap[l] >> 8);
  q->bg12nba = uint8_t((kChr[0] >> 12) | (kChr[1] >> 12) << 4);
  q->bg34nba = uint8_t((kChr[2] >> 12) | (kChr[3] >> 12) << 4);
  for (int i = 0; i < 256; i++) q->cgram[i] = Rgb(i & 31, i >> 5, 5);
  HideAllObjects(q);
  return p;
}

// Draws lines 0..last of a scene copy with one compositor into a widened frame.
Frame DrawKnown(const Ppu *scene, bool wholeLine, int last) {
  PpuPtr p = MakePpu();
  std::memcpy(p.get(), scene, sizeof *scene);
  Frame f(int(256 + 2 * scene->extraAlloc), last);
  PpuBeginDrawing(p.get(), f.data(), f.pitch(), last, wholeLine ? PPU_RENDER_WHOLE_LINE : 0);
  for (int line = 0; line <= last; line++) ppu_runLine(p.get(), line);
  return f;
}

struct Probe {
  int line, x;
  uint32_t colour;
};

struct Known {
  const char *name;
  const char *wasWrong;  // the compositor that drew this scene wrongly
  int mode;
  unsigned extra;
  void (*set)(Ppu *);
  std::vector<Probe> probes;
};

// BG1 of mode 0 or 1 as the ramp tile (pixel of column c, row r: c + 1 + r) everywhere.
void RampBg1(Ppu *q) {
  PutRampTile(q, 4, kChr[0], 1);
  FillMap(q, kMap[0], 1);
  q->tm = 1;
}

const Known kKnown[] = {
    {"mode 0: BG4 takes colour math by its own enable bit", "whole-line", 0, 0,
     [](Ppu *q) {
       PutSolidTile(q, 2, kChr[3], 1, 1);
       FillMap(q, kMap[3], 1);  // CGRAM 96 + 1
       q->cgram[97] = Rgb(10, 0, 0);
       q->tm = 0x08;
       q->coldata = Rgb(0, 0, 8);
       q->cgadsub = 0x08;  // BG4 adds the fixed colour
     },
     {{1, 0, Px(10, 0, 8)}, {1, 255, Px(10, 0, 8)}}},
    {"mode 0: BG2's enable bit leaves BG4 alone", "whole-line", 0, 0,
     [](Ppu *q) {
       PutSolidTile(q, 2, kChr[3], 1, 1);
       FillMap(q, kMap[3], 1);
       q->cgram[97] = Rgb(10, 0, 0);
       q->tm = 0x08;
       q->coldata = Rgb(0, 0, 8);
       q->cgadsub = 0x02;
     },
     {{1, 0, Px(10, 0, 0)}}},
    {"window logic AND: BG1 hidden only where both windows cover it", "whole-line", 1, 0,
     [](Ppu *q) {
       RampBg1(q);
       q->tmw = 1;
       q->w12sel = 0x0A;
       q->wh[0] = 40, q->wh[1] = 120, q->wh[2] = 80, q->wh[3] = 200;
       q->wbglog = 1;
     },
     {{1, 60, Index(1 + 4 + 1)}, {1, 100, Index(0)}, {1, 150, Index(1 + 6 + 1)}}},
    {"colour window XOR: clip to black where exactly one window covers", "whole-line", 1, 0,
     [](Ppu *q) {
       RampBg1(q);
       q->wobjsel = 0xA0;  // both windows on the colour window
       q->wh[0] = 40, q->wh[1] = 120, q->wh[2] = 80, q->wh[3] = 200;
       q->wobjlog = 0x08;  // colour window: XOR
       q->cgwsel = 0x80;   // clip inside
     },
     {{1, 60, 0}, {1, 100, Index(1 + 4 + 1)}, {1, 150, 0}, {1, 210, Index(1 + 2 + 1)}}},
    {"vertical mosaic blocks start at the first line", "whole-line", 1, 0,
     [](Ppu *q) {
       RampBg1(q);
       q->mosaic = 0x11;  // size 2, BG1
     },
     {{1, 0, Index(2)}, {2, 0, Index(2)}, {3, 0, Index(4)}, {4, 0, Index(4)}}},
    {"a window cuts mosaic blocks without moving what they show", "whole-line", 1, 0,
     [](Ppu *q) {
       RampBg1(q);
       q->mosaic = 0x31;  // size 4
       q->tmw = 1;
       q->w12sel = 0x02;
       q->wh[0] = 0, q->wh[1] = 5;
     },
     {{1, 5, Index(0)}, {1, 6, Index(4 + 1 + 1)}, {1, 7, Index(4 + 1 + 1)}, {1, 8, Index(2)}}},
    {"mosaic blocks run on into the margins", "whole-line", 1, 96,
     [](Ppu *q) {
       RampBg1(q);
       q->mosaic = 0x31;
     },
     {{1, -96, Index(2)}, {1, -3, Index(6)}, {1, -1, Index(6)}, {1, 259, Index(2)}, {1, 262, Index(6)}}},
    {"mode 3: mosaic on the 8-bit layer", "whole-line", 3, 0,
     [](Ppu *q) {
       PutRampTile(q, 8, kChr[0], 1);  // c + 1 + 8 r
       FillMap(q, kMap[0], 1);
       q->tm = 1;
       q->mosaic = 0x21;  // size 3
     },
     {{1, 1, Index(9)}, {1, 2, Index(9)}, {1, 3, Index(12)}, {3, 0, Index(9)}, {4, 0, Index(33)}}},
    {"mode 7: mosaic starts at the first line", "whole-line", 7, 0,
     [](Ppu *q) {
       q->m7[0] = 0x100;
       q->m7[3] = 0x100;
       for (int c = 0; c < 128; c++) q->vram[c] = uint16_t(c + 1);   // map row 0: tile c + 1
       for (int t = 1; t < 40; t++)
         for (int px = 0; px < 8; px++) {  // pixel row 1 of tile t is t (high bytes)
           uint16_t &w = q->vram[(t << 6) | 8 | px];
           w = uint16_t((w & 0xFF) | t << 8);
         }
       q->tm = 1;
       q->mosaic = 0x11;
     },
     {{1, 0, Index(1)}, {2, 0, Index(1)}, {2, 9, Index(2)}, {3, 0, Index(0)}}},
    {"mode 4: BG1 of 8 bit planes and BG2 of 2", "whole-line", 4, 0,
     [](Ppu *q) {
       PutRampTile(q, 8, kChr[0], 1);
       FillMap(q, kMap[0], 1);
       PutSolidTile(q, 2, kChr[1], 1, 3);
       FillMap(q, kMap[1], 1 | 1 << 10);  // palette 1: CGRAM 7
       q->wh[0] = 100, q->wh[1] = 255;
       q->w12sel = 0x02;
       q->tmw = 1;  // BG1 windowed off from x = 100
       q->tm = 3;
     },
     {{1, 0, Index(9)}, {1, 3, Index(12)}, {1, 100, Index(7)}}},
    {"mode 5: hires main screen shows the odd columns of 16-pixel tiles", "whole-line", 5, 0,
     [](Ppu *q) {
       PutRampTile(q, 4, kChr[0], 1);
       PutRampTile(q, 4, kChr[0], 2);
       FillMap(q, kMap[0], 1);
       q->tm = 1;
     },
     {{1, 0, Index(3)}, {1, 1, Index(5)}, {1, 3, Index(9)}, {1, 4, Index(3)}}},
    {"mode 5: mosaic reads the block's even column", "whole-line", 5, 0,
     [](Ppu *q) {
       PutRampTile(q, 4, kChr[0], 1);
       PutRampTile(q, 4, kChr[0], 2);
       FillMap(q, kMap[0], 1);
       q->tm = 1;
       q->mosaic = 0x11;
     },
     {{1, 0, Index(2)}, {1, 1, Index(2)}, {1, 2, Index(6)}}},
    {"mode 5: tiles are 16 x 8 without the 16x16 bit", "both", 5, 0,
     [](Ppu *q) {
       for (int t : {1, 2}) PutSolidTile(q, 4, kChr[0], t, 1);
       for (int t : {17, 18}) PutSolidTile(q, 4, kChr[0], t, 5);
       for (int t : {4, 5}) PutSolidTile(q, 4, kChr[0], t, 7);
       FillMap(q, kMap[0], 4);
       for (int c = 0; c < 32; c++) PutMap(q, kMap[0], c, 0, 1);
       q->tm = 1;
     },
     {{1, 0, Index(1)}, {9, 0, Index(7)}, {9, 200, Index(7)}}},
    {"mode 6: BG1 alone, hires", "whole-line", 6, 0,
     [](Ppu *q) {
       PutRampTile(q, 4, kChr[0], 1);
       PutRampTile(q, 4, kChr[0], 2);
       FillMap(q, kMap[0], 1);
       q->tm = 1;
     },
     {{1, 0, Index(3)}, {1, 4, Index(3)}}},
    {"interlace leaves the rows of mode 1 alone", "per-pixel", 1, 0,
     [](Ppu *q) {
       RampBg1(q);
       q->setini = 0x01;
     },
     {{5, 0, Index(6)}, {6, 0, Index(7)}}},
    {"16x16 tiles: the next tile number wraps within 10 bits", "per-pixel", 1, 0,
     [](Ppu *q) {
       q->bgmode = 0x11;
       PutSolidTile(q, 4, kChr[0], 0x3FF, 1);
       PutSolidTile(q, 4, kChr[0], 0, 2);
       PutSolidTile(q, 4, kChr[0], 0x400, 3);  // beyond the 10 bits: never shown
       FillMap(q, kMap[0], 0x3FF);
       q->tm = 1;
     },
     {{1, 0, Index(1)}, {1, 8, Index(2)}}},
    {"a window from the picture's edge covers the margin", "per-pixel", 1, 96,
     [](Ppu *q) {
       PutSolidTile(q, 4, kChr[0], 1, 1);
       FillMap(q, kMap[0], 1);
       q->tm = 1;
       q->tmw = 1;
       q->w12sel = 0x0A;
       q->wh[0] = 0, q->wh[1] = 50, q->wh[2] = 200, q->wh[3] = 255;
     },
     {{1, -96, Index(0)}, {1, -1, Index(0)}, {1, 100, Index(1)}, {1, 300, Index(0)}, {1, 351, Index(0)}}},
    {"mode 2: offset-per-tile reads BG3 in whole tiles of its scroll", "whole-line", 2, 0,
     [](Ppu *q) {
       q->bgsc[2] = 0x18;  // the offset table at 0x1800
       for (int t = 1; t <= 15; t++) PutSolidTile(q, 4, kChr[0], t, t);
       for (int r = 0; r < 32; r++)
         for (int c = 0; c < 32; c++) PutMap(q, kMap[0], c, r, uint16_t((c + r) % 15 + 1));
       q->hofs[2] = 4;                              // half a tile: the table is not moved
       PutMap(q, 0x1800, 0, 0, 0x2000 | 40);        // group 1: horizontal 40
       PutMap(q, 0x1800, 1, 1, 0x2000 | 14);        // group 2: vertical 14
       q->tm = 1;
     },
     {{1, 0, Index(1)}, {1, 8, Index(7)}, {1, 16, Index(4)}, {1, 24, Index(4)}}},
};

TEST(PpuCompositors, KnownPictures) {
  for (const Known &k : kKnown) {
    PpuPtr scene = KnownScene(k.mode, k.extra);
    k.set(scene.get());
    int last = 1;
    for (const Probe &pr : k.probes) last = std::max(last, pr.line);
    for (bool whole : {true, false}) {
      Frame f = DrawKnown(scene.get(), whole, last);
      for (const Probe &pr : k.probes)
        EXPECT_EQ(f.at(pr.x + int(k.extra), pr.line - 1), pr.colour)
            << k.name << " (once wrong in the " << k.wasWrong << " compositor), "
            << (whole ? "whole-line" : "per-pixel") << ", line " << pr.line << " x " << pr.x;
    }
  }
}

// The three line compositors: the whole-line one, the per-pixel one by spans and the per-pixel
// reference that resolves each pixel on its own.
enum class Path { kWholeLine, kSpans, kReference };
const char *PathName(Path p) { return p == Path::kWholeLine ? "whole-line" : p == Path::kSpans ? "spans" : "reference"; }

Frame DrawWith(const Ppu *scene, Path path, int last) {
  KvPpuPixelReference(path == Path::kReference ? 1 : 0);
  Frame f = DrawKnown(scene, path == Path::kWholeLine, last);
  KvPpuPixelReference(0);
  return f;
}

// Half colour math where the colour window clips the main colour to black: the console does
// not halve such a pixel, so it shows the other operand (the fixed colour or the sub screen)
// at full strength. BG1 (20, 10, 4) on the main screen, BG2 (10, 2, 6) on the sub screen,
// fixed colour (4, 8, 12); the colour window covers x = 100..199.
TEST(PpuCompositors, HalfMathDoesNotHalveAMainColourClippedToBlack) {
  const uint32_t addFixed = Px(12, 9, 8), addSub = Px(15, 6, 5), fixed = Px(4, 8, 12), sub = Px(10, 2, 6);
  struct Case {
    int clip;  // CGWSEL bits 6-7: 0 never, 1 outside the window, 2 inside, 3 always
    bool subScreen;
    uint32_t outside, inside;  // x = 50 and x = 150
  } cases[] = {
      {0, false, addFixed, addFixed}, {1, false, fixed, addFixed}, {2, false, addFixed, fixed},
      {3, false, fixed, fixed},       {0, true, addSub, addSub},   {1, true, sub, addSub},
      {2, true, addSub, sub},         {3, true, sub, sub},
  };
  for (const Case &c : cases) {
    PpuPtr scene = KnownScene(1, 0);
    Ppu *q = scene.get();
    PutSolidTile(q, 4, kChr[0], 1, 1);
    FillMap(q, kMap[0], 1);
    PutSolidTile(q, 4, kChr[1], 1, 1);
    FillMap(q, kMap[1], 1 | 1 << 10);  // palette 1: CGRAM 17
    q->cgram[1] = Rgb(20, 10, 4);
    q->cgram[17] = Rgb(10, 2, 6);
    q->coldata = Rgb(4, 8, 12);
    q->tm = 0x01;
    q->ts = 0x02;
    q->wobjsel = 0x20;  // the colour window: window 1
    q->wh[0] = 100, q->wh[1] = 199;
    q->cgadsub = 0x41;  // add, half, BG1
    q->cgwsel = uint8_t(c.clip << 6 | (c.subScreen ? 0x02 : 0x00));
    for (Path path : {Path::kWholeLine, Path::kSpans, Path::kReference}) {
      Frame f = DrawWith(q, path, 1);
      const std::string what = std::string(PathName(path)) + ", clip " + std::to_string(c.clip) +
                                (c.subScreen ? ", sub screen" : ", fixed colour");
      EXPECT_EQ(f.at(50, 0), c.outside) << what << ", outside the window";
      EXPECT_EQ(f.at(150, 0), c.inside) << what << ", inside the window";
    }
  }
}

// BG2 of mode 1 solid CGRAM 19 (palette 1, pixel 3) below BG1; both on the main screen.
void Bg2Below(Ppu *q) {
  PutSolidTile(q, 4, kChr[1], 1, 3);
  FillMap(q, kMap[1], 1 | 1 << 10);
  q->tm = 3;
}

// The margins the host's masks give, in every compositor alike (the host moves a frame from
// one to the other when a fade starts or ends half colour math). 16 extra columns; mode 1's
// BG1 is the ramp (line 1 shows column c as ((c & 7) + 2), CGRAM index = pixel), BG2 below it
// solid CGRAM 19.
TEST(PpuCompositors, MarginsFollowTheHostsMasks) {
  struct Case {
    const char *name;
    int mode;
    void (*set)(Ppu *);
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      {"mirror: x = -1 shows column 1, x = 256 column 254", 1,
       [](Ppu *q) {
         RampBg1(q);
         Bg2Below(q);
         PpuSetWidescreenLayerMirror(q, 1);
       },
       {{1, -1, Index(3)}, {1, -8, Index(2)}, {1, 256, Index(8)}, {1, 271, Index(9)}, {1, 1, Index(3)}}},
      {"mirror reads the layer's window at the copied column", 1,
       [](Ppu *q) {
         RampBg1(q);
         Bg2Below(q);
         PpuSetWidescreenLayerMirror(q, 1);
         q->tmw = 1;
         q->w12sel = 0x02;  // window 1 on BG1: columns 1..4
         q->wh[0] = 1, q->wh[1] = 4;
       },
       {{1, -1, Index(19)}, {1, -4, Index(19)}, {1, -5, Index(7)}, {1, 2, Index(19)}, {1, 5, Index(7)}}},
      {"clamp: the margins show the layer below", 1,
       [](Ppu *q) {
         RampBg1(q);
         Bg2Below(q);
         PpuSetWidescreenLayerClamp(q, 1);
       },
       {{1, -5, Index(19)}, {1, -16, Index(19)}, {1, 270, Index(19)}, {1, 5, Index(7)}}},
      {"repeat: a 64-column map repeats its first 256 columns", 1,
       [](Ppu *q) {
         RampBg1(q);
         q->bgsc[0] |= 1;  // the right half of the map (tile 2, solid 12) follows at 0x800
         PutSolidTile(q, 4, kChr[0], 2, 12);
         FillMap(q, 0x800, 2);
         q->bgsc[1] = 0x14;
         PutSolidTile(q, 4, kChr[1], 1, 3);
         FillMap(q, 0x1400, 1 | 1 << 10);
         q->tm = 3;
         PpuSetWidescreenLayerRepeat(q, 1);
       },
       {{1, -1, Index(9)}, {1, 256, Index(2)}, {1, 263, Index(9)}, {1, 0, Index(2)}}},
      {"BG3 reaches the margins from its widen line on", 1,
       [](Ppu *q) {
         PutSolidTile(q, 2, kChr[2], 1, 1);
         FillMap(q, kMap[2], 1);
         q->tm = 4;
         PpuSetWidescreenBg3Widen(q, 3);
       },
       {{2, -5, Index(0)}, {2, 270, Index(0)}, {2, 5, Index(1)}, {3, -5, Index(1)}, {3, 270, Index(1)}}},
      {"outside modes 0 and 1 a mirrored layer keeps to its 256 columns", 3,
       [](Ppu *q) {
         PutRampTile(q, 8, kChr[0], 1);  // c + 1 + 8 r
         FillMap(q, kMap[0], 1);
         q->tm = 1;
         PpuSetWidescreenLayerMirror(q, 1);
       },
       {{1, -1, Index(0)}, {1, 256, Index(0)}, {1, 1, Index(10)}}},
  };
  for (const Case &k : cases) {
    PpuPtr scene = KnownScene(k.mode, 16);
    k.set(scene.get());
    int last = 1;
    for (const Probe &pr : k.probes) last = std::max(last, pr.line);
    for (Path path : {Path::kWholeLine, Path::kSpans, Path::kReference}) {
      Frame f = DrawWith(scene.get(), path, last);
      for (const Probe &pr : k.probes)
        EXPECT_EQ(f.at(pr.x + 16, pr.line - 1), pr.colour)
            << k.name << ", " << PathName(path) << ", line " << pr.line << " x " << pr.x;
    }
  }
}

// Forced blank with margins narrower than the allocated columns: every compositor clears the
// whole widened row, the columns outside the drawn margins as well.
TEST(PpuCompositors, ForcedBlankClearsTheWholeWidenedRow) {
  PpuPtr scene = KnownScene(1, 16);
  RampBg1(scene.get());
  PpuSetExtraSideSpace(scene.get(), 4, 8, 0);
  scene->inidisp = 0x8F;
  for (Path path : {Path::kWholeLine, Path::kSpans, Path::kReference}) {
    Frame f = DrawWith(scene.get(), path, 1);
    for (int col = 0; col < f.w; col++) ASSERT_EQ(f.at(col, 0), 0u) << PathName(path) << ", column " << col;
  }
}

// MOSAIC written mid-frame: the console counts the vertical blocks from the line during which
// the write happened, not from the top of the frame. BG1's ramp (line n shows source row n);
// size 2 from the frame's start, size 3 written after line 4 is drawn: lines 5 and 6 show row
// 4, lines 7-9 row 7, line 10 row 10.
TEST(PpuCompositors, MosaicBlocksRestartAtAMidFrameWrite) {
  PpuPtr scene = KnownScene(1, 0);
  RampBg1(scene.get());
  scene->mosaic = 0x11;
  const int want[11] = {0, 1, 1, 3, 3, 4, 4, 7, 7, 7, 10};  // source row of lines 1..10
  for (Path path : {Path::kWholeLine, Path::kSpans, Path::kReference}) {
    PpuPtr p = MakePpu();
    std::memcpy(p.get(), scene.get(), sizeof *scene);
    Frame f(256, 10);
    KvPpuPixelReference(path == Path::kReference ? 1 : 0);
    PpuBeginDrawing(p.get(), f.data(), f.pitch(), 10, path == Path::kWholeLine ? PPU_RENDER_WHOLE_LINE : 0);
    for (int line = 0; line <= 10; line++) {
      ppu_runLine(p.get(), line);
      if (line == 4) ppu_write(p.get(), 0x06, 0x21);
    }
    KvPpuPixelReference(0);
    for (int line = 1; line <= 10; line++)
      EXPECT_EQ(f.at(0, line - 1), Index(1 + (want[line] & 7))) << PathName(path) << ", line " << line;
  }
}

// ---------------------------------------------------------------- random scenes

struct Rng {
  uint32_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  int below(int n) { return int(next() % uint32_t(n)); }
  bool chance(int percent) { return below(100) < percent; }
};

void RandomScene(Ppu *p, Rng &r, unsigned extra) {
  PpuSetExtraSpace(p, extra);
  PpuSetWidescreenBg3Widen(p, 1);
  // A third of the words zero, so that layers have transparent holes and tilemaps blank cells.
  for (auto &w : p->vram) w = r.chance(33) ? 0 : uint16_t(r.next());
  for (auto &c : p->cgram) c = uint16_t(r.next());
  for (int o = 0; o < 128; o++)
    SetObj(p, o, r.below(512), r.chance(70) ? r.below(24) : r.below(256), r.below(256), uint8_t(r.next()),
           r.chance(30));
  p->inidisp = uint8_t(r.chance(3) ? 0x8F : 1 + r.below(15));
  p->obsel = uint8_t(r.next());
  p->bgmode = uint8_t(r.below(8) | (r.next() & 0xF8));  // tile sizes and mode 1's BG3 priority
  p->mosaic = uint8_t(r.chance(40) ? r.next() : 0);
  for (auto &m : p->bgsc) m = uint8_t(r.next());
  p->bg12nba = uint8_t(r.next());
  p->bg34nba = uint8_t(r.next());
  p->m7sel = uint8_t(r.next() & 0xC3);
  p->setini = uint8_t(r.next() & 0x0D);  // interlace, overscan, pseudo-hires; no EXTBG
  for (int l = 0; l < 4; l++) {
    p->hofs[l] = uint16_t(r.next() & 0x3FF);
    p->vofs[l] = uint16_t(r.next() & 0x3FF);
  }
  for (auto &m : p->m7) m = int16_t(r.chance(50) ? int16_t(r.next()) : int16_t(r.below(0x200) - 0x100));
  p->m7x = uint16_t(r.next() & 0x1FFF);
  p->m7y = uint16_t(r.next() & 0x1FFF);
  p->m7hofs = uint16_t(r.next() & 0x1FFF);
  p->m7vofs = uint16_t(r.next() & 0x1FFF);
  p->coldata = uint16_t(r.next() & 0x7FFF);
  p->w12sel = uint8_t(r.next());
  p->w34sel = uint8_t(r.next());
  p->wobjsel = uint8_t(r.next());
  for (auto &w : p->wh) w = uint8_t(r.chance(15) ? (r.chance(50) ? 0 : 255) : r.next());
  p->wbglog = uint8_t(r.next());
  p->wobjlog = uint8_t(r.next());
  p->tm = uint8_t(r.next() & 0x1F);
  p->ts = uint8_t(r.next() & 0x1F);
  p->tmw = uint8_t(r.next() & 0x1F);
  p->tsw = uint8_t(r.next() & 0x1F);
  p->cgadsub = uint8_t(r.next());
  p->cgwsel = uint8_t(r.next() & 0xFE);  // no direct colour
  p->evenOdd = uint8_t(r.below(2));
}

// The margin settings the host makes every frame: the clamp mask (often the layers whose
// tilemaps are 32 columns wide), the mirror mask (taken out of the clamp mask), now and then a
// repeat mask, and the BG3 widen line (off, from the top, or from a line within the frame).
void HostMargins(Ppu *p, Rng &r) {
  uint8_t clamp = uint8_t(r.next() & 0x0F);
  if (r.chance(50)) {
    clamp = 0;
    for (int l = 0; l < 4; l++) clamp = uint8_t(clamp | ((p->bgsc[l] & 1) ? 0 : 1 << l));
  }
  const uint8_t mirror = uint8_t(r.chance(50) ? r.next() & 0x0F : 0);
  PpuSetWidescreenLayerMirror(p, mirror);
  PpuSetWidescreenLayerClamp(p, uint8_t(clamp & ~mirror));
  PpuSetWidescreenLayerRepeat(p, uint8_t(r.chance(20) ? r.next() & 0x0F : 0));
  const int widen[] = {0, 1, 1 + r.below(224)};
  PpuSetWidescreenBg3Widen(p, uint8_t(widen[r.below(3)]));
}

// A register write that the beam makes between lines: mode, mosaic, scrolls, windows and
// their logic, layers, colour math, the mode-7 matrix and the memory ports (never direct
// colour or EXTBG).
void RandomWrite(Ppu *p, Rng &r) {
  static const uint8_t regs[] = {0x00, 0x01, 0x05, 0x06, 0x07, 0x0B, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12,
                                 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27,
                                 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33,
                                 0x16, 0x18, 0x19, 0x02, 0x04};
  const uint8_t reg = regs[r.below(int(sizeof regs))];
  uint8_t value = uint8_t(r.next());
  if (reg == 0x00) value &= r.chance(80) ? 0x0F : 0x8F;
  if (reg == 0x30) value &= 0xFE;
  if (reg == 0x33) value &= 0x0D;
  ppu_write(p, reg, value);
}

// Draws line 0 and then `lines` (ascending) of a copy of `start` with one compositor; the
// register writes between the lines come from `writes` (the same for both compositors).
std::vector<uint32_t> DrawLines(const Ppu *start, Ppu *p, bool wholeLine, uint32_t flags, const std::vector<int> &lines,
                                int rows, uint32_t writes) {
  std::memcpy(p, start, sizeof *p);
  const int w = int(256 + 2 * start->extraAlloc);
  std::vector<uint32_t> frame(size_t(w) * size_t(rows), 0xDEADBEEF);
  PpuBeginDrawing(p, frame.data(), uint32_t(w * 4), rows, flags | (wholeLine ? PPU_RENDER_WHOLE_LINE : 0));
  Rng r{writes};
  ppu_runLine(p, 0);
  for (int line : lines) {
    ppu_runLine(p, line);
    for (int n = r.chance(30) ? 1 + r.below(3) : 0; n > 0; n--) RandomWrite(p, r);
  }
  return frame;
}

// Compares the two compositors over `scenes` random scenes of `linesPerScene` lines each
// (whole frames from 224 on), with register writes between the lines; reports the first few
// scenes that differ.
void CompareRandomScenes(uint32_t seedBase, int scenes, int linesPerScene) {
  static const unsigned kExtras[] = {0, 96, 272};
  PpuPtr start = MakePpu(), a = MakePpu(), b = MakePpu();
  int failures = 0;
  int modes[8] = {};
  size_t changes = 0, pixels = 0;  // neighbouring pixels that differ: the scenes are not blank
  for (int n = 0; n < scenes && failures < 4; n++) {
    const uint32_t seed = seedBase + uint32_t(n);
    Rng r{seed * 2654435761u | 1};
    ppu_reset(start.get());
    const unsigned extra = kExtras[n % 3];
    RandomScene(start.get(), r, extra);
    Rng m{seed * 40503u + 7};  // apart from the scene's own draws, which stay as they were
    HostMargins(start.get(), m);
    modes[start->bgmode & 7]++;
    std::vector<int> lines;
    if (linesPerScene >= 224) {
      for (int line = 1; line <= 224; line++) lines.push_back(line);
    } else {
      int line = 1 + r.below(8);  // the first lines (vertical mosaic), then anywhere below
      for (int i = 0; i < linesPerScene && line <= 224; i++, line += 1 + (i < 3 ? 0 : r.below(60))) lines.push_back(line);
    }
    const uint32_t flags = r.chance(50) ? PPU_RENDER_NO_OBJ_LIMITS : 0;
    const int rows = lines.back();
    const uint32_t writes = r.next() | 1;
    std::vector<uint32_t> whole = DrawLines(start.get(), a.get(), true, flags, lines, rows, writes);
    std::vector<uint32_t> pixel = DrawLines(start.get(), b.get(), false, flags, lines, rows, writes);
    const int w = int(256 + 2 * extra);
    for (int line : lines) {
      const uint32_t *wr = whole.data() + size_t(line - 1) * size_t(w);
      const uint32_t *pr = pixel.data() + size_t(line - 1) * size_t(w);
      for (int i = 1; i < w; i++) changes += pr[i] != pr[i - 1];
      pixels += size_t(w);
      int x = 0;
      while (x < w && wr[x] == pr[x]) x++;
      if (x < w) {
        failures++;
        ADD_FAILURE() << "scene " << seed << " (mode " << int(start->bgmode & 7) << ", bgmode 0x" << std::hex
                      << int(start->bgmode) << ", mosaic 0x" << int(start->mosaic) << ", setini 0x"
                      << int(start->setini) << std::dec << ", extra " << extra << "): line " << line << " x "
                      << x - int(extra) << ": whole-line " << std::hex << wr[x] << ", per-pixel " << pr[x];
        break;
      }
    }
  }
  for (int m = 0; m < 8; m++) EXPECT_GT(modes[m], 0) << "mode " << m << " never drawn";
  EXPECT_GT(changes, pixels / 8) << "the random scenes should show varied pixels";
}

TEST(PpuCompositors, RandomScenesAgree) { CompareRandomScenes(1, 360, 5); }

TEST(PpuCompositors, RandomFramesAgreeSlow) { CompareRandomScenes(100000, 600, 224); }

}  // namespace
