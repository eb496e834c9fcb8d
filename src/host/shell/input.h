// The keyboard as the player's joypad and the host's function keys: the 12-bit pad word from
// the keyboard state (through the key bindings, or the built-in keys without them), the fast
// D-pad cursor, and the key-down actions (fullscreen, cheats, dumps, save-state slots, ...).
#pragma once

#include <cstdint>

#include "host/files/state_slot.h"  // the slot keys' file names

inline constexpr uint16_t kKvPadB = 0x001, kKvPadY = 0x002, kKvPadSelect = 0x004, kKvPadStart = 0x008,
                          kKvPadUp = 0x010, kKvPadDown = 0x020, kKvPadLeft = 0x040, kKvPadRight = 0x080,
                          kKvPadA = 0x100, kKvPadX = 0x200, kKvPadL = 0x400, kKvPadR = 0x800;

// The pad word for a keyboard state of 512 entries. With `bindings` the rows of the key
// bindings give the buttons and U, J, H, K add the directions while they are not game keys
// themselves; without, the arrows or U/J/H/K, Q W A S Y X B and Return.
uint16_t kv_joypad_word(const bool *keys, bool bindings);

// The fast D-pad cursor: moves the guest cursor (WRAM $01EB x 0..255, $01ED y 0..223) by
// `step` per held direction (arrows or H/K/U/J).
void kv_fast_cursor_step(const bool *keys, int step, uint8_t *wram);

// Toggles of the function keys; none is saved. (The pointer control and the fast cursor are
// rows of the settings menu: g_kv_menus.mouse_enabled, g_kv_menus.fast_cursor_enabled.)
struct KvShellToggles {
  bool fullscreen;
};

// What the main loop does after a key-down (set by kv_key_down).
struct KvKeyAction {
  bool toggle_fullscreen = false;
  bool quit = false;
  int save_slot = -1;  // '0'..'9' with `save` true (Shift) or false (load)
  bool save = false;
};

// The developer chord of the hidden test city (City 3 on the Load City menu): Ctrl + Shift + T.
inline constexpr int kKvTestChordScancode = 23;  // SDL_SCANCODE_T
// The chord on the US image: on the main menu (screen 3) and the Load City menu (screen 17)
// it shows or hides the entry (on the main menu showing it also opens the Load City menu);
// hiding it moves a cursor left on the entry back to the first row. Other screens: nothing.
void kv_test_city_chord(uint8_t *wram);

// The keyboard pan of the wide city view (US image, custom view on the live city, no map-load
// or presentation hold, no menu, no game modal, the mouse not holding the city): latched while
// the pan key ("x", the B key) is held together with an arrow, and for as long as the pan key
// stays held; with a free camera any arrow latches it.
bool kv_keyboard_pan_latch(bool latched, bool applies, bool free_camera, bool pan_key, bool arrow);
// The buttons the pan key and the four arrows give: their rows of the bindings, or without
// bindings B and the four directions.
uint16_t kv_keyboard_pan_buttons(bool bindings);
// One displayed frame of the pan, after the joypad mapping: latches or releases it; on its
// first latched frame clears the game's scroll state (WRAM $01FF, $01C1 and $01F5-$01F8),
// and while latched takes the pan's buttons from the word. Returns the word.
uint16_t kv_keyboard_pan(const bool *keys, bool bindings, uint16_t pad);
bool kv_keyboard_pan_latched(void);
// While latched, moves the city camera by (Right - Left, Down - Up) x multiplier x 2 / zoom
// pixels ("[keyboard pan] ..." with KV_MOUSE_PAN_DIAG).
void kv_keyboard_pan_move(const bool *keys, int multiplier);

// Once per pass before the guest frames: the line-1 game hooks' inputs the shell keeps (the
// game pointer's shown flag and the test city entry's revealed flag).
void kv_shell_game_inputs(void);

// Handles one SDL key-down (scancode, repeat flag, modifier mask) for the running game.
// `us` is the US image, `frame` the guest frame count, `wram` the guest's work RAM.
KvKeyAction kv_key_down(KvShellToggles *toggles, int scancode, bool repeat, uint16_t modifiers, bool us,
                        uint64_t frame, uint8_t *wram);

