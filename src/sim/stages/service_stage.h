// The service coverage stage: native steps for the game's bank-3 routines that fill, smooth,
// copy back and pack the two service coverage fields (10 and 11, 16-bit words on the eighth
// grid) on the large world. Each step leaves the registers, flags, stack, work-RAM words and
// world fields the guest code would, charges its guest cycles, and declines (returns 0,
// changes nothing) when it cannot run.
//
// Entries (bank 3):
//   $8287         coverage_clear        fill fields 10 and 11 with A
//   $A164 $A1E3   service_field_span    smoothed cells of field 10 / 11 into field 16, each with
//                                       its loop advance (backend words, else the CPU rule)
//                 service_cell          one smoothed cell, up to the advance
//   $A1BB $A23A   service_copy          field 16 back over field 10 / 11
//   $9AB2 $9F7D   coverage_pack         field 10 into byte field 9 / field 11 into 8
//   KvWorldGuestServiceStageStep        the Service kernel's entry at its loop heads
//                                       ($A164/$A1E3, $A1A6/$A225, $A1BB/$A23A)
#pragma once

#include <cstdint>

#include "sim/world/world.h"
#include "snes/cpu.h"

uint32_t KvWorldGuestServiceStageStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);

uint32_t service_field_span(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t service_cell(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t service_copy(KvWorld *world, Interp816 *cpu, uint32_t budget);
uint32_t coverage_clear(KvWorld *world, Interp816 *cpu, uint32_t budget);
uint32_t coverage_pack(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);

// The service result word of cell (column, row) of a width x height field of little-endian
// 16-bit words, computed on the CPU: bits 0-15 the smoothed value, bits 16-24 the cell's
// variable cycles, bit 30 the carry, bit 31 the overflow (the words a field job hands out).
uint32_t KvServicePack(const uint8_t *field, uint32_t width, uint32_t height, uint32_t column, uint32_t row);

// KV_SERVICE_REFERENCE ("1..."): no Service kernel and no native span, read once.
bool KvServiceReference(void);
