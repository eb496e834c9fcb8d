// Scripted driver: parsing of LNG_SCRIPT and one command per frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"

namespace {

// Drives the scripted driver against a freshly initialised model and an empty platform struct,
// with no window. Load sets LNG_SCRIPT before launcher_debug_init reads it and keeps the driver's
// stderr text in err_; each Step then calls the driver once, so a test tracks the script by
// counting its steps. The parsed script lives outside the fixture, so TearDown clears the variable
// and resets the driver to keep one test's commands out of the next.
class ScriptDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    m_ = std::make_unique<LauncherModel>();
    launcher_model_init(m_.get(), nullptr, nullptr, nullptr);
    p_ = LauncherPlatform{};
  }
  void TearDown() override {
    unsetenv("LNG_SCRIPT");
    launcher_debug_reset();
  }
  void Load(const std::string &script) {
    setenv("LNG_SCRIPT", script.c_str(), 1);
    testing::internal::CaptureStderr();
    launcher_debug_init();
    err_ = testing::internal::GetCapturedStderr();
  }
  void Step() { launcher_debug_step(&p_, m_.get()); }
  std::unique_ptr<LauncherModel> m_;
  LauncherPlatform p_{};
  std::string err_;
};

TEST_F(ScriptDriver, EmptyPiecesAreDroppedAndTheEndQuits) {
  Load("view:settings;; shot:out.png");
  EXPECT_TRUE(launcher_debug_active());
  EXPECT_EQ(launcher_debug_command_count(), 2);
  EXPECT_EQ(err_, "[dbg] script: 2 commands\n");
  Step();
  EXPECT_EQ(m_->view, 1);
  Step();  // shot with no window size: nothing written
  EXPECT_EQ(m_->launcher_result, 0);
  Step();
  EXPECT_EQ(m_->launcher_result, LAUNCHER_RESULT_QUIT);
}

TEST_F(ScriptDriver, AtMostSixtyFourCommands) {
  std::string s;
  // Six more than the limit: the surplus is dropped and the first 64 are kept.
  for (int i = 0; i < 70; ++i) s += "wait:0;";
  Load(s);
  EXPECT_EQ(launcher_debug_command_count(), 64);
}

TEST_F(ScriptDriver, WaitPlayerViewAndUnknowns) {
  Load("wait:3;player:12;player:-1;view:Settings;view:controller;capbtn:4;caphk:2;bogus;key:NoSuchKey;quit;view:credits");
  Step();  // wait:3
  // The step that read wait:3 only starts the wait. Three idle steps follow, and player:12 runs on
  // the fifth.
  for (int i = 0; i < 3; ++i) {
    Step();
    EXPECT_EQ(m_->config_player, 0) << i;
  }
  Step();
  // Player numbers are clamped to 0..7, so 12 becomes 7 and -1 becomes 0.
  EXPECT_EQ(m_->config_player, 7);
  Step();
  EXPECT_EQ(m_->config_player, 0);
  Step();
  EXPECT_EQ(m_->view, 0);  // names are case-sensitive
  Step();
  EXPECT_EQ(m_->view, 2);
  Step();
  EXPECT_TRUE(m_->capture_active);
  EXPECT_EQ(m_->capture_index, 4);
  Step();
  // Starting a hotkey capture ends the button capture begun by capbtn:4.
  EXPECT_TRUE(m_->hotkey_capture_active);
  EXPECT_FALSE(m_->capture_active);
  testing::internal::CaptureStderr();
  Step();
  Step();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[dbg] unknown command: bogus\n"), std::string::npos);
  EXPECT_NE(err.find("[dbg] unknown key: NoSuchKey\n"), std::string::npos);
  // Each unknown command used up one step without stopping the script, so quit is next.
  Step();
  EXPECT_EQ(m_->launcher_result, LAUNCHER_RESULT_QUIT);
  Step();  // the result is set: nothing more runs
  EXPECT_EQ(m_->view, 2);
}

TEST_F(ScriptDriver, NetplayViewClearsTheBrowserFlag) {
  Load("view:netplay");
  m_->np_list_requested = 1;
  // View 3 is already showing, so the command clears the flag even without a page change.
  m_->view = 3;
  Step();
  EXPECT_EQ(m_->np_list_requested, 0);
  EXPECT_EQ(m_->view, 3);
}

TEST_F(ScriptDriver, InactiveWithoutScript) {
  unsetenv("LNG_SCRIPT");
  launcher_debug_init();
  EXPECT_FALSE(launcher_debug_active());
  Step();
  EXPECT_EQ(m_->launcher_result, 0);
  EXPECT_FALSE(launcher_capture_png("x.png", 0, 10));
}

}  // namespace
