// The menu screens: the map-selection and city-setup tests, the compositor of the guest's
// backgrounds, the city-setup rows (difficulty, funds by world size), the generation rows
// (land type and style names) and the scenario menu's button hook.
#include <gtest/gtest.h>

#include "screens_fixture.h"
#include "snes/cpu.h"

using namespace rtest;

namespace {

constexpr uint32_t kMap1 = 0x0800, kMap2 = 0x0400, kMap3 = 0x5000, kChr = 0x2000;

// A mode-1 screen: BG1 at 0x0800, BG2 at 0x0400, BG3 at 0x5000, characters at 0x2000;
// character k (k < 32) is solid with value k & 15.
struct Menu : Screens {
  Menu() : Screens(320, 224, 32, 0) {
    Ppu *p = this->p();
    p->bgmode = 1;
    p->bgsc[0] = uint8_t(kMap1 >> 8);
    p->bgsc[1] = uint8_t(kMap2 >> 8);
    p->bgsc[2] = uint8_t(kMap3 >> 8);
    p->bg12nba = uint8_t((kChr >> 12) << 4 | (kChr >> 12));
    p->bg34nba = 4;  // BG3 characters at 0x4000
    for (uint32_t k = 0; k < 32; k++) Put4bpp(p, kChr, k, [k](int, int) { return int(k & 15); });
    Put2bpp(p, 0x4000, 1, [](int, int) { return 3; });
  }
  // Tilemap entry of a layer under screen point (x, y), scroll 0, 8 x 8 tiles.
  uint16_t &Entry(uint32_t map, int x, int y) { return p()->vram[map + uint32_t(y / 8) * 32 + uint32_t(x / 8)]; }
};

TEST(MenuScreens, MapSelectionNeedsItsModeItsTwoTilesAndBg3AtWord0x5000) {
  struct Case {
    uint16_t mode;
    uint8_t bg3sc;
    uint16_t tile_a, tile_b;
    bool expect;
  };
  const Case cases[] = {
      {4, 0x50, 88, 85, true},  {7, 0x51, 88, 85, true},   {8, 0x50, 88, 85, false},
      {5, 0x54, 88, 85, false}, {6, 0x50, 88, 86, false},  {3, 0x50, 88, 85, false},
  };
  for (const Case &c : cases) {
    Menu m;
    m.Word(0x14, c.mode);
    m.p()->tm = 2;
    m.p()->bgsc[2] = c.bg3sc;
    m.Entry(kMap2, 200, 152) = c.tile_a;
    m.Entry(kMap2, 184, 160) = uint16_t(c.tile_b | 0x0400);  // the palette bits do not count
    EXPECT_EQ(KvRendererMapPreviewVisible(m.p(), m.wram.data()), c.expect) << c.mode << " " << int(c.bg3sc);
  }
  Menu off;
  off.Word(0x14, 4);
  off.p()->bgsc[2] = 0x50;
  off.Entry(kMap2, 200, 152) = 88;
  off.Entry(kMap2, 184, 160) = 85;
  EXPECT_FALSE(KvRendererMapPreviewVisible(off.p(), off.wram.data())) << "BG2 off the main screen";
}

TEST(MenuScreens, CitySetupIsTheFirstMarkerTileOfTheScan) {
  Menu m;
  m.Word(0x14, 21);
  EXPECT_EQ(KvRendererCitySetupVisible(m.p(), m.wram.data()), 0);
  m.Entry(kMap3, 72, 41) = 424;
  EXPECT_EQ(KvRendererCitySetupVisible(m.p(), m.wram.data()), 9);
  m.Entry(kMap3, 136, 33) = 496;  // an earlier row of the scan
  EXPECT_EQ(KvRendererCitySetupVisible(m.p(), m.wram.data()), 22);
  m.Word(0x14, 10);
  EXPECT_EQ(KvRendererCitySetupVisible(m.p(), m.wram.data()), 0);
}

TEST(MenuScreens, DevicePixelRanksTheBackgroundsAndHonoursTheirWindows) {
  Menu m;
  Ppu *p = m.p();
  p->tm = 3;
  m.Entry(kMap1, 16, 9) = 1;                    // BG1: value 1, low priority
  m.Entry(kMap2, 16, 9) = uint16_t(2 | 1 << 10 | 0x2000);  // BG2: palette 1, high priority
  EXPECT_EQ(map_device_pixel(p, 16, 8), m.Cg(18)) << "BG2 high (11) over BG1 low (8)";
  m.Entry(kMap1, 16, 9) = uint16_t(1 | 0x2000);
  EXPECT_EQ(map_device_pixel(p, 16, 8), m.Cg(1)) << "BG1 high (12)";
  p->tmw = 1;
  p->w12sel = 0x02;  // window 1 on BG1
  p->wh[0] = 10;
  p->wh[1] = 20;
  EXPECT_EQ(map_device_pixel(p, 16, 8), m.Cg(18)) << "BG1 masked by its window";
  EXPECT_EQ(map_device_pixel(p, 24, 8), m.Cg(0)) << "nothing there: the backdrop";
}

TEST(MenuScreens, FundsFollowTheWorldSizeAndAnUnknownDifficultyIsEasy) {
  struct Case {
    uint32_t world_size;
    uint32_t funds[4];
  };
  const Case cases[] = {{0, {20000, 10000, 5000, 10000}},
                        {2, {80000, 40000, 20000, 40000}},
                        {5, {640000, 320000, 160000, 320000}},
                        {6, {20000, 10000, 5000, 10000}}};
  for (const Case &c : cases)
    for (int d = 0; d < 4; d++)
      EXPECT_EQ(KvRendererSetupFunds(d, c.world_size), c.funds[d]) << c.world_size << " " << d;
  EXPECT_EQ(KvRendererSetupFunds(7, 0), 20000u);
}

TEST(MenuScreens, CitySetupMarksTheSelectedRowAndRightAlignsTheFunds) {
  Menu m;
  Ppu *p = m.p();
  p->tm = 3;
  p->cgram[5] = Bgr(0, 0, 31);    // the bluest: text colour
  p->cgram[6] = Bgr(31, 31, 31);  // the lightest: highlight
  m.Word(0x14, 22);
  m.Word(0x0B57, 7);  // no such difficulty: the first row is selected
  KvRendererState *s = m.s();
  s->setup_screen = 22;
  s->menu_world_size = 2;
  const int x0 = 32;
  for (int line = 0; line < 224; line++) KvRendererCitySetupRow(s, p, m.wram.data(), line, m.Row(line), KvRendererView(s));
  EXPECT_EQ(m.At(x0 + 56, 108), m.Cg(5)) << "the bar of the selected row";
  EXPECT_EQ(m.At(x0 + 199, 119), m.Cg(5));
  EXPECT_NE(m.At(x0 + 56, 128), m.Cg(5)) << "no bar on the second row";
  // "$80000" is 24 columns wide and ends at column 164: '$' inks columns 1 and 2 of its top
  // row (glyph row 1 of the font).
  EXPECT_EQ(m.At(x0 + 140, 111), m.Cg(5));
  EXPECT_EQ(m.At(x0 + 141, 111), m.Cg(6));
  // The second row's "$40000" in the text colour.
  EXPECT_EQ(m.At(x0 + 141, 131), m.Cg(5));
  // Screen 22's own panel: "Easy" at column 76, row 48 ('E' inks its whole top row).
  EXPECT_EQ(m.At(x0 + 76, 49), m.Cg(5));
  // Forced blank: nothing drawn.
  Menu b;
  b.p()->inidisp = 0x8F;
  b.s()->setup_screen = 22;
  b.Fill(0xFF123456u);
  for (int line = 0; line < 224; line++)
    KvRendererCitySetupRow(b.s(), b.p(), b.wram.data(), line, b.Row(line), KvRendererView(b.s()));
  EXPECT_EQ(b.At(x0 + 56, 108), 0xFF123456u);
}

TEST(MenuScreens, GenerationRowsShowAnUnknownLandTypeAsNative) {
  auto draw = [](uint32_t land_type) {
    auto m = std::make_unique<Menu>();
    m->p()->tm = 7;
    m->s()->map_select_visible = 1;
    m->s()->menu_land_type = land_type;
    m->s()->menu_style = 3;
    m->p()->cgram[3] = Bgr(0, 0, 31);
    m->Entry(kMap3, 80, 41) = 1;  // the guest's bluish text, whose colour the rows take
    for (int line = 0; line < 224; line++)
      KvRendererMapGenerationRow(m->s(), m->p(), line, m->Row(line), KvRendererView(m->s()));
    std::vector<uint32_t> rows(m->s()->pixels, m->s()->pixels + 320 * 224);
    return rows;
  };
  const auto native = draw(0), unknown = draw(9), basalt = draw(1);
  EXPECT_EQ(native, unknown);
  EXPECT_NE(native, basalt);
  // Only lines 24-71 change.
  for (int x = 0; x < 320; x++) {
    EXPECT_EQ(native[23 * 320 + x], 0u);
    EXPECT_EQ(native[72 * 320 + x], 0u);
  }
}

TEST(MenuScreens, ScenarioMenuHookSelectsTheAddedScenarioUnderThePress) {
  struct Case {
    int x, y;
    bool pressed;
    uint16_t pc;
    uint16_t a;  // expected accumulator; 0x1234 unchanged
  };
  const Case cases[] = {{79, 120, true, 0xAECC, 0x0E}, {80, 120, true, 0xAECC, 0x0F},  {56, 112, true, 0xAECC, 0x0E},
                        {103, 135, true, 0xAECC, 0x0F}, {104, 120, true, 0xAECC, 0x1234}, {79, 111, true, 0xAECC, 0x1234},
                        {79, 120, false, 0xAECC, 0x1234}, {79, 120, true, 0xAECD, 0x1234}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " pressed " << c.pressed << " pc " << c.pc);
    std::vector<uint8_t> wram(131072, 0);
    PutWord(wram.data(), 0x01DF, 2);
    PutWord(wram.data(), 0x0379, 1);
    PutWord(wram.data(), 0x0AB5, 1);
    wram[0x15] = 0x80;  // bit 7 does not count
    wram[0xCA] = c.pressed ? 0x80 : 0x00;
    PutWord(wram.data(), 0x01EB, uint16_t(c.x));
    PutWord(wram.data(), 0x01ED, uint16_t(c.y));
    Interp816 cpu{};
    cpu.k = 0x01;
    cpu.pc = c.pc;
    cpu.a = 0x1234;
    cpu.mf = 1;
    KvScenarioMenuStep(&cpu, wram.data());
    EXPECT_EQ(cpu.a, c.a);
    const bool taken = c.a != 0x1234;
    EXPECT_EQ(cpu.pc, taken ? 0xAEE4 : c.pc);
    EXPECT_EQ(cpu.mf, taken ? 0 : 1);
  }
  EXPECT_EQ(KvScenarioMenuButton(55, 120), -1);
  EXPECT_EQ(KvScenarioMenuButton(90, 136), -1);
}

TEST(MenuScreens, ScenarioMenuIsLiveOnlyOnItsPageWithBothMenuWords) {
  std::vector<uint8_t> wram(131072, 0);
  PutWord(wram.data(), 0x01DF, 2);
  PutWord(wram.data(), 0x0379, 1);
  EXPECT_FALSE(KvScenarioMenuLive(wram.data()));
  PutWord(wram.data(), 0x0AB5, 1);
  EXPECT_TRUE(KvScenarioMenuLive(wram.data()));
  wram[0x15] = 0x01;
  EXPECT_FALSE(KvScenarioMenuLive(wram.data()));
  wram[0x15] = 0;
  PutWord(wram.data(), 0x01DF, 3);
  EXPECT_FALSE(KvScenarioMenuLive(wram.data()));
}

}  // namespace
