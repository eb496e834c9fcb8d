// Math kernels against the executor: the routines are placed at their addresses in a
// synthetic image, the same start state is run once through the translated handlers and
// once through the kernels (the translated program taking every instruction a kernel
// declines), at many splits of the budget; registers, flags, work RAM and cycles must match.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/storage/fnv.h"
#include "sim/routine_kernels/math_kernels.h"
#include "sim/world/stage_contract.h"
#include "sim_test_util.h"
#include "support/guest_bus.h"
#include "support/lorom.h"

namespace {

using kvtest::GuestBus;

// The routines, assembled.
const std::vector<uint8_t> kRanged = {
    0x08, 0x0B, 0xC2, 0x20, 0x48, 0x7B, 0x38, 0xE9, 0x06, 0x00, 0x5B, 0x68, 0xC2, 0x30, 0xDA, 0x5A,
    0x1A, 0x85, 0x02, 0x64, 0x00, 0xA2, 0x0C, 0x00,                    // $9035..$904C
    0xBD, 0xCD, 0x0C, 0x9D, 0xCF, 0x0C, 0x65, 0x00, 0x85, 0x00, 0xCA, 0xCA, 0xD0, 0xF2,  // loop
    0x8D, 0xCF, 0x0C, 0xA9, 0xFF, 0x7F, 0x85, 0x00, 0x20, 0xCF, 0xA3, 0x00, 0x02, 0x04,  // $905B..$9068
    0xAD, 0xCF, 0x0C, 0x29, 0xFF, 0x7F, 0x85, 0x00, 0x20, 0xCF, 0xA3, 0x00, 0x02, 0x00,  // $9069..$9076
    0xA5, 0x00, 0x7A, 0xFA, 0x2B, 0x28, 0x60,                                            // $9077..$907D
};
const std::vector<uint8_t> kRaw = {
    0x08, 0x0B, 0xC2, 0x20, 0x48, 0x7B, 0x38, 0xE9, 0x02, 0x00, 0x5B, 0x68, 0xC2, 0x30, 0xDA,
    0x64, 0x00, 0xA2, 0x0C, 0x00,                                                        // $907E..$9091
    0xBD, 0xCD, 0x0C, 0x9D, 0xCF, 0x0C, 0x65, 0x00, 0x85, 0x00, 0xCA, 0xCA, 0xD0, 0xF2,  // loop
    0x8D, 0xCF, 0x0C, 0xFA, 0x2B, 0x28, 0x60,                                            // $90A0..$90A6
};
const std::vector<uint8_t> kDivideLoop = {0x26, 0x02, 0x26, 0x06, 0xA5, 0x06, 0xC5, 0x04, 0x90,
                                          0x04, 0xE5, 0x04, 0x85, 0x06, 0x88, 0xD0, 0xEF};
const std::vector<uint8_t> kMultiplyLoop = {0x06, 0x06, 0x26, 0x08, 0x06, 0x04, 0x90, 0x0B, 0xA5, 0x06, 0x18,
                                            0x65, 0x02, 0x85, 0x06, 0x90, 0x02, 0xE6, 0x08, 0xCA, 0xD0, 0xEA};

const std::vector<uint8_t> kMultiply32Loop = {
    0x06, 0x0C, 0x26, 0x0E, 0x26, 0x10, 0x26, 0x12, 0x06, 0x08, 0x26, 0x0A, 0x90, 0x15, 0x18, 0xA5, 0x0C, 0x65, 0x04,
    0x85, 0x0C, 0xA5, 0x0E, 0x65, 0x06, 0x85, 0x0E, 0x90, 0x06, 0xE6, 0x10, 0xD0, 0x02, 0xE6, 0x12, 0xCA, 0xD0, 0xDA};
const std::vector<uint8_t> kDivide32Loop = {0x26, 0x02, 0x26, 0x04, 0x26, 0x0A, 0x26, 0x0C, 0xA5, 0x0A, 0xC5, 0x06,
                                            0xA5, 0x0C, 0xE5, 0x08, 0x90, 0x0C, 0xA5, 0x0A, 0xE5, 0x06, 0x85, 0x0A,
                                            0xA5, 0x0C, 0xE5, 0x08, 0x85, 0x0C, 0x88, 0xD0, 0xDF};

std::vector<uint8_t> Image() {
  return kvtest::LoRomBuilder(512 * 1024, 0xEA)
      .Put(3, 0x9035, kRanged)
      .Put(3, 0x907E, kRaw)
      .Put(3, 0xA406, kDivideLoop)
      .Put(3, 0xA32E, kMultiplyLoop)
      .Put(3, 0xA395, kMultiply32Loop)
      .Put(3, 0xA462, kDivide32Loop)
      .Put(3, 0x8000, {0x20, 0x7E, 0x90})  // a caller: JSR $907E
      .Build();
}

struct MathKernels : ::testing::Test {
  std::vector<uint8_t> image = Image();
  void SetUp() override {
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvProgramEnable(true);
  }
  void TearDown() override {
    simtest::ForgetGuestState();
  }
};

// One start state: bus, WRAM and CPU record.
struct Start {
  uint16_t pc, a, x, y, s, d;
  uint8_t p;
  std::vector<std::pair<uint16_t, uint16_t>> words;  // WRAM words to set
};

struct MathRun {
  GuestBus bus;
  kvtest::CpuPtr cpu;
  uint64_t cycles = 0;
  explicit MathRun(const std::vector<uint8_t> &image, const Start &st) : bus(image), cpu(kvtest::MakeCpu(bus, 3, st.pc)) {
    bus.log = false;
    std::mt19937 rng(st.pc ^ st.s);
    for (uint32_t i = 0; i < 0x2000; ++i) bus.wram[i] = uint8_t(rng());
    for (auto [a, v] : st.words) KvPut16(&bus.wram[a], v);
    Interp816 *c = cpu.get();
    c->e = 0;
    interp816_setFlags(c, st.p);
    c->a = st.a;
    c->x = st.x;
    c->y = st.y;
    if (c->xf) {
      c->x &= 0xFF;
      c->y &= 0xFF;
    }
    c->sp = st.s;
    c->dp = st.d;
    c->k = c->db = 3;
  }
};

bool Stopped(const Interp816 *c, uint16_t stop) { return c->k == 3 && c->pc == stop; }

// Two runs' ends alike: the record (each run has its own bus), work RAM and cycles.
void ExpectSameEnd(const MathRun &ref, const MathRun &k) {
  Interp816 mine = *k.cpu;
  mine.user = ref.cpu->user;
  kvtest::ExpectSameRecord(*ref.cpu, mine);
  EXPECT_TRUE(ref.bus.wram == k.bus.wram);
  EXPECT_EQ(ref.cycles, k.cycles);
}

// The translated handlers alone.
void RunExecutor(MathRun &r, uint16_t stop) {
  for (int n = 0; n < 10000 && !Stopped(r.cpu.get(), stop); ++n) {
    const uint32_t c = KvProgramStep(r.cpu.get());
    ASSERT_GT(c, 0u) << std::hex << r.cpu->pc;
    r.cycles += c;
  }
  ASSERT_TRUE(Stopped(r.cpu.get(), stop));
}

// The kernels with a budget per call, or one instruction per call (budget 0), the
// translated handlers taking what they decline.
void RunKernels(MathRun &r, uint16_t stop, uint32_t budget, uint64_t *native) {
  for (int n = 0; n < 10000 && !Stopped(r.cpu.get(), stop); ++n) {
    uint32_t c = budget ? KvMathBatchStep(r.cpu.get(), r.bus.wram.data(), budget)
                        : KvMathInstructionStep(r.cpu.get(), r.bus.wram.data());
    ASSERT_LE(c, budget ? budget : 0xFFFFFFFFu);
    *native += c;
    if (c == 0) {
      c = KvProgramStep(r.cpu.get());
      ASSERT_GT(c, 0u) << std::hex << r.cpu->pc;
    }
    r.cycles += c;
  }
  ASSERT_TRUE(Stopped(r.cpu.get(), stop));
}

// `single`: the routine's instructions are taken one per call as well (the random draw and
// the division loop), not only in batches.
void Compare(const Start &st, uint16_t stop, const std::vector<uint8_t> &image, bool expect_native = true,
             bool single = false) {
  MathRun ref(image, st);
  RunExecutor(ref, stop);
  for (uint32_t budget : {0u, 1u, 3u, 7u, 20u, 29u, 45u, 53u, 110u, 4096u}) {
    SCOPED_TRACE(testing::Message() << "budget " << budget);
    MathRun k(image, st);
    uint64_t native = 0;
    RunKernels(k, stop, budget, &native);
    ExpectSameEnd(ref, k);
    if (expect_native && (budget >= 110 || (single && budget == 0))) {
      EXPECT_GT(native, 0u);
    }
  }
}

TEST_F(MathKernels, RandomNumbersRawEntryMatchesTheExecutor) {
  std::mt19937 rng(1);
  for (int round = 0; round < 6; ++round) {
    // The caller's JSR at $03:8000 has pushed $8002; the routine returns to $8003.
    const uint16_t s = uint16_t(0x1F00 + (rng() % 0xF0));
    const uint16_t d = round % 2 ? 0x1E00 : uint16_t(0x1800 + 2 * (rng() % 100) + 1);
    Start st{0x907E, uint16_t(rng()), uint16_t(rng()), uint16_t(rng()), uint16_t(s - 2), d,
             uint8_t(round == 3 ? 0x34 : (round == 4 ? 0x14 : 0x04)), {{uint16_t(s - 1), 0x8002}}};
    for (int w = 0; w < 7; ++w) st.words.push_back({uint16_t(0x0CCF + 2 * w), uint16_t(rng())});
    SCOPED_TRACE(round);
    Compare(st, 0x8003, image, true, true);
  }
}

// The raw entry from $907E to the first PC after its RTS: once through the executor, and
// at each budget through KvMathBatchStep with the executor taking what it declines.
// Returns the first batch call's cycles at the largest budget.
uint32_t CompareWholeDraw(const std::vector<uint8_t> &image, const Start &st, const std::vector<uint32_t> &budgets) {
  auto inside = [](const Interp816 *c) { return c->k == 3 && c->pc >= 0x907E && c->pc <= 0x90A6; };
  MathRun ref(image, st);
  for (int n = 0; n < 200 && inside(ref.cpu.get()); ++n) {
    const uint32_t c = KvProgramStep(ref.cpu.get());
    EXPECT_GT(c, 0u) << std::hex << ref.cpu->pc;
    if (!c) return 0;
    ref.cycles += c;
  }
  uint32_t first = 0;
  for (uint32_t budget : budgets) {
    SCOPED_TRACE(testing::Message() << "budget " << budget);
    MathRun k(image, st);
    for (int n = 0; n < 200 && inside(k.cpu.get()); ++n) {
      uint32_t c = KvMathBatchStep(k.cpu.get(), k.bus.wram.data(), budget);
      EXPECT_LE(c, budget);
      if (n == 0) first = c;
      if (c == 0) c = KvProgramStep(k.cpu.get());
      EXPECT_GT(c, 0u);
      if (!c) return 0;
      k.cycles += c;
    }
    ExpectSameEnd(ref, k);
  }
  return first;
}

// The whole raw call in one batch call where the budget holds it (228 cycles, 241 when
// D - 2 has a low byte other than 0), and piece by piece where it does not: random states,
// both register widths on entry, the stack at the top of its window, and a direct page or
// stack lying on the state words, at every budget around the whole call's cost.
TEST_F(MathKernels, RandomNumbersRawEntryInOneCall) {
  struct Case {
    uint16_t s, d;  // S on entry (the caller's return address at S + 1), D on entry
    uint8_t p;
    uint32_t cost;  // of the whole call; 0 when the stages run it
  };
  const Case cases[] = {
      {0x1F40, 0x1802, 0x04, 228},  // D - 2 = $1800
      {0x1F41, 0x1833, 0x04, 241},
      {0x1F40, 0x1802, 0x34, 228},  // 8-bit A and index registers on entry
      {0x1F41, 0x1833, 0x14, 241},
      {0x1FFD, 0x1002, 0x04, 228},  // the highest S whose return address is in the window
      {0x1000, 0x0CD5, 0x04, 241},  // the frame on the state words
      {0x0CD8, 0x1002, 0x04, 228},  // the stack on them
      {0x0CD2, 0x0CDB, 0x05, 241},  // both
  };
  std::mt19937 rng(5);
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "S " << k.s << " D " << k.d << " P " << int(k.p));
    // The return address: a caller below the routine (JSR $907E at $8000).
    Start st{0x907E, uint16_t(rng()), uint16_t(rng()), uint16_t(rng()), k.s, k.d, k.p, {{uint16_t(k.s + 1), 0x8002}}};
    for (int w = 0; w < 7; ++w) st.words.push_back({uint16_t(0x0CCF + 2 * w), uint16_t(rng())});
    const uint32_t first = CompareWholeDraw(image, st, {1, 42, 43, 100, 227, 228, 229, 240, 241, 242, 4096});
    if (k.cost) {
      EXPECT_EQ(first, k.cost);
    }
    if (HasFailure()) return;
  }
  // Every budget, and carries out of every addition of the sum.
  Start st{0x907E, 0x1234, 0x5678, 0x9ABC, 0x1F41, 0x1833, 0x04, {{0x1F42, 0x8002}}};
  for (int w = 0; w < 7; ++w) st.words.push_back({uint16_t(0x0CCF + 2 * w), uint16_t(0xFFFF - w)});
  std::vector<uint32_t> every;
  for (uint32_t b = 1; b <= 250; ++b) every.push_back(b);
  CompareWholeDraw(image, st, every);
}

