// The engine's pre-decoded sites against its general path (the executor's bodies on the
// engine's bus): a routine with every operation and addressing form the pre-decoder knows,
// and a few it leaves to the general path, is entered at every site with random registers,
// direct page, stack and work RAM, and run at every budget split both ways. Cycles,
// registers, flags and work RAM must match; so must the bus accesses, in order (none may
// reach the bus from a pre-decoded site but the multiplier's and divider's, where a kernel
// may use them).
//
// Index:
//   1. the routines: every form, every handler, the policies
//   2. the pre-decoded run against the general path (KernelPredecoded)
//   3. the translated code against the general path: the same routines (KernelTranslated)
//   4. guards, entries at a stretch top, size classes, table reads (KernelTableReads), natives
//   5. flags on the way into other stretches, pulls and returns
//   6. random routines in lockstep, with and without BMI2
//   7. targeted routines: pulls, index proofs, returns, flags, carry, overflow, chains
//   8. grid steps: the world's width, the neighbour step, the kept cell, an IRQ pending
//   9. proofs spared, the guest count, the whole run
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <cassert>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/stages/network_steps.h"
#include "sim/world/guest_runtime.h"
#include "sim/kernels/engine/engine_run.h"
#include "sim/kernels/engine/engine_translate.h"
#include "sim_test_util.h"
#include "base/env_switch.h"
#include "support/guest_bus.h"
#include "support/lorom.h"
#include "kernel_lockstep.h"

namespace {

// ---- 1. the routines: every form, every handler, the policies --------------------------------

// Every form: the routine at $03:B000, entered with m = 0 and x = 0.
const std::vector<uint8_t> kForms = {
    0xC2, 0x30,              // REP #$30
    0xA9, 0x34, 0x12,        // LDA #$1234
    0x85, 0x10,              // STA $10
    0xB5, 0x10,              // LDA $10,X
    0x6D, 0x20, 0x01,        // ADC $0120
    0xFD, 0x00, 0x01,        // SBC $0100,X
    0xD9, 0xF0, 0x00,        // CMP $00F0,Y
    0x0F, 0x00, 0x10, 0x7E,  // ORA $7E1000
    0x3F, 0xF0, 0xFF, 0x7F,  // AND $7FFFF0,X
    0x51, 0x20,              // EOR ($20),Y
    0xB2, 0x22,              // LDA ($22)
    0xA1, 0x24,              // LDA ($24,X)
    0xA7, 0x26,              // LDA [$26]
    0xB7, 0x26,              // LDA [$26],Y
    0xA3, 0x03,              // LDA $03,S
    0xB3, 0x05,              // LDA ($05,S),Y
    0xAD, 0x00, 0x90,        // LDA $9000 (ROM)
    0xBD, 0xF8, 0x1F,        // LDA $1FF8,X (work RAM, I/O or beyond)
    0x24, 0x30,              // BIT $30
    0x3C, 0x30, 0x01,        // BIT $0130,X
    0x89, 0x00, 0x80,        // BIT #$8000
    0x99, 0x40, 0x01,        // STA $0140,Y
    0x91, 0x2A,              // STA ($2A),Y
    0x9F, 0x00, 0x02, 0x7F,  // STA $7F0200,X
    0x64, 0x42,              // STZ $42
    0x9E, 0x50, 0x01,        // STZ $0150,X
    0xA6, 0x44,              // LDX $44
    0xA4, 0x46,              // LDY $46
    0xE0, 0x00, 0x01,        // CPX #$0100
    0xCC, 0x48, 0x01,        // CPY $0148
    0x86, 0x4A,              // STX $4A
    0x84, 0x4C,              // STY $4C
    0x96, 0x4E,              // STX $4E,Y
    0x94, 0x4E,              // STY $4E,X
    0xBE, 0x40, 0x01,        // LDX $0140,Y
    0xB4, 0x40,              // LDY $40,X
    0x06, 0x50,              // ASL $50
    0x4E, 0x52, 0x01,        // LSR $0152
    0x36, 0x52,              // ROL $52,X
    0x7E, 0x54, 0x01,        // ROR $0154,X
    0xE6, 0x56,              // INC $56
    0xCE, 0x58, 0x01,        // DEC $0158
    0x04, 0x5A,              // TSB $5A
    0x1C, 0x5C, 0x01,        // TRB $015C
    0x0A, 0x4A, 0x2A, 0x6A, 0x1A, 0x3A,  // ASL A, LSR A, ROL A, ROR A, INC A, DEC A
    0xE2, 0x20,              // SEP #$20
    0xA9, 0x92,              // LDA #$92
    0x65, 0x10,              // ADC $10
    0xE9, 0x05,              // SBC #$05
    0xC9, 0x80,              // CMP #$80
    0x29, 0x7F, 0x09, 0x01, 0x49, 0x55,  // AND #$7F, ORA #$01, EOR #$55
    0x85, 0x60,              // STA $60
    0xE6, 0x61,              // INC $61
    0x0A, 0xEB,              // ASL A, XBA
    0x48, 0x68,              // PHA, PLA
    0x89, 0x40,              // BIT #$40
    0x0E, 0x62, 0x01,        // ASL $0162
    0xC2, 0x20,              // REP #$20
    0xE8, 0xC8, 0xCA, 0x88,  // INX INY DEX DEY
    0xAA, 0xA8, 0x9B, 0xBB, 0xBA, 0x8A, 0x98,  // TAX TAY TXY TYX TSX TXA TYA
    0x7B, 0x5B, 0x3B, 0x1B,  // TDC TCD TSC TCS
    0xBA, 0x9A,              // TSX TXS
    0x18, 0x38, 0xB8, 0x58, 0x78, 0xD8,  // CLC SEC CLV CLI SEI CLD
    0x0B, 0x2B,              // PHD PLD
    0x08, 0x28,              // PHP PLP
    0xC2, 0x20,              // REP #$20
    0x48, 0x28,              // PHA PLP (P from A)
    0xC2, 0x20,              // REP #$20
    0xDA, 0xFA, 0x5A, 0x7A,  // PHX PLX PHY PLY
    0x48, 0x68,              // PHA PLA
    0x8B, 0x4B, 0x7A,        // PHB PHK PLY
    0x48, 0x2B, 0xA5, 0x10,  // PHA PLD (D from A), LDA $10
    0xF4, 0x34, 0x12, 0x68,  // PEA $1234 (the general path's), PLA
    0xF0, 0x01, 0xEA,        // BEQ +1, NOP
    0xD0, 0x01, 0xEA,        // BNE +1, NOP
    0x90, 0x01, 0xEA,        // BCC +1, NOP
    0xB0, 0x01, 0xEA,        // BCS +1, NOP
    0x10, 0x01, 0xEA,        // BPL +1, NOP
    0x30, 0x01, 0xEA,        // BMI +1, NOP
    0x50, 0x01, 0xEA,        // BVC +1, NOP
    0x70, 0x01, 0xEA,        // BVS +1, NOP
    0x80, 0x01, 0xEA,        // BRA +1, (NOP)
    0x82, 0x00, 0x00,        // BRL +0
    0x4C, 0xA0, 0xB1,        // JMP $B1A0
};
// At $B1A0: a call and a subroutine, a decimal-mode end and the routine's return.
const std::vector<uint8_t> kTail = {
    0x20, 0xB0, 0xB1,  // B1A0 JSR $B1B0
    0xF8,              // B1A3 SED (the next dispatch ends the run)
    0xD8,              // B1A4 CLD
    0x60,              // B1A5 RTS
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x1A,              // B1B0 INC A
    0x60,              // B1B1 RTS
};

// Every operation the threaded run has a handler for, in each operand form it has one for,
// at both accumulator widths: the accumulator operations on an immediate, the direct page,
// low work RAM, the image (absolute and long), banks $7E and $7F (the last word of $7F
// too) and absolute indexed operands that reach low work RAM, the I/O area, the image or
// the next bank; then stores, index registers, memory steps, registers, the stack, calls
// and branches; compares fused with the branch after them; long loads and stores at the
// multiplier and divider, and at addresses beside them; the flag changes of REP and SEP; a
// call out of the kernel. Ends with SED (the next dispatch ends the run) and RTS.
std::vector<uint8_t> HandlerForms() {
  std::vector<uint8_t> r;
  auto put = [&](std::initializer_list<uint8_t> b) { r.insert(r.end(), b); };
  for (int m8 = 0; m8 < 2; ++m8) {
    put({uint8_t(m8 ? 0xE2 : 0xC2), 0x20});
    for (uint8_t g : {0xA0, 0x00, 0x20, 0x40, 0x60, 0xE0, 0xC0}) {  // LDA ORA AND EOR ADC SBC CMP
      if (m8) put({uint8_t(g | 0x09), 0x5A});
      else put({uint8_t(g | 0x09), 0x5A, 0xA5});
      put({uint8_t(g | 0x05), 0x10});
      put({uint8_t(g | 0x0D), 0x20, 0x01});
      put({uint8_t(g | 0x0D), 0x10, 0x90});
      put({uint8_t(g | 0x0F), 0x00, 0x10, 0x7E});
      put({uint8_t(g | 0x0F), 0xFE, 0xFF, 0x7F});
      put({uint8_t(g | 0x0F), 0x20, 0x90, 0x03});
      put({uint8_t(g | 0x1D), 0xF0, 0x1F});
      put({uint8_t(g | 0x19), 0x00, 0x90});
      put({uint8_t(g | 0x1D), 0xFE, 0x01, uint8_t(g | 0x19), 0xFF, 0x90});  // the index crossing a page
    }
    // Indexed reads and writes from a base outside low work RAM and the image's bank, and
    // writes from a base in the image: the long way's.
    put({0xBD, 0x00, 0x40, 0xB9, 0xF0, 0x1F, 0x9D, 0x00, 0x90});
    put({0x85, 0x12, 0x8D, 0x30, 0x01, 0x8F, 0x08, 0x10, 0x7E, 0x9D, 0x40, 0x01, 0x99, 0xF8, 0x1F});  // STA
    put({0x64, 0x14, 0x9C, 0x32, 0x01, 0x9E, 0x42, 0x01});                                            // STZ
    put({0xE6, 0x16, 0xEE, 0x34, 0x01, 0xC6, 0x18, 0xCE, 0x36, 0x01});  // INC DEC, dp and absolute
    put({0x0A, 0x4A, 0x1A, 0x3A, 0xEB, 0x8A, 0x98, 0x48, 0x68, 0x18, 0x38, 0xEA});
    put({0x20, 0x00, 0xB6});  // JSR $B600
    put({0x90, 0x01, 0xEA, 0xB0, 0x01, 0xEA, 0xD0, 0x01, 0xEA, 0xF0, 0x01, 0xEA});
    put({0x10, 0x01, 0xEA, 0x30, 0x01, 0xEA, 0x50, 0x01, 0xEA, 0x70, 0x01, 0xEA, 0x80, 0x00});
    // A compare and the branch after it (BEQ, BNE, BCC, BCS) in every fused form: CMP
    // immediate, direct page, absolute, absolute indexed by X and by Y; then a branch
    // that lands on the second half of a pair.
    for (uint8_t b : {0xF0, 0xD0, 0x90, 0xB0}) {
      if (m8) put({0xC9, 0x80});
      else put({0xC9, 0x00, 0x80});
      put({b, 0x01, 0xEA, 0xC5, 0x10, b, 0x01, 0xEA, 0xCD, 0x20, 0x01, b, 0x01, 0xEA});
      put({0xDD, 0xF0, 0x1F, b, 0x01, 0xEA, 0xD9, 0x00, 0x90, b, 0x01, 0xEA});
      put({0xDD, 0xFF, 0x01, b, 0x01, 0xEA, 0xD9, 0xFE, 0x90, b, 0x01, 0xEA});
    }
    // The multiplier and divider by long operands (system banks $00 and $80), then
    // addresses that are none of them: another I/O register, a bank with bit 6 set.
    put({0xAF, 0x16, 0x42, 0x00, 0x8F, 0x02, 0x42, 0x00, 0xAF, 0x17, 0x42, 0x80, 0x8F, 0x06, 0x42, 0x80});
    put({0xAF, 0x14, 0x42, 0x00, 0xAF, 0x00, 0x42, 0x00, 0x8F, 0x03, 0x42, 0x40});
    put({0x90, uint8_t(m8 ? 2 : 3)});
    if (m8) put({0xC9, 0x5A});
    else put({0xC9, 0x5A, 0xA5});
    put({0xD0, 0x01, 0xEA});
  }
  // The index compares and the branch after them, immediate, direct page and absolute.
  for (uint8_t b : {0xF0, 0xD0, 0x90, 0xB0})
    for (uint8_t cmp : {0xE0, 0xC0})  // CPX, CPY
      put({cmp, 0x00, 0x01, b, 0x01, 0xEA, uint8_t(cmp | 4), 0x1E, b, 0x01, 0xEA, uint8_t(cmp | 0xC), 0x3C, 0x01, b,
           0x01, 0xEA});
  put({0xA2, 0x34, 0x12, 0xA6, 0x1A, 0xAE, 0x38, 0x01});  // LDX
  put({0xA0, 0x78, 0x56, 0xA4, 0x1C, 0xAC, 0x3A, 0x01});  // LDY
  put({0xE0, 0x00, 0x80, 0xE4, 0x1E, 0xEC, 0x3C, 0x01});  // CPX
  put({0xC0, 0x00, 0x01, 0xC4, 0x20, 0xCC, 0x3E, 0x01});  // CPY
  put({0x86, 0x22, 0x8E, 0x44, 0x01, 0x84, 0x24, 0x8C, 0x46, 0x01});  // STX STY
  put({0xE8, 0xC8, 0xCA, 0x88, 0xAA, 0xA8, 0x9B, 0xBB, 0xDA, 0xFA, 0x5A, 0x7A});
  // P: every flag of a mask (N, V, Z and C set and cleared), x set (the run goes back to its
  // top, where only a REP may run) and cleared, d set (which ends the run there).
  put({0xE2, 0xC3, 0xEA, 0xC2, 0xC3, 0xEA, 0xE2, 0x10, 0xC2, 0x10, 0xEA, 0xE2, 0x08, 0xD8});
  put({0x20, 0x00, 0xB8});  // JSR $B800: no site of the kernel there
  put({0x4C});
  const uint16_t after = uint16_t(0xB000 + r.size() + 2);
  put({uint8_t(after), uint8_t(after >> 8), 0xF8, 0x60});
  return r;
}
const std::vector<uint8_t> kSubroutine = {0x1A, 0x60};  // $B600: INC A, RTS

constexpr KvKernelRange kRange[] = {{0xB000, 0xB1FF}};
constexpr KvKernelRange kHandlerRange[] = {{0xB000, 0xB6FF}};
constexpr uint16_t kEntry[] = {0xB000};
constexpr uint8_t kEntryM[] = {0};

// Windows over all of bank 0, so that direct-page and stack accesses reach work RAM, the
// ROM and the I/O area alike.
KvKernelDescriptor FormsDescriptor() {
  KvKernelDescriptor d{};
  d.name = "Forms";
  d.bank = 3;
  d.owned = kRange;
  d.owned_count = 1;
  d.entries = kEntry;
  d.entry_m = kEntryM;
  d.entry_count = 1;
  d.d_min = 0x0000;
  d.d_max = 0xFFFF;
  d.sp_min = 0x0000;
  d.sp_max = 0xFFFF;
  d.single_budget = 0xFFFFFFFFu;
  return d;
}

// The tail of the policy routine: two subroutine calls whose bodies a world hook does
// ($849E moves the PC to its return; $B1B0 is no hook site and keeps it), then the end.
const std::vector<uint8_t> kHookTail = {
    0x20, 0xB0, 0xB1,  // B1A0 JSR $B1B0
    0x20, 0x9E, 0x84,  // B1A3 JSR $849E
    0xF8,              // B1A6 SED
    0x60,              // B1A7 RTS
    0, 0, 0, 0, 0, 0, 0, 0,
    0x1A,              // B1B0 INC A
    0x60,              // B1B1 RTS
};
constexpr KvKernelRange kHookBody[] = {{0x849E, 0x84A0}};

uint32_t s_native_taken = 0, s_stage_taken = 0;

// At $B009 (ADC $0120): by the low bits of A a stop, the plain instruction, or 7 cycles of
// its own that flip A and go on at $B00C.
uint32_t TestNative(KvWorld *, Interp816 *cpu, uint8_t *, const uint8_t *, uint32_t, uint32_t left, bool) {
  if ((cpu->a & 3) == 0) return KV_SITE_STOP;
  if ((cpu->a & 3) == 1) return 0;
  if (left < 7) return KV_SITE_STOP;
  cpu->a ^= 0x5A5A;
  cpu->pc = 0xB00C;
  cpu->cyclesUsed = 7;
  ++s_native_taken;
  return 7;
}

// At $B046 (LDY $46), reached straight from the handler of the LDX before it: by bits of A
// a stop, the plain instruction, 5 cycles that change Y and go on at $B048, or the whole
// rest of the budget.
uint32_t s_chained_taken = 0;
uint32_t TestChainedNative(KvWorld *, Interp816 *cpu, uint8_t *, const uint8_t *, uint32_t, uint32_t left, bool) {
  const uint32_t pick = (cpu->a >> 4) & 3;
  if (pick == 0) return KV_SITE_STOP;
  if (pick == 1) return 0;
  const uint32_t cost = pick == 2 ? 5 : left;
  if (left < cost || cost == 0) return KV_SITE_STOP;
  cpu->y ^= 0x1111;
  cpu->pc = 0xB048;
  cpu->cyclesUsed = uint8_t(cost);
  ++s_chained_taken;
  return cost;
}

// At $B00C (SBC $0100,X): with an even X and 9 cycles left, counts in work RAM and goes on
// at $B00F; else declines.
uint32_t TestStage(KvWorld *, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (budget < 9 || (cpu->x & 1)) return 0;
  ++wram[0x0100];
  cpu->pc = 0xB00F;
  cpu->cyclesUsed = 9;
  ++s_stage_taken;
  return 9;
}

KvKernelPolicy Policy(uint16_t pc, uint8_t kind) {
  KvKernelPolicy p{};
  p.pc = pc;
  p.kind = kind;
  return p;
}

const KvKernelPolicy kPolicies[] = {
    [] {  // inside a straight stretch (the translated code tests it there itself)
      KvKernelPolicy p = Policy(0xB005, KV_POLICY_INDEX_GUARD);
      p.reg = KV_REG_X;
      p.hi = 0x00FF;
      p.clear_bits = 1;
      return p;
    }(),
    [] {
      KvKernelPolicy p = Policy(0xB007, KV_POLICY_INDEX_GUARD);
      p.reg = KV_REG_X;
      p.hi = 0x00FF;
      p.clear_bits = 1;
      return p;
    }(),
    [] {
      KvKernelPolicy p = Policy(0xB009, KV_POLICY_NATIVE);
      p.native = TestNative;
      return p;
    }(),
    [] {
      KvKernelPolicy p = Policy(0xB00C, KV_POLICY_STAGE_OFFER);
      p.stage = TestStage;
      return p;
    }(),
    Policy(0xB00F, KV_POLICY_KERNEL_SITE),
    [] {
      KvKernelPolicy p = Policy(0xB046, KV_POLICY_NATIVE);
      p.native = TestChainedNative;
      return p;
    }(),
    Policy(0xB012, KV_POLICY_WIDTH),
    Policy(0xB1B0, KV_POLICY_HOOK_SUBROUTINE),
    Policy(0x849E, KV_POLICY_HOOK_SUBROUTINE),
};

KvKernelDescriptor PolicyDescriptor() {
  KvKernelDescriptor d = FormsDescriptor();
  d.name = "Policies";
  d.extra = kHookBody;
  d.extra_count = 1;
  d.policies = kPolicies;
  d.policy_count = sizeof(kPolicies) / sizeof(kPolicies[0]);
  return d;
}

// ---- 2. the pre-decoded run against the general path -----------------------------------------

using kvlockstep::Bus;

struct KernelPredecoded : ::testing::Test {
  std::vector<uint8_t> image =
      kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(3, 0xB000, kForms).Put(3, 0xB1A0, kTail).Build();
  KvKernel kernel{};
  const KvKernelDescriptor d = FormsDescriptor();
  const KvKernelDescriptor policy_d = PolicyDescriptor();
  KvWorld *w = nullptr;
  // Whether the binds translate the kernel's stretches and the runs through the pre-decoded
  // sites enter them (KernelTranslated).
  virtual bool Translate() const { return false; }
  void SetUp() override {
    KvKernelSetTranslated(Translate());
    w = simtest::FreshWorld(1);
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvProgramEnable(true);
    ASSERT_TRUE(KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size())));
  }
  void TearDown() override {
    kvlockstep::Release(&kernel);
  }
  // Whether the runs go through the step for a caller that has checked the record.
  bool checked_step = false;
  // Runs from `start` with the state of `bus` through one path: the steps' cycles in order.
  std::vector<uint32_t> Run(Interp816 *cpu, Bus *bus, uint32_t budget, bool predecoded, int max_steps = 400) {
    KvKernelSetPredecoded(predecoded);
    std::vector<uint32_t> steps;
    const auto step = checked_step ? KvKernelStepChecked : KvKernelStep;
    for (int n = 0; n < max_steps; ++n) {
      const uint32_t c = budget ? step(&kernel, w, cpu, bus->wram.data(), image.data(), uint32_t(image.size()), budget)
                                : KvKernelInstructionStep(&kernel, w, cpu, bus->wram.data(), image.data(),
                                                          uint32_t(image.size()));
      steps.push_back(c);
      if (!c) break;
    }
    return steps;
  }
  // One run from `c` on `start` through both paths, compared; whether anything ran.
  bool CompareFrom(const Bus &start, const Interp816 &c, uint32_t budget, int max_steps = 400) {
    Bus on = start, off = start;
    Interp816 con = c, coff = c;
    con.user = &on;
    coff.user = &off;
    const std::vector<uint32_t> a = Run(&con, &on, budget, true, max_steps);
    const std::vector<uint32_t> b = Run(&coff, &off, budget, false, max_steps);
    EXPECT_EQ(a, b);
    coff.user = &on;
    kvtest::ExpectSameRecord(coff, con);
    EXPECT_EQ(on.wram, off.wram);
    EXPECT_EQ(on.accesses, off.accesses);
    return a[0] != 0;
  }
  // One run through both paths in lockstep, compared after every step (kernel_lockstep.h).
  bool Lockstep(const Bus &start, const Interp816 &c, uint32_t budget, int max_steps = 400,
                KvWorld *off_world = nullptr) {
    return kvlockstep::Lockstep({&kernel, w, &image}, start, c, budget, max_steps, off_world);
  }
  // Enters every site of the bound kernel with random registers, direct page, stack and
  // work RAM, runs at every budget split through both paths and compares them.
  // `edges`: work RAM and A mostly from a few edge values, so that compares meet equal
  // operands and additions carry. `db`: the data bank the runs start with. `d_max`: the
  // highest direct page a run starts with (the kernel's bound, where it has one below).
  void CompareEverySite(int trials = 4, int max_steps = 400, bool edges = false, uint8_t db = 3,
                        uint16_t d_max = 0xFFFF) {
    // The translated code is held at budgets that split its stretches at every place.
    static const std::vector<uint32_t> kBudgets = {0u, 1u, 3u, 7u, 13u, 29u, 100000u};
    static const std::vector<uint32_t> kSplits = {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 14u, 17u, 23u, 29u, 100000u};
    const std::vector<uint32_t> &budgets = Translate() ? kSplits : kBudgets;
    std::mt19937 rng(5);
    const uint8_t edge[] = {0x00, 0x01, 0x5A, 0xA5, 0x7F, 0x80, 0xFE, 0xFF};
    auto byte = [&]() { return uint8_t(edges && (rng() & 3) ? edge[rng() % 8] : rng()); };
    // Direct pages and stacks at the edges of low work RAM and beyond it. ($1FEE-$1FF0: a
    // word at $10 from D ends on the last byte of low work RAM, one past it, two past it.)
    std::vector<uint16_t> dps;
    for (uint16_t dp : {0x0000, 0x0120, 0x01F0, 0x1F80, 0x1FEE, 0x1FEF, 0x1FF0, 0x1FF8, 0x7F00, 0xFFF0})
      if (dp <= d_max) dps.push_back(dp);
    // (0x0100-0x0101 and 0x1FFC-0x1FFD: the edges of a kernel's usual stack window.)
    const uint16_t sps[] = {0x1F00, 0x0001, 0x1FFE, 0x0180, 0x2001, 0x0100, 0x0101, 0x1FFC, 0x1FFD};
    // (0x00FE: an index guard's bound of $FF met from both sides.)
    const uint16_t indexes[] = {0x0000, 0x0007, 0x00F0, 0x00FE, 0x1FFF, 0x8000, 0xFFFF};
    uint32_t compared = 0, runs = 0;
    for (uint32_t pc = 0; pc < 65536; ++pc) {
      if (!(kernel.flags[pc] & 1)) continue;
      for (int trial = 0; trial < trials; ++trial) {
        Bus start;
        for (size_t i = 0; i < start.wram.size(); ++i) start.wram[i] = byte();
        Interp816 c{};
        c.read = Bus::Read;
        c.write = Bus::Write;
        c.k = 3;
        c.db = db;
        c.pc = uint16_t(pc);
        c.a = edges ? uint16_t(byte() | byte() << 8) : uint16_t(rng());
        c.x = indexes[rng() % 7] + uint16_t(rng() % 3);
        c.y = indexes[rng() % 7] + uint16_t(rng() % 3);
        c.dp = dps[rng() % dps.size()];
        c.sp = sps[rng() % std::size(sps)];
        c.mf = (kernel.flags[pc] & 2) ? (kernel.flags[pc] >> 2) & 1 : uint8_t(rng() & 1);
        // A share of the trials with 8-bit index registers (X and Y then below $100), half
        // of those with an 8-bit accumulator too: only a REP may run there, so every other
        // trial at a REP.
        const bool rep = pc >= 0x8000 && image[3 * 0x8000 + (pc - 0x8000)] == 0xC2;
        const bool narrow = rep ? ((trial + pc) & 1) != 0 : rng() % 5 == 0;
        if (narrow) {
          c.xf = 1;
          c.x &= 0xFF;
          c.y &= 0xFF;
          if (rng() & 1) c.mf = 1;
        }
        c.c = rng() & 1;
        c.z = rng() & 1;
        c.n = rng() & 1;
        c.v = rng() & 1;
        c.i = 1;
        for (uint32_t budget : budgets) {
          SCOPED_TRACE(testing::Message() << std::hex << "pc " << pc << " trial " << trial << std::dec << " budget "
                                          << budget);
          const bool ran = CompareFrom(start, c, budget, max_steps);
          if (!narrow) runs += 1, compared += ran;
          if (HasFailure()) return;
        }
      }
    }
    EXPECT_GT(compared, runs / 2);
  }
  void Policies() {
    image = kvtest::LoRomBuilder(512 * 1024, 0xEA)
                .Put(3, 0xB000, kForms)
                .Put(3, 0xB1A0, kHookTail)
                .Put(3, 0x849E, {0x42, 0x00, 0x60})
                .Build();
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    ASSERT_TRUE(KvKernelBind(&kernel, &policy_d, image.data(), uint32_t(image.size())));
    KvWorldSetClass(w, 2);
    w->active = 1;
    s_native_taken = s_stage_taken = s_chained_taken = 0;
    CompareEverySite();
    w->active = 0;
    EXPECT_GT(s_native_taken, 0u);
    EXPECT_GT(s_chained_taken, 0u);
    EXPECT_GT(s_stage_taken, 0u);
  }
  void EveryHandler() {
    const std::vector<uint8_t> forms = HandlerForms();
    ASSERT_LT(forms.size(), 0x600u);
    image = kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(3, 0xB000, forms).Put(3, 0xB600, kSubroutine).Build();
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvKernelDescriptor handlers = FormsDescriptor();
    handlers.name = "Handlers";
    handlers.owned = kHandlerRange;
    ASSERT_TRUE(KvKernelBind(&kernel, &handlers, image.data(), uint32_t(image.size())));
    CompareEverySite(2, 12, true);
  }
  void DataBanksAndMathRegisters() {
    const std::vector<uint8_t> forms = HandlerForms();
    image = kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(3, 0xB000, forms).Put(3, 0xB600, kSubroutine).Build();
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    struct Case {
      uint8_t db_any, db;
    };
    for (const Case &c : {Case{0, 0x03}, Case{1, 0x7E}, Case{1, 0x80}, Case{1, 0x03}, Case{1, 0x7F}}) {
      SCOPED_TRACE(testing::Message() << "any bank " << int(c.db_any) << " DB " << std::hex << int(c.db));
      KvKernelDescriptor handlers = FormsDescriptor();
      handlers.name = "MathHandlers";
      handlers.owned = kHandlerRange;
      handlers.math_registers = 1;
      handlers.db_any = c.db_any;
      ASSERT_TRUE(KvKernelBind(&kernel, &handlers, image.data(), uint32_t(image.size())));
      CompareEverySite(1, 12, true, c.db);
      if (HasFailure()) return;
    }
  }
};

