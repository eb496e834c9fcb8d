// A whole synthetic frame, written out as a picture for a person to look at, and checked
// for the widescreen invariant: widening adds margins and leaves the 256 core columns alone.
#include <gtest/gtest.h>

#include "busy_scene.h"
#include "ppu_test_util.h"
#include "support/fixtures.h"

using namespace ppt;

namespace {

Frame RenderFrame(unsigned extra, uint32_t flags) {
  auto p = MakePpu();
  Frame f(int(256 + 2 * extra), 225);
  EXPECT_TRUE(PpuBeginDrawing(p.get(), f.data(), f.pitch(), f.rows, flags));
  PpuSetExtraSpace(p.get(), extra);
  BuildBusyScene(p.get());
  for (int line = 0; line <= 224; line++) ppu_runLine(p.get(), line);
  return f;
}

TEST(PpuFrame, WidenedFrameKeepsTheCoreAndIsWrittenOut) {
  const uint32_t flags = PPU_RENDER_WHOLE_LINE | PPU_RENDER_NO_OBJ_LIMITS;
  Frame narrow = RenderFrame(0, flags);
  Frame wide = RenderFrame(96, flags);
  for (int row = 0; row < 224; row++)
    for (int x = 0; x < 256; x++) ASSERT_EQ(wide.at(x + 96, row), narrow.at(x, row)) << "row " << row << " x " << x;
  // The margins are drawn (BG1 and BG2 continue their tilemaps there).
  int marginDiffs = 0;
  for (int row = 0; row < 224; row++) marginDiffs += wide.at(10, row) != wide.at(11, row);
  EXPECT_GT(marginDiffs, 50);
  // Row checksums of the 256-column frame guard against unnoticed changes of the drawing.
  const struct {
    int row;
    uint32_t hash;
  } golden[] = {{0, 0x68E63A91u}, {1, 0xB8780CBEu}, {100, 0xC44863CDu}, {223, 0x154E3E17u}};
  for (const auto &g : golden) {
    uint32_t h = RowHash(narrow.row(g.row), 256);
    EXPECT_EQ(h, g.hash) << "row " << g.row;
  }
  std::string path = kvtest::OutputDir() + "/ppu_busy_scene_wide96.png";
  EXPECT_TRUE(kvtest::WritePng(path, wide.data(), wide.w, 224, wide.w));
  EXPECT_TRUE(kvtest::WritePng(kvtest::OutputDir() + "/ppu_busy_scene.png", narrow.data(), narrow.w, 224, narrow.w));
}

// A scene meant for the eye: a checkerboard BG1, banded BG2 behind it, a BG3 bar split to the
// picture's edges (HUD split), square objects in the picture and both margins, and a
// half-bright colour-math window.
TEST(PpuFrame, ReadableSceneImage) {
  auto p = MakePpu();
  Frame f(256 + 2 * 96, 225);
  ASSERT_TRUE(PpuBeginDrawing(p.get(), f.data(), f.pitch(), f.rows, PPU_RENDER_WHOLE_LINE));
  PpuSetExtraSpace(p.get(), 96);
  Ppu *q = p.get();
  q->inidisp = 0x0F;
  q->bgmode = 0x09;  // mode 1, BG3 priority 1 above everything
  q->bgsc[0] = 0x04;
  q->bgsc[1] = 0x08;
  q->bgsc[2] = 0x0C;
  q->bg12nba = 0x32;
  q->bg34nba = 0x04;
  PutSolidTile(q, 4, 0x2000, 1, 1);
  PutSolidTile(q, 4, 0x2000, 2, 2);
  for (int r = 0; r < 32; r++)
    for (int c = 0; c < 32; c++) PutMap(q, 0x0400, c, r, ((r + c) & 1) ? (r > 8 && c % 5 == 0 ? 0 : 1) : 2);
  for (int b = 1; b < 8; b++) PutSolidTile(q, 4, 0x3000, b, b);
  for (int r = 0; r < 32; r++)
    for (int c = 0; c < 32; c++) PutMap(q, 0x0800, c, r, uint16_t(1 + r % 7));
  PutSolidTile(q, 2, 0x4000, 1, 3);
  for (int c = 0; c < 32; c++) PutMap(q, 0x0C00, c, 1, uint16_t(c < 6 || c >= 26 ? 0x2001 : 0));
  PpuSetWidescreenHudSplit(q, 24, 48, 208);
  q->cgram[0] = Rgb(2, 2, 6);
  q->cgram[1] = Rgb(28, 28, 26);
  q->cgram[2] = Rgb(6, 14, 24);
  for (int b = 1; b < 8; b++) q->cgram[16 + b] = Rgb(4 * b, 31 - 4 * b, 8);
  q->cgram[3] = Rgb(31, 24, 0);
  HideAllObjects(q);
  q->obsel = 0x03 | (0 << 5);  // 8 / 16, names at 0x6000
  PutSolidTile(q, 4, 0x6000, 1, 5);
  PutSolidTile(q, 4, 0x6000, 2, 6);
  PutSolidTile(q, 4, 0x6000, 17, 7);
  PutSolidTile(q, 4, 0x6000, 18, 8);
  for (int i = 0; i < 8; i++) q->cgram[128 + 16 * i + 5] = Rgb(31, 4 * i, 4 * i);
  for (int i = 0; i < 8; i++) q->cgram[128 + 16 * i + 6] = Rgb(4 * i, 31, 4 * i);
  for (int i = 0; i < 8; i++) q->cgram[128 + 16 * i + 7] = Rgb(4 * i, 4 * i, 31);
  for (int i = 0; i < 8; i++) q->cgram[128 + 16 * i + 8] = Rgb(31, 31, 4 * i);
  for (int o = 0; o < 24; o++) SetObj(q, o, (o * 23 + 420) % 512, 40 + (o * 29) % 160, 1, uint8_t(0x30 | (o % 8) << 1), true);
  q->tm = 0x17;
  q->wobjsel = 0x20;
  q->wh[0] = 96;
  q->wh[1] = 159;
  q->cgwsel = 0x10;   // colour math inside the window only
  q->cgadsub = 0xC3;  // subtract half of the fixed colour from BG1 and BG2
  q->coldata = Rgb(12, 12, 12);
  for (int line = 0; line <= 224; line++) ppu_runLine(q, line);
  EXPECT_EQ(f.at(10, 10), Px(31, 24, 0));  // the HUD bar (map row 1) reaches the left margin
  EXPECT_EQ(f.at(437, 10), Px(31, 24, 0));  // and the right one
  EXPECT_TRUE(kvtest::WritePng(kvtest::OutputDir() + "/ppu_readable_scene.png", f.data(), f.w, 224, f.w));
}

TEST(PpuFrame, PerPixelCompositorAgreesOnPlainScenes) {
  // Without colour math, windows or objects the two compositors give the same picture.
  auto draw = [](uint32_t flags) {
    auto p = MakePpu();
    Frame f(256 + 32, 225);
    EXPECT_TRUE(PpuBeginDrawing(p.get(), f.data(), f.pitch(), f.rows, flags));
    PpuSetExtraSpace(p.get(), 16);
    BuildBusyScene(p.get());
    p->tm = 0x03;  // BG3 keeps to 256 columns in the whole-line compositor only
    p->cgadsub = 0;
    p->cgwsel = 0;
    for (int line = 0; line <= 224; line++) ppu_runLine(p.get(), line);
    return f;
  };
  Frame whole = draw(PPU_RENDER_WHOLE_LINE), legacy = draw(0);
  for (int row = 0; row < 224; row++)
    for (int c = 0; c < 288; c++) ASSERT_EQ(whole.at(c, row), legacy.at(c, row)) << "row " << row << " col " << c;
}

// The two compositors share the object line and the colour-math rules; on busy scenes their
// 256 core columns agree.
TEST(PpuFrame, CompositorsAgreeOnBusyScenes) {
  struct Case {
    const char *name;
    void (*change)(Ppu *);
  } cases[] = {
      {"mode 1 with math, window and objects", [](Ppu *) {}},
      {"mode 1, BG3 on top", [](Ppu *p) { p->bgmode = 0x09; }},
      {"mode 0", [](Ppu *p) {
         p->bgmode = 0;
         p->bgsc[3] = 0x18;
         p->tm = 0x1F;
       }},
      {"subtract, clip outside the window", [](Ppu *p) {
         p->cgadsub = 0xA3;
         p->cgwsel = 0x82;
       }},
      {"fixed colour, no sub screen", [](Ppu *p) {
         p->cgwsel = 0x00;
         p->cgadsub = 0x51;
       }},
      {"mode 7 rotated", [](Ppu *p) {
         p->bgmode = 7;
         p->m7[0] = 0x00B5;
         p->m7[1] = 0x00B5;
         p->m7[2] = int16_t(-0x00B5);
         p->m7[3] = 0x00B5;
         p->m7x = 128;
         p->m7y = 112;
         p->m7sel = 0xC0;
         p->tm = 0x11;
       }},
  };
  for (const auto &c : cases) {
    auto draw = [&c](uint32_t flags) {
      auto p = MakePpu();
      Frame f(256, 225);
      EXPECT_TRUE(PpuBeginDrawing(p.get(), f.data(), f.pitch(), f.rows, flags | PPU_RENDER_NO_OBJ_LIMITS));
      BuildBusyScene(p.get());
      c.change(p.get());
      for (int line = 0; line <= 224; line++) ppu_runLine(p.get(), line);
      return f;
    };
    Frame whole = draw(PPU_RENDER_WHOLE_LINE), legacy = draw(0);
    int diffs = 0, firstRow = -1, firstCol = -1;
    for (int row = 0; row < 224; row++)
      for (int col = 0; col < 256; col++)
        if (whole.at(col, row) != legacy.at(col, row)) {
          if (!diffs++) firstRow = row, firstCol = col;
        }
    EXPECT_EQ(diffs, 0) << c.name << ": first at row " << firstRow << " col " << firstCol;
  }
}

}  // namespace

