// World generation on the map generator.
#include "sim/world/world_gen.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Draws terrain into a zeroed heap map and copies it over the tiles of a freshly reset world. The
// seeded entry points all narrow down to KvWorldGenerateLand, and it shares Generate with the
// numbered form, which passes its own drawing step as a callable. Generate depends on its order:
// scratch map, reset, size flags, drawing, tile copy, active flag last. KvWorldApplyMapNumber
// instead edits a world that is already active.
struct FreeMap {
  void operator()(KvMapgenMap *map) const { std::free(map); }
};
using ScratchMap = std::unique_ptr<KvMapgenMap, FreeMap>;

ScratchMap AllocateScratch() { return ScratchMap(static_cast<KvMapgenMap *>(std::calloc(1, sizeof(KvMapgenMap)))); }

// Steps 2, 3 and 6 around a fill of the scratch map.
template <typename Fill>
void Generate(KvWorld *world, uint32_t size_class, Fill fill) {
  ScratchMap scratch = AllocateScratch();
  if (!scratch) return;
  KvWorldReset(world);
  // The flags add up: class 3 sets size_480 and size_960 and leaves the other two clear. They must
  // be set before KvWorldCells is asked how much to copy.
  world->size_480 = size_class > 1;
  world->size_960 = size_class > 2;
  world->size_1920 = size_class > 3;
  world->size_3840 = size_class == 5;
  fill(scratch.get());
  std::memcpy(world->tiles, scratch->cells, size_t(KvWorldCells(world)) * 2);
  scratch.reset();
  world->active = 1;
}

}  // namespace

void KvWorldGenerateLand(KvWorld *world, uint32_t size_class, KvMapgenPrng *prng, uint32_t style, uint32_t land) {
  if (size_class == 0) size_class = 1;
  if (size_class > 5) size_class = 5;
  if (land >= 9) land = 0;
  Generate(world, size_class, [&](KvMapgenMap *map) {
    if (style != 0) {
      kv_mapgen_generate_style(prng, map, size_class, style);
    } else {
      switch (size_class) {
        case 1: kv_mapgen_generate_large(prng, map); break;
        case 2: kv_mapgen_generate_huge(prng, map); break;
        case 3: kv_mapgen_generate_giant(prng, map); break;
        case 4: kv_mapgen_generate_colossal(prng, map); break;
        default: kv_mapgen_generate_mega(prng, map); break;
      }
    }
    // Set inside the callable because Generate resets the world before calling it.
    world->land_type = uint8_t(land);
    kv_mapgen_land_features(prng, map, land);
  });
}

void KvWorldGenerateStyled(KvWorld *world, uint32_t size_class, KvMapgenPrng *prng, uint32_t style) {
  KvWorldGenerateLand(world, size_class, prng, style, 0);
}
void KvWorldGenerateSeeded(KvWorld *world, uint32_t size_class, KvMapgenPrng *prng) {
  KvWorldGenerateLand(world, size_class, prng, 0, 0);
}
void KvWorldGenerate(KvWorld *world, KvMapgenPrng *prng) { KvWorldGenerateLand(world, 1, prng, 0, 0); }
void KvWorldGenerateHuge(KvWorld *world, KvMapgenPrng *prng) { KvWorldGenerateLand(world, 2, prng, 0, 0); }
void KvWorldGenerateGiant(KvWorld *world, KvMapgenPrng *prng) { KvWorldGenerateLand(world, 3, prng, 0, 0); }
void KvWorldGenerateColossal(KvWorld *world, KvMapgenPrng *prng) { KvWorldGenerateLand(world, 4, prng, 0, 0); }
void KvWorldGenerateMega(KvWorld *world, KvMapgenPrng *prng) { KvWorldGenerateLand(world, 5, prng, 0, 0); }

void KvWorldGenerateNumbered(KvWorld *world, uint32_t size_class, uint32_t number) {
  Generate(world, size_class, [&](KvMapgenMap *map) { kv_mapgen_generate_numbered(map, size_class, number); });
}

void KvWorldApplyMapNumber(KvWorld *world, uint32_t number) {
  if (number != 52846 || !world || world->active != 1) return;
  const uint32_t cells = KvWorldCells(world);
  for (uint32_t i = 0; i < cells; ++i) {
    const uint16_t n = world->tiles[i] & kKvTileNumberMask;
    // The test looks at the number bits alone, but the whole word is cleared, upper bits included.
    if (n >= 1 && n <= 19) world->tiles[i] = 0;
  }
  // The range is in bytes: 240 x 200 cells take 96,000 bytes, so the last chunk is the one holding
  // byte 95,999.
  KvWorldStampChunks(world, 0, (2 * cells - 1) / kKvWorldChunkBytes);
}
