// The gamepad bind store: parsing and healing "input.ini", its writer, and the per-pad
// profile calls (rename, delete, reset, names, deadzone, paths).
//
// Index:
//   1. the store: its record, the mapping lines, loading and writing "input.ini"
//   2. the consoles' specs and the calls of the controller pages (vui_pad_binds_*)
//   3. the SNES and N64 stores' names and paths
#include "launcher/launcher_bindstore.h"

#include <SDL3/SDL_gamepad.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/file_util.h"
#include "launcher/launcher_binds.h"

// ---- 1. the store -------------------------------------------------------------------------------

namespace {

// Button indices run through this whole store: entry n here, entry n of the defaults table below
// and sources[n] of a profile all mean the same input. A reordering must be made in both tables.
// The names are also the keys written to the file, so changing one makes load skip the lines that
// use the old spelling.
const char *const kPsxPadKeyName[] = {"up",    "down",     "left",  "right",   "triangle", "circle",
                                      "cross", "square",   "l1",    "l2",      "r1",       "r2",
                                      "l3",    "r3",       "start", "select",  "ls_up",    "ls_down",
                                      "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};
const char *const kPsxPadDefaults[] = {"dpup",    "dpdown",  "dpleft",  "dpright", "y",       "b",
                                       "a",       "x",       "leftshoulder", "lefttrigger", "rightshoulder",
                                       "righttrigger", "leftstick", "rightstick", "start", "back", "lefty-",
                                       "lefty+",  "leftx-",  "leftx+",  "righty-", "righty+", "rightx-", "rightx+"};
// Null-terminated list of line prefixes. When an opened PSX file has no line starting with one of
// them, load rewrites it, which adds the eight stick entries with the values now in memory.
const char *const kPsxLegacyProbe[] = {"ls_", "rs_", nullptr};
// Written only when the file has no line worth keeping. The "[controller]" section is not one the
// writer manages, so later rewrites carry it over as the player edited it.
const char kPsxSeed[] =
    "; DIREridiz input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

const char *const kSnesPadKeyName[] = {"up", "down", "left", "right", "select", "start",
                                       "a",  "b",    "x",    "y",     "l",      "r"};
// Face buttons are matched by position, not by letter: SNES A is the right-hand button, which SDL
// calls "b", and SNES X is the top one, which SDL calls "y". That is why a/b and x/y look crossed.
const char *const kSnesPadDefaults[] = {"dpup", "dpdown", "dpleft", "dpright", "back",         "start",
                                        "b",    "a",      "y",      "x",       "leftshoulder", "rightshoulder"};
const char kSnesSeed[] =
    "; snesvantor input mapping. A SNES button is active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
    "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n";

const char *const kN64PadKeyName[] = {"a",      "b",       "z",         "start",      "dpad_up",   "dpad_down",
                                      "dpad_left", "dpad_right", "l",     "r",          "c_up",      "c_down",
                                      "c_left", "c_right", "stick_up",  "stick_down", "stick_left", "stick_right"};
// The C buttons sit on the right stick. SDL's vertical axes grow downwards, so "righty-" is C-up
// and "lefty-" is stick up.
const char *const kN64PadDefaults[] = {"a",      "b",       "lefttrigger+", "start",   "dpup",   "dpdown",
                                       "dpleft", "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
                                       "rightx-", "rightx+", "lefty-",      "lefty+",  "leftx-", "leftx+"};
const char kN64Seed[] =
    "; Orvane input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n"
    "\n";

// One slot per console, claimed on first use and found again by the address of its spec. A null
// spec marks a free slot, so the zeroed array starts out empty. Pointers handed out by the calls
// below point into this array.
PadBindStore s_stores[VUI_PAD_MAX_STORES];

// Bounds each walk over the fixed-size source arrays, even when a spec declares more buttons than
// a store can hold.
int button_count(const PadBindSpec *spec) {
  return spec->button_count < VUI_PAD_MAX_BUTTONS ? spec->button_count : VUI_PAD_MAX_BUTTONS;
}

bool empty(const char *s) { return !s || !*s; }

// Copies at most cap - 1 bytes and always terminates; null counts as empty text. The capacity must
// be at least 1, because cap - 1 would wrap around for 0.
void copy_cut(char *dst, size_t cap, const char *src) {
  if (!src) src = "";
  size_t n = std::strlen(src);
  if (n >= cap) n = cap - 1;
  std::memmove(dst, src, n);
  dst[n] = '\0';
}

// Copy without control bytes (and, for a GUID, without '=', '[' and ']').
void copy_clean(char *dst, size_t cap, const char *src, bool guid) {
  size_t n = 0;
  // Bytes are read as unsigned so that UTF-8 bytes of 0x80 and above are not mistaken for control
  // codes. The n + 1 test keeps one byte free for the terminator.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(src ? src : ""); *p && n + 1 < cap; ++p) {
    if (*p < 0x20 || *p == 0x7F) continue;
    // A GUID is written both as a key in "[gamepads]" and inside a "[mapping.<guid>]" header,
    // where these characters would end the key or the section name early.
    if (guid && (*p == '=' || *p == '[' || *p == ']')) continue;
    dst[n++] = char(*p);
  }
  dst[n] = '\0';
}

void lower(char *s) {
  // The cast is needed because tolower is undefined for negative char values, which non-ASCII
  // bytes can be.
  for (; *s; ++s) *s = char(std::tolower((unsigned char)*s));
}


int clamp100(int v) { return v < 0 ? 0 : v > 100 ? 100 : v; }

// Looks for the spec's own slot before taking a free one, so a console never gets two stores.
// Returns null for a null spec or when the slots are used up, and the callers treat that as having
// no store.
PadBindStore *bind_store(const PadBindSpec *spec) {
  if (!spec) return nullptr;
  for (PadBindStore &s : s_stores)
    if (s.spec == spec) return &s;
  for (PadBindStore &s : s_stores) {
    if (!s.spec) {
      std::memset(&s, 0, sizeof s);
      s.spec = spec;
      return &s;
    }
  }
  std::fprintf(stderr, "[pad_binds] no free store for spec %p \xE2\x80\x94 raise VUI_PAD_MAX_STORES\n",
               static_cast<const void *>(spec));
  return nullptr;
}

// The comparison is case-sensitive and load stores GUIDs in lower case, so a lookup has to pass a
// lower-case GUID. A null or empty GUID finds nothing.
PadBindProfile *find_profile(PadBindStore *s, const char *guid) {
  if (empty(guid)) return nullptr;
  for (PadBindProfile &p : s->profiles)
    if (p.in_use && std::strcmp(p.guid, guid) == 0) return &p;
  return nullptr;
}

// Returns the existing profile or fills the first free slot; null means the table is full. A new
// profile starts from the store's "[mapping]" values as they stand at that moment, with the
// built-in source wherever one is empty. During loading, this means only "[mapping]" lines already
// read have an effect on it.
PadBindProfile *alloc_map(PadBindStore *s, const char *guid) {
  if (PadBindProfile *p = find_profile(s, guid)) return p;
  for (PadBindProfile &p : s->profiles) {
    if (p.in_use) continue;
    std::memset(&p, 0, sizeof p);
    p.in_use = 1;
    p.deadzone = s->spec->default_deadzone;
    copy_cut(p.guid, sizeof p.guid, guid);
    for (int b = 0; b < button_count(s->spec); ++b)
      copy_cut(p.sources[b], sizeof p.sources[b], s->defaults[b][0] ? s->defaults[b] : s->spec->default_sources[b]);
    return &p;
  }
  return nullptr;
}

// Sets one source from a "key = value" line, for the shared defaults or for a profile. Keys that
// match no button are ignored. Only the first listed source survives: on the PSX, "Cross = A, B"
// puts "a" into sources[6].
void parse_mapping_line(const PadBindSpec *spec, char (*sources)[48], const char *key, const char *value) {
  char k[32];
  copy_cut(k, sizeof k, key);
  lower(k);
  int button = -1;
  for (int b = 0; b < button_count(spec); ++b)
    if (std::strcmp(spec->key_names[b], k) == 0) button = b;
  if (button < 0) return;
  char v[48];
  copy_cut(v, sizeof v, value);
  // The cut comes before the trimming, so that "a , b" leaves "a " and then "a".
  if (char *comma = std::strchr(v, ',')) *comma = '\0';
  launcher::TrimRight(v);
  char *t = launcher::TrimLeft(v);
  lower(t);
  // An empty string is the in-memory form of an unbound input; write_ini turns it back into
  // "none".
  if (std::strcmp(t, "none") == 0 || std::strcmp(t, "disabled") == 0) t[0] = '\0';
  copy_cut(sources[button], 48, t);
}

// Repairs a direction that duplicates another one. A direction is reset when it holds the default
// source of a second direction that still has that default itself. With up = dpdown and down =
// dpdown, up returns to dpup. A deliberate swap, up = dpdown and down = dpup, stays, because down
// no longer holds its own default. The result tells load whether the file needs rewriting.
bool heal_cardinals(const PadBindSpec *spec, char (*sources)[48]) {
  int first = spec->cardinal_first;
  int last = first + spec->cardinal_count;
  if (last > button_count(spec)) last = button_count(spec);
  bool healed = false;
  for (int d = first; d < last; ++d) {
    const char *def_d = spec->default_sources[d];
    // Unbound directions and those already on their default need no repair.
    if (!sources[d][0] || std::strcmp(sources[d], def_d) == 0) continue;
    for (int e = first; e < last; ++e) {
      if (e == d) continue;
      const char *def_e = spec->default_sources[e];
      if (std::strcmp(def_e, sources[d]) == 0 && std::strcmp(sources[e], def_e) == 0) {
        copy_cut(sources[d], 48, def_d);
        healed = true;
        break;
      }
    }
  }
  return healed;
}

// The file's text (empty when it does not exist); false when it exists but cannot be
// read or is larger than the library's cap, so that it is never rewritten.
bool read_all(const char *path, std::string *out) {
  return launcher::ReadWholeFile(path, kLauncherIniReadCap, out) != launcher::ReadStatus::Refused;
}

// Lowercased section name of a "[" line (to "]", at most 95 characters).
std::string section_name(const char *after_bracket) {
  char name[96];
  size_t n = 0;
  while (after_bracket[n] && after_bracket[n] != ']' && n < 95) {
    name[n] = char(std::tolower((unsigned char)after_bracket[n]));
    ++n;
  }
  name[n] = '\0';
  return name;
}

// Rebuilds the file from memory while keeping what other code or the player put there. Non-blank
// lines outside "[gamepads]", "[mapping]" and "[mapping.<guid>]" are kept word for word; those
// three kinds of section are dropped, comments included, and written anew. A profile missing from
// memory therefore disappears from the file.
void write_ini(PadBindStore *s, const char *path) {
  const PadBindSpec *spec = s->spec;
  int width = spec->key_width;
  if (width <= 0) {
    // 11 is the length of "name_custom", the longest fixed key. The width only pads the key
    // column, so a longer key is still written whole.
    width = 11;
    for (int b = 0; b < button_count(spec); ++b) width = std::max<int>(width, int(std::strlen(spec->key_names[b])));
  }
  std::string old;
  // The old text has to be in memory before the same path is opened for output. A file that was
  // refused ends the call here, untouched.
  if (!read_all(path, &old)) return;
  std::vector<std::string> kept;
  bool managed = false;
  size_t start = 0;
  // The last line may lack a newline: end then becomes the text size and start moves one past it,
  // which stops the loop. An empty file makes one pass with an empty line and keeps nothing.
  while (start <= old.size()) {
    size_t end = old.find('\n', start);
    if (end == std::string::npos) end = old.size();
    std::string line = old.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < line.size() && line[i] == '[') {
      const std::string name = section_name(line.c_str() + i + 1);
      // Each header decides anew, so an unrelated section after a managed one is kept again. The
      // dot matters: "mappings" is not matched and stays.
      managed = name == "mapping" || name.rfind("mapping.", 0) == 0 || name == "gamepads";
    }
    if (!managed) kept.push_back(line);
  }
  launcher::AtomicTextFile out(path);
  std::FILE *f = out.stream();
  if (!f) return;
  // Once lines have been kept, the header's own comments are among them, and writing it again
  // would duplicate them.
  if (kept.empty()) {
    std::fputs(spec->header, f);
  } else {
    // Kept lines go first. Some may stand before any section header, and placed after a managed
    // section they would become part of it and be dropped at the next write.
    for (const std::string &l : kept) std::fprintf(f, "%s\n", l.c_str());
  }
  bool any_named = false;
  // "[gamepads]" lists named profiles only; an unnamed one is still remembered through its own
  // mapping section.
  for (const PadBindProfile &p : s->profiles) any_named = any_named || (p.in_use && p.name[0]);
  if (any_named) {
    std::fputs("[gamepads]\n", f);
    for (const PadBindProfile &p : s->profiles)
      if (p.in_use && p.name[0]) std::fprintf(f, "%s = %s\n", p.guid, p.name);
    std::fputs("\n", f);
  }
  std::fputs("[mapping]\n", f);
  // Unbound inputs are written as "none" instead of being left out, because load starts from the
  // built-in sources and a missing line would bring the default back.
  for (int b = 0; b < button_count(spec); ++b)
    std::fprintf(f, "%-*s = %s\n", width, spec->key_names[b], s->defaults[b][0] ? s->defaults[b] : "none");
  std::fputs("\n", f);
  for (const PadBindProfile &p : s->profiles) {
    if (!p.in_use) continue;
    std::fprintf(f, "[mapping.%s]\n", p.guid);
    std::fprintf(f, "%-*s = %d\n", width, "deadzone", clamp100(p.deadzone));
    std::fprintf(f, "%-*s = %d\n", width, "name_custom", p.name_custom ? 1 : 0);
    for (int b = 0; b < button_count(spec); ++b)
      std::fprintf(f, "%-*s = %s\n", width, spec->key_names[b], p.sources[b][0] ? p.sources[b] : "none");
    std::fputs("\n", f);
  }
  out.Commit();
}

