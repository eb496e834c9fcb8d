// The smoothing stage and the grid-loop advance.
//
// Sections: helpers and guards; the cell's geometry; the whole cell (CPU and backend span);
// the instruction-level continuations (begin, stencil, finish); the pollution cell; the
// grid-loop advance; the stage entry.
#include "sim/stages/smoothing_stage.h"

#include <iterator>

#include "sim/world/guest_runtime.h"
#include "sim/world/stage_contract.h"
#include "sim/stages/stage_flags.h"
#include "sim/world/world_hook.h"
#include "base/env_switch.h"
#include "snes/wram_word.h"

namespace {

// ---- helpers and guards ---------------------------------------------------------------------

bool diffusion_reference() { return KV_SWITCH_ON("KV_DIFFUSION_REFERENCE"); }
// Switches off diffusion_stencil alone. The wider diffusion_reference also stops the backend span,
// begin, resume and finish steps, while diffusion_cell and spatial_advance keep running under a
// larger minimum budget.
bool stencil_reference() { return KV_SWITCH_ON("KV_DIFFUSION_STENCIL_REFERENCE"); }
// When on, the backend span writes the guest state after each cell instead of once at the end.
bool shadow_reference() { return KV_SWITCH_ON("KV_FIELD_SHADOW_REFERENCE"); }

// The guest's 8-bit add with carry (binary mode) into the low byte of A.
inline void adc8(Interp816 *cpu, uint8_t value) {
  // The sum takes in the old carry, so it must be formed before c is overwritten. Overflow is set
  // when both operands share a sign that the result lacks: $7F + $01 gives $80 with v = 1 and c =
  // 0.
  const uint32_t a = cpu->a & 0xFF;
  const uint32_t r = a + value + cpu->c;
  cpu->v = ((~(a ^ value) & (a ^ r)) >> 7) & 1;
  cpu->c = r > 0xFF;
  cpu->a = uint16_t((cpu->a & 0xFF00) | (r & 0xFF));
  kv_stage_nz8(cpu, r);
}

inline uint16_t dp_word(const uint8_t *wram, uint32_t D, uint32_t k) { return kv_wram_bank0_word(wram, D + k); }
inline void dp_put(uint8_t *wram, uint32_t D, uint32_t k, uint16_t v) { kv_wram_bank0_put_word(wram, D + k, v); }

// The CPU state every step needs: the routine's bank and data bank, native binary mode,
// 16-bit index registers, running, no interrupt to take.
bool ready(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram) {
  return world && cpu && wram && world->active == 1 && cpu->k == 3 && cpu->db == 3 && !cpu->e && !cpu->d &&
         !cpu->xf && !cpu->waiting && !cpu->stopped && !cpu->nmiWanted && (!cpu->irqWanted || cpu->i);
}
// Keeps the frame inside the low 8 KB of bank 0, which mirrors work RAM. The furthest word used
// here is D+28 in pollution_cell, and $1FC0 + 29 is still $1FDD.
bool d_window(const Interp816 *cpu) { return cpu->dp >= 0x0020 && cpu->dp <= 0x1FC0; }
// The steps store a return address at S-1 and S, so both bytes must fall in low work RAM.
bool s_window(const Interp816 *cpu) { return cpu->sp >= 0x0100 && cpu->sp <= 0x1FFD; }

// ---- the cell's geometry -------------------------------------------------------------------

// The cell the direct page names in one of the two passes.
struct Cell {
  bool first;        // pass 1: field 13 into 14
  uint16_t base;     // $A04A or $A0D0: the five-point sum
  uint32_t w, h;     // the half grid (field 13's width and height at the world's size)
  uint32_t c, r;     // the cursor
  uint32_t index;    // c + r x w
  bool dl;           // the low byte of D is not zero
  const uint8_t *src;
  uint8_t *dst;
};

// From the pass (`first`) and the frame at D; false when the cursor lies outside the grid.
bool cell_of(KvWorld *world, const Interp816 *cpu, const uint8_t *wram, bool first, Cell *cell) {
  cell->first = first;
  cell->base = first ? 0xA04A : 0xA0D0;
  cell->w = KvWorldFieldWidth(world, 13);
  cell->h = KvWorldFieldHeight(world, 13);
  cell->c = dp_word(wram, cpu->dp, 0);
  cell->r = dp_word(wram, cpu->dp, 2);
  // Every field access below goes through index, so this check is what keeps it under w x h. With
  // w = 60, column 60 of row 0 would otherwise alias column 0 of row 1.
  if (cell->c >= cell->w || cell->r >= cell->h) return false;
  cell->index = cell->c + cell->r * cell->w;
  cell->dl = (cpu->dp & 0xFF) != 0;
  // The passes swap source and destination, so a cell written in one pass is not read again until
  // the other.
  cell->src = world->fields[first ? 13 : 14];
  cell->dst = world->fields[first ? 14 : 13];
  return true;
}

// The pass a PC belongs to, by its offset from the pass's column-loop head ($A040, $A0C6).
bool pass_of(uint16_t pc, uint16_t first_lo, uint16_t first_hi, bool *first) {
  if (pc >= first_lo && pc <= first_hi) return *first = true;
  // The assignment stores false for the second pass, and the negation turns that into a true
  // return: the PC was recognised.
  if (pc >= first_lo + 0x86 && pc <= first_hi + 0x86) return !(*first = false);
  return false;
}

// The world's current cell for half-grid cell (c, r), on worlds of 480 x 400 and up, as
// the world hook records it at the loop heads; the pollution loop's head also sets the
// game's cell bytes, the smoothing passes' does not.
void enter_half_cell(KvWorld *world, uint8_t *wram, uint32_t c, uint32_t r, bool cell_bytes = false) {
  if (KvWorldClass(world) < 2) return;
  // Half-grid coordinates are doubled to give world cells: column 37 is recorded as 74.
  world->cells[4] = uint16_t(2 * c);
  world->cells[5] = uint16_t(2 * r);
  if (!cell_bytes) return;
  wram[0x0B85] = uint8_t(2 * c);
  wram[0x0B86] = uint8_t(2 * r);
}

// What the cell-address subroutine at $A29A leaves for a half-grid cell: the 2 x 2 block
// index in the world and in X and A (m = 1), the cell in $0B3F/$0B3D.
void block_address(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t c, uint32_t r, uint32_t index) {
  // The world keeps the full index, while A and X below get only its low 16 bits; on a half grid
  // of more than 65536 cells the two differ.
  world->block_index[0] = index;
  kv_wram_put_word(wram, 0x0B3F, uint16_t(c));
  kv_wram_put_word(wram, 0x0B3D, uint16_t(r));
  cpu->a = cpu->x = uint16_t(index);
  cpu->mf = 1;
  kv_stage_nz16(cpu, index);
  cpu->c = 0;
}

// ---- the whole cell ------------------------------------------------------------------------

// The five-point sum and its tail ($A04A to $A09F) performed at once: the sum into D+4/D+5,
// the quarter (at most 250) into the destination, A, Y and the flags as the tail leaves
// them. Returns the guest cycles.
uint32_t whole_cell(Interp816 *cpu, uint8_t *wram, const Cell &cell) {
  uint32_t sum;
  uint8_t v;
  const uint32_t cycles = KvWorldSmoothingCell(cell.src, cell.w, cell.h, cell.c, cell.r, cell.dl, &sum, &v);
  dp_put(wram, cpu->dp, 4, uint16_t(sum));
  // Five bytes add up to at most 1275, whose quarter is 318, hence the cap. The divisor is 4
  // although five cells are summed, so a uniform area of 100 gives 500 and then 125. A sum of 999
  // gives 249, uncapped; 1000 gives 250 and takes the cap path.
  const uint32_t quarter = sum >> 2;
  const bool cap = quarter >= 250;
  cell.dst[cell.index] = uint8_t(cap ? 250 : quarter);
  // The tail runs with a 16-bit accumulator, so the high byte of A ends up zero and not as it was
  // before.
  cpu->a = uint16_t(cap ? 250 : quarter);
  cpu->y = uint16_t(cell.r);
  cpu->v = v;
  cpu->c = cap;
  cpu->z = 0;              // the compare found it below 250, or LDA #250 loaded it
  cpu->n = cap ? 0 : 1;    // below 250 the compare's difference is negative
  cpu->mf = 1;
  cpu->pc = uint16_t(cell.base + 0x55);  // $A09F / $A125
  cpu->cyclesUsed = 5;
  return cycles;
}

}  // namespace

