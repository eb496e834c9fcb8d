// The largest single allocation made while a piece of code runs, for the tests that check a
// loader refuses a hostile file before it allocates what the file declares.
#pragma once

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                         void (*free_hook)(const volatile void *));
#endif

namespace launcher_test {

// Runs fn; *largest is the largest single allocation made meanwhile. False when that cannot
// be known (only AddressSanitizer builds can).
#if defined(__SANITIZE_ADDRESS__)
inline std::atomic<bool> g_watch{false};
inline std::atomic<size_t> g_largest{0};
inline void WatchMalloc(const volatile void *, size_t n) {
  if (g_watch.load() && n > g_largest.load()) g_largest.store(n);
}
inline void WatchFree(const volatile void *) {}
template <typename Fn>
bool LargestAllocation(Fn fn, size_t *largest) {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(WatchMalloc, WatchFree) != 0;
  g_largest = 0;
  g_watch = true;
  fn();
  g_watch = false;
  *largest = g_largest;
  return installed;
}
#else
template <typename Fn>
bool LargestAllocation(Fn fn, size_t *) {
  fn();
  return false;
}
#endif

}  // namespace launcher_test
