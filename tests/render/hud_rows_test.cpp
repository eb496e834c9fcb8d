// The city screen's HUD redrawn for the wide output: the year and population past the
// game's digits, the clipboard row, the added scenario buttons, the pointer and hands, the
// fonts, the minimap caption and view marker, and pictures of the whole HUD at 16:9 and 32:9.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "screens_fixture.h"
#include "sim/city/population.h"
#include "sim/world/world.h"

using namespace rtest;

namespace {

struct WorldDeleter {
  void operator()(KvWorld *w) const { KvWorldDestroy(w); }
};
using WorldPtr = std::unique_ptr<KvWorld, WorldDeleter>;

constexpr uint32_t kUntouched = 0xFF123456u;

// The core at (40, 0) of a 400 x 224 output, painted with a marker colour.
struct Hud : Screens {
  Hud(int width = 400, int x0 = 40) : Screens(width, 224, x0, 0) { Fill(kUntouched); }
};

// The output columns of a row that were changed.
std::vector<int> Changed(const Hud &h, int y) {
  std::vector<int> xs;
  for (int x = 0; x < h.state->width; x++)
    if (h.At(x, y) != kUntouched) xs.push_back(x);
  return xs;
}

TEST(HudRows, YearShowsEveryDigitAndMovesTheTrailingGlyphs) {
  struct Case {
    uint32_t year;
    int first_trailing;  // output column of OAM entry 16's glyph, -1: nothing drawn
  };
  // A ten-digit year still fits the text buffer; its trailing glyphs run past the fill.
  for (const Case c : {Case{1900, 40 + 57}, Case{10000, 40 + 65}, Case{123456, 40 + 73}, Case{1294967295u, 40 + 105},
                       Case{0, -1}}) {
    SCOPED_TRACE(c.year);
    Hud h;
    WorldPtr world(KvWorldCreate());
    world->year = c.year;
    h.s()->world = world.get();
    for (int e = 16; e <= 18; e++) PutObj(h.p(), e, 0, 240, kSolidTile, false);
    KvRendererYearRow(h.s(), h.p(), h.wram.data(), 13, h.Row(13), h.s()->width, 40);
    if (c.first_trailing < 0) {
      EXPECT_TRUE(Changed(h, 13).empty());
      continue;
    }
    EXPECT_EQ(h.At(40 + 16, 13), kUntouched);
    EXPECT_EQ(h.At(40 + 17, 13), KvRendererHudBacking(h.p()));
    if (c.first_trailing + 23 <= 40 + 96) {
      EXPECT_EQ(h.At(40 + 96, 13), c.first_trailing + 23 == 40 + 96 ? h.Cg(130) : KvRendererHudBacking(h.p()));
      EXPECT_EQ(h.At(40 + 97, 13), kUntouched);
    } else {
      EXPECT_EQ(h.At(c.first_trailing + 23, 13), h.Cg(130));
      EXPECT_EQ(h.At(c.first_trailing + 24, 13), kUntouched);
    }
    // The first digit's top row (glyph row 1) and the trailing glyphs behind one empty glyph.
    EXPECT_EQ(h.At(c.first_trailing, 13), h.Cg(130));
    EXPECT_EQ(h.At(c.first_trailing - 8, 13),
              c.first_trailing - 8 <= 40 + 96 ? KvRendererHudBacking(h.p()) : kUntouched);
    EXPECT_EQ(h.At(40 + 17 + 2, 13), h.Cg(129)) << "digit '1' inks the middle column of its top row";
  }
}

TEST(HudRows, YearOutsideItsLinesOrWithoutAWorldIsLeftToTheGuest) {
  Hud h;
  WorldPtr world(KvWorldCreate());
  world->year = 2050;
  KvRendererYearRow(h.s(), h.p(), h.wram.data(), 13, h.Row(13), h.s()->width, 40);
  h.s()->world = world.get();
  KvRendererYearRow(h.s(), h.p(), h.wram.data(), 11, h.Row(11), h.s()->width, 40);
  KvRendererYearRow(h.s(), h.p(), h.wram.data(), 20, h.Row(20), h.s()->width, 40);
  EXPECT_TRUE(Changed(h, 13).empty());
  EXPECT_TRUE(Changed(h, 11).empty());
  EXPECT_TRUE(Changed(h, 20).empty());
}

TEST(HudRows, PopulationPastSixDigitsEndsAtColumn210AndMovesRightOnAWideHud) {
  struct Case {
    uint64_t count;
    bool census;
    bool wide;
    int glyph_line;  // -1: left to the guest
    int base;
  };
  // A 400-wide output with the core at 40 has a right margin of 104.
  const Case cases[] = {
      {999999, false, false, -1, 40},      {999999, true, false, 10, 40},      {1000000, false, false, 10, 40},
      {1000000, false, true, 22, 40 + 104}, {99999999999ull, false, true, 22, 40 + 104},
      // Twenty digits still fit the text buffer; the label runs off the left edge.
      {18446744073709551615ull, false, false, 10, 40},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    Hud h;
    KvPopulation pop{};
    pop.population = c.count;
    pop.census = c.census;
    pop.active = 1;
    h.s()->population = &pop;
    PutObj(h.p(), 19, 0, 240, kLabelTile, false);
    PutObj(h.p(), 20, 0, 240, kLabelTile + 1, false);
    for (int line = 0; line < 40; line++)
      KvRendererPopulationRow(h.s(), h.p(), c.wide, line, h.Row(line), h.s()->width, 40);
    if (c.glyph_line < 0) {
      for (int line = 0; line < 40; line++) EXPECT_TRUE(Changed(h, line).empty());
      continue;
    }
    const int n = int(std::to_string(c.count).size() < 6 ? 6 : std::to_string(c.count).size());
    const int y = c.glyph_line + 1;  // glyph row 1: every digit inks its middle column
    EXPECT_EQ(h.At(c.base + 210 - 6, y), h.Cg(129)) << "last digit's middle column";
    EXPECT_EQ(h.At(c.base + 211, y), KvRendererHudBacking(h.p()));
    EXPECT_EQ(h.At(c.base + 212, y), kUntouched);
    if (c.base - 8 * n + 194 >= 0) {
      EXPECT_EQ(h.At(c.base - 8 * n + 211 - 16 + 1, y), h.Cg(129)) << "the label's 'P' two glyphs left";
      EXPECT_EQ(h.At(c.base - 8 * n + 195, y), KvRendererHudBacking(h.p()));
      EXPECT_EQ(h.At(c.base - 8 * n + 194, y), kUntouched);
    } else {
      EXPECT_EQ(h.At(0, y), KvRendererHudBacking(h.p())) << "clipped at column 0";
    }
    // Lines 22-29 are cleared from base + 147 in every case.
    EXPECT_EQ(h.At(c.base + 147, 25), KvRendererHudBacking(h.p()));
  }
}

TEST(HudRows, ClipboardPanelWidensForTheCostAndOnlyPasteShowsItsDigits) {
  Hud h;
  const int x0 = 40, y0 = 0;
  const uint32_t hi = KvRendererHudHighlight(h.p()), back = KvRendererHudBacking(h.p());
  // Paste with a seven-digit cost: the panel reaches x0 + 75, the digits start at x0 + 20.
  for (int row = 0; row < 224; row++) KvRendererClipboardRow(h.s(), h.p(), 2, true, 1234567, row, 400, x0, y0, h.Row(row));
  EXPECT_EQ(h.At(x0 + 75, y0 + 176), back);
  EXPECT_EQ(h.At(x0 + 76, y0 + 176), kUntouched);
  EXPECT_EQ(h.At(x0 + 20 + 2, y0 + 205), h.Cg(129)) << "'1' inks the middle column of its first row";
  EXPECT_EQ(h.At(x0 + 12 + 2, y0 + 205), hi) << "'$'";
  EXPECT_EQ(h.At(x0 + 151 + 1, y0), hi) << "the paste button is framed";
  EXPECT_EQ(h.At(x0 + 111 + 1, y0), back) << "the copy button is not";
  EXPECT_EQ(h.At(x0 + 8, y0 + 175), kUntouched);
  // Copy: the panel keeps its 48 columns, no "$" and no digits.
  Hud c;
  for (int row = 0; row < 224; row++) KvRendererClipboardRow(c.s(), c.p(), 1, false, 1234567, row, 400, x0, y0, c.Row(row));
  EXPECT_EQ(c.At(x0 + 55, y0 + 205), back);
  EXPECT_EQ(c.At(x0 + 56, y0 + 205), kUntouched);
  for (int x = x0 + 8; x < x0 + 56; x++) EXPECT_EQ(c.At(x, y0 + 205), back) << x;
  EXPECT_EQ(c.At(x0 + 112, y0), hi) << "the copy button is framed";
  EXPECT_EQ(c.At(x0 + 152 + 2 + 1, y0 + 2), KvRendererHudGrey(c.p(), 12)) << "an empty clipboard greys PASTE";
  // No tool: only the buttons.
  Hud n;
  for (int row = 0; row < 224; row++) KvRendererClipboardRow(n.s(), n.p(), 0, false, 5, row, 400, x0, y0, n.Row(row));
  EXPECT_TRUE(Changed(n, y0 + 180).empty());
  EXPECT_FALSE(Changed(n, y0 + 5).empty());
}

TEST(HudRows, ClipboardButtonsAndFontsFollowTheirSizes) {
  const KvRendererRect copy = KvRendererClipboardButton(false, 10, 20), paste = KvRendererClipboardButton(true, 10, 20);
  EXPECT_EQ((std::array<int, 4>{copy.x, copy.y, copy.w, copy.h}), (std::array<int, 4>{122, 20, 36, 10}));
  EXPECT_EQ((std::array<int, 4>{paste.x, paste.y, paste.w, paste.h}), (std::array<int, 4>{162, 20, 44, 10}));
  Hud h;
  std::vector<uint8_t> block = MinimapBlock();
  KvRendererMinimapFont(h.s(), block.data(), 4351);
  EXPECT_FALSE(h.s()->minimap_font.ready);
  KvRendererMinimapFont(h.s(), nullptr, 4352);
  EXPECT_FALSE(h.s()->minimap_font.ready);
  block[3073 + 32 * 7 + 2 * 3] = 0xA5;
  KvRendererMinimapFont(h.s(), block.data(), block.size());
  EXPECT_TRUE(h.s()->minimap_font.ready);
  EXPECT_EQ(h.s()->minimap_font.bytes[7 * 8 + 3], 0x0A) << "the high nibble of byte 3073 + 32g + 2r";
  std::vector<uint8_t> font(2048, 0);
  KvRendererClipboardFont(h.s(), font.data(), 2047);
  EXPECT_FALSE(h.s()->clip_font.ready);
}

TEST(HudRows, ScenarioButtonsShowTheirArtLitByTheGuestsBits) {
  Hud h;
  h.wram[0x14] = 0;
  h.Word(0x01DF, 2);
  h.Word(0x0379, 1);
  h.Word(0x0AB5, 1);
  const int x0 = 40;
  auto rgb = [&](uint32_t c) {
    return KvRendererBgrToArgb(h.p(), uint16_t((c >> 19 & 31) | (c >> 11 & 31) << 5 | (c >> 3 & 31) << 10));
  };
  h.wram[0x0197] = 0x80;  // button 1 lit
  for (int line = 100; line < 150; line++) KvRendererDisasterRow(h.s(), h.p(), h.wram.data(), line, h.Row(line), 400, x0);
  EXPECT_TRUE(Changed(h, 111).empty());
  EXPECT_TRUE(Changed(h, 140).empty());
  EXPECT_EQ(h.At(x0 + 40, 120), 0xFF000000u);
  EXPECT_EQ(h.At(x0 + 41, 120), rgb(0x302000));
  EXPECT_EQ(h.At(x0 + 100, 139), 0xFF000000u);
  // Picture 0 row 0 has an "m" at letter column 4: unlit slot 5.
  EXPECT_EQ(h.At(x0 + 56 + 2 + 4, 114), rgb(0x42426B));
  EXPECT_EQ(h.At(x0 + 56 + 2 + 3, 114), rgb(0xADADD6));
  // Button 1 is lit: its frame and fill use the lit set.
  EXPECT_EQ(h.At(x0 + 80, 112), rgb(0xFFFFFF));
  EXPECT_EQ(h.At(x0 + 80 + 23, 120), rgb(0x42424A));
  EXPECT_EQ(h.At(x0 + 80 + 1, 120), rgb(0xFFD673));
  EXPECT_EQ(h.At(x0 + 56, 135), rgb(0x52527B));
  // Off the scenario menu nothing is drawn.
  Hud off;
  for (int line = 100; line < 150; line++) KvRendererDisasterRow(off.s(), off.p(), off.wram.data(), line, off.Row(line), 400, x0);
  for (int line = 100; line < 150; line++) EXPECT_TRUE(Changed(off, line).empty());
}

TEST(HudRows, PointerAndHandsStayInsideTheirPictures) {
  Hud h;
  KvRendererState *s = h.s();
  s->pointer_shown = s->pointer_in_hud = s->city_input = 1;
  s->pointer_x = -3;
  s->pointer_y = 215;
  KvRendererHudPointer(s, h.p());
  EXPECT_NE(h.At(40 - 3, 215 + 2), kUntouched) << "the pointer may reach into the margin";
  s->middle_pan = 1;
  Hud g;
  g.s()->pointer_shown = g.s()->pointer_in_hud = g.s()->city_input = g.s()->middle_pan = 1;
  KvRendererHudPointer(g.s(), g.p());
  for (int y = 0; y < 16; y++) EXPECT_TRUE(Changed(g, y).empty());
  EXPECT_EQ(KvRendererHandPixel(h.p(), 16, 0), 0u);
  EXPECT_EQ(KvRendererHandPixel(h.p(), 0, -1), 0u);
  EXPECT_EQ(KvRendererHandPixel(h.p(), 5, 2), 0u) << "transparent";
  EXPECT_EQ(KvRendererHandPixel(h.p(), 0, 2), h.Cg(128 + 112 + 2));
  EXPECT_EQ(KvRendererCityHandPixel(h.p(), 1, 3), h.Cg(129));
  h.p()->inidisp = 0x8F;
  EXPECT_EQ(KvRendererCityHandPixel(h.p(), 1, 3), 0xFF000000u);
}

TEST(HudRows, MinimapCaptionCentresUpToEightCharacters) {
  struct Case {
    int count;
    int first_ink;  // offset of the first character's leftmost column, -1: none
  };
  for (const Case c : {Case{3, 8}, Case{12, 0}, Case{0, -1}}) {
    SCOPED_TRACE(c.count);
    Hud h;
    KvRendererState *s = h.s();
    s->pan_hud = 1;
    h.wram[0x0B5B] = uint8_t(c.count);
    for (int k = 0; k < 12; k++) h.wram[0x0B5C + k] = 8;  // "8" inks all three columns of row 1
    city_hud_row(s, h.p(), h.wram.data(), 47);
    const int left = 40 + 198;
    EXPECT_EQ(h.At(left - 1, 47), kUntouched);
    EXPECT_EQ(h.At(left + 31, 47), h.Cg(129));
    EXPECT_EQ(h.At(left + 30, 47), c.count >= 8 ? h.Cg(132) : h.Cg(129)) << "the eighth character's last ink";
    EXPECT_EQ(h.At(left + 32, 47), kUntouched);
    if (c.first_ink >= 0) {
      EXPECT_EQ(h.At(left + c.first_ink, 47), h.Cg(132));
      if (c.first_ink) {
        EXPECT_EQ(h.At(left + c.first_ink - 1, 47), h.Cg(129));
      }
    }
  }
}

TEST(HudRows, MinimapViewCoversTheWholeMinimapWhenTheMapIsVisible) {
  struct Case {
    int width, height, core_x, core_y, origin_x, origin_y;
    KvRendererRect expect;
  };
  const Case cases[] = {
      // 1100 x 900 output, core at (100, 60): the whole 960 x 800 map is visible.
      {1100, 900, 100, 60, 0, 0, {100 + 200, 60 + 56, 30, 25}},
      // The plain 256 x 224 screen with the toolbar: columns 56..255 and lines 46..223.
      {256, 224, 0, 0, 0, 0, {200 + 1, 56 + 1, 8 - 1, 7 - 1}},
      // Past the map's right edge: nothing visible.
      {256, 224, 0, 0, 960, 0, {0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    Screens sc(c.width, c.height, c.core_x, c.core_y);
    sc.Word(0x01D7, 1);
    sc.s()->origin_x = c.origin_x;
    sc.s()->origin_y = c.origin_y;
    const KvRendererRect r = KvRendererMinimapView(sc.s(), sc.wram.data());
    EXPECT_EQ((std::array<int, 4>{r.x, r.y, r.w, r.h}), (std::array<int, 4>{c.expect.x, c.expect.y, c.expect.w, c.expect.h}));
  }
}

}  // namespace
