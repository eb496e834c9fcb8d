// The power stage.
//
// Index:
//   1. helpers: work-RAM words, the current cell widened, the ROM tables
//   2. neighbour evaluation and its effects (candidate, publish)
//   3. $B06C neighbour subroutine, $B03D direction search
//   4. $B036/$B0E5 mark, $AFFD/$B000/$B005 pop, $B00D count and move, $B05A push
//   5. the stage entry
#include "sim/stages/power_stage.h"

#include <iterator>

#include "sim/world/guest_runtime.h"
#include "sim/world/stage_contract.h"
#include "sim/world/world_hook.h"
#include "base/env_switch.h"
#include "snes/wram_word.h"

namespace {

// ---- 1. helpers ------------------------------------------------------------------------

// The capacity shortage the walk leaves behind it: the message words and the count of 300.
void post_shortage(uint8_t *wram) {
  wram[0x0381] = 0x1A;
  wram[0x0382] = 0x00;
  wram[0x0383] = 0x01;
  wram[0x0384] = 0x00;
  kv_wram_bank0_put_word(wram, 0x038B, 300);
}

constexpr uint32_t kPropertiesOffset = 0x184EB;  // $03:84EB, one byte per tile number
constexpr uint32_t kMasksOffset = 0x1B0DD;       // $03:B0DD, eight bit masks
constexpr uint16_t kNuclear = 636, kCoal = 652;

// Every address below lies in the first 8 KiB (the guards keep D and S there).

bool exact_budget() { return !KV_SWITCH_ON("KV_POWER_BUDGET_REFERENCE"); }

uint32_t dl(const Interp816 *cpu) { return (cpu->dp & 0xFF) ? 1 : 0; }

bool d_window(const Interp816 *cpu) { return cpu->dp >= 0x1000 && cpu->dp <= 0x1FC0; }

// The stack bytes s - 8 .. s + 2 and the direct-page bytes D .. D + 24 are apart.
bool apart(int32_t s, int32_t d) { return s + 2 < d || s - 8 > d + 24; }

// The current cell: the guest's low bytes, widened around the world's current cell on the
// larger classes.
bool widen(const KvWorld *world, const KvWorldGeometry &g, const uint8_t *wram, int32_t *c, int32_t *r) {
  *c = wram[0x0B85];
  *r = wram[0x0B86];
  if (g.shift >= 1) {
    *c = KvWorldRebuildByte(*c, world->cells[4]);
    *r = KvWorldRebuildByte(*r, world->cells[5]);
  }
  return g.Contains(*c, *r);
}

// Bytes of field 5 at the world's size: rows of W/8 bytes, H rows.
uint32_t bitmap_bytes(const KvWorldGeometry &g) { return g.width / 8 * g.height; }

// 480 x 400 and larger.
bool large_world(const KvWorld *world) { return KvWorldGeometryOf(world).shift >= 1; }

// The image the step is handed holds both tables (the mask table lies past the property
// table's end).
static_assert(kMasksOffset > kPropertiesOffset + 1023);
bool rom_holds_tables(uint32_t rom_size) { return rom_size >= kMasksOffset + 8; }

bool usable(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram, const uint8_t *rom, uint32_t rom_size) {
  return world && cpu && wram && rom && world->active == 1 && cpu->k == 3 && !cpu->e && !cpu->d && !cpu->xf &&
         rom_holds_tables(rom_size);
}

void set_nz16(Interp816 *cpu, uint16_t v) {
  cpu->z = v == 0;
  cpu->n = v >> 15;
}

// ---- 2. neighbour evaluation -----------------------------------------------------------

// What an evaluation needs besides the direction; it stays the same over a whole direction
// search (each neighbour subroutine restores the current cell's bytes and leaves the world's
// current cell next to it): the geometry, the widened current cell, the current tile.
struct Around {
  KvWorldGeometry g;
  int32_t column, row;
  uint32_t d, s3;
  uint16_t current;
};

// The evaluation's guards and the state above; false when a guard fails.
bool around(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram, Around *a) {
  if (!d_window(cpu)) return false;
  const int32_t s = int32_t(cpu->sp) - (cpu->pc == 0xB03D ? 2 : 0);
  if (s < 0x1008 || s > 0x1FFD || !apart(s, cpu->dp)) return false;
  a->g = KvWorldGeometryOf(world);
  if (!widen(world, a->g, wram, &a->column, &a->row)) return false;
  a->d = dl(cpu);
  a->s3 = a->g.shift < 2 ? 3 : 0;
  a->current = kv_wram_bank0_word(wram, 0x0B89);
  return true;
}

// Inline: a direction search runs this and publish up to four times a cell.
inline __attribute__((always_inline)) bool candidate_at(const KvWorld *world, const uint8_t *rom, const Around &a,
                                                        uint32_t direction, KvPowerCandidate *o) {
  if (direction > 3) return false;
  KvPowerCandidate c{};
  c.column = a.column;
  c.row = a.row;
  c.ncolumn = c.column + (direction == 1) - (direction == 3);
  c.nrow = c.row + (direction == 2) - (direction == 0);
  c.inside = a.g.Contains(c.ncolumn, c.nrow);
  if (!c.inside) {
    c.cost = 36 + 2 * a.d;
  } else if (a.current == kNuclear || a.current == kCoal) {
    c.plant = true;
    c.cost = (a.current == kNuclear ? 67 : 72) + 2 * a.d;
  } else {
    const uint32_t W = a.g.width;
    c.bitmap_byte = uint32_t(c.nrow) * (W / 8) + uint32_t(c.ncolumn) / 8;
    if (c.bitmap_byte >= bitmap_bytes(a.g)) return false;
    c.bits = world->fields[5][c.bitmap_byte] & rom[kMasksOffset + (uint32_t(c.ncolumn) & 7)];
    c.tile = world->tiles[uint32_t(c.nrow) * W + uint32_t(c.ncolumn)] & kKvTileNumberMask;
    if (c.bits) {
      c.marked = true;
      c.cost = 105 + 2 * a.d + a.s3;
    } else {
      c.conductive = rom[kPropertiesOffset + c.tile] >> 7;
      c.cost = 140 + 2 * a.d + a.s3 - c.conductive - (c.tile < 21 ? 1 : 0);
      c.open = c.conductive == 1;
    }
  }
  *o = c;
  return true;
}

bool candidate(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram, const uint8_t *rom,
               uint32_t direction, KvPowerCandidate *o) {
  Around a;
  return direction <= 3 && around(world, cpu, wram, &a) && candidate_at(world, rom, a, direction, o);
}

inline __attribute__((always_inline)) void publish(KvWorld *world, Interp816 *cpu, uint8_t *wram,
                                                   const KvPowerCandidate &c) {
  const uint32_t D = cpu->dp, S = cpu->sp;
  const KvWorldGeometry g = KvWorldGeometryOf(world);
  const uint32_t W = g.width;
  wram[D + 22] = wram[0x0B85];
  wram[D + 23] = wram[0x0B86];
  kv_wram_bank0_put_word(wram, S - 1, 0xB073);
  const int32_t rc = c.inside ? c.ncolumn : c.column, rr = c.inside ? c.nrow : c.row;
  if (g.shift >= 1) {
    world->cells[4] = uint16_t(rc);
    world->cells[5] = uint16_t(rr);
  }
  cpu->x = uint16_t(rc & 0xFF);
  cpu->y = uint16_t(rr & 0xFF);
  cpu->mf = 0;
  cpu->xf = 0;
  if (c.inside) {
    kv_wram_bank0_put_word(wram, S - 1, 0xB078);
    if (c.plant) {
      cpu->y = 1;
      cpu->c = 1;
    } else {
      kv_wram_bank0_put_word(wram, S - 3, 0xB10A);
      kv_wram_bank0_put_word(wram, 0x0C5B, uint16_t(uint32_t(c.nrow) * (W / 8)));
      cpu->x = uint16_t(c.bitmap_byte);
      cpu->y = c.bits;
      cpu->c = 1;
      if (!c.bits) {
        kv_wram_bank0_put_word(wram, S - 1, 0xB083);
        const uint64_t offset = (uint64_t(c.nrow) * W + uint64_t(c.ncolumn)) * 2;
        world->tile_cursor[0] = uint32_t(offset);
        kv_wram_bank0_put_word(wram, 0x0B3F, uint16_t(2 * c.ncolumn));
        kv_wram_bank0_put_word(wram, 0x0B3D, uint16_t(32 * c.nrow));
        cpu->x = c.tile;
        cpu->c = offset > 0xFFFF;
      }
    }
  }
  wram[0x0B85] = wram[D + 22];
  wram[0x0B86] = wram[D + 23];
  cpu->a = c.open ? 1 : 0;
  cpu->z = cpu->a == 0;
  cpu->n = 0;
  cpu->pc = cpu->a == 1 ? 0xB099 : 0xB0A2;
  cpu->cyclesUsed = 3;
}

// ---- 4. mark ---------------------------------------------------------------------------

// The mark at $B036 (the JSR $B0E5 with its STZs after) or $B0E5; the current cell must be
// inside the world (checked by the caller). Returns the cycles. Inline, as markable: a
// cell's count, move and mark run them in one step.
inline __attribute__((always_inline)) uint32_t mark(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                                    uint16_t at, int32_t c, int32_t r) {
  const KvWorldGeometry g = KvWorldGeometryOf(world);
  const uint32_t W = g.width, S = cpu->sp, D = cpu->dp;
  if (at == 0xB036) {
    kv_wram_bank0_put_word(wram, S - 1, 0xB038);
    kv_wram_bank0_put_word(wram, S - 3, 0xB0E7);
  } else {
    kv_wram_bank0_put_word(wram, S - 1, 0xB0E7);
  }
  if (g.shift >= 1) {
    world->cells[4] = uint16_t(c);
    world->cells[5] = uint16_t(r);
    wram[0x0B85] = uint8_t(c);
    wram[0x0B86] = uint8_t(r);
  }
  const uint32_t row = uint32_t(r) * (W / 8);
  const uint32_t index = row + uint32_t(c) / 8;
  kv_wram_bank0_put_word(wram, 0x0C5B, uint16_t(row));
  cpu->x = uint16_t(index);
  cpu->y = uint16_t(c & 7);
  const uint8_t byte = uint8_t(world->fields[5][index] | rom[kMasksOffset + (uint32_t(c) & 7)]);
  world->fields[5][index] = byte;
  cpu->a = byte;
  cpu->z = byte == 0;
  cpu->n = byte >> 7;
  cpu->c = 0;
  cpu->mf = 0;
  if (at == 0xB036) {
    kv_wram_bank0_put_word(wram, D + 2, 0);
    kv_wram_bank0_put_word(wram, D + 4, 0);
    cpu->pc = 0xB03D;
    cpu->cyclesUsed = uint8_t(4 + dl(cpu));
    return 52 + 2 * dl(cpu);
  }
  cpu->pc = 0xB0F7;
  cpu->cyclesUsed = 3;
  return 32;
}

// The cell (c, r) inside the world and its bitmap byte inside field 5.
inline __attribute__((always_inline)) bool cell_markable(const KvWorld *world, int32_t c, int32_t r) {
  const KvWorldGeometry g = KvWorldGeometryOf(world);
  return g.Contains(c, r) && uint64_t(r) * (g.width / 8) + uint64_t(c) / 8 < bitmap_bytes(g);
}

// The current cell widened, inside the world and with its bitmap byte inside field 5.
inline __attribute__((always_inline)) bool markable(const KvWorld *world, const uint8_t *wram, int32_t *c, int32_t *r) {
  const KvWorldGeometry g = KvWorldGeometryOf(world);
  return widen(world, g, wram, c, r) && cell_markable(world, *c, *r);
}

// Runs the world hook for the subroutine entered at `entry` as the guest's JSR would reach
// it: return address `ret` pushed, the hook's work, the subroutine's RTS pulled.
void hook_call(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint16_t entry, uint16_t ret) {
  kv_wram_bank0_put_word(wram, uint32_t(cpu->sp) - 1, ret);
  cpu->sp = uint16_t(cpu->sp - 2);
  cpu->pc = entry;
  KvWorldGuestBank3Site(world, cpu, wram);
  cpu->sp = uint16_t(cpu->sp + 2);
}

uint32_t visit_pop(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  const uint16_t pc = cpu->pc;
  if (!large_world(world)) return 0;
  const uint16_t count = kv_wram_bank0_word(wram, 0x0C57), base = kv_wram_bank0_word(wram, 0x0C59);
  if (count >= KvWorldFieldWidth(world, 17)) return 0;
  const uint32_t d = dl(cpu);
  const uint16_t value = pc == 0xAFFD ? count : cpu->a;
  const bool equal = pc != 0xB005 && value == base;
  const uint32_t cost = pc == 0xAFFD ? (equal ? 13 : 31 + d) : pc == 0xB000 ? (equal ? 8 : 26 + d) : 19 + d;
  if (budget < cost) return 0;
  if (pc != 0xB005) {
    cpu->a = value;
    cpu->c = value >= base;
    cpu->z = value == base;
    cpu->n = uint16_t(value - base) >> 15;
  }
  if (equal) {
    cpu->pc = 0xB06A;
    cpu->cyclesUsed = 3;
    return cost;
  }
  hook_call(world, cpu, wram, 0xB0A3, 0xB007);
  cpu->a = 4;
  kv_wram_bank0_put_word(wram, cpu->dp, 4);
  cpu->z = 0;
  cpu->n = 0;
  cpu->pc = 0xB00D;
  cpu->cyclesUsed = uint8_t(4 + d);
  return cost;
}

// The capacity test: the margin (DP+16:DP+14) - (DP+20:DP+18) as 32-bit values, worked as
// a compare of the low words and a subtraction of the high words with its borrow. A, C, V,
// Z and N are the high word's; the shortage branch is taken on its sign.
struct CountTest {
  uint16_t result;
  uint8_t c, v;
  bool negative;
};
inline CountTest count_test(uint32_t limit, uint16_t low, uint16_t high) {
  const uint32_t borrow = (limit & 0xFFFF) < low ? 1 : 0;
  const uint16_t lh = uint16_t(limit >> 16);
  const uint32_t diff = uint32_t(lh) - high - borrow;
  const uint16_t result = uint16_t(diff);
  return {result, uint8_t(diff <= 0xFFFF), uint8_t(((lh ^ high) & (lh ^ result) & 0x8000) != 0),
          (result & 0x8000) != 0};
}

// Where the move at $8FF4 leaves the current cell (c, r): one step in direction A (its low
// byte) when the target lies inside the world, else where it is; as the world hook moves it.
void moved_cell(const KvWorld *world, uint16_t a, int32_t *c, int32_t *r) {
  const uint8_t dir = uint8_t(a);
  if (dir > 3) return;
  const int32_t nc = *c + (dir == 1) - (dir == 3), nr = *r + (dir == 2) - (dir == 0);
  if (KvWorldGeometryOf(world).Contains(nc, nr)) *c = nc, *r = nr;
}

uint32_t visit_count(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget) {
  int32_t c, r;
  if (!markable(world, wram, &c, &r)) return 0;
  const uint32_t D = cpu->dp, d = dl(cpu);
  const bool large = large_world(world);
  // The cost below includes the move and the mark on the larger classes: the moved cell must
  // be one the mark takes before anything is written.
  int32_t mc = c, mr = r;
  if (large) {
    moved_cell(world, kv_wram_bank0_word(wram, D), &mc, &mr);
    if (!cell_markable(world, mc, mr)) return 0;
  }
  const uint16_t low = uint16_t(kv_wram_bank0_word(wram, D + 18) + 1);
  const uint16_t high = uint16_t(kv_wram_bank0_word(wram, D + 20) + (low == 0 ? 1 : 0));
  const uint32_t w = low == 0 ? 9 + d : 3;
  const uint32_t limit = uint32_t(kv_wram_bank0_word(wram, D + 14)) | uint32_t(kv_wram_bank0_word(wram, D + 16)) << 16;
  const CountTest t = count_test(limit, low, high);
  const bool negative = t.negative;
  const uint32_t cost = negative ? 52 + 5 * d + w : large ? 94 + 8 * d + w : 36 + 6 * d + w;
  if (budget < cost) return 0;
  kv_wram_bank0_put_word(wram, D + 18, low);
  kv_wram_bank0_put_word(wram, D + 20, high);
  cpu->a = t.result;
  cpu->c = t.c;
  set_nz16(cpu, t.result);
  cpu->v = t.v;
  if (negative) {
    post_shortage(wram);
    cpu->a = 300;
    cpu->z = 0;
    cpu->n = 0;
    cpu->pc = 0xB06A;
    cpu->cyclesUsed = 3;
    return cost;
  }
  cpu->a = kv_wram_bank0_word(wram, D);
  set_nz16(cpu, cpu->a);
  if (!large) {
    kv_wram_bank0_put_word(wram, uint32_t(cpu->sp) - 1, 0xB035);
    cpu->sp = uint16_t(cpu->sp - 2);
    cpu->pc = 0x8FF4;
    cpu->cyclesUsed = 6;
    return cost;
  }
  hook_call(world, cpu, wram, 0x8FF4, 0xB035);
  cpu->pc = 0xB036;
  // The mark of the moved cell checked above; its own cycles are in `cost`.
  mark(world, cpu, wram, rom, 0xB036, mc, mr);
  return cost;
}

uint32_t visit_after_search(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  const uint32_t D = cpu->dp, d = dl(cpu);
  const uint16_t n = kv_wram_bank0_word(wram, D + 2);
  uint32_t cost;
  if (n == 0) cost = 19 + 2 * d;
  else if (n == 1) cost = 17 + 2 * d;
  else if (large_world(world)) cost = 28 + 2 * d;
  else return 0;
  if (budget < cost) return 0;
  if (n >= 2) hook_call(world, cpu, wram, 0xB0BE, 0xB063);
  cpu->a = n;
  cpu->z = n == 0;
  cpu->n = wram[D + 3] >> 7;
  cpu->c = n >= 2;
  cpu->pc = n >= 1 ? 0xB00D : 0xAFFD;
  cpu->cyclesUsed = 3;
  return cost;
}

}  // namespace

