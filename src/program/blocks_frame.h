// The frame of a blocks-mode run: the caller's hooks, the frame every page function is
// handed, and the step a page function ends with when the flow leaves its compiled path.
// The page engine, below the run and its page tables (blocks.h), works on it. Main thread
// only.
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

// One step of the instruction at K:PC after the flow left the compiled path (page functions
// call it as their last act).
void KvProgramFlowChanged(Interp816 *cpu, KvProgramBlockFrame *frame);
