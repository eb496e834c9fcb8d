// Widescreen mod provider: the launcher's view of the video settings record.
#include "host/shell/mods_widescreen.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Lets the launcher show and change the widescreen settings through a table of C callbacks.
// KvModsProvider must run first: it stores the record and path that the callbacks share and fills
// the table. The getters describe one package, its feature, the options and their choices, reading
// current values from the record. The setters change the record in memory at once, and only commit
// writes it to disk. Callbacks return 1 on success and 0 on refusal, and last_error gives the text
// of a failed commit.
VantorLauncherCModsProvider s_table;
// Borrowed, so the caller must keep the record alive while the table is in use. While it is null
// the getters report the view as disabled and the setters refuse.
KvVideoSettings *s_video = nullptr;
std::string s_path;
char s_error[1400];

const char kAuthors[] = "VedevAvazid";

bool Ours(const char *package, const char *feature) {
  return package && feature && std::strcmp(package, "kv-widescreen") == 0 && std::strcmp(feature, "widescreen") == 0;
}

// The size comes from the array itself, so longer text is cut and still ends in a zero: "abcdef"
// into four bytes gives "abc". Null becomes an empty string.
template <size_t N>
void Put(char (&dst)[N], const char *src) {
  std::snprintf(dst, N, "%s", src ? src : "");
}

// Serves as both package_count and feature_count, so a second package or feature needs a function
// of its own.
int count(void *) { return 1; }

int package_get(void *, int index, VantorLauncherCModPackage *out) {
  if (index != 0 || !out) return 0;
  std::memset(out, 0, sizeof *out);
  Put(out->id, "kv-widescreen");
  Put(out->version, "1");
  Put(out->name, "Rerurudi Rovodirero");
  Put(out->authors, kAuthors);
  Put(out->description, "A wider or taller city view that adapts to your window.");
  out->enabled = (s_video && s_video->enabled) ? 1 : 0;
  return 1;
}

int feature_get(void *, int index, VantorLauncherCModFeature *out) {
  if (index != 0 || !out) return 0;
  std::memset(out, 0, sizeof *out);
  const bool on = s_video && s_video->enabled;
  Put(out->id, "widescreen");
  // Must stay equal to the package name Ours compares with, or the option calls for this feature
  // would be refused.
  Put(out->package_id, "kv-widescreen");
  Put(out->version, "1");
  Put(out->name, "Rerurudi Rovodirero");
  Put(out->title, "Rerurudi Rovodirero");
  Put(out->authors, kAuthors);
  Put(out->description, "Show more of your city while keeping the full original view visible. USA ROM.");
  Put(out->group, "Presentation");
  Put(out->state_text, on ? "Enabled" : "Disabled");
  out->enabled = on ? 1 : 0;
  // Must match the indexes option_get accepts, 0 and 1.
  out->option_count = 2;
  return 1;
}

int option_get(void *, const char *package, const char *feature, int index, VantorLauncherCModOption *out) {
  if (!Ours(package, feature) || !out || index < 0 || index > 1) return 0;
  std::memset(out, 0, sizeof *out);
  out->kind = 1;
  out->step = 1;
  if (index == 0) {
    Put(out->id, "aspect");
    Put(out->label, "View size");
    Put(out->description,
        "Fit keeps tile size and adapts both axes. Fit height adds columns; Fit width adds rows. Full original view "
        "stays visible.");
    // Without a record, the name of aspect 0 is reported.
    Put(out->value, KvAspectName(s_video ? s_video->aspect : 0));
    Put(out->default_value, "Fit");
    out->choice_count = KV_ASPECT_COUNT;
  } else {
    Put(out->id, "position");
    Put(out->label, "City controls position");
    Put(out->description,
        "Position the city toolbar and status display. Title, menus and advisor pop-ups stay centered.");
    // These spellings are also what choice_get offers and set_option accepts, so all three must
    // change together.
    Put(out->value, (s_video && s_video->centered) ? "Center" : "TopLeft");
    Put(out->default_value, "TopLeft");
    out->choice_count = 2;
  }
  return 1;
}

// out is cleared only after option and index are accepted, so a refused call leaves it untouched.
int choice_get(void *, const char *package, const char *feature, const char *option, int index,
               VantorLauncherCModChoice *out) {
  if (!Ours(package, feature) || !option || !out) return 0;
  if (std::strcmp(option, "aspect") == 0 && index >= 0 && index < KV_ASPECT_COUNT) {
    std::memset(out, 0, sizeof *out);
    std::snprintf(out->value, sizeof out->value, "%.127s", KvAspectName(index));
    std::snprintf(out->label, sizeof out->label, "%.127s", KvAspectLabel(index));
    return 1;
  }
  // The choices' order differs from the stored flag: index 0 is Center, which is stored as
  // centered = 1.
  if (std::strcmp(option, "position") == 0 && (index == 0 || index == 1)) {
    std::memset(out, 0, sizeof *out);
    Put(out->value, index == 0 ? "Center" : "TopLeft");
    Put(out->label, index == 0 ? "Center" : "Top left");
    return 1;
  }
  return 0;
}

int enable(void *, const char *package, const char *feature, int flag) {
  if (!Ours(package, feature) || !s_video) return 0;
  s_video->enabled = flag != 0 ? 1 : 0;
  return 1;
}

// An unknown option or position value returns 0 and leaves the record unchanged. Matching is
// case-sensitive for option names and positions.
int set_option(void *, const char *package, const char *feature, const char *option, const char *value) {
  if (!Ours(package, feature) || !option || !value || !s_video) return 0;
  if (std::strcmp(option, "aspect") == 0) return KvParseAspect(value, &s_video->aspect) ? 1 : 0;
  if (std::strcmp(option, "position") == 0) {
    if (std::strcmp(value, "Center") == 0) s_video->centered = 1;
    else if (std::strcmp(value, "TopLeft") == 0) s_video->centered = 0;
    else return 0;
    return 1;
  }
  return 0;
}

int commit(void *, const char *) {
  s_error[0] = '\0';
  // Remains the reason only when there is no record, because the && then skips KvVideoSave, which
  // otherwise receives the string for its own reason.
  std::string why = "no settings to save";
  if (s_video && KvVideoSave(s_video, s_path.c_str(), &why)) return 1;
  std::snprintf(s_error, sizeof s_error, "Cannot save widescreen settings. Check the settings directory. (%s: %s)",
                s_path.c_str(), why.c_str());
  return 0;
}

// Points into the static buffer, so the text changes with the next commit or KvModsProvider call.
const char *last_error(void *) { return s_error; }

}  // namespace

// A second call refills the same table, so holders of the earlier pointer then work on the new
// record and path.
const VantorLauncherCModsProvider *KvModsProvider(KvVideoSettings *video, const char *video_path) {
  s_video = video;
  s_path = video_path ? video_path : "";
  s_error[0] = '\0';
  // Entries not assigned below stay null.
  std::memset(&s_table, 0, sizeof s_table);
  s_table.package_count = count;
  s_table.package_get = package_get;
  s_table.commit = commit;
  s_table.last_error = last_error;
  s_table.feature_count = count;
  s_table.feature_get = feature_get;
  s_table.option_get = option_get;
  s_table.choice_get = choice_get;
  s_table.set_feature_enabled = enable;
  s_table.set_option = set_option;
  s_table.package_extension = ".snesmod";
  s_table.package_description = "VIZAZudide mod package";
  return &s_table;
}
