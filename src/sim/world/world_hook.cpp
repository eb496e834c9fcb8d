// Per-instruction world hook. The fast per-cell steps it declares (KvWorldGuestFastStep and
// the land, smoothing and sweep cells) are in cell_steps.cpp.
//
// Sections:
//   Shared helpers and site tables
//   Land types
//   Calendar
//   Cell and block sites
//   Index and map-size compares
//   Block and row steps
//   Bank-1 hook
//   Sweep advance and the bank-3 hook
//   Per-instruction entry points
#include "sim/world/world_hook.h"

#include <atomic>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "base/env_switch.h"
#include "sim/world/guest_runtime.h"
#include "sim/world/guest_window.h"
#include "sim/world/stage_contract.h"
#include "sim/world/world_hook_internal.h"
#include "snes/wram_word.h"

// One bit per PC $8000-$FFFF: the bank-0 vehicle sites.
uint8_t kv_world_vehicle_sites[4096];

using namespace kv_world_hook;

namespace {

// ---- Shared helpers and site tables ---------------------------------------------------------

inline int32_t rebuild(int32_t byte, int32_t r) { return KvWorldRebuildByte(byte, r); }

// Hook sites of the bank-3, bank-2 and bank-0/1 tables (the bitmap is a filter only).
constexpr uint16_t kHookSites[] = {
    0x804F, 0xC63C, 0xC673, 0xC60C, 0xC645, 0xCE9E, 0xCEC8, 0xB56E, 0xBC53, 0xADB3, 0xAD94, 0xBC0B, 0xBC83,
    0x9C39, 0x9EB0, 0xA02F, 0xA0B5, 0xA14D, 0xA1CC, 0x9E61, 0x9E8D, 0x8281, 0x8921, 0x9AAF, 0x9C1E, 0x9F7A,
    0xA1B8, 0xA237, 0x8291, 0x8297, 0x8343, 0x82AC, 0x835D, 0x82AE, 0x9AF7, 0x88F3, 0x9B77, 0xB66A, 0x8919,
    0x9B88, 0xB692, 0x8946, 0x9C28, 0xA1C5, 0xA244, 0x8FF4, 0x9034, 0x9AB2, 0x9F7D, 0x9ACC, 0x9F97, 0x9B5C,
    0x9B5A, 0x9B6C, 0x9B6F, 0x9BA0, 0x9BAF, 0x9BB6, 0x9C37, 0x9C3B, 0x9C40, 0x9C50, 0x9C77, 0x9CDF, 0x9FB7,
    0xA01D, 0xA02D, 0xA040, 0xA0C6, 0xA141, 0xA14C, 0xA164, 0xA1E3, 0xA25C, 0xA1A6, 0xA225, 0xA288, 0xA1B6,
    0xA235, 0xA298, 0xA258, 0xAFC1, 0xAFCC, 0xB0A3, 0xB0BD, 0xB0BE, 0xB0DC, 0xB10B, 0xB10E, 0xB37E, 0xB39A,
    0xB380, 0xB39C, 0x82B9, 0x849E, 0x84C4, 0x84C3, 0x84EA, 0xA29A, 0xA2B9, 0xA2D7, 0xA2B8, 0xA2D6, 0xA2F4,
    0xACA7, 0xACDA, 0xAD09, 0xBACA, 0xADE7, 0xADEE, 0xAE17, 0xAE1A, 0xB120, 0xB151, 0xB152, 0xB1A4,
    // bank 1
    0xB6DB, 0xB6E9, 0xB714, 0xB722, 0xB8AF, 0xB8BF, 0xC779, 0xC782, 0x8ABF, 0x8ACB, 0xBA3F, 0xBA7F, 0xBDCE,
    0xBE06, 0xBE07, 0xBE3F, 0xBE71, 0xBE82, 0xC7B4};

// Map-size compares that the hook carries out itself on the larger classes (8-bit
// accumulator): every dimension site of value 199, 200, 239 or 240 but the ones whose
// instruction is not such a compare. Sorted.
constexpr uint32_t kCompareSites[] = {
    0x00AC85, 0x00AC9D, 0x00AEFB, 0x00AF6B, 0x00AFDE, 0x00AFF7, 0x00B29D, 0x00B7ED, 0x00B806, 0x01B3A7,
    0x01B3AE, 0x01B3D3, 0x01B3DA, 0x01B447, 0x01B44F, 0x01B492, 0x01B49A, 0x01B551, 0x01B559, 0x01B6DD,
    0x01B6EB, 0x01B716, 0x01B724, 0x01B7CD, 0x01B7E9, 0x01B8B1, 0x01B8C1, 0x01C200, 0x01C28D, 0x01C77B,
    0x01C784, 0x038349, 0x038356, 0x03900A, 0x039014, 0x039886, 0x03988F, 0x039B60, 0x039B68, 0x03A9C8,
    0x03A9CD, 0x03B385, 0x03B38F, 0x03B420, 0x03B425, 0x03BAE6, 0x03BAEF};

// The ten bank-0 vehicle sites.
constexpr uint16_t kVehicleSites[] = {0xB077, 0xB719, 0xB4DD, 0xB314, 0xB8F3, 0xB968, 0xB9AB, 0xB8F6, 0xB96B, 0xB9AE};

// Fills both bitmaps during static initialisation. A PC maps to byte (pc - 0x8000) / 8 and bit pc
// & 7: 0x849E gives byte 147, bit 6. The bank is not part of the key, so a set bit can also match
// the same PC in another bank and the handlers still have to check cpu->k.
struct SiteInit {
  SiteInit() {
    for (uint16_t pc : kHookSites) kv_world_step_sites[(pc - 0x8000) >> 3] |= uint8_t(1 << (pc & 7));
    KvWorldBigDimensionMark(kv_world_step_sites);
    for (uint16_t pc : kVehicleSites) kv_world_vehicle_sites[(pc - 0x8000) >> 3] |= uint8_t(1 << (pc & 7));
  }
};
SiteInit s_site_init;

// The third cell pair: the simulation's current cell.
int32_t third_col(const KvWorld *w) { return w->cells[4]; }
int32_t third_row(const KvWorld *w) { return w->cells[5]; }
// Keeps the full 16-bit coordinates. They are the reference around which the rebuild calls turn a
// byte coordinate back into a full one, so they must stay close to the cell being worked on.
void set_third(KvWorld *w, int32_t c, int32_t r) {
  w->cells[4] = uint16_t(c);
  w->cells[5] = uint16_t(r);
}
// These two bytes hold the low 8 bits alone: column 300 is stored as 44. Callers that move the
// current cell mostly pair this with set_third so that the two views agree.
void set_cell_bytes(uint8_t *wram, int32_t c, int32_t r) {
  wram[0x0B85] = uint8_t(c);
  wram[0x0B86] = uint8_t(r);
}

// ---- Land types -----------------------------------------------------------------------------

bool land_flood_step(KvWorld *world, Interp816 *cpu, uint8_t *wram) {
  const uint8_t land = world->land_type;
  // A true return ends the hook for this instruction; false lets the later steps look at it. Land
  // types other than 1 and 8 leave here at once.
  if ((land != 1 && land != 8) || cpu->k != 3 || cpu->e || cpu->d || cpu->waiting || cpu->stopped) return false;
  if (!interrupt_clear(cpu)) return false;
  const uint16_t pc = cpu->pc;
  // The two sites where tile 869 is about to be stored. With cpu->mf set or another value in A the
  // store is left alone.
  const bool store_site = (pc == 0xBC53 || pc == 0xADB3) && !cpu->mf && cpu->a == 869;
  if (land == 8) {
    if (pc == 0xAD94) { cpu->z = 1; return true; }
    if (pc == 0xBC0B) { cpu->pc = 0xBC83; return true; }
    // Land type 8 moves the PC 4 bytes on, past the store, so tile 869 is not written from these
    // sites.
    if (store_site) { cpu->pc = uint16_t(pc + 4); return true; }
    return false;
  }
  const uint8_t *props = KvWorldGuestTileProperties();
  if (!store_site || !props) return false;
  uint32_t W, H;
  uint16_t *tiles;
  uint32_t offset;
  bool guest = false;
  if (world->active == 1) {
    // On an active world the cell comes from tile_cursor[0], a full byte offset, because cpu->x
    // has room for 16 bits only.
    W = world_width(world); H = world_height(world); tiles = world->tiles; offset = world->tile_cursor[0];
  } else {
    // Without an active world the 120 x 100 map in work RAM is used, and cpu->x is the byte offset
    // into it.
    W = 120; H = 100; tiles = reinterpret_cast<uint16_t *>(wram + 0x10200); offset = cpu->x; guest = true;
  }
  // An odd offset or one past the last cell names no tile, so nothing spreads from it. The result
  // is still true: the site has been dealt with.
  if ((offset & 1) || offset / 2 >= W * H) return true;
  const uint32_t cell = offset / 2;
  uint16_t local[4];
  auto tile_at = [&](uint32_t i) -> uint16_t {
    return guest ? uint16_t(wram[0x10200 + 2 * i] | wram[0x10201 + 2 * i] << 8) : tiles[i];
  };
  // A cell already showing 869 does not spread a second time.
  if ((tile_at(cell) & 0x3FF) == 869) return true;
  (void)local;
  uint32_t mask;
  if (guest) {
    uint16_t copy[120 * 100];
    // The work-RAM map is gathered byte by byte into an aligned array of words, low byte first,
    // since the mask function takes a tile array.
    for (uint32_t i = 0; i < 120 * 100; ++i) copy[i] = tile_at(i);
    mask = KvLandFloodFireMask(1, copy, W, H, cell, props);
  } else {
    mask = KvLandFloodFireMask(1, tiles, W, H, cell, props);
  }
  const int32_t cx = int32_t(cell % W), cy = int32_t(cell / W);
  const int32_t dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, -1, 1};
  for (int k = 0; k < 4; ++k) {
    // Bit k stands for the neighbour at dx[k], dy[k]: left, right, up, down. The work-RAM branch
    // below does not check x and y, so the mask must name only neighbours on the map.
    if (!(mask >> k & 1)) continue;
    const int32_t x = cx + dx[k], y = cy + dy[k];
    if (guest) {
      const uint32_t i = uint32_t(y) * W + uint32_t(x);
      wram[0x10200 + 2 * i] = 127;
      wram[0x10201 + 2 * i] = 0;
    } else {
      KvWorldPutCell(world, x, y, 127);
    }
  }
  // cpu->pc has not moved for land type 1, so the store of 869 into the cell itself still goes
  // ahead.
  return true;
}

