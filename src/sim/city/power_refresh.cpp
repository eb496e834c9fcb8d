// Refresh clocks and the power refresh.
#include "sim/city/power_refresh.h"

#include <algorithm>
#include <cstring>

#include "sim/storage/fnv.h"
#include "sim/city/power.h"
#include "sim/storage/run_storage.h"
#include "base/env_switch.h"

namespace {

// Decides when the power bitmap has to be computed anew, and publishes it. KvPowerRefreshStep asks
// the clock whether a refresh is due, compares the map with the tile copy of the last refresh, and
// then keeps the bitmap, takes one from the per-policy cache or rebuilds it. KvPowerRefreshObserve
// gives the clock the frames from which it measures its period, and KvPowerRefreshRestore fills
// the whole record from the current map.
constexpr uint32_t kRomSize = 524288;
constexpr uint32_t kProperties = 0x184EB;

bool ActiveWorld(const KvWorld *world) { return world && world->active; }

uint64_t SpeedPeriod(int game_speed) { return game_speed == 0 ? 800 : game_speed == 1 ? 400 : 200; }

uint16_t TileAt(const uint8_t *wram, const KvWorld *world, uint32_t i) {
  return ActiveWorld(world) ? world->tiles[i] : KvGet16(wram + 0x10200 + 2 * i);
}

void CopyTiles(KvPowerRefresh *r, const uint8_t *wram, const KvWorld *world, uint32_t first, uint32_t end) {
  for (uint32_t i = first; i < end; ++i) r->tile_copy[i] = TileAt(wram, world, i);
}

void SetFlag(uint8_t *flags, uint32_t *count, uint32_t k, bool on) {
  // The count moves only when a flag flips, so it stays equal to the number of set flags.
  if (flags[k] == on) return;
  flags[k] = on;
  if (on) {
    ++*count;
  } else {
    --*count;
  }
}

// The world's chunk revisions become both the seen and the published ones; no chunk is
// marked as differing or relevant any more.
void RememberRegions(KvPowerRefresh *r, const KvWorld *world) {
  // Called after KvPowerPublish, so that a revision moved by the publication counts as known and
  // does not look like a tile change at the next step.
  const uint64_t *revisions = KvWorldTileRevisions(world);
  std::memcpy(r->seen_revision, revisions, sizeof r->seen_revision);
  std::memcpy(r->published_revision, revisions, sizeof r->published_revision);
  std::memset(r->relevant, 0, sizeof r->relevant);
  std::memset(r->differ, 0, sizeof r->differ);
  r->relevant_count = r->differ_count = 0;
}

// Publication of a kept bitmap: on a world only the chunks whose tiles moved since they
// were last published; elsewhere the whole map.
void PublishKept(KvPowerRefresh *r, uint8_t *wram, KvWorld *world, bool by_regions, uint32_t cells) {
  if (!by_regions) {
    KvPowerPublish(wram, world, r->bitmap, 0, cells);
    return;
  }
  const uint64_t *revisions = KvWorldTileRevisions(world);
  const uint32_t chunks = (cells + kKvWorldChunkCells - 1) / kKvWorldChunkCells;
  for (uint32_t k = 0; k < chunks; ++k) {
    if (revisions[k] == r->published_revision[k]) continue;
    const uint32_t begin = k * kKvWorldChunkCells;
    KvPowerPublish(wram, world, r->bitmap, begin, std::min(cells, begin + kKvWorldChunkCells));
    // Read again after publishing, so a revision moved by that call is included. Marking the chunk
    // as seen relies on the step having compared its tiles already; otherwise a change would be
    // missed.
    r->published_revision[k] = r->seen_revision[k] = revisions[k];
  }
}

}  // namespace

void KvRefreshClockReset(KvRefreshClock *clock, uint64_t period) {
  if (!clock) return;
  *clock = KvRefreshClock{};
  // The field holds the length of two periods, matching the two intervals added in
  // KvRefreshClockObserve and the factor 2 in KvRefreshClockDue.
  clock->period = (period ? period : 1) * 2;
}

void KvRefreshClockObserve(KvRefreshClock *clock, uint64_t frame) {
  if (!clock) return;
  if (clock->observed && frame > clock->last_observed) {
    uint64_t interval = frame - clock->last_observed;
    // Adding the last two intervals evens out the pace: 200 and then 210 frames give 410. The
    // first interval counts twice.
    clock->period = interval + (clock->last_interval ? clock->last_interval : interval);
    clock->last_interval = interval;
  }
  clock->observed = 1;
  clock->last_observed = frame;
}