// Tells whether a line, after its leading blanks, starts with one of the spec's prefixes. The
// match is case-sensitive. It reads the file afresh because load keeps no record of which keys it
// met.
bool has_probe_line(const PadBindSpec *spec, const char *path) {
  const launcher::BoundedTextFile file(path, kLauncherIniReadCap);
  std::FILE *f = file.stream();
  if (!f) return false;
  std::string text;
  bool found = false;
  while (!found && launcher::ReadLine(f, &text)) {
    const char *t = launcher::TrimLeft(text.data());
    for (const char *const *p = spec->legacy_probe; *p && !found; ++p)
      found = std::strncmp(t, *p, std::strlen(*p)) == 0;
  }
  return found;
}

// Replaces everything the store holds with the content of one file. Built-in defaults go in first
// so that inputs the file does not mention still have a source; then the lines are applied,
// duplicate directions repaired, and the file rewritten if needed.
void load(PadBindStore *s, const char *path) {
  const PadBindSpec *spec = s->spec;
  copy_cut(s->path, sizeof s->path, path ? path : "input.ini");
  // Runs over the full array, not just the console's buttons, so the unused tail is emptied
  // without reading past the end of the spec's table.
  for (int b = 0; b < VUI_PAD_MAX_BUTTONS; ++b)
    copy_cut(s->defaults[b], sizeof s->defaults[b], b < button_count(spec) ? spec->default_sources[b] : "");
  std::memset(s->profiles, 0, sizeof s->profiles);
  s->loaded = 0;

  // A file that is there but refused (not a regular file, too large) is neither read nor rewritten.
  const launcher::BoundedTextFile file(s->path, kLauncherIniReadCap);
  std::FILE *f = file.stream();
  const bool opened = f != nullptr;
  const bool refused = file.status() == launcher::ReadStatus::Refused;
  if (opened) {
    std::string text;
    std::string section;
    PadBindProfile *current = nullptr;
    while (launcher::ReadLine(f, &text)) {
      char *line = text.data();
      launcher::TrimRight(line);
      char *t = launcher::TrimLeft(line);
      if (!*t || *t == '#' || *t == ';') continue;
      if (*t == '[') {
        section = section_name(t + 1);
        current = nullptr;
        // "mapping." is 8 characters long, so a longer name is needed for there to be a GUID after
        // it.
        if (section.size() > 8 && section.rfind("mapping.", 0) == 0) {
          char guid[40];
          copy_cut(guid, sizeof guid, section.c_str() + 8);
          // Null when the table is full; the lines of that section are then skipped.
          current = alloc_map(s, guid);
        }
        continue;
      }
      // Only the first "=" splits the line, so a pad name may itself contain one: "abc = A=B"
      // gives the name "A=B".
      char *eq = std::strchr(t, '=');
      if (!eq) continue;
      *eq = '\0';
      launcher::TrimRight(t);
      const char *key = t;
      const char *value = launcher::TrimLeft(eq + 1);
      if (section == "mapping") {
        parse_mapping_line(spec, s->defaults, key, value);
      } else if (section == "gamepads") {
        char guid[40];
        copy_cut(guid, sizeof guid, key);
        lower(guid);
        // Creates the profile if its mapping section has not been met, so a pad known by name
        // alone is also remembered.
        if (PadBindProfile *p = alloc_map(s, guid)) copy_cut(p->name, sizeof p->name, value);
      } else if (section.rfind("mapping.", 0) == 0 && section.size() > 8) {
        PadBindProfile *p = current ? current : find_profile(s, section.c_str() + 8);
        if (!p) continue;
        char k[32];
        copy_cut(k, sizeof k, key);
        lower(k);
        if (std::strcmp(k, "deadzone") == 0)
          p->deadzone = clamp100(std::atoi(value));
        else if (std::strcmp(k, "name_custom") == 0)
          p->name_custom = std::atoi(value) != 0 ? 1 : 0;
        else if (std::strcmp(k, "name") == 0) {
          // A name from "[gamepads]" wins over this key in either order: read earlier it blocks
          // this line, read later it overwrites it.
          if (!p->name[0]) copy_cut(p->name, sizeof p->name, value);
        } else
          parse_mapping_line(spec, p->sources, key, value);
      }
    }
  }
  bool healed = heal_cardinals(spec, s->defaults);
  // The repair call stands before the "||" so that it runs for every profile; the other way round,
  // the first repair would skip the rest.
  for (PadBindProfile &p : s->profiles)
    if (p.in_use) healed = heal_cardinals(spec, p.sources) || healed;
  if (refused) {
    // kept as the player left it
  } else if (!opened || healed) {
    // Covers a missing file, which is created here from the seed text and the defaults, and one
    // whose repaired directions must be stored.
    write_ini(s, s->path);
  } else if (spec->legacy_probe && !has_probe_line(spec, s->path)) {
    write_ini(s, s->path);
  }
  // Set after a refused file too: the store then works on the built-in defaults, and calls with
  // the same path do not read the file again.
  s->loaded = 1;
}

