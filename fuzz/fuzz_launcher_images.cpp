// The launcher's picture loader (PNG, JPEG, TGA, BMP and GIF files chosen as covers and
// backgrounds): any file loaded as RGBA, colour-keyed when it loads.
#include <cstddef>
#include <cstdint>
#include <string>

#include "launcher/launcher_platform.h"
#include "scratch_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = kvfuzz::WriteScratch("picture", data, size);
  int w = 0, h = 0;
  if (unsigned char *px = launcher_image_load_rgba(path.c_str(), &w, &h)) {
    launcher_image_colorkey(px, w, h, 8);
    launcher_image_free(px);
  }
  return 0;
}
