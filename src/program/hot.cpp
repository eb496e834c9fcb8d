// Hot step handlers of the US image, banks $00-$05: each runs the hot sites of its bank on
// the shared executor (expected opcodes from the kept clean image). Bank $04 has none.
#include "program/handlers.h"
#include "program/kept_image.h"

uint32_t KvProgramBank00(Interp816 *cpu) { return kv_program_hot_step(cpu, 0x0); }
uint32_t KvProgramBank01(Interp816 *cpu) { return kv_program_hot_step(cpu, 0x1); }
uint32_t KvProgramBank02(Interp816 *cpu) { return kv_program_hot_step(cpu, 0x2); }
uint32_t KvProgramBank03(Interp816 *cpu) { return kv_program_hot_step(cpu, 0x3); }
uint32_t KvProgramBank04(Interp816 *) { return 0; }
uint32_t KvProgramBank05(Interp816 *cpu) { return kv_program_hot_step(cpu, 0x5); }
