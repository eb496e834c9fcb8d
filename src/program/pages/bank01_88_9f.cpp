// Blocks-mode page functions of pages $01:88-$9F: each runs its page on the shared page engine.
#include "program/page_engine.h"
#include "program/pages/pages.h"

// Gives pages in the lower part of bank $01 their own callable functions, which differ only in the
// page number handed to kv_program_page_run. The cpu and frame pointers pass through untouched, so
// whatever state a run changes is reached through them or lies in the engine. The set of pages has
// gaps and must agree with the bank $01 rows of KV_PROGRAM_PAGES.
void KvProgramPage01_88(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0x88); }
void KvProgramPage01_89(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0x89); }
void KvProgramPage01_8a(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0x8A); }
void KvProgramPage01_8b(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0x8B); }
void KvProgramPage01_8c(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0x8C); }
void KvProgramPage01_8d(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0x8D); }
void KvProgramPage01_8e(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0x8E); }
void KvProgramPage01_8f(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0x8F); }
// Pages $90 to $92 are not in the list, so $93 follows $8F.
void KvProgramPage01_93(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0x93); }
void KvProgramPage01_94(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0x94); }
void KvProgramPage01_97(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0x97); }
// Pages $98 to $9B have no list entry either, just as $95 and $96 have none above.
void KvProgramPage01_9c(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0x9C); }
void KvProgramPage01_9d(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0x9D); }
void KvProgramPage01_9e(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0x9E); }
void KvProgramPage01_9f(Interp816 *cpu, KvProgramBlockFrame *frame) { kv_program_page_run(cpu, frame, 0x01, 0x9F); }
