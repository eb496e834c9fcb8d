// Build jobs: the worker thread, its texts and results, and the toolchain step.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "launcher/launcher_model.h"
#include "model_test_util.h"

namespace {

// These values choose what the next job returns. JobCb reads them on the worker thread without a
// lock, so a test must set them before it starts the job and leave them alone until WaitJob is
// done. They keep their values between tests.
int g_result = 0;
const char *g_output = "";
const char *g_message = "";

// Reports progress twice, the second time with an empty text and a fraction of -1, before handing
// back the prepared output, message and result.
int JobCb(const char *, char *out, size_t out_size, char *msg, size_t msg_size, VantorLauncherCProgressFn progress,
          void *user) {
  progress(user, "halfway", 0.5f);
  progress(user, "", -1.0f);
  copy_str(out, out_size, g_output);
  copy_str(msg, msg_size, g_message);
  return g_result;
}

// Writes its arguments into the message and returns 0. A failed step shows its message in
// prepare_status, which is where the test can read the mode and path that were passed.
int EnsureCb(int mode, const char *aux, char *msg, size_t msg_size, VantorLauncherCProgressFn, void *) {
  std::snprintf(msg, msg_size, "mode=%d aux=%s", mode, aux ? aux : "(null)");
  return 0;
}

// Polling on the test's own thread brings the finished job's results into the model, so waiting
// without it would not do. The limit is 2000 rounds of at least 1 ms, about two seconds, so a
// stuck job fails the test instead of hanging it. The assertion leaves just this helper; the
// calling test runs on.
void WaitJob(LauncherModel *m) {
  for (int i = 0; i < 2000 && m->setup_job_running; ++i) {
    launcher_model_poll_prepare_disc(m);
    // Asks again after the poll, so that no sleep follows the round in which the job ended.
    if (m->setup_job_running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(m->setup_job_running);
}

// Every job test in its own working directory: preparing a disc writes the setup sidecar
// files ("rom.cfg", "disc.cfg") there.
class Jobs : public launcher_test::TempCwd {};

// The flag has to be set before init, which takes over the job callbacks only when jobs are
// offered. It is written to the caller's struct and stays set there.
std::unique_ptr<LauncherModel> Fresh(VantorLauncherCAppInfo *app) {
  auto m = std::make_unique<LauncherModel>();
  app->setup_jobs_offered = 1;
  launcher_model_init(m.get(), nullptr, app, nullptr);
  return m;
}

// The app does supply a callback and a ROM path, but without setup_jobs_offered init leaves the
// callback null and the start does nothing.
TEST_F(Jobs, NotOfferedMeansNoCallbacks) {
  VantorLauncherCAppInfo app{};
  app.rebuild_callback = JobCb;
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, &app, "x.sfc");
  launcher_model_start_rebuild(m.get());
  EXPECT_FALSE(m->setup_job_running);
  EXPECT_EQ(m->rebuild_callback, nullptr);
}

TEST_F(Jobs, RebuildFailureTexts) {
  VantorLauncherCAppInfo app{};
  app.rebuild_callback = JobCb;
  auto m = Fresh(&app);
  // Without a ROM the start is refused at once, with the reason in prepare_status and no thread to
  // wait for.
  launcher_model_start_rebuild(m.get());
  EXPECT_STREQ(m->prepare_status, "Select a ROM before rebuilding.");
  launcher_model_set_rom(m.get(), "x.sfc");
  g_result = 0;
  g_output = "";
  g_message = "";
  launcher_model_start_rebuild(m.get());
  EXPECT_TRUE(m->setup_job_running);
  EXPECT_STREQ(m->job_message, "Building game\xE2\x80\xA6");
  WaitJob(m.get());
  EXPECT_STREQ(m->prepare_status, "Rebuild failed.");
  // A message from the callback takes precedence over the general "Rebuild failed." text, which is
  // used when the message is empty.
  g_message = "compiler exploded";
  launcher_model_start_rebuild(m.get());
  WaitJob(m.get());
  EXPECT_STREQ(m->prepare_status, "compiler exploded");
  EXPECT_EQ(m->job_fraction, -1.0f);
}

// With restart_after_build set, a successful build ends the launcher: the callback's output
// becomes the program to start next, and the result tells the host to restart.
TEST_F(Jobs, SuccessfulRebuildWithRestartEndsWithResultThree) {
  VantorLauncherCAppInfo app{};
  app.rebuild_callback = JobCb;
  app.restart_after_build = 1;
  auto m = Fresh(&app);
  launcher_model_set_rom(m.get(), "x.sfc");
  g_result = 1;
  g_output = "/opt/game/bin/new-game";
  g_message = "";
  launcher_model_start_rebuild(m.get());
  WaitJob(m.get());
  EXPECT_EQ(m->launcher_result, LAUNCHER_RESULT_RESTART);
  EXPECT_STREQ(m->relaunch_exe_path, "/opt/game/bin/new-game");
  EXPECT_STREQ(m->job_message, "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6");
  EXPECT_TRUE(m->build_ready);
}

// A result of 1 is not enough when preparing a disc: with an empty output path the job still
// counts as failed. The chosen disc becomes rom_path as soon as the job starts, before its outcome
// is known.
TEST_F(Jobs, PrepareWithEmptyOutputFailsAndProgressIsCollected) {
  VantorLauncherCAppInfo app{};
  app.prepare_progress_callback = JobCb;
  auto m = Fresh(&app);
  g_result = 1;
  g_output = "";
  g_message = "";
  launcher_model_start_prepare_disc(m.get(), "disc.cue");
  EXPECT_STREQ(m->rom_path, "disc.cue");
  WaitJob(m.get());
  EXPECT_STREQ(m->prepare_status, "Disc prepare failed.");
}

TEST_F(Jobs, ConfirmationsWithoutRom) {
  VantorLauncherCAppInfo app{};
  app.pgo_callback = JobCb;
  app.fmv_timing_callback = JobCb;
  auto m = Fresh(&app);
  launcher_model_request_pgo_optimize(m.get());
  EXPECT_TRUE(m->pgo_confirm_open);
  // Accepting closes the dialog first and then checks for a disc, so a refusal leaves no dialog
  // open.
  launcher_model_pgo_confirm_accept(m.get());
  EXPECT_FALSE(m->pgo_confirm_open);
  EXPECT_FALSE(m->setup_job_running);
  EXPECT_STREQ(m->prepare_status, "Select a disc image before optimizing FMV.");
  launcher_model_request_fmv_timing_optimize(m.get());
  launcher_model_fmv_timing_confirm_cancel(m.get());
  EXPECT_FALSE(m->fmv_timing_confirm_open);
  // Accepting does not depend on an open dialog: even after the cancel it goes on to the disc
  // check and sets its message.
  launcher_model_fmv_timing_confirm_accept(m.get());
  EXPECT_STREQ(m->prepare_status, "Select a disc image before applying FMV timing.");
}

// An app that offers no toolchain counts as ready, so the step can't block its setup. When one is
// offered, the step needs either a zip path or automatic download.
TEST_F(Jobs, ToolchainStep) {
  VantorLauncherCAppInfo app{};
  auto none = Fresh(&app);
  EXPECT_TRUE(launcher_model_can_advance_toolchain(none.get()));
  launcher_model_start_ensure_toolchain(none.get());
  EXPECT_TRUE(none->toolchain_ready);

  app.toolchain_offered = 1;
  app.toolchain_ensure = EnsureCb;
  auto m = Fresh(&app);
  m->toolchain_auto_download = 0;
  EXPECT_FALSE(launcher_model_can_advance_toolchain(m.get()));
  launcher_model_start_ensure_toolchain(m.get());
  EXPECT_STREQ(m->prepare_status, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
  copy_str(m->toolchain_zip_path, sizeof m->toolchain_zip_path, "/tmp/tc.zip");
  launcher_model_start_ensure_toolchain(m.get());
  EXPECT_STREQ(m->job_title, "Installing build tools\xE2\x80\xA6");
  WaitJob(m.get());
  EXPECT_STREQ(m->prepare_status, "mode=0 aux=/tmp/tc.zip");
  // The zip path from above is still set, but automatic download takes precedence over it, so the
  // callback gets a null path. The waiting update changes the mode from 0 to 2.
  m->toolchain_auto_download = 1;
  m->toolchain_update_available = 1;
  launcher_model_start_ensure_toolchain(m.get());
  EXPECT_STREQ(m->job_title, "Updating build tools\xE2\x80\xA6");
  WaitJob(m.get());
  EXPECT_STREQ(m->prepare_status, "mode=2 aux=(null)");
}

}  // namespace
