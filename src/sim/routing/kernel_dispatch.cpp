// Kernel dispatcher.
#include "sim/routing/kernel_dispatch.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "program/runtime.h"
#include "sim/world/guest_runtime.h"
#include "sim/world/guest_window.h"
#include "sim/world/world.h"
#include "sim/kernels/engine/engine.h"
#include "sim/kernels/infrastructure.h"
#include "sim/kernels/kernel_services.h"
#include "sim/kernels/zoning.h"
#include "sim/routine_kernels/math_kernels.h"
#include "sim/stages/crime_stage.h"
#include "sim/stages/land_stage.h"
#include "sim/stages/density_stage.h"
#include "sim/stages/power_stage.h"
#include "sim/stages/service_stage.h"
#include "sim/stages/smoothing_stage.h"
#include "sim/stages/sweep_stage.h"
#include "sim/stages/network_steps.h"
#include "sim/world/world_hook.h"
#include "sim/stages/zone_stages.h"
#include "base/env_switch.h"
#include "snes/wram_word.h"

namespace {

constexpr uint32_t kRomSize = 524288;

struct Stretch {
  uint16_t start, stop;
};
constexpr Stretch kStretches[] = {{0x9C77, 0x9CB0}, {0x9CDF, 0x9DC9}, {0x9EB0, 0x9F47}, {0xA040, 0xA09F},
                                  {0xA0C6, 0xA125}};

bool spatial_continuation_enabled() { return !KvSpatialContinuationReference(); }


bool cpu_ready(const Interp816 *cpu) {
  return cpu->k == 3 && cpu->db == 3 && !cpu->e && !cpu->d && !cpu->xf && !cpu->nmiWanted &&
         (!cpu->irqWanted || cpu->i);
}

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

// ---- The callee table ----------------------------------------------------------------------

// Postpass owns its two routines from entry to end.
bool postpass_range(uint32_t pc) { return (pc >= 0x88F3 && pc <= 0x894B) || (pc >= 0xB66A && pc <= 0xB6BC); }

// The choice at wide budgets: the kernels in their fixed order, with the stages that stand
// beside them; the rows follow.
constexpr KvChoiceStep kWide[] = {
    {.slot = KV_KERNEL_SWEEP},
    {.slot = KV_KERNEL_POSTPASS},
    {.slot = KV_KERNEL_ZONING, .stage = {"zoning_control", KvZoningControlStep}},
    {.first = 0x980E, .last = 0x9847, .stage = {"house_art", KvWorldGuestHouseArtStep}},
    {.first = 0x98B8, .last = 0x99BF, .stage = {"zone_art", KvWorldGuestZoneArtStep}},
    {.first = 0x9468, .last = 0x9468, .stage = {"zoning_quality", KvStageWithoutRom<KvZoningQualityStep>}},
    {.slot = KV_KERNEL_ZONING, .flags = KV_CHOICE_FINAL},
    {.slot = KV_KERNEL_SERVICE},
    {.slot = KV_KERNEL_SMOOTHING},
    {.slot = KV_KERNEL_DENSITY},
    {.slot = KV_KERNEL_POWER_TRAVERSAL, .flags = KV_CHOICE_FINAL | KV_CHOICE_YIELDS},
    {.slot = KV_KERNEL_LAND, .flags = KV_CHOICE_FINAL | KV_CHOICE_YIELDS},
    {.slot = KV_KERNEL_TRANSPORT, .flags = KV_CHOICE_FINAL | KV_CHOICE_YIELDS},
    {.slot = KV_KERNEL_INFRASTRUCTURE,
     .stage = {"infrastructure_step", KvStageWithoutRom<KvWorldGuestInfrastructureStep>}},
    {.slot = KV_KERNEL_INFRASTRUCTURE},
};

// The smoothing cell's begin and stencil stretches of both passes, for the tight choice.
bool smoothing_begin_range(uint32_t pc) {
  return (pc >= 0xA040 && pc <= 0xA049) || (pc >= 0xA0C6 && pc <= 0xA0CF);
}
bool smoothing_stencil_range(uint32_t pc) {
  return (pc >= 0xA04A && pc <= 0xA089) || (pc >= 0xA0D0 && pc <= 0xA10F);
}

// The choice at tight budgets (31 cycles or fewer): no rows.
constexpr KvChoiceStep kTight[] = {
    {.first = 0x980E, .last = 0x9847, .stage = {"house_art", KvWorldGuestHouseArtStep}},
    {.first = 0x98B8, .last = 0x99BF, .stage = {"zone_art", KvWorldGuestZoneArtStep}},
    {.slot = KV_KERNEL_ZONING, .flags = KV_CHOICE_FINAL},
    {.slot = KV_KERNEL_SERVICE},
    {.slot = KV_KERNEL_SMOOTHING},
    {.slot = KV_KERNEL_DENSITY, .flags = KV_CHOICE_FINAL},
    {.slot = KV_KERNEL_POWER_TRAVERSAL, .flags = KV_CHOICE_FINAL},
    {.slot = KV_KERNEL_LAND, .flags = KV_CHOICE_FINAL},
    {.slot = KV_KERNEL_INFRASTRUCTURE, .flags = KV_CHOICE_FINAL},
    {.slot = KV_KERNEL_TRANSPORT, .flags = KV_CHOICE_FINAL},
    {.first = 0xA040, .last = 0xA0CF, .at = smoothing_begin_range,
     .stage = {"diffusion_begin", KvStageWithoutRom<diffusion_begin>}, .flags = KV_CHOICE_FINAL},
    {.first = 0xA04A, .last = 0xA10F, .at = smoothing_stencil_range,
     .stage = {"diffusion_stencil", KvStageWithoutRom<diffusion_stencil>}, .flags = KV_CHOICE_FINAL},
};
static_assert(std::size(kWide) <= kKvChoiceStepsMax && std::size(kTight) <= kKvChoiceStepsMax);

// The stage files whose rows make the table.
const KvStageRows *const kStageFiles[] = {&kKvServiceStageRows, &kKvSweepStageRows,  &kKvHousingStageRows,
                                          &kKvZoneArtStageRows, &kKvCrimeStageRows,  &kKvDensityStageRows,
                                          &kKvLandStageRows,    &kKvSmoothingStageRows, &kKvPowerStageRows,
                                          &kKvNetworkStageRows};

// Whether row a stands before row b: by PC, and rows of one PC by falling class.
bool row_before(const KvStageRow &a, const KvStageRow &b) {
  return a.first != b.first ? a.first < b.first : a.min_class > b.min_class;
}

// The dispatcher's table. Every stage kernel is one file under sim/kernels/ that defines
// its record (a KvDispatchKernel named kKv<Name>Kernel, declared in
// sim/kernels/kernel_services.h: a descriptor and a KvKernel for the table-driven engine,
// or the three functions of a hand-written kernel) and takes its slot on one line below.
// Adding a kernel = its file + its line here. Nothing else in the program routes a
// kernel's addresses: the paths below, the frame executor, the lanes and the construction
// job all ask this table. A slot without a line owns nothing. A native stage is a row in
// its stage file (KvStageRows), listed once in kStageFiles.
KvDispatchTable default_table() {
  KvDispatchTable t{};
  // Stage kernels.
  t.postpass = kKvPostpassKernel;
  t.land = kKvLandKernel;
  t.tile_lookup = kKvTileLookupKernel;
  t.sweep = kKvSweepKernel;
  t.power_traversal = kKvPowerTraversalKernel;
  t.transport = kKvTransportKernel;
  t.infrastructure = kKvInfrastructureKernel;
  t.zoning = kKvZoningKernel;
  t.service = kKvServiceKernel;
  t.smoothing = kKvSmoothingKernel;
  t.density = kKvDensityKernel;
  // The choices.
  std::copy(std::begin(kWide), std::end(kWide), t.wide);
  t.wide_count = uint8_t(std::size(kWide));
  std::copy(std::begin(kTight), std::end(kTight), t.tight);
  t.tight_count = uint8_t(std::size(kTight));
  // The native stages' rows, gathered from their files into PC order.
  for (const KvStageRows *file : kStageFiles)
    for (uint32_t i = 0; i < file->count; ++i) {
      if (t.row_count == kKvStageRowsMax) {
        std::fprintf(stderr, "kernel dispatch: more than %u stage rows\n", unsigned(kKvStageRowsMax));
        std::abort();
      }
      t.rows[t.row_count++] = file->rows[i];
    }
  std::stable_sort(t.rows, t.rows + t.row_count, row_before);
  if (const int32_t bad = KvDispatchStageRowsDisorder(t.rows, t.row_count); bad >= 0) {
    std::fprintf(stderr, "kernel dispatch: the stage row at $%04X overlaps the one before it\n",
                 unsigned(t.rows[bad].first));
    std::abort();
  }
  return t;
}

const KvDispatchTable s_default = default_table();
KvDispatchTable s_table = s_default;
const uint8_t *s_bound_rom = nullptr;
uint32_t s_bound_rom_size = 0;

// The table's member and the bank of each slot.
constexpr KvDispatchKernel KvDispatchTable::*kSlots[KV_KERNEL_SLOTS] = {
    &KvDispatchTable::postpass,        &KvDispatchTable::sweep,     &KvDispatchTable::zoning,
    &KvDispatchTable::service,         &KvDispatchTable::smoothing, &KvDispatchTable::density,
    &KvDispatchTable::power_traversal, &KvDispatchTable::land,      &KvDispatchTable::transport,
    &KvDispatchTable::infrastructure,  &KvDispatchTable::tile_lookup};
constexpr uint8_t kSlotBank[KV_KERNEL_SLOTS] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1};

