/*
 * Compares a test's frame with a stored PNG and turns the outcome into a gtest result. The golden
 * is loaded into packed 24-bit pixels, and a missing file, a size mismatch or differing pixels
 * each add their reason to one message. A match deletes the output copies left by an earlier
 * failure; a mismatch writes them afresh. The golden itself is just read here.
 */
#include "support/golden.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <vector>

#include "support/fixtures.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace kvtest {

namespace fs = std::filesystem;

std::string GoldenDir() { return KV_GOLDEN_DIR; }

namespace {

struct Loaded {
  int w = 0, h = 0;
  std::vector<uint32_t> px;  // 0x00RRGGBB
};

bool Load(const std::string &path, Loaded &out) {
  int comp = 0;
  // Asking for 3 components makes stb convert grey or alpha images to RGB, so the loop below can
  // rely on three bytes per pixel.
  unsigned char *data = stbi_load(path.c_str(), &out.w, &out.h, &comp, 3);
  if (!data) return false;
  out.px.resize(size_t(out.w) * size_t(out.h));
  for (size_t i = 0; i < out.px.size(); i++)
    out.px[i] = uint32_t(data[3 * i]) << 16 | uint32_t(data[3 * i + 1]) << 8 | data[3 * i + 2];
  stbi_image_free(data);
  return true;
}

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06X", unsigned(v & 0xFFFFFF));
  return buf;
}

}  // namespace

::testing::AssertionResult MatchesGolden(const std::string &name, const uint32_t *pixels, int w, int h, int stride) {
  const std::string golden = GoldenDir() + "/" + name + ".png";
  // The area part of the name becomes a subdirectory, so pictures with the same base name in
  // different areas don't overwrite each other.
  const fs::path outDir = fs::path(OutputDir()) / "goldens" / fs::path(name).parent_path();
  const std::string base = fs::path(name).filename().string();
  const std::string actual = (outDir / (base + ".png")).string();
  const std::string diffPath = (outDir / (base + ".diff.png")).string();

  // Checked before pixels are read or files written, since the loops and writers below rely on
  // positive sizes and rows that don't overlap.
  if (!pixels || w <= 0 || h <= 0 || stride < w)
    return ::testing::AssertionFailure() << "golden " << name << ": no picture to compare (" << w << "x" << h
                                         << ", stride " << stride << ")";

  Loaded g;
  const bool have = Load(golden, g);
  std::ostringstream why;
  std::vector<uint32_t> diff;
  if (!have) {
    why << "no golden picture " << golden;
  } else if (g.w != w || g.h != h) {
    why << "golden " << golden << " is " << g.w << "x" << g.h << ", this run's picture is " << w << "x" << h;
  } else {
    long differ = 0;
    int fx = -1, fy = -1;
    uint32_t fwant = 0, fgot = 0;
    diff.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const uint32_t got = pixels[size_t(y) * size_t(stride) + size_t(x)] & 0xFFFFFF;
        const uint32_t want = g.px[size_t(y) * size_t(w) + size_t(x)];
        uint32_t &d = diff[size_t(y) * size_t(w) + size_t(x)];
        if (got == want) {
          // The shift quarters the channels, and the mask removes bits that slid in from the
          // neighbouring channel: 0xFF8040 becomes 0x3F2010. Channels stay at or below 0x3F, so
          // full red stands out.
          d = (got >> 2) & 0x3F3F3F;  // dimmed
          continue;
        }
        d = 0xFF0000;
        if (differ++ == 0) fx = x, fy = y, fwant = want, fgot = got;
      }
    if (differ == 0) {
      // The error_code overloads keep a failed removal from throwing and spoiling a match.
      std::error_code ec;
      fs::remove(actual, ec);
      fs::remove(diffPath, ec);
      return ::testing::AssertionSuccess();
    }
    why << differ << " of " << long(w) * h << " pixels differ from " << golden << "; first at (" << fx << "," << fy
        << "): golden " << Hex(fwant) << ", this run " << Hex(fgot);
  }

  // A failure here is not checked on its own; it shows up when WritePng can't create the picture.
  std::error_code ec;
  fs::create_directories(outDir, ec);
  const bool wrote = WritePng(actual, pixels, w, h, stride);
  why << "\n  this run's picture: " << (wrote ? actual : "(could not be written to " + actual + ")");
  // The diff is empty when the golden is missing or has another size, so no diff picture is
  // written then. Its rows are w apart, not stride.
  if (!diff.empty() && WritePng(diffPath, diff.data(), w, h, w)) why << "\n  differences in red: " << diffPath;
  why << "\n  to accept it as the golden: tests/tools/accept-goldens (see tests/support/golden.h)";
  return ::testing::AssertionFailure() << why.str();
}

}  // namespace kvtest
