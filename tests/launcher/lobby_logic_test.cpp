// The in-lobby page's rules against an in-process netplay table that records its calls:
// drops on the seat tables, the memory-card toggle, the BIOS line, seat-swap offers, the
// match settings and the chat panel's send (no network, no window).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/emoji.h"
#include "launcher/emoji_text.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_moderation.h"
#include "launcher/lobby_logic.h"
#include "launcher/netplay.h"
#include "model_test_util.h"
#include "ui_test_support.h"

namespace {

// Records what the lobby code asks of the netplay layer. The callbacks reach this object again
// through table.user; those that would change the room or send something append a text such as
// "move 1 3" to calls, while plain queries like input_delay answer from a field and leave no
// record. A test sets the fields, runs a lobby function and compares calls with the texts it
// expects. The lambdas capture nothing, since the table holds plain function pointers, so their
// state has to travel through the user pointer.
struct FakeLobby {
  std::vector<std::string> calls;
  bool host = true;
  int may_spectate = -1;  // -1: slot absent
  // What the four requests return. 0 means accepted; the failure tests use -1 for move_rc and 1
  // for the others.
  int move_rc = 0, seat_rc = 0, swap_rc = 0, send_rc = 0;
  int guest_cards = -1;  // -1: slot absent
  int delay = 5, prediction = 9, manual_delay = 1, manual_prediction = 0, rollback = 1;
  bool swap_pending = false;
  const char *swap_name = "Chen";
  int swap_seat = 2;
  VantorLauncherCNetplayCallbacks table{};

