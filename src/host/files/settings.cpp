// The launch settings file: defaults, load and save of "kv-settings.ini", their application,
// the cartridge search in a folder and the stores of the map-size and terrain choices.
#include "host/files/settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>

#include "host/files/atomic_file.h"
#include "host/files/ini.h"
#include "host/files/rom_identity.h"
#include "base/printable.h"
#include "launcher/file_util.h"
#include "base/env_switch.h"

namespace {

// The index is the value of KvSettings::language and is shared with kLabels, so both arrays must
// keep the same order. The codes are also the text stored in the settings file and part of the
// translation file names.
constexpr const char *kCodes[3] = {"en", "de", "fr"};
constexpr const char *kLabels[3] = {"English", "Deutsch", "Fran\u00e7ais"};
// A full "rom=" line with the longest path that fits takes 4 + 1023 = 1027 characters, so this
// limit never cuts off a usable path.
constexpr size_t kMaxLine = 1199;

std::string translation_bin(const char *code) { return std::string("translation_") + code + ".bin"; }
std::string translation_kvpk(const char *code) { return std::string("translation_") + code + "_selector.kvpk"; }

// Both files count as one unit: with only one of them readable the language is treated as absent.
bool translation_pair_present(const char *code) {
  return KvRegularFileReadable(translation_bin(code)) && KvRegularFileReadable(translation_kvpk(code));
}

int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Missing and Refused are kept apart because the store functions may create a missing file but
// must not replace one that could not be read.
enum class LoadResult { Read, Missing, Refused };

// True when the value is one whole integer (white space around it allowed).
bool whole_int(std::string_view v) {
  size_t i = 0, n = v.size();
  auto space = [&](size_t at) { return v[at] == ' ' || (v[at] >= '\t' && v[at] <= '\r'); };
  while (i < n && space(i)) i++;
  if (i < n && (v[i] == '+' || v[i] == '-')) i++;
  const size_t digits = i;
  while (i < n && v[i] >= '0' && v[i] <= '9') i++;
  // At least one digit is required, so an empty value, blanks or a lone sign fail here.
  if (i == digits) return false;
  while (i < n && space(i)) i++;
  // Anything left after the trailing space makes it fail: " 7 " passes, "7x" does not.
  return i == n;
}

// One line for a value the file holds that its key does not accept, with what was made of it.
void warn_value(const char *path, std::string_view key, std::string_view value, const char *accepts,
                const std::string &outcome) {
  constexpr size_t kShown = 63;
  std::fprintf(stderr, "settings: %s: %s=%s is not accepted; expected %s (%s)\n", path, KvPrintable(key).c_str(),
               KvPrintable(value, kShown).c_str(), accepts, outcome.c_str());
}

// Fills the struct with defaults, then lets each accepted line overwrite its field, so a later
// duplicate key wins. The warn flag silences only the messages about single lines and values; a
// refused file is reported either way.
LoadResult load_settings(KvSettings *s, const char *path, bool warn) {
  // Done before the first return, so the caller has a complete struct whatever the result.
  KvSettingsDefaults(s);
  if (!path || !*path) return LoadResult::Missing;
  std::vector<uint8_t> bytes;
  KvReadStatus st = KvReadFileBounded(path, kKvIniMaxBytes, &bytes);
  if (st == KvReadStatus::Missing) return LoadResult::Missing;
  if (st != KvReadStatus::Ok) {
    std::fprintf(stderr, "settings: %s %s; using the default settings\n", path, KvReadStatusText(st));
    return LoadResult::Refused;
  }
  auto rom_too_long = [&] {
    if (warn)
      std::fprintf(stderr, "settings: the rom path in %s is longer than %zu characters; ignored\n", path,
                   sizeof s->rom - 1);
  };
  // A view into bytes, not a copy: the keys and values below stay valid only while that vector is
  // unchanged.
  std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  // A line holding a NUL byte is passed over whole, with its line: nothing in it is taken.
  auto bad_line = [&](std::string_view line) {
    if (warn)
      std::fprintf(stderr, "settings: %s: the line %s holds a NUL byte; ignored\n", path,
                   KvPrintable(line, 63).c_str());
  };
  // Over-long lines are passed over; a rom line among them still says why its path is unused.
  KvIniForEachLine(text, text.size(), [&](std::string_view line) {
    if (line.size() > kMaxLine) {
      if (line.substr(0, 4) == "rom=") rom_too_long();
      return;
    }
    // Section headings are skipped like comments, so a key is recognised under any heading or
    // none.
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') return;
    // Splits at the first '=', so a path may itself contain one: "rom=a=b.sfc" gives "a=b.sfc".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    // A number in lo..hi; anything else is read by the leading-digits rule, limited, and told.
    auto number = [&](int *field, int lo, int hi) {
      const int read = KvIniLeadingInt(value);
      *field = clampi(read, lo, hi);
      // Warns when the text is not a plain integer or the limit changed it: volume=150 is taken as
      // 100 and told, volume=100 passes silently.
      if (warn && (!whole_int(value) || read != *field)) {
        char accepts[32];
        std::snprintf(accepts, sizeof accepts, "%d to %d", lo, hi);
        warn_value(path, key, value, accepts, "taken as " + std::to_string(*field));
      }
    };
    auto flag = [&](int *field) {
      *field = KvIniLeadingInt(value) != 0 ? 1 : 0;
      // Any nonzero number switches the flag on, but only a plain 0 or 1 is silent: "2" is taken
      // as 1 with a warning.
      if (warn && !(whole_int(value) && (KvIniLeadingInt(value) == 0 || KvIniLeadingInt(value) == 1)))
        warn_value(path, key, value, "0 or 1", *field ? "taken as 1" : "taken as 0");
    };
    if (key == "rom") {
      // A path cut short would name another file: an over-long one is not taken.
      if (value.size() > sizeof s->rom - 1) {
        rom_too_long();
        // Leaves the rom field as it was, either empty from the defaults or set by an earlier rom
        // line.
        return;
      }
      std::memcpy(s->rom, value.data(), value.size());
      // The value is not NUL-terminated in the file's text; the length check above leaves room for
      // this byte.
      s->rom[value.size()] = 0;
    } else if (key == "skip_launcher") {
      flag(&s->skip_launcher);
    } else if (key == "linear_filter") {
      flag(&s->linear_filter);
    } else if (key == "enable_audio") {
      flag(&s->enable_audio);
    } else if (key == "widescreen") {
      flag(&s->widescreen);
    } else if (key == "duzu") {
      flag(&s->duzu);
    } else if (key == "output_rate") {
      const int rate = KvIniLeadingInt(value);
      // The rate is matched against a list, not limited to a range: 44000 lies between offered
      // rates, so it is rejected and the current value stays.
      if (whole_int(value) && KvSettingsRateOffered(rate)) s->output_rate = rate;
      else if (warn)
        warn_value(path, key, value, "32040, 32000, 44100 or 48000", "kept at " + std::to_string(s->output_rate));
    } else if (key == "volume") {
      number(&s->volume, 0, 100);
    } else if (key == "window_scale") {
      number(&s->window_scale, 1, 8);  // (0 and 1 both give 1)
    } else if (key == "fullscreen") {
      number(&s->fullscreen, 0, 2);
    } else if (key == "large_maps") {
      number(&s->large_maps, 0, 5);
    } else if (key == "terrain_style") {
      number(&s->terrain_style, 0, 8);
    } else if (key == "land_type") {
      number(&s->land_type, 0, 8);
    } else if (key == "language") {
      bool known = false;
      // The comparison is exact, so "DE" is unknown. An unknown code leaves the language at its
      // current value, which can be German by default.
      for (int i = 0; i < 3; i++)
        if (value == kCodes[i]) s->language = i, known = true;
      if (warn && !known) warn_value(path, key, value, "en, de or fr", "ignored");
    }
  }, bad_line);
  return LoadResult::Read;
}

const char *map_size_text(int size) {
  static const char *const kSizes[6] = {"120x100", "240x200", "480x400", "960x800", "1920x1600", "3840x3200"};
  return kSizes[clampi(size, 0, 5)];
}

}  // namespace

