// "config.ini": the one-key line editor, the readers of its sections and the SNES
// gamepad profiles.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "launcher/file_util.h"
#include "launcher/launcher_binds.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Reads n characters from both sides without looking for an end, so callers compare or check
// lengths first. Folding covers ASCII letters only.
bool EqCiN(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

using launcher::ReadStatus;

// Reads a config or bind file whole (at most kLauncherIniReadCap bytes).
ReadStatus ReadFile(const char *path, std::string *out) {
  return launcher::ReadWholeFile(path, kLauncherIniReadCap, out);
}

using launcher::SplitLines;

// Section name of a line that opens one (after leading blanks), else false.
bool SectionOf(const std::string &line, std::string *name) {
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i >= line.size() || line[i] != '[') return false;
  // Without a closing bracket the rest of the line is the name, so "[GamepadMap" still opens that
  // section. Blanks inside the brackets are kept as part of the name.
  const size_t close = line.find(']', i + 1);
  *name = line.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
  return true;
}

bool IsBlankLine(const std::string &line) {
  for (char c : line)
    if (!IsBlank(c)) return false;
  return true;
}

// "key <blanks> =" at position i of the line.
bool KeyAt(const std::string &line, size_t i, const std::string &key) {
  // i must not exceed the line length, or the unsigned subtraction wraps. The '=' test at the end
  // stops prefixes from matching: "Controls" is not found in "ControlsP2 = ...".
  if (line.size() - i < key.size() || !EqCiN(line.c_str() + i, key.c_str(), key.size())) return false;
  i += key.size();
  while (i < line.size() && IsBlank(line[i])) ++i;
  return i < line.size() && line[i] == '=';
}

// Lines of the file with leading blanks and trailing blanks/CR stripped, empty lines
// dropped (the readers' common form).
std::vector<std::string> ReaderLines(const char *path) {
  std::string text;
  std::vector<std::string> out;
  // A failed read gives an empty list, so the readers treat an unreadable file like one without
  // their keys.
  if (ReadFile(path, &text) != ReadStatus::Ok) return out;
  launcher::BlankNulLines(&text, path);
  size_t start = 0;
  // The <= lets the last line through when the text has no final newline. If it has one, the extra
  // empty piece is dropped by the test below.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    size_t b = start, e = nl;
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && (IsBlank(text[e - 1]) || text[e - 1] == '\r')) --e;
    // Since no empty string is stored, callers may look at line[0] without a check.
    if (e > b) out.push_back(text.substr(b, e - b));
    start = nl + 1;
  }
  return out;
}

bool SectionLineIs(const std::string &line, const char *name) {
  if (line.empty() || line[0] != '[') return false;
  size_t close = line.find(']');
  // The subtraction removes the opening bracket: in "[ab]" the close is at 3, so the length is 2.
  // Comparing it with the wanted name first keeps EqCiN inside both strings.
  const size_t len = (close == std::string::npos ? line.size() : close) - 1;
  return len == std::strlen(name) && EqCiN(line.c_str() + 1, name, len);
}

std::string TrimRight(std::string s, const char *set) {
  while (!s.empty() && std::strchr(set, s.back())) s.pop_back();
  return s;
}
std::string TrimLeft(const std::string &s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return s.substr(i);
}

std::string PadSection(const char *guid) {
  char sec[96];
  std::snprintf(sec, sizeof sec, "Controller.%s", guid);
  return sec;
}

bool SnesProfile(const LauncherModel *m) { return m && m->profile && m->profile->id && std::strcmp(m->profile->id, "snes") == 0; }

}  // namespace

extern "C" {

const size_t kLauncherIniReadCap = 4u << 20;

// Runs parallel to kHotkeyDef: index i here names the action whose default key is at index i
// there, so an entry added or moved in one table needs the same change in the other.
const char *const kHotkeyKey[16] = {"Fullscreen", "Reset",      "Pause",         "PauseDimmed", "Turbo",
                                    "WindowBigger", "WindowSmaller", "VolumeUp",  "VolumeDown",  "DisplayPerf",
                                    "ToggleRenderer", "SolarBrighter", "SolarDimmer", "SolarLive", "Rewind",
                                    "SaveStateMenu"};
const char *const kHotkeyDef[16] = {"Alt+Return", "Ctrl+R",   "Shift+P", "P", "Tab", "", "", "Keypad +",
                                    "Keypad -",   "F",        "R",       "",  "",    "", "F8", "F7"};
// This is the item order of the Controls and ControlsP2 lists in the file. The read and write
// functions below depend on the positions.
const char *const kSnesGamepadDefaultControls[12] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start",
                                                     "B",      "A",        "Y",        "X",         "Lb",   "Rb"};