// Binds the engine kernels of `t`, but none that `done` (when given) has bound already, so
// that a kernel in both tables decodes once and reports a disagreement once.
void bind(const KvDispatchTable &t, const KvDispatchTable *done = nullptr) {
  if (!s_bound_rom) return;
  for (auto slot : kSlots) {
    const KvDispatchKernel &k = t.*slot;
    bool bound = false;
    if (done)
      for (auto other : kSlots) bound = bound || ((*done).*other).engine == k.engine;
    if (k.engine && k.descriptor && !bound) KvKernelBind(k.engine, k.descriptor, s_bound_rom, s_bound_rom_size);
  }
}

bool owns(const KvDispatchKernel &k, uint32_t pc) {
  if (k.owns) return k.owns(pc);
  if (k.engine) return k.engine->enabled && pc <= 0xFFFF && KvKernelOwns(k.engine, uint16_t(pc));
  return false;
}

// The owners of every bank-3 PC under the default table (or one installed by PC), one
// lookup in place of asking each kernel: bit `slot` of s_owners[pc] is set when that kernel
// owns pc, and s_single[pc] is 1 + the slot whose single-instruction step takes pc (0:
// none), and s_row[pc] is 1 + the index of the first native stages' row at pc (0: none).
// Forgotten with the map of the PCs below and at the same times, since a kernel's ownership
// follows its binding, and made again a PC at a time (s_owners_known) where a step first
// meets it: the steps that read it (the map's probe, the stretch, the single-instruction
// step) make their PC's first.
uint16_t s_owners[65536];
uint8_t s_single[65536];
uint8_t s_row[65536];
// The steps of the wide and the tight choice that take each PC (bit i: step i), made with
// the owners: the choice walks these alone.
uint16_t s_wide_steps[65536];
uint16_t s_tight_steps[65536];
static_assert(kKvChoiceStepsMax <= 16, "a choice's steps are one 16-bit mask a PC");
uint8_t s_owners_known[65536 / 8];
bool s_owners_current = false;

