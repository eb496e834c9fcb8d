// Population census: capacities, the live count, and the cached count kept current through
// the world's tile revisions.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "sim/city/census.h"
#include "sim/storage/fnv.h"
#include "sim_test_util.h"

using namespace simtest;

namespace {

// Zone tiles carry property bit 0; the small houses 137..148 do not, so a house appearing
// re-counts only its tile-132 neighbours.
std::vector<uint8_t> ZoneRom() {
  // Range ends are inclusive: the capacity table expects counts for 296, 584 and 957. The gaps,
  // such as 297 to 310 and 958 to 999, supply tiles without the bit.
  return PropertyRom({{128, 136}, {149, 296}, {311, 584}, {886, 957}, {1000, 1023}});
}

// Lets unique_ptr release the census through its own destroy call instead of delete.
struct CensusDeleter {
  void operator()(KvPopulationCensus *c) const { KvPopulationCensusDestroy(c); }
};
using CensusPtr = std::unique_ptr<KvPopulationCensus, CensusDeleter>;

// Created on first use and shared by the tests that call it, so it can still hold an earlier
// test's count; each caller makes a fresh world first. The static pointer keeps ownership, so
// callers must not destroy the result.
KvPopulationCensus *Census() {
  static CensusPtr census(KvPopulationCensusCreate());
  return census.get();
}

TEST(Census, CapacityTable) {
  const std::vector<uint8_t> rom = ZoneRom();
  struct Row {
    uint16_t tile;
    // The columns follow sums[0] to sums[2], so `first` is compared with sums[2], not sums[0].
    uint64_t res, second, first;
  };
  // Most rows sit at the edges of a range or step. From 153 the capacity rises by 8 per nine tile
  // numbers, 16 to 40, and restarts at 189; 296 is fifteen whole steps past 153, the last of a
  // group of four, hence 40.
  const Row rows[] = {
      {886, 48, 0, 0}, {921, 48, 0, 0}, {922, 0, 6, 0},  {935, 0, 6, 0},  {957, 0, 6, 0},  {958, 0, 0, 0},
      {153, 16, 0, 0}, {162, 24, 0, 0}, {171, 32, 0, 0}, {180, 40, 0, 0}, {189, 16, 0, 0}, {296, 40, 0, 0},
      {130, 0, 0, 0},  {324, 0, 1, 0},  {368, 0, 5, 0},  {369, 0, 1, 0},  {499, 0, 5, 0},  {311, 0, 0, 0},
      {513, 0, 0, 1},  {548, 0, 0, 4},  {549, 0, 0, 1},  {584, 0, 0, 4},  {500, 0, 0, 0},  {297, 0, 0, 0},
      {1000, 0, 0, 0}, {0, 0, 0, 0},
  };
  for (const Row &r : rows) {
    uint16_t tiles[9] = {};
    // The tile sits at the centre of a 3 x 3 map of zeros. Tile numbers up to 1023 fill the low
    // ten bits, so the added bits cannot change the number.
    tiles[4] = uint16_t(r.tile | 0x8000 | 0x1400);  // the power bit and the game's bits do not matter
    uint64_t sums[3] = {0, 0, 0};
    census_capacity(tiles, nullptr, 3, 3, rom.data(), 1, 1, sums);
    EXPECT_EQ(sums[0], r.res) << r.tile;
    EXPECT_EQ(sums[1], r.second) << r.tile;
    EXPECT_EQ(sums[2], r.first) << r.tile;
  }
  // Without the property bit a zone tile counts nothing.
  const std::vector<uint8_t> bare = PropertyRom({});
  uint16_t tiles[1] = {886};
  uint64_t sums[3] = {0, 0, 0};
  census_capacity(tiles, nullptr, 1, 1, bare.data(), 0, 0, sums);
  census_capacity(tiles, nullptr, 1, 1, bare.data(), 5, 0, sums);  // outside: tile 0
  EXPECT_EQ(sums[0] + sums[1] + sums[2], 0u);
}

TEST(Census, Tile132CountsSmallHousesAround) {
  const std::vector<uint8_t> rom = ZoneRom();
  KvWorld *w = FreshWorld(1);
  // An inactive world would make the refresh count the guest map in WRAM, which is all zero here.
  w->active = 1;
  // Fills the block with 137 to 145; the centre, 141, is then replaced by the 132, leaving eight
  // houses around it.
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) KvWorldPutCell(w, 10 + dx, 10 + dy, uint16_t(137 + (dx + 1) * 3 + dy + 1));
  KvWorldPutCell(w, 10, 10, 132);
  KvWorldPutCell(w, 0, 0, 132);  // corner: three neighbours inside the map
  KvWorldPutCell(w, 1, 0, 140);
  KvWorldPutCell(w, 1, 1, 148);
  KvWorldPutCell(w, 0, 1, 149);  // not a small house (and itself of capacity 0)
  std::vector<uint8_t> wram(0x20000, 0);
  KvPopulation pop{};
  ASSERT_TRUE(KvPopulationRefreshLive(&pop, wram.data(), w, rom.data(), 524288));
  // Eight houses around (10, 10) and two beside the corner, at 20 citizens each: 200.
  EXPECT_EQ(pop.population, 20u * (8 + 2));
  EXPECT_EQ(pop.census, 1);
  EXPECT_EQ(pop.active, 1);
}

