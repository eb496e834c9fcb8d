// Whole-map computations that run the game's own routines on a private copy of the work
// RAM: the reference power path ($03:AFB0) and the field priming (the five field routines
// of bank $03), with the world hooks and kernels for enlarged maps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/world/world.h"

bool KvConstructionPowerBitmapReference(const uint8_t *wram, const KvWorld *world, const uint8_t *rom,
                                        uint32_t rom_size, uint8_t *bitmap, size_t bitmap_size);
bool KvConstructionPrimeWorldFields(uint8_t *wram, KvWorld *world, const uint8_t *rom, uint32_t rom_size);
void KvConstructionPrimeFields(uint8_t *wram, const uint8_t *rom, uint32_t rom_size);
// KV_POWER_DIAG (any value): the power diagnostics of the simulation and the host.
bool KvPowerDiagOn(void);
