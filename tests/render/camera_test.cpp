// The city camera's arithmetic: inverse zoom, scaling about the anchor, the pan kept by a
// zoom, the pan bounds on maps up to 3840 x 3200 cells, centring and the pointer mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/camera.h"

namespace {

TEST(CityCamera, InverseZoomAndScale) {
  struct Case {
    double zoom;
    uint32_t inv;
  };
  const Case cases[] = {{1.0, 65536},  {2.0, 32768},        {3.0, 21845}, {0.25, 262144}, {1.125, 58254},
                        {0.0, 65536},  {-2.0, 65536},       {std::nan(""), 65536},
                        {1e-9, 0xFFFFFFFFu}, {65536.0 / 4096, 4096}};
  for (const Case &k : cases) EXPECT_EQ(KvCityInverseZoom(k.zoom), k.inv) << k.zoom;
  // The quotient is taken toward minus infinity on both sides of the anchor.
  EXPECT_EQ(KvCityScale(-1, 0, 32768), -1);
  EXPECT_EQ(KvCityScale(-3, 0, 32768), -2);
  EXPECT_EQ(KvCityScale(156, 56, 32768), 106);
  EXPECT_EQ(KvCityScale(10, 56, 32768), 33);
  EXPECT_EQ(KvCityScale(-200, 56, 65536), -200) << "zoom 1 is the identity";
  EXPECT_EQ(KvCityScale(4000, 0, 0xFFFFFFFFu), int32_t((int64_t(4000) * 0xFFFFFFFFu) >> 16));
}

// Zooming from 1 to 2 about a point of the tool-strip layout keeps that point's map pixel.
TEST(CityCamera, ZoomKeepsThePointUnderThePointer) {
  const KvCityFrame f{640, 360, 192, 68, true};
  double dx = 0, dy = 0;
  const double px = f.core_x + 56 + 100, py = f.core_y + 46 + 50;
  KvCityZoomPanChange(f, 1.0, 2.0, px, py, &dx, &dy);
  EXPECT_DOUBLE_EQ(dx, 50.0);
  EXPECT_DOUBLE_EQ(dy, 25.0);
  const int32_t gx = int32_t(px) - f.core_x, gy = int32_t(py) - f.core_y;
  EXPECT_EQ(KvCityScale(gx, 56, 65536), KvCityScale(gx, 56, 32768) + int32_t(dx));
  EXPECT_EQ(KvCityScale(gy, 46, 65536), KvCityScale(gy, 46, 32768) + int32_t(dy));
}

// Pan bounds: 64 output pixels past each map edge at every zoom and map size, and a view
// already outside is not pulled back.
TEST(CityCamera, PanBounds) {
  const KvCityFrame plain{256, 224, 0, 0, false};
  const KvCityFrame strip{256, 224, 0, 0, true};
  const KvCityFrame wide{1920, 1080, 832, 428, false};
  struct Case {
    const KvCityFrame *frame;
    int axis;
    double zoom, position, delta, map;
    double expect;
    const char *what;
  };
  const Case cases[] = {
      {&plain, 0, 1.0, 0, 1e6, 960, 768, "120 x 100: right edge 64 px past the map"},
      {&plain, 0, 1.0, 0, -1e6, 960, -64, "left edge"},
      {&plain, 1, 1.0, 0, 1e6, 800, 800 - 224 + 64, "bottom edge"},
      {&plain, 0, 1.0, 2000, 10, 960, 2000, "outside: not pushed further"},
      {&plain, 0, 1.0, 2000, -10, 960, 1990, "outside: may come back"},
      {&plain, 0, 0.0, 0, 1e6, 960, 768, "zoom 0 counts as 1"},
      {&strip, 0, 2.0, 0, 1e6, 960, 960 + 32 - 156, "zoom 2 about the tool strip"},
      {&strip, 0, 2.0, 0, -1e6, 960, -56 - 32, "left: the strip's edge"},
      {&wide, 0, 1.0, 0, 1e9, 30720, 30720 + 64 - 1088, "3840 x 3200 world, wide canvas"},
      {&wide, 1, 1.0, 0, 1e9, 25600, 25600 + 64 - 652, "3840 x 3200 world, bottom"},
      {&wide, 0, 1.0, 5000, -1e9, 30720, 832 - 64, "left: the margin left of the core counts"},
      {&wide, 0, 1.0, 0, -1e9, 30720, 0, "a view already past the left bound stays"},
      {&wide, 0, 0.25, 0, 1e9, 30720, 30720 + 256 - 1088 * 4, "zoomed out"},
      {&wide, 0, 4.0, 0, 1e9, 1920, 1920 + 16 - 1088 / 4.0, "240 x 200 world zoomed in"},
  };
  for (const Case &k : cases) {
    EXPECT_DOUBLE_EQ(KvCityPanAxis(*k.frame, k.axis, k.zoom, k.position, k.delta, k.map), k.expect) << k.what;
  }
}

TEST(CityCamera, Centring) {
  const KvCityFrame plain{256, 224, 0, 0, false};
  EXPECT_DOUBLE_EQ(KvCityCentrePan(plain, 0, 1.0, 480, 0), 352);
  EXPECT_DOUBLE_EQ(KvCityCentrePan(plain, 1, 1.0, 400, 8), 400 - 112 - 8);
  const KvCityFrame strip{256, 224, 0, 0, true};
  const double pan = KvCityCentrePan(strip, 0, 2.0, 500, 0);
  EXPECT_DOUBLE_EQ(pan, 500 - 106) << "the centre of the area right of the strip";
}

TEST(CityCamera, MarsStatusRect) {
  struct Case {
    int32_t w, h;
    KvCityRect r;
  };
  const Case cases[] = {{320, 224, {60, 155, 192, 66}}, {400, 224, {152, 182, 244, 39}},
                        {359, 224, {60, 155, 192, 66}}, {256, 224, {60, 155, 192, 66}}};
  for (const Case &k : cases) {
    KvCityRect r = KvCityMarsStatusRect(k.w, k.h);
    EXPECT_EQ(r.x, k.r.x) << k.w;
    EXPECT_EQ(r.y, k.r.y) << k.w;
    EXPECT_EQ(r.w, k.r.w) << k.w;
    EXPECT_EQ(r.h, k.r.h) << k.w;
  }
}

TEST(CityCamera, OutputToGuest) {
  int32_t gx = -1, gy = -1;
  bool moved = true;
  // 256 x 224 with the pan panel: every shift is 0, the rectangles still mark the point.
  const KvCityFrame core{256, 224, 0, 0, false};
  KvCityPointerLayout panel{false, false, true, true, false};
  ASSERT_TRUE(KvCityOutputToGuest(core, panel, 200, 50, &gx, &gy, &moved));
  EXPECT_EQ(gx, 200);
  EXPECT_EQ(gy, 50);
  EXPECT_TRUE(moved);
  ASSERT_TRUE(KvCityOutputToGuest(core, panel, 100, 50, &gx, &gy, &moved));
  EXPECT_FALSE(moved);
  // Wide canvas: the pieces come back from where the wide layout moved them.
  const KvCityFrame wide{400, 260, 72, 18, false};
  const int32_t d = 400 - 72 - 256, below = 260 - 18 - 224;
  struct Case {
    int32_t gx, gy;  // guest-relative point in the moved layout
    int32_t ex, ey;
    bool moved;
  };
  const int32_t j = (400 + 72) / 2 - 72 - 142;
  const Case cases[] = {
      {d + 200, 50, 200, 50, true},                       // panel column
      {d + 220, below / 2 + 120, 220, 120, true},         // bottom-right button
      {75, below / 2 + 120, 75, 120, true},               // bottom-left button
      {j + 140, 70, 140, 70, true},                       // middle piece
      {j + 140, below + 180, 140, 180, true},             // bottom piece
      {10, 10, 10, 10, false},
  };
  for (const Case &k : cases) {
    ASSERT_TRUE(KvCityOutputToGuest(wide, panel, k.gx + wide.core_x, k.gy + wide.core_y, &gx, &gy, &moved)) << k.gx;
    EXPECT_EQ(gx, k.ex);
    EXPECT_EQ(gy, k.ey);
    EXPECT_EQ(moved, k.moved);
  }
  // The top-right HUD corner moves with a wide HUD and is not counted as relocated.
  KvCityPointerLayout hud{false, true, false, false, false};
  ASSERT_TRUE(KvCityOutputToGuest(wide, hud, 400 - 10, 18 + 5, &gx, &gy, &moved));
  EXPECT_EQ(gx, 400 - 10 - 72 - d);
  EXPECT_FALSE(moved);
  // Outside the city view the pointer stays on the guest screen; failure leaves the outputs.
  gx = gy = 1234;
  EXPECT_FALSE(KvCityOutputToGuest(wide, hud, 5, 100, &gx, &gy, &moved));
  EXPECT_EQ(gx, 1234);
  EXPECT_FALSE(moved);
  KvCityPointerLayout city{false, false, false, true, false};
  EXPECT_TRUE(KvCityOutputToGuest(wide, city, 5, 100, &gx, &gy, nullptr));
  EXPECT_EQ(gx, 5 - 72);
  // The adviser layout maps through the centred core.
  KvCityPointerLayout adviser{true, false, false, true, false};
  EXPECT_TRUE(KvCityOutputToGuest(wide, adviser, (400 - 256) / 2, (260 - 224) / 2, &gx, &gy, nullptr));
  EXPECT_EQ(gx, 0);
  EXPECT_EQ(gy, 0);
  EXPECT_FALSE(KvCityOutputToGuest(wide, adviser, 0, 0, &gx, &gy, nullptr));
}

}  // namespace
