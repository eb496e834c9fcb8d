/* Launcher library: the records a game host shares with the launcher, and the entry
 * points it calls.
 *
 * VantorLauncherCAppInfo is the host's read-only description of the game;
 * VantorLauncherCSettings is the fixed-size settings block the host seeds before the
 * launcher runs and reads back after Play. Both are an interface between separately
 * built parts: natural C alignment, ints 32-bit, pointers and sizes 8 bytes. The
 * static assertions at the end pin the size and the offsets of every field the host
 * seeds or reads back.
 *
 * Note on the block's size: its field list adds up to 11,028 bytes; older texts give
 * 11,036. The field list is what both sides compile against, so 11,028 it is. */
#ifndef VANTOR_LAUNCHER_H
#define VANTOR_LAUNCHER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct LauncherModel;

/* ---- Records filled by the host's callbacks --------------------------------------- */

/* Identification of a disc (disc-based consoles). */
typedef struct LauncherDiscInfo {
  char serial[16];
  char region[8];
  int iso_header_ok; /* only the low byte is read */
  int verify_state;  /* 1 verified, 2 verified with warnings, 3 failed, other not recognised */
  int track_count;
  int tracks_ok;
  char disc_digest[65];
  char message[160];
  int sbi_state; /* 2 OK, 1 missing, other N/A */
} LauncherDiscInfo;

/* One slot of a multi-disc game. */
typedef struct VantorLauncherCDisc {
  int number;
  const char *label;
  const char *default_path;
} VantorLauncherCDisc;

/* A key the game itself answers while it runs, which the player cannot rebind: the key as
   the player presses it ("F11", "Shift + 1 ... 0") and what it does. */
typedef struct VantorLauncherCFixedKey {
  const char *keys;
  const char *action;
  /* The SDL scancodes of those keys, ending with 0 (null: none); the controller page refuses
     to bind a button to one of them, since the game would also act on it. */
  const int *scancodes;
} VantorLauncherCFixedKey;

/* Memory-card inspection (zeroed before the call). */
typedef struct VantorLauncherCMemcardInfo {
  int32_t formatted;
  int32_t reserved;
  uint8_t blocks_used[15];
} VantorLauncherCMemcardInfo;

/* BIOS verification (zeroed before the call). */
typedef struct VantorLauncherCBiosVerify {
  int32_t ok;
  int32_t warning;
  char status[160];
  int32_t needs_rebuild;
} VantorLauncherCBiosVerify;

/* Transfer-pak cartridge inspection (zeroed before the call). */
typedef struct VantorLauncherCTpakInfo {
  int32_t reserved;
  char title[96];
  char trainer_name[32];
  char trainer_id[16];
  int32_t cart_kind;
} VantorLauncherCTpakInfo;

/* Netplay match-start record: the launcher reads the first two fields; the 228 trailing
 * bytes belong to the netplay layer and the game. */
typedef struct VantorLauncherCNetplaySession {
  int32_t active;
  int32_t local_seat;
  uint8_t opaque[228];
} VantorLauncherCNetplaySession;

/* The netplay service table is declared by the netplay front end. */
typedef struct VantorLauncherCNetplayCallbacks VantorLauncherCNetplayCallbacks;

/* ---- Mods provider ------------------------------------------------------------------ */

typedef struct VantorLauncherCModAuthorLink {
  char name[64];
  char url[256];
} VantorLauncherCModAuthorLink;

typedef struct VantorLauncherCModPackage {
  char id[96];
  char version[32];
  char name[128];
  char authors[96];
  VantorLauncherCModAuthorLink author_links[8];
  int author_link_count;
  char description[512];
  char license[64];
  char source_label[128];
  char source_url[256];
  char state_text[256];
  int enabled;
  int option_count;
  int removable;
  int state_warning;
} VantorLauncherCModPackage;

typedef struct VantorLauncherCModFeature {
  char id[96];
  char package_id[96];
  char version[32];
  char name[128];
  char title[128];
  char authors[96];
  VantorLauncherCModAuthorLink author_links[8];
  int author_link_count;
  char description[512];
  char source_label[128];
  char source_url[256];
  char group[96];
  char state_text[256];
  int enabled;
  int option_count;
  int state_warning;
  int adds_camera_controls;
  int hidden_unless_enabled;
  int maturity;
} VantorLauncherCModFeature;

