// Map generation time per size (120 x 100 up to 3840 x 3200) for the native/enlarged
// generator and two terrain styles, the preview raster of the largest map, and the
// unpacker's throughput.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "mapgen/decomp.h"
#include "mapgen/mapgen.h"
#include "mapgen/preview.h"

namespace {

// The generators write into one zeroed heap map that is reused from pass to pass, while the
// generator state changes each time so the figure averages over different maps. The preview
// benchmark generates its source map once, outside the loop, and times only the raster. The
// unpacker benchmark composes a command stream, counts the bytes it should produce, and serves it
// through a callback that turns banked addresses into stream positions.
struct MapDeleter {
  void operator()(KvMapgenMap *m) const { delete m; }
};

std::unique_ptr<KvMapgenMap, MapDeleter> NewMap() {
  std::unique_ptr<KvMapgenMap, MapDeleter> m(new KvMapgenMap);
  std::memset(static_cast<void *>(m.get()), 0, sizeof(KvMapgenMap));
  return m;
}

void SetSizeLabel(benchmark::State &state, unsigned level) {
  state.SetLabel(std::to_string(120u << level) + "x" + std::to_string(100u << level));
  // The invariant rate multiplies the cells of one map by the iterations: level 0 counts 12,000
  // cells a pass, level 5 12,288,000.
  state.counters["cells/s"] =
      benchmark::Counter(double(120u << level) * double(100u << level), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_MapgenGeographic(benchmark::State &state) {
  const unsigned level = unsigned(state.range(0));
  auto map = NewMap();
  uint16_t seed = 1;
  for (auto _ : state) {
    // The casts wrap at 16 bits: the third pass gets 0x5678 * 3 = 0x10368, kept as 0x0368. Each
    // run starts again from seed 1 and so repeats the same sequence.
    KvMapgenPrng p{uint16_t(0x1234 + seed), uint16_t(0x5678 * seed), 0};
    seed++;
    kv_mapgen_generate_geographic(&p, map.get(), level);
    benchmark::DoNotOptimize(map->cells[0]);
  }
  SetSizeLabel(state, level);
}
BENCHMARK(BM_MapgenGeographic)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_MapgenStyle(benchmark::State &state) {
  const unsigned level = unsigned(state.range(0)), style = unsigned(state.range(1));
  auto map = NewMap();
  uint16_t seed = 1;
  for (auto _ : state) {
    KvMapgenPrng p{uint16_t(0x4321 + seed), uint16_t(0x1111 * seed), 0};
    seed++;
    kv_mapgen_generate_style(&p, map.get(), level, style);
    benchmark::DoNotOptimize(map->cells[0]);
  }
  SetSizeLabel(state, level);
  // Replaces the label set by SetSizeLabel, whose cells/s counter stays.
  state.SetLabel(std::string(kv_mapgen_style_name(style)) + " " + std::to_string(120u << level) + "x" +
                 std::to_string(100u << level));
}
BENCHMARK(BM_MapgenStyle)
    ->ArgsProduct({{0, 3, 5}, {KV_MAPGEN_STYLE_PROCEDURAL, KV_MAPGEN_STYLE_FRACTAL}})
    ->Unit(benchmark::kMillisecond);

void BM_MapgenPreviewBuild(benchmark::State &state) {
  auto map = NewMap();
  KvMapgenPrng p{7, 8, 9};
  kv_mapgen_generate_geographic(&p, map.get(), 5);
  auto preview = std::make_unique<KvMapgenPreview>();
  for (auto _ : state) {
    kv_mapgen_preview_build(preview.get(), map->cells, map->width, map->height, 1);
    benchmark::DoNotOptimize(preview->classes[0]);
  }
  state.SetLabel("3840x3200 source");
}
BENCHMARK(BM_MapgenPreviewBuild)->Unit(benchmark::kMillisecond);

// A stream of mixed commands that unpacks to about 60 KiB, read from memory.
struct Stream {
  std::vector<uint8_t> bytes;
  static uint8_t Read(void *user, uint32_t addr) {
    const Stream *s = static_cast<const Stream *>(user);
    // Banks start at 0x02 and each supplies its upper 32 KiB: 0x028000 is index 0 and 0x038000 is
    // index 32768. Reads past the end give 0xFF, the byte that also closes the stream.
    const uint32_t i = ((addr >> 16) - 0x02) * 0x8000 + ((addr & 0xFFFF) - 0x8000);
    return i < s->bytes.size() ? s->bytes[i] : 0xFF;
  }
};

Stream MixedStream(uint32_t *out_bytes) {
  Stream s;
  std::mt19937 rng(5);
  uint32_t total = 0;
  // A command adds at most 256 bytes, so the total ends between 60,000 and 60,255.
  while (total < 60000) {
    switch (rng() % 6) {
      case 0: {
        const uint32_t n = 1 + rng() % 32;
        // Short headers keep the length minus one in their low five bits, so 0x5F, 0x7F and 0xDF
        // below each stand for 32 bytes. The two long forms keep it in the second byte: 0xFF for
        // 256, 0x7F for 128.
        s.bytes.push_back(uint8_t(n - 1));
        for (uint32_t i = 0; i < n; i++) s.bytes.push_back(uint8_t(rng()));
        total += n;
        break;
      }
      case 1: s.bytes.insert(s.bytes.end(), {0xE4 | 0x00, 0xFF, uint8_t(rng())}); total += 256; break;
      case 2: s.bytes.insert(s.bytes.end(), {0x5F, 0x12, 0x34}); total += 32; break;
      case 3: s.bytes.insert(s.bytes.end(), {0x7F, uint8_t(rng())}); total += 32; break;
      case 4:
        // Both guarded forms wait until more than 300 bytes are out, above their largest operands
        // of 255 and 200. Until then the draw adds nothing and the loop draws again.
        if (total > 300) s.bytes.insert(s.bytes.end(), {0xF8, 0x7F, uint8_t(rng() % 256)}), total += 128;
        break;
      default:
        if (total > 300) s.bytes.insert(s.bytes.end(), {0xDF, uint8_t(1 + rng() % 200)}), total += 32;
        break;
    }
  }
  s.bytes.push_back(0xFF);
  *out_bytes = total;
  return s;
}

void BM_DecompRun(benchmark::State &state) {
  uint32_t bytes = 0;
  Stream s = MixedStream(&bytes);
  std::vector<uint8_t> work(131072);
  for (auto _ : state) {
    KvDecompResult r;
    // Bank 0x02 and address 0x8000 must match the base that Stream::Read subtracts.
    kv_decomp_run(work.data(), Stream::Read, &s, 0x02, 0x8000, 0, &r);
    benchmark::DoNotOptimize(r.total);
  }
  // Counts unpacked bytes, not the shorter stream that is read.
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_DecompRun);

}  // namespace
