// The start-up switches that steer the frame executor reach it: the program's frame record
// is given them when it is attached to the started machine, and run_one_frame acts on them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/frame/executor.h"
#include "host/frame/frame_host.h"
#include "host/files/host_state.h"
#include "host/startup.h"
#include "program/rom_image.h"
#include "support/synthetic_game.h"
#include "temp_files.h"

namespace {

// Starts the synthetic game (a one-frame qualification run) with one switch set, runs `body`
// and releases everything again.
template <typename Body>
void WithStartedGame(const char *name, std::optional<std::string> value, Body body) {
  kvtest::InstallSyntheticGameAsUs();
  {
    kvtest::TempDir dir;
    kvtest::ScopedChdir cd{dir.path()};
    kvtest::ScopedEnv sram{"KV_SRAM", "0"};
    kvtest::ScopedEnv sw{name, value};
    ASSERT_TRUE(kvtest::WriteSyntheticGame(dir.path() + "/game.sfc"));
    std::vector<std::string> args = {"vedevavazid", "--no-settings", "--qualify", "1", "game.sfc"};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int status = kv_host_main(int(args.size()), argv.data());
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, KV_EXIT_OK) << err;
    body();
    KvHostReleaseGlobals();
  }
  KvProgramForgetImage();
  kvtest::RestoreBuiltInIdentityTable();
}

// Standard error of one run_one_frame.
std::string FrameLines() {
  testing::internal::CaptureStderr();
  run_one_frame();
  return testing::internal::GetCapturedStderr();
}

// A pre-lane hook that takes every step without charging it: the frame never ends, so the
// loop runs exactly as many turns as the step budget allows.
int TakeEveryStep(void *, Interp816 *) { return 1; }

uint64_t TurnsOfAFrameThatNeverEnds() {
  g_kv_frame.hooks.pre_lane = TakeEveryStep;
  const uint64_t before = g_kv_frame.counters.steps;
  const bool ended = run_one_frame();
  g_kv_frame.hooks.pre_lane = nullptr;
  EXPECT_FALSE(ended);
  return g_kv_frame.counters.steps - before;
}

TEST(FrameSwitches, DevelopmentSpeedScalesTheStepBudget) {
  WithStartedGame("KV_DEVELOPMENT_SPEED", std::nullopt,
                  [] { EXPECT_EQ(TurnsOfAFrameThatNeverEnds(), uint64_t(kKvFrameStepBudget)); });
  WithStartedGame("KV_DEVELOPMENT_SPEED", "2",
                  [] { EXPECT_EQ(TurnsOfAFrameThatNeverEnds(), 2 * uint64_t(kKvFrameStepBudget)); });
}

TEST(FrameSwitches, DisasterBitIsRaisedOnceAtItsFrame) {
  WithStartedGame("KV_DISASTER", "3@4", [] {
    while (g_kv_host.frames < 4)
      EXPECT_EQ(FrameLines().find("[disaster]"), std::string::npos) << "frame " << g_kv_host.frames;
    g_ram[0x0197] = 0x01;
    const std::string lines = FrameLines();
    EXPECT_NE(lines.find("[disaster] set $0197 bit 3 -> $0197=09 at frame 4\n"), std::string::npos) << lines;
    EXPECT_EQ(FrameLines().find("[disaster]"), std::string::npos) << "the schedule is cleared";
  });
  WithStartedGame("KV_DISASTER", std::nullopt, [] {
    for (int i = 0; i < 6; i++) EXPECT_EQ(FrameLines().find("[disaster]"), std::string::npos);
  });
}

TEST(FrameSwitches, ScenarioEventIsArmedAtItsFrame) {
  WithStartedGame("KV_SCENARIO_EVENT", "ufo@3", [] {
    while (g_kv_host.frames < 3) EXPECT_EQ(FrameLines().find("UFO"), std::string::npos) << "frame " << g_kv_host.frames;
    const std::string lines = FrameLines();
    EXPECT_NE(lines.find("[menu] armed UFO: $3e=3 $0040=6 $0c0d=16"), std::string::npos) << lines;
    EXPECT_EQ(FrameLines().find("UFO"), std::string::npos) << "the schedule is cleared";
  });
}

// With a speed factor of 2 the pre-frame population step keeps a valid census unless the
// population override is set, which always clears it.
TEST(FrameSwitches, PopulationTestClearsTheCensus) {
  kvtest::ScopedEnv speed{"KV_DEVELOPMENT_SPEED", "2"};
  WithStartedGame("KV_POPULATION_TEST", std::nullopt, [] {
    g_kv_host.population.census = 1;
    run_one_frame();
    EXPECT_EQ(g_kv_host.population.census, 1);
  });
  WithStartedGame("KV_POPULATION_TEST", "1", [] {
    g_kv_host.population.census = 1;
    run_one_frame();
    EXPECT_EQ(g_kv_host.population.census, 0);
  });
}

// A press on an added scenario-menu button at $01:AECC of the US image selects its
// scenario before any lane sees the step.
TEST(FrameHooks, ScenarioMenuPressSelectsTheAddedScenario) {
  WithStartedGame("KV_DISASTER", std::nullopt, [] {
    Interp816 *cpu = g_kv_frame.cpu;
    cpu->k = 0x01;
    cpu->pc = 0xAECC;
    cpu->a = 0x1234;
    cpu->mf = 1;
    g_ram[0x14] = 0;
    g_ram[0x15] = 0;
    g_ram[0x1DF] = 2;
    g_ram[0x379] = 1;
    g_ram[0xAB5] = 1;
    g_ram[0xCA] = 0x80;
    g_ram[0x1EB] = 90;
    g_ram[0x1ED] = 120;
    g_kv_frame.hooks.pre_lane = TakeEveryStep;
    kv_run_one_frame_budget(&g_kv_frame, 1);
    g_kv_frame.hooks.pre_lane = nullptr;
    EXPECT_EQ(cpu->a, 0x0F);
    EXPECT_EQ(cpu->pc, 0xAEE4);
    EXPECT_EQ(cpu->mf, 0);
  });
}

}  // namespace
