// Owners and choice: which kernel owns a PC (asked of the kernel, or looked up in the owner
// table made a PC at a time), the calls of the callees (declining while the map is probed), the
// native stages' row at a PC, and the walks of the wide and the tight choice.
#include "sim/routing/dispatch_internal.h"

#include <cassert>
#include <iterator>

#include "sim/kernels/engine/engine_run.h"

namespace kv_dispatch_detail {

bool owns(const KvDispatchKernel &k, uint32_t pc) {
  if (k.owns) return k.owns(pc);
  if (k.engine) return k.engine->enabled && pc <= 0xFFFF && KvKernelOwns(k.engine, uint16_t(pc));
  return false;
}

// The owners of every bank-3 PC under the default table (or one installed by PC), one
// lookup in place of asking each kernel: bit `slot` of s_owners[pc] is set when that kernel
// owns pc, and g_kv_dispatch.single[pc] is 1 + the slot whose single-instruction step takes
// pc (0: none), and s_row[pc] is 1 + the index of the first native stages' row at pc (0:
// none). Forgotten with the map of the PCs below and at the same times, since a kernel's
// ownership follows its binding, and made again a PC at a time (g_kv_dispatch.owners_known)
// where a step first meets it: the steps that read it (the map's probe, the stretch, the
// single-instruction step) make their PC's first.
uint16_t s_owners[65536];
uint8_t s_row[65536];
// The steps of the wide and the tight choice that take each PC (bit i: step i), made with
// the owners: the choice walks these alone.
uint16_t s_wide_steps[65536];
uint16_t s_tight_steps[65536];
static_assert(kKvChoiceStepsMax <= 16, "a choice's steps are one 16-bit mask a PC");
// The PCs whose row is one stage and nothing else (the same row for every class, one callee,
// no kernel after it): the row's step calls that stage at once. Made with the owners. The
// transport neighbour step at $B370 is one, asked twice at every cell the step declines for
// (once where the kernel's run stops there, once as the executor's next step).
uint8_t s_row_alone[65536 / 8];
// The wide choice's answer at each PC where one or two calls give it, made with the owners
// (0: none, the choice is walked): kDirectLone where the row's one stage is all of it
// (above), 1 + i where the choice's step i alone takes the PC and no row stands there
// (row_step answers 0 there, so that the step's answer is the choice's whether it is final
// or not), and kDirectPair where a stage that is not final (step i) and a later kernel
// (step j) take it and no row stands there (the infrastructure kernel's PCs: its native
// step, then the kernel; the kernel's answer is the choice's, as above): s_pair[pc] is then
// 1 + the index i x 16 + j of the two callees in s_pairs, which make_owners writes from the
// installed table's steps whenever it marks a PC so (the same two callees for every PC of
// one pair of steps).
constexpr uint8_t kDirectLone = 0xFF;
constexpr uint8_t kDirectPair = 0x40;
static_assert(kKvChoiceStepsMax < kDirectPair && kDirectPair < kDirectLone);
uint8_t s_direct[65536];
uint8_t s_pair[65536];
struct PairCallees {
  KvDispatchStepFn stage;
  const KvDispatchKernel *kernel;
};
PairCallees s_pairs[kKvChoiceStepsMax * kKvChoiceStepsMax];
static_assert((kKvChoiceStepsMax - 2) * kKvChoiceStepsMax + kKvChoiceStepsMax - 1 < 255,
              "a pair's index + 1 is a byte (i < j)");
// Where s_direct[pc] is 1 + i and the choice's step i is a kernel's own (no stage: the
// transport kernel's PCs but $B370), the installed table's kernel of that step, which
// make_owners writes whenever it marks a PC so: the kernel step calls it at once
// (lone_kernel; the map says kMapLoneKernel there).
const KvDispatchKernel *s_step_kernel[kKvChoiceStepsMax];

bool owned(KvKernelSlot slot, uint32_t pc) {
  if (g_kv_dispatch.owners_current) {
    assert(owners_known(pc) &&
           "a PC's owners are read before they are made");
    return s_owners[pc & 0xFFFF] >> slot & 1;
  }
  return owns(g_kv_dispatch.table.*kSlots[slot], pc);
}

uint16_t choice_steps(const KvDispatchTable &t, const KvChoiceStep *steps, uint32_t count, uint32_t pc);

// Whether the kernel's single-instruction step declines at the PC whatever the state: an
// engine kernel (no step of its own) whose site there stops a single step (the transport
// kernel's neighbour site, whose instruction is the native step's alone). An engine kernel
// not bound, or bound without the site, declines there too. The single-instruction step then
// answers 0 from the owner table without entering the kernel.
bool single_declines(const KvDispatchKernel &k, uint32_t pc) {
  if (k.instruction || !k.engine) return false;
  const KvKernel *e = k.engine;
  if (!e->enabled || !e->descriptor || !e->policy) return true;
  const KvKernelDescriptor *d = e->descriptor;
  const uint16_t i = e->policy[pc & 0xFFFF];  // the PC's policy, where it has one
  return i < d->policy_count && d->policies[i].pc == pc && d->policies[i].single_stop;
}

// Whether `row` (the first row at the PC) is one stage and nothing else: the same row for
// every class, one callee, and no kernel after it where that kernel owns the PC.
bool row_alone(const KvStageRow *row, uint32_t pc) {
  if (!row || row->min_class || !row->callees[0].step) return false;
  for (size_t i = 1; i < std::size(row->callees); ++i)
    if (row->callees[i].step) return false;
  return !row->then_kernel || !owned(KvKernelSlot(row->before), pc);
}

// Makes the owners of one PC (see s_owners).
__attribute__((noinline)) void make_owners(uint32_t pc) {
  uint16_t mask = 0;
  for (uint32_t slot = 0; slot < KV_KERNEL_SLOTS; ++slot)
    if (kSlotBank[slot] == 3 && slot != KV_KERNEL_POSTPASS && owns(g_kv_dispatch.table.*kSlots[slot], pc))
      mask = uint16_t(mask | 1u << slot);
  uint8_t single = 0;
  if (postpass_range(pc)) single = 1 + KV_KERNEL_POSTPASS;
  else if (mask >> KV_KERNEL_SWEEP & 1) single = 1 + KV_KERNEL_SWEEP;
  else
    for (KvKernelSlot slot : kSingleOrder)
      if (mask >> slot & 1) {
        single = uint8_t(1 + slot);
        break;
      }
  s_owners[pc] = mask;
  if (single && single_declines(g_kv_dispatch.table.*kSlots[single - 1], pc)) single = 0;
  g_kv_dispatch.single[pc] = single;
  const KvStageRow *row = search_row(g_kv_dispatch.table, pc);
  s_row[pc] = row ? uint8_t(1 + (row - g_kv_dispatch.table.rows)) : 0;
  g_kv_dispatch.owners_known[pc >> 3] |= uint8_t(1u << (pc & 7));
  s_wide_steps[pc] =
      choice_steps(g_kv_dispatch.table, g_kv_dispatch.table.wide, g_kv_dispatch.table.wide_count, pc);
  s_tight_steps[pc] =
      choice_steps(g_kv_dispatch.table, g_kv_dispatch.table.tight, g_kv_dispatch.table.tight_count, pc);
  const uint8_t bit = uint8_t(1u << (pc & 7));
  s_row_alone[pc >> 3] = uint8_t(row_alone(row, pc) ? s_row_alone[pc >> 3] | bit : s_row_alone[pc >> 3] & ~bit);
  // The first step that takes the PC (i) and, where there is one, the second (j).
  const uint16_t wide = s_wide_steps[pc], rest = uint16_t(wide & (wide - 1));
  const uint32_t i = wide ? uint32_t(__builtin_ctz(wide)) : 0, j = rest ? uint32_t(__builtin_ctz(rest)) : 0;
  const KvChoiceStep *steps = g_kv_dispatch.table.wide;
  const bool one = wide && !rest;
  const bool two = rest && !(rest & (rest - 1)) && steps[i].stage.name && !(steps[i].flags & KV_CHOICE_FINAL) &&
                   !steps[j].stage.name;
  s_direct[pc] = lone_row(pc)  ? kDirectLone
                 : row         ? 0
                 : one         ? uint8_t(1 + i)
                 : two         ? kDirectPair
                               : 0;
  if (!row && one && !steps[i].stage.name)  // read only where lone_kernel_at holds
    s_step_kernel[i] = &(g_kv_dispatch.table.*kSlots[steps[i].slot]);
  if (!row && two) {  // s_pair is read only where s_direct says kDirectPair
    s_pairs[i * kKvChoiceStepsMax + j] = {steps[i].stage.step, &(g_kv_dispatch.table.*kSlots[steps[j].slot])};
    s_pair[pc] = uint8_t(1 + i * kKvChoiceStepsMax + j);
  }
}

// While a PC's entry of the map is made (see may_take), every callee the choice would call counts
// as reached and declines, so that nothing runs (g_kv_dispatch.probing).
uint32_t run(KvDispatchStepFn fn, KvWorld *w, Interp816 *c, uint8_t *m, const uint8_t *r, uint32_t b) {
  if (g_kv_dispatch.probing) {
    g_kv_dispatch.probe_reached = g_kv_dispatch.probe_reached || fn;
    return 0;
  }
  return fn ? fn(w, c, m, r, b) : 0;
}
// A kernel's step within the choice, whose entry (preconditions) has checked the record.
uint32_t run(const KvDispatchKernel &k, KvWorld *w, Interp816 *c, uint8_t *m, const uint8_t *r, uint32_t b) {
  if (g_kv_dispatch.probing) {
    g_kv_dispatch.probe_reached = g_kv_dispatch.probe_reached || k.step || k.engine;
    return 0;
  }
  return run_kernel(k, w, c, m, r, b);
}
__attribute__((noinline)) uint32_t run_one(const KvDispatchKernel &k, KvWorld *w, Interp816 *c, uint8_t *m,
                                           const uint8_t *r) {
  if (k.instruction) return k.instruction(w, c, m, r);
  return k.engine ? KvKernelInstructionStep(k.engine, w, c, m, r, kRomSize) : 0;
}

// Whether the slot's kernel owns the PC in the choice (Postpass: its fixed ranges).
bool has(int8_t slot, uint32_t pc) {
  return slot == KV_KERNEL_POSTPASS ? postpass_range(pc) : owned(KvKernelSlot(slot), pc);
}

// The first row of `t` at PC whatever the class (see s_row), else null.
const KvStageRow *first_row(const KvDispatchTable &t, uint32_t pc) {
  if (g_kv_dispatch.owners_current && &t == &g_kv_dispatch.table) {
    assert(owners_known(pc) &&
           "a PC's row is read before it is made");
    const uint8_t row = s_row[pc & 0xFFFF];
    return row ? &t.rows[row - 1] : nullptr;
  }
  return search_row(t, pc);
}

// Whether the owner tables made for the installed table answer for `t` at the PC (its row and
// steps made with its owners, see make_owners).
[[gnu::always_inline]] inline bool looked_up(const KvDispatchTable &t, [[maybe_unused]] uint32_t pc) {
  if (!g_kv_dispatch.owners_current || &t != &g_kv_dispatch.table) return false;
  assert(owners_known(pc) &&
         "a PC's tables are read before they are made");
  return true;
}

// The native stages' row at PC for the world's class: its stages in order, then the kernel
// it stands before where the row says so (at once the one stage where that is all of it, see
// s_row_alone).
uint32_t row_step(const KvDispatchTable &t, KvWorld *w, Interp816 *c, uint8_t *m, const uint8_t *r, uint32_t b) {
  const uint32_t pc = c->pc;
  if (looked_up(t, pc) && (s_row_alone[(pc & 0xFFFF) >> 3] >> (pc & 7) & 1))
    return run(t.rows[s_row[pc & 0xFFFF] - 1].callees[0].step, w, c, m, r, b);
  const KvStageRow *row = first_row(t, pc);
  if (!row) return 0;
  if (row->min_class) {  // rows of one PC stand in falling class
    const uint32_t size_class = KvWorldClass(w);
    const KvStageRow *end = t.rows + t.row_count;
    while (row->min_class > size_class && row + 1 < end && row[1].first == row->first) ++row;
    if (row->min_class > size_class) return 0;
  }
  for (const KvStageCallee &callee : row->callees)
    if (uint32_t cycles = run(callee.step, w, c, m, r, b)) return cycles;
  if (row->then_kernel && owned(KvKernelSlot(row->before), pc)) return run(t.*kSlots[row->before], w, c, m, r, b);
  return 0;
}

// Whether a step of a choice takes the PC: its slot owns it (a yielding kernel not where a
// row stands before it) or it lies in the step's PCs.
bool takes(const KvDispatchTable &t, const KvChoiceStep &step, uint32_t pc) {
  if (step.slot < 0) return pc >= step.first && pc <= step.last && (!step.at || step.at(pc));
  if (!has(step.slot, pc)) return false;
  if (!step.stage.name && (step.flags & KV_CHOICE_YIELDS)) {
    const KvStageRow *row = first_row(t, pc);
    if (row && row->before == step.slot) return false;
  }
  return true;
}

// The steps of a choice that take the PC, bit i for step i (see s_wide_steps).
uint16_t choice_steps(const KvDispatchTable &t, const KvChoiceStep *steps, uint32_t count, uint32_t pc) {
  uint16_t mask = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (takes(t, steps[i], pc)) mask = uint16_t(mask | 1u << i);
  return mask;
}

// One step of a choice called: its stage's or its kernel's cycles.
[[gnu::always_inline]] inline uint32_t call(const KvDispatchTable &t, const KvChoiceStep &step, KvWorld *w,
                                            Interp816 *c, uint8_t *m, const uint8_t *r, uint32_t b) {
  return step.stage.name ? run(step.stage.step, w, c, m, r, b) : run(t.*kSlots[step.slot], w, c, m, r, b);
}

// One step of a choice: its cycles where it answers (a final step always does, even with 0),
// else -1.
[[gnu::always_inline]] inline int64_t attempt(const KvDispatchTable &t, const KvChoiceStep &step, KvWorld *w,
                                              Interp816 *c, uint8_t *m, const uint8_t *r, uint32_t b) {
  const uint32_t cycles = call(t, step, w, c, m, r, b);
  return cycles || (step.flags & KV_CHOICE_FINAL) ? int64_t(cycles) : -1;
}

// The steps of `mask` (bit i for steps[i], as looked up) in their order: the first that
// answers wins; -1 when none does. Inline, so that the looked-up walk has no frame of its own.
[[gnu::always_inline]] inline int64_t walk(const KvDispatchTable &t, const KvChoiceStep *steps, uint32_t mask,
                                           KvWorld *w, Interp816 *c, uint8_t *m, const uint8_t *r, uint32_t b) {
  for (; mask; mask &= mask - 1)
    if (const int64_t cycles = attempt(t, steps[__builtin_ctz(mask)], w, c, m, r, b); cycles >= 0) return cycles;
  return -1;
}

// Walks a choice: the first step that takes the PC wins (a final one's result stands even
// when it is 0); -1 when no final step answered. Under the default table (or one installed
// by PC) the steps that take the PC are looked up (s_wide_steps, s_tight_steps); another
// table of a test's own is asked step by step, as late as the walk reaches each (its owners
// may keep state).
int64_t choose(const KvDispatchTable &t, const KvChoiceStep *steps, uint32_t count, KvWorld *w, Interp816 *c,
               uint8_t *m, const uint8_t *r, uint32_t b) {
  const uint32_t pc = c->pc;
  // A PC that no step takes (the neighbour step's $B370, at every cell it declines for) is
  // answered before the walk's frame.
  if (looked_up(t, pc) && !(steps == t.wide ? s_wide_steps : s_tight_steps)[pc & 0xFFFF]) return -1;
  if (g_kv_dispatch.owners_current && &t == &g_kv_dispatch.table) {
    assert(owners_known(pc) &&
           "a PC's steps are read before they are made");
    assert((steps == t.wide || steps == t.tight) && "a choice of the installed table");
    return walk(t, steps, (steps == t.wide ? s_wide_steps : s_tight_steps)[pc & 0xFFFF], w, c, m, r, b);
  }
  for (uint32_t i = 0; i < count; ++i)
    if (takes(t, steps[i], pc))
      if (const int64_t cycles = attempt(t, steps[i], w, c, m, r, b); cycles >= 0) return cycles;
  return -1;
}

bool lone_row(uint32_t pc) {
  return !s_wide_steps[pc & 0xFFFF] && (s_row_alone[(pc & 0xFFFF) >> 3] >> (pc & 7) & 1);
}
KvDispatchStepFn lone_stage(uint32_t pc) { return g_kv_dispatch.table.rows[s_row[pc & 0xFFFF] - 1].callees[0].step; }

bool lone_kernel_at(uint32_t pc) {
  const uint8_t direct = s_direct[pc & 0xFFFF];
  return direct && direct < kDirectPair && !g_kv_dispatch.table.wide[direct - 1].stage.name;
}
const KvDispatchKernel &lone_kernel(uint32_t pc) { return *s_step_kernel[s_direct[pc & 0xFFFF] - 1]; }
bool pair_at(uint32_t pc) { return s_direct[pc & 0xFFFF] == kDirectPair; }

// The wide choice past its lone rows: the looked-up walk, else the general one, then the row.
// Out of line, so that the lone row's way (native_kernel) keeps no frame.
__attribute__((noinline)) uint32_t wide_kernel(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                               uint32_t budget) {
  const KvDispatchTable &t = g_kv_dispatch.table;
  const uint32_t pc = cpu->pc;
  if (!looked_up(t, pc)) {
    const int64_t r = choose(t, t.wide, t.wide_count, world, cpu, wram, rom, budget);
    return r >= 0 ? uint32_t(r) : row_step(t, world, cpu, wram, rom, budget);
  }
  const uint32_t mask = s_wide_steps[pc & 0xFFFF];
  if (mask && !s_row[pc & 0xFFFF]) {
    // No row at the PC (row_step answers 0 there): the last step's answer is the choice's,
    // whether it is final or not, so that it is the last call, made as a jump.
    const uint32_t top = 31 - __builtin_clz(mask);
    if (const int64_t r = walk(t, t.wide, mask & ~(1u << top), world, cpu, wram, rom, budget); r >= 0)
      return uint32_t(r);
    return call(t, t.wide[top], world, cpu, wram, rom, budget);
  }
  const int64_t r = walk(t, t.wide, mask, world, cpu, wram, rom, budget);
  return r >= 0 ? uint32_t(r) : row_step(t, world, cpu, wram, rom, budget);
}

// A stage then a kernel of the wide choice at a PC without a row (s_direct kDirectPair):
// the stage, and where it declines, the kernel as the last call. Its frame holds only the
// arguments and the kernel, for the one call between; the general walk's is larger. While
// the map is probed, the general walk answers.
__attribute__((noinline)) uint32_t pair_kernel(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                               uint32_t budget) {
  if (g_kv_dispatch.probing) return wide_kernel(world, cpu, wram, rom, budget);
  // Both read before the stage's call, which moves the record on.
  const PairCallees &pair = s_pairs[s_pair[cpu->pc & 0xFFFF] - 1];
  const KvDispatchKernel *kernel = pair.kernel;
  if (pair.stage)
    if (const uint32_t r = pair.stage(world, cpu, wram, rom, budget)) return r;
  return run_kernel(*kernel, world, cpu, wram, rom, budget);  // its probe test made above
}

// The per-PC choice among the stage kernels and native stages, in their fixed order, then
// the row at the PC. Under the owner tables the steps that take the PC are walked, without
// the frame of the general walk: the kernel step, the batch's chained steps and the
// stretches come here at every step they offer, and at the transport neighbour step's $B370
// (no step of the choice, its row one stage) twice at every cell the step declines for.
// That stage is called at once, and so is the one step of the choice at a PC without a row
// (most kernels' PCs), each as the last call (a jump: these ways have no frame); two steps
// at a PC without a row (the infrastructure kernel's) go to the small frame of pair_kernel.
uint32_t native_kernel(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget) {
  const KvDispatchTable &t = g_kv_dispatch.table;
  const uint32_t pc = cpu->pc;
  if (looked_up(t, pc)) {
    // The walk's PCs (a choice of more steps, a row) tested first: the direct ways pay the
    // tests, not the walk.
    if (const uint8_t direct = s_direct[pc & 0xFFFF]; direct) {
      if (direct < kDirectPair) return call(t, t.wide[direct - 1], world, cpu, wram, rom, budget);
      if (direct != kDirectLone) return pair_kernel(world, cpu, wram, rom, budget);
      return run(lone_stage(pc), world, cpu, wram, rom, budget);
    }
  }
  return wide_kernel(world, cpu, wram, rom, budget);
}

// The tight-budget choice (31 cycles or fewer).
uint32_t tight_kernel(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget) {
  const KvDispatchTable &t = g_kv_dispatch.table;
  const int64_t r = choose(t, t.tight, t.tight_count, world, cpu, wram, rom, budget);
  return r >= 0 ? uint32_t(r) : 0;
}

}  // namespace kv_dispatch_detail