// Entered with 8-bit index registers: only a REP may run there (the run's top lets it
// through), and the stretch that begins with it may not run as translated for 16-bit
// indexes. The general path runs REP #$20 alone and stops at INX with X = $FF.
const std::vector<uint8_t> kNarrowIndex = {
    0xE2, 0x10,  // B000 SEP #$10
    0xC2, 0x20,  // B002 REP #$20 (a stretch's top)
    0xE8,        // B004 INX
    0x86, 0x10,  // B005 STX $10
    0xF8,        // B007 SED
    0x60,        // B008 RTS
};

void NarrowIndexAtAStretchTop(KernelPredecoded &f) {
  f.image = kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(3, 0xB000, kNarrowIndex).Build();
  ASSERT_TRUE(KvProgramKeepImage(0, f.image.data(), f.image.size()));
  ASSERT_TRUE(KvKernelBind(&f.kernel, &f.d, f.image.data(), uint32_t(f.image.size())));
  struct Case {
    uint16_t pc, x;
    uint8_t xf, mf;
  };
  for (const Case &k : {Case{0xB002, 0x00FF, 1, 0}, Case{0xB002, 0x00FF, 1, 1}, Case{0xB002, 0x007F, 1, 0},
                        Case{0xB000, 0x00FF, 0, 0}, Case{0xB002, 0x00FF, 0, 0}}) {
    for (uint32_t budget = 0; budget <= 20; ++budget) {
      SCOPED_TRACE(testing::Message() << std::hex << "pc " << k.pc << " X " << k.x << " x " << int(k.xf) << " m "
                                      << int(k.mf) << std::dec << " budget " << budget);
      Bus start;
      Interp816 c{};
      c.read = Bus::Read;
      c.write = Bus::Write;
      c.k = c.db = 3;
      c.pc = k.pc;
      c.x = k.x;
      c.xf = k.xf;
      c.mf = k.mf;
      c.dp = 0x0120;
      c.sp = 0x1F00;
      c.i = 1;
      f.CompareFrom(start, c, budget);
    }
  }
  // The case itself, on the way every step takes: REP alone, then nothing at INX.
  Bus bus;
  Interp816 c{};
  c.read = Bus::Read;
  c.write = Bus::Write;
  c.user = &bus;
  c.k = c.db = 3;
  c.pc = 0xB002;
  c.x = 0x00FF;
  c.xf = 1;
  c.dp = 0x0120;
  c.sp = 0x1F00;
  c.i = 1;
  KvKernelSetPredecoded(true);
  EXPECT_EQ(KvKernelStep(&f.kernel, f.w, &c, bus.wram.data(), f.image.data(), uint32_t(f.image.size()), 100), 3u);
  EXPECT_EQ(c.pc, 0xB004);
  EXPECT_EQ(c.x, 0x00FF);
  EXPECT_EQ(c.mf, 0);
  EXPECT_EQ(bus.wram[0x0130], 0);
}

TEST_F(KernelPredecoded, EveryFormMatchesTheGeneralPath) { CompareEverySite(); }

TEST_F(KernelPredecoded, NarrowIndexRegistersAtAStretchTopRunOnlyTheRep) { NarrowIndexAtAStretchTop(*this); }

// The policies the pre-decoded run does itself (index guard, native site, also one reached
// straight from the handler before it, stage offer, kernel site, width, a subroutine's world
// hook with or without its return) against the general loop's doing of them, on an active
// world where the hooks act.
TEST_F(KernelPredecoded, PoliciesMatchTheGeneralPath) { Policies(); }

// Every threaded handler at both widths against the general path, at budgets that end runs
// inside straight stretches; runs are kept short, since every site is an entry.
TEST_F(KernelPredecoded, EveryHandlerMatchesTheGeneralPath) { EveryHandler(); }

// The same handlers for a kernel that may use the multiplier and divider, and for one that
// runs with any data bank: its absolute operands are placed for every bank that shows low
// work RAM below $2000 ($7E and the system banks), where the threaded run takes them, never
// in the image; under any other bank the run takes every site the long way.
TEST_F(KernelPredecoded, DataBanksAndMathRegistersMatchTheGeneralPath) { DataBanksAndMathRegisters(); }

// ---- 3. the translated code against the general path: the same routines ----------------------

// The translated code against the general path: the same routines, every site an entry,
// at budgets that split the stretches everywhere (slow in a sanitizer build: 18 budgets a
// site); and the stretches really entered.
// A CPU in bank 3 at `pc`, on the test bus, direct page and stack in low work RAM.
Interp816 BankThreeCpu(uint16_t pc) {
  Interp816 c{};
  c.read = Bus::Read;
  c.write = Bus::Write;
  c.k = c.db = 3;
  c.pc = pc;
  c.dp = 0x0120;
  c.sp = 0x1F00;
  c.i = 1;
  return c;
}

