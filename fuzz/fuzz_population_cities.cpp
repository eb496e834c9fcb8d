// KVPCITY saved-cities image: validation and both slot loads. The input is laid over
// 19,384 zero bytes; when its last byte is odd the stored slot hashes are replaced by those
// of the (zero) battery save, so that the slot images reach the decoder.
#include <cstring>
#include <vector>

#include "sim/storage/fnv.h"
#include "sim/city/population.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  KvPopulation pop{};
  std::vector<uint8_t> sram(0x8000, 0);
  for (int slot = 0; slot < 2; ++slot) KvPopulationCityLoad(&pop, data, size, sram.data(), slot);
  std::vector<uint8_t> city(KV_POPULATION_CITIES_SIZE, 0);
  std::memcpy(city.data(), data, size < city.size() ? size : city.size());
  if (size > 0 && (data[size - 1] & 1)) {
    KvPut64(&city[8], KvFnv1a64(&sram[0x10], 0x3FF0));
    KvPut64(&city[16], KvFnv1a64(&sram[0x4000], 0x3FF0));
  }
  for (int slot = 0; slot < 2; ++slot) KvPopulationCityLoad(&pop, city.data(), city.size(), sram.data(), slot);
  return 0;
}
