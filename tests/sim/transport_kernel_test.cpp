// The transport kernel: its descriptor's lint, the bind that disables it on an image
// without the routine or one too short, and its own sites (the map-bounds compares against
// the world's size, the native neighbour step) on a synthetic image with the routine's
// bounds subroutine at its real address.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/world/guest_runtime.h"
#include "sim/world/guest_window.h"
#include "sim/kernels/engine/engine.h"
#include "sim/kernels/engine/engine_translate.h"
#include "sim/kernels/kernel_services.h"
#include "sim/kernels/transport.h"
#include "sim/stages/network_steps.h"
#include "kernel_differential.h"
#include "sim_test_util.h"
#include "support/guest_bus.h"
#include "support/lorom.h"

namespace {

bool Inside(const KvKernelDescriptor *d, uint16_t pc) {
  for (size_t i = 0; i < d->owned_count; ++i)
    if (pc >= d->owned[i].first && pc <= d->owned[i].last) return true;
  return false;
}

TEST(TransportKernel, DescriptorLint) {
  const KvKernelDescriptor *d = KvTransportDescriptor();
  EXPECT_EQ(273u, d->expected_sites);
  std::set<uint16_t> widths, policies;
  size_t m1 = 0;
  for (size_t i = 0; i < d->width_count; ++i) {
    EXPECT_TRUE(Inside(d, d->widths[i].pc)) << std::hex << d->widths[i].pc;
    EXPECT_TRUE(widths.insert(d->widths[i].pc).second) << "listed twice (or with both widths): " << std::hex
                                                       << d->widths[i].pc;
    m1 += d->widths[i].m;
  }
  EXPECT_EQ(7u, m1);
  EXPECT_EQ(35u, d->width_count - m1);
  for (size_t i = 0; i < d->policy_count; ++i) {
    EXPECT_TRUE(Inside(d, d->policies[i].pc)) << std::hex << d->policies[i].pc;
    EXPECT_TRUE(policies.insert(d->policies[i].pc).second) << std::hex << d->policies[i].pc;
  }
  for (size_t i = 0; i < d->extra_count; ++i) EXPECT_TRUE(Inside(d, d->extra[i].first));
  for (size_t i = 0; i < d->entry_count; ++i) EXPECT_TRUE(Inside(d, d->entries[i]));
  for (size_t i = 0; i < d->owned_count; ++i)
    for (size_t j = i + 1; j < d->owned_count; ++j)
      EXPECT_TRUE(d->owned[i].last < d->owned[j].first || d->owned[j].last < d->owned[i].first) << i << " " << j;
  // Owns: the four ranges and the seven shared subroutine sites, nothing between.
  for (uint32_t pc : {0xB1A5u, 0xB2BDu, 0xB2D6u, 0xB36Fu, 0xB370u, 0xB3A4u, 0xB3E8u, 0xB401u, 0xB42Eu, 0x849Eu,
                      0x84C3u, 0x8FF4u, 0x9034u, 0xA29Au, 0xA2B8u})
    EXPECT_TRUE(KvTransportOwns(pc)) << std::hex << pc;
  for (uint32_t pc : {0xB1A4u, 0xB2BEu, 0xB371u, 0xB3A3u, 0xB3E9u, 0xB400u, 0xB42Fu, 0x907Eu, 0x1B370u})
    EXPECT_FALSE(KvTransportOwns(pc)) << std::hex << pc;
}

TEST(TransportKernel, ImagesWithoutTheRoutineDisableIt) {
  KvKernel kernel{};
  const std::vector<uint8_t> blank = kvtest::LoRomBuilder(512 * 1024, 0xEA).Build();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(KvKernelBind(&kernel, KvTransportDescriptor(), blank.data(), uint32_t(blank.size())));
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_NE(line.find("[kernel decode] Transport disabled"), std::string::npos) << line;
  EXPECT_EQ(1, std::count(line.begin(), line.end(), '\n'));
  // An image that ends before bank 3: nothing read past it, the kernel declines.
  const std::vector<uint8_t> short_image(0x18000, 0xEA);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(KvKernelBind(&kernel, KvTransportDescriptor(), short_image.data(), uint32_t(short_image.size())));
  testing::internal::GetCapturedStderr();
  Interp816 cpu{};
  cpu.k = cpu.db = 3;
  cpu.pc = 0xB1A5;
  std::vector<uint8_t> wram(0x20000);
  KvWorld *world = simtest::FreshWorld(2);
  world->active = 1;
  EXPECT_EQ(0u, KvKernelStep(&kernel, world, &cpu, wram.data(), short_image.data(), uint32_t(short_image.size()), 500));
  KvKernelRelease(&kernel);
}

// The map-bounds subroutine as the routine has it, and a placeholder at the neighbour
// subroutine's entry (its body is the native step).
const std::vector<uint8_t> kBounds = {
    0xC9, 0xF0,  // B420 CMP #$F0
    0xB0, 0x08,  // B422 BCS $B42C
    0xEB,        // B424 XBA
    0xC9, 0xC8,  // B425 CMP #$C8
    0xB0, 0x03,  // B427 BCS $B42C
    0xA9, 0x01,  // B429 LDA #$01
    0x60,        // B42B RTS
    0xA9, 0x00,  // B42C LDA #$00
    0x60,        // B42E RTS
};

constexpr uint16_t kEntries[] = {0xB420, 0xB370};
constexpr uint8_t kEntryM[] = {1, 0};
constexpr KvKernelWidth kWidths[] = {{0xB420, 1}, {0xB425, 1}, {0xB429, 1}, {0xB42C, 1}};

struct TransportSites : ::testing::Test {
  std::vector<uint8_t> image =
      kvtest::LoRomBuilder(512 * 1024, 0xEA).Put(3, 0xB420, kBounds).Put(3, 0xB370, {0x60}).Build();
  KvKernel kernel{};
  KvKernelDescriptor d{};
  std::vector<KvKernelPolicy> policies;
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000);
  Interp816 cpu{};
  void SetUp() override {
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvProgramEnable(true);
    KvWorldGuestBindRom(image.data(), uint32_t(image.size()));
    // The kernel's own descriptor cut down to the sites of the synthetic image.
    d = *KvTransportDescriptor();
    for (size_t i = 0; i < d.policy_count; ++i)
      if (d.policies[i].pc == 0xB420 || d.policies[i].pc == 0xB425 || d.policies[i].pc == 0xB370)
        policies.push_back(d.policies[i]);
    d.policies = policies.data();
    d.policy_count = policies.size();
    d.entries = kEntries;
    d.entry_m = kEntryM;
    d.entry_count = 2;
    d.extra_count = 0;
    d.widths = kWidths;
    d.width_count = 4;
    d.expected_sites = 10;
    ASSERT_TRUE(KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size())));
  }
  void TearDown() override {
    KvKernelRelease(&kernel);
    simtest::ForgetGuestState();
  }
  KvWorld *World(int cls) {
    KvWorld *w = simtest::FreshWorld(cls);
    w->active = 1;
    cpu = Interp816{};
    cpu.k = cpu.db = 3;
    cpu.i = 1;
    cpu.sp = 0x1F00;
    cpu.dp = 0x0100;
    wram[0x1F01] = 0x3D;  // returns to $03:B33E
    wram[0x1F02] = 0xB3;
    return w;
  }
};

