// The launcher's state for one run (LauncherModel), the console profiles, and the model
// operations: initialisation and commit, ROM selection and verification, display/audio/
// system settings, input sources and captures, and the build jobs.
//
// Plain C interfaces over plain records: operations take the model first and do nothing
// (returning 0, false or an empty text) for a null record; label functions return a
// static buffer of the function, valid until its next call.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "launcher/vantor_launcher.h"

extern "C" {

// Declared ahead of its definition because the two records refer to each other:
// LauncherSystemProfile holds function pointers that take a model, and LauncherModel holds a
// pointer to its profile. Pointers to an incomplete type are enough for both.
struct LauncherModel;

// One entry of a profile's button table. The table has no end marker; button_count in the profile
// gives its length.
typedef struct LauncherButton {
  const char *name;
  int id;
} LauncherButton;

// One entry of a profile's pad mode table. The mode carries its own button count, so the number of
// buttons can differ between modes of the same console and need not equal the profile's
// button_count. The id is stored separately from the table position, so the two must not be used
// for each other.
typedef struct LauncherPadMode {
  int id;
  const char *label;
  int button_count;
} LauncherPadMode;

// What the launcher knows about one console, as a constant record shared by pointer. Most lists
// are a pointer followed by a count, and both must change together. The record holds pointers, not
// the tables themselves, so the tables have to live as long as the profile.
typedef struct LauncherSystemProfile {
  const char *id;
  const char *display_name;
  const LauncherButton *buttons;
  int button_count;
  const char *pad_image;
  const char *pad_analog_image;
  const char *pad_digital_image;
  int max_players;
  int key_slots;
  const LauncherPadMode *pad_modes;
  int pad_mode_count;
  const int *gamepad_bind_order;
  int bind_grid_columns;
  int bind_grid_rows;
  int save_kind;
  int memcard_count;
  // Takes a const model, so it is a query on one card slot, while identify below receives a model
  // it may change.
  int (*memcard_blocks_fn)(const struct LauncherModel *model, int slot);
  int ws_cells_offered;
  int disc_based;
  // Returns its verdict as a bool and its findings through out. The model parameter is not const,
  // so a caller cannot assume that the model's fields are the same after the call.
  bool (*identify)(struct LauncherModel *model, LauncherDiscInfo *out);
  uint32_t hotkey_mask;
  // The three panel lists have no count field beside them, unlike rom_patterns and
  // screen_kind_names. Code that walks them must not borrow a count from a neighbouring list.
  const char *const *dashboard_panels;
  const char *const *settings_panels;
  const char *const *controller_panels;
  const char *const *screen_kind_names;
  int screen_kind_count;
  const char *const *rom_patterns;
  int rom_pattern_count;
  const char *rom_pattern_desc;
  // Has no count of its own either. The model carries a separate renderer_names list with
  // renderer_count, and that count does not describe this table.
  const char *const *renderer_names_pair;
  int hide_sample_rate;
  const char *brand_image;
  const char *wordmark_image;
} LauncherSystemProfile;

// Each profile is declared extern because a const object at this scope would otherwise be private
// to the source file that defines it. A profile added here also needs a place in kSystemProfiles,
// and the bound of 11 in that declaration has to grow with it.
extern const LauncherSystemProfile kSystemProfilePsx;
extern const LauncherSystemProfile kSystemProfileSnes;
extern const LauncherSystemProfile kSystemProfileN64;
extern const LauncherSystemProfile kSystemProfileGenesis;
extern const LauncherSystemProfile kSystemProfileGba;
extern const LauncherSystemProfile kSystemProfileNes;
extern const LauncherSystemProfile kSystemProfileGbc;
extern const LauncherSystemProfile kSystemProfileGb;
extern const LauncherSystemProfile kSystemProfileNds;
extern const LauncherSystemProfile kSystemProfileSmsgg;
extern const LauncherSystemProfile kSystemProfileVb;
// The eleven profiles in the order above (for tests and tools).
extern const LauncherSystemProfile *const kSystemProfiles[11];

// Brand image file under "assets/img/": the profile's name, "brand_mark.tga" when it
// names none, null when it names an empty one.
const char *launcher_profile_brand_image(const LauncherSystemProfile *profile);

// Values for LauncherModel::view, which is a plain int, as are the parameters of
// launcher_model_set_view and launcher_view_name. The compiler therefore does not reject a number
// outside 0..9. Home is 0, so a zero-filled model reads as the home page.
enum LauncherView {
  LAUNCHER_VIEW_HOME = 0,
  LAUNCHER_VIEW_SETTINGS = 1,
  LAUNCHER_VIEW_CONTROLLER = 2,
  LAUNCHER_VIEW_LOBBY_BROWSER = 3,
  LAUNCHER_VIEW_MODS = 4,
  LAUNCHER_VIEW_ASSIST = 5,
  LAUNCHER_VIEW_CREDITS = 6,
  LAUNCHER_VIEW_LOBBY = 7,
  LAUNCHER_VIEW_NETPLAY_MODE = 8,
  LAUNCHER_VIEW_SIGNIN = 9,
};

// Values for LauncherModel::launcher_result, also kept as an int. Running is 0, so a zero-filled
// model reads as not yet finished, and a nonzero value names the way the run ended.
enum LauncherResult {
  LAUNCHER_RESULT_RUNNING = 0,
  LAUNCHER_RESULT_PLAY = 1,
  LAUNCHER_RESULT_QUIT = 2,
  LAUNCHER_RESULT_RESTART = 3,
};

// One address of this machine with the text shown for it. The address buffer has the same 64 bytes
// as np_host_ip and np_preferred_ip in the model, so an address moves between them without being
// cut.
typedef struct LauncherLocalAddress {
  char address[64];
  char label[64];
} LauncherLocalAddress;

// A plain record with two kinds of text. A const char pointer refers to text stored elsewhere,
// which must stay alive while the model is used; a char array is storage inside the record and has
// to be filled by a bounded copy. Copying the record copies the pointers but not the text behind
// them. The uint8_t members named offer, open, active or pending are flags, with 0 for no.
typedef struct LauncherModel {
  // Game description.
  const char *title;
  const char *region;
  const char *console_name;
  uint8_t widescreen_available;
  uint8_t msu1_patch_supported;
  const char *msu1_help;
  const char *msu1_patch_path;
  uint8_t msu1_patch_pending;
  uint8_t msu1_patch_applied;
  uint8_t save_path_set;
  const char *save_path;
  uint8_t offer_solar;
  uint8_t offer_integer_scale;
  uint8_t offer_hd_pack;
  const char *password_text_path;
  const char *password_label;
  const char *password_record_path;
  const char *password_label_override;
  int password_file_min_size;
  int password_record_offset;
  char password_text[128];
  uint8_t offer_zapper;
  uint8_t zapper_mouse_aim;
  uint8_t zapper_crosshair;
  // One 16-bit word for each of the two card slots. The slice header's inspection record reports
  // 15 blocks, so one bit a block fits with one bit to spare. The three arrays below use the same
  // slot index, 0 or 1.
  uint16_t memcard_used_mask[2];
  uint8_t memcard_fresh[2];
  uint8_t memcard_valid[2];
  uint8_t memcard_inspected[2];
  VantorLauncherCDiscInfoFn disc_info_callback;
  VantorLauncherCSbiPairFn sbi_pair_callback;
  VantorLauncherCMemcardInspectFn memcard_inspect;
  VantorLauncherCBiosVerifyFn bios_verify;
  VantorLauncherCSetupMediaFn setup_media_callback;
  VantorLauncherCSetupDiscSetFn setup_disc_set_callback;
  // Opaque to the launcher. The slice header's setup callback types take such a pointer as their
  // first argument, so the host can find its own state again without globals.
  void *setup_callback_user_data;

  // Build jobs.
  VantorLauncherCPrepareFn prepare_callback;
  // Has the job signature shared with the rebuild, PGO and FMV timing callbacks, whereas
  // prepare_callback has a type of its own. The two prepare callbacks are therefore not
  // interchangeable.
  VantorLauncherCJobFn prepare_progress_callback;
  VantorLauncherCJobFn rebuild_callback;
  VantorLauncherCJobFn pgo_callback;
  VantorLauncherCJobFn fmv_timing_callback;
  const char *prepare_button_label;
  const char *prepare_description;
  const char *prepare_step_title;
  const char *prepare_running_text;
  const char *prepare_done_text;
  const char *rebuild_running_text;
  const char *rebuild_done_text;
  const char *pgo_running_text;
  const char *pgo_done_text;
  const char *fmv_timing_running_text;
  const char *fmv_timing_done_text;
  uint8_t prepare_needs_verified_media;
  uint8_t rebuild_after_prepare;
  uint8_t restart_after_build;
  uint8_t setup_build_required;
  uint8_t toolchain_offered;
  VantorLauncherCToolchainInstalledFn toolchain_installed;
  VantorLauncherCToolchainEnsureFn toolchain_ensure;
  VantorLauncherCToolchainVersionFn toolchain_version;
  uint8_t build_ready;
  // Storage inside the model, while LauncherModelSlice has a const char pointer of the same name.
  // A slice pointed at this buffer depends on the model staying in place.
  char relaunch_exe_path[512];
  const char *box_art_path;

  // Transfer pak, device lists and offers.
  int tpak_port_count;
  VantorLauncherCTpakFn tpak_callback;
  // One record for each port, index 0..3. The array size limits tpak_port_count to 4, and a larger
  // count would index past both this array and tpak_info_valid.
  VantorLauncherCTpakInfo tpak_info[4];
  // Kept beside tpak_info because an all-zero record looks the same whether it was never filled or
  // was filled with nothing. Test the flag at the same index before showing a title.
  uint8_t tpak_info_valid[4];
  const char *const *audio_devices;
  int audio_device_count;
  const char *const *renderer_names;
  int renderer_count;
  uint8_t bindings_hidden;
  uint8_t offer_mouse_source;
  uint8_t offer_gyro;
  uint8_t offer_scaling_filter;
  uint8_t offer_affine_filter;
  uint8_t offer_frame_blend;
  uint8_t offer_run_ahead;
  uint8_t offer_shader;
  uint8_t netplay_enabled;
  uint8_t setup_wizard_available;
  // Points to a const table that the model does not contain. netplay_enabled is a separate flag,
  // so neither one can be inferred from the other.
  const VantorLauncherCNetplayCallbacks *netplay;

  // Mods and ROM patch.
  const VantorLauncherCModsProvider *mods_provider;
  int mods_selected_feature;
  int mods_selected_package;
  uint8_t mods_view;
  char mods_search[96];
  char mods_status[256];
  uint8_t rom_patch_supported;
  const char *rom_patch_note;
  const char *patch_cache_dir;
  const char *expected_patched_sha1;
  char rom_patch_status[256];
  char patched_rom_path[512];
  // A SHA-1 digest has 20 bytes, written as 2 hex digits each: 40 characters plus the terminator
  // makes 41. rom_sha1 below is sized the same way.
  char patched_rom_sha1[41];

  // Display, assist and pace offers.
  const char *const *aspect_names;
  int aspect_count;
  uint8_t aspect_experimental;
  const char *aspect_row_label;
  const char *aspect_tooltip;
  uint8_t offer_adaptive_view;
  const char *const *display_layout_names;
  int display_layout_count;
  uint8_t assist_tools_offered;
  const char *assist_description;
  uint8_t offer_virtual_stylus;
  uint8_t assist_bindings_offered;
  const char *const *assist_action_names;
  // The two default arrays below hold 8 entries each, so an action index taken from this count may
  // be used on them only while it is under 8.
  int assist_action_count;
  const char *credits_text;
  // The game's fixed keys (0..64 of them; the hotkeys panel lists them read-only and no
  // hotkey capture starts when there are any) and the skip dialog's way back (null: default).
  const VantorLauncherCFixedKey *fixed_keys;
  int fixed_key_count;
  const char *skip_launcher_help;
  // Receives the image read-only with its size, and a buffer with its capacity to write the reason
  // into. The model's own buffer for that reason, rom_refusal, has 512 bytes including the
  // terminator.
  size_t (*rom_refusal_text)(const uint8_t *image, size_t size, char *out, size_t capacity);
  // The game's reason for refusing the chosen ROM (its size and digests), shown under the
  // verdict; empty unless a ROM was read and is not verified.
  char rom_refusal[512];
  int fast_forward_min;
  int fast_forward_max;
  int assist_key_defaults[8];
  int assist_pad_defaults[8];

  // Players, digests and console offers.
  int player_count;
  uint32_t expected_crc32;
  // Needed because 0 is a possible CRC-32 value: expected_crc32 alone could not tell "no checksum
  // given" from "the checksum is 0".
  int has_expected_crc32;
  // A pointer to rows of 32 raw bytes, so sha256_digests[1] starts 32 bytes after
  // sha256_digests[0]. The SHA-1 list below is different: it is an array of pointers to hex text,
  // so the two need different comparisons.
  const uint8_t (*sha256_digests)[32];
  size_t sha256_count;
  const char *const *sha1_hex_list;
  size_t sha1_count;
  uint8_t offer_input_sources;
  uint8_t offer_pad_modes;
  int default_pad_mode;
  uint8_t hide_controller_panel;
  uint32_t aspect_mask;
  uint8_t offer_window_size;
  uint8_t offer_renderer;
  uint8_t offer_supersampling;
  uint8_t offer_antialiasing;
  uint8_t offer_texture_filter;
  uint8_t offer_fmv_filter;
  uint8_t offer_screen_model;
  uint8_t offer_frame_interpolation;
  uint8_t offer_spu_hq;
  uint8_t offer_rewind;
  uint8_t offer_vsync;
  uint8_t offer_skip_fmv;
  uint8_t offer_perspective_textures;
  uint8_t bios_required;
  uint8_t offer_deadzone;
  uint8_t offer_identity;
  const char *identity_text;
  const char *media_noun;
  const char *const *language_labels;
  int language_count;
  const LauncherSystemProfile *profile;

  // ROM selection.
  uint8_t rom_loaded;
  char rom_path[512];
  char rom_sha1[41];
  // Holds at most 127 bytes and the terminator, against 511 in rom_path. A long file name does not
  // fit whole, so opening the file needs rom_path.
  char rom_file_name[128];
  char rom_size_label[48];
  // One flag for each kind of digest, in step with the three sets of expected values above:
  // expected_crc32, sha256_digests and sha1_hex_list.
  uint8_t crc32_match;
  uint8_t sha256_match;
  uint8_t sha1_match;
  const VantorLauncherCDisc *disc_set;
  // The fixed arrays below give room for 8 discs, so both this count and disc_selected have to
  // stay within them. Labels are cut at 31 bytes, paths at 511.
  int disc_count;
  int disc_selected;
  char disc_paths[8][512];
  char disc_labels[8][32];
  LauncherDiscInfo disc_info;

  // Settings.
  VantorLauncherCSettings settings;
  // A second full settings block, held beside the live one so that restoring does not need the
  // host again. defaults_available has to be checked first, because the contents of the block do
  // not show whether it was supplied.
  VantorLauncherCSettings defaults;
  uint8_t defaults_available;

  // Pages, result and confirmations.
  int view;
  int launcher_result;
  int config_player;
  // Each of these three questions has its own flag and its own request, accept and cancel
  // functions below, so answering one need not touch the others.
  uint8_t skip_confirm_open;
  uint8_t pgo_confirm_open;
  uint8_t fmv_timing_confirm_open;
  uint8_t setup_wizard_open;

  // Setup, toolchain and BIOS.
  int toolchain_step_done;
  uint8_t toolchain_auto_download;
  uint8_t toolchain_ready;
  uint8_t toolchain_update_available;
  uint8_t toolchain_update_skipped;
  char toolchain_installed_version[64];
  char toolchain_latest_version[64];
  char toolchain_zip_path[512];
  uint8_t bios_ok;
  uint8_t bios_status_warning;
  uint8_t bios_needs_rebuild;
  char bios_status[256];
  uint8_t bios_confirm_open;
  // A separate buffer from bios_path in the settings, which lets a chosen path wait for an answer
  // while the current one stays untouched.
  char bios_candidate_path[512];
  uint8_t bios_regen_pending;
  uint8_t bios_change_uncommitted;
  char bios_previous_path[512];
  uint8_t bios_play_prompt_open;
  uint8_t setup_job_running;
  float job_spinner;
  float job_fraction;
  char job_title[128];
  char job_message[256];
  char prepare_status[256];

  // Netplay dialogs and lobby.
  uint8_t player_name_open;
  uint8_t player_name_prompted;
  char player_name_error[128];
  char lobby_name_error[128];
  uint8_t host_dialog_open;
  uint8_t network_settings_open;
  uint8_t lobby_password_open;
  uint8_t moderation_list_open;
  uint8_t report_open;
  char report_message_ref[40];
  char report_player_name[64];
  int report_reason;
  char report_note[512];
  char report_status[160];
  uint8_t np_lan_session;
  int np_scope;
  int np_selected_lobby;
  char player_name_edit[64];
  char np_server_url[256];
  char np_lobby_name[96];
  char np_host_password[64];
  // The port is kept as edited text and needs parsing and a range check before use. The largest
  // port, 65535, takes 5 digits, so 15 characters leave room for mistyped input.
  char np_port[16];
  char np_host_ip[64];
  char np_preferred_ip[64];
  // Number of leading entries of np_addresses in use, 0..8. Entries from this index on must not be
  // shown.
  int np_address_count;
  LauncherLocalAddress np_addresses[8];
  char np_lan_address[96];
  uint8_t np_host_lan_only;
  uint8_t np_list_requested;
  uint8_t np_join_direct_open;
  uint8_t np_match_found_shown;
  uint8_t np_automatch_queues_open;
  char np_direct_ip[64];
  char np_direct_port[16];
  char np_join_password[64];
  char np_status[160];
  uint8_t lobby_settings_open;
  uint8_t lobby_mods_open;
  // The number alone cannot show whether it was picked by hand, so a manual flag follows it. The
  // prediction value and its flag below form the same kind of pair.
  int np_input_delay;
  uint8_t np_manual_input_delay;
  int np_input_prediction;
  uint8_t np_manual_input_prediction;
  char np_public_ip[64];
  uint8_t np_public_ip_fetched;
  uint8_t np_lobby_manual_delay;
  uint8_t np_lobby_manual_prediction;
  uint8_t np_rollback;
  int np_host_max_players;
  int np_seat_count;
  char lobby_chat_input[256];
  int lobby_chat_seen;
  uint8_t lobby_chat_refocus;
  char server_chat_input[256];
  int server_chat_seen;
  uint8_t server_chat_refocus;
  uint8_t restore_confirm_open;
  // The player (1..8) whose bindings "Reset controls to defaults?" asks about; 0: not asking.
  uint8_t binds_reset_confirm_player;
  // The bind layer's last refusal ("F11 is the game's own key ..."), shown on the
  // controller page under its grid; empty after a bind that took effect.
  char bind_notice[256];

  // Pads and captures.
  int pad_instance_id[8];
  char pad_name[8][64];
  // Binding, camera and hotkey captures each have their own active flag and index, and their own
  // cancel function. Code that needs to know whether any capture is running has to test all three
  // flags.
  uint8_t capture_active;
  int capture_index;
  int capture_slot;
  uint8_t capture_is_pad;
  uint8_t map_all_active;
  uint8_t capture_wait_release;
  int map_all_step;
  uint8_t capture_mouse_armed;
  uint8_t camera_capture_active;
  int camera_capture_index;
  uint8_t capture_is_assist;
  uint8_t hotkey_capture_active;
  int hotkey_capture_index;
  // Indexed by player, then button, then character: 8 players, 24 buttons, 31 bytes and a
  // terminator, or 6,144 bytes a table. Button indexes must stay below 24 here even if a profile's
  // table is longer. key_label_alt and pad_label share the layout, so one pair of indexes serves
  // all three.
  char key_label[8][24][32];
  char key_label_alt[8][24][32];
  char pad_label[8][24][32];
  char camera_label[12][32];
  // Room for 16 hotkeys, while the profile's hotkey_mask has 32 bits. A bit number from 16 up has
  // no label here.
  char hotkey_label[16][32];
} LauncherModel;

// ---- Model (init, commit, helpers) -------------------------------------------------------
void launcher_model_init(LauncherModel *m, const VantorLauncherCSettings *settings,
                         const VantorLauncherCAppInfo *app, const char *rom_path);
// Counterpart of launcher_model_init, which takes the caller's settings as const. Edits gather in
// the model's own settings block, and this call passes them back through out without changing the
// model.
void launcher_model_commit(const LauncherModel *m, VantorLauncherCSettings *out);
void copy_str(char *dst, size_t cap, const char *src);
bool lps_streq_ci(const char *a, const char *b);
// Profile chosen for a console name (and the app's offers when the name is unknown).
const LauncherSystemProfile *launcher_profile_for(const VantorLauncherCAppInfo *app);

// ---- ROM selection and verification ------------------------------------------------------
void launcher_model_set_rom(LauncherModel *model, const char *path);
// Takes a model that is not const, unlike the effective path below, so code holding only a const
// model cannot call this one.
const char *launcher_model_rom_path(LauncherModel *model);
const char *launcher_model_effective_rom_path(const LauncherModel *model);
bool launcher_model_rom_verified(const LauncherModel *model);
// 512 when a ROM file of this size starts with a copier's header (the size is 512 past a
// multiple of 1,024), else 0: the image that is hashed and patched begins after it.
size_t launcher_rom_copier_header_bytes(size_t file_size);
// A query on a const model, so it can be asked on each redraw. A null model gives false, which
// reads as "cannot launch".
bool launcher_model_can_launch(const LauncherModel *model);
bool launcher_model_netplay_disc_ok(const LauncherModel *model);
// Works in one pass over data already in memory, as do the SHA functions below; there is no
// running state to continue from. With a copier's header, the caller passes the image after it: a
// file of 524,800 bytes is 512 x 1,024 + 512, so hashing starts at data + 512 with a length of
// 524,288.
uint32_t virerura_crc32_compute(const uint8_t *data, size_t len);
void virerura_sha256_compute(const uint8_t *data, size_t len, uint8_t out[32]);
// One SHA-256 compression of a 64-byte block into the eight state words.
void virerura_sha256_block(uint32_t h[8], const uint8_t block[64]);
void virerura_sha1_compute(const uint8_t *data, size_t len, uint8_t out[20]);
// The caller must supply 41 bytes: 40 digits and the terminator. An array bound in a parameter is
// only documentation to the compiler, here and for the digest outputs above, so a shorter buffer
// is not rejected.
void virerura_sha1_hex(const uint8_t digest[20], char out[41]);
// Largest game file the launcher reads whole for hashing (larger files are sized only).
extern const uint64_t kLauncherRomReadCap;

// ---- Display, audio and system settings --------------------------------------------------
void launcher_model_set_view(LauncherModel *model, int view);
void launcher_model_open_config(LauncherModel *model, int player);
bool launcher_model_can_restore_defaults(const LauncherModel *model);
// Asking and acting are separate calls: this one belongs to the question, tracked by
// restore_confirm_open, and launcher_model_restore_defaults is the act itself.
void launcher_model_request_restore_defaults(LauncherModel *model);
void launcher_model_restore_defaults(LauncherModel *model);
void launcher_model_cancel_restore_defaults(LauncherModel *model);
void launcher_model_set_scale(LauncherModel *model, int n);
int launcher_model_cycle_scale(LauncherModel *model);
// Because the text sits in one static buffer, two results of this function held at the same time
// show the same, later text. Copy the first before calling again. The other label functions follow
// the same rule.
const char *launcher_model_scale_label(const LauncherModel *model);
void launcher_model_set_fullscreen(LauncherModel *model, int mode);
void launcher_model_cycle_fullscreen(LauncherModel *model);
void launcher_model_toggle_fullscreen(LauncherModel *model);
const char *launcher_model_fullscreen_label(const LauncherModel *model);
void launcher_model_toggle_filter(LauncherModel *model);
void launcher_model_cycle_scaling_filter(LauncherModel *model);
const char *launcher_model_scaling_filter_label(const LauncherModel *model);
void launcher_model_toggle_widescreen(LauncherModel *model);
void launcher_model_toggle_adaptive_view(LauncherModel *model);
void launcher_model_cycle_view_mode(LauncherModel *model);
const char *launcher_model_view_mode_label(const LauncherModel *model);
void launcher_model_cycle_aspect(LauncherModel *model);
bool launcher_model_aspect_offered(const LauncherModel *model, int kind);
const char *launcher_model_aspect_label(const LauncherModel *model);
void launcher_model_cycle_display_layout(LauncherModel *model);
const char *launcher_model_display_layout_label(const LauncherModel *model);
// The step is signed, so one function serves both the minus and the plus button. The volume and
// deadzone delta functions work the same way.
void launcher_model_ws_cells_delta(LauncherModel *model, int delta);
const char *launcher_model_ws_cells_label(const LauncherModel *model);
void launcher_model_cycle_freq(LauncherModel *model);
const char *launcher_model_freq_label(const LauncherModel *model);
// The line under the sample rate when the chosen rate is below 44,100 Hz: the sound device
// runs at its own rate, never below it, so that is the rate the game is heard at; null for
// 44,100 Hz and above and for a rate the row does not offer.
const char *launcher_model_freq_note(const LauncherModel *model);
void launcher_model_volume_delta(LauncherModel *model, int delta);
void launcher_model_cycle_window_size(LauncherModel *model);
const char *launcher_model_window_size_label(const LauncherModel *model);
void launcher_model_set_renderer(LauncherModel *model, int index);
void launcher_model_toggle_renderer(LauncherModel *model);
// The bound for the index given to launcher_model_set_renderer and
// launcher_model_renderer_label_at: with a count of 3, valid indexes are 0, 1 and 2. Names exist
// both in the model and in the profile, and taking the bound from here spares callers the choice.
int launcher_model_renderer_count(const LauncherModel *model);
const char *launcher_model_renderer_label_at(const LauncherModel *model, int index);
const char *launcher_model_renderer_label(const LauncherModel *model);
void launcher_model_set_vsync(LauncherModel *model, int mode);
void launcher_model_cycle_vsync(LauncherModel *model);
void launcher_model_toggle_vsync(LauncherModel *model);
const char *launcher_model_vsync_label(const LauncherModel *model);
void launcher_model_cycle_supersampling(LauncherModel *model);
const char *launcher_model_supersampling_label(const LauncherModel *model);
void launcher_model_cycle_aa(LauncherModel *model);
const char *launcher_model_aa_label(const LauncherModel *model);
void launcher_model_toggle_texture_filter(LauncherModel *model);
const char *launcher_model_texture_filter_label(const LauncherModel *model);
void launcher_model_cycle_fmv_filter(LauncherModel *model);
const char *launcher_model_fmv_filter_label(const LauncherModel *model);
void launcher_model_set_shader_path(LauncherModel *model, const char *path);
void launcher_model_clear_shader_path(LauncherModel *model);
// Returns an int where most toggles return nothing, and by the rule of this header that is 0 for a
// null model. launcher_model_toggle_turbo_loads is another such toggle.
int launcher_model_toggle_geometry_correction(LauncherModel *model);
bool launcher_model_geometry_correction_inert(const LauncherModel *model);
void launcher_model_toggle_perspective_texturing(LauncherModel *model);
void launcher_model_cycle_screen_kind(LauncherModel *model);
const char *launcher_model_screen_kind_label(const LauncherModel *model);
void launcher_model_toggle_frame_interp(LauncherModel *model);
void launcher_model_cycle_interp_fps(LauncherModel *model);
const char *launcher_model_interp_fps_label(const LauncherModel *model);
void launcher_model_toggle_spu_hq(LauncherModel *model);
void launcher_model_toggle_rewind_enabled(LauncherModel *model);
void launcher_model_cycle_rewind_depth(LauncherModel *model);
void launcher_model_cycle_rewind_interval(LauncherModel *model);
const char *launcher_model_rewind_depth_label(const LauncherModel *model);
const char *launcher_model_rewind_interval_label(const LauncherModel *model);
void launcher_model_toggle_skip_fmv(LauncherModel *model);
int launcher_model_toggle_turbo_loads(LauncherModel *model);
void launcher_model_toggle_frame_blend(LauncherModel *model);
void launcher_model_toggle_affine_filter(LauncherModel *model);
void launcher_model_set_run_ahead(LauncherModel *model, int n);
void launcher_model_toggle_integer_scale(LauncherModel *model);
void launcher_model_cycle_language(LauncherModel *model);
const char *launcher_model_language_label(const LauncherModel *model);
void launcher_model_cycle_deadzone_pct(LauncherModel *model);
const char *launcher_model_deadzone_pct_label(const LauncherModel *model);
// The device is given by name rather than by its position in audio_devices, so a list that comes
// back in another order does not change which device is meant.
void launcher_model_set_audio_device(LauncherModel *model, const char *name);
const char *launcher_model_audio_device_label(const LauncherModel *model);

// ---- Input sources and captures ----------------------------------------------------------
void launcher_model_set_source(LauncherModel *model, int player, int source, uint32_t instance_id,
                               const char *name, const char *guid);
void launcher_model_cycle_player_src(LauncherModel *model, int player);
void launcher_model_set_mouse_source(LauncherModel *model, int on);
void launcher_model_set_pad_mode(LauncherModel *model, int player, int mode);
int launcher_model_active_button_count(const LauncherModel *model, int player);
void launcher_model_set_deadzone(LauncherModel *model, int player, int value);
void launcher_model_deadzone_delta(LauncherModel *model, int player, int delta);
void launcher_model_set_mouse_sensitivity(LauncherModel *model, float value);
void launcher_model_toggle_mouse_invert_x(LauncherModel *model);
void launcher_model_toggle_mouse_invert_y(LauncherModel *model);
void launcher_model_set_mouse_bind(LauncherModel *model, int button, int action);
void launcher_model_set_gyro_sensitivity(LauncherModel *model, float value);
void launcher_model_request_skip_toggle(LauncherModel *model);
void launcher_model_skip_confirm(LauncherModel *model);
void launcher_model_skip_cancel(LauncherModel *model);
const char *launcher_model_player_src_label(const LauncherModel *model, int player);
// Reports back through an int, whereas the slot, pad, map-all and assist variants return nothing.
// After those, the capture fields of the model are the place to look for the state.
int launcher_model_begin_capture(LauncherModel *model, int button);
void launcher_model_begin_capture_slot(LauncherModel *model, int button, int slot);
void launcher_model_begin_pad_capture(LauncherModel *model, int button);
void launcher_model_begin_map_all(LauncherModel *model);
void launcher_model_map_all_advance(LauncherModel *model);
void launcher_model_begin_assist_capture(LauncherModel *model, int action, int pad);
// Takes a scancode, while the pad variant below takes a pad code. Both are plain ints, so passing
// one to the other compiles and binds the wrong input.
void launcher_model_set_captured_key(LauncherModel *model, int scancode);
void launcher_model_set_captured_pad(LauncherModel *model, int pad_code);
void launcher_model_cancel_capture(LauncherModel *model);
void launcher_model_reset_player_bindings(LauncherModel *model, int player);
void launcher_model_reset_assist_bindings(LauncherModel *model);
void launcher_model_begin_hk_capture(LauncherModel *model, int hotkey);
void launcher_model_cancel_hk_capture(LauncherModel *model);
void launcher_model_begin_camera_capture(LauncherModel *model, int action);
void launcher_model_cancel_camera_capture(LauncherModel *model);
const char *launcher_button_name(int index);
const char *launcher_hotkey_name(int index);
const char *launcher_view_name(int index);
// Pad code of one assist-capture input: an axis (100 + 2 x axis + positive) or a set of
// held buttons (button + 1 for one, 1000 + mask for several); 0 when refused.
int launcher_pad_code_for_axis(int axis, int value);
int launcher_pad_code_for_buttons(uint32_t held_mask, int back_button);

// ---- Build jobs -------------------------------------------------------------------------
void launcher_model_start_prepare_disc(LauncherModel *model, const char *path);
void launcher_model_start_rebuild(LauncherModel *model);
void launcher_model_begin_rebuild_locked(LauncherModel *model);
void launcher_model_request_pgo_optimize(LauncherModel *model);
void launcher_model_pgo_confirm_cancel(LauncherModel *model);
void launcher_model_pgo_confirm_accept(LauncherModel *model);
void launcher_model_request_fmv_timing_optimize(LauncherModel *model);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel *model);
void launcher_model_fmv_timing_confirm_accept(LauncherModel *model);
bool launcher_model_can_advance_toolchain(const LauncherModel *model);
void launcher_model_skip_toolchain_update(LauncherModel *model);
void launcher_model_start_ensure_toolchain(LauncherModel *model);
// The start functions return nothing, so the outcome of a job cannot be read from them. This call
// is the polling half, and the job and status fields of the model carry what the page shows.
void launcher_model_poll_prepare_disc(LauncherModel *model);
void launcher_model_finish_setup(LauncherModel *model);

}  // extern "C"
