// The world record: geometry, cell access, change tracking, the scan and power publication.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "sim/world/world.h"
#include "sim_test_util.h"

using namespace simtest;

namespace {

TEST(World, GeometryPerClass) {
  struct Row {
    int size_class;
    uint32_t width, height, cells, field0_width, field17_width, field17_size, field5_size;
  };
  const Row rows[] = {{1, 240, 200, 48000, 120, 20001, 20001, 6000},
                      {2, 480, 400, 192000, 240, 20001, 40002, 24000},
                      {3, 960, 800, 768000, 480, 65535, 131070, 96000},
                      {4, 1920, 1600, 3072000, 960, 65535, 131070, 384000},
                      {5, 3840, 3200, 12288000, 1920, 65535, 131070, 1536000}};
  for (const Row &r : rows) {
    KvWorld *w = FreshWorld(r.size_class);
    SCOPED_TRACE(r.size_class);
    EXPECT_EQ(KvWorldClass(w), uint32_t(r.size_class));
    EXPECT_EQ(KvWorldCells(w), r.cells);
    EXPECT_EQ(KvWorldFieldWidth(w, 0), r.field0_width);
    EXPECT_EQ(KvWorldFieldWidth(w, 17), r.field17_width);
    EXPECT_EQ(KvWorldFieldHeight(w, 17), 1u);
    EXPECT_EQ(KvWorldFieldSizeWorld(w, 17), r.field17_size);
    EXPECT_EQ(KvWorldFieldSizeWorld(w, 5), r.field5_size);
    EXPECT_EQ(KvWorldFieldWidth(w, 19), 0u);
    EXPECT_EQ(KvWorldFieldSizeWorld(w, 19), 0u);
    // Every field fits its slot at every size.
    for (uint32_t f = 0; f < kKvWorldFieldCount; ++f) EXPECT_LE(KvWorldFieldSizeWorld(w, f), kKvWorldFieldSlotBytes);
  }
  EXPECT_EQ(KvWorldCells(nullptr), 48000u);
  EXPECT_EQ(KvWorldFieldSizeWorld(nullptr, 7), KvWorldFieldSize(7));
  EXPECT_EQ(KvWorldFieldSize(7), 1500u);
  EXPECT_EQ(KvWorldFieldSize(5), 6000u);
  EXPECT_TRUE(KvWorldContains(nullptr, 239, 199));
  EXPECT_FALSE(KvWorldContains(nullptr, 240, 0));
}

TEST(World, CellAccessEdges) {
  KvWorld *w = FreshWorld(2);
  w->tiles[480 * 400 - 1] = 0x1234;
  w->tiles[0] = 7;
  EXPECT_EQ(KvWorldCell(w, 479, 399), 0x1234);
  EXPECT_EQ(KvWorldCell(w, 0, 0), 7);
  EXPECT_EQ(KvWorldCell(w, -1, 0), 0);
  EXPECT_EQ(KvWorldCell(w, 480, 0), 0);
  EXPECT_EQ(KvWorldCell(w, 0, 400), 0);
  EXPECT_EQ(KvWorldCell(nullptr, 0, 0), 0);
  EXPECT_FALSE(KvWorldPutCell(w, 480, 0, 1));
  EXPECT_FALSE(KvWorldPutCell(w, 0, -1, 1));
  EXPECT_FALSE(KvWorldPutCell(nullptr, 0, 0, 1));
  EXPECT_TRUE(KvWorldPutCell(w, 3, 1, 0x8005));
  EXPECT_EQ(w->tiles[483], 0x8005);
  EXPECT_TRUE(KvWorldBounds(239, 199));
  EXPECT_FALSE(KvWorldBounds(-1, 0));
  EXPECT_FALSE(KvWorldBounds(0, 200));
}

TEST(World, RevisionsFollowTheTrackedWorld) {
  KvWorld *a = FreshWorld(1);
  KvWorld *b = FreshSecondWorld(1);
  const uint64_t *rev = KvWorldTileRevisions(a);
  const uint64_t start = rev[0];
  EXPECT_EQ(rev[47999], start);

  // Storing the word already there, or into an untracked world, changes no revision.
  EXPECT_TRUE(KvWorldPutCell(a, 5, 0, 0));
  EXPECT_TRUE(KvWorldPutCell(b, 5, 0, 9));
  EXPECT_EQ(rev[0], start);
  // A new word stamps exactly its chunk (cell index / 256).
  EXPECT_TRUE(KvWorldPutCell(a, 16, 2, 9));  // index 496 -> chunk 1
  EXPECT_GT(rev[1], start);
  EXPECT_EQ(rev[0], start);
  EXPECT_EQ(rev[2], start);

  // Touch: offset 24,575,999 length 10 stamps only the last chunk; beyond the array nothing.
  const uint64_t before = rev[47998];
  KvWorldTilesTouch(a, 24575999, 10);
  EXPECT_GT(rev[47999], before);
  EXPECT_EQ(rev[47998], before);
  const uint64_t last = rev[47999];
  KvWorldTilesTouch(a, 24576000, 10);
  KvWorldTilesTouch(a, 100, 0);
  KvWorldTilesTouch(b, 0, 512);
  EXPECT_EQ(rev[47999], last);
  EXPECT_EQ(rev[0], start);
  // A length that would wrap a 32-bit end still reaches the last chunk only from its start.
  const uint64_t chunk1 = rev[1];
  KvWorldTilesTouch(a, 1024, 0xFFFFFFFFu);
  EXPECT_EQ(rev[2], rev[47999]);
  EXPECT_GT(rev[2], last);
  EXPECT_EQ(rev[1], chunk1);
  EXPECT_EQ(rev[0], start);

  // Switching the tracked world re-stamps everything; so does resetting the tracked world.
  const uint64_t *rev_b = KvWorldTileRevisions(b);
  EXPECT_EQ(rev_b, rev);
  EXPECT_GT(rev[0], last);
  EXPECT_EQ(rev[0], rev[47999]);
  const uint64_t epoch = KvWorldStateEpoch(), stamp = rev[0];
  KvWorldReset(b);
  EXPECT_EQ(KvWorldStateEpoch(), epoch + 1);
  EXPECT_GT(rev[12345], stamp);
  KvWorldReset(a);  // untracked: new epoch, no stamp
  EXPECT_EQ(KvWorldStateEpoch(), epoch + 2);
  EXPECT_EQ(rev[12345], rev[0]);
}

TEST(World, PublishPowerMatchesPerCellReference) {
  KvWorld *w = FreshWorld(1);
  std::mt19937 rng(5);
  std::vector<uint8_t> bitmap(6000);
  std::vector<uint16_t> expect(48000);
  const uint64_t *rev = KvWorldTileRevisions(w);
  for (int round = 0; round < 12; ++round) {
    for (auto &b : bitmap) b = uint8_t(rng());
    for (uint32_t i = 0; i < 48000; ++i) w->tiles[i] = uint16_t(rng());
    uint32_t first = rng() % 48000, end = first + 1 + rng() % (48000 - first);
    if (round == 0) {
      first = 0;
      end = 48000;
    } else if (round == 1) {
      first = 3;  // inside one byte
      end = 5;
    }
    std::memcpy(expect.data(), w->tiles, 96000);
    for (uint32_t i = first; i < end; ++i) {
      const uint16_t bit = (bitmap[i / 8] >> (7 - i % 8)) & 1;
      expect[i] = uint16_t((expect[i] & 0x7FFF) | bit << 15);
    }
    std::vector<uint64_t> before(rev, rev + kKvWorldChunks);
    EXPECT_EQ(KvWorldPublishPower(w, w->tiles, bitmap.data(), first, end), end);
    EXPECT_EQ(std::memcmp(expect.data(), w->tiles, 96000), 0) << first << ".." << end;
    // Only chunks in the range may move, and a second identical publication stamps nothing.
    for (uint32_t c = 0; c < kKvWorldChunks; ++c) {
      if (c < first / 256 || c > (end - 1) / 256) {
        EXPECT_EQ(rev[c], before[c]);
      }
    }
    std::vector<uint64_t> after(rev, rev + kKvWorldChunks);
    EXPECT_EQ(KvWorldPublishPower(w, w->tiles, bitmap.data(), first, end), end);
    EXPECT_TRUE(std::equal(after.begin(), after.end(), rev));
  }
}

TEST(World, PublishPowerRefusals) {
  KvWorld *w = FreshWorld(1);
  std::vector<uint8_t> bitmap(6000, 0xFF);
  const uint64_t *rev = KvWorldTileRevisions(w);
  const uint64_t r0 = rev[0];
  EXPECT_EQ(KvWorldPublishPower(w, w->tiles, bitmap.data(), 0, 12288001), 0u);
  EXPECT_EQ(KvWorldPublishPower(w, w->tiles, bitmap.data(), 7, 7), 7u);
  EXPECT_EQ(KvWorldPublishPower(w, w->tiles, nullptr, 0, 10), 0u);
  EXPECT_EQ(KvWorldPublishPower(w, nullptr, bitmap.data(), 0, 10), 0u);
  EXPECT_EQ(w->tiles[0], 0);
  EXPECT_EQ(rev[0], r0);
  // An untracked world's tiles change but no revision moves.
  KvWorld *other = FreshSecondWorld(1);
  EXPECT_EQ(KvWorldPublishPower(other, other->tiles, bitmap.data(), 0, 300), 300u);
  EXPECT_EQ(other->tiles[299], 0x8000);
  EXPECT_EQ(rev[0], r0);
  EXPECT_EQ(rev[1], r0);
}

// The permuted scan's next cell by its definition: the cursor turned back into its step k
// of pass j, then step k + 1 (or the next pass) turned into a cell.
bool DefinedAdvance(uint32_t w, uint32_t h, uint32_t *column, uint32_t *row) {
  const uint64_t step_column = w / 4 + 1, inverse = 3 * w / 4 + 1, step_row = h / 8 + 1;
  uint64_t k = inverse * *column % w;
  uint64_t j = (*row + h - k * step_row % h) % h;
  if (++k == w) {
    k = 0;
    ++j;
  }
  if (j >= h) {
    *column = 0;
    *row = h;
    return false;
  }
  *column = uint32_t(step_column * k % w);
  *row = uint32_t((j + k * step_row) % h);
  return true;
}

// Visits from (0, 0) until the scan ends; every cell must be reached exactly once and, in the
// permuted order, each step (each pass's last step and the scan's end included) must be the
// one the definition gives.
void CheckScanBijection(int size_class, uint8_t order) {
  KvWorld *w = FreshWorld(size_class);
  w->scan_order = order;
  const uint32_t width = KvWorldWidth(w), height = KvWorldHeight(w), cells = width * height;
  std::vector<uint8_t> seen(cells, 0);
  seen[0] = 1;
  uint32_t trues = 0, want_column = 0, want_row = 0;
  bool want_more = true;
  while (true) {
    if (order == 1) want_more = DefinedAdvance(width, height, &want_column, &want_row);
    const bool more = KvWorldAdvanceScan(w);
    if (order == 1) {
      ASSERT_EQ(more, want_more) << trues;
      ASSERT_EQ(w->scan_column, want_column) << trues;
      ASSERT_EQ(w->scan_row, want_row) << trues;
    }
    if (!more) break;
    ++trues;
    ASSERT_LT(w->scan_column, width);
    ASSERT_LT(w->scan_row, height);
    uint8_t &s = seen[w->scan_column + w->scan_row * width];
    ASSERT_EQ(s, 0) << "cell visited twice";
    s = 1;
  }
  EXPECT_EQ(trues, cells - 1);
  EXPECT_EQ(w->scan_column, 0);
  EXPECT_EQ(w->scan_row, height);
}

TEST(World, ScanReachesEveryCellOnce) {
  for (int c = 1; c <= 4; ++c) {
    SCOPED_TRACE(c);
    CheckScanBijection(c, 1);
    CheckScanBijection(c, 0);
  }
}

TEST(World, ScanReachesEveryCellOnceSlow) {
  CheckScanBijection(5, 1);
  CheckScanBijection(5, 0);
}

TEST(World, PermutedScanFirstSteps) {
  KvWorld *w = FreshWorld(1);
  w->scan_order = 1;
  const int want[][2] = {{61, 26}, {122, 52}, {183, 78}, {4, 104}};
  for (auto &p : want) {
    ASSERT_TRUE(KvWorldAdvanceScan(w));
    EXPECT_EQ(w->scan_column, p[0]);
    EXPECT_EQ(w->scan_row, p[1]);
  }
}

// Advances from cursors anywhere (the last cell of a pass and of the scan, cursors outside
// the map, a cursor another world of another size just left), interleaving two worlds,
// against the definition.
TEST(World, PermutedScanFromAnyCursor) {
  std::mt19937 rng(7);
  for (int a = 1; a <= 5; ++a) {
    const int b = a % 5 + 1;
    KvWorld *worlds[2] = {FreshWorld(a), FreshSecondWorld(b)};
    for (KvWorld *w : worlds) w->scan_order = 1;
    for (int trial = 0; trial < 400; ++trial) {
      KvWorld *w = worlds[rng() & 1];
      const uint32_t width = KvWorldWidth(w), height = KvWorldHeight(w);
      const uint32_t k = width - 1, step_row = height / 8 + 1;
      uint32_t column, row;
      switch (trial % 5) {
        case 0: column = (width / 4 + 1) * k % width, row = (rng() % height + k * step_row) % height; break;
        case 1: column = rng() % 65536, row = rng() % 65536; break;
        case 2: column = worlds[0]->scan_column, row = worlds[0]->scan_row; break;
        default: column = rng() % width, row = rng() % height; break;
      }
      w->scan_column = uint16_t(column);
      w->scan_row = uint16_t(row);
      for (int step = 0; step < 3; ++step) {
        uint32_t want_column = w->scan_column, want_row = w->scan_row;
        const bool more = DefinedAdvance(width, height, &want_column, &want_row);
        ASSERT_EQ(KvWorldAdvanceScan(w), more) << a << " " << trial << " " << step;
        ASSERT_EQ(w->scan_column, want_column) << a << " " << trial << " " << step;
        ASSERT_EQ(w->scan_row, want_row) << a << " " << trial << " " << step;
      }
    }
  }
}

TEST(World, FieldResolve) {
  struct Row {
    uint32_t address;
    bool found;
    uint32_t field;
    int32_t offset;
  };
  const Row rows[] = {
      {0xB16E + 30, true, 10, 60},   // one guest row down becomes one base row
      {0xB16E - 30, true, 10, -60},
      {0xB16E + 2, true, 10, 2},     // one element
      {0xB600 - 60, true, 13, -120},
      {0xB600 + 1, true, 13, 1},
      {0xCD70 + 30, true, 15, 60},
      {0x6B00, true, 0, 0},
      {0x6B00 + 60, false, 0, 0},     // row neighbours only for 10, 11, 13, 14, 15
      {0x6B00 + 1, false, 0, 0},
      {0xE56C, true, 18, 0},
      {0x0000, false, 0, 0},
  };
  for (const Row &r : rows) {
    uint32_t field = 99;
    int32_t offset = 99;
    EXPECT_EQ(KvWorldFieldResolve(r.address, &field, &offset), r.found) << std::hex << r.address;
    if (r.found) {
      EXPECT_EQ(field, r.field);
      EXPECT_EQ(offset, r.offset);
    } else {
      EXPECT_EQ(field, 99u);
      EXPECT_EQ(offset, 99);
    }
  }
  EXPECT_TRUE(KvWorldFieldResolve(0xB2F4, nullptr, nullptr));
}

TEST(World, YearAndGuestMirror) {
  KvWorld *w = FreshWorld(2);
  std::vector<uint8_t> wram(0x20000, 0);
  wram[0x0B53] = 0x34;
  wram[0x0B54] = 0x12;
  EXPECT_EQ(KvWorldYear(w, wram.data()), 0x1234u);
  EXPECT_EQ(KvWorldYear(nullptr, wram.data()), 0x1234u);
  w->year = 1000000;
  EXPECT_EQ(KvWorldYear(w, wram.data()), 1000000u);
  KvWorldYearMirror(w, wram.data());
  EXPECT_EQ(wram[0x0B53], 0xFF);
  EXPECT_EQ(wram[0x0B54], 0xFF);

  for (uint32_t row = 0; row < 400; ++row)
    for (uint32_t col = 0; col < 480; ++col) w->tiles[col + row * 480] = uint16_t(col | row << 9);
  KvWorldMirror(w, wram.data());  // inactive: nothing
  EXPECT_EQ(wram[0x10200], 0);
  w->active = 1;
  KvWorldMirror(w, wram.data());
  auto guest = [&](uint32_t col, uint32_t row) {
    const uint32_t a = 0x10200 + row * 240 + col * 2;
    return uint16_t(wram[a] | wram[a + 1] << 8);
  };
  EXPECT_EQ(guest(0, 0), 0);
  EXPECT_EQ(guest(119, 0), 119);
  EXPECT_EQ(guest(5, 99), uint16_t(5 | 99 << 9));
  EXPECT_EQ(wram[0x10200 + 100 * 240], 0);  // nothing past row 99
}

}  // namespace
