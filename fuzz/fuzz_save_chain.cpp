// A machine save chain as a save-state file holds it: loaded into a machine that has a
// cartridge with battery RAM, through the checked load.
#include <array>
#include <vector>

#include "snes/saveload.h"
#include "snes/snes.h"

namespace {

struct Machine {
  std::array<uint8_t, 0x20000> wram{};
  Snes *snes = nullptr;
  Machine() {
    snes = snes_init(wram.data());
    // A minimal LoROM image with 8 KiB of battery RAM.
    std::vector<uint8_t> rom(0x8000, 0);
    rom[0x7FD5] = 0x20;
    rom[0x7FD6] = 0x02;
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
  static Machine m;
  SaveLoadMemReader r;
  saveload_mem_reader_init(&r, data, size);
  snes_saveload_checked(m.snes, &r.iface, snes_mem_reader_ok);
  return 0;
}
