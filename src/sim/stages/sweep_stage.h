// The sweep and field stages: native steps for the game's whole-map loops in bank 3 on the
// large world. The tile sweep ($82AC) takes a run of cells, each with the advance to the next,
// as long as the budget holds a cell's greatest cost (256 cycles) and the next cell is one it
// takes; the field passes take as many cells as the budget allows and leave the loop index
// where the guest would have it, so an interrupted pass resumes at the same PC on any lane.
//
//   $82AC  a run of tiles of the sweep, each with its advance KvWorldGuestSweepStageStep
//   $88FA  traffic decay over field 4                        KvFieldSweep
//   $9B7A  field 14 doubled into field 3                     KvFieldSweep
//   $B676  sum of field 4 over the cells with a land value   KvFieldSweep
//   $8924  decay of the signed words of field 7              KvFieldWords
//   $9C22  clearing of field 15                              KvFieldWords
//
// All return guest cycles, 0 when nothing was done (and nothing changed). Each needs an
// active world. The sweep's ROM is the cartridge image, rom_size its length: its property
// table at $03:84EB is read, and a cell is declined when the image does not hold it.
#pragma once

#include <cstdint>

#include "sim/world/world.h"
#include "snes/cpu.h"

uint32_t KvWorldGuestSweepStageStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                    uint32_t rom_size, uint32_t budget);
// The same at the Sweep kernel's loop head (cpu not null, PC $82AC, S within $0108-$1FFD,
// all checked by the caller), and where the stage declines the cell, `declined` with the
// same arguments but the length (the kernel's own is the image it was bound to): the kernel
// reaches the stage without a call layer of its own at every cell.
using KvSweepDeclined = uint32_t (*)(KvWorld *, Interp816 *, uint8_t *, const uint8_t *, uint32_t);
uint32_t KvWorldGuestSweepStageStepAtHead(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                          uint32_t rom_size, uint32_t budget, KvSweepDeclined declined);
// $88FA, $9B7A and $B676 to KvFieldSweep, $8924 to KvFieldWords.
uint32_t KvWorldGuestFieldStageStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t KvFieldSweep(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t KvFieldWords(KvWorld *world, Interp816 *cpu, uint32_t budget);
