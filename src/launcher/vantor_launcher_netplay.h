/* Netplay service table and the records that pass through it.
 *
 * The launcher has no network code of its own: a game that offers netplay hands it a
 * VantorLauncherCNetplayCallbacks table through the app info, and every page that goes
 * online calls that table from the UI thread. Every slot may be null (feature absent);
 * every slot takes the table's user data first. Texts a slot returns are borrowed and
 * copied with explicit limits before the next call. Records are owned by the caller and
 * zeroed by the launcher before a getter fills them; texts are NUL-terminated inside
 * their arrays.
 *
 * The table's layout is one pointer-sized slot per row, reserved rows included, so the
 * slots keep their places for games built against it. */
#ifndef VANTOR_LAUNCHER_NETPLAY_H
#define VANTOR_LAUNCHER_NETPLAY_H

#include <stddef.h>
#include <stdint.h>

#include "vantor_launcher.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records -------------------------------------------------------------------------- */

/* One lobby of the list. */
typedef struct NetplayLobbyInfo {
  char target[40]; /* server lobby id, or "lan:<ip>:<port>" */
  char name[160];
  int32_t players;
  int32_t max_players;
  int32_t password_required;
  int32_t latency_ms;
  int32_t kind; /* 1: linked-consoles lobby */
  /* Room for three characters and the terminator. Four bytes also keep the integers after it
     aligned: the field starts at offset 220 and the next one at 224, with no padding between,
     which the 236-byte size assertion depends on. */
  char country[4];
  int32_t spectators_allowed;
  int32_t spectator_capacity;
  int32_t spectators;
} NetplayLobbyInfo;

/* One member of the current lobby. */
typedef struct NetplayMemberInfo {
  /* The number the seat calls of the table work with. It is not the index passed to member_get:
     the member at index 1 may sit in seat 3, and kick_member or move_member then needs the 3. */
  int32_t seat;
  char name[64];
  char account_id[40];
  int32_t mods_ready;
  int32_t is_host;
  /* Zero is a real reading here, so a display has to test for a negative value rather than for
     zero before it prints milliseconds. */
  int32_t latency_ms; /* negative: unknown */
  int32_t is_self;
  int32_t bios_known;
  int32_t has_retail_bios;
  int32_t uses_open_bios;
  int32_t is_spectator;
  int32_t memcard_capable;
  int32_t has_slot1_card;
  int32_t offers_card;
  /* Ends the record at 152 + 4 = 156 bytes without padding. The assertions at the end of the
     header do not cover this record, so a moved or resized field still compiles while a game built
     against the former layout would fill the wrong bytes. */
  char country[4];
} NetplayMemberInfo;

typedef struct NetplayLocalAddress {
  /* Dotted IPv4 needs at most 16 bytes with its terminator, so this text fits easily. It is kept
     apart from the label so that the address can be handed on as it is, without cutting it out of
     a display text. */
  char address[64]; /* dotted IPv4 text */
  char label[64];   /* interface description; "Local network" for the fallback */
} NetplayLocalAddress;

typedef struct NetplayChatLine {
  /* The four texts take 64 + 40 + 40 + 256 = 400 bytes, a multiple of 4, so the three integers
     follow directly and the record comes to 412. Resizing a text breaks the size assertion, and
     with it every game that fills this record. */
  char name[64];
  /* Identifies the message rather than its sender. report_message takes an array of such
     references, so a line that may be reported has to keep this text along with what it shows. */
  char message_ref[40];
  char account_id[40];
  /* Holds 255 bytes plus the terminator. The limit is in bytes, so text with multi-byte characters
     reaches it after fewer than 255 of them. */
  char text[256];
  int32_t is_self;
  int32_t is_system;
  int32_t sequence;
} NetplayChatLine;

typedef struct NetplayOnlinePlayer {
  /* The same 64-byte name and 40-byte account id sizes as in NetplayChatLine and
     NetplayMemberInfo, so either text can be copied between these records without being cut. */
  char name[64];
  char account_id[40];
  char country[4];
  char location[64];
  int32_t in_lobby;
  int32_t hosting;
  int32_t is_self;
} NetplayOnlinePlayer;

