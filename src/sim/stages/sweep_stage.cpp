// The sweep and field stages.
//
// Index:
//   1. the tile sweep cell ($82AC)
//   2. the half-grid field passes ($88FA, $9B7A, $B676)
//   3. the 16-bit field passes ($8924, $9C22)
//   4. the field stage entry
#include "sim/stages/sweep_stage.h"

#include <atomic>
#include <iterator>

#include "sim/stages/field_stage_guards.h"
#include "sim/world/guest_runtime.h"
#include "sim/world/stage_contract.h"
#include "sim/world/sweep_cell.h"
#include "sim/world/world_hook.h"
#include "base/env_switch.h"
#include "snes/le_bytes.h"
#include "snes/wram_word.h"

namespace {

constexpr uint32_t kPropertiesOffset = 0x184EB;

bool ready(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram) {
  return world && cpu && wram && world->active == 1 && KvCpuStateByte(cpu->k) == 3 && KvFieldStageRunning(cpu);
}

// An 8-bit compare of `value` with `limit` (both below 256 here): C, Z and N.
void compare8(Interp816 *cpu, uint32_t value, uint32_t limit) {
  const uint8_t t = uint8_t(value - limit);
  cpu->c = value >= limit;
  cpu->z = t == 0;
  cpu->n = t >> 7;
}

// ---- 1. tile sweep ------------------------------------------------------------------------

// The reference switch (KvWorldSweepReference) as one byte for the cell step to test: 0 off,
// 1 on, -1 until the first step read it.
std::atomic<int8_t> s_reference{-1};
[[gnu::noinline, gnu::cold]] bool reference_first() {
  const bool on = KvWorldSweepReference();
  s_reference.store(on, std::memory_order_relaxed);
  return on;
}
inline bool reference() {
  const int8_t v = s_reference.load(std::memory_order_relaxed);
  return v != 0 && (v > 0 || reference_first());
}

// One cell the step takes (its tile word t and the work's class e, the guards passed): the
// cell's work and the advance, PC left at the loop head or past the pass; its guest cycles.
template <bool kBigRows>
[[gnu::always_inline]] inline uint32_t sweep_cell_take(KvWorld *__restrict world, Interp816 *__restrict cpu,
                                                       uint8_t *__restrict wram, uint32_t D, uint32_t S, uint32_t c,
                                                       uint32_t r, uint32_t W, uint32_t H, bool large, uint16_t t,
                                                       uint32_t e) {
  // 1.-2. REP #$20 at $82AC and the cell's work from $82AE to $8341 (its registers into the
  // record). On the larger classes the step also puts the cell into the world's current cell
  // and $0B85/$0B86; the world hook's advance (3.) puts the next cell there after every write
  // of the work, so those stores are left to it.
  const uint32_t cycles = KvWorldSweepCellWrites(world, cpu, wram, D, S, c, r, W, t, e);
  // 3. SEP #$20 at $8341 (m ends set).
  cpu->mf = 1;
  cpu->cyclesUsed = 3;
  if (large) {
    // The world hook at $8343 advances the scan and sets PC.
    // The hook's advance (KvWorldSweepAdvance) with the cell and the geometry at hand: the
    // next cell into the world's cursor, its current cell and $0B85/$0B86 (in the permuted
    // order its tile offset into D's word as well); the pass ends after its last cell.
    uint32_t next_c, next_r;
    bool more;
    if (!kBigRows && world->scan_order == 1) {
      more = KvWorldAdvancePermutedScanFrom(world, c, r, W, H);
      next_c = world->scan_column;
      next_r = world->scan_row;
      if (more) kvle::put16(wram + D, uint16_t((next_r * W + next_c) * 2));
    } else {
      // Row order: the next column, or column 0 of the next row.
      next_c = c + 1;
      next_r = r;
      if (next_c == W) next_c = 0, ++next_r;
      more = next_r < H;
      world->scan_column = uint16_t(next_c);
      world->scan_row = uint16_t(next_r);
    }
    world->cells[4] = uint16_t(next_c);
    world->cells[5] = uint16_t(next_r);
    wram[0x0B85] = uint8_t(next_c);
    wram[0x0B86] = uint8_t(next_r);
    cpu->pc = more ? 0x82AC : 0x835D;
    return cycles + 6;
  }
  // 4. The guest's own advance on the 240 x 200 world (the work's A, high byte 0, takes the
  // column or row; the compare sets C, Z and N).
  const uint32_t next_c = c + 1;
  wram[0x0B85] = uint8_t(next_c);
  if (next_c < W) {
    cpu->a = uint16_t(next_c);
    compare8(cpu, next_c, W);
    cpu->pc = 0x82AC;
    return cycles + 23;
  }
  const uint32_t next_r = r + 1;
  wram[0x0B86] = uint8_t(next_r);
  cpu->a = uint16_t(next_r);
  compare8(cpu, next_r, H);
  if (next_r < H) {
    wram[0x0B85] = 0;
    cpu->pc = 0x82AC;
    cpu->cyclesUsed = 4;
    return cycles + 42;
  }
  cpu->pc = 0x835D;
  return cycles + 36;
}

// The counters the cell's work reads and writes ($0E23-$0E2A) lie apart from the pushed
// return address (S - 1, S) and D's word, and D's word apart from $0B85/$0B86 (written after
// it by the advance).
inline bool sweep_run_apart(uint32_t D, uint32_t S) {
  return KvFieldStageApart(D, 2, 0x0E23, 8) && KvFieldStageApart(S - 1, 2, 0x0E23, 8) &&
         KvFieldStageApart(D, 2, 0x0B85, 2);
}

// Inlined into its four entries, which are flattened: the cell's work, the world hook's
// advance and the scan step are other files' functions, each a call of its own otherwise, at
// every cell.
// The pointers are restricted: the record, the world and work RAM are distinct objects, and
// without it every work-RAM byte store would make the compiler read the world's size flags,
// cursor and the CPU record again.
// kAtHead: the caller has checked that cpu is not null, PC is $82AC and S lies in
// $0108-$1FFD (the Sweep kernel's loop head), which imply this step's own tests of them.
// kBigRows: the world is 3840 x 3200 (size_3840) in row order, its geometry constants.
template <bool kAtHead, bool kBigRows>
[[gnu::always_inline]] inline uint32_t sweep_cell_in(KvWorld *__restrict world, Interp816 *__restrict cpu,
                                                     uint8_t *__restrict wram, const uint8_t *__restrict rom,
                                                     uint32_t rom_size, uint32_t budget) {
  if ((!kBigRows && !world) || (!kAtHead && !cpu) || !wram || !rom || reference()) return 0;
  // The property table is read only where the image it is read from holds it.
  if (rom_size < kPropertiesOffset + 1024) return 0;
  // D from $0020 to $1FDC: the entry's $1FE0 and what the cell's work asks (its direct-page
  // words in the low 8 KiB, up to D + 35); S from 1 to $1FFF (the return address the work
  // pushes at S - 1 and S lies in work RAM).
  // (Byte loads for K and DB, so that the compiler does not fold them with PC into one wide
  // load that would wait for the previous cell's stores of PC and the flags.)
  const uint32_t D = cpu->dp, S = cpu->sp;
  if (world->active != 1 || KvCpuStateByte(cpu->k) != 3 || KvCpuStateByte(cpu->db) != 3 ||
      (!kAtHead && (cpu->pc != 0x82AC || S - 1 >= 0x1FFF)) || D - 0x0020 > 0x1FFF - 35 - 0x0020 || budget < 256 ||
      !KvFieldStageRunning(cpu))
    return 0;
  const KvWorldGeometry g = kBigRows ? KvWorldGeometry{4, 3840, 3200} : KvWorldGeometryOf(world);
  const uint32_t W = g.width, H = g.height;
  const bool large = g.shift >= 1;
  uint32_t c = large ? world->scan_column : wram[0x0B85];
  uint32_t r = large ? world->scan_row : wram[0x0B86];
  if (c >= W || r >= H) return 0;
  // D's word byte by byte: its writer (the guest's code, or a caller) may have stored it one
  // byte at a time just before, and a 16-bit load would wait for both stores to retire.
  uint32_t index = r * W + c;
  if (KvCpuStateByte(wram[D]) != uint8_t(index * 2) || KvCpuStateByte(wram[D + 1]) != uint8_t(index * 2 >> 8)) return 0;
  uint16_t t = world->tiles[index];
  uint8_t p = rom[kPropertiesOffset + (t & kKvTileNumberMask)];
  // The work's class, 0 for a tile number left to the game.
  uint32_t e = KvWorldSweepCellClass(t, p);
  if ((e == 0) | (p & 0x71)) return 0;
  // A run of cells: after each one the loop head holds again (PC $82AC, m set, the same D, S,
  // K, DB and CPU state), so the next cell is the one a step of its own would take with the
  // budget left; the run ends where that step would decline (a budget below a cell's
  // greatest cost, a cell left to the game or a cell pointer that disagrees) or the pass
  // ends.
  uint32_t spent = 0;
  if (large && sweep_run_apart(D, S)) {
    // On the larger worlds, with neither the pushed return address nor D's word on the
    // counters and D's word off $0B85/$0B86: a cell's work and advance write the same words
    // at every cell, its counter apart from them, and leave D's word the next cell's pointer.
    // A cell before the run's last leaves nothing the last does not write again but its
    // count, so it does only that; the last does the whole work.
    const uint32_t d_cost = ((D & 0xFF) != 0 ? 3 : 0) + 6;
    // The next cell's tile word, property and class: false where the step leaves it.
    auto next_cell = [&](uint32_t at, uint16_t &next_t, uint32_t &next_e) {
      next_t = world->tiles[at];
      const uint8_t q = rom[kPropertiesOffset + (next_t & kKvTileNumberMask)];
      next_e = KvWorldSweepCellClass(next_t, q);
      return (next_e != 0) & ((q & 0x71) == 0);
    };
    auto count = [&](uint32_t class_entry) {
      uint8_t *const counter = wram + (class_entry >> 16);
      kvle::put16(counter, uint16_t(kvle::get16(counter) + ((class_entry >> 8) & 1)));
    };
    const uint32_t left = budget - 256;  // a cell is taken with 256 cycles or more left
    if (!kBigRows && world->scan_order == 1) {
      for (;;) {
        const uint32_t cost = (e & 0xFF) + d_cost;
        if (spent + cost > left) break;
        // The last cell's advance sets the cursor again from the same cell.
        if (!KvWorldAdvancePermutedScanFrom(world, c, r, W, H)) break;
        const uint32_t next_c = world->scan_column, next_r = world->scan_row;
        uint16_t next_t;
        uint32_t next_e;
        if (!next_cell(next_r * W + next_c, next_t, next_e)) break;
        count(e);
        spent += cost;
        c = next_c, r = next_r, t = next_t, e = next_e;
      }
    } else {
      // Row order: the next cell is the next index, to the map's end.
      const uint32_t end = W * H;
      for (;;) {
        const uint32_t cost = (e & 0xFF) + d_cost;
        if (spent + cost > left || index + 1 == end) break;
        uint16_t next_t;
        uint32_t next_e;
        if (!next_cell(index + 1, next_t, next_e)) break;
        count(e);
        spent += cost;
        ++index, t = next_t, e = next_e;
      }
      r = index / W;
      c = index - r * W;
    }
    return spent + sweep_cell_take<kBigRows>(world, cpu, wram, D, S, c, r, W, H, large, t, e);
  }
  for (;;) {
    spent += sweep_cell_take<kBigRows>(world, cpu, wram, D, S, c, r, W, H, large, t, e);
    if (cpu->pc != 0x82AC || budget - spent < 256) return spent;
    c = large ? world->scan_column : wram[0x0B85];
    r = large ? world->scan_row : wram[0x0B86];
    if (c >= W || r >= H) return spent;
    index = r * W + c;
    if (KvCpuStateByte(wram[D]) != uint8_t(index * 2) || KvCpuStateByte(wram[D + 1]) != uint8_t(index * 2 >> 8))
      return spent;
    t = world->tiles[index];
    p = rom[kPropertiesOffset + (t & kKvTileNumberMask)];
    e = KvWorldSweepCellClass(t, p);
    if ((e == 0) | (p & 0x71)) return spent;
  }
}

// The step, and at the loop head where it declines the cell the caller's `declined`: each
// one for any world and one for the largest world in row order (functions of their own, so
// that the compiler keeps the constant geometry apart from the other's).
template <bool kBigRows>
[[gnu::flatten, gnu::noinline]] uint32_t sweep_cell_any(KvWorld *world, Interp816 *cpu, uint8_t *wram,
                                                       const uint8_t *rom, uint32_t rom_size, uint32_t budget) {
  return sweep_cell_in<false, kBigRows>(world, cpu, wram, rom, rom_size, budget);
}

template <bool kBigRows>
[[gnu::flatten, gnu::noinline]] uint32_t sweep_cell_at_head(KvWorld *world, Interp816 *cpu, uint8_t *wram,
                                                           const uint8_t *rom, uint32_t rom_size, uint32_t budget,
                                                           KvSweepDeclined declined) {
  if (const uint32_t r = sweep_cell_in<true, kBigRows>(world, cpu, wram, rom, rom_size, budget)) return r;
  return declined(world, cpu, wram, rom, budget);
}

// ---- 2. half-grid field passes ------------------------------------------------------------

// The common tail of a pass that processed at least one cell.
void finish_pass(KvWorld *world, Interp816 *cpu, bool use_index, uint32_t next, uint32_t size, bool small,
                 uint16_t exit_pc) {
  const bool end = next == size;
  if (use_index) world->field_index = next;
  cpu->x = uint16_t(next);
  cpu->z = cpu->c = end;
  cpu->n = small && !end;
  cpu->cyclesUsed = end ? 2 : 3;
  if (end) cpu->pc = exit_pc;
}

}  // namespace

