// The part of the launcher model that the media, BIOS, setup, option and patch
// functions work on.
//
// Every field carries the name it has in `LauncherModel` (and, under `settings`, in
// the settings block), so these functions read the same whether they are handed this
// record or the whole model. The few calls that leave this group of functions (the
// ROM setter, the prepare job, the bind layer's Zapper setter, the toolchain check)
// go through `hooks`; a null hook does nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// One disc of a multi-disc set as the app info declares it.
struct VantorLauncherCDisc {
  int number;                // 0 or less: the position + 1
  const char *label;         // may be null or empty
  const char *default_path;  // may be null or empty
};

// Memory-card inspection record, filled by the host (zeroed before the call).
struct LauncherMemcardInspection {
  int32_t formatted;
  int32_t reserved;
  uint8_t blocks_in_use[15];
};

// BIOS verification record, filled by the host (zeroed before the call).
struct LauncherBiosVerification {
  int32_t ok;
  int32_t warning;
  char status[160];
  int32_t needs_rebuild;
};

// Transfer pak cartridge inspection record, filled by the host (zeroed before the call).
struct LauncherTpakInfo {
  int32_t reserved;
  char title[96];
  char trainer_name[32];
  char trainer_id[16];
  int32_t kind;
};

typedef int (*LauncherSbiPairFn)(const char *disc_path, const char *sbi_path, char *out_path, size_t out_size,
                                 char *message, size_t message_size);
typedef int (*LauncherMemcardInspectFn)(const char *path, LauncherMemcardInspection *record);
typedef int (*LauncherBiosVerifyFn)(const char *path, LauncherBiosVerification *record);
typedef int (*LauncherTpakInspectFn)(const char *rom_path, const char *save_path, LauncherTpakInfo *record);
typedef void (*LauncherSetupDiscSetFn)(void *user, const char *const *paths, int count, const char *bios_path);
typedef void (*LauncherSetupMediaFn)(void *user, const char *rom_path, const char *bios_path, const char *extra);

// The console profile fields these functions read.
struct LauncherSliceProfile {
  const char *id;
  int disc_based;
};

// Settings-block fields (same names as in the settings block).
struct LauncherSliceSettings {
  int multitap_enabled;
  int multitap_analog;
  int stylus_state;
  char tpak_rom_path[4][512];
  char tpak_save_path[4][512];
  int tpak_enabled[4];
  int msu1_enabled;
  char msu1_dir[512];
  char solar_zip[16];
  char solar_country[8];
  int solar_source;
  int solar_manual_step;
  int solar_full_sun;
  int hdpack_enabled;
  char hdpack_dir[512];
  char memcard_path[2][512];
  int memcard_enabled[2];
  char bios_path[512];
  int rom_patch_enabled;
  char rom_patch_path[512];
  char rom_patch_source_path[512];
  char rom_patch_output_sha1[41];
  char rom_patch_output_crc32[9];
};

struct LauncherModelSlice;

struct LauncherSliceHooks {
  void *user;
  // launcher_model_set_rom: choose, size, hash and verify a ROM or disc image.
  void (*set_rom)(LauncherModelSlice *m, const char *path);
  // launcher_model_start_prepare_disc: start the prepare job on a path.
  void (*start_prepare_disc)(LauncherModelSlice *m, const char *path);
  // The bind layer's Zapper setter (stores both flags in the NES bind file).
  void (*zapper_set)(LauncherModelSlice *m, int mouse, int crosshair);
};

struct LauncherModelSlice {
  LauncherSliceSettings settings;
  LauncherSliceHooks hooks;

  // Profile and players.
  const LauncherSliceProfile *profile;
  int player_count;
  int config_player;
  uint8_t offer_pad_modes;
  int default_pad_mode;

  // Other consoles' options.
  uint8_t offer_virtual_stylus;
  int tpak_port_count;
  LauncherTpakInspectFn tpak_callback;
  LauncherTpakInfo tpak_info[4];
  uint8_t tpak_info_valid[4];
  uint8_t offer_solar;
  uint8_t offer_hd_pack;
  uint8_t offer_zapper;
  uint8_t zapper_mouse_aim;
  uint8_t zapper_crosshair;

  // ROM selection (filled by the ROM check).
  uint8_t rom_loaded;
  char rom_path[512];
  char rom_sha1[41];
  char rom_size_label[48];
  int has_expected_crc32;
  int sha256_count;
  int sha1_count;
  uint8_t crc32_match;
  uint8_t sha256_match;
  uint8_t sha1_match;
  int verify_state;  // disc identification: 0 and 3 block Play
  int tracks_ok;

  // ROM patch and MSU-1 patch.
  uint8_t rom_patch_supported;
  const char *rom_patch_note;
  const char *patch_cache_dir;
  const char *expected_patched_sha1;
  uint8_t msu1_patch_supported;
  const char *msu1_patch_path;
  char rom_patch_status[256];
  char patched_rom_path[512];
  char patched_rom_sha1[41];
  uint8_t msu1_patch_pending;
  uint8_t msu1_patch_applied;

  // Disc sets.
  const VantorLauncherCDisc *disc_set;
  int disc_count;
  int disc_selected;
  char disc_paths[8][512];
  char disc_labels[8][32];
  char disc_status[256];
  LauncherSbiPairFn sbi_pair_callback;

  // Memory cards.
  uint16_t memcard_used_mask[2];
  uint8_t memcard_fresh[2];
  uint8_t memcard_valid[2];
  uint8_t memcard_inspected[2];
  LauncherMemcardInspectFn memcard_inspect;

  // BIOS.
  uint8_t bios_required;
  LauncherBiosVerifyFn bios_verify;
  uint8_t bios_ok;
  uint8_t bios_status_warning;
  uint8_t bios_needs_rebuild;
  char bios_status[256];
  uint8_t bios_confirm_open;
  char bios_candidate_path[512];
  uint8_t bios_regen_pending;
  uint8_t bios_change_uncommitted;
  char bios_previous_path[512];
  uint8_t bios_play_prompt_open;

  // First-run setup.
  uint8_t setup_wizard_available;
  uint8_t setup_wizard_open;
  uint8_t setup_job_running;
  uint8_t setup_build_required;
  uint8_t toolchain_offered;
  uint8_t toolchain_ready;
  uint8_t toolchain_step_done;
  int (*toolchain_installed)(LauncherModelSlice *m);
  const void *prepare_callback;           // presence only
  const void *prepare_progress_callback;  // presence only
  uint8_t build_ready;
  uint8_t netplay_enabled;
  const char *relaunch_exe_path;
  int launcher_result;
  void *setup_callback_user_data;
  LauncherSetupDiscSetFn setup_disc_set_callback;
  LauncherSetupMediaFn setup_media_callback;

  // Password and battery save.
  const char *password_text_path;
  const char *password_label;
  const char *password_record_path;
  const char *password_label_override;
  int password_file_min_size;
  int password_record_offset;
  char password_text[128];
  const char *save_path;
};

// Bounded copy that always terminates (a null source copies the empty text).
void lms_copy_str(char *dst, size_t cap, const char *src);
// The calls that leave this group (each does nothing without its hook).
void lms_set_rom(LauncherModelSlice *m, const char *path);
void lms_start_prepare_disc(LauncherModelSlice *m, const char *path);
// True when path is non-empty and names a file that opens for reading.
bool lms_file_readable(const char *path);
