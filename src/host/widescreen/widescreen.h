// The host's own widescreen composition: what the picture shows in the PPU's margins when the
// host draws the game wider than 256 pixels with the PPU itself (the renderer's view off and
// KV_WIDESCREEN giving a positive width).
//
// It runs inside the beam driver, attached through the frame record's hooks:
//   line 0      the per-frame decisions: render flags, the BG-margin pass, the menu backdrop's
//               pass map, the title and selector sprites with their hint sets, the clamp and
//               mirror masks (ws_margins.cpp, ws_backdrop.cpp, ws_sprites.cpp);
//   line 1      the US image's game hooks and the renderer's shown-sprite list
//               (ws_game_hooks.cpp);
//   each line   the BG-margin, OBJ-clip and objects-only passes before the main render, the
//               backdrop fill and the margin copies after it (ws_margins.cpp, host_map.cpp);
//   V-blank     the translation surfaces, the three margin fills, the scroll-seam repair and
//               the host city map (ws_game_hooks.cpp, ws_margins.cpp, seam_repair.cpp,
//               host_map.cpp).
// ws_beam.cpp holds the glue: the switches, the buffers and the hooks, in the beam's order.
//
// Every step that needs the margins is skipped while the extra width is 0; the steps that
// work at any width (the BG3 widen line, the line-1 hooks, the translation surfaces) run then
// too. Widths from 0 to 272 columns a side (the PPU's limit) are supported; the start-up
// allows up to 96.
#pragma once

#include <cstdint>

#include "render/render_services.h"

struct KvFrameHost;
struct Ppu;

// ---- Switches ---------------------------------------------------------------------------
// Read once at start-up (kv_ws_read_switches); tests set the record directly.
struct KvWsSwitches {
  // margin composition
  uint8_t clamp;         // KV_WS_CLAMP: the fixed clamp mask (default 0x0F)
  uint8_t clamp_auto;    // 1: KV_WS_CLAMP was given, the mask is used unchanged
  uint8_t mirror;        // KV_WS_MIRROR: mirror mask (default 0)
  uint8_t fill;          // KV_WS_FILL: the three V-blank fills (default 1)
  uint8_t obj_clip;      // KV_WS_OBJ_CLIP: margins without objects (default 0)
  uint8_t new_renderer;  // KV_NEW_RENDERER set and not "0": start with render flag bit 0
  uint8_t force_legacy;  // KV_NEW_RENDERER "0": never set render flag bit 0
  uint8_t widen_lights;  // KV_WS_LIGHTS: render flag bit 3 and the title lights (default 1)
  uint8_t widen_title;   // KV_WS_TITLE (default 1)
  uint8_t widen_menu;    // KV_WS_MENU: the menu backdrop widening (default 1)
  // margin sprites
  uint8_t oam_strict;       // KV_WS_OAM (default 1)
  uint8_t sign_align;       // KV_SIGN_ALIGN (default 1)
  uint8_t city_oam_right;   // KV_WS_CITY_OAM_RIGHT (default 1)
  uint8_t title_oam_right;  // KV_WS_TITLE_OAM_RIGHT (default 1)
  uint8_t title_sign;       // KV_WS_TITLE_SIGN (default 1)
  uint8_t mark_diag;        // KV_MARK_DIAG
  // host city map
  uint8_t host_map;      // KV_HOST_MAP (default 1; off with the renderer's view)
  uint8_t margin_obj;    // KV_WS_MARGIN_OBJ (default 1)
  uint8_t vehicles;      // KV_WS_VEHICLES (default 1)
  uint8_t hostmap_adj;   // KV_HOSTMAP_ADJ (default 1)
  uint8_t ext_sub;       // KV_EXT_SUB (default 1)
  uint8_t swap_hold;     // KV_SWAP_HOLD (default 1)
  uint8_t seam_lead_lt;  // KV_SEAM_LEAD_LT (default 0)
  uint8_t compose_diag, math_diag, swap_diag, dim_probe;
  // scroll-seam repair
  uint8_t passepartout;  // KV_PASSEPARTOUT (default 1)
  uint8_t seam_fix;      // KV_SEAM_FIX (default 1)
  uint8_t seam_fix_v;    // KV_SEAM_FIX_V (default 0)
};

// The defaults above (what holds with no switch set).
void kv_ws_default_switches(KvWsSwitches *sw);
// Reads the switches from the environment into the module's record.
void kv_ws_read_switches(void);
KvWsSwitches *kv_ws_switches(void);

// ---- The map view the host city map draws with ------------------------------------------
// The renderer's map view (render_services.h) by default; tests put a fake in its place. The
// host map hands it the frame record's work RAM, PPU and image.
struct KvWsMapView {
  void (*set_source)(const uint16_t *cells, const uint16_t *palette);
  void (*snapshot)(const uint8_t *wram, uint16_t *cells_out, uint16_t *palette_out);
  uint32_t (*changed_cells)(const uint8_t *wram, const uint16_t *cells);
  void (*get_scroll)(const uint8_t *wram, int *column, int *row);
  void (*set_cell_px)(int px);
  int (*get_cell_px)(void);
  bool (*render)(const Ppu *ppu, const uint8_t *wram, const uint8_t *rom, size_t rom_size, uint32_t *pixels, int pitch,
                 int columns, int rows, int first_column, int first_row);
};
// Installs a map view (null: the renderer's). Returns the previous one.
KvWsMapView kv_ws_set_map_view(const KvWsMapView *view);
// Cell words and palette bytes of one map snapshot.
inline constexpr uint32_t kKvMapSnapshotCells = 3840u * 3200u;
inline constexpr uint32_t kKvMapPaletteWords = 256;

