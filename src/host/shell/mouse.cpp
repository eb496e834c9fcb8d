// The mouse in the running game, on SDL: its state, its events, the once-a-frame pointer and
// what the rest of the host asks of it.
//
// Index:
//   1. state: the pointer record and the window-to-canvas mapping
//   2. events: menu and gift-picker clicks, the wheel and the pinch (kv_mouse_event)
//   3. pointer, once per displayed frame: the preview, the pan, the tools (kv_mouse_frame)
//   4. the host's questions and the drawing: the pad, the guest cursor, resets, the clipboard and tools
#include "host/shell/mouse.h"
#include "host/menus/menu_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/diag/scripted_input.h"
#include "host/shell/scripted_events.h"
#include "host/frame/frame_host.h"
#include "host/frame/lanes.h"
#include "host/files/host_state.h"
#include "host/menus/gift_picker.h"
#include "host/hooks/hooks.h"
#include "host/menus/mouse_ui.h"
#include "host/menus/pointer.h"
#include "host/menus/previews.h"
#include "host/menus/settings_menu.h"
#include "render/render_services.h"
#include "base/env_switch.h"
#include "snes/ppu.h"
#include "snes/wram_word.h"

// ---- 1. state -----------------------------------------------------------------------------------

namespace {

struct Pointer {
  float wx = 0, wy = 0;            // window point
  uint32_t buttons = 0, previous = 0;
  bool inside = false, usable = false;
  int gx = 0, gy = 0;              // guest point
  bool in_picture = false;
  bool cell_valid = false;         // a city cell (custom view: the renderer's; PPU view: scroll + point)
  int cell_x = 0, cell_y = 0;
  bool custom_cell = false;        // the cell came from the custom view
  int hovered_button = -1;
  bool last_inside = false;
  int last_x = 0, last_y = 0;
  float last_wx = 0, last_wy = 0;  // window point of the last frame
  uint16_t dir = 0;
  uint64_t edge_clock = 0;
  uint16_t edge_dirs = 0;
  bool relative = false, grabbed = false;
  float restore_x = 0, restore_y = 0;
  float virtual_x = 0, virtual_y = 0;  // the pointer while relative mode hides the real one
  uint16_t ui = 0;
  bool left_new = false, right_new = false;
  bool consumed = false;           // this frame's click belongs to the host
  uint32_t owned = 0;              // buttons held since a host click, withheld until released
  bool mars = false;
  uint16_t cursor_x = 0, cursor_y = 0;  // guest cursor at the start of the pass
  bool moved = false;
  bool scripted = false;
  bool keys_moved = false;         // the pad word of this pass moves or presses: the keys own the cursor
};

Pointer s_p;
KvDragBuild s_build;
KvMapNumberMouse s_map_number_mouse;
bool s_relative_failed_once;


bool LiveCity(void) { return host_map_screen_live(&g_kv_frame); }

// The renderer draws its HUD pointer on the city's input frames without the advisor or a
// map-load hold.
bool HudPointerEnabled(void) {
  return g_kv_host.custom_renderer.city_input && !g_kv_host.custom_renderer.adviser && !g_kv_host.custom_renderer.hold;
}

int16_t ScrollX(void) { return int16_t(kv_wram_word(g_ram, 0x01BD)); }
int16_t ScrollY(void) { return int16_t(kv_wram_word(g_ram, 0x01BF)); }

// The map's size in cells: the large world's when one is active, else the game's 120 x 100.
void MapSize(int *w, int *h) {
  *w = g_kv_host.world->active ? int(KvWorldWidth(g_kv_host.world)) : 120;
  *h = g_kv_host.world->active ? int(KvWorldHeight(g_kv_host.world)) : 100;
}

bool ClipboardFilled(void) { return g_kv_menus.clipboard.cells && g_kv_menus.clipboard.count; }

// The clipboard row belongs to the live city with the game's HUD shown; the custom view also
// leaves it out under a modal, a dialog or a hold.
bool ClipboardRowCity(void) { return g_kv_host.rom_is_us && g_ppu && LiveCity() && kv_wram_word(g_ram, 0x01D7); }

bool PreviewShown(void) {
  const uint8_t screen = g_ram[0x0014];
  return g_kv_host.custom_renderer.map_preview.valid && g_kv_host.custom_renderer.map_preview.source &&
         (screen == 5 || screen == 6) && kv_wram_word(g_ram, 0x0B31) == 0;
}

void OutputSize(const KvMouseView *mv, int *ow, int *oh, int *ww, int *wh) {
  *ow = *oh = *ww = *wh = 0;
  if (mv->renderer) SDL_GetCurrentRenderOutputSize(mv->renderer, ow, oh);
  if (mv->window) SDL_GetWindowSize(mv->window, ww, wh);
}

// Window point -> output pixels.
void ToOutput(const KvMouseView *mv, double x, double y, double *ox, double *oy) {
  int ow, oh, ww, wh;
  OutputSize(mv, &ow, &oh, &ww, &wh);
  *ox = ww > 0 ? x * ow / ww : x;
  *oy = wh > 0 ? y * oh / wh : y;
}

// Window point -> canvas point; false outside the picture or for sizes of 0.
bool ToCanvas(const KvMouseView *mv, double x, double y, double *cx, double *cy) {
  int ow, oh, ww, wh;
  OutputSize(mv, &ow, &oh, &ww, &wh);
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  return KvVideoWindowToCanvas(mv->destination, ww, wh, ow, oh, x, y, mv->view.width, mv->view.height, cx, cy);
}

void ReleaseGrab(const KvMouseView *mv) {
  if (!mv->window) return;
  if (s_p.relative) {
    SDL_SetWindowRelativeMouseMode(mv->window, false);
    SDL_WarpMouseInWindow(mv->window, s_p.restore_x, s_p.restore_y);
    s_p.relative = false;
  }
  if (s_p.grabbed) {
    SDL_SetWindowMouseGrab(mv->window, false);
    s_p.grabbed = false;
  }
  SDL_CaptureMouse(false);
}

}  // namespace

