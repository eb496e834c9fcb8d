// The game's keys in the shared bind store: the first-run defaults, the read and the buttons
// of a key.
#include "host/shell/keybinds.h"

#include <SDL3/SDL.h>

#include "launcher/virerura_keybinds.h"

const uint16_t kPadBit[12] = {0x100, 0x001, 0x200, 0x002, 0x400, 0x800,
                              0x008, 0x004, 0x010, 0x020, 0x040, 0x080};

namespace {

bool s_keybinds = false;

// The scancode of the key that produces `ch` in the current layout.
int LayoutKey(char ch) { return int(SDL_GetScancodeFromKey(SDL_Keycode(ch), nullptr)); }

// The game's own keys for both players, also the store's defaults (what the controller
// page's reset restores); the file, read after, overrides them row by row.
void SetGameKeys(void) {
  const uint32_t keys[VIRERURA_KEYBINDS_ROWS] = {
      uint32_t(LayoutKey('s')), uint32_t(LayoutKey('x')), uint32_t(LayoutKey('a')), uint32_t(LayoutKey('y')),
      uint32_t(LayoutKey('q')), uint32_t(LayoutKey('w')), SDL_SCANCODE_RETURN,     uint32_t(LayoutKey('b')),
      SDL_SCANCODE_UP,          SDL_SCANCODE_DOWN,        SDL_SCANCODE_LEFT,       SDL_SCANCODE_RIGHT,
      0,                        0,                        0,                       0};
  virerura_keybinds_set_defaults(keys);
  for (int player = 1; player <= 2; ++player) virerura_keybinds_reset_player(player);
}

}  // namespace

bool KvKeybindsInit(void) {
  if (s_keybinds) return true;
  // The game's keys are the defaults: a missing file is written with them; a row the file
  // leaves out, or names with a key that does not exist, keeps its game key.
  SetGameKeys();
  virerura_keybinds_init(nullptr);
  s_keybinds = true;
  return true;
}

uint16_t KvKeybindsRead(const bool *keyboard_state) {
  if (!keyboard_state || !s_keybinds) return 0;
  uint16_t word = 0;
  for (unsigned row = 0; row < 12; ++row) {
    const uint32_t sc = virerura_keybinds_get_button(1, row);
    if (sc != 0 && sc < SDL_SCANCODE_COUNT && keyboard_state[sc]) word |= kPadBit[row];
  }
  return word;
}

bool KvKeybindsUses(int scancode) { return KvKeybindsButtonsOf(scancode) != 0; }

uint16_t KvKeybindsButtonsOf(int scancode) {
  if (!s_keybinds || scancode <= 0) return 0;
  uint16_t bits = 0;
  for (unsigned row = 0; row < 12; ++row)
    if (virerura_keybinds_get_button(1, row) == uint32_t(scancode)) bits |= kPadBit[row];
  return bits;
}

void KvKeybindsForgetForTests(void) { s_keybinds = false; }
