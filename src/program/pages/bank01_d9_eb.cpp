// Blocks-mode page functions of pages $01:D9-$EB: each runs its page on the shared page engine.
#include "program/page_engine.h"
#include "program/pages/pages.h"

// Ties page numbers of bank $01 from $D9 to $EB to the common engine call, one function to a page.
// The caller's cpu and frame are forwarded as they are, and control returns to the caller when
// kv_program_page_run returns. The functions return void, so a caller gets no result from them
// directly. Their parameter types must stay those of the declaration macro in pages.h: a changed
// type would define a separate overload and leave the declared function without a body.
void KvProgramPage01_d9(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xD9); }
void KvProgramPage01_da(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xDA); }
void KvProgramPage01_db(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xDB); }
// Page $DC has no entry in KV_PROGRAM_PAGES, so there is no function between $DB and $DD; from
// here to $EB the pages run without a gap.
void KvProgramPage01_dd(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xDD); }
void KvProgramPage01_de(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xDE); }
void KvProgramPage01_df(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xDF); }
void KvProgramPage01_e0(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xE0); }
void KvProgramPage01_e1(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xE1); }
void KvProgramPage01_e2(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xE2); }
void KvProgramPage01_e3(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xE3); }
void KvProgramPage01_e4(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xE4); }
void KvProgramPage01_e5(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xE5); }
void KvProgramPage01_e6(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xE6); }
void KvProgramPage01_e7(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xE7); }
void KvProgramPage01_e8(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xE8); }
void KvProgramPage01_e9(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xE9); }
void KvProgramPage01_ea(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xEA); }
void KvProgramPage01_eb(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xEB); }
