// Netplay helpers against an in-process table that records its calls (no network).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_moderation.h"
#include "launcher/netplay.h"
#include "launcher/vantor_launcher_netplay.h"
#include "model_test_util.h"

namespace {

// Checks the netplay helpers against a callback table held in memory: error codes turn into status
// texts, addresses and members into bounded lists, and join and launch requests into calls plus
// model state. FakeNet holds both the answers and the log, and its slots reach it through the user
// pointer. Netplay ties one FakeNet to a fresh model in a temporary folder, where the moderation
// file also lands. Within a test the steps build on each other: fields are changed or slots added
// between calls, and later checks often depend on what earlier ones left in the model.
struct FakeNet {
  std::vector<std::string> calls;
  const char *error = nullptr;
  const char *automatch_msg = nullptr;
  std::vector<NetplayLocalAddress> addresses;
  const char *primary = nullptr;
  std::vector<NetplayMemberInfo> members;
  int seats = 0;
  int spectator_cap = 0;
  int first_spectator = 0;
  int kind = 0;
  int link_supported = 0;
  NetplayLobbyInfo lobby{};
  bool lobby_ok = true;
  int join_rc = 0;
  bool connected = false;
  VantorLauncherCNetplaySession session{};

  // Slots left null count as absent. Several tests fill one in later to compare the result with
  // and without it.
  VantorLauncherCNetplayCallbacks table{};
  static FakeNet *Of(void *u) { return static_cast<FakeNet *>(u); }
  FakeNet() {
    table.user = this;
    table.last_error = [](void *u) { return Of(u)->error; };
    // Clearing really removes the error, so each case has to set it again before the next ingest.
    table.clear_error = [](void *u) {
      Of(u)->calls.push_back("clear_error");
      Of(u)->error = nullptr;
    };
    // Returning 0 is how the end of the list is told; the table here offers no address count.
    table.local_address_get = [](void *u, int i, NetplayLocalAddress *out) {
      auto &a = Of(u)->addresses;
      if (i >= int(a.size())) return 0;
      *out = a[size_t(i)];
      return 1;
    };
    table.primary_local_address = [](void *u, char *buf, int cap) {
      if (!Of(u)->primary) return 0;
      std::snprintf(buf, size_t(cap), "%s", Of(u)->primary);
      return 1;
    };
    table.member_count = [](void *u) { return int(Of(u)->members.size()); };
    // Unlike the address slot this one does not check the index, so callers must stay below
    // member_count.
    table.member_get = [](void *u, int i, NetplayMemberInfo *out) {
      *out = Of(u)->members[size_t(i)];
      return 1;
    };
    table.seat_count = [](void *u) { return Of(u)->seats; };
    table.spectator_table_enabled = [](void *u) { return Of(u)->spectator_cap > 0 ? 1 : 0; };
    table.spectator_capacity = [](void *u) { return Of(u)->spectator_cap; };
    table.first_spectator_seat = [](void *u, int) { return Of(u)->first_spectator; };
    table.lobby_kind = [](void *u) { return Of(u)->kind; };
    table.console_link_supported = [](void *u) { return Of(u)->link_supported; };
    table.is_host = [](void *) { return 1; };
    // Logged before the lobby_ok test, so a failed lookup is recorded as well.
    table.lobby_get = [](void *u, int i, NetplayLobbyInfo *out) {
      Of(u)->calls.push_back("lobby_get " + std::to_string(i));
      if (!Of(u)->lobby_ok) return 0;
      *out = Of(u)->lobby;
      return 1;
    };
    table.join_lobby = [](void *u, const char *target, const char *password, const char *bind) {
      Of(u)->calls.push_back(std::string("join ") + target + " [" + password + "] " + bind);
      return Of(u)->join_rc;
    };
    table.set_player_name = [](void *u, const char *n) { Of(u)->calls.push_back(std::string("name ") + n); };
    table.is_connected = [](void *u) { return Of(u)->connected ? 1 : 0; };
    table.connect = [](void *u) { Of(u)->calls.push_back("connect"); };
    table.request_lobby_list = [](void *u) { Of(u)->calls.push_back("list"); };
    table.set_server_url = [](void *u, const char *url) { Of(u)->calls.push_back(std::string("url ") + url); };
    // Returns 1 even when no match is ready, so a caller has to look at the active field and not
    // only at the result.
    table.match_start_get = [](void *u, VantorLauncherCNetplaySession *out) {
      *out = Of(u)->session;
      return 1;
    };
    table.match_start_ack = [](void *u) { Of(u)->calls.push_back("ack"); };
  }
};

int FakeBind(char *out, size_t cap) {
  std::snprintf(out, cap, "0.0.0.0:7778");
  return 0;
}
// Leaves the buffer untouched, so the text in it must not be used after this failure.
int FailBind(char *, size_t) { return -1; }

// The player count of 4 matters beyond setup: it is the last fallback for the seat count, and the
// snapshot and join tests expect it.
struct Netplay : launcher_test::TempCwd {
  FakeNet net;
  VantorLauncherCAppInfo app{};
  std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
  void SetUp() override {
    TempCwd::SetUp();
    app.netplay_enabled = 1;
    app.netplay = &net.table;
    app.player_count = 4;
    launcher_model_init(m.get(), nullptr, &app, nullptr);
    ASSERT_TRUE(m->netplay_enabled);
    m->player_count = 4;  // a four-player game (the SNES profile caps the app count at 2)
    np_set_guest_bind(FakeBind);
  }
  // The bind replacement is not part of the model, so it is removed here before the next test
  // starts.
  void TearDown() override {
    np_set_guest_bind(nullptr);
    TempCwd::TearDown();
  }
};

// Known codes get a sentence of their own and unknown ones are quoted as received. Matching is
// case-sensitive, so "Need_Players" counts as unknown. Each error is cleared once it has been
// shown, or it would come back on the next poll.
TEST_F(Netplay, ErrorCodesBecomeMessages) {
  struct Case {
    const char *code;
    const char *status;
  } cases[] = {
      {"need_players", "Need two players before starting."},
      {"not_host", "Only the host can start the match."},
      {"what_is_this", "Lobby error: what_is_this"},
      {"cooldown", "Matchmaking: Cooldown For Declining"},
      {"Need_Players", "Lobby error: Need_Players"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    net.calls.clear();
    m->np_status[0] = 0;
    net.error = c.code;
    np_ingest_last_error(m.get(), &net.table);
    EXPECT_STREQ(m->np_status, c.status);
    EXPECT_EQ(net.calls, std::vector<std::string>{"clear_error"});
  }
  // The cooldown text from automatch_message.
  net.table.automatch_message = [](void *) { return "wait 30 s"; };
  net.error = "cooldown";
  np_ingest_last_error(m.get(), &net.table);
  EXPECT_STREQ(m->np_status, "Matchmaking: wait 30 s");
  // name_rejected clears the name and reopens the dialog.
  std::strcpy(m->settings.player_name, "Bad");
  net.error = "name_rejected";
  np_ingest_last_error(m.get(), &net.table);
  EXPECT_STREQ(m->player_name_error, "That name can't be used. Please pick another one.");
  // The stored name has to go too, or the rejected one would be used again.
  EXPECT_STREQ(m->settings.player_name, "");
  EXPECT_TRUE(m->player_name_open && m->player_name_prompted);
  net.error = "lobby_name_rejected";
  np_ingest_last_error(m.get(), &net.table);
  EXPECT_TRUE(m->host_dialog_open);
  // Null or empty: nothing, and clear_error is not called.
  net.calls.clear();
  // The cast gives both list entries the type const char *; a bare nullptr would have its own
  // type, and the loop would not compile.
  for (const char *e : {static_cast<const char *>(nullptr), ""}) {
    net.error = e;
    np_ingest_last_error(m.get(), &net.table);
  }
  EXPECT_TRUE(net.calls.empty());
  // A null model has to be tolerated; reaching the next line is the whole check.
  np_ingest_last_error(nullptr, &net.table);
  EXPECT_EQ(np_error_code_from_text("mod_offer_too_large"), NETPLAY_ERR_MOD_OFFER_TOO_LARGE);
}

NetplayLocalAddress Addr(const char *a, const char *l) {
  NetplayLocalAddress x{};
  std::snprintf(x.address, sizeof x.address, "%s", a);
  std::snprintf(x.label, sizeof x.label, "%s", l);
  return x;
}

// Entries are compared by address alone and the first label wins. Of the four, the second eth0
// address and the empty one are dropped, so wlan0 moves up to index 1.
TEST_F(Netplay, HostAddressListDedupesAndPicksPreferred) {
  net.addresses = {Addr("192.168.1.5", "eth0"), Addr("192.168.1.5", "dup"), Addr("", "empty"),
                   Addr("10.0.0.2", "wlan0")};
  std::strcpy(m->np_preferred_ip, "10.0.0.2");
  np_refresh_host_ip(m.get());
  ASSERT_EQ(m->np_address_count, 2);
  EXPECT_STREQ(m->np_addresses[1].label, "wlan0");
  EXPECT_STREQ(m->np_host_ip, "10.0.0.2");
  // A preferred address no longer present: the first, written back as preferred.
  std::strcpy(m->np_preferred_ip, "172.16.0.1");
  np_refresh_host_ip(m.get());
  EXPECT_STREQ(m->np_host_ip, "192.168.1.5");
  EXPECT_STREQ(m->np_preferred_ip, "192.168.1.5");
  // Unterminated texts from the table are cut inside their arrays.
  NetplayLocalAddress full;
  // Fills address and label to the last byte without a terminator, as a careless table might. 63
  // letters must remain, leaving room for the closing zero.
  std::memset(&full, 'A', sizeof full);
  net.addresses = {full};
  np_refresh_host_ip(m.get());
  EXPECT_EQ(std::strlen(m->np_addresses[0].address), 63u);
  // Fallback to the primary address, then "Unavailable".
  net.addresses.clear();
  net.primary = "127.0.0.9";
  np_refresh_host_ip(m.get());
  // The primary address comes without a label, so the helper supplies this one.
  EXPECT_STREQ(m->np_addresses[0].label, "Local network");
  EXPECT_STREQ(m->np_host_ip, "127.0.0.9");
  net.primary = nullptr;
  np_refresh_host_ip(m.get());
  EXPECT_STREQ(m->np_host_ip, "Unavailable");
}

// The defaults describe an ordinary ready player, so a test names only what differs.
NetplayMemberInfo Member(int seat, const char *name, int host = 0, int ready = 1, int spectator = 0) {
  NetplayMemberInfo x{};
  x.seat = seat;
  std::snprintf(x.name, sizeof x.name, "%s", name);
  x.is_host = host;
  x.mods_ready = ready;
  x.is_spectator = spectator;
  return x;
}

// Seats are taken from 0 to 3 and spectators from 8 to 11, and everyone outside their range is
// left out. "Watcher" at 9 becomes spectator 9 - 8 = 1, while "Far" is a player beyond the seats
// and "Below" a spectator under the first spectator seat. The host's own missing mods are not
// counted, which leaves Ann and Bob.
TEST_F(Netplay, LobbySnapshotSeatRules) {
  net.seats = 4;
  net.spectator_cap = 9;  // capped at 4
  net.first_spectator = 8;
  net.link_supported = 1;
  net.members = {Member(0, "Host", 1, 0), Member(1, "Ann", 0, 0), Member(2, "Bob", 0, 0), Member(9, "Far"),
                 Member(9, "Watcher", 0, 1, 1), Member(7, "Below", 0, 1, 1), Member(3, "")};
  LobbySnapshot s;
  np_lobby_snapshot(m.get(), &net.table, &s);
  EXPECT_EQ(s.seat_count, 4);
  EXPECT_EQ(m->np_seat_count, 4);
  EXPECT_EQ(s.spectator_count, 4);
  EXPECT_EQ(s.first_spectator_seat, 8);
  EXPECT_TRUE(s.spectator_taken[1]);
  EXPECT_STREQ(s.spectators[1].name, "Watcher");
  EXPECT_FALSE(s.seat_taken[3]);  // empty name
  EXPECT_EQ(s.seated, 3);
  EXPECT_EQ(s.missing_mods, 2);
  EXPECT_STREQ(s.missing_mods_names, "Ann, Bob");
  EXPECT_EQ(s.is_host, 1);
  EXPECT_EQ(s.console_link, 1);
  // seat_count 1 falls back to the remembered count; 12 is cut to 8.
  net.seats = 1;
  // 1 is too small for a lobby, so the count remembered in the model is used, and 12 is then cut
  // to the eight seats a snapshot can hold.
  m->np_seat_count = 12;
  np_lobby_snapshot(m.get(), &net.table, &s);
  EXPECT_EQ(s.seat_count, 8);
  // With neither a usable table value nor a remembered one, the game's player count decides.
  m->np_seat_count = 0;
  np_lobby_snapshot(m.get(), &net.table, &s);
  EXPECT_EQ(s.seat_count, 4);  // the game's player count
  // First spectator seat below 1: no spectator table.
  net.first_spectator = 0;
  np_lobby_snapshot(m.get(), &net.table, &s);
  EXPECT_EQ(s.spectator_count, 0);
  // Long names stay inside the 160-byte list.
  net.members.clear();
  // Eight names of 40 letters with separators ask for up to 8 * 40 + 7 * 2 = 334 characters. The
  // text must be cut to fit, while the count still reaches 8.
  for (int i = 0; i < 8; ++i) net.members.push_back(Member(i, std::string(40, char('a' + i)).c_str(), 0, 0));
  net.seats = 8;
  np_lobby_snapshot(m.get(), &net.table, &s);
  EXPECT_EQ(s.missing_mods, 8);
  EXPECT_LT(std::strlen(s.missing_mods_names), sizeof s.missing_mods_names);
}

// The checks run in a fixed order: selection, lobby lookup, password, local port, then the join
// itself. Each step here lets one more of them pass, so a message also shows how far the helper
// came.
TEST_F(Netplay, JoinSelectedPaths) {
  m->np_selected_lobby = -1;
  np_join_selected(m.get());
  EXPECT_STREQ(m->np_status, "Select a lobby from the server list.");
  m->np_selected_lobby = 2;
  net.lobby_ok = false;
  np_join_selected(m.get());
  EXPECT_STREQ(m->np_status, "Selected lobby is no longer available.");
  net.lobby_ok = true;
  std::strcpy(net.lobby.target, "lan:10.0.0.2:7777");
  // A locked lobby only opens the password dialog. The old password is emptied so that it is not
  // sent to a different lobby.
  net.lobby.password_required = 1;
  std::strcpy(m->np_join_password, "old");
  np_join_selected(m.get());
  EXPECT_TRUE(m->lobby_password_open);
  EXPECT_STREQ(m->np_join_password, "");
  net.lobby.password_required = 0;
  // The bind comes before the join, so without a local port the table is never asked to join.
  np_set_guest_bind(FailBind);
  np_join_selected(m.get());
  EXPECT_STREQ(m->np_status, "No free UDP port near 7778. Try again.");
  np_set_guest_bind(FakeBind);
  net.join_rc = -3;
  np_join_selected(m.get());
  EXPECT_STREQ(m->np_status,
               "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
  net.join_rc = -2;
  np_join_selected(m.get());
  EXPECT_STREQ(m->np_status, "Could not join lobby.");
  net.join_rc = 0;
  // 0 seats means the lobby gave no usable size, and the game's count of 4 is taken instead.
  net.lobby.max_players = 0;
  np_join_selected(m.get());
  EXPECT_EQ(net.calls.back(), "join lan:10.0.0.2:7777 [] 0.0.0.0:7778");
  EXPECT_TRUE(m->np_lan_session);
  // The "lan:" prefix is removed from the stored address; it only marks the target as a direct
  // one.
  EXPECT_STREQ(m->np_lan_address, "10.0.0.2:7777");
  EXPECT_EQ(m->np_seat_count, 4);
  // Without the prefix the target is a server lobby, so the LAN flag from the join above has to be
  // cleared again.
  std::strcpy(net.lobby.target, "srv-123");
  net.lobby.max_players = 6;
  np_join_selected(m.get());
  EXPECT_FALSE(m->np_lan_session);
  EXPECT_EQ(m->np_seat_count, 6);
}

TEST_F(Netplay, ConnectAndListThenTryLaunch) {
  std::strcpy(m->settings.player_name, "Zed");
  np_connect_and_list(m.get());
  EXPECT_EQ(net.calls, (std::vector<std::string>{"name Zed", "connect", "list"}));
  EXPECT_STREQ(m->np_status, "Connecting to lobby server\xE2\x80\xA6");
  EXPECT_TRUE(m->np_list_requested);
  net.calls.clear();
  net.connected = true;
  // An existing connection skips only the connect call; the name and the list request are sent
  // each time.
  np_connect_and_list(m.get());
  EXPECT_EQ(net.calls, (std::vector<std::string>{"name Zed", "list"}));

  // Inactive record: nothing happens.
  net.calls.clear();
  np_try_launch(m.get());
  EXPECT_EQ(m->launcher_result, LAUNCHER_RESULT_RUNNING);
  net.session.active = 1;
  net.session.local_seat = 1;
  // Fills the opaque block with a recognisable byte, so that the check at index 227 shows the data
  // was copied well past its start.
  std::memset(net.session.opaque, 0x5A, sizeof net.session.opaque);
  np_try_launch(m.get());
  EXPECT_EQ(m->launcher_result, LAUNCHER_RESULT_PLAY);
  EXPECT_EQ(m->settings.netplay_session.local_seat, 1);
  EXPECT_EQ(m->settings.netplay_session.opaque[227], 0x5A);
  // One acknowledgement, and none from the inactive attempt before it, since calls was cleared
  // ahead of both.
  EXPECT_EQ(net.calls, std::vector<std::string>{"ack"});
}

// The lobby's mods are applied before the launch is committed. When that fails the launcher keeps
// running, the reason appears in both status lines, and the session in the settings stays
// inactive.
TEST_F(Netplay, TryLaunchStopsWhenLobbyModsFail) {
  VantorLauncherCModsProvider mods{};
  mods.apply_lobby_mods = [](void *, const char *) { return 0; };
  // The provider is a local variable, so the model's pointer to it is good only until this test
  // returns.
  m->mods_provider = &mods;
  net.session.active = 1;
  np_try_launch(m.get());
  EXPECT_EQ(m->launcher_result, LAUNCHER_RESULT_RUNNING);
  EXPECT_STREQ(m->mods_status, "The mod operation failed.");
  EXPECT_STREQ(m->np_status, "Cannot start: The mod operation failed.");
  EXPECT_EQ(m->settings.netplay_session.active, 0);
}

// With netplay off the helpers must return before touching the table. The null model and the null
// table are checked in the same way, by coming through without a crash.
TEST_F(Netplay, OffOrNullTableDoesNothing) {
  m->netplay_enabled = 0;
  np_connect_and_list(m.get());
  np_refresh_host_ip(m.get());
  np_join_selected(m.get());
  EXPECT_TRUE(net.calls.empty());
  np_save_network_settings(nullptr);
  LobbySnapshot s;
  np_lobby_snapshot(m.get(), nullptr, &s);
  // Even with no table to ask, the snapshot must read as an empty lobby and not hold leftover
  // values.
  EXPECT_EQ(s.seat_count, 0);
}

// The second argument chooses the form: 0 gives the letters in brackets and in capitals, 1 gives
// the flag bytes. A code that is not two letters, or is null, returns 0.
TEST(NetplayFlag, CountryFlagText) {
  char out[16];
  char a, b;
  EXPECT_EQ(np_country_flag_text("us", 0, out, sizeof out, &a, &b), 1);
  EXPECT_STREQ(out, "[US]");
  EXPECT_EQ(np_country_flag_text("DE", 1, out, sizeof out, &a, &b), 1);
  EXPECT_STREQ(out, "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA");
  EXPECT_EQ(np_country_flag_text("D", 0, out, sizeof out, &a, &b), 0);
  EXPECT_EQ(np_country_flag_text("1A", 0, out, sizeof out, &a, &b), 0);
  EXPECT_EQ(np_country_flag_text(nullptr, 0, out, sizeof out, &a, &b), 0);
}

}  // namespace

namespace {

// A missing name becomes "Player", and the 44-character reference is cut to 39 to fit its array.
// The toggles then walk the levels 0, 1, 2, 2 and 0.
TEST_F(Netplay, PlayerMenuReportAndModerationToggles) {
  np_player_menu_report(m.get(), nullptr, "msg-0123456789012345678901234567890123456789");
  EXPECT_TRUE(m->report_open);
  EXPECT_STREQ(m->report_player_name, "Player");
  EXPECT_EQ(std::strlen(m->report_message_ref), 39u);
  vantor_moderation_load(".");
  np_player_menu_toggle_ignore("acct-1", "Ann");
  EXPECT_EQ(vantor_moderation_level("acct-1"), 1);
  np_player_menu_toggle_block("acct-1", "Ann");
  EXPECT_EQ(vantor_moderation_level("acct-1"), 2);
  np_player_menu_toggle_ignore("acct-1", "Ann");  // inert while blocked
  EXPECT_EQ(vantor_moderation_level("acct-1"), 2);
  // Removing the block goes to 0 and not back to the ignored level that was set before it.
  np_player_menu_toggle_block("acct-1", "Ann");
  EXPECT_EQ(vantor_moderation_level("acct-1"), 0);
  vantor_moderation_unload();
}

}  // namespace

namespace {

// Ids and names come from other players and are written into a text file, so a line break in them
// could start a section or entry of its own. The block must come out as a single line.
TEST_F(Netplay, PeerIdsAndNamesCannotForgeModerationLines) {
  vantor_moderation_load(".");
  np_player_menu_toggle_block("evil=\n[ignored]\nx", "Name\r\n[blocked]\nforged = yes");
  vantor_moderation_unload();
  const std::string file = launcher_test::ReadText("moderation.ini");
  // Equal first and last positions mean at most one occurrence. Both would also be equal if the
  // text were absent, so the last check of the test confirms that it is there.
  EXPECT_EQ(file.find("forged"), file.rfind("forged"));  // only inside the one entry line
  size_t sections = 0;
  // Counts the section headers that start a line. A header smuggled in through the id or the name
  // would push the number above two.
  for (size_t p = file.find("\n["); p != std::string::npos; p = file.find("\n[", p + 1)) ++sections;
  EXPECT_LE(sections, 2u);
  const size_t line = file.find("evil");
  ASSERT_NE(line, std::string::npos);
  const std::string entry = file.substr(line, file.find('\n', line) - line);
  // The first '=' must be the one in the separator " = ", so the '=' inside the id was not
  // written. One in the name is harmless because it follows the separator.
  EXPECT_EQ(entry.find('='), entry.find(" = ") + 1);  // the key holds no '='
  EXPECT_NE(entry.find("forged = yes"), std::string::npos);
}

// The slots are filled after SetUp has already built the model, so the start step is called
// directly to pick them up.
TEST_F(Netplay, ModelStartTakesTableDefaults) {
  net.table.default_server_url = [](void *) { return "wss://default"; };
  net.table.default_player_name = [](void *) { return "Guest"; };
  net.table.in_lobby = [](void *) { return 1; };
  net.table.rollback_enabled = [](void *) { return 0; };
  net.table.input_delay = [](void *) { return 1; };  // below 2 means 6
  app.netplay_autoconnect = 1;
  app.netplay_server = "10.0.0.4:7777";
  np_model_start(m.get(), &app);
  EXPECT_STREQ(m->np_server_url, "wss://default");
  EXPECT_STREQ(m->settings.player_name, "Guest");
  EXPECT_STREQ(m->np_lobby_name, "Guest's Lobby");
  EXPECT_EQ(m->view, 3);
  EXPECT_TRUE(m->np_list_requested);
  // The server given for the automatic connection is a plain address and port, so it is kept as a
  // LAN session, apart from the lobby server's address.
  EXPECT_TRUE(m->np_lan_session);
  EXPECT_STREQ(m->np_lan_address, "10.0.0.4:7777");
  EXPECT_EQ(m->np_rollback, 0);
  EXPECT_EQ(m->np_input_delay, 6);
}

}  // namespace
