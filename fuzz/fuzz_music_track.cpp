// A restored music track file (track 1 of an otherwise valid folder), played a little when
// it loads.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvfuzz::RunMusicTrack(data, size);
  return 0;
}
