// The land stage and land-value pipeline.
//
// Sections: helpers and guards; the tile and pollution subroutines; the block's first half
// (empty terrain, CPU, field job); the second half (finish, its predictor, resume); the
// routine's call and return.
#include "sim/stages/land_stage.h"

#include <bit>
#include <cstring>
#include <iterator>

#include "sim/storage/field_rules.h"
#include "sim/stages/field_stage_guards.h"
#include "sim/world/guest_runtime.h"
#include "sim/world/stage_contract.h"
#include "sim/world/world_hook.h"
#include "base/env_switch.h"
#include "snes/wram_word.h"

namespace {

// ---- helpers and guards ---------------------------------------------------------------------

inline void nz8(Interp816 *cpu, uint32_t v) {
  cpu->z = (v & 0xFF) == 0;
  cpu->n = (v >> 7) & 1;
}
inline void nz16(Interp816 *cpu, uint32_t v) {
  cpu->z = (v & 0xFFFF) == 0;
  cpu->n = (v >> 15) & 1;
}

// Words at D + k (D a 16-bit direct page, k at most 34), the stack words just under S (at
// most $1FFF) and the game's fixed words in bank 0 lie far below the end of work RAM, where kv_wram_word's wrap never applies: each is one
// 16-bit load or store (work RAM holds the guest's little-endian words). kvle::get16 and
// put16 give the same bytes, but GCC leaves some of their byte accesses unmerged in this
// step, which measured 10-15% slower.
static_assert(std::endian::native == std::endian::little);
[[gnu::always_inline]] inline uint16_t dp_word(const uint8_t *wram, uint32_t at) {
  uint16_t v;
  std::memcpy(&v, wram + at, 2);
  return v;
}
[[gnu::always_inline]] inline void dp_put(uint8_t *wram, uint32_t at, uint16_t value) {
  std::memcpy(wram + at, &value, 2);
}

bool begin_reference() { return KV_SWITCH_ON("KV_LAND_BEGIN_REFERENCE"); }
bool finish_reference() { return KV_SWITCH_ON("KV_LAND_FINISH_REFERENCE"); }

// The CPU state every step needs: the routine's bank and data bank, native binary mode,
// 16-bit index registers, running, and no interrupt to take.
bool cpu_ready(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram) {
  return KvFieldStageReady(world, cpu, wram);
}

// The stack bytes S - below .. S and the direct-page words D .. D + 34 are apart.
bool apart(uint32_t S, uint32_t D, uint32_t below) { return !(S >= D && S - below <= D + 34); }

// The block the direct page names and its indices on the world.
struct Block {
  uint32_t W, H;       // world size in tiles
  uint32_t c, r;       // half-grid column and row
  uint32_t half;       // r x (W/2) + c: fields 0, 1, 2, 13
  uint32_t quarter;    // (r/2) x (W/4) + c/2: fields 6, 15
  uint32_t tile;       // index of the top-left tile (2c, 2r)
  uint32_t shift;      // size class - 1: W = 240 << shift
  bool dl;             // the low byte of D is not zero
};

// False when the block lies outside the half grid. Every index of the block is then inside
// its field: fields 0, 1, 2 and 13 are (W/2) x (H/2) bytes, fields 6 and 15 (W/4) x (H/4),
// and the tile array holds W x H cells at the world's size.
[[gnu::always_inline]] inline bool block_of(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram, Block *b) {
  const uint32_t D = cpu->dp;
  const uint32_t shift = world->size_3840 ? 4 : world->size_1920 ? 3 : world->size_960 ? 2 : world->size_480 ? 1 : 0;
  b->shift = shift;
  b->W = 240u << shift;
  b->H = 200u << shift;
  // Two word loads, kept apart: the density loop's call stores the next block's column and
  // row as two words just before the next call reads them, and one load of both (as GCC
  // likes to make of them) could not take its bytes from those stores and would wait for them.
  uint32_t c = dp_word(wram, D + 8), r = dp_word(wram, D + 10);
  __asm__("" : "+r"(c), "+r"(r));
  b->c = c;
  b->r = r;
  if (b->c >= b->W / 2 || b->r >= b->H / 2) return false;
  b->half = b->r * (b->W / 2) + b->c;
  b->quarter = (b->r / 2) * (b->W / 4) + b->c / 2;
  b->tile = 2 * b->r * b->W + 2 * b->c;
  b->dl = (D & 0xFF) != 0;
  return true;
}

[[gnu::always_inline]] inline void block_tiles(const KvWorld *world, const Block &b, uint16_t t[4]) {
  t[0] = world->tiles[b.tile];
  t[1] = world->tiles[b.tile + 1];
  t[2] = world->tiles[b.tile + b.W];
  t[3] = world->tiles[b.tile + b.W + 1];
}

// The cell-read bookkeeping of the block's top-left tile: the world's current cell and
// the game's cell bytes (enlarged worlds), the simulation tile cursor.
// The first half's own cursor moves (its tile reads): the tile cursor and current cell. The
// 2 x 2 block index is not among them: the guest's first half calls no 2 x 2 block
// subroutine, so the index stays until the finish (or the empty-terrain step) sets it.
[[gnu::always_inline]] inline void enter_block(KvWorld *world, uint8_t *wram, const Block &b) {
  if (b.shift >= 1) {
    world->cells[4] = uint16_t(2 * b.c);
    world->cells[5] = uint16_t(2 * b.r);
    wram[0x0B85] = uint8_t(2 * b.c);
    wram[0x0B86] = uint8_t(2 * b.r);
  }
  world->tile_cursor[0] = 2 * b.tile;
}

// The 8-bit addition of `value` into field 15 at the block's quarter index; the flags of
// the guest's ADC (carry clear before it).
[[gnu::always_inline]] inline uint8_t add_terrain(KvWorld *world, Interp816 *cpu, const Block &b, uint8_t value) {
  uint8_t &cell = world->fields[15][b.quarter];
  const uint32_t sum = uint32_t(cell) + value;
  cpu->v = ((~(cell ^ value) & (cell ^ sum)) >> 7) & 1;
  cpu->c = sum > 0xFF;
  cell = uint8_t(sum);
  nz8(cpu, sum);
  return cell;
}

// The block's row advance of the density loop (worlds of 480 x 400 and up).
void advance_block(Interp816 *cpu, uint8_t *wram, const Block &b) {
  const uint32_t D = cpu->dp;
  uint32_t c = b.c + 1, r = b.r;
  if (c >= b.W / 2) {
    c = 0;
    ++r;
  }
  dp_put(wram, D + 8, uint16_t(c));
  dp_put(wram, D + 10, uint16_t(r));
  cpu->pc = r < b.H / 2 ? 0x9C3B : 0x9C50;
}

// ---- the tile and pollution subroutines ------------------------------------------------------

// Carry left by the pollution subroutine's last compare.
bool pollution_carry(uint32_t t) {
  if (t <= 63) return false;
  if (t <= 95) return true;
  if (t == 127) return true;
  if (t <= 697) return false;
  return true;
}

}  // namespace