typedef struct VantorLauncherCModOption {
  char id[96];
  char label[128];
  char description[512];
  char group[96];
  char value[128];
  char default_value[128];
  int kind; /* 0 boolean, 1 choice, 3 text, other 64-bit integer */
  int64_t min;
  int64_t max;
  int64_t step;
  int choice_count;
  int locked;
} VantorLauncherCModOption;

typedef struct VantorLauncherCModChoice {
  char value[128];
  char label[128];
} VantorLauncherCModChoice;

typedef struct VantorLauncherCModVersion {
  char version[32];
  int current;
} VantorLauncherCModVersion;

typedef struct VantorLauncherCModDiagnostic {
  int severity;
  char resource[192];
  char message[512];
  char involved_first[96];
  char involved_second[96];
} VantorLauncherCModDiagnostic;

typedef struct VantorLauncherCModOwnerFile {
  char id[96];
  char label[128];
  char description[512];
  char path[1024];
  char state_text[256];
  char patterns[128];
  char filter_description[128];
  int reserved;
  int verified;
  char kind[64];
} VantorLauncherCModOwnerFile;

/* 30 pointer-sized slots, user data first; a null slot hides what it would serve. */
typedef struct VantorLauncherCModsProvider {
  void *user_data;
  int (*package_count)(void *user);
  int (*package_get)(void *user, int index, VantorLauncherCModPackage *out);
  int (*package_option_get)(void *user, const char *package_id, int index, VantorLauncherCModOption *out);
  int (*package_choice_get)(void *user, const char *package_id, const char *option_id, int index,
                            VantorLauncherCModChoice *out);
  int (*version_count)(void *user, const char *package_id);
  int (*version_get)(void *user, const char *package_id, int index, VantorLauncherCModVersion *out);
  int (*install)(void *user, const char *path);
  int (*remove)(void *user, const char *package_id, const char *version);
  int (*set_package_enabled)(void *user, const char *package_id, int enabled);
  int (*select_version)(void *user, const char *package_id, const char *version);
  int (*set_package_option)(void *user, const char *package_id, const char *option_id, const char *value);
  int (*commit)(void *user, const char *effective_rom_path);
  const char *(*last_error)(void *user);
  int (*feature_count)(void *user);
  int (*feature_get)(void *user, int index, VantorLauncherCModFeature *out);
  int (*option_get)(void *user, const char *package_id, const char *feature_id, int index,
                    VantorLauncherCModOption *out);
  int (*choice_get)(void *user, const char *package_id, const char *feature_id, const char *option_id,
                    int index, VantorLauncherCModChoice *out);
  int (*set_feature_enabled)(void *user, const char *package_id, const char *feature_id, int enabled);
  int (*set_option)(void *user, const char *package_id, const char *feature_id, const char *option_id,
                    const char *value);
  int (*diagnostic_count)(void *user, const char *package_id, const char *feature_id);
  int (*diagnostic_get)(void *user, const char *package_id, const char *feature_id, int index,
                        VantorLauncherCModDiagnostic *out);
  const char *package_extension;
  const char *package_description;
  int (*apply_lobby_mods)(void *user, const char *rom_path);
  int (*owner_file_count)(void *user, const char *package_id, const char *feature_id);
  int (*owner_file_get)(void *user, const char *package_id, const char *feature_id, int index,
                        VantorLauncherCModOwnerFile *out);
  int (*owner_file_set)(void *user, const char *package_id, const char *feature_id,
                        const VantorLauncherCModOwnerFile *entry, const char *path);
  int (*load_failure_count)(void *user);
  int (*load_failure_get)(void *user, int index, VantorLauncherCModDiagnostic *out);
} VantorLauncherCModsProvider;

/* ---- Callback types of the app info -------------------------------------------------- */

typedef void (*VantorLauncherCProgressFn)(void *progress_user, const char *text, float fraction);
typedef int (*VantorLauncherCDiscInfoFn)(const char *path, LauncherDiscInfo *out);
typedef int (*VantorLauncherCMemcardInspectFn)(const char *path, VantorLauncherCMemcardInfo *out);
typedef int (*VantorLauncherCBiosVerifyFn)(const char *path, VantorLauncherCBiosVerify *out);
typedef int (*VantorLauncherCTpakFn)(const char *rom_path, const char *save_path, VantorLauncherCTpakInfo *out);
typedef int (*VantorLauncherCPrepareFn)(const char *input_path, char *output_path, size_t output_size,
                                        char *message, size_t message_size);