// Prices the sum and its tail for the cell under the cursor without writing anything. It is the
// figure whole_cell returns, so the address set-up before it and the loop advance after it are not
// included. A cursor outside the grid gives 0.
uint32_t diffusion_cycles(const KvWorld *world, const Interp816 *cpu, const uint8_t *wram, bool first_pass) {
  if (!world || !cpu || !wram) return 0;
  const uint32_t w = KvWorldFieldWidth(world, 13), h = KvWorldFieldHeight(world, 13);
  const uint32_t c = dp_word(wram, cpu->dp, 0), r = dp_word(wram, cpu->dp, 2);
  if (c >= w || r >= h) return 0;
  return KvWorldSmoothingCell(world->fields[first_pass ? 13 : 14], w, h, c, r, (cpu->dp & 0xFF) != 0, nullptr,
                              nullptr);
}

// Tells whether a span may write the guest state once, after its last cell, in place of once per
// cell. That is equivalent only if the words involved never overlap, since then the last write to
// each is the only one that shows.
bool field_shadow_deferred(const Interp816 *cpu, uint32_t n) {
  if (!cpu || shadow_reference()) return false;
  const uint32_t D = cpu->dp, S = cpu->sp;
  // Starting at $1000 keeps both the frame and the stack word clear of the fixed words at
  // $0B3D-$0B40 and the cell bytes at $0B85/$0B86.
  if (D < 0x1000 || D > 0x1FC0 || S < 0x1008 || S > 0x1FFD) return false;
  // The return address must lie wholly below the frame or above it. For D = $1F00 and n = 6, S
  // passes below $1F00 or from $1F09 up.
  return S < D || S - 2 > D + n;
}

// ---- one CPU cell and the backend span ---------------------------------------------------------