uint32_t KvLandTileCycles(uint32_t t, bool dl) {
  const uint32_t d = dl ? 1 : 0;
  if (t == 0) return 9;
  if (t <= 39) return 27 + 2 * d;
  uint32_t base;
  KvLandTilePollution(t, &base);
  uint32_t route;
  if (t < 703) route = 20;
  else if (t == 775) route = 30;
  else if (t == 784) route = 35;
  else if (t <= 851) route = 50 + d;
  else route = 25;
  return 30 + base + route + 2 * d + (t < 48 ? 1 : d + 7);
}

bool land_pipeline_reference(void) { return KV_SWITCH_ON("KV_LAND_PIPELINE_REFERENCE"); }

uint32_t KvWorldGuestLandStageStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (!cpu_ready(world, cpu, wram)) return 0;
  if (cpu->dp < 0x0020 || cpu->dp > 0x1FC0 || cpu->sp < 0x0100 || cpu->sp > 0x1FFD) return 0;
  if (cpu->pc == 0x9E0C) {
    const uint32_t t = cpu->a;
    uint32_t cost;
    const uint16_t value = KvLandTilePollution(t, &cost);
    if (budget < cost) return 0;
    cpu->mf = 0;
    cpu->a = cpu->y = value;
    cpu->c = pollution_carry(t);
    nz16(cpu, value);
    cpu->pc = uint16_t(kv_wram_word(wram, uint32_t(cpu->sp) + 1) + 1);
    cpu->sp = uint16_t(cpu->sp + 2);
    cpu->cyclesUsed = 6;
    return cost;
  }
  if (cpu->pc == 0x9DCA) {
    if (budget < KvLandTileCycles(cpu->a & 0x3FF, (cpu->dp & 0xFF) != 0)) return 0;
    return KvWorldGuestFastStep(world, cpu, wram, nullptr, 0);
  }
  return 0;
}

