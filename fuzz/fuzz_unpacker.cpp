// The ROM data unpacker over a stream that starts near the end of a bank, so bank crossing
// and the output window's limits are reached.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mapgen/decomp.h"

namespace {

struct Stream {
  const uint8_t *data;
  size_t size;
};

uint8_t read_stream(void *user, uint32_t address) {
  const auto *s = static_cast<const Stream *>(user);
  // Bank $01 from $FF00 on, then bank $02 from $8000: a LoROM bank crossing.
  const uint32_t bank = address >> 16 & 0xFF, off = address & 0xFFFF;
  size_t i;
  if (bank == 0x01 && off >= 0xFF00) i = off - 0xFF00;
  else if (bank == 0x02 && off >= 0x8000) i = 0x100 + (off - 0x8000);
  else return 0xFF;
  return i < s->size ? s->data[i] : 0xFF;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::vector<uint8_t> work(0x20000);
  Stream s{data, size};
  KvDecompResult result{};
  const uint16_t offset = size >= 2 ? static_cast<uint16_t>(data[0] | data[1] << 8) : 0;
  kv_decomp_run(work.data(), read_stream, &s, 0x01, 0xFF00, offset, &result);
  return 0;
}
