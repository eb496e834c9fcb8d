// The launcher's Dear ImGui application: start-up (context, images, fonts), the frame
// loop with capture routing, the panel registry, the shared widgets, the window frame
// (header, body, footer with PLAY), the home / settings / controller pages, the mods
// page, the file pickers with the built-in browser and the confirmation dialogs.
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

extern char **environ;

namespace fs = std::filesystem;

namespace lui {


// ---- Front-end state ------------------------------------------------------------------

const LauncherTheme *g_th = nullptr;
LauncherTexture g_boxart{}, g_pad{}, g_pad_analog{}, g_pad_digital{}, g_brand{}, g_wordmark{};
LauncherTexture g_cart[5]{};
LauncherTexture g_verdict_ok{}, g_verdict_warn{}, g_verdict_bad{}, g_verdict_none{}, g_memcard{};
LauncherGamepadInfo g_pads[8];
int g_pad_count = 0;
bool s_pad_nav_armed = false;
bool g_game_fill_h = false;
bool g_save_fill_h = false;
bool g_settings_two_col = true;


BuiltinRomPicker g_picker;
int g_disc_slot_target = -1;
char g_native_pick[512];

ImU32 Col(const LauncherRgba &c, float alpha_mul) {
  return ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, c.a * alpha_mul));
}
ImVec4 V4(const LauncherRgba &c) { return ImVec4(c.r, c.g, c.b, c.a); }

bool TextureUsable(const LauncherTexture &t) { return t.id != 0 && t.width > 0 && t.height > 0; }
ImTextureID TexId(const LauncherTexture &t) { return static_cast<ImTextureID>(static_cast<intptr_t>(t.id)); }

// ---- Shared widgets -------------------------------------------------------------------

void eyebrow(const char *text) {
  const char *s = T(text);
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetTextLineHeight();
  const ImU32 c = g_th ? Col(g_th->caption) : IM_COL32_WHITE;
  dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * h), ImVec2(p.x + 3, p.y + 0.9f * h), c, 1.5f);
  float pen = p.x + 10;
  for (const char *q = s; *q; ++q) {
    dl->AddText(ImVec2(pen, p.y), c, q, q + 1);
    pen += ImGui::CalcTextSize(q, q + 1).x + 2.2f;
  }
  ImGui::Dummy(ImVec2(pen - p.x, h));
  ImGui::Spacing();
}

void state_mark(bool ok, const LauncherTheme *th) {
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetTextLineHeight();
  const float x = p.x, cy = p.y + 0.5f * h;
  if (ok) {
    const ImU32 c = Col(th->green);
    dl->AddLine(ImVec2(x + 0.16f * h, cy), ImVec2(x + 0.4f * h, cy + 0.26f * h), c, 2.0f);
    dl->AddLine(ImVec2(x + 0.4f * h, cy + 0.26f * h), ImVec2(x + 0.84f * h, cy - 0.26f * h), c, 2.0f);
  } else {
    const ImU32 c = Col(th->amber);
    dl->AddLine(ImVec2(x + 0.22f * h, cy - 0.24f * h), ImVec2(x + 0.78f * h, cy + 0.24f * h), c, 2.0f);
    dl->AddLine(ImVec2(x + 0.78f * h, cy - 0.24f * h), ImVec2(x + 0.22f * h, cy + 0.24f * h), c, 2.0f);
  }
  ImGui::Dummy(ImVec2(h, h));
}

float ImGuiTextWidth(const char *text) { return ImGui::CalcTextSize(text).x; }

const char *elide_left(const char *text, float max_width, char *out, size_t out_size) {
  return launcher_ui::elide_left_with(text, max_width, ImGuiTextWidth, out, out_size);
}

void image_fit_centered(const LauncherTexture &t, float max_w, float max_h, float avail_w) {
  const bool usable = TextureUsable(t);
  float w = max_w, h = max_h;
  if (usable) {
    const float s = std::min(max_w / static_cast<float>(t.width), max_h / static_cast<float>(t.height));
    w = static_cast<float>(t.width) * s;
    h = static_cast<float>(t.height) * s;
  }
  const float off = (avail_w - w) / 2;
  if (off > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + off);
  if (usable) ImGui::Image(TexId(t), ImVec2(w, h), ImVec2(0, 0), ImVec2(1, 1));
  else ImGui::Dummy(ImVec2(max_w, max_h));
}

// The label of a settings row, and the cursor moved so that a widget `w` wide ends at the
// right edge (never closer than the medium gap to the label).
void settings_row_label(const char *label, const LauncherTheme *th, float w) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(V4(th->secondary_text), "%s", T(label));
  ImGui::SameLine(0, 0);
  const float avail = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(th->gap_m, avail - w));
}

int settings_combo_row(const char *label, const LauncherTheme *th, const char *combo_id,
                       const SettingsChoice *choices, int count, int current) {
  const char *preview = "";
  for (int i = 0; i < count; ++i)
    if (choices[i].value == current) {
      preview = choices[i].label;
      break;
    }
  settings_row_label(label, th, 150);
  ImGui::SetNextItemWidth(150);
  int result = current;
  if (ImGui::BeginCombo(combo_id, T(preview), 0)) {
    for (int i = 0; i < count; ++i)
      if (ImGui::Selectable(T(choices[i].label), choices[i].value == current)) result = choices[i].value;
    ImGui::EndCombo();
  }
  return result;
}

bool settings_button_row(const char *label, const LauncherTheme *th, const char *id, const char *value,
                         float w) {
  settings_row_label(label, th, w);
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s##%s", value, id);
  return ImGui::Button(buf, ImVec2(w, 30));
}

bool settings_check_row(const char *label, const LauncherTheme *th, const char *id, bool value) {
  settings_row_label(label, th, ImGui::GetFrameHeight());
  bool v = value;
  return ImGui::Checkbox(id, &v);
}

// ---- File pickers and built-in browser ------------------------------------------------

bool IsRegularFile(const char *p) {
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
      if (g_disc_slot_target >= 0) launcher_model_set_disc_path(m, g_disc_slot_target, path);
      g_disc_slot_target = -1;
      break;
    default: break;
  }
}

bool builtin_picker_matches(const char *path) { return launcher_ui::picker_name_matches(path, g_picker.patterns); }

