// The moderation list: its entries, the cleaned fields, the load and save of
// "moderation.ini", and the level and block-list look-ups.
#include "launcher/launcher_moderation.h"

#include <cstdio>
#include <cstring>

#include "launcher/file_util.h"

namespace {

// One listed player. The id is the key and holds up to 39 characters; the name is a label. Level 1
// is ignored and 2 is blocked; 0 means "not listed" and is not stored.
struct ModerationEntry {
  char id[40];
  char name[64];
  int level;
};

// The first g_count entries are in use, in no lasting order, since a removal moves the last one
// into the gap.
ModerationEntry g_entries[VANTOR_MODERATION_MAX];
int g_count = 0;
// Set by a load even when there is no file to read. Until then g_path is empty, so saving refuses
// to run.
bool g_loaded = false;
char g_path[1024];

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Trims leading spaces/tabs and trailing spaces, tabs, CR and LF in place.
char *trim(char *s) {
  while (is_blank(*s)) ++s;
  size_t n = std::strlen(s);
  while (n > 0 && (is_blank(s[n - 1]) || s[n - 1] == '\r' || s[n - 1] == '\n')) s[--n] = '\0';
  return s;
}

// Copies src into dst (cap bytes) without control bytes (and without '=' when
// is_key), so a value from a peer stays one "key = value" line.
void copy_clean(char *dst, size_t cap, const char *src, bool is_key) {
  size_t n = 0;
  // Stops one byte short of cap to leave room for the terminator. As a key, "a=b" becomes "ab",
  // because the loader would otherwise split the line at that '='. Bytes from 0x80 up pass, which
  // keeps UTF-8 names.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(src); *p && n + 1 < cap; ++p) {
    if (*p < 0x20 || *p == 0x7F) continue;
    if (is_key && *p == '=') continue;
    dst[n++] = char(*p);
  }
  dst[n] = '\0';
}

int find(const char *id) {
  for (int i = 0; i < g_count; ++i)
    if (std::strcmp(g_entries[i].id, id) == 0) return i;
  return -1;
}

void write_section(std::FILE *f, int level, const char *name) {
  // Looks for a match first so that an empty level leaves no bare heading in the file.
  bool any = false;
  for (int i = 0; i < g_count; ++i) any = any || g_entries[i].level == level;
  if (!any) return;
  std::fprintf(f, "\n[%s]\n", name);
  for (int i = 0; i < g_count; ++i)
    if (g_entries[i].level == level) std::fprintf(f, "%s = %s\n", g_entries[i].id, g_entries[i].name);
}

}  // namespace

// Far above any list a player keeps; a larger file is not read.
constexpr uint64_t kModerationReadCap = 1u << 20;

const char kModerationHeader[] =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

// Drops the list without saving it. Later saves fail until the next load sets the path again.
void vantor_moderation_unload() {
  g_count = 0;
  g_loaded = false;
  g_path[0] = '\0';
}

void vantor_moderation_load(const char *directory) {
  g_count = 0;
  g_loaded = true;
  if (!directory || !*directory) directory = ".";
  std::snprintf(g_path, sizeof g_path, "%s/moderation.ini", directory);
  const launcher::BoundedTextFile file(g_path, kModerationReadCap);
  std::FILE *f = file.stream();
  if (!f) return;
  std::string line;
  int level = 0;
  // The count is tested before reading, so a full table ends the loop and the write to g_entries
  // stays in bounds.
  while (g_count < VANTOR_MODERATION_MAX && launcher::ReadLine(f, &line)) {
    char *s = trim(line.data());
    if (!*s || *s == '#' || *s == ';') continue;
    if (*s == '[') {
      // An unknown heading sets level 0, and the lines under it are skipped until a known one
      // follows.
      level = std::strcmp(s, "[ignored]") == 0 ? 1 : std::strcmp(s, "[blocked]") == 0 ? 2 : 0;
      continue;
    }
    if (level == 0) continue;
    // Splits at the first '=', so "abc = x=y" has the key "abc" and the name "x=y". A line without
    // '=' is an id with an empty name.
    char *eq = std::strchr(s, '=');
    const char *value = "";
    if (eq) {
      *eq = '\0';
      value = trim(eq + 1);
    }
    char *key = trim(s);
    size_t key_len = std::strlen(key);
    // An id that is too long is dropped rather than cut, since a shortened id could equal another
    // account's.
    if (key_len == 0 || key_len > 39) continue;
    ModerationEntry &e = g_entries[g_count++];
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.id, key, key_len);
    std::snprintf(e.name, sizeof e.name, "%s", value);
    e.level = level;
  }
}

