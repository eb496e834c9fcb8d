// The development override, the native development step and the native development batch.
// A zone routine of the first kind (tests/fixtures/development_routine.s) runs repeatedly
// on the game's own map twice from the same start: through the override and the translated
// handlers alone, and with the native batch taking every repeated run it can. Registers,
// flags, work RAM and the cycle total must agree. The rest are the edges as tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/stages/development.h"
#include "sim_test_util.h"
#include "support/fixtures.h"
#include "support/guest_bus.h"
#include "support/lorom.h"

namespace {

std::vector<uint8_t> Image() {
  std::vector<uint8_t> image =
      kvtest::LoRomBuilder(512 * 1024, 0x00).Put(3, 0x8000, kvtest::Fixture("development_routine")).Build();
  for (int n = 500; n <= 584; ++n) image[0x184EB + n] |= 1;
  return image;
}

struct Development : ::testing::Test {
  std::vector<uint8_t> image = Image();
  void SetUp() override {
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvProgramEnable(true);
  }
  void TearDown() override {
    simtest::ForgetGuestState();
  }
};

void PutWord(uint8_t *wram, uint32_t at, uint16_t v) {
  wram[at] = uint8_t(v);
  wram[at + 1] = uint8_t(v >> 8);
}
uint16_t Word(const uint8_t *wram, uint32_t at) { return uint16_t(wram[at] | wram[at + 1] << 8); }

// One visit of the zone routine at a cell of the game's map, returning to $03:C000.
struct Visit {
  kvtest::GuestBus bus;
  kvtest::CpuPtr cpu;
  KvDevelopment dev{};
  uint64_t cycles = 0, batch_cycles = 0;
  Visit(const std::vector<uint8_t> &image, uint16_t tile, uint16_t d, uint32_t seed)
      : bus(image), cpu(nullptr, interp816_free) {
    bus.log = false;
    cpu.reset(interp816_init(&bus, kvtest::GuestBus::Read, kvtest::GuestBus::Write));
    std::mt19937 rng(seed);
    for (uint32_t i = 0; i < 0x2000; ++i) bus.wram[i] = uint8_t(rng());
    const uint16_t offset = 2 * (37 * 120 + 51);
    PutWord(bus.wram.data(), 0x0B49, offset);
    bus.wram[0x0B85] = 51;
    bus.wram[0x0B86] = 37;
    PutWord(bus.wram.data(), 0x0B87, tile);
    PutWord(bus.wram.data(), 0x0B89, tile & 0x3FF);
    PutWord(bus.wram.data(), 0x10200 + offset, tile);
    PutWord(bus.wram.data(), 0x1FF1, 0xBFFF);
    Interp816 *c = cpu.get();
    c->e = c->mf = c->xf = 0;
    c->i = 1;
    c->k = c->db = 3;
    c->pc = 0x922F;
    c->dp = d;
    c->sp = 0x1FF0;
    c->a = uint16_t(rng());
    c->x = uint16_t(rng());
    c->y = uint16_t(rng());
  }
  // The host's order: the override first, then the native batch (when asked), then the
  // translated handler.
  void Go(int factor, bool native) {
    Interp816 *c = cpu.get();
    for (int n = 0; n < 100000 && !(c->k == 3 && c->pc == 0xC000); ++n) {
      const uint16_t pc = KvDevelopmentStep(&dev, bus.wram.data(), c->pc, c->dp, c->sp, factor);
      if (pc != c->pc) {
        c->pc = pc;
        c->mf = c->xf = 0;
      }
      uint32_t used = 0;
      if (native) {
        used = KvDevelopmentNativeBatch(&dev, nullptr, c, bus.wram.data(), bus.rom.data(), uint32_t(bus.rom.size()));
        batch_cycles += used;
      }
      if (!used) used = KvProgramStep(c);
      ASSERT_GT(used, 0u) << std::hex << int(c->k) << ":" << c->pc;
      cycles += used;
    }
    ASSERT_EQ(0xC000, c->pc);
  }
};

// The repeated runs taken natively leave what the game's instructions leave, for early and
// normal level returns, a missing route ($FFFF), both direct-page costs and many draws.
TEST_F(Development, RepeatedRunsMatchTheExecutor) {
  int decisions = 0;
  uint64_t repeated = 0;
  for (uint16_t tile : {505, 513, 530, 560, 584, 0x8000 | 549, 527}) {
    for (uint16_t d : {0x1E00, 0x1E05}) {
      for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(testing::Message() << "tile " << (tile & 0x3FF) << " D " << std::hex << d << " seed " << seed);
        Visit ref(image, tile, d, seed), nat(image, tile, d, seed);
        ref.Go(10, false);
        nat.Go(10, true);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(ref.cycles, nat.cycles);
        Interp816 expected = *ref.cpu;
        expected.user = nat.cpu->user;
        kvtest::ExpectSameRecord(expected, *nat.cpu);
        EXPECT_EQ(0, std::memcmp(ref.bus.wram.data(), nat.bus.wram.data(), ref.bus.wram.size()));
        EXPECT_EQ(ref.dev.runs, nat.dev.runs);
        EXPECT_EQ(ref.dev.repeats, nat.dev.repeats);
        // Every repeated run goes through the batch (a developed tile may end them early).
        EXPECT_EQ(nat.dev.repeats > 0, nat.batch_cycles > 0);
        repeated += nat.dev.repeats;
        decisions += Word(nat.bus.wram.data(), 0x10200 + 2 * (37 * 120 + 51)) != tile;
        if (testing::Test::HasFailure()) return;
      }
    }
  }
  EXPECT_GT(decisions, 0);
  EXPECT_GT(repeated, 100u);
}