void setup_url_link(const char *label, const char *url) {
  ImGui::PushID(url ? url : "");
  if (ImGui::TextLink(label) && launcher_ui::mod_link_allowed(url)) SDL_OpenURL(url);
  if (url && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", url);
  ImGui::PopID();
}

void request_file_picker(LauncherModel *m, int kind, const char *title, const char *const *patterns, int count,
                         const char *description, bool inline_mode) {
  if (launcher_native_file_picker_available()) {
    const int r = launcher_try_pick_file(title, patterns, count, description, g_native_pick, sizeof g_native_pick);
    if (r == 0) return;
    if (r == 1) {
      g_picker.kind = kind;
      DeliverPick(m, kind, g_native_pick);
      return;
    }
  }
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
  if (IsRegularFile(start.c_str())) {
    copy_str(g_picker.selection, sizeof g_picker.selection, start.c_str());
    dir = fs::path(start).parent_path().string();
  }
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
  for (char &c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return n;
}

void ClosePicker(bool in_popup) {
  g_picker.open = false;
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
    if (!b.error[0]) copy_str(b.error, sizeof b.error, "Unable to open this folder.");
  } else {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code sec;
      const fs::file_status st = it->status(sec);  // follows links
      if (sec || st.type() == fs::file_type::none || st.type() == fs::file_type::not_found) continue;
      const std::string path = it->path().string();
      const bool folder = st.type() == fs::file_type::directory;
      if (!folder && !builtin_picker_matches(path.c_str())) continue;
      entries.push_back({path, folder});
    }
  }
  std::sort(entries.begin(), entries.end(), [](const PickerEntry &a, const PickerEntry &c) {
    if (a.folder != c.folder) return a.folder;
    return LowerName(a.path) < LowerName(c.path);
  });
  std::string new_dir;
  if (ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, 300), ImGuiChildFlags_Borders)) {
    for (const PickerEntry &e : entries) {
      const std::string name = fs::path(e.path).filename().string();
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
  ImGui::EndChild();
  if (!new_dir.empty()) copy_str(b.directory, sizeof b.directory, new_dir.c_str());
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(T("File"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(-1);
  if (b.focus_selection) {
    ImGui::SetKeyboardFocusHere();
    b.focus_selection = false;
  }
  ImGui::InputText("##builtin_picker_selected", b.selection, sizeof b.selection);
  if (b.error[0]) ImGui::TextColored(V4(th->amber), "%s", b.error);
  ImGui::Dummy(ImVec2(0, 6));
  if (ImGui::Button(T("Use selected file"), ImVec2(180, 34))) {
    if (IsRegularFile(b.selection) && builtin_picker_matches(b.selection)) {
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

// A layout region without its own background (the panels inside draw theirs).
bool BeginLayoutChild(const char *id, const ImVec2 &size, ImGuiChildFlags child_flags = 0,
                      ImGuiWindowFlags window_flags = 0) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  const bool open = ImGui::BeginChild(id, size, child_flags, window_flags);
  ImGui::PopStyleColor();
  return open;
}

// ---- Dashboard panels -----------------------------------------------------------------

const char *MediaNoun(const LauncherModel *m) { return (m && m->media_noun) ? m->media_noun : "ROM"; }

void DrawCartridgeFallback(const LauncherTheme *th, float w, float art_h) {
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const float bw = std::min(w, 0.72f * art_h);
  const ImVec2 cur = ImGui::GetCursorScreenPos();
  const ImVec2 p0(cur.x + (w - bw) / 2, cur.y), p1(p0.x + bw, p0.y + art_h);
  dl->AddRectFilled(p0, p1, Col(th->surface_3), 6);
  dl->AddRect(p0, p1, Col(th->surface_high), 4, 0, 1);
  const float cw = 0.52f * bw, ch = 1.04f * cw;
  const ImVec2 b0(p0.x + (bw - cw) / 2, p0.y + (art_h - ch) / 2), b1(b0.x + cw, b0.y + ch);
  dl->AddRectFilled(b0, b1, Col(th->accent_dark), 0.1f * cw);
  for (float f : {0.2f, 0.44f, 0.68f})
    dl->AddRectFilled(ImVec2(b0.x + f * cw, b0.y - 0.05f * ch), ImVec2(b0.x + f * cw + 0.12f * cw, b0.y + 0.1f * ch),
                      Col(th->accent), 0.03f * cw);
  dl->AddRectFilled(ImVec2(b0.x + 0.16f * cw, b0.y + 0.3f * ch), ImVec2(b1.x - 0.16f * cw, b1.y - 0.16f * ch),
                    Col(th->surface_2), 0.04f * cw);
}

void draw_save_row(LauncherModel *m, const LauncherTheme *th);

void panel_game_draw(LauncherModel *m, const LauncherTheme *th) {
  ImGuiChildFlags flags = ImGuiChildFlags_Borders;
  if (!g_game_fill_h) flags |= ImGuiChildFlags_AutoResizeY;
  if (ImGui::BeginChild("game", ImVec2(0, 0), flags)) {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float w = avail.x, h = avail.y;
    const bool disc = m->profile && m->profile->disc_based;
    float reserve = disc ? 318.0f : 198.0f;
    if (m->disc_count >= 2) reserve += 62;
    if (m->save_path_set) reserve += 96;
    if (m->password_record_path || m->password_text_path) reserve += 96;
    if (m->msu1_patch_pending) reserve += 198;
    const float art_h = std::clamp(h - reserve, 248.0f, 368.0f);
    float aw = 0, ah = art_h;
    if (TextureUsable(g_boxart)) {
      aw = art_h * g_boxart.width / g_boxart.height;
      if (aw > w) {
        aw = w;
        ah = w * g_boxart.height / g_boxart.width;
      }
      const ImVec2 c = ImGui::GetCursorScreenPos();
      const ImVec2 p0(c.x + (w - aw) / 2, c.y), p1(p0.x + aw, p0.y + ah);
      ImGui::GetWindowDrawList()->AddImageRounded(TexId(g_boxart), p0, p1, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE,
                                                  4);
      ImGui::GetWindowDrawList()->AddRect(p0, p1, Col(th->surface_high), 4, 0, 1);
      ImGui::Dummy(ImVec2(w, ah));
    } else {
      DrawCartridgeFallback(th, w, art_h);
      ImGui::Dummy(ImVec2(w, art_h));
    }
    ImGui::Dummy(ImVec2(0, 10));
    if (disc) {
      draw_verdict_block(m, th, w);
    } else {
      const bool verified = launcher_model_rom_verified(m);
      char line[64];
      if (verified) std::snprintf(line, sizeof line, T("%s verified"), MediaNoun(m));
      else if (m->rom_loaded) std::snprintf(line, sizeof line, T("%s not recognized"), MediaNoun(m));
      else std::snprintf(line, sizeof line, T("No %s loaded"), MediaNoun(m));
      const float lh = ImGui::GetTextLineHeight();
      const float lw = lh + 6 + ImGui::CalcTextSize(line).x;
      if ((w - lw) / 2 > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (w - lw) / 2);
      state_mark(verified, th);
      ImGui::SameLine(0, 6);
      ImGui::TextColored(V4(verified ? th->green : th->amber), "%s", line);
    }
    ImGui::Dummy(ImVec2(0, 10));
    if (ImGui::BeginTable("meta", 2, ImGuiTableFlags_SizingStretchProp)) {
      ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
      ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
      if (!disc && m->region && *m->region) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextColored(V4(th->secondary_text), "%s", T("Region"));
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(m->region);
      }
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextColored(V4(th->secondary_text), "%s", T("File"));
      ImGui::TableNextColumn();
      char fitted[192];
      elide_left(m->rom_file_name[0] ? m->rom_file_name : "(none)", ImGui::GetContentRegionAvail().x, fitted,
                 sizeof fitted);
      ImGui::TextUnformatted(fitted);
      ImGui::EndTable();
    }
    ImGui::Dummy(ImVec2(0, 12));
    char label[48];
    if (m->disc_count >= 2 && m->disc_selected + 1 > 0)
      std::snprintf(label, sizeof label, "%s %s %d", T("Browse For"), MediaNoun(m), m->disc_selected + 1);
    else std::snprintf(label, sizeof label, "%s %s", T("Browse For"), MediaNoun(m));
    if (m->sbi_pair_callback) std::strncat(label, " / SBI", sizeof label - std::strlen(label) - 1);
    if (ImGui::Button(label, ImVec2(w, 34))) {
      char title[96];
      if (m->disc_count >= 2) std::snprintf(title, sizeof title, "Select %s %d", MediaNoun(m), m->disc_selected + 1);
      else std::snprintf(title, sizeof title, "Select %s%s", MediaNoun(m), m->sbi_pair_callback ? " / SBI" : "");
      const LauncherSystemProfile *p = m->profile;
      const bool pats = p && p->rom_pattern_count > 0;
      request_file_picker(m, kPickGame, title, pats ? p->rom_patterns : nullptr, pats ? p->rom_pattern_count : 0,
                          pats ? p->rom_pattern_desc : nullptr, false);
    }
    if (m->rom_patch_status[0]) {
      ImGui::PushStyleColor(ImGuiCol_Text, V4(th->amber));
      ImGui::TextWrapped("%s", m->rom_patch_status);
      ImGui::PopStyleColor();
    }
    if (m->msu1_patch_pending) {
      ImGui::Dummy(ImVec2(0, 10));
      ImGui::PushStyleColor(ImGuiCol_ChildBg, V4(th->surface_3));
      ImGui::PushStyleColor(ImGuiCol_Border, V4(th->amber));
      if (ImGui::BeginChild("msu1_patch_block", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY,
                            ImGuiWindowFlags_NoScrollbar)) {
        ImGui::TextColored(V4(th->amber), "%s", T("MSU-1 patch available"));
        ImGui::PushStyleColor(ImGuiCol_Text, V4(th->secondary_text));
        ImGui::TextWrapped("%s", (m->msu1_help && *m->msu1_help)
                                     ? T(m->msu1_help)
                                     : T("An MSU-1 patch exists for this game. Patch a copy beside your ROM (the "
                                         "original is never modified)?"));
        ImGui::PopStyleColor();
        ImGui::Dummy(ImVec2(0, 8 - ImGui::GetStyle().ItemSpacing.y));
        const float bw = ImGui::GetContentRegionAvail().x;
        if (ImGui::Button(T("Patch ROM"), ImVec2(bw, 32))) launcher_model_apply_msu1_patch(m);
        ImGui::Dummy(ImVec2(0, 4 - ImGui::GetStyle().ItemSpacing.y));
        if (ImGui::Button(T("Skip (Play Unpatched)"), ImVec2(bw, 32))) launcher_model_skip_msu1_patch(m);
      }
      ImGui::EndChild();
      ImGui::PopStyleColor(2);
    }
    if (m->save_path_set || m->password_record_path || m->password_text_path) {
      ImGui::Dummy(ImVec2(0, 8 - ImGui::GetStyle().ItemSpacing.y));
      const ImVec2 p = ImGui::GetCursorScreenPos();
      ImGui::GetWindowDrawList()->AddLine(p, ImVec2(p.x + w, p.y), Col(th->surface_high), 1);
      ImGui::Dummy(ImVec2(0, 6));
      draw_save_row(m, th);
    }
  }
  ImGui::EndChild();
}

// The pad-mode buttons of a player tile: the profile's modes, or "Analog" and "D-Pad".
void DrawPadModeButtons(LauncherModel *m, const LauncherTheme *th, int p, float tw) {
  const LauncherSystemProfile *prof = m->profile;
  struct Mode {
    int id;
    const char *label;
  } modes[8];
  int n = 0;
  if (prof && prof->pad_modes && prof->pad_mode_count > 0) {
    for (int i = 0; i < prof->pad_mode_count && n < 8; ++i) modes[n++] = {prof->pad_modes[i].id, prof->pad_modes[i].label};
  } else {
    modes[n++] = {1, "Analog"};
    modes[n++] = {2, "D-Pad"};
  }
  const bool no_profile_modes = !(prof && prof->pad_mode_count > 0);
  const float bw = (tw - (n - 1) * 4) / n;
  for (int i = 0; i < n; ++i) {
    if (i) ImGui::SameLine(0, 4);
    ImGui::PushID(i);
    const bool current = m->settings.pad_mode[p] == modes[i].id;
    const bool locked = modes[i].id == 1 && m->settings.input_source[p] == 0 && no_profile_modes;
    if (locked) {
      ImGui::PushStyleColor(ImGuiCol_Button, V4(th->control));
      ImGui::PushStyleColor(ImGuiCol_Text, V4(th->secondary_text));
      ImGui::BeginDisabled();
      ImGui::Button(T(modes[i].label ? modes[i].label : ""), ImVec2(bw, 28));
      ImGui::EndDisabled();
      ImGui::PopStyleColor(2);
    } else {
      ImGui::PushStyleColor(ImGuiCol_Button, V4(current ? th->accent : th->control));
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, V4(current ? th->accent : th->control_hover));
      ImGui::PushStyleColor(ImGuiCol_ButtonActive, V4(th->accent));
      ImGui::PushStyleColor(ImGuiCol_Text, current ? ImVec4(1, 1, 1, 1) : V4(th->text));
      if (ImGui::Button(T(modes[i].label ? modes[i].label : ""), ImVec2(bw, 28)))
        launcher_model_set_pad_mode(m, p, modes[i].id);
      ImGui::PopStyleColor(4);
    }
    ImGui::PopID();
  }
}

void panel_controller_draw(LauncherModel *m, const LauncherTheme *th) {
  if (m->hide_controller_panel) return;
  const int n = std::clamp(launcher_model_visible_player_count(m), 1, 8);
  const float w = ImGui::GetContentRegionAvail().x;
  const float gap = th->gap_m;
  int columns = static_cast<int>((w + gap) / (300 + gap));
  columns = std::clamp(columns, 1, n);
  float tile = (w - (columns - 1) * gap) / columns;
  if (tile < 1) tile = w;
  for (int p = 0; p < n; ++p) {
    if (p % columns == 0) {
      if (p > 0) ImGui::Dummy(ImVec2(0, gap));
    } else {
      ImGui::SameLine(0, gap);
    }
    char id[24];
    std::snprintf(id, sizeof id, "pc%d", p);
    BeginLayoutChild(id, ImVec2(tile, 0), ImGuiChildFlags_AutoResizeY);
    std::snprintf(id, sizeof id, "player%d", p);
    if (ImGui::BeginChild(id, ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
      ImGui::PushID(p);
      char cap[64];
      if (p == 0 && m->netplay_enabled)
        std::snprintf(cap, sizeof cap, "%s %d / %s", T("PLAYER"), launcher_ui::netplay_local_seat(m), T("NETPLAY"));
      else std::snprintf(cap, sizeof cap, "%s %d", T("PLAYER"), p + 1);
      eyebrow(cap);
      const float tw = ImGui::GetContentRegionAvail().x;
      const LauncherSystemProfile *prof = m->profile;
      const LauncherTexture *pic = &g_pad;
      if (prof && prof->pad_analog_image) {
        const bool digital = m->settings.pad_mode[p] == 2 || (m->settings.input_source[p] == 0 && prof->pad_mode_count == 0);
        pic = digital ? &g_pad_digital : &g_pad_analog;
      }
      if (TextureUsable(*pic)) {
        image_fit_centered(*pic, 120, 78, tw);
      } else {
        // Drawn pad outline in place of a picture.
        const ImVec2 c = ImGui::GetCursorScreenPos();
        const ImVec2 p0(c.x + (tw - 120) / 2, c.y + 14), p1(p0.x + 120, p0.y + 50);
        ImDrawList *dl = ImGui::GetWindowDrawList();
        dl->AddRectFilled(p0, p1, Col(th->surface_3), 25);
        dl->AddRect(p0, p1, Col(th->surface_high), 25, 0, 1.5f);
        dl->AddCircleFilled(ImVec2(p0.x + 28, p0.y + 25), 9, Col(th->control_hover));
        dl->AddCircleFilled(ImVec2(p1.x - 30, p0.y + 20), 6, Col(th->accent));
        dl->AddCircleFilled(ImVec2(p1.x - 18, p0.y + 30), 6, Col(th->accent_dark));
        ImGui::Dummy(ImVec2(tw, 78));
      }
      ImGui::Dummy(ImVec2(0, 6));
      if (m->offer_input_sources && m->offer_pad_modes) {
        DrawPadModeButtons(m, th, p, tw);
        ImGui::Dummy(ImVec2(0, 6));
      }
      ImGui::SetNextItemWidth(tw);
      if (ImGui::BeginCombo("##src", launcher_model_player_src_label(m, p))) {
        draw_source_selectables(m, p);
        ImGui::EndCombo();
      }
      ImGui::Dummy(ImVec2(0, 4));
      const float half = tw / 2 - th->gap_s / 2;
      if (ImGui::Button(T("Configure"), ImVec2(half, 32))) launcher_model_open_config(m, p);
      ImGui::SameLine(0, th->gap_s);
      const bool assigned = m->settings.input_source[p] != 0;  // 0 is "None"
      const char *status = assigned ? T("connected") : T("not assigned");
      const ImVec2 c = ImGui::GetCursorScreenPos();
      const float sw = 10 + 10 + 8 + ImGui::CalcTextSize(status).x;
      const float x0 = c.x + std::max(0.0f, (half - sw) / 2);
      const float cy = c.y + 16;
      ImDrawList *dl = ImGui::GetWindowDrawList();
      const ImU32 sc = assigned ? Col(th->green) : Col(th->secondary_text);
      if (assigned) dl->AddCircleFilled(ImVec2(x0 + 5, cy), 5, sc);
      else dl->AddCircle(ImVec2(x0 + 5, cy), 5, sc, 0, 1.5f);
      dl->AddText(ImVec2(x0 + 28, cy - ImGui::GetTextLineHeight() / 2), sc, status);
      ImGui::Dummy(ImVec2(half, 32));
      ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::EndChild();
  }
}

void panel_identity_draw(LauncherModel *m, const LauncherTheme *th) {
  if (ImGui::BeginChild("identity", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
    eyebrow("ONLINE");
    ImGui::TextUnformatted(T("Player name"));
    ImGui::SetNextItemWidth(-1);
    ImGui::InputTextWithHint("##identity_name", T("console default"), m->settings.identity_name,
                             std::min<size_t>(64, sizeof m->settings.identity_name));
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", T("The name other players see online (the console nickname). Leave empty for the default."));
    if (m->identity_text && *m->identity_text) {
      ImGui::Dummy(ImVec2(0, 4));
      ImGui::PushStyleColor(ImGuiCol_Text, V4(th->secondary_text));
      ImGui::TextWrapped("%s", m->identity_text);
      ImGui::PopStyleColor();
    }
  }
  ImGui::EndChild();
}

bool avail_identity(const LauncherModel *m) { return m && m->offer_identity; }
bool avail_save(const LauncherModel *m) {
  return m && m->profile && (m->profile->save_kind == 2 || (m->profile->save_kind == 1 && m->save_path_set));
}
bool avail_tpak(const LauncherModel *m) { return m && m->tpak_port_count > 0; }
bool avail_input(const LauncherModel *m) {
  return m && (launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m) ||
               launcher_model_virtual_stylus_available(m));
}
bool avail_system(const LauncherModel *m) { return m && m->bios_required; }
bool avail_solar(const LauncherModel *m) { return m && m->offer_solar; }

// A tooltip wrapped at `wrap` pixels over the last item, after the normal hover delay
// (`delay`) or at once.
void WrappedTooltip(const char *text, float wrap, bool delay, bool when_disabled = false) {
  ImGuiHoveredFlags f = delay ? ImGuiHoveredFlags_DelayNormal : ImGuiHoveredFlags_None;
  if (when_disabled) f |= ImGuiHoveredFlags_AllowWhenDisabled;
  if (!ImGui::IsItemHovered(f)) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(wrap);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// A tooltip of several lines (an empty entry is an empty line).
void LinesTooltip(std::initializer_list<const char *> lines, bool delay = true, bool when_disabled = false) {
  ImGuiHoveredFlags f = delay ? ImGuiHoveredFlags_DelayNormal : ImGuiHoveredFlags_None;
  if (when_disabled) f |= ImGuiHoveredFlags_AllowWhenDisabled;
  if (!ImGui::IsItemHovered(f)) return;
  ImGui::BeginTooltip();
  for (const char *l : lines) ImGui::TextUnformatted(*l ? T(l) : "");
  ImGui::EndTooltip();
}

// ---- Disc verdict, save row, memory cards and transfer paks ----------------------------

void draw_verdict_block(LauncherModel *m, const LauncherTheme *th, float width) {
  const bool chosen = m->rom_path[0] != '\0';
  const int state = m->disc_info.verify_state;
  const char *text = "No disc selected";
  ImVec4 colour = V4(th->secondary_text);
  const LauncherTexture *icon = &g_verdict_none;
  if (chosen) {
    switch (state) {
      case 1: text = "Disc verified", colour = V4(th->green), icon = &g_verdict_ok; break;
      case 2: text = "Disc verified (warnings)", colour = V4(th->amber), icon = &g_verdict_warn; break;
      case 3:
        text = "Disc verification failed", colour = ImVec4(0.945f, 0.322f, 0.322f, 1.0f), icon = &g_verdict_bad;
        break;
      default: text = "Disc not recognized", colour = V4(th->amber), icon = &g_verdict_none; break;
    }
  }
  text = T(text);
  const float lh = ImGui::GetTextLineHeight();
  const bool usable = TextureUsable(*icon);
  const float ih = usable ? 1.35f * lh : lh;
  const float iw = usable ? ih * icon->width / icon->height : ih;
  const float lw = iw + 6 + ImGui::CalcTextSize(text).x;
  const float x0 = ImGui::GetCursorPosX();
  if ((width - lw) / 2 > 0) ImGui::SetCursorPosX(x0 + (width - lw) / 2);
  const float y0 = ImGui::GetCursorPosY();
  if (usable) ImGui::Image(TexId(*icon), ImVec2(iw, ih));
  else if (chosen) state_mark(state == 1, th);
  else ImGui::Dummy(ImVec2(ih, ih));
  ImGui::SameLine(0, 6);
  ImGui::SetCursorPosY(y0 + (ih - lh) / 2);
  ImGui::TextColored(colour, "%s", text);
  ImGui::Dummy(ImVec2(0, 8));
  if (m->disc_count >= 2) {
    ImGui::TextColored(V4(th->secondary_text), "%s", T("Disc Selection"));
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::SetNextItemWidth(width);
    const int sel = m->disc_selected;
    const char *preview = (sel >= 0 && sel < 8 && sel < m->disc_count) ? m->disc_labels[sel] : "";
    if (ImGui::BeginCombo("##disc_selection", preview)) {
      for (int i = 0; i < m->disc_count && i < 8; ++i) {
        ImGui::PushID(i);
        if (ImGui::Selectable(m->disc_labels[i], i == sel)) launcher_model_select_disc(m, i);
        if (i == sel) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::Dummy(ImVec2(0, 10));
  }
  if (ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_SizingStretchProp, ImVec2(width, 0))) {
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed,
                            std::max(96.0f, ImGui::CalcTextSize(T("ISO header")).x + 18));
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, lh);
    const char *dash = "\xE2\x80\x94";
    auto row = [&](const char *key, const char *value, int mark) {  // mark: -1 none, 0 cross, 1 tick
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextColored(V4(th->secondary_text), "%s", T(key));
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(value);
      ImGui::TableNextColumn();
      if (mark >= 0) state_mark(mark == 1, th);
    };
    const LauncherDiscInfo &d = m->disc_info;
    char serial[sizeof d.serial + 1], region[sizeof d.region + 1];
    std::snprintf(serial, sizeof serial, "%.*s", static_cast<int>(sizeof d.serial), d.serial);
    std::snprintf(region, sizeof region, "%.*s", static_cast<int>(sizeof d.region), d.region);
    if (!chosen) {
      row("Serial", dash, -1);
      row("Region", dash, -1);
      row("ISO header", dash, -1);
      row("SBI File", dash, -1);
      if (m->netplay_enabled) row("Tracks", dash, -1);
    } else {
      row("Serial", serial[0] ? serial : dash, serial[0] ? 1 : -1);
      row("Region", region[0] ? region : dash, region[0] ? 1 : -1);
      const bool iso = (d.iso_header_ok & 0xFF) != 0;
      row("ISO header", T(iso ? "OK" : "Mismatch"), iso ? 1 : 0);
      const char *sbi = d.sbi_state == 2 ? "OK" : (d.sbi_state == 1 ? "Missing" : "N/A");
      row("SBI File", T(sbi), d.sbi_state != 0 ? (d.sbi_state == 2 ? 1 : 0) : -1);
      if (m->netplay_enabled) {
        char tracks[16];
        std::snprintf(tracks, sizeof tracks, "%d", d.track_count);
        const bool none = d.track_count == 0 && d.message[0];
        row("Tracks", none ? dash : tracks, d.tracks_ok ? 1 : -1);
      }
    }
    ImGui::EndTable();
  }
  if (m->netplay_enabled && chosen && m->disc_info.message[0] && !m->disc_info.tracks_ok) {
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextColored(V4(th->amber), "%.*s", static_cast<int>(sizeof m->disc_info.message), m->disc_info.message);
    ImGui::PopTextWrapPos();
  }
}

bool s_pw_editing = false;
char s_pw_buf[128];

bool SaveFileExists(const char *path) {
  if (!path || !*path) return false;
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  const bool sized = std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) >= 0;
  std::fclose(f);
  return sized;
}

void draw_save_row(LauncherModel *m, const LauncherTheme *th) {
  const bool password = m->password_record_path || m->password_text_path;
  const float gs = th->gap_s;
  if (password) {
    const char *label = (m->password_label_override && *m->password_label_override) ? m->password_label_override
                        : (m->password_label && *m->password_label)                 ? m->password_label
                                                                                    : "Password";
    ImGui::PushID("pw");
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(V4(th->secondary_text), "%s", T(label));
    ImGui::SameLine(0, 24);
    if (s_pw_editing) {
      ImGui::SetNextItemWidth(std::max(80.0f, ImGui::GetContentRegionAvail().x - 168 - 2 * gs));
      ImGui::InputText("##pwedit", s_pw_buf, sizeof s_pw_buf);
      ImGui::SameLine(0, gs);
      if (ImGui::Button(T("Save"), ImVec2(84, 30))) {
        launcher_model_password_commit(m, s_pw_buf);
        s_pw_editing = false;
      }
      ImGui::SameLine(0, gs);
      if (ImGui::Button(T("Cancel"), ImVec2(84, 30))) s_pw_editing = false;
    } else {
      if (m->password_text[0]) ImGui::TextUnformatted(m->password_text);
      else ImGui::TextColored(V4(th->secondary_text), "%s", T("(Not set)"));
      ImGui::SameLine(0, 0);
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - 84));
      if (ImGui::Button(T("Edit"), ImVec2(84, 30))) {
        copy_str(s_pw_buf, sizeof s_pw_buf, m->password_text);
        s_pw_editing = true;
      }
    }
    ImGui::PopID();
    if (!m->save_path_set) return;
    ImGui::Dummy(ImVec2(0, 4));
  }
  if (!m->save_path_set) return;
  ImGui::PushID("sram");
  const bool exists = SaveFileExists(m->save_path);
  const float x0 = ImGui::GetCursorPosX();
  const float row_w = ImGui::GetContentRegionAvail().x;
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(V4(th->secondary_text), "%s", T("Save"));
  ImGui::SameLine(0, 0);
  ImGui::SetCursorPosX(x0 + 76);
  if (exists) {
    char fitted[192];
    const float room = row_w - 76 - (168 + gs) - th->gap_m;
    launcher_ui::elide_right_with(launcher_ui::path_leaf(m->save_path), std::max(0.0f, room), ImGuiTextWidth, fitted,
                                  sizeof fitted);
    ImGui::TextUnformatted(fitted);
  } else {
    ImGui::TextColored(V4(th->secondary_text), "%s", T("no save yet"));
  }
  ImGui::SameLine(0, 0);
  ImGui::SetCursorPosX(x0 + std::max(0.0f, row_w - 168 - gs));
  if (ImGui::Button(T("Import"), ImVec2(84, 30))) {
    static const char *const kSram[] = {"*.srm", "*.sav"};
    char path[512] = "";
    if (launcher_pick_file(T("Import SRAM save"), kSram, 2, T("Battery save (.srm .sav)"), path, sizeof path))
      launcher_model_import_sram(m, path);
  }
  ImGui::SameLine(0, gs);
  ImGui::BeginDisabled(!exists);
  if (ImGui::Button(T("Clear"), ImVec2(84, 30))) launcher_model_clear_sram(m);
  ImGui::EndDisabled();
  ImGui::PopID();
}

int PopCount15(uint32_t v) {
  int n = 0;
  for (int b = 0; b < 15; ++b) n += (v >> b) & 1u;
  return n;
}

void DrawMemcardSlot(LauncherModel *m, const LauncherTheme *th, int i, float tile_w, bool fill, float tile_h) {
  const bool enabled = m->settings.memcard_enabled[i] != 0;
  float pic_h = 108;
  if (fill) pic_h = std::clamp(std::min(0.5f * tile_w * 1.1081082f, tile_h - 110), 92.0f, 200.0f);
  const float pic_w = TextureUsable(g_memcard) ? pic_h * g_memcard.width / g_memcard.height : 0.902439f * pic_h;
  const ImVec2 top = ImGui::GetCursorPos();
  if (TextureUsable(g_memcard)) {
    ImGui::Image(TexId(g_memcard), ImVec2(pic_w, pic_h));
  } else {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p, ImVec2(p.x + pic_w, p.y + pic_h), Col(th->surface_3), 6);
    dl->AddRect(p, ImVec2(p.x + pic_w, p.y + pic_h), Col(th->surface_high), 6, 0, 1);
    dl->AddRectFilled(ImVec2(p.x + 0.2f * pic_w, p.y + 0.12f * pic_h), ImVec2(p.x + 0.8f * pic_w, p.y + 0.42f * pic_h),
                      Col(enabled ? th->accent_dark : th->control), 3);
    ImGui::Dummy(ImVec2(pic_w, pic_h));
  }
  const float right_x = top.x + pic_w + 14;
  ImGui::SetCursorPos(ImVec2(right_x, top.y));
  bool on = enabled;
  if (ImGui::Checkbox(T("Enabled"), &on)) launcher_model_toggle_memcard(m, i);
  ImGui::SetCursorPos(ImVec2(right_x, top.y + ImGui::GetFrameHeight() + 10));
  char name[96];
  const char *leaf = launcher_ui::path_leaf(m->settings.memcard_path[i]);
  if (*leaf) std::snprintf(name, sizeof name, "%s", leaf);
  else std::snprintf(name, sizeof name, "%s %d", T("Memory Card"), i + 1);
  ImGui::TextColored(V4(enabled ? th->accent : th->secondary_text), "%s", name);
  ImGui::SetCursorPosX(right_x);
  ImGui::Dummy(ImVec2(0, 6 - ImGui::GetStyle().ItemSpacing.y));
  ImGui::SetCursorPosX(right_x);
  const uint16_t used = launcher_model_memcard_blocks_used(m, i);
  ImGui::TextColored(V4(th->secondary_text), "%d / 15", PopCount15(used));
  ImGui::SetCursorPos(ImVec2(top.x, top.y + pic_h + 14));
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, enabled ? 1.0f : 0.4f);
  const float w = ImGui::GetContentRegionAvail().x;
  const float side = std::max(1.0f, std::min(18.0f, (w - 56) / 15));
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  for (int b = 0; b < 15; ++b) {
    const ImVec2 a(p.x + b * (side + 4), p.y), c(a.x + side, a.y + side);
    const bool u = (used >> b) & 1u;
    dl->AddRectFilled(a, c, Col(u ? th->accent : th->control, ImGui::GetStyle().Alpha), 3);
    dl->AddRect(a, c, Col(th->surface_high, ImGui::GetStyle().Alpha), 3, 0, 1);
  }
  ImGui::Dummy(ImVec2(15 * (side + 4) - 4, side));
  const float space = fill ? std::max(16.0f, ImGui::GetContentRegionAvail().y - 32 - ImGui::GetStyle().ItemSpacing.y) : 16;
  ImGui::Dummy(ImVec2(0, space - ImGui::GetStyle().ItemSpacing.y));
  const float half = w / 2 - th->gap_s / 2;
  static const char *const kCards[] = {"*.mcd", "*.mcr", "*.mc"};
  if (ImGui::Button(T("Browse"), ImVec2(half, 32))) {
    char path[512] = "";
    if (launcher_pick_file(T("Select memory card image"), kCards, 3, T("PS1 memory card (.mcd .mcr .mc)"), path,
                           sizeof path))
      launcher_model_set_memcard_path(m, i, path);
  }
  ImGui::SameLine(0, th->gap_s);
  if (ImGui::Button(T("New"), ImVec2(half, 32))) {
    char path[512] = "";
    if (launcher_pick_save_file(T("Create new memory card"), kCards, 3, T("PS1 memory card (.mcd)"), path, sizeof path))
      launcher_model_new_memcard(m, i, path);
  }
  ImGui::PopStyleVar();
}

