// Lines per second of the host's widescreen margin composition at 96 extra columns a side:
// a line's margin work around the PPU's render (the passes before it, the fill and copies
// after it) on the busy synthetic scene, as a mode-1 screen (no extra pass) and in mode 0
// with the BG-margin pass drawing a layer into the margins, each with the scene's half colour
// math against the sub screen (which makes the frame choose the per-pixel compositor) and
// without it (the whole-line renderer); and the V-blank fills of a whole frame, in lines.
// WsMarginFrame/extra:N/math:M is a whole picture of the busy scene at 0 (plain), 96 and 272
// extra columns: the frame start, the 224 lines with the margin work around the PPU's render,
// then the fills. WsMarginFrameFixed50 draws the same pictures 50 times for instruction counts.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "../tests/ppu/busy_scene.h"
#include "callgrind_toggle.h"
#include "host/frame/frame_host.h"
#include "host/widescreen/widescreen.h"
#include "host/widescreen/ws_internal.h"
#include "snes/ppu.h"

namespace {

struct Bench {
  Ppu *p;
  KvFrameHost host{};
  KvFrameHost *previous;
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000, 0);
  std::vector<uint32_t> frame;
  Bench(int extra, bool pass, bool math = true) : p(ppu_init()), frame(size_t(256 + 2 * extra) * 225) {
    ppu_reset(p);
    ppt::BuildBusyScene(p);
    if (pass) p->bgmode = 0;  // BG2's 32-column map goes into the margins by the extra pass
    if (!math) p->cgadsub = 0;
    host.ppu = p;
    host.wram = wram.data();
    host.frames = &host.own_frames;
    host.master_cycles = &host.own_master_cycles;
    host.ws_extra = extra;
    host.video_w = 256 + 2 * extra;
    host.video_pitch = uint32_t(host.video_w) * 4;
    host.video_pixels = frame.data();
    PpuBeginDrawing(p, frame.data(), host.video_pitch, 225, PPU_RENDER_WHOLE_LINE);
    PpuSetExtraSpace(p, unsigned(extra));
    kv_ws_release();
    kv_ws_default_switches(kv_ws_switches());
    kv_ws_switches()->host_map = 0;
    previous = kv_frame_activate(&host);
    kv_ws_attach(&host);
    kv_ws_frame_start(&host);
  }
  ~Bench() {
    kv_ws_release();
    kv_frame_activate(previous);
    ppu_free(p);
  }
};

void BM_WsMarginLine(benchmark::State &state) {
  Bench b(int(state.range(0)), state.range(1) != 0, state.range(2) != 0);
  int line = 1;
  for (auto _ : state) {
    kv_ws_line_before(&b.host, line);
    ppu_runLine(b.p, line);
    kv_ws_line_after(&b.host, line);
    line = line == 224 ? 1 : line + 1;
  }
  benchmark::DoNotOptimize(b.frame.data());
  state.counters["lines/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_WsVblankFills(benchmark::State &state) {
  Bench b(int(state.range(0)), true);
  for (int line = 1; line <= 224; line++) {
    kv_ws_line_before(&b.host, line);
    ppu_runLine(b.p, line);
    kv_ws_line_after(&b.host, line);
  }
  const std::vector<uint32_t> picture = b.frame;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(b.frame.data(), picture.data(), picture.size() * 4);
    state.ResumeTiming();
    kv_ws_vblank_fills(&b.host);
  }
  state.counters["lines/s"] = benchmark::Counter(double(state.iterations()) * 224.0, benchmark::Counter::kIsRate);
}

void BM_WsMarginFrame(benchmark::State &state) {
  Bench b(int(state.range(0)), false, state.range(1) != 0);
  KV_BENCH_CALLGRIND_TOGGLE();
  for (auto _ : state) {
    kv_ws_frame_start(&b.host);
    for (int line = 1; line <= 224; line++) {
      kv_ws_line_before(&b.host, line);
      ppu_runLine(b.p, line);
      kv_ws_line_after(&b.host, line);
    }
    kv_ws_vblank_fills(&b.host);
  }
  KV_BENCH_CALLGRIND_TOGGLE();
  benchmark::DoNotOptimize(b.frame.data());
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

// Args: extra columns, half colour math (which makes a wide frame choose the per-pixel compositor).
BENCHMARK(BM_WsMarginFrame)->ArgNames({"extra", "math"})->ArgsProduct({{0, 96, 272}, {0, 1}});
// The same pictures a fixed 50 times, for instruction counts per frame under callgrind
// (`--collect-atstart=no` counts only the 50 frames).
BENCHMARK(BM_WsMarginFrame)->Name("BM_WsMarginFrameFixed50")->ArgNames({"extra", "math"})->ArgsProduct({{0, 96, 272}, {0, 1}})->Iterations(50);
// Args: extra columns, BG-margin pass (0 no, 1 yes), half colour math (0 off, 1 on).
BENCHMARK(BM_WsMarginLine)->Args({96, 0, 1})->Args({96, 1, 1})->Args({96, 0, 0})->Args({96, 1, 0});
BENCHMARK(BM_WsVblankFills)->Arg(96);
