// Setup readiness, the BIOS proposal/confirm/regenerate path and the sidecar files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_setup.h"
#include "setup_testfs.h"

namespace {

using lbtest::TempDir;

// Inputs the prepare job was started on (the job runs on the worker thread).
std::mutex g_prepared_lock;
// The list is a function-local static, so it outlives each test and SetUp has to empty it. The
// worker adds to it under g_prepared_lock, and the tests read it once WaitJob has seen the job
// end.
std::vector<std::string> &Prepared() {
  static std::vector<std::string> paths;
  return paths;
}

// Records the input and returns 0 for success. The two output buffers are left alone, which is
// what lets ProgressCb pass null for them.
int PrepareCb(const char *input, char *, size_t, char *, size_t) {
  std::lock_guard<std::mutex> lock(g_prepared_lock);
  Prepared().push_back(input);
  return 0;
}

// Adapts PrepareCb to the progress signature without reporting progress, so a job adds one entry
// to the list whichever callback the model holds.
int ProgressCb(const char *input, char *, size_t, char *, size_t, VantorLauncherCProgressFn, void *) {
  return PrepareCb(input, nullptr, 0, nullptr, 0);
}

// Polls from the test's thread until the model stops reporting a running job, giving up after 5000
// rounds with a sleep of 1 ms between them, so at least five seconds. With no job running it
// returns at once, which lets TearDown call it every time. A failed ASSERT here leaves only this
// helper, so the calling test goes on.
void WaitJob(LauncherModel *m) {
  for (int i = 0; i < 5000 && m->setup_job_running; ++i) {
    launcher_model_poll_prepare_disc(m);
    if (m->setup_job_running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(m->setup_job_running);
}

// Runs in a scratch working directory, with the executable's folder and the relaunch
// folder pointed at two more scratch folders.
struct SetupTest : ::testing::Test {
  // These folders are deleted when the fixture is destroyed, after TearDown has moved the process
  // back out of cwd.
  TempDir cwd, exe, relaunch;
  std::string old_cwd;
  std::string relaunch_exe;
  std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
  // One text line per setup callback, in call order, so tests can check both the number of calls
  // and their arguments.
  std::vector<std::string> callbacks;

  void SetUp() override {
    char buf[PATH_MAX];
    // If the current folder can't be read, the root serves as the place to return to.
    old_cwd = ::getcwd(buf, sizeof buf) ? buf : "/";
    ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
    lm_set_executable_dir_for_sidecars(exe.path().c_str());
    relaunch_exe = relaunch / "game";
    *m = LauncherModel{};
    // No file named game is created: the sidecar code needs only the folder part of this path.
    copy_str(m->relaunch_exe_path, sizeof m->relaunch_exe_path, relaunch_exe.c_str());
    Prepared().clear();
    // The callbacks are plain function pointers and their lambdas can't capture, so the fixture
    // travels as the user data and is cast back inside.
    m->setup_callback_user_data = this;
    m->setup_media_callback = [](void *u, const char *rom, const char *bios, const char *extra) {
      static_cast<SetupTest *>(u)->callbacks.push_back(std::string("media:") + rom + "|" + bios + "|" + extra);
    };
    // Each path is followed by a comma and the BIOS comes after a bar, so two discs and no BIOS
    // give "discs:a,b,|".
    m->setup_disc_set_callback = [](void *u, const char *const *paths, int n, const char *bios) {
      std::string s = "discs:";
      for (int i = 0; i < n; ++i) s += std::string(paths[i]) + ",";
      static_cast<SetupTest *>(u)->callbacks.push_back(s + "|" + bios);
    };
    m->rom_loaded = 1;
    copy_str(m->rom_size_label, sizeof m->rom_size_label, "1.00 MB");
  }
  void TearDown() override {
    // The job has to end first, because the model and the folders are about to go away.
    WaitJob(m.get());
    // The override is not part of the model, so it must be cleared here or it would carry over to
    // later tests.
    lm_set_executable_dir_for_sidecars(nullptr);
    ASSERT_EQ(::chdir(old_cwd.c_str()), 0);
  }
  std::vector<std::string> Dirs() const { return {cwd.path(), exe.path(), relaunch.path()}; }
  // A BIOS path is stored resolved, and the temporary folder may itself be reached through a
  // symbolic link, so expected paths go through realpath too. A path that can't be resolved is
  // returned as given.
  std::string Real(const std::string &p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? buf : p;
  }
};

TEST_F(SetupTest, SidecarsWrittenInThreePlaces) {
  copy_str(m->rom_path, sizeof m->rom_path, "/games/city.sfc");
  m->bios_required = 1;
  copy_str(m->settings.bios_path, 512, "/bios/scph.bin");
  lm_persist_setup_sidecars(m.get());
  for (const std::string &d : Dirs()) {
    EXPECT_EQ(lbtest::ReadText(d + "/rom.cfg"), "/games/city.sfc\n") << d;
    // With no disc set, disc.cfg holds the same single path as rom.cfg.
    EXPECT_EQ(lbtest::ReadText(d + "/disc.cfg"), "/games/city.sfc\n") << d;
    EXPECT_EQ(lbtest::ReadText(d + "/bios.cfg"), "/bios/scph.bin\n") << d;
  }
  // Three folders are written, but the callback runs once per call. Its last field is empty here.
  ASSERT_EQ(callbacks.size(), 1u);
  EXPECT_EQ(callbacks[0], "media:/games/city.sfc|/bios/scph.bin|");

  // An empty BIOS path removes bios.cfg everywhere.
  m->settings.bios_path[0] = '\0';
  lm_persist_setup_sidecars(m.get());
  for (const std::string &d : Dirs()) {
    EXPECT_FALSE(lbtest::Exists(d + "/bios.cfg")) << d;
    EXPECT_TRUE(lbtest::Exists(d + "/rom.cfg")) << d;
  }
  // A relaunch path without a folder is skipped.
  copy_str(m->relaunch_exe_path, sizeof m->relaunch_exe_path, "game");
  // The relaunch path is now a bare file name, so this folder is no longer a target. The emptied
  // ROM path deletes rom.cfg in the working folder while the old text here survives.
  lbtest::WriteText(relaunch / "rom.cfg", "old\n");
  m->rom_path[0] = '\0';
  lm_persist_setup_sidecars(m.get());
  EXPECT_FALSE(lbtest::Exists(cwd / "rom.cfg"));
  EXPECT_EQ(lbtest::ReadText(relaunch / "rom.cfg"), "old\n");
}

TEST_F(SetupTest, DiscListAndFallback) {
  std::vector<VantorLauncherCDisc> set = {{0, nullptr, "/none/d1.cue"}, {0, nullptr, "/none/d2.cue"}};
  // The model keeps a pointer into this vector, so the vector must stay alive and keep its storage
  // while the model uses the set.
  m->disc_set = set.data();
  m->disc_count = 2;
  copy_str(m->rom_path, sizeof m->rom_path, "/none/d1.cue");
  // All files missing: the ROM path.
  lm_persist_setup_sidecars(m.get());
  EXPECT_EQ(lbtest::ReadText(cwd / "disc.cfg"), "/none/d1.cue\n");
  ASSERT_EQ(callbacks.size(), 1u);
  // The callback gets both slots even though neither file exists; the fallback to the ROM path
  // affects only disc.cfg.
  EXPECT_EQ(callbacks[0], "discs:/none/d1.cue,/none/d2.cue,|");
  // One present disc: the list, slot by slot.
  const std::string d2 = cwd / "d2.bin";
  lbtest::WriteText(d2, "x");
  // A path in disc_paths replaces the default of its slot. Slot 1 has none, so its missing default
  // is still listed, which keeps each line matched to its slot.
  copy_str(m->disc_paths[1], 512, d2.c_str());
  lm_persist_setup_sidecars(m.get());
  EXPECT_EQ(lbtest::ReadText(cwd / "disc.cfg"), "/none/d1.cue\n" + d2 + "\n");
  // A list over 4,158 bytes (an app-given default path can be that long) falls back
  // to the ROM path.
  const std::string long_default = "/" + std::string(4200, 'p');
  // The first line alone is 1 + 4200 = 4201 bytes, already over the limit.
  set[0].default_path = long_default.c_str();
  lm_persist_setup_sidecars(m.get());
  EXPECT_EQ(lbtest::ReadText(cwd / "disc.cfg"), "/none/d1.cue\n");
}

TEST_F(SetupTest, WriteSidecarInDir) {
  // A trailing slash on the folder is accepted.
  lm_write_sidecar_in_dir((cwd.path() + "/").c_str(), "a.cfg", "x");
  EXPECT_EQ(lbtest::ReadText(cwd / "a.cfg"), "x\n");
  // A null folder means the working directory, which SetUp made the scratch folder.
  lm_write_sidecar_in_dir(nullptr, "b.cfg", "y");
  EXPECT_EQ(lbtest::ReadText(cwd / "b.cfg"), "y\n");
  // Empty text deletes the sidecar, so a stale path can't be read back later.
  lm_write_sidecar_in_dir(cwd.path().c_str(), "a.cfg", "");
  EXPECT_FALSE(lbtest::Exists(cwd / "a.cfg"));
  lm_write_sidecar_in_dir(cwd.path().c_str(), "a.cfg", nullptr);  // missing: fine
  // An empty name, a folder name of 1100 characters and a missing folder have nowhere to write.
  // The calls have no result to check; they only have to return.
  lm_write_sidecar_in_dir(cwd.path().c_str(), "", "x");
  lm_write_sidecar_in_dir(std::string(1100, 'd').c_str(), "c.cfg", "x");
  lm_write_sidecar_in_dir((cwd / "no/such").c_str(), "c.cfg", "x");
}

// Follows one model through a chain of BIOS requests, each starting from the state the last one
// left, so the order of the blocks matters. The verify stub picks its answer from the file name.
TEST_F(SetupTest, RequestBiosStateMachine) {
  m->bios_required = 1;
  const std::string retail = cwd / "retail.bin";
  const std::string good = cwd / "good.bin";
  lbtest::WriteText(retail, "r");
  lbtest::WriteText(good, "g");
  // A lambda without captures can use a static local but not an ordinary one. Since the static
  // keeps its value if the test is repeated in one process, it is zeroed separately.
  static int verify_calls;
  verify_calls = 0;
  // The return value says whether the check itself worked; ok and needs_rebuild carry its verdict.
  // The names good, retail and junk each get their own answer, an empty path is refused with a
  // text, and anything else returns 0 as a failed check.
  m->bios_verify = [](const char *path, VantorLauncherCBiosVerify *r) {
    ++verify_calls;
    const std::string p = path;
    if (p.empty()) {
      r->ok = 0;
      std::snprintf(r->status, sizeof r->status, "OpenBIOS is off");
      return 1;
    }
    if (p.find("good") != std::string::npos) {
      r->ok = 1;
      return 1;
    }
    if (p.find("retail") != std::string::npos) {
      r->ok = 1;
      r->needs_rebuild = 1;
      return 1;
    }
    if (p.find("junk") != std::string::npos) {
      std::snprintf(r->status, sizeof r->status, "Not a BIOS");
      return 1;
    }
    return 0;
  };
  // An accepted BIOS is stored resolved and written to bios.cfg.
  launcher_model_request_bios_path(m.get(), good.c_str());
  EXPECT_EQ(std::string(m->settings.bios_path), Real(good));
  EXPECT_EQ(lbtest::ReadText(cwd / "bios.cfg"), Real(good) + "\n");
  // The same BIOS again: nothing, not even a check.
  const int calls = verify_calls;
  launcher_model_request_bios_path(m.get(), good.c_str());
  EXPECT_EQ(verify_calls, calls);
  // Open BIOS refused by the check: unchanged, its text shown.
  launcher_model_request_bios_path(m.get(), "");
  EXPECT_EQ(std::string(m->settings.bios_path), Real(good));
  EXPECT_STREQ(m->bios_status, "OpenBIOS is off");
  // Neither ok nor rebuild: unchanged.
  const std::string junk = cwd / "junk.bin";
  lbtest::WriteText(junk, "j");
  launcher_model_request_bios_path(m.get(), junk.c_str());
  EXPECT_EQ(std::string(m->settings.bios_path), Real(good));
  EXPECT_STREQ(m->bios_status, "Not a BIOS");
  // A retail BIOS outside the wizard: proposed, confirmation opens.
  launcher_model_request_bios_path(m.get(), retail.c_str());
  EXPECT_EQ(m->bios_confirm_open, 1);
  // The resolved path waits as a candidate, and the stored BIOS isn't replaced until the user
  // accepts.
  EXPECT_EQ(std::string(m->bios_candidate_path), Real(retail));
  EXPECT_STREQ(m->bios_status,
               "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use "
               "OpenBIOS).");
  // Accepting while a job runs does nothing.
  m->setup_job_running = 1;
  launcher_model_bios_confirm_accept(m.get());
  EXPECT_EQ(m->bios_confirm_open, 1);
  m->setup_job_running = 0;
  // Accept without a wizard: switched, then undone (no way to rebuild).
  launcher_model_bios_confirm_accept(m.get());
  EXPECT_EQ(m->bios_confirm_open, 0);
  EXPECT_EQ(std::string(m->settings.bios_path), Real(good));
  EXPECT_EQ(m->bios_change_uncommitted, 0);

  // With a wizard and a prepare callback: the job starts on the ROM.
  m->setup_wizard_available = 1;
  m->prepare_callback = PrepareCb;
  copy_str(m->rom_path, sizeof m->rom_path, "/games/disc.cue");
  launcher_model_request_bios_path(m.get(), retail.c_str());
  launcher_model_bios_confirm_accept(m.get());
  // This time the switch stays, but it is marked uncommitted and the old path is kept so that it
  // can be undone.
  EXPECT_EQ(std::string(m->settings.bios_path), Real(retail));
  EXPECT_EQ(m->bios_change_uncommitted, 1);
  EXPECT_EQ(std::string(m->bios_previous_path), Real(good));
  WaitJob(m.get());
  // The job's input is the ROM path, not the BIOS path.
  ASSERT_EQ(Prepared().size(), 1u);
  EXPECT_EQ(Prepared()[0], "/games/disc.cue");

  // A check that fails for a path counts as a retail BIOS needing a rebuild.
  const std::string odd = cwd / "odd.bin";
  lbtest::WriteText(odd, "o");
  launcher_model_request_bios_path(m.get(), odd.c_str());
  EXPECT_EQ(m->bios_confirm_open, 1);
  EXPECT_STREQ(m->bios_status, "BIOS verification failed.");
  // Cancel from a wizard request reopens the wizard.
  m->bios_regen_pending = 1;
  launcher_model_bios_confirm_cancel(m.get());
  EXPECT_EQ(m->bios_confirm_open, 0);
  EXPECT_EQ(m->setup_wizard_open, 1);
  EXPECT_STREQ(m->bios_candidate_path, "");

  // Inside the open wizard a retail BIOS is taken at once, uncommitted.
  m->bios_change_uncommitted = 0;
  copy_str(m->settings.bios_path, 512, Real(good).c_str());
  launcher_model_request_bios_path(m.get(), odd.c_str());
  EXPECT_EQ(std::string(m->settings.bios_path), Real(odd));
  EXPECT_EQ(m->bios_change_uncommitted, 1);
  EXPECT_EQ(std::string(m->bios_previous_path), Real(good));
  EXPECT_STREQ(m->bios_status, "BIOS verification failed.");
}

TEST_F(SetupTest, PlayBlockAndRegenBlockers) {
  m->profile = &kSystemProfilePsx;
  m->disc_info.verify_state = 1;
  m->bios_required = 1;
  EXPECT_FALSE(launcher_model_bios_blocks_play(m.get()));  // open BIOS
  copy_str(m->settings.bios_path, 512, "/b.bin");
  // Once a BIOS path is set, play is blocked unless the BIOS is ok and needs no rebuild; the next
  // lines change one of the two at a time.
  m->bios_ok = 0;
  EXPECT_TRUE(launcher_model_bios_blocks_play(m.get()));
  m->bios_ok = 1;
  EXPECT_FALSE(launcher_model_bios_blocks_play(m.get()));
  m->bios_needs_rebuild = 1;
  EXPECT_TRUE(launcher_model_bios_blocks_play(m.get()));
  // The BIOS still needs a rebuild here, but verify state 3 lifts this block, and so does a size
  // label of "--" below.
  m->disc_info.verify_state = 3;
  EXPECT_FALSE(launcher_model_bios_blocks_play(m.get()));
  m->disc_info.verify_state = 1;
  copy_str(m->rom_size_label, sizeof m->rom_size_label, "--");
  EXPECT_FALSE(launcher_model_bios_blocks_play(m.get()));
  copy_str(m->rom_size_label, sizeof m->rom_size_label, "1 MB");

  // The blockers are checked in a fixed order and the first one found is reported, so each fix
  // below uncovers the next text. Null means there is none to report, which is also the answer
  // without a wizard.
  EXPECT_EQ(launcher_model_setup_bios_regen_blocker(m.get()), nullptr);  // no wizard
  m->setup_wizard_available = 1;
  std::vector<VantorLauncherCDisc> set = {{0, nullptr, "/none/1"}, {0, nullptr, "/none/2"}};
  m->setup_job_running = 1;
  EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()), "Wait for the current job to finish");
  m->setup_job_running = 0;
  EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()), "Generate is unavailable (project/SDK not found)");
  // The progress callback alone is enough; prepare_callback stays null in this test.
  m->prepare_progress_callback = ProgressCb;
  EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()), "Select a disc image first");
  copy_str(m->rom_path, sizeof m->rom_path, "/none/1");
  m->disc_set = set.data();
  m->disc_count = 2;
  EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()), "Locate every disc of the set first");
  // A count of 1 no longer asks for a complete set, so the missing file stops mattering and the
  // verify state is looked at next.
  m->disc_count = 1;
  m->disc_info.verify_state = 0;
  EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()), "Disc image not accepted");
  m->disc_info.verify_state = 2;
  EXPECT_EQ(launcher_model_setup_bios_regen_blocker(m.get()), nullptr);
  EXPECT_TRUE(launcher_model_can_start_bios_regen(m.get()));
  m->setup_wizard_open = 1;
  // Starting the job closes the wizard.
  launcher_model_setup_start_bios_regen(m.get());
  EXPECT_EQ(m->setup_wizard_open, 0);
  WaitJob(m.get());
  ASSERT_EQ(Prepared().size(), 1u);

  // Play prompt: OpenBIOS closes it and requests the empty path.
  launcher_model_bios_play_prompt(m.get());
  EXPECT_EQ(m->bios_play_prompt_open, 1);
  // No bios_verify is set in this test, so nothing refuses the empty path and "/b.bin" is cleared.
  launcher_model_bios_play_use_openbios(m.get());
  EXPECT_EQ(m->bios_play_prompt_open, 0);
  EXPECT_STREQ(m->settings.bios_path, "");
}

