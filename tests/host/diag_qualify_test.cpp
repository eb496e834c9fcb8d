// The qualification run's checks on a game that stops: the synthetic game with its NMI
// switched off after boot and its main-loop counter frozen leaves work RAM and the picture
// unchanged from frame to frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "host/diag/qualify.h"
#include "host/menus/menu_state.h"
#include "host/hooks/hooks.h"
#include "host/files/host_state.h"
#include "host/menus/mouse_ui.h"
#include "host/startup.h"
#include "host/files/startup_switches.h"
#include "program/rom_image.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "snes/wram_word.h"
#include "support/synthetic_game.h"
#include "temp_files.h"

namespace {

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Start-up on the synthetic game with a ten-frame run (its boot); returns the start-up's status.
int StartSyntheticGame(const std::string &dir) {
  EXPECT_TRUE(kvtest::WriteSyntheticGame(dir + "/game.sfc"));
  std::vector<std::string> args = {"vedevavazid", "--no-settings", "--qualify", "10", "game.sfc"};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStderr();
  const int status = kv_host_main(int(args.size()), argv.data());
  testing::internal::GetCapturedStderr();
  return status;
}

TEST(DiagQualify, StoppedGameFailsTheLogicAndVideoChecks) {
  kvtest::InstallSyntheticGameAsUs();
  {
    kvtest::TempDir dir;
    kvtest::ScopedChdir cd{dir.path()};
    kvtest::ScopedEnv sram{"KV_SRAM", "0"};
    kvtest::ScopedEnv freeze{"KV_FREEZE", "f02:0,f03:0"};
    ASSERT_EQ(StartSyntheticGame(dir.path()), KV_EXIT_OK);
    ASSERT_NE(g_snes, nullptr);
    // No more NMIs: the frame counter stops and nothing is pushed; the main loop still sees
    // each V-blank and counts it from the frozen 0.
    g_snes->nmiEnabled = 0;

    testing::internal::CaptureStderr();
    EXPECT_EQ(run_qualification(119), 0) << "shorter runs are not judged";
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Has(out, "qualify: PASS frames=119 ")) << out;

    testing::internal::CaptureStderr();
    EXPECT_EQ(run_qualification(120), 1);
    out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Has(out, "qualify: FAIL -- logic did not progress across 120 frames\n")) << out;
    EXPECT_TRUE(Has(out, "qualify: FAIL -- rendered video stayed frozen\n")) << out;
    EXPECT_FALSE(Has(out, "audio did not produce")) << out;
    EXPECT_TRUE(Has(out, "qualify: FAIL frames=120 ")) << out;
    EXPECT_TRUE(Has(out, " logic_changes=0 logic_stall_max=118 ")) << out;
    EXPECT_TRUE(Has(out, " video_changes=0 ")) << out;
    EXPECT_FALSE(Has(out, "decomp:") || Has(out, "mapcls:")) << "no counts, no lines: " << out;

    // The unpacker's and the classifier cache's counts, each line only when it has any.
    const KvContentHookCounters saved = g_kv_content_counters;
    g_kv_content_counters = KvContentHookCounters{2, 1, 0, 0, 5, 3, 0};
    testing::internal::CaptureStderr();
    run_qualification(1);
    out = testing::internal::GetCapturedStderr();
    g_kv_content_counters = saved;
    EXPECT_TRUE(Has(out, "gen: 03:d862 seeding hits=0\ndecomp: replaced=2 declined=1\n"
                         "mapcls: cached=5 distinct=3 mismatched=0\ndecomp: cmd hits 00=")) << out;
    EXPECT_TRUE(Has(out, " e0=")) << out;
    EXPECT_TRUE(Has(out, "  bank-wraps=")) << out;
    EXPECT_FALSE(Has(out, "decomp: verified")) << out;
    KvHostReleaseGlobals();
  }
  KvProgramForgetImage();
  kvtest::RestoreBuiltInIdentityTable();
}

