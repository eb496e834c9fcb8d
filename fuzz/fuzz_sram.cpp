// Battery save file with its optional trailer. The first byte picks the battery RAM size.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvfuzz::RunSram(data, size);
  return 0;
}
