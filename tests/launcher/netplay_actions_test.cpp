// The netplay pages' button actions against an in-process table that records its calls
// (no network; the port probes and the guest bind are replaced too).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_moderation.h"
#include "launcher/netplay.h"
#include "launcher/netplay_actions.h"
#include "launcher/vantor_launcher_netplay.h"
#include "model_test_util.h"

namespace {

// Presses the netplay buttons without a network and checks two results after each press: the
// ordered list of calls that reached the lobby table, and the texts and flags left in the model.
// Fake supplies the table; its slots find their object through the user pointer, and either append
// a line to calls or answer from a plain field the test sets beforehand. Actions builds a fresh
// model on that table in a temporary folder and swaps in replacements for the port probes and the
// guest bind, which live outside the model and so are taken out again in TearDown. Tests clear
// calls between steps when only the next press should be compared.
struct Fake {
  std::vector<std::string> calls;
  std::vector<NetplayMemberInfo> members;
  bool connected = true;
  int start_rc = 0;
  int pending = 0;
  int host_rc = 0;
  int join_rc = 0;
  int rejected = 0;
  int automatch_state = 0;
  int queues = 1;
  int automatch_rc = 0;
  const char *automatch_msg = nullptr;
  int report_rc = 0;
  int signin = 0;
  NetplayLobbyInfo lobby{};
  // Zeroed first, so a slot the constructor does not fill stays null and reads as "not offered".
  // Tests fill further slots, or null one, to reach the other branches.
  VantorLauncherCNetplayCallbacks t{};

