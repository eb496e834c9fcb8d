// The cadence of the native population census and power refresh: their clocks, the
// pre-frame steps that use them, and the reset whenever the map changes under them.
#pragma once

#include <cstdint>

struct KvFrameHost;

void reset_refresh_clocks(void);
void refresh_live_population(const uint8_t *rom, uint32_t rom_size);
void refresh_fast_power(int force);

// The population clock's period (frames) for a game speed byte: 800, 400, else 200.
uint64_t kv_population_period(int game_speed);
// Cells of the map: 12,000 without a large world, else its size class's.
uint32_t kv_population_cells(const KvFrameHost *host);

// Pre-frame steps of the executor.
void kv_preframe_population_step(KvFrameHost *host);
void kv_preframe_power_step(KvFrameHost *host);
