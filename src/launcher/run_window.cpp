// The launcher's entry: opens the window, builds the model, runs the front end and hands
// the user's choice back to the host.
#include <cctype>
#include <cstring>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_theme.h"
#include "launcher/netplay.h"
#include "launcher/vantor_launcher.h"

namespace {

// Outlives a run so the host can ask for the path afterwards. Each run clears it first and only a
// restart result can fill it, so a path from an earlier run is never handed out after a later one.
char g_last_relaunch_exe[512];

struct ThemeColours {
  const char *name;
  // The row order must match the slots array in launcher_theme_build, which copies by index.
  // Swapping two rows here would compile and silently swap two colours on screen.
  float c[13][3];  // background .. secondary_text
  int scanlines;
};

// The first entry doubles as the fallback in ThemeFor, so "default" has to stay at the front. The
// other entries are found by name and may be in any order.
const ThemeColours kThemes[] = {
    {"default",
     {{0.039f, 0.051f, 0.086f}, {0.071f, 0.090f, 0.145f}, {0.078f, 0.102f, 0.157f}, {0.125f, 0.165f, 0.243f},
      {0.106f, 0.137f, 0.208f}, {0.145f, 0.188f, 0.278f}, {0.169f, 0.208f, 0.314f}, {0.604f, 0.361f, 1.000f},
      {0.431f, 0.247f, 0.812f}, {1.000f, 1.000f, 1.000f}, {0.604f, 0.361f, 1.000f}, {0.925f, 0.933f, 0.965f},
      {0.529f, 0.565f, 0.659f}},
     1},
    {"ps",
     {{0.039f, 0.047f, 0.078f}, {0.063f, 0.078f, 0.122f}, {0.071f, 0.094f, 0.149f}, {0.110f, 0.153f, 0.251f},
      {0.086f, 0.114f, 0.180f}, {0.129f, 0.176f, 0.271f}, {0.157f, 0.196f, 0.282f}, {0.180f, 0.490f, 1.000f},
      {0.102f, 0.353f, 0.839f}, {1.000f, 1.000f, 1.000f}, {0.180f, 0.490f, 1.000f}, {0.910f, 0.925f, 0.961f},
      {0.494f, 0.541f, 0.639f}},
     0},
    {"gba",
     {{0.047f, 0.043f, 0.090f}, {0.082f, 0.075f, 0.145f}, {0.094f, 0.086f, 0.165f}, {0.145f, 0.133f, 0.247f},
      {0.118f, 0.110f, 0.200f}, {0.161f, 0.149f, 0.271f}, {0.204f, 0.188f, 0.325f}, {0.463f, 0.427f, 0.945f},
      {0.325f, 0.290f, 0.741f}, {1.000f, 1.000f, 1.000f}, {0.463f, 0.427f, 0.945f}, {0.922f, 0.918f, 0.957f},
      {0.525f, 0.510f, 0.647f}},
     0},
    {"gbc",
     {{0.055f, 0.039f, 0.063f}, {0.090f, 0.063f, 0.102f}, {0.102f, 0.071f, 0.114f}, {0.157f, 0.106f, 0.176f},
      {0.129f, 0.090f, 0.145f}, {0.180f, 0.125f, 0.204f}, {0.235f, 0.161f, 0.263f}, {0.859f, 0.239f, 0.616f},
      {0.643f, 0.157f, 0.451f}, {1.000f, 1.000f, 1.000f}, {0.604f, 0.361f, 1.000f}, {0.937f, 0.918f, 0.945f},
      {0.596f, 0.541f, 0.620f}},
     0},
    {"gb",
     {{0.043f, 0.055f, 0.031f}, {0.071f, 0.090f, 0.051f}, {0.082f, 0.102f, 0.059f}, {0.122f, 0.153f, 0.086f},
      {0.098f, 0.125f, 0.071f}, {0.141f, 0.176f, 0.098f}, {0.180f, 0.220f, 0.125f}, {0.545f, 0.675f, 0.059f},
      {0.376f, 0.510f, 0.098f}, {0.043f, 0.055f, 0.031f}, {0.604f, 0.361f, 1.000f}, {0.914f, 0.929f, 0.878f},
      {0.545f, 0.573f, 0.475f}},
     0},
    {"gen",
     {{0.035f, 0.047f, 0.075f}, {0.059f, 0.082f, 0.129f}, {0.067f, 0.094f, 0.149f}, {0.106f, 0.153f, 0.235f},
      {0.082f, 0.114f, 0.176f}, {0.122f, 0.173f, 0.263f}, {0.149f, 0.204f, 0.298f}, {0.090f, 0.635f, 0.902f},
      {0.055f, 0.451f, 0.702f}, {1.000f, 1.000f, 1.000f}, {0.090f, 0.635f, 0.902f}, {0.914f, 0.929f, 0.961f},
      {0.498f, 0.545f, 0.643f}},
     1},
    {"nds",
     {{0.035f, 0.043f, 0.055f}, {0.059f, 0.071f, 0.086f}, {0.075f, 0.086f, 0.102f}, {0.114f, 0.133f, 0.157f},
      {0.094f, 0.110f, 0.129f}, {0.133f, 0.165f, 0.192f}, {0.204f, 0.235f, 0.267f}, {0.078f, 0.788f, 0.886f},
      {0.047f, 0.553f, 0.667f}, {0.020f, 0.043f, 0.055f}, {0.329f, 0.573f, 0.929f}, {0.925f, 0.941f, 0.957f},
      {0.557f, 0.596f, 0.639f}},
     0},
    {"n64",
     {{0.075f, 0.078f, 0.086f}, {0.106f, 0.110f, 0.122f}, {0.098f, 0.102f, 0.114f}, {0.145f, 0.153f, 0.169f},
      {0.125f, 0.129f, 0.145f}, {0.176f, 0.184f, 0.204f}, {0.204f, 0.212f, 0.235f}, {0.878f, 0.227f, 0.184f},
      {0.686f, 0.145f, 0.114f}, {1.000f, 1.000f, 1.000f}, {0.204f, 0.451f, 0.878f}, {0.929f, 0.933f, 0.945f},
      {0.541f, 0.557f, 0.596f}},
     0},
    {"nes",
     {{0.051f, 0.055f, 0.063f}, {0.086f, 0.094f, 0.106f}, {0.098f, 0.106f, 0.118f}, {0.149f, 0.161f, 0.180f},
      {0.125f, 0.137f, 0.153f}, {0.173f, 0.188f, 0.212f}, {0.200f, 0.216f, 0.239f}, {0.898f, 0.196f, 0.153f},
      {0.659f, 0.118f, 0.090f}, {1.000f, 1.000f, 1.000f}, {0.898f, 0.196f, 0.153f}, {0.925f, 0.925f, 0.933f},
      {0.541f, 0.557f, 0.588f}},
     1},
};

// Only s is lowercased, so prefix must be written in lower case. If s ends first the match fails:
// "GBA" matches "gb", but "gb" does not match "gba".
bool PrefixCi(const char *s, const char *prefix) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, which a plain char may hold.
  for (; *prefix; ++s, ++prefix)
    if (!*s || std::tolower(static_cast<unsigned char>(*s)) != *prefix) return false;
  return true;
}

