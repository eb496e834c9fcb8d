// Pure helpers of the launcher's pages, without ImGui state (exported for tests): asset
// paths, picker patterns, text elision, mod and lobby summaries, shader presets, path parts,
// the offers of the settings page and the local netplay seat.
#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/emoji.h"
#include "launcher/emoji_text.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_disc.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_password.h"
#include "launcher/launcher_memcard.h"
#include "launcher/launcher_moderation.h"
#include "launcher/launcher_options.h"
#include "launcher/launcher_patch_cache.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_theme.h"
#include "launcher/netplay.h"
#include "launcher/ui/controls_helpers.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_ui_internal.h"
#include "launcher/vantor_launcher.h"
#include "launcher/vantor_launcher_netplay.h"

namespace fs = std::filesystem;

namespace launcher_ui {

// Joins the two parts with one slash unless `relative` is absolute, in which case `base` is
// ignored. Null counts as empty, and an empty `relative` returns `base` with no slash added.
std::string asset_in(const char *base, const char *relative) {
  std::string r = relative ? relative : "";
  std::replace(r.begin(), r.end(), '\\', '/');
  // Backslashes are already turned into slashes here, so "C:\x" is recognised as absolute through
  // its "C:/" start. A bare "C:" is too short and is joined to the base.
  const bool absolute = (!r.empty() && r[0] == '/') ||
                        (r.size() > 2 && std::isalpha(static_cast<unsigned char>(r[0])) && r[1] == ':' && r[2] == '/');
  if (absolute) return r;
  std::string b = base ? base : "";
  std::replace(b.begin(), b.end(), '\\', '/');
  if (!b.empty() && !r.empty() && b.back() != '/') b += '/';
  return b + r;
}

std::string asset(const char *relative) { return asset_in(SDL_GetBasePath(), relative); }

// Compares only the part after the last '/', ignoring case. An empty list accepts everything, as
// does an entry that is empty, "*" or "*.*".
bool picker_name_matches(const char *path, const std::vector<std::string> &patterns) {
  if (patterns.empty()) return true;
  std::string name = path ? path : "";
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The pattern is taken by value, so lowering its case leaves the caller's list unchanged.
  for (std::string p : patterns) {
    for (char &c : p) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (p.empty() || p == "*" || p == "*.*") return true;
    // Only a leading star is a wildcard, and it turns the rest into a suffix test: "*.cue" accepts
    // "/roms/Game.CUE", because "game.cue" ends in ".cue". The size check keeps the subtraction
    // from wrapping when the name is shorter than the suffix.
    if (p[0] == '*') {
      const std::string rest = p.substr(1);
      if (name.size() >= rest.size() && name.compare(name.size() - rest.size(), rest.size(), rest) == 0) return true;
    }
    if (name == p) return true;
  }
  return false;
}

// The text when it fits `max_width`, else the longest cut of it that fits with "…" on the cut
// side (its tail behind "…" when `keep_tail`, its head before "…" otherwise), else "…".
static const char *elide_with(const char *text, float max_width, TextWidthFn width, char *out, size_t out_size,
                              bool keep_tail) {
  if (!out || out_size == 0) return out;
  const char *t = text ? text : "";
  if (width(t) <= max_width) {
    std::snprintf(out, out_size, "%s", t);
    return out;
  }
  const size_t len = std::strlen(t);
  char scratch[320];
  // Each pass drops one more byte from the cut side and measures the result with its ellipsis, so
  // the first candidate that fits is the one to return.
  for (size_t k = 1; k < len; ++k) {
    if (keep_tail) {
      std::snprintf(scratch, sizeof scratch, "\xE2\x80\xA6%s", t + k);
    } else {
      // At most 300 bytes of the head are kept, which with the 3-byte ellipsis and the terminator
      // takes 304 of the 320 bytes in `scratch`.
      const int keep = static_cast<int>(std::min<size_t>(len - k, 300));
      std::snprintf(scratch, sizeof scratch, "%.*s\xE2\x80\xA6", keep, t);
    }
    if (width(scratch) <= max_width) {
      std::snprintf(out, out_size, "%s", scratch);
      return out;
    }
  }
  std::snprintf(out, out_size, "%s", "\xE2\x80\xA6");
  return out;
}

const char *elide_left_with(const char *text, float max_width, TextWidthFn width, char *out, size_t out_size) {
  return elide_with(text, max_width, width, out, out_size, true);
}

// An empty query matches even a null package, because it is tested first.
bool mod_text_matches(const char *query, const VantorLauncherCModPackage *pkg) {
  if (!query || !*query) return true;
  if (!pkg) return false;
  // The fields are searched as one string joined by spaces, so a query can span two of them: name
  // "Foo" with id "bar" is found by "foo bar".
  std::string all = std::string(pkg->name) + " " + pkg->id + " " + pkg->authors + " " + pkg->description;
  std::string q = query;
  for (char &c : all) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char &c : q) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return all.find(q) != std::string::npos;
}

