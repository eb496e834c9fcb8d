#include "host/shell/loop_rules.h"

#include <cstdio>
#include <cstdlib>

int kv_frames_per_pass(int drag_turbo, uint32_t mouse_buttons, bool fast_forward, bool shift,
                       bool ctrl, int test_batch) {
  int count = 1;
  if (drag_turbo >= 2 && (mouse_buttons & 0x5)) count = drag_turbo;
  if (fast_forward) {
    count = shift ? (ctrl ? 96 : 24) : 6;
    if (test_batch >= 1 && test_batch <= 96) count = test_batch;
  }
  return count;
}

bool kv_batch_frame_is_last(int i, int count, bool tab_released, bool test_batch_in_force,
                            double estimate_ms, double elapsed_ms) {
  if (i >= count - 1 || tab_released) return true;
  if (test_batch_in_force) return false;
  return estimate_ms == 0.0 || elapsed_ms + estimate_ms >= 80.0;
}

int kv_scroll_multiplier(bool live_city, bool menu_open, bool ctrl, bool shift, const char *env) {
  if (menu_open) return 1;
  int m = 1;
  if (live_city && ctrl) m = shift ? 10 : 3;
  if (env) {
    const int v = std::atoi(env);
    m = (v == 10 || v == 3) ? v : 1;
  }
  return m;
}

int kv_tab_test_batch(const char *env) {
  if (!env) return 0;
  const int v = std::atoi(env);
  return v >= 1 && v <= 96 ? v : 0;
}

void kv_window_title(char *out, size_t capacity, uint64_t displayed, uint64_t guest, double seconds,
                     bool fast_forward) {
  if (!out || capacity == 0) return;
  const double fps = seconds > 0 ? static_cast<double>(displayed) / seconds : 0.0;
  if (fast_forward) {
    const double factor = seconds > 0 ? static_cast<double>(guest) / (seconds * 60.0988) : 0.0;
    std::snprintf(out, capacity, "Plexa Vantor -- %.1f fps (Tab %.1fx)", fps, factor);
  } else {
    std::snprintf(out, capacity, "Plexa Vantor -- %.1f fps", fps);
  }
}