void kv_drop_ppu_margins(void) {
  if (g_kv_host.ws_extra == 0 || !g_ppu) return;
  g_kv_host.ws_extra = 0;
  g_kv_host.host_map = false;
  g_kv_host.video_w = 256;
  g_kv_host.video_pitch = 1024;
  g_kv_frame.ws_extra = 0;
  g_kv_frame.video_w = 256;
  g_kv_frame.video_pitch = 1024;
  PpuSetExtraSpace(g_ppu, 0);
  PpuBeginDrawing(g_ppu, g_kv_host.video_pixels, uint32_t(g_kv_host.video_pitch), kKvVideoRows, g_kv_host.render_flags);
}

bool kv_mouse_pan_diag(void) { return KvSwitchOn(KvSw("KV_MOUSE_PAN_DIAG")); }

bool kv_game_modal(void) {
  return kv_wram_word(g_ram, 0x00D7) || kv_wram_word(g_ram, 0x0379) || g_ram[0x0391] || g_ram[0x00E3];
}

// ---- 2. events ----------------------------------------------------------------------------------

namespace {

// Zoom of the widescreen city view about the pointer (wheel with Ctrl, pinch).
void CityZoomAtPointer(const KvMouseView *mv, double px, double py, double factor) {
  int ow, oh, ww, wh;
  OutputSize(mv, &ow, &oh, &ww, &wh);
  KvViewport view = mv->view;
  if (!g_kv_host.custom_video.enabled) KvVideoViewport(&view, &g_kv_host.custom_video, ow, oh);
  const KvVideoRect d = KvVideoDestination(ow, oh, view);
  double cx = 0, cy = 0;
  if (!KvVideoWindowToCanvas(d, ww, wh, ow, oh, px, py, view.width, view.height, &cx, &cy)) return;
  const double before = g_kv_host.custom_video.map_zoom;
  if (!KvVideoZoom(&g_kv_host.custom_video, ow, oh, factor, view) || g_kv_host.custom_video.map_zoom == before) return;
  KvRendererZoomAt(&g_kv_host.custom_renderer, g_kv_host.custom_video.map_zoom, cx, cy);
  if (kv_mouse_pan_diag())
    std::fprintf(stderr, "[zoom anchor] canvas %.4f,%.4f zoom %.6f\n", cx, cy, g_kv_host.custom_video.map_zoom);
  kv_drop_ppu_margins();
}

bool CityZoomAllowed(void) {
  return LiveCity() && !s_build.active && !s_build.pending && !g_kv_menus.clip.drag && !kv_game_modal();
}

}  // namespace

bool kv_mouse_event(const KvMouseView *mv, const SDL_Event *ev) {
  const bool ctrl_cmd = (SDL_GetModState() & (SDL_KMOD_CTRL | SDL_KMOD_GUI)) != 0;
  if (ev->type == SDL_EVENT_MOUSE_WHEEL && !g_kv_menus.menu_open) {
    double factor = 1;
    const bool flipped = ev->wheel.direction == SDL_MOUSEWHEEL_FLIPPED;
    if (PreviewShown()) {
      if (ctrl_cmd && kv_wheel_factor(1.25, ev->wheel.y, flipped, &factor)) {
        double ox, oy;
        ToOutput(mv, ev->wheel.mouse_x, ev->wheel.mouse_y, &ox, &oy);
        int ow, oh, ww, wh;
        OutputSize(mv, &ow, &oh, &ww, &wh);
        const KvFRect r = map_selection_preview_rect(ow, oh, mv->view, mv->destination, g_kv_menus.preview_expanded);
        const double ax = r.w > 0 ? (ox - r.x) / r.w : -1, ay = r.h > 0 ? (oy - r.y) / r.h : -1;
        const bool anchored = ax >= 0 && ax < 1 && ay >= 0 && ay < 1;
        KvMapgenPreview *p = &g_kv_host.custom_renderer.map_preview;
        kv_mapgen_preview_zoom(p, factor, anchored ? ax : 0.5, anchored ? ay : 0.5);
        if (kv_map_preview_diag())
          std::fprintf(stderr, "[map preview] zoom %.4f center %.4f,%.4f anchor %.4f,%.4f size %u,%u\n", p->zoom,
                       p->centre_x, p->centre_y, anchored ? ax : 0.5, anchored ? ay : 0.5, p->source_width,
                       p->source_height);
      }
      return true;
    }
    if (CityZoomAllowed() && ctrl_cmd) {
      if (kv_wheel_factor(1.125, ev->wheel.y, flipped, &factor))
        CityZoomAtPointer(mv, ev->wheel.mouse_x, ev->wheel.mouse_y, factor);
      return true;
    }
    return false;
  }
  if (ev->type == kv_pinch_event_type() && ev->type != 0 && !g_kv_menus.menu_open) {
    // Like the wheel, a pinch is the city zoom's only where the city may zoom.
    if (!CityZoomAllowed()) return false;
    double factor = 1;
    if (kv_pinch_factor(kv_pinch_event_scale(ev), &factor)) {
      float mx = 0, my = 0;
      SDL_GetMouseState(&mx, &my);
      CityZoomAtPointer(mv, mx, my, factor);
    }
    return true;
  }
  if (!g_kv_menus.menu_open) return false;
  const bool motion = ev->type == SDL_EVENT_MOUSE_MOTION;
  const bool press = ev->type == SDL_EVENT_MOUSE_BUTTON_DOWN && ev->button.button == SDL_BUTTON_LEFT;
  if (!motion && !press) return false;
  const double x = motion ? ev->motion.x : ev->button.x, y = motion ? ev->motion.y : ev->button.y;
  if (g_kv_menus.debug_gift_open) {
    double cx = 0, cy = 0;
    if (!ToCanvas(mv, x, y, &cx, &cy)) return true;
    kv_menu_gift_point(cx, cy);
    const KvDebugGiftLayoutRect l = KvDebugGiftLayout(mv->view.width, mv->view.height);
    const int item = KvDebugGiftHit(int(std::floor(cx)), int(std::floor(cy)), l);
    if (item >= 0) {
      kv_menu_gift_select(item);
      if (press) {
        kv_debug_gift_choose(item);
        s_p.owned |= SDL_BUTTON_LMASK;
      }
    }
    return true;
  }
  int ow, oh, ww, wh;
  OutputSize(mv, &ow, &oh, &ww, &wh);
  const int row = settings_mouse_row(ww, wh, ow, oh, x, y);
  if (row >= 0) {
    kv_menu_select(uint32_t(row));
    if (press) setting_adjust(row, 0);
  }
  return true;
}

