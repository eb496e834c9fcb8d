// The fuzz targets' seed corpus: every target has seeds, each valid seed is accepted by the
// target's own harness (so fuzzing starts from inputs that reach the parsers' deep paths),
// the ROM seeds cover every board type, and the save-chain edit scripts are each refused by
// a validator while the plain chain loads.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "harness.h"
#include "host/files/sram_file.h"
#include "state_targets.h"
#include "snes/cart.h"

namespace {

TEST(FuzzSeeds, EveryTargetHasSeedsThatItsHarnessAccepts) {
  ASSERT_GE(kvfuzz::Targets().size(), 24u);
  for (const std::string &target : kvfuzz::Targets()) {
    std::vector<kvfuzz::Seed> seeds = kvfuzz::SeedsFor(target);
    EXPECT_GE(seeds.size(), 1u) << target;
    for (const kvfuzz::Seed &s : seeds) {
      EXPECT_LE(s.bytes.size(), kvfuzz::MaxLenFor(target)) << target << " " << s.name;
      if (!kvfuzz::HarnessRuns(target)) continue;  // run by its own target only
      testing::internal::CaptureStderr();
      bool accepted = kvfuzz::RunTarget(target, s.bytes.data(), s.bytes.size());
      std::string err = testing::internal::GetCapturedStderr();
      if (s.expect >= 0) {
        EXPECT_EQ(accepted, s.expect == 1) << target << " " << s.name << ": " << err;
      }
      if (!s.refusal.empty()) {
        EXPECT_NE(err.find(s.refusal), std::string::npos) << target << " " << s.name << ": " << err;
      }
    }
  }
}

// The save-state targets load into a machine with the game's own battery RAM, so their
// states have the layout the program writes and reads; their seeds load.
TEST(FuzzSeeds, StateTargetsUseTheGamesLayout) {
  kvfuzz::PrepareSaveState();
  EXPECT_EQ(kvfuzz::SaveStateBatteryRamBytes(), kKvGameSramSize);
  for (const kvfuzz::Seed &s : kvfuzz::SaveStateSeeds()) {
    testing::internal::CaptureStderr();
    const bool accepted = kvfuzz::RunSaveState(s.bytes.data(), s.bytes.size());
    const std::string err = testing::internal::GetCapturedStderr();
    if (s.expect >= 0) {
      EXPECT_EQ(accepted, s.expect == 1) << s.name << ": " << err;
    }
  }
}

TEST(FuzzSeeds, RomSeedsCoverEveryBoardType) {
  testing::internal::CaptureStdout();
  std::set<int> types;
  for (const kvfuzz::Seed &s : kvfuzz::SeedsFor("fuzz_rom_load")) {
    int type = -1;
    EXPECT_TRUE(kvfuzz::RunRomLoad(s.bytes.data(), s.bytes.size(), &type)) << s.name;
    types.insert(type);
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(types, (std::set<int>{CART_LOROM, CART_HIROM, CART_SUPERFX, CART_CX4, CART_DSP1_LOROM, CART_DSP1_HIROM,
                                  CART_SA1}));
}

TEST(FuzzSeeds, ChainScriptsWorkInsideTheBlocksOfAValidChain) {
  const std::vector<uint8_t> &chain = kvfuzz::BaseChain();
  const std::vector<size_t> &at = kvfuzz::BaseChainBlocks();
  ASSERT_EQ(at.size(), 10u) << "nine blocks found";
  EXPECT_EQ(at.back(), chain.size());
  EXPECT_GT(chain.size(), kvfuzz::kChainScriptMax);
  EXPECT_EQ(at[3] - at[2], 222u);  // the DMA block
  EXPECT_EQ(std::string(chain.begin() + long(at[3]), chain.begin() + long(at[3]) + 4), "PPU0");
  EXPECT_EQ(kvfuzz::ApplyChainScript(nullptr, 0), chain);
  const uint8_t setDmaMode[] = {0x21, 0x00, 16, 0x09};  // block 2, set byte 16 (channel 0 mode)
  std::vector<uint8_t> edited = kvfuzz::ApplyChainScript(setDmaMode, sizeof setDmaMode);
  ASSERT_EQ(edited.size(), chain.size());
  EXPECT_EQ(edited[at[2] + 16], 0x09);
  const uint8_t truncate[] = {0x87, 0x00, 0x03, 0x00};  // joypad block, truncate at its byte 3
  EXPECT_EQ(kvfuzz::ApplyChainScript(truncate, sizeof truncate).size(), at[8] + 3);
}

// The in-place path (edits undone after each run) decides as a load of the edited copy does.
TEST(FuzzSeeds, InPlaceChainEditsMatchTheEditedCopy) {
  std::mt19937 rng(22);
  testing::internal::CaptureStderr();
  int refused = 0;
  for (int n = 0; n < 60; n++) {
    std::vector<uint8_t> script(4 * (1 + rng() % 3));
    for (uint8_t &b : script) b = static_cast<uint8_t>(rng());
    for (size_t k = 0; k < script.size(); k += 4)
      if ((script[k] & 15) == 8 || (script[k] & 15) == 9) script[k] &= 0xF0;
    std::vector<uint8_t> copy = kvfuzz::ApplyChainScript(script.data(), script.size());
    // A copy longer than a script is taken as a whole chain; a shorter one was cut far too short.
    bool viaCopy = copy.size() > kvfuzz::kChainScriptMax && kvfuzz::RunSaveChain(copy.data(), copy.size());
    bool inPlace = kvfuzz::RunSaveChain(script.data(), script.size());
    EXPECT_EQ(inPlace, viaCopy) << n;
    refused += !inPlace;
  }
  EXPECT_TRUE(kvfuzz::RunSaveChain(nullptr, 0)) << "the kept copy is back to the valid chain";
  testing::internal::GetCapturedStderr();
  EXPECT_GT(refused, 0);
}

}  // namespace
