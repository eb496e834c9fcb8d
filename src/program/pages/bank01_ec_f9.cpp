// Blocks-mode page functions of pages $01:EC-$F9: each runs its page on the shared page engine.
#include "program/page_engine.h"
#include "program/pages/pages.h"

// Provides the entry points for the last listed pages of bank $01, $EC to $F9 without a gap. They
// hold no logic beyond choosing the page: cpu and frame go on to kv_program_page_run together with
// bank 0x01 and the page number. A change to how pages run therefore belongs in the engine, while
// a change to which pages exist touches both these definitions and the list in pages.h.
void KvProgramPage01_ec(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xEC); }
void KvProgramPage01_ed(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xED); }
void KvProgramPage01_ee(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xEE); }
void KvProgramPage01_ef(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xEF); }
void KvProgramPage01_f0(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xF0); }
void KvProgramPage01_f1(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xF1); }
void KvProgramPage01_f2(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xF2); }
void KvProgramPage01_f3(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xF3); }
void KvProgramPage01_f4(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xF4); }
void KvProgramPage01_f5(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xF5); }
void KvProgramPage01_f6(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xF6); }
void KvProgramPage01_f7(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xF7); }
void KvProgramPage01_f8(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xF8); }
// X(01, f9) ends KV_PROGRAM_PAGES and so carries no line continuation; an entry added after it
// needs a backslash on the row before.
void KvProgramPage01_f9(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xF9); }
