// The translator's ways into a kernel's code from C++ and its one way out: enter, with the
// registers in the code's state, and enter_record, with them in the CPU record; both call the
// stretch's body, and every way out of the code returns to the tail of the way it came in by.
//
// Index:
//   Bodies::ways_in   both ways in, their tails, the return every way out ends at, the grid
//                     calls' ways held while an IRQ is pending
#if defined(KV_HAVE_ASMJIT) && defined(__x86_64__)

#include "sim/kernels/engine/engine_translate_internal.h"

namespace kv_translate_detail {

// Every way out of the code ends at the one return bound at `epilogue`, or at a return of
// its own in place of a jump there (the stack is as the call left it wherever the code
// leaves), which comes back to the tail of the way it came in by: each writes the registers
// back where its caller keeps them, with no test of which way that was, and returns by a
// copy of its own. The six pushes and the return address keep the stack aligned for the
// calls the code makes. What is left of the budget is the answer of both. Every way out
// stores the PC, the width and the last cycles it leaves with in the state
// (Emitter::emit_leaves, put_exit, the reads of the record after a call out), so neither way
// in stores them there.
//
// A grid call tests no IRQ of its own where the code's grid record keeps its way
// (Translation::grid_held): an IRQ is set only between runs, so where one is pending as the
// code is entered, both ways in point those ways at a row whose need and take are 2^31 - 1,
// so that the call's cost test goes on as the plain call, and back at the world's class rows
// as the code leaves (kv_jit_grid_begin's ways). Below a budget of 2^31 - 1 every form of the
// test fails there: the unsigned ones (the pending direct-page cycles added do not wrap), and
// the one by the sign of what is left, which lies from -2^31 to -1. A larger budget (none a
// frame gives) with an IRQ pending enters nothing: the code leaves untouched at once, which
// hands the run's site to the threaded run, as code that met what it leaves to it does.
void Bodies::ways_in(Label enter, Label epilogue) {
  bool holds = false;
  for (const uint8_t held : t_.grid_held) holds |= held != 0;
  const Label held_row = a_.newLabel();
  const uint64_t grid = uintptr_t(&t_.code->grid);
  const auto out = [this] {
    a_.mov(x86::eax, rLeft);
    for (const x86::Gp &r : {x86::r15, x86::r14, x86::r13, x86::r12, x86::rbp, x86::rbx}) a_.pop(r);
    a_.ret();
  };
  // The body called, where an IRQ is pending (cpu: the CPU record) by the way out of line at
  // `hold`, which comes back to `back`.
  const auto into_body = [&](const x86::Gp &cpu, Label hold, Label back) {
    if (holds) {
      a_.cmp(x86::byte_ptr(cpu, offsetof(Interp816, irqWanted)), 0);
      a_.jne(hold);
    }
    a_.call(x86::qword_ptr(rState, offsetof(KvJitState, body)));
    a_.bind(back);
  };
  // The ways held, the body called, the ways set back; at a larger budget, on at `untouched`.
  const auto held_body = [&](Label hold, Label back, Label untouched) {
    if (!holds) return;
    a_.bind(hold);
    a_.cmp(rLeft, 0x7FFFFFFE);
    a_.ja(untouched);
    a_.lea(x86::rax, x86::ptr(held_row));
    a_.mov(x86::rdx, grid);
    for (size_t i = 0; i < t_.grid_held.size(); ++i)
      if (t_.grid_held[i]) a_.mov(x86::qword_ptr(x86::rdx, int32_t(offsetof(KvJitGrid, way) + 8 * i)), x86::rax);
    a_.call(x86::qword_ptr(rState, offsetof(KvJitState, body)));
    a_.mov(x86::rdx, grid);
    a_.mov(x86::rax, x86::qword_ptr(x86::rdx, offsetof(KvJitGrid, row)));
    for (size_t i = 0; i < t_.grid_held.size(); ++i) {
      if (!t_.grid_held[i]) continue;
      a_.lea(x86::rcx, x86::ptr(t_.grid_tables[i]));
      a_.add(x86::rcx, x86::rax);
      a_.mov(x86::qword_ptr(x86::rdx, int32_t(offsetof(KvJitGrid, way) + 8 * i)), x86::rcx);
    }
    a_.jmp(back);
  };
  const Label hold = a_.newLabel(), back = a_.newLabel();
  const Label hold_record = a_.newLabel(), back_record = a_.newLabel();

  // uint32_t enter(KvJitState *): the registers from the state and back there.
  a_.bind(enter);
  for (const x86::Gp &r : {x86::rbx, x86::rbp, x86::r12, x86::r13, x86::r14, x86::r15}) a_.push(r);
  a_.mov(rState, x86::rdi);
  a_.mov(rA, x86::dword_ptr(rState, offsetof(KvJitState, a)));
  a_.mov(rX, x86::dword_ptr(rState, offsetof(KvJitState, x)));
  a_.mov(rY, x86::dword_ptr(rState, offsetof(KvJitState, y)));
  a_.mov(rC, x86::dword_ptr(rState, offsetof(KvJitState, c)));
  a_.mov(rNZ, x86::dword_ptr(rState, offsetof(KvJitState, nz)));
  a_.mov(rLeft, x86::dword_ptr(rState, offsetof(KvJitState, left)));
  a_.mov(rLast, x86::dword_ptr(rState, offsetof(KvJitState, last)));
  a_.mov(rD, x86::dword_ptr(rState, offsetof(KvJitState, dp)));
  a_.mov(rDl, x86::dword_ptr(rState, offsetof(KvJitState, dl)));
  a_.mov(rWram, x86::qword_ptr(rState, offsetof(KvJitState, wram)));
  a_.mov(rRom, uint64_t(uintptr_t(t_.rom)));
  if (holds) a_.mov(x86::rax, x86::qword_ptr(rState, offsetof(KvJitState, cpu)));
  into_body(x86::rax, hold, back);
  // Out (the leaving code has stored the PC, the width and the last cycles in the state).
  a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, a)), rA);
  a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, x)), rX);
  a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, y)), rY);
  a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, c)), rC);
  a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, nz)), rNZ);
  out();
  held_body(hold, back, back);  // untouched: the state's registers back as they came
  a_.bind(epilogue);
  a_.ret();

  // uint32_t enter_record(KvJitState *, uint32_t left, Interp816 *cpu, uint8_t *wram): the
  // registers straight from the CPU record and back there, for a caller that holds them
  // there (the state gives the body and what the code's calls need; the record stays in the
  // state for those and for the caller, which reads it back from there).
  t_.enter_record = a_.newLabel();
  a_.bind(t_.enter_record);
  for (const x86::Gp &r : {x86::rbx, x86::rbp, x86::r12, x86::r13, x86::r14, x86::r15}) a_.push(r);
  a_.mov(rState, x86::rdi);
  a_.mov(rWram, x86::rcx);
  a_.mov(rLeft, x86::esi);
  a_.mov(x86::qword_ptr(rState, offsetof(KvJitState, cpu)), x86::rdx);
  a_.mov(x86::rcx, x86::rdx);
  read_record(false);
  a_.mov(rRom, uint64_t(uintptr_t(t_.rom)));
  into_body(x86::rcx, hold_record, back_record);
  // Out: the registers, the width, the PC and the last cycles to the record.
  a_.mov(x86::rcx, x86::qword_ptr(rState, offsetof(KvJitState, cpu)));
  write_registers();
  a_.mov(x86::eax, x86::dword_ptr(rState, offsetof(KvJitState, mf)));
  a_.mov(x86::byte_ptr(x86::rcx, offsetof(Interp816, mf)), x86::al);
  a_.mov(x86::eax, x86::dword_ptr(rState, offsetof(KvJitState, pc)));
  a_.mov(x86::word_ptr(x86::rcx, offsetof(Interp816, pc)), x86::ax);
  a_.mov(x86::eax, x86::dword_ptr(rState, offsetof(KvJitState, last)));
  a_.mov(x86::byte_ptr(x86::rcx, offsetof(Interp816, cyclesUsed)), x86::al);
  out();  // its own copy of the return, not a jump to the other's
  const Label untouched = a_.newLabel();
  held_body(hold_record, back_record, untouched);
  if (holds) {
    // Untouched: the record as it came, nothing taken.
    a_.bind(untouched);
    out();
    // The held row: every need and take of a class's row (GridWays) at 2^31 - 1.
    a_.align(AlignMode::kData, 16);
    a_.bind(held_row);
    for (uint32_t i = 0; i < kKvJitGridRowBytes / 4; ++i) a_.embedUInt32(0x7FFFFFFFu);
  }
}

}  // namespace kv_translate_detail

#endif
