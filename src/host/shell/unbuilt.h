// Parts of the running game that the main loop calls but that are not in this build yet. Each
// is one small function so that the real module replaces it here.
#pragma once

#include <cstdint>
#include <cstdio>

#include "host/diag/run_reports.h"
#include "host/frame/coverage.h"

// F1: the executed-PC bitmap and the trace counters start again.
inline void kv_unbuilt_f1_reset(uint64_t frame) {
  kv_coverage_clear_pc_bitmaps();
  kv_debug_live_reset();
  std::fprintf(stderr, "[F1] PC bitmap capture / gfx trace reset at frame %llu\n",
               static_cast<unsigned long long>(frame));
}
