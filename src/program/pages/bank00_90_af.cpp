// Blocks-mode page functions of pages $00:90-$AF: each runs its page on the shared page engine.
#include "program/page_engine.h"
#include "program/pages/pages.h"

// Binds fourteen pages of bank 0, in two separate runs, to functions of one common signature, so
// that a caller needs only the CPU and the frame. All progress is left in those two objects, and
// nothing is held here between calls.
void KvProgramPage00_90(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0x90); }
void KvProgramPage00_91(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0x91); }
void KvProgramPage00_92(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0x92); }
void KvProgramPage00_93(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0x93); }
void KvProgramPage00_94(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0x94); }
void KvProgramPage00_95(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0x95); }
void KvProgramPage00_96(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0x96); }
void KvProgramPage00_97(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0x97); }
void KvProgramPage00_98(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0x98); }
// The page number jumps from 0x98 to 0xAB here. Rows follow the number and not the position in
// this list, so they go from 24 to 43.
void KvProgramPage00_ab(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xAB); }
void KvProgramPage00_ac(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xAC); }
void KvProgramPage00_ad(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xAD); }
void KvProgramPage00_ae(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xAE); }
// In the run loop a PC below the page's first site wraps to a large unsigned offset and returns
// untouched: 0xAF00 - 0xAF10 gives 0xFFFFFFF0, beyond any 16-bit span.
void KvProgramPage00_af(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x00, 0xAF); }
