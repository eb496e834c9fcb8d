// The per-pixel compositor (mask logic, halving, direct colour, layer order) and the raster log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "scene.h"

using namespace ppt;

namespace {

TEST(PpuPixel, WindowMaskLogic) {
  struct Case {
    uint8_t logic;
    bool masked20, masked75, masked120, masked160;
  } cases[] = {
      {0, true, true, true, false},   // OR
      {1, false, true, false, false}, // AND: only the overlap
      {2, true, false, true, false},  // XOR
      {3, false, true, false, true},  // XNOR
  };
  for (const auto &c : cases) {
    Scene s(0, 225, 0);
    s->tm = 1;
    s->tmw = 1;
    // Enables both windows for BG1, neither inverted. They span 0-99 and 50-149, so pixel 20 is in
    // the first only, 75 in both, 120 in the second only and 160 in neither: one sample for each
    // input pair of the logic.
    s->w12sel = 0x0A;
    s->wh[0] = 0;
    s->wh[1] = 99;
    s->wh[2] = 50;
    s->wh[3] = 149;
    s->wbglog = c.logic;
    ppu_runLine(s.p.get(), 1);
    uint32_t bd = Px(0, 0, 4), bg = Px(5, 20, 30);
    EXPECT_EQ(s.px(20, 1), c.masked20 ? bd : bg) << int(c.logic);
    EXPECT_EQ(s.px(75, 1), c.masked75 ? bd : bg) << int(c.logic);
    EXPECT_EQ(s.px(120, 1), c.masked120 ? bd : bg) << int(c.logic);
    EXPECT_EQ(s.px(160, 1), c.masked160 ? bd : bg) << int(c.logic);
  }
}

// The main pixel is (5, 20, 30) and the fixed colour (10, 10, 10). Half add gives 15/2, 30/2 and
// 40/2, or (7, 15, 20): blue is halved before the limit of 31 applies. Full add clamps 40 to 31,
// and subtraction stops at 0, so 5 - 10 leaves 0.
TEST(PpuPixel, HalvingRules) {
  struct Case {
    const char *name;
    uint8_t cgwsel, cgadsub;
    bool subTransparent;
    uint32_t expect;
  } cases[] = {
      {"half subtract, transparent sub: fixed colour, no halving", 0x02, 0xC1, true, Px(0, 10, 20)},
      {"half subtract, opaque sub", 0x02, 0xC1, false, Px(2, 9, 13)},
      {"half add fixed", 0x00, 0x41, false, Px(7, 15, 20)},
      {"add saturates", 0x00, 0x01, false, Px(15, 30, 31)},
  };
  for (const auto &c : cases) {
    Scene s(0, 225, 0);
    s->tm = 1;
    s->ts = 2;
    s->cgwsel = c.cgwsel;
    s->cgadsub = c.cgadsub;
    s->coldata = Rgb(10, 10, 10);
    // Pixel 10 lies in map column 1 (pixels 8-15), so blanking this single BG2 entry is enough to
    // open the sub screen there.
    if (c.subTransparent) PutMap(s.p.get(), kMap2, 1, 0, 0);
    ppu_runLine(s.p.get(), 1);
    EXPECT_EQ(s.px(10, 1), c.expect) << c.name;
  }
}

TEST(PpuPixel, DirectColourInMode3) {
  Scene s(0, 225, 0);
  s->bgmode = 3;
  s->tm = 1;
  s->cgwsel = 0x01;
  PutSolidTile(s.p.get(), 8, kChr1, 3, 0xFF);
  FillMap(s.p.get(), kMap1, uint16_t(3 | 7 << 10));
  int r, g, b;
  // Direct colour splits 0xFF as BBGGGRRR and adds one palette bit to each channel. With palette
  // 7, red and green are 7 * 4 + 2 = 30 and blue is 3 * 8 + 4 = 28. The return value 0 names BG1.
  EXPECT_EQ(ppu_resolve_pixel(s.p.get(), 10, 1, 0, &r, &g, &b), 0);
  EXPECT_EQ(r, 30);
  EXPECT_EQ(g, 30);
  EXPECT_EQ(b, 28);
  s->cgwsel = 0;  // through CGRAM otherwise
  s->cgram[0xFF] = Rgb(1, 2, 3);
  ppu_resolve_pixel(s.p.get(), 10, 1, 0, &r, &g, &b);
  EXPECT_EQ(r + g + b, 6);
}

TEST(PpuPixel, LayerOrderOfMode1) {
  for (bool bg3High : {false, true}) {
    Scene s(0, 225, 0);
    s->bgmode = uint8_t(1 | (bg3High ? 8 : 0));
    s->tm = 0x15;
    FillMap(s.p.get(), kMap3, 0x2001 | 2 << 10);  // BG3 priority 1
    FillMap(s.p.get(), kMap1, 0x0001);            // BG1 priority 0
    // Objects are resolved from the line buffer, so the test clears it and places one entry by
    // hand instead of going through OAM. Pixel 4 then has an object and pixel 5 has none.
    for (auto &e : s->objLine) e = PPU_EMPTY_ENTRY;
    s->objLine[PPU_LINE_ORIGIN + 4] = 0xE681;  // priority-3 object, palette 0;
    int r, g, b;
    // With BGMODE bit 3 set, a priority-1 BG3 pixel beats even the priority-3 object. Without it
    // the object wins at pixel 4 and BG1 at pixel 5. The palette-0 object is reported as 6, not as
    // the 4 used in the layer tables.
    EXPECT_EQ(ppu_resolve_pixel(s.p.get(), 4, 1, 0, &r, &g, &b), bg3High ? 2 : 6);
    EXPECT_EQ(ppu_resolve_pixel(s.p.get(), 5, 1, 0, &r, &g, &b), bg3High ? 2 : 0);
  }
  // The tables agree with their counts.
  for (int m = 0; m < 10; m++)
    for (int j = 0; j < layer_count_per_mode[m]; j++) {
      EXPECT_LE(layers_per_mode[m][j], 4);
      EXPECT_LE(priorities_per_mode[m][j], 3);
    }
}

TEST(PpuRaster, RecordReplayAndDump) {
  auto p = MakePpu();
  p->inidisp = 0x0F;
  p->tm = 0x13;
  p->hofs[0] = 3;
  p->vofs[0] = 4;
  ppu_rasterBegin(p.get());
  ppu_rasterRecord(0x2100, 10, 0x80);
  // TM was 0x13 at the start, so the 0x11 expected in the dump's base shows that a write outside
  // the picture changes the snapshot and adds no entry.
  ppu_rasterRecord(0x212C, 0, 0x11);    // outside lines 1-224: base snapshot
  ppu_rasterRecord(0x2131, 225, 0x42);  // likewise
  ppu_rasterRecord(0x4300, 12, 0x01);   // not a recorded register
  ppu_rasterRecord(0x420C, 20, 0x01);
  char buf[512];
  size_t n = ppu_rasterDebugDump(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n),
            "{\"count\":2,\"armed\":1,\"base\":{\"inidisp\":\"0x0F\",\"tm\":\"0x11\",\"tmw\":\"0x00\",\"cgadsub\":\"0x42\","
            "\"bg1h\":3,\"bg1v\":4},\"entries\":[{\"l\":10,\"r\":\"0x2100\",\"v\":\"0x80\"},"
            "{\"l\":20,\"r\":\"0x420C\",\"v\":\"0x01\"}]}");
  // Spoils the live register, so the 0x0F seen after ppu_rasterRenderBegin can only come from the
  // recorded base.
  p->inidisp = 0;
  ppu_rasterRenderBegin(p.get());
  EXPECT_EQ(p->inidisp, 0x0F);
  EXPECT_EQ(p->tm, 0x11);
  ppu_rasterApplyLine(p.get(), 10);
  EXPECT_EQ(p->inidisp, 0x80);
  uint8_t v = 0;
  EXPECT_EQ(ppu_rasterTakeHdmaen(&v), 0);
  ppu_rasterApplyLine(p.get(), 30);
  EXPECT_EQ(ppu_rasterTakeHdmaen(&v), 1);
  EXPECT_EQ(v, 0x01);
  EXPECT_EQ(ppu_rasterTakeHdmaen(&v), 0);
  // A 257th entry is dropped.
  ppu_rasterBegin(p.get());
  for (int i = 0; i < 257; i++) ppu_rasterRecord(0x212E, 1 + i % 224, uint8_t(i));
  n = ppu_rasterDebugDump(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, 11), "{\"count\":25");
}

TEST(PpuRaster, DumpStaysInsideAnyBuffer) {
  auto p = MakePpu();
  ppu_rasterBegin(p.get());
  for (int i = 0; i < 40; i++) ppu_rasterRecord(0x2100, 1 + i, uint8_t(i));
  std::vector<char> full(8192);
  size_t total = ppu_rasterDebugDump(full.data(), full.size());
  ASSERT_GT(total, 200u);
  EXPECT_EQ(full[total - 1], '}');
  // Tries each size from 0 to just past the full text, so the cut falls at every possible place in
  // the JSON. The 32 extra bytes hold a pattern that shows any write beyond the size passed in.
  for (size_t size = 0; size < total + 8; size++) {
    std::vector<char> buf(size + 32, '\x7E');
    size_t n = ppu_rasterDebugDump(buf.data(), size);
    if (size == 0) {
      EXPECT_EQ(n, 0u);
    } else {
      ASSERT_LT(n, size) << size;
      EXPECT_EQ(buf[n], '\0') << size;
    }
    for (size_t i = size; i < buf.size(); i++) ASSERT_EQ(buf[i], '\x7E') << "size " << size << " byte " << i;
  }
}

}  // namespace
