// The toolkit routines: checksums against published vectors, text helpers, the byte array,
// packed-block look-ups and BPS patches (including refusals).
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
using Bytes = std::vector<uint8_t>;
const uint8_t *U(const char *s) { return reinterpret_cast<const uint8_t *>(s); }
void U32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}
void Num(Bytes &b, uint64_t v) {  // BPS number encoding
  for (;;) {
    uint8_t x = v & 0x7F;
    v >>= 7;
    if (v == 0) {
      b.push_back(0x80 | x);
      return;
    }
    b.push_back(x);
    v--;
  }
}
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

TEST(Utils, PackedBlockLookups) {
  // Three entries with u16 end offsets (2, 5; the last runs to the end of the data).
  Bytes blk = {2, 0, 5, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 0x02, 0x80};
  const struct {
    size_t index;
    const char *want;
  } entries[] = {{0, "ab"}, {1, "cde"}, {2, "fg"}, {3, nullptr}};
  for (auto &e : entries) {
    MemBlk m = FindIndexInMemblk(blk.data(), blk.size(), e.index);
    if (!e.want) {
      EXPECT_EQ(m.ptr, nullptr);
      continue;
    }
    ASSERT_NE(m.ptr, nullptr) << e.index;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(m.ptr), m.size), e.want);
  }
  // A remap table of two byte entries (index 0 -> 2, 1 -> 0) before its count and the trailer.
  Bytes remap = {2, 0, 5, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 2, 0, 1, 0, 0x02, 0xC0};
  MemBlk m = FindIndexInMemblk(remap.data(), remap.size(), 0);
  ASSERT_NE(m.ptr, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(m.ptr), m.size), "fg");
  EXPECT_EQ(FindIndexInMemblk(remap.data(), remap.size(), 2).ptr, nullptr);  // above n
  // Offsets past the data, and blocks too short for their tables.
  Bytes bad = {9, 0, 'a', 0x01, 0x80};
  EXPECT_EQ(FindIndexInMemblk(bad.data(), bad.size(), 0).ptr, nullptr);
  Bytes tiny = {0xFF, 0x8F};
  EXPECT_EQ(FindIndexInMemblk(tiny.data(), tiny.size(), 0).ptr, nullptr);
  EXPECT_EQ(FindIndexInMemblk(tiny.data(), 1, 0).ptr, nullptr);

  // Address table: keys $008000 and $018000, values 10 and 20.
  Bytes at = {2, 0, 0x00, 0x80, 0x00, 0x00, 0x80, 0x01, 10, 0, 0, 20, 0, 0};
  at.resize(64, 0xEE);
  EXPECT_EQ(FindAddrInMemblk(at.data(), at.size(), 0x008003), at.data() + 13);
  EXPECT_EQ(FindAddrInMemblk(at.data(), at.size(), 0x018001), at.data() + 21);
  EXPECT_EQ(FindAddrInMemblk(at.data(), at.size(), 0x007FFF), nullptr);
  EXPECT_EQ(FindAddrInMemblk(at.data(), at.size(), 0x018100), nullptr);  // outside the block
  EXPECT_EQ(FindAddrInMemblk(at.data(), 13, 0x008000), nullptr);         // smaller than its table
}

namespace {
Bytes BpsPatch(const Bytes &source, const Bytes &target, bool wrong_target_crc = false) {
  // "hello world" -> "hello there": source read 6, target read "there".
  Bytes p = {'B', 'P', 'S', '1'};
  Num(p, source.size());
  Num(p, target.size());
  Num(p, 0);
  Num(p, ((6 - 1) << 2) | 0);
  Num(p, ((5 - 1) << 2) | 1);
  p.insert(p.end(), target.begin() + 6, target.end());
  U32(p, crc32_compute(source.data(), source.size()));
  U32(p, crc32_compute(target.data(), target.size()) ^ (wrong_target_crc ? 1 : 0));
  U32(p, crc32_compute(p.data(), p.size()));
  return p;
}
}  // namespace

TEST(Utils, BpsPatches) {
  Bytes src(U("hello world"), U("hello world") + 11), tgt(U("hello there"), U("hello there") + 11);
  Bytes patch = BpsPatch(src, tgt);
  size_t n = 0;
  uint8_t *out = ApplyBps(src.data(), src.size(), patch.data(), patch.size(), &n);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Bytes(out, out + n), tgt);
  std::free(out);
  Bytes bad = BpsPatch(src, tgt, true);
  EXPECT_EQ(ApplyBps(src.data(), src.size(), bad.data(), bad.size(), &n), nullptr);
  EXPECT_EQ(ApplyBps(src.data(), src.size() - 1, patch.data(), patch.size(), &n), nullptr);  // other source
  EXPECT_EQ(ApplyBps(src.data(), src.size(), patch.data(), 10, &n), nullptr);
}

TEST(Utils, BpsCopiesReadRelativeToTheirOwnCursors) {
  Bytes src(U("hello world"), U("hello world") + 11), tgt(U("worldworldhe"), U("worldworldhe") + 12);
  Bytes p = {'B', 'P', 'S', '1'};
  Num(p, src.size());
  Num(p, tgt.size());
  Num(p, 2);
  p.push_back('m'), p.push_back('d');  // metadata is skipped
  Num(p, ((5 - 1) << 2) | 2), Num(p, (6 << 1) | 0);   // source copy "world" from +6
  Num(p, ((5 - 1) << 2) | 3), Num(p, 0);              // target copy of what was just written
  Num(p, ((2 - 1) << 2) | 2), Num(p, (11 << 1) | 1);  // source copy from -11: "he"
  U32(p, crc32_compute(src.data(), src.size()));
  U32(p, crc32_compute(tgt.data(), tgt.size()));
  U32(p, crc32_compute(p.data(), p.size()));
  size_t n = 0;
  uint8_t *out = ApplyBps(src.data(), src.size(), p.data(), p.size(), &n);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Bytes(out, out + n), tgt);
  std::free(out);
  // a source copy that would start before the source fails the patch
  Bytes q = {'B', 'P', 'S', '1'};
  Num(q, src.size()), Num(q, 2), Num(q, 0);
  Num(q, ((2 - 1) << 2) | 2), Num(q, (1 << 1) | 1);
  Bytes two(U("hh"), U("hh") + 2);
  U32(q, crc32_compute(src.data(), src.size()));
  U32(q, crc32_compute(two.data(), two.size()));
  U32(q, crc32_compute(q.data(), q.size()));
  EXPECT_EQ(ApplyBps(src.data(), src.size(), q.data(), q.size(), &n), nullptr);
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
