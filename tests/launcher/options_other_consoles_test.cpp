// Multitap, stylus, transfer pak, MSU-1, solar, HD pack and Zapper options.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_nes_gen_gb_binds.h"
#include "launcher/launcher_options.h"
#include "setup_testfs.h"

namespace {

// Drives the launcher's option toggles and setters on hand-built models, then checks the stored
// settings and the getters that interpret them. NewModel picks only the profile and player count,
// so a test has to raise an offer flag itself before a gated option reacts. Many checks come in
// pairs for that reason: the same call first without effect, then with it. The Zapper test also
// goes through a bind file, which it reads again after each toggle.
std::unique_ptr<LauncherModel> NewModel(const char *id, int players) {
  auto m = std::make_unique<LauncherModel>();
  *m = LauncherModel{};
  // SNES stays in place when no profile has the requested id, so a mistyped id does not fail here
  // but gives a SNES model.
  m->profile = &kSystemProfileSnes;
  for (const LauncherSystemProfile *p : kSystemProfiles)
    if (std::string(p->id) == id) m->profile = p;
  m->player_count = players;
  return m;
}

TEST(OptionsMultitap, PlayersShownAndConfigPlayerClamp) {
  auto m = NewModel("psx", 4);
  EXPECT_EQ(launcher_model_multitap_available(m.get()), 1);
  // With the multitap off, only two of the four players are shown.
  EXPECT_EQ(launcher_model_visible_player_count(m.get()), 2);
  launcher_model_toggle_multitap(m.get());
  EXPECT_EQ(launcher_model_multitap_enabled(m.get()), 1);
  EXPECT_EQ(launcher_model_visible_player_count(m.get()), 4);
  // The value is a zero-based index: 2 is the third player, valid while four are shown. Turning
  // the multitap off leaves two, so the index is pulled back to 1, the last one still visible.
  m->config_player = 2;
  launcher_model_toggle_multitap(m.get());
  EXPECT_EQ(m->config_player, 1);
  EXPECT_EQ(launcher_model_visible_player_count(m.get()), 2);

  // Two players fit without a multitap, so it is not available and the toggle must leave the
  // setting at 0.
  auto two = NewModel("psx", 2);
  EXPECT_EQ(launcher_model_multitap_available(two.get()), 0);
  launcher_model_toggle_multitap(two.get());
  EXPECT_EQ(two->settings.multitap_enabled, 0);
  auto snes = NewModel("snes", 4);
  EXPECT_EQ(launcher_model_multitap_available(snes.get()), 0);
  // Without a multitap in play, the shown count follows player_count, with 8 as the upper limit:
  // 12 gives 8. A null model counts as one player.
  EXPECT_EQ(launcher_model_visible_player_count(snes.get()), 4);
  EXPECT_EQ(launcher_model_visible_player_count(NewModel("snes", 12).get()), 8);
  EXPECT_EQ(launcher_model_visible_player_count(NewModel("snes", 1).get()), 1);
  EXPECT_EQ(launcher_model_visible_player_count(nullptr), 1);

  // Analog multitap: selectable pad modes, or a fixed mode other than 2.
  auto a = NewModel("psx", 3);
  a->default_pad_mode = 2;
  EXPECT_EQ(launcher_model_multitap_analog_available(a.get()), 0);
  // The fixed mode is still 2 here; offering a choice of modes is enough to make the analog
  // multitap available.
  a->offer_pad_modes = 1;
  EXPECT_EQ(launcher_model_multitap_analog_available(a.get()), 1);
  launcher_model_toggle_multitap_analog(a.get());
  EXPECT_EQ(launcher_model_multitap_analog_enabled(a.get()), 1);
}

TEST(OptionsStylus, ZeroedBlockMeansOn) {
  auto m = NewModel("snes", 1);
  launcher_model_toggle_virtual_stylus(m.get());
  EXPECT_EQ(m->settings.stylus_state, 0);  // not offered
  m->offer_virtual_stylus = 1;
  // The state has three values: 0 is unset and reads as on, -1 is off, 1 is on. The first toggle
  // therefore goes from 0 to -1, not to 1, and the next one from -1 to 1.
  EXPECT_EQ(launcher_model_virtual_stylus_enabled(m.get()), 1);
  launcher_model_toggle_virtual_stylus(m.get());
  EXPECT_EQ(m->settings.stylus_state, -1);
  EXPECT_EQ(launcher_model_virtual_stylus_enabled(m.get()), 0);
  launcher_model_toggle_virtual_stylus(m.get());
  EXPECT_EQ(m->settings.stylus_state, 1);
}

TEST(OptionsTpak, StatesAndInspection) {
  auto m = NewModel("n64", 4);
  m->tpak_port_count = 2;
  // A lambda that converts to a plain function pointer cannot capture a local, so the counter is
  // static. It is reset by hand because it keeps its value if the test runs again in one process.
  static int calls;
  calls = 0;
  m->tpak_callback = [](const char *rom, const char *save, VantorLauncherCTpakInfo *r) {
    ++calls;
    // The title echoes both arguments, so later checks can tell which cartridge and save path were
    // passed, and whether the save was null.
    std::snprintf(r->title, sizeof r->title, "%s|%s", rom, save ? save : "null");
    r->cart_kind = 2;
    return 1;
  };
  EXPECT_EQ(launcher_model_tpak_enabled(m.get(), 0), 0);
  launcher_model_set_tpak_save(m.get(), 0, "s.sav");  // no cartridge: no inspection
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(m->settings.tpak_enabled[0], 0);
  launcher_model_set_tpak_rom(m.get(), 0, "c.gb");
  EXPECT_EQ(m->settings.tpak_enabled[0], 1);
  EXPECT_EQ(m->tpak_info_valid[0], 1);
  // The save path set before there was a cartridge was kept, and it is passed along once the
  // cartridge arrives.
  EXPECT_STREQ(m->tpak_info[0].title, "c.gb|s.sav");
  launcher_model_clear_tpak(m.get(), 0);
  EXPECT_EQ(m->settings.tpak_enabled[0], 0);
  EXPECT_EQ(launcher_model_tpak_enabled(m.get(), 0), 0);
  EXPECT_EQ(m->tpak_info_valid[0], 0);
  // Automatic with a cartridge reads as on; toggling turns it off.
  launcher_model_set_tpak_rom(m.get(), 1, "d.gb");
  // Setting a cartridge stores 1, so the automatic state 0 has to be put back by hand. It reads as
  // on here, which is why the toggle below stores -1.
  m->settings.tpak_enabled[1] = 0;
  EXPECT_EQ(launcher_model_tpak_enabled(m.get(), 1), 1);
  EXPECT_STREQ(m->tpak_info[1].title, "d.gb|null");
  launcher_model_toggle_tpak(m.get(), 1);
  EXPECT_EQ(m->settings.tpak_enabled[1], -1);
  launcher_model_toggle_tpak(m.get(), 1);
  EXPECT_EQ(m->settings.tpak_enabled[1], 1);
  // Ports outside the count are ignored.
  launcher_model_set_tpak_rom(m.get(), 2, "e.gb");
  // Port 2 is the first one past a count of two. The null model call after this only has to
  // return.
  EXPECT_STREQ(m->settings.tpak_rom_path[2], "");
  launcher_model_set_tpak_rom(nullptr, 0, "e.gb");
}

TEST(OptionsSolarAndFolders, ClampsTrimsAndGates) {
  auto m = NewModel("gba", 1);
  launcher_model_set_solar_zip(m.get(), "12345");
  EXPECT_STREQ(m->settings.solar_zip, "");  // not offered
  // The folder setters store their paths without an offer flag; only the two toggles below are
  // gated.
  launcher_model_set_msu1_dir(m.get(), "/msu");
  launcher_model_set_hdpack_dir(m.get(), "/hd");
  EXPECT_STREQ(m->settings.msu1_dir, "/msu");
  EXPECT_STREQ(m->settings.hdpack_dir, "/hd");
  launcher_model_toggle_msu1(m.get());
  launcher_model_toggle_hdpack(m.get());
  EXPECT_EQ(m->settings.msu1_enabled, 0);
  EXPECT_EQ(m->settings.hdpack_enabled, 0);
  m->msu1_patch_supported = 1;
  m->offer_hd_pack = 1;
  launcher_model_toggle_msu1(m.get());
  launcher_model_toggle_hdpack(m.get());
  EXPECT_EQ(m->settings.msu1_enabled, 1);
  EXPECT_EQ(m->settings.hdpack_enabled, 1);

  m->offer_solar = 1;
  launcher_model_set_solar_zip(m.get(), " \t 90210 \t");
  EXPECT_STREQ(m->settings.solar_zip, "90210");
  launcher_model_set_solar_zip(m.get(), "ABCDEFGHIJKLMNOPQRST");
  // Twenty letters go in and the first 15 are kept.
  EXPECT_STREQ(m->settings.solar_zip, "ABCDEFGHIJKLMNO");
  launcher_model_set_solar_country(m.get(), "  Deutschland ");
  // Trimming comes before the cut to 7 characters. Cutting first would spend two of them on the
  // leading spaces and leave "Deuts".
  EXPECT_STREQ(m->settings.solar_country, "Deutsch");
  struct {
    // Each input goes to both setters, which clamp differently: full sun to 300..1200, the manual
    // step to 0..8. So 4 is raised to 300 as full sun but kept as a step, while 700 is kept as
    // full sun and becomes 8 as a step.
    int in, full_sun, step;
  } cases[] = {{200, 300, 8}, {5000, 1200, 8}, {-3, 300, 0}, {12, 300, 8}, {700, 700, 8}, {4, 300, 4}};
  for (const auto &c : cases) {
    launcher_model_set_solar_full_sun(m.get(), c.in);
    launcher_model_set_solar_manual_step(m.get(), c.in);
    EXPECT_EQ(m->settings.solar_full_sun, c.full_sun) << c.in;
    EXPECT_EQ(m->settings.solar_manual_step, c.step) << c.in;
  }
  launcher_model_set_solar_source(m.get(), 7);
  EXPECT_EQ(m->settings.solar_source, 1);
}

TEST(OptionsZapper, TogglesStoreBothFlagsInTheNesBindFile) {
  lbtest::TempDir dir;
  const std::string path = dir / "keybinds.ini";
  auto m = NewModel("nes", 2);
  // Bind data is cached outside the model, so it is dropped first to keep an earlier test's file
  // from answering for this one.
  vui_nes_gen_gb_binds_unload();
  launcher_binds_load(m.get(), nullptr, path.c_str());
  EXPECT_EQ(m->zapper_mouse_aim, 1);  // a new file holds both options on
  EXPECT_EQ(m->zapper_crosshair, 1);
  auto flags = [&] {
    // Starting at -1 means a read that fills in nothing cannot pass for a stored 0 or 1.
    int mouse = -1, cross = -1;
    vui_nes_gen_gb_binds_unload();  // read the file afresh
    vui_nes_zapper_get(path.c_str(), &mouse, &cross);
    return std::make_pair(mouse, cross);
  };
  launcher_model_toggle_zapper_mouse(m.get());
  EXPECT_EQ(flags(), std::make_pair(1, 1));  // not offered
  m->offer_zapper = 1;
  launcher_model_toggle_zapper_mouse(m.get());
  EXPECT_EQ(flags(), std::make_pair(0, 1));
  // Toggling the mouse flag must also leave the crosshair line in the file with its old value.
  const std::string text = lbtest::ReadText(path);
  EXPECT_NE(text.find("mouse = false"), std::string::npos) << text;
  EXPECT_NE(text.find("crosshair = true"), std::string::npos) << text;
  launcher_model_toggle_zapper_crosshair(m.get());
  EXPECT_EQ(flags(), std::make_pair(0, 0));
  // The cache outlives this test, so it is dropped again before the test ends; otherwise a later
  // test could still see these flags.
  vui_nes_gen_gb_binds_unload();
  launcher_binds_load(nullptr, nullptr, nullptr);
}

}  // namespace
