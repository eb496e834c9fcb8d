// The toolkit routines: checksums against published vectors, text helpers, the byte array,
// packed-block look-ups and BPS patches (with their refusals), and the platform helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <SDL3/SDL.h>

#include "host/files/platform.h"
#include "host/files/utils.h"
#include "snes/cart.h"
#include "../launcher/largest_allocation.h"
#include "temp_files.h"

namespace {
using Bytes = std::vector<uint8_t>;
// Gives no length with the pointer, so a caller passes the byte count itself and may leave out the
// terminating zero.
const uint8_t *U(const char *s) { return reinterpret_cast<const uint8_t *>(s); }
// Measured with strlen, so the terminator is left out and a zero byte inside the literal would end
// the copy early.
Bytes B(const char *s) { return Bytes(U(s), U(s) + std::strlen(s)); }
// Appends the low byte first: 0xCBF43926 is stored as 26 39 F4 CB, the byte order of the three
// checksums in a BPS footer.
void U32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}
// Writes seven bits at a time, lowest first, and marks the last byte with 0x80. So 11 becomes the
// single byte 8B, while 200 becomes 48 80: 200 & 0x7F is 0x48, the 1 left over drops to 0, and 0
// is written as the closing 80.
void Num(Bytes &b, uint64_t v) {  // BPS number encoding
  for (;;) {
    uint8_t x = v & 0x7F;
    v >>= 7;
    if (v == 0) {
      b.push_back(0x80 | x);
      return;
    }
    b.push_back(x);
    // A further byte already stands for at least one more 128, so that one is taken off here. 128
    // is therefore 00 80; without the decrement it would come out as 00 81, which decodes to 256.
    v--;
  }
}
// A BPS patch: the header for `source` and a target of `target_size`, the actions, then the
// footer with the checksums of `source`, `target` and the patch.
Bytes Bps(const Bytes &source, size_t target_size, const Bytes &actions, const Bytes &target) {
  // The target itself is not stored, so `actions`, `target_size` and `target` can be made to
  // disagree; the refusal cases below rely on this. The third number is the metadata length, fixed
  // at 0 here.
  Bytes p = B("BPS1");
  Num(p, source.size());
  Num(p, target_size);
  Num(p, 0);
  p.insert(p.end(), actions.begin(), actions.end());
  U32(p, crc32_compute(source.data(), source.size()));
  U32(p, crc32_compute(target.data(), target.size()));
  // Covers everything before it, the two other checksums included, so it has to be computed and
  // added last.
  U32(p, crc32_compute(p.data(), p.size()));
  return p;
}
// Packs the kind into the low two bits and the length less one above them: a target read of 5 is
// (4 << 2) | 1 = 17, written as 91. The length must be at least 1, since 0 would wrap round. Copy
// offsets go in `more` with their sign already in bit 0, and literal bytes in `bytes` end at the
// first zero.
Bytes Action(uint64_t kind, uint64_t length, std::initializer_list<uint64_t> more = {}, const char *bytes = "") {
  Bytes a;
  Num(a, ((length - 1) << 2) | kind);
  for (uint64_t m : more) Num(a, m);
  for (const char *c = bytes; *c; c++) a.push_back(uint8_t(*c));
  return a;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
}  // namespace

// Two CRC-32 routines are held to the same results, first on the standard check string and on
// empty input with a null pointer, then against each other on generated data.
TEST(Utils, ChecksumsMatchPublishedVectors) {
  EXPECT_EQ(crc32_compute(U("123456789"), 9), 0xCBF43926u);
  EXPECT_EQ(crc32(U("123456789"), 9), 0xCBF43926u);
  EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
  EXPECT_EQ(crc32(nullptr, 0), 0u);
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7 + 3);
  // Lengths just below and at 64, plus the extremes 1 and 999, compare the routines on short
  // input, on a whole 64 bytes and on a length with a remainder.
  for (size_t n : {1u, 63u, 64u, 999u}) EXPECT_EQ(crc32(data.data(), n), crc32_compute(data.data(), n)) << n;

  uint8_t d[32];
  sha256_compute(U("abc"), 3, d);
  static const uint8_t kAbc[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                   0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                   0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  EXPECT_EQ(std::memcmp(d, kAbc, 32), 0);
  const char *two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";  // 56 bytes: two blocks
  // 56 bytes leave no room in one 64-byte block for the 0x80 marker and the 8-byte bit length (56
  // + 1 + 8 = 65), so the padding spills into a second block.
  sha256_compute(U(two), std::strlen(two), d);
  // Four leading bytes are enough here, because an error in any step of SHA-256 spreads over the
  // whole digest.
  static const uint8_t kTwo[4] = {0x24, 0x8d, 0x6a, 0x61};
  EXPECT_EQ(std::memcmp(d, kTwo, 4), 0);
}

