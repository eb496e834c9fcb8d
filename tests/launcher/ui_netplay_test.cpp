// The netplay pages in a real window (Xvfb), driven by scripts through a host whose app
// info offers netplay with a fake table that prints every call it receives (no network
// connection is made; only the host dialog's free-port probe binds a local UDP port for a
// moment, as the guest bind does). Screenshots of the mode, sign-in and browser pages, the
// host, join, join-direct, automatch and player-name dialogs and the in-lobby footer go to
// the test output folder and are checked for size, variety and a colour where it shows
// something; the printed calls are checked for the right slots and arguments.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model_test_util.h"
#include "ui_test_support.h"

namespace {

using namespace launcher_test;  // the window fixture, screenshots and child processes

class NetplayUi : public launcher_test::XvfbTest {
 protected:
  ChildResult Run(const std::string &script, std::vector<std::string> extra = {}) const {
    ChildResult r = RunChild(KV_LAUNCHER_NETPLAY_HOST, {}, WindowEnv(script, extra));
    EXPECT_TRUE(WIFEXITED(r.status)) << r.out;
    return r;
  }
};

// The "np:" lines the fake table printed, in order.
std::vector<std::string> Calls(const std::string &out) {
  std::vector<std::string> calls;
  size_t pos = 0;
  while ((pos = out.find("np: ", pos)) != std::string::npos) {
    const size_t end = out.find('\n', pos);
    calls.push_back(out.substr(pos + 4, end - pos - 4));
    pos = end;
  }
  return calls;
}

bool Has(const std::vector<std::string> &calls, const std::string &call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// The calls after the first one that equals `marker`.
std::vector<std::string> After(const std::vector<std::string> &calls, const std::string &marker) {
  auto it = std::find(calls.begin(), calls.end(), marker);
  return it == calls.end() ? std::vector<std::string>{} : std::vector<std::string>(it + 1, calls.end());
}

enum class Hue { Green, Red, Purple, Light, Grey, Amber };
// (Green and amber here accept a little more than launcher_test::IsGreen / IsAmber.)
bool IsHue(const unsigned char *c, Hue hue) {
  const int r = c[0], g = c[1], b = c[2];
  switch (hue) {
    case Hue::Green: return g > 140 && g > r + 50 && g > b + 20;
    case Hue::Red: return r > 150 && r > g + 80 && r > b + 60;
    case Hue::Purple: return b > 150 && r > 90 && b > g + 60;
    case Hue::Light: return r > 170 && g > 170 && b > 170;
    case Hue::Grey: return r > 100 && g > 100 && b > 110;
    case Hue::Amber: return r > 180 && g > 110 && b < 110 && r > b + 90;
  }
  return false;
}
int Count(const Picture &p, int x0, int y0, int x1, int y1, Hue hue) {
  return launcher_test::CountIf(p, x0, y0, x1, y1, [hue](const unsigned char *c) { return IsHue(c, hue); });
}

// Mode page -> online card -> sign-in page (sign-in offered, signed out) -> "Sign in with
// Discord" calls begin_signin; "Back" returns to the mode page; the LAN card opens the
// browser in LAN scope, whose footer offers "Join Direct".
TEST_F(NetplayUi, ModeAndSignInPages) {
  const std::string mode = Shot("ui_netplay_mode.png"), signin = Shot("ui_netplay_signin.png"),
                    back = Shot("ui_netplay_mode_back.png"), lan = Shot("ui_netplay_browser_lan.png");
  const ChildResult r = Run("wait:3;view:netplay_mode;wait:3;shot:" + mode + ";click:677,282;wait:3;shot:" + signin +
                                ";click:143,280;wait:2;click:83,353;wait:3;shot:" + back +
                                ";click:233,282;wait:4;shot:" + lan + ";quit",
                            {"KV_NP_SIGNIN=signed_out"});
  const std::vector<std::string> calls = Calls(r.out);
  ASSERT_FALSE(calls.empty()) << r.out;
  EXPECT_EQ(calls.front(), "begin_signin") << r.out;  // nothing else before the browser
  EXPECT_TRUE(Has(calls, "set_browse_scope 1")) << r.out;
  EXPECT_FALSE(Has(calls, "set_browse_scope 2")) << r.out;
  EXPECT_NE(r.out.find("result=1 active=0"), std::string::npos) << r.out;
  const Picture m = Load(mode), s = Load(signin), b = Load(back), l = Load(lan);
  ExpectPage(m, "mode");
  ExpectPage(s, "sign-in");
  ExpectPage(b, "mode after back");
  ExpectPage(l, "browser (LAN)");
  // Both cards' titles are drawn (light text at their top left).
  EXPECT_GT(Count(m, 40, 225, 160, 247, Hue::Light), 30);
  EXPECT_GT(Count(m, 484, 225, 600, 247, Hue::Light), 30);
  // The sign-in page has its heading where the mode page has cards: the pages differ there.
  EXPECT_LT(Count(s, 484, 225, 600, 247, Hue::Light), 10);
  EXPECT_GT(Count(s, 30, 265, 260, 296, Hue::Light), 30);  // "Sign in with Discord"
  EXPECT_GT(Count(b, 484, 225, 600, 247, Hue::Light), 30);  // back on the mode page
  // LAN browser: the list takes the whole width (lobby names, no players panel) and the
  // footer's right button is "Join Direct" (not the purple automatch button).
  EXPECT_GT(Count(l, 880, 175, 1050, 300, Hue::Light), 30);
  EXPECT_LT(Count(l, 890, 800, 1070, 836, Hue::Purple), 50);
}

// Online browser with players panel and server chat; "Host Lobby" opens the host dialog,
// "Create Lobby" calls host_lobby with the address and port read from the network settings
// file; in the lobby the host's PLAY picks the input delay from the guest's latency
// (130 ms with rollback: 7 frames, prediction 11) and starts the match.
TEST_F(NetplayUi, HostLobbyAndPlayChoosesTheInputDelay) {
  ASSERT_EQ(mkdir(Path("saves").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("saves/netplay").c_str(), 0755), 0);
  launcher_test::WriteText(Path("saves/netplay/network settings"),
                           "lobby_url=wss://mine.invalid/x\r\npreferred_ip=10.0.0.5\npreferred_port=47777\n");
  const std::string browser = Shot("ui_netplay_browser.png"), host = Shot("ui_netplay_host.png"),
                    lobby = Shot("ui_netplay_lobby_host.png");
  const ChildResult r = Run("wait:3;view:netplay_mode;wait:3;click:677,282;wait:5;shot:" + browser +
                                ";click:118,818;wait:4;shot:" + host + ";click:545,593;wait:4;shot:" + lobby +
                                ";click:970,818;wait:4;quit",
                            {"KV_NP_LATENCY=130"});
  const std::vector<std::string> calls = Calls(r.out);
  ASSERT_FALSE(calls.empty()) << r.out;
  EXPECT_EQ(calls.front(), "set_server_url wss://mine.invalid/x") << r.out;
  EXPECT_TRUE(Has(calls, "set_browse_scope 2")) << r.out;
  // The create: match settings first, then the lobby on the saved address and port (or
  // the next free one, should another process hold it right now).
  std::string hosted;
  for (const std::string &c : calls)
    if (c.rfind("host_lobby ", 0) == 0) hosted = c;
  EXPECT_EQ(hosted.rfind("host_lobby name=Tester's Lobby endpoint=10.0.0.5:477", 0), 0u) << r.out;
  EXPECT_NE(hosted.find(" password_len=0 lan=0 max=2"), std::string::npos) << hosted;
  const std::vector<std::string> at_play = After(calls, hosted);
  EXPECT_EQ(at_play, (std::vector<std::string>{"set_rollback_enabled 1", "set_input_delay 7",
                                               "set_input_prediction 11", "set_mods_ready 1", "start_match",
                                               "match_start_ack"}))
      << r.out;
  EXPECT_NE(r.out.find("result=0 active=1 seat=0 name=Tester"), std::string::npos) << r.out;
  // The file keeps the address and the port the lobby runs on, and no password.
  const std::string file = launcher_test::ReadText(Path("saves/netplay/network settings"));
  EXPECT_EQ(file.rfind("lobby_url=wss://mine.invalid/x\npreferred_ip=10.0.0.5\npreferred_port=477", 0), 0u) << file;

  const Picture b = Load(browser), h = Load(host), l = Load(lobby);
  ExpectPage(b, "browser");
  ExpectPage(h, "host dialog");
  ExpectPage(l, "in-lobby (host)");
  EXPECT_GT(Count(b, 975, 200, 1045, 222, Hue::Green), 10) << "\"Hosting\" in the players panel";
  EXPECT_GT(Count(b, 30, 800, 210, 836, Hue::Purple), 500) << "the Host Lobby button";
  EXPECT_GT(Count(b, 60, 610, 400, 660, Hue::Light), 50) << "server chat lines";
  EXPECT_GT(Count(l, 26, 798, 172, 840, Hue::Red), 1500) << "the red Leave Lobby button";
  EXPECT_GT(Count(l, 870, 800, 1070, 836, Hue::Purple), 1000) << "the host's PLAY";
}

// Join from the list, leave, then the locked lobby asks for its password; the name prompt
// of a player without a name; Join Direct in LAN scope; the automatch queue choice.
TEST_F(NetplayUi, JoinDialogsCallTheirSlots) {
  const std::string guest = Shot("ui_netplay_lobby_guest.png"), join = Shot("ui_netplay_join.png");
  ChildResult r = Run("wait:3;view:netplay;wait:4;click:691,220;wait:4;shot:" + guest +
                      ";click:99,818;wait:4;click:691,252;wait:4;click:515,436;wait:2;text:s3cret;wait:2;shot:" +
                      join + ";click:551,478;wait:4;quit");
  std::vector<std::string> calls = Calls(r.out);
  const std::vector<std::string> joined = After(calls, "set_browse_scope 2");
  ASSERT_GE(joined.size(), 5u) << r.out;
  EXPECT_EQ(joined[0], "join_lobby target=srv-lobby-1 password_len=0 bind_ok=1");
  EXPECT_EQ(joined[1], "leave_lobby");
  EXPECT_EQ(joined.back(), "join_lobby target=srv-lobby-2 password_len=6 bind_ok=1") << r.out;
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
  const Picture g = Load(guest), j = Load(join);
  ExpectPage(g, "in-lobby (guest)");
  ExpectPage(j, "join dialog");
  EXPECT_GT(Count(g, 26, 798, 172, 840, Hue::Red), 1500) << "Leave Lobby";
  EXPECT_LT(Count(g, 870, 800, 1070, 836, Hue::Purple), 50) << "a guest has no PLAY";
  EXPECT_GT(Count(j, 360, 425, 520, 447, Hue::Light), 5) << "the masked password";

  // No player name: the browser asks; the typed name is sent when saved.
  const std::string name = Shot("ui_netplay_name.png"), direct = Shot("ui_netplay_join_direct.png");
  r = Run("wait:3;view:netplay_mode;wait:3;click:233,282;wait:4;text:Mayor Zed;wait:2;shot:" + name +
              ";click:585,491;wait:3;click:980,818;wait:4;shot:" + direct + ";click:515,578;wait:4;quit",
          {"KV_NP_NAME="});
  calls = Calls(r.out);
  EXPECT_TRUE(Has(calls, "set_player_name Mayor Zed")) << r.out;
  EXPECT_EQ(calls.back(), "join_lobby target=lan:127.0.0.1:7777 password_len=0 bind_ok=1") << r.out;
  ExpectPage(Load(name), "player name dialog");
  ExpectPage(Load(direct), "join direct dialog");

  // Automatch with two queues: the button opens the choice, the first queue is joined.
  const std::string automatch = Shot("ui_netplay_automatch.png"), queued = Shot("ui_netplay_queued.png");
  r = Run("wait:3;view:netplay;wait:4;click:980,818;wait:4;shot:" + automatch + ";click:495,407;wait:4;shot:" +
              queued + ";click:980,818;wait:3;quit",
          {"KV_NP_AUTOMATCH=1"});
  calls = Calls(r.out);
  const std::vector<std::string> am = After(calls, "set_browse_scope 2");
  EXPECT_EQ(am, (std::vector<std::string>{"automatch_join [ranked-1v1]", "automatch_leave"})) << r.out;
  ExpectPage(Load(automatch), "automatch dialog");
  const Picture q = Load(queued);
  ExpectPage(q, "queued");
  EXPECT_GT(Count(q, 930, 846, 1040, 866, Hue::Grey), 20) << "\"3 waiting\" under the button";
  EXPECT_GT(Count(q, 1020, 200, 1032, 222, Hue::Green), 0) << "no scroll bar: the panel keeps its place";
}

// "Match found" opens by itself while a match is offered: Accept answers 1 and the dialog
// waits for the opponent; Decline answers 0 and the dialog closes as the offer ends.
// "Network Settings" saves the URL, writes the file and asks for the list again.
TEST_F(NetplayUi, MatchFoundAndNetworkSettings) {
  const std::string offer = Shot("ui_netplay_match_found.png"), waiting = Shot("ui_netplay_match_waiting.png");
  ChildResult r = Run("wait:3;view:netplay;wait:4;shot:" + offer + ";click:399,509;wait:3;shot:" + waiting + ";quit",
                      {"KV_NP_OFFER=1"});
  std::vector<std::string> calls = Calls(r.out);
  EXPECT_EQ(After(calls, "set_browse_scope 2"), std::vector<std::string>{"automatch_answer 1"}) << r.out;
  const Picture o = Load(offer), w = Load(waiting);
  ExpectPage(o, "match found");
  ExpectPage(w, "match accepted");
  EXPECT_GT(Count(o, 328, 464, 470, 488, Hue::Amber), 30) << "auto-decline below 6 s is amber";
  EXPECT_GT(Count(w, 320, 460, 780, 500, Hue::Purple), 30) << "waiting for the opponent, in the caption colour";

  const std::string closed = Shot("ui_netplay_match_declined.png");
  r = Run("wait:3;view:netplay;wait:4;click:555,509;wait:3;shot:" + closed + ";quit", {"KV_NP_OFFER=1"});
  calls = Calls(r.out);
  EXPECT_EQ(After(calls, "set_browse_scope 2"), std::vector<std::string>{"automatch_answer 0"}) << r.out;
  const Picture c = Load(closed);
  ExpectPage(c, "match declined");
  EXPECT_EQ(Count(c, 300, 300, 800, 580, Hue::Amber), 0) << "the dialog closed with the offer";
  EXPECT_GT(Count(c, 60, 210, 240, 295, Hue::Light), 100) << "the lobby list is no longer dimmed";

  const std::string settings = Shot("ui_netplay_network_settings.png");
  r = Run("wait:3;view:netplay;wait:4;click:308,818;wait:3;shot:" + settings + ";click:525,491;wait:3;quit");
  calls = Calls(r.out);
  EXPECT_EQ(After(calls, "set_browse_scope 2"),
            (std::vector<std::string>{"set_server_url wss://lobby.test.invalid/civora", "set_player_name Tester",
                                      "request_lobby_list"}))
      << r.out;
  const std::string file = launcher_test::ReadText(Path("saves/netplay/network settings"));
  EXPECT_EQ(file.rfind("lobby_url=wss://lobby.test.invalid/civora\npreferred_ip=192.168.7.20\npreferred_port=7777\n", 0),
            0u)
      << file;
  ExpectPage(Load(settings), "network settings dialog");
}

// The players panel needs a body 880 wide (window 928); below a body of 708 the footer's
// actions move into the "Actions" menu, whose "Refresh" asks for the list again.
TEST_F(NetplayUi, BrowserLayoutFollowsTheWidth) {
  const std::string narrow = Shot("ui_netplay_browser_879.png"), wide = Shot("ui_netplay_browser_880.png"),
                    menu = Shot("ui_netplay_browser_actions.png");
  const ChildResult r = Run("wait:3;view:netplay;size:927x880;wait:5;shot:" + narrow + ";size:928x880;wait:5;shot:" +
                            wide + ";size:740x880;wait:5;click:104,818;wait:3;shot:" + menu +
                            ";click:154,746;wait:3;quit");
  const std::vector<std::string> calls = Calls(r.out);
  EXPECT_EQ(After(calls, "set_browse_scope 2"),
            (std::vector<std::string>{"set_player_name Tester", "request_lobby_list"}))
      << r.out;
  const Picture n = Load(narrow), w = Load(wide), a = Load(menu);
  ASSERT_EQ(n.w, 927);
  ASSERT_EQ(w.w, 928);
  ASSERT_EQ(a.w, 740);
  EXPECT_LT(Count(n, 628, 148, 750, 164, Hue::Purple), 10) << "no players panel at a body of 879";
  EXPECT_GT(Count(w, 628, 148, 750, 164, Hue::Purple), 30) << "\"PLAYERS ONLINE\" at a body of 880";
  EXPECT_GT(Count(w, 800, 200, 870, 222, Hue::Green), 10) << "\"Hosting\"";
  EXPECT_LT(Count(a, 30, 800, 100, 836, Hue::Purple), 50) << "no Host Lobby button in the narrow footer";
  EXPECT_GT(Count(a, 120, 685, 330, 760, Hue::Light), 100) << "the actions menu";
}

// Signed in: the mode page names the account in green, the online card goes straight to
// the browser, the header's name button opens the name dialog with the account and Save
// sends the display name. A failed sign-in is reported in amber with the layer's text.
TEST_F(NetplayUi, SignedInAndFailedSignIn) {
  const std::string mode = Shot("ui_netplay_mode_signed_in.png"), name = Shot("ui_netplay_name_signed_in.png");
  ChildResult r = Run("wait:3;view:netplay_mode;wait:3;shot:" + mode + ";click:677,282;wait:4;click:874,47;wait:3;shot:" +
                          name + ";click:585,537;wait:3;quit",
                      {"KV_NP_SIGNIN=2"});
  std::vector<std::string> calls = Calls(r.out);
  ASSERT_FALSE(calls.empty()) << r.out;
  EXPECT_FALSE(Has(calls, "begin_signin")) << r.out;
  EXPECT_EQ(calls.back(), "set_player_name Discord Dana") << r.out;
  const Picture m = Load(mode), n = Load(name);
  ExpectPage(m, "mode (signed in)");
  ExpectPage(n, "name dialog (signed in)");
  EXPECT_GT(Count(m, 24, 390, 300, 425, Hue::Green), 30) << "the account name in green";
  EXPECT_GT(Count(n, 470, 358, 600, 382, Hue::Green), 30) << "\"Signed in as\" the account";

  const std::string failed = Shot("ui_netplay_mode_failed.png");
  r = Run("wait:3;view:netplay_mode;wait:3;shot:" + failed + ";quit", {"KV_NP_SIGNIN=3"});
  const Picture f = Load(failed);
  ExpectPage(f, "mode (sign-in failed)");
  EXPECT_GT(Count(f, 24, 405, 300, 428, Hue::Amber), 30) << "\"Not signed in\" in amber";
  EXPECT_EQ(Count(f, 24, 390, 300, 425, Hue::Green), 0);
}

// The server chat sends the typed line without its outer spaces; a line of spaces only is
// not sent.
TEST_F(NetplayUi, ServerChatSendsTrimmedLines) {
  const ChildResult r = Run("wait:3;view:netplay;wait:4;click:500,719;wait:2;text:   ;wait:1;key:Return;wait:2;"
                            "click:500,719;wait:2;text:  hi all  ;wait:1;key:Return;wait:3;quit");
  const std::vector<std::string> calls = Calls(r.out);
  EXPECT_EQ(After(calls, "set_browse_scope 2"), std::vector<std::string>{"server_chat_send hi all"}) << r.out;
}

}  // namespace
