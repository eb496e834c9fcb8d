// The netplay buttons' actions: host, join, automatch, the name, the network settings, the report.
#include "launcher/netplay_actions.h"

#include <cstdio>
#include <cstring>

#include "launcher/launcher_moderation.h"
#include "launcher/launcher_udp.h"
#include "launcher/netplay.h"

namespace {

// Turns button presses on the netplay pages into calls on the game's callback table and changes to
// the launcher model. An action fetches the table with np_table, gives up without one, tests an
// optional callback for null before calling it, and closes its dialog once the step has succeeded
// or been cancelled. Failures become a line of text in the model or in the caller's buffer.
// Besides the model, the state shared between calls is the pair of port probes below and the copy
// of the last blocked list sent. Hosting runs np_host_action, np_host_create, then np_host_play,
// each relying on fields the earlier step stored.
NpPortAvailableFn g_port_available = launcher_udp_port_available;
NpFindFreePortFn g_find_free_port = launcher_udp_find_free_port;

bool s_was_connected = false;  // the blocked list was sent on the current connection
char s_last[10496];            // the blocked list last sent


void Status(LauncherModel *m, const char *text) { copy_str(m->np_status, sizeof m->np_status, text); }

struct Reason {
  const char *code;
  const char *label;
};
// The position in this table is the value of report_reason, so reordering entries changes which
// code is sent. Entry 0 is also the fallback np_report_send uses for an index out of range. The
// array size is fixed, so a removed row would leave a null code and label at the end.
const Reason kReasons[NP_REPORT_REASON_COUNT] = {
    {"harassment", "Harassment"}, {"hate_speech", "Hate speech"},       {"threats", "Threats"},
    {"sexual_content", "Sexual content"}, {"spam", "Spam"}, {"cheating_claim", "Cheating claim"},
    {"other", "Something else"},
};

// The name the player is known by: the signed-in account's, else the settings' name.
void KnownName(const LauncherModel *m, char *out, size_t cap) {
  // np_signed_in_name empties the buffer when it returns 0, so the settings' name replaces it
  // completely. The result can still be empty, which the callers here take as "no name chosen
  // yet".
  if (!np_signed_in_name(m, out, cap)) copy_str(out, cap, m->settings.player_name);
}

// The lobby record of the selected row (zeroed first); 0 when it is gone.
int SelectedLobby(const LauncherModel *m, const VantorLauncherCNetplayCallbacks *t, NetplayLobbyInfo *info) {
  // A negative index means no row is selected. The record is cleared here because np_lobby_at is
  // not reached on this path.
  if (m->np_selected_lobby < 0) {
    std::memset(info, 0, sizeof *info);
    return 0;
  }
  return np_lobby_at(t, m->np_selected_lobby, info) ? 1 : 0;
}

// The prefix of the target decides the kind of session: "lan:host:7777" stores "host:7777" and
// marks a LAN session. For other targets both fields are reset, so the address of an earlier LAN
// session does not linger.
void SetLanTarget(LauncherModel *m, const char *target) {
  if (std::strncmp(target, "lan:", 4) == 0) {
    m->np_lan_session = 1;
    copy_str(m->np_lan_address, sizeof m->np_lan_address, target + 4);
  } else {
    m->np_lan_session = 0;
    m->np_lan_address[0] = 0;
  }
}

}  // namespace

// A null argument selects the real launcher_udp function, so neither pointer is ever null and
// np_host_create can call both without a check.
void np_set_port_probes(NpPortAvailableFn available, NpFindFreePortFn find_free) {
  g_port_available = available ? available : launcher_udp_port_available;
  g_find_free_port = find_free ? find_free : launcher_udp_find_free_port;
}

