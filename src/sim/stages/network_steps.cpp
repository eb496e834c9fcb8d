// The infrastructure and transport routines' native steps.
#include "sim/stages/network_steps.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "sim/stages/field_stage_guards.h"
#include "sim/world/stage_contract.h"
#include "sim/world/world_hook.h"
#include "base/env_switch.h"

#include "snes/le_bytes.h"
#include "snes/wram_word.h"

namespace {

bool infrastructure_reference() { return KvDispatchStageKernels().infrastructure_reference(); }
bool transport_neighbor_reference() { return KV_SWITCH_ON("KV_TRANSPORT_NEIGHBOR_REFERENCE"); }

// The routine's bank and data bank, native binary mode, 16-bit index registers, running,
// and no interrupt to take.
bool cpu_ready(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram) {
  return KvFieldStageReady(world, cpu, wram);
}

// The routine's return: PC = the word at S+1 plus 1, S += 2.
void rts(Interp816 *cpu, const uint8_t *wram) {
  cpu->pc = uint16_t(kv_wram_bank0_word(wram, uint32_t(cpu->sp) + 1) + 1);
  cpu->sp = uint16_t(cpu->sp + 2);
  cpu->cyclesUsed = 6;
}

// A coordinate kept in 7-bit half-grid units, rebuilt around r: the value within about 64
// of r equal to it modulo 128 (the remainder e of value - r by 128, with its sign, moved by
// 128 when e > 64 or e < -64). Worked without a division: (value - r + 64) mod 128 - 64 is
// that e except for value - r = 64 (64, not -64), the only case of e = 64, since value is
// below 128 and r is not negative.
int32_t widen_half(int32_t value, int32_t r) {
  const int32_t diff = value - r;
  return r + ((diff + 64) & 127) - 64 + (diff == 64 ? 128 : 0);
}

// $A70C: |target - current| in both coordinates, their sum in A.
uint32_t distance(Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  const uint32_t D = cpu->dp, S = cpu->sp;
  const uint8_t tc = wram[0x0A65], cc = wram[0x0B85], tr = wram[0x0A63], cr = wram[0x0B86];
  const uint32_t dx = tc >= cc ? tc - cc : cc - tc;
  const uint32_t dy = tr >= cr ? tr - cr : cr - tr;
  const uint32_t dl = ((D - 2) & 0xFF) != 0 ? 1 : 0;
  const uint32_t cost = 79 + 2 * dl + (tc < cc ? 3 : 0) + (tr < cr ? 3 : 0);
  if (budget < cost) return 0;
  kv_wram_bank0_put_word(wram, S - 1, uint16_t(D));
  kv_wram_bank0_put_word(wram, S - 3, cpu->a);
  wram[D - 2] = uint8_t(dx);
  const uint32_t sum = dx + dy;
  cpu->a = uint16_t(sum & 0xFF);
  cpu->c = sum > 0xFF;
  cpu->v = ((~(dx ^ dy) & (dx ^ sum)) >> 7) & 1;
  cpu->z = 0;
  cpu->n = 0;
  cpu->mf = 0;
  rts(cpu, wram);
  return cost;
}

// The road art's cycles (with D's low byte not 0) and variant by the traffic value: below
// 100, below 200, or more. A table, since the traffic of neighbouring road cells is as good
// as random to a branch predictor.
struct RoadByTraffic {
  uint16_t entry[256];
  constexpr RoadByTraffic() : entry() {
    for (uint32_t t = 0; t < 256; ++t)
      entry[t] = uint16_t(t < 100 ? 81 | 0x30 << 8 : t < 200 ? 88 | 0x40 << 8 : 90 | 0x50 << 8);
  }
};
constexpr RoadByTraffic kRoadByTraffic;

// The plan with D and S taken once from the record. Inline into each entry, so that the
// plan and the publication share their reads and the compiler sees the guards' ranges of D
// and S (no wrap at the end of bank 0 in the words below).
[[gnu::always_inline]] inline bool road_plan(const KvWorld *world, uint32_t D, uint32_t S, const uint8_t *wram,
                                             uint32_t budget, KvRoadPlan *plan) {
  if (D < 0x1000 || D > 0x1EFE || S < 0x1F02 || S > 0x1FFD) return false;
  const KvWorldGeometry g = KvWorldGeometryOf(world);
  const uint32_t W = g.width, H = g.height;
  int32_t c = wram[0x0B85] >> 1, r = wram[0x0B86] >> 1;
  if (g.shift >= 1) {
    c = widen_half(c, world->cells[4] / 2);
    r = widen_half(r, world->cells[5] / 2);
  }
  // Field 4 is the half grid, (W/2) x (H/2) bytes.
  const int64_t pos = int64_t(r) * (W / 2) + c;
  if (pos < 0 || pos >= int64_t(W / 2) * (H / 2)) return false;
  const uint32_t cursor = world->tile_cursor[0];
  if (cursor == kKvWorldNoCursor) return false;
  const uint16_t pointer = kv_wram_bank0_word(wram, D);
  const int64_t T = int64_t(cursor) + int16_t(uint16_t(pointer - uint16_t(cursor)));
  if (T <= 1 || T > int64_t(2) * W * H) return false;
  const uint8_t t = world->fields[4][pos];
  const uint32_t d = (D & 0xFF) != 0 ? 1 : 0;
  const uint16_t by_traffic = kRoadByTraffic.entry[t];
  const uint32_t cost = (by_traffic & 0xFFu) - (d ? 0 : 1);
  if (budget < cost) return false;
  plan->column = c;
  plan->row = r;
  plan->pos = uint32_t(pos);
  plan->offset = uint32_t(T);
  plan->traffic = t;
  plan->variant = uint8_t(by_traffic >> 8);
  plan->cost = cost;
  return true;
}

// The byte at offset `o` of the tile array becomes v (only when it differs, then reported).
void put_tile_byte(KvWorld *world, uint32_t o, uint8_t v) {
  uint16_t &cell = world->tiles[o >> 1];
  const uint16_t old = cell;
  const uint8_t was = uint8_t(old >> (8 * (o & 1)));
  if (was == v) return;
  cell = uint16_t((o & 1) ? (old & 0x00FF) | v << 8 : (old & 0xFF00) | v);
  KvWorldTilesTouch(world, o, 1);
}

[[gnu::always_inline]] inline void road_publish(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t D,
                                                uint32_t S, const KvRoadPlan &p) {
  // Everything read first: the guards keep the direct page (D .. D + 1 <= $1EFF) and the
  // stack (S - 1 .. S + 2 >= $1F01) apart from each other and from the game's words at
  // $0B3D-$0B42 and $0B87-$0B88, so no write below changes what is read here, and the
  // record's fields need no reload after each work-RAM store.
  const uint16_t pointer = kv_wram_bank0_word(wram, D);
  const uint16_t ret = kv_wram_bank0_word(wram, S + 1);
  const uint16_t a = uint16_t(p.variant | (wram[0x0B87] & 0x0F) | wram[0x0B88] << 8);
  world->block_index[0] = p.pos;
  kv_wram_bank0_put_word(wram, 0x0B3F, uint16_t(p.column));
  kv_wram_bank0_put_word(wram, 0x0B3D, uint16_t(p.row));
  kv_wram_bank0_put_word(wram, S - 1, 0xA510);
  kv_wram_bank0_put_word(wram, 0x0B41, p.variant);
  cpu->x = pointer;
  cpu->y = p.variant;
  cpu->a = a;
  cpu->mf = 0;
  cpu->c = p.traffic >= 200;
  cpu->z = a == 0;
  cpu->n = a >> 15;
  cpu->pc = uint16_t(ret + 1);
  cpu->sp = uint16_t(S + 2);
  cpu->cyclesUsed = 6;
  // The tile word at byte offset T - 2 (the plan keeps T - 1 inside the tile array).
  const uint32_t at = p.offset - 2;
  if (__builtin_expect(at & 1, 0)) {
    put_tile_byte(world, at, uint8_t(a));
    put_tile_byte(world, at + 1, uint8_t(a >> 8));
    return;
  }
  // The usual, aligned case: one tile word, each changed byte reported on its own.
  uint16_t &word = world->tiles[at >> 1];
  const uint16_t old = word;
  if (old == a) return;
  word = a;
  if ((old ^ a) & 0x00FF) KvWorldTilesTouch(world, at, 1);
  if ((old ^ a) & 0xFF00) KvWorldTilesTouch(world, at + 1, 1);
}

// ---- the road art step in one pass ----------------------------------------------------------
// What the plan and the publication above do, fused for the routine's two entries: every
// read before the first write, the work-RAM words read and written whole, the fields of the
// CPU record stored one by one, and the tile bytes' reports made out of line, where the step
// ends in a jump (it keeps nothing across a call).

// Per size shift (0 for 240 x 200 up to 4 for 3840 x 3200): the half grid's width and its
// size (field 4's), and the tile array's size in bytes.
struct RoadGeometry {
  uint32_t half_width, half_cells, tile_bytes;
};
constexpr RoadGeometry kRoadGeometry[5] = {
    {120, 120 * 100, 2 * 240 * 200},         {240, 240 * 200, 2 * 480 * 400},
    {480, 480 * 400, 2 * 960 * 800},         {960, 960 * 800, 2 * 1920 * 1600},
    {1920, 1920 * 1600, 2 * 3840 * 3200}};

// widen_half in fewer operations: the value less the multiple of 128 that brings it within
// r - 64 .. r + 64, the value itself where value - r is 64 or -64. That multiple is
// floor((value - r + 64) / 128), but 0 at value - r = 64; taking one off the numerator for
// every positive value - r changes the floor there only, since value - r is below 128
// (value below 128, r not negative).
int32_t widen_half_step(int32_t value, uint32_t r) {
  const int32_t diff = value - int32_t(r);
  return value - ((diff + 64 - (r < uint32_t(value) ? 1 : 0)) & -128);
}

// The changed bytes of the tile word at byte offset `at` reported, each on its own; returns
// `cost`, so that the step ends in a jump here.
[[gnu::noinline]] uint32_t report_tile_word(const KvWorld *world, uint32_t at, uint32_t changed, uint32_t cost) {
  if (changed & 0x00FF) KvWorldTilesTouch(world, at, 1);
  if (changed & 0xFF00) KvWorldTilesTouch(world, at + 1, 1);
  return cost;
}

// The word across two tile words (an odd offset), byte by byte; returns `cost`.
[[gnu::noinline]] uint32_t put_tile_bytes(KvWorld *world, uint32_t at, uint16_t a, uint32_t cost) {
  put_tile_byte(world, at, uint8_t(a));
  put_tile_byte(world, at + 1, uint8_t(a >> 8));
  return cost;
}

[[gnu::always_inline]] inline uint32_t road_step(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  const uint32_t D = cpu->dp, S = cpu->sp;
  if (D - 0x1000 > 0x1EFE - 0x1000 || S - 0x1F02 > 0x1FFD - 0x1F02) return 0;
  // What the step needs of D and the cursor first (the tests may come in any order: each
  // declines with nothing changed).
  const uint16_t pointer = kvle::get16(wram + D);
  const uint32_t short_page = (D & 0xFF) == 0 ? 1 : 0;
  const uint32_t cursor = world->tile_cursor[0];
  if (cursor == kKvWorldNoCursor) return 0;
  const uint32_t shift = KvWorldGeometryOf(world).shift;
  const RoadGeometry &g = kRoadGeometry[shift];
  // T - 2, the offset of the tile word written (T <= 1 wraps to the top of the range).
  const uint64_t at64 = uint64_t(int64_t(cursor) + int16_t(uint16_t(pointer - uint16_t(cursor))) - 2);
  if (at64 > g.tile_bytes - 2) return 0;
  const uint32_t at = uint32_t(at64);
  int32_t c = wram[0x0B85] >> 1, r = wram[0x0B86] >> 1;
  if (shift >= 1) {
    c = widen_half_step(c, uint32_t(world->cells[4]) >> 1);
    r = widen_half_step(r, uint32_t(world->cells[5]) >> 1);
  }
  // |r|, |c| stay below 2^16 and the width below 2^11: no overflow, and a negative
  // position fails the unsigned test.
  const uint32_t pos = uint32_t(r * int32_t(g.half_width) + c);
  if (pos >= g.half_cells) return 0;
  const uint8_t t = world->fields[4][pos];
  const uint16_t by_traffic = kRoadByTraffic.entry[t];
  const uint32_t cost = (by_traffic & 0xFFu) - short_page;
  if (budget < cost) return 0;
  const uint16_t variant = uint16_t(by_traffic >> 8);
  uint8_t *const stack = wram + S;
  const uint16_t ret = kvle::get16(stack + 1);
  // The current tile word with bits 4-7 the variant's; never 0, so Z is clear.
  const uint16_t a = uint16_t((kvle::get16(wram + 0x0B87) & 0xFF0F) | variant);
  // The record's fields stored one by one between the work-RAM stores (byte stores, which
  // may alias them), so that the compiler does not gather them into one wide word first.
  world->block_index[0] = pos;
  kvle::put16(wram + 0x0B3D, uint16_t(r));
  cpu->a = a;
  kvle::put16(wram + 0x0B3F, uint16_t(c));
  cpu->x = pointer;
  kvle::put16(wram + 0x0B41, variant);
  cpu->y = variant;
  kvle::put16(stack - 1, 0xA510);
  cpu->sp = uint16_t(S + 2);
  cpu->pc = uint16_t(ret + 1);
  cpu->mf = 0;
  cpu->c = t >= 200;
  cpu->z = 0;
  cpu->n = uint8_t(a >> 15);
  cpu->cyclesUsed = 6;
  if (__builtin_expect(at & 1, 0)) return put_tile_bytes(world, at, a, cost);
  uint16_t &word = world->tiles[at >> 1];
  const uint16_t old = word;
  if (old == a) return cost;
  word = a;
  return report_tile_word(world, at, uint32_t(old ^ a), cost);
}

}  // namespace