// Takes lm_bios_kick_generate through three cases in which no job can start: a toolchain still to
// be installed, nothing to prepare with, and a toolchain that turns out to be installed.
TEST_F(SetupTest, ToolchainAndWizardSteps) {
  m->setup_wizard_available = 1;
  m->bios_required = 1;
  m->toolchain_offered = 1;
  m->setup_build_required = 1;
  // Sets up an uncommitted BIOS change by hand, with the path to return to if it is undone.
  copy_str(m->settings.bios_path, 512, "/new.bin");
  copy_str(m->bios_previous_path, 512, "/old.bin");
  m->bios_change_uncommitted = 1;
  lm_bios_kick_generate(m.get());
  EXPECT_EQ(m->setup_wizard_open, 1);
  EXPECT_EQ(m->toolchain_step_done, 0);
  EXPECT_STREQ(m->settings.bios_path, "/new.bin");  // kept for the wizard

  // With no build required the wizard isn't opened for the toolchain, and there is no prepare
  // callback to run, so the change is taken back.
  m->setup_build_required = 0;
  m->setup_wizard_open = 0;
  lm_bios_kick_generate(m.get());
  EXPECT_STREQ(m->settings.bios_path, "/old.bin");  // undone
  EXPECT_EQ(m->bios_change_uncommitted, 0);

  // Toolchain installed but nothing to prepare: the wizard opens past that step.
  m->toolchain_installed = [](LauncherModel *) { return 1; };
  lm_bios_kick_generate(m.get());
  EXPECT_EQ(m->toolchain_ready, 1);
  EXPECT_EQ(m->setup_wizard_open, 1);
  EXPECT_EQ(m->toolchain_step_done, 1);
}

