// The launcher's netplay pages (lobby browser, mode, sign-in), the footers of the lobby
// browser and of the in-lobby page, and the netplay dialogs. Everything goes through the
// game's netplay table; the button actions live in netplay_actions.cpp.
//
// Sections:
//   Page state for the run
//   Mode page
//   Lobby browser
//   Footers
//   Dialogs
//   Pages
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/emoji_text.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_moderation.h"
#include "launcher/netplay.h"
#include "launcher/netplay_actions.h"
#include "launcher/ui/launcher_ui_internal.h"

namespace lui {

namespace {

// ---- Page state for the run -----------------------------------------------------------------

bool network_settings_loaded = false;
// ImGui time at which the mode page first saw the sign-in waiting, or 0 while it is not timing. It
// drives the five-second hold on the online card.
double quiet_signin_since = 0;
// The same kind of mark for the sign-in page, where it decides when the retry button appears.
double s_signin_waiting_since = 0;
// Buffer that np_host_create gets for its message to the host dialog. It outlives a frame so the
// text stays up, and HostDialog empties it while the dialog is closed.
char host_create_status[160];

const char kConnecting[] = "Connecting to lobby server\xE2\x80\xA6";

// The callback is optional. The mode and sign-in pages call this before they read the sign-in
// state, so what they draw follows the latest poll.
void Poll(const VantorLauncherCNetplayCallbacks *t) {
  if (t->poll) t->poll(t->user);
}

int SigninState(const VantorLauncherCNetplayCallbacks *t) { return t->signin_state ? t->signin_state(t->user) : 0; }

// Sign-in counts as offered when the table can start it, can report on it and says it is available
// now. The pointer tests come first because the last term makes a call.
bool SigninOffered(const VantorLauncherCNetplayCallbacks *t) {
  return t->begin_signin && t->signin_state && t->signin_available && t->signin_available(t->user);
}

// A borrowed text of the table, copied with a limit.
void Borrow(const char *src, char *out, size_t cap, size_t limit) {
  // The copy ends at the terminator, at limit bytes or at cap - 1, whichever comes first, so the
  // final zero fits. With cap 64 and limit 63 up to 63 bytes are kept. A null src gives an empty
  // string; cap must be at least 1.
  size_t n = 0;
  if (src)
    while (n < limit && n + 1 < cap && src[n]) ++n;
  if (n) std::memcpy(out, src, n);
  out[n] = 0;
}

// The wrap argument is a width, while ImGui wants a window-local x position, so the cursor's x is
// added. With the cursor at 20 and a wrap of 360 the lines break at 380.
void Wrapped(const char *text, float wrap, const LauncherRgba &colour) {
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
  ImGui::PushStyleColor(ImGuiCol_Text, V4(colour));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
}

// The text is passed as an argument of %s, so a percent sign in a name or a server message is
// printed and not read as a format.
void Coloured(const char *text, const LauncherRgba &colour) { ImGui::TextColored(V4(colour), "%s", text); }

// Text with its emoji shown as sprites.
void EmojiText(const char *text, const LauncherRgba &colour, size_t limit) {
  char display[640];
  char source[640];
  // The limit counts bytes of the source text, before emoji_display rewrites it, and is held to
  // 639 to fit the buffer.
  Borrow(text, source, sizeof source, std::min(limit, sizeof source - 1));
  emoji_display(source, display, sizeof display);
  Coloured(display, colour);
}

// ---- Mode page ------------------------------------------------------------------------------

void GoOnline(LauncherModel *m) {
  // Clearing np_list_requested is what makes draw_lobby_browser connect and list again when it
  // next runs, and drop the old selection.
  m->np_scope = NETPLAY_SCOPE_ONLINE;
  m->np_list_requested = 0;
  copy_str(m->np_status, sizeof m->np_status, kConnecting);
  launcher_model_set_view(m, LAUNCHER_VIEW_LOBBY_BROWSER);
}

// ---- Lobby browser --------------------------------------------------------------------------

void LobbyTable(LauncherModel *m, const LauncherTheme *th, const VantorLauncherCNetplayCallbacks *t) {
  // The 3 pixels of vertical cell padding reappear in the offsets below: a 32-pixel row has 32 - 6
  // left inside, and positions computed from the row's full height subtract 3. Changing this value
  // means changing those too.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 3));
  const ImGuiTableFlags flags =
      ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp;
  if (ImGui::BeginTable("netplay_lobby_table", 5, flags)) {
    ImGui::TableSetupColumn("Lobby", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Players", ImGuiTableColumnFlags_WidthFixed, 64);
    ImGui::TableSetupColumn("Spectators", ImGuiTableColumnFlags_WidthFixed, 82);
    ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 64);
    ImGui::TableSetupColumn("Join", ImGuiTableColumnFlags_WidthFixed, 80);
    ImGui::TableHeadersRow();
    const int n = t->lobby_count ? t->lobby_count(t->user) : 0;
    const float line = ImGui::GetTextLineHeight();
    if (n < 1) {
      ImGui::TableNextRow(0, 32);
      ImGui::TableSetColumnIndex(0);
      // Centres the line in the 32-pixel row; the cursor already sits 3 pixels down because of the
      // cell padding. For a 14-pixel line that is 9 - 3, so 6 pixels further.
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (32 - line) / 2 - 3);
      ImGui::TextUnformatted("No lobbies yet - host one.");
    }
    // Asked once for the whole list, as it does not depend on the lobby. It greys out the Join
    // button of every row.
    const bool disc_ok = launcher_model_netplay_disc_ok(m);
    for (int i = 0; i < n; ++i) {
      NetplayLobbyInfo info;
      // A row that cannot be read is skipped without renumbering the rest, so i remains the index
      // in the table, which is what np_selected_lobby holds.
      if (!np_lobby_at(t, i, &info)) continue;
      ImGui::PushID(i);
      ImGui::TableNextRow(0, 32);
      ImGui::TableSetColumnIndex(0);
      // Kept because the selectable below moves the cursor; the text and the button are then
      // placed on top of it from this y.
      const float row_y = ImGui::GetCursorPosY();
      // A selectable without visible text lies under the whole row and takes the clicks.
      // AllowOverlap lets the Join button drawn later on the same spot receive its own, and
      // AllowDoubleClick makes the second click of a pair report too.
      if (ImGui::Selectable("##lobby_row", m->np_selected_lobby == i,
                            ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick |
                                ImGuiSelectableFlags_AllowOverlap,
                            ImVec2(0, 32 - 6))) {
        m->np_selected_lobby = i;
        m->np_status[0] = 0;
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) np_join_selected(m);
      }
      const float text_y = row_y + (32 - 6 - line) / 2;
      ImGui::SetCursorPosY(text_y);
      np_draw_country_flag(th, info.country);
      // Kind 1 is the two-console lobby, the same value that HostDialog sets. The tags are plain
      // text added to the name, so a locked lobby of that kind ends in both.
      const char *suffix = info.kind == 1 ? (info.password_required ? "  [PSX-Link] [locked]" : "  [PSX-Link]")
                                          : (info.password_required ? "  [locked]" : "");
      char label[256];
      std::snprintf(label, sizeof label, "%s%s", info.name[0] ? info.name : "Unnamed lobby", suffix);
      size_t cut = 95;  // at most 95 bytes, ending on a whole UTF-8 character
      while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80) --cut;
      if (std::strlen(label) > 95) label[cut] = 0;
      ImGui::TextUnformatted(label);
      ImGui::TableSetColumnIndex(1);
      ImGui::SetCursorPosY(text_y);
      ImGui::Text("%d/%d", info.players, info.max_players);
      ImGui::TableSetColumnIndex(2);
      ImGui::SetCursorPosY(text_y);
      if (info.spectators_allowed && info.spectator_capacity > 0)
        ImGui::Text("%d/%d", info.spectators, info.spectator_capacity);
      else
        Coloured("No", th->secondary_text);
      ImGui::TableSetColumnIndex(3);
      ImGui::SetCursorPosY(text_y);
      // A negative latency is treated as not known and shows a dash, so 0 ms stays a real value.
      if (info.latency_ms < 0)
        Coloured("\xE2\x80\x94", th->secondary_text);
      else
        ImGui::Text("%d ms", info.latency_ms);
      ImGui::TableSetColumnIndex(4);
      // The 24-pixel button leaves 4 above and below in a row of 32, less the 3 of padding already
      // applied.
      ImGui::SetCursorPosY(row_y + 4 - 3);
      // Centres the button in its column. With 80 pixels free it moves 8 to the right; in a space
      // narrower than the button the max keeps it from moving left.
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - 64) / 2));
      // Vertical padding chosen so that the line plus twice the padding makes 24: a 14-pixel line
      // gets 5.
      ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, (24 - line) / 2));
      ImGui::BeginDisabled(!disc_ok);
      if (ImGui::Button("Join", ImVec2(64, 24))) {
        m->np_selected_lobby = i;
        m->np_status[0] = 0;
        np_join_selected(m);
      }
      ImGui::EndDisabled();
      ImGui::PopStyleVar();
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  // The style was pushed before BeginTable, so it is popped whether or not the table was drawn.
  ImGui::PopStyleVar();
}