// A stage kernel's call of the raw draw at $03:8000 and the routine (a return address the
// routine itself overwrites leaves them).
bool InDrawCall(const Interp816 *c) {
  return c->k == 3 && (c->pc == 0x8000 || (c->pc >= 0x907E && c->pc <= 0x90A6));
}

// The call through the executor alone.
void RunDrawCallOnExecutor(MathRun &ref) {
  for (int n = 0; n < 200 && InDrawCall(ref.cpu.get()); ++n) {
    const uint32_t c = KvProgramStep(ref.cpu.get());
    ASSERT_GT(c, 0u) << std::hex << ref.cpu->pc;
    ref.cycles += c;
  }
}

// The call in `k` through KvMathCallRawDraw at `budget` (its cycles in `*first`), then the
// kernels' batch steps with the executor taking what they decline, to the same end as `ref`:
// the same record, work RAM and cycles.
void CompareDrawCall(const std::vector<uint8_t> &image, MathRun &k, const MathRun &ref, uint32_t budget,
                     uint32_t *first) {
  *first = KvMathCallRawDraw(k.cpu.get(), k.bus.wram.data(), image.data(), uint32_t(image.size()), budget);
  ASSERT_LE(*first, budget);
  k.cycles = *first;
  for (int i = 0; i < 200 && InDrawCall(k.cpu.get()); ++i) {
    uint32_t c = KvMathBatchStep(k.cpu.get(), k.bus.wram.data(), 4096);
    if (!c) c = KvProgramStep(k.cpu.get());
    ASSERT_GT(c, 0u) << std::hex << k.cpu->pc;
    k.cycles += c;
  }
  ExpectSameEnd(ref, k);
}

