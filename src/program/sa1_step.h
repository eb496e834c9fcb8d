// The SA-1's CPU steps through the one 65816 executor. The machine core cannot call the
// executor itself (the program library sits above it), so the SA-1 takes a step service;
// installing this one lets a released SA-1 run instead of ending at the coverage stop.
#pragma once

#include <cstdint>

#include "snes/cpu.h"

// One SA-1 instruction or interrupt entry: an NMI is taken (vector $FFEA, which the SA-1's
// bus answers with CNV); an IRQ with i = 0 is taken (vector $FFEE, CIV); a stopped CPU
// idles; WAI idles until an IRQ is wanted (a masked one only ends the wait). The IRQ
// request is a level the SA-1 raises anew before every step, so it is dropped after each.
// The main CPU's `g_interp816_cur_pc` is left as it was.
uint32_t KvProgramSa1Step(Interp816 *cpu);

// Installs KvProgramSa1Step as the SA-1's step service (process-wide).
void KvProgramInstallSa1Step(void);