bool infrastructure_road_plan(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram, uint32_t budget,
                              KvRoadPlan *plan) {
  return road_plan(world, cpu->dp, cpu->sp, wram, budget, plan);
}

void infrastructure_road_publish(KvWorld *world, Interp816 *cpu, uint8_t *wram, const KvRoadPlan &p) {
  road_publish(world, cpu, wram, cpu->dp, cpu->sp, p);
}

// Not inline into the routine's entry below: its frame would weigh on the distance step.
[[gnu::noinline]] uint32_t infrastructure_road(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  return road_step(world, cpu, wram, budget);
}

// Whether the funded road's step may take the cell: its tile a road one and the funds there.
// Reads work RAM alone, so the entry below tests it before the record's guards.
static inline bool infrastructure_road_funded(const uint8_t *wram, uint32_t budget) {
  const uint8_t tile = wram[0x0B89];
  return (tile & 0x0E) && tile < 128 && budget > 55 && kv_wram_bank0_word(wram, 0x0BC5) >= 30;
}

[[gnu::noinline]] uint32_t infrastructure_funded_road(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (!infrastructure_road_funded(wram, budget)) return 0;
  const uint32_t cost = road_step(world, cpu, wram, budget - 56);
  if (!cost) return 0;
  // After the publication, which leaves $0E15 alone (its words lie elsewhere).
  kv_wram_bank0_put_word(wram, 0x0E15, uint16_t(kv_wram_bank0_word(wram, 0x0E15) + 1));
  return cost + 56;
}

