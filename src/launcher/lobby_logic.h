// The in-lobby page's rules without drawing: the seat tables built from a snapshot, which
// rows may be dragged and what a drop asks of the netplay layer, the memory-card toggle,
// the BIOS agreement line, incoming seat-swap requests, the match settings read from the
// lobby, and what the chat panel sends. Everything talks to the netplay layer only
// through the game's table and leaves its messages in the netplay status line.
// UI thread only.
#pragma once

#include <stddef.h>

#include <string>

#include "launcher/launcher_model.h"
#include "launcher/vantor_launcher_netplay.h"

// One seat table of the page: the players, or the spectators.
struct LobbySeatTable {
  const NetplayMemberInfo *members = nullptr;
  const uint8_t *taken = nullptr;
  int rows = 0;
  int first_seat = 0;  // seat number of row 0
  bool spectator = false;
  const char *prefix = "P";  // "P" players, "S" spectators
  int SeatOf(int row) const { return first_seat + row; }
  bool Taken(int row) const { return row >= 0 && row < rows && taken[row]; }
};

// The player table and, when the snapshot has spectator seats, the spectator table.
// Returns the number of tables (1 or 2).
int lobby_seat_tables(const LobbySnapshot *snapshot, LobbySeatTable out[2]);
// "P1", "S2", ...: the table's prefix and the 1-based row.
std::string lobby_seat_label(const LobbySeatTable &table, int row);

// Whether a row's grip can be dragged: the row is taken and either the local player hosts
// and move_member exists, or the row is the local player's own and request_seat or
// request_swap exists.
bool lobby_row_draggable(const VantorLauncherCNetplayCallbacks *t, const LobbySnapshot *s,
                         const LobbySeatTable &table, int row);

// A member row (seat number `dragged_seat`) dropped on row `target_row` of `target`.
// Calls move_member, request_swap or request_seat as the rules allow and puts failures
// into np_status. Returns true when a slot was called.
bool lobby_apply_drop(LauncherModel *m, const VantorLauncherCNetplayCallbacks *t, const LobbySnapshot *s,
                      int dragged_seat, const LobbySeatTable &target, int target_row);

// Console B of a linked-consoles lobby: rows 2 up to min(seat_count, 4); true when it is
// empty (seat_count below 3, or none of its rows taken).
int lobby_console_b_end(const LobbySnapshot *s);
bool lobby_console_b_empty(const LobbySnapshot *s);

// Whether the local player's slot-1 memory card can be brought (psx).
bool lobby_own_card_usable(const LauncherModel *m);

// The memory-card toggle of P2's row (psx).
struct LobbyCardToggle {
  bool guests_allowed = true;
  bool in = false;     // capable, has a card and offers it
  bool shown = false;  // in and guests allowed
  bool own = false;    // the local player's row with a capable launcher and a card
  bool clickable = false;
  bool dim_outline = false;  // not capable, or no card while guests are allowed
  std::string tooltip;
};
LobbyCardToggle lobby_card_toggle(const VantorLauncherCNetplayCallbacks *t, const LobbySnapshot *s,
                                  const NetplayMemberInfo &member);
// A click on the toggle: the row's own player offers or withdraws the card, the host
// allows or forbids guests' cards.
void lobby_card_toggle_click(LauncherModel *m, const VantorLauncherCNetplayCallbacks *t, const LobbySnapshot *s,
                             const NetplayMemberInfo &member, const LobbyCardToggle &state);

// The BIOS line of a psx lobby; empty text when none is shown. *green is false for amber.
std::string lobby_bios_line(const LobbySnapshot *s, bool *green);

// Incoming seat-swap requests. The decline window (seconds of the UI clock) outlives the
// dialog; a request inside it is answered 0 at once.
double lobby_swap_decline_until();
void lobby_set_swap_decline_until(double until);
// 0 nothing pending, 1 answered 0 automatically, 2 a request waits for the dialog (name
// and seat filled; name "Another player" when empty).
int lobby_poll_incoming_swap(const VantorLauncherCNetplayCallbacks *t, double now, std::string *name, int *seat);
// The dialog's seat line ("They are in P%d; ..." / "They are watching from S%d; ..."),
// empty for a seat below 0.
std::string lobby_swap_seat_line(const LobbySnapshot *s, int seat);
// "Keep my seat": answers 0 and opens the 30-second decline window.
void lobby_keep_my_seat(const VantorLauncherCNetplayCallbacks *t, double now);

// The match settings of the Lobby Settings dialog read from the lobby: every frame for a
// guest, once for the host until *synced is cleared again.
void lobby_settings_sync(LauncherModel *m, const VantorLauncherCNetplayCallbacks *t, bool is_host, bool *synced);
// The host's edits: clamped (delay 2..20, prediction 2..16), stored and sent.
void lobby_set_input_delay(LauncherModel *m, const VantorLauncherCNetplayCallbacks *t, int frames);
void lobby_set_input_prediction(LauncherModel *m, const VantorLauncherCNetplayCallbacks *t, int frames);

// "ip:port" split at the last ":" (port "7777" when there is none).
void lobby_split_address(const char *address, std::string *ip, std::string *port);
// What the online lobby's "Lobby Server" field shows.
std::string lobby_server_text(const LauncherModel *m, const VantorLauncherCNetplayCallbacks *t);

// A guest's mod plan row: "%s%s%s%s" (version, separator, status, built-in mark).
std::string lobby_mod_detail(const NetplayLobbyMod &mod, int download_state);
// The download arrow's tooltip.
std::string lobby_mod_get_tooltip(const NetplayLobbyMod &mod, bool supported);
// A click on a row's download arrow: result of lobby_mod_download into mods_status.
void lobby_mod_download_click(LauncherModel *m, const VantorLauncherCNetplayCallbacks *t, int index,
                              const NetplayLobbyMod &mod);

// Chat: whether a line is shown (system lines always; others unless their account is
// ignored or blocked, the local player's own lines always).
bool chat_line_visible(const NetplayChatLine &line);
// Enter or Send: trims spaces, restores emoji sprites to their text and sends. Nothing is
// sent for an empty message. A failed send puts `failure_text` into np_status and keeps
// the input; a sent message clears it. Returns true when `send` was called.
bool chat_panel_submit(LauncherModel *m, const ChatPanelIo *io, char *input, size_t input_size,
                       const char *failure_text);
// The lobby chat's io from the table (slots 80..82); false when one of them is missing.
bool lobby_chat_io(const VantorLauncherCNetplayCallbacks *t, ChatPanelIo *io);
