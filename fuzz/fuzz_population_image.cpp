// KVPOP64 population image decoder: the input as it is, and laid over 9,680 zero bytes.
// Whatever decodes must encode to an image that decodes again.
#include <cstring>
#include <vector>

#include "sim/city/population.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  KvPopulation pop{};
  KvPopulationDecode(&pop, data, size);
  std::vector<uint8_t> record(KV_POPULATION_RECORD_SIZE, 0);
  std::memcpy(record.data(), data, size < record.size() ? size : record.size());
  if (KvPopulationDecode(&pop, record.data(), record.size())) {
    std::vector<uint8_t> again(KV_POPULATION_RECORD_SIZE);
    KvPopulationEncode(&pop, again.data());
    KvPopulation twice{};
    if (!KvPopulationDecode(&twice, again.data(), again.size())) __builtin_trap();
  }
  return 0;
}