// ---- 2. (public) -------------------------------------------------------------------------

bool KvPowerCandidateEvaluate(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram, const uint8_t *rom,
                              uint32_t rom_size, uint32_t direction, KvPowerCandidate *out) {
  if (!usable(world, cpu, wram, rom, rom_size) || !out) return false;
  return candidate(world, cpu, wram, rom, direction, out);
}

// ---- 3. neighbour subroutine and direction search -----------------------------------------

uint32_t KvPowerNeighbor(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                         uint32_t budget) {
  if (!usable(world, cpu, wram, rom, rom_size) || cpu->pc != 0xB06C || cpu->mf || !large_world(world)) return 0;
  if (!exact_budget() && budget < 200) return 0;
  KvPowerCandidate c;
  if (!candidate(world, cpu, wram, rom, cpu->a & 0xFF, &c) || budget < c.cost) return 0;
  publish(world, cpu, wram, c);
  return c.cost;
}

namespace {

// One pass of the direction search, its guards met (see KvPowerSearch). The evaluation state
// is worked out at the first pass that evaluates (`*have` false until then) and kept for the
// passes after it.
inline __attribute__((always_inline)) uint32_t search_pass(KvWorld *world, Interp816 *cpu, uint8_t *wram,
                                                          const uint8_t *rom, uint32_t budget, Around *a, bool *have) {
  const uint32_t D = cpu->dp, d = dl(cpu);
  const uint16_t n = kv_wram_bank0_word(wram, D + 2), k = kv_wram_bank0_word(wram, D + 4);
  if (n >= 2 || k >= 4) {
    const uint16_t v = n >= 2 ? n : k, bound = n >= 2 ? 2 : 4;
    const uint32_t cost = n >= 2 ? 10 + d : 19 + 2 * d;
    if (budget < cost) return 0;
    cpu->a = v;
    cpu->c = 1;
    cpu->z = v == bound;
    cpu->n = uint16_t(v - bound) >> 15;
    cpu->pc = 0xB05A;
    cpu->cyclesUsed = 3;
    return cost;
  }
  if (!*have && !(*have = around(world, cpu, wram, a))) return 0;
  KvPowerCandidate c;
  if (!candidate_at(world, rom, *a, k, &c)) return 0;
  const uint32_t total = c.open ? c.cost + 57 + 6 * d : c.cost + 43 + 3 * d;
  if (budget < total || (!exact_budget() && budget <= 349)) return 0;
  cpu->a = k;
  cpu->c = 0;
  kv_wram_bank0_put_word(wram, uint32_t(cpu->sp) - 1, 0xB04D);
  cpu->sp = uint16_t(cpu->sp - 2);
  cpu->pc = 0xB06C;
  publish(world, cpu, wram, c);
  cpu->sp = uint16_t(cpu->sp + 2);
  if (c.open) {
    kv_wram_bank0_put_word(wram, D + 2, uint16_t(n + 1));
    kv_wram_bank0_put_word(wram, D, k);
    cpu->a = k;
  }
  kv_wram_bank0_put_word(wram, D + 4, uint16_t(k + 1));
  cpu->z = 0;
  cpu->n = 0;
  cpu->pc = 0xB03D;
  cpu->cyclesUsed = 3;
  return total;
}

bool search_ready(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram, const uint8_t *rom,
                  uint32_t rom_size) {
  return usable(world, cpu, wram, rom, rom_size) && cpu->pc == 0xB03D && !cpu->mf && large_world(world) &&
         d_window(cpu);
}

}  // namespace

