// STAND-IN: replaced by the real module at merge
// The sound unit as the machine core uses it: creation, reset, save chain step, one APU
// cycle, and the two port arrays the B bus reaches.
#pragma once

#include <cstdint>

#include "snes/saveload.h"

struct Apu {
  uint8_t inPorts[4];   // CPU-to-SPC ports ($2140-$2143 writes)
  uint8_t outPorts[4];  // SPC-to-CPU ports ($2140-$2143 reads)
};

Apu *apu_init(void);
void apu_free(Apu *apu);
void apu_reset(Apu *apu);
void apu_saveload(Apu *apu, SaveLoadInterface *sli);
void apu_cycle(Apu *apu);
