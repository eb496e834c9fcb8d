// The test city built by a stand-in tool routine at $01:8E28 (tests/fixtures/test_city_tool.s)
// that stamps known k x k blocks: the layout rules, the special buildings, the reward parcels,
// the start words and the report; the refusals; the terrain scoring check against field 6;
// the native terrain score; wire and name repair.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/scenarios/scenarios.h"
#include "sim/scenarios/test_city.h"
#include "sim/world/world.h"
#include "sim_test_util.h"
#include "snes/wram_word.h"
#include "support/fixtures.h"
#include "support/lorom.h"

namespace {

std::vector<uint8_t> CityRom(bool field6_routine) {
  kvtest::LoRomBuilder b(512 * 1024, 0xEA);
  b.Put(1, 0x8000, kvtest::Fixture("test_city_tool"));
  for (uint16_t at : {0x9AD7, 0x9AA3, 0x9C11, 0x9E8E}) b.Put(3, at, {0x60});
  if (field6_routine)  // fills field 6 with 1s: the game's terrain scores then disagree
    b.Put(3, 0x9AD7, {0xC2, 0x30, 0xA9, 0x01, 0x01, 0xA2, 0x00, 0x00, 0x9F, 0x74, 0xAB, 0x7F, 0xE8, 0xE8, 0xE0, 0xEE,
                      0x02, 0xD0, 0xF5, 0x60});
  std::vector<uint8_t> rom = b.Build();
  uint8_t *prop = rom.data() + 0x184EB;
  for (int t = 98; t <= 108; ++t) prop[t] |= 0x80;
  for (int t = 128; t <= 900; ++t) prop[t] |= 0x80;
  for (int t : {132, 153, 315, 585, 594, 604, 875, 677, 652, 636}) prop[t] |= 1;
  for (int v = 0; v < 15; ++v) prop[703 + 9 * v] |= 1;
  const int8_t dx[4] = {0, 1, 0, -1}, dy[4] = {-1, 0, 1, 0};
  for (int k = 0; k < 4; ++k) rom[0x1B61 + k] = uint8_t(dx[k]), rom[0x1B65 + k] = uint8_t(dy[k]);
  for (int m = 0; m < 16; ++m) rom[0x8020 + m] = uint8_t(2 + m % 11);
  uint32_t at = 0x83AE;
  for (uint16_t t = 98; t <= 108; ++t, at += 2) rom[at] = uint8_t(t), rom[at + 1] = 0;
  rom[at] = rom[at + 1] = 0xFF;
  return rom;
}

struct TestCity : testing::Test {
  std::vector<uint8_t> rom;
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000, 0);
  KvPopulation population{};
  void Use(bool field6_routine) {
    rom = CityRom(field6_routine);
    ASSERT_TRUE(KvProgramKeepImage(0, rom.data(), rom.size()));
    KvProgramEnable(true);
  }
  void TearDown() override {
    simtest::ForgetGuestState();
  }
  uint16_t Tile(int x, int y) const { return kv_wram_word(wram.data(), 0x10200 + uint32_t(y * 240 + x * 2)) & 0x3FF; }
};

TEST_F(TestCity, RefusesWhatItCannotBuild) {
  Use(false);
  KvWorld *world = simtest::FreshWorld(1);
  const struct {
    int level, speed;
    uint32_t rom_size;
  } cases[] = {{0, 0, 524288}, {0, 2, 524288}, {6, 5, 524288}, {-1, 5, 524288}, {0, 5, 524287}};
  for (const auto &c : cases)
    EXPECT_FALSE(KvTestCityGenerate(world, &population, wram.data(), rom.data(), c.rom_size, c.level, c.speed, nullptr))
        << c.level << " " << c.speed;
  EXPECT_FALSE(KvTestCityGenerate(world, nullptr, wram.data(), rom.data(), 524288, 0, 5, nullptr));
}

