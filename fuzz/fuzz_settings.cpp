// Launch settings file ("kv-settings.ini").
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvfuzz::RunSettings(data, size);
  return 0;
}
