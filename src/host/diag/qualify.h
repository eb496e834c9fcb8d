// The qualification run: the game for a fixed number of guest frames without a window, audio
// device or player, judged on logic, sound and picture progress.
#pragma once

#include <cstddef>
#include <cstdint>

// FNV-1a-style state hash with this system's start value.
inline constexpr uint64_t kKvStateHashStart = 1469598103934665603ull;
uint64_t kv_state_hash(const void *data, size_t size);

// Returns 0 when the run passed, 1 when a check failed, a dump could not be written or the
// frame budget guard tripped.
int run_qualification(uint64_t frames);
