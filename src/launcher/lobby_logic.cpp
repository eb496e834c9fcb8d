// The lobby page's rules: the seat tables, the card and BIOS lines, the seat swaps, the
// match settings and the chat's input and visibility.
#include "launcher/lobby_logic.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "launcher/emoji_text.h"
#include "launcher/launcher_moderation.h"

namespace {

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

void Status(LauncherModel *m, const std::string &text) { copy_str(m->np_status, sizeof m->np_status, text.c_str()); }

// The attribute lets the compiler check the arguments against the format; results longer than 511
// bytes are cut.
std::string Format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// Fixed-size texts of the records, read within their arrays.
template <size_t N>
std::string Text(const char (&a)[N]) {
  // The length is bounded by the array, so a text that fills it without a NUL is still read
  // correctly.
  return std::string(a, strnlen(a, N));
}

bool HostMaySpectate(const VantorLauncherCNetplayCallbacks *t) { return t->host_may_spectate && t->host_may_spectate(t->user); }

// End of the period in which swap requests are declined without asking, on the same clock as the
// now that callers pass in. It is shared by the whole process.
double g_swap_decline_until = 0;

}  // namespace

// Fills one table for the players and, when the room has spectator seats, a second one; the return
// value is how many are valid, and out[1] is untouched when it is 1. The tables point into the
// snapshot, so they must not outlive it. first_seat turns a row into a room-wide seat number: with
// spectators starting at seat 8, row 1 is seat 9, labelled "S2".
int lobby_seat_tables(const LobbySnapshot *s, LobbySeatTable out[2]) {
  out[0] = LobbySeatTable{};
  out[0].members = s->seats;
  out[0].taken = s->seat_taken;
  out[0].rows = Clamp(s->seat_count, 0, LOBBY_MAX_SEATS);
  out[0].first_seat = 0;
  out[0].spectator = false;
  out[0].prefix = "P";
  if (s->spectator_count <= 0) return 1;
  out[1] = LobbySeatTable{};
  out[1].members = s->spectators;
  out[1].taken = s->spectator_taken;
  out[1].rows = Clamp(s->spectator_count, 0, LOBBY_MAX_SPECTATORS);
  out[1].first_seat = s->first_spectator_seat;
  out[1].spectator = true;
  out[1].prefix = "S";
  return 2;
}

std::string lobby_seat_label(const LobbySeatTable &table, int row) { return Format("%s%d", table.prefix, row + 1); }

// A host with move_member can drag any taken row; everyone else can drag just their own, and needs
// a seat or swap request to send.
bool lobby_row_draggable(const VantorLauncherCNetplayCallbacks *t, const LobbySnapshot *s, const LobbySeatTable &table,
                         int row) {
  if (!t || !table.Taken(row)) return false;
  if (s->is_host && t->move_member) return true;
  return table.members[row].is_self && (t->request_seat || t->request_swap);
}

