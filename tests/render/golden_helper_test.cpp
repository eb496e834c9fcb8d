// The golden-picture helper: a matching picture passes and leaves nothing behind, a differing
// one fails with the count of differing pixels and leaves this run's picture and a difference
// map in the output directory, and a missing golden fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "support/fixtures.h"
#include "support/golden.h"

namespace {

// The 4x3 picture kept as tests/goldens/support/four_by_three.png.
std::vector<uint32_t> Picture() {
  std::vector<uint32_t> px(12);
  for (int i = 0; i < 12; i++) px[size_t(i)] = 0xFF000000u | uint32_t(i * 0x151515);
  return px;
}

TEST(GoldenHelper, MatchDifferAndMissing) {
  namespace fs = std::filesystem;
  const fs::path out = fs::path(kvtest::OutputDir()) / "goldens" / "support";
  std::vector<uint32_t> px = Picture();

  // Rows `stride` apart: padding columns are not part of the picture.
  std::vector<uint32_t> padded(3 * 6, 0x00ABCDEF);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 4; x++) padded[size_t(y * 6 + x)] = px[size_t(y * 4 + x)] & 0xFFFFFF;  // alpha ignored
  EXPECT_TRUE(kvtest::MatchesGolden("support/four_by_three", padded.data(), 4, 3, 6));
  EXPECT_FALSE(fs::exists(out / "four_by_three.png"));

  px[5] ^= 1;
  auto r = kvtest::MatchesGolden("support/four_by_three", px.data(), 4, 3, 4);
  ASSERT_FALSE(r);
  EXPECT_NE(std::string(r.message()).find("1 of 12 pixels differ"), std::string::npos) << r.message();
  EXPECT_NE(std::string(r.message()).find("first at (1,1)"), std::string::npos) << r.message();
  EXPECT_TRUE(fs::exists(out / "four_by_three.png"));
  EXPECT_TRUE(fs::exists(out / "four_by_three.diff.png"));

  auto wrongSize = kvtest::MatchesGolden("support/four_by_three", px.data(), 3, 4, 3);
  EXPECT_FALSE(wrongSize);
  EXPECT_NE(std::string(wrongSize.message()).find("is 4x3"), std::string::npos) << wrongSize.message();

  px[5] ^= 1;  // matching again removes the stale copies
  EXPECT_TRUE(kvtest::MatchesGolden("support/four_by_three", px.data(), 4, 3, 4));
  EXPECT_FALSE(fs::exists(out / "four_by_three.png"));
  EXPECT_FALSE(fs::exists(out / "four_by_three.diff.png"));

  auto missing = kvtest::MatchesGolden("support/no_such_picture", px.data(), 4, 3, 4);
  EXPECT_FALSE(missing);
  EXPECT_NE(std::string(missing.message()).find("no golden picture"), std::string::npos);
  EXPECT_TRUE(fs::exists(out / "no_such_picture.png"));
  fs::remove(out / "no_such_picture.png");
}

}  // namespace
