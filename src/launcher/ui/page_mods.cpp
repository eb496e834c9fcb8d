// The launcher's mods page: the features view with its search, groups, detail and option editors.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_patch_cache.h"
#include "launcher/launcher_platform.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_ui_internal.h"
#include "launcher/vantor_launcher.h"

namespace lui {

void mod_note_error(LauncherModel *m) {
  const VantorLauncherCModsProvider *p = m ? m->mods_provider : nullptr;
  const char *e = (p && p->last_error) ? p->last_error(p->user_data) : nullptr;
  copy_str(m->mods_status, sizeof m->mods_status, (e && *e) ? e : "The mod operation failed.");
}

void set_all_mod_features(LauncherModel *m, bool enabled) {
  const VantorLauncherCModsProvider *p = m->mods_provider;
  if (!p || !p->feature_count || !p->feature_get || !p->set_feature_enabled) return;
  const int n = p->feature_count(p->user_data);
  for (int i = 0; i < n; ++i) {
    VantorLauncherCModFeature f{};
    if (!p->feature_get(p->user_data, i, &f)) continue;
    if (!p->set_feature_enabled(p->user_data, f.package_id, f.id, enabled ? 1 : 0)) {
      mod_note_error(m);
      return;
    }
  }
}

void draw_mod_feature_option(LauncherModel *m, const LauncherTheme *th, const VantorLauncherCModFeature &f,
                             const VantorLauncherCModOption &o) {
  const VantorLauncherCModsProvider *p = m->mods_provider;
  ImGui::PushID(o.id);
  ImGui::TextUnformatted(o.label);
  if (o.description[0]) {
    ImGui::PushStyleColor(ImGuiCol_Text, V4(th->secondary_text));
    ImGui::TextWrapped("%s", o.description);
    ImGui::PopStyleColor();
  }
  auto set = [&](const char *value) {
    if (!p->set_option || !p->set_option(p->user_data, f.package_id, f.id, o.id, value)) mod_note_error(m);
  };
  ImGui::BeginDisabled(o.locked != 0);
  if (o.kind == 0) {
    bool v = std::strcmp(o.value, "1") == 0 || std::strcmp(o.value, "true") == 0;
    if (ImGui::Checkbox("##bool", &v)) set(v ? "1" : "0");
  } else if (o.kind == 1) {
    std::vector<VantorLauncherCModChoice> choices;
    const char *preview = o.value;
    for (int i = 0; p->choice_get && i < o.choice_count && i < 256; ++i) {
      VantorLauncherCModChoice c{};
      if (p->choice_get(p->user_data, f.package_id, f.id, o.id, i, &c)) choices.push_back(c);
    }
    for (const auto &c : choices)
      if (std::strcmp(c.value, o.value) == 0) preview = c.label;
    ImGui::SetNextItemWidth(260);
    if (ImGui::BeginCombo("##choice", preview)) {
      for (const auto &c : choices) {
        const bool sel = std::strcmp(c.value, o.value) == 0;
        if (ImGui::Selectable(c.label, sel)) set(c.value);
        if (sel) ImGui::SetItemDefaultFocus();
      }
      ImGui::EndCombo();
    }
  } else {
    ImGui::TextColored(V4(th->secondary_text), "%s", o.value);
  }
  ImGui::EndDisabled();
  ImGui::Spacing();
  ImGui::PopID();
}

void draw_mods(LauncherModel *m, const LauncherTheme *th) {
  if (!m) return;
  const VantorLauncherCModsProvider *p = m->mods_provider;
  if (!p && !m->rom_patch_supported) return;
  if (m->rom_patch_supported) {
    if (ImGui::BeginChild("##rom_patch", ImVec2(0, 170), ImGuiChildFlags_Borders)) {
      eyebrow("ROM PATCH");
      bool on = m->settings.rom_patch_enabled != 0;
      if (ImGui::Checkbox(T("Enable ROM patch"), &on)) launcher_model_toggle_rom_patch(m);
      ImGui::TextColored(V4(th->secondary_text), "%s",
                         m->settings.rom_patch_path[0] ? m->settings.rom_patch_path : T("No patch selected"));
      if (m->rom_patch_status[0]) ImGui::TextColored(V4(th->accent), "%s", m->rom_patch_status);
    }
    ImGui::EndChild();
    if (!p) return;
    ImGui::Dummy(ImVec2(0, 8));
  }
  if (!p->feature_count || !p->feature_get) {
    ImGui::TextColored(V4(th->secondary_text), "%s", T("Install or select a feature to configure it."));
    return;
  }
  if (ImGui::Button(T("Enable all"))) set_all_mod_features(m, true);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Enable every installed mod feature"));
  ImGui::SameLine();
  if (ImGui::Button(T("Disable all"))) set_all_mod_features(m, false);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Disable every installed mod feature"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(300);
  ImGui::InputTextWithHint("##mod_search", T("Search features, groups, packages..."), m->mods_search,
                           sizeof m->mods_search);
  if (m->mods_status[0]) {
    ImGui::PushStyleColor(ImGuiCol_Text, V4(th->amber));
    ImGui::TextWrapped("%s", m->mods_status);
    ImGui::PopStyleColor();
  }
  const int count = p->feature_count(p->user_data);
  if (count < 1) m->mods_selected_feature = 0;
  else if (m->mods_selected_feature >= count) m->mods_selected_feature = count - 1;
  struct Row {
    int index;
    VantorLauncherCModFeature f;
  };
  std::vector<Row> rows;
  for (int i = 0; i < count; ++i) {
    Row r{i, {}};
    if (!p->feature_get(p->user_data, i, &r.f)) continue;
    if (r.f.hidden_unless_enabled && !r.f.enabled) continue;
    if (m->mods_search[0]) {
      VantorLauncherCModPackage probe{};
      copy_str(probe.name, sizeof probe.name, r.f.title);
      std::string all = std::string(r.f.title) + " " + r.f.id + " " + r.f.group + " " + r.f.authors + " " +
                        r.f.description + " " + r.f.name + " " + r.f.package_id + " " + r.f.state_text;
      std::string q = m->mods_search;
      for (char &c : all) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (char &c : q) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (all.find(q) == std::string::npos) continue;
    }
    rows.push_back(r);
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row &a, const Row &b) { return launcher_ui::mod_feature_less(a.f, b.f); });
  if (ImGui::BeginChild("##mod_feature_list", ImVec2(330, 0), ImGuiChildFlags_Borders)) {
    const char *group = nullptr;
    bool open = true;
    for (Row &r : rows) {
      if (!group || std::strcmp(group, r.f.group) != 0) {
        group = r.f.group;
        if (m->mods_search[0]) ImGui::SetNextItemOpen(true);
        char hdr[224];
        std::snprintf(hdr, sizeof hdr, "%s##%s", r.f.group[0] ? r.f.group : T("General"),
                      r.f.group[0] ? r.f.group : "general");
        open = ImGui::CollapsingHeader(hdr, ImGuiTreeNodeFlags_DefaultOpen);
      }
      if (!open) continue;
      ImGui::PushID(r.f.package_id);
      ImGui::PushID(r.f.id);
      bool en = r.f.enabled != 0;
      if (ImGui::Checkbox("##enabled", &en)) {
        if (!p->set_feature_enabled || !p->set_feature_enabled(p->user_data, r.f.package_id, r.f.id, en ? 1 : 0))
          mod_note_error(m);
      }
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s %s", r.f.enabled ? T("Disable") : T("Enable"), r.f.title);
      ImGui::SameLine();
      char text[320];
      std::snprintf(text, sizeof text, "%s\n%s%s%s", r.f.title, r.f.name[0] ? r.f.name : r.f.package_id,
                    r.f.version[0] ? "  " : "", r.f.version);
      if (ImGui::Selectable(text, m->mods_selected_feature == r.index, 0, ImVec2(0, 44)))
        m->mods_selected_feature = r.index;
      ImGui::PopID();
      ImGui::PopID();
    }
    if (rows.empty())
      ImGui::TextColored(V4(th->secondary_text), "%s",
                         count == 0 ? T("No mod features installed.") : T("No matching features."));
  }
  ImGui::EndChild();
  ImGui::SameLine();
  if (ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), ImGuiChildFlags_Borders)) {
    VantorLauncherCModFeature f{};
    if (count >= 1 && p->feature_get(p->user_data, m->mods_selected_feature, &f)) {
      ImGui::TextColored(V4(th->caption), "%s", f.title);
      if (f.group[0]) {
        ImGui::SameLine();
        ImGui::TextColored(V4(th->secondary_text), "%s", f.group);
      }
      ImGui::TextColored(V4(th->secondary_text), "%s %s%s%s", T("From"), f.name[0] ? f.name : f.package_id,
                         f.version[0] ? " " : "", f.version);
      if (f.authors[0]) ImGui::TextColored(V4(th->secondary_text), "%s", f.authors);
      if (f.description[0]) ImGui::TextWrapped("%s", f.description);
      ImGui::Spacing();
      if (f.option_count >= 1 && p->option_get) {
        ImGui::Spacing();
        ImGui::Separator();
        std::string last_group;
        for (int i = 0; i < f.option_count && i < 64; ++i) {
          VantorLauncherCModOption o{};
          if (!p->option_get(p->user_data, f.package_id, f.id, i, &o)) continue;
          if (last_group != o.group) {
            ImGui::Spacing();
            ImGui::TextColored(V4(th->accent), "%s", o.group[0] ? o.group : T("Configuration"));
            ImGui::Separator();
            last_group = o.group;
          }
          draw_mod_feature_option(m, th, f, o);
        }
      }
    } else {
      ImGui::TextColored(V4(th->secondary_text), "%s", T("Install or select a feature to configure it."));
    }
  }
  ImGui::EndChild();
}

}  // namespace lui
