// The BPS patch applier: the first two bytes give the source length, then the source, then
// the patch.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host/utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  size_t src_len = size_t(data[0] | data[1] << 8);
  if (src_len > size - 2) src_len = size - 2;
  const uint8_t *src = data + 2, *patch = data + 2 + src_len;
  size_t patch_len = size - 2 - src_len, out_len = 0;
  uint8_t *out = ApplyBps(src, src_len, patch, patch_len, &out_len);
  std::free(out);
  return 0;
}
