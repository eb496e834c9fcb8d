// Crime, centre closeness and zone score: native steps for three of the game's bank-3 field
// routines on the large world. Each leaves the registers, flags, stack, work-RAM words and
// world fields the guest code would, charges its guest cycles, and declines (returns 0,
// changes nothing) when it cannot run.
//
// Entries (bank 3):
//   $9EB0   crime_field_span      crime cells from the backend's job, each with its advance
//           crime_cell            one crime cell computed on the CPU (land value above 0)
//           vacant_crime_cell     one cell without land value (crime 0)
//   $A25C   terrain_quality_span  centre-closeness cells, each with its advance
//           terrain_quality_cell  one centre-closeness cell
//   $99D2 $9A0E $9A31  zone_score  the zone development's site scores
#pragma once

#include <cstdint>

#include "sim/world/world.h"
#include "snes/cpu.h"

uint32_t crime_field_span(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t crime_cell(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t vacant_crime_cell(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t terrain_quality_span(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t terrain_quality_cell(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t zone_score(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);

// The crime value of a block with land value L > 0, density P, police coverage word Q and the
// signed crime offset (the guest word at $0C71).
uint32_t KvCrimeValue(uint32_t land, uint32_t density, uint32_t police, int16_t offset);
