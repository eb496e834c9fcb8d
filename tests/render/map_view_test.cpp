// The map view: cell size clamp, the overlay drawn one cell up and to the left, snapshots
// and changed cells, the source override against the world's size, the ROM tables read
// within the image (tile numbers from 958 on run into the next table), and the view at 1, 8
// and 64 pixels a cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "machine_fixture.h"
#include "render/render_services.h"
#include "render_fixture.h"
#include "sim/world.h"
#include "support/golden.h"

namespace {

constexpr uint32_t kGround = 0x156A9, kOverlay = 0x14F2D;
constexpr uint16_t kRoofed = 40;  // a tile with an overlay

// Ground word of tile t by its class: water (1-19) characters 1-3 in palette 1, trees
// (20-37) characters 4-6 in palette 2, roads (44) character 7 and the roofed tile 40
// character 8 in palette 3, anything else character 9 in palette 4. Tile 40 and the trees have
// an overlay (character 10 or 11, palette 5); others have none. Entries 958-1023 of the
// ground table (past the game's) are character 12 in palette 6.
uint16_t GroundWord(uint32_t t) {
  if (t >= 1 && t <= 19) return uint16_t((1 + t % 3) | 1 << 10);
  if (t >= 20 && t <= 37) return uint16_t((4 + t % 3) | 2 << 10);
  if (t == 44) return uint16_t(7 | 3 << 10);
  if (t == kRoofed) return uint16_t(8 | 3 << 10);
  return uint16_t(9 | 4 << 10);
}
uint16_t OverlayWord(uint32_t t) {
  if (t == kRoofed) return uint16_t(10 | 5 << 10);
  if (t >= 20 && t <= 37) return uint16_t(11 | 5 << 10);
  return 768;
}
constexpr uint16_t kPastWord = 12 | 6 << 10;

// Colour value of character k at (x, y): a shaded pattern, and for the roofs (10, 11) a disc
// on transparent ground.
int CharValue(uint32_t k, int x, int y) {
  if (k == 10 || k == 11) return (x - 4) * (x - 4) + (y - 4) * (y - 4) < 10 ? int(k) : 0;
  if (x == 7 || y == 7) return 1;
  return int((x + 2 * y + k) % 5) + 3 + int(k % 3) * 4;
}

std::vector<uint8_t> Rom(size_t size = 0x16000) {
  std::vector<uint8_t> rom(size, 0);
  for (uint32_t t = 0; t < 958; t++) {
    if (kGround + 2 * t + 1 < size) rtest::PutWord(rom.data(), kGround + 2 * t, GroundWord(t));
    rtest::PutWord(rom.data(), kOverlay + 2 * t, OverlayWord(t));
  }
  // Entries 958-1023 of the ground table: after the game's 958 entries.
  for (uint32_t t = 958; t < 1024; t++)
    if (kGround + 2 * t + 1 < size) rtest::PutWord(rom.data(), kGround + 2 * t, kPastWord);
  return rom;
}

struct View {
  rtest::Machine m;
  explicit View(size_t rom_size = 0x16000) : m(Rom(rom_size)) {
    Ppu *p = m.ppu;
    for (uint32_t k = 1; k < 16; k++) rtest::Put4bpp(p, 0, k, [k](int x, int y) { return CharValue(k, x, y); });
    // Palettes 1-6: blue, green, grey, tan, red, magenta, brighter with the index.
    const int hue[7][3] = {{0, 0, 0}, {2, 6, 16}, {3, 12, 4}, {10, 10, 10}, {14, 12, 7}, {16, 4, 3}, {14, 3, 14}};
    for (int pal = 0; pal < 7; pal++)
      for (int i = 0; i < 16; i++) {
        auto level = [&](int c) { return std::min(31, c * (8 + i) / 12); };
        m.Word(0x2440 + 2 * uint32_t(pal * 16 + i), rtest::Bgr(level(hue[pal][0]), level(hue[pal][1]), level(hue[pal][2])));
      }
    for (int r = 0; r < 100; r++)
      for (int c = 0; c < 120; c++) m.Word(0x10200 + 2 * uint32_t(r * 120 + c), Tile(c, r));
    KvMapView_SetRomIsUs(true);
    KvMapView_SetWorld(nullptr);
    KvMapView_SetSource(nullptr, nullptr);
    KvMapView_SetCellPx(8);
  }
  ~View() {
    KvMapView_SetRomIsUs(false);
    KvMapView_SetWorld(nullptr);
    KvMapView_SetSource(nullptr, nullptr);
    KvMapView_SetCellPx(8);
  }
  // Water on the left, trees in a band, roads and roofed tiles on diagonals.
  static uint16_t Tile(int c, int r) {
    if (c < 10) return uint16_t(1 + (c + r) % 19);
    if (r % 9 == 4) return 44;
    if ((c + r) % 13 == 0) return kRoofed;
    if (c > 30 && c < 40) return uint16_t(20 + (c * r) % 18);
    return 0;
  }
  // The colour of pixel (x, y) of tile word `word`.
  uint32_t Pixel(uint16_t word, int x, int y) const {
    const int value = CharValue(word & 0x3FF, x, y);
    return value ? Colour(((word >> 10) & 7) * 16 + value) : 0;
  }
  uint32_t Colour(int index) const {
    const uint16_t c = uint16_t(m.wram[0x2440 + 2 * index] | m.wram[0x2441 + 2 * index] << 8);
    return rtest::Argb(c & 31, (c >> 5) & 31, (c >> 10) & 31);
  }
};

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
  EXPECT_FALSE(KvMapView_Render(nullptr, 256, 8, 8, 0, 0));
  KvMapView_SetRomIsUs(false);
  EXPECT_FALSE(KvMapView_Render(px.data(), 256, 8, 8, 0, 0));
  EXPECT_EQ(px[0], 0x12345678u);
  KvMapView_SetRomIsUs(true);
  Snes *live = g_snes;
  g_snes = nullptr;
  EXPECT_FALSE(KvMapView_Render(px.data(), 256, 8, 8, 0, 0));
  g_snes = live;
  EXPECT_TRUE(KvMapView_Render(px.data(), 256, 8, 8, 0, 0));
}

