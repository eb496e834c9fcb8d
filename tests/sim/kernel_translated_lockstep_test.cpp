// The translated kernels against the general path over generated routines, in lockstep: long
// routines of the shapes the translator takes apart and joins (a memory step or a compare
// whose N, Z or C are still to be worked out when the code leaves, flag setters before REP,
// SEP, a branch or PHP, index registers loaded before a jump to a stretch whose top the ways
// in prove them for, subroutines that return where no caller leads), run from several entries
// under stack windows inside and outside low work RAM at budgets that split every stretch;
// and the cases such runs found, as fixed rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/env_switch.h"
#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/kernels/engine/engine_run.h"
#include "sim/kernels/engine/engine_translate.h"
#include "sim_test_util.h"
#include "support/lorom.h"
#include "kernel_lockstep.h"

namespace {

using kvlockstep::Bus;

constexpr KvKernelRange kRange[] = {{0xB000, 0xB7FF}};

// A kernel over the routine at $03:B000 (entries with their widths, a stack window, the
// direct page anywhere below d_max), translated where the translator is built.
struct KernelTranslatedLockstep : ::testing::Test {
  std::vector<uint8_t> image;
  KvKernelDescriptor d{};  // the bound kernel's (it keeps a pointer to it)
  KvKernel kernel{};
  KvWorld *w = nullptr;
  void SetUp() override {
    if (!KvKernelTranslatorBuilt()) GTEST_SKIP() << "the translator is not in this build";
    KvKernelSetTranslated(true);
    w = simtest::FreshWorld(1);
    KvProgramEnable(true);
  }
  void TearDown() override {
    kvlockstep::Release(&kernel);
  }
  KvKernelDescriptor Descriptor(const std::vector<uint16_t> &entries, const std::vector<uint8_t> &entry_m,
                                uint16_t sp_min, uint16_t sp_max, uint16_t d_max) const {
    KvKernelDescriptor d{};
    d.name = "Lockstep";
    d.bank = 3;
    d.owned = kRange;
    d.owned_count = 1;
    d.entries = entries.data();
    d.entry_m = entry_m.data();
    d.entry_count = entries.size();
    d.d_min = 0x0000, d.d_max = d_max;
    d.sp_min = sp_min, d.sp_max = sp_max;
    d.single_budget = 0xFFFFFFFFu;
    return d;
  }
  bool Bind(const std::vector<uint8_t> &code, const KvKernelDescriptor &with) {
    d = with;
    image = kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(3, 0xB000, code).Build();
    if (!KvProgramKeepImage(0, image.data(), image.size())) return false;
    return KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size()));
  }
  bool Lockstep(const Bus &start, const Interp816 &c, uint32_t budget, int max_steps = 200) {
    return kvlockstep::Lockstep({&kernel, w, &image}, start, c, budget, max_steps);
  }
};

Interp816 Cpu(uint16_t pc, uint16_t sp, uint16_t dp, uint8_t mf) {
  Interp816 c{};
  c.read = Bus::Read;
  c.write = Bus::Write;
  c.k = c.db = 3;
  c.pc = pc, c.sp = sp, c.dp = dp, c.mf = mf;
  c.i = 1;
  return c;
}

// An 8-bit compare fused with the branch after it, whose ways both write C first and go on
// for longer than the stretch before takes in advance: a way in the budget does not cover
// leaves with C still the compare's, worked out at the compare's width (A's high byte set,
// its low byte below the operand, then above it).
TEST_F(KernelTranslatedLockstep, CarryOfAnEightBitCompareOnAWayInThatLeaves) {
  std::vector<uint8_t> code = {0xC2, 0x30, 0xE2, 0x20, 0xC9, 0x80, 0x90, 0x00};  // REP, SEP, CMP #$80, BCC
  auto way = [&](uint8_t writer) {
    code.push_back(writer);
    for (int i = 0; i < 12; ++i) code.insert(code.end(), {0xEE, 0x20, 0x01});  // INC $0120 (6 cycles)
    code.push_back(0x60);
  };
  way(0x18);  // CLC ...
  code[7] = uint8_t(code.size() - 8);
  way(0x38);  // SEC ...
  const std::vector<uint16_t> entries = {0xB000};
  const std::vector<uint8_t> entry_m = {0};
  ASSERT_TRUE(Bind(code, Descriptor(entries, entry_m, 0x0100, 0x1FFD, 0xFFFF)));
  ASSERT_TRUE(KvKernelTranslated(&kernel));
  for (const uint16_t a : {0x1234, 0x12C0, 0x0034, 0xFF7F}) {
    Bus start;
    for (uint32_t budget = 0; budget <= 90; ++budget) {
      SCOPED_TRACE(testing::Message() << std::hex << "A " << a << std::dec << " budget " << budget);
      Interp816 c = Cpu(0xB000, 0x1F00, 0x0000, 0);
      c.a = a;
      if (!Lockstep(start, c, budget == 90 ? 100000 : budget)) return;
    }
  }
}

// ---- Generated routines ---------------------------------------------------------------------

// An instruction of a routine being made, or the place of a label.
struct Item {
  std::vector<uint8_t> bytes;
  int label = -1;   // no bytes: label `label` stands here
  int target = -1;  // a branch, jump or call: the label it goes to (patched at layout)
  int guard = -1;   // an indexed access where a guard may stand: KV_REG_X or KV_REG_Y
  uint32_t guard_lo = 0, guard_hi = 0xFFFF;  // the guard's bounds, where the routine plans them
};

