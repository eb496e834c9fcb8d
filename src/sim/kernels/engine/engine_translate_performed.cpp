// The translator's performed subroutines: guest subroutines and world hooks whose form a
// kernel's policy names, performed by the code in one pass where the form's tests pass (else
// the site is left untouched); and the calls of these performed with the subroutine as one,
// their returns known, on straight into the stretch at the return. The grid step and its
// call are engine_translate_grid.cpp's.
//
// Index:
//   Bodies::raw_draw         the raw random routine's call
//   Bodies::bounds_compare   a compare with the world's size and its branch
//   Bodies::move_step        the move-one-step subroutine
//   Bodies::move_step_body   its effects
//   Bodies::hook_performed   a world hook's subroutine performed, its return and the ways out
//   Bodies::cell_read        a world hook's cell read
//   Bodies::cell_read_body   its effects
//   Bodies::block_index      a world hook's 2 x 2 block index
//   Bodies::block_index_body its effects
//   Bodies::call_stack       where S lets a call be performed with its subroutine
//   Bodies::stack_in         S in that range
//   Bodies::performed_call   a call of a performed subroutine with it, on at the return
#if defined(KV_HAVE_ASMJIT) && defined(__x86_64__)

#include "sim/kernels/engine/engine_translate_internal.h"

namespace kv_translate_detail {

// The raw random routine's call (KvRawDrawForm) performed here in one pass where the form's
// tests pass, then on at the call's next instruction as on_at_pc goes on; out at the site
// untouched (at `stop`, as the register form's decline goes) where they do not. A serves as
// scratch once the tests are passed (the sum is its value). Nothing pending (as
// call_native). The tests of S and D and the cost are a function of S and D alone: the
// code's draw record (KvJitDraw) keeps the last S and D that passed them with the cost
// there, and a draw with those two skips them (where S cannot be 0, the record's clear
// start, and for the translation's first form only: a site of another tests each time).
void Bodies::raw_draw(const KvKernelOp &o, const KvRawDrawForm &f, uint8_t m, Label stop) {
  const Label declined = a_.newLabel(), pending = a_.newLabel(), no_irq = a_.newLabel(), apart = a_.newLabel(),
              priced = a_.newLabel(), short_of = a_.newLabel(), tests = a_.newLabel(), take = a_.newLabel();
  const uint32_t state = f.state, end = f.state + 14;
  if (!t_.draw_form) t_.draw_form = &f;
  const bool keyed = t_.sp_min >= 1 && t_.draw_form == &f;
  const uint64_t record = uint64_t(uintptr_t(&t_.code->draw));
  // Nothing pending but an IRQ I masks (nothing at all, the common case, in one test; the
  // rest after the way out), and DB.
  static_assert(offsetof(Interp816, nmiWanted) == offsetof(Interp816, irqWanted) + 1 &&
                offsetof(Interp816, waiting) == offsetof(Interp816, irqWanted) + 2 &&
                offsetof(Interp816, stopped) == offsetof(Interp816, irqWanted) + 3);
  a_.mov(x86::rcx, x86::qword_ptr(rState, offsetof(KvJitState, cpu)));
  a_.cmp(x86::dword_ptr(x86::rcx, offsetof(Interp816, irqWanted)), 0);
  a_.jne(pending);
  a_.bind(no_irq);
  a_.cmp(x86::byte_ptr(x86::rcx, offsetof(Interp816, db)), f.bank);
  a_.jne(declined);
  a_.mov(x86::eax, x86::dword_ptr(rState, offsetof(KvJitState, sp)));
  auto test_and_price = [&] {
    // S (eax) and D in their ranges; the frame word D - 2 apart from the stack bytes S - 6 ..
    // S (D at most S - 6, or above S + 2); neither on the state's bytes. The code keeps S
    // inside its window and D at most its bound: only the ends of the ranges past those are
    // tested.
    if (t_.sp_max <= uint32_t(f.sp_hi) + 2) {
      if (uint32_t(f.sp_lo) + 2 > t_.sp_min) {
        a_.cmp(x86::eax, uint32_t(f.sp_lo) + 2);
        a_.jb(declined);
      }
    } else {
      a_.lea(x86::ecx, x86::ptr(x86::rax, -int32_t(f.sp_lo) - 2));
      a_.cmp(x86::ecx, uint32_t(f.sp_hi - f.sp_lo));
      a_.ja(declined);
    }
    if (t_.d_max <= f.d_hi) {
      if (f.d_lo) {
        a_.cmp(rD, uint32_t(f.d_lo));
        a_.jb(declined);
      }
    } else {
      a_.lea(x86::ecx, x86::ptr(rD64, -int32_t(f.d_lo)));
      a_.cmp(x86::ecx, uint32_t(f.d_hi - f.d_lo));
      a_.ja(declined);
    }
    a_.lea(x86::ecx, x86::ptr(x86::rax, -6));
    a_.cmp(rD, x86::ecx);
    a_.jbe(apart);
    a_.lea(x86::ecx, x86::ptr(x86::rax, 2));
    a_.cmp(rD, x86::ecx);
    a_.jbe(declined);
    a_.bind(apart);
    a_.lea(x86::ecx, x86::ptr(x86::rax, -int32_t(state)));
    a_.cmp(x86::ecx, end + 6 - state);
    a_.jb(declined);
    a_.lea(x86::ecx, x86::ptr(rD64, -int32_t(state) - 1));
    a_.cmp(x86::ecx, end + 2 - (state + 1));
    a_.jb(declined);
    // The cost (ecx): the page cycle where D - 2 has a low byte other than 0, D's other
    // than 2.
    a_.cmp(rD.r8(), 2);
    a_.mov(x86::ecx, uint32_t(f.cost));
    a_.je(priced);
    a_.mov(x86::ecx, uint32_t(f.cost + f.page));
    a_.bind(priced);
  };
  if (keyed) {
    // S and D those the record keeps: its cost (ecx); others are tested out of line.
    a_.mov(x86::rcx, record);
    a_.cmp(x86::eax, x86::dword_ptr(x86::rcx, offsetof(KvJitDraw, s)));
    a_.jne(tests);
    a_.cmp(rD, x86::dword_ptr(x86::rcx, offsetof(KvJitDraw, d)));
    a_.jne(tests);
    a_.mov(x86::ecx, x86::dword_ptr(x86::rcx, offsetof(KvJitDraw, cost)));
  } else {
    test_and_price();
  }
  // The cost taken from what is left (given back where it is more), then P (edx; A the
  // scratch).
  a_.bind(take);
  a_.sub(rLeft, x86::ecx);
  a_.jb(short_of);
  pack_p(m, 0, rA);
  // The pushes, each where it lies: X at S - 6, D at S - 4, P at S - 2, the call's last
  // address at S - 1 (X and D have nothing above their 16 bits).
  a_.mov(x86::word_ptr(rWram, x86::rax, 0, -6), rX.r16());
  a_.mov(x86::word_ptr(rWram, x86::rax, 0, -4), rD.r16());
  a_.mov(x86::byte_ptr(rWram, x86::rax, 0, -2), x86::dl);
  a_.mov(x86::word_ptr(rWram, x86::rax, 0, -1), uint16_t(o.pc + 2));
  // The six words summed in A from the last, 1 carried into the first (A's 16 bits above
  // stay clear); the twelve bytes moved up two; the sum at D - 2, then at the state's first
  // word.
  a_.mov(rA, 1);
  a_.add(rA.r16(), x86::word_ptr(rWram, int32_t(state) + 10));
  for (int at = 8; at >= 0; at -= 2) a_.adc(rA.r16(), x86::word_ptr(rWram, int32_t(state) + at));
  a_.mov(x86::rdx, x86::qword_ptr(rWram, int32_t(state)));
  a_.mov(x86::ecx, x86::dword_ptr(rWram, int32_t(state) + 8));
  a_.mov(x86::qword_ptr(rWram, int32_t(state) + 2), x86::rdx);
  a_.mov(x86::dword_ptr(rWram, int32_t(state) + 10), x86::ecx);
  a_.mov(x86::word_ptr(rWram, rD64, 0, -2), rA.r16());
  a_.mov(x86::word_ptr(rWram, int32_t(state)), rA.r16());
  a_.mov(rLast, 6);
  on_at_constant(uint16_t(o.pc + 3), m, false);
  a_.bind(short_of);
  a_.add(rLeft, x86::ecx);
  a_.bind(declined);
  leave_at(o.pc, m, stop);
  // Something pending: an NMI, WAI or STP declines, an IRQ only where I does not mask it.
  a_.bind(pending);
  a_.test(x86::dword_ptr(x86::rcx, offsetof(Interp816, irqWanted)), 0xFFFFFF00u);
  a_.jnz(declined);
  a_.cmp(x86::byte_ptr(x86::rcx, offsetof(Interp816, i)), 0);
  a_.jne(no_irq);
  a_.jmp(declined);
  if (!keyed) return;
  // S and D others than the record's: tested, and kept with their cost where they pass.
  a_.bind(tests);
  test_and_price();
  a_.mov(x86::rdx, record);
  a_.mov(x86::dword_ptr(x86::rdx, offsetof(KvJitDraw, s)), x86::eax);
  a_.mov(x86::dword_ptr(x86::rdx, offsetof(KvJitDraw, d)), rD);
  a_.mov(x86::dword_ptr(x86::rdx, offsetof(KvJitDraw, cost)), x86::ecx);
  a_.jmp(take);
}

// A compare with the world's size and its branch (KvBoundsCompareForm) performed here at an
// 8-bit accumulator: on at `nothing` (the site's own compare) below the form's class, out
// at the site untouched where its cycles are not left (the site's native would leave it to
// the engine), else on at the branch's way, as on_at_pc goes on. C and N and Z are the
// compare's outputs. Nothing pending (as call_native).
void Bodies::bounds_compare(const KvKernelOp &o, const KvBoundsCompareForm &f, Label nothing) {
  const Label own = a_.newLabel(), stop = a_.newLabel(), off = a_.newLabel(), z_clear = a_.newLabel();
  a_.cmp(x86::dword_ptr(rState, offsetof(KvJitState, world_class)), uint32_t(f.min_class));
  a_.jb(own);
  // The coordinate (eax) around the world's current cell, the bound (edx).
  a_.mov(x86::rdx, x86::qword_ptr(rState, offsetof(KvJitState, world)));
  a_.movzx(x86::eax, x86::r14b);
  if (f.cell == 4) rebuild_around_cell(x86::eax, x86::al, x86::Gp(), x86::Gp(), x86::ecx);
  else rebuild_around_cell(x86::Gp(), x86::Gp(), x86::eax, x86::al, x86::ecx);
  a_.mov(x86::ecx, x86::dword_ptr(rState, offsetof(KvJitState, world_class)));
  a_.dec(x86::ecx);
  a_.mov(x86::edx, uint32_t(f.size));
  a_.shl(x86::edx, x86::cl);
  a_.cmp(x86::eax, x86::edx);
  a_.jae(off);
  // Inside: C, Z and N clear, 2 cycles, on at `fall`.
  a_.cmp(rLeft, 2);
  a_.jb(stop);
  a_.xor_(rC, rC);
  a_.mov(rNZ, 0x10000);
  a_.mov(rLast, 2);
  a_.sub(rLeft, 2);
  on_at_constant(f.fall, 1);
  // Outside: C set, Z where it equals the bound, 3 cycles, on at `taken`.
  a_.bind(off);
  a_.cmp(rLeft, 3);
  a_.jb(stop);
  a_.mov(rC, 1);
  a_.mov(rNZ, 0x10000);
  a_.cmp(x86::eax, x86::edx);
  a_.jne(z_clear);
  a_.xor_(rNZ, rNZ);
  a_.bind(z_clear);
  a_.mov(rLast, 3);
  a_.sub(rLeft, 3);
  on_at_constant(f.taken, 1);
  // The site's own compare; out at the site untouched.
  a_.bind(own);
  leave_at(o.pc, 1, nothing);
  a_.bind(stop);
  leave_at(o.pc, 1, e_.epilogue());
}

// The move-one-step subroutine (KvMoveStepForm) performed here at a 16-bit accumulator,
// then on as grid_step goes on; out at the site untouched where the world is below the
// form's class or its cost is not left (the site's native would leave it to the engine).
// A, X, Y and N and Z are the step's outputs and serve as its scratch (A holds the
// direction until the step is known). Nothing pending (as call_native).
void Bodies::move_step(const KvKernelOp &o, const KvMoveStepForm &f) {
  const Label declined = a_.newLabel();
  a_.cmp(x86::dword_ptr(rState, offsetof(KvJitState, world_class)), uint32_t(f.min_class));
  a_.jb(declined);
  a_.cmp(rLeft, f.cost);
  a_.jb(declined);
  move_step_body(f);
  // The return, from the stack after the bytes (which may lie on it), and on.
  return_on(o.pc, 0, f.cost);
  a_.bind(declined);
  leave_at(o.pc, 0, e_.epilogue());
}

// The move-one-step subroutine's effects (move_step), its return aside.
void Bodies::move_step_body(const KvMoveStepForm &f) {
  const Label stay = a_.newLabel(), moved = a_.newLabel(), go = a_.newLabel();
  const Label up = a_.newLabel(), right = a_.newLabel(), down = a_.newLabel(), left = a_.newLabel();
  // The world (rdx), the direction (r14d), the cell: column (r15d) and row (ebp) rebuilt
  // around the current cell as grid_step rebuilds them, or as the code's grid record keeps
  // them (grid_cell; kept marked or not, rcx the record, which has the world's size too; a
  // rebuilt cell kept there too, its key aside, so that the record's cell is this one either
  // way); without the record, the size class less one (cl).
  const bool kept = f.min_class >= 2 && cell_kept(f.column_byte, f.row_byte);
  const x86::Gp record = x86::rcx;
  const auto field = [record](size_t at, uint32_t size = 4) { return x86::Mem(record, int32_t(at), size); };
  if (!kept) {
    a_.mov(x86::ecx, x86::dword_ptr(rState, offsetof(KvJitState, world_class)));
    a_.dec(x86::ecx);
  }
  a_.mov(x86::rdx, x86::qword_ptr(rState, offsetof(KvJitState, world)));
  a_.movzx(rA, x86::r14b);
  if (kept) {
    const Label rebuild = a_.newLabel(), found = a_.newLabel(), rebuilt = a_.newLabel();
    const x86::Mem key = field(offsetof(KvJitGrid, cell_key), 8);
    a_.mov(record, uint64_t(uintptr_t(&t_.code->grid)));
    a_.mov(x86::eax, x86::dword_ptr(x86::rdx, int32_t(offsetof(KvWorld, cells) + 8)));
    a_.shl(x86::rax, 16);
    a_.mov(x86::ax, x86::word_ptr(rWram, f.column_byte));
    a_.cmp(x86::rax, key);
    a_.jne(rebuild);
    a_.bind(found);
    a_.mov(rX, field(offsetof(KvJitGrid, cell_column)));
    a_.mov(rY, field(offsetof(KvJitGrid, cell_row)));
    a_.bind(rebuilt);
    later([this, rebuild, found, rebuilt, key, record] {
      a_.bind(rebuild);
      a_.bts(x86::rax, kKvJitEdgeCellBit);
      a_.cmp(x86::rax, key);
      a_.je(found);
      a_.movzx(rX, x86::al);
      a_.movzx(rY, x86::ah);
      rebuild_around_cell(rX, x86::r15b, rY, x86::bpl, x86::eax);
      a_.mov(x86::eax, rX);
      a_.mov(rNZ, rY);
      keep_cell(record, x86::eax, rNZ, x86::r9b);
      a_.jmp(rebuilt);
    });
  } else {
    a_.movzx(rX, x86::byte_ptr(rWram, f.column_byte));
    a_.movzx(rY, x86::byte_ptr(rWram, f.row_byte));
    rebuild_around_cell(rX, x86::r15b, rY, x86::bpl, x86::eax);
  }
  // The cell one step on (r9d column, eax row), inside the world or not: on the world, the
  // world's current cell there, and the record's cell moved with it, what its steps add to
  // by the direction's constants (A, which is the direction, the scratch).
  a_.mov(rNZ, rX);
  a_.mov(x86::eax, rY);
  a_.cmp(rA, 1);
  a_.jb(up);
  a_.je(right);
  a_.cmp(rA, 3);
  a_.jb(down);
  a_.ja(stay);
  const Label order[] = {left, up, right, down};
  const int dirs[] = {3, 0, 1, 2};
  for (int at = 0; at < 4; ++at) {
    const int dir = dirs[at];
    const int32_t dc = dir == 1 ? 1 : dir == 3 ? -1 : 0, dr = dir == 0 ? -1 : dir == 2 ? 1 : 0;
    a_.bind(order[at]);
    if (dc) a_.add(rNZ, dc);
    else a_.add(x86::eax, dr);
    if (kept) {
      a_.cmp(rNZ, field(offsetof(KvJitGrid, columns)));
      a_.jae(stay);
      a_.cmp(x86::eax, field(offsetof(KvJitGrid, rows)));
      a_.jae(stay);
      // Each neighbour's index, words (by 16-bit halves, as the step makes them) and row.
      const size_t index = offsetof(KvJitGrid, next_index), words = offsetof(KvJitGrid, next_words);
      if (dc) {
        a_.mov(field(offsetof(KvJitGrid, cell_column)), rNZ);
        for (uint32_t i = 0; i < 4; ++i) a_.add(field(index + 4 * i), dc);
        for (uint32_t i = 0; i < 4; ++i) a_.add(field(words + 4 * i + 2, 2), 2 * dc);
      } else {
        a_.mov(field(offsetof(KvJitGrid, cell_row)), x86::eax);
        a_.mov(rA, field(offsetof(KvJitGrid, columns)));
        for (uint32_t i = 0; i < 4; ++i) {
          if (dr < 0) a_.sub(field(index + 4 * i), rA);
          else a_.add(field(index + 4 * i), rA);
        }
        for (uint32_t i = 0; i < 4; ++i) a_.add(field(words + 4 * i, 2), dr * 32);
        for (uint32_t i = 0; i < 4; ++i) a_.add(field(offsetof(KvJitGrid, next_rows) + i, 1), dr);
      }
    } else {
      a_.mov(rA, 240);
      a_.shl(rA, x86::cl);
      a_.cmp(rNZ, rA);
      a_.jae(stay);
      a_.mov(rA, 200);
      a_.shl(rA, x86::cl);
      a_.cmp(x86::eax, rA);
      a_.jae(stay);
    }
    if (at < 3) a_.jmp(go);
  }
  // Moved: the world's current cell; A = 1, Z clear.
  a_.bind(go);
  a_.mov(rX, rNZ);
  a_.mov(rY, x86::eax);
  a_.mov(x86::word_ptr(x86::rdx, int32_t(offsetof(KvWorld, cells) + 8)), x86::r15w);
  a_.mov(x86::word_ptr(x86::rdx, int32_t(offsetof(KvWorld, cells) + 10)), x86::bp);
  a_.mov(rA, 1);
  a_.mov(rNZ, 0x10000);
  a_.jmp(moved);
  a_.bind(stay);
  a_.xor_(rA, rA);
  a_.xor_(rNZ, rNZ);
  a_.bind(moved);
  // The cell's bytes, and X and Y from them; the cell kept for the grid steps after it
  // (grid_cell), marked where it lies on the world's edge or off it: the bytes rebuilt around
  // the current cell give the cell again, moved (the current cell itself) or not (the cell
  // rebuilt before, whose low bytes they are), on the larger worlds, where grid_cell
  // rebuilds them too. The record holds the cell already: only its key is new.
  a_.mov(x86::byte_ptr(rWram, f.column_byte), x86::r15b);
  a_.mov(x86::byte_ptr(rWram, f.row_byte), x86::bpl);
  if (kept) {
    const Label edge = a_.newLabel();
    a_.mov(x86::eax, x86::dword_ptr(x86::rdx, int32_t(offsetof(KvWorld, cells) + 8)));
    a_.shl(x86::rax, 16);
    a_.mov(x86::ax, x86::word_ptr(rWram, f.column_byte));
    a_.bts(x86::rax, kKvJitEdgeCellBit);
    a_.lea(x86::edx, x86::ptr(rX64, -1));  // the world no longer needed
    a_.cmp(x86::edx, field(offsetof(KvJitGrid, inner_columns)));
    a_.jae(edge);
    a_.lea(x86::edx, x86::ptr(rY64, -1));
    a_.cmp(x86::edx, field(offsetof(KvJitGrid, inner_rows)));
    a_.jae(edge);
    a_.btr(x86::rax, kKvJitEdgeCellBit);
    a_.bind(edge);
    a_.mov(field(offsetof(KvJitGrid, cell_key), 8), x86::rax);
  }
  a_.movzx(rX, x86::r15b);
  a_.movzx(rY, x86::bpl);
}

// A world hook's subroutine whose effects `body` emits, performed here where the hook would
// run (hook_head), then the kernel's return, from the stack after the effects (which may lie
// on it), at the width `back`, and on; out at the site untouched where the hook may not run,
// the hook's own way (call_hook) where S leaves no room for the return.
template <class Body>
void Bodies::hook_performed(const KvKernelOp &o, const KvKernelPolicy &p, uint8_t m, uint8_t back, Body &&body) {
  const Label declined = a_.newLabel(), general = a_.newLabel();
  hook_head(p, declined, general);
  body();
  return_on(o.pc, back, 6);
  a_.bind(declined);
  leave_at(o.pc, m, e_.epilogue());
  a_.bind(general);
  call_hook(o, p, m);
}

// A world hook's cell read (KvCellReadForm) performed here where the hook would run (the
// world active and of the policy's class, the return's 6 cycles left), then the kernel's
// return and on as grid_step goes on; where S leaves no room for the return, the hook is
// called (call_hook), which ends the run there. The column and row come from A's bytes, so
// A is read whole before anything is written; C, N and Z, X and A are the read's outputs
// and serve as its scratch meanwhile. Nothing pending (as call_native).
void Bodies::cell_read(const KvKernelOp &o, const KvKernelPolicy &p, const KvCellReadForm &f, uint8_t m) {
  hook_performed(o, p, m, 0, [&] { cell_read_body(f); });
}

// A cell read's effects (cell_read) after the hook's head, its return aside.
void Bodies::cell_read_body(const KvCellReadForm &f) {
  const Label off = a_.newLabel(), read = a_.newLabel();
  // The column (r8d) and row (r9d) rebuilt around the current cell: anchor + int8(byte -
  // anchor), but anchor + 128 where the byte lies 128 above it.
  hook_cell_bytes(false);
  rebuild_around_cell(rC, x86::r8b, rNZ, x86::r9b, x86::eax);
  // The row x 32 and the column x 2 as two words, on or off the world.
  a_.mov(x86::eax, rNZ);
  a_.shl(x86::eax, 5);
  a_.movzx(x86::eax, x86::ax);
  a_.mov(rX, rC);
  a_.shl(rX, 17);
  a_.or_(x86::eax, rX);
  a_.mov(x86::dword_ptr(rWram, f.words), x86::eax);
  // Inside the world (eax its width; the world's columns and rows from the code's grid
  // record, which is the run's world's): the index (r9d), the tile, twice the index.
  a_.mov(x86::rcx, uint64_t(uintptr_t(&t_.code->grid)));
  a_.mov(x86::eax, x86::dword_ptr(x86::rcx, offsetof(KvJitGrid, columns)));
  a_.cmp(rC, x86::eax);
  a_.jae(off);
  a_.cmp(rNZ, x86::dword_ptr(x86::rcx, offsetof(KvJitGrid, rows)));
  a_.jae(off);
  a_.imul(rNZ, x86::eax);
  a_.add(rNZ, rC);
  a_.movzx(rA, x86::word_ptr(x86::rdx, x86::r9, 1, offsetof(KvWorld, tiles)));
  a_.lea(rX, x86::ptr(x86::r9, x86::r9));
  a_.mov(x86::dword_ptr(x86::rdx, offsetof(KvWorld, tile_cursor)), rX);
  a_.xor_(rC, rC);
  a_.cmp(rX, 0xFFFF);
  a_.seta(x86::r8b);
  a_.movzx(rX, rX.r16());
  later([this, off, read] {  // off the world, out of line
    a_.bind(off);
    a_.mov(x86::dword_ptr(x86::rdx, offsetof(KvWorld, tile_cursor)), kKvWorldNoCursor);
    a_.mov(rX, 0xFFFF);
    a_.xor_(rA, rA);
    a_.xor_(rC, rC);
    a_.jmp(read);
  });
  a_.bind(read);
  a_.mov(rNZ, rA);
  a_.shl(rNZ, 16);
}

// A world hook's 2 x 2 block index (KvBlockIndexForm) performed here as cell_read performs
// the cell read, then the kernel's return at an 8-bit accumulator. X, A, N and Z and C are
// the index's outputs and serve as its scratch (A read whole first).
void Bodies::block_index(const KvKernelOp &o, const KvKernelPolicy &p, const KvBlockIndexForm &f, uint8_t m) {
  hook_performed(o, p, m, 1, [&] { block_index_body(f); });
}

// A block index's effects (block_index) after the hook's head, its return aside.
void Bodies::block_index_body(const KvBlockIndexForm &f) {
  const Label small = a_.newLabel();
  // The column (r8d) and row (r9d): the bytes, on the larger worlds rebuilt around the
  // current cell's block b: b + e for the byte's difference d from b, e = d & 127 below 64,
  // less 128 above it, and at 64 that or -64 by d's sign.
  hook_cell_bytes();
  a_.test(x86::ecx, x86::ecx);
  a_.jz(small);
  for (int axis = 0; axis < 2; ++axis) {
    const x86::Gp v = axis ? rNZ : rC;
    const Label kept = a_.newLabel(), below = a_.newLabel();
    a_.movzx(x86::eax, x86::word_ptr(x86::rdx, int32_t(offsetof(KvWorld, cells) + 2 * (4 + axis))));
    a_.shr(x86::eax, 1);
    a_.sub(v, x86::eax);  // d
    a_.mov(rX, v);
    a_.and_(rX, 127);  // d & 127
    a_.cmp(rX, 64);
    a_.jb(kept);
    a_.ja(below);
    a_.test(v, v);  // 64: by d's sign
    a_.jns(kept);
    a_.bind(below);
    a_.sub(rX, 128);
    a_.bind(kept);
    a_.lea(v, x86::ptr(x86::rax, rX64));
  }
  a_.bind(small);
  // The index (r15d), the words, the block slot; A = X = the index, N and Z from it, C clear.
  a_.mov(rX, 120);
  a_.shl(rX, x86::cl);
  a_.imul(rX, rNZ);
  a_.add(rX, rC);
  a_.mov(x86::dword_ptr(x86::rdx, offsetof(KvWorld, block_index)), rX);
  a_.movzx(x86::eax, x86::r9w);
  a_.shl(rC, 16);
  a_.or_(x86::eax, rC);
  a_.mov(x86::dword_ptr(rWram, f.words), x86::eax);
  a_.mov(rNZ, rX);
  a_.shl(rNZ, 16);
  a_.movzx(rX, rX.r16());
  a_.mov(rA, rX);
  a_.xor_(rC, rC);
}

// The range [lo, hi] of S in which a call performed with its subroutine (grid_call,
// performed_call) stores its return with no read of it after the subroutine's stores to the
// bytes `first` .. `last`: inside the stack window less the call's two bytes (so the stack
// bytes lie in low work RAM and the return finds S in its window), and where those bytes may
// meet the return's (S - 1 and S: S from `first` to one past `last`), the larger part of the
// window above or below them. False where no part is left.
bool Bodies::call_stack(uint32_t first, uint32_t last, uint32_t &lo, uint32_t &hi) const {
  lo = t_.sp_min + 2, hi = t_.sp_max;
  if (last + 1 >= lo && first <= hi) {
    const uint32_t above = hi >= last + 2 ? hi - (last + 2) + 1 : 0;
    const uint32_t below = first > lo ? first - lo : 0;
    if (above >= below) lo = last + 2;
    else hi = first - 1;
  }
  return lo <= hi;
}

// S in [lo, hi] (call_stack), else to `out` (clobbers eax).
void Bodies::stack_in(uint32_t lo, uint32_t hi, Label out) {
  const x86::Mem sp = x86::dword_ptr(rState, offsetof(KvJitState, sp));
  if (hi == t_.sp_max) {  // S never passes its window's top
    a_.cmp(sp, lo);
    a_.jb(out);
  } else {
    a_.mov(x86::eax, sp);
    a_.sub(x86::eax, lo);
    a_.cmp(x86::eax, hi - lo);
    a_.ja(out);
  }
}

// A call of a subroutine the code performs itself (a world hook's cell read or block index,
// the move-one-step subroutine) and its return as one, where the return goes on into a
// stretch of the width the subroutine returns at: performed here where S lies in the range
// that keeps the subroutine's stores off the return's bytes (call_stack), the subroutine's
// own tests pass (the world of its class, and active for a hook) and the call's cycles, the
// subroutine's and the most of the stretch at the return fit what is left (so that none of
// the budget's ends falls inside: each would leave the code there); the return stored, the
// subroutine's effects, then on into the stretch at the return. Where any of that does not
// hold, nothing has been changed and the plain call below (which `plain` is bound to) goes on
// as it would. `m`: the call's width; `cycles`: its own.
void Bodies::performed_call(const KvKernelOp &o, Where &w, uint8_t m, uint32_t cycles, Label plain) {
  const uint16_t site = uint16_t(o.operand);
  const uint32_t t = t_.k->site[site], s = t_.k->site[o.next];
  if (!t || !t_.taken[t] || !t_.call[t] || t_.window[t] || t_.m[t] != m) return;
  if (!t_.stack_inside || t_.sp_min < 2 || t_.sp_max < t_.sp_min + 2) return;
  const KvKernelOp &at = t_.k->ops[t];
  const KvKernelPolicy &p = t_.k->descriptor->policies[t_.k->policy[site]];
  // The subroutine as call_out would perform it at the site: its stores' bytes, its cycles
  // with the return, the width it returns at, the least world class, whether it is a hook.
  enum { kNone, kCellRead, kBlockIndex, kMoveStep } kind = kNone;
  uint32_t first = 0, last = 0, cost = 6, back = 0, min_class = p.min_class;
  if (p.kind == KV_POLICY_NATIVE) {
    if (!(p.native_grid_step && p.native_grid_step->enabled()) && p.native_move_step && m == 0) {
      const KvMoveStepForm &f = *p.native_move_step;
      kind = kMoveStep, cost = f.cost, min_class = f.min_class;
      first = std::min(f.column_byte, f.row_byte), last = std::max(f.column_byte, f.row_byte);
    }
  } else if (hook_form_here(p.hook_cell_read, at)) {
    kind = kCellRead, first = p.hook_cell_read->words, last = first + 3;
  } else if (hook_form_here(p.hook_block_index, at)) {
    kind = kBlockIndex, first = p.hook_block_index->words, last = first + 3, back = 1;
  }
  if (kind == kNone) return;
  if (!s || !t_.taken[s] || !t_.head[s] || t_.call[s] || t_.m[s] != back) return;
  uint32_t lo, hi;
  if (!call_stack(first, last, lo, hi)) return;
  // What the call takes: its cycles and the pending ones, the subroutine's, and the most of
  // the stretch at the return in advance, which the code then enters with no test of its own
  // (and the pending direct-page cycles, worked out at run time). None where the stretch's
  // most covers it all already.
  const int32_t ahead = int32_t(t_.most[s]);
  const int32_t take = w.cycles + int32_t(cycles + cost) + ahead;
  if (!ahead || take <= 0) return;
  // C goes through the move unchanged; the rest of what is pending the subroutine writes.
  if (kind == kMoveStep) e_.settle_c(w);
  stack_in(lo, hi, plain);
  if (min_class) {
    a_.cmp(x86::dword_ptr(rState, offsetof(KvJitState, world_class)), min_class);
    a_.jb(plain);
  }
  if (kind != kMoveStep) {  // a hook's world active (rdx the world, as the body finds it)
    a_.mov(x86::rdx, x86::qword_ptr(rState, offsetof(KvJitState, world)));
    a_.cmp(x86::byte_ptr(x86::rdx, offsetof(KvWorld, active)), 1);
    a_.jne(plain);
  }
  const Label short_of = a_.newLabel();
  if (!w.dls) {
    a_.sub(rLeft, take);
  } else {
    if (w.dls == 1) {
      a_.lea(x86::ecx, x86::ptr(rDl.r64(), take));
    } else {
      a_.imul(x86::ecx, rDl, w.dls);
      a_.add(x86::ecx, take);
    }
    a_.sub(rLeft, x86::ecx);
  }
  a_.jb(short_of);
  // The call's return, then the subroutine's effects.
  a_.mov(x86::eax, x86::dword_ptr(rState, offsetof(KvJitState, sp)));
  a_.mov(x86::word_ptr(rWram, x86::rax, 0, -1), uint32_t((o.next - 1) & 0xFFFF));
  count(1);
  if (kind == kCellRead) cell_read_body(*p.hook_cell_read);
  else if (kind == kBlockIndex) block_index_body(*p.hook_block_index);
  else move_step_body(*p.native_move_step);
  // On at the return into its stretch, whose most is taken.
  if (t_.reads_last[s]) a_.mov(rLast, 6);
  t_.way_in(s, Known{}, Known{});
  a_.jmp(t_.label[s]);
  // Short of what the call takes: given back, the plain call.
  a_.bind(short_of);
  if (!w.dls) a_.add(rLeft, take);
  else a_.add(rLeft, x86::ecx);
  a_.jmp(plain);
}

}  // namespace kv_translate_detail

#endif
