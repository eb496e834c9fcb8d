// Pure helpers of the controller configuration view and the mods page (no ImGui state),
// exposed for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/vantor_launcher.h"

namespace launcher_ui {

// ---- Controller view --------------------------------------------------------------------

// Short lower-case name of an SDL gamepad button ("select", "l1", "r3", ...; "button" when
// SDL has no name for it).
const char *settings_pad_button_label(int button);
// Text of a stored pad code (button + 1, 100 + 2 x axis + positive, 1000 + button mask),
// at most 47 characters; "(unbound)" for anything that names no input.
void settings_pad_label(int code, char *out, size_t size);
// Display name of a pad in the source list: "Controller" for an empty name or "Gamepad".
const char *pad_display_name(const char *name);
// Button shown in cell k of a bindings grid: with a grid order (columns x rows == count)
// each column runs down one group, else the buttons go in index order. -1 when k is out
// of range.
int bind_grid_button(int k, int count, const int *order, int columns, int rows);
// Upper end of the deadzone slider for a deadzone value: 50, or 100 above 50.
int deadzone_slider_max(int deadzone);

// ---- Mods page --------------------------------------------------------------------------

// Whether a link may be opened: an http:// or https:// address (scheme in any case) with
// a host, and no spaces or control bytes anywhere.
bool mod_link_allowed(const char *url);
// Integer option value text: decimal int64 (a parse error, trailing characters or
// overflow give `min`, an empty text 0), clamped into min..max.
int64_t mod_integer_parse(const char *text, int64_t min, int64_t max);
// An edited integer value as committed: clamped into min..max, then moved down onto the
// step grid that starts at `min` (steps below 1 count as 1).
int64_t mod_integer_commit(int64_t value, int64_t min, int64_t max, int64_t step);
// Feature search: true for an empty query, else when the lower-cased query is a substring
// of the lower-cased title, id, group, authors, description, name, package id and state
// text joined with spaces, followed by "EXPERIMENTAL" or "DEVELOPER" for those maturities.
bool mod_feature_matches(const char *query, const VantorLauncherCModFeature &feature);
// Comma-separated picker patterns with the empty parts dropped.
std::vector<std::string> mod_split_patterns(const char *patterns);
// Last path component (after the last "/" or "\").
const char *path_tail(const char *path);

}  // namespace launcher_ui
