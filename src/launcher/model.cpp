// Launcher model: initialisation from the app info and the settings block, and commit.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_disc.h"
#include "launcher/launcher_memcard.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_password.h"

namespace {

// Normalises before the value is narrowed to a byte: 256 stored directly in a uint8_t would become
// 0, while this gives 1. Negative values count as set too.
uint8_t Flag(int v) { return v != 0 ? 1 : 0; }
// Callers must pass lo <= hi. The counts used as "count - 1" below are therefore tested for being
// above zero first, since an empty list would give an upper bound of -1.
int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
// A NaN fails both comparisons and comes back unchanged, so callers test for "greater than zero"
// before they rely on the result.
float ClampF(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
bool OneOf(int v, std::initializer_list<int> list) {
  for (int x : list)
    if (x == v) return true;
  return false;
}

// Copies pointers, not the text or arrays behind them, so whatever the app info points to must
// stay alive as long as the model uses it. Expects a model that has just been zeroed, because
// fields it skips are left untouched. Counts that later bound loops over the model's arrays are
// clamped here, once.
void CopyApp(LauncherModel *m, const VantorLauncherCAppInfo *app) {
  m->title = app->title ? app->title : "Unknown Game";
  m->region = app->region ? app->region : "";
  m->console_name = app->console_name;
  m->widescreen_available = Flag(app->widescreen_available);
  m->msu1_patch_supported = Flag(app->msu1_patch_supported);
  m->msu1_help = app->msu1_help;
  m->msu1_patch_path = app->msu1_patch_path;
  m->save_path_set = app->save_path != nullptr;
  m->save_path = app->save_path;
  m->offer_solar = Flag(app->offer_solar);
  m->offer_integer_scale = Flag(app->offer_integer_scale);
  m->offer_hd_pack = Flag(app->offer_hd_pack);
  m->password_text_path = app->password_text_path;
  m->password_label = app->password_label;
  m->password_record_path = app->password_record_path;
  m->password_label_override = app->password_label_override;
  m->password_file_min_size = app->password_file_min_size;
  m->password_record_offset = app->password_record_offset;
  m->offer_zapper = Flag(app->offer_zapper);
  m->disc_info_callback = app->disc_info_callback;
  m->sbi_pair_callback = app->sbi_pair_callback;
  m->memcard_inspect = app->memcard_inspect;
  m->bios_verify = app->bios_verify;
  m->setup_media_callback = app->setup_media_callback;
  m->setup_disc_set_callback = app->setup_disc_set_callback;
  m->setup_callback_user_data = app->setup_callback_user_data;
  // Without offered setup jobs this whole group stays zero from the memset in launcher_model_init.
  // That includes setup_wizard_available, so step 20 is then skipped and the wizard stays closed.
  if (app->setup_jobs_offered) {
    m->prepare_callback = app->prepare_callback;
    m->prepare_progress_callback = app->prepare_progress_callback;
    m->rebuild_callback = app->rebuild_callback;
    m->pgo_callback = app->pgo_callback;
    m->fmv_timing_callback = app->fmv_timing_callback;
    m->prepare_button_label = app->prepare_button_label;
    m->prepare_description = app->prepare_description;
    m->prepare_step_title = app->prepare_step_title;
    m->prepare_running_text = app->prepare_running_text;
    m->prepare_done_text = app->prepare_done_text;
    m->rebuild_running_text = app->rebuild_running_text;
    m->rebuild_done_text = app->rebuild_done_text;
    m->pgo_running_text = app->pgo_running_text;
    m->pgo_done_text = app->pgo_done_text;
    m->fmv_timing_running_text = app->fmv_timing_running_text;
    m->fmv_timing_done_text = app->fmv_timing_done_text;
    m->prepare_needs_verified_media = Flag(app->prepare_needs_verified_media);
    m->rebuild_after_prepare = Flag(app->rebuild_after_prepare);
    m->restart_after_build = Flag(app->restart_after_build);
    m->setup_build_required = Flag(app->setup_build_required);
    m->toolchain_offered = Flag(app->toolchain_offered);
    m->toolchain_installed = app->toolchain_installed;
    m->toolchain_ensure = app->toolchain_ensure;
    m->toolchain_version = app->toolchain_version;
    m->setup_wizard_available = 1;
  }
  m->box_art_path = app->box_art_path;
  // Step 13 indexes the per-port arrays with this count, so it must not exceed 4 whatever the app
  // passes.
  m->tpak_port_count = Clamp(app->tpak_port_count, 0, 4);
  m->tpak_callback = app->tpak_callback;
  m->audio_devices = app->audio_devices;
  m->audio_device_count = app->audio_device_count;
  m->renderer_names = app->renderer_names;
  m->renderer_count = app->renderer_count;
  m->bindings_hidden = Flag(app->bindings_hidden);
  m->offer_mouse_source = Flag(app->offer_mouse_source);
  m->offer_gyro = Flag(app->offer_gyro);
  m->offer_scaling_filter = Flag(app->offer_scaling_filter);
  m->offer_affine_filter = Flag(app->offer_affine_filter);
  m->offer_frame_blend = Flag(app->offer_frame_blend);
  m->offer_run_ahead = Flag(app->offer_run_ahead);
  m->offer_shader = Flag(app->offer_shader);
  // Both conditions are folded into one flag, so an enabled flag implies that the netplay table
  // pointer is not null.
  m->netplay_enabled = Flag(app->netplay_enabled) && app->netplay != nullptr;
  m->netplay = app->netplay;
  m->mods_provider = app->mods_provider;
  m->rom_patch_supported = Flag(app->rom_patch_supported);
  m->rom_patch_note = app->rom_patch_note;
  m->patch_cache_dir = app->patch_cache_dir;
  m->expected_patched_sha1 = app->expected_patched_sha1;
  m->aspect_names = app->aspect_names;
  m->aspect_count = app->aspect_count;
  m->aspect_experimental = Flag(app->aspect_experimental);
  m->aspect_row_label = app->aspect_row_label;
  m->aspect_tooltip = app->aspect_tooltip;
  m->offer_adaptive_view = Flag(app->offer_adaptive_view);
  m->display_layout_names = app->display_layout_names;
  m->display_layout_count = app->display_layout_count;
  m->assist_tools_offered = Flag(app->assist_tools_offered);
  m->assist_description = app->assist_description;
  m->offer_virtual_stylus = Flag(app->offer_virtual_stylus);
  m->assist_bindings_offered = Flag(app->assist_bindings_offered);
  m->assist_action_names = app->assist_action_names;
  // Bounds the loop in step 6 that fills the assist keys and pad binds; a larger count would index
  // past what is meant to be there.
  m->assist_action_count = Clamp(app->assist_action_count, 0, 8);
  m->credits_text = app->credits_text;
  m->fixed_keys = app->fixed_keys;
  // A missing table forces the count to 0, so a loop over the count never touches the null
  // pointer.
  m->fixed_key_count = app->fixed_keys ? Clamp(app->fixed_key_count, 0, 64) : 0;
  m->skip_launcher_help = app->skip_launcher_help;
  m->rom_refusal_text = app->rom_refusal_text;
  // A minimum below 1 counts as unset and becomes 2, not 1. The next line then keeps the maximum
  // from falling under it: 0 and 0 give the range 2..2, 3 and 8 give 3..8, and 4 and 2 give 4..4.
  // Step 5 depends on this order of the bounds.
  m->fast_forward_min = app->fast_forward_min < 1 ? 2 : app->fast_forward_min;
  m->fast_forward_max = app->fast_forward_max > m->fast_forward_min ? app->fast_forward_max : m->fast_forward_min;
  // Zero means unset and gives 2 players, while a negative count is clamped to 1 and 12 becomes 8.
  // Step 11 may lower the result further to the profile's own limit.
  m->player_count = app->player_count == 0 ? 2 : Clamp(app->player_count, 1, 8);
  m->expected_crc32 = app->expected_crc32;
  m->has_expected_crc32 = app->has_expected_crc32;
  m->sha256_digests = app->sha256_digests;
  m->sha256_count = app->sha256_digests ? app->sha256_count : 0;
  m->sha1_hex_list = app->sha1_hex_list;
  m->sha1_count = app->sha1_count;
  m->offer_input_sources = Flag(app->offer_input_sources);
  m->offer_pad_modes = Flag(app->offer_pad_modes);
  m->default_pad_mode = Clamp(app->default_pad_mode, 0, 2);
  m->hide_controller_panel = Flag(app->hide_controller_panel);
  m->aspect_mask = app->aspect_mask;
  m->offer_window_size = Flag(app->offer_window_size);
  m->offer_renderer = Flag(app->offer_renderer);
  m->offer_supersampling = Flag(app->offer_supersampling);
  m->offer_antialiasing = Flag(app->offer_antialiasing);
  m->offer_texture_filter = Flag(app->offer_texture_filter);
  m->offer_fmv_filter = Flag(app->offer_fmv_filter);
  m->offer_screen_model = Flag(app->offer_screen_model);
  m->offer_frame_interpolation = Flag(app->offer_frame_interpolation);
  m->offer_spu_hq = Flag(app->offer_spu_hq);
  m->offer_rewind = Flag(app->offer_rewind);
  m->offer_vsync = Flag(app->offer_vsync);
  m->offer_skip_fmv = Flag(app->offer_skip_fmv);
  m->offer_perspective_textures = Flag(app->offer_perspective_textures);
  m->bios_required = Flag(app->bios_required);
  m->offer_deadzone = Flag(app->offer_deadzone);
  m->offer_identity = Flag(app->offer_identity);
  m->identity_text = app->identity_text;
  m->media_noun = app->media_noun ? app->media_noun : "ROM";
  m->language_labels = app->language_labels;
  m->language_count = app->language_count;

}

bool HasAspectList(const LauncherModel *m) { return m->aspect_names && m->aspect_count > 0; }

// Brings stored display settings into the range the app offers. It reads m->profile for the screen
// kinds, so it must run after step 11. Most settings are touched only when their option is
// offered, so a value for an option that is absent survives to the commit; display_layout is the
// exception and goes to 0 without a layout list.
void DisplayChecks(LauncherModel *m) {
  VantorLauncherCSettings &s = m->settings;
  if (HasAspectList(m)) {
    s.aspect_index = Clamp(s.aspect_index, 0, m->aspect_count - 1);
  } else if (m->aspect_mask != 0) {
    // Bit 1 of the mask permits index 1 and bit 2 permits index 2; index 0 needs no bit. A choice
    // that is not permitted falls back to a lower one: with mask 2 a stored 2 becomes 1, with mask
    // 4 a stored 1 becomes 0, and with mask 4 a stored 7 becomes 2.
    const bool has1 = (m->aspect_mask & 2u) != 0, has2 = (m->aspect_mask & 4u) != 0;
    if (s.aspect_index <= 0) s.aspect_index = 0;
    else if (s.aspect_index == 1) s.aspect_index = has1 ? 1 : 0;
    else s.aspect_index = has2 ? 2 : (has1 ? 1 : 0);
  }
  if (m->display_layout_names && m->display_layout_count > 0)
    s.display_layout = Clamp(s.display_layout, 0, m->display_layout_count - 1);
  else
    s.display_layout = 0;
  if (m->offer_window_size && !OneOf(s.window_width, {960, 1280, 1600, 1920})) s.window_width = 960;
  if (m->offer_supersampling) s.supersampling = Clamp(s.supersampling, 1, 4);
  if (m->offer_screen_model) {
    // The profile's own list decides how many kinds exist; without one, four are assumed, so the
    // index stays within 0..3.
    const int n = (m->profile && m->profile->screen_kind_names && m->profile->screen_kind_count > 0)
                      ? m->profile->screen_kind_count : 4;
    s.screen_kind = Clamp(s.screen_kind, 0, n - 1);
  }
  if (m->offer_texture_filter) s.texture_filter = s.texture_filter ? 1 : 0;
  // An out-of-range value goes to 4 rather than to the nearest bound, so a zeroed settings block
  // starts with 4 and not 1.
  if (m->offer_fmv_filter && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
  if (m->offer_renderer) {
    if (m->renderer_names && m->renderer_count > 0) {
      // Only an index outside the list is replaced. The first name containing "OpenGL" is then
      // chosen, with null entries skipped, and index 0 remains when no name matches. The search is
      // case-sensitive.
      if (s.renderer < 0 || s.renderer >= m->renderer_count) {
        s.renderer = 0;
        for (int i = 0; i < m->renderer_count; ++i) {
          if (m->renderer_names[i] && std::strstr(m->renderer_names[i], "OpenGL")) {
            s.renderer = i;
            break;
          }
        }
      }
    } else {
      // Without a name list the setting is a plain two-way switch, so any nonzero value becomes 1.
      s.renderer = s.renderer ? 1 : 0;
    }
  }
  // Zero is in the list, so it is kept as a valid choice and also serves as the fallback for a
  // rate that is not listed.
  if (m->offer_frame_interpolation && !OneOf(s.interp_fps, {0, 90, 120, 144, 165, 240})) s.interp_fps = 0;
  if (m->offer_vsync && (s.vsync_mode < 1 || s.vsync_mode > 3)) s.vsync_mode = 1;
  if (m->language_labels && m->language_count > 0) s.language = Clamp(s.language, 0, m->language_count - 1);
  if (m->offer_deadzone) {
    // Integer division rounds down to a step of 5 before the clamp: 23 becomes 20, 4 becomes 0 and
    // 58 becomes 55 and then 50. Entry 0 decides for both entries; the stored value of entry 1 is
    // overwritten.
    const int dz = Clamp(s.deadzone[0] / 5 * 5, 0, 50);
    s.deadzone[0] = s.deadzone[1] = dz;
  }
}

}  // namespace

extern "C" {

// Truncates to fit and leaves dst terminated whenever cap is above zero: "abcdef" with cap 4
// becomes "abc". A null src gives an empty string, which callers use for optional texts.
// Truncation counts bytes, so a multi-byte character can be cut in the middle.
void copy_str(char *dst, size_t cap, const char *src) {
  if (!dst || cap == 0) return;
  if (!src) {
    dst[0] = '\0';
    return;
  }
  size_t n = 0;
  while (n + 1 < cap && src[n]) {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = '\0';
}

// Folds only A to Z, so the result does not depend on the locale. A null argument matches nothing,
// not even another null.
bool lps_streq_ci(const char *a, const char *b) {
  if (!a || !b) return false;
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
    // The characters are already known to be equal here, so a terminator in one string means that
    // both end together; a mere prefix has failed the test above.
    if (!x) return true;
  }
}

// Never returns null, which lets launcher_model_init use the profile without a check. Names must
// match in full apart from case, so each accepted spelling needs its own row and the order of rows
// does not matter.
const LauncherSystemProfile *launcher_profile_for(const VantorLauncherCAppInfo *app) {
  if (!app) return &kSystemProfileSnes;
  static const struct {
    const char *name;
    const LauncherSystemProfile *profile;
  } kNames[] = {
      {"PLAYSTATION", &kSystemProfilePsx},
      {"SUPER NINTENDO", &kSystemProfileSnes},
      {"NINTENDO 64", &kSystemProfileN64},
      {"SEGA GENESIS", &kSystemProfileGenesis},
      {"GENESIS", &kSystemProfileGenesis},
      {"GAME BOY ADVANCE", &kSystemProfileGba},
      {"NINTENDO ENTERTAINMENT SYSTEM", &kSystemProfileNes},
      {"NINTENDO", &kSystemProfileNes},
      {"GAME BOY COLOR", &kSystemProfileGbc},
      {"GAME BOY", &kSystemProfileGb},
      {"NINTENDO DS", &kSystemProfileNds},
      {"MASTER SYSTEM", &kSystemProfileSmsgg},
      {"VIRTUAL BOY", &kSystemProfileVb},
  };
  if (app->console_name && app->console_name[0]) {
    for (const auto &n : kNames)
      if (lps_streq_ci(app->console_name, n.name)) return n.profile;
  }
  // Reached when the console name is empty or unknown. Any one of these options is then enough to
  // select the PSX profile; with none of them the SNES profile is used.
  if (app->offer_input_sources || app->offer_window_size || app->offer_renderer || app->offer_supersampling ||
      app->bios_required)
    return &kSystemProfilePsx;
  return &kSystemProfileSnes;
}

// Builds the model in an order that matters: app info first, because the settings checks use its
// ranges, then the settings, the profile and what depends on it, and last the ROM and BIOS state
// that decides about the wizard. A null app or null settings is accepted. The settings argument
// must not point into m itself, since the model is cleared before the block is copied.
void launcher_model_init(LauncherModel *m, const VantorLauncherCSettings *settings,
                         const VantorLauncherCAppInfo *app, const char *rom_path) {
  if (!m) return;
  // Later steps count on zero for everything they do not set, such as skipped callbacks, the lobby
  // name and the toolchain update flags. It also means a model in use loses all its state when
  // initialised again.
  std::memset(m, 0, sizeof *m);
  // 2. Game description.
  if (app) {
    CopyApp(m, app);
  } else {
    m->title = "Unknown Game";
    m->region = "";
    m->player_count = 2;
    m->media_noun = "ROM";
    m->fast_forward_min = m->fast_forward_max = 2;
  }
  // 3. Settings block.
  if (settings) std::memcpy(&m->settings, settings, sizeof m->settings);
  // Refers to the model's own copy, so the checks below never alter the caller's block; corrected
  // values reach it through launcher_model_commit.
  VantorLauncherCSettings &s = m->settings;
  // 4. Disc slot.
  lm_disc_init(m, app ? app->disc_set : nullptr, app ? app->disc_count : 0, s.disc_number);
  // 5. Settings checks.
  if (!OneOf(s.rewind_depth, {50, 100, 150, 200})) s.rewind_depth = 50;
  // Values off the list go to 15, so a zeroed block ends up with depth 50 and interval 15.
  if (!OneOf(s.rewind_interval, {1, 4, 8, 12, 15})) s.rewind_interval = 15;
  // A patch cannot stay enabled without a path to it.
  if (m->rom_patch_supported && !s.rom_patch_path[0]) {
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = '\0';
  }
  if (s.fast_forward_speed <= 0) s.fast_forward_speed = m->fast_forward_min;
  // The bounds are already in order here: CopyApp ensures it, and without app info both are 2.
  s.fast_forward_speed = Clamp(s.fast_forward_speed, m->fast_forward_min, m->fast_forward_max);
  // The source path and output hashes start empty on each init, so results held in the incoming
  // block are not taken over.
  s.rom_patch_source_path[0] = '\0';
  s.rom_patch_output_sha1[0] = '\0';
  s.rom_patch_output_crc32[0] = '\0';
  // 6. Assist defaults.
  if (app && app->default_assist_keys && app->default_assist_pad_binds) {
    // Both tables must be present and at least as large as the model's arrays, as they are copied
    // whole. A stored 0 counts as not set and takes the default, for offered actions only; other
    // stored binds are kept.
    std::memcpy(m->assist_key_defaults, app->default_assist_keys, sizeof m->assist_key_defaults);
    std::memcpy(m->assist_pad_defaults, app->default_assist_pad_binds, sizeof m->assist_pad_defaults);
    for (int i = 0; i < m->assist_action_count; ++i) {
      if (s.assist_keys[i] == 0) s.assist_keys[i] = m->assist_key_defaults[i];
      if (s.assist_pad_binds[i] == 0) s.assist_pad_binds[i] = m->assist_pad_defaults[i];
    }
  } else {
    // Without tables from the app, the binds as loaded become the defaults, so resetting to the
    // defaults would return to the state at start.
    std::memcpy(m->assist_key_defaults, s.assist_keys, sizeof m->assist_key_defaults);
    std::memcpy(m->assist_pad_defaults, s.assist_pad_binds, sizeof m->assist_pad_defaults);
  }
  // 7. Filters, frame blend, run-ahead.
  if (m->offer_scaling_filter) {
    s.linear_filter = s.linear_filter ? 1 : 0;
    // The linear filter wins when both are stored as on: sharp_fractional survives only while
    // linear_filter is 0.
    s.sharp_fractional = (s.sharp_fractional && s.linear_filter == 0) ? 1 : 0;
  }
  if (m->offer_frame_blend) s.frame_blend = s.frame_blend ? 1 : 0;
  if (m->offer_run_ahead) s.run_ahead = Clamp(s.run_ahead, 0, 4);
  // 8. Netplay defaults. The netplay table's own hooks (default name, server address,
  // lobby state) are asked by the netplay front end; without it the fields keep these.
  std::memset(&s.netplay_session, 0, sizeof s.netplay_session);
  copy_str(m->player_name_edit, sizeof m->player_name_edit, s.player_name);
  if (s.player_name[0]) {
    char name[64];
    copy_str(name, sizeof name, s.player_name);
    // A player named "Ann" gets "Ann's Lobby", cut to the buffer if needed. With an empty name the
    // lobby name stays empty instead of becoming "'s Lobby".
    std::snprintf(m->np_lobby_name, sizeof m->np_lobby_name, "%s's Lobby", name);
  }
  copy_str(m->np_port, sizeof m->np_port, "7777");
  copy_str(m->np_host_ip, sizeof m->np_host_ip, "Detecting...");
  copy_str(m->np_direct_ip, sizeof m->np_direct_ip, "127.0.0.1");
  copy_str(m->np_direct_port, sizeof m->np_direct_port, "7777");
  m->np_selected_lobby = -1;
  // This delay and the prediction below lie inside the ranges the lobby's setters clamp to, 2..20
  // and 2..16.
  m->np_input_delay = 6;
  m->np_input_prediction = 10;
  m->np_rollback = 1;
  // A hosted lobby needs at least two seats, so a single-player count of 1 still gives 2 here.
  m->np_host_max_players = m->player_count <= 0 ? 2 : Clamp(m->player_count, 2, 8);
  // 9. Defaults snapshot.
  if (app && app->defaults) {
    // The snapshot is kept as the app gave it; the checks in this function apply to m->settings
    // only.
    std::memcpy(&m->defaults, app->defaults, sizeof m->defaults);
    m->defaults_available = 1;
  }
  // 10. Adaptive view and memory-card switches.
  s.adaptive_view = (s.adaptive_view && m->offer_adaptive_view) ? 1 : 0;
  // Only a negative stored value switches a card off. Zero counts as unset and becomes 1, so a
  // zeroed block starts with both cards enabled.
  for (int i = 0; i < 2; ++i) s.memcard_enabled[i] = s.memcard_enabled[i] >= 0 ? 1 : 0;
  // 11. Profile.
  m->profile = launcher_profile_for(app);
  // A profile limit of zero or less means no further cap. Otherwise a count of 4 with a limit of 2
  // becomes 2.
  if (m->profile->max_players > 0) m->player_count = Clamp(m->player_count, 1, m->profile->max_players);
  // 12. Pad modes.
  if (m->offer_input_sources) {
    const LauncherSystemProfile *p = m->profile;
    // All eight slots are corrected, not just those within player_count, so no slot is left with
    // an invalid mode.
    for (int i = 0; i < 8; ++i) {
      // With no choice of mode on offer, the app's default replaces whatever was stored.
      if (!m->offer_pad_modes) {
        s.pad_mode[i] = m->default_pad_mode;
        continue;
      }
      if (p->pad_modes && p->pad_mode_count > 0) {
        bool found = false;
        for (int k = 0; k < p->pad_mode_count; ++k) found = found || p->pad_modes[k].id == s.pad_mode[i];
        // A stored id the profile does not list is replaced by the first listed one. Ids are
        // compared by value and need not equal their position in the list.
        if (!found) s.pad_mode[i] = p->pad_modes[0].id;
      } else {
        // Without a profile list, 0 becomes 1 first, and then input source 1 forces mode 2 over
        // any stored mode. The second test must come last for that to hold.
        if (s.pad_mode[i] == 0) s.pad_mode[i] = 1;
        if (s.input_source[i] == 1) s.pad_mode[i] = 2;
      }
    }
  }
  // 13. Transfer paks.
  for (int port = 0; port < m->tpak_port_count; ++port) {
    std::memset(&m->tpak_info[port], 0, sizeof m->tpak_info[port]);
    m->tpak_info_valid[port] = 0;
    if (m->tpak_callback && s.tpak_rom_path[port][0]) {
      // The callback receives these buffers as C strings, so both are terminated before the call.
      s.tpak_rom_path[port][511] = '\0';
      s.tpak_save_path[port][511] = '\0';
      // An empty save path is passed as null. The callback fills tpak_info, and its result alone
      // decides whether that entry counts as valid.
      m->tpak_info_valid[port] = Flag(m->tpak_callback(s.tpak_rom_path[port],
                                                       s.tpak_save_path[port][0] ? s.tpak_save_path[port] : nullptr,
                                                       &m->tpak_info[port]));
    }
  }
  // 14. Display checks.
  DisplayChecks(m);
  // 15. Mouse, gyro, widescreen cells.
  if (m->offer_mouse_source) {
    // A sensitivity that is not above zero marks mouse settings that were never set up, and the
    // negated test catches NaN as well. The whole group then gets its defaults together, including
    // the input source; otherwise only the sensitivity is clamped and the user's other choices
    // stay.
    if (!(s.mouse_sensitivity > 0.0f)) {
      s.input_source[0] = 1;
      s.mouse_enabled = 1;
      s.mouse_sensitivity = 0.06f;
      s.mouse_invert_x = 0;
      s.mouse_invert_y = 1;
      s.mouse_binds[0] = 0;
      s.mouse_binds[1] = 2;
      s.mouse_binds[2] = -1;
    } else {
      s.mouse_sensitivity = ClampF(s.mouse_sensitivity, 0.01f, 0.5f);
    }
  }
  // Zero, negative and NaN values become 1.0 instead of the lower bound 0.25, while 10 becomes 4.
  if (m->offer_gyro) s.gyro_sensitivity = s.gyro_sensitivity > 0.0f ? ClampF(s.gyro_sensitivity, 0.25f, 4.0f) : 1.0f;
  // Zero means unset and gives 8; other values are clamped, so -3 becomes 1 and 40 becomes 16.
  if (m->profile->ws_cells_offered) s.ws_cells = s.ws_cells == 0 ? 8 : Clamp(s.ws_cells, 1, 16);
  // Texts of the block that later code prints or compares are kept terminated.
  s.msu1_dir[sizeof s.msu1_dir - 1] = '\0';
  s.bios_path[sizeof s.bios_path - 1] = '\0';
  s.audio_device[sizeof s.audio_device - 1] = '\0';
  s.shader_path[sizeof s.shader_path - 1] = '\0';
  s.rom_patch_path[sizeof s.rom_patch_path - 1] = '\0';
  s.player_name[sizeof s.player_name - 1] = '\0';
  s.identity_name[sizeof s.identity_name - 1] = '\0';
  for (auto &g : s.pad_guid) g[sizeof g - 1] = '\0';
  // 16. ROM selection, memory cards and the password.
  launcher_model_set_rom(m, rom_path);
  lm_inspect_memcard(m, 0);
  lm_inspect_memcard(m, 1);
  launcher_model_password_reload(m);
  // 17. Page state.
  m->view = LAUNCHER_VIEW_HOME;
  m->launcher_result = LAUNCHER_RESULT_RUNNING;
  m->config_player = 0;
  m->setup_wizard_open = 0;
  // The toolchain step counts as done unless step 20 finds a reason to open it.
  m->toolchain_step_done = 1;
  m->toolchain_auto_download = 1;
  m->job_spinner = 0.0f;
  m->job_fraction = -1.0f;
  m->build_ready = 0;
  m->relaunch_exe_path[0] = '\0';
  // 18. Toolchain callbacks only with the toolchain step; BIOS status.
  if (!m->toolchain_offered) {
    // CopyApp takes these callbacks along with the setup jobs even when the toolchain is not
    // offered. Clearing them lets other code rely on a null test alone.
    m->toolchain_installed = nullptr;
    m->toolchain_ensure = nullptr;
    m->toolchain_version = nullptr;
  }
  // Must come before step 20, which reads the BIOS flags to decide whether the wizard opens.
  launcher_model_refresh_bios_status(m);
  // 20. Setup wizard.
  if (m->setup_wizard_available) {
    // Relies on the ROM selection of step 16. A size label of "--" counts as no ROM even when
    // rom_loaded is set.
    const bool no_rom = !m->rom_loaded || std::strcmp(m->rom_size_label, "--") == 0;
    // A BIOS that only needs a rebuild is not treated as missing, so it does not open the wizard
    // by itself.
    const bool bios_missing = m->bios_required && !m->bios_ok && !m->bios_needs_rebuild;
    m->setup_wizard_open = ((app && app->setup_open_at_start) || no_rom || bios_missing) ? 1 : 0;
    if (m->toolchain_offered) {
      // The callback gets the model itself, so this runs only after the ROM, BIOS and page state
      // are in place. Without a callback the toolchain counts as not ready.
      m->toolchain_ready = m->toolchain_installed ? Flag(m->toolchain_installed(m)) : 0;
      if (!m->toolchain_ready) {
        const char *missing = (app && app->toolchain_missing_text) ? app->toolchain_missing_text() : nullptr;
        // With no text available this passes null, and copy_str then leaves the message empty.
        copy_str(m->job_message, sizeof m->job_message, missing);
      } else if (m->toolchain_version) {
        char installed[64] = {0}, latest[64] = {0};
        const int update = m->toolchain_version(installed, latest);
        // The callback writes into fixed 64-byte buffers, so the last byte of each is forced to
        // zero before they are read as strings.
        installed[63] = latest[63] = '\0';
        copy_str(m->toolchain_installed_version, sizeof m->toolchain_installed_version, installed);
        copy_str(m->toolchain_latest_version, sizeof m->toolchain_latest_version, latest);
        if (update) m->toolchain_update_available = 1;
      }
      // An available update blocks the step just as a missing toolchain does, unless it was
      // skipped. With the wizard open that leaves the step undone; with the wizard closed it
      // counts as done regardless.
      const bool blocked = !m->toolchain_ready || (m->toolchain_update_available && !m->toolchain_update_skipped);
      m->toolchain_step_done = (m->setup_wizard_open && blocked) ? 0 : 1;
    }
  }
  // 21. Labels until the bind layer loads the real ones.
  static const char *const kDefaultKeyLabels[12] = {"Up", "Down", "Left", "Right", "X",     "Z",
                                                    "S",  "A",    "D",    "C",     "Enter", "RShift"};
  // At most 24 buttons get a label, whatever the profile says.
  const int buttons = m->profile ? (m->profile->button_count < 24 ? m->profile->button_count : 24) : 12;
  for (int b = 0; b < buttons; ++b) {
    // The default list has 12 entries, so the test keeps b inside it: buttons from 12 up start as
    // "(unbound)". Only the first player gets default key names.
    copy_str(m->key_label[0][b], 32, b < 12 ? kDefaultKeyLabels[b] : "(unbound)");
    copy_str(m->key_label[1][b], 32, "(unbound)");
    copy_str(m->pad_label[0][b], 32, "(unbound)");
    copy_str(m->pad_label[1][b], 32, "(unbound)");
  }
  for (auto &h : m->hotkey_label) h[0] = '\0';
}

// Copies the whole settings block without running the checks again, so code that edits m->settings
// must keep the values in range itself. With a null model or target nothing is written.
void launcher_model_commit(const LauncherModel *m, VantorLauncherCSettings *out) {
  if (!m || !out) return;
  std::memcpy(out, &m->settings, sizeof *out);
}

}  // extern "C"
