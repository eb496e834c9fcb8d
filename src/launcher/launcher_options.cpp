// The other consoles' option groups: multitap, stylus, transfer pak, MSU-1, solar sensor,
// HD pack and Zapper, each available, enabled and toggled.
#include "launcher/launcher_options.h"

#include <cstring>

#include "launcher/launcher_binds.h"

namespace {

// Tolerates a missing profile or id but not a null model, so callers must test m first.
bool is_psx(const LauncherModel *m) {
  return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0;
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Copies src without the spaces and tabs at its ends, cut to fit: "  AB " gives "AB". A null src
// gives an empty string. cap must be at least 1, or cap - 1 wraps. memmove lets src lie inside
// dst.
void copy_trimmed(char *dst, size_t cap, const char *src) {
  if (!src) src = "";
  while (*src == ' ' || *src == '\t') ++src;
  size_t n = std::strlen(src);
  while (n > 0 && (src[n - 1] == ' ' || src[n - 1] == '\t')) --n;
  if (n >= cap) n = cap - 1;
  std::memmove(dst, src, n);
  dst[n] = '\0';
}

// Guards every transfer pak call. Ports stop at 4 even if tpak_port_count is larger.
bool port_ok(const LauncherModel *m, int port) {
  return m && port >= 0 && port < m->tpak_port_count && port < 4;
}

// Refreshes what is known about a port's cartridge after a path changed. The old record is cleared
// first, so a missing callback, an empty ROM path or a failed read leaves the port marked invalid
// and not showing the previous game.
void tpak_inspect(LauncherModel *m, int port) {
  std::memset(&m->tpak_info[port], 0, sizeof m->tpak_info[port]);
  m->tpak_info_valid[port] = 0;
  const char *rom = m->settings.tpak_rom_path[port];
  if (!m->tpak_callback || !rom[0]) return;
  const char *save = m->settings.tpak_save_path[port][0] ? m->settings.tpak_save_path[port] : nullptr;
  VantorLauncherCTpakInfo record;
  std::memset(&record, 0, sizeof record);
  if (m->tpak_callback(rom, save, &record)) {
    // The callback fills these buffers, so the last byte of each is set to zero before the record
    // is kept; a text that fills its buffer would otherwise have no end.
    record.title[sizeof record.title - 1] = '\0';
    record.trainer_name[sizeof record.trainer_name - 1] = '\0';
    record.trainer_id[sizeof record.trainer_id - 1] = '\0';
    m->tpak_info[port] = record;
    m->tpak_info_valid[port] = 1;
  }
}

void zapper_store(LauncherModel *m) {
  launcher_binds_set_zapper(LAUNCHER_ZAPPER_MOUSE_AIM, m->zapper_mouse_aim);
  launcher_binds_set_zapper(LAUNCHER_ZAPPER_CROSSHAIR, m->zapper_crosshair);
}

}  // namespace

int launcher_model_multitap_available(const LauncherModel *m) {
  return (m && m->player_count >= 3 && is_psx(m)) ? 1 : 0;
}

int launcher_model_multitap_enabled(const LauncherModel *m) {
  return (launcher_model_multitap_available(m) && m->settings.multitap_enabled != 0) ? 1 : 0;
}

// Switching off can hide the player being configured, so the selection is pulled back: with four
// players and config_player 3, the limit drops to 2 and config_player becomes 1.
void launcher_model_toggle_multitap(LauncherModel *m) {
  if (!launcher_model_multitap_available(m)) return;
  m->settings.multitap_enabled = m->settings.multitap_enabled ? 0 : 1;
  const int limit = m->settings.multitap_enabled ? (m->player_count < 8 ? m->player_count : 8) : 2;
  if (m->config_player >= limit) m->config_player = limit - 1;
}

// Between 1 and 8, also for a null model. On "psx" with more than two players, only 2 are shown
// while the multitap is off.
int launcher_model_visible_player_count(const LauncherModel *m) {
  if (!m) return 1;
  const int n = clamp(m->player_count, 1, 8);
  if (is_psx(m) && n > 2 && !m->settings.multitap_enabled) return 2;
  return n;
}

// Does not depend on the multitap being switched on, only on the player count, the profile and the
// pad modes.
int launcher_model_multitap_analog_available(const LauncherModel *m) {
  return (m && m->player_count >= 3 && is_psx(m) && (m->offer_pad_modes || m->default_pad_mode != 2)) ? 1 : 0;
}

int launcher_model_multitap_analog_enabled(const LauncherModel *m) {
  return (launcher_model_multitap_analog_available(m) && m->settings.multitap_analog != 0) ? 1 : 0;
}

void launcher_model_toggle_multitap_analog(LauncherModel *m) {
  if (!launcher_model_multitap_analog_available(m)) return;
  m->settings.multitap_analog = m->settings.multitap_analog ? 0 : 1;
}

int launcher_model_virtual_stylus_available(const LauncherModel *m) {
  return (m && m->offer_virtual_stylus) ? 1 : 0;
}

// A stylus_state of 0 counts as on; only a negative value is off. The toggle stores -1 or 1, so 0
// is left behind after the first use.
int launcher_model_virtual_stylus_enabled(const LauncherModel *m) {
  return (launcher_model_virtual_stylus_available(m) && m->settings.stylus_state >= 0) ? 1 : 0;
}

void launcher_model_toggle_virtual_stylus(LauncherModel *m) {
  if (!launcher_model_virtual_stylus_available(m)) return;
  m->settings.stylus_state = m->settings.stylus_state >= 0 ? -1 : 1;
}

void launcher_model_set_tpak_rom(LauncherModel *m, int port, const char *path) {
  if (!port_ok(m, port)) return;
  copy_str(m->settings.tpak_rom_path[port], sizeof m->settings.tpak_rom_path[port], path);
  // Choosing a ROM also switches the pak on, even if it was switched off before; an empty path
  // leaves the switch as it is.
  if (m->settings.tpak_rom_path[port][0]) m->settings.tpak_enabled[port] = 1;
  tpak_inspect(m, port);
}

void launcher_model_set_tpak_save(LauncherModel *m, int port, const char *path) {
  if (!port_ok(m, port)) return;
  copy_str(m->settings.tpak_save_path[port], sizeof m->settings.tpak_save_path[port], path);
  // The callback takes the ROM and the save together, so a new save means reading the port again.
  tpak_inspect(m, port);
}

void launcher_model_clear_tpak(LauncherModel *m, int port) {
  if (!port_ok(m, port)) return;
  m->settings.tpak_rom_path[port][0] = '\0';
  m->settings.tpak_save_path[port][0] = '\0';
  // 0 means no explicit choice, and with the ROM path now empty the pak reads as off.
  m->settings.tpak_enabled[port] = 0;
  std::memset(&m->tpak_info[port], 0, sizeof m->tpak_info[port]);
  m->tpak_info_valid[port] = 0;
}

// The stored state has three forms: positive is on, negative is off, and 0 follows the ROM path,
// on when one is set.
int launcher_model_tpak_enabled(const LauncherModel *m, int port) {
  if (!port_ok(m, port)) return 0;
  const int state = m->settings.tpak_enabled[port];
  if (state > 0) return 1;
  if (state < 0) return 0;
  return m->settings.tpak_rom_path[port][0] ? 1 : 0;
}

void launcher_model_toggle_tpak(LauncherModel *m, int port) {
  if (!port_ok(m, port)) return;
  // Flips the effective state, not the stored one: 0 with a ROM set counts as on and becomes -1,
  // while 0 without a ROM becomes 1.
  m->settings.tpak_enabled[port] = launcher_model_tpak_enabled(m, port) ? -1 : 1;
}

void launcher_model_toggle_msu1(LauncherModel *m) {
  if (!m || m->msu1_patch_supported != 1) return;
  // Any non-zero value counts as on here, so it turns to 0.
  m->settings.msu1_enabled = m->settings.msu1_enabled == 0 ? 1 : 0;
}

void launcher_model_set_msu1_dir(LauncherModel *m, const char *path) {
  if (!m) return;
  copy_str(m->settings.msu1_dir, sizeof m->settings.msu1_dir, path);
}

void launcher_model_set_solar_zip(LauncherModel *m, const char *text) {
  if (!m || !m->offer_solar) return;
  copy_trimmed(m->settings.solar_zip, sizeof m->settings.solar_zip, text);
}

void launcher_model_set_solar_country(LauncherModel *m, const char *text) {
  if (!m || !m->offer_solar) return;
  copy_trimmed(m->settings.solar_country, sizeof m->settings.solar_country, text);
}

void launcher_model_set_solar_source(LauncherModel *m, int value) {
  if (!m || !m->offer_solar) return;
  m->settings.solar_source = value != 0 ? 1 : 0;
}

void launcher_model_set_solar_manual_step(LauncherModel *m, int value) {
  if (!m || !m->offer_solar) return;
  // Values outside 0 to 8 are moved to the nearest end, so 12 is stored as 8.
  m->settings.solar_manual_step = clamp(value, 0, 8);
}

void launcher_model_set_solar_full_sun(LauncherModel *m, int value) {
  if (!m || !m->offer_solar) return;
  // Kept within 300 to 1200: 100 becomes 300 and 5000 becomes 1200.
  m->settings.solar_full_sun = clamp(value, 300, 1200);
}

void launcher_model_toggle_hdpack(LauncherModel *m) {
  if (!m || m->offer_hd_pack != 1) return;
  m->settings.hdpack_enabled = m->settings.hdpack_enabled == 0 ? 1 : 0;
}

// Stores the folder whether or not an HD pack is offered, and does not change hdpack_enabled.
void launcher_model_set_hdpack_dir(LauncherModel *m, const char *path) {
  if (!m) return;
  copy_str(m->settings.hdpack_dir, sizeof m->settings.hdpack_dir, path);
}

void launcher_model_toggle_zapper_mouse(LauncherModel *m) {
  if (!m || m->offer_zapper != 1) return;
  m->zapper_mouse_aim = m->zapper_mouse_aim ? 0 : 1;
  // zapper_store passes on both options, so the crosshair value in the model must be current too,
  // although only the mouse aim changed.
  zapper_store(m);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel *m) {
  if (!m || m->offer_zapper != 1) return;
  m->zapper_crosshair = m->zapper_crosshair ? 0 : 1;
  zapper_store(m);
}
