// The step lanes (wait, program, development, city), their gates and switches, the live-city
// test, and the large-world window's binding.
#include "host/frame/lanes.h"

#include "host/frame/bus_bridge.h"

#include "host/frame/charging.h"
#include "host/frame/frame_host.h"
#include "host/frame/frame_profile.h"
#include "host/frame/program_hooks.h"
#include "program/blocks.h"
#include "program/blocks_inline.h"
#include "program/runtime.h"
#include "sim/city/city.h"
#include "sim/routing/dispatch_entry.h"
#include "sim/world/guest_world.h"
#include "sim/world/world.h"
#include "base/env_switch.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "snes/wram_word.h"

// Runs the guest in batches of steps: a lane checks its gate, repeats steps while its conditions
// hold, and returns false when it took none, so that its caller can try another way. The
// development and city lanes offer each step to the native kernels first and fall back to the
// translated program, which needs the large-world window bound. In the loops here the first step
// belongs to the turn that entered the lane; later ones each take one from the shared budget and
// add one to the step counter. The switches are read once and keep their values for the whole run.
const KvExecutorSwitches &kv_executor_switches(void) {
  static const KvExecutorSwitches s{
      KvSwitchOn(KvSw("KV_NATIVE_SIMULATION")),
      KvSwitchOn(KvSw("KV_NATIVE_ATOMIC_REFERENCE")),
      KvSwitchOn(KvSw("KV_NATIVE_BIND_REFERENCE")),
      KvSwitchOn(KvSw("KV_EXTRA_BEAM_REFERENCE")),
      KvMathKernelsOff(),
      !KvSwitchOn(KvSw("KV_SPATIAL_KERNELS")),
      KvSwitchText(KvSw("KV_SPATIAL_KERNELS")) != nullptr || KvMathReferenceSet(),
  };
  return s;
}

bool kv_lane_address_trace_idle(const KvFrameHost *host) { return !host->address_trace; }

// A capture state of -2, -1 or 0 passes; only a positive count of lines still to print keeps the
// lanes that ask this out.
bool kv_lane_diagnostics_idle(const KvFrameHost *host) {
  return kv_lane_address_trace_idle(host) && host->pc_capture_after <= 0 &&
         !g_kv_frame_profile.wram_dump_armed;
}

namespace {

bool bind_reference() { return kv_executor_switches().bind_reference; }
bool atomic_reference() { return kv_executor_switches().atomic_reference; }


// The lanes test this again after a redirect, because a new PC may no longer be a development
// site.
bool development_gate(const KvFrameHost *host, const Interp816 *cpu) {
  return host->development && host->development->repeating == 1 && cpu->k == 0x03 && cpu->db == 0x03 &&
         !cpu->waiting && !cpu->stopped && kv_interrupt_gate(cpu) && KvDispatchLaneSite(KV_STEP_DEVELOPMENT, cpu->pc);
}

// The register widths are forced to 16 bits (both flags 0) only when the PC really moves;
// otherwise the guest's own widths stay.
void redirect_development(Interp816 *cpu) {
  const uint16_t pc = prepare_development_pc(cpu);
  if (pc != cpu->pc) {
    cpu->xf = 0;
    cpu->mf = 0;
    cpu->pc = pc;
  }
}

}  // namespace

int kv_frame_speed_factor(const KvFrameHost *host) {
  return kv_speed_factor(host->development_override, host->world ? host->world->development_speed : 0);
}

// Background 1 on the main screen without background 2 rules the map out, whatever the sub screen
// shows. So tm $11 with ts $02 fails, while tm $10 with ts $02 passes, as does tm $13.
bool host_map_screen_live(const KvFrameHost *host) {
  const uint8_t *wram = host->wram;
  const Ppu *ppu = host->ppu;
  if (!wram || !ppu) return false;
  if (wram[0x0014] != 0 || kv_wram_word(wram, 0x003E) == 0) return false;
  if ((ppu->tm & 3) == 1) return false;
  if (!((ppu->tm | ppu->ts) & 2)) return false;
  return !host->wood_widened;
}

bool kv_host_map_live_hook(void *user) { return user && host_map_screen_live(static_cast<const KvFrameHost *>(user)); }

