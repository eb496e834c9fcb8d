// Shared helpers of the launcher tests: a private temporary directory that is the
// working directory for the test's duration, small file helpers, a freshly initialised
// model and a gamepad record.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "support/scratch_dir.h"

namespace launcher_test {

class TempCwd : public ::testing::Test {
 protected:
  void SetUp() override {
    cwd_ = std::make_unique<kvtest::TempCwd>("kv_launcher_");
    ASSERT_FALSE(cwd_->path().empty());
    dir_ = cwd_->path();
  }
  void TearDown() override { cwd_.reset(); }
  static void RemoveTree(const std::string &dir) { kvtest::RemoveTree(dir); }
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  std::unique_ptr<kvtest::TempCwd> cwd_;
  std::string dir_;
};

inline std::string ReadText(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void WriteText(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

// A model initialised from `app` (or from no app info) without a settings block.
inline std::unique_ptr<LauncherModel> FreshModel(const VantorLauncherCAppInfo *app = nullptr) {
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, app, nullptr);
  return m;
}

// A connected gamepad as the platform layer lists it.
inline LauncherGamepadInfo PadInfo(int instance_id, const char *name, const char *guid) {
  LauncherGamepadInfo pad = {};
  pad.instance_id = instance_id;
  copy_str(pad.name, sizeof pad.name, name);
  copy_str(pad.guid, sizeof pad.guid, guid);
  return pad;
}

}  // namespace launcher_test
