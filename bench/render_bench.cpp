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

// ---------------------------------------------------------------- HUD and overlays

// One 1920 x 1080 city frame: the line composition alone ("core"), and the drawing of the
// wide HUD and the frame-end overlays on top of it (the stretched bar, the moved panel, the
// minimap, the year, the population, the clipboard panel, the Mars panel, the pointer and
// the build cursor). Each prints its cost in milliseconds per frame.
#include <chrono>

#include "render/renderer_internal.h"
#include "render/screens.h"
#include "sim/population.h"
#include "sim/world.h"

namespace {

struct HudCity {
  rtest::City c;
  rtest::StatePtr s;
  std::vector<uint32_t> frame = std::vector<uint32_t>(256 * 225);
  KvWorld *world = KvWorldCreate();
  KvPopulation pop{};

  HudCity() {
    s = rtest::NewState(c.rom.data(), c.rom.size());
    KvRendererResize(s.get(), rtest::View(1920, 1080, 832, 428));
    PpuBeginDrawing(c.ppu.get(), frame.data(), 256 * 4, 225, PPU_RENDER_WHOLE_LINE);
    for (int n = 1; n <= 224; n++) ppu_runLine(c.ppu.get(), n);
    std::vector<uint8_t> font(2048, 0x55);
    KvRendererClipboardFont(s.get(), font.data(), font.size());
    std::vector<uint8_t> block(4352, 0xF0);
    KvRendererMinimapFont(s.get(), block.data(), block.size());
    Ppu *p = c.ppu.get();
    for (int e = 0; e < 72; e++) rtest::PutObj(p, e, (e * 13) & 0xFF, e < 34 ? (e * 7) % 40 : 46 + (e % 9) * 16, 0x30, e >= 40);
    world->year = 12345;
    world->scenario_state = 1;
    pop.population = 12345678;
    pop.active = 1;
    s->world = world;
    s->population = &pop;
    c.wram[0x0B5B] = 8;
    rtest::PutWord(c.wram.data(), 0x01D7, 1);
    rtest::PutWord(c.wram.data(), 0x020D, 3);
  }
  ~HudCity() { KvWorldDestroy(world); }

  void Core() {
    for (int line = 0; line < 224; line++)
      KvRendererLine(s.get(), c.ppu.get(), c.wram.data(), line, frame.data() + size_t(line) * 256);
  }
  // The layout of a wide city with the moved panel and the pointer over the city (the line
  // composition's frame start decides these from the guest; here they are set).
  void Layout() {
    KvRendererState *r = s.get();
    r->wide_hud = r->pan_panel = r->city_input = 1;
    r->pointer_shown = 1;
    r->pointer_x = 120;
    r->pointer_y = 120;
  }
  void Hud() {
    KvRendererState *r = s.get();
    Ppu *p = c.ppu.get();
    for (int line = 0; line < 224; line++) {
      uint32_t *row = r->pixels + size_t(r->core_y + line) * size_t(r->width);
      city_hud_row(r, p, c.wram.data(), line);
      KvRendererPopulationRow(r, p, true, line, row, r->width, r->core_x);
      KvRendererYearRow(r, p, c.wram.data(), line, row, r->width, r->core_x);
      KvRendererClipboardRow(r, p, 2, true, 4096, r->core_y + line, r->width, r->core_x, r->core_y, row);
    }
    for (int line = 224; line < r->height - r->core_y; line++) city_hud_row(r, p, c.wram.data(), line);
    frame_overlays(r, p, c.wram.data());
  }
};

// Runs `frame` per iteration and prints its wall time in milliseconds per frame.
template <typename F>
void TimeFrames(benchmark::State &state, F frame) {
  double ms = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    frame();
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["ms/frame"] = state.iterations() ? ms / double(state.iterations()) : 0.0;
}

void BM_Frame1080Core(benchmark::State &state) {
  HudCity h;
  TimeFrames(state, [&] { h.Core(); });
  benchmark::DoNotOptimize(h.s->pixels);
}

void BM_Frame1080HudAndOverlays(benchmark::State &state) {
  HudCity h;
  h.Core();
  h.Layout();
  TimeFrames(state, [&] { h.Hud(); });
  benchmark::DoNotOptimize(h.s->pixels);
}

}  // namespace

BENCHMARK(BM_Frame1080Core)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame1080HudAndOverlays)->Unit(benchmark::kMillisecond);