uint32_t KvPowerSearch(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                       uint32_t budget) {
  if (!search_ready(world, cpu, wram, rom, rom_size)) return 0;
  Around a;
  bool have = false;
  return search_pass(world, cpu, wram, rom, budget, &a, &have);
}

// ---- 4. visit ----------------------------------------------------------------------------

uint32_t KvPowerVisit(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                      uint32_t budget) {
  if (KV_SWITCH_ON("KV_POWER_SPAN_REFERENCE")) return 0;
  if (!usable(world, cpu, wram, rom, rom_size) || cpu->mf || cpu->waiting || cpu->stopped || !d_window(cpu) ||
      cpu->sp < 0x0108 || cpu->sp > 0x1FFF)
    return 0;
  switch (cpu->pc) {
    case 0xAFFD: case 0xB000: case 0xB005: return visit_pop(world, cpu, wram, budget);
    case 0xB00D: return visit_count(world, cpu, wram, rom, budget);
    case 0xB05A: return visit_after_search(world, cpu, wram, budget);
    case 0xB036: case 0xB0E5: {
      int32_t c, r;
      const uint32_t need = cpu->pc == 0xB036 ? 52 + 2 * dl(cpu) : 32;
      if (budget < need || !markable(world, wram, &c, &r)) return 0;
      return mark(world, cpu, wram, rom, cpu->pc, c, r);
    }
    default: return 0;
  }
}

