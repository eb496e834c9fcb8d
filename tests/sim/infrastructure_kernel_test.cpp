// The infrastructure kernel: its descriptor's lint, the bind that disables it on an image
// without the routines or one too short, and its window sites (table reads, long loads
// and stores) on a synthetic image with such instructions at their real addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/world/guest_runtime.h"
#include "sim/kernels/engine/engine_translate.h"
#include "sim/kernels/infrastructure.h"
#include "sim/kernels/kernel_services.h"
#include "base/env_switch.h"
#include "sim_test_util.h"
#include "support/guest_bus.h"
#include "support/lorom.h"

namespace {

TEST(InfrastructureKernel, DescriptorLint) {
  const KvKernelDescriptor *d = KvInfrastructureDescriptor();
  EXPECT_EQ(322u, d->expected_sites);  // the routines' 320 and the block-index subroutine's 2
  EXPECT_EQ(40u, d->policy_count);     // 32 window sites, 7 draws and the block-index hook
  std::set<uint16_t> seen;
  size_t m1 = 0;
  for (size_t i = 0; i < d->width_count; ++i) {
    EXPECT_TRUE(KvInfrastructureOwns(d->widths[i].pc)) << std::hex << d->widths[i].pc;
    EXPECT_TRUE(seen.insert(d->widths[i].pc).second) << "listed twice (or with both widths): " << std::hex
                                                     << d->widths[i].pc;
    m1 += d->widths[i].m;
  }
  EXPECT_EQ(5u, m1);
  EXPECT_EQ(59u, d->width_count - m1);  // 64 accumulator-immediate sites in all
  seen.clear();
  // The block-index subroutine is decoded beside the routines, not owned: a run reaches it
  // only through its call.
  ASSERT_EQ(2u, d->extra_count);
  for (size_t i = 0; i < d->extra_count; ++i) EXPECT_FALSE(KvInfrastructureOwns(d->extra[i].first));
  for (size_t i = 0; i < d->policy_count; ++i) {
    const uint16_t pc = d->policies[i].pc;
    EXPECT_TRUE(KvInfrastructureOwns(pc) || (pc == 0xA29A && d->policies[i].kind == KV_POLICY_HOOK_SUBROUTINE))
        << std::hex << pc;
    EXPECT_TRUE(seen.insert(pc).second) << std::hex << pc;
  }
  for (size_t i = 0; i < d->entry_count; ++i) EXPECT_TRUE(KvInfrastructureOwns(d->entries[i]));
  for (uint32_t pc : {0xA493u, 0xA6B7u, 0xA70Cu, 0xA7DFu}) EXPECT_TRUE(KvInfrastructureOwns(pc)) << std::hex << pc;
  for (uint32_t pc : {0xA492u, 0xA6B8u, 0xA70Bu, 0xA7E0u, 0xA29Au, 0x907Eu}) EXPECT_FALSE(KvInfrastructureOwns(pc));
}

TEST(InfrastructureKernel, ImagesWithoutTheRoutinesDisableIt) {
  KvKernel kernel{};
  const std::vector<uint8_t> blank = kvtest::LoRomBuilder(512 * 1024, 0xEA).Build();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(KvKernelBind(&kernel, KvInfrastructureDescriptor(), blank.data(), uint32_t(blank.size())));
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_NE(line.find("[kernel decode] Infrastructure disabled"), std::string::npos) << line;
  const std::vector<uint8_t> short_image(0x1A000, 0xEA);  // ends inside bank 3, before $A493
  testing::internal::CaptureStderr();
  EXPECT_FALSE(KvKernelBind(&kernel, KvInfrastructureDescriptor(), short_image.data(), uint32_t(short_image.size())));
  testing::internal::GetCapturedStderr();
  Interp816 cpu{};
  cpu.k = cpu.db = 3;
  cpu.pc = 0xA493;
  std::vector<uint8_t> wram(0x20000);
  KvWorld *world = simtest::FreshWorld(2);
  world->active = 1;
  EXPECT_EQ(0u, KvKernelStep(&kernel, world, &cpu, wram.data(), short_image.data(), uint32_t(short_image.size()), 500));
  KvKernelRelease(&kernel);
}

constexpr uint16_t kEntries[] = {0xA4B3, 0xA514, 0xA536};
constexpr uint8_t kEntryM[] = {0, 0, 0};

struct InfrastructureSites : ::testing::Test {
  std::vector<uint8_t> image = kvtest::LoRomBuilder(512 * 1024, 0xEA)
                                   .Put(3, 0xA4B3, {0xB9, 0xEB, 0xC4, 0x60})        // LDA $C4EB,Y; RTS
                                   .Put(3, 0xA514, {0xAF, 0x00, 0x01, 0x7E, 0x60})  // LDA $7E0100; RTS
                                   .Put(3, 0xA536, {0x8F, 0x00, 0x01, 0x7E, 0x60})  // STA $7E0100; RTS
                                   .Put(3, 0xC4EB + 21, {0x34, 0x12})
                                   .Build();
  KvKernel kernel{};
  KvKernelDescriptor d{};
  std::vector<KvKernelPolicy> policies;
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000);
  Interp816 cpu{};
  KvWorld *world = nullptr;
  void SetUp() override {
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvProgramEnable(true);
    KvWorldGuestBindRom(image.data(), uint32_t(image.size()));
    d = *KvInfrastructureDescriptor();
    for (size_t i = 0; i < d.policy_count; ++i)
      for (uint16_t pc : kEntries)
        if (d.policies[i].pc == pc) policies.push_back(d.policies[i]);
    d.policies = policies.data();
    d.policy_count = policies.size();
    d.entries = kEntries;
    d.entry_m = kEntryM;
    d.entry_count = 3;
    d.extra_count = 0;  // the window sites alone
    d.width_count = 0;
    d.expected_sites = 6;
    ASSERT_TRUE(KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size())));
    world = simtest::FreshWorld(2);
    world->active = 1;
    cpu.k = cpu.db = 3;
    cpu.i = 1;
    cpu.sp = 0x1F00;
    cpu.dp = 0x0100;
  }
  void TearDown() override {
    KvKernelRelease(&kernel);
    simtest::ForgetGuestState();
  }
  uint32_t One() { return KvKernelInstructionStep(&kernel, world, &cpu, wram.data(), image.data(), uint32_t(image.size())); }
  uint32_t Run(uint32_t budget) {
    return KvKernelStep(&kernel, world, &cpu, wram.data(), image.data(), uint32_t(image.size()), budget);
  }
};