// ---- 3. pointer, once per displayed frame -------------------------------------------------------

namespace {

// Step 5: the map-selection preview.
void PreviewStep(const KvMouseView *mv) {
  if (!PreviewShown()) {
    kv_menu_preview_hide();
    kv_menu_preview_latch(g_kv_menus.preview_left_down, false);
    return;
  }
  double ox, oy;
  ToOutput(mv, s_p.wx, s_p.wy, &ox, &oy);
  kv_menu_preview_shown(int64_t(g_kv_host.frames), ox, oy);
  int ow, oh, ww, wh;
  OutputSize(mv, &ow, &oh, &ww, &wh);
  const KvFRect r = map_selection_preview_rect(ow, oh, mv->view, mv->destination, g_kv_menus.preview_expanded);
  const bool left = (s_p.buttons & SDL_BUTTON_LMASK) && s_p.inside;
  const bool in_rect = ox >= r.x && ox < r.x + r.w && oy >= r.y && oy < r.y + r.h;
  bool owned = g_kv_menus.preview_click_owned;
  if (left && !g_kv_menus.preview_left_down && (in_rect || g_kv_menus.preview_expanded)) {
    kv_menu_preview_toggle();
    owned = true;
    s_p.owned |= SDL_BUTTON_LMASK;
    if (kv_map_preview_diag()) std::fprintf(stderr, "[map preview] expanded %d\n", int(g_kv_menus.preview_expanded));
  }
  kv_menu_preview_latch(left, left && owned);
  // While expanded the guest point follows the pointer over the whole preview.
  // (A pointer far outside stays a few previews away: the cell is only compared and clamped.)
  if (g_kv_menus.preview_expanded && r.w > 0 && r.h > 0 && std::isfinite(ox) && std::isfinite(oy)) {
    s_p.gx = 48 + int(std::floor(std::clamp((ox - r.x) / r.w, -4.0, 4.0) * 120));
    s_p.gy = 88 + int(std::floor(std::clamp((oy - r.y) / r.h, -4.0, 4.0) * 100));
  }
  const int64_t since = int64_t(g_kv_host.frames) - g_kv_menus.preview_started;
  g_kv_host.custom_renderer.map_preview.counter = g_kv_menus.preview_complete || since > 89 ? 90 : int32_t(since);
}

// Step 7 (PPU view) and the tools' target test: the cell under the pointer.
void CellUnderPointer(void) {
  s_p.cell_valid = false;
  s_p.custom_cell = false;
  if (!s_p.usable || !LiveCity()) return;
  if (g_kv_host.custom_video.enabled) {
    int x = 0, y = 0;
    if (!g_kv_menus.mouse_dialog && KvRendererCityPoint(&g_kv_host.custom_renderer, g_ram, s_p.gx, s_p.gy, &x, &y)) {
      s_p.cell_valid = s_p.custom_cell = true;
      s_p.cell_x = x;
      s_p.cell_y = y;
    }
    return;
  }
  if (!s_p.in_picture) return;
  if (g_ram[0x01D7] && (s_p.gy < 47 || s_p.gx < 56)) return;  // under the HUD
  const int x = kv_view_cell(ScrollX(), s_p.gx), y = kv_view_cell(ScrollY(), s_p.gy);
  int w, h;
  MapSize(&w, &h);
  if (x < 0 || y < 0 || x >= w || y >= h) return;
  s_p.cell_valid = true;
  s_p.cell_x = x;
  s_p.cell_y = y;
}

double PanMultiplier(const bool *keys) {
  const bool ctrl = keys && (keys[SDL_SCANCODE_LCTRL] || keys[SDL_SCANCODE_RCTRL]);
  const bool shift = keys && (keys[SDL_SCANCODE_LSHIFT] || keys[SDL_SCANCODE_RSHIFT]);
  return ctrl && shift ? 10 : ctrl ? 3 : 1;
}

// Step 8 and 9: the middle-button pan with its relative mode and grab.
void PanStep(const KvMouseView *mv, const bool *keys) {
  int ow, oh, ww, wh;
  OutputSize(mv, &ow, &oh, &ww, &wh);
  const bool preview = g_kv_menus.preview_expanded && PreviewShown();
  const bool held =
      preview ? (s_p.buttons & SDL_BUTTON_MMASK) != 0
              : (s_p.buttons & SDL_BUTTON_MMASK) || ((s_p.buttons & SDL_BUTTON_RMASK) && !g_kv_menus.clip.tool);
  const bool city = g_kv_host.custom_video.enabled && LiveCity() && !g_kv_menus.mouse_dialog &&
                    !g_kv_host.custom_renderer.hold && (!kv_game_modal() || g_kv_menus.middle_pan.active);
  const bool allowed = city || preview;
  double sx = 0, sy = 0;
  if (preview) {
    const KvFRect r = map_selection_preview_rect(ow, oh, mv->view, mv->destination, true);
    if (ww > 0 && wh > 0 && r.w > 0 && r.h > 0) {
      sx = double(ow) / ww / r.w;
      sy = double(oh) / wh / r.h;
    }
  } else if (ww > 0 && wh > 0 && mv->destination.w > 0 && mv->destination.h > 0) {
    const double zoom = g_kv_host.custom_renderer.zoom > 0 ? g_kv_host.custom_renderer.zoom : 1.0;
    const double m = PanMultiplier(keys) * (g_kv_menus.mouse_sensitivity / 100.0 * g_kv_menus.pan_max_tiles);
    sx = m * mv->view.width / ww * ow / mv->destination.w / zoom;
    sy = m * mv->view.height / wh * oh / mv->destination.h / zoom;
  }
  const bool was = g_kv_menus.middle_pan.active;
  const KvPanStep step = KvMousePanUpdate(kv_menu_middle_pan(), allowed, held, s_p.inside, s_p.wx, s_p.wy, sx, sy);
  if (g_kv_menus.middle_pan.active && !was) {
    s_p.restore_x = s_p.virtual_x = s_p.wx;
    s_p.restore_y = s_p.virtual_y = s_p.wy;
  }
  if (step.dx != 0 || step.dy != 0) {
    if (preview) {
      KvMapgenPreview *p = &g_kv_host.custom_renderer.map_preview;
      kv_mapgen_preview_pan(p, step.dx, step.dy);
      if (kv_map_preview_diag())
        std::fprintf(stderr, "[map preview] pan %.4f,%.4f center %.1f,%.1f\n", step.dx, step.dy, p->centre_x,
                     p->centre_y);
    } else {
      KvRendererPan(&g_kv_host.custom_renderer, step.dx, step.dy);
      if (kv_mouse_pan_diag())
        std::fprintf(
            stderr, "[host pan] frame %llu active %d delta %.4f,%.4f camera %.4f,%.4f zoom %.6f native %d,%d mode %u\n",
            static_cast<unsigned long long>(g_kv_host.frames), int(g_kv_menus.middle_pan.active), step.dx, step.dy,
            g_kv_host.custom_renderer.pan_x, g_kv_host.custom_renderer.pan_y, g_kv_host.custom_renderer.zoom,
            int(ScrollX()), int(ScrollY()), unsigned(g_kv_host.custom_renderer.tracking));
    }
  }
  // Relative mode and grab follow the pan (a scripted pointer never moves the real one).
  const bool want = g_kv_menus.middle_pan.active != 0;
  if (mv->window && !s_p.scripted && want != s_p.relative) {
    SDL_SetHint(SDL_HINT_MOUSE_RELATIVE_MODE_CENTER, "1");
    const bool ok = SDL_SetWindowRelativeMouseMode(mv->window, want);
    float dx, dy;
    SDL_GetRelativeMouseState(&dx, &dy);
    if (!ok && !s_relative_failed_once) {
      s_relative_failed_once = true;
      std::fprintf(stderr, "mouse drag relative mode: %s\n", SDL_GetError());
    }
    if (kv_mouse_pan_diag())
      std::fprintf(stderr, "[mouse drag relative] frame %llu enabled %d accepted %d\n",
                   static_cast<unsigned long long>(g_kv_host.frames), int(want), int(ok));
    if (!want) SDL_WarpMouseInWindow(mv->window, s_p.restore_x, s_p.restore_y);
    s_p.relative = want;
    const bool grab_ok = SDL_SetWindowMouseGrab(mv->window, want);
    if (!grab_ok) std::fprintf(stderr, "mouse pan grab: %s\n", SDL_GetError());
    if (kv_mouse_pan_diag())
      std::fprintf(stderr, "[mouse pan grab] frame %llu requested %d actual %d accepted %d\n",
                   static_cast<unsigned long long>(g_kv_host.frames), int(want),
                   int(SDL_GetWindowMouseGrab(mv->window)), int(grab_ok));
    s_p.grabbed = want;
  }
}

// Steps 6 and the tools: clipboard buttons, the clipboard tool and drag-building.
bool PlanOnWorld(KvConstructionRequest *plan, uint32_t tool, int x0, int y0, int x1, int y1, void *) {
  return KvConstructionPlanWorld(plan, g_kv_host.world, tool, x0, y0, x1, y1);
}

void ToolsStep(const KvMouseView *mv) {
  const bool hud = g_ram[0x01D7] != 0;
  const bool live = LiveCity();
  s_p.hovered_button = -1;
  if (g_kv_host.rom_is_us && live && hud && !kv_game_modal() && !g_kv_menus.mouse_dialog &&
      !g_kv_host.custom_renderer.hold) {
    const int cx = s_p.gx + mv->view.x, cy = s_p.gy + mv->view.y;
    for (int i = 0; i < 2; ++i) {
      const KvRendererRect r = KvRendererClipboardButton(i == 1, mv->view.x, mv->view.y);
      if (cx >= r.x && cx < r.x + r.w && cy >= r.y && cy < r.y + r.h) s_p.hovered_button = i;
    }
  }
  if (!g_kv_host.rom_is_us) return;
  KvToolFrame in{};
  in.left = (s_p.buttons & SDL_BUTTON_LMASK) && s_p.inside;
  in.left_new = s_p.left_new;
  in.right_new = s_p.right_new;
  in.live_city = live;
  in.modal = kv_game_modal();
  in.dialog = g_kv_menus.mouse_dialog != 0;
  in.menu_open = g_kv_menus.menu_open != 0;
  in.hud_shown = hud;
  in.cell_valid = s_p.cell_valid;
  in.cell_x = s_p.cell_x;
  in.cell_y = s_p.cell_y;
  in.hovered_button = s_p.hovered_button;
  in.game_tool = kv_wram_word(g_ram, 0x020D);
  in.scroll_x = ScrollX();
  in.scroll_y = ScrollY();
  in.gx = s_p.gx;
  in.gy = s_p.gy;
  in.clipboard_filled = ClipboardFilled();
  in.consumed = s_p.consumed;
  const bool build_busy = s_build.active || s_build.pending || g_kv_menus.build_pending || g_kv_menus.build_work;
  const KvToolResult c = kv_clip_tool_frame(kv_menu_clip(), in, build_busy, &s_build);
  if (c.empty_paste) g_ram[0x0005] = 2;
  s_p.consumed = s_p.consumed || c.consumed;
  in.consumed = s_p.consumed;
  in.right_new = s_p.right_new;
  const KvToolResult b =
      kv_drag_build_frame(&s_build, in, g_kv_menus.clip, g_kv_menus.build_plan, PlanOnWorld, nullptr);
  if (s_build.active && s_p.custom_cell) {
    g_kv_host.custom_renderer.pointer_shown = 1;
    g_kv_host.custom_renderer.pointer_x = s_p.gx;
    g_kv_host.custom_renderer.pointer_y = s_p.gy;
  }
  (void)b;
  const bool capture = s_build.active || g_kv_menus.clip.drag || g_kv_menus.middle_pan.active;
  if (!s_p.scripted) SDL_CaptureMouse(capture);
}

}  // namespace

