// Map numbers, the numbered generator, the land-type passes and the style names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mapgen/mapgen.h"
#include "mapgen_test_util.h"

using namespace mgtest;

namespace {

// Number and place are handled separately: the number is first reduced to five digits, then one
// digit is stepped on its own. So 112345 with the nonexistent place 7 still returns 12345, and
// 90000 stepped up at place 4 gives 0.
TEST(MapgenNumbers, DigitStepping) {
  struct Case {
    uint32_t number;
    // Counted from the units digit at 0, so place 2 of 52846 is the 8; places 5 and 7 name no
    // digit.
    unsigned place;
    int direction;
    uint32_t want;
  };
  const Case cases[] = {
      {99999, 4, 1, 9999},   // 9 wraps to 0, nothing carries
      {0, 0, -1, 9},         // 0 wraps to 9, nothing borrows
      {12345, 5, 1, 12345},  // no such place
      {112345, 7, -1, 12345},
      {123456, 0, 1, 23457},  // the number is taken modulo 100000 first
      {52846, 2, 1, 52946},
      {52846, 2, -1, 52746},
      {52846, 3, -1, 51846},
      {90000, 4, 1, 0},
      {0, 4, -1, 90000},
  };
  for (const Case &c : cases)
    EXPECT_EQ(kv_mapgen_number_digit(c.number, c.place, c.direction), c.want)
        << c.number << " place " << c.place << " dir " << c.direction;
}

TEST(MapgenNumbers, FocusNavigationTable) {
  // The row is the current slot and the column is the bit index of the flag, for flags 1, 2, 4 and
  // 8. From slot 2 they lead to 2, 4, 3 and 1; an entry equal to its own row means that flag does
  // not move.
  const uint8_t table[16][4] = {
      {0, 0, 1, 15},    {1, 1, 2, 0},     {2, 4, 3, 1},   {3, 5, 3, 2},   {2, 6, 5, 1},   {3, 7, 5, 4},
      {4, 8, 7, 1},     {5, 9, 7, 6},     {6, 10, 9, 1},  {7, 11, 9, 8},  {8, 10, 11, 1}, {9, 11, 11, 10},
      {13, 12, 14, 12}, {13, 12, 15, 13}, {15, 14, 0, 12}, {15, 14, 0, 13},
  };
  for (unsigned slot = 0; slot < 16; slot++) {
    for (int f = 0; f < 4; f++) EXPECT_EQ(kv_mapgen_number_nav(slot, 1u << f), table[slot][f]) << slot << " " << f;
    EXPECT_EQ(kv_mapgen_number_nav(slot, 0), slot);
    EXPECT_EQ(kv_mapgen_number_nav(slot, 0x80), slot);           // the B button moves nothing
    // 0x0C holds flags 4 and 8, and the lower one decides: slot 0 goes to 1, not to 15.
    EXPECT_EQ(kv_mapgen_number_nav(slot, 0x0C), table[slot][2]);  // the first flag present wins
  }
  EXPECT_EQ(kv_mapgen_number_nav(0, 8), 15u);
  // The slot is corrected even when no flag is given, so the result is 1 and not the 20 passed in.
  EXPECT_EQ(kv_mapgen_number_nav(20, 0), 1u);
  EXPECT_EQ(kv_mapgen_number_nav(14, 4), 0u);
  EXPECT_EQ(kv_mapgen_number_nav(16, 4), 2u);  // 16 and above count as slot 1
}

TEST(MapgenNumbers, KeyRepeatsEveryHundredThousand) {
  for (uint32_t n : {0u, 1u, 999u, 52846u, 99999u}) {
    EXPECT_EQ(kv_mapgen_number_key(n), kv_mapgen_number_key(n + 100000));
    // The hash takes the reduced number. The sample values are all below 100000, so they can be
    // hashed here without a modulo.
    EXPECT_EQ(kv_mapgen_number_key(n), kv_mapgen_hash32(n ^ 0x0859583u));
  }
  EXPECT_NE(kv_mapgen_number_key(1), kv_mapgen_number_key(2));
}

// Rebuilds by hand what the numbered generator does, from key to random state to map, and expects
// identical cells.
TEST(MapgenNumbers, NumberedMapIsKeyedStatePlusGeographic) {
  auto a = NewMap(), b = NewMap();
  for (uint32_t number : {1234u, 52846u, 152846u}) {
    for (unsigned level : {0u, 1u}) {
      kv_mapgen_generate_numbered(a.get(), level, number);
      const uint32_t key = kv_mapgen_number_key(number);
      // The low half of the key seeds a, the high half seeds b, and prev starts at 0; another
      // split would give a different map.
      KvMapgenPrng p{uint16_t(key), uint16_t(key >> 16), 0};
      kv_mapgen_generate_geographic(&p, b.get(), level);
      // Applied for the exact number only. 152846 shares the key but gets no such step here, so
      // equal cells show that the generator passes on the unreduced number.
      if (number == 52846) kv_mapgen_apply_number(b.get(), number);
      SCOPED_TRACE(std::to_string(number) + " level " + std::to_string(level));
      EXPECT_TRUE(SameCells(a.get(), b.get()));
      if (number == 52846) {
        EXPECT_EQ(CountTiles(a.get(), 1, 19), 0u);
      }
      // 152846 has the all-land number's key but is compared without the modulo: it keeps
      // its water.
      if (number == 152846) {
        EXPECT_GT(CountTiles(a.get(), 1, 19), 0u);
      }
    }
  }
}

TEST(MapgenNumbers, AllLandNumberClearsOnlyWaterAndShore) {
  auto m = NewMap(), copy = NewMap();
  KvMapgenPrng p{0xACE1, 0x0F0F, 0};
  kv_mapgen_generate(&p, m.get());
  // Copies the 26 bytes ahead of the cells and 12000 two-byte cells, which is enough for a 120 x
  // 100 map only.
  std::memcpy(static_cast<void *>(copy.get()), m.get(), 26 + 12000 * 2);
  // Both neighbours of 52846 and the number 100000 above it must change nothing, so the same map
  // can serve for all four calls.
  for (uint32_t other : {0u, 52845u, 52847u, 152846u}) {
    kv_mapgen_apply_number(m.get(), other);
    EXPECT_TRUE(SameCells(m.get(), copy.get()));
  }
  // Counted before the clearing call, as the baseline that shows forest survives it.
  const size_t forests = CountTiles(m.get(), 20, 37);
  kv_mapgen_apply_number(m.get(), 52846);
  EXPECT_EQ(CountTiles(m.get(), 1, 19), 0u);
  EXPECT_EQ(CountTiles(m.get(), 20, 37), forests);

  // A header whose size passes the capacity is covered only as far as the record goes.
  auto big = NewMap();
  big->width = 65535;
  big->height = 65535;
  // A shore tile in the last cell of the record, so that its clearing proves the pass runs to the
  // very end.
  big->cells[KV_MAPGEN_CAPACITY - 1] = 5;
  kv_mapgen_apply_number(big.get(), 52846);
  // Read directly, because CountTiles would walk width x height = 4294836225 cells and leave the
  // record.
  EXPECT_EQ(big->cells[KV_MAPGEN_CAPACITY - 1], 0);
}

TEST(MapgenNumbers, RemoveForests) {
  auto m = BlankMap(120, 100);
  // 19 and 38 sit just outside the forest range 20 to 37 and must stay. 0x400 | 24 is forest by
  // its low ten bits, and the whole cell becomes 0, upper bit included.
  const uint16_t before[] = {0, 1, 19, 20, 24, 37, 38, 0x400 | 24};
  const uint16_t after[] = {0, 1, 19, 0, 0, 0, 38, 0};
  for (int i = 0; i < 8; i++) m->cells[i] = before[i];
  kv_mapgen_remove_forests(m.get());
  for (int i = 0; i < 8; i++) EXPECT_EQ(m->cells[i], after[i]) << i;
}

TEST(MapgenNumbers, StyleNames) {
  const char *names[] = {"NATIVE", "PROCEDURAL", "ISLANDS", "LAKES", "RIVERS", "FRACTAL", "CONTINENT", "DELTA", "ATOLLS"};
  for (unsigned i = 0; i < 9; i++) EXPECT_STREQ(kv_mapgen_style_name(i), names[i]);
  // An index past the table falls back to the first name, up to the largest unsigned value.
  EXPECT_STREQ(kv_mapgen_style_name(9), "NATIVE");
  EXPECT_STREQ(kv_mapgen_style_name(~0u), "NATIVE");
}

// One level-0 map and the state after it, for the land-type passes.
struct LandFixture : ::testing::Test {
  void SetUp() override {
    base = NewMap();
    state = KvMapgenPrng{0x1357, 0x2468, 0x9ABC};
    kv_mapgen_generate(&state, base.get());
    // The later tests compare forest counts and need enough forest to mean anything; a failure
    // here keeps the test body from running.
    ASSERT_GT(CountTiles(base.get(), 20, 37), 100u);
  }
  // Starts from the same map and random state on each call, so results of different types can be
  // compared. The state after the pass is left in p.
  MapPtr Run(unsigned type, KvMapgenPrng *p) {
    MapPtr m = NewMap();
    std::memcpy(static_cast<void *>(m.get()), base.get(), 26 + 12000 * 2);
    *p = state;
    kv_mapgen_land_features(p, m.get(), type);
    return m;
  }
  MapPtr base;
  KvMapgenPrng state;
};

TEST_F(LandFixture, TypesWithoutAPassLeaveTheMap) {
  for (unsigned type : {0u, 1u, 9u, 1000u}) {
    KvMapgenPrng p;
    auto m = Run(type, &p);
    EXPECT_TRUE(SameCells(m.get(), base.get())) << type;
    EXPECT_TRUE(SamePrng(p, state));
  }
}

TEST_F(LandFixture, EqualPairsAndRandomStateRules) {
  KvMapgenPrng pm, pmoon, pv, pa, pam, psw, pd;
  auto mars = Run(KV_MAPGEN_LAND_MARS, &pm), moon = Run(KV_MAPGEN_LAND_MOON, &pmoon);
  auto venus = Run(KV_MAPGEN_LAND_VENUS, &pv), arctic = Run(KV_MAPGEN_LAND_ARCTIC, &pa);
  auto amazon = Run(KV_MAPGEN_LAND_AMAZON, &pam), swamp = Run(KV_MAPGEN_LAND_SWAMP, &psw);
  auto desert = Run(KV_MAPGEN_LAND_DESERT, &pd);
  EXPECT_TRUE(SameCells(mars.get(), moon.get()));
  EXPECT_TRUE(SameCells(venus.get(), arctic.get()));
  EXPECT_TRUE(SameCells(amazon.get(), swamp.get()));
  // Only the extra scatters of AMAZON and SWAMP step the caller's state.
  EXPECT_TRUE(SamePrng(pm, state) && SamePrng(pv, state) && SamePrng(pd, state));
  EXPECT_FALSE(SamePrng(pam, state));
  // Equal end states from the same start, together with equal cells, show that the two types run
  // alike.
  EXPECT_TRUE(SamePrng(pam, psw));
  EXPECT_GT(CountTiles(amazon.get(), 20, 37), CountTiles(base.get(), 20, 37));

  // VENUS keeps every forest cell with a new forest tile; MARS keeps about a quarter of them
  // and only where the map had forest; water and land stay as they were.
  size_t kept = 0, forests = 0;
  for (size_t i = 0; i < 12000; i++) {
    const uint16_t b = base->cells[i] & 0x3FF;
    const bool forest = b >= 20 && b <= 37;
    forests += forest;
    const uint16_t v = venus->cells[i] & 0x3FF, m = mars->cells[i] & 0x3FF;
    if (forest) {
      EXPECT_TRUE(v >= 20 && v <= 37);
      EXPECT_TRUE(m == 0 || m == v);  // the same hashed tile where MARS keeps the cell
      kept += m != 0;
    } else {
      EXPECT_EQ(v, b);
      EXPECT_EQ(m, b);
    }
  }
  // Loose bounds around the expected quarter: of 800 forest cells, 101 to 399 may remain.
  EXPECT_GT(kept, forests / 8);
  EXPECT_LT(kept, forests / 2);
}

TEST_F(LandFixture, DesertReliefTilesStandAlone) {
  KvMapgenPrng p;
  auto m = Run(KV_MAPGEN_LAND_DESERT, &p);
  EXPECT_TRUE(SamePrng(p, state));
  EXPECT_LT(CountTiles(m.get(), 20, 37), CountTiles(base.get(), 20, 37));
  size_t relief = 0;
  for (int y = 0; y < 100; y++) {
    for (int x = 0; x < 120; x++) {
      const uint16_t t = m->cells[y * 120 + x] & 0x3FF;
      if (t < 35 || t > 37) continue;
      relief++;
      const uint16_t was = base->cells[y * 120 + x] & 0x3FF;
      // Tiles 1 to 19 are water and shore, so relief may replace only clear land or former forest.
      EXPECT_TRUE(was == 0 || was >= 20) << "relief only on land";
      for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
          // Skips the cell itself and positions off the map; without the x checks, the index would
          // wrap into the neighbouring row.
          if ((dx == 0 && dy == 0) || x + dx < 0 || y + dy < 0 || x + dx >= 120 || y + dy >= 100) continue;
          const uint16_t n = m->cells[(y + dy) * 120 + x + dx] & 0x3FF;
          // Diagonal neighbours count too, and the range runs to 39, two past the last forest
          // tile.
          EXPECT_FALSE(n >= 20 && n <= 39) << x << "," << y;
        }
    }
  }
  EXPECT_GT(relief, 0u);  // about one clear cell in 256 qualifies before the neighbour test
  EXPECT_EQ(BadTiles(m.get()), "");
}

TEST_F(LandFixture, VenusKeepsUpperBits) {
  // The bit must be set before Run, which copies base. It then marks the former forest cells for
  // the second loop: tile 20 becomes 0x8014, and its replacement must keep 0x8000.
  for (size_t i = 0; i < 12000; i++)
    if ((base->cells[i] & 0x3FF) >= 20 && (base->cells[i] & 0x3FF) <= 37) base->cells[i] |= 0x8000;
  KvMapgenPrng p;
  auto m = Run(KV_MAPGEN_LAND_VENUS, &p);
  for (size_t i = 0; i < 12000; i++)
    if (base->cells[i] & 0x8000) {
      EXPECT_TRUE((m->cells[i] & 0x8000) && (m->cells[i] & 0x3FF) >= 20);
    }
}

}  // namespace
