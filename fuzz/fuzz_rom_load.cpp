// Cartridge loading: header scoring, board decode, mirroring and battery RAM sizing of
// any file the player names, then a sweep of reads over the mapped banks. The first byte
// picks the image size (with or without a copier header); the rest is laid over the
// places where the loader looks for a header, so the fuzzer reaches them with short inputs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "snes/snes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::array<uint8_t, 0x20000> wram;
  static Snes *snes = snes_init(wram.data());
  if (size < 2) return 0;
  const size_t copier = data[0] & 0x80 ? 512 : 0;
  const size_t romSize = (size_t{0x8000} << (data[0] % 8)) + (data[0] & 0x40 ? 0x8000 : 0);
  std::vector<uint8_t> rom(copier + romSize, 0);
  const uint8_t *body = data + 1;
  const size_t n = size - 1;
  for (size_t place : {size_t{0x7F00}, size_t{0xFF00}, size_t{0x40FF00}}) {
    for (size_t i = 0; i < n && copier + place + i < rom.size(); i++) rom[copier + place + i] = body[i];
  }
  if (!snes_loadRom(snes, rom.data(), rom.size())) return 0;
  snes_reset(snes, 0);
  for (uint32_t bank = 0; bank < 0x100; bank += 0x0F)
    for (uint32_t adr = 0; adr < 0x10000; adr += 0x0FFF) snes_read(snes, bank << 16 | adr);
  return 0;
}
