// The launcher's mods page: the ROM patch section, load failures, the features view and
// the installed-packages view, with the option editors they share.
//
// Sections:
//   Text and link rules
//   Provider queries and small widgets
//   Status, ROM patch and load failures
//   Option controls
//   Owner files and maturity
//   Features view
//   Packages view
//   Page entry points
#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_patch_cache.h"
#include "launcher/launcher_platform.h"
#include "launcher/ui/controls_helpers.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_ui_internal.h"
#include "launcher/vantor_launcher.h"

namespace launcher_ui {

// ---- Text and link rules --------------------------------------------------------------------

bool mod_link_allowed(const char *url) {
  if (!url) return false;
  size_t skip = 0;
  if (SDL_strncasecmp(url, "https://", 8) == 0) skip = 8;
  else if (SDL_strncasecmp(url, "http://", 7) == 0) skip = 7;
  else return false;
  // A host must follow the scheme.
  const char h = url[skip];
  if (h == '\0' || h == '/' || h == '?' || h == '#' || h == '@' || h == ':') return false;
  // The whole string is scanned, so a blank or quote late in the path rejects the address too. The
  // unsigned cast matters: where char is signed, UTF-8 bytes above 0x7F would be negative and
  // would fall under the 0x20 test.
  for (const char *c = url; *c; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    if (u <= 0x20 || u == 0x7F || u == '\\' || u == '"' || u == '<' || u == '>' || u == '`') return false;
  }
  return true;
}

// Reads a decimal option value and clamps it into the range. Null or empty text counts as 0 before
// clamping, so min 5 gives 5 while -10..10 gives 0. Text that does not parse to its end, such as
// "12abc", or that overflows long long gives min.
int64_t mod_integer_parse(const char *text, int64_t min, int64_t max) {
  // std::clamp is undefined when its upper bound is below the lower one, so a reversed range
  // collapses to the single value min.
  if (max < min) max = min;
  int64_t v = 0;
  if (text && *text) {
    // strtoll reports overflow through errno and does not reset it on success, so a stale value
    // has to be cleared before the call.
    errno = 0;
    char *end = nullptr;
    const long long parsed = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') v = min;
    else v = static_cast<int64_t>(parsed);
  }
  return std::clamp(v, min, max);
}

// Clamps the value, then rounds it down to the grid that starts at min, not at zero. With min 3,
// max 20, step 5 and value 17 the distance is 14, 14 % 5 is 4, and the result is 13. A step below
// 1 counts as 1, which also keeps the modulo from dividing by zero.
int64_t mod_integer_commit(int64_t value, int64_t min, int64_t max, int64_t step) {
  if (max < min) max = min;
  if (step < 1) step = 1;
  const int64_t v = std::clamp(value, min, max);
  // The distance from min fits in uint64 even across the whole int64 range.
  const uint64_t dist = static_cast<uint64_t>(v) - static_cast<uint64_t>(min);
  return static_cast<int64_t>(static_cast<uint64_t>(v) - dist % static_cast<uint64_t>(step));
}

// Splits a comma-separated pattern list and drops empty entries: "*.bin,,*.dat" gives two
// patterns. Other characters are kept as they are, spaces included. Null or empty input gives an
// empty list, which OwnerFiles passes on as no filter.
std::vector<std::string> mod_split_patterns(const char *patterns) {
  std::vector<std::string> out;
  if (!patterns) return out;
  std::string cur;
  for (const char *c = patterns;; ++c) {
    // The terminator is handled like a comma so that the last pattern is stored as well; the loop
    // ends only after that.
    if (*c == ',' || *c == '\0') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
      if (*c == '\0') break;
    } else {
      cur += *c;
    }
  }
  return out;
}

// Joins the searchable fields with spaces and looks for the whole query as one substring, ignoring
// ASCII case. A query is not split into words, but it may run across neighbouring fields: title
// "Fast" with id "fx" matches "fast fx". An empty query matches every feature.
bool mod_feature_matches(const char *query, const VantorLauncherCModFeature &f) {
  if (!query || !*query) return true;
  std::string all = std::string(f.title) + " " + f.id + " " + f.group + " " + f.authors + " " + f.description + " " +
                    f.name + " " + f.package_id + " " + f.state_text;
  // The maturity word is added in the form launcher_i18n_text returns, so typing the label finds
  // the features that carry it.
  if (f.maturity == 1) all += std::string(" ") + launcher_i18n_text("EXPERIMENTAL");
  if (f.maturity == 2) all += std::string(" ") + launcher_i18n_text("DEVELOPER");
  std::string q = query;
  // tolower has undefined behaviour for negative values other than EOF, so each byte goes through
  // unsigned char first; UTF-8 text contains such bytes when char is signed.
  for (char &c : all) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char &c : q) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return all.find(q) != std::string::npos;
}

// Returns a pointer into the given path just past its last separator, so the result lives as long
// as the path. Both separators count: "C:\\roms/a.bin" gives "a.bin". A path that ends in a
// separator gives an empty string.
const char *path_tail(const char *path) {
  if (!path) return "";
  const char *tail = path;
  for (const char *c = path; *c; ++c)
    if (*c == '/' || *c == '\\') tail = c + 1;
  return tail;
}

}  // namespace launcher_ui

