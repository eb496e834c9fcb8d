// Not a parser target: a libFuzzer program whose every input overflows a signed integer. The
// fuzz build's test runs it to show that undefined behaviour stops a run as a crash and that
// libFuzzer keeps the input, as it does for a memory fault.
#include <climits>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *, size_t size) {
  volatile int big = INT_MAX;
  volatile int step = int(size % 2) + 1;
  const int sum = big + step;  // undefined for every input
  return sum == 0 ? 1 : 0;
}
