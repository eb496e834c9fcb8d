// Sprite output kernel: the game's multi-piece sprite routine in bank $00 ($905C-$90DC),
// which copies a sprite definition's pieces from the ROM into the OAM shadow at work RAM
// $2000 and fills the high table at $2200, run natively within a budget: whole stages
// (prologue, piece, halves, tail, high table, clearing passes, last word) in closed form,
// anything else one instruction at a time with the routine's guards at each site.
// KvSpriteStep returns the cycles used (0: nothing ran); KvSpriteInstructionStep runs one
// instruction of at most 8 cycles.
#pragma once

#include <cstdint>

#include "snes/cpu.h"

uint32_t KvSpriteStep(Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t KvSpriteInstructionStep(Interp816 *cpu, uint8_t *wram);