// ---- 5. the stage entry ------------------------------------------------------------------

uint32_t KvWorldGuestPowerStageStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                    uint32_t rom_size, uint32_t budget) {
  if (KV_SWITCH_ON("KV_POWER_STAGE_REFERENCE")) return 0;
  if (!usable(world, cpu, wram, rom, rom_size) || cpu->mf || cpu->sp < 0x0108 || cpu->sp > 0x1FFD || !d_window(cpu) ||
      !apart(cpu->sp, cpu->dp))
    return 0;
  if (cpu->pc == 0xB06C) return KvPowerNeighbor(world, cpu, wram, rom, rom_size, budget);
  if (cpu->pc != 0xB03D) return KvPowerVisit(world, cpu, wram, rom, rom_size, budget);
  // The passes keep the search's guards (a pass leaves m = 0 and D as it was), so they are
  // tested once, and the evaluation state is shared.
  if (!search_ready(world, cpu, wram, rom, rom_size)) return 0;
  Around a;
  bool have = false;
  uint32_t sum = 0;
  while (cpu->pc == 0xB03D) {
    const uint32_t r = search_pass(world, cpu, wram, rom, budget - sum, &a, &have);
    if (!r) break;
    sum += r;
  }
  return sum;
}

// ---- 6. the fused walk -------------------------------------------------------------------

