// The game's joypad keys: player 1's rows of the shared SNES keyboard bind store
// ("keybinds.ini"). On a first run the file gets the game's own keys; afterwards it is only
// read, and the launcher's controller page is where a player changes it.
#pragma once

#include <cstdint>

// Initialises the store once (later calls return at once); always true. The game's own keys
// are the defaults under the file's rows.
bool KvKeybindsInit(void);
// Player 1's joypad word (B, Y, Select, Start, Up, Down, Left, Right, A, X, L, R from bit 0)
// for SDL's key-state array indexed by scancode (at least 512 entries); 0 for a null array or
// before KvKeybindsInit.
uint16_t KvKeybindsRead(const bool *keyboard_state);
// True when the scancode is bound to one of player 1's twelve joypad rows.
bool KvKeybindsUses(int scancode);
// The joypad bits of the rows the scancode is bound to (0 when none, or before KvKeybindsInit).
uint16_t KvKeybindsButtonsOf(int scancode);
// The joypad bit of each of the store's first twelve rows (A B X Y L R Start Select Up Down
// Left Right).
extern const uint16_t kPadBit[12];
// Forgets the initialisation (tests start the store afresh).
void KvKeybindsForgetForTests(void);
