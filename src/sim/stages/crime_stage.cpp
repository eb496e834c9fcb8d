// Crime, centre closeness and zone score.
//
// Index:
//   1. shared helpers
//   2. crime: value, CPU cell, vacant cell, span from the backend
//   3. centre closeness: cell and span
//   4. zone score
#include "sim/stages/crime_stage.h"

#include <iterator>

#include "sim/storage/field_rules.h"
#include "sim/stages/field_stage_guards.h"
#include "sim/world/guest_runtime.h"
#include "sim/world/stage_contract.h"
#include "base/env_switch.h"
#include "snes/wram_word.h"

namespace {

// ---- 1. shared helpers ------------------------------------------------------------------

bool terrain_quality_span_reference() { return KV_SWITCH_ON("KV_TERRAIN_QUALITY_SPAN_REFERENCE"); }

// Takes full map coordinates. World classes 0 and 1 return before anything is written, the bytes
// included. From class 2 the cells hold the whole coordinate and the guest bytes just its low 8
// bits: column 300 is stored as 300 and as 44, which is why zone_score reads the cells for those
// classes.
void current_cell(KvWorld *world, uint8_t *wram, uint32_t column, uint32_t row, bool bytes) {
  if (KvWorldClass(world) < 2) return;
  world->cells[4] = uint16_t(column);
  world->cells[5] = uint16_t(row);
  if (bytes) {
    wram[0x0B85] = uint8_t(column);
    wram[0x0B86] = uint8_t(row);
  }
}

// ---- 2. crime -----------------------------------------------------------------------------

constexpr uint16_t kCrime = 0x9EB0, kCrimeAdvance = 0x9F47;

// The crime pass's cursor (DP+8 column, DP+10 row, half grid), with the frame (DP+0 to
// DP+13), the stack words below S and the guest words the cell writes kept apart.
struct CrimeCell {
  uint32_t c, r, index, hw;
};

bool crime_cursor(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram, CrimeCell *out) {
  const uint32_t D = cpu->dp, S = cpu->sp;
  if (D < 0x0020 || D > 0x1FC0 || S < 0x0100 || S > 0x1FFD) return false;
  // The stack range is the four bytes S - 3 to S. If frame, stack words and guest words
  // overlapped, the writes of crime_effects would destroy values it still has to read, such as the
  // running sum at D + 4, so such a layout is refused and `out` stays unset.
  if (!KvFieldStageApart(D, 14, S - 3, 4) || !KvFieldStageApart(D, 14, 0x0B3D, 4) ||
      !KvFieldStageApart(D, 14, 0x0B85, 2) || !KvFieldStageApart(S - 3, 4, 0x0B3D, 4) ||
      !KvFieldStageApart(S - 3, 4, 0x0B85, 2))
    return false;
  const uint32_t hw = KvWorldFieldWidth(world, 0), hh = KvWorldFieldHeight(world, 0);
  const uint32_t c = kv_wram_bank0_word(wram, D + 8), r = kv_wram_bank0_word(wram, D + 10);
  if (c >= hw || r >= hh) return false;
  *out = {c, r, c + r * hw, hw};
  return true;
}

// The land value, density and police coverage of a half-grid cell, as the crime job's check
// word packs them.
uint32_t crime_source(const KvWorld *world, const CrimeCell &k) {
  // Police coverage has one 16-bit little-endian entry for each 4 x 4 block of half-grid cells.
  // With hw = 60, cell (10, 9) gives q = 2 * 15 + 2 = 32, so bytes 64 and 65 are read.
  const uint32_t q = (k.r / 4) * (k.hw / 4) + k.c / 4;
  const uint16_t police = uint16_t(world->fields[11][2 * q] | world->fields[11][2 * q + 1] << 8);
  return KvFieldCrimeSource(world->fields[0][k.index], world->fields[3][k.index], police);
}

// The cell's effects from its result words (crime value and work word in `w0`).
void crime_effects(KvWorld *world, Interp816 *cpu, uint8_t *wram, const CrimeCell &k, uint32_t w0, bool *carried) {
  const uint32_t D = cpu->dp, S = cpu->sp;
  current_cell(world, wram, 2 * k.c, 2 * k.r, true);
  world->block_index[0] = k.index;
  kv_wram_bank0_put_word(wram, D + 12, uint16_t(w0 >> 8));
  kv_wram_bank0_put_word(wram, D + 0, uint16_t(kv_wram_bank0_word(wram, D + 0) + 1));
  world->block_index[2] = (k.r / 4) * (k.hw / 4) + k.c / 4;
  kv_wram_put_word(wram, 0x0B3F, uint16_t(k.c / 4));
  kv_wram_put_word(wram, 0x0B3D, uint16_t(k.r / 4));
  kv_wram_bank0_put_word(wram, S - 1, uint16_t(k.index));
  kv_wram_bank0_put_word(wram, S - 3, 0x9F0C);
  const uint32_t crime = w0 & 0xFF;
  world->fields[1][k.index] = uint8_t(crime);
  const uint32_t before = kv_wram_bank0_word(wram, D + 4);
  // D + 4 and D + 6 form a 32-bit running total. From 65500, a crime value of 60 gives 65560: the
  // low word becomes 24, carry is set and the high word goes up by one.
  const uint32_t sum = before + crime;
  kv_wram_bank0_put_word(wram, D + 4, uint16_t(sum));
  *carried = sum > 0xFFFF;
  cpu->c = *carried;
  // Signed overflow of the 16-bit addition: both operands have the same sign and the sum has the
  // other. 0x7FF0 + 0x20 = 0x8010 sets it.
  cpu->v = ((~(before ^ crime) & (before ^ sum)) >> 15) & 1;
  // Zero and negative follow the last word written, which is the high word after a carry and the
  // low word otherwise. The accumulator keeps the low word in both cases.
  uint16_t flags_from = uint16_t(sum);
  if (*carried) {
    flags_from = uint16_t(kv_wram_bank0_word(wram, D + 6) + 1);
    kv_wram_bank0_put_word(wram, D + 6, flags_from);
  }
  cpu->a = uint16_t(sum);
  cpu->x = uint16_t(k.index);
  cpu->z = flags_from == 0;
  cpu->n = flags_from >> 15;
  cpu->mf = 0;
  cpu->pc = kCrimeAdvance;
  cpu->cyclesUsed = 3;
}

// The words of the crime job for one cell, as the CPU computes them.
void crime_words(const KvWorld *world, const uint8_t *wram, const CrimeCell &k, uint32_t out[3]) {
  KvFieldCrimeWords(crime_source(world, k), kv_wram_word(wram, 0x0C71), out);
}

// ---- 3. centre closeness -------------------------------------------------------------------

constexpr uint16_t kCloseness = 0xA25C, kClosenessAdvance = 0xA288, kClosenessDone = 0xA298;

struct Closeness {
  uint32_t c, r, w, h;
  int32_t cc, cr;   // the centre in half-grid units
  uint32_t k;       // half-grid steps per quarter point
  bool wide;        // 16-bit counters (3840 x 3200)
};

bool closeness_cursor(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram, Closeness *out) {
  const uint32_t D = cpu->dp, S = cpu->sp;
  if (D < 0x0020 || D > 0x1FC0 || S < 0x0100 || S > 0x1FFD) return false;
  if (!KvFieldStageApart(D, 8, S - 1, 2) || !KvFieldStageApart(D, 8, 0x0B3D, 4) ||
      !KvFieldStageApart(S - 1, 2, 0x0B3D, 4))
    return false;
  Closeness k;
  k.w = KvWorldFieldWidth(world, 12);
  k.h = KvWorldFieldHeight(world, 12);
  k.wide = KvWorldClass(world) == 5;
  // The counters are bytes except in class 5, where they are words. The wrong width would pick up
  // a neighbouring byte or cut a large column short.
  k.c = k.wide ? kv_wram_bank0_word(wram, D) : wram[D];
  k.r = k.wide ? kv_wram_bank0_word(wram, D + 2) : wram[D + 2];
  if (k.c >= k.w || k.r >= k.h) return false;
  if (KvWorldClass(world) < 2) {
    k.cc = wram[0x0BAB];
    k.cr = wram[0x0BAC];
  } else if (world->centre_valid == 1) {
    k.cc = world->centre_column / 2;
    k.cr = world->centre_row / 2;
  } else {
    // Without a valid centre the middle of the map is used. The divisor is 4 because the result is
    // in half-grid units: a width of 240 gives 60, the middle of 120 half-grid columns.
    k.cc = int32_t(KvWorldWidth(world) / 4);
    k.cr = int32_t(KvWorldHeight(world) / 4);
  }
  // Integer form of width / 120: 120 gives 262200 >> 18 = 1, 240 gives 2 and 3840 gives 32. A
  // width below 120 would give 0, so both callers refuse k = 0 before closeness_term divides by
  // it.
  k.k = (KvWorldWidth(world) * 2185) >> 18;
  *out = k;
  return true;
}

// t = 4 x min(distance / k, 32) of the cell (c, r); *near = the quotient is at most 16.
uint32_t closeness_term(const Closeness &k, uint32_t c, uint32_t r, bool *near) {
  // One closeness cell spans four half-grid steps, hence the factor 4. With the centre at (30, 25)
  // and k = 1, cell (5, 5) is 10 + 5 = 15 steps away, so t = 60 and the stored value is 64 - 60 =
  // 4. From 32 steps on t stays at 128, which makes -64 the lowest value.
  const int32_t dr = k.cr - int32_t(4 * r), dc = k.cc - int32_t(4 * c);
  const uint32_t dist = uint32_t(dr < 0 ? -dr : dr) + uint32_t(dc < 0 ? -dc : dc);
  const uint32_t q = dist / k.k;
  *near = q <= 16;
  return 4 * (q < 32 ? q : 32);
}

// The state one closeness cell leaves before its advance. The game's cell bytes $0B85/$0B86
// are left alone, as the world hook does for this loop (whether the game's loop writes them
// is not settled without an image).
void closeness_state(KvWorld *world, Interp816 *cpu, uint8_t *wram, const Closeness &k, uint32_t c, uint32_t r,
                     uint32_t t) {
  const uint32_t index = c + r * k.w;
  current_cell(world, wram, 8 * c, 8 * r, false);
  kv_wram_bank0_put_word(wram, cpu->dp + 6u, uint16_t(t));
  kv_wram_put_word(wram, 0x0B3F, uint16_t(c));
  kv_wram_put_word(wram, 0x0B3D, uint16_t(r));
  kv_wram_bank0_put_word(wram, cpu->sp - 1u, 0xA273);
  world->block_index[2] = index;
  cpu->x = uint16_t(2 * index);
  cpu->v = 0;
}

// Values are signed 16-bit numbers stored low byte first, so -64 is written as C0 FF. zone_score
// reads them back the same way.
void put_closeness_value(KvWorld *world, uint32_t index, uint16_t v) {
  world->fields[12][2 * index] = uint8_t(v);
  world->fields[12][2 * index + 1] = uint8_t(v >> 8);
}

}  // namespace

