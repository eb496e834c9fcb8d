// The setup wizard, progress modal, BIOS dialog, assist tools and credits pages in a real
// window (Xvfb), driven by scripts through the disc-console test host. The host's callbacks
// record what the front end asked for in a log; screenshots go to the test output folder
// and are checked for size, variety and the colours of their state texts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "model_test_util.h"
#include "ui_test_support.h"

namespace {

using namespace launcher_test;  // the window fixture, screenshots and child processes

class SetupXvfb : public launcher_test::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    if (!Ready()) return;
    launcher_test::WriteText(Path("game.cue"), "FILE \"game.bin\" BINARY\n");
    launcher_test::WriteText(Path("retail.bin"), "BIOS");
  }
  // Every Browse opens the built-in browser inside the wizard; it starts in HOME (the
  // scratch folder) or on the disc hint.
  std::vector<std::string> Env(const std::string &script, std::vector<std::string> extra = {}) const {
    std::vector<std::string> env = {"HOME=" + dir_, "KV_SETUP_LOG=" + Path("log.txt"),
                                    "VANTOR_DISC_HINT=" + Path("game.cue")};
    env.insert(env.end(), extra.begin(), extra.end());
    return WindowEnv(script, env);
  }
  std::vector<std::string> LogLines() const { return launcher_test::SplitLines(launcher_test::ReadText(Path("log.txt"))); }
  // Index of the first log line equal to `line` at or after `from`, or -1.
  int Find(const std::vector<std::string> &lines, const std::string &line, int from = 0) const {
    for (int i = from; i < static_cast<int>(lines.size()); ++i)
      if (lines[i] == line) return i;
    return -1;
  }
};

enum Tone { kGreen, kAmber, kBright, kTitle };

bool IsTone(const unsigned char *c, Tone t) {
  switch (t) {
    case kGreen: return launcher_test::IsGreen(c);
    case kAmber: return launcher_test::IsAmber(c);
    case kTitle: return c[2] > 80 && c[2] > c[0] + 40 && c[2] > c[1] + 10 && c[0] < 80;  // popup title bar blue
    default: return c[0] + c[1] + c[2] > 450;
  }
}

// Pixels of a tone inside [x0, x1) x [y0, y1).
int Count(const Picture &p, Tone t, int x0, int y0, int x1, int y1) {
  return launcher_test::CountIf(p, x0, y0, x1, y1, [t](const unsigned char *c) { return IsTone(c, t); });
}

TEST_F(SetupXvfb, WizardPreparesTheChosenDiscAndClosesOnceTheBuildIsReady) {
  // No disc at start: the wizard opens. "Browse disc" shows the built-in browser inside the
  // wizard, on the hinted disc; "Use selected file" takes it and the disc verifies. The
  // prepare button starts the job on that disc and the progress modal stands in while it
  // runs (the job waits for the progress screenshot). When the build is ready the wizard
  // finishes by itself and hands the media to the host.
  const std::string wizard = Shot("ui_setup_wizard.png"), browser = Shot("ui_setup_browser.png"),
                    ready = Shot("ui_setup_ready.png"), progress = Shot("ui_progress.png"),
                    done = Shot("ui_setup_done.png");
  std::remove(progress.c_str());
  const std::string script = "wait:3;shot:" + wizard + ";click:767,470;wait:3;shot:" + browser +
                             ";click:303,725;wait:3;shot:" + ready + ";click:373,772;wait:5;shot:" + progress +
                             ";wait:40;shot:" + done + ";quit";
  const ChildResult r =
      RunChild(KV_LAUNCHER_SETUP_HOST, {}, Env(script, {"KV_BUILD_REQUIRED=1", "KV_JOB_RELEASE=" + progress}));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_NE(r.out.find("result=1 "), std::string::npos) << r.out;  // the script quit
  const std::vector<std::string> log = LogLines();
  const std::string disc = Path("game.cue");
  const int prepare = Find(log, "prepare " + disc);
  ASSERT_GE(prepare, 0) << launcher_test::ReadText(Path("log.txt"));
  EXPECT_GE(Find(log, "media rom=" + disc + " bios=", prepare + 1), 0) << "setup finished after the job";
  EXPECT_EQ(launcher_test::ReadText(Path("rom.cfg")), disc + "\n");

  const Picture pw = Load(wizard), pb = Load(browser), pr = Load(ready), pp = Load(progress), pd = Load(done);
  for (const auto &[pic, name] : {std::pair{&pw, "wizard"}, {&pb, "browser"}, {&pr, "ready"}, {&pp, "progress"},
                                  {&pd, "done"}})
    ExpectPage(*pic, name);
  // The disc row: "Needed" in amber before the pick, "OK" in green after it, and the
  // verdict "Disc verified" in green.
  EXPECT_GT(Count(pw, kAmber, 250, 460, 310, 482), 20);
  EXPECT_EQ(Count(pw, kGreen, 250, 460, 310, 482), 0);
  EXPECT_GT(Count(pr, kGreen, 250, 460, 310, 482), 20);
  EXPECT_GT(Count(pr, kGreen, 480, 508, 600, 530), 40);
  // The browser replaces the wizard's contents: no disc row there.
  EXPECT_EQ(Count(pb, kAmber, 250, 460, 310, 482), 0);
  // Progress bar at 40 %: filled on its left part only.
  const int left = Count(pp, kAmber, 340, 500, 480, 514), right = Count(pp, kAmber, 560, 500, 760, 514);
  EXPECT_GT(left, 500) << left;
  EXPECT_EQ(right, 0) << right;
  // Afterwards the wizard is gone: no title bar at its top.
  EXPECT_GT(Count(pw, kTitle, 300, 40, 800, 64), 5000);
  EXPECT_EQ(Count(pd, kTitle, 300, 40, 800, 64), 0);
}