// Maps a position on screen to a position in the file's list. Screen slot 4 reads item 6, which is
// "B" by default, and slots 10 and 11 read items 5 and 4, "Start" and "Back".
const int kSnesUiToGamepadConfig[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
// Follows SDL's gamepad button numbering from 0 to 14, so an SDL button number can be used as the
// index; reordering the names would break that.
const char *const kSnesPadButtonNames[15] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",    "L3",
                                             "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};

// Copies src without control characters and without those listed in drop, cutting at cap - 1
// bytes. Losing line breaks matters most: a value containing one would otherwise add lines of its
// own to the file. A null src gives an empty string.
char *launcher_ini_clean(char *dst, size_t cap, const char *src, const char *drop) {
  if (!dst || cap == 0) return dst;
  size_t n = 0;
  for (const char *p = src ? src : ""; *p && n + 1 < cap; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) continue;
    if (drop && std::strchr(drop, *p)) continue;
    dst[n++] = *p;
  }
  dst[n] = '\0';
  return dst;
}

// The caller frees the returned buffer with free. It carries a terminator that out_len does not
// count; on failure the result is null and the length 0.
char *read_whole(const char *path, size_t *out_len) {
  if (out_len) *out_len = 0;
  if (!path) return nullptr;
  std::string text;
  if (ReadFile(path, &text) != ReadStatus::Ok) return nullptr;
  launcher::BlankNulLines(&text, path);
  char *buf = static_cast<char *>(std::malloc(text.size() + 1));
  if (!buf) return nullptr;
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  if (out_len) *out_len = text.size();
  return buf;
}

// Changes one key and keeps the other lines. It tries, in order: the active line of the key, a
// commented-out line of the key, a new line at the end of the section, and a new section at the
// end of the file.
void launcher_ini_kv_write(const char *path, const char *section, const char *key, const char *value) {
  if (!path || !path[0] || !section || !key) return;
  std::string text;
  // Refused is the one status that stops the write. The whole file is later written back from this
  // text, so going on would replace content that was not loaded.
  if (ReadFile(path, &text) == ReadStatus::Refused) return;
  std::vector<std::string> lines = SplitLines(text);

  char sec_clean[96], key_clean[256], val_clean[768];
  launcher_ini_clean(sec_clean, sizeof sec_clean, section, "[]");
  // An '=' inside the key would end it early when read back, and a leading '[' would make the line
  // look like a section header.
  launcher_ini_clean(key_clean, sizeof key_clean, key, "=[");
  launcher_ini_clean(val_clean, sizeof val_clean, value, nullptr);
  if (!key_clean[0]) return;
  std::string new_line = std::string(key_clean) + " = " + val_clean;
  // The parts can reach 255 + 3 + 767 = 1025 characters, so the end of a long value is cut here.
  if (new_line.size() > 767) new_line.resize(767);
  const std::string sec = sec_clean, k = key_clean;

  // Find the section.
  size_t sec_at = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string name;
    // The first section with this name takes the edit; a later one of the same name stays
    // untouched.
    if (SectionOf(lines[i], &name) && name.size() == sec.size() && EqCiN(name.c_str(), sec.c_str(), sec.size())) {
      sec_at = i;
      break;
    }
  }
  if (sec_at == lines.size()) {
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    std::string head = std::string("[") + sec_clean + "]";
    if (head.size() > 95) head.resize(95);
    lines.push_back(head);
    lines.push_back(new_line);
  } else {
    size_t body_end = sec_at + 1;
    std::string dummy;
    while (body_end < lines.size() && !SectionOf(lines[body_end], &dummy)) ++body_end;
    bool done = false;
    // Active lines are searched through the whole section before commented ones. In a single pass,
    // a commented sample above the real entry would be turned into a second active line.
    for (size_t i = sec_at + 1; i < body_end && !done; ++i) {
      size_t p = 0;
      while (p < lines[i].size() && IsBlank(lines[i][p])) ++p;
      if (p < lines[i].size() && lines[i][p] == '#') continue;
      if (KeyAt(lines[i], p, k)) {
        lines[i] = new_line;
        done = true;
      }
    }
    // Reuses a commented entry: "#Deadzone = 5" becomes the active line at the same place, which
    // keeps the key next to the notes around it.
    for (size_t i = sec_at + 1; i < body_end && !done; ++i) {
      size_t p = 0;
      while (p < lines[i].size() && IsBlank(lines[i][p])) ++p;
      if (p >= lines[i].size() || lines[i][p] != '#') continue;
      ++p;
      while (p < lines[i].size() && IsBlank(lines[i][p])) ++p;
      if (KeyAt(lines[i], p, k)) {
        lines[i] = new_line;
        done = true;
      }
    }
    if (!done) {
      // Inserts after the last non-blank line, so the gap before the next section survives. With
      // the header at 4, text at 5 and 6 and a blank at 7, the new line goes to 7.
      size_t insert_at = sec_at + 1;
      for (size_t i = sec_at + 1; i < body_end; ++i)
        if (!IsBlankLine(lines[i])) insert_at = i + 1;
      lines.insert(lines.begin() + static_cast<long>(insert_at), new_line);
    }
  }
  launcher::WriteLinesAtomic(path, lines);
}

