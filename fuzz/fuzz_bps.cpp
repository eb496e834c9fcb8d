// The toolkit's BPS patch applier: the first two bytes give the source length (its top bit
// set: the harness fixes the source and patch checksums), then the source, then the patch. Short, inconsistent and out-of-bounds patches must be refused.
#include <cstddef>
#include <cstdint>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvfuzz::RunBps(data, size);
  return 0;
}