// The raw random number: the whole routine in one step, 222 cycles when D - 2 has a zero low
// byte, 235 otherwise; the same state as the routine run instruction by instruction.
TEST_F(Development, RandomStretchMatchesTheExecutor) {
  for (uint16_t d : {0x0102, 0x0103, 0x1E00, 0x1C37}) {
    SCOPED_TRACE(d);
    Visit ref(image, 513, d, d), nat(image, 513, d, d);
    for (Visit *v : {&ref, &nat}) {
      v->cpu->pc = 0x907E;
      v->cpu->sp = 0x0300;
      v->cpu->n = v->cpu->c = 1;
    }
    uint32_t cycles = 0;
    while (ref.cpu->pc != 0x90A6) cycles += KvProgramStep(ref.cpu.get());
    EXPECT_EQ(((d - 2) & 0xFF) ? 235u : 222u, cycles);
    EXPECT_EQ(cycles, KvDevelopmentNativeStep(nat.cpu.get(), nat.bus.wram.data()));
    Interp816 expected = *ref.cpu;
    expected.user = nat.cpu->user;
    kvtest::ExpectSameRecord(expected, *nat.cpu);
    EXPECT_EQ(0, std::memcmp(ref.bus.wram.data(), nat.bus.wram.data(), ref.bus.wram.size()));
  }
}

// The level routines: the early return below the threshold, level 1 (2 for the residential
// one) at the threshold, and the group arithmetic on the low bytes. The first kind's routine
// is also run in the fixture, whose normal path lies elsewhere.
TEST_F(Development, LevelRoutines) {
  struct Case {
    uint16_t pc, tile;
    uint16_t a, y, end;
    uint32_t cost;
  };
  const Case cases[] = {
      {0x847A, 512, 0, 0x7777, 0x8486, 15},          {0x847A, 513, 1, 1, 0x849D, 37},
      {0x847A, 584, 4, 4, 0x849D, 37 + 9 + 21},      {0x8456, 323, 0, 0x7777, 0x8462, 15},
      {0x8456, 324, 1, 1, 0x8479, 37},               {0x8456, 400, 4, 4, 0x8479, 37 + 9 + 21},
      {0x842F, 152, 0, 0x7777, 0x843B, 15},          {0x842F, 153, 16, 2, 0x8455, 43},
      {0x842F, 260, 40, 5, 0x8455, 43 + 18 + 21},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.pc << " " << std::dec << k.tile);
    Visit v(image, k.tile, 0x1E00, 1);
    Interp816 *c = v.cpu.get();
    c->pc = k.pc;
    c->y = 0x7777;
    c->v = 1;
    ASSERT_EQ(k.cost, KvDevelopmentNativeStep(c, v.bus.wram.data()));
    EXPECT_EQ(k.a, c->a);
    EXPECT_EQ(k.y, c->y);
    EXPECT_EQ(k.end, c->pc);
    EXPECT_EQ(k.a == 0, c->z);
    EXPECT_EQ(0, c->c + c->v + c->n);
    EXPECT_EQ(k.a == 0 ? 3 : 2, c->cyclesUsed);
  }
  for (uint16_t tile = 500; tile <= 584; ++tile) {
    Visit ref(image, tile, 0x1E00, tile), nat(image, tile, 0x1E00, tile);
    ref.cpu->pc = nat.cpu->pc = 0x847A;
    uint32_t cycles = 0;
    while (ref.cpu->pc != 0x8486 && ref.cpu->pc != 0x84DE) cycles += KvProgramStep(ref.cpu.get());
    ASSERT_EQ(cycles, KvDevelopmentNativeStep(nat.cpu.get(), nat.bus.wram.data())) << tile;
    EXPECT_EQ(ref.cpu->a, nat.cpu->a);
    EXPECT_EQ(ref.cpu->y, nat.cpu->y);
    EXPECT_EQ(interp816_getFlags(ref.cpu.get()), interp816_getFlags(nat.cpu.get()));
  }
}

