// "--load-state" at start-up: a state saved from the program loads before the window would
// open; a file that is not a state ends the start with status 1 and its line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/files/host_state.h"
#include "host/frame/save_state.h"
#include "host/startup.h"
#include "program/rom_image.h"
#include "support/synthetic_game.h"
#include "temp_files.h"

namespace {

// What the window stage the tests put in place of the host's returns: the run got there.
constexpr int kStoppedBeforeWindow = 77;

struct StartResult {
  int status;
  std::string err;
};

StartResult Start(std::vector<std::string> args) {
  args.insert(args.begin(), "vedevavazid");
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = kv_host_main(int(args.size()), argv.data());
  testing::internal::GetCapturedStdout();
  return StartResult{status, testing::internal::GetCapturedStderr()};
}

class StateStartupTest : public ::testing::Test {
 protected:
  void SetUp() override { kvtest::InstallSyntheticGameAsUs(); }
  // The runs stop before the window (which has its own tests).
  struct WithoutWindow {
    int (*saved)(void) = g_kv_host_stages.run_window;
    WithoutWindow() { g_kv_host_stages.run_window = [] { return kStoppedBeforeWindow; }; }
    ~WithoutWindow() { g_kv_host_stages.run_window = saved; }
  } without_window_;
  void TearDown() override {
    KvHostReleaseGlobals();
    KvProgramForgetImage();
    kvtest::RestoreBuiltInIdentityTable();
  }
  kvtest::TempDir dir_;
  kvtest::ScopedChdir cd_{dir_.path()};
  kvtest::ScopedEnv sram_{"KV_SRAM", "0"};
  kvtest::ScopedEnv ws_{"KV_WIDESCREEN", std::nullopt};
  kvtest::ScopedEnv maps_{"KV_LARGE_MAPS", std::nullopt};
};

TEST_F(StateStartupTest, LoadStateOfAStateAndOfOtherFiles) {
  ASSERT_TRUE(kvtest::WriteSyntheticGame(dir_ / "game.sfc"));
  // A state of the freshly started program (the start stops where the window would open).
  StartResult first = Start({"--no-settings", "game.sfc"});
  ASSERT_EQ(first.status, kStoppedBeforeWindow) << first.err;
  ASSERT_TRUE(save_state("start.bin"));
  KvHostReleaseGlobals();

  StartResult loaded = Start({"--no-settings", "--load-state", "start.bin", "game.sfc"});
  EXPECT_EQ(loaded.status, kStoppedBeforeWindow) << loaded.err;
  EXPECT_NE(loaded.err.find("loaded state '"), std::string::npos) << loaded.err;
  EXPECT_NE(loaded.err.find("start.bin', now at frame 0\n"), std::string::npos) << loaded.err;
  KvHostReleaseGlobals();

  // The cartridge image itself is not a state.
  StartResult rom = Start({"--no-settings", "--load-state", "game.sfc", "game.sfc"});
  EXPECT_EQ(rom.status, 1) << rom.err;
  // One line says why, and nothing after it says otherwise.
  const std::string refused = "state: game.sfc is not a save state (no \"KVST\" header, 524288 bytes); nothing was loaded\n";
  ASSERT_GE(rom.err.size(), refused.size());
  EXPECT_EQ(rom.err.substr(rom.err.size() - refused.size()), refused) << rom.err;
  KvHostReleaseGlobals();

  StartResult missing = Start({"--no-settings", "--load-state", "none.bin", "game.sfc"});
  EXPECT_EQ(missing.status, 1) << missing.err;
  const std::string none = "state: none.bin cannot be opened (No such file or directory); nothing was loaded\n";
  ASSERT_GE(missing.err.size(), none.size());
  EXPECT_EQ(missing.err.substr(missing.err.size() - none.size()), none) << missing.err;
}

}  // namespace
