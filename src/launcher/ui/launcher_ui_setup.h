// Pure helpers of the setup wizard, the build and BIOS dialogs and the assist tools page,
// exposed for tests.
#pragma once

#include <stddef.h>

#include <string>

#include "launcher/launcher_model.h"

namespace launcher_ui {

// Console kind of the setup texts, from the console name (ASCII case ignored, substring).
enum SetupConsoleKind { kSetupGeneric = 0, kSetupPlayStation = 1, kSetupGba = 2, kSetupSnes = 3 };
int setup_console_kind(const char *console_name);

// True when `needle` occurs in `hay`, ASCII letters compared without regard to case.
bool contains_ci(const char *hay, const char *needle);

// The last extension of a path (from the last '.' after the last '/' or '\'), when it is
// ".bin" or ".img" in any case; null otherwise.
const char *setup_track_image_extension(const char *path);

// Progress messages that read as a warning: they begin with "WARNING" or contain
// "Do not close" or "DO NOT".
bool setup_message_is_warning(const char *message);

// Fits a text into a height: the text itself when `height(text)` is at most `max_h`,
// else the longest prefix (cut on a UTF-8 character boundary, found by halving) that fits
// followed by "…".
typedef float (*TextHeightFn)(const char *text, void *user);
std::string fit_text_height(const char *text, float max_h, TextHeightFn height, void *user);

// Link addresses the wizard opens: the same check as every launcher link (mod_link_allowed).
bool url_scheme_allowed(const char *url);

// Tooltip of the disabled "Continue to launcher" / "Confirm ..." button: the first reason
// that applies (written into out), or null when nothing is listed.
const char *setup_finish_blocker_text(const LauncherModel *m, char *out, size_t out_size);

// Whether the media row of the wizard shows "OK": a ROM is loaded, its size is known and,
// for a disc profile, the disc was accepted.
bool setup_media_ok(const LauncherModel *m);

// "Generate & rebuild…" of the two BIOS dialogs: null when it may run, else the tooltip.
const char *bios_generate_blocker(const LauncherModel *m);

// Older names of the controller page's pad texts (settings_pad_label and
// settings_pad_button_label in controls_helpers.h); the same functions.
void assist_pad_label(int code, char *out, size_t size);
const char *assist_pad_button_label(int button);

}  // namespace launcher_ui
