// Whole frames of the synthetic screens (plain city, title, menu, zoomed city, panned to each
// map edge) at 256 x 224, 16:9 and 32:9: a frame rendered with deferred pixels and then
// resolved equals the same frame rendered without deferral, the zoomed path at zoom 1 draws
// the unzoomed margins, and the pictures match their goldens. The window mapping is checked
// as a round trip from output pixels through the presented picture and back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/renderer_internal.h"
#include "scenes.h"
#include "support/golden.h"

using rscene::Scene;

namespace {

struct Size {
  int w, h;
};

std::string Where(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, int w) {
  size_t n = 0, first = a.size();
  for (size_t i = 0; i < a.size(); i++)
    if (a[i] != b[i]) {
      if (first == a.size()) first = i;
      n++;
    }
  if (!n) return "";
  char buf[160];
  std::snprintf(buf, sizeof buf, "%zu pixels differ, first at (%zu,%zu): %08X vs %08X", n, first % size_t(w),
                first / size_t(w), a[first], b[first]);
  return buf;
}

// Renders the scene with and without deferral; checks that the deferred frame left markers
// where it should and resolves to the direct one; returns the direct picture.
std::vector<uint32_t> Differential(Scene scene, Size size) {
  const std::string what = std::string(rscene::SceneName(scene)) + " at " + std::to_string(size.w) + "x" +
                           std::to_string(size.h);
  rscene::Game direct_game(scene), deferred_game(scene);
  rscene::Renderer direct(direct_game, size.w, size.h, false), deferred(deferred_game, size.w, size.h, true);
  EXPECT_TRUE(direct.ok && deferred.ok) << what;
  if (!direct.ok || !deferred.ok) return {};
  rscene::Play(scene, direct_game, direct.s);
  rscene::Play(scene, deferred_game, deferred.s);
  // The core rows copied from the PPU keep its pixels' zero alpha byte; colours are compared.
  std::vector<uint32_t> want(direct.s->pixels, direct.s->pixels + size_t(size.w) * size_t(size.h));
  std::vector<uint32_t> raw(deferred.s->pixels, deferred.s->pixels + want.size());
  auto marker = [](uint32_t v) { return v == KV_DEFER_TERRAIN || v == KV_DEFER_NATIVE || KvIsRelocatedMarker(v); };
  size_t markers = 0, direct_markers = 0;
  for (uint32_t v : raw) markers += marker(v);
  for (uint32_t v : want) direct_markers += marker(v);
  EXPECT_EQ(direct_markers, 0u) << what << ": markers without deferral";
  for (uint32_t &v : want) v |= 0xFF000000u;
  const bool city = scene != Scene::kTitle && scene != Scene::kMenu;
  if (city) {
    EXPECT_GT(markers, size_t(224) * 200) << what << ": the city is deferred";
  } else {
    EXPECT_EQ(markers, 0u) << what;
  }
  // The screenshot path resolves one pixel at a time; switching deferral off resolves all.
  const std::vector<uint32_t> one_by_one = rscene::Picture(deferred.s);
  EXPECT_TRUE(one_by_one == want) << what << ": " << Where(one_by_one, want, size.w);
  EXPECT_TRUE(KvRendererDeferTerrain(deferred.s, false));
  raw.assign(deferred.s->pixels, deferred.s->pixels + want.size());
  for (uint32_t &v : raw) v |= 0xFF000000u;
  EXPECT_TRUE(raw == want) << what << ": " << Where(raw, want, size.w);
  return want;
}

void Scenes(Size size, const std::vector<Scene> &goldens) {
  for (Scene scene : rscene::kAllScenes) {
    const std::vector<uint32_t> picture = Differential(scene, size);
    if (picture.empty()) continue;
    for (Scene g : goldens)
      if (g == scene)
        kvtest::ExpectGolden("render/" + std::string(rscene::SceneName(scene)) + "_" + std::to_string(size.w) + "x" +
                                 std::to_string(size.h),
                             picture.data(), size.w, size.h, size.w);
  }
}

TEST(RendererScenes, Core256x224) {
  Scenes({256, 224}, {Scene::kCity, Scene::kTitle, Scene::kMenu, Scene::kZoomedIn});
}

TEST(RendererScenes, Wide1280x720) {
  Scenes({1280, 720}, {rscene::kAllScenes, rscene::kAllScenes + 9});
}

TEST(RendererScenes, SuperWide2560x720Slow) {
  Scenes({2560, 720}, {Scene::kCity, Scene::kTitle, Scene::kMenu, Scene::kZoomedIn});
}

// The host's fleet over the zoomed city: the rows' object lists resolve as drawn directly.
TEST(RendererScenes, FleetDeferredEqualsDirect) {
  for (Size size : {Size{256, 224}, Size{1280, 720}}) Differential(rscene::kFleetScene, size);
}

// The zoomed path at zoom 1 (taken because a margin sprite asks for it) draws the margins the
// plain path draws. Inside the core it shows the map with the moving objects only, so the
// guest's still objects there are not compared.
TEST(RendererScenes, ZoomOneDrawsTheUnzoomedMargins) {
  for (Size size : {Size{256, 224}, Size{1280, 720}, Size{2560, 720}}) {
    rscene::Game plain_game(Scene::kCity), zoom_game(Scene::kZoomOneSprites);
    rscene::Renderer plain(plain_game, size.w, size.h, false), zoomed(zoom_game, size.w, size.h, false);
    ASSERT_TRUE(plain.ok && zoomed.ok);
    rscene::Play(Scene::kCity, plain_game, plain.s);
    rscene::Play(Scene::kZoomOneSprites, zoom_game, zoomed.s);
    EXPECT_EQ(plain.s->zoom_view, 0);
    EXPECT_EQ(zoomed.s->zoom_view, 1);
    std::vector<uint32_t> a = rscene::Picture(plain.s), b = rscene::Picture(zoomed.s);
    const int cx = plain.s->core_x, cy = plain.s->core_y;
    size_t core_differs = 0;
    for (int y = cy; y < cy + 224; y++)
      for (int x = cx; x < cx + 256; x++) {
        const size_t i = size_t(y) * size_t(size.w) + size_t(x);
        core_differs += a[i] != b[i];
        a[i] = b[i] = 0;
      }
    EXPECT_TRUE(a == b) << size.w << "x" << size.h << ": " << Where(b, a, size.w);
    EXPECT_LT(core_differs, 300u) << "only the two still objects";
  }
}

// Every output pixel, presented at several scales and offsets, maps back through the window
// to the guest point it shows; the pieces the wide layout moves map back to where the guest
// drew them.
TEST(RendererScenes, WindowToGuestRoundTrips) {
  rscene::Game g(Scene::kCity);
  rscene::Renderer r(g, 1280, 720, false);
  ASSERT_TRUE(r.ok);
  rscene::Play(Scene::kCity, g, r.s);
  KvRendererState *s = r.s;
  ASSERT_EQ(s->city_input, 1);
  struct Present {
    KvVideoRect dst;
    int win_w, win_h, out_w, out_h;
  } presents[] = {
      {{0, 0, 1280, 720}, 1280, 720, 1280, 720},        // one to one
      {{0, 0, 2560, 1440}, 1280, 720, 2560, 1440},      // high-density window: output twice the window
      {{160, 0, 1920, 1080}, 2240, 1080, 2240, 1080},   // 1.5x with bars at the sides
      {{7, 13, 1280, 720}, 1294, 746, 1294, 746},       // offset
  };
  for (const Present &p : presents) {
    int tested = 0;
    for (int ty = 0; ty < s->height; ty += 37)
      for (int tx = 0; tx < s->width; tx += 41) {
        const double ox = p.dst.x + (tx + 0.5) * p.dst.w / s->width, oy = p.dst.y + (ty + 0.5) * p.dst.h / s->height;
        const double wx = ox * p.win_w / p.out_w, wy = oy * p.win_h / p.out_h;
        int gx = 0, gy = 0, moved = 7;
        ASSERT_TRUE(KvRendererWindowToGuest(s, p.dst, p.win_w, p.win_h, p.out_w, p.out_h, wx, wy, &gx, &gy, &moved))
            << tx << "," << ty;
        EXPECT_EQ(gx, tx - s->core_x);
        EXPECT_EQ(gy, ty - s->core_y);
        EXPECT_EQ(moved, 0);
        tested++;
      }
    EXPECT_GT(tested, 500);
    int gx = 0, gy = 0;
    EXPECT_FALSE(KvRendererWindowToGuest(s, p.dst, p.win_w, p.win_h, p.out_w, p.out_h,
                                         double(p.dst.x + p.dst.w) * p.win_w / p.out_w + 0.5, 10, &gx, &gy, nullptr));
  }
  // The moved panel pieces: with the wide HUD and the pan panel, a guest point of each piece
  // drawn at its wide place comes back to the guest point.
  s->wide_hud = 1;
  s->pan_panel = 1;
  const int R = s->width - s->core_x, D = R - 256, Bm = s->height - s->core_y - 224, Bh = Bm / 2;
  const int J = (s->width + s->core_x + 56) / 2 - s->core_x - 142;
  struct Piece {
    int gx, gy;  // where the guest draws it
    int sx, sy;  // the wide layout's shift
    bool moved;
  } pieces[] = {
      {200, 60, D, 0, true},    {220, 125, D, Bh, true}, {77, 125, 0, Bh, true},  {140, 70, J, 0, true},
      {140, 180, J, Bm, true},  {200, 20, D, 0, false},  // the top-right HUD corner
  };
  const KvVideoRect one{0, 0, s->width, s->height};
  for (const Piece &k : pieces) {
    const int tx = s->core_x + k.gx + k.sx, ty = s->core_y + k.gy + k.sy;
    int gx = 0, gy = 0, moved = 7;
    ASSERT_TRUE(KvRendererWindowToGuest(s, one, s->width, s->height, s->width, s->height, tx + 0.5, ty + 0.5, &gx, &gy,
                                        &moved))
        << k.gx << "," << k.gy;
    EXPECT_EQ(gx, k.gx);
    EXPECT_EQ(gy, k.gy);
    EXPECT_EQ(moved, k.moved ? 1 : 0) << k.gx << "," << k.gy;
  }
}

}  // namespace