bool KvSettingsRateOffered(int rate) { return rate == 32040 || rate == 32000 || rate == 44100 || rate == 48000; }

const char *KvLanguageLabel(int index) { return index >= 0 && index < 3 ? kLabels[index] : "?"; }

// Limits the index where KvLanguageLabel answers "?", because the result goes into the settings
// file and file names: index 7 gives "fr".
const char *KvLanguageCode(int index) { return kCodes[clampi(index, 0, 2)]; }

void KvSettingsDefaults(KvSettings *s) {
  if (!s) return;
  // Also makes rom an empty, terminated string.
  std::memset(s, 0, sizeof *s);
  s->skip_launcher = 0;
  s->window_scale = 3;
  s->fullscreen = 0;
  s->linear_filter = 0;
  s->enable_audio = 1;
  s->output_rate = 32040;
  s->volume = 100;
  s->widescreen = 1;
  // Looks at the working directory on each call, so the default can change between runs when the
  // translation files come or go.
  s->language = translation_pair_present("de") ? 1 : 0;
  s->duzu = 1;
  s->large_maps = 0;
  s->terrain_style = 0;
  s->land_type = 0;
}

bool KvSettingsLoad(KvSettings *settings, const char *path) {
  if (!settings) return true;
  load_settings(settings, path, true);
  return true;
}