void kv_world_window_bind(KvFrameHost *host, Interp816 *cpu) {
  if (host->world && host->world_guest)
    KvWorldGuestBeginPrepared(host->world_guest, host->world, cpu, host->rom, host->rom_size);
}

void kv_world_window_clear(KvFrameHost *host) {
  if (host->world_guest) *host->world_guest = KvWorldGuest{};
}

// Only the active flag drops here, which is cheaper than kv_world_window_clear, which resets the
// whole record. A step that turns out to need the window must bind it first.
void kv_world_window_defer(KvFrameHost *host) {
  if (host->world_guest) host->world_guest->active = 0;
}

// ---- The wait lane ----------------------------------------------------------------

bool kv_run_wait_lane(KvFrameHost *host, Interp816 *cpu, const KvLaneRun &run) {
  static const bool oneEach = KV_SWITCH_ON("KV_WAIT_LANE_REFERENCE");
  if (!kv_lane_address_trace_idle(host) || cpu->k != 0x00 || !KvWaitOwns(cpu->pc) || !kv_interrupt_gate(cpu))
    return false;
  uint8_t *wram = host->wram;
  // Returns the CPU cycles taken, or 0 when nothing could step. With no budget left on the line
  // the driver step is skipped, and the single-instruction step is the remaining choice unless the
  // atomic reference switch forbids it.
  auto step = [&]() -> uint32_t {
    const uint32_t budget = kv_line_budget(host->snes);
    uint32_t r = budget ? KvWaitDriverStep(cpu, wram, budget) : 0;
    if (!r && !atomic_reference()) r = KvWaitInstructionStep(cpu, wram);
    return r;
  };
  // Without fast-forward the lane takes one step per call and leaves the rest to later turns.
  if (!host->wait_lane_enabled) {
    const uint32_t r = step();
    if (!r) return false;
    kv_world_window_clear(host);
    host->counters.spatial_cells++;
    host->counters.wait_lane_entries++;
    host->counters.wait_lane_spans++;
    kv_frame_charge(host, static_cast<uint64_t>(r) * kKvMasterPerCpuCycle);
    return true;
  }
  uint64_t n = 0;
  for (;;) {
    if (cpu->k != 0x00 || !KvWaitOwns(cpu->pc) || !kv_interrupt_gate(cpu)) break;
    // The first step is exempt from the frame and budget limits, so an entered lane can still make
    // progress with a budget of 0.
    if (n > 0 && (*host->frames >= run.stop_frame || *run.budget < 1)) break;
    // The step moves the PC, so the address is kept for the profile count that follows it.
    const uint16_t pc = cpu->pc;
    const uint32_t r = step();
    if (!r) break;
    if (n > 0) {
      --*run.budget;
      host->counters.steps++;
      kv_bank_profile_note(0x00, pc);
    }
    kv_world_window_clear(host);
    host->counters.spatial_cells++;
    kv_frame_charge(host, static_cast<uint64_t>(r) * kKvMasterPerCpuCycle);
    n++;
    if (oneEach) break;
  }
  if (!n) return false;
  host->counters.wait_lane_entries++;
  host->counters.wait_lane_spans += n;
  return true;
}