// ---- the block's first half ------------------------------------------------------------------

namespace {

// Guards of the first half. `below`: how far under S the step writes (3 on the CPU path,
// 5 with the field job's stack residue).
[[gnu::always_inline]] inline bool begin_guards(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram,
                                                uint32_t below, Block *b) {
  if (!cpu_ready(world, cpu, wram) || cpu->pc != 0x9CDF) return false;
  const uint32_t D = cpu->dp, S = cpu->sp;
  if (D < 0x1000 || D > 0x1FC0 || S < 0x1000 + below + 1 || S > 0x1FFF || !apart(S, D, below)) return false;
  return block_of(world, cpu, wram, b);
}

// What both first-half paths end with, from the clamped score on.
[[gnu::always_inline]] inline void begin_end(KvWorld *world, Interp816 *cpu, uint8_t *wram, const Block &b,
                                             uint32_t score) {
  const uint32_t D = cpu->dp;
  const uint8_t clamped = uint8_t(score < 255 ? score : 255);
  dp_put(wram, D + 34, clamped);
  dp_put(wram, 0x0B3F, uint16_t(b.c / 2));
  dp_put(wram, 0x0B3D, uint16_t(b.r / 2));
  world->block_index[1] = b.quarter;
  kv_wram_put_word(wram, uint32_t(cpu->sp) - 1, 0x9D22);
  const uint8_t sum = add_terrain(world, cpu, b, clamped);
  cpu->a = uint16_t((b.quarter & 0xFF00) | sum);
  cpu->x = uint16_t(b.quarter);
  cpu->mf = 0;
  cpu->pc = 0x9D30;
  cpu->cyclesUsed = 3;
}

uint32_t begin_cost(uint32_t tile_cycles, bool dl, uint32_t score) {
  return tile_cycles + 181 - (dl ? 0 : 10) - (score < 255 ? 2 : 0);
}

// The first half from the block's land record (computed on the CPU, or by a field job):
// what the four per-tile steps leave (the sums, the stack residue of the last pollution
// call and its value in Y), then the clamp and the terrain field.
[[gnu::always_inline]] inline void begin_record(KvWorld *world, Interp816 *cpu, uint8_t *wram, const Block &b,
                                                const uint32_t w[5]) {
  const uint32_t D = cpu->dp, S = cpu->sp;
  enter_block(world, wram, b);
  dp_put(wram, D + 14, uint16_t(w[2] >> 16));
  dp_put(wram, D + 16, uint16_t((w[3] >> 26) & 7));
  if (w[3] >> 29 & 1) {
    wram[S - 3] = uint8_t(w[3] >> 16);
    wram[S - 2] = uint8_t((w[3] >> 24) & 3);
    wram[S - 5] = 0xFD;
    wram[S - 4] = 0x9D;
    cpu->y = uint16_t(w[3]);
  }
  begin_end(world, cpu, wram, b, w[2] & 0xFFFF);
}

uint32_t record_cost(const uint32_t w[5], bool dl) {
  return begin_cost((w[4] & 0xFFFF) + (dl ? w[4] >> 16 : 0), dl, w[2] & 0xFFFF);
}

uint32_t gpu_begin(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  const KvStencilBackend *backend = KvWorldGuestStencilBackend();
  if (!backend->land_data) return 0;
  Block b;
  if (!begin_guards(world, cpu, wram, 5, &b)) return 0;
  const uint32_t *records = backend->land_data(backend->context, world);
  if (!records) return 0;
  const uint32_t *w = records + uint64_t(b.half) * 5;
  uint16_t t[4];
  block_tiles(world, b, t);
  if (w[0] != (t[0] | uint32_t(t[1]) << 16) || w[1] != (t[2] | uint32_t(t[3]) << 16)) return 0;
  const uint32_t cost = record_cost(w, b.dl);
  if (budget < cost) return 0;
  begin_record(world, cpu, wram, b, w);
  KvWorldGuestAddCells(0, 0, 0, 0, 1);
  return cost;
}

}  // namespace

