// The keyboard: the built-in keys, the pad word, the keyboard pan, the fast cursor and the
// host's key-down actions.
#include "host/shell/input.h"
#include "host/menus/menu_state.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/diag/dumps.h"
#include "host/diag/scripted_input.h"
#include "host/frame/frame_host.h"
#include "host/frame/lanes.h"
#include "host/widescreen/widescreen.h"
#include "host/hooks/hooks.h"
#include "host/files/host_state.h"
#include "host/shell/keybinds.h"
#include "host/menus/gift_picker.h"
#include "host/menus/mouse_ui.h"
#include "host/menus/settings_menu.h"
#include "host/shell/mouse.h"
#include "host/shell/trace_reset.h"
#include "render/render_services.h"
#include "snes/wram_word.h"

namespace {

struct DefaultKeys {
  int l, r, x, a, y, b, select;
};

// Looks up the scancodes of the default letters once, at the first call, so they follow the
// keyboard layout in use then and a later change of layout does not move them.
const DefaultKeys &Defaults(void) {
  static const DefaultKeys keys = [] {
    auto k = [](char c) { return int(SDL_GetScancodeFromKey(SDL_Keycode(c), nullptr)); };
    return DefaultKeys{k('q'), k('w'), k('a'), k('s'), k('y'), k('x'), k('b')};
  }();
  return keys;
}

// Scancode 0 is SDL's answer for a letter that the layout lacks; it counts as not held. The upper
// bound keeps the read inside SDL's key array.
bool Held(const bool *keys, int sc) { return sc > 0 && sc < SDL_SCANCODE_COUNT && keys[sc]; }

static_assert(kKvTestChordScancode == SDL_SCANCODE_T);

// The pan stays on this default key even when the player has bound the pad's buttons elsewhere.
int PanKey(void) { return Defaults().b; }

// Direction bits of the held arrows (Up 0x10, Down 0x20, Left 0x40, Right 0x80).
uint16_t Arrows(const bool *keys) {
  uint16_t d = 0;
  if (keys[SDL_SCANCODE_UP]) d |= kKvPadUp;
  if (keys[SDL_SCANCODE_DOWN]) d |= kKvPadDown;
  if (keys[SDL_SCANCODE_LEFT]) d |= kKvPadLeft;
  if (keys[SDL_SCANCODE_RIGHT]) d |= kKvPadRight;
  return d;
}

// The renderer keeps no free camera of its own: on the live city of the custom view its camera
// is the host's, and the game's modals keep the pan away.
bool KeyboardPanApplies(void) {
  // Every condition must hold on every frame: as soon as one fails, kv_keyboard_pan_latch drops
  // the latch and the keys reach the game again.
  return g_kv_host.rom_is_us && g_kv_host.custom_video.enabled && host_map_screen_live(&g_kv_frame) &&
         !g_kv_host.custom_renderer.hold && !g_kv_frame.city_presentation_pending && !g_kv_menus.menu_open &&
         !kv_game_modal() && !kv_mouse_holds_city();
}

// KV_SAVE_DIALOG_DIAG: what the Escape key found (the game's screen, the city flag, its four
// modal words and the mouse UI's dialog).
void EscapeDiag(uint64_t frame, const uint8_t *wram) {
  // Stands in for a null `wram`, so the line prints zeros. Its size must stay above the highest
  // offset read below, 0x0391.
  static const uint8_t kNone[0x400] = {};
  const uint8_t *w = wram ? wram : kNone;
  std::fprintf(stderr, "[escape save] key frame %llu mode=%u city=%u modal=%u/%u/%u/%u dialog=%u\n",
               static_cast<unsigned long long>(frame), kv_wram_word(w, 0x0014), kv_wram_word(w, 0x003E),
               kv_wram_word(w, 0x00D7), kv_wram_word(w, 0x0379), unsigned(w[0x0391]), unsigned(w[0x00E3]),
               unsigned(g_kv_menus.mouse_dialog));
}

// The host city map's zoom keys: one level of 2, 4, 8, 16 or 32 pixels per map cell (a size
// that is none of them counts as 8) up or down, held within the five.
void HostMapZoom(int step) {
  static constexpr int kCellPx[5] = {2, 4, 8, 16, 32};
  const int px = KvMapView_GetCellPx();
  // Going through a level number makes a step a doubling or a halving: 16 pixels is level 3, and
  // +1 gives level 4, 32 pixels. One more step asks for level 5 and stays at 32.
  const int level = px == 2 ? 0 : px == 4 ? 1 : px == 16 ? 3 : px == 32 ? 4 : 2;
  const int wanted = level + step;
  const int size = kCellPx[std::clamp(wanted, 0, 4)];
  KvMapView_SetCellPx(size);
  std::fprintf(stderr, "[zoom] %d px per map cell (%s)\n", size,
               wanted == 2 ? "native" : wanted >= 3 ? "zoomed in" : "zoomed out");
}

}  // namespace

