// The address trace's switch text, as the start-up parses it: a refusal names its reason and
// leaves no list; an accepted list holds 1..64 addresses of at most 24 bits.
#include <cstddef>
#include <cstdint>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvfuzz::RunAddressTraceText(data, size);
  return 0;
}