/* One entry of a guest's mod plan. */
typedef struct NetplayLobbyMod {
  char id[96]; /* not read by the launcher */
  char version[32];
  char title[64];
  /* An integer between two texts. It stays aligned because the texts before it add up to 96 + 32 +
     64 = 192 bytes; a text size that is no multiple of 4 would bring in padding and move the
     fields behind it. */
  int32_t installed;
  char status[96];
  int32_t built_in;
  int32_t reserved; /* not read by the launcher */
  char host_runs[192];
} NetplayLobbyMod;

typedef struct AutomatchQueueInfo {
  /* The key automatch_join takes. Joining goes by this text and not by the index used with
     automatch_queue_get, so a choice still names the same queue if the list changes in between. */
  char queue_id[48];
  char name[64];
  char description[128];
  char release[52];
} AutomatchQueueInfo;

typedef struct AutomatchOpponentInfo {
  char name[64];
  char handle[64];
  char country[4];
  char queue[64];
  int32_t latency_ms;
  /* A count in whole seconds, next to a latency in milliseconds; the two integers use different
     units. */
  int32_t decline_seconds;
} AutomatchOpponentInfo;

/* VantorLauncherCNetplaySession (the match-start record) lives in vantor_launcher.h,
 * because the settings block embeds it. */

/* ---- The table -------------------------------------------------------------------------- */

