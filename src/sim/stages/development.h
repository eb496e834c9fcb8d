// Zone development inside the simulation: the development override's record and the
// operations the host calls, then what the override, its native steps, the native
// development batch and the whole-map batches share.
//
//   development.cpp          the override (KvDevelopmentStepWorld), the native development
//                            step (KvDevelopmentNativeStep) and the development profile
//   development_batch.cpp    the native development batch (KvDevelopmentNativeBatch)
//   development_batches.cpp  the whole-map batches on a private machine (KvDevelopmentBatches*)
#pragma once

#include <cstdint>
#include <cstdio>

#include "sim/world/world.h"
#include "snes/cpu.h"

struct KvDevelopmentBatches;   // whole-map development batch state (opaque)

// ---- Development override -----------------------------------------------------------------

// The host's development lane record; 40 bytes, written to a save state field by field.
struct KvDevelopment {
  uint16_t routine;       // entry PC of the repeated zone routine (0 when idle)
  uint16_t exit_pc;
  uint16_t reentry_pc;
  uint16_t skip_from_pc;
  uint16_t result_pc;
  uint16_t map_offset;
  uint16_t entry_d;
  uint16_t entry_s;
  int32_t remaining;      // runs still to make (at most 50); 0 = idle
  uint8_t repeating;      // active flag
  uint8_t pad[3];
  uint64_t runs;
  uint64_t repeats;       // batch counter the host adds to
};
static_assert(sizeof(KvDevelopment) == 40, "the development record is 40 bytes");

typedef uint64_t (*KvCounterFn)(void);
typedef uint32_t (*KvGuestStepFn)(Interp816 *cpu);

// ---- Operations the host calls -------------------------------------------------------------

KvDevelopmentBatches *KvDevelopmentBatchesCreate(void);
void KvDevelopmentBatchesObserve(KvDevelopmentBatches *batches, KvWorld *world, Interp816 *cpu, uint8_t *wram);
void KvDevelopmentBatchesReset(KvDevelopmentBatches *batches);
uint32_t KvDevelopmentBatchesRun(KvDevelopmentBatches *batches, KvWorld *world, uint8_t *wram, const uint8_t *rom,
                                 uint32_t rom_size, uint64_t frame, double allowance_ms, int speed_factor,
                                 int limit, KvCounterFn counter, uint64_t counter_frequency, KvGuestStepFn step);
uint64_t KvDevelopmentBatchesZones(const KvDevelopmentBatches *batches);
uint64_t KvDevelopmentBatchesAttempts(const KvDevelopmentBatches *batches);
uint64_t KvDevelopmentBatchesPasses(const KvDevelopmentBatches *batches);
void KvDevelopmentBatchesDestroy(KvDevelopmentBatches *batches);
uint32_t KvDevelopmentNativeBatch(KvDevelopment *development, KvWorld *world, Interp816 *cpu, uint8_t *wram,
                                  const uint8_t *rom, uint32_t rom_size);
void KvDevelopmentReset(KvDevelopment *development);
void KvDevelopmentSetProfileClock(KvCounterFn counter, uint64_t ticks_per_second);
void KvDevelopmentReportProfile(FILE *stream);
uint16_t KvDevelopmentStepWorld(KvDevelopment *development, KvWorld *world, uint8_t *wram, uint16_t pc, uint16_t dp,
                                uint16_t sp, int speed_factor);
// The same on the game's own 120 x 100 map (no world).
uint16_t KvDevelopmentStep(KvDevelopment *development, uint8_t *wram, uint16_t pc, uint16_t dp, uint16_t sp,
                           int speed_factor);
// The development stretch at the CPU's PC run natively; 0 when the PC is none of them or a
// guard fails (nothing changed).
uint32_t KvDevelopmentNativeStep(Interp816 *cpu, uint8_t *wram);

// ---- Shared by the development files ---------------------------------------------------------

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
// While the whole-map batches develop the map, a zone routine of bank 3 that reaches its
// result test leaves at its exit (the batches did its work): the exit PC of the routine whose
// result PC is `pc`, else `pc`.
uint16_t KvDevelopmentBatchSkip(uint16_t pc);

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