// A stage kernel's JSR $907E made whole by KvMathCallRawDraw (at $03:8000, returning to
// $8003), against the executor over many random states: S and D anywhere in their windows
// and past them, on and around the state words, each other and the return address; every
// P with d = 0; random registers and work RAM; budgets that hold the whole call, stop just
// short of it, or cut it early (the executor finishes what the call leaves).
TEST_F(MathKernels, RandomDrawCallMatchesTheExecutorOverManyStates) {
  std::mt19937 rng(77);
  auto near = [&](uint32_t at, uint32_t spread) { return uint16_t(at - spread + rng() % (2 * spread + 1)); };
  int whole = 0;
  for (int n = 0; n < 3000; ++n) {
    uint16_t s, d;
    switch (n % 6) {
      case 0: s = uint16_t(0x0101 + rng() % 0x1F00), d = uint16_t(rng() % 0x2000); break;
      case 1: s = near(0x0CD6, 14), d = uint16_t(0x1000 + rng() % 0x800); break;  // stack on the state words
      case 2: s = uint16_t(0x1000 + rng() % 0x800), d = near(0x0CD6, 14); break;  // frame on them
      case 3: s = uint16_t(0x0400 + rng() % 0x1000), d = near(s, 12); break;      // frame on the stack
      case 4: s = near(0x1FF8, 8), d = uint16_t(0x0800 + rng() % 0x800); break;  // the window's top
      default: s = near(0x0108, 8), d = near(0x0022, 4); break;                   // the windows' bottom
    }
    if (s < 0x0101 || s > 0x1FFD) continue;  // the executor's JSR must write inside work RAM
    uint8_t p = uint8_t(rng()) & ~0x08;
    Start st{0x8000, uint16_t(rng()), uint16_t(rng()), uint16_t(rng()), s, d, p, {}};
    for (int w = 0; w < 7; ++w) st.words.push_back({uint16_t(0x0CCF + 2 * w), uint16_t(rng())});
    MathRun ref(image, st);
    ASSERT_NO_FATAL_FAILURE(RunDrawCallOnExecutor(ref));
    const uint32_t full = uint32_t(ref.cycles);
    for (uint32_t budget : {4096u, full, full - 1, uint32_t(6 + rng() % 200)}) {
      SCOPED_TRACE(testing::Message() << std::hex << "S " << s << " D " << d << " P " << int(p) << std::dec
                                      << " budget " << budget);
      MathRun k(image, st);
      uint32_t got = 0;
      CompareDrawCall(image, k, ref, budget, &got);
      ASSERT_FALSE(HasFailure());
      whole += got == full && Stopped(ref.cpu.get(), 0x8003);
    }
  }
  EXPECT_GT(whole, 1000);
}

