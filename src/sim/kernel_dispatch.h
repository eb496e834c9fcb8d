// The kernel dispatcher: decides which native stage or stage kernel owns the guest PC,
// runs it within a budget of guest cycles and returns the cycles used (0: the host runs
// the game's code). A few routine stretches that no native code covers run through the
// translated program on the dispatcher's own bus, so that their world accesses go through
// its guest window and the per-instruction world hook.
#pragma once

#include <cstdint>

#include "sim/guest_window.h"
#include "sim/world.h"
#include "snes/cpu.h"

uint32_t KvWorldGuestKernelStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                                uint32_t budget);
uint32_t KvWorldGuestBatchStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                               uint32_t budget);
uint32_t KvWorldGuestInstructionStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                     uint32_t rom_size);

// The frame the dispatcher hands the CPU record as its user pointer while a stretch runs.
struct KvKernelFrame {
  KvWorld *world;
  Interp816 *cpu;
  uint8_t *wram;
  const uint8_t *rom;
  KvWorldGuest window;
};
uint8_t kernel_read(void *frame, uint32_t address);
void kernel_write(void *frame, uint32_t address, uint8_t value);
