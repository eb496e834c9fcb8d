// Beam-time game hooks: the work that keeps the host's added game features in step with the
// picture. Once a frame at line 1 (US image) the game's state goes into the renderer's state
// and VRAM and CGRAM get the added land looks, the stadium, the extra scenario's selector
// card and the added menu texts; on line 1 the renderer's shown-sprite list is built; at
// V-blank start the translation surfaces are laid into VRAM when the game enters their
// screen.
#include <cmath>
#include <cstdio>

#include "host/widescreen/ws_internal.h"
#include "sim/city/city.h"
#include "sim/scenarios/scenarios.h"
#include "sim/world/world.h"
#include "snes/le_bytes.h"

namespace {

uint16_t tile_base_bg2(const Ppu *p) { return uint16_t((p->bg12nba >> 4) * 4096); }
uint16_t map_base(const Ppu *p, int layer) { return uint16_t((p->bgsc[layer] & 0xFC) << 8); }

int world_size_class(const KvWorld *world) {
  if (!world || world->active != 1) return 0;
  if (world->size_3840) return 5;
  if (world->size_1920) return 4;
  if (world->size_960) return 3;
  return 1 + (world->size_480 ? 1 : 0);
}

void land_looks(KvFrameHost *host, bool on) {
  KvWs &w = g_kv_ws;
  const KvWorld *world = host->world;
  Ppu *p = host->ppu;
  const uint16_t month = kv_wram_word(host->wram, 0x0B55);
  const bool changed = world->scenario_state ? KvLandGraphicsTerraform(&w.land_graphics, world->scenario_score, month,
                                                                       on, tile_base_bg2(p), p->vram, p->cgram)
                                             : KvLandGraphicsApply(&w.land_graphics, world->land_type, month, on,
                                                                   tile_base_bg2(p), p->vram, p->cgram);
  if (changed) KvPpuVramChanged();
}

void stadium(KvFrameHost *host, bool on) {
  const Ppu *p = host->ppu;
  if (KvLandStadiumApply(&g_kv_ws.stadium, host->world->land_type, on, tile_base_bg2(p), host->ppu->vram))
    KvPpuVramChanged();
}

}  // namespace

void kv_ws_land_unpatch(void *user) {
  auto *host = static_cast<KvFrameHost *>(user);
  if (!host || !host->world || !host->ppu || !host->wram) return;
  stadium(host, false);
  land_looks(host, false);
}

void kv_ws_land_repatch(void *user) {
  auto *host = static_cast<KvFrameHost *>(user);
  if (!host || !host->world || !host->ppu || !host->wram || !host->rom_is_us) return;
  const bool live = host_map_screen_live(host);
  land_looks(host, live);
  stadium(host, live);
}

void kv_ws_land_forget(void *) {
  g_kv_ws.land_graphics = KvLandGraphics{};
  g_kv_ws.stadium = KvLandStadium{};
}

KvWsGameInputs *kv_ws_game_inputs(void) { return &g_kv_ws.inputs; }
KvFleet *kv_ws_fleet(void) { return g_kv_ws.fleet; }
KvFleet *kv_ws_fleet_take(void) {
  KvFleet *fleet = g_kv_ws.fleet;
  g_kv_ws.fleet = nullptr;
  return fleet;
}

namespace {
// The vehicles' sites: a vehicle moves, the map scrolls (bank $01); the NMI and the game's
// sprite placement (bank $00).
constexpr KvHookSite kVehicleSites[] = {{0x01EF29}, {0x01EF86}, {0x01F11A}, {0x0080C0},
                                        {0x00BD41}, {0x00C019}, {0x00C0F5}, {0x00C154}};
}  // namespace
const KvHookSites kKvVehicleHookSites = KvHookSitesOf(kVehicleSites);

void kv_ws_vehicle_hooks(const Interp816 *cpu, const uint8_t *wram) {
  if (!g_kv_ws.sw.vehicles || cpu->k > 0x01) return;
  const uint32_t at = uint32_t(cpu->k) << 16 | cpu->pc;
  for (const KvHookSite &site : kVehicleSites)
    if (site.at == at) {
      KvVehicles_OnPc(wram, cpu->k, cpu->pc, cpu->x, cpu->y, cpu->dp, cpu->db);
      return;
    }
}

void kv_ws_game_hooks_line1(KvFrameHost *host) {
  KvWs &w = g_kv_ws;
  Ppu *p = host->ppu;
  uint8_t *wram = host->wram;
  KvRendererState *r = host->custom_renderer;
  if (!p || !wram || !r) return;
  KvWorld *world = host->world;
  const bool live = host_map_screen_live(host);
  const uint16_t screen = kv_ws_screen_word(host);
  // 1. The map preview, terrain style and land type.
  r->map_select_visible = KvRendererMapPreviewVisible(p, wram) ? 1 : 0;
  r->menu_style = uint32_t(w.inputs.terrain_style);
  r->menu_land_type = uint32_t(w.inputs.land_type);
  // 2. Land looks.
  if (world) {
    if (world->scenario_state) {
      KvMarsScenarioObserve(world, host->population, wram, host->rom, host->rom_size);
      KvMarsScenarioInspect(world, host->population, wram, host->rom, host->rom_size, &r->mars);
    }
    land_looks(host, live);
  }
  // 3. The extra scenario's selector card.
  if (screen == 11 && (p->bgmode & 7) == 0 && (p->bgsc[0] & ~2) == 0x31 && r->minimap_font.ready) {
    selector_extend_tilemap(host);
    if (r->ninth_scenario) duzu_place_card();
    KvMarsScenarioCard(p->vram, map_base(p, 0), r->minimap_font.bytes);
    KvPpuVramChanged();
  }
  // 4. The stadium.
  if (world) stadium(host, live);
  // 5. The world-size class.
  r->menu_world_size = uint32_t(world_size_class(world));
  // 6. The city set-up screen and its cursor.
  r->setup_screen = uint32_t(KvRendererCitySetupVisible(p, wram));
  if (r->setup_screen == 9 && !w.inputs.pointer_shown) {
    const uint16_t word = uint16_t((wram[0x0B57] & 3) * 5120 + 27440);
    p->oam[0] = uint8_t(word);
    p->oam[1] = uint8_t(word >> 8);
  }
  // 7. The map number.
  r->preview_colors[KV_RENDER_PREVIEW_NUMBER] = wram[0x0B27] + 10 * wram[0x0B28] + 100 * wram[0x0B29] + 1000 * w.inputs.map_number_high;
  // 8. The journey menus, 9. the saved-city menu font.
  if (screen == 2 || screen == 3 || screen == 18)
    KvJourneyMenuPresent(p->vram, p->oam, kv_wram_word(wram, 0x0044) != 0);
  if (screen == 2 || screen == 3 || screen == 17 || screen == 18) KvJourneyMenuFrame(p->vram, map_base(p, 2));
  KvSavedCityMenuFont(p->vram, p->oam, p->oam + 512, kv_wram_word(wram, 0x0044), screen == 17, w.inputs.test_revealed);
}