TEST_F(SetupXvfb, ToolchainNextDownloadsAndBackReturnsWithoutTheMessages) {
  // The toolchain is offered but missing: the wizard starts on the toolchain step. Next
  // starts the automatic download (mode 1, no zip); when it is done the media step shows
  // its message; Back returns to the toolchain step with both message lines cleared.
  const std::string step = Shot("ui_setup_toolchain.png"), progress = Shot("ui_setup_toolchain_progress.png"),
                    media = Shot("ui_setup_after_toolchain.png"), back = Shot("ui_setup_back.png");
  std::remove(progress.c_str());
  const std::string script = "wait:3;shot:" + step + ";click:323,604;wait:5;shot:" + progress + ";wait:40;shot:" +
                             media + ";click:304,787;wait:3;shot:" + back + ";quit";
  const ChildResult r =
      RunChild(KV_LAUNCHER_SETUP_HOST, {}, Env(script, {"KV_TOOLCHAIN=missing", "KV_JOB_RELEASE=" + progress}));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  const std::vector<std::string> log = LogLines();
  EXPECT_GE(Find(log, "ensure 1 (none)"), 0) << launcher_test::ReadText(Path("log.txt"));
  const Picture ps = Load(step), pp = Load(progress), pm = Load(media), pb = Load(back);
  ExpectPage(ps, "toolchain");
  ExpectPage(pp, "toolchain progress");
  ExpectPage(pm, "after toolchain");
  ExpectPage(pb, "back");
  EXPECT_GT(Count(pm, kGreen, 250, 720, 700, 745), 100) << "Build tools ready in green";
  // Back shows the toolchain step as it was first drawn (its text area, above the buttons).
  int diff = 0;
  for (int y = 280; y < 580; ++y)
    for (int x = 240; x < 860; ++x)
      for (int k = 0; k < 3; ++k) diff += ps.At(x, y)[k] != pb.At(x, y)[k];
  EXPECT_EQ(diff, 0);
}

TEST_F(SetupXvfb, ToolchainFromAnOfflineZip) {
  // Automatic download off: Next stays disabled until a zip is chosen in the built-in
  // browser; then it installs from that zip (mode 0).
  const std::string zip = Path("cmake-clang-v1-linux.zip");
  launcher_test::WriteText(zip, "PK");
  const std::string needed = Shot("ui_setup_toolchain_zip.png"), chosen = Shot("ui_setup_toolchain_zip_ok.png"),
                    progress = Shot("ui_setup_zip_progress.png");
  std::remove(progress.c_str());
  const std::string script = "wait:3;click:270,540;wait:3;shot:" + needed + ";click:323,678;wait:3;click:781,614;"
                             "wait:3;text:" + zip + ";wait:2;click:303,725;wait:3;shot:" + chosen +
                             ";click:323,678;wait:5;shot:" + progress + ";wait:40;quit";
  const ChildResult r =
      RunChild(KV_LAUNCHER_SETUP_HOST, {}, Env(script, {"KV_TOOLCHAIN=missing", "KV_JOB_RELEASE=" + progress}));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  const std::vector<std::string> log = LogLines();
  EXPECT_GE(Find(log, "ensure 0 " + zip), 0) << launcher_test::ReadText(Path("log.txt"));
  EXPECT_EQ(Find(log, "ensure 1 (none)"), -1) << "the disabled Next did nothing";
  const Picture pn = Load(needed), pc = Load(chosen);
  ExpectPage(pn, "zip needed");
  ExpectPage(pc, "zip chosen");
  EXPECT_GT(Count(pn, kAmber, 250, 604, 310, 626), 20) << "Needed";
  EXPECT_GT(Count(pc, kGreen, 250, 604, 310, 626), 10) << "OK";
  ExpectPage(Load(progress), "zip progress");
}

