// The launcher's in-lobby page (seat tables, seat swaps, lobby chat) and its dialogs
// (Lobby Settings, Lobby Mods, the seat-swap offer).
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/emoji_text.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_options.h"
#include "launcher/lobby_logic.h"
#include "launcher/netplay.h"
#include "launcher/ui/launcher_ui_internal.h"

namespace lui {

// Cleared by lobby_page_sync both when the lobby view is entered and when it is left, and handed
// by address to lobby_settings_sync whenever the settings dialog draws, so the flag belongs to one
// stay in one lobby.
bool g_lobby_settings_synced = false;

namespace {

// Type tag of the row drag. ImGui delivers a payload only where the source and target strings
// match, so both sides in DrawSeatRow use this constant. The data is one int32_t, the seat number
// of the dragged row.
constexpr const char *kPayload = "NETPLAY_MEMBER_SLOT";
// Row height in pixels. The table row, the drop target, the grip and the vertical centring of the
// cells all derive from it: text 14 pixels high starts (42 - 14) / 2 = 14 pixels below the row's
// top.
constexpr float kRowH = 42;

// Everything the drawing helpers need for one frame. draw_lobby refills it before any helper runs,
// and the helpers take it by reference.
struct LobbyFrame {
  LauncherModel *m;
  const LauncherTheme *th;
  const VantorLauncherCNetplayCallbacks *t;
  LobbySnapshot snap;
  // Index 0 holds the players, with both consoles of a linked lobby in that one table, and index 1
  // holds the spectators. Index 1 is drawn only when table_count is above 1.
  LobbySeatTable tables[2];
  int table_count;
  bool psx;
};

// The pointer tests come first so that strcmp never sees null; a model without a profile or a
// profile without an id counts as not PSX.
bool IsPsx(const LauncherModel *m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }

void Secondary(const LauncherTheme *th, const char *text) { ImGui::TextColored(V4(th->secondary_text), "%s", text); }

// The text goes through "%s", so a percent sign in a player name or status message is printed and
// not read as a format. The colour push and pop must stay paired.
void Wrapped(const LauncherRgba &c, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, V4(c));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

// A false BeginTooltip means that no tooltip window was begun, so EndTooltip must not be called
// then. The wrap value is a position in pixels from the tooltip's left edge, not a character
// count.
void WrappedTooltip(const char *text, float wrap) {
  if (!ImGui::BeginTooltip()) return;
  ImGui::PushTextWrapPos(wrap);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// Text at the vertical middle of a 42-pixel row that starts at `row_y`.
void RowText(float row_y, const LauncherRgba &c, const char *text) {
  ImGui::SetCursorPosY(row_y + (kRowH - ImGui::GetTextLineHeight()) / 2);
  ImGui::TextColored(V4(c), "%s", text);
}

// Word for the drag preview. Being host wins over spectating, in the same order as the status
// column of DrawSeatRow, which spells these words out itself to give each its own colour; change
// both together.
const char *StatusWord(const LobbySeatTable &table, const NetplayMemberInfo &mi) {
  if (mi.is_host) return "Host";
  return table.spectator ? "Watching" : "Connected";
}

// Draws three bars 14 pixels long and 5 apart around the centre of the box. A 28 by 42 handle at
// the origin has its centre at (14, 21), so the bars run from x 7 to 21 at y 16, 21 and 26.
void DrawGrip(ImVec2 min, ImVec2 max, ImU32 col) {
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const float cx = (min.x + max.x) / 2, cy = (min.y + max.y) / 2;
  for (int i = -1; i <= 1; ++i) dl->AddLine(ImVec2(cx - 7, cy + i * 5), ImVec2(cx + 7, cy + i * 5), col, 2.0f);
}

// The card icon of P2's memory-card toggle.
void DrawCardToggle(LobbyFrame &f, const NetplayMemberInfo &mi) {
  // Worked out once and used for the colours, the tooltip and the click, so a click acts on the
  // same state that was drawn in this frame.
  const LobbyCardToggle st = lobby_card_toggle(f.t, &f.snap, mi);
  ImGui::SameLine(0, 8);
  const float line_h = ImGui::GetTextLineHeight();
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (line_h - 18) / 2);
  ImGui::InvisibleButton("##p2_memcard", ImVec2(26, 18));
  const bool hovered = ImGui::IsItemHovered();
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  if (st.shown) dl->AddRectFilled(a, b, Col(f.th->accent, hovered ? 0.55f : 0.35f), 3);
  // The first match wins: a shown card takes the accent colour, then the dimmed state, then hover
  // on a clickable icon. Otherwise the secondary colour stays.
  LauncherRgba outline = f.th->secondary_text;
  if (st.shown) outline = f.th->accent;
  else if (st.dim_outline) outline = f.th->surface_high;
  else if (hovered && st.clickable) outline = f.th->text;
  dl->AddRect(a, b, Col(outline), 3, 0, 1.5f);
  dl->AddRectFilled(ImVec2(a.x + 4, a.y + 4), ImVec2(a.x + 12, a.y + 9), Col(outline));  // the card's label
  if (hovered) ImGui::SetTooltip("%s", st.tooltip.c_str());
  if (ImGui::IsItemClicked()) lobby_card_toggle_click(f.m, f.t, &f.snap, mi, st);
}

// Draws one row in six columns. The full-row drop target is submitted first and the grip, menu and
// buttons are laid over it, so the order of the widgets matters. Open seats are drawn too, since
// they are valid places to drop a player.
void DrawSeatRow(LobbyFrame &f, const LobbySeatTable &table, int row) {
  const LauncherTheme *th = f.th;
  const VantorLauncherCNetplayCallbacks *t = f.t;
  const bool taken = table.Taken(row);
  // Bound for open seats as well, so its fields are read below only after a check of taken or, in
  // the drag preview, of draggable.
  const NetplayMemberInfo &mi = table.members[row];
  // The row counts within this table, while the seat is the number used for the ImGui ID, the drag
  // payload and the kick call. Do not swap one for the other.
  const int seat = table.SeatOf(row);
  const std::string label = lobby_seat_label(table, row);
  ImGui::TableNextRow(0, kRowH);
  // The widget labels below are the same in each row, so the seat number on the ID stack is what
  // keeps one row's buttons and drag handles apart from the next.
  ImGui::PushID(seat);
  // Column 0: the drop target spanning the row, the grip over it.
  ImGui::TableSetColumnIndex(0);
  // Both positions are taken before the Selectable moves the cursor. row_pos puts the grip back
  // over it, and row_y gives the later columns a common top for centring.
  const float row_y = ImGui::GetCursorPosY();
  const ImVec2 row_pos = ImGui::GetCursorScreenPos();
  // AllowOverlap lets the widgets drawn later on top take hover and clicks; without it this
  // row-wide item would claim the mouse over the grip, the player menu and the kick button.
  ImGui::Selectable("##member_row_drop", false,
                    ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowOverlap, ImVec2(0, kRowH));
  if (ImGui::BeginDragDropTarget()) {
    if (const ImGuiPayload *p = ImGui::AcceptDragDropPayload(kPayload)) {
      // The size is checked before the copy, so a payload that is not exactly four bytes is
      // ignored. What a drop means for this seat is left to lobby_apply_drop.
      if (p->DataSize == static_cast<int>(sizeof(int32_t))) {
        int32_t dragged = 0;
        std::memcpy(&dragged, p->Data, sizeof dragged);
        lobby_apply_drop(f.m, t, &f.snap, dragged, table, row);
      }
    }
    ImGui::EndDragDropTarget();
  }
  const bool draggable = lobby_row_draggable(t, &f.snap, table, row);
  ImGui::SetCursorScreenPos(row_pos);
  // The handle is submitted even when the row cannot be dragged, which keeps the column's layout
  // the same; only the grip's colour, the hand cursor and the drag source depend on draggable.
  ImGui::InvisibleButton("##member_drag_handle", ImVec2(28, kRowH));
  DrawGrip(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), Col(draggable ? th->secondary_text : th->surface_high));
  if (draggable) {
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
      const int32_t payload = seat;
      // ImGui copies the payload bytes, so the address of a local is enough. The widgets between
      // here and EndDragDropSource form the preview that follows the mouse.
      ImGui::SetDragDropPayload(kPayload, &payload, sizeof payload);
      char name[256];
      emoji_display(mi.name, name, sizeof name);
      ImGui::Text("%s  %s", label.c_str(), name);
      ImGui::SameLine(0, 8);
      ImGui::TextColored(V4(th->green), "%s", StatusWord(table, mi));
      ImGui::EndDragDropSource();
    }
  }
  // Column 1: the seat label.
  ImGui::TableSetColumnIndex(1);
  RowText(row_y, th->text, label.c_str());
  // Column 2: flag, name and player menu, or the open seat.
  ImGui::TableSetColumnIndex(2);
  ImGui::SetCursorPosY(row_y + (kRowH - ImGui::GetTextLineHeight()) / 2);
  if (taken) {
    np_draw_country_flag(th, mi.country);
    char name[256];
    emoji_display(mi.name, name, sizeof name);
    ImGui::TextUnformatted(name);
    if (!mi.is_self) np_player_menu(f.m, th, mi.account_id, mi.name, nullptr);
    // Seats count from zero, so seat 1 of the player table is P2. The spectator test is needed
    // because that table can have a seat 1 of its own.
    if (!table.spectator && seat == 1 && f.psx && t->offer_memory_card) DrawCardToggle(f, mi);
  } else {
    Secondary(th, table.spectator ? "Open seat" : "Open slot");
  }
  // Column 3: status.
  ImGui::TableSetColumnIndex(3);
  if (taken) {
    if (mi.is_host) RowText(row_y, th->green, "Host");
    else if (table.spectator) RowText(row_y, th->secondary_text, "Watching");
    else RowText(row_y, th->green, "Connected");
    // Refers to the status word just drawn by RowText, so the tooltip appears over the word and
    // not over the whole cell. A watching guest with a known BIOS gets two lines, a spectating
    // host only the BIOS line, and a player with an unknown BIOS no tooltip.
    if (ImGui::IsItemHovered()) {
      std::string tip;
      if (table.spectator && !mi.is_host) tip = "Runs the match in sync. Its controllers do not reach the game.";
      if (mi.bios_known) {
        char bios[96];
        std::snprintf(bios, sizeof bios, "BIOS: %s%s", mi.uses_open_bios ? "OpenBIOS" : "SCPH-1001",
                      mi.has_retail_bios ? "" : " (no SCPH dump)");
        if (!tip.empty()) tip += '\n';
        tip += bios;
      }
      if (!tip.empty()) ImGui::SetTooltip("%s", tip.c_str());
    }
  } else {
    RowText(row_y, th->secondary_text, "Waiting");
  }
  // Column 4: latency.
  ImGui::TableSetColumnIndex(4);
  // A negative latency counts as unknown and gets the dash, as do open seats and the local
  // player's own row. Zero is a real value and shows as "0 ms".
  if (taken && !mi.is_self && mi.latency_ms >= 0) {
    char ms[32];
    std::snprintf(ms, sizeof ms, "%d ms", mi.latency_ms);
    RowText(row_y, th->text, ms);
  } else {
    RowText(row_y, th->secondary_text, "\xE2\x80\x94");
  }
  // Column 5: kick.
  ImGui::TableSetColumnIndex(5);
  ImGui::SetCursorPosY(row_y + (kRowH - 34) / 2);
  static const char kBoot[] = "\xF0\x9F\xA5\xBE";
  // The live button needs all four conditions: the local user hosts, the seat is taken, its
  // occupant is not the host, and the callback exists. It passes the seat number, not the row.
  if (f.snap.is_host && taken && !mi.is_host && t->kick_member) {
    if (ImGui::Button((std::string(kBoot) + "##kick").c_str(), ImVec2(34, 34))) t->kick_member(t->user, seat);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Kick player");
  } else {
    // The open-seat test comes first because mi describes nobody then. The last text is reached
    // only when the local user hosts and the seat holds a guest, which leaves the absent
    // kick_member callback as the cause.
    const char *why = !taken ? (table.spectator ? "Open seat" : "Open slot")
                      : !f.snap.is_host ? "Only the host can kick"
                      : mi.is_host      ? "Cannot kick the host"
                                        : "Kick unavailable";
    // An invisible placeholder of the button's size keeps the column aligned and can still be
    // hovered, so the reason shows as a tooltip. The faded button is painted over it by hand.
    ImGui::Dummy(ImVec2(34, 34));
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(a, b, Col(th->control, 0.4f), th->rounding);
    dl->AddRect(a, b, Col(th->surface_high, 0.6f), th->rounding);
    const ImVec2 ts = ImGui::CalcTextSize(kBoot);
    dl->AddText(ImVec2(a.x + (34 - ts.x) / 2, a.y + (34 - ts.y) / 2), Col(th->text, 0.35f), kBoot);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", why);
  }
  ImGui::PopID();
}

