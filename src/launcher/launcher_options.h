// Option groups that only other consoles' ports offer: multitap, virtual stylus,
// transfer pak, MSU-1 audio, solar sensor, HD pack and Zapper.
#pragma once

#include "launcher/launcher_model_slice.h"

int launcher_model_multitap_available(const LauncherModelSlice *m);
int launcher_model_multitap_enabled(const LauncherModelSlice *m);
void launcher_model_toggle_multitap(LauncherModelSlice *m);
int launcher_model_visible_player_count(const LauncherModelSlice *m);
int launcher_model_multitap_analog_available(const LauncherModelSlice *m);
int launcher_model_multitap_analog_enabled(const LauncherModelSlice *m);
void launcher_model_toggle_multitap_analog(LauncherModelSlice *m);
int launcher_model_virtual_stylus_available(const LauncherModelSlice *m);
int launcher_model_virtual_stylus_enabled(const LauncherModelSlice *m);
void launcher_model_toggle_virtual_stylus(LauncherModelSlice *m);
void launcher_model_set_tpak_rom(LauncherModelSlice *m, int port, const char *path);
void launcher_model_set_tpak_save(LauncherModelSlice *m, int port, const char *path);
void launcher_model_clear_tpak(LauncherModelSlice *m, int port);
int launcher_model_tpak_enabled(const LauncherModelSlice *m, int port);
void launcher_model_toggle_tpak(LauncherModelSlice *m, int port);
void launcher_model_toggle_msu1(LauncherModelSlice *m);
void launcher_model_set_msu1_dir(LauncherModelSlice *m, const char *path);
void launcher_model_set_solar_zip(LauncherModelSlice *m, const char *text);
void launcher_model_set_solar_country(LauncherModelSlice *m, const char *text);
void launcher_model_set_solar_source(LauncherModelSlice *m, int value);
void launcher_model_set_solar_manual_step(LauncherModelSlice *m, int value);
void launcher_model_set_solar_full_sun(LauncherModelSlice *m, int value);
void launcher_model_toggle_hdpack(LauncherModelSlice *m);
void launcher_model_set_hdpack_dir(LauncherModelSlice *m, const char *path);
void launcher_model_toggle_zapper_mouse(LauncherModelSlice *m);
void launcher_model_toggle_zapper_crosshair(LauncherModelSlice *m);
