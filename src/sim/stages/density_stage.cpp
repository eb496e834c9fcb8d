// The density stage.
//
// Sections: helpers and guards; density values; the scan and its advance; the zone tile
// (owner); the terrain smoothing cell; the stage entry.
#include "sim/stages/density_stage.h"

#include <iterator>

#include "sim/world/guest_runtime.h"
#include "sim/world/stage_contract.h"
#include "sim/stages/land_stage.h"
#include "sim/stages/stage_flags.h"
#include "sim/stages/sweep_stage.h"
#include "sim/stages/zone_stages.h"
#include "sim/world/world_hook.h"
#include "base/env_switch.h"
#include "snes/wram_word.h"

namespace {

// ---- helpers and guards ---------------------------------------------------------------------

bool scan_reference() { return KV_SWITCH_ON("KV_DENSITY_SCAN_REFERENCE"); }
bool owner_reference() { return KV_SWITCH_ON("KV_DENSITY_OWNER_REFERENCE"); }
bool cell_reference() { return KV_SWITCH_ON("KV_DENSITY_CELL_REFERENCE"); }
bool batch_reference() { return KV_SWITCH_ON("KV_DENSITY_BATCH_REFERENCE"); }

inline uint16_t dp_word(const uint8_t *wram, uint32_t D, uint32_t k) { return kv_wram_bank0_word(wram, D + k); }
inline void dp_put(uint8_t *wram, uint32_t D, uint32_t k, uint16_t v) { kv_wram_bank0_put_word(wram, D + k, v); }

bool ready(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram) {
  return world && cpu && wram && world->active == 1 && cpu->k == 3 && cpu->db == 3 && !cpu->e && !cpu->d &&
         !cpu->xf && !cpu->waiting && !cpu->stopped && !cpu->nmiWanted && (!cpu->irqWanted || cpu->i);
}

// The scan's cursor (the words at D+16, D+18), false when it lies outside the world.
bool cursor(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram, uint32_t *c, uint32_t *r) {
  *c = dp_word(wram, cpu->dp, 16);
  *r = dp_word(wram, cpu->dp, 18);
  return *c < KvWorldWidth(world) && *r < KvWorldHeight(world);
}

// The 32-bit sum at D+k, D+k+2 plus `v`; returns whether the low word carried.
bool add_sum(Interp816 *cpu, uint8_t *wram, uint32_t k, uint16_t v) {
  const uint16_t low = dp_word(wram, cpu->dp, k);
  const uint32_t sum = uint32_t(low) + v;
  dp_put(wram, cpu->dp, k, uint16_t(sum));
  cpu->a = uint16_t(sum);
  cpu->c = sum > 0xFFFF;
  cpu->v = ((~(low ^ v) & (low ^ sum)) >> 15) & 1;
  if (sum > 0xFFFF) dp_put(wram, cpu->dp, k + 2, uint16_t(dp_word(wram, cpu->dp, k + 2) + 1));
  return sum > 0xFFFF;
}

// The guest cycles of the tile-weight routines for zone tile F (the weight subroutine from
// its first instruction to its return, with the routines it calls), without tile 132 (whose
// weight is the housing count: that count's cycles and 28).
uint32_t weight_cycles(uint32_t F) {
  auto jq = [](uint32_t offset, uint32_t period) { return 7 * ((offset % period) / 9) + 9 * (offset / period); };
  if (F >= 886) return 22;
  if (F >= 585) return 47;
  if (F >= 513) return jq(F - 513, 36) + 101;
  if (F >= 500) return 79;
  if (F >= 324) return jq(F - 324, 45) + 95;
  if (F >= 311) return 73;
  if (F >= 153) return jq(F - 153, 36) + 77;
  return 49;
}

}  // namespace

// ---- density values --------------------------------------------------------------------------

bool KvDensityValue(uint32_t F, uint32_t *value, int32_t *y) {
  *y = -1;
  *value = 0;
  if (F == 132) return false;
  if (F >= 886) {
    *value = 384;
  } else if (F >= 585) {
  } else if (F >= 513) {
    const uint32_t j = ((F - 513) % 36) / 9;
    *value = 64 * (j + 1);
    *y = int32_t(j + 1);
  } else if (F >= 500) {
  } else if (F >= 324) {
    const uint32_t j = ((F - 324) % 45) / 9;
    *value = 64 * (j + 1);
    *y = int32_t(j + 1);
  } else if (F >= 311) {
  } else if (F >= 153) {
    const uint32_t j = ((F - 153) % 36) / 9;
    *value = 64 * j + 128;
    *y = int32_t(j + 2);
  }
  return true;
}

