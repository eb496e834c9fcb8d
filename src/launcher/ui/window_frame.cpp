// The launcher window's frame: the backdrop, the header with its page buttons, the body
// that draws the current view's page, the footer with "Skip launcher on boot" and PLAY (the
// start sequence), and the confirmation dialogs in their order.
#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_patch_cache.h"
#include "launcher/launcher_setup.h"
#include "launcher/ui/controls_helpers.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_ui_internal.h"
#include "launcher/vantor_launcher.h"

namespace launcher_ui {

// The tooltip of a disabled PLAY: why the game cannot start yet (the first reason that holds).
std::string play_disabled_tip(const LauncherModel *m) {
  // The buffer is local, and the return copies it into a std::string, so the caller may keep the
  // result. Texts longer than 127 bytes are cut by snprintf.
  char tip[128];
  const char *noun = lui::MediaNoun(m);
  // The order decides which reason is shown when several hold: a missing BIOS hides a missing
  // game, and a running job is named only once the BIOS, game and disc checks pass. The last
  // branch covers a PLAY disabled for any other reason.
  if (m->bios_required && !m->bios_ok)
    std::snprintf(tip, sizeof tip, "%s",
                  lui::T("Select a valid BIOS first (or Use OpenBIOS when this build allows it)."));
  else if (!m->rom_loaded || std::strcmp(m->rom_size_label, "--") == 0)
    std::snprintf(tip, sizeof tip, lui::T("Select a valid %s first"), noun);
  else if (m->profile && m->profile->disc_based && (m->disc_info.verify_state == 0 || m->disc_info.verify_state == 3))
    std::snprintf(tip, sizeof tip, lui::T("Select a verified %s first"), noun);
  else if (m->setup_job_running)
    std::snprintf(tip, sizeof tip, "%s", lui::T("Wait for the current setup job to finish"));
  else
    std::snprintf(tip, sizeof tip, lui::T("Select a valid %s first"), noun);
  return tip;
}

}  // namespace launcher_ui

