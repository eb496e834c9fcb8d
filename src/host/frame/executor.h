// The frame executor: one guest frame, from the native pre-frame work through the step
// loop (hooks, lanes, native kernels, the translated program, the coverage stop) until the
// beam wraps after line 261 or the step budget is spent.
#pragma once

#include <cstdint>

struct KvFrameHost;

// Steps allowed per guest frame and speed unit.
inline constexpr int64_t kKvFrameStepBudget = 20000000;

// Runs one frame of the active record; true when the frame ended with budget left. False:
// the guest did not finish the frame within the budget (the caller stops the program with
// the guard line and status 3), or a construction job left the frame early with no
// budget left.
bool run_one_frame(void);
bool kv_run_one_frame_on(KvFrameHost *host);
// The same with an explicit budget (tests of the guard).
bool kv_run_one_frame_budget(KvFrameHost *host, int64_t budget);
