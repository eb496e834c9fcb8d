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
//     --benchmark_filter='RenderCityFrame/w:1280' --benchmark_min_time=0.01
// and divide the instructions by the calls of RenderOneFrame, not by the iterations the
// benchmark reports: the library also runs the batches that size its final one and reports
// only that one. `callgrind_annotate --tree=caller` shows the calls ("(3x)"); with a minimum
// time this short one frame under valgrind exceeds it, so there is exactly one call.
// The older line benchmarks (RendererLine*) time single lines of the small fixture.
#include <benchmark/benchmark.h>

#include <vector>

#include "../tests/render/render_fixture.h"
#include "../tests/render/scenes.h"
#include "render/render_services.h"
#include "render_rig.h"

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

using kvbench::FrameRig;
using kvbench::RenderOneFrame;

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
#include "sim/city/population.h"
#include "sim/world/world.h"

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
    KvRendererFrameOverlays(r, p, c.wram.data());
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

// ---- A frame with vehicles at 1920 x 1080 ---------------------------------------------------
// The vehicles' share of a frame: the tracker's NMI and shown list, one fleet step and its
// sprite list over a 960 x 800 world with a rail loop, sea, a seaport and an airport in every
// block, and the 19 kept vehicles drawn over a 1920 x 1080 buffer; one iteration is one
// frame, so the time column is the cost per frame. Then whole renderer frames at 1920 x 1080
// without sprites, with the 19 tracked vehicles in the right margin (their difference is
// what drawing them into the rows costs) and with the fleet's sprites, which make the frame
// a zoomed view.
#include <memory>

#include "../tests/render/machine_fixture.h"

namespace {

constexpr int kW = 1920, kH = 1080, kCoreX = 832, kCoreY = 428;

struct VehicleScene {
  std::unique_ptr<KvWorld, void (*)(KvWorld *)> world{KvWorldCreate(), KvWorldDestroy};
  std::unique_ptr<KvFleet, void (*)(KvFleet *)> fleet{KvFleetCreate(), KvFleetFree};
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x80000, 0);
  uint64_t counter = 0;

  VehicleScene() {
    KvWorld *w = world.get();
    w->active = 1;
    KvWorldSetClass(w, 3);
    for (int by = 0; by < 8; by++)
      for (int bx = 0; bx < 8; bx++) {
        const int c0 = bx * 120, r0 = by * 100;
        for (int c = 10; c <= 50; c++) {
          KvWorldPutCell(w, c0 + c, r0 + 10, 110);
          KvWorldPutCell(w, c0 + c, r0 + 30, 110);
        }
        for (int r = 10; r <= 30; r++) {
          KvWorldPutCell(w, c0 + 10, r0 + r, 110);
          KvWorldPutCell(w, c0 + 50, r0 + r, 110);
        }
        for (int r = 50; r < 100; r++)
          for (int c = 60; c < 120; c++) KvWorldPutCell(w, c0 + c, r0 + r, 2);
        KvWorldPutCell(w, c0 + 56, r0 + 60, 620 | 0x8000);
        KvWorldPutCell(w, c0 + 80, r0 + 20, 677 | 0x8000);
      }
    for (size_t i = 0x30000; i < 0x38000; i++) rom[i] = uint8_t(i * 37 >> 3);
    for (int i = 0; i < 40; i++) KvFleetStep(fleet.get(), w, counter++, true);
  }
  // The fleet's sprites for a view whose core shows map pixel (ox, oy) at its top left.
  int Shown(KvShownSprite *out, int room, int ox, int oy) {
    return KvFleetShown(fleet.get(), world.get(), rom.data(), rom.size(), ox, oy, ox - kCoreX - 64, oy - kCoreY - 64,
                        ox - kCoreX + kW + 64, oy - kCoreY + kH + 64, out, room);
  }
};

