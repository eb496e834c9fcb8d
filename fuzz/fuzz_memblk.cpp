// The utilities' packed-block look-ups: the first four bytes choose the index and the
// address, the rest is the block.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "host/utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  const uint32_t pick = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
  const uint8_t *block = data + 4;
  const size_t n = size - 4;
  volatile uint8_t sink = 0;
  for (size_t index : {size_t(pick & 0xFFF), size_t(0), size_t(1), size_t(pick >> 20)}) {
    MemBlk m = FindIndexInMemblk(block, n, index);
    for (size_t i = 0; i < m.size; i++) sink = sink ^ m.ptr[i];
  }
  if (const uint8_t *p = FindAddrInMemblk(block, n, pick & 0xFFFFFF)) sink = sink ^ *p;
  (void)sink;
  return 0;
}
