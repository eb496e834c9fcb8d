// The camera operations on the renderer record: zoom about a point, bounded pans, the map
// point under the pointer, window mapping, the Mars panel and the map-load hold request.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "city_fixture.h"
#include "render/render_services.h"
#include "render/renderer_internal.h"

using namespace rendertest;

namespace {

TEST(CameraOps, ZoomAtKeepsThePointAndIgnoresBadFactors) {
  City city;
  KvRendererState *s = city.state;
  s->hud_layout = 1;
  s->origin_x = 100, s->origin_y = 200;
  // Less the offsets 56 and 46, the pointer is 100 and 50 into the view. At zoom 2 those distances
  // shrink to 50 and 25 map pixels, so the origin moves by the difference and the same map point
  // stays under the pointer.
  KvRendererZoomAt(s, 2.0, s->core_x + 56 + 100, s->core_y + 46 + 50);
  EXPECT_DOUBLE_EQ(s->pan_x, 50);
  EXPECT_DOUBLE_EQ(s->pan_y, 25);
  EXPECT_EQ(s->origin_x, 150);
  EXPECT_EQ(s->origin_y, 225);
  const double bad[] = {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")};
  for (double z : bad) {
    KvRendererZoomAt(s, z, 10, 10);
    EXPECT_EQ(s->zoom, 2.0);
    EXPECT_DOUBLE_EQ(s->pan_x, 50);
  }
  KvRendererZoomAt(s, 2.0, std::nan(""), 10);
  EXPECT_DOUBLE_EQ(s->pan_x, 50);
}

TEST(CameraOps, PanStopsPastTheMapEdge) {
  City city(256, 224, 0, 0);
  KvRendererState *s = city.state;
  // Set beforehand to show that a manual pan cancels a pending focus.
  s->focus_pending = s->focus_hold = 1;
  s->grid_scratch.grid_valid = 1;
  KvRendererPan(s, 1e6, 0);
  EXPECT_FALSE(s->grid_scratch.grid_valid) << "a camera change drops the frame's object list";
  // 768 + 256 of view width is 1024, which is 64 past a map 960 wide.
  EXPECT_DOUBLE_EQ(s->pan_x, 768) << "the right edge 64 output pixels past the map";
  EXPECT_EQ(s->origin_x, 768);
  EXPECT_FALSE(s->focus_pending);
  KvRendererPan(s, 1e6, 0);
  EXPECT_DOUBLE_EQ(s->pan_x, 768);
  // One bad coordinate rejects the whole call, so the valid 5 for y is not applied either.
  KvRendererPan(s, std::nan(""), 5);
  EXPECT_DOUBLE_EQ(s->pan_y, 0);
  KvRendererResetCamera(s);
  EXPECT_DOUBLE_EQ(s->pan_x, 0);
  EXPECT_EQ(s->origin_x, 0);
}

TEST(CameraOps, PointsAndPanels) {
  City city(320, 224, 32, 0);
  KvRendererState *s = city.state;
  int x = -1, y = -1;
  s->city_input = 1;
  s->origin_x = 80, s->origin_y = 40;
  city.wram[0x01D7] = 1;
  EXPECT_FALSE(KvRendererCityPoint(s, city.wram.data(), 100, 10, &x, &y)) << "over the tool strip";
  city.wram[0x01D7] = 0;
  ASSERT_TRUE(KvRendererCityPoint(s, city.wram.data(), 100, 10, &x, &y));
  // Map pixels become 8-pixel cells with the fraction dropped: 180 / 8 is 22 and 50 / 8 is 6.
  EXPECT_EQ(x, (80 + 100) / 8);
  EXPECT_EQ(y, (40 + 10) / 8);
  EXPECT_FALSE(KvRendererViewPoint(s, city.wram.data(), 100, 10, &x, &y)) << "not the map view";
  s->hold = 1;
  EXPECT_FALSE(KvRendererCityPoint(s, city.wram.data(), 100, 10, &x, &y)) << "during a hold";
  s->hold = 0;
  // The Mars panel at 320 x 224 covers x 60..251, y 155..220.
  const KvRendererRect r = mars_status_rect(s);
  EXPECT_EQ(r.x, 60);
  EXPECT_EQ(r.y, 155);
  EXPECT_EQ(r.w, 192);
  EXPECT_EQ(r.h, 66);
  EXPECT_FALSE(KvRendererMarsHudHit(s, 100, 180)) << "no world";
  // The window point: outside the picture fails; inside maps through the destination.
  KvVideoRect dst{10, 0, 640, 448};
  // The 7 shows that a failed call still writes this output.
  int gx = 0, gy = 0, off = 7;
  EXPECT_FALSE(KvRendererWindowToGuest(s, dst, 660, 448, 660, 448, 5, 5, &gx, &gy, &off));
  EXPECT_EQ(off, 0);
  // The destination is twice the 320 x 224 picture, so 80 pixels past its left edge is picture
  // column 40. Taking off the 32 extra columns on the left gives 8.
  ASSERT_TRUE(KvRendererWindowToGuest(s, dst, 660, 448, 660, 448, 10 + 2 * 40, 2 * 20, &gx, &gy, &off));
  EXPECT_EQ(gx, 40 - 32);
  EXPECT_EQ(gy, 20);
}

TEST(CameraOps, MapLoadHoldAndResets) {
  City city;
  KvRendererState *s = city.state;
  KvRendererBeginMapLoad(s);
  EXPECT_FALSE(s->hold) << "no snapshot yet";
  s->snapshot_valid = 1;
  KvRendererBeginMapLoad(s);
  EXPECT_TRUE(s->hold);
  // A value other than the starting one, so that a restart of the count would show.
  s->hold_frames = 5;
  KvRendererBeginMapLoad(s);
  EXPECT_EQ(s->hold_frames, 5) << "a second call does not restart the count";
  s->zoom = 3;
  s->pan_x = 10.4;
  s->origin_x = 10;
  KvRendererResetMapView(s);
  EXPECT_FALSE(s->hold);
  EXPECT_FALSE(s->snapshot_valid);
  EXPECT_EQ(s->zoom, 1.0);
  EXPECT_EQ(s->origin_x, 0);
  // The reset ends the hold but leaves its frame count alone.
  EXPECT_EQ(s->hold_frames, 5);
  // Centring puts the map point in the middle of the visible area.
  KvRendererCenterWorld(s, 480, 400);
  // At zoom 1 half of the 256-pixel core is 128, so the pan is 352.
  EXPECT_DOUBLE_EQ(s->pan_x, 480 - 128) << "map x 480 under the core's centre column";
  EXPECT_TRUE(s->view_dirty);
}

}  // namespace