// Runs one cell's arithmetic without a world or a processor. `offset` takes the place of the guest
// word at $0C71, and the low byte of the first result word is the crime value that crime_effects
// would store.
uint32_t KvCrimeValue(uint32_t land, uint32_t density, uint32_t police, int16_t offset) {
  uint32_t out[3];
  KvFieldCrimeWords(KvFieldCrimeSource(uint8_t(land), uint8_t(density), uint16_t(police)), uint16_t(offset), out);
  return out[0] & 0xFF;
}

// ---- 2. crime ---------------------------------------------------------------------------------

uint32_t vacant_crime_cell(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  // Handles a cell whose land value is zero: its crime becomes 0, and the running total and the
  // count at D + 0 are left alone. All tests come before the first write, so a return of 0 means
  // nothing changed. The budget must exceed 54 cycles although 42 are charged, with 2 more on each
  // side when the direct page is not page-aligned.
  if (!KvFieldStageReady(world, cpu, wram) || cpu->pc != kCrime) return 0;
  CrimeCell k;
  if (!crime_cursor(world, cpu, wram, &k) || world->fields[0][k.index] != 0) return 0;
  const uint32_t d = (cpu->dp & 0xFF) ? 1 : 0;
  if (budget <= 54 + 2 * d) return 0;
  current_cell(world, wram, 2 * k.c, 2 * k.r, true);
  world->block_index[0] = k.index;
  world->fields[1][k.index] = 0;
  kv_wram_put_word(wram, 0x0B3D, uint16_t(k.r));
  kv_wram_put_word(wram, 0x0B3F, uint16_t(k.c));
  kv_wram_bank0_put_word(wram, cpu->sp - 1u, 0x9EB9);
  // The low byte is zero while the high byte still comes from the index: index 0x1234 leaves
  // 0x1200. Unlike crime_effects, this path ends with an 8-bit accumulator.
  cpu->a = uint16_t(k.index & 0xFF00);
  cpu->x = uint16_t(k.index);
  cpu->c = 0;
  cpu->z = 1;
  cpu->n = 0;
  cpu->mf = 1;
  cpu->pc = kCrimeAdvance;
  cpu->cyclesUsed = 5;
  return 42 + 2 * d;
}