// ---- the scan and its advance -----------------------------------------------------------------

uint32_t density_advance(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (!ready(world, cpu, wram) || cpu->dp > 0x1FC0) return 0;
  uint32_t c, r;
  if (!cursor(world, cpu, wram, &c, &r)) return 0;
  const uint32_t D = cpu->dp, d = (D & 0xFF) ? 1 : 0;
  if (KvWorldClass(world) >= 2) {
    // SEP #$20; the world hook takes the INC at $9B5C and the compares after it.
    if (budget <= 2) return 0;
    cpu->mf = 1;
    cpu->pc = 0x9B5C;
    cpu->cyclesUsed = 3;
    KvWorldGuestStepPrepared(world, cpu, wram);
    return 3;
  }
  const uint32_t W = KvWorldWidth(world), H = KvWorldHeight(world);
  const uint32_t t = c + 1;
  const bool wraps = t == W, last = wraps && r + 1 == H;
  const uint32_t cost = !wraps ? 16 + 2 * d : last ? 27 + 4 * d : 31 + 5 * d;
  if (budget < cost) return 0;
  cpu->mf = 1;
  wram[D + 16] = uint8_t(t);
  cpu->a = uint16_t((cpu->a & 0xFF00) | (t & 0xFF));
  kv_stage_compare(cpu, t, W, false);
  cpu->pc = 0x9AF7;
  cpu->cyclesUsed = 3;
  if (!wraps) return cost;
  wram[D + 18] = uint8_t(r + 1);
  cpu->a = uint16_t((cpu->a & 0xFF00) | ((r + 1) & 0xFF));
  kv_stage_compare(cpu, r + 1, H, false);
  if (last) {
    cpu->pc = 0x9B6C;
    cpu->cyclesUsed = 2;
  } else {
    wram[D + 16] = 0;
    cpu->cyclesUsed = uint8_t(3 + d);
  }
  return cost;
}

uint32_t density_scan(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t budget) {
  if (scan_reference() || !ready(world, cpu, wram)) return 0;
  if (cpu->pc == 0x9B5A) return density_advance(world, cpu, wram, budget);
  if (cpu->pc != 0x9AF7 || budget < 128) return 0;
  if (cpu->dp < 0x0020 || cpu->dp > 0x1FC0 || cpu->sp < 0x0108 || cpu->sp > 0x1FFF) return 0;
  const uint8_t *props = rom ? rom + kKvTilePropertiesOffset : KvWorldGuestTileProperties();
  if (!props) return 0;
  uint32_t c, r;
  if (!cursor(world, cpu, wram, &c, &r)) return 0;
  const uint32_t D = cpu->dp, d = (D & 0xFF) ? 1 : 0;
  const uint32_t W = KvWorldWidth(world);
  const uint32_t index = r * W + c, offset = 2 * index;
  const uint32_t F = world->tiles[index] & kKvTileNumberMask;
  const bool zone = props[F] & 1;
  if (zone && (budget < 1024 || !density_owner_layout(cpu, F))) return 0;
  // $9AF7-$9B10: the cell read through the cell subroutine, the tile number, its property.
  if (KvWorldClass(world) >= 2) {
    world->cells[4] = uint16_t(c);
    world->cells[5] = uint16_t(r);
    wram[0x0B85] = uint8_t(c);
    wram[0x0B86] = uint8_t(r);
  }
  world->tile_cursor[0] = offset;
  kv_wram_put_word(wram, 0x0B3F, uint16_t(2 * c));
  kv_wram_put_word(wram, 0x0B3D, uint16_t(32 * r));
  kv_wram_bank0_put_word(wram, uint32_t(cpu->sp) - 1, 0x9B00);
  kv_wram_put_word(wram, 0x0B89, uint16_t(F));
  cpu->x = uint16_t(offset);
  cpu->y = uint16_t(F);
  cpu->mf = 0;
  cpu->c = index > 0x7FFF;
  cpu->n = 0;
  const uint32_t tile = 47 + (F > 20) + 2 * d;
  if (!zone) {
    cpu->a = 0;
    cpu->z = 1;
    cpu->pc = 0x9B5A;
    cpu->cyclesUsed = 3;
    return tile + 1 + density_advance(world, cpu, wram, budget - tile - 1);
  }
  cpu->a = 1;
  cpu->z = 0;
  cpu->pc = 0x9B12;
  cpu->cyclesUsed = 2;
  const uint32_t owner = density_owner(world, cpu, wram, budget - tile);
  if (!owner) return tile;
  return tile + owner + density_advance(world, cpu, wram, budget - tile - owner);
}

// ---- the zone tile --------------------------------------------------------------------------

