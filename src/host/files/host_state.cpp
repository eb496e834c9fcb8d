// The host's record (g_kv_host) with its start values and its release (KvHostStateRelease).
#include "host/files/host_state.h"

#include <cstdlib>
#include <cstring>

#include "sim/storage/run_storage.h"

uint8_t g_ram[0x20000];
// g_snes is the machine core's own (snes.h): its APU bridge reaches the running machine through it.
Ppu *g_ppu;
Interp816 *g_cpu;
uint64_t g_master_cycles;

namespace {

KvHostState MadeHostState(void) {
  KvHostState state;
  state.world = &KvRunRecord<KvWorld>();
  return state;
}

}  // namespace

KvHostState g_kv_host = MadeHostState();

void KvHostStateRelease(void) {
  if (g_cpu) interp816_free(g_cpu);
  g_cpu = nullptr;
  if (g_snes) snes_free(g_snes);
  g_snes = nullptr;
  g_ppu = nullptr;
  std::free(g_kv_host.rom_data);
  g_kv_host.rom_data = nullptr;
  g_kv_host.rom_size = 0;
  std::free(g_kv_host.video_pixels);
  g_kv_host.video_pixels = nullptr;
  KvRendererDestroy(&g_kv_host.custom_renderer);
  KvWorld *const world = g_kv_host.world;
  KvWorldReset(world);
  std::memset(g_ram, 0, sizeof(g_ram));
  g_master_cycles = 0;
  const KvStartupSwitches switches = g_kv_host.switches;  // released on their own
  g_kv_host = KvHostState{};
  g_kv_host.world = world;
  g_kv_host.switches = switches;
  KvVideoDefaults(&g_kv_host.custom_video);
}
