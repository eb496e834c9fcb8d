// Per-instruction world hook and the fast per-cell steps.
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
//   Land tiles: pollution and flood
//   Smoothing element
//   Tile sweep cells
//   Fast per-cell step
#include "sim/world/world_hook.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "sim/world/guest_runtime.h"
#include "sim/world/guest_window.h"
#include "sim/stages/smoothing_step.h"
#include "base/env_switch.h"
#include "snes/le_bytes.h"
#include "snes/wram_word.h"

// One bit per PC $8000-$FFFF: the bank-0 vehicle sites.
uint8_t kv_world_vehicle_sites[4096];

namespace {

// ---- Shared helpers and site tables ---------------------------------------------------------

// Direct-page and stack words live in bank 0: their addresses wrap at 16 bits.
inline uint16_t dp16(const uint8_t *wram, uint32_t d, uint32_t k) { return kv_wram_word(wram, (d + k) & 0xFFFF); }
inline void dpw16(uint8_t *wram, uint32_t d, uint32_t k, uint16_t v) { kv_wram_put_word(wram, (d + k) & 0xFFFF, v); }
inline void nz16(Interp816 *cpu, uint32_t v) {
  cpu->z = (v & 0xFFFF) == 0;
  cpu->n = (v >> 15) & 1;
}

bool interrupt_clear(const Interp816 *cpu) { return !cpu->nmiWanted && (!cpu->irqWanted || cpu->i); }

// Geometry from the size flags, inline for the per-instruction and per-cell paths.
inline uint32_t world_class(const KvWorld *w) {
  return w->size_3840 ? 5 : w->size_1920 ? 4 : w->size_960 ? 3 : w->size_480 ? 2 : 1;
}
inline uint32_t world_width(const KvWorld *w) { return 240u << (world_class(w) - 1); }
inline uint32_t world_height(const KvWorld *w) { return 200u << (world_class(w) - 1); }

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
void set_third(KvWorld *w, int32_t c, int32_t r) {
  w->cells[4] = uint16_t(c);
  w->cells[5] = uint16_t(r);
}
void set_cell_bytes(uint8_t *wram, int32_t c, int32_t r) {
  wram[0x0B85] = uint8_t(c);
  wram[0x0B86] = uint8_t(r);
}

// ---- Land types -----------------------------------------------------------------------------

bool land_flood_step(KvWorld *world, Interp816 *cpu, uint8_t *wram) {
  const uint8_t land = world->land_type;
  if ((land != 1 && land != 8) || cpu->k != 3 || cpu->e || cpu->d || cpu->waiting || cpu->stopped) return false;
  if (!interrupt_clear(cpu)) return false;
  const uint16_t pc = cpu->pc;
  const bool store_site = (pc == 0xBC53 || pc == 0xADB3) && !cpu->mf && cpu->a == 869;
  if (land == 8) {
    if (pc == 0xAD94) { cpu->z = 1; return true; }
    if (pc == 0xBC0B) { cpu->pc = 0xBC83; return true; }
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
    W = world_width(world); H = world_height(world); tiles = world->tiles; offset = world->tile_cursor[0];
  } else {
    W = 120; H = 100; tiles = reinterpret_cast<uint16_t *>(wram + 0x10200); offset = cpu->x; guest = true;
  }
  if ((offset & 1) || offset / 2 >= W * H) return true;
  const uint32_t cell = offset / 2;
  uint16_t local[4];
  auto tile_at = [&](uint32_t i) -> uint16_t {
    return guest ? uint16_t(wram[0x10200 + 2 * i] | wram[0x10201 + 2 * i] << 8) : tiles[i];
  };
  if ((tile_at(cell) & 0x3FF) == 869) return true;
  (void)local;
  uint32_t mask;
  if (guest) {
    uint16_t copy[120 * 100];
    for (uint32_t i = 0; i < 120 * 100; ++i) copy[i] = tile_at(i);
    mask = KvLandFloodFireMask(1, copy, W, H, cell, props);
  } else {
    mask = KvLandFloodFireMask(1, tiles, W, H, cell, props);
  }
  const int32_t cx = int32_t(cell % W), cy = int32_t(cell / W);
  const int32_t dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, -1, 1};
  for (int k = 0; k < 4; ++k) {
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
      if (mode != 3 && y < 999999 && kv_wram_word(wram, 0x0DC3) == 0) ++y;
      uint8_t digits[6];
      int count = 0;
      for (uint32_t v = y; count < 6; v /= 10) {
        digits[count++] = uint8_t(v % 10);
        if (v < 10) break;
      }
      const uint32_t shift = mode == 2 ? 2 : 0;
      const uint16_t add = mode == 2 ? 32 : 0x0C20;
      for (int k = 0; k < 6; ++k) {
        const int from_right = 5 - k;
        uint16_t top = 1023, bottom = 1023;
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
      if (Y == 0) {
        world->year = g;
      } else {
        const uint32_t shown = Y < 65535 ? Y : 65535;
        if (g != shown && Y <= 999998 && g == ((shown + 1) & 0xFFFF)) world->year = Y + 1;
      }
      KvWorldYearMirror(world, wram);
      return true;
    }
    case 0x03C63C:
    case 0x03C673:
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
  const int32_t c = rebuild(cpu->a & 0xFF, third_col(world));
  const int32_t r = rebuild(cpu->a >> 8, third_row(world));
  const bool inside = uint32_t(c) < uint32_t(W) && uint32_t(r) < uint32_t(H);
  const int64_t offset = inside ? (int64_t(r) * W + c) * 2 : -1;
  world->tile_cursor[0] = inside ? uint32_t(offset) : kKvWorldNoCursor;
  kv_wram_put_word(wram, 0x0B3F, uint16_t(c * 2));
  kv_wram_put_word(wram, 0x0B3D, uint16_t(r * 32));
  cpu->x = uint16_t(offset);
  cpu->mf = 0;
  if (write) {
    if (inside) KvWorldPutCell(world, c, r, cpu->y);
    cpu->a = cpu->y;
    cpu->pc = 0x84EA;
  } else {
    cpu->a = inside ? world->tiles[uint32_t(r) * uint32_t(W) + uint32_t(c)] : 0;
    cpu->pc = 0x84C3;
  }
  nz16(cpu, cpu->a);
  cpu->c = offset > 0xFFFF;
}

void block_site(KvWorld *world, Interp816 *cpu, uint8_t *wram, int which) {
  const int32_t l = 2 << which;
  const uint32_t cls = world_class(world);
  int32_t c = cpu->a & 0xFF, r = cpu->a >> 8;
  if (cls >= 2) {
    c = KvWorldRebuild(c, third_col(world) / l, 256 / l);
    r = KvWorldRebuild(r, third_row(world) / l, 256 / l);
  }
  const uint32_t index = uint32_t(c + r * int32_t(world_width(world) / l));
  world->block_index[which] = index;
  kv_wram_put_word(wram, 0x0B3F, uint16_t(c));
  kv_wram_put_word(wram, 0x0B3D, uint16_t(r));
  cpu->a = cpu->x = uint16_t(index);
  cpu->mf = 1;
  nz16(cpu, index);
  cpu->c = 0;
  static constexpr uint16_t kReturn[3] = {0xA2B8, 0xA2D6, 0xA2F4};
  cpu->pc = kReturn[which];
}

void field_trigger(KvWorld *world, Interp816 *cpu, uint8_t *wram) {
  const KvStencilBackend *b = KvWorldGuestStencilBackend();
  switch (cpu->pc) {
    case 0x9C39: if (b->land_begin) b->land_begin(b->context, world); break;
    case 0x9EB0:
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
  cpu->c = value >= limit || value < 0;
  cpu->n = 0;
  cpu->pc = uint16_t(cpu->pc + 2);
}

// The dimension compares of the larger classes (m = 1). False when the PC is none of them.
bool dimension_compare(const KvWorld *world, Interp816 *cpu, const uint8_t *wram) {
  if (!cpu->mf) return false;
  const uint32_t pc24 = uint32_t(cpu->k) << 16 | cpu->pc;
  if (!std::binary_search(std::begin(kCompareSites), std::end(kCompareSites), pc24)) return false;
  const uint16_t value = KvWorldBigDimension(pc24);
  const bool column = value == 239 || value == 240;
  int32_t ref;
  if (cpu->k == 0) ref = int16_t(kv_wram_word(wram, column ? 0x01BD : 0x01BF)) + 16;
  else if (cpu->k == 1) ref = world->cells[column ? 2 : 3];
  else ref = world->cells[column ? 4 : 5];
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
    if (world->centre_valid) {
      cc = world->centre_column / 2;
      cr = world->centre_row / 2;
    } else {
      cc = int32_t(world_width(world) / 4);
      cr = int32_t(world_height(world) / 4);
    }
  } else {
    cc = wram[0x0BAB];
    cr = wram[0x0BAC];
  }
  const int32_t dc = c > cc ? c - cc : cc - c;
  const int32_t d = dc + (r > cr ? r - cr : cr - r);
  const int32_t q = d / (2 * f);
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
    c = rebuild(c, third_col(world));
    r = rebuild(r, third_row(world));
    set_third(world, c, r);
    set_cell_bytes(wram, c, r);
  }
  kv_wram_put_word(wram, 0x0C5B, uint16_t(r * int32_t(W / 8)));
  cpu->x = uint16_t(r * int32_t(W / 8) + c / 8);
  cpu->a = cpu->y = uint16_t(c & 7);
  cpu->mf = 0;
  cpu->c = 0;
  cpu->z = cpu->a == 0;
  cpu->n = 0;
  cpu->pc = 0xB151;
}