void kv_mouse_frame(const KvMouseView *mv, const bool *keys) {
  s_p.cursor_x = g_ram[0x01EB];
  s_p.cursor_y = g_ram[0x01ED];
  s_p.keys_moved = false;
  s_p.previous = s_p.buttons;
  s_p.consumed = false;
  s_p.ui = 0;
  s_p.edge_dirs = 0;
  s_p.dir = 0;
  // Position and buttons: the scripted pointer, or SDL's.
  KvScriptedView sv{};
  if (mv->window) SDL_GetWindowSize(mv->window, &sv.window_w, &sv.window_h);
  if (mv->renderer) SDL_GetCurrentRenderOutputSize(mv->renderer, &sv.output_w, &sv.output_h);
  sv.canvas_w = mv->view.width;
  sv.canvas_h = mv->view.height;
  sv.dest_x = float(mv->destination.x);
  sv.dest_y = float(mv->destination.y);
  sv.dest_w = float(mv->destination.w);
  sv.dest_h = float(mv->destination.h);
  float x = 0, y = 0;
  uint32_t buttons = SDL_GetMouseState(&x, &y);
  s_p.scripted = kv_scripted_mouse_input(&sv, buttons, &x, &y, &buttons);
  if (!s_p.scripted && s_p.relative) {
    // Relative mode: a virtual pointer moved by the relative motion while the pan's button is
    // held; without it the point where the pan started.
    float dx = 0, dy = 0;
    SDL_GetRelativeMouseState(&dx, &dy);
    if (std::isfinite(dx) && std::isfinite(dy)) {
      s_p.virtual_x += dx;
      s_p.virtual_y += dy;
    }
    const bool held = buttons & (SDL_BUTTON_MMASK | SDL_BUTTON_RMASK);
    x = held ? s_p.virtual_x : s_p.restore_x;
    y = held ? s_p.virtual_y : s_p.restore_y;
  }
  if (kv_scripted_input_active() && !s_p.scripted) buttons = 0;  // no real pointer in scripted runs
  s_p.buttons = buttons;
  s_p.left_new = (buttons & SDL_BUTTON_LMASK) && !(s_p.previous & SDL_BUTTON_LMASK);
  s_p.right_new = (buttons & SDL_BUTTON_RMASK) && !(s_p.previous & SDL_BUTTON_RMASK);
  s_p.owned &= buttons;  // released buttons are the game's again
  // Step 1: no pointer at all.
  if (kv_scripted_input_active() || !g_kv_menus.mouse_enabled || g_kv_menus.menu_open) {
    if (g_kv_menus.menu_open) kv_mouse_reset();  // the menu ends drags and drops a planned construction
    kv_menu_stop_middle_pan();
    s_p.usable = s_p.inside = false;
    s_p.hovered_button = -1;
    s_p.cell_valid = false;
    ReleaseGrab(mv);
    KvMouseUiPointerUpdate(kv_menu_pointer(), false, false, false, false, s_p.gx, s_p.gy);
    return;
  }
  // Step 2: inside. A scripted pointer is always inside: scripted runs have no focus to wait for.
  if (s_p.scripted) {
    s_p.inside = std::isfinite(x) && std::isfinite(y) && x > -1000 && y > -1000;
  } else {
    const SDL_WindowFlags flags = mv->window ? SDL_GetWindowFlags(mv->window) : 0;
    s_p.inside = (flags & SDL_WINDOW_INPUT_FOCUS) && ((flags & SDL_WINDOW_MOUSE_FOCUS) || s_build.active ||
                                                      g_kv_menus.clip.drag || g_kv_menus.middle_pan.active);
  }
  s_p.wx = x;
  s_p.wy = y;
  // Step 4: the guest point.
  int ow, oh, ww, wh;
  OutputSize(mv, &ow, &oh, &ww, &wh);
  int gx = 0, gy = 0, off = 0;
  bool in = false;
  if (std::isfinite(x) && std::isfinite(y)) {
    if (g_kv_host.custom_video.enabled)
      in = KvRendererWindowToGuest(&g_kv_host.custom_renderer, mv->destination, ww, wh, ow, oh, x, y, &gx, &gy, &off);
    else
      in = KvVideoWindowToGuest(mv->destination, ww, wh, ow, oh, x, y, mv->view, &gx, &gy);
  }
  s_p.gx = gx;
  s_p.gy = gy;
  s_p.in_picture = in;
  s_p.usable = s_p.inside;
  // Moved: the pointer itself moved in the window. The picture can move under a pointer at rest
  // (a resize, the core taking its place on another screen); that is no mouse movement.
  s_p.moved = s_p.inside && (!s_p.last_inside || x != s_p.last_wx || y != s_p.last_wy);
  // Shift-click on the game's gift button: the gift picker.
  const bool shift = keys && (keys[SDL_SCANCODE_LSHIFT] || keys[SDL_SCANCODE_RSHIFT]);
  if (s_p.left_new && shift && s_p.inside && g_kv_host.rom_is_us && KvDebugGiftButton(gx, gy) && LiveCity() &&
      g_ram[0x01D7] && !kv_wram_word(g_ram, 0x00D7) && !kv_wram_word(g_ram, 0x0379) && !g_kv_menus.mouse_dialog &&
      !s_build.active && !s_build.pending && !g_kv_menus.build_pending && !g_kv_menus.build_work &&
      !g_kv_menus.clip.pending && !g_kv_menus.clip.drag) {
    // The pointer is kept in canvas coordinates from the start, so the hand sits right at once.
    kv_debug_gift_open(gx + mv->view.x, gy + mv->view.y);
    s_p.consumed = true;
    s_p.owned |= SDL_BUTTON_LMASK;
    std::fprintf(stderr, "[debug gift] picker opened, including disabled gifts button\n");
    return;
  }
  // Steps 5 to 8.
  PreviewStep(mv);
  CellUnderPointer();
  s_p.mars =
      g_kv_host.custom_video.enabled && s_p.usable && KvRendererMarsHudHit(&g_kv_host.custom_renderer, s_p.gx, s_p.gy);
  if (s_p.mars && !g_kv_menus.clip.drag && !s_build.active) {
    s_p.buttons &= ~SDL_BUTTON_LMASK;
    s_p.left_new = false;
  }
  ToolsStep(mv);
  PanStep(mv, keys);
  // Step 10: the guest cursor and the HUD pointer.
  if (!g_kv_menus.middle_pan.active && s_p.usable) kv_mouse_guest_cursor();
  KvHudPointerInput hp{};
  hp.usable = s_p.usable;
  hp.middle_pan = g_kv_menus.middle_pan.active != 0;
  hp.cell_valid = s_p.cell_valid;
  hp.right_button = (s_p.buttons & SDL_BUTTON_RMASK) != 0;
  hp.mars = s_p.mars;
  hp.game_tool = kv_wram_word(g_ram, 0x020D);
  hp.custom_view = g_kv_host.custom_video.enabled != 0;
  hp.hud_pointer_enabled = HudPointerEnabled();
  hp.modal = kv_game_modal();
  hp.dialog = g_kv_menus.mouse_dialog != 0;
  hp.gx = s_p.gx;
  hp.gy = s_p.gy;
  const KvHudPointer hud_pointer = kv_hud_pointer(hp);
  g_kv_host.custom_renderer.pointer_shown = hud_pointer.shown ? 1 : 0;
  g_kv_host.custom_renderer.pointer_in_hud = hud_pointer.in_hud ? 1 : 0;
  g_kv_host.custom_renderer.pointer_x = s_p.gx;
  g_kv_host.custom_renderer.pointer_y = s_p.gy;
  g_kv_host.custom_renderer.middle_pan = g_kv_menus.middle_pan.active ? 1 : 0;
  g_kv_host.custom_renderer.clip_tool = g_kv_menus.clip.tool ? 1 : 0;
  // Step 11: the direction hint.
  if (s_p.usable && s_p.last_inside && s_p.moved) s_p.dir = kv_mouse_direction(s_p.last_x, s_p.last_y, gx, gy);
  s_p.last_inside = s_p.usable;
  s_p.last_x = gx;
  s_p.last_y = gy;
  s_p.last_wx = x;
  s_p.last_wy = y;
  // Step 12: the mouse UI.
  if (g_kv_host.rom_is_us && s_p.usable && !kv_mouse_blocks_input()) {
    s_p.ui = mouse_ui_point(s_p.gx, s_p.gy, false, g_kv_host.ninth);
    if (g_ram[0x0014] == 11 && !(s_p.buttons & 7) && (s_p.gx < 8 || s_p.gx > 247)) {
      if (s_p.edge_clock++ % 30 == 0) KvMouseUiScenarioScroll(g_ram, s_p.gx < 8 ? -1 : 1, g_kv_host.ninth);
    } else {
      s_p.edge_clock = 0;
    }
  }
  // Step 13: the edge scroll of the live city. The renderer keeps no free camera apart from
  // the guest's: with the wide view on its camera is the host's, so the view itself scrolls
  // (the zoom, the pan and the left and top edges follow the game's modal state and the HUD).
  const bool pan_key = keys && keys[SDL_GetScancodeFromKey(SDLK_X, nullptr)];
  if (s_p.usable && LiveCity() && !(s_p.buttons & 7) && !g_kv_menus.middle_pan.active && !pan_key) {
    double cx = 0, cy = 0;
    if (ToCanvas(mv, x, y, &cx, &cy)) {
      const KvEdgeSides sides = kv_edge_sides(mv->view.x, mv->view.y, g_ram[0x01D7] != 0, false);
      s_p.edge_dirs = kv_edge_directions(cx, cy, mv->view.width, mv->view.height, sides);
    }
    if (g_kv_host.custom_video.enabled && s_p.edge_dirs && !g_kv_host.custom_renderer.hold) {
      const double zoom = g_kv_host.custom_renderer.zoom > 0 ? g_kv_host.custom_renderer.zoom : 1.0;
      const double step = PanMultiplier(keys) * 2 / zoom;
      const double dx = ((s_p.edge_dirs & 0x80) ? step : 0) - ((s_p.edge_dirs & 0x40) ? step : 0);
      const double dy = ((s_p.edge_dirs & 0x20) ? step : 0) - ((s_p.edge_dirs & 0x10) ? step : 0);
      KvRendererPan(&g_kv_host.custom_renderer, dx, dy);
      if (kv_mouse_pan_diag())
        std::fprintf(stderr, "[host edge] frame %llu camera %d,%d zoom %.6f native %d,%d mode %u\n",
                     static_cast<unsigned long long>(g_kv_host.frames), int(g_kv_host.custom_renderer.pan_x),
                     int(g_kv_host.custom_renderer.pan_y), zoom, int(ScrollX()), int(ScrollY()),
                     unsigned(g_kv_host.custom_renderer.tracking));
      s_p.edge_dirs = 0;  // the custom view scrolls itself
    }
  }
  // Step 14: the pointer sprite state.
  KvMouseUiPointerUpdate(kv_menu_pointer(), s_p.usable && !g_kv_menus.menu_open, s_p.moved, s_p.left_new,
                         false, s_p.gx, s_p.gy);
  if (!(s_build.active || g_kv_menus.clip.drag || g_kv_menus.middle_pan.active)) ReleaseGrab(mv);
}

