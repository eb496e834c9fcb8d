// The game password (a text line in a file, or a 22-byte record inside the save
// file) and the battery save's import and clear.
#pragma once

#include <cstdint>

#include "launcher/launcher_model.h"

extern "C" {

// Builds the 22-byte record for twelve digit values 1..8.
void lm_password_build_record(const uint8_t digits[12], uint8_t out[22]);
// The check byte of twelve digit values.
uint8_t lm_password_check_byte(const uint8_t digits[12]);

void launcher_model_password_reload(LauncherModel *m);
void launcher_model_password_commit(LauncherModel *m, const char *text);
void launcher_model_import_sram(LauncherModel *m, const char *path);
void launcher_model_clear_sram(LauncherModel *m);
void lm_copy_file(const char *source, const char *destination);

}  // extern "C"
