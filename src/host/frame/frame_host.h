// One guest frame's state: the records of the running machine and what the beam driver, the
// host HDMA engine, the bus bridge and the frame executor keep between steps.
//
// The running program has exactly one instance (`g_kv_frame`, bound at start-up); tests
// build as many as they like and make one active with kv_frame_activate, so two machines
// can run side by side (the beam's fast and reference paths, for instance).
#pragma once

#include <cstdint>

#include "base/hook_sites.h"
#include "host/frame/host_hdma.h"
#include "host/frame/music_control.h"

struct Snes;
struct Ppu;
struct Interp816;
struct KvWorld;
struct KvWorldGuest;
struct KvPopulation;
struct KvPopulationCensus;
struct KvDevelopment;
struct KvDevelopmentBatches;
struct KvPowerRefresh;
struct KvRefreshClock;
struct KvScenarioEvent;
struct KvRendererState;
struct KvProgramBoundary;

// Host work of other modules at fixed beam positions and executor points. Every member may
// be null (nothing to do). They are the attachment points of the widescreen margin work,
// the game hooks, the pointer sprite and the host's per-address hooks.
struct KvFrameHooks {
  void *user;
  // Beam: line 1 of a US frame, before anything else of that line.
  void (*line1)(void *user);
  // Beam: the pointer sprite. Returns true when it placed the hand into OAM (the driver
  // saved the 544 OAM bytes before and puts them back after the line work).
  bool (*pointer_place)(void *user, uint8_t *oam_low, uint8_t *oam_high);
  // Beam: line 1 with the widescreen renderer on, after the main render and before the
  // renderer's line (the renderer's shown-sprite list).
  void (*line1_sprites)(void *user);
  // Beam: before (with the layer mask of KV_LAYER_MASK in force) and after the main render
  // of a line 0-224 (margin passes and fills).
  void (*line_before)(void *user, int line);
  void (*line_after)(void *user, int line);
  // Beam: the frame-start decisions and diagnostics (line 0, after its render) and the
  // V-blank work that precedes the NMI flag (dumps, surfaces, margin fills, host map).
  void (*frame_start)(void *user);
  void (*vblank)(void *user);
  // Executor: the menu hooks run before the lanes and the per-address hook
  // chain after the wait and program lanes. Return 1 to end the turn (step taken), 2 to
  // leave the frame at once (a construction job runs outside the guest), 0 otherwise.
  int (*pre_lane)(void *user, Interp816 *cpu);
  int (*per_address)(void *user, Interp816 *cpu);
  // Executor: the music thread's state (null = no thread) and its stop (exit paths).
  bool (*music_running)(void *user);
  void (*music_stop)(void *user);
  // Coverage stop: put back the battery RAM swapped for the test city (before the flush).
  void (*restore_test_city_sram)(void *user);
  // Executor, US image: the music command at $00:9882 (returns the new low byte of A) and
  // the music enable at $01:A9C4. Null: A is left alone.
  uint8_t (*music_command)(void *user, uint8_t command);
  void (*music_enabled)(void *user, int on);
  // Executor, US image, bank 03, after the large world's step preparation: the city
  // lifecycle (saved cities, the test city, map loads). Same results as per_address.
  int (*saved_city)(void *user, Interp816 *cpu);
  // Executor: after the development and city lanes, before the free-step flags are chosen
  // (the scroll repeat).
  void (*after_lanes)(void *user, Interp816 *cpu);
  // Executor: every step of banks $00 and $01 it takes itself, after the per-address hooks
  // (the widescreen composition's vehicle tracker).
  void (*vehicle_step)(void *user, const Interp816 *cpu, const uint8_t *wram);
  // Beam: the debug watches at the frame start (after the margin decisions, before the host
  // map), at the V-blank start (before the translation surfaces) and after line 100's work.
  // The widescreen work calls them from its beam hooks above; without it the diagnostics'
  // start-up puts its own calls there.
  void (*watch_frame_start)(void *user);
  void (*watch_vblank)(void *user);
  void (*watch_line100)(void *user);
  // Beam, content laid over the game (the translation overlay, installed with the per-address
  // hooks): surface record `index` in *record (null when the record is not whole); false past
  // the last. And the translated scenario cards put into VRAM at the selector's upload.
  bool (*translation_surface)(void *user, int index, const uint8_t **record);
  void (*place_translated_cards)(void *user);
  // The lists of addresses at which the members above act (each declared beside its hook's
  // switch): `site_lists` lists, which the program lane stops at (with the frame's own).
  // Set together through kv_program_install_sites (program_hooks.h), which builds the lane's
  // boundary from them.
  const KvHookSites *const *sites;
  uint32_t site_lists;
  const KvProgramBoundary *boundary;
};

