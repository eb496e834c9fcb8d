// "config.ini" line editor, SNES gamepad profiles and the bind layer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"

extern "C" {

// ---- INI line editor ----------------------------------------------------------------------
// Largest file the launcher reads whole (config and bind files); a larger file is treated
// as unreadable and is never rewritten.
extern const size_t kLauncherIniReadCap;
// Sets one key in one section, keeping every other line. The value has CR, LF and other
// control bytes removed; the key loses control bytes and "=", the section control bytes
// and "]", so a written line can never become another line, key or section. A file that
// exists but cannot be read (or is larger than the cap) is left untouched.
void launcher_ini_kv_write(const char *path, const char *section, const char *key, const char *value);
// Whole file with a terminating NUL (free with free()), its lines holding a NUL byte emptied
// (launcher::BlankNulLines); null and length 0 when it cannot be opened or is larger than the cap.
char *read_whole(const char *path, size_t *out_len);
// Removes CR, LF and every other control byte (below 0x20 and 0x7F); with `drop` also
// those characters. Returns dst.
char *launcher_ini_clean(char *dst, size_t cap, const char *src, const char *drop);

const char *launcher_config_path(void);     // g_launcher_config_path or "config.ini"

// ---- SNES gamepad profiles ----------------------------------------------------------------
extern const char *const kHotkeyKey[16];
extern const char *const kHotkeyDef[16];
extern const char *const kSnesGamepadDefaultControls[12];
extern const int kSnesUiToGamepadConfig[12];
extern const char *const kSnesPadButtonNames[15];

const char *scancode_label(int scancode);
int snes_profile_get(const char *guid, const char *key, char *out, size_t out_size);
int launcher_binds_snes_profile_exists(const LauncherModel *model, int player);
void snes_gamepad_read_config_order(int player_index, char out[12][48]);
void snes_gamepad_write_config_order(int player_index, const char names[12][48]);
void snes_gamepad_read_controls(int player_index, char out[12][48]);
void snes_gamepad_reset_player(int player_index);
void snes_gamepad_label(const char *name, char out[32]);
int token_eq(const char *a, const char *b);
void launcher_binds_apply_snes_pad_profile(LauncherModel *model, int player);
void launcher_binds_save_snes_gamepad(LauncherModel *model, int player);
void launcher_binds_rename_snes_gamepad(LauncherModel *model, int player, const char *name);
void launcher_binds_delete_snes_gamepad(LauncherModel *model, int player);
void launcher_binds_hydrate_snes_pad_names(LauncherModel *model, const LauncherGamepadInfo *pads, int count);

// ---- Bind layer ---------------------------------------------------------------------------
void launcher_binds_load(LauncherModel *model, const char *config_path, const char *keybinds_path);
void launcher_binds_refresh(LauncherModel *model);
void reload_player_display(LauncherModel *model, int player);
void launcher_binds_set_button(LauncherModel *model, int player, int button, int scancode);
void launcher_binds_set_pad_button(LauncherModel *model, int player, int button, int kind, int index,
                                   int direction);
void launcher_binds_reset_player(LauncherModel *model, int player);
// "Reset to Defaults" asks first: the request opens the confirmation for that player (1..8),
// confirming resets (the assist bindings' own defaults where the app owns them), cancelling
// only closes it.
void launcher_binds_request_reset(LauncherModel *model, int player);
void launcher_binds_confirm_reset(LauncherModel *model);
void launcher_binds_cancel_reset(LauncherModel *model);
void launcher_binds_set_hotkey(LauncherModel *model, int hotkey, int keycode, int modifiers);
void launcher_binds_set_button_slot(LauncherModel *model, int player, int button, int slot, int scancode);
void launcher_binds_set_field(LauncherModel *model, int player, int input, int slot, int kind, int value);
void launcher_binds_refresh_camera(LauncherModel *model);
void launcher_binds_set_camera(LauncherModel *model, int action, int scancode);
void launcher_binds_reset_camera(LauncherModel *model);
enum { LAUNCHER_ZAPPER_MOUSE_AIM = 0, LAUNCHER_ZAPPER_CROSSHAIR = 1 };
// Writes one Zapper option to the NES bind file (whatever the profile).
void launcher_binds_set_zapper(int which, int on);
void genesis_pad_label(int kind, int index, int direction, char out[32]);
void launcher_binds_hydrate_psx_pad_names(LauncherModel *model);
int psx_guid_claimed_by_other(const LauncherModel *model, int player_index, const char *guid);
// Pad profiles of the N64 and PSX ports (players 1..8 on a gamepad with a GUID).
void launcher_binds_save_n64_gamepad(LauncherModel *model, int player);
void launcher_binds_rename_n64_gamepad(LauncherModel *model, int player, const char *name);
void launcher_binds_delete_n64_gamepad(LauncherModel *model, int player);
void launcher_binds_save_psx_gamepad(LauncherModel *model, int player);
void launcher_binds_rename_psx_gamepad(LauncherModel *model, int player, const char *name);
void launcher_binds_delete_psx_gamepad(LauncherModel *model, int player);
void launcher_binds_save_psx_keyboard(LauncherModel *model, int player);
void launcher_binds_apply_psx_pad_profile(LauncherModel *model, int player_index);
int launcher_binds_psx_known_count(const LauncherModel *model);
int launcher_binds_psx_known_at(const LauncherModel *model, int index, char *guid_out, int guid_size, char *name_out,
                                int name_size);
int launcher_binds_psx_name_is_custom(const LauncherModel *model, const char *guid);
// Each frame: gives the visible PSX gamepad players a pad (connected, else known) and
// keeps their instance ids and display names in step with the connected pads.
void launcher_binds_sync_psx_pad_sources(LauncherModel *model, const LauncherGamepadInfo *pads, int count);
// Before Play: every PSX gamepad player gets a pad, and each pad's profile is saved.
void launcher_binds_prepare_psx_launch(LauncherModel *model, const LauncherGamepadInfo *pads, int count);
int is_snes_profile(const LauncherModel *model);
int is_n64_profile(const LauncherModel *model);
int is_gb_profile(const LauncherModel *model);
const int *active_kb_index(const LauncherModel *model, int *out_count);

}  // extern "C"
