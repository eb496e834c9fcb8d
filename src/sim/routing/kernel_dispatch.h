// The kernel dispatcher: decides which native stage or stage kernel owns the guest PC,
// runs it within a budget of guest cycles and returns the cycles used (0: the host runs
// the game's code). A few routine stretches that no native code covers run through the
// translated program on the dispatcher's own bus, so that their world accesses go through
// its guest window and the per-instruction world hook.
#pragma once

#include <cstdint>

#include "sim/world/guest_window.h"
#include "sim/world/stage_contract.h"
#include "sim/world/world.h"
#include "snes/cpu.h"

// ---- What the dispatcher calls ---------------------------------------------------------------
//
// Every callee in one table, in the calling convention of the dispatcher (the ROM is the
// 512 KiB image; callees that take none ignore it). The default table (dispatch_table.cpp)
// holds the stage kernels that are built, the kernel choices and the native stages' rows
// that the stage files declare; an empty slot owns nothing and a stage without a step
// counts as declining. Tests install their own (a copy of the default with their doubles
// set by name, KvDispatchSetStage).
//
// The frame executor, the lanes and the construction job never test a kernel's addresses
// themselves: they ask the dispatcher (KvDispatchChainStep, KvDispatchLaneSite,
// KvDispatchChainClaims, KvDispatchOwns, KvDispatchRunsWithoutWorld), so that a kernel is
// routed from its slot or its row alone.

// The callee, row and kernel types and the step function types are the contract's
// (sim/world/stage_contract.h).

// One step of the kernel choice, tried in order before the rows: a kernel slot's own step
// where the slot owns the PC, or a stage where a slot owns the PC or the PC lies in a range.
enum KvChoiceFlags : uint8_t {
  KV_CHOICE_FINAL = 1,   // its result stands even when it is 0
  KV_CHOICE_YIELDS = 2,  // the kernel leaves the PCs of a row standing before it to the row
};
struct KvChoiceStep {
  int8_t slot = -1;                   // the kernel slot that must own the PC; -1: the PCs below
  uint16_t first = 0, last = 0;       // with slot -1: the PCs (with `at`, the sites within)
  bool (*at)(uint32_t pc) = nullptr;
  KvStageCallee stage = {};           // no name: the slot's kernel itself
  uint8_t flags = 0;                  // KvChoiceFlags
};

constexpr uint32_t kKvChoiceStepsMax = 16;
constexpr uint32_t kKvStageRowsMax = 80;

struct KvDispatchTable {
  // Stage kernels, by slot. Postpass owns its fixed ranges (the dispatcher tests them; its
  // owns is not consulted); tile lookup is the bank-$01 kernel of the single-instruction step.
  KvDispatchKernel postpass, sweep, zoning, service, smoothing, density, power_traversal, land, transport,
      infrastructure, tile_lookup;
  // The choice at budgets above 31 cycles (`wide`) and at 31 or fewer (`tight`). Only the
  // wide choice goes on to the rows.
  KvChoiceStep wide[kKvChoiceStepsMax], tight[kKvChoiceStepsMax];
  uint8_t wide_count, tight_count;
  // The native stages' rows, in PC order.
  KvStageRow rows[kKvStageRowsMax];
  uint8_t row_count;
};

// The table of the built callees.
const KvDispatchTable *KvDispatchDefaultTable(void);
// Installs a table (copied; its engine kernels are bound to the last ROM image bound); null
// restores the default.
void KvDispatchInstall(const KvDispatchTable *table);
// Installs a table whose owners answer by the PC alone, as the default table's do between
// binds: the dispatcher keeps its per-PC lookups for it (made again a PC at a time from the
// install on) as it does for the default table. A test that gives one table both ways sees
// the lookups route every PC as the walk of the table does; it installs it again wherever
// its owners change.
void KvDispatchInstallByPc(const KvDispatchTable *table);
// Binds the engine kernels of the default and the installed table to the ROM image (the
// host does it when the United States image is identified). Null forgets the image (later
// installs bind nothing).
void KvDispatchBindRom(const uint8_t *rom, uint32_t rom_size);

// Sets the step of every stage of that name in the table (its choices and its rows);
// returns how many it set.
uint32_t KvDispatchSetStage(KvDispatchTable *table, const char *name, KvDispatchStepFn step);
// The row of the table that takes PC at a world of the class (null: none).
const KvStageRow *KvDispatchStageRowAt(const KvDispatchTable *table, uint16_t pc, uint32_t size_class);
// Where `rows` break their order: the index of the first row that does not follow the one
// before it (overlaps it, or stands before it), or -1 when they are in order.
int32_t KvDispatchStageRowsDisorder(const KvStageRow *rows, uint32_t count);