// The calls of the level routines and the result tests on their own.
TEST_F(Development, CallAndResultRows) {
  struct Case {
    const char *what;
    uint16_t pc, tile, dp, result_word;
    uint16_t end;
    uint32_t cost;  // 0: declines
  };
  const Case cases[] = {
      {"second kind, tile 922 and up: A = 6", 0x92DC, 930, 0x1E00, 0, 0x931B, 16 + 4},
      {"second kind calls its level routine", 0x92DC, 324, 0x1E01, 0, 0x931B, 11 + 12 + 37 + 5},
      {"residential, tile 886 and up: A = 48", 0x9388, 900, 0x1E00, 0, 0x93D1, 16 + 4},
      {"residential calls its level routine", 0x9388, 153, 0x1E00, 0, 0x93D1, 17 + 12 + 43 + 4},
      {"residential tile 132 is the free-house step's", 0x9388, 132, 0x1E00, 0, 0, 0},
      {"no route: the decline step's", 0x926F, 520, 0x1E00, 0xFFFF, 0, 0},
      {"residential tile 132 goes to the decision", 0x93D1, 132, 0x1E00, 5, 0x93ED, 21},
      {"residential tile 132, odd direct page", 0x93D1, 132, 0x1E01, 5, 0x93ED, 22},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Visit v(image, k.tile, k.dp, 3);
    Interp816 *c = v.cpu.get();
    c->pc = k.pc;
    c->sp = 0x1FF0;
    PutWord(v.bus.wram.data(), k.dp + 4u, k.result_word);
    const Interp816 before = *c;
    const uint32_t cost = KvDevelopmentNativeStep(c, v.bus.wram.data());
    EXPECT_EQ(k.cost, cost);
    if (!k.cost) {
      kvtest::ExpectSameRecord(before, *c);
      continue;
    }
    EXPECT_EQ(k.end, c->pc);
    EXPECT_EQ(0x1FF0, c->sp);
    if (k.pc != 0x93D1) {
      EXPECT_EQ(c->a, Word(v.bus.wram.data(), k.dp));
    }
    if (k.pc == 0x92DC && k.tile < 922) {
      EXPECT_EQ(0x92EB, Word(v.bus.wram.data(), 0x1FEF));  // the JSR's return address below S
    }
  }
}

