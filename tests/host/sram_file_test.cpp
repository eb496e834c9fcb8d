/*
 * Exercises the battery save through the KvSram functions, which remember one open save between
 * calls: KvSram_Open ties a RAM buffer to a file, KvSram_Tick stands for one frame and writes once
 * the RAM has gone quiet, and KvSram_Flush writes without that wait. A save is the RAM image,
 * optionally followed by a trailer and a payload; small helpers build such files by hand for
 * comparison. The fixture's tests play the game's part by changing the RAM between ticks, then
 * check the file, its backups and the captured messages. The last two tests cover the test city's
 * swap of RAM and the choice of the file name.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "host/files/rom_identity.h"
#include "host/files/sram_file.h"
#include "temp_files.h"

namespace {

using kvtest::Exists;
using kvtest::ReadBytes;
using kvtest::WriteBytes;

// The expected message for damaged files spells this size out as 2048, so the two have to change
// together.
constexpr uint32_t kSize = 2048;

// The left operand is taken by value, so image and good keep their own bytes while the
// damaged-file table is built from them.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Byte i is seed + 13 * i modulo 256: seed 1 gives 1, 14, 27 and so on. Two different seeds differ
// at each position, so a comparison can't pass on a partly loaded buffer.
std::vector<uint8_t> Pattern(uint8_t seed, size_t n = kSize) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(seed + i * 13);
  return v;
}

// Builds the 24 bytes between image and payload: seven letters and the version byte 1, the payload
// length at offset 8, a zero reserved word at 12 and the FNV-1a digest of the payload at 16.
// Numbers are stored low byte first, so a length of 300 becomes 2C 01 00 00.
std::vector<uint8_t> Trailer(const std::vector<uint8_t> &payload) {
  std::vector<uint8_t> t = {'K', 'V', 'E', 'X', 'T', 'R', 'A', 1};
  uint32_t n = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; i++) t.push_back(static_cast<uint8_t>(n >> (8 * i)));
  for (int i = 0; i < 4; i++) t.push_back(0);
  uint64_t h = KvFnv1a64(payload.data(), payload.size());
  for (int i = 0; i < 8; i++) t.push_back(static_cast<uint8_t>(h >> (8 * i)));
  return t;
}

// An empty payload yields the bare image without a trailer, which is the plain save format. With
// 300 payload bytes the file is 2048 + 24 + 300 = 2372 bytes long.
std::vector<uint8_t> Bundle(const std::vector<uint8_t> &image, const std::vector<uint8_t> &payload) {
  std::vector<uint8_t> f = image;
  if (payload.empty()) return f;
  auto t = Trailer(payload);
  f.insert(f.end(), t.begin(), t.end());
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

class SramTest : public ::testing::Test {
 protected:
  // Closing after each test keeps the open save, which is global, from carrying over into the next
  // one. TearDown runs while ram_ still exists.
  void TearDown() override { KvSram_Close(); }

  // Uses path_ and ram_ as they stand at the call, so a test sets them first. log_ is replaced,
  // not extended.
  bool Open() {
    testing::internal::CaptureStderr();
    bool ok = KvSram_Open(ram_.data(), kSize, path_.c_str());
    log_ = testing::internal::GetCapturedStderr();
    return ok;
  }
  // Ticks n frames, capturing what they print into log_.
  void Tick(int n = 1) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < n; i++) KvSram_Tick();
    log_ = testing::internal::GetCapturedStderr();
  }

  // Members are initialised in declaration order, and path_ is built from dir_, so dir_ has to
  // stay above it.
  kvtest::TempDir dir_;
  std::string path_ = dir_ / "vedevavazid-us.srm";
  std::vector<uint8_t> ram_ = Pattern(0xA0);  // the cartridge's power-on RAM
  std::string log_;
};

TEST_F(SramTest, ExactLengthLoadsAndIsBackedUp) {
  WriteBytes(path_, Pattern(1));
  ASSERT_TRUE(Open());
  EXPECT_EQ(log_, "sram: loaded " + path_ + "\n");
  EXPECT_EQ(ram_, Pattern(1));
  EXPECT_EQ(ReadBytes(path_ + ".bak"), Pattern(1));
  // Starts at 99 so that the 0 checked below must have been written by KvSram_Extra.
  uint32_t len = 99;
  EXPECT_EQ(KvSram_Extra(&len), nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_TRUE(KvSram_Stored());
}

// The backup is written only when it differs from the loaded file, and the backup it
// replaces is kept as ".bak2": one start with game-damaged (valid-length) battery RAM no
// longer destroys the only good copy.
TEST_F(SramTest, BackupRotatesOnlyWhenTheLoadDiffers) {
  const std::string bak = path_ + ".bak", bak2 = path_ + ".bak2";
  WriteBytes(path_, Pattern(1));
  ASSERT_TRUE(Open());
  KvSram_Close();
  ASSERT_TRUE(Open());  // same file again: nothing moves
  KvSram_Close();
  EXPECT_EQ(ReadBytes(bak), Pattern(1));
  EXPECT_FALSE(Exists(bak2));

  WriteBytes(path_, Pattern(66));  // the game damaged its RAM and it was saved
  ASSERT_TRUE(Open());
  KvSram_Close();
  EXPECT_EQ(ReadBytes(bak), Pattern(66));
  EXPECT_EQ(ReadBytes(bak2), Pattern(1)) << "the good backup survives";
  ASSERT_TRUE(Open());  // and survives further starts with the same file
  KvSram_Close();
  EXPECT_EQ(ReadBytes(bak2), Pattern(1));

  // A payload counts as part of the file.
  auto payload = Pattern(7, 40);
  WriteBytes(path_, Bundle(Pattern(66), payload));
  ASSERT_TRUE(Open());
  EXPECT_EQ(log_, "sram: loaded " + path_ + "\n");
  EXPECT_EQ(ReadBytes(bak), ReadBytes(path_));
  EXPECT_EQ(ReadBytes(bak2), Pattern(66));
}

TEST_F(SramTest, FailedBackupDoesNotStopSaving) {
  WriteBytes(path_, Pattern(1));
  // A directory with something in it occupies the backup's name, so the backup can't be put there.
  // Loading and later saving must go on regardless.
  std::filesystem::create_directories(path_ + ".bak/occupied");
  ASSERT_TRUE(Open());
  EXPECT_EQ(log_, "sram: could not write the backup " + path_ +
                      ".bak (it is not a regular file)\nsram: loaded " + path_ +
                      "\n");
  ram_[3] ^= 1;
  KvSram_Flush();
  EXPECT_EQ(ReadBytes(path_), ram_);
}

TEST_F(SramTest, TrailerPayloadLoadsAndIsBackedUp) {
  auto payload = Pattern(7, 300);
  WriteBytes(path_, Bundle(Pattern(1), payload));
  ASSERT_TRUE(Open());
  uint32_t len = 0;
  const uint8_t *extra = KvSram_Extra(&len);
  ASSERT_EQ(len, 300u);
  EXPECT_EQ(std::vector<uint8_t>(extra, extra + len), payload);
  EXPECT_EQ(ReadBytes(path_ + ".bak"), ReadBytes(path_));
}

TEST_F(SramTest, DamagedFilesAreLeftAloneAndSavingIsOff) {
  auto image = Pattern(1);
  auto payload = Pattern(9, 64);
  auto good = Bundle(image, payload);
  struct Case {
    const char *what;
    std::vector<uint8_t> file;
  } cases[] = {
      {"shorter than the RAM", std::vector<uint8_t>(image.begin(), image.end() - 1)},
      {"empty", {}},
      {"one byte longer", Bundle(image, {}) + std::vector<uint8_t>{0}},
      {"23 bytes longer", Bundle(image, {}) + std::vector<uint8_t>(23, 0)},
      {"reserved word 1", good},
      {"version 2", good},
      {"digest off by one bit", good},
      {"wrong magic", good},
      {"length does not match the file", good + std::vector<uint8_t>{0}},
      {"payload length 0", image + Trailer({})},
  };
  // These indexes count the rows of the table above, so a row inserted before them shifts the
  // damage to the wrong case. The offsets follow Trailer: 12 is the reserved word, 7 the version,
  // 16 the first digest byte and 0 the first letter.
  cases[4].file[kSize + 12] = 1;
  cases[5].file[kSize + 7] = 2;
  cases[6].file[kSize + 16] ^= 0x01;
  cases[7].file[kSize + 0] = 'k';
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    std::filesystem::remove(path_ + ".bak", ec);
    WriteBytes(path_, c.file);
    // The case before flipped ram_[0], so the power-on contents are put back. The assignment can
    // also move ram_ to another buffer, whose address Open passes on next.
    ram_ = Pattern(0xA0);
    EXPECT_FALSE(Open());
    EXPECT_NE(log_.find("(invalid size or trailer) -- the file is left alone and saving is off"), std::string::npos)
        << log_;
    EXPECT_NE(log_.find(" has " + std::to_string(c.file.size()) + " bytes, this cartridge 2048 "), std::string::npos);
    EXPECT_FALSE(KvSram_Active());
    EXPECT_EQ(ram_, Pattern(0xA0)) << "the cartridge keeps its power-on RAM";
    EXPECT_EQ(ReadBytes(path_), c.file);
    EXPECT_FALSE(Exists(path_ + ".bak"));
    EXPECT_EQ(KvSram_Extra(nullptr), nullptr);
    ram_[0] ^= 0xFF;
    // Forty ticks are more than the thirty quiet frames after which a working save would have been
    // written.
    Tick(40);
    KvSram_Flush();
    EXPECT_EQ(ReadBytes(path_), c.file) << "nothing is ever written";
  }
}

TEST_F(SramTest, HugeFileIsRefusedUnread) {
  WriteBytes(path_, {});
  // One byte more than the RAM, the trailer and the largest payload together, so the size alone
  // rules the file out.
  const uint64_t huge = uint64_t(kSize) + kKvSramTrailerSize + kKvSramMaxExtra + 1;
  std::filesystem::resize_file(path_, huge);  // sparse
  EXPECT_FALSE(Open());
  EXPECT_NE(log_.find(" has " + std::to_string(huge) + " bytes"), std::string::npos) << log_;
  EXPECT_EQ(std::filesystem::file_size(path_), huge);
}

TEST_F(SramTest, NotARegularFileIsRefusedWithoutBlocking) {
  // Opening a FIFO for reading normally waits for a writer. None exists here, so a blocking open
  // would hang this test instead of failing it.
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  EXPECT_FALSE(Open());
  EXPECT_EQ(log_, "sram: " + path_ + " is not a regular file -- saving is off\n");
  EXPECT_FALSE(KvSram_Open(ram_.data(), kSize, nullptr));
  EXPECT_FALSE(KvSram_Open(ram_.data(), 0, path_.c_str()));
  EXPECT_FALSE(KvSram_Open(nullptr, kSize, path_.c_str()));
  EXPECT_FALSE(KvSram_Open(ram_.data(), kSize, ""));
}

// The battery save's name comes from the player (KV_SRAM_PATH): its control bytes reach the
// terminal as \xNN in every line, from the first ("no ... yet") to the save.
TEST_F(SramTest, ControlBytesOfTheNameAreShownEscaped) {
  // The name holds a real escape byte, part of the terminal sequence that clears the screen. The
  // expected text below has the four characters \x1B in its place.
  path_ = dir_ / "a\x1b[2Jb.srm";
  ASSERT_TRUE(Open());
  const std::string shown = dir_ / "a\\x1B[2Jb.srm";
  EXPECT_EQ(log_, "sram: no " + shown + " yet; it is written when the game first stores something\n");
  ram_[3] ^= 1;
  Tick(40);
  EXPECT_EQ(log_, "sram: saved " + shown + "\n");
  EXPECT_TRUE(Exists(path_));
}

// A name too long for the battery save is a refused one like a file that cannot be used:
// the RAM is watched, so the player is told when the game stores a city.
TEST_F(SramTest, ANameTooLongIsARefusedBatterySave) {
  path_ = dir_ / std::string(1050, 'n');
  EXPECT_FALSE(Open());
  EXPECT_NE(log_.find("is too long -- saving is off\n"), std::string::npos) << log_;
  EXPECT_TRUE(KvSram_Refused());
  EXPECT_FALSE(KvSram_TakeRefusedWrite());
  ram_[7] ^= 1;
  // A single tick is enough here: the warning about a refused save doesn't wait for the RAM to go
  // quiet.
  Tick();
  EXPECT_TRUE(KvSram_TakeRefusedWrite());
  EXPECT_EQ(log_, "sram: the game stored to its battery RAM, but saving is off: nothing is saved this run\n");

  // The name chosen at start-up: too long for its buffer, said, and flagged for the refusal.
  char out[64] = "x";
  bool too_long = false;
  testing::internal::CaptureStderr();
  // A 64-byte buffer holds 63 characters and the terminator, so the 100-character path can't fit.
  // The result is an empty string and not a shortened path, which would name another file.
  EXPECT_FALSE(KvSramPathFor(nullptr, std::string(100, 'p').c_str(), "us", out, sizeof out, &too_long));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "sram: the battery save path " + std::string(100, 'p') +
                " is too long (100 characters, at most 63) -- saving is off\n");
  EXPECT_TRUE(too_long);
  EXPECT_STREQ(out, "");
  // The flag is still true from the call before, so reading false shows that the function clears
  // it as well as sets it.
  EXPECT_FALSE(KvSramPathFor("0", std::string(100, 'p').c_str(), "us", out, sizeof out, &too_long));
  EXPECT_FALSE(too_long) << "saving turned off is not a refusal";
}

TEST_F(SramTest, WrittenOnTheThirtiethQuietFrame) {
  ASSERT_TRUE(Open());
  EXPECT_EQ(log_, "sram: no " + path_ + " yet; it is written when the game first stores something\n");
  Tick(60);
  EXPECT_FALSE(Exists(path_)) << "nothing changed, nothing written";
  int written_at = 0;
  // The change in frame 110 restarts the count begun in frame 100. Frames 111 to 140 are the
  // thirty quiet ones, so the file appears in frame 140 and not in 130.
  for (int frame = 1; frame <= 200 && !written_at; frame++) {
    if (frame == 100) ram_[10] ^= 1;
    if (frame == 110) ram_[20] ^= 1;
    Tick();
    if (Exists(path_)) written_at = frame;
  }
  EXPECT_EQ(written_at, 140);
  EXPECT_EQ(log_, "sram: saved " + path_ + "\n");
  EXPECT_EQ(ReadBytes(path_), ram_);
  EXPECT_FALSE(Exists(path_ + ".tmp"));
  EXPECT_TRUE(KvSram_Stored());
}

TEST_F(SramTest, SameContentsAsTheFileAreNotWritten) {
  WriteBytes(path_, Pattern(1));
  ASSERT_TRUE(Open());
  // Replace the file by a marker: any write would show.
  WriteBytes(path_, {'m'});
  // The byte changes for one tick and then returns to its loaded value. After the quiet period the
  // RAM equals what was loaded, so neither the ticks nor the flush may replace the marker.
  ram_[5] ^= 0x10;
  Tick();
  ram_[5] ^= 0x10;
  Tick(100);
  EXPECT_EQ(ReadBytes(path_), std::vector<uint8_t>{'m'});
  KvSram_Flush();
  EXPECT_EQ(ReadBytes(path_), std::vector<uint8_t>{'m'});
}

TEST_F(SramTest, PayloadIsWrittenOnTheFirstQuietTick) {
  ASSERT_TRUE(Open());
  auto payload = Pattern(3, 100);
  EXPECT_FALSE(KvSram_SetExtra(payload.data(), 0));
  EXPECT_FALSE(KvSram_SetExtra(nullptr, 10));
  // The vector holds 100 bytes, far fewer than this length claims, so the call has to refuse
  // before it reads the data.
  EXPECT_FALSE(KvSram_SetExtra(payload.data(), kKvSramMaxExtra + 1));
  ASSERT_TRUE(KvSram_SetExtra(payload.data(), 100));
  EXPECT_FALSE(KvSram_Stored());
  for (int i = 0; i < 5; i++) {  // the RAM changes every frame: the write waits
    ram_[i] ^= 1;
    Tick();
    EXPECT_FALSE(Exists(path_));
  }
  // The first tick without a RAM change writes the file; a waiting payload shortens the usual
  // thirty quiet frames to one.
  Tick();
  ASSERT_TRUE(Exists(path_));
  EXPECT_EQ(ReadBytes(path_), Bundle(ram_, payload));
  EXPECT_TRUE(KvSram_Stored());

  // And it loads back.
  KvSram_Close();
  // Different contents make the reload visible. The save is closed first because this assignment
  // can free the buffer it was opened with.
  ram_ = Pattern(0);
  ASSERT_TRUE(Open());
  uint32_t len = 0;
  const uint8_t *extra = KvSram_Extra(&len);
  ASSERT_EQ(len, 100u);
  EXPECT_EQ(std::vector<uint8_t>(extra, extra + len), payload);
}

TEST_F(SramTest, HoldAndReleaseKeepTheBatteryRamThroughAStateLoad) {
  WriteBytes(path_, Pattern(1));
  ASSERT_TRUE(Open());
  WriteBytes(path_, {'m'});
  // Hold and Release bracket a state load: what the RAM held at Hold is back after Release,
  // whatever was copied over it in between.
  KvSram_Hold();
  std::memset(ram_.data(), 0x33, kSize);  // the state's different battery RAM
  KvSram_Release();
  EXPECT_EQ(ram_, Pattern(1));
  Tick(100);
  EXPECT_EQ(ReadBytes(path_), std::vector<uint8_t>{'m'}) << "no write after a state load";

  // A release without a hold does not touch the RAM.
  ram_[0] = 0x44;
  KvSram_Release();
  EXPECT_EQ(ram_[0], 0x44);
}

TEST_F(SramTest, SuspendedWritingKeepsChangesForLater) {
  ASSERT_TRUE(Open());
  KvSram_Suspend(true);
  ram_[1] ^= 1;
  Tick(100);
  // Suspension also stops an explicit flush. The change stays pending, so the flush after resuming
  // writes it.
  KvSram_Flush();
  EXPECT_FALSE(Exists(path_));
  EXPECT_FALSE(KvSram_Stored());
  KvSram_Suspend(false);
  KvSram_Flush();
  EXPECT_EQ(ReadBytes(path_), ram_);
}

TEST_F(SramTest, FailingDiskIsReportedOnceAndRetried) {
  // The directory does not exist yet. Open still succeeds, since a missing file just means that
  // there is no save so far.
  path_ = dir_ / "later/save.srm";
  ASSERT_TRUE(Open());
  std::string all;
  ram_[0] ^= 1;
  for (int i = 0; i < 200; i++) {
    Tick();
    all += log_;
  }
  // Once, with the reason.
  EXPECT_EQ(all, "sram: could not write " + path_ + " (cannot create the temporary file: No such file or directory)\n");
  EXPECT_FALSE(KvSram_Stored());
  std::filesystem::create_directories(dir_ / "later");
  all.clear();
  // Thirty ticks without a new RAM change must be enough for a retry, so the failed write is still
  // pending.
  for (int i = 0; i < 30; i++) {
    Tick();
    all += log_;
  }
  EXPECT_EQ(all, "sram: saved " + path_ + "\n");
  EXPECT_EQ(ReadBytes(path_), ram_);
  EXPECT_TRUE(KvSram_Stored());
}

TEST_F(SramTest, TestCitySwapComesBackOut) {
  std::vector<uint8_t> sram = Pattern(5, kKvTestCitySramSize), wram(0x20000, 0);
  // The range runs from 0x0B65 to 0x0B84, and both ends are checked after the restore.
  std::memset(&wram[0x0B65], 'N', 32);
  wram[0x44] = 0x34;
  wram[0x45] = 0x12;
  ASSERT_TRUE(KvSram_Open(sram.data(), kKvTestCitySramSize, path_.c_str()));
  auto swap = std::make_unique<KvTestCitySwap>();
  std::memset(swap.get(), 0, sizeof *swap);
  EXPECT_FALSE(KvTestCitySwapIn(swap.get(), sram.data(), kSize, wram.data())) << "only 32 KiB battery RAM";
  ASSERT_TRUE(KvTestCitySwapIn(swap.get(), sram.data(), kKvTestCitySramSize, wram.data()));
  // A second swap is refused while the first is in force; otherwise the test city's RAM would
  // replace the set-aside copy of the player's.
  EXPECT_FALSE(KvTestCitySwapIn(swap.get(), sram.data(), kKvTestCitySramSize, wram.data()));
  // The test city plays with its own battery RAM; nothing of it reaches the file.
  std::memset(sram.data(), 0xEE, sram.size());
  std::memset(&wram[0x0B65], 'T', 32);
  wram[0x44] = 0;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 100; i++) KvSram_Tick();
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(Exists(path_));

  test_city_restore_sram(swap.get(), sram.data(), kKvTestCitySramSize, wram.data());
  EXPECT_EQ(sram, Pattern(5, kKvTestCitySramSize));
  EXPECT_EQ(wram[0x0B65], 'N');
  EXPECT_EQ(wram[0x0B84], 'N');
  EXPECT_EQ(wram[0x44], 0x34);
  EXPECT_EQ(wram[0x45], 0x12);
  EXPECT_EQ(swap->swapped, 0);
  EXPECT_TRUE(KvSram_Stored()) << "writing resumed, and the RAM equals what the file would hold";
}

TEST(SramPath, Choice) {
  struct Case {
    const char *kv_sram, *kv_sram_path, *region;
    bool ok;
    const char *want;
  } cases[] = {
      {nullptr, nullptr, "de", true, "vedevavazid-de.srm"},
      {"1", "", "us", true, "vedevavazid-us.srm"},
      {nullptr, "/saves/city.srm", "us", true, "/saves/city.srm"},
      {"0", "/saves/city.srm", "us", false, ""},
      {"off", nullptr, "rom", true, "vedevavazid-rom.srm"},
      {nullptr, nullptr, nullptr, true, "vedevavazid-rom.srm"},
  };
  for (const Case &c : cases) {
    char out[64] = "x";
    EXPECT_EQ(KvSramPathFor(c.kv_sram, c.kv_sram_path, c.region, out, sizeof out), c.ok) << c.want;
    if (c.ok) {
      EXPECT_STREQ(out, c.want);
    }
  }
  // The default name needs 18 characters and a terminator, so ten bytes are too few and the call
  // must fail with a message.
  char small[10];
  testing::internal::CaptureStderr();
  EXPECT_FALSE(KvSramPathFor(nullptr, nullptr, "us", small, sizeof small)) << "never cut short";
  EXPECT_NE(testing::internal::GetCapturedStderr().find("sram: "), std::string::npos);
}

}  // namespace
