// The kernel dispatcher's public entry points (kernel_dispatch.h): the kernel, batch and
// single-instruction steps, the installs and the binding of the ROM image, and a slot's own
// ownership and step.
//
// The dispatcher's files, one job each (sim/routing/):
//   kernel_dispatch.cpp    the public entry points: the steps, the installs, the ROM binding, a slot's step
//   dispatch_table.cpp     the table: the kernel choices, the default table, the stage rows and their
//                          order, the binding of the engine kernels, the lookups of rows and stages
//   dispatch_choice.cpp    owners and choice: which kernel owns a PC, the owner table, the callees'
//                          calls, the row step and the walks of the wide and the tight choice
//   dispatch_stretch.cpp   the routine stretches and the dispatcher's own bus (kernel_read, kernel_write)
//   dispatch_map.cpp       the map of the PCs some callee may take
//   dispatch_internal.h    the records and steps these files share
#include "sim/routing/kernel_dispatch.h"

#include <atomic>
#include <cstdio>

#include "base/env_switch.h"
#include "sim/kernels/engine/engine_run.h"
#include "sim/routing/dispatch_internal.h"
#include "snes/wram_word.h"

namespace kv_dispatch_detail {

bool cpu_ready(const Interp816 *cpu) {
  return cpu->k == 3 && cpu->db == 3 && !cpu->e && !cpu->d && !cpu->xf && !cpu->nmiWanted &&
         (!cpu->irqWanted || cpu->i);
}

}  // namespace kv_dispatch_detail

using namespace kv_dispatch_detail;