struct VantorLauncherCNetplayCallbacks {
  /* Handed back as the first argument of each call. The launcher has no need to know what it
     points to, which lets a game keep its state in an object instead of in globals. */
  void *user;                                                                            /* 0 */
  /* Lends a text, unlike primary_local_address and public_address, which write into the caller's
     buffer. A borrowed text has to be copied before another slot is called, even one that looks
     unrelated. */
  const char *(*default_server_url)(void *user);                                         /* 1 */
  void (*set_server_url)(void *user, const char *url);                                   /* 2 */
  void (*connect)(void *user);                                                           /* 3 */
  int (*is_connected)(void *user);                                                       /* 4 */
  /* Returns nothing, so whatever it changes can only be seen by asking the other slots afterwards,
     such as is_connected, in_lobby or match_start_pending. */
  void (*poll)(void *user);                                                              /* 5 */
  void (*set_player_name)(void *user, const char *name);                                 /* 6 */
  const char *(*default_player_name)(void *user);                                        /* 7 */
  void (*request_lobby_list)(void *user);                                                /* 8 */
  int (*lobby_count)(void *user);                                                        /* 9 */
  int (*lobby_get)(void *user, int index, NetplayLobbyInfo *out);                        /* 10 */
  /* The capacity is an int, not a size_t, and counts the bytes of the buffer. A 64-byte array
     matching NetplayLocalAddress.address is ample for an IPv4 text. */
  int (*primary_local_address)(void *user, char *buffer, int capacity);                  /* 11 */
  int (*public_address)(void *user, char *buffer, int capacity);                         /* 12 */
  /* The settings pointer is not const, so the game may write to the block as well as read it; pass
     the live block, not one that has to stay unchanged. A busy port comes back as
     NETPLAY_HOST_PORT_IN_USE (-4). LobbySnapshot has room for LOBBY_MAX_SEATS (8) players, which
     bounds a useful max_players. */
  int (*host_lobby)(void *user, const char *lobby_name, const char *endpoint, const char *password,
                    VantorLauncherCSettings *settings, int lan, int max_players);        /* 13 */
  /* Two failures have their own codes, NETPLAY_JOIN_NO_ANSWER (-3) and NETPLAY_JOIN_BUSY (-2), so
     a caller that only tests for failure loses the difference between a silent host and a busy
     one. */
  int (*join_lobby)(void *user, const char *target, const char *password,
                    const char *guest_bind_address);                                     /* 14 */
  void (*leave_lobby)(void *user);                                                       /* 15 */
  int (*in_lobby)(void *user);                                                           /* 16 */
  int (*is_host)(void *user);                                                            /* 17 */
  int (*member_count)(void *user);                                                       /* 18 */
  int (*member_get)(void *user, int index, NetplayMemberInfo *out);                      /* 19 */
  /* Both arguments are seat numbers, and their order matters: the origin comes first, then the
     destination. */
  int (*move_member)(void *user, int from_seat, int to_seat);                            /* 20 */
  /* Keeps a row occupied. Deleting it would move set_mods_ready from slot 23 to 22, and a game
     built against this table would have the wrong function called; the slot 23 assertion stops
     such an edit. The type is a plain pointer because only the size of the row counts. */
  void *reserved_21;                                                                     /* 21 */
  void *reserved_22;                                                                     /* 22 */
  void (*set_mods_ready)(void *user, int ready);                                         /* 23 */
  int (*start_match)(void *user, VantorLauncherCSettings *settings);                     /* 24 */
  /* A match start is handled in steps: this slot tells that one is waiting, match_start_get
     delivers its record, and match_start_ack acknowledges it. The acknowledgement carries no
     record or id, so it can only refer to the start that is pending. */
  int (*match_start_pending)(void *user);                                                /* 25 */
  void (*match_start_ack)(void *user);                                                   /* 26 */
  /* Fills the same 236-byte type that the settings block embeds as netplay_session. Carry it over
     whole: the launcher reads just the first 8 bytes, but the other 228 are meant for the game and
     would be lost in a field-by-field copy. */
  int (*match_start_get)(void *user, VantorLauncherCNetplaySession *out);                /* 27 */
  /* No slot of the table gives the number of local addresses, unlike lobbies, members or chat
     lines. A loop over the index can therefore learn where the list ends only from this call's
     result. */
  int (*local_address_get)(void *user, int index, NetplayLocalAddress *out);             /* 28 */
  void (*kick_member)(void *user, int seat);                                             /* 29 */
  /* Copy the text before calling clear_error, since a borrowed text is good only until the next
     call. Reading and clearing are separate slots, so a page can show an error first and dismiss
     it later. */
  const char *(*last_error)(void *user);                                                 /* 30 */
  void (*clear_error)(void *user);                                                       /* 31 */
  int (*input_delay)(void *user);                                                        /* 32 */
  void (*set_input_delay)(void *user, int frames);                                       /* 33 */
  int (*manual_input_delay)(void *user);                                                 /* 34 */
  void *reserved_35;                                                                     /* 35 */
  /* Counts seats, while member_count counts people. A lobby with four seats and two members gives
     4 here, and the empty seats have no member record to fetch. */
  int (*seat_count)(void *user);                                                         /* 36 */
  int (*manual_input_prediction)(void *user);                                            /* 37 */
  void *reserved_38;                                                                     /* 38 */
  int (*rollback_enabled)(void *user);                                                   /* 39 */
  void (*set_rollback_enabled)(void *user, int on);                                      /* 40 */
  int (*input_prediction)(void *user);                                                   /* 41 */
  void (*set_input_prediction)(void *user, int frames);                                  /* 42 */
  int (*multitap_analog)(void *user);                                                    /* 43 */
  void (*set_multitap_analog)(void *user, int on);                                       /* 44 */
  int (*is_connecting)(void *user);                                                      /* 45 */
  void *reserved_46;                                                                     /* 46 */
  void *reserved_47;                                                                     /* 47 */
  void *reserved_48;                                                                     /* 48 */
  void *reserved_49;                                                                     /* 49 */
  void (*lobby_mod_cancel_download)(void *user);                                         /* 50 */
  /* Takes no index, so it gives one figure for the download as a whole; lobby_mod_download_state
     is the slot that answers for a single mod. */
  int (*lobby_mod_download_progress)(void *user);                                        /* 51 */
  int (*lobby_mod_transfer_error)(void *user, char *buffer, int capacity);               /* 52 */
  int (*console_link_supported)(void *user);                                             /* 53 */
  int (*lobby_kind)(void *user);                                                         /* 54 */
  void (*set_lobby_kind)(void *user, int kind);                                          /* 55 */
  void (*lobby_mods_changed)(void *user);                                                /* 56 */
  int (*lobby_mod_count)(void *user);                                                    /* 57 */
  int (*lobby_mod_get)(void *user, int index, NetplayLobbyMod *out);                     /* 58 */
  int (*lobby_mod_missing_count)(void *user);                                            /* 59 */
  int (*lobby_mod_download_all)(void *user);                                             /* 60 */
  int (*lobby_mod_download_supported)(void *user);                                       /* 61 */
  int (*lobby_mod_download)(void *user, int index);                                      /* 62 */
  int (*lobby_mod_download_state)(void *user, int index);                                /* 63 */
  int (*request_seat)(void *user, int seat);                                             /* 64 */
  int (*request_swap)(void *user, int seat);                                             /* 65 */
  /* Fills two outputs at once, the name into a buffer of the given capacity and the seat through
     the pointer. No request id is handed out, and answer_swap takes none, so an answer applies to
     whichever request is outstanding. */
  int (*incoming_swap)(void *user, char *name, int capacity, int *their_seat);           /* 66 */
  void (*answer_swap)(void *user, int accept);                                           /* 67 */
  /* Serves the side that asked for the swap, while incoming_swap and answer_swap serve the side
     being asked. The outcome is dropped separately through clear_swap_result. */
  int (*swap_request_state)(void *user);                                                 /* 68 */
  void (*clear_swap_result)(void *user);                                                 /* 69 */
  int (*spectators_allowed)(void *user);                                                 /* 70 */
  void (*set_spectators_allowed)(void *user, int on);                                    /* 71 */
  int (*spectator_table_enabled)(void *user);                                            /* 72 */
  int (*spectator_capacity)(void *user);                                                 /* 73 */
  void *reserved_74;                                                                     /* 74 */
  void *reserved_75;                                                                     /* 75 */
  /* The extra integer is part of the signature, so a game's function has to declare it even if it
     makes no use of the value. */
  int (*first_spectator_seat)(void *user, int zero);                                     /* 76 */
  /* Two integers of the same type stand side by side, so swapping them compiles without a warning:
     whether the card can be used comes first, whether it is offered second. */
  void (*offer_memory_card)(void *user, int card_usable, int offer);                     /* 77 */
  int (*guest_cards_allowed)(void *user);                                                /* 78 */
  void (*set_guest_cards_allowed)(void *user, int on);                                   /* 79 */
  /* This slot and the two after it have the same signatures as send, line_count and line_get of
     ChatPanelIo, and so do the three server chat slots. One panel can serve either chat by being
     given the table's user data and the matching three pointers. */
  int (*lobby_chat_send)(void *user, const char *text);                                  /* 80 */
  int (*lobby_chat_count)(void *user);                                                   /* 81 */
  int (*lobby_chat_get)(void *user, int index, NetplayChatLine *out);                    /* 82 */
  int (*host_may_spectate)(void *user);                                                  /* 83 */
  int (*online_player_count)(void *user);                                                /* 84 */
  int (*online_player_get)(void *user, int index, NetplayOnlinePlayer *out);             /* 85 */
  int (*server_chat_send)(void *user, const char *text);                                 /* 86 */
  int (*server_chat_count)(void *user);                                                  /* 87 */
  int (*server_chat_get)(void *user, int index, NetplayChatLine *out);                   /* 88 */
  /* Takes the name to be tested as an argument instead of judging the one already set, so a name
     can be tried before set_player_name or set_account_name is called. */
  int (*name_rejected)(void *user, const char *name);                                    /* 89 */
  int (*signin_available)(void *user);                                                   /* 90 */
  int (*begin_signin)(void *user);                                                       /* 91 */
  int (*signin_state)(void *user);                                                       /* 92 */
  const char *(*account_name)(void *user);                                               /* 93 */
  const char *(*account_handle)(void *user);                                             /* 94 */
  const char *(*signin_error)(void *user);                                               /* 95 */
  void (*sign_out)(void *user);                                                          /* 96 */
  int (*set_account_name)(void *user, const char *name);                                 /* 97 */
  /* One report may cover several lines: count is the number of entries in message_refs, each being
     the message_ref text of a chat line. */
  int (*report_message)(void *user, const char *const *message_refs, int count, const char *reason_code,
                        const char *note);                                               /* 98 */
  void (*set_blocked_accounts)(void *user, const char *ids);                             /* 99 */
  void (*set_browse_scope)(void *user, int scope);                                       /* 100 */
  int (*automatch_available)(void *user);                                                /* 101 */
  int (*automatch_queue_count)(void *user);                                              /* 102 */
  int (*automatch_queue_get)(void *user, int index, AutomatchQueueInfo *out);            /* 103 */
  /* Begins the automatch path: after joining a queue the caller watches automatch_state, reads the
     proposed player through automatch_opponent and replies with automatch_answer. automatch_leave
     takes no queue id, so it cannot choose between queues. */
  int (*automatch_join)(void *user, const char *queue_id);                               /* 104 */
  void (*automatch_leave)(void *user);                                                   /* 105 */
  int (*automatch_state)(void *user);                                                    /* 106 */
  int (*automatch_queue_status)(void *user);                                             /* 107 */
  int (*automatch_waiting_count)(void *user);                                            /* 108 */
  int (*automatch_opponent)(void *user, AutomatchOpponentInfo *out);                     /* 109 */
  void (*automatch_answer)(void *user, int accept);                                      /* 110 */
  const char *(*automatch_message)(void *user);                                          /* 111 */
};

