// The launcher's controller configuration view.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_ui_internal.h"
#include "launcher/vantor_launcher.h"

namespace lui {

void panel_controller_config_draw(LauncherModel *m, const LauncherTheme *th) {
  const int p = std::clamp(m->config_player, 0, 7);
  char cap[32];
  std::snprintf(cap, sizeof cap, "%s %d", T("PLAYER"), p + 1);
  eyebrow(cap);
  ImGui::TextColored(V4(th->secondary_text), "%s: %s", T("Input"), launcher_model_player_src_label(m, p));
  ImGui::Dummy(ImVec2(0, th->gap_s));
  const int count = launcher_model_active_button_count(m, p);
  const LauncherSystemProfile *prof = m->profile;
  if (ImGui::BeginTable("binds", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH)) {
    ImGui::TableSetupColumn(T("Button"), ImGuiTableColumnFlags_WidthFixed, 180);
    ImGui::TableSetupColumn(T("Keyboard"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(T("Gamepad"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableHeadersRow();
    for (int i = 0; i < count && i < 24; ++i) {
      ImGui::PushID(i);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      const char *name = (prof && i < prof->button_count) ? prof->buttons[i].name : launcher_button_name(i);
      ImGui::TextUnformatted(name ? name : "");
      ImGui::TableNextColumn();
      const bool cap_key = m->capture_active && !m->capture_is_pad && !m->capture_is_assist && m->capture_index == i;
      if (ImGui::Button(cap_key ? T("Press a key...") : (m->key_label[p][i][0] ? m->key_label[p][i] : "None"),
                        ImVec2(-1, 28)))
        launcher_model_begin_capture(m, i);
      ImGui::TableNextColumn();
      const bool cap_pad = m->capture_active && m->capture_is_pad && !m->capture_is_assist && m->capture_index == i;
      if (ImGui::Button(cap_pad ? T("Press a button...") : (m->pad_label[p][i][0] ? m->pad_label[p][i] : "None"),
                        ImVec2(-1, 28)))
        launcher_model_begin_pad_capture(m, i);
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::Dummy(ImVec2(0, th->gap_s));
  if (ImGui::Button(T("Map All"), ImVec2(150, 32))) launcher_model_begin_map_all(m);
  ImGui::SameLine(0, th->gap_s);
  if (ImGui::Button(T("Reset"), ImVec2(150, 32))) launcher_model_reset_player_bindings(m, p);
  if (m->capture_active || m->hotkey_capture_active)
    ImGui::TextColored(V4(th->caption), "%s", T("Escape cancels; Backspace clears the binding."));
}

}  // namespace lui
