// The menus and the pointer in the running window, headless (SDL's dummy video driver and the
// software renderer): KV_MENU_PREVIEW opens the settings menu, pauses the game and writes the
// panel's picture on the fifth pass; KV_MOUSE_INPUT drives the guest cursor, the click and
// the direction hint of the synthetic game.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/files/host_state.h"
#include "host/menus/menu_state.h"
#include "host/menus/settings_menu.h"
#include "host/shell/main_loop.h"
#include "host/startup.h"
#include "program/rom_image.h"
#include "snes/snes.h"
#include "support/fixtures.h"
#include "support/synthetic_game.h"
#include "temp_files.h"

namespace {

struct Pass {
  uint64_t frames;
  uint16_t cursor_x, cursor_y, input;
  int core_x, core_y;  // the core picture's place in the canvas (the scripted points are canvas points)
};
std::vector<Pass> g_passes;
bool g_custom_view;

void AfterPass(void *, int, uint64_t frames) {
  g_custom_view = g_kv_host.custom_video.enabled != 0;
  g_passes.push_back(Pass{frames, uint16_t(g_ram[0x01EB] | g_ram[0x01EC] << 8),
                          uint16_t(g_ram[0x01ED] | g_ram[0x01EE] << 8), g_snes ? g_snes->input1 : uint16_t(0),
                          g_custom_view ? int(g_kv_host.custom_renderer.core_x) : 0,
                          g_custom_view ? int(g_kv_host.custom_renderer.core_y) : 0});
}

// Runs the synthetic game in a window in `dir`; returns the exit status.
int RunWindow(const std::string &dir, std::string *err) {
  g_passes.clear();
  kvtest::InstallSyntheticGameAsUs();
  kvtest::ScopedChdir cd{dir};
  kvtest::ScopedEnv video{"SDL_VIDEO_DRIVER", "dummy"};
  kvtest::ScopedEnv audio{"SDL_AUDIO_DRIVER", "dummy"};
  kvtest::ScopedEnv render{"SDL_RENDER_DRIVER", "software"};
  kvtest::ScopedEnv sram{"KV_SRAM", "0"};
  kvtest::ScopedEnv music{"KV_MUSIC_THREAD", "0"};
  EXPECT_TRUE(kvtest::WriteSyntheticGame(dir + "/game.sfc"));
  KvShellObserver obs{nullptr, nullptr, AfterPass};
  kv_shell_set_observer(&obs);
  std::vector<std::string> args = {"vedevavazid", "--no-settings", "game.sfc"};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStderr();
  const int status = kv_host_main(int(args.size()), argv.data());
  *err = testing::internal::GetCapturedStderr();
  kv_shell_set_observer(nullptr);
  KvHostReleaseGlobals();
  KvProgramForgetImage();
  kvtest::RestoreBuiltInIdentityTable();
  SDL_Quit();
  return status;
}

// Reads a binary PPM into 0xFFRRGGBB pixels.
bool ReadPpm(const std::string &path, std::vector<uint32_t> *pixels, int *w, int *h) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int max = 0;
  if (!(f >> magic >> *w >> *h >> max) || magic != "P6" || max != 255) return false;
  f.get();
  pixels->assign(size_t(*w) * size_t(*h), 0);
  for (auto &p : *pixels) {
    unsigned char rgb[3];
    if (!f.read(reinterpret_cast<char *>(rgb), 3)) return false;
    p = 0xFF000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
  }
  return true;
}

