// KVTEST3: a round trip, the validity rules (sizes, header fields, the embedded world's
// version), the refusals of the writer, and a reader that leaves the world and population
// alone unless the whole record is accepted.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/scenarios/test_city.h"
#include "sim/world/world_codec.h"
#include "sim_test_util.h"
#include "snes/le_bytes.h"

namespace {

// Offset of the embedded world: 24 header bytes plus the 32768-byte battery image. The population
// follows the world, so its own offset is this plus KvWorldEncodedSize().
constexpr size_t kWorldAt = 32792;

// The suite shares one encoded record, built once before its first test. Tests patch it in place,
// so each patched byte has to be put back before the next case or test reads it.
class TestCityRecord : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    KvWorld *world = simtest::FreshWorld(1);
    world->active = 1;
    world->test_city = 1;
    world->development_speed = 5;
    KvWorldPutCell(world, 17, 33, 0x8000 | 585);
    // The 0x5A filler makes the image recognisable after encoding. Byte 5 has to differ from it:
    // the writer refuses an image where that byte is 0.
    std::vector<uint8_t> sram(32768, 0x5A);
    sram[5] = 1;
    KvPopulation population{};
    population.population = population.previous = 123456789;
    population.active = 1;
    s_record = new std::vector<uint8_t>(KvTestCityRecordSize());
    ASSERT_TRUE(KvTestCityEncode(s_record->data(), s_record->size(), sram.data(), world, &population));
  }
  static void TearDownTestSuite() {
    delete s_record;
    s_record = nullptr;
  }
  static std::vector<uint8_t> *s_record;
};
std::vector<uint8_t> *TestCityRecord::s_record;

TEST_F(TestCityRecord, RoundTrip) {
  std::vector<uint8_t> &r = *s_record;
  // The fixed part is 24 + 32768 + 9680 = 42472 bytes: header, battery image and population.
  EXPECT_EQ(KvTestCityRecordSize(), size_t(KvWorldEncodedSize()) + 42472);
  EXPECT_EQ(std::memcmp(r.data(), "KVTEST3\x01", 8), 0);
  EXPECT_EQ(kvle::get32(r.data() + 8), r.size());
  EXPECT_EQ(kvle::get32(r.data() + 16), 9680u);
  ASSERT_TRUE(KvTestCityRecordValid(r.data(), r.size()));
  const uint8_t *sram = KvTestCityNativeSave(r.data(), r.size());
  // The save is returned as a pointer into the record, not as a copy, so it lasts only as long as
  // the record's buffer.
  ASSERT_EQ(sram, r.data() + 24);
  EXPECT_EQ(sram[0], 0x5A);
  // The target starts as class 3 while the record holds class 1, so the class check below passes
  // only if decoding replaced the class.
  KvWorld *back = simtest::FreshSecondWorld(3);
  KvPopulation population{};
  ASSERT_TRUE(KvTestCityDecode(r.data(), r.size(), back, &population));
  EXPECT_EQ(KvWorldClass(back), 1u);
  EXPECT_EQ(back->test_city, 1);
  EXPECT_EQ(back->development_speed, 5);
  EXPECT_EQ(KvWorldCell(back, 17, 33), 0x8000 | 585);
  EXPECT_EQ(population.population, 123456789u);
}

