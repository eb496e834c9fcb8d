// Cold step handlers of the French image (profile 3).
// Expected opcodes come from the kept clean image of this profile.
#include "program/handlers.h"
#include "program/kept_image.h"

// Binds one profile number and one bank number to each function, so that a step handler can be
// called with the CPU record alone. Each body passes both constants with the record to
// kv_program_cold_step and hands its result back unchanged. No state is kept here, and the bank is
// not compared with cpu->k, so whoever picks a function has to match its number to the bank being
// run.
uint32_t KvProgramColdFrBank00(Interp816 *cpu) { return kv_program_cold_step(cpu, 3, 0x0); }
uint32_t KvProgramColdFrBank01(Interp816 *cpu) { return kv_program_cold_step(cpu, 3, 0x1); }
uint32_t KvProgramColdFrBank02(Interp816 *cpu) { return kv_program_cold_step(cpu, 3, 0x2); }
uint32_t KvProgramColdFrBank03(Interp816 *cpu) { return kv_program_cold_step(cpu, 3, 0x3); }
uint32_t KvProgramColdFrBank04(Interp816 *cpu) { return kv_program_cold_step(cpu, 3, 0x4); }
uint32_t KvProgramColdFrBank05(Interp816 *cpu) { return kv_program_cold_step(cpu, 3, 0x5); }
uint32_t KvProgramColdFrBank06(Interp816 *cpu) { return kv_program_cold_step(cpu, 3, 0x6); }
uint32_t KvProgramColdFrBank07(Interp816 *cpu) { return kv_program_cold_step(cpu, 3, 0x7); }
uint32_t KvProgramColdFrBank08(Interp816 *cpu) { return kv_program_cold_step(cpu, 3, 0x8); }
uint32_t KvProgramColdFrBank09(Interp816 *cpu) { return kv_program_cold_step(cpu, 3, 0x9); }
// Suffixes are hexadecimal: Bank0a passes 0xa, bank 10 in decimal, and follows Bank09 directly.
uint32_t KvProgramColdFrBank0a(Interp816 *cpu) { return kv_program_cold_step(cpu, 3, 0xa); }
uint32_t KvProgramColdFrBank0b(Interp816 *cpu) { return kv_program_cold_step(cpu, 3, 0xb); }
uint32_t KvProgramColdFrBank0c(Interp816 *cpu) { return kv_program_cold_step(cpu, 3, 0xc); }
uint32_t KvProgramColdFrBank0d(Interp816 *cpu) { return kv_program_cold_step(cpu, 3, 0xd); }
uint32_t KvProgramColdFrBank0e(Interp816 *cpu) { return kv_program_cold_step(cpu, 3, 0xe); }
// Last bank covered: 0xf is decimal 15, so K values from $10 up have no function here.
uint32_t KvProgramColdFrBank0f(Interp816 *cpu) { return kv_program_cold_step(cpu, 3, 0xf); }
