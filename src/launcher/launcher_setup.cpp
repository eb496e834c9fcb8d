// First-run setup: the sidecar files and where they are written, the BIOS path, its confirm
// and generate paths, the play prompt, and the checks that let setup finish.
#include "launcher/launcher_setup.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_disc.h"
#include "launcher/launcher_memcard.h"

#include "launcher/file_util.h"

namespace {

const char kRetailNeedsRebuild[] =
    "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use OpenBIOS).";

// The flag is separate from the text because an override of "" is meaningful: it says that there
// is no executable folder, while no override asks the system.
std::string g_exe_dir_override;
bool g_exe_dir_overridden = false;

bool empty(const char *s) { return !s || !*s; }

// Gives the canonical path, or the text as given when realpath fails, for example because the file
// does not exist. Null or empty input gives "". out is cleared before path is read, so path must
// not point into out.
void resolve(const char *path, char out[512]) {
  out[0] = '\0';
  if (empty(path)) return;
  char buf[PATH_MAX];
  if (::realpath(path, buf))
    copy_str(out, 512, buf);
  else
    copy_str(out, 512, path);
}

bool has_prepare(const LauncherModel *m) { return m->prepare_callback || m->prepare_progress_callback; }

// Applies to disc-based profiles alone; verify states 0 and 3 are the two that keep a disc from
// being used, here and in launcher_model_can_finish_setup.
bool disc_rejected(const LauncherModel *m) {
  return m->profile && m->profile->disc_based && (m->disc_info.verify_state == 0 || m->disc_info.verify_state == 3);
}

// The path the player located wins over the slot's default. The result is never null, so callers
// test its first character.
const char *slot_path(const LauncherModel *m, int i) {
  if (m->disc_paths[i][0]) return m->disc_paths[i];
  if (m->disc_set && m->disc_set[i].default_path) return m->disc_set[i].default_path;
  return "";
}


// The folder of the running program, or "" when it cannot be determined or is longer than 1023
// bytes. Callers treat "" as "skip this folder".
std::string executable_dir() {
  if (g_exe_dir_overridden) return g_exe_dir_override;
  char buf[2048];
  // readlink does not terminate its result, hence the byte kept free for the NUL written below.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = '\0';
  char *slash = std::strrchr(buf, '/');
  if (!slash) return {};
  *slash = '\0';
  if (std::strlen(buf) > 1023) return {};
  return buf;
}

std::string relaunch_dir(const LauncherModel *m) {
  if (empty(m->relaunch_exe_path)) return {};
  std::string p = m->relaunch_exe_path;
  size_t cut = p.find_last_of("/\\");
  if (cut == std::string::npos) return {};
  p.resize(cut);
  if (p.size() > 1023) return {};
  return p;
}

// The disc.cfg content: the slot paths of a set of two or more discs, one per line,
// when the list fits and at least one of its files opens; the ROM path otherwise.
std::string disc_text(const LauncherModel *m, const std::string &rom) {
  const int count = launcher_model_disc_count(m);
  if (count < 2) return rom;
  std::string list;
  bool any_open = false;
  for (int i = 0; i < count && i < 8; ++i) {
    const char *p = slot_path(m, i);
    if (i) list += '\n';
    list += p;
    any_open = any_open || launcher::FileReadable(p);
  }
  // The length counts the newlines between the paths. One readable disc is enough to keep the
  // list, so a partly located set is still recorded.
  if (list.size() > 4158 || !any_open) return rom;
  return list;
}

}  // namespace

void lm_set_executable_dir_for_sidecars(const char *dir) {
  g_exe_dir_overridden = dir != nullptr;
  g_exe_dir_override = dir ? dir : "";
}

// An empty dir means the working directory, and empty content deletes the file, so a choice that
// was cleared does not linger from an earlier run. Paths of 1100 bytes or more are skipped without
// a report.
void lm_write_sidecar_in_dir(const char *dir, const char *name, const char *content) {
  if (empty(name)) return;
  std::string path;
  if (empty(dir)) {
    path = name;
  } else {
    path = dir;
    const char last = path.back();
    if (last != '/' && last != '\\') path += '/';
    path += name;
  }
  if (path.size() >= 1100) return;
  if (empty(content)) {
    std::remove(path.c_str());
    return;
  }
  launcher::AtomicTextFile out(path);
  std::FILE *f = out.stream();
  if (!f) return;
  std::fprintf(f, "%s\n", content);
  out.Commit();
}