struct KernelTranslated : KernelPredecoded {
  bool Translate() const override { return true; }
  uint64_t entered = 0;
  void SetUp() override {
    KernelPredecoded::SetUp();
    if (!KvKernelTranslatorBuilt()) GTEST_SKIP() << "the translator is not in this build";
    ASSERT_TRUE(KvKernelTranslated(&kernel));
    entered = KvKernelTranslatedEntries();
  }
  void TearDown() override {
    if (KvKernelTranslatorBuilt() && !HasFailure() && !IsSkipped()) {
      EXPECT_GT(KvKernelTranslatedEntries(), entered);
    }
    KvKernelSetTranslatedWithoutBmi2(false);
    KernelPredecoded::TearDown();
  }
  // Each value of the index register `index` (named `name`) at $B002 at each budget, against
  // the general path; the code entered on the way.
  void CompareOverIndex(uint16_t Interp816::*index, const char *name, std::initializer_list<uint16_t> values,
                        std::initializer_list<uint32_t> budgets) {
    const uint64_t before = KvKernelTranslatedEntries();
    for (const uint16_t v : values) {
      for (const uint32_t budget : budgets) {
        SCOPED_TRACE(testing::Message() << std::hex << name << " " << v << std::dec << " budget " << budget);
        Bus start;
        Interp816 c = BankThreeCpu(0xB002);
        c.*index = v;
        EXPECT_TRUE(CompareFrom(start, c, budget, 1));
      }
    }
    EXPECT_GT(KvKernelTranslatedEntries(), before);
  }
};

TEST_F(KernelTranslated, EveryFormMatchesTheGeneralPathSlow) { CompareEverySite(); }

// A kernel's usual stack window inside low work RAM: the code pushes and pulls there without
// a bound of its own and leaves wherever S steps out of the window.
TEST_F(KernelTranslated, StackInsideItsWindowMatchesTheGeneralPathSlow) {
  KvKernelDescriptor windowed = FormsDescriptor();
  windowed.name = "StackWindow";
  windowed.sp_min = 0x0100;
  windowed.sp_max = 0x1FFD;
  ASSERT_TRUE(KvKernelBind(&kernel, &windowed, image.data(), uint32_t(image.size())));
  ASSERT_TRUE(KvKernelTranslated(&kernel));
  CompareEverySite(8);
}
// A kernel's bound on D below the end of low work RAM: the code takes direct-page accesses
// that stay below it with no bound of their own (those past it keep theirs) and leaves
// wherever a TCD or PLD moves D past the bound. ($1FF0: the word at $10 from D just past
// what the bound covers; $1FEE: just inside, where the PLD before it moves D.)
TEST_F(KernelTranslated, DirectPageBelowItsBoundMatchesTheGeneralPathSlow) {
  for (uint16_t d_max : {0x1FF0, 0x1FEE}) {
    SCOPED_TRACE(testing::Message() << std::hex << "D at most " << d_max);
    KvKernelDescriptor bounded = FormsDescriptor();
    bounded.name = "DirectPageBound";
    bounded.d_max = d_max;
    ASSERT_TRUE(KvKernelBind(&kernel, &bounded, image.data(), uint32_t(image.size())));
    ASSERT_TRUE(KvKernelTranslated(&kernel));
    CompareEverySite(8, 400, false, 3, d_max);
    if (HasFailure()) return;
  }
}
TEST_F(KernelTranslated, NarrowIndexRegistersAtAStretchTopRunOnlyTheRep) {
  ASSERT_NO_FATAL_FAILURE(NarrowIndexAtAStretchTop(*this));
  ASSERT_TRUE(KvKernelTranslated(&kernel));
}
TEST_F(KernelTranslated, PoliciesMatchTheGeneralPathSlow) { Policies(); }
TEST_F(KernelTranslated, EveryHandlerMatchesTheGeneralPathSlow) { EveryHandler(); }
TEST_F(KernelTranslated, DataBanksAndMathRegistersMatchTheGeneralPathSlow) { DataBanksAndMathRegisters(); }

// ---- 4. guards, entries at a stretch top, size classes, table reads, natives -----------------

// An index guard met inside a translated stretch ($B005, after LDA #) stops the run there at
// both of its bounds and on its clear bit, as the general loop's guard does.
TEST_F(KernelTranslated, IndexGuardInsideAStretchHoldsItsBounds) {
  image = kvtest::LoRomBuilder(512 * 1024, 0xEA)
              .Put(3, 0xB000, kForms)
              .Put(3, 0xB1A0, kHookTail)
              .Put(3, 0x849E, {0x42, 0x00, 0x60})
              .Build();
  ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
  ASSERT_TRUE(KvKernelBind(&kernel, &policy_d, image.data(), uint32_t(image.size())));
  ASSERT_TRUE(KvKernelTranslated(&kernel));
  CompareOverIndex(&Interp816::x, "X", {0x0000, 0x0001, 0x00FE, 0x00FF, 0x0100, 0x0101, 0x8000},
                   {4u, 5u, 8u, 100000u});
}

// A run that begins at a stretch's top ($B002, after the REP) enters the code first thing
// only where every guard of the run holds: each state one of them declines is declined with
// nothing changed, through the checked step too (which is not given the states its caller
// rules out), as the general path declines it; the state beside them all is entered.
TEST_F(KernelTranslated, RunAtAStretchTopEntersOnlyWhereItsGuardsHold) {
  KvKernelDescriptor guarded = FormsDescriptor();
  guarded.name = "Guarded";
  guarded.needs_active_world = 1;
  guarded.d_min = 0x0020;
  guarded.d_max = 0x1FC0;
  guarded.sp_min = 0x0100;
  guarded.sp_max = 0x1FFD;
  ASSERT_TRUE(KvKernelBind(&kernel, &guarded, image.data(), uint32_t(image.size())));
  ASSERT_TRUE(KvKernelTranslated(&kernel));
  w->active = 1;
  struct Case {
    const char *what;
    void (*set)(Interp816 *, KvWorld *);
    bool mode = false;  // ruled out by the checked step's caller
  };
  const Case cases[] = {
      {"waiting", [](Interp816 *c, KvWorld *) { c->waiting = 1; }},
      {"stopped", [](Interp816 *c, KvWorld *) { c->stopped = 1; }},
      {"another program bank", [](Interp816 *c, KvWorld *) { c->k = 2; }},
      {"another data bank", [](Interp816 *c, KvWorld *) { c->db = 0x7E; }},
      {"D below its window", [](Interp816 *c, KvWorld *) { c->dp = 0x001F; }},
      {"D past its window", [](Interp816 *c, KvWorld *) { c->dp = 0x1FC1; }},
      {"S below its window", [](Interp816 *c, KvWorld *) { c->sp = 0x00FF; }},
      {"S past its window", [](Interp816 *c, KvWorld *) { c->sp = 0x1FFE; }},
      {"8-bit index registers", [](Interp816 *c, KvWorld *) { c->xf = 1; }},
      {"the other accumulator width", [](Interp816 *c, KvWorld *) { c->mf = 1; }},
      {"a world not active", [](Interp816 *, KvWorld *world) { world->active = 0; }},
      {"emulation mode", [](Interp816 *c, KvWorld *) { c->e = 1; }, true},
      {"decimal mode", [](Interp816 *c, KvWorld *) { c->d = 1; }, true},
      {"NMI pending", [](Interp816 *c, KvWorld *) { c->nmiWanted = 1; }, true},
      {"IRQ pending unmasked", [](Interp816 *c, KvWorld *) { c->irqWanted = 1, c->i = 0; }, true},
  };
  for (const bool checked : {false, true}) {
    checked_step = checked;
    SCOPED_TRACE(checked ? "checked step" : "step");
    for (const Case &k : cases) {
      if (k.mode && checked) continue;
      SCOPED_TRACE(k.what);
      Bus start;
      Interp816 c = BankThreeCpu(0xB002);
      k.set(&c, w);
      const uint64_t before = KvKernelTranslatedEntries();
      CompareFrom(start, c, 100000, 1);
      EXPECT_EQ(KvKernelTranslatedEntries(), before);
      w->active = 1;
    }
    Bus start;
    const uint64_t before = KvKernelTranslatedEntries();
    EXPECT_TRUE(CompareFrom(start, BankThreeCpu(0xB002), 100000, 1));
    EXPECT_GT(KvKernelTranslatedEntries(), before);
  }
  checked_step = false;

  // What changes only with the bind, from a new kernel bound, translated and run (its
  // reference switch read and unset): the kernel released, bound to another image (the same
  // routine, so that the bind holds), bound with the translator off, a bind that failed are
  // not entered; bound again to this image, it is. With its reference switch on, a new
  // kernel is not entered at its first run or after. Either way each run matches the general
  // path.
  const auto enters = [&] {
    Bus start;
    const uint64_t before = KvKernelTranslatedEntries();
    CompareFrom(start, BankThreeCpu(0xB002), 100000, 1);
    return KvKernelTranslatedEntries() > before;
  };
  const std::vector<uint8_t> other = image;
  KvKernelDescriptor failing = guarded;
  failing.expected_sites = 1;
  const auto bind = [&](const KvKernelDescriptor &on, const std::vector<uint8_t> &rom) {
    testing::internal::CaptureStderr();
    const bool bound = KvKernelBind(&kernel, &on, rom.data(), uint32_t(rom.size()));
    testing::internal::GetCapturedStderr();
    return bound;
  };
  const auto fresh = [&] {
    KvKernelRelease(&kernel);
    kernel = KvKernel{};
    return bind(guarded, image);
  };
  struct Change {
    const char *what;
    std::function<void()> apply;
    bool enters;
  };
  const Change changes[] = {
      {"released", [&] { KvKernelRelease(&kernel); }, false},
      {"bound to another image", [&] { EXPECT_TRUE(bind(guarded, other)); }, false},
      {"bound again to its image", [&] { EXPECT_TRUE(bind(guarded, image)); }, true},
      {"bound with the translator off",
       [&] {
         KvKernelSetTranslated(false);
         EXPECT_TRUE(bind(guarded, image));
         KvKernelSetTranslated(true);
       },
       false},
      {"a bind that failed", [&] { EXPECT_FALSE(bind(failing, image)); }, false},
  };
  for (const Change &c : changes) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(fresh());
    ASSERT_TRUE(enters());  // the first run reads the reference switch
    ASSERT_TRUE(enters());
    c.apply();
    EXPECT_EQ(enters(), c.enters);
    EXPECT_EQ(enters(), c.enters);
  }
  KvKernelDescriptor switched = guarded;
  switched.reference_switch = KvSwitchName(KvSw("KV_SPATIAL_CONTINUATION_REFERENCE"));
  setenv("KV_SPATIAL_CONTINUATION_REFERENCE", "1", 1);
  ASSERT_TRUE(fresh());
  ASSERT_TRUE(bind(switched, image));
  EXPECT_FALSE(enters()) << "its reference switch on";
  EXPECT_FALSE(enters()) << "its reference switch on, read already";
  unsetenv("KV_SPATIAL_CONTINUATION_REFERENCE");
  ASSERT_TRUE(fresh());
}

// A stage offered only from size class 2 up at the site where the code leaves the stretch a
// run entered first thing ($B007): the run goes on past the code and offers it on worlds of
// that class and up, and not below, as the general path does.
uint32_t s_sized_offers = 0;
uint32_t SizedStage(KvWorld *, Interp816 *cpu, uint8_t *wram, uint32_t budget) {
  if (budget < 4) return 0;
  ++s_sized_offers;
  ++wram[0x0300];
  cpu->pc = 0xB009;
  cpu->cyclesUsed = 4;
  return 4;
}

TEST_F(KernelTranslated, RunGoesOnPastTheCodeAtItsWorldsSizeClass) {
  const std::vector<uint8_t> routine = {
      0xC2, 0x30,        // B000 REP #$30
      0xA9, 0x34, 0x12,  // B002 LDA #$1234
      0x85, 0x10,        // B005 STA $10
      0xE6, 0x10,        // B007 INC $10 (the stage's site)
      0x85, 0x12,        // B009 STA $12
      0x60,              // B00B RTS
  };
  image = kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(3, 0xB000, routine).Build();
  ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
  KvKernelPolicy stage = Policy(0xB007, KV_POLICY_STAGE_OFFER);
  stage.stage = SizedStage;
  stage.min_class = 2;
  KvKernelDescriptor sized = FormsDescriptor();
  sized.name = "Sized";
  sized.needs_active_world = 1;  // so that a run may take the lean way
  sized.policies = &stage;
  sized.policy_count = 1;
  ASSERT_TRUE(KvKernelBind(&kernel, &sized, image.data(), uint32_t(image.size())));
  ASSERT_TRUE(KvKernelTranslated(&kernel));
  // Each world twice: its first run resolves the code's window sites for it (the whole way),
  // the second takes the lean way with what the code keeps for that world (its size class
  // among it), which must be this world's and not the one before's, up or down.
  for (const int size_class : {1, 2, 5, 1}) {
    SCOPED_TRACE(testing::Message() << "class " << size_class);
    w = simtest::FreshWorld(size_class);
    w->active = 1;
    for (const char *run : {"first run", "second run"}) {
      SCOPED_TRACE(run);
      const uint32_t offers = s_sized_offers;
      Bus start;
      EXPECT_TRUE(CompareFrom(start, BankThreeCpu(0xB002), 100000, 1));
      EXPECT_EQ(s_sized_offers - offers, size_class >= 2 ? 2u : 0u);  // once on each path
    }
  }
}

// A native table read whose own instruction the threaded run and the translated code perform
// themselves (LDA $9000,Y in the routine's bank while Y is at most the bound, $10 here); past
// the bound the native decides, and this one stops the run there.
uint32_t PlainTableRead(KvWorld *, Interp816 *cpu, uint8_t *wram, const uint8_t *rom, uint32_t rom_size, uint32_t left,
                        bool) {
  if (cpu->y > 0x10) return KV_SITE_STOP;
  const uint32_t r = KvKernelPerformOne(cpu, wram, rom, rom_size, left);
  return r ? r : KV_SITE_STOP;
}

// The routine at $03:B000 (its table at $03:9000: `first` + 13 x i) bound with that table
// read at each of `sites`, run from $B002 at each Y and budget against the general path.
struct KernelTableReads : KernelTranslated {
  std::vector<KvKernelPolicy> policies;
  KvKernelDescriptor reads{};
  void RunsFrom(const std::vector<uint8_t> &routine, uint8_t first, std::initializer_list<uint16_t> sites,
                std::initializer_list<uint16_t> ys, std::initializer_list<uint32_t> budgets) {
    std::vector<uint8_t> table(0x40);
    for (size_t i = 0; i < table.size(); ++i) table[i] = uint8_t(first + 13 * i);
    image = kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(3, 0xB000, routine).Put(3, 0x9000, table).Build();
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    policies.clear();
    for (const uint16_t site : sites) {
      KvKernelPolicy p = Policy(site, KV_POLICY_NATIVE);
      p.native = PlainTableRead;
      p.plain_read = 1;
      p.hi = 0x10;
      policies.push_back(p);
    }
    reads = FormsDescriptor();
    reads.name = "TableReads";
    reads.policies = policies.data();
    reads.policy_count = policies.size();
    ASSERT_TRUE(KvKernelBind(&kernel, &reads, image.data(), uint32_t(image.size())));
    ASSERT_TRUE(KvKernelTranslated(&kernel));
    CompareOverIndex(&Interp816::y, "Y", ys, budgets);
  }
};

TEST_F(KernelTableReads, TableReadInsideAStretchHoldsItsBound) {
  RunsFrom(
      {
          0xC2, 0x30,        // B000 REP #$30
          0xA9, 0x01, 0x00,  // B002 LDA #$0001
          0xB9, 0x00, 0x90,  // B005 LDA $9000,Y (the native table read)
          0x85, 0x10,        // B008 STA $10
          0xDB,              // B00A STP (the general path's: the run ends)
      },
      0x91, {0xB005}, {0x0000, 0x000F, 0x0010, 0x0011, 0x0012, 0xFFFF}, {3u, 6u, 8u, 12u, 100000u});
}

// Two such reads in one stretch: the second's bound is tested again after an INY or a TAY
// (Y moved past what the first read proved of it), and the run stops there as the threaded
// run does where Y has left the bound.
TEST_F(KernelTableReads, SecondTableReadAfterYMovedTestsItsBoundAgain) {
  for (const uint8_t move : {uint8_t(0xC8), uint8_t(0xA8)}) {  // INY, TAY
    SCOPED_TRACE(testing::Message() << std::hex << "moved by " << int(move));
    RunsFrom(
        {
            0xC2, 0x30,        // B000 REP #$30
            0xA9, 0x01, 0x00,  // B002 LDA #$0001
            0xB9, 0x00, 0x90,  // B005 LDA $9000,Y (a native table read)
            move,              // B008 INY or TAY
            0xB9, 0x00, 0x90,  // B009 LDA $9000,Y (another)
            0x85, 0x10,        // B00C STA $10
            0xDB,              // B00E STP (the general path's: the run ends)
        },
        0x03, {0xB005, 0xB009}, {0x0000, 0x0001, 0x000F, 0x0010, 0x0011, 0xFFFF}, {3u, 6u, 8u, 11u, 12u, 100000u});
    if (HasFailure()) return;
  }
}

// A native that performs nothing at its site (odd A here; even A stops the run) leaves the
// site's own instruction to the code, which performs it and goes on while the budget covers
// it, as the threaded run does after such a native.
uint32_t DecliningNative(KvWorld *, Interp816 *cpu, uint8_t *, const uint8_t *, uint32_t, uint32_t, bool) {
  return (cpu->a & 1) ? 0 : KV_SITE_STOP;
}

