// The menu backdrop widening (the wood-grain pass map and its choice of layer) and the margin
// sprites (title lights, object hint sets, the selector's tilemap) on hand-built PPU states.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/fixtures.h"
#include "ws_machine.h"

using kvtest::Bgr;
using kvtest::HintBit;
using kvtest::Out;
using kvtest::WsMachine;

namespace {

constexpr int kMap1 = 0x0400, kMap2 = 0x0800;
constexpr int kChr1 = 0x2000, kChr2 = 0x4000;

// A wood word of group `group` (tiles 32 + 16 x group ..): tile (32 + 16 group + (k & 15)).
uint16_t Wood(int group, int k) { return uint16_t(32 + 16 * group + (k & 15)); }

// A 32 x 32 backdrop whose row r holds the group's tiles shifted by r.
void WoodMap(uint16_t *map, int group = 0) {
  for (int r = 0; r < 32; r++)
    for (int c = 0; c < 32; c++) map[r * 32 + c] = Wood(group, c + r);
}

// The backdrop on BG2 (mode 1, 4 bits a pixel): the group's tiles in solid colours (tile k in
// CGRAM 1 + k mod 15: 15 colours, tiles 0 and 15 share one), with BG1 (red) over it.
void WoodScreen(WsMachine &m) {
  Ppu *p = m.ppu;
  p->bgmode = 1;
  p->tm = 0x03;
  p->bgsc[0] = kMap1 >> 8;
  p->bgsc[1] = kMap2 >> 8;
  p->bg12nba = uint8_t(kChr1 >> 12 | (kChr2 >> 12) << 4);
  for (int k = 0; k < 16; k++) {
    m.SolidTile(4, kChr2, 32 + k, 1 + k % 15);
    p->cgram[1 + k % 15] = Bgr(k % 15 * 2, 31 - k % 15, 8);
  }
  WoodMap(p->vram + kMap2);
  m.SolidTile(4, kChr1, 1, 1);
  // BG1: a red block in the middle of the core only
  for (int r = 10; r < 20; r++)
    for (int c = 8; c < 24; c++) p->vram[kMap1 + r * 32 + c] = uint16_t(1 | 1 << 10);
  p->cgram[17] = Bgr(31, 0, 0);
}

uint32_t WoodColour(int k) { return Out((k & 15) % 15 * 2, 31 - (k & 15) % 15, 8); }

TEST(WsBackdrop, WoodLikeMapsAndTheirEnds) {
  uint16_t map[1024];
  WoodMap(map);
  EXPECT_TRUE(wood_map_ok(map));
  uint16_t flipped[1024];
  for (int i = 0; i < 1024; i++) flipped[i] = uint16_t(map[i] | 0x4000);
  EXPECT_FALSE(wood_map_ok(flipped)) << "flipped tiles are not wood";
  uint16_t text[1024];
  for (int i = 0; i < 1024; i++) text[i] = uint16_t(i % 40);
  EXPECT_FALSE(wood_map_ok(text));

  // Rows that repeat every 4 rows; row 5's ends are broken: they come from row 1, the first
  // row of the same phase with good ends (keeping row 5's own high bits where it is wood).
  uint16_t period[1024];
  for (int r = 0; r < 32; r++)
    for (int c = 0; c < 32; c++) period[r * 32 + c] = Wood(0, c + (r % 4) * 3);
  period[5 * 32 + 0] = 7;                            // not wood
  period[5 * 32 + 31] = uint16_t(Wood(0, 9) | 0x1C00);  // wood, but not following column 30
  EXPECT_EQ(wood_end(period, 5, 0, 1, 4), period[1 * 32 + 0]);
  EXPECT_EQ(wood_end(period, 5, 31, -1, 4), uint16_t(0x1C00 | (period[1 * 32 + 31] & 0x3FF)));
  EXPECT_EQ(wood_end(period, 2, 0, 1, 4), period[2 * 32 + 0]) << "a good end is its own";
}

TEST(WsBackdrop, BackdropLayerContinuesIntoTheMarginsAtEveryWidth) {
  for (int extra : {0, 96, 272}) {
    WsMachine m(extra, [](KvWsSwitches &sw) { sw.fill = 0; });
    WoodScreen(m);
    m.Frame();
    if (extra == 0) {
      EXPECT_EQ(kv_ws_wood_pass_layer(), -1) << "nothing to widen without margins";
      continue;
    }
    EXPECT_EQ(kv_ws_wood_pass_layer(), 1);
    EXPECT_EQ(kv_ws_clamp_now() & 2, 0) << "the pass layer is not clamped";
    EXPECT_EQ(kv_ws_clamp_now() & 1, 1);
    EXPECT_EQ(m.At(extra + 8 * 12 + 3, 8 * 15 + 2), Out(31, 0, 0)) << "BG1 in the core";
    for (int y : {0, 77, 223}) {  // frame row y shows the layer's line y + 1
      for (int x = -extra; x < 256 + extra; x += (x >= 0 && x < 256) ? 256 : 5) {
        const int column = x >= 0 ? x / 8 : -((-x + 7) / 8);
        ASSERT_EQ(m.At(extra + x, y), WoodColour(column + (y + 1) / 8)) << "extra " << extra << " x " << x << " y " << y;
      }
    }
    if (extra == 96) kvtest::WritePng(kvtest::OutputDir() + "/ws_backdrop_96.png", m.pixels.data(), m.W(), 224, m.W());
  }
}

TEST(WsBackdrop, MapStillBeingDrawnKeepsTheLastStablePassMap) {
  WsMachine m(96, [](KvWsSwitches &sw) { sw.fill = 0; });
  WoodScreen(m);
  m.Frame();
  uint16_t stable[1024];
  std::memcpy(stable, kv_ws_wood_pass_map(), sizeof stable);
  // The game rewrites the map with another group, changing column 0 from frame to frame.
  WoodMap(m.ppu->vram + kMap2, 1);
  m.ppu->vram[kMap2] = Wood(1, 5);
  m.Frame();
  EXPECT_EQ(std::memcmp(stable, kv_ws_wood_pass_map(), sizeof stable), 0);
  m.ppu->vram[kMap2] = Wood(1, 0);
  m.Frame();
  EXPECT_EQ(std::memcmp(stable, kv_ws_wood_pass_map(), sizeof stable), 0);
  m.Frame();  // the same column 0 twice: stable, rebuilt from group 1
  EXPECT_EQ(kv_ws_wood_pass_map()[0] & 0x3F0, Wood(1, 0) & 0x3F0);
}

TEST(WsBackdrop, WideMapWhoseMarginsAreDrawnIsLeftAlone) {
  WsMachine m(96, [](KvWsSwitches &sw) { sw.fill = 0; });
  WoodScreen(m);
  m.ppu->bgsc[1] = kMap2 >> 8 | 1;
  for (int i = 0; i < 1024; i++) m.ppu->vram[kMap2 + 1024 + i] = 0;
  m.Frame();
  EXPECT_EQ(kv_ws_wood_pass_layer(), 1) << "off-screen columns blank: widened";
  for (int i = 0; i < 1024; i++) m.ppu->vram[kMap2 + 1024 + i] = Wood(0, i);
  m.Frame();
  EXPECT_EQ(kv_ws_wood_pass_layer(), -1) << "wide-margins-already-drawn";
}

// ---- Margin sprites ------------------------------------------------------------------------

TEST(WsSprites, TitleLightsContinueIntoBothMargins) {
  WsMachine m(64);
  m.Screen(1);
  for (int i = 0; i < 5; i++) m.Object(i, 64 + 32 * i, 180, 5, 0x30);
  kv_ws_frame_start(&m.host);
  const int want[] = {32, 0, -32, -64, -96, 224, 256, 288, 320};
  for (int i = 0; i < 9; i++) {
    const int slot = 127 - i;
    EXPECT_EQ(m.ObjX9(slot), want[i] & 0x1FF) << "slot " << slot;
    EXPECT_EQ(m.ObjY(slot), 180);
    EXPECT_EQ(HintBit(kv_ws_left_hints(), slot), want[i] < 0) << "slot " << slot;
  }
  EXPECT_EQ(m.ObjY(118), 0xF0) << "nothing more";
  // On the title every object belongs to the right margin, and the history holds nothing.
  EXPECT_TRUE(HintBit(kv_ws_right_hints(), 3));
  EXPECT_EQ(m.ppu->holdEnable, 0);
  EXPECT_EQ(m.ppu->rightHintsPresent, 1);
}

TEST(WsSprites, LightsNeedThreeObjectsAndAPitchOf128AtMost) {
  struct Case {
    const char *name;
    int count, pitch;
  } cases[] = {{"two lights", 2, 32}, {"pitch 129", 3, 129}};
  for (const Case &c : cases) {
    WsMachine m(96);
    m.Screen(1);
    for (int i = 0; i < c.count; i++) m.Object(i, 10 + c.pitch * i, 180, 5, 0x30);
    kv_ws_frame_start(&m.host);
    EXPECT_EQ(m.ObjY(127), 0xF0) << c.name;
  }
}

TEST(WsSprites, HintSetsFollowTheStrictSwitchAndTheWidth) {
  struct Case {
    const char *name;
    int extra;
    bool strict;
    uint8_t screen;
    int hold;  // the history's hold-enable flag after the frame start (7: untouched)
    bool hints;
  } cases[] = {
      {"strict selector: hold off", 96, true, 10, 0, true},
      {"KV_WS_OAM=0 on the selector: hold on, no hints", 96, false, 10, 1, false},
      {"KV_WS_OAM=0 on the title: hold off", 96, false, 1, 0, false},
      {"KV_WS_OAM=0 in a menu", 96, false, 4, 1, false},
      {"no margins: the step does not run", 0, true, 4, 7, false},
  };
  for (const Case &c : cases) {
    WsMachine m(c.extra, [&](KvWsSwitches &sw) { sw.oam_strict = c.strict; });
    m.Screen(c.screen);
    m.ppu->holdEnable = 7;
    m.ppu->rightHintsPresent = m.ppu->leftHintsPresent = 0;
    kv_ws_frame_start(&m.host);
    EXPECT_EQ(m.ppu->holdEnable, c.hold) << c.name;
    EXPECT_EQ(m.ppu->rightHintsPresent != 0, c.hints) << c.name;
    EXPECT_EQ(m.ppu->leftHintsPresent != 0, c.hints) << c.name;
  }
}

TEST(WsSprites, TitleLatchLastsThroughTheFadeIntoTheNextScreen) {
  WsMachine m(96);
  m.Screen(1);
  kv_ws_frame_start(&m.host);
  m.Screen(2);
  kv_ws_frame_start(&m.host);
  EXPECT_EQ(m.ppu->holdEnable, 0) << "still the title while the display is lit";
  m.ppu->inidisp = 0x80;
  kv_ws_frame_start(&m.host);
  EXPECT_EQ(m.ppu->holdEnable, 1) << "blanked: the latch is gone";
}

TEST(WsSprites, SelectorBackdropPatternReachesTheMapEdge) {
  WsMachine m(96);
  m.ppu->bgsc[0] = 0x31 | 0x02;  // map at word $3000, 64 columns
  uint16_t *block = m.ppu->vram + 0x3000 + 1024;
  for (int r = 0; r < 32; r++) block[r * 32 + 9] = uint16_t(0x0400 | Wood(1, r));
  block[5 * 32 + 9] = 3;  // no seed on row 5 in this frame
  selector_extend_tilemap(&m.host);
  for (int c = 13; c < 32; c++) EXPECT_EQ(block[0 * 32 + c], uint16_t(0x0400 | Wood(1, c - 9))) << c;
  EXPECT_EQ(block[5 * 32 + 13], 0) << "no seed yet on row 5";
  block[5 * 32 + 9] = Wood(1, 2);
  selector_extend_tilemap(&m.host);
  block[5 * 32 + 9] = 3;
  block[5 * 32 + 20] = 0;
  selector_extend_tilemap(&m.host);
  EXPECT_EQ(block[5 * 32 + 20], Wood(1, 2 + 11)) << "the remembered seed carries on";
}

}  // namespace
