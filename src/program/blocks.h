// Blocks mode: runs stretches of the US image's hot code of banks $00 and $01 page by page,
// between the caller's before and after hooks, instead of one dispatch per instruction.
// Same guest results and cycles as single steps. Main thread only.
#pragma once

#include <cstdint>

#include "snes/cpu.h"

typedef bool (*KvProgramBeforeHook)(void *user, Interp816 *cpu);
typedef bool (*KvProgramAfterHook)(void *user, Interp816 *cpu, uint32_t cycles);
typedef uint32_t (*KvProgramFallbackHook)(void *user, Interp816 *cpu);

// One run's frame, on KvProgramRun's stack and handed to every page function.
struct KvProgramBlockFrame {
  void *user;                      // first argument of every hook
  KvProgramBeforeHook before;      // asked before every compiled instruction
  KvProgramAfterHook after;        // told the cycles of every instruction that ran
  KvProgramFallbackHook fallback;  // runs an instruction the page cannot
  uint32_t instructions;           // all instructions of this run (fallbacks included)
  uint64_t calls;                  // instructions executed by page functions
  uint64_t cycles;                 // their CPU cycles
  uint8_t keepRunning;             // last after-hook result, 0 after a refusing before hook
};

typedef void (*KvProgramPageFn)(Interp816 *cpu, KvProgramBlockFrame *frame);

// Runs blocks mode from K:PC; returns the instructions run, 0 when the run did not start.
uint32_t KvProgramRun(Interp816 *cpu, void *user, KvProgramBeforeHook before, KvProgramAfterHook after,
                      KvProgramFallbackHook fallback);
// Whether blocks mode may run at the current K:PC.
bool KvProgramBlockAvailable(Interp816 *cpu);
// One step of the instruction at K:PC after the flow left the compiled path (page functions
// call it as their last act).
void KvProgramFlowChanged(Interp816 *cpu, KvProgramBlockFrame *frame);

// Bank dispatchers: hand over to pages[(PC >> 8) & $7F] when PC >= $8000 and the slot is
// not null, else return at once.
void KvProgramBlocks00(Interp816 *cpu, KvProgramBlockFrame *frame);
void KvProgramBlocks01(Interp816 *cpu, KvProgramBlockFrame *frame);

// Slot `slot` (0-127, page $80 + slot) of the page table of bank 0 or 1; null when empty.
KvProgramPageFn KvProgramBlocksPage(unsigned bank, unsigned slot);

#include "program/pages/pages.h"