namespace {

// Everything the walk's steps write that a later step may overwrite, held in locals while
// the walk runs and written to the guest once when it stops: the registers and flags, the
// current cell's bytes and the world's current cell, the direct-page words, the stack
// residue below S and the work-RAM words the steps leave. The cell lists and the power
// bitmap are written in place (later steps read them back).
struct WalkState {
  uint16_t a, x, y, pc;
  uint8_t c, z, n, v, cycles;
  uint8_t b85, b86;           // $0B85/$0B86
  uint16_t ref_c, ref_r;      // the world's current cell
  uint32_t cursor;            // the world's simulation tile cursor
  uint16_t dp0, dp2, dp4, dp18, dp20;
  uint8_t dp22, dp23;
  uint16_t s1, s3, s5;        // the words at S-1, S-3, S-5
  uint16_t list_count;        // $0C57
  uint16_t row_offset;        // $0C5B
  uint16_t w0B3D, w0B3F;
};

void walk_load(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram, WalkState *s) {
  const uint32_t D = cpu->dp, S = cpu->sp;
  s->a = cpu->a;
  s->x = cpu->x;
  s->y = cpu->y;
  s->pc = cpu->pc;
  s->c = cpu->c;
  s->z = cpu->z;
  s->n = cpu->n;
  s->v = cpu->v;
  s->cycles = cpu->cyclesUsed;
  s->b85 = wram[0x0B85];
  s->b86 = wram[0x0B86];
  s->ref_c = world->cells[4];
  s->ref_r = world->cells[5];
  s->cursor = world->tile_cursor[0];
  s->dp0 = kv_wram_bank0_word(wram, D);
  s->dp2 = kv_wram_bank0_word(wram, D + 2);
  s->dp4 = kv_wram_bank0_word(wram, D + 4);
  s->dp18 = kv_wram_bank0_word(wram, D + 18);
  s->dp20 = kv_wram_bank0_word(wram, D + 20);
  s->dp22 = wram[D + 22];
  s->dp23 = wram[D + 23];
  s->s1 = kv_wram_bank0_word(wram, S - 1);
  s->s3 = kv_wram_bank0_word(wram, S - 3);
  s->s5 = kv_wram_bank0_word(wram, S - 5);
  s->list_count = kv_wram_bank0_word(wram, 0x0C57);
  s->row_offset = kv_wram_bank0_word(wram, 0x0C5B);
  s->w0B3D = kv_wram_bank0_word(wram, 0x0B3D);
  s->w0B3F = kv_wram_bank0_word(wram, 0x0B3F);
}

void walk_store(KvWorld *world, Interp816 *cpu, uint8_t *wram, const WalkState &s) {
  const uint32_t D = cpu->dp, S = cpu->sp;
  cpu->a = s.a;
  cpu->x = s.x;
  cpu->y = s.y;
  cpu->pc = s.pc;
  cpu->c = s.c;
  cpu->z = s.z;
  cpu->n = s.n;
  cpu->v = s.v;
  cpu->mf = 0;
  cpu->cyclesUsed = s.cycles;
  wram[0x0B85] = s.b85;
  wram[0x0B86] = s.b86;
  world->cells[4] = s.ref_c;
  world->cells[5] = s.ref_r;
  world->tile_cursor[0] = s.cursor;
  kv_wram_bank0_put_word(wram, D, s.dp0);
  kv_wram_bank0_put_word(wram, D + 2, s.dp2);
  kv_wram_bank0_put_word(wram, D + 4, s.dp4);
  kv_wram_bank0_put_word(wram, D + 18, s.dp18);
  kv_wram_bank0_put_word(wram, D + 20, s.dp20);
  wram[D + 22] = s.dp22;
  wram[D + 23] = s.dp23;
  kv_wram_bank0_put_word(wram, S - 1, s.s1);
  kv_wram_bank0_put_word(wram, S - 3, s.s3);
  kv_wram_bank0_put_word(wram, S - 5, s.s5);
  kv_wram_bank0_put_word(wram, 0x0C57, s.list_count);
  kv_wram_bank0_put_word(wram, 0x0C5B, s.row_offset);
  kv_wram_bank0_put_word(wram, 0x0B3D, s.w0B3D);
  kv_wram_bank0_put_word(wram, 0x0B3F, s.w0B3F);
}

// The walk's entry conditions: those of every step it runs, met once. The stack residue
// (S-5 .. S) and the direct page lie at $1000 and above, apart from each other and from the
// fixed work-RAM words below $0D00, so holding them in locals cannot reorder an overlap.
bool walk_ready(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram, const uint8_t *rom,
                uint32_t rom_size) {
  if (KV_SWITCH_ON("KV_POWER_STAGE_REFERENCE") || KV_SWITCH_ON("KV_POWER_SPAN_REFERENCE") || !exact_budget())
    return false;
  if (!usable(world, cpu, wram, rom, rom_size) || cpu->mf || cpu->waiting || cpu->stopped || !large_world(world))
    return false;
  const int32_t S = cpu->sp, D = cpu->dp;
  if (!d_window(cpu) || S < 0x100A || S > 0x1FFD || !apart(S, D) || !apart(S - 2, D)) return false;
  switch (cpu->pc) {
    case 0xAFFD: case 0xB00D: case 0xB036: case 0xB03D: case 0xB05A: return true;
    default: return false;
  }
}

}  // namespace

