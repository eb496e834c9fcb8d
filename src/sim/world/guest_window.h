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
  uint32_t sizes;        // the world's four size flags (size_480 on, in order) it was resolved at
};
// The site's plan made with KvWorldGuestPlanSite (for its pc24, on the image); the site is
// resolved for the world on first use.
void KvWorldGuestSiteInit(KvWorldGuestSite *site, const KvWorldGuestPlan &plan);
// KvWorldGuestBeginPlanned at the site (K:PC = the plan's pc24): the same window.
void KvWorldGuestBeginSite(KvWorldGuest *window, KvWorld *world, const Interp816 *cpu, const uint8_t *rom,
                           uint32_t rom_size, KvWorldGuestSite *site);

// The forms a resolved site opens its window in: a bank-3 long or long,X access of bank $7F
// onto the guest map or onto a field array; any other site takes the general path.
enum : uint8_t { KV_SITE_GENERAL, KV_SITE_MAP, KV_SITE_FIELD };
// What a field site's index is rebuilt around, resolved per size.
enum : uint8_t { KV_AROUND_NONE, KV_AROUND_FIELD_INDEX, KV_AROUND_CELL_BITS, KV_AROUND_BLOCK2, KV_AROUND_BLOCK4,
                 KV_AROUND_BLOCK8 };
// Resolves the site for the world and its size (shift as KvWorldGeometryOf gives it).
void KvWorldGuestSiteResolve(KvWorldGuestSite *site, const KvWorld *world, uint32_t shift, const Interp816 *cpu);
// The same for a caller without a CPU record: K and PC the site runs at.
void KvWorldGuestSiteResolveAt(KvWorldGuestSite *site, const KvWorld *world, uint32_t shift, uint8_t k, uint16_t pc);
// The form a site of `plan` at K:PC is resolved to, the same on every world and at every size.
uint8_t KvWorldGuestSiteFormAt(const KvWorldGuestPlan &plan, uint8_t k, uint16_t pc);
// The form of a site whose plan was made for its own K:PC in a LoROM image (the translated
// code's sites), and those sites resolved for `world` at its size, all `count` of them.
uint8_t KvWorldGuestSiteOwnForm(const KvWorldGuestSite *site);
void KvWorldGuestSitesResolve(KvWorldGuestSite *sites, uint32_t count, const KvWorld *world);
// The world's four size flags as one word (size_480 lowest), as a resolved site keeps them.
inline uint32_t KvWorldGuestSizes(const KvWorld *world) {
  return uint32_t(world->size_480 | world->size_960 << 8 | world->size_1920 << 16 | uint32_t(world->size_3840) << 24);
}

// The world offset of an indexed access rebuilt around a cursor: the value whose low 16
// bits are the index and that lies within -32768..+32767 of the cursor.
inline int64_t KvWorldGuestAround(int64_t cursor, uint32_t index) {
  return cursor + int16_t(uint16_t(index - uint32_t(cursor)));
}

