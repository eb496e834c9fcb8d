// Map preview: reduction, reveal order, zoom, pan; and a PNG of generated maps for a person
// to look at.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "mapgen/mapgen.h"
#include "mapgen/preview.h"
#include "mapgen_test_util.h"
#include "support/fixtures.h"

using namespace mgtest;

namespace {

std::unique_ptr<KvMapgenPreview> NewPreview() {
  auto p = std::make_unique<KvMapgenPreview>();
  std::memset(static_cast<void *>(p.get()), 0, sizeof *p);
  return p;
}

TEST(MapgenPreview, NativeSourceIsCopiedTileForTile) {
  std::vector<uint16_t> cells(12000);
  for (size_t i = 0; i < cells.size(); i++) cells[i] = uint16_t(i % 38) | (i % 5 == 0 ? 0x8000 : 0);
  auto p = NewPreview();
  kv_mapgen_preview_build(p.get(), cells.data(), 120, 100, 7);
  ASSERT_EQ(p->valid, 1);
  EXPECT_EQ(p->counter, 0);
  EXPECT_EQ(p->zoom, 1.0);
  EXPECT_EQ(p->centre_x, 60.0);
  EXPECT_EQ(p->centre_y, 50.0);
  for (size_t i = 0; i < 12000; i++) {
    ASSERT_EQ(p->classes[i], i % 38) << i;
    const uint8_t cls = p->classes[i], step = p->reveal[i];
    const bool ok = cls == 0 ? step == 0 : cls <= 19 ? step == 1 + (i / 120) * 44 / 100 : step >= 46 && step <= 89;
    EXPECT_TRUE(ok) << "class " << int(cls) << " step " << int(step);
  }
}

TEST(MapgenPreview, ReducedBlocks) {
  // 240 x 200: each pixel covers 2 x 2 cells.
  struct Case {
    std::vector<uint16_t> block;  // (0,0), (1,0), (0,1), (1,1)
    uint8_t cls;
  };
  const Case cases[] = {
      {{0, 0, 0, 5}, 1},     // one water or shore cell in four is enough
      {{24, 24, 0, 0}, 24},  // two forest cells of four
      {{24, 0, 0, 0}, 0},    // one is not
      {{1, 24, 24, 24}, 1},  // water wins over forest
      {{38, 300, 0, 0}, 24}, // any tile from 20 up counts as forest
      {{0, 0, 0, 0}, 0},
  };
  for (const Case &c : cases) {
    std::vector<uint16_t> cells(240 * 200);
    cells[0] = c.block[0];
    cells[1] = c.block[1];
    cells[240] = c.block[2];
    cells[241] = c.block[3];
    auto p = NewPreview();
    kv_mapgen_preview_build(p.get(), cells.data(), 240, 200, 0);
    EXPECT_EQ(p->classes[0], c.cls);
    EXPECT_EQ(p->classes[1], 0);
  }
}

TEST(MapgenPreview, ClassesNeverPassTheColourTable) {
  // Unreduced pixels of tiles past the forest range (buildings of a played city, or any
  // 10-bit tile) stay inside the 38 classes a colour table has.
  std::vector<uint16_t> cells(12000);
  for (size_t i = 0; i < cells.size(); i++) cells[i] = uint16_t(i & 0x3FF) | 0xFC00;
  auto p = NewPreview();
  kv_mapgen_preview_build(p.get(), cells.data(), 120, 100, 0);
  kv_mapgen_preview_zoom(p.get(), 32.0, 0.3, 0.7);
  for (size_t i = 0; i < 12000; i++) ASSERT_LT(p->classes[i], KV_MAPGEN_PREVIEW_CLASSES);
  std::vector<uint8_t> cls(2048 * 100), rev(2048 * 100);
  kv_mapgen_preview_raster(p.get(), cls.data(), rev.data(), 2048, 100);
  for (uint8_t c : cls) ASSERT_LT(c, KV_MAPGEN_PREVIEW_CLASSES);
}

TEST(MapgenPreview, RevealCounter) {
  std::vector<uint16_t> cells(12000);
  for (size_t i = 0; i < cells.size(); i++) cells[i] = (i % 3 == 0) ? 0 : (i % 3 == 1) ? 9 : 27;
  auto p = NewPreview();
  kv_mapgen_preview_build(p.get(), cells.data(), 120, 100, 0xBEEF);
  struct Case {
    int32_t counter;
    bool water, forest;
  };
  for (const Case c : {Case{0, false, false}, Case{44, true, false}, Case{89, true, true}, Case{90, true, true}}) {
    p->counter = c.counter;
    size_t water = 0, forest = 0;
    for (int y = 0; y < 100; y++)
      for (int x = 0; x < 120; x++) {
        const uint8_t v = kv_mapgen_preview_cell(p.get(), x, y);
        water += v == 9;
        forest += v == 27;
      }
    EXPECT_EQ(water, c.water ? 4000u : 0u) << c.counter;
    EXPECT_EQ(forest, c.forest ? 4000u : 0u) << c.counter;
  }
  p->counter = 90;
  EXPECT_EQ(kv_mapgen_preview_cell(p.get(), 120, 0), 0);
  EXPECT_EQ(kv_mapgen_preview_cell(p.get(), 0, 100), 0);
  EXPECT_EQ(kv_mapgen_preview_cell(p.get(), -1, 0), 0);
  EXPECT_EQ(kv_mapgen_preview_cell(nullptr, 0, 0), 0);
  p->counter = -1;  // compared unsigned: shows everything
  EXPECT_EQ(kv_mapgen_preview_cell(p.get(), 2, 0), 27);
}

TEST(MapgenPreview, ZoomAndPan) {
  std::vector<uint16_t> cells(480 * 400);
  auto p = NewPreview();
  kv_mapgen_preview_build(p.get(), cells.data(), 480, 400, 0);
  const uint32_t rev = p->revision;

  kv_mapgen_preview_pan(p.get(), 0.5, 0.5);  // at zoom 1 nothing moves
  EXPECT_EQ(p->centre_x, 240.0);
  EXPECT_EQ(p->revision, rev);

  kv_mapgen_preview_zoom(p.get(), 0.0, 0.5, 0.5);
  kv_mapgen_preview_zoom(p.get(), -2.0, 0.5, 0.5);
  kv_mapgen_preview_zoom(p.get(), NAN, 0.5, 0.5);
  EXPECT_EQ(p->zoom, 1.0);
  EXPECT_EQ(p->revision, rev);

  kv_mapgen_preview_zoom(p.get(), 64.0, 7.0, -3.0);  // anchor outside: about the centre
  EXPECT_EQ(p->zoom, 32.0);
  EXPECT_EQ(p->centre_x, 240.0);
  EXPECT_EQ(p->centre_y, 200.0);
  EXPECT_GT(p->revision, rev);

  kv_mapgen_preview_zoom(p.get(), 1.0 / 16, 0.5, 0.5);  // back to 2x
  EXPECT_EQ(p->zoom, 2.0);
  // Zooming in about the right-hand quarter keeps that map point in place.
  const double anchor_map_x = (p->centre_x - 0.5 * 480 / p->zoom) + 0.75 * 480 / p->zoom;
  kv_mapgen_preview_zoom(p.get(), 2.0, 0.75, 0.5);
  EXPECT_DOUBLE_EQ((p->centre_x - 0.5 * 480 / p->zoom) + 0.75 * 480 / p->zoom, anchor_map_x);

  kv_mapgen_preview_pan(p.get(), 100.0, -100.0);  // far past the edge: stops touching it
  EXPECT_DOUBLE_EQ(p->centre_x, 480 - 480 / p->zoom * 0.5);
  EXPECT_DOUBLE_EQ(p->centre_y, 400 / p->zoom * 0.5);
  kv_mapgen_preview_pan(p.get(), NAN, 0.1);
  EXPECT_DOUBLE_EQ(p->centre_y, 400 / p->zoom * 0.5);
}

TEST(MapgenPreview, RefreshKeepsTheViewAndShowsAll) {
  std::vector<uint16_t> a(240 * 200, 1), b(240 * 200, 0), c(120 * 100, 0);
  auto p = NewPreview();
  kv_mapgen_preview_build(p.get(), a.data(), 240, 200, 0);
  kv_mapgen_preview_zoom(p.get(), 4.0, 0.1, 0.9);
  const double zoom = p->zoom, cx = p->centre_x, cy = p->centre_y;
  const uint32_t rev = p->revision;
  kv_mapgen_preview_refresh(p.get(), b.data(), 240, 200, 5);
  EXPECT_EQ(p->counter, 90);
  EXPECT_EQ(p->zoom, zoom);
  EXPECT_EQ(p->centre_x, cx);
  EXPECT_EQ(p->centre_y, cy);
  EXPECT_NE(p->revision, rev);
  EXPECT_EQ(p->classes[0], 0);  // rastered from the new cells
  kv_mapgen_preview_refresh(p.get(), c.data(), 120, 100, 5);  // a new size starts at zoom 1
  EXPECT_EQ(p->zoom, 1.0);
  EXPECT_EQ(p->centre_x, 60.0);
  kv_mapgen_preview_refresh(p.get(), nullptr, 120, 100, 5);
  EXPECT_EQ(p->valid, 0);
  EXPECT_EQ(p->source, nullptr);
  EXPECT_EQ(kv_mapgen_preview_cell(p.get(), 0, 0), 0);
}

TEST(MapgenPreview, RasterAtAnyResolution) {
  std::vector<uint16_t> cells(3840 * 3200, 0);
  for (size_t y = 0; y < 3200; y++)
    for (size_t x = 0; x < 1920; x++) cells[y * 3840 + x] = 1;  // west half water
  auto p = NewPreview();
  kv_mapgen_preview_build(p.get(), cells.data(), 3840, 3200, 0);
  for (int y = 0; y < 100; y++) {
    EXPECT_EQ(p->classes[y * 120 + 59], 1);
    EXPECT_EQ(p->classes[y * 120 + 60], 0);
  }
  std::vector<uint8_t> cls(2048 * 2048), rev(2048 * 2048);
  kv_mapgen_preview_raster(p.get(), cls.data(), rev.data(), 2048, 2048);
  EXPECT_EQ(cls[0], 1);
  EXPECT_EQ(cls[2047], 0);
  EXPECT_EQ(rev[0], 1);
  EXPECT_EQ(rev[2047 * 2048], 1 + 3199 * 44 / 3200);
  kv_mapgen_preview_raster(p.get(), cls.data(), rev.data(), 0, 5);  // no effect
  kv_mapgen_preview_raster(nullptr, cls.data(), rev.data(), 5, 5);
}

// ---- A picture of every style for a person to look at ---------------------------------------

uint32_t TileColour(uint16_t t) {
  t &= 0x3FF;
  if (t == 0) return 0xFFB89A5C;                                  // clear land
  if (t == 1 || t == 2) return 0xFF2850A8;                        // water
  if (t == 3) return 0xFFFF00FF;                                  // a stray marker shows loudly
  if (t <= 19) return 0xFF4878C8 + ((t & 7) << 2);                 // shoreline
  if (t <= 37) return 0xFF1E6A28 + (uint32_t(t - 20) << 9);       // forest
  return 0xFFFFFFFF;
}

TEST(MapgenPreview, WritesAPngOfEveryStyle) {
  // Nine styles side by side at level 1 (240 x 200), with a DESERT and a VENUS variant below.
  const int cols = 3, rows = 4, w = 240, h = 200, pad = 4;
  const int iw = cols * (w + pad), ih = rows * (h + pad);
  std::vector<uint32_t> image(size_t(iw) * ih, 0xFF000000);
  auto m = NewMap();
  for (int slot = 0; slot < 11; slot++) {
    const unsigned style = slot < 9 ? unsigned(slot) : 0;
    const unsigned land = slot == 9 ? KV_MAPGEN_LAND_DESERT : slot == 10 ? KV_MAPGEN_LAND_VENUS : KV_MAPGEN_LAND_NATIVE;
    KvMapgenPrng p{0x2024, 0x1117, 0};
    kv_mapgen_generate_style(&p, m.get(), 1, style);
    kv_mapgen_land_features(&p, m.get(), land);
    const int ox = (slot % cols) * (w + pad), oy = (slot / cols) * (h + pad);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) image[size_t(oy + y) * iw + ox + x] = TileColour(m->cells[y * w + x]);
  }
  const std::string path = kvtest::OutputDir() + "/mapgen_styles.png";
  EXPECT_TRUE(kvtest::WritePng(path, image.data(), iw, ih, iw)) << path;

  // And the 120 x 100 preview of a level-2 map through the preview raster.
  kv_mapgen_generate_numbered(m.get(), 2, 4242);
  auto p = NewPreview();
  kv_mapgen_preview_build(p.get(), m->cells, m->width, m->height, 1);
  p->counter = 90;
  std::vector<uint32_t> pv(12000);
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 120; x++) pv[y * 120 + x] = TileColour(kv_mapgen_preview_cell(p.get(), x, y));
  EXPECT_TRUE(kvtest::WritePng(kvtest::OutputDir() + "/mapgen_preview.png", pv.data(), 120, 100, 120));
}

}  // namespace