namespace {

// The empty-terrain block on a block whose guards hold, from its four tile words.
uint32_t empty_terrain_block(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget, const Block &b,
                             const uint16_t t[4]) {
  uint32_t n = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t u = t[k] & 0x3FFu;
    if (u >= 40) return 0;
    n += u != 0;
  }
  const uint32_t d = b.dl ? 1 : 0;
  const uint32_t cost = (18 + 2 * d) * n + 16 * d + 273;
  if (budget <= cost + 12) return 0;
  const uint32_t D = cpu->dp;
  enter_block(world, wram, b);
  add_terrain(world, cpu, b, uint8_t(15 * n));
  world->fields[0][b.half] = 0;
  world->fields[13][b.half] = 0;
  world->block_index[0] = b.half;
  world->block_index[1] = b.quarter;
  dp_put(wram, 0x0B3D, uint16_t(b.r));
  dp_put(wram, 0x0B3F, uint16_t(b.c));
  dp_put(wram, D + 34, uint16_t(15 * n));
  dp_put(wram, D + 14, 0);
  dp_put(wram, D + 16, 0);
  kv_wram_put_word(wram, uint32_t(cpu->sp) - 1, uint16_t(b.half));
  cpu->a = uint16_t(b.half & 0xFF00);
  cpu->x = uint16_t(b.half);
  cpu->n = 0;
  cpu->z = 1;
  cpu->c = 0;
  cpu->mf = 1;
  cpu->pc = 0x9DC9;
  cpu->cyclesUsed = 5;
  return cost;
}

// The first half on the CPU on a block whose guards hold.
uint32_t cpu_begin_block(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget, const Block &b,
                         const uint16_t t[4]) {
  uint32_t w[5];
  KvLandBlockWords(t[0], t[1], t[2], t[3], w);
  const uint32_t cost = record_cost(w, b.dl);
  if (budget < cost) return 0;
  begin_record(world, cpu, wram, b, w);
  return cost;
}

}  // namespace

uint32_t empty_terrain_cell(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  Block b;
  if (!begin_guards(world, cpu, wram, 3, &b)) return 0;
  uint16_t t[4];
  block_tiles(world, b, t);
  return empty_terrain_block(world, cpu, wram, budget, b, t);
}

uint32_t land_value_gpu_begin(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  return gpu_begin(world, cpu, wram, budget);
}

uint32_t land_value_begin(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (begin_reference()) return 0;
  if (const uint32_t n = gpu_begin(world, cpu, wram, budget)) return n;
  Block b;
  if (!begin_guards(world, cpu, wram, 3, &b)) return 0;
  uint16_t t[4];
  block_tiles(world, b, t);
  return cpu_begin_block(world, cpu, wram, budget, b, t);
}

// ---- the second half ---------------------------------------------------------------------------

