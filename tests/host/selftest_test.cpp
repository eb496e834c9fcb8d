// Map-generator self-test modes: run through the program's entry before any machine exists,
// on a gold capture made from the generator itself.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/shell/selftest.h"
#include "host/startup.h"
#include "mapgen/mapgen.h"
#include "temp_files.h"

namespace {

struct Out {
  int status;
  std::string err;
};

// Runs the program's entry without arguments, so the KV_MAPGEN_ variables alone choose the mode,
// and returns the exit status with what was written to stderr.
Out RunMain() {
  char prog[] = "vedevavazid";
  char *argv[] = {prog, nullptr};
  testing::internal::CaptureStderr();
  int status = kv_host_main(1, argv);
  return Out{status, testing::internal::GetCapturedStderr()};
}

// A work-RAM capture whose map at $7F:0200 is the generator's own output for (A, carry).
std::vector<uint8_t> GoldCapture(uint16_t a, unsigned carry, size_t size) {
  auto map = std::make_unique<KvMapgenMap>();
  KvMapgenPrng prng{};
  kv_mapgen_seed(&prng, a, 3, 0, 0, 0, carry);
  kv_mapgen_generate(&prng, map.get());
  // Work RAM starts at $7E:0000, so $7F:0200 lies 0x10200 bytes in. The 12000 little-endian 16-bit
  // cells end at 66048 + 24000 = 90048, the smallest size that holds the whole map.
  std::vector<uint8_t> wram(0x20000, 0);
  for (int i = 0; i < 12000; i++) {
    wram[0x10200 + 2 * i] = uint8_t(map->cells[i]);
    wram[0x10201 + 2 * i] = uint8_t(map->cells[i] >> 8 | 0xFC);  // high bits are masked off
  }
  // The cut comes last, so a smaller size keeps the start of the capture: 90048 still has the full
  // map, 90047 loses its last byte.
  wram.resize(size);
  return wram;
}

// Gives each test its own working directory and clears the variables that steer the self-test, so
// the caller's environment cannot pick another mode. cd_ is declared after dir_ and is therefore
// destroyed first, while the directory still exists.
class SelfTest : public ::testing::Test {
 protected:
  kvtest::TempDir dir_;
  kvtest::ScopedChdir cd_{dir_.path()};
  kvtest::ScopedEnv sweep_{"KV_MAPGEN_SWEEP", std::nullopt};
  kvtest::ScopedEnv gold_{"KV_MAPGEN_GOLD", std::nullopt};
  kvtest::ScopedEnv self_{"KV_MAPGEN_SELFTEST", std::nullopt};
  kvtest::ScopedEnv large_{"KV_MAPGEN_LARGE", std::nullopt};
  kvtest::ScopedEnv repeat_{"KV_MAPGEN_REPEAT", std::nullopt};
  kvtest::ScopedEnv out_{"KV_MAPGEN_OUT", std::nullopt};
  kvtest::ScopedEnv snap_{"KV_MAPGEN_SNAP_AT", std::nullopt};
  kvtest::ScopedEnv a_{"KV_MAPGEN_A", std::nullopt};
};

}  // namespace

TEST_F(SelfTest, SingleSelfTestStatisticsAndOutput) {
  // Stays set for the whole test, while the variables in each inner block end with that block.
  kvtest::ScopedEnv v("KV_MAPGEN_SELFTEST", "3");
  {
    kvtest::ScopedEnv r("KV_MAPGEN_REPEAT", "0");  // nothing generated: a cleared map
    Out o = RunMain();
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.err.find("[selftest] idx=3 nonzero=0  0:12000 1:0 2:0 3:0 20:0 21:0 24:0 27:0\n"), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("[selftest] prng_steps=0 "), std::string::npos);
    EXPECT_NE(o.err.find("[phase] centre f380 "), std::string::npos);
  }
  {
    kvtest::ScopedEnv l("KV_MAPGEN_LARGE", "7");  // any other value: 240 x 200
    kvtest::ScopedEnv o("KV_MAPGEN_OUT", "map.bin");
    Out out = RunMain();
    EXPECT_EQ(out.status, 0) << out.err;
    // 240 x 200 = 48000 cells of two bytes each.
    EXPECT_EQ(kvtest::ReadBytes(dir_ / "map.bin").size(), 96000u);
  }
  {
    kvtest::ScopedEnv o("KV_MAPGEN_OUT", dir_.path());  // a folder cannot be written: reported
    Out out = RunMain();
    EXPECT_EQ(out.status, 1);
    EXPECT_NE(out.err.find("[selftest] cannot write "), std::string::npos);
  }
  {
    kvtest::ScopedEnv a("KV_MAPGEN_A", "0x0005");
    kvtest::ScopedEnv o("KV_MAPGEN_OUT", "native.bin");
    Out out = RunMain();
    EXPECT_EQ(out.status, 0);
    std::vector<uint8_t> got = kvtest::ReadBytes(dir_ / "native.bin");
    // Seeded with the same A = 5 and index 3 as the run above, with no carry. The loop compares
    // the low bytes alone, because GoldCapture forces bits in the high ones.
    std::vector<uint8_t> gold = GoldCapture(5, 0, 0x20000);
    ASSERT_EQ(got.size(), 24000u);
    for (int i = 0; i < 12000; i++) ASSERT_EQ(got[2 * i], gold[0x10200 + 2 * i]) << i;
  }
}

