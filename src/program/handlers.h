// The named step handlers: hot handlers of the US image's banks $00-$05 and the sixteen
// cold handlers of each of the five profiles. Each executes at most one instruction and
// returns its cycles, or 0 when it took nothing.
#pragma once

#include <cstdint>

#include "snes/cpu.h"

uint32_t KvProgramBank00(Interp816 *cpu);
uint32_t KvProgramBank01(Interp816 *cpu);
uint32_t KvProgramBank02(Interp816 *cpu);
uint32_t KvProgramBank03(Interp816 *cpu);
uint32_t KvProgramBank04(Interp816 *cpu);
uint32_t KvProgramBank05(Interp816 *cpu);

#define KV_PROGRAM_DECLARE_COLD_FAMILY(P)                                                         \
  uint32_t KvProgramCold##P##Bank00(Interp816 *cpu);                                              \
  uint32_t KvProgramCold##P##Bank01(Interp816 *cpu);                                              \
  uint32_t KvProgramCold##P##Bank02(Interp816 *cpu);                                              \
  uint32_t KvProgramCold##P##Bank03(Interp816 *cpu);                                              \
  uint32_t KvProgramCold##P##Bank04(Interp816 *cpu);                                              \
  uint32_t KvProgramCold##P##Bank05(Interp816 *cpu);                                              \
  uint32_t KvProgramCold##P##Bank06(Interp816 *cpu);                                              \
  uint32_t KvProgramCold##P##Bank07(Interp816 *cpu);                                              \
  uint32_t KvProgramCold##P##Bank08(Interp816 *cpu);                                              \
  uint32_t KvProgramCold##P##Bank09(Interp816 *cpu);                                              \
  uint32_t KvProgramCold##P##Bank0a(Interp816 *cpu);                                              \
  uint32_t KvProgramCold##P##Bank0b(Interp816 *cpu);                                              \
  uint32_t KvProgramCold##P##Bank0c(Interp816 *cpu);                                              \
  uint32_t KvProgramCold##P##Bank0d(Interp816 *cpu);                                              \
  uint32_t KvProgramCold##P##Bank0e(Interp816 *cpu);                                              \
  uint32_t KvProgramCold##P##Bank0f(Interp816 *cpu);

KV_PROGRAM_DECLARE_COLD_FAMILY()    // United States: KvProgramColdBank00 ...
KV_PROGRAM_DECLARE_COLD_FAMILY(De)  // German
KV_PROGRAM_DECLARE_COLD_FAMILY(Eu)  // European
KV_PROGRAM_DECLARE_COLD_FAMILY(Fr)  // French
KV_PROGRAM_DECLARE_COLD_FAMILY(Jp)  // Japanese

#undef KV_PROGRAM_DECLARE_COLD_FAMILY
