// The simulation's entry points before their stages exist: every native lane and kernel
// declines (0 cycles, false, null) and changes nothing, so the game's own code runs. The
// small pure pieces (the development reset) are the real ones. Each stage replaces its
// part of this file as it is built.
#include <cstdio>
#include <cstring>

#include "program/runtime.h"
#include "sim/sim_services.h"

// ---- Small pure services -----------------------------------------------------------------

void KvDevelopmentReset(KvDevelopment *development) {
  if (development) *development = KvDevelopment{};
}

// ---- Lanes and kernels that decline --------------------------------------------------------

KvDevelopmentBatches *KvDevelopmentBatchesCreate(void) { return nullptr; }
void KvDevelopmentBatchesObserve(KvDevelopmentBatches *, KvWorld *, Interp816 *, uint8_t *) {}
void KvDevelopmentBatchesReset(KvDevelopmentBatches *) {}
uint32_t KvDevelopmentBatchesRun(KvDevelopmentBatches *, KvWorld *, uint8_t *, const uint8_t *, uint32_t, uint64_t,
                                 double, int, int, KvCounterFn, uint64_t, KvGuestStepFn) {
  return 0;
}
uint64_t KvDevelopmentBatchesZones(const KvDevelopmentBatches *) { return 0; }
uint64_t KvDevelopmentBatchesAttempts(const KvDevelopmentBatches *) { return 0; }
uint64_t KvDevelopmentBatchesPasses(const KvDevelopmentBatches *) { return 0; }
void KvDevelopmentBatchesDestroy(KvDevelopmentBatches *) {}
uint32_t KvDevelopmentNativeBatch(KvDevelopment *, KvWorld *, Interp816 *, uint8_t *, const uint8_t *, uint32_t) {
  return 0;
}
void KvDevelopmentSetProfileClock(KvCounterFn, uint64_t) {}
void KvDevelopmentReportProfile(FILE *) {}
uint16_t KvDevelopmentStepWorld(KvDevelopment *, KvWorld *, uint8_t *, uint16_t pc, uint16_t, uint16_t, int) {
  return pc;
}


// ---- Content still to come ------------------------------------------------------------------

bool KvCitySetupFont(uint8_t *, const uint8_t *, size_t) { return false; }