// Flips the reveal flag, but only while the game's screen word is 3 or 17. Revealing on screen 3
// also sets the hook's pending flag; hiding changes word 0x0421 from 2 to 0 and leaves other
// values alone.
void kv_test_city_chord(uint8_t *wram) {
  if (!wram) return;
  const uint16_t screen = kv_wram_word(wram, 0x0014);
  if (screen != 3 && screen != 17) return;
  kv_menu_toggle_test_reveal();
  if (g_kv_menus.test_revealed && screen == 3) g_kv_hook_state.test_menu_pending = 1;
  if (!g_kv_menus.test_revealed && kv_wram_word(wram, 0x0421) == 2) kv_wram_put_word(wram, 0x0421, 0);
  // Copied at once, so the widescreen side does not wait for the next kv_shell_game_inputs call.
  kv_ws_game_inputs()->test_revealed = g_kv_menus.test_revealed;
  std::fprintf(stderr, "[test city] hidden Load City entry %s\n", g_kv_menus.test_revealed ? "revealed" : "hidden");
}

// The pan starts when the pan key and an arrow are held together, then lasts while the pan key is
// down, even between arrows. An arrow without that key, or the key without an arrow, starts
// nothing. With a free camera the arrows alone decide.
bool kv_keyboard_pan_latch(bool latched, bool applies, bool free_camera, bool pan_key, bool arrow) {
  if (!applies) return false;
  if (free_camera) return arrow;
  return pan_key && (arrow || latched);
}

// The pad bits to hide from the game during a pan. With bindings these are whatever buttons the
// pan key and the arrows are bound to, which need not be B and the directions.
uint16_t kv_keyboard_pan_buttons(bool bindings) {
  if (!bindings) return kKvPadB | kKvPadUp | kKvPadDown | kKvPadLeft | kKvPadRight;
  return uint16_t(KvKeybindsButtonsOf(PanKey()) | KvKeybindsButtonsOf(SDL_SCANCODE_UP) |
                  KvKeybindsButtonsOf(SDL_SCANCODE_DOWN) | KvKeybindsButtonsOf(SDL_SCANCODE_LEFT) |
                  KvKeybindsButtonsOf(SDL_SCANCODE_RIGHT));
}

// Updates the latch for this frame and returns the pad word without the pan's buttons. Call it
// before kv_keyboard_pan_move, which moves the camera only while the latch is set.
uint16_t kv_keyboard_pan(const bool *keys, bool bindings, uint16_t pad) {
  if (!keys) {
    kv_menu_set_keyboard_pan_latched(false);
    return pad;
  }
  // Read before the update, since the first frame of a pan is found by comparing the old latch
  // with the new one.
  const bool was = g_kv_menus.keyboard_pan_latched != 0;
  kv_menu_set_keyboard_pan_latched(
      kv_keyboard_pan_latch(was, KeyboardPanApplies(), false, Held(keys, PanKey()), Arrows(keys) != 0));
  if (!g_kv_menus.keyboard_pan_latched) return pad;
  // Done on the first frame only; later frames of the same pan leave these words to the game.
  if (!was) {
    // The game's own scroll stops where it is.
    kv_wram_put_word(g_ram, 0x01FF, 0);
    kv_wram_put_word(g_ram, 0x01C1, 0);
    for (int a = 0x01F5; a <= 0x01F8; ++a) g_ram[a] = 0;
  }
  // Bits are removed whichever key set them, so without bindings a held U, J, H or K does not
  // scroll the game during the pan either. Other buttons pass through.
  return uint16_t(pad & ~kv_keyboard_pan_buttons(bindings));
}

