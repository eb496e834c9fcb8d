// The translator's calls out of the code: a kernel's own code at a site (its native, its
// register form or a world hook), called straight from the code with the registers handed
// over through the CPU record or the state, and the subroutine returns the code performs
// after them; P packed and unpacked for the forms that take the flags.
//
// Index:
//   Bodies::call_out              the kernel's own code at a record, then on where it says
//   Bodies::write_record          the registers into the CPU record
//   Bodies::read_record           the registers back from the CPU record (and where the code leaves)
//   Bodies::call_native           a native site's own code
//   Bodies::call_hook             a world hook's subroutine
//   Bodies::guards_then_on_at_pc  the rest of the top's guards, then on at the PC
//   Bodies::leave_at              out at a site untouched
//   Bodies::hook_head             a world hook's head: where it would not run
//   Bodies::rebuild_around_cell   a column and row rebuilt around the world's current cell
//   Bodies::hook_cell_bytes       a hook's cell bytes from A, after its head
//   Bodies::return_on             the return of a subroutine the code performed
//   Bodies::return_tail           on from a subroutine's return
//   Bodies::put_exit              where the code leaves from: PC, width, last cycles
//   Bodies::pack_p                P packed from the code's registers
//   Bodies::flags_from_p          flags from a packed P into the code's registers
//   Bodies::call_native_regs      a native site's register form
#if defined(KV_HAVE_ASMJIT) && defined(__x86_64__)

#include "sim/kernels/engine/engine_translate_internal.h"

