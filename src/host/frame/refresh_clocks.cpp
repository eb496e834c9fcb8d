// The refresh clocks of the census and the power refresh, their pre-frame steps and their
// reset on a map change.
#include "host/frame/refresh_clocks.h"

#include <cstdio>
#include <cstdlib>

#include "host/frame/frame_host.h"
#include "host/frame/frame_profile.h"
#include "host/frame/lanes.h"
#include "sim/city/city.h"
#include "sim/world/world.h"
#include "base/env_switch.h"
#include "snes/wram_word.h"

namespace {


}  // namespace

uint64_t kv_population_period(int game_speed) { return game_speed == 0 ? 800 : game_speed == 1 ? 400 : 200; }

// The size flags are tested from the largest down, so a world with several set counts as the
// largest. An active world with none set has 240 x 200 = 48,000 cells; 12,000 stands for no active
// world.
uint32_t kv_population_cells(const KvFrameHost *host) {
  const KvWorld *w = host->world;
  if (!w || !w->active) return 12000;
  if (w->size_3840) return 3840u * 3200u;
  if (w->size_1920) return 1920u * 1600u;
  if (w->size_960) return 960u * 800u;
  if (w->size_480) return 480u * 400u;
  return 240u * 200u;
}

void reset_refresh_clocks(void) {
  KvFrameHost *host = kv_frame_active();
  KvDevelopmentBatchesReset(host->development_batches);
  KvRefreshClockReset(host->population_clock, 200);
  KvPowerRefreshReset(host->power_refresh);
  host->native_power_active = 0;
  // No real reading matches -1 or the 0 cells below (the speed is a byte, the smallest map has
  // 12,000 cells), so the next population step sees a change and sets the period for the actual
  // speed. The 200 given above holds only until then.
  host->population_game_speed = -1;
  host->population_clock_cells = 0;
  host->map_cycle_remainder = 0;
}

void refresh_live_population(const uint8_t *rom, uint32_t rom_size) {
  KvFrameHost *host = kv_frame_active();
  if (!host->population || !host->world) return;
  if (KV_SWITCH_ON("KV_POPULATION_CENSUS_REFERENCE")) {
    KvPopulationRefreshLive(host->population, host->wram, host->world, rom, rom_size);
    return;
  }
  // The census is made on first use and kept in the frame record, so later refreshes reuse it; the
  // reference path above never needs one.
  if (!host->population_census) host->population_census = KvPopulationCensusCreate();
  KvPopulationRefreshCached(host->population_census, host->population, host->wram, host->world, rom, rom_size);
}

void refresh_fast_power(int force) {
  KvFrameHost *host = kv_frame_active();
  if (!host->power_refresh || !host->world) return;
  const int speed = kv_frame_speed_factor(host);
  KvFrameProfile &profile = g_kv_frame_profile;
  const uint64_t start = profile.detail ? kv_frame_profile_ticks() : 0;
  // A forced refresh counts only while native_power_active is 0; otherwise the call is handled
  // like an unforced one. reset_refresh_clocks clears that field, so a force can take effect again
  // after a map change.
  const bool ran = KvPowerRefreshStep(host->power_refresh, host->wram, host->world, host->rom, host->rom_size,
                                      *host->frames, speed, force && !host->native_power_active);
  if (profile.detail) profile.power_ms += kv_frame_profile_ms_since(start);
  if (ran && KvPowerDiagOn())
    std::fprintf(stderr, "[power refresh] frame %llu speed %d native period %.1f frames\n",
                 static_cast<unsigned long long>(*host->frames), speed,
                 static_cast<double>(host->power_refresh->clock.period) * 0.5);
}

void kv_preframe_population_step(KvFrameHost *host) {
  if (!host->population || !host->population_clock || !host->wram) return;
  const uint32_t cells = kv_population_cells(host);
  const int gameSpeed = host->wram[0x0193];
  // A new speed or map size restarts the clock. Going from speed 0 to 1, for example, replaces the
  // 800-frame period with 400 and drops the progress made under the old one.
  if (gameSpeed != host->population_game_speed || cells != host->population_clock_cells) {
    host->population_game_speed = gameSpeed;
    host->population_clock_cells = cells;
    KvRefreshClockReset(host->population_clock, kv_population_period(gameSpeed));
  }
  const int speed = kv_frame_speed_factor(host);
  // The clock is consulted before the early return below, so it is still asked on frames whose
  // answer goes unused.
  bool due = KvRefreshClockDue(host->population_clock, *host->frames, speed);
  // With development batches a count is also due on frames 0, 8, 16 and so on, whatever the clock
  // answers.
  if (host->development_batches && *host->frames % 8 == 0) due = true;
  if ((!host->development_batches && speed < 2) || !host->rom_is_us || host->population_override) {
    // Clearing the mark lets the first eligible frame afterwards count at once, because the test
    // below waits for the clock only while census is set.
    host->population->census = 0;
    return;
  }
  if (host_map_screen_live(host) && kv_wram_word(host->wram, 0x00D7) == 0 && (!host->population->census || due)) {
    const uint64_t before = host->population->population;
    KvFrameProfile &profile = g_kv_frame_profile;
    const uint64_t start = profile.detail ? kv_frame_profile_ticks() : 0;
    refresh_live_population(host->rom, host->rom_size);
    if (profile.detail) profile.population_ms += kv_frame_profile_ms_since(start);
    if (KvSwitchOn(KvSw("KV_POPULATION_DIAG")) && host->population->population != before)
      std::fprintf(stderr, "[population] frame %llu speed %d value %llu -> %llu\n",
                   static_cast<unsigned long long>(*host->frames), speed, static_cast<unsigned long long>(before),
                   static_cast<unsigned long long>(host->population->population));
  }
}

void kv_preframe_power_step(KvFrameHost *host) {
  // The same live-view and $00D7 conditions gate the population count, so both refreshes pause
  // together.
  if (host->rom_is_us && host->wram && host_map_screen_live(host) && kv_wram_word(host->wram, 0x00D7) == 0) {
    refresh_fast_power(0);
    return;
  }
  // Rearm both clocks so that each fires at once on the next live frame.
  if (host->power_refresh) {
    // Only the clock's running state is cleared; its period stays, unlike in reset_refresh_clocks.
    host->power_refresh->clock.active = 0;
    host->power_refresh->clock.observed = 0;
    host->power_refresh->clock.last_observed = 0;
  }
  // The population clock is rearmed here because its own step has no branch for a view that is not
  // live. The remembered speed and cell count stay, so this alone causes no period change.
  if (host->population_clock) {
    host->population_clock->active = 0;
    host->population_clock->observed = 0;
    host->population_clock->last_observed = 0;
  }
}
