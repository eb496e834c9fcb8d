// The stage-kernel engine's tier choice (engine_run.h), above its three tiers: the bind of a
// kernel to an image, which runs the general path's static pass and then hands the records to
// the pre-decoded engine (kv_kernel_predecode) and to the translator (kv_kernel_translate);
// and the run, which takes the lean way into translated code, the whole way's guards, the
// translated code's entry and the threaded run, and the general loop through the executor's
// own bodies where they hand over (on the general path's bus, engine_internal.h).
//
// Index:
//   1. the instruction lengths, the extra ranges, a kernel disabled
//   2. the fast path: the plain instructions on the record
//   3. bind and release, the pre-decoded sites switched
//   4. the run: run_general (the general loop past the entry), lean_entry (the stretch a run
//      enters first thing), run_after_entry, lean_run (the run by that way), run (the whole
//      way: its guards, then the pre-decoded sites from the PC)
//   5. the steps: lean_step (the lean way, then the whole way), KvKernelStep,
//      KvKernelStepChecked, KvKernelInstructionStep
#include "sim/kernels/engine/engine_run.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "program/exec816.h"
#include "sim/world/guest_window.h"
#include "sim/kernels/engine/engine_internal.h"
#include "sim/kernels/engine/engine_predecoded.h"
#include "sim/kernels/engine/engine_translate.h"
#include "sim/world/world_hook.h"
#include "base/env_switch.h"

using namespace kv_general;

// ---- 1. the instruction lengths, the extra ranges, a kernel disabled ------------------------

