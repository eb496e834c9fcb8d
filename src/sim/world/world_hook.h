// The per-instruction world hook: at fixed guest addresses it does on the large world what
// the game's code there would do on its own map (cursors, block indices, cell reads and
// writes, calendar beyond 65,535, land-type rules, field-compute triggers, power
// publication). KvWorldGuestFastStep replaces whole hot per-cell stretches and returns
// their guest cycles, or declines with 0.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/env_switch.h"
#include "sim/world/guest_runtime.h"
#include "sim/world/guest_window.h"
#include "sim/world/world.h"
#include "snes/cpu.h"

// One bit per PC $8000-$FFFF (bit PC & 7 of byte (PC - $8000) >> 3): the ten bank-0
// vehicle sites, the filter of KvWorldGuestVehiclesPrepared.
extern uint8_t kv_world_vehicle_sites[4096];

// Inline before the body (KvWorldGuestStepPreparedBody), since it comes before every guest
// instruction: most stand at no site, where the step does nothing once the reference switch is
// known to be off (g_kv_world_preparation_reference: 0 not read yet, 1 off, 2 on).
extern std::atomic<uint8_t> g_kv_world_preparation_reference;
void KvWorldGuestStepPreparedBody(KvWorld *world, Interp816 *cpu, uint8_t *wram);
inline void KvWorldGuestStepPrepared(KvWorld *world, Interp816 *cpu, uint8_t *wram) {
  if (cpu && g_kv_world_preparation_reference.load(std::memory_order_relaxed) == 1 && !KvWorldStepSite(cpu->pc))
    return;
  KvWorldGuestStepPreparedBody(world, cpu, wram);
}
void KvWorldGuestStep(KvWorld *world, Interp816 *cpu, uint8_t *wram);
// The bank-3 site work alone, for a caller that already knows the world is active, K = 3,
// and the PC is a site where no land-type rule, calendar step or field job applies (the
// power walk's stack pop $B0A3, push $B0BE and move $8FF4): what KvWorldGuestStepPrepared
// would do there, without its filters.
void KvWorldGuestBank3Site(KvWorld *world, Interp816 *cpu, uint8_t *wram);
struct KvSiteRegs;  // sim/world/stage_contract.h
// The move-one-step subroutine's work at $03:8FF4 alone, for a caller that knows the world
// is active and 480 x 400 or larger, K = 3 and the PC is $8FF4: what KvWorldGuestStepPrepared
// and KvWorldGuestStep do there. The second form does the same on a register form's registers
// (A, X, Y, PC and P; it leaves M and X clear).
void KvWorldGuestMoveStep(KvWorld *world, Interp816 *cpu, uint8_t *wram);
void KvWorldGuestMoveStep(KvWorld *world, KvSiteRegs *regs, uint8_t *wram);
// The bank-3 cell read at $849E as KvWorldGuestStepPrepared does it on an
// active world, for translated code to perform itself (KvCellReadForm, sim/world/stage_contract.h):
// enabled where KV_WORLD_PREPARATION_REFERENCE is off.
struct KvCellReadForm;
extern const KvCellReadForm kKvWorldCellReadForm;
// The bank-3 2 x 2 block index at $A29A likewise (KvBlockIndexForm).
struct KvBlockIndexForm;
extern const KvBlockIndexForm kKvWorldBlockIndexForm;
// The bank-1 site $C7B4 alone (the tile lookup's map word), for a caller that knows the world
// is active and K = 1: what KvWorldGuestStepPrepared does there, without its filters. The
// cursor cell (the signed words at $01D3 and $01D5) gives its byte offset in the tile array,
// kept in the world's cursor slot 2 and, low 16 bits, in X (kKvWorldNoCursor outside the
// world). Returns the offset.
uint32_t KvWorldGuestTileLookupCursor(KvWorld *world, Interp816 *cpu, const uint8_t *wram);
// The bank-0 vehicle hooks; `multiplicand` is the last value the game wrote to the
// hardware multiplier ($4202).
void KvWorldGuestVehicles(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint8_t multiplicand);
void KvWorldGuestVehiclesPrepared(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint8_t multiplicand);
uint32_t KvWorldGuestFastStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size);
// The tile sweep's cell work from $82AE to $8341 (the call to the cell counter and its return
// included) for the cell (c, r) of a world W cells wide, its tile word t and the tile's ROM
// property byte p; the guest cycles. The caller has checked what the fast step checks: the
// cell, the tile, the DP+0 pointer, D (D + 35 in the low 8 KiB) and S (1 to $1FFF).
uint32_t KvWorldSweepCellWork(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t c, uint32_t r, uint32_t W,
                              uint16_t t, uint8_t p);
// KvWorldSweepCellClass and KvWorldSweepCellWrites, the per-cell pieces of that work, are
// inline in sim/world/sweep_cell.h.
// The world hook at $8343 on worlds of 480 x 400 and larger: the scan cursor's advance, PC
// back to $82AC or on to $835D.
void KvWorldSweepAdvance(KvWorld *world, Interp816 *cpu, uint8_t *wram);
// KV_SWEEP_REFERENCE ("1..."): the tile sweep's large spans are left to the game's code.
// Inline: the sweep stage tests it at every cell.
inline bool KvWorldSweepReference(void) { return KV_SWITCH_ON("KV_SWEEP_REFERENCE"); }

uint16_t KvLandTilePollution(uint32_t tile, uint32_t *cost);
uint32_t KvLandFloodFireMask(uint32_t kind, const uint16_t *tiles, uint32_t width, uint32_t height, uint32_t cell,
                             const uint8_t *properties);

// A coordinate kept in `modulus`-sized bytes rebuilt around the reference r.
int32_t KvWorldRebuild(int32_t byte, int32_t r, int32_t modulus = 256);
// KvWorldRebuild for whole bytes, inline for the per-cell paths: the value within r - 128 ..
// r + 128 equal to the byte modulo 256 (a distance of exactly 128 keeps the sign of byte - r).
inline int32_t KvWorldRebuildByte(int32_t byte, int32_t r) {
  const int32_t d = byte - r;
  int32_t e = int8_t(uint8_t(d));
  if (e == -128 && d > 0) e = 128;
  return r + e;
}

// One smoothing element of field 13 or 14: the five-point sum and the guest cycles of the
// game's stencil for it (dl: the low byte of D is not 0); v the last addition's overflow.
uint32_t KvWorldSmoothingCell(const uint8_t *src, uint32_t width, uint32_t height, uint32_t x, uint32_t y, bool dl,
                              uint32_t *sum, uint8_t *v);
// The CPU twin of the field-compute table: computes the smoothing result words of fields
// 13 and 14 on the CPU when asked to begin, and hands them out for the same world, epoch
// and size. Used where no GPU exists and by the tests of the stages that read the words.
const KvStencilBackend *KvStencilCpuTwin(void);
