// A machine save chain as a save-state file holds it, loaded into a machine that has a
// cartridge with battery RAM through the checked load. A short input is an edit script
// over a valid chain (see harness.h), so the mutations land inside the blocks and reach
// their validators; a long one is taken as a whole chain.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvfuzz::RunSaveChain(data, size);
  return 0;
}
