// The kernel dispatcher's back room: the records and steps that its files share (the index of
// the files is atop kernel_dispatch.cpp). Only the dispatcher's own files include it.
#pragma once

#include <cstdint>

#include "sim/kernels/engine/engine_run.h"
#include "sim/routing/kernel_dispatch.h"
#include "sim/world/stage_contract.h"
#include "sim/world/world.h"
#include "snes/cpu.h"

namespace kv_dispatch_detail {

// ---- The dispatcher's state -----------------------------------------------------------------

// What the dispatcher's files share, one record with one definition (dispatch_table.cpp);
// KvDispatchInstall and KvDispatchBindRom change its table and binding.
struct KvDispatchState {
  const KvDispatchTable built;          // the table of the built callees
  KvDispatchTable table;                // the installed table (a copy)
  const uint8_t *bound_rom = nullptr;   // the ROM image the engine kernels are bound to (null: none)
  uint32_t bound_rom_size = 0;
  // The owner table of the bank-3 PCs (described with the rest of it, dispatch_choice.cpp):
  // the single-instruction step's slot of each PC, which PCs' owners are made, and whether
  // the table is kept at all.
  uint8_t single[65536] = {};
  uint8_t owners_known[65536 / 8] = {};
  bool owners_current = false;
  // While a PC's entry of the map is made, every callee counts as reached and declines.
  bool probing = false;
  bool probe_reached = false;
  // The map of the PCs some callee may take (dispatch_map.cpp) is kept only while the
  // installed table is the default one or installed by PC. It and the owner table were made
  // for the kernels' binding map_made_for (a 32-bit generation); kMapsNotMade, which no
  // generation equals: not made for the installed table (an install sets it so). A
  // generation only while they are kept.
  static constexpr uint64_t kMapsNotMade = uint64_t(1) << 32;
  bool maps_kept = true;
  uint64_t map_made_for = kMapsNotMade;
};
extern KvDispatchState g_kv_dispatch;

// ---- The ROM and the stretches ---------------------------------------------------------------

constexpr uint32_t kRomSize = 524288;

// The routine stretches that no native code covers, each run from its start to its stop through
// the translated program on the dispatcher's own bus (dispatch_stretch.cpp).
struct Stretch {
  uint16_t start, stop;
};
constexpr Stretch kStretches[] = {{0x9C77, 0x9CB0}, {0x9CDF, 0x9DC9}, {0x9EB0, 0x9F47}, {0xA040, 0xA09F},
                                  {0xA0C6, 0xA125}};

// Whether the CPU stands where every step of the dispatcher may start (kernel_dispatch.cpp).
bool cpu_ready(const Interp816 *cpu);

// The PCs where the batch step's chain ends whatever the map says of them (world hook sites,
// left to the next step, whose hook runs there first). Their map entries are never
// kMapLoneStage, so that the chain need not test them where the entry is that.
inline bool chain_stop(uint32_t pc) { return pc == 0xA02F || pc == 0xA0B5 || pc == 0xA14D || pc == 0xA1CC; }

// A stretch from the CPU's PC up to `stop` on the dispatcher's bus (dispatch_stretch.cpp).
uint32_t run_stretch(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget,
                     uint16_t stop);

// ---- The table (dispatch_table.cpp) ----------------------------------------------------------

// Whether Postpass owns the PC (its two routines, from entry to end).
bool postpass_range(uint32_t pc);

// The table's member and the bank of each slot.
constexpr KvDispatchKernel KvDispatchTable::*kSlots[KV_KERNEL_SLOTS] = {
    &KvDispatchTable::postpass,        &KvDispatchTable::sweep,     &KvDispatchTable::zoning,
    &KvDispatchTable::service,         &KvDispatchTable::smoothing, &KvDispatchTable::density,
    &KvDispatchTable::power_traversal, &KvDispatchTable::land,      &KvDispatchTable::transport,
    &KvDispatchTable::infrastructure,  &KvDispatchTable::tile_lookup};
constexpr uint8_t kSlotBank[KV_KERNEL_SLOTS] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1};

// Binds the engine kernels of `t`, but none that `done` (when given) has bound already.
void bind(const KvDispatchTable &t, const KvDispatchTable *done = nullptr);

// The first row of `t` at PC whatever the class, found in the sorted rows; null: none.
const KvStageRow *search_row(const KvDispatchTable &t, uint32_t pc);

// ---- Owners and choice (dispatch_choice.cpp) -------------------------------------------------

// Whether the kernel owns the PC, asked of the kernel itself.
bool owns(const KvDispatchKernel &k, uint32_t pc);
// Whether the installed table's kernel in `slot` owns the PC (from the owner table where it is kept).
bool owned(KvKernelSlot slot, uint32_t pc);

// The order in which the single-instruction step asks the kernels, with an active world.
constexpr KvKernelSlot kSingleOrder[] = {KV_KERNEL_ZONING,  KV_KERNEL_SERVICE,         KV_KERNEL_SMOOTHING,
                                         KV_KERNEL_POWER_TRAVERSAL, KV_KERNEL_DENSITY, KV_KERNEL_LAND,
                                         KV_KERNEL_INFRASTRUCTURE,  KV_KERNEL_TRANSPORT};

