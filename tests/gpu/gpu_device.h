// The GPU tests' Vulkan device: one headless compute device for the whole test program
// (lavapipe on our machines and in CI), or the reason there is none.
#pragma once

#include <SDL3/SDL.h>

#include <string>

namespace gputest {

// The shared device, or null with `why` set.
SDL_GPUDevice *Device(std::string *why = nullptr);

// Whether a test may skip for want of a Vulkan device (KV_TEST_GPU_OPTIONAL=1). Unset, the
// tests fail without one: the test script installs lavapipe, so a missing device is a fault.
bool DeviceOptional();

// A fresh temporary folder for the pictures of one test.
std::string PictureDir(const char *name);

}  // namespace gputest

#define KV_NEED_GPU(device)                                                                                    \
  std::string kv_gpu_why;                                                                                     \
  SDL_GPUDevice *device = gputest::Device(&kv_gpu_why);                                                       \
  if (!device && gputest::DeviceOptional())                                                                   \
    GTEST_SKIP() << "no Vulkan device could be made (" << kv_gpu_why << "); skipped (KV_TEST_GPU_OPTIONAL=1)"; \
  if (!device)                                                                                                \
  FAIL() << "no Vulkan device could be made (" << kv_gpu_why                                                  \
         << "); the tests install lavapipe (mesa-vulkan-drivers); KV_TEST_GPU_OPTIONAL=1 lets them skip"