bool owned(KvKernelSlot slot, uint32_t pc) {
  if (s_owners_current) {
    assert((s_owners_known[(pc & 0xFFFF) >> 3] >> (pc & 7) & 1) && "a PC's owners are read before they are made");
    return s_owners[pc & 0xFFFF] >> slot & 1;
  }
  return owns(s_table.*kSlots[slot], pc);
}

// The order in which the single-instruction step asks the kernels, with an active world.
constexpr KvKernelSlot kSingleOrder[] = {KV_KERNEL_ZONING,  KV_KERNEL_SERVICE,         KV_KERNEL_SMOOTHING,
                                         KV_KERNEL_POWER_TRAVERSAL, KV_KERNEL_DENSITY, KV_KERNEL_LAND,
                                         KV_KERNEL_INFRASTRUCTURE,  KV_KERNEL_TRANSPORT};

// The first row of `t` at PC whatever the class, found in the sorted rows; null: none.
const KvStageRow *search_row(const KvDispatchTable &t, uint32_t pc) {
  const KvStageRow *const end = t.rows + t.row_count;
  const KvStageRow *row =
      std::upper_bound(t.rows, end, pc, [](uint32_t p, const KvStageRow &r) { return p < r.first; });
  if (row == t.rows) return nullptr;
  --row;
  while (row > t.rows && row[-1].first == row->first) --row;
  if (pc > row->last || (row->at && !row->at(pc))) return nullptr;
  return row;
}