bool KvSettingsSave(const KvSettings *s, const char *path) {
  if (!s || !path || !*path) return false;
  // The length is bounded by the array, so a rom field without a terminator is not read past its
  // end.
  std::string_view rom(s->rom, strnlen(s->rom, sizeof s->rom - 1));
  // A line break in the path would end the rom line early, and the rest would be read back as
  // further settings.
  if (!KvIniValueIsSafe(rom)) {
    std::fprintf(stderr, "settings: the ROM path holds a line break or control character; %s not saved\n", path);
    return false;
  }
  char buf[512];
  std::string text =
      "; Plexa Vantor settings, written by the launcher.\n"
      "; Environment variables set by hand take precedence.\n"
      "[Launcher]\nrom=";
  text.append(rom);
  // The path is appended separately because it can be longer than buf. The text here stays below
  // 330 characters even with twelve integers of 11 characters each.
  std::snprintf(buf, sizeof buf,
                "\nskip_launcher=%d\n[Display]\nwindow_scale=%d\nfullscreen=%d\nlinear_filter=%d\nwidescreen=%d\n"
                "[Audio]\nenable_audio=%d\noutput_rate=%d\nvolume=%d\n"
                "[Game]\nlanguage=%s\nduzu=%d\nlarge_maps=%d\nterrain_style=%d\nland_type=%d\n",
                s->skip_launcher, s->window_scale, s->fullscreen, s->linear_filter, s->widescreen, s->enable_audio,
                s->output_rate, s->volume, KvLanguageCode(s->language), s->duzu, s->large_maps, s->terrain_style,
                s->land_type);
  text += buf;
  std::string note;
  // Must come before the write, which would otherwise replace a file nobody could read. The note
  // is printed whether or not the save goes on.
  const bool go_on = launcher::SetAsideUnreadable(path, kKvIniMaxBytes, &note);
  if (!note.empty()) std::fprintf(stderr, "settings: %s\n", note.c_str());
  if (!go_on) return false;
  std::string error;
  if (!KvWriteFileAtomic(path, text, &error)) {
    std::fprintf(stderr, "settings: could not write %s: %s\n", path, error.c_str());
    return false;
  }
  return true;
}

void KvSettingsApply(const KvSettings *s) {
  if (!s) return;
  // A variable that already has a value is kept, so a switch set by hand outranks the settings
  // file.
  KvSwitchExportIfUnset(KvSw("KV_WIDESCREEN"), s->widescreen ? "96" : "0");
  KvSwitchExportIfUnset(KvSw("KV_NINTH"), s->duzu ? "1" : "0");
  KvSwitchExportIfUnset(KvSw("KV_LARGE_MAPS"), std::to_string(clampi(s->large_maps, 0, 5)).c_str());
  const int language = clampi(s->language, 0, 2);
  const char *code = KvLanguageCode(language);
  // English needs no translation files, so neither translation switch is exported for it.
  if (language != 0) {
    std::string bin = translation_bin(code), kvpk = translation_kvpk(code);
    // Checked here because a language named in the settings file is accepted at load without
    // looking for its files. Either both switches are exported or neither.
    if (KvRegularFileReadable(bin) && KvRegularFileReadable(kvpk)) {
      KvSwitchExportIfUnset(KvSw("KV_TRANSLATION"), bin.c_str());
      KvSwitchExportIfUnset(KvSw("KV_PACKET_PATCH"), kvpk.c_str());
    } else {
      std::fprintf(stderr, "settings: %s needs %s and %s next to the game; starting in English\n",
                   KvLanguageLabel(language), bin.c_str(), kvpk.c_str());
    }
  }
  // Prints the stored settings, not the environment, so a variable set by hand can differ from
  // this line.
  std::fprintf(stderr, "settings: widescreen=%d language=%s duzu=%d scale=%d fullscreen=%d audio=%d\n",
               s->widescreen, code, s->duzu, s->window_scale, s->fullscreen, s->enable_audio);
}

