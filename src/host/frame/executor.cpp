// The frame executor's body: the pre-frame steps, the step loop of one guest frame
// (kv_run_one_frame_on) and its budgeted form, and the city-entry diagnostic.
#include "host/frame/executor.h"

#include <cstdio>
#include <cstdlib>

#include "host/frame/charging.h"
#include "host/frame/frame_host.h"
#include "host/frame/frame_profile.h"
#include "host/frame/lanes.h"
#include "host/frame/music_hooks.h"
#include "host/frame/program_hooks.h"
#include "host/frame/refresh_clocks.h"
#include "program/runtime.h"
#include "render/render_services.h"
#include "sim/city/city.h"
#include "sim/routing/dispatch_entry.h"
#include "sim/scenarios/scenario_event.h"
#include "sim/world/guest_world.h"
#include "sim/world/world.h"
#include "base/env_switch.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "snes/wram_word.h"

namespace {

// The native work before each guest frame, in order: 1. development batches over the whole map,
// 2-3. the refresh clocks (census, power), 4. journey growth, 5. fast ticks, 6. a scheduled
// disaster, 7. a scheduled scenario event, 8. the armed event's end, 9. in-game menu events.
void preframe_work(KvFrameHost *host) {
  uint8_t *wram = host->wram;
  const int speed = kv_frame_speed_factor(host);
  KvWorld *world = host->world;
  // 1. Development batches over the whole map.
  KvFrameProfile &profile = g_kv_frame_profile;
  const uint64_t batchStart = profile.detail ? kv_frame_profile_ticks() : 0;
  if (host->rom_is_us && world && host->development) {
    static const bool batchRef = KV_SWITCH_ON("KV_DEVELOPMENT_BATCH_REFERENCE");
    const bool live = host_map_screen_live(host);
    if (!host->development_batches && !batchRef && live) host->development_batches = KvDevelopmentBatchesCreate();
    if (host->development_batches && live && kv_wram_word(wram, 0x00D7) == 0 && kv_wram_word(wram, 0x0379) == 0 &&
        !host->build_active && host->development->remaining == 0) {
      // A record built without kv_frame_init has no clock: the monotonic one stands in.
      const bool own_clock = host->clock && host->clock_frequency;
      host->development->repeats += KvDevelopmentBatchesRun(
          host->development_batches, world, wram, host->rom, host->rom_size, *host->frames, 4.0, speed, -1,
          own_clock ? host->clock : kv_monotonic_clock, own_clock ? host->clock_frequency : kKvMonotonicClockFrequency,
          KvProgramStep);
    }
  }
  if (profile.detail) profile.batches_ms += kv_frame_profile_ms_since(batchStart);
  // 2-3. The refresh clocks.
  kv_preframe_population_step(host);
  kv_preframe_power_step(host);
  // 4. Journey growth.
  if (host->population && host->population->active && world && host_map_screen_live(host))
    KvJourneyObservePopulation(world, host->population);
  // 5. Fast ticks.
  if (host->fast_ticks && wram) kv_wram_put_word(wram, 0x01F3, 0);
  // 6. Scheduled disaster.
  if (host->disaster_armed && *host->frames >= host->disaster_frame && wram) {
    wram[0x0197] = static_cast<uint8_t>(wram[0x0197] | (1u << (host->disaster_bit & 7)));
    std::fprintf(stderr, "[disaster] set $0197 bit %d -> $0197=%02x at frame %llu\n", host->disaster_bit & 7,
                 wram[0x0197], static_cast<unsigned long long>(*host->frames));
    host->disaster_armed = 0;
  }
  // 7. Scheduled scenario event.
  const KvScenarioEventHost event_host{host->scenario_event, wram, world, host->frames};
  KvScenarioEventBindHost(&event_host);
  if (host->scenario_armed && *host->frames >= host->scenario_frame) {
    arm_scenario_event(host->scenario_index, host->scenario_countdown, host->scenario_name ? host->scenario_name : "");
    host->scenario_armed = 0;
  }
  // 8. The armed scenario event ends once its duration word changed.
  if (host->scenario_event && wram && KvScenarioEventTick(host->scenario_event, wram)) {
    const KvScenarioEvent *e = host->scenario_event;
    std::fprintf(stderr, "[menu] %s fired; restored $3e=%u $0040=%u $0c0d=%u at frame %llu\n", KvScenarioEventName(),
                 e->saved_3e, e->saved_0040, e->saved_0c0d, static_cast<unsigned long long>(*host->frames));
  }
  // 9. In-game menu events (bits 6 and 7 of $0197).
  if (host->rom_is_us && wram && host->scenario_event && world && kv_wram_word(wram, 0x0379) == 0 &&
      kv_wram_word(wram, 0x0AB5) == 0 && kv_wram_word(wram, 0x00D7) == 0 && !host->scenario_event->active) {
    int type = 0, parameter = 0;
    const char *name = nullptr;
    if (wram[0x0197] & 0x40) {
      wram[0x0197] = static_cast<uint8_t>(wram[0x0197] & ~0x40);
      type = 4, parameter = 1, name = "nuclear meltdown (in-game menu)";
    } else if (wram[0x0197] & 0x80) {
      wram[0x0197] = static_cast<uint8_t>(wram[0x0197] & ~0x80);
      type = 6, parameter = 16, name = "UFO (in-game menu)";
    }
    if (name) arm_scenario_event(type, parameter, name);
  }
}

bool interrupt_pending(const Interp816 *cpu) { return cpu->nmiWanted || (cpu->irqWanted && !cpu->i); }

}  // namespace

