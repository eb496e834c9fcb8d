// Digests, identification of an image and the kept clean copy.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime_support.h"
#include "support/lorom.h"

namespace {

std::string Hex(const uint8_t *p, size_t n) {
  std::string s;
  // Two hex digits and the terminating zero that snprintf writes.
  char b[3];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

std::string Sha1Hex(const std::string &s) {
  uint8_t out[20];
  KvRomSha1(reinterpret_cast<const uint8_t *>(s.data()), s.size(), out);
  return Hex(out, 20);
}

uint32_t Crc(const std::string &s) { return KvRomCrc32(reinterpret_cast<const uint8_t *>(s.data()), s.size()); }
uint32_t Fnv(const std::string &s) { return KvRomFnv1a(reinterpret_cast<const uint8_t *>(s.data()), s.size()); }

// The empty input gives 0 because the register starts as all ones and is inverted at the end, with
// no byte in between to change it.
TEST(RuntimeDigest, Crc32CheckValues) {
  EXPECT_EQ(Crc("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc(""), 0u);
  EXPECT_EQ(Crc("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
  EXPECT_EQ(Crc(std::string(64, 'x')), 0x3AD2AC12u);
}

TEST(RuntimeDigest, Sha1CheckValuesAcrossPaddingEdges) {
  struct Row {
    std::string in;
    const char *sha1;
  };
  // SHA-1 appends one byte and an 8-byte length, so 55 + 1 + 8 fills a 64-byte block exactly. The
  // 120-byte row meets the same edge after a whole block: 64 + 56 needs three blocks. A million
  // bytes are exactly 15625 blocks, so the padding gets a block to itself.
  const Row rows[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      // 55 bytes still fit one padded block, 56 need two; 64 and 65 cross a whole block.
      {std::string(55, 'x'), "cef734ba81a024479e09eb5a75b6ddae62e6abf1"},
      {std::string(56, 'x'), "901305367c259952f4e7af8323f480d59f81335b"},
      {std::string(63, 'x'), "0ddc4e0cccd9a12850deb5abb0853a4425559fec"},
      {std::string(64, 'x'), "bb2fa3ee7afb9f54c6dfb5d021f14b1ffe40c163"},
      {std::string(65, 'x'), "78c741ddc482e4cdf8c474a0876347a0905b6233"},
      {std::string(120, 'x'), "ceb2821639c4b6dcb10bce0e522ca2e608ce056d"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Row &r : rows) EXPECT_EQ(Sha1Hex(r.in), r.sha1) << "length " << r.in.size();
}

TEST(RuntimeDigest, Fnv1a) {
  // With no bytes to mix in, the result is the FNV-1a starting value. The refusal of a null image
  // further down relies on the same number.
  EXPECT_EQ(Fnv(""), 0x811C9DC5u);
  EXPECT_EQ(Fnv("a"), 0xE40C292Cu);
  EXPECT_EQ(Fnv("foobar"), 0xBF9CF968u);
}

// Rewrites the four bytes at `pos` so that the image's CRC-32 becomes `target` again.
void ForgeCrc(std::vector<uint8_t> &d, size_t pos, uint32_t target) {
  uint32_t table[256];
  // The 256 table entries all have different top bytes, so the top byte of a CRC register tells
  // which entry was used last. This is what lets a step be undone.
  uint8_t top_index[256];
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
    top_index[c >> 24] = static_cast<uint8_t>(i);
  }
  // Two registers are worked out: the one the bytes before pos lead to, and the one that must
  // stand after pos + 4 for the tail to end at the target. The four bytes then join them, so pos +
  // 4 must not exceed the image size.
  uint32_t s = 0xFFFFFFFFu;  // register before pos
  for (size_t i = 0; i < pos; i++) s = table[(s ^ d[i]) & 0xFF] ^ (s >> 8);
  uint32_t r = target ^ 0xFFFFFFFFu;  // register wanted after pos + 4: walk the tail backwards
  // The decrement inside the condition makes i run from the last byte down to pos + 4 inclusive.
  for (size_t i = d.size(); i-- > pos + 4;) {
    const uint8_t idx = top_index[r >> 24];
    // Undoes one forward step: removing the table entry and shifting left gives back the upper 24
    // bits, and the low byte is the index XOR the data byte.
    r = ((r ^ table[idx]) << 8) | static_cast<uint8_t>(idx ^ d[i]);
  }
  uint8_t idx[4];
  for (int k = 3; k >= 0; k--) {
    idx[k] = top_index[r >> 24];
    // The low byte is unknown here and stays zero. That does no harm, since only the top byte is
    // used and four steps consume just the four known bytes.
    r = (r ^ table[idx[k]]) << 8;
  }
  for (int k = 0; k < 4; k++) {
    // Picks the data byte that makes the forward step use the wanted index. After four such steps
    // nothing of the earlier register is left but what the indices account for.
    d[pos + k] = static_cast<uint8_t>(idx[k] ^ (s & 0xFF));
    s = table[idx[k]] ^ (s >> 8);
  }
}

class RuntimeIdentity : public testing::Test {
 protected:
  void SetUp() override {
    image_ = kvtest::LoRomBuilder().Put(0, 0x8000, {0xA9, 0x12, 0xEA}).Put(7, 0xC000, {0x5C}).Build();
    uint8_t sha[20];
    KvRomSha1(image_.data(), image_.size(), sha);
    sha_ = Hex(sha, 20);
    // The CRC stays 0 until Install fills it in. The entries point into sha_, so sha_ must not
    // change or go away while a table is installed.
    for (int p = 0; p < 5; p++)
      table_[p] = {p, kvrt::ProfileName(p), static_cast<uint32_t>(image_.size()), 0, sha_.c_str()};
  }
  void TearDown() override {
    // The installed table lies inside the fixture, so the built-in one has to be back before the
    // fixture is destroyed.
    kvrt::RestoreIdentityTable();
    KvProgramForgetImage();
  }
  // Installs a table whose only entry describes `image_` as `profile`.
  void Install(int profile) {
    table_[profile].crc32 = KvRomCrc32(image_.data(), image_.size());
    KvRomSetIdentityTable(&table_[profile], 1);
  }
  std::vector<uint8_t> image_;
  std::string sha_;
  KvRomIdentity table_[5];
};

TEST_F(RuntimeIdentity, IdentifiesKeepsAndSelectsEveryProfile) {
  // The image is the same in each round and only the table entry differs, so the profile returned
  // can only come from that entry.
  for (int p = 0; p < 5; p++) {
    SCOPED_TRACE(kvrt::ProfileName(p));
    Install(p);
    uint32_t fnv = 0;
    ASSERT_EQ(KvProgramIdentifyImage(image_.data(), image_.size(), &fnv), p);
    EXPECT_EQ(fnv, KvRomFnv1a(image_.data(), image_.size()));
    EXPECT_EQ(KvProgramKeptProfile(), p);
    EXPECT_EQ(KvProgramFingerprintProfile(fnv), p);
    EXPECT_EQ(KvProgramFingerprintProfile(fnv ^ 1), -1);
    ASSERT_TRUE(KvProgramSelectRom(fnv));
    EXPECT_EQ(KvProgramRomProfile(), p);
    EXPECT_TRUE(KvProgramEnabled());
    EXPECT_EQ(KvProgramExpectedOpcode(0, 0x8000), 0xA9);
    EXPECT_EQ(KvProgramExpectedOpcode(0x87, 0x4000), 0x5C);  // bank & $0F, pc | $8000
  }
}

TEST_F(RuntimeIdentity, CopierHeaderIsNotPartOfTheDigests) {
  Install(KV_ROM_PROFILE_FR);
  // The filler differs from the image's first byte, so a header left in place would show in both
  // the fingerprint and the expected opcode at $00:8000.
  std::vector<uint8_t> file(512, 0x55);
  file.insert(file.end(), image_.begin(), image_.end());
  uint32_t fnv = 0;
  ASSERT_EQ(KvProgramIdentifyImage(file.data(), file.size(), &fnv), KV_ROM_PROFILE_FR);
  EXPECT_EQ(fnv, KvRomFnv1a(image_.data(), image_.size()));
  EXPECT_EQ(KvProgramExpectedOpcode(0, 0x8000), 0xA9);
  EXPECT_TRUE(KvProgramSelectRom(fnv));
}

TEST_F(RuntimeIdentity, KeptCopyIgnoresLaterPatchesOfTheCallersBuffer) {
  Install(KV_ROM_PROFILE_US);
  uint32_t fnv = 0;
  ASSERT_EQ(KvProgramIdentifyImage(image_.data(), image_.size(), &fnv), 0);
  image_[0] = 0xEA;  // the host lays its patches over its own buffer afterwards
  EXPECT_EQ(KvProgramExpectedOpcode(0, 0x8000), 0xA9);
}

TEST_F(RuntimeIdentity, UnknownImagesAreRefusedAndForgetTheEarlierCopy) {
  struct Row {
    const char *name;
    void (*mutate)(std::vector<uint8_t> &);
  };
  const Row rows[] = {
      {"one byte differs", [](std::vector<uint8_t> &d) { d[0x1234] ^= 0x01; }},
      {"same size and CRC-32, different SHA-1",
       [](std::vector<uint8_t> &d) {
         // Taken before the change at 0x2000. The forged bytes at 0x3000 then bring the CRC back,
         // which leaves SHA-1 as the only check that can tell the images apart.
         const uint32_t crc = KvRomCrc32(d.data(), d.size());
         d[0x2000] ^= 0xFF;
         ForgeCrc(d, 0x3000, crc);
         ASSERT_EQ(KvRomCrc32(d.data(), d.size()), crc);
       }},
      {"32 KiB longer", [](std::vector<uint8_t> &d) { d.resize(d.size() + 0x8000, 0xFF); }},
      {"32 KiB shorter", [](std::vector<uint8_t> &d) { d.resize(d.size() - 0x8000); }},
      {"a 513-byte header is not a copier header",
       [](std::vector<uint8_t> &d) { d.insert(d.begin(), 513, 0); }},
  };
  Install(KV_ROM_PROFILE_DE);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    uint32_t good_fnv = 0;
    // Each row first keeps a good image, so that the refusal has something to forget.
    ASSERT_EQ(KvProgramIdentifyImage(image_.data(), image_.size(), &good_fnv), KV_ROM_PROFILE_DE);
    std::vector<uint8_t> bad = image_;
    r.mutate(bad);
    uint32_t fnv = 0;
    EXPECT_EQ(KvProgramIdentifyImage(bad.data(), bad.size(), &fnv), -1);
    // The fingerprint is reported even for a refused image. Only a remainder of 512 counts as a
    // header: the 513-byte prefix leaves 513, so there the digest covers all the bytes.
    EXPECT_EQ(fnv, KvRomFnv1a(bad.data() + (bad.size() % 1024 == 512 ? 512 : 0),
                              bad.size() - (bad.size() % 1024 == 512 ? 512 : 0)));
    EXPECT_EQ(KvProgramKeptProfile(), -1);
    EXPECT_EQ(KvProgramExpectedOpcode(0, 0x8000), -1);
    EXPECT_FALSE(KvProgramSelectRom(fnv));
    // The good fingerprint fails too, since its image is no longer kept.
    EXPECT_FALSE(KvProgramSelectRom(good_fnv));
    EXPECT_EQ(KvProgramRomProfile(), -1);
    EXPECT_FALSE(KvProgramEnabled());
  }
}

TEST_F(RuntimeIdentity, BuiltInTableKnowsNoSyntheticImage) {
  kvrt::RestoreIdentityTable();
  uint32_t fnv = 0;
  EXPECT_EQ(KvProgramIdentifyImage(image_.data(), image_.size(), &fnv), -1);
  EXPECT_EQ(KvProgramIdentifyImage(nullptr, 0, &fnv), -1);
  EXPECT_EQ(fnv, 0x811C9DC5u);
}

TEST_F(RuntimeIdentity, KeepImageRejectsWhatCannotBeAnImage) {
  // One byte over the size limit. The calls below try the profile numbers on either side of 0 to
  // 4, and a null pointer with a nonzero size.
  const std::vector<uint8_t> big(kKvRomImageSize + 1, 0xEA);
  EXPECT_FALSE(KvProgramKeepImage(0, big.data(), big.size()));
  EXPECT_FALSE(KvProgramKeepImage(5, image_.data(), image_.size()));
  EXPECT_FALSE(KvProgramKeepImage(-1, image_.data(), image_.size()));
  EXPECT_FALSE(KvProgramKeepImage(0, nullptr, 16));
  EXPECT_EQ(KvProgramKeptProfile(), -1);
  // A short image keeps its bytes; sites beyond it have no expected opcode.
  ASSERT_TRUE(KvProgramKeepImage(2, image_.data(), 0x8000));
  EXPECT_EQ(KvProgramExpectedOpcode(0, 0x8000), 0xA9);
  EXPECT_EQ(KvProgramExpectedOpcode(1, 0x8000), -1);
}

}  // namespace