// ---- 4. the host's questions and the drawing ----------------------------------------------------

uint16_t kv_mouse_pad(uint16_t pad, bool keyboard_pan) {
  // Keys that move or press, or pan the city, put the cursor back and cancel the hint.
  s_p.keys_moved = pad > 15 || keyboard_pan;
  if (s_p.keys_moved) {
    g_ram[0x01EB] = uint8_t(s_p.cursor_x);
    g_ram[0x01ED] = uint8_t(s_p.cursor_y);
    g_kv_host.custom_renderer.pointer_shown = 0;
    s_p.dir = 0;
  }
  // Any joypad input hides the game's pointer until the mouse moves or clicks again.
  if (pad != 0) KvMouseUiPointerUpdate(kv_menu_pointer(), true, false, false, true, s_p.gx, s_p.gy);
  bool ui_took = false, acted = false;
  uint16_t ui = 0;
  const bool ui_click = s_p.left_new && !s_p.consumed;
  if (g_kv_host.rom_is_us && s_p.usable && s_p.ui && pad <= 0x000F && !kv_mouse_blocks_input()) {
    ui = mouse_ui_point(s_p.gx, s_p.gy, ui_click, g_kv_host.ninth);
    acted = true;
    ui_took = s_p.left_new && ui == kKvUiTakes;
  }
  if (g_kv_host.rom_is_us) {
    // The numbered map: an edit with the mouse sends the game on to its refresh ($03:D3E0).
    const KvMapNumberMarks marks = KvMouseUiMapNumberStep(&s_map_number_mouse, g_ram, acted, ui,
                                                          s_p.usable ? s_p.gx : -1, s_p.usable ? s_p.gy : -1, ui_click);
    if (marks.refresh) g_kv_hook_state.map_mouse_refresh_pending = 1;
    if (marks.accept) g_kv_hook_state.map_mouse_accept_pending = 1;
  }
  const bool live = LiveCity();
  KvClickInput c{};
  c.left_new = s_p.left_new && !(s_p.owned & SDL_BUTTON_LMASK);
  c.right_new = s_p.right_new && !(s_p.owned & SDL_BUTTON_RMASK);
  c.consumed = s_p.consumed || g_kv_menus.debug_gift_click_owned || g_kv_menus.preview_click_owned;
  c.ui_took = ui_took;
  c.build_busy = s_build.active || s_build.pending || s_build.cancelled;
  c.custom_city_cell = g_kv_host.custom_video.enabled && s_p.custom_cell;
  c.game_tool = kv_wram_word(g_ram, 0x020D);
  c.pan_active = g_kv_menus.middle_pan.active != 0;
  c.build_cancelled = s_build.cancelled != 0;
  pad = uint16_t(pad | kv_click_buttons(c));
  if (g_kv_menus.debug_gift_click_owned && !(s_p.buttons & SDL_BUTTON_LMASK)) kv_menu_gift_release_click();
  if (!live && g_kv_menus.mouse_enabled && s_p.usable) pad = uint16_t(pad | s_p.dir);
  if (!g_kv_host.custom_video.enabled && s_p.edge_dirs) pad = uint16_t(pad | s_p.edge_dirs | 0x0100);
  return pad;
}

