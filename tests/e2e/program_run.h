// The end-to-end tests' shared pieces: a fresh directory per test holding the synthetic game,
// and the test program started there as a process.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/fixtures.h"
#include "support/synthetic_game.h"

namespace kvtest {

struct ProcessRun {
  int status;  // exit status, -1 when the program did not exit normally
  std::string output;  // standard output and standard error together
};

// Runs `command` with the shell and collects what it prints.
inline ProcessRun RunCommand(const std::string &command) {
  FILE *p = popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = p ? pclose(p) : -1;
  return ProcessRun{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out};
}

// The test program built beside the tests.
inline std::string SyntheticProgram() { return FixtureDir() + "/../tests/vedevavazid_synthetic"; }

// A fixture with <output>/e2e/<test name> made empty and holding the synthetic game as
// "game.sfc" (left there afterwards for a person to look at).
class GameDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::path(OutputDir()) / "e2e" / info->name();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ASSERT_TRUE(WriteSyntheticGame((dir_ / "game.sfc").string()));
  }

  std::filesystem::path dir_;
};

}  // namespace kvtest