// Orders by group first, so that features of one group end up side by side after a sort, then by
// title. Package id and id break ties, so two features compare equal only when all four texts do.
bool mod_feature_less(const VantorLauncherCModFeature &a, const VantorLauncherCModFeature &b) {
  if (int c = std::strcmp(a.group, b.group)) return c < 0;
  if (int c = std::strcmp(a.title, b.title)) return c < 0;
  if (int c = std::strcmp(a.package_id, b.package_id)) return c < 0;
  return std::strcmp(a.id, b.id) < 0;
}

void lobby_mods_summary(const VantorLauncherCModsProvider *p, char *out, size_t out_size) {
  if (!p) {
    std::snprintf(out, out_size, "%s", launcher_i18n_text("LOBBY"));
    return;
  }
  int enabled = 0;
  char first[128] = "";
  // A provider that lacks either feature callback counts as having no features, which gives the
  // vanilla text.
  const int n = (p->feature_count && p->feature_get) ? p->feature_count(p->user_data) : 0;
  for (int i = 0; i < n; ++i) {
    VantorLauncherCModFeature f{};
    if (!p->feature_get(p->user_data, i, &f) || !f.enabled) continue;
    // Only the first enabled title is kept, while the rest are merely counted: three enabled
    // features starting with "A" give "Mods: A +2 more".
    if (enabled++ == 0) copy_str(first, sizeof first, f.title);
  }
  if (enabled == 0) std::snprintf(out, out_size, "%s", "Mods: vanilla match");
  else if (enabled == 1) std::snprintf(out, out_size, "Mods: %.127s", first);
  else std::snprintf(out, out_size, "Mods: %.127s +%d more", first, enabled - 1);
}


// Turns "crt/scan-lines_v2.glslp" into "Crt Scan Lines V2". Only the last extension is removed,
// and letters inside a word keep their case.
std::string shader_preset_display_name(const std::string &relative) {
  std::string name = fs::path(relative).replace_extension().generic_string();
  bool word_start = true;
  for (char &c : name) {
    if (c == '-' || c == '/' || c == '_') c = ' ';
    if (word_start && c != ' ') c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    word_start = c == ' ';
  }
  return name;
}

std::vector<ShaderPresetEntry> scan_shader_presets(const std::string &base) {
  std::vector<ShaderPresetEntry> out;
  std::error_code ec;
  if (!fs::exists(base, ec) || ec) return out;
  // The error_code overloads report failures without throwing. If the directory cannot be opened
  // the loop does not start, and if a later step fails the scan ends with the presets found so
  // far.
  fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // A separate code for the entry check, so one file that cannot be examined is skipped without
    // ending the loop through `ec`.
    std::error_code sec;
    if (!fs::is_regular_file(it->path(), sec) || sec) continue;  // follows links
    std::string ext = it->path().extension().string();
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".glsl" && ext != ".glslp") continue;
    const fs::path rel = it->path().lexically_relative(base);
    if (rel.empty()) continue;
    bool hidden = false;
    // Each component of the relative path is tested, so "_old/crt.glsl" is left out along with
    // ".crt.glsl". The base is not part of `rel`, so a dot or underscore in its own name does not
    // matter.
    for (const fs::path &part : rel) {
      const std::string n = part.string();
      hidden = hidden || n.empty() || n[0] == '.' || n[0] == '_';
    }
    if (hidden) continue;
    out.push_back({shader_preset_display_name(rel.generic_string()), it->path().string()});
  }
  std::sort(out.begin(), out.end(),
            [](const ShaderPresetEntry &a, const ShaderPresetEntry &b) { return a.name < b.name; });
  return out;
}

