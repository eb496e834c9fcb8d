// Map-generator self-test modes: run the generator before anything else exists (no ROM, no
// window, no machine), print the results to standard error and end the program.
#pragma once

#include <cstdint>

// Which self-test the switches ask for: 2 the sweep, 1 the single self-test, 0 none.
int KvMapgenSelfTestRequested(void);
// KV_MAPGEN_SWEEP with KV_MAPGEN_GOLD: compares the 120 x 100 generator with a captured
// game map for every seed A and both carries. Returns the exit status.
int KvMapgenSweep(void);
// The same over seeds 0 to a_last only (the sweep is 0xFFFF; tests take a few).
int KvMapgenSweepSeeds(uint32_t a_last);
// KV_MAPGEN_SELFTEST: one generation of any size with statistics. Returns the exit status.
int KvMapgenSelfTest(void);

// One ranked result of the sweep.
struct KvSweepResult {
  uint32_t score;
  uint32_t carry;
  uint32_t a;
};
// The sweep's core over carries [carry_first, carry_last] and seeds [a_first, a_last]: a
// score strictly above best[0] goes first in `best` (zeroed by the caller before the first
// range), pushing the others down. Returns the sum of the scores. `gold` holds 12,000 tiles.
uint64_t KvMapgenSweepRange(const uint16_t *gold, uint8_t mode, uint8_t b, uint8_t c, uint16_t prev,
                            unsigned carry_first, unsigned carry_last, uint32_t a_first, uint32_t a_last,
                            KvSweepResult best[4]);
