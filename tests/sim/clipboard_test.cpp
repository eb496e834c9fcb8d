// The clipboard: copies of whole buildings (from their key tiles and from their other
// tiles), reward buildings left out, failures that leave the old clipboard, the fit and funds
// rules of a paste, and the line pieces' reconnection inside and just outside the pasted box,
// on the large world and on the game's own map.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/tools/clipboard.h"
#include "sim/world/guest_runtime.h"
#include "sim_test_util.h"

namespace {

// Prices of the ROM's table, each a different power of ten or so, so a sum tells its parts.
constexpr uint16_t kPrice[14] = {1, 2, 4, 8, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000};

std::vector<uint8_t> Rom() {
  std::vector<uint8_t> rom(524288, 0);
  for (uint32_t key : {132u, 153u, 162u, 604u, 677u, 703u, 875u, 890u}) rom[kKvTilePropertiesOffset + key] |= 1;
  rom[kKvTilePropertiesOffset + 66] |= 8;  // a line tile of double price
  for (int i = 0; i < 14; ++i) {
    rom[0xBB5A + 2 * i] = uint8_t(kPrice[i]);
    rom[0xBB5A + 2 * i + 1] = uint8_t(kPrice[i] >> 8);
  }
  // Lines below 96 connect to tiles 48..63 and to 200; the piece is 48 + the mask.
  uint32_t at = 0x8318;
  for (uint16_t t = 48; t < 64; ++t, at += 2) rom[at] = uint8_t(t), rom[at + 1] = 0;
  rom[at] = 200, rom[at + 1] = 0, at += 2;
  rom[at] = rom[at + 1] = 0xFF;
  rom[0x83AE] = rom[0x83AF] = 0xFF;
  rom[0x8378] = rom[0x8379] = 0xFF;
  const int8_t dx[4] = {0, 1, 0, -1}, dy[4] = {-1, 0, 1, 0};  // up, right, down, left
  for (int i = 0; i < 4; ++i) rom[0x1B61 + i] = uint8_t(dx[i]), rom[0x1B65 + i] = uint8_t(dy[i]);
  for (int m = 0; m < 16; ++m) rom[0x8020 + m] = uint8_t(m);
  return rom;
}

struct Fixture {
  std::vector<uint8_t> rom = Rom();
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000, 0);
  KvWorld *w;
  KvClipboard clip{};
  explicit Fixture(bool world = true) : w(simtest::FreshWorld(1)) { w->active = world ? 1 : 0; }
  ~Fixture() { KvClipboardClear(&clip); }
  void Put(int32_t c, int32_t r, uint16_t v) {
    if (w->active) {
      KvWorldPutCell(w, c, r, v);
    } else {
      wram[0x10200 + r * 240 + 2 * c] = uint8_t(v);
      wram[0x10201 + r * 240 + 2 * c] = uint8_t(v >> 8);
    }
  }
  uint16_t Get(int32_t c, int32_t r) const {
    if (w->active) return KvWorldCell(w, c, r);
    return uint16_t(wram[0x10200 + r * 240 + 2 * c] | wram[0x10201 + r * 240 + 2 * c] << 8);
  }
  // A building of `size` x `size` consecutive tiles from `first`, top-left at (x, y).
  void Building(int32_t x, int32_t y, uint16_t first, int size) {
    for (int r = 0; r < size; ++r)
      for (int c = 0; c < size; ++c) Put(x + c, y + r, uint16_t(first + r * size + c));
  }
  bool Copy(int x0, int y0, int x1, int y1) {
    return KvClipboardCopy(&clip, wram.data(), w, rom.data(), uint32_t(rom.size()), x0, y0, x1, y1);
  }
  int Paste(int x, int y) { return KvClipboardPaste(&clip, wram.data(), w, rom.data(), uint32_t(rom.size()), x, y); }
  void Funds(uint32_t v) {
    wram[0x0B9D] = uint8_t(v), wram[0x0B9E] = uint8_t(v >> 8), wram[0x0B9F] = uint8_t(v >> 16);
  }
  uint32_t Funds() const { return wram[0x0B9D] | wram[0x0B9E] << 8 | wram[0x0B9F] << 16; }
};