void BM_VehiclesFrame1080(benchmark::State &state) {
  VehicleScene v;
  rtest::Machine m(v.rom);
  Ppu *p = m.ppu;
  p->obsel = 0x60;  // 16 and 32 pixels
  for (int i = 109; i < 128; i++) {
    p->oam[i * 4 + 2] = uint8_t(i);
    p->oam[i * 4 + 3] = 0x30;
  }
  for (uint32_t a = 0; a < 0x8000; a++) p->vram[a] = uint16_t(a * 2654435761u >> 16);
  KvVehicles_Reset();
  KvVehicles_FullView(true);
  std::vector<KvShownSprite> list(KV_SHOWN_SPRITES_MAX);
  std::vector<uint32_t> frame(size_t(kW) * kH);
  int shown = 0, drawn = 0;
  for (auto _ : state) {
    for (int i = 0; i < 19; i++) {  // the game places every vehicle slot somewhere in the wide picture
      m.Word(0x0B33, uint16_t(436 + 4 * i));
      m.Word(0x91, uint16_t(40 + 9 * i));
      m.Word(0x94, uint16_t(3 + 5 * i));
      KvVehicles_OnPc(m.wram.data(), 0x00, 0xC019, 0, 0, 0, 0x7E);
    }
    KvVehicles_OnPc(m.wram.data(), 0x00, 0x80C0, 0, 0, 0, 0);
    int n = KvVehicles_Shown(list.data(), 19);
    KvFleetStep(v.fleet.get(), v.world.get(), v.counter++, true);
    n += v.Shown(list.data() + n, int(list.size()) - n, 3000, 2400);
    drawn = KvVehicles_Draw(p, frame.data(), kW * 4, 0, kW, kH, nullptr, nullptr);
    shown = n;
  }
  KvVehicles_Reset();
  KvVehicles_FullView(false);
  benchmark::DoNotOptimize(frame.data());
  state.counters["sprites"] = shown;
  state.counters["tracked px"] = drawn;
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

enum FrameSprites { kNoSprites, kTrackedSprites, kFleetSprites };

void RunFrame1080(benchmark::State &state, FrameSprites sprites) {
  rtest::City c;
  VehicleScene v;
  c.rom.resize(0x80000);
  std::copy(v.rom.begin() + 0x30000, v.rom.begin() + 0x38000, c.rom.begin() + 0x30000);
  auto s = rtest::NewState(c.rom.data(), c.rom.size());
  if (!KvRendererResize(s.get(), rtest::View(kW, kH, kCoreX, kCoreY))) {
    state.SkipWithError("resize refused");
    return;
  }
  std::vector<uint32_t> frame(256 * 225);
  PpuBeginDrawing(c.ppu.get(), frame.data(), 256 * 4, 225, PPU_RENDER_WHOLE_LINE);
  for (int n = 1; n <= 224; n++) ppu_runLine(c.ppu.get(), n);
  for (int i = 109; i < 128; i++) {  // the tracked vehicles' OAM entries: 16-pixel objects
    c.ppu->oam[i * 4 + 2] = uint8_t(i);
    c.ppu->oam[i * 4 + 3] = 0x30;
  }
  int count = 0;
  for (auto _ : state) {
    if (sprites == kFleetSprites) {
      s->shown_count = v.Shown(s->shown, KV_SHOWN_SPRITES_MAX, 3000, 2400);
    } else if (sprites == kTrackedSprites) {
      s->shown_count = 19;  // kept vehicles right of the core, as the tracker lists them
      for (int i = 0; i < 19; i++) s->shown[i] = KvShownSprite{127 - i, 260 + 40 * i, -150 + 30 * i, 1, 0, 0, 0};
    } else {
      s->shown_count = 0;
    }
    count = s->shown_count;
    for (int line = 0; line < 224; line++)
      KvRendererLine(s.get(), c.ppu.get(), c.wram.data(), line, frame.data() + size_t(line) * 256);
  }
  benchmark::DoNotOptimize(s->pixels);
  state.counters["sprites"] = count;
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RendererFrame1080NoVehicles(benchmark::State &state) { RunFrame1080(state, kNoSprites); }
void BM_RendererFrame1080TrackedVehicles(benchmark::State &state) { RunFrame1080(state, kTrackedSprites); }
// Fleet sprites (self-contained records last in the list) turn the frame into a zoomed view.
void BM_RendererFrame1080FleetVehicles(benchmark::State &state) { RunFrame1080(state, kFleetSprites); }

}  // namespace

BENCHMARK(BM_VehiclesFrame1080)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RendererFrame1080NoVehicles)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_RendererFrame1080TrackedVehicles)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_RendererFrame1080FleetVehicles)->Unit(benchmark::kMillisecond)->MinTime(3.0);
