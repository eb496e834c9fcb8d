// The mouse in the running game: menu and gift-picker pointer events, the wheel and pinch
// zoom, and once per displayed frame the pointer (KV_MOUSE_INPUT in scripted runs), the
// guest cursor, the middle-button pan, the city tools, the mouse UI and the buttons clicks
// become. The decisions live in host/menus; this file reads SDL and applies them.
#pragma once

#include <SDL3/SDL.h>

#include <cstdint>

#include "host/files/video_settings.h"
#include "host/menus/canvas.h"

// The pass's geometry the pointer is mapped through.
struct KvMouseView {
  SDL_Window *window;
  SDL_Renderer *renderer;
  KvViewport view;
  KvVideoRect destination;
};

// One SDL event (wheel, pinch, pointer motion and presses for the menu and the gift picker,
// the Shift-click that opens the picker); true when the mouse layer consumed it.
bool kv_mouse_event(const KvMouseView *mv, const SDL_Event *event);

// The pointer of this pass, before the joypad mapping. `keys` is this pass's keyboard state.
void kv_mouse_frame(const KvMouseView *mv, const bool *keys);
// After the joypad mapping: the clicks as buttons, the direction hint, the mouse-UI action and
// the edge scroll, added to (or taken from) the pad word; returns the new word. A word that
// moves or presses, or a latched keyboard pan, keeps the game's cursor where the keys put it.
uint16_t kv_mouse_pad(uint16_t pad, bool keyboard_pan);
// The pointer's buttons this pass (SDL mask: 1 left, 2 middle, 4 right), for drag turbo.
uint32_t kv_mouse_buttons(void);
// KV_MOUSE_PAN_DIAG: the lines of the pointer pan, the edge scroll, the keyboard pan and the
// zoom anchor.
bool kv_mouse_pan_diag(void);
// The game shows a modal window (WRAM $00D7, $0379, $0391 or $00E3 set).
bool kv_game_modal(void);
// The mouse has the city view: a middle-button pan, a drag-build or a copy drag runs, or a
// button of the pointer is down.
bool kv_mouse_holds_city(void);
// Input to the game is blocked (the map preview is expanded or owns the click).
bool kv_mouse_blocks_input(void);
// Before each guest frame of the batch: the guest cursor follows the pointer.
void kv_mouse_guest_cursor(void);
// Between passes: the city tools' pending work (clipboard copy and paste, the construction
// job of a finished drag) and the construction slice.
void kv_mouse_between_frames(void);
// The escape key's part: collapses an expanded map preview (true: the key is used up).
bool kv_mouse_escape(void);
// The clipboard buttons, and the tool's panel while a clipboard tool is chosen, on the live
// city with the game's HUD shown. Custom view: drawn into the renderer's output (its top 10
// core rows, with a tool also core rows 176-223) when no modal, dialog or hold is up.
void kv_mouse_draw_clipboard(void);
// The PPU view's host rows on the live city with the game's HUD shown: `row` is picture row
// `y` of `width` pixels (the game's picture from column `x0`); it gets the population past six
// digits (or while a census runs) and, while the mouse is in use, the clipboard row.
void kv_ppu_view_hud_row(uint32_t *row, int y, int width, int x0);
// Draws the drag-build preview and the clipboard outline (live city, menu closed).
void kv_mouse_draw_tools(const KvMenuCanvas *canvas, KvViewport view, KvVideoRect destination);
// Drops the PPU's widescreen margins (picture 256 wide, host city map off).
void kv_drop_ppu_margins(void);
// Forgets drags, tools, the pointer and the construction (menu opened, state loaded).
void kv_mouse_reset(void);
// A loaded state begins with no drag-build: not running, not waiting, not cancelled.
void kv_mouse_build_clear(void);
// Forgets the pointer, its drags and its marks: a new start-up in the same process (tests)
// begins as the first one does.
void kv_mouse_state_reset(void);