// ---- Calendar -------------------------------------------------------------------------------

bool calendar_step(KvWorld *world, Interp816 *cpu, uint8_t *wram) {
  if (!interrupt_clear(cpu)) return false;
  const uint32_t pc24 = uint32_t(cpu->k) << 16 | cpu->pc;
  const uint16_t g = kv_wram_word(wram, 0x0B53);
  switch (pc24) {
    case 0x02B56E: {
      uint32_t y = KvWorldYear(world, wram);
      const uint16_t mode = kv_wram_word(wram, 0x01FB);
      // The drawn year is one ahead of the stored one, except in mode 3, at the 999,999 cap, or
      // while the word at 0x0DC3 is not zero. The stored year does not change here.
      if (mode != 3 && y < 999999 && kv_wram_word(wram, 0x0DC3) == 0) ++y;
      uint8_t digits[6];
      int count = 0;
      // Collects digits from the lowest up and stops after the first value below 10, so year 0
      // still gives one digit. 2051 gives 1, 5, 0, 2 and a count of 4.
      for (uint32_t v = y; count < 6; v /= 10) {
        digits[count++] = uint8_t(v % 10);
        if (v < 10) break;
      }
      const uint32_t shift = mode == 2 ? 2 : 0;
      const uint16_t add = mode == 2 ? 32 : 0x0C20;
      for (int k = 0; k < 6; ++k) {
        const int from_right = 5 - k;
        uint16_t top = 1023, bottom = 1023;
        // Right-aligns the number in six places. With four digits, k = 0 and 1 get the filler 1023
        // and k = 2 gets digits[3]. The lower half of each digit is the tile 16 after the upper
        // half.
        if (from_right < count) {
          top = uint16_t(48 + digits[from_right] + add);
          bottom = uint16_t(top + 16);
        }
        kv_wram_put_word(wram, 0x2888 + 2 * k + shift, top);
        kv_wram_put_word(wram, 0x28C8 + 2 * k + shift, bottom);
      }
      return true;
    }
    case 0x03804F: {
      const uint32_t Y = world->year;
      // Year 0 means not set yet, so the game's 16-bit year is taken over.
      if (Y == 0) {
        world->year = g;
      } else {
        const uint32_t shown = Y < 65535 ? Y : 65535;
        // The world's year runs to 999,999 while the game's word holds at most 65535. The year
        // moves when the word is exactly one past what it showed: at 70,000 the word shows 65535,
        // the game's increment makes it 0, and the year becomes 70,001. Any other difference
        // leaves the year alone.
        if (g != shown && Y <= 999998 && g == ((shown + 1) & 0xFFFF)) world->year = Y + 1;
      }
      KvWorldYearMirror(world, wram);
      return true;
    }
    case 0x03C63C:
    case 0x03C673:
      // At these two sites a year already held wins over the word; at the next four the word
      // replaces it.
      if (world->year == 0) world->year = g;
      return true;
    case 0x03C60C:
    case 0x03C645:
    case 0x03CE9E:
    case 0x03CEC8:
      world->year = g;
      return true;
    default:
      return false;
  }
}

// ---- Cell and block sites -------------------------------------------------------------------

void cell_site(KvWorld *world, Interp816 *cpu, uint8_t *wram, bool write) {
  const uint32_t cls = world_class(world);
  const int32_t W = int32_t(240u << (cls - 1)), H = int32_t(200u << (cls - 1));
  // A carries the column in its low byte and the row in its high byte. Both are rebuilt around the
  // current cell, so the result is right only while the wanted cell lies within half a byte's
  // range of it.
  const int32_t c = rebuild(cpu->a & 0xFF, third_col(world));
  const int32_t r = rebuild(cpu->a >> 8, third_row(world));
  // The unsigned casts let one compare per axis reject negative coordinates as well as those past
  // the edge.
  const bool inside = uint32_t(c) < uint32_t(W) && uint32_t(r) < uint32_t(H);
  const int64_t offset = inside ? (int64_t(r) * W + c) * 2 : -1;
  // The cursor keeps the full byte offset. cpu->x gets its low 16 bits, which stop being unique
  // even at 240 x 200, where offsets reach 95,998.
  world->tile_cursor[0] = inside ? uint32_t(offset) : kKvWorldNoCursor;
  put_cell_words(wram, uint16_t(r * 32), uint16_t(c * 2));
  cpu->x = uint16_t(offset);
  cpu->mf = 0;
  if (write) {
    // A write outside the map is dropped, but the registers, flags and PC still end up as after a
    // completed write.
    if (inside) KvWorldPutCell(world, c, r, cpu->y);
    cpu->a = cpu->y;
    cpu->pc = 0x84EA;
  } else {
    cpu->a = inside ? world->tiles[uint32_t(r) * uint32_t(W) + uint32_t(c)] : 0;
    cpu->pc = 0x84C3;
  }
  nz16(cpu, cpu->a);
  // Tells whether the offset outgrew 16 bits. At 240 columns the first such cell is row 136,
  // column 128: (136 x 240 + 128) x 2 = 65,536. Outside the map offset is -1, which leaves cpu->c
  // clear.
  cpu->c = offset > 0xFFFF;
}