void kv_ws_shown_sprites(KvFrameHost *host) {
  KvWs &w = g_kv_ws;
  KvRendererState *r = host->custom_renderer;
  const Ppu *p = host->ppu;
  if (!r || !p || !host->wram) return;
  // 1. The kept vehicle sprites of OAM slots 127 down to 109.
  r->shown_count = w.sw.vehicles ? uint32_t(KvVehicles_Shown(r->shown, 19)) : 0;
  // 2. The extra vehicles of an enlarged map.
  const KvWorld *world = host->world;
  if (!w.sw.vehicles || !world || world->active != 1 || !host_map_screen_live(host)) return;
  if (!w.fleet) w.fleet = KvFleetCreate();
  if (!w.fleet) return;
  KvFleetStep(w.fleet, world, *host->frames, host->wram[0x0193] != 0);
  const int sx = (p->hofs[1] & 7) + 8 * int16_t(kv_wram_word(host->wram, 0x01BD));
  const int sy = (p->vofs[1] & 7) + 8 * int16_t(kv_wram_word(host->wram, 0x01BF));
  const double z = r->zoom > 0 ? r->zoom : 1.0;
  const int left = int(std::trunc(sx + r->pan_x - r->core_x / z - 64));
  const int top = int(std::trunc(sy + r->pan_y - r->core_y / z - 64));
  const int right = int(std::trunc(left + r->width / z + 128));
  const int bottom = int(std::trunc(top + r->height / z + 128));
  const uint32_t count = r->shown_count;
  const int added = KvFleetShown(w.fleet, world, host->rom, host->rom_size, sx, sy, left, top, right, bottom, r->shown + count,
                                 int(KV_SHOWN_SPRITES_MAX - count));
  if (added > 0) r->shown_count = count + uint32_t(added);
  if (KvSwitchOn(KvSw("KV_FLEET_DIAG")) && *host->frames % 60 == 0)
    std::fprintf(stderr, "[fleet] frame %llu trains=%u planes=%u ships=%u helicopters=%u shown=%d\n",
                 static_cast<unsigned long long>(*host->frames), unsigned(KvFleetCount(w.fleet, 0)),
                 unsigned(KvFleetCount(w.fleet, 1)), unsigned(KvFleetCount(w.fleet, 2)),
                 unsigned(KvFleetCount(w.fleet, 3)), int(r->shown_count));
}

void kv_ws_translation_surfaces(KvFrameHost *host) {
  KvWs &w = g_kv_ws;
  Ppu *p = host->ppu;
  const auto surface = host->hooks.translation_surface;
  const uint8_t *first = nullptr;
  if (!surface || !surface(host->hooks.user, 0, &first) || !p || !host->wram) return;
  const int screen = host->wram[0x0014];
  if (screen == w.surf_last_screen) return;
  w.surf_last_screen = screen;
  KvPpuVramChanged();
  const uint8_t *r = nullptr;
  for (int i = 0; surface(host->hooks.user, i, &r); i++) {
    // The record is applied whole or not at all (null when it is not whole); its counts are
    // read only where they lie.
    if (!r || r[6] != screen) continue;
    const int rows = r[10], cols = r[11 + rows], words = r[9];
    const int tiles = kvle::get16(r + 12 + rows + cols);
    const uint16_t base = kvle::get16(r + 7);
    const uint8_t *map = r + 14 + rows + cols;
    const uint8_t *tile = map + 2 * rows * cols;
    for (int k = 0; k < tiles; k++, tile += 2 + 2 * words) {
      const uint32_t t = kvle::get16(tile);
      if (words == 0 || uint32_t(words) * (t + 1) > 32768) continue;
      for (int i2 = 0; i2 < words; i2++) p->vram[uint32_t(words) * t + uint32_t(i2)] = kvle::get16(tile + 2 + 2 * i2);
    }
    for (int ri = 0; ri < rows; ri++) {
      for (int ci = 0; ci < cols; ci++) {
        const int row = r[11 + ri], col = r[12 + rows + ci];
        const uint32_t address = uint32_t(base) + uint32_t(col & 31) + 32u * uint32_t(row) + (col >= 32 ? 1024u : 0u);
        if (address > 0x7FFF) continue;
        p->vram[address] = kvle::get16(map + 2 * (ri * cols + ci));
      }
    }
    if (!w.surf_told) {
      w.surf_told = 1;
      std::fprintf(stderr, "translation: surface applied on screen $%02x\n", screen);
    }
  }
}
