// Cold step handlers of the European image (profile 2).
// Expected opcodes come from the kept clean image of this profile.
#include "program/handlers.h"
#include "program/kept_image.h"

// Binds profile 2 and a fixed bank number, $00 to $0F, to the shared kv_program_cold_step, one
// function per bank. Control goes straight through: the CPU record is passed on and the returned
// count or status comes back as it is. The functions share one signature and hold no state.
uint32_t KvProgramColdEuBank00(Interp816 *cpu) { return kv_program_cold_step(cpu, 2, 0x0); }
uint32_t KvProgramColdEuBank01(Interp816 *cpu) { return kv_program_cold_step(cpu, 2, 0x1); }
uint32_t KvProgramColdEuBank02(Interp816 *cpu) { return kv_program_cold_step(cpu, 2, 0x2); }
uint32_t KvProgramColdEuBank03(Interp816 *cpu) { return kv_program_cold_step(cpu, 2, 0x3); }
uint32_t KvProgramColdEuBank04(Interp816 *cpu) { return kv_program_cold_step(cpu, 2, 0x4); }
uint32_t KvProgramColdEuBank05(Interp816 *cpu) { return kv_program_cold_step(cpu, 2, 0x5); }
uint32_t KvProgramColdEuBank06(Interp816 *cpu) { return kv_program_cold_step(cpu, 2, 0x6); }
uint32_t KvProgramColdEuBank07(Interp816 *cpu) { return kv_program_cold_step(cpu, 2, 0x7); }
uint32_t KvProgramColdEuBank08(Interp816 *cpu) { return kv_program_cold_step(cpu, 2, 0x8); }
uint32_t KvProgramColdEuBank09(Interp816 *cpu) { return kv_program_cold_step(cpu, 2, 0x9); }
// From here the hexadecimal suffix uses letters: 0a stands for bank 10 and 0f for bank 15. A wrong
// constant would still compile, so suffix and last argument have to be changed together.
uint32_t KvProgramColdEuBank0a(Interp816 *cpu) { return kv_program_cold_step(cpu, 2, 0xa); }
uint32_t KvProgramColdEuBank0b(Interp816 *cpu) { return kv_program_cold_step(cpu, 2, 0xb); }
uint32_t KvProgramColdEuBank0c(Interp816 *cpu) { return kv_program_cold_step(cpu, 2, 0xc); }
uint32_t KvProgramColdEuBank0d(Interp816 *cpu) { return kv_program_cold_step(cpu, 2, 0xd); }
uint32_t KvProgramColdEuBank0e(Interp816 *cpu) { return kv_program_cold_step(cpu, 2, 0xe); }
uint32_t KvProgramColdEuBank0f(Interp816 *cpu) { return kv_program_cold_step(cpu, 2, 0xf); }