// Entry point of nearly all calls below. The same path reuses the memory copy, so edits made to
// the file meanwhile are not noticed; another path reloads. A null path reloads "input.ini" on
// each call.
PadBindStore *ensure_init(const PadBindSpec *spec, const char *path) {
  PadBindStore *s = bind_store(spec);
  if (!s) return nullptr;
  if (path && s->loaded && s->path[0] && std::strcmp(s->path, path) == 0) return s;
  load(s, path);
  return s;
}

void clear_out(char *out, int size) {
  if (out && size > 0) out[0] = '\0';
}

// The size is tested before the cast, since a negative int would turn into a huge capacity.
void copy_out(char *out, int size, const char *text) {
  if (out && size > 0) copy_cut(out, size_t(size), text);
}

}  // namespace

// ---- 2. the consoles' specs and the calls of the controller pages -------------------------------

const PadBindSpec kPsxPadSpec = {kPsxPadKeyName, kPsxPadDefaults, 24, 4, 10, 9, kPsxSeed, kPsxLegacyProbe, 0};
// The null pointer is the absent prefix list, so load never rewrites a SNES file merely for
// lacking certain keys.
const PadBindSpec kSnesPadSpec = {kSnesPadKeyName, kSnesPadDefaults, 12, 4, 10, 0, kSnesSeed, nullptr, 0};
// These tables start with a, b, z and start, so the d-pad begins at index 4, where the PSX and
// SNES tables have it at 0. The direction repair depends on that offset.
const PadBindSpec kN64PadSpec = {kN64PadKeyName, kN64PadDefaults, 18, 4, 15, 0, kN64Seed, nullptr, 4};