TEST_F(TransportSites, BoundsCompareOnLargerWorlds) {
  struct Case {
    int cls;
    uint16_t anchor;
    uint16_t pc;
    uint16_t a;
    uint32_t cycles;
    uint8_t c, z;
    uint16_t end;
  };
  const Case cases[] = {
      {3, 700, 0xB420, 0x00C0, 2, 0, 0, 0xB424},  // column 704 of 960
      {3, 955, 0xB420, 0x00C0, 3, 1, 1, 0xB42C},  // column 960: the bound itself
      {3, 2, 0xB420, 0x00FE, 3, 1, 0, 0xB42C},    // column -2
      {2, 390, 0xB425, 0x0091, 3, 1, 0, 0xB42C},  // row 401 of 400
      {2, 300, 0xB425, 0x0030, 2, 0, 0, 0xB429},  // row 304
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.anchor);
    KvWorld *w = World(k.cls);
    w->cells[4] = w->cells[5] = k.anchor;
    cpu.pc = k.pc;
    cpu.mf = 1;
    cpu.a = k.a;
    EXPECT_EQ(0u, KvKernelStep(&kernel, w, &cpu, wram.data(), image.data(), uint32_t(image.size()), k.cycles - 1));
    EXPECT_EQ(k.pc, cpu.pc);
    EXPECT_EQ(k.cycles, KvKernelInstructionStep(&kernel, w, &cpu, wram.data(), image.data(), uint32_t(image.size())));
    EXPECT_EQ(k.end, cpu.pc);
    EXPECT_EQ(k.c, cpu.c);
    EXPECT_EQ(k.z, cpu.z);
    EXPECT_EQ(0, cpu.n);
  }
  // With 16-bit A the compare is not taken.
  KvWorld *w = World(3);
  cpu.pc = 0xB420;
  cpu.mf = 0;
  EXPECT_EQ(0u, KvKernelStep(&kernel, w, &cpu, wram.data(), image.data(), uint32_t(image.size()), 100));
  // On the 240 x 200 world the compare is the game's: CMP #$F0, then the BCS.
  w = World(1);
  cpu.pc = 0xB420;
  cpu.mf = 1;
  cpu.a = 0x00F5;
  EXPECT_EQ(2u, KvKernelInstructionStep(&kernel, w, &cpu, wram.data(), image.data(), uint32_t(image.size())));
  EXPECT_EQ(0xB422, cpu.pc);
  EXPECT_EQ(1, cpu.c);
}

