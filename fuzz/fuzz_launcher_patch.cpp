// ROM patch appliers (IPS, IPS32, BPS). Input: one mode byte, a 2-byte source length,
// the source image, then the patch. Mode bit 0 rewrites the BPS footer's source and
// patch CRC-32 so that the fuzzer gets past the checksums into the action stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "launcher/launcher_patch.h"
#include "launcher/launcher_model.h"

namespace {

void PutLe32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

template <typename Fn>
void Run(Fn fn, const std::vector<uint8_t> &src, const std::vector<uint8_t> &patch) {
  uint8_t *out = nullptr;
  size_t out_size = 0;
  if (fn(src.empty() ? nullptr : src.data(), src.size(), patch.data(), patch.size(), &out, &out_size)) {
    if (out_size > LAUNCHER_PATCH_MAX_OUTPUT) std::abort();
    std::free(out);
  } else if (out) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  size_t src_len = size_t(data[1]) | (size_t(data[2]) << 8);
  data += 3;
  size -= 3;
  if (src_len > size) src_len = size;
  std::vector<uint8_t> src(data, data + src_len);
  std::vector<uint8_t> patch(data + src_len, data + size);
  if ((mode & 1) && patch.size() >= 19) {
    const auto Crc32 = virerura_crc32_compute;
    const size_t limit = patch.size() - 12;
    PutLe32(patch.data() + limit, Crc32(src.data(), src.size()));
    PutLe32(patch.data() + limit + 8, Crc32(patch.data(), patch.size() - 4));
  }
  Run(rom_patch_apply, src, patch);
  Run(ips_apply, src, patch);
  Run(bps_apply, src, patch);
  ips_detect_format(patch.data(), patch.size());
  return 0;
}
