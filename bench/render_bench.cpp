// Renderer line composition: lines per second of KvRendererLine on a 1280 x 720 output for
// a menu screen (core copy and margins), a quiet city (cell checks only) and a city whose
// camera moves every frame (every cell tested against the ROM entries, one block repaired).
#include <benchmark/benchmark.h>

#include <vector>

#include "../tests/render/render_fixture.h"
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

}  // namespace

BENCHMARK(BM_RendererLineMenu);
BENCHMARK(BM_RendererLineQuietCity);
BENCHMARK(BM_RendererLineMovingCity);
