// A test host whose app info turns netplay on with an in-process fake netplay table: the
// player is in a lobby (four seats, three taken, a spectator table with one watcher) with
// a few chat lines carrying emoji and country flags. Nothing touches the network. The
// table records the calls that act on the lobby; at exit the host prints
//   result=<r> calls=<call>;<call>;...
// KV_LOBBY_GUEST=1 makes the local player a guest in seat 2 instead of the host.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/vantor_launcher.h"
#include "launcher/vantor_launcher_netplay.h"
#include "host_common.h"

namespace {

// One row of the fake lobby. The strings are borrowed pointers, here to literals, so copying a row
// copies no text and nothing has to be freed.
struct Member {
  int seat;
  const char *name;
  const char *account;
  const char *country;
  int latency;
  bool host, self, spectator;
};

// State shared by the callbacks. They get no context of their own from the void pointer, which
// they ignore, so main must fill this before the launcher runs. The sequence starts at 3 because
// the seeded chat uses 1 to 3; the first line sent therefore gets 4.
struct Fake {
  bool guest = false;
  std::vector<Member> members;
  std::vector<NetplayChatLine> chat;
  std::string calls;
  int sequence = 3;
};

Fake g_fake;

// Puts the separator before each entry but the first, so the list has no leading or trailing
// semicolon.
void Record(const std::string &call) {
  if (!g_fake.calls.empty()) g_fake.calls += ';';
  g_fake.calls += call;
}

NetplayChatLine Line(const char *name, const char *account, const char *text, bool self, bool system, int seq) {
  NetplayChatLine l;
  kv_host_test::FillChatLine(&l, name, account, text, self, system, seq, seq);
  return l;
}

const char *DefaultUrl(void *) { return "wss://lobby.example.invalid"; }
const char *DefaultName(void *) { return "Ada"; }
void Poll(void *) {}
int InLobby(void *) { return 1; }
int IsHost(void *) { return g_fake.guest ? 0 : 1; }
int IsConnected(void *) { return 1; }
int MemberCount(void *) { return static_cast<int>(g_fake.members.size()); }
// The index is a position in the list, not a seat: index 3 returns the watcher in seat 8. An index
// out of range returns 0 and leaves the output as it was.
int MemberGet(void *, int index, NetplayMemberInfo *out) {
  if (index < 0 || index >= static_cast<int>(g_fake.members.size()) || !out) return 0;
  const Member &mb = g_fake.members[static_cast<size_t>(index)];
  out->seat = mb.seat;
  std::snprintf(out->name, sizeof out->name, "%s", mb.name);
  std::snprintf(out->account_id, sizeof out->account_id, "%s", mb.account);
  std::snprintf(out->country, sizeof out->country, "%s", mb.country);
  out->latency_ms = mb.latency;
  out->is_host = mb.host;
  out->is_self = mb.self;
  out->is_spectator = mb.spectator;
  out->mods_ready = 1;
  return 1;
}
int SeatCount(void *) { return 4; }
int SpectatorTable(void *) { return 1; }
int SpectatorCapacity(void *) { return 2; }
// Has to agree with the spectator row in main, which sits in seat 8, well clear of player seats 0
// to 3.
int FirstSpectatorSeat(void *, int) { return 8; }
// Like the kick and seat requests below, this only records the call. The member list stays as
// seeded, so the front end keeps seeing the same seats afterwards.
int MoveMember(void *, int from, int to) {
  Record("move_member(" + std::to_string(from) + "," + std::to_string(to) + ")");
  return 0;
}
void KickMember(void *, int seat) { Record("kick_member(" + std::to_string(seat) + ")"); }
int RequestSeat(void *, int seat) {
  Record("request_seat(" + std::to_string(seat) + ")");
  return 0;
}
int RequestSwap(void *, int seat) {
  Record("request_swap(" + std::to_string(seat) + ")");
  return 0;
}
// Appends the text as the local player's own line, so the next ChatCount and ChatGet show it. Null
// text is recorded and stored as an empty string.
int ChatSend(void *, const char *text) {
  Record(std::string("lobby_chat_send(") + (text ? text : "") + ")");
  g_fake.chat.push_back(Line(g_fake.guest ? "Chen" : "Ada", g_fake.guest ? "acct-chen" : "acct-ada", text ? text : "",
                             true, false, ++g_fake.sequence));
  return 0;
}
int ChatCount(void *) { return static_cast<int>(g_fake.chat.size()); }
int ChatGet(void *, int index, NetplayChatLine *out) {
  if (index < 0 || index >= static_cast<int>(g_fake.chat.size()) || !out) return 0;
  *out = g_fake.chat[static_cast<size_t>(index)];
  return 1;
}
int InputDelay(void *) { return 5; }
int InputPrediction(void *) { return 9; }
int Rollback(void *) { return 1; }

}  // namespace

