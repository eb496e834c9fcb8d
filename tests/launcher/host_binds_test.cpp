// The host's keys through the launcher's bind layer, in-process with the host's own
// description of the game: the host city map's zoom keys are refused as buttons with the line
// that says what they do; a key keybinds.ini cannot take is said on the page and the page, the
// store and the file keep the old key; Reset writes no config.ini, which this game never reads.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "host/files/settings.h"
#include "host/files/video_settings.h"
#include "host/shell/launcher_bridge.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/virerura_keybinds.h"
#include "model_test_util.h"

namespace {

constexpr int kButtonA = 4;  // the grid's A, row "a" of keybinds.ini

class HostBinds : public launcher_test::TempCwd {
 protected:
  void SetUp() override {
    TempCwd::SetUp();
    virerura_keybinds_reset_store();
    KvSettingsDefaults(&settings_);
    KvVideoDefaults(&video_);
  }
  void TearDown() override {
    virerura_keybinds_reset_store();
    TempCwd::TearDown();
  }
  void Open() {
    KvLauncherDescribeGame(&app_, &settings_, &video_, "kv-video.ini");
    block_ = VantorLauncherCSettings{};
    block_.input_source[0] = 1;
    m_ = std::make_unique<LauncherModel>();
    launcher_model_init(m_.get(), &block_, &app_, "");
    launcher_binds_load(m_.get(), nullptr, nullptr);
  }
  KvSettings settings_{};
  KvVideoSettings video_{};
  VantorLauncherCAppInfo app_{};
  VantorLauncherCSettings block_{};
  std::unique_ptr<LauncherModel> m_;
};

TEST_F(HostBinds, TheHostMapZoomKeysAreNoButtonKeys) {
  Open();
  const uint32_t before = virerura_keybinds_get_button(1, 0);
  for (const int sc : {SDL_SCANCODE_MINUS, SDL_SCANCODE_EQUALS, SDL_SCANCODE_KP_MINUS, SDL_SCANCODE_KP_PLUS}) {
    SCOPED_TRACE(SDL_GetScancodeName(static_cast<SDL_Scancode>(sc)));
    launcher_binds_set_button(m_.get(), 1, kButtonA, sc);
    EXPECT_NE(std::strstr(m_->bind_notice, "Host city map"), nullptr) << m_->bind_notice;
    EXPECT_EQ(virerura_keybinds_get_button(1, 0), before);
  }
}

TEST_F(HostBinds, AKeyTheFileCannotTakeIsSaidAndNotShown) {
  // The folder of keybinds.ini goes away under the launcher (as a folder that cannot be
  // written would refuse the file): the page says so and shows the key the file keeps.
  ASSERT_TRUE(std::filesystem::create_directory(Path("d")));
  ASSERT_EQ(::chdir(Path("d").c_str()), 0);
  Open();
  const uint32_t before = virerura_keybinds_get_button(1, 0);
  const std::string label = m_->key_label[0][kButtonA];
  std::filesystem::remove_all(Path("d"));
  launcher_binds_set_button(m_.get(), 1, kButtonA, SDL_SCANCODE_J);
  EXPECT_NE(std::strstr(m_->bind_notice, "was not saved"), nullptr) << m_->bind_notice;
  EXPECT_EQ(virerura_keybinds_get_button(1, 0), before);
  EXPECT_EQ(m_->key_label[0][kButtonA], label);
  launcher_binds_reset_player(m_.get(), 1);
  EXPECT_NE(std::strstr(m_->bind_notice, "was not saved"), nullptr) << m_->bind_notice;
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
}

TEST_F(HostBinds, ResetWritesNoConfigIni) {
  Open();
  launcher_binds_set_button(m_.get(), 1, kButtonA, SDL_SCANCODE_J);
  launcher_binds_reset_player(m_.get(), 1);
  EXPECT_NE(virerura_keybinds_get_button(1, 0), static_cast<uint32_t>(SDL_SCANCODE_J)) << "A is reset";
  EXPECT_FALSE(std::filesystem::exists(Path("config.ini")));
}

}  // namespace
