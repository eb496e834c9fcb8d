// The host's record, the bottom layer's: the host state and the machine's globals, one
// instance each for the whole run, read and written by the start-up, the frame engine, the
// shell and the diagnostics; KvHostStateRelease puts them back to their start values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/files/video_settings.h"
#include "host/files/startup_switches.h"
#include "render/render_services.h"
#include "sim/city/city.h"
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

// The host's own state: one record for the run, with its start values here; the frame
// record points into it (frames, world, population, renderer) and KvHostStateRelease puts it
// back to these values.
struct KvHostState {
  uint64_t frames = 0;             // guest frames completed
  KvWorld *world = nullptr;        // the large world (all zero: none), in run storage
  KvPopulation population{};
  KvRendererState custom_renderer{};

  // The host's copy of the ROM image (copier header dropped), its fingerprint and US flag.
  uint8_t *rom_data = nullptr;
  uint32_t rom_size = 0;
  uint32_t rom_fnv = 0;
  bool rom_is_us = true;

  KvVideoSettings custom_video{};           // all zero at first; the video defaults after a release
  char video_config[1024] = "kv-video.ini";
  int window_width = 1024, window_height = 768;
  int fullscreen = 0;
  bool linear_filter = false;
  bool enable_audio = true;
  int output_rate = 32040;  // Hz the sound device is opened at (the stream converts from 32,040)
  int volume = 100;         // 0 to 100

  // The PPU's output buffer: 32-bit pixels, kKvVideoRows rows of video_w, video_pitch bytes.
  uint32_t *video_pixels = nullptr;
  int video_w = 256;
  int video_pitch = 256 * 4;
  int ws_extra = 0;  // PPU columns drawn at each side (0..96)
  bool host_map = false;
  uint32_t render_flags = 0;

  // World options of the start-up (large maps 0..5, terrain style 0..8, land type 0..8).
  int large_maps = 0, terrain_style = 0, land_type = 0;
  bool land_type_pinned = false;  // KV_LAND_TYPE is set: new cities keep the land type
  bool ninth = false;             // the ninth (extra) scenario
  char sram_path[1024] = {};

  // The start-up switches as read (KvReadStartupSwitches fills them, KvReleaseStartupSwitches
  // frees them; a release of the host keeps them). The frame record takes its share of them
  // through kv_frame_attach_switches.
  KvStartupSwitches switches{};
};
extern KvHostState g_kv_host;

// The bottom layer's release: frees the machine, the CPU record, the ROM image, the frame
// buffer and the renderer's canvas and the large world's contents, and puts this record and
// the machine's globals back to their start values (the content patch, the city's side files
// and the settings' write switch are released by their owners, beside this). The machine's
// users above (the frame record, the added menus) let go of it first: the start-up's
// KvHostReleaseGlobals orders the layers' releases.
void KvHostStateRelease(void);
