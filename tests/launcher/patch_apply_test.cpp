// IPS, IPS32 and BPS appliers against patches built here, with zlib's CRC-32 as the
// independent check of every BPS footer and output.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_patch.h"
#include "launcher/launcher_model.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t ZCrc(const Bytes &b) { return uint32_t(crc32(0L, b.data(), uInt(b.size()))); }

void Put(Bytes &b, const std::string &s) { b.insert(b.end(), s.begin(), s.end()); }
void PutBe(Bytes &b, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
void PutLe32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

Bytes Source(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + 3);
  return b;
}

struct Result {
  int ok = 0;
  Bytes out;
};

template <typename Fn>
Result Apply(Fn fn, const Bytes &src, const Bytes &patch) {
  uint8_t *data = nullptr;
  size_t size = 0;
  Result r;
  r.ok = fn(src.empty() ? nullptr : src.data(), src.size(), patch.data(), patch.size(), &data, &size);
  if (r.ok) {
    r.out.assign(data, data + size);
    std::free(data);
  } else {
    EXPECT_EQ(data, nullptr);
  }
  return r;
}

// IPS builder.
struct Ips {
  bool wide = false;
  Bytes b;
  explicit Ips(bool ips32 = false) : wide(ips32) { Put(b, ips32 ? "IPS32" : "PATCH"); }
  Ips &Rec(uint64_t off, const Bytes &data) {
    PutBe(b, off, wide ? 4 : 3);
    PutBe(b, data.size(), 2);
    b.insert(b.end(), data.begin(), data.end());
    return *this;
  }
  Ips &Rle(uint64_t off, uint16_t count, uint8_t fill) {
    PutBe(b, off, wide ? 4 : 3);
    PutBe(b, 0, 2);
    PutBe(b, count, 2);
    b.push_back(fill);
    return *this;
  }
  Bytes End() {
    Bytes r = b;
    Put(r, wide ? "EEOF" : "EOF");
    return r;
  }
};

// BPS builder: numbers in the format's variable-length encoding, footer from zlib.
void PutNum(Bytes &b, uint64_t x) {
  for (;;) {
    uint8_t v = x & 0x7F;
    x >>= 7;
    if (x == 0) {
      b.push_back(0x80 | v);
      break;
    }
    b.push_back(v);
    --x;
  }
}

struct Bps {
  Bytes b;
  Bps(uint64_t src_size, uint64_t tgt_size, const std::string &meta = "") {
    Put(b, "BPS1");
    PutNum(b, src_size);
    PutNum(b, tgt_size);
    PutNum(b, meta.size());
    Put(b, meta);
  }
  Bps &SourceRead(uint64_t len) {
    PutNum(b, ((len - 1) << 2) | 0);
    return *this;
  }
  Bps &TargetRead(const Bytes &data) {
    PutNum(b, ((data.size() - 1) << 2) | 1);
    b.insert(b.end(), data.begin(), data.end());
    return *this;
  }
  Bps &Copy(int action, uint64_t len, int64_t rel) {
    PutNum(b, ((len - 1) << 2) | uint64_t(action));
    PutNum(b, (uint64_t(rel < 0 ? -rel : rel) << 1) | (rel < 0 ? 1 : 0));
    return *this;
  }
  Bytes Finish(const Bytes &src, const Bytes &tgt) const {
    Bytes r = b;
    PutLe32(r, ZCrc(src));
    PutLe32(r, ZCrc(tgt));
    PutLe32(r, ZCrc(r));
    return r;
  }
};

TEST(PatchDigest, MatchesZlibAndPublishedVectors) {
  for (size_t n : {0u, 1u, 3u, 55u, 56u, 63u, 64u, 65u, 1000u}) {
    Bytes b = Source(n);
    EXPECT_EQ(virerura_crc32_compute(b.data(), b.size()), ZCrc(b)) << n;
  }
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(virerura_crc32_compute(abc, 3), 0x352441C2u);
  struct {
    std::string in;
    const char *sha1;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto &c : cases) {
    char hex[41];
    uint8_t digest[20];
    virerura_sha1_compute(reinterpret_cast<const uint8_t *>(c.in.data()), c.in.size(), digest);
    virerura_sha1_hex(digest, hex);
    EXPECT_STREQ(hex, c.sha1) << c.in.size();
  }
}