// The window of KvWorldGuestBeginSite at a site in a resolved form, without the record: for a
// kernel that performs the site's access itself. The window's base is the operand's address
// (plus X when indexed) in bank $7F and its length 2 - m.
struct KvWorldGuestSiteAccess {
  uint8_t *data;         // the bytes the window maps, null when it maps none (reads 0)
  uint32_t tile_offset;  // their byte offset in the tile array, when `tiles`
  uint8_t active;        // the window is open (else a store is dropped)
  uint8_t tiles;         // the bytes are the tile array's (a store that changes one marks it)
};
// The bytes of a resolved site's window (form MAP or FIELD, on an active world) for the
// index `index` (X where the site is indexed, else 0) and `length` bytes; `out` holds no bytes
// where the window reaches past its array.
inline void KvWorldGuestSiteBytes(KvWorld *world, const KvWorldGuestSite *site, uint32_t index, uint32_t length,
                                  KvWorldGuestSiteAccess *out) {
  const bool indexed = (site->plan.opcode & 0x1F) == 0x1F;
  int64_t off = site->add;
  if (site->form == KV_SITE_MAP) {
    if (indexed) {
      const uint32_t c = world->tile_cursor[0];
      off += KvWorldGuestAround(c == kKvWorldNoCursor ? -1 : int64_t(c), index);
    }
    if (off >= 0 && off + length <= site->limit) {
      out->data = reinterpret_cast<uint8_t *>(world->tiles) + off;
      out->tiles = 1;
      out->tile_offset = uint32_t(off);
    }
    return;
  }
  const int64_t e = site->element;
  switch (site->cursor) {
    case KV_AROUND_NONE: off += index; break;
    case KV_AROUND_FIELD_INDEX: off += KvWorldGuestAround(world->field_index, index); break;
    case KV_AROUND_CELL_BITS:
      off += KvWorldGuestAround((int64_t(world->cells[5]) * (240 << site->shift) + world->cells[4]) >> 3, index);
      break;
    case KV_AROUND_BLOCK2: off += KvWorldGuestAround(e * world->block_index[0], index); break;
    case KV_AROUND_BLOCK4: off += KvWorldGuestAround(e * world->block_index[1], index); break;
    default: off += KvWorldGuestAround(e * world->block_index[2], index); break;
  }
  if (off >= 0 && off + length <= site->limit) out->data = world->fields[site->field] + off;
}
// False where the window is not one of a resolved form: the caller opens it with
// KvWorldGuestBeginSite. The bounds of the array are tested as the record's window tests them.
inline bool KvWorldGuestSiteOpen(KvWorld *world, const Interp816 *cpu, const uint8_t *rom, uint32_t rom_size,
                                 KvWorldGuestSite *site, KvWorldGuestSiteAccess *out) {
  if (!world || !cpu || !site) return false;
  const uint32_t shift = KvWorldGeometryOf(world).shift;
  if (site->world != world || site->shift != shift) KvWorldGuestSiteResolve(site, world, shift, cpu);
  if (site->form == KV_SITE_GENERAL || cpu->k != 3 || cpu->pc != site->pc) return false;
  *out = KvWorldGuestSiteAccess{};
  if (!rom || world->active != 1 || uint64_t(site->plan.key - 1) + 3 >= rom_size) return true;
  out->active = 1;
  KvWorldGuestSiteBytes(world, site, (site->plan.opcode & 0x1F) == 0x1F ? cpu->x : 0, 2 - cpu->mf, out);
  return true;
}

// A long load or store (LDA/STA long or long,X) at a site of a kernel's translated code, which
// runs at the site's own K:PC on the image the site's plan was made from: the site resolved
// for the world where it was not, then the access of a resolved form as a kernel performs it
// through KvWorldGuestSiteOpen (no bytes: a load reads 0, a store is dropped; a store that
// changes a tile byte marks it). Where the site takes the general path (no world, a form
// other than MAP or FIELD), nothing is done and the load returns kKvWorldGuestSiteSlow, the
// store 1: the caller performs the site its own way.
inline constexpr uint32_t kKvWorldGuestSiteSlow = 0xFFFFFFFFu;
uint32_t KvWorldGuestSiteLoad(KvWorld *world, KvWorldGuestSite *site, uint32_t x, uint32_t m);
uint32_t KvWorldGuestSiteStore(KvWorld *world, KvWorldGuestSite *site, uint32_t x, uint32_t a, uint32_t m);
// The store of A (one byte where m is 1, else two) onto the tile array at byte `tile_offset`,
// which the caller has found inside the window's array: each byte that changes marks its
// chunk, in turn (the map store of KvWorldGuestSiteStore, for translated code that has found
// the bytes itself).
void KvWorldGuestTileStore(KvWorld *world, uint32_t tile_offset, uint32_t a, uint32_t m);
bool KvWorldGuestRead(const KvWorldGuest *window, uint32_t address, uint8_t *out);
bool KvWorldGuestWrite(KvWorldGuest *window, uint32_t address, uint8_t value);