TEST_F(KernelTranslated, NativeThatPerformsNothingGoesOnIntoItsOwnInstruction) {
  const std::vector<uint8_t> routine = {
      0xC2, 0x30,        // B000 REP #$30
      0xA9, 0x01, 0x00,  // B002 LDA #$0001
      0x08,              // B005 PHP (the native's site)
      0x69, 0x04, 0x00,  // B006 ADC #$0004
      0x85, 0x10,        // B009 STA $10
      0x28,              // B00B PLP
      0x0B,              // B00C PHD
      0xDB,              // B00D STP (the general path's: the run ends)
  };
  image = kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(3, 0xB000, routine).Build();
  ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
  static const KvKernelPolicy kDeclining[] = {[] {
    KvKernelPolicy p = Policy(0xB005, KV_POLICY_NATIVE);
    p.native = DecliningNative;
    return p;
  }()};
  KvKernelDescriptor declining_d = FormsDescriptor();
  declining_d.name = "Declining";
  declining_d.policies = kDeclining;
  declining_d.policy_count = 1;
  ASSERT_TRUE(KvKernelBind(&kernel, &declining_d, image.data(), uint32_t(image.size())));
  ASSERT_TRUE(KvKernelTranslated(&kernel));
  const uint64_t before = KvKernelTranslatedEntries();
  for (uint16_t a : {0x0000, 0x0001, 0x8001, 0xFFFF}) {
    for (uint32_t budget = 0; budget <= 30; ++budget) {
      SCOPED_TRACE(testing::Message() << std::hex << "A " << a << std::dec << " budget " << budget);
      Bus start;
      Interp816 c = BankThreeCpu(0xB002);
      c.a = a;
      c.c = a >> 15;
      CompareFrom(start, c, budget, 3);
    }
  }
  EXPECT_GT(KvKernelTranslatedEntries(), before);
}

// ---- 5. flags on the way into other stretches, pulls and returns -----------------------------

// N and Z still to be worked out (after a load, an INX) on the way into another stretch: the
// code works them out where that stretch reads them (a BNE, a leave from its first record).
TEST_F(KernelTranslated, FlagsStillToBeWorkedOutReachTheStretchesThatReadThem) {
  const std::vector<uint8_t> routine = {
      0xC2, 0x30,        // B000 REP #$30
      0xA9, 0x00, 0x80,  // B002 LDA #$8000
      0x80, 0x02,        // B005 BRA $B009
      0xEA, 0xEA,        // B007
      0x85, 0x10,        // B009 STA $10 (a stretch's top; D past low work RAM leaves here)
      0xA0, 0x05, 0x00,  // B00B LDY #$0005
      0xE8,              // B00E INX
      0x80, 0x02,        // B00F BRA $B013
      0xEA, 0xEA,        // B011
      0xD0, 0x03,        // B013 BNE $B018 (a stretch's top)
      0xDB,              // B015 STP
      0xEA, 0xEA,        // B016
      0xDB,              // B018 STP
  };
  image = kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(3, 0xB000, routine).Build();
  ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
  ASSERT_TRUE(KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size())));
  ASSERT_TRUE(KvKernelTranslated(&kernel));
  const uint64_t before = KvKernelTranslatedEntries();
  for (uint16_t x : {0x0000, 0x0005, 0xFFFF}) {
    for (uint16_t dp : {0x0120, 0x1FF8}) {
      for (uint32_t budget = 0; budget <= 30; ++budget) {
        SCOPED_TRACE(testing::Message() << std::hex << "X " << x << " D " << dp << std::dec << " budget " << budget);
        Bus start;
        Interp816 c = BankThreeCpu(0xB002);
        c.x = x;
        c.dp = dp;
        c.z = 1;
        CompareFrom(start, c, budget, 4);
      }
    }
  }
  EXPECT_GT(KvKernelTranslatedEntries(), before);
}

// A subroutine that ends PLP, RTS: the bind knows no width at the RTS, which does the same at
// either. The code goes through it into the stretch at the return where the P pulled holds a
// 16-bit accumulator (one entry for the whole run); where it holds an 8-bit one, the code
// leaves at the PLP. Held to the general path at every budget.
TEST_F(KernelTranslated, ReturnAfterPlpOfEitherWidth) {
  struct Case {
    uint8_t call_width;  // SEP or REP #$20 before the call: P's m as the PLP pulls it
    uint64_t entries;    // the whole run's entries into the code (0: not counted)
  };
  for (const Case &k : {Case{0xC2, 1}, Case{0xE2, 0}}) {
    SCOPED_TRACE(testing::Message() << "m at the call " << (k.call_width == 0xE2));
    const std::vector<uint8_t> routine = {
        0xC2, 0x20,             // B000 REP #$20
        k.call_width, 0x20,     // B002 REP #$20 or SEP #$20
        0x20, 0x10, 0xB0,       // B004 JSR $B010
        0x85, 0x10,             // B007 STA $10 (the return's stretch)
        0xDB,                   // B009 STP (the general path's: the run ends)
        0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA,
        0x08,                   // B010 PHP
        0xE2, 0x20,             // B011 SEP #$20
        0xA9, 0x07,             // B013 LDA #$07
        0x28,                   // B015 PLP (the width after it unknown to the bind)
        0x60,                   // B016 RTS
    };
    image = kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(3, 0xB000, routine).Build();
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    ASSERT_TRUE(KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size())));
    ASSERT_TRUE(KvKernelTranslated(&kernel));
    Bus start;
    for (uint32_t budget = 0; budget <= 48; ++budget) {
      SCOPED_TRACE(testing::Message() << "budget " << budget);
      CompareFrom(start, BankThreeCpu(0xB000), budget, 4);
      if (HasFailure()) return;
    }
    if (!k.entries) continue;
    Bus bus;
    Interp816 c = BankThreeCpu(0xB000);
    c.user = &bus;
    KvKernelSetPredecoded(true);  // (CompareFrom leaves it off)
    const uint64_t before = KvKernelTranslatedEntries();
    KvKernelStep(&kernel, w, &c, bus.wram.data(), image.data(), uint32_t(image.size()), 1000);
    EXPECT_EQ(c.pc, 0xB009);
    EXPECT_EQ(KvKernelTranslatedEntries() - before, k.entries);
  }
}

// A PLD and an RTS after two direct-page accesses in their stretch, whose cycles the code
// takes from the budget while S is in hand: the PLD pulls D from S + 1 and moves S by two;
// the RTS at S = $1FFC in a $0100-$1FFD window leaves S at $1FFE, outside it, where the run
// ends at the return (and does not go on into its stretch, whose PLA would pull $1FFF-$2000).
// Both in lockstep with the general path at every budget, D's low byte clear and not.
TEST_F(KernelTranslated, PullsOfSAfterDirectPageAccessesInTheirStretch) {
  const std::vector<uint8_t> routine = {
      0xC2, 0x30,        // B000 REP #$30
      0xA5, 0x10,        // B002 LDA $10
      0x85, 0x12,        // B004 STA $12
      0x2B,              // B006 PLD
      0xA5, 0x14,        // B007 LDA $14
      0x20, 0x20, 0xB0,  // B009 JSR $B020
      0x68,              // B00C PLA (the return's stretch)
      0xDB,              // B00D STP (the general path's: the run ends)
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0xA5, 0x0E,        // B020 LDA $0E
      0x85, 0x10,        // B022 STA $10
      0x60,              // B024 RTS
  };
  image = kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(3, 0xB000, routine).Build();
  ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
  KvKernelDescriptor windowed = FormsDescriptor();
  windowed.name = "PullsAfterDirectPage";
  windowed.sp_min = 0x0100;
  windowed.sp_max = 0x1FFD;
  ASSERT_TRUE(KvKernelBind(&kernel, &windowed, image.data(), uint32_t(image.size())));
  ASSERT_TRUE(KvKernelTranslated(&kernel));
  Bus start;
  for (size_t i = 0; i < 0x2000; ++i) start.wram[i] = uint8_t(i * 5 + 3);
  start.wram[0x1F01] = 0x40, start.wram[0x1F02] = 0x03;  // the D the PLD pulls: $0340
  start.wram[0x1FFD] = 0x0B, start.wram[0x1FFE] = 0xB0;  // the RTS's return: $B00C
  struct Case {
    uint16_t pc, sp, dp;
  };
  const uint64_t before = KvKernelTranslatedEntries();
  for (const Case &k : {Case{0xB000, 0x1F00, 0x0120}, Case{0xB000, 0x1F00, 0x0100}, Case{0xB020, 0x1FFC, 0x0120},
                        Case{0xB020, 0x1FFC, 0x0100}, Case{0xB020, 0x1FFB, 0x0120}}) {
    for (uint32_t budget = 0; budget <= 41; ++budget) {
      SCOPED_TRACE(testing::Message() << std::hex << "pc " << k.pc << " S " << k.sp << " D " << k.dp << std::dec
                                      << " budget " << budget);
      Interp816 c = BankThreeCpu(k.pc);
      c.sp = k.sp;
      c.dp = k.dp;
      if (!Lockstep(start, c, budget == 41 ? 100000 : budget)) return;
    }
  }
  EXPECT_GT(KvKernelTranslatedEntries(), before);
}

// ---- 6. random routines in lockstep ----------------------------------------------------------

// The natives of the random routines: by the low bits of A ^ X a stop, nothing (the site's
// own instruction goes on), or 7 cycles that flip A, step X, count in work RAM and go on past
// the site's instruction (its length in s_site_length). The flag form sets N and Z from the
// new A and C. Each has a register form doing exactly the same.
uint8_t s_site_length[65536];
template <bool kFlags>
uint32_t RandomNative(KvWorld *, Interp816 *cpu, uint8_t *wram, const uint8_t *, uint32_t, uint32_t left, bool) {
  const uint32_t pick = (cpu->a ^ cpu->x) & 3;
  if (pick == 0) return KV_SITE_STOP;
  if (pick == 1) return 0;
  if (left < 7) return KV_SITE_STOP;
  cpu->a ^= 0x5A5A;
  cpu->x = uint16_t(cpu->x + 1);
  ++wram[0x0100];
  if (kFlags) cpu->n = cpu->a >> 15, cpu->z = cpu->a == 0, cpu->c = 1;
  cpu->pc = uint16_t(cpu->pc + s_site_length[cpu->pc]);
  cpu->cyclesUsed = 7;
  return 7;
}
template <bool kFlags>
uint32_t RandomNativeRegs(KvWorld *, const Interp816 *, uint8_t *wram, KvSiteRegs *r, uint32_t left) {
  const uint32_t pick = (r->a ^ r->x) & 3;
  if (pick == 0) return KV_SITE_STOP;
  if (pick == 1) return 0;
  if (left < 7) return KV_SITE_STOP;
  r->a ^= 0x5A5A;
  r->x = (r->x + 1) & 0xFFFF;
  ++wram[0x0100];
  if (kFlags) r->p = (r->p & ~0x83u) | (r->a & 0x8000 ? 0x80u : 0u) | (r->a == 0 ? 0x02u : 0u) | 1u;
  r->pc = (r->pc + s_site_length[r->pc]) & 0xFFFF;
  r->last = 7;
  return 7;
}

// A random routine at $B000 (its subroutines at $B300 up) of the forms the translator takes
// and a few it leaves to the engine: blocks of one accumulator width, each opened by REP or
// SEP, with operands and immediates at edge values, forward branches and jumps inside the
// block, stack forms, TCD and PLD, calls of the subroutines, RTS; native sites (record and
// register forms) and index guards on indexed accesses among them.
struct RandomRoutine {
  std::vector<uint8_t> code = std::vector<uint8_t>(0x400, 0xEA);
  std::vector<KvKernelPolicy> policies;
  std::vector<uint16_t> returns;  // the calls' return points (the stack is seeded with them)
};