namespace {

// Instruction lengths in native mode with 16-bit index registers; 0 marks an accumulator
// immediate (2 with m = 1, 3 with m = 0).
uint8_t instruction_length(uint8_t op) {
  switch (op) {
    case 0x09: case 0x29: case 0x49: case 0x69: case 0x89: case 0xA9: case 0xC9: case 0xE9: return 0;
    case 0xA0: case 0xA2: case 0xC0: case 0xE0: return 3;  // x = 0 inside a kernel
    case 0x00: case 0x02: case 0xC2: case 0xE2: case 0x42: return 2;
    case 0x20: case 0x44: case 0x54: case 0x62: case 0x82: case 0xF4: return 3;
    case 0x22: return 4;
    case 0x40: case 0x60: return 1;
    default: break;
  }
  switch (op & 0x0F) {
    case 0x8: case 0xA: case 0xB: return 1;
    case 0x9: return (op & 0x10) ? 3 : 2;
    case 0xC: case 0xD: case 0xE: return 3;
    case 0xF: return 4;
    default: return 2;
  }
}

bool is_branch(uint8_t op) { return (op & 0x1F) == 0x10 || op == 0x80; }

bool is_extra(const KvKernelDescriptor *d, uint16_t pc) {
  for (size_t i = 0; i < d->extra_count; ++i)
    if (pc >= d->extra[i].first && pc <= d->extra[i].last) return true;
  return false;
}

bool s_predecoded = true;

bool disable(KvKernel *k, const char *why, uint16_t pc) {
  std::fprintf(stderr, "[kernel decode] %s disabled: %s at $%02X:%04X\n", k->descriptor->name, why,
               k->descriptor->bank, pc);
  k->enabled = false;
  kv_kernel_lean_refresh(k);
  return false;
}

// ---- 2. the fast path -----------------------------------------------------------------------
//
// The commonest instructions of the routines that touch nothing but registers, flags and the
// stack (which the S window keeps in low work RAM), performed here directly with the bodies'
// own effects and cycles (exec816.cpp), without the tentative bus: transfers, steps of X and
// Y, XBA, the carry, REP and SEP, the branches, JSR and RTS. Everything else goes through the
// executor's bodies. The kernel's guards (native mode, binary, the stack window) hold here.

constexpr uint32_t kNotFast = 0xFFFFFFFFu;

inline void nz_index(Interp816 *cpu, uint32_t v, uint16_t *r) {
  if (cpu->xf) {
    v &= 0xFF;
    cpu->z = v == 0;
    cpu->n = (v >> 7) & 1;
  } else {
    v &= 0xFFFF;
    cpu->z = v == 0;
    cpu->n = (v >> 15) & 1;
  }
  *r = uint16_t(v);
}

inline void set_a(Interp816 *cpu, uint16_t v) {
  if (cpu->mf) {
    cpu->a = uint16_t((cpu->a & 0xFF00) | (v & 0xFF));
    cpu->z = (v & 0xFF) == 0;
    cpu->n = (v >> 7) & 1;
  } else {
    cpu->a = v;
    cpu->z = v == 0;
    cpu->n = (v >> 15) & 1;
  }
}

// Returns the cycles of the instruction `op` at PC when it is a fast one and fits `left`,
// 0 when it does not fit (nothing changed), kNotFast for the others.
uint32_t fast(Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size, uint8_t op, uint32_t left) {
  const uint16_t pc = cpu->pc;
  const uint64_t at = uint64_t(cpu->k & 0x3F) * 0x8000 + (pc & 0x7FFF);
  if (!(pc & 0x8000) || (cpu->k & 0x40) || at + 3 > rom_size) return kNotFast;
  const uint8_t *operand = rom + at + 1;
  uint32_t cost;
  switch (op) {
    case 0x10: case 0x30: case 0x50: case 0x70: case 0x90: case 0xB0: case 0xD0: case 0xF0: {
      bool taken;
      switch (op) {
        case 0x10: taken = !cpu->n; break;
        case 0x30: taken = cpu->n; break;
        case 0x50: taken = !cpu->v; break;
        case 0x70: taken = cpu->v; break;
        case 0x90: taken = !cpu->c; break;
        case 0xB0: taken = cpu->c; break;
        case 0xD0: taken = !cpu->z; break;
        default: taken = cpu->z; break;
      }
      cost = taken ? 3 : 2;
      if (left < cost) return 0;
      cpu->pc = uint16_t(pc + 2 + (taken ? int8_t(operand[0]) : 0));
      break;
    }
    case 0x80:
      cost = 3;
      if (left < cost) return 0;
      cpu->pc = uint16_t(pc + 2 + int8_t(operand[0]));
      break;
    case 0x20: {
      cost = 6;
      if (left < cost || cpu->sp < 0x0101 || cpu->sp > 0x1FFF) return left < cost ? 0 : kNotFast;
      const uint16_t ret = uint16_t(pc + 2);
      wram[cpu->sp] = uint8_t(ret >> 8);
      wram[cpu->sp - 1] = uint8_t(ret);
      cpu->sp = uint16_t(cpu->sp - 2);
      cpu->pc = uint16_t(operand[0] | operand[1] << 8);
      break;
    }
    case 0x60: {
      cost = 6;
      if (left < cost || cpu->sp > 0x1FFD) return left < cost ? 0 : kNotFast;
      cpu->pc = uint16_t((wram[cpu->sp + 1] | wram[cpu->sp + 2] << 8) + 1);
      cpu->sp = uint16_t(cpu->sp + 2);
      break;
    }
    case 0xC2: case 0xE2: {
      cost = 3;
      if (left < cost) return 0;
      const uint8_t p = cpu_pack_flags(cpu);
      cpu_unpack_flags(cpu, uint8_t(op == 0xC2 ? p & ~operand[0] : p | operand[0]));
      cpu->pc = uint16_t(pc + 2);
      break;
    }
    default: {
      cost = op == 0xEB ? 3 : 2;
      switch (op) {
        case 0x18: case 0x38: case 0xEB: case 0xEA: case 0xAA: case 0xA8: case 0x8A: case 0x98:
        case 0xE8: case 0xC8: case 0xCA: case 0x88: break;
        default: return kNotFast;
      }
      if (left < cost) return 0;
      switch (op) {
        case 0x18: cpu->c = 0; break;
        case 0x38: cpu->c = 1; break;
        case 0xEB:
          cpu->a = uint16_t(cpu->a >> 8 | cpu->a << 8);
          cpu->z = (cpu->a & 0xFF) == 0;
          cpu->n = (cpu->a >> 7) & 1;
          break;
        case 0xAA: nz_index(cpu, cpu->a, &cpu->x); break;
        case 0xA8: nz_index(cpu, cpu->a, &cpu->y); break;
        case 0x8A: set_a(cpu, cpu->x); break;
        case 0x98: set_a(cpu, cpu->y); break;
        case 0xE8: nz_index(cpu, cpu->x + 1u, &cpu->x); break;
        case 0xC8: nz_index(cpu, cpu->y + 1u, &cpu->y); break;
        case 0xCA: nz_index(cpu, cpu->x - 1u, &cpu->x); break;
        case 0x88: nz_index(cpu, cpu->y - 1u, &cpu->y); break;
        default: break;  // NOP
      }
      cpu->pc = uint16_t(pc + 1);
      break;
    }
  }
  cpu->cyclesUsed = uint8_t(cost);
  return cost;
}

}  // namespace

// ---- 3. bind and release, the pre-decoded sites switched ------------------------------------

