// The city side files beside the battery save ("<save>.population", "<save>.world"): load
// and save of a slot with the file's contents from the input. Byte 0: bit 0 the slot word
// in work RAM, bit 1 saving instead of loading, bit 2 the world file instead of the
// population file, bit 3 a slot in use; the rest is the file.
#include <cstring>
#include <string>
#include <vector>

#include "host/files/side_files.h"
#include "scratch_files.h"
#include "sim/city/population.h"
#include "sim/world/world_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  static KvWorld *world = KvWorldCreate();
  static KvPopulation population{};
  static std::vector<uint8_t> sram(0x8000), wram(0x20000);
  if (!world) return 0;
  const uint8_t mode = data[0];
  KvCitySideFiles files{};
  if (!KvCitySideFilesSetPaths(&files, (kvfuzz::ScratchDir() + "/save.srm").c_str())) return 0;
  const bool worldFile = (mode & 4) != 0;
  kvfuzz::WriteScratch(worldFile ? "save.srm.world" : "save.srm.population", data + 1, size - 1);
  std::fill(sram.begin(), sram.end(), 0);
  sram[5] = sram[6] = (mode & 8) ? 1 : 0;
  wram[0x0421] = wram[0x0423] = (mode & 1) ? 1 : 2;
  const KvCitySideContext host{true, sram.data(), uint32_t(sram.size()), nullptr, wram.data(), -1, world, &population, nullptr};
  const bool saving = (mode & 2) != 0;
  if (worldFile)
    world_saved_city(&files, &host, saving);
  else
    population_saved_city(&files, &host, saving);
  return 0;
}
