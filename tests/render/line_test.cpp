// The line composition over synthetic frames: the frame start's decisions (title screen,
// zoom flags, backdrop detector, camera correction, change marking at every chunk edge,
// map-load hold), the core copy, the repair of stale cells, the margin fill, and a rendered
// city picture.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "support/fixtures.h"
#include "render/render_services.h"
#include "render/renderer_internal.h"
#include "render_fixture.h"

using namespace rtest;

namespace {

// A PPU frame buffer of 224 rows bound to the city's PPU.
uint32_t Out(const KvRendererState *s, int x, int y) { return s->pixels[size_t(y) * size_t(s->width) + size_t(x)]; }

TEST(RendererLine, TitleScreenCentresTheCoreAndClearsEveryCityFlag) {
  City c;
  c.wram[0x14] = 1;
  auto s = NewState(c.rom.data(), c.rom.size());
  ASSERT_TRUE(KvRendererResize(s.get(), View(400, 240, 0, 0)));
  s->zoom = 2.0;
  Frame f(c.ppu.get());
  RunFrame(s.get(), c, f);
  EXPECT_EQ(s->core_x, 72);
  EXPECT_EQ(s->core_y, 8);
  EXPECT_EQ(s->title_screen, 1);
  const uint8_t flags[] = {s->adviser, s->wide_hud, s->pan_panel, s->pan_hud, s->city_input,
                           s->map_view, s->hud_layout, s->zoom_view, s->native_compose};
  for (uint8_t v : flags) EXPECT_EQ(v, 0);
  for (int y : {0, 100, 223})
    for (int x : {0, 128, 255}) EXPECT_EQ(Out(s.get(), 72 + x, 8 + y), f.row(y)[x]) << x << "," << y;
}

TEST(RendererLine, ZoomViewNeedsAZoomBeyondOneBillionth) {
  const struct {
    double zoom;
    int want;
  } cases[] = {{1.0, 0}, {1.0000000001, 0}, {1.000001, 1}, {0.5, 1}};
  for (const auto &k : cases) {
    City c;
    auto s = NewState(c.rom.data(), c.rom.size());
    ASSERT_TRUE(KvRendererResize(s.get(), View(320, 224, 32, 0)));
    s->zoom = k.zoom;
    Frame f(c.ppu.get());
    ppu_runLine(c.ppu.get(), 1);
    KvRendererLine(s.get(), c.ppu.get(), c.wram.data(), 0, f.row(0));
    EXPECT_EQ(s->zoom_view, k.want) << k.zoom;
    EXPECT_EQ(s->city_input, 1);
  }
}

// The fleet marker (the last listed margin sprite, self-contained) keeps the zoomed view at
// zoom 1; a count past the list's end reads the list's last entry.
TEST(RendererLine, ZoomViewMarkerIsTheLastListedSprite) {
  for (int32_t count : {int32_t(KV_SHOWN_SPRITES_MAX), int32_t(KV_SHOWN_SPRITES_MAX) + 7}) {
    SCOPED_TRACE(count);
    City c;
    auto s = NewState(c.rom.data(), c.rom.size());
    ASSERT_TRUE(KvRendererResize(s.get(), View(320, 224, 32, 0)));
    s->zoom = 1.0;
    s->shown[KV_SHOWN_SPRITES_MAX - 1].self_contained = 1;
    s->shown_count = count;
    Frame f(c.ppu.get());
    ppu_runLine(c.ppu.get(), 1);
    KvRendererLine(s.get(), c.ppu.get(), c.wram.data(), 0, f.row(0));
    EXPECT_EQ(s->zoom_view, 1);
  }
}

TEST(RendererLine, CameraCorrectionFollowsUnmatchedScrolls) {
  City c;
  auto s = NewState(c.rom.data(), c.rom.size());
  ASSERT_TRUE(KvRendererResize(s.get(), View(256, 224, 0, 0)));
  Frame f(c.ppu.get());
  auto frame = [&](int hofs, int camera_word) {
    c.ppu->hofs[1] = uint16_t(hofs);
    PutWord(c.wram.data(), 0x1BD, uint16_t(camera_word));
    KvRendererLine(s.get(), c.ppu.get(), c.wram.data(), 0, f.row(0));
  };
  frame(0, 0);
  frame(1, 0);  // one pixel of scroll, matched by the camera (word x 8 + scroll & 7)
  EXPECT_EQ(s->correction_x, 0);
  EXPECT_EQ(s->view_dirty, 1);
  frame(9, 0);  // eight pixels of scroll, the camera unchanged
  EXPECT_EQ(s->correction_x, 8);
  for (int quiet = 1; quiet <= 7; quiet++) {
    frame(9, 0);
    EXPECT_EQ(s->correction_x, 8) << quiet;
  }
  frame(9, 0);  // the 8th quiet frame
  EXPECT_EQ(s->correction_x, 0);
  frame(17, 0);
  frame(25, 0);  // another 8: clamped at 8
  EXPECT_EQ(s->correction_x, 8);
  frame(25 + 40, 0);  // a jump of 32 or more resets
  EXPECT_EQ(s->correction_x, 0);
}

TEST(RendererLine, PowerBitChangesMarkOnlyWarningTiles) {
  City c;
  auto s = NewState(c.rom.data(), c.rom.size());
  ASSERT_TRUE(KvRendererResize(s.get(), View(256, 224, 0, 0)));
  Frame f(c.ppu.get());
  c.SetMap(10, 10, 7);  // tile 7 warns while unpowered
  c.SetMap(20, 10, 3);
  KvRendererLine(s.get(), c.ppu.get(), c.wram.data(), 0, f.row(0));
  EXPECT_EQ(s->change_plane[10 * 120 + 10], 0);  // the first frame marks nothing
  c.SetMap(10, 10, 7 | 0x8000);
  c.SetMap(20, 10, 3 | 0x8000);
  c.SetMap(30, 10, 4);  // tile number change
  KvRendererLine(s.get(), c.ppu.get(), c.wram.data(), 0, f.row(0));
  EXPECT_EQ(s->change_plane[10 * 120 + 10], 1);
  EXPECT_EQ(s->change_plane[11 * 120 + 11], 1);  // and the cell diagonally below right
  EXPECT_EQ(s->change_plane[10 * 120 + 20], 0);
  EXPECT_EQ(s->change_plane[10 * 120 + 30], 1);
  c.SetMap(119, 5, 1);  // last column: no neighbour below right
  KvRendererLine(s.get(), c.ppu.get(), c.wram.data(), 0, f.row(0));
  EXPECT_EQ(s->change_plane[5 * 120 + 119], 1);
  EXPECT_EQ(s->change_plane[7 * 120 + 0], 0);
  // Leaving the city drops the tracking and the marks.
  c.wram[0x14] = 3;
  KvRendererLine(s.get(), c.ppu.get(), c.wram.data(), 0, f.row(0));
  EXPECT_EQ(s->snapshot_valid, 0);
  EXPECT_EQ(s->change_plane[10 * 120 + 10], 0);
}

// The frame start compares the map with the frame before's a chunk of 256 cells at a time:
// a change is seen at either end of a chunk and in the map's last, partial chunk (cells
// 11,776-11,999 of the 120 x 100 map), each cell alone.
TEST(RendererLine, MapChangesAreSeenAtEveryChunkEdge) {
  const int cells[] = {0, 1, 254, 255, 256, 511, 512, 11775, 11776, 11998, 11999};
  City c;
  auto s = NewState(c.rom.data(), c.rom.size());
  ASSERT_TRUE(KvRendererResize(s.get(), View(256, 224, 0, 0)));
  Frame f(c.ppu.get());
  KvRendererLine(s.get(), c.ppu.get(), c.wram.data(), 0, f.row(0));
  for (const int i : cells) {
    SCOPED_TRACE("cell " + std::to_string(i));
    const int col = i % 120, row = i / 120;
    c.SetMap(col, row, uint16_t(City::TileAt(col, row) % 8 + 1));
    KvRendererLine(s.get(), c.ppu.get(), c.wram.data(), 0, f.row(0));
    EXPECT_EQ(s->change_plane[i], 1);
    EXPECT_EQ(s->snapshot_tiles[i], City::TileAt(col, row) % 8 + 1);
    std::fill(s->change_plane, s->change_plane + 120 * 100, uint8_t(0));
    KvRendererLine(s.get(), c.ppu.get(), c.wram.data(), 0, f.row(0));
    EXPECT_EQ(s->change_plane[i], 0) << "seen again";
  }
}

TEST(RendererLine, MapLoadHoldEnds) {
  struct Case {
    const char *what;
    int dark_frame;  // frame index of a dark frame, -1 none
    int ends_at;     // frame index at which the hold is gone
  } cases[] = {{"lit throughout", -1, 900}, {"dark then lit", 3, 4}};
  for (const Case &k : cases) {
    City c;
    auto s = NewState(c.rom.data(), c.rom.size());
    ASSERT_TRUE(KvRendererResize(s.get(), View(256, 224, 0, 0)));
    Frame f(c.ppu.get());
    KvRendererLine(s.get(), c.ppu.get(), c.wram.data(), 0, f.row(0));
    s->hold = 1;
    s->hold_frames = 0;
    int ended = -1;
    for (int i = 0; i < 1000 && ended < 0; i++) {
      c.ppu->inidisp = i == k.dark_frame ? 0x80 : 0x0F;
      KvRendererLine(s.get(), c.ppu.get(), c.wram.data(), 0, f.row(0));
      if (!s->hold) ended = i;
    }
    EXPECT_EQ(ended, k.ends_at) << k.what;
  }
}

TEST(RendererLine, FindWoodDetectsARegularBackdrop) {
  City c;
  c.wram[0x14] = 3;
  Ppu *p = c.ppu.get();
  p->tm = 0x01;
  p->bgsc[0] = 0x10;  // BG1 tilemap at 0x1000
  // Entries run through 16-tile groups; the rows repeat every 4.
  for (int r = 0; r < 32; r++)
    for (int col = 0; col < 32; col++) p->vram[0x1000 + r * 32 + col] = uint16_t(0x40 + ((col + r % 4) & 15));
  auto s = NewState(c.rom.data(), c.rom.size());
  find_wood(s.get(), p, c.wram.data());
  EXPECT_EQ(s->wood_layer, 0);
  EXPECT_EQ(s->wood_step, 4);
  for (int k = 0; k < 32; k++) EXPECT_EQ(s->wood_rows[k], 0x40 + k % 4) << k;
  // Too few backdrop entries: no backdrop.
  for (int r = 0; r < 30; r++)
    for (int col = 2; col < 30; col++) p->vram[0x1000 + r * 32 + col] = 0x4000;
  find_wood(s.get(), p, c.wram.data());
  EXPECT_EQ(s->wood_layer, -1);
  // Mode 2 is never searched.
  p->bgmode = 2;
  find_wood(s.get(), p, c.wram.data());
  EXPECT_EQ(s->wood_layer, -1);
}

TEST(RendererLine, MarginFillNeedsAtLeast168UniformEdgeLines) {
  for (int uniform : {167, 168}) {
    City c;
    c.wram[0x14] = 3;  // a menu: no city, no title
    auto s = NewState(c.rom.data(), c.rom.size());
    ASSERT_TRUE(KvRendererResize(s.get(), View(320, 224, 32, 0)));
    std::vector<uint32_t> row(256);
    for (int line = 0; line < 224; line++) {
      for (int x = 0; x < 256; x++) row[x] = 0xFF101010u + uint32_t(x);
      for (int x = 248; x < 256; x++) row[x] = 0xFF2040A0u;
      for (int x = 0; x < 8; x++) row[x] = line < uniform ? 0xFF000080u : 0xFF000080u + uint32_t(x);
      KvRendererLine(s.get(), c.ppu.get(), c.wram.data(), line, row.data());
    }
    const uint32_t margin = Out(s.get(), 5, 100);
    if (uniform >= 168) EXPECT_EQ(margin, 0xFF2040A0u);
    else EXPECT_NE(margin, 0xFF2040A0u);
    EXPECT_EQ(Out(s.get(), 32 + 10, 100), 0xFF101010u + 10u);  // the core keeps the guest's pixels
  }
}

TEST(RendererLine, RepairRecomposesChangedAndStaleCellsOnly) {
  City c;
  auto s = NewState(c.rom.data(), c.rom.size());
  ASSERT_TRUE(KvRendererResize(s.get(), View(256, 224, 0, 0)));
  Frame f(c.ppu.get());
  RunFrame(s.get(), c, f);
  // Matching cells keep the PPU's pixels.
  for (int y : {0, 57, 223})
    for (int x : {0, 100, 255}) EXPECT_EQ(Out(s.get(), x, y), f.row(y)[x]);
  EXPECT_EQ(s->repaired, 0);
  // The game changes cell (5, 3) without redrawing its tilemap yet: the cell shows the new
  // tile through the map (line l shows map row l + 1).
  c.SetMap(5, 3, 2);
  RunFrame(s.get(), c, f);
  const uint32_t new_colour = composite_color(c.ppu.get(), 16 + 2, KV_LAYER_BG2, 0, KV_LAYER_BACKDROP, 0);
  EXPECT_EQ(Out(s.get(), 5 * 8 + 3, 3 * 8 + 2), new_colour);
  EXPECT_NE(f.row(3 * 8 + 2)[5 * 8 + 3], new_colour);
  EXPECT_EQ(Out(s.get(), 4 * 8 + 3, 3 * 8 + 2), f.row(3 * 8 + 2)[4 * 8 + 3]);
  // The guest redraws its tilemap; then the camera moves a cell while one tilemap entry is
  // stale: its 64 pixels are repaired (screen x + 8 shows map x + 8).
  c.SyncTilemap();
  RunFrame(s.get(), c, f);
  c.ppu->hofs[1] = 8;
  PutWord(c.wram.data(), 0x1BD, 1);
  c.ppu->vram[City::kMap2 + 5 * 32 + 10] = City::BaseEntry(8);  // cell (10, 5) shows tile 8
  RunFrame(s.get(), c, f);
  EXPECT_EQ(s->repaired, 64);
  const int map_tile = City::TileAt(10, 5);
  EXPECT_EQ(Out(s.get(), 75, 41), composite_color(c.ppu.get(), 16 + map_tile, KV_LAYER_BG2, 0, KV_LAYER_BACKDROP, 0));
  EXPECT_EQ(s->view_dirty, 1);
}

TEST(RendererLine, NativeLinesLeaveMarkersOnlyWhileDeferring) {
  City c;
  auto s = NewState(c.rom.data(), c.rom.size());
  ASSERT_TRUE(KvRendererResize(s.get(), View(320, 224, 32, 0)));
  ASSERT_TRUE(KvRendererDeferTerrain(s.get(), true));
  Frame f(c.ppu.get());
  RunFrame(s.get(), c, f);
  // The core's inner columns are captured natively; the margins (and edge columns the guest
  // shows nothing in) are deferred terrain.
  EXPECT_EQ(Out(s.get(), 32 + 100, 10), KV_DEFER_NATIVE);
  EXPECT_EQ(Out(s.get(), 32 + 200, 223), KV_DEFER_NATIVE);
  EXPECT_EQ(Out(s.get(), 10, 10), KV_DEFER_TERRAIN);
  EXPECT_GE(s->cache.deferred_count, 224u * 256u);
  EXPECT_EQ(s->cache.rows[10].w[KV_ROW_NATIVE_X], 32u);
  ASSERT_TRUE(KvRendererDeferTerrain(s.get(), false));
  EXPECT_NE(Out(s.get(), 32 + 100, 10), KV_DEFER_NATIVE);
  RunFrame(s.get(), c, f);  // deferral off: the PPU's pixels
  EXPECT_EQ(Out(s.get(), 32 + 100, 10), f.row(10)[100]);
  EXPECT_EQ(s->cache.deferred_count, 0u);
}

TEST(RendererLine, RendersACityPicture) {
  City c;
  auto s = NewState(c.rom.data(), c.rom.size());
  ASSERT_TRUE(KvRendererResize(s.get(), View(384, 240, 64, 8)));
  Frame f(c.ppu.get());
  RunFrame(s.get(), c, f);
  for (int r = 4; r < 8; r++)
    for (int col = 6; col < 14; col++) c.SetMap(col, r, 5);  // a block of roofed tiles the tilemap lacks
  RunFrame(s.get(), c, f);
  EXPECT_TRUE(kvtest::WritePng(kvtest::OutputDir() + "/render_city.png", s->pixels, s->width, s->height, s->width));
  // The core sits at (64, 8); the changed block is drawn from the map with its roofs.
  EXPECT_EQ(Out(s.get(), 64 + 8 * 8 + 4, 8 + 5 * 8), composite_color(c.ppu.get(), 32 + 4, KV_LAYER_BG2, 0, KV_LAYER_BACKDROP, 0));
}

}  // namespace
