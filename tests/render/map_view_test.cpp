// The map view: cell size clamp, the overlay drawn one cell up and to the left, snapshots
// and changed cells, the source override against the world's size, the ROM tables read
// within the image (tile numbers from 958 on run into the next table), and the view at 1, 8
// and 64 pixels a cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "map_view_scene.h"
#include "sim/world/world.h"
#include "support/golden.h"

namespace {

using namespace mapview;

TEST(MapView, CellSizeIsClampedTo1To64) {
  const int cases[][2] = {{0, 1}, {-7, 1}, {1, 1}, {8, 8}, {64, 64}, {65, 64}, {100, 64}};
  for (const auto &c : cases) {
    KvMapView_SetCellPx(c[0]);
    EXPECT_EQ(KvMapView_GetCellPx(), c[1]) << c[0];
  }
  KvMapView_SetCellPx(8);
}

TEST(MapView, RefusesWithoutUsImageMachineOrOutput) {
  View v;
  std::vector<uint32_t> px(64 * 64, 0x12345678);
  EXPECT_FALSE(v.Render(nullptr, 256, 8, 8, 0, 0));
  KvMapView_SetRomIsUs(false);
  EXPECT_FALSE(v.Render(px.data(), 256, 8, 8, 0, 0));
  EXPECT_EQ(px[0], 0x12345678u);
  KvMapView_SetRomIsUs(true);
  const Cart *cart = v.m.snes->cart;
  const uint8_t *wram = v.m.wram.data();
  EXPECT_FALSE(KvMapView_Render(nullptr, wram, cart->rom, cart->romSize, px.data(), 256, 8, 8, 0, 0));
  EXPECT_FALSE(KvMapView_Render(v.m.ppu, nullptr, cart->rom, cart->romSize, px.data(), 256, 8, 8, 0, 0));
  EXPECT_FALSE(KvMapView_Render(v.m.ppu, wram, nullptr, 0, px.data(), 256, 8, 8, 0, 0));
  EXPECT_EQ(px[0], 0x12345678u);
  EXPECT_TRUE(v.Render(px.data(), 256, 8, 8, 0, 0));
}

TEST(MapView, OverlayIsDrawnOneCellUpAndLeft) {
  View v;
  v.m.Word(0x10200 + 2 * (1 * 120 + 0), kRoofed);  // a roofed tile at column 0, row 1
  v.m.Word(0x10200 + 2 * (1 * 120 + 1), 0);
  std::vector<uint32_t> px(33 * 8 * 24, 0xDEADBEEF);
  ASSERT_TRUE(v.Render(px.data(), 33 * 8 * 4, 33, 3, -1, 0));
  // Column -1 has no ground: only the roof of column 0, row 1 shows in the leftmost cell.
  EXPECT_EQ(px[4 * 264 + 4], v.Pixel(OverlayWord(kRoofed), 4, 4));
  EXPECT_EQ(px[0], 0u);
  EXPECT_EQ(px[12 * 264 + 4], 0u);  // row 1 of column -1: nothing
  // The ground of column 0, row 1 is at view column 1.
  EXPECT_EQ(px[8 * 264 + 8], v.Pixel(GroundWord(kRoofed), 0, 0));
}

TEST(MapView, SnapshotChangedCellsAndScroll) {
  View v;
  auto cells = std::make_unique<uint16_t[]>(12288000);
  std::fill(cells.get(), cells.get() + 12288000, uint16_t(0xABAB));
  uint16_t palette[256] = {};
  const uint8_t *wram = v.m.wram.data();
  KvMapView_Snapshot(wram, cells.get(), palette);
  for (int i = 0; i < 12000; i++) ASSERT_EQ(cells[size_t(i)], View::Tile(i % 120, i / 120)) << i;
  for (size_t i = 12000; i < 12288000; i++) ASSERT_EQ(cells[i], 0) << i;  // 24,552,000 bytes of zero
  EXPECT_EQ(palette[7], uint16_t(v.m.wram[0x2440 + 14] | v.m.wram[0x2441 + 14] << 8));
  EXPECT_EQ(KvMapView_ChangedCells(wram, cells.get()), 0u);
  v.m.Word(0x10200 + 2 * 5, 0x0123);
  v.m.Word(0x10200 + 2 * 700, 0x0321);
  v.m.Word(0x10200 + 2 * 11999, uint16_t(View::Tile(119, 99) | 0x8000));  // powered: same tile number
  EXPECT_EQ(KvMapView_ChangedCells(wram, cells.get()), 2u);
  v.m.Word(0x01BD, 0xFFFE);
  v.m.Word(0x01BF, 37);
  int col = 0, row = 0;
  KvMapView_GetScroll(wram, &col, &row);
  EXPECT_EQ(col, -2);
  EXPECT_EQ(row, 37);
  KvMapView_GetScroll(wram, nullptr, nullptr);
  KvMapView_GetScroll(nullptr, &col, &row);  // no work RAM: the origin
  EXPECT_EQ(col, 0);
  EXPECT_EQ(row, 0);
}

TEST(MapView, OverrideFollowsTheWorldsSize) {
  View v;
  std::unique_ptr<KvWorld, void (*)(KvWorld *)> world(KvWorldCreate(), KvWorldDestroy);
  ASSERT_TRUE(world);
  world->active = 1;
  KvWorldSetClass(world.get(), 1);  // 240 x 200
  KvMapView_SetWorld(world.get());
  auto cells = std::make_unique<uint16_t[]>(240 * 200);
  for (int i = 0; i < 240 * 200; i++) cells[size_t(i)] = 0;
  cells[150 * 240 + 200] = 44;
  KvMapView_SetSource(cells.get(), nullptr);
  std::vector<uint32_t> px(8 * 8, 0);
  ASSERT_TRUE(v.Render(px.data(), 32, 1, 1, 200, 150));  // outside the guest's 120 x 100
  EXPECT_EQ(px[2 * 8 + 2], v.Pixel(GroundWord(44), 2, 2));
  // Snapshots and changed cells read the live map: the world's 240 x 200 cells.
  world->tiles[3] = 9;
  EXPECT_EQ(KvMapView_ChangedCells(v.m.wram.data(), cells.get()), 2u);
}

// Tile numbers 958-1023 read the words after the game's 958 entries of a table; a word that
// would lie past the end of the image is not drawn and nothing past the image is read.
TEST(MapView, TablesAreReadWithinTheImage) {
  struct Case {
    size_t rom_size;
    bool ground_drawn;
  };
  const Case cases[] = {{0x16000, true}, {kGround + 2 * 958, false}};
  for (const Case &c : cases) {
    View v(c.rom_size);
    v.m.Word(0x10200 + 2 * (2 * 120 + 2), 1000);
    std::vector<uint32_t> px(4 * 8 * 4 * 8, 0);
    ASSERT_TRUE(v.Render(px.data(), 4 * 8 * 4, 4, 4, 0, 0));
    // Ground of tile 1000: the word past the game's entries, or nothing.
    EXPECT_EQ(px[20 * 32 + 20], c.ground_drawn ? v.Pixel(kPastWord, 4, 4) : 0u) << c.rom_size;
    // Overlay of tile 1000 = ground entry 42, drawn over cell (1, 1).
    EXPECT_EQ(px[8 * 32 + 8], v.Pixel(GroundWord(42), 0, 0)) << c.rom_size;
    EXPECT_EQ(px[12 * 32 + 12], v.Pixel(GroundWord(42), 4, 4)) << c.rom_size;
  }
}

TEST(MapView, GoldenAt1And8And64PixelsPerCell) {
  View v;
  for (const GoldenRect &g : kGoldenRects) {
    KvMapView_SetCellPx(g.cell_px);
    std::vector<uint32_t> px(size_t(g.cols) * 8 * g.rows * 8, 0);
    ASSERT_TRUE(v.Render(px.data(), g.cols * 8 * 4, g.cols, g.rows, g.first_col, g.first_row));
    KV_EXPECT_GOLDEN("render/map_view_" + std::to_string(g.cell_px) + "px", px.data(), g.cols * 8, g.rows * 8, g.cols * 8);
  }
}

}  // namespace
