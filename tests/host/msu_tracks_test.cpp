/*
 * Exercises a PCM music player by writing small track files into a temporary folder, loading them
 * and checking the results. A shared fixture holds the folder, one player struct and the stderr
 * text of the latest load. The usual path is to write a pack, load it at an output rate, issue a
 * command or milestone class, then mix and compare with values worked out from the frame formula.
 * Several tests set the player's position or enabled flag directly to reach a state without mixing
 * up to it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "host/files/msu_tracks.h"
#include "temp_files.h"

namespace {

// A track file: "MSU1", loop frame, then frames (left, right).
std::vector<uint8_t> TrackFile(uint32_t loop, const std::vector<int16_t> &samples, const char *magic = "MSU1") {
  std::vector<uint8_t> f(magic, magic + 4);
  // The loop frame is stored low byte first, as are the samples below, whatever the byte order of
  // the host.
  for (int i = 0; i < 4; i++) f.push_back(static_cast<uint8_t>(loop >> (8 * i)));
  for (int16_t s : samples) {
    f.push_back(static_cast<uint8_t>(s & 0xFF));
    f.push_back(static_cast<uint8_t>((static_cast<uint16_t>(s) >> 8) & 0xFF));
  }
  return f;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// n must not exceed the size of a, because the unsigned subtraction would wrap to a huge length.
std::vector<uint8_t> Cut(std::vector<uint8_t> a, size_t n) {
  a.resize(a.size() - n);
  return a;
}

// Track n's frames: left = 1000 n + frame index x 100, right = -left.
std::vector<int16_t> Frames(uint32_t n, int count = 4) {
  std::vector<int16_t> s;
  for (int i = 0; i < count; i++) {
    // The highest value used is track 21, frame 3: 21000 + 300 = 21300, which fits in 16 bits
    // together with its negative.
    int16_t v = static_cast<int16_t>(1000 * n + 100 * i);
    s.push_back(v);
    s.push_back(static_cast<int16_t>(-v));
  }
  return s;
}

class PcmTest : public ::testing::Test {
 protected:
  // Loading frees the tracks of the previous load first, so the struct needs a defined empty state
  // before the first Load.
  PcmTest() { std::memset(&player_, 0, sizeof player_); }
  // The body runs before the members are destroyed, so the player lets go of its tracks while the
  // folder still exists.
  ~PcmTest() override { KvPcmDestroy(&player_); }

  std::string TrackPath(uint32_t n) { return dir_ / ("civora-msu1-" + std::to_string(n) + ".pcm"); }
  // Each track gets four frames and loop frame 1. The default stops at 19, the last required
  // track; 20 and 21 are optional.
  void WritePack(uint32_t last = 19) {
    for (uint32_t n = 1; n <= last; n++) kvtest::WriteBytes(TrackPath(n), TrackFile(1, Frames(n)));
  }
  bool Load(uint32_t rate = 44100) {
    testing::internal::CaptureStderr();
    bool ok = KvPcmLoad(&player_, dir_.path().c_str(), rate);
    log_ = testing::internal::GetCapturedStderr();
    return ok;
  }
  // Mixing adds to what the buffer already holds, so a nonzero base shows whether samples are
  // added or overwritten.
  std::vector<int16_t> Mix(size_t frames, int16_t base = 0) {
    std::vector<int16_t> out(frames * 2, base);
    KvPcmMix(&player_, out.data(), frames);
    return out;
  }

  kvtest::TempDir dir_;
  KvPcmPlayer player_;
  std::string log_;
};

TEST_F(PcmTest, PackWithoutMilestoneThemesLoadsAndCityThemesStay) {
  WritePack();
  ASSERT_TRUE(Load());
  EXPECT_EQ(log_, "") << "missing optional tracks are not worth a line";
  EXPECT_EQ(player_.loaded, 1);
  EXPECT_EQ(player_.enabled, 1);
  EXPECT_EQ(player_.rate, 44100u);
  EXPECT_FALSE(KvPcmHasTrack(&player_, 20));
  // Track numbers start at 1 and the array at 0, so index 6 is track 7.
  EXPECT_EQ(player_.tracks[6].frameCount, 4u);
  EXPECT_EQ(player_.tracks[6].loopFrame, 1u);
  int16_t frame[2];
  EXPECT_TRUE(KvPcmTrackFrame(&player_, 7, 1, frame));
  EXPECT_EQ(frame[0], 7100);
  EXPECT_EQ(frame[1], -7100);
  // Four frames have indexes 0 to 3. Index 4 is refused and the output is zeroed, clearing the
  // 7100 left by the call above.
  EXPECT_FALSE(KvPcmTrackFrame(&player_, 7, 4, frame));
  EXPECT_EQ(frame[0], 0);
  EXPECT_FALSE(KvPcmTrackFrame(&player_, 20, 0, frame));
  for (uint32_t cls = 0; cls <= 3; cls++) {
    KvPcmCityMilestone(&player_, cls);
    EXPECT_EQ(KvPcmCommand(&player_, 3), 0u);
    EXPECT_EQ(player_.track, 3u) << "class " << cls;
  }
  EXPECT_EQ(player_.milestone, 2u) << "the class is limited to 2";
}

TEST_F(PcmTest, MissingRequiredTrackFailsTheWholeLoad) {
  WritePack();
  std::filesystem::remove(TrackPath(7));
  EXPECT_FALSE(Load());
  EXPECT_NE(log_.find("[restored music] "), std::string::npos);
  EXPECT_NE(log_.find("civora-msu1-7.pcm"), std::string::npos);
  EXPECT_EQ(player_.loaded, 0);
  for (uint32_t n = 1; n <= 21; n++) EXPECT_FALSE(KvPcmHasTrack(&player_, n));
  // A return of 0 means the player took the command; otherwise the command number comes back for
  // the caller to pass on.
  EXPECT_EQ(KvPcmCommand(&player_, 7), 7u) << "nothing loaded: the command goes to the sound unit";
}

TEST_F(PcmTest, RefusedFiles) {
  // Sizes follow from an 8-byte header plus 4 bytes a frame: one frame makes 12 bytes, cut to 11
  // or extended to 13. With four frames the valid loop frames are 0 to 3, so 4 is just out of
  // range.
  struct Case {
    const char *what;
    std::vector<uint8_t> file;
  } cases[] = {
      {"11 bytes", Cut(TrackFile(0, Frames(3, 1)), 1)},
      {"size not a multiple of 4", TrackFile(0, Frames(3, 1)) + std::vector<uint8_t>{0}},
      {"wrong magic", TrackFile(0, Frames(3), "MSU2")},
      {"loop frame equal to the frame count", TrackFile(4, Frames(3, 4))},
      {"header only", TrackFile(0, {})},
  };
  WritePack();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    kvtest::WriteBytes(TrackPath(3), c.file);
    EXPECT_FALSE(Load());
    // The same file as an optional track is passed over.
    WritePack();
    kvtest::WriteBytes(TrackPath(20), c.file);
    EXPECT_TRUE(Load());
    EXPECT_FALSE(KvPcmHasTrack(&player_, 20));
    EXPECT_NE(log_.find("civora-msu1-20.pcm"), std::string::npos) << log_;
    std::filesystem::remove(TrackPath(20));
  }
  // Not a regular file: refused without blocking.
  ASSERT_EQ(mkfifo(TrackPath(21).c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a loader
  // that did so would hang the test.
  EXPECT_TRUE(Load());
  EXPECT_FALSE(KvPcmHasTrack(&player_, 21));
  std::filesystem::remove(TrackPath(5));
  std::filesystem::create_directories(TrackPath(5));
  EXPECT_FALSE(Load());
}

TEST_F(PcmTest, LoadArguments) {
  WritePack();
  // Both limits are inclusive: 8000 and 192000 load, and one step outside either is refused.
  EXPECT_FALSE(Load(7999));
  EXPECT_FALSE(Load(192001));
  EXPECT_TRUE(Load(8000));
  EXPECT_TRUE(Load(192000));
  EXPECT_FALSE(KvPcmLoad(&player_, "", 44100));
  EXPECT_EQ(player_.loaded, 0) << "a new load frees the old tracks first";
  EXPECT_FALSE(KvPcmLoad(&player_, nullptr, 44100));
}

TEST_F(PcmTest, CommandsAndMilestoneThemes) {
  WritePack(21);
  ASSERT_TRUE(Load());
  EXPECT_EQ(KvPcmCommand(&player_, 0), 0u);
  EXPECT_EQ(player_.lastCommand, 0u);
  EXPECT_EQ(KvPcmCommand(&player_, 12), 0u);
  EXPECT_EQ(player_.track, 12u);
  // A nonzero position makes the reset by the next command visible.
  player_.position = 5;
  player_.enabled = 0;
  EXPECT_EQ(KvPcmCommand(&player_, 22), 22u);
  EXPECT_EQ(player_.track, 0u);
  EXPECT_EQ(player_.position, 0u);
  EXPECT_EQ(player_.lastCommand, 22u);

  // Population classes while a city theme plays.
  EXPECT_EQ(KvPcmCommand(&player_, 4), 0u);
  EXPECT_EQ(player_.enabled, 1);
  EXPECT_EQ(player_.track, 4u);
  player_.position = 1234;
  KvPcmCityMilestone(&player_, 1);
  EXPECT_EQ(player_.track, 20u);
  EXPECT_EQ(player_.position, 0u);
  player_.position = 99;
  KvPcmCityMilestone(&player_, 1);
  EXPECT_EQ(player_.position, 99u) << "the same track keeps playing";
  KvPcmCityMilestone(&player_, 2);
  EXPECT_EQ(player_.track, 21u);
  EXPECT_EQ(KvPcmCommand(&player_, 2), 0u);
  EXPECT_EQ(player_.track, 21u);
  // Class 0 returns to the theme of the latest command, 2, not to the 4 that was playing when the
  // class first rose.
  KvPcmCityMilestone(&player_, 0);
  EXPECT_EQ(player_.track, 2u);

  // Another piece playing: the class is remembered, the track stays.
  EXPECT_EQ(KvPcmCommand(&player_, 9), 0u);
  KvPcmCityMilestone(&player_, 2);
  EXPECT_EQ(player_.track, 9u);
  EXPECT_EQ(KvPcmCommand(&player_, 1), 0u);
  EXPECT_EQ(player_.track, 21u);

  // Without track 21 the second class falls back to track 20.
  std::filesystem::remove(TrackPath(21));
  ASSERT_TRUE(Load());
  KvPcmCityMilestone(&player_, 2);
  KvPcmCommand(&player_, 5);
  EXPECT_EQ(player_.track, 20u);
}

TEST_F(PcmTest, MixingAtTheTrackRateCopiesFramesAndLoops) {
  WritePack();
  ASSERT_TRUE(Load(44100));
  KvPcmCommand(&player_, 8);  // frames 8000, 8100, 8200, 8300; loop at 1
  auto out = Mix(10, 5);
  // Four frames play once, then the three from loop frame 1 repeat.
  const int want[10] = {8000, 8100, 8200, 8300, 8100, 8200, 8300, 8100, 8200, 8300};
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(out[2 * i], want[i] + 5) << i;
    EXPECT_EQ(out[2 * i + 1], -want[i] + 5) << i;
  }
}

TEST_F(PcmTest, MixingAtAnotherRateInterpolatesAndTheLoopKeepsTheFraction) {
  WritePack();
  ASSERT_TRUE(Load(48000));
  KvPcmCommand(&player_, 8);
  auto out = Mix(2);
  EXPECT_EQ(out[0], 8000);
  // Position counts track frames times the output rate and grows by 44100 per output frame. The
  // second output frame is at 44100 / 48000 of the way from 8000 to 8100: 91.875, truncated to 91.
  EXPECT_EQ(out[2], 8000 + 44100 * 100 / 48000);  // 8091
  EXPECT_EQ(out[3], -(8000 + 44100 * 100 / 48000));
  EXPECT_EQ(player_.position, 2u * 44100);

  // Past the end: e = 4 x 48000, loop l = 48000; 100 over the end continues at l + 100.
  player_.position = 4 * 48000 + 100;
  out = Mix(1);
  EXPECT_EQ(out[0], 8100 + 100 * 100 / 48000);
  EXPECT_EQ(player_.position, 48000u + 100 + 44100);

  // The last frame interpolates toward the loop frame.
  player_.position = 3 * 48000 + 24000;
  out = Mix(1);
  EXPECT_EQ(out[0], 8300 + 24000 * (8100 - 8300) / 48000);
}

TEST_F(PcmTest, MixingClampsAndStaysQuietWhenOff) {
  WritePack();
  ASSERT_TRUE(Load(44100));
  KvPcmCommand(&player_, 19);  // 19000 ...
  auto out = Mix(1, 20000);
  // 20000 + 19000 = 39000 clamps to the 16-bit maximum, while the right side, 20000 - 19000, stays
  // in range.
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], 1000);
  std::vector<int16_t> low = {-30000, -30000};
  // Back to frame 0, so the right sample is -19000 again: -30000 - 19000 = -49000 clamps to the
  // minimum.
  player_.position = 0;
  KvPcmMix(&player_, low.data(), 1);
  EXPECT_EQ(low[1], -32768);

  player_.enabled = 0;
  EXPECT_EQ(Mix(3, 7), std::vector<int16_t>(6, 7));
  player_.enabled = 1;
  KvPcmCommand(&player_, 30);
  EXPECT_EQ(Mix(3, 7), std::vector<int16_t>(6, 7));
}

// Resident memory of this process in bytes.
uint64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0, resident = 0;
  // The first two fields of statm are total and resident size, both in pages.
  statm >> pages >> resident;
  return resident * uint64_t(sysconf(_SC_PAGESIZE));
}

// Tracks are streamed from their files: a folder of long tracks costs no more memory than a
// short one, and mixing across window boundaries and the loop gives the same frames.
TEST_F(PcmTest, LongTracksAreStreamedNotHeldInMemory) {
  constexpr uint32_t kFrames = 8u << 20;  // 32 MiB of samples a track
  for (uint32_t n = 1; n <= 19; n++) {
    std::string path = TrackPath(n);
    // Only the header is written here; the resize below supplies the frames. The loop covers just
    // the last three frames.
    kvtest::WriteBytes(path, TrackFile(kFrames - 3, {}));
    std::filesystem::resize_file(path, 8 + uint64_t(kFrames) * 4);  // sparse: reads as zeros
  }
  // Track 9 carries a ramp near its end (left = frame & 0x7FFF) to check the stream.
  {
    std::vector<int16_t> ramp;
    for (uint32_t f = kFrames - 6000; f < kFrames; f++) {
      // kFrames is a multiple of 0x8000, so the masked values run from 26768 to 32767 without
      // wrapping inside the ramp.
      ramp.push_back(static_cast<int16_t>(f & 0x7FFF));
      ramp.push_back(static_cast<int16_t>(-(f & 0x7FFF)));
    }
    std::vector<uint8_t> bytes = TrackFile(0, ramp);
    // Opening for both reading and writing keeps the existing content. The header of bytes is
    // skipped when writing, so the loop frame already in the file stays. The enclosing block
    // closes the stream before the load.
    std::fstream f(TrackPath(9), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(8 + std::streamoff(kFrames - 6000) * 4);
    f.write(reinterpret_cast<const char *>(bytes.data() + 8), std::streamsize(bytes.size() - 8));
  }
  uint64_t before = ResidentBytes();
  ASSERT_TRUE(Load(44100));
  KvPcmCommand(&player_, 9);
  // The product is about 3.7 x 10^11, so the multiplication must be done in 64 bits.
  player_.position = uint64_t(kFrames - 6000) * 44100;
  auto out = Mix(6000 + 5);
  uint64_t grown = ResidentBytes() - before;
  // Holding all the tracks would take 19 x 32 = 608 MiB, far above the limit, which leaves room
  // for buffers and allocator noise.
  EXPECT_LT(grown, 64u << 20) << "19 tracks of 32 MiB each must not be read into memory";
  for (uint32_t i = 0; i < 6000; i++) {
    ASSERT_EQ(out[2 * i], static_cast<int16_t>((kFrames - 6000 + i) & 0x7FFF)) << i;
    ASSERT_EQ(out[2 * i + 1], static_cast<int16_t>(-((kFrames - 6000 + i) & 0x7FFF))) << i;
  }
  // Past the end: the loop frame (kFrames - 3) and on.
  for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(out[2 * (6000 + i)], static_cast<int16_t>((kFrames - 3 + i) & 0x7FFF)) << i;
}

}  // namespace
