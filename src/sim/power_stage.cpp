// The power stage.
//
// Index:
//   1. helpers: work-RAM words, the current cell widened, the ROM tables
//   2. neighbour evaluation and its effects (candidate, publish)
//   3. $B06C neighbour subroutine, $B03D direction search
//   4. $B036/$B0E5 mark, $AFFD/$B000/$B005 pop, $B00D count and move, $B05A push
//   5. the stage entry
#include "sim/power_stage.h"

#include "sim/world_hook.h"
#include "snes/env_switch.h"
#include "snes/wram_word.h"

namespace {

// ---- 1. helpers ------------------------------------------------------------------------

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

bool usable(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram, const uint8_t *rom) {
  return world && cpu && wram && rom && world->active == 1 && cpu->k == 3 && !cpu->e && !cpu->d && !cpu->xf;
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

// The current cell widened, inside the world and with its bitmap byte inside field 5.
inline __attribute__((always_inline)) bool markable(const KvWorld *world, const uint8_t *wram, int32_t *c, int32_t *r) {
  const KvWorldGeometry g = KvWorldGeometryOf(world);
  if (!widen(world, g, wram, c, r)) return false;
  const uint64_t index = uint64_t(*r) * (g.width / 8) + uint64_t(*c) / 8;
  return index < bitmap_bytes(g);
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

uint32_t visit_count(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget) {
  int32_t c, r;
  if (!markable(world, wram, &c, &r)) return 0;
  const uint32_t D = cpu->dp, d = dl(cpu);
  const bool large = large_world(world);
  const uint16_t low = uint16_t(kv_wram_bank0_word(wram, D + 18) + 1);
  const uint16_t high = uint16_t(kv_wram_bank0_word(wram, D + 20) + (low == 0 ? 1 : 0));
  const uint32_t w = low == 0 ? 9 + d : 3;
  const uint32_t limit = uint32_t(kv_wram_bank0_word(wram, D + 14)) | uint32_t(kv_wram_bank0_word(wram, D + 16)) << 16;
  const uint32_t count = uint32_t(low) | uint32_t(high) << 16;
  const uint32_t margin = limit - count;
  const bool negative = int32_t(margin) < 0;
  const uint32_t cost = negative ? 52 + 5 * d + w : large ? 94 + 8 * d + w : 36 + 6 * d + w;
  if (budget < cost) return 0;
  kv_wram_bank0_put_word(wram, D + 18, low);
  kv_wram_bank0_put_word(wram, D + 20, high);
  // The flags of the high word's subtraction (SBC with the low word's borrow).
  const uint32_t borrow = (limit & 0xFFFF) < low ? 1 : 0;
  const uint16_t lh = uint16_t(limit >> 16);
  const uint32_t diff = uint32_t(lh) - high - borrow;
  const uint16_t result = uint16_t(diff);
  cpu->a = result;
  cpu->c = diff <= 0xFFFF;
  set_nz16(cpu, result);
  cpu->v = ((lh ^ high) & (lh ^ result) & 0x8000) != 0;
  if (negative) {
    wram[0x0381] = 0x1A;
    wram[0x0382] = 0x00;
    wram[0x0383] = 0x01;
    wram[0x0384] = 0x00;
    kv_wram_bank0_put_word(wram, 0x038B, 300);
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
  // The move keeps the cell inside the world; the mark's own cycles are in `cost`.
  if (!markable(world, wram, &c, &r)) return cost;
  mark(world, cpu, wram, rom, 0xB036, c, r);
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
                              uint32_t direction, KvPowerCandidate *out) {
  if (!usable(world, cpu, wram, rom) || !out) return false;
  return candidate(world, cpu, wram, rom, direction, out);
}

void KvPowerCandidatePublish(KvWorld *world, Interp816 *cpu, uint8_t *wram, const KvPowerCandidate &c) {
  if (world && cpu && wram) publish(world, cpu, wram, c);
}

// ---- 3. neighbour subroutine and direction search -----------------------------------------

uint32_t KvPowerNeighbor(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget) {
  if (!usable(world, cpu, wram, rom) || cpu->pc != 0xB06C || cpu->mf || !large_world(world)) return 0;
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

bool search_ready(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram, const uint8_t *rom) {
  return usable(world, cpu, wram, rom) && cpu->pc == 0xB03D && !cpu->mf && large_world(world) && d_window(cpu);
}

}  // namespace

uint32_t KvPowerSearch(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget) {
  if (!search_ready(world, cpu, wram, rom)) return 0;
  Around a;
  bool have = false;
  return search_pass(world, cpu, wram, rom, budget, &a, &have);
}

// ---- 4. visit ----------------------------------------------------------------------------

uint32_t KvPowerVisit(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget) {
  if (KV_SWITCH_ON("KV_POWER_SPAN_REFERENCE")) return 0;
  if (!usable(world, cpu, wram, rom) || cpu->mf || cpu->waiting || cpu->stopped || !d_window(cpu) ||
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
                                    uint32_t budget) {
  if (KV_SWITCH_ON("KV_POWER_STAGE_REFERENCE")) return 0;
  if (!usable(world, cpu, wram, rom) || cpu->mf || cpu->sp < 0x0108 || cpu->sp > 0x1FFD || !d_window(cpu) ||
      !apart(cpu->sp, cpu->dp))
    return 0;
  if (cpu->pc == 0xB06C) return KvPowerNeighbor(world, cpu, wram, rom, budget);
  if (cpu->pc != 0xB03D) return KvPowerVisit(world, cpu, wram, rom, budget);
  // The passes keep the search's guards (a pass leaves m = 0 and D as it was), so they are
  // tested once, and the evaluation state is shared.
  if (!search_ready(world, cpu, wram, rom)) return 0;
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
