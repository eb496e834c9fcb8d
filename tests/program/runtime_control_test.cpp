// Interrupt entry and the idle steps of WAI and STP through KvProgramControlStep and
// KvProgramExecute.
#include <vector>

#include <gtest/gtest.h>

#include "runtime_support.h"
#include "support/lorom.h"

namespace {

using kvrt::Bus;

std::vector<uint8_t> ControlImage() {
  return kvtest::LoRomBuilder(512 * 1024, 0xEA)
      .Put(6, 0x8000, {0xCB, 0xA9, 0x77})  // WAI; LDA #$77
      .Put(6, 0x9000, {0xDB})              // STP
      .NativeNmi(0xA000)
      .NativeIrq(0xB000)
      .Build();
}

class RuntimeControl : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    image_ = ControlImage();
    ASSERT_TRUE(kvrt::SelectProfile(GetParam(), image_));
  }
  void TearDown() override {
    kvrt::RestoreIdentityTable();
    KvProgramForgetImage();
  }
  std::vector<uint8_t> image_;
};

INSTANTIATE_TEST_SUITE_P(Profiles, RuntimeControl, testing::Range(0, 5), kvrt::ProfileParamName());

TEST_P(RuntimeControl, WaiIdlesUntilAnIrqAndAMaskedIrqResumesWithoutEntry) {
  Bus bus(image_);
  auto cpu = kvrt::MakeCpu(bus);
  cpu->k = 0x06;
  cpu->pc = 0x8000;
  EXPECT_EQ(KvProgramExecute(cpu.get()), 3u);  // WAI
  EXPECT_EQ(cpu->waiting, 1);
  const uint64_t control = KvProgramControlCalls();
  for (int n = 1; n <= 3; n++) {
    EXPECT_EQ(KvProgramExecute(cpu.get()), 1u);
    EXPECT_EQ(KvProgramControlCalls(), control + n);
    EXPECT_EQ(cpu->cyclesUsed, 0);
  }
  EXPECT_EQ(cpu->pc, 0x8001);
  cpu->irqWanted = 1;  // masked: i = 1
  EXPECT_EQ(KvProgramControlStep(cpu.get()), 0u);
  EXPECT_EQ(KvProgramExecute(cpu.get()), 2u);  // the LDA after the WAI
  EXPECT_EQ(cpu->waiting, 0);
  EXPECT_EQ(cpu->irqWanted, 1);
  EXPECT_EQ(cpu->a & 0xFF, 0x77);
  EXPECT_EQ(KvProgramControlCalls(), control + 3);
  EXPECT_TRUE(bus.writes.empty());
}

TEST_P(RuntimeControl, WaiEndsInAnUnmaskedIrq) {
  Bus bus(image_);
  auto cpu = kvrt::MakeCpu(bus);
  cpu->k = 0x06;
  cpu->pc = 0x8000;
  cpu->i = 0;
  ASSERT_EQ(KvProgramExecute(cpu.get()), 3u);
  cpu->irqWanted = 1;
  EXPECT_EQ(KvProgramExecute(cpu.get()), 8u);
  EXPECT_EQ(cpu->pc, 0xB000);
  EXPECT_EQ(cpu->k, 0);
  EXPECT_EQ(cpu->waiting, 0);
  EXPECT_EQ(cpu->irqWanted, 0);
  EXPECT_EQ(cpu->i, 1);
  // K, then the address after the WAI, then P.
  ASSERT_EQ(bus.writes.size(), 4u);
  EXPECT_EQ(bus.writes[0].second, 0x06);
  EXPECT_EQ(bus.writes[1].second, 0x80);
  EXPECT_EQ(bus.writes[2].second, 0x01);
}

TEST_P(RuntimeControl, StoppedCpuIdlesForEverAndKeepsItsNmi) {
  Bus bus(image_);
  auto cpu = kvrt::MakeCpu(bus);
  cpu->k = 0x06;
  cpu->pc = 0x9000;
  ASSERT_EQ(KvProgramExecute(cpu.get()), 3u);  // STP
  ASSERT_EQ(cpu->stopped, 1);
  const uint64_t control = KvProgramControlCalls();
  cpu->nmiWanted = 1;
  cpu->irqWanted = 1;
  cpu->i = 0;
  for (int n = 1; n <= 3; n++) {
    EXPECT_EQ(KvProgramExecute(cpu.get()), 1u);
    EXPECT_EQ(KvProgramControlCalls(), control + n);
  }
  cpu->nmiWanted = 0;
  EXPECT_EQ(KvProgramExecute(cpu.get()), 1u);
  cpu->irqWanted = 0;
  EXPECT_EQ(KvProgramExecute(cpu.get()), 1u);
  EXPECT_EQ(KvProgramControlCalls(), control + 5);
  EXPECT_FALSE(KvProgramAvailable(cpu.get()));
  EXPECT_EQ(cpu->pc, 0x9001);
  EXPECT_TRUE(bus.writes.empty());
}

