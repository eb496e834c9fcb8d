// Guards and flag helpers shared by the service, crime and centre-closeness stages.
#pragma once

#include <cstdint>

#include "sim/world/world.h"
#include "snes/cpu.h"

// One state byte of the CPU record, loaded on its own. The executor and the native steps
// write these bytes one at a time just before a step tests them; folded into one wide load
// (as an optimiser likes to do with a row of byte tests), the load cannot take the bytes
// from the pending stores and waits for all of them, which costs a cell step more than its
// work. The empty asm keeps each test a byte load.
inline uint8_t KvCpuStateByte(const uint8_t &field) {
  uint8_t v = field;
  __asm__("" : "+r"(v));
  return v;
}

// Native binary mode with 16-bit index registers, running, no interrupt to take.
inline bool KvFieldStageRunning(const Interp816 *cpu) {
  const uint32_t stop = KvCpuStateByte(cpu->e) | KvCpuStateByte(cpu->d) | KvCpuStateByte(cpu->xf) |
                        KvCpuStateByte(cpu->waiting) | KvCpuStateByte(cpu->stopped) | KvCpuStateByte(cpu->nmiWanted);
  return stop == 0 && (!KvCpuStateByte(cpu->irqWanted) || KvCpuStateByte(cpu->i));
}

// The CPU state the bank-3 field routines run in: the simulation bank as program and data
// bank, native binary mode with 16-bit index registers, running, no interrupt to take.
inline bool KvFieldStageCpu(const Interp816 *cpu) {
  return KvCpuStateByte(cpu->k) == 3 && KvCpuStateByte(cpu->db) == 3 && KvFieldStageRunning(cpu);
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