uint32_t kv_mouse_buttons(void) { return s_p.buttons; }

bool kv_mouse_holds_city(void) {
  return g_kv_menus.middle_pan.active || s_build.active || g_kv_menus.clip.drag || (s_p.usable && (s_p.buttons & 7));
}

bool kv_mouse_blocks_input(void) { return PreviewShown() && (g_kv_menus.preview_expanded || g_kv_menus.preview_click_owned); }

void kv_mouse_guest_cursor(void) {
  if (!s_p.usable || g_kv_menus.middle_pan.active || g_kv_menus.fast_cursor_enabled || g_kv_menus.menu_open ||
      s_p.keys_moved)
    return;
  // In the budget window a pointer at rest leaves the cursor where the keys put it.
  if (g_kv_host.rom_is_us && KvMouseUiBudgetLive(g_ram) && !s_p.moved && !s_p.left_new) return;
  int x = std::clamp(s_p.gx, 0, 255), y = std::clamp(s_p.gy, 0, 223);
  if (g_kv_host.custom_video.enabled && s_p.custom_cell) x = y = 128;  // the host draws its own pointer there
  kv_wram_put_word(g_ram, 0x01EB, uint16_t(x));
  kv_wram_put_word(g_ram, 0x01ED, uint16_t(y));
}

