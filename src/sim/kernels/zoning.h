// The Zoning kernel (zoning.cpp) and its hand-built quality and control steps
// (zoning_control.cpp): the game's zone-quality routine at $03:9468 and the zone-control
// routines up to $03:97C8.
#pragma once

#include <cstdint>

#include "sim/kernels/engine/engine_run.h"
#include "sim/world/world.h"
#include "snes/cpu.h"

// The accelerated step of the development batch: the budgeted body, enabled unless
// KV_ZONING_REFERENCE begins with "1".
uint32_t KvZoningAcceleratedStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget);
const KvKernelDescriptor *KvZoningDescriptor(void);
bool KvZoningEnabled(void);
// KV_ZONE_CONTROL_REFERENCE ("1...": the control step is off), for the development batch.
bool KvZoneControlReference(void);

// The control step's working record: a copy of the CPU record, the block's cost so far, the
// 16-bit stores it will make (low byte at the address, high byte at the address + 1), and
// the block index the block-index subroutine found.
struct KvZoningControlRecord {
  Interp816 cpu;
  uint32_t cycles;
  uint32_t pending_count;  // 0..8
  uint32_t pending_address[8];
  uint32_t pending_value[8];
  uint8_t result_valid;
  uint32_t block_index;
  int32_t lifted_column, lifted_row;
};

// The block-index prologue and subroutine ($A29A) called by the JSR at jsr_pc: false when
// the current 2 x 2 block lies outside field 0.
bool control_field(KvZoningControlRecord *record, const KvWorld *world, const uint8_t *wram, uint16_t jsr_pc);