bool KvKernelBind(KvKernel *k, const KvKernelDescriptor *d, const uint8_t *rom, uint32_t rom_size) {
  if (!k || !d) return false;
  if (!k->flags) {
    k->flags = static_cast<uint8_t *>(std::calloc(65536, 1));
    k->policy = static_cast<uint16_t *>(std::calloc(65536, sizeof(uint16_t)));
    k->opcode = static_cast<uint8_t *>(std::calloc(65536, 1));
  }
  ++kv_kernel_bind_generation;
  k->descriptor = d;
  k->enabled = false;
  k->rom = nullptr;
  k->rom_size = 0;
  k->sites = 0;
  kv_kernel_translate_free(k);  // the code stands on the records
  kv_kernel_predecode_free(k);
  if (!k->flags || !k->policy || !k->opcode) return false;
  std::memset(k->flags, 0, 65536);
  std::memset(k->policy, 0, 65536 * sizeof(uint16_t));
  std::memset(k->opcode, 0, 65536);
  for (size_t i = 0; i < d->owned_count; ++i)
    for (uint32_t pc = d->owned[i].first; pc <= d->owned[i].last; ++pc) k->flags[pc] |= F_OWNED;
  if (!rom) return false;
  auto byte_at = [&](uint16_t pc, int64_t *out) {
    const uint64_t off = uint64_t(d->bank & 0x7F) * 0x8000 + pc - 0x8000;
    if (pc < 0x8000 || off >= rom_size) return false;
    *out = rom[off];
    return true;
  };
  // State per PC during the pass: 0 unseen, 1 m = 0, 2 m = 1, 3 m varies.
  std::vector<uint8_t> seen(65536, 0);
  std::vector<uint32_t> work;
  auto visit = [&](uint16_t pc, int m) {
    if (!in_ranges(d, pc) && !is_extra(d, pc)) return;
    const uint8_t s = uint8_t(m < 0 ? 3 : m + 1);
    if (seen[pc] == 0) {
      seen[pc] = s;
      work.push_back(pc);
    } else if (seen[pc] != s && seen[pc] != 3) {
      seen[pc] = 3;
      work.push_back(pc);
    }
  };
  for (size_t i = 0; i < d->entry_count; ++i) visit(d->entries[i], d->entry_m ? d->entry_m[i] : -1);
  // Extra PCs the flow does not reach (entered by a hook's jump, say) start with an
  // unknown width, after the flow has given the others theirs.
  for (size_t pass = 0; pass < 2; ++pass) {
   if (pass == 1)
    for (size_t i = 0; i < d->extra_count; ++i)
      if (!seen[d->extra[i].first]) visit(d->extra[i].first, -1);
   while (!work.empty()) {
    const uint16_t pc = uint16_t(work.back());
    work.pop_back();
    int64_t op, lo = 0, hi = 0;
    if (!byte_at(pc, &op)) return disable(k, "site outside the image", pc);
    const int m = seen[pc] == 3 ? -1 : seen[pc] - 1;
    uint8_t len = instruction_length(uint8_t(op));
    if (len == 0) {
      if (m < 0) return disable(k, "accumulator immediate with varying width", pc);
      len = uint8_t(m ? 2 : 3);
    }
    byte_at(uint16_t(pc + 1), &lo);
    byte_at(uint16_t(pc + 2), &hi);
    const uint16_t next = uint16_t(pc + len);
    const uint16_t operand = uint16_t(lo | hi << 8);
    int next_m = m;
    switch (op) {
      case 0xC2: if (lo & 0x20) next_m = 0; break;
      case 0xE2: if (lo & 0x20) next_m = 1; break;
      case 0x28: case 0xFB: next_m = -1; break;
      default: break;
    }
    if (is_branch(uint8_t(op))) {
      visit(uint16_t(next + int8_t(lo)), next_m);
      if (op != 0x80) visit(next, next_m);
    } else if (op == 0x82) {
      visit(uint16_t(next + int16_t(operand)), next_m);
    } else if (op == 0x4C) {
      visit(operand, next_m);
    } else if (op == 0x20) {
      visit(operand, next_m);
      // The routine's subroutines return with the width they were called with, unless the
      // descriptor says otherwise.
      int after = next_m;
      for (size_t i = 0; i < d->call_return_count; ++i)
        if (d->call_returns[i].target == operand) after = d->call_returns[i].m;
      visit(next, after);
    } else if (op == 0x22) {
      visit(next, next_m);
    } else if (op == 0x60 || op == 0x6B || op == 0x40 || op == 0x5C || op == 0x6C || op == 0x7C || op == 0xDC ||
               op == 0xFC) {
      // control leaves the routine here
    } else {
      visit(next, next_m);
    }
   }
  }
  for (uint32_t pc = 0; pc < 65536; ++pc) {
    if (!seen[pc]) continue;
    int64_t op = 0;
    byte_at(uint16_t(pc), &op);
    k->opcode[pc] = uint8_t(op);
    k->flags[pc] |= F_BLOCK | (seen[pc] != 3 ? F_M_KNOWN : 0) | (seen[pc] == 2 ? F_M_ONE : 0) |
                   (instruction_length(uint8_t(op)) == 0 ? F_ACC_IMM : 0);
    ++k->sites;
  }
  for (size_t i = 0; i < d->width_count; ++i) {
    const KvKernelWidth &w = d->widths[i];
    const uint8_t f = k->flags[w.pc];
    if (!(f & F_BLOCK) || !(f & F_M_KNOWN) || uint8_t((f & F_M_ONE) ? 1 : 0) != w.m)
      return disable(k, "width differs from the routine's", w.pc);
    if (d->widths_enforced) k->flags[w.pc] |= F_M_REQUIRED;
  }
  for (size_t i = 0; i < d->policy_count; ++i) {
    const uint16_t pc = d->policies[i].pc;
    if (!(k->flags[pc] & F_BLOCK)) return disable(k, "policy at a PC that is no instruction", pc);
    if (k->flags[pc] & F_POLICY) return disable(k, "two policies at one PC", pc);
    k->flags[pc] |= F_POLICY | (d->policies[i].kind == KV_POLICY_KERNEL_SITE ? KV_KERNEL_FLAG_OWN_SITE : 0);
    k->policy[pc] = uint16_t(i);
  }
  if (d->expected_sites && k->sites != d->expected_sites) return disable(k, "site count differs", 0);
  // Without the records (out of memory) the general path runs alone; the translator takes
  // what it can of them.
  if (kv_kernel_predecode(k, rom, rom_size)) kv_kernel_translate(k, rom, rom_size);
  k->enabled = true;
  k->rom = rom;
  k->rom_size = rom_size;
  kv_kernel_lean_refresh(k);
  return true;
}