void panel_save_draw(LauncherModel *m, const LauncherTheme *th) {
  if (!m->profile || m->profile->save_kind != 2) {
    if (ImGui::BeginChild("save", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
      eyebrow("SAVES");
      draw_save_row(m, th);
    }
    ImGui::EndChild();
    g_save_fill_h = false;
    return;
  }
  const int slots = std::clamp(m->profile->memcard_count, 1, 2);
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float gs = th->gap_s;
  const int columns = std::clamp(static_cast<int>((avail.x + gs) / (300 + gs)), 1, slots);
  const float tile_w = (avail.x < 300 || columns == 1) ? avail.x : 300.0f;
  const bool fill = g_save_fill_h && avail.y > 180;
  for (int i = 0; i < slots; ++i) {
    if (i > 0) {
      if (i % columns == 0) ImGui::Dummy(ImVec2(0, gs));
      else ImGui::SameLine(0, gs);
    }
    char id[16];
    std::snprintf(id, sizeof id, "mcc%d", i);
    BeginLayoutChild(id, ImVec2(tile_w, fill ? avail.y : 0), fill ? 0 : ImGuiChildFlags_AutoResizeY,
                      fill ? ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse : 0);
    std::snprintf(id, sizeof id, "mcp%d", i);
    const ImGuiChildFlags inner = ImGuiChildFlags_Borders | (fill ? 0 : ImGuiChildFlags_AutoResizeY);
    if (ImGui::BeginChild(id, ImVec2(0, 0), inner, fill ? ImGuiWindowFlags_NoScrollbar : 0)) {
      ImGui::PushID(i);
      DrawMemcardSlot(m, th, i, ImGui::GetContentRegionAvail().x, fill, ImGui::GetContentRegionAvail().y);
      ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::EndChild();
  }
  g_save_fill_h = false;
}

int g_tpak_open_req = -1;

void draw_tpak_tile(LauncherModel *m, const LauncherTheme *th, int slot) {
  char cap[32];
  std::snprintf(cap, sizeof cap, "%s %d", T("TRANSFER PAK"), slot + 1);
  eyebrow(cap);
  const float w = ImGui::GetContentRegionAvail().x;
  const bool inserted = m->settings.tpak_rom_path[slot][0] != '\0';
  const bool known = inserted && m->tpak_info_valid[slot] && m->tpak_info[slot].cart_kind >= 1 &&
                     m->tpak_info[slot].cart_kind <= 4;
  const int kind = known ? m->tpak_info[slot].cart_kind : 0;
  const ImVec2 top = ImGui::GetCursorPos();
  image_fit_centered(g_cart[kind], 60, 66, w);
  ImGui::SetCursorPos(top);
  if (ImGui::InvisibleButton("cart_hit", ImVec2(std::max(1.0f, w), 66))) g_tpak_open_req = slot;
  const char *text;
  char title[sizeof m->tpak_info[slot].title + 1];
  if (!inserted) {
    text = T("Empty");
  } else if (known && m->tpak_info[slot].title[0]) {
    std::snprintf(title, sizeof title, "%.*s", static_cast<int>(sizeof m->tpak_info[slot].title),
                  m->tpak_info[slot].title);
    text = title;
  } else {
    text = launcher_ui::path_leaf(m->settings.tpak_rom_path[slot]);
  }
  const float tw = ImGui::CalcTextSize(text).x;
  if (tw < w) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (w - tw) / 2);
  ImGui::TextColored(V4(inserted ? th->text : th->secondary_text), "%s", text);
  ImGui::Dummy(ImVec2(0, 4 - ImGui::GetStyle().ItemSpacing.y));
  if (ImGui::Button(T(inserted ? "Configure" : "Insert..."), ImVec2(w, 28))) g_tpak_open_req = slot;
}

void panel_tpak_draw(LauncherModel *m, const LauncherTheme *th) {
  const int n = std::clamp(m->tpak_port_count, 1, 4);
  const float gs = th->gap_s;
  const float w = ImGui::GetContentRegionAvail().x;
  const float tile = std::max(1.0f, (w - (n - 1) * gs) / n);
  for (int i = 0; i < n; ++i) {
    if (i) ImGui::SameLine(0, gs);
    char id[16];
    std::snprintf(id, sizeof id, "tpc%d", i);
    BeginLayoutChild(id, ImVec2(tile, 0), ImGuiChildFlags_AutoResizeY);
    std::snprintf(id, sizeof id, "tpp%d", i);
    if (ImGui::BeginChild(id, ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
      ImGui::PushID(i);
      draw_tpak_tile(m, th, i);
      ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::EndChild();
  }
}

// ---- Display controls and shader presets -----------------------------------------------

std::vector<launcher_ui::ShaderPresetEntry> g_shader_presets;
const char *const kShaderPatterns[] = {"*.glsl", "*.glslp"};

void refresh_shader_presets() { g_shader_presets = launcher_ui::scan_shader_presets("assets/shaders"); }

void draw_aspect_row(LauncherModel *m, const LauncherTheme *th) {
  if (!((m->aspect_names && m->aspect_count > 0) || m->aspect_mask != 0)) return;
  const char *mark = T("EXPERIMENTAL");
  const float w = m->aspect_experimental ? 180 + 8 + ImGui::CalcTextSize(mark).x : 180;
  settings_row_label((m->aspect_row_label && *m->aspect_row_label) ? m->aspect_row_label : "Aspect ratio", th, w);
  ImGui::PushID("aspect_ratio");
  if (ImGui::Button(T(launcher_model_aspect_label(m)), ImVec2(180, 30))) launcher_model_cycle_aspect(m);
  if (m->aspect_experimental) {
    ImGui::SameLine(0, 8);
    ImGui::TextColored(V4(th->amber), "%s", mark);
  }
  if (m->aspect_tooltip && *m->aspect_tooltip && ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal))
    ImGui::SetTooltip("%s", T(m->aspect_tooltip));
  ImGui::PopID();
}

// Shows a folder in the desktop's file manager ("xdg-open <folder>", no shell). The
// child is spawned rather than forked, so none of this process's exit handlers (window,
// GL, X connection) run in it.
void OpenFolderInFileManager(const char *dir) {
  char *const argv[] = {const_cast<char *>("xdg-open"), const_cast<char *>(dir), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return;
  int status = 0;
  waitpid(pid, &status, 0);
}

void draw_shader_row(LauncherModel *m, const LauncherTheme *th, float /*width*/ = 0) {
  if (m->offer_shader != 1) return;
  const float gs = th->gap_s;
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(V4(th->secondary_text), "%s", T("Shader"));
  ImGui::SameLine(0, th->gap_m);
  refresh_shader_presets();
  const char *path = m->settings.shader_path;
  const bool set = path[0] != '\0';
  std::string preview = set ? "Custom" : "None";
  bool custom = set;
  for (const auto &e : g_shader_presets)
    if (e.path == path) {
      preview = e.name;
      custom = false;
      break;
    }
  ImGui::SetNextItemWidth(std::max(120.0f, ImGui::GetContentRegionAvail().x - 78 - 72 - 64 - 3 * gs));
  if (ImGui::BeginCombo("##shader_preset", custom || !set ? T(preview.c_str()) : preview.c_str())) {
    refresh_shader_presets();
    if (ImGui::Selectable(T("None"), !set)) launcher_model_clear_shader_path(m);
    for (size_t i = 0; i < g_shader_presets.size(); ++i) {
      const auto &e = g_shader_presets[i];
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(e.name.c_str(), e.path == path)) launcher_model_set_shader_path(m, e.path.c_str());
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", e.path.c_str());
      ImGui::PopID();
    }
    if (set && custom) {
      ImGui::BeginDisabled();
      ImGui::Selectable(T("Custom"), true);
      ImGui::EndDisabled();
    }
    ImGui::EndCombo();
  }
  if (set && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
  ImGui::SameLine(0, gs);
  if (ImGui::Button(T("Browse"), ImVec2(78, 30))) {
    char picked[512] = "";
    if (launcher_pick_file(T("Select GLSL shader"), kShaderPatterns, 2, T("GLSL shader (.glsl .glslp)"), picked,
                           sizeof picked))
      launcher_model_set_shader_path(m, picked);
  }
  ImGui::SameLine(0, gs);
  if (ImGui::Button(T("Folder"), ImVec2(72, 30))) {
    const fs::path dir = fs::path("assets") / "shaders";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec) OpenFolderInFileManager(dir.string().c_str());
  }
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) ImGui::SetTooltip("%s", T("Open assets/shaders to add presets."));
  ImGui::SameLine(0, gs);
  ImGui::BeginDisabled(!set);
  if (ImGui::Button(T("Clear"), ImVec2(64, 30))) launcher_model_clear_shader_path(m);
  ImGui::EndDisabled();
}

// The "Window size" button or the "Window scale" combo. Like the "Fullscreen" combo, the
// combo hands its result to the setter every frame, which keeps a stored value in range.
void WindowScaleRow(LauncherModel *m, const LauncherTheme *th, bool window_size_row) {
  if (window_size_row) {
    if (settings_button_row("Window size", th, "window_size", T(launcher_model_window_size_label(m))))
      launcher_model_cycle_window_size(m);
  } else {
    const int cur = m->settings.window_scale < 2 ? 1 : m->settings.window_scale;
    launcher_model_set_scale(m, settings_combo_row("Window scale", th, "##window_scale", kScaleChoices, 6, cur));
  }
}
void FullscreenRow(LauncherModel *m, const LauncherTheme *th) {
  launcher_model_set_fullscreen(
      m, settings_combo_row("Fullscreen", th, "##fullscreen", kFullscreenChoices, 3, m->settings.fullscreen_mode));
}
void ScreenLayoutRow(LauncherModel *m, const LauncherTheme *th) {
  if (!(m->display_layout_names && m->display_layout_count > 0)) return;
  ImGui::PushID("screen_layout");
  if (settings_button_row("Screen layout", th, "sl", T(launcher_model_display_layout_label(m)), 180))
    launcher_model_cycle_display_layout(m);
  ImGui::PopID();
}
void IntegerScaleRow(LauncherModel *m, const LauncherTheme *th) {
  if (m->offer_integer_scale && settings_check_row("Integer scaling", th, "##intscale", m->settings.integer_scale != 0))
    launcher_model_toggle_integer_scale(m);
}
void AffineRow(LauncherModel *m, const LauncherTheme *th) {
  if (m->offer_affine_filter &&
      settings_check_row("Affine background smoothing", th, "##affine_filter", m->settings.affine_filter != 0))
    launcher_model_toggle_affine_filter(m);
}
void FrameBlendRow(LauncherModel *m, const LauncherTheme *th) {
  if (!m->offer_frame_blend) return;
  if (settings_check_row("Frame blending", th, "##frame_blend", m->settings.frame_blend != 0))
    launcher_model_toggle_frame_blend(m);
  LinesTooltip({"Average each frame with the previous one.", "Steadies alternate-frame flicker transparency",
                "(thrusters, explosions) as a CRT would; costs a", "little motion ghosting."});
}
void RunAheadRow(LauncherModel *m, const LauncherTheme *th) {
  if (!m->offer_run_ahead) return;
  launcher_model_set_run_ahead(
      m, settings_combo_row("Run-ahead", th, "##run_ahead", kRunAheadChoices, 5, m->settings.run_ahead));
  LinesTooltip({"Emulate ahead and show a frame from the future, so",
                "the game's own input lag is hidden. Each frame of depth", "costs one extra emulated frame -- start at 1.",
                "", "Local only: the runtime turns it off during netplay,", "where a peer's input cannot be predicted."});
}

void draw_display_controls(LauncherModel *m, const LauncherTheme *th) {
  eyebrow("DISPLAY");
  const bool full = m->offer_window_size || m->offer_renderer || m->offer_supersampling || m->offer_antialiasing ||
                    m->offer_texture_filter || m->offer_screen_model || m->offer_fmv_filter ||
                    m->offer_frame_interpolation || m->offer_skip_fmv || m->offer_perspective_textures ||
                    m->offer_rewind;
  const float gs = th->gap_s;
  if (!full) {
    WindowScaleRow(m, th, false);
    FullscreenRow(m, th);
    ScreenLayoutRow(m, th);
    draw_aspect_row(m, th);
    IntegerScaleRow(m, th);
    if (m->offer_scaling_filter) {
      if (settings_button_row("Scaling filter", th, "scaling_filter", T(launcher_model_scaling_filter_label(m)), 180))
        launcher_model_cycle_scaling_filter(m);
    } else if (settings_check_row("Linear filtering", th, "##filter", m->settings.linear_filter != 0)) {
      launcher_model_toggle_filter(m);
    }
    AffineRow(m, th);
    FrameBlendRow(m, th);
    RunAheadRow(m, th);
    if (m->offer_vsync) {
      if (settings_check_row("VSync", th, "##vsync", m->settings.vsync_mode != 2)) launcher_model_toggle_vsync(m);
      LinesTooltip({"On: the swap waits for the panel \xE2\x80\x94 no tearing.",
                    "Off: swap immediately \xE2\x80\x94 lowest display latency, may tear.", "",
                    "The runtime still paces frames to the console's own rate either way, so Off does not run the "
                    "game fast."});
    }
    draw_shader_row(m, th);
    if (m->offer_hd_pack) {
      bool on = m->settings.hdpack_enabled != 0;
      if (ImGui::Checkbox(T("HD texture pack"), &on)) launcher_model_toggle_hdpack(m);
      ImGui::SameLine(0, 14);
      char fitted[192];
      elide_left(m->settings.hdpack_dir[0] ? m->settings.hdpack_dir : T("(not set)"),
                 std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - gs), fitted, sizeof fitted);
      ImGui::TextColored(V4(th->secondary_text), "%s", fitted);
      ImGui::SameLine(0, 0);
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(gs, ImGui::GetContentRegionAvail().x - 78));
      if (ImGui::Button(T("Browse##hdpack"), ImVec2(78, 30))) {
        char dir[512] = "";
        if (launcher_pick_folder(T("Select HD pack folder (contains hires.txt)"), dir, sizeof dir))
          launcher_model_set_hdpack_dir(m, dir);
      }
    }
    return;
  }
  // Full layout.
  WindowScaleRow(m, th, m->offer_window_size != 0);
  IntegerScaleRow(m, th);
  if (m->offer_renderer) {
    settings_row_label("Renderer", th, 150);
    ImGui::SetNextItemWidth(150);
    if (ImGui::BeginCombo("##renderer", T(launcher_model_renderer_label(m)))) {
      const int n = launcher_model_renderer_count(m);
      for (int i = 0; i < n; ++i) {
        const char *name = launcher_model_renderer_label_at(m, i);
        if (!name || !*name) continue;
        ImGui::PushID(i);
        if (ImGui::Selectable(T(name), std::strcmp(name, launcher_model_renderer_label(m)) == 0))
          launcher_model_set_renderer(m, i);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
  }
  if (m->offer_supersampling) {
    ImGui::PushID("supersampling");
    if (settings_button_row("Supersampling", th, "ss", T(launcher_model_supersampling_label(m))))
      launcher_model_cycle_supersampling(m);
    LinesTooltip({"Internal-resolution SSAA.", "Offline: full software/GL supersampling.",
                  "Netplay (OpenGL): present quality via GPU FBO;", "CPU VRAM authority stays at 1x for snaps/digests."});
    ImGui::PopID();
  }
  FullscreenRow(m, th);
  ScreenLayoutRow(m, th);
  draw_aspect_row(m, th);
  if (m->offer_scaling_filter) {
    if (settings_button_row("Scaling filter", th, "scaling_filter", T(launcher_model_scaling_filter_label(m))))
      launcher_model_cycle_scaling_filter(m);
  } else if (m->offer_texture_filter) {
    if (settings_button_row("Texture filtering", th, "texture_filter", T(launcher_model_texture_filter_label(m))))
      launcher_model_toggle_texture_filter(m);
  } else if (settings_check_row("Linear filtering", th, "##filter", m->settings.linear_filter != 0)) {
    launcher_model_toggle_filter(m);
  }
  FrameBlendRow(m, th);
  if (m->offer_antialiasing) {
    ImGui::PushID("antialiasing");
    if (settings_button_row("Antialiasing", th, "aa", T(launcher_model_aa_label(m)))) launcher_model_cycle_aa(m);
    ImGui::PopID();
  }
  if (m->offer_fmv_filter) {
    ImGui::PushID("fmv_filter");
    const bool hard = m->offer_antialiasing && m->settings.antialiasing == 0;
    ImGui::BeginDisabled(hard);
    if (settings_button_row("FMV filtering", th, "fmv", hard ? T("Nearest") : T(launcher_model_fmv_filter_label(m))))
      launcher_model_cycle_fmv_filter(m);
    ImGui::EndDisabled();
    if (hard && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled | ImGuiHoveredFlags_DelayNormal))
      ImGui::SetTooltip("%s", T("Antialiasing is off, so video is presented with hard pixels."));
    ImGui::PopID();
  }
  AffineRow(m, th);
  draw_shader_row(m, th);
  if (m->offer_perspective_textures) {
    if (settings_check_row("Perspective textures", th, "##persptex", m->settings.perspective_texturing != 0))
      launcher_model_toggle_perspective_texturing(m);
    LinesTooltip({"Interpolates textures with perspective, which stops large floors and walls from warping as the "
                  "camera moves.",
                  "",
                  "Applied only to polygons the runtime can prove came from the 3D pipeline, so 2D art and menus are "
                  "left alone."},
                 false);
  }
  if (m->offer_screen_model &&
      settings_button_row("Screen model", th, "screen_model", T(launcher_model_screen_kind_label(m)), 220))
    launcher_model_cycle_screen_kind(m);
  if (m->offer_frame_interpolation && m->settings.renderer != 0) {
    if (settings_check_row("Frame interpolation", th, "##fi", m->settings.frame_interpolation != 0))
      launcher_model_toggle_frame_interp(m);
    if (m->settings.frame_interpolation &&
        settings_button_row("Presentation target", th, "interp_fps", T(launcher_model_interp_fps_label(m))))
      launcher_model_cycle_interp_fps(m);
  }
  if (m->offer_vsync) {
    settings_row_label("VSync", th, 150);
    ImGui::SetNextItemWidth(150);
    if (ImGui::BeginCombo("##vsync_mode", T(launcher_model_vsync_label(m)))) {
      const struct {
        const char *label;
        int mode;
      } kModes[] = {{"Off", 2}, {"On", 1}, {"Adaptive", 3}};
      for (const auto &k : kModes) {
        const bool cur = std::strcmp(launcher_model_vsync_label(m), k.label) == 0;
        if (ImGui::Selectable(T(k.label), cur)) launcher_model_set_vsync(m, k.mode);
      }
      ImGui::EndCombo();
    }
    LinesTooltip({"On: the swap waits for the panel \xE2\x80\x94 no tearing.",
                  "Off: swap immediately \xE2\x80\x94 lowest display latency, may tear.",
                  "Adaptive: vsync while the game keeps up, immediate when it drops below the refresh rate.", "",
                  "The runtime still paces frames to the console's own rate either way, so Off does not run the game "
                  "fast."});
  }
  if (m->offer_skip_fmv && settings_check_row("Skip FMVs", th, "##skipfmv", m->settings.skip_fmv != 0))
    launcher_model_toggle_skip_fmv(m);
  if (m->offer_rewind) {
    if (settings_check_row("Rewind", th, "##rewind_enabled", m->settings.rewind_enabled != 0))
      launcher_model_toggle_rewind_enabled(m);
    LinesTooltip({"Rewind the last few seconds of play (F8, or Select+R3).",
                  "Off by default: it keeps whole-machine snapshots in memory,",
                  "which costs hundreds of MB and a capture every few frames.", "Turning it off frees that immediately."});
    ImGui::BeginDisabled(m->settings.rewind_enabled == 0);
    if (settings_button_row("Rewind buffer", th, "rewind_depth", T(launcher_model_rewind_depth_label(m))))
      launcher_model_cycle_rewind_depth(m);
    LinesTooltip({"How many local rewind snapshots to keep (50 / 100 / 150 / 200).",
                  "Each one is a few MB of machine state.", "Takes effect on the next launch."},
                 true, true);
    if (settings_button_row("Rewind interval", th, "rewind_interval", T(launcher_model_rewind_interval_label(m))))
      launcher_model_cycle_rewind_interval(m);
    LinesTooltip({"Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).",
                  "FMV still densifies toward 4 when this is sparser.", "Takes effect on the next launch."},
                 true, true);
    ImGui::EndDisabled();
  }
  RunAheadRow(m, th);
  if (m->offer_hd_pack) {
    bool on = m->settings.hdpack_enabled != 0;
    if (ImGui::Checkbox(T("HD textures"), &on)) launcher_model_toggle_hdpack(m);
    ImGui::SameLine(0, 14);
    const std::string leaf = launcher_ui::path_last_component(m->settings.hdpack_dir);
    char fitted[192];
    elide_left(m->settings.hdpack_dir[0] ? leaf.c_str() : T("(none selected)"), ImGui::GetContentRegionAvail().x,
               fitted, sizeof fitted);
    ImGui::TextColored(V4(th->secondary_text), "%s", fitted);
    if (m->settings.hdpack_dir[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal))
      ImGui::SetTooltip("%s", m->settings.hdpack_dir);
  }
}