namespace kv_translate_detail {

// The kernel's own code at record j (its native or world hook), then on where it says.
void Bodies::call_out(uint32_t j, Where &w) {
  const KvKernelOp &o = t_.k->ops[j];
  e_.use_nz(w);
  e_.settle_cycles(w);
  // The budget spent: the top of the run ends it there.
  a_.test(rLeft, rLeft);
  a_.jz(e_.leave(o.pc, w));
  e_.last_to_reg(w.last);
  const KvKernelPolicy &p = t_.k->descriptor->policies[t_.k->policy[o.pc]];
  if (p.kind == KV_POLICY_NATIVE && p.native_grid_step && p.native_grid_step->enabled()) {
    grid_step(o, *p.native_grid_step, t_.m[j]);
    w = Where{};
    return;
  }
  if (p.kind == KV_POLICY_NATIVE && p.native_bounds && t_.m[j] == 1) {
    bounds_compare(o, *p.native_bounds, t_.own_most[j] ? t_.own[j] : e_.epilogue());
    w = Where{};
    return;
  }
  if (p.kind == KV_POLICY_NATIVE && p.native_move_step && t_.m[j] == 0) {
    move_step(o, *p.native_move_step);
    w = Where{};
    return;
  }
  if (p.kind == KV_POLICY_NATIVE && p.native_regs &&
      (!p.native_regs_fits || p.native_regs_fits(t_.rom, t_.rom_size, o.pc))) {
    const Label stop = p.native_regs_stop_ends ? e_.stopped() : e_.epilogue();
    if (p.native_raw_draw && p.native_raw_draw->enabled()) {
      raw_draw(o, *p.native_raw_draw, t_.m[j], stop);
      w = Where{};
      return;
    }
    call_native_regs(o, p.native_regs, p.native_regs_flags, t_.m[j], t_.own_most[j] ? t_.own[j] : e_.epilogue(),
                     stop);
    w = Where{};
    return;
  }
  if (p.kind == KV_POLICY_NATIVE) {
    call_native(o, p.native, t_.m[j], t_.own_most[j] ? t_.own[j] : e_.epilogue());
    w = Where{};
    return;
  }
  // A world hook doing a subroutine's body (the sites the code calls are these and natives):
  // a cell read performed here, any other called.
  if (hook_form_here(p.hook_cell_read, o)) {
    cell_read(o, p, *p.hook_cell_read, t_.m[j]);
    w = Where{};
    return;
  }
  if (hook_form_here(p.hook_block_index, o)) {
    block_index(o, p, *p.hook_block_index, t_.m[j]);
    w = Where{};
    return;
  }
  call_hook(o, p, t_.m[j]);
  w = Where{};
}

// The registers into the CPU record at rcx, as the threaded run keeps them there: the site's
// PC and width `m`, the last instruction's cycles (clobbers eax).
void Bodies::write_record(uint16_t pc, uint8_t m) {
  const x86::Gp cpu = x86::rcx;
  write_registers();
  a_.mov(x86::byte_ptr(cpu, offsetof(Interp816, mf)), m);
  a_.mov(x86::word_ptr(cpu, offsetof(Interp816, pc)), pc);
  a_.mov(x86::byte_ptr(cpu, offsetof(Interp816, cyclesUsed)), x86::dil);
}

// The registers but the width, the PC and the last cycles into the CPU record at rcx
// (clobbers eax).
void Bodies::write_registers() {
  const x86::Gp cpu = x86::rcx;
  a_.mov(x86::word_ptr(cpu, offsetof(Interp816, a)), x86::r14w);
  a_.mov(x86::word_ptr(cpu, offsetof(Interp816, x)), x86::r15w);
  a_.mov(x86::word_ptr(cpu, offsetof(Interp816, y)), x86::bp);
  a_.mov(x86::eax, x86::dword_ptr(rState, offsetof(KvJitState, sp)));
  a_.mov(x86::word_ptr(cpu, offsetof(Interp816, sp)), x86::ax);
  a_.mov(x86::byte_ptr(cpu, offsetof(Interp816, c)), x86::r8b);
  a_.cmp(rNZ, 0x10000);
  a_.setb(x86::byte_ptr(cpu, offsetof(Interp816, z)));
  a_.test(rNZ, 0x80000001u);
  a_.setnz(x86::byte_ptr(cpu, offsetof(Interp816, n)));
  a_.mov(x86::al, x86::byte_ptr(rState, offsetof(KvJitState, v)));
  a_.mov(x86::byte_ptr(cpu, offsetof(Interp816, v)), x86::al);
}

// The registers from the CPU record at rcx, and where the code leaves from here on: the
// record's PC, width and last cycles into the state (clobbers eax and edx). Without `exits`
// (the way in from the record, where the code has not begun) those stay out of the state:
// every way out of the code stores its own.
void Bodies::read_record(bool exits) {
  const x86::Gp cpu = x86::rcx;
  a_.movzx(rA, x86::word_ptr(cpu, offsetof(Interp816, a)));
  a_.movzx(rX, x86::word_ptr(cpu, offsetof(Interp816, x)));
  a_.movzx(rY, x86::word_ptr(cpu, offsetof(Interp816, y)));
  a_.movzx(x86::eax, x86::word_ptr(cpu, offsetof(Interp816, sp)));
  a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, sp)), x86::eax);
  a_.movzx(rC, x86::byte_ptr(cpu, offsetof(Interp816, c)));
  // nz_of(n, z): z ? (n ? 1 : 0) : (n ? 0x80000000 : 0x10000)
  a_.cmp(x86::byte_ptr(cpu, offsetof(Interp816, n)), 0);
  a_.setne(x86::al);
  a_.movzx(x86::eax, x86::al);
  a_.imul(rNZ, x86::eax, 0x7FFF0000);
  a_.add(rNZ, 0x10000);
  a_.cmp(x86::byte_ptr(cpu, offsetof(Interp816, z)), 0);
  a_.cmovne(rNZ, x86::eax);
  a_.movzx(x86::eax, x86::byte_ptr(cpu, offsetof(Interp816, v)));
  a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, v)), x86::eax);
  a_.movzx(rLast, x86::byte_ptr(cpu, offsetof(Interp816, cyclesUsed)));
  a_.movzx(rD, x86::word_ptr(cpu, offsetof(Interp816, dp)));
  a_.xor_(rDl, rDl);
  a_.test(x86::r11b, x86::r11b);
  a_.setnz(x86::sil);
  if (!exits) return;
  a_.movzx(x86::edx, x86::byte_ptr(cpu, offsetof(Interp816, mf)));
  a_.movzx(x86::eax, x86::word_ptr(cpu, offsetof(Interp816, pc)));
  // Where the code leaves from here on: the record's PC, width and last cycles.
  a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, pc)), x86::eax);
  a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, mf)), x86::edx);
  a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, last)), rLast);
}