namespace {

// Everything the finish computes, from the state at $9D30.
struct Finish {
  uint16_t pollution;    // P, the unclamped sum
  uint8_t clamped;
  bool developed;
  uint8_t q;             // distance steps, at most 32
  uint8_t lo, hi;        // the work word at DP+30, DP+31
  bool carry6, borrow2, crime, borrow20;
  int16_t v;
  uint8_t value;         // the land value stored
  uint32_t sum;          // the new 32-bit total
  bool carry4, overflow4;
  uint32_t cost;
};

// The finish from the block's pollution sum (DP+14) and developed count (DP+16) as the
// first half left them; reads DP+4 and DP+6, the fields and the centre.
[[gnu::always_inline]] inline void finish_of(const KvWorld *world, const uint8_t *wram, uint32_t D, const Block &b,
                                             uint16_t pollution, bool developed, Finish *f) {
  const uint32_t d = b.dl ? 1 : 0;
  f->pollution = pollution;
  f->clamped = uint8_t(pollution < 250 ? pollution : 250);
  f->developed = developed;
  const uint32_t big = pollution >= 250 ? 2 : 0;
  if (!developed) {
    f->cost = 68 + 6 * d + big;
    return;
  }
  int32_t cc, cr;
  if (b.shift == 0) {
    cc = wram[0x0BAB];
    cr = wram[0x0BAC];
  } else if (world->centre_valid == 1) {
    cc = world->centre_column / 2;
    cr = world->centre_row / 2;
  } else {
    cc = int32_t(b.W / 4);
    cr = int32_t(b.H / 4);
  }
  const int32_t dc = int32_t(b.c) - cc, dr = int32_t(b.r) - cr;
  const uint32_t dist = uint32_t(dc < 0 ? -dc : dc) + uint32_t(dr < 0 ? -dr : dr);
  // The game's divisor k = (W x 2185) >> 18 is 2, 4, 8, 16 or 32 (2 << shift): a shift.
  const uint32_t q = dist >> (b.shift + 1);
  f->q = uint8_t(q < 32 ? q : 32);
  uint32_t lo = 136 - 4u * f->q, hi = 0;
  const uint32_t f6 = world->fields[6][b.quarter], f2 = world->fields[2][b.half], f1 = world->fields[1][b.half];
  lo += f6;
  f->carry6 = lo > 0xFF;
  hi += f->carry6;
  lo &= 0xFF;
  f->borrow2 = lo < f2;
  lo = (lo - f2) & 0xFF;
  hi -= f->borrow2;
  // Crime's 20 as a subtrahend of 0 or 20, and the cost's terms as sums of 0/1 facts: the
  // fields are as good as random to a branch predictor, and a branch on them misses often.
  const uint32_t crime = f1 >= 190;
  f->crime = crime;
  const uint32_t cut = 20 & (0u - crime);
  f->borrow20 = lo < cut;
  lo = (lo - cut) & 0xFF;
  hi -= f->borrow20;
  f->lo = uint8_t(lo);
  f->hi = uint8_t(hi);
  f->v = int16_t(uint16_t(f->hi << 8 | f->lo));
  // v negative stores 1, else v up to 250 (a negative v is above 250 as an unsigned word).
  const uint32_t uv = uint16_t(f->v), negative = uv >> 15, high = (uv >= 250) & (negative ^ 1);
  const uint32_t upto = uv < 250 ? uv : 250;
  f->value = uint8_t(upto - 249 * negative);
  const uint16_t low = dp_word(wram, D + 4);
  const uint32_t s = uint32_t(low) + f->value;
  f->carry4 = s > 0xFFFF;
  f->overflow4 = ((~(low ^ f->value) & (low ^ s)) >> 15) & 1;
  f->sum = ((uint32_t(dp_word(wram, D + 6)) << 16) | low) + f->value;
  // 184 + 20d + 2[P >= 250] + (carry6 ? 7 + d : 3) + (borrow2 ? 7 + d : 3)
  //   + (crime ? 19 + 2d + (borrow20 ? 7 + d : 3) : 10) + (negative ? 8 : 9 + 2[v >= 250])
  //   + (carry4 ? 9 + d : 3), with each choice as its smaller side plus the fact times the rest.
  f->cost = 212 + 20 * d + big + (uint32_t(f->carry6) + f->borrow2 + f->borrow20) * (4 + d) + crime * (12 + 2 * d) -
            negative + 2 * high + uint32_t(f->carry4) * (6 + d);
}

[[gnu::always_inline]] inline void plan_finish(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram,
                                               const Block &b, Finish *f) {
  const uint32_t D = cpu->dp;
  finish_of(world, wram, D, b, dp_word(wram, D + 14), dp_word(wram, D + 16) != 0, f);
}

// The end of a developed block's finish, after its return address: the centre's block
// words, its land value, the value sum and the developed count, and the registers that the
// sum's addition and the count's increment leave.
[[gnu::always_inline]] inline void finish_developed(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t D,
                                                    const Block &b, const Finish &f) {
  dp_put(wram, 0x0B3F, uint16_t(b.c / 2));
  dp_put(wram, 0x0B3D, uint16_t(b.r / 2));
  world->fields[0][b.half] = f.value;
  dp_put(wram, D + 4, uint16_t(f.sum));
  dp_put(wram, D + 6, uint16_t(f.sum >> 16));
  const uint16_t count = uint16_t(dp_word(wram, D + 24) + 1);
  dp_put(wram, D + 24, count);
  cpu->a = uint16_t(f.sum);
  cpu->v = f.overflow4;
  cpu->c = f.carry4;
  nz16(cpu, count);
}

[[gnu::always_inline]] inline void apply_finish(KvWorld *world, Interp816 *cpu, uint8_t *wram, const Block &b,
                                                const Finish &f) {
  const uint32_t D = cpu->dp, S = cpu->sp;
  dp_put(wram, D + 14, f.clamped);
  world->fields[13][b.half] = f.clamped;
  world->block_index[0] = b.half;
  dp_put(wram, 0x0B3D, uint16_t(b.r));
  dp_put(wram, 0x0B3F, uint16_t(b.c));
  kv_wram_put_word(wram, S - 1, uint16_t(b.half));
  cpu->x = uint16_t(b.half);
  cpu->pc = 0x9DC9;
  cpu->mf = 1;
  if (!f.developed) {
    world->fields[0][b.half] = 0;
    cpu->a = uint16_t(b.half & 0xFF00);
    cpu->n = 0;
    cpu->z = 1;
    cpu->c = 0;
    cpu->cyclesUsed = 5;
    return;
  }
  wram[D + 30] = f.lo;
  wram[D + 31] = f.hi;
  kv_wram_put_word(wram, S - 3, 0x9D6F);
  world->block_index[1] = b.quarter;
  finish_developed(world, cpu, wram, D, b, f);
  cpu->mf = 0;
  cpu->cyclesUsed = 3;
}

// Guards of the second half (the PC is the caller's to test).
bool finish_guards(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram, Block *b) {
  if (!cpu_ready(world, cpu, wram) || cpu->mf) return false;
  const uint32_t D = cpu->dp, S = cpu->sp;
  if (D < 0x1000 || D > 0x1FC0 || S < 0x1004 || S > 0x1FFF || !apart(S, D, 3)) return false;
  return block_of(world, cpu, wram, b);
}

// The whole block on the CPU on a block whose guards hold (the budget of 1,500 covers it).
[[gnu::always_inline]] inline uint32_t cpu_whole_block(KvWorld *world, Interp816 *cpu, uint8_t *wram, const Block &b,
                                                       const uint16_t t[4]) {
  uint32_t w[5];
  KvLandBlockWords(t[0], t[1], t[2], t[3], w);
  const uint32_t first = record_cost(w, b.dl);
  begin_record(world, cpu, wram, b, w);
  Finish f;
  plan_finish(world, cpu, wram, b, &f);
  apply_finish(world, cpu, wram, b, f);
  return first + f.cost;
}

// The density loop's call of a block that is not empty terrain, with a budget above 1,514
// (which covers it): the block routine whole, then the call's return address, the return and
// the block advance. The same state as the call through the block's steps (a scratch S two
// lower, PC $9CDF, the first half, the finish, the return), with each word, field and
// register written once, with its last value.
// S is the call's: the routine's stack words S - 1 and S - 3 are S - 3 and S - 5 here.
[[gnu::always_inline]] inline uint32_t call_whole_block(KvWorld *world, Interp816 *cpu, uint8_t *wram, const Block &b,
                                                        const uint16_t t[4]) {
  const uint32_t D = cpu->dp, S = cpu->sp;
  uint32_t w[5];
  KvLandBlockWords(t[0], t[1], t[2], t[3], w);
  const uint32_t first = record_cost(w, b.dl);
  const uint32_t count = (w[3] >> 26) & 7, score = w[2] & 0xFFFF;
  const uint8_t clamped = uint8_t(score < 255 ? score : 255);
  // The first half. The call's guards keep S - 5 .. S off D .. D + 34, but DP+34's word may
  // share a byte with the residue bytes S - 7 .. S - 5: the residue goes first, as in the
  // routine, and the finish's $9D6F at S - 5 after it.
  enter_block(world, wram, b);
  dp_put(wram, D + 16, uint16_t(count));
  if (w[3] >> 29 & 1) {
    wram[S - 5] = uint8_t(w[3] >> 16);
    wram[S - 4] = uint8_t((w[3] >> 24) & 3);
    wram[S - 7] = 0xFD;
    wram[S - 6] = 0x9D;
    cpu->y = uint16_t(w[3]);
  }
  dp_put(wram, D + 34, clamped);
  // The terrain field's addition; of its flags only V outlives the finish, and only when no
  // tile is developed.
  uint8_t &terrain = world->fields[15][b.quarter];
  const uint32_t before = terrain, after = before + clamped;
  const uint8_t terrain_v = uint8_t(((~(before ^ clamped) & (before ^ after)) >> 7) & 1);
  terrain = uint8_t(after);
  world->block_index[1] = b.quarter;
  // The finish, from the first half's sum and count; the words it reads (DP+4, DP+6, DP+24)
  // lie apart from those the first half wrote.
  Finish f;
  finish_of(world, wram, D, b, uint16_t(w[2] >> 16), count != 0, &f);
  dp_put(wram, D + 14, f.clamped);
  world->fields[13][b.half] = f.clamped;
  world->block_index[0] = b.half;
  dp_put(wram, S - 3, uint16_t(b.half));
  cpu->x = uint16_t(b.half);
  if (!f.developed) {
    dp_put(wram, 0x0B3D, uint16_t(b.r));
    dp_put(wram, 0x0B3F, uint16_t(b.c));
    world->fields[0][b.half] = 0;
    cpu->a = uint16_t(b.half & 0xFF00);
    cpu->v = terrain_v;
    cpu->n = 0;
    cpu->z = 1;
    cpu->c = 0;
  } else {
    wram[D + 30] = f.lo;
    wram[D + 31] = f.hi;
    dp_put(wram, S - 5, 0x9D6F);  // after DP+34's word
    finish_developed(world, cpu, wram, D, b, f);
  }
  // The call's return address and the return: S is the call's again.
  dp_put(wram, S - 1, 0x9C3D);
  cpu->mf = 1;
  cpu->cyclesUsed = 3;
  if (b.shift >= 1) advance_block(cpu, wram, b);
  else cpu->pc = 0x9C40;
  return first + f.cost + 15;
}

}  // namespace

