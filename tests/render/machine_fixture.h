// A machine stand-in for the renderer modules that read the guest's memory (the map view and
// the vehicle tracker): a machine over its own work RAM with a synthetic cartridge image. The
// tests hand its work RAM, PPU and image to the calls that read them.
#pragma once

#include <cstdint>
#include <vector>

#include "snes/cart.h"
#include "snes/ppu.h"
#include "snes/snes.h"

namespace rtest {

struct Machine {
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000, 0);
  Snes *snes = nullptr;
  Ppu *ppu = nullptr;

  explicit Machine(const std::vector<uint8_t> &rom) {
    snes = snes_init(wram.data());
    snes_reset(snes, 1);
    cart_load(snes->cart, 1, rom.data(), uint32_t(rom.size()), 0);
    ppu = snes->ppu;
    ppu->inidisp = 0x0F;
    ppu->brightnessCache = 0xFF;
    ppu_updateBrightness(ppu);
  }
  ~Machine() { snes_free(snes); }
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  void Word(uint32_t offset, uint16_t v) {
    wram[offset & 0x1FFFF] = uint8_t(v);
    wram[(offset + 1) & 0x1FFFF] = uint8_t(v >> 8);
  }
};

}  // namespace rtest
