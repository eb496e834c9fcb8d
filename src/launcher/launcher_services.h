// Launcher core and front end: what the host calls and hands over.
//
// This is the host's seam until the launcher core lands: the launcher's own public header
// (the app description, the whole settings block, the mods provider records, the key-binding
// store and the run window) replaces these declarations, and launcher_stubs.cpp goes with
// them. Only the fields the host seeds or reads back are named here; the layout of those is
// the launcher's (the settings block is 11,028 bytes, its field list's own size).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct VantorLauncherCModsProvider;

// The settings block the launcher edits. The host seeds and reads back the named fields;
// the launcher owns the rest.
struct VantorLauncherCSettings {
  int output_kind;
  int window_scale;
  int fullscreen_mode;
  int linear_filter;
  int widescreen;
  int enable_audio;
  int output_rate;  // seeded 32,040
  int volume;       // seeded 100
  int input_source[8];  // player 1 seeded 1 (keyboard)
  int deadzone[8];
  int skip_launcher;
  int msu1_enabled;
  char msu1_dir[512];
  int pad_mode[8];
  int aspect_index;
  int window_width;
  int renderer;
  int supersampling;
  int antialiasing;
  int texture_filter;
  int screen_kind;
  int frame_interpolation;
  int interp_fps;
  int spu_hq;
  int skip_fmv;
  int turbo_loads;
  int language;
  unsigned char launcher_owned[11028 - 700];
};
static_assert(sizeof(VantorLauncherCSettings) == 11028, "the launcher's settings block");
static_assert(offsetof(VantorLauncherCSettings, skip_launcher) == 96, "skip_launcher");
static_assert(offsetof(VantorLauncherCSettings, language) == 696, "language");

// The read-only description of the game (every other field of the launcher's record zero).
struct VantorLauncherCAppInfo {
  const char *title;
  const char *region;
  uint32_t expected_crc32;
  int has_expected_crc32;
  const uint8_t (*sha256_digests)[32];
  size_t sha256_count;
  int widescreen_available;
  int player_count;
  const char *console_name;
  const char *media_noun;
  const char *const *language_labels;
  int language_count;
  const char *box_art_path;
  const VantorLauncherCModsProvider *mods;
  const char *icon_path;
};

// Mods provider records (filled by the game's provider into zeroed records).
struct VantorLauncherCModChoice {
  char value[128];
  char label[128];
};
struct VantorLauncherCModFeature {
  char id[128];
  char package_id[128];
  char version[64];
  char name[128];
  char title[128];
  char authors[256];
  char description[1024];
  char group[128];
  char state[64];
  int enabled;
};
struct VantorLauncherCModOption {
  char id[128];
  char label[128];
  char description[1024];
  char value[128];
  char default_value[128];
  int kind;  // 1 = choice
  int step;
  int choice_count;
};
struct VantorLauncherCModPackage {
  char id[128];
  char version[64];
  char name[128];
  char authors[256];
  char description[1024];
  int enabled;
};
// Thirty pointer-sized slots, user data first; a null slot hides what it would serve.
struct VantorLauncherCModsProvider {
  void *user;
  int (*package_count)(void *user);
  int (*package_get)(void *user, int index, VantorLauncherCModPackage *out);
  int (*commit)(void *user);
  const char *(*last_error)(void *user);
  int (*feature_count)(void *user);
  int (*feature_get)(void *user, int index, VantorLauncherCModFeature *out);
  int (*option_get)(void *user, const char *feature, int index, VantorLauncherCModOption *out);
  int (*choice_get)(void *user, const char *feature, const char *option, int index, VantorLauncherCModChoice *out);
  int (*set_feature_enabled)(void *user, const char *feature, int enabled);
  int (*set_option)(void *user, const char *feature, const char *option, const char *value);
  const char *package_extension;
  const char *package_description;
  void *reserved[17];
};
static_assert(sizeof(VantorLauncherCModsProvider) == 30 * sizeof(void *), "thirty slots");

// Runs the launcher window: 0 Play (settings and the ROM path written back), 1 quit, 2 no
// window could be opened, 3 restart (settings committed).
int vantor_launcher_run_window(const char *title, VantorLauncherCSettings *settings, const VantorLauncherCAppInfo *app,
                               const char *base_dir, const char *rom_path, char *out_rom_path, size_t out_size);

// Key-binding store: 16 buttons for players 1 and 2.
int virerura_keybinds_button_count(void);
int virerura_keybinds_get_button(int player, int row);
void virerura_keybinds_init(const char *path);
void virerura_keybinds_save(void);
void virerura_keybinds_set_button(int player, int row, int scancode);

}  // extern "C"