int main() {
  g_fake.guest = std::getenv("KV_LOBBY_GUEST") != nullptr;
  const bool guest = g_fake.guest;
  // Ada is the host in both modes; only the self flag moves, to Chen when the player is a guest.
  // Seat 3 stays free, and the country codes mix upper and lower case.
  g_fake.members = {
      {0, "Ada", "acct-ada", "de", -1, true, !guest, false},
      {1, "Bj\xC3\xB6rn", "acct-bjorn", "SE", 42, false, false, false},
      {2, "Chen", "acct-chen", "JP", 87, false, guest, false},
      {8, "Dee", "acct-dee", "US", 120, false, false, true},
  };
  // Flags: U+1F1F8 U+1F1EA (SE), U+1F1E9 U+1F1EA (DE); a game controller U+1F3AE.
  g_fake.chat = {
      Line("", "", "Welcome to Ada's Lobby \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", false, true, 1),
      Line("Bj\xC3\xB6rn", "acct-bjorn", "hej fr\xC3\xA5n \xF0\x9F\x87\xB8\xF0\x9F\x87\xAA \xF0\x9F\x8E\xAE", false,
           false, 2),
      Line("Ada", "acct-ada", "ready when you are", !guest, false, 3),
  };

  // Zeroed first so that slots not assigned below are null. Being static, the table keeps a valid
  // address for the whole run.
  static VantorLauncherCNetplayCallbacks table;
  std::memset(&table, 0, sizeof table);
  table.default_server_url = DefaultUrl;
  table.default_player_name = DefaultName;
  table.poll = Poll;
  table.is_connected = IsConnected;
  table.in_lobby = InLobby;
  table.is_host = IsHost;
  table.member_count = MemberCount;
  table.member_get = MemberGet;
  table.move_member = MoveMember;
  table.kick_member = KickMember;
  table.seat_count = SeatCount;
  table.spectator_table_enabled = SpectatorTable;
  table.spectator_capacity = SpectatorCapacity;
  table.first_spectator_seat = FirstSpectatorSeat;
  table.request_seat = RequestSeat;
  table.request_swap = RequestSwap;
  table.lobby_chat_send = ChatSend;
  table.lobby_chat_count = ChatCount;
  table.lobby_chat_get = ChatGet;
  table.input_delay = InputDelay;
  table.input_prediction = InputPrediction;
  table.rollback_enabled = Rollback;

  static VantorLauncherCSettings block;
  kv_host_test::SeedBlock(&block);
  // The 4 is the same number SeatCount reports; change them together.
  VantorLauncherCAppInfo app = kv_host_test::MakeNetplayApp("Test Game", 4, &table);
  char out[64] = "";
  const int r = vantor_launcher_run_window("Lobby test", &block, &app, ".", nullptr, out, sizeof out);
  // After moving seat 1 to 3 and then kicking seat 2, this prints
  // calls=move_member(1,3);kick_member(2).
  std::printf("result=%d calls=%s\n", r, g_fake.calls.c_str());
  return 0;
}