TEST_F(InfrastructureSites, TableReadGuardAndCost) {
  cpu.pc = 0xA4B3;
  cpu.y = 1024;
  EXPECT_EQ(0u, Run(100));
  EXPECT_EQ(0xA4B3, cpu.pc);
  cpu.y = 21;  // $EB + 21 crosses the page
  EXPECT_EQ(0u, Run(5));
  EXPECT_EQ(6u, One());
  EXPECT_EQ(0xA4B6, cpu.pc);
  EXPECT_EQ(0x1234, cpu.a);
  EXPECT_EQ(6, cpu.cyclesUsed);
  cpu.pc = 0xA4B3;
  cpu.mf = 1;
  cpu.a = 0xAB00;
  EXPECT_EQ(5u, One());
  EXPECT_EQ(0xAB34, cpu.a);
}

TEST_F(InfrastructureSites, LongAccessesOutsideTheWorld) {
  wram[0x0100] = 0x77;
  wram[0x0101] = 0x66;
  cpu.pc = 0xA514;
  cpu.a = 0x5555;
  EXPECT_EQ(6u, One());  // no backing bytes: 0, nothing read from work RAM
  EXPECT_EQ(0, cpu.a);
  EXPECT_EQ(1, cpu.z);
  EXPECT_EQ(0xA518, cpu.pc);
  cpu.pc = 0xA514;
  cpu.mf = 1;
  cpu.a = 0x5555;
  EXPECT_EQ(5u, One());
  EXPECT_EQ(0x5500, cpu.a);
  EXPECT_EQ(1, cpu.z);
  EXPECT_EQ(0, cpu.n);
  cpu.pc = 0xA536;
  cpu.mf = 0;
  cpu.a = 0x1111;
  EXPECT_EQ(6u, One());  // an inactive window stores nothing
  EXPECT_EQ(0xA53A, cpu.pc);
  EXPECT_EQ(0x77, wram[0x0100]);
  EXPECT_EQ(0x66, wram[0x0101]);
}