typedef int (*VantorLauncherCJobFn)(const char *input_path, char *output_path, size_t output_size,
                                    char *message, size_t message_size, VantorLauncherCProgressFn progress,
                                    void *progress_user);
typedef int (*VantorLauncherCToolchainEnsureFn)(int toolchain_mode, const char *aux_path, char *message,
                                                size_t message_size, VantorLauncherCProgressFn progress,
                                                void *progress_user);
typedef int (*VantorLauncherCToolchainInstalledFn)(struct LauncherModel *model);
/* Fills the installed and the latest toolchain texts (64 bytes each); non-zero: an update is available. */
typedef int (*VantorLauncherCToolchainVersionFn)(char *installed, char *latest);
typedef const char *(*VantorLauncherCToolchainMissingFn)(void);
typedef void (*VantorLauncherCSetupMediaFn)(void *user, const char *rom_path, const char *bios_path,
                                            const char *extra);
typedef void (*VantorLauncherCSetupDiscSetFn)(void *user, const char *const *disc_paths, int count,
                                              const char *bios_path);
typedef int (*VantorLauncherCSbiPairFn)(const char *disc_path, const char *sbi_path, char *out_path,
                                        size_t out_size, char *message, size_t message_size);

/* ---- The game's description ------------------------------------------------------------ */

typedef struct VantorLauncherCSettings VantorLauncherCSettings;

typedef struct VantorLauncherCAppInfo {
  const char *title;
  const char *region;
  uint32_t expected_crc32;
  int has_expected_crc32;
  const uint8_t (*sha256_digests)[32];
  size_t sha256_count;
  const char *const *sha1_hex_list;
  size_t sha1_count;
  int widescreen_available;
  int player_count;
  int msu1_patch_supported;
  const char *msu1_help;
  const char *msu1_patch_path;
  const char *save_path;
  const char *console_name;
  const char *theme_id;
  const char *config_path;
  const char *keybinds_path;
  int offer_input_sources;
  int offer_pad_modes;
  int default_pad_mode;
  int hide_controller_panel;
  uint32_t aspect_mask;
  int offer_window_size;
  int offer_renderer;
  int offer_supersampling;
  int offer_antialiasing;
  int offer_texture_filter;
  int offer_screen_model;
  int offer_frame_interpolation;
  int offer_spu_hq;
  int offer_skip_fmv;
  int bios_required;
  int offer_deadzone;
  const char *media_noun;
  const char *const *language_labels;
  int language_count;
  VantorLauncherCDiscInfoFn disc_info_callback;
  VantorLauncherCMemcardInspectFn memcard_inspect;
  const char *box_art_path;
  const char *const *aspect_names;
  int aspect_count;
  int aspect_experimental;
  const char *const *audio_devices;
  int audio_device_count;
  const char *const *renderer_names;
  int renderer_count;
  int tpak_port_count;
  VantorLauncherCTpakFn tpak_callback;
  int bindings_hidden;
  int offer_mouse_source;
  int offer_integer_scale;
  int offer_hd_pack;
  const char *password_text_path;
  const char *password_label;
  const char *password_record_path;
  const char *password_label_override;
  int password_file_min_size;
  int password_record_offset;
  int offer_zapper;
  int offer_solar;
  int offer_adaptive_view;
  int netplay_enabled;
  const VantorLauncherCNetplayCallbacks *netplay;
  int netplay_autoconnect;
  const char *netplay_server;
  int setup_open_at_start;
  VantorLauncherCBiosVerifyFn bios_verify;
  VantorLauncherCPrepareFn prepare_callback;
  const char *prepare_button_label;
  const char *prepare_description;
  VantorLauncherCSetupMediaFn setup_media_callback;
  void *setup_callback_user_data;
  const VantorLauncherCModsProvider *mods_provider;
  int offer_gyro;
  int offer_scaling_filter;
  int offer_affine_filter;
  const char *const *display_layout_names;
  int display_layout_count;
  int prepare_needs_verified_media;
  const char *prepare_step_title;
  const char *prepare_running_text;
  const char *prepare_done_text;
  VantorLauncherCJobFn prepare_progress_callback;
  VantorLauncherCJobFn rebuild_callback;
  int rebuild_after_prepare;
  int restart_after_build;
  const char *rebuild_running_text;
  const char *rebuild_done_text;
  VantorLauncherCJobFn pgo_callback;
  const char *pgo_running_text;
  const char *pgo_done_text;
  VantorLauncherCJobFn fmv_timing_callback;
  const char *fmv_timing_running_text;
  const char *fmv_timing_done_text;
  int setup_build_required;
  int toolchain_offered;
  VantorLauncherCToolchainInstalledFn toolchain_installed;
  VantorLauncherCToolchainEnsureFn toolchain_ensure;
  int offer_perspective_textures;
  int offer_rewind;
  int offer_vsync;
  int setup_jobs_offered;
  VantorLauncherCToolchainVersionFn toolchain_version;
  VantorLauncherCToolchainMissingFn toolchain_missing_text;
  const char *aspect_row_label;
  const char *aspect_tooltip;
  const VantorLauncherCSettings *defaults;
  int assist_tools_offered;
  const char *assist_description;
  const char *credits_text;
  int assist_bindings_offered;
  const char *const *assist_action_names;
  int assist_action_count;
  int offer_identity;
  const char *identity_text;
  int offer_shader;
  int offer_fmv_filter;
  const int *default_assist_keys;
  const int *default_assist_pad_binds;
  int fast_forward_min;
  int fast_forward_max;
  int rom_patch_supported;
  const char *rom_patch_note;
  const char *patch_cache_dir;
  const char *expected_patched_sha1;
  const VantorLauncherCDisc *disc_set;
  int disc_count;
  const char *icon_path;
  VantorLauncherCSetupDiscSetFn setup_disc_set_callback;
  int offer_virtual_stylus;
  VantorLauncherCSbiPairFn sbi_pair_callback;
  int offer_frame_blend;
  int offer_run_ahead;
  /* The game's own fixed keys: when there are any, the settings page lists them, read-only,
     in place of the profile's rebindable hotkeys (which such a game does not read). */
  const VantorLauncherCFixedKey *fixed_keys;
  int fixed_key_count;
  /* How the player brings the launcher back after skipping it on boot (the skip dialog's
     second sentence); null: the "--launcher" / "SkipLauncher = 0" in config.ini text. */
  const char *skip_launcher_help;
  /* The game's own words for a chosen ROM whose digests match none it takes (the image, any
     copier header dropped): at most `capacity` bytes, always terminated. Null: the game
     panel gives the verdict alone. */
  size_t (*rom_refusal_text)(const uint8_t *image, size_t size, char *out, size_t capacity);
} VantorLauncherCAppInfo;