uint16_t choice_steps(const KvDispatchTable &t, const KvChoiceStep *steps, uint32_t count, uint32_t pc);

// Makes the owners of one PC (see s_owners).
__attribute__((noinline)) void make_owners(uint32_t pc) {
  uint16_t mask = 0;
  for (uint32_t slot = 0; slot < KV_KERNEL_SLOTS; ++slot)
    if (kSlotBank[slot] == 3 && slot != KV_KERNEL_POSTPASS && owns(s_table.*kSlots[slot], pc))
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
  s_single[pc] = single;
  const KvStageRow *row = search_row(s_table, pc);
  s_row[pc] = row ? uint8_t(1 + (row - s_table.rows)) : 0;
  s_owners_known[pc >> 3] |= uint8_t(1u << (pc & 7));
  s_wide_steps[pc] = choice_steps(s_table, s_table.wide, s_table.wide_count, pc);
  s_tight_steps[pc] = choice_steps(s_table, s_table.tight, s_table.tight_count, pc);
}

// The owners of `pc` (bank 3) made, where the owner table is kept (see default_maps).
inline void know_owners(uint32_t pc) {
  pc &= 0xFFFF;
  if (s_owners_current && !(s_owners_known[pc >> 3] >> (pc & 7) & 1)) make_owners(pc);
}

// While a PC's bit of the map is made (see may_take), every callee the choice would call counts
// as reached and declines, so that nothing runs.
bool s_probing = false;
bool s_probe_reached = false;

uint32_t run(KvDispatchStepFn fn, KvWorld *w, Interp816 *c, uint8_t *m, const uint8_t *r, uint32_t b) {
  if (s_probing) {
    s_probe_reached = s_probe_reached || fn;
    return 0;
  }
  return fn ? fn(w, c, m, r, b) : 0;
}
// A kernel's step within the choice, whose entry (preconditions) has checked the record.
uint32_t run(const KvDispatchKernel &k, KvWorld *w, Interp816 *c, uint8_t *m, const uint8_t *r, uint32_t b) {
  if (s_probing) {
    s_probe_reached = s_probe_reached || k.step || k.engine;
    return 0;
  }
  if (k.step) return k.step(w, c, m, r, b);
  return k.engine ? KvKernelStepChecked(k.engine, w, c, m, r, kRomSize, b) : 0;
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
  if (s_owners_current && &t == &s_table) {
    assert((s_owners_known[(pc & 0xFFFF) >> 3] >> (pc & 7) & 1) && "a PC's row is read before it is made");
    const uint8_t row = s_row[pc & 0xFFFF];
    return row ? &t.rows[row - 1] : nullptr;
  }
  return search_row(t, pc);
}

