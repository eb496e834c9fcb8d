// The Cx4 (cartridge type 4): an HG51B core with 3 KiB of data RAM, a 1024-entry data ROM,
// a two-page instruction cache and its own 24-bit view of the cartridge ROM and battery
// RAM. The cartridge reaches it through the operations of coproc.h; this header adds the
// record itself and the operations that only tools and tests use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "snes/coproc/coproc.h"

enum : uint32_t {
  CX4_CACHE_WORDS = 256,
  CX4_DATA_ROM_ENTRIES = 1024,
  CX4_DATA_RAM_SIZE = 3072,
  CX4_RUN_RING_SIZE = 4096,
  CX4_CORE_BLOCK_SIZE = 112,
  CX4_IO_BLOCK_SIZE = 84,
  CX4_SAVE_SIZE = 1024 + 3072 + 112 + 84 + 32 + 1 + 8 + 4,  // 4,337 bytes
  CX4_DATA_ROM_DUMP_SIZE = 3072,
  CX4_CLOCK_HZ = 20000000,
};

struct Cx4RunEntry {
  uint32_t sequence;
  uint16_t programPage;
  uint8_t startPc;
  uint8_t zero;
  uint32_t programRomBase;
};

struct Cx4 {
  uint16_t cache[2][CX4_CACHE_WORDS];
  uint32_t dataRom[CX4_DATA_ROM_ENTRIES];
  uint8_t dataRam[CX4_DATA_RAM_SIZE];

  // Core registers.
  uint16_t programPage;  // 15 bits
  uint8_t pc;
  uint8_t n, z, c, v;
  uint8_t i;
  uint32_t a;  // 24 bits
  uint16_t p;  // 15 bits
  uint64_t mul;  // 48 bits
  uint32_t mdr, romData, ramData, mar, dpr;
  uint32_t gpr[16];

  // I/O state.
  uint8_t locked, halted, irqDisabled, romConfig;
  uint8_t vectors[32];
  uint8_t romWait, ramWait;
  uint8_t suspended, suspendLength;
  uint8_t cacheLoadPending, cachePage;
  uint8_t pageLock[2];
  uint32_t cacheTag[2];
  uint32_t programRomBase;
  uint16_t programPageReg;
  uint8_t startPc;
  uint8_t dmaActive;
  uint32_t dmaSource, dmaTarget;
  uint16_t dmaLength;
  uint8_t busBusy, busReadPending, busWritePending, busWait;
  uint32_t busAddress;

  uint32_t stack[8];

  const uint8_t *rom;
  uint32_t romSize;
  uint8_t *sram;
  uint32_t sramSize;

  uint8_t hostIrqPending;
  uint32_t dataRomReady;

  uint64_t lastMaster;
  int64_t budget;
  uint32_t remainder;
  uint32_t inSync;

  Cx4RunEntry ring[CX4_RUN_RING_SIZE];
  uint32_t starts;

  uint64_t instructions;
  uint32_t rdromHits;
  uint32_t rdromWarned;
  uint8_t rdromMap[128];
  uint32_t rdromQuarter[4];
  uint32_t rdromLowest, rdromHighest, rdromRangeValid;
};

// Builds the data ROM from its closed forms and marks it ready.
void cx4_synthesize_data_rom(Cx4 *cx4);
// Compares the built data ROM with a 3,072-byte dump and takes the dump when they differ.
// 0 when the file cannot be opened or is short; 1 otherwise.
int cx4_verify_against_file(Cx4 *cx4, const char *path);

uint8_t *cx4_ram_ptr(Cx4 *cx4, uint16_t address);
int cx4_irq_pending(Cx4 *cx4);
void cx4_irq_acknowledge(Cx4 *cx4);
uint32_t cx4_firmware_loaded(Cx4 *cx4);

// One instruction (or the halt it runs into); the sync loop's running pass.
void cx4_execute(Cx4 *cx4);
// Spends n chip cycles, counting down and completing a pending bus access.
void cx4_step(Cx4 *cx4, uint32_t n);
uint8_t cx4_bus_read(Cx4 *cx4, uint32_t address);
void cx4_bus_write(Cx4 *cx4, uint32_t address, uint8_t byte);

// Statistics.
uint32_t cx4_run_ring_count(Cx4 *cx4);
uint32_t cx4_run_ring_copy(Cx4 *cx4, Cx4RunEntry *out, uint32_t capacity);
uint64_t cx4_instructions_executed(Cx4 *cx4);
uint32_t cx4_rdrom_hits(Cx4 *cx4);
uint32_t cx4_rdrom_block_hits(Cx4 *cx4, uint32_t quarter);
uint32_t cx4_rdrom_distinct(Cx4 *cx4);
int cx4_rdrom_index_range(Cx4 *cx4, uint32_t *outLowest, uint32_t *outHighest);
int cx4_locked(Cx4 *cx4);

// Checks a saved Cx4 block (as cx4_saveload moves it) before it is applied; null when it
// may be loaded, else the reason.
const char *cx4_check_saved(const uint8_t *block, size_t size);