// Objects of each priority against each layer at both tile priorities, in every mode, in both
// compositors: the object shows exactly when it stands in front in the console's layer order.
TEST(PpuFrame, ObjectsAgainstLayersFollowTheLayerOrderInEveryMode) {
  // Front to back: O<n> objects of priority n, B<n>h / B<n>l layer BGn with tile priority 1 / 0.
  const char *order[8] = {
      "O3 B1h B2h O2 B1l B2l O1 B3h B4h O0 B3l B4l",
      "O3 B1h B2h O2 B1l B2l O1 B3h O0 B3l",
      "O3 B1h O2 B2h O1 B1l O0 B2l",
      "O3 B1h O2 B2h O1 B1l O0 B2l",
      "O3 B1h O2 B2h O1 B1l O0 B2l",
      "O3 B1h O2 B2h O1 B1l O0 B2l",
      "O3 B1h O2 O1 B1l O0",
      "O3 O2 O1 B1h B1l O0",  // mode 7 has no tile priority
  };
  auto rank = [](const std::string &list, const std::string &token) {
    size_t at = (" " + list + " ").find(" " + token + " ");
    return at == std::string::npos ? -1 : int(at);
  };
  const uint32_t red = Px(31, 0, 0);
  int checked = 0;
  for (int mode = 0; mode < 8; mode++) {
    for (int layer = 0; layer < 4; layer++) {
      for (int tilePrio = 0; tilePrio < 2; tilePrio++) {
        std::string bg = "B" + std::to_string(layer + 1) + (tilePrio ? "h" : "l");
        int bgRank = rank(order[mode], bg);
        if (bgRank < 0) continue;
        for (int objPrio = 0; objPrio < 4; objPrio++) {
          bool objInFront = rank(order[mode], "O" + std::to_string(objPrio)) < bgRank;
          for (uint32_t flags : {uint32_t(PPU_RENDER_WHOLE_LINE), uint32_t(0)}) {
            bool whole = flags != 0;
            auto p = MakePpu();
            Frame f(256, 225);
            ASSERT_TRUE(PpuBeginDrawing(p.get(), f.data(), f.pitch(), f.rows, flags | PPU_RENDER_NO_OBJ_LIMITS));
            Ppu *q = p.get();
            // Every VRAM word is one value that reads as an opaque tilemap entry (tile priority
            // as chosen, palette 0, no flips), as opaque character rows at any bit depth and,
            // in mode 7, as an opaque tile.
            uint16_t w = uint16_t(tilePrio ? 0x21FF : 0x01FF);
            for (uint16_t &v : q->vram) v = w;
            for (int i = 0; i < 256; i++) q->cgram[i] = Rgb(0, 31, 0);
            for (int i = 128; i < 144; i++) q->cgram[i] = Rgb(31, 0, 0);  // object palette 0
            HideAllObjects(q);
            SetObj(q, 0, 100, 100, 0, uint8_t(objPrio << 4), false);
            q->inidisp = 0x0F;
            q->bgmode = uint8_t(mode);
            q->tm = q->ts = uint8_t(0x10 | 1 << layer);
            for (int line = 0; line <= 120; line++) ppu_runLine(q, line);
            int shown = 0;
            for (int row = 90; row < 120; row++)
              for (int col = 90; col < 120; col++) shown += f.at(col, row) == red;
            EXPECT_EQ(shown > 0, objInFront) << "mode " << mode << " " << bg << " against O" << objPrio
                                             << (whole ? " (whole-line)" : " (per-pixel)") << ": " << shown;
            checked++;
          }
        }
      }
    }
  }
  EXPECT_EQ(checked, 272);  // every case above was reached
}
