// The smoothing stage: native steps for the game's two smoothing passes over the half-grid
// pair (bank 3, $A02F-$A13A: field 13 into 14, then 14 back into 13), the pollution loop that
// copies field 13 into field 2 ($9C77), and the one grid-loop advance that every half-,
// quarter- and eighth-grid loop of the simulation ends with. Each step leaves the registers,
// flags, work-RAM words, world fields and cursors the game's instructions would, charges
// their guest cycles, and declines (returns 0, changes nothing) when it cannot.
//
// Entries (bank 3; pass 2 is pass 1 moved up by $86):
//   $A040          diffusion_field_span  whole spans of cells from the field backend's result
//                  diffusion_cell        one cell on the CPU, $A040 to $A09F
//   $A040-$A047    diffusion_begin       the cell's first instructions, one by one
//   $A04A          diffusion_resume      the five-point sum and its tail at once
//   $A04A-$A089    diffusion_stencil     inside the five-point sum, instruction by instruction
//   $A08B-$A09B    diffusion_finish      the tail: quarter, cap at 250, store
//   $9C77          pollution_cell        one cell of the pollution loop
//   $9C40 $9CB0 $9F47 $A01D $A09F $A125 $A1A6 $A225 $A288  spatial_advance
//
// A cell can be begun by one path and finished by another at any of these PCs: everything
// the later instructions need lives in the registers, the direct page and the fields.
#pragma once

#include <cstdint>

#include "sim/world/world.h"
#include "snes/cpu.h"

// The Smoothing kernel's stage entry: at $A040/$A0C6 the span, else one CPU cell; at
// $A09F/$A125 the advance.
uint32_t KvWorldGuestSmoothingStageStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);

uint32_t diffusion_field_span(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t diffusion_cell(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t diffusion_begin(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t diffusion_resume(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t diffusion_stencil(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t diffusion_finish(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t pollution_cell(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t spatial_advance(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);

// The guest cycles of one whole five-point sum with its tail ($A04A to $A09F) for the cell
// the direct page names, from field 13 (first pass) or 14; 0 when the cell lies outside.
uint32_t diffusion_cycles(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram, bool first_pass);

// Whether a span may write the per-cell guest state once, after its last cell: the direct
// page D..D+n and the two stack bytes below S are apart, both inside the low 8 KiB, and
// KV_FIELD_SHADOW_REFERENCE is off.
bool field_shadow_deferred(const Interp816 *cpu, uint32_t n);
