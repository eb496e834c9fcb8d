/*
 * Checks the ROM hashes, the copier-header rule, the region codes and the refusal text against
 * fixed values, and file identification against a table made up for a synthetic image. The fixture
 * hashes a generated 4096-byte image and installs two entries for it through
 * KvRomSetIdentityTable, which changes state shared by the whole process. Its TearDown passes null
 * and 0 to bring the built-in table back, so tests that run later do not meet the synthetic
 * entries.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/files/rom_identity.h"

namespace {

// Spells the 20-byte digest as 40 lower-case hex digits, high nibble first, which is the form the
// table entries take.
std::string sha1_hex_of(const std::vector<uint8_t> &bytes) {
  static const char *d = "0123456789abcdef";
  uint8_t out[20];
  KvRomSha1(bytes.data(), bytes.size(), out);
  std::string s;
  for (uint8_t b : out) {
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

TEST(RomIdentity, Fnv1a64CheckValues) {
  EXPECT_EQ(KvFnv1a64("", 0), 0xCBF29CE484222325ull);
  EXPECT_EQ(KvFnv1a64("a", 1), 0xAF63DC4C8601EC8Cull);
}

TEST(RomIdentity, CopierHeaderRule) {
  // In these rows a header counts when 512 bytes are left over after whole 1024-byte units and
  // data follows it: 1536 = 1024 + 512 has one, a bare 512 and an odd 524801 do not.
  struct Case {
    size_t size, header;
  } cases[] = {{512, 0}, {513, 0}, {1536, 512}, {524288, 0}, {524800, 512}, {524801, 0}, {0, 0}};
  for (const Case &c : cases) EXPECT_EQ(KvRomCopierHeaderSize(c.size), c.header) << c.size;
}

TEST(RomIdentity, LettersAndRegionCodes) {
  // Lower-case g and f are accepted like the capitals. A letter without a profile gives -1, which
  // the region code turns into the generic "rom", as it does the unknown 17.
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
    sha_ = sha1_hex_of(image_);
    // Same size and CRC-32 but a wrong SHA-1 first: it must not match.
    wrong_sha_ = sha_;
    // Changing the last of the 40 digits keeps the string well formed yet different, whatever that
    // digit was.
    wrong_sha_[39] = wrong_sha_[39] == '0' ? '1' : '0';
    const uint32_t crc = KvRomCrc32(image_.data(), image_.size());
    // The digests are members, not locals, so the character pointers handed to the entries stay
    // valid until TearDown.
    entries_[0] = KvRomIdentity{KV_ROM_PROFILE_JP, "wrong", 4096, crc, wrong_sha_.c_str()};
    entries_[1] = KvRomIdentity{KV_ROM_PROFILE_FR, "test", 4096, crc, sha_.c_str()};
    KvRomSetIdentityTable(entries_, 2);
  }
  void TearDown() override { KvRomSetIdentityTable(nullptr, 0); }
  std::vector<uint8_t> image_;
  std::string sha_, wrong_sha_;
  KvRomIdentity entries_[2];
};

TEST_F(SyntheticTable, IdentifiesFilesWithOrWithoutCopierHeader) {
  EXPECT_EQ(KvRomIdentifyFile(image_.data(), image_.size()), KV_ROM_PROFILE_FR);

  std::vector<uint8_t> headered(512, 0xEE);
  // 512 + 4096 = 4608 bytes leaves 512 over, so the filler is dropped before hashing.
  headered.insert(headered.end(), image_.begin(), image_.end());
  EXPECT_EQ(KvRomIdentifyFile(headered.data(), headered.size()), KV_ROM_PROFILE_FR);

  std::vector<uint8_t> changed = image_;
  changed[100] ^= 0x40;
  EXPECT_EQ(KvRomIdentifyFile(changed.data(), changed.size()), -1);
  EXPECT_EQ(KvRomIdentifyFile(image_.data(), image_.size() - 1), -1);
  EXPECT_EQ(KvRomIdentifyFile(nullptr, 0), -1);
  EXPECT_TRUE(KvRomPlausibleImageSize(4096));
  // Plausible sizes follow the installed table: 524288 is refused here and accepted once the
  // built-in table is back.
  EXPECT_FALSE(KvRomPlausibleImageSize(524288));
}

TEST_F(SyntheticTable, RestoringTheBuiltInTable) {
  KvRomSetIdentityTable(nullptr, 0);
  EXPECT_TRUE(KvRomPlausibleImageSize(524288));
  EXPECT_EQ(KvRomIdentifyFile(image_.data(), image_.size()), -1);
}

// A refused image gets the fixed refusal line and a second line with what was computed.
TEST(RomIdentity, RefusalNamesTheComputedSizeCrcAndSha1) {
  // These nine digits are the customary CRC check input, with the well-known CRC-32 cbf43926.
  const std::string digits = "123456789";
  const std::vector<uint8_t> image(digits.begin(), digits.end());
  char text[512];
  size_t n = KvRomRefusalMessage(image.data(), image.size(), 0x0A1B2C3D, text, sizeof text);
  EXPECT_EQ(n, std::strlen(text));
  EXPECT_EQ(std::string(text),
            "No compiled native profile for cartridge fingerprint 0a1b2c3d. Select a clean supported Civora SNES ROM. "
            "Patched ROMs are not supported; the restored music is already bundled.\n"
            "This image: 9 bytes, CRC-32 cbf43926, SHA-1 f7c3bc1d808e04732adf679965ccc34ca7ae3441 (without a copier "
            "header).");
  // A full-size image fits the 512-byte buffer; a short buffer is cut and terminated.
  std::vector<uint8_t> big(524288, 0xFF);
  EXPECT_LT(KvRomRefusalMessage(big.data(), big.size(), 0, text, sizeof text), sizeof text);
  EXPECT_NE(std::string(text).find("This image: 524288 bytes, CRC-32 "), std::string::npos);
  EXPECT_NE(std::string(text).find(sha1_hex_of(big)), std::string::npos);
  char small[16];
  // A result above the buffer size tells the caller that the text was cut; 16 bytes hold 15
  // characters and the terminator.
  EXPECT_GT(KvRomRefusalMessage(image.data(), image.size(), 1, small, sizeof small), sizeof small);
  EXPECT_STREQ(small, "No compiled nat");
}

}  // namespace
