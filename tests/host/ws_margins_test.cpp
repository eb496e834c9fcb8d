// The host's widescreen margins on hand-built PPU states run through the beam driver: the
// per-frame choices (render flags, BG-margin pass, clamp mask), the backdrop fill, the
// BG-margin and OBJ-clip passes at several widths, and the three V-blank fills.
#include <gtest/gtest.h>

#include <cstring>

#include "support/fixtures.h"
#include "ws_machine.h"

using kvtest::Bgr;
using kvtest::Out;
using kvtest::WsMachine;

namespace {

constexpr int kMap1 = 0x0400, kMap2 = 0x0800, kMap3 = 0x0C00, kMap4 = 0x1000;
constexpr int kChr = 0x2000;

TEST(WsMargins, FrameChoicesOfRenderFlagsAndTheBgMarginPass) {
  struct Case {
    const char *name;
    uint8_t mode, tm, bgsc[4], cgadsub, cgwsel;
    bool pass;
    int layer;
    uint32_t flags;
  } cases[] = {
      {"mode 1 screen: no pass, whole-line renderer", 1, 0x13, {0x04, 0x08, 0x0C, 0x10}, 0, 0, false, 1, 9},
      {"mode 1 with half colour math on the sub screen: per-pixel",
       1,
       0x13,
       {0x04, 0x08, 0x0C, 0x10},
       0x41,
       0x02,
       false,
       1,
       8},
      {"mode 0, BG1 and BG2 64 columns wide: no pass", 0, 0x03, {0x05, 0x09, 0x0C, 0x10}, 0, 0, false, 1, 8},
      {"mode 0, BG2 32 columns: BG2 drawn into the margins", 0, 0x03, {0x05, 0x08, 0x0C, 0x10}, 0, 0, true, 1, 8},
      {"mode 0, BG3 on TM and 32 columns: BG3", 0, 0x07, {0x05, 0x09, 0x0C, 0x10}, 0, 0, true, 2, 8},
      {"mode 0, BG4 on TM with a 32-column map: BG4", 0, 0x0B, {0x05, 0x09, 0x0C, 0x10}, 0, 0, true, 3, 8},
      {"mode 0, only BG4, 64 columns: no pass", 0, 0x08, {0x04, 0x08, 0x0C, 0x11}, 0, 0, false, 3, 8},
  };
  for (const Case &c : cases) {
    WsMachine m(96);
    m.ppu->bgmode = c.mode;
    m.ppu->tm = c.tm;
    std::memcpy(m.ppu->bgsc, c.bgsc, 4);
    m.ppu->cgadsub = c.cgadsub;
    m.ppu->cgwsel = c.cgwsel;
    kv_ws_frame_start(&m.host);
    int layer = -1;
    EXPECT_EQ(kv_ws_bg_margins(&layer), c.pass) << c.name;
    EXPECT_EQ(layer, c.layer) << c.name;
    EXPECT_EQ(kv_ws_render_flags(), c.flags) << c.name;
    EXPECT_EQ(m.ppu->renderFlags, c.flags) << c.name << ": bound with the frame buffer";
    // The clamp mask: every layer with a 32-column map.
    uint8_t clamp = 0;
    for (int l = 0; l < 4; l++) clamp |= (c.bgsc[l] & 1) ? 0 : uint8_t(1 << l);
    EXPECT_EQ(kv_ws_clamp_now(), clamp) << c.name;
    EXPECT_EQ(m.ppu->clampMask, clamp) << c.name;
  }
}

// The compositor of a frame by BG mode, direct colour (CGWSEL bit 0) and EXTBG (SETINI bit
// 6): the whole-line one (render flag bit 0) does not model the last two, so frames that
// show them go to the per-pixel one.
TEST(WsMargins, DirectColourAndExtbgFramesGoToThePerPixelCompositor) {
  struct Case {
    uint8_t mode, cgwsel, setini;
    bool whole;
  } cases[] = {
      {1, 0x01, 0x00, true},  {1, 0x00, 0x40, true},  {2, 0x01, 0x40, true}, {3, 0x00, 0x00, true},
      {3, 0x01, 0x00, false}, {4, 0x00, 0x00, true},  {4, 0x01, 0x00, false}, {4, 0x00, 0x40, true},
      {5, 0x01, 0x00, true},  {6, 0x01, 0x40, true},  {7, 0x00, 0x00, true},  {7, 0x01, 0x00, false},
      {7, 0x00, 0x40, false}, {7, 0x01, 0x40, false}, {0, 0x01, 0x00, false},
  };
  for (const Case &c : cases) {
    WsMachine m(96);
    m.ppu->bgmode = c.mode;
    m.ppu->tm = 0x01;
    m.ppu->cgwsel = c.cgwsel;
    m.ppu->setini = c.setini;
    kv_ws_frame_start(&m.host);
    EXPECT_EQ((kv_ws_render_flags() & PPU_RENDER_WHOLE_LINE) != 0, c.whole)
        << "mode " << int(c.mode) << ", CGWSEL 0x" << std::hex << int(c.cgwsel) << ", SETINI 0x" << int(c.setini);
  }
}

// Mode 1, BG1 of solid red tiles on a dark blue backdrop; the fills after the frame are off
// so that the line work alone shows.
void RedBg1(WsMachine &m, bool wide_map) {
  m.ppu->bgmode = 1;
  m.ppu->tm = 0x01;
  m.ppu->bgsc[0] = uint8_t(kMap1 >> 8 | (wide_map ? 1 : 0));
  m.ppu->bg12nba = kChr >> 12;
  m.SolidTile(4, kChr, 1, 1);
  m.FillMap(kMap1, 1, 2);
  m.ppu->cgram[0] = Bgr(0, 0, 12);
  m.ppu->cgram[1] = Bgr(31, 0, 0);
}

TEST(WsMargins, ClampedLayersLeaveTheBackdropInTheMarginsAtEveryWidth) {
  const uint32_t red = Out(31, 0, 0), blue = Out(0, 0, 12);
  struct Case {
    const char *name;
    bool wide_map, clamp_switch, blank;
    uint32_t margin;  // full 32 bits
  } cases[] = {
      {"32-column map: clamped, backdrop", false, false, false, 0xFF000000u | blue},
      {"64-column map: the PPU continues it", true, false, false, red},
      {"KV_WS_CLAMP=15 clamps even the wide map", true, true, false, 0xFF000000u | blue},
      {"forced blank: opaque black", false, false, true, 0xFF000000u},
  };
  for (int extra : {0, 96, 272}) {
    for (const Case &c : cases) {
      WsMachine m(extra, [&](KvWsSwitches &sw) {
        sw.fill = 0;
        if (c.clamp_switch) {
          sw.clamp_auto = 1;
          sw.clamp = 15;
        }
      });
      RedBg1(m, c.wide_map);
      if (c.blank) m.ppu->inidisp = 0x8F;
      m.Frame();
      for (int y : {0, 100, 223}) {
        if (!c.blank) {
          EXPECT_EQ(m.At(extra + 128, y), red) << c.name << " extra " << extra;
        }
        for (int x : {0, extra - 1, m.W() - extra, m.W() - 1}) {
          if (extra == 0) break;
          const uint32_t got = c.margin == red ? m.At(x, y) : m.Full(x, y);
          EXPECT_EQ(got, c.margin) << c.name << " extra " << extra << " x " << x << " y " << y;
        }
      }
    }
  }
}

TEST(WsMargins, BgMarginPassDrawsOnlyItsLayerIntoTheMargins) {
  // Mode 0: BG1 (64 columns, red) over BG2 (32 columns, green). The PPU would continue BG1;
  // the pass puts BG2 alone into the margins.
  const uint32_t red = Out(31, 0, 0), green = Out(0, 31, 0);
  for (int extra : {0, 96, 272}) {
    WsMachine m(extra, [](KvWsSwitches &sw) { sw.fill = 0; });
    m.ppu->bgmode = 0;
    m.ppu->tm = 0x03;
    m.ppu->bgsc[0] = kMap1 >> 8 | 1;
    m.ppu->bgsc[1] = kMap3 >> 8;
    m.ppu->bg12nba = uint8_t(kChr >> 12 | (kChr >> 12) << 4);
    m.SolidTile(2, kChr, 1, 1);
    m.FillMap(kMap1, 1, 2);
    m.FillMap(kMap3, 1);
    m.ppu->cgram[1] = Bgr(31, 0, 0);
    m.ppu->cgram[33] = Bgr(0, 31, 0);
    m.Frame();
    int layer = -1;
    EXPECT_EQ(kv_ws_bg_margins(&layer), extra > 0);
    EXPECT_EQ(m.At(extra + 10, 50), red);
    EXPECT_EQ(m.At(extra + 250, 200), red);
    for (int x : {0, extra / 2, extra - 1, m.W() - extra, m.W() - 1}) {
      if (extra == 0) break;
      for (int y : {0, 111, 223}) EXPECT_EQ(m.At(x, y), green) << "extra " << extra << " x " << x;
    }
  }
}

TEST(WsMargins, ObjClipPassKeepsObjectsOutOfTheMargins) {
  const uint32_t white = Out(31, 31, 31), red = Out(31, 0, 0);
  for (bool clip : {false, true}) {
    WsMachine m(96, [&](KvWsSwitches &sw) {
      sw.fill = 0;
      sw.obj_clip = clip;
      sw.oam_strict = 0;  // no hint sets: an object whose X lies in the right margin is drawn there
    });
    RedBg1(m, true);
    m.ppu->tm = 0x11;
    m.ppu->obsel = 0x03;  // object characters at word $6000
    m.SolidTile(4, 0x6000, 0, 1);
    m.ppu->cgram[129] = Bgr(31, 31, 31);
    m.Object(0, 300, 60, 0, 0x30);  // in the right margin
    m.Object(1, 100, 60, 0, 0x30);  // in the core
    m.Frame();
    const int right = 96 + 300, core = 96 + 100;
    EXPECT_EQ(m.At(core + 3, 63), white) << "clip " << clip;
    EXPECT_EQ(m.At(right + 3, 63), clip ? red : white) << "clip " << clip;
  }
}

// ---- V-blank fills: the frame buffer written by hand, then the fills -------------------------

struct FillCase {
  WsMachine m;
  explicit FillCase(int extra) : m(extra) {
    m.ppu->inidisp = 0x0F;
    m.ppu->cgram[0] = 0;  // black backdrop
    g_kv_ws.clamp_now = 0;
    g_kv_ws.bg_margins = 0;
  }
};

TEST(WsMargins, UniformEdgeFillGivesFlatMarginsTheEdgeColour) {
  for (int extra : {96, 272}) {
    FillCase f(extra);
    WsMachine &m = f.m;
    const uint32_t blue = 0xFF102060u;
    for (int y = 0; y < 224; y++)
      for (int x = 0; x < m.W(); x++) {
        const bool core = x >= extra && x < extra + 256;
        // 200 rows with flat dark blue edges, 24 rows with a ragged core
        m.Px(x, y) = core ? (y < 200 ? blue : 0xFF000000u | uint32_t(x * 7 + y)) : 0xFF000000u;
      }
    kv_ws_vblank_fills(&m.host);
    EXPECT_EQ(m.Full(0, 10), blue);
    EXPECT_EQ(m.Full(extra - 1, 199), blue);
    EXPECT_EQ(m.Full(m.W() - 1, 0), blue);
    EXPECT_EQ(m.Full(0, 210), 0xFF000000u) << "rows without flat edges keep their margins";
  }
}

TEST(WsMargins, TextureFillMirrorsTheCoreStripWithPeriod32) {
  for (int extra : {96, 272}) {
    FillCase f(extra);
    WsMachine &m = f.m;
    uint32_t strip[16];
    for (int i = 0; i < 16; i++)
      strip[i] = 0xFF000000u | (i % 4 == 0 ? 0x605040u : i % 4 == 1 ? 0x504030u : i % 4 == 2 ? 0x403020u : 0x302010u);
    for (int y = 0; y < 224; y++)
      for (int x = 0; x < m.W(); x++) m.Px(x, y) = (x >= extra && x < extra + 16) ? strip[x - extra] : 0xFF000000u;
    kv_ws_vblank_fills(&m.host);
    for (int k = 0; k < extra; k++) {
      const int t = k % 32 < 16 ? k % 32 : 31 - k % 32;
      ASSERT_EQ(m.Full(extra - 1 - k, 50), strip[t]) << "left k " << k << " extra " << extra;
      ASSERT_EQ(m.Full(m.W() - extra + k, 50), strip[t]) << "right k " << k << " extra " << extra;
    }
  }
}

TEST(WsMargins, TextureFillTakesABusyRowFromTheStripCachedOnTheSameScreen) {
  FillCase f(96);
  WsMachine &m = f.m;
  auto paint = [&](int colours) {
    for (int y = 0; y < 224; y++)
      for (int x = 0; x < m.W(); x++)
        m.Px(x, y) =
            (x >= 96 && x < 96 + 16) ? 0xFF000000u | uint32_t(0x202020 + 0x080808 * ((x - 96) % colours)) : 0xFF000000u;
  };
  m.Screen(4);
  paint(4);
  kv_ws_vblank_fills(&m.host);
  const uint32_t cached = m.Full(95, 7);
  EXPECT_EQ(cached, 0xFF202020u);
  paint(5);  // five colours: not a texture, but the row's strip from the earlier frame stands
  kv_ws_vblank_fills(&m.host);
  EXPECT_EQ(m.Full(95, 7), cached);
  EXPECT_EQ(m.Full(94, 7), 0xFF282828u);
  m.Screen(5);  // another screen: the cache is dropped
  paint(5);
  kv_ws_vblank_fills(&m.host);
  EXPECT_EQ(m.Full(95, 7), 0xFF000000u);
}

TEST(WsMargins, EdgePeriodFillRepeatsTheTopSixteenRows) {
  FillCase f(96);
  WsMachine &m = f.m;
  g_kv_ws.bg_margins = 1;
  g_kv_ws.clamp_now = 0x0F;  // no texture fill
  for (int y = 0; y < 224; y++)
    for (int x = 0; x < m.W(); x++) m.Px(x, y) = 0xFF000000u | uint32_t(y << 8 | (x & 0xFF));
  // row 40 has a reddish left edge: it keeps its margins
  for (int x = 0; x < 8; x++) m.Px(x, 40) = 0xFF802020u;
  kv_ws_vblank_fills(&m.host);
  EXPECT_EQ(m.Full(5, 37), m.Full(5, 5));
  EXPECT_EQ(m.Full(m.W() - 1, 223), 0xFF000000u | uint32_t(15 << 8 | ((m.W() - 1) & 0xFF)));
  EXPECT_EQ(m.Full(3, 40), 0xFF802020u);
  EXPECT_EQ(m.Full(100, 37), 0xFF000000u | uint32_t(37 << 8 | 100)) << "the core is left alone";
}

TEST(WsMargins, FillsSwitchedOffOrWithoutMarginsChangeNothing) {
  for (int extra : {0, 96}) {
    WsMachine m(extra, [extra](KvWsSwitches &sw) { sw.fill = extra == 0; });
    g_kv_ws.clamp_now = 0;
    for (size_t i = 0; i < m.pixels.size(); i++) m.pixels[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    const std::vector<uint32_t> before = m.pixels;
    kv_ws_vblank_fills(&m.host);
    EXPECT_EQ(m.pixels, before) << "extra " << extra;
  }
}

}  // namespace
