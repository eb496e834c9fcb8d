// ImGui renderer of the runtime menu: a window in the host's current ImGui frame, with a
// controller layout and a larger touch layout.
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "launcher/runtime_menu.h"

namespace {

// Draws the open menu as one centred ImGui window, rebuilt each frame from the state in
// VantorRuntimeUi. The layout call picks sizes and pane count first; the window then shows
// sections and items side by side, or one page at a time chosen by in_items. Clicks and hovers
// write section, item and in_items straight into that state, which also holds what controller
// input selects, and value changes go through the shared adjust and commit functions. The call has
// to come inside a host ImGui frame, after NewFrame and before Render.
ImVec4 Col(const LauncherRgba &c, float alpha_scale = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * alpha_scale); }

float Clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

void DrawItems(VantorRuntimeUi *ui, const VantorRuntimeUiImguiLayout &L) {
  const LauncherTheme &t = L.theme;
  const size_t count = vantor_runtime_ui_section_item_count(ui, ui->section);
  for (size_t i = 0; i < count; ++i) {
    const VantorRuntimeUiItem *item = vantor_runtime_ui_section_item(ui, ui->section, i);
    // Skipping before PushID keeps the ImGui ID stack balanced.
    if (!item) continue;
    ImGui::PushID(static_cast<int>(i));
    char value[128];
    vantor_runtime_ui_value_text(ui, item, value, sizeof value);
    const bool highlighted = ui->in_items && ui->item == i;
    // Held for the whole row, so BeginDisabled and EndDisabled stay paired even if a change made
    // below would alter the answer.
    const bool enabled = vantor_runtime_ui_item_enabled(ui, item) != 0;
    if (!enabled) ImGui::BeginDisabled();
    const bool has_desc = item->description && item->description[0];
    const float h = t.row_height + (has_desc ? t.gap_s : 0.0f);
    // Any kind outside the four named ones counts as a range and gets the - and + buttons.
    const bool is_range = item->kind != VANTOR_RUNTIME_UI_TOGGLE && item->kind != VANTOR_RUNTIME_UI_CHOICE &&
                          item->kind != VANTOR_RUNTIME_UI_ACTION && item->kind != VANTOR_RUNTIME_UI_TEXT;
    const float e = L.touch ? (0.9f * h > 76.0f ? 0.9f * h : 76.0f) : 38.0f;
    const float g = L.touch ? 12.0f : 6.0f;
    // Width kept free for the two buttons, so the value text ends gap_m to the left of them. In
    // the controller layout this is gap_s + 2 * 38 + 6, or gap_s + 82.
    const float reserved = is_range ? t.gap_s + 2.0f * e + g : 0.0f;
    const ImVec2 row_min = ImGui::GetCursorScreenPos();
    const float row_w = ImGui::GetContentRegionAvail().x;
    ImGuiSelectableFlags flags = 0;
    // Buttons and the edit field are placed on top of the selectable; without AllowOverlap the row
    // would take their hover and clicks.
    if (is_range || item->kind == VANTOR_RUNTIME_UI_TEXT) flags |= ImGuiSelectableFlags_AllowOverlap;
    if (ImGui::Selectable("##setting", highlighted, flags, ImVec2(0.0f, h))) {
      // adjust_current takes no item argument, so the selection must be written before the call. A
      // click on a range row only selects it, since its value changes through the buttons.
      ui->item = i;
      ui->in_items = 1;
      if (!is_range) vantor_runtime_ui_adjust_current(ui, +1, 1, 0);
    }
    if (ImGui::IsItemHovered()) {
      ui->item = i;
      ui->in_items = 1;
    }
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const ImVec4 secondary = Col(t.secondary_text);
    const ImVec4 label_col = enabled ? Col(t.text) : Col(t.secondary_text, 0.65f);
    // Draw-list text does not move the layout cursor, so the selectable alone sets the row's
    // height. GetColorU32 also applies the style alpha, which BeginDisabled lowers, so a disabled
    // label is faded further than 0.65.
    dl->AddText(ImVec2(row_min.x + t.gap_m, row_min.y + t.gap_s), ImGui::GetColorU32(label_col),
                item->label ? item->label : "");
    const bool editing = highlighted && item->kind == VANTOR_RUNTIME_UI_TEXT && ui->text_entry;
    if (!editing) {
      const float vw = ImGui::CalcTextSize(value).x;
      const ImVec4 vc = (highlighted && enabled) ? Col(t.caption) : secondary;
      dl->AddText(ImVec2(row_min.x + row_w - t.gap_m - reserved - vw, row_min.y + t.gap_s), ImGui::GetColorU32(vc),
                  value);
    }
    if (has_desc)
      dl->AddText(ImVec2(row_min.x + t.gap_m, row_min.y + t.gap_s + ImGui::GetTextLineHeight() + 2.0f),
                  ImGui::GetColorU32(secondary), item->description);
    if (editing && enabled) {
      // A touch row 1000 wide gives a field of 420; narrow rows stop at 240 and wide ones at 520.
      const float iw = L.touch ? Clampf(0.42f * row_w, 240.0f, 520.0f) : 200.0f;
      const float ih = L.touch ? (0.72f * h > ImGui::GetFrameHeight() ? 0.72f * h : ImGui::GetFrameHeight())
                               : ImGui::GetFrameHeight();
      ImGui::SetCursorScreenPos(ImVec2(row_min.x + row_w - t.gap_m - iw, row_min.y + (h - ih) * 0.5f));
      // Focus is requested only while no widget is active. Asking every frame would take it back
      // from a widget the user has just pressed.
      if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
      ImGui::SetNextItemWidth(iw);
      // Half of the spare height goes above the text and half below, which makes the input field
      // exactly ih tall.
      const float pad_y = (ih - ImGui::GetTextLineHeight()) * 0.5f;
      ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, pad_y > 0 ? pad_y : 0));
      const bool enter = ImGui::InputText("##edit", ui->text, sizeof ui->text,
                                          ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
      ImGui::PopStyleVar();
      if (enter) {
        // Enter ends the entry whatever the commit returns.
        vantor_runtime_ui_commit_text(ui, item, ui->text);
        ui->text_entry = 0;
      } else if (ImGui::IsKeyPressed(ImGuiKey_Escape) || (!ImGui::IsItemActive() && ImGui::IsAnyItemActive())) {
        // Escape, or another widget becoming active, ends the entry without a commit.
        ui->text_entry = 0;
      }
    }
    if (is_range && enabled) {
      const float bh = L.touch ? (0.72f * h > ImGui::GetFrameHeight() ? 0.72f * h : ImGui::GetFrameHeight())
                               : ImGui::GetFrameHeight();
      const float bx = row_min.x + row_w - t.gap_s - 2.0f * e - g;
      const float by = row_min.y + (h - bh) * 0.5f;
      ImGui::SetCursorScreenPos(ImVec2(bx, by));
      if (ImGui::Button("-", ImVec2(e, bh))) {
        // The pressed row becomes the current one first, because adjust_current changes the
        // current item.
        ui->item = i;
        ui->in_items = 1;
        vantor_runtime_ui_adjust_current(ui, -1, 1, 0);
      }
      ImGui::SetCursorScreenPos(ImVec2(bx + e + g, by));
      if (ImGui::Button("+", ImVec2(e, bh))) {
        ui->item = i;
        ui->in_items = 1;
        vantor_runtime_ui_adjust_current(ui, +1, 1, 0);
      }
    }
    // Back below the row: a dummy of the row's size keeps the layout as the selectable left it.
    ImGui::SetCursorScreenPos(row_min);
    ImGui::Dummy(ImVec2(row_w, h));
    if (!enabled) ImGui::EndDisabled();
    ImGui::PopID();
  }
}

