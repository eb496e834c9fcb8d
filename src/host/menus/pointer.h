// The mouse in the running game, apart from SDL: the zoom factors of the wheel and the pinch,
// the buttons a click becomes, the direction hint, the edge scroll, and the two host tools on
// the city map (the clipboard and drag-building). The shell reads the mouse and fills one
// KvPointerFrame per displayed frame; these functions decide.
#pragma once

#include <cstdint>

#include "sim/tools/construction.h"

// Zoom factor of a wheel event: base to the power of the amount (negated when the event says
// the wheel is flipped), the amount limited to -32..32. False for an amount that is not finite.
bool kv_wheel_factor(double base, double amount, bool flipped, double *factor);
// A pinch's scale is its factor when it is a positive finite number; false otherwise.
bool kv_pinch_factor(double scale, double *factor);

// What the pointer did this frame, as the click rules need it.
struct KvClickInput {
  bool left_new, right_new;       // presses that began this frame
  bool consumed;                  // the host took the click (clipboard button, gift picker, preview)
  bool ui_took;                   // a mouse-UI control took it without passing it on
  bool build_busy;                // a drag-build is active, pending or cancelled
  bool custom_city_cell;          // custom view: the pointer is on a city cell ...
  uint32_t game_tool;             // ... while the game's tool is this
  bool pan_active;                // a middle-button pan runs
  bool build_cancelled;
};
// The joypad bits the clicks add: B (0x001) for a left press, A (0x100) for a right press.
uint16_t kv_click_buttons(const KvClickInput &in);

// Right 0x80, Left 0x40, Down 0x20, Up 0x10 from the guest point's movement.
uint16_t kv_mouse_direction(int last_x, int last_y, int x, int y);

// Which of the left and top canvas edges scroll the city: each one only with a margin on its
// own side (`margin_left`, `margin_top`: the core's place in the canvas) or with the game's HUD
// hidden, both with a free camera. (The right and bottom edges always scroll.)
struct KvEdgeSides {
  bool left, top;
};
KvEdgeSides kv_edge_sides(int margin_left, int margin_top, bool hud_shown, bool free_camera);
// Directions toward the canvas edge the pointer is within 8 pixels of.
uint16_t kv_edge_directions(double canvas_x, double canvas_y, int canvas_w, int canvas_h, KvEdgeSides sides);

// The renderer's HUD pointer this frame: over a city or map-view cell with a game tool of 15 or
// less and no right button, or over the Mars panel; in the custom view also over the HUD area
// (guest rows above 46, or columns left of 56 in rows 46 to 223) while the renderer draws its
// HUD pointer (`hud_pointer_enabled`) and no modal or mouse-UI dialog is open.
struct KvHudPointerInput {
  bool usable, middle_pan;
  bool cell_valid, right_button, mars;
  uint32_t game_tool;
  bool custom_view, hud_pointer_enabled, modal, dialog;
  int gx, gy;
};
struct KvHudPointer {
  bool shown, in_hud;
};
KvHudPointer kv_hud_pointer(const KvHudPointerInput &in);

// The map cell under guest coordinate `guest` in the PPU view with the map scrolled by
// `scroll` cells: scroll + guest / 8 rounded down, so that points left of or above the
// picture (in the margins) lie on the cells before the first visible one.
int kv_view_cell(int scroll, int guest);

// One frame of the city tools' inputs.
struct KvToolFrame {
  bool left, left_new, right_new;  // left held (inside), presses that began this frame
  bool live_city, modal, dialog, menu_open;
  bool hud_shown;                  // the game's HUD ($01D7 not 0)
  bool cell_valid;                 // a valid build target is under the pointer
  int cell_x, cell_y;              // ... at this cell
  int hovered_button;              // clipboard button under the pointer: -1, 0 copy, 1 paste
  uint32_t game_tool;              // WRAM $020D
  int scroll_x, scroll_y;          // WRAM $01BD, $01BF
  int gx, gy;                      // guest point
  bool clipboard_filled;           // something to paste
  bool consumed;                   // the click is the host's already
};

// Drag-building: one tool (0..15) from a start cell to the cell under the pointer.
struct KvDragBuild {
  uint8_t active, pending, cancelled, planned;
  uint32_t tool;
  int x0, y0, x1, y1;        // start cell, last planned end cell
  int scroll_x, scroll_y;    // map scroll at the start
};
typedef bool (*KvBuildPlanner)(KvConstructionRequest *plan, uint32_t tool, int x0, int y0, int x1, int y1,
                               void *user);

// The clipboard tool.
struct KvClipTool {
  uint8_t tool;        // 0 none, 1 copy, 2 paste
  uint32_t game_tool;  // the game's tool when it was chosen
  uint8_t drag;        // a copy drag runs
  uint8_t pending;     // 0, 1 copy ready, 2 paste ready
  uint8_t hover;       // hover cell valid
  int hover_x, hover_y;
  int x0, y0, x1, y1;
  int scroll_x, scroll_y;
};

// Result of one frame of the tools.
struct KvToolResult {
  bool consumed;        // the click belongs to the tools
  bool empty_paste;     // the paste button was clicked with nothing to paste (WRAM $0005 = 2)
  bool capture;         // the mouse stays captured (a drag runs)
  bool cancelled;       // a copy drag was cancelled (a modal, the menu, a scroll)
};

// Clipboard first, then drag-building, as the main loop runs them. A cancelled copy drag also
// sets `build`'s cancel flag, so the button still held presses nothing until it is released.
KvToolResult kv_clip_tool_frame(KvClipTool *clip, const KvToolFrame &in, bool build_busy, KvDragBuild *build);
// Starts, plans (only when the end cell changed), cancels and ends a drag; the plan is written
// by `planner`.
KvToolResult kv_drag_build_frame(KvDragBuild *build, const KvToolFrame &in, const KvClipTool &clip,
                                 KvConstructionRequest *plan, KvBuildPlanner planner, void *user);
