// Blocks mode with hooks known when the caller is compiled.
//
// KvProgramRunWith<before, after>(cpu, user, fallback) runs exactly as KvProgramRun(cpu,
// user, before, after, fallback): the same protocol, frame, hook calls, results and
// counters. The page engine is compiled into the caller with the two hooks as direct calls
// (inlined where their bodies are visible), where KvProgramRun's page functions call them
// through the frame's pointers. For a caller whose hooks run on every instruction of a hot
// loop; everything else uses KvProgramRun. Main thread only.
#pragma once

#include "program/blocks.h"
#include "program/page_run.h"
#include "program/runtime.h"

template <KvProgramBeforeHook kBefore, KvProgramAfterHook kAfter>
uint32_t KvProgramRunWith(Interp816 *cpu, void *user, KvProgramFallbackHook fallback) {
  const bool reference = kv_program_blocks_reference_on();
  if (!fallback || reference || !KvProgramBlockAvailable(cpu)) return 0;
  KvProgramBlockFrame frame{user, kBefore, kAfter, fallback, 0, 0, 0, 1};
  for (;;) {
    if (!KvProgramBlockAvailable(cpu)) break;
    const uint32_t n = frame.instructions;
    // The bank dispatchers' rule: PC below $8000 or a page without sites returns at once
    // (the availability test has already asked for a hot site at K:PC, K $00 or $01).
    if (cpu->pc >= 0x8000) kv_page::Run<true, kBefore, kAfter>(cpu, &frame, cpu->k, cpu->pc >> 8);
    if (frame.instructions == n || frame.keepRunning != 1) break;
  }
  kv_program_add_counts(frame.calls, frame.cycles);
  return frame.instructions;
}