TEST(Clipboard, CopiesWholeBuildings) {
  struct Case {
    const char *what;
    bool world;
    uint16_t first;
    int size;
    int32_t key_dx, key_dy;  // the cell the rectangle touches, from the building's top-left
    uint64_t price;
  };
  const Case cases[] = {
      {"3 x 3 from a corner cell", true, 149, 3, 2, 2, 100},
      {"3 x 3 on the game's map", false, 149, 3, 0, 0, 100},
      {"4 x 4, key 604", true, 599, 4, 3, 0, 600},
      {"6 x 6, key 677 two cells in", true, 663, 6, 5, 5, 800},
      {"4 x 4 from 870, key 875", true, 870, 4, 0, 3, 600},
      {"3 x 3 from 886", true, 886, 3, 1, 1, 100},
      {"the first block, key 132", true, 128, 3, 2, 0, 100},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Fixture f(k.world);
    f.Building(40, 30, k.first, k.size);
    f.Put(40, 30, uint16_t(f.Get(40, 30) | 0x8000));  // powered: copied without the bit
    ASSERT_TRUE(f.Copy(40 + k.key_dx, 30 + k.key_dy, 40 + k.key_dx, 30 + k.key_dy));
    EXPECT_EQ(f.clip.width, k.size);
    EXPECT_EQ(f.clip.height, k.size);
    EXPECT_EQ(f.clip.origin_column, 40);
    EXPECT_EQ(f.clip.origin_row, 30);
    EXPECT_EQ(f.clip.count, uint32_t(k.size * k.size));
    EXPECT_EQ(f.clip.price, k.price);
    EXPECT_EQ(f.clip.rewards, 0u);
    EXPECT_EQ(f.clip.cells[0], k.first);
    EXPECT_EQ(f.clip.cells[k.size * k.size - 1], k.first + k.size * k.size - 1);
  }
}

TEST(Clipboard, ABuildingWithoutItsKeyTileIsFoundFromItsOtherTiles) {
  Fixture f;
  f.Building(10, 10, 149, 3);
  f.Put(11, 11, 0);  // the key tile is gone
  ASSERT_TRUE(f.Copy(12, 12, 12, 12));
  EXPECT_EQ(f.clip.count, 9u);
  EXPECT_EQ(f.clip.price, 100u);  // its key tile's price
  EXPECT_EQ(f.clip.cells[4], 0);
}

TEST(Clipboard, RewardBuildingsAreLeftOutAndCounted) {
  Fixture f;
  f.Building(50, 50, 699, 3);  // key 703
  f.Put(53, 50, 38);           // beside it: a tile of price $BB60
  ASSERT_TRUE(f.Copy(51, 50, 53, 50));
  EXPECT_EQ(f.clip.rewards, 1u);
  EXPECT_EQ(f.clip.count, 1u);
  EXPECT_EQ(f.clip.origin_column, 53);
  EXPECT_EQ(f.clip.price, 8u);
  // Only reward buildings: nothing to copy, and the old clipboard stays.
  EXPECT_FALSE(f.Copy(50, 50, 52, 52));
  EXPECT_EQ(f.clip.count, 1u);
  EXPECT_EQ(f.clip.origin_column, 53);
}

TEST(Clipboard, PlainLandAndLinePrices) {
  Fixture f;
  // Tile 0, a line of a single price word, one doubled by its property bit 3, one of all three.
  f.Put(100, 100, 0);
  f.Put(101, 100, 50);   // $BB5A
  f.Put(102, 100, 66);   // $BB5A, doubled
  f.Put(103, 100, 61);   // low nibble 13: $BB5A + $BB5E
  f.Put(104, 100, 63);   // low nibble 15: nothing
  f.Put(105, 100, 112);  // $BB5C (96..124 drop $BB5A)
  f.Put(106, 100, 100);  // 96..111: $BB5E
  ASSERT_TRUE(f.Copy(100, 100, 106, 100));
  EXPECT_EQ(f.clip.count, 7u);
  EXPECT_EQ(f.clip.price, 1u + 2 + (1 + 4) + 0 + 2 + 4);
  Fixture g;
  ASSERT_TRUE(g.Copy(0, 0, 3, 2));
  EXPECT_EQ(g.clip.count, 12u);
  EXPECT_EQ(g.clip.price, 0u);
}