void KvKernelRelease(KvKernel *k) {
  if (!k) return;
  ++kv_kernel_bind_generation;
  kv_kernel_translate_free(k);  // the code stands on the records
  kv_kernel_predecode_free(k);
  std::free(k->flags);
  std::free(k->policy);
  std::free(k->opcode);
  k->flags = nullptr;
  k->policy = nullptr;
  k->opcode = nullptr;
  k->enabled = false;
  kv_kernel_lean_refresh(k);
}

void KvKernelSetPredecoded(bool on) { s_predecoded = on; }

// ---- 4. the run -----------------------------------------------------------------------------

// The run past its entry: the general loop, from the first hand-over of the pre-decoded sites
// (`first`; null: the run starts here). `saved_cur_pc` is restored where the run ends.
__attribute__((noinline)) static uint32_t run_general(KvKernel *k, KvWorld *world, Interp816 *cpu, uint8_t *wram,
                                                      const uint8_t *rom, uint32_t rom_size, uint32_t budget,
                                                      bool single, bool predecoded, KvPredecodedRun &stretch,
                                                      uint32_t spent, const KvPredecodedExit *first,
                                                      uint32_t saved_cur_pc) {
  const KvKernelDescriptor *d = k->descriptor;
  // The engine's bus is put in front of the record's callbacks only once the general path
  // (or a policy) takes an instruction; a run of pre-decoded sites never needs it.
  EngineBus bus;
  bool attached = false;
  const Interp816ReadWord saved_rw = cpu->readWord;
  const Interp816WriteWord saved_ww = cpu->writeWord;
  auto attach = [&] {
    if (attached) return;
    attached = true;
    bus.wram = wram;
    bus.rom = rom;
    bus.rom_size = rom_size;
    bus.window = KvWorldGuest{};
    bus.window_on = false;
    bus.math_registers = d->math_registers != 0;
    bus.pending_count = 0;
    bus.overflow = false;
    bus.refused = false;
    attach_bus(cpu, bus);
  };
  const uint16_t start_pc = stretch.start_pc;
  // What is left of the budget; never wraps, whatever a native stage reported.
  auto left = [&]() -> uint32_t { return spent < budget ? budget - spent : 0; };
  const uint32_t cls = stretch.world_class;
  // Performs the instruction `op` at the CPU's PC tentatively; commits it only when its
  // cycles fit the budget. Returns its cycles or 0 (nothing changed).
  auto perform = [&](uint8_t op) -> uint32_t {
    if (excluded(op)) return 0;
    const Interp816 before = *cpu;
    const uint32_t site = uint32_t(cpu->k) << 16 | cpu->pc;
    cpu->pc = uint16_t(cpu->pc + 1);
    g_interp816_cur_pc = site;
    bus.pending_count = 0;
    bus.overflow = false;
    bus.refused = false;
    const uint32_t cost = kv_exec_run(cpu, op);
    if (bus.overflow || bus.refused || left() < cost) {
      *cpu = before;
      bus.pending_count = 0;
      return 0;
    }
    commit(&bus);
    spent += cost;
    return cost;
  };

  for (;;) {
    if (predecoded) {
      // In single mode a stretch performs at most one instruction and then stops, so a
      // hand-over means none was performed yet.
      const KvPredecodedExit e = first ? *first : kv_kernel_run_predecoded(&stretch, cpu, &spent, single);
      first = nullptr;
      if (e == KvPredecodedExit::Stop) break;
      if (e == KvPredecodedExit::HookDone) {
        // A subroutine site's hook has run: its return, or the site's own instruction
        // when the hook left the PC there.
        attach();
        bus.window_on = false;
        const uint16_t at = stretch.hook_site;
        if (!perform(cpu->pc != at ? 0x60 : k->opcode[at])) break;
        if (single) break;
        continue;
      }
    }
    attach();
    if (left() == 0 || cpu->k != d->bank) break;
    const uint16_t pc = cpu->pc;
    const uint8_t f = k->flags[pc];
    if (!(f & F_BLOCK)) break;
    if (cpu->e || cpu->d) break;
    if (cpu->sp < d->sp_min || cpu->sp > d->sp_max) break;
    const uint8_t op = k->opcode[pc];
    if (cpu->xf && op != 0xC2) break;
    if ((f & F_M_KNOWN) && (f & (F_ACC_IMM | F_M_REQUIRED)) &&
        cpu->mf != ((f & F_M_ONE) ? 1 : 0))
      break;
    const KvKernelPolicy *p = (f & F_POLICY) ? &d->policies[k->policy[pc]] : nullptr;
    bus.window_on = false;
    uint32_t taken = 0;
    if (p) {
      const bool acts = world->active == 1 && cls >= p->min_class;
      switch (p->kind) {
        case KV_POLICY_WIDTH:
          if (!(f & F_M_KNOWN) || cpu->mf != ((f & F_M_ONE) ? 1 : 0)) goto done;
          break;
        case KV_POLICY_KERNEL_SITE:
          if (spent || pc != start_pc) goto done;
          break;
        case KV_POLICY_INDEX_GUARD: {
          const uint32_t v = p->reg == KV_REG_X ? cpu->x : p->reg == KV_REG_Y ? cpu->y : cpu->a;
          if (v < p->lo || v > p->hi || (v & p->clear_bits)) goto done;
          break;
        }
        case KV_POLICY_STAGE_OFFER:
          if (!single && acts && p->stage) {
            const uint32_t offer = left();
            const uint32_t r = p->stage(world, cpu, wram, offer);
            assert(r <= offer && "a native stage spent more than the budget it was offered");
            if (r) {
              spent = r > UINT32_MAX - spent ? UINT32_MAX : spent + r;
              if (p->end_after || r >= offer) goto done;
              continue;
            }
          }
          break;
        case KV_POLICY_NATIVE:
          if (p->native) {
            const uint32_t r = p->native(world, cpu, wram, rom, rom_size, budget - spent, single);
            if (r == KV_SITE_STOP) goto done;
            if (r) {
              spent += r;
              taken = r;
            }
          }
          break;
        case KV_POLICY_REDIRECT:
          if (acts) {
            KvWorldGuestBeginPrepared(&bus.window, world, cpu, rom, rom_size);
            if (bus.window.active && !bus.window.data && p->refuse_outside) goto done;
            bus.window_on = bus.window.active;
          }
          break;
        case KV_POLICY_HOOK_BEFORE:
        case KV_POLICY_HOOK_FUSED:
        case KV_POLICY_HOOK_SUBROUTINE: {
          if (!acts) break;
          const uint32_t need = p->kind == KV_POLICY_HOOK_SUBROUTINE ? 6
                                : p->kind == KV_POLICY_HOOK_FUSED     ? 3
                                                                      : kMaxInstructionCost;
          if (left() < need) goto done;
          // The hook's work is free; the instruction at the PC it leaves is this block's.
          KvWorldGuestStepPrepared(world, cpu, wram);
          if (cpu->k != d->bank) goto done;
          if (p->kind == KV_POLICY_HOOK_SUBROUTINE && cpu->pc != pc) {
            taken = perform(0x60);
          } else if (cpu->pc != pc) {
            const uint8_t next = k->flags[cpu->pc] & F_BLOCK ? k->opcode[cpu->pc] : 0;
            if (!next) goto done;  // the hook left the routine: its work stands, free of charge
            taken = perform(next);
          } else {
            taken = perform(op);
          }
          if (!taken) goto done;
          break;
        }
        default:
          break;
      }
    }
    if (!taken && p && predecoded && !bus.window_on && cpu->pc == pc) {
      // The policy left the site's own instruction: its pre-decoded record performs it
      // when it can (a hand-over changes nothing; a stop is a decline the general path
      // would make too).
      const uint32_t before = spent;
      const KvPredecodedExit e = kv_kernel_run_predecoded(&stretch, cpu, &spent, true, true);
      if (spent != before) {
        taken = spent - before;
      } else if (e == KvPredecodedExit::Stop) {
        break;
      }
    }
    if (!taken) {
      const uint32_t r = bus.window_on ? kNotFast : fast(cpu, wram, rom, rom_size, op, left());
      if (r == kNotFast) {
        if (!perform(op)) break;
      } else if (r) {
        spent += r;
      } else {
        break;
      }
    }
    if (single) break;
  }
done:
  if (attached) detach_bus(cpu, bus, saved_rw, saved_ww);
  g_interp816_cur_pc = saved_cur_pc;
  return spent;
}

