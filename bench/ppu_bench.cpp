// PPU scanlines per second on a busy synthetic scene (three layers, 96 objects, colour math
// against the sub screen, a colour window) at widescreen extra 0 and 96, for the whole-line
// and the per-pixel compositor (the host's default picture path; its reference, which
// resolves every pixel on its own, beside it), and for the object-only work of a skipped
// frame. Each figure is printed beside its target: the per-pixel compositor at least three
// times its reference's 85k / 32k lines/s (extra 0 / 96), the whole-line compositor at
// extra 96 kept at 423k lines/s.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "../tests/ppu/busy_scene.h"
#include "snes/ppu.h"

namespace {

struct Bench {
  Ppu *p;
  std::vector<uint32_t> frame;
  Bench(unsigned extra, uint32_t flags) : p(ppu_init()), frame(size_t(256 + 2 * extra) * 225) {
    ppu_reset(p);
    PpuBeginDrawing(p, frame.data(), uint32_t((256 + 2 * extra) * 4), 225, flags);
    PpuSetExtraSpace(p, extra);
    ppt::BuildBusyScene(p);
  }
  ~Bench() { ppu_free(p); }
};

void RunLines(benchmark::State &state, uint32_t flags, bool skipPixels, double target = 0.0, bool reference = false) {
  Bench b(unsigned(state.range(0)), flags);
  KvPpuPixelReference(reference ? 1 : 0);
  int line = 0;
  KvPpuSkipPixels(skipPixels ? 1 : 0);
  for (auto _ : state) {
    ppu_runLine(b.p, line);
    line = line == 224 ? 0 : line + 1;
  }
  KvPpuSkipPixels(0);
  KvPpuPixelReference(0);
  benchmark::DoNotOptimize(b.frame.data());
  state.counters["lines/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  if (target > 0.0) state.counters["target_lines/s"] = target;
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()) / 225.0, benchmark::Counter::kIsRate);
}

void BM_PpuLineWhole(benchmark::State &state) {
  RunLines(state, PPU_RENDER_WHOLE_LINE, false, state.range(0) == 96 ? 423e3 : 0.0);
}
void BM_PpuLinePerPixel(benchmark::State &state) { RunLines(state, 0, false, state.range(0) == 0 ? 3 * 85e3 : 3 * 32e3); }
void BM_PpuLinePerPixelReference(benchmark::State &state) { RunLines(state, 0, false, 0.0, true); }
void BM_PpuLineSkipped(benchmark::State &state) { RunLines(state, PPU_RENDER_WHOLE_LINE, true); }

}  // namespace

BENCHMARK(BM_PpuLineWhole)->Arg(0)->Arg(96);
BENCHMARK(BM_PpuLinePerPixel)->Arg(0)->Arg(96);
BENCHMARK(BM_PpuLinePerPixelReference)->Arg(0)->Arg(96);
BENCHMARK(BM_PpuLineSkipped)->Arg(0)->Arg(96);