namespace {

// Layout diagnostics (KV_KERNEL_LAYOUT), each kind a limited number of lines.
__attribute__((noinline)) void layout(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram,
                                      uint32_t rom_size, uint32_t budget) {
  if (cpu->k != 3) return;
  static int crime = 16, kernel = 24, diffusion = 12, field = 12;
  const uint16_t pc = cpu->pc, D = cpu->dp;
  const unsigned p = interp816_getFlags(cpu);
  if ((pc == 0x9F47 || pc == 0x9EB0) && crime > 0) {
    --crime;
    std::fprintf(stderr, "[crime layout] pc=%x dp=%x sp=%x db=%x mf=%d xf=%d wait=%d stop=%d budget=%u xy=%u,%u p=%x\n",
                 pc, D, cpu->sp, cpu->db, cpu->mf, cpu->xf, cpu->waiting, cpu->stopped, budget, kv_wram_word(wram, D + 8u),
                 kv_wram_word(wram, D + 10u), p);
  } else if ((pc == 0x9C3B || pc == 0x9CDF || pc == 0x9D30) && kernel > 0) {
    --kernel;
    std::fprintf(stderr, "[kernel layout] pc=%x dp=%x sp=%x db=%x mf=%d xf=%d wait=%d stop=%d budget=%u xy=%u,%u p=%x\n",
                 pc, D, cpu->sp, cpu->db, cpu->mf, cpu->xf, cpu->waiting, cpu->stopped, budget, kv_wram_word(wram, D + 8u),
                 kv_wram_word(wram, D + 10u), p);
  } else if ((pc == 0xA09F || pc == 0xA040) && diffusion > 0) {
    --diffusion;
    std::fprintf(stderr,
                 "[diffusion layout] pc=%x dp=%x sp=%x db=%x mf=%d xf=%d active=%d rom=%zu budget=%u xy=%u,%u p=%x\n",
                 pc, D, cpu->sp, cpu->db, cpu->mf, cpu->xf, world->active, size_t(rom_size), budget, kv_wram_word(wram, D),
                 kv_wram_word(wram, D + 2u), p);
  } else if (pc == 0xB676 && field > 0) {
    --field;
    std::fprintf(stderr, "[field layout] pc=%x dp=%x sp=%x db=%x mf=%d xf=%d active=%d budget=%u index=%u/%u flags=%x\n",
                 pc, D, cpu->sp, cpu->db, cpu->mf, cpu->xf, world->active, budget, cpu->x, world->field_index, p);
  }
}

// The kernel step's conditions past those of its entry (a world, a record, K = 3).
bool preconditions(const Interp816 *cpu, const uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                   uint32_t budget) {
  return wram && rom && rom_size == kRomSize && budget && cpu_ready(cpu);
}

// The kernel step's tries past the choice's own (its map entry kMapMayTake: Postpass, the
// sweep, the stretches) and at a tight budget: out of line, so that the kernel step's common
// way keeps no frame of its own.
__attribute__((noinline)) uint32_t kernel_step_all(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                                   uint32_t budget, uint8_t entry) {
  const KvDispatchTable &t = g_kv_dispatch.table;
  const uint32_t pc = cpu->pc;
  const bool all = entry == kMapMayTake;
  uint32_t r;
  if (all && postpass_range(pc) && (r = run(t.postpass, world, cpu, wram, rom, budget))) return r;
  if (all && owned(KV_KERNEL_SWEEP, pc) && (r = run(t.sweep, world, cpu, wram, rom, budget))) return r;
  if (world->active != 1) return 0;
  if (budget <= 31) return tight_kernel(world, cpu, wram, rom, budget);
  if ((r = native_kernel(world, cpu, wram, rom, budget))) return r;
  if (all)
    for (const Stretch &s : kStretches)
      if (cpu->pc == s.start) return run_stretch(world, cpu, wram, rom, budget, s.stop);
  return 0;
}

// The kernel step past its map (its entry has found a world, a record and K = 3): kept out of
// line, so that the many steps the map declines do not pay for the frame of the whole choice.
__attribute__((noinline)) uint32_t kernel_step(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                               uint32_t rom_size, uint32_t budget) {
  if (!preconditions(cpu, wram, rom, rom_size, budget)) return 0;
  // The PC's map entry (the entry has just made it) says which tries below can take it. At
  // most PCs the choices alone, the wide one at any budget above 31: where it can only be
  // one kernel's own step (the transport kernel's entries, met at every run), a stage then a
  // kernel (the infrastructure kernel's PCs) or the row's one stage (the transport neighbour
  // step's $B370, met at every cell the step declines for), those as native_kernel would
  // call them, without its lookups; else the choice. Each is the step's last call, made as
  // a jump, so that this way has no frame; everything else (Postpass, the sweep, a stretch,
  // a tight budget) out of line.
  const uint8_t entry = made_entry(uint16_t(cpu->pc));
  if (entry != kMapMayTake && budget > 31) {
    if (world->active != 1) return 0;
    if (entry >= kMapLoneStage) {
      if (entry == kMapLoneKernel) return run_kernel(lone_kernel(cpu->pc), world, cpu, wram, rom, budget);
      if (entry == kMapPair) return pair_kernel(world, cpu, wram, rom, budget);
      return run(lone_stage(cpu->pc), world, cpu, wram, rom, budget);
    }
    return native_kernel(world, cpu, wram, rom, budget);
  }
  return kernel_step_all(world, cpu, wram, rom, budget, entry);
}

__attribute__((noinline)) uint32_t instruction_step(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom) {
  const KvDispatchTable &t = g_kv_dispatch.table;
  const uint32_t pc = cpu->pc;
  if (cpu->k == 1) return owns(t.tile_lookup, pc) ? run_one(t.tile_lookup, world, cpu, wram, rom) : 0;
  if (cpu->k != 3) return 0;
  if (postpass_range(pc)) return run_one(t.postpass, world, cpu, wram, rom);
  if (owns(t.sweep, pc)) return run_one(t.sweep, world, cpu, wram, rom);
  if (world->active != 1) return 0;
  for (KvKernelSlot slot : kSingleOrder)
    if (owns(t.*kSlots[slot], pc)) return run_one(t.*kSlots[slot], world, cpu, wram, rom);
  return 0;
}

// The kernel step, which the batch step makes first in place of a call of its own (a call at
// every step of the executor's).
[[gnu::always_inline]] inline uint32_t kernel_entry(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                                    uint32_t rom_size, uint32_t budget) {
  // KV_KERNEL_LAYOUT as the entry reads it at every step, a plain byte once read (0 not read
  // yet, 1 off, 2 on). Relaxed atomic: steps may run on more than one thread.
  static std::atomic<uint8_t> diagnostics{0};
  if (const uint8_t on = diagnostics.load(std::memory_order_relaxed); __builtin_expect(on != 1, 0)) {
    if (!on) diagnostics.store(KV_SWITCH_ON("KV_KERNEL_LAYOUT") ? 2 : 1, std::memory_order_relaxed);
    if (diagnostics.load(std::memory_order_relaxed) == 2 && world && cpu && wram)
      layout(world, cpu, wram, rom_size, budget);
  }
  // The map first: most PCs are declined by it alone.
  if (!world || !cpu || cpu->k != 3 || !may_take(world, cpu->pc)) return 0;
  return kernel_step(world, cpu, wram, rom, rom_size, budget);
}

}  // namespace

uint32_t KvWorldGuestKernelStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                                uint32_t budget) {
  return kernel_entry(world, cpu, wram, rom, rom_size, budget);
}

