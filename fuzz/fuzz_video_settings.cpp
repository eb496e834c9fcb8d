// Video settings file ("kv-video.ini") and the aspect names of the command line.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvfuzz::RunVideoSettings(data, size);
  return 0;
}
