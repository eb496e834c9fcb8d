// The Duzu scenario's selector card and packed map files, and the card's placement.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvfuzz::RunDuzuFiles(data, size);
  return 0;
}