uint32_t diffusion_cell(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (!ready(world, cpu, wram) || !d_window(cpu) || !s_window(cpu)) return 0;
  if (cpu->pc != 0xA040 && cpu->pc != 0xA0C6) return 0;
  Cell cell;
  if (!cell_of(world, cpu, wram, cpu->pc == 0xA040, &cell)) return 0;
  // Of the 24 cycles, 18 are the instructions diffusion_begin prices one by one (3 + 3 + 3 + 3 +
  // 6), which leaves 6 for the subroutine. The two direct-page loads each cost one more when the
  // low byte of D is not zero.
  const uint32_t begin = cell.dl ? 26 : 24;  // SEP, LDA, XBA, LDA, JSR and the subroutine
  const uint32_t whole = KvWorldSmoothingCell(cell.src, cell.w, cell.h, cell.c, cell.r, cell.dl, nullptr, nullptr);
  uint32_t need = whole + begin;
  // Reference mode only raises the budget the step asks for; the cycles charged stay the real
  // ones.
  if (diffusion_reference() && need < 250) need = 250;
  // The last point at which the step can decline, because everything after it writes. The full
  // price is therefore worked out first.
  if (budget < need) return 0;
  enter_half_cell(world, wram, cell.c, cell.r);
  // JSR pushes the address of its own last byte: at $A047 it is three bytes long, so $A049. S
  // itself does not move, because the subroutine has returned by the end of this step and only the
  // residue below S remains.
  kv_wram_bank0_put_word(wram, uint32_t(cpu->sp) - 1, cell.first ? 0xA049 : 0xA0CF);
  block_address(world, cpu, wram, cell.c, cell.r, cell.index);
  // The address step has to come first: whole_cell replaces the A and flags it leaves, but X must
  // survive as the cell's index.
  return whole_cell(cpu, wram, cell) + begin;
}

uint32_t diffusion_field_span(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (diffusion_reference() || !ready(world, cpu, wram) || !d_window(cpu) || !s_window(cpu)) return 0;
  if (cpu->pc != 0xA040 && cpu->pc != 0xA0C6) return 0;
  const uint32_t D = cpu->dp, S = cpu->sp;
  // Declines when the return address would touch the frame's words or come right up against them;
  // the stage entry then tries the single cell.
  if (S >= D && S - 2 <= D + 6) return 0;
  const KvStencilBackend *backend = KvWorldGuestStencilBackend();
  if (!backend || !backend->data) return 0;
  Cell cell;
  if (!cell_of(world, cpu, wram, cpu->pc == 0xA040, &cell)) return 0;
  const uint32_t *words = backend->data(backend->context, world, cell.first ? 13 : 14);
  // Without prepared words there is nothing to span, and the caller falls back to computing one
  // cell on the CPU.
  if (!words) return 0;
  const uint32_t d = cell.dl ? 1 : 0;
  const bool deferred = field_shadow_deferred(cpu, 6);
  uint32_t spent = 0, taken = 0, c = cell.c, r = cell.r;
  uint32_t last_word = 0;
  // The guest state the game's instructions leave after cell (c, r).
  auto shadow = [&](uint32_t c, uint32_t r, uint32_t word) {
    const uint32_t index = c + r * cell.w;
    enter_half_cell(world, wram, c, r);
    world->block_index[0] = index;
    kv_wram_put_word(wram, 0x0B3F, uint16_t(c));
    kv_wram_put_word(wram, 0x0B3D, uint16_t(r));
    kv_wram_bank0_put_word(wram, S - 1, cell.first ? 0xA049 : 0xA0CF);
    // Bits 0-10 are the five-point sum, which fits because 1275 is below 2048.
    dp_put(wram, D, 4, uint16_t(word & 0x7FF));
    cpu->x = uint16_t(index);
    cpu->v = (word >> 25) & 1;
    cpu->y = uint16_t(r);
    // The loop advance works with a 16-bit accumulator, so m stays clear here, unlike after
    // whole_cell, which stops before the advance.
    cpu->mf = 0;
    dp_put(wram, D, 2, uint16_t(r));  // written once for a span that crossed rows
    dp_put(wram, D, 0, uint16_t(c + 1));
    cpu->a = uint16_t(c + 1);
    // Carry set means the column has reached the width. In that case the row compare below
    // replaces these flags, just as the guest's second compare does.
    kv_stage_compare(cpu, c + 1, cell.w, true);
    cpu->pc = cell.first ? 0xA040 : 0xA0C6;
    cpu->cyclesUsed = 3;
    if (c + 1 < cell.w) return;
    dp_put(wram, D, 2, uint16_t(r + 1));
    cpu->a = uint16_t(r + 1);
    kv_stage_compare(cpu, r + 1, cell.h, true);
    if (r + 1 < cell.h) {
      dp_put(wram, D, 0, 0);
      // A new row ends by clearing the column word, and that store costs one more cycle when D is
      // not page aligned. After the last row the column word is left equal to the width.
      cpu->cyclesUsed = uint8_t(4 + d);
    } else {
      cpu->pc = cell.first ? 0xA0B3 : 0xA139;
      cpu->cyclesUsed = 2;
    }
  };
  uint32_t last_c = c, last_r = r;
  for (;;) {
    const uint32_t index = c + r * cell.w;
    // Layout as read here: bits 0-10 the sum, 11-19 the cell's cycles, 20-24 the extra cycles when
    // the low byte of D is not zero, 25 the overflow flag.
    const uint32_t word = words[index];
    // The fixed part joins diffusion_cell's set-up (24 + 2d) to the plain advance of
    // spatial_advance (20 + 2d). The row-end extras are the differences to its wrapping costs: 40
    // + 5d for a new row makes 20 + 3d, and 35 + 4d for the last makes 15 + 2d. A change to either
    // price has to be made here too.
    uint32_t cost = 44 + 4 * d + ((word >> 11) & 0x1FF) + d * ((word >> 20) & 0x1F);
    const bool row_end = c + 1 == cell.w;
    const bool last = row_end && r + 1 == cell.h;
    if (row_end) cost += last ? 15 + 2 * d : 20 + 3 * d;
    // spent never exceeds budget, so the unsigned difference cannot wrap. A cell is taken whole or
    // not at all.
    if (cost > budget - spent) break;
    const uint32_t quarter = (word & 0x7FF) >> 2;
    cell.dst[index] = uint8_t(quarter < 250 ? quarter : 250);
    spent += cost;
    ++taken;
    last_c = c;
    last_r = r;
    last_word = word;
    // Where the words may overlap, a later cell's writes must land on top of the earlier cell's,
    // so the state is written each time in cell order.
    if (!deferred) shadow(c, r, word);
    if (last) break;
    if (row_end) {
      c = 0;
      ++r;
    } else {
      ++c;
    }
  }
  // Nothing has been written yet at this point, so returning 0 keeps the promise that a declined
  // step changes nothing.
  if (!taken) return 0;
  if (deferred) shadow(last_c, last_r, last_word);
  KvWorldGuestAddCells(taken, 0, 0, 0, 0);
  return spent;
}

