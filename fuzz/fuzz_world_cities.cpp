// KVWCITY saved-cities reader: the upgrade of any version and the slot load. The input is
// the start of a file: when its version byte names a known version, it is laid over a
// zeroed buffer of that version's file size (so a 24-byte header with empty slots is a
// valid file); the input is also taken as it is.
#include <cstdlib>
#include <cstring>

#include "sim/world_codec.h"

namespace {
struct State {
  KvWorld *world = KvWorldCreate();
  uint8_t *in = static_cast<uint8_t *>(std::calloc(1, KvWorldCitiesSize()));
  uint8_t *out = static_cast<uint8_t *>(std::calloc(1, KvWorldCitiesSize()));
  uint8_t sram[0x8000] = {};
};
State &Get() {
  static State state;
  return state;
}
void Try(State &s, const uint8_t *file, size_t length) {
  if (!KvWorldCitiesUpgrade(s.out, file, length)) return;
  for (uint32_t slot = 0; slot < 2; ++slot) KvWorldCityLoad(s.world, s.out, KvWorldCitiesSize(), s.sram, slot);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  State &s = Get();
  if (!s.world || !s.in || !s.out) return 0;
  if (size <= KvWorldCitiesSize()) Try(s, data, size);
  if (size >= 8) {
    const uint64_t full = KvWorldCitiesVersionSize(data[7]);
    if (full != 0) {
      const size_t n = size < full ? size : size_t(full);
      std::memcpy(s.in, data, n);
      Try(s, s.in, size_t(full));
      std::memset(s.in, 0, size_t(full));
    }
  }
  return 0;
}
