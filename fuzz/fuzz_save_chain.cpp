// A machine save chain as a save-state file holds it: loaded through the checked load into
// machines whose cartridges have battery RAM, an SA-1 (whose state follows the RAM) and a
// Super FX.
#include <array>
#include <vector>

#include "snes/saveload.h"
#include "snes/snes.h"

namespace {

struct Machine {
  std::array<uint8_t, 0x20000> wram{};
  Snes *snes = nullptr;
  explicit Machine(uint8_t chipset = 0x02) {
    snes = snes_init(wram.data());
    // A minimal LoROM image with 8 KiB of battery RAM (chipset $02), or the same header
    // naming an SA-1 ($35) or a Super FX ($15).
    std::vector<uint8_t> rom(0x8000, 0);
    rom[0x7FD5] = 0x20;
    rom[0x7FD6] = chipset;
    rom[0x7FD7] = 0x05;
    rom[0x7FD8] = 0x03;
    rom[0x7FDC] = 0xFF;
    rom[0x7FDD] = 0xFF;
    rom[0x7FFC] = 0x00;
    rom[0x7FFD] = 0x80;
    snes_loadRom(snes, rom.data(), rom.size());
    snes_reset(snes, 1);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Machine machines[3] = {Machine(0x02), Machine(0x35), Machine(0x15)};
  for (Machine &m : machines) {
    SaveLoadMemReader r;
    saveload_mem_reader_init(&r, data, size);
    snes_saveload_checked(m.snes, &r.iface, snes_mem_reader_ok);
  }
  return 0;
}
