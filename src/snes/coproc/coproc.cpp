// Coprocessors not built yet (Cx4, DSP-1): creation gives null, which the cartridge treats
// as "no coprocessor", and every operation on a null record is harmless. The SA-1 and the
// Super FX live in sa1.cpp and superfx.cpp.
#include "snes/coproc/coproc.h"

Cx4 *cx4_create(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return nullptr; }
void cx4_destroy(Cx4 *) {}
int cx4_load_firmware(Cx4 *, const char *) { return 0; }
void cx4_reset(Cx4 *) {}
void cx4_saveload(Cx4 *, SaveLoadInterface *) {}
void cx4_sync(Cx4 *, uint64_t) {}
int cx4_owns_bus(Cx4 *) { return 0; }
uint8_t cx4_read(Cx4 *, uint16_t) { return 0; }
void cx4_write(Cx4 *, uint16_t, uint8_t) {}
uint8_t cx4_read_vector_override(Cx4 *, uint16_t) { return 0; }

Dsp1 *dsp1_create(void) { return nullptr; }
void dsp1_destroy(Dsp1 *) {}
int dsp1_load_firmware(Dsp1 *, const char *) { return 0; }
void dsp1_reset(Dsp1 *) {}
void dsp1_saveload(Dsp1 *, SaveLoadInterface *) {}
void dsp1_sync(Dsp1 *, uint64_t) {}
uint8_t dsp1_read(Dsp1 *, int) { return 0; }
void dsp1_write(Dsp1 *, int, uint8_t) {}

