// Shared fixtures of the simulation tests. The world record is about 83 MB, so each test
// program allocates its worlds once and every test resets them before use.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "sim/world/world.h"

namespace simtest {

// The program's two shared worlds (allocated on first use, kept until exit). Both are
// reset (zeroed, new epoch) by every call.
KvWorld *FreshWorld(int size_class = 1);
KvWorld *FreshSecondWorld(int size_class = 1);

// Puts back what a test that runs guest code changes in the process: the translated program
// off and its image forgotten, no image bound to the world window or the kernel dispatcher
// (the images belong to the fixtures and go with them), the default dispatch table with no
// kernel decoded, and no field backend. Fixtures call it from TearDown, so that the tests of
// this program pass as well when they all run in one process.
void ForgetGuestState();

// An image bound to the world window (KvWorldGuestBindRom) for the life of the record: the
// stages that read the image read only the bound one. Unbinds on destruction.
struct BoundRom {
  explicit BoundRom(const std::vector<uint8_t> &rom);
  ~BoundRom();
  BoundRom(const BoundRom &) = delete;
  BoundRom &operator=(const BoundRom &) = delete;
};

// Fast pseudo-random bytes.
void FillRandom(uint8_t *p, size_t n, uint64_t seed);

// Fills the map of the world's class and every field at the world's size with random
// bytes, and sets every header field to a random legal value.
void RandomiseWorld(KvWorld *world, uint32_t seed);

// True when the two worlds hold the same header, tiles and field slots.
bool SameWorld(const KvWorld *a, const KvWorld *b);

// A 512 KiB image whose tile property table (ROM offset 0x184EB) sets bit 0 for
// every tile number in [first, last] of each range given.
std::vector<uint8_t> PropertyRom(std::initializer_list<std::pair<int, int>> key_ranges);

}  // namespace simtest
