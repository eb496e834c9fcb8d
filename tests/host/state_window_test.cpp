// Save states through the running window's own keys (Shift+1 saves slot 1, 1 loads it), headless
// (SDL's dummy video driver): the hooks start-up installed for the land patches stay in force
// beside the window's own, so a save while a patch is laid in writes the game's own tiles and a
// load forgets the patch instead of writing its stale tiles back over the loaded picture. The
// notice bar in the same run: a failed state save or load, a refused battery save.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <string.h>

#include <filesystem>
#include <fstream>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/widescreen/ws_internal.h"
#include "host/files/host_state.h"
#include "host/menus/notices.h"
#include "host/shell/main_loop.h"
#include "host/startup.h"
#include "program/rom_image.h"
#include "render/land_graphics.h"
#include "sim/scenarios/scenarios.h"
#include "snes/snes.h"
#include "state_support.h"
#include "support/fixtures.h"
#include "support/synthetic_game.h"
#include "temp_files.h"

namespace {

constexpr int kPatchPass = 10;   // a patch laid in after this pass; Shift+1 on the next
constexpr int kReloadPass = 20;  // other tiles and the patch again; 1 on the next
constexpr uint16_t kMarker = 0x5A5A;

struct Watch {
  int pass = 0;
  std::vector<uint16_t> game_vram;     // the game's own VRAM when the first patch went in
  std::vector<uint16_t> patched_vram;  // ... and with the patch
  std::vector<uint16_t> after_load;    // the VRAM at the end of the pass that loaded
} g_watch;

std::vector<uint16_t> Vram() { return std::vector<uint16_t>(g_snes->ppu->vram, g_snes->ppu->vram + 0x8000); }

void LayPatch() {
  Ppu *p = g_snes->ppu;
  const uint16_t base = uint16_t((p->bg12nba >> 4) * 4096);
  KvLandGraphicsApply(&g_kv_ws.land_graphics, 8, 5, true, base, p->vram, p->cgram);
  KvLandStadiumApply(&g_kv_ws.stadium, 8, true, base, p->vram);
}

void AfterPass(void *, int, uint64_t) {
  const int pass = g_watch.pass++;
  if (pass == kPatchPass) {
    g_watch.game_vram = Vram();
    LayPatch();
    g_watch.patched_vram = Vram();
  } else if (pass == kReloadPass) {
    // The picture moved on: the patch now records these tiles as the ones beneath it.
    std::fill(g_snes->ppu->vram, g_snes->ppu->vram + 0x8000, kMarker);
    LayPatch();
  } else if (pass == kReloadPass + 1) {
    g_watch.after_load = Vram();
  }
}

// The window's run as the tests make it: dummy video and audio, the software renderer, no
// battery save, no music thread, and an exit after 30 passes.
struct WindowEnvironment {
  kvtest::ScopedEnv video{"SDL_VIDEO_DRIVER", "dummy"};
  kvtest::ScopedEnv audio{"SDL_AUDIO_DRIVER", "dummy"};
  kvtest::ScopedEnv render{"SDL_RENDER_DRIVER", "software"};
  kvtest::ScopedEnv sram{"KV_SRAM", "0"};
  kvtest::ScopedEnv music{"KV_MUSIC_THREAD", "0"};
  kvtest::ScopedEnv exit_at{"KV_PERF_EXIT_AT", "30"};
};

// The synthetic game in a window from the working folder, `after_pass` called after every pass;
// returns the run's status and leaves what it wrote to standard error in *err.
int RunWindow(void (*after_pass)(void *, int, uint64_t), std::string *err) {
  KvShellObserver obs{nullptr, nullptr, after_pass};
  kv_shell_set_observer(&obs);
  std::vector<std::string> args = {"vedevavazid", "--no-settings", "game.sfc"};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStderr();
  const int status = kv_host_main(int(args.size()), argv.data());
  *err = testing::internal::GetCapturedStderr();
  kv_shell_set_observer(nullptr);
  return status;
}

// Whether the machine blocks at the front of a state file hold this VRAM image.
bool Holds(const std::vector<uint8_t> &file, const std::vector<uint16_t> &vram) {
  const size_t front = std::min<size_t>(file.size(), 1u << 20);
  return memmem(file.data(), front, vram.data(), vram.size() * 2) != nullptr;
}

TEST(StateWindow, SlotKeysSaveTheGamesOwnTilesAndALoadForgetsThePatch) {
  kvtest::TempDir dir;
  g_watch = Watch{};
  kvtest::InstallSyntheticGameAsUs();
  kvtest::ScopedChdir cd{dir.path()};
  const WindowEnvironment environment;
  const std::string keys = std::to_string(kPatchPass + 1) + ":" + std::to_string(SDL_SCANCODE_1) + ":0:" +
                           std::to_string(SDL_KMOD_LSHIFT) + "," + std::to_string(kReloadPass + 1) + ":" +
                           std::to_string(SDL_SCANCODE_1) + ":0:0";
  kvtest::ScopedEnv key_events{"KV_KEY_EVENTS", keys.c_str()};
  ASSERT_TRUE(kvtest::WriteSyntheticGame(dir.path() + "/game.sfc"));
  std::string err;
  const int status = RunWindow(AfterPass, &err);
  KvHostReleaseGlobals();
  KvProgramForgetImage();
  kvtest::RestoreBuiltInIdentityTable();
  SDL_Quit();

  ASSERT_EQ(status, KV_EXIT_OK) << err;
  EXPECT_NE(err.find("[state] saved slot 1 -> savestate_1.bin"), std::string::npos) << err;
  EXPECT_NE(err.find("[state] loaded slot 1 <- savestate_1.bin"), std::string::npos) << err;
  ASSERT_NE(g_watch.game_vram, g_watch.patched_vram) << "the patch changes the picture";
  const std::vector<uint8_t> file = kvtest::ReadAll(dir.path() + "/savestate_1.bin");
  EXPECT_TRUE(Holds(file, g_watch.game_vram)) << "the state holds the game's own tiles";
  EXPECT_FALSE(Holds(file, g_watch.patched_vram)) << "and not the patched ones";
  ASSERT_EQ(g_watch.after_load.size(), g_watch.game_vram.size());
  size_t stale = 0;
  for (uint16_t word : g_watch.after_load) stale += word == kMarker;
  EXPECT_EQ(stale, 0u) << "words of the tiles beneath the forgotten patch written over the loaded VRAM";
  EXPECT_EQ(g_watch.after_load, g_watch.game_vram) << "the loaded picture is the state's";
}

// A failed save or load in the window shows in the notice bar, like a city file that could not
// be saved: a slot whose file cannot be written (a folder has its name) and a slot holding
// bytes that are no state, from the slot keys and from the settings menu's two rows.
std::vector<std::string> g_notices;  // each notice as it is shown (again)

void NoteNotice(void *, int, uint64_t) {
  // Shown in this pass: its time has run down by this pass's one tick only.
  if (*kv_host_notice_text() && kv_host_notice_frames_left() == kKvNoticeFrames - 1)
    g_notices.push_back(kv_host_notice_text());
}

// The window run of the notice tests, and everything it leaves put back.
int RunNoticeWindow(std::string *err) {
  g_notices.clear();
  const int status = RunWindow(NoteNotice, err);
  kv_host_notice(nullptr);
  KvHostReleaseGlobals();
  KvProgramForgetImage();
  kvtest::RestoreBuiltInIdentityTable();
  SDL_Quit();
  return status;
}

TEST(StateWindow, AFailedSaveOrLoadShowsInTheNoticeBar) {
  kvtest::TempDir dir;
  kvtest::InstallSyntheticGameAsUs();
  kvtest::ScopedChdir cd{dir.path()};
  const WindowEnvironment environment;
  // Shift+2 at pass 5 saves into slot 2 (a folder); 3 at pass 15 loads slot 3 (not a state).
  // Then the settings menu (F10): Up wraps to LOAD STATE 1, Return; Up to SAVE STATE 1, Return;
  // slot 1 is a folder too.
  auto key = [](int pass, SDL_Scancode sc, int mods = 0) {
    return std::to_string(pass) + ":" + std::to_string(sc) + ":0:" + std::to_string(mods) + ",";
  };
  const std::string keys = key(5, SDL_SCANCODE_2, SDL_KMOD_LSHIFT) + key(15, SDL_SCANCODE_3) +
                           key(18, SDL_SCANCODE_F10) + key(19, SDL_SCANCODE_UP) + key(20, SDL_SCANCODE_RETURN) +
                           key(22, SDL_SCANCODE_UP) + key(23, SDL_SCANCODE_RETURN) + key(25, SDL_SCANCODE_F10);
  kvtest::ScopedEnv key_events{"KV_KEY_EVENTS", keys.c_str()};
  ASSERT_TRUE(kvtest::WriteSyntheticGame(dir.path() + "/game.sfc"));
  std::filesystem::create_directory(dir.path() + "/savestate_1.bin");
  std::filesystem::create_directory(dir.path() + "/savestate_2.bin");
  {
    std::ofstream corrupt(dir.path() + "/savestate_3.bin", std::ios::binary);
    corrupt << std::string(4096, '\x5A');
  }
  std::string err;
  const int status = RunNoticeWindow(&err);

  ASSERT_EQ(status, KV_EXIT_OK) << err;
  EXPECT_EQ(err.find("[state] saved slot 2"), std::string::npos) << err;
  EXPECT_EQ(err.find("[state] loaded slot 3"), std::string::npos) << err;
  EXPECT_EQ(err.find("[menu] saved slot 1"), std::string::npos) << err;
  EXPECT_EQ(err.find("[menu] loaded slot 1"), std::string::npos) << err;
  const std::vector<std::string> want = {"STATE NOT SAVED - SEE LOG", "STATE NOT LOADED - SEE LOG",
                                         "STATE NOT LOADED - SEE LOG", "STATE NOT SAVED - SEE LOG"};
  EXPECT_EQ(g_notices, want) << err;
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/savestate_1.bin"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/savestate_2.bin"));
}

