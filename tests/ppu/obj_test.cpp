// Objects: per-line limits, priority rotation, widescreen placement, hints and hold history,
// edge clip, HUD shift, overlay capture, and the native sliver path.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "ppu_test_util.h"
#include "snes/ppu_renderer_iface.h"

using namespace ppt;

namespace {

// Objects use name base 0; tile t is solid with pixel value t & 15 (tile 0 is empty).
PpuPtr ObjScene(uint8_t obsel = 0) {
  auto p = MakePpu();
  p->obsel = obsel;
  for (int t = 1; t < 64; t++) PutSolidTile(p.get(), 4, 0, t, t & 15 ? t & 15 : 1);
  HideAllObjects(p.get());
  return p;
}

int Evaluate(Ppu *p, int y) {
  for (auto &e : p->objLine) e = PPU_EMPTY_ENTRY;
  return ppu_evaluateSprites(p, y);
}

TEST(PpuObj, ThirtyThirdObjectOnALineIsDropped) {
  for (bool noLimit : {false, true}) {
    auto p = ObjScene();
    p->renderFlags = noLimit ? PPU_RENDER_NO_OBJ_LIMITS : 0;
    for (int o = 0; o < 33; o++) SetObj(p.get(), o, o * 7, 10, 1, 0, false);
    EXPECT_EQ(Evaluate(p.get(), 12), 1);
    EXPECT_EQ(ObjAt(p.get(), 32 * 7 + 7) == PPU_EMPTY_ENTRY, !noLimit) << noLimit;
    EXPECT_NE(ObjAt(p.get(), 31 * 7 + 3), PPU_EMPTY_ENTRY);
    EXPECT_EQ(ppu_read(p.get(), 0x3E), noLimit ? 0x01 : 0x41) << noLimit;
  }
}

TEST(PpuObj, ThirtyFifthPieceIsDroppedWithTimeOver) {
  for (bool noLimit : {false, true}) {
    auto p = ObjScene();  // small 8, large 16: two pieces each
    p->renderFlags = noLimit ? PPU_RENDER_NO_OBJ_LIMITS : 0;
    for (int o = 0; o < 18; o++) SetObj(p.get(), o, o * 14, 20, 1, 0, true);
    EXPECT_EQ(Evaluate(p.get(), 20), 1);
    // Pieces are taken from the last object back; object 0's first piece is the 35th.
    EXPECT_EQ(ObjAt(p.get(), 0) == PPU_EMPTY_ENTRY, !noLimit) << noLimit;
    EXPECT_NE(ObjAt(p.get(), 20), PPU_EMPTY_ENTRY);
    EXPECT_EQ(ppu_read(p.get(), 0x3E), noLimit ? 0x01 : 0x81) << noLimit;
  }
}

TEST(PpuObj, EntryLayoutAndPriorityRotation) {
  auto p = ObjScene();
  SetObj(p.get(), 0, 40, 30, 3, 0x02 | 0x30, false);  // palette 1, priority 3
  SetObj(p.get(), 8, 40, 30, 5, 0x0C | 0x10, false);  // palette 6, priority 1
  Evaluate(p.get(), 30);
  EXPECT_EQ(ObjAt(p.get(), 40), 0xE600 | 0x80 | 1 << 4 | 3);  // object 0 wins
  p->oamaddl = 0x10;
  p->oamaddh = 0x80;  // evaluation starts at object 8, which now wins overlaps
  Evaluate(p.get(), 30);
  EXPECT_EQ(ObjAt(p.get(), 40), 0x6400 | 0x80 | 6 << 4 | 5);
  // Flips: a ramp tile (pixel c + 1 + row) flipped both ways.
  auto q = ObjScene();
  PutRampTile(q.get(), 4, 0, 9);
  SetObj(q.get(), 0, 100, 50, 9, 0xC0, false);
  Evaluate(q.get(), 51);  // row 1, flipped to row 6
  for (int c = 0; c < 8; c++) EXPECT_EQ(ObjAt(q.get(), 100 + c) & 0xF, ((7 - c) + 1 + 6) & 15) << c;
}

TEST(PpuObj, RightMarginPlacementAndHints) {
  struct Case {
    unsigned extra;
    bool hints, hinted;
    int drawnAt;  // -1000: nowhere
  } cases[] = {
      {64, false, false, 300}, {32, false, false, -1000}, {64, true, true, 300}, {64, true, false, -1000}};
  for (const auto &c : cases) {
    auto p = ObjScene();
    PpuSetExtraSpace(p.get(), c.extra);
    SetObj(p.get(), 3, 300, 40, 1, 0, false);
    uint8_t hints[16] = {};
    if (c.hinted) hints[0] = 1 << 3;
    if (c.hints) PpuWsSetOamRightHints(p.get(), hints);
    Evaluate(p.get(), 40);
    int drawn = -1000;
    for (int x = -272; x < 528; x++)
      if (ObjAt(p.get(), x) != PPU_EMPTY_ENTRY) {
        drawn = x;
        break;
      }
    EXPECT_EQ(drawn, c.drawnAt) << c.extra << c.hints << c.hinted;
  }
}

TEST(PpuObj, HoldHistoryFollowsMovingObjects) {
  auto p = ObjScene();
  auto frame = [&](int x) {
    SetObj(p.get(), 7, x, 60, 1, 0, false);
    PpuUpdateWidescreenOamHistory(p.get(), 0);
    PpuUpdateWidescreenOamHistory(p.get(), 100);  // later lines of the frame do not update
  };
  frame(50);
  EXPECT_EQ(p->objHold[7], 0);
  for (int f = 1; f <= 5; f++) {
    frame(50 + 2 * f);
    EXPECT_EQ(p->objHold[7], 4) << f;
  }
  for (int f = 1; f <= 5; f++) {
    frame(60);
    EXPECT_EQ(p->objHold[7], std::max(4 - f, 0)) << f;
  }
  frame(100);  // a jump of 40 pixels is not a move
  EXPECT_EQ(p->objHold[7], 0);
  // A changed tile drops the history.
  frame(102);
  EXPECT_EQ(p->objHold[7], 4);
  SetObj(p.get(), 7, 104, 60, 2, 0, false);
  PpuUpdateWidescreenOamHistory(p.get(), 0);
  EXPECT_EQ(p->objHold[7], 0);
}

TEST(PpuObj, LeftMarginAdmissionAndEdgeClip) {
  struct Case {
    const char *name;
    int x9;
    bool hinted;
    uint8_t hold;
    int firstDrawn, lastDrawn;  // range of drawn x, or 1, 0 for none
  } cases[] = {
      {"unhinted wholly left", 512 - 20, false, 0, 1, 0},
      {"hinted wholly left", 512 - 20, true, 0, -20, -5},
      {"held wholly left", 512 - 20, false, 3, -20, -5},
      {"unhinted straddling is clipped at 0", 512 - 4, false, 0, 0, 11},
      {"hinted straddling", 512 - 4, true, 0, -4, 11},
  };
  for (const auto &c : cases) {
    auto p = ObjScene();
    PpuSetExtraSpace(p.get(), 32);
    SetObj(p.get(), 2, c.x9, 70, 1, 0, true);  // 16 x 16
    uint8_t hints[16] = {};
    if (c.hinted) hints[0] = 1 << 2;
    PpuWsSetOamLeftHints(p.get(), hints);
    p->objHold[2] = c.hold;
    Evaluate(p.get(), 70);
    int first = 1, last = 0;
    for (int x = -272; x < 528; x++)
      if (ObjAt(p.get(), x) != PPU_EMPTY_ENTRY) {
        if (first > last) first = x;
        last = x;
      }
    EXPECT_EQ(first, c.firstDrawn) << c.name;
    EXPECT_EQ(last, c.lastDrawn) << c.name;
  }
}

TEST(PpuObj, HudObjectShift) {
  auto p = ObjScene();
  PpuSetExtraSpace(p.get(), 32);
  PpuSetWsHudOamBand(p.get(), 200, 64, 192);
  PpuSetWsHudOamShiftRange(p.get(), 0, 4);
  SetObj(p.get(), 0, 10, 10, 1, 0, false);   // left part of the HUD: moves left
  SetObj(p.get(), 1, 200, 10, 2, 0, false);  // right part: moves right
  SetObj(p.get(), 2, 100, 10, 3, 0, false);  // between the columns: stays
  SetObj(p.get(), 5, 20, 10, 4, 0, false);   // not in the range: stays
  SetObj(p.get(), 3, 30, 210, 5, 0, false);  // inside the band: stays
  Evaluate(p.get(), 12);
  EXPECT_EQ(ObjAt(p.get(), 10 - 32) & 0xF, 1);
  EXPECT_EQ(ObjAt(p.get(), 200 + 32) & 0xF, 2);
  EXPECT_EQ(ObjAt(p.get(), 100) & 0xF, 3);
  EXPECT_EQ(ObjAt(p.get(), 20) & 0xF, 4);
  Evaluate(p.get(), 212);
  EXPECT_EQ(ObjAt(p.get(), 30) & 0xF, 5);
}

TEST(PpuObj, NeverWritesOutsideTheLine) {
  auto p = ObjScene(2 << 5);  // 8 / 64
  PpuSetExtraSpace(p.get(), 272);
  p->renderFlags = PPU_RENDER_NO_OBJ_LIMITS;
  SetObj(p.get(), 0, 500, 0, 1, 0, true);  // x 500..563
  SetObj(p.get(), 1, 256, 0, 1, 0, true);  // X9 256 -> x 256
  for (auto &line : p->bgOverlayLine)
    for (auto &e : line) e = 0x1234;
  Evaluate(p.get(), 0);
  EXPECT_NE(ObjAt(p.get(), 527), PPU_EMPTY_ENTRY);
  for (auto &line : p->bgOverlayLine)
    for (auto e : line) ASSERT_EQ(e, 0x1234);
  EXPECT_EQ(p->subLine[PPU_LINE_ENTRIES - 1], 0);
}

TEST(PpuObj, OverlaySlot4CapturesObjects) {
  for (bool exclusive : {false, true}) {
    auto p = ObjScene();
    std::vector<uint32_t> surf(256 * 8);
    ASSERT_TRUE(PpuBindOverlaySurface(p.get(), 4, surf.data(), 1024, 8));
    ASSERT_TRUE(PpuSetOverlayCapture(p.get(), 4, 0, 0, 20, 5, exclusive ? 1 : 0));
    ASSERT_TRUE(PpuSetOverlayOamRange(p.get(), 1, 1));
    SetObj(p.get(), 0, 0, 2, 1, 0, false);  // not in the object range
    SetObj(p.get(), 1, 8, 2, 2, 0, false);
    SetObj(p.get(), 2, 16, 2, 3, 0, false);  // in range, partly outside the columns
    ASSERT_TRUE(PpuSetOverlayOamRange(p.get(), 1, 2));
    for (auto &e : p->objOverlayLine) e = PPU_EMPTY_ENTRY;
    Evaluate(p.get(), 3);
    auto ov = [&](int x) { return p->objOverlayLine[x + PPU_LINE_ORIGIN]; };
    EXPECT_EQ(ov(0), PPU_EMPTY_ENTRY);
    EXPECT_EQ(ov(8) & 0xF, 2);
    EXPECT_EQ(ov(19) & 0xF, 3);
    EXPECT_EQ(ov(20), PPU_EMPTY_ENTRY);
    EXPECT_EQ(ObjAt(p.get(), 0) & 0xF, 1);
    EXPECT_EQ(ObjAt(p.get(), 8) == PPU_EMPTY_ENTRY, exclusive);
    EXPECT_EQ(ObjAt(p.get(), 20) & 0xF, 3);
  }
  // Range refusals.
  auto p = ObjScene();
  EXPECT_FALSE(PpuSetOverlayOamRange(p.get(), 0, 1));  // no active rectangle
  std::vector<uint32_t> surf(256);
  ASSERT_TRUE(PpuBindOverlaySurface(p.get(), 4, surf.data(), 1024, 1));
  ASSERT_TRUE(PpuSetOverlayCapture(p.get(), 4, 0, 0, 8, 8, 0));
  EXPECT_FALSE(PpuSetOverlayOamRange(p.get(), 128, 1));
  EXPECT_FALSE(PpuSetOverlayOamRange(p.get(), 100, 29));
  EXPECT_FALSE(PpuSetOverlayOamRange(p.get(), 10, 0));
  EXPECT_TRUE(PpuSetOverlayOamRange(p.get(), 100, 28));
}

struct HookGuard {
  HookGuard() { KvPpuSetRendererHooks(KvObjListHooks()); }
  ~HookGuard() { KvPpuSetRendererHooks(nullptr); }
};

TEST(PpuObj, NativeSliversMaterialiseLikeTheDirectPath) {
  HookGuard guard;
  std::mt19937 rng(7);
  for (int round = 0; round < 40; round++) {
    auto p = ObjScene(uint8_t((rng() % 6) << 5));
    PpuSetExtraSpace(p.get(), (round % 3) * 48);
    p->renderFlags = (round % 4 == 0) ? PPU_RENDER_NO_OBJ_LIMITS : 0;
    for (int i = 0; i < 544; i++) p->oam[i] = uint8_t(rng());
    for (int o = 0; o < 128; o++) p->oam[o * 4 + 1] = uint8_t(rng() % 80);  // crowd the lines
    if (round & 1) {
      uint8_t hints[16];
      for (auto &h : hints) h = uint8_t(rng());
      PpuWsSetOamLeftHints(p.get(), hints);
      PpuWsSetOamRightHints(p.get(), hints);
    }
    for (int y = 0; y < 80; y += 7) {
      p->timeOver = p->rangeOver = 0;
      int direct = Evaluate(p.get(), y);
      std::vector<uint16_t> want(p->objLine, p->objLine + PPU_LINE_ENTRIES);
      uint8_t t0 = p->timeOver, r0 = p->rangeOver;
      p->timeOver = p->rangeOver = 0;
      for (auto &e : p->objLine) e = PPU_EMPTY_ENTRY;
      int native = ppu_recordNativeSprites(p.get(), y);
      EXPECT_EQ(native, direct) << round << " " << y;
      EXPECT_EQ(p->timeOver, t0);
      EXPECT_EQ(p->rangeOver, r0);
      // Block by block through KvObjPixel, then the whole list.
      for (int x = -272; x < 528; x += 3) ASSERT_EQ(KvObjPixel(p.get(), x), want[x + 272]) << round << " " << y << " " << x;
      KvObjMaterialize(p.get());
      ASSERT_EQ(std::vector<uint16_t>(p->objLine, p->objLine + PPU_LINE_ENTRIES), want) << round << " " << y;
    }
  }
}

TEST(PpuObj, SliverListIsBounded) {
  HookGuard guard;
  auto p = ObjScene();
  unsigned dropped0 = KvObjListDropped();
  KvObjBegin(p.get());
  for (int i = 0; i < 1100; i++) KvObjAppend(uint32_t(i & 0xFF) | 0x20800000u, 0x00800000u, 0xFFFF);
  EXPECT_EQ(KvObjListCount(), KV_OBJ_LIST_CAPACITY);
  EXPECT_EQ(KvObjListDropped() - dropped0, 76u);
  // 128 objects of 64 pixels with the limits lifted make exactly a full list.
  auto q = ObjScene(2 << 5);
  q->renderFlags = PPU_RENDER_NO_OBJ_LIMITS;
  for (int o = 0; o < 128; o++) SetObj(q.get(), o, o, 0, 1, 0, true);
  dropped0 = KvObjListDropped();
  EXPECT_EQ(ppu_recordNativeSprites(q.get(), 0), 1);
  EXPECT_EQ(KvObjListCount(), 1024);
  EXPECT_EQ(KvObjListDropped(), dropped0);
  KvObjInvalidate(q.get());
  EXPECT_EQ(KvObjListCount(), 0);
}

}  // namespace