// A native site's own code, called straight from here: the registers into the CPU record,
// the native, the registers back; then on at the stretch (or the next native site) where
// it left, as the top of the run would go on, or out where it would not. Nothing pending
// (the budget tested, rLast the last instruction's cycles).
void Bodies::call_native(const KvKernelOp &o, KvKernelSiteFn native, uint8_t m, Label nothing) {
  const x86::Gp cpu = x86::rcx;
  a_.mov(cpu, x86::qword_ptr(rState, offsetof(KvJitState, cpu)));
  write_record(o.pc, m);
  a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, left)), rLeft);
  // native(world, cpu, wram, rom, rom_size, left, single = false); the seventh on the stack.
  a_.mov(x86::rax, x86::qword_ptr(rState, offsetof(KvJitState, run)));
  a_.mov(x86::rsi, cpu);
  a_.mov(x86::rdi, x86::qword_ptr(x86::rax, offsetof(KvPredecodedRun, world)));
  a_.mov(x86::rdx, rWram);
  a_.mov(x86::rcx, x86::qword_ptr(x86::rax, offsetof(KvPredecodedRun, rom)));
  a_.mov(x86::r8d, x86::dword_ptr(x86::rax, offsetof(KvPredecodedRun, rom_size)));
  a_.mov(x86::r9d, rLeft);
  a_.sub(x86::rsp, 16);
  a_.mov(x86::qword_ptr(x86::rsp), 0);
  a_.mov(x86::rax, uint64_t(uintptr_t(native)));
  a_.call(x86::rax);
  a_.mov(x86::dword_ptr(x86::rsp, 8), x86::eax);
  // The registers from the record (the native changed nothing where it performed nothing).
  a_.mov(cpu, x86::qword_ptr(rState, offsetof(KvJitState, cpu)));
  read_record();
  a_.mov(rLeft, x86::dword_ptr(rState, offsetof(KvJitState, left)));
  a_.movzx(x86::edx, x86::byte_ptr(cpu, offsetof(Interp816, d)));
  a_.or_(x86::dl, x86::byte_ptr(cpu, offsetof(Interp816, xf)));
  a_.mov(x86::ecx, x86::edx);
  a_.mov(x86::eax, x86::dword_ptr(x86::rsp, 8));  // what the native spent
  a_.add(x86::rsp, 16);
  // Nothing performed: out at the site untouched, the run ended (KV_SITE_STOP), or on at `nothing`, the
  // site's own instruction or out there too (0).
  a_.cmp(x86::eax, KV_SITE_STOP);
  a_.je(e_.stopped());
  a_.test(x86::eax, x86::eax);
  a_.jz(nothing);
  // The budget spent (what it spent at least what was left): out there.
  a_.mov(x86::edx, rLeft);
  a_.sub(rLeft, x86::eax);
  a_.lea(x86::eax, x86::ptr(rLeft.r64(), -1));
  a_.dec(x86::edx);
  a_.cmp(x86::eax, x86::edx);
  a_.jae(e_.epilogue());
  // The top's guards: d and x clear, S in its window, D at most its bound.
  a_.test(x86::cl, x86::cl);
  guards_then_on_at_pc();
}