// One seat table: rows first_row .. end_row - 1 of table `index`.
void draw_lobby_seats(LobbyFrame &f, const char *id, const char *caption, int index, int first_row, int end_row) {
  const LobbySeatTable &table = f.tables[index];
  if (caption) Secondary(f.th, caption);
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingFixedFit;
  // When BeginTable returns false, EndTable must not be called, hence the early return. The
  // caption above has already been drawn by then.
  if (!ImGui::BeginTable(id, 6, flags)) return;
  ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
  ImGui::TableSetupColumn("Slot", ImGuiTableColumnFlags_WidthFixed, 40);
  ImGui::TableSetupColumn(table.spectator ? "Spectator" : "Player", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthFixed, 100);
  ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 72);
  ImGui::TableSetupColumn("Kick", ImGuiTableColumnFlags_WidthFixed, 56);
  ImGui::TableHeadersRow();
  // The second limit clips a range that reaches past the table, so a caller may pass a fixed end
  // such as 2 for Console A even if there are fewer rows.
  for (int row = first_row; row < end_row && row < table.rows; ++row) DrawSeatRow(f, table, row);
  ImGui::EndTable();
}

// Draws the left column from the top: seat count and status, the seat tables, then notes that show
// only when they apply (memory card, spectating host, BIOS, seat swap, drag hint). It reads seats
// from the frame's snapshot, while swap and card permission are asked live through the callbacks.
void DrawSeatColumn(LobbyFrame &f) {
  LauncherModel *m = f.m;
  const LauncherTheme *th = f.th;
  const VantorLauncherCNetplayCallbacks *t = f.t;
  const LobbySnapshot &s = f.snap;
  ImGui::TextColored(V4(th->caption), "PLAYERS");
  ImGui::SameLine(0, 0);
  ImGui::TextColored(V4(th->secondary_text), "  %d / %d seated", s.seated, s.seat_count);
  if (m->np_status[0]) Wrapped(th->amber, m->np_status);
  const bool spectators = f.table_count > 1;
  if (s.console_link) {
    ImGui::TextColored(V4(th->accent), "PSX-Link lobby");
    ImGui::SameLine(0, 0);
    Secondary(th, " \xE2\x80\x94 two linked consoles, 2 players each");
    // Both consoles are slices of table 0: rows 0 and 1 are Console A, and Console B runs from row
    // 2 to the end given by lobby_console_b_end. The slices need different table ids to stay
    // separate in ImGui.
    draw_lobby_seats(f, "lobby_players_a", "Console A \xE2\x80\x94 Players 1 & 2", 0, 0, 2);
    draw_lobby_seats(f, "lobby_players_b", "Console B \xE2\x80\x94 Players 3 & 4", 0, 2, lobby_console_b_end(&s));
    if (lobby_console_b_empty(&s))
      Wrapped(th->secondary_text,
              "Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race.");
  } else {
    draw_lobby_seats(f, "lobby_players", spectators ? "Players" : nullptr, 0, 0, s.seat_count);
  }
  if (f.psx && s.seat_count > 1 && s.seat_taken[1] && t->offer_memory_card) {
    const NetplayMemberInfo &p2 = s.seats[1];
    // An absent guest_cards_allowed callback counts as permission; only a callback that returns
    // zero hides the line.
    const bool allowed = !t->guest_cards_allowed || t->guest_cards_allowed(t->user);
    if (p2.memcard_capable && p2.has_slot1_card && p2.offers_card && allowed) {
      char line[256];
      std::snprintf(line, sizeof line,
                    "P2 (%s) brings their memory card \xE2\x80\x94 it is slot 2 for everyone this match.", p2.name);
      Wrapped(th->secondary_text, line);
    }
  }
  if (spectators) {
    draw_lobby_seats(f, "lobby_spectators", "Spectators", 1, 0, s.spectator_count);
    bool host_spectating = false;
    // The && reads is_host only for taken spectator seats, so an entry for an empty seat cannot
    // make the host appear to be spectating.
    for (int i = 0; i < s.spectator_count; ++i) host_spectating |= s.spectator_taken[i] && s.spectators[i].is_host;
    if (host_spectating)
      Wrapped(th->secondary_text, s.is_host ? "You are hosting from the spectator table: you keep save states and "
                                              "the host controls; your controller is not in the game."
                                            : "The host is spectating and still runs the match.");
  }
  if (f.psx) {
    bool green = false;
    const std::string bios = lobby_bios_line(&s, &green);
    if (!bios.empty()) Wrapped(green ? th->green : th->amber, bios.c_str());
  }
  if (t->swap_request_state) {
    // State -1 stays on screen until OK clears it, state 2 is cleared at once without a message,
    // and state 1 shows the waiting line. Other values draw nothing.
    const int state = t->swap_request_state(t->user);
    if (state == -1) {
      ImGui::TextColored(V4(th->amber), "That player kept their seat.");
      ImGui::SameLine();
      if (ImGui::SmallButton("OK##swapres") && t->clear_swap_result) t->clear_swap_result(t->user);
    } else if (state == 2) {
      if (t->clear_swap_result) t->clear_swap_result(t->user);
    } else if (state == 1) {
      Secondary(th, "Waiting for the other player to accept the seat swap\xE2\x80\xA6");
    }
  }
  const double now = ImGui::GetTime();
  // The cast drops the fraction and the + 1 makes up for it, so the countdown never shows 0: with
  // 12.4 s left it reads 13, and with 0.3 s left it reads 1.
  if (now < lobby_swap_decline_until())
    ImGui::TextColored(V4(th->secondary_text), "Declining seat requests for another %d s.",
                       static_cast<int>(lobby_swap_decline_until() - now) + 1);
  if (s.is_host && (t->move_member || t->kick_member))
    Wrapped(th->secondary_text, spectators ? "Drag a row to move a player; drag between the tables to move somebody "
                                             "in or out of play."
                                           : "Drag a row to move a player to another seat.");
}

