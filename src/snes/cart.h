// The cartridge: ROM image, battery RAM, at most one coprocessor, and the decode of every
// bus access the machine hands to it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "snes/saveload.h"

struct Snes;
struct SuperFx;
struct Cx4;
struct Dsp1;
struct Sa1;

enum CartType : uint8_t {
  CART_NONE = 0,
  CART_LOROM = 1,
  CART_HIROM = 2,
  CART_SUPERFX = 3,
  CART_CX4 = 4,
  CART_DSP1_LOROM = 5,
  CART_DSP1_HIROM = 6,
  CART_SA1 = 7,
};

enum : uint32_t {
  CART_MIN_ROM_SIZE = 0x8000,
  // Largest image the loader takes (after a copier header); beyond every board's reach.
  CART_MAX_ROM_SIZE = 16u << 20,
  // Largest battery RAM a header may ask for: all that the LoROM and HiROM windows reach.
  CART_MAX_SRAM_SIZE = 512u << 10,
};

struct Cart {
  Snes *snes;
  uint8_t type;
  uint8_t *rom;
  uint32_t romSize;
  uint8_t *sram;
  uint32_t sramSize;
  uint64_t *clockSource;  // the master clock the coprocessors follow
  uint32_t busNote;
  SuperFx *superFx;
  Cx4 *cx4;
  Dsp1 *dsp1;
  Sa1 *sa1;
};

Cart *cart_init(Snes *snes);
void cart_free(Cart *cart);
void cart_reset(Cart *cart);
// Replaces the cartridge contents with a copy of rom. Returns false (and keeps the previous
// contents) when memory is exhausted.
bool cart_load(Cart *cart, uint8_t type, const uint8_t *rom, uint32_t romSize, uint32_t sramSize);
// Counts the successful loads of every cartridge of the process: a reader that keeps
// something derived from a cartridge's ROM sees by it that the ROM may have changed.
uint32_t cart_rom_generation(void);
void cart_saveload(Cart *cart, SaveLoadInterface *sli);
// Checks a staged cartridge block (battery RAM, then the coprocessor's state) before a
// load: null when it may be applied, else why not.
const char *cart_saveload_check(const Cart *cart, const uint8_t *block, size_t size);
void cart_sync_coprocessors(Cart *cart, uint64_t now);
void cart_set_master_clock_source(Cart *cart, uint64_t *clock);
void cart_note_cpu_bus(Cart *cart, uint8_t bank, uint16_t offset);
uint8_t cart_read(Cart *cart, uint8_t bank, uint16_t offset);
void cart_write(Cart *cart, uint8_t bank, uint16_t offset, uint8_t byte);
uint8_t *cart_getRomPtr(Cart *cart, uint8_t bank, uint16_t offset);

// Internal header found at one of the candidate places of a ROM file.
struct CartHeader {
  uint32_t place;       // $7FC0, $81C0, $FFC0 or $101C0
  char title[22];       // 21 characters, bytes outside $20-$7E shown as '.'
  uint8_t mapMode;
  uint8_t chipset;
  uint32_t romSize;     // 1024 << (byte & 31), as u32
  uint32_t ramSize;
  uint8_t region;
  uint8_t maker;
  uint8_t version;
  uint16_t checksumComplement;
  uint16_t checksum;
  uint16_t resetVector;
  char makerCode[3];
  char gameCode[5];
  uint8_t flashSize, expRamSize, revisionByte, subType;
  int16_t score;
  uint8_t provisionalType;  // 1 below $9000, else 2
};

// Reads and scores the header at `place`; a place the file is too small for scores -50.
CartHeader cart_read_header(const uint8_t *data, size_t size, uint32_t place);
