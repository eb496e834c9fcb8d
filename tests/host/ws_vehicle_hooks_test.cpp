// The executor's vehicle hooks: at the eight hooked addresses of banks $00 and $01 the
// tracker sees the CPU's X, Y, D and DB (with KV_WS_VEHICLES on), and nowhere else, through
// the step the composition's attach gives the frame record; and the land looks around save
// states.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "render/render_services.h"
#include "sim/world/world.h"
#include "ws_machine.h"

namespace {

TEST(WsVehicleHooks, PlacementAndNmiReachTheTracker) {
  for (bool vehicles : {true, false}) {
    kvtest::WsMachine m(32, [vehicles](KvWsSwitches &sw) { sw.vehicles = vehicles ? 1 : 0; });
    KvVehicles_Reset();
    uint8_t *wram = m.wram->data();
    wram[0x0B33] = 476 & 0xFF;  // OAM offset 476: slot 119
    wram[0x0B34] = 476 >> 8;
    wram[0x0091] = 40;          // 40 columns right of scroll column 0
    Interp816 *cpu = m.cpu;
    ASSERT_NE(m.host.hooks.vehicle_step, nullptr);
    auto step = [&] { m.host.hooks.vehicle_step(m.host.hooks.user, cpu, wram); };
    cpu->k = 0x00;
    cpu->db = 0x7E;
    cpu->dp = 0;
    cpu->y = 0;
    cpu->pc = 0xC01A;  // not a hook
    step();
    cpu->pc = 0xC019;
    step();
    cpu->pc = 0x80C0;
    step();
    KvShownSprite list[19];
    const int n = KvVehicles_Shown(list, 19);
    ASSERT_EQ(n, vehicles ? 1 : 0);
    if (vehicles) {
      EXPECT_EQ(list[0].slot, 119);
      EXPECT_EQ(list[0].x, 320);
    }
    KvVehicles_Reset();
  }
}

}  // namespace

namespace {

// Around a save state the land looks and the stadium come out (the state holds the game's
// own graphics) and are forgotten, not restored, when a state is loaded.
TEST(WsLandLooks, TakenOutForASaveAndForgottenOnLoad) {
  kvtest::WsMachine m(32);
  std::unique_ptr<KvWorld, void (*)(KvWorld *)> world(KvWorldCreate(), KvWorldDestroy);
  world->land_type = 8;
  m.host.world = world.get();
  Ppu *p = m.ppu;
  p->bg12nba = 0x20;  // BG2 characters at 0x2000 words
  for (uint32_t a = 0; a < 0x8000; a++) p->vram[a] = uint16_t(a * 40503u);
  for (int i = 0; i < 256; i++) p->cgram[i] = uint16_t(i * 129 & 0x7FFF);
  const std::vector<uint16_t> vram(p->vram, p->vram + 0x8000), cgram(p->cgram, p->cgram + 256);
  KvWs &w = g_kv_ws;
  KvLandGraphicsApply(&w.land_graphics, 8, 5, true, 0x2000, p->vram, p->cgram);
  KvLandStadiumApply(&w.stadium, 8, true, 0x2000, p->vram);
  ASSERT_NE(std::vector<uint16_t>(p->vram, p->vram + 0x8000), vram);
  kv_ws_land_unpatch(&m.host);
  EXPECT_EQ(std::vector<uint16_t>(p->vram, p->vram + 0x8000), vram);
  EXPECT_EQ(std::vector<uint16_t>(p->cgram, p->cgram + 256), cgram);
  KvLandGraphicsApply(&w.land_graphics, 8, 5, true, 0x2000, p->vram, p->cgram);
  kv_ws_land_forget(nullptr);
  EXPECT_EQ(w.land_graphics.palette.applied + w.land_graphics.relief.applied + w.stadium.patch.applied, 0);
  m.host.world = nullptr;
}

}  // namespace