// $03:8FF4: one step from the current cell in direction A (0 up, 1 right, 2 down, 3 left).
void neighbour_step(KvWorld *world, Interp816 *cpu, uint8_t *wram) {
  int32_t c = rebuild(wram[0x0B85], third_col(world));
  int32_t r = rebuild(wram[0x0B86], third_row(world));
  const uint8_t dir = uint8_t(cpu->a);
  bool inside = false;
  if (dir < 4) {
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
  cpu->xf = cpu->mf = 0;
  cpu->z = !inside;
  cpu->n = 0;
  cpu->pc = 0x9034;
}

// Row-major advance of a (column, row) word pair in direct page over `width` columns.
void advance_words(uint8_t *wram, uint32_t D, uint32_t k, uint32_t width, uint32_t *col, uint32_t *row, bool *wrapped) {
  uint32_t c = dp16(wram, D, k) + 1u, r = dp16(wram, D, k + 2);
  *wrapped = c >= width;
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
  const uint8_t diff = uint8_t(row - limit);
  cpu->c = row >= limit;
  cpu->z = diff == 0;
  cpu->n = diff >> 7;
  cpu->pc = cpu->c ? done : again;
}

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
  world->tile_cursor[2] = off;
  cpu->x = uint16_t(off);
  return off;
}

