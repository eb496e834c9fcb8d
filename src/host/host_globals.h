// The host's global state: one instance each for the whole run, defined in host_globals.cpp
// and read and written by the start-up, the frame engine, the shell and the diagnostics.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/files/video_settings.h"
#include "render/render_services.h"
#include "sim/population.h"
#include "sim/world/world.h"
#include "snes/cpu.h"
#include "snes/snes.h"

struct Ppu;

inline constexpr uint32_t kKvMasterClockHz = 21477272;
inline constexpr int kKvVideoRows = 225;

extern uint8_t g_ram[0x20000];  // the guest's work RAM, handed to snes_init
extern Snes *g_snes;
extern Ppu *g_ppu;
extern Interp816 *g_cpu;
extern uint64_t g_master_cycles;  // registered as the cartridge's clock source
extern uint64_t s_frames;         // guest frames completed
extern KvWorld &s_world;          // the large world (all zero: none), in run storage
extern KvPopulation s_population;
extern KvRendererState s_custom_renderer;

// The host's copy of the ROM image (copier header dropped), its fingerprint and US flag.
extern uint8_t *s_rom_data;
extern uint32_t s_rom_size;
extern uint32_t s_rom_fnv;
extern bool s_rom_is_us;

extern KvVideoSettings s_custom_video;
extern char s_video_config[1024];  // default "kv-video.ini"
extern int s_window_width, s_window_height;
extern int s_fullscreen;
extern bool s_linear_filter;
extern bool s_enable_audio;

// The PPU's output buffer: 32-bit pixels, kKvVideoRows rows of s_video_w, s_video_pitch bytes.
extern uint32_t *s_video_pixels;
extern int s_video_w;
extern int s_video_pitch;
extern int s_ws_extra;  // PPU columns drawn at each side (0..96)
extern bool s_host_map;
extern uint32_t s_render_flags;

// World options of the start-up (large maps 0..5, terrain style 0..8, land type 0..8).
extern int s_large_maps, s_terrain_style, s_land_type;
extern bool s_land_type_pinned;  // KV_LAND_TYPE is set: new cities keep the land type
extern bool s_ninth;  // the ninth (extra) scenario
extern char s_sram_path[1024];

// The stages behind the start-up, each set to the host's own (host_globals.cpp); tests put
// theirs in place of one (the window, to stop before it). Without a beam driver or a bus
// bridge the start-up uses the machine's own beam and bus.
struct KvHostStages {
  SnesChargeHook charge_master_cycles;  // the host beam driver
  Interp816Read bus_read;               // the guest bus bridge
  Interp816Write bus_write;
  bool (*load_state)(const char *path);
  int (*run_qualification)(uint64_t frames);
  int (*run_window)(void);  // SDL, audio, main loop and shutdown; returns the exit status
};
extern KvHostStages g_kv_host_stages;

// Frees the machine, the CPU record, the ROM image, the frame buffer and the renderer's
// canvas, and puts every global back to its start value (tests run start-up many times).
void KvHostReleaseGlobals(void);
