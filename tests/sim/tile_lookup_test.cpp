// The tile lookup kernel against the executor: the game's routine, assembled at its real
// addresses ($01:C772-$C806) in a synthetic image, runs once through the host's path
// (world hook, guest window, translated handler per instruction) and once through the
// kernel with the host's path taking what it declines, at every split of the budget and
// in single steps; registers, flags, work RAM, the multiplier and cycles must match.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/world/guest_runtime.h"
#include "sim/world/guest_window.h"
#include "sim/routing/kernel_dispatch.h"
#include "sim/kernels/kernel_services.h"
#include "sim/kernels/tile_lookup.h"
#include "sim/world/world_hook.h"
#include "sim_test_util.h"
#include "support/guest_bus.h"
#include "support/lorom.h"
#include "support/sim_routines.h"

namespace {

using kvtest::GuestBus;

std::vector<uint8_t> Image() { return kvtest::TileLookupImage(); }

// The host's bus: the guest window first, the hardware multiplier, then the test bus.
struct HostBus {
  GuestBus *bus;
  KvWorldGuest window{};
  uint8_t multiplicand = 0, multiplier = 0;
  static uint8_t Read(void *u, uint32_t a) {
    HostBus *h = static_cast<HostBus *>(u);
    uint8_t v;
    if (KvWorldGuestRead(&h->window, a, &v)) return v;
    const uint16_t product = uint16_t(h->multiplicand * h->multiplier);
    if (a == 0x004216) return uint8_t(product);
    if (a == 0x004217) return uint8_t(product >> 8);
    return GuestBus::Read(h->bus, a);
  }
  static void Write(void *u, uint32_t a, uint8_t v) {
    HostBus *h = static_cast<HostBus *>(u);
    if (KvWorldGuestWrite(&h->window, a, v)) return;
    if (a == 0x004202) h->multiplicand = v;
    if (a == 0x004203) h->multiplier = v;
    GuestBus::Write(h->bus, a, v);
  }
};

struct Scenario {
  const char *what;
  int cls;       // 0: no world
  int16_t column, row;
  bool dl;
  uint8_t db = 0x7E;  // the data bank (any that shows low work RAM below $2000)
};

struct GuestRun {
  GuestBus bus;
  HostBus host;
  kvtest::CpuPtr cpu;
  KvWorld *world;
  uint64_t cycles = 0;
  GuestRun(const std::vector<uint8_t> &image, KvWorld *w, const Scenario &s, uint32_t seed)
      : bus(image), cpu(nullptr, interp816_free), world(w) {
    bus.log = false;
    host.bus = &bus;
    cpu.reset(interp816_init(&host, HostBus::Read, HostBus::Write));
    std::mt19937 rng(seed);
    for (uint32_t i = 0; i < 0x2000; ++i) bus.wram[i] = uint8_t(rng());
    for (uint32_t i = 0x10200; i < 0x10200 + 24000; ++i) bus.wram[i] = uint8_t(rng());
    Interp816 *c = cpu.get();
    c->e = 0;
    c->mf = 1;
    c->xf = 1;
    c->i = 1;
    c->a = uint16_t(rng());
    c->x = uint16_t(rng());
    c->sp = 0x1F00;
    c->dp = s.dl ? 0x0122 : 0x0100;
    c->k = 1;
    c->db = s.db;
    c->pc = 0xC772;
    bus.wram[0x01D3] = uint8_t(s.column);
    bus.wram[0x01D4] = uint8_t(s.column >> 8);
    bus.wram[0x01D5] = uint8_t(s.row);
    bus.wram[0x01D6] = uint8_t(s.row >> 8);
    bus.wram[0x1F01] = 0xFF;  // the caller: $01:9000
    bus.wram[0x1F02] = 0x8F;
  }
  uint32_t HostStep(const std::vector<uint8_t> &image) {
    KvWorldGuestStepPrepared(world, cpu.get(), bus.wram.data());
    KvWorldGuestBeginPrepared(&host.window, world, cpu.get(), image.data(), uint32_t(image.size()));
    const uint32_t c = KvProgramStep(cpu.get());
    host.window = KvWorldGuest{};
    return c;
  }
  bool Done() const { return cpu->pc == 0x9000; }
};

struct TileLookup : ::testing::Test {
  std::vector<uint8_t> image = Image();
  void SetUp() override {
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvProgramEnable(true);
    KvWorldGuestBindRom(image.data(), uint32_t(image.size()));
    KvDispatchBindRom(image.data(), uint32_t(image.size()));
  }
  void TearDown() override {
    simtest::ForgetGuestState();
  }
  KvWorld *World(const Scenario &s) {
    KvWorld *w = simtest::FreshWorld(s.cls ? s.cls : 1);
    w->active = s.cls ? 1 : 0;
    std::mt19937 rng(5);
    const uint32_t cells = KvWorldWidth(w) * KvWorldHeight(w);
    for (uint32_t i = 0; i < cells; i += 1 + rng() % 7) w->tiles[i] = uint16_t(rng());
    return w;
  }
  void Reference(GuestRun &r) {
    for (int n = 0; n < 200 && !r.Done(); ++n) {
      const uint32_t c = r.HostStep(image);
      ASSERT_GT(c, 0u) << std::hex << r.cpu->pc;
      r.cycles += c;
    }
    ASSERT_TRUE(r.Done());
  }
  // budget 0: single-instruction steps.
  void Kernel(GuestRun &r, uint32_t budget, uint64_t *native) {
    for (int n = 0; n < 400 && !r.Done(); ++n) {
      const Interp816 before = *r.cpu;
      uint32_t c = budget ? KvTileLookupStep(r.world, r.cpu.get(), r.bus.wram.data(), image.data(),
                                             uint32_t(image.size()), budget)
                          : KvTileLookupInstructionStep(r.world, r.cpu.get(), r.bus.wram.data(), image.data(),
                                                        uint32_t(image.size()));
      ASSERT_LE(c, budget ? budget : 12u);
      *native += c;
      if (c == 0) {
        kvtest::ExpectSameRecord(before, *r.cpu);
        c = r.HostStep(image);
        ASSERT_GT(c, 0u) << std::hex << r.cpu->pc;
      }
      r.cycles += c;
    }
    ASSERT_TRUE(r.Done());
  }
};

const Scenario kScenarios[] = {
    {"no world, cursor (10, 20)", 0, 10, 20, false},
    {"no world, direct page off a page", 0, 119, 99, true},
    {"no world, column byte 130", 0, 130, 5, false},
    {"no world, row 100", 0, 5, 100, true},
    {"960 x 800, column 700", 3, 700, 500, false},
    {"960 x 800, direct page off a page", 3, 959, 799, true},
    {"480 x 400, column -1", 2, -1, 3, false},
    {"480 x 400, column = width", 2, 480, 3, false},
    {"3840 x 3200, last cell", 5, 3839, 3199, false},
    {"no world, data bank $00", 0, 7, 99, false, 0x00},
    {"3840 x 3200, data bank $80", 5, 2000, 1500, true, 0x80},
};

TEST_F(TileLookup, DecodesTheRoutine) {
  ASSERT_TRUE(KvTileLookupEnabled());
  // Lint of the descriptor: listed PCs are sites in the owned range, once each.
  const KvKernelDescriptor *d = KvTileLookupDescriptor();
  std::vector<int> seen(65536, 0);
  for (size_t i = 0; i < d->width_count; ++i) {
    EXPECT_TRUE(KvTileLookupOwns(d->widths[i].pc));
    EXPECT_EQ(seen[d->widths[i].pc]++, 0) << std::hex << d->widths[i].pc;
  }
  std::fill(seen.begin(), seen.end(), 0);
  for (size_t i = 0; i < d->policy_count; ++i) {
    EXPECT_TRUE(KvTileLookupOwns(d->policies[i].pc));
    EXPECT_EQ(seen[d->policies[i].pc]++, 0);
  }
  EXPECT_FALSE(KvTileLookupOwns(0xC771));
  EXPECT_FALSE(KvTileLookupOwns(0xC807));
  // Another routine (a width changed): disabled, one line, every call 0.
  std::vector<uint8_t> other = image;
  other[kvtest::LoRomBuilder::Offset(1, 0xC7AD)] = 0x00;  // REP #$00
  testing::internal::CaptureStderr();
  KvDispatchBindRom(other.data(), uint32_t(other.size()));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[kernel decode] TileLookup disabled"), std::string::npos);
  EXPECT_FALSE(KvTileLookupEnabled());
  {
    GuestRun r(image, World(kScenarios[0]), kScenarios[0], 1);
    EXPECT_EQ(KvTileLookupStep(r.world, r.cpu.get(), r.bus.wram.data(), image.data(), uint32_t(image.size()), 1000),
              0u);
  }
  KvDispatchBindRom(image.data(), uint32_t(image.size()));
  EXPECT_TRUE(KvTileLookupEnabled());
  // An image too short for the tables declines.
  GuestRun r(image, World(kScenarios[0]), kScenarios[0], 1);
  EXPECT_EQ(KvTileLookupStep(r.world, r.cpu.get(), r.bus.wram.data(), image.data(), 0x17FFF, 1000), 0u);
}

TEST_F(TileLookup, MatchesTheExecutorAtEveryBudget) {
  for (const Scenario &s : kScenarios) {
    SCOPED_TRACE(s.what);
    KvWorld *w = World(s);
    GuestRun ref(image, w, s, 3);
    Reference(ref);
    // Every budget for the first scenario, a spread of them for the others.
    const uint32_t stride = &s == &kScenarios[0] ? 1 : 4;
    for (uint32_t budget = 0; budget <= 260; budget += budget < 45 ? 1 : stride) {
      SCOPED_TRACE(testing::Message() << "budget " << budget);
      GuestRun k(image, w, s, 3);
      uint64_t native = 0;
      Kernel(k, budget, &native);
      EXPECT_EQ(k.cycles, ref.cycles);
      if (budget == 0 || budget >= 41) {
        EXPECT_GT(native, 0u);
      }
      Interp816 expected = *ref.cpu;
      expected.user = k.cpu->user;
      kvtest::ExpectSameRecord(expected, *k.cpu);
      EXPECT_EQ(0, std::memcmp(ref.bus.wram.data(), k.bus.wram.data(), k.bus.wram.size()));
      EXPECT_EQ(ref.host.multiplicand, k.host.multiplicand);
      EXPECT_EQ(ref.host.multiplier, k.host.multiplier);
      if (HasFailure()) return;
    }
  }
}

TEST_F(TileLookup, EdgeCases) {
  // No world, cursor (10, 20): the setup charges 41, the whole run ends at the return.
  const Scenario &s = kScenarios[0];
  KvWorld *w = World(s);
  GuestRun r(image, w, s, 4);
  EXPECT_EQ(KvTileLookupStep(w, r.cpu.get(), r.bus.wram.data(), image.data(), uint32_t(image.size()), 41), 41u);
  EXPECT_EQ(r.cpu->pc, 0xC790);
  const uint32_t rest = KvTileLookupStep(w, r.cpu.get(), r.bus.wram.data(), image.data(), uint32_t(image.size()), 1000);
  EXPECT_EQ(41 + rest, 233u);
  EXPECT_TRUE(r.Done());
  const uint32_t at = 0x10200 + 2 * (20 * 120 + 10);
  const uint16_t map = uint16_t(r.bus.wram[at] | r.bus.wram[at + 1] << 8);
  EXPECT_EQ(r.bus.wram[0x013B] | r.bus.wram[0x013C] << 8, map);
  const size_t third = kvtest::LoRomBuilder::Offset(2, 0xDE25) + 2 * (map & 0x3FF);
  EXPECT_EQ(r.bus.wram[0x0141] | r.bus.wram[0x0142] << 8, (image[third] | image[third + 1] << 8) | 0x2000);
  // With the world active, the bounds compare and its BCS are one single step (2 cycles
  // on the map, 3 off it).
  for (const Scenario *t : {&kScenarios[4], &kScenarios[7]}) {
    GuestRun q(image, World(*t), *t, 4);
    q.cpu->xf = 0;
    q.cpu->pc = 0xC77B;
    q.cpu->a = uint16_t(t->column & 0xFF);
    EXPECT_EQ(KvTileLookupInstructionStep(q.world, q.cpu.get(), q.bus.wram.data(), image.data(),
                                          uint32_t(image.size())),
              t == &kScenarios[4] ? 2u : 3u);
    EXPECT_EQ(q.cpu->pc, t == &kScenarios[4] ? 0xC77F : 0xC7D5);
  }
  // The world's last cell: the map word comes from the tile array, although the offset's
  // low 16 bits plus the map's base carry the guest address into the next bank.
  const Scenario last{"last cell", 5, 3839, 3199, false};
  KvWorld *big = World(last);
  big->tiles[3840u * 3200 - 1] = 0x8123;
  GuestRun e(image, big, last, 4);
  KvTileLookupStep(big, e.cpu.get(), e.bus.wram.data(), image.data(), uint32_t(image.size()), 1000);
  EXPECT_TRUE(e.Done());
  EXPECT_EQ(e.bus.wram[0x013B] | e.bus.wram[0x013C] << 8, 0x8123);
  EXPECT_EQ(big->tile_cursor[2], 2u * (3840u * 3200 - 1));
  // A run from $C7F6 with A = $400: ASL and TAX, then the table read refuses X > $7FE.
  GuestRun a(image, w, s, 4);
  a.cpu->xf = 0;
  a.cpu->mf = 0;
  a.cpu->pc = 0xC7F6;
  a.cpu->a = 0x400;
  EXPECT_EQ(KvTileLookupStep(w, a.cpu.get(), a.bus.wram.data(), image.data(), uint32_t(image.size()), 1000), 4u);
  EXPECT_EQ(a.cpu->pc, 0xC7F8);
  // Entry refusals change nothing.
  struct Case {
    const char *what;
    void (*set)(Interp816 *);
  };
  const Case cases[] = {
      {"data bank with bit 6", [](Interp816 *c) { c->db = 0x40; }},
      {"direct page above $1F4A", [](Interp816 *c) { c->dp = 0x1F4B; }},
      {"stack outside its window", [](Interp816 *c) { c->sp = 0x1FFE; }},
      {"emulation mode", [](Interp816 *c) { c->e = 1; }},
      {"other bank", [](Interp816 *c) { c->k = 3; }},
      {"not a site", [](Interp816 *c) { c->pc = 0xC773; }},
      {"no write callback", [](Interp816 *c) { c->write = nullptr; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    GuestRun n(image, w, s, 4);
    c.set(n.cpu.get());
    const Interp816 before = *n.cpu;
    EXPECT_EQ(KvTileLookupStep(w, n.cpu.get(), n.bus.wram.data(), image.data(), uint32_t(image.size()), 1000), 0u);
    kvtest::ExpectSameRecord(before, *n.cpu);
  }
}

}  // namespace
