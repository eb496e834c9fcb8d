// Front-end helpers: panel registry, asset paths, the built-in browser's filter, left
// elision, the mods page's search and ordering, and the in-lobby mods summary.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/ui/launcher_ui.h"

namespace {

// Calls the launcher's front-end helpers directly and compares what they return, with no window or
// ImGui context set up. Path, filter and elision rules are checked through tables of input and
// expected output; panels and mods are checked through structs filled in by hand. Text measuring
// and the mod list reach the helpers as callbacks, so small fakes here give exact widths and a
// fixed list of three features. The fakes share one global flag, which the last test raises
// halfway through, so the order of its steps matters.
TEST(UiPanels, RegistryLookupAndAvailability) {
  const LauncherPanelEntry *all = launcher_panels_all();
  // A row with a null id ends the table, so it is counted without a stored size. Adding a panel
  // changes the 12 below, and controller_config is expected to stay last.
  int rows = 0;
  while (all[rows].id) ++rows;
  EXPECT_EQ(rows, 12);
  EXPECT_EQ(launcher_panel_find("controller_config"), &all[rows - 1]);
  EXPECT_EQ(launcher_panel_find("Game"), nullptr);  // exact match only
  EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
  const LauncherPanelEntry *game = launcher_panel_find("game");
  ASSERT_NE(game, nullptr);
  EXPECT_EQ(game->page, 0);
  EXPECT_EQ(game->slot, 0);
  EXPECT_TRUE(launcher_panel_available(game, nullptr));  // no test: always available
  EXPECT_FALSE(launcher_panel_available(nullptr, nullptr));
  static LauncherModel model;
  // A static object keeps its values if the test runs again in the same process, so both fields
  // tested below are put back to 0 here.
  std::memset(&model, 0, sizeof model);
  EXPECT_FALSE(launcher_panel_available(launcher_panel_find("identity"), &model));
  model.offer_identity = 1;
  EXPECT_TRUE(launcher_panel_available(launcher_panel_find("identity"), &model));
  // Still unavailable although offer_identity is now set: each panel's test reads its own field.
  EXPECT_FALSE(launcher_panel_available(launcher_panel_find("tpak"), &model));
  model.tpak_port_count = 2;
  EXPECT_TRUE(launcher_panel_available(launcher_panel_find("tpak"), &model));
  EXPECT_STREQ(launcher_backend_name(), "Dear ImGui");
}

TEST(UiAssets, PathResolution) {
  // A relative path is joined with exactly one slash and backslashes become forward slashes. An
  // absolute one replaces the base, an empty or null one returns the base with no slash added, and
  // a null base counts as empty.
  const struct {
    const char *base, *rel, *want;
  } cases[] = {
      {"/opt/game/", "assets/img/pad.tga", "/opt/game/assets/img/pad.tga"},
      {"/opt/game", "assets\\fonts\\a.ttf", "/opt/game/assets/fonts/a.ttf"},
      {"C:\\Games\\", "assets/x", "C:/Games/assets/x"},
      {"/opt/game/", "C:\\art\\box.png", "C:/art/box.png"},  // drive path kept
      {"/opt/game/", "/abs/box.png", "/abs/box.png"},
      {"/opt/game/", "\\share\\box.png", "/share/box.png"},
      {"", "assets/x", "assets/x"},
      {"/opt/game", "", "/opt/game"},
      {"/opt/game/", nullptr, "/opt/game/"},
      {nullptr, "a", "a"},
  };
  for (const auto &c : cases) EXPECT_EQ(launcher_ui::asset_in(c.base, c.rel), c.want) << (c.rel ? c.rel : "(null)");
}

TEST(UiPicker, FilterMatching) {
  // Case is ignored on both sides and only the end of the file name counts, so ".sfc" in a folder
  // name does not match. The star may stand for nothing, which lets ".sfc" through, but "sfc"
  // lacks the dot.
  const std::vector<std::string> sfc{"*.SFC", "*.smc"};
  const struct {
    const char *path;
    bool want;
  } cases[] = {
      {"/roms/game.sfc", true},  {"/roms/GAME.SMC", true}, {"/roms/game.sfc.bak", false},
      {"/roms.sfc/game", false}, {".sfc", true},           {"sfc", false},
  };
  for (const auto &c : cases) EXPECT_EQ(launcher_ui::picker_name_matches(c.path, sfc), c.want) << c.path;
  // No patterns, "*.*" and an empty pattern each accept any name, even one without a dot.
  EXPECT_TRUE(launcher_ui::picker_name_matches("/x/anything", {}));
  EXPECT_TRUE(launcher_ui::picker_name_matches("/x/noext", {"*.*"}));
  EXPECT_TRUE(launcher_ui::picker_name_matches("/x/noext", {""}));
  EXPECT_TRUE(launcher_ui::picker_name_matches("/x/SCPH1001.BIN", {"scph1001.bin"}));  // exact name
  EXPECT_FALSE(launcher_ui::picker_name_matches("/x/game1", {"game?"}));             // no other wildcards
}

// Ten pixels per character (UTF-8 continuation bytes add nothing), "W" thirty.
float TenPerChar(const char *text) {
  float w = 0;
  for (const char *p = text; *p; ++p) {
    // Continuation bytes have the form 10xxxxxx. The three-byte ellipsis therefore measures 10,
    // from its first byte alone.
    if ((static_cast<unsigned char>(*p) & 0xC0) == 0x80) continue;
    w += *p == 'W' ? 30.0f : 10.0f;
  }
  return w;
}

TEST(UiWidgets, ElideLeft) {
  // "Wb" is 30 + 10 = 40 wide. At 39 the ellipsis (10) plus "b" (10) fits, while keeping the W
  // would need 50. At 30 the ellipsis leaves 20, enough for "ef". When even the ellipsis is too
  // wide it is still returned.
  const struct {
    const char *text;
    float width;
    const char *want;
  } cases[] = {
      {"abc", 30, "abc"},                        // fits whole
      {"Wb", 40, "Wb"},                          // fits whole
      {"Wb", 39, "\xE2\x80\xA6" "b"},            // only the ellipsis and the last byte
      {"abcdef", 30, "\xE2\x80\xA6" "ef"},       // longest tail that fits
      {"abcdef", 9, "\xE2\x80\xA6"},             // nothing fits
      {"a", 5, "\xE2\x80\xA6"},                  // one byte that does not fit
  };
  for (const auto &c : cases) {
    char out[64];
    EXPECT_STREQ(launcher_ui::elide_left_with(c.text, c.width, TenPerChar, out, sizeof out), c.want) << c.text;
  }
  // Room for two bytes and the terminator, less than the ellipsis needs, so only the length is
  // checked.
  char tiny[3];
  launcher_ui::elide_left_with("abcdef", 30, TenPerChar, tiny, sizeof tiny);  // bounded write
  EXPECT_EQ(std::strlen(tiny), 2u);
}

int g_fake_enabled = 0;
int FakeCount(void *) { return 3; }
int FakeGet(void *, int i, VantorLauncherCModFeature *f) {
  std::memset(f, 0, sizeof *f);
  std::snprintf(f->title, sizeof f->title, "Feature %d", i);
  // Feature 1 stays off whatever the flag says, so raising it enables two of the three: 0 and 2.
  f->enabled = i != 1 && g_fake_enabled;
  return 1;
}

TEST(UiMods, SearchOrderingAndSummary) {
  VantorLauncherCModPackage pkg{};
  std::strcpy(pkg.name, "Rerurudi Rovodirero");
  std::strcpy(pkg.id, "kv-widescreen");
  std::strcpy(pkg.description, "A wider view");
  EXPECT_TRUE(launcher_ui::mod_text_matches("", &pkg));
  EXPECT_TRUE(launcher_ui::mod_text_matches(nullptr, &pkg));
  // Found inside the id, with case ignored.
  EXPECT_TRUE(launcher_ui::mod_text_matches("WIDESCREEN", &pkg));
  EXPECT_TRUE(launcher_ui::mod_text_matches("rovodirero kv-", &pkg));  // across the joining space
  EXPECT_FALSE(launcher_ui::mod_text_matches("scenario", &pkg));

  VantorLauncherCModFeature a{}, b{};
  std::strcpy(a.group, "Presentation");
  std::strcpy(b.group, "Scenarios");
  // Titles and ids are still empty, so the group alone decides; the next checks make the groups
  // equal, then the titles, to reach the title and id tie-breaks.
  EXPECT_TRUE(launcher_ui::mod_feature_less(a, b));
  std::strcpy(b.group, "Presentation");
  std::strcpy(a.title, "Z");
  std::strcpy(b.title, "A");
  EXPECT_TRUE(launcher_ui::mod_feature_less(b, a));
  std::strcpy(a.title, "A");
  std::strcpy(a.id, "x");
  std::strcpy(b.id, "y");
  EXPECT_TRUE(launcher_ui::mod_feature_less(a, b));
  // An element must not sort before itself, as std::sort requires of its comparison.
  EXPECT_FALSE(launcher_ui::mod_feature_less(a, a));

  char out[192];
  launcher_ui::lobby_mods_summary(nullptr, out, sizeof out);
  EXPECT_STREQ(out, "LOBBY");
  VantorLauncherCModsProvider p{};
  p.feature_count = FakeCount;
  p.feature_get = FakeGet;
  // The flag is still 0 here, so all three features are off and the match counts as vanilla.
  launcher_ui::lobby_mods_summary(&p, out, sizeof out);
  EXPECT_STREQ(out, "Mods: vanilla match");
  g_fake_enabled = 1;
  // Features 0 and 2 are now on: the first is named and the other is counted as "+1 more".
  launcher_ui::lobby_mods_summary(&p, out, sizeof out);
  EXPECT_STREQ(out, "Mods: Feature 0 +1 more");
}

}  // namespace
