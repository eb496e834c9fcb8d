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
    KvKernelSetPredecoded(true);
    KvKernelSetTranslated(KvSwitchOn(KvSw("KV_KERNEL_TRANSLATE")));  // as the switch has it
    KvKernelRelease(&kernel);
    KvProgramEnable(false);
    KvProgramForgetImage();
  }
  KvKernelDescriptor Descriptor(const std::vector<uint16_t> &entries, const std::vector<uint8_t> &entry_m,
                                uint16_t s_min, uint16_t s_max, uint16_t d_max) const {
    KvKernelDescriptor d{};
    d.name = "Lockstep";
    d.bank = 3;
    d.owned = kRange;
    d.owned_count = 1;
    d.entries = entries.data();
    d.entry_m = entry_m.data();
    d.entry_count = entries.size();
    d.d_min = 0x0000, d.d_max = d_max;
    d.s_min = s_min, d.s_max = s_max;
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

}  // namespace
