// The PPU's save block ("PPU0") and its latch bytes, loaded into a PPU that then draws a
// line, so a loaded value that is used as an index shows up.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvfuzz::RunPpuSave(data, size);
  return 0;
}