  static FakeLobby *Of(void *u) { return static_cast<FakeLobby *>(u); }
  void Call(const std::string &c) { calls.push_back(c); }
  FakeLobby() {
    // The table points back at this very object, so a FakeLobby must stay where it was built: a
    // copy's callbacks would still record into the original.
    table.user = this;
    table.is_host = [](void *u) { return Of(u)->host ? 1 : 0; };
    table.move_member = [](void *u, int a, int b) {
      Of(u)->Call("move " + std::to_string(a) + " " + std::to_string(b));
      return Of(u)->move_rc;
    };
    table.request_seat = [](void *u, int s) {
      Of(u)->Call("seat " + std::to_string(s));
      return Of(u)->seat_rc;
    };
    table.request_swap = [](void *u, int s) {
      Of(u)->Call("swap " + std::to_string(s));
      return Of(u)->swap_rc;
    };
    table.incoming_swap = [](void *u, char *name, int cap, int *seat) {
      FakeLobby *f = Of(u);
      // With no request pending, name and seat are left untouched, so a caller must not read them
      // after a 0.
      if (!f->swap_pending) return 0;
      // snprintf cuts the name to the caller's buffer and still terminates it.
      std::snprintf(name, static_cast<size_t>(cap), "%s", f->swap_name);
      *seat = f->swap_seat;
      return 1;
    };
    table.answer_swap = [](void *u, int a) { Of(u)->Call("answer " + std::to_string(a)); };
    table.offer_memory_card = [](void *u, int usable, int offer) {
      Of(u)->Call("offer " + std::to_string(usable) + " " + std::to_string(offer));
    };
    table.set_guest_cards_allowed = [](void *u, int on) { Of(u)->Call("guest_cards " + std::to_string(on)); };
    table.input_delay = [](void *u) { return Of(u)->delay; };
    table.input_prediction = [](void *u) { return Of(u)->prediction; };
    table.manual_input_delay = [](void *u) { return Of(u)->manual_delay; };
    table.manual_input_prediction = [](void *u) { return Of(u)->manual_prediction; };
    table.rollback_enabled = [](void *u) { return Of(u)->rollback; };
    table.set_input_delay = [](void *u, int d) { Of(u)->Call("delay " + std::to_string(d)); };
    table.set_input_prediction = [](void *u, int p) { Of(u)->Call("prediction " + std::to_string(p)); };
    table.lobby_chat_send = [](void *u, const char *text) {
      Of(u)->Call(std::string("send ") + text);
      return Of(u)->send_rc;
    };
    // The chat is an empty one, but both slots have to be filled: lobby_chat_io gives no panel
    // when a chat slot is missing.
    table.lobby_chat_count = [](void *) { return 0; };
    table.lobby_chat_get = [](void *, int, NetplayChatLine *) { return 0; };
  }
  void SetMaySpectate(int v) {
    may_spectate = v;
    // A negative value takes the callback out of the table, which is a different case from a
    // callback that answers 0. The unary plus turns the lambda into a function pointer; without it
    // the two branches of the conditional would have no common type.
    table.host_may_spectate = v < 0 ? nullptr : +[](void *u) { return Of(u)->may_spectate; };
  }
  void SetGuestCards(int v) {
    guest_cards = v;
    table.guest_cards_allowed = v < 0 ? nullptr : +[](void *u) { return Of(u)->guest_cards; };
  }
};

NetplayMemberInfo Member(int seat, const char *name, bool host, bool self) {
  NetplayMemberInfo mi = launcher_test::MemberInfo(seat, name);
  mi.is_host = host;
  mi.is_self = self;
  return mi;
}

// Four seats (Ada hosts in P1, Bjorn P2, Chen P3, P4 free) and two spectator seats from
// seat number 8 (Dee in S1, S2 free). `self` names the local player's row.
LobbySnapshot Snapshot(bool host, const char *self, bool host_in_spectators = false) {
  LobbySnapshot s;
  // Zeroing everything first makes each seat open and each capability or BIOS flag unset, so a
  // test only sets the flags it is about.
  std::memset(&s, 0, sizeof s);
  s.seat_count = 4;
  s.spectator_count = 2;
  s.first_spectator_seat = 8;
  s.is_host = host;
  const char *names[3] = {"Ada", "Bjorn", "Chen"};
  for (int i = 0; i < 3; ++i) {
    // host_in_spectators takes the host flag from Ada and gives it to Dee below, so there is one
    // host row either way. The own row is found by name; a self that matches nobody leaves no own
    // row.
    s.seats[i] = Member(i, names[i], i == 0 && !host_in_spectators, std::strcmp(self, names[i]) == 0);
    s.seat_taken[i] = 1;
  }
  s.spectators[0] = Member(8, "Dee", host_in_spectators, std::strcmp(self, "Dee") == 0);
  s.spectator_taken[0] = 1;
  // Counts the three players in the main table; Dee in the spectator seat is not included.
  s.seated = 3;
  return s;
}

// Gives each test its own recording table, model and temporary working folder. The model is
// declared after net and app, so it is destroyed before the table and app info it was initialised
// with.
struct Lobby : launcher_test::TempCwd {
  FakeLobby net;
  VantorLauncherCAppInfo app{};
  std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
  LobbySeatTable tables[2];
  void SetUp() override {
    TempCwd::SetUp();
    ASSERT_TRUE(launcher_test::InitNetplayModel(m.get(), &app, &net.table));
    m->np_status[0] = 0;
    // Whatever the initialisation called is dropped, so a test sees only its own calls.
    net.calls.clear();
  }
  // Performs one drop and returns its whole effect as one string: each recorded call followed by
  // ";", then the status line. A refused move reads "move 1 9;Could not move Bjorn to S2.".
  // dragged is a seat number, while table and row name the target, so Dee is dragged as 8 and
  // table 1, row 1 means seat 9.
  std::string Drop(const LobbySnapshot &s, int dragged, int table, int row) {
    LobbySeatTable t[2];
    // Both tables must exist, because t[table] is read below with either index.
    EXPECT_EQ(lobby_seat_tables(&s, t), 2);
    // Status and calls are cleared for each drop, so one test can make many drops without an
    // earlier message showing up in a later result.
    m->np_status[0] = 0;
    net.calls.clear();
    lobby_apply_drop(m.get(), &net.table, &s, dragged, t[table], row);
    std::string r;
    for (const std::string &c : net.calls) r += c + ";";
    return r + m->np_status;
  }
};

TEST_F(Lobby, SeatTablesAndLabels) {
  LobbySnapshot s = Snapshot(true, "Ada");
  ASSERT_EQ(lobby_seat_tables(&s, tables), 2);
  EXPECT_EQ(tables[0].rows, 4);
  EXPECT_EQ(tables[1].rows, 2);
  // A table row maps to a seat by adding the table's first seat: row 1 of the spectators is 8 + 1
  // = 9. Labels count rows from 1 within their own table, so row 3 reads P4 and the first
  // spectator row S1.
  EXPECT_EQ(tables[1].SeatOf(1), 9);
  EXPECT_EQ(lobby_seat_label(tables[0], 3), "P4");
  EXPECT_EQ(lobby_seat_label(tables[1], 0), "S1");
  // Without spectator seats only one table is reported, and the caller must go by that count
  // rather than read tables[1].
  s.spectator_count = 0;
  EXPECT_EQ(lobby_seat_tables(&s, tables), 1);
}

// Runs the drop rules as a table. Moving somebody else's row is a "move" sent by the host;
// dragging the own row becomes a "seat" request for a free seat or a "swap" request for a taken
// one. A host entering the spectators is the exception: with consent it is sent as a "move". The
// consent rule covers both directions, since Dee swapping with Ada would put the host into seat 8
// just as surely as Ada dropping herself there.
TEST_F(Lobby, DropRules) {
  struct Case {
    const char *what;
    bool host;
    const char *self;
    // -1 removes the host_may_spectate callback, 0 makes it refuse and 1 makes it agree.
    int may_spectate;
    int dragged, table, row;
    const char *expect;
  };
  const Case cases[] = {
      {"host moves a guest to a free seat", true, "Ada", -1, 1, 0, 3, "move 1 3;"},
      {"host moves a guest into the spectators", true, "Ada", -1, 2, 1, 1, "move 2 9;"},
      {"a row dropped on itself", true, "Ada", 1, 1, 0, 1, ""},
      {"a seat no table holds", true, "Ada", 1, 5, 0, 3, ""},
      {"host to a free seat asks for it", true, "Ada", -1, 0, 0, 3, "seat 3;"},
      {"host onto a taken seat asks for a swap", true, "Ada", -1, 0, 0, 2, "swap 2;"},
      {"host into the spectators without the room's consent", true, "Ada", 0, 0, 1, 1,
       "This room cannot run the match with the host in the spectator table."},
      {"host into the spectators with consent moves", true, "Ada", 1, 0, 1, 1, "move 0 9;"},
      {"guest to a free seat", false, "Chen", -1, 2, 0, 3, "seat 3;"},
      {"guest onto a taken seat", false, "Chen", -1, 2, 0, 1, "swap 1;"},
      {"guest moving somebody else", false, "Chen", 1, 1, 0, 3, ""},
      {"spectator onto the host's row without consent", false, "Dee", 0, 8, 0, 0,
       "This room cannot run the match with the host in the spectator table."},
      {"spectator onto the host's row with consent", false, "Dee", 1, 8, 0, 0, "swap 0;"},
      {"spectator onto a guest's row", false, "Dee", -1, 8, 0, 1, "swap 1;"},
  };
  for (const Case &c : cases) {
    // Set again for each case, because the callback slot keeps its state from the case before.
    net.SetMaySpectate(c.may_spectate);
    EXPECT_EQ(Drop(Snapshot(c.host, c.self), c.dragged, c.table, c.row), c.expect) << c.what;
  }
}

// The fake's failures pile up through the test, which works because each drop depends on one
// request only. The recorded call in front of the message shows that the request was really made
// before it failed.
TEST_F(Lobby, DropFailuresReachTheStatusLine) {
  const LobbySnapshot host = Snapshot(true, "Ada"), guest = Snapshot(false, "Chen");
  net.move_rc = -1;
  EXPECT_EQ(Drop(host, 1, 1, 1), "move 1 9;Could not move Bjorn to S2.");
  net.seat_rc = 1;
  EXPECT_EQ(Drop(guest, 2, 0, 3), "seat 3;Could not move to P4 (seat refused by the host).");
  // With no callback nothing is recorded, yet the player reads the same text as after a refusal.
  net.table.request_seat = nullptr;
  EXPECT_EQ(Drop(guest, 2, 0, 3), "Could not move to P4 (seat refused by the host).");
  net.swap_rc = 1;
  EXPECT_EQ(Drop(guest, 2, 0, 1), "swap 1;Could not ask Bjorn to swap seats.");
  // Here a missing callback reads differently from a refusal: a swap that cannot even be asked for
  // is reported as the seat being taken.
  net.table.request_swap = nullptr;
  EXPECT_EQ(Drop(guest, 2, 0, 1), "P2 is taken.");
  // Without move_member the host's drag of another row does nothing.
  net.table.move_member = nullptr;
  EXPECT_EQ(Drop(host, 1, 0, 3), "");
}

TEST_F(Lobby, DraggableRows) {
  const LobbySnapshot host = Snapshot(true, "Ada"), guest = Snapshot(false, "Chen");
  lobby_seat_tables(&host, tables);
  EXPECT_TRUE(lobby_row_draggable(&net.table, &host, tables[0], 1));
  EXPECT_FALSE(lobby_row_draggable(&net.table, &host, tables[0], 3)) << "an open seat";
  // The tables are built again for the guest's snapshot. net.host is still true, so the refusal of
  // Bjorn's row below holds only if the role is taken from the snapshot and not from the table's
  // is_host.
  lobby_seat_tables(&guest, tables);
  EXPECT_FALSE(lobby_row_draggable(&net.table, &guest, tables[0], 1)) << "somebody else's row";
  EXPECT_TRUE(lobby_row_draggable(&net.table, &guest, tables[0], 2));
  // With neither a seat nor a swap to ask for, a guest's drag could lead nowhere, so even the own
  // row stops being draggable.
  net.table.request_seat = nullptr;
  net.table.request_swap = nullptr;
  EXPECT_FALSE(lobby_row_draggable(&net.table, &guest, tables[0], 2));
}

// The second console owns rows 2 and 3, cut to the lobby's size: the end is 3 for three seats and
// stays 4 for six. A taken flag beyond that end must not count.
TEST_F(Lobby, LinkedConsolesB) {
  LobbySnapshot s = Snapshot(true, "Ada");
  s.seat_count = 3;
  EXPECT_EQ(lobby_console_b_end(&s), 3);
  EXPECT_FALSE(lobby_console_b_empty(&s));  // Chen in row 2
  s.seat_taken[2] = 0;
  s.seat_taken[3] = 1;  // row 3 is not part of a three-seat lobby
  EXPECT_TRUE(lobby_console_b_empty(&s));
  // Row 3 is still marked taken from above; with six seats it falls inside the range, so the
  // console is no longer empty.
  s.seat_count = 6;
  EXPECT_EQ(lobby_console_b_end(&s), 4);
  EXPECT_FALSE(lobby_console_b_empty(&s));
  // With two seats the range holds no rows, so the leftover flag of row 3 is ignored again.
  s.seat_count = 2;
  EXPECT_TRUE(lobby_console_b_empty(&s));
}

TEST_F(Lobby, MemoryCardToggle) {
  LobbySnapshot s = Snapshot(true, "Ada");
  // This is a copy of the row. Flags set on p2 do not reach s.seats[1]; the toggle judges the
  // member it is handed.
  NetplayMemberInfo p2 = s.seats[1];
  // Not capable.
  LobbyCardToggle st = lobby_card_toggle(&net.table, &s, p2);
  EXPECT_FALSE(st.shown);
  EXPECT_TRUE(st.dim_outline);
  EXPECT_FALSE(st.clickable);
  EXPECT_EQ(st.tooltip, "Bjorn's launcher cannot bring a memory card (older build).");
  // Capable with a card it has not offered: the host cannot force it.
  p2.memcard_capable = p2.has_slot1_card = 1;
  st = lobby_card_toggle(&net.table, &s, p2);
  EXPECT_FALSE(st.clickable);
  EXPECT_EQ(st.tooltip, "Bjorn has a memory card but has not offered it. Only Bjorn can turn\nthat on.");
  // Offered: shown, and the host may switch guests' cards off.
  p2.offers_card = 1;
  st = lobby_card_toggle(&net.table, &s, p2);
  EXPECT_TRUE(st.shown);
  EXPECT_TRUE(st.clickable);
  EXPECT_NE(st.tooltip.find("\nClick to turn it off."), std::string::npos);
  // A click sends the opposite of what is shown: the card is on, so guests' cards are switched off
  // with 0. The state passed in must be the one just computed for this row.
  lobby_card_toggle_click(m.get(), &net.table, &s, p2, st);
  EXPECT_EQ(net.calls.back(), "guest_cards 0");
  // Guests' cards turned off: the host may allow them again.
  net.SetGuestCards(0);
  st = lobby_card_toggle(&net.table, &s, p2);
  EXPECT_FALSE(st.shown);
  // The offer still stands while the card is not shown, so the toggle stays clickable as the
  // host's way back.
  EXPECT_TRUE(st.clickable);
  EXPECT_NE(st.tooltip.find("\nClick to allow P2's card."), std::string::npos);
  lobby_card_toggle_click(m.get(), &net.table, &s, p2, st);
  EXPECT_EQ(net.calls.back(), "guest_cards 1");
  // The row's own player withdraws the offer; the card is usable when slot 1 is on.
  net.SetGuestCards(-1);
  s = Snapshot(false, "Bjorn");
  // Copied afresh because only the new snapshot marks Bjorn's row as the local player's.
  p2 = s.seats[1];
  p2.memcard_capable = p2.has_slot1_card = p2.offers_card = 1;
  st = lobby_card_toggle(&net.table, &s, p2);
  EXPECT_TRUE(st.own);
  // The click sends two numbers: whether the own card is usable, taken from slot 1 here, and the
  // new offer. An offer that stands is withdrawn, hence "offer 1 0".
  m->settings.memcard_enabled[0] = 1;
  lobby_card_toggle_click(m.get(), &net.table, &s, p2, st);
  EXPECT_EQ(net.calls.back(), "offer 1 0");
  // A card file that was inspected and found invalid cannot be brought.
  std::snprintf(m->settings.memcard_path[0], sizeof m->settings.memcard_path[0], "bad.mcr");
  // Slot 1 is still enabled, so it is the failed inspection that makes the card unusable.
  m->memcard_inspected[0] = 1;
  m->memcard_valid[0] = 0;
  EXPECT_FALSE(lobby_own_card_usable(m.get()));
  // No card on the own row.
  p2.has_slot1_card = p2.offers_card = 0;
  st = lobby_card_toggle(&net.table, &s, p2);
  EXPECT_FALSE(st.clickable);
  EXPECT_TRUE(st.dim_outline);
  // rfind with position 0 can match only at the very start, so this checks the beginning of the
  // tooltip and leaves the rest open.
  EXPECT_EQ(st.tooltip.rfind("No memory card enabled in your slot 1.", 0), 0u);
}

TEST_F(Lobby, BiosLine) {
  const std::string note = "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";
  LobbySnapshot s = Snapshot(true, "Ada");
  bool green = false;
  // The host's BIOS unknown: the open BIOS is chosen.
  EXPECT_EQ(lobby_bios_line(&s, &green), "Host has selected OpenBIOS for this session." + note);
  EXPECT_TRUE(green);
  // Only the three seated players get the retail BIOS. Dee's flags stay 0 and the line still says
  // that all agree, so spectators have no vote.
  for (int i = 0; i < 3; ++i) s.seats[i].bios_known = s.seats[i].has_retail_bios = 1;
  EXPECT_EQ(lobby_bios_line(&s, &green), "All users agree on proprietary BIOS SCPH1001.bin for this session." + note);
  EXPECT_TRUE(green);
  // One seated player without the file is enough to fall back to the open BIOS. Green goes off
  // here, whereas it stayed on when the host's BIOS was unknown.
  s.seats[2].has_retail_bios = 0;
  EXPECT_EQ(lobby_bios_line(&s, &green),
            "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead." + note);
  EXPECT_FALSE(green);
  s.seats[0].is_host = 0;  // the host is not among the seated rows
  EXPECT_EQ(lobby_bios_line(&s, &green), "");
}

TEST_F(Lobby, SwapOfferAndDeclineWindow) {
  // The end of the decline window is kept outside the model and the fixture, so it is reset here
  // and again below to keep tests independent of each other.
  lobby_set_swap_decline_until(0);
  std::string name;
  int seat = -1;
  EXPECT_EQ(lobby_poll_incoming_swap(&net.table, 100, &name, &seat), 0);
  net.swap_pending = true;
  // The poll returns 0 for no request, 1 for a request it declined by itself and 2 for one the
  // player has to answer.
  EXPECT_EQ(lobby_poll_incoming_swap(&net.table, 100, &name, &seat), 2);
  EXPECT_EQ(name, "Chen");
  EXPECT_EQ(seat, 2);
  // Keeping the seat at time 100 answers the request with 0 and opens a window until 130: a poll
  // at 129.5 still declines by itself, one at 130.5 asks again.
  lobby_keep_my_seat(&net.table, 100);
  EXPECT_EQ(net.calls.back(), "answer 0");
  net.calls.clear();
  // Within 30 seconds the next request is declined without a dialog.
  EXPECT_EQ(lobby_poll_incoming_swap(&net.table, 129.5, &name, &seat), 1);
  // Comparing the whole list shows that exactly one answer went out.
  EXPECT_EQ(net.calls, std::vector<std::string>{"answer 0"});
  net.swap_name = "";
  EXPECT_EQ(lobby_poll_incoming_swap(&net.table, 130.5, &name, &seat), 2);
  EXPECT_EQ(name, "Another player");
  lobby_set_swap_decline_until(0);
  // The dialog's seat line.
  const LobbySnapshot s = Snapshot(false, "Chen");
  EXPECT_EQ(lobby_swap_seat_line(&s, 1), "They are in P2; you would move there.");
  // Seat 9 is row 1 of the spectators, 9 - 8, and so reads S2. The wording changes too, because a
  // swap with a spectator costs the player the seat in the match.
  EXPECT_EQ(lobby_swap_seat_line(&s, 9),
            "They are watching from S2; you would move there and they would take your seat.");
  EXPECT_EQ(lobby_swap_seat_line(&s, -1), "");
}

TEST_F(Lobby, MatchSettingsSync) {
  bool synced = false;
  // A guest follows the host every frame.
  lobby_settings_sync(m.get(), &net.table, false, &synced);
  EXPECT_EQ(m->np_input_delay, 5);
  EXPECT_EQ(m->np_input_prediction, 9);
  EXPECT_EQ(m->np_lobby_manual_delay, 1);
  // Values from the table are brought into range on the way in: 40 becomes 20 and 1 becomes 2.
  net.delay = 40;
  net.prediction = 1;
  lobby_settings_sync(m.get(), &net.table, false, &synced);
  EXPECT_EQ(m->np_input_delay, 20);
  EXPECT_EQ(m->np_input_prediction, 2);
  // The host reads once until the flag is cleared.
  synced = false;
  net.delay = 7;
  // The first call copies the values and sets synced. The later change to 9 is then ignored, so a
  // host's own edits are not overwritten on the next frame.
  lobby_settings_sync(m.get(), &net.table, true, &synced);
  EXPECT_EQ(m->np_input_delay, 7);
  net.delay = 9;
  lobby_settings_sync(m.get(), &net.table, true, &synced);
  EXPECT_EQ(m->np_input_delay, 7);
  // A LAN lobby clears the manual flags.
  m->np_lan_session = 1;
  // Cleared so that the values are read again; the table still reports manual delay as 1, and it
  // is the LAN session that turns it into 0.
  synced = false;
  lobby_settings_sync(m.get(), &net.table, true, &synced);
  EXPECT_EQ(m->np_lobby_manual_delay, 0);
  // The host typing 25 stores and sends 20; prediction 1 becomes 2.
  net.calls.clear();
  // The range is applied before storing and sending, so the model and the other players get the
  // same number.
  lobby_set_input_delay(m.get(), &net.table, 25);
  lobby_set_input_prediction(m.get(), &net.table, 1);
  EXPECT_EQ(m->np_input_delay, 20);
  EXPECT_EQ(net.calls, (std::vector<std::string>{"delay 20", "prediction 2"}));
}

TEST_F(Lobby, RoomTexts) {
  std::string ip, port;
  lobby_split_address("192.168.1.20:7781", &ip, &port);
  EXPECT_EQ(ip + "|" + port, "192.168.1.20|7781");
  // An address without a port gets 7777.
  lobby_split_address("10.0.0.2", &ip, &port);
  EXPECT_EQ(ip + "|" + port, "10.0.0.2|7777");
  lobby_split_address("::1:9000", &ip, &port);  // split at the last ":"
  EXPECT_EQ(ip + "|" + port, "::1|9000");
  m->np_server_url[0] = 0;
  EXPECT_EQ(lobby_server_text(m.get(), &net.table), "lobby server");
  std::snprintf(m->np_server_url, sizeof m->np_server_url, "wss://model");
  EXPECT_EQ(lobby_server_text(m.get(), &net.table), "wss://model");
  // The table's address wins over the one in the model, which itself comes before the generic
  // text.
  net.table.default_server_url = [](void *) { return "wss://table"; };
  EXPECT_EQ(lobby_server_text(m.get(), &net.table), "wss://table");
}

TEST_F(Lobby, ModPlanTexts) {
  NetplayLobbyMod mod;
  std::memset(&mod, 0, sizeof mod);
  std::snprintf(mod.title, sizeof mod.title, "Widescreen");
  std::snprintf(mod.version, sizeof mod.version, "1.2");
  // The second argument is the download state and matters only while the mod is not installed:
  // with installed set, the same -1 no longer appears in the text.
  EXPECT_EQ(lobby_mod_detail(mod, -1), "1.2  \xE2\x80\x94 not installed");
  EXPECT_EQ(lobby_mod_detail(mod, -2), "1.2  \xE2\x80\x94 download failed");
  mod.installed = 1;
  mod.built_in = 1;
  EXPECT_EQ(lobby_mod_detail(mod, -1), "1.2  [built-in]");
  EXPECT_EQ(lobby_mod_get_tooltip(mod, true),
            "Get Widescreen 1.2 from the host again (replaces your copy \xE2\x80\x94 use this if the mod is not "
            "working)");
  EXPECT_EQ(lobby_mod_get_tooltip(mod, false), "Widescreen 1.2 cannot be downloaded from the host in this build");
  // Static, because a lambda that becomes a plain function pointer cannot capture a local
  // variable.
  static int rc = 0;
  net.table.lobby_mod_download = [](void *, int) { return rc; };
  rc = -2;
  lobby_mod_download_click(m.get(), &net.table, 0, mod);
  EXPECT_STREQ(m->mods_status, "Already downloading \xE2\x80\x94 let it finish, then get Widescreen.");
  rc = -1;
  lobby_mod_download_click(m.get(), &net.table, 0, mod);
  EXPECT_STREQ(m->mods_status, "Could not start the download for Widescreen.");
  rc = 0;
  // A download that starts also removes the message left by the failed click before it.
  lobby_mod_download_click(m.get(), &net.table, 0, mod);
  EXPECT_STREQ(m->mods_status, "");
}

TEST_F(Lobby, ChatLinesOfIgnoredAccountsAreHiddenExceptOwn) {
  // The moderation list is shared by the whole process; it is loaded from the test's own folder
  // and unloaded at the end so that no entry reaches another test.
  vantor_moderation_load(".");
  vantor_moderation_set("acct-troll", "Troll", 1);
  vantor_moderation_set("acct-spam", "Spam", 2);
  NetplayChatLine line;
  std::memset(&line, 0, sizeof line);
  std::snprintf(line.account_id, sizeof line.account_id, "acct-troll");
  EXPECT_FALSE(chat_line_visible(line));
  line.is_self = 1;
  EXPECT_TRUE(chat_line_visible(line));
  // Has to go back to 0, since an own line is visible whatever the list says and would hide the
  // result for the blocked account.
  line.is_self = 0;
  std::snprintf(line.account_id, sizeof line.account_id, "acct-spam");
  EXPECT_FALSE(chat_line_visible(line)) << "blocked counts as ignored";
  line.is_system = 1;
  EXPECT_TRUE(chat_line_visible(line));
  std::snprintf(line.account_id, sizeof line.account_id, "acct-friend");
  line.is_system = 0;
  EXPECT_TRUE(chat_line_visible(line));
  vantor_moderation_unload();
}

// A 26 x 26-cell sheet of 2 x 2-pixel cells with Japan's cell (row J, column P) filled.
// A 52 x 52 flag sheet (2 x 2 cells) with only the JP cell filled.
std::vector<uint8_t> SheetWithJapan() {
  const int w = 52, h = 52;
  std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4, 0);
  // The first letter picks the row and the second the column: J is index 9, so y runs over 18 and
  // 19; P is index 15, so x runs over 30 and 31.
  for (int y = ('J' - 'A') * 2; y < ('J' - 'A') * 2 + 2; ++y)
    for (int x = ('P' - 'A') * 2; x < ('P' - 'A') * 2 + 2; ++x) {
      unsigned char *p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = 200;
      // Alpha makes the cell count as filled; the other cells stay fully transparent, and the
      // loader is expected to find one flag.
      p[3] = 255;
    }
  return launcher_test::EncodePng(w, h, rgba);
}

