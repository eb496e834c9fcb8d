// The widescreen composition's glue: its switches, its buffers, and the beam hooks that run
// its steps in the beam driver's order.
//
//   frame start (line 0): title-sign alignment; render flags, BG-margin choice and extra
//     space; title latch and cleared hint sets; menu backdrop; title BG3 and lights, selector
//     cards and sprites; BG3 widen line, clamp and mirror masks; object hints; then the
//     frame-start watches and the host map's overlay captures.
//   line 1 (US image): the game hooks.
//   each line, before the main render: BG-margin pass, OBJ-clip pass, objects-only pass;
//     after it: backdrop fill and margin copies.
//   V-blank start: the watches, the translation surfaces, the margin fills, the scroll-seam
//     repair and the host city map.
#include <cstdlib>
#include <cstring>

#include "host/widescreen/ws_internal.h"

namespace {

// A number switch that turns something on or off: non-zero is on; unset, empty or refused
// keeps the fallback.
bool number_on(KvSwitchId id, bool fallback) {
  int64_t n = 0;
  return KvSwitchNumber(id, &n) ? n != 0 : fallback;
}

KvWsMapView renderer_map_view() {
  return KvWsMapView{KvMapView_SetSource, KvMapView_Snapshot,  KvMapView_ChangedCells, KvMapView_GetScroll,
                     KvMapView_SetCellPx, KvMapView_GetCellPx, KvMapView_Render};
}

void reset_state(KvWs &w) {
  const KvWsSwitches sw = w.sw;
  const uint8_t read = w.switches_read;
  const KvWsMapView view = w.map_view;
  std::memset(static_cast<void *>(&w), 0, sizeof w);
  w.sw = sw;
  w.switches_read = read;
  w.map_view = view.render ? view : renderer_map_view();
  w.margin_layer = 0;
  w.clamp_now = 0x0F;
  w.fill.screen = 0xFF;
  w.settled_last = -1;
  for (int &m : w.math_last) m = -1;
  w.sel_map_base = -1;
  w.wood_pass_layer = -1;
  w.anchor_src = -1;
  w.surf_last_screen = -1;
  w.map.last_inidisp = -1;
  w.map.last_frame = ~uint64_t(0);
  w.seam.lead_col = w.seam.lead_row = -1;
  w.seam.dir_x = w.seam.dir_y = 1;
}

// The hooks act on the record the beam is moving (the user pointer belongs to others).
KvFrameHost *host_of(void *) { return kv_frame_active(); }

KvWs fresh_state() {
  static KvWs w;  // too large for the stack
  reset_state(w);
  return w;
}

void HookFrameStart(void *user) {
  KvFrameHost *host = host_of(user);
  kv_ws_frame_start(host);
}
void HookLineBefore(void *user, int line) { kv_ws_line_before(host_of(user), line); }
void HookLineAfter(void *user, int line) {
  KvFrameHost *host = host_of(user);
  kv_ws_line_after(host, line);
  if (line == 100 && host && host->hooks.watch_line100) host->hooks.watch_line100(host->hooks.user);
}
void HookLine1(void *user) { kv_ws_line1(host_of(user)); }
void HookLine1Sprites(void *user) { kv_ws_shown_sprites(host_of(user)); }
void HookVblank(void *user) { kv_ws_vblank(host_of(user)); }
void HookVehicleStep(void *, const Interp816 *cpu, const uint8_t *wram) { kv_ws_vehicle_hooks(cpu, wram); }

}  // namespace

KvWs g_kv_ws = fresh_state();

// ---- Switches ----

void kv_ws_default_switches(KvWsSwitches *sw) {
  *sw = KvWsSwitches{};
  sw->clamp = 0x0F;
  sw->fill = 1;
  sw->widen_lights = sw->widen_title = sw->widen_menu = 1;
  sw->oam_strict = sw->sign_align = sw->city_oam_right = sw->title_oam_right = sw->title_sign = 1;
  sw->host_map = sw->margin_obj = sw->vehicles = sw->hostmap_adj = sw->ext_sub = sw->swap_hold = 1;
  sw->passepartout = 1;
  sw->seam_fix = 1;
}