// The override, step by step through one visit: with the world's simulation cell on 480 x 400.
TEST(DevelopmentOverride, Edges) {
  std::vector<uint8_t> wram(0x20000);
  KvWorld *world = simtest::FreshWorld(2);
  world->active = 1;
  world->cells[4] = 300;
  world->cells[5] = 250;
  KvWorldPutCell(world, 300, 250, 0x8000 | 200);  // residential
  PutWord(wram.data(), 0x0B49, 0x1234);
  KvDevelopment dev{};
  // Factor 1 never starts; another PC never starts.
  EXPECT_EQ(0x937A, KvDevelopmentStepWorld(&dev, world, wram.data(), 0x937A, 0x1E00, 0x1FF0, 1));
  EXPECT_EQ(0x9000, KvDevelopmentStepWorld(&dev, world, wram.data(), 0x9000, 0x1E00, 0x1FF0, 5));
  EXPECT_EQ(0, dev.remaining);
  // An odd offset records the entry and stays idle; so does a cell outside the world.
  PutWord(wram.data(), 0x0B49, 0x1235);
  KvDevelopmentStepWorld(&dev, world, wram.data(), 0x937A, 0x1E00, 0x1FF0, 5);
  EXPECT_EQ(0, dev.remaining);
  EXPECT_EQ(0x1235, dev.map_offset);
  PutWord(wram.data(), 0x0B49, 0x1234);
  world->cells[4] = 480;
  KvDevelopmentStepWorld(&dev, world, wram.data(), 0x937A, 0x1E00, 0x1FF0, 5);
  EXPECT_EQ(0, dev.remaining);
  world->cells[4] = 300;
  // Started: three runs.
  EXPECT_EQ(0x937A, KvDevelopmentStepWorld(&dev, world, wram.data(), 0x937A, 0x1E00, 0x1FF0, 3));
  EXPECT_EQ(3, dev.remaining);
  EXPECT_EQ(0x93A4, KvDevelopmentStepWorld(&dev, world, wram.data(), 0x93A4, 0x1DF6, 0x1FEE, 3));  // not repeating
  // Another invocation's exit (wrong frame) ends it.
  KvDevelopment other = dev;
  EXPECT_EQ(0x9447, KvDevelopmentStepWorld(&other, world, wram.data(), 0x9447, 0x1DF8, 0x1FEE, 3));
  EXPECT_EQ(0, other.remaining);
  // The exit of the same invocation: a repeated run at the re-entry PC with the tile set.
  EXPECT_EQ(0x9388, KvDevelopmentStepWorld(&dev, world, wram.data(), 0x9447, 0x1DF6, 0x1FEE, 1));
  EXPECT_EQ(1, dev.repeating);
  EXPECT_EQ(2, dev.remaining);
  EXPECT_EQ(0x8000 | 200, Word(wram.data(), 0x0B87));
  EXPECT_EQ(200, Word(wram.data(), 0x0B89));
  EXPECT_EQ(0x93D1, KvDevelopmentStepWorld(&dev, world, wram.data(), 0x93A4, 0x1DF6, 0x1FEE, 1));
  // The cell became a road: the next exit returns normally and ends the repetition.
  KvWorldPutCell(world, 300, 250, 0x0040);
  EXPECT_EQ(0x9447, KvDevelopmentStepWorld(&dev, world, wram.data(), 0x9447, 0x1DF6, 0x1FEE, 1));
  EXPECT_EQ(0, dev.remaining);
  EXPECT_EQ(0, dev.repeating);
  EXPECT_EQ(2u, dev.runs);
  EXPECT_EQ(1u, dev.repeats);
  // An activation under way finishes its runs at factor 1 too; the last exit returns.
  KvWorldPutCell(world, 300, 250, 0x8000 | 200);
  KvDevelopmentStepWorld(&dev, world, wram.data(), 0x937A, 0x1E00, 0x1FF0, 2);
  EXPECT_EQ(0x9388, KvDevelopmentStepWorld(&dev, world, wram.data(), 0x9447, 0x1DF6, 0x1FEE, 1));
  EXPECT_EQ(0x9447, KvDevelopmentStepWorld(&dev, world, wram.data(), 0x9447, 0x1DF6, 0x1FEE, 1));
  EXPECT_EQ(0, dev.remaining);
  EXPECT_EQ(0, dev.repeating);
  // Without a world: the game's own map, offsets up to 23,999.
  KvDevelopment own{};
  PutWord(wram.data(), 0x0B49, 24000);
  KvDevelopmentStep(&own, wram.data(), 0x922F, 0x1E00, 0x1FF0, 5);
  EXPECT_EQ(0, own.remaining);
  PutWord(wram.data(), 0x0B49, 200);
  PutWord(wram.data(), 0x10200 + 200, 520);
  KvDevelopmentStep(&own, wram.data(), 0x922F, 0x1E00, 0x1FF0, 5);
  EXPECT_EQ(5, own.remaining);
  EXPECT_EQ(0x923D, KvDevelopmentStep(&own, wram.data(), 0x92CC, 0x1DF8, 0x1FEE, 5));
}

