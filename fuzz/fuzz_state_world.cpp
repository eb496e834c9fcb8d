// The world block of a save state (KVWORLD inside a version-4 state file), after a valid
// machine state so that every input reaches the world decoder; see state_targets.h.
#include "state_targets.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kvfuzz::PrepareSaveState();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvfuzz::RunStateWorld(data, size);
  return 0;
}