// Turns a drop into a direct move, a swap request or a seat request. True means that a callback
// was called, even when it refused and the status line says so; false means nothing was sent.
// dragged is a room-wide seat number, while target_row counts within its table.
bool lobby_apply_drop(LauncherModel *m, const VantorLauncherCNetplayCallbacks *t, const LobbySnapshot *s,
                      int dragged, const LobbySeatTable &target, int target_row) {
  if (!m || !t || !s || target_row < 0 || target_row >= target.rows) return false;
  LobbySeatTable tables[2];
  const int n = lobby_seat_tables(s, tables);
  const LobbySeatTable *src = nullptr;
  int src_row = -1;
  for (int i = 0; i < n && !src; ++i) {
    // Widened so that an extreme dragged value cannot overflow the subtraction. With 2 players and
    // spectators from seat 8, seat 9 is row 9 of the first table and out of range, then row 1 of
    // the second.
    const long long row = static_cast<long long>(dragged) - tables[i].first_seat;
    if (row >= 0 && row < tables[i].rows) {
      src = &tables[i];
      src_row = static_cast<int>(row);
    }
  }
  const int v = target.SeatOf(target_row);
  if (!src || dragged == v) return false;
  const NetplayMemberInfo &member = src->members[src_row];
  // Occupancy is tested as well, so a record left in an empty seat cannot pass for the player's
  // own.
  const bool self = src->Taken(src_row) && member.is_self;
  const bool crossing = src->spectator || target.spectator;
  const std::string target_label = lobby_seat_label(target, target_row);
  if (s->is_host) {
    // The host moves others directly. The host's own row goes this way just when it crosses
    // between the tables and the room allows a spectating host; otherwise it continues below like
    // a guest's request.
    if (t->move_member && (!self || (crossing && HostMaySpectate(t)))) {
      if (t->move_member(t->user, dragged, v) != 0)
        Status(m, Format("Could not move %s to %s.", Text(member.name).c_str(), target_label.c_str()));
      return true;
    }
    if (!self) return false;
  }
  if (!self) return false;  // a guest cannot drag somebody else's row
  // Two drops would leave the host among the spectators: the host dropping on a spectator row, and
  // a spectator swapping with the seated host. Both are stopped unless the room can run that way.
  bool needs_spectate = false;
  if (s->is_host && target.spectator) needs_spectate = true;
  if (!s->is_host && src->spectator && target.Taken(target_row) && target.members[target_row].is_host)
    needs_spectate = true;
  if (needs_spectate && !HostMaySpectate(t)) {
    Status(m, "This room cannot run the match with the host in the spectator table.");
    return false;
  }
  // A taken seat needs its holder's consent, so it becomes a swap request; an empty one is asked
  // for directly.
  if (target.Taken(target_row)) {
    if (!t->request_swap) {
      Status(m, Format("%s is taken.", target_label.c_str()));
      return false;
    }
    if (t->request_swap(t->user, v) != 0)
      Status(m, Format("Could not ask %s to swap seats.", Text(target.members[target_row].name).c_str()));
    return true;
  }
  const bool called = t->request_seat != nullptr;
  if (!called || t->request_seat(t->user, v) != 0)
    Status(m, Format("Could not move to %s (seat refused by the host).", target_label.c_str()));
  return called;
}

// One past the last of rows 2 and 3, the third and fourth seats: 3 seats give 3, and 4 or more
// give 4.
int lobby_console_b_end(const LobbySnapshot *s) { return s->seat_count < 4 ? s->seat_count : 4; }

bool lobby_console_b_empty(const LobbySnapshot *s) {
  if (s->seat_count < 3) return true;
  const int end = lobby_console_b_end(s);
  for (int row = 2; row < end; ++row)
    if (s->seat_taken[row]) return false;
  return true;
}

// A card counts as bad only after an inspection found it invalid, so a path not yet inspected is
// still usable, and so is an enabled slot without a path.
bool lobby_own_card_usable(const LauncherModel *m) {
  if (!m->settings.memcard_enabled[0]) return false;
  const bool bad_card = m->settings.memcard_path[0][0] && m->memcard_inspected[0] && !m->memcard_valid[0];
  return !bad_card;
}

