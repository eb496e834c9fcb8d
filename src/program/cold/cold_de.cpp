// Cold step handlers of the German image (profile 1).
// Expected opcodes come from the kept clean image of this profile.
#include "program/handlers.h"
#include "program/kept_image.h"

// Gives each of the banks $00 to $0F its own cold step function with profile 1 built in. Each
// passes the CPU record, the profile and its bank number to kv_program_cold_step and returns the
// result unchanged, so the stepping itself is done there and no state is kept here.
uint32_t KvProgramColdDeBank00(Interp816 *cpu) { return kv_program_cold_step(cpu, 1, 0x0); }
uint32_t KvProgramColdDeBank01(Interp816 *cpu) { return kv_program_cold_step(cpu, 1, 0x1); }
uint32_t KvProgramColdDeBank02(Interp816 *cpu) { return kv_program_cold_step(cpu, 1, 0x2); }
uint32_t KvProgramColdDeBank03(Interp816 *cpu) { return kv_program_cold_step(cpu, 1, 0x3); }
uint32_t KvProgramColdDeBank04(Interp816 *cpu) { return kv_program_cold_step(cpu, 1, 0x4); }
uint32_t KvProgramColdDeBank05(Interp816 *cpu) { return kv_program_cold_step(cpu, 1, 0x5); }
uint32_t KvProgramColdDeBank06(Interp816 *cpu) { return kv_program_cold_step(cpu, 1, 0x6); }
uint32_t KvProgramColdDeBank07(Interp816 *cpu) { return kv_program_cold_step(cpu, 1, 0x7); }
uint32_t KvProgramColdDeBank08(Interp816 *cpu) { return kv_program_cold_step(cpu, 1, 0x8); }
uint32_t KvProgramColdDeBank09(Interp816 *cpu) { return kv_program_cold_step(cpu, 1, 0x9); }
// The suffix is the bank in hexadecimal, so 0a passes 0xa, which is 10. Name and argument must
// stay in step, as nothing here compares the bank with cpu->k.
uint32_t KvProgramColdDeBank0a(Interp816 *cpu) { return kv_program_cold_step(cpu, 1, 0xa); }
uint32_t KvProgramColdDeBank0b(Interp816 *cpu) { return kv_program_cold_step(cpu, 1, 0xb); }
uint32_t KvProgramColdDeBank0c(Interp816 *cpu) { return kv_program_cold_step(cpu, 1, 0xc); }
uint32_t KvProgramColdDeBank0d(Interp816 *cpu) { return kv_program_cold_step(cpu, 1, 0xd); }
uint32_t KvProgramColdDeBank0e(Interp816 *cpu) { return kv_program_cold_step(cpu, 1, 0xe); }
uint32_t KvProgramColdDeBank0f(Interp816 *cpu) { return kv_program_cold_step(cpu, 1, 0xf); }
