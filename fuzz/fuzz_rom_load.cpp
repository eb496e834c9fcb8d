// Cartridge loading: header scoring, board decode, mirroring and battery RAM sizing of
// any file the player names, then a sweep of reads over the mapped banks. The first byte
// picks the image size (with or without a copier header); the rest is laid over the
// places where the loader looks for a header, so the fuzzer reaches them with short inputs.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvfuzz::RunRomLoad(data, size);
  return 0;
}
