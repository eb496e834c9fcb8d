// Native city simulation: the operations and records the host calls and reads.
//
// The large world, the population record, the development override, the refresh clocks
// and the construction request are the records the host owns one instance of; their
// field order is the one the save state and the host's hooks rely on. Until a stage of
// the simulation is built its entry points decline (0 cycles, false, null) and change
// nothing, so the translated program runs the game's own code instead (sim_stubs.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "program/blocks.h"
#include "sim/census.h"
#include "sim/clipboard.h"
#include "sim/construction.h"
#include "sim/world/guest_runtime.h"
#include "sim/world/guest_window.h"
#include "sim/journey.h"
#include "sim/kernel_dispatch.h"
#include "sim/routine_kernels/math_kernels.h"
#include "sim/population.h"
#include "sim/power.h"
#include "sim/power_refresh.h"
#include "sim/priming.h"
#include "sim/scenario_event.h"
#include "sim/scenarios.h"
#include "sim/test_city.h"
#include "sim/world/world.h"
#include "sim/world/world_codec.h"
#include "sim/world/world_gen.h"
#include "sim/routine_kernels/sprite_kernel.h"
#include "sim/routine_kernels/wait_kernel.h"
#include "sim/world/world_hook.h"
#include "sim/stages/zone_stages.h"
#include "snes/cpu.h"

// ---- Large world ------------------------------------------------------------------------

// The record, its geometry and change tracking (sim/world/world.h), its image formats
// (sim/world/world_codec.h) and its generation (sim/world/world_gen.h).

// ---- Population --------------------------------------------------------------------------

// The record, its hooks and images (sim/population.h) and the census (sim/census.h).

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

// ---- Refresh clocks ------------------------------------------------------------------------

// The clock and the power refresh record (sim/power_refresh.h).

// ---- Construction, clipboard, scenarios ----------------------------------------------------

struct KvConstructionCell {
  int32_t x, y;
};
// A build-tool request: tool, cell count, then that many cells. The host's instance is large
// enough for the largest map.
struct KvConstructionRequest {
  uint32_t tool;
  uint32_t count;
  KvConstructionCell cells[KV_WORLD_MAX_CELLS];
};
struct KvConstruction;  // a running construction job (opaque)

typedef uint64_t (*KvCounterFn)(void);
typedef uint32_t (*KvGuestStepFn)(Interp816 *cpu);

// ---- Operations ---------------------------------------------------------------------------

bool build_before(void *user, Interp816 *cpu);
bool build_after(void *user, Interp816 *cpu, uint32_t cycles);
uint32_t build_fallback(void *user, Interp816 *cpu);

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