void kv_ws_read_switches(void) {
  KvWsSwitches &sw = g_kv_ws.sw;
  kv_ws_default_switches(&sw);
  int64_t n = 0;
  if (KvSwitchNumber(KvSw("KV_WS_CLAMP"), &n)) {
    sw.clamp = uint8_t(n);
    sw.clamp_auto = 1;
  }
  if (KvSwitchNumber(KvSw("KV_WS_MIRROR"), &n)) sw.mirror = uint8_t(n);
  sw.fill = KvSwitchOn(KvSw("KV_WS_FILL"));
  sw.obj_clip = KvSwitchOn(KvSw("KV_WS_OBJ_CLIP"));
  sw.widen_title = KvSwitchOn(KvSw("KV_WS_TITLE"));
  sw.widen_menu = KvSwitchOn(KvSw("KV_WS_MENU"));
  sw.oam_strict = KvSwitchOn(KvSw("KV_WS_OAM"));
  sw.sign_align = KvSwitchOn(KvSw("KV_SIGN_ALIGN"));
  sw.city_oam_right = KvSwitchOn(KvSw("KV_WS_CITY_OAM_RIGHT"));
  sw.title_oam_right = KvSwitchOn(KvSw("KV_WS_TITLE_OAM_RIGHT"));
  sw.title_sign = KvSwitchOn(KvSw("KV_WS_TITLE_SIGN"));
  sw.mark_diag = KvSwitchOn(KvSw("KV_MARK_DIAG"));
  sw.margin_obj = KvSwitchOn(KvSw("KV_WS_MARGIN_OBJ"));
  sw.vehicles = KvSwitchOn(KvSw("KV_WS_VEHICLES"));
  sw.hostmap_adj = KvSwitchOn(KvSw("KV_HOSTMAP_ADJ"));
  sw.ext_sub = KvSwitchOn(KvSw("KV_EXT_SUB"));
  sw.swap_hold = KvSwitchOn(KvSw("KV_SWAP_HOLD"));
  sw.seam_lead_lt = number_on(KvSw("KV_SEAM_LEAD_LT"), false);
  sw.compose_diag = KvSwitchOn(KvSw("KV_COMPOSE_DIAG"));
  sw.math_diag = KvSwitchOn(KvSw("KV_MATH_DIAG"));
  sw.swap_diag = KvSwitchOn(KvSw("KV_SWAP_DIAG"));
  sw.dim_probe = KvSwitchOn(KvSw("KV_DIM_PROBE"));
  sw.passepartout = number_on(KvSw("KV_PASSEPARTOUT"), true);
  sw.seam_fix = number_on(KvSw("KV_SEAM_FIX"), true);
  sw.seam_fix_v = number_on(KvSw("KV_SEAM_FIX_V"), false);
  g_kv_ws.switches_read = 1;
}

KvWsSwitches *kv_ws_switches(void) {
  if (!g_kv_ws.switches_read) {
    kv_ws_default_switches(&g_kv_ws.sw);
    g_kv_ws.switches_read = 1;
  }
  return &g_kv_ws.sw;
}

bool kv_ws_diag(void) {
  static const bool on = [] {
    const char *v = KvSwitchText(KvSw("KV_WS_DIAG"));
    return v && *v;
  }();
  return on;
}

KvWsMapView kv_ws_set_map_view(const KvWsMapView *view) {
  const KvWsMapView previous = g_kv_ws.map_view.render ? g_kv_ws.map_view : renderer_map_view();
  g_kv_ws.map_view = view ? *view : renderer_map_view();
  return previous;
}

uint32_t *kv_ws_scratch(const KvFrameHost *host, uint32_t *frame) {
  return frame && g_kv_ws.scratch_size >= size_t(host->video_pitch) * kKvWsScratchRows ? frame : nullptr;
}

// ---- Life cycle ----

bool kv_ws_attach(KvFrameHost *host) {
  KvWs &w = g_kv_ws;
  kv_ws_switches();
  if (!w.map_view.render) w.map_view = renderer_map_view();
  bool ok = true;
  if (host->ws_extra > 0 && host->video_pitch && !w.scratch_bg) {
    w.scratch_size = size_t(host->video_pitch) * kKvWsScratchRows;
    w.scratch_bg = static_cast<uint32_t *>(std::calloc(w.scratch_size, 1));
    w.scratch = static_cast<uint32_t *>(std::calloc(w.scratch_size, 1));
    w.obj_layer = static_cast<uint32_t *>(std::calloc(w.scratch_size, 1));
    ok = w.scratch_bg && w.scratch && w.obj_layer;
  }
  w.render_flags = (w.sw.new_renderer ? 1u : 0u) | (w.sw.widen_lights ? 8u : 0u);
  if (!host_map_init(host)) ok = false;
  KvFrameHooks &h = host->hooks;
  h.frame_start = HookFrameStart;
  h.line_before = HookLineBefore;
  h.line_after = HookLineAfter;
  h.line1 = HookLine1;
  h.line1_sprites = HookLine1Sprites;
  h.vblank = HookVblank;
  h.vehicle_step = HookVehicleStep;
  return ok;
}

void kv_ws_release(void) {
  KvWs &w = g_kv_ws;
  std::free(w.scratch_bg);
  std::free(w.scratch);
  std::free(w.obj_layer);
  kv_host_map_release();
  kv_seam_release();
  if (w.fleet) KvFleetFree(w.fleet);
  reset_state(w);
}

// ---- Beam steps ----

void kv_ws_frame_start(KvFrameHost *host) {
  if (!host || !host->ppu) return;
  kv_ws_title_sign_align(host);
  kv_ws_frame_decisions(host);
  kv_ws_sprites_clear(host);
  kv_ws_backdrop_widen(host);
  kv_ws_title_and_selector(host);
  kv_ws_frame_masks(host);
  kv_ws_object_hints(host);
  if (host->hooks.watch_frame_start) host->hooks.watch_frame_start(host->hooks.user);
  kv_host_map_frame_start(host);
}

void kv_ws_line_before(KvFrameHost *host, int line) {
  if (!host || !host->ppu) return;
  kv_ws_bg_margin_pass(host, line);
  kv_ws_obj_clip_pass(host, line);
  kv_host_map_objects_pass(host, line);
}

void kv_ws_line_after(KvFrameHost *host, int line) {
  if (host && host->ppu) kv_ws_line_copies(host, line);
}

void kv_ws_line1(KvFrameHost *host) {
  if (host) kv_ws_game_hooks_line1(host);
}

void kv_ws_vblank(KvFrameHost *host) {
  if (!host || !host->ppu) return;
  if (host->hooks.watch_vblank) host->hooks.watch_vblank(host->hooks.user);
  kv_ws_translation_surfaces(host);
  kv_ws_vblank_fills(host);
  kv_seam_repair_step(host);
  kv_host_map_compose(host);
}
