#include "host/host_globals.h"

#include "host/frame/widescreen.h"

#include "host/files/side_files.h"

#include <cstdlib>
#include <cstring>

#include "host/files/content_patch.h"
#include "host/menus/menu_state.h"
#include "host/diag/qualify.h"
#include "host/files/settings.h"
#include "host/shell/main_loop.h"
#include "host/frame/beam.h"
#include "host/frame/bus_bridge.h"
#include "host/frame/frame_host.h"
#include "host/frame/save_state.h"
#include "sim/journey.h"
#include "sim/run_storage.h"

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

// The host's own stages (see KvHostStages).
KvHostStages g_kv_host_stages = {kv_charge_master_cycles, bus_read, bus_write, load_state, run_qualification,
                                   kv_shell_run_window};

void KvHostReleaseGlobals(void) {
  // The machine core keeps the charge hook process-wide: a machine created after this one
  // must not charge its clocks into a frame record bound to the freed machine.
  snes_set_master_clock_charge_hook(nullptr);
  kv_frame_activate(nullptr);
  kv_frame_detach_host();
  // The save-state hooks that start-up and the window installed work on this run's records.
  for (int owner = 0; owner < KV_STATE_HOOK_OWNERS; ++owner)
    KvStateSetHostHooks(KvStateHookOwner(owner), nullptr);
  if (g_cpu) interp816_free(g_cpu);
  g_cpu = nullptr;
  // The added menus read the cartridge's ROM: they forget it before it goes.
  KvJourneyMenuInit(nullptr, 0);
  if (g_snes) snes_free(g_snes);
  g_snes = nullptr;
  g_ppu = nullptr;
  std::free(g_kv_host.rom_data);
  g_kv_host.rom_data = nullptr;
  g_kv_host.rom_size = 0;
  std::free(g_kv_host.video_pixels);
  g_kv_host.video_pixels = nullptr;
  kv_ws_release();  // the margin composition's buffers and state
  KvRendererDestroy(&g_kv_host.custom_renderer);
  KvWorld *const world = g_kv_host.world;
  KvWorldReset(world);
  KvContentPatchFree();
  kv_menu_state_reset();
  std::memset(g_ram, 0, sizeof(g_ram));
  g_master_cycles = 0;
  const KvStartupSwitches switches = g_kv_host.switches;  // released on their own
  g_kv_host = KvHostState{};
  g_kv_host.world = world;
  g_kv_host.switches = switches;
  KvVideoDefaults(&g_kv_host.custom_video);
  kv_city_side_files_close();
  g_kv_settings_game_writes = true;
}
