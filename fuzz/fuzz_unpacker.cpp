// The ROM data unpacker over a stream that starts near the end of a bank, so bank crossing
// and the output window's limits are reached.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvfuzz::RunUnpacker(data, size);
  return 0;
}