TEST(Clipboard, CopyFailures) {
  Fixture f;
  f.Building(-1, 20, 149, 3);  // only its two right columns are on the map: key at column 0
  f.Put(5, 5, 38);
  ASSERT_TRUE(f.Copy(5, 5, 5, 5));
  struct Case {
    const char *what;
    int x0, y0, x1, y1;
  };
  const Case cases[] = {
      {"a building cut by the map's left edge", 1, 21, 1, 21},
      {"a corner outside the map", 239, 199, 240, 199},
      {"a negative corner", -1, 0, 3, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(f.Copy(c.x0, c.y0, c.x1, c.y1));
    EXPECT_EQ(f.clip.count, 1u);
    EXPECT_EQ(f.clip.origin_column, 5);
  }
  std::vector<uint8_t> small(1024, 0);
  EXPECT_FALSE(KvClipboardCopy(&f.clip, f.wram.data(), f.w, small.data(), 1024, 5, 5, 5, 5));
}

TEST(Clipboard, PasteFitsFundsAndCost) {
  Fixture f;
  f.Building(10, 10, 149, 3);
  ASSERT_TRUE(f.Copy(10, 10, 10, 10));
  ASSERT_EQ(f.clip.price, 100u);
  // Targets of 0..47 and 869 fit; any other tile of 48 or more does not.
  f.Put(100, 100, 47);
  f.Put(101, 101, 869);
  EXPECT_TRUE(KvClipboardFits(&f.clip, f.wram.data(), f.w, f.rom.data(), 524288, 100, 100));
  f.Put(102, 102, 48);
  EXPECT_FALSE(KvClipboardFits(&f.clip, f.wram.data(), f.w, f.rom.data(), 524288, 100, 100));
  f.Funds(1000);
  EXPECT_EQ(f.Paste(100, 100), 2);
  EXPECT_EQ(f.Get(100, 100), 47);
  EXPECT_EQ(f.Funds(), 1000u);
  EXPECT_EQ(f.Paste(238, 50), 2);  // past the map's right edge
  EXPECT_EQ(f.Paste(-1, 50), 2);
  // Funds below the price.
  f.Funds(99);
  EXPECT_EQ(f.Paste(150, 150), 1);
  EXPECT_EQ(f.Get(151, 151), 0);
  EXPECT_EQ(f.Funds(), 99u);
  // Free pastes.
  f.wram[0x0425] = 2;
  EXPECT_EQ(f.Paste(150, 150), 0);
  EXPECT_EQ(f.Get(151, 151), 153);
  EXPECT_EQ(f.Funds(), 99u);
  EXPECT_EQ(f.wram[0x023F] | f.wram[0x0240] << 8, 0xFFFF);
  // Paid: the funds' 24 bits.
  f.wram[0x0425] = 0;
  f.Funds(0x010064);
  EXPECT_EQ(f.Paste(200, 150), 0);
  EXPECT_EQ(f.Funds(), 0x010000u);
  EXPECT_EQ(f.Get(202, 152), 157);
}

TEST(Clipboard, PasteOnTheGamesMap) {
  Fixture f(false);
  f.Building(0, 0, 886, 3);
  ASSERT_TRUE(f.Copy(1, 1, 1, 1));
  f.Funds(500);
  EXPECT_EQ(f.Paste(117, 97), 0);
  EXPECT_EQ(f.Get(117, 97), 886);
  EXPECT_EQ(f.Get(119, 99), 894);
  EXPECT_EQ(f.Funds(), 400u);
  EXPECT_EQ(f.Paste(118, 97), 2);  // the game's map is 120 wide
}

TEST(Clipboard, LinePiecesReconnectInsideAndJustOutsideTheBox) {
  Fixture f;
  // A copied line piece (tile 50, low nibble 2) with nothing around it.
  f.Put(20, 20, 50);
  ASSERT_TRUE(f.Copy(20, 20, 20, 20));
  // Target: a connecting tile (200) above, an old line piece (tile 52) to the right.
  f.Put(60, 59, 200);
  f.Put(61, 60, 52);
  f.Funds(100);
  ASSERT_EQ(f.Paste(60, 60), 0);
  // The pasted piece: up (bit 0) and right (bit 1) connect.
  EXPECT_EQ(f.Get(60, 60) & 0x3FF, 48 + 3);
  // The old piece just outside the box, beside the pasted cell: its left (bit 3) connects.
  EXPECT_EQ(f.Get(61, 60) & 0x3FF, 48 + 8);
  // A piece of low nibble 13 is left as it was; the top six bits of a rebuilt word stay.
  Fixture g;
  g.Put(20, 20, 0x0400 | 50);
  ASSERT_TRUE(g.Copy(20, 20, 20, 20));
  g.Put(61, 60, 61);  // low nibble 13
  g.Funds(100);
  ASSERT_EQ(g.Paste(60, 60), 0);
  EXPECT_EQ(g.Get(61, 60), 61);
  EXPECT_EQ(g.Get(60, 60), 0x0400 | (48 + 2));
}

}  // namespace
