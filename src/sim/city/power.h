// The power network: which cells receive power from the plants, found by a bounded flood
// fill over conducting tiles, as a bitmap of one bit per cell (row-major, most significant
// bit first), published into the powered bit of every tile word and into the power field.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/world/world.h"

inline constexpr uint16_t kKvCoalPlant = 652;
inline constexpr uint16_t kKvNuclearPlant = 636;

// Computes the power bitmap of the active world (or of the guest's 120 x 100 map at WRAM
// $7F:0200). False when the ROM is absent or not 524,288 bytes, WRAM or the bitmap is absent,
// the bitmap is smaller than width x height / 8 bytes, memory runs out, or there are more
// plants than the plant stack holds (5,000 on the guest map, width x height on a world).
bool KvConstructionPowerBitmap(const uint8_t *wram, const KvWorld *world, const uint8_t *rom, uint32_t rom_size,
                               uint8_t *bitmap, size_t bitmap_size);
// Computes the bitmap and publishes it into the tiles and field 5 (world slot 5, else WRAM
// $7F:A598).
bool KvConstructionRefreshPower(uint8_t *wram, KvWorld *world, const uint8_t *rom, uint32_t rom_size);

// Spreading policy: 0 when the guest word at WRAM $0B89 holds a plant tile number (only
// plant cells are powered), else 1.
uint8_t KvPowerPolicy(const uint8_t *wram);
// Cells of the map the power functions work on: the active world's, else 12,000.
uint32_t KvPowerCells(const KvWorld *world);
// Publishes a bitmap into the powered bit of cells [first, end) of the map in use (the
// active world's tiles, else the guest map in WRAM).
void KvPowerPublish(uint8_t *wram, KvWorld *world, const uint8_t *bitmap, uint32_t first, uint32_t end);
// Copies the bitmap of the map in use into field 5.
void KvPowerPublishField(uint8_t *wram, KvWorld *world, const uint8_t *bitmap);