// The native batch's entry guards and its pass limit.
TEST(DevelopmentBatch, GuardsAndPassLimit) {
  std::vector<uint8_t> wram(0x20000);
  KvDevelopment dev{};
  dev.routine = 0x937A;
  dev.exit_pc = 0x9447;
  dev.result_pc = 0x93D1;
  dev.remaining = 2;
  Interp816 cpu{};
  cpu.k = cpu.db = 3;
  cpu.i = 1;
  cpu.dp = 0x1000;
  cpu.sp = 0x0200;
  cpu.pc = 0x99BF;  // RTS, taken natively by the batch
  for (uint32_t i = 0; i < 600; ++i) PutWord(wram.data(), 0x0201 + 2 * i, 0x99BE);
  // Idle: nothing.
  EXPECT_EQ(0u, KvDevelopmentNativeBatch(&dev, nullptr, &cpu, wram.data(), nullptr, 0));
  dev.repeating = 1;
  // A direct page whose frame reaches the stack: nothing.
  for (uint16_t d : {0x0206, 0x01F0, 0x01EF + 6}) {
    Interp816 c = cpu;
    c.dp = d;
    EXPECT_EQ(0u, KvDevelopmentNativeBatch(&dev, nullptr, &c, wram.data(), nullptr, 0)) << d;
  }
  // A run of returns that never ends: 500 passes, no more.
  Interp816 c = cpu;
  EXPECT_EQ(500u * 6, KvDevelopmentNativeBatch(&dev, nullptr, &c, wram.data(), nullptr, 0));
  EXPECT_EQ(0x0200 + 1000, c.sp);
  EXPECT_EQ(0x99BF, c.pc);
  // Nothing takes $9000: the batch returns what it ran.
  c = cpu;
  PutWord(wram.data(), 0x0201, 0x8FFF);
  EXPECT_EQ(6u, KvDevelopmentNativeBatch(&dev, nullptr, &c, wram.data(), nullptr, 0));
  EXPECT_EQ(0x9000, c.pc);
}

uint64_t s_ticks;
uint64_t FakeClock() { return s_ticks += 5; }

// The profile: nothing without a clock; with one, the PCs by total ticks, largest first,
// the lower PC ahead on equal totals, at most 24 lines.
TEST(DevelopmentProfile, Report) {
  auto report = [] {
    char buffer[8192] = {};
    FILE *f = fmemopen(buffer, sizeof buffer - 1, "w");
    KvDevelopmentReportProfile(f);
    std::fclose(f);
    return std::string(buffer);
  };
  KvDevelopmentSetProfileClock(nullptr, 0);
  KvDevelopmentProfileAdd(0x9000, 10);
  EXPECT_EQ("", report());
  KvDevelopmentSetProfileClock(FakeClock, 1000);
  EXPECT_EQ("", report());
  KvDevelopmentProfileAdd(0x9283, 10);
  KvDevelopmentProfileAdd(0x9283, 30);
  KvDevelopmentProfileAdd(0x8456, 40);
  KvDevelopmentProfileAdd(0x842F, 40);
  KvDevelopmentProfileAdd(0x907E, 50);
  EXPECT_EQ(
      "[development profile] pc=907e calls=1 total-ms=50.000 max-us=50000.000\n"
      "[development profile] pc=842f calls=1 total-ms=40.000 max-us=40000.000\n"
      "[development profile] pc=8456 calls=1 total-ms=40.000 max-us=40000.000\n"
      "[development profile] pc=9283 calls=2 total-ms=40.000 max-us=30000.000\n",
      report());
  for (uint16_t pc = 0xA000; pc < 0xA000 + 30; ++pc) KvDevelopmentProfileAdd(pc, 100 + pc - 0xA000);
  const std::string all = report();
  EXPECT_EQ(24, std::count(all.begin(), all.end(), '\n'));
  EXPECT_EQ(0u, all.find("[development profile] pc=a01d calls=1 total-ms=129.000"));
  EXPECT_EQ(std::string::npos, all.find("pc=907e"));
  KvDevelopmentSetProfileClock(nullptr, 0);
}

}  // namespace

