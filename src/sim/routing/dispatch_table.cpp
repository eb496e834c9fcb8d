// The dispatcher's table: the kernel choices at wide and tight budgets, the default table with
// its kernel slots and the native stages' rows gathered from their files in PC order, the
// binding of the engine kernels to the ROM image, and the lookups of a table's rows and stages.
#include "sim/routing/dispatch_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "sim/kernels/engine/engine_run.h"
#include "sim/kernels/infrastructure.h"
#include "sim/kernels/kernel_services.h"
#include "sim/kernels/zoning.h"
#include "sim/routine_kernels/math_kernels.h"
#include "sim/stages/crime_stage.h"
#include "sim/stages/density_stage.h"
#include "sim/stages/land_stage.h"
#include "sim/stages/network_steps.h"
#include "sim/stages/power_stage.h"
#include "sim/stages/service_stage.h"
#include "sim/stages/smoothing_stage.h"
#include "sim/stages/sweep_stage.h"
#include "sim/stages/zone_stages.h"
#include "sim/world/world_hook.h"

namespace kv_dispatch_detail {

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
    {.first = 0x98B8, .last = 0x99BF, .stage = {"zone_art", KvStageWholeRom<KvWorldGuestZoneArtStep>}},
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
    {.first = 0x98B8, .last = 0x99BF, .stage = {"zone_art", KvStageWholeRom<KvWorldGuestZoneArtStep>}},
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

KvDispatchState made_state() {
  const KvDispatchTable t = default_table();
  return KvDispatchState{.built = t, .table = t};
}

KvDispatchState g_kv_dispatch = made_state();

// Binds the engine kernels of `t`, but none that `done` (when given) has bound already, so
// that a kernel in both tables decodes once and reports a disagreement once.
void bind(const KvDispatchTable &t, const KvDispatchTable *done) {
  if (!g_kv_dispatch.bound_rom) return;
  for (auto slot : kSlots) {
    const KvDispatchKernel &k = t.*slot;
    bool bound = false;
    if (done)
      for (auto other : kSlots) bound = bound || ((*done).*other).engine == k.engine;
    if (k.engine && k.descriptor && !bound)
      KvKernelBind(k.engine, k.descriptor, g_kv_dispatch.bound_rom, g_kv_dispatch.bound_rom_size);
  }
}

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

}  // namespace kv_dispatch_detail

using namespace kv_dispatch_detail;

const KvDispatchTable *KvDispatchDefaultTable(void) { return &g_kv_dispatch.built; }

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
  const KvDispatchTable &t = g_kv_dispatch.built;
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