namespace lui {

namespace {

// ---- Provider queries and small widgets -----------------------------------------------------

const char *const kFailed = "The mod operation failed.";

const char *Ext(const VantorLauncherCModsProvider *p) {
  return (p && p->package_extension && *p->package_extension) ? p->package_extension : ".zoduri";
}
const char *ExtDescription(const VantorLauncherCModsProvider *p) {
  return (p && p->package_description && *p->package_description) ? p->package_description
                                                                   : "DIREridiz mod package (.zoduri)";
}
// The features view calls these slots without checking them again, so all of them must be present
// before it may be shown. ViewChoice uses this to force the packages view, and PackagesView uses
// it to decide whether packages carry their own switch and options.
bool HasFeaturesView(const VantorLauncherCModsProvider *p) {
  return p && p->feature_count && p->feature_get && p->option_get && p->set_feature_enabled && p->set_option;
}
// Gives the provider's message, or the general text when the slot is missing or the message is
// null or empty. The pointer may belong to the provider, so callers copy the text at once instead
// of keeping it. A null provider is accepted.
const char *LastErrorOr(const VantorLauncherCModsProvider *p) {
  const char *e = (p && p->last_error) ? p->last_error(p->user_data) : nullptr;
  return (e && *e) ? e : kFailed;
}
void Secondary(const LauncherTheme *th, const char *text) { ImGui::TextColored(V4(th->secondary_text), "%s", text); }
// Wraps text in a given colour. The text goes through "%s" because it can come from a mod and may
// contain percent signs; the push and pop of the style colour must stay paired.
void Wrapped(const LauncherRgba &c, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, V4(c));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

// A link that opens its address in the system browser through SDL; addresses other than
// http(s) are drawn as plain text and never opened.
void DrawLink(const char *label, const char *url, const LauncherTheme *th) {
  if (!launcher_ui::mod_link_allowed(url)) {
    Secondary(th, label);
    return;
  }
  setup_url_link(label, url);
}

// The width of a field that wants `want` pixels, cut to what is left of the line (never
// below 60) so that it ends inside the panel at any window size.
float FitWidth(float want) { return std::max(60.0f, std::min(want, ImGui::GetContentRegionAvail().x)); }

// A search field after other items of the line: on the next line when fewer than 140 pixels
// are left on this one.
void SearchField(const char *hint, LauncherModel *m) {
  if (ImGui::GetContentRegionAvail().x < 140) ImGui::NewLine();
  ImGui::SetNextItemWidth(FitWidth(300));
  // Both views edit the same model buffer, so a query typed in one still filters the other after
  // switching.
  ImGui::InputTextWithHint("##mod_search", hint, m->mods_search, sizeof m->mods_search);
}

// Asks for a package file and hands its path to the provider. A cancelled picker returns early and
// leaves the previous status message in place; a missing install slot or a refused package ends in
// mod_note_error.
void InstallPackage(LauncherModel *m, const char *title) {
  const VantorLauncherCModsProvider *p = m->mods_provider;
  std::string pattern = std::string("*") + Ext(p);
  // The array holds a pointer into pattern, so that string has to stay alive and unchanged until
  // the picker returns.
  const char *patterns[1] = {pattern.c_str()};
  char path[1024] = "";
  if (!launcher_pick_file(title, patterns, 1, ExtDescription(p), path, sizeof path) || !path[0]) return;
  if (p->install && p->install(p->user_data, path)) {
    copy_str(m->mods_status, sizeof m->mods_status, "Package installed. Changes apply when you press PLAY.");
  } else {
    mod_note_error(m);
  }
}

// "Install .ext" only for a provider that installs packages (a host without the slot shows
// no button that leads nowhere); true when it was drawn.
bool InstallButton(LauncherModel *m, const std::string &label) {
  if (!m->mods_provider->install) return false;
  if (ImGui::Button(label.c_str())) InstallPackage(m, T("Install Mod Package"));
  return true;
}

// ---- Status, ROM patch and load failures ----------------------------------------------------

void DrawStatus(const LauncherModel *m, const LauncherTheme *th) {
  if (m->mods_status[0]) Wrapped(th->amber, m->mods_status);
}

// Draws the patch switch, the file buttons and the current path. The buttons go through
// launcher_model functions instead of writing the settings here, while the checkbox works on a
// local copy and calls the toggle when clicked.
void DrawRomPatch(LauncherModel *m, const LauncherTheme *th) {
  static char s_patch_pick[512];
  if (ImGui::BeginChild("##rom_patch", ImVec2(0, 170), ImGuiChildFlags_Borders)) {
    eyebrow("ROM PATCH");
    bool on = m->settings.rom_patch_enabled != 0;
    if (ImGui::Checkbox(T("Enable ROM patch"), &on)) launcher_model_toggle_rom_patch(m);
    // Places the two buttons at the right edge: 95 and 70 are their widths and 8 is the gap
    // between them. With a content edge at 600 the pair starts at 427. In a narrow panel the
    // cursor position is the lower bound.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - (95 + 70 + 8)));
    if (ImGui::Button(T("Browse..."), ImVec2(95, 28))) {
      static const char *const kPatterns[3] = {"*.ips", "*.ips32", "*.bps"};
      // The buffer is static and keeps the last pick, so it is emptied first; otherwise a picker
      // that writes nothing could leave an old path to be applied.
      s_patch_pick[0] = '\0';
      if (launcher_pick_file("Select ROM patch", kPatterns, 3, "ROM patches", s_patch_pick, sizeof s_patch_pick) &&
          s_patch_pick[0])
        launcher_model_set_rom_patch(m, s_patch_pick);
    }
    ImGui::SameLine(0, 8);
    ImGui::BeginDisabled(m->settings.rom_patch_path[0] == '\0');
    if (ImGui::Button(T("Clear"), ImVec2(70, 28))) launcher_model_clear_rom_patch(m);
    ImGui::EndDisabled();
    // Read after both buttons, so the path and tooltip below follow whatever state Browse or Clear
    // left in the settings during this frame.
    const bool has = m->settings.rom_patch_path[0] != '\0';
    char shown[600];
    Secondary(th, elide_left(has ? m->settings.rom_patch_path : T("No patch selected"),
                             ImGui::GetContentRegionAvail().x, shown, sizeof shown));
    // The hover test refers to the item drawn last, so it must directly follow the path text. It
    // shows the full path that elide_left may have shortened.
    if (has && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", m->settings.rom_patch_path);
    if (m->rom_patch_note && *m->rom_patch_note) ImGui::TextWrapped("%s", m->rom_patch_note);
    if (m->rom_patch_status[0]) ImGui::TextColored(V4(th->accent), "%s", m->rom_patch_status);
  }
  // ImGui requires EndChild after BeginChild whatever BeginChild returned, which is why it stands
  // outside the if. The same holds for the other child panels of this page.
  ImGui::EndChild();
}

// Lists packages the provider could not load. It reads the provider without a null check, so
// draw_mods must have ruled out a missing one. Nothing is drawn when the slots are absent or the
// count is below one.
void DrawLoadFailures(LauncherModel *m, const LauncherTheme *th) {
  const VantorLauncherCModsProvider *p = m->mods_provider;
  if (!p->load_failure_count || !p->load_failure_get) return;
  const int n = p->load_failure_count(p->user_data);
  if (n < 1) return;
  char title[160];
  // The translated text serves as the format string, so each translation must keep exactly one %d
  // for the count.
  std::snprintf(title, sizeof title,
                n == 1 ? T("%d mod package could not be loaded") : T("%d mod packages could not be loaded"), n);
  std::string label = std::string(title) + "##mod_load_failures";
  if (ImGui::CollapsingHeader(label.c_str(), ImGuiTreeNodeFlags_DefaultOpen)) {
    Secondary(th, T("These are not installed. Fix the manifest and restart, or run: zoduri validate <path>"));
    for (int i = 0; i < n; ++i) {
      VantorLauncherCModDiagnostic d{};
      if (!p->load_failure_get(p->user_data, i, &d)) continue;
      ImGui::PushID(i);
      Wrapped(th->amber, d.message);
      if (d.resource[0]) ImGui::TextWrapped("%s", d.resource);
      ImGui::Spacing();
      ImGui::PopID();
    }
  }
  ImGui::Separator();
  ImGui::Spacing();
}

// ---- Option controls ------------------------------------------------------------------------

// Shared 128-byte edit buffer of the text options and the id of the field that owns it.
char g_text_buf[128];
// Zero means that no text field owns the buffer. draw_mod_text_option sets it when a field becomes
// active and clears it when that field is left.
ImGuiID g_text_owner = 0;

// Working copy of an integer option between frames. value is what the input field edits; text is
// the option string it was last matched with. While text equals the option's string the typed
// number is kept, and when they differ the number is read again.
struct ModIntegerEditState {
  int64_t value = 0;
  std::string text;
  bool loaded = false;  // synchronised with an option value at least once
};
// Keyed by the ImGui id of the field, which depends on the ids the caller has pushed.
// draw_mod_integer_option creates an entry the first time it meets an id.
std::unordered_map<ImGuiID, ModIntegerEditState> g_int_state;

// Choice combo; `get` fills choice i. True with `out` set when a choice was picked.
template <typename Get>
bool ChoiceCombo(const VantorLauncherCModOption &o, Get get, char *out, size_t out_size) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(o.label);
  ImGui::SameLine(260);
  // The raw value is the fallback preview, so a stored value that matches none of the choices is
  // still visible to the user.
  std::string preview = o.value;
  for (int i = 0; i < o.choice_count; ++i) {
    VantorLauncherCModChoice c{};
    if (!get(i, &c)) continue;
    if (std::strcmp(c.value, o.value) == 0) {
      preview = c.label[0] ? c.label : c.value;
      break;
    }
  }
  bool changed = false;
  ImGui::SetNextItemWidth(FitWidth(230));
  if (ImGui::BeginCombo("##choice", preview.c_str())) {
    for (int i = 0; i < o.choice_count; ++i) {
      VantorLauncherCModChoice c{};
      if (!get(i, &c)) continue;
      ImGui::PushID(i);
      const bool sel = std::strcmp(c.value, o.value) == 0;
      // A click on the choice that is already selected also counts as a change, so the caller
      // sends the same value again.
      if (ImGui::Selectable(c.label[0] ? c.label : c.value, sel)) {
        copy_str(out, out_size, c.value);
        changed = true;
      }
      if (sel) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return changed;
}

// The control of one option by kind; true (with `out` filled) when a change is to be sent.
template <typename Get>
bool OptionControl(const VantorLauncherCModOption &o, Get get_choice, char *out, size_t out_size, bool honour_lock) {
  // The output starts as the current value, so it holds valid text even when the control reports
  // no change.
  copy_str(out, out_size, o.value);
  const bool locked = honour_lock && o.locked;
  ImGui::BeginDisabled(locked);
  bool changed = false;
  // Kind 3 is text, 1 a choice list and 0 a checkbox; any other number is treated as an integer. A
  // checkbox is on for exactly "true" and writes back "true" or "false".
  if (o.kind == 3) {
    changed = draw_mod_text_option(o, out, out_size);
  } else if (o.kind == 1) {
    changed = ChoiceCombo(o, get_choice, out, out_size);
  } else if (o.kind == 0) {
    bool v = std::strcmp(o.value, "true") == 0;
    if (ImGui::Checkbox(o.label, &v)) {
      copy_str(out, out_size, v ? "true" : "false");
      changed = true;
    }
  } else {
    changed = draw_mod_integer_option(o, out, out_size);
  }
  // Hovering normally ignores disabled items; the flag lets a locked option still show its
  // description. The test applies to the last item the control drew.
  if (o.description[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", o.description);
  ImGui::EndDisabled();
  // A locked option reports no change, whatever the control returned. Feature options pass
  // honour_lock as true and package options pass false.
  return changed && !locked;
}

// ---- Owner files and maturity ---------------------------------------------------------------

void OwnerFiles(LauncherModel *m, const LauncherTheme *th, const VantorLauncherCModFeature &f) {
  // Draws one block per file or folder that the feature needs from the user. Count, get and set
  // must all exist, since a list without set would offer buttons with nothing behind them. Entries
  // that cannot be read are skipped before PushID, which keeps the id stack balanced.
  const VantorLauncherCModsProvider *p = m->mods_provider;
  if (!p->owner_file_count || !p->owner_file_get || !p->owner_file_set) return;
  const int n = p->owner_file_count(p->user_data, f.package_id, f.id);
  if (n < 1) return;
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
  ImGui::TextColored(V4(th->accent), "%s", T("Required owner files"));
  for (int i = 0; i < n; ++i) {
    VantorLauncherCModOwnerFile e{};
    if (!p->owner_file_get(p->user_data, f.package_id, f.id, i, &e)) continue;
    ImGui::PushID(e.id);
    ImGui::TextUnformatted(e.label);
    if (e.description[0]) ImGui::TextWrapped("%s", e.description);
    ImGui::TextColored(V4(e.verified ? th->caption : th->amber), "%s", e.state_text[0] ? e.state_text : T("Not selected"));
    if (e.path[0]) {
      Secondary(th, launcher_ui::path_tail(e.path));
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", e.path);
    }
    // Two spellings of the kind select the folder picker; any other kind, an empty one included,
    // asks for a file.
    const bool folder = std::strcmp(e.kind, "folder") == 0 || std::strcmp(e.kind, "directory") == 0;
    const char *label = folder ? (e.path[0] ? T("Change folder") : T("Select folder"))
                               : (e.path[0] ? T("Change file") : T("Select file"));
    if (ImGui::Button(label)) {
      char chosen[1024] = "";
      bool ok;
      if (folder) {
        ok = launcher_pick_folder(e.label, chosen, sizeof chosen);
      } else {
        // ptrs points into the strings of parts, so parts must outlive the picker call and must
        // not change after the pointers are collected.
        const std::vector<std::string> parts = launcher_ui::mod_split_patterns(e.patterns);
        std::vector<const char *> ptrs;
        for (const std::string &s : parts) ptrs.push_back(s.c_str());
        ok = launcher_pick_file(e.label, ptrs.empty() ? nullptr : ptrs.data(), static_cast<int>(ptrs.size()),
                                e.filter_description[0] ? e.filter_description : nullptr, chosen, sizeof chosen) != 0;
      }
      // A cancelled picker changes nothing. The chosen path goes to the provider, and its answer
      // decides between the "verified" message and its error text; the path shown above is read
      // from the provider again on the next frame.
      if (ok && chosen[0]) {
        if (p->owner_file_set(p->user_data, f.package_id, f.id, &e, chosen)) {
          std::snprintf(m->mods_status, sizeof m->mods_status, "%s verified. Changes apply on PLAY.", e.label);
        } else {
          mod_note_error(m);
        }
      }
    }
    ImGui::Spacing();
    ImGui::PopID();
  }
}

// Levels 1 and 2 have a word and a description; other values give an empty string. The views test
// for 1 or 2 before drawing, so no empty badge appears.
const char *MaturityWord(int maturity) {
  return maturity == 1 ? T("EXPERIMENTAL") : (maturity == 2 ? T("DEVELOPER") : "");
}
const char *MaturityText(int maturity) {
  if (maturity == 1)
    return T("Works, but has not been validated on this game. Expect rough edges, and turn it off if something "
             "looks wrong.");
  if (maturity == 2)
    return T("A work-in-progress instrument rather than a player feature. Released builds do not include it -- you "
             "are seeing it because this is a local build.");
  return "";
}
// Returns a reference into the theme, not a copy, so the theme must outlive its use. Any level
// other than 2 gets amber.
const LauncherRgba &MaturityColour(const LauncherTheme *th, int maturity) {
  return maturity == 2 ? th->caption : th->amber;
}

// ---- Features view --------------------------------------------------------------------------

void ViewChoice(LauncherModel *m) {
  // Without a full features interface the view is set to packages here, before draw_mods reads
  // mods_view. That order keeps FeaturesView from calling slots that do not exist.
  if (!HasFeaturesView(m->mods_provider)) {
    m->mods_view = 1;
    return;
  }
  if (ImGui::RadioButton(T("Features"), m->mods_view == 0)) m->mods_view = 0;
  ImGui::SameLine();
  if (ImGui::RadioButton(T("Installed packages"), m->mods_view == 1)) m->mods_view = 1;
  // Leaves the cursor on this line, so the first button of the chosen view continues it after a
  // gap of 24 pixels.
  ImGui::SameLine(0, 24);
}

void FeaturesView(LauncherModel *m, const LauncherTheme *th) {
  const VantorLauncherCModsProvider *p = m->mods_provider;
  if (InstallButton(m, std::string("Install ") + Ext(p))) ImGui::SameLine();
  if (ImGui::Button(T("Enable all"))) set_all_mod_features(m, true);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Enable every installed mod feature"));
  ImGui::SameLine();
  if (ImGui::Button(T("Disable all"))) set_all_mod_features(m, false);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Disable every installed mod feature"));
  ImGui::SameLine();
  SearchField(T("Search features, groups, packages..."), m);
  DrawStatus(m, th);
  const int count = p->feature_count(p->user_data);
  // The number of features can change between frames, so the selection is pulled back into range:
  // with 3 features a selection of 5 becomes 2. With none it returns to 0, and the detail panel
  // checks count before using it.
  if (count < 1) m->mods_selected_feature = 0;
  else if (m->mods_selected_feature >= count) m->mods_selected_feature = count - 1;
  // Rows are filtered and sorted, so their position says nothing about the provider's numbering.
  // index keeps the provider's number, which is what the selection stores and what feature_get
  // expects.
  struct ModFeatureListItem {
    int index;
    VantorLauncherCModFeature feature;
  };
  std::vector<ModFeatureListItem> rows;
  rows.reserve(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    ModFeatureListItem r{i, {}};
    if (!p->feature_get(p->user_data, i, &r.feature)) continue;
    // A feature with this mark appears in the list once it is enabled and drops out of it again
    // when it is disabled.
    if (r.feature.hidden_unless_enabled && !r.feature.enabled) continue;
    if (!launcher_ui::mod_feature_matches(m->mods_search, r.feature)) continue;
    rows.push_back(r);
  }
  // Features that compare equal keep the provider's order, so rows do not jump between frames. The
  // loop below starts a header whenever the group differs from the row before, so a group that is
  // not contiguous in this order gets more than one header.
  std::stable_sort(rows.begin(), rows.end(), [](const ModFeatureListItem &a, const ModFeatureListItem &b) {
    return launcher_ui::mod_feature_less(a.feature, b.feature);
  });
  if (ImGui::BeginChild("##mod_feature_list", ImVec2(330, 0), ImGuiChildFlags_Borders)) {
    const char *group = nullptr;
    bool open = true;
    for (ModFeatureListItem &r : rows) {
      const VantorLauncherCModFeature &f = r.feature;
      if (!group || std::strcmp(group, f.group) != 0) {
        group = f.group;
        // During a search the group is forced open on each frame, so matches do not stay hidden in
        // a group the user had collapsed.
        if (m->mods_search[0]) ImGui::SetNextItemOpen(true);
        const std::string hdr = std::string(f.group[0] ? f.group : T("General")) + "##" + (f.group[0] ? f.group : "general");
        open = ImGui::CollapsingHeader(hdr.c_str(), ImGuiTreeNodeFlags_DefaultOpen);
      }
      // open holds the state of the latest header for all rows under it. The skip comes before the
      // two PushID calls, so the pops at the end stay matched.
      if (!open) continue;
      // Both ids are pushed because features from two packages may share an id; with one of them
      // alone their checkboxes would collide.
      ImGui::PushID(f.package_id);
      ImGui::PushID(f.id);
      bool en = f.enabled != 0;
      if (ImGui::Checkbox("##enabled", &en)) {
        // The row is a copy taken before the click and is not changed here. The next frame asks
        // the provider again, so a refused switch falls back to the provider's state.
        if (!p->set_feature_enabled(p->user_data, f.package_id, f.id, en ? 1 : 0)) mod_note_error(m);
      }
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s %s", f.enabled ? T("Disable") : T("Enable"), f.title);
      ImGui::SameLine();
      if (f.state_warning) {
        ImGui::TextColored(V4(th->amber), "!");
        if (f.state_text[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.state_text);
        ImGui::SameLine();
      }
      if (f.maturity == 1 || f.maturity == 2) {
        ImGui::TextColored(V4(MaturityColour(th, f.maturity)), "%s", f.maturity == 1 ? T("EXP") : T("DEV"));
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s\n%s", MaturityWord(f.maturity), MaturityText(f.maturity));
        ImGui::SameLine();
      }
      char text[320];
      std::snprintf(text, sizeof text, "%s\n%s%s%s", f.title, f.name[0] ? f.name : f.package_id,
                    f.version[0] ? "  " : "", f.version);
      if (ImGui::Selectable(text, m->mods_selected_feature == r.index, 0, ImVec2(0, 44)))
        m->mods_selected_feature = r.index;
      ImGui::PopID();
      ImGui::PopID();
    }
    // A count of zero means nothing is installed; otherwise the rows were removed by the search,
    // by hiding or by a failed read.
    if (rows.empty()) Secondary(th, count == 0 ? T("No mod features installed.") : T("No matching features."));
  }
  ImGui::EndChild();
  ImGui::SameLine();
  if (ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), ImGuiChildFlags_Borders)) {
    VantorLauncherCModFeature f{};
    // The detail is fetched by the provider's index and not from rows, so the selected feature
    // stays on show even when the search removes it from the list.
    if (count >= 1 && p->feature_get(p->user_data, m->mods_selected_feature, &f)) {
      ImGui::TextColored(V4(th->caption), "%s", f.title);
      if (f.maturity == 1 || f.maturity == 2) {
        ImGui::SameLine();
        ImGui::TextColored(V4(MaturityColour(th, f.maturity)), "%s", MaturityWord(f.maturity));
      }
      if (f.group[0]) {
        ImGui::SameLine();
        Secondary(th, f.group);
      }
      ImGui::TextColored(V4(th->secondary_text), "%s %s%s%s", T("From"), f.name[0] ? f.name : f.package_id,
                         f.version[0] ? " " : "", f.version);
      if (f.authors[0]) draw_linkified_mod_author(f.authors, f.author_links, f.author_link_count, th);
      if (f.source_url[0]) {
        Secondary(th, T("Source: "));
        ImGui::SameLine(0, 0);
        DrawLink(f.source_label[0] ? f.source_label : T("Project page"), f.source_url, th);
      }
      if (f.maturity == 1 || f.maturity == 2) {
        Wrapped(MaturityColour(th, f.maturity), MaturityText(f.maturity));
        ImGui::Spacing();
      }
      if (f.description[0]) ImGui::TextWrapped("%s", f.description);
      ImGui::Spacing();
      if (f.adds_camera_controls) {
        ImGui::Separator();
        ImGui::Spacing();
        ImGui::TextColored(V4(th->accent), "%s", T("3D camera controls"));
        ImGui::TextWrapped("%s", f.enabled ? T("This mod adds live camera input. Review the current right-stick and "
                                               "keyboard bindings before playing.")
                                           : T("Enable this feature to expose its camera bindings on the Controller "
                                               "page."));
        if (f.enabled && ImGui::Button(T("Review Camera Bindings"))) launcher_model_open_config(m, 0);
        ImGui::Spacing();
      }
      OwnerFiles(m, th, f);
      draw_mod_feature_diagnostics(p, th, f);
      if (f.option_count >= 1) {
        ImGui::Spacing();
        ImGui::Separator();
        std::string last_group;
        for (int i = 0; i < f.option_count; ++i) {
          VantorLauncherCModOption o{};
          if (!p->option_get(p->user_data, f.package_id, f.id, i, &o)) continue;
          // A heading is drawn when the group differs from that of the option before, so options
          // of one group share a heading if the provider lists them together.
          if (last_group != o.group) {
            ImGui::Spacing();
            ImGui::TextColored(V4(th->accent), "%s", o.group[0] ? o.group : T("Configuration"));
            ImGui::Separator();
            last_group = o.group;
          }
          draw_mod_feature_option(m, f, o);
        }
      }
    } else {
      Secondary(th, T("Install or select a feature to configure it."));
    }
  }
  ImGui::EndChild();
}

// ---- Packages view --------------------------------------------------------------------------

void PackagesView(LauncherModel *m, const LauncherTheme *th) {
  // These statics carry the removal over the frames in which the dialog is open. They hold copies
  // of id, version and name, so the dialog still names the package that was clicked if the
  // selection or list changes meanwhile.
  static bool s_remove_requested = false;
  static char s_remove_id[96], s_remove_version[32], s_remove_name[128];
  const VantorLauncherCModsProvider *p = m->mods_provider;
  const bool features = HasFeaturesView(p);
  if (InstallButton(m, std::string(T("Install")) + " " + Ext(p))) ImGui::SameLine();
  SearchField("Search mods and options...", m);
  if (m->mods_status[0]) {
    ImGui::SameLine();
    ImGui::TextColored(V4(th->amber), "%s", m->mods_status);
  }
  if (!p->package_count || !p->package_get) return;
  const int count = p->package_count(p->user_data);
  if (ImGui::BeginChild("##mod_list", ImVec2(300, 0), ImGuiChildFlags_Borders)) {
    int drawn = 0;
    for (int i = 0; i < count; ++i) {
      VantorLauncherCModPackage pk{};
      if (!p->package_get(p->user_data, i, &pk) || !launcher_ui::mod_text_matches(m->mods_search, &pk)) continue;
      ImGui::PushID(i);
      char text[256];
      // The enabled mark appears only when there is no features view; otherwise switching is done
      // per feature and not per package.
      std::snprintf(text, sizeof text, "%s\n%s%s", pk.name, pk.version,
                    features ? "" : (pk.enabled ? "  [enabled]" : "  [disabled]"));
      if (ImGui::Selectable(text, m->mods_selected_package == i, 0, ImVec2(0, 52))) m->mods_selected_package = i;
      if (pk.state_warning) Wrapped(th->amber, pk.state_text);
      ImGui::PopID();
      ++drawn;
    }
    if (drawn == 0) Secondary(th, "No matching packages.");
  }
  ImGui::EndChild();
  ImGui::SameLine();
  if (ImGui::BeginChild("##mod_detail", ImVec2(0, 0), ImGuiChildFlags_Borders)) {
    VantorLauncherCModPackage pk{};
    // The stored selection may be outdated after an install or removal, so it is checked against
    // the current count before the provider is asked.
    if (m->mods_selected_package < 0 || m->mods_selected_package >= count ||
        !p->package_get(p->user_data, m->mods_selected_package, &pk)) {
      Secondary(th, "Install or select a package to configure it.");
    } else {
      ImGui::TextColored(V4(th->caption), "%s", pk.name);
      ImGui::SameLine();
      Secondary(th, pk.version);
      if (pk.authors[0]) draw_linkified_mod_author(pk.authors, pk.author_links, pk.author_link_count, th);
      if (pk.description[0]) ImGui::TextWrapped("%s", pk.description);
      if (pk.source_url[0]) {
        Secondary(th, "Source: ");
        ImGui::SameLine(0, 0);
        DrawLink(pk.source_label[0] ? pk.source_label : "Project page", pk.source_url, th);
      }
      if (pk.license[0]) ImGui::TextColored(V4(th->secondary_text), "License: %s", pk.license);
      ImGui::Spacing();
      bool row_started = false;
      if (!features) {
        bool en = pk.enabled != 0;
        if (ImGui::Checkbox(T("Enabled"), &en)) {
          if (!p->set_package_enabled || !p->set_package_enabled(p->user_data, pk.id, en ? 1 : 0)) mod_note_error(m);
        }
        row_started = true;
      }
      // The version list appears only when all three slots exist and there is more than one
      // version to choose from.
      if (p->version_count && p->version_get && p->select_version && p->version_count(p->user_data, pk.id) > 1) {
        // row_started tells whether something already stands on this line. SameLine is called only
        // then, because otherwise the control would be attached to the text above.
        if (row_started) ImGui::SameLine();
        row_started = true;
        const int nv = p->version_count(p->user_data, pk.id);
        ImGui::SetNextItemWidth(170);
        if (ImGui::BeginCombo("##mod_version", pk.version)) {
          for (int v = 0; v < nv; ++v) {
            VantorLauncherCModVersion ver{};
            if (!p->version_get(p->user_data, pk.id, v, &ver)) continue;
            ImGui::PushID(v);
            if (ImGui::Selectable(ver.version, ver.current != 0)) {
              if (!p->select_version(p->user_data, pk.id, ver.version)) mod_note_error(m);
            }
            if (ver.current) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
          }
          ImGui::EndCombo();
        }
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", "Select an installed version (rollback)");
      }
      if (pk.removable) {
        if (row_started) ImGui::SameLine();
        if (ImGui::Button("Remove")) {
          copy_str(s_remove_id, sizeof s_remove_id, pk.id);
          copy_str(s_remove_version, sizeof s_remove_version, pk.version);
          copy_str(s_remove_name, sizeof s_remove_name, pk.name);
          s_remove_requested = true;
        }
      }
      ImGui::Separator();
      if (!features && pk.option_count >= 1 && p->package_option_get) {
        std::string last_group;
        for (int i = 0; i < pk.option_count; ++i) {
          VantorLauncherCModOption o{};
          if (!p->package_option_get(p->user_data, pk.id, i, &o)) continue;
          if (m->mods_search[0]) {
            // Reuses the package search for a single option: a copy of the package gets the
            // option's label as its name and its description plus group as its description. The
            // copy's other fields still belong to the package, so a match on one of those that
            // mod_text_matches reads keeps the option visible.
            VantorLauncherCModPackage probe = pk;
            copy_str(probe.name, sizeof probe.name, o.label);
            const std::string text = std::string(o.description) + " " + o.group;
            copy_str(probe.description, sizeof probe.description, text.c_str());
            if (!launcher_ui::mod_text_matches(m->mods_search, &probe)) continue;
          }
          if (last_group != o.group) {
            ImGui::Spacing();
            ImGui::TextColored(V4(th->accent), "%s", o.group[0] ? o.group : T("General"));
            ImGui::Separator();
            last_group = o.group;
          }
          ImGui::PushID(o.id);
          char value[128];
          // The lambda refers to locals of this loop pass and is used only inside the
          // OptionControl call. Without the slot it returns false, so the list stays empty and the
          // combo shows the raw value.
          auto get = [&](int idx, VantorLauncherCModChoice *c) {
            return p->package_choice_get && p->package_choice_get(p->user_data, pk.id, o.id, idx, c);
          };
          if (OptionControl(o, get, value, sizeof value, false)) {
            if (!p->set_package_option || !p->set_package_option(p->user_data, pk.id, o.id, value))
              copy_str(m->mods_status, sizeof m->mods_status, LastErrorOr(p));
          }
          ImGui::PopID();
        }
      }
    }
  }
  ImGui::EndChild();
  // Popup ids depend on the window and id stack. The button sits inside the detail child, so it
  // only sets a flag, and OpenPopup runs here at the same level as BeginPopupModal; called from
  // the child, the ids would not match. Clearing the flag opens the dialog once per click.
  if (s_remove_requested) {
    ImGui::OpenPopup("Remove mod package?");
    s_remove_requested = false;
  }
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::Text("Remove %s %s from this installation?", s_remove_name, s_remove_version);
    if (ImGui::Button(T("Cancel"), ImVec2(110, 0))) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    if (ImGui::Button("Remove", ImVec2(110, 0))) {
      if (p->remove && p->remove(p->user_data, s_remove_id, s_remove_version)) {
        // The list is now one shorter, so the selection moves up by one, for example from 3 to 2,
        // and stays at 0 when it is there already.
        if (m->mods_selected_package > 0) --m->mods_selected_package;
      } else {
        mod_note_error(m);
      }
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
}

}  // namespace

// ---- Page entry points ----------------------------------------------------------------------

void mod_note_error(LauncherModel *m) {
  if (!m) return;
  copy_str(m->mods_status, sizeof m->mods_status, LastErrorOr(m->mods_provider));
}

// Switches all features as one unit: it first reads a snapshot, then changes those that differ,
// and puts them back if one is refused. With A off, B on, C off and D off, enabling sets A and C;
// if D is refused, C and then A are switched off again and B is not touched.
void set_all_mod_features(LauncherModel *m, bool enabled) {
  const VantorLauncherCModsProvider *p = m ? m->mods_provider : nullptr;
  if (!p || !p->feature_count || !p->feature_get || !p->set_feature_enabled) return;
  const int n = p->feature_count(p->user_data);
  std::vector<VantorLauncherCModFeature> all(static_cast<size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    // A read failure ends the operation before any feature has been changed, so nothing has to be
    // put back.
    if (!p->feature_get(p->user_data, i, &all[static_cast<size_t>(i)])) {
      copy_str(m->mods_status, sizeof m->mods_status, LastErrorOr(p));
      return;
    }
  }
  std::vector<size_t> changed;
  const int target = enabled ? 1 : 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const VantorLauncherCModFeature &f = all[i];
    if ((f.enabled != 0) == enabled) continue;
    if (p->set_feature_enabled(p->user_data, f.package_id, f.id, target)) {
      changed.push_back(i);
      continue;
    }
    // The message is copied into a string before the undo calls, because those calls may replace
    // the provider's last error.
    const char *e = p->last_error ? p->last_error(p->user_data) : nullptr;
    const std::string saved = e ? e : "";
    for (auto it = changed.rbegin(); it != changed.rend(); ++it) {
      const VantorLauncherCModFeature &g = all[*it];
      // The snapshot still holds the state from before the change, so writing g.enabled restores
      // it. The reverse order undoes the latest change first.
      p->set_feature_enabled(p->user_data, g.package_id, g.id, g.enabled ? 1 : 0);
    }
    copy_str(m->mods_status, sizeof m->mods_status, saved.empty() ? LastErrorOr(p) : saved.c_str());
    return;
  }
  copy_str(m->mods_status, sizeof m->mods_status,
           enabled ? "All mod features enabled. Changes apply on PLAY." : "All mod features disabled. Changes apply on PLAY.");
}

void draw_linkified_mod_author(const char *authors, const VantorLauncherCModAuthorLink *links, int link_count,
                               const LauncherTheme *th) {
  if (!authors || !*authors) return;
  ImGui::TextColored(V4(th->secondary_text), "%s", "by: ");
  // At most 8 links are read, a negative count becomes 0, and a null array gives no links, in
  // which case the whole author text is drawn plain.
  const int n = links ? std::clamp(link_count, 0, 8) : 0;
  const std::string text = authors;
  size_t cursor = 0;
  int piece = 0;
  // Each pass takes the earliest link name at or after cursor; on a tie the lower index wins. For
  // "Ann, Bob" with a link for Bob the match is at 5: "Ann, " is drawn plain, "Bob" as a link, and
  // cursor becomes 8, the end.
  while (cursor < text.size()) {
    size_t best = std::string::npos;
    int which = -1;
    for (int i = 0; i < n; ++i) {
      // An empty name would be found at cursor itself and would not move it forward, so the loop
      // would not end; such entries are skipped.
      if (!links[i].name[0] || !links[i].url[0]) continue;
      const size_t at = text.find(links[i].name, cursor);
      if (at != std::string::npos && at < best) {
        best = at;
        which = i;
      }
    }
    ImGui::SameLine(0, 0);
    if (which < 0) {
      ImGui::TextColored(V4(th->secondary_text), "%s", text.c_str() + cursor);
      break;
    }
    if (best > cursor) {
      ImGui::TextColored(V4(th->secondary_text), "%s", text.substr(cursor, best - cursor).c_str());
      ImGui::SameLine(0, 0);
    }
    // The same name can occur twice in the text, so each link gets its own number as id.
    ImGui::PushID(piece++);
    DrawLink(links[which].name, links[which].url, th);
    ImGui::PopID();
    cursor = best + std::strlen(links[which].name);
  }
}

void draw_mod_feature_diagnostics(const VantorLauncherCModsProvider *p, const LauncherTheme *th,
                                  const VantorLauncherCModFeature &f) {
  // The state text needs no provider call, so it is drawn before the checks that may return early.
  if (f.state_text[0]) {
    ImGui::Spacing();
    ImGui::TextColored(V4(f.state_warning ? th->amber : th->secondary_text), "%s", f.state_text);
  }
  if (!p || !p->diagnostic_count || !p->diagnostic_get) return;
  const int n = p->diagnostic_count(p->user_data, f.package_id, f.id);
  if (n < 1) return;
  ImGui::Spacing();
  ImGui::TextColored(V4(th->accent), "%s", T("Validation"));
  ImGui::Separator();
  for (int i = 0; i < n; ++i) {
    VantorLauncherCModDiagnostic d{};
    if (!p->diagnostic_get(p->user_data, f.package_id, f.id, i, &d)) continue;
    ImGui::PushID(i);
    Wrapped(d.severity == 2 ? th->amber : th->secondary_text, d.message);
    if (d.resource[0]) ImGui::TextColored(V4(th->secondary_text), "Resource: %s", d.resource);
    // The first name appears only together with the second; when the first is empty the separator
    // is left out as well.
    if (d.involved_second[0])
      ImGui::TextColored(V4(th->secondary_text), "Also involved: %s%s%s", d.involved_first,
                         d.involved_first[0] ? " / " : "", d.involved_second);
    ImGui::PopID();
  }
}

// Draws a text option and reports a change once, when the field is left after an edit, not on each
// keystroke. The shared buffer keeps the typed text across frames, while the provider still holds
// the old value.
bool draw_mod_text_option(const VantorLauncherCModOption &o, char *out, size_t out_size) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(o.label);
  ImGui::SameLine(260);
  // The label is the same for all text options, so the id differs only through the option id the
  // caller has pushed. Both callers of OptionControl push it first.
  const ImGuiID id = ImGui::GetID("##text");
  // Only the owning field edits the shared buffer; the others show their own value.
  char local[128];
  char *buf = g_text_owner == id ? g_text_buf : local;
  if (g_text_owner != id) copy_str(local, sizeof local, o.value);
  ImGui::SetNextItemWidth(FitWidth(230));
  ImGui::InputText("##text", buf, sizeof g_text_buf);
  bool changed = false;
  // In this frame the field still worked on its local copy, so the text moves into the shared
  // buffer. From the next frame on the id matches and buf points there directly.
  if (ImGui::IsItemActivated()) {
    copy_str(g_text_buf, sizeof g_text_buf, buf);
    g_text_owner = id;
  }
  if (ImGui::IsItemDeactivatedAfterEdit()) {
    copy_str(out, out_size, buf);
    changed = true;
  }
  // Ownership is released only if it is still this field's; another field may have taken the
  // buffer when focus moved.
  if (ImGui::IsItemDeactivated() && g_text_owner == id) g_text_owner = 0;
  return changed;
}

// Draws an integer option with a field and two step buttons. Typing changes the kept state only;
// the value is sent when the field is left after an edit or when a button is pressed, and it is
// clamped and put on the step grid before that.
bool draw_mod_integer_option(const VantorLauncherCModOption &o, char *out, size_t out_size) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(o.label);
  ImGui::SameLine(260);
  const ImGuiID id = ImGui::GetID("##integer");
  ModIntegerEditState &st = g_int_state[id];
  const int64_t lo = o.min, hi = std::max(o.min, o.max);
  const int64_t step = std::max<int64_t>(1, o.step);
  // Reloads when the option's string differs from the one last seen. That covers the first frame,
  // a change from elsewhere and a refused commit: st.text then holds the refused number, the
  // option still has the old one, and the field returns to it.
  if (!st.loaded || st.text != o.value) {
    st.value = launcher_ui::mod_integer_parse(o.value, lo, hi);
    st.text = o.value;
    st.loaded = true;
  }
  const float button = ImGui::GetFrameHeight();
  const float spacing = ImGui::GetStyle().ItemInnerSpacing.x;
  // The field gives up room for both buttons and their gaps, so the whole control takes the width
  // other options use, with at least 40 pixels left for the number.
  ImGui::SetNextItemWidth(std::max(40.0f, FitWidth(230) - 2 * (button + spacing)));
  ImGui::InputScalar("##integer", ImGuiDataType_S64, &st.value);
  bool commit = ImGui::IsItemDeactivatedAfterEdit();
  ImGui::SameLine(0, spacing);
  const int64_t v = std::clamp(st.value, lo, hi);
  // Distances to the bounds are taken in unsigned arithmetic, where they fit even for the full
  // int64 range. Comparing them with step first means v - step and v + step cannot overflow.
  const uint64_t below = static_cast<uint64_t>(v) - static_cast<uint64_t>(lo);
  const uint64_t above = static_cast<uint64_t>(hi) - static_cast<uint64_t>(v);
  if (ImGui::Button("-", ImVec2(button, button))) {
    st.value = below < static_cast<uint64_t>(step) ? lo : v - step;
    commit = true;
  }
  ImGui::SameLine(0, spacing);
  if (ImGui::Button("+", ImVec2(button, button))) {
    // With 0..10, step 4 and v 8 only 2 remain, so the value becomes 10; the commit below then
    // rounds it down to 8, the highest grid value.
    st.value = above < static_cast<uint64_t>(step) ? hi : v + step;
    commit = true;
  }
  if (!commit) return false;
  st.value = launcher_ui::mod_integer_commit(st.value, lo, hi, step);
  std::snprintf(out, out_size, "%" PRId64, st.value);
  // Remembers the string being sent. If the provider stores it unchanged, the next frame finds
  // both equal and has nothing to reload.
  st.text = out;
  return true;
}

// Draws one feature option and sends a change to the provider straight away. If the slot is
// missing or the value is refused, the error goes to the status line. The pushed option id keeps
// the equally named inner widgets apart.
void draw_mod_feature_option(LauncherModel *m, const VantorLauncherCModFeature &f, const VantorLauncherCModOption &o) {
  const VantorLauncherCModsProvider *p = m->mods_provider;
  ImGui::PushID(o.id);
  char value[128];
  auto get = [&](int idx, VantorLauncherCModChoice *c) {
    return p->choice_get && p->choice_get(p->user_data, f.package_id, f.id, o.id, idx, c);
  };
  if (OptionControl(o, get, value, sizeof value, true)) {
    if (!p->set_option || !p->set_option(p->user_data, f.package_id, f.id, o.id, value))
      copy_str(m->mods_status, sizeof m->mods_status, LastErrorOr(p));
  }
  ImGui::PopID();
}

// Entry point for one frame of the page. The ROM patch section works without a provider, so that
// case returns right after it. The functions called further down read the provider unchecked and
// depend on this test coming first.
void draw_mods(LauncherModel *m, const LauncherTheme *th) {
  if (!m || !th) return;
  const VantorLauncherCModsProvider *p = m->mods_provider;
  if (!p && !m->rom_patch_supported) return;
  if (m->rom_patch_supported) {
    DrawRomPatch(m, th);
    if (!p) return;
    ImGui::Dummy(ImVec2(0, 8));
  }
  DrawLoadFailures(m, th);
  ViewChoice(m);
  if (m->mods_view == 0) FeaturesView(m, th);
  else PackagesView(m, th);
}

}  // namespace lui