bool KvRefreshClockDue(KvRefreshClock *clock, uint64_t frame, int rate) {
  if (!clock) return false;
  if (rate <= 1) {
    clock->active = 0;
    clock->accumulator = 0;
    return false;
  }
  if (clock->period == 0) clock->period = 400;
  if (clock->active && clock->last_rate == rate && frame >= clock->last_due) {
    // With period 400 and rate 3 a frame adds 6, so after 67 frames the sum is 402 and a refresh
    // is due. The remainder 2 carries over, which keeps the average at three per 200 frames; after
    // a long gap, several missed refreshes become one.
    clock->accumulator += (frame - clock->last_due) * 2 * uint64_t(rate);
    clock->last_due = frame;
    if (clock->accumulator < clock->period) return false;
    clock->accumulator %= clock->period;
    return true;
  }
  // A clock that was stopped, has a new rate or sees an earlier frame starts over and is due at
  // once.
  clock->active = 1;
  clock->last_due = frame;
  clock->last_rate = rate;
  clock->accumulator = 0;
  return true;
}


void KvPowerRefreshReset(KvPowerRefresh *refresh) {
  if (!refresh) return;
  KvZeroLarge(refresh, sizeof(*refresh));
  refresh->cells = 12000;
  // No speed equals -1 in the step's byte, so the first step after a reset sets the period for the
  // speed it finds.
  refresh->last_game_speed = -1;
  KvRefreshClockReset(&refresh->clock, 200);
}

void KvPowerRefreshObserve(KvPowerRefresh *refresh, uint64_t frame, int game_speed) {
  if (!refresh) return;
  if (game_speed != refresh->last_game_speed) {
    refresh->last_game_speed = game_speed;
    // The reset also clears observed, so the frame passed on below only starts a measurement and
    // no interval spans the change of speed.
    KvRefreshClockReset(&refresh->clock, SpeedPeriod(game_speed));
  }
  KvRefreshClockObserve(&refresh->clock, frame);
}


bool KvPowerRefreshRestore(KvPowerRefresh *r, uint8_t *wram, KvWorld *world, const uint8_t *rom, uint32_t rom_size,
                           uint64_t frame) {
  if (!r || !wram) return false;
  KvPowerRefreshReset(r);
  const uint32_t cells = KvPowerCells(world);
  // On failure the record keeps valid at 0, and nothing is published.
  if (!KvConstructionPowerBitmap(wram, world, rom, rom_size, r->bitmap, sizeof r->bitmap)) return false;
  const bool on_world = ActiveWorld(world);
  r->valid = 1;
  r->world = on_world;
  r->size = on_world ? world->size_480 : 0;
  r->cells = cells;
  r->policy = KvPowerPolicy(wram);
  std::memcpy(r->cache[r->policy], r->bitmap, cells / 8);
  r->cache_valid[r->policy] = 1;
  ++r->rebuilds;
  CopyTiles(r, wram, world, 0, cells);
  r->last_game_speed = wram[0x0193];
  KvRefreshClockReset(&r->clock, SpeedPeriod(r->last_game_speed));
  KvRefreshClockObserve(&r->clock, frame);
  KvPowerPublish(wram, world, r->bitmap, 0, cells);
  if (on_world) RememberRegions(r, world);
  KvPowerPublishField(wram, world, r->bitmap);
  return true;
}