// The call's register form (the translated code's) against KvMathCallRawDraw over random
// states as that code holds them (native binary mode, 16-bit index registers, K = 3) with DB
// and pending interrupts varied: where the form takes the call, the same cycles, registers,
// record and work RAM; where it does not, nothing changed and KV_SITE_STOP.
TEST_F(MathKernels, RandomDrawCallRegisterFormIsTheCall) {
  const uint32_t size = uint32_t(image.size());
  EXPECT_TRUE(KvMathRawDrawCallAt(image.data(), size, 0x8000));
  EXPECT_FALSE(KvMathRawDrawCallAt(image.data(), size, 0x8001));
  EXPECT_FALSE(KvMathRawDrawCallAt(image.data(), 0x18002, 0x8000));
  std::mt19937 rng(91);
  auto near = [&](uint32_t at, uint32_t spread) { return uint16_t(at - spread + rng() % (2 * spread + 1)); };
  int taken = 0, declined = 0;
  for (int n = 0; n < 6000; ++n) {
    uint16_t s, d;
    switch (n % 5) {
      case 0: s = uint16_t(rng() % 0x2000), d = uint16_t(rng() % 0x2000); break;
      case 1: s = near(0x0CD6, 14), d = uint16_t(0x1000 + rng() % 0x800); break;  // stack on the state words
      case 2: s = uint16_t(0x1000 + rng() % 0x800), d = near(0x0CD6, 14); break;  // frame on them
      case 3: s = uint16_t(0x0400 + rng() % 0x1000), d = near(s, 12); break;      // frame on the stack
      default: s = near(0x0108, 10), d = rng() % 2 ? near(0x0022, 4) : near(0x1FE0, 4); break;  // the edges
    }
    const uint8_t p = uint8_t(rng()) & ~0x18;
    Start st{0x8000, uint16_t(rng()), uint16_t(rng()), uint16_t(rng()), s, d, p, {}};
    for (int w = 0; w < 7; ++w) st.words.push_back({uint16_t(0x0CCF + 2 * w), uint16_t(rng())});
    MathRun ref(image, st), k(image, st);
    for (MathRun *r : {&ref, &k}) {
      Interp816 *c = r->cpu.get();
      if (n % 13 == 0) c->db = 2;
      if (n % 11 == 0) c->irqWanted = 1;  // masked or not by P's I
      if (n % 17 == 0) c->nmiWanted = 1;
      if (n % 19 == 0) c->waiting = 1;
      if (n % 23 == 0) c->stopped = 1;
    }
    const uint32_t budgets[] = {4096, 4096, 247, 246, 234, 233, uint32_t(rng() % 300)};
    const uint32_t budget = budgets[rng() % std::size(budgets)];
    SCOPED_TRACE(testing::Message() << std::hex << "S " << s << " D " << d << " P " << int(p) << std::dec
                                    << " budget " << budget << " n " << n);
    const uint32_t want = KvMathCallRawDraw(ref.cpu.get(), ref.bus.wram.data(), image.data(), size, budget);
    KvSiteRegs r{st.a, st.x, st.y, s, 0x8000, p, 0xAB};
    const KvSiteRegs before = r;
    const std::vector<uint8_t> low(k.bus.wram.begin(), k.bus.wram.begin() + 0x2000);  // what the call can write
    const uint32_t got = KvMathCallRawDrawRegs(nullptr, k.cpu.get(), k.bus.wram.data(), &r, budget);
    if (got == KV_SITE_STOP) {
      ++declined;
      EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
      EXPECT_TRUE(std::equal(low.begin(), low.end(), k.bus.wram.begin()));
    } else {
      ++taken;
      EXPECT_EQ(got, want);
      Interp816 *c = k.cpu.get();
      c->a = uint16_t(r.a), c->x = uint16_t(r.x), c->y = uint16_t(r.y), c->sp = uint16_t(r.sp);
      c->pc = uint16_t(r.pc), c->cyclesUsed = uint8_t(r.last);
      ref.cycles = want, k.cycles = got;
      ExpectSameEnd(ref, k);
    }
    ASSERT_FALSE(HasFailure());
  }
  EXPECT_GT(taken, 1000);
  EXPECT_GT(declined, 1000);
}

