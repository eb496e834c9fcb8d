// The launcher's Dear ImGui front end: the panel registry and the pure helpers of its
// pages (asset paths, file-browser filter, left elision, mods search), exposed for tests.
#pragma once

#include <string>
#include <vector>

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

}  // namespace launcher_ui
