// The pointer's decisions: wheel and pinch factors, click buttons, the direction hint, edge
// scrolling, the HUD pointer, the cell under it, and the clipboard and drag-building frames.
#include "host/menus/pointer.h"

#include <algorithm>
#include <cmath>

// A false return leaves `*factor` unset. The test on `base` also refuses NaN. With base 2, an
// amount of 3 gives 8 and the flipped wheel 1/8; the clamp keeps one huge event from overflowing
// the power.
bool kv_wheel_factor(double base, double amount, bool flipped, double *factor) {
  if (!std::isfinite(amount) || !(base > 0)) return false;
  if (flipped) amount = -amount;
  amount = std::clamp(amount, -32.0, 32.0);
  *factor = std::pow(base, amount);
  return true;
}

bool kv_pinch_factor(double scale, double *factor) {
  if (!std::isfinite(scale) || !(scale > 0)) return false;
  *factor = scale;
  return true;
}

// Left becomes B and right becomes A. The two have separate conditions: a right click still passes
// while the UI has the pointer or a build is running, but not when it has just cancelled a drag.
uint16_t kv_click_buttons(const KvClickInput &in) {
  uint16_t w = 0;
  if (in.left_new && !in.consumed && !in.ui_took && !in.build_busy && !(in.custom_city_cell && in.game_tool > 15))
    w |= 0x0001;
  if (in.right_new && !in.consumed && !in.pan_active && !in.build_cancelled) w |= 0x0100;
  return w;
}

// Compares positions only, so a diagonal move sets two bits and no movement gives 0.
uint16_t kv_mouse_direction(int last_x, int last_y, int x, int y) {
  uint16_t d = 0;
  if (x > last_x) d |= 0x80;
  if (x < last_x) d |= 0x40;
  if (y > last_y) d |= 0x20;
  if (y < last_y) d |= 0x10;
  return d;
}

// The HUD lies along the left and top, so those sides scroll only with a margin beside it, with
// the HUD hidden or with a free camera.
KvEdgeSides kv_edge_sides(int margin_left, int margin_top, bool hud_shown, bool free_camera) {
  return {free_camera || margin_left > 0 || !hud_shown, free_camera || margin_top > 0 || !hud_shown};
}

// The active strips are 8 pixels deep: at width 256 they are x below 8 and x from 248. Right and
// bottom need no permission, and points beyond an edge count as on it.
uint16_t kv_edge_directions(double x, double y, int w, int h, KvEdgeSides sides) {
  if (!std::isfinite(x) || !std::isfinite(y) || w <= 0 || h <= 0) return 0;
  uint16_t d = 0;
  if (x >= w - 8) d |= 0x80;
  if (sides.left && x < 8) d |= 0x40;
  if (y >= h - 8) d |= 0x20;
  if (sides.top && y < 8) d |= 0x10;
  return d;
}

KvHudPointer kv_hud_pointer(const KvHudPointerInput &in) {
  if (!in.usable || in.middle_pan) return {};
  // A usable map cell is decided before the HUD area, so the second flag stays false there even if
  // the point also lies within the HUD's bounds.
  if ((in.cell_valid && in.game_tool <= 15 && !in.right_button) || in.mars) return {true, false};
  const bool hud_area = in.gy < 46 || (in.gx < 56 && in.gy < 224);
  if (in.custom_view && in.hud_pointer_enabled && !in.modal && !in.dialog && hud_area) return {true, true};
  return {};
}

// Rounds down for negative positions too, where plain division would round towards zero: guest -1
// gives -(8 / 8) = -1 and guest -9 gives -(16 / 8) = -2. Without this, the cells on both sides of
// 0 would merge.
int kv_view_cell(int scroll, int guest) { return scroll + (guest >= 0 ? guest / 8 : -((7 - guest) / 8)); }

namespace {

// The game's tool column at the left of the HUD.
bool ToolColumn(int gx, int gy) { return gx >= 8 && gx <= 55 && gy >= 46 && gy <= 175; }

}  // namespace