/* Browse scopes sent through set_browse_scope. */
enum { NETPLAY_SCOPE_LAN = 1, NETPLAY_SCOPE_ONLINE = 2 };

/* Sign-in states of signin_state. */
enum {
  /* Zero is the signed-out state, so a zero-initialised state variable starts out right before
     signin_state has been asked. */
  NETPLAY_SIGNIN_SIGNED_OUT = 0,
  NETPLAY_SIGNIN_WAITING = 1,
  NETPLAY_SIGNIN_SIGNED_IN = 2,
  NETPLAY_SIGNIN_FAILED = 3
};

/* Results of host_lobby and join_lobby worth telling apart. */
enum { NETPLAY_HOST_PORT_IN_USE = -4, NETPLAY_JOIN_NO_ANSWER = -3, NETPLAY_JOIN_BUSY = -2 };

/* ---- What a chat panel needs ---------------------------------------------------------- */

typedef struct ChatPanelIo {
  void *user;
  /* Mind the opposite meanings in this struct: zero is success here, while line_get gives zero
     when no line was filled. A shared test for both would treat sent messages as failures or empty
     records as chat lines. */
  int (*send)(void *user, const char *text);                        /* non-zero: failed */
  int (*line_count)(void *user);
  int (*line_get)(void *user, int index, NetplayChatLine *out);     /* non-zero: filled */
} ChatPanelIo;

