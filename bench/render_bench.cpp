// The CPU renderer on the synthetic screens of tests/render/scenes.h, in frames per second of
// one core, against the targets (>= 400 fps for an unzoomed 1280 x 720 city frame, >= 120 fps
// for a zoomed 1920 x 1080 city frame with every pixel resolved on the CPU):
//   RenderCityFrame/w:1280/h:720       unzoomed city, deferral off (the CPU renderer as the host runs it)
//   RenderCityFrame/w:3840/h:1080      the same at 32:9
//   RenderZoomedFrame/w:1920/h:1080    zoom 2, deferral off: every zoomed pixel resolved as it is drawn
//   RenderZoomedResolve/w:1920/h:1080  zoom 2, deferred, then the whole frame resolved by the CPU resolvers
//   RenderCityResolve/w:1280/h:720     unzoomed city, deferred, then resolved
// A frame is the 224 renderer lines; the PPU runs only on the lines the renderer captures
// natively (where it records objects and skips pixels), the other lines use a PPU picture
// drawn once. Instructions per frame: run one benchmark under callgrind with
//   valgrind --tool=callgrind --toggle-collect='*RenderOneFrame*' kv_bench
//     --benchmark_filter='RenderCityFrame/w:1280' --benchmark_min_time=20x
// and divide the instructions by the frames the benchmark reports.
// The older line benchmarks (RendererLine*) time single lines of the small fixture.
#include <benchmark/benchmark.h>

#include <vector>

#include "../tests/render/render_fixture.h"
#include "../tests/render/scenes.h"
#include "render/render_services.h"

namespace {

enum Scene { kMenu, kQuietCity, kMovingCity };

void RunLines(benchmark::State &state, Scene scene) {
  rtest::City c;
  if (scene == kMenu) c.wram[0x14] = 3;
  auto s = rtest::NewState(c.rom.data(), c.rom.size());
  if (!KvRendererResize(s.get(), rtest::View(1280, 720, 512, 248))) {
    state.SkipWithError("resize refused");
    return;
  }
  std::vector<uint32_t> frame(256 * 225);
  PpuBeginDrawing(c.ppu.get(), frame.data(), 256 * 4, 225, PPU_RENDER_WHOLE_LINE);
  for (int n = 1; n <= 224; n++) ppu_runLine(c.ppu.get(), n);
  for (int r = 4; r < 8; r++)
    for (int col = 6; col < 14; col++) c.SetMap(col, r, 5);
  int line = 0, frames = 0;
  for (auto _ : state) {
    if (line == 0 && scene == kMovingCity) {
      frames++;
      c.ppu->hofs[1] = uint16_t((frames & 1) * 8);
      rtest::PutWord(c.wram.data(), 0x1BD, uint16_t(frames & 1));
    }
    KvRendererLine(s.get(), c.ppu.get(), c.wram.data(), line, frame.data() + size_t(line) * 256);
    line = line == 223 ? 0 : line + 1;
  }
  benchmark::DoNotOptimize(s->pixels);
  state.counters["lines/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()) / 224.0, benchmark::Counter::kIsRate);
}

void BM_RendererLineMenu(benchmark::State &state) { RunLines(state, kMenu); }
void BM_RendererLineQuietCity(benchmark::State &state) { RunLines(state, kQuietCity); }
void BM_RendererLineMovingCity(benchmark::State &state) { RunLines(state, kMovingCity); }

// ---- whole frames of the scenes -----------------------------------------------------------

struct FrameRig {
  rscene::Game game;
  rscene::Renderer renderer;
  std::vector<uint32_t> picture;  // the PPU's picture of the scene, drawn once
  bool defer;
  FrameRig(rscene::Scene scene, int w, int h, bool deferred)
      : game(scene), renderer(game, w, h, deferred), defer(deferred) {
    rscene::Play(scene, game, renderer.s);
    PpuBeginDrawing(game.ppu, game.frame.data(), 256 * 4, 225, PPU_RENDER_WHOLE_LINE);
    for (int n = 1; n <= 224; n++) ppu_runLine(game.ppu, n);
    picture = game.frame;
  }
};

// One frame: the renderer's 224 lines, then (deferred) the CPU resolve of every marker.
__attribute__((noinline)) void RenderOneFrame(FrameRig &rig) {
  KvRendererState *s = rig.renderer.s;
  Ppu *ppu = rig.game.ppu;
  for (int n = 1; n <= 224; n++) {
    if (KvRendererDeferNativeLine(s, ppu, rig.game.wram, n - 1)) {
      KvPpuSkipPixels(1);
      KvPpuDeferObjects(1);
      ppu_runLine(ppu, n);
      KvPpuDeferObjects(0);
      KvPpuSkipPixels(0);
    }
    KvRendererLine(s, ppu, rig.game.wram, n - 1, rig.picture.data() + size_t(n - 1) * 256);
  }
  if (rig.defer) {
    KvRendererDeferTerrain(s, false);
    KvRendererDeferTerrain(s, true);
  }
}

void RunFrames(benchmark::State &state, rscene::Scene scene, bool deferred) {
  FrameRig rig(scene, int(state.range(0)), int(state.range(1)), deferred);
  if (!rig.renderer.ok) {
    state.SkipWithError("resize refused");
    return;
  }
  for (auto _ : state) RenderOneFrame(rig);
  benchmark::DoNotOptimize(rig.renderer.s->pixels);
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["Mpx/s"] = benchmark::Counter(double(state.iterations()) * double(state.range(0)) *
                                                   double(state.range(1)) / 1e6,
                                               benchmark::Counter::kIsRate);
}

void BM_RenderCityFrame(benchmark::State &state) { RunFrames(state, rscene::Scene::kCity, false); }
void BM_RenderCityResolve(benchmark::State &state) { RunFrames(state, rscene::Scene::kCity, true); }
void BM_RenderZoomedFrame(benchmark::State &state) { RunFrames(state, rscene::Scene::kZoomedIn, false); }
void BM_RenderZoomedResolve(benchmark::State &state) { RunFrames(state, rscene::Scene::kZoomedIn, true); }

}  // namespace

BENCHMARK(BM_RendererLineMenu);
BENCHMARK(BM_RendererLineQuietCity);
BENCHMARK(BM_RendererLineMovingCity);
BENCHMARK(BM_RenderCityFrame)->Args({1280, 720})->Args({3840, 1080})->ArgNames({"w", "h"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderCityResolve)->Args({1280, 720})->ArgNames({"w", "h"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderZoomedFrame)->Args({1920, 1080})->ArgNames({"w", "h"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderZoomedResolve)->Args({1920, 1080})->ArgNames({"w", "h"})->Unit(benchmark::kMillisecond);
