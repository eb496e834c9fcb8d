// The executor's vehicle hooks: at the eight hooked addresses of banks $00 and $01 the
// tracker sees the CPU's X, Y, D and DB (with KV_WS_VEHICLES on), and nowhere else.
#include <gtest/gtest.h>

#include "render/render_services.h"
#include "ws_machine.h"

namespace {

struct CurrentMachine {
  Snes *saved;
  explicit CurrentMachine(Snes *snes) : saved(g_snes) { g_snes = snes; }
  ~CurrentMachine() { g_snes = saved; }
};

TEST(WsVehicleHooks, PlacementAndNmiReachTheTracker) {
  for (bool vehicles : {true, false}) {
    kvtest::WsMachine m(32, [vehicles](KvWsSwitches &sw) { sw.vehicles = vehicles ? 1 : 0; });
    CurrentMachine current(m.snes);
    KvVehicles_Reset();
    uint8_t *wram = m.wram->data();
    wram[0x0B33] = 476 & 0xFF;  // OAM offset 476: slot 119
    wram[0x0B34] = 476 >> 8;
    wram[0x0091] = 40;          // 40 columns right of scroll column 0
    Interp816 *cpu = m.cpu;
    cpu->k = 0x00;
    cpu->db = 0x7E;
    cpu->dp = 0;
    cpu->y = 0;
    cpu->pc = 0xC01A;  // not a hook
    kv_ws_vehicle_hooks(cpu);
    cpu->pc = 0xC019;
    kv_ws_vehicle_hooks(cpu);
    cpu->pc = 0x80C0;
    kv_ws_vehicle_hooks(cpu);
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