/* ---- One frame's copy of the lobby (np_lobby_snapshot) -------------------------------- */

enum { LOBBY_MAX_SEATS = 8, LOBBY_MAX_SPECTATORS = 4 };

/* Gathering the lobby once per frame lets everything drawn in that frame agree on who sits where,
   even if the service's answers change later. The member records are held by value, so the copy
   does not depend on borrowed texts. */
typedef struct LobbySnapshot {
  NetplayMemberInfo seats[LOBBY_MAX_SEATS];
  /* Runs parallel to seats, with the same index. The flag is needed because an empty, zeroed
     member record still reads as seat 0 and so cannot say by itself that nobody is there. */
  uint8_t seat_taken[LOBBY_MAX_SEATS];
  NetplayMemberInfo spectators[LOBBY_MAX_SPECTATORS];
  uint8_t spectator_taken[LOBBY_MAX_SPECTATORS];
  int32_t seat_count;           /* 2..8 */
  int32_t spectator_count;      /* 0..4 */
  /* Turns a position in spectators into a seat number by addition: if this is 8, position 2 is
     seat 10. The array itself is indexed by position, and using 10 there would run past its 4
     entries. */
  int32_t first_spectator_seat; /* spectator seat number of position 0 */
  int32_t seated;
  int32_t missing_mods;
  char missing_mods_names[160];
  uint8_t is_host;
  uint8_t console_link;
} LobbySnapshot;

/* ---- Error codes of last_error --------------------------------------------------------- */