// The self-test's numbers: a value that is not one whole number in range keeps the default
// with one "ignored" line.
TEST_F(SelfTest, NumbersAreReadStrictly) {
  // shown must appear on stderr, absent must not when it is given, and complaint tells whether the
  // "ignored" line is expected.
  struct Case {
    const char *name, *value, *shown, *absent;
    bool complaint;
  };
  // 0x10203 is 66051 in decimal. A trailing character spoils the whole value: "3x" gives index 0,
  // not 3, and "5 " leaves the default 12000 cells. 0x10000 is one more than 16 bits can hold.
  const Case cases[] = {
      {"KV_MAPGEN_SELFTEST", "0x10203", "[selftest] idx=66051 ", nullptr, false},
      {"KV_MAPGEN_SELFTEST", "3x", "[selftest] idx=0 ", nullptr, true},
      {"KV_MAPGEN_LARGE", "7", " 0:48000 ", nullptr, false},
      {"KV_MAPGEN_LARGE", "5 ", " 0:12000 ", nullptr, true},
      {"KV_MAPGEN_REPEAT", "1e3", "[selftest] idx=3 ", "nonzero=0 ", true},  // the default: once
      {"KV_MAPGEN_A", "0x10000", "[selftest] idx=3 ", nullptr, true},
      {"KV_MAPGEN_SNAP_AT", "-1", "[selftest] idx=3 ", nullptr, true},
  };
  // A row that names one of these two variables replaces it for its own iteration. Repeat 0 keeps
  // the runs from generating; the 1e3 row falls back to one generation, which is why "nonzero=0 "
  // must be absent there.
  kvtest::ScopedEnv v("KV_MAPGEN_SELFTEST", "3");
  kvtest::ScopedEnv r("KV_MAPGEN_REPEAT", "0");
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << "=" << c.value);
    kvtest::ScopedEnv e(c.name, c.value);
    testing::internal::CaptureStderr();
    EXPECT_EQ(KvMapgenSelfTest(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.shown), std::string::npos) << err;
    if (c.absent) {
      EXPECT_EQ(err.find(c.absent), std::string::npos) << err;
    }
    // Comparing two booleans also catches a row that complains about a good value.
    EXPECT_EQ(err.find(std::string(c.name) + ": ignored") != std::string::npos, c.complaint) << err;
  }
}

TEST_F(SelfTest, SweepRefusesMissingAndShortGoldFiles) {
  kvtest::ScopedEnv s("KV_MAPGEN_SWEEP", "1");
  {
    kvtest::ScopedEnv g("KV_MAPGEN_GOLD", "none.bin");
    Out o = RunMain();
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "[sweep] cannot open none.bin\n");
  }
  // One byte short of the map's end at 90048, so the sweep must refuse it before comparing cells.
  kvtest::WriteBytes(dir_ / "short.bin", GoldCapture(1, 0, 90047));
  kvtest::ScopedEnv g("KV_MAPGEN_GOLD", "short.bin");
  Out o = RunMain();
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "[sweep] short.bin is too small (90047 bytes)\n");
}

TEST_F(SelfTest, SweepRangeFindsTheSeedOfTheGoldMap) {
  std::vector<uint8_t> wram = GoldCapture(7, 1, 0x20000);
  std::vector<uint16_t> gold(12000);
  // Joins the two bytes and keeps ten bits, which removes the 0xFC that GoldCapture put into the
  // high byte.
  for (int i = 0; i < 12000; i++) gold[i] = uint16_t((wram[0x10200 + 2 * i] | wram[0x10201 + 2 * i] << 8) & 0x3FF);
  KvSweepResult best[4] = {};
  uint64_t sum = KvMapgenSweepRange(gold.data(), 3, 0, 0, 0, 0, 1, 0, 9, best);
  // The score counts matching cells, so 12000 is a perfect match. The runner-up must stay below
  // it, or the seed would not be the single answer in this range.
  EXPECT_EQ(best[0].score, 12000u);
  EXPECT_EQ(best[0].carry, 1u);
  EXPECT_EQ(best[0].a, 7u);
  EXPECT_LT(best[1].score, 12000u);
  EXPECT_GT(sum, 12000u);
}

TEST_F(SelfTest, SweepAcceptsAGoldFileOfTheSmallestSize) {
  kvtest::WriteBytes(dir_ / "gold.bin", GoldCapture(0x0002, 1, 90048));
  kvtest::ScopedEnv g("KV_MAPGEN_GOLD", "gold.bin");
  testing::internal::CaptureStderr();
  // The argument is the last A tried: 0 to 3 under both carries makes the 8 runs of the mean line,
  // and the gold seed A = 2 with carry 1 is among them.
  int status = KvMapgenSweepSeeds(3);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 0);
  EXPECT_NE(err.find("[sweep] carry=0 done, best so far "), std::string::npos) << err;
  EXPECT_NE(err.find("[sweep] carry=1 done, best so far 12000 (100.0%)\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[sweep] mean match over 8 runs: "), std::string::npos);
  EXPECT_NE(err.find("[sweep] #1 carry=1 A=0002  12000/12000 = 100.0%\n"), std::string::npos) << err;
}