TEST(PatchIps, DetectFormat) {
  struct {
    std::string data;
    int kind;
  } cases[] = {{"PATCHx", 1}, {"IPS32x", 2}, {"BPS1", 3}, {"BPS1xxxx", 3}, {"PATC", 0}, {"PATCH", 1},
               {"IPS3", 0},   {"XXXXXX", 0}, {"", 0}};
  for (const auto &c : cases)
    EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t *>(c.data.data()), c.data.size()), c.kind) << c.data;
  EXPECT_EQ(ips_detect_format(nullptr, 8), 0);
}

TEST(PatchIps, EmptyPatchCopiesSource) {
  Bytes src = Source(1024);
  Result r = Apply(ips_apply, src, Ips().End());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.out, src);
}

TEST(PatchIps, RecordsGrowAndZeroFill) {
  Bytes src = Source(1024);
  // A record far beyond the end: zeros between the old end and the record.
  Result r = Apply(ips_apply, src, Ips().Rec(0x200000, {0xAA, 0xBB}).End());
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.out.size(), 0x200002u);
  EXPECT_TRUE(std::equal(src.begin(), src.end(), r.out.begin()));
  for (size_t i = 1024; i < 0x200000; i += 4093) ASSERT_EQ(r.out[i], 0) << i;
  EXPECT_EQ(r.out[0x200000], 0xAA);
  EXPECT_EQ(r.out[0x200001], 0xBB);

  // An in-place record and a run-length record overwrite only their bytes.
  r = Apply(ips_apply, src, Ips().Rec(10, {1, 2, 3}).Rle(100, 5, 0xEE).End());
  ASSERT_TRUE(r.ok);
  Bytes want = src;
  want[10] = 1, want[11] = 2, want[12] = 3;
  for (int i = 0; i < 5; ++i) want[100 + i] = 0xEE;
  EXPECT_EQ(r.out, want);

  // A run of count 0 beyond the end still extends the output to its offset.
  r = Apply(ips_apply, src, Ips().Rle(3000, 0, 0x55).End());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.out.size(), 3000u);
  EXPECT_EQ(r.out[2999], 0);

  // Records apply in the patch's order: a later one overwrites an earlier one where they
  // meet, also past the source's end, and a record below the far end fills no gap.
  r = Apply(ips_apply, src, Ips().Rec(2000, {1, 2, 3}).Rle(1999, 3, 7).Rec(1500, {4}).Rec(2001, {5, 6}).End());
  ASSERT_TRUE(r.ok);
  want = src;
  want.resize(2003, 0);
  want[1500] = 4, want[1999] = 7, want[2000] = 7, want[2001] = 5, want[2002] = 6;
  EXPECT_EQ(r.out, want);

  // An empty source starts from an empty image.
  r = Apply(ips_apply, Bytes(), Ips().Rec(5000, {9}).End());
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.out.size(), 5001u);
  EXPECT_EQ(r.out[5000], 9);
  EXPECT_EQ(r.out[0], 0);
}

TEST(PatchIps, TerminatorAndTrailingBytes) {
  Bytes src = Source(64);
  Bytes body = Ips().Rec(0, {0x11}).b;
  Bytes want = src;
  want[0] = 0x11;

  // Bytes after the terminator (such as a truncation size) are ignored.
  Bytes p = Ips().Rec(0, {0x11}).End();
  PutBe(p, 16, 3);
  Result r = Apply(ips_apply, src, p);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.out, want);

  struct {
    size_t stray;
    bool ok;
  } cases[] = {{0, true}, {1, true}, {2, true}, {3, false}, {4, false}};
  for (const auto &c : cases) {
    Bytes q = body;
    q.insert(q.end(), c.stray, 0x01);
    r = Apply(ips_apply, src, q);
    EXPECT_EQ(bool(r.ok), c.ok) << c.stray;
    if (c.ok) {
      EXPECT_EQ(r.out, want);
    }
  }
}

TEST(PatchIps, Ips32UsesWideOffsetsAndEeof) {
  Bytes src = Source(256);
  Result r = Apply(ips_apply, src, Ips(true).Rec(0x1000, {7, 8}).Rle(4, 2, 0x99).End());
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.out.size(), 0x1002u);
  EXPECT_EQ(r.out[0x1000], 7);
  EXPECT_EQ(r.out[4], 0x99);
  EXPECT_EQ(r.out[5], 0x99);
  // "EOF" is not the IPS32 terminator: followed by one more byte it is read as the
  // offset of a record that has no size.
  Bytes p = Ips(true).Rec(0, {1}).b;
  Put(p, "EOF");
  p.push_back(0);
  EXPECT_FALSE(Apply(ips_apply, src, p).ok);
}