uint32_t land_value_finish_cycles(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram) {
  Block b;
  if (!world || !cpu || !wram || !block_of(world, cpu, wram, &b)) return 0;
  Finish f;
  plan_finish(world, cpu, wram, b, &f);
  return f.cost;
}

uint32_t land_value_finish(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t cycles_so_far) {
  Block b;
  if (!world || !cpu || !wram || !block_of(world, cpu, wram, &b)) return cycles_so_far;
  Finish f;
  plan_finish(world, cpu, wram, b, &f);
  apply_finish(world, cpu, wram, b, f);
  return cycles_so_far + f.cost;
}

uint32_t land_value_resume(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (finish_reference() || !cpu || cpu->pc != 0x9D30) return 0;
  Block b;
  if (!finish_guards(world, cpu, wram, &b)) return 0;
  Finish f;
  plan_finish(world, cpu, wram, b, &f);
  if (budget < f.cost || (land_pipeline_reference() && budget < 400)) return 0;
  apply_finish(world, cpu, wram, b, f);
  return f.cost;
}

// Flattened, as the call below: the block words and the backend lookup are no calls of their own.
[[gnu::flatten]] uint32_t land_value_cell(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (const uint32_t first = gpu_begin(world, cpu, wram, budget)) {
    Block b;
    if (!block_of(world, cpu, wram, &b)) return first;
    Finish f;
    plan_finish(world, cpu, wram, b, &f);
    if (budget - first < f.cost) return first;
    apply_finish(world, cpu, wram, b, f);
    return first + f.cost;
  }
  Block b;
  if (budget < 1500 || !begin_guards(world, cpu, wram, 3, &b)) return 0;
  uint16_t t[4];
  block_tiles(world, b, t);
  return cpu_whole_block(world, cpu, wram, b, t);
}