// KvWorldRebuild with the modulus known where it is compiled.
template <int32_t kModulus>
int32_t rebuild_modulo(int32_t byte, int32_t r) {
  // Finds the number nearest r that equals byte modulo kModulus. The remainder can have either
  // sign, hence the two corrections. With modulus 128, byte 3 and r 130: d is -127, below -64, so
  // e becomes 1 and the result is 131.
  const int32_t d = byte - r;
  int32_t e = d % kModulus;
  if (e > kModulus / 2) e -= kModulus;
  if (e < -kModulus / 2) e += kModulus;
  return r + e;
}

// The block subroutines at 2 x 2 (which 0), 4 x 4 and 8 x 8 cells.
template <int which>
void block_site(KvWorld *world, Interp816 *cpu, uint8_t *wram) {
  constexpr int32_t l = 2 << which;
  const uint32_t cls = world_class(world);
  int32_t c = cpu->a & 0xFF, r = cpu->a >> 8;
  if (cls >= 2) {
    // A cell byte divided by l has 256 / l values, so that is the modulus for block coordinates.
    // Cell column 600 has the byte 88, block 44 at l = 2; around reference 300 it comes back as
    // 300, which is 600 / 2.
    c = rebuild_modulo<256 / l>(c, third_col(world) / l);
    r = rebuild_modulo<256 / l>(r, third_row(world) / l);
  }
  const uint32_t index = uint32_t(c + r * int32_t(world_width(world) / l));
  // The full index is kept here because A and X take 16 bits: 2 x 2 blocks at 3840 x 3200 number
  // 3,072,000. No bounds check is made, so the block must lie on the map.
  world->block_index[which] = index;
  put_cell_words(wram, uint16_t(r), uint16_t(c));
  cpu->a = cpu->x = uint16_t(index);
  cpu->mf = 1;
  nz16(cpu, index);
  cpu->c = 0;
  static constexpr uint16_t kReturn[3] = {0xA2B8, 0xA2D6, 0xA2F4};
  cpu->pc = kReturn[which];
}

// Gives the stencil backend the chance to start a field's work when the game reaches its sweep.
// Callbacks that are not set are skipped, and no CPU state or work RAM is changed here, so the
// hook that follows sees the site unaltered.
void field_trigger(KvWorld *world, Interp816 *cpu, uint8_t *wram) {
  const KvStencilBackend *b = KvWorldGuestStencilBackend();
  switch (cpu->pc) {
    case 0x9C39: if (b->land_begin) b->land_begin(b->context, world); break;
    case 0x9EB0:
      // The words at D+8 and D+10 are the column and row of the block walk passing through this
      // PC. Testing both for 0 starts the work at the first block instead of at every one.
      if (b->crime_begin && dp16(wram, cpu->dp, 8) == 0 && dp16(wram, cpu->dp, 10) == 0)
        b->crime_begin(b->context, world, kv_wram_word(wram, 0x0C71));
      break;
    case 0xA02F: if (b->begin) b->begin(b->context, world, 13); break;
    case 0xA0B5: if (b->begin) b->begin(b->context, world, 14); break;
    case 0xA14D: if (b->begin) b->begin(b->context, world, 10); break;
    case 0xA1CC: if (b->begin) b->begin(b->context, world, 11); break;
    default: break;
  }
}

// ---- Index and map-size compares ------------------------------------------------------------

// Index compares of the field sweeps: index += step; c := index >= size (or = size).
void index_step(KvWorld *world, Interp816 *cpu, uint32_t step, uint32_t size, bool equal_only) {
  // The count is kept in the world rather than in a register so that it can run past 65535 on the
  // larger fields.
  world->field_index += step;
  cpu->z = world->field_index == size;
  cpu->c = equal_only ? cpu->z : world->field_index >= size;
  cpu->n = 0;
  cpu->pc = uint16_t(cpu->pc + 3);
}

// Map-size compare of an 8-bit coordinate rebuilt around its reference: z := equal;
// c := at least, or negative; n := 0; PC past the 2-byte compare.
void compare_coordinate(Interp816 *cpu, int32_t value, int32_t limit) {
  cpu->z = value == limit;
  // A negative coordinate counts as past the limit, so the one test of cpu->c covers both edges of
  // the map.
  cpu->c = value >= limit || value < 0;
  cpu->n = 0;
  cpu->pc = uint16_t(cpu->pc + 2);
}

// The dimension compares of the larger classes (m = 1). False when the PC is none of them.
bool dimension_compare(const KvWorld *world, Interp816 *cpu, const uint8_t *wram) {
  // The compares handled here are the 2-byte, 8-bit ones; with cpu->mf clear the instruction is
  // something else.
  if (!cpu->mf) return false;
  const uint32_t pc24 = uint32_t(cpu->k) << 16 | cpu->pc;
  // The binary search relies on kCompareSites staying sorted by bank and address.
  if (!std::binary_search(std::begin(kCompareSites), std::end(kCompareSites), pc24)) return false;
  const uint16_t value = KvWorldBigDimension(pc24);
  const bool column = value == 239 || value == 240;
  int32_t ref;
  // Each bank has its own reference for the full coordinate: bank 0 takes the signed words at
  // 0x01BD and 0x01BF plus 16, bank 1 the second cell pair, and the others the third pair.
  if (cpu->k == 0) ref = int16_t(kv_wram_word(wram, column ? 0x01BD : 0x01BF)) + 16;
  else if (cpu->k == 1) ref = world->cells[column ? 2 : 3];
  else ref = world->cells[column ? 4 : 5];
  // Two sites compare X and Y; the rest compare A.
  const uint16_t reg = pc24 == 0x03B385 ? cpu->x : pc24 == 0x03B38F ? cpu->y : cpu->a;
  compare_coordinate(cpu, rebuild(reg & 0xFF, ref), int32_t(KvWorldScaleDimension(world, value)));
  return true;
}

// ---- Block and row steps --------------------------------------------------------------------

// $03:9E61: distance of a 2 x 2 block to the city centre.
void centre_distance(const KvWorld *world, Interp816 *cpu, const uint8_t *wram) {
  const uint32_t cls = world_class(world);
  const int32_t f = 1 << (cls - 1);
  int32_t c = cpu->a & 0xFF, r = cpu->a >> 8, cc, cr;
  if (cls >= 2) {
    c = rebuild(c, third_col(world) / 2);
    r = rebuild(r, third_row(world) / 2);
    // Until a centre has been computed the middle of the map stands in: at 480 columns that is 480
    // / 4 = 120, the middle of 240 blocks.
    if (world->centre_valid) {
      cc = world->centre_column / 2;
      cr = world->centre_row / 2;
    } else {
      cc = int32_t(world_width(world) / 4);
      cr = int32_t(world_height(world) / 4);
    }
  } else {
    // The smallest class reads the centre from the two work-RAM bytes, already in block units.
    cc = wram[0x0BAB];
    cr = wram[0x0BAC];
  }
  const int32_t dc = c > cc ? c - cc : cc - c;
  const int32_t d = dc + (r > cr ? r - cr : cr - r);
  // Dividing by 2 x f makes a distance count the same relative to the map size in every class: 10
  // blocks at class 1 and 40 at class 3 both give 5.
  const int32_t q = d / (2 * f);
  // The high byte of A gets the low 8 bits of the column distance, the low byte the scaled
  // distance capped at 32.
  cpu->a = uint16_t((dc & 0xFF) << 8 | (q < 32 ? q : 32));
  cpu->c = q >= 32;
  cpu->z = d < 2 * f;
  cpu->n = 0;
  cpu->mf = 1;
  cpu->pc = 0x9E8D;
}

