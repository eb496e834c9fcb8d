// Every kind of file the player keeps, truncated at every length and damaged at random:
// loading never crashes (the suite runs under AddressSanitizer), never yields values
// out of range, and never changes or removes the file it refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/files/msu_tracks.h"
#include "host/files/rom_identity.h"
#include "host/files/settings.h"
#include "host/files/sram_file.h"
#include "host/files/video_settings.h"
#include "temp_files.h"

namespace {

using kvtest::ReadBytes;
using kvtest::WriteBytes;

// Takes one valid file per kind, derives damaged variants from its bytes and gives every variant
// to the matching loader. The settings, video and battery tests get their valid file from the real
// save code; the music test builds its track by hand. An accepted file has its values checked for
// range or against the bytes on disk; a refused one must leave defaults, an untouched buffer or a
// zero loaded count. File names are relative, so the tests rely on the fixture having moved into
// its temporary directory.
std::vector<uint8_t> Bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The file cut at every length, then copies with a few random bytes replaced.
std::vector<std::vector<uint8_t>> Damaged(const std::vector<uint8_t> &good, size_t step, int random_copies) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t n = 0; n < good.size(); n += step) out.emplace_back(good.begin(), good.begin() + n);
  // The seed is fixed and the standard defines this generator's sequence, so a failing copy comes
  // back on the next run.
  std::mt19937 rng(12345);
  // Line ends, separators, signs, digits and NUL break the structure of a text file far more often
  // than evenly drawn bytes would.
  const char interesting[] = {'\n', '\r', '=', '[', ';', '#', '-', '.', 'e', 'n', '0', '9', ' ', '\0', '\x7f'};
  for (int i = 0; i < random_copies; i++) {
    std::vector<uint8_t> v = good;
    // One to four replacements. Two may hit the same position and a new byte may equal the old
    // one, so a copy can come out identical to the input.
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < flips; k++) {
      size_t at = rng() % v.size();
      v[at] = rng() % 2 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(interesting[rng() % sizeof interesting]);
    }
    out.push_back(std::move(v));
  }
  return out;
}

class DamagedFiles : public ::testing::Test {
 protected:
  DamagedFiles() : cwd_(dir_.path()) {}
  // A failed ASSERT returns from the test body at once, past its own close, so the battery save is
  // closed here as well.
  void TearDown() override { KvSram_Close(); }
  // Declaration order matters: dir_ is built first because cwd_ needs its path, and it is
  // destroyed last, after cwd_.
  kvtest::TempDir dir_;
  kvtest::ScopedChdir cwd_;
};

TEST_F(DamagedFiles, SettingsAlwaysLoadInRange) {
  KvSettings good;
  KvSettingsDefaults(&good);
  std::strcpy(good.rom, "/games/civora.sfc");
  good.window_scale = 4;
  good.language = 2;
  ASSERT_TRUE(KvSettingsSave(&good, "kv-settings.ini"));
  for (const auto &file : Damaged(ReadBytes("kv-settings.ini"), 1, 400)) {
    WriteBytes("damaged.ini", file);
    KvSettings s;
    testing::internal::CaptureStderr();
    // Settings have no refusal: even the empty file must load and leave usable values.
    ASSERT_TRUE(KvSettingsLoad(&s, "damaged.ini"));
    testing::internal::GetCapturedStderr();
    // strnlen returns the full array size when it finds no terminator, so a strictly smaller
    // result proves that the path ends inside the array.
    ASSERT_LT(strnlen(s.rom, sizeof s.rom), sizeof s.rom);
    EXPECT_GE(s.window_scale, 1);
    EXPECT_LE(s.window_scale, 8);
    EXPECT_GE(s.fullscreen, 0);
    EXPECT_LE(s.fullscreen, 2);
    EXPECT_GE(s.language, 0);
    EXPECT_LE(s.language, 2);
    EXPECT_GE(s.large_maps, 0);
    EXPECT_LE(s.large_maps, 5);
    EXPECT_TRUE(s.duzu == 0 || s.duzu == 1);
    EXPECT_TRUE(s.skip_launcher == 0 || s.skip_launcher == 1);
    EXPECT_GE(s.land_type, 0);
    EXPECT_LE(s.land_type, 8);
    EXPECT_GE(s.terrain_style, 0);
    EXPECT_LE(s.terrain_style, 8);
  }
}

TEST_F(DamagedFiles, VideoSettingsAreTakenWholeOrNotAtAll) {
  KvVideoSettings good;
  KvVideoDefaults(&good);
  good.aspect = KV_ASPECT_16_10;
  good.fit_scale = 2.75;
  good.map_zoom = 1.5;
  ASSERT_TRUE(KvVideoSave(&good, "kv-video.ini"));
  KvVideoSettings defaults;
  KvVideoDefaults(&defaults);
  for (const auto &file : Damaged(ReadBytes("kv-video.ini"), 1, 400)) {
    WriteBytes("damaged.ini", file);
    KvVideoSettings s;
    if (KvVideoLoad(&s, "damaged.ini")) {
      EXPECT_TRUE(s.enabled == 0 || s.enabled == 1);
      EXPECT_TRUE(s.centered == 0 || s.centered == 1);
      EXPECT_GE(s.aspect, 0);
      EXPECT_LT(s.aspect, KV_ASPECT_COUNT);
      for (double d : {s.fit_scale, s.fit_pixel_aspect, s.map_zoom}) {
        // A NaN or an infinity fails isfinite; both ends of the range, 0 and 16384, are allowed.
        EXPECT_TRUE(std::isfinite(d) && d >= 0 && d <= 16384) << d;
      }
      // Whatever loads also saves and loads back the same.
      ASSERT_TRUE(KvVideoSave(&s, "again.ini"));
      KvVideoSettings back;
      ASSERT_TRUE(KvVideoLoad(&back, "again.ini"));
      EXPECT_EQ(back.aspect, s.aspect);
      // Exact equality is intended. Damage can turn 1.5 into a value such as 1.9, which has no
      // exact binary form, so the saver has to write enough digits to restore the same double.
      EXPECT_EQ(back.map_zoom, s.map_zoom);
    } else {
      // s was not initialised before the call, so the loader has to fill in the defaults even when
      // it returns false.
      EXPECT_EQ(s.enabled, defaults.enabled);
      EXPECT_EQ(s.aspect, defaults.aspect);
      EXPECT_EQ(s.centered, defaults.centered);
      EXPECT_EQ(s.fit_scale, defaults.fit_scale);
      EXPECT_EQ(s.fit_pixel_aspect, defaults.fit_pixel_aspect);
      EXPECT_EQ(s.map_zoom, defaults.map_zoom);
    }
  }
}