namespace {

TEST(PpuObj, NativeListRule) {
  struct Case {
    const char *name;
    void (*change)(Ppu *);
    bool supported;
  } cases[] = {
      {"mode 1", [](Ppu *) {}, true},
      {"mode 0", [](Ppu *p) { p->bgmode = 0; }, false},
      {"16x16 BG1", [](Ppu *p) { p->bgmode = 0x11; }, false},
      {"16x16 BG4 only", [](Ppu *p) { p->bgmode = 0x81; }, true},
      {"forced blank", [](Ppu *p) { p->inidisp = 0x8F; }, false},
      {"pseudo-hires", [](Ppu *p) { p->setini = 0x08; }, false},
      {"interlace latch", [](Ppu *p) { p->interlaceLatch = 1; }, false},
      {"mosaic on BG1", [](Ppu *p) { p->mosaic = 0x11; }, false},
      {"mosaic size without enables", [](Ppu *p) { p->mosaic = 0x30; }, true},
      {"mirror mask", [](Ppu *p) { p->mirrorMask = 4; }, false},
      {"HUD split", [](Ppu *p) { p->hudSplit = 0x80; }, false},
      {"stretch band", [](Ppu *p) { p->stretchBand[2][1] = 9; }, false},
      {"BG4 overlay", [](Ppu *p) { p->overlaySurface[3] = reinterpret_cast<uint32_t *>(p); }, true},
      {"object overlay", [](Ppu *p) { p->overlaySurface[4] = reinterpret_cast<uint32_t *>(p); }, false},
  };
  for (const auto &c : cases) {
    auto p = ObjScene();
    p->bgmode = 1;
    p->inidisp = 0x0F;
    c.change(p.get());
    EXPECT_EQ(KvNativePpuSupportedRule(p.get()), c.supported) << c.name;
    p->overlaySurface[3] = p->overlaySurface[4] = nullptr;
  }
  EXPECT_FALSE(KvNativePpuSupportedRule(nullptr));
  // Without a renderer installed nothing is supported.
  auto p = ObjScene();
  p->bgmode = 1;
  EXPECT_FALSE(KvNativePpuSupported(p.get()));
}

TEST(PpuObj, DeferredLineRecordsSliversInsteadOfPixels) {
  HookGuard guard;
  auto p = ObjScene();
  p->bgmode = 1;
  p->inidisp = 0x0F;
  p->tm = 0x10;
  std::vector<uint32_t> frame(256 * 8, 0xDEADBEEF);
  ASSERT_TRUE(PpuBeginDrawing(p.get(), frame.data(), 1024, 8, PPU_RENDER_WHOLE_LINE));
  SetObj(p.get(), 0, 40, 4, 3, 0, true);
  KvPpuSkipPixels(1);
  KvPpuDeferObjects(1);
  ppu_runLine(p.get(), 5);
  KvPpuDeferObjects(0);
  KvPpuSkipPixels(0);
  EXPECT_EQ(p->lineHasObjects, 1);
  EXPECT_EQ(KvObjListCount(), 2);                 // two 8-pixel pieces of a 16-pixel object
  EXPECT_EQ(ObjAt(p.get(), 41), PPU_EMPTY_ENTRY);  // nothing drawn by the PPU
  EXPECT_EQ(frame[4 * 256 + 41], 0xDEADBEEFu);
  EXPECT_EQ(KvObjPixel(p.get(), 41) & 0xFF, 0x80 | 3);  // the renderer draws it on demand
  // The next line drops the list; line 0 would first render what is pending.
  ppu_runLine(p.get(), 6);
  EXPECT_EQ(KvObjListCount(), 0);
  EXPECT_EQ(frame[5 * 256 + 41] & 0xFFFFFF, Px(0, 0, 0));  // drawn normally: CGRAM is black
}

}  // namespace