// ---- Audio and localisation ------------------------------------------------------------

void draw_audio_controls(LauncherModel *m, const LauncherTheme *th) {
  eyebrow("AUDIO");
  if (!(m->profile && m->profile->hide_sample_rate) &&
      settings_button_row("Sample rate", th, "freq", T(launcher_model_freq_label(m))))
    launcher_model_cycle_freq(m);
  settings_row_label("Volume", th, 150);
  ImGui::PushID("vol");
  const bool minus = ImGui::Button("-", ImVec2(32, 30));
  ImGui::SameLine(0, 6);
  const float slot = ImGui::GetCursorPosX();
  char value[24];
  std::snprintf(value, sizeof value, "%d%s", m->settings.volume, "%");
  ImGui::SetCursorPosX(slot + (74 - ImGui::CalcTextSize(value).x) / 2);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(value);
  ImGui::SameLine(0, 0);
  ImGui::SetCursorPosX(slot + 74 + 6);
  const bool plus = ImGui::Button("+", ImVec2(32, 30));
  if (plus) launcher_model_volume_delta(m, +5);
  else if (minus) launcher_model_volume_delta(m, -5);
  ImGui::PopID();
  if (m->audio_devices && m->audio_device_count > 0) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(V4(th->secondary_text), "%s", T("Output device"));
    ImGui::SameLine(0, th->gap_m);
    ImGui::SetNextItemWidth(-1);
    const char *device = launcher_model_audio_device_label(m);  // a device name is shown as it is
    if (ImGui::BeginCombo("##audiodev", m->settings.audio_device[0] ? device : T(device))) {
      if (ImGui::Selectable(T("(system default)"), m->settings.audio_device[0] == '\0'))
        launcher_model_set_audio_device(m, nullptr);
      for (int i = 0; i < m->audio_device_count; ++i) {
        const char *name = m->audio_devices[i];
        if (!name || !*name) continue;
        ImGui::PushID(i);
        if (ImGui::Selectable(name, std::strcmp(name, m->settings.audio_device) == 0))
          launcher_model_set_audio_device(m, name);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
  }
  if (m->offer_spu_hq == 1 && settings_check_row("High-quality SPU", th, "##spuhq", m->settings.spu_hq != 0))
    launcher_model_toggle_spu_hq(m);
  if (m->msu1_patch_supported == 1) {
    const float gs = th->gap_s;
    bool on = m->settings.msu1_enabled != 0;
    if (ImGui::Checkbox(T("Enable MSU-1 music"), &on)) launcher_model_toggle_msu1(m);
    if (m->msu1_help && *m->msu1_help) {
      ImGui::SameLine(0, 6);
      ImGui::TextColored(V4(th->accent), "(?)");
      WrappedTooltip(T(m->msu1_help), 360, false);
    }
    ImGui::SameLine(0, 14);
    char fitted[192];
    elide_left(m->settings.msu1_dir[0] ? m->settings.msu1_dir : T("(not set)"),
               std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - gs), fitted, sizeof fitted);
    ImGui::TextColored(V4(th->secondary_text), "%s", fitted);
    ImGui::SameLine(0, 0);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(gs, ImGui::GetContentRegionAvail().x - 78));
    if (ImGui::Button(T("Browse##msu1"), ImVec2(78, 30))) {
      char dir[512] = "";
      if (launcher_pick_folder(T("Select MSU-1 music folder"), dir, sizeof dir)) launcher_model_set_msu1_dir(m, dir);
    }
  }
  if (m->language_labels && m->language_count > 0) {
    ImGui::Dummy(ImVec2(0, 6));
    eyebrow("LOCALIZATION");
    if (settings_button_row("Language", th, "lang", T(launcher_model_language_label(m))))
      launcher_model_cycle_language(m);
  }
}