uint32_t KvFieldSweep(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (KV_SWITCH_ON("KV_FIELD_SWEEP_REFERENCE")) return 0;
  if (!ready(world, cpu, wram) || !cpu->mf || cpu->dp < 0x0020 || cpu->dp > 0x1FC0) return 0;
  const uint16_t pc = cpu->pc;
  if (pc != 0x88FA && pc != 0x9B7A && pc != 0xB676) return 0;
  const bool small = KvWorldClass(world) < 2;
  const uint32_t size = KvWorldFieldSizeWorld(world, 0);
  const uint32_t start = small ? cpu->x : world->field_index;
  if (start >= size || uint16_t(start) != cpu->x) return 0;
  const uint32_t s = small ? 3 : 0;
  const uint32_t d = (cpu->dp & 0xFF) ? 1 : 0;
  uint8_t *const f0 = world->fields[0], *const f3 = world->fields[3], *const f4 = world->fields[4];
  const uint8_t *const f14 = world->fields[14];
  uint32_t i = start, spent = 0;
  switch (pc) {
    case 0x9B7A:
      for (; i < size; ++i) {
        const uint8_t g = f14[i];
        const uint32_t cost = 20 + (g >= 128) + s - (i + 1 == size);
        if (budget - spent < cost) break;
        const uint8_t v = g >= 128 ? 255 : uint8_t(2 * g);
        f3[i] = v;
        cpu->a = uint16_t((cpu->a & 0xFF00) | v);
        spent += cost;
      }
      break;
    case 0x88FA:
      for (; i < size; ++i) {
        const uint8_t g = f4[i];
        const uint32_t cost = (g == 0 ? 13 : g < 24 ? 24 : g < 200 ? 33 : 32) + s - (i + 1 == size);
        if (budget - spent < cost) break;
        const uint8_t v = g < 24 ? 0 : g < 200 ? uint8_t(g - 24) : uint8_t(g - 34);
        f4[i] = v;
        cpu->a = uint16_t((cpu->a & 0xFF00) | v);
        // V of every cell: 0 for a cell below 24 (0 included), else the subtraction's.
        cpu->v = ((uint8_t(~v) & g) >> 7) & 1;
        spent += cost;
      }
      break;
    default: {  // $B676
      for (; i < size; ++i) {
        const uint8_t g = f0[i];
        if (g == 0) {
          const uint32_t cost = 13 + s - (i + 1 == size);
          if (budget - spent < cost) break;
          cpu->a &= 0xFF00;
          spent += cost;
          continue;
        }
        const uint16_t sum = kv_wram_bank0_word(wram, cpu->dp);
        const uint32_t h = uint32_t(sum) + f4[i];
        const uint32_t cost = (h <= 0xFFFF ? 41 + 2 * d : 47 + 3 * d) + s - (i + 1 == size);
        if (budget - spent < cost) break;
        kv_wram_bank0_put_word(wram, cpu->dp, uint16_t(h));
        if (h > 0xFFFF) kv_wram_bank0_put_word(wram, cpu->dp + 2u, uint16_t(kv_wram_bank0_word(wram, cpu->dp + 2u) + 1));
        cpu->v = ((~(sum ^ f4[i]) & (sum ^ h)) & 0x8000) != 0;
        cpu->a = uint16_t(h);
        cpu->y = uint16_t(cpu->y + 1);
        spent += cost;
      }
      break;
    }
  }
  if (i == start) return 0;
  finish_pass(world, cpu, !small, i, size, small, pc == 0x88FA ? 0x891E : pc == 0x9B7A ? 0x9B8D : 0xB697);
  return spent;
}

