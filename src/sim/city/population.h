// The city's population in native 64-bit counts: the game keeps 24-bit counters and shows
// six digits, so the real figures live here, hooks at the game's population bookkeeping
// keep them, the guest sees them clamped, and two milestones beyond the game's own
// (10,000,000 and 100,000,000 citizens) show a message served from here.
//
// KVPOP64 is the fixed-size image of one record (save states, the test city); KVPCITY
// holds two of them, one per battery-save city slot, bound to the slot by a 64-bit FNV-1a
// hash of its bytes (the side file "%s.population").
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
  KV_POPULATION_HISTORY = 1200,
  KV_POPULATION_RECORD_SIZE = 9680,   // KVPOP64 image
  KV_POPULATION_CITIES_SIZE = 19384,  // KVPCITY image
};
inline constexpr uint64_t kKvPopulationMax = 9999999999999ull;

struct KvPopulation {
  uint64_t population;   // at most kKvPopulationMax
  uint64_t previous;     // at the last period step
  uint64_t residential;  // native form of the guest word $0B8B
  uint64_t second;       // native form of $0B93 (zone routine $92CE)
  uint64_t first;        // native form of $0B8F (zone routine $922F)
  int64_t change;        // population - previous
  uint64_t history[KV_POPULATION_HISTORY];  // population at each period step, a ring
  uint32_t history_position;                // next ring slot
  uint32_t history_count;                   // filled slots
  uint8_t residential_native, second_native, first_native;  // 1 once the game cleared that counter
  uint8_t active;     // the record holds a city's figures
  uint8_t saturated;  // the guest's arithmetic can no longer produce the figures
  uint8_t census;     // the census supplies the population
  uint8_t ten_million_reached;
  uint8_t ten_million_pending;
  uint8_t hundred_million_reached;
  uint8_t hundred_million_pending;
  uint8_t reserved[6];
};

// wram: the 128 KiB work RAM.
void KvPopulationImport(KvPopulation *population, const uint8_t *wram);
// The bookkeeping hook at bank-$03 PCs; returns the PC the guest continues at.
uint16_t KvPopulationStep(KvPopulation *population, uint8_t *wram, uint16_t pc, uint16_t dp);
uint16_t KvPopulationClass(uint64_t population);
void KvPopulationMirror(const KvPopulation *population, uint8_t *wram);
void KvPopulationSet(KvPopulation *population, uint8_t *wram, uint64_t value);
// Draws the long figure into the status tilemap (work RAM as 16-bit words); which 0 is the
// population, 1 the change.
void KvPopulationReport(const KvPopulation *population, uint8_t *wram, int which);
bool KvPopulationQueueMilestone(KvPopulation *population, uint8_t *wram);
int KvPopulationMusicMilestone(const KvPopulation *population);
bool KvPopulationMilestoneRead(const KvPopulation *population, uint32_t address, uint8_t *out);

// ---- KVPOP64 and KVPCITY ----
void KvPopulationEncode(const KvPopulation *population, uint8_t *image);
bool KvPopulationDecode(KvPopulation *population, const uint8_t *image, size_t length);
void KvPopulationCitiesInit(uint8_t *image);
bool KvPopulationCitiesValid(const uint8_t *image, size_t length);
// Non-zero on success. An image without valid magic and version is initialised first.
int KvPopulationCitySave(uint8_t *image, const uint8_t *sram, int slot, const KvPopulation *population);
bool KvPopulationCityLoad(KvPopulation *population, const uint8_t *image, size_t length, const uint8_t *sram,
                          int slot);
