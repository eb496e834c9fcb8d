// The discs of a multi-disc game: counts, labels, paths, selection, SBI pairing and
// filling the missing discs from the first present one.
#pragma once

#include "launcher/launcher_model.h"

extern "C" {

// Takes the app info's disc set the way the model's initialisation does: the count is
// the number of leading entries with a non-empty default path (at most 8), the
// selected disc comes from the settings block's disc number (1-based; out of range
// clamps), and the user paths and the disc status are cleared.
void lm_disc_init(LauncherModel *m, const VantorLauncherCDisc *entries, int entry_count, int disc_number);

int launcher_model_disc_count(const LauncherModel *m);
int launcher_model_disc_selected(const LauncherModel *m);
int launcher_model_disc_number(const LauncherModel *m, int index);
const char *launcher_model_disc_label(LauncherModel *m, int index);
const char *launcher_model_disc_path(const LauncherModel *m, int index);
void launcher_model_select_disc(LauncherModel *m, int index);
void launcher_model_set_disc_path(LauncherModel *m, int index, const char *path);
const char *launcher_model_disc_suggested_name(const LauncherModel *m, int index);
int launcher_model_disc_ready(const LauncherModel *m, int index);
int launcher_model_discs_ready_count(const LauncherModel *m);
int launcher_model_autofill_sibling_discs(LauncherModel *m);

}  // extern "C"