extern "C" {

// With rollback the delay comes from fixed latency steps, 3 to 10 frames, each limit belonging to
// the next step: 49 ms gives 3, 50 ms gives 4. Without rollback it is the latency in units of 33
// ms, rounded up, plus 3: 100 ms gives (100 + 32) / 33 = 4, so 7 frames. Negative latency counts
// as 0.
int np_auto_input_delay(int m, int rollback) {
  if (m < 0) m = 0;
  if (rollback) {
    if (m < 50) return 3;
    if (m < 80) return 4;
    if (m < 120) return 6;
    if (m < 160) return 7;
    if (m < 200) return 8;
    if (m < 260) return 9;
    return 10;
  }
  // Zero would round to 0 units and give only 3, so it is raised to 4, the same result as for 1 to
  // 33 ms.
  if (m == 0) return 4;
  // Large latencies are cut before the sum so it cannot overflow.
  const long long frames = (static_cast<long long>(m) + 32) / 33;
  // Capping the units at 17 bounds the delay at 20 frames, reached from 529 ms upwards.
  return static_cast<int>(frames < 17 ? frames : 17) + 3;
}

int np_auto_input_prediction(int delay) {
  // Delay 2 gives 6, delay 3 gives 7, and from delay 12 on the result stays at 16.
  const int p = delay < 3 ? 6 : delay + 4;
  return p < 16 ? p : 16;
}

// Signs, spaces and an empty text are refused because each character must be a digit. Leading
// zeros pass, so "007777" is accepted as 7777.
int np_port_text_valid(const char *text) {
  if (!text || !*text) return 0;
  long value = 0;
  for (const char *p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + (*p - '0');
    // Leaving the loop as soon as the value passes the limit also keeps a very long digit string
    // from overflowing it.
    if (value > 65535) return 0;
  }
  return value >= 1 ? 1 : 0;
}

// The two words are placeholders shown in the address field, not addresses, so they must match the
// text written there exactly.
int np_host_ip_usable(const char *ip) {
  return ip && *ip && std::strcmp(ip, "Unavailable") != 0 && std::strcmp(ip, "Detecting...") != 0;
}

void np_default_lobby_name(const char *name, char *out, size_t capacity) {
  if (!out || capacity == 0) return;
  char text[96];
  std::snprintf(text, sizeof text, "%s's Lobby", name ? name : "");
  copy_str(out, capacity, text);
}

int np_game_players(const LauncherModel *m) {
  if (!m || m->player_count <= 0) return 2;
  return m->player_count < 2 ? 2 : (m->player_count > 8 ? 8 : m->player_count);
}

void np_automatch_label(int queued, int seconds, char *out, size_t capacity) {
  if (!out || capacity == 0) return;
  char text[80];
  if (queued) {
    // A negative time is shown as 0:00; 125 seconds becomes 2:05.
    if (seconds < 0) seconds = 0;
    std::snprintf(text, sizeof text, "\xE2\x9A\xA1 %s %d:%02d", launcher_i18n_text("Queued"), seconds / 60,
                  seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "\xE2\x9A\xA1 %s", launcher_i18n_text("Automatch"));
  }
  copy_str(out, capacity, text);
}

// An index outside the table yields null, as it does for the label, so callers must test the
// result before printing it.
const char *np_report_reason_code(int i) { return (i >= 0 && i < NP_REPORT_REASON_COUNT) ? kReasons[i].code : nullptr; }
const char *np_report_reason_label(int i) {
  return (i >= 0 && i < NP_REPORT_REASON_COUNT) ? kReasons[i].label : nullptr;
}

int np_signed_in_name(const LauncherModel *m, char *out, size_t capacity) {
  // Emptied before the first check, so each refusal below leaves an empty string and not old text.
  if (out && capacity) out[0] = 0;
  const VantorLauncherCNetplayCallbacks *t = np_table(m);
  if (!t || !t->signin_state || !t->account_name) return 0;
  if (t->signin_state(t->user) != NETPLAY_SIGNIN_SIGNED_IN) return 0;
  const char *name = t->account_name(t->user);
  if (!name || !*name) return 0;
  np_copy_limited(out, capacity, name, 63);
  return 1;
}

// Runs as a small state machine over s_was_connected and s_last: a lost connection clears the
// flag, and the first call on the next one sends the list even if it is unchanged. On later calls
// the fresh list is compared with the copy and sent only when it differs.
void np_push_blocks(LauncherModel *m, int connected) {
  const VantorLauncherCNetplayCallbacks *t = np_table(m);
  if (!t || !t->set_blocked_accounts) return;
  if (!connected) {
    s_was_connected = false;
    return;
  }
  // Sized like s_last so that the copy below takes the whole buffer and both can be compared as
  // strings.
  char list[sizeof s_last];
  list[0] = 0;
  vantor_moderation_blocked_list(list, sizeof list);
  if (!s_was_connected || std::strcmp(list, s_last) != 0) {
    std::memcpy(s_last, list, sizeof s_last);
    s_was_connected = true;
    // The callback gets the static copy, which stays in place after this function returns, and not
    // the local buffer.
    t->set_blocked_accounts(t->user, s_last);
  }
}

void np_push_blocks_reset(void) {
  s_was_connected = false;
  s_last[0] = 0;
}

void np_connection_status(LauncherModel *m, int connected, int connecting) {
  if (!m) return;
  // Only a line starting with these ten characters is touched, so an error or other message
  // written by another action survives changes of the connection.
  const bool connecting_line = std::strncmp(m->np_status, "Connecting", 10) == 0;
  if (connected && connecting_line)
    m->np_status[0] = 0;
  else if (!connected && !connecting && m->np_list_requested && connecting_line)
    Status(m, "Could not reach lobby server.");
}

void np_refresh(LauncherModel *m) {
  if (!np_table(m)) return;
  np_connect_and_list(m);
  // The selection is a row index, and the new list may hold a different lobby at that row.
  m->np_selected_lobby = -1;
}

void np_open_network_settings(LauncherModel *m) {
  const VantorLauncherCNetplayCallbacks *t = np_table(m);
  if (!t) return;
  // Reloading from the table on each opening drops an edit left in the field earlier. A table
  // without default_server_url gives an empty field, which np_network_settings_save refuses to
  // store.
  np_copy_limited(m->np_server_url, sizeof m->np_server_url, t->default_server_url ? t->default_server_url(t->user) : "",
              255);
  m->network_settings_open = 1;
}

// The checks run in order, disc then name, and each failure returns before any host setting
// changes. The dialog flag is set last, when the address, the lobby name and the empty password
// field are ready.
void np_host_action(LauncherModel *m) {
  if (!np_table(m)) return;
  if (!launcher_model_netplay_disc_ok(m)) {
    Status(m, m->disc_info.message[0] ? m->disc_info.message : "Mount the supported .cue dump before hosting.");
    return;
  }
  char name[64];
  KnownName(m, name, sizeof name);
  // Without a name the player name dialog opens instead of the host dialog. Hosting does not
  // continue by itself after the name is saved; the button has to be pressed again.
  if (!name[0]) {
    copy_str(m->player_name_edit, sizeof m->player_name_edit, name);
    m->player_name_error[0] = 0;
    m->player_name_open = 1;
    return;
  }
  // The browser's scope decides the kind of lobby, and a LAN lobby needs no connection to the
  // lobby server.
  m->np_host_lan_only = m->np_scope == NETPLAY_SCOPE_LAN ? 1 : 0;
  if (!m->np_host_lan_only) np_connect_and_list(m);
  np_refresh_host_ip(m);
  // A name typed or kept from earlier is left alone; only an empty field gets the default.
  if (!m->np_lobby_name[0]) np_default_lobby_name(name, m->np_lobby_name, sizeof m->np_lobby_name);
  // The whole buffer is wiped, so a password from an earlier lobby does not carry over to this
  // one.
  std::memset(m->np_host_password, 0, sizeof m->np_host_password);
  m->host_dialog_open = 1;
}

void np_automatch_press(LauncherModel *m) {
  const VantorLauncherCNetplayCallbacks *t = np_table(m);
  if (!t) return;
  const int state = t->automatch_state ? t->automatch_state(t->user) : 0;
  // State 1 is handled as "queued", so the same button leaves the queue. A table without
  // automatch_state counts as 0 and goes on to join.
  if (state == 1) {
    if (t->automatch_leave) t->automatch_leave(t->user);
    return;
  }
  if (t->automatch_queue_count && t->automatch_queue_count(t->user) > 1) {
    m->np_automatch_queues_open = 1;
    return;
  }
  // With no choice to offer, a zeroed record is passed on, so np_automatch_choose sends an empty
  // queue id.
  AutomatchQueueInfo none;
  std::memset(&none, 0, sizeof none);
  np_automatch_choose(m, &none);
  m->np_automatch_queues_open = 0;
}

void np_automatch_choose(LauncherModel *m, const AutomatchQueueInfo *queue) {
  const VantorLauncherCNetplayCallbacks *t = np_table(m);
  if (!t) return;
  char id[48];
  np_copy_limited(id, sizeof id, queue ? queue->queue_id : "", 47);
  // A table without automatch_join takes the same failure path as a refused join.
  const int rc = t->automatch_join ? t->automatch_join(t->user, id) : -1;
  if (rc != 0) {
    const char *msg = t->automatch_message ? t->automatch_message(t->user) : nullptr;
    char text[160];
    // The layer's own message is preferred, and the fixed sentence covers a null or empty one. It
    // is copied into a local buffer before it goes to the status line.
    np_copy_limited(text, sizeof text, (msg && *msg) ? msg : "Could not join the automatch queue.", 159);
    Status(m, text);
  } else {
    m->np_status[0] = 0;
  }
  m->np_automatch_queues_open = 0;
}

// The settings must reach the layer before start_match: rollback first, then the delay, then the
// prediction window derived from that delay. A match that is already pending after the start is
// launched at once; otherwise the status line says that it is starting.
void np_host_play(LauncherModel *m) {
  const VantorLauncherCNetplayCallbacks *t = np_table(m);
  if (!t) return;
  if (t->set_rollback_enabled) t->set_rollback_enabled(t->user, m->np_rollback ? 1 : 0);
  int worst = 0;
  const int members = t->member_count ? t->member_count(t->user) : 0;
  for (int i = 0; i < members && t->member_get; ++i) {
    NetplayMemberInfo info;
    // The host's own row is skipped, so the delay follows the slowest other member. With nobody
    // else readable worst stays 0, which gives a delay of 4, or 3 with rollback.
    if (!np_member_at(t, i, &info) || info.is_self) continue;
    if (info.latency_ms > worst) worst = info.latency_ms;
  }
  if (!m->np_manual_input_delay && t->set_input_delay) {
    m->np_input_delay = np_auto_input_delay(worst, m->np_rollback);
    t->set_input_delay(t->user, m->np_input_delay);
  }
  if (m->np_rollback && !m->np_manual_input_prediction && t->set_input_prediction) {
    // Uses np_input_delay whether it was just computed or set by hand, so the window fits the
    // delay in force. At 100 ms with rollback the delay is 6 and the window 10.
    m->np_input_prediction = np_auto_input_prediction(m->np_input_delay);
    t->set_input_prediction(t->user, m->np_input_prediction);
  }
  // Ready means that no lobby mod is reported missing; a table that cannot count them is taken as
  // ready.
  if (t->set_mods_ready)
    t->set_mods_ready(t->user, (!t->lobby_mod_missing_count || t->lobby_mod_missing_count(t->user) == 0) ? 1 : 0);
  // A missing callback and a refused start share one message, and the lobby stays open in both
  // cases.
  if (!t->start_match || t->start_match(t->user, &m->settings) != 0) {
    Status(m, "Could not start lobby (need at least two players, or server rejected start).");
    return;
  }
  m->np_status[0] = 0;
  if (t->match_start_pending && t->match_start_pending(t->user))
    np_try_launch(m);
  else
    Status(m, "Starting match\xE2\x80\xA6");
}

void np_leave_lobby(LauncherModel *m) {
  const VantorLauncherCNetplayCallbacks *t = np_table(m);
  if (!t) return;
  // The session, both lobby dialogs and the seat count are reset even when the table has no
  // leave_lobby, so no lobby state is carried into the browser view.
  m->np_lan_session = 0;
  m->lobby_settings_open = 0;
  m->lobby_mods_open = 0;
  m->np_seat_count = 0;
  if (t->leave_lobby) t->leave_lobby(t->user);
  launcher_model_set_view(m, LAUNCHER_VIEW_LOBBY_BROWSER);
  // With the mark cleared, np_connection_status does not report an unreachable server until the
  // list has been asked for again.
  m->np_list_requested = 0;
}

// The rejection check comes first for everyone. A signed-in player then renames the account and
// the settings' name stays as it was; otherwise the settings' name changes. On a refusal the
// dialog stays open with the error line set.
int np_player_name_save(LauncherModel *m) {
  const VantorLauncherCNetplayCallbacks *t = np_table(m);
  if (!t || !m->player_name_edit[0]) return 0;
  static const char kRejected[] = "That name can't be used. Please pick another one.";
  if (t->name_rejected && t->name_rejected(t->user, m->player_name_edit)) {
    copy_str(m->player_name_error, sizeof m->player_name_error, kRejected);
    return 0;
  }
  const bool signed_in = t->signin_state && t->signin_state(t->user) == NETPLAY_SIGNIN_SIGNED_IN;
  if (signed_in) {
    // The account must accept the name before set_player_name passes it on; a refusal leaves the
    // current name in use.
    if (t->set_account_name && t->set_account_name(t->user, m->player_name_edit) != 0) {
      copy_str(m->player_name_error, sizeof m->player_name_error, kRejected);
      return 0;
    }
    if (t->set_player_name) t->set_player_name(t->user, m->player_name_edit);
  } else {
    // Built before player_name is overwritten, because it is needed to tell whether the lobby name
    // was still the default one.
    char old_default[96];
    np_default_lobby_name(m->settings.player_name, old_default, sizeof old_default);
    np_copy_limited(m->settings.player_name, sizeof m->settings.player_name, m->player_name_edit, 63);
    // A default such as "Ann's Lobby" follows the rename to "Bob" and becomes "Bob's Lobby", while
    // a lobby name the player typed is kept.
    if (!m->np_lobby_name[0] || std::strcmp(m->np_lobby_name, old_default) == 0) {
      char name[64];
      KnownName(m, name, sizeof name);
      np_default_lobby_name(name, m->np_lobby_name, sizeof m->np_lobby_name);
    }
    if (t->set_player_name) t->set_player_name(t->user, m->settings.player_name);
  }
  m->player_name_open = 0;
  m->player_name_error[0] = 0;
  return 1;
}

void np_player_name_cancel(LauncherModel *m) {
  if (!np_table(m)) return;
  char name[64];
  KnownName(m, name, sizeof name);
  copy_str(m->player_name_edit, sizeof m->player_name_edit, name);
  m->player_name_open = 0;
  m->player_name_error[0] = 0;
  // Without any name the netplay pages are left for the home view, and clearing the prompted mark
  // lets the question be asked again later.
  if (!name[0]) {
    m->player_name_prompted = 0;
    launcher_model_set_view(m, LAUNCHER_VIEW_HOME);
  }
}

void np_network_settings_save(LauncherModel *m) {
  const VantorLauncherCNetplayCallbacks *t = np_table(m);
  if (!t || !m->np_server_url[0]) return;
  // The new URL is handed over before the connect below, so that the connection is made with it.
  if (t->set_server_url) t->set_server_url(t->user, m->np_server_url);
  np_save_network_settings(m);
  np_connect_and_list(m);
  m->network_settings_open = 0;
}

void np_network_settings_cancel(LauncherModel *m) {
  const VantorLauncherCNetplayCallbacks *t = np_table(m);
  if (!t) return;
  np_copy_limited(m->np_server_url, sizeof m->np_server_url, t->default_server_url ? t->default_server_url(t->user) : "",
              255);
  m->network_settings_open = 0;
}

// Checks the lobby name, the disc and the port in that order, then hands the settings to the layer
// and creates the lobby. The model takes over the endpoint only after success, so a refusal keeps
// the dialog open with the typed values. A rejected lobby name goes to lobby_name_error and leaves
// status untouched.
int np_host_create(LauncherModel *m, char *status, size_t cap) {
  const VantorLauncherCNetplayCallbacks *t = np_table(m);
  if (!t || !status || cap == 0) return 0;
  if (t->name_rejected && t->name_rejected(t->user, m->np_lobby_name)) {
    copy_str(m->lobby_name_error, sizeof m->lobby_name_error,
             "That lobby name can't be used. Please rename the lobby.");
    return 0;
  }
  if (!launcher_model_netplay_disc_ok(m)) {
    copy_str(status, cap, m->disc_info.message[0] ? m->disc_info.message : "Disc TOC not valid for netplay.");
    return 0;
  }
  if (!t->host_lobby) return 0;
  const bool lan = m->np_host_lan_only != 0;
  if (!lan) np_connect_and_list(m);
  char endpoint[96];
  std::snprintf(endpoint, sizeof endpoint, "%s:%s", m->np_host_ip[0] ? m->np_host_ip : "127.0.0.1",
                m->np_port[0] ? m->np_port : "7777");
  char in_use[160], no_free[160];
  std::snprintf(in_use, sizeof in_use, "Port %s is already in use. Choose a different port for this LAN lobby.",
                m->np_port);
  std::snprintf(no_free, sizeof no_free, "No free UDP port near %s. Try again.", m->np_port);
  const int port = launcher_endpoint_port(endpoint);
  // The two kinds treat a busy port differently. A LAN lobby needs exactly the typed port and asks
  // for another one, while an online lobby may move to a free port nearby.
  if (lan) {
    if (!g_port_available(port)) {
      copy_str(status, cap, in_use);
      return 0;
    }
  } else {
    const int free_port = g_find_free_port(port, 32);
    // The endpoint is rewritten only when the search moved: if 7777 is taken and 7778 is free, the
    // text now ends in ":7778". A failed rewrite is reported like a failed search.
    if (free_port < 0 || (free_port != port && launcher_endpoint_set_port(endpoint, sizeof endpoint, free_port) != 0)) {
      copy_str(status, cap, no_free);
      return 0;
    }
  }
  const char *name = m->np_lobby_name[0] ? m->np_lobby_name : "Netplay Lobby";
  const int n = np_game_players(m);
  // np_game_players returns at least 2, so the clamp has a valid range: with a four-player game, 1
  // becomes 2 and 6 becomes 4.
  m->np_host_max_players = m->np_host_max_players < 2 ? 2 : (m->np_host_max_players > n ? n : m->np_host_max_players);
  if (t->set_rollback_enabled) t->set_rollback_enabled(t->user, m->np_rollback ? 1 : 0);
  if (t->set_input_prediction) t->set_input_prediction(t->user, m->np_input_prediction);
  if (t->set_input_delay) t->set_input_delay(t->user, m->np_input_delay);
  const int rc =
      t->host_lobby(t->user, name, endpoint, m->np_host_password, &m->settings, lan ? 1 : 0, m->np_host_max_players);
  // The layer can still find the port taken although the probe passed, since another program may
  // have claimed it in between.
  if (rc == NETPLAY_HOST_PORT_IN_USE) {
    copy_str(status, cap, lan ? in_use : no_free);
    return 0;
  }
  if (rc != 0) {
    copy_str(status, cap, "Could not create lobby.");
    return 0;
  }
  // Takes the port from the endpoint because the search may have changed it; the dialog, the saved
  // settings and the LAN address then agree on the one in use. The last colon is the separator.
  const char *colon = std::strrchr(endpoint, ':');
  if (colon) copy_str(m->np_port, sizeof m->np_port, colon + 1);
  copy_str(m->np_lan_address, sizeof m->np_lan_address, endpoint);
  char ip[64];
  copy_str(ip, sizeof ip, endpoint);
  if (char *c = std::strrchr(ip, ':')) *c = 0;
  copy_str(m->np_preferred_ip, sizeof m->np_preferred_ip, ip);
  np_save_network_settings(m);
  m->np_seat_count = m->np_host_max_players;
  status[0] = 0;
  // An online lobby created while the server is not connected is also treated as a LAN session.
  m->np_lan_session = (lan || !t->is_connected || !t->is_connected(t->user)) ? 1 : 0;
  m->host_dialog_open = 0;
  return 1;
}

int np_join_with_password(LauncherModel *m) {
  const VantorLauncherCNetplayCallbacks *t = np_table(m);
  if (!t || !t->join_lobby) return 0;
  NetplayLobbyInfo info;
  // The selected row may have vanished while the password dialog was open; this returns without a
  // message.
  if (!SelectedLobby(m, t, &info)) return 0;
  char bind[64];
  if (np_guest_bind(bind, sizeof bind) != 0) {
    Status(m, "No free UDP port near 7778. Try again.");
    return 0;
  }
  const int rc = t->join_lobby(t->user, info.target, m->np_join_password, bind);
  if (rc == NETPLAY_JOIN_NO_ANSWER) {
    Status(m, "No LAN/Direct IP lobby at that address.");
    return 0;
  }
  // The BUSY result is shown as a wrong password, here and in np_join_direct, and the dialog stays
  // open for another try.
  if (rc == NETPLAY_JOIN_BUSY) {
    Status(m, "Incorrect password.");
    return 0;
  }
  if (rc != 0) {
    Status(m, "Could not join lobby.");
    return 0;
  }
  SetLanTarget(m, info.target);
  // The lobby's own seat count wins when it is above 1; otherwise the game's player count is used.
  m->np_seat_count = info.max_players > 1 ? info.max_players : np_game_players(m);
  // Wiped only after a successful join, so a failed attempt leaves the field as typed.
  std::memset(m->np_join_password, 0, sizeof m->np_join_password);
  m->lobby_password_open = 0;
  m->np_status[0] = 0;
  return 1;
}

int np_join_direct(LauncherModel *m) {
  const VantorLauncherCNetplayCallbacks *t = np_table(m);
  if (!t || !t->join_lobby) return 0;
  // An empty address or a port outside 1 to 65535 is refused without a message, before a local
  // port is looked for.
  if (!m->np_direct_ip[0] || !np_port_text_valid(m->np_direct_port)) return 0;
  char target[160];
  std::snprintf(target, sizeof target, "lan:%s:%s", m->np_direct_ip[0] ? m->np_direct_ip : "127.0.0.1",
                m->np_direct_port[0] ? m->np_direct_port : "7777");
  char bind[64];
  if (np_guest_bind(bind, sizeof bind) != 0) {
    Status(m, "No free UDP port near 7778. Try again.");
    return 0;
  }
  const int rc = t->join_lobby(t->user, target, m->np_join_password, bind);
  if (rc == NETPLAY_JOIN_NO_ANSWER) {
    Status(m,
           "No response from that IP:port. Check the host is in the LAN waiting room, UDP is forwarded, and the "
           "firewall allows the game port.");
    return 0;
  }
  if (rc == NETPLAY_JOIN_BUSY) {
    Status(m, "Incorrect password.");
    return 0;
  }
  if (rc != 0) {
    Status(m, "Could not join (lobby full, already started, or game/version mismatch).");
    return 0;
  }
  m->np_lan_session = 1;
  // Skips the four characters of "lan:", leaving the plain host:port text, as SetLanTarget does.
  copy_str(m->np_lan_address, sizeof m->np_lan_address, target + 4);
  m->np_seat_count = np_game_players(m);
  std::memset(m->np_join_password, 0, sizeof m->np_join_password);
  m->np_status[0] = 0;
  m->np_join_direct_open = 0;
  return 1;
}

int np_report_send(LauncherModel *m) {
  const VantorLauncherCNetplayCallbacks *t = np_table(m);
  if (!t || !t->report_message || !m->report_message_ref[0]) return 0;
  // An invalid choice is reset to entry 0 in the model, which also keeps the index into kReasons
  // below within the table.
  if (m->report_reason < 0 || m->report_reason >= NP_REPORT_REASON_COUNT) m->report_reason = 0;
  char ref[40];
  copy_str(ref, sizeof ref, m->report_message_ref);
  // The callback takes a list of message references; this dialog reports a single one.
  const char *refs[1] = {ref};
  // Ends the note at the buffer's last byte, so the callback gets a terminated string whatever the
  // edit field left there.
  m->report_note[sizeof m->report_note - 1] = 0;
  if (t->report_message(t->user, refs, 1, kReasons[m->report_reason].code, m->report_note) != 0) {
    copy_str(m->report_status, sizeof m->report_status, "Could not send the report. Are you still connected?");
    return 0;
  }
  m->report_open = 0;
  Status(m, "Report sent to the moderation queue.");
  return 1;
}

}  // extern "C"