TEST_F(TestCityRecord, ValidityRules) {
  std::vector<uint8_t> &r = *s_record;
  EXPECT_FALSE(KvTestCityRecordValid(nullptr, r.size()));
  EXPECT_FALSE(KvTestCityRecordValid(r.data(), 42519)) << "shorter than any record";
  // No byte has changed here; the length passed in no longer equals the total stored at offset 8.
  EXPECT_FALSE(KvTestCityRecordValid(r.data(), r.size() - 1));
  // One header or embedded byte changed at a time (offset, new value, still valid?).
  const uint32_t total = uint32_t(r.size());
  // Width 4 patches a little-endian word and width 1 a single byte. Offsets from kWorldAt reach
  // into the world image, whose version is its byte 7: 9 is accepted because the image size stays
  // the same, while 7 implies a shorter image than the header states.
  const struct {
    const char *what;
    size_t at;
    uint32_t value;
    int width;
    bool valid;
  } cases[] = {
      {"magic", 0, 'X', 1, false},
      {"record version", 7, 2, 1, false},
      {"total size one more", 8, total + 1, 4, false},
      {"total size one less", 8, total - 1, 4, false},
      {"world size", 12, KvWorldEncodedSize() - 8, 4, false},
      {"population size", 16, 9681, 4, false},
      {"reserved word", 20, 1, 4, false},
      {"battery image without the test city", 24 + 5, 0, 1, false},
      {"a version-9 world image (same size)", kWorldAt + 7, 9, 1, true},
      {"a version-7 world image (shorter than the record says)", kWorldAt + 7, 7, 1, false},
      {"no world version", kWorldAt + 7, 11, 1, false},
  };
  for (const auto &c : cases) {
    // Keeps exactly the bytes about to be overwritten. The checks below are EXPECTs, so a failing
    // case still reaches the restore.
    std::vector<uint8_t> saved(r.begin() + long(c.at), r.begin() + long(c.at) + c.width);
    if (c.width == 4)
      kvle::put32(r.data() + c.at, c.value);
    else
      r[c.at] = uint8_t(c.value);
    EXPECT_EQ(KvTestCityRecordValid(r.data(), r.size()), c.valid) << c.what;
    // The save accessor has to apply the same rules as the validity check, giving null for each
    // record that check refuses.
    EXPECT_EQ(KvTestCityNativeSave(r.data(), r.size()) != nullptr, c.valid) << c.what;
    std::memcpy(r.data() + c.at, saved.data(), saved.size());
  }
  ASSERT_TRUE(KvTestCityRecordValid(r.data(), r.size()));
}

TEST_F(TestCityRecord, WriterRefusals) {
  std::vector<uint8_t> out(KvTestCityRecordSize());
  std::vector<uint8_t> sram(32768, 0);
  KvWorld *world = simtest::FreshSecondWorld(1);
  world->test_city = 1;
  KvPopulation population{};
  // Each refusal breaks one condition while the others hold, so it can have only that cause. The
  // final call succeeds with everything restored.
  EXPECT_FALSE(KvTestCityEncode(out.data(), out.size(), sram.data(), world, &population)) << "battery byte 5 is 0";
  sram[5] = 1;
  EXPECT_FALSE(KvTestCityEncode(out.data(), out.size() - 1, sram.data(), world, &population)) << "size";
  EXPECT_FALSE(KvTestCityEncode(out.data(), out.size(), nullptr, world, &population)) << "no battery image";
  world->test_city = 0;
  EXPECT_FALSE(KvTestCityEncode(out.data(), out.size(), sram.data(), world, &population)) << "not a test city";
  world->test_city = 1;
  EXPECT_TRUE(KvTestCityEncode(out.data(), out.size(), sram.data(), world, &population));
}

// A record that passes the header checks but whose world lacks the test-city flag, or whose
// population does not decode, writes nothing.
TEST_F(TestCityRecord, RefusedRecordLeavesWorldAndPopulationAlone) {
  std::vector<uint8_t> &r = *s_record;
  const struct {
    const char *what;
    size_t at;
    uint8_t value;
  } cases[] = {
      {"world without the test-city flag", kWorldAt + 14, 0},
      {"population with a bad magic", kWorldAt + KvWorldEncodedSize(), 'X'},
  };
  for (const auto &c : cases) {
    const uint8_t saved = r[c.at];
    r[c.at] = c.value;
    // The patched record has to pass this check first; otherwise the refusal below would come from
    // the header rules and not from decoding the world or population.
    ASSERT_TRUE(KvTestCityRecordValid(r.data(), r.size())) << c.what;
    // Class 2, cell value 777 and population 55 all differ from the record's contents, so a
    // partial write would show. With the bad population the world part is intact, which catches a
    // decoder that commits the world before it has checked the population.
    KvWorld *world = simtest::FreshSecondWorld(2);
    world->active = 1;
    KvWorldPutCell(world, 400, 300, 777);
    KvPopulation population{};
    population.population = 55;
    EXPECT_FALSE(KvTestCityDecode(r.data(), r.size(), world, &population)) << c.what;
    EXPECT_EQ(KvWorldClass(world), 2u) << c.what;
    EXPECT_EQ(KvWorldCell(world, 400, 300), 777) << c.what;
    EXPECT_EQ(population.population, 55u) << c.what;
    r[c.at] = saved;
  }
}

}  // namespace