// $03:B120: the power bitmap's byte and bit of the current cell.
void power_row(KvWorld *world, Interp816 *cpu, uint8_t *wram) {
  const uint32_t W = world_width(world);
  int32_t c = wram[0x0B85], r = wram[0x0B86];
  if (world_class(world) >= 2) {
    // Widens the byte coordinates and writes both views back, so that code after this point starts
    // from the full cell.
    c = rebuild(c, third_col(world));
    r = rebuild(r, third_row(world));
    set_third(world, c, r);
    set_cell_bytes(wram, c, r);
  }
  kv_wram_put_word(wram, 0x0C5B, uint16_t(r * int32_t(W / 8)));
  // One bit per cell, W / 8 bytes a row. At 240 columns, row 10 and column 21 give byte 300 + 2 =
  // 302 and the value 5 in A. X holds the low 16 bits; from 960 x 800 up the full byte number can
  // exceed that.
  cpu->x = uint16_t(r * int32_t(W / 8) + c / 8);
  cpu->a = cpu->y = uint16_t(c & 7);
  cpu->mf = 0;
  cpu->c = 0;
  cpu->z = cpu->a == 0;
  cpu->n = 0;
  cpu->pc = 0xB151;
}

// The flags the move-one-step subroutine leaves: M and X clear (16-bit registers), Z where it
// stayed, N clear; in the CPU record or in a register form's P.
void step_flags(Interp816 *cpu, bool inside) {
  cpu->xf = cpu->mf = 0;
  cpu->z = !inside;
  cpu->n = 0;
}
// The mask 0xB2 covers N, M, X and Z; the remaining bits of P pass through unchanged.
void step_flags(KvSiteRegs *regs, bool inside) { regs->p = (regs->p & ~0xB2u) | (inside ? 0u : 0x02u); }

// $03:8FF4: one step from the current cell in direction A (0 up, 1 right, 2 down, 3 left), on
// the CPU record or a register form's registers.
template <class Regs>
void neighbour_step(KvWorld *world, Regs *cpu, uint8_t *wram) {
  int32_t c = rebuild(wram[0x0B85], third_col(world));
  int32_t r = rebuild(wram[0x0B86], third_row(world));
  const uint8_t dir = uint8_t(cpu->a);
  bool inside = false;
  // A direction of 4 or more, like a step off the map, moves nothing: the old coordinates are
  // written back and A becomes 0.
  if (dir < 4) {
    // The comparisons count as 0 or 1, so direction 1 adds one to the column and direction 0 takes
    // one from the row.
    const int32_t nc = c + (dir == 1) - (dir == 3), nr = r + (dir == 2) - (dir == 0);
    if (KvWorldGeometryOf(world).Contains(nc, nr)) {
      inside = true;
      c = nc;
      r = nr;
      set_third(world, c, r);
    }
  }
  set_cell_bytes(wram, c, r);
  cpu->x = uint8_t(c);
  cpu->y = uint8_t(r);
  cpu->a = inside;
  step_flags(cpu, inside);
  cpu->pc = 0x9034;
}

// Row-major advance of a (column, row) word pair in direct page over `width` columns.
void advance_words(uint8_t *wram, uint32_t D, uint32_t k, uint32_t width, uint32_t *col, uint32_t *row, bool *wrapped) {
  uint32_t c = dp16(wram, D, k) + 1u, r = dp16(wram, D, k + 2);
  *wrapped = c >= width;
  // The column is counted in 32 bits, so 65535 + 1 is still seen as past the width. The row may
  // step past the last one; ending the walk is left to the caller.
  if (*wrapped) {
    c = 0;
    ++r;
  }
  dpw16(wram, D, k, uint16_t(c));
  dpw16(wram, D, k + 2, uint16_t(r));
  *col = uint16_t(c);
  *row = uint16_t(r);
}

// The loop-end compare of a grid walk whose row outgrew a byte: c := row >= limit; z and n
// from the 8-bit difference; on to `done` or back to `again`.
void grid_loop_end(Interp816 *cpu, uint32_t row, uint32_t limit, uint16_t done, uint16_t again) {
  // With a limit of 400, row 399 gives a difference of 0xFF: cpu->n is set, cpu->c is clear and
  // the walk goes back to again. Row 400 sets cpu->c and cpu->z and goes to done.
  const uint8_t diff = uint8_t(row - limit);
  cpu->c = row >= limit;
  cpu->z = diff == 0;
  cpu->n = diff >> 7;
  cpu->pc = cpu->c ? done : again;
}

// Does in one memset what the game's loop does step by step, then sets X to the low 16 bits of the
// size and resumes at next.
void clear_field(KvWorld *world, Interp816 *cpu, uint32_t field, uint16_t next) {
  const uint32_t size = KvWorldFieldSizeWorld(world, field);
  std::memset(world->fields[field], 0, size);
  cpu->x = uint16_t(size);
  cpu->pc = next;
}

// ---- Bank-1 hook ----------------------------------------------------------------------------

// The bank-1 cursor: (row x W + column) x 2 of a cell, or none outside the map.
uint32_t bank1_cursor(KvWorld *world, Interp816 *cpu, int32_t c, int32_t r) {
  const bool inside = KvWorldContains(world, c, r);
  const uint32_t off = inside ? (uint32_t(r) * world_width(world) + uint32_t(c)) * 2 : kKvWorldNoCursor;
  // This is the bank-1 cursor slot; bank 3 uses slot 0 and the vehicles slot 1, so the three do
  // not disturb each other.
  world->tile_cursor[2] = off;
  cpu->x = uint16_t(off);
  return off;
}

