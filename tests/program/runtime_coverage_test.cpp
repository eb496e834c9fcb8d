// The coverage stop and the cached environment switches. Each case runs in a fresh child
// process (threadsafe death tests), so the switch caches start unread there.
#include <cstdlib>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "runtime_support.h"
#include "support/lorom.h"

namespace {

using kvrt::Bus;

std::vector<uint8_t> CoverageImage() {
  return kvtest::LoRomBuilder(512 * 1024, 0xEA).Reset(0x8000).Put(6, 0x8000, {0xA9, 0x66}).Build();
}

class RuntimeCoverage : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void TearDown() override {
    kvrt::RestoreIdentityTable();
    KvProgramForgetImage();
  }
};

TEST_F(RuntimeCoverage, UnknownImageEndsInTheCoverageStop) {
  EXPECT_EXIT(
      {
        const std::vector<uint8_t> image = CoverageImage();
        uint32_t fnv = 0;
        if (KvProgramIdentifyImage(image.data(), image.size(), &fnv) != -1) _exit(1);
        if (KvProgramSelectRom(fnv)) _exit(2);
        Bus bus(image);
        auto cpu = kvrt::MakeCpu(bus);
        interp816_reset(cpu.get());  // emulation mode at the reset vector $00:8000
        KvProgramExecute(cpu.get());
        _exit(3);
      },
      testing::ExitedWithCode(86),
      "^\\[native coverage missing\\] 00:8000 M=1 X=1 waiting=0 stopped=0 NMI=0 IRQ=0\n$");
}

TEST_F(RuntimeCoverage, RefusedInstructionNamesItsOwnAddress) {
  EXPECT_EXIT(
      {
        const std::vector<uint8_t> image = CoverageImage();
        if (!kvrt::SelectProfile(KV_ROM_PROFILE_JP, image)) _exit(1);
        Bus bus(image);
        bus.Patch(6, 0x8000, 0xEA);
        auto cpu = kvrt::MakeCpu(bus);
        cpu->k = 0x86;
        cpu->pc = 0x8000;
        cpu->mf = 0;
        cpu->irqWanted = 1;  // masked, so not entered
        KvProgramExecute(cpu.get());
        _exit(3);
      },
      testing::ExitedWithCode(86),
      "^\\[native coverage missing\\] 86:8000 M=0 X=1 waiting=0 stopped=0 NMI=0 IRQ=1\n$");
}

TEST_F(RuntimeCoverage, ReferenceSwitchRefusesEveryInstruction) {
  EXPECT_EXIT(
      {
        setenv("KV_PROGRAM_REFERENCE", "1", 1);
        const std::vector<uint8_t> image = CoverageImage();
        if (!kvrt::SelectProfile(KV_ROM_PROFILE_US, image)) _exit(1);
        Bus bus(image);
        auto cpu = kvrt::MakeCpu(bus);
        cpu->k = 0x06;
        cpu->pc = 0x8000;
        if (KvProgramAvailable(cpu.get()) || KvProgramStep(cpu.get()) != 0) _exit(2);
        KvProgramExecute(cpu.get());
        _exit(3);
      },
      testing::ExitedWithCode(86), "\\[native coverage missing\\] 06:8000 M=1 X=1 waiting=0 stopped=0 NMI=0 IRQ=0");
}

TEST_F(RuntimeCoverage, ControlReferenceSwitchLeavesInterruptsToTheCoverageStop) {
  EXPECT_EXIT(
      {
        setenv("KV_PROGRAM_CONTROL_REFERENCE", "1", 1);
        const std::vector<uint8_t> image = CoverageImage();
        if (!kvrt::SelectProfile(KV_ROM_PROFILE_EU, image)) _exit(1);
        Bus bus(image);
        auto cpu = kvrt::MakeCpu(bus);
        cpu->k = 0x06;
        cpu->pc = 0x8000;
        cpu->nmiWanted = 1;
        if (KvProgramControlStep(cpu.get()) != 0) _exit(2);
        KvProgramExecute(cpu.get());
        _exit(3);
      },
      testing::ExitedWithCode(86), "\\[native coverage missing\\] 06:8000 M=1 X=1 waiting=0 stopped=0 NMI=1 IRQ=0");
}

// Exit status: 0 when the step ran, 4 when the switch refused it.
void StepUnderSwitch(const char *name, const char *value) {
  if (value) setenv(name, value, 1);
  else unsetenv(name);
  const std::vector<uint8_t> image = CoverageImage();
  if (!kvrt::SelectProfile(KV_ROM_PROFILE_US, image)) _exit(1);
  Bus bus(image);
  auto cpu = kvrt::MakeCpu(bus);
  cpu->k = 0x06;
  cpu->pc = 0x8000;
  _exit(KvProgramStep(cpu.get()) == 2 ? 0 : 4);
}

TEST_F(RuntimeCoverage, SwitchIsOnOnlyWhenItsFirstCharacterIsOne) {
  struct Row {
    const char *value;
    int status;
  };
  const Row rows[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {" 1", 0}, {"yes", 0}, {"1", 4}, {"1abc", 4}, {"10", 4}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.value ? r.value : "(unset)");
    EXPECT_EXIT(StepUnderSwitch("KV_PROGRAM_REFERENCE", r.value), testing::ExitedWithCode(r.status), "");
  }
}

TEST_F(RuntimeCoverage, SwitchesAreReadOnceAndCached) {
  EXPECT_EXIT(
      {
        unsetenv("KV_PROGRAM_REFERENCE");
        unsetenv("KV_PROGRAM_CONTROL_REFERENCE");
        setenv("KV_PROGRAM_BLOCKS_REFERENCE", "1", 1);
        const std::vector<uint8_t> image = CoverageImage();
        if (!kvrt::SelectProfile(KV_ROM_PROFILE_US, image)) _exit(1);
        Bus bus(image);
        auto cpu = kvrt::MakeCpu(bus);
        cpu->k = 0x06;
        cpu->pc = 0x8000;
        if (KvProgramStep(cpu.get()) != 2 || KvProgramControlStep(cpu.get()) != 0) _exit(2);
        if (!kv_program_blocks_reference_on()) _exit(3);
        setenv("KV_PROGRAM_REFERENCE", "1", 1);
        setenv("KV_PROGRAM_CONTROL_REFERENCE", "1", 1);
        unsetenv("KV_PROGRAM_BLOCKS_REFERENCE");
        cpu->pc = 0x8000;
        cpu->nmiWanted = 1;
        if (KvProgramControlStep(cpu.get()) != 8) _exit(4);  // still off: entered
        if (KvProgramStep(cpu.get()) != 2) _exit(5);         // still off: the NOP at the NMI vector
        if (!kv_program_blocks_reference_on()) _exit(6);
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
