// A launcher host that offers netplay through an in-process fake netplay table: nothing
// here opens a network connection. Every call that changes something is printed as one
// line "np: <slot> <arguments>" (passwords only as their length), and at the end
// "result=<r> active=<0|1> seat=<n> name=<player name>".
//
// Environment (all optional):
//   KV_NP_NAME       the settings' player name (empty: the browser asks for one)
//   KV_NP_SIGNIN     "0" no sign-in offered (default), else the signin_state to report
//                    (0 signed out, 1 waiting, 2 signed in, 3 failed) with sign-in offered
//   KV_NP_LOBBIES    number of lobbies listed (default 3; the second is password-locked)
//   KV_NP_LATENCY    the guest member's latency in ms at the host's PLAY (default 130)
//   KV_NP_ROLLBACK   the lobby's rollback flag at start (default 1)
//   KV_NP_AUTOMATCH  "1": the server offers automatch with two queues
//   KV_NP_OFFER      "1": a match is offered from the start (automatch state 2)
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/vantor_launcher.h"
#include "launcher/vantor_launcher_netplay.h"
#include "host_common.h"

namespace {

// State shared by all callbacks. Hosting, joining, starting a match and answering an offer change
// it; main sets the rest once from the environment before the table is built.
struct Fake {
  int in_lobby = 0;
  int is_host = 0;
  int signin = 0;  // -1: sign-in not offered
  int lobbies = 3;
  int latency = 130;
  int rollback = 1;
  int automatch = 0;
  int automatch_state = 0;
  int started = 0;
  int last_scope = 0;
  // A marker rather than an empty string, so that a first call with an empty block list still
  // counts as a change and is logged.
  std::string blocked = "(unset)";
};
Fake g;

// The attribute makes the compiler check the arguments against the format string, as it does for
// printf: the format is parameter 1 and the values start at parameter 2.
void Log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Flushes after each line, so a reader on a pipe sees a call as soon as it happens, not when the
// buffer fills or the host exits.
void Log(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::printf("np: ");
  std::vprintf(fmt, ap);
  std::printf("\n");
  std::fflush(stdout);
  va_end(ap);
}

using kv_host_test::EnvInt;

const char *DefaultUrl(void *) { return "wss://lobby.test.invalid/civora"; }
void SetServerUrl(void *, const char *url) { Log("set_server_url %s", url); }
void Connect(void *) { Log("connect"); }
int IsConnected(void *) { return 1; }
int IsConnecting(void *) { return 0; }
void Poll(void *) {}
void SetPlayerName(void *, const char *name) { Log("set_player_name %s", name); }
void RequestList(void *) { Log("request_lobby_list"); }
int LobbyCount(void *) { return g.lobbies; }
// Rows are computed from the index, so any lobby count works. Names and countries repeat after
// three: index 3 is "Sunday City Builders" again, but with target srv-lobby-4 and latency 40 + 25
// * 3 = 115. Index 2 reports -1 instead of a latency, and only index 0 admits spectators, with one
// of four places taken.
int LobbyGet(void *, int index, NetplayLobbyInfo *out) {
  if (index < 0 || index >= g.lobbies) return 0;
  static const char *const kNames[] = {"Sunday City Builders", "Locked Room", "Night Shift"};
  static const char *const kCountries[] = {"de", "US", "jp"};
  std::snprintf(out->target, sizeof out->target, "srv-lobby-%d", index + 1);
  std::snprintf(out->name, sizeof out->name, "%s", kNames[index % 3]);
  out->players = 1;
  out->max_players = 2;
  out->password_required = index == 1;
  out->latency_ms = index == 2 ? -1 : 40 + 25 * index;
  std::snprintf(out->country, sizeof out->country, "%s", kCountries[index % 3]);
  out->spectators_allowed = index == 0;
  out->spectator_capacity = index == 0 ? 4 : 0;
  out->spectators = index == 0 ? 1 : 0;
  return 1;
}
int LocalAddressGet(void *, int index, NetplayLocalAddress *out) {
  if (index == 0) {
    std::snprintf(out->address, sizeof out->address, "192.168.7.20");
    std::snprintf(out->label, sizeof out->label, "Test LAN");
    return 1;
  }
  if (index == 1) {
    std::snprintf(out->address, sizeof out->address, "10.0.0.5");
    std::snprintf(out->label, sizeof out->label, "VPN");
    return 1;
  }
  return 0;
}
// Hosting succeeds at once and makes the local player the host, which MemberGet and MatchGet then
// rely on. The password must not be null, since its length is taken with strlen.
int HostLobby(void *, const char *name, const char *endpoint, const char *password, VantorLauncherCSettings *, int lan,
              int max_players) {
  Log("host_lobby name=%s endpoint=%s password_len=%zu lan=%d max=%d", name, endpoint, std::strlen(password), lan,
      max_players);
  g.in_lobby = 1;
  g.is_host = 1;
  return 0;
}
int JoinLobby(void *, const char *target, const char *password, const char *bind) {
  const bool bind_ok = std::strncmp(bind, "0.0.0.0:", 8) == 0 && std::atoi(bind + 8) > 0;
  Log("join_lobby target=%s password_len=%zu bind_ok=%d", target, std::strlen(password), bind_ok ? 1 : 0);
  g.in_lobby = 1;
  g.is_host = 0;
  return 0;
}
// Clears only the lobby flag, which drops MemberCount to 0. The host flag keeps its value until
// the next host or join call sets it.
void LeaveLobby(void *) {
  Log("leave_lobby");
  g.in_lobby = 0;
}
int InLobby(void *) { return g.in_lobby; }
int IsHost(void *) { return g.is_host; }
int MemberCount(void *) { return g.in_lobby ? 2 : 0; }
int MemberGet(void *, int index, NetplayMemberInfo *out) {
  if (!g.in_lobby || index < 0 || index > 1) return 0;
  // Row 0 is the host and row 1 the guest, so comparing the two booleans finds the local player:
  // as host, row 0 matches; as guest, row 0 gives true == false and row 1 gives false == false, so
  // row 1 matches.
  const bool self_row = (index == 0) == (g.is_host != 0);
  out->seat = index;
  std::snprintf(out->name, sizeof out->name, "%s", index == 0 ? "Hostess" : "Guesto");
  out->is_host = index == 0;
  out->mods_ready = 1;
  out->is_self = self_row;
  // The configured latency goes on the other player's row, whichever side the local player is on.
  out->latency_ms = self_row ? 0 : g.latency;
  std::snprintf(out->country, sizeof out->country, "fr");
  return 1;
}
void SetModsReady(void *, int ready) { Log("set_mods_ready %d", ready); }
// Setting this flag is what makes MatchPending return 1 and MatchGet hand out a session. Nothing
// resets it, and MatchAck only logs, so the match stays pending after it is acknowledged.
int StartMatch(void *, VantorLauncherCSettings *) {
  Log("start_match");
  g.started = 1;
  return 0;
}
int MatchPending(void *) { return g.started; }
void MatchAck(void *) { Log("match_start_ack"); }
// Returns 0 until StartMatch has run. The local seat, 0 for the host and 1 for the guest, agrees
// with the rows of MemberGet. Other session fields are left as the caller had them.
int MatchGet(void *, VantorLauncherCNetplaySession *out) {
  if (!g.started) return 0;
  out->active = 1;
  out->local_seat = g.is_host ? 0 : 1;
  return 1;
}
int InputDelay(void *) { return 6; }
// The setters for delay, rollback and prediction only log. InputDelay and RollbackEnabled go on
// returning their starting values, so a change made in the front end is not reflected back.
void SetInputDelay(void *, int frames) { Log("set_input_delay %d", frames); }
int RollbackEnabled(void *) { return g.rollback; }
void SetRollback(void *, int on) { Log("set_rollback_enabled %d", on); }
void SetPrediction(void *, int frames) { Log("set_input_prediction %d", frames); }
int SeatCount(void *) { return 2; }
int OnlineCount(void *) { return 2; }
// Row 1 uses the same name and account as the author in ChatGet, and its location is the name of
// the first listed lobby. Row 0 is the local player, always called "Tester" here whatever
// KV_NP_NAME says.
int OnlineGet(void *, int index, NetplayOnlinePlayer *out) {
  if (index < 0 || index > 1) return 0;
  std::snprintf(out->name, sizeof out->name, "%s", index == 0 ? "Tester" : "Mayor Ada");
  std::snprintf(out->account_id, sizeof out->account_id, "acct-%d", index);
  std::snprintf(out->country, sizeof out->country, "%s", index == 0 ? "gb" : "nl");
  out->is_self = index == 0;
  out->in_lobby = index == 1;
  out->hosting = index == 1;
  std::snprintf(out->location, sizeof out->location, "Sunday City Builders");
  return 1;
}
// Only logs the text. ChatCount stays at 2, so a sent line does not come back in the chat.
int ChatSend(void *, const char *text) {
  Log("server_chat_send %s", text);
  return 0;
}
int ChatCount(void *) { return 2; }
int ChatGet(void *, int index, NetplayChatLine *out) {
  if (index < 0 || index > 1) return 0;
  kv_host_test::FillChatLine(out, "Mayor Ada", "acct-1",
                             index == 0 ? "Welcome to the lobby server." : "anyone up for a game?", false, index == 0,
                             index + 1, index);
  return 1;
}
int SigninAvailable(void *) { return g.signin >= 0; }
// Does not advance the sign-in: SigninState keeps the value chosen at start, so each state is
// tested in a run of its own.
int BeginSignin(void *) {
  Log("begin_signin");
  return 0;
}
int SigninState(void *) { return g.signin < 0 ? 0 : g.signin; }
const char *AccountName(void *) { return g.signin == 2 ? "Discord Dana" : ""; }
const char *SigninError(void *) { return g.signin == 3 ? "the browser closed" : ""; }
// Logs only when the list differs from the last one, so repeated calls with the same ids print a
// single line.
void SetBlocked(void *, const char *ids) {
  if (g.blocked != ids) Log("set_blocked_accounts [%s]", ids);
  g.blocked = ids;
}
// The remembered scope starts at 0, so a first call with 0 prints nothing, unlike the first block
// list.
void SetBrowseScope(void *, int scope) {
  if (scope != g.last_scope) Log("set_browse_scope %d", scope);
  g.last_scope = scope;
}
int AutomatchAvailable(void *) { return g.automatch; }
int AutomatchQueueCount(void *) { return g.automatch ? 2 : 0; }
// The second queue has an empty name and release, so the front end also meets a queue with only an
// id and a description.
int AutomatchQueueGet(void *, int index, AutomatchQueueInfo *out) {
  if (!g.automatch || index < 0 || index > 1) return 0;
  std::snprintf(out->queue_id, sizeof out->queue_id, "%s", index == 0 ? "ranked-1v1" : "casual");
  std::snprintf(out->name, sizeof out->name, "%s", index == 0 ? "Ranked duel" : "");
  std::snprintf(out->description, sizeof out->description, "Two mayors, one map.");
  std::snprintf(out->release, sizeof out->release, "%s", index == 0 ? "1.1" : "");
  return 1;
}
// Joining moves the state to 1 and leaving returns it to 0. No callback moves it to 2; an offer
// exists only when main sets it from KV_NP_OFFER.
int AutomatchJoin(void *, const char *queue) {
  Log("automatch_join [%s]", queue);
  g.automatch_state = 1;
  return 0;
}
void AutomatchLeave(void *) {
  Log("automatch_leave");
  g.automatch_state = 0;
}
int AutomatchState(void *) { return g.automatch_state; }
int AutomatchSeconds(void *) { return 75; }
int AutomatchWaiting(void *) { return 3; }
int AutomatchOpponent(void *, AutomatchOpponentInfo *out) {
  std::snprintf(out->name, sizeof out->name, "Mayor Ada");
  std::snprintf(out->handle, sizeof out->handle, "ada");
  std::snprintf(out->country, sizeof out->country, "nl");
  std::snprintf(out->queue, sizeof out->queue, "Ranked duel");
  out->latency_ms = 48;
  out->decline_seconds = 4;
  return 1;
}
// Accepting moves the state to 3, declining back to 0.
void AutomatchAnswer(void *, int accept) {
  Log("automatch_answer %d", accept);
  g.automatch_state = accept ? 3 : 0;
}

// Reads g.signin while building, so it must run after main has parsed the environment. Slots not
// assigned stay null because the table is value-initialised.
VantorLauncherCNetplayCallbacks MakeTable() {
  VantorLauncherCNetplayCallbacks t{};
  t.default_server_url = DefaultUrl;
  t.set_server_url = SetServerUrl;
  t.connect = Connect;
  t.is_connected = IsConnected;
  t.poll = Poll;
  t.set_player_name = SetPlayerName;
  t.request_lobby_list = RequestList;
  t.lobby_count = LobbyCount;
  t.lobby_get = LobbyGet;
  t.host_lobby = HostLobby;
  t.join_lobby = JoinLobby;
  t.leave_lobby = LeaveLobby;
  t.in_lobby = InLobby;
  t.is_host = IsHost;
  t.member_count = MemberCount;
  t.member_get = MemberGet;
  t.set_mods_ready = SetModsReady;
  t.start_match = StartMatch;
  t.match_start_pending = MatchPending;
  t.match_start_ack = MatchAck;
  t.match_start_get = MatchGet;
  t.local_address_get = LocalAddressGet;
  t.input_delay = InputDelay;
  t.set_input_delay = SetInputDelay;
  t.seat_count = SeatCount;
  t.rollback_enabled = RollbackEnabled;
  t.set_rollback_enabled = SetRollback;
  t.set_input_prediction = SetPrediction;
  t.is_connecting = IsConnecting;
  t.online_player_count = OnlineCount;
  t.online_player_get = OnlineGet;
  t.server_chat_send = ChatSend;
  t.server_chat_count = ChatCount;
  t.server_chat_get = ChatGet;
  t.set_blocked_accounts = SetBlocked;
  t.set_browse_scope = SetBrowseScope;
  // Without sign-in these five slots stay null, so the front end sees a table that lacks the
  // feature altogether. Automatch below works differently: its slots are always set, and
  // AutomatchAvailable returns 0 when it is off.
  if (g.signin >= 0) {
    t.signin_available = SigninAvailable;
    t.begin_signin = BeginSignin;
    t.signin_state = SigninState;
    t.account_name = AccountName;
    t.signin_error = SigninError;
  }
  t.automatch_available = AutomatchAvailable;
  t.automatch_queue_count = AutomatchQueueCount;
  t.automatch_queue_get = AutomatchQueueGet;
  t.automatch_join = AutomatchJoin;
  t.automatch_leave = AutomatchLeave;
  t.automatch_state = AutomatchState;
  t.automatch_queue_status = AutomatchSeconds;
  t.automatch_waiting_count = AutomatchWaiting;
  t.automatch_opponent = AutomatchOpponent;
  t.automatch_answer = AutomatchAnswer;
  return t;
}

}  // namespace