// ---- instruction-level continuations -----------------------------------------------------------

uint32_t diffusion_begin(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  // Runs the address set-up one instruction at a time for budgets too small for a whole cell.
  // Stopping between instructions is fine, since PC, registers and cycles are up to date after
  // each one and a later call resumes from that PC.
  if (KvSpatialContinuationReference() || diffusion_reference() || !ready(world, cpu, wram)) return 0;
  // The same $0020-$1FC0 window as d_window; read as signed, a D of $8000 or more is negative and
  // fails the first test.
  if (int16_t(cpu->dp) < 32 || int16_t(cpu->dp) > 8128 || !s_window(cpu)) return 0;
  bool first;
  if (!pass_of(cpu->pc, 0xA040, 0xA047, &first)) return 0;
  const uint16_t head = first ? 0xA040 : 0xA0C6;
  const uint32_t D = cpu->dp, d = (D & 0xFF) ? 1 : 0;
  // Past the head SEP has already run, so a 16-bit accumulator here means a state these byte loads
  // do not describe.
  if (cpu->pc != head && !cpu->mf) return 0;
  uint32_t spent = 0;
  for (;;) {
    const uint32_t k = cpu->pc - head;
    uint32_t cost;
    switch (k) {
      case 0: cost = 3; break;
      case 2: case 5: cost = 3 + d; break;
      case 4: cost = 3; break;
      case 7: cost = 6; break;
      default: return spent;
    }
    if (budget - spent < cost) return spent;
    switch (k) {
      case 0:  // the world's current cell, then SEP #$20
        // The current cell is recorded at the loop head only, so a call that enters further on
        // leaves it alone.
        enter_half_cell(world, wram, dp_word(wram, D, 0), dp_word(wram, D, 2));
        cpu->mf = 1;
        cpu->pc = uint16_t(head + 2);
        break;
      case 2:  // LDA row
      case 5:  // LDA column
        // An 8-bit load keeps the high byte of A. With the XBA between the two loads, the row ends
        // up high and the column low: row 5, column 9 gives $0509.
        cpu->a = uint16_t((cpu->a & 0xFF00) | wram[D + (k == 2 ? 2 : 0)]);
        kv_stage_nz8(cpu, cpu->a);
        cpu->pc = uint16_t(head + (k == 2 ? 4 : 7));
        break;
      case 4: {  // XBA
        const uint16_t old = cpu->a;
        cpu->a = uint16_t(old << 8 | old >> 8);
        // XBA sets N and Z from the new low byte even though it moves both.
        kv_stage_nz8(cpu, cpu->a);
        cpu->pc = uint16_t(head + 5);
        break;
      }
      case 7:  // JSR to the cell-address subroutine
        kv_wram_bank0_put_word(wram, uint32_t(cpu->sp) - 1, uint16_t(head + 9));
        // Here S really moves, unlike in diffusion_cell, because the subroutine has yet to run and
        // will pop this address itself.
        cpu->sp = uint16_t(cpu->sp - 2);
        cpu->pc = 0xA29A;
        break;
    }
    cpu->cyclesUsed = uint8_t(cost);
    spent += cost;
    // PC is now in the subroutine, outside the offsets this loop knows.
    if (k == 7) return spent;
  }
}

// Picks up a cell whose address subroutine has already run and does the sum and tail in one go. It
// needs the full budget for that; with less it declines, and diffusion_stencil can still take
// single instructions from the same PC.
uint32_t diffusion_resume(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (diffusion_reference() || !ready(world, cpu, wram) || !cpu->mf || !d_window(cpu)) return 0;
  if (cpu->pc != 0xA04A && cpu->pc != 0xA0D0) return 0;
  Cell cell;
  // The guest addresses the fields through X while the native code uses the frame's cursor, so
  // both must name the same cell. The grid check runs first because it fills in index.
  if (!cell_of(world, cpu, wram, cpu->pc == 0xA04A, &cell) || cpu->x != uint16_t(cell.index)) return 0;
  if (budget < KvWorldSmoothingCell(cell.src, cell.w, cell.h, cell.c, cell.r, cell.dl, nullptr, nullptr)) return 0;
  return whole_cell(cpu, wram, cell);
}

