// Disc sets: counts, labels, SBI pairing and filling sibling discs from files.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_disc.h"
#include "setup_testfs.h"

namespace {

using lbtest::TempDir;

// Drives the launcher's disc functions on a real LauncherModel and checks what they leave in its
// rom_path, disc_paths and prepare_status. A case begins with Init, which gives the model a list
// of entries with default paths; a path set afterwards overrides the default of its entry.
// Autofill looks for files on disk, so its test first creates them with Touch below the temporary
// folder. The fixture owns both the model and the entry list, so they live equally long.
struct DiscTest : ::testing::Test {
  TempDir dir;
  std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
  std::vector<VantorLauncherCDisc> set;
  std::vector<std::string> defaults;
  void SetUp() override {
    *m = LauncherModel{};
  }
  // Marks the selected ROM so that a test sees whether a call selected another.
  void MarkRom() { copy_str(m->rom_path, sizeof m->rom_path, "(unchanged)"); }
  // A test may call this several times. Moving in the new list ends the life of the old array, so
  // the model must be initialised again right after it. The list is a member because the array
  // handed to lm_disc_init has to outlive this call.
  void Init(std::vector<VantorLauncherCDisc> entries, int disc_number = 1) {
    set = std::move(entries);
    lm_disc_init(m.get(), set.data(), int(set.size()), disc_number);
  }
  std::string Touch(const std::string &rel) {
    std::string p = dir / rel;
    // Creates each parent folder in turn, starting behind the temporary root, which exists
    // already. For "caps/GAME DISC1.bin" that is just "caps". The result of mkdir is ignored, so a
    // second file in the same folder is no error.
    for (size_t i = dir.path().size() + 1; i < p.size(); ++i)
      if (p[i] == '/') ::mkdir(p.substr(0, i).c_str(), 0755);
    lbtest::WriteText(p, "disc");
    return p;
  }
};

TEST_F(DiscTest, CountsLabelsAndNumbers) {
  // Counting stops at the entry with the empty path, so "d.cue" behind it does not count and the
  // result is 2. Start number 5 is past the end and selects the last counted disc, index 1.
  Init({{1, "Disc One", "a.cue"}, {0, nullptr, "b.cue"}, {0, "", ""}, {4, nullptr, "d.cue"}}, 5);
  EXPECT_EQ(launcher_model_disc_count(m.get()), 2);
  EXPECT_EQ(launcher_model_disc_selected(m.get()), 1);
  EXPECT_STREQ(launcher_model_disc_label(m.get(), 0), "Disc One");
  EXPECT_STREQ(launcher_model_disc_label(m.get(), 1), "Disc 2");
  EXPECT_STREQ(launcher_model_disc_label(m.get(), 2), "");
  // A number of 0 in the entry means its place in the list: index 1 gives disc 2.
  EXPECT_EQ(launcher_model_disc_number(m.get(), 1), 2);
  // Index 3 holds number 4 in the array but lies beyond the count, so the answer is 0.
  EXPECT_EQ(launcher_model_disc_number(m.get(), 3), 0);

  Init({{0, nullptr, "/x/a.cue"}, {0, nullptr, "C:\\g\\b.cue"}, {0, nullptr, "c.cue"}}, 0);
  EXPECT_EQ(launcher_model_disc_selected(m.get()), 0);
  EXPECT_STREQ(launcher_model_disc_label(m.get(), 2), "Disc 3");
  EXPECT_STREQ(launcher_model_disc_suggested_name(m.get(), 0), "a.cue");
  // The suggested name is what follows the last separator, and a backslash counts as one on every
  // platform.
  EXPECT_STREQ(launcher_model_disc_suggested_name(m.get(), 1), "b.cue");
  EXPECT_STREQ(launcher_model_disc_suggested_name(m.get(), 2), "c.cue");
  EXPECT_STREQ(launcher_model_disc_path(m.get(), 0), "/x/a.cue");

  Init({});
  EXPECT_EQ(launcher_model_disc_count(m.get()), 0);
  // With no discs the selection is -1, not 0, so that it cannot be taken for the first disc.
  EXPECT_EQ(launcher_model_disc_selected(m.get()), -1);
  EXPECT_STREQ(launcher_model_disc_label(m.get(), 0), "");
  EXPECT_EQ(launcher_model_disc_selected(nullptr), -1);
  EXPECT_STREQ(launcher_model_disc_path(nullptr, 0), "");
  EXPECT_EQ(launcher_model_autofill_sibling_discs(nullptr), 0);
}

TEST_F(DiscTest, SelectAndSetPath) {
  Init({{0, nullptr, "a.cue"}, {0, nullptr, "b.cue"}});
  MarkRom();
  launcher_model_select_disc(m.get(), 0);  // already selected
  EXPECT_STREQ(m->rom_path, "(unchanged)");
  launcher_model_select_disc(m.get(), 1);
  EXPECT_STREQ(m->rom_path, "b.cue");
  EXPECT_EQ(m->disc_selected, 1);
  MarkRom();
  launcher_model_set_disc_path(m.get(), 0, "/u/a.bin");  // not selected: no ROM change
  EXPECT_STREQ(m->rom_path, "(unchanged)");
  launcher_model_set_disc_path(m.get(), 1, "/u/b.bin");
  EXPECT_STREQ(m->rom_path, "/u/b.bin");
  EXPECT_EQ(m->disc_selected, 1);
  // A null path drops the override. Disc 1 is the selected one, so the ROM path follows at once,
  // back to "b.cue" from the entry list.
  launcher_model_set_disc_path(m.get(), 1, nullptr);  // back to the default
  EXPECT_STREQ(m->rom_path, "b.cue");
  MarkRom();
  // Index 5 is outside the two discs, so the call must change nothing.
  launcher_model_set_disc_path(m.get(), 5, "x");
  EXPECT_STREQ(m->rom_path, "(unchanged)");
}

TEST_F(DiscTest, SbiPairing) {
  Init({{0, nullptr, "a.cue"}, {0, nullptr, "b.cue"}});
  // Without a callback, any case of the extension asks for the disc first.
  launcher_model_set_disc_path(m.get(), 0, "/u/game.SbI");
  EXPECT_STREQ(m->prepare_status, "Select a supported disc first, then select its matching SBI file.");
  EXPECT_STREQ(m->disc_paths[0], "");
  // Stands in for the real pairing. A return of 1 means that out holds the path to store, 0 that
  // msg holds the reason for refusing.
  m->sbi_pair_callback = [](const char *disc, const char *sbi, char *out, size_t n, char *msg, size_t mn) {
    if (std::string(sbi).find("bad") != std::string::npos) {
      std::snprintf(msg, mn, "refused");
      return 0;
    }
    // Joins both inputs in the result, which shows that the callback got the disc's default path
    // while no override was set.
    std::snprintf(out, n, "%s+%s.bin", disc, sbi);
    return 1;
  };
  launcher_model_set_disc_path(m.get(), 0, "/u/good.sbi");
  EXPECT_STREQ(m->disc_paths[0], "a.cue+/u/good.sbi.bin");
  // Success also clears the message left by the attempt without a callback.
  EXPECT_STREQ(m->prepare_status, "");
  EXPECT_STREQ(m->rom_path, "a.cue+/u/good.sbi.bin");
  launcher_model_set_disc_path(m.get(), 0, "/u/bad.sbi");
  EXPECT_STREQ(m->prepare_status, "refused");
  // A refusal keeps the path from the last good pairing.
  EXPECT_STREQ(m->disc_paths[0], "a.cue+/u/good.sbi.bin");
}

TEST_F(DiscTest, AutofillSiblingDiscs) {
  // The number stands in the folder and in the file name, so autofill has to replace both to reach
  // disc 2.
  const std::string d1 = Touch("Game (Disc 1)/Game (Disc 1).cue");
  Touch("Game (Disc 2)/Game (Disc 2).cue");
  const std::string caps1 = Touch("caps/GAME DISC1.bin");
  Touch("caps/GAME DISC2.bin");
  Touch("cd/CD 1.img");
  Touch("cd/cd2.img");  // pattern "cd" + S without blank does not fit "CD 1"
  Touch("cd/CD 2.img");
  Touch("twelve/Disc 12.bin");
  Touch("twelve/Disc 22.bin");

  // The default paths do not exist, so a disc counts as ready only once a test file is set or
  // found for it.
  Init({{0, nullptr, "/none/1"}, {0, nullptr, "/none/2"}});
  launcher_model_set_disc_path(m.get(), 0, d1.c_str());
  EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 1);
  EXPECT_EQ(std::string(m->disc_paths[1]), dir / "Game (Disc 2)/Game (Disc 2).cue");
  EXPECT_EQ(launcher_model_discs_ready_count(m.get()), 2);

