// Helpers every netplay page shares, and the network settings file. They talk to the
// netplay layer only through the game's VantorLauncherCNetplayCallbacks table and do
// nothing while netplay is off. UI thread only.
//
// Secrets: lobby passwords and the match-start record's opaque block stay in the model
// and the settings block; nothing here logs them or writes them to a file.
#pragma once

#include <stddef.h>

#include <string>

#include "launcher/launcher_model.h"
#include "launcher/vantor_launcher_netplay.h"

extern "C" {

// "saves/netplay/network settings", relative to the working directory.
extern const char *const kNpNetworkSettingsPath;

// At launcher start with netplay on: defaults from the table, the start-on-lobby rule,
// the lobby's rollback and input delay.
void np_model_start(LauncherModel *model, const VantorLauncherCAppInfo *app);
void np_refresh_host_ip(LauncherModel *model);
void np_ingest_last_error(LauncherModel *model, const VantorLauncherCNetplayCallbacks *table);
void np_try_launch(LauncherModel *model);
void np_join_selected(LauncherModel *model);
void np_connect_and_list(LauncherModel *model);
void np_lobby_snapshot(LauncherModel *model, const VantorLauncherCNetplayCallbacks *table, LobbySnapshot *out);
void np_save_network_settings(LauncherModel *model);
// Reads the network settings file (the lobby browser does this the first time it is shown
// in a run), passes a non-empty URL to set_server_url and refreshes the host address.
void np_load_network_settings(LauncherModel *model);

// The error code table: code for a last_error text (NETPLAY_ERR_OTHER for unknown, NONE
// for null or empty) and the fixed message of a code (null for COOLDOWN, OTHER, NONE).
NetplayErrorCode np_error_code_from_text(const char *code);
const char *np_error_message(NetplayErrorCode code);

// The text np_draw_country_flag shows for a two-letter code: the two regional-indicator
// symbols (UTF-8) when `as_emoji`, else "[XY]". Returns 0 (nothing drawn) for a null code,
// one shorter than two characters, or letters outside A..Z; *first/*second get the
// upper-cased letters.
int np_country_flag_text(const char *code, int as_emoji, char *out, size_t capacity, char *first, char *second);
// Whether the flag of a code is drawn as emoji: the sheet has it, or an emoji backend
// other than "directwrite" is available.
int np_country_flag_as_emoji(char first, char second);

// The player menu's moderation entries for an account id: "Ignore Player" toggles between
// levels 0 and 1 (inert while blocked), "Block Player" between 2 and 0.
void np_player_menu_toggle_ignore(const char *account_id, const char *name);
void np_player_menu_toggle_block(const char *account_id, const char *name);

// The "Report Message..." entry of the player menu: fills the pending report and raises
// report_open.
void np_player_menu_report(LauncherModel *model, const char *name, const char *message_ref);

}  // extern "C"

// Parses the network settings file's text into the model (no table calls). Exposed for
// tests and the fuzz target.
void np_parse_network_settings(LauncherModel *model, const std::string &text);
// The file's text for the model's current values.
std::string np_network_settings_text(const LauncherModel *model);
// Where np_join_selected reserves the guest's UDP port ("0.0.0.0:%d"); the default probes
// free ports with launcher_udp_prepare_guest_bind. Tests install their own (null restores).
typedef int (*NpGuestBindFn)(char *out, size_t capacity);
void np_set_guest_bind(NpGuestBindFn fn);
// Reserves the guest's UDP port through the installed function ("0.0.0.0:%d"); 0 on success.
int np_guest_bind(char *out, size_t capacity);
// The app's netplay callback table when netplay is on, else null.
const VantorLauncherCNetplayCallbacks *np_table(const LauncherModel *model);
// Entry `index` of the table's member or lobby list: the record zeroed, filled by the
// table's getter and every text field terminated. False when the table has no getter or
// the entry is absent (the record is then zeroed).
bool np_member_at(const VantorLauncherCNetplayCallbacks *table, int index, NetplayMemberInfo *out);
bool np_lobby_at(const VantorLauncherCNetplayCallbacks *table, int index, NetplayLobbyInfo *out);
// Copies at most `limit` bytes of a borrowed text (null reads as empty) into dst, always
// terminated within `cap`.
void np_copy_limited(char *dst, size_t cap, const char *src, size_t limit);
// A value made safe for one "key=value" line: control bytes (CR, LF, ...) removed.
std::string np_settings_value(const char *value);
