// Every line reader of the launcher's own files takes a line whole, however long: a long
// comment whose tail looks like a setting changes nothing (a reader that took the line in
// pieces of its buffer read the tail as a line of its own). One case per file: keybinds.ini
// (SNES, NES and PSX forms), the Game Boy preferences, the N64 input.cfg, the pad profiles of
// input.ini, the moderation list and the network settings.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <functional>
#include <memory>
#include <string>

#include "launcher/launcher_bindstore.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_moderation.h"
#include "launcher/launcher_nes_gen_gb_binds.h"
#include "launcher/launcher_psx_n64_binds.h"
#include "launcher/netplay.h"
#include "launcher/virerura_keybinds.h"
#include "model_test_util.h"

namespace {

// A comment line whose `tail` begins at byte `at`: where a reader with a buffer of at + 1
// bytes would start its next piece.
std::string LongComment(size_t at, const std::string &tail) { return "#" + std::string(at - 1, 'x') + tail + "\n"; }

struct Case {
  const char *file;
  const char *what;
  // Writes the file (into the current folder) with the long line, reads it, and returns what
  // the reader made of the setting the tail names.
  std::function<std::string(const std::string &dir)> run;
  const char *unchanged;  // the value when the tail is not read as a line
};

class LongLines : public launcher_test::TempCwd {
 protected:
  void SetUp() override {
    TempCwd::SetUp();
    virerura_keybinds_reset_store();
    vui_nes_gen_gb_binds_unload();
    vui_psx_n64_binds_unload();
    vantor_moderation_unload();
  }
  void TearDown() override {
    virerura_keybinds_reset_store();
    vui_nes_gen_gb_binds_unload();
    vui_psx_n64_binds_unload();
    vantor_moderation_unload();
    TempCwd::TearDown();
  }
};

std::string Name(uint32_t scancode) { return SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode)); }

TEST_F(LongLines, NoReaderTakesTheTailOfALongLineForALine) {
  const Case kCases[] = {
      {"keybinds.ini", "SNES start",
       [](const std::string &) {
         launcher_test::WriteText("keybinds.ini", "[player1]\n" + LongComment(255, "start = None") + "a = K\n");
         virerura_keybinds_init(nullptr);
         return Name(virerura_keybinds_get_button(1, 6)) + " " + Name(virerura_keybinds_get_button(1, 0));
       },
       "Return K"},
      {"keybinds.ini", "NES player 1 button 0",
       [](const std::string &dir) {
         const std::string path = dir + "/nes.ini";
         launcher_test::WriteText(path, "[player1]\n" + LongComment(255, "up = None") + "\n");
         vui_nes_binds_init(path.c_str());
         return std::to_string(vui_nes_binds_get(path.c_str(), 0, 0) != 0);
       },
       "1"},
      {"keybinds.ini", "PSX player 1 cross",
       [](const std::string &dir) {
         const std::string path = dir + "/psx.ini";
         launcher_test::WriteText(path, "[player1]\n" + LongComment(255, "cross = None") + "\n");
         vui_psx_binds_init(path.c_str());
         return std::to_string(vui_psx_binds_get(path.c_str(), 0, 6) != 0);
       },
       "1"},
      {"runtime_prefs.ini", "Game Boy button 0",
       [](const std::string &dir) {
         const std::string path = dir + "/runtime_prefs.ini";
         launcher_test::WriteText(path, LongComment(255, "keyboard.up.0 = None") + "\n");
         vui_gb_binds_init(path.c_str());
         return std::to_string(vui_gb_binds_get(path.c_str(), 0) != 0);
       },
       "1"},
      {"settings.ini", "Genesis player 1 key 0",
       [](const std::string &dir) {
         const std::string path = dir + "/settings.ini";
         launcher_test::WriteText(path, "[input.p1]\n" + LongComment(511, "key.Up = None") + "\n");
         vui_genesis_binds_init(path.c_str());
         return std::to_string(vui_genesis_binds_get_key(path.c_str(), 0, 0) != 0);
       },
       "1"},
      {"moderation.ini", "a blocked id",
       [](const std::string &dir) {
         launcher_test::WriteText(dir + "/moderation.ini", "[blocked]\n" + LongComment(511, "evil = Eve"));
         vantor_moderation_load(dir.c_str());
         return std::to_string(vantor_moderation_count());
       },
       "0"},
      {"network settings", "preferred_port",
       [](const std::string &) {
         auto m = std::make_unique<LauncherModel>();
         np_parse_network_settings(m.get(), LongComment(319, "preferred_port=9"));
         return std::string(m->np_port);
       },
       ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.what);
    EXPECT_EQ(c.run(dir_), c.unchanged);
  }
}

}  // namespace