// ---- Settings panels -------------------------------------------------------------------

// A bordered panel child that grows with its content, or keeps the size the page gives it
// (no scrolling) when `grow` is false.
bool BeginPanelChild(const char *id, bool grow) {
  return ImGui::BeginChild(id, ImVec2(0, 0), ImGuiChildFlags_Borders | (grow ? ImGuiChildFlags_AutoResizeY : 0),
                           grow ? 0 : ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
}

void panel_video_draw(LauncherModel *m, const LauncherTheme *th) {
  if (BeginPanelChild("disp", !g_settings_two_col || launcher_ui::video_offers_any(m))) draw_display_controls(m, th);
  ImGui::EndChild();
}

void panel_audio_draw(LauncherModel *m, const LauncherTheme *th) {
  if (BeginPanelChild("audio", !g_settings_two_col || launcher_ui::audio_offers_any(m))) draw_audio_controls(m, th);
  ImGui::EndChild();
}

void panel_hotkeys_draw(LauncherModel *m, const LauncherTheme *th) {
  if (ImGui::BeginChild("hotkeys", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
    eyebrow("HOTKEYS");
    const uint32_t mask = launcher_ui::hotkey_shown_mask(m);
    float label_w = 0;
    for (int i = 0; i < 16; ++i)
      if (mask & (1u << i)) label_w = std::max(label_w, ImGui::CalcTextSize(T(launcher_hotkey_name(i))).x);
    label_w += 16;
    const int columns = launcher_ui::hotkey_columns(ImGui::GetContentRegionAvail().x);
    if (ImGui::BeginTable("hk", columns)) {
      for (int i = 0; i < 16; ++i) {
        if (!(mask & (1u << i))) continue;
        ImGui::TableNextColumn();
        ImGui::PushID(i);
        const float x0 = ImGui::GetCursorPosX();
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(V4(th->secondary_text), "%s", T(launcher_hotkey_name(i)));
        ImGui::SameLine(0, 0);
        ImGui::SetCursorPosX(x0 + label_w);
        const bool capturing = m->hotkey_capture_active && m->hotkey_capture_index == i;
        const char *label = capturing ? T("[ press... ]") : (m->hotkey_label[i][0] ? m->hotkey_label[i] : T("(unbound)"));
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s##hk", label);
        if (capturing)
          for (ImGuiCol c : {ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive})
            ImGui::PushStyleColor(c, V4(th->accent));
        if (ImGui::Button(buf, ImVec2(130, 30))) launcher_model_begin_hk_capture(m, i);
        if (capturing) ImGui::PopStyleColor(3);
        ImGui::PopID();
      }
      ImGui::EndTable();
    }
  }
  ImGui::EndChild();
}

void panel_input_draw(LauncherModel *m, const LauncherTheme *th) {
  if (ImGui::BeginChild("input", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
    eyebrow("INPUT");
    bool first = true;
    // One checkbox row (small gap between rows) with an optional wrapped tooltip.
    auto row = [&](bool available, int enabled, void (*toggle)(LauncherModel *), const char *label,
                   const char *tip) {
      if (!available) return;
      if (!first) ImGui::Dummy(ImVec2(0, th->gap_s - ImGui::GetStyle().ItemSpacing.y));
      first = false;
      bool v = enabled != 0;
      if (ImGui::Checkbox(T(label), &v)) toggle(m);
      if (tip) WrappedTooltip(T(tip), 320, true);
    };
    row(launcher_model_multitap_available(m), launcher_model_multitap_enabled(m), launcher_model_toggle_multitap,
        "Multitap",
        "Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller ports. "
        "Netplay lobbies with 3 or more players always use multitap.");
    row(launcher_model_multitap_analog_available(m), launcher_model_multitap_analog_enabled(m),
        launcher_model_toggle_multitap_analog, "Multitap analog (hack)",
        "Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles expect digital taps). "
        "Saved to game.toml / settings. Netplay hosts can enforce this for the lobby.");
    row(launcher_model_virtual_stylus_available(m), launcher_model_virtual_stylus_enabled(m),
        launcher_model_toggle_virtual_stylus, "Virtual Stylus", nullptr);
  }
  ImGui::EndChild();
}

const char *const kBiosPatterns[] = {"*.bin", "*.rom"};

void panel_system_draw(LauncherModel *m, const LauncherTheme *th) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
  if (ImGui::BeginChild("system", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
    eyebrow("SYSTEM");
    const char *id = m->profile ? m->profile->id : "";
    const bool gba = std::strcmp(id, "gba") == 0, psx = std::strcmp(id, "psx") == 0;
    const float gs = th->gap_s, gm = th->gap_m;
    const bool set = m->settings.bios_path[0] != '\0';
    const float x0 = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(V4(th->secondary_text), "%s", T("BIOS"));
    ImGui::SameLine(0, gm);
    char fitted[192];
    elide_left(set ? m->settings.bios_path : T(gba ? "Retail GBA BIOS required" : "OpenBIOS"),
               std::max(50.0f, ImGui::GetContentRegionAvail().x - 96 - gs), fitted, sizeof fitted);
    ImGui::TextColored(V4(set ? th->text : th->secondary_text), "%s", fitted);
    ImGui::SameLine(0, 0);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(gs, ImGui::GetContentRegionAvail().x - 96));
    if (ImGui::Button(T("Browse##bios"), ImVec2(96, 34)))
      request_file_picker(m, kPickBios, gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file",
                          kBiosPatterns, 2, "BIOS image (.bin .rom)", false);
    if (psx || set) {
      const float indent = x0 + ImGui::CalcTextSize(T("BIOS")).x + gm;
      ImGui::SetCursorPosX(indent);
      if (!psx) {
        if (ImGui::Button(T("Clear##bios"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
        WrappedTooltip(T(gba ? "Remove this selection. A retail GBA BIOS is required before the game can launch."
                             : "Stop using this BIOS and go back to the one included with this build."),
                       320, true);
      } else {
        ImGui::BeginDisabled(!set);
        if (ImGui::Button(T("Use OpenBIOS"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
        ImGui::EndDisabled();
        WrappedTooltip(T(set ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected."), 320, true,
                       true);
        if (m->pgo_callback) {
          ImGui::Dummy(ImVec2(0, 14 - ImGui::GetStyle().ItemSpacing.y));
          ImGui::PushStyleColor(ImGuiCol_Text, V4(th->secondary_text));
          ImGui::TextWrapped("%s", T("Train this PC on the intro FMV, then rebuild with profile-guided optimization. "
                                     "Safe for rollback netplay \xE2\x80\x94 each peer may optimize independently."));
          ImGui::PopStyleColor();
          ImGui::Dummy(ImVec2(0, 8 - ImGui::GetStyle().ItemSpacing.y));
          const bool ok = m->rom_loaded && !m->setup_job_running;
          ImGui::BeginDisabled(!ok);
          if (ImGui::Button(T("Optimize FMV Playback"), ImVec2(0, 34))) launcher_model_request_pgo_optimize(m);
          ImGui::EndDisabled();
          WrappedTooltip(T(ok ? "Instrument \xE2\x86\x92 play intro (~3 min) \xE2\x86\x92 rebuild with PGO. Uses "
                                "existing generated C (no setup wizard)."
                              : (m->setup_job_running ? "A build job is already running." : "Select a disc image first.")),
                         320, true, true);
        }
      }
    }
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

// One postal-code / country row of the solar panel with its own edit state.
struct SolarEditField {
  bool editing = false;
  char buf[16] = "";
};

void SolarTextRow(LauncherModel *m, const LauncherTheme *th, const char *label, const char *field_id,
                  const char *suffix, size_t cap, float min_w, const char *value, const char *empty_text,
                  SolarEditField &st, void (*commit)(LauncherModel *, const char *)) {
  const float gs = th->gap_s;
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(V4(th->secondary_text), "%s", T(label));
  ImGui::SameLine(0, th->gap_m);
  char save[24], cancel[24], edit[24];
  std::snprintf(save, sizeof save, "%s%s", T("Save"), suffix);
  std::snprintf(cancel, sizeof cancel, "%s%s", T("Cancel"), suffix);
  std::snprintf(edit, sizeof edit, "%s%s", T("Edit"), suffix);
  if (st.editing) {
    ImGui::SetNextItemWidth(std::max(min_w, ImGui::GetContentRegionAvail().x - 156 - 2 * gs));
    const bool enter = ImGui::InputText(field_id, st.buf, std::min(cap, sizeof st.buf), ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine(0, gs);
    if (ImGui::Button(save, ImVec2(78, 28)) || enter) {
      commit(m, st.buf);
      st.editing = false;
    }
    ImGui::SameLine(0, gs);
    if (ImGui::Button(cancel, ImVec2(78, 28))) st.editing = false;
  } else {
    if (value[0]) ImGui::TextUnformatted(value);
    else ImGui::TextColored(V4(th->secondary_text), "%s", T(empty_text));
    ImGui::SameLine(0, 0);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(gs, ImGui::GetContentRegionAvail().x - 78));
    if (ImGui::Button(edit, ImVec2(78, 28))) {
      std::snprintf(st.buf, std::min(cap, sizeof st.buf), "%s", value);
      st.editing = true;
    }
  }
}

SolarEditField s_solar_zip, s_solar_cc;

void panel_solar_draw(LauncherModel *m, const LauncherTheme *th) {
  if (ImGui::BeginChild("solar", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
    eyebrow("SOLAR SENSOR");
    const float gs = th->gap_s;
    const float row_gap = 4 - ImGui::GetStyle().ItemSpacing.y;
    const bool fixed = m->settings.solar_source != 0;
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(V4(th->secondary_text), "%s", T("Light source"));
    ImGui::SameLine(0, th->gap_m);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - 2 * 96 - gs));
    if (ImGui::Button(fixed ? T("Live##solar_live") : "Live \xE2\x9C\x93##solar_live", ImVec2(96, 28)))
      launcher_model_set_solar_source(m, 0);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Read the current sunlight where you are."));
    ImGui::SameLine(0, gs);
    if (ImGui::Button(fixed ? "Fixed \xE2\x9C\x93##solar_fixed" : T("Fixed##solar_fixed"), ImVec2(96, 28)))
      launcher_model_set_solar_source(m, 1);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Hold a chosen level. Makes no network request."));
    ImGui::Dummy(ImVec2(0, row_gap));
    if (fixed) {
      settings_row_label("Level", th, 200);
      ImGui::SetNextItemWidth(200);
      int v = std::clamp(m->settings.solar_manual_step, 0, 8);
      if (ImGui::SliderInt("##solarlevel", &v, 0, 8, "%d / 8")) launcher_model_set_solar_manual_step(m, v);
    } else {
      char zip[sizeof m->settings.solar_zip + 1], cc[sizeof m->settings.solar_country + 1];
      std::snprintf(zip, sizeof zip, "%.*s", static_cast<int>(sizeof m->settings.solar_zip), m->settings.solar_zip);
      std::snprintf(cc, sizeof cc, "%.*s", static_cast<int>(sizeof m->settings.solar_country),
                    m->settings.solar_country);
      SolarTextRow(m, th, "Postal code", "##solarzip", "", 16, 80, zip,
                   "(not set \xE2\x80\x94 sensor stays dark)", s_solar_zip, launcher_model_set_solar_zip);
      ImGui::Dummy(ImVec2(0, row_gap));
      SolarTextRow(m, th, "Country", "##solarcc", "##cc", 8, 60, cc, "us", s_solar_cc,
                   launcher_model_set_solar_country);
      ImGui::Dummy(ImVec2(0, row_gap));
      settings_row_label("Full sun", th, 200);
      ImGui::SetNextItemWidth(200);
      int v = m->settings.solar_full_sun < 1 ? 900 : m->settings.solar_full_sun;
      if (ImGui::SliderInt("##solarfullsun", &v, 300, 1200, "%d W/m\xC2\xB2")) launcher_model_set_solar_full_sun(m, v);
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal))
        ImGui::SetTooltip("%s", T("Irradiance that reads as a full gauge. Lower it in winter or at high latitude."));
    }
  }
  ImGui::EndChild();
}


const LauncherPanelEntry kPanelRegistry[] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 2, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

bool Listed(const char *const *list, const char *id) {
  for (; list && *list; ++list)
    if (std::strcmp(*list, id) == 0) return true;
  return false;
}

const LauncherPanelEntry *Present(const LauncherModel *m, const char *const *list, const char *id) {
  if (!Listed(list, id)) return nullptr;
  const LauncherPanelEntry *row = launcher_panel_find(id);
  return (row && launcher_panel_available(row, m)) ? row : nullptr;
}

// ---- Page layouts ---------------------------------------------------------------------

void draw_home(LauncherModel *m, const LauncherTheme *th, int width) {
  const char *const *list = m->profile ? m->profile->dashboard_panels : nullptr;
  const LauncherPanelEntry *game = Present(m, list, "game"), *ctrl = Present(m, list, "controller"),
                           *save = Present(m, list, "save"), *tpak = Present(m, list, "tpak"),
                           *ident = Present(m, list, "identity");
  const float gap = th->gap_m;
  if (width >= 820) {
    const int n = launcher_model_visible_player_count(m);
    const float body_h = ImGui::GetContentRegionAvail().y;
    const bool fill = !save && !tpak;
    if (game) {
      g_game_fill_h = fill;
      BeginLayoutChild("dash_l", ImVec2(400, 0), fill ? 0 : ImGuiChildFlags_AutoResizeY);
      game->draw(m, th);
      ImGui::EndChild();
      ImGui::SameLine(0, gap);
    }
    if (ctrl) {
      if (save && n >= 3) {
        // Many players: the controller tiles scroll in their own box and the save panel
        // fills the rest of the column.
        BeginLayoutChild("dash_r", ImVec2(0, std::max(80.0f, body_h)), 0, ImGuiWindowFlags_NoScrollbar);
        const float box = std::max(100.0f, ImGui::GetContentRegionAvail().y - 300 - gap);
        BeginLayoutChild("dash_ctrl", ImVec2(0, box));
        ctrl->draw(m, th);
        ImGui::EndChild();
        if (ident) {
          ImGui::Dummy(ImVec2(0, gap));
          ident->draw(m, th);
        }
        ImGui::Dummy(ImVec2(0, gap));
        g_save_fill_h = true;
        save->draw(m, th);
        g_save_fill_h = false;
        ImGui::EndChild();
      } else {
        BeginLayoutChild("dash_r", ImVec2(0, 0), fill ? 0 : ImGuiChildFlags_AutoResizeY);
        ctrl->draw(m, th);
        if (ident) {
          ImGui::Dummy(ImVec2(0, gap));
          ident->draw(m, th);
        }
        if (save) {
          ImGui::Dummy(ImVec2(0, gap));
          save->draw(m, th);
        }
        ImGui::EndChild();
      }
    }
    if (tpak) {
      ImGui::Dummy(ImVec2(0, gap));
      tpak->draw(m, th);
    }
    return;
  }
  g_game_fill_h = false;
  if (game) game->draw(m, th);
  if (ctrl) {
    if (game) ImGui::Spacing();
    ctrl->draw(m, th);
  }
  for (const LauncherPanelEntry *r : {ident, save, tpak})
    if (r) {
      ImGui::Spacing();
      r->draw(m, th);
    }
}

void draw_settings(LauncherModel *m, const LauncherTheme *th) {
  const char *const *list = m->profile ? m->profile->settings_panels : nullptr;
  const float gap = th->gap_m;
  const float need = ImGui::CalcTextSize("Affine background smoothing").x + 150 + 3 * gap;
  const float avail = ImGui::GetContentRegionAvail().x;
  const float half = (avail - gap) / 2;
  g_settings_two_col = need <= half;
  const float col = g_settings_two_col ? half : avail;
  const LauncherPanelEntry *video = Present(m, list, "video"), *audio = Present(m, list, "audio"),
                           *hot = Present(m, list, "hotkeys");
  const bool psx = m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0;
  const ImVec2 origin = ImGui::GetCursorPos();
  float video_bottom = origin.y, right_bottom = origin.y;
  float right_x = origin.x;
  auto bottom_of_last = [] { return ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY(); };
  if (video) {
    const bool grow = !g_settings_two_col || launcher_ui::video_offers_any(m);
    BeginLayoutChild("set_l", ImVec2(col, grow ? 0 : 240), grow ? ImGuiChildFlags_AutoResizeY : 0);
    video->draw(m, th);
    ImGui::EndChild();
    video_bottom = bottom_of_last();
  }
  bool right = false;
  if (audio) {
    if (video) {
      if (g_settings_two_col) {
        right_x = origin.x + col + gap;
        ImGui::SetCursorPos(ImVec2(right_x, origin.y));
      } else {
        ImGui::SetCursorPos(ImVec2(origin.x, video_bottom + gap));
      }
    }
    const bool grow = !g_settings_two_col || launcher_ui::audio_offers_any(m);
    BeginLayoutChild("set_r", ImVec2(col, grow ? 0 : 240), grow ? ImGuiChildFlags_AutoResizeY : 0);
    audio->draw(m, th);
    ImGui::EndChild();
    right_bottom = bottom_of_last();
    right = true;
  }
  bool extra = false, hot_drawn = false;
  for (const char *const *it = list; it && *it; ++it) {
    const char *id = *it;
    if (!*id || !std::strcmp(id, "video") || !std::strcmp(id, "audio")) continue;
    const bool is_hot = !std::strcmp(id, "hotkeys");
    if (is_hot && !psx) continue;
    const LauncherPanelEntry *row = Present(m, list, id);
    if (!row || (row->slot != 1 && !is_hot)) continue;
    if (right) {
      char name[64];
      std::snprintf(name, sizeof name, "set_r_%.47s", id);
      ImGui::SetCursorPos(ImVec2(right_x, right_bottom + gap));
      BeginLayoutChild(name, ImVec2(col, 0), ImGuiChildFlags_AutoResizeY);
      row->draw(m, th);
      ImGui::EndChild();
      right_bottom = bottom_of_last();
    } else {
      row->draw(m, th);
    }
    hot_drawn = hot_drawn || is_hot;
    extra = true;
  }
  if (right || extra || video) ImGui::SetCursorPos(ImVec2(origin.x, std::max(video_bottom, right_bottom) + gap));
  if (hot && !hot_drawn) hot->draw(m, th);
  else ImGui::Dummy(ImVec2(0, 0));  // the page's extent ends at the cursor
}

void draw_controller_page(LauncherModel *m, const LauncherTheme *th) {
  const char *const *list = m->profile ? m->profile->controller_panels : nullptr;
  if (const LauncherPanelEntry *row = Present(m, list, "controller_config")) row->draw(m, th);
}


// ---- Window frame, header, footer -----------------------------------------------------

bool neon_cta(const char *id, const char *label, ImVec2 size, bool enabled, bool play_icon) {
  const LauncherTheme *th = g_th;
  const ImVec2 p = ImGui::GetCursorScreenPos();
  bool activated = false, hovered = false;
  if (enabled) {
    activated = ImGui::InvisibleButton(id, size);
    hovered = ImGui::IsItemHovered();
  } else {
    ImGui::BeginDisabled();
    ImGui::InvisibleButton(id, size);
    ImGui::EndDisabled();
  }
  const bool focused = ImGui::IsItemFocused();
  const float glow = hovered ? 0.16f : 0.10f;
  const float r = th->rounding;
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const ImVec2 q(p.x + size.x, p.y + size.y);
  const float grow[5] = {12, 10, 8, 6, 4};
  for (int k = 1; k <= 5; ++k) {
    const float g = grow[k - 1];
    dl->AddRectFilled(ImVec2(p.x - g, p.y - g), ImVec2(q.x + g, q.y + g), Col(th->accent, glow * k / 6), r + g);
  }
  dl->AddRectFilled(ImVec2(p.x - 2, p.y - 2), ImVec2(q.x + 2, q.y + 2), Col(th->accent, glow), r + 2);
  dl->AddRectFilled(p, q, Col(th->accent_dark), r);
  dl->PushClipRect(p, q, true);
  dl->AddRectFilledMultiColor(ImVec2(p.x + r / 2, p.y), ImVec2(q.x - r / 2, q.y - r / 2), Col(th->accent),
                              Col(th->accent), Col(th->accent_dark), Col(th->accent_dark));
  dl->PopClipRect();
  dl->AddRect(p, q, Col(th->accent, hovered ? 0.9f : 0.5f), r, 0, 1);
  if (focused) dl->AddRect(ImVec2(p.x - 2, p.y - 2), ImVec2(q.x + 2, q.y + 2), Col(th->cyan), r + 2, 0, th->focus_width);
  const ImVec2 ts = ImGui::CalcTextSize(label);
  const float total = ts.x + (play_icon ? 21.0f : 0.0f);
  float x = p.x + (size.x - total) / 2;
  const float cy = p.y + size.y / 2;
  const ImU32 white = Col(th->on_accent, enabled ? 1.0f : 0.5f);
  if (play_icon) {
    dl->AddTriangleFilled(ImVec2(x, cy - 6.05f), ImVec2(x, cy + 6.05f), ImVec2(x + 11, cy), white);
    x += 21;
  }
  dl->AddText(ImVec2(x, cy - ts.y / 2), white, label);
  return activated && enabled;
}

void draw_header(LauncherModel *m, const LauncherTheme *th) {
  const float top = ImGui::GetCursorPosY();
  if (g_brand.id && g_brand.width > 0) {
    ImVec2 box(44, 33);
    const LauncherSystemProfile *prof = m->profile;
    if (prof && prof->brand_image && *prof->brand_image && g_brand.height > 0)
      box = ImVec2(std::min(130.0f, 32.0f * g_brand.width / g_brand.height), 32);
    if (g_brand.height > 0) {
      const float s = std::min(box.x / g_brand.width, box.y / g_brand.height);
      const ImVec2 sz(g_brand.width * s, g_brand.height * s);
      const float block = 1.55f * ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y +
                          ImGui::GetTextLineHeight();
      ImGui::SetCursorPosY(top + (block - sz.y) / 2);
      ImGui::Image(TexId(g_brand), sz);
    } else {
      ImGui::Dummy(box);
    }
    ImGui::SameLine(0, 12);
    ImGui::SetCursorPosY(top);
  }
  ImGui::BeginGroup();
  ImGui::SetWindowFontScale(1.55f);
  ImGui::TextUnformatted(m->title ? m->title : "");
  ImGui::SetWindowFontScale(1.0f);
  if (g_wordmark.id) {
    ImGui::Dummy(ImVec2(0, 2));
    if (g_wordmark.height > 0) image_fit_centered(g_wordmark, 240, 20, 240);
    else ImGui::Dummy(ImVec2(240, 20));
  } else if (m->console_name && *m->console_name) {
    ImGui::TextColored(V4(th->secondary_text), "%s", m->console_name);
  }
  ImGui::EndGroup();
  const ImVec2 after = ImGui::GetCursorPos();
  const float right = ImGui::GetWindowContentRegionMax().x;
  if (m->view == LAUNCHER_VIEW_HOME) {
    struct Btn {
      const char *label;
      int view;
    };
    Btn btns[4];
    int n = 0;
    btns[n++] = {"Settings", LAUNCHER_VIEW_SETTINGS};
    if (m->mods_provider) btns[n++] = {"Mods", LAUNCHER_VIEW_MODS};
    if (m->assist_tools_offered) btns[n++] = {"Assist Tools", LAUNCHER_VIEW_ASSIST};
    if (m->credits_text && *m->credits_text) btns[n++] = {"Credits", LAUNCHER_VIEW_CREDITS};
    ImGui::SetCursorPos(ImVec2(right - (n * 110 + (n - 1) * 6), top + 6));
    for (int i = 0; i < n; ++i) {
      if (i) ImGui::SameLine(0, 6);
      if (ImGui::Button(T(btns[i].label), ImVec2(110, 34))) launcher_model_set_view(m, btns[i].view);
    }
  } else if (m->view != LAUNCHER_VIEW_LOBBY) {
    draw_netplay_name_button(m, th, right, top);
    ImGui::SetCursorPos(ImVec2(right - 110, top + 6));
    if (ImGui::Button(T("< Back"), ImVec2(110, 34))) {
      const int v = m->view;
      launcher_model_set_view(m, (v == LAUNCHER_VIEW_LOBBY_BROWSER || v == LAUNCHER_VIEW_SIGNIN)
                                     ? LAUNCHER_VIEW_NETPLAY_MODE
                                     : LAUNCHER_VIEW_HOME);
    }
  } else {
    char summary[192];
    launcher_ui::lobby_mods_summary(m->mods_provider, summary, sizeof summary);
    const float tw = ImGui::CalcTextSize(summary).x;
    ImGui::SetCursorPos(ImVec2(right - tw, top + 6 + (34 - ImGui::GetTextLineHeight()) / 2));
    ImGui::TextColored(V4(th->caption), "%s", summary);
  }
  // Header rule with its glow.
  ImGui::SetCursorPos(after);
  ImGui::Dummy(ImVec2(0, 8));
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  const ImU32 l = Col(th->caption, 0.9f), r = Col(th->caption, 0.15f);
  dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 2), l, r, r, l);
  const float grow[3] = {6, 4, 2};
  const float alpha[3] = {1.0f / 60, 1.0f / 30, 0.05f};
  for (int i = 0; i < 3; ++i)
    dl->AddRectFilled(ImVec2(p.x - grow[i], p.y - grow[i]), ImVec2(p.x + w / 2 + grow[i], p.y + 2 + grow[i]),
                      Col(th->caption, alpha[i]), grow[i]);
  ImGui::Dummy(ImVec2(0, 12));
}

void StartSequence(LauncherModel *m, bool bios_blocked) {
  if (bios_blocked) {
    launcher_model_bios_play_prompt(m);
    return;
  }
  if (!launcher_model_prepare_rom_patch(m)) {
    if (m->rom_patch_supported && m->settings.rom_patch_enabled) launcher_model_set_view(m, LAUNCHER_VIEW_MODS);
    return;
  }
  const VantorLauncherCModsProvider *p = m->mods_provider;
  if (p && p->commit) {
    if (!p->commit(p->user_data, launcher_model_effective_rom_path(m))) {
      mod_note_error(m);
      return;
    }
  }
  m->launcher_result = LAUNCHER_RESULT_PLAY;
}

void draw_footer(LauncherModel *m, const LauncherTheme *th) {
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  const ImU32 l = Col(th->surface_high, 0.2f), r = Col(th->caption, 0.7f);
  dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 1.5f), l, r, r, l);
  const float row_top = ImGui::GetCursorPosY() + 1.5f + 22.25f;
  const float left = ImGui::GetCursorPosX();
  const float right = ImGui::GetWindowContentRegionMax().x;
  if (m->view == LAUNCHER_VIEW_SETTINGS && launcher_model_can_restore_defaults(m)) {
    ImGui::SetCursorPos(ImVec2(left, row_top + 6));
    if (ImGui::Button(T("Restore Defaults"), ImVec2(150, 34))) launcher_model_request_restore_defaults(m);
  } else if (m->view == LAUNCHER_VIEW_HOME) {
    ImGui::SetCursorPos(ImVec2(left, row_top + (46 - ImGui::GetFrameHeight()) / 2));
    bool skip = m->settings.skip_launcher != 0;
    if (ImGui::Checkbox(T("Skip launcher on boot"), &skip)) launcher_model_request_skip_toggle(m);
  }
  if (draw_netplay_footer(m, th, left, right, row_top)) return;
  if (m->view == LAUNCHER_VIEW_LOBBY_BROWSER || m->view == LAUNCHER_VIEW_LOBBY) return;
  const ImGuiIO &io = ImGui::GetIO();
  const bool focus_keys = !io.WantTextInput && !ImGui::IsAnyItemActive() &&
                          !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) &&
                          (ImGui::IsKeyPressed(ImGuiKey_GamepadFaceRight, false) ||
                           ImGui::IsKeyPressed(ImGuiKey_GamepadStart, false) ||
                           ImGui::IsKeyPressed(ImGuiKey_Backspace, false));
  if (focus_keys) {
    ImGui::SetWindowFocus();  // the footer's window takes the focus from the page's panels
    ImGui::SetKeyboardFocusHere();
    ImGui::SetNavCursorVisible(true);  // the ring shows, and Space or Enter then presses it
  }
  if (m->netplay_enabled && m->view <= LAUNCHER_VIEW_CONTROLLER) {
    ImGui::SetCursorPos(ImVec2(right - 210 - 12 - 170, row_top));
    if (ImGui::Button(T("NETPLAY"), ImVec2(170, 46))) launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY_MODE);
  }
  if (m->view == LAUNCHER_VIEW_NETPLAY_MODE) return;
  ImGui::SetCursorPos(ImVec2(right - 210, row_top));
  const bool bios_blocked = launcher_model_bios_blocks_play(m);
  const bool enabled = launcher_model_can_launch(m) || bios_blocked;
  if (neon_cta("##play", T("PLAY"), ImVec2(210, 46), enabled, true)) StartSequence(m, bios_blocked);
  if (!enabled) {
    if (ImGui::IsItemClicked() && m->setup_wizard_available) m->setup_wizard_open = 1;
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      char tip[128];
      const char *noun = MediaNoun(m);
      if (m->bios_required && !m->bios_ok)
        std::snprintf(tip, sizeof tip, "%s", T("Select a valid BIOS first (or Use OpenBIOS when this build allows it)."));
      else if (!m->rom_loaded || std::strcmp(m->rom_size_label, "--") == 0)
        std::snprintf(tip, sizeof tip, T("Select a valid %s first"), noun);
      else if (m->setup_job_running) std::snprintf(tip, sizeof tip, "%s", T("Wait for the current setup job to finish"));
      else std::snprintf(tip, sizeof tip, T("Select a valid %s first"), noun);
      ImGui::SetTooltip("%s", tip);
    }
  }
  ImGui::SetItemDefaultFocus();
}

// A modal popup driven by a request flag: opened (centred on the main viewport) on the
// frame its request holds, closed on any frame the request is found clear.
bool BeginFlagModal(const char *name, bool requested, ImGuiWindowFlags flags) {
  if (requested && !ImGui::IsPopupOpen(name)) {
    ImGui::OpenPopup(name);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  }
  if (!ImGui::BeginPopupModal(name, nullptr, flags)) return false;
  if (!requested) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return false;
  }
  return true;
}

