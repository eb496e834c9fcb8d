// Bind layer: chooses the bind store of the console profile, keeps the labels the pages
// draw and writes every change at once. The SNES keyboard store, the SNES gamepad
// mapping and the hotkeys live here; the stores of the other consoles join the dispatch
// through their own modules.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/virerura_keybinds.h"

namespace {

std::string g_launcher_config_path;
std::string g_launcher_keybinds_path;

constexpr int kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
constexpr int kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

const char *ProfileId(const LauncherModel *m) { return (m && m->profile && m->profile->id) ? m->profile->id : ""; }
bool IdIs(const LauncherModel *m, const char *id) { return std::strcmp(ProfileId(m), id) == 0; }

// Profiles whose keys live in their own bind files (not the SNES keyboard store).
bool HasOwnStore(const LauncherModel *m) {
  static const char *const kIds[] = {"psx", "n64", "nes", "genesis", "gb", "gbc"};
  for (const char *id : kIds)
    if (IdIs(m, id)) return true;
  return false;
}

void Label(char dst[32], const char *text) { copy_str(dst, 32, text); }

// Key names (config.ini "KeyMap"): value after '=', cut at '#', trailing blanks removed.
void LoadHotkeyLabels(LauncherModel *m) {
  for (int i = 0; i < 16; ++i) Label(m->hotkey_label[i], kHotkeyDef[i]);
  size_t len = 0;
  char *text = read_whole(launcher_config_path(), &len);
  if (!text) return;
  bool in = false;
  char *save = nullptr;
  for (char *line = strtok_r(text, "\n", &save); line; line = strtok_r(nullptr, "\n", &save)) {
    while (*line == ' ' || *line == '\t') ++line;
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\t' || line[n - 1] == '\r')) line[--n] = '\0';
    if (!*line || *line == '#') continue;
    if (*line == '[') {
      char *close = std::strchr(line, ']');
      const size_t nl = close ? static_cast<size_t>(close - line - 1) : n - 1;
      in = nl == 6 && strncasecmp(line + 1, "KeyMap", 6) == 0;
      continue;
    }
    if (!in) continue;
    char *eq = std::strchr(line, '=');
    if (!eq) continue;
    size_t kl = static_cast<size_t>(eq - line);
    while (kl > 0 && (line[kl - 1] == ' ' || line[kl - 1] == '\t')) --kl;
    char *v = eq + 1;
    while (*v == ' ' || *v == '\t') ++v;
    if (char *hash = std::strchr(v, '#')) *hash = '\0';
    size_t vl = std::strlen(v);
    while (vl > 0 && (v[vl - 1] == ' ' || v[vl - 1] == '\t')) v[--vl] = '\0';
    for (int i = 0; i < 16; ++i) {
      if (std::strlen(kHotkeyKey[i]) == kl && strncasecmp(line, kHotkeyKey[i], kl) == 0) {
        Label(m->hotkey_label[i], v);
        break;
      }
    }
  }
  std::free(text);
}

}  // namespace

