// The toolkit's packed-block look-ups: the first four bytes choose the indexes and the
// address, the rest is the block. Short or inconsistent blocks must give no entry.
#include <cstddef>
#include <cstdint>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvfuzz::RunMemblk(data, size);
  return 0;
}