// The compares where the game's byte lies exactly 128 above the anchor's (column 62 with
// $BE is column 190, not -66), and with an anchor past 32,767 (a 16-bit cell: column 65,541,
// not 5): the kernel, translated and on the engine, goes as the world hook's compare and the
// executor go, at every budget. Each case is entered at its compare and at the instruction
// before it (the NOP at $B41F, the XBA at $B424), where the translated code performs the
// compare inside its stretch. At budget 5 from $B420 (column 62, $BE) both are at the row
// compare, $B425, after the BCS not taken and the XBA.
TEST_F(TransportSites, BoundsCompareAtTheTieMatchesTheExecutor) {
  struct Case {
    int cls;
    uint16_t anchor;
    uint16_t pc;
    uint16_t a;
  };
  const Case cases[] = {
      {2, 62, 0xB420, 0x00BE},      // column 190
      {2, 127, 0xB420, 0x00FF},     // column 255
      {3, 62, 0xB425, 0x00BE},      // row 190
      {3, 0, 0xB425, 0x0080},       // row 128
      {2, 0xFFFF, 0xB420, 0x0005},  // column 65,541
      {2, 200, 0xB420, 0x0048},     // column 72: 128 below the anchor
      {3, 700, 0xB420, 0xBEBC},     // column 700 and row 190 around 700: row 702
  };
  // The descriptor with the instructions before the compares as entries too.
  static constexpr uint16_t kTieEntries[] = {0xB41F, 0xB420, 0xB424, 0xB425, 0xB370};
  static constexpr uint8_t kTieEntryM[] = {1, 1, 1, 1, 0};
  KvKernelDescriptor tie = d;
  tie.entries = kTieEntries;
  tie.entry_m = kTieEntryM;
  tie.entry_count = 5;
  tie.expected_sites = 11;
  const uint32_t size = uint32_t(image.size());
  for (bool translated : {true, false}) {
    KvKernelSetTranslated(translated);
    KvKernelRelease(&kernel);
    kernel = KvKernel{};
    ASSERT_TRUE(KvKernelBind(&kernel, &tie, image.data(), size));
    EXPECT_EQ(translated && KvKernelTranslatorBuilt(), KvKernelTranslated(&kernel));
    auto step = [&](simtest::Routine &r, uint32_t budget) {
      uint8_t *ram = r.bus.wram.data();
      return budget ? KvKernelStep(&kernel, r.world, r.cpu.get(), ram, image.data(), size, budget)
                    : KvKernelInstructionStep(&kernel, r.world, r.cpu.get(), ram, image.data(), size);
    };
    for (const Case &k : cases) {
      KvWorld *w = World(k.cls);
      for (uint16_t pc : {uint16_t(k.pc - 1), k.pc}) {
        SCOPED_TRACE(testing::Message() << (translated ? "translated" : "engine") << ", class " << k.cls << ", anchor "
                                        << k.anchor << std::hex << ", A " << k.a << ", from " << pc);
        auto setup = [&](simtest::Routine &r) {
          r.world->cells[4] = r.world->cells[5] = k.anchor;
          r.cpu->mf = 1;
          // Before the row compare the XBA swaps the bytes: the row in A's low byte after it.
          r.cpu->a = pc == 0xB424 ? uint16_t(k.a << 8 | k.a >> 8) : k.a;
        };
        simtest::CompareWithExecutor(image, setup, w, pc, 0x0100, 0x1F00, step, simtest::EveryBudget(16));
        if (HasFailure()) break;
      }
      if (HasFailure()) break;
    }
    // Five cycles from $B420 reach $B425: the hook's compare costs nothing, the BCS 2, the XBA 3.
    KvWorld *w = World(2);
    simtest::Routine r(image, w, 0xB420, 0x0100, 0x1F00);
    w->cells[4] = w->cells[5] = 62;
    r.cpu->mf = 1;
    r.cpu->a = 0x00BE;
    EXPECT_EQ(5u, KvKernelStep(&kernel, w, r.cpu.get(), r.bus.wram.data(), image.data(), size, 5));
    EXPECT_EQ(0xB425, r.cpu->pc);
    EXPECT_EQ(0, r.cpu->c);
    if (HasFailure()) break;
  }
  KvKernelSetTranslated(true);
}