// The native stages' row at PC for the world's class: its stages in order, then the kernel
// it stands before where the row says so.
uint32_t row_step(const KvDispatchTable &t, KvWorld *w, Interp816 *c, uint8_t *m, const uint8_t *r, uint32_t b) {
  const uint32_t pc = c->pc;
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

// Walks a choice: the first step that takes the PC wins (a final one's result stands even
// when it is 0); -1 when no final step answered. Under the default table (or one installed
// by PC) the steps that take the PC are looked up (s_wide_steps, s_tight_steps); another
// table of a test's own is asked step by step, as late as the walk reaches each (its owners
// may keep state).
int64_t choose(const KvDispatchTable &t, const KvChoiceStep *steps, uint32_t count, KvWorld *w, Interp816 *c,
               uint8_t *m, const uint8_t *r, uint32_t b) {
  const uint32_t pc = c->pc;
  auto attempt = [&](const KvChoiceStep &step) -> int64_t {
    const uint32_t cycles =
        step.stage.name ? run(step.stage.step, w, c, m, r, b) : run(t.*kSlots[step.slot], w, c, m, r, b);
    return cycles || (step.flags & KV_CHOICE_FINAL) ? int64_t(cycles) : -1;
  };
  if (s_owners_current && &t == &s_table) {
    assert((s_owners_known[(pc & 0xFFFF) >> 3] >> (pc & 7) & 1) && "a PC's steps are read before they are made");
    assert((steps == t.wide || steps == t.tight) && "a choice of the installed table");
    for (uint32_t mask = (steps == t.wide ? s_wide_steps : s_tight_steps)[pc & 0xFFFF]; mask; mask &= mask - 1)
      if (const int64_t cycles = attempt(steps[__builtin_ctz(mask)]); cycles >= 0) return cycles;
    return -1;
  }
  for (uint32_t i = 0; i < count; ++i)
    if (takes(t, steps[i], pc))
      if (const int64_t cycles = attempt(steps[i]); cycles >= 0) return cycles;
  return -1;
}

// The per-PC choice among the stage kernels and native stages, in their fixed order, then
// the row at the PC.
uint32_t native_kernel(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget) {
  const KvDispatchTable &t = s_table;
  const int64_t r = choose(t, t.wide, t.wide_count, world, cpu, wram, rom, budget);
  if (r >= 0) return uint32_t(r);
  return row_step(t, world, cpu, wram, rom, budget);
}

// The tight-budget choice (31 cycles or fewer).
uint32_t tight_kernel(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget) {
  const KvDispatchTable &t = s_table;
  const int64_t r = choose(t, t.tight, t.tight_count, world, cpu, wram, rom, budget);
  return r >= 0 ? uint32_t(r) : 0;
}

bool in_stretch_continuation(uint16_t pc) {
  return owned(KV_KERNEL_LAND, pc) || owned(KV_KERNEL_TRANSPORT, pc) || pc == 0x9D30 || (pc >= 0xA040 && pc <= 0xA09B) ||
         (pc >= 0xA0C6 && pc <= 0xA121);
}

uint32_t run_stretch(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget,
                     uint16_t stop) {
  KvKernelFrame frame{world, cpu, wram, rom, KvWorldGuest{}};
  void *const saved_user = cpu->user;
  const Interp816Read saved_read = cpu->read;
  const Interp816Write saved_write = cpu->write;
  const Interp816ReadWord saved_rw = cpu->readWord;
  const Interp816WriteWord saved_ww = cpu->writeWord;
  cpu->user = &frame;
  cpu->read = kernel_read;
  cpu->write = kernel_write;
  cpu->readWord = nullptr;
  cpu->writeWord = nullptr;
  uint32_t sum = 0;
  do {
    KvWorldGuestStepPrepared(world, cpu, wram);
    if (cpu->pc == stop) break;
    uint32_t r = 0;
    const uint16_t pc = cpu->pc;
    know_owners(pc);
    if (spatial_continuation_enabled() && cpu_ready(cpu) && !cpu->waiting && !cpu->stopped &&
        in_stretch_continuation(pc))
      r = native_kernel(world, cpu, wram, rom, budget - sum);
    if (!r && ((pc == 0x9DCA && budget - sum > 192) || ((pc == 0xA04A || pc == 0xA0D0) && budget - sum > 160)))
      r = KvWorldGuestFastStep(world, cpu, wram, rom, kRomSize);
    if (!r) {
      KvWorldGuestBeginPrepared(&frame.window, world, cpu, rom, kRomSize);
      r = KvProgramStep(cpu);
      if (!r) {
        if (cpu->k == 3) KvWorldGuestInterpreterCount(cpu->pc);
        r = KvProgramExecute(cpu);
      }
      frame.window = KvWorldGuest{};
    }
    sum += r;
  } while (cpu->pc != stop && sum + 12 < budget);
  cpu->user = saved_user;
  cpu->read = saved_read;
  cpu->write = saved_write;
  cpu->readWord = saved_rw;
  cpu->writeWord = saved_ww;
  return sum;
}

// ---- The map of the PCs some callee may take ----------------------------------------------
//
// One bit per bank-3 PC: set where the choice above (either budget path, a stretch) would
// call any callee at all. A PC without it is declined at once, without walking the
// choice. A PC's bit is made by walking the choice at that PC with the callees answering
// "reached" (s_probing), the first time a step asks about it (s_map_known), for the
// default table only (a table a test installs may own PCs by state of its own, unless it is
// installed by PC); every bit is forgotten whenever a kernel is bound or released, since the
// kernels' ownership follows their binding. (The answer depends on the table and the
// kernels' binding alone, not on the world or the record.)
uint8_t s_map[65536 / 8];
uint8_t s_map_known[65536 / 8];
bool s_map_current = false;
bool s_maps_kept = true;  // the installed table is the default one or installed by PC
uint32_t s_map_generation = 0;

__attribute__((noinline)) void make_map_bit(KvWorld *world, uint32_t pc) {
  know_owners(pc);
  Interp816 probe{};
  probe.k = probe.db = 3;
  probe.pc = uint16_t(pc);
  s_probing = true;
  s_probe_reached = false;
  native_kernel(world, &probe, nullptr, nullptr, 4096);
  tight_kernel(world, &probe, nullptr, nullptr, 31);
  s_probing = false;
  bool take = s_probe_reached;
  for (const Stretch &st : kStretches) take = take || st.start == pc;
  if (take) s_map[pc >> 3] |= uint8_t(1u << (pc & 7));
  s_map_known[pc >> 3] |= uint8_t(1u << (pc & 7));
}

// Forgets the map and the owner table (both are made again a PC at a time).
__attribute__((noinline)) void forget_maps() {
  std::memset(s_map, 0, sizeof s_map);
  std::memset(s_map_known, 0, sizeof s_map_known);
  std::memset(s_owners_known, 0, sizeof s_owners_known);
  s_owners_current = true;
  s_map_generation = KvKernelBindGeneration();
  s_map_current = true;
}

// Brings the map and the owner table up to date with the kernels' binding; false while a
// table of a test's own is installed (neither is kept for it) other than by PC.
bool default_maps() {
  if (!s_maps_kept) return false;
  if (!s_map_current || s_map_generation != KvKernelBindGeneration()) forget_maps();
  return true;
}

// False only where no callee can take K:PC (bank 3). Where it may, the PC's owners are made.
bool may_take(KvWorld *world, uint16_t pc) {
  if (!default_maps()) return true;
  if (!(s_map_known[pc >> 3] >> (pc & 7) & 1)) make_map_bit(world, pc);
  return s_map[pc >> 3] >> (pc & 7) & 1;
}

bool preconditions(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram, const uint8_t *rom,
                   uint32_t rom_size, uint32_t budget) {
  return world && cpu && wram && rom && rom_size == kRomSize && budget && cpu_ready(cpu);
}

}  // namespace