void bank1_hook(KvWorld *world, Interp816 *cpu, uint8_t *wram) {
  const uint32_t cls = world_class(world);
  const int32_t W = int32_t(world_width(world)), H = int32_t(world_height(world));
  auto rebuilt = [&](int32_t byte, uint32_t ref_word) {
    return cls >= 2 ? rebuild(byte & 0xFF, kv_wram_word(wram, ref_word)) : byte;
  };
  switch (cpu->pc) {
    case 0xB6DD: case 0xB716: case 0xB8B1:
      return compare_coordinate(cpu, rebuild(cpu->a & 0xFF, kv_wram_word(wram, 0x0205)), W);
    case 0xC77B: return compare_coordinate(cpu, rebuild(cpu->a & 0xFF, int16_t(kv_wram_word(wram, 0x01D3))), W);
    case 0xB6EB: case 0xB724: case 0xB8C1:
      return compare_coordinate(cpu, rebuild(cpu->a & 0xFF, kv_wram_word(wram, 0x0207)), H);
    case 0xC784: return compare_coordinate(cpu, rebuild(cpu->a & 0xFF, int16_t(kv_wram_word(wram, 0x01D5))), H);
    case 0xB6DB: case 0xB6E9: case 0xB714: case 0xB722: case 0xB8AF: case 0xB8BF: case 0xC779: case 0xC782:
      cpu->n = 0;
      return;
    case 0x8ABF: case 0x8ACB: {
      const int16_t v = int16_t(kv_wram_word(wram, cpu->pc == 0x8ABF ? 0x01BD : 0x01BF));
      cpu->a = uint16_t((v < 0 ? 0 : v) / 8 + (cpu->pc == 0x8ABF ? 144 : 56));
      cpu->z = cpu->n = 0;
      return;
    }
    case 0xBA3F: {
      const int32_t c = rebuilt(cpu->a >> 8, 0x0205), r = rebuilt(cpu->a & 0xFF, 0x0207);
      const uint32_t off = bank1_cursor(world, cpu, c, r);
      cpu->mf = 0;
      kv_wram_put_word(wram, 0x0079, uint16_t(r * W));
      cpu->a = KvWorldCell(world, c, r) & 0x3FF;
      nz16(cpu, cpu->a);
      cpu->c = off != kKvWorldNoCursor && off > 0xFFFF;
      cpu->pc = 0xBA7F;
      return;
    }
    case 0xBDCE: case 0xBE07: {
      const int32_t c = cls >= 2 ? rebuilt(kv_wram_word(wram, 0x0219), 0x0205) : int16_t(kv_wram_word(wram, 0x0219));
      const int32_t r = cls >= 2 ? rebuilt(kv_wram_word(wram, 0x021B), 0x0207) : int16_t(kv_wram_word(wram, 0x021B));
      bank1_cursor(world, cpu, c, r);
      cpu->a = kv_wram_word(wram, 0x0215);
      KvWorldPutCell(world, c, r, cpu->a);
      cpu->pc = cpu->pc == 0xBDCE ? 0xBE06 : 0xBE3F;
      return;
    }
    case 0xBE71: case 0xBE82: {
      const int32_t c = cls >= 2 ? rebuilt(kv_wram_word(wram, 0x0233), 0x0205) : int16_t(kv_wram_word(wram, 0x0233));
      const int32_t r = cls >= 2 ? rebuilt(kv_wram_word(wram, 0x0235), 0x0207) : int16_t(kv_wram_word(wram, 0x0235));
      bank1_cursor(world, cpu, c, r);
      return;
    }
    case 0xC7B4:
      KvWorldGuestTileLookupCursor(world, cpu, wram);
      return;
    default:
      break;
  }
  if (cls >= 2) dimension_compare(world, cpu, wram);
}

}  // namespace

// ---- Sweep advance and the bank-3 hook ------------------------------------------------------

void KvWorldSweepAdvance(KvWorld *world, Interp816 *cpu, uint8_t *wram) {
  const bool more = KvWorldAdvanceScan(world);
  // The new cell read once: the work-RAM writes below could otherwise make the compiler
  // read the world's cursor again after each.
  const uint32_t c = world->scan_column, r = world->scan_row;
  cpu->pc = more ? 0x82AC : 0x835D;
  if (more && world->scan_order == 1) dpw16(wram, cpu->dp, 0, uint16_t((r * world_width(world) + c) * 2));
  set_third(world, int32_t(c), int32_t(r));
  set_cell_bytes(wram, int32_t(c), int32_t(r));
}

