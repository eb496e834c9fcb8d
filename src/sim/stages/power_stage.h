// The power stage: native steps for the hot points of the game's power traversal in bank 3
// ($AFFD-$B11F), a depth-first walk that marks powered cells in the power bitmap (field 5),
// keeps cells with more than one way on in the cell lists (fields 17 and 18) and counts the
// reached cells against the plants' capacity.
//
// Each step performs a stretch of guest instructions at once and leaves the guest's exact
// registers, flags, work-RAM words, stack residue and cycle count; it declines with 0 (and
// changes nothing) on any state it does not cover or when the budget is short, so the
// PowerTraversal kernel or the translated program runs the instruction instead.
//
// Entry points (guest PC in bank 3):
//   $B03D  one pass of the direction search (KvPowerSearch; the stage entry repeats it)
//   $B06C  the neighbour-test subroutine (KvPowerNeighbor)
//   $AFFD, $B000, $B005  stack-empty test and pop; $B00D count, capacity test and move;
//   $B05A  push and branch after the search; $B036, $B0E5 mark the current cell (KvPowerVisit)
//
// Every step takes (world, cpu, wram, rom, rom_size, budget): rom is the cartridge image in
// LoROM layout, rom_size its length; a step reads the image's tables in bank 3 only when the
// image holds them (through $03:B0E4), and declines otherwise.
#pragma once

#include <cstdint>

#include "sim/world/world.h"
#include "snes/cpu.h"

// The stage entry the PowerTraversal kernel calls; 0 when declined.
uint32_t KvWorldGuestPowerStageStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                    uint32_t rom_size, uint32_t budget);
// The walk fused: from $AFFD, $B00D, $B036, $B03D or $B05A, the steps above one after another
// within the budget, held in registers and written to the guest once, where the walk stops:
// the lists empty or the limit passed ($B06A), the budget short for the next step, or a state
// a step would decline. It leaves exactly what those steps taken one by one leave; 0 when it
// takes none (then nothing changed). `steps` (null: not wanted) gets the number of stage
// entry calls the walk stands for: the calls of KvWorldGuestPowerStageStep that, one after
// another, would have taken the same walk (a whole direction search is one).
uint32_t KvPowerWalk(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                     uint32_t budget, uint32_t *steps = nullptr);
// The three steps the kernel dispatcher calls directly at their PCs.
uint32_t KvPowerVisit(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                      uint32_t budget);
uint32_t KvPowerSearch(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                       uint32_t budget);
uint32_t KvPowerNeighbor(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                         uint32_t budget);
// The dispatcher's entries at the visit and search PCs: the fused walk where it can start,
// else the one step above.
uint32_t KvPowerVisitOrWalk(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                            uint32_t budget);
uint32_t KvPowerSearchOrWalk(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                             uint32_t budget);

// One neighbour evaluation, without side effects.
struct KvPowerCandidate {
  uint32_t cost;        // guest cycles of the neighbour subroutine for it
  int32_t column, row;  // the current cell, widened
  int32_t ncolumn, nrow;
  bool inside;          // the neighbour lies in the world
  bool plant;           // the current tile is 636 or 652 (treated as marked)
  bool marked;          // the neighbour's bitmap bit is set
  bool open;            // inside, not a plant tile, unmarked and conductive
  uint8_t conductive;   // e: bit 7 of the neighbour tile's property byte
  uint16_t tile;        // the neighbour's tile number
  uint32_t bitmap_byte; // the neighbour's byte in field 5
  uint8_t bits;         // that byte masked with the neighbour's bit
};
// Direction 0 row - 1, 1 column + 1, 2 row + 1, 3 column - 1. False (nothing computed)
// when the state does not allow it.
bool KvPowerCandidateEvaluate(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram, const uint8_t *rom,
                              uint32_t rom_size, uint32_t direction, KvPowerCandidate *out);
