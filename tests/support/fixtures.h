// Test fixtures assembled at build time from tests/fixtures/*.s, and image output for a
// person to look at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvtest {

// Bytes of <build>/fixtures/<name>.bin; throws std::runtime_error when it is missing.
std::vector<uint8_t> Fixture(const std::string &name);
std::string FixtureDir();

// Directory for files a test writes for people to inspect (created on demand):
// $KV_TEST_OUTPUT_DIR, else <build>/test-output.
std::string OutputDir();

// Writes 32-bit 0xAARRGGBB pixels as an RGB PNG; returns false on failure.
bool WritePng(const std::string &path, const uint32_t *pixels, int width, int height, int pitchPixels);
// Writes 32-bit 0xAARRGGBB pixels as a binary PPM; returns false on failure.
bool WritePpm(const std::string &path, const uint32_t *pixels, int width, int height, int pitchPixels);

}  // namespace kvtest
