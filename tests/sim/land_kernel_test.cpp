// The land kernel and the land stage against the executor: the game's land routine,
// assembled at its real addresses ($03:9CDF-$9E61 with the return at $9E8D) in a synthetic
// image, runs once through the host's path (world hook, guest window, translated handler
// per instruction) and once through the kernel or a stage step, with the host's path
// taking what they decline, at every split of the budget and in single steps; registers,
// flags, work RAM, world and cycles must match.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/guest_runtime.h"
#include "sim/guest_window.h"
#include "sim/kernel_dispatch.h"
#include "sim/kernels/kernel_services.h"
#include "sim/kernels/land.h"
#include "sim/land_stage.h"
#include "sim/world_hook.h"
#include "sim_test_util.h"
#include "support/guest_bus.h"
#include "support/lorom.h"

namespace {

using kvtest::GuestBus;

// The routine (177 sites with $9E8D): the block's first half, its second half, the tile
// subroutine and the pollution subroutine; $9E61 is the distance subroutine's entry. Its
// sites, widths and costs are the game's but for one place: the compare chain of the
// pollution subroutine charges tiles of 698 and up (but 868) 72 cycles where the game's
// charges 75, so a native step that did such a tile's pollution is 3 cycles dearer than
// this routine (Short).
const std::vector<uint8_t> kRoutine = {
    0xC2, 0x20,  // 9CDF REP #$20
    0x64, 0x22,  // 9CE1 STZ $22
    0x64, 0x0E,  // 9CE3 STZ $0E
    0x64, 0x10,  // 9CE5 STZ $10
    0xE2, 0x20,  // 9CE7 SEP #$20
    0xA5, 0x0A,  // 9CE9 LDA $0A
    0x0A,  // 9CEB ASL
    0xEB,  // 9CEC XBA
    0xA5, 0x08,  // 9CED LDA $08
    0x0A,  // 9CEF ASL
    0x20, 0x9E, 0x84,  // 9CF0 JSR $849E
    0x20, 0xCA, 0x9D,  // 9CF3 JSR $9DCA
    0xBF, 0x02, 0x02, 0x7F,  // 9CF6 LDA $7F0202,X
    0x20, 0xCA, 0x9D,  // 9CFA JSR $9DCA
    0xBF, 0xF0, 0x02, 0x7F,  // 9CFD LDA $7F02F0,X
    0x20, 0xCA, 0x9D,  // 9D01 JSR $9DCA
    0xBF, 0xF2, 0x02, 0x7F,  // 9D04 LDA $7F02F2,X
    0x20, 0xCA, 0x9D,  // 9D08 JSR $9DCA
    0xA5, 0x22,  // 9D0B LDA $22
    0xC9, 0xFF, 0x00,  // 9D0D CMP #$00FF
    0x90, 0x03,  // 9D10 BCC $9D15
    0xA9, 0xFF, 0x00,  // 9D12 LDA #$00FF
    0x85, 0x22,  // 9D15 STA $22
    0xE2, 0x20,  // 9D17 SEP #$20
    0xA5, 0x0A,  // 9D19 LDA $0A
    0x4A,  // 9D1B LSR
    0xEB,  // 9D1C XBA
    0xA5, 0x08,  // 9D1D LDA $08
    0x4A,  // 9D1F LSR
    0x20, 0xB9, 0xA2,  // 9D20 JSR $A2B9
    0xBF, 0x70, 0xCD, 0x7F,  // 9D23 LDA $7FCD70,X
    0x18,  // 9D27 CLC
    0x65, 0x22,  // 9D28 ADC $22
    0x9F, 0x70, 0xCD, 0x7F,  // 9D2A STA $7FCD70,X
    0xC2, 0x20,  // 9D2E REP #$20
    0xA5, 0x0E,  // 9D30 LDA $0E
    0xC9, 0xFA, 0x00,  // 9D32 CMP #$00FA
    0x90, 0x03,  // 9D35 BCC $9D3A
    0xA9, 0xFA, 0x00,  // 9D37 LDA #$00FA
    0x85, 0x0E,  // 9D3A STA $0E
    0xE2, 0x20,  // 9D3C SEP #$20
    0xA5, 0x0A,  // 9D3E LDA $0A
    0xEB,  // 9D40 XBA
    0xA5, 0x08,  // 9D41 LDA $08
    0x20, 0x9A, 0xA2,  // 9D43 JSR $A29A
    0xA5, 0x0E,  // 9D46 LDA $0E
    0x9F, 0x00, 0xB6, 0x7F,  // 9D48 STA $7FB600,X
    0xDA,  // 9D4C PHX
    0xA5, 0x10,  // 9D4D LDA $10
    0xF0, 0x71,  // 9D4F BEQ $9DC2
    0xA5, 0x0A,  // 9D51 LDA $0A
    0xEB,  // 9D53 XBA
    0xA5, 0x08,  // 9D54 LDA $08
    0x20, 0x61, 0x9E,  // 9D56 JSR $9E61
    0x85, 0x1E,  // 9D59 STA $1E
    0xA9, 0x22,  // 9D5B LDA #$22
    0x38,  // 9D5D SEC
    0xE5, 0x1E,  // 9D5E SBC $1E
    0x0A,  // 9D60 ASL
    0x0A,  // 9D61 ASL
    0x85, 0x1E,  // 9D62 STA $1E
    0x64, 0x1F,  // 9D64 STZ $1F
    0xA5, 0x0A,  // 9D66 LDA $0A
    0x4A,  // 9D68 LSR
    0xEB,  // 9D69 XBA
    0xA5, 0x08,  // 9D6A LDA $08
    0x4A,  // 9D6C LSR
    0x20, 0xB9, 0xA2,  // 9D6D JSR $A2B9
    0x18,  // 9D70 CLC
    0xA5, 0x1E,  // 9D71 LDA $1E
    0x7F, 0x74, 0xAB, 0x7F,  // 9D73 ADC $7FAB74,X
    0xFA,  // 9D77 PLX
    0x90, 0x02,  // 9D78 BCC $9D7C
    0xE6, 0x1F,  // 9D7A INC $1F
    0x38,  // 9D7C SEC
    0xFF, 0x70, 0x82, 0x7F,  // 9D7D SBC $7F8270,X
    0xB0, 0x02,  // 9D81 BCS $9D85
    0xC6, 0x1F,  // 9D83 DEC $1F
    0x85, 0x1E,  // 9D85 STA $1E
    0xBF, 0xB8, 0x76, 0x7F,  // 9D87 LDA $7F76B8,X
    0xC9, 0xBE,  // 9D8B CMP #$BE
    0x90, 0x0B,  // 9D8D BCC $9D9A
    0xA5, 0x1E,  // 9D8F LDA $1E
    0x38,  // 9D91 SEC
    0xE9, 0x14,  // 9D92 SBC #$14
    0x85, 0x1E,  // 9D94 STA $1E
    0xB0, 0x02,  // 9D96 BCS $9D9A
    0xC6, 0x1F,  // 9D98 DEC $1F
    0xC2, 0x20,  // 9D9A REP #$20
    0xA5, 0x1E,  // 9D9C LDA $1E
    0x10, 0x05,  // 9D9E BPL $9DA5
    0xA9, 0x01, 0x00,  // 9DA0 LDA #$0001
    0x80, 0x08,  // 9DA3 BRA $9DAD
    0xC9, 0xFA, 0x00,  // 9DA5 CMP #$00FA
    0x90, 0x03,  // 9DA8 BCC $9DAD
    0xA9, 0xFA, 0x00,  // 9DAA LDA #$00FA
    0xE2, 0x20,  // 9DAD SEP #$20
    0x9F, 0x00, 0x6B, 0x7F,  // 9DAF STA $7F6B00,X
    0xC2, 0x20,  // 9DB3 REP #$20
    0x18,  // 9DB5 CLC
    0x65, 0x04,  // 9DB6 ADC $04
    0x85, 0x04,  // 9DB8 STA $04
    0x90, 0x02,  // 9DBA BCC $9DBE
    0xE6, 0x06,  // 9DBC INC $06
    0xE6, 0x18,  // 9DBE INC $18
    0x80, 0x07,  // 9DC0 BRA $9DC9
    0xFA,  // 9DC2 PLX
    0xA9, 0x00,  // 9DC3 LDA #$00
    0x9F, 0x00, 0x6B, 0x7F,  // 9DC5 STA $7F6B00,X
    0x60,  // 9DC9 RTS
    0xC2, 0x30,  // 9DCA REP #$30
    0x29, 0xFF, 0x03,  // 9DCC AND #$03FF
    0xF0, 0x3A,  // 9DCF BEQ $9E0B
    0xC9, 0x28, 0x00,  // 9DD1 CMP #$0028
    0xB0, 0x09,  // 9DD4 BCS $9DDF
    0xA5, 0x22,  // 9DD6 LDA $22
    0x69, 0x0F, 0x00,  // 9DD8 ADC #$000F
    0x85, 0x22,  // 9DDB STA $22
    0x80, 0x2C,  // 9DDD BRA $9E0B
    0xC9, 0xBF, 0x02,  // 9DDF CMP #$02BF
    0x90, 0x16,  // 9DE2 BCC $9DFA
    0xC9, 0x54, 0x03,  // 9DE4 CMP #$0354
    0xB0, 0x11,  // 9DE7 BCS $9DFA
    0xC9, 0x07, 0x03,  // 9DE9 CMP #$0307
    0xF0, 0x0C,  // 9DEC BEQ $9DFA
    0xC9, 0x10, 0x03,  // 9DEE CMP #$0310
    0xF0, 0x07,  // 9DF1 BEQ $9DFA
    0x48,  // 9DF3 PHA
    0xA9, 0xFF, 0x00,  // 9DF4 LDA #$00FF
    0x85, 0x22,  // 9DF7 STA $22
    0x68,  // 9DF9 PLA
    0x48,  // 9DFA PHA
    0x20, 0x0C, 0x9E,  // 9DFB JSR $9E0C
    0x18,  // 9DFE CLC
    0x65, 0x0E,  // 9DFF ADC $0E
    0x85, 0x0E,  // 9E01 STA $0E
    0x68,  // 9E03 PLA
    0xC9, 0x30, 0x00,  // 9E04 CMP #$0030
    0x90, 0x02,  // 9E07 BCC $9E0B
    0xE6, 0x10,  // 9E09 INC $10
    0x60,  // 9E0B RTS
    0xC2, 0x30,  // 9E0C REP #$30
    0xA0, 0x3C, 0x00,  // 9E0E LDY #$003C
    0xC9, 0x7F, 0x00,  // 9E11 CMP #$007F
    0xF0, 0x49,  // 9E14 BEQ $9E5F
    0xA0, 0xD8, 0xFF,  // 9E16 LDY #$FFD8
    0xC9, 0x64, 0x03,  // 9E19 CMP #$0364
    0xF0, 0x41,  // 9E1C BEQ $9E5F
    0xC9, 0x60, 0x00,  // 9E1E CMP #$0060
    0xB0, 0x15,  // 9E21 BCS $9E38
    0xA0, 0x19, 0x00,  // 9E23 LDY #$0019
    0xC9, 0x50, 0x00,  // 9E26 CMP #$0050
    0xB0, 0x34,  // 9E29 BCS $9E5F
    0xA0, 0x0A, 0x00,  // 9E2B LDY #$000A
    0xC9, 0x40, 0x00,  // 9E2E CMP #$0040
    0xB0, 0x2C,  // 9E31 BCS $9E5F
    0xA0, 0x00, 0x00,  // 9E33 LDY #$0000
    0x80, 0x27,  // 9E36 BRA $9E5F
    0xC9, 0xFD, 0x01,  // 9E38 CMP #$01FD
    0x90, 0x1F,  // 9E3B BCC $9E5C
    0xA0, 0x32, 0x00,  // 9E3D LDY #$0032
    0xC9, 0x45, 0x02,  // 9E40 CMP #$0245
    0x90, 0xF1,  // 9E43 BCC $9E36
    0xA0, 0x3C, 0x00,  // 9E45 LDY #$003C
    0xC9, 0x67, 0x02,  // 9E48 CMP #$0267
    0x90, 0xE6,  // 9E4B BCC $9E33
    0xC9, 0x77, 0x02,  // 9E4D CMP #$0277
    0x90, 0xE4,  // 9E50 BCC $9E36
    0xC9, 0x87, 0x02,  // 9E52 CMP #$0287
    0x90, 0xDC,  // 9E55 BCC $9E33
    0xC9, 0xBA, 0x02,  // 9E57 CMP #$02BA
    0x90, 0xDA,  // 9E5A BCC $9E36
    0xA0, 0x00, 0x00,  // 9E5C LDY #$0000
    0x98,  // 9E5F TYA
    0x60,  // 9E60 RTS
    0x08,  // 9E61 PHP (body done by the hook)
};

std::vector<uint8_t> Image() {
  return kvtest::LoRomBuilder(512 * 1024, 0xEA)
      .Put(3, 0x9CDF, kRoutine)
      .Put(3, 0x9C3B, {0x20, 0xDF, 0x9C, 0xE2, 0x20})  // JSR $9CDF; SEP #$20
      .Put(3, 0x9E8D, {0x60})
      .Put(3, 0x849E, {0x42, 0x00})  // bodies the world hook does
      .Put(3, 0x84C3, {0x60})
      .Put(3, 0xA29A, {0x42, 0x00})
      .Put(3, 0xA2B8, {0x60})
      .Put(3, 0xA2B9, {0x42, 0x00})
      .Put(3, 0xA2D6, {0x60})
      .Build();
}

struct HostBus {
  GuestBus *bus;
  KvWorldGuest window{};
  static uint8_t Read(void *u, uint32_t a) {
    HostBus *h = static_cast<HostBus *>(u);
    uint8_t v;
    if (KvWorldGuestRead(&h->window, a, &v)) return v;
    return GuestBus::Read(h->bus, a);
  }
  static void Write(void *u, uint32_t a, uint8_t v) {
    HostBus *h = static_cast<HostBus *>(u);
    if (KvWorldGuestWrite(&h->window, a, v)) return;
    GuestBus::Write(h->bus, a, v);
  }
};

struct Block {
  const char *what;
  int cls;
  uint16_t c, r;
  uint16_t tiles[4];
  uint8_t f1;  // crime of the block
  bool dl;
};

const Block kBlocks[] = {
    {"developed, 240 x 200", 1, 40, 30, {48, 700, 3, 868}, 10, false},
    {"crime and the direct page off a page", 1, 119, 99, {500, 580, 127, 39}, 200, true},
    {"empty terrain", 1, 3, 4, {0, 12, 0, 39}, 0, false},
    {"reward tiles saturate the score", 2, 200, 150, {740, 5, 775, 784}, 0, false},
    {"960 x 800, far from the centre", 3, 0, 399, {64, 80, 96, 630}, 191, true},
    {"3840 x 3200, last block", 5, 1919, 1599, {646, 697, 852, 1000}, 0, false},
};

// Tiles whose pollution costs 3 cycles more in the game than in the routine above.
uint32_t Short(uint32_t t) {
  t &= 0x3FF;
  return t >= 698 && t != 868 ? 3 : 0;
}
uint32_t Short(const Block &b) { return Short(b.tiles[0]) + Short(b.tiles[1]) + Short(b.tiles[2]) + Short(b.tiles[3]); }

struct GuestRun {
  GuestBus bus;
  HostBus host;
  kvtest::CpuPtr cpu;
  KvWorld *world;
  uint64_t cycles = 0;
  GuestRun(const std::vector<uint8_t> &image, KvWorld *w, const Block &b, uint16_t pc, uint32_t seed)
      : bus(image), cpu(nullptr, interp816_free), world(w) {
    bus.log = false;
    host.bus = &bus;
    cpu.reset(interp816_init(&host, HostBus::Read, HostBus::Write));
    std::mt19937 rng(seed);
    for (uint32_t i = 0; i < 0x2000; ++i) bus.wram[i] = uint8_t(rng());
    Interp816 *c = cpu.get();
    c->e = 0;
    c->mf = 1;
    c->xf = 0;
    c->i = 1;
    c->a = uint16_t(rng());
    c->x = uint16_t(rng());
    c->y = uint16_t(rng());
    c->sp = 0x1F00;
    c->dp = b.dl ? 0x1822 : 0x1800;
    c->k = c->db = 3;
    c->pc = pc;
    auto put = [&](uint32_t at, uint16_t v) {
      bus.wram[at] = uint8_t(v);
      bus.wram[at + 1] = uint8_t(v >> 8);
    };
    put(c->dp + 8u, b.c);
    put(c->dp + 10u, b.r);
    bus.wram[c->dp + 16u] = 0;
    put(0x1F01, 0x9C3D);  // the density loop's call
    bus.wram[0x0BAB] = 60;
    bus.wram[0x0BAC] = 50;
  }
  uint32_t HostStep(const std::vector<uint8_t> &image) {
    KvWorldGuestStepPrepared(world, cpu.get(), bus.wram.data());
    KvWorldGuestBeginPrepared(&host.window, world, cpu.get(), image.data(), uint32_t(image.size()));
    const uint32_t c = KvProgramStep(cpu.get());
    host.window = KvWorldGuest{};
    return c;
  }
};

void PrepareWorld(KvWorld *w, const Block &b, uint32_t seed) {
  KvWorldSetClass(w, uint32_t(b.cls));
  simtest::RandomiseWorld(w, seed);
  w->active = 1;
  w->land_type = 0;
  w->centre_valid = 0;
  w->cells[4] = uint16_t(2 * b.c);
  w->cells[5] = uint16_t(2 * b.r);
  const uint32_t W = KvWorldWidth(w), t = 2u * b.r * W + 2u * b.c;
  w->tiles[t] = b.tiles[0];
  w->tiles[t + 1] = b.tiles[1];
  w->tiles[t + W] = b.tiles[2];
  w->tiles[t + W + 1] = b.tiles[3];
  w->fields[1][uint32_t(b.r) * (W / 2) + b.c] = b.f1;
}

struct LandKernel : ::testing::Test {
  std::vector<uint8_t> image = Image();
  void SetUp() override {
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvProgramEnable(true);
    KvWorldGuestBindRom(image.data(), uint32_t(image.size()));
    KvDispatchBindRom(image.data(), uint32_t(image.size()));
  }
  void TearDown() override {
    KvProgramEnable(false);
    KvProgramForgetImage();
    KvWorldGuestBindRom(nullptr, 0);
    KvDispatchBindRom(nullptr, 0);
  }
  // The host's path until PC reaches `stop`.
  void Host(GuestRun &r, uint16_t stop) {
    for (int n = 0; n < 400 && r.cpu->pc != stop; ++n) {
      const uint32_t c = r.HostStep(image);
      ASSERT_GT(c, 0u) << std::hex << r.cpu->pc;
      r.cycles += c;
    }
    ASSERT_EQ(r.cpu->pc, stop);
  }
  void ExpectSame(const GuestRun &a, const GuestRun &b) {
    Interp816 expected = *a.cpu;
    expected.user = b.cpu->user;
    kvtest::ExpectSameRecord(expected, *b.cpu);
    EXPECT_EQ(0, std::memcmp(a.bus.wram.data(), b.bus.wram.data(), a.bus.wram.size()));
    EXPECT_TRUE(simtest::SameWorld(a.world, b.world));
  }
};

TEST_F(LandKernel, DecodesTheRoutineAndItsDescriptorIsConsistent) {
  ASSERT_TRUE(KvLandEnabled());
  const KvKernelDescriptor *d = KvLandDescriptor();
  auto known = [&](uint16_t pc) {
    if (KvLandOwns(pc)) return true;
    for (size_t i = 0; i < d->extra_count; ++i)
      if (pc >= d->extra[i].first && pc <= d->extra[i].last) return true;
    return false;
  };
  std::vector<int> width(65536, -1), policy(65536, 0);
  for (size_t i = 0; i < d->width_count; ++i) {
    EXPECT_TRUE(known(d->widths[i].pc));
    EXPECT_EQ(width[d->widths[i].pc], -1) << "listed twice, or in both width lists: " << std::hex << d->widths[i].pc;
    width[d->widths[i].pc] = d->widths[i].m;
  }
  for (size_t i = 0; i < d->policy_count; ++i) {
    EXPECT_TRUE(known(d->policies[i].pc));
    EXPECT_EQ(policy[d->policies[i].pc]++, 0);
  }
  EXPECT_TRUE(KvLandOwns(0x9E8D));
  EXPECT_FALSE(KvLandOwns(0x9E62));
  EXPECT_FALSE(KvLandOwns(0x849E));  // reached only from inside a call
  // Another routine: disabled, one line, every call 0.
  std::vector<uint8_t> other = image;
  other[kvtest::LoRomBuilder::Offset(3, 0x9DA1)] = 0x01;  // LDA #$0001 becomes LDA #$01 + ORA...
  other[kvtest::LoRomBuilder::Offset(3, 0x9D9B)] = 0x00;  // REP #$00: the routine stays 8-bit
  testing::internal::CaptureStderr();
  KvDispatchBindRom(other.data(), uint32_t(other.size()));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[kernel decode] Land disabled"), std::string::npos);
  EXPECT_FALSE(KvLandEnabled());
  KvWorld *w = simtest::FreshWorld(1);
  PrepareWorld(w, kBlocks[0], 1);
  GuestRun r(image, w, kBlocks[0], 0x9CDF, 1);
  EXPECT_EQ(KvLandStep(w, r.cpu.get(), r.bus.wram.data(), 100000), 0u);
  KvDispatchBindRom(image.data(), uint32_t(image.size()));
  EXPECT_TRUE(KvLandEnabled());
}

TEST_F(LandKernel, MatchesTheExecutorAtEveryBudget) {
  KvWorld *ref = simtest::FreshWorld(1);
  KvWorld *run = simtest::FreshSecondWorld(1);
  for (const Block &b : kBlocks) {
    SCOPED_TRACE(b.what);
    PrepareWorld(ref, b, 7);
    GuestRun host(image, ref, b, 0x9CDF, 7);
    Host(host, 0x9C3E);
    if (HasFailure()) return;
    const uint32_t step = b.cls >= 3 ? 7 : 1;
    // Where the stage does a tile of 698 and up, the cycles part from this routine's: those
    // blocks run in single steps only (no stage), the others at every budget.
    const uint32_t last = Short(b) ? 0 : uint32_t(host.cycles) + 20;
    // The run's world is prepared once; each budget restores what the routine changes (the
    // header's cursors and the block's cells of fields 0, 13 and 15).
    PrepareWorld(run, b, 7);
    const uint32_t W = KvWorldWidth(run), half = uint32_t(b.r) * (W / 2) + b.c;
    const uint32_t quarter = uint32_t(b.r / 2) * (W / 4) + b.c / 2;
    uint8_t header[80];
    std::memcpy(header, run, 80);
    const uint8_t f0 = run->fields[0][half], f13 = run->fields[13][half], f15 = run->fields[15][quarter];
    for (uint32_t budget = 0; budget <= last; budget += budget < 40 ? 1 : step) {
      SCOPED_TRACE(testing::Message() << "budget " << budget);
      std::memcpy(static_cast<void *>(run), header, 80);
      run->fields[0][half] = f0;
      run->fields[13][half] = f13;
      run->fields[15][quarter] = f15;
      GuestRun k(image, run, b, 0x9CDF, 7);
      uint64_t native = 0;
      for (int n = 0; n < 800 && k.cpu->pc != 0x9C3E; ++n) {
        const Interp816 before = *k.cpu;
        uint32_t c = budget ? KvLandStep(run, k.cpu.get(), k.bus.wram.data(), budget)
                            : KvLandInstructionStep(run, k.cpu.get(), k.bus.wram.data());
        ASSERT_LE(c, budget ? budget : 12u);
        native += c;
        if (!c) {
          kvtest::ExpectSameRecord(before, *k.cpu);
          c = k.HostStep(image);
          ASSERT_GT(c, 0u) << std::hex << k.cpu->pc;
        }
        k.cycles += c;
      }
      ASSERT_EQ(k.cpu->pc, 0x9C3E);
      EXPECT_EQ(k.cycles, host.cycles);
      if (budget == 0 || budget >= 12) {
        EXPECT_GT(native, 0u);
      }
      Interp816 expected = *host.cpu;
      expected.user = k.cpu->user;
      kvtest::ExpectSameRecord(expected, *k.cpu);
      EXPECT_EQ(0, std::memcmp(host.bus.wram.data(), k.bus.wram.data(), k.bus.wram.size()));
      EXPECT_EQ(0, std::memcmp(run, ref, 80));
      EXPECT_EQ(run->fields[0][half], ref->fields[0][half]);
      EXPECT_EQ(run->fields[13][half], ref->fields[13][half]);
      EXPECT_EQ(run->fields[15][quarter], ref->fields[15][quarter]);
      if (HasFailure()) return;
    }
    EXPECT_TRUE(simtest::SameWorld(ref, run));
  }
}

// The land stage's steps against the same routine run by the host.
TEST_F(LandKernel, StageStepsMatchTheExecutor) {
  KvWorld *ref = simtest::FreshWorld(1);
  KvWorld *run = simtest::FreshSecondWorld(1);
  struct Step {
    const char *what;
    uint16_t from, to;
    uint32_t (*fn)(KvWorld *, Interp816 *, uint8_t *, uint32_t);
  };
  const Step steps[] = {
      {"whole block", 0x9CDF, 0x9DC9, land_value_cell},
      {"first half", 0x9CDF, 0x9D30, land_value_begin},
      {"empty terrain", 0x9CDF, 0x9DC9, empty_terrain_cell},
  };
  for (const Block &b : kBlocks) {
    for (const Step &s : steps) {
      SCOPED_TRACE(testing::Message() << b.what << ", " << s.what);
      PrepareWorld(ref, b, 9);
      PrepareWorld(run, b, 9);
      GuestRun host(image, ref, b, s.from, 9), k(image, run, b, s.from, 9);
      const uint32_t n = s.fn(run, k.cpu.get(), k.bus.wram.data(), 100000);
      if (!n) continue;  // empty terrain only takes empty blocks
      EXPECT_EQ(k.cpu->pc, s.to);
      Host(host, s.to);
      EXPECT_EQ(n, host.cycles + Short(b));
      ExpectSame(host, k);
      // The second half from where the host left the first.
      if (s.to == 0x9D30) {
        GuestRun h2(image, ref, b, 0x9D30, 9);
        h2.bus.wram = host.bus.wram;
        *h2.cpu = *host.cpu;
        h2.cpu->user = &h2.host;
        const uint32_t predicted = land_value_finish_cycles(run, k.cpu.get(), k.bus.wram.data());
        EXPECT_EQ(land_value_resume(run, k.cpu.get(), k.bus.wram.data(), predicted), predicted);
        Host(h2, 0x9DC9);
        EXPECT_EQ(predicted, h2.cycles);
        ExpectSame(h2, k);
      }
      if (HasFailure()) return;
    }
    // The density loop's call on the 240 x 200 world, up to the loop code at $9C40.
    if (b.cls == 1) {
      PrepareWorld(ref, b, 9);
      PrepareWorld(run, b, 9);
      GuestRun host(image, ref, b, 0x9C3B, 9), k(image, run, b, 0x9C3B, 9);
      host.cpu->sp = k.cpu->sp = 0x1F02;
      const uint32_t n = land_value_call(run, k.cpu.get(), k.bus.wram.data(), 100000);
      EXPECT_EQ(k.cpu->pc, 0x9C40);
      Host(host, 0x9C40);
      EXPECT_EQ(n, host.cycles + Short(b));
      ExpectSame(host, k);
    }
  }
}

TEST_F(LandKernel, TileAndPollutionSubroutinesMatchTheExecutor) {
  KvWorld *ref = simtest::FreshWorld(1);
  KvWorld *run = simtest::FreshSecondWorld(1);
  PrepareWorld(ref, kBlocks[0], 3);
  PrepareWorld(run, kBlocks[0], 3);
  for (uint16_t pc : {uint16_t(0x9DCA), uint16_t(0x9E0C)}) {
    // Both ends of every range of the tile and pollution tables.
    for (uint32_t t : {0u,   1u,   39u,  40u,  47u,  48u,  63u,  64u,  79u,  80u,  95u,  96u,  126u, 127u,
                       128u, 508u, 509u, 580u, 581u, 614u, 615u, 630u, 631u, 646u, 647u, 697u, 698u, 702u,
                       703u, 774u, 775u, 776u, 783u, 784u, 785u, 851u, 852u, 867u, 868u, 869u, 1023u}) {
      SCOPED_TRACE(testing::Message() << std::hex << pc << " tile " << std::dec << t);
      GuestRun host(image, ref, kBlocks[0], pc, 3), k(image, run, kBlocks[0], pc, 3);
      // The tile subroutine drops the powered bit; the pollution subroutine gets the number.
      host.cpu->a = k.cpu->a = uint16_t(pc == 0x9DCA ? t | 0x8000 : t);
      host.cpu->mf = k.cpu->mf = 0;
      host.cpu->sp = k.cpu->sp = 0x1EF0;
      host.bus.wram[0x1EF1] = k.bus.wram[0x1EF1] = 0xFC;  // return to $9CFD
      host.bus.wram[0x1EF2] = k.bus.wram[0x1EF2] = 0x9C;
      const uint32_t n = KvWorldGuestLandStageStep(run, k.cpu.get(), k.bus.wram.data(), 100000);
      ASSERT_GT(n, 0u);
      Host(host, pc == 0x9DCA ? 0x9E0B : 0x9CFD);
      EXPECT_EQ(n, host.cycles + Short(t));
      EXPECT_EQ(n, pc == 0x9DCA ? KvLandTileCycles(t, false) : n);
      Interp816 expected = *host.cpu;
      expected.user = k.cpu->user;
      kvtest::ExpectSameRecord(expected, *k.cpu);
      EXPECT_EQ(0, std::memcmp(host.bus.wram.data(), k.bus.wram.data(), 0x2000));
      if (HasFailure()) return;
    }
  }
}

// The guest window follows a long-indexed field access whose index carries the address
// past $7F:FFFF (field 2 at $7F:8270 + 36,200 on a 480 x 400 world).
TEST_F(LandKernel, WindowFollowsALongIndexPastTheBank) {
  KvWorld *w = simtest::FreshWorld(2);
  w->active = 1;
  w->fields[2][36200] = 0xA5;
  Interp816 cpu{};
  cpu.k = cpu.db = 3;
  cpu.pc = 0x9D7D;  // SBC $7F8270,X
  cpu.x = 36200;
  cpu.mf = 1;
  KvWorldGuest window{};
  KvWorldGuestBegin(&window, w, &cpu, image.data(), uint32_t(image.size()));
  uint8_t v = 0;
  ASSERT_TRUE(KvWorldGuestRead(&window, 0x7F8270 + 36200, &v));
  EXPECT_EQ(v, 0xA5);
}

}  // namespace