// A stretch top of a routine whose ways in all load or guard one index register (`reg`) in
// [lo, hi], at width m, and what they loaded (for the entries that break it).
struct Top {
  int label;
  uint8_t m, reg;
  uint32_t lo = 0xFFFF, hi = 0;
  uint32_t loaded = 0;  // the bits any way in may leave set
};

struct Generated {
  std::vector<uint8_t> code = std::vector<uint8_t>(0x800, 0xEA);  // $B000-$B7FF
  std::vector<KvKernelPolicy> policies;
  std::vector<uint16_t> returns;   // the calls' return points
  std::vector<uint16_t> targets;   // the branches' and jumps' targets (stretch tops)
  std::vector<Top> tops;           // with their labels' PCs in top_pc
  std::vector<uint16_t> top_pc;
  // Entries of the routine straight before a compare and its branch, with their widths.
  std::vector<uint16_t> compare_pc;
  std::vector<uint8_t> compare_m;
};

// Makes one routine: a main body at $B000 of blocks of one width (long: 5 to 12 blocks), the
// index tops after its end, six subroutines from $B600. Each block mixes plain instructions
// with the shapes below (see each); a branch goes 1 to 4 instructions on inside its block, a
// block ends falling on, jumping on, returning or stopping.
class RoutineMaker {
 public:
  explicit RoutineMaker(std::mt19937 &rng) : rng_(rng) {}
  // False where the layout does not fit (a branch too far, the body too long): make another.
  bool Make(Generated &g) {
    g_ = &g;
    MainBody();
    TopBodies();
    Subroutines();
    return Layout();
  }

 private:
  struct Near {
    int label, after;
    bool c_write;  // a carry writer straight after the label
  };
  std::mt19937 &rng_;
  Generated *g_ = nullptr;
  std::vector<Item> main_;
  std::vector<std::vector<Item>> subs_;
  int labels_ = 0;
  std::vector<int> sub_labels_;
  std::vector<Near> near_;
  int m_ = 0;
  bool known_ = true;  // the width known to the bind (not after a PLP)
  std::vector<int> computed_;  // subroutine items whose LDX pushes a computed return (patched)
  std::vector<std::pair<int, uint8_t>> compare_labels_;  // entries before compares, with widths

