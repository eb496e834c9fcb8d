// Translated-program runtime: ROM profile selection, the availability gate, one-instruction
// dispatch to the hot and cold step handlers, interrupt entry and the idle steps of WAI and
// STP, and the counters. Main thread only.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "snes/cpu.h"

typedef uint32_t (*KvProgramStepFn)(Interp816 *cpu);

// Profile selection. SelectRom clears the counters and enables the profile whose
// fingerprint (32-bit FNV-1a of the clean image) matches, else disables with profile -1.
bool KvProgramSelectRom(uint32_t fingerprint);
// Enables (or disables) the US profile without a fingerprint; release code never calls it.
void KvProgramEnable(bool on);

uint64_t KvProgramCalls(void);
uint64_t KvProgramCycles(void);
uint64_t KvProgramControlCalls(void);

bool KvProgramAvailable(Interp816 *cpu);
// The availability test inline, for the loops that ask it before every step: the module's
// enable byte and the cached KV_PROGRAM_REFERENCE switch (-1 until read).
extern uint8_t g_kv_program_enabled;
extern int g_kv_program_reference_cache;
bool kv_program_reference_on(void);
static_assert(offsetof(Interp816, waiting) == offsetof(Interp816, nmiWanted) + 1 &&
              offsetof(Interp816, stopped) == offsetof(Interp816, nmiWanted) + 2 &&
              std::endian::native == std::endian::little);
// The gate once the switch is known (tests 2 to 11).
inline bool kv_program_gate(const Interp816 *cpu, bool reference) {
  if (!cpu || !g_kv_program_enabled || reference) return false;
  // nmiWanted, waiting and stopped side by side: one load tests the three.
  uint32_t held;
  std::memcpy(&held, &cpu->nmiWanted, sizeof held);
  if (held & 0xFFFFFFu) return false;
  if (cpu->irqWanted == 1 && cpu->i != 1) return false;
  if (static_cast<int8_t>(cpu->k) > 125) return false;  // $7E and $7F; $80-$FF pass
  if (cpu->pc >= 0x8000) return true;
  const uint8_t hi = cpu->k & 0x70;
  return hi == 0x40 || hi == 0x50 || hi == 0x60;
}
inline bool KvProgramAvailableInline(const Interp816 *cpu) {
  const bool reference =
      g_kv_program_reference_cache < 0 ? kv_program_reference_on() : g_kv_program_reference_cache != 0;
  return kv_program_gate(cpu, reference);
}
// One instruction through a step handler: its cycles, or 0 when nothing ran.
uint32_t KvProgramStep(Interp816 *cpu);
// KvProgramStep for a record on which KvProgramAvailable has just answered true (nothing
// changed since): the same result without the second availability test.
uint32_t KvProgramStepAvailable(Interp816 *cpu);
// The same with the code view's own test already answered by the caller (`plain` 1 or 0;
// -1 asks it, as KvProgramStepAvailable does), for a loop over which the answer is fixed.
uint32_t KvProgramStepAvailableView(Interp816 *cpu, int plain);
// Control step, then a step, then the coverage stop: returns only a result above 0.
uint32_t KvProgramExecute(Interp816 *cpu);
// Interrupt entry (8), an idle cycle of WAI or STP (1), or 0 when there is nothing to do.
uint32_t KvProgramControlStep(Interp816 *cpu);

// The handler tables: cold index profile * 16 + bank (0-79), hot bank $00-$05. Null
// outside the tables.
KvProgramStepFn KvProgramColdHandler(unsigned index);
KvProgramStepFn KvProgramHotHandler(unsigned bank);

// For blocks mode: the module state and the shared switches.
int KvProgramRomProfile(void);
bool KvProgramEnabled(void);
void kv_program_add_counts(uint64_t calls, uint64_t cycles);
bool kv_program_reference_on(void);         // KV_PROGRAM_REFERENCE
bool kv_program_control_reference_on(void); // KV_PROGRAM_CONTROL_REFERENCE
bool kv_program_blocks_reference_on(void);  // KV_PROGRAM_BLOCKS_REFERENCE
