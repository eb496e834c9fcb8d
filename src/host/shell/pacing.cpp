// The pacer: its start, its wait to the next deadline and the SDL clock.
#include "host/shell/pacing.h"

#include <SDL3/SDL.h>

void kv_pacer_start(KvPacer *pacer, const KvPacerClock &clock) {
  *pacer = KvPacer{};
  pacer->clock = clock;
  pacer->deadline = static_cast<double>(clock.now(clock.user));
}

void kv_pacer_wait(KvPacer *pacer, void (*spare)(void *user, double deadline_ticks), void *spare_user) {
  const KvPacerClock &c = pacer->clock;
  const double freq = static_cast<double>(c.frequency);
  const double deadline = pacer->deadline + freq * kKvDisplaySeconds;
  const double one_ms = freq / 1000.0;
  // The callback gets an absolute tick count, one millisecond before the deadline, and not a
  // duration.
  if (spare && static_cast<double>(c.now(c.user)) + one_ms < deadline) spare(spare_user, deadline - one_ms);
  // Read again because the spare work used up time.
  const double now = static_cast<double>(c.now(c.user));
  if (now < deadline) {
    const double remaining_ms = (deadline - now) * 1000.0 / freq;
    if (remaining_ms > 1.0) {
      // The cast rounds down: with 5.7 ms left it sleeps 4 ms and the loop below spins for the
      // rest, which also absorbs a slightly long sleep.
      c.sleep_ms(c.user, static_cast<uint32_t>(remaining_ms - 1.0));
      pacer->sleeps++;
    }
    while (static_cast<double>(c.now(c.user)) < deadline) {
    }
    pacer->deadline = deadline;
  } else {
    pacer->late++;
    // Counting from now keeps one long pass from causing a burst of short ones.
    pacer->deadline = now;
  }
}

namespace {
uint64_t sdl_now(void *) { return SDL_GetPerformanceCounter(); }
void sdl_sleep(void *, uint32_t ms) { SDL_Delay(ms); }
}  // namespace

KvPacerClock kv_pacer_sdl_clock(void) {
  return KvPacerClock{sdl_now, sdl_sleep, SDL_GetPerformanceFrequency(), nullptr};
}
