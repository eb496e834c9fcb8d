// Blocks-mode page functions of pages $01:B0-$C0: each runs its page on the shared page engine.
// Pages $01:BA-$C0 have no hot-site rows in our data and so no page function.
#include "program/page_engine.h"
#include "program/pages/pages.h"

void KvProgramPage01_b0(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xB0); }
void KvProgramPage01_b1(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xB1); }
void KvProgramPage01_b2(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xB2); }
void KvProgramPage01_b3(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xB3); }
void KvProgramPage01_b4(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xB4); }
void KvProgramPage01_b5(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xB5); }
void KvProgramPage01_b6(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xB6); }
void KvProgramPage01_b7(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xB7); }
void KvProgramPage01_b8(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xB8); }
void KvProgramPage01_b9(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xB9); }