TEST_F(TestCity, BuiltOnTheGamesMapAtLevelZero) {
  Use(false);
  KvWorld *world = simtest::FreshWorld(2);
  KvTestCityStats stats{};
  testing::internal::CaptureStderr();
  const bool built = KvTestCityGenerate(world, &population, wram.data(), rom.data(), 524288, 0, 5, &stats);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(built) << err;
  EXPECT_NE(err.find("[test city] generated 120x100 map=52846 speed=5x population="), std::string::npos) << err;
  EXPECT_EQ(world->active, 0);
  EXPECT_EQ(world->test_city, 1);
  EXPECT_EQ(world->development_speed, 5);
  EXPECT_EQ(world->year, 1900u);
  // Blocks (0, 0) and (4, 4): the plant block with its four line cells.
  EXPECT_EQ(Tile(1, 1), 631);
  EXPECT_EQ(Tile(4, 4), 646);
  EXPECT_EQ(Tile(29, 29), 631);
  EXPECT_GE(Tile(5, 1), 98);
  EXPECT_LE(Tile(5, 1), 108);
  // Block (1, 1): police in the upper-left sub-block; block (3, 3): fire.
  EXPECT_EQ(Tile(8, 8), 581);
  EXPECT_EQ(Tile(22, 22), 590);
  // Near the edge (d < 4) shops; block (2, 2) upper right is 13 cells in: d >= 12, a house.
  EXPECT_EQ(Tile(11, 1), 311);
  EXPECT_EQ(Tile(18, 15), 128 == Tile(18, 15) ? 128 : 149);  // 132 may have been upgraded to tool 6
  // The special buildings: tool 10 at block (56, 0), 11 at (28, 91), 12 at (84, 91).
  EXPECT_EQ(Tile(57, 1), 599);
  EXPECT_EQ(Tile(29, 92), 870);
  EXPECT_EQ(Tile(85, 92), 663);
  EXPECT_EQ(Tile(90, 97), 698);
  EXPECT_EQ(world->centre_column, 60);
  EXPECT_EQ(world->centre_valid, 1);
  // Only blocks with bx + 7 < 120 and by + 7 < 100 are built: column 119 and rows 98-99 keep
  // the base network.
  EXPECT_LT(Tile(119, 50), 128);
  EXPECT_EQ(stats.rewards, 27u);
  EXPECT_EQ(stats.police, 16u);  // blocks with i and j both 1 more than a multiple of 4
  EXPECT_EQ(stats.fire, 16u);
  EXPECT_GT(stats.zones, 0u);
  EXPECT_EQ(stats.powered_zones, stats.zones);
  EXPECT_EQ(stats.ordinary_capacity, 800ull * (stats.residential + stats.commercial) + 640ull * stats.industrial);
  EXPECT_EQ(kv_wram_word(wram.data(), 0x0B59), 52846);
  EXPECT_EQ(wram[0x0B9D] | wram[0x0B9E] << 8 | wram[0x0B9F] << 16, 8000000);
  EXPECT_EQ(wram[0x0B5B], 8);
  EXPECT_EQ(kv_wram_word(wram.data(), 0x01C5), 95);
  EXPECT_EQ(kv_wram_word(wram.data(), 0x0CB1 + 14), 1);
}