namespace {

// The ranged random-number entry ($9035) is no native of the first table: the driver group's
// math step takes it, unless KV_DEVELOPMENT_DRIVER_REFERENCE is "1" (then the batch ends at
// once). Each case runs in a child process, whose switch cache starts unread.
std::vector<uint8_t> s_driver_wram(0x20000);
uint8_t DriverRead(void *, uint32_t a) { return a & 0x8000 ? 0 : s_driver_wram[a & 0x1FFF]; }
void DriverWrite(void *, uint32_t a, uint8_t v) {
  if (!(a & 0x8000)) s_driver_wram[a & 0x1FFF] = v;
}

bool DriverTakesTheRandomEntry() {
  std::vector<uint8_t> &wram = s_driver_wram;
  KvDevelopment dev{};
  dev.repeating = 1;
  dev.remaining = 2;
  dev.exit_pc = 0x92CC;
  dev.result_pc = 0x926F;
  Interp816 cpu{};
  cpu.k = cpu.db = 3;
  cpu.i = 1;
  cpu.dp = 0x1E00;
  cpu.sp = 0x1F00;
  cpu.pc = 0x9035;
  cpu.read = DriverRead;
  cpu.write = DriverWrite;
  return KvDevelopmentNativeBatch(&dev, nullptr, &cpu, wram.data(), nullptr, 0) > 0;
}

TEST(DevelopmentBatchDeathTest, DriverSwitch) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char *value : {"1", "0", static_cast<const char *>(nullptr)}) {
    EXPECT_EXIT(
        {
          if (value) setenv("KV_DEVELOPMENT_DRIVER_REFERENCE", value, 1);
          else unsetenv("KV_DEVELOPMENT_DRIVER_REFERENCE");
          const bool off = value && value[0] == '1';
          std::exit(DriverTakesTheRandomEntry() != off ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << (value ? value : "unset");
  }
}

}  // namespace

namespace {

// A whole repeated development on a world in one call of the native batch: ten runs of the
// first kind's routine from its re-entry, each through the level call, the result test, the
// draw and, one draw in eight, the zone decision (with its zone value), until the last exit
// returns. No instruction goes to the translated program.
TEST_F(Development, RepeatedRunsOnAWorldInOneBatch) {
  KvWorld *world = simtest::FreshWorld(1);
  world->active = 1;
  int whole = 0, decided = 0;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    Visit v(image, 0x8000 | 530, 0x1E00, seed);
    KvWorldPutCell(world, 51, 37, 0x8000 | 530);
    world->cells[4] = 51;
    world->cells[5] = 37;
    uint8_t *wram = v.bus.wram.data();
    KvDevelopment &dev = v.dev;
    dev.routine = 0x922F;
    dev.exit_pc = 0x92CC;
    dev.reentry_pc = 0x923D;
    dev.skip_from_pc = 0x9242;
    dev.result_pc = 0x926F;
    dev.entry_d = 0x1E00;
    dev.entry_s = 0x1FF0;
    dev.remaining = 10;
    dev.repeating = 1;
    Interp816 *c = v.cpu.get();
    c->pc = 0x923D;
    c->dp = 0x1DF8;
    c->sp = 0x1FEE;
    PutWord(wram, 0x1DFC, 3);  // the route the first run found
    KvDevelopmentSetProfileClock(FakeClock, 1000);
    const uint32_t cycles = KvDevelopmentNativeBatch(&dev, world, c, wram, image.data(), uint32_t(image.size()));
    char buffer[4096] = {};
    FILE *f = fmemopen(buffer, sizeof buffer - 1, "w");
    KvDevelopmentReportProfile(f);
    std::fclose(f);
    KvDevelopmentSetProfileClock(nullptr, 0);
    EXPECT_GT(cycles, 0u);
    if (dev.repeating == 0 && c->pc == 0x92CC && c->dp == 0x1DF8 && c->sp == 0x1FEE) {
      ++whole;
      EXPECT_EQ(9u, dev.repeats);
      decided += std::string(buffer).find("pc=9283") != std::string::npos;
    }
  }
  EXPECT_GT(whole, 5);
  EXPECT_GT(decided, 0);
}

}  // namespace
