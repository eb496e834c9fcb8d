// The translator's grid step: a step over the world's cells with its ways per world size
// and direction, the cell the code keeps for the steps after it, and a call of the step
// performed with the step as one, its return known, on straight into the stretch at the
// return.
//
// Index:
//   Bodies::grid_ways   the grid step's ways, per world size and direction
//   Bodies::grid_way    the way for a direction on the run's world
//   Bodies::grid_cell   the step's cell and its neighbour
//   Bodies::keep_cell   a cell kept in the grid record with what a step from it finds
//   Bodies::cell_kept   whether the code's kept cell serves a form's bytes
//   Bodies::grid_step   a native site that is a step on the world's grid
//   Bodies::grid_call   a call of the grid step performed with the step, on at the return
#if defined(KV_HAVE_ASMJIT) && defined(__x86_64__)

#include "sim/kernels/engine/engine_translate_internal.h"

namespace kv_translate_detail {

// The ways of form f, each taking `before` cycles besides the step's cost and needing `most`
// more than it takes; false where one would take fewer than none.
bool Bodies::grid_ways(const KvGridStepForm &f, int32_t before, int32_t most, GridWays &ways) {
  ways = GridWays{};
  for (uint32_t shift = 0; shift < 5; ++shift) {
    const int32_t width = int32_t(240u << shift), height = int32_t(200u << shift);
    for (uint32_t dir = 0; dir < 4; ++dir) {
      const int32_t dc = dir == 1 ? 1 : dir == 3 ? -1 : 0, dr = dir == 0 ? -1 : dir == 2 ? 1 : 0;
      const int32_t take = before + int32_t(f.cost[dir] + (shift == 0 ? f.small_extra : 0));
      if (take < 0) return false;
      const int32_t values[kGridFields] = {take + most,       take, dc < 0, width - (dc != 0),      dr < 0,
                                           height - (dr != 0), dc,   dr,     width, dr * width + dc,
                                           dc * (1 << 17),     dr * 32};
      for (uint32_t field = 0; field < kGridFields; ++field) ways.at[shift][field][dir] = values[field];
    }
  }
  return true;
}

// The way for the direction in `dir` on the run's world into `way`: the table's address plus
// the class's row, kept whole in the code's grid record (KvJitGrid::way) for the code's first
// kKvJitGridWays sites, else the row kept there added to the address (the record's address
// is left in `grid`), and the direction's column (none where `dir` is none: the fields are
// indexed by it, grid_field). `held`: a grid call's way, which the ways in hold while an IRQ
// is pending where the record keeps it (Bodies::ways_in).
void Bodies::grid_way(const x86::Gp &dir, const x86::Gp &way, Label table, const x86::Gp &grid, bool held) {
  const bool kept = t_.grid_tables.size() < kKvJitGridWays;
  a_.mov(grid.r64(), uint64_t(uintptr_t(&t_.code->grid)));
  if (kept) {
    const size_t slot = t_.grid_tables.size();
    t_.grid_tables.push_back(table);
    t_.grid_held.push_back(held);
    a_.mov(way.r64(), x86::qword_ptr(grid.r64(), int32_t(offsetof(KvJitGrid, way) + 8 * slot)));
  } else {
    a_.lea(way.r64(), x86::ptr(table));
    a_.add(way.r64(), x86::qword_ptr(grid.r64(), offsetof(KvJitGrid, row)));
  }
  if (dir.isValid()) a_.lea(way.r64(), x86::ptr(way.r64(), dir.r64(), 2));
}

// The step's cell with the way in `way` (its fields indexed by the direction in `dir`, where
// that is not none, grid_way): the world into `world`, the column and row rebuilt around the
// world's current cell on the larger worlds, or as the code's grid record keeps them
// (cell_kept; the record's address in `row` where `grid_in_row`, as grid_way leaves it); to
// `off` where the cell or its neighbour lies outside the world (only `world`, eax, `row` and
// `index` changed); else the neighbour's index (`index`), its two words as the step stores
// them (eax), and A (its tile), X (its offset, the world's cursor too) and Y (its row's low
// byte) as the step leaves them (`row` changed).
void Bodies::grid_cell(const KvGridStepForm &f, const x86::Gp &way, const x86::Gp &dir, const x86::Gp &world,
                     const x86::Gp &row, const x86::Gp &row8, const x86::Gp &index, Label off, bool grid_in_row) {
  const auto at = [way, dir](GridField field) { return grid_field(way, field, dir); };
  const auto neighbour = [this, world, index, &f] {
    // A, X from the neighbour's index (the tile read last: A may be the direction).
    a_.movzx(rA, x86::word_ptr(world, index.r64(), 1, offsetof(KvWorld, tiles)));
    a_.and_(rA, uint32_t(f.tile_mask));
    a_.lea(rX, x86::ptr(index.r64(), index.r64()));
    a_.mov(x86::dword_ptr(world, offsetof(KvWorld, tile_cursor)), rX);
    a_.movzx(rX, rX.r16());
  };
  const Label inside = a_.newLabel();
  a_.mov(world, x86::qword_ptr(rState, offsetof(KvJitState, world)));
  if (!cell_kept(f.column_byte, f.row_byte)) {
    // The column (eax) and row rebuilt and tested: inside the world, and its neighbour.
    a_.movzx(x86::eax, x86::byte_ptr(rWram, f.column_byte));
    a_.movzx(row, x86::byte_ptr(rWram, f.row_byte));
    const Label small = a_.newLabel();
    a_.cmp(at(kWidth), 240);
    a_.je(small);
    rebuild_around_cell(x86::eax, x86::al, row, row8, index, world);
    a_.bind(small);
    a_.mov(index, x86::eax);
    a_.sub(index, at(kColumnLo));
    a_.cmp(index, at(kColumnSpan));
    a_.jae(off);
    a_.mov(index, row);
    a_.sub(index, at(kRowLo));
    a_.cmp(index, at(kRowSpan));
    a_.jae(off);
    // The neighbour, its index, Y, the words.
    a_.add(x86::eax, at(kDc));
    a_.add(row, at(kDr));
    a_.mov(index, row);
    a_.imul(index, at(kWidth));
    a_.add(index, x86::eax);
    a_.movzx(rY, row8);
    a_.shl(row, 5);
    a_.movzx(row, row.r16());
    a_.shl(x86::eax, 17);
    a_.or_(x86::eax, row);
    neighbour();
    return;
  }
  // The key (rax): the current cell, then the bytes; the kept cell where it matches (its
  // neighbours all lie on the world). Else, out of line (the probe's four steps and the
  // route's step after a move find the cell kept): the kept cell with the mark of one on the
  // world's edge, tested; else the bytes rebuilt and kept (keep_cell), marked where the cell
  // lies on the edge (or off the world), and tested there. The record stays in `row`.
  const uint64_t grid = uintptr_t(&t_.code->grid);
  const x86::Gp record = row.r64();
  const auto field = [](const x86::Gp &in, size_t at, uint32_t size = 4) {
    return x86::Mem(in, int32_t(at), size);
  };
  const Label rebuild = a_.newLabel();
  if (!grid_in_row) a_.mov(record, grid);
  a_.mov(x86::eax, x86::dword_ptr(world, int32_t(offsetof(KvWorld, cells) + 8)));
  a_.shl(x86::rax, 16);
  a_.mov(x86::ax, x86::word_ptr(rWram, f.column_byte));
  a_.cmp(x86::rax, field(record, offsetof(KvJitGrid, cell_key), 8));
  a_.jne(rebuild);
  later([this, at, world, row, row8, record, index, rebuild, inside, off, grid, field] {
    const Label small = a_.newLabel(), edge = a_.newLabel(), anew = a_.newLabel();
    // The kept cell's tests: inside the world, and its neighbour; on at `inside`.
    const auto tests = [this, at, record, index, off, inside, field] {
      a_.mov(index, field(record, offsetof(KvJitGrid, cell_column)));
      a_.sub(index, at(kColumnLo));
      a_.cmp(index, at(kColumnSpan));
      a_.jae(off);
      a_.mov(index, field(record, offsetof(KvJitGrid, cell_row)));
      a_.sub(index, at(kRowLo));
      a_.cmp(index, at(kRowSpan));
      a_.jae(off);
      a_.jmp(inside);
    };
    a_.bind(rebuild);
    a_.bts(x86::rax, kKvJitEdgeCellBit);
    a_.cmp(x86::rax, field(record, offsetof(KvJitGrid, cell_key), 8));
    a_.jne(anew);
    tests();
    a_.bind(anew);
    a_.mov(field(record, offsetof(KvJitGrid, cell_key), 8), x86::rax);
    a_.mov(row, x86::eax);
    a_.shr(row, 8);
    a_.movzx(row, row8);
    a_.movzx(x86::eax, x86::al);
    a_.cmp(at(kWidth), 240);
    a_.je(small);
    rebuild_around_cell(x86::eax, x86::al, row, row8, index, world);
    a_.bind(small);
    a_.mov(index.r64(), grid);
    keep_cell(index.r64(), x86::eax, row, row8);
    a_.mov(record, index.r64());
    // Unmarked where the column and row lie from 1 to the world's less two.
    for (const size_t v : {offsetof(KvJitGrid, cell_column), offsetof(KvJitGrid, cell_row)}) {
      a_.mov(x86::eax, field(record, v));
      a_.test(x86::eax, x86::eax);
      a_.jz(edge);
      a_.cmp(x86::eax, field(record, v == offsetof(KvJitGrid, cell_column) ? offsetof(KvJitGrid, inner_columns)
                                                                            : offsetof(KvJitGrid, inner_rows)));
      a_.ja(edge);
    }
    a_.btr(field(record, offsetof(KvJitGrid, cell_key), 8), kKvJitEdgeCellBit);
    a_.jmp(inside);
    a_.bind(edge);
    tests();
  });
  // The neighbour from the kept cell: its index, words and row's low byte as kept for the
  // direction; where the direction is in no register (the way holds it), the right
  // neighbour's less a step right, with the way's steps added.
  a_.bind(inside);
  const size_t next_index = offsetof(KvJitGrid, next_index), next_words = offsetof(KvJitGrid, next_words),
               next_rows = offsetof(KvJitGrid, next_rows);
  if (dir.isValid()) {
    a_.mov(index, x86::dword_ptr(record, dir.r64(), 2, int32_t(next_index)));
    a_.mov(x86::eax, x86::dword_ptr(record, dir.r64(), 2, int32_t(next_words)));
    a_.movzx(rY, x86::byte_ptr(record, dir.r64(), 0, int32_t(next_rows)));
  } else {
    a_.mov(index, field(record, next_index + 4));
    a_.add(index, at(kIndexStep));
    a_.dec(index);
    a_.mov(x86::eax, field(record, next_words + 4));
    a_.add(x86::eax, at(kWordsColumnStep));
    a_.sub(x86::eax, 1 << 17);
    x86::Mem row_step = at(kWordsRowStep);
    row_step.setSize(2);
    a_.add(x86::ax, row_step);
    a_.movzx(rY, field(record, next_rows + 1, 1));
    a_.add(rY, at(kDr));
    a_.movzx(rY, rY.r8());
  }
  neighbour();
}

// The cell (`column`, `row`, its low byte `row8`: each 32 bits, from the rebuild) kept in the
// grid record at `record` with what a step from it in each direction finds (KvJitGrid);
// `column` and `row` changed. The key is the caller's.
void Bodies::keep_cell(const x86::Gp &record, const x86::Gp &column, const x86::Gp &row, const x86::Gp &row8) {
  const auto field = [record](size_t at, uint32_t size = 4) { return x86::Mem(record, int32_t(at), size); };
  const x86::Mem columns = field(offsetof(KvJitGrid, columns));
  const size_t index = offsetof(KvJitGrid, next_index), words = offsetof(KvJitGrid, next_words),
               rows = offsetof(KvJitGrid, next_rows);
  a_.mov(field(offsetof(KvJitGrid, cell_column)), column);
  a_.mov(field(offsetof(KvJitGrid, cell_row)), row);
  // The indices: the cell's (row), a column or a row on.
  a_.imul(row, columns);
  a_.add(row, column);
  a_.lea(column, x86::ptr(row.r64(), 1));
  a_.mov(field(index + 4), column);
  a_.lea(column, x86::ptr(row.r64(), -1));
  a_.mov(field(index + 12), column);
  a_.mov(column, row);
  a_.sub(column, columns);
  a_.mov(field(index + 0), column);
  a_.add(row, columns);
  a_.mov(field(index + 8), row);
  // The words: the row x 32 (16 bits) below, the column x 2 above.
  a_.mov(row, field(offsetof(KvJitGrid, cell_row)));
  a_.shl(row, 5);
  a_.mov(column, field(offsetof(KvJitGrid, cell_column)));
  a_.add(column, column);
  a_.mov(field(words + 0 + 2, 2), column.r16());
  a_.mov(field(words + 8 + 2, 2), column.r16());
  a_.mov(field(words + 4, 2), row.r16());
  a_.mov(field(words + 12, 2), row.r16());
  a_.add(column, 2);
  a_.mov(field(words + 4 + 2, 2), column.r16());
  a_.sub(column, 4);
  a_.mov(field(words + 12 + 2, 2), column.r16());
  a_.sub(row, 32);
  a_.mov(field(words + 0, 2), row.r16());
  a_.add(row, 64);
  a_.mov(field(words + 8, 2), row.r16());
  // The rows' low bytes.
  a_.mov(row, field(offsetof(KvJitGrid, cell_row)));
  a_.mov(field(rows + 1, 1), row8);
  a_.mov(field(rows + 3, 1), row8);
  a_.dec(row);
  a_.mov(field(rows + 0, 1), row8);
  a_.add(row, 2);
  a_.mov(field(rows + 2, 1), row8);
}

// Whether the code's kept cell (KvJitGrid::cell_key) serves a form's column and row bytes:
// where the row's byte follows the column's (the key reads them as one word). A key holds the
// bytes' values, not where they lie: the cell it gives is theirs rebuilt, whichever bytes.
bool Bodies::cell_kept(uint32_t column_byte, uint32_t row_byte) { return row_byte == column_byte + 1; }

// A native site that is a step on the world's grid (KvGridStepForm), performed here: the
// form's tests, then its effects in its order, then on as call_native_regs goes on. A decline
// ends the run at the site, as the site's native does. Nothing pending (as call_native).
void Bodies::grid_step(const KvKernelOp &o, const KvGridStepForm &f, uint8_t m) {
  GridWays ways;
  grid_ways(f, 0, 0, ways);
  const auto way = [](GridField field) { return grid_field(x86::rcx, field); };
  const x86::Mem regs_p = x86::dword_ptr(rState, int32_t(offsetof(KvJitState, regs) + offsetof(KvSiteRegs, p)));
  const x86::Mem sp = x86::dword_ptr(rState, offsetof(KvJitState, sp));
  const Label table = a_.newLabel(), declined = a_.newLabel(), declined_kept = a_.newLabel(), out = a_.newLabel();
  const Label no_irq = a_.newLabel();
  // P (for the stack), the direction, a pending IRQ that P does not mask.
  pack_p(m);
  a_.mov(regs_p, x86::edx);
  a_.movzx(x86::eax, x86::r14b);
  a_.cmp(x86::eax, 3);
  a_.ja(declined);
  a_.cmp(x86::byte_ptr(x86::rcx, offsetof(Interp816, irqWanted)), 0);  // rcx: the CPU record still
  a_.je(no_irq);
  a_.test(x86::dl, 0x04);
  a_.jz(declined);
  a_.bind(no_irq);
  // The way (rcx), the cost against what is left, S.
  grid_way(x86::rax, x86::rcx, table, x86::rdx);
  a_.cmp(rLeft, way(kNeed));
  a_.jb(declined);
  a_.mov(x86::eax, sp);
  a_.sub(x86::eax, 2);
  a_.cmp(x86::eax, 0x1FFD - 2);
  a_.ja(declined);
  // The neighbour's words (eax; r11 and esi the scratch, the world in rdx; D and its cycle
  // kept on the stack meanwhile), A, X and Y; then the cost (ecx) and the other effects in the
  // form's order, the return read after the stores, which may meet it.
  a_.push(x86::r11);
  a_.push(x86::rsi);
  grid_cell(f, x86::rcx, x86::Gp(), x86::rdx, x86::r11d, x86::r11b, x86::esi, declined_kept, false);
  a_.mov(x86::ecx, way(kTake));
  a_.mov(x86::edx, sp);
  a_.mov(x86::esi, regs_p);
  a_.mov(x86::byte_ptr(rWram, x86::rdx), x86::sil);
  a_.mov(x86::word_ptr(rWram, x86::rdx, 0, -2), uint32_t(f.residue));
  a_.mov(x86::dword_ptr(rWram, f.words), x86::eax);
  a_.movzx(x86::eax, x86::word_ptr(rWram, x86::rdx, 0, 1));
  a_.inc(x86::ax);
  a_.add(x86::edx, 2);
  a_.mov(sp, x86::edx);
  a_.pop(x86::rsi);
  a_.pop(x86::r11);
  a_.mov(rLast, 6);
  // The budget spent (what it spent at least what was left): out there.
  a_.sub(rLeft, x86::ecx);
  a_.movzx(x86::ecx, x86::ax);  // the PC (no flags changed)
  a_.jbe(out);
  // The top's guards: S in its window (D and X stay clear); on at the return.
  a_.mov(x86::eax, x86::edx);
  return_tail(o.pc, m, out);
  // Declined: the run ends at the site untouched.
  a_.bind(declined_kept);
  a_.pop(x86::rsi);
  a_.pop(x86::r11);
  a_.bind(declined);
  leave_at(o.pc, m, e_.stopped());
  a_.align(AlignMode::kData, 16);
  a_.bind(table);
  a_.embed(&ways, sizeof ways);
}

// A call of a grid-step site (KvGridStepForm) and the step at its target as one, where the
// call's return goes on into a stretch of the same width: performed here where S lies in the
// range call_stack gives, the direction is one of the four (at a 16-bit accumulator
// the whole of A), no IRQ is pending (where the record keeps the way, the ways in hold it
// while one is), the call's cycles, the step's cost and the most of the stretch at the return
// fit what is left and the cell and its neighbour lie inside the world; the effects as the
// call and the step make them, in their order, then on into the stretch at the return. Where
// any of that does not hold, nothing has been changed and the plain call below (which
// `plain` is bound to) goes on as it would. `m`: the call's width; `cycles`: its own. S
// itself is where it was once the step has returned; rLast serves as scratch (the call's
// cycles replace it) and so does the image's register (set again before the code goes on).
void Bodies::grid_call(const KvKernelOp &o, Where &w, uint8_t m, uint32_t cycles, Label plain) {
  const uint16_t site = uint16_t(o.operand);
  const uint32_t t = t_.k->site[site], s = t_.k->site[o.next];
  if (!t || !t_.taken[t] || !t_.call[t] || t_.window[t] || t_.m[t] != m) return;
  if (!s || !t_.taken[s] || !t_.head[s] || t_.call[s] || t_.m[s] != m) return;
  if (!t_.stack_inside || t_.sp_min < 2 || t_.sp_max < t_.sp_min + 2) return;
  const KvKernelPolicy &p = t_.k->descriptor->policies[t_.k->policy[site]];
  if (p.kind != KV_POLICY_NATIVE || !p.native_grid_step || !p.native_grid_step->enabled()) return;
  const KvGridStepForm &f = *p.native_grid_step;
  uint32_t sp_lo, sp_hi;
  if (!call_stack(f.words, f.words + 3u, sp_lo, sp_hi)) return;
  // The ways: each takes the call's cycles and the pending ones besides the step's cost, and
  // the most of the stretch at the return in advance, which the code then enters with no test
  // of its own (where the budget covers the step but not that stretch, the plain call goes on
  // as the step's native would); it needs the target's most in advance besides (and the
  // pending direct-page cycles, worked out at run time). None takes fewer than none: the
  // stretch's most covers no more than its own.
  const int32_t ahead = int32_t(t_.most[s]);
  GridWays ways;
  if (!ahead || !grid_ways(f, w.cycles + int32_t(cycles) + ahead, int32_t(t_.most[t]), ways)) return;
  // At a 16-bit accumulator, where only the code before the tile's read takes from the ways
  // (what the target needs is what a way takes), the direction (A) indexes each field, not
  // the way.
  const bool need_is_take = !t_.most[t];
  const x86::Gp by_dir = m == 0 && need_is_take ? rA : x86::Gp();
  const auto way = [by_dir](GridField field) { return grid_field(x86::rdx, field, by_dir); };
  const x86::Mem sp = x86::dword_ptr(rState, offsetof(KvJitState, sp));
  // N and Z still A's at a 16-bit accumulator, and the stretch at the return not reading them:
  // P is packed before the step (N clear, Z where A is 0, A being the direction) into rNZ,
  // which nothing reads until N and Z are written again; else they are settled, for P and as
  // the return's stretch finds them.
  const bool p_early = m == 0 && w.nz == Nz::A16 && !t_.reads_nz[s];
  if (!p_early) e_.use_nz(w);
  const Label table = a_.newLabel(), off = a_.newLabel(), short_of = a_.newLabel();
  // S in its range, the direction, no IRQ pending.
  stack_in(sp_lo, sp_hi, plain);
  x86::Gp dir = rA;
  if (m) {
    dir = x86::ecx;
    a_.movzx(x86::ecx, x86::r14b);
  }
  a_.cmp(dir, 3);
  a_.ja(plain);
  // A pending IRQ: where the record keeps the way, the ways in hold it at a row whose cost no
  // budget covers while one is, so that the cost test below goes on as the plain call (the
  // IRQ is set only between runs); else tested here. The record is still read for I below.
  const bool held = t_.grid_tables.size() < kKvJitGridWays;
  if (!held || p_early) a_.mov(x86::rax, x86::qword_ptr(rState, offsetof(KvJitState, cpu)));
  if (!held) {
    a_.cmp(x86::byte_ptr(x86::rax, offsetof(Interp816, irqWanted)), 0);
    a_.jne(plain);
  }
  if (p_early) {
    // P from the top down: V and I (V a bit, I a byte of 0 or 1), then Z (the borrow of A -
    // 1) and C shifted in.
    a_.mov(rNZ, x86::dword_ptr(rState, offsetof(KvJitState, v)));
    a_.shl(rNZ, 4);
    a_.or_(x86::r9b, x86::byte_ptr(x86::rax, offsetof(Interp816, i)));
    a_.cmp(rA, 1);
    a_.adc(rNZ, rNZ);
    a_.lea(rNZ, x86::ptr(rC.r64(), rNZ.r64(), 1));
  }
  // The way (rdx); the cycles taken from what is left, given back where they are not left
  // (where the target needs nothing in advance, what a way takes is what it needs).
  grid_way(by_dir.isValid() ? x86::Gp() : dir, x86::rdx, table, x86::rdi, held);
  auto dls_into_ecx = [&] {
    if (w.dls == 1) a_.mov(x86::ecx, rDl);
    else a_.imul(x86::ecx, rDl, w.dls);
  };
  // One pending direct-page cycle taken apart, what is left then below nothing by its sign:
  // what is left and what a way takes lie below 2^31 (a budget past that is short of it
  // here, which gives it back and goes on as the plain call, as for one that is short).
  const bool dl_apart = need_is_take && w.dls == 1;
  {
    const x86::Mem amount = way(need_is_take ? kTake : kNeed);
    const InstId against = need_is_take ? x86::Inst::kIdSub : x86::Inst::kIdCmp;
    if (dl_apart) {
      a_.sub(rLeft, rDl);
      a_.sub(rLeft, amount);
      a_.js(short_of);
    } else {
      if (!w.dls) {
        a_.emit(against, rLeft, amount);
      } else {
        dls_into_ecx();
        a_.add(x86::ecx, amount);
        a_.emit(against, rLeft, x86::ecx);
      }
      a_.jb(need_is_take ? short_of : plain);
    }
  }
  // The neighbour's words (eax; edi and ecx the scratch, the world in r13), A, X and Y; off
  // the world, the plain call. Then the cycles, P (edx, unless packed before).
  grid_cell(f, x86::rdx, by_dir, rRom.r64(), x86::edi, x86::dil, x86::ecx, off, true);
  if (!need_is_take) {
    a_.sub(rLeft, way(kTake));
    if (w.dls == 1) {
      a_.sub(rLeft, rDl);
    } else if (w.dls > 1) {
      a_.imul(x86::edx, rDl, w.dls);
      a_.sub(rLeft, x86::edx);
    }
  }
  if (!p_early) pack_p(m, 0, x86::edi);
  // The stores in the call's and the step's order; the return is the call's own (S's range
  // keeps the cell words off its bytes).
  a_.mov(x86::ecx, sp);
  a_.mov(x86::word_ptr(rWram, x86::rcx, 0, -1), uint32_t((o.next - 1) & 0xFFFF));
  a_.mov(x86::byte_ptr(rWram, x86::rcx, 0, -2), p_early ? x86::r9b : x86::dl);
  a_.mov(x86::word_ptr(rWram, x86::rcx, 0, -4), uint32_t(f.residue));
  a_.mov(x86::dword_ptr(rWram, f.words), x86::eax);
  a_.mov(rRom.r64(), uint64_t(uintptr_t(t_.rom)));
  count(1);
  // On at the call's return into its stretch, whose most is taken.
  if (t_.reads_last[s]) a_.mov(rLast, 6);
  t_.way_in(s, Known{}, Known{});
  a_.jmp(t_.label[s]);
  // Off the world: nothing changed but the scratch, and what was taken given back.
  a_.bind(off);
  a_.mov(rRom.r64(), uint64_t(uintptr_t(t_.rom)));
  if (need_is_take) {
    a_.add(rLeft, way(kTake));
    if (w.dls) {
      dls_into_ecx();
      a_.add(rLeft, x86::ecx);
    }
  }
  a_.jmp(plain);
  // Short of what the ways take: given back, the plain call.
  if (need_is_take) {
    a_.bind(short_of);
    if (dl_apart) {
      a_.add(rLeft, rDl);
      a_.add(rLeft, way(kTake));
    } else if (!w.dls) {
      a_.add(rLeft, way(kTake));
    } else {
      a_.add(rLeft, x86::ecx);
    }
    a_.jmp(plain);
  }
  a_.align(AlignMode::kData, 16);
  a_.bind(table);
  a_.embed(&ways, sizeof ways);
}

}  // namespace kv_translate_detail

#endif