// The table reads the threaded run performs itself (where the native would perform exactly
// the instruction) against the general path, which calls the native at every one: reached
// by a chain from the NOPs before them, at both widths, with Y at the native's limit and
// past it, across a page and at the end of the bank, at every small budget.
constexpr uint16_t kReadEntries[] = {0xA4B0, 0xA5A1, 0xA75D};
constexpr uint8_t kReadEntryM[] = {0, 0, 0};

struct InfrastructureTableReads : ::testing::Test {
  std::vector<uint8_t> image =
      kvtest::LoRomBuilder(512 * 1024, 0x00)
          .Put(3, 0xA4B0, {0xEA, 0xEA, 0xEA, 0xB9, 0xEB, 0xC4, 0x60})  // NOP x3; LDA $C4EB,Y; RTS
          .Put(3, 0xA5A1, {0xEA, 0xEA, 0xEA, 0xD9, 0xF0, 0x80, 0x60})  // NOP x3; CMP $80F0,Y; RTS
          .Put(3, 0xA75D, {0xEA, 0xEA, 0xEA, 0x79, 0xF0, 0xFF, 0x60})  // NOP x3; ADC $FFF0,Y; RTS
          .Build();
  KvKernel kernel{};
  KvKernelDescriptor d{};
  std::vector<KvKernelPolicy> policies;
  KvWorld *world = nullptr;
  void SetUp() override {
    // The tables' bytes (bank 3 from the operands on).
    for (uint32_t table : {0xC4EBu, 0x80F0u, 0xFFF0u})
      for (uint32_t at = table; at < table + 1100 && at <= 0xFFFF; ++at)
        image[0x18000 + at - 0x8000] = uint8_t(at * 13 + (at >> 8));
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvProgramEnable(true);
    KvWorldGuestBindRom(image.data(), uint32_t(image.size()));
    d = *KvInfrastructureDescriptor();
    for (size_t i = 0; i < d.policy_count; ++i)
      for (uint16_t pc : {0xA4B3, 0xA5A4, 0xA760})
        if (d.policies[i].pc == pc) policies.push_back(d.policies[i]);
    ASSERT_EQ(3u, policies.size());
    d.policies = policies.data();
    d.policy_count = policies.size();
    d.entries = kReadEntries;
    d.entry_m = kReadEntryM;
    d.entry_count = 3;
    d.extra_count = 0;  // the window sites alone
    d.width_count = 0;
    d.expected_sites = 15;
    ASSERT_TRUE(KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size())));
    world = simtest::FreshWorld(2);
    world->active = 1;
  }
  void TearDown() override {
    KvKernelSetPredecoded(true);
    KvKernelRelease(&kernel);
    simtest::ForgetGuestState();
  }
};

TEST_F(InfrastructureTableReads, ThreadedReadsMatchTheNative) {
  struct Case {
    uint16_t entry, y;
  };
  const Case cases[] = {
      {0xA4B0, 0},  {0xA4B0, 20},  {0xA4B0, 21},  {0xA4B0, 1023}, {0xA4B0, 1024}, {0xA4B0, 0xFFFF},
      {0xA5A1, 15}, {0xA5A1, 16},  {0xA5A1, 300}, {0xA5A1, 1024}, {0xA760, 0},    {0xA760, 13},
      {0xA760, 14}, {0xA760, 15},  {0xA760, 16},  {0xA760, 1023},
  };
  const std::vector<uint8_t> wram(0x20000);
  uint32_t past = 0;
  for (const Case &k : cases)
    for (uint8_t m : {0, 1})
      for (uint16_t a : {0x0000, 0x8081, 0xFFFF})
        for (uint32_t budget = 1; budget <= 40; ++budget) {
          SCOPED_TRACE(testing::Message() << std::hex << "entry " << k.entry << " y " << k.y << " m " << int(m)
                                          << " a " << a << std::dec << " budget " << budget);
          Interp816 start{};
          start.k = start.db = 3;
          start.i = 1;
          start.sp = 0x1F00;
          start.dp = 0x0100;
          start.pc = k.entry;
          start.y = k.y;
          start.a = a;
          start.mf = m;
          start.c = a & 1;
          Interp816 on = start, off = start;
          std::vector<uint8_t> wram_on = wram, wram_off = wram;
          KvKernelSetPredecoded(true);
          const uint32_t c_on =
              KvKernelStep(&kernel, world, &on, wram_on.data(), image.data(), uint32_t(image.size()), budget);
          KvKernelSetPredecoded(false);
          const uint32_t c_off =
              KvKernelStep(&kernel, world, &off, wram_off.data(), image.data(), uint32_t(image.size()), budget);
          EXPECT_EQ(c_on, c_off);
          kvtest::ExpectSameRecord(off, on);
          EXPECT_EQ(wram_on, wram_off);
          if (on.pc == 1 || on.pc == k.entry + 6) ++past;  // the read performed (and its RTS)
          if (HasFailure()) return;
        }
  EXPECT_GT(past, 0u);
}


