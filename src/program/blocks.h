// Blocks mode: runs stretches of the US image's hot code of banks $00 and $01 page by page,
// between the caller's before and after hooks, instead of one dispatch per instruction.
// Same guest results and cycles as single steps. The run's hooks and frame are
// blocks_frame.h's. Main thread only.
#pragma once

#include <cstdint>

#include "program/blocks_frame.h"
#include "snes/cpu.h"

typedef void (*KvProgramPageFn)(Interp816 *cpu, KvProgramBlockFrame *frame);

// Runs blocks mode from K:PC; returns the instructions run, 0 when the run did not start.
uint32_t KvProgramRun(Interp816 *cpu, void *user, KvProgramBeforeHook before, KvProgramAfterHook after,
                      KvProgramFallbackHook fallback);
// Whether blocks mode may run at the current K:PC.
bool KvProgramBlockAvailable(Interp816 *cpu);

// Bank dispatchers: hand over to pages[(PC >> 8) & $7F] when PC >= $8000 and the slot is
// not null, else return at once.
void KvProgramBlocks00(Interp816 *cpu, KvProgramBlockFrame *frame);
void KvProgramBlocks01(Interp816 *cpu, KvProgramBlockFrame *frame);

// Slot `slot` (0-127, page $80 + slot) of the page table of bank 0 or 1; null when empty.
KvProgramPageFn KvProgramBlocksPage(unsigned bank, unsigned slot);

#include "program/pages/pages.h"