// A yes/no modal driven by a request flag: the text, then "Cancel" (120 wide) and the
// confirming button. Returns 1 for Cancel, 2 for the confirming button (the popup closes
// on either), 0 otherwise.
static int ConfirmModal(const char *name, bool requested, const char *text, const char *ok_label, float ok_w) {
  if (!BeginFlagModal(name, requested)) return 0;
  int pressed = 0;
  ImGui::TextUnformatted(T(text));
  if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) pressed = 1;
  ImGui::SameLine();
  if (ImGui::Button(T(ok_label), ImVec2(ok_w, 0))) pressed = 2;
  if (pressed) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  return pressed;
}

void draw_dialogs(LauncherModel *m, const LauncherTheme *th) {
  // Built-in file browser: re-centred every frame, 720 wide, height to contents.
  if (!g_picker.inline_mode) {
    const char *title = g_picker.kind == kPickBios        ? "Select BIOS file##builtin"
                        : g_picker.kind == kPickToolchain ? "Select toolchain zip##builtin"
                                                          : "Select game file##builtin";
    if (g_picker.open) {
      ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
      ImGui::SetNextWindowSize(ImVec2(720, 0));
    }
    if (BeginFlagModal(title, g_picker.open, ImGuiWindowFlags_NoMove)) {
      draw_builtin_rom_picker_contents(m, th, true);
      ImGui::EndPopup();
    }
  }
  switch (ConfirmModal("Skip the launcher on boot?", m->skip_confirm_open != 0,
                       "The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" or "
                       "set \"SkipLauncher = 0\" in config.ini to bring it back.",
                       "Skip on Boot", 140)) {
    case 1: launcher_model_skip_cancel(m); break;
    case 2: launcher_model_skip_confirm(m); break;
    default: break;
  }
  switch (ConfirmModal("Restore default settings?", m->restore_confirm_open != 0,
                       "This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, and "
                       "save states are not changed.",
                       "Restore Defaults", 150)) {
    case 1: launcher_model_cancel_restore_defaults(m); break;
    case 2: launcher_model_restore_defaults(m); break;
    default: break;
  }
  draw_setup_dialogs(m, th);
  draw_netplay_dialogs(m, th);
  draw_lobby_dialogs(m, th);
}

