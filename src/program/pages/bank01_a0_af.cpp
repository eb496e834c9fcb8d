// Blocks-mode page functions of pages $01:A0-$AF: each runs its page on the shared page engine.
#include "program/page_engine.h"
#include "program/pages/pages.h"

// Supplies the entry points for an unbroken run of sixteen pages of bank $01, from $A0 to $AF. A
// call carries the cpu and frame pointers to kv_program_page_run and adds two constants, the bank
// and the page. No function here calls another or keeps state, so their order in the file has no
// effect on a run.
void KvProgramPage01_a0(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xA0); }
void KvProgramPage01_a1(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xA1); }
void KvProgramPage01_a2(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xA2); }
void KvProgramPage01_a3(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xA3); }
void KvProgramPage01_a4(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xA4); }
void KvProgramPage01_a5(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xA5); }
void KvProgramPage01_a6(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xA6); }
void KvProgramPage01_a7(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xA7); }
void KvProgramPage01_a8(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xA8); }
void KvProgramPage01_a9(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xA9); }
// The page is spelled in lower case in the name, since the macro in pages.h pastes the token aa
// exactly as listed and C++ names are case-sensitive. The literal 0xAA may use either case, as its
// value is the same.
void KvProgramPage01_aa(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xAA); }
void KvProgramPage01_ab(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xAB); }
void KvProgramPage01_ac(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xAC); }
void KvProgramPage01_ad(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xAD); }
void KvProgramPage01_ae(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xAE); }
void KvProgramPage01_af(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0xAF); }
