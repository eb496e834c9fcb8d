// Input sources, pad modes, mouse and motion settings, the skip-launcher confirmation,
// binding captures and the small name tables.
#include <cstring>

#include "launcher/launcher_model.h"

namespace {

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
float ClampF(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
int Player(int p) { return Clamp(p, 0, 7); }

// Maps each map-all step to a button index, and holds every index from 0 to 23 once. Steps follow
// this order instead of counting up: step 4 asks for button 16 and step 8 for button 6.
constexpr int kPsxGamepadBindOrder[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4,
                                          20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

// Gives the count that capture requests are checked against: 12 without a profile, otherwise the
// profile's own count capped at 24. A count of zero or less makes every range check fail, so no
// capture starts.
int ProfileButtons(const LauncherModel *m) {
  const int n = m->profile ? m->profile->button_count : 12;
  return n < 24 ? n : 24;
}

// When this holds, the mode ids come from the profile, and the built-in modes 1 and 2 with their
// source rule no longer apply.
bool HasModeTable(const LauncherModel *m) { return m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0; }
// Player 0 has an entry of its own while players 1 to 7 share entry 1, so a mode set for player 3
// is also the one read back for player 1.
int ModeEntry(int player) { return player == 0 ? 0 : 1; }

// Ties the built-in pad mode to the source: keyboard gives 2, gamepad gives 1, and no source
// leaves the mode as it was. It reads the stored source, so callers must write that first.
void PadModeRule(LauncherModel *m, int player) {
  if (!m->offer_input_sources || !m->offer_pad_modes || HasModeTable(m)) return;
  const int src = m->settings.input_source[player];
  if (src == 1) m->settings.pad_mode[player] = 2;
  else if (src == 2) m->settings.pad_mode[player] = 1;
}

// Common start for button captures. It clears the assist, camera and hotkey flags because the
// captures share the same input, and a flag left on would let two of them claim it. Callers check
// the button range beforehand.
void StartCapture(LauncherModel *m, int button, int slot, bool pad) {
  m->capture_active = 1;
  m->capture_index = button;
  m->capture_slot = slot;
  m->capture_mouse_armed = 1;
  m->camera_capture_active = 0;
  m->capture_is_pad = pad ? 1 : 0;
  m->capture_is_assist = 0;
  m->hotkey_capture_active = 0;
}

// Source 2 alone is not enough, since cycling the source can reach it with no pad identity stored.
// Such a player counts as a keyboard player when map-all picks the device to capture from.
bool PadPlayer(const LauncherModel *m) {
  const int p = Player(m->config_player);
  return m->settings.input_source[p] == 2 && m->settings.pad_guid[p][0];
}

}  // namespace

extern "C" {

void launcher_model_set_source(LauncherModel *m, int player, int source, uint32_t instance_id, const char *name,
                               const char *guid) {
  if (!m) return;
  const int p = Player(player);
  m->settings.input_source[p] = Clamp(source, 0, 2);
  if (source == 2) {
    m->pad_instance_id[p] = static_cast<int>(instance_id);
    // "Gamepad" is a placeholder: the label function recognises this exact text and shows the GUID
    // instead, so both places must keep the same string.
    copy_str(m->pad_name[p], sizeof m->pad_name[0], name ? name : "Gamepad");
    copy_str(m->settings.pad_guid[p], sizeof m->settings.pad_guid[0], guid);
  } else {
    // Leaving the gamepad source drops the old pad's identity, otherwise PadPlayer and the label
    // could still find it if the source returned to 2 by cycling.
    m->pad_instance_id[p] = 0;
    m->pad_name[p][0] = '\0';
    m->settings.pad_guid[p][0] = '\0';
  }
  PadModeRule(m, p);
}

void launcher_model_cycle_player_src(LauncherModel *m, int player) {
  if (!m) return;
  const int p = Player(player);
  int &src = m->settings.input_source[p];
  // Steps 0, 1, 2 and back to 0, and brings a bad stored value into range. From 2 it computes 6 %
  // 3 = 0; from -1 the remainder is -1, so 3 % 3 = 0.
  src = ((src % 3) + 3 + 1) % 3;
  PadModeRule(m, p);
}

// Acts on player 0 only. Both on and off select the keyboard source and drop any pad, because the
// mouse is an addition to the keyboard and not a source number of its own.
void launcher_model_set_mouse_source(LauncherModel *m, int on) {
  if (!m || !m->offer_mouse_source) return;
  m->settings.input_source[0] = 1;
  m->pad_instance_id[0] = 0;
  m->pad_name[0][0] = '\0';
  m->settings.pad_guid[0][0] = '\0';
  PadModeRule(m, 0);
  m->settings.mouse_enabled = on != 0 ? 1 : 0;
}

void launcher_model_set_pad_mode(LauncherModel *m, int player, int mode) {
  if (!m || !m->offer_input_sources || !m->offer_pad_modes) return;
  const int p = Player(player);
  int &entry = m->settings.pad_mode[ModeEntry(p)];
  // With a mode table only an id listed there is accepted; an unknown id leaves the entry
  // unchanged.
  if (HasModeTable(m)) {
    for (int i = 0; i < m->profile->pad_mode_count; ++i)
      if (m->profile->pad_modes[i].id == mode) entry = mode;
    return;
  }
  // Without a table, 2 and above become 2 and anything lower becomes 1. A keyboard player's
  // request for the lower mode is ignored, which agrees with PadModeRule.
  if (mode >= 2) entry = 2;
  else if (m->settings.input_source[p] != 1) entry = 1;
}

// Starts from the profile's count and replaces it with that of the table mode matching the
// player's stored id. An id that matches nothing keeps the profile's count. The result stays
// within 0 to 24, and a null model gives 0.
int launcher_model_active_button_count(const LauncherModel *m, int player) {
  if (!m) return 0;
  int n = m->profile ? m->profile->button_count : 12;
  if (HasModeTable(m)) {
    const int mode = m->settings.pad_mode[ModeEntry(Player(player))];
    for (int i = 0; i < m->profile->pad_mode_count; ++i)
      if (m->profile->pad_modes[i].id == mode) n = m->profile->pad_modes[i].button_count;
  }
  return Clamp(n, 0, 24);
}

void launcher_model_set_deadzone(LauncherModel *m, int player, int value) {
  if (m) m->settings.deadzone[Player(player)] = Clamp(value, 0, 100);
}

void launcher_model_deadzone_delta(LauncherModel *m, int player, int delta) {
  if (!m) return;
  const int p = Player(player);
  // The sum is made in a wider type so that a huge delta cannot overflow int: 90 plus the largest
  // int still ends at 100.
  const long long v = static_cast<long long>(m->settings.deadzone[p]) + delta;
  m->settings.deadzone[p] = v < 0 ? 0 : (v > 100 ? 100 : static_cast<int>(v));
}

void launcher_model_set_mouse_sensitivity(LauncherModel *m, float value) {
  if (m) m->settings.mouse_sensitivity = ClampF(value, 0.01f, 0.5f);
}

void launcher_model_toggle_mouse_invert_x(LauncherModel *m) {
  if (m) m->settings.mouse_invert_x = m->settings.mouse_invert_x ? 0 : 1;
}

void launcher_model_toggle_mouse_invert_y(LauncherModel *m) {
  if (m) m->settings.mouse_invert_y = m->settings.mouse_invert_y ? 0 : 1;
}

void launcher_model_set_mouse_bind(LauncherModel *m, int button, int action) {
  if (!m || button < 0 || button > 2) return;
  // All negative actions are folded into -1, so readers meet a single negative value.
  m->settings.mouse_binds[button] = action < 0 ? -1 : action;
}

void launcher_model_set_gyro_sensitivity(LauncherModel *m, float value) {
  if (m && m->offer_gyro) m->settings.gyro_sensitivity = ClampF(value, 0.25f, 4.0f);
}

// Turning the setting off takes effect at once, but turning it on only opens the confirmation; the
// setting changes when launcher_model_skip_confirm runs.
void launcher_model_request_skip_toggle(LauncherModel *m) {
  if (!m) return;
  if (m->settings.skip_launcher) m->settings.skip_launcher = 0;
  else m->skip_confirm_open = 1;
}

void launcher_model_skip_confirm(LauncherModel *m) {
  if (!m) return;
  m->settings.skip_launcher = 1;
  m->skip_confirm_open = 0;
}

void launcher_model_skip_cancel(LauncherModel *m) {
  if (m) m->skip_confirm_open = 0;
}

// For a pad, the result may point into the model's own name or GUID buffer, so it is good only
// while the model lives and its text changes when that buffer is rewritten.
const char *launcher_model_player_src_label(const LauncherModel *m, int player) {
  static const char *const kSrcNames[3] = {"None", "Keyboard", "Gamepad"};
  if (!m) return kSrcNames[0];
  const int p = Player(player);
  const int src = m->settings.input_source[p];
  if (src == 1) {
    if (p == 0 && m->offer_mouse_source) return m->settings.mouse_enabled ? "Keyboard + Mouse" : "Keyboard";
    return "Keyboard";
  }
  if (src == 2) {
    if (m->pad_name[p][0] && std::strcmp(m->pad_name[p], "Gamepad") != 0) return m->pad_name[p];
    if (m->settings.pad_guid[p][0]) return m->settings.pad_guid[p];
  }
  // Reached by a pad with neither a real name nor a GUID, and by stray values: -1 reads "None" and
  // 9 reads "Gamepad".
  return kSrcNames[Clamp(src, 0, 2)];
}

int launcher_model_begin_capture(LauncherModel *m, int button) {
  if (!m) return 0;
  const int n = ProfileButtons(m);
  if (button >= 0 && button < n) StartCapture(m, button, 0, false);
  // The count is returned even if the button was refused, so it does not tell whether a capture
  // started.
  return m->profile ? m->profile->button_count : 12;
}

void launcher_model_begin_capture_slot(LauncherModel *m, int button, int slot) {
  if (!m || button < 0 || button >= ProfileButtons(m)) return;
  StartCapture(m, button, slot == 1 ? 1 : 0, false);
}

void launcher_model_begin_pad_capture(LauncherModel *m, int button) {
  if (!m) return;
  if (button >= 0 && button < ProfileButtons(m)) StartCapture(m, button, 0, true);
  else if (m->capture_active) m->capture_is_pad = 1;
}

// Runs for the "psx" profile only. Step 0 is started here with button 0, the first entry of the
// bind order table; launcher_model_map_all_advance takes over from step 1.
void launcher_model_begin_map_all(LauncherModel *m) {
  if (!m || !m->profile || std::strcmp(m->profile->id, "psx") != 0) return;
  m->map_all_active = 1;
  m->capture_wait_release = 0;
  m->map_all_step = 0;
  if (m->profile->button_count >= 1) StartCapture(m, 0, 0, PadPlayer(m));
}

void launcher_model_map_all_advance(LauncherModel *m) {
  if (!m || !m->map_all_active) return;
  ++m->map_all_step;
  // Step 23 is the last table entry, so moving past it ends the run and the capture with it.
  if (m->map_all_step > 23) {
    m->map_all_active = 0;
    m->capture_wait_release = 0;
    m->map_all_step = 0;
    m->capture_active = 0;
    m->capture_is_pad = 0;
    return;
  }
  const int button = kPsxGamepadBindOrder[m->map_all_step];
  const bool pad = PadPlayer(m);
  // The step has already moved on when a button is refused. With 16 active buttons, step 4 asks
  // for button 16 and starts nothing, and the next call tries step 5.
  if (button >= launcher_model_active_button_count(m, m->config_player)) return;
  // StartCapture leaves this flag alone, so it stays raised for the new pad capture until the run
  // ends or is cancelled.
  if (pad) m->capture_wait_release = 1;
  StartCapture(m, button, 0, pad);
}

void launcher_model_begin_assist_capture(LauncherModel *m, int action, int pad) {
  if (!m || !m->assist_bindings_offered || action < 0 || action >= m->assist_action_count) return;
  m->capture_active = 1;
  m->capture_is_assist = 1;
  m->hotkey_capture_active = 0;
  m->capture_is_pad = pad ? 1 : 0;
  // For an assist capture the index counts assist actions, not buttons, which is why the setters
  // test capture_is_assist before using it.
  m->capture_index = action;
  m->capture_slot = 0;
}

// Stores the key but leaves the capture active; the caller has to advance or cancel it. Ignored
// during a pad capture, so one capture takes one kind of device.
void launcher_model_set_captured_key(LauncherModel *m, int scancode) {
  if (!m || !m->capture_active || m->capture_is_pad) return;
  const int i = m->capture_index;
  if (m->capture_is_assist) {
    if (i >= 0 && i < m->assist_action_count) m->settings.assist_keys[i] = scancode;
    return;
  }
  const int p = Player(m->config_player);
  // The range is tested again because the player or pad mode may have changed since the capture
  // began, and with it the active button count.
  if (i >= 0 && i < launcher_model_active_button_count(m, p)) m->settings.key_binds[p][i] = scancode;
}

void launcher_model_set_captured_pad(LauncherModel *m, int pad_code) {
  if (!m || !m->capture_active || !m->capture_is_pad) return;
  const int i = m->capture_index;
  if (m->capture_is_assist) {
    if (i >= 0 && i < m->assist_action_count) m->settings.assist_pad_binds[i] = pad_code;
    return;
  }
  const int p = Player(m->config_player);
  if (i >= 0 && i < launcher_model_active_button_count(m, p)) m->settings.pad_binds[p][i] = pad_code;
}

// Ends button and assist captures along with a map-all run. Hotkey and camera captures have cancel
// functions of their own and are not touched here.
void launcher_model_cancel_capture(LauncherModel *m) {
  if (!m) return;
  m->capture_active = 0;
  m->capture_is_pad = 0;
  m->capture_is_assist = 0;
  m->map_all_active = 0;
  m->capture_wait_release = 0;
  m->map_all_step = 0;
}

void launcher_model_reset_player_bindings(LauncherModel *m, int player) {
  if (!m || !m->assist_bindings_offered || !m->defaults_available) return;
  const int p = Player(player);
  // Copies the player's whole row, including bindings beyond the active button count.
  std::memcpy(m->settings.key_binds[p], m->defaults.key_binds[p], sizeof m->settings.key_binds[p]);
  std::memcpy(m->settings.pad_binds[p], m->defaults.pad_binds[p], sizeof m->settings.pad_binds[p]);
}

void launcher_model_reset_assist_bindings(LauncherModel *m) {
  if (!m || !m->assist_bindings_offered) return;
  std::memcpy(m->settings.assist_keys, m->assist_key_defaults, sizeof m->settings.assist_keys);
  std::memcpy(m->settings.assist_pad_binds, m->assist_pad_defaults, sizeof m->settings.assist_pad_binds);
}

void launcher_model_begin_hk_capture(LauncherModel *m, int hotkey) {
  // A game with fixed keys reads no rebindable hotkeys: nothing to capture for it.
  if (!m || hotkey < 0 || hotkey > 15 || m->fixed_key_count > 0) return;
  // Only one kind of capture may listen at a time, so the others are switched off before this one
  // is marked active.
  m->capture_active = 0;
  m->camera_capture_active = 0;
  m->hotkey_capture_active = 1;
  m->hotkey_capture_index = hotkey;
}

void launcher_model_cancel_hk_capture(LauncherModel *m) {
  if (m) m->hotkey_capture_active = 0;
}

void launcher_model_begin_camera_capture(LauncherModel *m, int action) {
  if (!m || action < 0 || action > 11) return;
  m->capture_active = 0;
  m->capture_is_pad = 0;
  m->hotkey_capture_active = 0;
  m->camera_capture_active = 1;
  m->camera_capture_index = action;
}

void launcher_model_cancel_camera_capture(LauncherModel *m) {
  if (m) m->camera_capture_active = 0;
}

const char *launcher_button_name(int index) {
  static const char *const kButtonNames[12] = {"Up", "Down", "Left", "Right", "A", "B",
                                               "X",  "Y",    "L",    "R",     "Start", "Select"};
  // Names exist for indexes 0 to 11 only, though captures can reach 23; the rest show "?".
  return (index >= 0 && index < 12) ? kButtonNames[index] : "?";
}

const char *launcher_hotkey_name(int index) {
  static const char *const kHotkeyNames[16] = {
      "Fullscreen",  "Reset",        "Pause",           "Pause (dimmed)",   "Fast-forward", "Window bigger",
      "Window smaller", "Volume up", "Volume down",     "FPS readout",      "Toggle renderer", "Solar level up",
      "Solar level down", "Resume live solar", "Rewind", "Save states menu"};
  return (index >= 0 && index < 16) ? kHotkeyNames[index] : "?";
}

const char *launcher_view_name(int index) {
  static const char *const kViewNames[8] = {"Dashboard", "Settings", "Controller",   "Netplay",
                                            "Mods",      "Assist Tools", "Credits", "Lobby"};
  return (index >= 0 && index < 8) ? kViewNames[index] : "?";
}

// Packs axis and direction into one number: axis 2 pushed to 25000 gives 105, and to -25000 gives
// 104. Readings between the two thresholds give 0, meaning no input. The limit of 399 keeps the
// highest code at 899, below the button chords that start above 1000.
int launcher_pad_code_for_axis(int axis, int value) {
  if (axis < 0 || axis > 399) return 0;
  if (value >= 20000) return 100 + 2 * axis + 1;
  if (value <= -20000) return 100 + 2 * axis;
  return 0;
}

int launcher_pad_code_for_buttons(uint32_t held_mask, int back_button) {
  if (held_mask == 0) return 0;
  int count = 0, only = -1;
  for (int i = 0; i < 32; ++i)
    if (held_mask & (1u << i)) ++count, only = i;
  // A lone button i becomes i + 1, because 0 means nothing was captured. The back button on its
  // own also gives 0, so it cannot be bound alone.
  if (count == 1) return only == back_button ? 0 : only + 1;
  // Several buttons are stored as 1000 plus the mask: buttons 0 and 4 form mask 17 and give 1017.
  // The back button is allowed in such a chord.
  return static_cast<int>(1000u + held_mask);
}

}  // extern "C"