void kv_mouse_between_frames(void) {
  // A finished drag hands its plan to the frame executor, which starts the job at the city
  // loop's $01:897F. The clipboard's pending action waits there as it is.
  if (s_build.pending && !g_kv_menus.build_pending && !g_kv_menus.build_work) {
    s_build.pending = 0;
    kv_menu_build_request(uint16_t(s_build.scroll_x), uint16_t(s_build.scroll_y));
  }
}

bool kv_mouse_escape(void) {
  if (g_kv_menus.preview_expanded && PreviewShown()) {
    kv_menu_preview_collapse();
    return true;
  }
  return false;
}

void kv_mouse_reset(void) {
  kv_menu_stop_middle_pan();
  // A drag that ends here, the build's or the copy's, leaves its button pressing nothing.
  if (s_build.active || g_kv_menus.clip.drag) s_build.cancelled = 1;
  kv_menu_clip_stop();
  s_build.active = 0;
  s_build.pending = 0;
  kv_menu_build_plan_clear();
  s_p.hovered_button = -1;
}

void kv_mouse_build_clear(void) { s_build.active = s_build.pending = s_build.cancelled = 0; }

void kv_mouse_state_reset(void) {
  s_p = Pointer{};
  s_build = KvDragBuild{};
  s_map_number_mouse = KvMapNumberMouse{};
  kv_menu_preview_latch(false, false);
  s_relative_failed_once = false;
}