// Lists the sections for both layouts. With enter_on_click a click opens the section's item page;
// without it a click only selects, as the items already stand beside the list. The pushed index
// keeps sections with equal names apart.
void SectionRows(VantorRuntimeUi *ui, const LauncherTheme &t, bool enter_on_click) {
  for (size_t s = 0; s < ui->section_count; ++s) {
    ImGui::PushID(static_cast<int>(s));
    if (ImGui::Selectable(ui->section_names[s], ui->section == s, 0, ImVec2(0.0f, t.row_height))) {
      if (enter_on_click)
        vantor_runtime_ui_enter_section(ui, s);
      else
        ui->section = s;
    }
    if (ImGui::IsItemHovered() && ui->section != s) {
      ui->section = s;
      // The old index counted within another section's list, so the selection restarts at the
      // first item.
      if (!enter_on_click) ui->item = 0;
    }
    ImGui::PopID();
  }
}

}  // namespace

extern "C" void vantor_runtime_ui_render_imgui(VantorRuntimeUi *ui) {
  if (!ui || !ui->open || !ImGui::GetCurrentContext()) return;
  ImGuiIO &io = ImGui::GetIO();
  const float dw = io.DisplaySize.x, dh = io.DisplaySize.y;
  if (dw <= 0.0f || dh <= 0.0f) return;
  VantorRuntimeUiImguiLayout L;
  vantor_runtime_ui_imgui_layout(ui, dw, dh, &L);
  const LauncherTheme &t = L.theme;
  const float m = dw < dh ? dw : dh;

  // The background list lies behind all ImGui windows, so this darkens the game but not the menu.
  ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(dw, dh), IM_COL32(0, 0, 0, 150));
  // Position and pivot are both the centre, and are set every frame so that the window follows a
  // display resize.
  ImGui::SetNextWindowPos(ImVec2(dw * 0.5f, dh * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(L.window_w, L.window_h), ImGuiCond_Always);

  // Counts the pushes, since the touch layout adds two: 5 or 7 variables are popped at the end.
  int vars = 0;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, t.rounding_large), ++vars;
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, t.rounding), ++vars;
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, t.rounding), ++vars;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(t.gap_l, t.gap_l)), ++vars;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(t.gap_s, t.gap_s)), ++vars;
  if (L.touch) {
    const float bar = 1.5f * t.gap_l > 30.0f ? 1.5f * t.gap_l : 30.0f;
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, bar), ++vars;
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, bar), ++vars;
  }
  int cols = 0;
  const auto push = [&](ImGuiCol c, ImVec4 v) {
    ImGui::PushStyleColor(c, v);
    ++cols;
  };
  push(ImGuiCol_Text, Col(t.text));
  push(ImGuiCol_TextDisabled, Col(t.secondary_text));
  push(ImGuiCol_WindowBg, Col(t.background, 0.98f));
  push(ImGuiCol_ChildBg, Col(t.surface_2, 0.96f));
  push(ImGuiCol_Border, Col(t.surface_high));
  push(ImGuiCol_Header, Col(t.control_hover));
  push(ImGuiCol_HeaderHovered, Col(t.surface_3));
  push(ImGuiCol_HeaderActive, Col(t.accent_dark));
  push(ImGuiCol_Button, Col(t.control));
  push(ImGuiCol_ButtonHovered, Col(t.control_hover));
  push(ImGuiCol_ButtonActive, Col(t.accent_dark));

  const ImGuiWindowFlags wflags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                  ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                  ImGuiWindowFlags_NoSavedSettings;
  if (ImGui::Begin("##vantor-runtime-ui", nullptr, wflags)) {
    if (L.touch) {
      // Text aims at 3.6% of the shorter display side, from 34 to 48 pixels. With a side of 1080
      // and a base of 16, 38.88 / 16 gives a scale of 2.43. The scale never drops below 1, and is
      // set before any text in the window is measured.
      const float base = t.font_size * io.FontGlobalScale * ImGui::GetStyle().FontScaleMain;
      const float want = Clampf(0.036f * m, 34.0f, 48.0f);
      ImGui::SetWindowFontScale(Clampf(base > 0.0f ? want / base : 1.0f, 1.0f, 4.0f));
    }
    const char *title = ui->desc.title ? ui->desc.title : "Settings";
    // Host strings are passed through "%s", so a percent sign in them is not read as a format.
    ImGui::TextColored(Col(t.caption), "%s", title);
    if (ui->desc.subtitle && ui->desc.subtitle[0]) {
      const float sw = ImGui::CalcTextSize(ui->desc.subtitle).x;
      ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - sw);
      ImGui::TextDisabled("%s", ui->desc.subtitle);
    }
    ImGui::Separator();
    const float f = t.row_height * 0.82f > ImGui::GetFrameHeight() ? t.row_height * 0.82f : ImGui::GetFrameHeight();
    // Height left for the panes once the separator and the footer row, with their spacing, are
    // taken off the bottom.
    const float content_h = L.touch ? ImGui::GetContentRegionAvail().y - (2.0f * t.gap_s + f)
                                    : ImGui::GetContentRegionAvail().y -
                                          (ImGui::GetTextLineHeightWithSpacing() + t.gap_l + 2.0f);
    if (L.two_panes) {
      // A touch window 1866 wide gives 373 to the section list; one of 1000 gets the minimum of
      // 280.
      const float left = L.touch ? Clampf(0.2f * L.window_w, 280.0f, 520.0f) : 190.0f;
      ImGui::BeginChild("##sections", ImVec2(left, content_h), ImGuiChildFlags_Borders);
      SectionRows(ui, t, false);
      ImGui::EndChild();
      ImGui::SameLine();
      ImGui::BeginChild("##items", ImVec2(0.0f, content_h), ImGuiChildFlags_Borders);
      // Tested after SectionRows, which may have just changed the section, so the new section's
      // items appear in the same frame. With no sections the pane stays empty.
      if (ui->section < ui->section_count) {
        ImGui::TextColored(Col(t.caption), "%s", ui->section_names[ui->section]);
        ImGui::Separator();
        DrawItems(ui, L);
      }
      ImGui::EndChild();
    } else {
      ImGui::BeginChild("##content", ImVec2(0.0f, content_h), ImGuiChildFlags_Borders);
      if (ui->in_items && ui->section < ui->section_count) {
        if (ImGui::SmallButton("< Back")) vantor_runtime_ui_leave_section(ui);
        ImGui::SameLine();
        ImGui::TextUnformatted(ui->section_names[ui->section]);
        ImGui::Separator();
        // Read again because the Back button above may have left the section during this frame.
        if (ui->in_items) DrawItems(ui, L);
      } else {
        SectionRows(ui, t, true);
      }
      ImGui::EndChild();
    }
    ImGui::Separator();
    if (L.touch) {
      ImGui::TextDisabled("Tap a section or setting");
    } else {
      ImGui::TextDisabled("%s  Select    %s  Back    D-pad / Arrows  Navigate",
                          ui->desc.select_label ? ui->desc.select_label : "Select",
                          ui->desc.back_label ? ui->desc.back_label : "Back");
    }
    if (ui->status_frames != 0) {
      ImGui::SameLine();
      ImGui::TextColored(Col(t.caption), "%s", ui->status_text);
      // The count is in drawn frames, not time: 120 lasts two seconds at 60 frames per second. The
      // software renderer lowers the same counter.
      ui->status_frames -= 1;
    }
    float bw = ImGui::CalcTextSize("Resume").x + 2.0f * t.gap_l;
    if (L.touch && bw < 320.0f) bw = 320.0f;
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - bw);
    // Closing here is fine in mid-frame, as only the End and Pop calls follow and none of them
    // reads the menu.
    if (ImGui::Button("Resume", ImVec2(bw, L.touch ? f : 0.0f))) vantor_runtime_ui_close(ui);
  }
  // ImGui requires End even when Begin returned false, so it stands outside the if.
  ImGui::End();
  ImGui::PopStyleColor(cols);
  ImGui::PopStyleVar(vars);
}
