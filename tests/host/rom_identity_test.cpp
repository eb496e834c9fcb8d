#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/rom_identity.h"

namespace {

std::string hex(const uint8_t *p, size_t n) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

std::string sha1_hex(const std::string &text) {
  uint8_t out[20];
  KvSha1(text.data(), text.size(), out);
  return hex(out, 20);
}

TEST(RomIdentity, DigestsMatchPublishedCheckValues) {
  EXPECT_EQ(KvCrc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(KvCrc32("", 0), 0u);
  // Incremental use gives the same result as one call.
  EXPECT_EQ(KvCrc32("6789", 4, KvCrc32("12345", 5)), 0xCBF43926u);

  EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // 56 bytes: the length no longer fits in the first padding block.
  EXPECT_EQ(sha1_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(sha1_hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");

  EXPECT_EQ(KvFnv1a32("", 0), 0x811C9DC5u);
  EXPECT_EQ(KvFnv1a32("a", 1), 0xE40C292Cu);
  EXPECT_EQ(KvFnv1a64("", 0), 0xCBF29CE484222325ull);
  EXPECT_EQ(KvFnv1a64("a", 1), 0xAF63DC4C8601EC8Cull);
}

TEST(RomIdentity, CopierHeaderRule) {
  struct Case {
    size_t size, header;
  } cases[] = {{512, 0}, {513, 0}, {1536, 512}, {524288, 0}, {524800, 512}, {524801, 0}, {0, 0}};
  for (const Case &c : cases) EXPECT_EQ(KvRomCopierHeaderSize(c.size), c.header) << c.size;
}

TEST(RomIdentity, LettersAndRegionCodes) {
  struct Case {
    char letter;
    int profile;
    const char *code;
  } cases[] = {{'U', KV_ROM_PROFILE_US, "us"}, {'g', KV_ROM_PROFILE_DE, "de"}, {'E', KV_ROM_PROFILE_EU, "eu"},
               {'f', KV_ROM_PROFILE_FR, "fr"}, {'J', KV_ROM_PROFILE_JP, "jp"}, {'X', -1, "rom"}};
  for (const Case &c : cases) {
    EXPECT_EQ(KvRomProfileForLetter(c.letter), c.profile) << c.letter;
    EXPECT_STREQ(KvRomRegionCode(c.profile), c.code) << c.letter;
  }
  EXPECT_STREQ(KvRomRegionCode(17), "rom");
}

class SyntheticTable : public ::testing::Test {
 protected:
  void SetUp() override {
    image_.resize(4096);
    for (size_t i = 0; i < image_.size(); i++) image_[i] = static_cast<uint8_t>(i * 7 + 3);
    entries_[0] = KvRomIdentity{KV_ROM_PROFILE_FR, 'F', "fr", "test", 4096, KvCrc32(image_.data(), 4096), {}};
    KvSha1(image_.data(), image_.size(), entries_[0].sha1);
    // Same size and CRC-32, wrong SHA-1: must not match.
    entries_[1] = entries_[0];
    entries_[1].profile = KV_ROM_PROFILE_JP;
    entries_[1].sha1[19] ^= 1;
    std::swap(entries_[0], entries_[1]);
    KvRomIdentitySetTable(entries_, 2);
  }
  void TearDown() override { KvRomIdentitySetTable(nullptr, 0); }
  std::vector<uint8_t> image_;
  KvRomIdentity entries_[2];
};

TEST_F(SyntheticTable, IdentifiesBySizeCrcThenSha1) {
  EXPECT_EQ(KvRomIdentify(image_.data(), image_.size()), KV_ROM_PROFILE_FR);

  std::vector<uint8_t> headered(512, 0xEE);
  headered.insert(headered.end(), image_.begin(), image_.end());
  EXPECT_EQ(KvRomIdentifyFile(headered.data(), headered.size()), KV_ROM_PROFILE_FR);
  EXPECT_EQ(KvRomIdentify(headered.data(), headered.size()), -1);

  std::vector<uint8_t> changed = image_;
  changed[100] ^= 0x40;
  EXPECT_EQ(KvRomIdentify(changed.data(), changed.size()), -1);
  EXPECT_EQ(KvRomIdentify(image_.data(), image_.size() - 1), -1);
  EXPECT_EQ(KvRomIdentify(nullptr, 0), -1);
  EXPECT_TRUE(KvRomPlausibleImageSize(4096));
  EXPECT_FALSE(KvRomPlausibleImageSize(524288));
}

TEST_F(SyntheticTable, RestoringTheBuiltInTable) {
  KvRomIdentitySetTable(nullptr, 0);
  size_t count = 0;
  const KvRomIdentity *t = KvRomIdentities(&count);
  ASSERT_EQ(count, 5u);
  for (size_t i = 0; i < count; i++) {
    EXPECT_EQ(t[i].profile, static_cast<int>(i));
    EXPECT_EQ(t[i].size, 524288u);
  }
  // The table's SHA-1 bytes were decoded from the published hex text.
  EXPECT_EQ(hex(KvRomIdentityForProfile(KV_ROM_PROFILE_US)->sha1, 20), "9140ae08d62a562ccb98576ba89f381f9f4f1439");
  EXPECT_EQ(hex(KvRomIdentityForProfile(KV_ROM_PROFILE_JP)->sha1, 20), "de4592a75dd58e2e9116bcc4669507d00bcbfe00");
  EXPECT_EQ(KvRomIdentify(image_.data(), image_.size()), -1);
}

}  // namespace