void bank1_hook(KvWorld *world, Interp816 *cpu, uint8_t *wram) {
  const uint32_t cls = world_class(world);
  const int32_t W = int32_t(world_width(world)), H = int32_t(world_height(world));
  auto rebuilt = [&](int32_t byte, uint32_t ref_word) {
    // At the smallest class the value goes through as given, with no reference needed. On larger
    // maps its low byte is rebuilt around the given work-RAM word.
    return cls >= 2 ? rebuild(byte & 0xFF, kv_wram_word(wram, ref_word)) : byte;
  };
  switch (cpu->pc) {
    case 0xB6DD: case 0xB716: case 0xB8B1:
      return compare_coordinate(cpu, rebuild(cpu->a & 0xFF, kv_wram_word(wram, 0x0205)), W);
    // This reference is read as a signed word, so the rebuilt column can be negative;
    // compare_coordinate then reports it as outside.
    case 0xC77B: return compare_coordinate(cpu, rebuild(cpu->a & 0xFF, int16_t(kv_wram_word(wram, 0x01D3))), W);
    case 0xB6EB: case 0xB724: case 0xB8C1:
      return compare_coordinate(cpu, rebuild(cpu->a & 0xFF, kv_wram_word(wram, 0x0207)), H);
    case 0xC784: return compare_coordinate(cpu, rebuild(cpu->a & 0xFF, int16_t(kv_wram_word(wram, 0x01D5))), H);
    // Each of these sites lies two bytes before one of the compares above. cpu->n is cleared
    // because bit 7 of a coordinate's low byte says nothing about its sign on these maps.
    case 0xB6DB: case 0xB6E9: case 0xB714: case 0xB722: case 0xB8AF: case 0xB8BF: case 0xC779: case 0xC782:
      cpu->n = 0;
      return;
    case 0x8ABF: case 0x8ACB: {
      const int16_t v = int16_t(kv_wram_word(wram, cpu->pc == 0x8ABF ? 0x01BD : 0x01BF));
      // A negative position counts as 0. A word of 80 gives 10 + 144 = 154 for the column or 10 +
      // 56 = 66 for the row.
      cpu->a = uint16_t((v < 0 ? 0 : v) / 8 + (cpu->pc == 0x8ABF ? 144 : 56));
      cpu->z = cpu->n = 0;
      return;
    }
    case 0xBA3F: {
      // Here the column is in the high byte of A and the row in the low byte, the reverse of
      // cell_site.
      const int32_t c = rebuilt(cpu->a >> 8, 0x0205), r = rebuilt(cpu->a & 0xFF, 0x0207);
      const uint32_t off = bank1_cursor(world, cpu, c, r);
      cpu->mf = 0;
      // The low 16 bits of the row's first cell number; the full position is in the cursor set
      // just before.
      kv_wram_put_word(wram, 0x0079, uint16_t(r * W));
      cpu->a = KvWorldCell(world, c, r) & 0x3FF;
      nz16(cpu, cpu->a);
      cpu->c = off != kKvWorldNoCursor && off > 0xFFFF;
      cpu->pc = 0xBA7F;
      return;
    }
    case 0xBDCE: case 0xBE07: {
      // The smallest class takes the signed words as they are, so a cell left of or above the map
      // stays negative. Larger classes use the low byte and rebuild it.
      const int32_t c = cls >= 2 ? rebuilt(kv_wram_word(wram, 0x0219), 0x0205) : int16_t(kv_wram_word(wram, 0x0219));
      const int32_t r = cls >= 2 ? rebuilt(kv_wram_word(wram, 0x021B), 0x0207) : int16_t(kv_wram_word(wram, 0x021B));
      bank1_cursor(world, cpu, c, r);
      cpu->a = kv_wram_word(wram, 0x0215);
      KvWorldPutCell(world, c, r, cpu->a);
      // Both sites have their store done here, so the PC goes on past it.
      cpu->pc = cpu->pc == 0xBDCE ? 0xBE06 : 0xBE3F;
      return;
    }
    case 0xBE71: case 0xBE82: {
      const int32_t c = cls >= 2 ? rebuilt(kv_wram_word(wram, 0x0233), 0x0205) : int16_t(kv_wram_word(wram, 0x0233));
      const int32_t r = cls >= 2 ? rebuilt(kv_wram_word(wram, 0x0235), 0x0207) : int16_t(kv_wram_word(wram, 0x0235));
      // These sites need the cursor and X alone; the instruction itself still runs.
      bank1_cursor(world, cpu, c, r);
      return;
    }
    case 0xC7B4:
      KvWorldGuestTileLookupCursor(world, cpu, wram);
      return;
    default:
      break;
  }
  // Sites with a case of their own have returned by now, so the table lookup sees the remaining
  // compares.
  if (cls >= 2) dimension_compare(world, cpu, wram);
}

}  // namespace

// ---- Sweep advance and the bank-3 hook ------------------------------------------------------

void KvWorldSweepAdvance(KvWorld *world, Interp816 *cpu, uint8_t *wram) {
  const bool more = KvWorldAdvanceScan(world);
  // The new cell read once: the work-RAM writes below could otherwise make the compiler
  // read the world's cursor again after each.
  const uint32_t c = world->scan_column, r = world->scan_row;
  // 0x82AC goes round for the next cell, 0x835D leaves the sweep.
  cpu->pc = more ? 0x82AC : 0x835D;
  // In scan order 1 the word at D+0 is kept equal to the low 16 bits of the new cell's byte
  // offset.
  if (more && world->scan_order == 1) dpw16(wram, cpu->dp, 0, uint16_t((r * world_width(world) + c) * 2));
  set_third(world, int32_t(c), int32_t(r));
  set_cell_bytes(wram, int32_t(c), int32_t(r));
}

