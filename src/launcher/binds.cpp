// Bind layer: chooses the bind store of the console profile (the SNES keyboard store and
// gamepad mapping, or the PSX, N64, NES, Genesis and Game Boy stores), keeps the labels
// the pages draw, writes every change at once and keeps the hotkeys in config.ini.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_bindstore.h"
#include "launcher/launcher_nes_gen_gb_binds.h"
#include "launcher/launcher_options.h"
#include "launcher/launcher_psx_n64_binds.h"
#include "launcher/virerura_keybinds.h"

namespace {

// An empty string means that no path was given, and the readers below then fall back to a default
// file name in the working directory.
std::string g_launcher_config_path;
std::string g_launcher_keybinds_path;

// Translates a button's position on the page into its row in the keyboard store: the page's first
// button is row 8, its fifth is row 0. The GBA table leaves out rows 2 and 3, so its positions
// shift from the seventh button on.
constexpr int kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
constexpr int kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

const char *ProfileId(const LauncherModel *m) { return (m && m->profile && m->profile->id) ? m->profile->id : ""; }
bool IdIs(const LauncherModel *m, const char *id) { return std::strcmp(ProfileId(m), id) == 0; }

void Label(char dst[32], const char *text) { copy_str(dst, 32, text); }

constexpr int kSourceGamepad = 2;
constexpr int kN64Keyboard = 0;
constexpr int kN64Gamepad = 1;

// The file a console's own bind store uses: the keybinds path when set, else the
// console's default file.
const char *StorePath(const LauncherModel *m) {
  // The pointer belongs to the global string and is good only until launcher_binds_load sets the
  // path again.
  if (!g_launcher_keybinds_path.empty()) return g_launcher_keybinds_path.c_str();
  if (IdIs(m, "n64")) return "input.cfg";
  if (IdIs(m, "genesis")) return "settings.ini";
  if (IdIs(m, "gb") || IdIs(m, "gbc")) return "runtime_prefs.ini";
  return "keybinds.ini";
}

// The same choice StorePath makes for the NES, for launcher_binds_set_zapper, which has no model
// to ask.
const char *NesPath() { return g_launcher_keybinds_path.empty() ? "keybinds.ini" : g_launcher_keybinds_path.c_str(); }

// The pad file's path is derived from the keyboard store's path on each call, so it follows a
// changed keybinds path without being stored anywhere.
std::string PsxPadPath(const LauncherModel *m) {
  char out[1024];
  vui_pad_binds_sibling_path(StorePath(m), "input.ini", out, sizeof out);
  return out;
}

std::string N64PadPath(const LauncherModel *m) {
  char out[1024];
  vui_n64_pad_binds_path(StorePath(m), out, sizeof out);
  return out;
}

// A key the game acts on by itself (the app info's fixed keys) is no button's key: binding
// it would make one press do both. Says which key and what it does in the page's notice.
bool RefuseFixedKey(LauncherModel *m, int scancode) {
  // Zero and negative codes name no key, so clearing a binding is never refused.
  if (scancode <= 0 || !m->fixed_keys) return false;
  for (int i = 0; i < m->fixed_key_count; ++i) {
    const VantorLauncherCFixedKey &k = m->fixed_keys[i];
    // Each fixed key carries a list of scancodes ended by 0; a null list simply matches nothing.
    for (const int *sc = k.scancodes; sc && *sc; ++sc) {
      if (*sc != scancode) continue;
      std::snprintf(m->bind_notice, sizeof m->bind_notice,
                    "%s is one of the game's own keys (%s: %s); the binding is unchanged, choose another key.",
                    scancode_label(scancode), k.keys ? k.keys : "", k.action ? k.action : "");
      return true;
    }
  }
  return false;
}

// The notice of a key change keybinds.ini could not take: the store's reason and what the
// page still shows.
void NotSaved(LauncherModel *m, const char *kept) {
  // The second argument completes the sentence: "binding is unchanged" ends the notice with "The
  // binding is unchanged."
  std::snprintf(m->bind_notice, sizeof m->bind_notice, "%s The %s.", virerura_keybinds_save_note(), kept);
}

// The bare word "Gamepad" counts as no name, just like null or empty text, so a stored or made-up
// name may replace it.
bool PlaceholderName(const char *name) { return !name || !name[0] || std::strcmp(name, "Gamepad") == 0; }

// "Controller" with the GUID (its last eight characters, after an ellipsis, when longer).
void MadeUpPadName(const char *guid, char out[64]) {
  const size_t n = guid ? std::strlen(guid) : 0;
  if (n == 0) std::snprintf(out, 64, "Controller");
  else if (n < 8) std::snprintf(out, 64, "Controller %s", guid);
  else std::snprintf(out, 64, "Controller \xE2\x80\xA6%s", guid + n - 8);
}

void DisplayOrMadeUp(const LauncherModel *m, int pi, char out[64]) {
  if (PlaceholderName(m->pad_name[pi])) MadeUpPadName(m->settings.pad_guid[pi], out);
  else copy_str(out, 64, m->pad_name[pi]);
}

int ClampDeadzone(int v) { return v < 0 ? 0 : (v > 100 ? 100 : v); }

// True when the player uses a gamepad with a known GUID, which the pad profile functions need as
// their key. The range test comes first because the arrays hold eight players.
bool PadProfilePlayer(const LauncherModel *m, int player) {
  return player >= 1 && player <= 8 && m->settings.input_source[player - 1] == kSourceGamepad &&
         m->settings.pad_guid[player - 1][0];
}

// Every player on the pad goes back to the keyboard.
void ReleasePad(LauncherModel *m, const char *guid) {
  // More than one player may share a pad, so the loop does not stop at the first match.
  for (int p = 0; p < 8; ++p)
    if (m->settings.input_source[p] == kSourceGamepad && std::strcmp(m->settings.pad_guid[p], guid) == 0)
      launcher_model_set_source(m, p, 1, 0, nullptr, nullptr);
}

// Key names (config.ini "KeyMap"): value after '=', cut at '#', trailing blanks removed.
void LoadHotkeyLabels(LauncherModel *m) {
  // The defaults go in first; a missing file, or a key the file does not name, leaves them
  // standing.
  for (int i = 0; i < 16; ++i) Label(m->hotkey_label[i], kHotkeyDef[i]);
  size_t len = 0;
  char *text = read_whole(launcher_config_path(), &len);
  if (!text) return;
  bool in = false;
  char *save = nullptr;
  // Splitting writes terminators into the buffer, which is this function's own copy of the file
  // and is freed at the end. Empty lines never come up, as strtok_r skips runs of newlines.
  for (char *line = strtok_r(text, "\n", &save); line; line = strtok_r(nullptr, "\n", &save)) {
    while (*line == ' ' || *line == '\t') ++line;
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\t' || line[n - 1] == '\r')) line[--n] = '\0';
    if (!*line || *line == '#') continue;
    if (*line == '[') {
      char *close = std::strchr(line, ']');
      // "[KeyMap]" gives a length of 6. Without a closing bracket, everything after the opening
      // one counts as the name. The comparison ignores case, and any other section ends the key
      // map.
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
    // The cut comes before the trailing blanks are trimmed, so "Ctrl+R  # note" leaves "Ctrl+R".
    if (char *hash = std::strchr(v, '#')) *hash = '\0';
    size_t vl = std::strlen(v);
    while (vl > 0 && (v[vl - 1] == ' ' || v[vl - 1] == '\t')) v[--vl] = '\0';
    for (int i = 0; i < 16; ++i) {
      // The length is compared first so that a key which is only the beginning of a longer one
      // does not match. If a key occurs twice, the later line wins.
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

int is_snes_profile(const LauncherModel *m) { return IdIs(m, "snes") ? 1 : 0; }
int is_n64_profile(const LauncherModel *m) { return IdIs(m, "n64") ? 1 : 0; }
int is_gb_profile(const LauncherModel *m) { return (IdIs(m, "gb") || IdIs(m, "gbc")) ? 1 : 0; }

// The returned table is static and stays valid. Its length differs by profile, so callers must
// bound the button by the count before indexing.
const int *active_kb_index(const LauncherModel *m, int *out_count) {
  const bool gba = IdIs(m, "gba");
  if (out_count) *out_count = gba ? 10 : 12;
  return gba ? kGbaKbIndex : kKbIndexSnes;
}

void launcher_binds_load(LauncherModel *m, const char *config_path, const char *keybinds_path) {
  // Both paths are stored before anything else, even without a model, because StorePath and the
  // hotkey reader take them from here.
  g_launcher_config_path = config_path ? config_path : "";
  g_launcher_keybinds_path = keybinds_path ? keybinds_path : "";
  if (!m) return;
  if (IdIs(m, "psx")) {
    vui_psx_binds_init(StorePath(m));
    vui_psx_pad_binds_init(PsxPadPath(m).c_str());
    // Needs the pad store opened just above, since it looks up the stored names by GUID.
    launcher_binds_hydrate_psx_pad_names(m);
  } else if (IdIs(m, "n64")) {
    vui_n64_binds_init(StorePath(m));
    vui_n64_pad_binds_init(N64PadPath(m).c_str());
  } else if (IdIs(m, "nes")) {
    vui_nes_binds_init(StorePath(m));
    // Both options start switched on, which is what remains if the store leaves the values
    // untouched.
    int mouse = 1, crosshair = 1;
    vui_nes_zapper_get(StorePath(m), &mouse, &crosshair);
    m->zapper_mouse_aim = mouse ? 1 : 0;
    m->zapper_crosshair = crosshair ? 1 : 0;
  } else if (IdIs(m, "genesis")) {
    vui_genesis_binds_init(StorePath(m));
  } else if (is_gb_profile(m)) {
    vui_gb_binds_init(StorePath(m));
  } else {
    // The SNES keyboard store is always the one in the working directory, shared with
    // the host.
    virerura_keybinds_init(nullptr);
  }
  // Labels are read back out of the stores, so this has to follow the profile's init call.
  launcher_binds_refresh(m);
  launcher_binds_refresh_camera(m);
  LoadHotkeyLabels(m);
}

void launcher_binds_refresh(LauncherModel *m) {
  if (!m) return;
  for (int p = 1; p <= 8; ++p) reload_player_display(m, p);
}

// Rebuilds one player's labels from the stores rather than from the model, so after a change the
// page shows what the store holds. Players are counted from 1 here and from 0 in the arrays.
void reload_player_display(LauncherModel *m, int player) {
  if (!m || player < 1 || player > 8) return;
  const int pi = player - 1;
  const char *path = StorePath(m);
  if (IdIs(m, "psx")) {
    const std::string pad_path = PsxPadPath(m);
    for (int b = 0; b < 24; ++b) {
      Label(m->key_label[pi][b], scancode_label(static_cast<int>(vui_psx_binds_get_slot(path, pi, b, 0))));
      Label(m->key_label_alt[pi][b], scancode_label(static_cast<int>(vui_psx_binds_get_slot(path, pi, b, 1))));
      // Keyboard keys are looked up by player but pad bindings by GUID, so two players on one pad
      // show the same pad labels.
      vui_psx_pad_binds_label(pad_path.c_str(), m->settings.pad_guid[pi], b, m->pad_label[pi][b], 32);
    }
    return;
  }
  if (IdIs(m, "nes")) {
    for (int b = 0; b < 8; ++b)
      Label(m->key_label[pi][b], scancode_label(static_cast<int>(vui_nes_binds_get(path, pi, b))));
    return;
  }
  if (IdIs(m, "genesis")) {
    for (int b = 0; b < 12; ++b) {
      Label(m->key_label[pi][b], scancode_label(static_cast<int>(vui_genesis_binds_get_key(path, pi, b))));
      int type = 0, value = 0, direction = 0;
      vui_genesis_binds_get_pad(path, pi, b, &type, &value, &direction);
      genesis_pad_label(type, value, direction, m->pad_label[pi][b]);
    }
    return;
  }
  if (is_gb_profile(m)) {
    // The Game Boy store has a single set of keys, shown for player 1 only.
    if (player != 1) return;
    for (int b = 0; b < 8; ++b) Label(m->key_label[0][b], scancode_label(vui_gb_binds_get(path, b)));
    return;
  }
  if (IdIs(m, "n64")) {
    const std::string pad_path = N64PadPath(m);
    for (int b = 0; b < VUI_N64_INPUTS; ++b) {
      int type = 0, value = 0;
      // This lookup takes a device and no player: all eight players show the same keyboard labels,
      // while the pad labels below differ by GUID.
      vui_n64_binds_get(path, kN64Keyboard, b, 0, &type, &value);
      vui_n64_binds_label(type, value, m->key_label[pi][b], 32);
      vui_n64_pad_binds_source(pad_path.c_str(), m->settings.pad_guid[pi], b, m->pad_label[pi][b], 32);
    }
    return;
  }
  // From here on only players 1 and 2 have keys; the other players' labels are left as they are.
  if (player != 1 && player != 2) return;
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

// Slot 0 is the main key and slot 1 the alternative. The labels are read back from the store
// afterwards, so both slots show its current state.
void launcher_binds_set_button_slot(LauncherModel *m, int player, int button, int slot, int scancode) {
  if (!IdIs(m, "psx") || player < 1 || player > 8 || button < 0 || button > 23 || slot < 0 || slot > 1) return;
  vui_psx_binds_set_slot(StorePath(m), player - 1, button, slot, static_cast<uint32_t>(scancode));
  reload_player_display(m, player);
}

void launcher_binds_set_field(LauncherModel *m, int player, int input, int slot, int kind, int value) {
  if (!IdIs(m, "n64") || player < 1 || player > 8 || input < 0 || input >= VUI_N64_INPUTS) return;
  // Kind 1 always goes to the keyboard set, even if the player uses a gamepad; other kinds follow
  // the player's chosen source.
  const int device = (kind != 1 && m->settings.input_source[player - 1] == kSourceGamepad) ? kN64Gamepad : kN64Keyboard;
  vui_n64_binds_set(StorePath(m), device, input, slot, kind, value);
  // Every player is refreshed because the N64 sets are kept per device and not per player.
  launcher_binds_refresh(m);
}

void launcher_binds_set_button(LauncherModel *m, int player, int button, int scancode) {
  if (!m) return;
  // Must come before the notice is cleared: a refusal leaves its explanation in the notice and
  // changes no binding.
  if (RefuseFixedKey(m, scancode)) return;
  m->bind_notice[0] = '\0';
  // The N64 and PSX paths refresh the labels themselves and accept players 1 to 8, so they branch
  // off before the two-player limit below.
  if (IdIs(m, "n64")) return launcher_binds_set_field(m, player, button, 0, 1, scancode);
  if (IdIs(m, "psx")) return launcher_binds_set_button_slot(m, player, button, 0, scancode);
  if (player != 1 && player != 2) return;
  const char *path = StorePath(m);
  const uint32_t code = static_cast<uint32_t>(scancode);
  if (IdIs(m, "nes")) {
    if (button < 0 || button > 7) return;
    vui_nes_binds_set(path, player - 1, button, code);
  } else if (IdIs(m, "genesis")) {
    if (button < 0 || button > 11) return;
    vui_genesis_binds_set_key(path, player - 1, button, code);
  } else if (is_gb_profile(m)) {
    if (player != 1 || button < 0 || button > 7) return;
    vui_gb_binds_set(path, button, scancode);
  } else {
    int count = 0;
    const int *rows = active_kb_index(m, &count);
    if (button < 0 || button >= count) return;
    const unsigned row = static_cast<unsigned>(rows[button]);
    // The old key is fetched before the change because it is the only way back if the file cannot
    // be written.
    const uint32_t before = virerura_keybinds_get_button(player, row);
    virerura_keybinds_set_button(player, row, scancode);
    if (!virerura_keybinds_save()) {
      // The file keeps the old key, and so do the store and the page.
      virerura_keybinds_set_button(player, row, static_cast<int>(before));
      NotSaved(m, "binding is unchanged");
      Label(m->key_label[player - 1][button], scancode_label(static_cast<int>(before)));
      return;
    }
    copy_str(m->bind_notice, sizeof m->bind_notice, virerura_keybinds_save_note());
  }
  // Reached only after a successful change. The label comes straight from the new scancode,
  // without reading the store again.
  Label(m->key_label[player - 1][button], scancode_label(scancode));
}

// Kind 1 is a button, kind 2 an axis whose direction gives the sign, and kind 0 clears the
// binding. The PSX, N64, Genesis and SNES profiles take pad bindings; any other profile returns
// without a change.
void launcher_binds_set_pad_button(LauncherModel *m, int player, int button, int kind, int index, int direction) {
  if (!m || player < 1 || player > 8) return;
  const int pi = player - 1;
  if (IdIs(m, "psx") || IdIs(m, "n64")) {
    const bool psx = IdIs(m, "psx");
    if (button < 0 || button >= (psx ? 24 : VUI_N64_INPUTS)) return;
    const char *guid = m->settings.pad_guid[pi];
    // Bindings are filed under the pad's GUID, so without one there is nothing to file them under.
    if (!guid[0]) return;
    const std::string pad_path = psx ? PsxPadPath(m) : N64PadPath(m);
    if (psx) {
      vui_psx_pad_binds_set(pad_path.c_str(), guid, button, kind, index, direction);
      vui_psx_pad_binds_remember(pad_path.c_str(), guid, m->pad_name[pi], -1);
      vui_psx_pad_binds_label(pad_path.c_str(), guid, button, m->pad_label[pi][button], 32);
    } else {
      vui_n64_pad_binds_set(pad_path.c_str(), guid, button, kind, index, direction);
      vui_n64_pad_binds_remember(pad_path.c_str(), guid, m->pad_name[pi], -1);
      vui_n64_pad_binds_source(pad_path.c_str(), guid, button, m->pad_label[pi][button], 32);
      // Translates the page's kinds into those of the N64 store: a button becomes 2, an axis 3 in
      // the positive and 4 in the negative direction, and no binding 0 with value -1. Axis 1
      // pushed negative is stored as kind 4, value 1.
      const int field = kind == 1 ? 2 : kind == 2 ? (direction < 0 ? 4 : 3) : 0;
      vui_n64_binds_set(StorePath(m), kN64Gamepad, button, 0, field, kind == 0 ? -1 : index);
    }
    return;
  }
  if (IdIs(m, "genesis")) {
    if ((player != 1 && player != 2) || button < 0 || button > 11) return;
    vui_genesis_binds_set_pad(StorePath(m), pi, button, kind, index, direction);
    // The label is built from the values just handed to the store, so no reread is needed.
    genesis_pad_label(kind, index, direction, m->pad_label[pi][button]);
    return;
  }
  if (!is_snes_profile(m) || (player != 1 && player != 2) || button < 0 || button >= 12) return;
  const char *name = "";
  if (kind == 1) {
    // The range guards the name table lookup; an index outside 0-14 leaves the old binding in
    // place.
    if (index < 0 || index > 14) return;
    name = kSnesPadButtonNames[index];
  } else if (kind == 2) {
    // Of the axes only the two triggers can be bound, and only in the positive direction. Stick
    // movements return before anything is written.
    if (direction < 0) return;
    if (index == SDL_GAMEPAD_AXIS_LEFT_TRIGGER) name = "L2";
    else if (index == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) name = "R2";
    else return;
  } else if (kind != 0) {
    return;
  }
  // The twelve names are read and written as one list, so the other eleven must be read first to
  // survive. The list has its own order, hence the translation of the button index. Kind 0 arrives
  // here with an empty name, which clears the entry.
  char order[12][48];
  snes_gamepad_read_config_order(pi, order);
  copy_str(order[kSnesUiToGamepadConfig[button]], 48, name);
  snes_gamepad_write_config_order(pi, order);
  snes_gamepad_label(name, m->pad_label[pi][button]);
}

void launcher_binds_reset_player(LauncherModel *m, int player) {
  if (!m || player < 1 || player > 8) return;
  const int pi = player - 1;
  const char *path = StorePath(m);
  const char *guid = m->settings.pad_guid[pi];
  if (IdIs(m, "n64")) {
    // A player on a known pad resets that pad's profile and the shared gamepad set; otherwise the
    // shared keyboard set is reset, which affects every player's labels.
    if (m->settings.input_source[pi] == kSourceGamepad && guid[0]) {
      vui_n64_pad_binds_reset(N64PadPath(m).c_str(), guid);
      vui_n64_binds_reset_device(path, kN64Gamepad);
    } else {
      vui_n64_binds_reset_device(path, kN64Keyboard);
    }
    launcher_binds_refresh(m);
    return;
  }
  if (IdIs(m, "psx")) {
    // Here the GUID alone decides: with one, the pad's bindings are reset and the keyboard keys
    // stay as they were.
    if (guid[0]) vui_psx_pad_binds_reset(PsxPadPath(m).c_str(), guid);
    else vui_psx_binds_reset(path, pi);
    reload_player_display(m, player);
    return;
  }
  if (player != 1 && player != 2) return;
  if (IdIs(m, "nes")) {
    vui_nes_binds_reset(path, pi);
  } else if (IdIs(m, "genesis")) {
    vui_genesis_binds_reset(path, pi);
  } else if (is_gb_profile(m)) {
    if (player != 1) return;
    vui_gb_binds_reset(path);
  } else {
    // All rows of the store are saved, not just those the page shows, because the reset covers the
    // player as a whole and a failed write has to restore everything.
    uint32_t before[VIRERURA_KEYBINDS_ROWS];
    for (unsigned r = 0; r < VIRERURA_KEYBINDS_ROWS; ++r) before[r] = virerura_keybinds_get_button(player, r);
    virerura_keybinds_reset_player(player);
    if (virerura_keybinds_save()) {
      copy_str(m->bind_notice, sizeof m->bind_notice, virerura_keybinds_save_note());
    } else {
      for (unsigned r = 0; r < VIRERURA_KEYBINDS_ROWS; ++r)
        virerura_keybinds_set_button(player, r, static_cast<int>(before[r]));
      NotSaved(m, "keys are unchanged");
    }
    // The gamepad list lives in config.ini, which only a host that reads gamepads uses.
    if (is_snes_profile(m) && m->offer_input_sources) snes_gamepad_reset_player(pi);
  }
  reload_player_display(m, player);
}

void launcher_binds_request_reset(LauncherModel *m, int player) {
  // Only notes the request. Players count from 1, which leaves 0 free to mean that no question is
  // open.
  if (m && player >= 1 && player <= 8) m->binds_reset_confirm_player = static_cast<uint8_t>(player);
}

void launcher_binds_confirm_reset(LauncherModel *m) {
  if (!m || !m->binds_reset_confirm_player) return;
  const int player = m->binds_reset_confirm_player;
  // Cleared before the reset runs, so a second confirmation finds nothing to do. The player number
  // has to be copied out first.
  m->binds_reset_confirm_player = 0;
  // The model's function counts players from 0, the one in this layer from 1.
  if (m->assist_bindings_offered) launcher_model_reset_player_bindings(m, player - 1);
  else launcher_binds_reset_player(m, player);
}

void launcher_binds_cancel_reset(LauncherModel *m) {
  if (m) m->binds_reset_confirm_player = 0;
}

void launcher_binds_refresh_camera(LauncherModel *m) {
  if (!IdIs(m, "nes")) return;
  // Twelve camera actions, the same range launcher_binds_set_camera accepts.
  for (int i = 0; i < 12; ++i)
    Label(m->camera_label[i], scancode_label(static_cast<int>(vui_nes_camera_bind_get(StorePath(m), i))));
}

void launcher_binds_set_camera(LauncherModel *m, int action, int scancode) {
  if (!IdIs(m, "nes") || action < 0 || action > 11) return;
  vui_nes_camera_bind_set(StorePath(m), action, static_cast<uint32_t>(scancode));
  Label(m->camera_label[action], scancode_label(scancode));
}

void launcher_binds_reset_camera(LauncherModel *m) {
  if (!IdIs(m, "nes")) return;
  vui_nes_camera_bind_reset(StorePath(m));
  launcher_binds_refresh_camera(m);
}

void launcher_binds_set_zapper(int which, int on) {
  const char *path = NesPath();
  int mouse = 1, crosshair = 1;
  // The store takes both options together, so the current pair is read first and the one not named
  // by the caller is written back unchanged. An unknown option returns before the write.
  vui_nes_zapper_get(path, &mouse, &crosshair);
  if (which == LAUNCHER_ZAPPER_MOUSE_AIM) mouse = on ? 1 : 0;
  else if (which == LAUNCHER_ZAPPER_CROSSHAIR) crosshair = on ? 1 : 0;
  else return;
  vui_nes_zapper_set(path, mouse, crosshair);
}

void genesis_pad_label(int kind, int index, int direction, char out[32]) {
  if (!out) return;
  if (kind == 2) {
    // SDL returns null for an axis it does not know, and the word "axis" then stands in. The sign
    // is part of the label: the left stick pushed left reads "leftx-".
    const char *name = SDL_GetGamepadStringForAxis(static_cast<SDL_GamepadAxis>(index));
    char text[32];
    std::snprintf(text, sizeof text, "%s%c", (name && *name) ? name : "axis", direction < 0 ? '-' : '+');
    Label(out, text);
  } else if (kind == 1) {
    const char *name = SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(index));
    Label(out, (name && *name) ? name : "(unbound)");
  } else {
    Label(out, "(unbound)");
  }
}

// Fills in names only for gamepad players who have a GUID but just a placeholder name: the stored
// name if there is one, else one made from the GUID. The result goes into the model and not into
// the pad file.
void launcher_binds_hydrate_psx_pad_names(LauncherModel *m) {
  if (!IdIs(m, "psx")) return;
  const std::string pad_path = PsxPadPath(m);
  for (int p = 0; p < 8; ++p) {
    const char *guid = m->settings.pad_guid[p];
    if (m->settings.input_source[p] != kSourceGamepad || !guid[0] || !PlaceholderName(m->pad_name[p])) continue;
    char stored[64] = "";
    vui_psx_pad_binds_name(pad_path.c_str(), guid, stored, sizeof stored);
    if (PlaceholderName(stored)) MadeUpPadName(guid, stored);
    copy_str(m->pad_name[p], sizeof m->pad_name[p], stored);
  }
}

// Takes a player index counted from 0 and leaves that player out, so someone's own pad does not
// count as claimed. An empty GUID is never claimed.
int psx_guid_claimed_by_other(const LauncherModel *m, int player_index, const char *guid) {
  if (!m || !guid || !guid[0]) return 0;
  for (int p = 0; p < 8; ++p)
    if (p != player_index && m->settings.input_source[p] == kSourceGamepad &&
        std::strcmp(m->settings.pad_guid[p], guid) == 0)
      return 1;
  return 0;
}

// ---- N64 and PSX pad profiles ------------------------------------------------------------

void launcher_binds_save_n64_gamepad(LauncherModel *m, int player) {
  if (!IdIs(m, "n64") || !PadProfilePlayer(m, player)) return;
  const int pi = player - 1;
  const std::string pad_path = N64PadPath(m);
  const char *guid = m->settings.pad_guid[pi];
  char name[64];
  DisplayOrMadeUp(m, pi, name);
  // The custom flag is read and passed back as it was, so saving a profile does not turn an
  // automatic name into one chosen by the user.
  vui_n64_pad_binds_save_profile(pad_path.c_str(), guid, name, vui_n64_pad_binds_name_is_custom(pad_path.c_str(), guid),
                                 ClampDeadzone(m->settings.deadzone[pi]));
  copy_str(m->pad_name[pi], sizeof m->pad_name[pi], name);
  launcher_binds_refresh(m);
}

void launcher_binds_rename_n64_gamepad(LauncherModel *m, int player, const char *name) {
  // An empty name is ignored, so a rename cannot erase the old one.
  if (!IdIs(m, "n64") || !PadProfilePlayer(m, player) || !name || !name[0]) return;
  vui_n64_pad_binds_rename(N64PadPath(m).c_str(), m->settings.pad_guid[player - 1], name);
  copy_str(m->pad_name[player - 1], sizeof m->pad_name[0], name);
}

void launcher_binds_delete_n64_gamepad(LauncherModel *m, int player) {
  if (!IdIs(m, "n64") || !PadProfilePlayer(m, player)) return;
  char guid[40];
  // A local copy, because ReleasePad changes the players' sources while it compares GUIDs; a
  // pointer into the settings would follow any change made there.
  copy_str(guid, sizeof guid, m->settings.pad_guid[player - 1]);
  vui_n64_pad_binds_delete(N64PadPath(m).c_str(), guid);
  ReleasePad(m, guid);
  launcher_binds_refresh(m);
}

void launcher_binds_save_psx_gamepad(LauncherModel *m, int player) {
  if (!IdIs(m, "psx") || !PadProfilePlayer(m, player)) return;
  const int pi = player - 1;
  const std::string pad_path = PsxPadPath(m);
  const char *guid = m->settings.pad_guid[pi];
  char name[64];
  DisplayOrMadeUp(m, pi, name);
  vui_psx_pad_binds_save_profile(pad_path.c_str(), guid, name, vui_psx_pad_binds_name_is_custom(pad_path.c_str(), guid),
                                 ClampDeadzone(m->settings.deadzone[pi]));
  copy_str(m->pad_name[pi], sizeof m->pad_name[pi], name);
  // Only this player's labels are reread, whereas deleting a profile refreshes everyone because it
  // may release several players.
  reload_player_display(m, player);
}

void launcher_binds_rename_psx_gamepad(LauncherModel *m, int player, const char *name) {
  if (!IdIs(m, "psx") || !PadProfilePlayer(m, player) || !name || !name[0]) return;
  vui_psx_pad_binds_rename(PsxPadPath(m).c_str(), m->settings.pad_guid[player - 1], name);
  copy_str(m->pad_name[player - 1], sizeof m->pad_name[0], name);
}

void launcher_binds_delete_psx_gamepad(LauncherModel *m, int player) {
  if (!IdIs(m, "psx") || !PadProfilePlayer(m, player)) return;
  char guid[40];
  // Copied for the same reason as in the N64 version: the comparison must outlast the changes to
  // the settings.
  copy_str(guid, sizeof guid, m->settings.pad_guid[player - 1]);
  vui_psx_pad_binds_delete(PsxPadPath(m).c_str(), guid);
  ReleasePad(m, guid);
  launcher_binds_refresh(m);
}

void launcher_binds_save_psx_keyboard(LauncherModel *m, int player) {
  if (!IdIs(m, "psx")) return;
  vui_psx_binds_save(StorePath(m));
  reload_player_display(m, player);
}

void launcher_binds_apply_psx_pad_profile(LauncherModel *m, int player_index) {
  if (!IdIs(m, "psx")) return;
  // The index counts from 0 and is clamped instead of refused: -1 acts on the first player, 9 on
  // the eighth.
  const int pi = player_index < 0 ? 0 : (player_index > 7 ? 7 : player_index);
  const char *guid = m->settings.pad_guid[pi];
  if (!guid[0]) return;
  const std::string pad_path = PsxPadPath(m);
  char stored[64] = "";
  vui_psx_pad_binds_name(pad_path.c_str(), guid, stored, sizeof stored);
  // A stored placeholder does not replace the name the page already shows. The deadzone is taken
  // from the profile either way.
  if (!PlaceholderName(stored)) copy_str(m->pad_name[pi], sizeof m->pad_name[pi], stored);
  m->settings.deadzone[pi] = vui_psx_pad_binds_deadzone(pad_path.c_str(), guid);
  reload_player_display(m, pi + 1);
}

int launcher_binds_psx_known_count(const LauncherModel *m) {
  // The temporary path string lives until the whole expression is done, so its pointer is good for
  // the call.
  return m ? vui_psx_pad_binds_known_count(PsxPadPath(m).c_str()) : 0;
}

int launcher_binds_psx_known_at(const LauncherModel *m, int index, char *guid_out, int guid_size, char *name_out,
                                int name_size) {
  if (!m) return 0;
  return vui_psx_pad_binds_known_at(PsxPadPath(m).c_str(), index, guid_out, guid_size, name_out, name_size);
}

int launcher_binds_psx_name_is_custom(const LauncherModel *m, const char *guid) {
  if (!m || !guid || !guid[0]) return 0;
  return vui_psx_pad_binds_name_is_custom(PsxPadPath(m).c_str(), guid);
}

// Index of the connected pad with this GUID, or -1.
static int ConnectedPad(const LauncherGamepadInfo *pads, int count, const char *guid) {
  // An empty GUID matches no pad, even one that reports an empty GUID itself.
  for (int i = 0; pads && i < count; ++i)
    if (guid[0] && std::strcmp(pads[i].guid, guid) == 0) return i;
  return -1;
}

// Brings the visible gamepad players in line with the connected pads: it gives a pad to a player
// without one, then updates the instance id and the name. Players who already have a GUID keep it,
// even when that pad is unplugged.
void launcher_binds_sync_psx_pad_sources(LauncherModel *m, const LauncherGamepadInfo *pads, int count) {
  if (!IdIs(m, "psx")) return;
  if (!pads) count = 0;
  const std::string pad_path = PsxPadPath(m);
  const int visible = launcher_model_visible_player_count(m);
  for (int p = 0; p < visible && p < 8; ++p) {
    if (m->settings.input_source[p] != kSourceGamepad) continue;
    // Points into the settings, so copying a GUID here assigns the pad to the player at once, and
    // the claim test for later players sees it.
    char *guid = m->settings.pad_guid[p];
    if (!guid[0]) {
      int pick = -1;
      // The first pass looks for a pad no other player holds; the second accepts any pad with a
      // GUID. With one pad and two gamepad players, both end up on it.
      for (int i = 0; i < count && pick < 0; ++i)
        if (pads[i].guid[0] && !psx_guid_claimed_by_other(m, p, pads[i].guid)) pick = i;
      for (int i = 0; i < count && pick < 0; ++i)
        if (pads[i].guid[0]) pick = i;
      if (pick >= 0) {
        copy_str(guid, sizeof m->settings.pad_guid[p], pads[pick].guid);
      } else if (count == 0) {
        // With no pad connected, the first remembered pad that nobody else holds is assigned, so
        // its profile can still be shown and edited.
        const int known = vui_psx_pad_binds_known_count(pad_path.c_str());
        for (int k = 0; k < known; ++k) {
          char g[40] = "", n[64] = "";
          if (!vui_psx_pad_binds_known_at(pad_path.c_str(), k, g, sizeof g, n, sizeof n) || !g[0]) continue;
          if (psx_guid_claimed_by_other(m, p, g)) continue;
          copy_str(guid, sizeof m->settings.pad_guid[p], g);
          m->pad_instance_id[p] = 0;
          break;
        }
      }
    }
    if (!guid[0]) continue;
    char stored[64] = "";
    vui_psx_pad_binds_name(pad_path.c_str(), guid, stored, sizeof stored);
    const int at = ConnectedPad(pads, count, guid);
    if (at >= 0) {
      m->pad_instance_id[p] = static_cast<int>(pads[at].instance_id);
      const char *name = nullptr;
      // A name chosen by the user comes before the one the pad reports. If neither is usable, the
      // current name stays.
      if (vui_psx_pad_binds_name_is_custom(pad_path.c_str(), guid)) name = stored;
      else if (!PlaceholderName(pads[at].name)) name = pads[at].name;
      // The file is touched only when the name really changes, so repeated syncs with the same
      // pads write nothing.
      if (name && std::strcmp(name, m->pad_name[p]) != 0) {
        copy_str(m->pad_name[p], sizeof m->pad_name[p], name);
        vui_psx_pad_binds_remember(pad_path.c_str(), guid, m->pad_name[p], -1);
      }
    } else {
      // An unplugged pad gets instance id 0 but keeps its GUID, and shows its stored name or one
      // made from the GUID.
      m->pad_instance_id[p] = 0;
      if (stored[0]) copy_str(m->pad_name[p], sizeof m->pad_name[p], stored);
      else MadeUpPadName(guid, m->pad_name[p]);
    }
  }
}

void launcher_binds_prepare_psx_launch(LauncherModel *m, const LauncherGamepadInfo *pads, int count) {
  if (!IdIs(m, "psx")) return;
  if (!pads) count = 0;
  const std::string pad_path = PsxPadPath(m);
  // Covers all eight players, where the sync stops at the visible ones.
  for (int p = 0; p < 8; ++p) {
    if (m->settings.input_source[p] != kSourceGamepad) continue;
    char *guid = m->settings.pad_guid[p];
    if (!guid[0] && count > 0) {
      int pick = -1;
      for (int i = 0; i < count && pick < 0; ++i) {
        bool used = false;
        // Only players before this one are compared, so pads are handed out in player order. When
        // all are taken, the first pad is shared.
        for (int q = 0; q < p && !used; ++q)
          used = m->settings.input_source[q] == kSourceGamepad && std::strcmp(m->settings.pad_guid[q], pads[i].guid) == 0;
        if (!used) pick = i;
      }
      if (pick < 0) pick = 0;
      copy_str(guid, sizeof m->settings.pad_guid[p], pads[pick].guid);
    }
    if (!guid[0]) continue;
    const int custom = vui_psx_pad_binds_name_is_custom(pad_path.c_str(), guid);
    char name[64] = "";
    if (custom) {
      vui_psx_pad_binds_name(pad_path.c_str(), guid, name, sizeof name);
      if (!name[0]) MadeUpPadName(guid, name);
    } else {
      DisplayOrMadeUp(m, p, name);
    }
    const int at = ConnectedPad(pads, count, guid);
    if (at >= 0) {
      m->pad_instance_id[p] = static_cast<int>(pads[at].instance_id);
      // A connected pad's own name replaces an automatic one, but never a custom one or with a
      // placeholder.
      if (!custom && !PlaceholderName(pads[at].name)) {
        copy_str(name, sizeof name, pads[at].name);
        copy_str(m->pad_name[p], sizeof m->pad_name[p], name);
      }
    }
    // Every gamepad player with a GUID gets a saved profile, connected or not, with the deadzone
    // held to 0-100.
    vui_psx_pad_binds_save_profile(pad_path.c_str(), guid, name, custom, ClampDeadzone(m->settings.deadzone[p]));
  }
}

void launcher_binds_set_hotkey(LauncherModel *m, int hotkey, int keycode, int modifiers) {
  if (!m || hotkey < 0 || hotkey > 15) return;
  char combo[96] = "";
  // Keycode 0, or a key SDL has no name for, leaves the text empty, and the hotkey is stored as
  // unbound.
  if (keycode != 0) {
    const char *name = SDL_GetKeyName(static_cast<SDL_Keycode>(keycode));
    if (name && name[0]) {
      // The masks are SDL's left and right bits for each modifier. F5 with modifiers 0x0041 gives
      // "Ctrl+Shift+F5", always in the order Ctrl, Alt, Shift.
      std::snprintf(combo, sizeof combo, "%s%s%s%s", (modifiers & 0x00C0) ? "Ctrl+" : "",
                    (modifiers & 0x0300) ? "Alt+" : "", (modifiers & 0x0003) ? "Shift+" : "", name);
    }
  }
  char stored[64];
  // The text is cut to its stored length once, before it goes to both the file and the label; the
  // label may shorten it further to its 32 bytes.
  copy_str(stored, sizeof stored, combo);
  launcher_ini_kv_write(launcher_config_path(), "KeyMap", kHotkeyKey[hotkey], stored);
  Label(m->hotkey_label[hotkey], stored[0] ? stored : "(unbound)");
}

}  // extern "C"
