// Zoomed city rows and view labels on the synthetic city.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "city_fixture.h"
#include "render/camera.h"
#include "support/fixtures.h"
#include "support/scratch_dir.h"

using namespace rendertest;

namespace {

// Draws every output row of the zoomed view (resolved at once: deferral off).
std::vector<uint32_t> ZoomFrame(City &city) {
  KvRendererState *s = city.state;
  std::fill(s->pixels, s->pixels + size_t(s->width) * s->height, 0xFF202020u);
  city.BeginFrame();
  for (int n = -s->core_y; n < s->height - s->core_y; n++) zoom_city_row(s, city.ppu.get(), city.wram.data(), n, false);
  return std::vector<uint32_t>(s->pixels, s->pixels + size_t(s->width) * s->height);
}

TEST(ZoomRows, ZoomOneReproducesTheMargins) {
  City city;
  KvRendererState *s = city.state;
  s->origin_x = 30 * 8 + 3, s->origin_y = 20 * 8 + 5;
  city.CaptureAll(s->origin_x, s->origin_y);
  const std::vector<uint32_t> plain = city.Resolve();
  s->zoom_view = 1;
  s->zoom = 1.0;
  const std::vector<uint32_t> zoomed = ZoomFrame(city);
  size_t diff = 0;
  for (size_t i = 0; i < plain.size(); i++) diff += plain[i] != zoomed[i];
  EXPECT_EQ(diff, 0u);
  EXPECT_TRUE(s->cache.rows[0].w[KV_ROW_FLAGS] & KV_ROWF_ZOOMED);
  EXPECT_EQ(s->cache.rows[0].w[KV_ROW_ZOOM_STEP], 65536u);
}

// Zoomed in and out about the tool strip: the map point under the anchor stays, the strip's
// top lines are left to the guest, and a deferred row becomes markers.
TEST(ZoomRows, ZoomedFramesAboutTheToolStrip) {
  City city;
  KvRendererState *s = city.state;
  s->origin_x = 40 * 8, s->origin_y = 25 * 8;
  s->zoom_view = 1;
  s->hud_layout = 1;
  const int R46 = s->core_y + 46;
  const int anchor = s->core_x + 56;
  std::vector<uint32_t> frames[3];
  const double zooms[3] = {1.0, 2.0, 0.5};
  for (int k = 0; k < 3; k++) {
    s->zoom = zooms[k];
    // The frame start widens the cells to the zoomed span.
    const uint64_t span = (uint64_t(KvCityInverseZoom(s->zoom)) * uint64_t(s->width) + 65535) >> 16;
    ASSERT_TRUE(KvTerrainSpanWidth(&s->cache, int(std::min<uint64_t>(std::max<uint64_t>(span, s->width), 65536))));
    frames[k] = ZoomFrame(city);
    const std::string path = kvtest::PictureDir("kv_zoom_test_") + "/zoom_" + std::to_string(k) + ".png";
    EXPECT_TRUE(kvtest::WritePng(path, frames[k].data(), s->width, s->height, s->width));
    std::printf("picture: %s\n", path.c_str());
    // The tool strip's lines (core lines 0..45) are not drawn.
    EXPECT_EQ(frames[k][size_t(s->core_y + 10) * s->width + 200], 0xFF202020u);
  }
  // The anchor's map pixel is the same at every zoom.
  for (int k = 1; k < 3; k++) EXPECT_EQ(frames[k][size_t(R46) * s->width + anchor], frames[0][size_t(R46) * s->width + anchor]);
  // With deferral on the row's columns become markers and are counted.
  s->defer_terrain = 1;
  s->zoom = 2.0;
  city.BeginFrame();
  zoom_city_row(s, city.ppu.get(), city.wram.data(), 100, false);
  EXPECT_EQ(s->pixels[size_t(s->core_y + 100) * s->width + 3], KV_DEFER_TERRAIN);
  EXPECT_EQ(s->cache.deferred_count, uint32_t(s->width));
  EXPECT_EQ(KvTerrainPixel(&s->cache, 3, s->core_y + 100), frames[1][size_t(s->core_y + 100) * s->width + 3]);
  // The overlay call fills only the core's columns.
  s->pixels[size_t(s->core_y + 100) * s->width + 3] = 7;
  zoom_city_row(s, city.ppu.get(), city.wram.data(), 100, true);
  EXPECT_EQ(s->pixels[size_t(s->core_y + 100) * s->width + 3], 7u);
  EXPECT_EQ(s->cache.deferred_count, uint32_t(s->width) + 256);
}

// The tool strip's left 56 columns keep the guest's BG3 unscaled over the zoomed terrain.
TEST(ZoomRows, ToolStripStaysUnscaled) {
  City city;
  KvRendererState *s = city.state;
  Ppu *p = city.ppu.get();
  s->zoom_view = 1, s->hud_layout = 1, s->zoom = 2.0, s->defer_terrain = 1;
  p->bgsc[2] = 0x78;  // BG3 tilemap at 0x7800, characters at 0x2000
  for (int y = 0; y < 8; y++) p->vram[0x2000 + 5 * 8 + y] = 0x00FF;  // character 5: value 1
  p->vram[0x7800 + 32 * 7 + 1] = 5 | 1 << 10;                          // column 1 of tile row 7
  p->cgram[4 + 1] = 31 << 5;
  const int n = 60, R = s->core_y + n;  // PPU line 61: tile row 7
  city.BeginFrame();
  zoom_city_row(s, p, city.wram.data(), n, false);
  zoom_city_row(s, p, city.wram.data(), n, true);
  EXPECT_EQ(s->pixels[size_t(R) * s->width + s->core_x + 10], 0xFF00FF00u);
  EXPECT_EQ(s->pixels[size_t(R) * s->width + s->core_x + 30], KV_DEFER_TERRAIN);
  p->vram[0x7800 + 32 * 7 + 8] = 5 | 1 << 10;  // right of the strip: scaled with the map
  zoom_city_row(s, p, city.wram.data(), n, true);
  EXPECT_EQ(s->pixels[size_t(R) * s->width + s->core_x + 66], KV_DEFER_TERRAIN);
}

TEST(ZoomRows, ViewLabelNear) {
  City city;
  KvRendererState *s = city.state;
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 120; x++) city.SetTile(x, y, kGrass);
  KvViewLabel l{};
  EXPECT_FALSE(view_label_near(s, city.wram.data(), 50, 50, &l)) << "nothing labelled";
  city.SetTile(53, 50, kPlant);  // size 3, flag bit 0: 3 cells right
  ASSERT_TRUE(view_label_near(s, city.wram.data(), 50, 50, &l));
  EXPECT_EQ(l.cell_x, 52);
  EXPECT_EQ(l.cell_y, 49);
  EXPECT_EQ(l.size, 24);
  EXPECT_EQ(l.x, s->core_x + 52 * 8 + 12 - 12);
  EXPECT_EQ(l.y, s->core_y + 49 * 8 + 12 - 1 - 12);
  city.SetTile(54, 50, kPlant);
  EXPECT_FALSE(view_label_near(s, city.wram.data(), 50, 50, &l) && l.cell_x == 53) << "farther one loses";
  // Equal distances: the upper row wins, then the left column.
  city.SetTile(53, 50, kGrass), city.SetTile(54, 50, kGrass);
  city.SetTile(51, 52, kPlant);
  city.SetTile(49, 48, kPlant);
  city.SetTile(51, 48, kPlant);
  ASSERT_TRUE(view_label_near(s, city.wram.data(), 50, 50, &l));
  EXPECT_EQ(l.cell_x, 48);
  EXPECT_EQ(l.cell_y, 47);
  // No label square may cross the map's edge.
  City edge;
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 120; x++) edge.SetTile(x, y, kGrass);
  edge.SetTile(119, 50, kPlant);
  EXPECT_FALSE(view_label_near(edge.state, edge.wram.data(), 118, 50, &l));
  edge.SetTile(0, 50, kPlant);
  EXPECT_FALSE(view_label_near(edge.state, edge.wram.data(), 1, 50, &l));
  edge.SetTile(1, 50, kPlant);
  EXPECT_TRUE(view_label_near(edge.state, edge.wram.data(), 1, 50, &l));
  EXPECT_EQ(l.cell_x, 0);
  // A tile without flag bit 0 has no label.
  edge.rom[kFlagTable + kPlant] = 0;
  EXPECT_FALSE(view_label_near(edge.state, edge.wram.data(), 1, 50, &l));
  EXPECT_EQ(KvCityLabelSize(663), 6);
  EXPECT_EQ(KvCityLabelSize(137), 0);
  EXPECT_TRUE(KvCityLabelRelocated(851));
  EXPECT_FALSE(KvCityLabelRelocated(860));
}

}  // namespace