// The line, word and field inputs are writable arrays, not literals, because the splitting
// routines cut the text in place and hand back pointers into it.
TEST(Utils, TextRoutines) {
  const struct {
    const char *text;
    bool accepted, value;
  } bools[] = {{"0", true, false}, {"1", true, true}, {"OFF", true, false}, {"Yes", true, true},
               {"on", true, true},  {"False", true, false}, {"2", false, false}, {"", false, false}};
  for (auto &c : bools) {
    // Starts as the opposite of the expected value, so a routine that accepts the text but forgets
    // to store the result is caught.
    bool v = !c.value;
    EXPECT_EQ(ParseBool(c.text, &v), c.accepted) << c.text;
    EXPECT_EQ(v, c.accepted ? c.value : !c.value) << c.text;  // nothing stored when refused
    // With no place to store the value, the return value carries it instead: "0" is accepted above
    // but gives false here, the same as a refused text.
    EXPECT_EQ(ParseBool(c.text, nullptr), c.accepted && c.value) << c.text;
  }
  // Blanks next to the equals sign are dropped on both sides, while those before the key and after
  // the value stay, so a caller that wants them gone has to trim them itself.
  char line[] = "  key \t= \t value here  ";
  char *v = SplitKeyValue(line);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(line, "  key");
  EXPECT_STREQ(v, "value here  ");
  char none[] = "no equals";
  EXPECT_EQ(SplitKeyValue(none), nullptr);

  // The newline at the end leaves one more, empty line. A loop therefore has to stop on the null
  // return and not on an empty string, which a blank or comment line may give as well.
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

  // Taking the last field sets the cursor to null, which tells the caller that no delimiter
  // followed it.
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
  // Unlike StringStartsWithNoCase, the prefix has to match in case.
  EXPECT_EQ(SkipPrefix("--scale", "--S"), nullptr);

  // Either kind of slash ends the folder part, and the last one of both kinds counts. The result
  // is allocated, so the caller frees it.
  char *p = ReplaceFilenameWithNewPath("a/b\\c/file.ini", "x.bin");
  EXPECT_STREQ(p, "a/b\\c/x.bin");
  std::free(p);
  p = ReplaceFilenameWithNewPath("file.ini", "x.bin");
  EXPECT_STREQ(p, "x.bin");
  char *slot = nullptr;
  EXPECT_TRUE(StrSet(&slot, "one"));
  // Replaces a value that is already set. The slot must hold a copy of its own, because `p` and
  // `slot` are freed separately below.
  EXPECT_TRUE(StrSet(&slot, p));
  EXPECT_STREQ(slot, "x.bin");
  std::free(p);
  std::free(slot);
}

// Failures have to come back as return values that a caller can handle, with the data it already
// holds left intact.
TEST(Utils, ReadWholeFileAndByteArrayReturnErrors) {
  kvtest::TempDir dir;
  kvtest::WriteText(dir / "f.txt", "hello");
  size_t n = 0;
  uint8_t *b = ReadWholeFile((dir / "f.txt").c_str(), &n);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(n, 5u);
  // One zero byte follows the contents and is not counted in `n`, so the buffer can also be read
  // as a C string.
  EXPECT_EQ(b[5], 0);
  std::free(b);
  EXPECT_EQ(ReadWholeFile((dir / "missing").c_str(), &n), nullptr);
  EXPECT_EQ(ReadWholeFile(dir.path().c_str(), &n), nullptr);  // a folder is refused, the program goes on

  ByteArray a{};
  // Growth takes the larger of the size needed and the old capacity plus half of it plus 8. The
  // second append needs 9 bytes, one more than the 8 available, which forces the next step.
  EXPECT_TRUE(ByteArray_AppendData(&a, U("abc"), 3));
  EXPECT_EQ(a.capacity, 8u);  // max(3, 0 + 0 + 8)
  EXPECT_TRUE(ByteArray_AppendData(&a, U("defghi"), 6));
  EXPECT_EQ(a.capacity, 20u);  // max(9, 8 + 4 + 8)
  EXPECT_EQ(std::memcmp(a.data, "abcdefghi", 9), 0);
  // 9 + SIZE_MAX wraps round to 8, which would seem to fit the capacity of 20; the sum has to be
  // checked for overflow before it is compared.
  EXPECT_FALSE(ByteArray_AppendData(&a, U("x"), SIZE_MAX));  // a length that cannot fit comes back, the array stays
  EXPECT_EQ(a.size, 9u);
  ByteArray_Destroy(&a);
  EXPECT_EQ(a.data, nullptr);
}

