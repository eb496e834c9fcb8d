// STAND-IN: replaced by the real module at merge
// The picture unit as the machine core uses it: creation, reset, save chain step, the
// B-bus register ports, the VRAM word address that DMA reports to the host, and the beam
// position the counter latch ($2137) reads.
#pragma once

#include <cstdint>

#include "snes/saveload.h"

struct Ppu;

// Beam position of the machine for the counter latch: master clocks into the line, line.
typedef void (*PpuBeamSource)(void *user, uint16_t *hPos, uint16_t *vPos);

Ppu *ppu_init(void);
void ppu_free(Ppu *ppu);
void ppu_reset(Ppu *ppu);
// Returns 0 when a loaded block has another tag or length, 1 otherwise.
int ppu_saveload(Ppu *ppu, SaveLoadInterface *sli);
uint8_t ppu_read(Ppu *ppu, uint8_t reg);
void ppu_write(Ppu *ppu, uint8_t reg, uint8_t value);
uint16_t ppu_getVramAddress(const Ppu *ppu);
void ppu_setBeamSource(Ppu *ppu, PpuBeamSource fn, void *user);