// Writes nothing to disk. Pointers returned earlier by the init calls then refer to empty slots,
// and the next call for a console claims a slot and loads its file again.
void vui_pad_binds_release_all() { std::memset(s_stores, 0, sizeof s_stores); }

// Reads the file again even if the path is unchanged, which is how outside edits are picked up.
PadBindStore *vui_pad_binds_init(const PadBindSpec *spec, const char *path) {
  PadBindStore *s = bind_store(spec);
  if (!s) return nullptr;
  s->loaded = 0;
  load(s, path);
  return s;
}

// Records a pad that was seen without overriding the player's choices, and writes the file on each
// successful call. A negative deadzone leaves the stored one alone.
void vui_pad_binds_remember(const PadBindSpec *spec, const char *path, const char *guid, const char *name,
                            int deadzone) {
  PadBindStore *s = ensure_init(spec, path);
  if (!s || empty(guid)) return;
  char g[40];
  copy_clean(g, sizeof g, guid, true);
  PadBindProfile *p = alloc_map(s, g);
  if (!p) return;
  // The generic name "Gamepad" tells pads apart no better than no name. A custom name is replaced
  // only if it is empty.
  if (!empty(name) && std::strcmp(name, "Gamepad") != 0 && (!p->name_custom || !p->name[0]))
    copy_clean(p->name, sizeof p->name, name, false);
  if (deadzone >= 0) p->deadzone = deadzone > 100 ? 100 : deadzone;
  write_ini(s, s->path);
}