// A world hook performing a subroutine's body, called straight from here with the registers
// in the CPU record (the hook may read any of them), where the world is active and of the
// policy's class and the budget holds the return's 6 cycles; then the kernel's return
// (PC from the stack + 1, S + 2, 6 cycles) and on as call_native goes on. Out, the run
// ended there, where the hook left the bank, stayed at the site or left S where no return
// fits; out at the site untouched where the hook may not run. Nothing pending (as
// call_native).
void Bodies::call_hook(const KvKernelOp &o, const KvKernelPolicy &p, uint8_t m) {
  const x86::Gp cpu = x86::rcx;
  Label declined = a_.newLabel(), left_bank = a_.newLabel(), stayed = a_.newLabel(), ended = a_.newLabel();
  a_.mov(cpu, x86::qword_ptr(rState, offsetof(KvJitState, cpu)));
  write_record(o.pc, m);
  hook_head(p, declined);
  // hook(world, cpu, wram): nothing of the code's registers kept but what is left of the
  // budget; the rest comes back from the record.
  a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, left)), rLeft);
  a_.mov(x86::rdi, x86::rdx);
  a_.mov(x86::rsi, cpu);
  a_.mov(x86::rdx, rWram);
  a_.mov(x86::rax, uint64_t(uintptr_t(&KvWorldGuestStepPrepared)));
  a_.call(x86::rax);
  a_.mov(cpu, x86::qword_ptr(rState, offsetof(KvJitState, cpu)));
  a_.mov(rLeft, x86::dword_ptr(rState, offsetof(KvJitState, left)));
  a_.cmp(x86::byte_ptr(cpu, offsetof(Interp816, k)), t_.k->descriptor->bank);
  a_.jne(left_bank);
  a_.cmp(x86::word_ptr(cpu, offsetof(Interp816, pc)), o.pc);
  a_.je(stayed);
  a_.movzx(x86::eax, x86::word_ptr(cpu, offsetof(Interp816, sp)));
  a_.cmp(x86::eax, 0x1FFF - 2);
  a_.ja(stayed);
  // The return.
  a_.movzx(x86::edx, x86::word_ptr(rWram, x86::rax, 0, 1));
  a_.inc(x86::edx);
  a_.mov(x86::word_ptr(cpu, offsetof(Interp816, pc)), x86::dx);
  a_.add(x86::eax, 2);
  a_.mov(x86::word_ptr(cpu, offsetof(Interp816, sp)), x86::ax);
  a_.mov(x86::byte_ptr(cpu, offsetof(Interp816, cyclesUsed)), 6);
  read_record();
  // The budget spent (exactly the 6 cycles were left): out there.
  a_.sub(rLeft, 6);
  a_.jz(e_.epilogue());
  // The top's guards: d and x clear, S in its window, D at most its bound.
  a_.mov(x86::dl, x86::byte_ptr(cpu, offsetof(Interp816, d)));
  a_.or_(x86::dl, x86::byte_ptr(cpu, offsetof(Interp816, xf)));
  guards_then_on_at_pc();
  // The run ends where the hook left off.
  a_.bind(left_bank);
  a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, end)), 1);
  a_.jmp(ended);
  a_.bind(stayed);
  a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, end)), 2u | uint32_t(o.pc) << 8);
  a_.bind(ended);
  read_record();
  a_.jmp(e_.epilogue());
  // Out at the site untouched.
  a_.bind(declined);
  leave_at(o.pc, m, e_.epilogue());
}

// The rest of the top's guards, after the test of d and x whose flags the code has just set
// (not zero: one is set, out): S in its window, D at most its bound; then on at the PC in the
// state, as on_at_pc goes on.
void Bodies::guards_then_on_at_pc() {
  a_.jnz(e_.epilogue());
  a_.mov(x86::eax, x86::dword_ptr(rState, offsetof(KvJitState, sp)));
  outside_window(e_.epilogue());
  a_.cmp(rD, t_.d_max);
  a_.ja(e_.epilogue());
  on_at_pc();
}

// Out at the site untouched, to `to`: the state's PC the site's, the width m, the last
// cycles as they stand.
void Bodies::leave_at(uint16_t pc, uint8_t m, Label to) {
  put_exit(pc, m);
  e_.out_to(to);
}

