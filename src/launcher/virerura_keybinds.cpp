// SNES keyboard bind store.
#include "launcher/virerura_keybinds.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/printable.h"
#include "launcher/file_util.h"

namespace {

struct Row {
  const char *name;
  unsigned index;
};

constexpr Row s_buttons[VIRERURA_KEYBINDS_ROWS + 1] = {
    {"a", 0},     {"b", 1},      {"x", 2},      {"y", 3},      {"l", 4},     {"r", 5},
    {"start", 6}, {"select", 7}, {"up", 8},     {"down", 9},   {"left", 10}, {"right", 11},
    {"l2", 12},   {"r2", 13},    {"l3", 14},    {"r3", 15},    {nullptr, 0},
};

constexpr uint32_t kDefaultSet[VIRERURA_KEYBINDS_ROWS] = {27, 29, 22, 4, 6, 25, 40, 229,
                                                          82, 81, 80, 79, 20, 8, 0, 0};

// The keys a reset restores: the store's own until a host gives its keys.
uint32_t s_default_binds[2][VIRERURA_KEYBINDS_ROWS] = {
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0},
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0},
};

uint32_t s_binds[2][VIRERURA_KEYBINDS_ROWS] = {
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0},
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0},
};
char s_ini_path[512];
char s_save_note[600];

const char kHeader[] =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";
static_assert(sizeof(kHeader) - 1 == 638, "keybinds header is 638 bytes");

struct Alias {
  const char *name;
  uint32_t code;
};
constexpr Alias kAliases[] = {
    {"enter", 40},  {"return", 40}, {"tab", 43},       {"space", 44}, {"lshift", 225},    {"rshift", 229},
    {"lctrl", 224}, {"rctrl", 228}, {"backslash", 49}, {"esc", 41},   {"escape", 41},     {"backspace", 42},
};

int SetIndex(int player) { return player == 2 ? 1 : 0; }

void SetPath(const char *near) {
  const char *sep = nullptr;
  if (near) {
    for (const char *p = near; *p; ++p)
      if (*p == '/' || *p == '\\') sep = p;
  }
  if (!near || !*near || !sep || static_cast<size_t>(sep - near) > 497) {
    std::snprintf(s_ini_path, sizeof s_ini_path, "%s", "keybinds.ini");
    return;
  }
  const int dir_len = static_cast<int>(sep - near) + 1;
  std::snprintf(s_ini_path, sizeof s_ini_path, "%.*skeybinds.ini", dir_len, near);
}

const char *KeyName(uint32_t code) {
  if (code == 0) return "None";
  const char *name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
  return (name && *name) ? name : "None";
}

// Largest bindings file read (the real one is under 1 KiB).
constexpr uint64_t kIniMax = 1u << 20;

// True when the file now holds the live sets. A file that cannot be written keeps what it
// had, and the note (and one line on standard error) says why.
bool WriteFile() {
  std::string note;
  const bool go_on = launcher::SetAsideUnreadable(s_ini_path, kIniMax, &note);
  std::snprintf(s_save_note, sizeof s_save_note, "%s", note.c_str());
  if (!note.empty()) std::fprintf(stderr, "[Keybinds] %s\n", note.c_str());
  if (!go_on) return false;
  std::string text = kHeader;
  char line[128];
  for (int set = 0; set < 2; ++set) {
    text += set == 0 ? "[player1]\n" : "[player2]\n";
    for (unsigned r = 0; s_buttons[r].name; ++r) {
      std::snprintf(line, sizeof line, "%-7s = %s\n", s_buttons[r].name, KeyName(s_binds[set][s_buttons[r].index]));
      text += line;
    }
    text += '\n';
  }
  std::string why;
  if (launcher::PublishFileAtomic(s_ini_path, reinterpret_cast<const uint8_t *>(text.data()), text.size(), &why) !=
      launcher::PublishStatus::Ok) {
    std::snprintf(s_save_note, sizeof s_save_note, "%s was not saved: %s.", s_ini_path, why.c_str());
    std::fprintf(stderr, "[Keybinds] %s\n", s_save_note);
    return false;
  }
  std::printf("[Keybinds] Wrote %s\n", s_ini_path);
  std::fflush(stdout);
  return true;
}

char *Trim(char *s) {
  while (*s && std::isspace(static_cast<unsigned char>(*s))) ++s;
  size_t n = std::strlen(s);
  while (n > 0 && std::isspace(static_cast<unsigned char>(s[n - 1]))) s[--n] = '\0';
  return s;
}

// The scancode a value names: *known is false (and 0 returned) for a name that is no key.
// An empty value and "None" (any case) leave the button unbound on purpose.
uint32_t ParseKey(const char *value, bool *known) {
  *known = true;
  if (!*value) return 0;
  SDL_Scancode sc = SDL_GetScancodeFromName(value);
  if (sc != SDL_SCANCODE_UNKNOWN) return static_cast<uint32_t>(sc);
  char lower[32];
  size_t n = 0;
  for (; value[n] && n < sizeof lower - 1; ++n) lower[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(value[n])));
  lower[n] = '\0';
  if (!value[n] && std::strcmp(lower, "none") == 0) return 0;
  for (const Alias &a : kAliases)
    if (!value[n] && std::strcmp(a.name, lower) == 0) return a.code;
  *known = false;
  return 0;
}

// Unknown key names in the file being read: the first few get their line, the rest a count.
constexpr unsigned kUnknownNamesShown = 5;
unsigned s_unknown_names = 0;