// Unlike the remember call, this replaces a custom name as well and sets the custom flag as given.
// An empty name keeps the old one, while a negative deadzone selects the spec's default instead of
// keeping the stored value.
void vui_pad_binds_save_profile(const PadBindSpec *spec, const char *path, const char *guid, const char *name,
                                int custom, int deadzone) {
  PadBindStore *s = ensure_init(spec, path);
  if (!s || empty(guid)) return;
  char g[40];
  copy_clean(g, sizeof g, guid, true);
  PadBindProfile *p = alloc_map(s, g);
  if (!p) return;
  if (!empty(name)) copy_clean(p->name, sizeof p->name, name, false);
  p->name_custom = custom != 0 ? 1 : 0;
  p->deadzone = clamp100(deadzone < 0 ? spec->default_deadzone : deadzone);
  write_ini(s, s->path);
}

void vui_pad_binds_rename(const PadBindSpec *spec, const char *path, const char *guid, const char *name) {
  PadBindStore *s = ensure_init(spec, path);
  if (!s || empty(guid) || empty(name)) return;
  char g[40];
  copy_clean(g, sizeof g, guid, true);
  PadBindProfile *p = alloc_map(s, g);
  if (!p) return;
  copy_clean(p->name, sizeof p->name, name, false);
  // The flag keeps later remember calls from putting the pad's reported name back.
  p->name_custom = 1;
  write_ini(s, s->path);
}