// The stretch a run enters first thing, found with no set-up of the run: where every guard
// of the run and of its lean entry holds on the record (the kernel bound to this image and
// translated, its switches on, the record in the kernel's state, D and S inside their
// windows) and the site at the PC is a stretch's top the code enters straight at the
// record's width within the whole budget (KvKernelEntry::lean). Null wherever anything else
// holds: the run then takes the whole way, which enters the same stretch where it may.
// `checked` as for run. The guards that change with the bind alone are the lean image's
// (kv_kernel_lean_refresh); K and DB are tested as one word, D and S each in one unsigned
// compare, X's flag, the width and the site's lean mark in one.
template <bool checked>
[[gnu::always_inline]] inline const KvKernelEntry *lean_entry(const KvKernel *k, const KvWorld *world,
                                                              const Interp816 *cpu, const uint8_t *wram,
                                                              const uint8_t *rom, uint32_t rom_size,
                                                              uint32_t budget) {
  // Code stands only on a kernel bound (enabled, with its records) to a given image: its lean
  // image is that image where everything of the bind holds, null otherwise (so a null image
  // is tested apart). A budget of nothing is not tested here: it is below every lean
  // stretch's most cycles. The checked step's caller gives the kernel.
  assert((!checked || k) && "a checked step is given its kernel");
  if ((!checked && !k) || rom != k->lean_rom || rom_size != k->lean_rom_size) return nullptr;
  if (!checked && (!rom || !world || !cpu || !wram || cpu->e || cpu->d || cpu->nmiWanted ||
                   (cpu->irqWanted && !cpu->i)))
    return nullptr;
  if (!s_predecoded || world->active != 1) return nullptr;
  static_assert(offsetof(Interp816, db) == offsetof(Interp816, k) + 1, "K and DB are tested as one word");
  uint16_t kdb;
  std::memcpy(&kdb, &cpu->k, sizeof kdb);
  if (kdb != k->lean_bank || cpu->waiting || cpu->stopped) return nullptr;
  if (uint32_t(cpu->dp - k->lean_d_min) > k->lean_d_span || uint32_t(cpu->sp - k->lean_s_min) > k->lean_s_span)
    return nullptr;
  const KvKernelEntry &je = k->lean_entries[k->site[cpu->pc]];  // no site: record 0, no stretch
  if (je.lean != kv_lean_word(cpu) || budget < je.most) return nullptr;
  // The code's window sites resolved for this world at its size (kv_jit_windows): the whole
  // way resolves them where they are not, and the lean way is taken from the next run on.
  const KvKernelCode *const code = k->code;
  if (code->windows_world != world || code->windows_sizes != KvWorldGuestSizes(world)) return nullptr;
  return &je;
}

