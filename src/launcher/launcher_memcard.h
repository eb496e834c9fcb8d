// PS1 memory-card slots and the BIOS status line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/launcher_model.h"

extern "C" {

// Size of a PS1 memory-card image: 16 blocks of 8,192 bytes.
constexpr size_t VIRERURA_MEMCARD_SIZE = 131072;

// Builds the blank, formatted card image into out (VIRERURA_MEMCARD_SIZE bytes).
void virerura_memcard_build_image(uint8_t *out);
// Writes the blank image to path: 0 on success, -1 otherwise.
int virerura_memcard_format_file(const char *path);

void lm_inspect_memcard(LauncherModel *m, int slot);
uint16_t launcher_model_memcard_blocks_used(const LauncherModel *m, int slot);
void launcher_model_set_memcard_path(LauncherModel *m, int slot, const char *path);
void launcher_model_toggle_memcard(LauncherModel *m, int slot);
void launcher_model_new_memcard(LauncherModel *m, int slot, const char *path);
void launcher_model_refresh_bios_status(LauncherModel *m);

}  // extern "C"