RandomRoutine MakeRandomRoutine(std::mt19937 &rng) {
  RandomRoutine r;
  auto pick = [&](std::initializer_list<uint32_t> v) { return *(v.begin() + rng() % v.size()); };
  auto dp = [&]() { return uint8_t(pick({0x00, 0x01, 0x0E, 0x10, 0x12, 0x7F, 0x80, 0xEF, 0xFE, 0xFF})); };
  auto low = [&]() {
    return uint16_t(pick({0x0000, 0x0001, 0x0100, 0x0120, 0x01FF, 0x1000, 0x1EFF, 0x1F00, 0x1FFD, 0x1FFE, 0x1FFF}));
  };
  auto imm16 = [&]() {
    return uint16_t(rng() & 1 ? rng() : pick({0x0000, 0x0001, 0x007F, 0x0080, 0x00FF, 0x0100, 0x7FFF, 0x8000, 0xFFFE,
                                              0xFFFF}));
  };
  struct Ins {
    std::vector<uint8_t> bytes;
    int target = -1;  // a branch or jump: the instruction it goes to
    bool site = false;  // may be a native site
    int guard = -1;     // an indexed access: KV_REG_X or KV_REG_Y
  };
  // One instruction at width m (8-bit: 1) that neither branches nor changes the width or S.
  auto plain = [&](int m, bool no_immediate = false) -> Ins {
    Ins in;
    in.site = true;
    auto op = [&](std::initializer_list<uint8_t> b) { in.bytes = b; };
    const uint8_t alu = uint8_t(pick({0x00, 0x20, 0x40, 0x60, 0xA0, 0xC0, 0xE0}));  // ORA AND EOR ADC LDA CMP SBC
    const uint16_t a16 = imm16(), l = low();
    switch (rng() % 16) {
      case 0:
        if (no_immediate) op({uint8_t(alu | 0x05), dp()});
        else if (m) op({uint8_t(alu | 0x09), uint8_t(a16)});
        else op({uint8_t(alu | 0x09), uint8_t(a16), uint8_t(a16 >> 8)});
        break;
      case 1: case 2: op({uint8_t(alu | 0x05), dp()}); break;
      case 3: op({uint8_t(alu | 0x0D), uint8_t(l), uint8_t(l >> 8)}); break;
      case 4: {
        const uint16_t at = uint16_t(pick({0x9000, 0x9001, 0x90FF, 0xFFFE, 0xFFFF}));
        if (rng() & 1) op({uint8_t(alu | 0x0D), uint8_t(at), uint8_t(at >> 8)});
        else op({uint8_t(alu | 0x0F), uint8_t(at), uint8_t(at >> 8), 0x03});
        break;
      }
      case 5: op({uint8_t(alu | 0x0F), uint8_t(l), uint8_t(l >> 8), uint8_t(pick({0x7E, 0x7F, 0x00}))}); break;
      case 6: {
        const uint16_t base = rng() & 1 ? l : uint16_t(pick({0x9000, 0x90F0, 0xFF00, 0xFFFE}));
        const bool y = rng() & 1;
        op({uint8_t(alu | (y ? 0x19 : 0x1D)), uint8_t(base), uint8_t(base >> 8)});
        in.guard = y ? KV_REG_Y : KV_REG_X;
        break;
      }
      case 7: {  // stores
        const uint8_t store = uint8_t(pick({0x85, 0x8D, 0x8F, 0x9D, 0x99, 0x64, 0x9C, 0x9E}));
        if (store == 0x85 || store == 0x64) op({store, dp()});
        else if (store == 0x8F) op({store, uint8_t(l), uint8_t(l >> 8), 0x7E});
        else op({store, uint8_t(l), uint8_t(l >> 8)});
        if (store == 0x9D || store == 0x99 || store == 0x9E) in.guard = store == 0x99 ? KV_REG_Y : KV_REG_X;
        break;
      }
      case 8: {  // the index registers' loads and compares
        const uint8_t g = uint8_t(pick({0xA2, 0xA0, 0xE0, 0xC0}));  // LDX LDY CPX CPY
        const uint8_t form = uint8_t(rng() % 3);
        if (form == 0) op({g, uint8_t(a16), uint8_t(a16 >> 8)});
        else if (form == 1) op({uint8_t(g | 0x04), dp()});
        else op({uint8_t(g | 0x0C), uint8_t(l), uint8_t(l >> 8)});
        break;
      }
      case 9: {  // STX STY INC DEC, direct page and absolute
        const uint8_t g = uint8_t(pick({0x86, 0x84, 0xE6, 0xC6}));
        if (rng() & 1) op({g, dp()});
        else op({uint8_t(g | 0x08), uint8_t(l), uint8_t(l >> 8)});
        break;
      }
      case 10: case 11: case 12:
        op({uint8_t(pick({0x18, 0x38, 0xEA, 0xE8, 0xC8, 0xCA, 0x88, 0xAA, 0xA8, 0x9B, 0xBB, 0x8A, 0x98, 0xEB, 0x1A,
                          0x3A, 0x0A, 0x4A, 0x7B}))});
        break;
      case 13:  // forms the engine does itself: (dp),Y, dp,X, ROL dp, BIT
        op({uint8_t(pick({0xB1, 0xB5, 0x26, 0x24})), dp()});
        in.site = false;
        break;
      default: op({uint8_t(alu | 0x05), dp()}); break;
    }
    return in;
  };
  // The main body: blocks of one width, each opened by REP or SEP #$20 (rarely another mask).
  std::vector<Ins> main;
  std::vector<size_t> block_start;
  const int blocks = 2 + rng() % 3;
  for (int b = 0; b < blocks; ++b) {
    const int m = b == 0 ? 0 : int(rng() & 1);
    block_start.push_back(main.size());
    Ins open;
    open.bytes = {uint8_t(m ? 0xE2 : 0xC2), uint8_t(rng() % 12 ? 0x20 : pick({0x30, 0x21, 0xA0}))};
    if (b == 0) open.bytes = {0xC2, 0x30};
    main.push_back(open);
    const int count = 4 + rng() % 10;
    bool pulled_p = false;  // the width unknown to the bind after a PLP: no immediates of it
    for (int i = 0; i < count; ++i) {
      const uint32_t what = rng() % 20;
      Ins in;
      if (what < 11) {
        in = plain(m, pulled_p);
      } else if (what < 14) {  // stack forms, TCD
        in.bytes = {uint8_t(pick({0x48, 0xDA, 0x5A, 0x68, 0xFA, 0x7A, 0x08, 0x28, 0x0B, 0x2B, 0x2B, 0x8B, 0x5B}))};
        pulled_p |= in.bytes[0] == 0x28;
      } else if (what < 17) {  // a forward branch or jump inside the block (patched below)
        in.bytes = {uint8_t(pick({0x10, 0x30, 0x50, 0x70, 0x90, 0xB0, 0xD0, 0xF0, 0xF0, 0xD0, 0x80, 0x82, 0x4C})), 0};
        if (in.bytes[0] == 0x82 || in.bytes[0] == 0x4C) in.bytes.push_back(0);
        in.target = -2;
      } else if (what < 19) {  // a call of a subroutine
        const uint16_t sub = uint16_t(0xB300 + 0x40 * (rng() % 4));
        in.bytes = {0x20, uint8_t(sub), uint8_t(sub >> 8)};
      } else {
        in.bytes = {0x60};  // RTS (to what the stack holds)
      }
      main.push_back(in);
    }
  }
  main.push_back(Ins{{uint8_t(rng() & 1 ? 0xDB : 0x60)}});  // STP or RTS
  block_start.push_back(main.size() - 1);
  // Branch targets: one to four instructions on, at most the next block's top.
  for (size_t b = 0; b + 1 < block_start.size(); ++b)
    for (size_t i = block_start[b]; i < block_start[b + 1]; ++i)
      if (main[i].target == -2) main[i].target = int(std::min<size_t>(i + 1 + rng() % 4, block_start[b + 1]));
  // Laid out; then the displacements, the sites and the return points.
  std::vector<uint16_t> at(main.size() + 1);
  at[0] = 0xB000;
  for (size_t i = 0; i < main.size(); ++i) at[i + 1] = uint16_t(at[i] + main[i].bytes.size());
  assert(at.back() < 0xB300);
  std::vector<uint8_t> used(0x400, 0);
  auto policy = [&](uint16_t pc) -> KvKernelPolicy * {
    if (used[pc - 0xB000]) return nullptr;
    used[pc - 0xB000] = 1;
    KvKernelPolicy p{};
    p.pc = pc;
    r.policies.push_back(p);
    return &r.policies.back();
  };
  auto place = [&](std::vector<Ins> &list, const std::vector<uint16_t> &addr) {
    for (size_t i = 0; i < list.size(); ++i) {
      Ins &in = list[i];
      const uint16_t pc = addr[i];
      if (in.target >= 0) {
        const uint16_t to = addr[size_t(in.target)];
        if (in.bytes[0] == 0x4C) in.bytes[1] = uint8_t(to), in.bytes[2] = uint8_t(to >> 8);
        else if (in.bytes[0] == 0x82) in.bytes[1] = uint8_t(to - pc - 3), in.bytes[2] = uint8_t((to - pc - 3) >> 8);
        else in.bytes[1] = uint8_t(to - pc - 2);
      }
      if (in.bytes[0] == 0x20) r.returns.push_back(uint16_t(pc + 3));
      std::copy(in.bytes.begin(), in.bytes.end(), r.code.begin() + (pc - 0xB000));
      s_site_length[pc] = uint8_t(in.bytes.size());
      if (in.guard >= 0 && rng() % 3 == 0) {
        if (KvKernelPolicy *p = policy(pc)) {
          p->kind = KV_POLICY_INDEX_GUARD;
          p->reg = uint8_t(in.guard);
          p->lo = pick({0x0000, 0x0000, 0x0001, 0x0008});
          p->hi = pick({0x00FF, 0x0040, 0x1FFF, 0xFFFF});
          p->clear_bits = uint8_t(rng() & 1);
        }
      } else if (in.site && rng() % 8 == 0) {
        if (KvKernelPolicy *p = policy(pc)) {
          p->kind = KV_POLICY_NATIVE;
          const uint32_t form = rng() % 3;  // the record form alone, with a register form, with flags
          p->native = form == 2 ? RandomNative<true> : RandomNative<false>;
          if (form) p->native_regs = form == 2 ? RandomNativeRegs<true> : RandomNativeRegs<false>;
          if (form == 2) p->native_regs_flags = 0x83;
        }
      }
    }
  };
  place(main, at);
  // The subroutines: a few plain instructions at one width (that of the call), sometimes a
  // pair of pushes and pulls, then RTS.
  for (int s = 0; s < 4; ++s) {
    std::vector<Ins> body;
    const int count = int(rng() % 6);
    for (int i = 0; i < count; ++i) body.push_back(plain(0, true));  // (called at either width)
    if (rng() % 3 == 0) body.insert(body.begin() + rng() % (body.size() + 1), Ins{{0x5A}}), body.push_back(Ins{{0x7A}});
    body.push_back(Ins{{0x60}});
    std::vector<uint16_t> addr(body.size() + 1);
    addr[0] = uint16_t(0xB300 + 0x40 * s);
    for (size_t i = 0; i < body.size(); ++i) addr[i + 1] = uint16_t(addr[i] + body[i].bytes.size());
    place(body, addr);
  }
  return r;
}

constexpr KvKernelRange kRandomRange[] = {{0xB000, 0xB3FF}};

// Random routines, each bound under one of several stack and direct-page windows and entered
// at its top or at another of its sites with A, X, Y, D, S and the flags at their edges (a
// share with 8-bit index registers), the stack holding returns into the routine; run at
// budgets 0-30, 37, 45, 60 and a whole one through the translated code and the general path
// in lockstep, compared after every step.
void RandomRoutinesInLockstep(KernelPredecoded &f, int routines) {
  struct Window {
    uint16_t sp_min, sp_max, d_max;
  };
  static const Window kWindows[] = {
      {0x0000, 0xFFFF, 0xFFFF}, {0x0100, 0x1FFD, 0xFFFF}, {0x1E00, 0x1FFF, 0x00FF}, {0x0002, 0x1FFD, 0x1FEE}};
  std::vector<uint32_t> budgets;
  for (uint32_t b = 0; b <= 30; ++b) budgets.push_back(b);
  for (uint32_t b : {37u, 45u, 60u, 100000u}) budgets.push_back(b);
  std::mt19937 rng(69);
  auto pick = [&](std::initializer_list<uint32_t> v) { return *(v.begin() + rng() % v.size()); };
  std::vector<uint8_t> table(0x200);
  for (uint8_t &b : table) b = uint8_t(rng());
  Bus start;
  for (size_t i = 0; i < start.wram.size(); ++i) start.wram[i] = uint8_t(i * 13 + 7);
  int translated = 0;
  for (int n = 0; n < routines; ++n) {
    RandomRoutine r = MakeRandomRoutine(rng);
    f.image = kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(3, 0xB000, r.code).Put(3, 0x9000, table).Build();
    ASSERT_TRUE(KvProgramKeepImage(0, f.image.data(), f.image.size()));
    const Window &win = kWindows[n % std::size(kWindows)];
    KvKernelDescriptor d = FormsDescriptor();
    d.name = "Random";
    d.owned = kRandomRange;
    d.sp_min = win.sp_min, d.sp_max = win.sp_max, d.d_max = win.d_max;
    // The policies at the sites the decode reaches (a bind refuses one anywhere else).
    ASSERT_TRUE(KvKernelBind(&f.kernel, &d, f.image.data(), uint32_t(f.image.size())));
    std::erase_if(r.policies, [&](const KvKernelPolicy &p) { return !(f.kernel.flags[p.pc] & 1); });
    d.policies = r.policies.data();
    d.policy_count = r.policies.size();
    ASSERT_TRUE(KvKernelBind(&f.kernel, &d, f.image.data(), uint32_t(f.image.size())));
    translated += KvKernelTranslated(&f.kernel);
    std::vector<uint16_t> sites;
    for (uint32_t pc = 0xB000; pc <= 0xB3FF; ++pc)
      if (f.kernel.flags[pc] & 1) sites.push_back(uint16_t(pc));
    for (int e = 0; e < 2; ++e) {
      Bus bus = start;
      for (size_t i = 0; i < 0x2000; ++i)
        bus.wram[i] = rng() & 1 ? uint8_t(rng()) : uint8_t(pick({0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF}));
      Interp816 c{};
      c.read = Bus::Read;
      c.write = Bus::Write;
      c.k = c.db = 3;
      // The second entry at another site, often in a subroutine (whose RTS meets S near the
      // window's top, the return in the stack).
      std::vector<uint16_t> subs;
      for (uint16_t pc : sites)
        if (pc >= 0xB300) subs.push_back(pc);
      c.pc = e == 0 ? 0xB000 : !subs.empty() && rng() % 2 ? subs[rng() % subs.size()] : sites[rng() % sites.size()];
      const uint8_t flags = f.kernel.flags[c.pc];
      c.mf = (flags & 2) ? (flags >> 2) & 1 : uint8_t(rng() & 1);
      auto edge16 = [&]() {
        return uint16_t(rng() % 3 ? pick({0x0000, 0x0001, 0x007F, 0x0080, 0x00FF, 0x0100, 0x1FFF, 0x7FFF, 0x8000,
                                          0xFFFE, 0xFFFF})
                                  : rng());
      };
      c.a = edge16(), c.x = edge16(), c.y = edge16();
      c.dp = uint16_t(pick({0x0000, 0x0000, 0x0001, 0x00FF, 0x0100, 0x0120, 0x1F00, 0x1FEE, 0x1FEF, 0x1FF0, win.d_max,
                            uint32_t(win.d_max + 1) & 0xFFFF, 0x7F00}));
      c.sp = uint16_t(pick({win.sp_min, win.sp_min + 1u, win.sp_max, win.sp_max - 1u, win.sp_max - 1u, win.sp_max - 2u,
                            0x1F00, 0x1FFC, 0x0001, 0x2001}));
      if (rng() % 10 == 0) {
        c.xf = 1;
        c.x &= 0xFF, c.y &= 0xFF;
      }
      c.c = rng() & 1, c.z = rng() & 1, c.n = rng() & 1, c.v = rng() & 1;
      c.i = 1;
      // Returns into the routine above S.
      for (uint32_t at = c.sp + 1u; at + 1 < 0x2000 && at <= c.sp + 7u; at += 2) {
        const uint16_t ret = r.returns.empty() || rng() % 4 == 0 ? uint16_t(sites[rng() % sites.size()])
                                                                 : r.returns[rng() % r.returns.size()];
        bus.wram[at] = uint8_t(ret - 1), bus.wram[at + 1] = uint8_t((ret - 1) >> 8);
      }
      for (uint32_t budget : budgets) {
        if (f.Lockstep(bus, c, budget, 200)) continue;
        std::string code;  // the routine's rows of 32 bytes that are not all NOP
        for (size_t row = 0; row < 0x400; row += 0x20) {
          if (std::all_of(&r.code[row], &r.code[row] + 0x20, [](uint8_t b) { return b == 0xEA; })) continue;
          char b[8];
          std::snprintf(b, sizeof b, "%04zX:", 0xB000 + row);
          code += b;
          for (size_t i = row; i < row + 0x20; ++i) std::snprintf(b, sizeof b, " %02X", r.code[i]), code += b;
          code += "\n";
        }
        ADD_FAILURE() << "routine " << n << " entered at $" << std::hex << c.pc << " A " << c.a << " X " << c.x
                      << " Y " << c.y << " D " << c.dp << " S " << c.sp << " P m" << int(c.mf) << " x" << int(c.xf)
                      << std::dec << ", window $" << std::hex << win.sp_min << "-$" << win.sp_max << " D to $"
                      << win.d_max << std::dec << ", budget " << budget << "\n" << code;
        return;
      }
    }
  }
  EXPECT_GT(translated, routines * 9 / 10);
}

TEST_F(KernelTranslated, RandomRoutinesInLockstepSlow) { RandomRoutinesInLockstep(*this, 300); }

// The code for hosts without BMI2, bound on any host, held to the general path by the
// handler routine and the random routines.
TEST_F(KernelTranslated, WithoutBmi2EveryHandlerMatchesTheGeneralPathSlow) {
  KvKernelSetTranslatedWithoutBmi2(true);
  EveryHandler();
}
TEST_F(KernelTranslated, WithoutBmi2RandomRoutinesInLockstepSlow) {
  KvKernelSetTranslatedWithoutBmi2(true);
  RandomRoutinesInLockstep(*this, 150);
}

// ---- 7. targeted routines: pulls, index proofs, returns, flags, carry, overflow, chains ------

// Routines for what the random routines reach rarely, each held in lockstep to the general
// path at every budget up to `most` and a whole one, from every entry state of its table.
struct Targeted {
  const char *what;
  std::vector<uint8_t> code;  // at $B000
  std::vector<KvKernelPolicy> policies;
  std::vector<uint16_t> entries;  // with the widths in entry_m
  std::vector<uint8_t> entry_m;
  uint16_t sp_min = 0x0000, sp_max = 0xFFFF;
  struct State {
    uint16_t pc, a, x, y, dp, sp;
    uint8_t mf;
    std::vector<std::pair<uint16_t, uint8_t>> ram;  // bytes of work RAM set first
  };
  std::vector<State> states;
};

void RunTargeted(KernelPredecoded &f, const Targeted &t, uint32_t most = 60) {
  SCOPED_TRACE(t.what);
  f.image = kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(3, 0xB000, t.code).Build();
  ASSERT_TRUE(KvProgramKeepImage(0, f.image.data(), f.image.size()));
  KvKernelDescriptor d = FormsDescriptor();
  d.name = t.what;
  d.owned = kRandomRange;
  d.entries = t.entries.data();
  d.entry_m = t.entry_m.data();
  d.entry_count = t.entries.size();
  d.sp_min = t.sp_min, d.sp_max = t.sp_max;
  d.policies = t.policies.data();
  d.policy_count = t.policies.size();
  ASSERT_TRUE(KvKernelBind(&f.kernel, &d, f.image.data(), uint32_t(f.image.size())));
  ASSERT_TRUE(KvKernelTranslated(&f.kernel));
  const uint64_t before = KvKernelTranslatedEntries();
  for (const Targeted::State &s : t.states) {
    Bus start;
    for (size_t i = 0; i < 0x2000; ++i) start.wram[i] = uint8_t(i * 11 + 5);
    for (const auto &[at, v] : s.ram) start.wram[at] = v;
    Interp816 c = BankThreeCpu(s.pc);
    c.a = s.a, c.x = s.x, c.y = s.y, c.dp = s.dp, c.sp = s.sp, c.mf = s.mf;
    for (uint32_t budget = 0; budget <= most + 1; ++budget) {
      SCOPED_TRACE(testing::Message() << std::hex << "pc " << s.pc << " A " << s.a << " X " << s.x << " Y " << s.y
                                      << " D " << s.dp << " S " << s.sp << " m " << int(s.mf) << std::dec
                                      << " budget " << budget);
      if (!f.Lockstep(start, c, budget > most ? 100000 : budget)) return;
    }
  }
  EXPECT_GT(KvKernelTranslatedEntries(), before);
}

KvKernelPolicy IndexGuard(uint16_t pc, uint8_t reg, uint32_t lo, uint32_t hi) {
  KvKernelPolicy p = Policy(pc, KV_POLICY_INDEX_GUARD);
  p.reg = reg;
  p.lo = lo;
  p.hi = hi;
  return p;
}

// Pulls at a stretch's top with S at the top of the window (a PLP, then the RTS after it,
// in a window ending at $1FFD and in one ending at the last byte of low work RAM), the P
// pulled of either width and with N and Z both set.
TEST_F(KernelTranslated, PullsAtAStretchTopWithSAtTheWindowsTop) {
  for (uint16_t sp_max : {0x1FFD, 0x1FFF}) {
    Targeted t;
    t.what = "PLP, RTS";
    t.code = {
        0xC2, 0x30,        // B000 REP #$30
        0x20, 0x10, 0xB0,  // B002 JSR $B010
        0x85, 0x10,        // B005 STA $10 (the return's stretch)
        0x68,              // B007 PLA
        0xDB,              // B008 STP
        0, 0, 0, 0, 0, 0, 0,
        0x28,              // B010 PLP (a stretch's top)
        0x60,              // B011 RTS
    };
    t.entries = {0xB000};
    t.entry_m = {0};
    t.sp_min = 0x0100, t.sp_max = sp_max;
    for (uint16_t sp = uint16_t(sp_max - 3); sp <= sp_max; ++sp)
      for (uint8_t p : {0x00, 0xC2, 0x20, 0xE3}) {
        std::vector<std::pair<uint16_t, uint8_t>> ram = {{uint16_t(sp + 1), p}};
        if (sp + 2u < 0x2000) ram.push_back({uint16_t(sp + 2), 0x04});
        if (sp + 3u < 0x2000) ram.push_back({uint16_t(sp + 3), 0xB0});
        t.states.push_back({0xB010, 0x8000, 0, 0, 0x0120, sp, 0, ram});
      }
    RunTargeted(*this, t);
    if (HasFailure()) return;
  }
}