TEST_F(TransportSites, NeighbourStepOnlyInMultiMode) {
  KvWorld *w = World(2);
  w->cells[4] = 7;
  w->cells[5] = 9;
  wram[0x0B85] = 7;
  wram[0x0B86] = 9;
  cpu.pc = 0xB370;
  cpu.a = 1;
  const Interp816 before = cpu;
  EXPECT_EQ(0u, KvKernelInstructionStep(&kernel, w, &cpu, wram.data(), image.data(), uint32_t(image.size())));
  kvtest::ExpectSameRecord(before, cpu);
  EXPECT_EQ(0u, KvKernelStep(&kernel, w, &cpu, wram.data(), image.data(), uint32_t(image.size()), 64));
  EXPECT_EQ(65u, KvKernelStep(&kernel, w, &cpu, wram.data(), image.data(), uint32_t(image.size()), 500));
  EXPECT_EQ(0xB33E, cpu.pc);
  EXPECT_EQ(0x1F02, cpu.sp);
  // A neighbour outside the world ends the run at once.
  w = World(2);
  wram[0x0B85] = 0;
  wram[0x0B86] = 0;
  cpu.pc = 0xB370;
  cpu.a = 3;
  EXPECT_EQ(0u, KvKernelStep(&kernel, w, &cpu, wram.data(), image.data(), uint32_t(image.size()), 500));
  EXPECT_EQ(0xB370, cpu.pc);
}

}  // namespace