// A battery save that cannot be used (a 0-byte file, or a name of 1,050 characters that no
// file can have) turns saving off for the run: the bar says so at start and again when the game
// stores a city (Start held), and the file stays as it was.
TEST(StateWindow, ARefusedBatterySaveShowsInTheNoticeBarAndStaysAsItWas) {
  const struct {
    const char *what;
    std::string name, line;
  } cases[] = {
      {"a 0-byte file", "city.srm", "invalid size or trailer"},
      {"a name too long", std::string(1050, 'c'), "is too long (1050 characters, at most"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    kvtest::TempDir dir;
    kvtest::InstallSyntheticGameAsUs();
    kvtest::ScopedChdir cd{dir.path()};
    const WindowEnvironment environment;
    kvtest::ScopedEnv sram{"KV_SRAM", std::nullopt};
    kvtest::ScopedEnv sram_path{"KV_SRAM_PATH", c.name};
    kvtest::ScopedEnv start{"KV_KEY_HOLDS", "20:3:" + std::to_string(SDL_SCANCODE_RETURN)};
    ASSERT_TRUE(kvtest::WriteSyntheticGame(dir.path() + "/game.sfc"));
    { std::ofstream empty(dir.path() + "/city.srm", std::ios::binary); }
    std::string err;
    const int status = RunNoticeWindow(&err);

    ASSERT_EQ(status, KV_EXIT_OK) << err;
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    // At start, and again when the game stored its city.
    const std::vector<std::string> want = {"BATTERY SAVE OFF - SEE LOG", "BATTERY SAVE OFF - SEE LOG"};
    EXPECT_EQ(g_notices, want) << err;
    EXPECT_NE(err.find("sram: the game stored to its battery RAM, but saving is off"), std::string::npos) << err;
    EXPECT_EQ(std::filesystem::file_size(dir.path() + "/city.srm"), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/city.srm.population"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/city.srm.world"));
  }
}

