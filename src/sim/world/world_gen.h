// World generation: the map generator draws a size class, terrain style and land type into
// a scratch map, which becomes a fresh world (new epoch, active). Numbered maps come from
// the generator's map numbers; map 52846 is turned into all land afterwards.
#pragma once

#include <cstdint>

#include "mapgen/mapgen.h"
#include "sim/world/world.h"

// Class 0 counts as 1 and classes above 5 as 5; land types of 9 and above as 0. When the
// scratch map cannot be allocated nothing changes (no new epoch, the old world stays).
void KvWorldGenerateLand(KvWorld *world, uint32_t size_class, KvMapgenPrng *prng, uint32_t style, uint32_t land);
void KvWorldGenerateStyled(KvWorld *world, uint32_t size_class, KvMapgenPrng *prng, uint32_t style);
void KvWorldGenerateSeeded(KvWorld *world, uint32_t size_class, KvMapgenPrng *prng);
void KvWorldGenerate(KvWorld *world, KvMapgenPrng *prng);          // 240 x 200
void KvWorldGenerateHuge(KvWorld *world, KvMapgenPrng *prng);      // 480 x 400
void KvWorldGenerateGiant(KvWorld *world, KvMapgenPrng *prng);     // 960 x 800
void KvWorldGenerateColossal(KvWorld *world, KvMapgenPrng *prng);  // 1920 x 1600
void KvWorldGenerateMega(KvWorld *world, KvMapgenPrng *prng);      // 3840 x 3200
// The generator's numbered map at a class (the class is passed on as given).
void KvWorldGenerateNumbered(KvWorld *world, uint32_t size_class, uint32_t number);
// Map 52846 on an active world: every tile numbered 1..19 becomes 0.
void KvWorldApplyMapNumber(KvWorld *world, uint32_t number);
