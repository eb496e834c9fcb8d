// The one-instruction guest window: before a guest instruction runs, the instruction is
// decoded from the ROM image and, when it reads a map dimension, a building footprint, or
// touches the game's map or a field array in bank $7F, a window maps the bytes it will
// access onto the large world (or onto a rewritten constant). The host's bus bridge offers
// every access to the window first.
#pragma once

#include <cstdint>

#include "sim/world.h"
#include "snes/cpu.h"

struct KvWorldGuest {
  uint32_t base;     // 24-bit guest address of the window's first byte
  uint8_t *data;     // backing bytes, or null (reads 0, writes dropped)
  uint32_t length;   // 0, 1 or 2
  uint8_t active;
  uint8_t value[2];  // rewritten constant or synthesised bytes
  KvWorld *world;    // set for windows onto the tile array (writes mark revisions)
  uint32_t tile_offset;
};

// One bit per PC $8000-$FFFF (banks folded): the PCs some hook or dimension site uses.
extern uint8_t kv_world_step_sites[4096];
inline bool KvWorldStepSite(uint16_t pc) {
  return pc >= 0x8000 && (kv_world_step_sites[(pc - 0x8000) >> 3] >> (pc & 7) & 1);
}

// Value of a dimension site at a 240 x 200 world (0: not a site).
// KV_WORLD_PREPARATION_REFERENCE: prepare the window at every step (read once).
bool KvWorldPreparationReference(void);
uint16_t KvWorldBigDimension(uint32_t pc24);
uint32_t KvWorldScaleDimension(const KvWorld *world, uint32_t value);

void KvWorldGuestBegin(KvWorldGuest *window, KvWorld *world, const Interp816 *cpu, const uint8_t *rom,
                       uint32_t rom_size);
void KvWorldGuestBeginPrepared(KvWorldGuest *window, KvWorld *world, const Interp816 *cpu, const uint8_t *rom,
                               uint32_t rom_size);

// A decoded instruction: what the window needs of it, independent of the CPU state.
struct KvWorldGuestPlan {
  uint32_t key;    // ROM offset + 1; 0 empty
  uint32_t bytes;  // the four bytes at the instruction
  uint16_t operand;
  uint16_t dimension;
  int32_t field_offset;
  uint8_t opcode;
  uint8_t fourth;
  uint8_t target;     // field 0-18, 254 none, 255 guest-map row base
  int8_t map_row;
  uint8_t footprint;
};

// For a caller that opens the window at the same site over and over (a kernel's window
// sites): the site decoded once from the image, false when the image does not hold it.
bool KvWorldGuestPlanSite(KvWorldGuestPlan *plan, uint32_t pc24, const uint8_t *rom, uint32_t rom_size);
// KvWorldGuestBeginPrepared at the site `plan` was made for (K:PC = its pc24, on the image
// it was made from), without decoding or looking anything up: the same window.
void KvWorldGuestBeginPlanned(KvWorldGuest *window, KvWorld *world, const Interp816 *cpu, const uint8_t *rom,
                              uint32_t rom_size, const KvWorldGuestPlan &plan);
bool KvWorldGuestRead(const KvWorldGuest *window, uint32_t address, uint8_t *out);
bool KvWorldGuestWrite(KvWorldGuest *window, uint32_t address, uint8_t value);