// An extra-scenario card cut short is dropped with its line, and the player, offered the
// scenario, sees the bar once the window is up.
TEST(StateWindow, AScenarioCardCutShortShowsInTheNoticeBar) {
  kvtest::TempDir dir;
  kvtest::InstallSyntheticGameAsUs();
  kvtest::ScopedChdir cd{dir.path()};
  const WindowEnvironment environment;
  kvtest::ScopedEnv sram{"KV_SRAM", "0"};
  kvtest::ScopedEnv ninth{"KV_NINTH", "1"};
  kvtest::ScopedEnv card{"KV_DUZU_CARD", "card.bin"};
  ASSERT_TRUE(kvtest::WriteSyntheticGame(dir.path() + "/game.sfc"));
  kvtest::WriteBytes(dir.path() + "/card.bin", {8, 0, 8, 0, 0, 0, 0, 0, 1, 2, 3});  // 8 x 8, 3 of 1,024 bytes
  std::string err;
  const int status = RunNoticeWindow(&err);
  KvDuzuForget();

  ASSERT_EQ(status, KV_EXIT_OK) << err;
  EXPECT_NE(err.find("[duzu] card.bin is cut short (11 of 1032 bytes), ignored\n"), std::string::npos) << err;
  EXPECT_EQ(g_notices, std::vector<std::string>{"SCENARIO FILE NOT USED - SEE LOG"}) << err;
}

}  // namespace