bool kv_run_program_lane(KvFrameHost *host, Interp816 *cpu, const KvLaneRun &run) {
  static const bool off = KV_SWITCH_ON("KV_PROGRAM_LANE_REFERENCE");
  if (off || !kv_lane_diagnostics_idle(host) || kv_program_host_boundary(cpu) || !KvProgramAvailable(cpu))
    return false;
  kv_bridge_bind_code_view();
  KvFrameFlow flow{run.stop_frame, run.budget, 0};
  // The lane's hooks run on every instruction: compiled into the page engine here.
  const uint32_t r = KvProgramRunWith<kv_program_flow_before, kv_program_flow_after>(cpu, &flow, kv_program_flow_fallback);
  // Zero means the page engine ran nothing, and the loop below then takes the steps one at a time.
  if (r > 0) {
    host->counters.program_lane_edges += r;
    host->counters.program_block_edges += r;
    host->counters.program_lane_entries++;
    host->counters.program_block_entries++;
    return true;
  }
  // Without a world nothing in this loop can bind a world window, so the code view's test
  // has one answer for the whole loop.
  const int viewPlain = host->world ? -1 : kv_bridge_code_view_plain() ? 1 : 0;
  // Starts at 1 because the loop's first step is certain to run: the interpreter takes whatever
  // the program declines.
  uint64_t n = 1;
  for (;;) {
    if (host->world) {
      KvWorldGuestStepPrepared(host->world, cpu, host->wram);
      KvWorldGuestVehiclesPrepared(host->world, cpu, host->wram, host->snes->multiplyA);
    }
    kv_note_executed_pc(static_cast<uint32_t>(cpu->k) << 16 | cpu->pc, cpu->mf, cpu->xf);
    kv_world_window_bind(host, cpu);
    // Without a world nothing since the availability test above (or the lane's entry test)
    // can have changed the record.
    uint32_t c = host->world ? KvProgramStep(cpu) : KvProgramStepAvailableView(cpu, viewPlain);
    // At least one cycle is charged for an interpreted step, so the clock moves on even when the
    // fallback reports 0.
    if (!c) {
      c = kv_interpreter_fallback(cpu);
      if (c < 1) c = 1;
    }
    kv_frame_charge(host, static_cast<uint64_t>(c) * kKvMasterPerCpuCycle);
    // These tests come after the step and its charge, so they judge the new PC and the current
    // frame count. The budget is taken only once another step is certain.
    if (*host->frames >= run.stop_frame || *run.budget < 1 || kv_program_host_boundary(cpu) ||
        !KvProgramAvailableInline(cpu))
      break;
    --*run.budget;
    host->counters.steps++;
    kv_bank_profile_note(cpu->k, cpu->pc);
    n++;
  }
  host->counters.program_lane_edges += n;
  host->counters.program_lane_entries++;
  return true;
}

bool kv_run_development_lane(KvFrameHost *host, Interp816 *cpu, const KvLaneRun &run) {
  static const bool laneRef = KV_SWITCH_ON("KV_DEVELOPMENT_LANE_REFERENCE");
  const KvExecutorSwitches &sw = kv_executor_switches();
  const bool beamRef = sw.extra_beam_reference, mathRef = sw.math_reference, spatialOff = sw.spatial_off;
  // This lane makes no clock charge for its steps and does not look at the stop frame; its limits
  // are the gate, the budget and the remaining passes.
  if (atomic_reference() || laneRef || beamRef || !host->world || !kv_lane_diagnostics_idle(host) ||
      !development_gate(host, cpu))
    return false;
  KvWorld *world = host->world;
  KvDevelopment *dev = host->development;
  uint8_t *wram = host->wram;
  uint64_t n = 0;
  for (;;) {
    if (!development_gate(host, cpu) || *run.budget < 1) break;
    // At the routine's entry a remaining count of 1 ends the lane, while 2 lets it go on.
    if (cpu->pc == dev->routine && dev->remaining < 2) break;
    if (n > 0) {
      --*run.budget;
      host->counters.steps++;
      kv_bank_profile_note(cpu->k, cpu->pc);
      // The guest may have moved since the last step, so the world is prepared and the PC
      // redirected again before the gate is retested.
      KvWorldGuestStepPrepared(world, cpu, wram);
      redirect_development(cpu);
      if (!development_gate(host, cpu)) break;
    }
    kv_note_executed_pc(static_cast<uint32_t>(cpu->k) << 16 | cpu->pc, cpu->mf, cpu->xf);
    // Binding is put off until a native kernel has declined the step, which spares the bind
    // whenever one takes it. With the bind reference switch on, the window is bound before every
    // step instead.
    const bool deferred = !bind_reference();
    if (deferred) kv_world_window_defer(host);
    else kv_world_window_bind(host, cpu);
    const KvStepContext step{world, cpu, wram, host->rom, host->rom_size, dev,
                             &host->counters.native_development_calls, 0, 4096, 4096, true, true, mathRef,
                             spatialOff, false};
    uint32_t r = KvDispatchChainStep(KV_STEP_DEVELOPMENT, step).cycles;
    if (r) {
      kv_world_window_clear(host);
      host->counters.spatial_cells++;
    } else {
      if (deferred) {
        kv_world_window_bind(host, cpu);
        host->counters.native_bind_fallback++;
      }
      r = KvProgramStep(cpu);
      if (!r) break;
    }
    n++;
  }
  if (!n) return false;
  host->counters.development_lane_entries++;
  host->counters.development_lane_spans += n;
  return true;
}