  uint32_t Pick(std::initializer_list<uint32_t> v) { return *(v.begin() + rng_() % v.size()); }
  bool One(uint32_t in) { return rng_() % in == 0; }
  uint8_t Dp() { return uint8_t(Pick({0x00, 0x01, 0x0E, 0x10, 0x12, 0x7F, 0x80, 0xEF, 0xFE, 0xFF})); }
  uint16_t Low() {
    return uint16_t(Pick({0x0000, 0x0001, 0x0100, 0x0120, 0x01FF, 0x1000, 0x1EFF, 0x1F00, 0x1FFD, 0x1FFE, 0x1FFF}));
  }
  uint16_t Imm16() {
    return uint16_t(One(2) ? rng_() : Pick({0x0000, 0x0001, 0x007F, 0x0080, 0x00FF, 0x0100, 0x7FFF, 0x8000, 0xFFFE,
                                             0xFFFF}));
  }
  void Put(std::vector<Item> &to, std::initializer_list<uint8_t> b) { to.push_back(Item{b}); }
  void PutImm(std::vector<Item> &to, uint8_t op, uint16_t v, bool wide) {
    if (wide) to.push_back(Item{{op, uint8_t(v), uint8_t(v >> 8)}});
    else to.push_back(Item{{op, uint8_t(v)}});
  }
  int NewLabel() { return labels_++; }
  void Place(std::vector<Item> &to, int label) {
    Item i;
    i.label = label;
    to.push_back(i);
  }
  void Jump(std::vector<Item> &to, uint8_t op, int label) {
    Item i;
    i.bytes = {op, 0};
    if (op == 0x82 || op == 0x4C || op == 0x20) i.bytes.push_back(0);
    i.target = label;
    to.push_back(i);
  }
  // A branch 1 to 4 instructions on (its label placed by Tick).
  void NearBranch(uint8_t op, bool c_write = false) {
    const int l = NewLabel();
    Jump(main_, op, l);
    near_.push_back({l, int(1 + rng_() % 4), c_write});
  }
  // After each instruction: the labels whose branches have gone far enough (`all`: every
  // label pending) placed, a carry writer after those that want one.
  void Tick(bool all = false) {
    for (size_t i = 0; i < near_.size();) {
      if (all || --near_[i].after <= 0) {
        Place(main_, near_[i].label);
        if (near_[i].c_write && One(2)) CarryWriter(main_);
        near_.erase(near_.begin() + long(i));
      } else {
        ++i;
      }
    }
  }
  uint8_t Alu() { return uint8_t(Pick({0x00, 0x20, 0x40, 0x60, 0xA0, 0xC0, 0xE0})); }  // ORA AND EOR ADC LDA CMP SBC
  // One instruction that neither branches nor changes the width or S (no accumulator
  // immediate where the width is unknown).
  void Plain(std::vector<Item> &to, bool immediates) {
    const uint8_t alu = Alu();
    const uint16_t l = Low(), v = Imm16();
    switch (rng_() % 14) {
      case 0:
        if (immediates) PutImm(to, uint8_t(alu | 0x09), v, !m_);
        else Put(to, {uint8_t(alu | 0x05), Dp()});
        break;
      case 1: case 2: Put(to, {uint8_t(alu | 0x05), Dp()}); break;
      case 3: Put(to, {uint8_t(alu | 0x0D), uint8_t(l), uint8_t(l >> 8)}); break;
      case 4: {
        const uint16_t at = uint16_t(Pick({0x9000, 0x9001, 0x90FF, 0xFFFE, 0xFFFF}));
        if (One(2)) Put(to, {uint8_t(alu | 0x0D), uint8_t(at), uint8_t(at >> 8)});
        else Put(to, {uint8_t(alu | 0x0F), uint8_t(at), uint8_t(at >> 8), 0x03});
        break;
      }
      case 5: Put(to, {uint8_t(alu | 0x0F), uint8_t(l), uint8_t(l >> 8), uint8_t(Pick({0x7E, 0x7F, 0x00}))}); break;
      case 6: {
        const uint16_t base = One(2) ? l : uint16_t(Pick({0x9000, 0x90F0, 0xFF00, 0xFFFE}));
        const bool y = One(2);
        to.push_back(Item{{uint8_t(alu | (y ? 0x19 : 0x1D)), uint8_t(base), uint8_t(base >> 8)}});
        to.back().guard = y ? KV_REG_Y : KV_REG_X;
        break;
      }
      case 7: {  // stores
        const uint8_t st = uint8_t(Pick({0x85, 0x8D, 0x8F, 0x9D, 0x99, 0x64, 0x9C, 0x9E}));
        if (st == 0x85 || st == 0x64) Put(to, {st, Dp()});
        else if (st == 0x8F) Put(to, {st, uint8_t(l), uint8_t(l >> 8), 0x7E});
        else Put(to, {st, uint8_t(l), uint8_t(l >> 8)});
        if (st == 0x9D || st == 0x99 || st == 0x9E) to.back().guard = st == 0x99 ? KV_REG_Y : KV_REG_X;
        break;
      }
      case 8: {  // the index registers' loads and compares
        const uint8_t op = uint8_t(Pick({0xA2, 0xA0, 0xE0, 0xC0}));  // LDX LDY CPX CPY
        const uint32_t form = rng_() % 3;
        if (form == 0) PutImm(to, op, v, true);
        else if (form == 1) Put(to, {uint8_t(op | 0x04), Dp()});
        else Put(to, {uint8_t(op | 0x0C), uint8_t(l), uint8_t(l >> 8)});
        break;
      }
      case 9: MemoryStep(to); break;
      case 10: case 11:
        Put(to, {uint8_t(Pick({0x18, 0x38, 0xEA, 0xE8, 0xC8, 0xCA, 0x88, 0xAA, 0xA8, 0x9B, 0xBB, 0x8A, 0x98, 0xEB,
                               0x1A, 0x3A, 0x0A, 0x4A, 0x7B}))});
        break;
      case 12: Put(to, {uint8_t(Pick({0xB1, 0xB5, 0x26, 0x24})), Dp()}); break;  // forms the engine does itself
      default: Put(to, {uint8_t(Pick({0x86, 0x84})), Dp()}); break;
    }
  }
  // INC or DEC of memory (direct page or absolute, the word at the top of low work RAM too).
  void MemoryStep(std::vector<Item> &to) {
    const uint8_t op = uint8_t(Pick({0xE6, 0xC6}));
    if (One(2)) Put(to, {op, Dp()});
    else {
      const uint16_t at = uint16_t(Pick({0x0010, 0x0120, 0x1FFE, 0x1FFF, 0x1000}));
      Put(to, {uint8_t(op | 0x08), uint8_t(at), uint8_t(at >> 8)});
    }
  }
  // CLC, SEC, a compare or a shift of A: C written without being read.
  void CarryWriter(std::vector<Item> &to) {
    switch (rng_() % 5) {
      case 0: Put(to, {0x18}); break;
      case 1: Put(to, {0x38}); break;
      case 2: Put(to, {uint8_t(Pick({0x0A, 0x4A}))}); break;
      case 3: Put(to, {0xC5, Dp()}); break;
      default:
        if (known_) PutImm(to, 0xC9, Imm16(), !m_);
        else Put(to, {0xE4, Dp()});
        break;
    }
  }
  // A record that leaves N, Z (or C) to be worked out: a memory step, a load, a compare, an
  // addition, an index step or load, a shift.
  void FlagSetter() {
    switch (rng_() % 7) {
      case 0: case 1: MemoryStep(main_); break;
      case 2: Put(main_, {uint8_t(Pick({0xA5, 0xC5, 0x65, 0xE5})), Dp()}); break;
      case 3:
        if (known_) PutImm(main_, uint8_t(Pick({0xA9, 0xC9, 0x69, 0x29})), Imm16(), !m_);
        else Put(main_, {0xA5, Dp()});
        break;
      case 4: Put(main_, {uint8_t(Pick({0xE8, 0xCA, 0xC8, 0x88, 0xAA, 0x0A}))}); break;
      case 5: Put(main_, {uint8_t(Pick({0xA6, 0xE4, 0xC4})), Dp()}); break;
      default: PutImm(main_, uint8_t(Pick({0xE0, 0xC0, 0xA2})), Imm16(), true); break;
    }
  }
  // REP or SEP of a mask (the width among it or not; never x or d set).
  void FlagChange() {
    const bool rep = One(2);
    const uint8_t mask = uint8_t(rep ? Pick({0x20, 0x02, 0x80, 0x01, 0xC3, 0x30, 0x22, 0xA0, 0x40})
                                     : Pick({0x20, 0x02, 0x80, 0x01, 0xC3, 0x22, 0xA0, 0x40, 0x21}));
    // (The branches pending land before a change of the width: their labels keep theirs.)
    if ((mask & 0x20) && (m_ != !rep || !known_)) Tick(true);
    Put(main_, {uint8_t(rep ? 0xC2 : 0xE2), mask});
    if (mask & 0x20) m_ = rep ? 0 : 1, known_ = true;
  }
  // PHP, then P pulled into A and stored to memory, pulled back, or left on the stack.
  void PushP() {
    Put(main_, {0x08});
    switch (rng_() % 4) {
      case 0: Put(main_, {0x68}); Put(main_, {uint8_t(Pick({0x85, 0x64})), Dp()}); break;
      case 1:
        Tick(true);
        Put(main_, {0x28});
        known_ = false;
        break;
      case 2: Put(main_, {0x68}); break;
      default: break;
    }
  }
  // A stop or a return; a stop with a return after it, where the flow the bind follows
  // (which goes on past a stop) must end.
  void End(std::vector<Item> &to) {
    if (One(2)) Put(to, {0xDB});
    Put(to, {0x60});
  }
  uint8_t Condition() { return uint8_t(Pick({0x10, 0x30, 0x50, 0x70, 0x90, 0xB0, 0xD0, 0xF0})); }
  // CMP, CPX or CPY of an immediate (where the width is known), the direct page, an absolute
  // or an indexed operand.
  void Compare() {
    const uint8_t op = uint8_t(Pick({0xC9, 0xC9, 0xC5, 0xCD, 0xDD, 0xD9, 0xE0, 0xC0, 0xE4, 0xC4}));
    const uint16_t l = Low();
    if (op == 0xC9 && known_) PutImm(main_, op, Imm16(), !m_);
    else if (op == 0xE0 || op == 0xC0) PutImm(main_, op, Imm16(), true);
    else if (op == 0xC5 || op == 0xE4 || op == 0xC4 || op == 0xC9) Put(main_, {uint8_t(op == 0xC9 ? 0xC5 : op), Dp()});
    else Put(main_, {op, uint8_t(l), uint8_t(l >> 8)});
  }
  // A compare at either width and the branch straight after it: a third of the time to a
  // label a few records on; else to the second of two ways that follow it, each mostly
  // writing C first (the compare's C then still to be worked out on the ways out) and half
  // the time going on straight for more cycles than the stretch before takes in advance, so
  // that the ways in test the budget. The routine has an entry straight before the compare.
  void CompareAndBranch() {
    const uint8_t branch = uint8_t(Pick({0xF0, 0xD0, 0x90, 0xB0}));
    if (One(3)) {
      Compare();
      NearBranch(branch, true);
      if (One(2)) {
        if (One(2)) Put(main_, {uint8_t(Pick({0xA5, 0x85})), Dp()});
        CarryWriter(main_);
      }
      return;
    }
    // (The branches pending land first: this shape is long.) An entry of the routine here.
    Tick(true);
    if (known_) {
      compare_labels_.push_back({NewLabel(), uint8_t(m_)});
      Place(main_, compare_labels_.back().first);
    }
    Compare();
    const int to = NewLabel();
    Jump(main_, branch, to);
    for (int way = 0; way < 2; ++way) {  // (the first way falls into the second)
      if (way) Place(main_, to);
      if (One(4)) Put(main_, {uint8_t(Pick({0xAD, 0x8D})), 0x20, 0x01});
      if (!One(6)) CarryWriter(main_);
      if (One(2)) LongStraight();
    }
  }
  // Records that go straight on for some 70 cycles or more (absolute accesses of low work
  // RAM, steps of memory, no branch).
  void LongStraight() {
    const int count = 10 + int(rng_() % 6);
    for (int i = 0; i < count; ++i) {
      const uint16_t at = uint16_t(Pick({0x0120, 0x0200, 0x1000, 0x1F00}));
      const uint8_t op = uint8_t(Pick({0xAD, 0x8D, 0x6D, 0xEE, 0xCE, 0x0D, 0xCD}));
      Put(main_, {op, uint8_t(at), uint8_t(at >> 8)});
    }
  }
  // The shapes a block mixes in (a call among them).
  void Shape(std::vector<Top> &tops, bool last_block) {
    switch (rng_() % 12) {
      case 0: case 1: case 2: Plain(main_, known_); break;
      case 3:  // a memory step straight before PHP, or a REP or SEP between
        MemoryStep(main_);
        if (One(3)) FlagChange();
        PushP();
        break;
      case 4:  // a flag setter, REP or SEP, then a branch or PHP
        FlagSetter();
        FlagChange();
        if (One(2)) NearBranch(Condition(), true);
        else PushP();
        break;
      case 5: CompareAndBranch(); break;
      case 6: case 7: IndexJump(tops, last_block); break;
      case 8: case 9: {  // a call
        const int s = int(rng_() % sub_labels_.size());
        Jump(main_, 0x20, sub_labels_[size_t(s)]);
        break;
      }
      case 10:  // stack forms, TCD
        Put(main_, {uint8_t(Pick({0x48, 0xDA, 0x5A, 0x68, 0xFA, 0x7A, 0x0B, 0x2B, 0x8B, 0x5B}))});
        break;
      default:
        if (One(2)) NearBranch(Condition());
        else Plain(main_, known_);
        break;
    }
  }
  // LDX or LDY of an immediate (or an indexed access guarded with no clear bits) and a jump
  // to an index top, new or one of this width and register already jumped to.
  void IndexJump(std::vector<Top> &tops, bool last_block) {
    if (!known_) return Plain(main_, false);
    Top *t = nullptr;
    for (Top &o : tops)
      if (o.m == m_ && One(2)) t = &o;
    if (!t || (One(3) && !last_block)) {
      Top n;
      n.label = NewLabel();
      n.m = uint8_t(m_);
      n.reg = uint8_t(One(2) ? KV_REG_X : KV_REG_Y);
      tops.push_back(n);
      t = &tops.back();
    }
    const bool x = t->reg == KV_REG_X;
    // The values the ways in bring: near a base, a few apart.
    static const uint16_t kBases[] = {0x0000, 0x0002, 0x0003, 0x0010, 0x007C, 0x00F8, 0x00FD, 0x0100, 0x0FFE,
                                      0x1EFC, 0x1FF8};
    uint32_t v;
    if (t->hi < t->lo) v = kBases[rng_() % std::size(kBases)] + rng_() % 3;
    else v = std::max<int64_t>(0, int64_t(t->lo) + int64_t(rng_() % 5) - 2);
    if (One(3)) {
      // A guarded access proves [v, v + 0..4], no bits clear.
      const uint32_t hi = v + rng_() % 5;
      const uint16_t base = Low();
      main_.push_back(Item{{uint8_t(x ? 0xBD : 0xB9), uint8_t(base), uint8_t(base >> 8)}});
      main_.back().guard = t->reg, main_.back().guard_lo = v, main_.back().guard_hi = hi;
      t->lo = std::min(t->lo, v), t->hi = std::max(t->hi, hi);
      t->loaded |= 0xFFFF;
    } else {
      PutImm(main_, uint8_t(x ? 0xA2 : 0xA0), uint16_t(v), true);
      t->lo = std::min(t->lo, v), t->hi = std::max(t->hi, v);
      t->loaded |= v;
    }
    Jump(main_, uint8_t(One(3) ? 0x82 : 0x4C), t->label);
  }
  void MainBody() {
    for (int s = 0; s < 6; ++s) sub_labels_.push_back(NewLabel());
    const int blocks = 5 + int(rng_() % 8);
    std::vector<int> block_label(size_t(blocks) + 1);
    for (int &l : block_label) l = NewLabel();
    for (int b = 0; b < blocks; ++b) {
      Place(main_, block_label[size_t(b)]);
      m_ = b == 0 ? 0 : int(rng_() & 1);
      known_ = true;
      if (b == 0) Put(main_, {0xC2, 0x30});
      else Put(main_, {uint8_t(m_ ? 0xE2 : 0xC2), 0x20});
      const int count = 4 + int(rng_() % 12);
      for (int i = 0; i < count; ++i) {
        Shape(g_->tops, b == blocks - 1);
        Tick();
      }
      Tick(true);
      // The block's end: on into the next, a jump on, a return or a stop.
      if (b == blocks - 1) {
        End(main_);
        break;
      }
      switch (rng_() % 5) {
        case 0: case 1: break;
        case 2: Jump(main_, uint8_t(One(2) ? 0x4C : 0x82), block_label[size_t(b + 1 + rng_() % (blocks - b - 1))]); break;
        case 3: Put(main_, {0x60}); break;
        default: Put(main_, {0xDB}); break;
      }
    }
  }
  // Each index top after the main body's end (no way falls into it): an indexed access by
  // its register at a base where the index just past what the ways in proved crosses a page,
  // leaves low work RAM or the bank (or just below what they proved, where the page is
  // crossed from there up), a few more records, and a stop or a return.
  void TopBodies() {
    for (Top &t : g_->tops) {
      Place(main_, t.label);
      const uint32_t width = t.m ? 1 : 2;
      uint32_t base;
      switch (rng_() % 5) {
        case 0: base = t.hi < 0xFF ? 0x0100 * Pick({0x01, 0x10, 0x1F}) + 0xFF - t.hi : Low(); break;
        case 1: base = t.lo && t.lo <= 0xFF ? 0x0100 * Pick({0x01, 0x10}) + 0x100 - t.lo : Low(); break;
        case 2: base = t.hi + width <= 0x2000 ? 0x2000 - width - t.hi : Low(); break;
        case 3: base = t.hi <= 0x7FFF ? 0x10000 - width - t.hi : 0x9000; break;
        default: base = Low(); break;
      }
      const bool x = t.reg == KV_REG_X;
      const uint8_t op = base >= 0x8000 ? uint8_t(Pick({0xA0, 0x00, 0xC0, 0x60}))
                                        : uint8_t(Pick({0xA0, 0x80, 0xC0, 0x60, 0x20}));  // (0x80: STA)
      main_.push_back(Item{{uint8_t(op | (x ? 0x1D : 0x19)), uint8_t(base), uint8_t(base >> 8)}});
      if (One(3)) {
        main_.back().guard = t.reg;
        main_.back().guard_lo = One(2) ? t.lo : 0;
        main_.back().guard_hi = One(2) ? t.hi : t.hi + 1;
      }
      m_ = t.m, known_ = true;
      const int more = int(rng_() % 4);
      for (int i = 0; i < more; ++i) Plain(main_, true);
      End(main_);
    }
  }
  // Six subroutines: plain records (no accumulator immediates: called at either width); one
  // that changes the width first; one that returns where it pushes (an index loaded and
  // pushed, patched at layout to a caller's return with its high byte changed, a top, or a
  // PC no call leads to); one that drops its return and returns where the stack goes on; one
  // that calls the next; one that pushes the flags of a memory step.
  void Subroutines() {
    for (int s = 0; s < 6; ++s) {
      std::vector<Item> body;
      Place(body, sub_labels_[size_t(s)]);
      const uint32_t kind = rng_() % 6;
      m_ = 0, known_ = kind == 1;
      if (kind == 1) {
        m_ = int(rng_() & 1);
        Put(body, {uint8_t(m_ ? 0xE2 : 0xC2), 0x20});
      }
      const int count = int(rng_() % 5);
      for (int i = 0; i < count; ++i) Plain(body, known_);
      if (kind == 2) {
        computed_.push_back(int(body.size()) | s << 16);
        Put(body, {0xA2, 0, 0});
        Put(body, {0xDA});
      } else if (kind == 3) {
        Put(body, {uint8_t(Pick({0xFA, 0x7A, 0x68}))});
      } else if (kind == 4 && s + 1 < 6) {
        Jump(body, 0x20, sub_labels_[size_t(s + 1)]);
      } else if (kind == 5) {
        MemoryStep(body);
        Put(body, {0x08});
        if (One(2)) Put(body, {0x28});
      }
      Put(body, {0x60});
      subs_.push_back(body);
    }
  }
  // The PCs and the bytes; false where a branch does not reach or the code overruns.
  bool Layout() {
    std::vector<uint16_t> at_label(size_t(labels_), 0);
    auto addresses = [&](std::vector<Item> &list, uint16_t from) {
      uint32_t pc = from;
      for (Item &i : list) {
        if (i.label >= 0) at_label[size_t(i.label)] = uint16_t(pc);
        pc += uint32_t(i.bytes.size());
      }
      return pc;
    };
    if (addresses(main_, 0xB000) > 0xB600) return false;
    for (size_t s = 0; s < subs_.size(); ++s)
      if (addresses(subs_[s], uint16_t(0xB600 + 0x30 * s)) > 0xB600 + 0x30 * (s + 1)) return false;
    std::vector<uint16_t> computed_at;
    auto emit = [&](std::vector<Item> &list, uint16_t from, bool is_main) {
      uint16_t pc = from;
      for (Item &i : list) {
        if (i.target >= 0) {
          const uint16_t to = at_label[size_t(i.target)];
          const int32_t rel = int32_t(to) - int32_t(pc) - int32_t(i.bytes.size());
          if (i.bytes[0] == 0x4C || i.bytes[0] == 0x20) {
            i.bytes[1] = uint8_t(to), i.bytes[2] = uint8_t(to >> 8);
          } else if (i.bytes[0] == 0x82) {
            i.bytes[1] = uint8_t(rel), i.bytes[2] = uint8_t(rel >> 8);
          } else {
            if (rel < -128 || rel > 127) return false;
            i.bytes[1] = uint8_t(rel);
          }
          if (i.bytes[0] == 0x20) g_->returns.push_back(uint16_t(pc + 3));
          else if (is_main) g_->targets.push_back(to);
        }
        if (i.guard >= 0 && (i.guard_hi < 0xFFFF || One(3))) {
          KvKernelPolicy p{};
          p.pc = pc;
          p.kind = KV_POLICY_INDEX_GUARD;
          p.reg = uint8_t(i.guard);
          p.lo = i.guard_hi < 0xFFFF ? i.guard_lo : Pick({0x0000, 0x0000, 0x0001, 0x0008});
          p.hi = i.guard_hi < 0xFFFF ? i.guard_hi : Pick({0x00FF, 0x0040, 0x1FFF, 0xFFFF, 0x0004});
          p.clear_bits = uint8_t(One(4));
          g_->policies.push_back(p);
        }
        std::copy(i.bytes.begin(), i.bytes.end(), g_->code.begin() + (pc - 0xB000));
        pc = uint16_t(pc + i.bytes.size());
      }
      return true;
    };
    if (!emit(main_, 0xB000, true)) return false;
    for (size_t s = 0; s < subs_.size(); ++s)
      if (!emit(subs_[s], uint16_t(0xB600 + 0x30 * s), false)) return false;
    for (const Top &t : g_->tops) g_->top_pc.push_back(at_label[size_t(t.label)]);
    for (const auto &[l, m] : compare_labels_) g_->compare_pc.push_back(at_label[size_t(l)]), g_->compare_m.push_back(m);
    // The computed returns: the LDX's operand, one below where the RTS goes.
    for (const int c : computed_) {
      const size_t s = size_t(c >> 16), index = size_t(c & 0xFFFF);
      uint16_t pc = uint16_t(0xB600 + 0x30 * s);
      for (size_t i = 0; i < index; ++i) pc = uint16_t(pc + subs_[s][i].bytes.size());
      const uint16_t to = ReturnAnywhere();
      g_->code[pc - 0xB000 + 1] = uint8_t(to - 1), g_->code[pc - 0xB000 + 2] = uint8_t((to - 1) >> 8);
    }
    return true;
  }