void vui_pad_binds_delete(const PadBindSpec *spec, const char *path, const char *guid) {
  PadBindStore *s = ensure_init(spec, path);
  if (!s || empty(guid)) return;
  PadBindProfile *p = find_profile(s, guid);
  if (!p) return;
  // Zeroing also clears in_use, which frees the slot. The write that follows then leaves out both
  // the name line and the mapping section.
  std::memset(p, 0, sizeof *p);
  write_ini(s, s->path);
}

// Takes the first non-empty source from the pad's profile, then the store's "[mapping]" values,
// then the built-in defaults. An unknown GUID starts at the second step, and with nothing found
// the text is "(unbound)".
void vui_pad_binds_label(const PadBindSpec *spec, const char *path, const char *guid, int button, char *out,
                         int size) {
  if (!out || size <= 0) return;
  out[0] = '\0';
  PadBindStore *s = ensure_init(spec, path);
  if (s && s->loaded && button >= 0 && button < button_count(spec)) {
    const PadBindProfile *p = find_profile(s, guid);
    if (p && p->sources[button][0]) return copy_out(out, size, p->sources[button]);
    if (s->defaults[button][0]) return copy_out(out, size, s->defaults[button]);
    if (!empty(spec->default_sources[button])) return copy_out(out, size, spec->default_sources[button]);
  }
  copy_out(out, size, "(unbound)");
}

// Stores one source in SDL's own spelling. Kind 1 takes code as a button and kind 2 as an axis
// whose direction is the sign of value: the left vertical axis with -20000 gives "lefty-", and 0
// counts as "+". With another kind, or a button SDL has no name for, the source stays empty and
// the input is unbound.
void vui_pad_binds_set(const PadBindSpec *spec, const char *path, const char *guid, int button, int kind, int code,
                       int value) {
  PadBindStore *s = ensure_init(spec, path);
  if (!s || empty(guid) || button < 0 || button >= button_count(spec)) return;
  char g[40];
  copy_clean(g, sizeof g, guid, true);
  PadBindProfile *p = alloc_map(s, g);
  if (!p) return;
  char source[48] = "";
  if (kind == 1) {
    const char *name = SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(code));
    if (name) copy_cut(source, sizeof source, name);
  } else if (kind == 2) {
    const char *name = SDL_GetGamepadStringForAxis(static_cast<SDL_GamepadAxis>(code));
    char text[32];
    std::snprintf(text, sizeof text, "%s%c", name ? name : "axis", value < 0 ? '-' : '+');
    copy_cut(source, sizeof source, text);
  }
  copy_cut(p->sources[button], sizeof p->sources[button], source);
  write_ini(s, s->path);
}