namespace {

TEST(PpuObj, LineCandidatesFollowOamAndSettings) {
  auto p = ObjScene();
  auto other = ObjScene();  // a second PPU sharing the module's candidate cache
  SetObj(p.get(), 9, 20, 0, 1, 0, false);
  SetObj(other.get(), 9, 20, 100, 1, 0, false);
  EXPECT_EQ(Evaluate(p.get(), 5), 1);
  EXPECT_EQ(Evaluate(other.get(), 5), 0);
  EXPECT_EQ(Evaluate(other.get(), 100), 1);
  p->oam[9 * 4 + 1] = 100;  // moved by a direct OAM store
  EXPECT_EQ(Evaluate(p.get(), 5), 0);
  EXPECT_EQ(Evaluate(p.get(), 100), 1);
  EXPECT_EQ(Evaluate(p.get(), 110), 0);
  p->obsel = 5 << 5;  // now 32 pixels tall
  EXPECT_EQ(Evaluate(p.get(), 110), 1);
  p->setini = 0x02;  // OBJ interlace halves the height
  EXPECT_EQ(Evaluate(p.get(), 110), 1);
  EXPECT_EQ(Evaluate(p.get(), 116), 0);
  p->setini = 0;
  p->oam[9 * 4 + 1] = 250;  // wraps past line 255
  EXPECT_EQ(Evaluate(p.get(), 10), 1);
  EXPECT_EQ(Evaluate(p.get(), 26), 0);
  // Priority rotation changes the order, not the set (8-pixel objects again).
  p->obsel = 0;
  SetObj(p.get(), 1, 20, 250, 2, 0, false);
  Evaluate(p.get(), 1);
  EXPECT_EQ(ObjAt(p.get(), 20) & 0xF, 2);
  p->oamaddh = 0x80;
  p->oamaddl = 0x12;  // object 9 first
  Evaluate(p.get(), 1);
  EXPECT_EQ(ObjAt(p.get(), 20) & 0xF, 1);
}

// A large object's pieces wrap within the 256 tiles of its name table: rows past tile row $F
// continue at row 0 and columns past $F at column 0, never reaching the other table.
TEST(PpuObj, PieceTileNumbersWrapWithinTheNameTable) {
  for (int table = 0; table < 2; table++) {
    auto p = ObjScene();  // small 8, large 16; table 1 directly follows table 0
    int base = table * 0x1000;
    PutSolidTile(p.get(), 4, base, 0xFF, 2);
    PutSolidTile(p.get(), 4, base, 0xF0, 3);
    PutSolidTile(p.get(), 4, base, 0x0F, 4);
    PutSolidTile(p.get(), 4, base, 0x00, 5);
    PutSolidTile(p.get(), 4, base, 0x100, 9);  // what a carry into bit 8 would reach
    PutSolidTile(p.get(), 4, base, 0x10F, 9);
    SetObj(p.get(), 0, 60, 40, 0xFF, uint8_t(table), true);
    Evaluate(p.get(), 40);  // row 0: tiles $FF, $F0
    EXPECT_EQ(ObjAt(p.get(), 60) & 0xF, 2) << table;
    EXPECT_EQ(ObjAt(p.get(), 68) & 0xF, 3) << table;
    Evaluate(p.get(), 48);  // row 8: tiles $0F, $00 of the same table
    EXPECT_EQ(ObjAt(p.get(), 60) & 0xF, 4) << table;
    EXPECT_EQ(ObjAt(p.get(), 68) & 0xF, 5) << table;
  }
}

}  // namespace