namespace lui {

// ---- Window frame, header, footer -----------------------------------------------------

bool neon_cta(const char *id, const char *label, ImVec2 size, bool enabled, bool play_icon) {
  // An invisible ImGui button takes the input and the look is painted over it with the draw list.
  // Returns true only on the frame an enabled button is activated.
  const LauncherTheme *th = g_th;
  // Taken before the button is submitted, because submitting it moves the cursor and the painting
  // below needs the original corner.
  const ImVec2 p = ImGui::GetCursorScreenPos();
  bool activated = false, hovered = false;
  if (enabled) {
    activated = ImGui::InvisibleButton(id, size);
    hovered = ImGui::IsItemHovered();
  } else {
    // An item is submitted in the disabled case too, so the layout keeps its space and the caller
    // can still ask whether the mouse is over it.
    ImGui::BeginDisabled();
    ImGui::InvisibleButton(id, size);
    ImGui::EndDisabled();
  }
  const bool focused = enabled && ImGui::IsItemFocused();
  const float glow = hovered ? 0.16f : 0.10f;
  const float r = th->rounding;
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const ImVec2 q(p.x + size.x, p.y + size.y);
  const ImVec2 ts = ImGui::CalcTextSize(label);
  // The icon takes 21 pixels, an 11-pixel triangle and a 10-pixel gap. Icon and label are centred
  // as one: in a 210-pixel button, a 40-pixel label makes 61 in total and starts 74.5 from the
  // left.
  const float total = ts.x + (play_icon ? 21.0f : 0.0f);
  float x = p.x + (size.x - total) / 2;
  const float cy = p.y + size.y / 2;
  if (!enabled) {
    // Disabled: a plain control without the accent and its glow, so it does not look pressable.
    dl->AddRectFilled(p, q, Col(th->control), r);
    dl->AddRect(p, q, Col(th->surface_high), r, 0, 1);
    const ImU32 dim = Col(th->secondary_text, 0.7f);
    if (play_icon) {
      dl->AddTriangleFilled(ImVec2(x, cy - 6.05f), ImVec2(x, cy + 6.05f), ImVec2(x + 11, cy), dim);
      x += 21;
    }
    dl->AddText(ImVec2(x, cy - ts.y / 2), dim, label);
    return false;
  }
  // Five rectangles are stacked from the widest to the narrowest, from 12 pixels out at 1/6 of the
  // glow to 4 pixels out at 5/6. Since they overlap, the halo grows stronger towards the button.
  const float grow[5] = {12, 10, 8, 6, 4};
  for (int k = 1; k <= 5; ++k) {
    const float g = grow[k - 1];
    dl->AddRectFilled(ImVec2(p.x - g, p.y - g), ImVec2(q.x + g, q.y + g), Col(th->accent, glow * k / 6), r + g);
  }
  dl->AddRectFilled(ImVec2(p.x - 2, p.y - 2), ImVec2(q.x + 2, q.y + 2), Col(th->accent, glow), r + 2);
  dl->AddRectFilled(p, q, Col(th->accent_dark), r);
  dl->PushClipRect(p, q, true);
  // Multi-colour rectangles have no rounding, so this one is inset by half the radius at the sides
  // and bottom to stay closer to the rounded shape. The dark accent drawn before it fills what is
  // left.
  dl->AddRectFilledMultiColor(ImVec2(p.x + r / 2, p.y), ImVec2(q.x - r / 2, q.y - r / 2), Col(th->accent),
                              Col(th->accent), Col(th->accent_dark), Col(th->accent_dark));
  dl->PopClipRect();
  dl->AddRect(p, q, Col(th->accent, hovered ? 0.9f : 0.5f), r, 0, 1);
  if (focused) dl->AddRect(ImVec2(p.x - 2, p.y - 2), ImVec2(q.x + 2, q.y + 2), Col(th->cyan), r + 2, 0, th->focus_width);
  const ImU32 white = Col(th->on_accent);
  if (play_icon) {
    dl->AddTriangleFilled(ImVec2(x, cy - 6.05f), ImVec2(x, cy + 6.05f), ImVec2(x + 11, cy), white);
    x += 21;
  }
  dl->AddText(ImVec2(x, cy - ts.y / 2), white, label);
  return activated && enabled;
}

void draw_header(LauncherModel *m, const LauncherTheme *th) {
  // The brand image, the title and the buttons on the right all place themselves from this height.
  const float top = ImGui::GetCursorPosY();
  if (g_brand.id && g_brand.width > 0) {
    ImVec2 box(44, 33);
    const LauncherSystemProfile *prof = m->profile;
    if (prof && prof->brand_image && *prof->brand_image && g_brand.height > 0)
      box = ImVec2(std::min(130.0f, 32.0f * g_brand.width / g_brand.height), 32);
    if (g_brand.height > 0) {
      const float s = std::min(box.x / g_brand.width, box.y / g_brand.height);
      const ImVec2 sz(g_brand.width * s, g_brand.height * s);
      // Expected height of the text block beside the image: the title at 1.55 scale, the item
      // spacing and one normal line. The image is centred against it before the text is drawn, so
      // a change of the title scale belongs here too.
      const float block = 1.55f * ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y +
                          ImGui::GetTextLineHeight();
      ImGui::SetCursorPosY(top + (block - sz.y) / 2);
      ImGui::Image(TexId(g_brand), sz);
    } else {
      ImGui::Dummy(box);
    }
    ImGui::SameLine(0, 12);
    // The image was shifted down to centre it, so the title goes back to the saved top.
    ImGui::SetCursorPosY(top);
  }
  ImGui::BeginGroup();
  ImGui::SetWindowFontScale(1.55f);
  ImGui::TextUnformatted(m->title ? m->title : "");
  // The font scale belongs to the window and would otherwise carry over to everything drawn after
  // the title.
  ImGui::SetWindowFontScale(1.0f);
  if (g_wordmark.id) {
    ImGui::Dummy(ImVec2(0, 2));
    if (g_wordmark.height > 0) image_fit_centered(g_wordmark, 240, 20, 240);
    else ImGui::Dummy(ImVec2(240, 20));
  } else if (m->console_name && *m->console_name) {
    ImGui::TextColored(V4(th->secondary_text), "%s", m->console_name);
  }
  ImGui::EndGroup();
  // The right-hand controls place the cursor freely, so the position under the title is saved here
  // and restored before the rule is drawn.
  const ImVec2 after = ImGui::GetCursorPos();
  const float right = ImGui::GetWindowContentRegionMax().x;
  if (m->view == LAUNCHER_VIEW_HOME) {
    struct Btn {
      const char *label;
      int view;
    };
    // Holds the four possible entries. A further button needs a larger array.
    Btn btns[4];
    int n = 0;
    btns[n++] = {"Settings", LAUNCHER_VIEW_SETTINGS};
    if (m->mods_provider) btns[n++] = {"Mods", LAUNCHER_VIEW_MODS};
    if (m->assist_tools_offered) btns[n++] = {"Assist Tools", LAUNCHER_VIEW_ASSIST};
    if (m->credits_text && *m->credits_text) btns[n++] = {"Credits", LAUNCHER_VIEW_CREDITS};
    // Right-aligned by the number of buttons actually offered: four take 4 * 110 + 3 * 6 = 458
    // pixels.
    ImGui::SetCursorPos(ImVec2(right - (n * 110 + (n - 1) * 6), top + 6));
    for (int i = 0; i < n; ++i) {
      if (i) ImGui::SameLine(0, 6);
      // The header is drawn before the body, and the body reads m->view afterwards, so a change of
      // page made here can show in the same frame.
      if (ImGui::Button(T(btns[i].label), ImVec2(110, 34))) launcher_model_set_view(m, btns[i].view);
    }
  } else if (m->view != LAUNCHER_VIEW_LOBBY) {
    draw_netplay_name_button(m, th, right, top);
    ImGui::SetCursorPos(ImVec2(right - 110, top + 6));
    if (ImGui::Button(T("< Back"), ImVec2(110, 34))) {
      const int v = m->view;
      // Back leads one step up from the lobby browser and the sign-in page, and home from the
      // other pages. The lobby itself gets no Back button, only the summary of its mods.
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
  // Corners run clockwise from the top left, so l, r, r, l fades the rule from left to right.
  dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 2), l, r, r, l);
  const float grow[3] = {6, 4, 2};
  const float alpha[3] = {1.0f / 60, 1.0f / 30, 0.05f};
  // The glow spans only the left half of the rule, where the rule is brightest.
  for (int i = 0; i < 3; ++i)
    dl->AddRectFilled(ImVec2(p.x - grow[i], p.y - grow[i]), ImVec2(p.x + w / 2 + grow[i], p.y + 2 + grow[i]),
                      Col(th->caption, alpha[i]), grow[i]);
  ImGui::Dummy(ImVec2(0, 12));
}

// Why the last PLAY could not start the game (the mods provider could not save the mod
// settings): a dialog shows it over whatever page PLAY was pressed on until the player
// closes it. Empty when there is nothing to show.
char s_play_failure[256] = "";

// Steps run in a fixed order and each failure returns before the result is set, so
// LAUNCHER_RESULT_PLAY means that the patch was prepared and that the mods provider, if it has a
// commit, accepted it.
void StartSequence(LauncherModel *m, bool bios_blocked) {
  if (bios_blocked) {
    launcher_model_bios_play_prompt(m);
    return;
  }
  // Comes before the commit, which is handed the effective ROM path. On failure the mods page
  // opens only if a patch is supported and enabled.
  if (!launcher_model_prepare_rom_patch(m)) {
    if (m->rom_patch_supported && m->settings.rom_patch_enabled) launcher_model_set_view(m, LAUNCHER_VIEW_MODS);
    return;
  }
  const VantorLauncherCModsProvider *p = m->mods_provider;
  if (p && p->commit) {
    if (!p->commit(p->user_data, launcher_model_effective_rom_path(m))) {
      mod_note_error(m);
      // The status is copied after mod_note_error, so the dialog keeps its own text even if
      // mods_status changes later.
      copy_str(s_play_failure, sizeof s_play_failure, m->mods_status);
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
  // The row of buttons starts below the 1.5-pixel rule and a gap of 22.25. All footer items share
  // this height.
  const float row_top = ImGui::GetCursorPosY() + 1.5f + 22.25f;
  const float left = ImGui::GetCursorPosX();
  const float right = ImGui::GetWindowContentRegionMax().x;
  if (m->view == LAUNCHER_VIEW_SETTINGS && launcher_model_can_restore_defaults(m)) {
    ImGui::SetCursorPos(ImVec2(left, row_top + 6));
    if (ImGui::Button(T("Restore Defaults"), ImVec2(150, 34))) launcher_model_request_restore_defaults(m);
  } else if (m->view == LAUNCHER_VIEW_HOME) {
    ImGui::SetCursorPos(ImVec2(left, row_top + (46 - ImGui::GetFrameHeight()) / 2));
    // The checkbox edits a local copy. The setting itself is not written here; a click only asks
    // the model for the change, which can then go through the confirmation dialog.
    bool skip = m->settings.skip_launcher != 0;
    if (ImGui::Checkbox(T("Skip launcher on boot"), &skip)) launcher_model_request_skip_toggle(m);
  }
  // A true result means the netplay footer has taken over the row, so neither NETPLAY nor PLAY is
  // drawn.
  if (draw_netplay_footer(m, th, left, right, row_top)) return;
  if (m->view == LAUNCHER_VIEW_LOBBY_BROWSER || m->view == LAUNCHER_VIEW_LOBBY) return;
  const ImGuiIO &io = ImGui::GetIO();
  // The shortcut is ignored while text is typed, an item is active or any popup is open, so
  // Backspace still edits a field and a dialog keeps its own keys. Holding a key does not repeat
  // it.
  const bool focus_keys = !io.WantTextInput && !ImGui::IsAnyItemActive() &&
                          !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) &&
                          (ImGui::IsKeyPressed(ImGuiKey_GamepadFaceRight, false) ||
                           ImGui::IsKeyPressed(ImGuiKey_GamepadStart, false) ||
                           ImGui::IsKeyPressed(ImGuiKey_Backspace, false));
  if (focus_keys) {
    ImGui::SetWindowFocus();  // the footer's window takes the focus from the page's panels
    // Gives the focus to the next widget submitted, which is NETPLAY where that button is drawn
    // and PLAY otherwise. A widget added in between would take it instead.
    ImGui::SetKeyboardFocusHere();
    ImGui::SetNavCursorVisible(true);  // the ring shows, and Space or Enter then presses it
  }
  // The comparison relies on the order of the view constants: every view up to
  // LAUNCHER_VIEW_CONTROLLER gets this button, so a new constant placed before it would too.
  if (m->netplay_enabled && m->view <= LAUNCHER_VIEW_CONTROLLER) {
    // Leaves room for the 210-pixel PLAY button and a 12-pixel gap to its right.
    ImGui::SetCursorPos(ImVec2(right - 210 - 12 - 170, row_top));
    if (ImGui::Button(T("NETPLAY"), ImVec2(170, 46))) launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY_MODE);
  }
  if (m->view == LAUNCHER_VIEW_NETPLAY_MODE) return;
  ImGui::SetCursorPos(ImVec2(right - 210, row_top));
  const bool bios_blocked = launcher_model_bios_blocks_play(m);
  // A BIOS block leaves PLAY pressable on purpose: the press then opens the BIOS prompt through
  // StartSequence and does not launch.
  const bool enabled = launcher_model_can_launch(m) || bios_blocked;
  if (neon_cta("##play", T("PLAY"), ImVec2(210, 46), enabled, true)) StartSequence(m, bios_blocked);
  if (!enabled) {
    if (ImGui::IsItemClicked() && m->setup_wizard_available) m->setup_wizard_open = 1;
    // ImGui reports no hover for a disabled item without this flag, and the tooltip is wanted
    // exactly then.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", launcher_ui::play_disabled_tip(m).c_str());
  }
  // Acts on the last item submitted, so it has to follow the PLAY button with no other item in
  // between.
  ImGui::SetItemDefaultFocus();
}

// A modal popup driven by a request flag: opened (centred on the main viewport) on the
// frame its request holds, closed on any frame the request is found clear.
bool BeginFlagModal(const char *name, bool requested, ImGuiWindowFlags flags) {
  // Opening once is enough, as ImGui keeps the popup open. The position is set only on that frame,
  // so the user can move the dialog afterwards unless the flags forbid it.
  if (requested && !ImGui::IsPopupOpen(name)) {
    ImGui::OpenPopup(name);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  }
  if (!ImGui::BeginPopupModal(name, nullptr, flags)) return false;
  // The popup was still open although its request has been cleared elsewhere. It is closed and
  // ended here, so a caller calls EndPopup only after a true result.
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
  // Wrapped to 460 pixels, or to the window less a margin when that is narrower.
  const float wrap = std::min(460.0f, ImGui::GetMainViewport()->Size.x - 80.0f);
  // The wrap position is measured from the window's edge, not from the cursor, so the cursor's
  // offset is added.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(200.0f, wrap));
  ImGui::TextUnformatted(T(text));
  ImGui::PopTextWrapPos();
  if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) pressed = 1;
  ImGui::SameLine();
  if (ImGui::Button(T(ok_label), ImVec2(ok_w, 0))) pressed = 2;
  // This closes only the popup. The caller must also clear its request flag, or BeginFlagModal
  // opens the dialog again on the next frame.
  if (pressed) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  return pressed;
}

