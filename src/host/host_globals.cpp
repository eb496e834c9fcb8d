#include "host/host_globals.h"

#include "host/frame/widescreen.h"

#include "host/files/side_files.h"

#include <cstdlib>
#include <cstring>

#include "host/files/content_patch.h"
#include "host/diag/qualify.h"
#include "host/files/settings.h"
#include "host/shell/main_loop.h"
#include "host/frame/beam.h"
#include "host/frame/bus_bridge.h"
#include "host/frame/frame_host.h"
#include "host/files/save_state.h"
#include "sim/journey.h"
#include "sim/run_storage.h"

uint8_t g_ram[0x20000];
// g_snes is the machine core's own (snes.h): its APU bridge reaches the running machine through it.
Ppu *g_ppu;
Interp816 *g_cpu;
uint64_t g_master_cycles;
uint64_t s_frames;
KvWorld &s_world = KvRunRecord<KvWorld>();
KvPopulation s_population;
KvRendererState s_custom_renderer;

uint8_t *s_rom_data;
uint32_t s_rom_size;
uint32_t s_rom_fnv;
bool s_rom_is_us = true;

KvVideoSettings s_custom_video;
char s_video_config[1024] = "kv-video.ini";
int s_window_width = 1024, s_window_height = 768;
int s_fullscreen;
bool s_linear_filter;
bool s_enable_audio = true;

uint32_t *s_video_pixels;
int s_video_w = 256;
int s_video_pitch = 256 * 4;
int s_ws_extra;
bool s_host_map;
uint32_t s_render_flags;

int s_large_maps, s_terrain_style, s_land_type;
bool s_land_type_pinned;
bool s_ninth;
char s_sram_path[1024];

// The host's own stages (see KvHostStages).
KvHostStages g_kv_host_stages = {kv_charge_master_cycles, bus_read, bus_write, load_state, run_qualification,
                                   kv_shell_run_window};

void KvHostReleaseGlobals(void) {
  // The machine core keeps the charge hook process-wide: a machine created after this one
  // must not charge its clocks into a frame record bound to the freed machine.
  snes_set_master_clock_charge_hook(nullptr);
  kv_frame_activate(nullptr);
  kv_frame_detach_host();
  if (g_cpu) interp816_free(g_cpu);
  g_cpu = nullptr;
  // The added menus read the cartridge's ROM: they forget it before it goes.
  KvJourneyMenuInit(nullptr, 0);
  if (g_snes) snes_free(g_snes);
  g_snes = nullptr;
  g_ppu = nullptr;
  std::free(s_rom_data);
  s_rom_data = nullptr;
  s_rom_size = 0;
  s_rom_fnv = 0;
  s_rom_is_us = true;
  std::free(s_video_pixels);
  s_video_pixels = nullptr;
  kv_ws_release();  // the margin composition's buffers and state
  KvRendererDestroy(&s_custom_renderer);
  std::memset(static_cast<void *>(&s_custom_renderer), 0, sizeof(s_custom_renderer));
  KvWorldReset(&s_world);
  s_population = KvPopulation{};
  KvContentPatchReset();
  std::memset(g_ram, 0, sizeof(g_ram));
  g_master_cycles = 0;
  s_frames = 0;
  KvVideoDefaults(&s_custom_video);
  std::strcpy(s_video_config, "kv-video.ini");
  s_window_width = 1024;
  s_window_height = 768;
  s_fullscreen = 0;
  s_linear_filter = false;
  s_enable_audio = true;
  s_video_w = 256;
  s_video_pitch = 256 * 4;
  s_ws_extra = 0;
  s_host_map = false;
  s_render_flags = 0;
  s_large_maps = s_terrain_style = s_land_type = 0;
  s_land_type_pinned = false;
  s_ninth = false;
  s_sram_path[0] = 0;
  kv_city_side_files_close();
  s_settings_game_writes = true;
}
