// Composes a renderer frame with the GPU terrain pass and compares every pixel with the
// CPU presentation of the same output size. The pass runs with its upload check, which sends
// (and counts) whatever changed without a builder's mark.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gpu/gpu_device.h"
#include "render/gpu_terrain.h"
#include "render/render_services.h"
#include "support/fixtures.h"

namespace gputest {

struct Composed {
  int width = 0, height = 0;
  size_t differences = 0;
  uint64_t unmarked = 0;  // chunks the upload check found changed without a builder's mark
  std::vector<uint32_t> pixels;  // the GPU's picture, ARGB
};

// Bytes the pass sent to the device for its last frame.
inline uint64_t Sent(KvGpuTerrain *pass) { return KvGpuTerrainLastTimes(pass).uploaded_bytes; }

// One pass for the whole test program: making its pipeline takes lavapipe seconds.
inline KvGpuTerrain *SharedPass(SDL_GPUDevice *device) {
  static KvGpuTerrain *pass = KvGpuTerrainCreateOnDevice(device);
  return pass;
}

// `display` 0 x 0: the capture size. The picture goes to a temporary folder for a person.
inline Composed ComposeAndCompare(SDL_GPUDevice *device, KvRendererState *s, const char *name, int display_w = 0,
                                  int display_h = 0) {
  Composed out;
  KvGpuTerrain *pass = SharedPass(device);
  EXPECT_NE(pass, nullptr);
  if (!pass) return out;
  KvGpuTerrainSetValidation(pass, false);
  KvGpuTerrainSetUploadCheck(pass, true);
  KvGpuTerrainSetSharpZoom(pass, true);
  KvGpuTerrainDisplaySize(pass, display_w, display_h);
  const uint32_t *px = KvGpuTerrainCompose(pass, s, &out.width, &out.height);
  EXPECT_NE(px, nullptr) << name;
  out.unmarked = KvGpuTerrainLastTimes(pass).unmarked_chunks;
  if (px) {
    size_t first = 0;
    for (int y = 0; y < out.height; y++)
      for (int x = 0; x < out.width; x++) {
        const uint32_t cpu = KvRendererPresentationPixel(s, x, y, out.width, out.height) | 0xFF000000u;
        if (px[size_t(y) * out.width + x] != cpu && !out.differences++) first = size_t(y) * out.width + x;
      }
    out.pixels.assign(px, px + size_t(out.width) * size_t(out.height));
    const int fx = int(first % size_t(out.width)), fy = int(first / size_t(out.width));
    EXPECT_EQ(out.differences, 0u) << name << ": first at " << fx << "," << fy << std::hex << ": GPU " << px[first]
                                   << ", CPU " << KvRendererPresentationPixel(s, fx, fy, out.width, out.height);
    const std::string path = PictureDir(name) + "/" + name + ".png";
    EXPECT_TRUE(kvtest::WritePng(path, px, out.width, out.height, out.width));
    std::printf("picture: %s\n", path.c_str());
  }
  return out;
}

}  // namespace gputest
