// ROM selection and verification: digests, header skip, size label, launch gate.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "model_test_util.h"

namespace {

using launcher_test::WriteText;

// Works for any digest length, high nibble first and in lower case. The comma joins both appends
// into a single loop body, so each byte adds two digits.
std::string Hex(const uint8_t *d, size_t n) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += k[d[i] >> 4], s += k[d[i] & 15];
  return s;
}

TEST(RomDigests, PublishedVectors) {
  const uint8_t *abc = reinterpret_cast<const uint8_t *>("abc");
  EXPECT_EQ(virerura_crc32_compute(abc, 3), 0x352441C2u);
  // With no input the CRC is 0, the value zlib also starts from.
  EXPECT_EQ(virerura_crc32_compute(abc, 0), 0u);
  uint8_t d1[20], d2[32];
  char hex[41];
  virerura_sha1_compute(abc, 3, d1);
  virerura_sha1_hex(d1, hex);
  EXPECT_STREQ(hex, "a9993e364706816aba3e25717850c26c9cd0d89d");
  // A null pointer is accepted when the length is zero; the result is the digest of the empty
  // message.
  virerura_sha1_compute(nullptr, 0, d1);
  EXPECT_EQ(Hex(d1, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  virerura_sha256_compute(abc, 3, d2);
  EXPECT_EQ(Hex(d2, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  virerura_sha256_compute(nullptr, 0, d2);
  EXPECT_EQ(Hex(d2, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Two-block message and the 55/56/64-byte padding boundaries.
  const char *two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  // The message is 56 bytes long. One padding byte and the eight-byte length bring it to 65, just
  // over a 64-byte block, so the padding has to spill into a second block.
  virerura_sha1_compute(reinterpret_cast<const uint8_t *>(two), std::strlen(two), d1);
  EXPECT_EQ(Hex(d1, 20), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  virerura_sha256_compute(reinterpret_cast<const uint8_t *>(two), std::strlen(two), d2);
  EXPECT_EQ(Hex(d2, 32), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million bytes are exactly 15625 blocks of 64, so the padding forms a block of its own after
  // a long run of full ones.
  std::vector<uint8_t> million(1000000, 'a');
  virerura_sha256_compute(million.data(), million.size(), d2);
  EXPECT_EQ(Hex(d2, 32), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  virerura_sha1_compute(million.data(), million.size(), d1);
  EXPECT_EQ(Hex(d1, 20), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Gives each test a fresh model and a way to write synthetic ROM files. Tests compute the expected
// digests from the bytes MakeFile returns, put them in a VantorLauncherCAppInfo and let
// launcher_model_init or launcher_model_set_rom do the checking.
class RomSelect : public launcher_test::TempCwd {
 protected:
  void SetUp() override {
    TempCwd::SetUp();
    m_ = std::make_unique<LauncherModel>();
  }
  // Writes a synthetic image of `size` bytes (pattern) and returns it.
  std::vector<uint8_t> MakeFile(const std::string &name, size_t size, const char *prefix = nullptr) {
    std::vector<uint8_t> data(size);
    // Only the low eight bits are kept: the bytes begin 0, 17, 33, from 7 >> 3, 138 >> 3 and 269
    // >> 3.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>((i * 131u + 7u) >> 3);
    // The prefix overwrites the first bytes and does not lengthen the file, so it must not be
    // longer than the requested size.
    if (prefix) std::memcpy(data.data(), prefix, std::strlen(prefix));
    WriteText(name, std::string(data.begin(), data.end()));
    return data;
  }
  std::unique_ptr<LauncherModel> m_;
};

TEST_F(RomSelect, CopierHeaderIsSkippedAndLabelled) {
  // The size is 1048576 + 512: a 1 MB image behind a copier header. The label checked below counts
  // only the image.
  const auto data = MakeFile("game.smc", 1049088);
  // Both expected digests cover the bytes after the header, so they can match only if the launcher
  // skips it.
  const uint32_t crc_tail = static_cast<uint32_t>(crc32(0, data.data() + 512, 1048576));
  uint8_t sha[32];
  virerura_sha256_compute(data.data() + 512, 1048576, sha);
  uint8_t digests[1][32];
  std::memcpy(digests[0], sha, 32);
  VantorLauncherCAppInfo app{};
  app.expected_crc32 = crc_tail;
  app.has_expected_crc32 = 1;
  app.sha256_digests = digests;
  app.sha256_count = 1;
  launcher_model_init(m_.get(), nullptr, &app, Path("game.smc").c_str());
  EXPECT_STREQ(m_->rom_size_label, "1.00 MB (8 Mbit)");
  EXPECT_STREQ(m_->rom_file_name, "game.smc");
  EXPECT_TRUE(m_->crc32_match);
  EXPECT_TRUE(m_->sha256_match);
  EXPECT_TRUE(launcher_model_rom_verified(m_.get()));
  EXPECT_TRUE(launcher_model_can_launch(m_.get()));
  EXPECT_STREQ(m_->rom_sha1, "");  // no SHA-1 list configured
  // A mismatching CRC blocks Play.
  app.expected_crc32 = crc_tail ^ 1;
  // The SHA-256 list is unchanged and still fits the file, so one failing check is enough to block
  // Play even when another passes.
  launcher_model_init(m_.get(), nullptr, &app, Path("game.smc").c_str());
  EXPECT_FALSE(launcher_model_rom_verified(m_.get()));
  EXPECT_FALSE(launcher_model_can_launch(m_.get()));
}

TEST_F(RomSelect, InesRuleNeedsMoreThanSixteenBytes) {
  const auto small = MakeFile("tiny.nes", 16, "NES\x1A");
  const auto big = MakeFile("big.nes", 40, "NES\x1A");
  VantorLauncherCAppInfo app{};
  app.has_expected_crc32 = 1;
  // In a file of exactly 16 bytes nothing would remain after the header, so the whole file is
  // hashed despite its magic.
  app.expected_crc32 = static_cast<uint32_t>(crc32(0, small.data(), 16));
  launcher_model_init(m_.get(), nullptr, &app, "tiny.nes");
  EXPECT_TRUE(m_->crc32_match);
  // With 40 bytes the first 16 are skipped and the CRC covers the remaining 24.
  app.expected_crc32 = static_cast<uint32_t>(crc32(0, big.data() + 16, 24));
  launcher_model_init(m_.get(), nullptr, &app, "big.nes");
  EXPECT_TRUE(m_->crc32_match);
}

TEST_F(RomSelect, UpperCaseSha1MatchesAndLongerEntryDoesNot) {
  const auto data = MakeFile("g.sfc", 4096);
  uint8_t d[20];
  char hex[41];
  virerura_sha1_compute(data.data(), data.size(), d);
  virerura_sha1_hex(d, hex);
  std::string upper = hex;
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The first 40 characters are right and one more follows, so a comparison that stopped after 40
  // would wrongly accept it.
  std::string longer = std::string(hex) + "0";
  // The null entry comes first to show that it is stepped over and does not end the search.
  const char *list[3] = {nullptr, longer.c_str(), upper.c_str()};
  VantorLauncherCAppInfo app{};
  app.sha1_hex_list = list;
  app.sha1_count = 2;  // only the null and the longer entry
  launcher_model_init(m_.get(), nullptr, &app, "g.sfc");
  EXPECT_FALSE(m_->sha1_match);
  // The computed digest is stored in lower case even when no entry matches.
  EXPECT_STREQ(m_->rom_sha1, hex);
  app.sha1_count = 3;
  launcher_model_init(m_.get(), nullptr, &app, "g.sfc");
  EXPECT_TRUE(m_->sha1_match);
  EXPECT_TRUE(launcher_model_rom_verified(m_.get()));
}

TEST_F(RomSelect, NoDigestsMeansUnverifiedButPlayable) {
  MakeFile("any.sfc", 2048);
  launcher_model_init(m_.get(), nullptr, nullptr, "any.sfc");
  // Having nothing to check against is not a failed check: the ROM is unverified, but Play stays
  // open.
  EXPECT_FALSE(launcher_model_rom_verified(m_.get()));
  EXPECT_TRUE(launcher_model_can_launch(m_.get()));
  // Empty path clears everything.
  launcher_model_set_rom(m_.get(), "");
  EXPECT_FALSE(m_->rom_loaded);
  EXPECT_STREQ(m_->rom_file_name, "(none)");
  EXPECT_STREQ(m_->rom_size_label, "--");
  EXPECT_FALSE(launcher_model_can_launch(m_.get()));
  // Unreadable file: "--" and no Play.
  launcher_model_set_rom(m_.get(), "missing.sfc");
  // This flag says that a path was chosen, not that the file could be read, so it cannot serve as
  // the launch gate by itself.
  EXPECT_TRUE(m_->rom_loaded);
  EXPECT_STREQ(m_->rom_size_label, "--");
  EXPECT_FALSE(launcher_model_can_launch(m_.get()));
  // A directory is not a game file.
  launcher_model_set_rom(m_.get(), ".");
  EXPECT_STREQ(m_->rom_size_label, "--");
}

TEST_F(RomSelect, EffectiveRomPathPrefersPatchedCopy) {
  MakeFile("any.sfc", 1024);
  // No file exists at this path, and the name and effective path are still filled in. Both
  // separator kinds are honoured, so the file name starts after the backslash.
  launcher_model_init(m_.get(), nullptr, nullptr, "dir/sub\\any.sfc");
  EXPECT_STREQ(m_->rom_file_name, "any.sfc");
  EXPECT_STREQ(launcher_model_effective_rom_path(m_.get()), "dir/sub\\any.sfc");
  copy_str(m_->patched_rom_path, sizeof m_->patched_rom_path, "cache/x.sfc");
  EXPECT_STREQ(launcher_model_effective_rom_path(m_.get()), "cache/x.sfc");
  EXPECT_STREQ(launcher_model_effective_rom_path(nullptr), "");
  // Choosing another ROM drops the patched copy; otherwise the effective path would go on naming
  // the copy made from the previous ROM.
  launcher_model_set_rom(m_.get(), "any.sfc");
  EXPECT_STREQ(m_->patched_rom_path, "");
}

// The callback is a plain function with no context argument here, so the count has to live outside
// the test.
int g_pair_calls = 0;
// Reports success but returns another SBI path, the one result that could send ROM selection back
// into pairing without end.
int PairToSbi(const char *, const char *, char *out, size_t size, char *msg, size_t msg_size) {
  ++g_pair_calls;
  copy_str(out, size, "again.SBI");
  copy_str(msg, msg_size, "paired");
  return 1;
}

TEST_F(RomSelect, SbiFiles) {
  launcher_model_init(m_.get(), nullptr, nullptr, nullptr);
  // The extension is recognised in either case, as the lower-case name further down shows. An SBI
  // file is not taken as the ROM itself.
  launcher_model_set_rom(m_.get(), "GAME.SBI");
  EXPECT_STREQ(m_->prepare_status, "Select a supported disc first, then select its matching SBI file.");
  EXPECT_FALSE(m_->rom_loaded);
  // A pairing that hands back another SBI path does not recurse.
  MakeFile("disc.cue", 100);
  VantorLauncherCAppInfo app{};
  app.sbi_pair_callback = PairToSbi;
  launcher_model_init(m_.get(), nullptr, &app, "disc.cue");
  // Reset after init, so the count covers only the selection below.
  g_pair_calls = 0;
  launcher_model_set_rom(m_.get(), "x.sbi");
  EXPECT_EQ(g_pair_calls, 1);
  // The returned path is not adopted because it is an SBI file again; the disc stays selected, and
  // the callback's message becomes the status.
  EXPECT_STREQ(m_->rom_path, "disc.cue");
  EXPECT_STREQ(m_->prepare_status, "paired");
}

TEST_F(RomSelect, DiscSlotsMatchByStem) {
  VantorLauncherCDisc discs[2] = {{1, "Disc 1", "/media/Game (Disc 1).cue"}, {2, "Disc 2", "/media/Game (Disc 2).cue"}};
  VantorLauncherCAppInfo app{};
  app.disc_set = discs;
  app.disc_count = 2;
  app.console_name = "PLAYSTATION";
  launcher_model_init(m_.get(), nullptr, &app, nullptr);
  // Folder, extension and letter case all differ from the second entry; only the stem "Game (Disc
  // 2)" agrees, and that is enough.
  launcher_model_set_rom(m_.get(), "/other/GAME (DISC 2).bin");
  // The selection is a zero-based index, while the stored setting is the disc's own number, so
  // index 1 goes with disc 2.
  EXPECT_EQ(m_->disc_selected, 1);
  EXPECT_EQ(m_->settings.disc_number, 2);
  EXPECT_EQ(m_->disc_info.verify_state, 1);  // default identification
  launcher_model_set_rom(m_.get(), "/other/unrelated.cue");
  EXPECT_EQ(m_->disc_selected, 1);
  // A file whose stem fits no disc goes into the slot already selected and replaces its path.
  EXPECT_STREQ(m_->disc_paths[1], "/other/unrelated.cue");
}

}  // namespace
