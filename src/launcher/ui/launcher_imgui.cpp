// The launcher's Dear ImGui application: start-up (context, images, fonts), the frame
// loop with capture routing, the panel registry, the shared widgets, the window frame
// (header, body, footer with PLAY), the home / settings / controller pages, the mods
// page, the file pickers with the built-in browser and the confirmation dialogs.
#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_disc.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_moderation.h"
#include "launcher/launcher_options.h"
#include "launcher/launcher_patch_cache.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_theme.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_ui_internal.h"
#include "launcher/vantor_launcher.h"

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
bool g_settings_two_col = false;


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
  }
  ImGui::EndChild();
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
    ImGui::BeginChild(id, ImVec2(tile, 0), ImGuiChildFlags_AutoResizeY);
    std::snprintf(id, sizeof id, "player%d", p);
    if (ImGui::BeginChild(id, ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
      ImGui::PushID(p);
      char cap[32];
      std::snprintf(cap, sizeof cap, "%s %d", T("PLAYER"), p + 1);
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
      ImGui::SetNextItemWidth(tw);
      if (ImGui::BeginCombo("##src", launcher_model_player_src_label(m, p))) {
        if (ImGui::Selectable(T("Keyboard"), m->settings.input_source[p] == 0))
          launcher_model_set_source(m, p, 0, 0, nullptr, nullptr);
        for (int i = 0; i < g_pad_count; ++i) {
          ImGui::PushID(i);
          if (ImGui::Selectable(g_pads[i].name, m->pad_instance_id[p] == static_cast<int>(g_pads[i].instance_id)))
            launcher_model_set_source(m, p, 1, g_pads[i].instance_id, g_pads[i].name, g_pads[i].guid);
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
      ImGui::Dummy(ImVec2(0, 4));
      const float half = tw / 2 - th->gap_s / 2;
      if (ImGui::Button(T("Configure"), ImVec2(half, 32))) launcher_model_open_config(m, p);
      ImGui::SameLine(0, th->gap_s);
      const bool assigned = m->settings.input_source[p] >= 0;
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
  return m && (launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m) || launcher_model_virtual_stylus_available(m));
}
bool avail_system(const LauncherModel *m) { return m && m->bios_required; }
bool avail_solar(const LauncherModel *m) { return m && m->offer_solar; }

// Panels of other consoles' profiles: their captions only (never listed by this game's
// profile).
void panel_save_draw(LauncherModel *, const LauncherTheme *) {
  if (ImGui::BeginChild("save", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) eyebrow("SAVES");
  ImGui::EndChild();
  g_save_fill_h = false;
}
void panel_tpak_draw(LauncherModel *, const LauncherTheme *) { eyebrow("TRANSFER PAK"); }
void panel_input_draw(LauncherModel *, const LauncherTheme *) { eyebrow("INPUT"); }
void panel_system_draw(LauncherModel *, const LauncherTheme *) { eyebrow("SYSTEM"); }
void panel_solar_draw(LauncherModel *, const LauncherTheme *) { eyebrow("SOLAR SENSOR"); }

// ---- Settings panels ------------------------------------------------------------------

void panel_video_draw(LauncherModel *m, const LauncherTheme *th) {
  if (ImGui::BeginChild("video", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
    eyebrow("DISPLAY");
    const int scale = settings_combo_row("Window scale", th, "##scale", kScaleChoices, 6,
                                         m->settings.window_scale < 2 ? 1 : m->settings.window_scale);
    if (scale != (m->settings.window_scale < 2 ? 1 : m->settings.window_scale)) launcher_model_set_scale(m, scale);
    const int fs = settings_combo_row("Fullscreen", th, "##fullscreen", kFullscreenChoices, 3,
                                      m->settings.fullscreen_mode);
    if (fs != m->settings.fullscreen_mode) launcher_model_set_fullscreen(m, fs);
    if (settings_check_row("Smooth scaling", th, "##linear", m->settings.linear_filter != 0))
      launcher_model_toggle_filter(m);
    if (m->offer_vsync && settings_button_row("VSync", th, "vsync", launcher_model_vsync_label(m)))
      launcher_model_cycle_vsync(m);
    if (m->offer_run_ahead) {
      const int ra = settings_combo_row("Run-ahead", th, "##runahead", kRunAheadChoices, 5, m->settings.run_ahead);
      if (ra != m->settings.run_ahead) launcher_model_set_run_ahead(m, ra);
    }
  }
  ImGui::EndChild();
}

void panel_audio_draw(LauncherModel *m, const LauncherTheme *th) {
  if (ImGui::BeginChild("audio", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
    eyebrow("AUDIO");
    if (settings_check_row("Sound", th, "##sound", m->settings.enable_audio != 0))
      m->settings.enable_audio = m->settings.enable_audio ? 0 : 1;
    if (!(m->profile && m->profile->hide_sample_rate) &&
        settings_button_row("Sample rate", th, "freq", launcher_model_freq_label(m)))
      launcher_model_cycle_freq(m);
    settings_row_label("Volume", th, 150);
    ImGui::SetNextItemWidth(150);
    int vol = m->settings.volume;
    if (ImGui::SliderInt("##volume", &vol, 0, 100, "%d%%") && vol != m->settings.volume)
      launcher_model_volume_delta(m, vol - m->settings.volume);
    if (m->language_count > 0 && settings_button_row("Language", th, "lang", launcher_model_language_label(m)))
      launcher_model_cycle_language(m);
  }
  ImGui::EndChild();
}

void panel_hotkeys_draw(LauncherModel *m, const LauncherTheme *th) {
  if (ImGui::BeginChild("hotkeys", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
    eyebrow("HOTKEYS");
    const uint32_t mask = m->profile ? m->profile->hotkey_mask : 0;
    for (int i = 0; i < 16; ++i) {
      if (!(mask & (1u << i))) continue;
      const char *name = launcher_hotkey_name(i);
      if (!name || !*name) continue;
      ImGui::PushID(i);
      const bool capturing = m->hotkey_capture_active && m->hotkey_capture_index == i;
      if (settings_button_row(name, th, "hk", capturing ? T("Press a key...") : m->hotkey_label[i], 180))
        launcher_model_begin_hk_capture(m, i);
      ImGui::PopID();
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
    const bool fill = !save && !tpak;
    if (game) {
      g_game_fill_h = fill;
      ImGui::BeginChild("dash_l", ImVec2(400, 0), fill ? 0 : ImGuiChildFlags_AutoResizeY);
      game->draw(m, th);
      ImGui::EndChild();
      ImGui::SameLine(0, gap);
    }
    if (ctrl) {
      ImGui::BeginChild("dash_r", ImVec2(0, 0), fill ? 0 : ImGuiChildFlags_AutoResizeY);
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
  const ImVec2 origin = ImGui::GetCursorPos();
  float video_bottom = origin.y, right_bottom = origin.y;
  float right_x = origin.x;
  if (video) {
    ImGui::BeginChild("set_l", ImVec2(col, 0), ImGuiChildFlags_AutoResizeY);
    video->draw(m, th);
    ImGui::EndChild();
    video_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
  }
  bool right = false;
  if (audio) {
    if (video) {
      if (g_settings_two_col) {
        ImGui::SetCursorPos(ImVec2(origin.x + col + gap, origin.y));
        right_x = origin.x + col + gap;
      } else {
        ImGui::SetCursorPos(ImVec2(origin.x, video_bottom + gap));
      }
    }
    ImGui::BeginChild("set_r", ImVec2(col, 0), ImGuiChildFlags_AutoResizeY);
    audio->draw(m, th);
    ImGui::EndChild();
    right_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
    right = true;
  }
  bool extra = false;
  for (const char *const *it = list; it && *it; ++it) {
    const char *id = *it;
    if (!*id || !std::strcmp(id, "video") || !std::strcmp(id, "audio") || !std::strcmp(id, "hotkeys")) continue;
    const LauncherPanelEntry *row = Present(m, list, id);
    if (!row || row->slot != 1) continue;
    if (right) {
      char name[64];
      std::snprintf(name, sizeof name, "set_r_%.47s", id);
      ImGui::SetCursorPos(ImVec2(right_x, right_bottom + gap));
      ImGui::BeginChild(name, ImVec2(col, 0), ImGuiChildFlags_AutoResizeY);
      row->draw(m, th);
      ImGui::EndChild();
      right_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
    } else {
      row->draw(m, th);
    }
    extra = true;
  }
  const float bottom = std::max(video_bottom, right_bottom);
  if (right || extra || video) ImGui::SetCursorPos(ImVec2(origin.x, bottom + gap));
  if (hot) hot->draw(m, th);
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
  if (BeginFlagModal("Skip the launcher on boot?", m->skip_confirm_open != 0)) {
    ImGui::TextUnformatted(T("The launcher will no longer appear - the game boots straight in. Run with "
                             "\"--launcher\" or set \"SkipLauncher = 0\" in config.ini to bring it back."));
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
      launcher_model_skip_cancel(m);
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(T("Skip on Boot"), ImVec2(140, 0))) {
      launcher_model_skip_confirm(m);
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  if (BeginFlagModal("Restore default settings?", m->restore_confirm_open != 0)) {
    ImGui::TextUnformatted(T("This resets display, audio, controller, and launcher choices. Your selected ROM, "
                             "SRAM, and save states are not changed."));
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
      launcher_model_cancel_restore_defaults(m);
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(T("Restore Defaults"), ImVec2(150, 0))) {
      launcher_model_restore_defaults(m);
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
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
  netplay_lobby_sync(m);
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

const char *elide_left_with(const char *text, float max_width, TextWidthFn width, char *out, size_t out_size) {
  if (!out || out_size == 0) return out;
  const char *t = text ? text : "";
  if (width(t) <= max_width) {
    std::snprintf(out, out_size, "%s", t);
    return out;
  }
  const size_t len = std::strlen(t);
  char scratch[320];
  for (size_t k = 1; k < len; ++k) {
    std::snprintf(scratch, sizeof scratch, "\xE2\x80\xA6%s", t + k);
    if (width(scratch) <= max_width) {
      std::snprintf(out, out_size, "%s", scratch);
      return out;
    }
  }
  std::snprintf(out, out_size, "%s", "\xE2\x80\xA6");
  return out;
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
  if (!IsRegularFile(launcher_ui::asset("assets/img/flags.png").c_str()))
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
    if (pl->ui_scale != font_scale) {
      BuildFonts(theme, pl->ui_scale, fonts);
      ApplyStyle(theme);
      font_scale = pl->ui_scale;
      if (first_fonts) launcher_boot_timing_mark("vui:fonts_built");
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