// A world hook's head: to `declined` where the hook would not run (the world below the
// policy's class or not active, the return's 6 cycles not left); where the code performs the
// hook's body itself, to `general` where S leaves no room for the return (the hook's own way
// ends the run there). Leaves the world in rdx.
void Bodies::hook_head(const KvKernelPolicy &p, Label declined, Label general) {
  if (p.min_class) {
    a_.cmp(x86::dword_ptr(rState, offsetof(KvJitState, world_class)), uint32_t(p.min_class));
    a_.jb(declined);
  }
  a_.mov(x86::rdx, x86::qword_ptr(rState, offsetof(KvJitState, world)));
  a_.cmp(x86::byte_ptr(x86::rdx, offsetof(KvWorld, active)), 1);
  a_.jne(declined);
  a_.cmp(rLeft, 6);
  a_.jb(declined);
  if (!general.isValid()) return;
  a_.cmp(x86::dword_ptr(rState, offsetof(KvJitState, sp)), 0x1FFF - 2);
  a_.ja(general);
}

// The column and row bytes in `column` and `row` (their low bytes `column8` and `row8`)
// rebuilt around the world's current cell (the world in `world`) as KvWorldRebuildByte does:
// anchor + int8(byte - anchor), but anchor + 128 where the byte lies 128 above the anchor
// (clobbers `temp`). An axis whose register is not given is left alone.
void Bodies::rebuild_around_cell(const x86::Gp &column, const x86::Gp &column8, const x86::Gp &row, const x86::Gp &row8,
                               const x86::Gp &temp, const x86::Gp &world) {
  for (int axis = 0; axis < 2; ++axis) {
    const x86::Gp &v = axis ? row : column, &v8 = axis ? row8 : column8;
    if (!v.isValid()) continue;
    const Label plus_128 = a_.newLabel();
    a_.movzx(temp, x86::word_ptr(world, int32_t(offsetof(KvWorld, cells) + 2 * (4 + axis))));
    a_.sub(v, temp);
    a_.cmp(v, 128);
    a_.je(plus_128);
    a_.movsx(v, v8);
    a_.bind(plus_128);
    a_.add(v, temp);
  }
}

// After hook_head: the world's size class less one into cl (where `size_class`), A's low
// byte (a column) into r8d and its high byte (a row) into r9d, C's and N and Z's registers,
// which the hook's body gives new values.
void Bodies::hook_cell_bytes(bool size_class) {
  if (size_class) {
    a_.mov(x86::ecx, x86::dword_ptr(rState, offsetof(KvJitState, world_class)));
    a_.dec(x86::ecx);
  }
  a_.movzx(rC, x86::r14b);
  a_.mov(rNZ, rA);
  a_.shr(rNZ, 8);
}

// The return of a subroutine the code performed for `cost` cycles at `site` (its effects
// made; S inside 2 .. $1FFD), leaving the accumulator width m: PC from S + 1 plus one (read
// after the effects, which may lie on the stack), S + 2, last cycles 6; out there where the
// budget is spent (exactly `cost` was left), else the top's guards (S in its window; D and X
// stay clear) and on at the return, as call_native_regs goes on.
void Bodies::return_on(uint16_t site, uint8_t m, uint32_t cost) {
  const x86::Mem sp = x86::dword_ptr(rState, offsetof(KvJitState, sp));
  const Label out = a_.newLabel();
  a_.mov(x86::eax, sp);
  a_.movzx(x86::ecx, x86::word_ptr(rWram, x86::rax, 0, 1));
  a_.inc(x86::cx);
  a_.add(x86::eax, 2);
  a_.mov(sp, x86::eax);
  a_.mov(rLast, 6);
  a_.sub(rLeft, cost);
  a_.jz(out);
  return_tail(site, m, out);
}

// On from a subroutine's return with its PC in ecx and S in eax, the budget not spent: the
// top's guards (S in its window; D and X stay clear) and on at the return as on_at_return
// goes on, else by the PC's lookup; `out` (bound here) leaves the code at that PC.
void Bodies::return_tail(uint16_t site, uint8_t m, Label out) {
  const Label look_up = a_.newLabel();
  outside_window(out);
  on_at_return(site, m, out);
  a_.jmp(look_up);
  a_.bind(out);
  put_exit(x86::ecx, m);
  a_.jmp(e_.epilogue());
  a_.bind(look_up);
  put_exit(x86::ecx, m);
  on_at_pc();
}

