// The GPU tests' Vulkan device: one headless compute device for the whole test program
// (lavapipe on our machines and in CI), or the reason there is none.
#pragma once

#include <SDL3/SDL.h>

#include <string>

namespace gputest {

// The shared device, or null with `why` set.
SDL_GPUDevice *Device(std::string *why = nullptr);

// A fresh temporary folder for the pictures of one test.
std::string PictureDir(const char *name);

}  // namespace gputest

#define KV_NEED_GPU(device)                                                                                    \
  std::string kv_gpu_why;                                                                                     \
  SDL_GPUDevice *device = gputest::Device(&kv_gpu_why);                                                       \
  if (!device)                                                                                                \
  GTEST_SKIP() << "no Vulkan device could be made (" << kv_gpu_why                                            \
               << "); unexpected in CI, which installs lavapipe (mesa-vulkan-drivers)"