uint32_t crime_cell(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (!KvFieldStageReady(world, cpu, wram) || cpu->pc != kCrime || budget < 400) return 0;
  CrimeCell k;
  if (!crime_cursor(world, cpu, wram, &k)) return 0;
  if (world->fields[0][k.index] == 0) return vacant_crime_cell(world, cpu, wram, budget);
  const uint32_t d = (cpu->dp & 0xFF) ? 1 : 0;
  uint32_t w[3];
  crime_words(world, wram, k, w);
  bool carried;
  crime_effects(world, cpu, wram, k, w[0], &carried);
  // The low half of w[1] is the base cost and the high half is what an unaligned direct page adds.
  // If w[1] were 0x00090100, an unaligned page with a carry would cost 256 + 9 + 12 + 1 = 278
  // cycles.
  return (w[1] & 0xFFFF) + d * (w[1] >> 16) + (carried ? 12 + d : 3);
}

// Processes many cells in one call, using result words the backend supplies for the whole field,
// three per half-grid cell, under the current $0C71 word. Each turn finishes one cell and then
// runs the advance step, which must bring the PC back to kCrime for the loop to go on. A refusal
// part-way still returns the cycles of the work already done.
uint32_t crime_field_span(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (!KvFieldStageReady(world, cpu, wram) || cpu->pc != kCrime) return 0;
  const KvStencilBackend *backend = KvWorldGuestStencilBackend();
  if (!backend->crime_data) return 0;
  const uint16_t key = kv_wram_word(wram, 0x0C71);
  const uint32_t *words = backend->crime_data(backend->context, world, key);
  if (!words) return 0;
  static const KvDispatchStepFn advance = KvDispatchDefaultStage("spatial_advance");
  uint32_t spent = 0;
  while (cpu->pc == kCrime) {
    const uint32_t D = cpu->dp, S = cpu->sp;
    if (D < 0x0020 || D > 0x1FC0 || S < 0x1004 || S > 0x1FFF || !KvFieldStageApart(S - 3, 4, D, 35)) break;
    CrimeCell k;
    if (!crime_cursor(world, cpu, wram, &k)) break;
    const uint32_t left = budget - spent;
    if (world->fields[0][k.index] == 0) {
      const uint32_t r = vacant_crime_cell(world, cpu, wram, left);
      if (!r) break;
      spent += r;
    } else {
      const uint32_t *w = words + 3 * size_t(k.index);
      // The third word records the inputs the result was computed from. If land value, density or
      // police coverage has changed since, the result is stale, and the span stops before touching
      // this cell.
      if (w[2] != crime_source(world, k)) break;
      const uint32_t d = (D & 0xFF) ? 1 : 0;
      // The carry is predicted from the same sum crime_effects will form, because the exact cost
      // must be known before any state is written; a cell that does not fit is left whole for a
      // later call.
      const bool carries = kv_wram_bank0_word(wram, D + 4) + (w[0] & 0xFF) > 0xFFFF;
      const uint32_t cost = (w[1] & 0xFFFF) + d * (w[1] >> 16) + (carries ? 12 + d : 3);
      if (left < cost) break;
      bool carried;
      crime_effects(world, cpu, wram, k, w[0], &carried);
      spent += cost;
      KvWorldGuestAddCells(0, 0, 0, 1, 0);
    }
    // The cell is already complete here. If the advance step is absent or declines, the PC stays
    // at kCrimeAdvance and the cycles spent so far are still returned.
    const uint32_t r = advance ? advance(world, cpu, wram, nullptr, budget - spent) : 0;
    if (!r) break;
    spent += r;
  }
  return spent;
}

