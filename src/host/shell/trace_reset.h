// F1 in the window: the executed-PC capture and the trace counters start again.
#pragma once

#include <cstdint>
#include <cstdio>

#include "host/diag/run_reports.h"
#include "host/frame/coverage.h"

// Clears the executed-PC bitmaps and the live debug counters, and says so with the frame.
inline void kv_f1_trace_reset(uint64_t frame) {
  kv_coverage_clear_pc_bitmaps();
  kv_debug_live_reset();
  std::fprintf(stderr, "[F1] PC bitmap capture / gfx trace reset at frame %llu\n",
               static_cast<unsigned long long>(frame));
}