  Init({{0, nullptr, "/none/1"}, {0, nullptr, "/none/2"}});
  launcher_model_set_disc_path(m.get(), 0, caps1.c_str());
  EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 1);
  EXPECT_EQ(std::string(m->disc_paths[1]), dir / "caps/GAME DISC2.bin");

  Init({{0, nullptr, "/none/1"}, {0, nullptr, "/none/2"}});
  launcher_model_set_disc_path(m.get(), 0, (dir / "cd/CD 1.img").c_str());
  EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 1);
  EXPECT_EQ(std::string(m->disc_paths[1]), dir / "cd/CD 2.img");

  // "Disc 12" is not disc 1: a digit follows the pattern.
  Init({{0, nullptr, "/none/1"}, {0, nullptr, "/none/2"}});
  launcher_model_set_disc_path(m.get(), 0, (dir / "twelve/Disc 12.bin").c_str());
  // Replacing just the first digit of "Disc 12" would give "Disc 22.bin". That file exists, so a
  // wrong match would show up as 1 here.
  EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 0);
  EXPECT_STREQ(m->disc_paths[1], "");

  // Two entries with the same number: the target is skipped.
  Init({{2, nullptr, "/none/1"}, {2, nullptr, "/none/2"}});
  launcher_model_set_disc_path(m.get(), 0, d1.c_str());
  EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 0);

  // A missing candidate is not stored; no present disc means nothing to fill from.
  Init({{0, nullptr, "/none/1"}, {0, nullptr, "/none/2"}, {0, nullptr, "/none/3"}});
  EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 0);
  launcher_model_set_disc_path(m.get(), 0, d1.c_str());
  // Disc 2 is found next to disc 1, but there is no "Game (Disc 3)" folder, so one of the two
  // empty places is filled.
  EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 1);
  EXPECT_STREQ(m->disc_paths[2], "");
  EXPECT_EQ(launcher_model_disc_ready(m.get(), 2), 0);
}

}  // namespace