// Goes back to the built-in sources, not to the file's "[mapping]" values. Name, custom flag and
// deadzone are kept, and an unknown pad gets a profile.
void vui_pad_binds_reset(const PadBindSpec *spec, const char *path, const char *guid) {
  PadBindStore *s = ensure_init(spec, path);
  if (!s || empty(guid)) return;
  char g[40];
  copy_clean(g, sizeof g, guid, true);
  PadBindProfile *p = alloc_map(s, g);
  if (!p) return;
  for (int b = 0; b < button_count(spec); ++b) copy_cut(p->sources[b], sizeof p->sources[b], spec->default_sources[b]);
  write_ini(s, s->path);
}

int vui_pad_binds_known_count(const PadBindSpec *spec, const char *path) {
  PadBindStore *s = ensure_init(spec, path);
  if (!s) return 0;
  int n = 0;
  for (const PadBindProfile &p : s->profiles) n += p.in_use ? 1 : 0;
  return n;
}

// The index counts used slots, not array positions: with slots 0 and 2 in use, index 1 is slot 2.
// Deleting a profile therefore shifts the ones after it. Returns 0 with both texts empty when the
// index is out of range.
int vui_pad_binds_known_at(const PadBindSpec *spec, const char *path, int index, char *guid_out, int guid_size,
                           char *name_out, int name_size) {
  clear_out(guid_out, guid_size);
  clear_out(name_out, name_size);
  PadBindStore *s = ensure_init(spec, path);
  if (!s || index < 0) return 0;
  int seen = 0;
  for (const PadBindProfile &p : s->profiles) {
    if (!p.in_use) continue;
    if (seen++ != index) continue;
    copy_out(guid_out, guid_size, p.guid);
    if (p.name[0] && std::strcmp(p.name, "Gamepad") != 0) {
      copy_out(name_out, name_size, p.name);
    } else {
      // Pads without a useful name are told apart by the last 8 characters of their GUID, so one
      // ending in 12345678 is listed as "Controller …12345678".
      const size_t n = std::strlen(p.guid);
      char text[64];
      if (n >= 8)
        std::snprintf(text, sizeof text, "Controller \xE2\x80\xA6%s", p.guid + n - 8);
      else
        std::snprintf(text, sizeof text, "Controller");
      copy_out(name_out, name_size, text);
    }
    return 1;
  }
  return 0;
}

void vui_pad_binds_name(const PadBindSpec *spec, const char *path, const char *guid, char *out, int size) {
  clear_out(out, size);
  PadBindStore *s = ensure_init(spec, path);
  if (!s) return;
  if (const PadBindProfile *p = find_profile(s, guid)) copy_out(out, size, p->name);
}

int vui_pad_binds_name_is_custom(const PadBindSpec *spec, const char *path, const char *guid) {
  PadBindStore *s = ensure_init(spec, path);
  if (!s) return 0;
  const PadBindProfile *p = find_profile(s, guid);
  return (p && p->name_custom) ? 1 : 0;
}

// Without a store or a profile the answer is the spec's default, so callers get a usable value for
// a pad never seen before.
int vui_pad_binds_deadzone(const PadBindSpec *spec, const char *path, const char *guid) {
  PadBindStore *s = ensure_init(spec, path);
  if (!spec) return 0;
  const PadBindProfile *p = s ? find_profile(s, guid) : nullptr;
  return p ? clamp100(p->deadzone) : spec->default_deadzone;
}

// Puts a file name in the directory of base: "cfg/config.ini" and "input.ini" give
// "cfg/input.ini". A null base or one without "/" gives the bare file name.
void vui_pad_binds_sibling_path(const char *base, const char *file_name, char *out, int size) {
  if (!out || size <= 0) return;
  out[0] = '\0';
  if (empty(file_name)) return;
  const char *slash = base ? std::strrchr(base, '/') : nullptr;
  if (!slash) return copy_out(out, size, file_name);
  std::string p(base, size_t(slash - base) + 1);
  p += file_name;
  copy_out(out, size, p.c_str());
}