// Profiling counters of the executor and its lanes.
struct KvFrameCounters {
  uint64_t program_lane_entries, program_lane_edges;
  uint64_t program_block_entries, program_block_edges;
  uint64_t wait_lane_entries, wait_lane_spans;
  uint64_t development_lane_entries, development_lane_spans;
  uint64_t city_lane_entries, city_lane_spans;
  uint64_t spatial_cells;               // steps taken by a native kernel
  uint64_t native_development_calls;
  uint64_t native_bind_deferred, native_bind_fallback;
  uint64_t steps;                       // executor loop turns
};

struct KvFrameHost {
  // The machine.
  Snes *snes;
  Ppu *ppu;
  Interp816 *cpu;
  uint8_t *wram;
  const uint8_t *rom;
  uint32_t rom_size;

  // Clocks and counters. The two clocks live outside the record for the program's instance
  // (the host globals g_master_cycles and g_kv_host.frames, read by others while a frame runs) and
  // in own_* for a record of its own.
  uint64_t *master_cycles;  // master clocks charged since start-up
  uint64_t *frames;         // beam wraps after line 261
  uint64_t own_master_cycles, own_frames;
  uint64_t nmi_requests;    // NMIs requested at V-blank

  // The picture: the 32-bit frame buffer (at most 448 x 224), its pitch in bytes, its
  // width (256 + twice the extra columns) and the extra columns per side (0-96).
  uint32_t *video_pixels;
  uint32_t video_pitch;
  int video_w;
  int ws_extra;

  uint8_t rom_is_us;           // the US profile's image is running
  uint8_t custom_video;        // the widescreen renderer composes the picture
  uint8_t skip_custom_frame;   // this frame needs no pixel work
  uint8_t host_hdma;           // the host HDMA engine runs (KV_HOST_HDMA not "0...")
  uint8_t beam_reference;      // step the beam every 2 clocks (KV_BEAM_REFERENCE)
  uint8_t pointer_saved;       // internal: OAM was put aside for the pointer this line
  uint8_t frame_bank_trace_parsed;
  uint8_t apu_reference;       // run the APU at every charge (KV_APU_REFERENCE), not lazily

  KvHostHdma hdma;
  uint8_t pointer_oam[544];    // the game's OAM while the hand sprite is drawn
  uint64_t bank_trace_first, bank_trace_last;

  // Executor state kept between steps.
  uint32_t map_cycle_remainder;  // remainder of the scaled-cycle conversion

  // The wall clock of the native work's time allowances (the development batches' 4.0 ms):
  // a counter and its ticks per second. kv_frame_init sets a monotonic clock (nanoseconds);
  // the window's shell puts SDL's performance counter in its place, tests their own.
  uint64_t (*clock)(void);
  uint64_t clock_frequency;

  // The native simulation's records (owned by the start-up; null in tests that need none:
  // every use is skipped then, as if the simulation declined).
  KvWorld *world;
  KvWorldGuest *world_guest;
  KvPopulation *population;
  KvDevelopment *development;
  KvDevelopmentBatches *development_batches;
  KvPowerRefresh *power_refresh;
  KvRefreshClock *population_clock;
  KvPopulationCensus *population_census;
  KvScenarioEvent *scenario_event;
  KvRendererState *custom_renderer;