// Performs the five additions instruction by instruction, from any instruction start up to the
// store of the sum's low byte. The running sum has its low byte in A and its high byte at D+5.
uint32_t diffusion_stencil(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (stencil_reference() || diffusion_reference() || !ready(world, cpu, wram) || !cpu->mf || !d_window(cpu))
    return 0;
  bool first;
  if (!pass_of(cpu->pc, 0xA04A, 0xA089, &first)) return 0;
  Cell cell;
  if (!cell_of(world, cpu, wram, first, &cell) || cpu->x != uint16_t(cell.index)) return 0;
  const uint32_t D = cpu->dp, d = cell.dl ? 1 : 0;
  const uint8_t *at = cell.src + cell.index;
  uint32_t spent = 0;
  for (;;) {
    const uint32_t k = cpu->pc - cell.base;
    uint32_t cost, next;
    // The neighbour an addition reads, and whether it exists.
    auto neighbour = [&](uint32_t kk, uint8_t *value) {
      switch (kk) {
        // At an edge the guest branches round the addition, so a PC that sits on it with no such
        // neighbour is refused instead of reading outside the row or the field.
        case 9: if (cell.c == 0) return false; *value = at[-1]; return true;
        case 19: if (cell.c + 1 >= cell.w) return false; *value = at[1]; return true;
        case 32: if (cell.r == 0) return false; *value = at[-int64_t(cell.w)]; return true;
        case 46: if (cell.r + 1 >= cell.h) return false; *value = at[cell.w]; return true;
        default: *value = at[0]; return true;
      }
    };
    switch (k) {
      case 0: case 63: cost = 3 + d; next = k + 2; break;
      case 2: cost = 2; next = 4; break;
      case 4: case 27: cost = 4 + d; next = k + 2; break;
      case 6: case 16: case 29: case 43:
        // A taken branch costs one more. Z set means the cursor is on that edge, and the jump
        // skips the neighbour's addition along with its carry handling.
        cost = 2 + cpu->z;
        next = cpu->z ? (k == 6 ? 13 : k == 16 ? 27 : k == 29 ? 40 : 54) : k + 2;
        break;
      case 8: case 18: case 31: case 45: case 54: cost = 2; next = k + 1; break;
      // The left neighbour's addition at 9 goes straight on to the next compare with no carry
      // test: A is 0 before it, so the result is at most 255. The other four each have a carry
      // branch.
      case 9: case 19: case 32: case 46: case 55: cost = 5; next = k + 4; break;
      case 13: case 40: cost = 3; next = k + 3; break;
      // Carry clear takes the branch over the increment for 3 cycles; carry set falls through to
      // it for 2.
      case 23: case 36: case 50: case 59: cost = 3 - cpu->c; next = cpu->c ? k + 2 : k + 4; break;
      case 25: case 38: case 52: case 61: cost = 5 + d; next = k + 2; break;
      default: return spent;  // the tail, or no instruction here
    }
    uint8_t value = 0;
    // Both this check and the budget check come before the instruction's writes, so on a return
    // the guest stands exactly before the refused instruction.
    if ((k == 9 || k == 19 || k == 32 || k == 46 || k == 55) && !neighbour(k, &value)) return spent;
    if (budget - spent < cost) return spent;
    switch (k) {
      case 0: wram[D + 5] = 0; break;
      case 2: cpu->a &= 0xFF00; cpu->z = 1; cpu->n = 0; break;
      case 4: case 27: cpu->y = dp_word(wram, D, k == 4 ? 0 : 2); kv_stage_nz16(cpu, cpu->y); break;
      case 8: case 18: case 31: case 45: case 54: cpu->c = 0; break;
      case 9: case 19: case 32: case 46: case 55: adc8(cpu, value); break;
      // Compares with the last column, not the width: on a 60-wide grid Y = 59 sets Z, and the
      // branch at 16 then skips the right neighbour.
      case 13: kv_stage_compare(cpu, cpu->y, cell.w - 1, true); break;
      case 40: kv_stage_compare(cpu, cpu->y, cell.h - 1, true); break;
      case 25: case 38: case 52: case 61: {
        // Adds the carry of the low byte: 200 + 100 leaves 44 in A, and this makes the high byte
        // 1, together 300.
        const uint8_t v = uint8_t(wram[D + 5] + 1);
        wram[D + 5] = v;
        kv_stage_nz8(cpu, v);
        break;
      }
      case 63: wram[D + 4] = uint8_t(cpu->a); break;
      default: break;  // branches
    }
    cpu->pc = uint16_t(cell.base + next);
    cpu->cyclesUsed = uint8_t(cost);
    spent += cost;
    // Offset 65 is the tail ($A08B or $A111), which belongs to diffusion_finish.
    if (next == 65) return spent;
  }
}

