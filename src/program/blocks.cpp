// Blocks mode's page table and the bank $00 and $01 runners, the availability test and the
// run.
#include "program/blocks.h"

#include <array>

#include "program/runtime.h"
#include "program/sites.h"

namespace {

// The two page tables: slot (PC >> 8) & $7F, non-null exactly for the pages with sites.
template <unsigned kBank>
constexpr std::array<KvProgramPageFn, 128> MakePageTable() {
  // Starts with every slot null. The page list covers both banks and the bank test picks this
  // table's entries; page $9A lands in slot $1A.
  std::array<KvProgramPageFn, 128> t{};
#define KV_PROGRAM_PAGE_SLOT(b, p) \
  if (0x##b == kBank) t[0x##p - 0x80] = KvProgramPage##b##_##p;
  KV_PROGRAM_PAGES(KV_PROGRAM_PAGE_SLOT)
#undef KV_PROGRAM_PAGE_SLOT
  return t;
}

constexpr std::array<KvProgramPageFn, 128> kPages00 = MakePageTable<0>();
constexpr std::array<KvProgramPageFn, 128> kPages01 = MakePageTable<1>();

}  // namespace

KvProgramPageFn KvProgramBlocksPage(unsigned bank, unsigned slot) {
  if (slot > 127) return nullptr;
  return bank == 0 ? kPages00[slot] : bank == 1 ? kPages01[slot] : nullptr;
}

void KvProgramBlocks00(Interp816 *cpu, KvProgramBlockFrame *frame) {
  // Without this test the mask would fold low addresses onto ROM pages: $1A34 would pick the slot
  // of page $9A.
  if (cpu->pc < 0x8000) return;
  const KvProgramPageFn fn = kPages00[(cpu->pc >> 8) & 0x7F];
  if (fn) fn(cpu, frame);
}

void KvProgramBlocks01(Interp816 *cpu, KvProgramBlockFrame *frame) {
  if (cpu->pc < 0x8000) return;
  const KvProgramPageFn fn = kPages01[(cpu->pc >> 8) & 0x7F];
  if (fn) fn(cpu, frame);
}

// The null test must precede every read of cpu.
bool KvProgramBlockAvailable(Interp816 *cpu) {
  if (KvProgramRomProfile() != 0) return false;
  const bool reference = kv_program_reference_on();
  if (!cpu || !KvProgramEnabled() || reference) return false;
  if (cpu->stopped || cpu->waiting || cpu->nmiWanted) return false;
  // An unmasked interrupt request refuses the run; one masked by the i flag does not.
  if (cpu->irqWanted == 1 && cpu->i != 1) return false;
  if (static_cast<int8_t>(cpu->k) > 125) return false;
  if (cpu->k >= 2) return false;
  if (cpu->pc < 0x8000) return false;
  return KvProgramHotSite(cpu->k, cpu->pc);
}

// Re-tests availability before each page call, because the page just run may have changed the
// bank, the flow or the interrupt state.
uint32_t KvProgramRun(Interp816 *cpu, void *user, KvProgramBeforeHook before, KvProgramAfterHook after,
                      KvProgramFallbackHook fallback) {
  const bool reference = kv_program_blocks_reference_on();
  if (!fallback || !after || !before || reference || !KvProgramBlockAvailable(cpu)) return 0;
  KvProgramBlockFrame frame{user, before, after, fallback, 0, 0, 0, 1};
  for (;;) {
    if (!KvProgramBlockAvailable(cpu)) break;
    const uint32_t n = frame.instructions;
    if (cpu->k != 0) KvProgramBlocks01(cpu, &frame);
    else KvProgramBlocks00(cpu, &frame);
    // A page call that ran no instruction would repeat forever from the same state, so an
    // unchanged count ends the run, as does a hook's refusal.
    if (frame.instructions == n || frame.keepRunning != 1) break;
  }
  // The counters are handed over once per run, while the return value also includes fallback
  // instructions.
  kv_program_add_counts(frame.calls, frame.cycles);
  return frame.instructions;
}