// A record with a flag byte other than 0 or 1 (PHP packs it, PLP gives back 0 or 1): the
// call ends as the executor's does, flag by flag, for the flags the routine only pushes and
// pulls (i, xf and d change what the instructions themselves do).
TEST_F(MathKernels, RandomDrawCallWithAFlagByteAboveOneEndsAsTheExecutor) {
  constexpr size_t kFlags[] = {offsetof(Interp816, c), offsetof(Interp816, z), offsetof(Interp816, v),
                               offsetof(Interp816, n), offsetof(Interp816, mf)};
  for (const size_t flag : kFlags) {
    for (const uint8_t value : {uint8_t(2), uint8_t(0x81)}) {
      SCOPED_TRACE(testing::Message() << "flag at " << flag << " value " << int(value));
      Start st{0x8000, 0x1234, 0x5678, 0x9ABC, 0x1F00, 0x1802, 0x04, {}};
      MathRun ref(image, st), k(image, st);
      reinterpret_cast<uint8_t *>(ref.cpu.get())[flag] = value;
      reinterpret_cast<uint8_t *>(k.cpu.get())[flag] = value;
      ASSERT_NO_FATAL_FAILURE(RunDrawCallOnExecutor(ref));
      uint32_t got = 0;
      CompareDrawCall(image, k, ref, 4096, &got);
    }
  }
}

// Where the call cannot end in its RTS (the return address would come from above the
// stack's window) it stops at the RTS with the cycles before it, as the stages do.
TEST_F(MathKernels, RandomNumbersRawEntryStopsBeforeAnRtsOutsideTheWindow) {
  for (uint16_t s : {uint16_t(0x1FFE), uint16_t(0x1FFF)}) {
    for (uint16_t d : {uint16_t(0x1802), uint16_t(0x1833)}) {
      Start st{0x907E, 1, 2, 3, s, d, 0x04, {}};
      MathRun k(image, st);
      EXPECT_EQ(KvMathBatchStep(k.cpu.get(), k.bus.wram.data(), 4096), d == 0x1802 ? 222u : 235u);
      EXPECT_EQ(k.cpu->pc, 0x90A6);
      EXPECT_EQ(k.cpu->sp, s);
    }
  }
}