  static Fake *Of(void *u) { return static_cast<Fake *>(u); }
  void Log(const std::string &s) { calls.push_back(s); }
  // The lambdas capture nothing, because a table slot is a plain function pointer; all state comes
  // through user. Since user is this object's own address, a copied Fake would still log into the
  // first one.
  Fake() {
    t.user = this;
    t.default_server_url = [](void *) { return "wss://default.invalid"; };
    t.set_server_url = [](void *u, const char *url) { Of(u)->Log(std::string("url ") + url); };
    t.connect = [](void *u) { Of(u)->Log("connect"); };
    t.is_connected = [](void *u) { return Of(u)->connected ? 1 : 0; };
    t.set_player_name = [](void *u, const char *n) { Of(u)->Log(std::string("name ") + n); };
    t.request_lobby_list = [](void *u) { Of(u)->Log("list"); };
    t.member_count = [](void *u) { return int(Of(u)->members.size()); };
    // There is no range check here: an index must be below member_count, or the vector is read out
    // of bounds.
    t.member_get = [](void *u, int i, NetplayMemberInfo *out) {
      *out = Of(u)->members[size_t(i)];
      return 1;
    };
    t.set_rollback_enabled = [](void *u, int on) { Of(u)->Log("rollback " + std::to_string(on)); };
    t.set_input_delay = [](void *u, int f) { Of(u)->Log("delay " + std::to_string(f)); };
    t.set_input_prediction = [](void *u, int f) { Of(u)->Log("prediction " + std::to_string(f)); };
    t.set_mods_ready = [](void *u, int r) { Of(u)->Log("mods_ready " + std::to_string(r)); };
    // The call is logged before the result is chosen, so a refused start still shows up as "start"
    // in calls.
    t.start_match = [](void *u, VantorLauncherCSettings *) {
      Of(u)->Log("start");
      return Of(u)->start_rc;
    };
    t.match_start_pending = [](void *u) { return Of(u)->pending; };
    // pending feeds both the return value and the active flag, so setting it to 1 makes this slot
    // and match_start_pending agree that a match is ready.
    t.match_start_get = [](void *u, VantorLauncherCNetplaySession *out) {
      out->active = Of(u)->pending;
      out->local_seat = 0;
      return Of(u)->pending;
    };
    t.host_lobby = [](void *u, const char *name, const char *endpoint, const char *password,
                      VantorLauncherCSettings *, int lan, int max) {
      // The brackets keep an empty password visible in the log: it reads "[]" rather than
      // vanishing between two spaces.
      Of(u)->Log(std::string("host ") + name + " " + endpoint + " [" + password + "] lan=" + std::to_string(lan) +
                 " max=" + std::to_string(max));
      return Of(u)->host_rc;
    };
    t.join_lobby = [](void *u, const char *target, const char *password, const char *bind) {
      Of(u)->Log(std::string("join ") + target + " [" + password + "] " + bind);
      return Of(u)->join_rc;
    };
    // The index is ignored, so whichever row is selected yields the same lobby.
    t.lobby_get = [](void *u, int, NetplayLobbyInfo *out) {
      *out = Of(u)->lobby;
      return 1;
    };
    // A lookup that leaves no trace in calls. A test can therefore expect an empty log even though
    // the name was checked.
    t.name_rejected = [](void *u, const char *) { return Of(u)->rejected; };
    t.automatch_state = [](void *u) { return Of(u)->automatch_state; };
    t.automatch_queue_count = [](void *u) { return Of(u)->queues; };
    t.automatch_join = [](void *u, const char *q) {
      Of(u)->Log(std::string("automatch_join [") + q + "]");
      return Of(u)->automatch_rc;
    };
    t.automatch_leave = [](void *u) { Of(u)->Log("automatch_leave"); };
    t.automatch_message = [](void *u) { return Of(u)->automatch_msg; };
    // Only the first reference is logged, next to the count, so at least one reference must be
    // passed.
    t.report_message = [](void *u, const char *const *refs, int count, const char *reason, const char *note) {
      Of(u)->Log(std::string("report ") + refs[0] + " " + std::to_string(count) + " " + reason + " [" + note + "]");
      return Of(u)->report_rc;
    };
    t.signin_state = [](void *u) { return Of(u)->signin; };
    t.account_name = [](void *) { return "Dana"; };
  }
};

int g_free_port = 0;
int g_port_free = 1;
int FakeAvailable(int) { return g_port_free; }
// 0 means the wanted port itself is free and start comes back unchanged. Any other value is
// returned as it is: 7779 is a move to another port, and -1 is the answer for no port found.
int FakeFindFree(int start, int) { return g_free_port ? g_free_port : start; }
int FakeBind(char *out, size_t cap) {
  std::snprintf(out, cap, "0.0.0.0:7778");
  return 0;
}

// net is declared before m, so it is destroyed after it and the table outlives the model that was
// given its address.
struct Actions : launcher_test::TempCwd {
  Fake net;
  VantorLauncherCAppInfo app{};
  std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
  // The base class goes first because the actions write files relative to the current folder, and
  // those must land in the temporary one. The player name is set to "Ann" before the model is
  // built, since the default lobby name is made from it.
  void SetUp() override {
    TempCwd::SetUp();
    app.netplay_enabled = 1;
    app.netplay = &net.t;
    app.player_count = 2;
    VantorLauncherCSettings s{};
    std::snprintf(s.player_name, sizeof s.player_name, "Ann");
    launcher_model_init(m.get(), &s, &app, nullptr);
    ASSERT_TRUE(m->netplay_enabled);
    // These two are globals and keep what the previous test left: the host-create test ends with
    // 7779 and 0. Without the reset, results would depend on the order in which tests run.
    g_free_port = 0;
    g_port_free = 1;
    np_set_port_probes(FakeAvailable, FakeFindFree);
    np_set_guest_bind(FakeBind);
  }
  // The replacements outlast the fixture object, so they are removed here; otherwise a later test
  // in the same program would still get the fixed answers.
  void TearDown() override {
    np_set_port_probes(nullptr, nullptr);
    np_set_guest_bind(nullptr);
    TempCwd::TearDown();
  }
  // The name is built from the seat, such as "P1", so it is never empty, and mods_ready starts at
  // 1 so that a test has to ask for missing mods explicitly.
  NetplayMemberInfo Member(int seat, int latency, bool self) {
    NetplayMemberInfo mi{};
    mi.seat = seat;
    mi.latency_ms = latency;
    mi.is_self = self;
    mi.mods_ready = 1;
    std::snprintf(mi.name, sizeof mi.name, "P%d", seat);
    return mi;
  }
};

// Each latency step is tested on both of its sides. With rollback the delay changes at 50, 80,
// 120, 160, 200 and 260 ms. Without it the values fit 3 plus one for each started 33 ms, held
// between 4 and 20: 34 ms gives 3 + 2 = 5, 528 ms gives 3 + 16 = 19, and 529 ms gives 20. INT_MAX
// must also end at 20, so rounding up may not overflow. A negative latency counts as 0.
TEST(NetplayRules, InputDelayAndPredictionTables) {
  struct Case {
    int latency, rollback, delay;
  } delays[] = {{0, 1, 3},     {49, 1, 3},   {50, 1, 4},    {79, 1, 4},      {80, 1, 6},    {119, 1, 6},
                {120, 1, 7},   {159, 1, 7},  {160, 1, 8},   {199, 1, 8},     {200, 1, 9},   {259, 1, 9},
                {260, 1, 10},  {9000, 1, 10}, {-5, 1, 3},   {0, 0, 4},       {1, 0, 4},     {33, 0, 4},
                {34, 0, 5},    {500, 0, 19}, {528, 0, 19},  {529, 0, 20},    {INT_MAX, 0, 20}};
  for (const Case &c : delays)
    EXPECT_EQ(np_auto_input_delay(c.latency, c.rollback), c.delay) << c.latency << " ms, rollback " << c.rollback;
  // Prediction is the delay plus 4 with a ceiling of 16: 7 gives 11, 12 just reaches 16, and 20
  // stays there.
  const int predictions[][2] = {{2, 6}, {3, 7}, {7, 11}, {12, 16}, {20, 16}};
  for (const auto &p : predictions) EXPECT_EQ(np_auto_input_prediction(p[0]), p[1]) << "delay " << p[0];
}

TEST(NetplayRules, PortTextsAndHostAddresses) {
  // The null entry ends the loop, so null itself needs its own check after it. The twenty-digit
  // text must be refused, not wrapped round into a valid number.
  const char *bad[] = {"", "0", "65536", "77a7", "-1", " 7777", "99999999999999999999", nullptr};
  for (const char **p = bad; *p; ++p) EXPECT_FALSE(np_port_text_valid(*p)) << "'" << *p << "'";
  EXPECT_FALSE(np_port_text_valid(nullptr));
  // Leading zeros are accepted, and both ends of the range, 1 and 65535, are valid.
  for (const char *good : {"1", "7777", "65535", "00080"}) EXPECT_TRUE(np_port_text_valid(good)) << good;
  // The address field also carries placeholder texts, and these must not be taken for an address
  // to host on.
  EXPECT_FALSE(np_host_ip_usable("Unavailable"));
  EXPECT_FALSE(np_host_ip_usable("Detecting..."));
  EXPECT_FALSE(np_host_ip_usable(""));
  EXPECT_TRUE(np_host_ip_usable("192.168.1.4"));
  char label[80];
  // 75 seconds show as 1:15 only while queued; with the first argument 0 the time is ignored.
  np_automatch_label(1, 75, label, sizeof label);
  EXPECT_STREQ(label, "\xE2\x9A\xA1 Queued 1:15");
  np_automatch_label(0, 75, label, sizeof label);
  EXPECT_STREQ(label, "\xE2\x9A\xA1 Automatch");
  // Codes and labels share one index from 0 to 6. Past the end the code is null, so a caller has
  // to bring the index into range before using the text.
  EXPECT_STREQ(np_report_reason_code(1), "hate_speech");
  EXPECT_STREQ(np_report_reason_label(6), "Something else");
  EXPECT_EQ(np_report_reason_code(7), nullptr);
}

TEST_F(Actions, HostPlayChoosesDelayFromTheWorstOtherLatency) {
  // The local player's own latency (400) is not counted; an unknown (-1) is ignored.
  net.members = {Member(0, 400, true), Member(1, 130, false), Member(2, -1, false)};
  // Of the others, 130 ms is the worst known latency. It falls in the 120 to 159 step, which gives
  // delay 7 and so prediction 7 + 4 = 11.
  np_host_play(m.get());
  EXPECT_EQ(net.calls, (std::vector<std::string>{"rollback 1", "delay 7", "prediction 11", "mods_ready 1", "start"}));
  EXPECT_EQ(m->np_input_delay, 7);
  EXPECT_EQ(m->np_input_prediction, 11);
  EXPECT_STREQ(m->np_status, "Starting match\xE2\x80\xA6");
  // start_match accepted the request but pending is still 0, so the launcher keeps running and
  // waits for the match to be ready.
  EXPECT_EQ(m->launcher_result, LAUNCHER_RESULT_RUNNING);

  // Rollback off: no prediction; a pending start launches at once.
  net.calls.clear();
  m->np_rollback = 0;
  net.pending = 1;
  // While this slot was null the player counted as ready. One missing mod now turns mods_ready to
  // 0, yet the start request is still sent.
  net.t.lobby_mod_missing_count = [](void *) { return 1; };
  np_host_play(m.get());
  // The delay is 7 again, but by the other table: 130 ms is four started steps of 33, and 3 + 4 =
  // 7.
  EXPECT_EQ(net.calls, (std::vector<std::string>{"rollback 0", "delay 7", "mods_ready 0", "start"}));
  EXPECT_EQ(m->launcher_result, LAUNCHER_RESULT_PLAY);
  // The session record has to reach the settings, because that is where the launched game finds
  // it.
  EXPECT_EQ(m->settings.netplay_session.active, 1);
}

// A delay set by hand is neither recalculated nor sent again: 300 ms would have chosen 10, but 2
// stays. Prediction still follows it, 2 + 4 = 6.
TEST_F(Actions, HostPlayKeepsHandSetDelayAndReportsRefusal) {
  net.members = {Member(1, 300, false)};
  m->np_manual_input_delay = 1;
  m->np_input_delay = 2;
  net.start_rc = 1;
  np_host_play(m.get());
  EXPECT_EQ(net.calls, (std::vector<std::string>{"rollback 1", "prediction 6", "mods_ready 1", "start"}));
  EXPECT_STREQ(m->np_status, "Could not start lobby (need at least two players, or server rejected start).");
  net.t.start_match = nullptr;  // no slot: the same refusal
  // Emptied so that the next check proves the text was written again and is not left over from the
  // first refusal.
  m->np_status[0] = 0;
  np_host_play(m.get());
  EXPECT_STREQ(m->np_status, "Could not start lobby (need at least two players, or server rejected start).");
}

// The lobby name is replaced only while it still equals the default made from the old player name,
// so "Ann's Lobby" follows the change to Bob and a typed name does not.
TEST_F(Actions, PlayerNameSaveRebuildsOnlyTheDefaultLobbyName) {
  EXPECT_STREQ(m->np_lobby_name, "Ann's Lobby");
  copy_str(m->player_name_edit, sizeof m->player_name_edit, "Bob");
  m->player_name_open = 1;
  EXPECT_EQ(np_player_name_save(m.get()), 1);
  EXPECT_STREQ(m->settings.player_name, "Bob");
  EXPECT_STREQ(m->np_lobby_name, "Bob's Lobby");
  EXPECT_FALSE(m->player_name_open);
  EXPECT_EQ(net.calls, std::vector<std::string>{"name Bob"});
  // A lobby name the user typed stays.
  copy_str(m->np_lobby_name, sizeof m->np_lobby_name, "Friday Builders");
  copy_str(m->player_name_edit, sizeof m->player_name_edit, "Cy");
  np_player_name_save(m.get());
  EXPECT_STREQ(m->np_lobby_name, "Friday Builders");
  // A refused name keeps the dialog open with the message.
  net.rejected = 1;
  m->player_name_open = 1;
  copy_str(m->player_name_edit, sizeof m->player_name_edit, "bad");
  // The refusal comes before anything is stored: the settings keep "Cy", and the dialog stays open
  // with the rejected text still to be corrected.
  EXPECT_EQ(np_player_name_save(m.get()), 0);
  EXPECT_TRUE(m->player_name_open);
  EXPECT_STREQ(m->player_name_error, "That name can't be used. Please pick another one.");
  EXPECT_STREQ(m->settings.player_name, "Cy");
}

// Online pages need a name. Cancelling without one leaves for the home view and clears the
// prompted flag, so the next visit asks again.
TEST_F(Actions, PlayerNameCancelWithoutANameGoesHomeAndAsksAgainLater) {
  m->settings.player_name[0] = 0;
  launcher_model_set_view(m.get(), LAUNCHER_VIEW_LOBBY_BROWSER);
  m->player_name_open = m->player_name_prompted = 1;
  copy_str(m->player_name_edit, sizeof m->player_name_edit, "half-typed");
  np_player_name_cancel(m.get());
  EXPECT_EQ(m->view, LAUNCHER_VIEW_HOME);
  EXPECT_FALSE(m->player_name_prompted);
  EXPECT_FALSE(m->player_name_open);
  EXPECT_STREQ(m->player_name_edit, "");
  // Signed in with an account name: the edit returns to it and the page stays.
  net.signin = NETPLAY_SIGNIN_SIGNED_IN;
  launcher_model_set_view(m.get(), LAUNCHER_VIEW_LOBBY_BROWSER);
  m->player_name_prompted = 1;
  // The saved name is still empty here, so it is the account name alone that lets the page stay
  // and the prompted flag survive.
  np_player_name_cancel(m.get());
  EXPECT_STREQ(m->player_name_edit, "Dana");
  EXPECT_EQ(m->view, LAUNCHER_VIEW_LOBBY_BROWSER);
  EXPECT_TRUE(m->player_name_prompted);
}

// A missing player name diverts to the name dialog, and the host dialog stays shut until the
// button is pressed again with a name in place.
TEST_F(Actions, HostActionChecksTheNameAndPrimesOnlineLobbies) {
  m->np_scope = NETPLAY_SCOPE_LAN;
  m->settings.player_name[0] = 0;
  np_host_action(m.get());
  EXPECT_TRUE(m->player_name_open);
  EXPECT_FALSE(m->host_dialog_open);
  m->player_name_open = 0;
  copy_str(m->settings.player_name, sizeof m->settings.player_name, "Ann");
  m->np_lobby_name[0] = 0;
  // A password left from an earlier lobby must be gone when the dialog opens, or the new lobby
  // would be locked without the host noticing.
  copy_str(m->np_host_password, sizeof m->np_host_password, "old secret");
  np_host_action(m.get());
  EXPECT_TRUE(m->host_dialog_open);
  EXPECT_TRUE(m->np_host_lan_only);
  EXPECT_TRUE(net.calls.empty());  // LAN lobby: no lobby server
  EXPECT_STREQ(m->np_lobby_name, "Ann's Lobby");
  EXPECT_STREQ(m->np_host_password, "");
  m->np_scope = NETPLAY_SCOPE_ONLINE;
  net.connected = false;
  np_host_action(m.get());
  EXPECT_FALSE(m->np_host_lan_only);
  // The name goes out before connect and the list request after it. With connected set to true the
  // connect call would drop out.
  EXPECT_EQ(net.calls, (std::vector<std::string>{"name Ann", "connect", "list"}));
  EXPECT_STREQ(m->np_status, "Connecting to lobby server\xE2\x80\xA6");
}

// A LAN lobby insists on the port that was typed, while an online lobby may move to a free one
// nearby. The failures come first and share one model, so they also show that a failed attempt
// leaves the typed port alone.
TEST_F(Actions, HostCreatePortRulesAndSuccess) {
  char status[160] = "";
  copy_str(m->np_host_ip, sizeof m->np_host_ip, "192.168.7.20");
  copy_str(m->np_port, sizeof m->np_port, "7777");
  copy_str(m->np_host_password, sizeof m->np_host_password, "hunter2");
  // LAN lobby on a busy port.
  m->np_host_lan_only = 1;
  g_port_free = 0;
  EXPECT_EQ(np_host_create(m.get(), status, sizeof status), 0);
  EXPECT_STREQ(status, "Port 7777 is already in use. Choose a different port for this LAN lobby.");
  // Online lobby: no free port near; then host_lobby says -4.
  m->np_host_lan_only = 0;
  g_free_port = -1;
  EXPECT_EQ(np_host_create(m.get(), status, sizeof status), 0);
  EXPECT_STREQ(status, "No free UDP port near 7777. Try again.");
  g_free_port = 7779;
  // The probe offered 7779 but hosting still found it taken. The message names 7777, the port the
  // user typed, so the moved port is not stored before success.
  net.host_rc = NETPLAY_HOST_PORT_IN_USE;
  EXPECT_EQ(np_host_create(m.get(), status, sizeof status), 0);
  EXPECT_STREQ(status, "No free UDP port near 7777. Try again.");
  net.host_rc = 5;
  EXPECT_EQ(np_host_create(m.get(), status, sizeof status), 0);
  EXPECT_STREQ(status, "Could not create lobby.");
  // Success on the moved port.
  net.host_rc = 0;
  net.calls.clear();
  m->host_dialog_open = 1;
  EXPECT_EQ(np_host_create(m.get(), status, sizeof status), 1);
  // No connect appears because the fake is already connected. Prediction is 6 + 4 = 10, and max=2
  // comes from the game's player count.
  EXPECT_EQ(net.calls, (std::vector<std::string>{"name Ann", "list", "rollback 1", "prediction 10", "delay 6",
                                                 "host Ann's Lobby 192.168.7.20:7779 [hunter2] lan=0 max=2"}));
  EXPECT_STREQ(status, "");
  EXPECT_STREQ(m->np_port, "7779");
  EXPECT_STREQ(m->np_lan_address, "192.168.7.20:7779");
  EXPECT_EQ(m->np_seat_count, 2);
  EXPECT_FALSE(m->np_lan_session);  // connected to the lobby server
  EXPECT_FALSE(m->host_dialog_open);
  const std::string file = launcher_test::ReadText(Path("saves/netplay/network settings"));
  // The address and the moved port are remembered for next time; the lobby password is not written
  // to the file.
  EXPECT_EQ(file, "lobby_url=\npreferred_ip=192.168.7.20\npreferred_port=7779\n");
  EXPECT_EQ(file.find("hunter2"), std::string::npos);
  // A refused lobby name stops before anything else.
  net.rejected = 1;
  // Cleared so that an empty log proves that neither the name, the settings nor the host request
  // went out.
  net.calls.clear();
  EXPECT_EQ(np_host_create(m.get(), status, sizeof status), 0);
  EXPECT_STREQ(m->lobby_name_error, "That lobby name can't be used. Please rename the lobby.");
  EXPECT_TRUE(net.calls.empty());
}

// The same result codes are worded differently by the two dialogs, so each is walked through its
// own failures before its success. A failure keeps the dialog open for another try.
TEST_F(Actions, JoinDirectAndPasswordJoinMessages) {
  copy_str(m->np_direct_ip, sizeof m->np_direct_ip, "10.1.2.3");
  copy_str(m->np_direct_port, sizeof m->np_direct_port, "5000");
  copy_str(m->np_join_password, sizeof m->np_join_password, "pw");
  struct Case {
    int rc;
    const char *status;
  } cases[] = {
      {NETPLAY_JOIN_NO_ANSWER,
       "No response from that IP:port. Check the host is in the LAN waiting room, UDP is forwarded, and the firewall "
       "allows the game port."},
      {NETPLAY_JOIN_BUSY, "Incorrect password."},
      {9, "Could not join (lobby full, already started, or game/version mismatch)."},
  };
  m->np_join_direct_open = 1;
  for (const Case &c : cases) {
    net.join_rc = c.rc;
    EXPECT_EQ(np_join_direct(m.get()), 0);
    EXPECT_STREQ(m->np_status, c.status);
    EXPECT_TRUE(m->np_join_direct_open);
  }
  // The address gets the prefix "lan:" on its way to the table. The password survived all three
  // refusals, so a retry does not need it typed again.
  EXPECT_EQ(net.calls.back(), "join lan:10.1.2.3:5000 [pw] 0.0.0.0:7778");
  net.join_rc = 0;
  EXPECT_EQ(np_join_direct(m.get()), 1);
  EXPECT_TRUE(m->np_lan_session);
  EXPECT_STREQ(m->np_lan_address, "10.1.2.3:5000");
  EXPECT_EQ(m->np_seat_count, 2);
  EXPECT_STREQ(m->np_join_password, "");  // not kept after use
  EXPECT_FALSE(m->np_join_direct_open);
  // A port out of range never reaches the table.
  copy_str(m->np_direct_port, sizeof m->np_direct_port, "65536");
  net.calls.clear();
  EXPECT_EQ(np_join_direct(m.get()), 0);
  EXPECT_TRUE(net.calls.empty());

  // The password dialog of a locked server lobby.
  std::snprintf(net.lobby.target, sizeof net.lobby.target, "srv-9");
  // A count of 1 cannot be a real lobby size here, which sets up the fallback checked after the
  // join.
  net.lobby.max_players = 1;
  m->np_selected_lobby = 0;
  m->lobby_password_open = 1;
  copy_str(m->np_join_password, sizeof m->np_join_password, "wrong");
  net.join_rc = NETPLAY_JOIN_BUSY;
  EXPECT_EQ(np_join_with_password(m.get()), 0);
  EXPECT_STREQ(m->np_status, "Incorrect password.");
  // For the direct dialog this code gave firewall advice; for a lobby from the list the shorter
  // text is expected.
  net.join_rc = NETPLAY_JOIN_NO_ANSWER;
  np_join_with_password(m.get());
  EXPECT_STREQ(m->np_status, "No LAN/Direct IP lobby at that address.");
  net.join_rc = 0;
  EXPECT_EQ(np_join_with_password(m.get()), 1);
  EXPECT_EQ(net.calls.back(), "join srv-9 [wrong] 0.0.0.0:7778");
  // "srv-9" lacks the "lan:" prefix, so the join clears the flag that the direct join above had
  // set.
  EXPECT_FALSE(m->np_lan_session);
  EXPECT_EQ(m->np_seat_count, 2);  // max_players 1 falls back to the game's count
  EXPECT_FALSE(m->lobby_password_open);
  EXPECT_STREQ(m->np_status, "");
}

// One button with three outcomes: an active search is left, several queues open the chooser, and a
// single queue is joined at once with an empty queue id.
TEST_F(Actions, AutomatchButtonLeavesChoosesOrJoins) {
  net.automatch_state = 1;
  np_automatch_press(m.get());
  EXPECT_EQ(net.calls, std::vector<std::string>{"automatch_leave"});
  net.calls.clear();
  net.automatch_state = 0;
  net.queues = 2;
  np_automatch_press(m.get());
  EXPECT_TRUE(m->np_automatch_queues_open);
  EXPECT_TRUE(net.calls.empty());
  m->np_automatch_queues_open = 0;
  net.queues = 1;
  net.automatch_rc = 1;
  np_automatch_press(m.get());
  EXPECT_EQ(net.calls, std::vector<std::string>{"automatch_join []"});
  EXPECT_STREQ(m->np_status, "Could not join the automatch queue.");
  // When the table has its own explanation it replaces the general text, as the next choice shows.
  net.automatch_msg = "cooling down for 20 s";
  AutomatchQueueInfo q{};
  std::snprintf(q.queue_id, sizeof q.queue_id, "ranked");
  m->np_automatch_queues_open = 1;
  // The chooser closes even though this join is refused, so the reason has to appear in the status
  // line.
  np_automatch_choose(m.get(), &q);
  EXPECT_STREQ(m->np_status, "cooling down for 20 s");
  EXPECT_FALSE(m->np_automatch_queues_open);
  net.automatch_rc = 0;
  np_automatch_choose(m.get(), &q);
  EXPECT_STREQ(m->np_status, "");
  EXPECT_EQ(net.calls.back(), "automatch_join [ranked]");
}

TEST_F(Actions, ReportSendsTheReasonCodeAndNote) {
  copy_str(m->report_message_ref, sizeof m->report_message_ref, "msg-17");
  copy_str(m->report_note, sizeof m->report_note, "spammed links");
  m->report_reason = 4;
  m->report_open = 1;
  // A failed send keeps the dialog and its note, so the user can try again without retyping.
  net.report_rc = 1;
  EXPECT_EQ(np_report_send(m.get()), 0);
  EXPECT_STREQ(m->report_status, "Could not send the report. Are you still connected?");
  EXPECT_TRUE(m->report_open);
  net.report_rc = 0;
  m->report_reason = 42;  // out of range: the first reason
  EXPECT_EQ(np_report_send(m.get()), 1);
  // 42 falls back to index 0, whose code is "harassment". The table receives the code, not the
  // label shown to the user.
  EXPECT_EQ(net.calls.back(), "report msg-17 1 harassment [spammed links]");
  EXPECT_FALSE(m->report_open);
  EXPECT_STREQ(m->np_status, "Report sent to the moderation queue.");
}

TEST_F(Actions, NetworkSettingsSaveAndCancel) {
  m->network_settings_open = 1;
  copy_str(m->np_server_url, sizeof m->np_server_url, "wss://mine.invalid");
  net.connected = false;
  np_network_settings_save(m.get());
  // The new address has to go first, because connect would otherwise still use the old one.
  EXPECT_EQ(net.calls, (std::vector<std::string>{"url wss://mine.invalid", "name Ann", "connect", "list"}));
  EXPECT_FALSE(m->network_settings_open);
  EXPECT_NE(launcher_test::ReadText(Path("saves/netplay/network settings")).find("lobby_url=wss://mine.invalid\n"),
            std::string::npos);
  m->network_settings_open = 1;
  np_network_settings_cancel(m.get());
  // The fake logs a new address but does not store it, so default_server_url still gives this text
  // after the cancel.
  EXPECT_STREQ(m->np_server_url, "wss://default.invalid");
  EXPECT_FALSE(m->network_settings_open);
}

// Level 2 is blocked and level 1 only ignored; the list holds level 2 alone, joined with
// semicolons. Six pushes produce three sends, because the last list sent is remembered until the
// connection drops.
TEST_F(Actions, BlockedListIsSentPerConnectionAndOnChange) {
  net.t.set_blocked_accounts = [](void *u, const char *ids) { Fake::Of(u)->Log(std::string("blocked [") + ids + "]"); };
  // The remembered list belongs to no model, so it is reset before and after the test to keep
  // other tests independent.
  np_push_blocks_reset();
  vantor_moderation_load(".");
  vantor_moderation_set("acct-a", "Ann", 2);
  np_push_blocks(m.get(), 1);
  np_push_blocks(m.get(), 1);  // unchanged: not sent again
  vantor_moderation_set("acct-b", "Bo", 2);
  np_push_blocks(m.get(), 1);
  vantor_moderation_set("acct-c", "Cy", 1);  // ignored only: the blocked list is the same
  np_push_blocks(m.get(), 1);
  np_push_blocks(m.get(), 0);  // connection lost
  np_push_blocks(m.get(), 1);  // reconnected: sent again though unchanged
  EXPECT_EQ(net.calls, (std::vector<std::string>{"blocked [acct-a]", "blocked [acct-a;acct-b]",
                                                 "blocked [acct-a;acct-b]"}));
  vantor_moderation_unload();
  np_push_blocks_reset();
}

// Only the "Connecting" text is ever replaced, and only after a list was requested: it is cleared
// once connected, kept while connecting, and turned into an error when neither holds. Any other
// message belongs to some other action and stays.
TEST_F(Actions, StatusLineFollowsTheConnection) {
  struct Case {
    const char *before;
    int requested, connected, connecting;
    const char *after;
  } cases[] = {
      {"Connecting to lobby server\xE2\x80\xA6", 1, 1, 0, ""},
      {"Connecting to lobby server\xE2\x80\xA6", 1, 0, 1, "Connecting to lobby server\xE2\x80\xA6"},
      {"Connecting to lobby server\xE2\x80\xA6", 1, 0, 0, "Could not reach lobby server."},
      {"Connecting to lobby server\xE2\x80\xA6", 0, 0, 0, "Connecting to lobby server\xE2\x80\xA6"},
      {"Incorrect password.", 1, 0, 0, "Incorrect password."},
      {"Incorrect password.", 1, 1, 0, "Incorrect password."},
  };
  for (const Case &c : cases) {
    copy_str(m->np_status, sizeof m->np_status, c.before);
    m->np_list_requested = static_cast<uint8_t>(c.requested);
    np_connection_status(m.get(), c.connected, c.connecting);
    EXPECT_STREQ(m->np_status, c.after) << c.before << " " << c.requested << c.connected << c.connecting;
  }
}

}  // namespace
