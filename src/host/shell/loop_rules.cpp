// The loop rules: frames per pass, a batch's last frame, the scroll multiplier, the window
// title, and the loop's switches read once.
#include "host/shell/loop_rules.h"

#include <cstdio>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "host/files/startup_switches.h"

// Pure rules for the main loop, apart from kv_loop_switches_read, whose result the loop keeps for
// the whole run. The count chosen here bounds the batch, and kv_batch_frame_is_last is then asked
// before each frame whether to stop there.
int kv_frames_per_pass(int drag_turbo, uint32_t mouse_buttons, bool fast_forward, bool shift,
                       bool ctrl, int test_batch) {
  int count = 1;
  if (drag_turbo >= 2 && (mouse_buttons & 0x5)) count = drag_turbo;
  if (fast_forward) {
    // Replaces the drag count even when that was larger: a drag turbo of 10 with Tab gives 6. Ctrl
    // without Shift also stays at 6.
    count = shift ? (ctrl ? 96 : 24) : 6;
    if (test_batch >= 1 && test_batch <= 96) count = test_batch;
  }
  return count;
}

bool kv_batch_frame_is_last(int i, int count, bool tab_released, bool test_batch_in_force,
                            double estimate_ms, double elapsed_ms) {
  if (i >= count - 1 || tab_released) return true;
  if (test_batch_in_force) return false;
  // With a 16 ms estimate, 60 ms elapsed allows another frame (76), but 64 ms makes this one the
  // last (80).
  return estimate_ms == 0.0 || elapsed_ms + estimate_ms >= 80.0;
}

int kv_scroll_multiplier(bool live_city, bool menu_open, bool ctrl, bool shift, const char *env) {
  if (menu_open) return 1;
  int m = 1;
  if (live_city && ctrl) m = shift ? 10 : 3;
  if (env) {
    // Read on every pass, so a value that is not one whole number is passed over quietly (1).
    int64_t v = 0;
    // A set variable discards the Ctrl result, so an unusable value gives 1 even with Ctrl held.
    m = KvParseSwitchNumber(env, false, INT64_MIN, INT64_MAX, &v) && (v == 10 || v == 3) ? int(v) : 1;
  }
  return m;
}

KvLoopSwitches kv_loop_switches_read(void) {
  KvLoopSwitches s{};
  s.fast_forward_always = KvSwitchOn(KvSw("KV_FAST_FORWARD"));
  int64_t batch = 0;
  s.test_batch = KvSwitchNumber(KvSw("KV_TAB_TEST_BATCH"), &batch) ? int(batch) : 0;
  s.skip_native = KvSwitchOn(KvSw("KV_TAB_SKIP_PIXELS"));
  KvSwitchFrame(KvSw("KV_PERF_EXIT_AT"), &s.exit_at);
  return s;
}

void kv_window_title(char *out, size_t capacity, uint64_t displayed, uint64_t guest, double seconds,
                     bool fast_forward) {
  if (!out || capacity == 0) return;
  const double fps = seconds > 0 ? static_cast<double>(displayed) / seconds : 0.0;
  if (fast_forward) {
    // For example, 601 guest frames in one second show as 10.0x.
    const double factor = seconds > 0 ? static_cast<double>(guest) / (seconds * 60.0988) : 0.0;
    std::snprintf(out, capacity, "Plexa Vantor -- %.1f fps (Tab %.1fx)", fps, factor);
  } else {
    std::snprintf(out, capacity, "Plexa Vantor -- %.1f fps", fps);
  }
}
