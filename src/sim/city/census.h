// Population census: the population counted from the map's zone tiles (20 x residential
// capacity + 160 x the other two kinds), live over every cell or cached: the cached census
// keeps the tile numbers it counted and three running sums, and on each refresh re-counts
// only the cells of chunks whose tile revision moved.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/city/population.h"
#include "sim/world/world.h"

struct KvPopulationCensus;  // about 75 MB, sized once for the largest world

KvPopulationCensus *KvPopulationCensusCreate(void);  // zero-filled; null when allocation fails
void KvPopulationCensusDestroy(KvPopulationCensus *census);
uint64_t KvPopulationCensusEvaluatedCells(const KvPopulationCensus *census);

// Both need a ROM image of exactly 524,288 bytes (else false and nothing changes). They set
// the population record from the count (importing it from the guest first when inactive).
// The cached refresh falls back to the live census without a census record or an active
// world.
bool KvPopulationRefreshCached(KvPopulationCensus *census, KvPopulation *population, uint8_t *wram,
                               const KvWorld *world, const uint8_t *rom, uint32_t rom_size);
bool KvPopulationRefreshLive(KvPopulation *population, uint8_t *wram, const KvWorld *world, const uint8_t *rom,
                             uint32_t rom_size);

// Adds one cell's capacity to sums[0] (residential), sums[1] (second) or sums[2] (first),
// reading tile numbers from the tile words (`tiles`) or from saved tile numbers (`saved`),
// whichever is given. A cell outside the map reads as tile 0.
void census_capacity(const uint16_t *tiles, const uint16_t *saved, uint32_t width, uint32_t height,
                     const uint8_t *rom, int32_t column, int32_t row, uint64_t sums[3]);
// 20 x residential + 160 x (second + first), clamped.
uint64_t KvCensusPopulation(const uint64_t sums[3]);