// The entries past their PC test, out of line: the test alone needs no frame.
[[gnu::noinline]] static uint32_t infrastructure_entry(KvWorld *world, Interp816 *cpu, uint8_t *wram,
                                                       uint32_t budget) {
  if (infrastructure_reference() || !cpu_ready(world, cpu, wram)) return 0;
  const uint32_t D = cpu->dp, S = cpu->sp;
  if (D < 0x0102 || D > 0x1FFE || S < 0x0104 || S > 0x1FFD) return 0;
  if (S + 2 >= D - 2 && S - 3 <= D) return 0;  // the stack bytes S-3..S+2 meet D-2..D
  switch (cpu->pc) {
    case 0xA493: return infrastructure_funded_road(world, cpu, wram, budget);
    case 0xA503: return infrastructure_road(world, cpu, wram, budget);
    case 0xA70C: return distance(cpu, wram, budget);
    default: return 0;
  }
}

uint32_t KvWorldGuestInfrastructureStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  // The three entries first: the dispatcher offers every PC of the kernel's ranges here, most
  // of them where a run of the kernel comes back from a call.
  if (!cpu || (cpu->pc != 0xA493 && cpu->pc != 0xA503 && cpu->pc != 0xA70C)) return 0;
  // Most cells at the routine's head are not funded roads: declined on their two bytes.
  if (cpu->pc == 0xA493 && (!wram || !infrastructure_road_funded(wram, budget))) return 0;
  return infrastructure_entry(world, cpu, wram, budget);
}

