// The window run's start and end, headless (SDL's dummy video driver): a run that ends during
// its start reports nothing and leaves the battery save alone; a finished run frees the
// clipboard at its shutdown; a battery save that cannot be written at the end makes the status
// 1; with KV_PERF a slow SDL_PollEvent call is reported.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/files/host_state.h"
#include "host/menus/menu_state.h"
#include "host/shell/main_loop.h"
#include "host/startup.h"
#include "program/rom_image.h"
#include "support/synthetic_game.h"
#include "temp_files.h"

namespace {

struct WindowRun {
  int status = -1;
  std::string err;
  bool clipboard_left = false;  // the clipboard still held cells after the run
};

// Runs the synthetic game in a window in `dir` with the given renderer driver.
WindowRun RunWindow(const std::string &dir, const char *render_driver, KvShellObserver *observer) {
  WindowRun r;
  kvtest::InstallSyntheticGameAsUs();
  kvtest::ScopedChdir cd{dir};
  kvtest::ScopedEnv video{"SDL_VIDEO_DRIVER", "dummy"};
  kvtest::ScopedEnv audio{"SDL_AUDIO_DRIVER", "dummy"};
  kvtest::ScopedEnv render{"SDL_RENDER_DRIVER", render_driver};
  kvtest::ScopedEnv gpu{"KV_GPU_TERRAIN", "0"};
  kvtest::ScopedEnv music{"KV_MUSIC_THREAD", "0"};
  kvtest::ScopedEnv exit_at{"KV_PERF_EXIT_AT", "12"};
  EXPECT_TRUE(kvtest::WriteSyntheticGame(dir + "/game.sfc"));
  kv_shell_set_observer(observer);
  std::vector<std::string> args = {"vedevavazid", "--no-settings", "game.sfc"};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStderr();
  r.status = kv_host_main(int(args.size()), argv.data());
  r.err = testing::internal::GetCapturedStderr();
  r.clipboard_left = g_kv_menus.clipboard.cells != nullptr;
  kv_shell_set_observer(nullptr);
  KvHostReleaseGlobals();
  KvProgramForgetImage();
  kvtest::RestoreBuiltInIdentityTable();
  SDL_Quit();
  return r;
}

// A renderer that cannot be made ends the start: its one line, no shutdown report, and the
// battery save file the start opened is not written.
TEST(ShellShutdown, RunEndedDuringStartReportsNothing) {
  kvtest::TempDir tmp;
  const WindowRun r = RunWindow(tmp.path(), "no-such-renderer", nullptr);
  EXPECT_EQ(r.status, KV_EXIT_STARTUP);
  EXPECT_NE(r.err.find("SDL_CreateRenderer failed: "), std::string::npos) << r.err;
  for (const char *line : {"[gpu service]", "[power stages]", "[gpu crime]", "[perf total]", "[music thread]"})
    EXPECT_EQ(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  for (const auto &entry : std::filesystem::directory_iterator(tmp.path()))
    EXPECT_NE(entry.path().extension(), ".srm") << entry.path();
  EXPECT_EQ(SDL_WasInit(0), 0u);
}

// The game stores a city (Start held) and the battery save's folder is gone before the run
// ends: the last flush fails, its line says the save was not written, and the status is 1.
std::string g_sram_folder;
TEST(ShellShutdown, ABatterySaveNotWrittenAtExitEndsWithStatusOne) {
  kvtest::TempDir tmp;
  g_sram_folder = tmp.path() + "/saves";
  std::filesystem::create_directory(g_sram_folder);
  kvtest::ScopedEnv sram{"KV_SRAM", std::nullopt};
  kvtest::ScopedEnv sram_path{"KV_SRAM_PATH", g_sram_folder + "/city.srm"};
  kvtest::ScopedEnv start{"KV_KEY_HOLDS", "4:2:" + std::to_string(SDL_SCANCODE_RETURN)};
  KvShellObserver obs{};
  obs.after_pass = [](void *, int, uint64_t) { std::filesystem::remove_all(g_sram_folder); };
  const WindowRun r = RunWindow(tmp.path(), "software", &obs);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("sram: the battery save " + g_sram_folder + "/city.srm was not written at exit"),
            std::string::npos)
      << r.err;
}

// The clipboard the player copied is freed by the window's shutdown.
TEST(ShellShutdown, WindowShutdownFreesTheClipboard) {
  kvtest::TempDir tmp;
  KvShellObserver obs{};
  obs.after_pass = [](void *, int, uint64_t) {
    if (g_kv_menus.clipboard.cells) return;
    g_kv_menus.clipboard.cells = static_cast<uint16_t *>(std::calloc(4, sizeof(uint16_t)));
    g_kv_menus.clipboard.mask = static_cast<uint8_t *>(std::calloc(4, 1));
    g_kv_menus.clipboard.width = g_kv_menus.clipboard.height = 2;
    g_kv_menus.clipboard.count = 4;
  };
  const WindowRun r = RunWindow(tmp.path(), "software", &obs);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(r.clipboard_left);
}

// With KV_PERF, an SDL_PollEvent call that takes more than 20 ms is reported with the frame.
// The slow call is made by work queued for the main thread, which SDL runs inside the poll.
TEST(ShellShutdown, SlowEventPollIsReportedWithPerf) {
  kvtest::TempDir tmp;
  kvtest::ScopedEnv perf{"KV_PERF", "1"};
  KvShellObserver obs{};
  obs.after_pass = [](void *, int, uint64_t frames) {
    if (frames != 5) return;
    std::thread([] {
      SDL_RunOnMainThread([](void *) { SDL_Delay(40); }, nullptr, false);
    }).join();
  };
  const WindowRun r = RunWindow(tmp.path(), "software", &obs);
  EXPECT_EQ(r.status, 0) << r.err;
  const size_t at = r.err.find("[perf] SDL_PollEvent took ");
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" ms (event 0x0/0) at frame 5\n", at), std::string::npos) << r.err.substr(at, 120);
}

}  // namespace
