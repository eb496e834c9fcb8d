// Refresh clocks and the power refresh. A refresh clock decides when a refresh is due: so
// many times (the rate) per observed game cycle. The power refresh keeps the powered bit of
// every tile current between the game's own power cycles when the development speed is
// raised: a change test on the tile array decides whether the network must be computed
// afresh, can come from one of two policy caches, or only needs its bitmap published again
// where tiles changed.
#pragma once

#include <cstdint>

#include "sim/world/world.h"

struct KvRefreshClock {
  uint64_t period;         // half frames (period x 2); 0 is taken as 400
  uint64_t last_observed;  // frame number
  uint64_t last_interval;
  uint64_t last_due;
  uint64_t accumulator;
  int32_t last_rate;
  uint8_t observed;
  uint8_t active;
};

enum : uint32_t { KV_POWER_BITMAP_BYTES = KV_WORLD_MAX_CELLS / 8, KV_POWER_CHUNKS = 48000 };

// The power refresh state; its first field is its clock (whose first field is the doubled
// period).
struct KvPowerRefresh {
  KvRefreshClock clock;
  uint8_t bitmap[KV_POWER_BITMAP_BYTES];
  uint8_t cache[2][KV_POWER_BITMAP_BYTES];
  uint8_t cache_valid[2];
  uint64_t rebuilds;
  uint64_t cache_hits;
  uint16_t tile_copy[KV_WORLD_MAX_CELLS];
  uint64_t seen_revision[KV_POWER_CHUNKS];
  uint64_t published_revision[KV_POWER_CHUNKS];
  uint8_t relevant[KV_POWER_CHUNKS];
  uint32_t relevant_count;
  uint8_t differ[KV_POWER_CHUNKS];
  uint32_t differ_count;
  uint32_t cells;
  int32_t last_game_speed;
  uint8_t valid, world, size, policy;
};

void KvRefreshClockReset(KvRefreshClock *clock, uint64_t period);
void KvRefreshClockObserve(KvRefreshClock *clock, uint64_t frame);
bool KvRefreshClockDue(KvRefreshClock *clock, uint64_t frame, int rate);

// The record is about 30 MB: the host keeps one instance in run storage (run_storage.h).
void KvPowerRefreshReset(KvPowerRefresh *refresh);
void KvPowerRefreshObserve(KvPowerRefresh *refresh, uint64_t frame, int game_speed);
bool KvPowerRefreshRestore(KvPowerRefresh *refresh, uint8_t *wram, KvWorld *world, const uint8_t *rom,
                           uint32_t rom_size, uint64_t frame);
// True when a refresh pass ran. rate: the development speed factor; publish_field: also copy
// the bitmap into field 5.
bool KvPowerRefreshStep(KvPowerRefresh *refresh, uint8_t *wram, KvWorld *world, const uint8_t *rom,
                        uint32_t rom_size, uint64_t frame, int rate, int publish_field);