namespace {

// The neighbour of the cell at $0B85/$0B86 (rebuilt on the larger worlds) in direction `dir`
// (0 to 3: row - 1, column + 1, row + 1, column - 1), its tile and the step's cost; false
// where either cell is off the map or the cost does not fit `budget`. Reads the world and
// work RAM only.
struct NeighbourCell {
  uint32_t index, cost;
  int32_t nc, nr;
  uint16_t tile;
};

// What a step needs on a world of one size, field by field for the four directions (so that
// the direction indexes each field straight from the table): the cost, the cell's own range
// such that it and its neighbour both lie in the map (lo <= coordinate < lo + span in each
// axis: a step of -1 needs the coordinate at least 1, a step of +1 below the size less 1),
// what takes the coordinate less lo to the neighbour's (lo + step), and the world's width.
// Words throughout, which the code compares and adds as they are.
struct NeighbourWays {
  uint32_t cost[4];
  uint32_t column_lo[4], row_lo[4];
  uint32_t column_span[4], row_span[4];
  uint32_t column_on[4], row_on[4];  // lo + step: from coordinate - lo to the neighbour's
  uint32_t width;
};
struct NeighbourTable {
  NeighbourWays size[5];
  constexpr NeighbourTable() : size() {
    constexpr int32_t kColumnStep[4] = {0, 1, 0, -1}, kRowStep[4] = {-1, 0, 1, 0};
    for (uint32_t shift = 0; shift < 5; ++shift) {
      NeighbourWays &w = size[shift];
      const uint32_t width = 240u << shift, height = 200u << shift;
      w.width = width;
      for (uint32_t dir = 0; dir < 4; ++dir) {
        const int32_t dc = kColumnStep[dir], dr = kRowStep[dir];
        w.cost[dir] = kKvTransportHugeCost[dir] + (shift == 0 ? 2 : 0);
        w.column_lo[dir] = dc < 0, w.row_lo[dir] = dr < 0;
        w.column_span[dir] = width - (dc != 0), w.row_span[dir] = height - (dr != 0);
        w.column_on[dir] = uint32_t((dc < 0) + dc), w.row_on[dir] = uint32_t((dr < 0) + dr);
      }
    }
  }
};
constexpr NeighbourTable kNeighbourTable;

// The world's size as KvWorldGeometryOf(world).shift gives it, without its chain of tests:
// the four size flags read as one word (size_480 its low byte) above a guard bit, the highest
// bit set giving the size (bit 8k + 8 to 8k + 15 for flag k set, size k + 1; the guard bit
// alone size 0). The table's row for each of those 40 bits, so that the bit indexes it as it
// is.
static_assert(offsetof(KvWorld, size_960) == offsetof(KvWorld, size_480) + 1 &&
              offsetof(KvWorld, size_1920) == offsetof(KvWorld, size_480) + 2 &&
              offsetof(KvWorld, size_3840) == offsetof(KvWorld, size_480) + 3);
struct NeighbourRows {
  const NeighbourWays *by_bit[40];
};
constexpr NeighbourRows kNeighbourRows = [] {
  NeighbourRows rows{};
  for (uint32_t bit = 0; bit < 40; ++bit) rows.by_bit[bit] = &kNeighbourTable.size[bit / 8];
  return rows;
}();
inline const NeighbourWays *neighbour_ways(const KvWorld *world, const NeighbourRows *rows = &kNeighbourRows) {
  uint32_t sizes;
  std::memcpy(&sizes, &world->size_480, sizeof sizes);
  return rows->by_bit[uint32_t(63 - __builtin_clzll(uint64_t(sizes) << 8 | 1))];
}

// The cell and its neighbour by `ways` in direction `dir` (below 4); false where either lies
// off the map. With kQuick, the larger worlds' coordinates are rebuilt around the current
// cell as r + int8(byte - r): KvWorldRebuildByte's value but where byte - r = 128, there
// r - 128 for r + 128. That r is below 128 there, so that the cell lies left of or above the
// map: where the quick rebuild puts a cell off the map, the exact one decides.
template <bool kQuick>
[[gnu::always_inline]] inline bool neighbour_at(const KvWorld *world, const uint8_t *wram, const NeighbourWays *ways,
                                                uint32_t dir, NeighbourCell *out) {
  // The coordinates less lo.
  uint32_t c = wram[0x0B85], r = wram[0x0B86];
  if (ways->width != 240) {
    const int32_t rc = world->cells[4], rr = world->cells[5];
    if (kQuick) {
      c = uint32_t(rc) - ways->column_lo[dir] + uint32_t(int8_t(uint8_t(c - rc)));
      r = uint32_t(rr) - ways->row_lo[dir] + uint32_t(int8_t(uint8_t(r - rr)));
    } else {
      c = uint32_t(KvWorldRebuildByte(int32_t(c), rc)) - ways->column_lo[dir];
      r = uint32_t(KvWorldRebuildByte(int32_t(r), rr)) - ways->row_lo[dir];
    }
  } else {
    c -= ways->column_lo[dir];
    r -= ways->row_lo[dir];
  }
  if (c >= ways->column_span[dir] || r >= ways->row_span[dir]) return false;
  const int32_t nc = int32_t(c + ways->column_on[dir]), nr = int32_t(r + ways->row_on[dir]);
  const uint32_t index = uint32_t(nc) + uint32_t(nr) * ways->width;
  *out = NeighbourCell{index, ways->cost[dir], nc, nr, world->tiles[index]};
  return true;
}

// The step's cell in direction `dir` (below 4), false where it lies off the map or its cost
// does not fit `budget`.
[[gnu::always_inline]] inline bool neighbour_cell(const KvWorld *world, const uint8_t *wram, uint32_t dir,
                                                  uint32_t budget, NeighbourCell *out) {
  const NeighbourWays *ways = neighbour_ways(world);
  return budget >= ways->cost[dir] && neighbour_at<false>(world, wram, ways, dir, out);
}

// $B370 once the CPU state is known to be the routine's: one step from the current cell in
// direction A, the subroutine's return included. Out of line: the public step calls it only
// once its own tests found the cell (found here again), so that those need no frame.
[[gnu::noinline]] uint32_t transport_neighbor(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  const uint32_t dir = cpu->a & 0xFF, S = cpu->sp;
  if (dir > 3 || S < 0x0002 || S > 0x1FFD) return 0;
  NeighbourCell n;
  if (!neighbour_cell(world, wram, dir, budget, &n)) return 0;
  const uint32_t index = n.index, cost = n.cost;
  const int32_t nc = n.nc, nr = n.nr;
  const uint16_t tile = n.tile;
  // Everything from the record and the world read before the first work-RAM store.
  const uint8_t flags = cpu_pack_flags(cpu);
  wram[S] = flags;
  wram[S - 2] = 0xA3;
  wram[S - 1] = 0xB3;
  world->tile_cursor[0] = 2 * index;
  kv_wram_bank0_put_word(wram, 0x0B3F, uint16_t(2 * nc));
  kv_wram_bank0_put_word(wram, 0x0B3D, uint16_t(32 * nr));
  cpu->a = tile & kKvTileNumberMask;
  cpu->x = uint16_t(2 * index);
  cpu->y = uint8_t(nr);
  // The return address last: the stack may lie on the words just written.
  rts(cpu, wram);
  return cost;
}

// ---- the neighbour step inside a transport run -----------------------------------------------
// The same step as transport_neighbor for the kernel's run, which reaches $B370 a few hundred
// thousand times a frame on the largest map: the record's fields read once before any store
// (the work-RAM stores could otherwise alias them), P packed from the eight flag bytes in one
// load and one multiply, the two coordinate words stored as one, and the return address read
// after them, since the stack may lie on those words.

// The record's flag bytes c z v n i d xf mf lie in that order one after another.
static_assert(offsetof(Interp816, z) == offsetof(Interp816, c) + 1 && offsetof(Interp816, v) == offsetof(Interp816, c) + 2 &&
              offsetof(Interp816, n) == offsetof(Interp816, c) + 3 && offsetof(Interp816, i) == offsetof(Interp816, c) + 4 &&
              offsetof(Interp816, d) == offsetof(Interp816, c) + 5 && offsetof(Interp816, xf) == offsetof(Interp816, c) + 6 &&
              offsetof(Interp816, mf) == offsetof(Interp816, c) + 7);

// Bit j of each flag byte j moved to its place in P (c 0, z 1, v 6, n 7, i 2, d 3, xf 4, mf 5)
// and gathered into the top byte by one multiply: byte j times 2^(56 - 8j + place) lands at
// 56 + place; the products of a byte with another byte's factor land either past bit 63 or
// below bit 56, where all of them together stay below 2^56 and carry nothing up.
constexpr uint8_t kFlagPlace[8] = {0, 1, 6, 7, 2, 3, 4, 5};
constexpr uint64_t kFlagGather = [] {
  uint64_t m = 0;
  for (uint32_t j = 0; j < 8; ++j) m |= uint64_t(1) << (56 - 8 * j + kFlagPlace[j]);
  return m;
}();
constexpr uint64_t kFlagLowBits = 0x0101010101010101ull;
constexpr uint8_t gather_flags(uint64_t bytes) { return uint8_t(((bytes & kFlagLowBits) * kFlagGather) >> 56); }
// Every one of the 256 sets of flags packs as cpu_pack_flags packs it.
constexpr bool gather_matches_pack() {
  for (uint32_t p = 0; p < 256; ++p) {
    uint64_t bytes = 0;
    for (uint32_t j = 0; j < 8; ++j) bytes |= uint64_t(p >> kFlagPlace[j] & 1) << (8 * j);
    if (gather_flags(bytes) != p) return false;
  }
  return true;
}
static_assert(gather_matches_pack());

// The eight flag bytes as one little-endian word (byte 0 c ... byte 7 mf).
inline uint64_t flag_bytes(const Interp816 *cpu) {
  uint64_t bytes;
  std::memcpy(&bytes, reinterpret_cast<const uint8_t *>(cpu) + offsetof(Interp816, c), sizeof bytes);
  return bytes;
}
constexpr uint64_t kDecimalOrIndex8 = uint64_t(0xFF) << 40 | uint64_t(0xFF) << 48;  // d, xf

// The step's stores once its cell is known, S (inside $0002-$1FFD) and P given: the stack
// bytes (P, then the return $B3A3 below it), then $0B3D-$0B40 (row x 32, then column x 2) over
// them where they meet, then the return address read from what is there; the registers it
// leaves (A, X, Y, S and PC, the last instruction the subroutine's RTS) into `r`, the CPU
// record (the register form makes the same stores in its own order). Their fields go one by
// one between the work-RAM stores (byte stores, which may alias them), so that the compiler
// does not gather them into one wide word first.
template <class Regs>
[[gnu::always_inline]] inline void neighbour_publish(KvWorld *world, uint8_t *wram, const NeighbourCell &n, uint32_t S,
                                                     uint8_t p, Regs *r) {
  // The values first, so that few of the cell's stay live across the stores.
  const uint32_t offset = 2 * n.index;
  const uint32_t words = uint32_t(uint16_t(32 * n.nr)) | uint32_t(uint16_t(2 * n.nc)) << 16;
  // The record's fields go one by one between the work-RAM stores (byte stores, which may
  // alias them), so that the compiler does not gather them into one wide word first.
  world->tile_cursor[0] = offset;
  uint8_t *const stack = wram + S;
  stack[0] = p;
  r->x = uint16_t(offset);
  kvle::put16(stack - 2, 0xB3A3);
  r->y = uint8_t(n.nr);
  kvle::put32(wram + 0x0B3D, words);
  r->a = n.tile & kKvTileNumberMask;
  r->sp = uint16_t(S + 2);
  r->pc = uint16_t(kvle::get16(stack + 1) + 1);
}

[[gnu::always_inline]] inline uint32_t neighbor_in_run(KvWorld *world, Interp816 *cpu, uint8_t *wram,
                                                       uint32_t budget) {
  const uint64_t flags = flag_bytes(cpu);
  // What a run can change of the state it was entered in: P (a PLP, REP or SEP), and with
  // it whether a pending IRQ is masked.
  if ((flags & kDecimalOrIndex8) || (cpu->irqWanted && !cpu->i)) return 0;
  const uint32_t dir = cpu->a & 0xFF, S = cpu->sp;
  if (dir > 3 || S - 2 > 0x1FFD - 2) return 0;
  NeighbourCell n;
  if (!neighbour_cell(world, wram, dir, budget, &n)) return 0;
  neighbour_publish(world, wram, n, S, gather_flags(flags), cpu);
  cpu->cyclesUsed = 6;
  return n.cost;
}

}  // namespace

