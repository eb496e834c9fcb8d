// Widgets every netplay page shares: the country flag, the player menu, the copyable
// read-only field, the chat panel and the mode card.
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "launcher/emoji_text.h"
#include "launcher/launcher_moderation.h"
#include "launcher/lobby_logic.h"
#include "launcher/netplay.h"
#include "launcher/ui/launcher_ui_internal.h"

namespace lui {

// Draws the flag as an emoji or, where that is not possible, the two letters in brackets, then
// stays on the line so that the caller's next item follows it. A rejected code draws nothing and
// leaves the layout alone. The first np_country_flag_text call has no text buffer: it checks the
// code and fetches the letters.
void np_draw_country_flag(const LauncherTheme *th, const char *code) {
  char first = 0, second = 0;
  if (!np_country_flag_text(code, 0, nullptr, 0, &first, &second)) return;
  if (np_country_flag_as_emoji(first, second)) {
    char flag[16], shown[32];
    np_country_flag_text(code, 1, flag, sizeof flag, nullptr, nullptr);
    emoji_display(flag, shown, sizeof shown);
    ImGui::TextUnformatted(shown);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%c%c", first, second);
  } else {
    ImGui::TextColored(V4(th->secondary_text), "[%c%c]", first, second);
  }
  ImGui::SameLine(0, 6);
}

// Attaches a context menu to the item drawn just before the call, so nothing may be drawn in
// between. The popup name is fixed, so a caller with several players on a page must put each call
// in an ID scope of its own, as draw_chat_panel does with the line index.
void np_player_menu(LauncherModel *m, const LauncherTheme *th, const char *account_id, const char *name,
                    const char *message_ref) {
  if (!m || m->np_scope != 2) return;
  if (!ImGui::BeginPopupContextItem("##player_menu")) return;
  const char *who = (name && *name) ? name : "Player";
  char title[256];
  emoji_display(who, title, sizeof title);
  ImGui::TextColored(V4(th->secondary_text), "%s", title);
  ImGui::Separator();
  if (account_id && *account_id) {
    const int level = vantor_moderation_level(account_id);
    // Level 2 implies ignoring as well: it ticks both entries and greys out Ignore, whereas
    // another nonzero level ticks Ignore alone and leaves it clickable.
    const bool blocked = level == 2;
    ImGui::BeginDisabled(blocked);
    if (ImGui::MenuItem("Ignore Player", nullptr, level != 0)) np_player_menu_toggle_ignore(account_id, name);
    ImGui::EndDisabled();
    // ImGui does not report a disabled item as hovered without this flag, and the "Already
    // blocked" text is for exactly that state.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", blocked ? "Already blocked, which includes this"
                                      : "Hide their chat. They can still be in your lobby.");
    if (ImGui::MenuItem("Block Player", nullptr, blocked)) np_player_menu_toggle_block(account_id, name);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you.");
    const VantorLauncherCNetplayCallbacks *t = m->netplay;
    if (message_ref && *message_ref && t && t->report_message) {
      ImGui::Separator();
      if (ImGui::MenuItem("Report Message...")) np_player_menu_report(m, name, message_ref);
      if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Send this line to the server's moderation queue. The server records what IT relayed, not "
                          "text from here.");
    }
    ImGui::Separator();
    if (ImGui::MenuItem("Moderation list...")) m->moderation_list_open = 1;
  } else {
    ImGui::TextColored(V4(th->secondary_text), "Signed-out players cannot be ignored:");
    ImGui::TextColored(V4(th->secondary_text), "there is no account to remember.");
  }
  ImGui::EndPopup();
}

// An input field rather than plain text lets the user select and copy the content. The darkened
// background is set for the normal, hovered and active states alike, so the field does not light
// up as an editable one would.
void np_copyable_readonly_input(const char *id, char *text, size_t capacity, const LauncherTheme *th) {
  LauncherRgba bg = th->control;
  bg.r *= 0.65f;
  bg.g *= 0.65f;
  bg.b *= 0.65f;
  ImGui::PushStyleColor(ImGuiCol_Text, V4(th->secondary_text));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, V4(bg));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, V4(bg));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, V4(bg));
  ImGui::InputText(id, text, capacity, ImGuiInputTextFlags_ReadOnly);
  ImGui::PopStyleColor(4);
}

