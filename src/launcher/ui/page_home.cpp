// The launcher's home page (the dashboard): the game panel with its verdict and save row,
// the controller tiles, the identity, save (memory cards) and transfer pak panels, and the
// page layout that places the profile's panels in one or two columns.
#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_disc.h"
#include "launcher/launcher_memcard.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_options.h"
#include "launcher/launcher_password.h"
#include "launcher/launcher_patch_cache.h"
#include "launcher/launcher_platform.h"
#include "launcher/ui/controls_helpers.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_ui_internal.h"

namespace lui {

// Redraws the dashboard from the LauncherModel each frame: draw_home looks up the profile's panel
// entries, picks a layout by width and calls their draw functions. Those take just the model and
// the theme, so the layout passes its choice of filled or natural height through two global flags,
// which must be set right before the draw call. Clicks go back as launcher_model_* calls, a file
// picker request or a stored transfer pak slot, and the result shows when the model is read again.
// Little else survives a frame: the measured height under the art and the password draft.
bool g_game_fill_h = false;
// Raised by draw_home around the save panel in its many-player layout. panel_save_draw also lowers
// it on both of its ways out, so a later draw without the flag returns to natural height.
bool g_save_fill_h = false;

// ---- Dashboard panels -----------------------------------------------------------------


void DrawCartridgeFallback(const LauncherTheme *th, float w, float art_h) {
  // Draw-list calls do not move the layout cursor. The caller has to reserve the same w by art_h
  // area with a Dummy afterwards, or the next row lands on top of the drawing.
  ImDrawList *dl = ImGui::GetWindowDrawList();
  // Keeps the body upright: at w 370 and art_h 300 it is 216 wide and starts 77 in from the left.
  // A narrow panel limits it to w instead.
  const float bw = std::min(w, 0.72f * art_h);
  const ImVec2 cur = ImGui::GetCursorScreenPos();
  const ImVec2 p0(cur.x + (w - bw) / 2, cur.y), p1(p0.x + bw, p0.y + art_h);
  dl->AddRectFilled(p0, p1, Col(th->surface_3), 6);
  dl->AddRect(p0, p1, Col(th->surface_high), 4, 0, 1);
  const float cw = 0.52f * bw, ch = 1.04f * cw;
  const ImVec2 b0(p0.x + (bw - cw) / 2, p0.y + (art_h - ch) / 2), b1(b0.x + cw, b0.y + ch);
  dl->AddRectFilled(b0, b1, Col(th->accent_dark), 0.1f * cw);
  // The strips start at these fractions of the label's width and are 0.12 wide, which leaves 0.12
  // between them and 0.2 at either side. They straddle the label's top edge.
  for (float f : {0.2f, 0.44f, 0.68f})
    dl->AddRectFilled(ImVec2(b0.x + f * cw, b0.y - 0.05f * ch), ImVec2(b0.x + f * cw + 0.12f * cw, b0.y + 0.1f * ch),
                      Col(th->accent), 0.03f * cw);
  dl->AddRectFilled(ImVec2(b0.x + 0.16f * cw, b0.y + 0.3f * ch), ImVec2(b1.x - 0.16f * cw, b1.y - 0.16f * ch),
                    Col(th->surface_2), 0.04f * cw);
}

// Declared ahead because the game panel calls it before its definition further down.
void draw_save_row(LauncherModel *m, const LauncherTheme *th);

// Stacks art, verdict, file details, browse button, patch offer and save rows in one child window.
// The art is the elastic part: its height is settled first, from an estimate or from the height
// the other rows took in the previous frame.
void panel_game_draw(LauncherModel *m, const LauncherTheme *th) {
  ImGuiChildFlags flags = ImGuiChildFlags_Borders;
  // Without the fill flag the child grows to fit its rows. With it, the zero size makes the child
  // take all the height left in its parent, so the art has to be fitted to what remains.
  if (!g_game_fill_h) flags |= ImGuiChildFlags_AutoResizeY;
  if (ImGui::BeginChild("game", ImVec2(0, 0), flags)) {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float w = avail.x, h = avail.y;
    const bool disc = m->profile && m->profile->disc_based;
    // Estimated height of all that sits under the art, built up from the optional blocks below.
    // Two discs and a save path give 318 + 62 + 96 = 476, so a height of 800 leaves 324 for the
    // art. A new row under the art needs its share added here.
    float reserve = disc ? 318.0f : 198.0f;
    if (m->disc_count >= 2) reserve += 62;
    if (m->save_path_set) reserve += 96;
    if (m->password_record_path || m->password_text_path) reserve += 96;
    if (m->msu1_patch_pending) reserve += 198;
    // The rows under the art as the last frame drew them (the reserve above before the first):
    // when the panel fills its column, the art gives way so that they all stay in sight, the
    // browse button and the verdict's reason above all; it is left out when too little is left.
    static float s_below_art = -1;
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    float art_h = std::clamp(h - reserve, 248.0f, 368.0f);
    // The measured height can only shrink the art. With h 600, 330 below and a spacing of 8 it
    // gets 600 - 330 - 16 - 10 = 244. The two spacings and the 10 are the gap that follows the
    // art, which lies above the measured part. A row that appears or goes is taken into account
    // one frame later.
    if (g_game_fill_h && s_below_art >= 0) art_h = std::min(art_h, h - s_below_art - 2 * spacing - 10);
    // art_h can drop under zero in a short window, so this test must come before any drawing that
    // uses it.
    const bool art = art_h >= 48;
    float aw = 0, ah = art_h;
    if (!art) {
      ah = 0;
    } else if (TextureUsable(g_boxart)) {
      // Scales to the full height first and falls back to the full width when that is too wide. A
      // 400 by 300 picture at art_h 300 in a 370 wide panel ends up 370 by 277.5.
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
      // Reserves the height really drawn, which may be less than art_h after the width limit, so
      // the rows below move up with it.
      ImGui::Dummy(ImVec2(w, ah));
    } else {
      DrawCartridgeFallback(th, w, art_h);
      ImGui::Dummy(ImVec2(w, art_h));
    }
    if (art) ImGui::Dummy(ImVec2(0, 10));
    // Start of the measured part. It is taken after the art and its gap, so the measurement does
    // not depend on the art's own size and cannot feed back into it.
    const float below_top = ImGui::GetCursorPosY();
    if (disc) {
      draw_verdict_block(m, th, w);
    } else {
      const bool verified = launcher_model_rom_verified(m);
      char line[64];
      if (verified) std::snprintf(line, sizeof line, T("%s verified"), MediaNoun(m));
      else if (m->rom_loaded) std::snprintf(line, sizeof line, T("%s not recognized"), MediaNoun(m));
      else std::snprintf(line, sizeof line, T("No %s loaded"), MediaNoun(m));
      const float lh = ImGui::GetTextLineHeight();
      // Counts the mark as one line height wide, plus the 6 pixel gap and the text. The row is
      // centred only when it fits; otherwise the offset would be negative and push it out on the
      // left.
      const float lw = lh + 6 + ImGui::CalcTextSize(line).x;
      if ((w - lw) / 2 > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (w - lw) / 2);
      state_mark(verified, th);
      ImGui::SameLine(0, 6);
      ImGui::TextColored(V4(verified ? th->green : th->amber), "%s", line);
      // The refusal text belongs to a file that was loaded but not verified, so it is held back in
      // the other two cases.
      if (m->rom_loaded && !verified && m->rom_refusal[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, V4(th->amber));
        ImGui::TextWrapped("%s", m->rom_refusal);
        ImGui::PopStyleColor();
      }
    }
    ImGui::Dummy(ImVec2(0, 10));
    if (ImGui::BeginTable("meta", 2, ImGuiTableFlags_SizingStretchProp)) {
      ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
      ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
      // Disc games get their region from the checklist in draw_verdict_block, so the row is left
      // out here.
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
    // disc_selected counts from zero and the label from one: selection 0 reads as disc 1. A
    // negative selection falls through to the label without a number.
    if (m->disc_count >= 2 && m->disc_selected + 1 > 0)
      std::snprintf(label, sizeof label, "%s %s %d", T("Browse For"), MediaNoun(m), m->disc_selected + 1);
    else std::snprintf(label, sizeof label, "%s %s", T("Browse For"), MediaNoun(m));
    // strncat's limit counts the characters to append, not the buffer size, hence the subtraction
    // of the text already there and of the terminator. A 40 character label in 48 bytes leaves
    // room for 7.
    if (m->sbi_pair_callback) std::strncat(label, " / SBI", sizeof label - std::strlen(label) - 1);
    if (ImGui::Button(label, ImVec2(w, 34))) {
      char title[96];
      if (m->disc_count >= 2) std::snprintf(title, sizeof title, "Select %s %d", MediaNoun(m), m->disc_selected + 1);
      else std::snprintf(title, sizeof title, "Select %s%s", MediaNoun(m), m->sbi_pair_callback ? " / SBI" : "");
      const LauncherSystemProfile *p = m->profile;
      const bool pats = p && p->rom_pattern_count > 0;
      // Hands over the request with the kPickGame tag and gets no path back here, unlike the save
      // and memory card buttons, which receive a path in a local buffer. A profile without
      // patterns passes null and a count of zero.
      request_file_picker(m, kPickGame, title, pats ? p->rom_patterns : nullptr, pats ? p->rom_pattern_count : 0,
                          pats ? p->rom_pattern_desc : nullptr, false);
    }
    if (m->prepare_status[0]) {
      ImGui::PushStyleColor(ImGuiCol_Text, V4(th->amber));
      ImGui::TextWrapped("%s", m->prepare_status);
      ImGui::PopStyleColor();
    }
    if (m->msu1_patch_pending) {
      ImGui::Dummy(ImVec2(0, 10));
      // These two colours also style the child's frame, so they are pushed before BeginChild and
      // popped after EndChild, whether or not the child's contents were drawn.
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
        // ImGui adds an item spacing after the previous item and another after the spacer. Taking
        // one off here makes the gap 8 plus a single spacing; the same trick is used for the other
        // small gaps on the page.
        ImGui::Dummy(ImVec2(0, 8 - ImGui::GetStyle().ItemSpacing.y));
        const float bw = ImGui::GetContentRegionAvail().x;
        if (ImGui::Button(T("Patch ROM"), ImVec2(bw, 32))) launcher_model_apply_msu1_patch(m);
        ImGui::Dummy(ImVec2(0, 4 - ImGui::GetStyle().ItemSpacing.y));
        if (ImGui::Button(T("Skip (Play Unpatched)"), ImVec2(bw, 32))) launcher_model_skip_msu1_patch(m);
      }
      ImGui::EndChild();
      ImGui::PopStyleColor(2);
    }
    // Must match the conditions under which draw_save_row draws something, or the divider would
    // stand alone or the rows would go missing.
    if (m->save_path_set || m->password_record_path || m->password_text_path) {
      ImGui::Dummy(ImVec2(0, 8 - ImGui::GetStyle().ItemSpacing.y));
      const ImVec2 p = ImGui::GetCursorScreenPos();
      ImGui::GetWindowDrawList()->AddLine(p, ImVec2(p.x + w, p.y), Col(th->surface_high), 1);
      ImGui::Dummy(ImVec2(0, 6));
      draw_save_row(m, th);
    }
    // Takes off the spacing ImGui added after the last row, so the value is the plain height of
    // the rows. It is recorded in both height modes, which gives the first filled frame a
    // measurement if the panel was drawn before.
    s_below_art = ImGui::GetCursorPosY() - spacing - below_top;
  }
  // EndChild is due even when BeginChild returned false, which is why it stands outside the if
  // here and in the other panels.
  ImGui::EndChild();
}

// The pad-mode buttons of a player tile: the profile's modes, or "Analog" and "D-Pad".
void DrawPadModeButtons(LauncherModel *m, const LauncherTheme *th, int p, float tw) {
  // Collects the modes into a small local array first, so that the button width can be worked out
  // from the final count before the first button is drawn.
  const LauncherSystemProfile *prof = m->profile;
  struct Mode {
    int id;
    const char *label;
  } modes[8];
  int n = 0;
  if (prof && prof->pad_modes && prof->pad_mode_count > 0) {
    // The array holds eight entries; further modes of a profile get no button.
    for (int i = 0; i < prof->pad_mode_count && n < 8; ++i) modes[n++] = {prof->pad_modes[i].id, prof->pad_modes[i].label};
  } else {
    // Ids 1 and 2 are stored in settings.pad_mode. The tile's picture choice reads 2 as digital,
    // so these numbers have to stay in step with it.
    modes[n++] = {1, "Analog"};
    modes[n++] = {2, "D-Pad"};
  }
  const bool no_profile_modes = !(prof && prof->pad_mode_count > 0);
  // Shares the row after the 4 pixel gaps are taken out: three modes in 276 pixels give (276 - 8)
  // / 3, about 89 each.
  const float bw = (tw - (n - 1) * 4) / n;
  for (int i = 0; i < n; ++i) {
    if (i) ImGui::SameLine(0, 4);
    ImGui::PushID(i);
    const bool current = m->settings.pad_mode[p] == modes[i].id;
    // Without profile modes, input source 1 cannot use mode 1. The tile shows the digital picture
    // for that source when the profile's mode count is zero, so the two rules go together.
    const bool locked = modes[i].id == 1 && m->settings.input_source[p] == 1 && no_profile_modes;
    if (locked) {
      // The locked branch pushes two colours and the other one four. Each pops its own count, so a
      // colour added to one of them needs its pop changed as well.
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

// Lays the player tiles out as a grid that wraps by width. A tile is two nested children: the
// outer one fixes the width, the bordered inner one fills it, and both grow with their contents.
void panel_controller_draw(LauncherModel *m, const LauncherTheme *th) {
  // Draws nothing at all here, yet the column that draw_home opened stays, with the identity and
  // save panels still in it.
  if (m->hide_controller_panel) return;
  // At least one tile is drawn even when the model reports no visible players.
  const int n = std::clamp(launcher_model_visible_player_count(m), 1, 8);
  const float w = ImGui::GetContentRegionAvail().x;
  const float gap = th->gap_m;
  // Fits as many columns of at least 300 as possible. One gap is added to w because the last
  // column has none after it: w 940 and gap 16 give 956 / 316, so 3 columns of about 303. Under
  // 300 the result is 0, which the clamp lifts to 1.
  int columns = static_cast<int>((w + gap) / (300 + gap));
  columns = std::clamp(columns, 1, n);
  float tile = (w - (columns - 1) * gap) / columns;
  if (tile < 1) tile = w;
  for (int p = 0; p < n; ++p) {
    // The first tile of a row must not call SameLine; leaving it out is what starts the new row.
    // The gap above is skipped for the very first tile.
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
      // The widgets inside use the same labels in all tiles, so the player index goes into their
      // ids.
      ImGui::PushID(p);
      char cap[64];
      // In netplay the first tile stands for the local player and shows the seat number from the
      // session instead of 1. The other tiles keep p + 1.
      if (p == 0 && m->netplay_enabled)
        std::snprintf(cap, sizeof cap, "%s %d / %s", T("PLAYER"), launcher_ui::netplay_local_seat(m), T("NETPLAY"));
      else std::snprintf(cap, sizeof cap, "%s %d", T("PLAYER"), p + 1);
      eyebrow(cap);
      const float tw = ImGui::GetContentRegionAvail().x;
      const LauncherSystemProfile *prof = m->profile;
      const LauncherTexture *pic = &g_pad;
      // A profile without an analog picture keeps the general pad picture whatever mode is set.
      // With one, the picture follows the mode, or the input source when the profile lists no
      // modes.
      if (prof && prof->pad_analog_image) {
        const bool digital =
            m->settings.pad_mode[p] == 2 || (m->settings.input_source[p] == 1 && prof->pad_mode_count == 0);
        pic = digital ? &g_pad_digital : &g_pad_analog;
      }
      if (TextureUsable(*pic)) {
        image_fit_centered(*pic, 120, 78, tw);
      } else {
        // Drawn pad outline in place of a picture.
        const ImVec2 c = ImGui::GetCursorScreenPos();
        // The outline is 50 high with 14 above and 14 below, which adds up to the 78 reserved
        // after it, the same height limit as the picture has. The tile therefore keeps its height
        // without a texture.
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
      // Half the row less half the gap, so the button, the gap and the status area add up to tw
      // exactly.
      const float half = tw / 2 - th->gap_s / 2;
      if (ImGui::Button(T("Configure"), ImVec2(half, 32))) launcher_model_open_config(m, p);
      ImGui::SameLine(0, th->gap_s);
      // The status reflects the stored assignment alone; no device is queried here.
      const bool assigned = m->settings.input_source[p] != 0;  // 0 is "None"
      const char *status = assigned ? T("connected") : T("not assigned");
      const ImVec2 c = ImGui::GetCursorScreenPos();
      // Width of the 10 pixel dot, 18 pixels of space and the text. The text is drawn at x0 + 28,
      // so the two numbers must change together. When it is too wide for its half, it starts at
      // the left edge.
      const float sw = 10 + 10 + 8 + ImGui::CalcTextSize(status).x;
      const float x0 = c.x + std::max(0.0f, (half - sw) / 2);
      const float cy = c.y + 16;
      ImDrawList *dl = ImGui::GetWindowDrawList();
      const ImU32 sc = assigned ? Col(th->green) : Col(th->secondary_text);
      // Filled or hollow, so the state can be told without relying on the colour.
      if (assigned) dl->AddCircleFilled(ImVec2(x0 + 5, cy), 5, sc);
      else dl->AddCircle(ImVec2(x0 + 5, cy), 5, sc, 0, 1.5f);
      dl->AddText(ImVec2(x0 + 28, cy - ImGui::GetTextLineHeight() / 2), sc, status);
      // The status was painted through the draw list, so this reserves its half of the row at the
      // height of the button beside it.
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
    // Edits the settings buffer in place, with no model call in between, so typed characters are
    // in the settings at once. The size passed is capped at 64 bytes including the terminator,
    // even if the buffer is larger.
    ImGui::InputTextWithHint("##identity_name", T("console default"), m->settings.identity_name,
                             std::min<size_t>(64, sizeof m->settings.identity_name));
    // IsItemHovered refers to the last item submitted, so nothing may be put between the input
    // field and this test.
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

// This test and the ones after it decide whether a panel or option group has anything to offer.
// They accept a null model and answer false for it.
bool avail_identity(const LauncherModel *m) { return m && m->offer_identity; }
// Kind 2, the one panel_save_draw shows as memory card slots, is offered without further
// conditions. Kind 1 needs a save path, since its row would otherwise be empty.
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

// ---- Disc verdict, save row, memory cards and transfer paks ----------------------------

void draw_verdict_block(LauncherModel *m, const LauncherTheme *th, float width) {
  // The path decides whether a disc counts as chosen. Until then verify_state is ignored, so an
  // old result cannot show beside an empty selection.
  const bool chosen = m->rom_path[0] != '\0';
  const int state = m->disc_info.verify_state;
  const char *text = "No disc selected";
  ImVec4 colour = V4(th->secondary_text);
  const LauncherTexture *icon = &g_verdict_none;
  if (chosen) {
    // Any state other than 1 to 3 reads as not recognized once a path is set, including a state
    // that has not been filled in yet.
    switch (state) {
      case 1: text = "Disc verified", colour = V4(th->green), icon = &g_verdict_ok; break;
      case 2: text = "Disc verified (warnings)", colour = V4(th->amber), icon = &g_verdict_warn; break;
      case 3:
        text = "Disc verification failed", colour = ImVec4(0.945f, 0.322f, 0.322f, 1.0f), icon = &g_verdict_bad;
        break;
      default: text = "Disc not recognized", colour = V4(th->amber), icon = &g_verdict_none; break;
    }
  }
  // Looked up before the width is measured below, because the centring has to use the text that is
  // shown.
  text = T(text);
  const float lh = ImGui::GetTextLineHeight();
  const bool usable = TextureUsable(*icon);
  // The icon is a little taller than the text: at a line height of 20 it is 27 high, and the text
  // is then moved down by 3.5 to sit in its middle. Without a texture both are equal and the shift
  // is zero.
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
    // The labels are read for at most eight discs, here and in the loop. A selection out of range
    // gives an empty preview rather than a read past the array.
    const char *preview = (sel >= 0 && sel < 8 && sel < m->disc_count) ? m->disc_labels[sel] : "";
    if (ImGui::BeginCombo("##disc_selection", preview)) {
      for (int i = 0; i < m->disc_count && i < 8; ++i) {
        ImGui::PushID(i);
        // sel was copied before the list, so a click changes the model but the highlight stays
        // consistent until the next frame.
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
    // The key goes through T here, but the value is printed as it comes, since it may be data from
    // the disc. Fixed words have to be translated by the caller.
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
    // The precision stops at the field's size, so the copies are terminated even when a serial or
    // region fills its field with no room for a terminator. The extra byte holds it.
    char serial[sizeof d.serial + 1], region[sizeof d.region + 1];
    std::snprintf(serial, sizeof serial, "%.*s", static_cast<int>(sizeof d.serial), d.serial);
    std::snprintf(region, sizeof region, "%.*s", static_cast<int>(sizeof d.region), d.region);
    // Shows the same rows with dashes, so the panel keeps its height when a disc is picked.
    if (!chosen) {
      row("Serial", dash, -1);
      row("Region", dash, -1);
      row("ISO header", dash, -1);
      row("SBI File", dash, -1);
      if (m->netplay_enabled) row("Tracks", dash, -1);
    } else {
      // The tick for serial and region only says that a value was found. A blank one gets a dash
      // and no cross.
      row("Serial", serial[0] ? serial : dash, serial[0] ? 1 : -1);
      row("Region", region[0] ? region : dash, region[0] ? 1 : -1);
      // Just the low byte counts: a value of 1 reads as OK, while 0x100 would read as a mismatch.
      const bool iso = (d.iso_header_ok & 0xFF) != 0;
      row("ISO header", T(iso ? "OK" : "Mismatch"), iso ? 1 : 0);
      // State 1 is a needed file that is missing and gets a cross, state 2 gets a tick. State 0
      // shows N/A with no mark, as there is nothing to judge.
      const char *sbi = d.sbi_state == 2 ? "OK" : (d.sbi_state == 1 ? "Missing" : "N/A");
      row("SBI File", T(sbi), d.sbi_state != 0 ? (d.sbi_state == 2 ? 1 : 0) : -1);
      if (m->netplay_enabled) {
        char tracks[16];
        std::snprintf(tracks, sizeof tracks, "%d", d.track_count);
        // A count of zero together with a message means the count is not worth showing, so a dash
        // stands in for it. Tracks that are not ok get no cross; the message under the table gives
        // the reason.
        const bool none = d.track_count == 0 && d.message[0];
        row("Tracks", none ? dash : tracks, d.tracks_ok ? 1 : -1);
      }
    }
    ImGui::EndTable();
  }
  if (m->netplay_enabled && chosen && m->disc_info.message[0] && !m->disc_info.tracks_ok) {
    ImGui::Dummy(ImVec2(0, 4));
    // The wrap position is an x coordinate in the window, not a width, hence the cursor's own x is
    // added.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextColored(V4(th->amber), "%.*s", static_cast<int>(sizeof m->disc_info.message), m->disc_info.message);
    ImGui::PopTextWrapPos();
  }
}

// The edit mode and its draft outlive the frame and are shared by both callers of draw_save_row.
// While editing, the field works on the draft, so the model's password is untouched until Save.
bool s_pw_editing = false;
char s_pw_buf[128];

// Asked every frame: a look at the file's kind, never an open (a FIFO there would stop the
// window); a folder or a device is no save.
bool SaveFileExists(const char *path) { return IsRegularFile(path); }

// Draws up to two rows, the password and the battery save, depending on which paths the model has.
// The game panel and the save panel both use it, in child windows of their own, so the equal ids
// do not clash.
void draw_save_row(LauncherModel *m, const LauncherTheme *th) {
  const bool password = m->password_record_path || m->password_text_path;
  const float gs = th->gap_s;
  if (password) {
    // The override wins over the normal label, and an empty string counts as not set in both
    // cases.
    const char *label = (m->password_label_override && *m->password_label_override) ? m->password_label_override
                        : (m->password_label && *m->password_label)                 ? m->password_label
                                                                                    : "Password";
    ImGui::PushID("pw");
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(V4(th->secondary_text), "%s", T(label));
    ImGui::SameLine(0, 24);
    if (s_pw_editing) {
      // Leaves room for two 84 pixel buttons and the gaps before them. The field keeps at least
      // 80, even if the buttons then run past the edge.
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
      // Moves on by whatever is left beyond the button's 84 pixels, which puts Edit at the right
      // edge. A long password leaves nothing over and the button follows it directly.
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - 84));
      if (ImGui::Button(T("Edit"), ImVec2(84, 30))) {
        // Starts from the current password each time, so a draft dropped with Cancel does not come
        // back.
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
  // Checked once per draw and used for both the name and the Clear button, so the two agree within
  // a frame even if Import or Clear changes the file.
  const bool exists = SaveFileExists(m->save_path);
  const float x0 = ImGui::GetCursorPosX();
  const float row_w = ImGui::GetContentRegionAvail().x;
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(V4(th->secondary_text), "%s", T("Save"));
  ImGui::SameLine(0, 0);
  // The same 76 as the key column of the game panel's table. It is set from x0, so the width of
  // the word Save does not shift the value.
  ImGui::SetCursorPosX(x0 + 76);
  if (exists) {
    char fitted[192];
    // What is left between the label and the two buttons: a row of 376 with gaps of 8 and 16 has
    // 376 - 76 - 176 - 16 = 108 for the name. The 168 + gs here must match the button position
    // below.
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

// Looks at bits 0 to 14, one for each block of a card, and ignores the rest: 0x8003 counts as 2.
int PopCount15(uint32_t v) {
  int n = 0;
  for (int b = 0; b < 15; ++b) n += (v >> b) & 1u;
  return n;
}

// Places its parts by hand around the saved top corner: picture on the left, switch and name
// beside it, then the block squares and buttons below. In fill mode the picture grows and the
// buttons move down to use the given height.
void DrawMemcardSlot(LauncherModel *m, const LauncherTheme *th, int i, float tile_w, bool fill, float tile_h) {
  const bool enabled = m->settings.memcard_enabled[i] != 0;
  float pic_h = 108;
  // 1.1081082 is the inverse of the fallback's width ratio, so the picture aims at half the tile:
  // a 270 wide tile gives about 150 high and 135 wide. The height limit keeps 110 for the rows
  // below, but never takes the picture under 92.
  if (fill) pic_h = std::clamp(std::min(0.5f * tile_w * 1.1081082f, tile_h - 110), 92.0f, 200.0f);
  const float pic_w = TextureUsable(g_memcard) ? pic_h * g_memcard.width / g_memcard.height : 0.902439f * pic_h;
  const ImVec2 top = ImGui::GetCursorPos();
  if (TextureUsable(g_memcard)) {
    ImGui::Image(TexId(g_memcard), ImVec2(pic_w, pic_h));
  } else {
    // The draw list works in screen coordinates, while top and SetCursorPos are relative to the
    // window. The two must not be mixed.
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
  // The checkbox flips this copy. The setting itself changes through the model call, and the next
  // frame reads it afresh.
  bool on = enabled;
  if (ImGui::Checkbox(T("Enabled"), &on)) launcher_model_toggle_memcard(m, i);
  ImGui::SetCursorPos(ImVec2(right_x, top.y + ImGui::GetFrameHeight() + 10));
  char name[96];
  const char *leaf = launcher_ui::path_leaf(m->settings.memcard_path[i]);
  if (*leaf) std::snprintf(name, sizeof name, "%s", leaf);
  else std::snprintf(name, sizeof name, "%s %d", T("Memory Card"), i + 1);
  ImGui::TextColored(V4(enabled ? th->accent : th->secondary_text), "%s", name);
  // A new line starts at the window's left edge again, so the column's x has to be set before each
  // item beside the picture.
  ImGui::SetCursorPosX(right_x);
  ImGui::Dummy(ImVec2(0, 6 - ImGui::GetStyle().ItemSpacing.y));
  ImGui::SetCursorPosX(right_x);
  const uint16_t used = launcher_model_memcard_blocks_used(m, i);
  ImGui::TextColored(V4(th->secondary_text), "%d / 15", PopCount15(used));
  ImGui::SetCursorPos(ImVec2(top.x, top.y + pic_h + 14));
  // Dims the squares and the buttons of a disabled card, but the buttons still work, so an image
  // can be chosen before the card is switched on.
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, enabled ? 1.0f : 0.4f);
  const float w = ImGui::GetContentRegionAvail().x;
  // 56 is the 14 gaps of 4 between 15 squares. A width of 270 gives about 14.3 a side; wide tiles
  // stop at 18 and very narrow ones at 1, so the size never reaches zero.
  const float side = std::max(1.0f, std::min(18.0f, (w - 56) / 15));
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  for (int b = 0; b < 15; ++b) {
    const ImVec2 a(p.x + b * (side + 4), p.y), c(a.x + side, a.y + side);
    const bool u = (used >> b) & 1u;
    // The style's alpha applies to widgets but not to colours given to the draw list, so it is
    // passed in by hand to dim the squares too.
    dl->AddRectFilled(a, c, Col(u ? th->accent : th->control, ImGui::GetStyle().Alpha), 3);
    dl->AddRect(a, c, Col(th->surface_high, ImGui::GetStyle().Alpha), 3, 0, 1);
  }
  ImGui::Dummy(ImVec2(15 * (side + 4) - 4, side));
  // When filling, the spacer takes the height left over after the 32 pixel buttons, which puts
  // them near the bottom of the tile. It never gets smaller than 16.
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
    // Uses the save dialog because the file need not exist yet. As with Browse, the model is
    // called only if the dialog returns true.
    if (launcher_pick_save_file(T("Create new memory card"), kCards, 3, T("PS1 memory card (.mcd)"), path, sizeof path))
      launcher_model_new_memcard(m, i, path);
  }
  ImGui::PopStyleVar();
}

// Has two forms: save kind 2 gets one tile per card slot, and anything else, a missing profile
// included, gets a single panel with the save row.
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
  // Two columns need 300 each plus the gap: with a gap of 8, a width of 640 gives 2 and 600 gives
  // 1. Two tiles then stay 300 wide, while a single column takes the full width.
  const int columns = std::clamp(static_cast<int>((avail.x + gs) / (300 + gs)), 1, slots);
  const float tile_w = (avail.x < 300 || columns == 1) ? avail.x : 300.0f;
  // Under 180 pixels of height the tiles return to their natural size, even if the layout asked
  // them to fill.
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
      // Measured inside the inner child, so the padding of the border is already taken off both
      // sizes.
      DrawMemcardSlot(m, th, i, ImGui::GetContentRegionAvail().x, fill, ImGui::GetContentRegionAvail().y);
      ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::EndChild();
  }
  g_save_fill_h = false;
}

// The slot whose dialog was asked for, or -1 for none. The tiles store a slot number here and
// never put -1 back.
int g_tpak_open_req = -1;

void draw_tpak_tile(LauncherModel *m, const LauncherTheme *th, int slot) {
  char cap[32];
  std::snprintf(cap, sizeof cap, "%s %d", T("TRANSFER PAK"), slot + 1);
  eyebrow(cap);
  const float w = ImGui::GetContentRegionAvail().x;
  const bool inserted = m->settings.tpak_rom_path[slot][0] != '\0';
  // The kind is used as an index into g_cart, so it counts only with valid info and a value from 1
  // to 4. An empty slot or an unread cartridge uses picture 0.
  const bool known = inserted && m->tpak_info_valid[slot] && m->tpak_info[slot].cart_kind >= 1 &&
                     m->tpak_info[slot].cart_kind <= 4;
  const int kind = known ? m->tpak_info[slot].cart_kind : 0;
  const ImVec2 top = ImGui::GetCursorPos();
  image_fit_centered(g_cart[kind], 60, 66, w);
  ImGui::SetCursorPos(top);
  // Lies over the picture, which is why the cursor went back to top, and makes the whole strip
  // clickable. The width is kept at 1 or more because ImGui does not accept an invisible button of
  // zero size.
  if (ImGui::InvisibleButton("cart_hit", ImVec2(std::max(1.0f, w), 66))) g_tpak_open_req = slot;
  const char *text;
  // Declared outside the branch because text may point into it until the line is drawn.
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
  // All ports share one row: four tiles in 940 with gaps of 8 are (940 - 24) / 4 = 229 wide. The
  // lower limit matters because a zero or negative child size means something else to ImGui.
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
// ---- Page layout ----------------------------------------------------------------------

void draw_home(LauncherModel *m, const LauncherTheme *th, int width) {
  // Without a profile the list is null. The entries are tested before use, so a panel that is not
  // present is skipped along with its gap.
  const char *const *list = m->profile ? m->profile->dashboard_panels : nullptr;
  const LauncherPanelEntry *game = Present(m, list, "game"), *ctrl = Present(m, list, "controller"),
                           *save = Present(m, list, "save"), *tpak = Present(m, list, "tpak"),
                           *ident = Present(m, list, "identity");
  const float gap = th->gap_m;
  if (width >= 820) {
    const int n = launcher_model_visible_player_count(m);
    const float body_h = ImGui::GetContentRegionAvail().y;
    // The columns stretch to the window's height only if no save or transfer pak panel needs
    // space. Otherwise they take their natural height.
    const bool fill = !save && !tpak;
    if (game) {
      // Has to be set before the draw call, since the panel reads it when it opens its child
      // window.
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
        // Sets aside 300 for the save panel and a gap: 800 available with a gap of 16 leaves 484
        // for the tiles, and never less than 100. An identity panel in between takes its height
        // from the save panel's part.
        const float box = std::max(100.0f, ImGui::GetContentRegionAvail().y - 300 - gap);
        BeginLayoutChild("dash_ctrl", ImVec2(0, box));
        ctrl->draw(m, th);
        ImGui::EndChild();
        if (ident) {
          ImGui::Dummy(ImVec2(0, gap));
          ident->draw(m, th);
        }
        ImGui::Dummy(ImVec2(0, gap));
        // Held up just for this call, and lowered afterwards as well in case the entry's draw
        // function did not do so.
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
    // Comes after both columns are closed, so it starts a new line and spans the full width of the
    // page.
    if (tpak) {
      ImGui::Dummy(ImVec2(0, gap));
      tpak->draw(m, th);
    }
    return;
  }
  // The flag keeps its value from the last wide frame, so it must be cleared when the window gets
  // narrower, or the game panel would take all the height and push the rest down.
  g_game_fill_h = false;
  if (game) game->draw(m, th);
  if (ctrl) {
    if (game) ImGui::Spacing();
    ctrl->draw(m, th);
  }
  // In one column the identity panel comes before the saves, the same order as in the right column
  // of the wide layout, and the transfer paks are last.
  for (const LauncherPanelEntry *r : {ident, save, tpak})
    if (r) {
      ImGui::Spacing();
      r->draw(m, th);
    }
}

}  // namespace lui