// The long loads and stores through the world window (map and field arrays in bank $7F, at
// each cursor the window rebuilds an index around: map, block indexes, cell bits; and a
// bank-$7E load the window opens the general way), which the translated code performs itself,
// against the general path, which calls the native at every one: reached from the NOPs before
// them (a translated stretch), at both widths, for indexes inside, at the edge of and outside
// the arrays (at their last byte and word), on classes 2 and 3 and an inactive world, at every
// small budget (X $13FD: a word store across two tile chunks). Work RAM, the CPU record, the world's bytes and the tile
// chunks a store marks must agree; the map's also while no reader tracks the world (stored
// without a mark).
constexpr uint16_t kLongEntries[] = {0xA511, 0xA533, 0xA55A, 0xA577, 0xA5A5, 0xA615, 0xA5C2, 0xA62B};
constexpr uint8_t kLongEntryM[] = {0, 0, 0, 0, 0, 0, 0, 0};

struct InfrastructureLongAccesses : ::testing::Test {
  std::vector<uint8_t> image =
      kvtest::LoRomBuilder(512 * 1024, 0x00)
          .Put(3, 0xA511, {0xEA, 0xEA, 0xEA, 0xBF, 0xF0, 0x02, 0x7F, 0x60})  // LDA $7F02F0,X (map, a row on)
          .Put(3, 0xA533, {0xEA, 0xEA, 0xEA, 0x9F, 0x02, 0x02, 0x7F, 0x60})  // STA $7F0202,X (map)
          .Put(3, 0xA55A, {0xEA, 0xEA, 0xEA, 0xBF, 0x00, 0x6B, 0x7F, 0x60})  // LDA $7F6B00,X (field 0)
          .Put(3, 0xA577, {0xEA, 0xEA, 0xEA, 0x8F, 0x00, 0xA6, 0x7F, 0x60})  // STA $7FA600 (field 5)
          .Put(3, 0xA5A5, {0xEA, 0xEA, 0xEA, 0xAF, 0x00, 0x01, 0x7E, 0x60})  // LDA $7E0100 (general)
          .Put(3, 0xA615, {0xEA, 0xEA, 0xEA, 0xBF, 0x98, 0xA5, 0x7F, 0x60})  // LDA $7FA598,X (field 5)
          .Put(3, 0xA5C2, {0xEA, 0xEA, 0xEA, 0x9F, 0x74, 0xAB, 0x7F, 0x60})  // STA $7FAB74,X (field 6)
          .Put(3, 0xA62B, {0xEA, 0xEA, 0xEA, 0xBF, 0x62, 0xAE, 0x7F, 0x60})  // LDA $7FAE62,X (field 7)
          .Build();
  KvKernel kernel{};
  KvKernelDescriptor d{};
  std::vector<KvKernelPolicy> policies;
  KvWorld *world = nullptr;
  void SetUp() override {
    ASSERT_TRUE(KvProgramKeepImage(0, image.data(), image.size()));
    KvProgramEnable(true);
    KvWorldGuestBindRom(image.data(), uint32_t(image.size()));
    KvKernelSetTranslated(true);
    d = *KvInfrastructureDescriptor();
    for (size_t i = 0; i < d.policy_count; ++i)
      for (uint16_t pc : {0xA514, 0xA536, 0xA55D, 0xA57A, 0xA5A8, 0xA618, 0xA5C5, 0xA62E})
        if (d.policies[i].pc == pc) policies.push_back(d.policies[i]);
    ASSERT_EQ(8u, policies.size());
    d.policies = policies.data();
    d.policy_count = policies.size();
    d.entries = kLongEntries;
    d.entry_m = kLongEntryM;
    d.entry_count = 8;
    d.extra_count = 0;  // the window sites alone
    d.width_count = 0;
    d.expected_sites = 40;
    // Run on an inactive world too, so that the window sites' accesses are held to the
    // native's there (no bytes) rather than declined before them.
    d.needs_active_world = 0;
    ASSERT_TRUE(KvKernelBind(&kernel, &d, image.data(), uint32_t(image.size())));
    if (KvKernelTranslatorBuilt()) {
      ASSERT_TRUE(KvKernelTranslated(&kernel));
    }
    world = simtest::FreshWorld(3);
  }
  void TearDown() override {
    KvKernelSetPredecoded(true);
    KvKernelSetTranslated(KvSwitchOn(KvSw("KV_KERNEL_TRANSLATE")));
    KvKernelRelease(&kernel);
    simtest::ForgetGuestState();
  }
  // The bytes the stores can reach: the map's within 32 KB of its cursor (5,000 here), the
  // first bytes of field 5, field 6 within 32 KB of its block index (500 here).
  static constexpr size_t kTileBytes = 40000, kPowerBytes = 0x100, kScoreBytes = 34000;
  struct Bytes {
    std::vector<uint8_t> tiles, power, score;
    bool operator==(const Bytes &o) const { return tiles == o.tiles && power == o.power && score == o.score; }
  };
  Bytes Take() const {
    const uint8_t *t = reinterpret_cast<const uint8_t *>(world->tiles);
    return {std::vector<uint8_t>(t, t + kTileBytes), std::vector<uint8_t>(world->fields[5], world->fields[5] + kPowerBytes),
            std::vector<uint8_t>(world->fields[6], world->fields[6] + kScoreBytes)};
  }
  void Put(const Bytes &b) {
    std::copy(b.tiles.begin(), b.tiles.end(), reinterpret_cast<uint8_t *>(world->tiles));
    std::copy(b.power.begin(), b.power.end(), world->fields[5]);
    std::copy(b.score.begin(), b.score.end(), world->fields[6]);
  }
  // The tile chunks a run marked (their revisions moved on).
  std::vector<bool> Marks(const std::vector<uint64_t> &before) const {
    const uint64_t *r = KvWorldTileRevisions(world);
    std::vector<bool> marked(before.size());
    for (size_t i = 0; i < before.size(); ++i) marked[i] = r[i] != before[i];
    return marked;
  }
  std::vector<uint64_t> Revisions() const {
    const KvWorldGeometry g = KvWorldGeometryOf(world);
    const uint64_t *r = KvWorldTileRevisions(world);
    return std::vector<uint64_t>(r, r + size_t(2) * g.width * g.height / kKvWorldChunkBytes);
  }
};