TEST_F(DamagedFiles, BatterySaveIsNeverHalfLoadedNorOverwritten) {
  constexpr uint32_t kSize = 1024;
  std::vector<uint8_t> ram(kSize);
  // Multiplying by 5 gives 256 different bytes before the pattern repeats, so a shifted image
  // would not compare equal.
  for (uint32_t i = 0; i < kSize; i++) ram[i] = static_cast<uint8_t>(i * 5);
  std::vector<uint8_t> payload(200, 0x42);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(KvSram_Open(ram.data(), kSize, "good.srm"));
  ASSERT_TRUE(KvSram_SetExtra(payload.data(), 200));
  KvSram_Flush();
  KvSram_Close();
  testing::internal::GetCapturedStderr();
  const std::vector<uint8_t> good = ReadBytes("good.srm");
  // The size checks below depend on this layout: 1024 bytes of RAM image, the trailer, then the
  // 200-byte payload.
  ASSERT_EQ(good.size(), kSize + kKvSramTrailerSize + 200);

  for (const auto &file : Damaged(good, 1, 300)) {
    // A random copy that came out unchanged is not damaged and has nothing to show here.
    if (file == good) continue;
    WriteBytes("damaged.srm", file);
    // The 0xCC fill makes a partial copy visible when the file is refused.
    std::vector<uint8_t> cart(kSize, 0xCC);
    testing::internal::CaptureStderr();
    bool ok = KvSram_Open(cart.data(), kSize, "damaged.srm");
    std::string log = testing::internal::GetCapturedStderr();
    if (ok) {
      // Only damage inside the RAM image itself can load (it carries no checksum),
      // and then the trailer and payload are intact.
      uint32_t len = 0;
      const uint8_t *extra = KvSram_Extra(&len);
      // Of all the cuts, length 1024 alone may load. A shorter one lacks part of the RAM image,
      // and a longer one has a broken trailer or payload.
      if (file.size() == kSize) {
        EXPECT_EQ(len, 0u);  // cut exactly after the RAM image: a plain battery save
      } else {
        EXPECT_EQ(file.size(), good.size());
        ASSERT_EQ(len, 200u);
        EXPECT_EQ(std::vector<uint8_t>(extra, extra + len), payload);
      }
      // The cartridge RAM must match the damaged file, replaced bytes included, not the good one.
      EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + kSize), cart);
    } else {
      EXPECT_EQ(cart, std::vector<uint8_t>(kSize, 0xCC)) << log;
      EXPECT_EQ(ReadBytes("damaged.srm"), file);
    }
    KvSram_Close();
  }
  EXPECT_EQ(ReadBytes("good.srm"), good);
}

TEST_F(DamagedFiles, MusicTracksAreRefusedOrConsistent) {
  std::vector<uint8_t> good = Bytes("MSU1");
  // The loop frame, 2, as four little-endian bytes. It completes the 8-byte header, and the 64
  // bytes that follow are 16 stereo frames of 4 bytes.
  for (uint8_t b : {2, 0, 0, 0}) good.push_back(b);
  for (int i = 0; i < 64; i++) good.push_back(static_cast<uint8_t>(i * 3));
  std::filesystem::create_directories("pack");
  // The other 18 tracks stay good, so a refusal can come from track 4 alone.
  for (int n = 1; n <= 19; n++) WriteBytes("pack/civora-msu1-" + std::to_string(n) + ".pcm", good);
  for (const auto &file : Damaged(good, 1, 200)) {
    WriteBytes("pack/civora-msu1-4.pcm", file);
    KvPcmPlayer p;
    std::memset(&p, 0, sizeof p);
    testing::internal::CaptureStderr();
    bool ok = KvPcmLoad(&p, "pack", 48000);
    testing::internal::GetCapturedStderr();
    if (ok) {
      const KvPcmTrack &t = p.tracks[3];
      // Track 4 sits at index 3. Integer division drops an incomplete last frame: a cut at 71
      // bytes leaves 63 bytes of samples, which is 15 frames.
      EXPECT_EQ(uint64_t(t.frameCount), (file.size() - 8) / 4);
      // A file cut to 16 bytes holds 2 frames, so its loop frame 2 would lie past the end and must
      // not be accepted as it stands.
      EXPECT_LT(t.loopFrame, t.frameCount);
      KvPcmCommand(&p, 4);
      std::vector<int16_t> out(2 * 500);
      KvPcmMix(&p, out.data(), 500);  // runs through the loop several times
    } else {
      // One bad track refuses the whole pack, although the others are good.
      EXPECT_EQ(p.loaded, 0);
    }
    KvPcmDestroy(&p);
  }
}

}  // namespace
