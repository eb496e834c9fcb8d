// The save-state loader on a file of any content: load_state() against a running machine
// (a LoROM cartridge with battery RAM, the CPU record and a frame record). A refused input
// must leave the machine as it was; an accepted one is loaded and its machine saved again.
#include "state_targets.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kvfuzz::PrepareSaveState();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvfuzz::RunSaveState(data, size);
  return 0;
}