// ---- 3. 16-bit field passes -----------------------------------------------------------------

uint32_t KvFieldWords(KvWorld *world, Interp816 *cpu, uint32_t budget) {
  if (KV_SWITCH_ON("KV_FIELD_WORD_REFERENCE")) return 0;
  if (!world || !cpu || world->active != 1 || cpu->k != 3 || cpu->e || cpu->d || cpu->xf || cpu->mf) return 0;
  const uint16_t pc = cpu->pc;
  if (pc != 0x8924 && pc != 0x9C22) return 0;
  if (pc == 0x9C22 && cpu->a != 0) return 0;
  const bool small = KvWorldClass(world) < 4;
  const uint32_t field = pc == 0x8924 ? 7 : 15;
  const uint32_t size = KvWorldFieldSizeWorld(world, field);
  const uint32_t start = small ? cpu->x : world->field_index;
  if ((start & 1) || start >= size || uint16_t(start) != cpu->x) return 0;
  const uint32_t s = small ? 3 : 0;
  uint8_t *const f = world->fields[field];
  uint32_t i = start, spent = 0;
  uint16_t last = 0;
  for (; i + 1 < size; i += 2) {
    const bool final_word = i + 2 >= size;
    const uint16_t v = uint16_t(f[i] | f[i + 1] << 8);
    uint16_t out = v;
    uint32_t cost;
    if (pc == 0x9C22) {
      out = 0;
      cost = 13;
    } else if (v == 0) {
      cost = 16;
    } else if (v & 0x8000) {
      const uint16_t w = uint16_t(v + 1);
      out = w < 65336 ? 65336 : w;
      cost = w < 65336 ? 34 : 32;
    } else {
      out = v <= 200 ? uint16_t(v - 1) : 200;
      cost = v <= 200 ? 31 : 36;
    }
    cost = cost + s - (final_word ? 1 : 0);
    if (budget - spent < cost) break;
    f[i] = uint8_t(out);
    f[i + 1] = uint8_t(out >> 8);
    last = out;
    spent += cost;
  }
  if (i == start) return 0;
  cpu->a = last;
  finish_pass(world, cpu, !small, i, size, small, pc == 0x8924 ? 0x894B : 0x9C2D);
  return spent;
}

