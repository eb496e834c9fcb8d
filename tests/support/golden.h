// Golden pictures: a test's frame compared pixel for pixel with a PNG kept in the source tree
// under tests/goldens/<area>/<picture>.png.
//
// A normal run never writes into the source tree. When a picture differs from its golden (or
// the golden is missing), this run's picture is written to
//   <output dir>/goldens/<area>/<picture>.png       (what the test drew)
//   <output dir>/goldens/<area>/<picture>.diff.png  (differing pixels in red over a dimmed copy)
// and the failure names the count of differing pixels, the first one and both paths.
// A picture that matches removes its stale copies there.
//
// To take this run's pictures as the new goldens, look at them first, then run
//   tests/tools/accept-goldens [build dir] [ctest arguments...]
// which clears <output dir>/goldens, runs the chosen tests and copies every picture they wrote
// there into tests/goldens.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kvtest {

// Directory of the golden pictures in the source tree (tests/goldens).
std::string GoldenDir();

// Compares 0xAARRGGBB pixels (alpha ignored) of a w x h picture whose rows are `stride`
// pixels apart with tests/goldens/<name>.png; `name` is "<area>/<picture>" without ".png".
::testing::AssertionResult MatchesGolden(const std::string &name, const uint32_t *pixels, int w, int h, int stride);

// EXPECT form of MatchesGolden; the failure is reported at the caller's line.
#define KV_EXPECT_GOLDEN(name, pixels, w, h, stride) EXPECT_TRUE(::kvtest::MatchesGolden(name, pixels, w, h, stride))

inline void ExpectGolden(const std::string &name, const uint32_t *pixels, int w, int h, int stride) {
  EXPECT_TRUE(MatchesGolden(name, pixels, w, h, stride));
}

}  // namespace kvtest
