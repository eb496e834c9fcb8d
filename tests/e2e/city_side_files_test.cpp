// The city side files beside the battery save, with the program started as a process on the
// synthetic game (its Start button saves the city, Select loads it): a run writes
// "%s.population" and "%s.world" next to the battery save, a second run reads them back, and
// an unusable side file is kept as "%s.bak" with one line while the run goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/program_run.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *kStart = "40";   // SDL scancode of Return: the pad's Start
constexpr const char *kSelect = "5";   // SDL scancode of B: the pad's Select by default

using kvtest::ProcessRun;

class CitySideFiles : public kvtest::GameDirTest {
 protected:
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the windowed program (SDL's dummy drivers) for 40 frames with `key` held at frame 20,
  // the battery save at city.srm.
  ProcessRun Run(const std::string &key) const {
    return kvtest::RunCommand("cd '" + dir_.string() +
                              "' && SDL_VIDEO_DRIVER=dummy SDL_AUDIO_DRIVER=dummy KV_SRAM_PATH=city.srm "
                              "KV_PERF_EXIT_AT=40 KV_KEY_HOLDS=20:1:" +
                              key + " '" + kvtest::SyntheticProgram() + "' --no-settings game.sfc 2>&1");
  }

  static size_t Count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
};

TEST_F(CitySideFiles, SlowWrittenBesideTheBatterySaveAndReadBack) {
  const ProcessRun saved = Run(kStart);
  ASSERT_EQ(saved.status, 0) << saved.output;
  ASSERT_TRUE(fs::exists(dir_ / "city.srm")) << saved.output;
  ASSERT_TRUE(fs::exists(dir_ / "city.srm.population")) << saved.output;
  ASSERT_TRUE(fs::exists(dir_ / "city.srm.world")) << saved.output;
  EXPECT_EQ(fs::file_size(dir_ / "city.srm.population"), 19384u);
  EXPECT_FALSE(fs::exists(dir_ / "city.srm.population.tmp"));
  EXPECT_FALSE(fs::exists(dir_ / "city.srm.world.tmp"));
  EXPECT_EQ(Count(saved.output, "world: loaded city slot"), 0u) << saved.output;

  // The next run loads the city: the world record bound to the battery save's slot comes back.
  const ProcessRun loaded = Run(kSelect);
  ASSERT_EQ(loaded.status, 0) << loaded.output;
  EXPECT_EQ(Count(loaded.output, "world: loaded city slot 1 (120x100)\n"), 1u) << loaded.output;
}

TEST_F(CitySideFiles, SlowUnusableSideFileIsKeptAsBackupAndTheRunGoesOn) {
  const std::string junk = "not a population file";
  std::ofstream(dir_ / "city.srm.population", std::ios::binary) << junk;
  const ProcessRun r = Run(kStart);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Count(r.output, "population: kept the unusable"), 1u) << r.output;
  EXPECT_EQ(Count(r.output, "city.srm.population.bak"), 1u) << r.output;
  ASSERT_TRUE(fs::exists(dir_ / "city.srm.population.bak"));
  EXPECT_EQ(fs::file_size(dir_ / "city.srm.population.bak"), junk.size());
  EXPECT_EQ(fs::file_size(dir_ / "city.srm.population"), 19384u);  // rewritten whole
  EXPECT_TRUE(fs::exists(dir_ / "city.srm.world"));
}

TEST_F(CitySideFiles, SlowNothingBesideATurnedOffBatterySave) {
  const std::string program = kvtest::SyntheticProgram();
  const std::string cmd = "cd '" + dir_.string() +
                          "' && SDL_VIDEO_DRIVER=dummy SDL_AUDIO_DRIVER=dummy KV_SRAM=0 KV_SRAM_PATH=city.srm "
                          "KV_PERF_EXIT_AT=40 KV_KEY_HOLDS=20:1:" +
                          std::string(kStart) + " '" + program + "' --no-settings game.sfc >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_FALSE(fs::exists(dir_ / "city.srm"));
  EXPECT_FALSE(fs::exists(dir_ / "city.srm.population"));
  EXPECT_FALSE(fs::exists(dir_ / "city.srm.world"));
}

}  // namespace