// The renderer composes the city core itself; its windows combine as the PPU combines them.
// BG1, BG2, the objects and the colour window each use both windows under one logic: the
// renderer's picture, deferred and resolved, equals the PPU's own picture of the same frame
// for each of OR, AND, XOR and XNOR.
TEST(RendererScenes, WindowLogicAsThePpuDraws) {
  for (int logic = 0; logic < 4; logic++) {
    rscene::Game ppu_game(Scene::kCity), game(Scene::kCity);
    rscene::BothWindows(ppu_game.ppu, logic);
    rscene::BothWindows(game.ppu, logic);
    for (int n = 1; n <= 224; n++) ppu_runLine(ppu_game.ppu, n);
    rscene::Renderer r(game, 256, 224, true);
    ASSERT_TRUE(r.ok);
    game.Frame(r.s);
    std::vector<uint32_t> want(ppu_game.frame.begin(), ppu_game.frame.begin() + 256 * 224);
    for (uint32_t &v : want) v |= 0xFF000000u;
    size_t clipped = 0;
    for (uint32_t v : want) clipped += v == 0xFF000000u;
    EXPECT_GT(clipped, size_t(224) * 30) << "logic " << logic << ": the colour window clips";
    const std::vector<uint32_t> got = rscene::Picture(r.s);
    EXPECT_TRUE(got == want) << "logic " << logic << ": " << Where(got, want, 256);
  }
}