// What the code proved of X and Y (a guard passed, an immediate loaded) carried across TYX,
// TXY, INX and DEX: each access after them needs the test that only the old proof would
// spare (X = $1EFF after INX reads past low work RAM; X = $FFFF after DEX; $1F00 from the
// immediate through TYX and TXY).
TEST_F(KernelTranslated, IndexProofsAcrossTransfersAndSteps) {
  Targeted t;
  t.what = "index proofs";
  t.code = {
      0xC2, 0x30,        // B000 REP #$30
      0xBD, 0x00, 0x01,  // B002 LDA $0100,X (guard: X at most $1EFE)
      0xE8,              // B005 INX
      0xBD, 0x00, 0x01,  // B006 LDA $0100,X
      0xB9, 0x00, 0x01,  // B009 LDA $0100,Y (guard: Y at most $1EFE)
      0xBB,              // B00C TYX
      0xCA,              // B00D DEX
      0xBD, 0x00, 0x01,  // B00E LDA $0100,X
      0xB9, 0x00, 0x01,  // B011 LDA $0100,Y (guard: Y at most $1EFE)
      0x9B,              // B014 TXY
      0xB9, 0x00, 0x01,  // B015 LDA $0100,Y
      0xA0, 0x00, 0x1F,  // B018 LDY #$1F00
      0xBB,              // B01B TYX
      0xBD, 0x00, 0x01,  // B01C LDA $0100,X
      0x9B,              // B01F TXY
      0x99, 0x00, 0x01,  // B020 STA $0100,Y
      0xDB,              // B023 STP
  };
  t.policies = {IndexGuard(0xB002, KV_REG_X, 0, 0x1EFE), IndexGuard(0xB009, KV_REG_Y, 0, 0x1EFE),
                IndexGuard(0xB011, KV_REG_Y, 0, 0x1EFE)};
  t.entries = {0xB000};
  t.entry_m = {0};
  for (uint16_t x : {0x0000, 0x00FF, 0x1EFD, 0x1EFE, 0x1EFF})
    for (uint16_t y : {0x0000, 0x0001, 0x1EFE}) t.states.push_back({0xB002, 0x1234, x, y, 0x0120, 0x1F00, 0, {}});
  RunTargeted(*this, t);
}

// A return into a stretch translated for the other width (the stack leads each RTS to the
// other call's return), and into its own.
TEST_F(KernelTranslated, ReturnIntoAStretchOfTheOtherWidth) {
  Targeted t;
  t.what = "returns";
  t.code = {
      0xC2, 0x30,        // B000 REP #$30
      0x20, 0x20, 0xB0,  // B002 JSR $B020
      0xA9, 0x34, 0x12,  // B005 LDA #$1234 (a 16-bit stretch)
      0x85, 0x10,        // B008 STA $10
      0xDB,              // B00A STP
      0xE2, 0x20,        // B00B SEP #$20
      0x20, 0x30, 0xB0,  // B00D JSR $B030
      0xA9, 0x12,        // B010 LDA #$12 (an 8-bit stretch)
      0x85, 0x10,        // B012 STA $10
      0xDB,              // B014 STP
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0xA5, 0x12,        // B020 LDA $12 (called at m = 0)
      0x60,              // B022 RTS
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0xA5, 0x12,        // B030 LDA $12 (called at m = 1)
      0x60,              // B032 RTS
  };
  t.entries = {0xB000, 0xB00B};
  t.entry_m = {0, 0};
  for (uint16_t pc : {0xB020, 0xB030})
    for (uint16_t ret : {0xB004, 0xB00F}) {
      const uint8_t m = pc == 0xB030;
      t.states.push_back({pc, 0x80FF, 0, 0, 0x0120, 0x1F00, m, {{0x1F01, uint8_t(ret)}, {0x1F02, uint8_t(ret >> 8)}}});
    }
  RunTargeted(*this, t);
}

// What every way into a stretch from the code has proved of X (the guard at $B002, the LDX
// before the fall into $B00D) spares the guards inside it their tests where it covers them
// ($B012) and not where it does not ($B00F); entered from outside (the run's top at $B00D),
// the stretch tests it first and leaves X outside it to the engine.
TEST_F(KernelTranslated, WhatTheWaysInProvedOfXHoldsAtAStretchTop) {
  Targeted t;
  t.what = "ways in proved X";
  t.code = {
      0xC2, 0x30,        // B000 REP #$30
      0xBD, 0x00, 0x01,  // B002 LDA $0100,X (guarded: 0 to 4, even)
      0xC9, 0x10, 0x00,  // B005 CMP #$0010
      0x90, 0x03,        // B008 BCC $B00D
      0xA2, 0x06, 0x00,  // B00A LDX #$0006
      0x85, 0x10,        // B00D STA $10 (a stretch's top: X 0 to 6, even)
      0xBD, 0x00, 0x01,  // B00F LDA $0100,X (guarded: 0 to 4, even)
      0xBD, 0x00, 0x02,  // B012 LDA $0200,X (guarded: 0 to 6, even)
      0xDB,              // B015 STP
  };
  auto guard = [](uint16_t pc, uint32_t hi) {
    KvKernelPolicy p = IndexGuard(pc, KV_REG_X, 0, hi);
    p.clear_bits = 1;
    return p;
  };
  t.policies = {guard(0xB002, 4), guard(0xB00F, 4), guard(0xB012, 6)};
  t.entries = {0xB000};
  t.entry_m = {0};
  // The words at $0100 + X: below $10 at X = 0 and 4 (the branch taken), above at X = 2.
  const std::vector<std::pair<uint16_t, uint8_t>> words = {{0x0100, 0x01}, {0x0101, 0x00}, {0x0102, 0x34},
                                                           {0x0103, 0x12}, {0x0104, 0x03}, {0x0105, 0x00}};
  for (uint16_t x : {0x0000, 0x0002, 0x0004, 0x0003, 0x0006})
    t.states.push_back({0xB000, 0, x, 0, 0x0120, 0x1F00, 0, words});
  for (uint16_t x : {0x0000, 0x0004, 0x0006, 0x0003, 0x0008, 0x0100})
    t.states.push_back({0xB00D, 0x4321, x, 0, 0x0120, 0x1F00, 0, words});
  RunTargeted(*this, t);

  // A return into such a stretch ($B00D, X proved by the branch's way in) with X outside it:
  // the top's test leaves with the N and Z and the last cycles the return came with (where
  // the guard there stops the run), though the stretch itself reads neither.
  Targeted r;
  r.what = "return into a top that tests X";
  r.code = {
      0xC2, 0x30,        // B000 REP #$30
      0xBD, 0x00, 0x01,  // B002 LDA $0100,X (guarded: 0 to 4, even)
      0xC9, 0x10, 0x00,  // B005 CMP #$0010
      0x90, 0x03,        // B008 BCC $B00D
      0x20, 0x20, 0xB0,  // B00A JSR $B020
      0xBD, 0x00, 0x02,  // B00D LDA $0200,X (a stretch's top: X 0 to 4, even; guarded so)
      0xA9, 0x00, 0x00,  // B010 LDA #$0000
      0xDB,              // B013 STP
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0xA2, 0x00, 0x80,  // B020 LDX #$8000 (N set, which the compare before left clear)
      0x60,              // B023 RTS
  };
  r.policies = {guard(0xB002, 4), guard(0xB00D, 4)};
  r.entries = {0xB000};
  r.entry_m = {0};
  for (uint16_t x : {0x0000, 0x0002}) r.states.push_back({0xB000, 0, x, 0, 0x0120, 0x1F00, 0, words});
  RunTargeted(*this, r);
}

// A subroutine's return to each of its callers, which the code tests for first (the stretch
// there reading Z, N, or the last cycles at a guard that leaves at once), and to PCs none of
// its calls leads to, which the code looks up (a stretch's top, a record the code leaves to
// the engine).
TEST_F(KernelTranslated, ReturnsToTheCallersAndToOtherPcs) {
  Targeted t;
  t.what = "returns to the callers";
  t.code = {
      0xC2, 0x30,        // B000 REP #$30
      0x20, 0x20, 0xB0,  // B002 JSR $B020
      0xF0, 0x03,        // B005 BEQ $B00A (Z of the subroutine's LDA)
      0xA9, 0x01, 0x00,  // B007 LDA #$0001
      0x85, 0x10,        // B00A STA $10
      0x20, 0x20, 0xB0,  // B00C JSR $B020
      0x30, 0x02,        // B00F BMI $B013 (its N)
      0xE6, 0x10,        // B011 INC $10
      0x20, 0x20, 0xB0,  // B013 JSR $B020
      0xBD, 0x00, 0x01,  // B016 LDA $0100,X (guarded: out at once where X is past $10)
      0xDB,              // B019 STP
      0, 0, 0, 0, 0, 0,
      0xA5, 0x12,        // B020 LDA $12
      0x60,              // B022 RTS
  };
  t.policies = {IndexGuard(0xB016, KV_REG_X, 0, 0x10)};
  t.entries = {0xB000};
  t.entry_m = {0};
  const std::vector<std::vector<std::pair<uint16_t, uint8_t>>> values = {
      {{0x0132, 0x00}, {0x0133, 0x00}}, {{0x0132, 0x00}, {0x0133, 0x80}}, {{0x0132, 0x05}, {0x0133, 0x00}}};
  for (const auto &ram : values) {
    for (uint16_t x : {0x0008, 0x0100}) t.states.push_back({0xB000, 0x4321, x, 0, 0x0120, 0x1F00, 0, ram});
    for (uint16_t ret : {0xB004, 0xB00E, 0xB015, 0xB006, 0xB012}) {
      auto with = ram;
      with.push_back({0x1F01, uint8_t(ret)});
      with.push_back({0x1F02, uint8_t(ret >> 8)});
      t.states.push_back({0xB020, 0x4321, 0x0100, 0, 0x0120, 0x1F00, 0, with});
    }
  }
  RunTargeted(*this, t, 90);
}

// Every record that sets N and Z (or all of P) straight before the code leaves (at STP, the
// general path's), at both widths and every budget, from values that make N, Z, both (a pulled P) or neither:
// XBA at m = 0 takes them from the new low byte; PHP packs a P pulled with N and Z both set.
TEST_F(KernelTranslated, FlagsOfEveryRecordStraightBeforeALeave) {
  const std::vector<std::vector<uint8_t>> setters = {
      {0xA9, 0x00, 0x80}, {0xA5, 0x10}, {0x05, 0x10}, {0x29, 0x00, 0x80}, {0x45, 0x10}, {0x69, 0x01, 0x00},
      {0xE5, 0x10},       {0xC9, 0x00, 0x80}, {0xC5, 0x10}, {0xE0, 0x00, 0x80}, {0xC4, 0x10}, {0xA2, 0x00, 0x00},
      {0xA4, 0x10},       {0xE8}, {0xCA}, {0xC8}, {0x88}, {0xAA}, {0xA8}, {0x9B}, {0xBB}, {0x8A}, {0x98},
      {0xEB},             {0x1A}, {0x3A}, {0x0A}, {0x4A}, {0xE6, 0x10}, {0xCE, 0x10, 0x01}, {0x5B}, {0x7B},
      {0x68},             {0xFA}, {0x7A}, {0x28}, {0x2B}, {0x28, 0x08}, {0x28, 0xEA},
  };
  Targeted t;
  t.what = "flags before a leave";
  t.code.clear();
  for (int m = 0; m < 2; ++m)
    for (const std::vector<uint8_t> &s : setters) {
      const uint16_t pc = uint16_t(0xB000 + t.code.size());
      t.code.insert(t.code.end(), {uint8_t(m ? 0xE2 : 0xC2), 0x20});
      std::vector<uint8_t> setter = s;
      const bool imm = setter.size() == 3 && (setter[0] & 0x1F) == 0x09;
      if (m && imm) setter.pop_back();  // the 8-bit immediate
      t.code.insert(t.code.end(), setter.begin(), setter.end());
      t.code.push_back(0xDB);  // STP
      t.entries.push_back(pc);
      t.entry_m.push_back(0);
      for (uint16_t v : {0x0000, 0x8000, 0x0080, 0x00FF, 0xFF00, 0x0001}) {
        const uint8_t p = uint8_t(0xC2 | (m ? 0x20 : 0));  // N, V and Z set, the width's m
        t.states.push_back({pc, v, v, uint16_t(v ^ 0x8080), 0x0120, 0x1F00, 0,
                            {{0x1F01, p}, {0x1F02, uint8_t(v >> 8)}, {0x0130, uint8_t(v)}, {0x0131, uint8_t(v >> 8)},
                             {0x0110, uint8_t(v)}, {0x0111, uint8_t(v >> 8)}}});
      }
    }
  RunTargeted(*this, t, 16);  // (each block takes at most 12 cycles)
}

// A compare and the BCC it fuses with, whose ways go on into stretches that either write C
// before anything reads it (the code then leaves C to the compare's operands until a way out
// needs it) or may not: an index or direct-page access that can leave first, an index guard,
// an ADC that reads it. Each block sets C first (CLC or SEC) so that a C left stale shows, at
// both widths, at every budget, with A on either side of the operand and X and D where the
// accesses stay inside low work RAM or leave.
TEST_F(KernelTranslated, CarryOfACompareReachesEveryWayOut) {
  struct Way {
    std::vector<uint8_t> compare, fall, taken;
    bool guarded;  // the fall's first record has an index guard (X at most $40)
  };
  const std::vector<Way> ways = {
      {{0xC9, 0x40, 0x00}, {0xC9, 0x00, 0x80}, {0x18}, false},                    // CMP #; CMP # / CLC
      {{0xC5, 0x10}, {0x38}, {0xA2, 0x05, 0x00, 0xE0, 0x03, 0x00}, false},         // CMP dp; SEC / LDX #, CPX #
      {{0xC0, 0x00, 0x01}, {0xBD, 0xF0, 0x1F, 0xC9, 0x01, 0x00}, {0x18}, false},  // CPY #; LDA abs,X, CMP #
      {{0xC9, 0x40, 0x00}, {0xA5, 0xF0, 0xC9, 0x01, 0x00}, {0x38}, false},        // LDA dp, CMP #
      {{0xC9, 0x40, 0x00}, {0x69, 0x01, 0x00}, {0x18}, false},                    // ADC # reads C
      {{0xC9, 0x40, 0x00}, {0xAD, 0x00, 0x01, 0xC9, 0x01, 0x00}, {0x18}, true},   // guarded LDA abs
      // X proved (LDX #) and changed (TAX) before LDA abs,X
      {{0xA2, 0x05, 0x00, 0xC9, 0x40, 0x00}, {0xAA, 0xBD, 0xF0, 0x1F, 0xC9, 0x01, 0x00}, {0x18}, false},
  };
  Targeted t;
  t.what = "carry of a compare";
  t.code.clear();
  // An immediate of the accumulator's width loses its high byte at m = 1.
  auto sized = [](std::vector<uint8_t> r, int m) {
    for (size_t i = 0; i < r.size();) {
      const uint8_t op = r[i];
      const bool acc_imm = op == 0xC9 || op == 0x69;
      const size_t len = op == 0x18 || op == 0x38 || op == 0xAA ? 1 : op == 0xC5 || op == 0xA5 ? 2 : 3;
      if (m && acc_imm) r.erase(r.begin() + std::ptrdiff_t(i + 2));
      i += m && acc_imm ? 2 : len;
    }
    return r;
  };
  for (int m = 0; m < 2; ++m)
    for (const Way &w : ways)
      for (uint8_t set_c : {0x18, 0x38}) {
        const uint16_t pc = uint16_t(0xB000 + t.code.size());
        const std::vector<uint8_t> compare = sized(w.compare, m), fall = sized(w.fall, m), taken = sized(w.taken, m);
        t.code.insert(t.code.end(), {uint8_t(m ? 0xE2 : 0xC2), 0x20, set_c});
        t.code.insert(t.code.end(), compare.begin(), compare.end());
        t.code.insert(t.code.end(), {0x90, uint8_t(fall.size() + 1)});  // BCC over the fall and its STP
        if (w.guarded) t.policies.push_back(IndexGuard(uint16_t(0xB000 + t.code.size()), KV_REG_X, 0, 0x40));
        t.code.insert(t.code.end(), fall.begin(), fall.end());
        t.code.push_back(0xDB);  // STP
        t.code.insert(t.code.end(), taken.begin(), taken.end());
        t.code.push_back(0xDB);
        t.entries.push_back(pc);
        t.entry_m.push_back(0);
        for (uint16_t a : {0x0020, 0x0040, 0x8000})
          for (uint16_t x : {0x0000, 0x0100})
            for (uint16_t dp : {0x0120, 0x1FF8})
              t.states.push_back({pc, a, x, 0x0100, dp, 0x1F00, 0, {{0x0130, uint8_t(a)}, {0x0131, uint8_t(a >> 8)}}});
      }
  RunTargeted(*this, t, 20);  // (each block takes at most 17 cycles)
}

