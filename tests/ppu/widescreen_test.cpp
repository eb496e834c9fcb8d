// Widescreen extensions: extra columns, margin policies, BG3 widening, HUD split, anchor
// bands, margin gap, overlays, layer capture and the setters' rules.
#include <gtest/gtest.h>

#include "scene.h"

using namespace ppt;

namespace {

// Entries of one layer drawn without extra columns (the reference for moved copies).
std::vector<uint16_t> Reference(int layer, int line) {
  Scene s(0);
  RampLayer(s.p.get(), layer);
  s->tm = uint8_t(1 << layer);
  return MainEntries(s.p.get(), line);
}

TEST(PpuWidescreen, ExtraSpaceIsClampedAndFillsTheRow) {
  Scene s(300);
  EXPECT_EQ(s->extraAlloc, 272);
  EXPECT_EQ(s->extraLeft, 272);
  EXPECT_EQ(s->extraRight, 272);
  ASSERT_EQ(s.f.w, 800);
  s->tm = 1;
  ppu_runLine(s.p.get(), 1);
  for (int c = 0; c < 800; c++) ASSERT_EQ(s.f.at(c, 0), Px(5, 20, 30)) << c;

  PpuSetExtraSpaceCentered(s.p.get(), 100);
  EXPECT_EQ(s->extraAlloc, 100);
  EXPECT_EQ(s->extraLeft + s->extraRight, 0);
  PpuSetExtraSideSpace(s.p.get(), -5, 500, 20);
  EXPECT_EQ(s->extraLeft, 0);
  EXPECT_EQ(s->extraRight, 100);
  EXPECT_EQ(s->sideSpace, 16);
}

TEST(PpuWidescreen, MirrorAndClampMasks) {
  auto ref = Reference(1, 1);
  Scene s(16);
  RampLayer(s.p.get(), 1);
  s->tm = 2;
  PpuSetWidescreenLayerMirror(s.p.get(), 2);
  MainEntries(s.p.get(), 1);
  EXPECT_EQ(MainAt(s.p.get(), -1), ref[1]);
  EXPECT_EQ(MainAt(s.p.get(), -16), ref[16]);
  EXPECT_EQ(MainAt(s.p.get(), 256), ref[254]);
  EXPECT_EQ(MainAt(s.p.get(), 271), ref[239]);
  for (int x = 0; x < 256; x++) ASSERT_EQ(MainAt(s.p.get(), x), ref[x]);
  PpuSetWidescreenLayerRepeat(s.p.get(), 2);  // repeat wins over mirror
  MainEntries(s.p.get(), 1);
  EXPECT_EQ(MainAt(s.p.get(), -1), ref[255]);
  EXPECT_EQ(MainAt(s.p.get(), 256), ref[0]);

  // Clamp: BG1 keeps to 0..255 and the margins show BG2 below it.
  Scene c(16);
  c->tm = 3;
  MainEntries(c.p.get(), 1);
  EXPECT_EQ(MainAt(c.p.get(), -5), 0x8001);
  PpuSetWidescreenLayerClamp(c.p.get(), 1);
  MainEntries(c.p.get(), 1);
  EXPECT_EQ(MainAt(c.p.get(), -5), 0x7111);
  EXPECT_EQ(MainAt(c.p.get(), 270), 0x7111);
  EXPECT_EQ(MainAt(c.p.get(), 5), 0x8001);
}

TEST(PpuWidescreen, Bg3WidenLine) {
  Scene s(16);
  s->tm = 4;
  PpuSetWidescreenBg3Widen(s.p.get(), 100);
  struct Case {
    int line;
    uint16_t margin;
  } cases[] = {{50, PPU_EMPTY_ENTRY}, {99, PPU_EMPTY_ENTRY}, {100, 0x1209}, {200, 0x1209}};
  for (const auto &c : cases) {
    MainEntries(s.p.get(), c.line);
    EXPECT_EQ(MainAt(s.p.get(), -5), c.margin) << c.line;
    EXPECT_EQ(MainAt(s.p.get(), 260), c.margin) << c.line;
    EXPECT_EQ(MainAt(s.p.get(), 5), 0x1209) << c.line;
  }
}

TEST(PpuWidescreen, StretchBandMapsTheLineOverTheWidenedRow) {
  auto ref = Reference(0, 50);
  Scene s(16);
  RampLayer(s.p.get(), 0);
  s->tm = 1;
  PpuSetWidescreenLayerStretchBand(s.p.get(), 0, 50, 51);
  MainEntries(s.p.get(), 50);
  for (int i = 0; i < 288; i++) ASSERT_EQ(MainAt(s.p.get(), i - 16), ref[std::clamp(i * 256 / 288, 0, 255)]) << i;
  // The next line is outside the band: the tilemap continues into the margins.
  Scene plain(16);
  RampLayer(plain.p.get(), 0);
  plain->tm = 1;
  MainEntries(plain.p.get(), 51);
  MainEntries(s.p.get(), 51);
  for (int x = -16; x < 272; x++) ASSERT_EQ(MainAt(s.p.get(), x), MainAt(plain.p.get(), x)) << x;
}

TEST(PpuWidescreen, HudSplitMovesBg3ToTheEdges) {
  auto ref = Reference(2, 10);
  Scene s(16);
  RampLayer(s.p.get(), 2);
  s->tm = 4;
  PpuSetWidescreenHudSplit(s.p.get(), 40, 64, 192);
  EXPECT_EQ(s->hudBandLine, 40);
  MainEntries(s.p.get(), 10);
  for (int x = -16; x < 272; x++) {
    uint16_t want;
    if (x < 48) want = ref[x + 16];
    else if (x < 64) want = PPU_EMPTY_ENTRY;
    else if (x < 192) want = ref[x];
    else if (x < 208) want = PPU_EMPTY_ENTRY;
    else want = ref[x - 16];
    ASSERT_EQ(MainAt(s.p.get(), x), want) << x;
  }
  // Below the split BG3 is an ordinary 256-pixel layer again.
  MainEntries(s.p.get(), 40);
  EXPECT_EQ(MainAt(s.p.get(), -5), PPU_EMPTY_ENTRY);
  EXPECT_EQ(MainAt(s.p.get(), 5), Reference(2, 40)[5]);
}

TEST(PpuWidescreen, AnchorBandAndMarginGapOf4bppLayers) {
  auto ref = Reference(0, 10);
  Scene s(16);
  RampLayer(s.p.get(), 0);
  s->tm = 1;
  PpuSetWidescreenLayerAnchorBand(s.p.get(), 0, 0, 100, 64, 192);
  MainEntries(s.p.get(), 10);
  EXPECT_EQ(MainAt(s.p.get(), -16), ref[0]);
  EXPECT_EQ(MainAt(s.p.get(), 47), ref[63]);
  EXPECT_EQ(MainAt(s.p.get(), 50), PPU_EMPTY_ENTRY);
  EXPECT_EQ(MainAt(s.p.get(), 100), ref[100]);
  EXPECT_EQ(MainAt(s.p.get(), 200), PPU_EMPTY_ENTRY);
  EXPECT_EQ(MainAt(s.p.get(), 271), ref[255]);
  EXPECT_EQ(ppu_anchorLayer(s.p.get(), 10), 0);
  EXPECT_EQ(ppu_anchorLayer(s.p.get(), 100), -1);
  // The offset-per-tile drawer of mode 2 follows the same band (empty offset table here).
  // BG1 priority 0 sits at depth 4 in mode 2, at 8 in mode 1.
  s->bgmode = 2;
  s->bgsc[2] = 0x18;
  MainEntries(s.p.get(), 10);
  auto mode2 = [](uint16_t mode1Entry) { return uint16_t(mode1Entry - 0x4000); };
  EXPECT_EQ(MainAt(s.p.get(), -16), mode2(ref[0]));
  EXPECT_EQ(MainAt(s.p.get(), 50), PPU_EMPTY_ENTRY);
  EXPECT_EQ(MainAt(s.p.get(), 100), mode2(ref[100]));
  EXPECT_EQ(MainAt(s.p.get(), 271), mode2(ref[255]));
  s->bgmode = 1;

  // Margin gap: the margins show the map further out (compared with a wider plain line).
  Scene plain(32), gap(16);
  for (Scene *t : {&plain, &gap}) {
    RampLayer(t->p.get(), 0);
    (*t)->tm = 1;
  }
  PpuSetWidescreenLayerMarginGap(gap.p.get(), 0, 8, 24);
  MainEntries(plain.p.get(), 10);
  std::vector<uint16_t> wide(plain->mainLine, plain->mainLine + PPU_LINE_ENTRIES);
  MainEntries(gap.p.get(), 10);
  EXPECT_EQ(MainAt(gap.p.get(), -1), wide[-1 - 8 + PPU_LINE_ORIGIN]);
  EXPECT_EQ(MainAt(gap.p.get(), -16), wide[-16 - 8 + PPU_LINE_ORIGIN]);
  EXPECT_EQ(MainAt(gap.p.get(), 0), wide[0 + PPU_LINE_ORIGIN]);
  EXPECT_EQ(MainAt(gap.p.get(), 255), wide[255 + PPU_LINE_ORIGIN]);
  EXPECT_EQ(MainAt(gap.p.get(), 256), wide[256 + 24 + PPU_LINE_ORIGIN]);
  // Splitting the spans at 0 and 256 keeps their window bits: a window over the whole
  // widened line still hides the layer everywhere.
  gap->tmw = 1;
  gap->w12sel = 0x02;
  gap->wh[0] = 0;
  gap->wh[1] = 255;
  MainEntries(gap.p.get(), 10);
  for (int x = -16; x < 272; x++) ASSERT_EQ(MainAt(gap.p.get(), x), PPU_EMPTY_ENTRY) << x;
  gap->wh[0] = 100;  // window 100-255 (stretched to 271): the left margin and 0-99 stay
  MainEntries(gap.p.get(), 10);
  EXPECT_EQ(MainAt(gap.p.get(), -1), wide[-1 - 8 + PPU_LINE_ORIGIN]);
  EXPECT_EQ(MainAt(gap.p.get(), 50), wide[50 + PPU_LINE_ORIGIN]);
  EXPECT_EQ(MainAt(gap.p.get(), 150), PPU_EMPTY_ENTRY);
  EXPECT_EQ(MainAt(gap.p.get(), 260), PPU_EMPTY_ENTRY);
}

TEST(PpuWidescreen, OverlaySurfacePlacement) {
  struct Case {
    uint32_t pitch;
    int origin;  // surface column of x = 0
    int lastX;   // last x written
  } cases[] = {{3200, 272, 527}, {1024, 0, 255}, {2048, 128, 383}};
  const uint32_t red = 0xFF000000u | Px(31, 0, 0);
  for (const auto &c : cases) {
    Scene s(0);
    s->tm = 4;
    int w = int(c.pitch / 4);
    std::vector<uint32_t> surf(size_t(w) * 4, kSentinel);
    ASSERT_TRUE(PpuBindOverlaySurface(s.p.get(), 2, surf.data(), c.pitch, 4));
    ASSERT_TRUE(PpuSetOverlayCapture(s.p.get(), 2, -272, 0, 800, 240, 0));
    ppu_runLine(s.p.get(), 1);
    EXPECT_EQ(surf[c.origin], red) << c.pitch;
    EXPECT_EQ(surf[c.origin + 255], red) << c.pitch;
    if (c.origin > 0) {
      EXPECT_EQ(surf[c.origin - 1], 0u) << c.pitch;  // BG3 is 256 wide here
    }
    if (c.origin + 256 < w) {
      EXPECT_EQ(surf[c.origin + 256], 0u) << c.pitch;
    }
    EXPECT_EQ(surf[c.origin + c.lastX], c.lastX <= 255 ? red : 0u) << c.pitch;  // last written column
    EXPECT_EQ(surf[w], kSentinel);  // the next row is untouched
    EXPECT_EQ(s.px(10, 1), Px(31, 0, 0));  // not exclusive: the picture keeps BG3
  }
}

TEST(PpuWidescreen, ExclusiveCaptureAndUncapturedSurfaces) {
  Scene s(0);
  s->tm = 4;
  std::vector<uint32_t> surf(256 * 4, kSentinel), other(256 * 4, kSentinel);
  ASSERT_TRUE(PpuBindOverlaySurface(s.p.get(), 2, surf.data(), 1024, 4));
  ASSERT_TRUE(PpuBindOverlaySurface(s.p.get(), 0, other.data(), 1024, 4));
  ASSERT_TRUE(PpuSetOverlayCapture(s.p.get(), 2, 0, 0, 100, 240, 1));
  ppu_runLine(s.p.get(), 1);
  EXPECT_EQ(s.px(50, 1), Px(0, 0, 4));  // left out of the picture inside the rectangle
  EXPECT_EQ(s.px(150, 1), Px(31, 0, 0));
  EXPECT_EQ(surf[50], 0xFF000000u | Px(31, 0, 0));
  EXPECT_EQ(surf[150], 0u);
  // A bound slot without a capture rectangle only gets its row cleared.
  for (int c = 0; c < 256; c++) ASSERT_EQ(other[c], 0u);
  EXPECT_EQ(other[256], kSentinel);
  // Line 5 is beyond the surfaces' four rows: they are left alone (the sanitizer watches).
  ppu_runLine(s.p.get(), 5);
  EXPECT_EQ(s.px(150, 5), Px(31, 0, 0));
}

// A surface row is cleared once and then left while nothing is drawn into it; a row that a
// capture drew into is cleared again on the next pass, and binding a surface again clears
// its rows afresh.
TEST(PpuWidescreen, OverlayRowsAreClearedAfterEveryDrawing) {
  Scene s(0);
  s->tm = 4;
  std::vector<uint32_t> surf(256 * 4, kSentinel);
  ASSERT_TRUE(PpuBindOverlaySurface(s.p.get(), 2, surf.data(), 1024, 4));
  ASSERT_TRUE(PpuSetOverlayCapture(s.p.get(), 2, 0, 0, 100, 240, 0));
  ppu_runLine(s.p.get(), 1);
  ppu_runLine(s.p.get(), 2);
  EXPECT_NE(surf[50], 0u);
  PpuClearOverlayCaptures(s.p.get());
  ppu_runLine(s.p.get(), 1);
  ppu_runLine(s.p.get(), 2);
  for (int c = 0; c < 512; c++) ASSERT_EQ(surf[c], 0u) << c;
  std::fill(surf.begin(), surf.end(), kSentinel);
  ppu_runLine(s.p.get(), 2);
  EXPECT_EQ(surf[256 + 10], kSentinel);  // row 1 was left clear by the PPU: not cleared again
  ASSERT_TRUE(PpuBindOverlaySurface(s.p.get(), 2, surf.data(), 1024, 4));
  ppu_runLine(s.p.get(), 2);
  for (int c = 0; c < 256; c++) ASSERT_EQ(surf[256 + c], 0u) << c;
}

TEST(PpuWidescreen, OverlayBindingAndCaptureRules) {
  auto p = MakePpu();
  std::vector<uint32_t> surf(800 * 2);
  struct Bind {
    int slot;
    uint32_t pitch;
    int rows;
    bool ok;
  } binds[] = {{2, 1026, 2, false}, {2, 1020, 2, false}, {2, 3204, 2, false}, {5, 1024, 2, false},
               {-1, 1024, 2, false}, {2, 1024, 0, false}, {2, 1024, 2, true},  {4, 3200, 2, true}};
  for (const auto &b : binds)
    EXPECT_EQ(PpuBindOverlaySurface(p.get(), b.slot, surf.data(), b.pitch, b.rows), b.ok) << b.slot << " " << b.pitch;
  ASSERT_TRUE(PpuSetOverlayCapture(p.get(), 2, -500, -10, 2000, 500, 1));
  const PpuOverlayCapture &c = p->overlayCapture[2];
  EXPECT_EQ(c.firstCol, -272);
  EXPECT_EQ(c.endCol, 528);
  EXPECT_EQ(c.firstLine, 0);
  EXPECT_EQ(c.endLine, 240);
  EXPECT_EQ(c.flags, 1);
  EXPECT_EQ(c.objCount, 0);
  EXPECT_FALSE(PpuSetOverlayCapture(p.get(), 2, 0, 0, 0, 10, 0));
  EXPECT_FALSE(PpuSetOverlayCapture(p.get(), 5, 0, 0, 10, 10, 0));
  EXPECT_FALSE(PpuSetOverlayCapture(p.get(), 1, 600, 0, 10, 10, 0));
  EXPECT_FALSE(PpuSetOverlayCapture(p.get(), 1, 0, 300, 10, 10, 0));
  ASSERT_TRUE(PpuSetOverlayCapture(p.get(), 4, 0, 0, 10, 10, 0));
  EXPECT_EQ(p->overlayCapture[4].objCount, 128);
  // A null surface unbinds the slot and clears its rectangle.
  EXPECT_TRUE(PpuBindOverlaySurface(p.get(), 2, nullptr, 0, 0));
  EXPECT_EQ(p->overlaySurface[2], nullptr);
  EXPECT_EQ(p->overlayCapture[2].endCol, 0);
  PpuClearOverlayBindings(p.get());
  EXPECT_EQ(p->overlaySurface[4], nullptr);
  EXPECT_EQ(p->overlayCapture[4].endCol, 0);
}

TEST(PpuWidescreen, SetterRules) {
  auto p = MakePpu();
  PpuSetWsHudOamShiftRange(p.get(), 120, 20);
  EXPECT_EQ(p->oamShift1First, 120);
  EXPECT_EQ(p->oamShift1Count, 8);
  PpuSetWsHudOamShiftRange2(p.get(), 128, 5);
  EXPECT_EQ(p->oamShift2Count, 0);
  PpuSetWsHudOamShiftRange2(p.get(), 5, 0);
  EXPECT_EQ(p->oamShift2First + p->oamShift2Count, 0);
  PpuSetWsHudOamShift(p.get(), 200);
  EXPECT_EQ(p->oamShift1First, 0);
  EXPECT_EQ(p->oamShift1Count, 128);
  PpuSetWidescreenHudAlwaysVisible(p.get(), 1);
  PpuSetWidescreenHudSplit(p.get(), 0xC5, 0, 100);  // first column 0: no split
  EXPECT_EQ(p->hudSplit, 0x80);
  PpuSetWidescreenHudSplit(p.get(), 0xC5, 10, 100);
  EXPECT_EQ(p->hudSplit, 0x80 | 0x45);
  PpuSetWidescreenLayerAnchorBandSlot(p.get(), 1, 2, 10, 5, 8, 100);  // end line <= first line
  EXPECT_EQ(p->anchorBand[1][2][1], 0);
  PpuSetWidescreenLayerAnchorBandSlot(p.get(), 2, 0, 0, 5, 8, 100);  // slot out of range: ignored
  PpuSetWidescreenLayerAnchorBandSlot(p.get(), 1, 2, 0, 5, 8, 100);
  EXPECT_EQ(p->anchorBand[1][2][3], 100);
  PpuSetWidescreenLayerClampBand(p.get(), 4, 1, 2);  // layer out of range: ignored
  PpuSetWidescreenLayerMask(p.get(), 0xFF);
  EXPECT_EQ(p->wsLayerMask, 0x0F);
  PpuSetWidescreenWindowExpansion(p.get(), 0xFF, 7);
  EXPECT_EQ(p->windowExpansion, 0x3F);
  EXPECT_EQ(p->windowExpansionMode, 3);
  PpuSetWidescreenLineEnhancer(p.get(), nullptr, p.get());
  EXPECT_EQ(p->enhancerCtx, nullptr);
  PpuSetMode2LayerCapture(p.get(), 2);
  EXPECT_EQ(PpuGetMode2LayerCapture(p.get()), nullptr);
  PpuSetMode2LayerCapture(p.get(), 1);
  EXPECT_EQ(p->layerCapture, 2);
  // Extra space resets the policies (77 bytes) but keeps the HUD settings.
  PpuSetWidescreenLayerMirror(p.get(), 3);
  PpuSetExtraSpace(p.get(), 8);
  EXPECT_EQ(p->mirrorMask, 0);
  EXPECT_EQ(p->windowExpansion, 0);
  EXPECT_EQ(p->anchorBand[1][2][3], 0);
  EXPECT_EQ(p->hudSplit, 0x80 | 0x45);
}

TEST(PpuWidescreen, LayerCaptureInMode1) {
  Scene s(0);
  RampLayer(s.p.get(), 0);
  s->tm = 1;
  PpuSetMode2LayerCapture(s.p.get(), 0);
  ppu_runLine(s.p.get(), 1);
  const uint8_t *cap = PpuGetMode2LayerCapture(s.p.get());
  const uint8_t *pal = PpuGetMode2Bg1Palette(s.p.get());
  ASSERT_NE(cap, nullptr);
  EXPECT_EQ(cap[0], 2);            // palette 0, ramp row 1 column 0
  EXPECT_EQ(cap[8], 16 + 2);       // palette 1
  EXPECT_EQ(cap[15], 16 + 9);      // column 7 of row 1
  EXPECT_EQ(pal[8], 16);
  EXPECT_EQ(cap[256], 0);          // line 2 not drawn yet
}

TEST(PpuWidescreen, WindowExpansionWidensEnabledWindows) {
  Scene s(16);
  PpuWindowSpans w;
  s->w12sel = 0x02;  // BG1 window 1
  s->wh[0] = 10;
  s->wh[1] = 20;
  PpuWindows_CalcWithExtra(&w, s.p.get(), 0, 1, 16, 16);
  ASSERT_EQ(w.count, 3);
  EXPECT_EQ(w.edges[1], 10);
  EXPECT_EQ(w.edges[2], 21);
  PpuSetWidescreenWindowExpansion(s.p.get(), 0x01, 1);
  PpuWindows_CalcWithExtra(&w, s.p.get(), 0, 1, 16, 16);
  ASSERT_EQ(w.count, 3);
  EXPECT_EQ(w.edges[1], -6);
  EXPECT_EQ(w.edges[2], 37);
  EXPECT_EQ(w.bits, 2);
}

}  // namespace

