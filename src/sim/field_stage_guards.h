// Guards and flag helpers shared by the service, crime and centre-closeness stages.
#pragma once

#include <cstdint>

#include "sim/world.h"
#include "snes/cpu.h"

// The CPU state the bank-3 field routines run in: the simulation bank as program and data
// bank, native binary mode with 16-bit index registers, running, no interrupt to take.
inline bool KvFieldStageCpu(const Interp816 *cpu) {
  return cpu->k == 3 && cpu->db == 3 && !cpu->e && !cpu->d && !cpu->xf && !cpu->waiting && !cpu->stopped &&
         !cpu->nmiWanted && (!cpu->irqWanted || cpu->i);
}

inline bool KvFieldStageReady(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram) {
  return world && cpu && wram && world->active == 1 && KvFieldStageCpu(cpu);
}

// Byte ranges [a, a + n) and [b, b + m) of bank 0 do not meet.
inline bool KvFieldStageApart(uint32_t a, uint32_t n, uint32_t b, uint32_t m) { return a + n <= b || b + m <= a; }

// CMP #imm with an 8-bit accumulator.
inline void KvFieldStageCompare8(Interp816 *cpu, uint32_t a, uint32_t value) {
  const uint32_t t = (a & 0xFF) - (value & 0xFF);
  cpu->c = (a & 0xFF) >= (value & 0xFF);
  cpu->z = (t & 0xFF) == 0;
  cpu->n = (t >> 7) & 1;
}
