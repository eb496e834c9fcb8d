// The replay menu: on the game's scenario selector, B on a scenario already won opens a small
// panel that starts it as the game runs it ("STANDARD") or in free play ("FREE"). Its input
// rules run in the frame executor's hook at the selector ($03:DDB6); free play is engaged
// before each guest frame.
#pragma once

#include <cstdint>

#include "host/menus/canvas.h"

// The panel's state is in the menus' record (host/menus/menu_state.h).

// Start-up: KV_REPLAY_FREE requests free play for the first scenario; the menu is closed.
void kv_replay_startup(void);
// Scenario index of a selector cell (column 0-4, row 0-1): columns 0-2 hold 0-5, column 3
// holds 6-7, column 4 holds 8-9.
int kv_replay_scenario_index(int column, int row);
// The input step at the scenario selector (REPLAY MENU on): `wram` the 128 KiB work RAM.
void replay_menu_hook(uint8_t *wram);
// Before each guest frame: engages a requested free play once the scenario runs.
void kv_replay_free_step(uint8_t *wram, uint64_t frames);
// Draws the panel (output size = the canvas's).
void render_replay_menu(const KvMenuCanvas *canvas);
