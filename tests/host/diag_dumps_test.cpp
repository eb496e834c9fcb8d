// The developer pictures: the guest picture as a P6 PPM, published whole or not at all.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/diag/dumps.h"
#include "host/files/host_state.h"
#include "temp_files.h"

namespace {

// The host picture of `width` x 224 pixels for the test's duration.
class GuestPicture {
 public:
  explicit GuestPicture(int width)
      : pixels_(size_t(width) * 224, 0xFF102030u), pixels_before_(g_kv_host.video_pixels), w_before_(g_kv_host.video_w),
        pitch_before_(g_kv_host.video_pitch), video_before_(g_kv_host.custom_video.enabled) {
    pixels_[0] = 0xFFAABBCCu;
    g_kv_host.video_pixels = pixels_.data();
    g_kv_host.video_w = width;
    g_kv_host.video_pitch = width * 4;
    g_kv_host.custom_video.enabled = 0;
  }
  ~GuestPicture() {
    g_kv_host.video_pixels = pixels_before_;
    g_kv_host.video_w = w_before_;
    g_kv_host.video_pitch = pitch_before_;
    g_kv_host.custom_video.enabled = video_before_;
  }

 private:
  std::vector<uint32_t> pixels_;
  uint32_t *pixels_before_;
  int w_before_, pitch_before_;
  decltype(g_kv_host.custom_video.enabled) video_before_;
};

TEST(DiagDumps, GuestPictureIsAP6OfTheFullWidth) {
  GuestPicture picture(264);
  kvtest::TempDir dir("kv_dumps_");
  const std::string path = dir / "frame.ppm";
  ASSERT_TRUE(write_ppm(path.c_str()));
  const std::vector<uint8_t> bytes = kvtest::ReadBytes(path);
  const std::string header = "P6\n264 224\n255\n";
  ASSERT_EQ(bytes.size(), header.size() + size_t(264) * 224 * 3);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + header.size()), header);
  EXPECT_EQ(bytes[header.size()], 0xAA);
  EXPECT_EQ(bytes[header.size() + 2], 0xCC);
  EXPECT_EQ(bytes[header.size() + 3], 0x10);
  EXPECT_FALSE(write_ppm(""));
}

// A picture that cannot be written whole (here the file-size limit stops it) keeps the
// earlier file of that name, and no temporary file stays behind.
TEST(DiagDumps, AnUnfinishedPictureLeavesTheEarlierFile) {
  GuestPicture picture(256);
  kvtest::TempDir dir("kv_dumps_");
  const std::string path = dir / "shot.ppm";
  kvtest::WriteText(path, "earlier picture");
  const std::vector<uint32_t> argb(64 * 64, 0xFF000000u);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string why;
  const bool guest = write_ppm(path.c_str(), &why);
  const bool pixels = kv_dump_argb_ppm(path.c_str(), argb.data(), 64, 64);
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(guest);
  EXPECT_NE(why.find("cannot write the temporary file"), std::string::npos) << why;
  EXPECT_FALSE(pixels);
  EXPECT_EQ(kvtest::ReadText(path), "earlier picture");
  EXPECT_EQ(kvtest::TempDir::List(dir.path()), std::vector<std::string>{"shot.ppm"});
}

}  // namespace