extern "C" {

const char *launcher_config_path(void) {
  return g_launcher_config_path.empty() ? "config.ini" : g_launcher_config_path.c_str();
}

const char *launcher_keybinds_path(void) { return g_launcher_keybinds_path.c_str(); }

int is_snes_profile(const LauncherModel *m) { return IdIs(m, "snes") ? 1 : 0; }
int is_n64_profile(const LauncherModel *m) { return IdIs(m, "n64") ? 1 : 0; }
int is_gb_profile(const LauncherModel *m) { return (IdIs(m, "gb") || IdIs(m, "gbc")) ? 1 : 0; }

const int *active_kb_index(const LauncherModel *m, int *out_count) {
  const bool gba = IdIs(m, "gba");
  if (out_count) *out_count = gba ? 10 : 12;
  return gba ? kGbaKbIndex : kKbIndexSnes;
}

void launcher_binds_load(LauncherModel *m, const char *config_path, const char *keybinds_path) {
  g_launcher_config_path = config_path ? config_path : "";
  g_launcher_keybinds_path = keybinds_path ? keybinds_path : "";
  if (!m) return;
  // The SNES keyboard store is always the one in the working directory, shared with the
  // host. Other consoles' stores are initialised by their modules.
  if (!HasOwnStore(m)) virerura_keybinds_init(nullptr);
  launcher_binds_refresh(m);
  LoadHotkeyLabels(m);
}

void launcher_binds_refresh(LauncherModel *m) {
  if (!m) return;
  for (int p = 1; p <= 8; ++p) reload_player_display(m, p);
}

void reload_player_display(LauncherModel *m, int player) {
  if (!m || HasOwnStore(m) || (player != 1 && player != 2)) return;
  const int pi = player - 1;
  int count = 0;
  const int *rows = active_kb_index(m, &count);
  for (int b = 0; b < count; ++b)
    Label(m->key_label[pi][b], scancode_label(static_cast<int>(virerura_keybinds_get_button(player, static_cast<unsigned>(rows[b])))));
  if (is_snes_profile(m)) {
    char controls[12][48];
    snes_gamepad_read_controls(pi, controls);
    for (int b = 0; b < 12; ++b) snes_gamepad_label(controls[b], m->pad_label[pi][b]);
  }
}

void launcher_binds_set_button(LauncherModel *m, int player, int button, int scancode) {
  if (!m || HasOwnStore(m) || (player != 1 && player != 2)) return;
  int count = 0;
  const int *rows = active_kb_index(m, &count);
  if (button < 0 || button >= count) return;
  virerura_keybinds_set_button(player, static_cast<unsigned>(rows[button]), scancode);
  virerura_keybinds_save();
  Label(m->key_label[player - 1][button], scancode_label(scancode));
}

void launcher_binds_set_pad_button(LauncherModel *m, int player, int button, int kind, int index, int direction) {
  if (!is_snes_profile(m) || (player != 1 && player != 2) || button < 0 || button >= 12) return;
  const char *name = "";
  if (kind == 1) {
    if (index < 0 || index > 14) return;
    name = kSnesPadButtonNames[index];
  } else if (kind == 2) {
    if (direction < 0) return;
    if (index == SDL_GAMEPAD_AXIS_LEFT_TRIGGER) name = "L2";
    else if (index == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) name = "R2";
    else return;
  } else if (kind != 0) {
    return;
  }
  const int pi = player - 1;
  char order[12][48];
  snes_gamepad_read_config_order(pi, order);
  copy_str(order[kSnesUiToGamepadConfig[button]], 48, name);
  snes_gamepad_write_config_order(pi, order);
  snes_gamepad_label(name, m->pad_label[pi][button]);
}

void launcher_binds_reset_player(LauncherModel *m, int player) {
  if (!m || HasOwnStore(m) || (player != 1 && player != 2)) return;
  virerura_keybinds_reset_player(player);
  virerura_keybinds_save();
  if (is_snes_profile(m)) snes_gamepad_reset_player(player - 1);
  reload_player_display(m, player);
}

void launcher_binds_set_hotkey(LauncherModel *m, int hotkey, int keycode, int modifiers) {
  if (!m || hotkey < 0 || hotkey > 15) return;
  char combo[96] = "";
  if (keycode != 0) {
    const char *name = SDL_GetKeyName(static_cast<SDL_Keycode>(keycode));
    if (name && name[0]) {
      std::snprintf(combo, sizeof combo, "%s%s%s%s", (modifiers & 0x00C0) ? "Ctrl+" : "",
                    (modifiers & 0x0300) ? "Alt+" : "", (modifiers & 0x0003) ? "Shift+" : "", name);
    }
  }
  char stored[64];
  copy_str(stored, sizeof stored, combo);
  launcher_ini_kv_write(launcher_config_path(), "KeyMap", kHotkeyKey[hotkey], stored);
  Label(m->hotkey_label[hotkey], stored[0] ? stored : "(unbound)");
}

}  // extern "C"