TEST_F(SetupXvfb, DiscSetBrowsesOneDiscAndFindsTheOther) {
  // A two-disc set whose discs lie in a folder of their own: disc 1 is chosen in the
  // built-in browser (typed into its file field); "Find other discs" then locates disc 2
  // beside it.
  ASSERT_EQ(mkdir(Path("discs").c_str(), 0755), 0);
  const std::string d1 = Path("discs/Test Game (Disc 1).cue"), d2 = Path("discs/Test Game (Disc 2).cue");
  launcher_test::WriteText(d1, "A");
  launcher_test::WriteText(d2, "B");
  const std::string none = Shot("ui_setup_discs.png"), found = Shot("ui_setup_discs_found.png");
  const std::string script = "wait:3;shot:" + none + ";click:777,426;wait:3;text:" + d1 +
                             ";wait:2;click:303,725;wait:3;click:328,542;wait:3;shot:" + found + ";quit";
  const ChildResult r = RunChild(KV_LAUNCHER_SETUP_HOST, {}, Env(script, {"KV_BUILD_REQUIRED=1", "KV_DISCS=2"}));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  const Picture pn = Load(none), pf = Load(found);
  ExpectPage(pn, "discs");
  ExpectPage(pf, "discs found");
  // "0 of 2 located" in amber, then "2 of 2 located" in green and the found message.
  EXPECT_GT(Count(pn, kAmber, 380, 358, 480, 380), 20);
  // (The message line makes the wizard taller, so it sits 21 pixels higher.)
  EXPECT_EQ(Count(pf, kAmber, 380, 337, 480, 359), 0);
  EXPECT_GT(Count(pf, kGreen, 380, 337, 480, 359), 20);
  EXPECT_GT(Count(pf, kGreen, 250, 700, 700, 760), 50) << "Located 1 more disc image(s).";
}

TEST_F(SetupXvfb, BiosPromptGeneratesWithTheSelectedBios) {
  // A retail BIOS that the build lacks: PLAY asks "BIOS not ready to Play"; Generate &
  // rebuild prepares the chosen disc with that BIOS, which the setup files name.
  const std::string dialog = Shot("ui_bios_play.png"), progress = Shot("ui_bios_progress.png");
  std::remove(progress.c_str());
  const std::string bios = Path("retail.bin"), disc = Path("game.cue");
  const std::string script = "wait:3;click:970,818;wait:3;shot:" + dialog + ";click:418,540;wait:5;shot:" +
                             progress + ";wait:40;quit";
  const ChildResult r = RunChild(KV_LAUNCHER_SETUP_HOST, {disc},
                                 Env(script, {"KV_BIOS=" + bios, "KV_JOB_RELEASE=" + progress}));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  const std::vector<std::string> log = LogLines();
  const int media = Find(log, "media rom=" + disc + " bios=" + bios);
  ASSERT_GE(media, 0) << launcher_test::ReadText(Path("log.txt"));
  EXPECT_GE(Find(log, "prepare " + disc, media + 1), 0) << launcher_test::ReadText(Path("log.txt"));
  EXPECT_EQ(launcher_test::ReadText(Path("bios.cfg")), bios + "\n");
  const Picture pd = Load(dialog);
  ExpectPage(pd, "bios dialog");
  EXPECT_GT(Count(pd, kAmber, 310, 475, 700, 500), 100) << "the BIOS status in amber";
  ExpectPage(Load(progress), "bios progress");
}