bool kv_keyboard_pan_latched(void) { return g_kv_menus.keyboard_pan_latched != 0; }

void kv_keyboard_pan_move(const bool *keys, int multiplier) {
  if (!g_kv_menus.keyboard_pan_latched || !keys) return;
  const uint16_t d = Arrows(keys);
  // A zoom of 0 or less counts as 1, which also protects the division below.
  const double zoom = g_kv_host.custom_renderer.zoom > 0 ? g_kv_host.custom_renderer.zoom : 1.0;
  // Dividing by the zoom keeps the speed on the screen equal at each zoom: a multiplier of 4 moves
  // the camera 8 units at zoom 1 and 4 units at zoom 2. Opposite arrows cancel out.
  const double step = double(multiplier) * 2 / zoom;
  const double dx = ((d & kKvPadRight) ? step : 0) - ((d & kKvPadLeft) ? step : 0);
  const double dy = ((d & kKvPadDown) ? step : 0) - ((d & kKvPadUp) ? step : 0);
  KvRendererPan(&g_kv_host.custom_renderer, dx, dy);
  if (d && kv_mouse_pan_diag())
    std::fprintf(stderr, "[keyboard pan] frame %llu camera %d,%d zoom %.6f native %d,%d directions %u\n",
                 static_cast<unsigned long long>(g_kv_host.frames), int(g_kv_host.custom_renderer.pan_x),
                 int(g_kv_host.custom_renderer.pan_y), zoom, int(int16_t(kv_wram_word(g_ram, 0x01BD))),
                 int(int16_t(kv_wram_word(g_ram, 0x01BF))), unsigned(d));
}

void kv_shell_game_inputs(void) {
  KvWsGameInputs *in = kv_ws_game_inputs();
  in->pointer_shown = g_kv_menus.ui_mouse_pointer.shown;
  in->test_revealed = g_kv_menus.test_revealed;
}

// Builds the pad word from the held keys, either through the player's bindings or from the
// built-in keys; a null key array means that no button is held.
uint16_t kv_joypad_word(const bool *keys, bool bindings) {
  if (!keys) return 0;
  uint16_t w = 0;
  if (bindings) {
    w = KvKeybindsRead(keys);
    const struct {
      int sc;
      uint16_t bit;
    } extra[] = {{SDL_SCANCODE_U, kKvPadUp}, {SDL_SCANCODE_J, kKvPadDown}, {SDL_SCANCODE_H, kKvPadLeft},
                 {SDL_SCANCODE_K, kKvPadRight}};
    // U, J, H and K remain a second set of directions, except a key that the player has bound,
    // which then does just what its binding says.
    for (const auto &e : extra)
      if (keys[e.sc] && !KvKeybindsUses(e.sc)) w |= e.bit;
    return w;
  }
  const DefaultKeys &d = Defaults();
  if (keys[SDL_SCANCODE_UP] || keys[SDL_SCANCODE_U]) w |= kKvPadUp;
  if (keys[SDL_SCANCODE_DOWN] || keys[SDL_SCANCODE_J]) w |= kKvPadDown;
  if (keys[SDL_SCANCODE_LEFT] || keys[SDL_SCANCODE_H]) w |= kKvPadLeft;
  if (keys[SDL_SCANCODE_RIGHT] || keys[SDL_SCANCODE_K]) w |= kKvPadRight;
  if (Held(keys, d.l)) w |= kKvPadL;
  if (Held(keys, d.r)) w |= kKvPadR;
  if (Held(keys, d.x)) w |= kKvPadX;
  if (Held(keys, d.a)) w |= kKvPadA;
  if (Held(keys, d.y)) w |= kKvPadY;
  if (Held(keys, d.b)) w |= kKvPadB;
  if (Held(keys, d.select)) w |= kKvPadSelect;
  if (keys[SDL_SCANCODE_RETURN]) w |= kKvPadStart;
  return w;
}