// Generates one console's set of calls, each passing its spec on to the shared function. The
// second parameter names the label call, since that name differs between consoles. A new shared
// call has to be added here to reach all three.
#define VUI_PAD_FACADE_DEF(prefix, label_name, spec)                                                             \
  PadBindStore *prefix##_init(const char *path) { return vui_pad_binds_init(&spec, path); }                      \
  void prefix##_##label_name(const char *path, const char *guid, int button, char *out, int size) {              \
    vui_pad_binds_label(&spec, path, guid, button, out, size);                                                   \
  }                                                                                                              \
  void prefix##_set(const char *path, const char *guid, int button, int kind, int code, int value) {             \
    vui_pad_binds_set(&spec, path, guid, button, kind, code, value);                                             \
  }                                                                                                              \
  void prefix##_reset(const char *path, const char *guid) { vui_pad_binds_reset(&spec, path, guid); }            \
  void prefix##_remember(const char *path, const char *guid, const char *name, int deadzone) {                   \
    vui_pad_binds_remember(&spec, path, guid, name, deadzone);                                                   \
  }                                                                                                              \
  void prefix##_save_profile(const char *path, const char *guid, const char *name, int custom, int deadzone) {   \
    vui_pad_binds_save_profile(&spec, path, guid, name, custom, deadzone);                                       \
  }                                                                                                              \
  void prefix##_rename(const char *path, const char *guid, const char *name) {                                   \
    vui_pad_binds_rename(&spec, path, guid, name);                                                               \
  }                                                                                                              \
  void prefix##_delete(const char *path, const char *guid) { vui_pad_binds_delete(&spec, path, guid); }          \
  int prefix##_known_count(const char *path) { return vui_pad_binds_known_count(&spec, path); }                  \
  int prefix##_known_at(const char *path, int index, char *guid_out, int guid_size, char *name_out,              \
                        int name_size) {                                                                         \
    return vui_pad_binds_known_at(&spec, path, index, guid_out, guid_size, name_out, name_size);                 \
  }                                                                                                              \
  void prefix##_name(const char *path, const char *guid, char *out, int size) {                                  \
    vui_pad_binds_name(&spec, path, guid, out, size);                                                            \
  }                                                                                                              \
  int prefix##_name_is_custom(const char *path, const char *guid) {                                              \
    return vui_pad_binds_name_is_custom(&spec, path, guid);                                                      \
  }                                                                                                              \
  int prefix##_deadzone(const char *path, const char *guid) { return vui_pad_binds_deadzone(&spec, path, guid); }

VUI_PAD_FACADE_DEF(vui_psx_pad_binds, label, kPsxPadSpec)
VUI_PAD_FACADE_DEF(vui_snes_pad_binds, label, kSnesPadSpec)
VUI_PAD_FACADE_DEF(vui_n64_pad_binds, source, kN64PadSpec)

// ---- 3. the SNES and N64 stores' names and paths ------------------------------------------------

int vui_snes_pad_binds_index_from_ui(int i) {
  // Entries 4 to 9 are a, b, x, y, l and r, which the store keeps at 6 to 11. The last two are
  // start and select, stored the other way round at 5 and 4.
  static const int kUiToStore[] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
  return (i < 0 || i > 11) ? -1 : kUiToStore[i];
}

// Translates older button spellings to SDL's, ignoring case: "LB" becomes "leftshoulder". Null
// means the token is not in the table, which is also the answer for names that are already SDL's,
// such as "dpup". The result is a string literal and must not be freed.
const char *vui_snes_pad_binds_legacy_token(const char *token) {
  static const char *const kLegacyToken[][2] = {
      {"dpadup", "dpup"},    {"dpaddown", "dpdown"},     {"dpadleft", "dpleft"},       {"dpadright", "dpright"},
      {"a", "a"},            {"b", "b"},                 {"x", "x"},                   {"y", "y"},
      {"back", "back"},      {"start", "start"},         {"guide", "guide"},           {"l1", "leftshoulder"},
      {"lb", "leftshoulder"}, {"r1", "rightshoulder"},   {"rb", "rightshoulder"},      {"l2", "lefttrigger"},
      {"r2", "righttrigger"}, {"l3", "leftstick"},       {"r3", "rightstick"}};
  // Tokens that would not fit the buffer are turned away, so the comparison never sees a shortened
  // one.
  if (empty(token) || std::strlen(token) > 23) return nullptr;
  char t[24];
  copy_cut(t, sizeof t, token);
  lower(t);
  for (const auto &pair : kLegacyToken)
    if (std::strcmp(pair[0], t) == 0) return pair[1];
  return nullptr;
}

void vui_n64_pad_binds_path(const char *base, char *out, int size) {
  vui_pad_binds_sibling_path(base, "input.ini", out, size);
}