namespace {

void bank3_hook(KvWorld *world, Interp816 *cpu, uint8_t *wram) {
  const uint32_t cls = world_class(world);
  const uint32_t W = world_width(world), H = world_height(world);
  const uint16_t pc = cpu->pc;
  const uint32_t D = cpu->dp;
  if (pc == 0x9E61) return centre_distance(world, cpu, wram);
  if (cls >= 2) {
    switch (pc) {
      case 0x8281: case 0x8921: case 0x9AAF: case 0x9C1E: case 0x9F7A: case 0xA1B8: case 0xA237:
        if (cls >= 4) world->field_index = 0;
        break;
      case 0x8291:
        if (cls >= 4) return index_step(world, cpu, 2, KvWorldFieldSizeWorld(world, 10), false);
        break;
      case 0x8297:
        if (!KV_SWITCH_ON("KV_SCAN_ORDER_REFERENCE")) world->scan_order = 1;
        world->scan_column = world->scan_row = 0;
        set_third(world, 0, 0);
        set_cell_bytes(wram, 0, 0);
        break;
      case 0x8343: return KvWorldSweepAdvance(world, cpu, wram);
      case 0x82AE:
        set_third(world, world->scan_column, world->scan_row);
        set_cell_bytes(wram, world->scan_column, world->scan_row);
        break;
      case 0x9AF7:
        set_third(world, dp16(wram, D, 16), dp16(wram, D, 18));
        set_cell_bytes(wram, dp16(wram, D, 16), dp16(wram, D, 18));
        break;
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
        set_third(world, 2 * dp16(wram, D, 8), 2 * dp16(wram, D, 10));
        set_cell_bytes(wram, 2 * dp16(wram, D, 8), 2 * dp16(wram, D, 10));
        break;
      case 0x9FB7: set_third(world, 4 * dp16(wram, D, 0), 4 * dp16(wram, D, 2)); break;
      case 0xA040: case 0xA0C6: set_third(world, 2 * dp16(wram, D, 0), 2 * dp16(wram, D, 2)); break;
      case 0xB0A3: {
        const uint16_t u = kv_wram_word(wram, 0x0C57);
        cpu->x = u;
        if (u > 0) {
          const uint16_t *c17 = reinterpret_cast<const uint16_t *>(world->fields[17]);
          const uint16_t *c18 = reinterpret_cast<const uint16_t *>(world->fields[18]);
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
          cpu->c = !KvWorldContains(world, third_col(world), third_row(world));
          cpu->z = cpu->n = 0;
          cpu->pc = 0xB10E;
          return;
        }
        break;
      case 0x8FF4: return neighbour_step(world, cpu, wram);
      case 0x9AB2: case 0x9F7D:
        if (cls >= 4) {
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
        cpu->pc = nr < H ? 0x9AF7 : 0x9B6C;
        return;
      }
      case 0x9B6F: {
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
      case 0x9BA0: cpu->a = uint16_t((cpu->a & 0xFF00) | (world->centre_column & 0xFF)); break;
      case 0x9BAF: cpu->a = uint16_t((cpu->a & 0xFF00) | (world->centre_row & 0xFF)); break;
      case 0x9C37: case 0x9C39:
        if (cpu->mf && D <= 8176) wram[D + (pc == 0x9C37 ? 11 : 9)] = 0;
        break;
      case 0x9C3B:
        if (D <= 8176) {
          auto fold = [&](uint32_t k, uint32_t half) {
            const uint16_t v = dp16(wram, D, k);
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
          cpu->a = uint16_t((cpu->a & 0xFF00) | (r & 0xFF));
          return grid_loop_end(cpu, r, H / 4, 0xA02D, 0x9FB7);
        }
        break;
      case 0xA141:
        if (cls >= 3) return clear_field(world, cpu, 13, 0xA14C);
        break;
      case 0xA164: case 0xA1E3: case 0xA25C: {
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
          cpu->a = uint16_t((cpu->a & 0xFF00) | ((wrapped ? r : c) & 0xFF));
          const uint16_t done = pc == 0xA1A6 ? 0xA1B6 : pc == 0xA225 ? 0xA235 : 0xA298;
          const uint16_t again = pc == 0xA1A6 ? 0xA164 : pc == 0xA225 ? 0xA1E3 : 0xA25C;
          return grid_loop_end(cpu, r, 400, done, again);
        }
        break;
      case 0xA258:
        if (cls == 5) wram[(D + 1) & 0xFFFF] = wram[(D + 3) & 0xFFFF] = 0;
        break;
      case 0xAFC1:
        if (cls >= 3) return clear_field(world, cpu, 5, 0xAFCC);
        break;
      case 0xB37E:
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
      dpw16(wram, D, 0, uint16_t(off));
      world->tile_cursor[0] = off;
      break;
    }
    case 0x849E: return cell_site(world, cpu, wram, false);
    case 0x84C4: return cell_site(world, cpu, wram, true);
    case 0xA29A: return block_site(world, cpu, wram, 0);
    case 0xA2B9: return block_site(world, cpu, wram, 1);
    case 0xA2D7: return block_site(world, cpu, wram, 2);
    case 0xACA7: case 0xACDA: case 0xAD09: case 0xBACA: {
      int32_t c = int16_t(dp16(wram, D, 0)), r = int16_t(dp16(wram, D, 4));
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
      if (cpu->x == uint16_t(world->tile_cursor[0] + 2)) world->tile_cursor[0] += 2;
      break;
    case 0xAE17:
      cpu->c = cpu->z = uint64_t(world->tile_cursor[0]) + 2 == uint64_t(2) * W * H;
      cpu->n = 0;
      cpu->pc = 0xAE1A;
      return;
    case 0xB152: {
      if (KV_SWITCH_ON("KV_POWER_PUBLISH_REFERENCE")) {
        for (uint32_t i = 0; i < W * H; ++i) {
          const uint16_t old = world->tiles[i];
          const uint16_t now = uint16_t((old & 0x7FFF) | (world->fields[5][i >> 3] >> (7 - (i & 7)) & 1) << 15);
          if (now != old) {
            world->tiles[i] = now;
            KvWorldTilesTouch(world, i * 2, 2);
          }
        }
      } else {
        KvWorldPublishPower(world, world->tiles, world->fields[5], 0, W * H);
      }
      kv_wram_put_word(wram, 0x023F, 0);
      cpu->a = 0;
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

uint32_t KvWorldGuestTileLookupCursor(KvWorld *world, Interp816 *cpu, const uint8_t *wram) {
  return bank1_cursor(world, cpu, int16_t(kv_wram_word(wram, 0x01D3)), int16_t(kv_wram_word(wram, 0x01D5)));
}

int32_t KvWorldRebuild(int32_t byte, int32_t r, int32_t modulus) {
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
  if (site && land_flood_step(world, cpu, wram)) return;
  if (site && calendar_step(world, cpu, wram)) return;
  if (KvWorldPreparationReference()) return KvWorldGuestStep(world, cpu, wram);
  if (world->active != 1 || cpu->k > 3 || !site) return;
  if (cpu->k == 3) {
    switch (cpu->pc) {
      case 0x849E: return cell_site(world, cpu, wram, false);
      case 0x84C4: return cell_site(world, cpu, wram, true);
      case 0xA29A: return block_site(world, cpu, wram, 0);
      case 0xA2B9: return block_site(world, cpu, wram, 1);
      case 0xA2D7: return block_site(world, cpu, wram, 2);
      // The move-one-step subroutine, straight to its hook from 480 x 400 up (no field
      // trigger has this site); the smaller worlds go the general way.
      case 0x8FF4:
        if (world_class(world) >= 2) return neighbour_step(world, cpu, wram);
        break;
      default: break;
    }
  }
  KvWorldGuestStep(world, cpu, wram);
}

}  // namespace

void KvWorldGuestStepPrepared(KvWorld *world, Interp816 *cpu, uint8_t *wram) {
  if (!world || !cpu || !wram) return;
  // Every land-type and calendar site is a step site too: most steps end at the bitmap.
  if (!KvWorldStepSite(cpu->pc) && !KvWorldPreparationReference()) return;
  step_prepared(world, cpu, wram);
}

void KvWorldGuestVehicles(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint8_t multiplicand) {
  if (!world || !cpu || !wram || world->active != 1 || cpu->k != 0) return;
  const int64_t W = world_width(world), H = world_height(world);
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
      const int64_t v = row_base + int16_t(uint16_t(cpu->x - uint16_t(row_base)));
      world->tile_cursor[1] = v < 0 || v >= int64_t(sizeof world->tiles) ? kKvWorldNoCursor : uint32_t(v);
      return;
    }
    case 0xB8F3: case 0xB968: case 0xB9AB: {
      const int32_t a = int16_t(cpu->a);
      const int32_t q = a >= 0 ? (a + 120) / 240 : (a - 120) / 240;
      cpu->a = uint16_t(a + q * int32_t(2 * W - 240));
      return;
    }
    case 0xB8F6: case 0xB96B: case 0xB9AE: {
      const int64_t v = row_base + int16_t(uint16_t(cpu->a - uint16_t(row_base)));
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
    if (world->active != 1 || cpu->k != 0 || pc < 0x8000) return;
    if (!(kv_world_vehicle_sites[(pc - 0x8000) >> 3] >> (pc & 7) & 1)) return;
  }
  KvWorldGuestVehicles(world, cpu, wram, multiplicand);
}

// ---- Land tiles: pollution and flood --------------------------------------------------------

uint16_t KvLandTilePollution(uint32_t t, uint32_t *cost) {
  uint16_t v;
  uint32_t c;
  if (t <= 63) v = 0, c = 54;
  else if (t <= 79) v = 10, c = 49;
  else if (t <= 95) v = 25, c = 41;
  else if (t == 127) v = 60, c = 20;
  else if (t <= 508) v = 0, c = 42;
  else if (t <= 580) v = 50, c = 50;
  else if (t <= 614) v = 0, c = 61;
  else if (t <= 630) v = 60, c = 63;
  else if (t <= 646) v = 0, c = 71;
  else if (t == 868) v = 65496, c = 28;
  else if (t <= 697) v = 60, c = 73;
  else v = 0, c = 75;
  if (cost) *cost = c;
  return v;
}

uint32_t KvLandFloodFireMask(uint32_t kind, const uint16_t *tiles, uint32_t W, uint32_t H, uint32_t cell,
                             const uint8_t *properties) {
  if (kind != 1 || !tiles || !properties || uint64_t(cell) >= uint64_t(W) * H) return 0;
  const uint32_t x = cell % W, y = cell / W;
  auto enters = [&](uint32_t i) {
    const uint32_t t = tiles[i] & 0x3FF;
    if (t == 0) return true;
    if ((t >= 1 && t <= 19) || t == 127 || t == 869) return false;
    return (properties[t] & 5) == 4;
  };
  uint32_t mask = 0;
  if (x > 0 && enters(cell - 1)) mask |= 1;
  if (x + 1 < W && enters(cell + 1)) mask |= 2;
  if (y > 0 && enters(cell - W)) mask |= 4;
  if (y + 1 < H && enters(cell + W)) mask |= 8;
  return mask;
}

// ---- Smoothing element ----------------------------------------------------------------------

namespace {
// The smoothing element, inline into the fast step (the exported form calls it).
[[gnu::always_inline]] inline uint32_t smoothing_cell(const uint8_t *src, uint32_t w, uint32_t h, uint32_t x, uint32_t y,
                                                     bool dl, uint32_t *sum_out, uint8_t *v_out) {
  const uint32_t o = dl ? 15 : 14;
  uint32_t sum = 0, k = 0;
  uint8_t v = 0;
  auto add = [&](uint8_t value) {
    const uint32_t low = (sum & 0xFF) + value;
    const int32_t s8 = int32_t(int8_t(sum & 0xFF)) + int8_t(value);
    v = uint8_t(s8 > 127 || s8 < -128);
    k = low < 256 ? 10 : o;
    sum += value;
  };
  uint32_t hc = 11 + (dl ? 2 : 0) + (x == 0);
  if (x > 0) { add(src[size_t(y) * w + x - 1]); hc += 7; }
  hc += 6;
  if (x + 1 < w) { add(src[size_t(y) * w + x + 1]); hc += k - 1; }
  hc += 6 + (dl ? 1 : 0) + (y == 0);
  if (y > 0) { add(src[size_t(y - 1) * w + x]); hc += k; }
  hc += 6;
  if (y + 1 < h) { add(src[size_t(y + 1) * w + x]); hc += k - 1; }
  add(src[size_t(y) * w + x]);
  uint32_t cycles = hc + 2 + k - (dl ? 0 : 2) + 28 + (sum >= 1000 ? 2 : 0);
  if (sum_out) *sum_out = sum;
  if (v_out) *v_out = v;
  return cycles;
}
}  // namespace

uint32_t KvWorldSmoothingCell(const uint8_t *src, uint32_t w, uint32_t h, uint32_t x, uint32_t y, bool dl,
                              uint32_t *sum_out, uint8_t *v_out) {
  return smoothing_cell(src, w, h, x, y, dl, sum_out, v_out);
}

// ---- Tile sweep cells -----------------------------------------------------------------------

namespace {
// The cell read that both tile stretches ($82AE, $9AF7) begin with: the cursor, the map
// access words, the tile word at $0B89, X = the tile offset, Y = the tile number, A = 0,
// and the return address `ret` of the JSR that follows.
[[gnu::always_inline]] inline void cell_read(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t offset,
                                             uint32_t c, uint32_t r, uint16_t t, uint16_t ret) {
  world->tile_cursor[0] = offset;
  kv_wram_put_word(wram, 0x0B3F, uint16_t(c * 2));
  kv_wram_put_word(wram, 0x0B3D, uint16_t(r * 32));
  kv_wram_put_word(wram, 0x0B89, t);
  cpu->x = uint16_t(offset);
  cpu->y = uint16_t(t & 0x3FF);
  cpu->a = 0;
  kv_wram_put_word(wram, uint32_t(uint16_t(cpu->sp - 1)), ret);
}
}  // namespace

namespace {

// The tile sweep's cell work by tile class, one entry per tile number and ROM property bit 3
// (index 2 x tile + bit), 0 for the tiles the sweep's cell leaves to the game: bits 0-7 the cycles beyond the work's base when the low byte of D
// is 0, bit 8 set when the work counts the cell, bit 11 A = 8, bits 16-31 the counter's
// address (its class's counter for a cell it does not count).
// The work counts tile 0 at $0E27, tiles 20-37 at $0E25, tiles 38-39 at $0E23 and, among
// the others, those whose property has bit 3 at $0E29 (leaving A = 8); a tile it does not
// count leaves Z = 1 and N = 0.
constexpr uint32_t kSweepCounters[4] = {0x0E27, 0x0E25, 0x0E23, 0x0E29};

constexpr uint32_t sweep_class(uint32_t u, bool bit3) {
  if (u == 127 || u == 868 || u == 869 || u >= 958) return 0;
  const uint32_t b = 147 + (u > 20 ? 4 : 0);
  if (u == 0) return (b + 26) | 1u << 8 | kSweepCounters[0] << 16;
  if (u >= 20 && u <= 37) return (b + 43) | 1u << 8 | kSweepCounters[1] << 16;
  if (u == 38 || u == 39) return (b + 37) | 1u << 8 | kSweepCounters[2] << 16;
  if (!bit3) return (b + (u <= 19 ? 39 : 50)) | kSweepCounters[0] << 16;
  return (b + (u <= 19 ? 46 : 57)) | 1u << 8 | 1u << 11 | kSweepCounters[3] << 16;
}

struct SweepClasses {
  uint32_t entry[2048];
  constexpr SweepClasses() : entry() {
    for (uint32_t i = 0; i < 2048; ++i) entry[i] = sweep_class(i >> 1, i & 1);
  }
};
constexpr SweepClasses kSweepClasses;

}  // namespace

uint32_t KvWorldSweepCellClass(uint16_t t, uint8_t p) { return kSweepClasses.entry[(t & 0x3FF) << 1 | ((p >> 3) & 1)]; }

uint32_t KvWorldSweepCellWrites(KvWorld *__restrict world, Interp816 *__restrict cpu, uint8_t *__restrict wram,
                                uint32_t D, uint32_t S, uint32_t c, uint32_t r, uint32_t W, uint16_t t, uint32_t e) {
  const uint32_t u = t & 0x3FF, offset = (r * W + c) * 2;
  const uint32_t counted = (e >> 8) & 1, at = e >> 16;
  world->tile_cursor[0] = offset;
  // Whole words with no wrap (D + 1 and S lie in the low 8 KiB), in the game's order: the
  // return address and D's word may fall on the fixed words, and the later write wins.
  kvle::put32(wram + 0x0B3D, uint32_t(uint16_t(r * 32)) | uint32_t(uint16_t(c * 2)) << 16);  // $0B3D, $0B3F
  kvle::put16(wram + 0x0B89, t);
  kvle::put16(wram + (S - 1), 0x8340);
  kvle::put16(wram + 0x0B49, uint16_t(offset));
  kvle::put16(wram + 0x0B87, t);
  kvle::put16(wram + D, uint16_t(offset + 2));
  // A cell the work does not count reads and writes back its class's counter unchanged,
  // so that no branch depends on the tile.
  const uint16_t v = uint16_t(kvle::get16(wram + at) + counted);
  kvle::put16(wram + at, v);
  // The registers after the words (stored ahead of them they made the sweep's step slower).
  cpu->x = uint16_t(offset + 2);
  cpu->y = uint16_t(u);
  cpu->a = uint16_t((e >> 8) & 8);
  cpu->z = uint8_t((v == 0) | (counted ^ 1));
  cpu->n = uint8_t((v >> 15) & counted);
  cpu->c = u >= 40;
  return (e & 0xFF) + ((D & 0xFF) != 0 ? 3 : 0);
}

uint32_t KvWorldSweepCellWork(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t c, uint32_t r, uint32_t W,
                              uint16_t t, uint8_t p) {
  const uint32_t cycles = KvWorldSweepCellWrites(world, cpu, wram, cpu->dp, cpu->sp, c, r, W, t,
                                                 KvWorldSweepCellClass(t, p));
  cpu->pc = 0x8341;
  cpu->cyclesUsed = 6;
  return cycles;
}

// ---- Fast per-cell step ---------------------------------------------------------------------

namespace {

__attribute__((noinline)) uint32_t fast_step(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                             uint32_t rom_size) {
  if (!world || !cpu || !wram || world->active != 1 || cpu->k != 3 || cpu->db != 3 || cpu->xf || cpu->d || cpu->e)
    return 0;
  if (!interrupt_clear(cpu)) return 0;
  if (const uint32_t cycles = KvWorldSmoothingInnerStep(world, cpu, wram)) return cycles;
  const uint32_t D = cpu->dp;
  if (D > 0x1FFF - 35) return 0;  // every stretch's direct-page words must lie in work RAM
  const bool dl = (D & 0xFF) != 0;
  const uint32_t W = world_width(world), H = world_height(world);
  switch (cpu->pc) {
    case 0x82AE:
    case 0x9AF7: {
      const bool fetch = cpu->pc == 0x9AF7;
      if (!rom || rom_size <= kKvTilePropertiesOffset + 1023 || cpu->sp == 0 || cpu->sp > 0x1FFF) return 0;
      const uint8_t *props = rom + kKvTilePropertiesOffset;
      uint32_t c, r;
      if (fetch) c = dp16(wram, D, 16), r = dp16(wram, D, 18);
      else if (world_class(world) >= 2) c = world->scan_column, r = world->scan_row;
      else c = wram[0x0B85], r = wram[0x0B86];
      if (c >= W || r >= H) return 0;
      const uint32_t index = r * W + c, offset = index * 2;
      const uint16_t t = world->tiles[index];
      const uint32_t u = t & 0x3FF;
      const uint8_t p = props[u];
      if (fetch && (p & 1)) return 0;
      if (!fetch) {
        if (cpu->mf || u == 127 || u == 868 || u == 869 || u >= 958 || (p & 0x71) ||
            dp16(wram, D, 0) != uint16_t(offset))
          return 0;
        if (u >= 64 && KvWorldSweepReference()) return 0;
      }
      if (!fetch) return KvWorldSweepCellWork(world, cpu, wram, c, r, W, t, p);
      cell_read(world, cpu, wram, offset, c, r, t, 0x9B00);
      cpu->c = index > 0x7FFF;
      cpu->z = 1;
      cpu->n = 0;
      cpu->pc = 0x9B5A;
      cpu->cyclesUsed = 3;
      return 48 + (u > 20) + (dl ? 2 : 0);
    }
    case 0x9DCA: {
      const uint16_t old_a = cpu->a;
      const uint16_t tile = old_a & 0x3FF;
      if (tile >= 40 && (cpu->sp < 3 || cpu->sp > 0x1FFF)) return 0;  // its pushes must land in work RAM
      cpu->a = tile;
      cpu->mf = 0;
      cpu->z = tile == 0;
      cpu->n = 0;
      cpu->pc = 0x9E0B;
      cpu->cyclesUsed = 3;
      if (tile == 0) return 9;
      if (tile <= 39) {
        const uint16_t old = dp16(wram, D, 34);
        const uint32_t s = uint32_t(old) + 15;
        dpw16(wram, D, 34, uint16_t(s));
        cpu->a = uint16_t(s);
        cpu->c = s > 0xFFFF;
        cpu->v = (~(old ^ 15) & (old ^ s) & 0x8000) != 0;
        nz16(cpu, s);
        return dl ? 29 : 27;
      }
      // Tiles of 40 and up: the game pushes the tile, calls the pollution lookup and adds
      // its value; building tiles of the reward range saturate the score.
      cpu->xf = 0;
      wram[cpu->sp - 1] = uint8_t(old_a);
      wram[cpu->sp] = uint8_t(tile >> 8);
      kv_wram_put_word(wram, uint32_t(cpu->sp - 3), 0x9DFD);
      uint32_t cost;
      const uint16_t value = KvLandTilePollution(tile, &cost);
      cpu->y = value;
      const uint16_t sum0 = dp16(wram, D, 14);
      const uint16_t sum = uint16_t(sum0 + value);
      dpw16(wram, D, 14, sum);
      cpu->v = (~(sum0 ^ value) & (sum0 ^ sum) & 0x8000) != 0;
      uint32_t route;
      if (tile < 703) route = 20;
      else if (tile > 851) route = 25;
      else if (tile == 775) route = 30;
      else if (tile == 784) route = 35;
      else route = dl ? 51 : 50;
      if (tile >= 703 && tile <= 851 && tile != 775 && tile != 784) dpw16(wram, D, 34, 255);
      cpu->a = tile;
      uint32_t cycles = route + cost + 32 - (dl ? 0 : 2);
      if (tile < 48) {
        cpu->c = 0;
        nz16(cpu, uint32_t(tile) - 48);
        return cycles + 1;
      }
      const uint16_t count = uint16_t(dp16(wram, D, 16) + 1);
      dpw16(wram, D, 16, count);
      cpu->c = 1;
      nz16(cpu, count);
      cpu->cyclesUsed = dl ? 8 : 7;
      return cycles + (dl ? 8 : 7);
    }
    case 0xA04A:
    case 0xA0D0: {
      if (!cpu->mf) return 0;
      const uint32_t fw = W / 2, fh = H / 2;  // field 13: one element per 2 x 2 cells
      const uint32_t x = dp16(wram, D, 0), y = dp16(wram, D, 2);
      if (x >= fw || y >= fh || uint16_t(x + fw * y) != cpu->x) return 0;
      const bool first = cpu->pc == 0xA04A;
      const uint8_t *src = world->fields[first ? 13 : 14];
      uint8_t *dst = world->fields[first ? 14 : 13];
      uint32_t s;
      uint8_t v;
      const uint32_t cycles = smoothing_cell(src, fw, fh, x, y, dl, &s, &v);
      cpu->v = v;
      dpw16(wram, D, 4, uint16_t(s));
      cpu->c = s >= 1000;
      const uint16_t q = uint16_t(cpu->c ? 250 : s / 4);
      dst[size_t(y) * fw + x] = uint8_t(q);
      cpu->a = q;
      cpu->y = uint16_t(y);
      nz16(cpu, uint32_t(q) - 250);
      cpu->pc = first ? 0xA09F : 0xA125;
      cpu->cyclesUsed = 5;
      return cycles;
    }
    default:
      return 0;
  }
}

}  // namespace

uint32_t KvWorldGuestFastStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size) {
  // Five stretch starts; every other PC is declined before anything else is looked at.
  if (!cpu) return 0;
  switch (cpu->pc) {
    case 0x82AE: case 0x9AF7: case 0x9DCA: case 0xA04A: case 0xA0D0:
      return fast_step(world, cpu, wram, rom, rom_size);
    default: return 0;
  }
}

bool KvWorldSweepReference(void) { return KV_SWITCH_ON("KV_SWEEP_REFERENCE"); }