namespace {

// Works in two stages. The first switch is for classes 2 and up and replaces steps whose byte or
// 16-bit counters are too small for the map; a case that returns has finished the site. Cases that
// break, and the smallest class, go on to the second switch, whose sites serve every class. Moving
// a site between the two changes which classes it reaches.
void bank3_hook(KvWorld *world, Interp816 *cpu, uint8_t *wram) {
  const uint32_t cls = world_class(world);
  const uint32_t W = world_width(world), H = world_height(world);
  const uint16_t pc = cpu->pc;
  const uint32_t D = cpu->dp;
  if (pc == 0x9E61) return centre_distance(world, cpu, wram);
  if (cls >= 2) {
    switch (pc) {
      case 0x8281: case 0x8921: case 0x9AAF: case 0x9C1E: case 0x9F7A: case 0xA1B8: case 0xA237:
        // Restarts the wide field index at the head of a sweep. Below class 4 these sweeps keep
        // the game's own index, so the matching compares test the class in the same way.
        if (cls >= 4) world->field_index = 0;
        break;
      case 0x8291:
        if (cls >= 4) return index_step(world, cpu, 2, KvWorldFieldSizeWorld(world, 10), false);
        break;
      case 0x8297:
        // With the switch on, scan_order keeps whatever value it had. The cursor and both views of
        // the current cell start at 0 in either case.
        if (!KV_SWITCH_ON("KV_SCAN_ORDER_REFERENCE")) world->scan_order = 1;
        world->scan_column = world->scan_row = 0;
        set_third(world, 0, 0);
        set_cell_bytes(wram, 0, 0);
        break;
      case 0x8343: return KvWorldSweepAdvance(world, cpu, wram);
      case 0x82AE:
        // Takes the current cell from the scan cursor again, so that anything that moved it during
        // the sweep does not carry over to the next cell.
        set_third(world, world->scan_column, world->scan_row);
        set_cell_bytes(wram, world->scan_column, world->scan_row);
        break;
      case 0x9AF7:
        set_third(world, dp16(wram, D, 16), dp16(wram, D, 18));
        set_cell_bytes(wram, dp16(wram, D, 16), dp16(wram, D, 18));
        break;
      // Unlike the sweeps above, these three count in the wide index from class 2 on, and their
      // compares test for equality alone.
      case 0x88F3: case 0x9B77: case 0xB66A: world->field_index = 0; break;
      case 0x8919: case 0x9B88: case 0xB692: return index_step(world, cpu, 1, KvWorldFieldSizeWorld(world, 0), true);
      case 0x8946: if (cls >= 4) return index_step(world, cpu, 2, KvWorldFieldSizeWorld(world, 7), false); break;
      case 0x9C28: if (cls >= 4) return index_step(world, cpu, 2, KvWorldFieldSizeWorld(world, 15), false); break;
      case 0xA1C5: case 0xA244:
        if (cls >= 4) return index_step(world, cpu, 2, KvWorldFieldSizeWorld(world, 16), false);
        break;
      case 0x9BB6:
        world->centre_column = uint16_t(W / 2);
        world->centre_row = uint16_t(H / 2);
        world->centre_valid = 1;
        break;
      case 0x9C77: case 0x9CDF: case 0x9EB0:
        // The walk counts 2 x 2 blocks, so doubling gives the block's top left cell as the
        // reference for later rebuilds.
        set_third(world, 2 * dp16(wram, D, 8), 2 * dp16(wram, D, 10));
        set_cell_bytes(wram, 2 * dp16(wram, D, 8), 2 * dp16(wram, D, 10));
        break;
      case 0x9FB7: set_third(world, 4 * dp16(wram, D, 0), 4 * dp16(wram, D, 2)); break;
      case 0xA040: case 0xA0C6: set_third(world, 2 * dp16(wram, D, 0), 2 * dp16(wram, D, 2)); break;
      // Pops a cell from the stack kept in fields 17 (columns) and 18 (rows), with the count at
      // 0x0C57. Entries start at 1, so count u means entry u is on top. X gets the count from
      // before the pop, and 0 tells of an empty stack.
      case 0xB0A3: {
        const uint16_t u = kv_wram_word(wram, 0x0C57);
        cpu->x = u;
        if (u > 0) {
          const uint16_t *c17 = reinterpret_cast<const uint16_t *>(world->fields[17]);
          const uint16_t *c18 = reinterpret_cast<const uint16_t *>(world->fields[18]);
          // Checks that both bytes of entry u lie inside the field's slot before reading; beyond
          // it the cell is left as it was, though the count still goes down.
          if (uint32_t(u) * 2 + 1 < kKvWorldFieldSlotBytes) {
            set_third(world, c17[u], c18[u]);
            set_cell_bytes(wram, c17[u], c18[u]);
          }
          kv_wram_put_word(wram, 0x0C57, uint16_t(u - 1));
        }
        cpu->mf = 0;
        cpu->pc = 0xB0BD;
        return;
      }
      // Pushes the current cell. Entry 0 stays unused, so a capacity of n holds n - 1 cells. When
      // full, cpu->c is set, nothing is stored and the count stays.
      case 0xB0BE: {
        const uint32_t v = kv_wram_word(wram, 0x0C57), capacity = KvWorldFieldWidth(world, 17);
        cpu->c = v + 1 >= capacity;
        cpu->z = v + 1 == capacity;
        cpu->n = 0;
        if (v + 1 < capacity) {
          uint16_t *c17 = reinterpret_cast<uint16_t *>(world->fields[17]);
          uint16_t *c18 = reinterpret_cast<uint16_t *>(world->fields[18]);
          c17[v + 1] = uint16_t(rebuild(wram[0x0B85], third_col(world)));
          c18[v + 1] = uint16_t(rebuild(wram[0x0B86], third_row(world)));
          kv_wram_put_word(wram, 0x0C57, uint16_t(v + 1));
        }
        cpu->x = kv_wram_word(wram, 0x0C57);
        cpu->mf = 0;
        cpu->pc = 0xB0DC;
        return;
      }
      case 0xB10B:
        if (cls >= 3) {
          // Tests the full coordinates against the map, with cpu->c set when the cell lies
          // outside.
          cpu->c = !KvWorldContains(world, third_col(world), third_row(world));
          cpu->z = cpu->n = 0;
          cpu->pc = 0xB10E;
          return;
        }
        break;
      case 0x8FF4: return neighbour_step(world, cpu, wram);
      case 0x9AB2: case 0x9F7D:
        if (cls >= 4) {
          // Brings the wide index back in step with Y. An index of 65,541 with Y = 5 agrees in its
          // low 16 bits and is kept; with Y = 0 the sweep has restarted and the index follows Y.
          if (world->field_index > KvWorldFieldSizeWorld(world, pc == 0x9AB2 ? 9 : 8) ||
              uint16_t(world->field_index) != cpu->y)
            world->field_index = cpu->y;
          world->block_index[2] = world->field_index;
        }
        break;
      case 0x9ACC: case 0x9F97:
        if (cls >= 4) return index_step(world, cpu, 1, KvWorldFieldSizeWorld(world, pc == 0x9ACC ? 9 : 8), false);
        break;
      case 0x9B5C: {
        const uint32_t c = dp16(wram, D, 16), r = dp16(wram, D, 18);
        const uint8_t *props = KvWorldGuestTileProperties();
        // The game counted the cell's key tile in the word at D+8; a count that wrapped to 0
        // carries into the word at D+10.
        const uint16_t tile = KvWorldCell(world, int32_t(c), int32_t(r));
        if (props && cls >= 3 && dp16(wram, D, 8) == 0 && (props[tile & 0x3FF] & 1))
          dpw16(wram, D, 10, uint16_t(dp16(wram, D, 10) + 1));
        uint32_t nc = c + 1, nr = r;
        if (nc >= W) nc = 0, ++nr;
        dpw16(wram, D, 16, uint16_t(nc));
        dpw16(wram, D, 18, uint16_t(nr));
        set_third(world, int32_t(nc), int32_t(nr));
        set_cell_bytes(wram, int32_t(nc), int32_t(nr));
        // The walk goes round while rows remain; the first row past the map ends it.
        cpu->pc = nr < H ? 0x9AF7 : 0x9B6C;
        return;
      }
      case 0x9B6F: {
        // The count and the two coordinate sums are 32-bit values held as word pairs, low word
        // first. Their quotients are the average cell: a column sum of 3000 over 10 cells gives
        // 300. With no cells counted the earlier centre stays.
        const uint32_t n = dp16(wram, D, 8) | uint32_t(dp16(wram, D, 10)) << 16;
        if (n) {
          const uint32_t sc = dp16(wram, D, 0) | uint32_t(dp16(wram, D, 2)) << 16;
          const uint32_t sr = dp16(wram, D, 4) | uint32_t(dp16(wram, D, 6)) << 16;
          world->centre_column = uint16_t(sc / n);
          world->centre_row = uint16_t(sr / n);
          world->centre_valid = 1;
        }
        break;
      }
      // Replaces the low byte of A alone; the full centre stays in the world, where
      // centre_distance reads it.
      case 0x9BA0: cpu->a = uint16_t((cpu->a & 0xFF00) | (world->centre_column & 0xFF)); break;
      case 0x9BAF: cpu->a = uint16_t((cpu->a & 0xFF00) | (world->centre_row & 0xFF)); break;
      case 0x9C37: case 0x9C39:
        // The block walk uses whole words at D+8 and D+10, so their high bytes must start at 0
        // too. The bound on D keeps the write inside the first 8 KiB.
        if (cpu->mf && D <= 8176) wram[D + (pc == 0x9C37 ? 11 : 9)] = 0;
        break;
      case 0x9C3B:
        if (D <= 8176) {
          auto fold = [&](uint32_t k, uint32_t half) {
            const uint16_t v = dp16(wram, D, k);
            // Brings a block coordinate past the map back into range by dropping its high byte, or
            // to 0 if that is still too large. With a half of 240, 261 becomes 5 and 250 becomes
            // 0.
            if (v >= half) dpw16(wram, D, k, (v & 0xFF) < half ? uint16_t(v & 0xFF) : 0);
          };
          fold(8, W / 2);
          fold(10, H / 2);
        }
        break;
      case 0x9C40: {
        uint32_t c, r;
        bool wrapped;
        advance_words(wram, D, 8, W / 2, &c, &r, &wrapped);
        cpu->pc = r < H / 2 ? 0x9C3B : 0x9C50;
        return;
      }
      case 0xA01D:
        if (cls >= 4) {
          uint32_t c, r;
          bool wrapped;
          advance_words(wram, D, 0, W / 4, &c, &r, &wrapped);
          set_third(world, int32_t(4 * c), int32_t(4 * r));
          // The low byte of A ends up holding the row, the value the loop-end compare works on.
          cpu->a = uint16_t((cpu->a & 0xFF00) | (r & 0xFF));
          return grid_loop_end(cpu, r, H / 4, 0xA02D, 0x9FB7);
        }
        break;
      case 0xA141:
        if (cls >= 3) return clear_field(world, cpu, 13, 0xA14C);
        break;
      case 0xA164: case 0xA1E3: case 0xA25C: {
        // At 3840 columns there are 480 blocks of 8 cells, too many for a byte, so class 5 reads
        // whole words. Class 4 has 240, and bytes are enough.
        const uint32_t c = cls == 5 ? dp16(wram, D, 0) : wram[(D + 0) & 0xFFFF];
        const uint32_t r = cls == 5 ? dp16(wram, D, 2) : wram[(D + 2) & 0xFFFF];
        set_third(world, int32_t(8 * c), int32_t(8 * r));
        break;
      }
      case 0xA1A6: case 0xA225: case 0xA288:
        if (cls == 5) {
          uint32_t c, r;
          bool wrapped;
          advance_words(wram, D, 0, 480, &c, &r, &wrapped);
          set_third(world, int32_t(8 * c), int32_t(8 * r));
          // After a wrap A shows the new row, otherwise the new column.
          cpu->a = uint16_t((cpu->a & 0xFF00) | ((wrapped ? r : c) & 0xFF));
          const uint16_t done = pc == 0xA1A6 ? 0xA1B6 : pc == 0xA225 ? 0xA235 : 0xA298;
          const uint16_t again = pc == 0xA1A6 ? 0xA164 : pc == 0xA225 ? 0xA1E3 : 0xA25C;
          return grid_loop_end(cpu, r, 400, done, again);
        }
        break;
      case 0xA258:
        // Clears the high bytes, since class 5 reads these counters as words from 0xA25C on.
        if (cls == 5) wram[(D + 1) & 0xFFFF] = wram[(D + 3) & 0xFFFF] = 0;
        break;
      case 0xAFC1:
        // Field 5 is the power bitmap that is copied into the tiles at 0xB152.
        if (cls >= 3) return clear_field(world, cpu, 5, 0xAFCC);
        break;
      case 0xB37E:
        // On the larger maps a low byte of 255 can be a real coordinate, so the sign is taken from
        // the rebuilt row. The smallest class, in the second switch, can test for 255 directly.
        cpu->n = rebuild(cpu->y & 0xFF, third_row(world)) < 0;
        cpu->pc = 0xB380;
        return;
      case 0xB39A:
        cpu->n = rebuild(cpu->x & 0xFF, third_col(world)) < 0;
        cpu->pc = 0xB39C;
        return;
      default:
        if (dimension_compare(world, cpu, wram)) return;
        break;
    }
  }
  switch (pc) {
    case 0x82B9: {
      int32_t c, r;
      if (cls >= 2) c = world->scan_column, r = world->scan_row;
      else c = wram[0x0B85], r = wram[0x0B86];
      const uint32_t off = (uint32_t(r) * W + uint32_t(c)) * 2;
      // The word at D+0 gets the low 16 bits, the cursor the full byte offset.
      dpw16(wram, D, 0, uint16_t(off));
      world->tile_cursor[0] = off;
      break;
    }
    case 0x849E: return cell_site(world, cpu, wram, false);
    case 0x84C4: return cell_site(world, cpu, wram, true);
    case 0xA29A: return block_site<0>(world, cpu, wram);
    case 0xA2B9: return block_site<1>(world, cpu, wram);
    case 0xA2D7: return block_site<2>(world, cpu, wram);
    case 0xACA7: case 0xACDA: case 0xAD09: case 0xBACA: {
      int32_t c = int16_t(dp16(wram, D, 0)), r = int16_t(dp16(wram, D, 4));
      // The cell becomes the reference even when it lies outside the map; the cursor below then
      // says there is none.
      if (cls >= 2) set_third(world, c, r);
      const bool inside = KvWorldContains(world, c, r);
      const uint32_t off = inside ? (uint32_t(c) + W * uint32_t(r)) * 2 : kKvWorldNoCursor;
      world->tile_cursor[0] = off;
      cpu->x = uint16_t(off);
      break;
    }
    case 0xB120: return power_row(world, cpu, wram);
    case 0xB37E: cpu->n = cpu->y == 255; break;
    case 0xB39A: cpu->n = cpu->x == 255; break;
    case 0xADE7: world->tile_cursor[0] = 0; break;
    case 0xADEE:
      // The cursor follows X and moves when X is the next word, so passing here again with the
      // same X does not move it twice. From 65,534 to 65,536 X wraps to 0 and still matches.
      if (cpu->x == uint16_t(world->tile_cursor[0] + 2)) world->tile_cursor[0] += 2;
      break;
    case 0xAE17:
      // Ends the walk at the last tile of the whole map instead of where 16 bits wrap. The sum is
      // 64-bit so that a cursor near the top of its range cannot wrap round to a match.
      cpu->c = cpu->z = uint64_t(world->tile_cursor[0]) + 2 == uint64_t(2) * W * H;
      cpu->n = 0;
      cpu->pc = 0xAE1A;
      return;
    case 0xB152: {
      if (KV_SWITCH_ON("KV_POWER_PUBLISH_REFERENCE")) {
        for (uint32_t i = 0; i < W * H; ++i) {
          const uint16_t old = world->tiles[i];
          // Cell i has its bit in byte i / 8, highest bit first, and it goes to bit 15 of the
          // tile; the other 15 bits stay.
          const uint16_t now = uint16_t((old & 0x7FFF) | (world->fields[5][i >> 3] >> (7 - (i & 7)) & 1) << 15);
          if (now != old) {
            world->tiles[i] = now;
            // Only tiles that changed are marked as touched.
            KvWorldTilesTouch(world, i * 2, 2);
          }
        }
      } else {
        KvWorldPublishPower(world, world->tiles, world->fields[5], 0, W * H);
      }
      kv_wram_put_word(wram, 0x023F, 0);
      cpu->a = 0;
      // The registers are set as the finished loop leaves them, cut to 16 bits, since the code at
      // 0xB1A4 goes on from here.
      cpu->x = uint16_t(2 * W * H);
      cpu->y = uint16_t(W * H / 8);
      cpu->mf = 0;
      cpu->c = 1;
      nz16(cpu, cpu->dp);
      cpu->pc = 0xB1A4;
      return;
    }
    default: break;
  }
}

}  // namespace