uint32_t KvPowerWalk(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                     uint32_t budget, uint32_t *steps) {
  if (steps) *steps = 0;
  if (!walk_ready(world, cpu, wram, rom, rom_size)) return 0;
  const KvWorldGeometry g = KvWorldGeometryOf(world);
  const uint32_t W = g.width, H = g.height, row_bytes = W / 8, bitmap = bitmap_bytes(g);
  const uint32_t D = cpu->dp, d = dl(cpu), s3 = g.shift < 2 ? 3 : 0;
  const uint8_t *props = rom + kPropertiesOffset, *masks = rom + kMasksOffset;
  const uint16_t *tiles = world->tiles;
  uint8_t *marks = world->fields[5];
  uint16_t *list_c = reinterpret_cast<uint16_t *>(world->fields[17]);
  uint16_t *list_r = reinterpret_cast<uint16_t *>(world->fields[18]);
  const uint32_t list_width = KvWorldFieldWidth(world, 17);
  const uint16_t base = kv_wram_bank0_word(wram, 0x0C59), current = kv_wram_bank0_word(wram, 0x0B89);
  const bool plant = current == kNuclear || current == kCoal;
  const uint32_t plant_cost = (current == kNuclear ? 67 : 72) + 2 * d;
  const uint32_t limit = uint32_t(kv_wram_bank0_word(wram, D + 14)) | uint32_t(kv_wram_bank0_word(wram, D + 16)) << 16;
  WalkState s;
  walk_load(world, cpu, wram, &s);
  uint32_t used = 0;
  // The stage entry calls the walk stands for: one per step below, where a run of search
  // passes at $B03D is one (the entry repeats them while PC stays there).
  uint32_t taken = 0;
  bool searching = false;
  // The current cell: its bytes widened around the world's current cell.
  auto here = [&](int32_t *c, int32_t *r) {
    *c = KvWorldRebuildByte(s.b85, s.ref_c);
    *r = KvWorldRebuildByte(s.b86, s.ref_r);
    return g.Contains(*c, *r) && uint32_t(*r) * row_bytes + uint32_t(*c) / 8 < bitmap;
  };
  // The mark at $B036 of the cell (c, r), inside the world.
  auto mark_at = [&](int32_t c, int32_t r) {
    s.s1 = 0xB038;
    s.s3 = 0xB0E7;
    s.ref_c = uint16_t(c);
    s.ref_r = uint16_t(r);
    s.b85 = uint8_t(c);
    s.b86 = uint8_t(r);
    const uint32_t row = uint32_t(r) * row_bytes, index = row + uint32_t(c) / 8;
    s.row_offset = uint16_t(row);
    s.x = uint16_t(index);
    s.y = uint16_t(c & 7);
    const uint8_t byte = uint8_t(marks[index] | masks[uint32_t(c) & 7]);
    marks[index] = byte;
    s.a = byte;
    s.z = byte == 0;
    s.n = byte >> 7;
    s.c = 0;
    s.dp2 = 0;
    s.dp4 = 0;
    s.pc = 0xB03D;
    s.cycles = uint8_t(4 + d);
  };
  // A search from a fresh start ($B03D, no way found, no direction tested) to its end, for a
  // current tile that is no plant, summed: each neighbour test's cost with the search's own
  // instructions around it, the ways on found (the search stops at the second) and the last of
  // them, whether a neighbour lay inside the world, and the tile index of the last unmarked
  // neighbour (where the tile cursor is left; ~0u for none). The costs by outcome are worked
  // out once; a tile below 21 costs one cycle less.
  struct Search {
    uint32_t total, n, dir, cursor;
    bool inner;
  };
  const uint32_t outside_cost = 36 + 2 * d + 43 + 3 * d;
  const uint32_t marked_cost = 105 + 2 * d + s3 + 43 + 3 * d;
  const uint32_t closed_cost = 140 + 2 * d + s3 + 43 + 3 * d;
  const uint32_t open_cost = 140 + 2 * d + s3 - 1 + 57 + 6 * d;
  uint8_t mask[8];
  for (uint32_t i = 0; i < 8; ++i) mask[i] = masks[i];
  // The test of a neighbour inside the world: its bitmap byte and bit, its tile index.
  auto test = [&](Search &o, uint32_t k, uint32_t byte, uint8_t bit, uint32_t at) __attribute__((always_inline)) {
    if (marks[byte] & bit) {
      o.total += marked_cost;
      return;
    }
    const uint32_t tile = tiles[at] & kKvTileNumberMask;
    const uint32_t below = tile < 21 ? 1 : 0;
    o.cursor = at;
    if (props[tile] >> 7) {
      o.total += open_cost - below;
      ++o.n;
      o.dir = k;
    } else {
      o.total += closed_cost - below;
    }
  };
  auto search = [&](int32_t c, int32_t r) __attribute__((always_inline)) {
    Search o{0, 0, 4, ~0u, true};
    const uint32_t uc = uint32_t(c), ur = uint32_t(r);
    if (uc - 1 < W - 2 && ur - 1 < H - 2) {
      // Away from the edges (one bounds test for the four): every neighbour inside the world.
      const uint32_t row = ur * row_bytes, at = ur * W + uc, byte = row + uc / 8;
      test(o, 0, byte - row_bytes, mask[uc & 7], at - W);
      test(o, 1, row + (uc + 1) / 8, mask[(uc + 1) & 7], at + 1);
      if (o.n < 2) test(o, 2, byte + row_bytes, mask[uc & 7], at + W);
      if (o.n < 2) test(o, 3, row + (uc - 1) / 8, mask[(uc - 1) & 7], at - 1);
      return o;
    }
    o.inner = false;
    for (uint32_t k = 0; k < 4 && o.n < 2; ++k) {
      const int32_t nc = c + (k == 1) - (k == 3), nr = r + (k == 2) - (k == 0);
      if (!g.Contains(nc, nr)) {
        o.total += outside_cost;
        continue;
      }
      o.inner = true;
      test(o, k, uint32_t(nr) * row_bytes + uint32_t(nc) / 8, mask[uint32_t(nc) & 7], uint32_t(nr) * W + uint32_t(nc));
    }
    return o;
  };
  // After the search: its exit, and the push or nothing or the pop's test, by the ways found.
  const uint32_t exit_cost[3] = {19 + 2 * d + 19 + 2 * d, 19 + 2 * d + 17 + 2 * d, 10 + d + 28 + 2 * d};
  const uint32_t count_cost = 94 + 8 * d;
  static constexpr int32_t kStepC[5] = {0, 1, 0, -1, 0}, kStepR[5] = {-1, 0, 1, 0, 0};
  // Whole cells at once, each from a fresh search to the next cell marked: the search, the
  // push or pop after it, the count, the move and the mark, while the budget covers a whole
  // cell and nothing on the way ends the walk (the lists empty, the limit passed, a cell
  // outside). Between cells only what outlives a cell is kept (the lists, the count, the
  // marks, the chosen direction, the last cursor); the last mark leaves the registers and
  // words as its step does. False when it takes none.
  auto whole_cells = [&]() {
    int32_t c, r;
    if (!here(&c, &r)) return false;
    uint16_t lists = s.list_count, dir_out = s.dp0;
    uint32_t count = uint32_t(s.dp20) << 16 | s.dp18, cursor = ~0u;
    bool any = false, inner_any = false;
    int32_t sc = c, sr = r;
    for (;;) {
      const Search o = search(c, r);
      uint32_t total = o.total + exit_cost[o.n];
      // What follows the search: the push (two ways on), nothing (one), or the pop (none).
      bool full = false;
      int32_t mc = c, mr = r;
      if (o.n >= 2) {
        full = uint32_t(lists) + 1 >= list_width;
      } else if (o.n == 0) {
        if (lists >= list_width || lists == base || lists == 0) break;
        total += 31 + d;
        mc = list_c[lists];
        mr = list_r[lists];
        if (!g.Contains(mc, mr)) break;
      }
      // The capacity test's branch: the sign of the 32-bit limit less the count (one up).
      const uint32_t next = count + 1;
      if (int32_t(limit - next) < 0) break;
      total += count_cost + (uint16_t(next) == 0 ? 9 + d : 3);
      if (budget - used < total) break;
      // Taken.
      if (o.n >= 2 && !full) {
        list_c[lists + 1] = uint16_t(c);
        list_r[lists + 1] = uint16_t(r);
        ++lists;
      } else if (o.n == 0) {
        --lists;
      }
      sc = c;
      sr = r;
      inner_any |= o.inner;
      if (o.cursor != ~0u) cursor = o.cursor;
      dir_out = uint16_t(o.dir);
      count = next;
      const int32_t nc = mc + kStepC[o.dir], nr = mr + kStepR[o.dir];
      if (g.Contains(nc, nr)) mc = nc, mr = nr;
      marks[uint32_t(mr) * row_bytes + uint32_t(mc) / 8] |= mask[uint32_t(mc) & 7];
      used += total;
      taken += o.n == 0 ? 4 : 3;  // the search, the exit, the pop when no way on, the count
      any = true;
      c = mc;
      r = mr;
    }
    if (!any) return false;
    s.list_count = lists;
    s.dp18 = uint16_t(count);
    s.dp20 = uint16_t(count >> 16);
    s.v = count_test(limit, s.dp18, s.dp20).v;
    s.dp0 = dir_out;
    s.dp22 = uint8_t(sc);
    s.dp23 = uint8_t(sr);
    if (inner_any) s.s5 = 0xB10A;
    if (cursor != ~0u) {
      const uint32_t uc = cursor % W, ur = cursor / W;
      s.cursor = cursor * 2;
      s.w0B3F = uint16_t(2 * uc);
      s.w0B3D = uint16_t(32 * ur);
    }
    mark_at(c, r);
    return true;
  };
  for (;;) {
    const uint32_t left = budget - used;
    if (s.pc == 0xB03D) {
      if (s.dp2 == 0 && s.dp4 == 0 && !plant && whole_cells()) {
        searching = false;
        continue;
      }
      const uint16_t n = s.dp2, k = s.dp4;
      if (n >= 2 || k >= 4) {
        const uint16_t v = n >= 2 ? n : k, bound = n >= 2 ? 2 : 4;
        const uint32_t cost = n >= 2 ? 10 + d : 19 + 2 * d;
        if (left < cost) break;
        s.a = v;
        s.c = 1;
        s.z = v == bound;
        s.n = uint16_t(v - bound) >> 15;
        s.pc = 0xB05A;
        s.cycles = 3;
        used += cost;
        taken += !searching;
        searching = false;
        continue;
      }
      int32_t c, r;
      if (!here(&c, &r)) break;
      const int32_t nc = c + (k == 1) - (k == 3), nr = r + (k == 2) - (k == 0);
      const bool inside = g.Contains(nc, nr);
      uint32_t cost, byte = 0;
      uint8_t bits = 0;
      uint16_t tile = 0;
      bool open = false;
      if (!inside) {
        cost = 36 + 2 * d;
      } else if (plant) {
        cost = plant_cost;
      } else {
        byte = uint32_t(nr) * row_bytes + uint32_t(nc) / 8;
        if (byte >= bitmap) break;
        bits = marks[byte] & masks[uint32_t(nc) & 7];
        tile = tiles[uint32_t(nr) * W + uint32_t(nc)] & kKvTileNumberMask;
        if (bits) {
          cost = 105 + 2 * d + s3;
        } else {
          const uint32_t e = props[tile] >> 7;
          cost = 140 + 2 * d + s3 - e - (tile < 21 ? 1 : 0);
          open = e == 1;
        }
      }
      const uint32_t total = open ? cost + 57 + 6 * d : cost + 43 + 3 * d;
      if (left < total) break;
      // The neighbour subroutine's effects, S two below (its return address pushed).
      s.dp22 = s.b85;
      s.dp23 = s.b86;
      s.s1 = 0xB04D;
      s.s3 = 0xB073;
      const int32_t rc = inside ? nc : c, rr = inside ? nr : r;
      s.ref_c = uint16_t(rc);
      s.ref_r = uint16_t(rr);
      s.x = uint16_t(rc & 0xFF);
      s.y = uint16_t(rr & 0xFF);
      if (inside) {
        s.s3 = 0xB078;
        if (plant) {
          s.y = 1;
          s.c = 1;
        } else {
          s.s5 = 0xB10A;
          s.row_offset = uint16_t(uint32_t(nr) * row_bytes);
          s.x = uint16_t(byte);
          s.y = bits;
          s.c = 1;
          if (!bits) {
            s.s3 = 0xB083;
            const uint64_t offset = (uint64_t(nr) * W + uint64_t(nc)) * 2;
            s.cursor = uint32_t(offset);
            s.w0B3F = uint16_t(2 * nc);
            s.w0B3D = uint16_t(32 * nr);
            s.x = tile;
            s.c = offset > 0xFFFF;
          }
        }
      } else {
        s.c = 0;
      }
      if (open) {
        s.dp2 = uint16_t(n + 1);
        s.dp0 = k;
      }
      s.a = open ? k : 0;
      s.dp4 = uint16_t(k + 1);
      s.z = 0;
      s.n = 0;
      s.cycles = 3;
      used += total;
      taken += !searching;
      searching = true;
      continue;
    }
    searching = false;
    if (s.pc == 0xB05A) {
      const uint16_t n = s.dp2;
      const uint32_t cost = n == 0 ? 19 + 2 * d : n == 1 ? 17 + 2 * d : 28 + 2 * d;
      if (left < cost) break;
      if (n >= 2) {
        // The push: the current cell onto the lists unless they are full.
        s.s1 = 0xB063;
        const uint32_t v = s.list_count;
        if (v + 1 < list_width) {
          list_c[v + 1] = uint16_t(KvWorldRebuildByte(s.b85, s.ref_c));
          list_r[v + 1] = uint16_t(KvWorldRebuildByte(s.b86, s.ref_r));
          s.list_count = uint16_t(v + 1);
        }
        s.x = s.list_count;
      }
      s.a = n;
      s.z = n == 0;
      s.n = n >> 15;
      s.c = n >= 2;
      s.pc = n >= 1 ? 0xB00D : 0xAFFD;
      s.cycles = 3;
      used += cost;
      ++taken;
      continue;
    }
    if (s.pc == 0xB00D) {
      int32_t c, r;
      if (!here(&c, &r)) break;
      const uint16_t low = uint16_t(s.dp18 + 1);
      const uint16_t high = uint16_t(s.dp20 + (low == 0 ? 1 : 0));
      const uint32_t w = low == 0 ? 9 + d : 3;
      const CountTest t = count_test(limit, low, high);
      const bool negative = t.negative;
      const uint32_t cost = negative ? 52 + 5 * d + w : 94 + 8 * d + w;
      if (left < cost) break;
      // The move: one step in direction A when the target is inside the world; the cost
      // includes the mark of the cell it reaches, so that cell must take one.
      const uint8_t dir = uint8_t(s.dp0);
      bool moved = false;
      if (dir < 4) {
        const int32_t nc = c + (dir == 1) - (dir == 3), nr = r + (dir == 2) - (dir == 0);
        moved = g.Contains(nc, nr);
        if (moved) c = nc, r = nr;
      }
      if (!negative && uint32_t(r) * row_bytes + uint32_t(c) / 8 >= bitmap) break;
      s.dp18 = low;
      s.dp20 = high;
      s.c = t.c;
      s.v = t.v;
      used += cost;
      ++taken;
      if (negative) {
        post_shortage(wram);
        s.a = 300;
        s.z = 0;
        s.n = 0;
        s.pc = 0xB06A;
        s.cycles = 3;
        break;
      }
      s.s1 = 0xB035;
      if (moved) {
        s.ref_c = uint16_t(c);
        s.ref_r = uint16_t(r);
      }
      s.b85 = uint8_t(c);
      s.b86 = uint8_t(r);
      s.x = uint8_t(c);
      s.y = uint8_t(r);
      s.a = moved;
      s.z = !moved;
      s.n = 0;
      s.pc = 0xB036;
      mark_at(c, r);
      continue;
    }
    if (s.pc == 0xB036) {
      int32_t c, r;
      if (left < 52 + 2 * d || !here(&c, &r)) break;
      mark_at(c, r);
      used += 52 + 2 * d;
      ++taken;
      continue;
    }
    if (s.pc == 0xAFFD) {
      const uint16_t count = s.list_count;
      if (count >= list_width) break;
      const bool equal = count == base;
      const uint32_t cost = equal ? 13 : 31 + d;
      if (left < cost) break;
      s.a = count;
      s.c = count >= base;
      s.z = equal;
      s.n = uint16_t(count - base) >> 15;
      used += cost;
      ++taken;
      if (equal) {
        s.pc = 0xB06A;
        s.cycles = 3;
        break;
      }
      // The pop: the top cell of the lists becomes the current cell.
      s.s1 = 0xB007;
      s.x = count;
      if (count > 0) {
        s.ref_c = list_c[count];
        s.ref_r = list_r[count];
        s.b85 = uint8_t(s.ref_c);
        s.b86 = uint8_t(s.ref_r);
        s.list_count = uint16_t(count - 1);
      }
      s.a = 4;
      s.dp0 = 4;
      s.z = 0;
      s.n = 0;
      s.pc = 0xB00D;
      s.cycles = uint8_t(4 + d);
      continue;
    }
    break;
  }
  if (used) walk_store(world, cpu, wram, s);
  if (steps) *steps = taken;
  return used;
}

