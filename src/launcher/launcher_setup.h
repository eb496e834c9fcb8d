// First-run setup readiness, the BIOS choice with its confirm/regenerate path, and
// the sidecar files ("rom.cfg", "disc.cfg", "bios.cfg") that tell the game and its
// build tooling which media were chosen.
#pragma once

#include "launcher/launcher_model.h"

extern "C" {

void launcher_model_set_bios_path(LauncherModel *m, const char *path);
void launcher_model_request_bios_path(LauncherModel *m, const char *path);
void launcher_model_bios_confirm_accept(LauncherModel *m);
void launcher_model_bios_confirm_cancel(LauncherModel *m);
bool launcher_model_bios_blocks_play(const LauncherModel *m);
void launcher_model_bios_play_prompt(LauncherModel *m);
void launcher_model_bios_play_use_openbios(LauncherModel *m);
void launcher_model_bios_play_generate(LauncherModel *m);
void launcher_model_bios_play_cancel(LauncherModel *m);
bool launcher_model_setup_media_confirm_only(const LauncherModel *m);
bool launcher_model_setup_needs_bios_regen(const LauncherModel *m);
const char *launcher_model_setup_bios_regen_blocker(const LauncherModel *m);
bool launcher_model_can_start_bios_regen(const LauncherModel *m);
void launcher_model_setup_start_bios_regen(LauncherModel *m);
bool launcher_model_can_finish_setup(const LauncherModel *m);
void lm_bios_kick_generate(LauncherModel *m);
// Undoes an uncommitted BIOS change: the previous path back, the change flags, the
// previous and candidate paths cleared, the BIOS re-checked and the sidecars written.
void lm_bios_revert_uncommitted(LauncherModel *m);
void lm_persist_setup_sidecars(LauncherModel *m);
void lm_write_sidecar_in_dir(const char *dir, const char *name, const char *content);

// The directory lm_persist_setup_sidecars takes for the running executable: null
// (the default) asks the system; tests point it at a scratch folder.
void lm_set_executable_dir_for_sidecars(const char *dir);

}  // extern "C"