// A block ends in a little-endian trailer holding the number of stored offsets and two flags:
// 0x8002 is two u16 offsets, 0x0002 two u32 offsets, and 0xC002 adds a remap table. Two offsets
// make three entries, since the last one needs no end: with ends 2 and 5, "abcdefg" splits into
// "ab", "cde" and "fg". The remap count holds the highest index, so 1 means two entries.
TEST(Utils, PackedBlockLookups) {
  // Three entries with u16 end offsets (2, 5; the last runs to the end of the data).
  Bytes blk = {2, 0, 5, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 0x02, 0x80};
  // The same with u32 offsets.
  Bytes wide = {2, 0, 0, 0, 5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 0x02, 0x00};
  // A remap table of two byte entries (index 0 -> 2, 1 -> 0) before its count and the trailer.
  Bytes remap = {2, 0, 5, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 2, 0, 1, 0, 0x02, 0xC0};
  // The single end offset is 9, but only one byte of data lies between the table and the trailer.
  Bytes bad = {9, 0, 'a', 0x01, 0x80};  // an offset past the data
  Bytes tiny = {0xFF, 0x8F};            // 4095 entries in two bytes
  const struct {
    const char *what;
    const Bytes *block;
    // Passed separately from the vector, so a row can offer less than the vector holds, such as 1
    // byte of `tiny` or 13 of `remap`.
    size_t size, index;
    const char *want;  // null: no entry
  } cases[] = {
      {"first", &blk, blk.size(), 0, "ab"},          {"middle", &blk, blk.size(), 1, "cde"},
      {"last runs to the end", &blk, blk.size(), 2, "fg"}, {"past the count", &blk, blk.size(), 3, nullptr},
      {"u32 offsets", &wide, wide.size(), 1, "cde"}, {"u32 offsets, last", &wide, wide.size(), 2, "fg"},
      {"remapped", &remap, remap.size(), 0, "fg"},   {"remapped to the first", &remap, remap.size(), 1, "ab"},
      {"above the remap table", &remap, remap.size(), 2, nullptr},
      {"offset past the data", &bad, bad.size(), 0, nullptr},
      {"table larger than the block", &tiny, tiny.size(), 0, nullptr},
      {"shorter than its trailer", &tiny, 1, 0, nullptr},
      {"remap table cut off", &remap, 13, 0, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const MemBlk m = FindIndexInMemblk(c.block->data(), c.size, c.index);
    if (!c.want) {
      EXPECT_EQ(m.ptr, nullptr);
      EXPECT_EQ(m.size, 0u);
      continue;
    }
    // Stops the test on a null pointer, from which the string below could not be built.
    ASSERT_NE(m.ptr, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(m.ptr), m.size), c.want);
  }
  EXPECT_EQ(FindIndexInMemblk(nullptr, 10, 0).ptr, nullptr);

  // Address table: keys $008000 and $018000, values 10 and 20.
  Bytes at = {2, 0, 0x00, 0x80, 0x00, 0x00, 0x80, 0x01, 10, 0, 0, 20, 0, 0};
  // The table takes 14 bytes: the count, two 3-byte keys and two 3-byte values. Padding to 64
  // makes offset 21 valid and leaves 276 outside.
  at.resize(64, 0xEE);
  Bytes empty = {0, 0, 1, 2, 3, 4, 5, 6};
  const struct {
    const char *what;
    const Bytes *block;
    size_t size;
    uint32_t address;
    // The value of the last key not above the address, plus the distance from that key: $008003
    // gives 10 + 3 = 13, and $018001 gives 20 + 1 = 21. $018100 gives 20 + 256 = 276, past the 64
    // bytes.
    long want;  // offset into the block, -1 for null
  } addresses[] = {
      {"first key", &at, at.size(), 0x008003, 13},     {"second key", &at, at.size(), 0x018001, 21},
      {"below the first key", &at, at.size(), 0x007FFF, -1},
      {"outside the block", &at, at.size(), 0x018100, -1},
      {"smaller than its table", &at, 13, 0x008000, -1}, {"empty table", &empty, empty.size(), 0x008000, -1},
      {"one byte", &at, 1, 0x008000, -1},
  };
  for (const auto &c : addresses) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FindAddrInMemblk(c.block->data(), c.size, c.address), c.want < 0 ? nullptr : c.block->data() + c.want);
  }
}