// ---- Per-instruction entry points -----------------------------------------------------------

void KvWorldGuestBank3Site(KvWorld *world, Interp816 *cpu, uint8_t *wram) { bank3_hook(world, cpu, wram); }

void KvWorldGuestMoveStep(KvWorld *world, Interp816 *cpu, uint8_t *wram) { neighbour_step(world, cpu, wram); }
void KvWorldGuestMoveStep(KvWorld *world, KvSiteRegs *regs, uint8_t *wram) { neighbour_step(world, regs, wram); }

uint32_t KvWorldGuestTileLookupCursor(KvWorld *world, Interp816 *cpu, const uint8_t *wram) {
  // The position words are signed, so one left of or above the map gives no cursor instead of a
  // far cell.
  return bank1_cursor(world, cpu, int16_t(kv_wram_word(wram, 0x01D3)), int16_t(kv_wram_word(wram, 0x01D5)));
}

int32_t KvWorldRebuild(int32_t byte, int32_t r, int32_t modulus) {
  // Returns the number nearest r that equals byte modulo modulus. For byte 2, r = 254 and modulus
  // 256: d is -252, below -128, so e becomes 4 and the result is 258. It holds good only while the
  // true coordinate is within half the modulus of r.
  const int32_t d = byte - r;
  int32_t e = d % modulus;
  if (e > modulus / 2) e -= modulus;
  if (e < -modulus / 2) e += modulus;
  return r + e;
}

void KvWorldGuestStep(KvWorld *world, Interp816 *cpu, uint8_t *wram) {
  if (!world || !cpu || !wram || world->active != 1) return;
  switch (cpu->k) {
    case 3:
      // The trigger comes before bank3_hook, which may move the PC that the trigger looks at. The
      // hook itself runs whatever interrupt_clear says.
      if (interrupt_clear(cpu)) field_trigger(world, cpu, wram);
      return bank3_hook(world, cpu, wram);
    case 1: return bank1_hook(world, cpu, wram);
    case 0: case 2:
      if (world_class(world) >= 2) dimension_compare(world, cpu, wram);
      return;
    default: return;
  }
}