TEST_F(SetupXvfb, BiosPromptUseOpenBiosClearsTheBiosAndPlays) {
  const std::string disc = Path("game.cue");
  const std::string script = "wait:3;click:970,818;wait:3;click:600,540;wait:3;click:970,818;wait:3;quit";
  const ChildResult r =
      RunChild(KV_LAUNCHER_SETUP_HOST, {disc}, Env(script, {"KV_BIOS=" + Path("retail.bin")}));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_NE(r.out.find("result=0 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" bios=\n"), std::string::npos) << r.out;
  EXPECT_GE(Find(LogLines(), "media rom=" + disc + " bios="), 0) << launcher_test::ReadText(Path("log.txt"));
}

TEST_F(SetupXvfb, RegenWizardUseOpenBiosThenConfirmPlays) {
  // The wizard opens on a retail BIOS the build lacks ("Rebuild required"): Use OpenBIOS
  // switches to the bundled BIOS, the wizard then confirms the media and PLAY starts the
  // game with an empty BIOS path.
  const std::string regen = Shot("ui_setup_regen.png"), disc = Path("game.cue");
  const std::string script =
      "wait:3;shot:" + regen + ";click:555,763;wait:3;click:363,763;wait:3;click:970,818;wait:3;quit";
  const ChildResult r = RunChild(KV_LAUNCHER_SETUP_HOST, {disc},
                                 Env(script, {"KV_SETUP_OPEN=1", "KV_BIOS=" + Path("retail.bin")}));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_NE(r.out.find("result=0 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" bios=\n"), std::string::npos) << r.out;
  const std::vector<std::string> log = LogLines();
  const int openbios = Find(log, "bios_verify ");
  ASSERT_GE(openbios, 0) << launcher_test::ReadText(Path("log.txt"));
  EXPECT_GE(Find(log, "media rom=" + disc + " bios=", openbios), 0) << launcher_test::ReadText(Path("log.txt"));
  EXPECT_EQ(Find(log, "prepare " + disc), -1);
  const Picture p = Load(regen);
  ExpectPage(p, "regen");
  EXPECT_GT(Count(p, kAmber, 250, 333, 560, 355), 100) << "the BIOS status in amber";
}

TEST_F(SetupXvfb, RegenWizardGenerateRebuildsWithTheRetailBios) {
  const std::string progress = Shot("ui_setup_regen_progress.png"), disc = Path("game.cue"),
                    bios = Path("retail.bin");
  std::remove(progress.c_str());
  const std::string script = "wait:3;click:363,763;wait:5;shot:" + progress + ";wait:40;quit";
  const ChildResult r = RunChild(KV_LAUNCHER_SETUP_HOST, {disc},
                                 Env(script, {"KV_SETUP_OPEN=1", "KV_BIOS=" + bios, "KV_JOB_RELEASE=" + progress}));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  const std::vector<std::string> log = LogLines();
  const int media = Find(log, "media rom=" + disc + " bios=" + bios);
  ASSERT_GE(media, 0) << launcher_test::ReadText(Path("log.txt"));
  EXPECT_GE(Find(log, "prepare " + disc, media + 1), 0) << launcher_test::ReadText(Path("log.txt"));
  EXPECT_EQ(launcher_test::ReadText(Path("bios.cfg")), bios + "\n");
  ExpectPage(Load(progress), "regen progress");
}

TEST_F(SetupXvfb, AssistPageWritesTheBlockOnPlay) {
  // Assist tools on, the second action bound to G, the fast-forward slider at its right
  // end; PLAY returns them in the settings block.
  const std::string assist = Shot("ui_assist.png");
  const std::string script = "wait:3;view:assist_tools;wait:3;click:65,197;wait:2;click:290,519;wait:2;key:G;wait:2;"
                             "click:405,347;wait:3;shot:" + assist + ";click:970,818;wait:3;quit";
  const ChildResult r = RunChild(KV_LAUNCHER_SETUP_HOST, {Path("game.cue")}, Env(script));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_NE(r.out.find("result=0 assist=1 keys=58,10 ff=8 "), std::string::npos) << r.out;
  ExpectPage(Load(assist), "assist");
}

TEST_F(SetupXvfb, CreditsPageShowsTheGamesText) {
  const std::string credits = Shot("ui_credits.png");
  const ChildResult r =
      RunChild(KV_LAUNCHER_SETUP_HOST, {Path("game.cue")}, Env("wait:3;view:credits;wait:3;shot:" + credits + ";quit"));
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  const Picture p = Load(credits);
  ExpectPage(p, "credits");
  // Four text lines inside the credits box, nothing below it.
  EXPECT_GT(Count(p, kBright, 40, 180, 500, 290), 400);
  EXPECT_EQ(Count(p, kBright, 40, 330, 1060, 760), 0);
}

}  // namespace
