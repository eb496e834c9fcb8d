// World generation on the map generator and the all-land map number.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "sim/world/world_gen.h"
#include "sim_test_util.h"

using namespace simtest;

namespace {

// The maps below come from calloc, so the unique_ptr must release them with free; its default
// deleter would call delete.
struct FreeMap {
  void operator()(KvMapgenMap *m) const { std::free(m); }
};

bool TailIsZero(const KvWorld *w) {
  // Cells past the current class's size must read 0, so that building a small world over a larger
  // one leaves no stale tiles behind.
  const uint32_t cells = KvWorldCells(w);
  for (uint32_t i = cells; i < kKvWorldMaxCells; ++i)
    if (w->tiles[i]) return false;
  return true;
}

TEST(WorldGen, ClassZeroBuildsTheSmallestWorldFromTheGenerator) {
  // Starting at class 3 with year 77 makes the later checks prove that generation resets both.
  KvWorld *w = FreshWorld(3);
  w->year = 77;
  // The copy is taken before generation draws from prng, so the direct generator calls can replay
  // the same random sequence.
  KvMapgenPrng prng{0x1234, 0x5678, 0x9ABC}, copy = prng;
  const uint64_t epoch = KvWorldStateEpoch();
  // Both out-of-range arguments have a fallback: class 0 builds class 1, and land type 12 is
  // stored as 0.
  KvWorldGenerateLand(w, 0, &prng, 0, 12);
  EXPECT_EQ(KvWorldStateEpoch(), epoch + 1);
  EXPECT_EQ(KvWorldClass(w), 1u);
  EXPECT_EQ(w->active, 1);
  EXPECT_EQ(w->land_type, 0);
  EXPECT_EQ(w->year, 0u);
  EXPECT_TRUE(TailIsZero(w));

  // The same terrain as the generator gives directly, and the same random state after.
  std::unique_ptr<KvMapgenMap, FreeMap> map(static_cast<KvMapgenMap *>(std::calloc(1, sizeof(KvMapgenMap))));
  kv_mapgen_generate_large(&copy, map.get());
  kv_mapgen_land_features(&copy, map.get(), 0);
  EXPECT_EQ(std::memcmp(map->cells, w->tiles, 48000 * 2), 0);
  EXPECT_EQ(copy.a, prng.a);
  EXPECT_EQ(copy.b, prng.b);
}

TEST(WorldGen, StyleAndLandTypeReachTheGenerator) {
  KvWorld *w = FreshWorld(1);
  KvMapgenPrng prng{7, 9, 1}, copy = prng;
  // Class 2, style 3 and land type 2 differ from one another, so arguments passed on in the wrong
  // order would change the result.
  KvWorldGenerateLand(w, 2, &prng, 3, 2);
  EXPECT_EQ(KvWorldClass(w), 2u);
  EXPECT_EQ(w->land_type, 2);
  std::unique_ptr<KvMapgenMap, FreeMap> map(static_cast<KvMapgenMap *>(std::calloc(1, sizeof(KvMapgenMap))));
  kv_mapgen_generate_style(&copy, map.get(), 2, 3);
  kv_mapgen_land_features(&copy, map.get(), 2);
  EXPECT_EQ(std::memcmp(map->cells, w->tiles, 192000 * 2), 0);
  EXPECT_TRUE(TailIsZero(w));
}

TEST(WorldGen, ClassSevenBuildsTheLargestWorldSlow) {
  KvWorld *w = FreshWorld(1);
  KvMapgenPrng prng{1, 2, 3};
  KvWorldGenerateLand(w, 7, &prng, 0, 0);
  EXPECT_EQ(KvWorldClass(w), 5u);
  EXPECT_EQ(KvWorldCells(w), 12288000u);
  bool any = false;
  for (uint32_t i = 0; i < 12288000 && !any; ++i) any = w->tiles[i] != 0;
  EXPECT_TRUE(any);
}

TEST(WorldGen, AllLandMapNumber) {
  KvWorld *w = FreshWorld(1);
  KvMapgenPrng prng{0x4321, 0x8765, 0};
  KvWorldGenerate(w, &prng);
  const uint64_t *rev = KvWorldTileRevisions(w);
  std::vector<uint16_t> before(w->tiles, w->tiles + 48000);
  uint32_t water = 0;
  // The low ten bits are the tile number: 0x8005 masks to 5 and counts, 0x8014 masks to 20 and
  // does not.
  for (uint16_t t : before) water += (t & 0x3FF) >= 1 && (t & 0x3FF) <= 19;
  // With no such tile, the replacement check further down would pass without testing anything.
  ASSERT_GT(water, 0u) << "the generated map should hold water or shore";

  const uint64_t r = rev[187];
  // Two controls come first: a neighbouring number on an active world, then the right number on an
  // inactive one. Neither may change a tile.
  KvWorldApplyMapNumber(w, 52845);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), w->tiles));
  w->active = 0;
  KvWorldApplyMapNumber(w, 52846);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), w->tiles));
  EXPECT_EQ(rev[187], r);
  w->active = 1;
  KvWorldApplyMapNumber(w, 52846);
  for (uint32_t i = 0; i < 48000; ++i) {
    const uint16_t n = before[i] & 0x3FF;
    // A matching tile loses its whole word, high bits included, so 0x8005 becomes 0 while 0x8014
    // stays.
    EXPECT_EQ(w->tiles[i], n >= 1 && n <= 19 ? 0 : before[i]);
  }
  EXPECT_GT(rev[187], r);   // last chunk of the map: (2 x 48,000 - 1) / 512
  // Chunk 188 starts at byte 96,256, past the map's 96,000 bytes. Comparing it with r relies on
  // generation having left both chunks at the same revision.
  EXPECT_EQ(rev[188], r);
}

TEST(WorldGen, NumberedMap) {
  KvWorld *w = FreshWorld(3);
  KvWorldGenerateNumbered(w, 1, 52846);
  EXPECT_EQ(KvWorldClass(w), 1u);
  EXPECT_EQ(w->active, 1);
  EXPECT_EQ(w->land_type, 0);
  std::unique_ptr<KvMapgenMap, FreeMap> map(static_cast<KvMapgenMap *>(std::calloc(1, sizeof(KvMapgenMap))));
  kv_mapgen_generate_numbered(map.get(), 1, 52846);
  EXPECT_EQ(std::memcmp(map->cells, w->tiles, 48000 * 2), 0);
}

}  // namespace