TEST(ShellMenus, MenuPreviewPausesTheGameAndDumpsThePanel) {
  kvtest::TempDir dir;
  kvtest::ScopedEnv preview{"KV_MENU_PREVIEW", "1"};
  kvtest::ScopedEnv exit_at{"KV_PERF_EXIT_AT", "600"};  // a guard: the preview ends the run first
  std::string err;
  ASSERT_EQ(RunWindow(dir.path(), &err), KV_EXIT_OK) << err;
  EXPECT_NE(err.find("[KV_MENU_PREVIEW] dumped menu_preview.ppm"), std::string::npos) << err;
  ASSERT_EQ(g_passes.size(), 5u);
  for (const Pass &p : g_passes) EXPECT_EQ(p.frames, 0u);  // no guest frame while the menu is open
  std::vector<uint32_t> pixels;
  int w = 0, h = 0;
  ASSERT_TRUE(ReadPpm(dir.path() + "/menu_preview.ppm", &pixels, &w, &h));
  ASSERT_TRUE(kvtest::WritePng(kvtest::OutputDir() + "/menu_preview.png", pixels.data(), w, h, w));
  // The panel's white frame is where the layout puts it, in preview mode.
  const KvSettingsLayout l = kv_settings_layout(w, h, true);
  EXPECT_EQ(pixels[size_t(l.y0) * size_t(w) + size_t(l.x0 + l.w / 2)], 0xFFFFFFFFu);
  EXPECT_EQ(pixels[size_t(l.y0 + l.h - 1) * size_t(w) + size_t(l.x0 + 1)], 0xFFFFFFFFu);
  g_kv_menus.menu_preview = 0;
  g_kv_menus.menu_open = 0;
}

TEST(ShellMenus, ScriptedPointerMovesTheCursorAndClicksB) {
  kvtest::TempDir dir;
  // Pass 0: the pointer at (100, 50); pass 10: at (120, 60) with the left button; pass 12: up.
  // Pass 15: F3 turns the pointer control off; the click of pass 16 still presses B, the move
  // of pass 18 no longer moves the cursor. Pass 20 brings a point that is not a number.
  kvtest::ScopedEnv mouse{"KV_MOUSE_INPUT",
                          "0:100:50:0,10:120:60:1,12:120:60:0,16:120:60:1,17:120:60:0,18:30:40:0,20:nan:5:0"};
  kvtest::ScopedEnv keys{"KV_KEY_EVENTS", "15:60:0"};
  kvtest::ScopedEnv exit_at{"KV_PERF_EXIT_AT", "61"};
  kvtest::ScopedEnv sdl_diag{"KV_SDL_DIAG", "1"};
  kvtest::ScopedEnv capture{"KV_LIVE_CAPTURE", "live"};
  std::string err;
  ASSERT_EQ(RunWindow(dir.path(), &err), KV_EXIT_OK) << err;
  // The SDL lines of frame 60, and the canvas captured once at its size.
  EXPECT_NE(err.find("[sdl] lock=1"), std::string::npos) << err;
  EXPECT_NE(err.find("[sdl] present=1"), std::string::npos) << err;
  size_t captures = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind("live-", 0) == 0) ++captures;
  EXPECT_EQ(captures, g_custom_view ? 1u : 0u);
  ASSERT_GE(g_passes.size(), 24u);
  EXPECT_EQ(g_passes[5].cursor_x, 100 - g_passes[5].core_x);
  EXPECT_EQ(g_passes[5].cursor_y, 50 - g_passes[5].core_y);
  // A pointer at rest presses nothing, also while the picture settles under it (the core
  // takes its place in the canvas after the first frame).
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(g_passes[i].input & 0x01F1, 0) << "pass " << i;
  // The press: B, and Right and Down for the move, on that pass only.
  EXPECT_EQ(g_passes[10].cursor_x, 120 - g_passes[10].core_x);
  EXPECT_EQ(g_passes[10].cursor_y, 60 - g_passes[10].core_y);
  EXPECT_EQ(g_passes[10].input & 0x00F1, 0x00A1);
  EXPECT_EQ(g_passes[11].input & 0x00F1, 0);
  EXPECT_NE(err.find("[F3] mouse cursor control OFF"), std::string::npos) << err;
  EXPECT_EQ(g_passes[16].input & 0x0001, 0x0001);
  EXPECT_EQ(g_passes[19].cursor_x, 120 - g_passes[19].core_x);
  EXPECT_EQ(g_passes[19].cursor_y, 60 - g_passes[19].core_y);
  EXPECT_EQ(g_passes[22].cursor_x, 120 - g_passes[19].core_x);
}

}  // namespace
