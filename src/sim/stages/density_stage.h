// The density stage: native steps for the game's density pass (bank 3, $9AF7-$9B6C: every
// tile of the map, a density value into field 13 for each zone tile, the sums of the zone
// tiles' columns and rows) and for the terrain smoothing of the quarter grid ($9FB7-$A02D:
// field 15 into field 6). Each step leaves the registers, flags, work-RAM words, world
// fields and cursors the game's instructions would, charges their guest cycles, and
// declines (returns 0, changes nothing) when it cannot.
//
// Entries (bank 3):
//   $9AF7  density_scan   one tile of the scan and the advance after it
//   $9B12  density_owner  a zone tile's density value, field 13 and the sums
//   $9B5A  density_scan   the advance (density_advance)
//   $9B7A $9C22 $9C3B     the field and land stages the Density kernel also offers there
//   $9FB7 $A01D           density_cell: one quarter-grid cell of the terrain smoothing
#pragma once

#include <cstdint>

#include "sim/world/world.h"
#include "snes/cpu.h"

// The Density kernel's stage entry at $9AF7, $9B12, $9B5A, $9B7A, $9C22 and $9C3B.
uint32_t KvWorldGuestDensityStageStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                      uint32_t budget);

uint32_t density_scan(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget);
uint32_t density_advance(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t density_owner(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
// Whether density_owner would accept the direct page and stack layout and the tile number
// (the scan asks before it moves to $9B12); changes nothing.
bool density_owner_layout(const Interp816 *cpu, uint32_t tile);
uint32_t density_cell(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);

// The density value of zone tile `tile` (before the cap at 254) and the Y the game's weight
// routines leave (-1: Y unchanged); false for tile 132, whose value the housing count gives.
bool KvDensityValue(uint32_t tile, uint32_t *value, int32_t *y);
