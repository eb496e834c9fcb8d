// Sprite output kernel: the game's multi-piece sprite routine in bank $00 ($905C-$90DC),
// which copies a sprite definition's pieces from the ROM into the OAM shadow at work RAM
// $2000 and fills the high table at $2200, run natively one instruction at a time within
// a budget, with the routine's guards at each site.
#pragma once

#include <cstdint>

#include "snes/cpu.h"

uint32_t KvSpriteStep(Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t KvSpriteInstructionStep(Interp816 *cpu, uint8_t *wram);