// Works out how a member's card button looks, whether it reacts and what its tooltip says. The
// card is in the match when the member can bring one, has one in slot 1 and offers it; it is shown
// as in only while the host allows guest cards. Without a guest_cards_allowed callback, guest
// cards count as allowed.
LobbyCardToggle lobby_card_toggle(const VantorLauncherCNetplayCallbacks *t, const LobbySnapshot *s,
                                  const NetplayMemberInfo &mi) {
  LobbyCardToggle r;
  r.guests_allowed = !t->guest_cards_allowed || t->guest_cards_allowed(t->user);
  r.in = mi.memcard_capable && mi.has_slot1_card && mi.offers_card;
  r.shown = r.in && r.guests_allowed;
  r.own = mi.is_self && mi.memcard_capable && mi.has_slot1_card;
  // Members switch their own offer. The host can act on another member's button to allow guest
  // cards again or to turn off a card that is in, but not to offer a card for someone: with cards
  // allowed and none offered, the host's click does nothing.
  r.clickable = r.own || (s->is_host && !mi.is_self && (!r.guests_allowed || r.in));
  r.dim_outline = !mi.memcard_capable || (!mi.has_slot1_card && r.guests_allowed);
  const std::string name = Text(mi.name);
  // The order matters: each later text relies on the earlier cases being ruled out, so an older
  // launcher is named before the host's setting, and the setting before a missing card.
  if (r.shown) {
    r.tooltip = Format(
        "P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 for everyone this match. The "
        "host's slot-2 card is not used.%s",
        name.c_str(), r.clickable ? "\nClick to turn it off." : "");
  } else if (!mi.memcard_capable) {
    r.tooltip = Format("%s's launcher cannot bring a memory card (older build).", name.c_str());
  } else if (!r.guests_allowed) {
    r.tooltip = Format(
        "Guest memory cards are turned off by the host \xE2\x80\x94 the match uses the\nhost's slot choices only.%s",
        s->is_host ? "\nClick to allow P2's card." : "");
  } else if (mi.has_slot1_card) {
    r.tooltip = mi.is_self ? std::string("Bring your memory card: your slot-1 card becomes slot 2 for\neveryone this "
                                         "match (needed for games like Duelvane! where each\nplayer duels from their "
                                         "own card). Click to turn it on.")
                           : Format("%s has a memory card but has not offered it. Only %s can turn\nthat on.",
                                    name.c_str(), name.c_str());
  } else {
    r.tooltip = mi.is_self ? std::string("No memory card enabled in your slot 1. Enable one on the\ndashboard to bring "
                                         "it to the match.")
                           : Format("%s has no slot-1 memory card to bring.", name.c_str());
  }
  return r;
}

void lobby_card_toggle_click(LauncherModel *m, const VantorLauncherCNetplayCallbacks *t, const LobbySnapshot *s,
                             const NetplayMemberInfo &mi, const LobbyCardToggle &state) {
  if (!state.clickable) return;
  // Tested before the host case, so a host clicking their own row changes their offer and not the
  // room-wide permission. The call passes whether the card is usable and then the opposite of the
  // present offer.
  if (state.own) {
    if (t->offer_memory_card) t->offer_memory_card(t->user, lobby_own_card_usable(m) ? 1 : 0, mi.offers_card ? 0 : 1);
  } else if (s->is_host) {
    // Room-wide, although it is reached from one member's row: turning it off affects the other
    // guests' cards too.
    if (t->set_guest_cards_allowed) t->set_guest_cards_allowed(t->user, state.shown ? 0 : 1);
  }
}

// The host's choice decides first: OpenBIOS there settles the session whatever the others have.
// Otherwise one seated player without a known retail BIOS turns the line into the fallback text.
// The text is empty, and green false, when no host is seated. Spectators are not considered.
std::string lobby_bios_line(const LobbySnapshot *s, bool *green) {
  *green = false;
  if (s->seat_count <= 0) return "";
  bool any = false, host_found = false, open_bios = false, all_retail = true;
  for (int row = 0; row < s->seat_count && row < LOBBY_MAX_SEATS; ++row) {
    if (!s->seat_taken[row]) continue;
    const NetplayMemberInfo &mi = s->seats[row];
    any = true;
    if (mi.is_host) {
      host_found = true;
      // A host whose BIOS is not known yet is counted as using OpenBIOS.
      open_bios = mi.bios_known ? mi.uses_open_bios != 0 : true;
    }
    // An unknown BIOS counts as lacking one, so the line does not claim agreement before all
    // seated players have reported.
    if (!(mi.bios_known && mi.has_retail_bios)) all_retail = false;
  }
  if (!any || !host_found) return "";
  static const char kNote[] = "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";
  if (open_bios) {
    *green = true;
    return std::string("Host has selected OpenBIOS for this session.") + kNote;
  }
  if (all_retail) {
    *green = true;
    return std::string("All users agree on proprietary BIOS SCPH1001.bin for this session.") + kNote;
  }
  return std::string("1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.") + kNote;
}

double lobby_swap_decline_until() { return g_swap_decline_until; }
void lobby_set_swap_decline_until(double until) { g_swap_decline_until = until; }