 public:
  // This maker's returns drawn for routine g (made by another).
  RoutineMaker &With(Generated &g) {
    g_ = &g;
    return *this;
  }
  // A return to a caller's return with its high byte changed (sharing the low byte), to a
  // stretch top, to a caller's return, or to a PC of the routine no call leads to.
  uint16_t ReturnAnywhere() {
    const std::vector<uint16_t> &r = g_->returns;
    switch (rng_() % 5) {
      case 0: case 1:
        if (!r.empty()) return uint16_t(r[rng_() % r.size()] ^ uint16_t(Pick({0x0100, 0x0200, 0x0300, 0x0600})));
        break;
      case 2:
        if (!g_->targets.empty()) return g_->targets[rng_() % g_->targets.size()];
        break;
      case 3:
        if (!r.empty()) return r[rng_() % r.size()];
        break;
      default: break;
    }
    return uint16_t(0xB000 + rng_() % 0x700);
  }
};

// ---- Fixed rows -----------------------------------------------------------------------------

// A PHP straight after a record whose N and Z are still to be worked out (a memory step keeps
// them in the low byte or word of its result), with S where the PHP's stack test leaves the
// code: the way out hands them on as they stand, shifted once. Stack window all of bank 0;
// every budget from 0 up and a whole one.
TEST_F(KernelTranslatedLockstep, FlagsOfAMemoryStepBeforeAPushThatLeaves) {
  struct Case {
    const char *what;
    std::vector<uint8_t> code;
    uint16_t sp;
    uint16_t at;     // the stepped word
    uint16_t value;
  };
  const std::vector<Case> cases = {
      {"INC $10, PHP", {0xC2, 0x30, 0xE6, 0x10, 0x08, 0xDB}, 0x2001, 0x0010, 0x1234},
      {"DEC $1FFE, PHP", {0xC2, 0x30, 0xCE, 0xFE, 0x1F, 0x08, 0xDB}, 0xFFFD, 0x1FFE, 0x1234},
      {"INC $10 at m = 1, PHP", {0xC2, 0x30, 0xE2, 0x20, 0xE6, 0x10, 0x08, 0xDB}, 0x2001, 0x0010, 0x1234},
      {"DEC $10 to $8000, PHP", {0xC2, 0x30, 0xC6, 0x10, 0x08, 0xDB}, 0x4000, 0x0010, 0x8001},
      {"INC $10, REP #$20, PHP", {0xC2, 0x30, 0xE6, 0x10, 0xC2, 0x20, 0x08, 0xDB}, 0x2001, 0x0010, 0x00FF},
  };
  const std::vector<uint16_t> entries = {0xB000};
  const std::vector<uint8_t> entry_m = {0};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_TRUE(Bind(k.code, Descriptor(entries, entry_m, 0x0000, 0xFFFF, 0xFFFF)));
    ASSERT_TRUE(KvKernelTranslated(&kernel));
    const uint64_t before = KvKernelTranslatedEntries();
    Bus start;
    start.wram[k.at] = uint8_t(k.value), start.wram[k.at + 1] = uint8_t(k.value >> 8);
    for (uint32_t budget = 0; budget <= 41; ++budget) {
      SCOPED_TRACE(testing::Message() << "budget " << budget);
      if (!Lockstep(start, Cpu(0xB000, k.sp, 0x0000, 0), budget == 41 ? 100000 : budget)) break;
    }
    EXPECT_GT(KvKernelTranslatedEntries(), before);
  }
}