int vantor_moderation_save() {
  if (!g_loaded) return -1;
  std::string note;
  const bool go_on = launcher::SetAsideUnreadable(g_path, kModerationReadCap, &note);
  if (!note.empty()) std::fprintf(stderr, "[launcher] %s\n", note.c_str());
  if (!go_on) return -1;
  launcher::AtomicTextFile out(g_path);
  std::FILE *f = out.stream();
  if (!f) return -1;
  std::fputs(kModerationHeader, f);
  write_section(f, 1, "ignored");
  write_section(f, 2, "blocked");
  return out.Commit() ? 0 : -1;
}

int vantor_moderation_level(const char *id) {
  if (!id || !*id) return 0;
  int i = find(id);
  return i < 0 ? 0 : g_entries[i].level;
}

// Blocking includes ignoring: level 2 answers 1 here and in the blocked test, level 1 only here.
int vantor_moderation_is_ignored(const char *id) { return vantor_moderation_level(id) != 0 ? 1 : 0; }

int vantor_moderation_is_blocked(const char *id) { return vantor_moderation_level(id) == 2 ? 1 : 0; }

void vantor_moderation_set(const char *id, const char *name, int level) {
  if (!id || !*id) return;
  char clean_id[40];
  copy_clean(clean_id, sizeof clean_id, id, true);
  if (!clean_id[0]) return;
  int i = find(clean_id);
  if (level != 0) {
    if (i < 0) {
      // A full table refuses new players, but an existing entry can still change its level.
      if (g_count >= VANTOR_MODERATION_MAX) return;
      i = g_count++;
      std::memset(&g_entries[i], 0, sizeof g_entries[i]);
      std::memcpy(g_entries[i].id, clean_id, sizeof clean_id);
    }
    // Without a new name the stored label stays.
    if (name && *name) copy_clean(g_entries[i].name, sizeof g_entries[i].name, name, false);
    g_entries[i].level = level;
  } else {
    if (i < 0) return;
    // Fills the gap with the last entry, so an index obtained before a removal may now mean
    // another player.
    g_entries[i] = g_entries[g_count - 1];
    --g_count;
  }
  vantor_moderation_save();
}

int vantor_moderation_count() { return g_count; }

int vantor_moderation_get(int index, char *id_out, size_t id_capacity, char *name_out, size_t name_capacity,
                          int *level_out) {
  if (index < 0 || index >= g_count) return 0;
  const ModerationEntry &e = g_entries[index];
  if (id_out && id_capacity) std::snprintf(id_out, id_capacity, "%s", e.id);
  if (name_out && name_capacity) std::snprintf(name_out, name_capacity, "%s", e.name);
  if (level_out) *level_out = e.level;
  return 1;
}

// Joins the blocked ids with ';' and returns the full length without the terminator, whatever
// fits. A null out measures; the buffer then needs the result plus 1.
int vantor_moderation_blocked_list(char *out, size_t capacity) {
  const bool can_write = out && capacity != 0;
  if (can_write) out[0] = '\0';
  size_t needed = 0;
  size_t written = 0;
  bool stopped = false;
  for (int i = 0; i < g_count; ++i) {
    if (g_entries[i].level != 2) continue;
    const size_t sep = needed ? 1 : 0;
    const size_t len = std::strlen(g_entries[i].id);
    needed += sep + len;
    if (!can_write || stopped) continue;
    // For ids "ab", "cde" and "f" with capacity 7, "ab;cde" needs 6 + 1 and fits; "f" raises
    // needed to 8 and is left out whole. The result is still 8.
    if (needed + 1 <= capacity && written + sep + len == needed) {
      if (sep) out[written++] = ';';
      std::memcpy(out + written, g_entries[i].id, len);
      written += len;
      out[written] = '\0';
    } else {
      stopped = true;
    }
  }
  return int(needed);
}
