// Blocks-mode page functions of pages $00:C1-$E9: each runs its page on the shared page engine.
#include "program/page_engine.h"
#include "program/pages/pages.h"

// Binds fixed bank and page numbers to the shared engine call, so that pages of bank $00 from $C1
// up get entry points with one common signature. Control goes straight to kv_program_page_run with
// the caller's cpu and frame passed on unchanged; nothing is checked, returned or kept here. The
// declarations come from KV_PROGRAM_PAGES in pages.h, which pastes the bank and page tokens into
// the name, so a page needs both a list entry there and a definition. The numbers in the body are
// written apart from the name: KvProgramPage00_c1 must pass 0x00 and 0xC1, or it would run another
// page under this name.
void KvProgramPage00_c1(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xC1); }
void KvProgramPage00_c2(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xC2); }
void KvProgramPage00_c3(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xC3); }
void KvProgramPage00_c4(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xC4); }
// Pages $C5 and $C6 have no entry in KV_PROGRAM_PAGES, so $C7 follows $C4 directly.
void KvProgramPage00_c7(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xC7); }
void KvProgramPage00_c8(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xC8); }
void KvProgramPage00_c9(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xC9); }
void KvProgramPage00_ca(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xCA); }
void KvProgramPage00_cb(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xCB); }
void KvProgramPage00_cc(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xCC); }
void KvProgramPage00_cd(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xCD); }
void KvProgramPage00_ce(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xCE); }
void KvProgramPage00_cf(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xCF); }
void KvProgramPage00_d0(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xD0); }
void KvProgramPage00_d1(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xD1); }
void KvProgramPage00_d2(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xD2); }
void KvProgramPage00_d3(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xD3); }
void KvProgramPage00_d4(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xD4); }
void KvProgramPage00_d5(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xD5); }
void KvProgramPage00_d6(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xD6); }
void KvProgramPage00_d7(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xD7); }
void KvProgramPage00_d8(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xD8); }
void KvProgramPage00_d9(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xD9); }
void KvProgramPage00_da(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xDA); }
// The jump from $DA to $E9 matches the list, where X(00, e9) is the last entry of bank $00.
void KvProgramPage00_e9(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xE9); }
