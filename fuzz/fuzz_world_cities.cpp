// KVWCITY saved-cities reader beneath its hash checks. Input byte 0: bit 0 the slot; with
// bit 1 set the rest is taken as a whole saved-cities file of any version and upgraded.
// Otherwise the rest is the start of the slot's world image (the image's other bytes are 0)
// in one kept saved-cities buffer, whose slot hashes the harness writes for each input (the
// bound battery-save bytes and the image), so that every input reaches the image decoder.
#include <cstdlib>
#include <cstring>

#include "sim/fnv.h"
#include "sim/world/world_codec.h"

namespace {

constexpr size_t kCitiesHeader = 24, kSlotHeader = 16;

struct State {
  KvWorld *world = KvWorldCreate();
  uint8_t *file = static_cast<uint8_t *>(std::malloc(KvWorldCitiesSize()));
  uint8_t sram[0x8000] = {};
  State() {
    if (file) KvWorldCitiesInit(file);
    for (size_t i = 0; i < sizeof sram; i++) sram[i] = static_cast<uint8_t>(i * 13 + 1);
  }
};
State &Get() {
  static State state;
  return state;
}

// FNV-1a over `zeros` zero bytes after state h: each multiplies by the prime.
uint64_t AfterZeros(uint64_t h, uint64_t zeros) {
  uint64_t factor = 0x100000001B3ull, result = 1;
  for (; zeros; zeros >>= 1, factor *= factor)
    if (zeros & 1) result *= factor;
  return h * result;
}

void Put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  State &s = Get();
  if (!s.world || !s.file || size == 0) return 0;
  const uint32_t slot = data[0] & 1;
  const size_t image = KvWorldEncodedSize();
  if (data[0] & 2) {
    if (KvWorldCitiesUpgrade(s.file, data + 1, size - 1)) {
      for (uint32_t k = 0; k < 2; ++k) KvWorldCityLoad(s.world, s.file, KvWorldCitiesSize(), s.sram, k);
    }
    KvWorldCitiesInit(s.file);  // the kept buffer as it was (only after a whole file came in)
    return 0;
  }
  const size_t n = size - 1 < image ? size - 1 : image;
  uint8_t *entry = s.file + kCitiesHeader + size_t(slot) * (image + kSlotHeader);
  std::memcpy(entry + kSlotHeader, data + 1, n);
  Put32(entry, KvFnv1a32(s.sram + KvSramCitySlotStart(slot), kKvSramCitySlotBytes));
  entry[4] = 1;
  Put64(entry + 8, AfterZeros(KvFnv1a64(data + 1, n), image - n));
  KvWorldCityLoad(s.world, s.file, KvWorldCitiesSize(), s.sram, slot);
  std::memset(entry, 0, kSlotHeader + n);
  return 0;
}
