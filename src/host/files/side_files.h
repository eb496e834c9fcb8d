// City side files: "%s.population" (KVPCITY) and "%s.world" (KVWCITY) beside the battery
// save keep, per battery-save city slot, what the guest's RAM cannot: the 64-bit population
// and the large world. Each record is bound by hash to its battery-save slot, so it comes
// back only with the very city it was saved with.
//
// Both files are read whole on every save and load and written through "%s.tmp" and a
// rename after the battery save was flushed. A side file that exists but cannot be used
// (unreadable, short or long, foreign, damaged or of a newer version) is kept as "%s.bak"
// before it is first overwritten, so a newer program's file or the other slot's record is
// never lost silently.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/city/city.h"
#include "sim/world/world.h"

inline constexpr size_t kKvSidePathCapacity = 1100;  // up to 1,099 characters

struct KvCitySideFiles {
  char population_path[kKvSidePathCapacity];  // empty while there is no battery save
  char world_path[kKvSidePathCapacity];
  // A save of that file failed and was told (line and notice); the next failures say
  // nothing until a save succeeds, which says so once.
  bool population_failed, world_failed;
};

// What the two operations use of the host: the battery save, the work RAM, the loading
// slot and the simulation's records.
struct KvCitySideContext {
  bool sram_active;            // the battery save is active
  const uint8_t *sram;         // battery RAM
  uint32_t sram_size;
  void (*flush)(void);         // writes the battery save now (may be null)
  uint8_t *wram;               // 128 KiB work RAM
  int loading_slot;            // slot remembered when a city load began; -1 when none
  KvWorld *world;
  KvPopulation *population;
  // Tells the player that a side file was not written (the host's message channel; may be
  // null). The full reason also goes to standard error.
  void (*notice)(const char *text);
};

// Names both side files after the battery-save path (null or empty: none). A name that
// does not fit is not cut short: both paths stay empty and false is returned.
bool KvCitySideFilesSetPaths(KvCitySideFiles *files, const char *sram_path);

// saving: store the current city into its slot; otherwise load the slot's record.
void population_saved_city(KvCitySideFiles *files, const KvCitySideContext *host, bool saving);
void world_saved_city(KvCitySideFiles *files, const KvCitySideContext *host, bool saving);

// ---- the running program's side files ------------------------------------------------------

struct Interp816;

// Named when the battery save opens (empty otherwise); the slot a city load began with,
// -1 when no load is under way.
extern KvCitySideFiles g_kv_city_side_files;
extern int g_kv_city_loading_slot;

// Start-up, once the battery save is open: names the side files after it.
void kv_city_side_files_open(const char *sram_path);
// Shutdown and the release of the host's globals: no side file is read or written after.
void kv_city_side_files_close(void);
// Saves (true) or loads (false) the current city's side files with the host's records: the
// battery save and its flush, the work RAM, the large world and the population. `notice`
// tells the player of a side file not written (may be null).
void kv_city_side_files_saved_city(bool saving, void (*notice)(const char *text));