// ---- the routine's call and return -----------------------------------------------------------

[[gnu::flatten]] uint32_t land_value_call(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (budget < 32 || !cpu_ready(world, cpu, wram) || cpu->pc != 0x9C3B) return 0;
  const uint32_t D = cpu->dp, S = cpu->sp;
  if (S < 0x1006 || S > 0x1FFF || D < 0x1000 || D > 0x1FC0 || !apart(S, D, 5)) return 0;
  if (land_pipeline_reference() && budget <= 1514) return 0;
  Block b;
  if (!block_of(world, cpu, wram, &b)) return 0;
  const KvStencilBackend *backend = KvWorldGuestStencilBackend();
  uint32_t cycles = 0;
  if (backend->land_data) {
    // A field job's path has guards of its own and may decline late: it runs on a copy.
    Interp816 scratch = *cpu;
    scratch.sp = uint16_t(S - 2);
    scratch.pc = 0x9CDF;
    uint16_t t[4];
    block_tiles(world, b, t);
    cycles = empty_terrain_block(world, &scratch, wram, budget - 15, b, t);
    if (!cycles) cycles = land_value_cell(world, &scratch, wram, budget - 15);
    if (!cycles) cycles = land_value_begin(world, &scratch, wram, budget - 6);
    if (!cycles) return 0;
    kv_wram_put_word(wram, S - 1, 0x9C3D);
    *cpu = scratch;
  } else {
    // The guards above cover those of the block routine's entry (its S two lower, the direct
    // page's words apart from S - 5 .. S), and each CPU path declines before its first write,
    // so they run on the record itself on this block and its tile words; a decline puts the
    // call's S and PC back. (No copy of the record: copying bytes just stored one at a time
    // would wait for those stores.)
    uint16_t t[4];
    block_tiles(world, b, t);
    // One test for the four tiles (any of 40 or more: not empty terrain), with no branch on
    // each tile (the tiles of a block are as good as random to a branch predictor).
    const bool not_empty = ((t[0] & 0x3FF) >= 40) | ((t[1] & 0x3FF) >= 40) | ((t[2] & 0x3FF) >= 40) |
                           ((t[3] & 0x3FF) >= 40);
    if (not_empty && budget > 1514) return call_whole_block(world, cpu, wram, b, t);
    cpu->sp = uint16_t(S - 2);
    cpu->pc = 0x9CDF;
    cycles = empty_terrain_block(world, cpu, wram, budget - 15, b, t);
    if (!cycles && budget > 1514) cycles = cpu_whole_block(world, cpu, wram, b, t);
    if (!cycles && !begin_reference()) cycles = cpu_begin_block(world, cpu, wram, budget - 6, b, t);
    if (!cycles) {
      cpu->sp = uint16_t(S);
      cpu->pc = 0x9C3B;
      return 0;
    }
    kv_wram_put_word(wram, S - 1, 0x9C3D);
  }
  if (cpu->pc != 0x9DC9) return cycles + 6;
  cpu->sp = uint16_t(cpu->sp + 2);
  cpu->pc = 0x9C40;
  cpu->mf = 1;
  cpu->cyclesUsed = 3;
  if (b.shift >= 1) advance_block(cpu, wram, b);
  return cycles + 15;
}