// Handles one line of the file (line number `number`); *set is the selected set (-1 none).
// A key name that is no key leaves the button as it was and says so on one line.
void ParseLine(char *raw, unsigned number, int *set) {
  char *line = Trim(raw);
  if (!*line || *line == '#' || *line == ';') return;
  if (*line == '[') {
    char *name = line + 1;
    char *end = std::strchr(name, ']');
    if (end) *end = '\0';
    if (std::strcmp(name, "player1") == 0) *set = 0;
    else if (std::strcmp(name, "player2") == 0) *set = 1;
    else *set = -1;
    return;
  }
  char *eq = std::strchr(line, '=');
  if (!eq || *set < 0) return;
  *eq = '\0';
  char *key = Trim(line);
  char *value = Trim(eq + 1);
  for (char *p = key; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  for (unsigned r = 0; s_buttons[r].name; ++r) {
    if (std::strcmp(s_buttons[r].name, key) == 0) {
      uint32_t &bind = s_binds[*set][s_buttons[r].index];
      bool known = true;
      const uint32_t code = ParseKey(value, &known);
      if (known) {
        bind = code;
      } else if (++s_unknown_names <= kUnknownNamesShown) {
        std::fprintf(stderr, "[Keybinds] %s line %u: unknown key name \"%s\" for %s of player %d; it keeps %s\n",
                     s_ini_path, number, KvPrintable(value, 63).c_str(), s_buttons[r].name, *set + 1, KeyName(bind));
      }
      return;
    }
  }
}

}  // namespace

extern "C" {

void virerura_keybinds_init(const char *path_near) {
  SetPath(path_near);
  // Through the library's bounded reader: a FIFO or device there is refused unopened, so
  // start-up never waits on it, and such a file is never replaced either.
  std::string text;
  uint64_t size = 0;
  errno = 0;
  const launcher::ReadStatus st = launcher::ReadWholeFile(s_ini_path, kIniMax, &text, &size);
  const int read_errno = errno;
  if (st == launcher::ReadStatus::Missing) {
    WriteFile();
    return;
  }
  if (st != launcher::ReadStatus::Ok) {
    std::fprintf(stderr, "[Keybinds] %s not read: %s; the keys stay as they are and the file is left alone\n",
                 s_ini_path, launcher::RefusalReason(s_ini_path, kIniMax, size, read_errno).c_str());
    return;
  }
  s_unknown_names = 0;
  // Line by line, each line whole however long: the tail of a long comment is never read
  // as a binding of its own.
  int set = -1;
  unsigned number = 1;
  std::string line;
  for (size_t at = 0; at < text.size(); ++number) {
    const size_t end = text.find('\n', at);
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    line.assign(text, at, next - at);
    at = next;
    ParseLine(line.data(), number, &set);
  }
  if (s_unknown_names > kUnknownNamesShown)
    std::fprintf(stderr, "[Keybinds] %s: %u more unknown key names not shown (%u in all); those buttons keep their keys\n",
                 s_ini_path, s_unknown_names - kUnknownNamesShown, s_unknown_names);
  std::printf("[Keybinds] Loaded %s\n", s_ini_path);
  std::fflush(stdout);
}

uint32_t (*virerura_keybinds_get(void))[VIRERURA_KEYBINDS_ROWS] { return s_binds; }

unsigned virerura_keybinds_button_count(void) { return VIRERURA_KEYBINDS_ROWS; }

const char *virerura_keybinds_button_name(unsigned row) {
  return row < VIRERURA_KEYBINDS_ROWS ? s_buttons[row].name : "?";
}

uint32_t virerura_keybinds_get_button(int player, unsigned row) {
  return row < VIRERURA_KEYBINDS_ROWS ? s_binds[SetIndex(player)][row] : 0;
}

void virerura_keybinds_set_button(int player, unsigned row, int scancode) {
  if (row >= VIRERURA_KEYBINDS_ROWS) return;
  s_binds[SetIndex(player)][row] = static_cast<uint32_t>(scancode);
}

void virerura_keybinds_reset_player(int player) {
  std::memcpy(s_binds[SetIndex(player)], s_default_binds[SetIndex(player)], sizeof kDefaultSet);
}

void virerura_keybinds_set_defaults(const uint32_t set[VIRERURA_KEYBINDS_ROWS]) {
  if (!set) return;
  std::memcpy(s_default_binds[0], set, sizeof kDefaultSet);
  std::memcpy(s_default_binds[1], set, sizeof kDefaultSet);
}

int virerura_keybinds_save(void) {
  if (!s_ini_path[0]) std::snprintf(s_ini_path, sizeof s_ini_path, "%s", "keybinds.ini");
  return WriteFile() ? 1 : 0;
}

uint16_t virerura_keybinds_read_player(const uint8_t *keyboard_state, int player) {
  if (!keyboard_state) return 0;
  // Row -> bit of the serial-order word.
  static constexpr uint16_t kBit[12] = {0x8, 0x800, 0x4, 0x400, 0x2, 0x1, 0x100, 0x200, 0x80, 0x40, 0x20, 0x10};
  const uint32_t *set = s_binds[SetIndex(player)];
  uint16_t word = 0;
  for (unsigned r = 0; r < 12; ++r) {
    const uint32_t code = set[r];
    if (code != 0 && code < SDL_SCANCODE_COUNT && keyboard_state[code]) word |= kBit[r];
  }
  return word;
}

const char *virerura_keybinds_path(void) { return s_ini_path; }

const char *virerura_keybinds_save_note(void) { return s_save_note; }

void virerura_keybinds_reset_store(void) {
  for (int set = 0; set < 2; ++set) {
    std::memcpy(s_binds[set], kDefaultSet, sizeof kDefaultSet);
    std::memcpy(s_default_binds[set], kDefaultSet, sizeof kDefaultSet);
  }
  s_ini_path[0] = '\0';
  s_save_note[0] = '\0';
}

}  // extern "C"