// Adds one requirement at a time and checks that setup can't finish until it is met: an accepted
// BIOS, good tracks when netplay is on, a ready build, and each disc of the set on disk.
TEST_F(SetupTest, FinishSetupRules) {
  m->profile = &kSystemProfilePsx;
  copy_str(m->rom_path, sizeof m->rom_path, "/x.cue");
  m->disc_info.verify_state = 1;
  EXPECT_TRUE(launcher_model_can_finish_setup(m.get()));
  m->bios_required = 1;
  EXPECT_FALSE(launcher_model_can_finish_setup(m.get()));
  m->bios_ok = 1;
  m->netplay_enabled = 1;
  EXPECT_FALSE(launcher_model_can_finish_setup(m.get()));
  m->disc_info.tracks_ok = 1;
  EXPECT_TRUE(launcher_model_can_finish_setup(m.get()));
  m->setup_build_required = 1;
  EXPECT_FALSE(launcher_model_can_finish_setup(m.get()));
  m->build_ready = 1;
  EXPECT_TRUE(launcher_model_can_finish_setup(m.get()));
  const std::string d1 = cwd / "d1", d2 = cwd / "d2";
  lbtest::WriteText(d1, "1");
  // The entries point into d1 and d2, which must outlive the set.
  std::vector<VantorLauncherCDisc> set = {{0, nullptr, d1.c_str()}, {0, nullptr, d2.c_str()}};
  m->disc_set = set.data();
  m->disc_count = 2;
  EXPECT_FALSE(launcher_model_can_finish_setup(m.get()));
  // Creating the file is enough to change the answer, so the discs are looked up on disk at each
  // call.
  lbtest::WriteText(d2, "2");
  EXPECT_TRUE(launcher_model_can_finish_setup(m.get()));
  // Everything else is met by now, so verify state 3 alone refuses.
  m->disc_info.verify_state = 3;
  EXPECT_FALSE(launcher_model_can_finish_setup(m.get()));
  EXPECT_FALSE(launcher_model_can_finish_setup(nullptr));
  EXPECT_FALSE(launcher_model_setup_media_confirm_only(m.get()));
}

}  // namespace
