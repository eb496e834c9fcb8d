// The frame engine on the machine that the start-up created: the program's own instance
// binds to the host's globals, and the synthetic game runs frame after frame.
#include <gtest/gtest.h>

#include "host/frame/executor.h"
#include "host/menus/menu_state.h"
#include "host/frame/frame_host.h"
#include "host/files/host_state.h"
#include "host/menus/mouse_ui.h"
#include "host/shell/music_thread.h"
#include "host/files/msu_tracks.h"
#include "host/startup.h"
#include "program/rom_image.h"
#include "support/synthetic_game.h"
#include "temp_files.h"

#include <cstdint>
#include <string>
#include <vector>

// The bounds of the program's own image (the linker's).
extern "C" char __executable_start[], _end[];

namespace {

// The large records (the world with room for the largest map, the power refresh state, the
// build plan) are not part of the program's image, which every test process would carry and
// the leak checker read at every exit: they take their pages when first used. They start as
// zero bytes and keep their address for the run.
TEST(HostRecords, LargeRecordsLiveOutsideTheProgramImage) {
  kv_frame_attach_host();
  const auto outside = [](const void *p) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    return a < reinterpret_cast<uintptr_t>(__executable_start) || a >= reinterpret_cast<uintptr_t>(_end);
  };
  ASSERT_NE(g_kv_frame.power_refresh, nullptr);
  EXPECT_TRUE(outside(g_kv_host.world));
  EXPECT_TRUE(outside(g_kv_frame.power_refresh));
  EXPECT_TRUE(outside(g_kv_menus.build_plan));
  EXPECT_EQ(g_kv_frame.world, g_kv_host.world);
  EXPECT_EQ(g_kv_host.world->active, 0);
  EXPECT_EQ(KvWorldClass(g_kv_host.world), 1u);
  EXPECT_EQ(g_kv_host.world->tiles[kKvWorldMaxCells - 1], 0);
  EXPECT_EQ(g_kv_host.world->fields[kKvWorldFieldCount - 1][kKvWorldFieldSlotBytes - 1], 0);
  EXPECT_EQ(g_kv_menus.build_plan->count, 0u);
  kv_frame_detach_host();
}

TEST(FrameStartup, ProgramInstanceRunsTheStartedMachine) {
  kvtest::InstallSyntheticGameAsUs();
  {
    kvtest::TempDir dir;
    kvtest::ScopedChdir cd{dir.path()};
    kvtest::ScopedEnv sram{"KV_SRAM", "0"};
    kvtest::ScopedEnv ws{"KV_WIDESCREEN", "96"};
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
    ASSERT_EQ(status, KV_EXIT_OK) << err;  // a qualification run of one frame
    ASSERT_NE(g_snes, nullptr);

    g_kv_host.frames = 0;
    const uint64_t start = g_master_cycles;
    for (int f = 0; f < 60; f++) ASSERT_TRUE(run_one_frame()) << "frame " << f;
    EXPECT_EQ(g_kv_host.frames, 60u);
    // Frames of 262 x 1364 clocks; the last instruction of a frame may reach a little past its
    // wrap, at the start as well as at the end.
    EXPECT_GE(g_master_cycles - start, 60ull * 357368 - 200);
    EXPECT_LT(g_master_cycles - start, 60ull * 357368 + 200);
    const uint16_t nmis = uint16_t(g_ram[kvtest::kSgFrameCounter] | g_ram[kvtest::kSgFrameCounter + 1] << 8);
    EXPECT_GE(nmis, 50);
    EXPECT_LE(nmis, 61);
    EXPECT_EQ(g_kv_frame.snes, g_snes);
    EXPECT_EQ(g_kv_frame.ws_extra, g_kv_host.ws_extra);
    KvHostReleaseGlobals();
  }
  KvProgramForgetImage();
  kvtest::RestoreBuiltInIdentityTable();
}

// The program's record is attached once, when the start-up has made the machine: it is
// complete before the first frame, what the frames change in it stays (nothing is copied
// into it per frame), and it lets go of the machine when the host frees it.
TEST(FrameStartup, ProgramRecordIsAttachedOnceAndReleasedWithTheMachine) {
  kvtest::InstallSyntheticGameAsUs();
  {
    kvtest::TempDir dir;
    kvtest::ScopedChdir cd{dir.path()};
    kvtest::ScopedEnv sram{"KV_SRAM", "0"};
    kvtest::ScopedEnv speed{"KV_DEVELOPMENT_SPEED", "3"};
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

    const KvFrameHost &h = g_kv_frame;
    EXPECT_EQ(h.snes, g_snes);
    EXPECT_EQ(h.cpu, g_cpu);
    EXPECT_EQ(h.wram, g_ram);
    EXPECT_EQ(h.rom, g_kv_host.rom_data);
    EXPECT_EQ(h.video_pixels, g_kv_host.video_pixels);
    EXPECT_EQ(h.frames, &g_kv_host.frames);
    EXPECT_EQ(h.world, g_kv_host.world);
    EXPECT_EQ(h.development_override, 3);
    ASSERT_NE(h.hooks.saved_city, nullptr);
    // What the frame engine reaches above itself: the watches and the content patch through
    // hooks, the music worker through the table the shell filled.
    EXPECT_NE(h.hooks.watch_frame_start, nullptr);
    EXPECT_NE(h.hooks.watch_vblank, nullptr);
    EXPECT_NE(h.hooks.watch_line100, nullptr);
    EXPECT_NE(h.hooks.translation_surface, nullptr);
    EXPECT_NE(h.hooks.place_translated_cards, nullptr);
    EXPECT_EQ(h.music.lock, &KvMusicLock);
    EXPECT_EQ(h.music.city_milestone, &KvMusicCityMilestone);
    EXPECT_EQ(h.music.stats, &KvMusicGetStats);
    kv_music_city_milestone(2);
    EXPECT_EQ(KvMusicRestored()->milestone, 2u) << "the milestone reached the restored player";
    kv_music_city_milestone(0);
    EXPECT_EQ(KvMusicRestored()->milestone, 0u);

    // A frame keeps what was set in the record since.
    g_kv_frame.rom_is_us = 0;
    run_one_frame();
    EXPECT_EQ(g_kv_frame.rom_is_us, 0);
    g_kv_frame.rom_is_us = 1;

    KvHostReleaseGlobals();
    EXPECT_EQ(h.snes, nullptr);
    EXPECT_EQ(h.cpu, nullptr);
    EXPECT_EQ(h.wram, nullptr);
    EXPECT_EQ(h.video_pixels, nullptr);
    EXPECT_NE(h.hooks.saved_city, nullptr) << "the attached hooks stay";
    EXPECT_NE(h.music.running, nullptr) << "the music controls stay";
  }
  KvProgramForgetImage();
  kvtest::RestoreBuiltInIdentityTable();
}

}  // namespace
