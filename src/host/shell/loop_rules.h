// The main loop's decisions that depend only on the pass's inputs: how many guest frames run
// per displayed frame, when a batch ends, the scroll multiplier, and the window title. Kept
// free of SDL so they are tested as tables.
#pragma once

#include <cstddef>
#include <cstdint>

// Guest frames for one displayed frame. `drag_turbo` below 2 is off; `mouse_buttons` is SDL's
// mouse-state mask (left or right = 0x5); fast-forward (Tab, or `fast_forward_always`) gives 6,
// 24 with Shift, 96 with Shift and Ctrl; `test_batch` (1..96, else 0) replaces that count.
int kv_frames_per_pass(int drag_turbo, uint32_t mouse_buttons, bool fast_forward, bool shift,
                       bool ctrl, int test_batch);

// Whether frame i of a batch of `count` is its last: always at the end of the count or after a
// Tab release; with a fixed test batch never earlier; otherwise once the next frame would pass
// 80 ms of wall time (and at once while no frame time is known yet).
bool kv_batch_frame_is_last(int i, int count, bool tab_released, bool test_batch_in_force,
                            double estimate_ms, double elapsed_ms);

// The keyboard scroll multiplier: 3 with Ctrl, 10 with Ctrl and Shift on the live city screen;
// KV_SCROLL_MULTIPLIER (`env`, null when unset) fixes 10 or 3 on every screen, 1 for any other
// value; always 1 while the settings menu is open.
int kv_scroll_multiplier(bool live_city, bool menu_open, bool ctrl, bool shift, const char *env);

// The loop's switches, read once before its first pass: KV_FAST_FORWARD (set), KV_TAB_TEST_BATCH
// (1..96, else 0), KV_TAB_SKIP_PIXELS (on unless it begins with "0"), KV_PERF_EXIT_AT (a frame;
// 0 never stops). A bad number keeps the default with one "ignored" line.
struct KvLoopSwitches {
  bool fast_forward_always;
  int test_batch;
  bool skip_native;
  uint64_t exit_at;
};
KvLoopSwitches kv_loop_switches_read(void);

// "Plexa Vantor -- %.1f fps (Tab %.1fx)" while fast-forward is on, else "Plexa Vantor -- %.1f fps".
void kv_window_title(char *out, size_t capacity, uint64_t displayed, uint64_t guest, double seconds,
                     bool fast_forward);