// ---- 3. centre closeness ------------------------------------------------------------------------

uint32_t terrain_quality_cell(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (!KvFieldStageReady(world, cpu, wram) || cpu->pc != kCloseness || !cpu->mf || budget < 140) return 0;
  Closeness k;
  if (!closeness_cursor(world, cpu, wram, &k) || k.k == 0) return 0;
  const uint32_t d = (cpu->dp & 0xFF) ? 1 : 0;
  bool near;
  const uint32_t t = closeness_term(k, k.c, k.r, &near);
  const uint16_t value = uint16_t(64 - int32_t(t));
  closeness_state(world, cpu, wram, k, k.c, k.r, t);
  put_closeness_value(world, k.c + k.r * k.w, value);
  cpu->a = value;
  // Carry acts as "no borrow" for 64 - t: a quotient of 16 gives t = 64 and value 0 with carry
  // set, while 17 gives -4 with carry clear.
  cpu->c = near;
  cpu->z = value == 0;
  cpu->n = value >> 15;
  cpu->mf = 1;
  cpu->pc = kClosenessAdvance;
  cpu->cyclesUsed = 3;
  return 95 + 9 * d;
}

uint32_t terrain_quality_span(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (!KvFieldStageReady(world, cpu, wram) || cpu->pc != kCloseness || !cpu->mf) return 0;
  if (terrain_quality_span_reference()) return 0;
  const uint32_t D = cpu->dp, S = cpu->sp;
  if (D < 0x1000 || D > 0x1FC0 || S < 0x1008 || S > 0x1FFD || !KvFieldStageApart(S - 2, 3, D, 8)) return 0;
  const uint32_t d = (D & 0xFF) ? 1 : 0;
  Closeness k;
  if (budget < 216 + 22 * d || !closeness_cursor(world, cpu, wram, &k)) return 0;
  // Just powers of two are taken here. A width of 360 gives k = 3, which this span declines, while
  // terrain_quality_cell accepts any k but 0.
  if (k.k == 0 || (k.k & (k.k - 1)) != 0) return 0;
  uint32_t c = k.c, r = k.r, spent = 0, cells = 0, lc = 0, lr = 0, t = 0;
  uint16_t value = 0;
  for (;;) {
    const bool row_end = c + 1 == k.w, last_row = r + 1 == k.h;
    // Each cost covers the cell and its advance: within a row, at a row's end, or at the end of
    // the field. A cell is started only if its whole cost fits, so `spent` never passes `budget`
    // and the subtraction cannot wrap.
    const uint32_t cost = !row_end ? 108 + 11 * d : !last_row ? 123 + 14 * d : 119 + 13 * d;
    if (budget - spent < cost) break;
    bool near;
    t = closeness_term(k, c, r, &near);
    value = uint16_t(64 - int32_t(t));
    put_closeness_value(world, c + r * k.w, value);
    spent += cost;
    ++cells;
    lc = c;
    lr = r;
    if (!row_end) {
      ++c;
    } else if (last_row) {
      break;
    } else {
      c = 0;
      ++r;
    }
  }
  if (!cells) return 0;
  // The field values were stored during the loop, but the guest words and registers would be
  // overwritten by each following cell, so they are written once, for the last cell done.
  closeness_state(world, cpu, wram, k, lc, lr, t);
  auto put_counter = [&](uint32_t at, uint32_t v) {
    if (k.wide) kv_wram_bank0_put_word(wram, at, uint16_t(v));
    else wram[at] = uint8_t(v);
  };
  const uint32_t nc = lc + 1;
  put_counter(D + 2, lr);  // the span may have crossed rows
  put_counter(D, nc);
  uint32_t a = nc;
  KvFieldStageCompare8(cpu, nc, k.w);
  cpu->pc = kCloseness;
  cpu->cyclesUsed = 3;
  // At a row's end the row counter is compared too, and this second comparison decides the final
  // flags. If rows remain, the column restarts at 0; otherwise the PC moves to the exit.
  if (nc == k.w) {
    const uint32_t nr = lr + 1;
    put_counter(D + 2, nr);
    a = nr;
    KvFieldStageCompare8(cpu, nr, k.h);
    if (nr < k.h) {
      put_counter(D, 0);
      cpu->cyclesUsed = uint8_t(3 + d);
    } else {
      cpu->pc = kClosenessDone;
      cpu->cyclesUsed = 2;
    }
  }
  // An 8-bit load replaces just the low byte, so the high byte of the last value survives: value
  // 0xFFC0 with next column 7 leaves 0xFF07.
  cpu->a = uint16_t((value & 0xFF00) | (a & 0xFF));
  cpu->mf = 1;
  return spent;
}