// Makes the owners of one PC (dispatch_choice.cpp).
void make_owners(uint32_t pc);

// Whether the owner table's entries of the PC (bank 3) are made.
inline bool owners_known(uint32_t pc) { return g_kv_dispatch.owners_known[(pc & 0xFFFF) >> 3] >> (pc & 7) & 1; }

// The owners of `pc` (bank 3) made, where the owner table is kept (see default_maps).
inline void know_owners(uint32_t pc) {
  pc &= 0xFFFF;
  if (g_kv_dispatch.owners_current && !owners_known(pc)) make_owners(pc);
}

// A stage's step within the choice, a kernel's, and a kernel's single-instruction step.
uint32_t run(KvDispatchStepFn fn, KvWorld *w, Interp816 *c, uint8_t *m, const uint8_t *r, uint32_t b);
uint32_t run(const KvDispatchKernel &k, KvWorld *w, Interp816 *c, uint8_t *m, const uint8_t *r, uint32_t b);
uint32_t run_one(const KvDispatchKernel &k, KvWorld *w, Interp816 *c, uint8_t *m, const uint8_t *r);
// A kernel's step as run() makes it, without its probe's test: for the ways that never run
// while the map is probed (the kernel step's lone kernel; pair_kernel, which tests it first).
[[gnu::always_inline]] inline uint32_t run_kernel(const KvDispatchKernel &k, KvWorld *w, Interp816 *c, uint8_t *m,
                                                  const uint8_t *r, uint32_t b) {
  if (k.step) return k.step(w, c, m, r, b);
  return k.engine ? KvKernelStepChecked(k.engine, w, c, m, r, kRomSize, b) : 0;
}

// The wide choice then the row at the PC, and the tight-budget choice (31 cycles or fewer).
uint32_t native_kernel(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget);
uint32_t tight_kernel(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget);

// ---- The map of the PCs some callee may take (dispatch_map.cpp) ------------------------------

// Brings the map and the owner table up to date with the kernels' binding; false while a
// table of a test's own is installed other than by PC.
bool default_maps();
// Whether the map and the owner table are kept and up to date already (default_maps would
// answer true without forgetting them).
inline bool maps_fresh() { return g_kv_dispatch.map_made_for == uint64_t(KvKernelBindGeneration()); }
// What the map says of a bank-3 PC: no callee takes it; some callee may; some callee of the
// choices or the row may, but neither Postpass nor the sweep owns the PC and no stretch starts
// there; or, that too, and a step of the wide choice can only be the row's one stage (no step
// of the choice takes the PC), so that it may call that stage at once (lone_stage; never at
// the batch step's chain stops, chain_stop); or, that
// too, and it can only be one kernel's own step (one step of the choice takes the PC, that
// step a kernel's, and no row stands there), so that it may call that kernel at once
// (lone_kernel); or, that too, and it can only be a stage then a kernel (pair_kernel's
// PCs). The last three are the highest, so that one test sends the rest to the choice.
enum KvMapEntry : uint8_t { kMapDeclines = 1, kMapMayTake = 2, kMapChoice = 3, kMapLoneStage = 4, kMapLoneKernel = 5,
                            kMapPair = 6 };
// The map's entry of K:PC (bank 3), made where it is not yet (with the PC's owners); kMapMayTake
// where the map is not kept.
uint8_t map_entry(KvWorld *world, uint16_t pc);
// False only where no callee can take K:PC (bank 3). Where it may, the PC's owners are made.
inline bool may_take(KvWorld *world, uint16_t pc) { return map_entry(world, pc) != kMapDeclines; }
// The map's entry of a PC it was made for just now (by map_entry or may_take); kMapMayTake
// where the map is not kept.
uint8_t made_entry(uint16_t pc);
// Whether the map's entry of the bank-3 PC is made, and with it the PC's owners (an entry is
// made with them), while the map and the owner table are fresh.
extern uint8_t g_kv_dispatch_map[65536];  // the map itself, one entry a PC (0: not made yet)
inline bool map_made(uint16_t pc) { return g_kv_dispatch_map[pc] != 0; }

// Whether no step of the wide choice takes the PC and its row is one stage alone, and that
// stage (dispatch_choice.cpp); the PC's owners made.
bool lone_row(uint32_t pc);
KvDispatchStepFn lone_stage(uint32_t pc);

// Whether the wide choice at the PC is one kernel's step alone (no row there), and that
// kernel of the installed table (dispatch_choice.cpp); the PC's owners made.
bool lone_kernel_at(uint32_t pc);
const KvDispatchKernel &lone_kernel(uint32_t pc);
// Whether the wide choice at the PC is a stage then a kernel (no row there), and that pair's
// step: the stage, then where it declines the kernel (dispatch_choice.cpp).
bool pair_at(uint32_t pc);
uint32_t pair_kernel(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget);

}  // namespace kv_dispatch_detail