void draw_dialogs(LauncherModel *m, const LauncherTheme *th) {
  // Built-in file browser: re-centred every frame, 720 wide, height to contents.
  if (!g_picker.inline_mode) {
    // The title is also the popup's id, so g_picker.kind should stay the same while the browser is
    // open. ImGui does not show the part after "##".
    const char *title = g_picker.kind == kPickBios        ? "Select BIOS file##builtin"
                        : g_picker.kind == kPickToolchain ? "Select toolchain zip##builtin"
                                                          : "Select game file##builtin";
    if (g_picker.open) {
      // These settings apply to the next window begun, so they are given only when the browser is
      // about to be drawn and must come right before it.
      ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
      ImGui::SetNextWindowSize(ImVec2(720, 0));
    }
    if (BeginFlagModal(title, g_picker.open, ImGuiWindowFlags_NoMove)) {
      draw_builtin_rom_picker_contents(m, th, true);
      ImGui::EndPopup();
    }
  }
  const std::string skip_text = launcher_ui::skip_launcher_text(m);
  // The switches act on the frame a button is pressed, and a result of 0 falls to the default.
  // Handing the answer to the model leaves it in charge of the request flag.
  switch (ConfirmModal("Skip the launcher on boot?", m->skip_confirm_open != 0, skip_text.c_str(), "Skip on Boot",
                       140)) {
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
  char reset_text[160];
  // The player number doubles as the request flag, with 0 meaning no request. The text is built
  // every frame but shown only while the number is set.
  std::snprintf(reset_text, sizeof reset_text,
                "This puts every key and button of player %d back to the game's defaults.",
                m->binds_reset_confirm_player);
  switch (ConfirmModal("Reset controls to defaults?", m->binds_reset_confirm_player != 0, reset_text,
                       "Reset to Defaults", 150)) {
    case 1: launcher_binds_cancel_reset(m); break;
    case 2: launcher_binds_confirm_reset(m); break;
    default: break;
  }
  // The message text is its own request flag: StartSequence fills it and OK empties it. As the
  // footer runs before the dialogs, a failed PLAY can show its reason in the same frame.
  if (BeginFlagModal("Cannot start the game", s_play_failure[0] != '\0')) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
    ImGui::TextColored(V4(th->amber), "%s", s_play_failure);
    ImGui::TextColored(V4(th->secondary_text), "%s", T("Your choices are kept; press PLAY to try again."));
    ImGui::PopTextWrapPos();
    if (ImGui::Button(T("OK"), ImVec2(120, 0))) {
      s_play_failure[0] = '\0';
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
  // The backdrop is two gradients that meet at 42% of the height. Both have the surface colour
  // there, so no seam shows.
  const float mid = o.y + s.y * 0.42f;
  bg->AddRectFilledMultiColor(o, ImVec2(o.x + s.x, mid), Col(th->background), Col(th->background), Col(th->surface),
                              Col(th->surface));
  bg->AddRectFilledMultiColor(ImVec2(o.x, mid), ImVec2(o.x + s.x, o.y + s.y), Col(th->surface), Col(th->surface),
                              Col(th->background), Col(th->background));
  // A tint over the top 90 pixels that fades from 10% of the accent to nothing.
  bg->AddRectFilledMultiColor(o, ImVec2(o.x + s.x, o.y + 90), Col(th->accent, 0.1f), Col(th->accent, 0.1f),
                              Col(th->accent, 0.0f), Col(th->accent, 0.0f));
  if (th->scanlines) {
    // Lines one pixel high on every third row. The foreground list is drawn over all windows, so
    // they cover the pages as well as the backdrop.
    ImDrawList *fg = ImGui::GetForegroundDrawList();
    for (float y = o.y; y < o.y + s.y; y += 3)
      fg->AddRectFilled(ImVec2(o.x, y), ImVec2(o.x + s.x, y + 1), Col(th->scanline));
  }
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  // The window covers the whole viewport and must stay transparent, or it would hide the backdrop
  // on the background list.
  ImGui::SetNextWindowBgAlpha(0.0f);
  ImGui::Begin("##launcher", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus);
  // Runs before the header and the body look at m->view, so both work from the same synchronised
  // state.
  lobby_page_sync(m);
  draw_header(m, th);
  // Keeps 92 pixels for the footer, whose rule, gap and buttons take 1.5 + 22.25 + 46 = 69.75
  // before spacing. The body keeps at least 80 even in a very low window.
  const float body_h = std::max(80.0f, ImGui::GetContentRegionAvail().y - 92);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  if (ImGui::BeginChild("body", ImVec2(0, body_h))) {
    // The body itself was begun with a transparent background. From here on, child panels of the
    // pages get the surface_2 colour, until the pop after the switch.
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
  // ImGui requires EndChild even when BeginChild returned false, so it stands outside the if,
  // together with the pop of the outer colour.
  ImGui::EndChild();
  ImGui::PopStyleColor();
  draw_footer(m, th);
  // Drawn last, so a request raised by the page or the footer can open its dialog in this frame.
  draw_dialogs(m, th);
  ImGui::End();
}
}  // namespace lui