namespace {
// The switch as the sites and the step read it: 0 not read yet, 1 off, 2 on. They read it
// themselves only once it is known, so that they make no call (which would cost them a frame)
// on their way. Relaxed atomic, a plain load: steps may run on more than one thread.
std::atomic<uint8_t> s_neighbor_reference{0};
}  // namespace

// The step's first call: the switch read, then the step.
[[gnu::noinline, gnu::cold]] static uint32_t neighbor_step_first(KvWorld *world, Interp816 *cpu, uint8_t *wram,
                                                                 uint32_t budget) {
  s_neighbor_reference.store(transport_neighbor_reference() ? 2 : 1, std::memory_order_relaxed);
  return KvWorldGuestTransportNeighborStep(world, cpu, wram, budget);
}

// ---- the last cell off the map ------------------------------------------------------------
// Where the kernel's run stops at $B370 for a cell off the map, the dispatcher asks the step
// twice for that same cell (the batch step's chained try, then the next step's kernel try),
// and nothing between them can change it. Whether the cell or its neighbour lies off the map
// is a function of the world's size flags, its anchor (cells[4] and cells[5]), the direction
// and the cell's bytes at $0B85-$0B86 alone (the budget, S and the record are tested on their
// own), so that the last such answer is kept with exactly those as its key: a step whose key
// is the kept one declines at once, whatever changed since, and any other is asked in full.
// Nothing clears it. Per thread: steps may run on more than one.
struct OffMapKey {
  uint64_t world;  // size_480 to size_3840, then cells[4] and cells[5]
  uint64_t cell;   // the bytes at $0B85-$0B86, then the direction
  bool operator==(const OffMapKey &) const = default;
};
static_assert(offsetof(KvWorld, cells) % 2 == 0);
[[gnu::always_inline]] inline OffMapKey off_map_key(const KvWorld *world, const uint8_t *wram, uint32_t dir) {
  uint32_t anchor;
  std::memcpy(&anchor, &world->cells[4], sizeof anchor);
  return {uint64_t(KvWorldGuestSizes(world)) | uint64_t(anchor) << 32,
          uint64_t(kvle::get16(wram + 0x0B85)) | uint64_t(dir) << 16};
}
// No direction is 2^8 or more, so that no step's key is the first one.
thread_local OffMapKey t_off_map = {0, uint64_t(1) << 40};