// Returns 0 when there is no request, 1 when one was declined on the player's behalf and 2 when
// the player should be asked. name and seat are filled for 2 alone, and either may be null.
int lobby_poll_incoming_swap(const VantorLauncherCNetplayCallbacks *t, double now, std::string *name, int *seat) {
  if (!t || !t->incoming_swap) return 0;
  char buf[64] = {};
  int their = -1;
  if (!t->incoming_swap(t->user, buf, sizeof buf, &their)) return 0;
  buf[sizeof buf - 1] = 0;
  // While the period runs, a repeated request is answered with no at once, so the prompt does not
  // come straight back.
  if (now < g_swap_decline_until) {
    if (t->answer_swap) t->answer_swap(t->user, 0);
    return 1;
  }
  if (name) *name = buf[0] ? buf : "Another player";
  if (seat) *seat = their;
  return 2;
}

// Seats count from 0 and labels from 1: with spectators starting at seat 8, seat 1 reads "P2" and
// seat 9 reads "S2". A negative seat is unknown and gives no text.
std::string lobby_swap_seat_line(const LobbySnapshot *s, int seat) {
  if (seat < 0) return "";
  if (s->spectator_count <= 0 || seat < s->first_spectator_seat)
    return Format("They are in P%d; you would move there.", seat + 1);
  return Format("They are watching from S%d; you would move there and they would take your seat.",
                seat - s->first_spectator_seat + 1);
}

// Refuses the request and starts the quiet period: refusing at 100 declines new requests until
// 130, and one polled at exactly 130 is shown again.
void lobby_keep_my_seat(const VantorLauncherCNetplayCallbacks *t, double now) {
  if (t && t->answer_swap) t->answer_swap(t->user, 0);
  g_swap_decline_until = now + 30.0;
}

// Copies the session's settings into the model. A guest follows them on each call, while the host
// takes them once, so that later polling does not overwrite what the host is editing. With a null
// synced the host copies on each call too.
void lobby_settings_sync(LauncherModel *m, const VantorLauncherCNetplayCallbacks *t, bool is_host, bool *synced) {
  if (!m || !t) return;
  if (is_host && synced && *synced) return;
  if (synced) *synced = true;
  // Without a getter the model keeps its own value, but it is still brought into range.
  m->np_input_delay = Clamp(t->input_delay ? t->input_delay(t->user) : m->np_input_delay, 2, 20);
  m->np_input_prediction = Clamp(t->input_prediction ? t->input_prediction(t->user) : m->np_input_prediction, 2, 16);
  if (t->rollback_enabled) m->np_rollback = t->rollback_enabled(t->user) ? 1 : 0;
  // A LAN session has no manual overrides, so flags left from an earlier online lobby are cleared.
  if (m->np_lan_session) {
    m->np_lobby_manual_delay = 0;
    m->np_lobby_manual_prediction = 0;
  } else {
    if (t->manual_input_delay) m->np_lobby_manual_delay = t->manual_input_delay(t->user) ? 1 : 0;
    if (t->manual_input_prediction) m->np_lobby_manual_prediction = t->manual_input_prediction(t->user) ? 1 : 0;
  }
}

// The clamped value is both stored and sent, so the page and the session agree: a request for 30
// gives 20 in both.
void lobby_set_input_delay(LauncherModel *m, const VantorLauncherCNetplayCallbacks *t, int frames) {
  m->np_input_delay = Clamp(frames, 2, 20);
  if (t && t->set_input_delay) t->set_input_delay(t->user, m->np_input_delay);
}

void lobby_set_input_prediction(LauncherModel *m, const VantorLauncherCNetplayCallbacks *t, int frames) {
  m->np_input_prediction = Clamp(frames, 2, 16);
  if (t && t->set_input_prediction) t->set_input_prediction(t->user, m->np_input_prediction);
}

// Splits at the last colon. Without one the port is "7777", but "host:" gives an empty port and
// not the default.
void lobby_split_address(const char *address, std::string *ip, std::string *port) {
  const std::string a = address ? address : "";
  const size_t colon = a.rfind(':');
  if (colon == std::string::npos) {
    *ip = a;
    *port = "7777";
  } else {
    *ip = a.substr(0, colon);
    *port = a.substr(colon + 1);
  }
}

// The provider's URL wins over the one stored in the model, and a fixed text stands in when both
// are empty, so the result can be shown as it is.
std::string lobby_server_text(const LauncherModel *m, const VantorLauncherCNetplayCallbacks *t) {
  const char *url = (t && t->default_server_url) ? t->default_server_url(t->user) : nullptr;
  if (url && *url) return std::string(url, strnlen(url, 255));
  if (m->np_server_url[0]) return Text(m->np_server_url);
  return "lobby server";
}

