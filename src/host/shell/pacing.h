// Display pacing at 60.0988 Hz: each deadline is the previous one plus 1/60.0988 s; the pass
// sleeps for all but the last millisecond and busy-waits the rest; a late pass starts the
// schedule afresh (missed frames are not made up). The clock and the sleep are injected so the
// rule is tested without real time.
#pragma once

#include <cstdint>

inline constexpr double kKvDisplaySeconds = 0.016639267339780495;  // 1 / 60.0988

struct KvPacerClock {
  uint64_t (*now)(void *user);        // performance-counter ticks
  void (*sleep_ms)(void *user, uint32_t ms);
  uint64_t frequency;                 // ticks per second
  void *user;
};

struct KvPacer {
  KvPacerClock clock;
  double deadline;  // ticks (fractional, so the 1/60.0988 s step does not drift)
  uint64_t sleeps;  // passes that slept (statistics for tests and reports)
  uint64_t late;    // passes that were already late
};

// Starts the schedule from the moment before the loop.
void kv_pacer_start(KvPacer *pacer, const KvPacerClock &clock);
// Waits for the next deadline after a presented pass. `spare` (optional) is called with the
// time left in ticks while more than 1 ms remains, before sleeping (the drag-build worker).
void kv_pacer_wait(KvPacer *pacer, void (*spare)(void *user, double deadline_ticks) = nullptr,
                   void *spare_user = nullptr);
// The SDL clock (performance counter and SDL_Delay).
KvPacerClock kv_pacer_sdl_clock(void);