uint32_t KvPowerVisitOrWalk(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                            uint32_t budget) {
  const uint32_t r = KvPowerWalk(world, cpu, wram, rom, rom_size, budget);
  return r ? r : KvPowerVisit(world, cpu, wram, rom, rom_size, budget);
}

uint32_t KvPowerSearchOrWalk(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size,
                             uint32_t budget) {
  const uint32_t r = KvPowerWalk(world, cpu, wram, rom, rom_size, budget);
  return r ? r : KvPowerSearch(world, cpu, wram, rom, rom_size, budget);
}

// ---- Rows ----------------------------------------------------------------------------------

namespace {
// The native sites stand before the Power traversal kernel, which runs there when the
// stage declines.
bool visit_site(uint32_t pc) {
  return pc == 0xAFFD || pc == 0xB000 || pc == 0xB005 || pc == 0xB00D || pc == 0xB036;
}
constexpr KvStageCallee kVisit = {"power_visit", KvStageWholeRom<KvPowerVisitOrWalk>};
constexpr KvStageRow kRows[] = {
    {.first = 0xAFFD, .last = 0xB036, .at = visit_site, .before = KV_KERNEL_POWER_TRAVERSAL, .then_kernel = true,
     .callees = {kVisit}},
    {.first = 0xB03D, .last = 0xB03D, .before = KV_KERNEL_POWER_TRAVERSAL, .then_kernel = true,
     .callees = {{"power_search", KvStageWholeRom<KvPowerSearchOrWalk>}}},
    {.first = 0xB05A, .last = 0xB05A, .before = KV_KERNEL_POWER_TRAVERSAL, .then_kernel = true,
     .callees = {kVisit}},
    {.first = 0xB06C, .last = 0xB06C, .before = KV_KERNEL_POWER_TRAVERSAL, .then_kernel = true,
     .callees = {{"power_neighbor", KvStageWholeRom<KvPowerNeighbor>}}},
    {.first = 0xB0E5, .last = 0xB0E5, .before = KV_KERNEL_POWER_TRAVERSAL, .then_kernel = true,
     .callees = {kVisit}},
};
}  // namespace
extern const KvStageRows kKvPowerStageRows = {kRows, std::size(kRows)};