void kv_mouse_draw_clipboard(void) {
  KvRendererState *r = &g_kv_host.custom_renderer;
  if (!g_kv_host.custom_video.enabled || !r->pixels || !ClipboardRowCity() || kv_wram_word(g_ram, 0x00D7) ||
      kv_wram_word(g_ram, 0x0379) || g_kv_menus.mouse_dialog || r->hold || g_kv_frame.city_presentation_pending)
    return;
  const int x0 = r->core_x, y0 = r->core_y;
  for (int row = std::max(y0, 0); row < y0 + 224 && row < r->height; ++row) {
    if (row > y0 + 9 && (!g_kv_menus.clip.tool || row < y0 + 176)) continue;
    KvRendererClipboardRow(r, g_ppu, g_kv_menus.clip.tool, ClipboardFilled(), g_kv_menus.clipboard.price, row, r->width,
                           x0, y0, r->pixels + size_t(row) * size_t(r->width));
  }
}

void kv_ppu_view_hud_row(uint32_t *row, int y, int width, int x0) {
  if (g_kv_host.custom_video.enabled || !row || !ClipboardRowCity()) return;
  KvRendererPopulationRow(&g_kv_host.custom_renderer, g_ppu, false, y, row, width, x0);
  if (!g_kv_menus.mouse_enabled || !s_p.usable) return;
  KvRendererClipboardRow(&g_kv_host.custom_renderer, g_ppu, g_kv_menus.clip.tool, ClipboardFilled(),
                         g_kv_menus.clipboard.price, y, width, x0, 0, row);
}

void kv_mouse_draw_tools(const KvMenuCanvas *canvas, KvViewport view, KvVideoRect d) {
  const KvRendererState *renderer = g_kv_host.custom_video.enabled ? &g_kv_host.custom_renderer : nullptr;
  if (g_kv_menus.build_plan->count > 0 && (s_build.active || s_build.pending || g_kv_menus.build_pending))
    draw_build_preview(canvas, g_kv_menus.build_plan, s_build.tool, s_build.scroll_x, s_build.scroll_y, renderer, view,
                       d);
  if (!g_kv_host.rom_is_us) return;
  int map_w, map_h;
  MapSize(&map_w, &map_h);
  if (g_kv_menus.clip.drag || g_kv_menus.clip.pending == 1) {
    KvCellSelection sel{std::min(g_kv_menus.clip.x0, g_kv_menus.clip.x1),
                        std::min(g_kv_menus.clip.y0, g_kv_menus.clip.y1),
                        std::abs(g_kv_menus.clip.x1 - g_kv_menus.clip.x0) + 1,
                        std::abs(g_kv_menus.clip.y1 - g_kv_menus.clip.y0) + 1, nullptr};
    kv_preview_draw_cell_outline(canvas, sel, true, g_kv_menus.clip.scroll_x, g_kv_menus.clip.scroll_y, renderer, view,
                                 d);
  } else if (g_kv_menus.clip.tool == 2 && g_kv_menus.clip.hover && g_kv_menus.clipboard.cells &&
             g_kv_menus.clipboard.count) {
    KvCellSelection sel{g_kv_menus.clip.hover_x, g_kv_menus.clip.hover_y, int(g_kv_menus.clipboard.width),
                        int(g_kv_menus.clipboard.height), g_kv_menus.clipboard.cells};
    const bool fits = g_kv_menus.clip.hover_x >= 0 && g_kv_menus.clip.hover_y >= 0 &&
                      g_kv_menus.clip.hover_x + int(g_kv_menus.clipboard.width) <= map_w &&
                      g_kv_menus.clip.hover_y + int(g_kv_menus.clipboard.height) <= map_h;
    kv_preview_draw_cell_outline(canvas, sel, fits, ScrollX(), ScrollY(), renderer, view, d);
  }
}