bool KvPowerRefreshStep(KvPowerRefresh *r, uint8_t *wram, KvWorld *world, const uint8_t *rom, uint32_t rom_size,
                        uint64_t frame, int rate, int publish_field) {
  if (!r || !wram) return false;
  const bool on_world = ActiveWorld(world);
  const uint32_t cells = KvPowerCells(world);
  // 1. map size and game speed
  if (cells != r->cells) {
    r->cells = cells;
    r->last_game_speed = -1;
    r->valid = 0;
  }
  const int speed = wram[0x0193];
  if (speed != r->last_game_speed) {
    r->last_game_speed = speed;
    KvRefreshClockReset(&r->clock, SpeedPeriod(speed));
  }
  // 2, 3
  const bool due = KvRefreshClockDue(&r->clock, frame, rate);
  const bool same_layout = r->valid && r->world == on_world && r->size == (on_world ? world->size_480 : 0);
  // 4. change test
  const bool regions_reference = KV_SWITCH_ON("KV_POWER_REGIONS_REFERENCE");
  const bool by_regions = on_world && !regions_reference;
  bool unchanged;
  if (!by_regions) {
    bool differs = false;
    if (same_layout) {
      for (uint32_t i = 0; i < cells && !differs; ++i)
        differs = ((TileAt(wram, world, i) ^ r->tile_copy[i]) & kKvTileNumberMask) != 0;
    }
    unchanged = same_layout && !differs;
  } else {
    if (same_layout) {
      const uint64_t *revisions = KvWorldTileRevisions(world);
      const bool by_id = !rom || rom_size != kRomSize || KV_SWITCH_ON("KV_POWER_ID_REFERENCE");
      const uint32_t chunks = (cells + kKvWorldChunkCells - 1) / kKvWorldChunkCells;
      for (uint32_t k = 0; k < chunks; ++k) {
        if (revisions[k] == r->seen_revision[k]) continue;
        const uint32_t begin = k * kKvWorldChunkCells, end = std::min(cells, begin + kKvWorldChunkCells);
        bool differs = false, relevant = false;
        for (uint32_t i = begin; i < end; ++i) {
          // Compares with the tiles of the last refresh, not of the last step, so a tile that was
          // changed and changed back clears its chunk's flags again.
          const uint16_t now = world->tiles[i] & kKvTileNumberMask, was = r->tile_copy[i] & kKvTileNumberMask;
          if (now == was) continue;
          differs = true;
          // Power depends on where plants stand, on their kind and on which cells conduct. A swap
          // between two other tiles with equal 0x80 bits differs but is not relevant.
          if (!by_id && (now == kKvCoalPlant || now == kKvNuclearPlant || was == kKvCoalPlant ||
                         was == kKvNuclearPlant || ((rom[kProperties + now] ^ rom[kProperties + was]) & 0x80)))
            relevant = true;
        }
        // Without a usable ROM the conducting bits cannot be compared, so any new tile number
        // counts as relevant.
        if (by_id) relevant = differs;
        SetFlag(r->differ, &r->differ_count, k, differs);
        SetFlag(r->relevant, &r->relevant_count, k, relevant);
        r->seen_revision[k] = revisions[k];
      }
    }
    unchanged = same_layout && r->differ_count == 0;
  }
  // 5. not due, rate too low or nothing changed
  if (rate < 2 || !due || unchanged) {
    if (!unchanged) {
      // Changes seen while the rate is too low drop the bitmap, so a later due step rebuilds it.
      if (rate < 2) r->valid = 0;
      return false;
    }
    // The bitmap still holds, but a tile may have been rewritten with the same number, so chunks
    // whose revision moved get their powered bits again.
    PublishKept(r, wram, world, by_regions, cells);
    if (publish_field) KvPowerPublishField(wram, world, r->bitmap);
    return false;
  }
  // 6. choose the bitmap
  const uint8_t policy = KvPowerPolicy(wram);
  const bool only_irrelevant = by_regions && r->valid && r->relevant_count == 0;
  bool kept = false;
  if (only_irrelevant && r->policy == policy) {
    kept = true;
  } else {
    // A relevant change makes the bitmaps of both policies stale, not just the current one.
    if (!only_irrelevant) r->cache_valid[0] = r->cache_valid[1] = 0;
    if (only_irrelevant && !KV_SWITCH_ON("KV_POWER_POLICY_CACHE_REFERENCE") &&
        r->cache_valid[policy]) {
      // Reached when the policy switches back with no relevant change since; the flood fill is
      // spared.
      std::memcpy(r->bitmap, r->cache[policy], cells / 8);
      ++r->cache_hits;
    } else {
      if (!KvConstructionPowerBitmap(wram, world, rom, rom_size, r->bitmap, sizeof r->bitmap)) return false;
      std::memcpy(r->cache[policy], r->bitmap, cells / 8);
      r->cache_valid[policy] = 1;
      ++r->rebuilds;
    }
    r->policy = policy;
    r->valid = 1;
    r->world = on_world;
    r->size = on_world ? world->size_480 : 0;
  }
  // 7. publish
  if (!kept) {
    CopyTiles(r, wram, world, 0, cells);
    KvPowerPublish(wram, world, r->bitmap, 0, cells);
    if (by_regions) RememberRegions(r, world);
  } else {
    // The bitmap stays, but the tile copy has to catch up in the differing chunks, or the same
    // differences would count as a change at later steps.
    for (uint32_t k = 0; k < kKvWorldChunks; ++k) {
      if (!r->differ[k]) continue;
      const uint32_t begin = k * kKvWorldChunkCells;
      CopyTiles(r, wram, world, begin, std::min(cells, begin + kKvWorldChunkCells));
      r->differ[k] = 0;
    }
    r->differ_count = 0;
    PublishKept(r, wram, world, by_regions, cells);
  }
  if (publish_field) KvPowerPublishField(wram, world, r->bitmap);
  return true;
}