// Moves the game's cursor words directly. Opposite keys cancel, and with no net movement the
// memory is left untouched.
void kv_fast_cursor_step(const bool *keys, int step, uint8_t *wram) {
  if (!keys || !wram) return;
  int dx = 0, dy = 0;
  if (keys[SDL_SCANCODE_LEFT] || keys[SDL_SCANCODE_H]) dx -= step;
  if (keys[SDL_SCANCODE_RIGHT] || keys[SDL_SCANCODE_K]) dx += step;
  if (keys[SDL_SCANCODE_UP] || keys[SDL_SCANCODE_U]) dy -= step;
  if (keys[SDL_SCANCODE_DOWN] || keys[SDL_SCANCODE_J]) dy += step;
  if (dx == 0 && dy == 0) return;
  dx = std::clamp(dx, -127, 127);
  dy = std::clamp(dy, -127, 127);
  // The result stays within 0..255 across and 0..223 down: 250 plus a step of 10 gives 255. Both
  // ranges fit in one byte, so the high bytes are written as 0.
  const int x = std::clamp(int(wram[0x01EB] | wram[0x01EC] << 8) + dx, 0, 255);
  const int y = std::clamp(int(wram[0x01ED] | wram[0x01EE] << 8) + dy, 0, 223);
  wram[0x01EB] = uint8_t(x);
  wram[0x01EC] = 0;
  wram[0x01ED] = uint8_t(y);
  wram[0x01EE] = 0;
}