// The step past the kept answer (its key another): the budget, the cell, the record, then the
// step. Out of line, so that the kept answer's way has no frame.
[[gnu::noinline]] static uint32_t neighbor_step_asked(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget,
                                                      OffMapKey key) {
  const uint32_t dir = cpu->a & 0xFF;
  const NeighbourWays *ways = neighbour_ways(world);
  if (budget < ways->cost[dir]) return 0;
  NeighbourCell n;
  if (!neighbour_at<false>(world, wram, ways, dir, &n)) {
    t_off_map = key;
    return 0;
  }
  if (!cpu_ready(world, cpu, wram)) return 0;
  return transport_neighbor(world, cpu, wram, budget);
}

uint32_t KvWorldGuestTransportNeighborStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  const uint8_t reference = s_neighbor_reference.load(std::memory_order_relaxed);
  if (__builtin_expect(reference == 0, 0)) return neighbor_step_first(world, cpu, wram, budget);
  if (reference == 2 || !world || !cpu || !wram || world->active != 1 || cpu->pc != 0xB370) return 0;
  // The dispatcher asks here at every cell where the kernel's run stopped at $B370, most of
  // them off the map: declined by these tests and the kept answer alone, before the record's
  // state is tested (a decline either way) and before any frame.
  const uint32_t dir = cpu->a & 0xFF, S = cpu->sp;
  if (dir > 3 || S < 0x0002 || S > 0x1FFD) return 0;
  const OffMapKey key = off_map_key(world, wram, dir);
  if (key == t_off_map) return 0;
  return neighbor_step_asked(world, cpu, wram, budget, key);
}