// Reduces a free-form id to one of the fixed names first, so the table search compares exact
// strings. A null or unknown id becomes "default" and ends at the first entry.
const ThemeColours &ThemeFor(const char *id) {
  const char *name = launcher_theme_name_for(id);
  for (const ThemeColours &t : kThemes)
    if (std::strcmp(t.name, name) == 0) return t;
  return kThemes[0];
}

}  // namespace

extern "C" {

// Tests run from specific to general and the first match wins. The result is a string literal, so
// callers may keep the pointer and must not free it.
const char *launcher_theme_name_for(const char *id) {
  if (!id || !*id) return "default";
  if (PrefixCi(id, "ps")) return "ps";
  // "gba" and "gbc" must be tested before "gb", which is a prefix of both and would otherwise
  // claim them.
  if (PrefixCi(id, "gba")) return "gba";
  if (PrefixCi(id, "gbc")) return "gbc";
  if (PrefixCi(id, "gb")) return "gb";
  if (PrefixCi(id, "ge")) return "gen";
  if (PrefixCi(id, "nds")) return "nds";
  // The checks short-circuit from left to right, so a short id is not read past its end: for "n",
  // id[1] is the terminator and id[2] is never touched.
  if (PrefixCi(id, "n") && id[1] == '6' && id[2] == '4') return "n64";
  if (PrefixCi(id, "nes")) return "nes";
  return "default";
}

// Fills every colour from the chosen table entry, then sets the accents and measurements that are
// the same for all themes. A null out is ignored.
void launcher_theme_build(const char *theme_id, LauncherTheme *out) {
  if (!out) return;
  const ThemeColours &t = ThemeFor(theme_id);
  // Pairs each row of the colour table with its destination field. The position in this list is
  // the only link between the two.
  LauncherRgba *slots[13] = {&out->background, &out->surface,        &out->surface_2,    &out->surface_3,
                             &out->control,    &out->control_hover,  &out->surface_high, &out->accent,
                             &out->accent_dark, &out->on_accent,     &out->caption,      &out->text,
                             &out->secondary_text};
  // The table stores no alpha, so each of these colours is made fully opaque.
  for (int i = 0; i < 13; ++i) *slots[i] = LauncherRgba{t.c[i][0], t.c[i][1], t.c[i][2], 1.0f};
  out->green = {0.275f, 0.890f, 0.608f, 1.0f};
  out->amber = {0.961f, 0.698f, 0.235f, 1.0f};
  out->cyan = {0.220f, 0.882f, 0.902f, 1.0f};
  out->scanline = {0.0f, 0.0f, 0.0f, 0.18f};
  out->gap_xs = 4.0f;
  out->gap_s = 8.0f;
  out->gap_m = 16.0f;
  out->gap_l = 24.0f;
  out->rounding = 6.0f;
  out->rounding_large = 14.0f;
  out->row_height = 44.0f;
  out->font_size = 18.0f;
  out->focus_width = 2.5f;
  out->scanlines = t.scanlines;
}

// Returns 0 for play, 3 for restart, 2 if the window could not be opened and 1 for any other
// outcome. Settings and out_rom_path are written only for 0 and 3, so after 1 or 2 the host's
// buffer is as it was.
int vantor_launcher_run_window(const char *title, VantorLauncherCSettings *settings, const VantorLauncherCAppInfo *app,
                               const char * /*base_dir*/, const char *rom_path, char *out_rom_path, size_t out_size) {
  g_last_relaunch_exe[0] = '\0';
  launcher_boot_timing_mark("vui:run_window:enter");
  LauncherPlatform platform;
  // Leaving here comes before the model is allocated, so there is nothing to release.
  if (!launcher_platform_open(&platform, title ? title : "Launcher", 1100, 880)) return 2;

  // The model is large (tens of kilobytes): keep it off the stack.
  LauncherModel *model = new LauncherModel;
  LauncherTheme theme{};
  if (app) launcher_platform_set_icon(&platform, app->icon_path);
  // The model must be initialised before the netplay and binding steps, which both work on it.
  launcher_model_init(model, settings, app, rom_path);
  np_model_start(model, app);
  launcher_binds_load(model, app ? app->config_path : nullptr, app ? app->keybinds_path : nullptr);
  launcher_boot_timing_mark("vui:model+binds_ready");
  launcher_theme_build(app ? app->theme_id : nullptr, &theme);

  // Runs the whole front end; the code below only acts on the result it returns.
  const int result = launcher_backend_run(&platform, model, &theme);
  launcher_platform_close(&platform);

  int ret = 1;
  // A restart commits the settings and reports the rom path just as play does; it differs only in
  // the return code and the optional executable path.
  if (result == LAUNCHER_RESULT_PLAY || result == LAUNCHER_RESULT_RESTART) {
    launcher_model_commit(model, settings);
    if (out_rom_path && out_size != 0) {
      const char *eff = launcher_model_effective_rom_path(model);
      // Prefers the model's effective path, then the path passed in, then an empty string, so the
      // copy always has a valid source.
      copy_str(out_rom_path, out_size, eff[0] ? eff : (rom_path ? rom_path : ""));
    }
    ret = 0;
    if (result == LAUNCHER_RESULT_RESTART) {
      // With no executable path in the model the result is still 3, but
      // vantor_launcher_relaunch_exe then returns 0.
      if (model->relaunch_exe_path[0])
        copy_str(g_last_relaunch_exe, sizeof g_last_relaunch_exe, model->relaunch_exe_path);
      ret = 3;
    }
  }
  // Freed only after the commit and the path copies above, which still read from it.
  delete model;
  return ret;
}

// The flag is inverted on the way: preserve 0 turns quitting SDL on, and any other value turns it
// off.
void vantor_launcher_set_preserve_sdl(int preserve) { launcher_platform_set_quit_sdl(preserve == 0 ? 1 : 0); }

// Returns 1 and copies the path only if the latest run ended in a restart that named an
// executable. On 0 the buffer is left untouched.
int vantor_launcher_relaunch_exe(char *buf, size_t size) {
  if (!buf || size == 0 || !g_last_relaunch_exe[0]) return 0;
  copy_str(buf, size, g_last_relaunch_exe);
  return 1;
}

// Returns the text unchanged, with null turned into an empty string so that callers can print the
// result directly.
const char *launcher_i18n_text(const char *text) { return text ? text : ""; }

const char *launcher_i18n_language(void) { return "en"; }

}  // extern "C"
