// The overlays on top of a finished frame: the map-selection preview (its lines, its class
// colours, classes past the colour table) and the five-digit number box, the Mars status
// panel at both widths, the zoomed-out marker miniature and the build cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "screens_fixture.h"
#include "render/camera.h"
#include "sim/world/world.h"

using namespace rtest;

namespace {

// Filled in before drawing, so a pixel that still has this colour was not written by the overlay
// under test.
constexpr uint32_t kUntouched = 0xFF123456u;

// The world comes from KvWorldCreate, so it has to be released by KvWorldDestroy and not by
// delete.
struct WorldDeleter {
  void operator()(KvWorld *w) const { KvWorldDestroy(w); }
};
using WorldPtr = std::unique_ptr<KvWorld, WorldDeleter>;

// The map-selection screen: a valid, fully revealed preview of class (x + y) % 38.
struct Selection : Screens {
  // An output of 320 columns leaves 32 on each side of the 256-column core, hence the 32 added to
  // guest columns in the tests below.
  Selection() : Screens(320, 224, 32, 0) {
    Fill(kUntouched);
    KvRendererState *st = s();
    st->map_select_visible = 1;
    KvMapgenPreview &pv = st->map_preview;
    pv.valid = 1;
    pv.counter = KV_MAPGEN_PREVIEW_ALL;
    for (int y = 0; y < 100; y++)
      for (int x = 0; x < 120; x++) pv.classes[y * 120 + x] = uint8_t((x + y) % 38);
    // The ROM's colour table has one byte for each of classes 0-20. Storing c + 1 keeps class 0
    // off CGRAM entry 0, so its colour is not mistaken for the backdrop.
    for (int c = 0; c <= 20; c++) rom[size_t(70798 + c)] = uint8_t(c + 1);
    p()->bgmode = 1;
  }
  // The colour of class c: CGRAM entry min(c, 20) + 1 (the BG2 palette under the preview is 0).
  uint32_t Class(int c) const { return Cg(std::min(c, 20) + 1); }
};

TEST(Overlays, PreviewCoversLines88To187AndColumns48To167) {
  Selection sel;
  for (int line = 80; line < 200; line++) KvRendererPreviewRow(sel.s(), sel.p(), line);
  EXPECT_EQ(sel.At(32 + 48, 87), kUntouched);
  EXPECT_EQ(sel.At(32 + 48, 188), kUntouched) << "line 188 shows the guest picture";
  EXPECT_EQ(sel.At(32 + 47, 100), kUntouched);
  EXPECT_EQ(sel.At(32 + 168, 100), kUntouched);
  EXPECT_EQ(sel.At(32 + 48, 88), sel.Class(0));
  // The last cell has class 218 % 38 = 28, which is past 20 and so also takes the shared colour,
  // CGRAM entry 21.
  EXPECT_EQ(sel.At(32 + 167, 187), sel.Class((119 + 99) % 38));
  EXPECT_EQ(sel.At(32 + 48 + 25, 88), sel.Class(25)) << "forest classes past 20 share entry 20";
}

TEST(Overlays, PreviewClassesPastTheColourTableTakeTheForestColour) {
  Selection sel;
  sel.s()->map_preview.classes[5] = 200;
  // 38 is the first class past the valid 0-37, and 255 is the largest a byte can hold.
  sel.s()->map_preview.classes[6] = 38;
  sel.s()->map_preview.classes[7] = 255;
  // Entries that lie past the class table in the record must never be read as colours.
  sel.s()->menu_style = 0xFF00FF00u;
  KvRendererPreviewRow(sel.s(), sel.p(), 88);
  for (int x : {5, 6, 7}) EXPECT_EQ(sel.At(32 + 48 + x, 88), sel.s()->preview_colors[24]) << x;
}

TEST(Overlays, MapNumberBoxShowsFiveDigitsWithLeadingZeros) {
  Selection sel;
  // The map number travels in a slot of the preview colour array, not in a field of its own.
  sel.s()->preview_colors[KV_RENDER_PREVIEW_NUMBER] = 123;
  for (int line = 130; line < 200; line++) KvRendererMapNumberRow(sel.s(), sel.p(), line);
  const char digits[] = "00123";
  for (int k = 0; k < 5; k++)
    for (int r = 0; r < 8; r++)
      for (int j = 0; j < 8; j++) {
        const bool ink = GlyphInk(digits[k], j, r);
        // Comparing equality with the ink flag checks both directions: inked pixels must have
        // CGRAM entry 197 (object palette 4, colour 5), and the others must not.
        EXPECT_EQ(sel.At(32 + 192 + 8 * k + j, 156 + r) == sel.Cg(128 + 64 + 5), ink) << k << " " << j << "," << r;
      }
  EXPECT_EQ(sel.At(32 + 176, 135), kUntouched);
  // The box ends at guest column 235, four columns after the last digit cell, which covers
  // 224-231.
  EXPECT_NE(sel.At(32 + 235, 136), kUntouched);
  EXPECT_EQ(sel.At(32 + 236, 136), kUntouched);
  EXPECT_EQ(sel.At(32 + 176, 174), kUntouched) << "lines 174 and 175 keep the guest's picture";
  EXPECT_EQ(sel.At(32 + 176, 192), kUntouched);
}

// A city with a running Mars scenario on an output of the given width.
struct Mars : Screens {
  WorldPtr world{KvWorldCreate()};
  // The margin centres the 256-column core: 51 columns at width 359, 52 at 360 and 192 at 640.
  explicit Mars(int width) : Screens(width, 224, (width - 256) / 2, 0) {
    Fill(kUntouched);
    world->scenario_state = 1;
    // The score is in tenths of a percent and is cut, not rounded, for display: 437 reads as 43%.
    world->scenario_score = 437;
    world->scenario_good_months = 3;
    // The state only borrows the world; this fixture's unique_ptr keeps ownership.
    s()->world = world.get();
    s()->city_input = 1;
  }
};

TEST(Overlays, MarsPanelIsSevenLinesBelow360ColumnsAndFourFromThere) {
  struct Case {
    int width;
    int lines, left, right, top;
  };
  // Both tops follow from a bottom row of 220 and nine rows a line plus three: seven lines take 66
  // rows from 155, four take 39 from 182. The right bound is exclusive.
  for (const Case c : {Case{359, 7, 60, 252, 224 - 69}, Case{360, 4, 360 - 248, 360 - 4, 224 - 42}}) {
    SCOPED_TRACE(c.width);
    Mars m(c.width);
    char lines[7][40];
    EXPECT_EQ(KvRendererMarsStatusLines(m.s(), c.width, lines), c.lines);
    KvRendererFrameOverlays(m.s(), m.p(), m.wram.data());
    const uint32_t hi = KvRendererHudHighlight(m.p());
    EXPECT_EQ(m.At(c.left, c.top), hi);
    EXPECT_EQ(m.At(c.right - 1, 220), hi) << "the bottom row, height - 4";
    EXPECT_EQ(m.At(c.left, c.top + 1), KvRendererHudBacking(m.p()));
    EXPECT_EQ(m.At(c.left - 1, c.top + 1), kUntouched);
    EXPECT_EQ(m.At(c.right, c.top + 1), kUntouched);
    EXPECT_EQ(m.At(c.left, c.top - 1), kUntouched);
    EXPECT_EQ(m.At(c.left, 221), kUntouched);
    EXPECT_EQ(c.right - c.left, c.width < 360 ? 192 : 244);
  }
}

TEST(Overlays, MarsPanelTextsForEmptyCountsAndTheOutcomes) {
  struct Case {
    int width;
    uint8_t state;
    // Zero blocks or zones must read as 0 percent without a division. One hot block of three reads
    // 33.4%, so the tenths round up, and 19 powered zones of 20 give exactly 95%.
    uint32_t hot, blocks, powered, zones;
    std::array<const char *, 7> expect;
  };
  const Case cases[] = {
      {320, 1, 0, 0, 0, 0,
       {"MARS 43% 12M LEFT", "PARKS 17/2400", "POLLUTION 9/8", "HOT 0.0%/1%", "POWER 0%/95%", "PEOPLE 1234567/50000",
        "CLEAN MONTHS 3/12"}},
      {640, 1, 1, 3, 19, 20,
       {"MARS 43% 12M LEFT CLEAN 3/12", "PARKS 17/2400 POL 9/8", "HOT 33.4%/1% PWR 95%/95%", "PEOPLE 1234567/50000"}},
      {640, 2, 0, 0, 0, 0, {"TERRAFORMING COMPLETE!", "PARKS 17/2400 POL 9/8", "HOT 0.0%/1% PWR 0%/95%"}},
      {320, 3, 0, 0, 0, 0, {"FIVE-YEAR DEADLINE OVER", "PARKS 17/2400"}},
  };
  for (const Case &c : cases) {
    Mars m(c.width);
    m.world->scenario_state = c.state;
    KvMarsScenarioStats &st = m.s()->mars;
    // The record takes zones before powered, the reverse of their order in Case; swapping them
    // would turn 19 of 20 into 20 of 19.
    st = KvMarsScenarioStats{17, 9, c.hot, c.blocks, c.zones, c.powered, 1234567, 12, 0};
    char lines[7][40];
    const int n = KvRendererMarsStatusLines(m.s(), c.width, lines);
    for (int i = 0; i < n && i < 7; i++)
      if (c.expect[size_t(i)]) {
        EXPECT_STREQ(lines[i], c.expect[size_t(i)]) << c.width << " line " << i;
      }
  }
}

TEST(Overlays, MarkerMiniatureOnlyBelowAQuarterZoom) {
  // The limit is exclusive: a quarter exactly draws nothing, and the value just below it draws the
  // marker.
  for (const double zoom : {0.25, 0.2499}) {
    SCOPED_TRACE(zoom);
    Screens sc(320, 224, 32, 0);
    sc.Fill(kUntouched);
    KvRendererState *s = sc.s();
    s->zoom = zoom;
    s->zoom_view = 1;
    s->sprite_settle[124] = 4;
    s->sprite_offset[124] = 100;
    s->sprite_y[124] = 100;
    sc.Word(0x40, 6);
    sc.Word(0x0AF1, 1);
    sc.Word(0x0AEF, 1);
    sc.Word(0x0B03, 1);
    for (int e = 124; e < 128; e++) PutObj(sc.p(), e, 0, 240, kSolidTile, false);
    KvRendererFrameOverlays(s, sc.p(), sc.wram.data());
    // The projected point (116 x zoom, 116 x zoom) minus 4, in the core.
    const int x = 32 + int(std::lround(116 * 65536.0 / KvCityInverseZoom(zoom))) - 4;
    // Both zooms round 116 x zoom to 29, so the same output pixel (57, 25) is tested and only the
    // threshold can change the result.
    const int y = int(std::lround(116 * 65536.0 / KvCityInverseZoom(zoom))) - 4;
    EXPECT_EQ(sc.At(x, y), zoom < 0.25 ? sc.Cg(130) : kUntouched) << "sampled at sprite pixel (2, 2)";
  }
}

TEST(Overlays, BuildCursorFollowsTheToolAndNoneBeyondTool15) {
  // Tool 16 gets the same valid cursor record as the others, so only the limit on the tool number
  // can keep it from being drawn.
  for (const uint16_t tool : {3, 15, 16}) {
    SCOPED_TRACE(tool);
    Screens sc(320, 224, 32, 0);
    sc.Fill(kUntouched);
    KvRendererState *s = sc.s();
    s->city_input = 1;
    s->pointer_shown = 1;
    s->pointer_x = 100;
    s->pointer_y = 100;
    sc.Word(0x020D, tool);
    // Tool t's cursor is record 7: one solid 8 x 8 sprite at the cell's corner.
    sc.rom[0x8000 + tool] = 7;
    // The table holds a two-byte pointer for each record. Pointer 0xB000 leads to image offset
    // 0x3000, where the record is written next.
    PutWord(sc.rom.data(), 0x2164 + 2 * 7, 0xB000);
    PutWord(sc.rom.data(), 0x3000, 0x0004);  // entry 1 ends the record
    sc.rom[0x3002 + 2] = kSolidTile;
    KvRendererFrameOverlays(s, sc.p(), sc.wram.data());
    // The pointer's cell (12, 12) starts at guest point (96, 96).
    EXPECT_EQ(sc.At(32 + 96, 96), tool <= 15 ? sc.Cg(130) : kUntouched);
    // Offset 7 is the last pixel of the 8 x 8 sprite on both axes; the next check, at offset 8,
    // must find nothing.
    EXPECT_EQ(sc.At(32 + 103, 103), tool <= 15 ? sc.Cg(130) : kUntouched);
    EXPECT_EQ(sc.At(32 + 104, 96), kUntouched);
  }
}

}  // namespace