// The run after its lean entry's answer `le`: the threaded run where the entry declined or
// went on, then the general loop where that hands over.
[[gnu::always_inline]] inline uint32_t run_after_entry(KvKernel *k, KvWorld *world, Interp816 *cpu, uint8_t *wram,
                                                       const uint8_t *rom, uint32_t rom_size, uint32_t budget,
                                                       bool single, KvPredecodedRun &stretch, uint32_t spent,
                                                       KvLeanEntry le, uint32_t saved_cur_pc) {
  KvPredecodedExit e = KvPredecodedExit::Stop;
  switch (le) {
    case KvLeanEntry::Declined:
    case KvLeanEntry::Goes:
      e = kv_kernel_run_predecoded(&stretch, cpu, &spent, single);
      break;
    case KvLeanEntry::Ends:
      break;
    case KvLeanEntry::Hook:
      e = KvPredecodedExit::HookDone;
      break;
  }
  if (e == KvPredecodedExit::Stop) {
    g_interp816_cur_pc = saved_cur_pc;
    return spent;
  }
  return run_general(k, world, cpu, wram, rom, rom_size, budget, single, true, stretch, spent, &e, saved_cur_pc);
}

// The run past its lean entry where the code did not end it (`le`, `spent` so far): the rest
// of the run record from the record `cpu` and the kernel, then the run after the entry. Out of
// line, so that the lean way keeps nothing of its own across the code's call.
__attribute__((noinline)) static uint32_t lean_go_on(KvPredecodedRun &stretch, Interp816 *cpu, uint32_t spent,
                                                     KvLeanEntry le, uint32_t saved_cur_pc) {
  KvKernel *const k = stretch.k;
  // The code's calls leave the record's callbacks as they found them: still the caller's.
  stretch.bus_user = cpu->user, stretch.bus_read = cpu->read, stretch.bus_write = cpu->write;
  return run_after_entry(k, stretch.world, cpu, stretch.wram, stretch.rom, stretch.rom_size, stretch.budget, false,
                         stretch, spent, le, saved_cur_pc);
}

