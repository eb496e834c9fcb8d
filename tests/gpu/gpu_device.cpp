// The GPU tests' shared headless Vulkan device.
#include "gpu/gpu_device.h"

#include <string>

#include "support/scratch_dir.h"

#include "base/env_switch.h"

namespace gputest {

SDL_GPUDevice *Device(std::string *why) {
  static std::string reason;
  static SDL_GPUDevice *device = [] {
    // SDL's GPU devices live in its video subsystem; its offscreen driver makes a Vulkan
    // instance without a display (the dummy driver has no Vulkan at all).
    SDL_SetHintWithPriority(SDL_HINT_VIDEO_DRIVER, "offscreen", SDL_HINT_OVERRIDE);
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
      reason = SDL_GetError();
      return static_cast<SDL_GPUDevice *>(nullptr);
    }
    SDL_GPUDevice *d = SDL_CreateGPUDevice(SDL_GPU_SHADERFORMAT_SPIRV, false, "vulkan");
    if (!d) reason = SDL_GetError();
    return d;
  }();
  if (why) *why = reason;
  return device;
}

bool DeviceOptional() { return KvSwitchOn(KvSw("KV_TEST_GPU_OPTIONAL")); }

std::string PictureDir(const char *name) { return kvtest::PictureDir(std::string("kv_gpu_") + name + "_"); }

}  // namespace gputest

// lavapipe and the Vulkan loader keep small blocks to the end of the process, some of them
// allocated by driver modules that are unloaded before the leak check runs (so no suppression
// can name them). This program's processes skip the leak check; the host's code is checked for
// leaks by every other test program.
extern "C" const char *__asan_default_options() { return "detect_leaks=0"; }
