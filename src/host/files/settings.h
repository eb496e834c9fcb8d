// Launch settings: the choices the launcher offers before play, kept in
// "kv-settings.ini" in the working directory, and the search for a cartridge image
// in the working directory.
#pragma once

#include <cstddef>

struct KvSettings {
  char rom[1024];     // path of the cartridge image
  int skip_launcher;  // 0 or 1
  int window_scale;   // 1 to 8
  int fullscreen;     // 0 to 2
  int linear_filter;  // 0 or 1
  int enable_audio;   // 0 or 1
  int output_rate;    // Hz of the sound output: 32040 (the console's own), 32000, 44100 or 48000
  int volume;         // 0 to 100 (percent of full scale)
  int widescreen;     // 0 or 1
  int language;       // 0 English, 1 German, 2 French
  int duzu;           // 0 or 1: offer the extra scenario
  int large_maps;     // 0 to 5: map size of new cities
  int terrain_style;  // 0 to 8
  int land_type;      // 0 to 8
};

// Defaults; the language is German when both German translation files can be opened
// in the working directory, else English.
void KvSettingsDefaults(KvSettings *settings);
// Defaults overlaid by the file. Always true: a missing file leaves the defaults
// silently; a file that is not a regular file or is too large is refused with one
// line on standard error and also leaves the defaults.
bool KvSettingsLoad(KvSettings *settings, const char *path);
// Writes the file through "<path>.tmp"; true when the file was replaced. Refused
// (false, one line on standard error) when the ROM path holds a line break or
// another control character. A file there that could not be read (too large, not a regular
// file, not readable) is kept as "<path>.bak" first; when that name is taken the save is
// refused, so a file refused at load is never replaced unseen.
bool KvSettingsSave(const KvSettings *settings, const char *path);
// Exports the settings that have environment switches into unset or empty
// variables and reports the settings on standard error.
void KvSettingsApply(const KvSettings *settings);

// True for the output rates the sound can be played at (those of output_rate).
bool KvSettingsRateOffered(int rate);

// "English", "Deutsch", "Français" for 0 to 2, "?" otherwise.
const char *KvLanguageLabel(int index);
// "en", "de", "fr"; an index outside 0 to 2 is limited to that range.
const char *KvLanguageCode(int index);

// Searches the working directory for the file of the image of the given profile
// (KvRomProfile; see rom_identity.h): a regular "*.sfc" / "*.smc" file (either case)
// whose size fits the image, with or without a copier header, and whose CRC-32 and
// SHA-1 match. The first in directory order wins: its name is written to name_out
// (NUL-terminated; a name that does not fit in capacity is passed over).
bool KvFindRom(int profile, char *name_out, size_t capacity);
// The same search in another directory (name_out gets the bare file name).
bool KvFindRomIn(const char *directory, int profile, char *name_out, size_t capacity);

// The settings file the game writes back to while running.
inline constexpr const char *kKvSettingsFile = "kv-settings.ini";

// Stores a new-city map size (0 to 5) into "kv-settings.ini": loads the file,
// replaces large_maps and saves it ("settings: could not save larger-map
// preference" on failure), then prints "new city map size: %s". A settings file that
// exists but was refused unread is not overwritten.
void save_large_map_setting(int large_maps);
// Whether the running game may write the settings file (map size, terrain choices made in
// the game's menus); off under --no-settings and --qualify so test runs never change it.
extern bool g_kv_settings_game_writes;
// The same for any path; true when the file was saved.
bool KvSettingsStoreLargeMaps(const char *path, int large_maps);
// Stores terrain style and land type (the numbered-map screen's adjuster); prints
// "settings: could not save terrain style" on failure.
bool KvSettingsStoreTerrain(const char *path, int terrain_style, int land_type);
