// Build jobs: one detached worker thread runs a host callback (prepare a medium, rebuild,
// toolchain, FMV optimize, FMV timing); the UI thread polls it every frame.
#include <cstring>
#include <mutex>
#include <thread>

#include "launcher/launcher_memcard.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_setup.h"

namespace {

// State shared by the UI thread and the worker. StartJob fills it before the thread exists, the
// worker stores progress and results under the lock, and the poll collects them. A non-null model
// marks the slot as taken until the result has been read.
struct PrepJob {
  LauncherModel *model;
  char input_path[512];
  char output_path[512];
  char message[256];
  char progress_text[256];
  char aux_path[512];
  // Negative means the progress is not known; the poll then leaves the model's value alone.
  float fraction;
  // 0 prepares a disc, 1 rebuilds, 2 installs the toolchain, 3 optimizes FMV and 4 applies FMV
  // timing. The worker, StartJob and the poll branch on these numbers, so a new kind has to be
  // added in all three.
  int kind;
  int toolchain_mode;
  int ok;
  int done;
  int progress_changed;
  // Callbacks captured at start (the worker never reads the model).
  VantorLauncherCPrepareFn prepare;
  VantorLauncherCJobFn job;
  VantorLauncherCToolchainEnsureFn ensure;
};

// Static storage is needed because the detached thread keeps a pointer to it after StartJob has
// returned.
PrepJob g_prep_job;
std::mutex g_prep_lock;

const char *Or(const char *app_text, const char *literal) { return (app_text && app_text[0]) ? app_text : literal; }

// Host callbacks report through this while the job runs. Just the latest state is kept, so reports
// between two polls overwrite one another, and an empty text leaves the previous one standing.
void prep_progress_cb(void *user, const char *text, float fraction) {
  PrepJob *job = static_cast<PrepJob *>(user);
  std::lock_guard<std::mutex> lock(g_prep_lock);
  job->fraction = fraction;
  if (text && text[0]) copy_str(job->progress_text, sizeof job->progress_text, text);
  job->progress_changed = 1;
}

void prep_thread_main(PrepJob *job) {
  // Results are collected in locals so the callback runs without the lock. The progress callback
  // takes the same non-recursive mutex, so holding it here would deadlock on the first report.
  char out[512] = {0}, msg[256] = {0};
  int ok = 0;
  switch (job->kind) {
    case 0:
      // The callback with progress reporting is preferred; the plain one is used when the host did
      // not supply it.
      if (job->job) ok = job->job(job->input_path, out, sizeof out, msg, sizeof msg, prep_progress_cb, job);
      else if (job->prepare) ok = job->prepare(job->input_path, out, sizeof out, msg, sizeof msg);
      else copy_str(msg, sizeof msg, "No prepare callback.");
      break;
    case 1:
    case 3:
    case 4:
      if (job->job) ok = job->job(job->input_path, out, sizeof out, msg, sizeof msg, prep_progress_cb, job);
      else copy_str(msg, sizeof msg, job->kind == 1 ? "No rebuild callback." :
                                     job->kind == 3 ? "No PGO optimize callback." : "No FMV timing optimize callback.");
      break;
    case 2:
      if (job->ensure) {
        ok = job->ensure(job->toolchain_mode, job->aux_path[0] ? job->aux_path : nullptr, msg, sizeof msg,
                         prep_progress_cb, job);
        // The ensure callback yields no output path, so a fixed word fills the field. For this
        // kind the poll decides by ok alone.
        if (ok) copy_str(out, sizeof out, "ok");
      } else {
        copy_str(msg, sizeof msg, "No toolchain ensure callback.");
      }
      break;
    default:
      break;
  }
  // The buffers were filled by host code, so the last byte is forced to zero before they are used
  // as strings.
  out[sizeof out - 1] = '\0';
  msg[sizeof msg - 1] = '\0';
  std::lock_guard<std::mutex> lock(g_prep_lock);
  std::memcpy(job->output_path, out, sizeof out);
  std::memcpy(job->message, msg, sizeof msg);
  job->ok = ok != 0;
  // Set under the same lock as the results, so a poll that sees done also sees complete output,
  // message and ok.
  job->done = 1;
}

bool Running(const LauncherModel *m) {
  // A null model counts as running, so callers that return on true need no null check of their
  // own.
  if (!m || m->setup_job_running) return true;
  std::lock_guard<std::mutex> lock(g_prep_lock);
  return g_prep_job.model != nullptr;  // another model's job still unread
}

// Expects a free slot: it overwrites the shared job without looking, so callers test Running first
// or, like the poll, have just released the slot.
void StartJob(LauncherModel *m, int kind, const char *input, const char *title, const char *running,
              int toolchain_mode = 0, const char *aux_path = nullptr) {
  {
    // The inner block releases the lock before the thread starts. The catch block below takes it
    // again, which would deadlock if it were still held.
    std::lock_guard<std::mutex> lock(g_prep_lock);
    std::memset(&g_prep_job, 0, sizeof g_prep_job);
    g_prep_job.model = m;
    g_prep_job.fraction = -1.0f;
    g_prep_job.kind = kind;
    copy_str(g_prep_job.input_path, sizeof g_prep_job.input_path, input);
    g_prep_job.toolchain_mode = toolchain_mode;
    copy_str(g_prep_job.aux_path, sizeof g_prep_job.aux_path, aux_path);
    switch (kind) {
      case 0:
        g_prep_job.job = m->prepare_progress_callback;
        g_prep_job.prepare = m->prepare_callback;
        break;
      case 1: g_prep_job.job = m->rebuild_callback; break;
      case 3: g_prep_job.job = m->pgo_callback; break;
      case 4: g_prep_job.job = m->fmv_timing_callback; break;
      default: g_prep_job.ensure = m->toolchain_ensure; break;
    }
  }
  m->setup_job_running = 1;
  m->job_spinner = 0.0f;
  m->job_fraction = -1.0f;
  m->prepare_status[0] = '\0';
  // A null title keeps the one already in the model, while an empty string clears it.
  if (title) copy_str(m->job_title, sizeof m->job_title, title);
  copy_str(m->job_message, sizeof m->job_message, running);
  try {
    std::thread(prep_thread_main, &g_prep_job).detach();
  } catch (...) {
    // Starting a thread can throw when the system has no resources left. Giving the slot back and
    // clearing the running flag lets a later attempt through; otherwise Running would stay true
    // for good.
    std::lock_guard<std::mutex> lock(g_prep_lock);
    g_prep_job.model = nullptr;
    m->setup_job_running = 0;
    copy_str(m->prepare_status, sizeof m->prepare_status, "Failed to start prepare thread.");
    m->job_message[0] = '\0';
  }
}

// Runs after a job has succeeded, so a changed BIOS is saved once the result built with it exists.
// With neither flag set it does nothing and writes no files.
void CommitBiosChange(LauncherModel *m) {
  if (!m->bios_change_uncommitted && !m->bios_regen_pending) return;
  m->bios_change_uncommitted = 0;
  m->bios_regen_pending = 0;
  m->bios_candidate_path[0] = '\0';
  lm_persist_setup_sidecars(m);
}

// The counterpart to CommitBiosChange for failed jobs: it asks for the BIOS change to be undone
// and shows the callback's own message, or the fallback when that is empty.
void Failure(LauncherModel *m, const char *message, const char *fallback) {
  lm_bios_revert_uncommitted(m);
  m->job_message[0] = '\0';
  copy_str(m->prepare_status, sizeof m->prepare_status, (message && message[0]) ? message : fallback);
}

}  // namespace

