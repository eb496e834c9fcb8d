// Zone development inside the simulation: what the development override, its native steps,
// the native development batch and the whole-map batches share beyond the operations the
// host calls (sim/sim_services.h).
//
//   development.cpp          the override (KvDevelopmentStepWorld), the native development
//                            step (KvDevelopmentNativeStep) and the development profile
//   development_batch.cpp    the native development batch (KvDevelopmentNativeBatch)
//   development_batches.cpp  the whole-map batches on a private machine (KvDevelopmentBatches*)
#pragma once

#include <cstdint>

#include "sim/sim_services.h"

// The zone routines of bank 3, by the tile they develop.
enum KvZoneRoutine : int {
  KV_ZONE_ROUTINE_NONE = -1,
  KV_ZONE_ROUTINE_FIRST = 0,        // $922F: tiles 500..584
  KV_ZONE_ROUTINE_SECOND = 1,       // $92CE: tiles 311..499 and above 921
  KV_ZONE_ROUTINE_RESIDENTIAL = 2,  // $937A: tiles 128..296 and 886..921
};

// The four PCs of a zone routine beside its entry.
struct KvZoneRoutinePcs {
  uint16_t entry, exit, reentry, skip_from, result;
};
extern const KvZoneRoutinePcs kKvZoneRoutines[3];

// The routine that develops tile number n (bits 0-9 of a tile word).
KvZoneRoutine KvZoneRoutineOf(uint32_t tile_number);

// The development profile's clock (null while none is installed) and one native step's
// ticks added to the PC's row.
KvCounterFn KvDevelopmentProfileClock(void);
void KvDevelopmentProfileAdd(uint16_t pc, uint64_t ticks);

// KV_DEVELOPMENT_DRIVER_REFERENCE ("1..."): the batch's driver group (math kernels, housing,
// house site, accelerated zoning) is not used.
bool KvDevelopmentDriverReference(void);

// The bit mask of map quarters the last run of the batches touched (0 for no record).
uint32_t KvDevelopmentBatchesLastQuadrants(const KvDevelopmentBatches *batches);
// The visiting order: its stride, the list entry at `place`, and the attempts still due.
uint32_t KvDevelopmentBatchesOrderStride(const KvDevelopmentBatches *batches);
uint32_t KvDevelopmentBatchesZoneAt(const KvDevelopmentBatches *batches, uint32_t place);
uint64_t KvDevelopmentBatchesRemaining(const KvDevelopmentBatches *batches);

// The private machine's bus (its CPU record's callbacks; user = the batches record).
uint8_t read_bus(void *batches, uint32_t address);
void write_bus(void *batches, uint32_t address, uint8_t value);
