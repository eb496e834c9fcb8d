// The land stage: native steps for the game's bank-3 land routine ($9CDF, one 2 x 2 block
// of the density pass per call) and its per-tile and pollution subroutines, on the large
// world. Each step leaves the registers, flags, work-RAM words, world fields and cursors
// the guest code would, charges its guest cycles, and declines (returns 0, changes
// nothing) when the budget does not cover the whole step or the CPU is not in the state
// the routine runs in. A block may run whole or in two halves ($9CDF-$9D30, $9D30-$9DC9)
// by different paths: everything the second half needs lives in the direct page and the
// fields.
//
// Entries (bank 3):
//   $9E0C  KvWorldGuestLandStageStep  the pollution subroutine, with its return
//   $9DCA  KvWorldGuestLandStageStep  the per-tile subroutine up to its return at $9E0B
//   $9C3B  land_value_call            the density loop's JSR $9CDF, whole or first half
//   $9CDF  empty_terrain_cell, land_value_cell, land_value_begin (+ land_value_gpu_begin)
//   $9D30  land_value_resume          the second half
//   $9DC9  land_value_return          the routine's return (worlds of 480 x 400 and up)
#pragma once

#include <cstdint>

#include "sim/world/world.h"
#include "snes/cpu.h"

uint32_t KvWorldGuestLandStageStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
// Guest cycles of the per-tile step at $9DCA for tile number t (0..1023); dl: the low byte
// of D is not zero.
uint32_t KvLandTileCycles(uint32_t tile, bool dl);

uint32_t land_value_call(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t empty_terrain_cell(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t land_value_cell(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t land_value_begin(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t land_value_gpu_begin(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t land_value_resume(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
// The second half performed at once; returns cycles_so_far plus its cost. The caller has
// checked the guards of land_value_resume.
uint32_t land_value_finish(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t cycles_so_far);
// The cost land_value_finish would charge from the current state; changes nothing.
uint32_t land_value_finish_cycles(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram);
uint32_t land_value_return(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);

// KV_LAND_PIPELINE_REFERENCE, read once: the pipeline steps then decline below fixed budgets.
bool land_pipeline_reference(void);
