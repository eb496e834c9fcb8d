// Stage kernels before they are generated: each owns no address and takes no step, so the
// translated program runs the game's own routine.
#include "sim/kernels/kernel_services.h"

bool KvPowerTraversalOwns(uint32_t) { return false; }
uint64_t KvPowerTraversalStageSpans(void) { return 0; }
uint64_t KvPowerTraversalStageClocks(void) { return 0; }
bool KvSweepOwns(uint32_t) { return false; }
bool KvTileLookupOwns(uint32_t) { return false; }
uint32_t KvTileLookupStep(KvWorld *, Interp816 *, uint8_t *, const uint8_t *, uint32_t, uint32_t) { return 0; }