namespace {

// The hook past the bitmap, out of line: most steps end at the bitmap and need none of it.
__attribute__((noinline)) void step_prepared(KvWorld *world, Interp816 *cpu, uint8_t *wram) {
  const bool site = KvWorldStepSite(cpu->pc);
  // Land types and the calendar come before the test for an active world, because both also have
  // work to do without one.
  if (site && land_flood_step(world, cpu, wram)) return;
  if (site && calendar_step(world, cpu, wram)) return;
  // In reference mode the general step runs at every PC, without the bitmap deciding first.
  if (KvWorldPreparationReference()) return KvWorldGuestStep(world, cpu, wram);
  // The bank-3 subroutines KvWorldGuestStepPrepared sends straight to their hooks do not
  // come here.
  if (world->active != 1 || cpu->k > 3 || !site) return;
  KvWorldGuestStep(world, cpu, wram);
}

}  // namespace

// KV_WORLD_PREPARATION_REFERENCE as the prepared step reads it: 0 not read yet, 1 off, 2 on.
// The step reads it itself only once it is known, so that it makes no call on its way.
// Relaxed atomic, a plain load: steps may run on more than one thread.
std::atomic<uint8_t> g_kv_world_preparation_reference{0};

// The switch as the prepared step reads it, read the first time it is asked for.
static uint8_t preparation_reference() {
  // Threads arriving together may each read the switch and store the result; no other data depends
  // on the order of these stores, so relaxed access is enough.
  if (g_kv_world_preparation_reference.load(std::memory_order_relaxed) == 0)
    g_kv_world_preparation_reference.store(KvWorldPreparationReference() ? 2 : 1, std::memory_order_relaxed);
  return g_kv_world_preparation_reference.load(std::memory_order_relaxed);
}

// The step's first call: the switch read, then the step.
[[gnu::noinline, gnu::cold]] static void step_prepared_first(KvWorld *world, Interp816 *cpu, uint8_t *wram) {
  // Leaves the cached value at 1 or 2, so the call below does not come back here.
  preparation_reference();
  KvWorldGuestStepPrepared(world, cpu, wram);
}

// Whether the prepared step takes its direct way to cell_site at $849E and block_site at
// $A29A.
static bool prepared_direct() { return preparation_reference() == 1; }

const KvCellReadForm kKvWorldCellReadForm = {
    .site = 0x849E,
    .words = kCellWords,
    .bank = 3,
    .enabled = prepared_direct,
};

const KvBlockIndexForm kKvWorldBlockIndexForm = {
    .site = 0xA29A,
    .words = kCellWords,
    .bank = 3,
    .enabled = prepared_direct,
};

void KvWorldGuestStepPreparedBody(KvWorld *world, Interp816 *cpu, uint8_t *wram) {
  if (!world || !cpu || !wram) return;
  const uint8_t reference = g_kv_world_preparation_reference.load(std::memory_order_relaxed);
  if (__builtin_expect(reference == 0, 0)) return step_prepared_first(world, cpu, wram);
  // Reference mode skips both the bitmap exit and the direct calls below.
  if (reference == 2) return step_prepared(world, cpu, wram);
  const uint16_t pc = cpu->pc;
  // Every land-type and calendar site is a step site too: most steps end at the bitmap.
  if (!KvWorldStepSite(pc)) return;
  // The bank-3 cell, block and move-one-step subroutines, the kernels' usual calls, straight
  // to their hooks: no land-type or calendar step and no field trigger has these sites, so
  // the general hook would come to the same. The move-one-step from 480 x 400 up; the
  // smaller worlds go the general way.
  if (cpu->k == 3 && world->active == 1) {
    switch (pc) {
      case 0x849E: return cell_site(world, cpu, wram, false);
      case 0x84C4: return cell_site(world, cpu, wram, true);
      case 0xA29A: return block_site<0>(world, cpu, wram);
      case 0xA2B9: return block_site<1>(world, cpu, wram);
      case 0xA2D7: return block_site<2>(world, cpu, wram);
      case 0x8FF4:
        if (world_class(world) >= 2) return neighbour_step(world, cpu, wram);
        break;
      default: break;
    }
  }
  // Everything else goes the general way, including these PCs in other banks or without an active
  // world.
  step_prepared(world, cpu, wram);
}

void KvWorldGuestVehicles(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint8_t multiplicand) {
  if (!world || !cpu || !wram || world->active != 1 || cpu->k != 0) return;
  const int64_t W = world_width(world), H = world_height(world);
  // Byte offset of the start of the multiplicand's row at the world's real width. The cases below
  // use it to recover offsets cut to 16 bits.
  const int64_t row_base = int64_t(multiplicand) * 2 * W;
  auto cell = [&](uint32_t c, uint32_t r) {
    const bool inside = c < W && r < H;
    const uint32_t off = inside ? uint32_t((r * W + c) * 2) : kKvWorldNoCursor;
    world->tile_cursor[1] = off;
    cpu->x = uint16_t(off);
  };
  switch (cpu->pc) {
    case 0xB077: return cell(kv_wram_word(wram, 0x0A5D), kv_wram_word(wram, 0x0A5B));
    case 0xB719: return cell(kv_wram_word(wram, 0x0A61), kv_wram_word(wram, 0x0A5F));
    case 0xB4DD: return cell(kv_wram_word(wram, 0x0AE1) / 8u, kv_wram_word(wram, 0x0AE3) / 8u);
    case 0xB314: {
      // Adds the signed 16-bit distance from the row's start to its full offset. With W = 960 and
      // multiplicand 100 the row starts at 192,000, low half 60,928; an X of 61,028 is 100 further
      // on and gives 192,100. This works while the cell is within 32 KiB of the row's start.
      const int64_t v = row_base + int16_t(uint16_t(cpu->x - uint16_t(row_base)));
      world->tile_cursor[1] = v < 0 || v >= int64_t(sizeof world->tiles) ? kKvWorldNoCursor : uint32_t(v);
      return;
    }
    case 0xB8F3: case 0xB968: case 0xB9AB: {
      const int32_t a = int16_t(cpu->a);
      // A is a byte distance on a map of 120 columns, 240 bytes a row. Rounding to the nearest row
      // splits it into rows and a remainder, and each row is then stretched to 2 x W bytes. At W =
      // 480, 242 is one row and 2 bytes and becomes 962; -238 becomes -958.
      const int32_t q = a >= 0 ? (a + 120) / 240 : (a - 120) / 240;
      cpu->a = uint16_t(a + q * int32_t(2 * W - 240));
      return;
    }
    case 0xB8F6: case 0xB96B: case 0xB9AE: {
      const int64_t v = row_base + int16_t(uint16_t(cpu->a - uint16_t(row_base)));
      // Checked against this map's own size, where the case at 0xB314 checks against the whole
      // tile array.
      const bool outside = v < 0 || v >= 2 * W * H;
      world->tile_cursor[1] = outside ? kKvWorldNoCursor : uint32_t(v);
      cpu->c = cpu->n = outside;
      cpu->z = 0;
      cpu->pc = uint16_t(cpu->pc + 3);
      return;
    }
    default: return;
  }
}

void KvWorldGuestVehiclesPrepared(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint8_t multiplicand) {
  if (!world || !cpu || !wram) return;
  if (!KvWorldPreparationReference()) {
    const uint16_t pc = cpu->pc;
    // PCs below 0x8000 must be turned away first, because the bitmap index would be negative for
    // them.
    if (world->active != 1 || cpu->k != 0 || pc < 0x8000) return;
    if (!(kv_world_vehicle_sites[(pc - 0x8000) >> 3] >> (pc & 7) & 1)) return;
  }
  KvWorldGuestVehicles(world, cpu, wram, multiplicand);
}
