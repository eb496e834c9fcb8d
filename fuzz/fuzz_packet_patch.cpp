// The packet patch (KVPK v1/v2): parsing, the spans laid over a cartridge image and over
// work RAM after an unpacker run.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "host/files/content_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::vector<uint8_t> image(524288), wram(0x20000);
  if (kvpk_parse(data, size, "fuzz.kvpk") > 0) {
    kvpk_apply_rom(image.data(), image.size(), true);
    for (int i = 0; i < g_kv_content_patch.kvpk_count; i++)
      for (uint8_t screen : {uint8_t(0), uint8_t(0x14)})
        kvpk_apply_unpacked(g_kv_content_patch.kvpk[i].address, 0x1F000 + uint32_t(i) * 0x100, screen, wram.data(),
                            wram.size());
  }
  KvContentPatchFree();
  return 0;
}
