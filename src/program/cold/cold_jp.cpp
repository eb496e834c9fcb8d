// Cold step handlers of the Japanese image (profile 4).
// Expected opcodes come from the kept clean image of this profile.
#include "program/handlers.h"
#include "program/kept_image.h"

// Gives profile 4 its own set of one-argument step functions for banks $00 to $0F, each forwarding
// the CPU record with its two constants to kv_program_cold_step and returning that result as is.
uint32_t KvProgramColdJpBank00(Interp816 *cpu) { return kv_program_cold_step(cpu, 4, 0x0); }
uint32_t KvProgramColdJpBank01(Interp816 *cpu) { return kv_program_cold_step(cpu, 4, 0x1); }
uint32_t KvProgramColdJpBank02(Interp816 *cpu) { return kv_program_cold_step(cpu, 4, 0x2); }
uint32_t KvProgramColdJpBank03(Interp816 *cpu) { return kv_program_cold_step(cpu, 4, 0x3); }
uint32_t KvProgramColdJpBank04(Interp816 *cpu) { return kv_program_cold_step(cpu, 4, 0x4); }
uint32_t KvProgramColdJpBank05(Interp816 *cpu) { return kv_program_cold_step(cpu, 4, 0x5); }
uint32_t KvProgramColdJpBank06(Interp816 *cpu) { return kv_program_cold_step(cpu, 4, 0x6); }
// The profile argument has to stay 4 in every row: a 3 would still compile and link, but would
// select the French profile for that bank alone.
uint32_t KvProgramColdJpBank07(Interp816 *cpu) { return kv_program_cold_step(cpu, 4, 0x7); }
uint32_t KvProgramColdJpBank08(Interp816 *cpu) { return kv_program_cold_step(cpu, 4, 0x8); }
uint32_t KvProgramColdJpBank09(Interp816 *cpu) { return kv_program_cold_step(cpu, 4, 0x9); }
uint32_t KvProgramColdJpBank0a(Interp816 *cpu) { return kv_program_cold_step(cpu, 4, 0xa); }
uint32_t KvProgramColdJpBank0b(Interp816 *cpu) { return kv_program_cold_step(cpu, 4, 0xb); }
uint32_t KvProgramColdJpBank0c(Interp816 *cpu) { return kv_program_cold_step(cpu, 4, 0xc); }
uint32_t KvProgramColdJpBank0d(Interp816 *cpu) { return kv_program_cold_step(cpu, 4, 0xd); }
uint32_t KvProgramColdJpBank0e(Interp816 *cpu) { return kv_program_cold_step(cpu, 4, 0xe); }
// The name and the last argument are tied only by hand: Bank0f must pass 0xf, since no check here
// would catch a mismatch between them.
uint32_t KvProgramColdJpBank0f(Interp816 *cpu) { return kv_program_cold_step(cpu, 4, 0xf); }
