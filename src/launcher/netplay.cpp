// The netplay pages' shared helpers: the callback table, the network settings file, the
// error codes and messages, launch and join, and the country flags.
#include "launcher/netplay.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "launcher/emoji.h"
#include "launcher/file_util.h"
#include "launcher/launcher_moderation.h"
#include "launcher/launcher_udp.h"

// Carries lobby state between the app's callback table and the launcher model: start defaults, the
// host address, errors, joining, the lobby snapshot and the hand-off to a match. The steps that
// use the table get it from np_table or as a parameter and stop when it is null; its entries may
// be null too, so they are tested before a call. Texts from the table are cut to a byte limit and
// stored in fixed model fields. The settings file has to be parsed before np_refresh_host_ip runs,
// because the refresh picks the address by the preferred one just read.
const char *const kNpNetworkSettingsPath = "saves/netplay/network settings";

namespace {
// Holds a callable function at all times: it starts with the default and np_set_guest_bind turns
// null back into it. That is why np_guest_bind and np_join_selected call it without a test.
NpGuestBindFn g_guest_bind = launcher_udp_prepare_guest_bind;
}  // namespace

void np_set_guest_bind(NpGuestBindFn fn) { g_guest_bind = fn ? fn : launcher_udp_prepare_guest_bind; }
int np_guest_bind(char *out, size_t capacity) { return g_guest_bind(out, capacity); }

// Netplay counts as off when the model is null, the flag is clear or no table was given, so
// callers need one null test for all three cases. A non-null result says nothing about the single
// entries, which can still be null.
const VantorLauncherCNetplayCallbacks *np_table(const LauncherModel *m) {
  return (m && m->netplay_enabled && m->netplay) ? m->netplay : nullptr;
}

// Counts bytes, not characters, and stops at the limit, at cap - 1 or at the terminator, whichever
// comes first. With cap 8 and limit 63, a 20-byte text gives 7 bytes and a terminator. Source
// bytes at or past the limit are not read.
void np_copy_limited(char *dst, size_t cap, const char *src, size_t limit) {
  if (!dst || cap == 0) return;
  size_t n = 0;
  if (src)
    while (n < limit && n + 1 < cap && src[n]) ++n;
  // A null source leaves n at 0, and memcpy must not be given a null pointer even for zero bytes.
  if (n) std::memcpy(dst, src, n);
  dst[n] = 0;
}

// The getter may fill a text field to its last byte, so the last byte of each is overwritten with
// a terminator before a caller uses the record as C strings. The record is zeroed first, so fields
// the getter leaves alone read as 0 or empty.
bool np_member_at(const VantorLauncherCNetplayCallbacks *t, int index, NetplayMemberInfo *out) {
  std::memset(out, 0, sizeof *out);
  if (!t || !t->member_get || !t->member_get(t->user, index, out)) return false;
  out->name[sizeof out->name - 1] = 0;
  out->account_id[sizeof out->account_id - 1] = 0;
  out->country[sizeof out->country - 1] = 0;
  return true;
}

// Works like np_member_at for the lobby list. The target matters most here: np_join_selected
// compares its prefix and passes it back to the table as a C string.
bool np_lobby_at(const VantorLauncherCNetplayCallbacks *t, int index, NetplayLobbyInfo *out) {
  std::memset(out, 0, sizeof *out);
  if (!t || !t->lobby_get || !t->lobby_get(t->user, index, out)) return false;
  out->target[sizeof out->target - 1] = 0;
  out->name[sizeof out->name - 1] = 0;
  out->country[sizeof out->country - 1] = 0;
  return true;
}

