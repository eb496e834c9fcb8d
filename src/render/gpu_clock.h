// Milliseconds on SDL's performance counter, for the GPU paths' profile lines and timings.
#pragma once

#include <SDL3/SDL_timer.h>

#include <cstdint>

inline double KvGpuMsSince(uint64_t start) {
  return double(SDL_GetPerformanceCounter() - start) * 1000.0 / double(SDL_GetPerformanceFrequency());
}