TEST_F(MathKernels, RandomNumbersRangedEntryMatchesTheExecutor) {
  std::mt19937 rng(2);
  for (int round = 0; round < 4; ++round) {
    const uint16_t s = uint16_t(0x1F00 + (rng() % 0xF0));
    const uint16_t d = round % 2 ? 0x1E00 : 0x1E33;
    Start st{0x9035, uint16_t(rng()), uint16_t(rng()), uint16_t(rng()), s, d, uint8_t(round == 2 ? 0x14 : 0x04), {}};
    for (int w = 0; w < 7; ++w) st.words.push_back({uint16_t(0x0CCF + 2 * w), uint16_t(rng())});
    SCOPED_TRACE(round);
    Compare(st, 0xA3CF, image);  // up to the first call of the division routine
    // The rest after the divisions returned: $9069 .. the second call, $9077 .. the return.
    Start mid = st;
    mid.pc = 0x9069;
    mid.p = 0x05;
    mid.s = uint16_t(s - 7);
    mid.d = uint16_t(d - 6);
    Compare(mid, 0xA3CF, image);
    Start tail = mid;
    tail.pc = 0x9077;
    tail.words.push_back({uint16_t(s + 1), 0x8002});  // the return address above the pushed P
    Compare(tail, 0x8003, image);
  }
}

TEST_F(MathKernels, DivisionLoopMatchesTheExecutor) {
  std::mt19937 rng(3);
  for (int round = 0; round < 8; ++round) {
    const uint16_t d = round % 2 ? 0x1E00 : 0x1D47;
    const uint16_t dividend = uint16_t(rng()), divisor = round == 5 ? 0 : uint16_t(rng() >> (rng() % 16));
    Start st{0xA406, uint16_t(rng()), uint16_t(rng()), 16, 0x1FF0, d, 0x05,
             {{uint16_t(d + 2), dividend}, {uint16_t(d + 4), divisor}, {uint16_t(d + 6), 0}}};
    SCOPED_TRACE(round);
    Compare(st, 0xA417, image, true, true);
    // The quotient (after the epilogue's last rotation) and the remainder.
    MathRun k(image, st);
    uint64_t native = 0;
    RunKernels(k, 0xA417, 4096, &native);
    const uint16_t q = uint16_t(KvGet16(&k.bus.wram[d + 2]) << 1 | k.cpu->c);
    if (divisor) {
      EXPECT_EQ(q, dividend / divisor);
      EXPECT_EQ(KvGet16(&k.bus.wram[d + 6]), dividend % divisor);
    } else {
      EXPECT_EQ(q, 0xFFFF);
      // Every iteration subtracts: 16 x (26 + 1 + 10) - 1 at a zero low byte of D.
      EXPECT_EQ(native, d & 0xFF ? 16u * 43 - 1 : 16u * 37 - 1);
    }
  }
}

TEST_F(MathKernels, MultiplyLoopMatchesTheExecutor) {
  std::mt19937 rng(4);
  for (int round = 0; round < 8; ++round) {
    const uint16_t d = round % 2 ? 0x1E00 : 0x1C81;
    const uint16_t a = uint16_t(rng()), b = round == 3 ? 0xFFFF : uint16_t(rng());
    Start st{0xA32E, uint16_t(rng()), 16, uint16_t(rng()), 0x1FF0, d, uint8_t((rng() & 0xC3) | 0x04),
             {{uint16_t(d + 2), a}, {uint16_t(d + 4), b}, {uint16_t(d + 6), 0}, {uint16_t(d + 8), 0}}};
    SCOPED_TRACE(round);
    Compare(st, 0xA344, image);
    MathRun k(image, st);
    uint64_t native = 0;
    RunKernels(k, 0xA344, 4096, &native);
    EXPECT_EQ(uint32_t(KvGet16(&k.bus.wram[d + 6]) | KvGet16(&k.bus.wram[d + 8]) << 16), uint32_t(a) * b);
  }
}