TEST(Census, CachedFollowsEditsAndEqualsLive) {
  const std::vector<uint8_t> rom = ZoneRom();
  KvWorld *w = FreshWorld(2);
  w->active = 1;
  // The fixed seed repeats the same edits on a rerun, so a failing round can be reproduced.
  std::mt19937 rng(42);
  const uint32_t width = KvWorldWidth(w), height = KvWorldHeight(w);
  // Tiles drawn mostly from the interesting ranges, clustered so that 132s meet houses.
  auto random_tile = [&]() -> uint16_t {
    switch (rng() % 6) {
      case 0: return 132;
      case 1: return uint16_t(137 + rng() % 12);
      case 2: return uint16_t(128 + rng() % 170);
      case 3: return uint16_t(311 + rng() % 274);
      case 4: return uint16_t(886 + rng() % 138);
      default: return uint16_t(rng() % 1024);
    }
  };
  // Writing the array directly is enough before the first refresh, which counts the whole map; the
  // later edits go through KvWorldPutCell. The random top bit must not affect the count.
  for (uint32_t i = 0; i < width * height; ++i) w->tiles[i] = uint16_t(random_tile() | (rng() & 0x8000));
  std::vector<uint8_t> wram(0x20000, 0);
  KvPopulation cached{}, live{};
  KvPopulationCensus *c = Census();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(KvPopulationRefreshCached(c, &cached, wram.data(), w, rom.data(), 524288));
  EXPECT_EQ(KvPopulationCensusEvaluatedCells(c), uint64_t(width) * height);  // first refresh is full
  ASSERT_TRUE(KvPopulationRefreshLive(&live, wram.data(), w, rom.data(), 524288));
  EXPECT_EQ(cached.population, live.population);

  for (int round = 0; round < 30; ++round) {
    const int edits = 1 + int(rng() % 200);
    for (int e = 0; e < edits; ++e) {
      // Edits in a small window so that neighbours interact.
      const int32_t col = int32_t(rng() % 40), row = int32_t(rng() % 40);
      KvWorldPutCell(w, col, row, random_tile());
    }
    if (round % 7 == 0) KvWorldPutCell(w, int32_t(width - 1), int32_t(height - 1), 132);
    ASSERT_TRUE(KvPopulationRefreshCached(c, &cached, wram.data(), w, rom.data(), 524288));
    // An edit can affect its own cell and eight neighbours, so 200 edits allow at most 1800
    // evaluations; the extra 9 covers the corner edit made in some rounds.
    EXPECT_LE(KvPopulationCensusEvaluatedCells(c), uint64_t(edits) * 9 + 9);
    ASSERT_TRUE(KvPopulationRefreshLive(&live, wram.data(), w, rom.data(), 524288));
    ASSERT_EQ(cached.population, live.population) << "round " << round;
  }
  // Nothing changed: nothing evaluated.
  ASSERT_TRUE(KvPopulationRefreshCached(c, &cached, wram.data(), w, rom.data(), 524288));
  EXPECT_EQ(KvPopulationCensusEvaluatedCells(c), 0u);
}