TEST(MapView, OverlayIsDrawnOneCellUpAndLeft) {
  View v;
  v.m.Word(0x10200 + 2 * (1 * 120 + 0), kRoofed);  // a roofed tile at column 0, row 1
  v.m.Word(0x10200 + 2 * (1 * 120 + 1), 0);
  std::vector<uint32_t> px(33 * 8 * 24, 0xDEADBEEF);
  ASSERT_TRUE(KvMapView_Render(px.data(), 33 * 8 * 4, 33, 3, -1, 0));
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
  KvMapView_Snapshot(cells.get(), palette);
  for (int i = 0; i < 12000; i++) ASSERT_EQ(cells[size_t(i)], View::Tile(i % 120, i / 120)) << i;
  for (size_t i = 12000; i < 12288000; i++) ASSERT_EQ(cells[i], 0) << i;  // 24,552,000 bytes of zero
  EXPECT_EQ(palette[7], uint16_t(v.m.wram[0x2440 + 14] | v.m.wram[0x2441 + 14] << 8));
  EXPECT_EQ(KvMapView_ChangedCells(cells.get()), 0u);
  v.m.Word(0x10200 + 2 * 5, 0x0123);
  v.m.Word(0x10200 + 2 * 700, 0x0321);
  v.m.Word(0x10200 + 2 * 11999, uint16_t(View::Tile(119, 99) | 0x8000));  // powered: same tile number
  EXPECT_EQ(KvMapView_ChangedCells(cells.get()), 2u);
  v.m.Word(0x01BD, 0xFFFE);
  v.m.Word(0x01BF, 37);
  int col = 0, row = 0;
  KvMapView_GetScroll(&col, &row);
  EXPECT_EQ(col, -2);
  EXPECT_EQ(row, 37);
  KvMapView_GetScroll(nullptr, nullptr);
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
  ASSERT_TRUE(KvMapView_Render(px.data(), 32, 1, 1, 200, 150));  // outside the guest's 120 x 100
  EXPECT_EQ(px[2 * 8 + 2], v.Pixel(GroundWord(44), 2, 2));
  // Snapshots and changed cells read the live map: the world's 240 x 200 cells.
  world->tiles[3] = 9;
  EXPECT_EQ(KvMapView_ChangedCells(cells.get()), 2u);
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
    ASSERT_TRUE(KvMapView_Render(px.data(), 4 * 8 * 4, 4, 4, 0, 0));
    // Ground of tile 1000: the word past the game's entries, or nothing.
    EXPECT_EQ(px[20 * 32 + 20], c.ground_drawn ? v.Pixel(kPastWord, 4, 4) : 0u) << c.rom_size;
    // Overlay of tile 1000 = ground entry 42, drawn over cell (1, 1).
    EXPECT_EQ(px[8 * 32 + 8], v.Pixel(GroundWord(42), 0, 0)) << c.rom_size;
    EXPECT_EQ(px[12 * 32 + 12], v.Pixel(GroundWord(42), 4, 4)) << c.rom_size;
  }
}

TEST(MapView, GoldenAt1And8And64PixelsPerCell) {
  View v;
  const int sizes[] = {1, 8, 64};
  for (int s : sizes) {
    KvMapView_SetCellPx(s);
    const int cols = 24, rows = 16;
    std::vector<uint32_t> px(size_t(cols) * 8 * rows * 8, 0);
    const int first_col = s == 1 ? 0 : s == 8 ? 6 : 9, first_row = s == 1 ? 0 : 2;
    ASSERT_TRUE(KvMapView_Render(px.data(), cols * 8 * 4, cols, rows, first_col, first_row));
    KV_EXPECT_GOLDEN("render/map_view_" + std::to_string(s) + "px", px.data(), cols * 8, rows * 8, cols * 8);
  }
}

}  // namespace
