// STAND-IN: replaced by the real module at merge
// The picture unit as the machine core uses it: creation, reset, save chain step, the
// B-bus register ports, and the VRAM word address latch that DMA reports to the host.
#pragma once

#include <cstdint>

#include "snes/saveload.h"

struct Ppu {
  uint16_t vramAddress;  // VRAM word address latch ($2116/$2117)
};

Ppu *ppu_init(void);
void ppu_free(Ppu *ppu);
void ppu_reset(Ppu *ppu);
void ppu_saveload(Ppu *ppu, SaveLoadInterface *sli);
uint8_t ppu_read(Ppu *ppu, uint8_t reg);
void ppu_write(Ppu *ppu, uint8_t reg, uint8_t val);
