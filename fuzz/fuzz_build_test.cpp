// The qualification run's scripted construction text, as the run parses it: an accepted text
// has a tool of at most 15; a refusal leaves the result zero.
#include <cstddef>
#include <cstdint>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvfuzz::RunBuildTestText(data, size);
  return 0;
}
