// PS1 memory-card slots and the BIOS status line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/launcher_model_slice.h"

// Size of a PS1 memory-card image: 16 blocks of 8,192 bytes.
constexpr size_t VIRERURA_MEMCARD_SIZE = 131072;

// Builds the blank, formatted card image into out (VIRERURA_MEMCARD_SIZE bytes).
void virerura_memcard_build_image(uint8_t *out);
// Writes the blank image to path: 0 on success, -1 otherwise.
int virerura_memcard_format_file(const char *path);

void lm_inspect_memcard(LauncherModelSlice *m, int slot);
uint16_t launcher_model_memcard_blocks_used(const LauncherModelSlice *m, int slot);
void launcher_model_set_memcard_path(LauncherModelSlice *m, int slot, const char *path);
void launcher_model_toggle_memcard(LauncherModelSlice *m, int slot);
void launcher_model_new_memcard(LauncherModelSlice *m, int slot, const char *path);
void launcher_model_refresh_bios_status(LauncherModelSlice *m);