const char *scancode_label(int scancode) {
  static char buf[32];
  if (scancode == 0) return "(unbound)";
  // Mouse buttons use codes past SDL's scancode range, so they are tested before the range check:
  // 513 gives "Mouse1" and 517 gives "Mouse5". The text sits in a static buffer and lasts until
  // the next mouse lookup.
  if (scancode >= 513 && scancode <= 517) {
    std::snprintf(buf, sizeof buf, "Mouse%d", scancode - 512);
    return buf;
  }
  if (scancode < 0 || scancode >= SDL_SCANCODE_COUNT) return "(unbound)";
  const char *name = SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
  return (name && *name) ? name : "(unbound)";
}

// Returns 1 and fills out when the pad's section holds a non-empty value for the key. The first
// matching key decides: an empty value ends the search as not set. On 0, out is an empty string if
// it can hold one.
int snes_profile_get(const char *guid, const char *key, char *out, size_t out_size) {
  if (out && out_size) out[0] = '\0';
  if (!guid || !guid[0] || !key || !out || out_size == 0) return 0;
  const std::string sec = PadSection(guid);
  bool in = false;
  for (const std::string &line : ReaderLines(launcher_config_path())) {
    if (line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      in = SectionLineIs(line, sec.c_str());
      continue;
    }
    if (!in) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string k = TrimRight(line.substr(0, eq), " \t");
    if (k.size() != std::strlen(key) || !EqCiN(k.c_str(), key, k.size())) continue;
    // The value is kept whole, including any '#'. The GamepadMap reader differs and cuts its list
    // at that character.
    const std::string v = TrimRight(TrimLeft(line.substr(eq + 1)), " \t\r");
    if (v.empty()) return 0;
    copy_str(out, out_size, v.c_str());
    return 1;
  }
  return 0;
}

int launcher_binds_snes_profile_exists(const LauncherModel *m, int player) {
  if (!SnesProfile(m) || (player != 1 && player != 2)) return 0;
  const char *guid = m->settings.pad_guid[player - 1];
  char buf[768];
  return snes_profile_get(guid, "Controls", buf, sizeof buf) || snes_profile_get(guid, "Name", buf, sizeof buf);
}

