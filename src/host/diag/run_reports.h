// Per-pass profile rows, the once-a-second summary and the developer trace lines of the
// main loop.
#pragma once

#include <cstdint>

// Phase times of one displayed frame, in milliseconds.
struct KvPassTimes {
  double input_ms, emu_ms, audio_ms, draw_ms, present_ms, sleep_ms;
};

// Before the main loop's first pass: KV_PERF, KV_PERF_FRAME_PATH, KV_BANK_FRAME_PATH, KV_FRAME_TIME, KV_DEBUG_LIVE,
// KV_LIVE_C9CA, KV_AUDIO_STALL_AT; opens the CSV files.
void kv_run_reports_open(void);
// Per-frame timing is on.
bool kv_perf_timing(void);
// Performance-counter ticks to milliseconds.
double kv_perf_ms(uint64_t ticks);

// The PPU's pixel time and the renderer's line time of the guest frames, added to by the main
// loop; reset with each summary. The frame engine's own times and counts (raster, power,
// batches, census, kernel steps, native development calls) come from frame_profile.h and the
// executor's counters.
extern double g_kv_perf_native_ms, g_kv_perf_custom_ms;

// One displayed frame done: accumulates the times, writes the frame CSV row and the bank CSV
// row. `guest_frames` is the number of guest frames the pass ran.
void kv_perf_pass(const KvPassTimes *times, int guest_frames);
// The once-a-second summary ("[perf] ..."), after the window title; `boost` is the Tab factor.
void kv_perf_second_summary(double fps, double boost);
// Developer traces of the pass (KV_FRAME_TIME, KV_DEBUG_LIVE, KV_LIVE_C9CA, KV_AUDIO_STALL_AT).
void kv_developer_traces(double guest_ms);
// F1: the KV_DEBUG_LIVE line budget starts again.
void kv_debug_live_reset(void);

// Totals for the shutdown's "[perf total]" line.
struct KvPerfTotals {
  uint64_t displayed, guest;
  double emu_ms, draw_ms, present_ms;
};
const KvPerfTotals *kv_perf_totals(void);
// Closes the CSV files (shutdown).
void kv_run_reports_close(void);