// The order is buttons, then reasons to drop the tool, then a running drag, then hover and a new
// click. `pending` is left for the caller to carry out, and until it returns to 0 no tool or drag
// can start.
KvToolResult kv_clip_tool_frame(KvClipTool *c, const KvToolFrame &in, bool build_busy, KvDragBuild *build) {
  KvToolResult r{};
  // The buttons: toggle a tool (the paste tool only with something to paste).
  if (in.left_new && in.hovered_button >= 0 && !build_busy && c->pending == 0 && !c->drag) {
    r.consumed = true;
    const uint8_t want = uint8_t(in.hovered_button + 1);
    if (want == 2 && !in.clipboard_filled) {
      r.empty_paste = true;
    } else {
      c->tool = c->tool == want ? 0 : want;
      // The game's tool is remembered so that a later change of it, seen in the next test, puts
      // the clipboard tool away.
      c->game_tool = in.game_tool;
    }
    return r;
  }
  if (c->tool && (in.game_tool != c->game_tool || (in.left_new && ToolColumn(in.gx, in.gy)))) {
    c->tool = 0;
    c->drag = 0;
  }
  if (in.right_new) {
    c->tool = 0;
    c->drag = 0;
  }
  if (c->drag) {
    // The corners belong to the view in which the drag began, so a scroll or an opened window
    // cancels it. Marking the build as cancelled makes kv_drag_build_frame swallow the button
    // until it is released, so no building starts from the same press.
    if (in.modal || in.menu_open || in.scroll_x != c->scroll_x || in.scroll_y != c->scroll_y || !in.live_city) {
      c->drag = 0;
      r.consumed = true;
      r.cancelled = true;
      if (build) build->cancelled = 1;
      return r;
    }
    // Off the map the last valid corner is kept, and a release there still completes the copy. The
    // corners are not sorted: x1 may be less than x0.
    if (in.cell_valid) {
      c->x1 = in.cell_x;
      c->y1 = in.cell_y;
    }
    if (!in.left) {
      c->drag = 0;
      c->pending = 1;
    }
    r.capture = c->drag != 0;
    r.consumed = true;
    return r;
  }
  c->hover = 0;
  if (c->tool && in.cell_valid && in.hovered_button < 0 && c->pending == 0) {
    c->hover = 1;
    c->hover_x = in.cell_x;
    c->hover_y = in.cell_y;
    if (in.left_new && !in.consumed) {
      r.consumed = true;
      if (c->tool == 1) {
        c->drag = 1;
        c->x0 = c->x1 = in.cell_x;
        c->y0 = c->y1 = in.cell_y;
        c->scroll_x = in.scroll_x;
        c->scroll_y = in.scroll_y;
        r.capture = true;
      } else {
        c->pending = 2;  // paste with the copy's top-left cell here
        c->x1 = in.cell_x;
        c->y1 = in.cell_y;
      }
    }
  }
  return r;
}

// One press runs from active to pending, or to cancelled. It expects the clipboard's frame to have
// run first, as it reads that tool's state and the cancelled mark it may set.
KvToolResult kv_drag_build_frame(KvDragBuild *b, const KvToolFrame &in, const KvClipTool &clip,
                                 KvConstructionRequest *plan, KvBuildPlanner planner, void *user) {
  KvToolResult r{};
  if (b->cancelled) {
    // The frame of the release is still consumed; a new drag can begin on the next one.
    if (!in.left) b->cancelled = 0;
    r.consumed = true;
    return r;
  }
  if (b->pending) return r;
  if (!b->active) {
    if (in.left_new && in.live_city && !in.modal && !in.dialog && !in.menu_open && in.cell_valid &&
        in.game_tool <= 15 && clip.tool == 0 && clip.pending == 0 && !in.consumed && !in.right_new) {
      *b = KvDragBuild{};
      b->active = 1;
      b->tool = in.game_tool;
      b->x0 = in.cell_x;
      b->y0 = in.cell_y;
      b->scroll_x = in.scroll_x;
      b->scroll_y = in.scroll_y;
      if (plan) plan->count = 0;
      r.consumed = true;
      r.capture = true;
    }
    // The first cell is planned below in the same frame.
    if (!b->active) return r;
  }
  if (in.right_new || !in.live_city || in.modal || in.menu_open || in.game_tool != b->tool ||
      in.scroll_x != b->scroll_x || in.scroll_y != b->scroll_y) {
    b->active = 0;
    b->cancelled = 1;
    if (plan) plan->count = 0;
    r.consumed = true;
    return r;
  }
  // Planning is repeated only when the end cell changes. `planned` is needed for the first cell:
  // x1 and y1 hold no real cell yet and could match by chance. A failed plan counts as empty.
  if (in.cell_valid && (!b->planned || in.cell_x != b->x1 || in.cell_y != b->y1)) {
    b->x1 = in.cell_x;
    b->y1 = in.cell_y;
    b->planned = 1;
    if (planner && plan && !planner(plan, b->tool, b->x0, b->y0, b->x1, b->y1, user)) plan->count = 0;
  }
  if (!in.left) {
    b->active = 0;
    // An empty plan ends the drag with nothing pending, so there is nothing to build.
    if (plan && plan->count > 0) b->pending = 1;
    r.consumed = true;
    return r;
  }
  r.consumed = true;
  r.capture = true;
  return r;
}
