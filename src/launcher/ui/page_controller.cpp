// The launcher's controller configuration view: input source, pad profiles and deadzone,
// transfer pak, mouse, motion, 3D camera, the bindings grids, light gun and assist
// shortcuts of the configured player.
//
// Sections:
//   Labels and grid rules
//   Profile queries and shared widgets
//   Rename dialog and profile buttons
//   Input source
//   Transfer pak, mouse and motion
//   3D camera
//   Bindings grids
//   Light gun and assist shortcuts
//   Page entry points
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_options.h"
#include "launcher/launcher_platform.h"
#include "launcher/ui/controls_helpers.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_ui_internal.h"
#include "launcher/vantor_launcher.h"

namespace launcher_ui {

// ---- Labels and grid rules ------------------------------------------------------------------

const char *settings_pad_button_label(int button) {
  // The range check keeps the cast inside SDL's enum; a number outside it ends up as the plain
  // word "button".
  const char *s = (button >= 0 && button < SDL_GAMEPAD_BUTTON_COUNT)
                      ? SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(button))
                      : nullptr;
  if (!s || !*s) return "button";
  // SDL names that have a more familiar short form on the page: "leftshoulder" is shown as "l1". A
  // name that is not in the table is returned as SDL gives it.
  static const struct {
    const char *sdl, *shown;
  } kRename[] = {{"back", "select"}, {"leftstick", "l3"}, {"rightstick", "r3"}, {"leftshoulder", "l1"},
                 {"rightshoulder", "r1"}};
  for (const auto &r : kRename)
    if (std::strcmp(s, r.sdl) == 0) return r.shown;
  return s;
}

// Turns a stored pad code into text. 1 to 99 is a button plus one, so 1 is "a"; 100 to 999 is an
// axis and a direction, so 101 is "leftx+"; from 1000 on the rest is a bit mask of buttons held
// together, so 1003 is "a + b". Zero, negative codes and an empty mask (1000) read "(unbound)".
void settings_pad_label(int code, char *out, size_t size) {
  if (!out || size == 0) return;
  std::string text;
  if (code >= 1 && code <= 99) {
    text = settings_pad_button_label(code - 1);
  } else if (code >= 100 && code <= 999) {
    // Two codes per axis, even for the negative and odd for the positive direction: 109 gives axis
    // 4 and "+". Numbers past SDL's last axis fall back to the word "axis".
    const int axis = (code - 100) / 2;
    const char *name = axis < SDL_GAMEPAD_AXIS_COUNT ? SDL_GetGamepadStringForAxis(static_cast<SDL_GamepadAxis>(axis))
                                                     : nullptr;
    text = (name && *name) ? name : "axis";
    text += (code & 1) ? '+' : '-';
  } else if (code >= 1000) {
    const uint32_t mask = static_cast<uint32_t>(code - 1000);
    for (int b = 0; b < 32; ++b) {
      if (!(mask & (1u << b))) continue;
      if (!text.empty()) text += " + ";
      text += settings_pad_button_label(b);
    }
    if (text.empty()) text = "(unbound)";
  } else {
    text = "(unbound)";
  }
  // A chord of many buttons can grow long, so it is cut to 47 bytes here; snprintf then cuts again
  // if the caller's buffer is smaller.
  if (text.size() > 47) text.resize(47);
  std::snprintf(out, size, "%s", text.c_str());
}

// A missing name, an empty one and the generic "Gamepad" are shown alike. The result is either a
// literal or the caller's own pointer, so it lives as long as the argument does.
const char *pad_display_name(const char *name) {
  return (!name || !*name || std::strcmp(name, "Gamepad") == 0) ? "Controller" : name;
}

// Gives the button for screen cell k, counted along the rows, from an order list that runs down
// the columns. With 3 columns, 2 rows and 6 buttons, cell 1 reads order[2] and cell 3 reads
// order[1]. Without a usable grid the cell number is the button; -1 means that there is no such
// cell.
int bind_grid_button(int k, int count, const int *order, int columns, int rows) {
  if (k < 0 || k >= count) return -1;
  // The grid counts only if it has exactly count cells; the index below then stays between 0 and
  // count - 1, within the entries the order list must provide.
  if (order && columns > 0 && rows > 0 && columns * rows == count) {
    const int idx = k / columns + (k % columns) * rows;
    return (idx >= 0 && idx < count) ? order[idx] : -1;
  }
  return k;
}

// The slider normally ends at 50, but a stored value above that widens it: 50 gives 50 and 60
// gives 100. The higher setting thus remains visible and adjustable.
int deadzone_slider_max(int deadzone) { return deadzone > 50 ? 100 : 50; }

}  // namespace launcher_ui