// The run by its lean way, where lean_entry finds the stretch: kLeanRan | the run's cycles;
// 0, with nothing done, where the run takes the whole way (whose frame it does not need).
constexpr uint64_t kLeanRan = uint64_t(1) << 32;
template <bool checked>
[[gnu::always_inline]] inline uint64_t lean_run(KvKernel *k, KvWorld *world, Interp816 *cpu,
                                                            uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                                                            uint32_t budget) {
  assert((!checked || (world && cpu && wram && rom && !cpu->e && !cpu->d && !cpu->nmiWanted &&
                       (!cpu->irqWanted || cpu->i))) && "a checked run's record was not checked");
  const KvKernelEntry *je = lean_entry<checked>(k, world, cpu, wram, rom, rom_size, budget);
  if (!je) return 0;
  const uint32_t saved_cur_pc = g_interp816_cur_pc;
  // The run record and the code's state are the code's kept ones (KvKernelCode::lean_run,
  // lean_state), whose kernel, image, world and size class the lean entry has found to be
  // this run's: of the record the run writes what changes (work RAM, the budget, the PC it
  // began at), of the state the body (its end is cleared by the run that finds it set,
  // kv_kernel_enter_stretch); the callbacks only where the run goes on past the code
  // (lean_go_on). The hook's site is read only where a hook ended the run, which sets it.
  // Past the code's call the run reads all of it back from the run record and the record
  // from the code's state, so that none of it is kept across the call.
  const KvKernelCode *const code = k->code;
#ifndef NDEBUG
  struct Busy {
    bool &busy;
    explicit Busy(bool &b) : busy(b) {
      assert(!busy && "a kernel's lean way taken inside its own run");
      busy = true;
    }
    ~Busy() { busy = false; }
  } busy(code->lean_busy);
#endif
  KvPredecodedRun &stretch = code->lean_run;
  assert(stretch.k == k && stretch.world == world && stretch.rom == rom && stretch.rom_size == rom_size &&
         stretch.world_class == code->windows_class && "the lean way's kept run record is another run's");
  stretch.wram = wram, stretch.budget = budget, stretch.start_pc = cpu->pc;
  KvJitState &st = code->lean_state;
  assert(st.run == &stretch && st.world == world && st.windows == 1 && st.world_class == code->windows_class &&
         !st.end && "the lean way's kept code state is another world's, or its end not cleared");
  st.body = je->body;  // the code's end is clear: the run that set it cleared it
#ifdef KV_XLATE_GUEST_COUNT
  st.guest = 0;
#endif
  uint32_t spent = 0;
  const KvLeanEntry le =
      kv_kernel_enter_stretch(k, code, *je, cpu, wram, stretch, 0, KvLeanEntry::Declined, &spent, st);
  if (le == KvLeanEntry::Ends) {
    g_interp816_cur_pc = saved_cur_pc;
    return kLeanRan | spent;
  }
  return kLeanRan | lean_go_on(stretch, st.cpu, spent, le, saved_cur_pc);
}