// Calls online_player_count and online_player_get without testing them; draw_lobby_browser opens
// this panel only when both are set, and another caller would have to do the same.
void OnlinePanel(LauncherModel *m, const LauncherTheme *th, const VantorLauncherCNetplayCallbacks *t) {
  const int n = t->online_player_count(t->user);
  Coloured("PLAYERS ONLINE", th->caption);
  ImGui::SameLine();
  // This is the table's own count, with a negative one shown as 0. Blocked players and entries
  // that cannot be read are left out of the rows below, so the number can exceed the rows.
  ImGui::TextColored(V4(th->secondary_text), "%d", n < 0 ? 0 : n);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Players on the lobby server for this game.");
  if (n <= 0) {
    Wrapped("Nobody else is online for this game.", ImGui::GetContentRegionAvail().x, th->secondary_text);
    return;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 3));
  if (ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Where", ImGuiTableColumnFlags_WidthFixed, 72);
    for (int i = 0; i < n; ++i) {
      NetplayOnlinePlayer p;
      // Zeroed before and terminated after the call, so the text fields can be read as strings
      // even if the callback fills one to its last byte or leaves it alone.
      std::memset(&p, 0, sizeof p);
      if (!t->online_player_get(t->user, i, &p)) continue;
      p.name[sizeof p.name - 1] = 0;
      p.account_id[sizeof p.account_id - 1] = 0;
      p.country[sizeof p.country - 1] = 0;
      p.location[sizeof p.location - 1] = 0;
      // Blocking goes by account, so a player without an account id is not filtered. The user's
      // own row stays whatever the list says.
      if (!p.is_self && p.account_id[0] && vantor_moderation_is_blocked(p.account_id)) continue;
      ImGui::PushID(i);
      ImGui::TableNextRow(0, 26);
      ImGui::TableSetColumnIndex(0);
      np_draw_country_flag(th, p.country);
      char name[128];
      emoji_display(p.name[0] ? p.name : "Player", name, sizeof name);
      if (p.is_self) {
        Coloured(name, th->caption);
        ImGui::SameLine();
        Coloured("(you)", th->secondary_text);
      } else {
        ImGui::TextUnformatted(name);
        // The player menu is for others; the user's own row has none. It gets the raw name, not
        // the emoji form made for display.
        np_player_menu(m, th, p.account_id, p.name, nullptr);
        if (p.account_id[0] && vantor_moderation_is_ignored(p.account_id)) {
          ImGui::SameLine();
          Coloured("(ignored)", th->secondary_text);
        }
      }
      ImGui::TableSetColumnIndex(1);
      if (p.in_lobby) {
        Coloured(p.hosting ? "Hosting" : "In lobby", p.hosting ? th->green : th->text);
        // The hover test refers to the item drawn last, so it has to stay right after the status
        // text.
        if (p.location[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", p.location);
      } else {
        Coloured("Browsing", th->secondary_text);
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

// ---- Footers --------------------------------------------------------------------------------

void AutomatchTooltip(const VantorLauncherCNetplayCallbacks *t, bool available, bool pending, int state, int waiting) {
  // Asks about the item drawn last, so this function must be called directly after the automatch
  // button. AllowWhenDisabled matters because the tip is what explains a greyed button.
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  const char *tip;
  // Four cases in order: usable now, blocked by an open match offer, callback present but the
  // server says no, and no callback at all. State 1 is being in the queue, where a click leaves
  // it.
  if (available && !pending)
    tip = state == 1 ? (waiting > 0 ? "Others are waiting in this queue - click to leave"
                                    : "Nobody else is waiting yet - click to leave")
                     : "Queue for a match against anyone else waiting";
  else if (available)
    tip = "Answer the match offer to continue";
  else if (t->automatch_available)
    tip = "This lobby server does not offer automatch";
  else
    tip = "This build has no automatch support yet";
  ImGui::SetTooltip("%s", T(tip));
}

// The wide layout places its buttons at fixed offsets; a narrow one folds the same actions into a
// popup. Both branches use the values read at the top, so label, tooltip and enabled state agree
// between them.
void BrowserFooter(LauncherModel *m, const LauncherTheme *th, const VantorLauncherCNetplayCallbacks *t, float left,
                   float right, float row_top) {
  const bool available = t->automatch_available && t->automatch_available(t->user);
  const int state = t->automatch_state ? t->automatch_state(t->user) : 0;
  // 2 and 3 are the states for which MatchFoundDialog shows an offer. Automatch is greyed
  // meanwhile so that the offer gets answered first.
  const bool pending = state == 2 || state == 3;
  const int waiting = t->automatch_waiting_count ? t->automatch_waiting_count(t->user) : 0;
  const int seconds = t->automatch_queue_status ? t->automatch_queue_status(t->user) : 0;
  char label_src[80], label[80];
  np_automatch_label(state == 1, seconds, label_src, sizeof label_src);
  emoji_display(label_src, label, sizeof label);
  const bool automatch_enabled = available && !pending;
  const bool lan = m->np_scope == NETPLAY_SCOPE_LAN;
  const char *refresh_tip = "Reload server lobbies and rescan LAN/Direct IP";
  // The left group ends at 380 + 120 = 500 and the right button takes 190, so 708 leaves a gap of
  // 18 between them. Moving or widening a button changes this limit.
  if (right - left >= 708) {
    ImGui::SetCursorPos(ImVec2(left, row_top));
    if (neon_cta("##np_host", T("Host Lobby"), ImVec2(190, 46), true, false)) np_host_action(m);
    ImGui::SetCursorPos(ImVec2(left + 200, row_top));
    if (ImGui::Button(T("Network Settings"), ImVec2(170, 46))) np_open_network_settings(m);
    ImGui::SetCursorPos(ImVec2(left + 380, row_top));
    if (ImGui::Button(T("Refresh"), ImVec2(120, 46))) np_refresh(m);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T(refresh_tip));
    ImGui::SetCursorPos(ImVec2(right - 190, row_top));
    if (lan) {
      if (ImGui::Button(T("Join Direct"), ImVec2(190, 46))) m->np_join_direct_open = 1;
    } else {
      if (neon_cta("##np_automatch", label, ImVec2(190, 46), automatch_enabled, false)) np_automatch_press(m);
      AutomatchTooltip(t, available, pending, state, waiting);
      if (state == 1) {
        char text[48];
        std::snprintf(text, sizeof text, T("%d waiting"), waiting);
        // Drawn straight into the window so the line below the footer row does not grow
        // the window (which would bring up a scroll bar).
        const ImVec2 origin = ImGui::GetWindowPos();
        // Centres the text under the button: right - 95 is the button's middle, and half the text
        // width is taken off. With left-hand offsets at 0, right at 1000 and a 60-pixel text it
        // starts at 875. The draw list uses screen coordinates, hence the window position and the
        // scroll offset.
        const ImVec2 at(origin.x + right - 95 - ImGui::CalcTextSize(text).x / 2 - ImGui::GetScrollX(),
                        origin.y + row_top + 46 + 2 - ImGui::GetScrollY());
        ImGui::GetWindowDrawList()->AddText(at, Col(th->secondary_text), text);
      }
    }
    return;
  }
  ImGui::SetCursorPos(ImVec2(left, row_top));
  if (ImGui::Button(T("Actions##np_footer"), ImVec2(160, 46))) ImGui::OpenPopup("##netplay_footer_menu");
  // EndPopup belongs inside the if, as it may be called only when BeginPopup returned true;
  // EndChild below is called either way.
  if (ImGui::BeginPopup("##netplay_footer_menu")) {
    if (ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168), 0, ImGuiWindowFlags_AlwaysVerticalScrollbar)) {
      if (ImGui::Selectable(T("Host Lobby"))) np_host_action(m);
      if (ImGui::Selectable(T("Network Settings"))) np_open_network_settings(m);
      if (ImGui::Selectable(T("Refresh"))) np_refresh(m);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T(refresh_tip));
      if (lan) {
        if (ImGui::Selectable(T("Join Direct"))) m->np_join_direct_open = 1;
      } else {
        if (ImGui::Selectable(label, false, automatch_enabled ? 0 : ImGuiSelectableFlags_Disabled))
          np_automatch_press(m);
        AutomatchTooltip(t, available, pending, state, waiting);
      }
    }
    ImGui::EndChild();
    ImGui::EndPopup();
  }
}

// One snapshot is taken per call and decides everything after Leave: the host gets settings, mods
// and PLAY, a guest gets labels for viewing and a waiting line.
void LobbyFooter(LauncherModel *m, const LauncherTheme *th, const VantorLauncherCNetplayCallbacks *t, float left,
                 float right, float row_top) {
  LobbySnapshot snap;
  np_lobby_snapshot(m, t, &snap);
  ImGui::SetCursorPos(ImVec2(left, row_top));
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.2f, 0.24f, 1));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1));
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
  // The result is kept so that the four colours are popped before the lobby is left; returning
  // with them pushed would tint what is drawn next.
  const bool leave = ImGui::Button(T("Leave Lobby"), ImVec2(150, 46));
  ImGui::PopStyleColor(4);
  if (leave) {
    np_leave_lobby(m);
    return;
  }
  ImGui::SetCursorPos(ImVec2(left + 160, row_top));
  if (ImGui::Button(T(snap.is_host ? "Settings" : "Room Info"), ImVec2(130, 46))) {
    m->lobby_settings_open = 1;
    g_lobby_settings_synced = false;  // the dialog reads the host's settings afresh
  }
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", T(snap.is_host ? "Room address, match settings, and the mod plan"
                                           : "Room address and the settings the host chose"));
  if (m->mods_provider) {
    ImGui::SetCursorPos(ImVec2(left + 300, row_top));
    if (ImGui::Button(T(snap.is_host ? "Mods" : "View Mods"), ImVec2(130, 46))) m->lobby_mods_open = 1;
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", T(snap.is_host ? "Pick the mods everyone in this lobby will run"
                                             : "See the mods the host has enabled for this lobby"));
  }
  if (!snap.is_host) {
    const char *text = T("Waiting for the host to start\xE2\x80\xA6");
    const ImVec2 size = ImGui::CalcTextSize(text);
    // Right-aligned in the 210-pixel slot where the host has PLAY. A 150-pixel text starts at
    // right - 150; one wider than 210 starts at the slot's left edge.
    ImGui::SetCursorPos(ImVec2(right - 210 + std::max(0.0f, 210 - size.x), row_top + (46 - size.y) / 2));
    Coloured(text, th->secondary_text);
    return;
  }
  // PLAY needs at least two seated players and no missing mods. If both conditions fail, the
  // tooltip names the lack of a second player.
  const bool enough = snap.seated > 1;
  const bool enabled = enough && snap.missing_mods == 0;
  ImGui::SetCursorPos(ImVec2(right - 210, row_top));
  if (neon_cta("##lobby_play", T("PLAY"), ImVec2(210, 46), enabled, true)) np_host_play(m);
  if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", T(!enough ? "Waiting for another player to join"
                                      : "Waiting for every player to install this lobby's mods"));
}

