// A machine save chain with a coprocessor board, loaded through the checked load into
// a machine whose cartridge the first input byte picks: a LoROM board with battery RAM, a
// Cx4, a DSP-1, an SA-1 or a Super FX board (the chips' saved blocks follow the battery RAM).
#include "state_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvfuzz::RunSaveChainChips(data, size);
  return 0;
}
