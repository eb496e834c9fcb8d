// The one-instruction guest window: before a guest instruction runs, the instruction is
// decoded from the ROM image and, when it reads a map dimension, a building footprint, or
// touches the game's map or a field array in bank $7F, a window maps the bytes it will
// access onto the large world (or onto a rewritten constant). The host's bus bridge offers
// every access to the window first.
#pragma once

#include <cstdint>

#include "sim/world/world.h"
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
// Sets the bit of every PC $8000-$FFFF (bit pc & 7 of byte (pc - $8000) / 8, banks 0-3
// folded) where KvWorldBigDimension is not 0.
void KvWorldBigDimensionMark(uint8_t bits[4096]);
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
// A window site resolved for one world and size: the parts of the window that depend only
// on the site, the world's size and the array it reaches (the constant part of the byte
// offset, the array's length) worked out once, so that opening the window at the site is
// the index arithmetic and the bounds check alone. Made by KvWorldGuestBeginSite whenever
// the world or its size differs from the one it was made for.
struct KvWorldGuestSite {
  KvWorldGuestPlan plan;
  const KvWorld *world;  // the world and size (shift) the rest was resolved for; null: none yet
  uint32_t shift;
  uint16_t pc;           // the site's PC (bank 3) in a form other than the general path
  uint8_t form;          // how the window is opened (file-local forms; 0: the general path)
  uint8_t field;         // field number of a field form
  uint8_t cursor;        // what the index is rebuilt around (file-local)
  uint8_t element;       // field element size
  int64_t add;           // constant part of the byte offset
  int64_t limit;         // bytes in the array the window may reach
};
// The site's plan made with KvWorldGuestPlanSite (for its pc24, on the image); the site is
// resolved for the world on first use.
void KvWorldGuestSiteInit(KvWorldGuestSite *site, const KvWorldGuestPlan &plan);
// KvWorldGuestBeginPlanned at the site (K:PC = the plan's pc24): the same window.
void KvWorldGuestBeginSite(KvWorldGuest *window, KvWorld *world, const Interp816 *cpu, const uint8_t *rom,
                           uint32_t rom_size, KvWorldGuestSite *site);
bool KvWorldGuestRead(const KvWorldGuest *window, uint32_t address, uint8_t *out);
bool KvWorldGuestWrite(KvWorldGuest *window, uint32_t address, uint8_t value);
