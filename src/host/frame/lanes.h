// The native step lanes: tight inner loops that, once entered at an address they own, run
// guest instructions back to back without the executor's per-address hook chain. Each
// returns true when it ran at least one instruction (the executor's turn then ends).
#pragma once

#include <cstdint>

#include "snes/cpu.h"

struct KvFrameHost;

struct KvLaneRun {
  uint64_t stop_frame;
  int64_t *budget;
};

bool kv_run_wait_lane(KvFrameHost *host, Interp816 *cpu, const KvLaneRun &run);
bool kv_run_program_lane(KvFrameHost *host, Interp816 *cpu, const KvLaneRun &run);
bool kv_run_development_lane(KvFrameHost *host, Interp816 *cpu, const KvLaneRun &run);
bool kv_run_city_lane(KvFrameHost *host, Interp816 *cpu, const KvLaneRun &run);

// The switches that the executor and the lanes share, read once on first use.
struct KvExecutorSwitches {
  bool native_on;         // KV_NATIVE_SIMULATION not "0"
  bool atomic_reference;  // KV_NATIVE_ATOMIC_REFERENCE
  bool bind_reference;    // KV_NATIVE_BIND_REFERENCE
  bool extra_beam_reference;  // KV_EXTRA_BEAM_REFERENCE
  bool math_reference;    // KV_MATH_REFERENCE
  bool spatial_off;       // KV_SPATIAL_KERNELS "0"
  bool spatial_or_math_set;   // either of the two set at all (the city lane stays off)
};
const KvExecutorSwitches &kv_executor_switches(void);

// The diagnostics that need every step to reach the executor's chain: an address trace, and
// a PC capture while it prints (armed and finished captures leave the lanes on, so a traced
// run takes the same lanes as the run it explains). The wait lane tests the trace alone.
bool kv_lane_diagnostics_idle(const KvFrameHost *host);
bool kv_lane_address_trace_idle(const KvFrameHost *host);
inline bool kv_interrupt_gate(const Interp816 *cpu) { return !cpu->nmiWanted && (!cpu->irqWanted || cpu->i); }
void kv_world_window_bind(KvFrameHost *host, Interp816 *cpu);
void kv_world_window_clear(KvFrameHost *host);
void kv_world_window_defer(KvFrameHost *host);
int kv_frame_speed_factor(const KvFrameHost *host);
// The live-city test: a city is loaded and its view is on the screen.
bool host_map_screen_live(const KvFrameHost *host);
// The same for a save state's hook (`user` the frame record).
bool kv_host_map_live_hook(void *user);
