// Golden pictures of the screens this renderer widens: the city HUD at 16:9
// and 32:9, the map-selection screen with its preview and number box, the city-setup screen
// and the scenario menu. The menus run whole guest frames through the line composition;
// the HUD is drawn row by row over a plain city. Each test also checks a few pixels of its
// picture, so that a failure says what broke.
#include <gtest/gtest.h>

#include "screens_scenes.h"

using namespace rtest;

namespace {

// ---------------------------------------------------------------- the HUD

TEST(ScreenPictures, HudAt16By9And32By9) {
  for (const HudCase c : kHudCases) {
    SCOPED_TRACE(c.name);
    Screens sc(c.width, 224, c.core_x, 0);
    WorldPtr world(KvWorldCreate());
    KvPopulation pop{};
    DrawHud(sc, world.get(), &pop);
    EXPECT_TRUE(sc.Golden(c.name));
    const int t = c.width - c.core_x - 256;
    // The bar runs across the whole output; the funds box sits at the right edge.
    EXPECT_EQ(sc.At(0, 2), KvRendererHudBacking(sc.p()));
    EXPECT_EQ(sc.At(c.width - 1, 40), KvRendererHudBacking(sc.p()));
    EXPECT_EQ(sc.At(c.core_x + t + 144, 4), sc.Cg(128 + 3)) << "the funds box's frame, moved right";
    // The population's last digit ends at the output's column width - 46.
    EXPECT_EQ(sc.At(c.width - 46 - 6, 23), sc.Cg(129));
    // The minimap's view marker: the top-left corner of the 30 x 25 minimap area.
    const KvRendererRect r = KvRendererMinimapView(sc.s(), sc.wram.data());
    EXPECT_GT(r.w, 0);
    EXPECT_EQ(sc.At(r.x, r.y), KvRendererHudGrey(sc.p(), 31));
  }
}

// ---------------------------------------------------------------- menus, whole frames

TEST(ScreenPictures, MapSelectionWithPreviewAndNumberBox) {
  MenuFrame m(398, 71);
  MapSelectionScene(m);
  KvRendererState *s = m.s();
  m.Run();
  EXPECT_TRUE(m.Golden("map_selection"));
  EXPECT_EQ(s->map_select_visible, 1);
  EXPECT_EQ(m.At(71 + 48, 88), m.Cg(57)) << "the preview's top-left corner is water";
  EXPECT_EQ(m.At(71 + 48 + 60, 88 + 52), m.Cg(56)) << "its centre is land";
  EXPECT_EQ(m.At(71 + 208 + 2, 157), m.Cg(128 + 64 + 5)) << "the digit 1";
}

TEST(ScreenPictures, CitySetupScreen) {
  MenuFrame m(398, 71);
  CitySetupScene(m);
  m.Run();
  EXPECT_TRUE(m.Golden("city_setup"));
  EXPECT_EQ(KvRendererCitySetupVisible(m.p(), m.wram.data()), 22);
  EXPECT_EQ(m.At(71 + 56, 148), m.Cg(5)) << "the bar of the selected third row";
  EXPECT_EQ(m.At(71 + 56, 128), m.Cg(32 + 5)) << "the box panel: BG2 at (60, 48)";
}

TEST(ScreenPictures, ScenarioMenuWithTheAddedButtons) {
  MenuFrame m(398, 71);
  ScenarioMenuScene(m);
  m.Run();
  EXPECT_TRUE(m.Golden("scenario_menu"));
  EXPECT_EQ(m.At(71 + 40, 120), 0xFF000000u) << "the panel's left edge";
  EXPECT_NE(m.At(71 + 90 + 1, 120 + 3), m.At(71 + 90 + 1, 119)) << "the hand over the lit button";
}

}  // namespace
