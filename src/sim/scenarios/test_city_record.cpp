// KVTEST3: the test city's record in the battery save's extra block: a header, the battery
// image as it was when the city was saved, the world as a KVWORLD image and the population
// as a KVPOP64 record.
#include <cstring>

#include "sim/scenarios/test_city.h"
#include "sim/world/world_codec.h"
#include "snes/le_bytes.h"

namespace {

constexpr char kMagic[7] = {'K', 'V', 'T', 'E', 'S', 'T', '3'};
constexpr uint8_t kVersion = 1;
constexpr size_t kHeader = 24;
constexpr size_t kSramSize = 32768;
constexpr size_t kWorldAt = kHeader + kSramSize;  // 32,792
constexpr size_t kSramMarker = 5;                  // the battery image's test-city byte
constexpr size_t kWorldVersionByte = 7;            // in a KVWORLD image
constexpr size_t kWorldTestFlagByte = 14;
constexpr uint32_t kWorldTestFlagVersion = 5;
static_assert(kHeader + kSramSize + KV_POPULATION_RECORD_SIZE == kKvTestCityRecordOverhead);
constexpr size_t kMinimum = kKvTestCityRecordOverhead + 48;  // the shortest KVWORLD header

}  // namespace

size_t KvTestCityRecordSize(void) { return KvWorldEncodedSize() + kKvTestCityRecordOverhead; }

bool KvTestCityEncode(uint8_t *record, size_t size, const uint8_t *sram, const KvWorld *world,
                      const KvPopulation *population) {
  if (!record || size != KvTestCityRecordSize() || !sram || sram[kSramMarker] != 1 || !world ||
      world->test_city != 1 || !population)
    return false;
  const uint32_t w = KvWorldEncodedSize();
  std::memcpy(record, kMagic, sizeof kMagic);
  record[7] = kVersion;
  kvle::put32(record + 8, uint32_t(size));
  kvle::put32(record + 12, w);
  kvle::put32(record + 16, KV_POPULATION_RECORD_SIZE);
  kvle::put32(record + 20, 0);
  std::memcpy(record + kHeader, sram, kSramSize);
  if (!KvWorldEncode(world, record + kWorldAt, w)) return false;
  KvPopulationEncode(population, record + kWorldAt + w);
  return true;
}

bool KvTestCityRecordValid(const uint8_t *record, size_t size) {
  if (!record || size < kMinimum || size > KvTestCityRecordSize()) return false;
  if (std::memcmp(record, kMagic, sizeof kMagic) != 0 || record[7] != kVersion) return false;
  const uint32_t w = kvle::get32(record + 12);
  return kvle::get32(record + 8) == size && w == KvWorldEncodedVersionSize(record[kWorldAt + kWorldVersionByte]) &&
         size == size_t(w) + kKvTestCityRecordOverhead && kvle::get32(record + 16) == KV_POPULATION_RECORD_SIZE &&
         kvle::get32(record + 20) == 0 && record[kHeader + kSramMarker] == 1;
}

const uint8_t *KvTestCityNativeSave(const uint8_t *record, size_t size) {
  return KvTestCityRecordValid(record, size) ? record + kHeader : nullptr;
}

// Everything that can refuse is checked before the world is written: the embedded image
// must carry the test-city flag (it exists from version 5) and the population record must
// decode. The world decoder itself changes nothing when it refuses.
bool KvTestCityDecode(const uint8_t *record, size_t size, KvWorld *world, KvPopulation *population) {
  if (!world || !population || !KvTestCityRecordValid(record, size)) return false;
  const uint8_t *image = record + kWorldAt;
  const uint32_t w = kvle::get32(record + 12);
  if (image[kWorldVersionByte] < kWorldTestFlagVersion || image[kWorldTestFlagByte] != 1) return false;
  KvPopulation decoded{};
  if (!KvPopulationDecode(&decoded, image + w, KV_POPULATION_RECORD_SIZE)) return false;
  if (!KvWorldDecode(world, image, w) || world->test_city != 1) return false;
  *population = decoded;
  return true;
}