uint32_t land_value_return(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (!cpu_ready(world, cpu, wram) || cpu->pc != 0x9DC9 || KvWorldClass(world) < 2 || land_pipeline_reference())
    return 0;
  const uint32_t S = cpu->sp;
  if (S < 0x1004 || S > 0x1FFD || budget <= 8 || kv_wram_word(wram, S + 1) != 0x9C3D) return 0;
  Block b;
  if (!block_of(world, cpu, wram, &b)) return 0;
  cpu->sp = uint16_t(S + 2);
  cpu->mf = 1;
  cpu->cyclesUsed = 3;
  advance_block(cpu, wram, b);
  return 9;
}

// ---- Rows ----------------------------------------------------------------------------------

namespace {
// The cell entry and the resume stand before the Land kernel, which runs there when every
// stage declines; the routine's return is the stage's alone.
constexpr KvStageRow kRows[] = {
    {.first = 0x9C3B, .last = 0x9C3B, .callees = {{"land_value_call", KvStageWithoutRom<land_value_call>}}},
    {.first = 0x9CDF,
     .last = 0x9CDF,
     .before = KV_KERNEL_LAND,
     .then_kernel = true,
     .callees = {{"empty_terrain_cell", KvStageWithoutRom<empty_terrain_cell>},
                 {"land_value_cell", KvStageWithoutRom<land_value_cell>},
                 {"land_value_begin", KvStageWithoutRom<land_value_begin>}}},
    {.first = 0x9D30,
     .last = 0x9D30,
     .before = KV_KERNEL_LAND,
     .then_kernel = true,
     .callees = {{"land_value_resume", KvStageWithoutRom<land_value_resume>}}},
    {.first = 0x9DC9,
     .last = 0x9DC9,
     .before = KV_KERNEL_LAND,
     .callees = {{"land_value_return", KvStageWithoutRom<land_value_return>}}},
};
}  // namespace
extern const KvStageRows kKvLandStageRows = {kRows, std::size(kRows)};