uint8_t kernel_read(void *user, uint32_t a) {
  KvKernelFrame *f = static_cast<KvKernelFrame *>(user);
  uint8_t v;
  if (KvWorldGuestRead(&f->window, a, &v)) return v;
  const uint32_t bank = (a >> 16) & 0xFF;
  if (bank == 0x7E || bank == 0x7F) return f->wram[a - 0x7E0000];
  if (a & 0x8000) return f->rom[(bank & 0x0F) * 0x8000 + (a & 0x7FFF)];
  return f->wram[a & 0xFFFF];
}

void kernel_write(void *user, uint32_t a, uint8_t v) {
  KvKernelFrame *f = static_cast<KvKernelFrame *>(user);
  if (KvWorldGuestWrite(&f->window, a, v)) return;
  const uint32_t bank = (a >> 16) & 0xFF;
  if (bank == 0x7E || bank == 0x7F) {
    f->wram[a - 0x7E0000] = v;
  } else if (!(a & 0x8000)) {
    f->wram[a & 0xFFFF] = v;
  }
}

namespace {

// The kernel step past its map: kept out of line, so that the many steps the map declines
// do not pay for the frame of the whole choice.
__attribute__((noinline)) uint32_t kernel_step(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                               uint32_t rom_size, uint32_t budget) {
  if (!preconditions(world, cpu, wram, rom, rom_size, budget)) return 0;
  const KvDispatchTable &t = s_table;
  const uint32_t pc = cpu->pc;
  uint32_t r;
  if (postpass_range(pc) && (r = run(t.postpass, world, cpu, wram, rom, budget))) return r;
  if (owned(KV_KERNEL_SWEEP, pc) && (r = run(t.sweep, world, cpu, wram, rom, budget))) return r;
  if (world->active != 1) return 0;
  if (budget <= 31) return tight_kernel(world, cpu, wram, rom, budget);
  if ((r = native_kernel(world, cpu, wram, rom, budget))) return r;
  for (const Stretch &s : kStretches)
    if (cpu->pc == s.start) return run_stretch(world, cpu, wram, rom, budget, s.stop);
  return 0;
}

__attribute__((noinline)) uint32_t instruction_step(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom) {
  const KvDispatchTable &t = s_table;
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

}  // namespace

uint32_t KvWorldGuestKernelStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                                uint32_t budget) {
  static const bool diagnostics = KV_SWITCH_ON("KV_KERNEL_LAYOUT");
  if (diagnostics && world && cpu && wram) layout(world, cpu, wram, rom_size, budget);
  // The map first: most PCs are declined by it alone.
  if (!world || !cpu || cpu->k != 3 || !may_take(world, cpu->pc)) return 0;
  return kernel_step(world, cpu, wram, rom, rom_size, budget);
}