namespace {

// The file is three short lines; anything far larger is not ours.
constexpr uint64_t kSettingsFileCap = 64 * 1024;


// Seat count to fall back on when the lobby gives none. Zero or a negative count means unset and
// gives 2; otherwise the count is held to 2..8, so 1 gives 2 and 12 gives 8.
int GamePlayers(const LauncherModel *m) {
  if (m->player_count <= 0) return 2;
  return m->player_count < 2 ? 2 : (m->player_count > 8 ? 8 : m->player_count);
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }


// One row serves both lookups: text to id in np_error_code_from_text, and id to message in
// np_error_message. The messages are string literals, so a returned pointer stays valid for the
// whole run.
struct ErrorRow {
  const char *code;
  NetplayErrorCode id;
  const char *message;
};

// Both lookups scan from the top and take the first match, so codes and ids should stay unique. A
// null message means the text comes from elsewhere: np_ingest_last_error asks the table for the
// cooldown text. A new row without a message needs its own case there, since the default case
// shows the message directly.
const ErrorRow kErrors[] = {
    {"name_rejected", NETPLAY_ERR_NAME_REJECTED, "That name can't be used. Please pick another one."},
    {"lobby_name_rejected", NETPLAY_ERR_LOBBY_NAME_REJECTED, "That lobby name can't be used. Please rename the lobby."},
    {"password_invalid", NETPLAY_ERR_PASSWORD_INVALID,
     "That password can't be used. Use a shorter one without control characters."},
    {"need_players", NETPLAY_ERR_NEED_PLAYERS, "Need two players before starting."},
    {"missing_endpoints", NETPLAY_ERR_MISSING_ENDPOINTS,
     "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
    {"relay_unavailable", NETPLAY_ERR_RELAY_UNAVAILABLE,
     "Lobby UDP SFU is unavailable. Fix INPUT_RELAY_* on the lobby server (online matches require it)."},
    {"host_slot_fixed", NETPLAY_ERR_HOST_SLOT_FIXED, "Host stays in seat 1. Rearrange guests among the other seats."},
    {"not_host", NETPLAY_ERR_NOT_HOST, "Only the host can start the match."},
    {"not_all_ready", NETPLAY_ERR_NOT_ALL_READY,
     "Lobby server is outdated (ready gate). Retry Play, or redeploy vantor-net-server main."},
    {"connect_timeout_ice", NETPLAY_ERR_CONNECT_TIMEOUT_ICE,
     "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
    {"connect_timeout_lan", NETPLAY_ERR_CONNECT_TIMEOUT_LAN,
     "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
    {"peer_disconnected", NETPLAY_ERR_PEER_DISCONNECTED, "The other player stopped responding. Rejoin to retry."},
    {"transport_unavailable", NETPLAY_ERR_TRANSPORT_UNAVAILABLE,
     "Online transport could not start. This build must include ICE/NAT traversal."},
    {"netplay_start_failed", NETPLAY_ERR_NETPLAY_START_FAILED, "Netplay could not start. Check the log and retry."},
    {"disc_mismatch", NETPLAY_ERR_DISC_MISMATCH,
     "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
    {"version_mismatch", NETPLAY_ERR_VERSION_MISMATCH, "Game version does not match the lobby."},
    {"game_mismatch", NETPLAY_ERR_GAME_MISMATCH, "This lobby is for a different game."},
    {"peer_needs_mods", NETPLAY_ERR_PEER_NEEDS_MODS,
     "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
    {"need_mods", NETPLAY_ERR_NEED_MODS,
     "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
    {"mod_offer_too_large", NETPLAY_ERR_MOD_OFFER_TOO_LARGE,
     "Too many mods installed to announce to the lobby. Remove some and try again."},
    {"cooldown", NETPLAY_ERR_COOLDOWN, nullptr},
};

// np_status = prefix + text, cut to the status line's 159 bytes.
void SetStatus(LauncherModel *m, const char *prefix, const char *text) {
  const std::string line = std::string(prefix) + (text ? text : "");
  copy_str(m->np_status, sizeof m->np_status, line.c_str());
}

// A directory left by an earlier run makes mkdir fail with EEXIST, which counts as success. The
// parent must already exist, because mkdir creates one level only.
bool MakeDir(const char *path) { return ::mkdir(path, 0755) == 0 || errno == EEXIST; }

}  // namespace

// Keeps one value on one line of the settings file: "a\r\nb" becomes "ab", so a value cannot start
// a second key. Bytes are read as unsigned so that UTF-8 bytes from 0x80 up compare above 0x20 and
// are kept.
std::string np_settings_value(const char *value) {
  std::string out;
  if (!value) return out;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(value); *p; ++p)
    if (*p >= 0x20 && *p != 0x7F) out.push_back(static_cast<char>(*p));
  return out;
}

// Writes the three keys np_parse_network_settings reads, so a change to a key name has to be made
// in both. The shown host address stands in when no preferred one is set. An empty value is still
// written as "key=", which the parser skips.
std::string np_network_settings_text(const LauncherModel *m) {
  const char *ip = m->np_preferred_ip[0] ? m->np_preferred_ip : m->np_host_ip;
  std::string text;
  text += "lobby_url=" + np_settings_value(m->np_server_url) + "\n";
  text += "preferred_ip=" + np_settings_value(ip) + "\n";
  text += "preferred_port=" + np_settings_value(m->np_port) + "\n";
  return text;
}

// Changes just the fields whose keys appear with a value, so the rest keep what they had, such as
// the default URL from np_model_start. Unknown keys and lines without "=" are skipped, and for a
// repeated key the last value wins.
void np_parse_network_settings(LauncherModel *m, const std::string &text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // The next start lies past the newline, or at the end of the text when the last line has none,
    // so each pass moves forward and the loop ends.
    const size_t next = nl == std::string::npos ? text.size() : nl + 1;
    // A line is taken whole, however long: its tail is never read as a line of its own.
    std::string line = text.substr(pos, next - pos);
    pos = next;
    // Cuts at the first CR as well as LF, so files with CRLF line ends give values without a
    // trailing CR.
    const size_t cut = line.find_first_of("\r\n");
    if (cut != std::string::npos) line.resize(cut);
    // Splits at the first "=" only, so a URL that contains the sign stays whole: "k=a=b" gives key
    // "k" and value "a=b".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (value.empty()) continue;
    if (key == "lobby_url") {
      np_copy_limited(m->np_server_url, sizeof m->np_server_url, value.c_str(), 255);
    } else if (key == "preferred_ip") {
      np_copy_limited(m->np_preferred_ip, sizeof m->np_preferred_ip, value.c_str(), 63);
      // Both address fields are set so they agree until np_refresh_host_ip checks the address
      // against this machine's list.
      np_copy_limited(m->np_host_ip, sizeof m->np_host_ip, value.c_str(), 63);
    } else if (key == "preferred_port") {
      np_copy_limited(m->np_port, sizeof m->np_port, value.c_str(), 15);
    }
  }
}

extern "C" {

// The match is exact and case-sensitive. Text outside the table becomes OTHER, which
// np_ingest_last_error shows with the raw code.
NetplayErrorCode np_error_code_from_text(const char *code) {
  if (!code || !*code) return NETPLAY_ERR_NONE;
  for (const ErrorRow &row : kErrors)
    if (std::strcmp(code, row.code) == 0) return row.id;
  return NETPLAY_ERR_OTHER;
}

const char *np_error_message(NetplayErrorCode code) {
  for (const ErrorRow &row : kErrors)
    if (row.id == code) return row.message;
  return nullptr;
}

// Runs on a model whose saved settings are already loaded, because the default player name is used
// just when no saved name exists. Each default depends on its own table entry, and a missing entry
// leaves that model field as it was.
void np_model_start(LauncherModel *m, const VantorLauncherCAppInfo *app) {
  const VantorLauncherCNetplayCallbacks *t = np_table(m);
  if (!t) return;
  if (t->default_server_url)
    np_copy_limited(m->np_server_url, sizeof m->np_server_url, t->default_server_url(t->user), 255);
  if (!m->settings.player_name[0] && t->default_player_name) {
    np_copy_limited(m->settings.player_name, sizeof m->settings.player_name, t->default_player_name(t->user), 63);
    copy_str(m->player_name_edit, sizeof m->player_name_edit, m->settings.player_name);
    // The lobby name is derived here only from a default name that was just taken: "Ann" gives
    // "Ann's Lobby". A name from the saved settings does not reach this step.
    if (m->settings.player_name[0])
      std::snprintf(m->np_lobby_name, sizeof m->np_lobby_name, "%.63s's Lobby", m->settings.player_name);
  }
  if (app && app->netplay_autoconnect) {
    const int in_lobby = t->in_lobby ? t->in_lobby(t->user) : 0;
    launcher_model_set_view(m, 3);
    m->np_list_requested = 1;
    // The server address counts as a LAN session only if the table says the player is already in a
    // lobby. Otherwise autoconnect just opens the view and asks for the list.
    if (in_lobby && app->netplay_server && app->netplay_server[0]) {
      m->np_lan_session = 1;
      np_copy_limited(m->np_lan_address, sizeof m->np_lan_address, app->netplay_server, 95);
    }
  }
  if (t->rollback_enabled) m->np_rollback = t->rollback_enabled(t->user) ? 1 : 0;
  if (t->input_delay) {
    const int d = t->input_delay(t->user);
    // A delay below 2 is treated as unset and becomes 6, not the lower bound 2. Others are held to
    // the range, so 1 gives 6, 4 stays 4 and 25 gives 20.
    m->np_input_delay = d < 2 ? 6 : Clamp(d, 2, 20);
  }
}

// Rebuilds the address list, then settles on one entry for both the host and the preferred field.
// The single primary address is asked for only when the list came out empty.
void np_refresh_host_ip(LauncherModel *m) {
  const VantorLauncherCNetplayCallbacks *t = np_table(m);
  if (!t) return;
  m->np_address_count = 0;
  if (t->local_address_get) {
    // At most 8 entries are read, so np_addresses needs room for 8. A false return ends the list,
    // while an empty or repeated address is skipped and the scan goes on.
    for (int i = 0; i < 8; ++i) {
      NetplayLocalAddress entry;
      std::memset(&entry, 0, sizeof entry);
      if (!t->local_address_get(t->user, i, &entry)) break;
      entry.address[sizeof entry.address - 1] = 0;
      entry.label[sizeof entry.label - 1] = 0;
      if (!entry.address[0]) continue;
      bool seen = false;
      for (int k = 0; k < m->np_address_count && !seen; ++k)
        seen = std::strcmp(m->np_addresses[k].address, entry.address) == 0;
      if (seen) continue;
      LauncherLocalAddress &dst = m->np_addresses[m->np_address_count++];
      copy_str(dst.address, sizeof dst.address, entry.address);
      copy_str(dst.label, sizeof dst.label, entry.label);
    }
  }
  if (m->np_address_count == 0 && t->primary_local_address) {
    char buffer[64] = {};
    // The comma expression terminates the buffer before its first byte is tested, so a getter that
    // fills all 64 bytes still leaves a valid string.
    if (t->primary_local_address(t->user, buffer, sizeof buffer) && (buffer[sizeof buffer - 1] = 0, buffer[0])) {
      LauncherLocalAddress &dst = m->np_addresses[m->np_address_count++];
      copy_str(dst.address, sizeof dst.address, buffer);
      copy_str(dst.label, sizeof dst.label, "Local network");
    }
  }
  if (m->np_address_count == 0) {
    // The preferred address is left untouched here, so a later refresh can still find it once the
    // network is back.
    copy_str(m->np_host_ip, sizeof m->np_host_ip, "Unavailable");
    return;
  }
  const char *want = m->np_preferred_ip[0] ? m->np_preferred_ip : m->np_host_ip;
  // Index 0 is the fallback: when the wanted address is not in the list, the first one is taken
  // and also becomes the preferred one below.
  int chosen = 0;
  for (int k = 0; k < m->np_address_count; ++k)
    if (std::strcmp(m->np_addresses[k].address, want) == 0) {
      chosen = k;
      break;
    }
  char address[64];
  copy_str(address, sizeof address, m->np_addresses[chosen].address);
  copy_str(m->np_host_ip, sizeof m->np_host_ip, address);
  copy_str(m->np_preferred_ip, sizeof m->np_preferred_ip, address);
}

// Turns the table's pending error into model state: the two name errors reopen their dialogs, the
// rest set the status line. It returns before clear_error when there is no error text.
void np_ingest_last_error(LauncherModel *m, const VantorLauncherCNetplayCallbacks *t) {
  if (!m || !t || !t->last_error) return;
  const char *raw = t->last_error(t->user);
  if (!raw || !*raw) return;
  char code[64];
  // The code is copied before further table calls, so nothing below relies on the borrowed
  // pointer. Codes longer than 63 bytes are cut.
  np_copy_limited(code, sizeof code, raw, 63);
  const NetplayErrorCode id = np_error_code_from_text(code);
  switch (id) {
    case NETPLAY_ERR_NAME_REJECTED:
      copy_str(m->player_name_error, sizeof m->player_name_error, np_error_message(id));
      // Emptying the name keeps np_connect_and_list from sending the rejected one again while the
      // name dialog is open.
      m->settings.player_name[0] = 0;
      m->player_name_open = 1;
      m->player_name_prompted = 1;
      break;
    case NETPLAY_ERR_LOBBY_NAME_REJECTED:
      copy_str(m->lobby_name_error, sizeof m->lobby_name_error, np_error_message(id));
      m->host_dialog_open = 1;
      break;
    case NETPLAY_ERR_COOLDOWN: {
      const char *msg = t->automatch_message ? t->automatch_message(t->user) : nullptr;
      char text[160];
      np_copy_limited(text, sizeof text, (msg && *msg) ? msg : "Cooldown For Declining", 159);
      SetStatus(m, "Matchmaking: ", text);
      break;
    }
    case NETPLAY_ERR_OTHER:
      SetStatus(m, "Lobby error: ", code);
      break;
    default:
      copy_str(m->np_status, sizeof m->np_status, np_error_message(id));
      break;
  }
  // Cleared last, after the text has been used, so that the next call does not report the same
  // error and reopen a dialog.
  if (t->clear_error) t->clear_error(t->user);
}

// Starts the game once the table holds an active match start. The order matters: the mods are
// applied first, then the session is stored, then the start is acknowledged, and the launcher
// result is set last.
void np_try_launch(LauncherModel *m) {
  const VantorLauncherCNetplayCallbacks *t = np_table(m);
  if (!t || !t->match_start_get) return;
  VantorLauncherCNetplaySession session;
  std::memset(&session, 0, sizeof session);
  if (!t->match_start_get(t->user, &session) || !session.active) return;
  const VantorLauncherCModsProvider *mods = m->mods_provider;
  if (mods && mods->apply_lobby_mods) {
    // A failure leaves the settings block and the launcher result alone and sends no
    // acknowledgement. The provider's text goes to the mods status, and the status line repeats it
    // after "Cannot start: ".
    if (!mods->apply_lobby_mods(mods->user_data, launcher_model_rom_path(m))) {
      const char *err = mods->last_error ? mods->last_error(mods->user_data) : nullptr;
      copy_str(m->mods_status, sizeof m->mods_status, (err && *err) ? err : "The mod operation failed.");
      SetStatus(m, "Cannot start: ",
                m->mods_status[0] ? m->mods_status : "this lobby's mods could not be applied on this machine.");
      std::memset(&session, 0, sizeof session);
      return;
    }
  }
  std::memcpy(&m->settings.netplay_session, &session, sizeof session);
  std::memset(&session, 0, sizeof session);
  if (t->match_start_ack) t->match_start_ack(t->user);
  m->launcher_result = LAUNCHER_RESULT_PLAY;
}

// Joins the lobby picked in the list, or opens the password dialog when it needs one. The LAN
// fields and the seat count change only after the table accepts the join, so a failed attempt
// leaves them as they were.
void np_join_selected(LauncherModel *m) {
  const VantorLauncherCNetplayCallbacks *t = np_table(m);
  if (!t) return;
  if (m->np_selected_lobby < 0) {
    copy_str(m->np_status, sizeof m->np_status, "Select a lobby from the server list.");
    return;
  }
  NetplayLobbyInfo info;
  // The list can change after the pick, so the index is looked up again here and the join uses
  // this fresh record.
  if (!np_lobby_at(t, m->np_selected_lobby, &info)) {
    copy_str(m->np_status, sizeof m->np_status, "Selected lobby is no longer available.");
    return;
  }
  if (info.password_required) {
    m->np_join_password[0] = 0;
    m->lobby_password_open = 1;
    return;
  }
  if (!t->join_lobby) return;
  char bind[64];
  // The bind address is an argument of the join call, so the port has to be found first.
  if (g_guest_bind(bind, sizeof bind) != 0) {
    copy_str(m->np_status, sizeof m->np_status, "No free UDP port near 7778. Try again.");
    return;
  }
  const int rc = t->join_lobby(t->user, info.target, "", bind);
  // Tested ahead of the general failure so that a silent address gets its own hint.
  if (rc == NETPLAY_JOIN_NO_ANSWER) {
    copy_str(m->np_status, sizeof m->np_status,
             "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
    return;
  }
  if (rc != 0) {
    copy_str(m->np_status, sizeof m->np_status, "Could not join lobby.");
    return;
  }
  // The prefix marks a direct address and is cut off before storing: "lan:host:7778" gives
  // "host:7778". Other targets clear the LAN fields, so nothing from an earlier LAN session
  // remains.
  if (std::strncmp(info.target, "lan:", 4) == 0) {
    m->np_lan_session = 1;
    copy_str(m->np_lan_address, sizeof m->np_lan_address, info.target + 4);
  } else {
    m->np_lan_session = 0;
    m->np_lan_address[0] = 0;
  }
  // Seeds the count np_lobby_snapshot falls back on until the table reports at least 2 seats. A
  // maximum of 0 or 1 is taken as unknown.
  m->np_seat_count = info.max_players > 1 ? info.max_players : GamePlayers(m);
}

// The player name is handed over before connecting. A connection already up or in progress is not
// started again, but the lobby list is requested in each case.
void np_connect_and_list(LauncherModel *m) {
  const VantorLauncherCNetplayCallbacks *t = np_table(m);
  if (!t) return;
  if (t->set_player_name && m->settings.player_name[0]) t->set_player_name(t->user, m->settings.player_name);
  const bool connected = t->is_connected && t->is_connected(t->user);
  const bool connecting = t->is_connecting && t->is_connecting(t->user);
  if (!connected && !connecting && t->connect) t->connect(t->user);
  if (t->request_lobby_list) t->request_lobby_list(t->user);
  m->np_list_requested = 1;
  // Uses the state read before the connect call, so the message appears even if that call connects
  // at once.
  if (!connected) copy_str(m->np_status, sizeof m->np_status, "Connecting to lobby server\xE2\x80\xA6");
}

// Builds the whole lobby view afresh from the table on each call; nothing carries over except
// np_seat_count in the model. A null model or table gives a zeroed snapshot.
void np_lobby_snapshot(LauncherModel *m, const VantorLauncherCNetplayCallbacks *t, LobbySnapshot *out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  if (!m || !t) return;
  out->is_host = (t->is_host && t->is_host(t->user)) ? 1 : 0;
  const int members = t->member_count ? t->member_count(t->user) : 0;
  int seats = 0;
  const int reported = t->seat_count ? t->seat_count(t->user) : 0;
  // A report below 2 is ignored in favour of the last known count, then the game's own. The model
  // keeps the reported number unclamped: 12 is stored as 12, while the snapshot shows 8.
  if (reported >= 2) {
    seats = reported;
    m->np_seat_count = reported;
  } else {
    seats = m->np_seat_count >= 1 ? m->np_seat_count : GamePlayers(m);
  }
  out->seat_count = Clamp(seats, 2, 8);
  if (t->spectator_table_enabled && t->spectator_table_enabled(t->user)) {
    const int cap = t->spectator_capacity ? t->spectator_capacity(t->user) : out->spectator_count;
    out->spectator_count = Clamp(cap, 0, LOBBY_MAX_SPECTATORS);
    if (t->first_spectator_seat) out->first_spectator_seat = t->first_spectator_seat(t->user, 0);
    // Spectator seats are placed relative to this first seat, so without a valid one the spectator
    // table is turned off.
    if (out->first_spectator_seat < 1) out->spectator_count = 0;
  }
  for (int i = 0; i < members; ++i) {
    NetplayMemberInfo info;
    if (!np_member_at(t, i, &info)) continue;
    if (info.is_spectator) {
      // With first spectator seat 5, a spectator in seat 7 lands at position 2. The 64-bit
      // subtraction cannot overflow on extreme seat numbers, and positions outside the table are
      // dropped.
      const int64_t pos = static_cast<int64_t>(info.seat) - out->first_spectator_seat;
      if (pos >= 0 && pos < out->spectator_count) {
        out->spectators[pos] = info;
        out->spectator_taken[pos] = info.name[0] ? 1 : 0;
      }
    } else if (info.seat >= 0 && info.seat < LOBBY_MAX_SEATS) {
      out->seats[info.seat] = info;
      // A member without a name fills the record but leaves the seat free. If two members report
      // the same seat, the later one replaces the earlier.
      out->seat_taken[info.seat] = info.name[0] ? 1 : 0;
    }
  }
  for (int s = 0; s < out->seat_count; ++s) {
    if (!out->seat_taken[s]) continue;
    ++out->seated;
    const NetplayMemberInfo &mi = out->seats[s];
    // The host is not counted as missing mods, whatever its flag says.
    if (mi.is_host || mi.mods_ready) continue;
    ++out->missing_mods;
    const size_t used = std::strlen(out->missing_mods_names);
    const size_t room = sizeof out->missing_mods_names - used;
    // Appends at the current end, giving "Ann, Bob". The room shrinks with each name, so a long
    // list is cut at the buffer's end and stays terminated.
    std::snprintf(out->missing_mods_names + used, room, "%s%s", used ? ", " : "", mi.name);
  }
  // Stays 0 for 2 or 3 seats. From 4 up, lobby kind 1 turns it on by itself; other kinds ask the
  // table.
  if (out->seat_count > 3) {
    if (t->lobby_kind && t->lobby_kind(t->user) == 1)
      out->console_link = 1;
    else
      out->console_link = (t->console_link_supported && t->console_link_supported(t->user)) ? 1 : 0;
  }
}

void np_save_network_settings(LauncherModel *m) {
  if (!m) return;
  // Parent first, since each call makes one level. If either fails, nothing is written.
  if (!MakeDir("saves") || !MakeDir("saves/netplay")) return;
  launcher::WriteFileAtomic(kNpNetworkSettingsPath, np_network_settings_text(m));
}

// A missing or unreadable file is not an error: the model keeps its values and the address is
// still refreshed.
void np_load_network_settings(LauncherModel *m) {
  const VantorLauncherCNetplayCallbacks *t = np_table(m);
  if (!t) return;
  std::string text;
  if (launcher::ReadWholeFile(kNpNetworkSettingsPath, kSettingsFileCap, &text) == launcher::ReadStatus::Ok) {
    np_parse_network_settings(m, text);
    if (m->np_server_url[0] && t->set_server_url) t->set_server_url(t->user, m->np_server_url);
  }
  np_refresh_host_ip(m);
}

int np_country_flag_as_emoji(char first, char second) {
  if (vantor_emoji_flags_has(first, second)) return 1;
  return vantor_emoji_backend_available() && std::strcmp(vantor_emoji_backend_name(), "directwrite") != 0;
}

// The letters are returned before the output test, so a caller can pass a null buffer just to
// check and upper-case a code.
int np_country_flag_text(const char *code, int as_emoji, char *out, size_t capacity, char *first, char *second) {
  if (!code || !code[0] || !code[1]) return 0;
  char a = code[0], b = code[1];
  if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
  if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
  if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z') return 0;
  if (first) *first = a;
  if (second) *second = b;
  if (!out || capacity == 0) return 1;
  if (as_emoji) {
    // Regional indicators run in order from A at F0 9F 87 A6, so the last byte is A6 plus the
    // letter's offset: "DE" ends its halves in A9 and AA. The pair needs 9 bytes with its
    // terminator; the bracket form needs 5.
    const unsigned char flag[9] = {0xF0, 0x9F, 0x87, static_cast<unsigned char>(0xA6 + (a - 'A')),
                                   0xF0, 0x9F, 0x87, static_cast<unsigned char>(0xA6 + (b - 'A')), 0};
    np_copy_limited(out, capacity, reinterpret_cast<const char *>(flag), 8);
  } else {
    std::snprintf(out, capacity, "[%c%c]", a, b);
  }
  return 1;
}

void np_player_menu_toggle_ignore(const char *id, const char *name) {
  if (!id || !*id) return;
  const int level = vantor_moderation_level(id);
  // Without this return, toggling a blocked player would set level 0 and lift the block.
  if (level == 2) return;
  vantor_moderation_set(id, name ? name : "", level == 0 ? 1 : 0);
}

// Blocking replaces an ignore, and unblocking goes to level 0, so an earlier ignore does not come
// back.
void np_player_menu_toggle_block(const char *id, const char *name) {
  if (!id || !*id) return;
  vantor_moderation_set(id, name ? name : "", vantor_moderation_level(id) == 2 ? 0 : 2);
}

// Without a message reference there is nothing to report and the dialog stays shut. Note, reason
// and status are reset so a new report does not start with the last one's entries.
void np_player_menu_report(LauncherModel *m, const char *name, const char *message_ref) {
  if (!m || !message_ref || !*message_ref) return;
  np_copy_limited(m->report_message_ref, sizeof m->report_message_ref, message_ref, 39);
  copy_str(m->report_player_name, sizeof m->report_player_name, (name && *name) ? name : "Player");
  m->report_note[0] = 0;
  m->report_reason = 0;
  m->report_status[0] = 0;
  m->report_open = 1;
}

}  // extern "C"
