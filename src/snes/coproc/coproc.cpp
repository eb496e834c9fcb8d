// The Super FX and the SA-1 are not built yet: their boards' coprocessor is absent. Creation
// gives null, which the cartridge treats as "no coprocessor", and every operation on a null
// record is harmless. The real chips replace this file (the Cx4 and the DSP-1 have theirs).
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

Sa1 *sa1_create(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return nullptr; }
void sa1_destroy(Sa1 *) {}
void sa1_reset(Sa1 *) {}
void sa1_saveload(Sa1 *, SaveLoadInterface *) {}
void sa1_sync(Sa1 *, uint64_t) {}
void sa1_set_cpu_bus_address(Sa1 *, uint32_t) {}
uint8_t sa1_cpu_read(Sa1 *, uint8_t, uint16_t, uint8_t openBus) { return openBus; }
void sa1_cpu_write(Sa1 *, uint8_t, uint16_t, uint8_t) {}
uint8_t *sa1_cpu_memory_ptr(Sa1 *, uint8_t, uint16_t) { return nullptr; }