TEST(PatchIps, MalformedAndOversizedPatchesFail) {
  Bytes src = Source(64);
  struct {
    const char *what;
    Bytes patch;
  } cases[] = {
      {"4-byte PATC", Bytes{'P', 'A', 'T', 'C'}},
      {"unknown header", Bytes{'P', 'A', 'T', 'C', 'X', 'E', 'O', 'F'}},
      {"header only", Bytes{'P', 'A', 'T', 'C', 'H'}},
      {"header and 2 bytes", Bytes{'P', 'A', 'T', 'C', 'H', 'E', 'O'}},
      {"truncated data", [] {
         Bytes b = Ips().Rec(0, {1, 2, 3, 4}).b;
         b.resize(b.size() - 2);
         return b;
       }()},
      {"truncated run", [] {
         Bytes b = Ips().Rle(0, 4, 1).b;
         b.pop_back();
         return b;
       }()},
      {"IPS32 beyond the output cap", Ips(true).Rec(uint64_t(LAUNCHER_PATCH_MAX_OUTPUT), {1}).End()},
      {"IPS32 run up to 4 GiB", Ips(true).Rle(0xFFFFFFFFu, 0xFFFF, 1).End()},
  };
  for (const auto &c : cases) EXPECT_FALSE(Apply(ips_apply, src, c.patch).ok) << c.what;

  uint8_t *out = nullptr;
  size_t size = 0;
  Bytes p = Ips().End();
  EXPECT_EQ(ips_apply(src.data(), src.size(), p.data(), p.size(), nullptr, &size), 0);
  EXPECT_EQ(ips_apply(src.data(), src.size(), p.data(), p.size(), &out, nullptr), 0);
  EXPECT_EQ(ips_apply(nullptr, 5, p.data(), p.size(), &out, &size), 0);
  EXPECT_EQ(ips_apply(src.data(), src.size(), nullptr, 0, &out, &size), 0);
  // The largest offset a 3-byte IPS record can name stays under the cap and works.
  Result r = Apply(ips_apply, src, Ips().Rec(0xFFFFFF, {1}).End());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.out.size(), 0x1000000u);
}

// A target that uses all four actions, including a target copy that repeats the
// byte just written and a source copy that moves backwards.
struct BpsCase {
  Bytes src = Source(300);
  Bytes tgt;
  Bytes patch;
  BpsCase() {
    // 0..99 source read; "XYZ" target read; 8 bytes repeating 'Z' (a target copy
    // one behind the output); 20 bytes source copy from 200; 10 bytes source copy
    // going back to 50.
    tgt.assign(src.begin(), src.begin() + 100);
    tgt.insert(tgt.end(), {'X', 'Y', 'Z'});
    for (int i = 0; i < 8; ++i) tgt.push_back('Z');
    tgt.insert(tgt.end(), src.begin() + 200, src.begin() + 220);
    tgt.insert(tgt.end(), src.begin() + 50, src.begin() + 60);
    Bps p(300, tgt.size());
    p.SourceRead(100).TargetRead({'X', 'Y', 'Z'});
    p.Copy(3, 8, 102);    // target offset 0 -> 102 (the 'Z'), overlapping
    p.Copy(2, 20, 200);   // source offset 0 -> 200, ends at 220
    p.Copy(2, 10, -170);  // 220 -> 50
    patch = p.Finish(src, tgt);
  }
};

TEST(PatchBps, AppliesEveryActionAndChecksCrcs) {
  BpsCase c;
  Result r = Apply(bps_apply, c.src, c.patch);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.out, c.tgt);
  EXPECT_EQ(ZCrc(r.out), ZCrc(c.tgt));
  // rom_patch_apply picks BPS by its header.
  r = Apply(rom_patch_apply, c.src, c.patch);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.out, c.tgt);
  // ... and IPS for anything else.
  r = Apply(rom_patch_apply, c.src, Ips().Rec(0, {0x42}).End());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.out[0], 0x42);
}

TEST(PatchBps, ZeroLengthTargetAndMetadata) {
  Bytes src = Source(10);
  Bps p(10, 0, "some metadata");
  Result r = Apply(bps_apply, src, p.Finish(src, Bytes()));
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.out.empty());
}