// Where the code leaves (or looks up) from: the state's PC, the width m, the last cycles.
void Bodies::put_exit(const x86::Gp &pc, uint8_t m) {
  a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, pc)), pc);
  a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, mf)), uint32_t(m));
  a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, last)), rLast);
}

void Bodies::put_exit(uint16_t pc, uint8_t m) {
  e_.put_pc_m(pc, m);
  a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, last)), rLast);
}

// P packed into edx: N V M X D I Z C, with X and D clear while the code runs, I from the
// CPU record, N and Z from rNZ as it stands; the flags `clear` (N and Z together, V, C: P's
// bits) left clear. Built from the top bit down, each flag shifted in (clobbers `scratch`;
// rcx left the CPU record).
void Bodies::pack_p(uint8_t m8, uint8_t clear, const x86::Gp &scratch) {
  const x86::Gp scratch64 = scratch.r64();
  a_.mov(x86::rcx, x86::qword_ptr(rState, offsetof(KvJitState, cpu)));
  a_.xor_(x86::edx, x86::edx);
  if (!(clear & 0x82)) {
    a_.test(rNZ, 0x80000001u);
    a_.setnz(x86::dl);
  }
  if (!(clear & 0x40)) {
    a_.mov(scratch, x86::dword_ptr(rState, offsetof(KvJitState, v)));
    a_.lea(x86::edx, x86::ptr(scratch64, x86::rdx, 1));
  } else {
    a_.add(x86::edx, x86::edx);
  }
  a_.shl(x86::edx, 3);  // M, then X and D clear
  if (m8) a_.or_(x86::edx, 4);
  a_.movzx(scratch, x86::byte_ptr(x86::rcx, offsetof(Interp816, i)));
  a_.lea(x86::edx, x86::ptr(scratch64, x86::rdx, 1));
  if (!(clear & 0x82)) {
    a_.cmp(rNZ, 0x10000);  // Z: the borrow
    a_.adc(x86::edx, x86::edx);
  } else {
    a_.add(x86::edx, x86::edx);
  }
  if (!(clear & 0x01)) {
    a_.lea(x86::edx, x86::ptr(rC.r64(), x86::rdx, 1));
  } else {
    a_.add(x86::edx, x86::edx);
  }
}

// The flags `which` of P (N and Z together, V, C: P's bits) from the byte P in edx into the
// code's registers, N and Z in the lazy form: z ? n : (n ? 0x80000000 : 0x10000) (clobbers
// ecx).
void Bodies::flags_from_p(uint8_t which) {
  if (which & 0x82) {
    a_.mov(x86::ecx, x86::edx);
    a_.shr(x86::ecx, 7);
    a_.imul(rNZ, x86::ecx, 0x7FFF0000);
    a_.add(rNZ, 0x10000);
    a_.test(x86::dl, 2);
    a_.cmovnz(rNZ, x86::ecx);
  }
  if (which & 0x40) {
    a_.mov(x86::ecx, x86::edx);
    a_.shr(x86::ecx, 6);
    a_.and_(x86::ecx, 1);
    a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, v)), x86::ecx);
  }
  if (which & 0x01) {
    a_.mov(rC, x86::edx);
    a_.and_(rC, 1);
  }
}