// ---- Life cycle -------------------------------------------------------------------------
// Binds the module to a frame record: allocates the scratch frames (pitch x 225 bytes each,
// when the extra width is positive), the host map's surfaces (with the host map on, binding
// the PPU's overlay slots 2 and 4), and attaches the beam hooks and the executor's vehicle
// step. The watches that share the beam hooks are called from here (through the record's
// watch hooks). False when a buffer could not be allocated (the margin work that needs it is
// then skipped).
bool kv_ws_attach(KvFrameHost *host);
// Forgets every per-run state and frees the buffers (tests; the start-up's release, after the
// frame's).
void kv_ws_release(void);
// KV_WS_DIAG (set and not empty; read once): the widescreen margin diagnostics are on.
bool kv_ws_diag(void);

// ---- Beam steps (called by the hooks; public for the tests) -----------------------------
void kv_ws_frame_start(KvFrameHost *host);
void kv_ws_line_before(KvFrameHost *host, int line);
void kv_ws_line_after(KvFrameHost *host, int line);
void kv_ws_line1(KvFrameHost *host);
void kv_ws_vblank(KvFrameHost *host);

// ---- What other parts of the host read --------------------------------------------------
// The backdrop colour: CGRAM entry 0 through the brightness table as an opaque pixel,
// opaque black under forced blank.
uint32_t kv_ws_backdrop(Ppu *ppu);
// The display has settled: not forced blank, full brightness.
bool ws_display_settled(const Ppu *ppu);
// The render flags in force (bit 0 whole-line renderer, bit 3 no per-line object limits).
uint32_t kv_ws_render_flags(void);
// The clamp mask in force this frame.
uint8_t kv_ws_clamp_now(void);
// The BG-margin pass: used this frame, and its layer (0 BG1 .. 3 BG4).
bool kv_ws_bg_margins(int *layer);

// The selector's backdrop pattern continued to the right edge of BG1's 64-column map.
void selector_extend_tilemap(KvFrameHost *host);
// A KvGuestByteReader through the machine bus (the user pointer is ignored).
uint8_t kv_bus_rom_read(void *user, uint32_t address);
// The object hint sets of this frame (16 bytes each, object n in bit n & 7 of byte n >> 3).
const uint8_t *kv_ws_right_hints(void);
const uint8_t *kv_ws_left_hints(void);

// The menu backdrop: the pass layer (-1 none) and its 32 x 32 pass map.
int kv_ws_wood_pass_layer(void);
const uint16_t *kv_ws_wood_pass_map(void);
bool wood_map_ok(const uint16_t *map);
uint16_t wood_end(const uint16_t *map, int row, int column, int direction, int step);

// The shade the host map hands to the vehicle layer.
struct KvVehicleShade {
  uint8_t mode;  // 1: halve every channel
  int32_t red, green, blue;
};
uint32_t kv_vehicle_shade(void *shade, uint32_t colour);

// The scroll-seam repair's lead values (pixels) for the composition.
struct KvSeamLead {
  int cover, left, top;
};
KvSeamLead kv_seam_lead(void);

// The line-1 game hooks' inputs that other parts of the host own: the pointer layer's shown
// flag, the thousands digit of the map number, the test-city entry revealed (zero until
// their owners set them), and the start-up's terrain style and land type.
struct KvWsGameInputs {
  uint8_t pointer_shown;
  int map_number_high;
  uint8_t test_revealed;
  int terrain_style, land_type;
};
KvWsGameInputs *kv_ws_game_inputs(void);
// The fleet of extra vehicles (created on first use); freed by kv_ws_release.
KvFleet *kv_ws_fleet(void);
// Hands the fleet over to the caller, who frees it (the window's shutdown); null when there is
// none. The next use makes a new one.
KvFleet *kv_ws_fleet_take(void);
// The vehicle tracker's program-counter hooks (banks $00 and $01, with KV_WS_VEHICLES): the
// executor offers every step it takes itself (through the record's vehicle_step, which
// kv_ws_attach sets); the addresses, kKvVehicleHookSites, are host boundaries (listed with
// the per-address hooks' sites).
void kv_ws_vehicle_hooks(const Interp816 *cpu, const uint8_t *wram);
extern const KvHookSites kKvVehicleHookSites;
// The land looks and the stadium around save states (user: the KvFrameHost): taken out
// before the machine is saved and laid again afterwards, so a state holds the game's own
// graphics; forgotten without restoring when a state is loaded (its memories are the game's).
void kv_ws_land_unpatch(void *user);
void kv_ws_land_repatch(void *user);
void kv_ws_land_forget(void *user);