TEST(PatchBps, RejectsMismatchesAndMalformedPatches) {
  BpsCase c;
  auto with_footer = [&](Bytes body, const Bytes &src, const Bytes &tgt) {
    Bps p(0, 0);
    p.b = std::move(body);
    return p.Finish(src, tgt);
  };
  const Bytes body(c.patch.begin(), c.patch.end() - 12);

  Bytes other_src = c.src;
  other_src[5] ^= 1;
  Bytes longer_src = c.src;
  longer_src.push_back(0);
  Bytes bad_patch_crc = c.patch;
  bad_patch_crc.back() ^= 0xFF;
  Bytes trailing = body;
  trailing.push_back(0x80);

  EXPECT_FALSE(Apply(bps_apply, other_src, c.patch).ok) << "wrong source CRC";
  EXPECT_FALSE(Apply(bps_apply, longer_src, with_footer(body, longer_src, c.tgt)).ok) << "size differs";
  EXPECT_FALSE(Apply(bps_apply, c.src, bad_patch_crc).ok) << "patch CRC";
  Bytes wrong_tgt = c.tgt;
  wrong_tgt[0] ^= 1;
  EXPECT_FALSE(Apply(bps_apply, c.src, with_footer(body, c.src, wrong_tgt)).ok) << "target CRC";
  EXPECT_FALSE(Apply(bps_apply, c.src, with_footer(trailing, c.src, c.tgt)).ok) << "bytes before the footer";
  EXPECT_FALSE(Apply(bps_apply, c.src, Bytes{'B', 'P', 'S', '1'}).ok) << "4-byte BPS1";

  Bytes src = Source(16);
  struct {
    const char *what;
    Bps patch;
    Bytes tgt;
  } cases[] = {
      {"target copy ahead of output", Bps(16, 4).Copy(3, 4, 0), Bytes(4, 0)},
      {"source copy before start", Bps(16, 4).Copy(2, 4, -1), Bytes(4, 0)},
      {"source copy past end", Bps(16, 4).Copy(2, 4, 14), Bytes(4, 0)},
      {"source read past source", Bps(16, 20).SourceRead(20), Bytes(20, 0)},
      {"action longer than target", Bps(16, 4).SourceRead(8), Bytes(4, 0)},
      {"target read past footer", Bps(16, 40).TargetRead(Bytes(2, 1)), Bytes(40, 0)},
      {"target above the output cap", Bps(16, uint64_t(LAUNCHER_PATCH_MAX_OUTPUT) + 1), Bytes()},
      {"metadata past footer", Bps(16, 0), Bytes()},
  };
  cases[7].patch.b.pop_back();
  PutNum(cases[7].patch.b, 100000);  // metadata size far beyond the patch
  for (auto &k : cases) EXPECT_FALSE(Apply(bps_apply, src, k.patch.Finish(src, k.tgt)).ok) << k.what;

  // Numbers that overflow 64 bits fail.
  Bytes huge{'B', 'P', 'S', '1'};
  for (int i = 0; i < 11; ++i) huge.push_back(0x7F);
  huge.push_back(0x80);
  EXPECT_FALSE(Apply(bps_apply, Bytes(), with_footer(huge, Bytes(), Bytes())).ok);
}

// Every truncation and every single-byte change of valid patches: no crash, no leak,
// and a BPS patch never passes its CRC checks.
TEST(PatchAll, TruncationsAndByteFlipsAreSafe) {
  BpsCase c;
  Bytes ips = Ips().Rec(10, {1, 2, 3}).Rle(2000, 40, 7).Rec(0x300, Bytes(50, 4)).End();
  for (size_t n = 0; n < c.patch.size(); ++n) {
    Bytes p(c.patch.begin(), c.patch.begin() + n);
    EXPECT_FALSE(Apply(rom_patch_apply, c.src, p).ok) << n;
  }
  for (size_t n = 0; n <= ips.size(); ++n) Apply(rom_patch_apply, c.src, Bytes(ips.begin(), ips.begin() + n));
  for (size_t i = 0; i < c.patch.size(); ++i) {
    Bytes p = c.patch;
    p[i] ^= 0x5A;
    EXPECT_FALSE(Apply(rom_patch_apply, c.src, p).ok) << i;
  }
  for (size_t i = 0; i < ips.size(); ++i) {
    Bytes p = ips;
    p[i] ^= 0xFF;
    Apply(rom_patch_apply, c.src, p);
  }
}

}  // namespace
