// The stage-kernel engine's front door: the bind of a kernel to an image and its steps, which
// choose the tier of every site (engine_run.cpp, above the three tiers of engine.h's page).
// Everything of the kernel's record and descriptor is engine.h's.
#pragma once

#include <cstdint>

#include "sim/kernels/engine/engine.h"
#include "sim/world/world.h"
#include "snes/cpu.h"

// Binds (or rebinds) a kernel: decodes the routine from the ROM image. Returns whether the
// kernel is enabled. A disagreement prints one "[kernel decode]" line and disables it.
bool KvKernelBind(KvKernel *kernel, const KvKernelDescriptor *descriptor, const uint8_t *rom, uint32_t rom_size);
void KvKernelRelease(KvKernel *kernel);

// Whether runs use the pre-decoded sites (on by default). Off, every instruction goes
// through the general path; for comparing the two.
void KvKernelSetPredecoded(bool on);

// A run of the kernel from the CPU's PC within `budget` cycles: the guest cycles spent, 0 where
// nothing ran and nothing changed (the contract of engine.h).
uint32_t KvKernelStep(KvKernel *kernel, KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                      uint32_t rom_size, uint32_t budget);
// KvKernelStep for a caller that has checked the record already: the kernel, world, CPU
// record, work RAM and ROM are given and the CPU is in native mode, binary, with no NMI
// wanted and no IRQ wanted unmasked. The same result as KvKernelStep there.
uint32_t KvKernelStepChecked(KvKernel *kernel, KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                             uint32_t rom_size, uint32_t budget);
// One instruction from the PC within the descriptor's single-instruction budget.
uint32_t KvKernelInstructionStep(KvKernel *kernel, KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                 uint32_t rom_size);
