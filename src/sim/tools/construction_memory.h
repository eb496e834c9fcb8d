// The private memory of a construction job (and of the power reference path and the field
// priming, which run the game's routines the same way): a copy of the work RAM, the ROM,
// a private multiply/divide unit, an optional world and its guest window, and the bus
// callbacks over them. Any access the bus does not serve sets the fault flag.
#pragma once

#include <cstdint>

#include "sim/world/guest_window.h"
#include "sim/world/world.h"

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

// ---- for tests ------------------------------------------------------------------------
struct KvConstruction;
struct Interp816;
// Runs the job without blocks mode (every instruction on its own), to compare with.
void kv_construction_set_blocks(KvConstruction *job, bool on);
// Instructions the job has run so far (of them, those run in blocks mode) and the cell step
// counter of the current cell.
uint64_t kv_construction_instructions(const KvConstruction *job);
uint64_t kv_construction_block_instructions(const KvConstruction *job);
uint32_t kv_construction_cell_steps(const KvConstruction *job);
// Starts a blocks-mode stretch of at most `budget` instructions (what the step does before
// each run), so the hooks can be called on their own.
void kv_construction_open_block(KvConstruction *job, uint32_t budget);
// The job's private memory and CPU.
KvConstructionMemory *kv_construction_memory(KvConstruction *job);
Interp816 *kv_construction_cpu(KvConstruction *job);
// One of the native replacements of the tool routine's map code at K:PC (bank $01 $BCAF,
// $B928, $B7B9) on the memory's world: true when taken, false (nothing changed) otherwise.
bool kv_construction_replace(KvConstructionMemory *memory, Interp816 *cpu);