bool density_owner_layout(const Interp816 *cpu, uint32_t tile) {
  if (!cpu || owner_reference()) return false;
  const int32_t D = cpu->dp, S = cpu->sp;
  if (D < 0x1000 || D > 0x1FC0 || S < 0x1004 || S > 0x1FFF) return false;
  if (!(S - 7 > D + 20 || S < D - 6)) return false;
  // Tile 132 continues in the housing routine: its count is the game's under the housing
  // count's reference switch, and then the whole tile is.
  return tile < 1024 && (tile != 132 || !KvHousingReference());
}

uint32_t density_owner(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (!ready(world, cpu, wram) || cpu->pc != 0x9B12 || cpu->mf || budget < 800) return 0;
  const uint32_t F = kv_wram_word(wram, 0x0B89);
  if (!density_owner_layout(cpu, F)) return 0;
  uint32_t c, r;
  if (!cursor(world, cpu, wram, &c, &r)) return 0;
  uint32_t value = 0, weight = 0;
  int32_t y = -1;
  if (F != 132 && !KvDensityValue(F, &value, &y)) return 0;
  const uint32_t D = cpu->dp, S = cpu->sp, d = (D & 0xFF) ? 1 : 0;
  // $9B12-$9B20: the current cell's bytes; the call of the weight subroutine and its own
  // calls leave their return addresses below S.
  const uint8_t cell_bytes[2] = {wram[0x0B85], wram[0x0B86]};
  const uint16_t below = kv_wram_bank0_word(wram, S - 1);
  wram[0x0B85] = uint8_t(c);
  wram[0x0B86] = uint8_t(r);
  kv_wram_bank0_put_word(wram, S - 1, 0x9B22);
  if (F == 132) {
    // The weight subroutine goes on into the housing routine ($9A3E), whose count of the
    // houses around the cell, times 8, is the value; the dispatch there and the routine's
    // return cost 28 beyond the count's own cycles.
    const Interp816 entry = *cpu;
    cpu->sp = uint16_t(S - 2);
    cpu->a = uint16_t(F);
    cpu->pc = 0x9A3E;
    const uint32_t housing = KvWorldGuestHousingStep(world, cpu, wram, 800);
    if (!housing) {
      *cpu = entry;
      wram[0x0B85] = cell_bytes[0];
      wram[0x0B86] = cell_bytes[1];
      kv_wram_bank0_put_word(wram, S - 1, below);
      return 0;
    }
    value = 8u * cpu->a;
    weight = housing + 28;
    cpu->sp = uint16_t(S);
  } else {
    weight = weight_cycles(F);
  }
  const uint8_t stored = uint8_t(value < 254 ? value : 254);
  if (F >= 311 && F <= 584) kv_wram_bank0_put_word(wram, S - 3, F <= 499 ? 0x9BFA : 0x9C07);
  if (y >= 0) cpu->y = uint16_t(y);
  // $9B23-$9B3F: the value capped, pushed, the 2 x 2 block index, the store into field 13.
  wram[S] = stored;
  kv_wram_bank0_put_word(wram, S - 2, 0x9B3A);
  const uint32_t bc = c / 2, br = r / 2;
  const uint32_t block = bc + br * (KvWorldWidth(world) / 2);
  world->block_index[0] = block;
  kv_wram_put_word(wram, 0x0B3F, uint16_t(bc));
  kv_wram_put_word(wram, 0x0B3D, uint16_t(br));
  cpu->x = uint16_t(block);
  world->fields[13][block] = stored;
  // $9B40-$9B58: the column and row sums and the count.
  const bool column_carry = add_sum(cpu, wram, 0, uint16_t(c));
  const bool row_carry = add_sum(cpu, wram, 4, uint16_t(r));
  const uint16_t count = uint16_t(dp_word(wram, D, 8) + 1);
  dp_put(wram, D, 8, count);
  kv_stage_nz16(cpu, count);
  cpu->mf = 0;
  cpu->pc = 0x9B5A;
  cpu->cyclesUsed = uint8_t(7 + d);
  const uint32_t tail = (column_carry ? 9 + d : 3) + (row_carry ? 9 + d : 3) - 2 * (value < 254) + 118 + 11 * d;
  return weight + tail;
}

// ---- the terrain smoothing cell ---------------------------------------------------------------

// On worlds of 480 x 400 and up the cell sets the world's current cell but leaves the game's
// cell bytes $0B85/$0B86 alone, as the world hook does for this loop (whether the game's
// loop writes them is not settled without an image).