// The stack windows the routines are bound under: all of bank 0, a kernel's usual window, one
// at the top of low work RAM (D below $100), one with D to $1FEE, one outside low work RAM,
// one across its end.
struct Window {
  uint16_t sp_min, sp_max, d_max;
};
constexpr Window kWindows[] = {{0x0000, 0xFFFF, 0xFFFF}, {0x0100, 0x1FFD, 0xFFFF}, {0x1E00, 0x1FFF, 0x00FF},
                               {0x0002, 0x1FFD, 0x1FEE}, {0x2000, 0xFFFF, 0xFFFF}, {0x1F80, 0x20FF, 0xFFFF}};

// The routine's rows of 32 bytes that are not all NOP, for a failure's report.
std::string Listing(const std::vector<uint8_t> &code) {
  std::string out;
  for (size_t row = 0; row < code.size(); row += 0x20) {
    if (std::all_of(&code[row], &code[row] + 0x20, [](uint8_t b) { return b == 0xEA; })) continue;
    char b[8];
    std::snprintf(b, sizeof b, "%04zX:", 0xB000 + row);
    out += b;
    for (size_t i = row; i < row + 0x20; ++i) std::snprintf(b, sizeof b, " %02X", code[i]), out += b;
    out += "\n";
  }
  return out;
}

