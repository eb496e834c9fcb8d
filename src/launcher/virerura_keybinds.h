/* SNES keyboard bind store ("keybinds.ini"): two players' keys for sixteen rows, shared
 * in one process by the host (key mapping while the game runs) and the launcher (the
 * controller page). Main thread only. */
#ifndef VIRERURA_KEYBINDS_H
#define VIRERURA_KEYBINDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { VIRERURA_KEYBINDS_ROWS = 16 };

/* Rows: a b x y l r start select up down left right l2 r2 l3 r3. */
void virerura_keybinds_init(const char *path_near);
/* Two binding sets of sixteen SDL scancodes: player 1, then player 2. */
uint32_t (*virerura_keybinds_get(void))[VIRERURA_KEYBINDS_ROWS];
unsigned virerura_keybinds_button_count(void);
const char *virerura_keybinds_button_name(unsigned row);
uint32_t virerura_keybinds_get_button(int player, unsigned row);
void virerura_keybinds_set_button(int player, unsigned row, int scancode);
/* Copies that player's default set over the live set, in memory only. */
void virerura_keybinds_reset_player(int player);
/* Makes `set` (sixteen scancodes) both players' defaults, the keys a reset restores: the
   host gives its own keys here when it starts the store. */
void virerura_keybinds_set_defaults(const uint32_t set[VIRERURA_KEYBINDS_ROWS]);
/* Writes the file from the live sets: 1 when written, 0 when the file keeps what it had
   (virerura_keybinds_save_note says why). */
int virerura_keybinds_save(void);
/* Joypad word in the controller's serial order (b = bit 11 ... r = bit 0). */
uint16_t virerura_keybinds_read_player(const uint8_t *keyboard_state, int player);

/* What the last write had to say, empty when it simply replaced the file: a file that could
   not be read is never replaced unseen; it is kept as "<file>.bak", or the write is refused;
   a file that could not be written is named with the reason. */
const char *virerura_keybinds_save_note(void);
/* Current file path (empty until init or save sets it). */
const char *virerura_keybinds_path(void);
/* Restores the built-in defaults of both sets and forgets the path (tests). */
void virerura_keybinds_reset_store(void);

#ifdef __cplusplus
}
#endif

#endif