// ---- Dialogs --------------------------------------------------------------------------------

// A dialog 520 wide whose height follows its contents.
bool Modal520(const char *name, bool requested) {
  // The size applies to the next window begun, so it is set only when this dialog is wanted;
  // otherwise it could land on some other window. The 0 lets ImGui fit the height.
  if (requested) ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_Always);
  return BeginFlagModal(name, requested, ImGuiWindowFlags_NoResize);
}

// Has two parts: the account status, shown when the table offers sign-in, and the name field,
// which is there in either case. Once the dialog has begun, each path must reach EndPopup.
void PlayerNameDialog(LauncherModel *m, const LauncherTheme *th, const VantorLauncherCNetplayCallbacks *t) {
  if (!BeginFlagModal("Player Name", m->player_name_open != 0)) return;
  const char *field = "Player name";
  // begin_signin is not required here as it is in SigninOffered, so an account can still be shown
  // and signed out without it; the sign-in button tests it itself.
  if (t->signin_available && t->signin_state && t->signin_available(t->user)) {
    const int state = t->signin_state(t->user);
    if (state == NETPLAY_SIGNIN_SIGNED_IN) {
      Coloured("Signed in as", th->secondary_text);
      ImGui::SameLine();
      char name[128];
      Borrow(t->account_name ? t->account_name(t->user) : nullptr, name, sizeof name, 127);
      EmojiText(name[0] ? name : "Signed in", th->green, 127);
      char handle[64];
      Borrow(t->account_handle ? t->account_handle(t->user) : nullptr, handle, sizeof handle, 63);
      if (handle[0]) {
        ImGui::SameLine();
        ImGui::TextColored(V4(th->secondary_text), "@%s", handle);
      }
      if (ImGui::Button("Sign out", ImVec2(120, 0))) {
        if (t->sign_out) t->sign_out(t->user);
        m->player_name_error[0] = 0;
      }
      field = "Display name (other players see this)";
    } else if (state == NETPLAY_SIGNIN_WAITING) {
      Coloured("Waiting for Discord\xE2\x80\xA6", th->caption);
      Wrapped("Finish signing in on the page that opened in your browser, then come back here.", 360,
              th->secondary_text);
    } else {
      Wrapped("Sign in with Discord so your name is yours across sessions. Optional \xE2\x80\x94 you can play as a "
              "guest.",
              360, th->secondary_text);
      if (ImGui::Button("Sign in with Discord", ImVec2(200, 0)) && t->begin_signin) {
        // Non-zero is failure. The reason goes into player_name_error, which is drawn under the
        // name field until the next edit or a successful start.
        if (t->begin_signin(t->user) != 0) {
          const char *e = t->signin_error ? t->signin_error(t->user) : nullptr;
          Borrow((e && *e) ? e : "Could not start the sign-in.", m->player_name_error, sizeof m->player_name_error,
                 127);
        } else {
          m->player_name_error[0] = 0;
        }
      }
      // A sign-in that started and failed later is reported here from signin_error, apart from a
      // start that failed, which sits under the name field.
      if (state == NETPLAY_SIGNIN_FAILED) {
        char err[256];
        Borrow(t->signin_error ? t->signin_error(t->user) : nullptr, err, sizeof err, 255);
        if (err[0]) Wrapped(err, 360, th->amber);
      }
    }
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
  }
  Coloured(field, th->secondary_text);
  ImGui::SetNextItemWidth(320);
  // Focus is requested on the frame the dialog appears and not after, else the field would keep
  // taking the keyboard back from the buttons.
  if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
  // The size 64 includes the terminator, so 63 bytes can be typed, and the model's buffer must
  // hold at least 64. With EnterReturnsTrue the result reports Enter, not edits.
  const bool enter = ImGui::InputText("##player_name", m->player_name_edit, 64, ImGuiInputTextFlags_EnterReturnsTrue);
  // Typing has to be detected through IsItemEdited, since the return value stands for Enter. It
  // refers to the item just drawn, so no other item may come between. An error stays up until the
  // text changes.
  if (ImGui::IsItemEdited())
    m->player_name_error[0] = 0;
  else if (m->player_name_error[0])
    Wrapped(m->player_name_error, 320, th->amber);
  if (ImGui::Button("Cancel", ImVec2(120, 0))) {
    np_player_name_cancel(m);
    ImGui::CloseCurrentPopup();
  } else {
    ImGui::SameLine();
    ImGui::BeginDisabled(!m->player_name_edit[0]);
    const bool save = ImGui::Button("Save", ImVec2(120, 0));
    ImGui::EndDisabled();
    // Enter does not go through the greyed Save button, so the empty-name test is repeated for it.
    // The dialog closes when np_player_name_save reports success and otherwise stays open.
    if ((save || (enter && m->player_name_edit[0])) && np_player_name_save(m)) ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// The field edits np_server_url in the model directly, so Cancel has to call
// np_network_settings_cancel and not just close the window.
void NetworkSettingsDialog(LauncherModel *m, const LauncherTheme *th) {
  if (!Modal520("Network Settings", m->network_settings_open != 0)) return;
  Coloured("Lobby server URL", th->secondary_text);
  ImGui::SetNextItemWidth(440);
  const bool enter =
      ImGui::InputText("##lobby_server_url", m->np_server_url, 256, ImGuiInputTextFlags_EnterReturnsTrue);
  if (ImGui::Button("Cancel", ImVec2(120, 0))) {
    np_network_settings_cancel(m);
    ImGui::CloseCurrentPopup();
  } else {
    ImGui::SameLine();
    ImGui::BeginDisabled(!m->np_server_url[0]);
    const bool save = ImGui::Button("Save", ImVec2(120, 0));
    ImGui::EndDisabled();
    // Enter skips the disabled button, so the empty check stands here as well. Unlike the name
    // dialog, saving closes the window without looking at a result.
    if ((save || enter) && m->np_server_url[0]) {
      np_network_settings_save(m);
      ImGui::CloseCurrentPopup();
    }
  }
  ImGui::EndPopup();
}

// The read-only field of the host address (selectable and copyable).
void CopyableReadonly(const char *id, char *text, size_t capacity, const LauncherTheme *th) {
  // The background is 65% of the control colour and is the same for idle, hovered and active, so
  // the field does not light up like an editable one. A channel of 0.4 becomes 0.26; alpha is left
  // alone.
  ImVec4 bg = V4(th->control);
  bg.x *= 0.65f;
  bg.y *= 0.65f;
  bg.z *= 0.65f;
  ImGui::PushStyleColor(ImGuiCol_Text, V4(th->secondary_text));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, bg);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, bg);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, bg);
  ImGui::InputText(id, text, capacity, ImGuiInputTextFlags_ReadOnly);
  ImGui::PopStyleColor(4);
}

