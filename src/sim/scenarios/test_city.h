// The test city: a complete, built and powered city generated natively at any world size
// from the game's own construction tools, and the KVTEST3 record that keeps it in the
// battery save's extra block (battery image + KVWORLD image + KVPOP64 record).
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/city/population.h"
#include "sim/world/world.h"

struct KvTestCityStats {
  uint32_t residential;
  uint32_t commercial;
  uint32_t industrial;
  uint32_t police;           // key tile 585
  uint32_t fire;             // key tile 594
  uint32_t plants;           // key tiles 636 and 652
  uint32_t key_604_875;
  uint32_t key_677;
  uint32_t key_620;
  uint32_t rewards;          // key tiles 699..851
  uint32_t powered_zones;
  uint32_t zones;
  uint64_t population;
  uint64_t ordinary_capacity;  // 800 x (residential + commercial) + 640 x industrial
};

inline constexpr uint32_t kKvTestCityMapNumber = 52846;

// Builds the test city at size level 0..5 with development speed 1/3/5/10/20/50. The ROM must
// be the 524,288-byte image. True when it was built with at least one zone, every zone
// powered and at least one police and one fire station. `stats` may be null.
bool KvTestCityGenerate(KvWorld *world, KvPopulation *population, uint8_t *wram, const uint8_t *rom,
                        uint32_t rom_size, int size_level, int speed, KvTestCityStats *stats);
void KvTestCityInspect(const KvWorld *world, const KvPopulation *population, const uint8_t *wram, const uint8_t *rom,
                       KvTestCityStats *stats);
void KvTestCityConfigureStart(uint8_t *wram);
void KvTestCityRepairWires(KvWorld *world, uint8_t *wram, const uint8_t *rom, uint32_t rom_size);
void KvTestCityRepairName(uint8_t *wram);
// The native terrain score of one 4 x 4-cell block; `overlay` (a 3 x 3 pattern, six words a
// row) replaces the map's tiles in its area when given.
uint8_t terrain_raw(const uint16_t *tiles, uint32_t width, uint32_t height, int32_t block_column, int32_t block_row,
                    int32_t overlay_column, int32_t overlay_row, const uint16_t *overlay);

// ---- KVTEST3 ----
inline constexpr size_t kKvTestCityRecordOverhead = 42472;  // header + battery image + population
size_t KvTestCityRecordSize(void);
bool KvTestCityEncode(uint8_t *record, size_t size, const uint8_t *sram, const KvWorld *world,
                      const KvPopulation *population);
bool KvTestCityRecordValid(const uint8_t *record, size_t size);
const uint8_t *KvTestCityNativeSave(const uint8_t *record, size_t size);
// Loads a valid record; nothing is written into the world or the population unless the
// whole record (world image with its test-city flag, and population) is accepted.
bool KvTestCityDecode(const uint8_t *record, size_t size, KvWorld *world, KvPopulation *population);
