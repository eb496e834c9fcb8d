// The patched-ROM cache: a verified source ROM and a patch file (IPS, IPS32 or BPS) become a
// checksummed cache file named after both. Input: byte 0 bit 0 rewrites a BPS footer's
// source and patch CRC-32 (to get past them), bytes 1-2 the source length, then the source
// ROM and the patch file.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_patch.h"
#include "launcher/launcher_patch_cache.h"
#include "scratch_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  size_t src_len = size_t(data[1]) | size_t(data[2]) << 8;
  if (src_len > size - 3) src_len = size - 3;
  std::vector<uint8_t> src(data + 3, data + 3 + src_len), patch(data + 3 + src_len, data + size);
  if ((data[0] & 1) && patch.size() >= 19) {
    const size_t foot = patch.size() - 12;
    const uint32_t a = virerura_crc32_compute(src.data(), src.size());
    for (int i = 0; i < 4; i++) patch[foot + size_t(i)] = uint8_t(a >> (8 * i));
    const uint32_t b = virerura_crc32_compute(patch.data(), patch.size() - 4);
    for (int i = 0; i < 4; i++) patch[foot + 8 + size_t(i)] = uint8_t(b >> (8 * i));
  }
  static auto m = std::make_unique<LauncherModel>();
  static const std::string cache = kvfuzz::ScratchDir();
  launcher_model_init(m.get(), nullptr, nullptr, nullptr);
  const std::string rom = kvfuzz::WriteScratch("source.sfc", src.data(), src.size());
  const std::string ips = kvfuzz::WriteScratch("update.bps", patch.data(), patch.size());
  std::snprintf(m->rom_path, sizeof m->rom_path, "%s", rom.c_str());
  std::snprintf(m->rom_sha1, sizeof m->rom_sha1, "%040d", 0);
  m->rom_loaded = 1;
  m->has_expected_crc32 = 1;
  m->crc32_match = 1;
  m->rom_patch_supported = 1;
  m->patch_cache_dir = cache.c_str();
  launcher_model_set_rom_patch(m.get(), ips.c_str());
  launcher_model_prepare_rom_patch(m.get());
  if (m->patched_rom_path[0]) std::remove(m->patched_rom_path);
  return 0;
}
