// The widescreen composition's own state, shared by its files (ws_*.cpp, host_map.cpp,
// seam_repair.cpp). One instance, `g_kv_ws`; kv_ws_release puts it back to its start.
// Names: kv_ws_ for the composition's own, kv_host_map_ for the city map's (host_map.cpp),
// kv_seam_ for the seam repair's (seam_repair.cpp), as in widescreen.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "host/frame/frame_host.h"
#include "host/frame/lanes.h"
#include "host/widescreen/widescreen.h"
#include "base/env_switch.h"
#include "snes/ppu.h"
#include "snes/wram_word.h"

struct KvSelectorSprite;

// Rows of the scratch frames (the frame buffer's 224 and one spare, as the start-up makes them).
inline constexpr int kKvWsScratchRows = 225;

struct KvWsFillCache {
  uint32_t strip[224][16];
  uint8_t valid[224];
  uint8_t screen;  // 0xFF: none
};

struct KvWsSeam {
  uint32_t *prev;  // the previous finished frame
  size_t prev_size;
  uint8_t prev_valid;
  uint16_t map[1024];  // BG2's tilemap at the last V-blank
  uint16_t last_hs, last_vs;
  int lead_col, lead_row;
  uint8_t lead_dirty, lead_row_dirty;
  KvSeamLead lead;
  int dir_x, dir_y;
  int idle_x, idle_y;
  int hold_x, hold_y;
};

struct KvWsHostMap {
  uint32_t *guest_pixels;     // 224 rows of pitch bytes
  uint32_t *map_px;           // 240 rows of map_pitch bytes
  int map_pitch;              // 4 x video width + 64
  uint32_t pitch;             // the frame pitch the surfaces were made for
  uint32_t *ov_bg3, *ov_obj;  // overlay surfaces, 224 rows each
  // scroll tracking
  int last_sx, last_sy, last_fx, last_fy;
  uint8_t last_h, last_v;
  uint8_t valid;
  int adj_x, adj_y;
  int still;
  // colour math
  int last_inidisp;
  uint32_t hist[3][256];
  // swap hold
  uint16_t *base, *prev;  // kKvMapSnapshotCells each
  uint16_t base_palette[kKvMapPaletteWords], prev_palette[kKvMapPaletteWords];
  int base_sx, base_sy, base_fx, base_fy;
  uint8_t base_valid;
  uint8_t suspect, hold, dark;
  int quiet, held;
  uint64_t last_frame;
  // diagnostics
  int compose_count, math_count, dim_count;
  int last_printed_sx;
  uint8_t printed_once;
  uint8_t render_failed_told;
};

struct KvWs {
  KvWsSwitches sw;
  uint8_t switches_read;
  KvWsMapView map_view;

  // buffers (pitch x 225 bytes each)
  uint32_t *scratch_bg;  // the BG-margin pass
  uint32_t *scratch;     // the OBJ-clip pass
  uint32_t *obj_layer;   // the objects-only pass
  size_t scratch_size;

  // margin composition
  uint32_t render_flags;
  uint32_t bound_flags;
  uint8_t bound_valid;
  uint8_t bg_margins;
  int margin_layer;
  uint8_t clamp_now;
  uint8_t bg3_widened;
  KvWsFillCache fill;
  int settled_last;  // -1 before the first call
  int math_last[3];  // CGADSUB, CGWSEL, fixed colour low byte; -1 before the first call

  // margin sprites
  uint8_t right_hints[16], left_hints[16];
  uint8_t title_latched;
  int sel_map_base;  // -1: none remembered
  uint16_t sel_seeds[32];
  uint64_t lights_frames;

  // menu backdrop
  uint8_t wood_widened;
  int wood_pass_layer;
  uint32_t wood_pass_src;
  uint16_t wood_pass_map[1024];
  uint8_t wood_pass_ready;
  int anchor_src;
  uint16_t anchor[32];
  uint8_t wide_told[4];
  char skip_told[4][32];
  char trace_last[160];

