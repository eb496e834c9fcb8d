// Busy-wait kernel: the game's vertical-blank wait loop in bank $00 ($930D-$9317: clear
// the flag byte at D+$B9, count up D+$C7 until the interrupt handler sets the flag) run
// natively. The fast-forward runs as many whole iterations as the budget covers with one
// division; the driver takes the loop's six instructions one at a time.
#pragma once

#include <cstdint>

#include "snes/cpu.h"

bool KvWaitOwns(uint32_t pc);
uint32_t KvWaitStep(Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t KvWaitDriverStep(Interp816 *cpu, uint8_t *wram, uint32_t budget);
uint32_t KvWaitInstructionStep(Interp816 *cpu, uint8_t *wram);