void draw_ui(LauncherModel *m, const LauncherTheme *th, int width, int /*height*/) {
  const ImGuiViewport *vp = ImGui::GetMainViewport();
  ImDrawList *bg = ImGui::GetBackgroundDrawList();
  const ImVec2 o = vp->Pos, s = vp->Size;
  const float mid = o.y + s.y * 0.42f;
  bg->AddRectFilledMultiColor(o, ImVec2(o.x + s.x, mid), Col(th->background), Col(th->background), Col(th->surface),
                              Col(th->surface));
  bg->AddRectFilledMultiColor(ImVec2(o.x, mid), ImVec2(o.x + s.x, o.y + s.y), Col(th->surface), Col(th->surface),
                              Col(th->background), Col(th->background));
  bg->AddRectFilledMultiColor(o, ImVec2(o.x + s.x, o.y + 90), Col(th->accent, 0.1f), Col(th->accent, 0.1f),
                              Col(th->accent, 0.0f), Col(th->accent, 0.0f));
  if (th->scanlines) {
    ImDrawList *fg = ImGui::GetForegroundDrawList();
    for (float y = o.y; y < o.y + s.y; y += 3)
      fg->AddRectFilled(ImVec2(o.x, y), ImVec2(o.x + s.x, y + 1), Col(th->scanline));
  }
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::SetNextWindowBgAlpha(0.0f);
  ImGui::Begin("##launcher", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus);
  lobby_page_sync(m);
  draw_header(m, th);
  const float body_h = std::max(80.0f, ImGui::GetContentRegionAvail().y - 92);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  if (ImGui::BeginChild("body", ImVec2(0, body_h))) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, V4(th->surface_2));
    switch (m->view) {
      case LAUNCHER_VIEW_HOME: draw_home(m, th, width); break;
      case LAUNCHER_VIEW_SETTINGS: draw_settings(m, th); break;
      case LAUNCHER_VIEW_CONTROLLER: draw_controller_page(m, th); break;
      case LAUNCHER_VIEW_MODS: draw_mods(m, th); break;
      case LAUNCHER_VIEW_LOBBY_BROWSER: draw_lobby_browser(m, th); break;
      case LAUNCHER_VIEW_ASSIST: draw_assist(m, th); break;
      case LAUNCHER_VIEW_CREDITS: draw_credits(m, th); break;
      case LAUNCHER_VIEW_LOBBY: draw_lobby(m, th); break;
      case LAUNCHER_VIEW_NETPLAY_MODE: draw_netplay_mode(m, th); break;
      case LAUNCHER_VIEW_SIGNIN: draw_sign_in(m, th); break;
      default: break;
    }
    ImGui::PopStyleColor();
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
  draw_footer(m, th);
  draw_dialogs(m, th);
  ImGui::End();
}

// ---- Frame loop -----------------------------------------------------------------------

void ApplyStyle(const LauncherTheme *th) {
  ImGui::StyleColorsDark();
  ImGuiStyle &st = ImGui::GetStyle();
  st.WindowPadding = ImVec2(th->gap_l, th->gap_l);
  st.FramePadding = ImVec2(th->gap_m, th->gap_s);
  st.ItemSpacing = ImVec2(th->gap_m, th->gap_s);
  st.WindowRounding = st.ChildRounding = th->rounding_large;
  st.FrameRounding = st.GrabRounding = th->rounding;
  st.ChildBorderSize = st.FrameBorderSize = 1.0f;
  ImVec4 *c = st.Colors;
  c[ImGuiCol_Text] = V4(th->text);
  c[ImGuiCol_TextDisabled] = V4(th->secondary_text);
  c[ImGuiCol_WindowBg] = V4(th->background);
  c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = V4(th->surface_2);
  c[ImGuiCol_Border] = c[ImGuiCol_ScrollbarGrab] = c[ImGuiCol_Separator] = V4(th->surface_high);
  c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = V4(th->control);
  c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ScrollbarGrabHovered] =
      c[ImGuiCol_ButtonHovered] = c[ImGuiCol_Header] = c[ImGuiCol_HeaderHovered] = V4(th->control_hover);
  c[ImGuiCol_CheckMark] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = V4(th->accent);
  c[ImGuiCol_TextLink] = V4(th->caption);
  c[ImGuiCol_NavCursor] = V4(th->cyan);
}

// Fonts: Lato for Latin text with the symbols font merged in (the Japanese subset and the
// monochrome emoji font are merged when present). ImGui 1.92 rasterises glyphs on demand,
// so the ranges below no longer restrict what is baked; the sizes and fallbacks are the
// ones the pages are laid out for.
void BuildFonts(const LauncherTheme *th, float scale, const std::string paths[4]) {
  ImGuiIO &io = ImGui::GetIO();
  io.Fonts->Clear();
  ImFontConfig cfg;
  cfg.OversampleH = cfg.OversampleV = 2;
  cfg.RasterizerDensity = scale > 0 ? scale : 1.0f;
  static const ImWchar kLatin[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
  static const ImWchar kSymbols[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0, 0x25FF,
                                     0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};
  static const ImWchar kEmoji[] = {0x1F300, 0x1F5FF, 0x1F600, 0x1F64F, 0x1F680, 0x1F6FF, 0x1F900, 0x1F9FF, 0};
  ImFont *latin = nullptr;
  if (!paths[0].empty() && IsRegularFile(paths[0].c_str()))
    latin = io.Fonts->AddFontFromFileTTF(paths[0].c_str(), th->font_size, &cfg, kLatin);
  if (!latin) {
    ImFontConfig d = cfg;
    d.SizePixels = th->font_size;
    io.Fonts->AddFontDefault(&d);
  }
  auto merge = [&](const std::string &path, const ImWchar *ranges, bool snap) {
    if (path.empty() || !IsRegularFile(path.c_str())) return;
    ImFontConfig mc = cfg;
    mc.MergeMode = true;
    mc.PixelSnapH = snap;
    io.Fonts->AddFontFromFileTTF(path.c_str(), th->font_size, &mc, ranges);
  };
  merge(paths[1], io.Fonts->GetGlyphRangesJapanese(), false);
  merge(paths[2], kSymbols, true);
  merge(paths[3], kEmoji, true);
  emoji_imgui_merge_sprites(io.Fonts, th->font_size);
}

bool IsModifier(int sc) { return sc >= 224 && sc <= 231; }

void EndOrAdvanceCapture(LauncherModel *m) {
  if (m->map_all_active) launcher_model_map_all_advance(m);
  else launcher_model_cancel_capture(m);
}

// Events that arrive while a capture is active go here instead of to ImGui.
void RouteCaptureEvent(LauncherModel *m, const SDL_Event &ev) {
  const bool key_down = ev.type == SDL_EVENT_KEY_DOWN;
  const int sc = key_down ? static_cast<int>(ev.key.scancode) : 0;
  const int player = std::clamp(m->config_player, 0, 7);
  if (key_down && sc == SDL_SCANCODE_ESCAPE) {
    // The page sees the Escape too (it also stops the controller page's auto map).
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, true);
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, false);
    launcher_model_cancel_capture(m);
    launcher_model_cancel_hk_capture(m);
    launcher_model_cancel_camera_capture(m);
    return;
  }
  if (key_down && sc == SDL_SCANCODE_BACKSPACE && !ev.key.repeat) {
    if (m->camera_capture_active) {
      launcher_binds_set_camera(m, m->camera_capture_index, 0);
      launcher_model_cancel_camera_capture(m);
    } else if (m->hotkey_capture_active) {
      launcher_binds_set_hotkey(m, m->hotkey_capture_index, 0, 0);
      launcher_model_cancel_hk_capture(m);
    } else if (m->capture_active && m->capture_is_pad) {
      if (m->capture_is_assist) launcher_model_set_captured_pad(m, 0);
      else launcher_binds_set_pad_button(m, player + 1, m->capture_index, 0, 0, 0);
      EndOrAdvanceCapture(m);
    } else if (m->capture_active) {
      if (m->capture_is_assist) launcher_model_set_captured_key(m, 0);
      else launcher_binds_set_button(m, player + 1, m->capture_index, 0);
      EndOrAdvanceCapture(m);
    }
    return;
  }
  if (m->camera_capture_active) {
    if (key_down) {
      launcher_binds_set_camera(m, m->camera_capture_index, sc);
      launcher_model_cancel_camera_capture(m);
    }
    return;
  }
  if (m->hotkey_capture_active) {
    if (key_down && !IsModifier(sc)) {
      launcher_binds_set_hotkey(m, m->hotkey_capture_index, sc, static_cast<int>(ev.key.mod));
      launcher_model_cancel_hk_capture(m);
    }
    return;
  }
  if (!m->capture_active) return;
  if (m->capture_is_pad) {
    if (ev.type == SDL_EVENT_GAMEPAD_AXIS_MOTION && std::abs(static_cast<int>(ev.gaxis.value)) >= 20000) {
      const int dir = ev.gaxis.value > 0 ? 1 : -1;
      if (m->capture_is_assist)
        launcher_model_set_captured_pad(m, launcher_pad_code_for_axis(ev.gaxis.axis, ev.gaxis.value));
      else launcher_binds_set_pad_button(m, player + 1, m->capture_index, 2, ev.gaxis.axis, dir);
      EndOrAdvanceCapture(m);
    } else if (ev.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
      if (m->capture_is_assist)
        launcher_model_set_captured_pad(
            m, launcher_pad_code_for_buttons(launcher_input_gamepad_button_mask(ev.gbutton.which), ev.gbutton.button));
      else launcher_binds_set_pad_button(m, player + 1, m->capture_index, 1, ev.gbutton.button, 0);
      EndOrAdvanceCapture(m);
    }
    return;
  }
  if (key_down) {
    if (ev.key.repeat && m->map_all_active) return;
    if (m->capture_is_assist) launcher_model_set_captured_key(m, sc);
    else launcher_binds_set_button(m, player + 1, m->capture_index, sc);
    EndOrAdvanceCapture(m);
  }
}