// A native site's register form, called straight from here with the registers in the
// state's `regs` (the CPU record is left as it stands: the form writes no register there
// and leaves the width, D and DB as they are, so those, and the flags but `flags`, the ones
// the form sets, which go in clear and come back from its P, stay in the code's registers).
// Then on as call_native goes on. Nothing pending (as call_native).
void Bodies::call_native_regs(const KvKernelOp &o, KvKernelSiteRegsFn native, uint8_t flags, uint8_t m, Label nothing,
                            Label stop) {
  const auto regs = [&](size_t field) { return x86::dword_ptr(rState, int32_t(offsetof(KvJitState, regs) + field)); };
  pack_p(m, flags);
  a_.mov(regs(offsetof(KvSiteRegs, p)), x86::edx);
  a_.mov(regs(offsetof(KvSiteRegs, a)), rA);
  a_.mov(regs(offsetof(KvSiteRegs, x)), rX);
  a_.mov(regs(offsetof(KvSiteRegs, y)), rY);
  a_.mov(x86::eax, x86::dword_ptr(rState, offsetof(KvJitState, sp)));
  a_.mov(regs(offsetof(KvSiteRegs, sp)), x86::eax);
  a_.mov(regs(offsetof(KvSiteRegs, pc)), uint32_t(o.pc));
  // The width the code leaves with (the form keeps it); the PC and the last cycles are
  // stored on the ways out only.
  a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, mf)), uint32_t(m));
  // native(world, cpu, wram, regs, left), the registers it may clobber kept (six: the stack
  // stays aligned).
  const x86::Gp kept[] = {x86::r8, x86::r9, x86::r10, x86::r11, x86::rsi, x86::rdi};
  for (const x86::Gp &r : kept) a_.push(r);
  a_.mov(x86::rdi, x86::qword_ptr(rState, offsetof(KvJitState, world)));
  a_.mov(x86::rsi, x86::qword_ptr(rState, offsetof(KvJitState, cpu)));
  a_.mov(x86::rdx, rWram);
  a_.lea(x86::rcx, x86::ptr(rState, int32_t(offsetof(KvJitState, regs))));
  a_.mov(x86::r8d, rLeft);
  a_.mov(x86::rax, uint64_t(uintptr_t(native)));
  a_.call(x86::rax);
  for (size_t i = std::size(kept); i-- > 0;) a_.pop(kept[i]);
  // Nothing performed (KV_SITE_STOP or 0, which one compare of the answer plus one tells
  // apart from the rest): out of line below.
  const Label declined = a_.newLabel(), out = a_.newLabel();
  a_.lea(x86::ecx, x86::ptr(x86::rax, 1));
  a_.cmp(x86::ecx, 1);
  a_.jbe(declined);
  a_.mov(rA, regs(offsetof(KvSiteRegs, a)));
  a_.mov(rX, regs(offsetof(KvSiteRegs, x)));
  a_.mov(rY, regs(offsetof(KvSiteRegs, y)));
  if (flags) {
    a_.movzx(x86::edx, x86::byte_ptr(rState, int32_t(offsetof(KvJitState, regs) + offsetof(KvSiteRegs, p))));
    flags_from_p(flags);
  }
  a_.mov(rLast, regs(offsetof(KvSiteRegs, last)));
  a_.mov(x86::edx, regs(offsetof(KvSiteRegs, sp)));
  a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, sp)), x86::edx);
  a_.mov(x86::ecx, regs(offsetof(KvSiteRegs, pc)));
  // The budget spent (what it spent at least what was left, borrow or zero): out there.
  a_.sub(rLeft, x86::eax);
  a_.jbe(out);
  // The top's guards: S in its window (D and X stay clear).
  a_.mov(x86::eax, x86::edx);
  outside_window(out);
  on_at_return(o.pc, m, out);
  a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, pc)), x86::ecx);
  a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, last)), rLast);
  on_at_pc();
  a_.bind(out);
  a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, pc)), x86::ecx);
  a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, last)), rLast);
  a_.jmp(e_.epilogue());
  // Out at the site untouched (KV_SITE_STOP: at `stop`, the run ended or the site left to
  // its code), or on at `nothing` (0).
  a_.bind(declined);
  a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, pc)), uint32_t(o.pc));
  a_.mov(x86::dword_ptr(rState, offsetof(KvJitState, last)), rLast);
  a_.test(x86::eax, x86::eax);
  a_.jz(nothing);
  a_.jmp(stop);
}

}  // namespace kv_translate_detail

#endif
