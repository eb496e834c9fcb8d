// KVWORLD: the fixed-size image of the large world (written in version 10, read from
// version 2 on), and KVWCITY: the saved-cities file "%s.world" holding one image per
// battery-save city slot, each bound to the slot's bytes by an FNV-1a hash.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/world/world.h"

inline constexpr uint32_t kKvWorldImageVersion = 10;
inline constexpr uint32_t kKvWorldImageMinVersion = 2;

// Size of an image of a version (0 outside 2..10).
uint32_t KvWorldEncodedVersionSize(uint32_t version);
uint32_t KvWorldEncodedSize();  // 51,718,228
// Writes a version-10 image; false (nothing written) unless size is exactly
// KvWorldEncodedSize() and every header value is within its range.
bool KvWorldEncode(const KvWorld *world, uint8_t *out, size_t size);
// Checks an image of any version 2..10 and loads it; on any failed check the world is
// left untouched.
bool KvWorldDecode(KvWorld *world, const uint8_t *image, size_t size);
// The decoder's checks alone: true when KvWorldDecode would load the image.
bool KvWorldImageValid(const uint8_t *image, size_t size);

// ---- KVWCITY ----
uint32_t KvWorldCitiesSize();  // 103,436,512
// Zeroes a KvWorldCitiesSize() buffer and writes the header; both slots empty. The buffer is
// private memory (the heap): its whole pages are handed back to the system rather than
// written, so a fresh buffer costs nothing until a slot is written into it.
void KvWorldCitiesInit(uint8_t *file);
bool KvWorldCitiesValid(const uint8_t *file, size_t length);
// file: a KvWorldCitiesSize() buffer; sram: the 32 KiB battery-save image.
bool KvWorldCitySave(uint8_t *file, const uint8_t *sram, uint32_t slot, const KvWorld *world);
bool KvWorldCityLoad(KvWorld *world, const uint8_t *file, size_t length, const uint8_t *sram, uint32_t slot);
// The header checks of KvWorldCitiesUpgrade alone: false for a file it refuses before it
// touches out.
bool KvWorldCitiesUpgradable(const uint8_t *in, size_t length);
// Brings a saved-cities file of any version to version 10 into out (KvWorldCitiesSize()
// bytes). From step 3 on, out is initialised even when the conversion then fails.
bool KvWorldCitiesUpgrade(uint8_t *out, const uint8_t *in, size_t length);
// Size of a saved-cities file of a version (0 outside 2..10).
uint64_t KvWorldCitiesVersionSize(uint32_t version);