void ScaleEvent(SDL_Event &ev, float s) {
  switch (ev.type) {
    case SDL_EVENT_MOUSE_MOTION:
      ev.motion.x /= s;
      ev.motion.y /= s;
      ev.motion.xrel /= s;
      ev.motion.yrel /= s;
      break;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
      ev.button.x /= s;
      ev.button.y /= s;
      break;
    case SDL_EVENT_MOUSE_WHEEL:
      ev.wheel.mouse_x /= s;
      ev.wheel.mouse_y /= s;
      break;
    default: break;
  }
}

bool AnyCapture(const LauncherModel *m) {
  return m->capture_active || m->hotkey_capture_active || m->camera_capture_active;
}

LauncherTexture LoadTex(const std::string &rel) { return launcher_texture_load(launcher_ui::asset(rel.c_str()).c_str()); }

}  // namespace lui

using namespace lui;

// ---- Pure helpers (exported for tests) --------------------------------------------------

namespace launcher_ui {

std::string asset_in(const char *base, const char *relative) {
  std::string r = relative ? relative : "";
  std::replace(r.begin(), r.end(), '\\', '/');
  const bool absolute = (!r.empty() && r[0] == '/') ||
                        (r.size() > 2 && std::isalpha(static_cast<unsigned char>(r[0])) && r[1] == ':' && r[2] == '/');
  if (absolute) return r;
  std::string b = base ? base : "";
  std::replace(b.begin(), b.end(), '\\', '/');
  if (!b.empty() && !r.empty() && b.back() != '/') b += '/';
  return b + r;
}

std::string asset(const char *relative) { return asset_in(SDL_GetBasePath(), relative); }

bool picker_name_matches(const char *path, const std::vector<std::string> &patterns) {
  if (patterns.empty()) return true;
  std::string name = path ? path : "";
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string p : patterns) {
    for (char &c : p) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (p.empty() || p == "*" || p == "*.*") return true;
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
  for (size_t k = 1; k < len; ++k) {
    if (keep_tail) {
      std::snprintf(scratch, sizeof scratch, "\xE2\x80\xA6%s", t + k);
    } else {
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

bool mod_text_matches(const char *query, const VantorLauncherCModPackage *pkg) {
  if (!query || !*query) return true;
  if (!pkg) return false;
  std::string all = std::string(pkg->name) + " " + pkg->id + " " + pkg->authors + " " + pkg->description;
  std::string q = query;
  for (char &c : all) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char &c : q) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return all.find(q) != std::string::npos;
}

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
  const int n = (p->feature_count && p->feature_get) ? p->feature_count(p->user_data) : 0;
  for (int i = 0; i < n; ++i) {
    VantorLauncherCModFeature f{};
    if (!p->feature_get(p->user_data, i, &f) || !f.enabled) continue;
    if (enabled++ == 0) copy_str(first, sizeof first, f.title);
  }
  if (enabled == 0) std::snprintf(out, out_size, "%s", "Mods: vanilla match");
  else if (enabled == 1) std::snprintf(out, out_size, "Mods: %.127s", first);
  else std::snprintf(out, out_size, "Mods: %.127s +%d more", first, enabled - 1);
}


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
  fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    if (!fs::is_regular_file(it->path(), sec) || sec) continue;  // follows links
    std::string ext = it->path().extension().string();
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".glsl" && ext != ".glslp") continue;
    const fs::path rel = it->path().lexically_relative(base);
    if (rel.empty()) continue;
    bool hidden = false;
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

uint32_t hotkey_shown_mask(const LauncherModel *m) {
  uint32_t mask = (m && m->profile) ? m->profile->hotkey_mask : 0x7FFu;
  if (m && m->offer_solar) mask |= (1u << 11) | (1u << 12) | (1u << 13);
  return mask & 0xFFFFu;
}

int hotkey_columns(float available_width) {
  const float n = available_width / 280.0f;
  return n >= 3 ? 3 : (n >= 2 ? 2 : 1);
}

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


int netplay_local_seat(const LauncherModel *m) {
  const VantorLauncherCNetplayCallbacks *np = m ? m->netplay : nullptr;
  if (!np || !np->member_count || !np->member_get) return 1;
  const char *local = m->settings.player_name;
  char fallback[64] = "";
  if (!local[0] && np->default_player_name) {
    if (const char *d = np->default_player_name(np->user)) std::snprintf(fallback, sizeof fallback, "%s", d);
    local = fallback;
  }
  const int n = std::min(np->member_count(np->user), 256);
  int by_name = 0;
  for (int i = 0; i < n; ++i) {
    NetplayMemberInfo info;
    if (!np_member_at(np, i, &info)) continue;
    if (info.is_self && !info.is_spectator && info.seat >= 0 && info.seat < 8) return info.seat + 1;
    if (!by_name && local[0] && std::strncmp(info.name, local, sizeof info.name) == 0) by_name = i + 1;
  }
  return by_name ? by_name : 1;
}

}  // namespace launcher_ui

extern "C" {

const char *launcher_backend_name(void) { return "Dear ImGui"; }
const LauncherPanelEntry *launcher_panels_all(void) { return kPanelRegistry; }

const LauncherPanelEntry *launcher_panel_find(const char *id) {
  if (!id) return nullptr;
  for (const LauncherPanelEntry *r = kPanelRegistry; r->id; ++r)
    if (std::strcmp(r->id, id) == 0) return r;
  return nullptr;
}

bool launcher_panel_available(const LauncherPanelEntry *row, const LauncherModel *model) {
  if (!row) return false;
  return row->available ? row->available(model) : true;
}

int launcher_backend_run(LauncherPlatform *pl, LauncherModel *m, const LauncherTheme *theme) {
  launcher_boot_timing_mark("vui:backend_run:begin");
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  io.IniFilename = nullptr;
  s_pad_nav_armed = false;
  if (const char *nav = std::getenv("LNG_NAV_ALWAYS"); nav && nav[0] == '1') io.ConfigNavCursorVisibleAlways = true;
  g_th = theme;
  ImGui_ImplSDL3_InitForOpenGL(pl->window, pl->gl_context);
  ImGui_ImplOpenGL3_Init("#version 330");
  launcher_boot_timing_mark("vui:imgui_gl_ready");

  const LauncherSystemProfile *prof = m->profile;
  g_boxart = launcher_texture_load(
      launcher_ui::asset((m->box_art_path && *m->box_art_path) ? m->box_art_path : "assets/img/boxart.tga").c_str());
  {
    const std::string pad =
        launcher_ui::asset(("assets/img/" + std::string((prof && prof->pad_image) ? prof->pad_image : "pad.tga")).c_str());
    unsigned char hdr[18];
    bool depth32 = false;
    if (FILE *f = std::fopen(pad.c_str(), "rb")) {
      depth32 = std::fread(hdr, 1, sizeof hdr, f) == sizeof hdr && hdr[16] == 32;
      std::fclose(f);
    }
    g_pad = depth32 ? launcher_texture_load(pad.c_str()) : launcher_texture_load_colorkey(pad.c_str(), 24);
  }
  if (prof && prof->pad_analog_image) g_pad_analog = LoadTex(std::string("assets/img/") + prof->pad_analog_image);
  if (prof && prof->pad_digital_image) g_pad_digital = LoadTex(std::string("assets/img/") + prof->pad_digital_image);
  if (const char *brand = launcher_profile_brand_image(prof)) g_brand = LoadTex(std::string("assets/img/") + brand);
  if (prof && prof->wordmark_image && *prof->wordmark_image)
    g_wordmark = LoadTex(std::string("assets/img/") + prof->wordmark_image);
  if (m->tpak_port_count > 0) {
    const char *carts[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga", "cart_green.tga"};
    for (int i = 0; i < 5; ++i) g_cart[i] = LoadTex(std::string("assets/img/") + carts[i]);
  }
  g_verdict_ok = LoadTex("assets/img/verdict_ok.tga");
  g_verdict_warn = LoadTex("assets/img/verdict_warn.tga");
  g_verdict_bad = LoadTex("assets/img/verdict_bad.tga");
  g_verdict_none = LoadTex("assets/img/verdict_none.tga");
  g_memcard = LoadTex("assets/img/memcard.tga");
  if (!vantor_emoji_flags_load(launcher_ui::asset("assets/img/flags.png").c_str()))
    std::fprintf(stderr, "[vui] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
  launcher_boot_timing_mark("vui:textures_loaded");

  const std::string fonts[4] = {launcher_ui::asset("assets/fonts/LatoLatin-Regular.ttf"),
                                launcher_ui::asset("assets/fonts/NotoSansJP-Subset.ttf"),
                                launcher_ui::asset("assets/fonts/NotoSansSymbols2-Regular.ttf"),
                                launcher_ui::asset("assets/fonts/OpenMoji-black-glyf.ttf")};
  launcher_debug_init();
  vantor_moderation_load(launcher_ui::asset("").c_str());
  const char *smoke = std::getenv("LNG_SMOKE_FRAMES");
  const int limit = smoke ? SDL_atoi(smoke) : 0;

  float font_scale = -1;
  bool first_fonts = true, first_swap = true;
  int frames = 0;
  while (m->launcher_result == LAUNCHER_RESULT_RUNNING && !pl->close_requested) {
    if (limit > 0 && frames >= limit) {
      m->launcher_result = LAUNCHER_RESULT_QUIT;
      break;
    }
    SDL_Event ev;
    if (SDL_WaitEventTimeout(&ev, 16)) {
      do {
        if (pl->event_scale != 1.0f && pl->event_scale > 0) ScaleEvent(ev, pl->event_scale);
        if (ev.type == SDL_EVENT_QUIT || ev.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED) pl->close_requested = true;
        if (!AnyCapture(m)) {
          if (ev.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN || ev.type == SDL_EVENT_JOYSTICK_BUTTON_DOWN)
            s_pad_nav_armed = true;
          ImGui_ImplSDL3_ProcessEvent(&ev);
        } else {
          RouteCaptureEvent(m, ev);
        }
      } while (SDL_PollEvent(&ev));
    }
    launcher_platform_refresh_metrics(pl);
    if (pl->ui_scale != font_scale || emoji_atlas_dirty()) {
      BuildFonts(theme, pl->ui_scale, fonts);
      ApplyStyle(theme);
      font_scale = pl->ui_scale;
      emoji_clear_atlas_dirty();
      if (first_fonts) {
        launcher_boot_timing_mark("vui:fonts_built");
        std::fprintf(stderr, "[vui] color emoji backend: %s; flags: %s\n", vantor_emoji_backend_name(),
                     vantor_emoji_flags_available() ? "bundled sheet" : "provider");
      }
      first_fonts = false;
    }
    g_pad_count = launcher_input_poll(g_pads, 8, m->offer_gyro != 0);
    launcher_binds_sync_psx_pad_sources(m, g_pads, g_pad_count);
    launcher_binds_hydrate_snes_pad_names(m, g_pads, g_pad_count);
    if (m->capture_wait_release && m->config_player >= 0 && m->config_player < 8 &&
        launcher_input_gamepad_at_rest(static_cast<uint32_t>(m->pad_instance_id[m->config_player])))
      m->capture_wait_release = 0;

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    if (s_pad_nav_armed && !AnyCapture(m) && !m->map_all_active) io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    else io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
    if (pl->event_scale != 1.0f && pl->window && pl->logical_w > 0) {
      if (SDL_GetWindowFlags(pl->window) & SDL_WINDOW_MINIMIZED) {
        io.DisplaySize = ImVec2(0, 0);
      } else {
        io.DisplaySize = ImVec2(static_cast<float>(pl->logical_w), static_cast<float>(pl->logical_h));
        io.DisplayFramebufferScale = ImVec2(pl->ui_scale, pl->ui_scale);
      }
    }
    ImGui::NewFrame();
    draw_ui(m, theme, pl->logical_w, pl->logical_h);
    ImGui::Render();
    glViewport(0, 0, pl->pixel_w, pl->pixel_h);
    glClearColor(theme->background.r, theme->background.g, theme->background.b, theme->background.a);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    launcher_debug_step(pl, m);
    launcher_platform_present(pl);
    if (first_swap) launcher_boot_timing_mark("vui:first_swap");
    first_swap = false;
    ++frames;
  }

  launcher_input_shutdown();
  for (LauncherTexture *t : {&g_boxart, &g_pad, &g_pad_analog, &g_pad_digital, &g_brand, &g_wordmark, &g_verdict_ok,
                             &g_verdict_warn, &g_verdict_bad, &g_verdict_none, &g_memcard})
    launcher_texture_free(t);
  for (LauncherTexture &t : g_cart) launcher_texture_free(&t);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext();
  g_picker.open = false;
  if (m->launcher_result == LAUNCHER_RESULT_RUNNING && pl->close_requested) m->launcher_result = LAUNCHER_RESULT_QUIT;
  if (m->launcher_result == LAUNCHER_RESULT_PLAY || m->launcher_result == LAUNCHER_RESULT_RESTART)
    launcher_binds_prepare_psx_launch(m, g_pads, g_pad_count);
  return m->launcher_result;
}

}  // extern "C"