namespace lui {

namespace {

using launcher_ui::settings_pad_label;

// ---- Profile queries and shared widgets -----------------------------------------------------

const char *ProfileId(const LauncherModel *m) { return (m && m->profile && m->profile->id) ? m->profile->id : ""; }
// ProfileId gives an empty string for a missing model, profile or id, so these tests are simply
// false then and need no null checks around them.
bool IsPsx(const LauncherModel *m) { return std::strcmp(ProfileId(m), "psx") == 0; }
bool IsN64(const LauncherModel *m) { return std::strcmp(ProfileId(m), "n64") == 0; }
bool IsSnes(const LauncherModel *m) { return std::strcmp(ProfileId(m), "snes") == 0; }
// The profiles whose pad buttons can be bound in the general grid. PSX is not among them because
// DrawPsxBindings draws its own gamepad grid.
bool OffersPadBindings(const LauncherModel *m) {
  return IsSnes(m) || IsN64(m) || std::strcmp(ProfileId(m), "genesis") == 0;
}
// True when the player's source is a gamepad (2) with a stored GUID. It says nothing about the pad
// being connected, so saved profiles can be edited while it is unplugged.
bool GamepadWithGuid(const LauncherModel *m, int p) {
  return m->settings.input_source[p] == 2 && m->settings.pad_guid[p][0] != '\0';
}
// Prefers the profile's own name, then the launcher's general one, then "?". The result is never
// null, so callers pass it straight to ImGui's text and measuring functions.
const char *ButtonName(const LauncherModel *m, int i) {
  const LauncherSystemProfile *prof = m->profile;
  if (prof && i >= 0 && i < prof->button_count && prof->buttons[i].name) return prof->buttons[i].name;
  const char *n = launcher_button_name(i);
  return n ? n : "?";
}
double Now() { return ImGui::GetTime(); }

// Button on the accent colour while listening.
bool ListenButton(const char *label, bool listening, ImVec2 size) {
  // listening is a copy of the caller's state, so the push and the pop stay paired even though the
  // caller starts a capture once this returns true.
  if (listening) ImGui::PushStyleColor(ImGuiCol_Button, V4(g_th ? g_th->accent : LauncherRgba{}));
  const bool clicked = ImGui::Button(label, size);
  if (listening) ImGui::PopStyleColor();
  return clicked;
}

// Section child that grows with its content.
bool BeginSection(const char *id) {
  // ImGui wants an EndChild for every BeginChild, also when it returns false. Callers that leave
  // early therefore end the child first.
  return ImGui::BeginChild(id, ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
}

// Looks for the pad by instance id over the whole list before trying the GUID. Two controllers of
// one model can share a GUID, so the id picks the right one while it is known; 0 stands for no id.
const LauncherGamepadInfo *PadOfPlayer(const LauncherModel *m, int p) {
  for (int i = 0; i < g_pad_count; ++i)
    if (m->pad_instance_id[p] != 0 && static_cast<int>(g_pads[i].instance_id) == m->pad_instance_id[p]) return &g_pads[i];
  for (int i = 0; i < g_pad_count; ++i)
    if (m->settings.pad_guid[p][0] && std::strcmp(g_pads[i].guid, m->settings.pad_guid[p]) == 0) return &g_pads[i];
  return nullptr;
}

// ---- Rename dialog and profile buttons ------------------------------------------------------

// Rename dialog shared by the three pad profiles.
struct RenameDialog {
  // Used untranslated both as the window title and as the popup's ImGui id, so opening and drawing
  // must get the same text.
  const char *title;
  const char *prompt;
  const char *input_id;
};

// Has to run each frame the section is drawn, not just on the click: open is a one-time request
// that is cleared here, and the popup then lives on inside ImGui. buf must outlive the frame,
// which is why callers keep it static. player is passed on to rename as given, counted from 1 by
// the callers in this file.
void DrawRenameDialog(const RenameDialog &d, bool *open, char *buf, size_t cap, LauncherModel *m, int player,
                      void (*rename)(LauncherModel *, int, const char *)) {
  if (*open) {
    ImGui::OpenPopup(d.title);
    *open = false;
  }
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal(d.title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::TextUnformatted(T(d.prompt));
  ImGui::SetNextItemWidth(320);
  // Just on the frame the dialog appears; asking again on later frames would take the focus from
  // the buttons.
  if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
  const bool enter = ImGui::InputText(d.input_id, buf, cap, ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::Spacing();
  if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) ImGui::CloseCurrentPopup();
  ImGui::SameLine();
  ImGui::BeginDisabled(buf[0] == '\0');
  const bool ok = ImGui::Button(T("OK"), ImVec2(120, 0));
  ImGui::EndDisabled();
  // The disabled OK button does not cover the Enter key, so the empty name is tested here once
  // more. In that case the dialog stays open.
  if ((ok || enter) && buf[0] != '\0') {
    rename(m, player, buf);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// Places the next of `n` 130-wide buttons so the row ends 130 pixels left of the right edge
// when there is room.
void PlaceProfileButtons(int n) {
  const float right = ImGui::GetWindowContentRegionMax().x;
  // The left edge of the first button. With a right edge of 800, three buttons and a spacing of 8
  // it is 800 - 130 - 390 - 16 = 264, so the row ends at 670.
  const float want = right - 130.0f - n * 130.0f - (n - 1) * ImGui::GetStyle().ItemSpacing.x;
  // SameLine comes first because the cursor position read next must be the one after the previous
  // item. If the row already reaches past the wanted place, the button just follows on.
  ImGui::SameLine();
  if (want > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(want);
}

// The tooltip shows for an enabled button only, and a disabled one never returns true, so callers
// can act on the result without testing enabled again.
bool ProfileButton(const char *label, bool enabled, const char *tip) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(label, ImVec2(130, 0));
  ImGui::EndDisabled();
  if (enabled && tip && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tip);
  return clicked;
}

// ---- Input source ---------------------------------------------------------------------------

const char *const kSaveTip = "Store this controller's mapping, name and deadzone so it comes back next time it is selected";

// Source combo, profile buttons of the console in use and the deadzone slider. The save, rename
// and delete calls take a player number from 1 (p + 1), while the settings arrays and the
// launcher_model calls take the index p. The rename state is static because a dialog stays open
// over many frames, with a separate set for each console.
void DrawSourceSection(LauncherModel *m, const LauncherTheme *th, int p) {
  static bool s_snes_rename_open = false, s_n64_rename_open = false, s_rename_open = false;
  static char s_snes_rename_buf[64], s_n64_rename_buf[64], s_rename_buf[64];
  static double s_n64_saved_until = 0;
  // Runs ahead of the widgets because Rename copies pad_name into its edit buffer. It is asked
  // again on later frames for as long as the name stays empty.
  if (IsPsx(m) && GamepadWithGuid(m, p) && m->pad_name[p][0] == '\0') launcher_binds_hydrate_psx_pad_names(m);
  if (!BeginSection("cfg_src")) {
    ImGui::EndChild();
    return;
  }
  ImGui::TextColored(V4(th->caption), "%s %d", T("CONTROLLER - PLAYER"), p + 1);
  ImGui::Spacing();
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(V4(th->secondary_text), "%s", T("Input source"));
  ImGui::SameLine(0, th->gap_m);
  ImGui::SetNextItemWidth(200);
  if (ImGui::BeginCombo("##csrc", launcher_model_player_src_label(m, p))) {
    draw_source_selectables(m, p);
    ImGui::EndCombo();
  }
  // Read after the combo, so a pad picked in it on this frame already decides whether the profile
  // buttons are enabled.
  const bool pad_ok = GamepadWithGuid(m, p);
  if (IsSnes(m)) {
    PlaceProfileButtons(3);
    if (ProfileButton(T("Save Profile"), pad_ok, T(kSaveTip))) launcher_binds_save_snes_gamepad(m, p + 1);
    ImGui::SameLine();
    if (ProfileButton(T("Rename"), pad_ok, nullptr)) {
      copy_str(s_snes_rename_buf, sizeof s_snes_rename_buf, m->pad_name[p]);
      s_snes_rename_open = true;
    }
    ImGui::SameLine();
    if (ProfileButton(T("Delete Profile"), pad_ok,
                      T("Forget this controller's saved profile. The mapping in use is not changed.")))
      launcher_binds_delete_snes_gamepad(m, p + 1);
    DrawRenameDialog({"Rename Controller", "Display name for this controller:", "##snes_rename_pad"},
                     &s_snes_rename_open, s_snes_rename_buf, sizeof s_snes_rename_buf, m, p + 1,
                     launcher_binds_rename_snes_gamepad);
  } else if (IsN64(m)) {
    PlaceProfileButtons(3);
    if (ProfileButton(T("Save Profile"), pad_ok, T(kSaveTip))) {
      launcher_binds_save_n64_gamepad(m, p + 1);
      // ImGui time up to which the confirmation is shown: 2.5 seconds from the click, with later
      // saves starting the period again.
      s_n64_saved_until = Now() + 2.5;
    }
    ImGui::SameLine();
    if (ProfileButton(T("Rename Gamepad"), pad_ok, nullptr)) {
      copy_str(s_n64_rename_buf, sizeof s_n64_rename_buf, m->pad_name[p]);
      s_n64_rename_open = true;
    }
    ImGui::SameLine();
    if (ProfileButton(T("Delete Gamepad"), pad_ok, T("Forget this controller's saved mapping, name and deadzone.")))
      launcher_binds_delete_n64_gamepad(m, p + 1);
    if (Now() < s_n64_saved_until) ImGui::TextColored(V4(th->caption), "%s", T("Input Profile Saved!"));
    DrawRenameDialog({"Rename Gamepad", "Display name for this gamepad:", "##n64_rename_pad"}, &s_n64_rename_open,
                     s_n64_rename_buf, sizeof s_n64_rename_buf, m, p + 1, launcher_binds_rename_n64_gamepad);
  } else if (IsPsx(m)) {
    PlaceProfileButtons(2);
    if (ProfileButton(T("Rename Gamepad"), pad_ok, nullptr)) {
      copy_str(s_rename_buf, sizeof s_rename_buf, m->pad_name[p]);
      s_rename_open = true;
    }
    ImGui::SameLine();
    if (ProfileButton(T("Delete Gamepad"), pad_ok, nullptr)) launcher_binds_delete_psx_gamepad(m, p + 1);
    DrawRenameDialog({"Rename Gamepad", "Display name for this gamepad:", "##rename_pad"}, &s_rename_open,
                     s_rename_buf, sizeof s_rename_buf, m, p + 1, launcher_binds_rename_psx_gamepad);
  }
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(V4(th->secondary_text), "%s", T("Deadzone"));
  ImGui::SameLine(0, th->gap_m);
  const int dz_max = launcher_ui::deadzone_slider_max(m->settings.deadzone[p]);
  // A stored value outside the slider's range is shown at the nearest end.
  int dz = std::clamp(m->settings.deadzone[p], 0, dz_max);
  ImGui::SetNextItemWidth(240);
  // The model is written only when the user changes the slider, so a stored value shown clamped is
  // not overwritten by just opening the page. AlwaysClamp applies the range to numbers typed with
  // Ctrl+click too.
  if (ImGui::SliderInt("##dz", &dz, 0, dz_max, "%d%%", ImGuiSliderFlags_AlwaysClamp))
    launcher_model_set_deadzone(m, p, dz);
  ImGui::EndChild();
}

// ---- Transfer pak, mouse and motion ---------------------------------------------------------

void DrawTpakTile(LauncherModel *m, const LauncherTheme *th, int p) {
  eyebrow("TRANSFER PAK");
  bool on = launcher_model_tpak_enabled(m, p) != 0;
  // ImGui flips the local copy on a click while the model does the real toggle. The local is read
  // afresh on the next frame, so the box follows the model even if a toggle has no effect.
  if (ImGui::Checkbox(T("Transfer Pak inserted"), &on)) launcher_model_toggle_tpak(m, p);
  const char *rom = m->settings.tpak_rom_path[p];
  char shown[512];
  // A long path loses its beginning rather than its end, which keeps the file name in sight.
  ImGui::TextColored(V4(th->secondary_text), "%s",
                     rom[0] ? elide_left(rom, ImGui::GetContentRegionAvail().x, shown, sizeof shown) : T("No cartridge"));
}

void DrawMouseSection(LauncherModel *m, const LauncherTheme *th) {
  if (!BeginSection("cfg_mouse")) {
    ImGui::EndChild();
    return;
  }
  eyebrow("MOUSE");
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(V4(th->secondary_text), "%s", T("Sensitivity"));
  ImGui::SameLine(0, th->gap_m);
  float sens = m->settings.mouse_sensitivity;
  ImGui::SetNextItemWidth(200);
  if (ImGui::SliderFloat("##msens", &sens, 0.01f, 0.5f, "%.2f")) launcher_model_set_mouse_sensitivity(m, sens);
  bool ix = m->settings.mouse_invert_x != 0, iy = m->settings.mouse_invert_y != 0;
  if (ImGui::Checkbox(T("Invert X"), &ix)) launcher_model_toggle_mouse_invert_x(m);
  ImGui::SameLine();
  if (ImGui::Checkbox(T("Invert Y"), &iy)) launcher_model_toggle_mouse_invert_y(m);
  static const char *const kRows[3] = {"Left click", "Right click", "Middle click"};
  const int count = m->profile ? m->profile->button_count : 0;
  for (int b = 0; b < 3; ++b) {
    // The three combos share the label "##mbtn", so the row number is what gives them separate
    // ids.
    ImGui::PushID(b);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(T(kRows[b]));
    ImGui::SameLine(120);
    const int cur = m->settings.mouse_binds[b];
    ImGui::SetNextItemWidth(200);
    // A bind outside the profile's buttons counts as none, for instance button 14 kept in the
    // settings under a profile with 12. Without a profile the count is 0 and "None" is the sole
    // entry.
    if (ImGui::BeginCombo("##mbtn", (cur < 0 || cur >= count) ? "None" : ButtonName(m, cur))) {
      if (ImGui::Selectable("None", cur < 0 || cur >= count)) launcher_model_set_mouse_bind(m, b, -1);
      for (int i = 0; i < count; ++i) {
        ImGui::PushID(i);
        if (ImGui::Selectable(ButtonName(m, i), cur == i)) launcher_model_set_mouse_bind(m, b, i);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::PopID();
  }
  ImGui::EndChild();
}

// Sensitivity slider and a live meter of what the sensor would produce. It reads player index 0
// throughout, and the page shows it for that player alone.
void DrawMotionSection(LauncherModel *m, const LauncherTheme *th) {
  if (!BeginSection("cfg_motion")) {
    ImGui::EndChild();
    return;
  }
  eyebrow("MOTION");
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(V4(th->secondary_text), "%s", T("Gyro sensitivity"));
  ImGui::SameLine(0, th->gap_m);
  float gs = m->settings.gyro_sensitivity;
  ImGui::SetNextItemWidth(200);
  if (ImGui::SliderFloat("##gyrosens", &gs, 0.25f, 4.0f, "%.2fx")) launcher_model_set_gyro_sensitivity(m, gs);
  // A pad is looked up just when the first player's source is a gamepad; otherwise the reading
  // stays 0 and the meter rests in the middle.
  const LauncherGamepadInfo *pad = m->settings.input_source[0] == 2 ? PadOfPlayer(m, 0) : nullptr;
  const float reading = (pad && pad->has_gyro) ? pad->gyro : 0.0f;
  // Sensor rate times 128 times the sensitivity, with the sign turned round. 2 rad/s at 1.5x gives
  // -384; at 1x the limit of 1536 is reached at 12 rad/s.
  float output = std::clamp(-128.0f * reading * m->settings.gyro_sensitivity, -1536.0f, 1536.0f);
  if (output == 0.0f) output = 0.0f;  // no "-0" in the readout
  if (!pad) ImGui::TextUnformatted(T("No gyro controller detected"));
  else if (pad->has_gyro) ImGui::TextUnformatted(pad->name);
  else ImGui::TextUnformatted(T("Selected controller has no gyro sensor"));
  // At most 360 wide. The button and the frame use at least one pixel because ImGui asserts on an
  // item of zero size, which a very narrow window would otherwise ask for.
  const float w = std::min(ImGui::GetContentRegionAvail().x, 360.0f), h = 26.0f;
  const ImVec2 a = ImGui::GetCursorScreenPos(), b(a.x + std::max(w, 1.0f), a.y + h);
  // Reserves the meter's place in the layout; the draw list calls that follow paint over it and do
  // not move the cursor.
  ImGui::InvisibleButton("##gyro_meter", ImVec2(std::max(w, 1.0f), h));
  ImDrawList *dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, Col(th->control), th->rounding);
  dl->AddRect(a, b, Col(th->surface_high), th->rounding, 0, 1.0f);
  const float cx = (a.x + b.x) / 2;
  // Scale marks on both sides of the centre. The edge lies at 0.5 of the width, so 0.2 and 0.4
  // stand for 40 and 80 percent of full output, about 614 and 1229.
  for (float f : {0.2f, 0.4f})
    for (float sgn : {-1.0f, 1.0f}) {
      const float x = cx + sgn * f * w;
      dl->AddLine(ImVec2(x, a.y + 7), ImVec2(x, b.y - 7), Col(th->surface_high), 1.0f);
    }
  dl->AddLine(ImVec2(cx, a.y + 7), ImVec2(cx, b.y - 7), Col(th->secondary_text), 2.0f);
  // Full output reaches half the width from the centre: -384 on a 360 pixel meter puts the needle
  // 45 pixels to the left.
  const float nx = cx + w * output / 1536.0f / 2.0f;
  if (output != 0.0f)
    dl->AddRectFilled(ImVec2(std::min(cx, nx), a.y + 9), ImVec2(std::max(cx, nx), b.y - 9), Col(th->accent), 3.0f);
  // The needle is drawn even at rest; amber shows that the value does not come from a gyro, green
  // that it does.
  dl->AddLine(ImVec2(nx, a.y + 3), ImVec2(nx, b.y - 3), Col((pad && pad->has_gyro) ? th->green : th->amber), 3.0f);
  ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", static_cast<double>(output), static_cast<double>(reading));
  ImGui::PushStyleColor(ImGuiCol_Text, V4(th->secondary_text));
  ImGui::TextWrapped("%s", T("A compatible controller motion sensor is used automatically. Mouse drag remains "
                             "available as a fallback."));
  ImGui::PopStyleColor();
  ImGui::EndChild();
}

// ---- 3D camera ------------------------------------------------------------------------------

bool CameraFeatureEnabled(const LauncherModel *m) {
  // One enabled feature with camera controls is enough. A provider without both callbacks counts
  // as having none, and an entry that cannot be read is skipped rather than ending the search.
  const VantorLauncherCModsProvider *pv = m->mods_provider;
  if (!pv || !pv->feature_count || !pv->feature_get) return false;
  const int n = pv->feature_count(pv->user_data);
  for (int i = 0; i < n; ++i) {
    VantorLauncherCModFeature f{};
    if (pv->feature_get(pv->user_data, i, &f) && f.enabled && f.adds_camera_controls) return true;
  }
  return false;
}

void DrawCameraSection(LauncherModel *m, const LauncherTheme *th) {
  // The position in this list is the action index used for camera_label and for the capture, so
  // reordering the texts would attach them to other bindings.
  static const char *const kActions[12] = {"Look up",   "Look down",      "Look left",     "Look right",
                                           "Roll left", "Roll right",     "Zoom in",       "Zoom out",
                                           "Sprites smaller", "Sprites larger", "Reset camera", "Toggle camera"};
  // Display text only: the gamepad column has no button and starts no capture. It must keep the
  // order and length of the action list.
  static const char *const kPadDefaults[12] = {"Right stick up", "Right stick down", "Right stick left",
                                               "Right stick right", "-", "-", "-", "-", "-", "-", "-", "-"};
  // Brings the labels up to date before the table reads them, so a key bound since the last frame
  // shows at once.
  launcher_binds_refresh_camera(m);
  if (!BeginSection("cfg_camera")) {
    ImGui::EndChild();
    return;
  }
  eyebrow("3D CAMERA");
  ImGui::PushStyleColor(ImGuiCol_Text, V4(th->secondary_text));
  ImGui::TextWrapped("%s", T("Active while the enabled Voxel mod is running. Right-stick look is the gamepad default; "
                             "keyboard actions use the numpad."));
  ImGui::PopStyleColor();
  if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
    ImGui::TableSetupColumn(T("Action"), ImGuiTableColumnFlags_WidthStretch, 1.2f);
    ImGui::TableSetupColumn(T("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn(T("Gamepad default"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableHeadersRow();
    for (int i = 0; i < 12; ++i) {
      // Several rows can carry the same button text, such as "(unbound)"; the row number keeps
      // their ids apart.
      ImGui::PushID(i);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(T(kActions[i]));
      ImGui::TableNextColumn();
      // The camera has its own capture flag and index, separate from the capture fields that the
      // binding grids and the assist shortcuts share.
      const bool listening = m->camera_capture_active && m->camera_capture_index == i;
      const char *label = m->camera_label[i][0] ? m->camera_label[i] : "(unbound)";
      if (ListenButton(listening ? "[ press a key... ]" : label, listening, ImVec2(-1, 0)))
        launcher_model_begin_camera_capture(m, i);
      ImGui::TableNextColumn();
      ImGui::TextColored(V4(th->secondary_text), "%s", T(kPadDefaults[i]));
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (ImGui::Button(T("Reset Camera Bindings"))) launcher_binds_reset_camera(m);
  if (m->camera_capture_active)
    ImGui::TextColored(V4(th->amber), "%s", T("Listening... (Esc cancels, Backspace unbinds)"));
  ImGui::EndChild();
}

// ---- Bindings grids -------------------------------------------------------------------------

// Bindings grid of every profile but the PSX one.
void DrawGeneralBindings(LauncherModel *m, const LauncherTheme *th, int p) {
  // The sequence position is the next button to ask for, not the one being asked; -1 means idle.
  // The player is remembered as well, so the sequence advances only while that player's page is
  // shown.
  static int s_automap_i = -1, s_automap_player = -1;
  // In this mode there is one key per button, and the texts are made here from the codes in the
  // settings instead of being read from the model's label arrays.
  const bool app_mode = m->assist_bindings_offered != 0;
  const int keys = app_mode ? 1 : std::max(1, m->profile ? m->profile->key_slots : 1);
  launcher_binds_refresh(m);
  // A game that offers no input sources reads the keyboard alone: keys only.
  const bool pad_capable = (app_mode || OffersPadBindings(m)) && m->offer_input_sources;
  // Only the source number decides, without a stored GUID, unlike the PSX grid, which goes by
  // GamepadWithGuid.
  const bool pad_grid = pad_capable && m->settings.input_source[p] == 2;
  ImGui::TextColored(V4(th->caption), pad_capable ? "INPUT BINDINGS - PLAYER %d" : "KEYBOARD BINDINGS - PLAYER %d",
                     p + 1);
  if (!m->offer_input_sources) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(V4(th->secondary_text), "%s", T("This game is played from the keyboard: bind its buttons to keys."));
    ImGui::PopTextWrapPos();
  }
  const int count = std::clamp(launcher_model_active_button_count(m, p), 0, 24);
  float label_w = 70;
  // The name column fits the longest button name plus 20 pixels, and is 70 wide at least, so the
  // key buttons line up in every cell.
  for (int i = 0; i < count; ++i) label_w = std::max(label_w, ImGui::CalcTextSize(ButtonName(m, i)).x + 20);
  const bool two = keys >= 2 && !pad_grid;
  float button_w = two ? 118.0f : 160.0f;
  // Name, button, 16 pixels of margin and, with two keys, a 6 pixel gap and the second button.
  // With 70 for the name that is 246 or 328, so a section 1000 wide holds 4 or 3 columns.
  float cell_w = label_w + button_w + 16 + (two ? 118 + 6 : 0);
  const LauncherSystemProfile *prof = m->profile;
  const int *order = prof ? prof->gamepad_bind_order : nullptr;
  const int gc = prof ? prof->bind_grid_columns : 0, gr = prof ? prof->bind_grid_rows : 0;
  const float avail = ImGui::GetContentRegionAvail().x;
  int columns;
  // A profile's grid keeps its column count whatever the width, as its order list makes sense for
  // that shape alone. Otherwise as many cells as fit are used, from 1 to 4.
  if (order && gc > 0 && gr > 0 && gc * gr == count) columns = gc;
  else columns = std::clamp(static_cast<int>(avail / cell_w), 1, 4);
  // A fixed grid in a narrow window: the key buttons narrow (to 64 at least) so that every
  // column stays inside the section.
  if (columns * cell_w > avail) {
    // What a column leaves for its buttons. At 900 wide, with 3 columns, two keys and a 70 pixel
    // name, that is 300 - 70 - 16 - 6 = 208, so 104 a button and a cell of exactly 300.
    const float fit = avail / static_cast<float>(columns) - label_w - 16 - (two ? 6 : 0);
    button_w = std::max(64.0f, two ? fit / 2 : fit);
    cell_w = label_w + button_w + 16 + (two ? button_w + 6 : 0);
  }
  const bool grid_order = order && gc > 0 && gr > 0 && gc * gr == count;
  // Translates a screen cell, while map_button below translates a step of the auto map. In an
  // ordered grid of several rows and columns, cell 1 is the top of the second column, but step 1
  // is the button under the first cell.
  auto button_at = [&](int k) { return launcher_ui::bind_grid_button(k, count, grid_order ? order : nullptr, gc, gr); };
  // Auto map goes down the grid order (one group after the other), else index order.
  auto map_button = [&](int i) { return (i < 0 || i >= count) ? -1 : (grid_order ? order[i] : i); };
  if (count > 0 && ImGui::BeginTable("binds", columns, ImGuiTableFlags_SizingFixedFit)) {
    for (int c = 0; c < columns; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, cell_w);
    for (int k = 0; k < count; ++k) {
      const int b = button_at(k);
      if (b < 0) continue;
      ImGui::TableNextColumn();
      // The id follows the button rather than the cell, so a button keeps it when the number of
      // columns changes with the window.
      ImGui::PushID(b);
      const float x0 = ImGui::GetCursorPosX();
      ImGui::AlignTextToFramePadding();
      ImGui::TextColored(V4(th->secondary_text), "%s", ButtonName(m, b));
      ImGui::SameLine();
      // The key buttons begin at the shared name width. The second value keeps 6 pixels after the
      // name: SameLine has already added the item spacing, so that is taken off again.
      ImGui::SetCursorPosX(std::max(x0 + label_w, ImGui::GetCursorPosX() + 6 - ImGui::GetStyle().ItemSpacing.x));
      char text[64];
      if (pad_grid) {
        ImGui::PushID("pad");
        // capture_index is shared by key, pad and assist captures. Without the other flags, the
        // button with the same number in another grid would light up too.
        const bool listening = m->capture_active && m->capture_is_pad && !m->capture_is_assist && m->capture_index == b;
        if (listening) copy_str(text, sizeof text, "[ press a button... ]");
        else if (app_mode) settings_pad_label(m->settings.pad_binds[p][b], text, sizeof text);
        else copy_str(text, sizeof text, m->pad_label[p][b][0] ? m->pad_label[p][b] : "(unbound)");
        if (ListenButton(text, listening, ImVec2(button_w, 0))) launcher_model_begin_pad_capture(m, b);
        ImGui::PopID();
      } else {
        for (int slot = 0; slot < (two ? 2 : 1); ++slot) {
          ImGui::PushID(slot);
          if (slot == 1) ImGui::SameLine(0, 6);
          // With a single key column the slot is not compared, so a capture for either slot marks
          // the one button there is.
          const bool listening = m->capture_active && !m->capture_is_pad && !m->capture_is_assist &&
                                 m->capture_index == b && (!two || m->capture_slot == slot);
          const char *lab = slot == 0 ? m->key_label[p][b] : m->key_label_alt[p][b];
          if (listening) copy_str(text, sizeof text, "[ press a key... ]");
          else if (app_mode) {
            // Scancodes below 1 mean no key. SDL returns an empty name for a code it has no name
            // for, and that is shown as "(unbound)" too.
            const int sc = m->settings.key_binds[p][b];
            const char *n = sc >= 1 ? SDL_GetScancodeName(static_cast<SDL_Scancode>(sc)) : "";
            copy_str(text, sizeof text, (sc >= 1 && n && *n) ? n : "(unbound)");
          } else copy_str(text, sizeof text, lab[0] ? lab : "(unbound)");
          if (ListenButton(text, listening, ImVec2(button_w, 0))) {
            if (two) launcher_model_begin_capture_slot(m, b, slot);
            else launcher_model_begin_capture(m, b);
          }
          ImGui::PopID();
        }
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  // A sequence started for another player does not count as running here: the button then offers a
  // new start, which takes the sequence over for this player.
  const bool running = s_automap_i >= 0 && s_automap_player == p;
  if (ImGui::Button(running ? T("Cancel Auto Map") : T("Auto Map All"))) {
    if (running) s_automap_i = s_automap_player = -1;
    else {
      s_automap_i = 0;
      s_automap_player = p;
    }
  }
  ImGui::SameLine();
  if (ImGui::Button(T("Reset to Defaults"))) launcher_binds_request_reset(m, p + 1);
  if (s_automap_i >= 0 && s_automap_player == p) {
    if (ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
      s_automap_i = s_automap_player = -1;
    } else {
      // The pad has to be let go between two steps, or the button still held from the last step
      // would be taken for the next one as well. The keyboard grid and a player without a
      // connected pad count as at rest.
      const bool at_rest = !pad_grid || m->pad_instance_id[p] == 0 ||
                           launcher_input_gamepad_at_rest(static_cast<uint32_t>(m->pad_instance_id[p]));
      // Advances one step on a frame where no capture is open. With 3 buttons, captures start at
      // positions 0, 1 and 2; the frame that finds position 3 has nothing left to ask and sets the
      // sequence idle.
      if (!m->capture_active && at_rest) {
        if (s_automap_i < count) {
          const int b = map_button(s_automap_i);
          if (pad_grid) launcher_model_begin_pad_capture(m, b);
          else launcher_model_begin_capture(m, b);
          ++s_automap_i;
        } else {
          s_automap_i = s_automap_player = -1;
        }
      }
      if (s_automap_i >= 0) {
        if (!m->capture_active && !at_rest) {
          ImGui::TextColored(V4(th->amber), "%s", T("Auto Map - release the controller to continue"));
        } else {
          // The position was already raised when the capture started, so it equals the step number
          // counted from 1, and the button asked for is one place before it. After the first start
          // this reads 1 and names position 0. The lower bound covers a sequence that has not
          // started its first capture yet.
          const int step = std::max(1, s_automap_i);
          ImGui::TextColored(V4(th->accent), "Auto Map %d/%d - press %s%s", step, count,
                             ButtonName(m, map_button(step - 1)), pad_grid ? " on the controller" : "");
        }
      }
    }
  }
  // The general hint is for single captures; while the auto map runs for this player, its own line
  // takes that place.
  if (!(s_automap_i >= 0 && s_automap_player == p) && m->capture_active)
    ImGui::TextColored(V4(th->amber), "%s", T("Listening... (Esc cancels, Backspace unbinds)"));
}

// Button numbers laid out down three columns of eight: the cell in row r and column c reads entry
// r + 8 * c, so the top row shows buttons 0, 6 and 8. Each number from 0 to 23 must occur once, or
// a button could not be bound.
constexpr int kPsxGamepadBindOrder[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4,
                                          20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

// The PSX grid shows pad bindings for a gamepad with a stored GUID and keyboard bindings
// otherwise. The keyboard side has a main and an alternate slot behind one button: left click for
// the main one, right click for the alternate. A single click ends a running Map All.
void DrawPsxBindings(LauncherModel *m, const LauncherTheme *th, int p) {
  // Two separate times, so the confirmation of a saved gamepad profile does not appear under the
  // keyboard grid after a change of source, or the other way round.
  static double s_profile_saved_until = 0, s_kb_profile_saved_until = 0;
  launcher_binds_refresh(m);
  const bool pad_grid = GamepadWithGuid(m, p);
  if (pad_grid) {
    ImGui::TextColored(V4(th->caption), "GAMEPAD BINDINGS - PLAYER %d", p + 1);
  } else {
    ImGui::TextColored(V4(th->caption), "KEYBOARD BINDINGS - PLAYER %d", p + 1);
    ImGui::SameLine(0, 0);
    ImGui::TextColored(V4(th->secondary_text), "%s", T("  (right-click a bind for an alternate)"));
  }
  float name_w = 90;
  for (int i = 0; i < 24; ++i) name_w = std::max(name_w, ImGui::CalcTextSize(ButtonName(m, i)).x + 20);
  const float col_w = 140 + name_w + 16;
  // Read once for the whole frame; the single captures and Map All both use it to decide whether a
  // release must come first. No connected pad counts as at rest.
  const bool pad_at_rest = m->pad_instance_id[p] == 0 ||
                           launcher_input_gamepad_at_rest(static_cast<uint32_t>(m->pad_instance_id[p]));
  // A different table id for each grid keeps ImGui's stored table state of one from being applied
  // to the other.
  if (ImGui::BeginTable(pad_grid ? "psx_pad_binds" : "psx_key_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
    for (int c = 0; c < 3; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, col_w);
    for (int r = 0; r < 8; ++r) {
      ImGui::TableNextRow();
      for (int c = 0; c < 3; ++c) {
        const int b = kPsxGamepadBindOrder[r + 8 * c];
        ImGui::TableNextColumn();
        ImGui::PushID(b);
        const float x0 = ImGui::GetCursorPosX();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(ButtonName(m, b));
        ImGui::SameLine();
        ImGui::SetCursorPosX(std::max(x0 + name_w, ImGui::GetCursorPosX()));
        if (pad_grid) {
          const bool listening = m->capture_active && m->capture_is_pad && !m->capture_is_assist && m->capture_index == b;
          const char *text = listening ? (m->capture_wait_release ? "[ release button... ]" : "[ press a button... ]")
                                       : (m->pad_label[p][b][0] ? m->pad_label[p][b] : "(unbound)");
          if (ListenButton(text, listening, ImVec2(140, 0))) {
            // Cleared before the capture begins, so that this click binds one button and the
            // sequence does not carry on from it.
            m->map_all_active = 0;
            launcher_model_begin_pad_capture(m, b);
            // If something on the pad is held as the capture opens, it would be bound immediately.
            // The flag asks for a release first and changes the button's text to say so; it is set
            // only when a capture really started.
            if (m->capture_active && !pad_at_rest) m->capture_wait_release = 1;
          }
        } else {
          // Either slot lights up the same button, as the alternate has none of its own; the text
          // tells which of the two is being asked for.
          const bool cap = m->capture_active && !m->capture_is_pad && !m->capture_is_assist && m->capture_index == b;
          const char *text = cap ? (m->capture_slot == 1 ? "[ press an alt... ]" : "[ press a key... ]")
                                 : (m->key_label[p][b][0] ? m->key_label[p][b] : "(unbound)");
          if (ListenButton(text, cap, ImVec2(140, 0))) {
            m->map_all_active = 0;
            launcher_model_begin_capture_slot(m, b, 0);
          }
          // ImGui's button reacts to the left mouse button, so the right click is tested by hand
          // on release. The test refers to the last item and has to stay right behind the button.
          if (ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
            m->map_all_active = 0;
            launcher_model_begin_capture_slot(m, b, 1);
          }
          const char *alt = m->key_label_alt[p][b];
          // The label array may hold the word "(unbound)" as well as an empty text; both mean that
          // there is no alternate.
          const bool has_alt = alt[0] && std::strcmp(alt, "(unbound)") != 0;
          if (has_alt && !cap) {
            // A small dot in the button's upper right corner marks an alternate, since its name
            // appears in the tooltip alone. It is left out during a capture.
            const ImVec2 mx = ImGui::GetItemRectMax(), mn = ImGui::GetItemRectMin();
            ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(mx.x - 6, mn.y + 6), 2.5f, Col(th->caption));
          }
          if (ImGui::IsItemHovered()) {
            if (has_alt) ImGui::SetTooltip("Alternate: %s\nRight-click to rebind it (key or mouse button)", alt);
            else ImGui::SetTooltip("%s", T("No alternate bound\nRight-click to set one (key or mouse button)"));
          }
        }
        ImGui::PopID();
      }
    }
    ImGui::EndTable();
  }
  if (ImGui::Button(T("Map All Bindings"))) {
    launcher_model_begin_map_all(m);
    // The same release rule as for a single capture, applied to the first button of the sequence.
    if (pad_grid && m->capture_active && !pad_at_rest) m->capture_wait_release = 1;
  }
  ImGui::SameLine();
  if (ImGui::Button(T("Reset to Defaults"))) launcher_binds_request_reset(m, p + 1);
  ImGui::SameLine();
  // Starts the 120 wide button 240 from the right edge, so it ends 120 short of it: with an edge
  // at 800 it covers 560 to 680. In a narrow window it follows the previous button instead.
  const float right = ImGui::GetWindowContentRegionMax().x - 120 - 120;
  if (right > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(right);
  if (ImGui::Button(T("Save Profile"), ImVec2(120, 0))) {
    // Saves the side that is on screen: the gamepad's profile when the pad grid is shown,
    // otherwise the keyboard's.
    if (pad_grid) {
      launcher_binds_save_psx_gamepad(m, p + 1);
      s_profile_saved_until = Now() + 2.5;
    } else {
      launcher_binds_save_psx_keyboard(m, p + 1);
      s_kb_profile_saved_until = Now() + 2.5;
    }
  }
  const char *seq = m->map_all_active ? " \xE2\x80\x94 Map All" : "";
  const int ci = m->capture_index;
  // The index can lie outside the 24 buttons, for example when nothing is being captured, so it is
  // checked before a name is looked up.
  const char *target = (ci >= 0 && ci < 24) ? ButtonName(m, ci) : "?";
  // Assist captures are left out of both branches, because their section prints its own hint and
  // their index is not a button number.
  if (m->capture_active && !m->capture_is_assist && m->capture_is_pad) {
    if (m->capture_wait_release)
      ImGui::TextColored(V4(th->amber), "Release Button (Esc cancels, Backspace unbinds)%s", seq);
    else
      ImGui::TextColored(V4(th->amber), "Map an input to %s (Esc cancels, Backspace unbinds)%s", target, seq);
  } else if (m->capture_active && !m->capture_is_assist) {
    ImGui::TextColored(V4(th->amber), "Map %s to %s (Esc cancels, Backspace unbinds)%s",
                       m->capture_slot == 1 ? "an alternate key / mouse button" : "a key", target, seq);
  }
  if (Now() < (pad_grid ? s_profile_saved_until : s_kb_profile_saved_until))
    ImGui::TextColored(V4(th->caption), "%s", T("Input Profile Saved!"));
}

// ---- Light gun and assist shortcuts ---------------------------------------------------------

void DrawZapperSection(LauncherModel *m, const LauncherTheme *th) {
  if (!BeginSection("cfg_zapper")) {
    ImGui::EndChild();
    return;
  }
  ImGui::TextColored(V4(th->accent), "%s", T("ZAPPER (LIGHT GUN)"));
  ImGui::TextColored(V4(th->secondary_text), "%s", T("The mouse is the Zapper: move to aim, left-click to fire."));
  ImGui::Dummy(ImVec2(0, 4));
  bool aim = m->zapper_mouse_aim != 0, cross = m->zapper_crosshair != 0;
  // The two switches are independent here: the crosshair can be changed whether or not the mouse
  // aims.
  if (ImGui::Checkbox(T("Mouse acts as the Zapper"), &aim)) launcher_model_toggle_zapper_mouse(m);
  if (ImGui::Checkbox(T("Show crosshair (hides the OS cursor)"), &cross)) launcher_model_toggle_zapper_crosshair(m);
  ImGui::EndChild();
}

// Shortcut table with one key and one pad binding per action. The two sets of headings differ, but
// the rows, the settings and the captures behind them are the same with and without the assist
// tools.
void DrawAssistSection(LauncherModel *m, const LauncherTheme *th) {
  if (!BeginSection("cfg_assist_binds")) {
    ImGui::EndChild();
    return;
  }
  const bool tools = m->assist_tools_offered != 0;
  ImGui::TextColored(V4(th->caption), "%s", tools ? T("ASSIST SHORTCUTS") : T("HOST SHORTCUTS"));
  ImGui::SameLine();
  ImGui::TextColored(V4(th->secondary_text), "%s",
                     tools ? T("(global; requires Assist Tools)") : T("(keyboard and controller)"));
  // At most eight rows are drawn, whatever count the app reports; the rows index the shortcut
  // settings directly.
  const int n = std::min(m->assist_action_count, 8);
  if (ImGui::BeginTable("controller_assist_binds", 3, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
    ImGui::TableSetupColumn(T("Action"), ImGuiTableColumnFlags_WidthStretch, 1.1f);
    ImGui::TableSetupColumn(T("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn(T("Controller"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableHeadersRow();
    for (int i = 0; i < n; ++i) {
      ImGui::PushID(i);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(m->assist_action_names[i] ? m->assist_action_names[i] : "");
      ImGui::TableNextColumn();
      // The index is an action number here. capture_is_assist tells it apart from a button of the
      // grids with the same number, and capture_is_pad tells the two columns apart.
      const bool key_cap = m->capture_active && m->capture_is_assist && !m->capture_is_pad && m->capture_index == i;
      const int sc = m->settings.assist_keys[i];
      const char *kn = sc >= 1 ? SDL_GetScancodeName(static_cast<SDL_Scancode>(sc)) : nullptr;
      char kt[64];
      copy_str(kt, sizeof kt, key_cap ? "[ key... ]" : (sc < 1 ? "(unbound)" : (kn ? kn : "")));
      // Key and pad buttons in a row may show the same text, "(unbound)" for instance, so each
      // gets an id scope by column.
      ImGui::PushID("key");
      if (ListenButton(kt, key_cap, ImVec2(-1, 0))) launcher_model_begin_assist_capture(m, i, 0);
      ImGui::PopID();
      ImGui::TableNextColumn();
      const bool pad_cap = m->capture_active && m->capture_is_assist && m->capture_is_pad && m->capture_index == i;
      char pt[64];
      if (pad_cap) copy_str(pt, sizeof pt, "[ button... ]");
      else settings_pad_label(m->settings.assist_pad_binds[i], pt, sizeof pt);
      ImGui::PushID("pad");
      // The last argument picks the device: 1 for the pad, 0 for the keyboard as in the column
      // before.
      if (ListenButton(pt, pad_cap, ImVec2(-1, 0))) launcher_model_begin_assist_capture(m, i, 1);
      ImGui::PopID();
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (m->capture_active && m->capture_is_assist)
    ImGui::TextColored(V4(th->amber), "%s", T("Listening... (Esc cancels, Backspace unbinds)"));
  ImGui::EndChild();
}

}  // namespace

// ---- Page entry points ----------------------------------------------------------------------

void draw_source_selectables(LauncherModel *m, int player) {
  // Fills a combo that the caller has already opened. Fixed sources come first, then one list of
  // pads gathered from saved profiles, the player's stored pad and the connected ones. Choosing an
  // entry sets the source first and then brings the bindings of the console in use up to date.
  if (!m) return;
  const int p = std::clamp(player, 0, 7);
  const int src = m->settings.input_source[p];
  const bool psx = IsPsx(m);
  // A game that offers no input sources reads the keyboard alone: only the keyboard is offered.
  const bool sources = m->offer_input_sources != 0;
  if (sources && ImGui::Selectable(T("None"), src == 0)) {
    launcher_model_set_source(m, p, 0, 0, nullptr, nullptr);
    if (psx) launcher_binds_refresh(m);
  }
  // Just the first player can add the mouse. Both entries stand for source 1 and differ in
  // mouse_enabled, so the tick has to test the two together.
  if (p == 0 && m->offer_mouse_source) {
    if (ImGui::Selectable(T("Keyboard + Mouse"), src == 1 && m->settings.mouse_enabled)) launcher_model_set_mouse_source(m, 1);
    if (ImGui::Selectable(T("Keyboard"), src == 1 && !m->settings.mouse_enabled)) launcher_model_set_mouse_source(m, 0);
  } else if (ImGui::Selectable(T("Keyboard"), src == 1)) {
    launcher_model_set_source(m, p, 1, 0, nullptr, nullptr);
    if (psx) launcher_binds_refresh(m);
  }
  if (!sources) return;
  struct Entry {
    char guid[40];
    char name[64];
    uint32_t instance;
    bool connected;
  };
  std::vector<Entry> entries;
  auto listed = [&](const char *guid) {
    for (const Entry &e : entries)
      if (std::strcmp(e.guid, guid) == 0) return true;
    return false;
  };
  // A GUID is listed once and the first call wins, so the order of the calls below decides which
  // name is shown. Pads without a GUID are left out, and the list stops at 32.
  auto add = [&](const char *guid, const char *name, uint32_t instance, bool connected) {
    if (!guid || !*guid || entries.size() >= 32 || listed(guid)) return;
    Entry e{};
    copy_str(e.guid, sizeof e.guid, guid);
    copy_str(e.name, sizeof e.name, launcher_ui::pad_display_name(name));
    e.instance = instance;
    e.connected = connected;
    entries.push_back(e);
  };
  auto connected_pad = [&](const char *guid) -> const LauncherGamepadInfo * {
    for (int i = 0; i < g_pad_count; ++i)
      if (g_pads[i].guid[0] && std::strcmp(g_pads[i].guid, guid) == 0) return &g_pads[i];
    return nullptr;
  };
  // PSX also lists controllers with a saved profile that are not plugged in, so they can be chosen
  // and set up beforehand. They come first, which lets a saved name win over the one the device
  // reports.
  if (psx) {
    const int known = launcher_binds_psx_known_count(m);
    for (int i = 0; i < known && entries.size() < 32; ++i) {
      char guid[40] = "", name[64] = "";
      if (!launcher_binds_psx_known_at(m, i, guid, sizeof guid, name, sizeof name)) continue;
      const LauncherGamepadInfo *pad = connected_pad(guid);
      const char *shown = name;
      // A name the user gave is kept. Otherwise the connected device's own name replaces the saved
      // one, unless it is empty or just "Gamepad", which would tell less.
      if (pad && !launcher_binds_psx_name_is_custom(m, guid) && pad->name[0] && std::strcmp(pad->name, "Gamepad") != 0)
        shown = pad->name;
      add(guid, shown, pad ? pad->instance_id : 0, pad != nullptr);
    }
    // The player's current pad is added even if it is neither saved nor connected, so that the
    // combo still has a row for the present choice.
    if (GamepadWithGuid(m, p)) {
      const LauncherGamepadInfo *pad = connected_pad(m->settings.pad_guid[p]);
      add(m->settings.pad_guid[p], launcher_model_player_src_label(m, p), static_cast<uint32_t>(m->pad_instance_id[p]),
          pad != nullptr);
    }
  }
  // For PSX this adds just the pads not listed yet; for the other consoles it is the whole list.
  for (int i = 0; i < g_pad_count; ++i) add(g_pads[i].guid, g_pads[i].name, g_pads[i].instance_id, true);
  const int visible = launcher_model_visible_player_count(m);
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry &e = entries[i];
    bool taken = false;
    // A pad used by another visible player is greyed out. Players beyond the visible count do not
    // hold on to theirs, even if the settings still name one.
    for (int q = 0; q < visible && q < 8; ++q)
      if (q != p && GamepadWithGuid(m, q) && std::strcmp(m->settings.pad_guid[q], e.guid) == 0) taken = true;
    char label[128];
    if (e.connected) std::snprintf(label, sizeof label, "%s", e.name);
    else std::snprintf(label, sizeof label, "%s %s", e.name, T("(disconnected)"));
    ImGui::PushID(static_cast<int>(i));
    ImGui::BeginDisabled(taken);
    const bool sel = src == 2 && std::strcmp(m->settings.pad_guid[p], e.guid) == 0;
    if (ImGui::Selectable(label, sel)) {
      // The source must be stored before the profile calls, which are given just the model and the
      // player. Note the different counting: the PSX call takes the index p, the SNES call the
      // number p + 1. For N64 no profile is applied here; the labels are refreshed.
      launcher_model_set_source(m, p, 2, e.instance, e.name, e.guid);
      if (psx) {
        launcher_binds_apply_psx_pad_profile(m, p);
        launcher_binds_refresh(m);
      } else if (IsN64(m)) {
        launcher_binds_refresh(m);
      } else if (IsSnes(m)) {
        launcher_binds_apply_snes_pad_profile(m, p + 1);
        launcher_binds_refresh(m);
      }
    }
    ImGui::EndDisabled();
    ImGui::PopID();
  }
  // A disabled row stands in for the empty list, so the user sees that pads were looked for and
  // none was found.
  if (entries.empty()) {
    ImGui::BeginDisabled();
    ImGui::Selectable(T("(no gamepad connected)"), false);
    ImGui::EndDisabled();
  }
}

// Draws the sections from top to bottom, each under its own condition. Mouse, motion and camera
// settings are not kept per player, so they appear for a keyboard player or for the first player
// only.
void draw_controller_config_view(LauncherModel *m, const LauncherTheme *th) {
  if (!m || !th) return;
  // config_player indexes arrays of eight players throughout this page, so it is brought into
  // range once here.
  const int p = std::clamp(m->config_player, 0, 7);
  // A keyboard-only game has no source, pad profile or deadzone to choose: the bindings
  // section says so and the page begins with it.
  if (m->offer_input_sources) DrawSourceSection(m, th, p);
  // Only the first four players can have a pak, and of those only the ports the game reports: with
  // two ports, players 0 and 1 get the tile.
  if (p < m->tpak_port_count && p < 4) {
    if (BeginSection("cfg_tpak")) DrawTpakTile(m, th, p);
    ImGui::EndChild();
  }
  if (m->offer_mouse_source && m->settings.input_source[p] == 1) DrawMouseSection(m, th);
  if (p == 0 && m->offer_gyro) DrawMotionSection(m, th);
  if (p == 0 && CameraFeatureEnabled(m)) DrawCameraSection(m, th);
  // Leaves the light gun and assist sections out too, not just the grid.
  if (m->bindings_hidden) return;
  if (BeginSection("cfg_binds")) {
    if (IsPsx(m)) DrawPsxBindings(m, th, p);
    else DrawGeneralBindings(m, th, p);
    // The answer to the last key pressed for a button: when it is new, the page scrolls so
    // that it is in sight however small the window.
    static std::string s_notice_seen;
    if (m->bind_notice[0]) {
      ImGui::PushTextWrapPos(0.0f);
      ImGui::TextColored(V4(th->amber), "%s", m->bind_notice);
      ImGui::PopTextWrapPos();
      // Scrolls to the notice, the last item drawn, only when its text has changed. Doing so on
      // every frame would pull the page back whenever the user scrolls away.
      if (s_notice_seen != m->bind_notice) ImGui::ScrollToItem(ImGuiScrollFlags_KeepVisibleEdgeY);
    }
    // Stored even when the notice is empty, so the same text coming up again after it was cleared
    // counts as new.
    s_notice_seen = m->bind_notice;
  }
  ImGui::EndChild();
  if (m->offer_zapper) DrawZapperSection(m, th);
  // Both the count and the name list are needed, because DrawAssistSection indexes the list
  // without testing it.
  if (m->assist_action_count >= 1 && m->assist_action_names) DrawAssistSection(m, th);
}

void panel_controller_config_draw(LauncherModel *m, const LauncherTheme *th) { draw_controller_config_view(m, th); }

void draw_controller_page(LauncherModel *m, const LauncherTheme *th) {
  // Without a profile the list is null. The view is drawn only if Present finds the row, that is,
  // if the profile lists this panel and it is available for the model; otherwise the page stays
  // empty.
  const char *const *list = m->profile ? m->profile->controller_panels : nullptr;
  if (const LauncherPanelEntry *row = Present(m, list, "controller_config")) row->draw(m, th);
}

}  // namespace lui