uint32_t density_cell(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (!ready(world, cpu, wram) || cpu->dp < 0x0020 || cpu->dp > 0x1FC0 || cpu->sp < 0x0100 || cpu->sp > 0x1FFD)
    return 0;
  const uint16_t pc = cpu->pc;
  if (pc != 0x9FB7 && pc != 0xA01D) return 0;
  const uint32_t cls = KvWorldClass(world);
  if (pc == 0xA01D && (cls < 4 || batch_reference())) return 0;
  if (cell_reference() && budget < 350) return 0;
  const uint32_t D = cpu->dp, d = (D & 0xFF) ? 1 : 0;
  const uint32_t qw = KvWorldWidth(world) / 4, qh = KvWorldHeight(world) / 4;
  uint32_t c = dp_word(wram, D, 0), r = dp_word(wram, D, 2);
  if (pc == 0xA01D) {
    if (++c >= qw) c = 0, ++r;
    if (r >= qh) return 0;
  }
  if (c >= qw || r >= qh) return 0;
  const uint32_t index = c + r * qw;
  const uint8_t *f15 = world->fields[15];
  // The neighbours' byte sum with its carries, then a quarter of it plus the cell's own.
  uint32_t sum = 0, cost = 107 - 11 * (1 - d);
  auto add = [&](bool present, uint32_t at, bool first) {
    if (!present) {
      cost += 3;
      return;
    }
    const bool carry = (sum & 0xFF) + f15[at] > 0xFF;
    cost += first || !carry ? 12 : 16 + d;
    sum += f15[at];
  };
  add(c > 0, index - 1, true);
  add(c + 1 < qw, index + 1, false);
  add(r > 0, index - qw, false);
  add(r + 1 < qh, index + qw, false);
  const uint32_t quarter = sum / 4, own = f15[index];
  const uint32_t total = quarter + own;
  cost += total < 256 ? 3 : 7 + d;
  if (budget < cost) return 0;
  if (pc == 0xA01D) KvWorldGuestStepPrepared(world, cpu, wram);  // the advance of the cursor
  if (cls >= 2) {
    world->cells[4] = uint16_t(4 * c);
    world->cells[5] = uint16_t(4 * r);
  }
  world->block_index[1] = index;
  kv_wram_put_word(wram, 0x0B3F, uint16_t(c));
  kv_wram_put_word(wram, 0x0B3D, uint16_t(r));
  kv_wram_bank0_put_word(wram, uint32_t(cpu->sp) - 1, 0x9FC0);
  cpu->x = uint16_t(index);
  dp_put(wram, D, 4, uint16_t(total));
  world->fields[6][index] = uint8_t(total >> 1);
  cpu->a = uint16_t(total >> 1);
  cpu->y = uint16_t(r);
  cpu->mf = 1;
  cpu->c = total & 1;
  cpu->v = ((~(quarter ^ own) & (quarter ^ (quarter + own))) >> 7) & 1;
  cpu->z = (total >> 1) == 0;
  cpu->n = 0;
  cpu->pc = 0xA01D;
  cpu->cyclesUsed = 5;
  return cost;
}

// ---- the stage entry -------------------------------------------------------------------------

uint32_t KvWorldGuestDensityStageStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                      uint32_t budget) {
  if (!cpu) return 0;
  switch (cpu->pc) {
    case 0x9AF7:
    case 0x9B5A: return density_scan(world, cpu, wram, rom, budget);
    case 0x9B12: return density_owner(world, cpu, wram, budget);
    case 0x9B7A: return KvFieldSweep(world, cpu, wram, budget);
    case 0x9C22: return KvFieldWords(world, cpu, budget);
    case 0x9C3B: return land_value_call(world, cpu, wram, budget);
    default: return 0;
  }
}

// ---- Rows ----------------------------------------------------------------------------------

namespace {
constexpr KvStageCallee kCell = {"density_cell", KvStageWithoutRom<density_cell>};
constexpr KvStageRow kRows[] = {
    {.first = 0x9AF7, .last = 0x9AF7, .callees = {{"density_scan", density_scan}}},
    {.first = 0x9B12, .last = 0x9B12, .callees = {{"density_owner", KvStageWithoutRom<density_owner>}}},
    {.first = 0x9B5A, .last = 0x9B5A, .callees = {{"density_scan", density_scan}}},
    {.first = 0x9FB7, .last = 0x9FB7, .callees = {kCell}},
    // From 1920 x 1600 up the smoothing loop's advance at $A01D is the quarter-grid cell's
    // (below, the smoothing stage's row of the same PC takes it).
    {.first = 0xA01D, .last = 0xA01D, .min_class = 4, .callees = {kCell}},
};
}  // namespace
extern const KvStageRows kKvDensityStageRows = {kRows, std::size(kRows)};