// ---- 4. zone score ---------------------------------------------------------------------------------

uint32_t zone_score(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  // Serves three entry points, chosen by PC, with a 16-bit accumulator. $9A31 turns a non-zero
  // accumulator into 0 and zero into -1000. The other two give a floor result when the accumulator
  // is zero, and otherwise look up the current cell: $99D2 scores land value against field 2,
  // $9A0E fetches the centre closeness.
  if (!KvFieldStageReady(world, cpu, wram) || cpu->mf || budget < 140) return 0;
  const uint16_t pc = cpu->pc;
  if (pc != 0x99D2 && pc != 0x9A0E && pc != 0x9A31) return 0;
  const uint32_t S = cpu->sp;
  if (S < 0x0100 || S > 0x1FFD || !KvFieldStageApart(S - 1, 2, 0x0B3D, 4)) return 0;
  if (pc == 0x9A31) {
    cpu->c = 1;
    const bool some = cpu->a != 0;
    cpu->a = cpu->y = some ? 0 : uint16_t(-1000);
    cpu->z = some;
    cpu->n = !some;
    cpu->pc = 0x9A3D;
    cpu->cyclesUsed = 2;
    return some ? 13 : 11;
  }
  constexpr uint16_t kFloor = uint16_t(-3000);
  if (cpu->a == 0) {
    cpu->c = 1;
    cpu->y = kFloor;
    if (pc == 0x99D2) {
      cpu->a = kFloor;
      cpu->z = 0;
      cpu->n = 1;
      cpu->pc = 0x99DD;
      cpu->cyclesUsed = 2;
      return 11;
    }
    // At $9A0E the accumulator stays 0 and just Y receives -3000, whereas $99D2 puts the floor in
    // both.
    cpu->z = 1;
    cpu->n = 0;
    cpu->pc = 0x9A30;
    cpu->cyclesUsed = 3;
    return 9;
  }
  int32_t column, row;
  if (KvWorldClass(world) >= 2) {
    column = world->cells[4];
    row = world->cells[5];
  } else {
    column = wram[0x0B85];
    row = wram[0x0B86];
  }
  if (!KvWorldContains(world, column, row)) return 0;
  const bool half = pc == 0x99D2;
  const uint32_t shift = half ? 1 : 3;
  // On a 120-wide map, cell (50, 33) becomes (25, 16) and index 985 in the half grid, or (6, 4)
  // and index 66 in the eighth grid.
  const uint32_t c = uint32_t(column) >> shift, r = uint32_t(row) >> shift;
  const uint32_t index = c + r * (KvWorldWidth(world) >> shift);
  world->block_index[half ? 0 : 2] = index;
  kv_wram_put_word(wram, 0x0B3F, uint16_t(c));
  kv_wram_put_word(wram, 0x0B3D, uint16_t(r));
  kv_wram_bank0_put_word(wram, S - 1, half ? 0x99E7 : 0x9A27);
  cpu->y = kFloor;
  cpu->c = 1;
  if (!half) {
    const uint16_t v = uint16_t(world->fields[12][2 * index] | world->fields[12][2 * index + 1] << 8);
    cpu->a = v;
    cpu->x = uint16_t(2 * index);
    cpu->c = 0;
    cpu->z = v == 0;
    cpu->n = v >> 15;
    cpu->pc = 0x9A30;
    cpu->cyclesUsed = 6;
    return 59;
  }
  const uint32_t L = world->fields[0][index], R = world->fields[2][index];
  // The difference is floored at 0 before scaling, as unsigned subtraction would wrap. L = 100 and
  // R = 40 give 1920 and a score of -1080; L = 250 and R = 10 give 7680, capped at 6000, and a
  // score of 3000.
  const uint32_t raw = L < R ? 0 : (L - R) * 32;
  const uint16_t score = uint16_t(int32_t(raw < 6000 ? raw : 6000) - 3000);
  cpu->a = cpu->y = score;
  cpu->x = uint16_t(index);
  // `raw` is a multiple of 32 unless capped at 6000, so it steps from 2976 to 3008 and never
  // equals 3000. That makes this test the "no borrow" of the subtraction, and lets zero be cleared
  // without a test.
  cpu->c = raw > 2976;
  cpu->z = 0;
  cpu->v = 0;
  cpu->n = raw <= 2976;
  cpu->pc = 0x99DD;
  cpu->cyclesUsed = 2;
  return 84 + (L < R ? 1 : 0) + (raw > 6000 ? 2 : 0);
}

