// The private memory of a construction job (and of the power reference path and the field
// priming, which run the game's routines the same way): a copy of the work RAM, the ROM,
// a private multiply/divide unit, an optional world and its guest window, and the bus
// callbacks over them. Any access the bus does not serve sets the fault flag.
#pragma once

#include <cstdint>

#include "sim/guest_window.h"
#include "sim/world.h"

struct KvConstructionMemory {
  uint8_t wram[131072];
  const uint8_t *rom;
  uint32_t rom_size;
  uint16_t product;
  uint16_t quotient;
  uint16_t dividend;
  uint8_t multiplicand;
  uint8_t fault;
  KvWorld *world;
  KvWorldGuest window;
};

uint8_t kv_construction_read_bus(void *memory, uint32_t address);
void kv_construction_write_bus(void *memory, uint32_t address, uint8_t value);
