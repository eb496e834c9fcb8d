// KV_BENCH_CALLGRIND_TOGGLE(): switches callgrind's collection on or off around a benchmark's
// fixed loop, so that `valgrind --tool=callgrind --collect-atstart=no` counts only that loop
// (a no-op outside valgrind and where the header is missing).
#pragma once

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define KV_BENCH_CALLGRIND_TOGGLE() CALLGRIND_TOGGLE_COLLECT
#else
#define KV_BENCH_CALLGRIND_TOGGLE() ((void)0)
#endif
