// ROM patch appliers: bytes of patched output per second for a 4 MiB image.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "launcher/launcher_patch.h"
#include "launcher/launcher_model.h"

namespace {

// Each benchmark builds a pseudo-random image and a matching patch before its loop, so the timed
// part is the applier and the release of its result. An applier hands back the buffer through a
// pointer, and the loop owns it from then on and frees it on each pass. For BPS, a copy of the
// image is edited in step with the patch bytes, because the patch must carry the checksum of the
// finished output.
constexpr size_t kRomSize = size_t(4) << 20;

std::vector<uint8_t> Rom() {
  std::vector<uint8_t> rom(kRomSize);
  uint32_t x = 12345;
  for (auto &b : rom) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 24);
  }
  return rom;
}

// BPS variable-length number: seven bits at a time, lowest first, with the high bit set on the
// last byte. Taking one off after each shift gives every value a single encoding: 128 becomes 00
// 80.
void PutNum(std::vector<uint8_t> &b, uint64_t x) {
  for (;;) {
    uint8_t v = x & 0x7F;
    x >>= 7;
    if (x == 0) {
      b.push_back(0x80 | v);
      return;
    }
    b.push_back(v);
    --x;
  }
}

void PutLe32(std::vector<uint8_t> &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// IPS: one 64-byte record every 4 KiB.
void BM_IpsApply(benchmark::State &state) {
  const std::vector<uint8_t> rom = Rom();
  std::vector<uint8_t> patch = {'P', 'A', 'T', 'C', 'H'};
  for (size_t off = 0; off + 64 <= kRomSize && off < 0xFFFFFF; off += 4096) {
    // Offset and length are big-endian. Offsets stay below 0x400000, so none can spell the "EOF"
    // marker (0x454F46).
    patch.insert(patch.end(), {uint8_t(off >> 16), uint8_t(off >> 8), uint8_t(off), 0, 64});
    patch.insert(patch.end(), 64, 0xA5);
  }
  patch.insert(patch.end(), {'E', 'O', 'F'});
  for (auto _ : state) {
    uint8_t *out = nullptr;
    size_t size = 0;
    if (!ips_apply(rom.data(), rom.size(), patch.data(), patch.size(), &out, &size)) state.SkipWithError("failed");
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRomSize));
}
BENCHMARK(BM_IpsApply)->Unit(benchmark::kMillisecond);

// BPS: alternating 4 KiB source reads and 64-byte target reads (the three CRCs included).
void BM_BpsApply(benchmark::State &state) {
  const std::vector<uint8_t> rom = Rom();
  std::vector<uint8_t> target = rom;
  std::vector<uint8_t> patch = {'B', 'P', 'S', '1'};
  PutNum(patch, kRomSize);
  PutNum(patch, kRomSize);
  PutNum(patch, 0);
  for (size_t off = 0; off < kRomSize; off += 4096 + 64) {
    size_t read = std::min<size_t>(4096, kRomSize - off);
    PutNum(patch, ((read - 1) << 2) | 0);
    // The last read covers 1024 bytes and ends the image; a zero-length write could not be encoded
    // as length minus one.
    if (off + read >= kRomSize) break;
    size_t write = std::min<size_t>(64, kRomSize - off - read);
    PutNum(patch, ((write - 1) << 2) | 1);
    for (size_t i = 0; i < write; ++i) {
      target[off + read + i] = uint8_t(i);
      patch.push_back(uint8_t(i));
    }
  }
  PutLe32(patch, virerura_crc32_compute(rom.data(), rom.size()));
  PutLe32(patch, virerura_crc32_compute(target.data(), target.size()));
  // This checksum covers the patch including the two before it, so it must come last.
  PutLe32(patch, virerura_crc32_compute(patch.data(), patch.size()));
  for (auto _ : state) {
    uint8_t *out = nullptr;
    size_t size = 0;
    if (!bps_apply(rom.data(), rom.size(), patch.data(), patch.size(), &out, &size)) state.SkipWithError("failed");
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRomSize));
}
BENCHMARK(BM_BpsApply)->Unit(benchmark::kMillisecond);

}  // namespace
