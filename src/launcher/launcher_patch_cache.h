// The ROM patch the player picks on the mods page, prepared into a cache file on
// PLAY, and the MSU-1 patched copy written beside the ROM.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/launcher_model.h"

extern "C" {

// Largest file read whole for patching (the ROM and the patch file).
constexpr uint64_t LM_READ_WHOLE_FILE_MAX = uint64_t(128) << 20;

void launcher_model_set_rom_patch(LauncherModel *m, const char *path);
void launcher_model_clear_rom_patch(LauncherModel *m);
void launcher_model_toggle_rom_patch(LauncherModel *m);
// 1 ready (the effective ROM is the plain ROM or the prepared cache file), 0 failed
// with the reason in rom_patch_status.
int launcher_model_prepare_rom_patch(LauncherModel *m);
void launcher_model_apply_msu1_patch(LauncherModel *m);
void launcher_model_skip_msu1_patch(LauncherModel *m);

// The extension of the path's last component, dot included, when shorter than 13
// bytes; otherwise ".rom".
const char *lm_path_extension(const char *path);
// "<dir>/<name up to its last dot>.msu1<rest>" into out (600 bytes).
void lm_msu1_target_path(const char *rom_path, char out[600]);

}  // extern "C"