uint32_t KvWorldGuestBatchStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                               uint32_t budget) {
  uint32_t r = KvWorldGuestKernelStep(world, cpu, wram, rom, rom_size, budget);
  if (!r) return 0;
  while (r + 32 < budget) {
    if (cpu->k == 3 && (cpu->pc == 0xA02F || cpu->pc == 0xA0B5 || cpu->pc == 0xA14D || cpu->pc == 0xA1CC)) return r;
    // A chained step starts only where the dispatcher's own entry conditions still hold.
    if (!cpu_ready(cpu) || cpu->waiting || cpu->stopped || !may_take(world, cpu->pc)) return r;
    const uint32_t n = native_kernel(world, cpu, wram, rom, budget - r);
    if (!n) return r;
    r += n;
  }
  return r;
}

uint32_t KvWorldGuestInstructionStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                     uint32_t rom_size) {
  if (!world || !cpu || !wram || !rom || rom_size != kRomSize || cpu->nmiWanted || (cpu->irqWanted && !cpu->i))
    return 0;
  if (cpu->k == 3 && default_maps()) {  // the owner table: one lookup
    know_owners(cpu->pc);
    const uint8_t single = s_single[cpu->pc];
    if (!single) return 0;
    const KvKernelSlot slot = KvKernelSlot(single - 1);
    if (slot != KV_KERNEL_POSTPASS && slot != KV_KERNEL_SWEEP && world->active != 1) return 0;
    return run_one(s_table.*kSlots[slot], world, cpu, wram, rom);
  }
  return instruction_step(world, cpu, wram, rom);
}

const KvDispatchTable *KvDispatchDefaultTable(void) { return &s_default; }

bool KvSpatialContinuationReference(void) { return KV_SWITCH_ON("KV_SPATIAL_CONTINUATION_REFERENCE"); }

void KvDispatchInstall(const KvDispatchTable *table) {
  s_table = table ? *table : s_default;
  s_maps_kept = !table || table == &s_default;
  s_map_current = false;
  s_owners_current = false;
  bind(s_table);
}

void KvDispatchInstallByPc(const KvDispatchTable *table) {
  KvDispatchInstall(table);
  s_maps_kept = true;
}

void KvDispatchBindRom(const uint8_t *rom, uint32_t rom_size) {
  if (!rom) {  // forgets the image; its kernels keep their decode until the next one
    s_bound_rom = nullptr;
    s_bound_rom_size = 0;
    return;
  }
  s_bound_rom = rom;
  s_bound_rom_size = rom_size;
  bind(s_default);
  bind(s_table, &s_default);
}

