// City rows per second on the synthetic city of the renderer tests at 1280 x 720: the
// capture of a deferred margin row into the terrain cache, the CPU resolution of a whole
// captured row, and a zoomed row (capture and resolution) at zoom 2 and 0.5.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "../tests/render/city_fixture.h"
#include "render/camera.h"

namespace {

constexpr int kW = 1280, kH = 720, kCoreX = (kW - 256) / 2, kCoreY = (kH - 224) / 2;

// As in the game, a VRAM revision tells the rows that VRAM did not change.
uint64_t SteadyVram() { return 1; }

struct BenchCity : rendertest::City {
  BenchCity() : City(kW, kH, kCoreX, kCoreY) { state->vram_revision = SteadyVram; }
};

void Count(benchmark::State &state, int64_t rows) {
  state.counters["rows/s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
  state.counters["px/s"] = benchmark::Counter(double(rows) * kW, benchmark::Counter::kIsRate);
}

void BM_CityTerrainRowCapture(benchmark::State &state) {
  BenchCity city;
  KvRendererState *s = city.state;
  int n = -kCoreY;
  int64_t rows = 0;
  for (auto _ : state) {
    if (n == -kCoreY) city.BeginFrame();
    terrain_row(s, city.ppu.get(), city.wram.data(), n, 30 * 8 + 3, 20 * 8 + 5);
    n = n + 1 == kH - kCoreY ? -kCoreY : n + 1;
    rows++;
  }
  Count(state, rows);
}

void BM_CityTerrainRowResolve(benchmark::State &state) {
  BenchCity city;
  city.CaptureAll(30 * 8 + 3, 20 * 8 + 5);
  int y = 0;
  int64_t rows = 0;
  uint32_t sink = 0;
  for (auto _ : state) {
    for (int x = 0; x < kW; x++) sink += KvTerrainPixel(&city.state->cache, x, y);
    y = (y + 1) % kH;
    rows++;
  }
  benchmark::DoNotOptimize(sink);
  Count(state, rows);
}

void BM_CityZoomedRow(benchmark::State &state) {
  BenchCity city;
  KvRendererState *s = city.state;
  s->zoom = double(state.range(0)) / 4.0;
  s->zoom_view = 1;
  s->hud_layout = 1;
  s->origin_x = 40 * 8, s->origin_y = 25 * 8;
  const uint64_t span = (uint64_t(KvCityInverseZoom(s->zoom)) * kW + 65535) >> 16;
  KvTerrainSpanWidth(&s->cache, int(std::min<uint64_t>(std::max<uint64_t>(span, kW), 65536)));
  int n = 46;
  int64_t rows = 0;
  for (auto _ : state) {
    if (n == 46) city.BeginFrame();
    zoom_city_row(s, city.ppu.get(), city.wram.data(), n, false);
    n = n + 1 == kH - kCoreY ? 46 : n + 1;
    rows++;
  }
  Count(state, rows);
}

}  // namespace

BENCHMARK(BM_CityTerrainRowCapture);
BENCHMARK(BM_CityTerrainRowResolve);
BENCHMARK(BM_CityZoomedRow)->Arg(8)->Arg(2);
