// The toolkit routines: checksums against published vectors, text helpers, the byte array,
// and the platform helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <SDL3/SDL.h>

#include "host/platform.h"
#include "host/utils.h"
#include "temp_files.h"

namespace {
const uint8_t *U(const char *s) { return reinterpret_cast<const uint8_t *>(s); }
}  // namespace

TEST(Utils, ChecksumsMatchPublishedVectors) {
  EXPECT_EQ(crc32_compute(U("123456789"), 9), 0xCBF43926u);
  EXPECT_EQ(crc32(U("123456789"), 9), 0xCBF43926u);
  EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
  EXPECT_EQ(crc32(nullptr, 0), 0u);
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7 + 3);
  for (size_t n : {1u, 63u, 64u, 999u}) EXPECT_EQ(crc32(data.data(), n), crc32_compute(data.data(), n)) << n;

  uint8_t d[32];
  sha256_compute(U("abc"), 3, d);
  static const uint8_t kAbc[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                   0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                   0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  EXPECT_EQ(std::memcmp(d, kAbc, 32), 0);
  const char *two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";  // 56 bytes: two blocks
  sha256_compute(U(two), std::strlen(two), d);
  static const uint8_t kTwo[4] = {0x24, 0x8d, 0x6a, 0x61};
  EXPECT_EQ(std::memcmp(d, kTwo, 4), 0);
}

TEST(Utils, TextRoutines) {
  const struct {
    const char *text;
    bool accepted, value;
  } bools[] = {{"0", true, false}, {"1", true, true}, {"OFF", true, false}, {"Yes", true, true},
               {"on", true, true},  {"False", true, false}, {"2", false, false}, {"", false, false}};
  for (auto &c : bools) {
    bool v = !c.value;
    EXPECT_EQ(ParseBool(c.text, &v), c.accepted) << c.text;
    EXPECT_EQ(v, c.accepted ? c.value : !c.value) << c.text;  // nothing stored when refused
    EXPECT_EQ(ParseBool(c.text, nullptr), c.accepted && c.value) << c.text;
  }
  char line[] = "  key \t= \t value here  ";
  char *v = SplitKeyValue(line);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(line, "  key");
  EXPECT_STREQ(v, "value here  ");
  char none[] = "no equals";
  EXPECT_EQ(SplitKeyValue(none), nullptr);

  char text[] = "  first # comment \r\n\tsecond\n";
  char *cur = text;
  EXPECT_STREQ(NextLineStripComments(&cur), "first");
  EXPECT_STREQ(NextLineStripComments(&cur), "second");
  EXPECT_STREQ(NextLineStripComments(&cur), "");
  EXPECT_EQ(cur, nullptr);
  EXPECT_EQ(NextLineStripComments(&cur), nullptr);

  char words[] = " \"two words\" next  last";
  cur = words;
  EXPECT_STREQ(NextPossiblyQuotedString(&cur), "two words");
  EXPECT_STREQ(NextPossiblyQuotedString(&cur), "next");
  EXPECT_STREQ(NextPossiblyQuotedString(&cur), "last");

  char csv[] = " a,b";
  cur = csv;
  EXPECT_STREQ(NextDelim(&cur, ','), "a");
  EXPECT_STREQ(NextDelim(&cur, ','), "b");
  EXPECT_EQ(cur, nullptr);

  EXPECT_TRUE(StringEqualsNoCase("Hello", "hELLO"));
  EXPECT_FALSE(StringEqualsNoCase("Hello", "Hell"));
  EXPECT_STREQ(StringStartsWithNoCase("KEYBINDS.ini", "keybinds"), ".ini");
  EXPECT_EQ(StringStartsWithNoCase("key", "keys"), nullptr);
  EXPECT_STREQ(SkipPrefix("--scale", "--"), "scale");
  EXPECT_EQ(SkipPrefix("--scale", "--S"), nullptr);

  char *p = ReplaceFilenameWithNewPath("a/b\\c/file.ini", "x.bin");
  EXPECT_STREQ(p, "a/b\\c/x.bin");
  std::free(p);
  p = ReplaceFilenameWithNewPath("file.ini", "x.bin");
  EXPECT_STREQ(p, "x.bin");
  char *slot = nullptr;
  EXPECT_TRUE(StrSet(&slot, "one"));
  EXPECT_TRUE(StrSet(&slot, p));
  EXPECT_STREQ(slot, "x.bin");
  std::free(p);
  std::free(slot);
}

TEST(Utils, ReadWholeFileAndByteArrayReturnErrors) {
  kvtest::TempDir dir;
  kvtest::WriteText(dir / "f.txt", "hello");
  size_t n = 0;
  uint8_t *b = ReadWholeFile((dir / "f.txt").c_str(), &n);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(b[5], 0);
  std::free(b);
  EXPECT_EQ(ReadWholeFile((dir / "missing").c_str(), &n), nullptr);
  EXPECT_EQ(ReadWholeFile(dir.path().c_str(), &n), nullptr);  // a folder is refused, the program goes on

  ByteArray a{};
  EXPECT_TRUE(ByteArray_AppendData(&a, U("abc"), 3));
  EXPECT_EQ(a.capacity, 8u);  // max(3, 0 + 0 + 8)
  EXPECT_TRUE(ByteArray_AppendData(&a, U("defghi"), 6));
  EXPECT_EQ(a.capacity, 20u);  // max(9, 8 + 4 + 8)
  EXPECT_EQ(std::memcmp(a.data, "abcdefghi", 9), 0);
  EXPECT_FALSE(ByteArray_AppendData(&a, U("x"), SIZE_MAX));  // a length that cannot fit comes back, the array stays
  EXPECT_EQ(a.size, 9u);
  ByteArray_Destroy(&a);
  EXPECT_EQ(a.data, nullptr);
}

TEST(Platform, OnlyTheRomPathAndFileOptionValuesArePaths) {
  std::vector<std::string> args = {"prog", "--scale", "3", "--video-config", "v.ini", "game.sfc",
                                   "--load-state", "s.bin", "--aspect", "16:9", "--input", "1:2:3", "-x"};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  const bool want[] = {false, false, false, false, true, true, false, true, false, false, false, false, false};
  for (size_t i = 0; i < args.size(); i++)
    EXPECT_EQ(KvArgumentIsPath(int(argv.size()), argv.data(), int(i)), want[i]) << args[i];
  EXPECT_TRUE(KvMacPreparePaths(int(argv.size()), argv.data()));  // outside a bundle: nothing changes
  EXPECT_STREQ(argv[5], "game.sfc");
  EXPECT_EQ(kKvIconRgba[3], 255);
}

TEST(Platform, AudioThatCannotStartLeavesTheProgramSilent) {
  kvtest::ScopedEnv video("SDL_VIDEO_DRIVER", "dummy");
  kvtest::ScopedEnv audio("SDL_AUDIO_DRIVER", "no-such-driver");
  bool audio_ok = true;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(KvSdlInitVideoAndAudio(true, &audio_ok));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(audio_ok);
  EXPECT_NE(err.find("audio: cannot start ("), std::string::npos) << err;
  EXPECT_NE(err.find("); running silent\n"), std::string::npos);
  SDL_Quit();
}