// Writes the three files to the working directory, the executable's folder and the relaunch
// folder. A null model deletes them instead, from the first two folders, since the relaunch folder
// is known from the model alone.
void lm_persist_setup_sidecars(LauncherModel *m) {
  static const char *const kNames[] = {"rom.cfg", "disc.cfg", "bios.cfg"};
  if (!m) {
    const std::string exe = executable_dir();
    for (const char *name : kNames) {
      lm_write_sidecar_in_dir(nullptr, name, nullptr);
      if (!exe.empty()) lm_write_sidecar_in_dir(exe.c_str(), name, nullptr);
    }
    return;
  }
  const std::string rom = m->rom_path;
  // When the game needs no BIOS the text is empty even if a path is still stored, which makes the
  // writer delete bios.cfg.
  const std::string bios = (m->bios_required && m->settings.bios_path[0]) ? m->settings.bios_path : "";
  const std::string disc = disc_text(m, rom);
  const std::string contents[] = {rom, disc, bios};
  const std::string dirs[] = {std::string(), executable_dir(), relaunch_dir(m)};
  for (int d = 0; d < 3; ++d) {
    // Entry 0 is the working directory and is empty on purpose. An empty later entry means the
    // folder is unknown; without this skip it would name the working directory again.
    if (d > 0 && dirs[d].empty()) continue;
    for (int f = 0; f < 3; ++f)
      lm_write_sidecar_in_dir(d == 0 ? nullptr : dirs[d].c_str(), kNames[f], contents[f].c_str());
  }
  const int count = launcher_model_disc_count(m);
  // The array and the strings it points to are borrowed from the model and the locals here. A set
  // of several discs without a set callback falls through to the single-media callback.
  if (count >= 2 && m->setup_disc_set_callback) {
    const char *paths[8];
    const int n = count < 8 ? count : 8;
    for (int i = 0; i < n; ++i) paths[i] = slot_path(m, i);
    m->setup_disc_set_callback(m->setup_callback_user_data, paths, n, bios.c_str());
  } else if (m->setup_media_callback) {
    m->setup_media_callback(m->setup_callback_user_data, rom.c_str(), bios.c_str(), "");
  }
}

// Commits a choice at once, without verification. Dropping the uncommitted flag and both
// remembered paths means a later lm_bios_revert_uncommitted does nothing and cannot bring back an
// older BIOS.
void launcher_model_set_bios_path(LauncherModel *m, const char *path) {
  if (!m) return;
  resolve(path, m->settings.bios_path);
  m->bios_change_uncommitted = 0;
  m->bios_previous_path[0] = '\0';
  m->bios_candidate_path[0] = '\0';
  launcher_model_refresh_bios_status(m);
  lm_persist_setup_sidecars(m);
}

// Verifies a choice, then takes one of three ways: commit it when it is usable as is, show the
// reason when it is refused, or hold it as a candidate when it needs a rebuild. A candidate is put
// in place uncommitted while the wizard is open; otherwise the confirm dialog opens first. An
// empty path stands for OpenBIOS.
void launcher_model_request_bios_path(LauncherModel *m, const char *path) {
  if (!m) return;
  char candidate[512];
  resolve(path, candidate);
  // Compared after resolving, so picking the current BIOS again through a link or a relative path
  // changes nothing.
  if (std::strcmp(candidate, m->settings.bios_path) == 0) return;
  if (!m->bios_verify) {
    launcher_model_set_bios_path(m, candidate);
    return;
  }
  VantorLauncherCBiosVerify record;
  std::memset(&record, 0, sizeof record);
  // The record is wiped because a failed call may have filled part of it. A real file whose check
  // failed is then treated as needing a rebuild and goes on to the candidate path; an empty choice
  // just shows the message.
  if (!m->bios_verify(candidate, &record)) {
    std::memset(&record, 0, sizeof record);
    std::snprintf(record.status, sizeof record.status, "%s", "BIOS verification failed.");
    record.needs_rebuild = candidate[0] ? 1 : 0;
    record.ok = 0;
  }
  record.status[sizeof record.status - 1] = '\0';
  auto status = [m](const char *text) { copy_str(m->bios_status, sizeof m->bios_status, text); };
  // An empty choice never becomes a candidate: it is committed when the verifier accepts it, and
  // otherwise the current BIOS stays.
  if (!candidate[0]) {
    if (record.ok)
      launcher_model_set_bios_path(m, "");
    else if (record.status[0])
      status(record.status);
    return;
  }
  if (record.ok && !record.needs_rebuild) {
    launcher_model_set_bios_path(m, candidate);
    return;
  }
  if (!record.ok && !record.needs_rebuild) {
    if (record.status[0]) status(record.status);
    return;
  }
  copy_str(m->bios_candidate_path, sizeof m->bios_candidate_path, candidate);
  const char *text = record.status[0] ? record.status : kRetailNeedsRebuild;
  char saved[256];
  copy_str(saved, sizeof saved, text);
  status(saved);
  if (m->setup_wizard_open) {
    // Remembers the last committed path just once. With A committed, picking B and then C leaves A
    // as the path to go back to.
    if (!m->bios_change_uncommitted)
      copy_str(m->bios_previous_path, sizeof m->bios_previous_path, m->settings.bios_path);
    copy_str(m->settings.bios_path, sizeof m->settings.bios_path, candidate);
    m->bios_change_uncommitted = 1;
    launcher_model_refresh_bios_status(m);
    // The refresh may leave the status empty; the verifier's text then still tells the player why
    // a rebuild is needed.
    if (!m->bios_status[0]) status(saved);
  } else {
    m->bios_confirm_open = 1;
  }
}

