// The music worker's controls as the host's modules below the shell see them: a table of
// calls that the shell fills (the worker and its APU bridge live in the shell) and the
// worker's statistics.
#pragma once

#include <cstdint>

struct KvMusicStats {
  uint64_t cycles;      // APU cycles run by the worker, by syncs and by writes
  uint64_t samples;     // output frames delivered
  uint64_t iterations;
  uint64_t failures;    // stream writes refused
  uint64_t audible;     // delivered frames with a non-zero channel
};
static_assert(sizeof(KvMusicStats) == 40);

// The save states, the hooks, the menus and the run reports call the worker through this
// table. The shell fills the program's table at start-up (the frame record keeps it, as it
// keeps its hooks); a member left null does nothing.
struct KvMusicControl {
  bool (*running)(void);                                   // the worker runs
  void (*lock)(void);                                      // the music lock (guards the APU)
  void (*unlock)(void);
  void (*reset_locked)(void);                              // forget queued ports and output
  void (*restore_locked)(uint32_t command, bool enabled);  // the restored track of a command
  void (*city_milestone)(uint32_t population_class);       // 0-2
  void (*stats)(KvMusicStats *out);
};