TEST_F(MathKernels, WideLoopsMatchTheExecutor) {
  std::mt19937 rng(5);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const uint16_t d = round % 2 ? 0x1E00 : 0x1C83;
    // 32 x 32: operands with long runs of ones make the carries into $10 and $12 happen.
    const uint32_t a = round < 2 ? 0xFFFFFFFFu : uint32_t(rng()), b = round < 4 ? 0xFFFFFFFFu : uint32_t(rng());
    Start mul{0xA395, uint16_t(rng()), 32, uint16_t(rng()), 0x1FF0, d, 0x04,
              {{uint16_t(d + 4), uint16_t(a)}, {uint16_t(d + 6), uint16_t(a >> 16)},
               {uint16_t(d + 8), uint16_t(b)}, {uint16_t(d + 10), uint16_t(b >> 16)},
               {uint16_t(d + 12), 0}, {uint16_t(d + 14), 0}, {uint16_t(d + 16), 0}, {uint16_t(d + 18), 0}}};
    Compare(mul, 0xA3BB, image);
    MathRun k(image, mul);
    uint64_t native = 0;
    RunKernels(k, 0xA3BB, 4096, &native);
    uint64_t product = 0;
    for (int w = 3; w >= 0; --w) product = product << 16 | KvGet16(&k.bus.wram[d + 12 + 2 * w]);
    EXPECT_EQ(product, uint64_t(a) * b);
    // 32 / 32.
    const uint32_t n = uint32_t(rng()), q = round == 5 ? 1u : uint32_t(rng()) >> (rng() % 31);
    Start div{0xA462, uint16_t(rng()), uint16_t(rng()), 32, 0x1FF0, d, uint8_t(round % 3 ? 0x04 : 0x05),
              {{uint16_t(d + 2), uint16_t(n)}, {uint16_t(d + 4), uint16_t(n >> 16)},
               {uint16_t(d + 6), uint16_t(q)}, {uint16_t(d + 8), uint16_t(q >> 16)},
               {uint16_t(d + 10), 0}, {uint16_t(d + 12), 0}}};
    Compare(div, 0xA483, image);
    MathRun kd(image, div);
    RunKernels(kd, 0xA483, 4096, &native);
    const uint32_t rest = uint32_t(KvGet16(&kd.bus.wram[d + 10])) | uint32_t(KvGet16(&kd.bus.wram[d + 12])) << 16;
    const uint32_t shifted = uint32_t(KvGet16(&kd.bus.wram[d + 2])) | uint32_t(KvGet16(&kd.bus.wram[d + 4])) << 16;
    EXPECT_EQ(rest, n % q);
    EXPECT_EQ(uint32_t(shifted << 1 | kd.cpu->c), n / q);
  }
}

TEST_F(MathKernels, DivisionSetupInOneGo) {
  // A caller at $03:8123 with operand bytes 4, 6, 8 after its JSR; D = $1E08 so that the
  // routine's frame D - 8 = $1E00 has a zero low byte (104 cycles).
  std::vector<uint8_t> img = image;
  const size_t off = kvtest::LoRomBuilder::Offset(3, 0x8126);
  img[off] = 4, img[off + 1] = 6, img[off + 2] = 8;
  GuestBus bus(img);
  bus.log = false;
  auto cpu = kvtest::MakeCpu(bus, 3, 0xA3CF);
  Interp816 *c = cpu.get();
  c->e = 0;
  interp816_setFlags(c, 0x34);
  c->k = c->db = 3;
  c->sp = 0x1FF0;
  KvPut16(&bus.wram[0x1FF1], 0x8125);  // R: the JSR's last byte
  for (uint16_t dp : {uint16_t(0x1E08), uint16_t(0x1E09)}) {
    c->pc = 0xA3CF;
    c->sp = 0x1FF0;
    c->dp = dp;
    KvPut16(&bus.wram[0x1FF1], 0x8125);
    KvPut16(&bus.wram[dp + 4], 5000);
    KvPut16(&bus.wram[dp + 6], 7);
    const uint32_t want = dp == 0x1E08 ? 104 : 110;
    EXPECT_EQ(KvMathStep(c, bus.wram.data(), want - 1), 0u);
    EXPECT_EQ(c->pc, 0xA3CF);
    EXPECT_EQ(KvMathStep(c, bus.wram.data(), want), want);
    EXPECT_EQ(c->pc, 0xA406);
    EXPECT_EQ(c->dp, dp - 8);
    EXPECT_EQ(c->sp, 0x1FEE);
    EXPECT_EQ(KvGet16(&bus.wram[0x1FF1]), 0x8128);  // R + 3
    EXPECT_EQ(KvGet16(&bus.wram[0x1FEF]), dp);      // the caller's D
    EXPECT_EQ(KvGet16(&bus.wram[0x1FED]), 0x8128);  // the scratch copy below the stack
    EXPECT_EQ(KvGet16(&bus.wram[dp - 8]), 8);
    EXPECT_EQ(KvGet16(&bus.wram[dp - 6]), 5000);
    EXPECT_EQ(KvGet16(&bus.wram[dp - 4]), 7);
    EXPECT_EQ(KvGet16(&bus.wram[dp - 2]), 0);
    EXPECT_EQ(c->a, 8);
    EXPECT_EQ(c->x, 6);
    EXPECT_EQ(c->y, 16);
    EXPECT_EQ(interp816_getFlags(c) & 0xF3, 0x01);  // M = X = 0, C = 1, N = V = Z = 0
    EXPECT_EQ(c->cyclesUsed, 3);
  }
  // A record without a bus-read callback cannot fetch the operand bytes: nothing runs.
  c->pc = 0xA3CF;
  c->sp = 0x1FF0;
  c->dp = 0x1E08;
  KvPut16(&bus.wram[0x1FF1], 0x8125);
  c->read = nullptr;
  const Interp816 before = *c;
  const auto wram = bus.wram;
  EXPECT_EQ(KvMathBatchStep(c, bus.wram.data(), 4096), 0u);
  EXPECT_EQ(KvMathStep(c, bus.wram.data(), 4096), 0u);
  kvtest::ExpectSameRecord(before, *c);
  EXPECT_TRUE(wram == bus.wram);
}