typedef enum NetplayErrorCode {
  /* last_error delivers a text, and no slot is declared with this enum, so a code has to be worked
     out from that text. The values after zero are implicit and run up to NETPLAY_ERR_OTHER at 22;
     a new entry in the middle renumbers those behind it. */
  NETPLAY_ERR_NONE = 0,
  NETPLAY_ERR_NAME_REJECTED,
  NETPLAY_ERR_LOBBY_NAME_REJECTED,
  NETPLAY_ERR_PASSWORD_INVALID,
  NETPLAY_ERR_NEED_PLAYERS,
  NETPLAY_ERR_MISSING_ENDPOINTS,
  NETPLAY_ERR_RELAY_UNAVAILABLE,
  NETPLAY_ERR_HOST_SLOT_FIXED,
  NETPLAY_ERR_NOT_HOST,
  NETPLAY_ERR_NOT_ALL_READY,
  NETPLAY_ERR_CONNECT_TIMEOUT_ICE,
  NETPLAY_ERR_CONNECT_TIMEOUT_LAN,
  NETPLAY_ERR_PEER_DISCONNECTED,
  NETPLAY_ERR_TRANSPORT_UNAVAILABLE,
  NETPLAY_ERR_NETPLAY_START_FAILED,
  NETPLAY_ERR_DISC_MISMATCH,
  NETPLAY_ERR_VERSION_MISMATCH,
  NETPLAY_ERR_GAME_MISMATCH,
  NETPLAY_ERR_PEER_NEEDS_MODS,
  NETPLAY_ERR_NEED_MODS,
  NETPLAY_ERR_MOD_OFFER_TOO_LARGE,
  NETPLAY_ERR_COOLDOWN,
  NETPLAY_ERR_OTHER
} NetplayErrorCode;

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
/* The keyword differs by language: C++ has static_assert built in, while C11 spells it
   _Static_assert. The header is meant for both, so the checks go through this macro, which is
   undefined again at the end to keep it out of the including file. */
#define VANTOR_NETPLAY_STATIC_ASSERT static_assert
#else
#define VANTOR_NETPLAY_STATIC_ASSERT _Static_assert
#endif
/* User data and slots 1 to 111 make 112 pointers, or 896 bytes where a pointer takes 8. A slot
   added at the end needs this count raised. */
VANTOR_NETPLAY_STATIC_ASSERT(sizeof(struct VantorLauncherCNetplayCallbacks) == 112 * sizeof(void *),
                             "netplay table: user data + 111 slots");
VANTOR_NETPLAY_STATIC_ASSERT(offsetof(struct VantorLauncherCNetplayCallbacks, set_mods_ready) == 23 * sizeof(void *),
                             "slot 23");
/* The offset checks are anchors that narrow down where a row slipped in: one inserted after slot
   30 leaves the slot 23 check passing and fails this one. They cannot notice two rows exchanged
   between anchors, so the numbers beside the slots still have to be kept right by hand. */
VANTOR_NETPLAY_STATIC_ASSERT(offsetof(struct VantorLauncherCNetplayCallbacks, is_connecting) == 45 * sizeof(void *),
                             "slot 45");
VANTOR_NETPLAY_STATIC_ASSERT(offsetof(struct VantorLauncherCNetplayCallbacks, first_spectator_seat) ==
                                 76 * sizeof(void *),
                             "slot 76");
/* Together with the total size this proves that automatch_message is the last slot, as slot 111 of
   112 leaves nothing behind it. */
VANTOR_NETPLAY_STATIC_ASSERT(offsetof(struct VantorLauncherCNetplayCallbacks, automatch_message) ==
                                 111 * sizeof(void *),
                             "slot 111");
VANTOR_NETPLAY_STATIC_ASSERT(sizeof(ChatPanelIo) == 4 * sizeof(void *), "chat panel io");
VANTOR_NETPLAY_STATIC_ASSERT(sizeof(NetplayChatLine) == 412, "chat line");
VANTOR_NETPLAY_STATIC_ASSERT(sizeof(NetplayLobbyInfo) == 236, "lobby info");
#undef VANTOR_NETPLAY_STATIC_ASSERT

#endif /* VANTOR_LAUNCHER_NETPLAY_H */