TEST_F(TestCity, TerrainScoresThatDisagreeWithTheGamesFieldAbandonTheCity) {
  Use(true);
  KvWorld *world = simtest::FreshWorld(1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(KvTestCityGenerate(world, &population, wram.data(), rom.data(), 524288, 0, 1, nullptr));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[test city] native terrain scoring mismatch "), std::string::npos) << err;
}

// On 240 x 200 the stand-in's 32 plants run out of the game's plant capacity (2,000 cells
// each, counted per step of the spread) before every zone is reached, so the city is laid out
// and reported but not called built.
TEST_F(TestCity, SlowLaidOutOnA240By200World) {
  Use(false);
  KvWorld *world = simtest::FreshWorld(1);
  KvTestCityStats stats{};
  testing::internal::CaptureStderr();
  const bool built = KvTestCityGenerate(world, &population, wram.data(), rom.data(), 524288, 1, 50, &stats);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[test city] generated 240x200 map=52846 speed=50x"), std::string::npos) << err;
  EXPECT_EQ(built, stats.powered_zones == stats.zones && stats.police > 0 && stats.fire > 0);
  EXPECT_EQ(world->active, 1);
  EXPECT_EQ(world->development_speed, 50);
  EXPECT_EQ(KvWorldWidth(world), 240u);
  auto tile = [&](int x, int y) { return KvWorldCell(world, x, y) & 0x3FF; };
  EXPECT_EQ(tile(1, 1), 631);
  EXPECT_EQ(tile(8 * 7 + 1, 1), 631) << "i = 8, j = 0";
  EXPECT_EQ(tile(4 * 7 + 1, 4 * 7 + 1), 631);
  EXPECT_EQ(tile(15, 1), 311) << "closer than 8 cells to the edge";
  EXPECT_EQ(tile(119 + 1, 1), 599) << "tool 10 at block column 119, the middle of the top row";
  EXPECT_EQ(stats.rewards, 27u);
  EXPECT_GT(stats.powered_zones, stats.zones * 9 / 10);
  EXPECT_EQ(kv_wram_word(wram.data(), 0x01BD), 240 / 2 - 32);
  EXPECT_EQ(world->centre_column, 120);
}

// The Mars colony is laid out on the game's map with the same stand-in tools (roads and power
// lines); without the game's pollution routine its air is clean, so it is not a valid colony.
TEST_F(TestCity, MarsColonyLayout) {
  Use(false);
  KvWorld *world = simtest::FreshWorld(1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(KvMarsScenarioGenerate(world, &population, wram.data(), rom.data(), 524287));
  const bool ok = KvMarsScenarioGenerate(world, &population, wram.data(), rom.data(), 524288);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok) << "pollution 0 is not above 8";
  EXPECT_NE(err.find("[Mars] colony created: population="), std::string::npos) << err;
  EXPECT_NE(err.find(" pollution=0 hot=0/3000 "), std::string::npos) << err;
  EXPECT_EQ(world->active, 0);
  EXPECT_EQ(world->scenario_state, 1);
  EXPECT_EQ(world->land_type, 4);
  EXPECT_EQ(world->year, 2050u);
  EXPECT_EQ(Tile(3, 3), 647) << "coal plant in block (0, 0)";
  EXPECT_EQ(Tile(6, 6), 662);
  EXPECT_EQ(Tile(10, 17), 581) << "service site";
  EXPECT_EQ(Tile(13, 17), 284);
  EXPECT_EQ(Tile(10, 20), 383);
  EXPECT_EQ(Tile(31, 17), 590);
  EXPECT_EQ(Tile(52, 10), 536) << "the east half is industry";
  EXPECT_EQ(Tile(2, 50), 66) << "a road";
  EXPECT_GE(Tile(3, 2), 98) << "a power line";
  EXPECT_EQ(kv_wram_word(wram.data(), 0x0B59), 52846);
  EXPECT_EQ(wram[0x0B5B], 4);
  EXPECT_EQ(wram[0x0B9D] | wram[0x0B9E] << 8 | wram[0x0B9F] << 16 | wram[0x0BA0] << 24, 60000);
}

TEST(TerrainScore, BlocksGroupsAndOverlay) {
  std::vector<uint16_t> map(16 * 8, 200);
  auto at = [&](int x, int y) -> uint16_t & { return map[size_t(y) * 16 + size_t(x)]; };
  at(0, 0) = 5, at(1, 1) = 0x8000 | 39;  // upper-left group: two low tiles
  at(2, 0) = 703;                          // upper-right group: a reward tile
  at(0, 2) = 775;                          // lower-left: 775 is no reward tile
  EXPECT_EQ(terrain_raw(map.data(), 16, 8, 0, 0, 0, 0, nullptr), uint8_t(30 + 255));
  at(2, 2) = 720;  // two reward groups: 30 + 510, modulo 256
  EXPECT_EQ(terrain_raw(map.data(), 16, 8, 0, 0, 0, 0, nullptr), uint8_t(30 + 510));
  EXPECT_EQ(terrain_raw(map.data(), 16, 8, 4, 0, 0, 0, nullptr), 0) << "outside the 4 x 2 blocks";
  EXPECT_EQ(terrain_raw(map.data(), 16, 8, 0, 2, 0, 0, nullptr), 0);
  const uint16_t overlay[3 * 6] = {1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0};
  EXPECT_EQ(terrain_raw(map.data(), 16, 8, 1, 0, 3, 1, overlay), 15 * 4 + 15 * 2);
}

TEST(TestCityRepair, WiresAndName) {
  std::vector<uint8_t> rom(524288, 0);
  const int8_t dx[4] = {0, 1, 0, -1}, dy[4] = {-1, 0, 1, 0};
  for (int k = 0; k < 4; ++k) rom[0x1B61 + k] = uint8_t(dx[k]), rom[0x1B65 + k] = uint8_t(dy[k]);
  for (int m = 0; m < 16; ++m) rom[0x8020 + m] = uint8_t(m);
  rom[0x83AE] = 100, rom[0x83AF] = 0, rom[0x83B0] = 0xFF, rom[0x83B1] = 0xFF;
  std::vector<uint8_t> wram(0x20000, 0);
  auto put = [&](int x, int y, uint16_t t) { kv_wram_put_word(wram.data(), 0x10200 + uint32_t(y * 240 + x * 2), t); };
  auto get = [&](int x, int y) { return kv_wram_word(wram.data(), 0x10200 + uint32_t(y * 240 + x * 2)); };
  put(5, 5, 0x8000 | 0x0400 | 100);  // a line with a building above, a line right, nothing else
  put(5, 4, 400);
  put(6, 5, 100);
  put(7, 5, 860);  // 852..869 never connect
  put(0, 0, 99);   // at the corner: outside neighbours count as tile 0
  KvWorld *world = simtest::FreshWorld(1);
  KvTestCityRepairWires(world, wram.data(), rom.data(), 524288);
  EXPECT_EQ(get(5, 5), 0x8000 | 0x0400 | 100) << "flag missing: nothing repaired";
  world->test_city = 1;
  KvTestCityRepairWires(world, wram.data(), rom.data(), 524288);
  EXPECT_EQ(get(5, 5), 0x8000 | 0x0400 | (0x60 | 0x3));  // up and right; the high bits kept
  EXPECT_EQ(get(0, 0), 0x60);
  // The nine-character form of the name becomes the eight-character one; others stay.
  const uint8_t nine[10] = {9, 0x1D, 0x0E, 0x1C, 0x1D, 0x2F, 0x0C, 0x12, 0x1D, 0x22};
  std::memcpy(wram.data() + 0x0B5B, nine, 10);
  KvTestCityRepairName(wram.data());
  const uint8_t eight[10] = {8, 0x1D, 0x0E, 0x1C, 0x1D, 0x0C, 0x12, 0x1D, 0x22, 0x27};
  EXPECT_EQ(std::memcmp(wram.data() + 0x0B5B, eight, 10), 0);
  KvTestCityRepairName(wram.data());
  EXPECT_EQ(std::memcmp(wram.data() + 0x0B5B, eight, 10), 0);
}

}  // namespace