TEST_F(Lobby, ChatSubmitTrimsRestoresAndKeepsFailedInput) {
  ChatPanelIo io;
  ASSERT_TRUE(lobby_chat_io(&net.table, &io));
  char input[256];
  std::snprintf(input, sizeof input, "    ");
  EXPECT_FALSE(chat_panel_submit(m.get(), &io, input, sizeof input, "Chat is not available in this room."));
  EXPECT_STREQ(input, "    ") << "a message of only spaces stays in the input";
  EXPECT_TRUE(net.calls.empty());
  // A flag shown as a sprite goes out as its two regional indicators.
  emoji_reset();
  const std::vector<uint8_t> sheet = SheetWithJapan();
  // The sheet must be loaded before emoji_display runs, or there would be no sprite to put in the
  // flag's place.
  ASSERT_EQ(vantor_emoji_flags_load_memory(sheet.data(), sheet.size()), 1);
  emoji_set_font_size(16);
  const char *flag = "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5";
  emoji_display((std::string("  gg ") + flag + "  ").c_str(), input, sizeof input);
  // Guards the send check below: if the flag had stayed plain text, it would go out correctly even
  // without being restored.
  ASSERT_NE(std::string(input).find("\xF3\xB0\x80\x80"), std::string::npos) << "the flag became sprite 0";
  net.send_rc = 1;
  // True means that a message was handed to the callback, not that it was accepted. The refusal
  // shows only in the status line and in the input being kept for another try.
  EXPECT_TRUE(chat_panel_submit(m.get(), &io, input, sizeof input, "Chat is not available in this room."));
  EXPECT_EQ(net.calls.back(), std::string("send gg ") + flag);
  EXPECT_STREQ(m->np_status, "Chat is not available in this room.");
  EXPECT_NE(input[0], 0) << "a failed send keeps the input";
  net.send_rc = 0;
  // Sends the kept text a second time; only this success empties the input.
  EXPECT_TRUE(chat_panel_submit(m.get(), &io, input, sizeof input, "x"));
  EXPECT_STREQ(input, "");
  // Sprites are process-wide too and would change how later tests display flags.
  emoji_reset();
  // Any of the three chat slots missing: no chat panel.
  net.table.lobby_chat_get = nullptr;
  EXPECT_FALSE(lobby_chat_io(&net.table, &io));
}

}  // namespace
