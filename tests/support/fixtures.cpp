/*
 * Loads binary fixtures from a directory fixed at build time and writes pictures to disk for
 * people to view. Both picture writers first pass their pixels through one conversion to packed
 * RGB, so they differ just in the file format. Failures are reported in two ways: a missing
 * fixture throws, while a picture that can't be written returns false.
 */
#include "support/fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image_write.h>
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace kvtest {

std::string FixtureDir() { return KV_FIXTURE_DIR; }

std::vector<uint8_t> Fixture(const std::string &name) {
  std::string path = FixtureDir() + "/" + name + ".bin";
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("missing test fixture " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string OutputDir() {
  const char *env = std::getenv("KV_TEST_OUTPUT_DIR");
  // An empty variable counts as unset; the fallback sits beside the fixture directory.
  std::string dir = (env && *env) ? env : std::string(KV_FIXTURE_DIR) + "/../test-output";
  std::filesystem::create_directories(dir);
  return dir;
}

static std::vector<uint8_t> to_rgb(const uint32_t *px, int w, int h, int pitch) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // The pitch counts pixels, not bytes, and applies to the source alone; output rows are
      // packed without padding. 0xFF102030 becomes the bytes 10 20 30, its alpha dropped.
      uint32_t p = px[static_cast<size_t>(y) * pitch + x];
      uint8_t *o = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      o[0] = static_cast<uint8_t>(p >> 16);
      o[1] = static_cast<uint8_t>(p >> 8);
      o[2] = static_cast<uint8_t>(p);
    }
  return rgb;
}

bool WritePng(const std::string &path, const uint32_t *pixels, int width, int height, int pitch) {
  auto rgb = to_rgb(pixels, width, height, pitch);
  return stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3) != 0;
}

bool WritePpm(const std::string &path, const uint32_t *pixels, int width, int height, int pitch) {
  auto rgb = to_rgb(pixels, width, height, pitch);
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", width, height);
  bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
  // fclose comes first so the file is closed even after a short write, and an error while flushing
  // also gives false.
  return std::fclose(f) == 0 && ok;
}

}  // namespace kvtest