// The instruction step's inline decline (a PC outside both routines, before the call) answers
// as its body does at every PC: from two states that pass the guards (the random routine's
// and the division loop's), the same cycles, record and work RAM at each, and the body
// takes many of the routines' PCs.
TEST_F(MathKernels, InstructionStepDeclinesInlineOnlyWhereItsBodyDoes) {
  const Start starts[] = {
      {0x9035, 0x1234, 0x000C, 0x5678, 0x1F80, 0x1E00, 0x04, {}},
      {0xA406, 0x1234, 0x5678, 16, 0x1FF0, 0x1E00, 0x05, {{0x1E02, 5000}, {0x1E04, 7}, {0x1E06, 0}}}};
  uint32_t taken = 0, taken_divide = 0;
  for (const Start &st : starts) {
    MathRun base(image, st);
    for (uint32_t pc = 0; pc <= 0xFFFF; ++pc) {
      Interp816 inl = *base.cpu, body = *base.cpu;
      inl.pc = body.pc = uint16_t(pc);
      // Work RAM copied around the two routines' pages only: elsewhere both must decline.
      const bool near = (pc >= 0x9000 && pc < 0x9100) || (pc >= 0xA300 && pc < 0xA500);
      std::vector<uint8_t> wi, wb;
      if (near) wi = wb = std::vector<uint8_t>(base.bus.wram.begin(), base.bus.wram.end());
      uint8_t *const at_inl = near ? wi.data() : base.bus.wram.data(), *const at_body = near ? wb.data() : at_inl;
      const uint32_t c = KvMathInstructionStepAt(&body, at_body);
      ASSERT_EQ(KvMathInstructionStep(&inl, at_inl), c) << std::hex << pc;
      ASSERT_TRUE(near || c == 0) << std::hex << pc;
      kvtest::ExpectSameRecord(body, inl);
      ASSERT_TRUE(wi == wb) << std::hex << pc;
      taken += c != 0;
      taken_divide += c != 0 && KvMathDivideOwns(pc);
    }
  }
  EXPECT_GT(taken, 40u);
  EXPECT_GT(taken_divide, 5u);
}

TEST_F(MathKernels, GuardsDecline) {
  GuestBus bus(image);
  auto cpu = kvtest::MakeCpu(bus, 3, 0x904D);
  Interp816 *c = cpu.get();
  c->e = 0;
  interp816_setFlags(c, 0x04);
  c->k = c->db = 3;
  c->sp = 0x1FF0;
  c->dp = 0x1E00;
  const Interp816 before = *c;
  for (uint16_t x : {uint16_t(0), uint16_t(3), uint16_t(14)}) {  // odd, 0 or above 12 at the loop head
    c->x = x;
    EXPECT_EQ(KvMathBatchStep(c, bus.wram.data(), 4096), 0u);
    EXPECT_EQ(KvMathInstructionStep(c, bus.wram.data()), 0u);
  }
  c->x = 12;
  c->db = 4;
  EXPECT_EQ(KvMathBatchStep(c, bus.wram.data(), 4096), 0u);
  c->db = 3;
  c->nmiWanted = 1;
  EXPECT_EQ(KvMathBatchStep(c, bus.wram.data(), 4096), 0u);
  c->nmiWanted = 0;
  c->dp = 31;
  EXPECT_EQ(KvMathBatchStep(c, bus.wram.data(), 4096), 0u);
  c->dp = 0x1E00;
  c->pc = 0x8000;  // outside both routines
  EXPECT_EQ(KvMathInstructionStep(c, bus.wram.data()), 0u);
  c->x = before.x;
  c->pc = before.pc;
  kvtest::ExpectSameRecord(before, *c);
  EXPECT_TRUE(KvMathRngOwns(0x039035));
  EXPECT_TRUE(KvMathRngOwns(0x90A6));
  EXPECT_FALSE(KvMathRngOwns(0x90A7));
  EXPECT_TRUE(KvMathDivideOwns(0xA420));
  EXPECT_FALSE(KvMathDivideOwns(0xA3CE));
  EXPECT_EQ(KvMathInstructionStep(nullptr, bus.wram.data()), 0u);
}

}  // namespace