// Returns a pointer into `path`, not a copy. A path ending in a separator gives an empty text,
// unlike path_last_component.
const char *path_leaf(const char *path) {
  if (!path) return "";
  const char *leaf = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\') leaf = p + 1;
  return leaf;
}

std::string path_last_component(const char *path) {
  std::string s = path ? path : "";
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  const size_t cut = s.find_last_of("/\\");
  return cut == std::string::npos ? s : s.substr(cut + 1);
}

const char *elide_right_with(const char *text, float max_width, TextWidthFn width, char *out, size_t out_size) {
  return elide_with(text, max_width, width, out, out_size, false);
}

// Bit set of the hotkeys to show. Fixed keys leave none to show. Without a profile the default
// 0x7FF covers bits 0 to 10, and offer_solar adds bits 11 to 13, making 0x3FFF. The final mask
// drops everything above bit 15.
uint32_t hotkey_shown_mask(const LauncherModel *m) {
  if (m && m->fixed_key_count > 0) return 0;
  uint32_t mask = (m && m->profile) ? m->profile->hotkey_mask : 0x7FFu;
  if (m && m->offer_solar) mask |= (1u << 11) | (1u << 12) | (1u << 13);
  return mask & 0xFFFFu;
}

std::string skip_launcher_text(const LauncherModel *m) {
  const char *back = (m && m->skip_launcher_help && *m->skip_launcher_help)
                         ? m->skip_launcher_help
                         : "Run with \"--launcher\" or set \"SkipLauncher = 0\" in config.ini to bring it back.";
  return std::string("The launcher will no longer appear - the game boots straight in. ") + back;
}

// One column for each full 280 pixels, held between 1 and 3: 840 gives 3, 560 gives 2, and
// anything narrower gives 1.
int hotkey_columns(float available_width) {
  const float n = available_width / 280.0f;
  return n >= 3 ? 3 : (n >= 2 ? 2 : 1);
}

// True as soon as one video option is offered. A list of names counts only with both a pointer and
// a positive count, so a new option must be added here to be seen by callers.
bool video_offers_any(const LauncherModel *m) {
  if (!m) return false;
  return m->offer_window_size || m->offer_renderer || m->offer_supersampling || m->offer_antialiasing ||
         m->offer_texture_filter || m->offer_screen_model || m->offer_fmv_filter || m->offer_frame_interpolation ||
         m->offer_skip_fmv || m->offer_perspective_textures || m->offer_rewind ||
         (m->aspect_names && m->aspect_count > 0) || m->aspect_mask != 0 || m->offer_shader ||
         m->offer_scaling_filter || m->offer_affine_filter || m->offer_frame_blend || m->offer_vsync ||
         m->offer_run_ahead || (m->display_layout_names && m->display_layout_count > 0) || m->offer_integer_scale ||
         m->offer_hd_pack;
}

bool audio_offers_any(const LauncherModel *m) {
  if (!m) return false;
  return m->offer_spu_hq || (m->language_labels && m->language_count > 0) ||
         (m->audio_devices && m->audio_device_count > 0);
}


// The result counts from 1. A member flagged as self with a seat of 0 to 7 decides it at once.
// Otherwise the first member whose name equals the local one gives its position in the list, and 1
// is the last resort.
int netplay_local_seat(const LauncherModel *m) {
  const VantorLauncherCNetplayCallbacks *np = m ? m->netplay : nullptr;
  if (!np || !np->member_count || !np->member_get) return 1;
  const char *local = m->settings.player_name;
  char fallback[64] = "";
  // The provider's default name stands in only when the player has not set one. If both are empty,
  // matching by name is skipped.
  if (!local[0] && np->default_player_name) {
    if (const char *d = np->default_player_name(np->user)) std::snprintf(fallback, sizeof fallback, "%s", d);
    local = fallback;
  }
  const int n = std::min(np->member_count(np->user), 256);
  int by_name = 0;
  for (int i = 0; i < n; ++i) {
    NetplayMemberInfo info;
    if (!np_member_at(np, i, &info)) continue;
    // A self entry that is a spectator or has a seat outside 0 to 7 does not end the search and
    // can still match by name below.
    if (info.is_self && !info.is_spectator && info.seat >= 0 && info.seat < 8) return info.seat + 1;
    if (!by_name && local[0] && std::strncmp(info.name, local, sizeof info.name) == 0) by_name = i + 1;
  }
  return by_name ? by_name : 1;
}

}  // namespace launcher_ui