bool KvDispatchOwns(KvKernelSlot slot, uint8_t bank, uint16_t pc) {
  if (slot >= KV_KERNEL_SLOTS || bank != kSlotBank[slot]) return false;
  if (slot == KV_KERNEL_POSTPASS) return postpass_range(pc);
  return owns(s_table.*kSlots[slot], pc);
}

uint32_t KvDispatchKernelStep(KvKernelSlot slot, KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                              uint32_t rom_size, uint32_t budget) {
  if (!cpu || !KvDispatchOwns(slot, cpu->k, cpu->pc)) return 0;
  const KvDispatchKernel &k = s_table.*kSlots[slot];
  if (k.step) return rom_size == kRomSize ? k.step(world, cpu, wram, rom, budget) : 0;
  return k.engine ? KvKernelStep(k.engine, world, cpu, wram, rom, rom_size, budget) : 0;
}

bool KvDispatchRunsWithoutWorld(uint8_t bank, uint16_t pc) {
  return KvDispatchOwns(KV_KERNEL_POSTPASS, bank, pc) || KvDispatchOwns(KV_KERNEL_SWEEP, bank, pc);
}

uint32_t KvDispatchSetStage(KvDispatchTable *table, const char *name, KvDispatchStepFn step) {
  if (!table || !name) return 0;
  uint32_t set = 0;
  auto visit = [&](KvStageCallee &callee) {
    if (callee.name && !std::strcmp(callee.name, name)) {
      callee.step = step;
      ++set;
    }
  };
  for (uint32_t i = 0; i < table->wide_count; ++i) visit(table->wide[i].stage);
  for (uint32_t i = 0; i < table->tight_count; ++i) visit(table->tight[i].stage);
  for (uint32_t i = 0; i < table->row_count; ++i)
    for (KvStageCallee &callee : table->rows[i].callees) visit(callee);
  return set;
}

const KvStageKernelCalls &KvDispatchStageKernels(void) {
  static constexpr KvStageKernelCalls kCalls = {
      .zoning_owns = KvZoningOwns,
      .zoning_control = KvZoningControlStep,
      .zoning_quality = KvZoningQualityStep,
      .zoning_accelerated = KvZoningAcceleratedStep,
      .zone_control_reference = KvZoneControlReference,
      .math_rng_owns = KvMathRngOwns,
      .math_divide_owns = KvMathDivideOwns,
      .math_batch = KvMathBatchStep,
      .infrastructure_reference = KvInfrastructureReference,
  };
  return kCalls;
}

KvDispatchStepFn KvDispatchDefaultStage(const char *name) {
  if (!name) return nullptr;
  const KvDispatchTable &t = s_default;
  auto named = [name](const KvStageCallee &callee) { return callee.name && !std::strcmp(callee.name, name); };
  for (uint32_t i = 0; i < t.row_count; ++i)
    for (const KvStageCallee &callee : t.rows[i].callees)
      if (named(callee)) return callee.step;
  for (uint32_t i = 0; i < t.wide_count; ++i)
    if (named(t.wide[i].stage)) return t.wide[i].stage.step;
  for (uint32_t i = 0; i < t.tight_count; ++i)
    if (named(t.tight[i].stage)) return t.tight[i].stage.step;
  return nullptr;
}

const KvStageRow *KvDispatchStageRowAt(const KvDispatchTable *table, uint16_t pc, uint32_t size_class) {
  if (!table) return nullptr;
  const KvStageRow *row = search_row(*table, pc);
  if (!row) return nullptr;
  const KvStageRow *const end = table->rows + table->row_count;
  while (row->min_class > size_class && row + 1 < end && row[1].first == row->first) ++row;
  return row->min_class > size_class ? nullptr : row;
}

int32_t KvDispatchStageRowsDisorder(const KvStageRow *rows, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const KvStageRow &b = rows[i];
    if (b.first > b.last) return int32_t(i);
    if (i == 0) continue;
    const KvStageRow &a = rows[i - 1];
    const bool follows = a.first == b.first ? a.last == b.last && a.min_class > b.min_class : a.last < b.first;
    if (!follows) return int32_t(i);
  }
  return -1;
}