extern "C" {

void launcher_model_start_prepare_disc(LauncherModel *m, const char *path) {
  if (Running(m) || !path || !path[0] || (!m->prepare_callback && !m->prepare_progress_callback)) return;
  if (std::strcmp(path, m->rom_path) != 0) launcher_model_set_rom(m, path);
  lm_persist_setup_sidecars(m);
  StartJob(m, 0, path, "", Or(m->prepare_running_text, "Preparing disc image\xE2\x80\xA6"));
}

// Does not test Running itself. The poll calls it right after releasing the finished prepare job,
// and start_rebuild calls it after its own check.
void launcher_model_begin_rebuild_locked(LauncherModel *m) {
  if (!m || !m->rebuild_callback) return;
  m->job_title[0] = '\0';
  if (!m->rom_path[0]) {
    copy_str(m->prepare_status, sizeof m->prepare_status, "Select a ROM before rebuilding.");
    return;
  }
  StartJob(m, 1, m->rom_path, nullptr, Or(m->rebuild_running_text, "Building game\xE2\x80\xA6"));
}

void launcher_model_start_rebuild(LauncherModel *m) {
  if (Running(m)) return;
  launcher_model_begin_rebuild_locked(m);
}

// Just opens the question; the job starts in the accept function. The FMV timing pair further down
// works the same way.
void launcher_model_request_pgo_optimize(LauncherModel *m) {
  if (m && !Running(m) && m->pgo_callback) m->pgo_confirm_open = 1;
}

void launcher_model_pgo_confirm_cancel(LauncherModel *m) {
  if (m) m->pgo_confirm_open = 0;
}

void launcher_model_pgo_confirm_accept(LauncherModel *m) {
  if (!m) return;
  m->pgo_confirm_open = 0;
  // Checked again because another job may have started while the question was open. The dialog has
  // been closed by then either way.
  if (Running(m)) return;
  if (!m->rom_path[0]) {
    copy_str(m->prepare_status, sizeof m->prepare_status, "Select a disc image before optimizing FMV.");
    return;
  }
  StartJob(m, 3, m->rom_path, "Optimize FMV Playback",
           Or(m->pgo_running_text, "Optimizing FMV (instrument \xE2\x86\x92 train \xE2\x86\x92 rebuild)\xE2\x80\xA6"));
}

void launcher_model_request_fmv_timing_optimize(LauncherModel *m) {
  if (m && !Running(m) && m->fmv_timing_callback) m->fmv_timing_confirm_open = 1;
}

void launcher_model_fmv_timing_confirm_cancel(LauncherModel *m) {
  if (m) m->fmv_timing_confirm_open = 0;
}

void launcher_model_fmv_timing_confirm_accept(LauncherModel *m) {
  if (!m) return;
  m->fmv_timing_confirm_open = 0;
  if (Running(m)) return;
  if (!m->rom_path[0]) {
    copy_str(m->prepare_status, sizeof m->prepare_status, "Select a disc image before applying FMV timing.");
    return;
  }
  StartJob(m, 4, m->rom_path, "Apply FMV Timing Opt",
           Or(m->fmv_timing_running_text, "Regenerating sources and rebuilding\xE2\x80\xA6"));
}

bool launcher_model_can_advance_toolchain(const LauncherModel *m) {
  if (!m) return false;
  // A host that offers no toolchain step has nothing to wait for, so this passes even while a job
  // runs.
  if (!m->toolchain_offered) return true;
  if (m->setup_job_running) return false;
  // An available update blocks readiness until it is installed or skipped. Even then the step may
  // advance if automatic download is on or a zip is chosen, since the install can start from
  // those.
  const bool ready = m->toolchain_ready && (!m->toolchain_update_available || m->toolchain_update_skipped);
  return ready || m->toolchain_auto_download || m->toolchain_zip_path[0];
}

void launcher_model_skip_toolchain_update(LauncherModel *m) {
  if (!m || !m->toolchain_offered || !m->toolchain_ready || !m->toolchain_update_available) return;
  m->toolchain_update_skipped = 1;
  m->toolchain_step_done = 1;
  m->prepare_status[0] = '\0';
  copy_str(m->job_message, sizeof m->job_message,
           "Keeping current toolchain \xE2\x80\x94 continue with BIOS and disc.");
}

// Settles three outcomes: keep the existing tools, stop with a message, or start a job that
// installs or updates them. The host's installed check is consulted just for a fresh install.
void launcher_model_start_ensure_toolchain(LauncherModel *m) {
  if (Running(m)) return;
  if (!m->toolchain_offered) {
    m->toolchain_ready = 1;
    m->toolchain_step_done = 1;
    return;
  }
  int update = 0;
  bool use_existing = false;
  const bool upd = m->toolchain_update_available, ready = m->toolchain_ready, skipped = m->toolchain_update_skipped;
  bool direct = false;
  // Ready tools with an update not yet skipped go straight to the update; direct also bypasses the
  // installed check, which would find the old version and end the step early.
  if (upd && ready && !skipped) update = 1, direct = true;
  else if (upd && ready && skipped) use_existing = true;
  else if (upd && !ready) update = skipped ? 0 : 1;
  else if (!upd && ready) use_existing = true;
  if (!direct && !use_existing && m->toolchain_installed && m->toolchain_installed(m) && update == 0)
    use_existing = true;
  if (use_existing) {
    m->toolchain_ready = 1;
    m->toolchain_step_done = 1;
    m->prepare_status[0] = '\0';
    copy_str(m->job_message, sizeof m->job_message, "Using existing portable toolchain.");
    return;
  }
  // Tested after the existing-tools case, so a host without an installer can still finish this
  // step when the tools are present.
  if (!m->toolchain_ensure) {
    copy_str(m->prepare_status, sizeof m->prepare_status, "Toolchain install is not available in this build.");
    return;
  }
  const bool tools_ok = m->toolchain_ready && (!m->toolchain_update_available || m->toolchain_update_skipped);
  if (!(tools_ok || m->toolchain_auto_download || m->toolchain_zip_path[0])) {
    copy_str(m->prepare_status, sizeof m->prepare_status,
             "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
    return;
  }
  const char *running = m->toolchain_auto_download
                            ? (update ? "Downloading toolchain update\xE2\x80\xA6" : "Downloading portable cmake/clang\xE2\x80\xA6")
                            : "Installing toolchain from zip\xE2\x80\xA6";
  // The mode is 0 for a zip, 1 for a fresh download and 2 for a downloaded update, hence update +
  // 1. The zip path is passed just in the first case.
  StartJob(m, 2, "", update ? "Updating build tools\xE2\x80\xA6" : "Installing build tools\xE2\x80\xA6", running,
           m->toolchain_auto_download ? update + 1 : 0, m->toolchain_auto_download ? "" : m->toolchain_zip_path);
}

void launcher_model_poll_prepare_disc(LauncherModel *m) {
  if (!m || !m->setup_job_running) return;
  // Moves by 0.02 per call, so the spinner takes about 50 polls for a round and its speed follows
  // the frame rate.
  m->job_spinner += 0.02f;
  if (m->job_spinner > 1.0f) m->job_spinner = 0.0f;
  int kind, ok;
  char out[512], msg[256];
  {
    std::lock_guard<std::mutex> lock(g_prep_lock);
    // Progress is taken before done is tested, so a last report that arrives together with the
    // result is still copied.
    if (g_prep_job.model == m && g_prep_job.progress_changed) {
      if (g_prep_job.fraction >= 0.0f) m->job_fraction = g_prep_job.fraction;
      if (g_prep_job.progress_text[0]) copy_str(m->job_message, sizeof m->job_message, g_prep_job.progress_text);
      g_prep_job.progress_changed = 0;
    }
    if (g_prep_job.model != m || !g_prep_job.done) return;
    kind = g_prep_job.kind;
    ok = g_prep_job.ok;
    // Copied while locked, because once the slot is released below, the next StartJob clears these
    // buffers.
    std::memcpy(out, g_prep_job.output_path, sizeof out);
    std::memcpy(msg, g_prep_job.message, sizeof msg);
    // Released before the result is handled, since a finished prepare may start a rebuild from
    // inside this call. The lock must also be gone by then, because StartJob takes it.
    g_prep_job.model = nullptr;
  }
  m->setup_job_running = 0;
  m->job_fraction = -1.0f;
  if (kind == 2) {
    if (ok) {
      m->toolchain_ready = 1;
      // Clearing both update flags along with setting ready makes can_advance_toolchain true
      // without a skip.
      m->toolchain_update_available = 0;
      m->toolchain_update_skipped = 0;
      m->toolchain_step_done = 1;
      m->prepare_status[0] = '\0';
      copy_str(m->job_message, sizeof m->job_message,
               "Build tools ready \xE2\x80\x94 continue with BIOS and disc.");
    } else {
      m->job_message[0] = '\0';
      copy_str(m->prepare_status, sizeof m->prepare_status, msg[0] ? msg : "Toolchain install failed.");
    }
    return;
  }
  // Success needs an output path as well: a callback that reports ok but leaves the path empty is
  // handled as a failure.
  const bool success = ok && out[0];
  if (kind == 0) {
    if (success) {
      launcher_model_set_rom(m, out);
      m->prepare_status[0] = '\0';
      // When a build follows, the BIOS change stays uncommitted until that build succeeds, so a
      // failed build can still revert it.
      if (m->rebuild_after_prepare && m->rebuild_callback) {
        copy_str(m->job_message, sizeof m->job_message,
                 "Sources ready \xE2\x80\x94 starting build\xE2\x80\xA6");
        launcher_model_begin_rebuild_locked(m);
      } else {
        CommitBiosChange(m);
        m->build_ready = 1;
        copy_str(m->job_message, sizeof m->job_message, Or(m->prepare_done_text, "Disc ready."));
      }
      return;
    }
    Failure(m, msg, "Disc prepare failed.");
  } else {
    if (success) {
      copy_str(m->relaunch_exe_path, sizeof m->relaunch_exe_path, out);
      CommitBiosChange(m);
      // CommitBiosChange saves just when a BIOS change is pending; this call saves in the other
      // cases too.
      lm_persist_setup_sidecars(m);
      m->build_ready = 1;
      const char *done = kind == 1 ? Or(m->rebuild_done_text, "Build complete.")
                         : kind == 3 ? Or(m->pgo_done_text, "FMV optimize complete.")
                                     : Or(m->fmv_timing_done_text, "FMV timing applied.");
      copy_str(m->job_message, sizeof m->job_message, done);
      m->prepare_status[0] = '\0';
      if (m->restart_after_build) {
        copy_str(m->job_message, sizeof m->job_message,
                 kind == 1 ? "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6"
                 : kind == 3 ? "FMV optimize complete \xE2\x80\x94 restarting\xE2\x80\xA6"
                             : "FMV timing applied \xE2\x80\x94 restarting\xE2\x80\xA6");
        m->launcher_result = LAUNCHER_RESULT_RESTART;
      }
      return;
    }
    Failure(m, msg, kind == 1 ? "Rebuild failed." : kind == 3 ? "FMV optimize failed." : "FMV timing apply failed.");
  }
  // Reached after failures alone, as the success paths return earlier. The wizard reopens when the
  // setup still depends on a build, with the toolchain step marked as done. The pending flag is
  // cleared afterwards because this test reads it.
  if (m->bios_regen_pending || m->setup_build_required) {
    m->setup_wizard_open = 1;
    m->toolchain_step_done = 1;
  }
  m->bios_regen_pending = 0;
}

void launcher_model_finish_setup(LauncherModel *m) {
  if (!m || !launcher_model_can_finish_setup(m)) return;
  // Saved before the wizard closes; if setup cannot finish yet, the function returns earlier and
  // the wizard and its messages stay.
  lm_persist_setup_sidecars(m);
  m->setup_wizard_open = 0;
  m->job_message[0] = '\0';
  m->prepare_status[0] = '\0';
}

}  // extern "C"