int main() {
  const char *signin = std::getenv("KV_NP_SIGNIN");
  // Unset, empty and "0" all give -1, not offered; "2" gives 2. As "0" is taken, the signed-out
  // state is requested with the word signed_out, handled on the next line.
  g.signin = (signin && *signin && std::strcmp(signin, "0") != 0) ? std::atoi(signin) : -1;
  if (signin && std::strcmp(signin, "signed_out") == 0) g.signin = 0;
  g.lobbies = EnvInt("KV_NP_LOBBIES", 3);
  g.latency = EnvInt("KV_NP_LATENCY", 130);
  g.rollback = EnvInt("KV_NP_ROLLBACK", 1);
  g.automatch = EnvInt("KV_NP_AUTOMATCH", 0);
  // Independent of KV_NP_AUTOMATCH: with the offer alone, the state is 2 while AutomatchAvailable
  // still returns 0.
  if (EnvInt("KV_NP_OFFER", 0)) g.automatch_state = 2;
  static VantorLauncherCNetplayCallbacks table = MakeTable();

  static VantorLauncherCSettings block;
  kv_host_test::SeedBlock(&block);
  const char *name = std::getenv("KV_NP_NAME");
  // Written after the seeding so that it has the last word. An empty KV_NP_NAME stays empty; only
  // an unset one becomes "Tester".
  std::snprintf(block.player_name, sizeof block.player_name, "%s", name ? name : "Tester");

  VantorLauncherCAppInfo app = kv_host_test::MakeNetplayApp("Netplay Test", 2, &table);
  char out[64] = "";
  const int r = vantor_launcher_run_window("Netplay test", &block, &app, ".", nullptr, out, sizeof out);
  // Seat, active flag and name are read from the settings block, not from g, so they show what the
  // block holds once the launcher has returned.
  std::printf("result=%d active=%d seat=%d name=%s\n", r, block.netplay_session.active, block.netplay_session.local_seat,
              block.player_name);
  return 0;
}