// The fields write to the model or the table as they are edited, so Cancel closes the dialog
// without undoing them. The address and port are also saved as settings from here.
void HostDialog(LauncherModel *m, const LauncherTheme *th, const VantorLauncherCNetplayCallbacks *t) {
  // Runs on the frames when the dialog is closed, whatever closed it, so a message from an earlier
  // try is gone at the next opening.
  if (!m->host_dialog_open) host_create_status[0] = 0;
  if (!Modal520("Host Lobby", m->host_dialog_open != 0)) return;
  Coloured("Lobby name", th->secondary_text);
  ImGui::SetNextItemWidth(430);
  ImGui::InputText("##host_lobby_name", m->np_lobby_name, 96);
  if (ImGui::IsItemEdited())
    m->lobby_name_error[0] = 0;
  else if (m->lobby_name_error[0])
    Wrapped(m->lobby_name_error, 430, th->amber);
  const bool type_shown = t->console_link_supported && t->console_link_supported(t->user);
  bool link = false;
  // The type choice appears where the table says console links are supported; elsewhere link stays
  // false and the player limit is chosen by hand.
  if (type_shown) {
    const int kind = t->lobby_kind ? t->lobby_kind(t->user) : 0;
    link = kind == 1;
    static const char *const kKinds[2] = {"Standard \xE2\x80\x94 1 console, 2 players",
                                          "PSX-Link \xE2\x80\x94 2 consoles, 4 players"};
    Coloured("Lobby Type", th->secondary_text);
    ImGui::SetNextItemWidth(220);
    if (ImGui::BeginCombo("##host_lobby_kind", kKinds[link ? 1 : 0])) {
      for (int k = 0; k < 2; ++k)
        if (ImGui::Selectable(kKinds[k], (link ? 1 : 0) == k) && t->set_lobby_kind) {
          t->set_lobby_kind(t->user, k);
          // Updated by hand because kind was read before the choice; the hint and the player limit
          // below then match in the same frame.
          link = k == 1;
        }
      ImGui::EndCombo();
    }
    if (link) {
      ImGui::SameLine();
      ImGui::TextUnformatted("P1/P2 on console A, P3/P4 on console B");
    }
    // Written on each frame the dialog is drawn, so with a type choice shown the limit follows the
    // type and the combo further down is locked.
    m->np_host_max_players = link ? 4 : 2;
  }
  const int n = np_game_players(m);
  // Keeps the limit between 2 and the game's player count: a stored 8 for a 3-player game becomes
  // 3. The inner max is there because std::clamp needs an upper bound no less than its lower one,
  // which a count of 0 or 1 would break.
  m->np_host_max_players = std::clamp(m->np_host_max_players, 2, std::max(2, n));
  Coloured("Max Players", th->secondary_text);
  // With n below 3 the sole value is 2, and with a lobby type the type decides, so the combo is
  // greyed in both cases and the note beside it tells which.
  const bool fixed = n < 3 || type_shown;
  ImGui::BeginDisabled(fixed);
  ImGui::SetNextItemWidth(140);
  char current[16];
  std::snprintf(current, sizeof current, "%d", m->np_host_max_players);
  if (ImGui::BeginCombo("##host_max_players", current)) {
    for (int k = 2; k <= n; ++k) {
      char item[16];
      std::snprintf(item, sizeof item, "%d", k);
      if (ImGui::Selectable(item, k == m->np_host_max_players)) m->np_host_max_players = k;
    }
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
  if (fixed) {
    ImGui::SameLine();
    Coloured(type_shown ? (link ? "(set by lobby type)" : "(one console seats 2)") : "(this game is 2-player)",
             th->secondary_text);
  }
  // Needs a table that can both read and set the permission, and a lobby that is neither typed nor
  // LAN only. The value lives in the table, so it is read again each frame.
  if (!type_shown && t->spectators_allowed && t->set_spectators_allowed && !m->np_host_lan_only) {
    bool on = t->spectators_allowed(t->user) != 0;
    if (ImGui::Checkbox("Allow Spectators", &on)) t->set_spectators_allowed(t->user, on ? 1 : 0);
    ImGui::SameLine();
    ImGui::TextColored(V4(th->secondary_text), "up to %d, on top of the players", 4);
  }
  if (ImGui::BeginTable("##host_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300);
    ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    Coloured("Advertised IP Address", th->secondary_text);
    ImGui::TableSetColumnIndex(1);
    Coloured("Port", th->secondary_text);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::SetNextItemWidth(-1);
    // With no address or a single one there is nothing to pick, so a copyable field replaces the
    // combo.
    if (m->np_address_count < 2) {
      CopyableReadonly("##host_ip", m->np_host_ip, sizeof m->np_host_ip, th);
    } else if (ImGui::BeginCombo("##host_ip", m->np_host_ip)) {
      // Bounded by 8 as well as by the count, so a larger count does not run on past the eighth
      // entry.
      for (int k = 0; k < m->np_address_count && k < 8; ++k) {
        const LauncherLocalAddress &a = m->np_addresses[k];
        char item[140];
        if (a.label[0])
          std::snprintf(item, sizeof item, "%s (%s)", a.address, a.label);
        else
          std::snprintf(item, sizeof item, "%s", a.address);
        ImGui::PushID(k);
        if (ImGui::Selectable(item, std::strcmp(a.address, m->np_host_ip) == 0)) {
          copy_str(m->np_host_ip, sizeof m->np_host_ip, a.address);
          // The choice is stored twice, as the address to host on and as the preferred one, and
          // the settings are then saved at once.
          copy_str(m->np_preferred_ip, sizeof m->np_preferred_ip, a.address);
          np_save_network_settings(m);
        }
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::TableSetColumnIndex(1);
    ImGui::SetNextItemWidth(-1);
    // CharsDecimal also lets signs, dots and operators through, so the text is checked with
    // np_port_text_valid before Create Lobby is enabled.
    ImGui::InputText("##host_port", m->np_port, 16, ImGuiInputTextFlags_CharsDecimal);
    // True once when the field is left after a change, so the settings are saved per edit and not
    // per keystroke.
    if (ImGui::IsItemDeactivatedAfterEdit()) np_save_network_settings(m);
    ImGui::EndTable();
  }
  Coloured("Password (optional)", th->secondary_text);
  ImGui::SetNextItemWidth(430);
  ImGui::InputText("##host_password", m->np_host_password, sizeof m->np_host_password,
                   ImGuiInputTextFlags_Password);
  if (ImGui::Button("Cancel", ImVec2(120, 0))) {
    host_create_status[0] = 0;
    m->host_dialog_open = 0;
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  ImGui::SameLine();
  const bool disc_ok = launcher_model_netplay_disc_ok(m);
  const bool can = np_port_text_valid(m->np_port) && np_host_ip_usable(m->np_host_ip) && disc_ok;
  ImGui::BeginDisabled(!can);
  const bool create = ImGui::Button("Create Lobby", ImVec2(150, 0));
  ImGui::EndDisabled();
  if (!disc_ok && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", m->disc_info.message[0] ? m->disc_info.message : "Mount the supported .cue dump for netplay.");
  // When np_host_create reports failure the dialog stays open, and the line below shows whatever
  // message it wrote into the buffer.
  if (create && np_host_create(m, host_create_status, sizeof host_create_status)) ImGui::CloseCurrentPopup();
  if (host_create_status[0]) Wrapped(host_create_status, 480, th->amber);
  ImGui::EndPopup();
}

// np_join_password and np_status are shared with the direct-join dialog, so a change to how either
// is filled or cleared affects both.
void JoinLobbyDialog(LauncherModel *m, const LauncherTheme *th) {
  if (!BeginFlagModal("Join Lobby", m->lobby_password_open != 0)) return;
  ImGui::SetNextItemWidth(320);
  ImGui::InputText("Password", m->np_join_password, sizeof m->np_join_password, ImGuiInputTextFlags_Password);
  if (m->np_status[0]) Wrapped(m->np_status, 420, th->amber);
  if (ImGui::Button("Cancel", ImVec2(120, 0))) {
    m->lobby_password_open = 0;
    ImGui::CloseCurrentPopup();
  } else {
    ImGui::SameLine();
    // Closing depends on the result: if the join call reports failure the dialog stays up for
    // another try.
    if (ImGui::Button("Join", ImVec2(120, 0)) && np_join_with_password(m)) ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// The browser footer opens this in the LAN scope by setting np_join_direct_open. The fields live
// in the model, which is all that np_join_direct is given.
void JoinDirectDialog(LauncherModel *m, const LauncherTheme *th) {
  if (!BeginFlagModal("Join Direct", m->np_join_direct_open != 0)) return;
  Wrapped("Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh \xE2\x80\x94 hosts "
          "announce via UDP broadcast). The host must create with LAN/Direct IP Only checked and keep the waiting "
          "room open. Use their LAN IP on the same network, or their Public IP with UDP port-forwarded to the host "
          "PC. Online (Zerk) lobbies: join from the server list instead.",
          480, th->text);
  ImGui::SetNextItemWidth(280);
  ImGui::InputText("Host IP", m->np_direct_ip, sizeof m->np_direct_ip);
  ImGui::SetNextItemWidth(160);
  ImGui::InputText("Port", m->np_direct_port, sizeof m->np_direct_port, ImGuiInputTextFlags_CharsDecimal);
  ImGui::SetNextItemWidth(280);
  ImGui::InputText("Password (optional)", m->np_join_password, sizeof m->np_join_password,
                   ImGuiInputTextFlags_Password);
  if (m->np_status[0]) Wrapped(m->np_status, 480, th->amber);
  if (ImGui::Button("Cancel", ImVec2(120, 0))) {
    m->np_join_direct_open = 0;
    ImGui::CloseCurrentPopup();
  } else {
    ImGui::SameLine();
    // Needs some address and a valid port; here the address is tested only for being non-empty.
    ImGui::BeginDisabled(!m->np_direct_ip[0] || !np_port_text_valid(m->np_direct_port));
    const bool join = ImGui::Button("Join Direct", ImVec2(140, 0));
    ImGui::EndDisabled();
    if (join && np_join_direct(m)) ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void AutomatchDialog(LauncherModel *m, const LauncherTheme *th, const VantorLauncherCNetplayCallbacks *t) {
  if (!BeginFlagModal("Automatch", m->np_automatch_queues_open != 0)) return;
  Wrapped("Pick a queue. The server owns these settings for the whole match -- both players agreed to them by "
          "queueing here, so neither side can change them once a pair is found.",
          420, th->text);
  const int n = t->automatch_queue_count ? t->automatch_queue_count(t->user) : 0;
  int shown = 0;
  // The getter is part of the loop condition, so a table that counts queues but cannot describe
  // them shows none.
  for (int i = 0; i < n && t->automatch_queue_get; ++i) {
    AutomatchQueueInfo q;
    std::memset(&q, 0, sizeof q);
    if (!t->automatch_queue_get(t->user, i, &q)) continue;
    q.queue_id[sizeof q.queue_id - 1] = 0;
    q.name[sizeof q.name - 1] = 0;
    q.description[sizeof q.description - 1] = 0;
    q.release[sizeof q.release - 1] = 0;
    ++shown;
    ImGui::PushID(i);
    // The name is optional and the id stands in for it. The result is kept so that the row, with
    // its PopID, is finished before the choice is acted on.
    const bool pick = ImGui::Button(q.name[0] ? q.name : q.queue_id, ImVec2(280, 34));
    if (q.description[0]) Wrapped(q.description, 420, th->secondary_text);
    if (q.release[0]) ImGui::TextColored(V4(th->secondary_text), "Release %s", q.release);
    ImGui::PopID();
    if (pick) {
      np_automatch_choose(m, &q);
      ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
      return;
    }
  }
  // Tests the rows drawn, not the count, so a count of 3 with three unreadable entries still gives
  // this message.
  if (shown == 0) Coloured("This server has no automatch queues.", th->amber);
  if (ImGui::Button("Cancel", ImVec2(120, 0))) {
    m->np_automatch_queues_open = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// Opened by the automatch state, not by a flag that a button sets. Accept and Decline just send
// the answer; the dialog changes or goes when the table reports another state.
void MatchFoundDialog(LauncherModel *m, const LauncherTheme *th, const VantorLauncherCNetplayCallbacks *t) {
  const int state = t->automatch_state ? t->automatch_state(t->user) : 0;
  const bool offer = state == 2 || state == 3;
  // np_match_found_shown is 1 for as long as an offer stands and returns to 0 when it ends, so a
  // change from 0 marks a new offer.
  if (offer && !m->np_match_found_shown) m->np_match_found_shown = 1;
  if (!offer) m->np_match_found_shown = 0;
  if (!BeginFlagModal("Match found", offer)) return;
  AutomatchOpponentInfo op;
  std::memset(&op, 0, sizeof op);
  const bool have = t->automatch_opponent && t->automatch_opponent(t->user, &op);
  op.name[sizeof op.name - 1] = 0;
  op.handle[sizeof op.handle - 1] = 0;
  op.country[sizeof op.country - 1] = 0;
  op.queue[sizeof op.queue - 1] = 0;
  if (have) {
    np_draw_country_flag(th, op.country);
    EmojiText(op.name[0] ? op.name : "Opponent", th->text, 63);
    if (op.handle[0]) ImGui::TextColored(V4(th->secondary_text), "@%s", op.handle);
    if (op.queue[0]) ImGui::TextColored(V4(th->secondary_text), "Queue: %s", op.queue);
    if (op.latency_ms < 0)
      Coloured("Estimated latency: unknown", th->secondary_text);
    else
      ImGui::TextColored(V4(th->secondary_text), "Estimated latency: ~%d ms", op.latency_ms);
  } else {
    ImGui::TextUnformatted("An opponent is ready.");
  }
  // State 2 still wants this player's answer; in state 3 the dialog has no buttons and waits for
  // the other player.
  if (state == 2) {
    // The countdown comes from the opponent record, so it is left out without one. It turns amber
    // below 6, so from 5 seconds on.
    if (have)
      ImGui::TextColored(V4(op.decline_seconds < 6 ? th->amber : th->text), "Auto-declines in %ds", op.decline_seconds);
    if (ImGui::Button("Accept", ImVec2(140, 34)) && t->automatch_answer) t->automatch_answer(t->user, 1);
    ImGui::SameLine();
    if (ImGui::Button("Decline", ImVec2(140, 34)) && t->automatch_answer) t->automatch_answer(t->user, 0);
    ImGui::TextUnformatted("Declining or letting this lapse puts you on a short queue cooldown.");
  } else {
    ImGui::TextColored(V4(th->caption), "Waiting for %s to accept...",
                       (have && op.name[0]) ? op.name : "the other player");
    ImGui::TextUnformatted("If they decline you go back to the front of the queue, not the back.");
  }
  ImGui::EndPopup();
}

// Reads the entries straight from the moderation store on each draw, so there is no copy here to
// refresh after a removal.
void ModerationDialog(LauncherModel *m, const LauncherTheme *th) {
  if (!Modal520("Ignored & Blocked", m->moderation_list_open != 0)) return;
  const int n = vantor_moderation_count();
  if (n <= 0) {
    ImGui::TextUnformatted("Nobody is ignored or blocked.");
    Coloured("Right-click a player's name to add one.", th->secondary_text);
  } else {
    Wrapped("Names are only labels -- the list follows the account, so renaming does not escape it.", 480,
            th->secondary_text);
    if (ImGui::BeginTable("##mod_list", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
      ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch);
      ImGui::TableSetupColumn("State", ImGuiTableColumnFlags_WidthFixed, 90);
      ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90);
      for (int i = 0; i < n; ++i) {
        char id[40] = "", name[64] = "";
        int level = 0;
        // The buffers are declared inside the loop and start empty, so a name left unset shows as
        // (unknown) and not as the previous player's.
        if (!vantor_moderation_get(i, id, sizeof id, name, sizeof name, &level)) continue;
        ImGui::PushID(i);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::TextUnformatted(name[0] ? name : "(unknown)");
        ImGui::TableSetColumnIndex(1);
        // Level 2 is blocked; another listed level reads as ignored. Remove passes level 0.
        if (level == 2)
          Coloured("Blocked", th->amber);
        else
          Coloured("Ignored", th->secondary_text);
        ImGui::TableSetColumnIndex(2);
        const bool remove = ImGui::Button("Remove", ImVec2(84, 0));
        ImGui::PopID();
        if (remove) {
          vantor_moderation_set(id, name, 0);
          // Removing can shift the entries and change the count, so the loop stops instead of
          // going on with old indexes; the rest is drawn again next frame. PopID has already run,
          // and EndTable still follows.
          break;
        }
      }
      ImGui::EndTable();
    }
  }
  if (ImGui::Button("Close", ImVec2(120, 0))) {
    m->moderation_list_open = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void ReportDialog(LauncherModel *m, const LauncherTheme *th, const VantorLauncherCNetplayCallbacks *t) {
  if (!Modal520("Report Message", m->report_open != 0)) return;
  ImGui::TextUnformatted("Reporting a message from");
  ImGui::SameLine();
  EmojiText(m->report_player_name, th->text, 63);
  // Brought back into range first, since the value picks the label shown in the combo: one below 0
  // or past the last reason becomes 0.
  if (m->report_reason < 0 || m->report_reason >= NP_REPORT_REASON_COUNT) m->report_reason = 0;
  ImGui::TextUnformatted("Reason");
  ImGui::SetNextItemWidth(260);
  if (ImGui::BeginCombo("##report_reason", np_report_reason_label(m->report_reason))) {
    for (int k = 0; k < NP_REPORT_REASON_COUNT; ++k)
      if (ImGui::Selectable(np_report_reason_label(k), k == m->report_reason)) m->report_reason = k;
    ImGui::EndCombo();
  }
  ImGui::TextUnformatted("Anything to add (optional)");
  ImGui::SetNextItemWidth(460);
  ImGui::InputTextWithHint("##report_note", "What happened, in a sentence", m->report_note, sizeof m->report_note);
  Wrapped("The server already has the message and records its own copy, along with a little of the conversation "
          "around it. Nothing is sent from here except the reason and your note.",
          460, th->secondary_text);
  if (m->report_status[0]) Wrapped(m->report_status, 460, th->amber);
  if (ImGui::Button("Cancel", ImVec2(120, 0))) {
    m->report_open = 0;
    ImGui::CloseCurrentPopup();
  } else {
    ImGui::SameLine();
    ImGui::BeginDisabled(!t->report_message || !m->report_message_ref[0]);
    const bool send = ImGui::Button("Send Report", ImVec2(150, 0));
    ImGui::EndDisabled();
    // A send that fails keeps the dialog open. A message it leaves in report_status shows from the
    // next frame, as that line is drawn above the button.
    if (send && np_report_send(m)) ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace

// ---- Pages ----------------------------------------------------------------------------------

void draw_netplay_mode(LauncherModel *m, const LauncherTheme *th) {
  const VantorLauncherCNetplayCallbacks *t = np_table(m);
  if (!t) return;
  Poll(t);
  Coloured("NETPLAY", th->caption);
  ImGui::Spacing();
  Wrapped("How do you want to play? You can change this any time by coming back here.",
          std::min(760.0f, ImGui::GetContentRegionAvail().x), th->secondary_text);
  ImGui::Dummy(ImVec2(0, 18));
  const float body_w = ImGui::GetContentRegionAvail().x;
  // Wide bodies get fixed cards; otherwise two cards and their 24-pixel gap fit the width. At 800
  // a card is 385, and 385 + 24 + 385 = 794.
  const float card_w = body_w > 900 ? 420 : (body_w - 30) / 2;
  const ImVec2 top = ImGui::GetCursorPos();
  if (np_mode_card(th, "lan", "LAN / Direct IP",
                 "Play with someone on your network, or connect straight to an address they give you. No account, "
                 "no lobby server.",
                 card_w, m->np_scope == NETPLAY_SCOPE_LAN)) {
    m->np_scope = NETPLAY_SCOPE_LAN;
    // Resets the list as GoOnline does, so the browser lists afresh in the new scope.
    m->np_list_requested = 0;
    m->np_status[0] = 0;
    launcher_model_set_view(m, LAUNCHER_VIEW_LOBBY_BROWSER);
    return;
  }
  const bool offered = SigninOffered(t);
  const int state = offered ? SigninState(t) : 0;
  const double now = ImGui::GetTime();
  bool quiet = false;
  if (offered && state == NETPLAY_SIGNIN_WAITING) {
    // 0 means not timing, so a clock that reads 0 is stored as 1e-9; otherwise the next frame
    // would start the timing again.
    if (quiet_signin_since == 0) quiet_signin_since = now > 0 ? now : 1e-9;
    // For the first five seconds of waiting the online card is held: a wait begun at 12.0 is quiet
    // at 16.9 and no longer at 17.0. After that the player may go on while the check runs.
    quiet = now - quiet_signin_since < 5.0;
  } else {
    quiet_signin_since = 0;
  }
  const char *online_text =
      quiet ? "Checking your saved sign-in\xE2\x80\xA6"
            : (offered ? "Find players on the lobby server. Sign in with Discord so your name is yours across sessions."
                       : "Find players on the lobby server. This server does not offer sign-in, so you will play as a "
                         "guest.");
  ImGui::SetCursorPos(ImVec2(top.x + card_w + 24, top.y));
  ImGui::BeginDisabled(quiet);
  const bool online = np_mode_card(th, "online", "Online Netplay", online_text, card_w, m->np_scope == NETPLAY_SCOPE_ONLINE);
  ImGui::EndDisabled();
  if (online) {
    // Where sign-in is not offered the player goes online as a guest, and a signed-in one goes
    // straight through. Any other state, failure included, leads to the sign-in page.
    if (!offered || state == NETPLAY_SIGNIN_SIGNED_IN)
      GoOnline(m);
    else
      launcher_model_set_view(m, LAUNCHER_VIEW_SIGNIN);
    return;
  }
  ImGui::SetCursorPos(ImVec2(top.x, top.y + 190));
  // An item must follow SetCursorPos for ImGui to count the new position towards the window's
  // contents, and this empty one does so when no status line is drawn.
  ImGui::Dummy(ImVec2(0, 0));
  if (offered && state == NETPLAY_SIGNIN_SIGNED_IN) {
    Coloured("Signed in as", th->secondary_text);
    ImGui::SameLine(0, 6);
    EmojiText(t->account_name ? t->account_name(t->user) : "", th->green, 127);
  } else if (offered && state == NETPLAY_SIGNIN_WAITING) {
    Coloured(quiet ? "Checking your saved sign-in\xE2\x80\xA6"
                   : "Still checking your saved sign-in \xE2\x80\x94 you can continue as a guest.",
             th->secondary_text);
  } else if (offered && state == NETPLAY_SIGNIN_FAILED) {
    char err[256];
    Borrow(t->signin_error ? t->signin_error(t->user) : nullptr, err, sizeof err, 255);
    char text[300];
    // The dash is added only with a reason, so an empty error leaves just the first three words.
    std::snprintf(text, sizeof text, "Not signed in%s%s", err[0] ? " \xE2\x80\x94 " : "", err);
    Wrapped(text, 760, th->amber);
  }
}

// Checks the state on each draw and moves on to the lobby browser by itself once signed in, so no
// button here leads forward.
void draw_sign_in(LauncherModel *m, const LauncherTheme *th) {
  const VantorLauncherCNetplayCallbacks *t = np_table(m);
  if (!t) return;
  Poll(t);
  const int state = SigninState(t);
  if (state == NETPLAY_SIGNIN_SIGNED_IN) {
    s_signin_waiting_since = 0;
    GoOnline(m);
    return;
  }
  Coloured("SIGN IN", th->caption);
  Wrapped("Signing in with Discord gives you a name that is yours across sessions and devices, on this server and "
          "any other that uses it.",
          640, th->text);
  Wrapped("Online play on this server needs an account. LAN and Direct IP do not \xE2\x80\x94 go back and pick those "
          "to play without signing in.",
          640, th->secondary_text);
  ImGui::Dummy(ImVec2(0, 16));
  if (state == NETPLAY_SIGNIN_WAITING) {
    const double now = ImGui::GetTime();
    if (s_signin_waiting_since == 0) s_signin_waiting_since = now > 0 ? now : 1e-9;
    Coloured("Waiting for Discord\xE2\x80\xA6", th->caption);
    Wrapped("Finish signing in on the page that opened in your browser. This screen will move on by itself.", 640,
            th->secondary_text);
    // The retry appears after ten seconds. Pressing it restarts the mark, so the button goes away
    // and returns if another ten pass in waiting.
    if (now - s_signin_waiting_since > 10.0) {
      Wrapped("Still waiting. If the browser never opened, or you closed the page, start again:", 640,
              th->secondary_text);
      if (ImGui::Button("Retry Discord Sign In", ImVec2(240, 36))) {
        s_signin_waiting_since = now > 0 ? now : 1e-9;
        if (t->begin_signin) t->begin_signin(t->user);
      }
    }
  } else {
    // Any state other than waiting ends the timing, so a second attempt gets its full ten seconds
    // before the retry appears.
    s_signin_waiting_since = 0;
    if (ImGui::Button("Sign in with Discord", ImVec2(240, 40)) && t->begin_signin) t->begin_signin(t->user);
    if (state == NETPLAY_SIGNIN_FAILED) {
      char err[256];
      Borrow(t->signin_error ? t->signin_error(t->user) : nullptr, err, sizeof err, 255);
      if (err[0]) Wrapped(err, 640, th->amber);
    }
  }
  ImGui::Dummy(ImVec2(0, 20));
  if (ImGui::Button("Back", ImVec2(120, 34))) launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY_MODE);
}

void draw_lobby_browser(LauncherModel *m, const LauncherTheme *th) {
  const VantorLauncherCNetplayCallbacks *t = np_table(m);
  if (!t) return;
  // Loaded once per run, on the first visit and before the connect call below, so the stored
  // settings are in the model by then.
  if (!network_settings_loaded) {
    network_settings_loaded = true;
    np_load_network_settings(m);
  }
  char account[64];
  const bool named_account = np_signed_in_name(m, account, sizeof account) != 0;
  // Asks a guest without a stored name for one. player_name_prompted makes this happen once, so
  // cancelling does not bring the dialog back on the next frame.
  if (!named_account && !m->settings.player_name[0] && !m->player_name_open && !m->player_name_prompted) {
    m->player_name_prompted = 1;
    copy_str(m->player_name_edit, sizeof m->player_name_edit, m->settings.player_name);
    m->player_name_error[0] = 0;
    m->player_name_open = 1;
  }
  // Both ways in from the mode page clear this flag. Earlier indexes mean nothing in a new list,
  // so the selection becomes -1, which matches no row.
  if (!m->np_list_requested) {
    np_connect_and_list(m);
    m->np_selected_lobby = -1;
  }
  // Polling comes before the error, match-start and connection queries, so these see what the poll
  // brought in.
  Poll(t);
  np_ingest_last_error(m, t);
  if (t->match_start_pending && t->match_start_pending(t->user)) np_try_launch(m);
  const bool connected = t->is_connected && t->is_connected(t->user);
  const bool connecting = t->is_connecting && t->is_connecting(t->user);
  np_connection_status(m, connected, connecting);

  const bool lan = m->np_scope == NETPLAY_SCOPE_LAN;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // The player panel needs the online scope, both callbacks that OnlinePanel calls, and a width of
  // 880, as it takes 300 and a gap of 20 from the list.
  const bool side = !lan && t->online_player_count && t->online_player_get && avail.x >= 880;
  const bool chat = !lan && t->server_chat_send && t->server_chat_count && t->server_chat_get && connected;
  const float s = std::max(10.0f, 2 * ImGui::GetStyle().ItemSpacing.y);
  // Short windows drop the chat so that the list keeps its height. Chat also needs a connection,
  // so the list grows to full height without one.
  const bool chat_shown = chat && avail.y > 430;
  // Takes off the 230 of the chat, the gap s and 2 spare pixels. With 700 available and s at 10
  // the list gets 458.
  const float list_h = chat_shown ? avail.y - 230 - s - 2 : avail.y;
  const float list_w = side ? avail.x - 320 : avail.x;

  if (ImGui::BeginChild("netplay_lobbies", ImVec2(list_w, list_h), ImGuiChildFlags_Borders)) {
    Coloured("LOBBIES", th->caption);
    if (m->np_status[0]) Coloured(m->np_status, th->amber);
    ImGui::Spacing();
    np_push_blocks(m, connected);
    // The scope is set before LobbyTable counts and reads the rows, so that they are asked for
    // under the scope of this page.
    if (t->set_browse_scope) t->set_browse_scope(t->user, lan ? NETPLAY_SCOPE_LAN : NETPLAY_SCOPE_ONLINE);
    LobbyTable(m, th, t);
  }
  ImGui::EndChild();
  if (side) {
    ImGui::SameLine(0, 20);
    if (ImGui::BeginChild("netplay_online", ImVec2(300, list_h), ImGuiChildFlags_Borders)) OnlinePanel(m, th, t);
    ImGui::EndChild();
  }
  if (chat_shown) {
    // ImGui adds item spacing above and below the dummy, so that part is taken off: with a spacing
    // of 4, s is 10 and the dummy 2, and 4 + 2 + 4 gives the 10 counted in list_h.
    ImGui::Dummy(ImVec2(0, s - 2 * ImGui::GetStyle().ItemSpacing.y));
    if (ImGui::BeginChild("netplay_server_chat", ImVec2(0, 230), ImGuiChildFlags_Borders)) {
      ChatPanelIo io{t->user, t->server_chat_send, t->server_chat_count, t->server_chat_get};
      draw_chat_panel(m, th, &io, "server_chat", "SERVER CHAT",
                  "Everyone online for this game sees this \xE2\x80\x94 no history, only what is said while you are "
                  "here.",
                  "Message everyone playing this game\xE2\x80\xA6", "Server chat is not available right now.",
                  m->server_chat_input, &m->server_chat_seen, &m->server_chat_refocus);
    }
    ImGui::EndChild();
  }
}

// Tells the caller whether the footer belongs to netplay. Without a table it still returns true in
// the two lobby views, so the footer counts as handled though nothing is drawn.
bool draw_netplay_footer(LauncherModel *m, const LauncherTheme *th, float left, float right, float row_top) {
  if (m->view != LAUNCHER_VIEW_LOBBY_BROWSER && m->view != LAUNCHER_VIEW_LOBBY) return false;
  const VantorLauncherCNetplayCallbacks *t = np_table(m);
  if (!t) return true;
  if (m->view == LAUNCHER_VIEW_LOBBY_BROWSER)
    BrowserFooter(m, th, t, left, right, row_top);
  else
    LobbyFooter(m, th, t, left, right, row_top);
  return true;
}

void draw_netplay_name_button(LauncherModel *m, const LauncherTheme *, float right, float top) {
  if (!np_table(m) || (m->view != LAUNCHER_VIEW_LOBBY_BROWSER && m->view != LAUNCHER_VIEW_NETPLAY_MODE)) return;
  char name[64];
  if (!np_signed_in_name(m, name, sizeof name)) copy_str(name, sizeof name, m->settings.player_name);
  char label[96];
  emoji_display(name[0] ? name : T("Set player name"), label, sizeof label);
  ImGui::SetCursorPos(ImVec2(right - 286, top + 6));
  ImGui::PushID("##np_name");
  if (ImGui::Button(label, ImVec2(170, 34))) {
    // The edit buffer starts from the raw name, not from the label, which holds the emoji form or
    // the prompt.
    copy_str(m->player_name_edit, sizeof m->player_name_edit, name);
    m->player_name_error[0] = 0;
    m->player_name_open = 1;
  }
  ImGui::PopID();
}

// Calls every dialog whether open or not, since the open flags are tested inside. HostDialog and
// MatchFoundDialog also do their resets while closed, so a test out here would lose those.
void draw_netplay_dialogs(LauncherModel *m, const LauncherTheme *th) {
  const VantorLauncherCNetplayCallbacks *t = np_table(m);
  if (!t) return;
  PlayerNameDialog(m, th, t);
  NetworkSettingsDialog(m, th);
  HostDialog(m, th, t);
  JoinLobbyDialog(m, th);
  JoinDirectDialog(m, th);
  AutomatchDialog(m, th, t);
  MatchFoundDialog(m, th, t);
  ModerationDialog(m, th);
  ReportDialog(m, th, t);
}

}  // namespace lui