namespace {

TEST(PpuWidescreen, HudLinesReachTheAllocatedMarginsOnly) {
  Scene s(0);
  PpuSetExtraSpaceCentered(s.p.get(), 32);  // 32 allocated, nothing drawn there by default
  ASSERT_TRUE(PpuBeginDrawing(s.p.get(), s.f.data(), 320 * 4, 2, PPU_RENDER_WHOLE_LINE));
  s->bgmode = 0x09;  // BG3 on top
  s->tm = 0x05;
  FillMap(s.p.get(), kMap3, 0x2001 | 2 << 10);  // priority 1
  PutMap(s.p.get(), kMap3, 8, 0, 0);             // a hole in BG3 at x 64-71 of the first rows
  for (int c = 12; c < 32; c++) PutMap(s.p.get(), kMap3, c, 0, 0);
  PpuSetWidescreenHudAlwaysVisible(s.p.get(), 1);
  PpuSetWidescreenHudSplit(s.p.get(), 40, 64, 192);
  std::fill(s.f.px.begin(), s.f.px.end(), kSentinel);
  ppu_runLine(s.p.get(), 1);
  auto at = [&](int x, int row) { return s.f.px[size_t(row) * 320 + size_t(x + 32)]; };
  EXPECT_EQ(at(-32, 0), Px(31, 0, 0));  // BG3 (HUD) shown in the margin: source x 0
  EXPECT_EQ(at(-1, 0), Px(31, 0, 0));
  EXPECT_EQ(at(40, 0), Px(5, 20, 30));  // the emptied HUD gap shows BG1
  EXPECT_EQ(at(64, 0), Px(5, 20, 30));
  EXPECT_EQ(at(287, 0), 0u);  // right margin: BG3 is transparent there and BG1 is not admitted
  // Below the split line the ordinary case draws only the 256 core columns.
  s->hudSplit = 0x80 | 1;
  ppu_runLine(s.p.get(), 2);
  EXPECT_EQ(at(-32, 1), kSentinel);
  EXPECT_EQ(at(0, 1), Px(31, 0, 0));
  EXPECT_EQ(at(256, 1), kSentinel);
}

struct EnhancerLog {
  int calls[2] = {0, 0};
  int lastLine = -1;
};
void Enhancer(Ppu *, int line, int screen, void *ctx) {
  auto *log = static_cast<EnhancerLog *>(ctx);
  log->calls[screen & 1]++;
  log->lastLine = line;
}

TEST(PpuWidescreen, LineEnhancerAndViewportInset) {
  EnhancerLog log;
  Scene s(16);
  RampLayer(s.p.get(), 0);
  s->tm = 3;
  s->ts = 2;
  s->cgwsel = 0x02;
  s->cgadsub = 0x01;
  PpuSetWidescreenLineEnhancer(s.p.get(), Enhancer, &log);
  ppu_runLine(s.p.get(), 7);
  EXPECT_EQ(log.calls[0], 1);
  EXPECT_EQ(log.calls[1], 1);
  EXPECT_EQ(log.lastLine, 7);
  // With an enhancer bound and no inset, BG1 keeps to 0..255 (BG2 shows in the margins).
  MainEntries(s.p.get(), 7);
  EXPECT_EQ(MainAt(s.p.get(), -3) >> 12, 0x7);
  EXPECT_EQ(MainAt(s.p.get(), 3) >> 12, 0x8);
  // An inset limits the source columns of BG1 to [8, 248).
  PpuSetWidescreenLayerViewportInset(s.p.get(), 0, 8, 8);
  MainEntries(s.p.get(), 7);
  EXPECT_EQ(MainAt(s.p.get(), 7) >> 12, 0x7);
  EXPECT_EQ(MainAt(s.p.get(), 8) >> 12, 0x8);
  EXPECT_EQ(MainAt(s.p.get(), 247) >> 12, 0x8);
  EXPECT_EQ(MainAt(s.p.get(), 248) >> 12, 0x7);
  // Without extra columns the enhancer is not called.
  Scene n(0);
  n->tm = 1;
  PpuSetWidescreenLineEnhancer(n.p.get(), Enhancer, &log);
  ppu_runLine(n.p.get(), 1);
  EXPECT_EQ(log.calls[0], 1);
}

}  // namespace
