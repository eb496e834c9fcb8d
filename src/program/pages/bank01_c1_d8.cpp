// Blocks-mode page functions of pages $01:C1-$D8: each runs its page on the shared page engine.
// Pages $01:C1-$CD have no hot-site rows in our data and so no page function.
#include "program/page_engine.h"
#include "program/pages/pages.h"

void KvProgramPage01_ce(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xCE); }
void KvProgramPage01_cf(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xCF); }
void KvProgramPage01_d0(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xD0); }
void KvProgramPage01_d6(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xD6); }
void KvProgramPage01_d7(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xD7); }
void KvProgramPage01_d8(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xD8); }
