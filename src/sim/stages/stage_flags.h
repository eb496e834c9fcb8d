// Flag helpers of the native stages: the N and Z flags of a loaded or computed value and the
// guest's compare, at 8 or 16 bits, as the game's instructions leave them.
#pragma once

#include <cstdint>

#include "snes/cpu.h"

inline void kv_stage_nz8(Interp816 *cpu, uint32_t v) {
  cpu->z = (v & 0xFF) == 0;
  cpu->n = (v >> 7) & 1;
}

inline void kv_stage_nz16(Interp816 *cpu, uint32_t v) {
  cpu->z = (v & 0xFFFF) == 0;
  cpu->n = (v >> 15) & 1;
}

// CMP, CPX or CPY of `value` with `operand` (wide: 16 bits): c = value >= operand, z and n
// from the difference.
inline void kv_stage_compare(Interp816 *cpu, uint32_t value, uint32_t operand, bool wide) {
  const uint32_t mask = wide ? 0xFFFF : 0xFF;
  value &= mask;
  operand &= mask;
  cpu->c = value >= operand;
  const uint32_t t = (value - operand) & mask;
  cpu->z = t == 0;
  cpu->n = (t >> (wide ? 15 : 7)) & 1;
}
