// GPU paths on the machine's Vulkan device (lavapipe here): the terrain pass on a 1920 x 1080
// zoomed city frame beside the CPU resolvers' presentation of the same frame, the pass's
// CPU-side work per frame (stage what changed and record: the target is under 0.5 ms), and
// the six field jobs on a 3840 x 3200 world beside their CPU twins. Reports "no Vulkan
// device" and skips when none can be made.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "../tests/render/city_fixture.h"
#include "render/camera.h"
#include "render/gpu_fields.h"
#include "render/gpu_terrain.h"
#include "render/render_services.h"
#include "sim/storage/field_rules.h"
#include "sim/world/world.h"

namespace {

SDL_GPUDevice *Device() {
  static SDL_GPUDevice *device = [] {
    SDL_SetHintWithPriority(SDL_HINT_VIDEO_DRIVER, "offscreen", SDL_HINT_OVERRIDE);
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) return static_cast<SDL_GPUDevice *>(nullptr);
    return SDL_CreateGPUDevice(SDL_GPU_SHADERFORMAT_SPIRV, false, "vulkan");
  }();
  return device;
}

// The synthetic city at 1920 x 1080, zoomed in 2x about the tool strip, every pixel deferred.
struct ZoomedCity {
  rendertest::City city{1920, 1080, 832, 428};
  ZoomedCity() {
    KvRendererState *s = city.state;
    s->defer_terrain = 1;
    s->zoom_view = 1, s->hud_layout = 1, s->zoom = 2.0;
    const uint64_t span = (uint64_t(KvCityInverseZoom(s->zoom)) * uint64_t(s->width) + 65535) >> 16;
    KvTerrainSpanWidth(&s->cache, int(std::min<uint64_t>(std::max<uint64_t>(span, s->width), 65536)));
    Render(40 * 8);
  }
  // The renderer's rows of one frame with the view's left edge at map pixel `origin_x`.
  void Render(int origin_x) {
    KvRendererState *s = city.state;
    s->origin_x = origin_x, s->origin_y = 25 * 8;
    city.BeginFrame();
    for (int n = -s->core_y; n < s->height - s->core_y; n++)
      zoom_city_row(s, city.ppu.get(), city.wram.data(), n, false);
    city.DeferAll();
  }
};

constexpr double kCpuSideTargetMs = 0.5;

// One frame of the terrain pass after the rows were rebuilt: with the view held still (the
// rows come out the same, as in play while the view rests; argument 0) or moved every frame
// (every row changes; argument 1). The first frame, which makes the pass's resources and
// sends everything, is not counted. cpu_side_ms is the pass's own work before the submit
// (staging what the builders marked as changed, recording; best and average) beside its
// target, frame_ms the whole frame to the pixels back, rows_ms the row builders' work for the
// frame (which includes telling what changed).
void BM_GpuTerrainZoomedFrame1080(benchmark::State &state) {
  if (!Device()) return state.SkipWithError("no Vulkan device");
  static ZoomedCity z;
  KvGpuTerrain *pass = KvGpuTerrainCreateOnDevice(Device());
  if (!pass) return state.SkipWithError("no terrain pipeline");
  KvGpuTerrainSetValidation(pass, false);
  const bool moving = state.range(0) != 0;
  z.Render(40 * 8);
  KvGpuTerrainCompose(pass, z.city.state, nullptr, nullptr);
  double cpu = 0, total = 0, bytes = 0, fastest = 1e9, rows = 0;
  int frame = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const uint64_t t0 = SDL_GetPerformanceCounter();
    z.Render(moving && (++frame & 1) ? 40 * 8 + 3 : 40 * 8);
    rows += double(SDL_GetPerformanceCounter() - t0) * 1000.0 / double(SDL_GetPerformanceFrequency());
    state.ResumeTiming();
    benchmark::DoNotOptimize(KvGpuTerrainCompose(pass, z.city.state, nullptr, nullptr));
    const KvGpuTerrainTimes t = KvGpuTerrainLastTimes(pass);
    cpu += t.cpu_ms;
    fastest = std::min(fastest, t.cpu_ms);
    total += t.total_ms;
    bytes += double(t.uploaded_bytes);
  }
  const double n = double(state.iterations());
  state.counters["frame_ms"] = total / n;
  state.counters["cpu_side_ms"] = cpu / n;
  state.counters["cpu_side_min_ms"] = fastest;
  state.counters["cpu_side_target_ms"] = kCpuSideTargetMs;
  state.counters["sent_MB"] = bytes / n / 1e6;
  state.counters["rows_ms"] = rows / n;
  state.SetLabel(moving ? "view moved every frame" : "view held");
  KvGpuTerrainDestroy(pass);
}

// The CPU resolvers' presentation of the same frame (frame_ms beside the GPU's).
void BM_CpuTerrainZoomedFrame1080(benchmark::State &state) {
  static ZoomedCity z;
  z.Render(40 * 8);
  const KvRendererState *s = z.city.state;
  std::vector<uint32_t> out(size_t(s->width) * s->height);
  double ms = 0;
  for (auto _ : state) {
    const uint64_t t0 = SDL_GetPerformanceCounter();
    for (int y = 0; y < s->height; y++)
      for (int x = 0; x < s->width; x++)
        out[size_t(y) * s->width + x] = KvRendererPresentationPixel(s, x, y, s->width, s->height);
    benchmark::DoNotOptimize(out.data());
    ms += double(SDL_GetPerformanceCounter() - t0) * 1000.0 / double(SDL_GetPerformanceFrequency());
  }
  state.counters["frame_ms"] = ms / double(state.iterations());
}

