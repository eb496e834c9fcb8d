// Writes the seed corpus of the simulation's fuzz targets (valid inputs, kept small) when
// KV_WRITE_FUZZ_CORPUS names the fuzz/corpus directory; otherwise checks that each seed the
// generator would write is accepted by its decoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/storage/fnv.h"
#include "sim/city/population.h"
#include "sim/world/world_codec.h"
#include "sim_test_util.h"

using namespace simtest;

namespace {

// Builds the seeds in memory, runs each through the decoder for its target, and only then
// considers writing them out. The decoder checks run in both modes, and a failed EXPECT doesn't
// stop the files from being written. Image seeds hold just a header, so the check lays them over a
// zero-filled buffer whose size follows from the version byte at offset 7. Files land in a
// directory per target, named after the seed.
struct Seed {
  std::string target, name;
  std::vector<uint8_t> bytes;
};

// Headers of valid KVWORLD images: the fuzz target lays them over a zeroed image of their
// version's size.
std::vector<uint8_t> WorldHeader(uint32_t version, uint32_t class_byte) {
  // Versions 4 to 7 share the 80-byte header and 8 onwards have 88; the conditional writes below
  // rely on these sizes.
  const uint32_t header = version == 2 ? 48 : version == 3 ? 64 : version <= 7 ? 80 : 88;
  std::vector<uint8_t> h(header, 0);
  std::memcpy(h.data(), "KVWORLD", 7);
  h[7] = uint8_t(version);
  // The largest class used here, 4, gives 240 << 4 = 3840 and 200 << 4 = 3200, which both fit 16
  // bits.
  KvPut16(&h[8], uint16_t(240u << class_byte));
  KvPut16(&h[10], uint16_t(200u << class_byte));
  h[12] = 1;
  h[13] = uint8_t(class_byte);
  if (version >= 6) h[15] = 2 * 10 + 1;
  KvPut32(&h[16], 0xFFFFFFFF);
  KvPut32(&h[20], KvWorldEncodedVersionSize(version));
  KvPut32(&h[24], 19);
  // A version 2 header ends at byte 48, so offsets 61 to 63 would lie outside it.
  if (version >= 3) h[61] = 1, h[62] = 2, h[63] = 5;
  // The second word packs three values at bits 0, 2 and 19: 2 + 1200 + 3145728 = 3146930.
  if (version >= 9) KvPut32(&h[80], 1999), KvPut32(&h[84], 2u | 300u << 2 | 6u << 19);
  return h;
}

std::vector<uint8_t> CitiesHeader(uint32_t version) {
  std::vector<uint8_t> h(24, 0);
  std::memcpy(h.data(), "KVWCITY", 7);
  h[7] = uint8_t(version);
  const uint32_t s = KvWorldEncodedVersionSize(version);
  KvPut32(&h[8], s);
  KvPut32(&h[12], uint32_t(KvWorldCitiesVersionSize(version)));
  KvPut32(&h[16], 2);
  return h;
}

std::vector<Seed> Seeds() {
  std::vector<Seed> seeds;
  for (uint32_t v = 2; v <= 10; ++v) {
    // Each version is paired with the largest class it is tried with, so version 2 stays at 240 x
    // 200 and versions 6 to 10 reach 3840 x 3200.
    const uint32_t max_class = v == 2 ? 0 : v == 3 ? 1 : v == 4 ? 2 : v == 5 ? 3 : 4;
    seeds.push_back({"fuzz_world_image", "v" + std::to_string(v), WorldHeader(v, max_class)});
    seeds.push_back({"fuzz_world_cities", "v" + std::to_string(v), CitiesHeader(v)});
  }
  KvPopulation pop{};
  pop.active = 1;
  pop.population = 150000000;
  // The figures agree with each other: 149,000,000 + the change of 1,000,000 = 150,000,000.
  pop.previous = 149000000;
  pop.change = 1000000;
  pop.residential_native = 1;
  pop.ten_million_reached = 1;
  pop.hundred_million_reached = 1;
  pop.hundred_million_pending = 1;
  pop.history_position = 3;
  pop.history_count = 3;
  pop.history[0] = 1, pop.history[1] = 2, pop.history[2] = 3;
  std::vector<uint8_t> record(KV_POPULATION_RECORD_SIZE);
  KvPopulationEncode(&pop, record.data());
  seeds.push_back({"fuzz_population_image", "record", record});
  std::vector<uint8_t> city(KV_POPULATION_CITIES_SIZE);
  std::vector<uint8_t> sram(0x8000, 0);
  // The container is initialised before a city is saved into slot 1.
  KvPopulationCitiesInit(city.data());
  KvPopulationCitySave(city.data(), sram.data(), 1, &pop);
  city.push_back(1);  // odd last byte: the fuzz target keeps the hashes matching
  seeds.push_back({"fuzz_population_cities", "slot1", city});
  return seeds;
}

TEST(SimFuzzCorpus, SeedsAreValidInputsSlow) {
  KvWorld *w = FreshWorld(1);
  for (const Seed &s : Seeds()) {
    SCOPED_TRACE(s.target + "/" + s.name);
    if (s.target == "fuzz_world_image") {
      std::vector<uint8_t> img(KvWorldEncodedVersionSize(s.bytes[7]), 0);
      std::memcpy(img.data(), s.bytes.data(), s.bytes.size());
      EXPECT_TRUE(KvWorldDecode(w, img.data(), img.size()));
    } else if (s.target == "fuzz_world_cities") {
      std::vector<uint8_t> file(KvWorldCitiesVersionSize(s.bytes[7]), 0), out(KvWorldCitiesSize());
      std::memcpy(file.data(), s.bytes.data(), s.bytes.size());
      EXPECT_TRUE(KvWorldCitiesUpgrade(out.data(), file.data(), file.size()));
    } else if (s.target == "fuzz_population_image") {
      KvPopulation p{};
      EXPECT_TRUE(KvPopulationDecode(&p, s.bytes.data(), s.bytes.size()));
    } else {
      KvPopulation p{};
      std::vector<uint8_t> sram(0x8000, 0);
      // The size passed leaves out the extra last byte, and the SRAM is zeroed just as it was when
      // the slot was saved.
      EXPECT_TRUE(KvPopulationCityLoad(&p, s.bytes.data(), KV_POPULATION_CITIES_SIZE, sram.data(), 1));
    }
  }
  const char *dir = std::getenv("KV_WRITE_FUZZ_CORPUS");
  // An empty value counts as unset.
  if (!dir || !*dir) return;
  for (const Seed &s : Seeds()) {
    const std::filesystem::path d = std::filesystem::path(dir) / s.target;
    std::filesystem::create_directories(d);
    // Binary mode keeps bytes equal to a newline unchanged; the temporary stream closes at the end
    // of the statement.
    std::ofstream(d / s.name, std::ios::binary)
        .write(reinterpret_cast<const char *>(s.bytes.data()), std::streamsize(s.bytes.size()));
  }
}

}  // namespace