  // Switches and flags of the executor, set by start-up, the main loop and the hooks.
  int development_override;      // KV_DEVELOPMENT_SPEED (0 = none)
  int scroll_multiplier;         // 1, 3 or 10
  uint8_t wait_lane_enabled;     // the main loop's fast-forward state
  uint8_t fast_ticks;            // the FAST TICKS menu row (starts on)
  uint8_t native_power_active;   // inside the game's own power routine
  uint8_t wood_widened;          // the menu backdrop was widened this frame
  uint8_t selector_upload_seen;  // the scenario selector's graphics went to VRAM (the DMA watch)
  uint8_t build_active;          // a construction job runs outside the guest
  uint8_t scroll_repeat;         // a scroll repeat pass runs
  uint8_t escape_save_active;    // the escape-save dialog is open
  uint8_t population_override;   // KV_POPULATION_TEST
  uint8_t city_presentation_pending, city_fade_started, city_black_seen;  // city entry
  int population_game_speed;     // -1 after a reset
  uint32_t population_clock_cells;
  // Schedules parsed at start-up (KV_DISASTER, KV_SCENARIO_EVENT).
  uint8_t disaster_armed, scenario_armed;
  int disaster_bit;
  uint64_t disaster_frame;
  int scenario_index, scenario_countdown;
  uint64_t scenario_frame;
  const char *scenario_name;
  // PC capture of the bus bridge: -1 idle, -2 armed, n > 0 lines still to print, 0 done.
  int pc_capture_after;
  uint8_t address_trace;         // an address trace is configured (KV_ADDR_TRACE)
  // KV_ADDR_TRACE_ARM_ON_01ED: the trace is held silent from the end of the first frame until
  // the byte $01ED differs from its value then (released for good).
  uint8_t address_trace_arm_on_01ed;
  uint8_t address_trace_held;
  uint8_t address_trace_01ed_seen, address_trace_01ed;

  KvFrameCounters counters;

  KvFrameHooks hooks;
  KvMusicControl music;
};

// The program's instance.
extern KvFrameHost g_kv_frame;

// The program's music controls (g_kv_frame.music), each a no-op while its member is null.
inline bool kv_music_running(void) { return g_kv_frame.music.running && g_kv_frame.music.running(); }
inline void kv_music_lock(void) {
  if (g_kv_frame.music.lock) g_kv_frame.music.lock();
}
inline void kv_music_unlock(void) {
  if (g_kv_frame.music.unlock) g_kv_frame.music.unlock();
}
inline void kv_music_reset_locked(void) {
  if (g_kv_frame.music.reset_locked) g_kv_frame.music.reset_locked();
}
inline void kv_music_restore_locked(uint32_t command, bool enabled) {
  if (g_kv_frame.music.restore_locked) g_kv_frame.music.restore_locked(command, enabled);
}
inline void kv_music_city_milestone(uint32_t population_class) {
  if (g_kv_frame.music.city_milestone) g_kv_frame.music.city_milestone(population_class);
}
// False (and *out untouched) without a worker's statistics.
inline bool kv_music_stats(KvMusicStats *out) {
  if (!g_kv_frame.music.stats) return false;
  g_kv_frame.music.stats(out);
  return true;
}

// The instance that the charge hook, the bus bridge and the lanes act on (the program's by
// default). Returns the previous one.
KvFrameHost *kv_frame_activate(KvFrameHost *host);
extern KvFrameHost *g_kv_frame_active;
inline KvFrameHost *kv_frame_active(void) { return g_kv_frame_active; }
// The start-up's attach step: the program's instance, fresh, given the host's machine, CPU
// record, work RAM, ROM, frame buffer, simulation records, clocks and start-up switches (the
// hooks that other modules attached stay). The start-up runs it once, when the machine and
// the CPU exist and before the CPU's first bus access; nothing is copied per frame after it.
void kv_frame_attach_host(void);
// Clears the program's instance when the host frees its machine (hooks stay).
void kv_frame_detach_host(void);
// The frame layer's release, before the host frees its machine: the machine's clock-charge
// hook off, no active record and the program's instance cleared (the save-state hooks go
// with KvStateReleaseHostHooks, the widescreen composition with kv_ws_release).
void kv_frame_release(void);
// The start-up switches that steer the executor (development speed, population override,
// the scheduled disaster and scenario event), given to a record when it is bound to a new
// machine.
struct KvStartupSwitches;
void kv_frame_attach_switches(KvFrameHost *host, const KvStartupSwitches *switches);

// A monotonic clock in nanoseconds (kKvMonotonicClockFrequency ticks a second).
uint64_t kv_monotonic_clock(void);
inline constexpr uint64_t kKvMonotonicClockFrequency = 1000000000;

// The record's own work at the end of each frame the executor ran, before the APU catches
// up: the address trace's hold (KV_ADDR_TRACE_ARM_ON_01ED) and the city reveal (a visible
// frame after a black one ends a pending city presentation).
void kv_frame_after(KvFrameHost *host);
// KV_CITY_ENTRY_DIAG: the city-entry lines of the reveal check and of the hooks.
bool kv_city_entry_diag(void);

// Clears a record and binds a machine to it; the switches KV_HOST_HDMA and
// KV_BEAM_REFERENCE are taken from the environment (cached, read once).
void kv_frame_init(KvFrameHost *host, Snes *snes, Ppu *ppu, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                   uint32_t rom_size);
