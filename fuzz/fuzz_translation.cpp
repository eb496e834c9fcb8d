// The translation overlay (KVTR with its scenario cards and surfaces) over a US-size image.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/files/content_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::vector<uint8_t> image(524288);
  KvTranslationApplyBlob(data, size, "fuzz.kvtr", image.data(), image.size(), true);
  for (int i = 0; i < g_kv_content_patch.surf_count; i++)
    KvSurfaceValid(g_kv_content_patch.surf[i], g_kv_content_patch.surf_len[i]);
  KvSurfaceValid(data, size);
  KvContentPatchFree();
  return 0;
}