TEST(Utils, BpsPatchesApply) {
  // "hello world" -> "hello there": source read 6, target read "there".
  const Bytes src = B("hello world"), there = B("hello there");
  Bytes patch = Bps(src, there.size(), Cat({Action(0, 6), Action(1, 5, {}, "there")}), there);
  size_t n = 0;
  uint8_t *out = ApplyBps(src.data(), src.size(), patch.data(), patch.size(), &n);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Bytes(out, out + n), there);
  std::free(out);
  // Copies read relative to their own cursors; metadata is skipped.
  const Bytes copies = B("worldworldhe");
  // Assembled by hand because Bps() writes no metadata, and here two bytes of it stand between the
  // header and the actions.
  Bytes p = B("BPS1");
  Num(p, src.size());
  Num(p, copies.size());
  Num(p, 2);
  p.push_back('m'), p.push_back('d');
  // An offset has its sign in bit 0 and its distance above that, and moves a cursor that the copy
  // then advances. The first copy goes to 6 and leaves the source cursor at 11, so -11 brings it
  // back to 0. The target cursor is separate and still at 0.
  const Bytes actions = Cat({Action(2, 5, {6 << 1}),          // source copy "world" from +6
                             Action(3, 5, {0}),               // target copy of what was just written
                             Action(2, 2, {(11 << 1) | 1})}); // source copy from -11: "he"
  p.insert(p.end(), actions.begin(), actions.end());
  U32(p, crc32_compute(src.data(), src.size()));
  U32(p, crc32_compute(copies.data(), copies.size()));
  U32(p, crc32_compute(p.data(), p.size()));
  out = ApplyBps(src.data(), src.size(), p.data(), p.size(), &n);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Bytes(out, out + n), copies);
  std::free(out);
}