bool kv_run_city_lane(KvFrameHost *host, Interp816 *cpu, const KvLaneRun &run) {
  // KV_SPATIAL_KERNELS keeps this lane out when it is set at all, even to a value that turns the
  // kernels on.
  static const bool off = KV_SWITCH_ON("KV_CITY_LANE_REFERENCE") || kv_executor_switches().spatial_or_math_set;
  static const bool zeroClockRef = KV_SWITCH_ON("KV_ZERO_CLOCK_REFERENCE");
  KvWorld *world = host->world;
  if (atomic_reference() || off || !world || !world->size_960 || !kv_lane_diagnostics_idle(host) ||
      !city_lane_site(cpu) || *host->frames >= run.stop_frame)
    return false;
  uint8_t *wram = host->wram;
  uint64_t n = 0;
  while (*run.budget > 0 && city_lane_site(cpu)) {
    if (n > 0) {
      --*run.budget;
      host->counters.steps++;
      kv_bank_profile_note(cpu->k, cpu->pc);
      KvWorldGuestStepPrepared(world, cpu, wram);
      redirect_development(cpu);
      if (!city_lane_site(cpu)) break;
    }
    // Saved before the step because the profile tables and the executed-address note need the
    // address where it began.
    const uint16_t pc = cpu->pc;
    const bool dev = host->development && host->development->repeating;
    // The scale is read before the step and used again for its charge, so budget and charge agree
    // even if the step changes the CPU state it came from.
    const uint32_t s = KvWorldGuestCpuClockScale(world, cpu, wram);
    const uint32_t r0 = s >= 2 ? host->map_cycle_remainder : 0;
    // Repeating development is not charged to the clock, so it gets a flat 4096 instead of what is
    // left of the beam line.
    uint32_t b = dev ? 4096 : kv_scaled_line_budget(host->snes, s, r0);
    bool largeBudget = true;
    // With the line used up, a power traversal step at scale 2 or more may still run on the
    // zero-clock allowance, computed from the scale and the carried remainder. The second budget
    // field is then passed as 0.
    if (b == 0 && !dev && s >= 2 && !zeroClockRef && KvDispatchOwns(KV_KERNEL_POWER_TRAVERSAL, cpu->k, pc)) {
      b = kv_zero_clock_allowance(s, r0);
      largeBudget = false;
    }
    const bool deferred = !bind_reference();
    if (deferred) kv_world_window_defer(host);
    else kv_world_window_bind(host, cpu);
    KvFrameProfile &profile = g_kv_frame_profile;
    // The measured time covers the native attempt and, if that declines, the bind and program step
    // too.
    const uint64_t kernelStart = profile.kernel_calls ? kv_frame_profile_ticks() : 0;
    const KvStepContext step{world, cpu,  wram,  host->rom, host->rom_size, host->development, nullptr, 0, b,
                             largeBudget ? b : 0, true, dev, false, false, false};
    uint32_t r = KvDispatchChainStep(KV_STEP_CITY, step).cycles;
    if (r) {
      kv_world_window_clear(host);
      host->counters.spatial_cells++;
    } else {
      if (deferred) {
        kv_world_window_bind(host, cpu);
        host->counters.native_bind_fallback++;
      }
      r = KvProgramStep(cpu);
    }
    if (profile.kernel_calls) {
      profile.kernel_ticks[pc] += kv_frame_profile_ticks() - kernelStart;
      profile.kernel_calls[pc]++;
    }
    if (!r) break;
    kv_note_executed_pc(0x030000u | pc, cpu->mf, cpu->xf);
    if (!dev) kv_frame_charge_scaled(host, r * kKvMasterPerCpuCycle, s);
    n++;
    // The charge can carry the beam into the stop frame, which the loop's own condition does not
    // test.
    if (*host->frames >= run.stop_frame) break;
  }
  if (!n) return false;
  host->counters.city_lane_entries++;
  host->counters.city_lane_spans += n;
  return true;
}
