// Option groups that only other consoles' ports offer: multitap, virtual stylus,
// transfer pak, MSU-1 audio, solar sensor, HD pack and Zapper.
#pragma once

#include "launcher/launcher_model.h"

extern "C" {

// Every function here works on a caller-supplied LauncherModel and keeps C linkage, with flags and
// numbers passed as plain int. Queries take the model as const, while toggles and setters take it
// mutable and return nothing, so a caller sees the effect of a change by reading the model again.
int launcher_model_multitap_available(const LauncherModel *m);
int launcher_model_multitap_enabled(const LauncherModel *m);
void launcher_model_toggle_multitap(LauncherModel *m);
int launcher_model_visible_player_count(const LauncherModel *m);
int launcher_model_multitap_analog_available(const LauncherModel *m);
int launcher_model_multitap_analog_enabled(const LauncherModel *m);
void launcher_model_toggle_multitap_analog(LauncherModel *m);
int launcher_model_virtual_stylus_available(const LauncherModel *m);
int launcher_model_virtual_stylus_enabled(const LauncherModel *m);
void launcher_model_toggle_virtual_stylus(LauncherModel *m);
// The ROM and the save are set by separate calls, and each call names its port, so giving a port
// both takes two calls with the same port number.
void launcher_model_set_tpak_rom(LauncherModel *m, int port, const char *path);
void launcher_model_set_tpak_save(LauncherModel *m, int port, const char *path);
void launcher_model_clear_tpak(LauncherModel *m, int port);
int launcher_model_tpak_enabled(const LauncherModel *m, int port);
void launcher_model_toggle_tpak(LauncherModel *m, int port);
void launcher_model_toggle_msu1(LauncherModel *m);
void launcher_model_set_msu1_dir(LauncherModel *m, const char *path);
void launcher_model_set_solar_zip(LauncherModel *m, const char *text);
void launcher_model_set_solar_country(LauncherModel *m, const char *text);
// Source, manual step and full sun arrive as numbers, while the zip and country above arrive as
// text.
void launcher_model_set_solar_source(LauncherModel *m, int value);
void launcher_model_set_solar_manual_step(LauncherModel *m, int value);
void launcher_model_set_solar_full_sun(LauncherModel *m, int value);
void launcher_model_toggle_hdpack(LauncherModel *m);
void launcher_model_set_hdpack_dir(LauncherModel *m, const char *path);
void launcher_model_toggle_zapper_mouse(LauncherModel *m);
void launcher_model_toggle_zapper_crosshair(LauncherModel *m);

}  // extern "C"
