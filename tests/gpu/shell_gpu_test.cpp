// The game in a real window on the GPU-backed renderer (lavapipe under Xvfb) with the GPU
// paths started, and with the device refused: the picture is the same.
#include "gpu/gpu_device.h"
#include "host/shell_window_fixture.h"

namespace {

// Pixels of the headless picture of frame `kFrames` that the window's shot shows otherwise,
// sampled at every source pixel's centre in the destination rectangle.
int DifferFromHeadless(const Observed &o) {
  const std::vector<uint32_t> ref = HeadlessPicture(kFrames);
  KvViewport v = o.canvas;
  if (!g_kv_host.custom_video.enabled) {
    KvVideoViewport(&v, nullptr, 0, 0);
    v.width = g_kv_host.video_w;
  }
  const KvVideoRect d = KvVideoDestination(o.shot_w, o.shot_h, v);
  if (d.w <= 0) return -1;
  int differ = 0;
  for (int y = 0; y < 224; ++y)
    for (int x = 0; x < 256; ++x) {
      const int wx = d.x + int((v.x + x + 0.5) * d.w / v.width), wy = d.y + int((v.y + y + 0.5) * d.h / v.height);
      if ((o.shot[size_t(wy) * size_t(o.shot_w) + size_t(wx)] & 0xFFFFFF) != (ref[size_t(y) * 256 + size_t(x)] & 0xFFFFFF))
        ++differ;
    }
  return differ;
}

}  // namespace

// The GPU-backed renderer (lavapipe under Xvfb) with the GPU paths started, and the same run
// with the device refused (KV_GPU_TERRAIN=0): both show the headless picture.
TEST_F(ShellWindow, SlowGpuRendererAndRefusedDeviceShowTheSamePicture) {
  setenv("SDL_RENDER_DRIVER", "gpu", 1);
  Observed gpu;
  // The first frame is shown before the GPU passes are made (their start takes seconds on a
  // software device): the first pass draws the terrain itself, later ones defer it.
  std::vector<int> deferred;
  gpu.after_pass = [&](size_t) { deferred.push_back(g_kv_host.custom_renderer.defer_terrain ? 1 : 0); };
  testing::internal::CaptureStderr();
  ASSERT_EQ(Run(&gpu), KV_EXIT_OK);
  const std::string gpu_err = testing::internal::GetCapturedStderr();
  if (gpu_err.find("[vulkan] renderer unavailable") != std::string::npos) {
    if (gputest::DeviceOptional()) GTEST_SKIP() << "no Vulkan renderer under Xvfb (KV_TEST_GPU_OPTIONAL=1):\n" << gpu_err;
    FAIL() << "no Vulkan renderer under Xvfb; the tests install lavapipe (KV_TEST_GPU_OPTIONAL=1 lets this skip):\n"
           << gpu_err;
  }
  EXPECT_NE(gpu_err.find("[vulkan] shared presentation/compute device: "), std::string::npos) << gpu_err;
  EXPECT_NE(gpu_err.find("renderer: gpu"), std::string::npos) << gpu_err;
  ASSERT_GT(gpu.shot_w, 0);
  kvtest::WritePng(kvtest::OutputDir() + "/shell_window_gpu.png", gpu.shot.data(), gpu.shot_w, gpu.shot_h, gpu.shot_w);
  EXPECT_EQ(DifferFromHeadless(gpu), 0);
  ASSERT_GE(deferred.size(), 2u);
  EXPECT_EQ(deferred[0], 0) << "the GPU pass was made before the first frame was shown";
  EXPECT_EQ(deferred.back(), 1) << "the GPU pass was never made";

  unsetenv("SDL_RENDER_DRIVER");
  setenv("KV_GPU_TERRAIN", "0", 1);
  Observed refused;
  testing::internal::CaptureStderr();
  const int status = Run(&refused);
  const std::string refused_err = testing::internal::GetCapturedStderr();
  unsetenv("KV_GPU_TERRAIN");
  ASSERT_EQ(status, KV_EXIT_OK);
  EXPECT_EQ(refused_err.find("[vulkan]"), std::string::npos) << refused_err;
  EXPECT_EQ(refused_err.find("[gpu terrain]"), std::string::npos) << refused_err;
  ASSERT_GT(refused.shot_w, 0);
  kvtest::WritePng(kvtest::OutputDir() + "/shell_window_refused.png", refused.shot.data(), refused.shot_w, refused.shot_h,
                   refused.shot_w);
  EXPECT_EQ(DifferFromHeadless(refused), 0);
}
