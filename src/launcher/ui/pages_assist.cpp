// The launcher's assist tools and credits pages.
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_scancode.h>
#include <imgui.h>

#include <cstdio>

#include "launcher/launcher_model.h"
#include "launcher/ui/controls_helpers.h"
#include "launcher/ui/launcher_ui_internal.h"
#include "launcher/ui/launcher_ui_setup.h"

namespace lui {

namespace {

// The text goes through TextUnformatted, so percent signs in a description or in the credits print
// as they are. A wrap position of 0 wraps at the right edge of the window, and both pushes are
// undone in reverse order.
void WrappedColored(const LauncherRgba &c, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, V4(c));
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// Turns a stored scancode into button text. Codes below 1 or from SDL_SCANCODE_COUNT up are
// rejected before the cast, and a scancode for which SDL has no name, where it returns an empty
// string, also reads as unbound.
const char *KeyName(int code) {
  if (code < 1 || code >= SDL_SCANCODE_COUNT) return "(unbound)";
  const char *name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
  return (name && *name) ? name : "(unbound)";
}

// Draws one row per action with a keyboard and a controller button. A press only starts a capture
// in the model; the row shows the prompt on later frames for as long as the capture fields point
// at it.
void DrawAssistBindings(LauncherModel *m, const LauncherTheme *th) {
  VantorLauncherCSettings &s = m->settings;
  const bool tools = m->assist_tools_offered != 0;
  ImGui::TextColored(V4(th->caption), "%s", T(tools ? "ASSIST CONTROLS" : "HOST SHORTCUTS"));
  ImGui::TextColored(V4(th->secondary_text), "%s",
                     T(tools ? "Global controls; they only operate while Assist Tools is enabled."
                             : "Press a controller button or chord."));
  // At most eight rows are drawn, whatever the model reports: a count of 12 gives 8 and a count of
  // 3 gives 3. The same index reads the names, the keys and the pad bindings.
  const int count = m->assist_action_count < 8 ? m->assist_action_count : 8;
  if (ImGui::BeginTable("assist_binds", 3, ImGuiTableFlags_RowBg)) {
    ImGui::TableSetupColumn(T("Action"), ImGuiTableColumnFlags_WidthFixed, 150);
    ImGui::TableSetupColumn(T("Keyboard"), ImGuiTableColumnFlags_WidthFixed, 180);
    ImGui::TableSetupColumn(T("Controller"), ImGuiTableColumnFlags_WidthFixed, 180);
    ImGui::TableHeadersRow();
    for (int i = 0; i < count; ++i) {
      ImGui::PushID(i);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      const char *name = m->assist_action_names[i];
      ImGui::TextUnformatted(name ? name : "");
      ImGui::TableNextColumn();
      // True for just the row being rebound; capture_is_pad then decides which of its two buttons
      // shows the prompt, while the other keeps its binding.
      const bool cap = m->capture_active && m->capture_is_assist && m->capture_index == i;
      const char *key = (cap && !m->capture_is_pad) ? T("[ press a key... ]") : KeyName(s.assist_keys[i]);
      char label[96];
      // ImGui hides what follows ## but hashes it into the ID, so the two buttons of a row stay
      // distinct even when both read (unbound). PushID(i) does the same between rows.
      std::snprintf(label, sizeof label, "%s##key", key);
      if (ImGui::Button(label, ImVec2(170, 0))) launcher_model_begin_assist_capture(m, i, 0);
      ImGui::TableNextColumn();
      char pad[48];
      if (cap && m->capture_is_pad) std::snprintf(pad, sizeof pad, "%s", T("[ press a button... ]"));
      else launcher_ui::settings_pad_label(s.assist_pad_binds[i], pad, sizeof pad);
      std::snprintf(label, sizeof label, "%s##pad", pad);
      if (ImGui::Button(label, ImVec2(170, 0))) launcher_model_begin_assist_capture(m, i, 1);
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (ImGui::Button(T(tools ? "Reset Assist Controls" : "Reset Host Shortcuts"))) launcher_model_reset_assist_bindings(m);
  if (m->capture_active && m->capture_is_assist)
    ImGui::TextColored(V4(th->amber), "%s", T("Listening... (Esc cancels, Backspace unbinds)"));
}

}  // namespace

void draw_assist(LauncherModel *m, const LauncherTheme *th) {
  if (!m || !th) return;
  if (ImGui::BeginChild("assist_tools_page", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
    eyebrow("ASSIST TOOLS / CHEATS");
    bool on = m->settings.assist_enabled != 0;
    if (ImGui::Checkbox(T("Enable Assist Tools / Cheats"), &on)) m->settings.assist_enabled = on ? 1 : 0;
    ImGui::Dummy(ImVec2(0, 6));
    const char *desc = (m->assist_description && *m->assist_description)
                           ? m->assist_description
                           : "This optional host mode enables game-specific convenience features. The game window "
                             "should disclose when it is active.";
    WrappedColored(th->secondary_text, desc);
    // A range whose min is not below its max, such as 1 to 1, leaves nothing to choose, so the
    // slider is left out.
    if (m->fast_forward_min < m->fast_forward_max) {
      ImGui::Dummy(ImVec2(0, 8));
      ImGui::TextColored(V4(th->caption), "%s", T("FAST-FORWARD SPEED"));
      ImGui::TextColored(V4(th->secondary_text), "%s", T("Target emulation speed while Fast-forward is held or latched."));
      int speed = m->settings.fast_forward_speed;
      ImGui::SetNextItemWidth(360);
      if (ImGui::SliderInt("##assist_fast_forward_speed", &speed, m->fast_forward_min, m->fast_forward_max, "%dx"))
        m->settings.fast_forward_speed = speed;
    }
    if (m->assist_bindings_offered) {
      ImGui::Dummy(ImVec2(0, 8));
      if (m->assist_action_count > 0 && m->assist_action_names) DrawAssistBindings(m, th);
    }
  }
  // EndChild is needed even when BeginChild returned false, unlike EndTable, which belongs inside
  // its if.
  ImGui::EndChild();
}

void draw_credits(LauncherModel *m, const LauncherTheme *th) {
  if (!m || !th) return;
  if (ImGui::BeginChild("credits_page", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
    eyebrow("CREDITS");
    const char *text = (m->credits_text && *m->credits_text) ? m->credits_text
                                                             : "Credits have not been supplied for this title.";
    WrappedColored(th->text, text);
  }
  ImGui::EndChild();
}

}  // namespace lui
