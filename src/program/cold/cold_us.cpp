// Cold step handlers of the United States image (profile 0). Expected opcodes come from the
// kept clean image of this profile; the hot sites of banks $00-$05 belong to the hot handlers,
// so these refuse them before any bus access.
#include "program/handlers.h"
#include "program/kept_image.h"

uint32_t KvProgramColdBank00(Interp816 *cpu) { return kv_program_cold_step(cpu, 0, 0x0); }
uint32_t KvProgramColdBank01(Interp816 *cpu) { return kv_program_cold_step(cpu, 0, 0x1); }
uint32_t KvProgramColdBank02(Interp816 *cpu) { return kv_program_cold_step(cpu, 0, 0x2); }
uint32_t KvProgramColdBank03(Interp816 *cpu) { return kv_program_cold_step(cpu, 0, 0x3); }
uint32_t KvProgramColdBank04(Interp816 *cpu) { return kv_program_cold_step(cpu, 0, 0x4); }
uint32_t KvProgramColdBank05(Interp816 *cpu) { return kv_program_cold_step(cpu, 0, 0x5); }
uint32_t KvProgramColdBank06(Interp816 *cpu) { return kv_program_cold_step(cpu, 0, 0x6); }
uint32_t KvProgramColdBank07(Interp816 *cpu) { return kv_program_cold_step(cpu, 0, 0x7); }
uint32_t KvProgramColdBank08(Interp816 *cpu) { return kv_program_cold_step(cpu, 0, 0x8); }
uint32_t KvProgramColdBank09(Interp816 *cpu) { return kv_program_cold_step(cpu, 0, 0x9); }
uint32_t KvProgramColdBank0a(Interp816 *cpu) { return kv_program_cold_step(cpu, 0, 0xa); }
uint32_t KvProgramColdBank0b(Interp816 *cpu) { return kv_program_cold_step(cpu, 0, 0xb); }
uint32_t KvProgramColdBank0c(Interp816 *cpu) { return kv_program_cold_step(cpu, 0, 0xc); }
uint32_t KvProgramColdBank0d(Interp816 *cpu) { return kv_program_cold_step(cpu, 0, 0xd); }
uint32_t KvProgramColdBank0e(Interp816 *cpu) { return kv_program_cold_step(cpu, 0, 0xe); }
uint32_t KvProgramColdBank0f(Interp816 *cpu) { return kv_program_cold_step(cpu, 0, 0xf); }