bool KvFindRomIn(const char *directory, int profile, char *name_out, size_t capacity) {
  if (!directory || !name_out || capacity == 0) return false;
  const KvRomIdentity *want = KvRomIdentityForProfile(profile);
  if (!want) return false;
  DIR *dir = opendir(directory);
  if (!dir) return false;
  std::string prefix = std::string(directory) + "/";
  bool found = false;
  std::vector<uint8_t> bytes;
  while (!found) {
    struct dirent *ent = readdir(dir);
    if (!ent) break;
    const char *name = ent->d_name;
    const char *dot = std::strrchr(name, '.');
    // Only the last extension counts, in either case: "GAME.SFC" is considered, "game.sfc.bak" is
    // not.
    if (!dot || (strcasecmp(dot, ".sfc") != 0 && strcasecmp(dot, ".smc") != 0)) continue;
    size_t len = std::strlen(name);
    // The extra byte is the terminator: a name of 11 characters needs a capacity of 12.
    if (len + 1 > capacity) continue;
    // Size first: only a regular file exactly the image's size is read at all. A copy
    // with a copier header is passed over here (given by path, it still loads).
    KvInputFile f;
    if (f.Open(prefix + name, uint64_t(want->size)) != KvReadStatus::Ok) continue;
    // Open was given the size as an upper bound; this also drops shorter files.
    if (f.Size() != want->size) continue;
    bytes.resize(want->size);
    if (!f.ReadAt(0, bytes.data(), bytes.size())) continue;
    const KvRomIdentity *id = KvRomFindIdentity(bytes.data(), want->size);
    // A recognised image of another profile does not end the search.
    if (!id || id->profile != profile) continue;
    std::memcpy(name_out, name, len + 1);
    // Ends the loop through its condition, so closedir below runs on success as well.
    found = true;
  }
  closedir(dir);
  return found;
}

bool KvFindRom(int profile, char *name_out, size_t capacity) { return KvFindRomIn(".", profile, name_out, capacity); }

// Rewrites the whole file from the struct, so comments and unknown keys in it are lost and limited
// values are stored as limited. A missing file is created from the defaults. It does not look at
// g_kv_settings_game_writes; its caller does.
bool KvSettingsStoreLargeMaps(const char *path, int large_maps) {
  KvSettings s;
  if (load_settings(&s, path, false) == LoadResult::Refused) return false;
  s.large_maps = clampi(large_maps, 0, 5);
  return KvSettingsSave(&s, path);
}

bool g_kv_settings_game_writes = true;

bool KvSettingsStoreTerrain(const char *path, int terrain_style, int land_type) {
  if (!g_kv_settings_game_writes) return true;  // --no-settings / --qualify: the file stays as it is
  KvSettings s;
  // Missing counts as success here, so the first terrain choice creates the file.
  bool ok = load_settings(&s, path, false) != LoadResult::Refused;
  if (ok) {
    s.terrain_style = clampi(terrain_style, 0, 8);
    s.land_type = clampi(land_type, 0, 8);
    ok = KvSettingsSave(&s, path);
  }
  if (!ok) std::fprintf(stderr, "settings: could not save terrain style\n");
  return ok;
}

void save_large_map_setting(int large_maps) {
  // With writing switched off the store is skipped without a message; the size is still reported
  // below.
  if (g_kv_settings_game_writes && !KvSettingsStoreLargeMaps(kKvSettingsFile, large_maps))
    std::fprintf(stderr, "settings: could not save larger-map preference\n");
  std::fprintf(stderr, "new city map size: %s\n", map_size_text(large_maps));
}
