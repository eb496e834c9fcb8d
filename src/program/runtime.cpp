// The runtime: the profile selection and availability gate, the one-instruction step and
// execute, the control step, and the counters.
#include "program/runtime.h"

#include "program/code_view.h"
#include "program/exec816.h"
#include "program/handlers.h"
#include "program/kept_image.h"
#include "program/sites.h"
#include "base/env_switch.h"

uint8_t g_kv_program_enabled;
int g_kv_program_reference_cache = -1;

namespace {

// Module state.
uint8_t &enabled = g_kv_program_enabled;
int32_t rom_profile;
uint64_t calls;
uint64_t cycles;
uint64_t control_calls;


// Cold table: profile-major, bank $0-$F within a profile.
constexpr KvProgramStepFn kColdTable[80] = {
    KvProgramColdBank00,   KvProgramColdBank01,   KvProgramColdBank02,   KvProgramColdBank03,
    KvProgramColdBank04,   KvProgramColdBank05,   KvProgramColdBank06,   KvProgramColdBank07,
    KvProgramColdBank08,   KvProgramColdBank09,   KvProgramColdBank0a,   KvProgramColdBank0b,
    KvProgramColdBank0c,   KvProgramColdBank0d,   KvProgramColdBank0e,   KvProgramColdBank0f,
    KvProgramColdDeBank00, KvProgramColdDeBank01, KvProgramColdDeBank02, KvProgramColdDeBank03,
    KvProgramColdDeBank04, KvProgramColdDeBank05, KvProgramColdDeBank06, KvProgramColdDeBank07,
    KvProgramColdDeBank08, KvProgramColdDeBank09, KvProgramColdDeBank0a, KvProgramColdDeBank0b,
    KvProgramColdDeBank0c, KvProgramColdDeBank0d, KvProgramColdDeBank0e, KvProgramColdDeBank0f,
    KvProgramColdEuBank00, KvProgramColdEuBank01, KvProgramColdEuBank02, KvProgramColdEuBank03,
    KvProgramColdEuBank04, KvProgramColdEuBank05, KvProgramColdEuBank06, KvProgramColdEuBank07,
    KvProgramColdEuBank08, KvProgramColdEuBank09, KvProgramColdEuBank0a, KvProgramColdEuBank0b,
    KvProgramColdEuBank0c, KvProgramColdEuBank0d, KvProgramColdEuBank0e, KvProgramColdEuBank0f,
    KvProgramColdFrBank00, KvProgramColdFrBank01, KvProgramColdFrBank02, KvProgramColdFrBank03,
    KvProgramColdFrBank04, KvProgramColdFrBank05, KvProgramColdFrBank06, KvProgramColdFrBank07,
    KvProgramColdFrBank08, KvProgramColdFrBank09, KvProgramColdFrBank0a, KvProgramColdFrBank0b,
    KvProgramColdFrBank0c, KvProgramColdFrBank0d, KvProgramColdFrBank0e, KvProgramColdFrBank0f,
    KvProgramColdJpBank00, KvProgramColdJpBank01, KvProgramColdJpBank02, KvProgramColdJpBank03,
    KvProgramColdJpBank04, KvProgramColdJpBank05, KvProgramColdJpBank06, KvProgramColdJpBank07,
    KvProgramColdJpBank08, KvProgramColdJpBank09, KvProgramColdJpBank0a, KvProgramColdJpBank0b,
    KvProgramColdJpBank0c, KvProgramColdJpBank0d, KvProgramColdJpBank0e, KvProgramColdJpBank0f,
};

constexpr KvProgramStepFn kHotTable[6] = {
    KvProgramBank00, KvProgramBank01, KvProgramBank02, KvProgramBank03, KvProgramBank04, KvProgramBank05,
};

inline bool Gate(const Interp816 *cpu, bool reference) { return kv_program_gate(cpu, reference); }

// The steps that ran, counted.
[[gnu::always_inline]] inline uint32_t counted(uint32_t r) {
  if (r) {
    calls += 1;
    cycles += r;
  }
  return r;
}

// The US image's step at K:PC, the opcode and operands from `code` (the code view's copy of
// bank K) or, where it is null, from the bus: the hot handlers' and the cold handlers' shared
// body called directly. A hot site differs from the cold step only in bank $04 (no hot
// handler: it refuses) and in bank $00 (two sites take a second opcode), so that only there
// the site table is read; the site table has no bank above $05.
[[gnu::always_inline]] inline uint32_t us_step(Interp816 *cpu, const uint8_t *code) {
  const unsigned bank = cpu->k & 0x0Fu;
  int second = -1;
  if ((bank == 0 || bank == 4) && KvProgramHotSite(bank, cpu->pc)) {
    if (bank == 4) return 0;
    second = kv_program_second_opcode(cpu, bank);
  }
  return kv_program_cold_step_off_site(cpu, KV_ROM_PROFILE_US, bank, code, second);
}

// The two banks with hot sites from the bus, counted (us_bus_step's way for them).
__attribute__((noinline)) uint32_t us_bus_step_hot_banks(Interp816 *cpu) { return counted(us_step(cpu, nullptr)); }

// The same from the bus, counted, out of line: the bus read keeps the step's record, site and
// opcode across a call, which the code view's step (the one the frame executor makes at
// nearly every instruction) then does not pay a frame for.
__attribute__((noinline)) uint32_t us_bus_step(Interp816 *cpu) {
  // Banks without hot sites (all but $00 and $04) accept no second opcode: their step keeps
  // no value for one across the bus read, and with the two banks' own way out of line the
  // smaller frame.
  const unsigned bank = cpu->k & 0x0Fu;
  if (bank == 0 || bank == 4) return us_bus_step_hot_banks(cpu);
  return counted(kv_program_cold_step_off_site(cpu, KV_ROM_PROFILE_US, bank));
}

}  // namespace