// The routines of the optimised pass (KV_TEST_LOCKSTEP_ROUTINES: another count, for a longer
// run by hand).
int LockstepRoutines() {
  int64_t n = 0;
  return KvSwitchNumber(KvSw("KV_TEST_LOCKSTEP_ROUTINES"), &n) ? int(n) : 3000;
}

// Generated routines bound under each stack window in turn and entered four times: at $B000,
// then at an index top with its register just outside, at or inside what the ways in proved,
// straight before a compare and its branch, at a branch's target or at any site; A, Y, D, S and the flags at their edges, the
// stack above S holding returns to the callers, to PCs sharing a byte with them, to tops and
// anywhere, at even and odd offsets. Each entry runs at budgets 0-30, 37, 45, 60 and a whole
// one through the translated code and the general path in lockstep.
TEST_F(KernelTranslatedLockstep, GeneratedRoutinesSlow) {
  const int routines = LockstepRoutines();
  std::vector<uint32_t> budgets;
  for (uint32_t b = 0; b <= 30; ++b) budgets.push_back(b);
  for (uint32_t b : {37u, 45u, 60u, 100000u}) budgets.push_back(b);
  std::mt19937 rng(2027);
  auto pick = [&](std::initializer_list<uint32_t> v) { return *(v.begin() + rng() % v.size()); };
  auto edge16 = [&]() {
    return uint16_t(rng() % 3 ? pick({0x0000, 0x0001, 0x007F, 0x0080, 0x00FF, 0x0100, 0x1FFF, 0x7FFF, 0x8000, 0xFFFE,
                                      0xFFFF})
                              : rng());
  };
  std::vector<uint8_t> table(0x200);
  for (uint8_t &b : table) b = uint8_t(rng());
  Bus base;
  for (size_t i = 0; i < base.wram.size(); ++i) base.wram[i] = uint8_t(i * 13 + 7);
  const auto started = std::chrono::steady_clock::now();
  const uint64_t entered = KvKernelTranslatedEntries();
  int translated = 0, top_entries = 0;
  for (int n = 0; n < routines; ++n) {
    Generated g;
    while (!RoutineMaker(rng).Make(g)) g = Generated{};
    const Window &win = kWindows[n % std::size(kWindows)];
    std::vector<uint16_t> entries = {0xB000};
    std::vector<uint8_t> entry_m = {0};
    for (size_t t = 0; t < g.tops.size(); ++t) entries.push_back(g.top_pc[t]), entry_m.push_back(g.tops[t].m);
    entries.insert(entries.end(), g.compare_pc.begin(), g.compare_pc.end());
    entry_m.insert(entry_m.end(), g.compare_m.begin(), g.compare_m.end());
    KvKernelDescriptor with = Descriptor(entries, entry_m, win.sp_min, win.sp_max, win.d_max);
    image = kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(3, 0xB000, g.code).Put(3, 0x9000, table).Build();
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    // The policies at the sites the decode reaches (a bind refuses one anywhere else).
    d = with;
    ASSERT_TRUE(KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size()))) << Listing(g.code);
    std::erase_if(g.policies, [&](const KvKernelPolicy &p) { return !(kernel.flags[p.pc] & 1); });
    d.policies = g.policies.data();
    d.policy_count = g.policies.size();
    ASSERT_TRUE(KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size()))) << Listing(g.code);
    translated += KvKernelTranslated(&kernel);
    std::vector<uint16_t> sites;
    for (uint32_t pc = 0xB000; pc <= 0xB7FF; ++pc)
      if (kernel.flags[pc] & 1) sites.push_back(uint16_t(pc));
    RoutineMaker returns(rng);
    for (int e = 0; e < 4; ++e) {
      Interp816 c = Cpu(0xB000, 0, 0, 0);
      c.a = edge16(), c.x = edge16(), c.y = edge16();
      const uint32_t where = rng() % 10;
      if (e > 0 && where < 4 && !g.tops.empty()) {
        const size_t t = rng() % g.tops.size();
        const Top &top = g.tops[t];
        c.pc = g.top_pc[t];
        // The register just past either end of what the ways in proved, at either end, or
        // inside with a bit set that no way in leaves set.
        const uint32_t outside = ~top.loaded & 0xFFFF;
        const uint32_t bit = outside ? outside & (0u - outside) : 0;
        const uint16_t v = uint16_t(pick({top.hi + 1, top.hi + 1, top.lo - 1, top.hi, top.lo, top.lo | bit, edge16()}));
        (top.reg == KV_REG_X ? c.x : c.y) = v;
        ++top_entries;
      } else if (e > 0 && where < 6 && !g.compare_pc.empty()) {
        c.pc = g.compare_pc[rng() % g.compare_pc.size()];
      } else if (e > 0 && where < 9 && !g.targets.empty()) {
        c.pc = g.targets[rng() % g.targets.size()];
      } else if (e > 0) {
        c.pc = sites[rng() % sites.size()];
      }
      const uint8_t flags = kernel.flags[c.pc];
      c.mf = (flags & 2) ? (flags >> 2) & 1 : uint8_t(rng() & 1);
      c.dp = uint16_t(pick({0x0000, 0x0000, 0x0000, 0x0001, 0x00FF, 0x0100, 0x1F00, 0x1FEE, 0x1FF0, win.d_max,
                            uint32_t(win.d_max + 1) & 0xFFFF}));
      c.sp = uint16_t(pick({win.sp_min, win.sp_min + 1u, win.sp_max, win.sp_max - 1u, win.sp_max - 2u, 0x1F00, 0x1FFC,
                            0x1FFF, 0x2000, 0x2001, 0x3000, 0xFFFD, 0x0001}));
      if (rng() % 12 == 0) c.xf = 1, c.x &= 0xFF, c.y &= 0xFF;
      c.c = rng() & 1, c.z = rng() & 1, c.n = rng() & 1, c.v = rng() & 1;
      Bus bus = base;
      for (size_t i = 0; i < 0x2000; ++i)
        bus.wram[i] = rng() & 1 ? uint8_t(rng()) : uint8_t(pick({0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF}));
      // Returns above S, from S + 1 or S + 2 on.
      for (uint32_t at = c.sp + 1u + (rng() % 3 == 0); at + 1 < 0x2000 && at <= c.sp + 12u; at += 2) {
        const uint16_t ret = returns.With(g).ReturnAnywhere();
        bus.wram[at] = uint8_t(ret - 1), bus.wram[at + 1] = uint8_t((ret - 1) >> 8);
      }
      for (uint32_t budget : budgets) {
        if (Lockstep(bus, c, budget)) continue;
        ADD_FAILURE() << "routine " << n << " entered at $" << std::hex << c.pc << " A " << c.a << " X " << c.x
                      << " Y " << c.y << " D " << c.dp << " S " << c.sp << " P m" << int(c.mf) << " x" << int(c.xf)
                      << std::dec << ", window $" << std::hex << win.sp_min << "-$" << win.sp_max << " D to $"
                      << win.d_max << std::dec << ", budget " << budget << "\n" << Listing(g.code);
        return;
      }
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const uint64_t code_runs = KvKernelTranslatedEntries() - entered;
  std::printf("%d routines (%d translated, %d entries at index tops, %llu runs of translated code) in %.1f s\n",
              routines, translated, top_entries, (unsigned long long)code_runs, seconds);
  EXPECT_GT(translated, routines * 9 / 10);
  EXPECT_GT(top_entries, routines / 3);
}

}  // namespace
