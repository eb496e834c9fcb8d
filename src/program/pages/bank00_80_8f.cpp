// Blocks-mode page functions of pages $00:80-$8F: each runs its page on the shared page engine.
#include "program/page_engine.h"
#include "program/pages/pages.h"

// Sixteen entry points share one signature and differ only in the page constant they add to the
// caller's CPU and frame. They keep no state of their own: the position comes from the CPU's PC,
// while the hooks and the running totals live in the frame. None calls another, so each call
// stands alone and needs no set order.
void KvProgramPage00_80(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0x80); }
void KvProgramPage00_81(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0x81); }
void KvProgramPage00_82(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0x82); }
void KvProgramPage00_83(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0x83); }
void KvProgramPage00_84(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0x84); }
void KvProgramPage00_85(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0x85); }
void KvProgramPage00_86(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0x86); }
void KvProgramPage00_87(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0x87); }
// The constant must agree with the suffix, because PageOf picks the table row from it and not from
// the PC: 0x88 & 0x7F gives row 8 of bank 0.
void KvProgramPage00_88(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0x88); }
void KvProgramPage00_89(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0x89); }
void KvProgramPage00_8a(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0x8A); }
void KvProgramPage00_8b(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0x8B); }
void KvProgramPage00_8c(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0x8C); }
void KvProgramPage00_8d(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0x8D); }
void KvProgramPage00_8e(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0x8E); }
// Bank 0 adds nothing to the row, so 0x8F lands on 0 * 128 + 15 = 15.
void KvProgramPage00_8f(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0x8F); }