// Draws the log in a scrolling child that leaves room for the input row, then hands the typed text
// to chat_panel_submit. io, last_sequence and refocus may be null: the log then shows the empty
// text, does not follow new lines, or does not take the focus back after Enter.
void draw_chat_panel(LauncherModel *m, const LauncherTheme *th, const ChatPanelIo *io, const char *id,
                     const char *title, const char *empty_text, const char *hint, const char *failure_text,
                     char *input, int *last_sequence, uint8_t *refocus) {
  ImGui::PushID(id);
  ImGui::TextColored(V4(th->caption), "%s", title);
  ImGui::Spacing();
  // One frame height plus 10 pixels is kept for the input row: 300 available with a 24 pixel frame
  // gives a log of 266. Below 80 the log stops shrinking and the panel overflows instead.
  const float log_h = ImGui::GetContentRegionAvail().y - ImGui::GetFrameHeight() - 10;
  if (ImGui::BeginChild("##chat_log", ImVec2(ImGui::GetContentRegionAvail().x, log_h < 80 ? 80 : log_h),
                        ImGuiChildFlags_Borders)) {
    ImGui::PushTextWrapPos(0.0f);
    const int count = (io && io->line_count) ? io->line_count(io->user) : 0;
    int sequence = last_sequence ? *last_sequence : 0;
    bool fetched = false;
    if (count <= 0) ImGui::TextColored(V4(th->secondary_text), "%s", empty_text);
    for (int i = 0; i < count && io->line_get; ++i) {
      NetplayChatLine line;
      std::memset(&line, 0, sizeof line);
      if (!io->line_get(io->user, i, &line)) continue;
      // The provider fills fixed arrays, so the last byte of each is forced to zero before the
      // text is read as a string.
      line.name[sizeof line.name - 1] = 0;
      line.text[sizeof line.text - 1] = 0;
      line.account_id[sizeof line.account_id - 1] = 0;
      line.message_ref[sizeof line.message_ref - 1] = 0;
      // Taken before the visibility test, so a line hidden by moderation still counts as new and
      // scrolls the log.
      sequence = line.sequence;
      fetched = true;
      char text[640];
      emoji_display(line.text, text, sizeof text);
      ImGui::PushID(i);
      if (line.is_system) {
        ImGui::TextColored(V4(th->secondary_text), "%s", text);
      } else if (chat_line_visible(line)) {
        char name[256];
        emoji_display(line.name[0] ? line.name : "?", name, sizeof name);
        ImGui::TextColored(V4(line.is_self ? th->green : th->accent), "%s", name);
        // Must directly follow the name, which is the item the menu opens on. Own lines get no
        // menu.
        if (!line.is_self) np_player_menu(m, th, line.account_id, line.name, line.message_ref);
        ImGui::SameLine(0, 6);
        ImGui::TextWrapped("%s", text);
      }
      ImGui::PopID();
    }
    // Scrolls to the end only when the newest sequence differs from the remembered one, which lets
    // the user read older lines while nothing new arrives.
    if (fetched && last_sequence && sequence != *last_sequence) {
      ImGui::SetScrollHereY(1.0f);
      *last_sequence = sequence;
    }
    ImGui::PopTextWrapPos();
  }
  ImGui::EndChild();
  // Enter takes the focus off the field, so the flag set in that frame brings it back in the next
  // one. SetKeyboardFocusHere acts on the following item and has to stay ahead of the input.
  if (refocus && *refocus) {
    ImGui::SetKeyboardFocusHere();
    *refocus = 0;
  }
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 72 - 8);
  // The capacity is fixed at 256 here and in chat_panel_submit, so the caller's input buffer must
  // hold at least that many bytes.
  const bool enter = ImGui::InputTextWithHint("##chat_edit", hint, input, 256,
                                              ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit,
                                              emoji_input_callback);
  if (enter && refocus) *refocus = 1;
  ImGui::SameLine(0, 8);
  const bool send = ImGui::Button("Send", ImVec2(72, 0));
  if (enter || send) chat_panel_submit(m, io, input, 256, failure_text);
  ImGui::PopID();
}

// An invisible button takes the clicks and the keyboard focus, and the card is then painted over
// its rectangle through the draw list, which does not move the layout cursor.
bool np_mode_card(const LauncherTheme *th, const char *id, const char *title, const char *description, float width,
                  bool selected) {
  ImGui::PushID(id);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const ImVec2 top_local = ImGui::GetCursorPos();
  const bool clicked = ImGui::InvisibleButton("##card", ImVec2(width, 150));
  const bool hot = ImGui::IsItemHovered() || ImGui::IsItemFocused();
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const ImVec2 bottom(top.x + width, top.y + 150);
  dl->AddRectFilled(top, bottom, Col(hot ? th->surface_3 : th->surface_2), 10);
  const LauncherRgba &border = selected ? th->accent : (hovered ? th->cyan : th->surface_high);
  dl->AddRect(top, bottom, Col(border), 10, 0, hot ? 2.0f : 1.0f);
  dl->AddText(ImVec2(top.x + 20, top.y + 18), Col(selected ? th->caption : th->text), title);
  dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(top.x + 20, top.y + 50), Col(th->secondary_text),
              description, nullptr, width - 48);
  // Moves to 164 below the top, a 14 pixel gap under the 150 pixel card. The empty Dummy submits
  // an item there, which ImGui needs after a cursor move for the parent to grow to that point.
  ImGui::SetCursorPos(ImVec2(top_local.x, top_local.y + 164));
  ImGui::Dummy(ImVec2(0, 0));
  ImGui::PopID();
  return clicked;
}

}  // namespace lui