// Takes the tail instruction by instruction: quarter the sum at D+4, cap it at 250 and store it.
// It ends at the loop advance, where spatial_advance carries on.
uint32_t diffusion_finish(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (diffusion_reference() || !ready(world, cpu, wram) || !d_window(cpu)) return 0;
  bool first;
  if (!pass_of(cpu->pc, 0xA08B, 0xA09B, &first)) return 0;
  Cell cell;
  if (!cell_of(world, cpu, wram, first, &cell) || cpu->x != uint16_t(cell.index)) return 0;
  const uint16_t tail = first ? 0xA08B : 0xA111;
  const uint32_t D = cpu->dp, d = cell.dl ? 1 : 0;
  uint32_t spent = 0;
  for (;;) {
    const uint32_t k = cpu->pc - tail;
    uint32_t cost, next;
    switch (k) {
      case 0: cost = 3; next = 2; break;            // REP #$20
      case 2: cost = 4 + d; next = 4; break;        // LDA sum
      case 4: case 5: cost = 2; next = k + 1; break;  // LSR A
      case 6: cost = 3; next = 9; break;            // CMP #250
      case 9: cost = 3 - cpu->c; next = cpu->c ? 11 : 14; break;  // BCC
      case 11: cost = 3; next = 14; break;          // LDA #250
      case 14: cost = 3; next = 16; break;          // SEP #$20
      // The next value is not used for the store; its PC lies beyond the tail and is set from the
      // pass's base below.
      case 16: cost = 5; next = 0; break;           // STA destination
      default: return spent;
    }
    // These instructions are priced and sized for a 16-bit accumulator, so with m set the step
    // stops in front of them. The branch at 9 does not depend on the width.
    if ((k == 2 || k == 4 || k == 5 || k == 6 || k == 11) && cpu->mf) return spent;
    // With a 16-bit accumulator the store would also write the next cell, so only the byte form is
    // taken.
    if (k == 16 && !cpu->mf) return spent;
    if (budget - spent < cost) return spent;
    switch (k) {
      case 0: cpu->mf = 0; break;
      case 2: cpu->a = dp_word(wram, D, 4); kv_stage_nz16(cpu, cpu->a); break;
      case 4: case 5:
        // Carry takes the bit shifted out, so it must be read before A changes. A sum of 999 goes
        // to 499 and then 249, the compare leaves carry clear, and the branch skips the cap.
        cpu->c = cpu->a & 1;
        cpu->a = uint16_t(cpu->a >> 1);
        cpu->z = cpu->a == 0;
        cpu->n = 0;
        break;
      // A value of exactly 250 sets carry and goes through the load of 250, with the same result
      // but a different cycle count.
      case 6: kv_stage_compare(cpu, cpu->a, 250, true); break;
      case 11: cpu->a = 250; cpu->z = cpu->n = 0; break;
      case 14: cpu->mf = 1; break;
      case 16: cell.dst[cell.index] = uint8_t(cpu->a); break;
      default: break;
    }
    cpu->pc = k == 16 ? uint16_t(cell.base + 0x55) : uint16_t(tail + next);
    cpu->cyclesUsed = uint8_t(cost);
    spent += cost;
    if (k == 16) return spent;
  }
}

// ---- the pollution cell ----------------------------------------------------------------------

uint32_t pollution_cell(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  // The dearest path costs 121 cycles (72 + 8 + 41, for a carry, a new maximum and an unaligned
  // D), so one check for 160 covers every exit below.
  if (!ready(world, cpu, wram) || !d_window(cpu) || !s_window(cpu) || cpu->pc != 0x9C77 || budget < 160) return 0;
  const uint32_t D = cpu->dp, d = (D & 0xFF) ? 1 : 0, z = 1 - d;
  const uint32_t w = KvWorldFieldWidth(world, 13), h = KvWorldFieldHeight(world, 13);
  const uint32_t c = dp_word(wram, D, 8), r = dp_word(wram, D, 10);
  if (c >= w || r >= h) return 0;
  const uint32_t index = c + r * w;
  // This loop also sets the cell bytes at $0B85/$0B86, which the smoothing passes leave alone.
  enter_half_cell(world, wram, c, r, true);
  kv_wram_bank0_put_word(wram, uint32_t(cpu->sp) - 1, 0x9C80);
  block_address(world, cpu, wram, c, r, index);
  const uint8_t v = world->fields[13][index];
  world->fields[2][index] = v;
  wram[D + 12] = v;
  // The byte load replaces only the low half of A, so the high half still holds the index left by
  // block_address.
  cpu->a = uint16_t((index & 0xFF00) | v);
  kv_stage_nz8(cpu, v);
  cpu->pc = 0x9CB0;
  cpu->cyclesUsed = 3;
  // A zero cell is copied to field 2 but enters neither the count, the sum nor the maximum.
  if (v == 0) return 40 + 3 * d;
  // REP #$20, the count of non-zero cells, the 32-bit sum.
  cpu->mf = 0;
  const uint16_t count = uint16_t(dp_word(wram, D, 20) + 1);
  dp_put(wram, D, 20, count);
  // The value is read back as a word, so D+13, which this step does not write, takes part in the
  // sum and the compare. Using v here would not be the same.
  const uint16_t value = dp_word(wram, D, 12), low = dp_word(wram, D, 0);
  const uint32_t sum = uint32_t(low) + value;
  cpu->v = ((~(low ^ value) & (low ^ sum)) >> 15) & 1;
  dp_put(wram, D, 0, uint16_t(sum));
  uint32_t cost = 66 + 7 * d;
  // The total is two words, low at D and high at D+2. A low word of $FFF0 plus $20 leaves $0010
  // and carries 1 into the high word, which costs 6 more cycles, or 7 with an unaligned D.
  if (sum > 0xFFFF) {
    dp_put(wram, D, 2, uint16_t(dp_word(wram, D, 2) + 1));
    cost = 72 + 8 * d;
  }
  // The largest value so far, and where it was last met or equalled.
  cpu->a = value;
  kv_stage_compare(cpu, value, dp_word(wram, D, 28), true);
  // Carry clear means the value is below the maximum. An equal value goes on, so the recorded
  // place is that of the last cell to reach it.
  if (!cpu->c) return cost + 13 - 2 * z;
  dp_put(wram, D, 28, value);
  // The place is kept at half the loop's resolution: column 37 is stored as 18.
  kv_wram_put_word(wram, 0x0C09, uint16_t(c / 2));
  kv_wram_put_word(wram, 0x0C0B, uint16_t(r / 2));
  cpu->a = uint16_t(r / 2);
  // The flags are those of the last right shift, applied to the row: carry is the bit shifted out,
  // and Z is set for rows 0 and 1.
  cpu->c = r & 1;
  cpu->z = r < 2;
  cpu->n = 0;
  cpu->cyclesUsed = 5;
  return cost + 41 - 5 * z;
}

// ---- the grid-loop advance -------------------------------------------------------------------