// A failed download hides the mod's own status, and "not installed" appears when neither applies.
// Version 1.2 with no status and not installed reads "1.2", a dash, then "not installed".
std::string lobby_mod_detail(const NetplayLobbyMod &mod, int download_state) {
  std::string status;
  if (download_state == -2) status = "download failed";
  else if (mod.status[0]) status = Text(mod.status);
  else if (!mod.installed) status = "not installed";
  return Text(mod.version) + (status.empty() ? "" : "  \xE2\x80\x94 ") + status + (mod.built_in ? "  [built-in]" : "");
}

std::string lobby_mod_get_tooltip(const NetplayLobbyMod &mod, bool supported) {
  const std::string title = Text(mod.title), version = Text(mod.version);
  if (!supported)
    return Format("%s %s cannot be downloaded from the host in this build", title.c_str(), version.c_str());
  if (mod.installed)
    return Format("Get %s %s from the host again (replaces your copy \xE2\x80\x94 use this if the mod is not working)",
                  title.c_str(), version.c_str());
  return Format("Download %s %s from the host", title.c_str(), version.c_str());
}

// index is the mod's place in the provider's list and mod must be the record from that same place,
// since the message takes its title from it. A start that succeeds clears the old message, and -2
// means that another download is still running.
void lobby_mod_download_click(LauncherModel *m, const VantorLauncherCNetplayCallbacks *t, int index,
                              const NetplayLobbyMod &mod) {
  if (!t || !t->lobby_mod_download) return;
  const int rc = t->lobby_mod_download(t->user, index);
  const std::string title = Text(mod.title);
  if (rc == 0) m->mods_status[0] = 0;
  else if (rc == -2)
    copy_str(m->mods_status, sizeof m->mods_status,
             Format("Already downloading \xE2\x80\x94 let it finish, then get %s.", title.c_str()).c_str());
  else copy_str(m->mods_status, sizeof m->mods_status, Format("Could not start the download for %s.", title.c_str()).c_str());
}

// System lines and the player's own are shown whatever the ignore list says. A line without an
// account id is shown too, as there is nothing to look up.
bool chat_line_visible(const NetplayChatLine &line) {
  if (line.is_system || line.is_self) return true;
  const std::string id = Text(line.account_id);
  return id.empty() || !vantor_moderation_is_ignored(id.c_str());
}

// Sends the line without its outer spaces and with its emoji restored. True means that a send was
// attempted, not that it succeeded. The box is emptied on success alone; after a failure the text
// stays so that the player can try again. A blank line or a missing sender returns false and
// leaves the box as it was.
bool chat_panel_submit(LauncherModel *m, const ChatPanelIo *io, char *input, size_t input_size,
                       const char *failure_text) {
  if (!input || input_size == 0) return false;
  // Reads at most input_size - 1 bytes, so a buffer without a NUL is not overrun.
  const size_t len = strnlen(input, input_size - 1);
  size_t b = 0, e = len;
  while (b < e && input[b] == ' ') ++b;
  while (e > b && input[e - 1] == ' ') --e;
  if (b == e) return false;
  const std::string trimmed(input + b, e - b);
  char restored[kEmojiRestoreCapacity];
  emoji_restore(trimmed.c_str(), restored);
  if (!io || !io->send) return false;
  if (io->send(io->user, restored) != 0) {
    if (m) copy_str(m->np_status, sizeof m->np_status, failure_text ? failure_text : "");
  } else {
    input[0] = 0;
  }
  return true;
}

bool lobby_chat_io(const VantorLauncherCNetplayCallbacks *t, ChatPanelIo *io) {
  // Sending, counting and reading are needed together; if one is missing, io is left untouched and
  // the chat has no connection.
  if (!t || !io || !t->lobby_chat_send || !t->lobby_chat_count || !t->lobby_chat_get) return false;
  io->user = t->user;
  io->send = t->lobby_chat_send;
  io->line_count = t->lobby_chat_count;
  io->line_get = t->lobby_chat_get;
  return true;
}