uint32_t KvWorldGuestBatchStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                               uint32_t budget) {
  uint32_t r = kernel_entry(world, cpu, wram, rom, rom_size, budget);
  if (!r) return 0;
  while (r + 32 < budget) {
    // Most chains end where the run stopped at a PC no callee takes: the map first.
    if (cpu->k != 3) return r;
    const uint8_t entry = map_entry(world, cpu->pc);
    if (entry == kMapDeclines) return r;
    // A chained step starts only where the dispatcher's own entry conditions still hold: the
    // engine kernels are called with the tests that entry made (KvKernelStepChecked), so that
    // emulation mode, decimal mode or an interrupt a run left pending are caught here alone
    // (the other conditions every callee tests itself as well).
    if (!cpu_ready(cpu) || cpu->waiting || cpu->stopped) return r;
    // Where the choice can only be the row's one stage (the transport neighbour step's $B370,
    // where the kernel's run stopped at a cell the step declines for), that stage at once,
    // as native_kernel would call it; the chain's stops are never such a PC.
    uint32_t n;
    if (entry == kMapLoneStage) {
      n = run(lone_stage(cpu->pc), world, cpu, wram, rom, budget - r);
    } else {
      if (chain_stop(cpu->pc)) return r;
      n = native_kernel(world, cpu, wram, rom, budget - r);
    }
    if (!n) return r;
    r += n;
  }
  return r;
}

namespace {

__attribute__((noinline)) uint32_t instruction_step_at(KvWorld *world, Interp816 *cpu, uint8_t *wram,
                                                        const uint8_t *rom, uint32_t rom_size) {
  auto refused = [&] {
    return !world || !wram || !rom || rom_size != kRomSize || cpu->nmiWanted || (cpu->irqWanted && !cpu->i);
  };
  if (!cpu) return 0;
  if (cpu->k == 3 && default_maps()) {  // the owner table: one lookup
    // Most PCs the executor meets have no single step: answered by the table before the
    // record's tests, which could only answer 0 as well (the owners are made either way).
    know_owners(cpu->pc);
    const uint8_t single = g_kv_dispatch.single[cpu->pc];
    if (!single || refused()) return 0;
    const KvKernelSlot slot = KvKernelSlot(single - 1);
    if (slot != KV_KERNEL_POSTPASS && slot != KV_KERNEL_SWEEP && world->active != 1) return 0;
    return run_one(g_kv_dispatch.table.*kSlots[slot], world, cpu, wram, rom);
  }
  return refused() ? 0 : instruction_step(world, cpu, wram, rom);
}

}  // namespace

uint32_t KvWorldGuestInstructionStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                     uint32_t rom_size) {
  // The executor asks here before nearly every instruction it runs itself: where the owner
  // table is made and up to date, a PC without a single step is answered by it alone, before
  // any frame. The batch step before it has made the PC's map entry, and with it the PC's
  // owners (the fresh maps are the owner table's too): one byte says they are made.
  if (cpu && cpu->k == 3 && maps_fresh() && map_made(cpu->pc) && !g_kv_dispatch.single[cpu->pc]) return 0;
  return instruction_step_at(world, cpu, wram, rom, rom_size);
}

bool KvSpatialContinuationReference(void) { return KV_SWITCH_ON("KV_SPATIAL_CONTINUATION_REFERENCE"); }

void KvDispatchInstall(const KvDispatchTable *table) {
  g_kv_dispatch.table = table ? *table : g_kv_dispatch.built;
  g_kv_dispatch.maps_kept = !table || table == &g_kv_dispatch.built;
  g_kv_dispatch.map_made_for = KvDispatchState::kMapsNotMade;
  g_kv_dispatch.owners_current = false;
  bind(g_kv_dispatch.table);
}

void KvDispatchInstallByPc(const KvDispatchTable *table) {
  KvDispatchInstall(table);
  g_kv_dispatch.maps_kept = true;
}

void KvDispatchBindRom(const uint8_t *rom, uint32_t rom_size) {
  if (!rom) {  // forgets the image; its kernels keep their decode until the next one
    g_kv_dispatch.bound_rom = nullptr;
    g_kv_dispatch.bound_rom_size = 0;
    return;
  }
  g_kv_dispatch.bound_rom = rom;
  g_kv_dispatch.bound_rom_size = rom_size;
  bind(g_kv_dispatch.built);
  bind(g_kv_dispatch.table, &g_kv_dispatch.built);
}

bool KvDispatchOwns(KvKernelSlot slot, uint8_t bank, uint16_t pc) {
  if (slot >= KV_KERNEL_SLOTS || bank != kSlotBank[slot]) return false;
  if (slot == KV_KERNEL_POSTPASS) return postpass_range(pc);
  return owns(g_kv_dispatch.table.*kSlots[slot], pc);
}

uint32_t KvDispatchKernelStep(KvKernelSlot slot, KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                              uint32_t rom_size, uint32_t budget) {
  if (!cpu || !KvDispatchOwns(slot, cpu->k, cpu->pc)) return 0;
  const KvDispatchKernel &k = g_kv_dispatch.table.*kSlots[slot];
  if (k.step) return rom_size == kRomSize ? k.step(world, cpu, wram, rom, budget) : 0;
  return k.engine ? KvKernelStep(k.engine, world, cpu, wram, rom, rom_size, budget) : 0;
}

bool KvDispatchRunsWithoutWorld(uint8_t bank, uint16_t pc) {
  return KvDispatchOwns(KV_KERNEL_POSTPASS, bank, pc) || KvDispatchOwns(KV_KERNEL_SWEEP, bank, pc);
}