// Two adds of one stretch whose first V the code may drop only where the second overwrites it
// before anything reads it or the code can leave: straight on (the way out after the second
// reads its V), a PHP or BVS between, an indexed or direct-page access that can leave, an
// index guard. The first add overflows where the second does not and the other way round, at
// both widths, at every budget, with X and D where the accesses stay inside low work RAM or
// leave.
TEST_F(KernelTranslated, OverflowOfAnAddReachesEveryReader) {
  struct Between {
    std::vector<std::vector<uint8_t>> ops;  // the instructions between the adds
    bool guarded;                           // the first of them has an index guard (X at most $40)
  };
  const std::vector<Between> betweens = {
      {{}, false},                              // ADC # / SBC #
      {{{0x85, 0x10}}, false},                  // STA dp, a dead V kept by none
      {{{0x08}}, false},                        // PHP reads V
      {{{0x70, 0x00}}, false},                  // BVS to the next record reads V
      {{{0xBD, 0xF0, 0x1F}}, false},            // LDA abs,X may leave
      {{{0xA5, 0xF0}}, false},                  // LDA dp may leave
      {{{0xAD, 0x00, 0x01}}, true},             // guarded LDA abs
      {{{0xA2, 0x05, 0x00}, {0xBD, 0xF0, 0x1F}}, false},  // LDX #, then LDA abs,X stays inside
  };
  Targeted t;
  t.what = "overflow of an add";
  t.code.clear();
  for (int m = 0; m < 2; ++m)
    for (const Between &b : betweens)
      for (uint8_t second : {0x69, 0xE9}) {  // ADC #, SBC #
        const uint16_t pc = uint16_t(0xB000 + t.code.size());
        // An immediate of the accumulator's width loses its high byte at m = 1.
        auto add = [&](uint8_t op, uint16_t imm) {
          t.code.insert(t.code.end(), {op, uint8_t(imm)});
          if (!m) t.code.push_back(uint8_t(imm >> 8));
        };
        t.code.insert(t.code.end(), {uint8_t(m ? 0xE2 : 0xC2), 0x20, 0x18});  // REP or SEP #$20, CLC
        add(0x69, m ? 0x0040 : 0x4000);
        if (b.guarded) t.policies.push_back(IndexGuard(uint16_t(0xB000 + t.code.size()), KV_REG_X, 0, 0x40));
        for (const std::vector<uint8_t> &op : b.ops) t.code.insert(t.code.end(), op.begin(), op.end());
        add(second, m ? 0x0041 : 0x4001);
        t.code.push_back(0xDB);  // STP
        t.entries.push_back(pc);
        t.entry_m.push_back(0);
        // A at 0: neither add overflows; $4000: the first does; $C000 (the loads' A likewise)
        // the second does where it subtracts (the 8-bit width's alike in the low byte).
        for (uint16_t a : {0x0000, m ? 0x0040 : 0x4000, m ? 0x00C0 : 0xC000})
          for (uint16_t x : {0x0000, 0x0100})
            for (uint16_t dp : {0x0120, 0x1FF8})
              t.states.push_back({pc, a, x, 0x0100, dp, 0x1F00, 0,
                                  {{0x0130, uint8_t(a)}, {0x0131, uint8_t(a >> 8)}, {0x0100, uint8_t(a)},
                                   {0x0101, uint8_t(a >> 8)}, {0x1FF0, uint8_t(a)}, {0x1FF1, uint8_t(a >> 8)}}});
      }
  RunTargeted(*this, t, 24);  // (each block takes at most 21 cycles)
}

// A loop of short stretches, each going on into the next by a branch, a jump or straight,
// whose tops ask for the most cycles of the stretches after them as well (so that the ways
// between them test nothing): held to the general path at every budget from each top, the
// budgets between a top's own most and what it asks for left to the threaded run.
TEST_F(KernelTranslated, ChainOfStretchesAtEveryBudget) {
  const std::vector<uint8_t> routine = {
      0xC2, 0x30,        // B000 REP #$30
      0xE6, 0x10,        // B002 INC $10 (a top: the loop's)
      0xA5, 0x10,        // B004 LDA $10
      0x29, 0x03, 0x00,  // B006 AND #$0003
      0xF0, 0x04,        // B009 BEQ $B00F
      0x1A,              // B00B INC A (a top)
      0x80, 0x02,        // B00C BRA $B010
      0xEA,              // B00E NOP
      0x3A,              // B00F DEC A (a top, falling into the next)
      0xC9, 0x02, 0x00,  // B010 CMP #$0002 (a top)
      0x90, 0xED,        // B013 BCC $B002
      0x85, 0x12,        // B015 STA $12 (a top)
      0x80, 0xE9,        // B017 BRA $B002
  };
  image = kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(3, 0xB000, routine).Build();
  ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
  static const uint16_t kTops[] = {0xB002, 0xB00B, 0xB00F, 0xB010, 0xB015};
  static const uint8_t kTopsM[] = {0, 0, 0, 0, 0};
  KvKernelDescriptor chain_d = FormsDescriptor();
  chain_d.name = "Chain";
  chain_d.entries = kTops;
  chain_d.entry_m = kTopsM;
  chain_d.entry_count = 5;
  ASSERT_TRUE(KvKernelBind(&kernel, &chain_d, image.data(), uint32_t(image.size())));
  ASSERT_TRUE(KvKernelTranslated(&kernel));
  const uint64_t before = KvKernelTranslatedEntries();
  for (const uint16_t pc : kTops)
    for (const uint16_t counter : {0x0000, 0x0001, 0x7FFE})
      for (const uint16_t dp : {0x0120, 0x0121}) {  // (D's low byte adds a cycle to each access)
        Bus start;
        start.wram[dp + 0x10] = uint8_t(counter), start.wram[dp + 0x11] = uint8_t(counter >> 8);
        Interp816 c = BankThreeCpu(pc);
        c.a = 0x0001;
        c.dp = dp;
        for (uint32_t budget = 1; budget <= 130; ++budget) {
          SCOPED_TRACE(testing::Message() << std::hex << "pc " << pc << " $10 " << counter << " D " << dp << std::dec
                                          << " budget " << budget);
          if (!Lockstep(start, c, budget, 6)) return;
        }
      }
  EXPECT_GT(KvKernelTranslatedEntries(), before);
}

// ---- 8. grid steps: the world's width, the neighbour step, the kept cell, an IRQ pending -----

// A compare of A's low byte with the world's width and the BCS after it (the form below), as
// a native: the coordinate rebuilt around the world's current column, C outside the world,
// Z on its bound, N clear; on at $B012 for 2 cycles or $B015 for 3. Below 480 x 400 the
// site's own compare.
constexpr KvBoundsCompareForm kTestBounds = {.fall = 0xB012, .taken = 0xB015, .size = 240, .cell = 4, .min_class = 2};
uint32_t TestBounds(KvWorld *world, Interp816 *cpu, uint8_t *, const uint8_t *, uint32_t, uint32_t left, bool) {
  const KvWorldGeometry g = KvWorldGeometryOf(world);
  if (g.shift < 1) return 0;
  if (!cpu->mf) return KV_SITE_STOP;
  const int32_t anchor = int16_t(world->cells[4]);
  const int32_t value = anchor + int8_t(uint8_t((cpu->a & 0xFF) - (anchor & 0xFF)));
  const uint8_t c = value < 0 || value >= int32_t(g.width);
  if (left < 2u + c) return KV_SITE_STOP;
  cpu->c = c, cpu->z = value == int32_t(g.width), cpu->n = 0;
  cpu->pc = c ? kTestBounds.taken : kTestBounds.fall;
  cpu->cyclesUsed = uint8_t(2 + c);
  return 2u + c;
}

// The transport's neighbour step at $B370 as a native site whose grid step the code performs.
KvKernelPolicy NeighbourStepAtB370() {
  KvKernelPolicy p = Policy(0xB370, KV_POLICY_NATIVE);
  p.native = KvTransportNeighborSite;
  p.native_regs = KvTransportNeighborSiteRegs;
  p.native_regs_stop_ends = 1;
  p.native_grid_step = &kKvTransportNeighborForm;
  p.single_stop = 1;
  return p;
}

// The forms kernel `name` with the policies given, owning the random routines' range, S from
// $0002 to $1FFD (where a grid step's call is performed with its step).
KvKernelDescriptor GridFormsDescriptor(const char *name, const KvKernelPolicy *policies, size_t count) {
  KvKernelDescriptor d = FormsDescriptor();
  d.name = name;
  d.owned = kRandomRange;
  d.sp_min = 0x0002, d.sp_max = 0x1FFD;
  d.policies = policies;
  d.policy_count = count;
  return d;
}

// The last cycles on the way on from the forms the code performs itself: the call of a grid
// step performed with its step (the transport's neighbour step at $B370), and a bounds
// compare, each going on into a stretch whose first record the code leaves untouched (an
// access past low work RAM), so that the step's or the compare's cycles are the record's
// last. In lockstep with the general path at every budget that splits them.
TEST_F(KernelTranslated, LastCyclesOnTheWayOnAfterTheForms) {
  const std::vector<uint8_t> routine = {
      0xC2, 0x30,        // B000 REP #$30
      0xA5, 0x00,        // B002 LDA $00 (A's low byte: the direction)
      0x20, 0x70, 0xB3,  // B004 JSR $B370 (the neighbour step)
      0xA5, 0x0C,        // B007 LDA $0C (the return's stretch)
      0xE2, 0x20,        // B009 SEP #$20
      0x8A,              // B00B TXA (the coordinate)
      0xEA, 0xEA,        // B00C NOP NOP
      0xC9, 0xF0,        // B00E CMP #$F0 (the bounds compare's site)
      0xB0, 0x03,        // B010 BCS $B015
      0xA5, 0x11,        // B012 LDA $11 (on the world)
      0xDB,              // B014 STP
      0xA5, 0x11,        // B015 LDA $11 (off it)
      0xDB,              // B017 STP
  };
  image = kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(3, 0xB000, routine).Put(3, 0xB370, {0x60}).Build();
  ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
  static const KvKernelPolicy kForms[] = {
      NeighbourStepAtB370(),
      [] {
        KvKernelPolicy p = Policy(0xB00E, KV_POLICY_NATIVE);
        p.native = TestBounds;
        p.native_bounds = &kTestBounds;
        return p;
      }(),
  };
  const KvKernelDescriptor forms_d = GridFormsDescriptor("FormsOn", kForms, std::size(kForms));
  ASSERT_TRUE(kKvTransportNeighborForm.enabled());
  KvWorldSetClass(w, 2);
  w->active = 1;
  ASSERT_TRUE(KvKernelBind(&kernel, &forms_d, image.data(), uint32_t(image.size())));
  ASSERT_TRUE(KvKernelTranslated(&kernel));
  const uint64_t before = KvKernelTranslatedEntries();
  // (D = $1FF3: the word at D + $0C after the step lies past low work RAM; $1FEF: the byte at
  // D + $11 after the compare. S = $0B3E and $0B41: the step's cell words at $0B3D-$0B40 land
  // on the call's return, which then goes elsewhere.)
  const std::pair<uint16_t, uint16_t> places[] = {{0x0120, 0x1F00}, {0x1FF3, 0x1F00}, {0x1FEF, 0x1F00},
                                                  {0x0120, 0x0B3E}, {0x0120, 0x0B41}};
  for (const auto &[dp, sp] : places)
    for (uint8_t dir : {0, 1, 2, 3, 5})
      for (uint16_t x : {0x0000, 0x007F, 0x0080, 0x00FF}) {
        Bus start;
        for (size_t i = 0; i < 0x2000; ++i) start.wram[i] = uint8_t(i * 3 + 1);
        start.wram[dp] = dir;
        start.wram[0x0B85] = 100, start.wram[0x0B86] = 60;  // the cell's column and row
        Interp816 c = BankThreeCpu(0xB000);
        c.dp = dp;
        c.sp = sp;
        c.x = x;
        for (uint32_t budget = 0; budget <= 121; ++budget) {
          SCOPED_TRACE(testing::Message() << std::hex << "D " << dp << " S " << sp << " direction " << int(dir)
                                          << " X " << x << std::dec << " budget " << budget);
          if (!Lockstep(start, c, budget == 121 ? 100000 : budget)) return;
        }
      }
  EXPECT_GT(KvKernelTranslatedEntries(), before);
  w->active = 0;
}

// A native at a NOP that moves the world's current cell to the column and row in the work
// RAM words at kFrom and kFrom + 2 (for the cell the code keeps across its grid steps).
template <uint16_t kFrom>
uint32_t CurrentCellFrom(KvWorld *world, Interp816 *cpu, uint8_t *wram, const uint8_t *, uint32_t, uint32_t left,
                         bool) {
  if (left < 2) return KV_SITE_STOP;
  world->cells[4] = uint16_t(wram[kFrom] | wram[kFrom + 1] << 8);
  world->cells[5] = uint16_t(wram[kFrom + 2] | wram[kFrom + 3] << 8);
  cpu->pc = uint16_t(cpu->pc + 1);
  cpu->cyclesUsed = 2;
  return 2;
}

// The cell the code keeps from one grid step (the transport's neighbour step at $B370) for
// the next, which finds it again only where the world's current cell and the cell's bytes
// are what it was rebuilt from: two steps, the current cell moved (by a native) and the
// bytes stored between them, each of those changed alone, none changed, and cells on the
// world's edge (kept marked: the step off the world from there declines, the step onto it
// goes on). In lockstep with the general path at every budget that splits them.
TEST_F(KernelTranslated, CellKeptAcrossGridStepsOnlyWhileItsBytesAndTheCurrentCellStay) {
  const std::vector<uint8_t> routine = {
      0xC2, 0x30,        // B000 REP #$30
      0xEA,              // B002 NOP (the current cell from $0130)
      0xA5, 0x00,        // B003 LDA $00 (the first direction)
      0x20, 0x70, 0xB3,  // B005 JSR $B370
      0xA5, 0x18,        // B008 LDA $18 (the second step's bytes)
      0xEA,              // B00A NOP (the current cell from $0134)
      0x8D, 0x85, 0x0B,  // B00B STA $0B85
      0xA5, 0x02,        // B00E LDA $02 (the second direction)
      0x20, 0x70, 0xB3,  // B010 JSR $B370
      0xA5, 0x0C,        // B013 LDA $0C
      0xDB,              // B015 STP
  };
  image = kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(3, 0xB000, routine).Put(3, 0xB370, {0x60}).Build();
  ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
  static const KvKernelPolicy kForms[] = {
      NeighbourStepAtB370(),
      [] {
        KvKernelPolicy p = Policy(0xB002, KV_POLICY_NATIVE);
        p.native = CurrentCellFrom<0x0130>;
        return p;
      }(),
      [] {
        KvKernelPolicy p = Policy(0xB00A, KV_POLICY_NATIVE);
        p.native = CurrentCellFrom<0x0134>;
        return p;
      }(),
  };
  const KvKernelDescriptor forms_d = GridFormsDescriptor("CellKept", kForms, std::size(kForms));
  KvWorld *const general = simtest::FreshSecondWorld(2);  // the general path's (the natives move its cell)
  for (KvWorld *world : {w, general}) {
    KvWorldSetClass(world, 2);  // 480 x 400
    world->active = 1;
    for (uint32_t i = 0; i < 480u * 400u; ++i) world->tiles[i] = uint16_t(i * 7 + 3);
  }
  ASSERT_TRUE(KvKernelBind(&kernel, &forms_d, image.data(), uint32_t(image.size())));
  ASSERT_TRUE(KvKernelTranslated(&kernel));
  struct Cell {
    uint16_t column, row;
  };
  struct Case {
    const char *what;
    Cell current, bytes;
    uint16_t dir;
    Cell current2, bytes2;
    uint16_t dir2;
  };
  // (Bytes 44 and 200 rebuild to 300 and 200 around the current cell (300, 200), to 44
  // around a current column of 44; 100 to 356 around a current row of 356.)
  const Case cases[] = {
      {"nothing changed", {300, 200}, {44, 200}, 0, {300, 200}, {44, 200}, 1},
      {"the current column moved", {300, 200}, {44, 200}, 0, {44, 200}, {44, 200}, 2},
      {"the current row moved", {300, 100}, {44, 100}, 1, {300, 356}, {44, 100}, 3},
      {"the column byte changed", {300, 200}, {44, 200}, 0, {300, 200}, {45, 200}, 0},
      {"the row byte changed", {300, 200}, {44, 200}, 2, {300, 200}, {44, 201}, 2},
      {"on the first column, off then on", {0, 200}, {0, 200}, 3, {0, 200}, {0, 200}, 1},
      {"on the first column, on then off", {0, 200}, {0, 200}, 1, {0, 200}, {0, 200}, 3},
      {"on the last row, on then off", {300, 399}, {44, 143}, 0, {300, 399}, {44, 143}, 2},
  };
  const uint64_t before = KvKernelTranslatedEntries();
  for (const Case &k : cases) {
    Bus start;
    for (size_t i = 0; i < 0x2000; ++i) start.wram[i] = uint8_t(i * 3 + 1);
    const auto put = [&](uint16_t at, uint16_t v) { start.wram[at] = uint8_t(v), start.wram[at + 1] = uint8_t(v >> 8); };
    put(0x0120, k.dir), put(0x0122, k.dir2);
    put(0x0130, k.current.column), put(0x0132, k.current.row);
    put(0x0134, k.current2.column), put(0x0136, k.current2.row);
    put(0x0138, uint16_t(k.bytes2.column | k.bytes2.row << 8));
    start.wram[0x0B85] = uint8_t(k.bytes.column), start.wram[0x0B86] = uint8_t(k.bytes.row);
    const Interp816 c = BankThreeCpu(0xB000);
    for (uint32_t budget = 0; budget <= 171; ++budget) {
      SCOPED_TRACE(testing::Message() << k.what << ", budget " << budget);
      if (!Lockstep(start, c, budget == 171 ? 100000 : budget, 400, general)) return;
    }
  }
  EXPECT_GT(KvKernelTranslatedEntries(), before);
  w->active = general->active = 0;
}

