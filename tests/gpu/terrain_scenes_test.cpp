// The renderer's golden scenes composed on the GPU: each scene is played through the
// renderer with deferred pixels, composed by the terrain pass and compared pixel for pixel
// with the CPU presentation of the same frame and with the scene's golden picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "gpu/terrain_compare.h"
#include "render/land_graphics.h"
#include "render/map_view_scene.h"
#include "render/scenes.h"
#include "render/screens_scenes.h"
#include "support/golden.h"

using rscene::Scene;

namespace {

struct Size {
  int w, h;
};

// Composes a finished frame; a frame the renderer left without markers is still pushed
// through the pass, whose pixels must then come out unchanged.
gputest::Composed Compose(SDL_GPUDevice *device, KvRendererState *s, const std::string &name, int display_w = 0,
                          int display_h = 0) {
  const bool passthrough = s->cache.deferred_count == 0;
  std::printf("%s: %u deferred pixels\n", name.c_str(), s->cache.deferred_count);
  if (passthrough) s->cache.deferred_count = 1;
  gputest::Composed got = gputest::ComposeAndCompare(device, s, name.c_str(), display_w, display_h);
  if (passthrough) s->cache.deferred_count = 0;
  return got;
}

// Plays the scene with deferral on and composes it; `prepare` may change the guest first.
gputest::Composed ComposeScene(SDL_GPUDevice *device, Scene scene, Size size, int display_w = 0, int display_h = 0,
                               void (*prepare)(rscene::Game &, int) = nullptr, int arg = 0,
                               const std::string &suffix = "") {
  const std::string name = std::string(rscene::SceneName(scene)) + "_" + std::to_string(size.w) + "x" +
                           std::to_string(size.h) + suffix;
  rscene::Game game(scene);
  if (prepare) prepare(game, arg);
  rscene::Renderer r(game, size.w, size.h, true);
  EXPECT_TRUE(r.ok) << name;
  if (!r.ok) return {};
  rscene::Play(scene, game, r.s);
  return Compose(device, r.s, name, display_w, display_h);
}

void Scenes(SDL_GPUDevice *device, Size size, const std::vector<Scene> &goldens) {
  for (Scene scene : rscene::kAllScenes) {
    const gputest::Composed got = ComposeScene(device, scene, size);
    if (got.pixels.empty()) continue;
    for (Scene g : goldens)
      if (g == scene)
        kvtest::ExpectGolden("render/" + std::string(rscene::SceneName(scene)) + "_" + std::to_string(size.w) + "x" +
                                 std::to_string(size.h),
                             got.pixels.data(), got.width, got.height, got.width);
  }
}

TEST(GpuTerrainScenes, Core256x224Slow) {
  KV_NEED_GPU(device);
  Scenes(device, {256, 224}, {Scene::kCity, Scene::kTitle, Scene::kMenu, Scene::kZoomedIn});
}

TEST(GpuTerrainScenes, Wide1280x720Slow) {
  KV_NEED_GPU(device);
  Scenes(device, {1280, 720}, {rscene::kAllScenes, rscene::kAllScenes + 9});
}

TEST(GpuTerrainScenes, SuperWide2560x720Slow) {
  KV_NEED_GPU(device);
  Scenes(device, {2560, 720}, {Scene::kCity, Scene::kTitle, Scene::kMenu, Scene::kZoomedIn});
}

// Sharp zoom: the zoomed scenes presented on a 1080p display are computed at the display's
// own size.
TEST(GpuTerrainScenes, ZoomedScenesAtDisplaySizeSlow) {
  KV_NEED_GPU(device);
  for (Scene scene : {Scene::kZoomedIn, Scene::kZoomedOut}) {
    const gputest::Composed got = ComposeScene(device, scene, {1280, 720}, 1920, 1080);
    EXPECT_EQ(got.width, 1920);
    EXPECT_EQ(got.height, 1080);
  }
}

// The host's fleet (trains and ships in the ROM's characters, aircraft in VRAM's) over the
// zoomed city and its margins: the object lists of the rows.
TEST(GpuTerrainScenes, FleetOverTheZoomedCitySlow) {
  KV_NEED_GPU(device);
  for (Size size : {Size{256, 224}, Size{1280, 720}}) ComposeScene(device, rscene::kFleetScene, size);
}

// Every land type's palette in winter (month 1) and summer (month 7) on the city.
TEST(GpuTerrainScenes, LandTypesInTwoSeasonsSlow) {
  KV_NEED_GPU(device);
  for (int month : {1, 7})
    for (int type = 0; type <= 8; type++)
      ComposeScene(device, Scene::kCity, {398, 224}, 0, 0,
                   [](rscene::Game &g, int arg) {
                     // The ground, water, trees and walls in every colour of their palettes,
                     // so that the land type's colours show.
                     uint8_t rows[8][8];
                     for (uint32_t chr = 1; chr <= 4; chr++) {
                       for (int y = 0; y < 8; y++)
                         for (int x = 0; x < 8; x++) rows[y][x] = uint8_t((x + 2 * y + int(chr)) % 16);
                       g.city.Char4(rscene::kChrBg, chr, rows);
                     }
                     KvLandGraphics patch{};
                     KvLandGraphicsApply(&patch, arg % 16, uint16_t(arg / 16), true, uint16_t(rscene::kChrBg),
                                         g.ppu->vram, g.ppu->cgram);
                     KvPpuVramChanged();
                   },
                   type + 16 * month, "_land" + std::to_string(type) + "_month" + std::to_string(month));
}

// The map view at 1, 8 and 64 pixels a cell, drawn over the top left of a deferred city
// frame: the view's pixels pass the GPU unchanged and the city around them resolves.
TEST(GpuTerrainScenes, MapViewOverTheCitySlow) {
  KV_NEED_GPU(device);
  mapview::View view;
  for (const mapview::GoldenRect &g : mapview::kGoldenRects) {
    rscene::Game game(Scene::kCity);
    rscene::Renderer r(game, 256, 224, true);
    ASSERT_TRUE(r.ok);
    rscene::Play(Scene::kCity, game, r.s);
    KvMapView_SetCellPx(g.cell_px);
    ASSERT_TRUE(view.Render(r.s->pixels, r.s->width * 4, g.cols, g.rows, g.first_col, g.first_row));
    for (int y = 0; y < g.rows * 8; y++)
      for (int x = 0; x < g.cols * 8; x++) r.s->pixels[size_t(y) * size_t(r.s->width) + size_t(x)] |= 0xFF000000u;
    const std::string name = "map_view_" + std::to_string(g.cell_px) + "px";
    const gputest::Composed got = Compose(device, r.s, name);
    if (!got.pixels.empty())
      kvtest::ExpectGolden("render/" + name, got.pixels.data(), g.cols * 8, g.rows * 8, got.width);
  }
  KvMapView_SetCellPx(8);
}

// The HUD at 16:9 and 32:9, drawn over its backdrop with deferral on.
TEST(GpuTerrainScenes, HudAt16By9And32By9Slow) {
  KV_NEED_GPU(device);
  for (const rtest::HudCase c : rtest::kHudCases) {
    rtest::Screens sc(c.width, 224, c.core_x, 0);
    ASSERT_TRUE(KvRendererDeferTerrain(sc.s(), true));
    rtest::WorldPtr world(KvWorldCreate());
    KvPopulation pop{};
    rtest::DrawHud(sc, world.get(), &pop);
    const gputest::Composed got = Compose(device, sc.s(), c.name);
    if (!got.pixels.empty())
      kvtest::ExpectGolden(std::string("render/") + c.name, got.pixels.data(), got.width, got.height, got.width);
  }
}

// The guest's menu screens as whole frames with deferral on.
TEST(GpuTerrainScenes, MenuScreensSlow) {
  KV_NEED_GPU(device);
  struct Case {
    const char *name;
    void (*scene)(rtest::MenuFrame &);
  } cases[] = {{"map_selection", rtest::MapSelectionScene},
               {"city_setup", rtest::CitySetupScene},
               {"scenario_menu", rtest::ScenarioMenuScene}};
  for (const Case &c : cases) {
    rtest::MenuFrame m(398, 71);
    ASSERT_TRUE(KvRendererDeferTerrain(m.s(), true));
    c.scene(m);
    m.Run();
    const gputest::Composed got = Compose(device, m.s(), c.name);
    if (!got.pixels.empty())
      kvtest::ExpectGolden(std::string("render/") + c.name, got.pixels.data(), got.width, got.height, got.width);
  }
}

}  // namespace

// The city under both windows with each window logic, on the whole-line PPU's native rows
// and in the margins: the pass combines the windows as the CPU resolvers do.
TEST(GpuTerrainScenes, WindowLogicsSlow) {
  KV_NEED_GPU(device);
  for (int logic = 0; logic < 4; logic++)
    ComposeScene(device, Scene::kCity, {480, 270}, 0, 0, [](rscene::Game &g, int l) { rscene::BothWindows(g.ppu, l); },
                 logic, "_window_logic" + std::to_string(logic));
}
