// The launcher's file pickers: the native picker when the desktop offers one, else the
// built-in browser (a modal or an inline panel) filtered by the caller's patterns.
#include <SDL3/SDL.h>
#include <imgui.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_disc.h"
#include "launcher/launcher_setup.h"
#include "launcher/ui/controls_helpers.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_ui_internal.h"

namespace fs = std::filesystem;

namespace lui {

// Lets the user choose a file and passes the path to the launcher model. A request goes first to
// the desktop's picker, whose answer lands in a static buffer and is delivered at once; otherwise
// g_picker is filled in and the built-in browser takes over. Each draw of that browser lists the
// current folder afresh and edits g_picker in place, so folder, selection and error text carry
// over between draws. Both routes end in DeliverPick, which chooses the model update by pick kind.
char g_native_pick[512];

// ---- File pickers and built-in browser ------------------------------------------------

bool IsRegularFile(const char *p) {
  // The null and empty tests come first, so callers can pass an unset getenv result directly. stat
  // follows symbolic links, so a link to a regular file counts as one.
  struct stat st;
  return p && *p && stat(p, &st) == 0 && S_ISREG(st.st_mode);
}
bool IsDirectory(const char *p) {
  struct stat st;
  return p && *p && stat(p, &st) == 0 && S_ISDIR(st.st_mode);
}

void DeliverPick(LauncherModel *m, int kind, const char *path) {
  switch (kind) {
    case kPickGame: launcher_model_set_rom(m, path); break;
    case kPickBios: launcher_model_request_bios_path(m, path); break;
    case kPickToolchain:
      if (m) {
        copy_str(m->toolchain_zip_path, sizeof m->toolchain_zip_path, path);
        m->prepare_status[0] = '\0';
      }
      break;
    case kPickDisc:
      // The slot must be set before the pick is delivered. It is used once and returned to -1, so
      // a later disc pick without a new target changes nothing.
      if (g_disc_slot_target >= 0) launcher_model_set_disc_path(m, g_disc_slot_target, path);
      g_disc_slot_target = -1;
      break;
    default: break;
  }
}

bool builtin_picker_matches(const char *path) { return launcher_ui::picker_name_matches(path, g_picker.patterns); }

void setup_url_link(const char *label, const char *url) {
  // The URL serves as the ID scope, so links sharing a label but not a URL stay distinct to ImGui.
  ImGui::PushID(url ? url : "");
  // A click on a URL that mod_link_allowed rejects does nothing, though the tooltip still shows
  // it.
  if (ImGui::TextLink(label) && launcher_ui::mod_link_allowed(url)) SDL_OpenURL(url);
  if (url && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", url);
  ImGui::PopID();
}

void request_file_picker(LauncherModel *m, int kind, const char *title, const char *const *patterns, int count,
                         const char *description, bool inline_mode) {
  if (launcher_native_file_picker_available()) {
    const int r = launcher_try_pick_file(title, patterns, count, description, g_native_pick, sizeof g_native_pick);
    // Result 0 ends the request with the model untouched, and 1 delivers the path. Any other
    // result falls through to the built-in browser.
    if (r == 0) return;
    if (r == 1) {
      g_picker.kind = kind;
      DeliverPick(m, kind, g_native_pick);
      return;
    }
  }
  // Starting from a fresh object drops the previous request's selection and error, and keeps the
  // patterns appended below from piling up on old ones.
  g_picker = BuiltinRomPicker{};
  g_picker.open = true;
  g_picker.inline_mode = inline_mode;
  g_picker.kind = kind;
  const char *t = (title && *title) ? title
                  : kind == kPickBios ? "Select BIOS file"
                  : kind == kPickToolchain ? "Select toolchain zip"
                                           : "Select game file";
  copy_str(g_picker.title, sizeof g_picker.title, t);
  for (int i = 0; patterns && i < count; ++i)
    if (patterns[i]) g_picker.patterns.emplace_back(patterns[i]);
  if (description) g_picker.filter_description = description;
  std::string start;
  // The starting point is the first that applies: the file already set for this kind, the disc
  // hint (game picks only), the AppImage's folder, HOME, then the working directory.
  if (kind == kPickBios && m && m->settings.bios_path[0] && IsRegularFile(m->settings.bios_path)) {
    start = m->settings.bios_path;
  } else if (kind == kPickToolchain && m && IsRegularFile(m->toolchain_zip_path)) {
    start = m->toolchain_zip_path;
  } else if (kind == kPickGame) {
    const char *hint = std::getenv("VANTOR_DISC_HINT");
    if (m && IsRegularFile(m->rom_path)) start = m->rom_path;
    else if (IsRegularFile(hint)) start = hint;
  }
  if (start.empty()) {
    if (const char *app = std::getenv("VANTOR_APPIMAGE_PATH"); app && *app) {
      const std::string parent = fs::path(app).parent_path().string();
      if (IsDirectory(parent.c_str())) start = parent;
    }
  }
  if (start.empty()) {
    if (const char *home = std::getenv("HOME"); home && *home) start = home;
  }
  std::error_code ec;
  if (start.empty()) start = fs::current_path(ec).string();
  std::string dir = start;
  // A starting file is split in two: /roms/a.bin preselects the full path and opens /roms. A
  // starting folder leaves the selection empty.
  if (IsRegularFile(start.c_str())) {
    copy_str(g_picker.selection, sizeof g_picker.selection, start.c_str());
    dir = fs::path(start).parent_path().string();
  }
  // Catches a start that is not an existing folder, such as a HOME that points nowhere.
  if (dir.empty() || !IsDirectory(dir.c_str())) dir = fs::current_path(ec).string();
  copy_str(g_picker.directory, sizeof g_picker.directory, dir.c_str());
  g_picker.focus_selection = true;
}

struct PickerEntry {
  std::string path;
  bool folder;
};

std::string LowerName(const std::string &p) {
  std::string n = fs::path(p).filename().string();
  // The unsigned char cast matters because tolower is undefined for negative values, which bytes
  // of non-ASCII names can be where char is signed.
  for (char &c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return n;
}

void ClosePicker(bool in_popup) {
  g_picker.open = false;
  // CloseCurrentPopup is valid only inside a popup, so the inline panel must pass false.
  if (in_popup) ImGui::CloseCurrentPopup();
}

void draw_builtin_rom_picker_contents(LauncherModel *m, const LauncherTheme *th, bool in_popup) {
  BuiltinRomPicker &b = g_picker;
  ImGui::TextColored(V4(th->accent), "%s", b.title);
  ImGui::TextColored(V4(th->secondary_text), "%s", T("Built-in browser (no desktop file-picker service required)"));
  if (!b.filter_description.empty()) ImGui::Text(T("Showing: %s"), b.filter_description.c_str());
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(T("Folder"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(500);
  if (ImGui::InputText("##builtin_picker_directory", b.directory, sizeof b.directory,
                       ImGuiInputTextFlags_EnterReturnsTrue)) {
    if (IsDirectory(b.directory)) b.error[0] = '\0';
    else copy_str(b.error, sizeof b.error, "That folder does not exist or cannot be opened.");
  }
  if (ImGui::Button(T("Up"), ImVec2(82, 30))) {
    const std::string parent = fs::path(b.directory).parent_path().string();
    // A bare relative name such as "games" has an empty parent, so the folder stays put; the root
    // is its own parent.
    if (!parent.empty()) copy_str(b.directory, sizeof b.directory, parent.c_str());
    b.selection[0] = '\0';
    b.error[0] = '\0';
  }
  ImGui::SameLine();
  if (ImGui::Button(T("Home"), ImVec2(82, 30))) {
    if (const char *home = std::getenv("HOME")) copy_str(b.directory, sizeof b.directory, home);
    b.selection[0] = '\0';
    b.error[0] = '\0';
  }
  std::vector<PickerEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(b.directory, fs::directory_options::skip_permission_denied, ec);
  if (ec) {
    // An error already on display is kept rather than replaced by this general one.
    if (!b.error[0]) copy_str(b.error, sizeof b.error, "Unable to open this folder.");
  } else {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // A separate error code lets one unreadable entry or dangling link be skipped without ending
      // the listing.
      std::error_code sec;
      const fs::file_status st = it->status(sec);  // follows links
      if (sec || st.type() == fs::file_type::none || st.type() == fs::file_type::not_found) continue;
      const std::string path = it->path().string();
      const bool folder = st.type() == fs::file_type::directory;
      // Patterns apply to files only; folders are always listed so the user can navigate through
      // them.
      if (!folder && !builtin_picker_matches(path.c_str())) continue;
      entries.push_back({path, folder});
    }
  }
  std::sort(entries.begin(), entries.end(), [](const PickerEntry &a, const PickerEntry &c) {
    // Folders come first, then names ignoring case: folder "Zeta", "alpha.bin", "Beta.bin".
    if (a.folder != c.folder) return a.folder;
    return LowerName(a.path) < LowerName(c.path);
  });
  std::string new_dir;
  if (ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, 300), ImGuiChildFlags_Borders)) {
    for (const PickerEntry &e : entries) {
      const std::string name = fs::path(e.path).filename().string();
      // ImGui hides the text after "##" but hashes it into the ID, so the full path identifies the
      // row.
      const std::string label = (e.folder ? std::string("[Folder] ") : std::string()) + name + "##" + e.path;
      if (ImGui::Selectable(label.c_str(), !e.folder && e.path == b.selection)) {
        if (e.folder) {
          new_dir = e.path;
          b.selection[0] = '\0';
        } else {
          copy_str(b.selection, sizeof b.selection, e.path.c_str());
        }
        b.error[0] = '\0';
      }
    }
  }
  // EndChild is required whatever BeginChild returned, so it sits outside the if.
  ImGui::EndChild();
  // The clicked folder is listed on the next draw, as this draw's entries are already built.
  if (!new_dir.empty()) copy_str(b.directory, sizeof b.directory, new_dir.c_str());
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(T("File"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(-1);
  if (b.focus_selection) {
    // Focus goes to the next widget, so this must precede the InputText. Clearing the flag makes
    // it happen once; otherwise every draw would pull focus back here.
    ImGui::SetKeyboardFocusHere();
    b.focus_selection = false;
  }
  ImGui::InputText("##builtin_picker_selected", b.selection, sizeof b.selection);
  if (b.error[0]) ImGui::TextColored(V4(th->amber), "%s", b.error);
  ImGui::Dummy(ImVec2(0, 6));
  if (ImGui::Button(T("Use selected file"), ImVec2(180, 34))) {
    // The path may have been typed by hand, so existence and pattern are both checked here, even
    // for files picked from the filtered list.
    if (IsRegularFile(b.selection) && builtin_picker_matches(b.selection)) {
      // Delivery works from a copy, so the path no longer depends on g_picker once the browser is
      // closed.
      const std::string chosen = b.selection;
      ClosePicker(in_popup);
      DeliverPick(m, b.kind, chosen.c_str());
    } else {
      copy_str(b.error, sizeof b.error,
               b.kind == kPickBios        ? "Select an existing BIOS image (.bin / .rom)."
               : b.kind == kPickToolchain ? "Select an existing toolchain .zip archive."
                                          : "Select an existing file matching this game's file types.");
    }
  }
  ImGui::SameLine();
  if (ImGui::Button(T("Cancel"), ImVec2(110, 34))) ClosePicker(in_popup);
}
}  // namespace lui