namespace {

// World cells per loop step, used as a divisor: a world 480 wide has 240, 120 or 60 columns.
enum Grid : uint8_t { HALF = 2, QUARTER = 4, EIGHTH = 8 };

struct Loop {
  uint16_t pc;
  uint8_t cursor;  // offset of the column word; the row word follows
  uint8_t grid;
  bool narrow;     // 8-bit cursor bytes (s = 1)
  // Set for the one loop whose head lies more than 128 bytes back ($9F47 to $9EB0), out of reach
  // of a short branch. It adds 2 or 3 cycles.
  bool long_form;  // f = 1
  // Where PC goes while cells remain, and where it goes after the last one.
  uint16_t back, done;
};

// The back addresses must match the PCs at which the cell steps start, such as $9C77 for
// pollution_cell and $A040/$A0C6 for diffusion_cell, or the loop would not be picked up natively
// again.
constexpr Loop kLoops[] = {
    {0x9C40, 8, HALF, true, false, 0x9C3B, 0x9C50},    {0x9CB0, 8, HALF, false, false, 0x9C77, 0x9CC4},
    {0x9F47, 8, HALF, false, true, 0x9EB0, 0x9F61},    {0xA01D, 0, QUARTER, true, false, 0x9FB7, 0xA02D},
    {0xA09F, 0, HALF, false, false, 0xA040, 0xA0B3},   {0xA125, 0, HALF, false, false, 0xA0C6, 0xA139},
    {0xA1A6, 0, EIGHTH, true, false, 0xA164, 0xA1B6},  {0xA225, 0, EIGHTH, true, false, 0xA1E3, 0xA235},
    {0xA288, 0, EIGHTH, true, false, 0xA25C, 0xA298},
};

}  // namespace

// Moves a grid loop to its next cell: column + 1, then at the row's end row + 1 and column 0. One
// body serves the loops in kLoops, which differ in cursor place, width, grid and exit.
uint32_t spatial_advance(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (!ready(world, cpu, wram) || cpu->dp > 0x1FF0) return 0;
  const Loop *loop = nullptr;
  for (const Loop &l : kLoops)
    if (l.pc == cpu->pc) loop = &l;
  if (!loop) return 0;
  const uint32_t cls = KvWorldClass(world);
  // Where the world hook carries the cursor itself: the block loop beyond 240 x 200, the
  // terrain loop from 1920 x 1600 (the density cell takes it) and the eighth-grid loops on
  // the largest world, whose cursors outgrow a byte.
  if ((loop->pc == 0x9C40 && cls >= 2) || (loop->pc == 0xA01D && cls >= 4) || (loop->grid == EIGHTH && cls >= 5))
    return 0;
  // The narrow loops rely on m being set already, while the wide ones switch to 16 bits themselves
  // further down.
  if (loop->narrow && !cpu->mf) return 0;
  if (diffusion_reference() && budget < 80) return 0;
  const uint32_t D = cpu->dp, d = (D & 0xFF) ? 1 : 0, z = 1 - d;
  const uint32_t s = loop->narrow ? 1 : 0, f = loop->long_form ? 1 : 0;
  const uint32_t qw = KvWorldWidth(world) / loop->grid, qh = KvWorldHeight(world) / loop->grid;
  const uint32_t col_at = D + loop->cursor, row_at = col_at + 2;
  const uint32_t column = s ? wram[col_at] : dp_word(wram, col_at, 0);
  const uint32_t row = s ? wram[row_at] : dp_word(wram, row_at, 0);
  const uint32_t t = column + 1;
  // A step to t == qw is the normal end of a row; only a cursor that was already past the end is
  // refused.
  if (t > qw || row >= qh) return 0;
  const bool wraps = t == qw, last = wraps && row + 1 == qh;
  // Three prices: next column, end of the grid, new row. A narrow loop with D page aligned pays
  // 13, 24 and 28, the figures service_field_span builds into its own cell costs, so the two must
  // stay in step.
  const uint32_t cost = !wraps ? 22 - 7 * s + 2 * f - 2 * z : last ? 39 - 11 * s + 2 * f - 4 * z : 45 - 12 * s + 3 * f - 5 * z;
  if (budget < cost) return 0;
  auto put = [&](uint32_t at, uint32_t v) {
    if (s) wram[at] = uint8_t(v);
    else dp_put(wram, at, 0, uint16_t(v));
  };
  // A narrow loop loads only the low byte of A; a wide one replaces the whole register.
  auto load = [&](uint32_t v) { cpu->a = s ? uint16_t((cpu->a & 0xFF00) | (v & 0xFF)) : uint16_t(v); };
  if (!s) cpu->mf = 0;
  put(col_at, t);
  load(t);
  kv_stage_compare(cpu, t, qw, !s);
  // Assumes the loop goes on; only the last cell of the last row changes this to the exit below.
  cpu->pc = loop->back;
  cpu->cyclesUsed = 3;
  if (wraps) {
    put(row_at, row + 1);
    load(row + 1);
    kv_stage_compare(cpu, row + 1, qh, !s);
    if (last) {
      cpu->pc = loop->done;
      cpu->cyclesUsed = uint8_t(2 + f);
    } else {
      // Only a new row clears the column. After the last cell the guest leaves the column at the
      // width and the row at the height.
      put(col_at, 0);
      cpu->cyclesUsed = uint8_t(3 + (1 - s) + d);
    }
  }
  return cost;
}

// ---- the stage entry -------------------------------------------------------------------------