bool run_one_frame(void) { return kv_run_one_frame_on(kv_frame_active()); }

bool kv_run_one_frame_on(KvFrameHost *host) {
  preframe_work(host);
  return kv_run_one_frame_budget(host, static_cast<int64_t>(kv_frame_speed_factor(host)) * kKvFrameStepBudget);
}

bool kv_run_one_frame_budget(KvFrameHost *host, int64_t budget) {
  KvFrameHost *previous = kv_frame_activate(host);
  // A record without installed lists stops at the frame's own sites: taken once a frame, so
  // that the lane's test on every step is the one table lookup.
  if (!host->hooks.boundary) host->hooks.boundary = kv_program_base_boundary();
  const KvExecutorSwitches &sw = kv_executor_switches();
  const bool nativeOn = sw.native_on, atomicRef = sw.atomic_reference, bindRef = sw.bind_reference;
  const bool extraBeamRef = sw.extra_beam_reference, mathRef = sw.math_reference, spatialOff = sw.spatial_off;

  Interp816 *cpu = host->cpu;
  uint8_t *wram = host->wram;
  KvWorld *world = host->world;
  const bool us = host->rom_is_us != 0;
  const bool lanesOn = nativeOn && us;
  const uint64_t stopFrame = *host->frames + 1;
  const KvLaneRun run{stopFrame, &budget};

  while (*host->frames < stopFrame) {
    // 1. The budget.
    if (budget < 1) break;
    budget--;
    host->counters.steps++;
    // 2. Hooks before the lanes: the scenario menu's added buttons, then the shell's.
    if (us) KvScenarioMenuStep(cpu, wram);
    if (host->hooks.pre_lane) {
      const int r = host->hooks.pre_lane(host->hooks.user, cpu);
      if (r == 2) break;
      if (r == 1) continue;
    }
    kv_bank_profile_note(cpu->k, cpu->pc);
    // 3-4. The wait and program lanes.
    if (lanesOn && kv_run_wait_lane(host, cpu, run)) continue;
    if (lanesOn && kv_run_program_lane(host, cpu, run)) continue;
    // 5. Per-address hooks, then the every-step section.
    kv_frame_profile_note_address(cpu->k, cpu->pc);
    if (host->hooks.per_address) {
      const int r = host->hooks.per_address(host->hooks.user, cpu);
      if (r == 2) break;
      if (r == 1) continue;
    }
    if (cpu->k <= 0x01 && host->hooks.vehicle_step) host->hooks.vehicle_step(host->hooks.user, cpu, wram);
    if (host->build_active) break;
    if (world) {
      KvWorldGuestStepPrepared(world, cpu, wram);
      KvWorldGuestVehiclesPrepared(world, cpu, wram, host->snes->multiplyA);
    }
    if (us && cpu->k == 0x03 && host->hooks.saved_city) {
      const int r = host->hooks.saved_city(host->hooks.user, cpu);
      if (r == 2) break;
      if (r == 1) continue;
    }
    if (cpu->k == 0x03) {
      KvPopulationGuestStep(host->population, world, cpu, wram);
      if (world) {
        const uint16_t pc = prepare_development_pc(cpu);
        if (pc != cpu->pc) {
          cpu->xf = 0;
          cpu->mf = 0;
          cpu->pc = pc;
        }
      }
    }
    // 6-7. The development and city lanes.
    if (lanesOn && kv_run_development_lane(host, cpu, run)) continue;
    if (lanesOn && kv_run_city_lane(host, cpu, run)) continue;
    // 8. Diagnostics.
    kv_note_executed_pc(static_cast<uint32_t>(cpu->k) << 16 | cpu->pc, cpu->mf, cpu->xf);
    kv_frame_profile_wram_dump_check(cpu->k, cpu->pc, wram);
    if (host->pc_capture_after > 0) {
      host->pc_capture_after--;
      std::fprintf(stderr, "[pctrace] pc=%02x:%04x a=%04x x=%04x y=%04x p=%02x%s%s\n", cpu->k, cpu->pc, cpu->a, cpu->x,
                   cpu->y, interp816_getFlags(cpu), cpu->mf ? " m8" : " m16", cpu->xf ? " x8" : " x16");
    }
    // 9. The scroll repeat, then the free-step flags.
    if (host->hooks.after_lanes) host->hooks.after_lanes(host->hooks.user, cpu);
    const bool gate = kv_interrupt_gate(cpu);
    const bool devFree = cpu->k == 0x03 && host->development && host->development->repeating == 1 && gate;
    const bool repeatPass = host->scroll_repeat && gate;
    // 10. Interrupts and the clock scale.
    const bool pending = interrupt_pending(cpu);
    uint32_t scale = 1;
    if (!pending) {
      if (world) scale = KvWorldGuestCpuClockScale(world, cpu, wram);
      kv_music_hooks_step(host, cpu);
    }
    // 11. The world window: bound now, or deferred until the translated program needs it.
    bool deferred = false;
    if (bindRef || !nativeOn || !us || cpu->k != 0x03 || pending) {
      kv_world_window_bind(host, cpu);
    } else {
      kv_world_window_defer(host);
      deferred = true;
      host->counters.native_bind_deferred++;
    }
    // 12. The native steps: the dispatcher's chain (US image, no interrupt pending).
    uint32_t cycles = 0;
    bool clearWindow = false;
    if (us && !pending && world) {
      const uint32_t r0 = scale >= 2 ? host->map_cycle_remainder : 0;
      const uint32_t scaledBudget = kv_scaled_line_budget(host->snes, scale, r0);
      const KvStepContext step{world,
                               cpu,
                               wram,
                               host->rom,
                               host->rom_size,
                               host->development,
                               nullptr,
                               kv_line_budget(host->snes),
                               devFree && !extraBeamRef ? 4096 : scaledBudget,
                               scaledBudget,
                               nativeOn,
                               devFree && host->development,
                               mathRef,
                               spatialOff,
                               atomicRef};
      const KvStepResult taken = KvDispatchChainStep(KV_STEP_FRAME, step);
      cycles = taken.cycles;
      clearWindow = taken.clear_window;
    }
    if (cycles) {
      host->counters.spatial_cells++;
      if (clearWindow) kv_world_window_clear(host);
    } else {
      // i. The translated program, on every image.
      if (deferred) {
        kv_world_window_bind(host, cpu);
        host->counters.native_bind_fallback++;
      }
      if (!pending && nativeOn) cycles = KvProgramStep(cpu);
      if (!cycles && nativeOn) {
        // KvProgramExecute without its own coverage stop, so that the stop below saves
        // what the player did and logs the step.
        cycles = KvProgramControlStep(cpu);
        if (!cycles) {
          if (KvProgramEnabled() && cpu->waiting == 1 && cpu->irqWanted == 1 && cpu->i == 1 && cpu->nmiWanted == 0)
            cpu->waiting = 0;
          cycles = KvProgramStep(cpu);
        }
      }
      // j. Nothing took the step.
      if (!cycles) cycles = kv_interpreter_fallback(cpu);
    }
    // 13. Charging.
    if (devFree || repeatPass) continue;
    const uint32_t m = (cycles ? cycles : 1) * kKvMasterPerCpuCycle;
    if (us && !pending) kv_frame_charge_scaled(host, m, scale);
    else kv_frame_charge(host, m);
  }

  // 14. The record's own end-of-frame work.
  kv_frame_after(host);
  // The APU catches up with the frame before anyone takes its samples.
  snes_syncApu(host->snes);
  kv_frame_activate(previous);
  return budget > 0;
}