/* ---- The settings block ------------------------------------------------------------------ */

struct VantorLauncherCSettings {
  int output_kind;
  int window_scale;
  int fullscreen_mode;
  int linear_filter;
  int widescreen;
  int enable_audio;
  int output_rate;
  int volume;
  int input_source[8];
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
  char bios_path[512];
  char memcard_path[2][512];
  int memcard_enabled[2];
  char audio_device[128];
  char tpak_rom_path[4][512];
  char tpak_save_path[4][512];
  int tpak_enabled[4];
  int mouse_enabled;
  float mouse_sensitivity;
  int mouse_invert_x;
  int mouse_invert_y;
  int mouse_binds[3];
  int integer_scale;
  int hdpack_enabled;
  char hdpack_dir[512];
  int ws_cells;
  int adaptive_view;
  char player_name[64];
  VantorLauncherCNetplaySession netplay_session;
  char pad_guid[8][40];
  float gyro_sensitivity;
  int sharp_fractional;
  int affine_filter;
  char solar_zip[16];
  char solar_country[8];
  int solar_source;
  int solar_manual_step;
  int solar_full_sun;
  int display_layout;
  int geometry_correction;
  int perspective_texturing;
  int multitap_enabled;
  int multitap_analog;
  int assist_enabled;
  int key_binds[8][24];
  int pad_binds[8][24];
  int fast_forward_speed;
  int assist_keys[8];
  int assist_pad_binds[8];
  int rewind_depth;
  int rewind_interval;
  char identity_name[64];
  char shader_path[512];
  int fmv_filter;
  int vsync_mode;
  int rom_patch_enabled;
  char rom_patch_path[512];
  char rom_patch_source_path[512];
  char rom_patch_output_sha1[41];
  char rom_patch_output_crc32[9];
  int rewind_enabled;
  int disc_number;
  int stylus_state;
  int frame_blend;
  int run_ahead;
};

/* ---- Entry points ------------------------------------------------------------------------- */

/* Runs the launcher window. Returns 0 Play, 1 left without playing, 2 no window, 3 restart.
 * Only on 0 and 3 are `settings` and `out_rom_path` written. */