// player_index counts from 0, unlike the launcher_binds functions, where player is 1 or 2. Index 1
// selects ControlsP2, and other values select Controls.
void snes_gamepad_read_config_order(int player_index, char out[12][48]) {
  // Defaults go in first, so a missing file, section or key leaves a full list. A short list keeps
  // the defaults in its tail: with two items given, items 2 to 11 stay default.
  for (int i = 0; i < 12; ++i) copy_str(out[i], 48, kSnesGamepadDefaultControls[i]);
  const char *want = player_index == 1 ? "ControlsP2" : "Controls";
  bool in = false;
  for (const std::string &line : ReaderLines(launcher_config_path())) {
    if (line[0] == '#') continue;
    if (line[0] == '[') {
      in = SectionLineIs(line, "GamepadMap");
      continue;
    }
    if (!in) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string k = TrimRight(line.substr(0, eq), " \t");
    if (k.size() != std::strlen(want) || !EqCiN(k.c_str(), want, k.size())) continue;
    std::string v = line.substr(eq + 1);
    const size_t hash = v.find('#');
    if (hash != std::string::npos) v.resize(hash);
    size_t start = 0;
    for (int item = 0; item < 12; ++item) {
      size_t comma = v.find(',', start);
      std::string piece = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      piece = TrimRight(TrimLeft(piece), " \t\r\n\v\f");
      // An empty piece between two commas is stored as empty and does not fall back to the
      // default; snes_gamepad_label shows it as "(unbound)".
      copy_str(out[item], 48, piece.c_str());
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return;
  }
}

void snes_gamepad_write_config_order(int player_index, const char names[12][48]) {
  std::string value;
  for (int i = 0; i < 12; ++i) {
    if (i) value += ", ";
    // strnlen keeps the read inside the 48-byte slot even without a terminator. Twelve full slots
    // and eleven separators make 598 characters, so the cut at 767 below is not reached.
    value.append(names[i], strnlen(names[i], 48));
  }
  if (value.size() > 767) value.resize(767);
  launcher_ini_kv_write(launcher_config_path(), "GamepadMap", player_index == 1 ? "ControlsP2" : "Controls",
                        value.c_str());
}

void snes_gamepad_read_controls(int player_index, char out[12][48]) {
  char order[12][48];
  snes_gamepad_read_config_order(player_index, order);
  for (int i = 0; i < 12; ++i) copy_str(out[i], 48, order[kSnesUiToGamepadConfig[i]]);
}

void snes_gamepad_reset_player(int player_index) {
  char names[12][48];
  for (int i = 0; i < 12; ++i) copy_str(names[i], 48, kSnesGamepadDefaultControls[i]);
  snes_gamepad_write_config_order(player_index, names);
}

int token_eq(const char *a, const char *b) {
  if (!a || !b) return 0;
  const size_t n = std::strlen(a);
  return n == std::strlen(b) && EqCiN(a, b, n) ? 1 : 0;
}

void snes_gamepad_label(const char *name, char out[32]) {
  if (!name || !name[0]) {
    copy_str(out, 32, "(unbound)");
    return;
  }
  // Two spellings share a label, so "Lb" and "L1" both show as "L1". A name missing from the table
  // is shown as it stands.
  static const struct {
    const char *name;
    const char *label;
  } kLabels[] = {
      {"DpadUp", "D-Pad Up"}, {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"}, {"DpadRight", "D-Pad Right"},
      {"Back", "Back"},       {"Guide", "Guide"},         {"Start", "Start"},         {"L1", "L1"},
      {"Lb", "L1"},           {"R1", "R1"},               {"Rb", "R1"},               {"L2", "L2"},
      {"R2", "R2"},           {"L3", "L3"},               {"R3", "R3"},
  };
  for (const auto &l : kLabels) {
    if (token_eq(name, l.name)) {
      copy_str(out, 32, l.label);
      return;
    }
  }
  copy_str(out, 32, name);
}

void launcher_binds_apply_snes_pad_profile(LauncherModel *m, int player) {
  if (!SnesProfile(m) || (player != 1 && player != 2)) return;
  const int pi = player - 1;
  const char *guid = m->settings.pad_guid[pi];
  if (!guid[0]) return;
  char buf[768];
  // Copies the pad's stored list into the player's line in GamepadMap. Without a stored list the
  // current line stays.
  if (snes_profile_get(guid, "Controls", buf, sizeof buf))
    launcher_ini_kv_write(launcher_config_path(), "GamepadMap", pi == 1 ? "ControlsP2" : "Controls", buf);
  // 10 applies when the profile has no deadzone. A stored 150 becomes 100, a negative number
  // becomes 0, and text that does not start with a number also gives 0.
  int dz = 10;
  if (snes_profile_get(guid, "Deadzone", buf, sizeof buf)) {
    const long v = std::strtol(buf, nullptr, 10);
    dz = v < 0 ? 0 : (v > 100 ? 100 : static_cast<int>(v));
  }
  m->settings.deadzone[pi] = dz;
  char name[64];
  if (snes_profile_get(guid, "Name", name, sizeof name)) copy_str(m->pad_name[pi], sizeof m->pad_name[0], name);
  reload_player_display(m, player);
}

void launcher_binds_save_snes_gamepad(LauncherModel *m, int player) {
  if (!SnesProfile(m) || (player != 1 && player != 2)) return;
  const int pi = player - 1;
  const char *guid = m->settings.pad_guid[pi];
  if (!guid[0]) return;
  const std::string sec = PadSection(guid);
  char order[12][48];
  // The controls come from the file and not from the model, so the player's mapping must already
  // be written there before a profile is saved.
  snes_gamepad_read_config_order(pi, order);
  std::string value;
  for (int i = 0; i < 12; ++i) {
    if (i) value += ", ";
    value += order[i];
  }
  if (value.size() > 767) value.resize(767);
  launcher_ini_kv_write(launcher_config_path(), sec.c_str(), "Controls", value.c_str());
  const int dz = m->settings.deadzone[pi] < 0 ? 0 : (m->settings.deadzone[pi] > 100 ? 100 : m->settings.deadzone[pi]);
  char dzs[16];
  std::snprintf(dzs, sizeof dzs, "%d", dz);
  launcher_ini_kv_write(launcher_config_path(), sec.c_str(), "Deadzone", dzs);
  if (m->pad_name[pi][0]) launcher_ini_kv_write(launcher_config_path(), sec.c_str(), "Name", m->pad_name[pi]);
}

void launcher_binds_rename_snes_gamepad(LauncherModel *m, int player, const char *name) {
  if (!SnesProfile(m) || (player != 1 && player != 2) || !name || !name[0]) return;
  const int pi = player - 1;
  const char *guid = m->settings.pad_guid[pi];
  if (!guid[0]) return;
  const std::string sec = PadSection(guid);
  launcher_ini_kv_write(launcher_config_path(), sec.c_str(), "Name", name);
  launcher_ini_kv_write(launcher_config_path(), sec.c_str(), "NameCustom", "1");
  copy_str(m->pad_name[pi], sizeof m->pad_name[0], name);
}

// Overwrites the four keys in the pad's section through the line editor. The section header stays,
// and so do the GamepadMap lines, so the mapping in use does not change.
void launcher_binds_delete_snes_gamepad(LauncherModel *m, int player) {
  if (!SnesProfile(m) || (player != 1 && player != 2)) return;
  const char *guid = m->settings.pad_guid[player - 1];
  if (!guid[0]) return;
  const std::string sec = PadSection(guid);
  launcher_ini_kv_write(launcher_config_path(), sec.c_str(), "Controls", "");
  launcher_ini_kv_write(launcher_config_path(), sec.c_str(), "Name", "");
  launcher_ini_kv_write(launcher_config_path(), sec.c_str(), "NameCustom", "0");
  launcher_ini_kv_write(launcher_config_path(), sec.c_str(), "Deadzone", "");
}

// The first loop gives a pad to players whose source is 2 but who have no guid yet; the second
// fills in names for those who have one. With null pads, stored names can still be loaded.
void launcher_binds_hydrate_snes_pad_names(LauncherModel *m, const LauncherGamepadInfo *pads, int count) {
  if (!SnesProfile(m)) return;
  if (!pads) count = 0;
  VantorLauncherCSettings &s = m->settings;
  for (int pi = 0; pi < 2; ++pi) {
    if (s.input_source[pi] != 2 || s.pad_guid[pi][0]) continue;
    const int other = 1 - pi;
    for (int i = 0; i < count; ++i) {
      if (!pads[i].guid[0]) continue;
      // A pad whose guid the other player already holds is passed over, so two pads that report
      // the same guid are not both assigned here.
      if (s.input_source[other] == 2 && std::strcmp(s.pad_guid[other], pads[i].guid) == 0) continue;
      launcher_model_set_source(m, pi, 2, pads[i].instance_id, pads[i].name, pads[i].guid);
      launcher_binds_apply_snes_pad_profile(m, pi + 1);
      break;
    }
  }
  for (int pi = 0; pi < 2; ++pi) {
    if (s.input_source[pi] != 2 || !s.pad_guid[pi][0]) continue;
    char name[64];
    // A name saved in the profile wins over the one the device reports; the device list is
    // searched only when none is stored.
    if (snes_profile_get(s.pad_guid[pi], "Name", name, sizeof name)) {
      copy_str(m->pad_name[pi], sizeof m->pad_name[0], name);
      continue;
    }
    for (int i = 0; i < count; ++i) {
      if (std::strcmp(pads[i].guid, s.pad_guid[pi]) == 0) {
        copy_str(m->pad_name[pi], sizeof m->pad_name[0], pads[i].name);
        m->pad_instance_id[pi] = static_cast<int>(pads[i].instance_id);
        break;
      }
    }
  }
}

}  // extern "C"
