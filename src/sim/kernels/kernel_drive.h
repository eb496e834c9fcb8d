// The loop a stage kernel with sites of its own runs around the engine: the engine takes the
// plain stretches and ends its run before every site marked KV_POLICY_KERNEL_SITE; the
// kernel's own code takes such a site (a native stage offer, a map or field access onto the
// world, a fused compare) and either goes on, ends the call, or hands the site back to the
// engine to run as a plain instruction.
#pragma once

#include <cstdint>

#include "sim/kernels/engine/engine_run.h"

enum class KvOwnNext : uint8_t {
  Continue,  // the site was taken; go on at the new PC (single mode ends here)
  End,       // the call ends (with the cycles the site charged, if any)
  Engine,    // the kernel leaves the site to the engine: it runs as a plain instruction
};

struct KvOwnResult {
  uint32_t cycles;
  KvOwnNext next;
};

inline bool KvKernelIsOwnSite(const KvKernel *k, uint16_t pc) {
  return (k->flags[pc] & KV_KERNEL_FLAG_OWN_SITE) != 0;
}

// The accumulator width the routine has at pc, when the bind knew it.
inline bool KvKernelRoutineWidth(const KvKernel *k, uint16_t pc, uint8_t *m) {
  if (!(k->flags[pc] & 2)) return false;
  *m = (k->flags[pc] >> 2) & 1;
  return true;
}

// Own(pc, left, single) -> KvOwnResult. Entry guards are the caller's; the loop re-tests the
// block conditions (bank, e, d, x and the stack window) before each own site.
template <class Own>
uint32_t KvKernelDrive(KvKernel *k, KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                       uint32_t rom_size, uint32_t budget, bool single, Own own) {
  const KvKernelDescriptor *d = k->descriptor;
  uint32_t spent = 0;
  // What is left of the budget; never wraps.
  auto left = [&]() -> uint32_t { return spent < budget ? budget - spent : 0; };
  for (;;) {
    const uint16_t pc = cpu->pc;
    if (left() == 0 || cpu->k != d->bank || cpu->e || cpu->d || cpu->xf || cpu->sp < d->sp_min || cpu->sp > d->sp_max)
      break;
    if (KvKernelIsOwnSite(k, pc)) {
      const KvOwnResult r = own(pc, left(), single);
      spent += r.cycles;
      if (r.next == KvOwnNext::End) break;
      if (r.next == KvOwnNext::Continue) {
        if (single || r.cycles == 0) break;
        continue;
      }
    }
    const uint32_t r = single ? KvKernelInstructionStep(k, world, cpu, wram, rom, rom_size)
                              : KvKernelStep(k, world, cpu, wram, rom, rom_size, left());
    spent += r;
    if (r == 0 || single || !KvKernelIsOwnSite(k, cpu->pc)) break;
  }
  return spent;
}