// Whether the kernel in `slot` owns K:PC (the slot's bank included; Postpass: its fixed ranges).
bool KvDispatchOwns(KvKernelSlot slot, uint8_t bank, uint16_t pc);
// The kernel in `slot` at the CPU's K:PC within the budget, when it owns it; 0 = not taken.
uint32_t KvDispatchKernelStep(KvKernelSlot slot, KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                              uint32_t rom_size, uint32_t budget);
// Whether K:PC belongs to a kernel that also runs while the large world is not active
// (Postpass, Sweep: on the game's own tables).
bool KvDispatchRunsWithoutWorld(uint8_t bank, uint16_t pc);

// ---- The step chain ---------------------------------------------------------------------------
//
// The native steps that the frame executor (its kernel chain) and the development and city
// lanes offer a guest step to, before the translated program: one constant table
// (step_chain.cpp), each row a condition (the banks and PCs it names, or a kernel slot's
// ownership), a callee, the budget it runs within and the modes it serves. One call walks
// it in the table's order; a per-PC map of the rows whose PCs match keeps the walk to the
// rows that can take the step.

struct KvDevelopment;

enum KvStepMode : uint8_t {
  KV_STEP_FRAME = 1,        // the frame executor's kernel chain
  KV_STEP_DEVELOPMENT = 2,  // the development lane
  KV_STEP_CITY = 4,         // the city lane
};

// What one step is run with. The budgets of 0 keep the rows of their kind from running.
struct KvStepContext {
  KvWorld *world;
  Interp816 *cpu;
  uint8_t *wram;
  const uint8_t *rom;
  uint32_t rom_size;
  KvDevelopment *development;
  uint64_t *development_calls;  // + 1 at every call of the native development batch (null: none)
  uint32_t line_budget;         // the line horizon's budget (the frame's sprite, tile and wait steps)
  uint32_t batch_budget;        // the batch kernels' budget (math, spatial)
  uint32_t return_budget;       // weighed by the fast step at the land stage's return (>= 192 runs it)
  bool native;                  // native simulation on (off: only the spatial batch and the fast step)
  bool developing;              // a development-free step: the development rows run
  bool math_off;                // KV_MATH_REFERENCE: no math row
  bool spatial_off;             // KV_SPATIAL_KERNELS "0": no spatial batch row
  bool atomic_off;              // KV_NATIVE_ATOMIC_REFERENCE: no instruction row
};

struct KvStepResult {
  uint32_t cycles;    // 0: no row took the step (the translated program runs it)
  bool clear_window;  // the row that took it leaves the world window cleared
};

// The first row of the chain that serves `mode` and takes the step at the CPU's K:PC.
KvStepResult KvDispatchChainStep(KvStepMode mode, const KvStepContext &step);

// The rows themselves, for the tests and the diagnostics.
enum KvStepBudget : uint8_t {
  KV_STEP_BUDGET_NONE,         // an instruction step: no budget
  KV_STEP_BUDGET_LINE,         // the line horizon's budget
  KV_STEP_BUDGET_BATCH,        // the batch budget
  KV_STEP_BUDGET_DEVELOPMENT,  // a development stage's fixed 512 cycles
};
enum KvStepBanks : uint8_t {
  KV_STEP_BANK_00 = 1,
  KV_STEP_BANK_01 = 2,
  KV_STEP_BANK_03 = 4,
  KV_STEP_BANK_OTHER = 8,
  KV_STEP_BANK_ANY = 15,
};
struct KvStepRow {
  const char *name;
  uint8_t banks;                   // KvStepBanks
  uint16_t first, last;            // the PCs it names (with `pcs`: within those, the ones it holds)
  bool (*pcs)(uint32_t pc);        // null: every PC from first to last
  int8_t slot;                     // >= 0: the kernel slot that must own K:PC (KvDispatchOwns)
  uint8_t budget;                  // KvStepBudget
  uint8_t modes;                   // KvStepMode bits
  uint8_t gates;                   // KvStepGate bits (step_chain.cpp): the context's flags it needs
  uint8_t guard;                   // a condition on the step's state (step_chain.cpp), 0: none
  bool clears_window;
  uint32_t (*callee)(const KvStepContext &step, uint32_t budget);
};
const KvStepRow *KvDispatchChainRows(uint32_t *count);
// The rows that the step would try at the CPU's K:PC, in order (their indices into the
// table, at most `max`), without calling any; returns how many.
uint32_t KvDispatchChainOrder(KvStepMode mode, const KvStepContext &step, uint8_t *rows, uint32_t max);

// Whether a row of `mode` restricted to `bank` names K:PC (its own PCs, not a whole bank
// and not a slot's ownership): the host's program lane stops there for the chain.
bool KvDispatchChainClaims(KvStepMode mode, uint8_t bank, uint16_t pc);

// The bank-$03 PCs where the development (KV_STEP_DEVELOPMENT) or the city lane
// (KV_STEP_CITY) runs the chain back to back. The city lane's sites follow
// KV_FIELD_LANE_REFERENCE, KV_MATH_LANE_REFERENCE and KV_POWER_LANE_REFERENCE.
bool KvDispatchLaneSite(KvStepMode mode, uint16_t pc);