// Puts the candidate in place as an uncommitted change before starting the job, since
// lm_bios_kick_generate writes the sidecars from settings.bios_path and can revert the change when
// it cannot start.
void launcher_model_bios_confirm_accept(LauncherModel *m) {
  if (!m || m->setup_job_running) return;
  m->bios_confirm_open = 0;
  copy_str(m->bios_previous_path, sizeof m->bios_previous_path, m->settings.bios_path);
  copy_str(m->settings.bios_path, sizeof m->settings.bios_path, m->bios_candidate_path);
  m->bios_change_uncommitted = 1;
  launcher_model_refresh_bios_status(m);
  lm_bios_kick_generate(m);
}

void launcher_model_bios_confirm_cancel(LauncherModel *m) {
  if (!m) return;
  m->bios_confirm_open = 0;
  m->bios_candidate_path[0] = '\0';
  // A pending regeneration was started from the wizard, so cancelling leads back there instead of
  // to the main page.
  if (m->bios_regen_pending) {
    m->bios_regen_pending = 0;
    m->setup_wizard_open = 1;
  }
  launcher_model_refresh_bios_status(m);
}

// Starts the rebuild for the BIOS now in settings, after closing the wizard and both prompts. When
// it cannot start, it either returns to the wizard step that is missing something or reverts the
// uncommitted choice, so the pending flag does not outlive a failed start.
void lm_bios_kick_generate(LauncherModel *m) {
  if (!m || m->setup_job_running) return;
  if (!m->setup_wizard_available) {
    lm_bios_revert_uncommitted(m);
    m->bios_regen_pending = 0;
    return;
  }
  m->setup_wizard_open = 0;
  m->bios_confirm_open = 0;
  m->bios_play_prompt_open = 0;
  if (m->toolchain_offered) {
    // Asked again at each start, so a toolchain installed since the last attempt is noticed.
    if (m->toolchain_installed && m->toolchain_installed(m)) m->toolchain_ready = 1;
    if (!m->toolchain_ready) {
      // When the wizard asked for this, or a build is needed anyway, the player is sent to the
      // toolchain step and the chosen BIOS is kept. Otherwise the choice is undone.
      if (m->bios_regen_pending || m->setup_build_required) {
        m->setup_wizard_open = 1;
        m->toolchain_step_done = 0;
        m->bios_regen_pending = 0;
      } else {
        m->bios_regen_pending = 0;
        lm_bios_revert_uncommitted(m);
      }
      return;
    }
  }
  if (m->rom_loaded && m->rom_path[0] && has_prepare(m)) {
    // The sidecars tell the build tooling which media to use, so they have to be on disk before
    // the job starts.
    lm_persist_setup_sidecars(m);
    launcher_model_start_prepare_disc(m, m->rom_path);
    return;
  }
  // Without a loaded ROM or a prepare callback there is nothing to build. The toolchain step is
  // marked done so that the wizard moves past it.
  lm_bios_revert_uncommitted(m);
  m->bios_regen_pending = 0;
  m->setup_wizard_open = 1;
  m->toolchain_step_done = 1;
}