// The row builders alone on the same frame (no device needed): the work behind rows_ms,
// steady enough for an instruction count (valgrind --tool=callgrind
// --toggle-collect='*zoom_city_row*').
void BM_ZoomedRowsFrame1080(benchmark::State &state) {
  static ZoomedCity z;
  for (auto _ : state) {
    z.Render(40 * 8);
    benchmark::DoNotOptimize(z.city.state->pixels);
  }
}

struct WorldDeleter {
  void operator()(KvWorld *w) const { KvWorldDestroy(w); }
};

KvWorld *LargestWorld() {
  static std::unique_ptr<KvWorld, WorldDeleter> w([] {
    KvWorld *world = KvWorldCreate();
    if (!world) return world;
    KvWorldSetClass(world, 5);
    world->active = 1;
    std::mt19937 rng(3);
    for (uint32_t field : {0u, 3u, 10u, 11u, 13u, 14u}) {
      const size_t n = size_t(KvWorldFieldWidth(world, field)) * KvWorldFieldHeight(world, field) *
                       KvWorldFields[field].element_size;
      for (size_t i = 0; i < n; i++) world->fields[field][i] = uint8_t(rng() & 0x3F);
    }
    for (size_t i = 0; i < KvWorldCells(world); i++) world->tiles[i] = uint16_t(rng() % 1024);
    return world;
  }());
  return w.get();
}

// The six jobs from begin to all published (the CPU never waits: the loop polls).
void BM_GpuFieldJobs3840(benchmark::State &state) {
  if (!Device()) return state.SkipWithError("no Vulkan device");
  KvWorld *w = LargestWorld();
  KvGpuFields *g = KvGpuFieldsCreateOnDevice(Device());
  if (!w || !g) return state.SkipWithError("no world or no field pipeline");
  double begin_ms = 0;
  for (auto _ : state) {
    const uint64_t t0 = SDL_GetPerformanceCounter();
    for (uint32_t f : {13u, 14u, 10u, 11u}) KvGpuFieldsBegin(g, w, f);
    KvGpuFieldsCrimeBegin(g, w, 100);
    KvGpuFieldsLandBegin(g, w);
    begin_ms += double(SDL_GetPerformanceCounter() - t0) * 1000.0 / double(SDL_GetPerformanceFrequency());
    for (;;) {
      KvGpuFieldsPoll(g);
      if (KvGpuFieldsData(g, w, 13) && KvGpuFieldsData(g, w, 14) && KvGpuFieldsData(g, w, 10) &&
          KvGpuFieldsData(g, w, 11) && KvGpuFieldsCrimeData(g, w, 100) && KvGpuFieldsLandData(g, w))
        break;
      SDL_Delay(0);
    }
  }
  state.counters["cpu_side_begin_ms"] = begin_ms / double(state.iterations());
  KvGpuFieldsDestroy(g);
}

// The same six jobs' words computed on the CPU by the reference rules.
void BM_CpuFieldJobs3840(benchmark::State &state) {
  KvWorld *w = LargestWorld();
  if (!w) return state.SkipWithError("no world");
  std::vector<uint32_t> out(size_t(1920) * 1600 * 5);
  for (auto _ : state) {
    for (uint32_t f : {13u, 14u, 10u, 11u}) {
      const uint32_t fw = KvWorldFieldWidth(w, f), fh = KvWorldFieldHeight(w, f);
      for (uint32_t y = 0; y < fh; y++)
        for (uint32_t x = 0; x < fw; x++)
          out[size_t(y) * fw + x] = f >= 13 ? KvFieldSmoothingWord(w->fields[f], fw, fh, x, y)
                                            : KvFieldServiceWord(w->fields[f], fw, fh, x, y);
    }
    const uint32_t hw = 1920, hh = 1600;
    for (uint32_t y = 0; y < hh; y++)
      for (uint32_t x = 0; x < hw; x++) {
        const size_t i = size_t(y) * hw + x, q = size_t(y / 4) * (hw / 4) + x / 4;
        const uint16_t police = uint16_t(w->fields[11][2 * q] | w->fields[11][2 * q + 1] << 8);
        KvFieldCrimeWords(KvFieldCrimeSource(w->fields[0][i], w->fields[3][i], police), 100, &out[3 * i]);
      }
    for (uint32_t y = 0; y < hh; y++)
      for (uint32_t x = 0; x < hw; x++) {
        const size_t t = size_t(2 * y) * 3840 + 2 * x;
        KvLandBlockWords(w->tiles[t], w->tiles[t + 1], w->tiles[t + 3840], w->tiles[t + 3841],
                         &out[5 * (size_t(y) * hw + x)]);
      }
    benchmark::DoNotOptimize(out.data());
  }
}

}  // namespace

BENCHMARK(BM_GpuTerrainZoomedFrame1080)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_CpuTerrainZoomedFrame1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoomedRowsFrame1080)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GpuFieldJobs3840)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CpuFieldJobs3840)->Unit(benchmark::kMillisecond);