TEST(DiagQualify, WramDumpsWithAnAddressAreTakenWhenTheGameReachesIt) {
  kvtest::InstallSyntheticGameAsUs();
  {
    kvtest::TempDir dir;
    kvtest::ScopedChdir cd{dir.path()};
    kvtest::ScopedEnv sram{"KV_SRAM", "0"};
    ASSERT_EQ(StartSyntheticGame(dir.path()), KV_EXIT_OK);
    std::filesystem::create_directories(dir / "reached");
    std::filesystem::create_directories(dir / "never");
    kvtest::ScopedEnv interval{"KV_WRAM_DUMP_INTERVAL", "5"};
    // $00:8188 is the main loop's V-blank wait; $00:FFF0 holds no code.
    for (const auto &[address, sub] : {std::pair<int64_t, const char *>{0x008188, "reached"}, {0x00FFF0, "never"}}) {
      kvtest::ScopedEnv wram_dir{"KV_WRAM_DUMP_DIR", dir / sub};
      g_kv_host.switches.wram_dump_pc = address;
      testing::internal::CaptureStderr();
      EXPECT_EQ(run_qualification(7), 0);
      testing::internal::GetCapturedStderr();
    }
    g_kv_host.switches.wram_dump_pc = -1;
    EXPECT_TRUE(std::filesystem::exists(dir / "reached/wram_0000000000.bin"));
    EXPECT_TRUE(std::filesystem::exists(dir / "reached/wram_0000000005.bin"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "never")) << "nothing is dumped before the game reaches the address";
    KvHostReleaseGlobals();
  }
  KvProgramForgetImage();
  kvtest::RestoreBuiltInIdentityTable();
}

TEST(DiagQualify, ScriptedConstructionIsPlannedOnItsFrameWhenTheCityIsLive) {
  kvtest::InstallSyntheticGameAsUs();
  {
    kvtest::TempDir dir;
    kvtest::ScopedChdir cd{dir.path()};
    kvtest::ScopedEnv sram{"KV_SRAM", "0"};
    // The city screen as the live-city test reads it: screen byte 0, a mode word, BG2 shown.
    kvtest::ScopedEnv freeze{"KV_FREEZE", "14:0,3e:1,1bd:30,1be:0"};
    ASSERT_EQ(StartSyntheticGame(dir.path()), KV_EXIT_OK);
    struct Case {
      const char *text;
      uint8_t tm;
      uint32_t cells;  // 0: nothing planned
      bool refused;    // the value is reported and ignored
    } cases[] = {
        {"3:2:5:6:9:7", 0x02, 5, false},   // a road drawn along its longer side
        {"0x3:11:5:6:9:9", 0x02, 1, false}, // a single-cell tool; the frame in any base
        {"3:2:5:6:9:7", 0x01, 0, false},   // BG1 alone: not the live city, and not retried
        {"9:2:5:6:9:7", 0x02, 0, false},   // a frame the run never reaches
        {"3:2:500:6:9:7", 0x02, 0, false}, // off the map: the plan refuses
        {"3:16:5:6:9:7", 0x02, 0, true},   // no such tool
        {"3:2:5:6:9", 0x02, 0, true},      // a field missing
        {"3:2:5:6:9:7:1", 0x02, 0, true},  // a field too many
        {"3:2:5:x:9:7", 0x02, 0, true},
    };
    for (const Case &c : cases) {
      kv_mouse_construction_reset();
      kv_wram_put_word(g_ram, 0x020D, 0x00FF);
      g_ppu->tm = c.tm;
      kvtest::ScopedEnv build{"KV_BUILD_TEST", c.text};
      testing::internal::CaptureStderr();
      EXPECT_EQ(run_qualification(6), 0) << c.text;
      const std::string out = testing::internal::GetCapturedStderr();
      EXPECT_EQ(Has(out, "KV_BUILD_TEST: ignored \"" + std::string(c.text) + "\""), c.refused) << out;
      EXPECT_EQ(g_kv_menus.build_pending, c.cells ? 1 : 0) << c.text;
      EXPECT_EQ(g_kv_menus.build_plan->count, c.cells) << c.text;
      if (c.cells) {
        EXPECT_EQ(kv_wram_word(g_ram, 0x020D), g_kv_menus.build_plan->tool)
            << "the game's tool word holds the plan's tool";
        EXPECT_EQ(g_kv_menus.build_scroll_x, 0x0030);
      } else {
        EXPECT_EQ(kv_wram_word(g_ram, 0x020D), 0x00FF) << c.text;
      }
    }
    kv_mouse_construction_reset();
    KvHostReleaseGlobals();
  }
  KvProgramForgetImage();
  kvtest::RestoreBuiltInIdentityTable();
}

}  // namespace
