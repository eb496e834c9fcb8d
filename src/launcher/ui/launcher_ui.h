// The launcher's Dear ImGui front end: the panel registry and the pure helpers of its
// pages (asset paths, file-browser filter, left elision, mods search), exposed for tests.
#pragma once

#include <string>
#include <vector>

#include <cstddef>
#include <cstdint>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

extern "C" {

typedef struct LauncherPanelEntry {
  const char *id;
  int page;  // 0 dashboard, 1 settings, 2 controller configuration
  int slot;  // column 0, 1 or 2 of that page
  bool (*available)(const LauncherModel *model);
  void (*draw)(LauncherModel *model, const LauncherTheme *theme);
} LauncherPanelEntry;

const char *launcher_backend_name(void);
const LauncherPanelEntry *launcher_panels_all(void);
const LauncherPanelEntry *launcher_panel_find(const char *id);
bool launcher_panel_available(const LauncherPanelEntry *row, const LauncherModel *model);

}  // extern "C"

namespace launcher_ui {

// The tooltip of a disabled PLAY: why the game cannot start yet, the first reason that holds
// (a BIOS, no medium, a disc that is not verified, a setup job, else the medium again).
std::string play_disabled_tip(const LauncherModel *m);

// Asset path behind a given program folder (the pure core of `asset`).
std::string asset_in(const char *base, const char *relative);
// Asset path behind the program's own folder.
std::string asset(const char *relative);

// File-browser filter: no patterns pass everything; "", "*" and "*.*" pass every file;
// "*suffix" passes names ending in the suffix; any pattern passes the equal name.
// Both sides compare lower-cased byte by byte, on the file name after the last "/".
bool picker_name_matches(const char *path, const std::vector<std::string> &patterns);

// Left elision with a width function: the text when it fits, else its longest tail that
// fits behind "…", else "…".
typedef float (*TextWidthFn)(const char *text);
const char *elide_left_with(const char *text, float max_width, TextWidthFn width, char *out, size_t out_size);

// Mods search: true when the query is empty or, lower-cased, a substring of the package's
// lower-cased "name id authors description".
bool mod_text_matches(const char *query, const VantorLauncherCModPackage *package);
// Feature ordering of the mods page: group, title, package id, id (byte-wise).
bool mod_feature_less(const VantorLauncherCModFeature &a, const VantorLauncherCModFeature &b);

// Header summary of the in-lobby page for the enabled mod features.
void lobby_mods_summary(const VantorLauncherCModsProvider *provider, char *out, size_t out_size);


// Shader presets of the DISPLAY section: display name and full path of one preset file.
struct ShaderPresetEntry {
  std::string name;
  std::string path;
};
// Display name of a preset from its path relative to the preset folder: the extension
// dropped, "-", "/" and "_" turned into spaces, the first letter of every word upper-cased.
std::string shader_preset_display_name(const std::string &relative);
// Presets under `base` (recursive): regular files ending in ".glsl" or ".glslp" (any case),
// none inside a file or folder whose name begins with "." or "_", sorted by display name.
// An absent folder gives an empty list.
std::vector<ShaderPresetEntry> scan_shader_presets(const std::string &base);

// The text after the last "/" or "\" of a path (the whole path without either).
const char *path_leaf(const char *path);
// The last component of a folder path that has characters ("a/b/" gives "b"); empty for none.
std::string path_last_component(const char *path);
// Right elision: the text when it fits, else its longest head that fits before "…", else "…".
const char *elide_right_with(const char *text, float max_width, TextWidthFn width, char *out, size_t out_size);

// The hotkeys the HOTKEYS panel shows (bit i = hotkey i): the profile's mask (0..10 without
// a profile), plus the three solar hotkeys when the app offers the solar sensor; none when
// the app gives its own fixed keys (the panel lists those instead).
uint32_t hotkey_shown_mask(const LauncherModel *model);
// The skip-launcher dialog's text: what skipping does, then how to bring the launcher back
// (the app's own words, else the "--launcher" / config.ini text).
std::string skip_launcher_text(const LauncherModel *model);
// Columns of the hotkeys table for an available width: one per 280 pixels, 1..3.
int hotkey_columns(float available_width);
// Whether the app offers any optional row of the DISPLAY / AUDIO sections (the panels then
// grow with their content instead of keeping the page's fixed height).
bool video_offers_any(const LauncherModel *model);
bool audio_offers_any(const LauncherModel *model);

// Seat number (1-based) shown in player 1's caption while netplay is on: the seat of the
// member the netplay layer marks as the local player, else the position of the member
// whose name is the local player name, else 1.
int netplay_local_seat(const LauncherModel *model);

}  // namespace launcher_ui