// ---- 4. entries ------------------------------------------------------------------------------

uint32_t KvWorldGuestSweepStageStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                    uint32_t rom_size, uint32_t budget) {
  if (world && world->size_3840 && world->scan_order != 1)
    return sweep_cell_any<true>(world, cpu, wram, rom, rom_size, budget);
  return sweep_cell_any<false>(world, cpu, wram, rom, rom_size, budget);
}

uint32_t KvWorldGuestSweepStageStepAtHead(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                                          uint32_t rom_size, uint32_t budget, KvSweepDeclined declined) {
  if (world && world->size_3840 && world->scan_order != 1)
    return sweep_cell_at_head<true>(world, cpu, wram, rom, rom_size, budget, declined);
  return sweep_cell_at_head<false>(world, cpu, wram, rom, rom_size, budget, declined);
}

uint32_t KvWorldGuestFieldStageStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (!world || !cpu || world->active != 1) return 0;
  switch (cpu->pc) {
    case 0x88FA: case 0x9B7A: case 0xB676: return KvFieldSweep(world, cpu, wram, budget);
    case 0x8924: return KvFieldWords(world, cpu, budget);
    default: return 0;
  }
}

// ---- Rows ----------------------------------------------------------------------------------

namespace {
constexpr KvStageCallee kFieldSweep = {"field_sweep", KvStageWithoutRom<KvFieldSweep>};
constexpr KvStageCallee kFieldWords = {"field_words", KvStageCpuOnly<KvFieldWords>};
constexpr KvStageRow kRows[] = {
    {.first = 0x82AC, .last = 0x82AC, .callees = {{"sweep_cell", KvStageWholeRom<KvWorldGuestSweepStageStep>}}},
    {.first = 0x88FA, .last = 0x88FA, .callees = {kFieldSweep}},
    {.first = 0x8924, .last = 0x8924, .callees = {kFieldWords}},
    {.first = 0x9B7A, .last = 0x9B7A, .callees = {kFieldSweep}},
    {.first = 0x9C22, .last = 0x9C22, .callees = {kFieldWords}},
    {.first = 0xB676, .last = 0xB676, .callees = {kFieldSweep}},
};
}  // namespace
extern const KvStageRows kKvSweepStageRows = {kRows, std::size(kRows)};