TEST_F(InfrastructureLongAccesses, TranslatedAccessesMatchTheNative) {
  const uint64_t entered = KvKernelTranslatedEntries();
  const std::vector<uint8_t> wram(0x20000, 0x5A);
  uint32_t performed = 0, untracked_stores = 0;
  // Class 3 rebuilds field indexes around block indexes (the 8 x 8 one far enough from 0 that
  // its element size matters); class 2 takes them as they stand and has no map cursor.
  for (uint32_t cls : {3u, 2u}) {
    KvWorldSetClass(world, cls);
    world->tile_cursor[0] = cls == 3 ? 5000 : kKvWorldNoCursor;
    world->block_index[0] = 7000;
    world->block_index[1] = 500;
    world->block_index[2] = 20000;
    world->cells[4] = 100;
    world->cells[5] = 300;
    uint8_t *tiles = reinterpret_cast<uint8_t *>(world->tiles);
    const KvWorldGeometry g = KvWorldGeometryOf(world);
    for (size_t i = 0; i < size_t(2) * g.width * g.height; ++i) tiles[i] = uint8_t(i * 7 + (i >> 9));
    for (size_t i = 0; i < KvWorldFieldSizeWorld(world, 0); ++i) world->fields[0][i] = uint8_t(i * 11 + 3);
    for (uint32_t k : {5u, 6u, 7u})
      for (size_t i = 0; i < KvWorldFieldSizeWorld(world, k); ++i) world->fields[k][i] = uint8_t(i * (2 * k - 5) + k);
    const Bytes start = Take();
    for (uint8_t active : {1, 0}) {
      world->active = active;
      // Every site into the tracked world, the map's also into the world while no reader
      // tracks it (nothing to mark).
      std::vector<std::pair<bool, uint16_t>> runs;
      for (uint16_t entry : kLongEntries) runs.push_back({true, entry});
      if (active) runs.insert(runs.end(), {{false, uint16_t(0xA511)}, {false, uint16_t(0xA533)}});
      for (const auto &[tracked, entry] : runs)
        for (uint32_t x : {0x0000u, 0x0001u, 0x1388u, 0x13FDu, 0x1B57u, 0x7FFFu, 0x8000u, 0xFFFEu, 0xFFFFu,
                           KvWorldFieldSizeWorld(world, 5) - 2, KvWorldFieldSizeWorld(world, 5) - 1,
                           KvWorldFieldSizeWorld(world, 7) - 2, KvWorldFieldSizeWorld(world, 7) - 1})
          for (uint8_t m : {0, 1})
            for (uint32_t budget : {1u, 5u, 6u, 7u, 10u, 11u, 12u, 13u, 14u, 100u}) {
              // An inactive world maps no bytes at any index: a few indexes show it.
              if (!active && x != 0x0000u && x != 0x13FDu && x != 0xFFFFu) continue;
              SCOPED_TRACE(testing::Message() << "class " << cls << " active " << int(active) << " tracked "
                                              << tracked << std::hex << " entry "
                                              << entry << " x " << x << " m " << int(m) << std::dec << " budget "
                                              << budget);
              Interp816 c{};
              c.k = c.db = 3;
              c.i = 1;
              c.sp = 0x1F00;
              c.dp = 0x0100;
              c.pc = entry;
              c.x = uint16_t(x);
              c.a = uint16_t(0xC3A5 ^ x);
              c.mf = m;
              c.n = c.z = c.c = 1;
              Interp816 on = c, off = c;
              std::vector<uint8_t> wram_on = wram, wram_off = wram;
              std::vector<uint64_t> revisions = Revisions();
              if (!tracked) KvWorldTileRevisions(nullptr);
              KvKernelSetPredecoded(true);
              const uint32_t c_on =
                  KvKernelStep(&kernel, world, &on, wram_on.data(), image.data(), uint32_t(image.size()), budget);
              const Bytes after_on = Take();
              const std::vector<bool> marks_on = tracked ? Marks(revisions) : std::vector<bool>();
              Put(start);
              revisions = Revisions();
              if (!tracked) KvWorldTileRevisions(nullptr);
              KvKernelSetPredecoded(false);
              const uint32_t c_off =
                  KvKernelStep(&kernel, world, &off, wram_off.data(), image.data(), uint32_t(image.size()), budget);
              EXPECT_EQ(c_on, c_off);
              kvtest::ExpectSameRecord(off, on);
              EXPECT_EQ(wram_on, wram_off);
              EXPECT_TRUE(after_on == Take());
              if (tracked) {
                EXPECT_EQ(marks_on, Marks(revisions));
              } else if (after_on.tiles != start.tiles) {
                ++untracked_stores;
              }
              Put(start);
              if (on.pc != entry && on.pc != entry + 3) ++performed;  // the access performed
              if (HasFailure()) return;
            }
    }
  }
  EXPECT_GT(performed, 0u);
  EXPECT_GT(untracked_stores, 0u);
  if (KvKernelTranslatorBuilt()) {
    EXPECT_GT(KvKernelTranslatedEntries(), entered);
  }
}

}  // namespace
