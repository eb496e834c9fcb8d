// What the netplay pages and dialogs do when a button is pressed: host, join, join direct,
// automatch, the player name, the network settings, the report and the host's PLAY. Every
// action talks to the netplay layer only through the game's VantorLauncherCNetplayCallbacks
// table, does nothing while netplay is off, and leaves its refusals as one line of text
// in the model (np_status, player_name_error, lobby_name_error, report_status) or in the
// caller's status buffer. UI thread only.
//
// Secrets: lobby passwords are handed to the table and never logged or written to a file.
#pragma once

#include <stddef.h>

#include "launcher/launcher_model.h"
#include "launcher/vantor_launcher_netplay.h"

extern "C" {

// ---- Pure rules ---------------------------------------------------------------------------

// Input delay chosen at the host's PLAY from the highest member latency (ms).
int np_auto_input_delay(int max_latency_ms, int rollback);
// Prediction window that goes with a delay (rollback on): 6 below 3, else delay + 4; at most 16.
int np_auto_input_prediction(int delay);
// A port text the host and join dialogs accept: digits only, value 1..65535.
int np_port_text_valid(const char *text);
// A host address "Create Lobby" accepts: non-empty, not "Unavailable" nor "Detecting...".
int np_host_ip_usable(const char *ip);
// "%s's Lobby" for a name, cut to 95 characters.
void np_default_lobby_name(const char *name, char *out, size_t capacity);
// The game's player count clamped to 2..8 (2 when the count is 0 or less).
int np_game_players(const LauncherModel *model);
// The automatch button label: "⚡ Queued m:ss" while queued, else "⚡ Automatch" (the two
// words translated).
void np_automatch_label(int queued, int seconds, char *out, size_t capacity);

// Report reasons: wire code and label; the index is report_reason (0..6).
enum { NP_REPORT_REASON_COUNT = 7 };
const char *np_report_reason_code(int index);
const char *np_report_reason_label(int index);

// ---- Sign-in ------------------------------------------------------------------------------

// The signed-in account's display name (at most 63 bytes) when signin_state reports 2 and
// account_name gives a non-empty text; 0 (out emptied) otherwise.
int np_signed_in_name(const LauncherModel *model, char *out, size_t capacity);

// ---- Lobby browser ------------------------------------------------------------------------

// Sends the blocked-account list (set_blocked_accounts) once per connection and again
// whenever it changes; forgets the sent mark while not connected.
void np_push_blocks(LauncherModel *model, int connected);
// Forgets what np_push_blocks sent (tests).
void np_push_blocks_reset(void);
// The status line follows the connection: a "Connecting" line is cleared once connected,
// and becomes "Could not reach lobby server." when the layer is neither connected nor
// connecting after the list was asked for.
void np_connection_status(LauncherModel *model, int connected, int connecting);

// ---- Browser footer -----------------------------------------------------------------------

// "Refresh": connect when needed, ask for the list, drop the selection.
void np_refresh(LauncherModel *model);
// "Network Settings": the current server URL from the table, then the dialog opens.
void np_open_network_settings(LauncherModel *model);
// "Host Lobby": checks the disc and the player name, primes the connection for an online
// lobby, refreshes the host address and opens the host dialog.
void np_host_action(LauncherModel *model);
// The automatch button: leave when queued, else the queue choice (more than one queue),
// else join the default queue.
void np_automatch_press(LauncherModel *model);

// ---- In-lobby footer ----------------------------------------------------------------------

// The host's PLAY: rollback, the input delay and prediction chosen from the members'
// latency (unless set by hand), the mods-ready flag, then start_match.
void np_host_play(LauncherModel *model);
// "Leave Lobby".
void np_leave_lobby(LauncherModel *model);

// ---- Dialogs ------------------------------------------------------------------------------

// "Player Name": Save returns 1 when the dialog closes; Cancel always closes.
int np_player_name_save(LauncherModel *model);
void np_player_name_cancel(LauncherModel *model);
// "Network Settings".
void np_network_settings_save(LauncherModel *model);
void np_network_settings_cancel(LauncherModel *model);
// "Create Lobby" of the host dialog; `status` is the dialog's error line. Returns 1 when
// the lobby was created (the dialog closes).
int np_host_create(LauncherModel *model, char *status, size_t capacity);
// "Join" of the password dialog and "Join Direct": 1 when joined (the dialog closes).
int np_join_with_password(LauncherModel *model);
int np_join_direct(LauncherModel *model);
// A queue of the automatch dialog was chosen (the dialog closes either way).
void np_automatch_choose(LauncherModel *model, const AutomatchQueueInfo *queue);
// "Send Report": 1 when sent (the dialog closes).
int np_report_send(LauncherModel *model);

}  // extern "C"

// Port probes of the host dialog; tests install their own (null restores the real ones).
typedef int (*NpPortAvailableFn)(int port);
typedef int (*NpFindFreePortFn)(int start, int tries);
void np_set_port_probes(NpPortAvailableFn available, NpFindFreePortFn find_free);
