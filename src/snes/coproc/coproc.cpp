// The coprocessors are not built yet: every board's coprocessor is absent. Creation gives
// null, which the cartridge treats as "no coprocessor", and every operation on a null
// record is harmless. The real chips replace this file.
#include "snes/coproc/coproc.h"

SuperFx *superfx_create(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return nullptr; }
void superfx_destroy(SuperFx *) {}
void superfx_reset(SuperFx *) {}
void superfx_sync(SuperFx *, uint64_t) {}
uint8_t superfx_cpu_read_io(SuperFx *, uint16_t) { return 0; }
void superfx_cpu_write_io(SuperFx *, uint16_t, uint8_t) {}
uint8_t superfx_cpu_read_ram(SuperFx *, uint32_t, uint8_t openBus) { return openBus; }
void superfx_cpu_write_ram(SuperFx *, uint32_t, uint8_t) {}
uint8_t superfx_cpu_read_rom(SuperFx *, uint32_t, uint8_t openBus) { return openBus; }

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

Sa1 *sa1_create(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return nullptr; }
void sa1_destroy(Sa1 *) {}
void sa1_reset(Sa1 *) {}
void sa1_saveload(Sa1 *, SaveLoadInterface *) {}
void sa1_sync(Sa1 *, uint64_t) {}
void sa1_set_cpu_bus_address(Sa1 *, uint32_t) {}
uint8_t sa1_cpu_read(Sa1 *, uint8_t, uint16_t, uint8_t openBus) { return openBus; }
void sa1_cpu_write(Sa1 *, uint8_t, uint16_t, uint8_t) {}
uint8_t *sa1_cpu_memory_ptr(Sa1 *, uint8_t, uint16_t) { return nullptr; }
