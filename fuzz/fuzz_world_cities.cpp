// KVWCITY saved-cities reader beneath its hash checks. Input byte 0: bit 0 the slot; with
// bit 1 set the rest is taken as a whole saved-cities file of any version and upgraded
// (into a buffer of its own).
// Otherwise the rest is the start of the slot's world image (the image's other bytes are 0)
// in one kept saved-cities buffer, whose slot hashes the harness writes for each input (the
// bound battery-save bytes and the image), so that every input reaches the image decoder.
#include <cstdlib>
#include <cstring>

#include "sim/storage/fnv.h"
#include "sim/world/world_codec.h"

namespace {

constexpr size_t kCitiesHeader = 24, kSlotHeader = 16;

struct State {
  KvWorld *world = KvWorldCreate();
  uint8_t *file = static_cast<uint8_t *>(std::malloc(KvWorldCitiesSize()));
  uint8_t *upgraded = static_cast<uint8_t *>(std::malloc(KvWorldCitiesSize()));  // whole files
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

void Put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  State &s = Get();
  if (!s.world || !s.file || !s.upgraded || size == 0) return 0;
  const uint32_t slot = data[0] & 1;
  const size_t image = KvWorldEncodedSize();
  if (data[0] & 2) {
    if (KvWorldCitiesUpgrade(s.upgraded, data + 1, size - 1)) {
      for (uint32_t k = 0; k < 2; ++k) KvWorldCityLoad(s.world, s.upgraded, KvWorldCitiesSize(), s.sram, k);
    }
    return 0;
  }
  const size_t n = size - 1 < image ? size - 1 : image;
  uint8_t *entry = s.file + kCitiesHeader + size_t(slot) * (image + kSlotHeader);
  std::memcpy(entry + kSlotHeader, data + 1, n);
  Put32(entry, KvFnv1a32(s.sram + KvSramCitySlotStart(slot), kKvSramCitySlotBytes));
  entry[4] = 1;
  // FNV-1a over the zero bytes after the input: each multiplies the state by the prime.
  Put64(entry + 8, KvFnv1a64(data + 1, n) * KvFnvPrime64Power(image - n));
  KvWorldCityLoad(s.world, s.file, KvWorldCitiesSize(), s.sram, slot);
  std::memset(entry, 0, kSlotHeader + n);
  return 0;
}