  // line-1 game hooks and translation surfaces
  KvWsGameInputs inputs;
  KvLandGraphics land_graphics;
  KvLandStadium stadium;
  KvFleet *fleet;
  int surf_last_screen;
  uint8_t surf_told;

  KvWsHostMap map;
  KvWsSeam seam;
};

extern KvWs g_kv_ws;

// ---- Shared helpers ----------------------------------------------------------------------
inline uint8_t kv_ws_screen(const KvFrameHost *host) { return host->wram ? host->wram[0x0014] : 0xFF; }
inline uint16_t kv_ws_screen_word(const KvFrameHost *host) {
  return host->wram ? kv_wram_word(host->wram, 0x0014) : 0xFFFF;
}
inline uint32_t *kv_ws_row(uint32_t *frame, uint32_t pitch, int y) {
  return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(frame) + size_t(y) * pitch);
}
inline bool kv_ws_wide(const KvFrameHost *host) { return host->ppu && host->ws_extra > 0 && host->video_pixels; }
// A scratch frame made for this frame's pitch (null when the width changed since).
uint32_t *kv_ws_scratch(const KvFrameHost *host, uint32_t *frame);
inline bool kv_ws_all_clamped() { return (g_kv_ws.clamp_now & 0x0F) == 0x0F; }
// An 8-bit difference read as a signed move from -127 to 128.
inline int kv_ws_signed8(int d) {
  d &= 0xFF;
  return d > 128 ? d - 256 : d;
}
// A tile of the game's wood-grain backdrops: no flips, tile bits 5-9 from 1 to 8.
inline bool kv_ws_wood_tile(uint16_t w) {
  const unsigned t = w & 0x3E0;
  return (w & 0xC000) == 0 && t >= 32 && t <= 256;
}
// The title screen: screen byte 1, or the latch that carries it through its fade.
inline bool kv_ws_on_title(const KvFrameHost *host) { return kv_ws_screen(host) == 1 || g_kv_ws.title_latched; }

// Draws `line` into `target` with the PPU layer mask `mask`, then binds back what was bound
// and puts the layer mask back to `restore`.
void kv_ws_draw_line_into(KvFrameHost *host, uint32_t *target, int line, uint8_t mask, uint8_t restore);

// Steps of the individual files, in the beam's order.
void kv_ws_frame_decisions(KvFrameHost *host);  // render flags, BG-margin choice, extra space
void kv_ws_frame_masks(KvFrameHost *host);      // BG3 widen line, clamp and mirror masks
void kv_ws_title_sign_align(KvFrameHost *host);
void kv_ws_sprites_clear(KvFrameHost *host);       // title latch, hint sets, backdrop flags
void kv_ws_title_and_selector(KvFrameHost *host);  // title BG3, lights, selector cards and sprites
void kv_ws_object_hints(KvFrameHost *host);
// Places the title sign's sprites that reach into a margin in OAM slots 104-109 and marks
// them in the hint sets (the list comes from the title-sign module).
void kv_ws_title_sign_place_list(KvFrameHost *host, const KvSelectorSprite *list, int n);
void kv_ws_backdrop_widen(KvFrameHost *host);
void kv_ws_bg_margin_pass(KvFrameHost *host, int line);
void kv_ws_obj_clip_pass(KvFrameHost *host, int line);
void kv_ws_line_copies(KvFrameHost *host, int line);
void kv_ws_vblank_fills(KvFrameHost *host);
void kv_host_map_objects_pass(KvFrameHost *host, int line);
void kv_host_map_frame_start(KvFrameHost *host);
void kv_host_map_compose(KvFrameHost *host);
bool host_map_init(KvFrameHost *host);
void kv_host_map_release(void);
void kv_seam_repair_step(KvFrameHost *host);
void kv_seam_release(void);
void kv_ws_game_hooks_line1(KvFrameHost *host);
void kv_ws_shown_sprites(KvFrameHost *host);
void kv_ws_translation_surfaces(KvFrameHost *host);
