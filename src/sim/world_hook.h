// The per-instruction world hook: at fixed guest addresses it does on the large world what
// the game's code there would do on its own map (cursors, block indices, cell reads and
// writes, calendar beyond 65,535, land-type rules, field-compute triggers, power
// publication). KvWorldGuestFastStep replaces whole hot per-cell stretches and returns
// their guest cycles, or declines with 0.
#pragma once

#include <cstdint>

#include "sim/world.h"
#include "snes/cpu.h"

// One bit per PC $8000-$FFFF (bit PC & 7 of byte (PC - $8000) >> 3): the ten bank-0
// vehicle sites, the filter of KvWorldGuestVehiclesPrepared.
extern uint8_t kv_world_vehicle_sites[4096];

void KvWorldGuestStepPrepared(KvWorld *world, Interp816 *cpu, uint8_t *wram);
void KvWorldGuestStep(KvWorld *world, Interp816 *cpu, uint8_t *wram);
// The bank-0 vehicle hooks; `multiplicand` is the last value the game wrote to the
// hardware multiplier ($4202).
void KvWorldGuestVehicles(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint8_t multiplicand);
void KvWorldGuestVehiclesPrepared(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint8_t multiplicand);
uint32_t KvWorldGuestFastStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size);
// KV_SWEEP_REFERENCE ("1..."): the tile sweep's large spans are left to the game's code.
bool KvWorldSweepReference(void);

uint16_t KvLandTilePollution(uint32_t tile, uint32_t *cost);
uint32_t KvLandFloodFireMask(uint32_t kind, const uint16_t *tiles, uint32_t width, uint32_t height, uint32_t cell,
                             const uint8_t *properties);

// A coordinate kept in `modulus`-sized bytes rebuilt around the reference r.
int32_t KvWorldRebuild(int32_t byte, int32_t r, int32_t modulus = 256);

// One smoothing element of field 13 or 14: the five-point sum and the guest cycles of the
// game's stencil for it (dl: the low byte of D is not 0); v the last addition's overflow.
uint32_t KvWorldSmoothingCell(const uint8_t *src, uint32_t width, uint32_t height, uint32_t x, uint32_t y, bool dl,
                              uint32_t *sum, uint8_t *v);