int vantor_launcher_run_window(const char *title, VantorLauncherCSettings *settings,
                               const VantorLauncherCAppInfo *app, const char *base_dir,
                               const char *rom_path, char *out_rom_path, size_t out_size);
void vantor_launcher_set_preserve_sdl(int preserve);
int vantor_launcher_relaunch_exe(char *buf, size_t size);
const char *launcher_i18n_text(const char *text);
const char *launcher_i18n_language(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- Layout the host relies on ------------------------------------------------------------- */
#ifdef __cplusplus
#define VANTOR_LAUNCHER_STATIC_ASSERT static_assert
#else
#define VANTOR_LAUNCHER_STATIC_ASSERT _Static_assert
#endif
VANTOR_LAUNCHER_STATIC_ASSERT(sizeof(VantorLauncherCNetplaySession) == 236, "netplay session record");
VANTOR_LAUNCHER_STATIC_ASSERT(sizeof(struct VantorLauncherCSettings) == 11028, "settings block size");
VANTOR_LAUNCHER_STATIC_ASSERT(offsetof(struct VantorLauncherCSettings, output_kind) == 0, "output_kind");
VANTOR_LAUNCHER_STATIC_ASSERT(offsetof(struct VantorLauncherCSettings, window_scale) == 4, "window_scale");
VANTOR_LAUNCHER_STATIC_ASSERT(offsetof(struct VantorLauncherCSettings, fullscreen_mode) == 8, "fullscreen_mode");
VANTOR_LAUNCHER_STATIC_ASSERT(offsetof(struct VantorLauncherCSettings, linear_filter) == 12, "linear_filter");
VANTOR_LAUNCHER_STATIC_ASSERT(offsetof(struct VantorLauncherCSettings, widescreen) == 16, "widescreen");
VANTOR_LAUNCHER_STATIC_ASSERT(offsetof(struct VantorLauncherCSettings, enable_audio) == 20, "enable_audio");
VANTOR_LAUNCHER_STATIC_ASSERT(offsetof(struct VantorLauncherCSettings, output_rate) == 24, "output_rate");
VANTOR_LAUNCHER_STATIC_ASSERT(offsetof(struct VantorLauncherCSettings, volume) == 28, "volume");
VANTOR_LAUNCHER_STATIC_ASSERT(offsetof(struct VantorLauncherCSettings, input_source) == 32, "input_source");
VANTOR_LAUNCHER_STATIC_ASSERT(offsetof(struct VantorLauncherCSettings, skip_launcher) == 96, "skip_launcher");
VANTOR_LAUNCHER_STATIC_ASSERT(offsetof(struct VantorLauncherCSettings, msu1_dir) == 104, "msu1_dir");
VANTOR_LAUNCHER_STATIC_ASSERT(offsetof(struct VantorLauncherCSettings, language) == 696, "language");
VANTOR_LAUNCHER_STATIC_ASSERT(offsetof(struct VantorLauncherCSettings, bios_path) == 700, "bios_path");
VANTOR_LAUNCHER_STATIC_ASSERT(offsetof(struct VantorLauncherCSettings, audio_device) == 2244, "audio_device");
VANTOR_LAUNCHER_STATIC_ASSERT(offsetof(struct VantorLauncherCSettings, netplay_session) == 7104, "netplay_session");
VANTOR_LAUNCHER_STATIC_ASSERT(offsetof(struct VantorLauncherCSettings, key_binds) == 7732, "key_binds");
VANTOR_LAUNCHER_STATIC_ASSERT(offsetof(struct VantorLauncherCSettings, shader_path) == 9408, "shader_path");
VANTOR_LAUNCHER_STATIC_ASSERT(offsetof(struct VantorLauncherCSettings, rom_patch_output_sha1) == 10956, "sha1");
VANTOR_LAUNCHER_STATIC_ASSERT(offsetof(struct VantorLauncherCSettings, rewind_enabled) == 11008, "rewind_enabled");
VANTOR_LAUNCHER_STATIC_ASSERT(offsetof(struct VantorLauncherCSettings, run_ahead) == 11024, "run_ahead");
VANTOR_LAUNCHER_STATIC_ASSERT(sizeof(VantorLauncherCModsProvider) == 30 * sizeof(void *), "mods provider slots");
VANTOR_LAUNCHER_STATIC_ASSERT(sizeof(VantorLauncherCModChoice) == 256, "mod choice record");
#undef VANTOR_LAUNCHER_STATIC_ASSERT

#endif /* VANTOR_LAUNCHER_H */
