// Blocks-mode page functions of pages $00:B0-$C0: each runs its page on the shared page engine.
#include "program/page_engine.h"
#include "program/pages/pages.h"

// Seventeen stateless functions, one per page, supply the bank and page that the shared run loop
// needs to find its sites. The CPU tells the loop where to enter, and the frame carries the hooks
// in and the answer and totals out.
void KvProgramPage00_b0(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xB0); }
void KvProgramPage00_b1(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xB1); }
void KvProgramPage00_b2(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xB2); }
void KvProgramPage00_b3(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xB3); }
void KvProgramPage00_b4(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xB4); }
void KvProgramPage00_b5(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xB5); }
void KvProgramPage00_b6(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xB6); }
void KvProgramPage00_b7(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xB7); }
// A run can end well before the page does: when a hook answers zero, when the bank changes, or
// when the PC matches neither successor of the last site. The PC then shows where execution
// stands.
void KvProgramPage00_b8(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xB8); }
void KvProgramPage00_b9(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xB9); }
void KvProgramPage00_ba(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xBA); }
void KvProgramPage00_bb(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xBB); }
void KvProgramPage00_bc(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xBC); }
void KvProgramPage00_bd(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xBD); }
void KvProgramPage00_be(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xBE); }
void KvProgramPage00_bf(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xBF); }
// The 0x7F mask drops only the top bit, so 0xC0 becomes 0x40, row 64, directly after row 63 of
// 0xBF. Page 0x40 would select this same row.
void KvProgramPage00_c0(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xC0); }