// More grid steps than the code's grid record keeps ways for (kKvJitGridWays): ten calls of
// the neighbour step at $B370 (each a site of the code's, as is the step's own), each in its
// direction, from a cell well inside the world, the sites past the record's ways finding
// their table's row for the class as the first ones do; on worlds of three sizes, the record
// begun again for each. In lockstep with the general path at every budget.
TEST_F(KernelTranslated, GridStepsPastTheRecordsWaysFindTheirRowsAsTheFirstDo) {
  constexpr int kSteps = 10;
  static_assert(kSteps > int(kKvJitGridWays), "the steps outnumber the record's ways");
  std::vector<uint8_t> routine = {0xC2, 0x30};  // B000 REP #$30
  for (int i = 0; i < kSteps; ++i) {
    const uint8_t step[] = {0xA5, uint8_t(2 * i), 0x20, 0x70, 0xB3};  // LDA $2i, JSR $B370
    routine.insert(routine.end(), std::begin(step), std::end(step));
  }
  routine.insert(routine.end(), {0xA5, 0x30, 0xDB});  // LDA $30, STP
  image = kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(3, 0xB000, routine).Put(3, 0xB370, {0x60}).Build();
  ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
  static const KvKernelPolicy kForms[] = {NeighbourStepAtB370()};
  const KvKernelDescriptor forms_d = GridFormsDescriptor("ManySteps", kForms, std::size(kForms));
  w->active = 1;
  ASSERT_TRUE(KvKernelBind(&kernel, &forms_d, image.data(), uint32_t(image.size())));
  ASSERT_TRUE(KvKernelTranslated(&kernel));
  const uint64_t before = KvKernelTranslatedEntries();
  for (uint32_t cls : {2u, 1u, 3u}) {
    KvWorldSetClass(w, cls);
    w->active = 1;
    const uint32_t cells = (240u << (cls - 1)) * (200u << (cls - 1));
    for (uint32_t i = 0; i < cells; ++i) w->tiles[i] = uint16_t(i * 7 + 3);
    Bus start;
    for (size_t i = 0; i < 0x2000; ++i) start.wram[i] = uint8_t(i * 3 + 1);
    for (int i = 0; i < kSteps; ++i) start.wram[0x0120 + 2 * i] = uint8_t(i % 4), start.wram[0x0121 + 2 * i] = 0;
    start.wram[0x0B85] = 100, start.wram[0x0B86] = 60;  // the cell's column and row
    Interp816 c = BankThreeCpu(0xB000);
    c.dp = 0x0120;
    c.sp = 0x1F00;
    for (uint32_t budget = 0; budget <= 1400; ++budget) {
      SCOPED_TRACE(testing::Message() << "class " << cls << ", budget " << budget);
      if (!Lockstep(start, c, budget == 1400 ? 100000 : budget)) return;
    }
  }
  EXPECT_GT(KvKernelTranslatedEntries(), before);
  w->active = 0;
}

// A native that does what a NOP does, so that a run begun at it enters the code past it
// from the threaded run.
uint32_t NopNative(KvWorld *, Interp816 *cpu, uint8_t *, const uint8_t *, uint32_t, uint32_t left, bool) {
  if (left < 2) return KV_SITE_STOP;
  cpu->pc = uint16_t(cpu->pc + 1);
  cpu->cyclesUsed = 2;
  return 2;
}

// A grid step's call (the neighbour step at $B370) in a run begun with an IRQ pending, masked
// there and unmasked on the way by a PLP before the return into the call's stretch (the general
// path performs the JSR, and the step declines at $B370: the code's call must go on as the
// plain call), or kept masked, or begun
// with one pending unmasked, or none pending. Begun first thing (the code's way in from the
// CPU record) and at a native (the threaded run's way in with the registers), the direction
// read from the direct page (the call's cost tested by the sign of what is left) or from an
// absolute address (tested unsigned); at every budget up to past the call's and its step's,
// and at the largest ones (around 2^31, whose sign tells nothing). In lockstep with the
// general path; after every run the code's grid record has its ways at the world's class
// rows again, whatever was pending.
TEST_F(KernelTranslated, GridCallWithAnIrqPendingAsTheRunBegins) {
  static const KvKernelPolicy kForms[] = {NeighbourStepAtB370(), [] {
                                            KvKernelPolicy p = Policy(0xB020, KV_POLICY_NATIVE);
                                            p.native = NopNative;
                                            return p;
                                          }()};
  const KvKernelDescriptor forms_d = GridFormsDescriptor("IrqAtEntry", kForms, std::size(kForms));
  const std::vector<uint8_t> direct = {0xA5, 0x00}, absolute = {0xAD, 0x20, 0x01};  // LDA $00 (D $0120), LDA $0120
  const uint32_t largest[] = {100000, 0x7FFFFFFEu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  struct Pending {
    const char *what;
    uint8_t irq, i;
  } const pendings[] = {{"none pending", 0, 1}, {"IRQ pending, masked", 1, 1}, {"IRQ pending, unmasked", 1, 0}};
  KvWorldSetClass(w, 2);
  w->active = 1;
  for (uint32_t i = 0; i < 480u * 400u; ++i) w->tiles[i] = uint16_t(i * 7 + 3);
  const uint64_t before = KvKernelTranslatedEntries();
  for (const std::vector<uint8_t> *load : {&direct, &absolute}) {
    std::vector<uint8_t> routine = {0xC2, 0x30, 0x20, 0x20, 0xB0};  // B000 REP #$30, B002 JSR $B020
    routine.insert(routine.end(), load->begin(), load->end());        // B005 the direction
    routine.insert(routine.end(), {0x20, 0x70, 0xB3, 0xA5, 0x02, 0xDB});  // JSR $B370, LDA $02, STP
    // B020 NOP (the native), B021 PLP, B022 RTS: a run begins at the native or the PLP, with
    // the P it pulls and the JSR's return on the stack.
    image = kvtest::LoRomBuilder(512 * 1024, 0xEA)
                .Put(3, 0xB000, routine)
                .Put(3, 0xB020, {0xEA, 0x28, 0x60})
                .Put(3, 0xB370, {0x60})
                .Build();
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    ASSERT_TRUE(KvKernelBind(&kernel, &forms_d, image.data(), uint32_t(image.size())));
    ASSERT_TRUE(KvKernelTranslated(&kernel));
    const KvKernelCode *const code = kernel.code;
    ASSERT_GT(code->grid_tables, 0u);
    for (const uint8_t pulled : {uint8_t(0x00), uint8_t(0x04), uint8_t(0x24)})  // I clear; I set; and M
      for (const Pending &pending : pendings)
        for (const uint16_t pc : {uint16_t(0xB020), uint16_t(0xB021)}) {
          Bus start;
          for (size_t i = 0; i < 0x2000; ++i) start.wram[i] = uint8_t(i * 3 + 1);
          start.wram[0x0120] = 1, start.wram[0x0121] = 0;  // right
          start.wram[0x0B85] = 100, start.wram[0x0B86] = 60;  // the cell's column and row
          start.wram[0x1F01] = pulled;
          start.wram[0x1F02] = 0x04, start.wram[0x1F03] = 0xB0;  // the JSR's return, $B005 less one
          Interp816 c = BankThreeCpu(pc);
          c.irqWanted = pending.irq, c.i = pending.i;
          for (uint32_t n = 0; n <= 160 + std::size(largest); ++n) {
            const uint32_t budget = n <= 160 ? n : largest[n - 161];
            SCOPED_TRACE(testing::Message() << (load == &direct ? "direct page" : "absolute") << ", P "
                                            << std::hex << int(pulled) << ", " << pending.what << ", from $" << pc
                                            << ", budget " << std::dec << budget);
            if (!Lockstep(start, c, budget)) return;
            for (uint32_t i = 0; code->windows_world == w && i < code->grid_tables; ++i)  // once begun for it
              if (code->grid.way[i] != uint64_t(uintptr_t(code->grid_table[i])) + code->grid.row) {
                ADD_FAILURE() << "the grid record's way " << i << " is not its class's row after the run";
                return;
              }
          }
        }
  }
  EXPECT_GT(KvKernelTranslatedEntries(), before);
  w->active = 0;
}

// ---- 9. proofs spared, the guest count, the whole run ----------------------------------------

// What a stretch has proved of X, Y and D on the way spares it later tests: a guard passed
// (its bounds decide an indexed access's index cycle, taken always at $B005 and never at
// $B008, and stand for a second guard with the same bounds, but not for the bound of $B00B,
// which X = $40 passes), an index loaded as an immediate ($B011), a direct-page word tested
// further from D ($B018 after $B016); an index that is overwritten (TAX) is tested again.
// A branch whose both ways are the next record takes its cycles once; the N and Z of a
// memory step reach a leave. Held to the general path at each side of every bound.
TEST_F(KernelTranslated, WhatAStretchProvedSparesItsLaterTests) {
  const std::vector<uint8_t> routine = {
      0xC2, 0x30,        // B000 REP #$30
      0xCE, 0x12, 0x01,  // B002 DEC $0112 (N from bit 15 where the guard after it stops the run)
      0xBD, 0xF8, 0x01,  // B005 LDA $01F8,X (guard: X in $08-$40, even)
      0xDD, 0x10, 0x01,  // B008 CMP $0110,X (the same guard)
      0x1D, 0xC0, 0x1F,  // B00B ORA $1FC0,X
      0xA0, 0xF0, 0x00,  // B00E LDY #$00F0
      0x79, 0x20, 0x01,  // B011 ADC $0120,Y
      0x85, 0x10,        // B014 STA $10
      0xA5, 0x12,        // B016 LDA $12
      0x85, 0x10,        // B018 STA $10
      0xD0, 0x00,        // B01A BNE $B01C (either way the next record)
      0xAA,              // B01C TAX
      0xBD, 0x10, 0x01,  // B01D LDA $0110,X (guard: X at most $40)
      0xDB,              // B020 STP (the general path's: the run ends)
  };
  image = kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(3, 0xB000, routine).Build();
  ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
  auto guard = [](uint16_t pc, uint16_t lo) {
    KvKernelPolicy p = Policy(pc, KV_POLICY_INDEX_GUARD);
    p.reg = KV_REG_X;
    p.lo = lo;
    p.hi = 0x0040;
    p.clear_bits = lo ? 1 : 0;
    return p;
  };
  static const KvKernelPolicy kGuards[] = {guard(0xB005, 0x0008), guard(0xB008, 0x0008), guard(0xB01D, 0)};
  KvKernelDescriptor proved_d = FormsDescriptor();
  proved_d.name = "Proved";
  proved_d.policies = kGuards;
  proved_d.policy_count = 3;
  ASSERT_TRUE(KvKernelBind(&kernel, &proved_d, image.data(), uint32_t(image.size())));
  ASSERT_TRUE(KvKernelTranslated(&kernel));
  const uint64_t before = KvKernelTranslatedEntries();
  Bus start;
  for (size_t i = 0; i < 0x2000; ++i) start.wram[i] = uint8_t(i * 7 + (i >> 8));
  for (uint16_t x : {0x0000, 0x0007, 0x0008, 0x0009, 0x003E, 0x0040, 0x0042}) {
    for (uint16_t dp : {0x0120, 0x1FEC, 0x1FED, 0x1FEE, 0x1FEF}) {
      for (uint32_t budget = 0; budget <= 64; ++budget) {
        SCOPED_TRACE(testing::Message() << std::hex << "X " << x << " D " << dp << std::dec << " budget " << budget);
        Interp816 c = BankThreeCpu(0xB002);
        c.x = x;
        c.dp = dp;
        CompareFrom(start, c, budget, 3);
        if (HasFailure()) return;
      }
    }
  }
  EXPECT_GT(KvKernelTranslatedEntries(), before);
}

// A profiling build's count of the guest instructions the code performs: a compare and the
// branch it fuses with count two, a stack form one, and a record the code leaves at untouched
// (a word at D + $10 past low work RAM) none.
TEST_F(KernelTranslated, GuestCountIsTheInstructionsTheCodePerformed) {
  uint64_t before = 0;
  if (!KvKernelTranslatedGuestInstructions(&before)) GTEST_SKIP() << "the code counts nothing in this build";
  const std::vector<uint8_t> routine = {
      0xC2, 0x30,        // B000 REP #$30
      0xA9, 0x05, 0x00,  // B002 LDA #$0005
      0x48,              // B005 PHA
      0xC9, 0x05, 0x00,  // B006 CMP #$0005
      0xD0, 0x01,        // B009 BNE $B00C (fused, not taken)
      0x68,              // B00B PLA
      0x85, 0x10,        // B00C STA $10
      0xDB,              // B00E STP (the general path's: the run ends)
  };
  image = kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(3, 0xB000, routine).Build();
  ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
  ASSERT_TRUE(KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size())));
  ASSERT_TRUE(KvKernelTranslated(&kernel));
  struct Case {
    uint16_t dp, pc_after;
    uint64_t counted;
  };
  for (const Case &k : {Case{0x0120, 0xB00E, 6}, Case{0x1FEF, 0xB00C, 5}}) {
    SCOPED_TRACE(testing::Message() << std::hex << "D " << k.dp);
    Bus bus;
    Interp816 c = BankThreeCpu(0xB002);
    c.user = &bus;
    c.dp = k.dp;
    KvKernelTranslatedGuestInstructions(&before);
    KvKernelStep(&kernel, w, &c, bus.wram.data(), image.data(), uint32_t(image.size()), 1000);
    uint64_t after = 0;
    KvKernelTranslatedGuestInstructions(&after);
    EXPECT_EQ(c.pc, k.pc_after);
    EXPECT_EQ(after - before, k.counted);
  }
}

// One run of the handler routine from its top with the whole budget, translated and on the
// threaded engine alone (bound without translation): the same steps, record and work RAM.
TEST_F(KernelTranslated, RunEqualsTheRunWithoutTranslation) {
  const std::vector<uint8_t> forms = HandlerForms();
  image = kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(3, 0xB000, forms).Put(3, 0xB600, kSubroutine).Build();
  ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
  KvKernelDescriptor handlers = FormsDescriptor();
  handlers.name = "Handlers";
  handlers.owned = kHandlerRange;
  Bus start;
  for (size_t i = 0; i < start.wram.size(); ++i) start.wram[i] = uint8_t(i * 37 + 11);
  Interp816 c{};
  c.read = Bus::Read;
  c.write = Bus::Write;
  c.k = 3;
  c.db = 3;
  c.pc = 0xB000;
  c.a = 0x1234;
  c.x = 0x0010;
  c.y = 0x0020;
  c.dp = 0x0100;
  c.sp = 0x1F00;
  c.i = 1;
  Bus on = start, off = start;
  Interp816 con = c, coff = c;
  con.user = &on;
  coff.user = &off;
  ASSERT_TRUE(KvKernelBind(&kernel, &handlers, image.data(), uint32_t(image.size())));
  ASSERT_TRUE(KvKernelTranslated(&kernel));
  const uint64_t before = KvKernelTranslatedEntries();
  const std::vector<uint32_t> a = Run(&con, &on, 100000, true);
  EXPECT_GT(KvKernelTranslatedEntries(), before);
  KvKernelSetTranslated(false);
  ASSERT_TRUE(KvKernelBind(&kernel, &handlers, image.data(), uint32_t(image.size())));
  ASSERT_FALSE(KvKernelTranslated(&kernel));
  const uint64_t engine_only = KvKernelTranslatedEntries();
  const std::vector<uint32_t> b = Run(&coff, &off, 100000, true);
  EXPECT_EQ(KvKernelTranslatedEntries(), engine_only);
  EXPECT_EQ(a, b);
  EXPECT_GT(a.size(), 1u);
  coff.user = &on;
  kvtest::ExpectSameRecord(coff, con);
  EXPECT_EQ(on.wram, off.wram);
  EXPECT_EQ(on.accesses, off.accesses);
  KvKernelSetTranslated(true);
}

}  // namespace