// Answers for the BIOS alone: a missing ROM, a refused disc or a running job gives false, and so
// does an empty path. A BIOS that needs a rebuild blocks even when bios_ok is set.
bool launcher_model_bios_blocks_play(const LauncherModel *m) {
  if (!m || !m->bios_required || m->setup_job_running) return false;
  if (!m->rom_loaded || std::strcmp(m->rom_size_label, "--") == 0) return false;
  if (disc_rejected(m)) return false;
  if (!m->settings.bios_path[0]) return false;
  if (m->bios_needs_rebuild) return true;
  return !m->bios_ok;
}

void launcher_model_bios_play_prompt(LauncherModel *m) {
  if (m) m->bios_play_prompt_open = 1;
}

void launcher_model_bios_play_use_openbios(LauncherModel *m) {
  if (!m) return;
  m->bios_play_prompt_open = 0;
  launcher_model_request_bios_path(m, "");
}

void launcher_model_bios_play_generate(LauncherModel *m) {
  if (!m) return;
  m->bios_play_prompt_open = 0;
  lm_bios_kick_generate(m);
}

void launcher_model_bios_play_cancel(LauncherModel *m) {
  if (m) m->bios_play_prompt_open = 0;
}

bool launcher_model_setup_media_confirm_only(const LauncherModel *m) {
  return m && m->setup_wizard_available && !m->setup_build_required && has_prepare(m);
}

bool launcher_model_setup_needs_bios_regen(const LauncherModel *m) {
  return m && m->setup_wizard_available && m->bios_required && m->settings.bios_path[0] && m->bios_needs_rebuild;
}

// Gives the first reason found, in the order checked. Null also means that no regeneration is
// needed, so a caller must ask launcher_model_setup_needs_bios_regen as well, as
// launcher_model_can_start_bios_regen does.
const char *launcher_model_setup_bios_regen_blocker(const LauncherModel *m) {
  if (!launcher_model_setup_needs_bios_regen(m)) return nullptr;
  if (m->setup_job_running) return "Wait for the current job to finish";
  if (!has_prepare(m)) return "Generate is unavailable (project/SDK not found)";
  if (!m->rom_loaded || !m->rom_path[0] || std::strcmp(m->rom_size_label, "--") == 0)
    return "Select a disc image first";
  const int count = launcher_model_disc_count(m);
  if (count >= 2 && launcher_model_discs_ready_count(m) < count) return "Locate every disc of the set first";
  if (disc_rejected(m)) return "Disc image not accepted";
  return nullptr;
}

bool launcher_model_can_start_bios_regen(const LauncherModel *m) {
  return launcher_model_setup_needs_bios_regen(m) && launcher_model_setup_bios_regen_blocker(m) == nullptr;
}

void launcher_model_setup_start_bios_regen(LauncherModel *m) {
  if (!launcher_model_can_start_bios_regen(m)) return;
  // Set before the kick because the kick closes the wizard, and the flag is what later leads back
  // to it.
  if (m->setup_wizard_open) m->bios_regen_pending = 1;
  lm_bios_kick_generate(m);
}

bool launcher_model_can_finish_setup(const LauncherModel *m) {
  if (!m || m->setup_job_running || !m->rom_loaded || !m->rom_path[0]) return false;
  if (m->bios_required && !m->bios_ok) return false;
  const int count = launcher_model_disc_count(m);
  if (count >= 2) {
    int openable = 0;
    for (int i = 0; i < count; ++i) {
      const char *p = slot_path(m, i);
      if (p[0] && launcher::FileReadable(p)) ++openable;
    }
    // Stricter than the disc.cfg rule: here each slot's file has to open, where disc_text is
    // content with one.
    if (openable < count) return false;
  }
  if (m->setup_build_required && !m->build_ready) return false;
  if (m->profile && m->profile->disc_based) {
    if (m->disc_info.verify_state == 0 || m->disc_info.verify_state == 3) return false;
    if (m->netplay_enabled && !m->disc_info.tracks_ok) return false;
  }
  return true;
}

// Does nothing unless a change is uncommitted, so it can be called on any failure path. The old
// path goes back first because the sidecars are written from it.
void lm_bios_revert_uncommitted(LauncherModel *m) {
  if (!m || !m->bios_change_uncommitted) return;
  copy_str(m->settings.bios_path, sizeof m->settings.bios_path, m->bios_previous_path);
  m->bios_change_uncommitted = 0;
  m->bios_regen_pending = 0;
  m->bios_previous_path[0] = '\0';
  m->bios_candidate_path[0] = '\0';
  launcher_model_refresh_bios_status(m);
  lm_persist_setup_sidecars(m);
}