TEST_P(RuntimeControl, NmiEntryPushesTheNativeFrameInBothModes) {
  struct Row {
    const char *name;
    uint8_t e;
    uint16_t sp;
    uint16_t pushes[4];
    uint16_t spAfter;
  };
  const Row rows[] = {
      {"emulation, SP $0100", 1, 0x0100, {0x0100, 0x01FF, 0x01FE, 0x01FD}, 0x01FC},
      {"native, SP $1FFF", 0, 0x1FFF, {0x1FFF, 0x1FFE, 0x1FFD, 0x1FFC}, 0x1FFB},
      {"native, SP $0001", 0, 0x0001, {0x0001, 0x0000, 0xFFFF, 0xFFFE}, 0xFFFD},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    Bus bus(image_);
    auto cpu = kvrt::MakeCpu(bus);
    cpu->e = r.e;
    cpu->sp = r.sp;
    cpu->k = 0x06;
    cpu->pc = 0x8001;
    cpu->n = cpu->d = cpu->z = cpu->c = 1;
    cpu->v = cpu->i = 0;
    cpu->waiting = 1;
    cpu->nmiWanted = 1;
    const uint64_t control = KvProgramControlCalls();
    EXPECT_EQ(KvProgramControlStep(cpu.get()), 8u);
    EXPECT_EQ(cpu->cyclesUsed, 8);
    EXPECT_EQ(KvProgramControlCalls(), control + 1);
    const uint8_t values[4] = {0x06, 0x80, 0x01, 0xBB};  // K, PCH, PCL, P = n mf xf d z c
    ASSERT_EQ(bus.writes.size(), 4u);
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(bus.writes[i].first, r.pushes[i]) << i;
      EXPECT_EQ(bus.writes[i].second, values[i]) << i;
    }
    EXPECT_EQ(cpu->sp, r.spAfter);
    EXPECT_EQ(bus.reads, (std::vector<uint32_t>{0x00FFEA, 0x00FFEB}));
    EXPECT_EQ(cpu->pc, 0xA000);
    EXPECT_EQ(cpu->k, 0);
    EXPECT_EQ(cpu->i, 1);
    EXPECT_EQ(cpu->d, 0);
    EXPECT_EQ(cpu->nmiWanted, 0);
    EXPECT_EQ(cpu->waiting, 0);
    EXPECT_EQ(cpu->e, r.e);
  }
}

struct HookState {
  int calls = 0;
  uint32_t lo = 0, hi = 0;
  bool handle = false;
};

bool VectorHook(void *user, uint32_t lo, uint32_t hi, uint16_t *out) {
  auto *h = static_cast<HookState *>(static_cast<Bus *>(user)->extra);
  h->calls++;
  h->lo = lo;
  h->hi = hi;
  if (h->handle) *out = 0xC0DE;
  return h->handle;
}

TEST_P(RuntimeControl, IrqVectorOfferedToTheWordHookFirst) {
  for (bool handle : {true, false}) {
    SCOPED_TRACE(handle ? "hook handles" : "hook declines");
    Bus bus(image_);
    HookState state;
    state.handle = handle;
    bus.extra = &state;
    HookState *h = &state;
    auto cpu = kvrt::MakeCpu(bus);
    cpu->readWord = VectorHook;
    cpu->k = 0x06;
    cpu->pc = 0x8001;
    cpu->i = 0;
    cpu->irqWanted = 1;
    EXPECT_EQ(KvProgramControlStep(cpu.get()), 8u);
    EXPECT_EQ(h->calls, 1);
    EXPECT_EQ(h->lo, 0x00FFEEu);
    EXPECT_EQ(h->hi, 0x00FFEFu);
    EXPECT_EQ(cpu->pc, handle ? 0xC0DE : 0xB000);
    EXPECT_EQ(bus.reads.size(), handle ? 0u : 2u);
  }
}

TEST_P(RuntimeControl, NmiBeforeIrqAndNothingToDo) {
  Bus bus(image_);
  auto cpu = kvrt::MakeCpu(bus);
  cpu->k = 0x06;
  cpu->pc = 0x8001;
  const uint64_t control = KvProgramControlCalls();
  EXPECT_EQ(KvProgramControlStep(cpu.get()), 0u);  // nothing pending
  cpu->irqWanted = 1;                              // masked
  EXPECT_EQ(KvProgramControlStep(cpu.get()), 0u);
  EXPECT_EQ(KvProgramControlCalls(), control);
  cpu->i = 0;
  cpu->nmiWanted = 1;
  EXPECT_EQ(KvProgramControlStep(cpu.get()), 8u);
  EXPECT_EQ(cpu->pc, 0xA000);
  EXPECT_EQ(cpu->irqWanted, 1);  // still pending, now masked by the entry
  EXPECT_EQ(KvProgramControlStep(cpu.get()), 0u);
  EXPECT_EQ(bus.reads.size(), 2u);  // the NMI vector alone
}

}  // namespace
