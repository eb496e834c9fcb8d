// The qualification run: the game for a fixed number of guest frames without a window, audio
// device or player, judged on logic, sound and picture progress.
#pragma once

#include <cstddef>
#include <cstdint>

// FNV-1a-style state hash with this system's start value.
inline constexpr uint64_t kKvStateHashStart = 1469598103934665603ull;
uint64_t kv_state_hash(const void *data, size_t size);

// Whether a memory changed since the last call: a kept copy compared block by block, and only
// the blocks that differ copied. The first call (or one with another size) counts as a change.
struct KvChangeWatch {
  unsigned char *copy = nullptr;
  size_t size = 0;
  ~KvChangeWatch();
};
bool kv_change_watch(KvChangeWatch *watch, const void *data, size_t size);

struct Dsp;
// Whether a non-zero sample waits among the first 8,192 unread samples of the S-DSP's ring.
// Each sample is looked at once, when it is first seen: the watch keeps the newest non-zero
// one. Gives the answer of a scan of that window from the read position.
struct KvSoundWatch {
  uint32_t scanned = 0;   // samples before this (free-running index) have been looked at
  uint32_t newest = 0;    // the newest non-zero sample seen
  bool any = false;       // a non-zero sample has been seen
  bool started = false;   // `scanned` is meaningful
};
bool kv_sound_active(KvSoundWatch *watch, const Dsp *dsp);

// The scripted construction's switch text (KV_BUILD_TEST) "frame:tool:x0:y0:x1:y1": the run's
// frame in any base, a tool from 0 to 15 and four cell coordinates. False (and `out` zero)
// when the text is not that.
struct KvBuildTest {
  uint64_t frame;
  uint32_t tool;
  int x0, y0, x1, y1;
};
bool KvParseBuildTest(const char *text, KvBuildTest *out);

// Returns 0 when the run passed, 1 when a check failed, a dump could not be written or the
// frame budget guard tripped.
int run_qualification(uint64_t frames);