// ---- Rows ----------------------------------------------------------------------------------

namespace {
// The row's address range also takes in addresses between the three entry points, so this
// predicate narrows it to the exact ones.
bool score_site(uint32_t pc) { return pc == 0x99D2 || pc == 0x9A0E || pc == 0x9A31; }
constexpr KvStageRow kRows[] = {
    {.first = 0x99D2, .last = 0x9A31, .at = score_site, .callees = {{"zone_score", KvStageWithoutRom<zone_score>}}},
    {.first = 0x9EB0,
     .last = 0x9EB0,
     .callees = {{"crime_field_span", KvStageWithoutRom<crime_field_span>},
                 {"crime_cell", KvStageWithoutRom<crime_cell>},
                 {"vacant_crime_cell", KvStageWithoutRom<vacant_crime_cell>}}},
    {.first = 0xA25C,
     .last = 0xA25C,
     .callees = {{"terrain_quality_span", KvStageWithoutRom<terrain_quality_span>},
                 {"terrain_quality_cell", KvStageWithoutRom<terrain_quality_cell>}}},
};
}  // namespace
// A const object at namespace scope has internal linkage by default in C++; `extern` makes the
// table visible to other translation units.
extern const KvStageRows kKvCrimeStageRows = {kRows, std::size(kRows)};