// Handles one key-down event. Most keys act at once on the menus, the hooks or guest memory;
// fullscreen and the save slots are only reported in the returned action, for the caller to carry
// out. `wram` may be null, which skips the cheats, but `t` must be valid for F11.
KvKeyAction kv_key_down(KvShellToggles *t, int sc, bool repeat, uint16_t modifiers, bool us, uint64_t frame,
                        uint8_t *wram) {
  KvKeyAction act;
  if (sc == SDL_SCANCODE_ESCAPE && !repeat) {
    // Escape goes to one taker, tried in this order: the map preview, the settings menu, the save
    // dialog on an idle city, then the game as a "back" button. Changing the order would let one
    // press act on something under the open panel.
    const bool preview = kv_mouse_escape();
    if (!preview && kv_save_dialog_diag()) EscapeDiag(frame, wram);
    if (preview) {
      // The expanded map preview collapses and takes the key.
    } else if (g_kv_menus.menu_open) {
      kv_menu_close();
    } else if (us && wram && kv_wram_word(wram, 0x0014) == 0 && kv_wram_word(wram, 0x003E) != 0 &&
               kv_wram_word(wram, 0x00D7) == 0 && kv_wram_word(wram, 0x0379) == 0 && wram[0x0391] == 0 &&
               wram[0x00E3] == 0 && g_kv_menus.mouse_dialog == 0 && !g_kv_hook_state.save_dialog.active) {
      // On the live city with nothing open: the game's own save dialog, opened by the frame
      // executor at the city's next step.
      g_kv_hook_state.save_dialog.pending = 1;
      kv_menu_stop_middle_pan();
    } else {
      // The controller's "back" for the next two guest frames: the button the open modal
      // expects (the mouse UI's dialogs take X), A without the mouse UI.
      const uint16_t back = !us                                                           ? kKvPadA
                            : g_kv_menus.mouse_dialog == 1 || g_kv_menus.mouse_dialog == 2 ? kKvPadX
                            : wram ? KvMouseUiModalInput(wram, 0, true)
                                   : kKvPadA;
      kv_menu_escape_back(2, back);
    }
  }
  if (sc == kKvTestChordScancode && !repeat && us && (modifiers & SDL_KMOD_CTRL) && (modifiers & SDL_KMOD_SHIFT))
    kv_test_city_chord(wram);
  if (sc == SDL_SCANCODE_F11 && !repeat) {
    t->fullscreen = !t->fullscreen;
    act.toggle_fullscreen = true;
  }
  if (sc == SDL_SCANCODE_F1) kv_f1_trace_reset(frame);
  if (sc == SDL_SCANCODE_F2 && !repeat) queue_debug_menu_code(frame + 1);
  if (!repeat && g_kv_host.host_map) {
    // Zero stands for any other key, so only the minus and plus keys of either block reach
    // HostMapZoom. They work just while the host map is on.
    const int step = sc == SDL_SCANCODE_MINUS || sc == SDL_SCANCODE_KP_MINUS   ? -1
                     : sc == SDL_SCANCODE_EQUALS || sc == SDL_SCANCODE_KP_PLUS ? 1
                                                                               : 0;
    if (step) HostMapZoom(step);
  }
  if (sc == SDL_SCANCODE_F3 && !repeat) {
    std::fprintf(stderr, "[F3] mouse cursor control %s\n", kv_menu_toggle_mouse() ? "ON" : "OFF");
  }
  if (sc == SDL_SCANCODE_F9 && !repeat) {
    std::fprintf(stderr, "[F9] fast D-pad cursor %s\n", kv_menu_toggle_fast_cursor() ? "ON" : "OFF");
  }
  if ((sc == SDL_SCANCODE_F10 || sc == SDL_SCANCODE_F12) && !repeat) {
    // Printed before the toggle, so the words are reversed: a menu that is open now is about to be
    // closed.
    std::fprintf(stderr, "[F10/F12] settings menu %s\n", g_kv_menus.menu_open ? "CLOSED" : "OPEN");
    kv_menu_toggle();
  }
  // Tested after Escape and F10/F12 have been handled, so a menu closed by this press takes no
  // more keys. Repeats are accepted, which lets a held arrow run through rows or values. While the
  // debug gift picker is open these keys do not reach the rows.
  if (g_kv_menus.menu_open && !g_kv_menus.debug_gift_open) {
    if (sc == SDL_SCANCODE_RETURN) setting_adjust(int32_t(g_kv_menus.menu_selected), 0);
    if (sc == SDL_SCANCODE_RIGHT) setting_adjust(int32_t(g_kv_menus.menu_selected), 1);
    if (sc == SDL_SCANCODE_LEFT) setting_adjust(int32_t(g_kv_menus.menu_selected), -1);
    if (sc == SDL_SCANCODE_DOWN) kv_menu_select(kv_settings_menu_step(g_kv_menus.menu_selected, 1));
    if (sc == SDL_SCANCODE_UP) kv_menu_select(kv_settings_menu_step(g_kv_menus.menu_selected, -1));
  }
  if (sc == SDL_SCANCODE_F4 && !repeat) {
    const char *path = "wram_snapshot.bin";
    if (std::string why; write_wram_dump(path, &why))
      std::fprintf(stderr, "[F4] dumped WRAM to %s at frame %llu\n", path, static_cast<unsigned long long>(frame));
    else
      std::fprintf(stderr, "[F4] failed to write WRAM dump to %s (%s)\n", path, why.c_str());
  }
  if (sc >= SDL_SCANCODE_F5 && sc <= SDL_SCANCODE_F8 && !repeat && wram) {
    static const char *const names[4] = {"No Disasters (unconfirmed bit)", "Needless Money", "Valve Max",
                                         "Water Reclaim (unconfirmed bit)"};
    // F5 to F8 map to bits 0 to 3, and the same number picks the name. F7 gives bit 2, so a byte
    // of 0x05 becomes 0x01 and the line says OFF.
    const int bit = sc - SDL_SCANCODE_F5;
    wram[0x0425] = uint8_t(wram[0x0425] ^ (1u << bit));
    std::fprintf(stderr, "[cheat] %s %s ($0425=%02x)\n", names[bit], (wram[0x0425] >> bit) & 1 ? "ON" : "OFF",
                 wram[0x0425]);
  }
  // SDL numbers the digit keys 1 to 9 and then 0 in one run, so this range covers all ten.
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_0 && !repeat) {
    // The slot is the digit's character, not its number: key 3 gives '3', two above '1'. Key 0
    // follows 9 in scancode order, so it needs its own case.
    act.save_slot = sc == SDL_SCANCODE_0 ? '0' : '1' + (sc - SDL_SCANCODE_1);
    act.save = (modifiers & SDL_KMOD_SHIFT) != 0;
  }
  return act;
}
