// Colour theme every drawing function reads, and the front end's entry (the seam the
// run window calls).
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"

extern "C" {

typedef struct LauncherRgba {
  float r, g, b, a;
} LauncherRgba;

typedef struct LauncherTheme {
  LauncherRgba background;
  LauncherRgba surface;
  LauncherRgba surface_2;
  LauncherRgba surface_3;
  LauncherRgba control;
  LauncherRgba control_hover;
  LauncherRgba surface_high;
  LauncherRgba accent;
  LauncherRgba accent_dark;
  LauncherRgba on_accent;
  LauncherRgba caption;
  LauncherRgba text;
  LauncherRgba secondary_text;
  LauncherRgba green;
  LauncherRgba amber;
  LauncherRgba cyan;
  LauncherRgba scanline;
  float gap_xs;
  float gap_s;
  float gap_m;
  float gap_l;
  float rounding;
  float rounding_large;
  float row_height;
  float font_size;
  float focus_width;
  int scanlines;
} LauncherTheme;

// Theme names: "default", "ps", "gba", "gbc", "gb", "gen", "nds", "n64", "nes".
const char *launcher_theme_name_for(const char *theme_id);
void launcher_theme_build(const char *theme_id, LauncherTheme *out);

// The front end: runs the frame loop until the model's launcher result is set (or the
// window closes) and returns that result (1 Play, 2 quit, 3 restart). The Dear ImGui
// front end (ui/launcher_imgui.cpp) provides it.
int launcher_backend_run(LauncherPlatform *platform, LauncherModel *model, const LauncherTheme *theme);

}  // extern "C"