// lobby_chat_io fills io and reports whether the build has chat at all; on false io is not used.
// The input buffer, the seen counter and the refocus flag live in the model, so they outlast the
// frame.
void DrawSideColumn(LobbyFrame &f) {
  ChatPanelIo io;
  if (lobby_chat_io(f.t, &io)) {
    draw_chat_panel(f.m, f.th, &io, "lobby_chat", "CHAT", "Say hello \xE2\x80\x94 everyone in the room sees this.",
                    "Message the lobby\xE2\x80\xA6", "Chat is not available in this room.", f.m->lobby_chat_input,
                    &f.m->lobby_chat_seen, &f.m->lobby_chat_refocus);
  } else {
    ImGui::TextColored(V4(f.th->caption), "CHAT");
    Wrapped(f.th->secondary_text, "This build does not have lobby chat.");
  }
}

// The seat-swap offer of another player.
std::string s_swap_name;
// Name and seat of the offer are kept between frames because the modal is drawn over many frames
// from a single poll result.
int s_swap_seat = -1;

void DrawSwapOffer(LobbyFrame &f) {
  const VantorLauncherCNetplayCallbacks *t = f.t;
  // Polling stops while the popup is open, so the offer on screen cannot be replaced by another
  // one before it is answered. Only result 2 opens the popup.
  if (!ImGui::IsPopupOpen("Swap seats?")) {
    const int r = lobby_poll_incoming_swap(t, ImGui::GetTime(), &s_swap_name, &s_swap_seat);
    if (r == 2) ImGui::OpenPopup("Swap seats?");
  }
  if (!ImGui::BeginPopupModal("Swap seats?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::Text("%s wants to swap seats with you.", s_swap_name.c_str());
  // Rebuilt each frame from the current snapshot, so the line follows seat changes made while the
  // offer is open. An empty result leaves the line out.
  const std::string seat_line = lobby_swap_seat_line(&f.snap, s_swap_seat);
  if (!seat_line.empty()) Secondary(f.th, seat_line.c_str());
  if (ImGui::Button("Swap", ImVec2(120, 0))) {
    if (t->answer_swap) t->answer_swap(t->user, 1);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button("Keep my seat", ImVec2(140, 0))) {
    // Refusal goes through lobby_keep_my_seat with the current time, not through answer_swap here
    // as acceptance does.
    lobby_keep_my_seat(t, ImGui::GetTime());
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// Returns null when there is no model or netplay is off. The three public functions of this page
// test for that and return; the helpers below them use the table without a check, so they must be
// reached through those functions.
const VantorLauncherCNetplayCallbacks *Table(const LauncherModel *m) {
  return (m && m->netplay_enabled) ? m->netplay : nullptr;
}

// The callback decides when it exists, and np_lan_session is only the fallback for a table without
// one. Both t and m must be non-null.
bool InLobby(const LauncherModel *m, const VantorLauncherCNetplayCallbacks *t) {
  return t->in_lobby ? t->in_lobby(t->user) != 0 : m->np_lan_session != 0;
}

}  // namespace

// Brings the view in line with lobby membership. It acts only when the two disagree, so repeated
// calls are harmless: being in a lobby forces the lobby view, and no longer being in one sends the
// lobby view back to the browser.
void lobby_page_sync(LauncherModel *m) {
  const VantorLauncherCNetplayCallbacks *t = Table(m);
  if (!t) return;
  const bool in = InLobby(m, t);
  if (in && m->view != LAUNCHER_VIEW_LOBBY) {
    launcher_model_set_view(m, LAUNCHER_VIEW_LOBBY);
    g_lobby_settings_synced = false;
  } else if (!in && m->view == LAUNCHER_VIEW_LOBBY) {
    // With an in_lobby callback the LAN flag can still be set after the lobby has ended, so it is
    // cleared here. Clearing the two dialog flags keeps the dialogs from reopening in the next
    // lobby.
    m->np_lan_session = 0;
    m->lobby_settings_open = 0;
    m->lobby_mods_open = 0;
    g_lobby_settings_synced = false;
    launcher_model_set_view(m, LAUNCHER_VIEW_LOBBY_BROWSER);
    m->np_list_requested = 0;
  }
}

// Draws the page in a fixed order: poll netplay, take in errors, renew the card offer, try a
// pending launch, and only then test membership and take the snapshot. Polling first means that
// the rest of the frame works on the newest state.
void draw_lobby(LauncherModel *m, const LauncherTheme *th) {
  const VantorLauncherCNetplayCallbacks *t = Table(m);
  if (!t) return;
  if (t->poll) t->poll(t->user);
  np_ingest_last_error(m, t);
  const bool psx = IsPsx(m);
  // Repeated each frame, so the offer follows lobby_own_card_usable when that answer changes while
  // the player sits in the lobby.
  if (psx && t->offer_memory_card) t->offer_memory_card(t->user, lobby_own_card_usable(m) ? 1 : 0, -1);
  if (t->match_start_pending && t->match_start_pending(t->user)) np_try_launch(m);
  if (!InLobby(m, t)) {
    Secondary(th, "Leaving lobby\xE2\x80\xA6");
    return;
  }
  // Static, so old contents survive between calls; each field has to be set again before the
  // helpers run. The tables are built from f.snap, so the snapshot must be taken before
  // lobby_seat_tables.
  static LobbyFrame f;
  f.m = m;
  f.th = th;
  f.t = t;
  f.psx = psx;
  np_lobby_snapshot(m, t, &f.snap);
  f.table_count = lobby_seat_tables(&f.snap, f.tables);
  const float avail = ImGui::GetContentRegionAvail().x;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  // Two columns need 920 pixels: at 1000 the seats get 600, the gap 20 and the chat 380. Below
  // that the parts are stacked, with the seats as tall as their content and the chat fixed at 320.
  if (avail >= 920) {
    // EndChild must follow BeginChild even when it returns false, unlike tables and popups, whose
    // End call belongs only to a true result. The return value merely skips the content.
    if (ImGui::BeginChild("lobby_seats", ImVec2(avail - 380 - 20, 0))) DrawSeatColumn(f);
    ImGui::EndChild();
    ImGui::SameLine(0, 20);
    if (ImGui::BeginChild("lobby_side", ImVec2(380, 0))) DrawSideColumn(f);
    ImGui::EndChild();
  } else {
    if (ImGui::BeginChild("lobby_seats", ImVec2(0, 0), ImGuiChildFlags_AutoResizeY)) DrawSeatColumn(f);
    ImGui::EndChild();
    ImGui::Dummy(ImVec2(0, 12));
    if (ImGui::BeginChild("lobby_side", ImVec2(0, 320))) DrawSideColumn(f);
    ImGui::EndChild();
  }
  ImGui::PopStyleColor();
  DrawSwapOffer(f);
}

// ---- Lobby Settings and Lobby Mods ------------------------------------------------------

namespace {

// The id is also the label: ImGui shows only the part before "##", here the question mark.
// AllowWhenDisabled keeps the help readable for guests, whose settings are disabled. Clicking does
// nothing.
void HelpButton(const char *id, const char *tip) {
  ImGui::SameLine();
  ImGui::SmallButton(id);
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) WrappedTooltip(tip, 420);
}

// Host and guests see the same dialog; guests get the match settings disabled. The room part shows
// addresses for a LAN session and the server text otherwise.
void DrawLobbySettings(LauncherModel *m, const LauncherTheme *th, const VantorLauncherCNetplayCallbacks *t) {
  const bool host = t->is_host && t->is_host(t->user);
  ImGui::TextColored(V4(th->caption), "ROOM");
  if (m->np_lan_session) {
    std::string ip, port;
    lobby_split_address(m->np_lan_address, &ip, &port);
    static char ip_buf[96], port_buf[96], public_buf[64];
    // The read-only fields take writable buffers, so the text is copied in afresh on each draw and
    // the model's own strings are not handed to the widgets.
    copy_str(ip_buf, sizeof ip_buf, ip.c_str());
    copy_str(port_buf, sizeof port_buf, port.c_str());
    const float width = ImGui::GetContentRegionAvail().x;
    const float x0 = ImGui::GetCursorPosX();
    Secondary(th, "LAN IP Address");
    // Puts the label directly above its field. With a width of 500 the IP field is 396 wide, and
    // after a gap of 8 the port starts at 404 and is 88 wide.
    ImGui::SameLine(x0 + width - 96);
    Secondary(th, "Port");
    ImGui::SetNextItemWidth(width - 96 - 8);
    np_copyable_readonly_input("##lobby_ip", ip_buf, sizeof ip_buf, th);
    ImGui::SameLine(x0 + width - 96);
    ImGui::SetNextItemWidth(88);
    np_copyable_readonly_input("##lobby_port", port_buf, sizeof port_buf, th);
    Secondary(th, "Public IP Address");
    if (!m->np_public_ip_fetched) {
      // Set before the call, so a failed lookup is not repeated on each frame; "Unavailable" then
      // stays until the flag is cleared.
      m->np_public_ip_fetched = 1;
      char buf[64] = {};
      // The comma expression ends the buffer first and then tests its first character, so a call
      // that succeeds with an empty text also counts as unavailable.
      if (t->public_address && t->public_address(t->user, buf, sizeof buf) && (buf[sizeof buf - 1] = 0, buf[0]))
        copy_str(m->np_public_ip, sizeof m->np_public_ip, buf);
      else copy_str(m->np_public_ip, sizeof m->np_public_ip, "Unavailable");
    }
    copy_str(public_buf, sizeof public_buf, m->np_public_ip);
    const float sq = ImGui::GetFrameHeight();
    ImGui::SetNextItemWidth(width - sq - 8);
    np_copyable_readonly_input("##lobby_public_ip", public_buf, sizeof public_buf, th);
    ImGui::SameLine(0, 8);
    ImGui::Button("?", ImVec2(sq, sq));
    if (ImGui::IsItemHovered())
      WrappedTooltip(
          "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, forward the "
          "Port shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. Remote friends Join "
          "Direct with your Public IP and that Port.\n3. Players on your local network can keep using the LAN IP "
          "Address.\n\nRouter menus differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby open while they "
          "connect.",
          360);
  } else {
    static char server[256];
    copy_str(server, sizeof server, lobby_server_text(m, t).c_str());
    Secondary(th, "Lobby Server");
    ImGui::SetNextItemWidth(-1);
    np_copyable_readonly_input("##lobby_server", server, sizeof server, th);
  }
  ImGui::Dummy(ImVec2(0, 14));
  ImGui::TextColored(V4(th->caption), "MATCH SETTINGS");
  if (!host) {
    ImGui::SameLine(0, 0);
    Secondary(th, " (set by the host)");
  }
  // Runs before the widgets below read the model, so they show the synced values in the same
  // frame.
  lobby_settings_sync(m, t, host, &g_lobby_settings_synced);
  // Covers all match settings down to the matching EndDisabled. The Close button comes after that,
  // so guests can still use it.
  ImGui::BeginDisabled(!host);
  // Input delay.
  ImGui::TextUnformatted("Manual Input Delay");
  ImGui::SameLine();
  Secondary(th, "(frames)");
  bool manual = m->np_lobby_manual_delay != 0;
  if (ImGui::Checkbox("##manual_input_delay", &manual)) m->np_lobby_manual_delay = manual ? 1 : 0;
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    WrappedTooltip("Off (default): at match start the host sets input delay from the highest peer latency in the "
                   "lobby.\n\nOn: use the frame value to the right for every player.",
                   420);
  ImGui::SameLine();
  ImGui::BeginDisabled(!manual);
  ImGui::SetNextItemWidth(140);
  int delay = m->np_input_delay;
  if (ImGui::InputInt("##lobby_input_delay", &delay, 1)) lobby_set_input_delay(m, t, delay);
  // Once an edit ends, the value now held by the model is applied again, not the local copy, which
  // may differ from what the setter stored.
  if (ImGui::IsItemDeactivatedAfterEdit()) lobby_set_input_delay(m, t, m->np_input_delay);
  ImGui::EndDisabled();
  // The literals are split on purpose: a hex escape takes in all hex digits that follow, so
  // joining "\xA7" with "59" would form one wrong escape. The rules in this text are only
  // description and need updating when the delay calculation changes.
  HelpButton("?##input_delay_help",
             "Committed input delay D (send lead / buffer).\n\nWith rollback (Disable Rollback off), auto D from max "
             "peer RTT (\xC2\xA7" "59/\xC2\xA7" "60 WAN-aware):\n  0\xE2\x80\x93" "50 ms \xE2\x86\x92 3, 50\xE2\x80\x93" "80 \xE2\x86\x92 4, "
             "80\xE2\x80\x93" "120 \xE2\x86\x92 6,\n  120\xE2\x80\x93" "160 \xE2\x86\x92 7, then steps up (floor 3).\nForced TURN "
             "floors at 6 (lobby RTT underestimates the relay path).\n\nWith delay-sync (Disable Rollback on), auto D "
             "covers one-way RTT at 60 Hz plus a 3-frame jitter pad:\n  D = ceil(RTT_ms / 33.3) + 3  (min 3, max "
             "20)\n\nToo low stalls when packets arrive late. Too high adds input lag for everyone.");
  // Input prediction (rollback only).
  ImGui::BeginDisabled(!m->np_rollback);
  ImGui::TextUnformatted("Manual Input Prediction");
  ImGui::SameLine();
  Secondary(th, "(frames)");
  bool manual_p = m->np_lobby_manual_prediction != 0;
  if (ImGui::Checkbox("##manual_input_prediction", &manual_p)) m->np_lobby_manual_prediction = manual_p ? 1 : 0;
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    WrappedTooltip("Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use the "
                   "frame value to the right.\n\nLocked when Disable Rollback is on (delay-sync).",
                   420);
  ImGui::SameLine();
  // The third level of disabling, inside the rollback and host levels. ImGui adds these up, so
  // passing false here does not re-enable the box for a guest or while rollback is off.
  ImGui::BeginDisabled(!manual_p);
  ImGui::SetNextItemWidth(140);
  int prediction = m->np_input_prediction;
  if (ImGui::InputInt("##lobby_input_prediction", &prediction, 1)) lobby_set_input_prediction(m, t, prediction);
  if (ImGui::IsItemDeactivatedAfterEdit()) lobby_set_input_prediction(m, t, m->np_input_prediction);
  ImGui::EndDisabled();
  HelpButton("?##input_prediction_help",
             "How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\n"
             "Tip: prediction should be 4 + delay.\n\nAuto (checkbox off): P = 4 + D (clamped 6..16).\nManual: keep "
             "the same relationship unless you are deliberately tuning.\n\nOutside this window the fast peer freezes "
             "until the buffer refills; sustained freezes raise delay.");
  ImGui::EndDisabled();
  if (launcher_model_multitap_analog_available(m)) {
    // The netplay callback is the source when present, otherwise the stored setting. A change is
    // written to the setting and also to the callback if there is one, so the two stay in step.
    bool on = t->multitap_analog ? t->multitap_analog(t->user) != 0 : m->settings.multitap_analog != 0;
    if (ImGui::Checkbox("Multitap analog (hack)", &on)) {
      m->settings.multitap_analog = on ? 1 : 0;
      if (t->set_multitap_analog) t->set_multitap_analog(t->user, on ? 1 : 0);
    }
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      WrappedTooltip("Host-enforced DualShock sticks on multitap tap seats for this match (match_caps.multitap_analog). "
                     "Off = faithful digital taps. Peers apply the host setting at launch.",
                     420);
  }
  ImGui::EndDisabled();
  ImGui::Spacing();
  // Only clears the request; draw_lobby_dialogs sees the cleared flag right after this function
  // returns and closes the popup in the same frame.
  if (ImGui::Button("Close", ImVec2(120, 0))) m->lobby_settings_open = 0;
}

// Relies on a non-null mods_provider, which draw_lobby_dialogs checks before the mods dialog is
// begun. A provider without both feature callbacks is treated as having no features.
void DrawHostMods(LauncherModel *m, const LauncherTheme *th, const VantorLauncherCNetplayCallbacks *t) {
  const VantorLauncherCModsProvider *p = m->mods_provider;
  const int n = (p->feature_count && p->feature_get) ? p->feature_count(p->user_data) : 0;
  int listed = 0;
  if (ImGui::BeginChild("##lobby_mod_list", ImVec2(520, 300), ImGuiChildFlags_Borders)) {
    for (int i = 0; i < n; ++i) {
      VantorLauncherCModFeature feat;
      // Zeroed for each feature, so fields the provider leaves alone read as 0 or empty and
      // nothing carries over from the previous one.
      std::memset(&feat, 0, sizeof feat);
      if (!p->feature_get(p->user_data, i, &feat)) continue;
      if (feat.hidden_unless_enabled && !feat.enabled) continue;
      ++listed;
      // Two ID levels, because a feature id need not be unique across packages. Both are popped at
      // the end of the row; the continue statements above come before the pushes and keep the
      // stack balanced.
      ImGui::PushID(feat.package_id);
      ImGui::PushID(feat.id);
      bool enabled = feat.enabled != 0;
      if (ImGui::Checkbox("##en", &enabled)) {
        // The lobby is told only after the provider has accepted the change. On failure the local
        // enabled is simply dropped, and the next frame shows the provider's state again.
        if (p->set_feature_enabled && p->set_feature_enabled(p->user_data, feat.package_id, feat.id, enabled ? 1 : 0)) {
          if (t->lobby_mods_changed) t->lobby_mods_changed(t->user);
        } else {
          mod_note_error(m);
        }
      }
      ImGui::SameLine();
      if (feat.state_warning) {
        ImGui::TextColored(V4(th->amber), "!");
        if (feat.state_text[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", feat.state_text);
        ImGui::SameLine();
      }
      ImGui::TextUnformatted(feat.title);
      if (feat.version[0] || feat.name[0]) {
        ImGui::SameLine();
        // Falls back to the package id when the name is empty: package "pack" with version "1.2"
        // and no name gives "(pack 1.2)".
        ImGui::TextColored(V4(th->secondary_text), "(%s %s)", feat.name[0] ? feat.name : feat.package_id,
                           feat.version);
      }
      if (feat.enabled && feat.option_count > 0 && p->option_get) {
        ImGui::Indent(24);
        for (int k = 0; k < feat.option_count && k < 256; ++k) {
          VantorLauncherCModOption o;
          std::memset(&o, 0, sizeof o);
          if (!p->option_get(p->user_data, feat.package_id, feat.id, k, &o)) continue;
          draw_mod_feature_option(m, feat, o);
        }
        ImGui::Unindent(24);
      }
      ImGui::Separator();
      ImGui::PopID();
      ImGui::PopID();
    }
    // Features can exist without being listed, because hidden ones that are off are skipped; that
    // case gets the vanilla text, and a count of zero gets the other.
    if (listed == 0) Secondary(th, n > 0 ? "No mods enabled \xE2\x80\x94 vanilla match." : "No mod features installed.");
  }
  ImGui::EndChild();
}

// Shows the host's mod set and what the local player lacks. Absent callbacks fall back to harmless
// values: no mods, none missing, no download running. Only the support query defaults to yes.
void DrawGuestMods(LauncherModel *m, const LauncherTheme *th, const VantorLauncherCNetplayCallbacks *t) {
  const int count = t->lobby_mod_count ? t->lobby_mod_count(t->user) : 0;
  const int missing = t->lobby_mod_missing_count ? t->lobby_mod_missing_count(t->user) : 0;
  const int progress = t->lobby_mod_download_progress ? t->lobby_mod_download_progress(t->user) : -1;
  const bool supported = !t->lobby_mod_download_supported || t->lobby_mod_download_supported(t->user);
  // Progress from 0 to 99 means that a transfer is running; -1 and 100 both bring the download
  // button back.
  const bool running = progress >= 0 && progress <= 99;
  bool wrong_image = false;
  if (ImGui::BeginChild("##lobby_plan_list", ImVec2(520, 260), ImGuiChildFlags_Borders)) {
    for (int i = 0; i < count; ++i) {
      NetplayLobbyMod mod;
      std::memset(&mod, 0, sizeof mod);
      if (!t->lobby_mod_get || !t->lobby_mod_get(t->user, i, &mod)) continue;
      // The strings are filled through a callback, so each last byte is forced to zero before they
      // are searched or printed.
      mod.title[sizeof mod.title - 1] = 0;
      mod.version[sizeof mod.version - 1] = 0;
      mod.status[sizeof mod.status - 1] = 0;
      mod.host_runs[sizeof mod.host_runs - 1] = 0;
      // Recognised by the word "image" in the status text of a mod that is not installed;
      // rewording that status would silently drop the warning below the list.
      if (!mod.installed && std::strstr(mod.status, "image")) wrong_image = true;
      const int state = t->lobby_mod_download_state ? t->lobby_mod_download_state(t->user, i) : -1;
      ImGui::PushID(i);
      if (mod.installed) ImGui::TextColored(V4(th->green), "OK");
      else ImGui::TextColored(V4(th->amber), "--");
      ImGui::SameLine();
      ImGui::TextUnformatted(mod.title);
      ImGui::SameLine();
      ImGui::TextColored(V4(th->secondary_text), "%s", lobby_mod_detail(mod, state).c_str());
      const float sq = ImGui::GetTextLineHeight() + 4;
      // Right-aligns the last item by reserving its own width: 80 pixels for a progress bar, or a
      // square for the arrow, which is 18 wide with a text line of 14.
      ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - (state >= 0 && state <= 99 ? 80 : sq));
      if (state >= 0 && state <= 99) {
        ImGui::ProgressBar(state / 100.0f, ImVec2(80, 0), "");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Downloading\xE2\x80\xA6 %d%%", state);
      } else {
        const bool clicked = ImGui::InvisibleButton("##get", ImVec2(sq, sq));
        const bool hovered = ImGui::IsItemHovered();
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        const ImU32 c = !supported ? Col(th->secondary_text, 0.45f) : Col(hovered ? th->accent : th->text);
        ImDrawList *dl = ImGui::GetWindowDrawList();
        const float cx = (a.x + b.x) / 2;
        // The arrow is made of three shapes: the shaft, the filled head and the base line under
        // it.
        dl->AddLine(ImVec2(cx, a.y + 3), ImVec2(cx, b.y - 5), c, 2);
        dl->AddTriangleFilled(ImVec2(cx - 5, b.y - 8), ImVec2(cx + 5, b.y - 8), ImVec2(cx, b.y - 3), c);
        dl->AddLine(ImVec2(a.x + 3, b.y - 2), ImVec2(b.x - 3, b.y - 2), c, 1.5f);
        if (hovered) ImGui::SetTooltip("%s", lobby_mod_get_tooltip(mod, supported).c_str());
        if (clicked) lobby_mod_download_click(m, t, i, mod);
      }
      // "host runs" lines.
      const char *runs = mod.host_runs;
      // Prints one entry per line of text. For "a\nb" the first pass prints "a" and moves 2
      // characters, the second prints "b" and moves 1 to the terminator. An empty line prints
      // nothing but still moves past its newline, so the loop ends.
      while (*runs) {
        const char *nl = std::strchr(runs, '\n');
        const int len = nl ? static_cast<int>(nl - runs) : static_cast<int>(std::strlen(runs));
        if (len > 0) {
          ImGui::Indent(16);
          ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
          ImGui::TextColored(V4(th->secondary_text), "host runs: %.*s", len, runs);
          ImGui::PopTextWrapPos();
          ImGui::Unindent(16);
        }
        runs += len + (nl ? 1 : 0);
      }
      ImGui::Separator();
      ImGui::PopID();
    }
    if (count <= 0) Secondary(th, "The host has not enabled any mods \xE2\x80\x94 vanilla match.");
  }
  ImGui::EndChild();
  if (missing > 0) {
    char line[256];
    std::snprintf(line, sizeof line, "%d mod(s) unavailable. The match cannot start until they are.", missing);
    Wrapped(th->amber, line);
    if (wrong_image)
      Wrapped(th->amber, "One or more mods target a different dump of this game than yours. Downloading will not "
                         "help \xE2\x80\x94 the host and you need the same disc image.");
    if (supported) {
      std::snprintf(line, sizeof line,
                    "Download All fetches the %d missing mod(s) one after another; the arrow beside a row fetches just "
                    "that one. Downloading runs the host's code on your machine \xE2\x80\x94 only accept mods from a "
                    "host you trust.",
                    missing);
      Wrapped(th->secondary_text, line);
      if (!running) {
        if (ImGui::Button(missing == 1 ? "Download" : "Download All", ImVec2(200, 0))) {
          // A non-zero result counts as a failed start, just like an absent callback. The message
          // goes to mods_status, which DrawLobbyMods prints below the list, and a successful start
          // clears an older message.
          if (!t->lobby_mod_download_all || t->lobby_mod_download_all(t->user) != 0)
            copy_str(m->mods_status, sizeof m->mods_status,
                     "The download did not start. Leave and re-join to be offered these mods, or install them "
                     "yourself.");
          else m->mods_status[0] = 0;
        }
      } else {
        ImGui::ProgressBar(progress / 100.0f, ImVec2(320, 0));
        ImGui::SameLine();
        // The button is the left operand, so it is drawn even without a cancel callback; only the
        // call is skipped.
        if (ImGui::Button("Cancel", ImVec2(100, 0)) && t->lobby_mod_cancel_download)
          t->lobby_mod_cancel_download(t->user);
      }
    } else {
      Wrapped(th->secondary_text, "This build cannot download mods from the host yet. Install them yourself to play. "
                                  "You can stay in the lobby \xE2\x80\x94 the match simply will not start until every "
                                  "player has them.");
    }
    char err[256] = {};
    if (t->lobby_mod_transfer_error && t->lobby_mod_transfer_error(t->user, err, sizeof err) &&
        (err[sizeof err - 1] = 0, err[0]))
      ImGui::TextColored(V4(th->amber), "Transfer failed: %s", err);
  } else if (count > 0) {
    ImGui::TextColored(V4(th->green), "You have every mod this lobby needs.");
  }
}

// Picks the host or guest body and adds the shared status line and Close button. The wrap position
// is pushed once around all of it and must be popped before returning.
void DrawLobbyMods(LauncherModel *m, const LauncherTheme *th, const VantorLauncherCNetplayCallbacks *t) {
  const bool host = t->is_host && t->is_host(t->user);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520);
  ImGui::TextColored(V4(th->secondary_text), "%s",
                     host ? "Everyone in this lobby runs the mods you pick here."
                          : "The host picks this lobby's mods. You will run this set when the match starts.");
  if (host) DrawHostMods(m, th, t);
  else DrawGuestMods(m, th, t);
  if (m->mods_status[0]) ImGui::TextColored(V4(th->amber), "%s", m->mods_status);
  ImGui::PopTextWrapPos();
  if (ImGui::Button("Close", ImVec2(120, 0))) m->lobby_mods_open = 0;
}

}  // namespace

// The model's flags request the dialogs and ImGui's popups follow them. Clearing a flag from
// anywhere, for example in lobby_page_sync after the lobby has ended, closes the popup the next
// time it is drawn here.
void draw_lobby_dialogs(LauncherModel *m, const LauncherTheme *th) {
  const VantorLauncherCNetplayCallbacks *t = Table(m);
  if (!t) return;
  // Lobby Settings: its close box clears the request.
  if (m->lobby_settings_open && !ImGui::IsPopupOpen("Lobby Settings")) {
    ImGui::OpenPopup("Lobby Settings");
    // Set only in the frame that opens the popup: the dialog starts centred, by its pivot of 0.5,
    // and can be moved afterwards.
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  }
  ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_Always);
  bool open = true;
  if (ImGui::BeginPopupModal("Lobby Settings", &open)) {
    // The flag can already be clear when the popup is still open; the body is then skipped and the
    // popup just closes. The check after the body also catches its Close button.
    if (m->lobby_settings_open) DrawLobbySettings(m, th, t);
    // The title bar's close box sets open to false, and this turns it into a cleared request.
    // Without it the flag would stay set and the dialog would open again on the next frame.
    if (!open) m->lobby_settings_open = 0;
    if (!m->lobby_settings_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  // Without a provider the mods dialog is not begun at all, which is what lets DrawHostMods use
  // the pointer unchecked.
  if (!m->mods_provider) return;
  if (BeginFlagModal("Lobby Mods", m->lobby_mods_open != 0)) {
    DrawLobbyMods(m, th, t);
    // DrawLobbyMods may have cleared the flag in this frame, so it is read again here to close the
    // popup without waiting for the next one.
    if (!m->lobby_mods_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
}

}  // namespace lui
