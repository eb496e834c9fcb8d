// What the cartridge needs of its coprocessors (Super FX, Cx4, DSP-1, SA-1). Every
// operation accepts a null record: a cartridge whose coprocessor is absent keeps running,
// reads of its windows give the open-bus byte given (or 0) and writes are dropped.
#pragma once

#include <cstdint>

#include "snes/saveload.h"

struct SuperFx;
struct Cx4;
struct Dsp1;
struct Sa1;

// Super FX. The record refers to (does not copy) the ROM and the battery RAM.
SuperFx *superfx_create(const uint8_t *rom, uint32_t romSize, uint8_t *sram, uint32_t sramSize);
void superfx_destroy(SuperFx *fx);
void superfx_reset(SuperFx *fx);
void superfx_sync(SuperFx *fx, uint64_t masterClock);
// Takes masterClock as the clock's new reference with nothing owed (the cartridge's reset:
// the chip starts from the machine's present, not from time zero).
void superfx_rebase_clock(SuperFx *fx, uint64_t masterClock);
uint8_t superfx_cpu_read_io(SuperFx *fx, uint16_t offset);
void superfx_cpu_write_io(SuperFx *fx, uint16_t offset, uint8_t byte);
uint8_t superfx_cpu_read_ram(SuperFx *fx, uint32_t address, uint8_t openBus);
void superfx_cpu_write_ram(SuperFx *fx, uint32_t address, uint8_t byte);
uint8_t superfx_cpu_read_rom(SuperFx *fx, uint32_t address, uint8_t openBus);

// Cx4: RAM at $6000-$6BFF/$7000-$7BFF, registers at $6C00-$6FFF/$7C00-$7FFF.
Cx4 *cx4_create(const uint8_t *rom, uint32_t romSize, uint8_t *sram, uint32_t sramSize);
void cx4_destroy(Cx4 *cx4);
// Returns 1 when a firmware file matched the built data ROM; the cartridge ignores it.
int cx4_load_firmware(Cx4 *cx4, const char *path);
void cx4_reset(Cx4 *cx4);
void cx4_saveload(Cx4 *cx4, SaveLoadInterface *sli);
void cx4_sync(Cx4 *cx4, uint64_t masterClock);
void cx4_rebase_clock(Cx4 *cx4, uint64_t masterClock);
int cx4_owns_bus(Cx4 *cx4);
uint8_t cx4_read(Cx4 *cx4, uint16_t offset);
void cx4_write(Cx4 *cx4, uint16_t offset, uint8_t byte);
uint8_t cx4_read_vector_override(Cx4 *cx4, uint16_t offset);

// DSP-1: select 0 is the data register, 1 the status register.
Dsp1 *dsp1_create(void);
void dsp1_destroy(Dsp1 *dsp1);
// Returns 1 when a program file was loaded; without one the command emulation runs.
int dsp1_load_firmware(Dsp1 *dsp1, const char *path);
void dsp1_reset(Dsp1 *dsp1);
void dsp1_saveload(Dsp1 *dsp1, SaveLoadInterface *sli);
void dsp1_sync(Dsp1 *dsp1, uint64_t masterClock);
void dsp1_rebase_clock(Dsp1 *dsp1, uint64_t masterClock);
uint8_t dsp1_read(Dsp1 *dsp1, int select);
void dsp1_write(Dsp1 *dsp1, int select, uint8_t byte);

// SA-1: decodes the main CPU's whole view of the cartridge itself.
Sa1 *sa1_create(const uint8_t *rom, uint32_t romSize, uint8_t *sram, uint32_t sramSize);
void sa1_destroy(Sa1 *sa1);
void sa1_reset(Sa1 *sa1);
void sa1_saveload(Sa1 *sa1, SaveLoadInterface *sli);
void sa1_sync(Sa1 *sa1, uint64_t masterClock);
void sa1_set_cpu_bus_address(Sa1 *sa1, uint32_t address);
uint8_t sa1_cpu_read(Sa1 *sa1, uint8_t bank, uint16_t offset, uint8_t openBus);
void sa1_cpu_write(Sa1 *sa1, uint8_t bank, uint16_t offset, uint8_t byte);
uint8_t *sa1_cpu_memory_ptr(Sa1 *sa1, uint8_t bank, uint16_t offset);