TEST(Census, SmallHouseNextTo132RecountsOnlyThatCell) {
  const std::vector<uint8_t> rom = ZoneRom();
  KvWorld *w = FreshWorld(1);
  w->active = 1;
  KvWorldPutCell(w, 50, 50, 132);
  std::vector<uint8_t> wram(0x20000, 0);
  KvPopulation pop{};
  KvPopulationCensus *c = Census();
  ASSERT_TRUE(KvPopulationRefreshCached(c, &pop, wram.data(), w, rom.data(), 524288));
  const uint64_t before = pop.population;
  KvWorldPutCell(w, 51, 51, 140);
  ASSERT_TRUE(KvPopulationRefreshCached(c, &pop, wram.data(), w, rom.data(), 524288));
  EXPECT_EQ(pop.population, before + 20);
  // The house has no property bit, so the one cell evaluated is the 132 diagonally next to it.
  EXPECT_EQ(KvPopulationCensusEvaluatedCells(c), 1u);
  EXPECT_EQ(pop.change, int64_t(pop.population));  // previous 0

  // Tile 935 adds 6 to the second sum: 960 citizens.
  KvWorldPutCell(w, 100, 100, 935);
  ASSERT_TRUE(KvPopulationRefreshCached(c, &pop, wram.data(), w, rom.data(), 524288));
  EXPECT_EQ(pop.population, before + 20 + 960);

  // A regenerated world (new epoch) is counted whole again.
  const uint64_t epoch = KvWorldStateEpoch();
  // The same census is kept on purpose: counts cached for the old world must not leak into the new
  // one.
  w = FreshWorld(1);
  ASSERT_GT(KvWorldStateEpoch(), epoch);
  w->active = 1;
  ASSERT_TRUE(KvPopulationRefreshCached(c, &pop, wram.data(), w, rom.data(), 524288));
  // 48000 is four times the 120 x 100 guest map, so this also shows that the world was counted.
  EXPECT_EQ(KvPopulationCensusEvaluatedCells(c), 48000u);
  EXPECT_EQ(pop.population, 0u);
}

TEST(Census, WithoutAnActiveWorldCountsTheGuestMap) {
  const std::vector<uint8_t> rom = ZoneRom();
  std::vector<uint8_t> wram(0x20000, 0);
  // Tile 886 at guest cell (3, 2): WRAM $10200 + 2 x (3 + 2 x 120).
  KvPut16(&wram[0x10200 + 2 * (3 + 2 * 120)], 886);
  // The last guest cell, (119, 99), at byte offset 23998, checks that the scan reaches the end of
  // the map.
  KvPut16(&wram[0x10200 + 2 * (119 + 99 * 120)], 935);
  KvWorld *w = FreshWorld(1);  // inactive
  KvPopulation pop{};
  // A marker value: the two refreshes with a ROM size one byte off 524288 must fail and leave it
  // alone.
  pop.population = 5;
  EXPECT_FALSE(KvPopulationRefreshCached(Census(), &pop, wram.data(), w, rom.data(), 524287));
  EXPECT_FALSE(KvPopulationRefreshLive(&pop, wram.data(), w, rom.data(), 524289));
  EXPECT_EQ(pop.population, 5u);
  EXPECT_EQ(pop.active, 0);
  ASSERT_TRUE(KvPopulationRefreshCached(Census(), &pop, wram.data(), w, rom.data(), 524288));
  // Tile 886 gives 48 x 20 = 960 and tile 935 gives 6 x 160 = 960, together 1920.
  EXPECT_EQ(pop.population, 20u * 48 + 960);
  // With neither a census nor a world, the cached call must still count the guest map.
  ASSERT_TRUE(KvPopulationRefreshCached(nullptr, &pop, wram.data(), nullptr, rom.data(), 524288));
  EXPECT_EQ(pop.population, 20u * 48 + 960);
}

}  // namespace