uint32_t KvTransportNeighborInRun(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (transport_neighbor_reference()) return 0;
  return neighbor_in_run(world, cpu, wram, budget);
}

// The site's first call: the switch read, then the site.
[[gnu::noinline, gnu::cold]] static uint32_t neighbor_site_first(KvWorld *world, Interp816 *cpu, uint8_t *wram,
                                                                 const uint8_t *rom, uint32_t rom_size,
                                                                 uint32_t left, bool single) {
  s_neighbor_reference.store(transport_neighbor_reference() ? 2 : 1, std::memory_order_relaxed);
  return KvTransportNeighborSite(world, cpu, wram, rom, rom_size, left, single);
}

uint32_t KvTransportNeighborSite(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                 uint32_t rom_size, uint32_t left, bool single) {
  const uint8_t reference = s_neighbor_reference.load(std::memory_order_relaxed);
  if (__builtin_expect(reference == 0, 0)) return neighbor_site_first(world, cpu, wram, rom, rom_size, left, single);
  if (single || reference == 2) return KV_SITE_STOP;
  const uint32_t cost = neighbor_in_run(world, cpu, wram, left);
  return cost ? cost : KV_SITE_STOP;
}

// The register form reads its rows through s_neighbor_rows: kNeighbourRows once the switch is
// known to be off; until then, and with it on, kClosedRows, whose cost (2^32 - 1) no budget
// but 2^32 - 1 fits and whose spans (0) no cell, so that the form leaves its common path for
// one that reads the switch, and tests nothing more on its way.
constexpr NeighbourWays kClosedWays = [] {
  NeighbourWays ways{};
  for (uint32_t &cost : ways.cost) cost = ~0u;
  return ways;
}();
constexpr NeighbourRows kClosedRows = [] {
  NeighbourRows rows{};
  for (const NeighbourWays *&row : rows.by_bit) row = &kClosedWays;
  return rows;
}();
std::atomic<const NeighbourRows *> s_neighbor_rows{&kClosedRows};

// Whether the switch is off, read once (and the register form's rows opened then).
[[gnu::noinline, gnu::cold]] static bool neighbor_site_open() {
  if (s_neighbor_reference.load(std::memory_order_relaxed) == 0)
    s_neighbor_reference.store(transport_neighbor_reference() ? 2 : 1, std::memory_order_relaxed);
  if (s_neighbor_reference.load(std::memory_order_relaxed) != 1) return false;
  s_neighbor_rows.store(&kNeighbourRows, std::memory_order_relaxed);
  return true;
}

// The register form once its direction, P, budget and S are known to allow the step: the
// cell and the step's effects. With kQuick the cell is rebuilt the quick way, and where that
// puts it off the map on a larger world (or the rows are closed) the rest is left to
// neighbor_site_regs_off_map, out of line, with the cost the step read.
static uint32_t neighbor_site_regs_off_map(KvWorld *world, const uint32_t *cost, uint8_t *wram, KvSiteRegs *regs);
template <bool kQuick>
[[gnu::always_inline]] static inline uint32_t neighbor_site_regs_cell(KvWorld *world, uint8_t *wram, KvSiteRegs *regs,
                                                                      const NeighbourWays *ways, uint32_t dir) {
  NeighbourCell n;
  if (!neighbour_at<kQuick>(world, wram, ways, dir, &n)) {
    if (kQuick && ways->width != 240) return neighbor_site_regs_off_map(world, &ways->cost[dir], wram, regs);
    return KV_SITE_STOP;
  }
  // The registers first, then the work-RAM stores as neighbour_publish makes them, the return
  // address read after them.
  const uint32_t offset = 2 * n.index;
  regs->a = n.tile & kKvTileNumberMask;
  regs->x = uint16_t(offset);
  regs->y = uint8_t(n.nr);
  world->tile_cursor[0] = offset;
  const uint64_t S = regs->sp;
  regs->sp = uint32_t(S + 2);
  uint8_t *const stack = wram + S;
  stack[0] = uint8_t(regs->p);
  kvle::put16(stack - 2, 0xB3A3);
  uint32_t row_word = uint32_t(n.nr) << 5, column_word = uint32_t(n.nc) << 1;
  asm("" : "+r"(row_word), "+r"(column_word));
  std::memcpy(wram + 0x0B3D, &row_word, 2);  // the low halves
  std::memcpy(wram + 0x0B3F, &column_word, 2);
  regs->pc = uint16_t(kvle::get16(stack + 1) + 1);
  regs->last = 6;
  return ways->cost[dir];  // read again here rather than kept
}