bool kv_program_reference_on(void) {
  if (g_kv_program_reference_cache < 0) g_kv_program_reference_cache = KvSwitchOn(KvSw("KV_PROGRAM_REFERENCE")) ? 1 : 0;
  return g_kv_program_reference_cache != 0;
}

bool kv_program_control_reference_on(void) { return KV_SWITCH_ON("KV_PROGRAM_CONTROL_REFERENCE"); }

bool kv_program_blocks_reference_on(void) { return KV_SWITCH_ON("KV_PROGRAM_BLOCKS_REFERENCE"); }

bool KvProgramSelectRom(uint32_t fingerprint) {
  calls = cycles = control_calls = 0;
  const int profile = KvProgramFingerprintProfile(fingerprint);
  if (profile < 0) {
    rom_profile = -1;
    enabled = 0;
    return false;
  }
  rom_profile = profile;
  enabled = 1;
  return true;
}

void KvProgramEnable(bool on) {
  enabled = on ? 1 : 0;
  rom_profile = 0;
  calls = cycles = control_calls = 0;
}

uint64_t KvProgramCalls(void) { return calls; }
uint64_t KvProgramCycles(void) { return cycles; }
uint64_t KvProgramControlCalls(void) { return control_calls; }
int KvProgramRomProfile(void) { return rom_profile; }
bool KvProgramEnabled(void) { return enabled != 0; }

void kv_program_add_counts(uint64_t c, uint64_t cy) {
  calls += c;
  cycles += cy;
}

KvProgramStepFn KvProgramColdHandler(unsigned index) { return index < 80 ? kColdTable[index] : nullptr; }
KvProgramStepFn KvProgramHotHandler(unsigned bank) { return bank < 6 ? kHotTable[bank] : nullptr; }

bool KvProgramAvailable(Interp816 *cpu) { return Gate(cpu, kv_program_reference_on()); }

uint32_t KvProgramStep(Interp816 *cpu) {
  if (!Gate(cpu, kv_program_reference_on())) return 0;
  return KvProgramStepAvailable(cpu);
}

uint32_t KvProgramStepAvailable(Interp816 *cpu) { return KvProgramStepAvailableView(cpu, -1); }

uint32_t KvProgramStepAvailableView(Interp816 *cpu, int plain) {
  if (rom_profile == 0) {
    // The US handlers are the shared bodies, called directly. Where the bus owner's code view
    // holds the step's bytes they come from its copy.
    const uint8_t *code = kv_program_code_view_step(cpu, plain);
    return code ? counted(us_step(cpu, code)) : us_bus_step(cpu);
  }
  // rom_profile is 0-4 whenever the gate passes; the unsigned compare also keeps a negative
  // profile out of the table.
  const unsigned index = static_cast<unsigned>(rom_profile) * 16 + (cpu->k & 0x0Fu);
  if (index > 79) return 0;
  return counted(kColdTable[index](cpu));
}

uint32_t KvProgramExecute(Interp816 *cpu) {
  // Without a record there is nothing to report or run.
  if (!cpu) return 0;
  uint32_t r = KvProgramControlStep(cpu);
  if (r) return r;
  // A WAI ends on a masked IRQ and execution goes on after it, without interrupt entry.
  if (enabled == 1 && cpu->waiting == 1 && cpu->irqWanted == 1 && cpu->i == 1 && cpu->nmiWanted == 0)
    cpu->waiting = 0;
  r = KvProgramStep(cpu);
  if (r) return r;
  interp816_runOpcode(cpu);
}

uint32_t KvProgramControlStep(Interp816 *cpu) {
  const bool reference = kv_program_control_reference_on();
  if (!cpu || !enabled || reference) return 0;
  uint32_t vector;
  if (cpu->nmiWanted == 1) {
    control_calls++;
    cpu->cyclesUsed = 0;
    if (cpu->stopped) return 1;  // the NMI stays pending
    cpu->waiting = 0;
    cpu->nmiWanted = 0;
    vector = 0x00FFEA;
  } else {
    const bool take = cpu->irqWanted == 1 && cpu->i == 0;
    if (!cpu->stopped && !take && !(cpu->waiting == 1 && cpu->irqWanted == 0)) return 0;
    control_calls++;
    cpu->cyclesUsed = 0;
    if (cpu->stopped) return 1;
    if (cpu->waiting == 1) {
      if (cpu->irqWanted == 0) return 1;  // an idle cycle of WAI
      cpu->waiting = 0;
    }
    cpu->irqWanted = 0;
    vector = 0x00FFEE;
  }
  return kv_exec_interrupt(cpu, static_cast<uint16_t>(vector));
}
