// The NES, Genesis and Game Boy keyboard bind stores: their line editors, defaults and the
// calls of the controller pages.
//
// Index:
//   1. shared text helpers
//   2. NES: two players, the Zapper and the camera keys
//   3. Genesis: [input.p1] and [input.p2]
//   4. Game Boy: the runtime preferences lines
//   5. the calls of the controller pages (vui_nes_*, vui_genesis_*, vui_gb_*)
#include "launcher/launcher_nes_gen_gb_binds.h"

#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_scancode.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/file_util.h"
#include "launcher/launcher_binds.h"

namespace {

// ---- 1. shared text helpers ---------------------------------------------------------------------

bool is_blank(char c) { return c == ' ' || c == '\t'; }


// Lowercases in place; the cast to unsigned char is needed because tolower is undefined for
// negative char values, which bytes above 127 can be.
void lower(char *s) {
  for (; *s; ++s) *s = char(std::tolower((unsigned char)*s));
}

// Compares exactly n bytes and does not stop at a terminator, so both buffers must hold at least
// n; line_sets_key checks the line's length before it calls this.
bool ieq(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
  return true;
}

// The file's text (empty when it does not exist); false when it exists but cannot be
// read or is larger than the library's cap, so that it is never rewritten.
bool read_all(const char *path, std::string *out) {
  return launcher::ReadWholeFile(path, kLauncherIniReadCap, out) != launcher::ReadStatus::Refused;
}

using launcher::SplitLines;


// For a line of blanks, or an empty one, the result is s.size(), so callers must test it before
// they index the string.
size_t skip_blanks(const std::string &s) {
  size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  return i;
}

bool blank_line(const std::string &s) { return skip_blanks(s) == s.size(); }

// True when the line, after leading blanks, is `key` then optional blanks and "="
// (key compared exactly, or without regard to case when `nocase`).
bool line_sets_key(const std::string &line, const std::string &key, bool nocase) {
  // i is at most line.size(), so the subtraction on the next line cannot wrap around.
  size_t i = skip_blanks(line);
  if (line.size() - i < key.size()) return false;
  if (nocase ? !ieq(line.c_str() + i, key.c_str(), key.size()) : line.compare(i, key.size(), key) != 0) return false;
  // After the key only blanks may come before "=". For the key "key.Up", "  key.Up = 82" matches,
  // while "key.Upper = 1" stops at "p" and "# key.Up = 82" already fails at "#".
  i += key.size();
  while (i < line.size() && is_blank(line[i])) ++i;
  return i < line.size() && line[i] == '=';
}


// Gives the text stored in the NES file. Zero, codes outside SDL's range and codes SDL has no name
// for all become "None", which nes_kb_name_to_scancode turns back into 0, so an unbound key
// survives a save and a load.
const char *key_name(uint32_t code) {
  if (code == 0 || code >= SDL_SCANCODE_COUNT) return "None";
  const char *name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
  return (name && *name) ? name : "None";
}

// ---- 2. NES -------------------------------------------------------------------------------------

const char *const kNesKbKeyName[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// SDL scancodes in the order of kNesKbKeyName, so the two arrays must change together: index 6
// (start) is 40, Return, and index 7 (select) is 49, Backslash.
const uint32_t kNesDefaultsP1[8] = {82, 81, 80, 79, 29, 27, 40, 49};
const uint32_t kNesDefaultsP2[8] = {26, 22, 4, 7, 14, 15, 49, 229};
const char *const kNesCameraKeyName[12] = {"look_up",   "look_down",  "look_left",      "look_right",
                                           "roll_left", "roll_right", "zoom_in",        "zoom_out",
                                           "sprite_smaller", "sprite_larger", "reset", "toggle"};
const uint32_t kNesCameraDefaults[12] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};
// Order in which nes_create prints the buttons, as indexes into kNesKbKeyName: a, b, select,
// start, up, down, left, right. It affects the layout of a new file only; the arrays keep their
// own order.
const int kRunnerOrder[8] = {4, 5, 7, 6, 0, 1, 2, 3};

uint32_t g_nes_keys[2][8];
uint32_t g_nes_camera[12];
// Marks the camera keys found while the file is read, so that vui_nes_binds_init can add lines for
// the others afterwards.
bool g_nes_camera_seen[12];
int g_nes_zapper_mouse = 1;
int g_nes_zapper_crosshair = 1;
bool g_nes_loaded = false;

// Writes a complete new file from the g_nes_* values, so these must already hold the defaults when
// it is called. Without a stream it returns and nothing is committed.
void nes_create(const char *path) {
  launcher::AtomicTextFile out(path);
  std::FILE *f = out.stream();
  if (!f) return;
  std::fputs(
      "# NES Controller Keybinds\n"
      "# Edit key names to customize. Use SDL key names.\n"
      "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
      "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
      "\n",
      f);
  for (int p = 0; p < 2; ++p) {
    std::fprintf(f, "[player%d]\n", p + 1);
    for (int b : kRunnerOrder) std::fprintf(f, "%s = %s\n", kNesKbKeyName[b], key_name(g_nes_keys[p][b]));
    std::fputs("\n", f);
  }
  std::fprintf(f,
               "[zapper]\n"
               "# Mouse as the Zapper light gun (default on for Zapper games):\n"
               "# left click = trigger, mouse position = aim.  Set false to disable.\n"
               "mouse = %s\n"
               "# Show a crosshair at the aim point (and hide the OS cursor).\n"
               "crosshair = %s\n"
               "\n",
               g_nes_zapper_mouse ? "true" : "false", g_nes_zapper_crosshair ? "true" : "false");
  std::fputs("[camera]\n# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n", f);
  for (int i = 0; i < 12; ++i) std::fprintf(f, "%s = %s\n", kNesCameraKeyName[i], key_name(g_nes_camera[i]));
  std::fputs("\n", f);
  std::fputs(
      "# Gamepad bindings (SDL game-controller button names).\n"
      "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
      "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
      "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
      "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
      "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
      "\n",
      f);
  // Both gamepad sections get the same text. The parser in vui_nes_binds_init maps these section
  // names to kNone and skips their lines, so this store only writes them, once, at creation.
  for (int n = 1; n <= 2; ++n)
    std::fprintf(f,
                 "[gamepad%d]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\n"
                 "left = dpleft\nright = dpright\ndeadzone = 16000\nanalog = true\n\n",
                 n);
  // Must stay the last step, after every section has been printed to the stream.
  out.Commit();
}

// Loads the store on first use. Once it is loaded the path is not looked at here, so a different
// path has no effect on the values until the store is unloaded or initialised again.
void nes_ensure(const char *path) {
  if (!g_nes_loaded) vui_nes_binds_init(path);
}

// Saves one button from g_nes_keys, so the array must be updated before the call. Sections count
// from 1: player 0 goes to [player1]. The indexes are not checked here; the callers do that.
void nes_set_player_line(const char *path, int player, int button) {
  char section[24];
  std::snprintf(section, sizeof section, "player%d", player + 1);
  launcher_ini_kv_write(path, section, kNesKbKeyName[button], key_name(g_nes_keys[player][button]));
}

// ---- 3. Genesis ---------------------------------------------------------------------------------

const char *const kGenKeyName[12] = {"Up", "Down", "Left", "Right", "A", "B", "C", "Start", "X", "Y", "Z", "Mode"};
// Scancodes in the order of kGenKeyName: index 7 (Start) is 40, Return, and index 11 (Mode) is 42,
// Backspace.
const uint32_t kGenDefaultKeyP1[12] = {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42};
const uint32_t kGenDefaultKeyP2[12] = {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56};
// Gamepad button numbers in the same order, shared by both players; Start, for instance, is saved
// as "button:6".
const int kGenDefaultPadButton[12] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

// One gamepad binding. type 1 is a button and 2 an axis, with its number in value; any other type
// is written as "none". direction is -1 or 1 for an axis and 0 otherwise.
struct GenPad {
  int32_t type;
  int32_t value;
  int32_t direction;
};

uint32_t g_gen_keys[2][12];
GenPad g_gen_pads[2][12];
bool g_gen_loaded = false;

void gen_defaults() {
  std::memcpy(g_gen_keys[0], kGenDefaultKeyP1, sizeof kGenDefaultKeyP1);
  std::memcpy(g_gen_keys[1], kGenDefaultKeyP2, sizeof kGenDefaultKeyP2);
  for (int p = 0; p < 2; ++p)
    for (int b = 0; b < 12; ++b) g_gen_pads[p][b] = {1, kGenDefaultPadButton[b], 0};
}

// The match is case-sensitive, unlike the NES keys: "key.Up" is known and "key.up" is not. Returns
// -1 for an unknown name, which callers must test before indexing.
int gen_button_by_name(const char *name) {
  for (int b = 0; b < 12; ++b)
    if (std::strcmp(name, kGenKeyName[b]) == 0) return b;
  return -1;
}

void gen_ensure(const char *path) {
  if (!g_gen_loaded) vui_genesis_binds_init(path);
}

// Saves all 24 bindings of one player by reading the file again and changing only the lines that
// belong to them, so other sections, comments and unknown keys stay as they are. If the file
// cannot be read, it returns without writing.
void gen_write_player(const char *path, int player) {
  if (!path || !*path) return;
  std::string text;
  if (!read_all(path, &text)) return;
  std::vector<std::string> lines = SplitLines(text);
  // Filled in the order in which new lines should appear: twelve "key." lines, then twelve "pad."
  // lines.
  std::vector<std::pair<std::string, std::string>> mine;  // key, full line
  char buf[128];
  for (int b = 0; b < 12; ++b) {
    std::string key = std::string("key.") + kGenKeyName[b];
    std::snprintf(buf, sizeof buf, "%s = %d", key.c_str(), int(g_gen_keys[player][b]));
    mine.emplace_back(key, buf);
  }
  for (int b = 0; b < 12; ++b) {
    std::string key = std::string("pad.") + kGenKeyName[b];
    const GenPad &pad = g_gen_pads[player][b];
    // The text must match what vui_genesis_binds_init parses: {1, 11, 0} for Up becomes "pad.Up =
    // button:11", and {2, 3, -1} becomes "pad.Up = axis:3:-".
    if (pad.type == 1)
      std::snprintf(buf, sizeof buf, "%s = button:%d", key.c_str(), pad.value);
    else if (pad.type == 2)
      std::snprintf(buf, sizeof buf, "%s = axis:%d:%c", key.c_str(), pad.value, pad.direction < 0 ? '-' : '+');
    else
      std::snprintf(buf, sizeof buf, "%s = none", key.c_str());
    mine.emplace_back(key, buf);
  }
  char header[24];
  std::snprintf(header, sizeof header, "[input.p%d]", player + 1);
  // lines.size() stands for "not found"; the loop ends at the first line that starts with the
  // header after leading blanks.
  size_t start = lines.size();
  for (size_t i = 0; i < lines.size() && start == lines.size(); ++i)
    if (lines[i].compare(skip_blanks(lines[i]), std::strlen(header), header) == 0) start = i;
  // Without the section, it is appended whole, set off by an empty line unless the file is empty
  // or already ends with one.
  if (start == lines.size()) {
    if (!lines.empty() && !lines.back().empty()) lines.push_back("");
    lines.push_back(header);
    for (const auto &m : mine) lines.push_back(m.second);
    launcher::WriteLinesAtomic(path, lines);
    return;
  }
  for (const auto &m : mine) {
    // The end of the section is searched again for each binding, because an insertion in an
    // earlier round moves every later line down by one.
    size_t end = start + 1;
    while (end < lines.size()) {
      size_t j = skip_blanks(lines[end]);
      if (j < lines[end].size() && lines[end][j] == '[') break;
      ++end;
    }
    bool replaced = false;
    for (size_t i = start + 1; i < end && !replaced; ++i) {
      if (line_sets_key(lines[i], m.first, false)) {
        lines[i] = m.second;
        replaced = true;
      }
    }
    if (replaced) continue;
    // A new line goes after the last non-blank line of the section, which keeps the blank lines
    // before the next header. With the header at index 4, keys at 5 and 6, a blank at 7 and the
    // next header at 8, insert_at becomes 7. Further new lines follow in the order of mine.
    size_t insert_at = start + 1;
    for (size_t i = start + 1; i < end; ++i)
      if (!blank_line(lines[i])) insert_at = i + 1;
    lines.insert(lines.begin() + long(insert_at), m.second);
  }
  launcher::WriteLinesAtomic(path, lines);
}

// ---- 4. Game Boy --------------------------------------------------------------------------------

const char *const kGbActionName[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Scancodes in the order of kGbActionName. They differ from the first NES player's in select,
// which is 42, Backspace, here.
const int32_t kGbDefaults[8] = {82, 81, 80, 79, 29, 27, 40, 42};
int32_t g_gb_keys[8];
bool g_gb_loaded = false;

void gb_ensure(const char *path) {
  if (!g_gb_loaded) vui_gb_binds_init(path);
}

// Saves all eight actions, not just the changed one. The format has no sections, so a key is
// looked for in the whole file, and a line that is not there is appended at the end. A file that
// cannot be read is left alone.
void gb_write_prefs(const char *path) {
  if (!path) return;
  std::string text;
  if (!read_all(path, &text)) return;
  std::vector<std::string> lines = SplitLines(text);
  for (int b = 0; b < 8; ++b) {
    char key[32], line[64];
    std::snprintf(key, sizeof key, "keyboard.%s.0", kGbActionName[b]);
    // Zero means unbound and needs its own word: 82 for up gives "keyboard.up.0=key:82", 0 gives
    // "keyboard.up.0=none".
    if (g_gb_keys[b] != 0)
      std::snprintf(line, sizeof line, "%s=key:%d", key, g_gb_keys[b]);
    else
      std::snprintf(line, sizeof line, "%s=none", key);
    bool replaced = false;
    for (std::string &l : lines) {
      if (line_sets_key(l, key, false)) {
        l = line;
        replaced = true;
        break;
      }
    }
    if (!replaced) lines.push_back(line);
  }
  launcher::WriteLinesAtomic(path, lines);
}

}  // namespace

// ---- 5. the calls of the controller pages -------------------------------------------------------

uint32_t nes_kb_name_to_scancode(const char *name) {
  // SDL's own names are tried first and the alias table only for what SDL does not know, such as
  // "lshift" or "esc". The result 0 means no key, for null, empty and unknown names alike.
  if (!name || !*name) return 0;
  SDL_Scancode sc = SDL_GetScancodeFromName(name);
  if (sc != SDL_SCANCODE_UNKNOWN) return uint32_t(sc);
  // A longer name is cut to 31 characters, which cannot produce a false match because the aliases
  // are all much shorter.
  char t[32];
  std::snprintf(t, sizeof t, "%s", name);
  lower(t);
  static const struct {
    const char *name;
    uint32_t code;
  } kAliases[] = {{"enter", 40},  {"return", 40}, {"tab", 43},   {"space", 44},     {"lshift", 225},
                  {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228}, {"backslash", 49}, {"esc", 41},
                  {"escape", 41}, {"backspace", 42}};
  for (const auto &a : kAliases)
    if (std::strcmp(t, a.name) == 0) return a.code;
  return 0;
}

// Sets every value to its default and then lets the file override it, so a key that the file lacks
// keeps its default. Calling it again discards what is in memory and reads the file anew.
void vui_nes_binds_init(const char *path) {
  std::memcpy(g_nes_keys[0], kNesDefaultsP1, sizeof kNesDefaultsP1);
  std::memcpy(g_nes_keys[1], kNesDefaultsP2, sizeof kNesDefaultsP2);
  std::memcpy(g_nes_camera, kNesCameraDefaults, sizeof kNesCameraDefaults);
  std::memset(g_nes_camera_seen, 0, sizeof g_nes_camera_seen);
  g_nes_zapper_mouse = 1;
  g_nes_zapper_crosshair = 1;
  const launcher::BoundedTextFile file(path, kLauncherIniReadCap);
  std::FILE *f = file.stream();
  if (f) {
    std::string line;
    enum { kNone, kP1, kP2, kZapper, kCamera } section = kNone;
    while (launcher::ReadLine(f, &line)) {
      char *t = launcher::Trim(line.data());
      if (!*t || *t == '#' || *t == ';') continue;
      if (*t == '[') {
        // Cutting at "]" drops anything after the bracket. The section name is compared exactly,
        // in lower case, and an unknown one makes the lines below it be skipped.
        if (char *close = std::strchr(t, ']')) *close = '\0';
        const char *name = t + 1;
        section = std::strcmp(name, "player1") == 0   ? kP1
                  : std::strcmp(name, "player2") == 0 ? kP2
                  : std::strcmp(name, "zapper") == 0  ? kZapper
                  : std::strcmp(name, "camera") == 0  ? kCamera
                                                      : kNone;
        continue;
      }
      char *eq = std::strchr(t, '=');
      if (!eq || section == kNone) continue;
      *eq = '\0';
      char *key = launcher::Trim(t);
      // Lowercased to match the key tables, so "Up = W" and "up = W" set the same button.
      lower(key);
      char *value = launcher::Trim(eq + 1);
      if (section == kP1 || section == kP2) {
        // A name that cannot be resolved stores 0, so the button ends up unbound and does not fall
        // back to its default.
        for (int b = 0; b < 8; ++b)
          if (std::strcmp(key, kNesKbKeyName[b]) == 0) g_nes_keys[section == kP1 ? 0 : 1][b] = nes_kb_name_to_scancode(value);
      } else if (section == kCamera) {
        for (int i = 0; i < 12; ++i) {
          if (std::strcmp(key, kNesCameraKeyName[i]) != 0) continue;
          g_nes_camera[i] = nes_kb_name_to_scancode(value);
          g_nes_camera_seen[i] = true;
        }
      } else {
        char v[16];
        std::snprintf(v, sizeof v, "%s", value);
        lower(v);
        // Only "true", "1" and "yes", in any case, switch an option on; every other value, an
        // empty one included, switches it off.
        const int on = (std::strcmp(v, "true") == 0 || std::strcmp(v, "1") == 0 || std::strcmp(v, "yes") == 0) ? 1 : 0;
        if (std::strcmp(key, "mouse") == 0) g_nes_zapper_mouse = on;
        if (std::strcmp(key, "crosshair") == 0) g_nes_zapper_crosshair = on;
      }
    }
    // Camera keys that the file does not mention are added with their default values, so the user
    // can find and edit them there.
    for (int i = 0; i < 12; ++i)
      if (!g_nes_camera_seen[i]) launcher_ini_kv_write(path, "camera", kNesCameraKeyName[i], key_name(g_nes_camera[i]));
  } else if (file.status() == launcher::ReadStatus::Missing && path && *path) {
    nes_create(path);  // a refused file is kept as it is
  }
  g_nes_loaded = true;
}

// Returns 0 for an index out of range, the same value as for an unbound button.
uint32_t vui_nes_binds_get(const char *path, int player, int button) {
  nes_ensure(path);
  return (player >= 0 && player < 2 && button >= 0 && button < 8) ? g_nes_keys[player][button] : 0;
}

void vui_nes_binds_set(const char *path, int player, int button, uint32_t scancode) {
  nes_ensure(path);
  if (player < 0 || player > 1 || button < 0 || button > 7) return;
  // The array comes first, since nes_set_player_line takes the value to write from it.
  g_nes_keys[player][button] = scancode;
  nes_set_player_line(path, player, button);
}

// Restores and saves one player's eight buttons; the other player, the Zapper and the camera keys
// are not touched.
void vui_nes_binds_reset(const char *path, int player) {
  nes_ensure(path);
  if (player < 0 || player > 1) return;
  std::memcpy(g_nes_keys[player], player == 0 ? kNesDefaultsP1 : kNesDefaultsP2, sizeof kNesDefaultsP1);
  for (int b = 0; b < 8; ++b) nes_set_player_line(path, player, b);
}

// Either output pointer may be null when the caller needs only one of the values.
void vui_nes_zapper_get(const char *path, int *out_mouse, int *out_crosshair) {
  nes_ensure(path);
  if (out_mouse) *out_mouse = g_nes_zapper_mouse;
  if (out_crosshair) *out_crosshair = g_nes_zapper_crosshair;
}

void vui_nes_zapper_set(const char *path, int mouse, int crosshair) {
  // Any non-zero argument is stored as 1, and the words written below are ones that the loader
  // recognises.
  g_nes_zapper_mouse = mouse ? 1 : 0;
  g_nes_zapper_crosshair = crosshair ? 1 : 0;
  launcher_ini_kv_write(path, "zapper", "mouse", g_nes_zapper_mouse ? "true" : "false");
  launcher_ini_kv_write(path, "zapper", "crosshair", g_nes_zapper_crosshair ? "true" : "false");
}

uint32_t vui_nes_camera_bind_get(const char *path, int index) {
  nes_ensure(path);
  return (index >= 0 && index < 12) ? g_nes_camera[index] : 0;
}

// An index out of range changes neither the array nor the file. Otherwise only the one line in
// [camera] is written.
void vui_nes_camera_bind_set(const char *path, int index, uint32_t scancode) {
  nes_ensure(path);
  if (index < 0 || index >= 12) return;
  g_nes_camera[index] = scancode;
  launcher_ini_kv_write(path, "camera", kNesCameraKeyName[index], key_name(scancode));
}

void vui_nes_camera_bind_reset(const char *path) {
  nes_ensure(path);
  std::memcpy(g_nes_camera, kNesCameraDefaults, sizeof kNesCameraDefaults);
  for (int i = 0; i < 12; ++i) launcher_ini_kv_write(path, "camera", kNesCameraKeyName[i], key_name(g_nes_camera[i]));
}

// Loads both players from the settings file over the defaults. The loaded flag is set before the
// file is opened, so a missing file leaves the defaults in force and is not tried again on each
// call. No file is created here; the first setter does the writing.
void vui_genesis_binds_init(const char *path) {
  gen_defaults();
  g_gen_loaded = true;
  const launcher::BoundedTextFile file(path, kLauncherIniReadCap);
  std::FILE *f = file.stream();
  if (!f) return;
  std::string line;
  // -1 means outside the two input sections, where lines are ignored; any other section header
  // sets it back to -1.
  int player = -1;
  while (launcher::ReadLine(f, &line)) {
    char *t = line.data();
    while (is_blank(*t)) ++t;
    size_t n = std::strlen(t);
    while (n > 0 && (t[n - 1] == '\t' || t[n - 1] == '\n' || t[n - 1] == '\r' || t[n - 1] == ' ')) t[--n] = '\0';
    if (!*t || *t == '#' || *t == ';') continue;
    if (*t == '[') {
      char *close = std::strchr(t, ']');
      if (!close) continue;
      *close = '\0';
      player = std::strcmp(t + 1, "input.p1") == 0 ? 0 : std::strcmp(t + 1, "input.p2") == 0 ? 1 : -1;
      continue;
    }
    if (player < 0) continue;
    char *eq = std::strchr(t, '=');
    if (!eq) continue;
    *eq = '\0';
    size_t kl = std::strlen(t);
    while (kl > 0 && is_blank(t[kl - 1])) t[--kl] = '\0';
    const char *key = t;
    char *value = eq + 1;
    while (is_blank(*value)) ++value;
    if (std::strncmp(key, "key.", 4) == 0) {
      int b = gen_button_by_name(key + 4);
      // Keys are stored as decimal scancodes, not names as in the NES file. Text that does not
      // start with a number gives 0, unbound.
      if (b >= 0) g_gen_keys[player][b] = uint32_t(std::strtoul(value, nullptr, 10));
    } else if (std::strncmp(key, "pad.", 4) == 0) {
      int b = gen_button_by_name(key + 4);
      if (b < 0) continue;
      GenPad &pad = g_gen_pads[player][b];
      // Cleared first, so "none" or any unknown form leaves the button unbound instead of keeping
      // the default.
      pad = {0, 0, 0};
      if (std::strncmp(value, "button:", 7) == 0) {
        pad = {1, int32_t(std::strtol(value + 7, nullptr, 10)), 0};
      } else if (std::strncmp(value, "axis:", 5) == 0) {
        // The search cannot fail, because value starts with "axis:". For "axis:3:-" strtol stops
        // at the second colon and gives 3, and the "-" after the last colon gives direction -1.
        // With "axis:3" the last colon is followed by "3", so the direction is 1.
        const char *last_colon = std::strrchr(value, ':');
        pad = {2, int32_t(std::strtol(value + 5, nullptr, 10)), last_colon[1] == '-' ? -1 : 1};
      }
    }
  }
}

uint32_t vui_genesis_binds_get_key(const char *path, int player, int button) {
  gen_ensure(path);
  return (player >= 0 && player < 2 && button >= 0 && button < 12) ? g_gen_keys[player][button] : 0;
}

void vui_genesis_binds_get_pad(const char *path, int player, int button, int *out_type, int *out_value,
                               int *out_direction) {
  gen_ensure(path);
  // An index out of range reads as an unbound pad entry, so the outputs are still set.
  GenPad pad = (player >= 0 && player < 2 && button >= 0 && button < 12) ? g_gen_pads[player][button] : GenPad{0, 0, 0};
  if (out_type) *out_type = pad.type;
  if (out_value) *out_value = pad.value;
  if (out_direction) *out_direction = pad.direction;
}

void vui_genesis_binds_set_key(const char *path, int player, int button, uint32_t scancode) {
  gen_ensure(path);
  if (player < 0 || player > 1 || button < 0 || button > 11) return;
  g_gen_keys[player][button] = scancode;
  gen_write_player(path, player);
}

void vui_genesis_binds_set_pad(const char *path, int player, int button, int type, int value, int direction) {
  gen_ensure(path);
  if (player < 0 || player > 1 || button < 0 || button > 11) return;
  // The direction is reduced to -1 or 1 for an axis, with 0 counting as positive, and is forced to
  // 0 for other types, where it has no meaning.
  g_gen_pads[player][button] = {type, value, type == 2 ? (direction < 0 ? -1 : 1) : 0};
  gen_write_player(path, player);
}

// Resets the keys and the pad bindings of one player together, then saves both with a single
// rewrite.
void vui_genesis_binds_reset(const char *path, int player) {
  gen_ensure(path);
  if (player < 0 || player > 1) return;
  std::memcpy(g_gen_keys[player], player == 0 ? kGenDefaultKeyP1 : kGenDefaultKeyP2, sizeof kGenDefaultKeyP1);
  for (int b = 0; b < 12; ++b) g_gen_pads[player][b] = {1, kGenDefaultPadButton[b], 0};
  gen_write_player(path, player);
}

// Reads "keyboard.<action>.0" lines from anywhere in the file over the defaults. Other preferences
// are passed over, and a missing file leaves the defaults without creating one.
void vui_gb_binds_init(const char *path) {
  std::memcpy(g_gb_keys, kGbDefaults, sizeof kGbDefaults);
  g_gb_loaded = true;
  if (!path) return;
  const launcher::BoundedTextFile file(path, kLauncherIniReadCap);
  std::FILE *f = file.stream();
  if (!f) return;
  std::string line;
  while (launcher::ReadLine(f, &line)) {
    char *t = line.data();
    while (is_blank(*t)) ++t;
    if (*t == '#' || *t == ';') continue;
    char *eq = std::strchr(t, '=');
    if (!eq) continue;
    *eq = '\0';
    char *key = launcher::Trim(t);
    char *value = launcher::Trim(eq + 1);
    for (int b = 0; b < 8; ++b) {
      char want[32];
      std::snprintf(want, sizeof want, "keyboard.%s.0", kGbActionName[b]);
      if (std::strcmp(key, want) != 0) continue;
      // A value that is neither "key:" with a number nor "none" is ignored, so the action keeps
      // the value it had.
      if (std::strncmp(value, "key:", 4) == 0)
        g_gb_keys[b] = int32_t(std::strtol(value + 4, nullptr, 10));
      else if (std::strcmp(value, "none") == 0)
        g_gb_keys[b] = 0;
    }
  }
}

int vui_gb_binds_get(const char *path, int button) {
  gb_ensure(path);
  return (button >= 0 && button < 8) ? g_gb_keys[button] : 0;
}

// An invalid button is rejected before anything is written; a scancode of 0 unbinds the action.
void vui_gb_binds_set(const char *path, int button, int scancode) {
  gb_ensure(path);
  if (button < 0 || button > 7) return;
  g_gb_keys[button] = scancode;
  gb_write_prefs(path);
}

void vui_gb_binds_reset(const char *path) {
  gb_ensure(path);
  std::memcpy(g_gb_keys, kGbDefaults, sizeof kGbDefaults);
  gb_write_prefs(path);
}

// Only the flags are cleared. The arrays keep their old values until the next call that needs a
// store runs its init, which overwrites them from the defaults and the file.
void vui_nes_gen_gb_binds_unload() {
  g_nes_loaded = false;
  g_gen_loaded = false;
  g_gb_loaded = false;
}