// Where the quick rebuild put the cell off the map: the exact rebuild decides. With the rows
// closed, the budget was 2^32 - 1 and the other tests passed: the cell decides once the
// switch is known to be off. Its arguments where the register form has its own, for the jump
// from there.
[[gnu::noipa, gnu::cold]] static uint32_t neighbor_site_regs_off_map(KvWorld *world, const uint32_t *cost,
                                                                     uint8_t *wram, KvSiteRegs *regs) {
  if (*cost == ~0u) {
    if (!neighbor_site_open()) return KV_SITE_STOP;
  } else if (wram[0x0B85] - world->cells[4] != 128 && wram[0x0B86] - world->cells[5] != 128) {
    return KV_SITE_STOP;  // the rebuilds differ only where a byte lies 128 above its anchor
  }
  return neighbor_site_regs_cell<false>(world, wram, regs, neighbour_ways(world), regs->a & 0xFF);
}

// The register form from its budget test on, its direction and P known to allow the step.
static uint32_t neighbor_site_regs_short(KvWorld *world, const uint32_t *cost, uint8_t *wram, KvSiteRegs *regs,
                                         uint32_t left);
template <bool kQuick>
[[gnu::always_inline]] static inline uint32_t neighbor_site_regs_budget(KvWorld *world, uint8_t *wram, KvSiteRegs *regs,
                                                                        uint32_t left, const NeighbourWays *ways,
                                                                        uint32_t dir) {
  if (left < ways->cost[dir])
    return kQuick ? neighbor_site_regs_short(world, &ways->cost[dir], wram, regs, left) : KV_SITE_STOP;
  if (regs->sp - 2 > 0x1FFD - 2) return KV_SITE_STOP;
  // P and S read again where they are needed rather than kept.
  asm("" ::: "memory");
  return neighbor_site_regs_cell<kQuick>(world, wram, regs, ways, dir);
}

// Where the cost did not fit: a decline with the rows open; else the step with them once
// the switch is known to be off.
[[gnu::noipa, gnu::cold]] static uint32_t neighbor_site_regs_short(KvWorld *world, const uint32_t *cost,
                                                                   uint8_t *wram, KvSiteRegs *regs, uint32_t left) {
  if (*cost != ~0u || !neighbor_site_open()) return KV_SITE_STOP;
  return neighbor_site_regs_budget<false>(world, wram, regs, left, neighbour_ways(world), regs->a & 0xFF);
}

uint32_t KvTransportNeighborSiteRegs(KvWorld *world, const Interp816 *cpu, uint8_t *wram, KvSiteRegs *regs,
                                     uint32_t left) {
  // The tests in the order that keeps the fewest values live at once (all of them before
  // any store): P's first, which free the CPU record's pointer. P's D and X clear as the
  // site's code tests them, and I from P for the pending IRQ.
  if (regs->p & 0x18) return KV_SITE_STOP;
  asm("" ::: "memory");  // P read again where the IRQ is pending, rather than kept
  if (cpu->irqWanted && !(regs->p & 0x04)) return KV_SITE_STOP;
  static_assert(std::endian::native == std::endian::little);
  const uint32_t dir = *reinterpret_cast<const uint8_t *>(&regs->a);  // A's low byte
  if (dir > 3) return KV_SITE_STOP;
  const NeighbourWays *ways = neighbour_ways(world, s_neighbor_rows.load(std::memory_order_relaxed));
  return neighbor_site_regs_budget<true>(world, wram, regs, left, ways, dir);
}

// The translated code's form of the step (the switch read once, as the sites read it).
const KvGridStepForm kKvTransportNeighborForm = {
    .column_byte = 0x0B85,
    .row_byte = 0x0B86,
    .words = 0x0B3D,
    .residue = 0xB3A3,
    .tile_mask = kKvTileNumberMask,
    .cost = {kKvTransportHugeCost[0], kKvTransportHugeCost[1], kKvTransportHugeCost[2], kKvTransportHugeCost[3]},
    .small_extra = 2,
    .enabled = neighbor_site_open,
};

// ---- Rows ----------------------------------------------------------------------------------

namespace {
// The neighbour step stands before the Transport kernel (the kernel does not run there).
constexpr KvStageRow kRows[] = {
    {.first = 0xB370,
     .last = 0xB370,
     .before = KV_KERNEL_TRANSPORT,
     .callees = {{"transport_neighbor", KvStageWithoutRom<KvWorldGuestTransportNeighborStep>}}},
};
}  // namespace
extern const KvStageRows kKvNetworkStageRows = {kRows, std::size(kRows)};