uint32_t KvWorldGuestSmoothingStageStep(KvWorld *world, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (!cpu) return 0;
  switch (cpu->pc) {
    case 0xA040:
    case 0xA0C6:
      // The span returns 0 without having changed anything, so the single cell can start from the
      // same state.
      if (const uint32_t r = diffusion_field_span(world, cpu, wram, budget)) return r;
      return diffusion_cell(world, cpu, wram, budget);
    case 0xA09F:
    case 0xA125:
      return spatial_advance(world, cpu, wram, budget);
    default:
      return 0;
  }
}

// ---- Rows ----------------------------------------------------------------------------------

namespace {
// The sites of the first pass ($A040-$A09B); the second pass has the same sites $86 higher.
bool begin_site(uint32_t pc) {
  // Only addresses where an instruction starts count, since the row covers a whole range of PCs.
  // The head $A040 has a row of its own.
  switch (pc) {
    case 0xA042: case 0xA044: case 0xA045: case 0xA047: return true;
    default: return false;
  }
}
bool stencil_site(uint32_t pc) {
  // The instruction starts diffusion_stencil has a case for, less $A04A, which has its own row so
  // that diffusion_resume can be listed there too.
  switch (pc) {
    case 0xA04C: case 0xA04E: case 0xA050: case 0xA052: case 0xA053: case 0xA057: case 0xA05A: case 0xA05C:
    case 0xA05D: case 0xA061: case 0xA063: case 0xA065: case 0xA067: case 0xA069: case 0xA06A: case 0xA06E:
    case 0xA070: case 0xA072: case 0xA075: case 0xA077: case 0xA078: case 0xA07C: case 0xA07E: case 0xA080:
    case 0xA081: case 0xA085: case 0xA087: case 0xA089: return true;
    default: return false;
  }
}
bool finish_site(uint32_t pc) {
  switch (pc) {
    case 0xA08B: case 0xA08D: case 0xA08F: case 0xA090: case 0xA091: case 0xA094: case 0xA096: case 0xA099:
    case 0xA09B: return true;
    default: return false;
  }
}
constexpr uint32_t kSecondPass = 0x86;
// The subtraction maps a second-pass PC onto its first-pass twin: $A0C8 becomes $A042.
bool second_begin_site(uint32_t pc) { return begin_site(pc - kSecondPass); }
bool second_stencil_site(uint32_t pc) { return stencil_site(pc - kSecondPass); }
bool second_finish_site(uint32_t pc) { return finish_site(pc - kSecondPass); }

constexpr KvStageCallee kAdvance = {"spatial_advance", KvStageWithoutRom<spatial_advance>};
constexpr KvStageCallee kBegin = {"diffusion_begin", KvStageWithoutRom<diffusion_begin>};
constexpr KvStageCallee kStencil = {"diffusion_stencil", KvStageWithoutRom<diffusion_stencil>};
constexpr KvStageCallee kFinish = {"diffusion_finish", KvStageWithoutRom<diffusion_finish>};
// Listed from the widest step to the narrowest: many cells, one cell, then single instructions for
// a budget that covers no whole cell.
constexpr KvStageCallee kEntry[] = {{"diffusion_field_span", KvStageWithoutRom<diffusion_field_span>},
                                    {"diffusion_cell", KvStageWithoutRom<diffusion_cell>},
                                    kBegin};
constexpr KvStageCallee kResume = {"diffusion_resume", KvStageWithoutRom<diffusion_resume>};

constexpr KvStageRow kRows[] = {
    {.first = 0x9C40, .last = 0x9C40, .callees = {kAdvance}},
    {.first = 0x9C77, .last = 0x9C77, .callees = {{"pollution_cell", KvStageWithoutRom<pollution_cell>}}},
    {.first = 0x9CB0, .last = 0x9CB0, .callees = {kAdvance}},
    {.first = 0x9F47, .last = 0x9F47, .callees = {kAdvance}},
    {.first = 0xA01D, .last = 0xA01D, .callees = {kAdvance}},  // below 480 x 400 (the density stage's above)
    {.first = 0xA040, .last = 0xA040, .callees = {kEntry[0], kEntry[1], kEntry[2]}},
    {.first = 0xA042, .last = 0xA047, .at = begin_site, .callees = {kBegin}},
    {.first = 0xA04A, .last = 0xA04A, .callees = {kResume, kStencil}},
    {.first = 0xA04C, .last = 0xA089, .at = stencil_site, .callees = {kStencil}},
    {.first = 0xA08B, .last = 0xA09B, .at = finish_site, .callees = {kFinish}},
    {.first = 0xA09F, .last = 0xA09F, .callees = {kAdvance}},
    {.first = 0xA0C6, .last = 0xA0C6, .callees = {kEntry[0], kEntry[1], kEntry[2]}},
    {.first = 0xA0C8, .last = 0xA0CD, .at = second_begin_site, .callees = {kBegin}},
    {.first = 0xA0D0, .last = 0xA0D0, .callees = {kResume, kStencil}},
    {.first = 0xA0D2, .last = 0xA10F, .at = second_stencil_site, .callees = {kStencil}},
    {.first = 0xA111, .last = 0xA121, .at = second_finish_site, .callees = {kFinish}},
    {.first = 0xA125, .last = 0xA125, .callees = {kAdvance}},
    {.first = 0xA1A6, .last = 0xA1A6, .callees = {kAdvance}},
    {.first = 0xA225, .last = 0xA225, .callees = {kAdvance}},
    {.first = 0xA288, .last = 0xA288, .callees = {kAdvance}},
};
}  // namespace
// A const object at namespace scope has internal linkage by default; extern makes the table
// visible to other source files.
extern const KvStageRows kKvSmoothingStageRows = {kRows, std::size(kRows)};