// Every malformed patch, checksum mismatch and action outside the source, patch or target
// gives null and a target length of 0.
TEST(Utils, BpsPatchesRefuse) {
  const Bytes src = B("hello world"), there = B("hello there");
  const Bytes good = Bps(src, there.size(), Cat({Action(0, 6), Action(1, 5, {}, "there")}), there);
  // The actions still produce "hello there" and the patch checksum is right, so the target
  // checksum is the one thing that can refuse it.
  const Bytes wrong_target = Bps(src, there.size(), Cat({Action(0, 6), Action(1, 5, {}, "there")}), B("hello thera"));
  Bytes wrong_patch = good;
  // Byte 6 is the metadata length, after the magic and two one-byte sizes. It goes from 80 to C0,
  // that is from 0 to 64, while the patch checksum stays as it was.
  wrong_patch[6] ^= 0x40;
  Bytes magic = good;
  magic[3] = '2';
  // The old patch checksum is cut off and a new one added, so that the refusal comes from the
  // magic and not from the checksum.
  magic.resize(magic.size() - 4);
  U32(magic, crc32_compute(magic.data(), magic.size()));
  Bytes long_metadata = B("BPS1");
  Num(long_metadata, src.size());
  Num(long_metadata, 2);
  // Claims 200 bytes of metadata where just the 12-byte footer follows. All three checksums fit
  // their data, so the length itself has to be checked.
  Num(long_metadata, 200);
  U32(long_metadata, crc32_compute(src.data(), src.size()));
  U32(long_metadata, crc32_compute(U("he"), 2));
  U32(long_metadata, crc32_compute(long_metadata.data(), long_metadata.size()));
  const Bytes hh = B("hh");
  // Rows built with Bps() carry a valid patch checksum, so the bounds are what is tested. A source
  // copy of 2 from offset 10 needs bytes 10 and 11 of an 11-byte source. In the cursor row the
  // first copy leaves the cursor at 2, and adding INT64_MAX to that would overflow a signed 64-bit
  // number.
  const struct {
    const char *what;
    Bytes patch;
    size_t source_length;
  } cases[] = {
      {"target checksum", wrong_target, src.size()},
      {"patch checksum", wrong_patch, src.size()},
      {"magic", magic, src.size()},
      {"another source", good, src.size() - 1},
      {"cut short", Bytes(good.begin(), good.begin() + 10), src.size()},
      {"metadata past the patch", long_metadata, src.size()},
      {"source copy before the source", Bps(src, 2, Action(2, 2, {(1 << 1) | 1}), hh), src.size()},
      {"source copy past the source", Bps(src, 2, Action(2, 2, {10 << 1}), hh), src.size()},
      {"target copy of bytes not yet written", Bps(src, 2, Action(3, 2, {0}), hh), src.size()},
      {"target read past the patch", Bps(src, 12, Action(1, 12, {}, "there"), there), src.size()},
      {"action past the target", Bps(src, 11, Action(0, 12), there), src.size()},
      {"target shorter than its size", Bps(src, 12, Action(0, 11), src), src.size()},
      // A source cursor moved by the largest distance after a copy has moved it on.
      {"cursor move past any file", Bps(src, 4, Cat({Action(2, 2, {0}), Action(2, 2, {uint64_t(INT64_MAX) << 1})}), B("hehe")),
       src.size()},
      // One byte, then a copy of it filling a target of 2 GiB.
      {"target beyond the largest cartridge",
       Bps(src, size_t{1} << 31, Cat({Action(1, 1, {}, "h"), Action(3, (uint64_t{1} << 31) - 1, {0})}), hh), src.size()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // 99 is a value no row may leave behind: a refusal has to write 0 to the length.
    size_t n = 99, largest = 0;
    uint8_t *out = nullptr;
    const bool watched = launcher_test::LargestAllocation(
        [&] { out = ApplyBps(src.data(), c.source_length, c.patch.data(), c.patch.size(), &n); }, &largest);
    EXPECT_EQ(out, nullptr);
    std::free(out);
    EXPECT_EQ(n, 0u);
    if (watched) {
      // The 2 GiB row claims a huge target with a few bytes of patch, so the size has to be
      // refused before memory is requested for it. Checked just when the allocations could be
      // watched.
      EXPECT_LE(largest, size_t{CART_MAX_ROM_SIZE});
    }
  }
  EXPECT_EQ(ApplyBps(nullptr, 4, good.data(), good.size(), nullptr), nullptr);
}

TEST(Platform, OnlyTheRomPathAndFileOptionValuesArePaths) {
  std::vector<std::string> args = {"prog", "--scale", "3", "--video-config", "v.ini", "game.sfc",
                                   "--load-state", "s.bin", "--aspect", "16:9", "--input", "1:2:3", "-x"};
  // The pointers lead into the strings of `args`, which must neither change nor go away while
  // `argv` is in use.
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  // One entry for each argument, in order. "3", "16:9" and "1:2:3" follow an option without being
  // paths, while "game.sfc" is a path without an option before it.
  const bool want[] = {false, false, false, false, true, true, false, true, false, false, false, false, false};
  for (size_t i = 0; i < args.size(); i++)
    EXPECT_EQ(KvArgumentIsPath(int(argv.size()), argv.data(), int(i)), want[i]) << args[i];
  EXPECT_TRUE(KvMacPreparePaths(int(argv.size()), argv.data()));  // outside a bundle: nothing changes
  EXPECT_STREQ(argv[5], "game.sfc");
  EXPECT_EQ(kKvIconRgba[3], 255);
}

TEST(Platform, AudioThatCannotStartLeavesTheProgramSilent) {
  // Both variables have to be set before SDL starts, as it picks its drivers then. The dummy video
  // driver needs no display, so audio is the part that fails.
  kvtest::ScopedEnv video("SDL_VIDEO_DRIVER", "dummy");
  kvtest::ScopedEnv audio("SDL_AUDIO_DRIVER", "no-such-driver");
  bool audio_ok = true;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(KvSdlInitVideoAndAudio(true, &audio_ok));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(audio_ok);
  // Matched in two pieces, because the reason between the brackets is SDL's own text.
  EXPECT_NE(err.find("audio: cannot start ("), std::string::npos) << err;
  EXPECT_NE(err.find("); running silent\n"), std::string::npos);
  // Shuts down what the call above started, so that a later test in the same process begins with
  // SDL stopped.
  SDL_Quit();
}
