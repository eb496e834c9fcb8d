// The GPU terrain pass against the CPU resolvers on the synthetic city's terrain rows:
// the whole view deferred, zoomed in and out about the tool strip (sharp zoom on a larger
// display), and the output-size rules.
#include <gtest/gtest.h>

#include <algorithm>

#include "gpu/terrain_compare.h"
#include "render/camera.h"
#include "render/city_fixture.h"

using namespace rendertest;

namespace {

void ZoomedFrame(City &city, double zoom) {
  KvRendererState *s = city.state;
  s->zoom = zoom;
  const uint64_t span = (uint64_t(KvCityInverseZoom(zoom)) * uint64_t(s->width) + 65535) >> 16;
  ASSERT_TRUE(KvTerrainSpanWidth(&s->cache, int(std::min<uint64_t>(std::max<uint64_t>(span, s->width), 65536))));
  std::fill(s->pixels, s->pixels + size_t(s->width) * s->height, 0xFF202020u);
  city.BeginFrame();
  for (int n = -s->core_y; n < s->height - s->core_y; n++) zoom_city_row(s, city.ppu.get(), city.wram.data(), n, false);
  for (int n = 0; n < 224; n++) zoom_city_row(s, city.ppu.get(), city.wram.data(), n, true);
}

TEST(GpuTerrainCity, CapturedRowsEqualTheCpuSlow) {
  KV_NEED_GPU(device);
  City city;
  KvRendererState *s = city.state;
  s->defer_terrain = 1;
  s->origin_x = 30 * 8 + 3, s->origin_y = 20 * 8 + 5;
  city.CaptureAll(s->origin_x, s->origin_y);
  city.DeferAll();
  gputest::ComposeAndCompare(device, s, "city_rows");
}

// Half colour math where the colour window (x = 30..140) clips the main colour to black: the
// shader leaves such a pixel unhalved as the CPU does, against the fixed colour and the sub
// screen, for each clip setting.
TEST(GpuTerrainCity, HalfMathOfAClippedMainColourEqualsTheCpuSlow) {
  KV_NEED_GPU(device);
  City city;
  KvRendererState *s = city.state;
  Ppu *p = city.ppu.get();
  s->defer_terrain = 1;
  s->origin_x = 30 * 8 + 3, s->origin_y = 20 * 8 + 5;
  const struct {
    const char *name;
    uint8_t cgwsel, ts;
  } cases[] = {{"clip_outside_fixed", 0x40, 0}, {"clip_inside_fixed", 0x80, 0}, {"clip_always_fixed", 0xC0, 0},
               {"clip_outside_sub", 0x42, 2},   {"clip_inside_sub", 0x82, 2},   {"clip_always_sub", 0xC2, 2}};
  for (const auto &c : cases) {
    p->cgwsel = c.cgwsel, p->ts = c.ts, p->cgadsub = 0x42;
    p->coldata = uint16_t(12 | 20 << 5 | 6 << 10);
    p->wobjsel = 0x20, p->wh[0] = 30, p->wh[1] = 140;
    city.CaptureAll(s->origin_x, s->origin_y);
    city.DeferAll();
    gputest::ComposeAndCompare(device, s, c.name);
  }
}

TEST(GpuTerrainCity, ZoomedViewsEqualTheCpuAtCaptureAndDisplaySizeSlow) {
  KV_NEED_GPU(device);
  City city;
  KvRendererState *s = city.state;
  s->defer_terrain = 1;
  s->origin_x = 40 * 8, s->origin_y = 25 * 8;
  s->zoom_view = 1;
  s->hud_layout = 1;
  struct Case {
    const char *name;
    double zoom;
    int display_w, display_h, want_w, want_h;
  } cases[] = {{"zoom_in_capture", 2.0, 0, 0, 480, 270},
               {"zoom_in_sharp", 2.0, 960, 540, 960, 540},
               {"zoom_out_sharp", 0.5, 720, 400, 720, 400},
               {"zoom_one_display", 1.0, 960, 540, 480, 270},
               {"zoom_in_narrow_display", 3.0, 400, 600, 480, 600}};
  for (const Case &k : cases) {
    ZoomedFrame(city, k.zoom);
    ASSERT_GT(s->cache.deferred_count, 0u) << k.name;
    const gputest::Composed got = gputest::ComposeAndCompare(device, s, k.name, k.display_w, k.display_h);
    EXPECT_EQ(got.width, k.want_w) << k.name;
    EXPECT_EQ(got.height, k.want_h) << k.name;
  }
}

// A display larger than 4096 gives at most 4096 in each direction.
TEST(GpuTerrainCity, SharpZoomCapsAt4096Slow) {
  KV_NEED_GPU(device);
  City city(256, 224, 0, 0);
  KvRendererState *s = city.state;
  s->defer_terrain = 1;
  s->origin_x = 40 * 8, s->origin_y = 25 * 8;
  s->zoom_view = 1;
  ZoomedFrame(city, 2.0);
  KvGpuTerrain *pass = gputest::SharedPass(device);
  ASSERT_NE(pass, nullptr);
  KvGpuTerrainSetSharpZoom(pass, true);
  KvGpuTerrainDisplaySize(pass, 5000, 300);
  int w = 0, h = 0;
  ASSERT_NE(KvGpuTerrainCompose(pass, s, &w, &h), nullptr);
  EXPECT_EQ(w, 4096);
  EXPECT_EQ(h, 300);
  // Sharp zoom off: the capture size whatever the display.
  KvGpuTerrainSetSharpZoom(pass, false);
  ASSERT_NE(KvGpuTerrainCompose(pass, s, &w, &h), nullptr);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 224);
}

// Validation reads the picture back and refuses a frame whose GPU data differ from the
// CPU's: here the VRAM snapshot changed on the CPU side after the GPU took its copy and the
// next frame claims no snapshot in use, so only the CPU sees the change.
TEST(GpuTerrainCity, ValidationRefusesADifferingFrame) {
  KV_NEED_GPU(device);
  City city;
  KvRendererState *s = city.state;
  s->defer_terrain = 1;
  s->origin_x = 30 * 8 + 3, s->origin_y = 20 * 8 + 5;
  city.CaptureAll(s->origin_x, s->origin_y);
  city.DeferAll();
  ASSERT_GT(s->cache.vram_snapshots, 0u);
  KvGpuTerrain *pass = gputest::SharedPass(device);
  ASSERT_NE(pass, nullptr);
  KvGpuTerrainSetValidation(pass, true);
  ASSERT_NE(KvGpuTerrainCompose(pass, s, nullptr, nullptr), nullptr);
  for (uint32_t i = KV_RES_SNAPSHOTS; i < KV_RES_SNAPSHOTS + KV_RES_SNAPSHOT_WORDS; i++) s->cache.resources[i] ^= 0x5555AAAAu;
  const uint32_t snapshots = s->cache.vram_snapshots;
  s->cache.vram_snapshots = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(KvGpuTerrainCompose(pass, s, nullptr, nullptr), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[gpu terrain] mismatch "), std::string::npos) << err;
  s->cache.vram_snapshots = snapshots;
}

}  // namespace
