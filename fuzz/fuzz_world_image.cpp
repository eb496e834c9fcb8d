// KVWORLD world image decoder. The input is the start of an image: when its version byte
// names a known version, the input is laid over a zeroed buffer of that version's size, so
// that short inputs reach every check of every version; the input is also decoded as it is.
#include <cstdlib>
#include <cstring>

#include "sim/world/world_codec.h"

namespace {
KvWorld *World() {
  static KvWorld *world = KvWorldCreate();
  return world;
}
uint8_t *Scratch() {
  static uint8_t *buffer = static_cast<uint8_t *>(std::calloc(1, KvWorldEncodedSize() + 1));
  return buffer;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  KvWorld *world = World();
  uint8_t *buffer = Scratch();
  if (!world || !buffer) return 0;
  KvWorldDecode(world, data, size);
  if (size >= 8) {
    const uint32_t full = KvWorldEncodedVersionSize(data[7]);
    if (full != 0) {
      const size_t n = size < full ? size : full;
      std::memcpy(buffer, data, n);
      if (KvWorldDecode(world, buffer, full)) {
        // Whatever loads must encode again (the header values are in range).
        KvWorldEncode(world, buffer, KvWorldEncodedSize());
        std::memset(buffer, 0, KvWorldEncodedSize());
      } else {
        std::memset(buffer, 0, n);
      }
    }
  }
  return 0;
}