// Objects the guest moved within the last 16 frames are carried into the zoomed view; still
// ones stay hidden there. Two frames zoomed in: OAM entry 112 moves 8 pixels right between
// them, entry 113 stays where it was; the second picture shows the moved object's bright
// centre and nothing of the still one.
TEST(RendererScenes, AMovedObjectIsCarriedIntoTheZoomedView) {
  rscene::Game g(Scene::kZoomedIn);
  rscene::Renderer r(g, 480, 270, false);
  ASSERT_TRUE(r.ok);
  r.s->zoom = 2.0;
  g.PutObj(112, 120, 100, 0x3000, true);
  g.PutObj(113, 60, 60, 0x3800, true);
  g.Frame(r.s);
  g.PutObj(112, 128, 100, 0x3000, true);
  g.Frame(r.s);
  EXPECT_EQ(r.s->sprite_settle[112], 16);
  EXPECT_EQ(r.s->sprite_settle[113], 0);
  const std::vector<uint32_t> picture = rscene::Picture(r.s);
  size_t carried = 0, still = 0;
  const uint32_t centre_moved = KvRendererBgrToArgb(g.ppu, g.ppu->cgram[131]) | 0xFF000000u;
  const uint32_t centre_still = KvRendererBgrToArgb(g.ppu, g.ppu->cgram[195]) | 0xFF000000u;
  for (uint32_t v : picture) carried += v == centre_moved, still += v == centre_still;
  EXPECT_GT(carried, 20u) << "the moved object's centre, zoomed";
  EXPECT_EQ(still, 0u) << "the still object stays hidden";
  kvtest::ExpectGolden("render/zoom2_moved_object_480x270", picture.data(), 480, 270, 480);
}