// The run's whole way: its guards, then the pre-decoded sites from the PC; the general loop
// only where they hand over. `checked`: the caller has made the checks of
// KvKernelStepChecked. Flattened: its entry, the translated code's entry and a world hook's
// head would each be a call of its own with its frame and the run's record spilled between
// them (run_general and the threaded run stay out of line); itself out of line, so that the
// lean way before it keeps a frame of its own size.
template <bool checked>
__attribute__((flatten, noinline)) static uint32_t run(KvKernel *k, KvWorld *world, Interp816 *cpu, uint8_t *wram,
                                                       const uint8_t *rom, uint32_t rom_size, uint32_t budget,
                                                       bool single) {
  if (checked) {
    if (!k || !k->enabled || !k->descriptor || budget == 0) return 0;
  } else if (!k || !k->enabled || !k->descriptor || !world || !cpu || !wram || !rom || budget == 0) {
    return 0;
  }
  if (!(k->flags[cpu->pc] & F_BLOCK)) return 0;  // the run would end before its first instruction
  const KvKernelDescriptor *d = k->descriptor;
  if (single && (k->flags[cpu->pc] & F_POLICY) && d->policies[k->policy[cpu->pc]].single_stop) return 0;
  if (k->reference == 0) {
    KvSwitchId id{};
    const bool listed = d->reference_switch && KvSwitchLookup(d->reference_switch, &id);
    if (d->reference_switch && !listed)
      std::fprintf(stderr, "kernel %s: switch %s is not in the switch list\n", d->name ? d->name : "?", d->reference_switch);
    k->reference = listed && KvSwitchValueOn(KvSwitchText(id), KvSwitchKind::OnePrefix) ? 2 : 1;
    kv_kernel_lean_refresh(k);
  }
  if (k->reference == 2) return 0;
  if (d->needs_active_world && world->active != 1) return 0;
  if (cpu->k != d->bank || (!d->db_any && cpu->db != d->bank)) return 0;
  if (cpu->waiting || cpu->stopped) return 0;
  if (!checked && (cpu->e || cpu->d || cpu->nmiWanted || (cpu->irqWanted && !cpu->i))) return 0;
  if (d->index16 && cpu->xf) return 0;
  if (cpu->dp < d->d_min || cpu->dp > d->d_max) return 0;
  if (d->entry && !d->entry(world, cpu, rom, rom_size)) return 0;

  // The sites pre-decoded from this very image, unless switched off.
  const bool predecoded = s_predecoded && k->ops && rom == k->rom && rom_size == k->rom_size;
  const uint32_t saved_cur_pc = g_interp816_cur_pc;
  KvPredecodedRun stretch{k,        world,     wram,      rom, rom_size, budget, KvWorldClass(world),
                          cpu->pc,  0,         cpu->user, cpu->read, cpu->write};
  uint32_t spent = 0;
  if (!predecoded)
    return run_general(k, world, cpu, wram, rom, rom_size, budget, single, false, stretch, 0, nullptr, saved_cur_pc);
  const KvLeanEntry le = single ? KvLeanEntry::Declined : kv_kernel_enter_translated(k, cpu, wram, stretch, &spent);
  return run_after_entry(k, world, cpu, wram, rom, rom_size, budget, single, stretch, spent, le, saved_cur_pc);
}

// ---- 5. the steps ---------------------------------------------------------------------------

// The two steps of a whole budget take the lean way first where the code may be entered at
// all; where it may not, the whole way straight away, before the lean way's frame is made.
// The lean way is flattened (the code's entry and its answer in one frame), the whole way
// out of line after it; the steps themselves out of line too, a test and a jump wherever a
// caller takes them.
template <bool checked>
__attribute__((flatten, noinline)) static uint32_t lean_step(KvKernel *k, KvWorld *world, Interp816 *cpu,
                                                             uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                                                             uint32_t budget) {
  if (const uint64_t r = lean_run<checked>(k, world, cpu, wram, rom, rom_size, budget)) return uint32_t(r);
  return run<checked>(k, world, cpu, wram, rom, rom_size, budget, false);
}

__attribute__((noinline)) uint32_t KvKernelStep(KvKernel *k, KvWorld *world, Interp816 *cpu, uint8_t *wram,
                                                const uint8_t *rom, uint32_t rom_size, uint32_t budget) {
  if (g_kv_kernel_translate <= 0) return run<false>(k, world, cpu, wram, rom, rom_size, budget, false);
  return lean_step<false>(k, world, cpu, wram, rom, rom_size, budget);
}

__attribute__((noinline)) uint32_t KvKernelStepChecked(KvKernel *k, KvWorld *world, Interp816 *cpu, uint8_t *wram,
                                                       const uint8_t *rom, uint32_t rom_size, uint32_t budget) {
  if (g_kv_kernel_translate <= 0) return run<true>(k, world, cpu, wram, rom, rom_size, budget, false);
  return lean_step<true>(k, world, cpu, wram, rom, rom_size, budget);
}

uint32_t KvKernelInstructionStep(KvKernel *k, KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                 uint32_t rom_size) {
  const uint32_t budget = k && k->descriptor ? k->descriptor->single_budget : 0;
  return run<false>(k, world, cpu, wram, rom, rom_size, budget ? budget : 0xFFFFFFFFu, true);
}
