// The frame record: the monotonic clock, the active record (kv_frame_activate), attaching the
// host and its switches, the release, the city-entry diagnostic and the work after each frame
// (kv_frame_after).
#include "host/frame/frame_host.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/files/host_state.h"
#include "host/files/startup_switches.h"
#include "sim/city/city.h"
#include "sim/scenarios/scenario_event.h"
#include "sim/storage/run_storage.h"
#include "sim/world/guest_world.h"
#include "base/env_switch.h"
#include "render/render_services.h"
#include "snes/ppu.h"
#include "snes/wram_word.h"

KvFrameHost g_kv_frame;

// The native simulation's records that the frame engine owns for the program.
namespace {
KvWorldGuest s_world_guest;
KvDevelopment s_development;
KvPowerRefresh &s_power_refresh = KvRunRecord<KvPowerRefresh>();  // about 30 MB
KvRefreshClock s_population_clock;
KvScenarioEvent s_scenario_event;
}  // namespace

KvFrameHost *g_kv_frame_active = &g_kv_frame;

uint64_t kv_monotonic_clock(void) {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

KvFrameHost *kv_frame_activate(KvFrameHost *host) {
  KvFrameHost *old = g_kv_frame_active;
  g_kv_frame_active = host ? host : &g_kv_frame;
  return old;
}

void kv_frame_init(KvFrameHost *host, Snes *snes, Ppu *ppu, Interp816 *cpu, uint8_t *wram, const uint8_t *rom,
                   uint32_t rom_size) {
  std::memset(host, 0, sizeof *host);
  host->master_cycles = &host->own_master_cycles;
  host->frames = &host->own_frames;
  host->snes = snes;
  host->ppu = ppu;
  host->cpu = cpu;
  host->wram = wram;
  host->rom = rom;
  host->rom_size = rom_size;
  host->video_w = 256;
  host->fast_ticks = 1;
  host->scroll_multiplier = 1;
  host->population_game_speed = -1;
  host->pc_capture_after = -1;
  host->clock = kv_monotonic_clock;
  host->clock_frequency = kKvMonotonicClockFrequency;
  host->host_hdma = KV_SWITCH_ON("KV_HOST_HDMA") ? 1 : 0;
  // KV_BEAM_REFERENCE: set (even empty) and not beginning with "0".
  static int beamReference = -1;
  if (beamReference < 0) {
    const char *v = KvSwitchText(KvSw("KV_BEAM_REFERENCE"));
    beamReference = v && *v != '0' ? 1 : 0;
  }
  host->beam_reference = static_cast<uint8_t>(beamReference);
  static const bool apuReference = KV_SWITCH_ON("KV_APU_REFERENCE");
  host->apu_reference = apuReference ? 1 : 0;
}

namespace {

// The records the frame engine makes for itself once the game needs them (a record made
// fresh would otherwise drop them).
void release_made_records(KvFrameHost *h) {
  KvDevelopmentBatchesDestroy(h->development_batches);
  h->development_batches = nullptr;
  KvPopulationCensusDestroy(h->population_census);
  h->population_census = nullptr;
}

// A fresh program record that keeps the hooks other modules attached.
void reset_program_record(void) {
  release_made_records(&g_kv_frame);
  const KvFrameHooks hooks = g_kv_frame.hooks;
  const KvMusicControl music = g_kv_frame.music;
  kv_frame_init(&g_kv_frame, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  g_kv_frame.hooks = hooks;
  g_kv_frame.music = music;
}

}  // namespace

void kv_frame_attach_host(void) {
  KvFrameHost *h = &g_kv_frame;
  // A fresh record; the hooks, the music controls and the clock that other modules attached stay.
  const KvFrameHooks hooks = h->hooks;
  const KvMusicControl music = h->music;
  uint64_t (*const clock)(void) = h->clock;
  const uint64_t clock_frequency = h->clock_frequency;
  release_made_records(h);
  kv_frame_init(h, g_snes, g_ppu, g_cpu, g_ram, g_kv_host.rom_data, g_kv_host.rom_size);
  h->hooks = hooks;
  h->music = music;
  if (clock && clock_frequency) {
    h->clock = clock;
    h->clock_frequency = clock_frequency;
  }
  s_world_guest = KvWorldGuest{};
  h->world_guest = &s_world_guest;
  h->development = &s_development;
  h->power_refresh = &s_power_refresh;
  h->population_clock = &s_population_clock;
  h->scenario_event = &s_scenario_event;
  h->master_cycles = &g_master_cycles;
  h->frames = &g_kv_host.frames;
  h->video_pixels = g_kv_host.video_pixels;
  h->video_pitch = static_cast<uint32_t>(g_kv_host.video_pitch);
  h->video_w = g_kv_host.video_w;
  h->ws_extra = g_kv_host.ws_extra;
  h->rom_is_us = g_kv_host.rom_is_us ? 1 : 0;
  h->custom_video = g_kv_host.custom_video.enabled ? 1 : 0;
  h->custom_renderer = &g_kv_host.custom_renderer;
  h->world = g_kv_host.world;
  h->population = &g_kv_host.population;
  kv_frame_attach_switches(h, &g_kv_host.switches);
}

void kv_frame_detach_host(void) { reset_program_record(); }

void kv_frame_release(void) {
  // The machine core keeps the charge hook process-wide: a machine created after this one
  // must not charge its clocks into a frame record bound to the freed machine.
  snes_set_master_clock_charge_hook(nullptr);
  kv_frame_activate(nullptr);
  kv_frame_detach_host();
}

void kv_frame_attach_switches(KvFrameHost *host, const KvStartupSwitches *sw) {
  host->development_override = sw->development_speed > 0 ? sw->development_speed : 0;
  host->population_override = sw->population_test ? 1 : 0;
  host->disaster_armed = sw->disaster_bit >= 0 ? 1 : 0;
  host->disaster_bit = sw->disaster_bit;
  host->disaster_frame = sw->disaster_frame;
  host->scenario_armed = sw->scenario_event >= 0 ? 1 : 0;
  host->scenario_index = sw->scenario_event;
  host->scenario_countdown = sw->scenario_countdown;
  host->scenario_frame = sw->scenario_frame;
  host->scenario_name = sw->scenario_name;
  host->address_trace = sw->address_trace.count > 0 ? 1 : 0;
  host->address_trace_arm_on_01ed = sw->address_trace_arm_on_01ed ? 1 : 0;
  host->address_trace_held = 0;
  host->address_trace_01ed_seen = 0;
}


// ---- After the frame ---------------------------------------------------------------------------

namespace {

// A frame counts as visible when the screen is lit and any colour is not black.
bool frame_visible(const Ppu *ppu) {
  if ((ppu->inidisp & 0x80) || (ppu->inidisp & 0x0F) == 0) return false;
  for (uint16_t c : ppu->cgram)
    if (c & 0x7FFF) return true;
  return false;
}

// The address trace's hold: taken at the end of the first frame, released for good once $01ED
// differs from its value then.
void address_trace_hold(KvFrameHost *host) {
  const uint8_t *wram = host->wram;
  if (!host->address_trace_arm_on_01ed || !wram) return;
  if (!host->address_trace_01ed_seen) {
    host->address_trace_01ed_seen = 1;
    host->address_trace_01ed = wram[0x01ED];
    host->address_trace_held = 1;
  } else if (host->address_trace_held && wram[0x01ED] != host->address_trace_01ed) {
    host->address_trace_held = 0;
  }
}

// City reveal: a visible frame after a black one ends the pending presentation.
void city_reveal(KvFrameHost *host) {
  const uint8_t *wram = host->wram;
  if (!host->city_presentation_pending || !wram || wram[0x0014] != 0 || !host->city_fade_started || !host->ppu) return;
  if (!frame_visible(host->ppu)) {
    host->city_black_seen = 1;
    return;
  }
  if (!host->city_black_seen) return;
  host->city_presentation_pending = 0;
  if (kv_city_entry_diag())
    std::fprintf(stderr, "[city entry] reveal frame %llu zoom %g hud %u\n", static_cast<unsigned long long>(*host->frames),
                 host->custom_renderer ? host->custom_renderer->zoom : 1.0, kv_wram_word(wram, 0x01D7));
}

}  // namespace

bool kv_city_entry_diag(void) {
  static const bool on = KvSwitchOn(KvSw("KV_CITY_ENTRY_DIAG"));
  return on;
}

void kv_frame_after(KvFrameHost *host) {
  address_trace_hold(host);
  city_reveal(host);
}
