// Guest frames per second of the synthetic game run headless by the host's frame engine
// (beam driver, host HDMA, bus bridge, executor with blocks mode as the program lane, the
// APU kept in time on the main thread), as a multiple of the console's 60.0988 frames/s:
// with pixel work at widescreen extra 96, and without pixel work (the fast-forward frames).
// FrameSyntheticGameMargins/extra:N runs the same frames with the host's widescreen margin
// composition attached, at 0 (the plain 256-column frame), 96 and 272 extra columns a side;
// the margins' cost is the difference to the plain figure (target: under 25% of it).
// QualifySyntheticGame6000 times `--qualify 6000` on the synthetic game with default settings
// (the headless qualification run, start-up included) as a multiple of real time, beside its
// target of 20.
#include <benchmark/benchmark.h>

#ifdef KV_BENCH_HAVE_SYNTHETIC_GAME

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "callgrind_toggle.h"

#include "host/frame/beam.h"
#include "host/frame/bus_bridge.h"
#include "host/frame/executor.h"
#include "host/frame/frame_host.h"
#include "host/widescreen/widescreen.h"
#include "host/startup.h"
#include "program/rom_image.h"
#include "program/runtime.h"
#include "snes/cpu.h"
#include "snes/dsp.h"
#include "snes/apu.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "support/synthetic_game.h"

namespace {

constexpr double kConsoleFps = 60.0988;

struct HeadlessGame {
  std::vector<uint8_t> rom = kvtest::SyntheticGameImage();
  std::unique_ptr<uint8_t[]> wram = std::make_unique<uint8_t[]>(0x20000);
  std::vector<uint32_t> pixels;
  Snes *snes = nullptr;
  Interp816 *cpu = nullptr;
  KvFrameHost host{};

  explicit HeadlessGame(int extra) {
    snes = snes_init(wram.get());
    snes_reset(snes, 1);
    snes_loadRom(snes, rom.data(), rom.size());
    KvProgramForgetImage();
    KvProgramEnable(true);
    KvProgramKeepImage(KV_ROM_PROFILE_US, rom.data(), rom.size());
    cpu = interp816_init(nullptr, bus_read, bus_write);
    kv_frame_init(&host, snes, snes->ppu, cpu, wram.get(), rom.data(), static_cast<uint32_t>(rom.size()));
    host.rom_is_us = 1;
    host.ws_extra = extra;
    host.video_w = 256 + 2 * extra;
    host.video_pitch = static_cast<uint32_t>(host.video_w) * 4;
    pixels.assign(static_cast<size_t>(host.video_w) * 224, 0);
    host.video_pixels = pixels.data();
    PpuSetExtraSpace(snes->ppu, static_cast<unsigned>(extra));
    PpuBeginDrawing(snes->ppu, pixels.data(), host.video_pitch, 224, PPU_RENDER_WHOLE_LINE);
    kv_frame_activate(&host);
    kv_beam_install();
    interp816_reset(cpu);
  }
  ~HeadlessGame() {
    kv_frame_activate(nullptr);
    snes_set_master_clock_charge_hook(nullptr);
    KvProgramEnable(false);
    KvProgramForgetImage();
    interp816_free(cpu);
    snes_free(snes);
  }
  void Frame() {
    kv_run_one_frame_on(&host);
    // The audio device would take the samples; drop them.
    dsp_trimSamples(snes->apu->dsp, 0);
  }
};

void RunFrames(benchmark::State &state, bool pixelWork) {
  HeadlessGame game(96);
  for (int i = 0; i < 30; i++) game.Frame();  // boot and sound upload
  KvPpuSkipPixels(pixelWork ? 0 : 1);
  KvPpuSkipObjects(pixelWork ? 0 : 1);
  game.host.skip_custom_frame = pixelWork ? 0 : 1;
  for (auto _ : state) game.Frame();
  KvPpuSkipPixels(0);
  KvPpuSkipObjects(0);
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x_real_time"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / kConsoleFps, benchmark::Counter::kIsRate);
  state.SetLabel(pixelWork ? "target: x_real_time at least 30" : "target: x_real_time at least 50");
}

void BM_FrameSyntheticGamePixelsWide96(benchmark::State &state) { RunFrames(state, true); }

void BM_FrameSyntheticGameMargins(benchmark::State &state) {
  const int extra = static_cast<int>(state.range(0));
  HeadlessGame game(extra);
  kv_ws_release();
  kv_ws_default_switches(kv_ws_switches());
  if (!kv_ws_attach(&game.host)) {
    state.SkipWithError("widescreen composition not attached");
    return;
  }
  for (int i = 0; i < 30; i++) game.Frame();
  KV_BENCH_CALLGRIND_TOGGLE();
  for (auto _ : state) game.Frame();
  KV_BENCH_CALLGRIND_TOGGLE();
  kv_ws_release();
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_FrameSyntheticGameNoPixels(benchmark::State &state) { RunFrames(state, false); }

// A fixed run of 200 frames after the boot, for instruction counts that compare between
// builds: under `valgrind --tool=callgrind --collect-atstart=no` only these frames are
// counted (the timed loop toggles collection), so the total divided by 200 is the count
// per frame.
void RunFixedFrames(benchmark::State &state, bool pixelWork) {
  HeadlessGame game(96);
  for (int i = 0; i < 30; i++) game.Frame();
  KvPpuSkipPixels(pixelWork ? 0 : 1);
  KvPpuSkipObjects(pixelWork ? 0 : 1);
  game.host.skip_custom_frame = pixelWork ? 0 : 1;
  KV_BENCH_CALLGRIND_TOGGLE();
  for (auto _ : state) game.Frame();
  KV_BENCH_CALLGRIND_TOGGLE();
  KvPpuSkipPixels(0);
  KvPpuSkipObjects(0);
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x_real_time"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / kConsoleFps, benchmark::Counter::kIsRate);
}

void BM_FrameSyntheticGameFixed200PixelsWide96(benchmark::State &state) { RunFixedFrames(state, true); }
void BM_FrameSyntheticGameFixed200NoPixels(benchmark::State &state) { RunFixedFrames(state, false); }

// One qualification run in a scratch folder (it is the working directory of the run); the
// run's report lines are kept off the benchmark's table.
void BM_QualifySyntheticGame6000(benchmark::State &state) {
  namespace fs = std::filesystem;
  constexpr int kFrames = 6000;
  const fs::path dir = fs::temp_directory_path() / ("kv_bench_qualify_" + std::to_string(getpid()));
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path before = fs::current_path();
  fs::current_path(dir, ec);
  if (ec || !kvtest::WriteSyntheticGame((dir / "game.sfc").string())) {
    state.SkipWithError("no scratch folder for the run");
    return;
  }
  kvtest::InstallSyntheticGameAsUs();
  int status = 0;
  for (auto _ : state) {
    std::vector<std::string> args = {"vedevavazid", "--qualify", std::to_string(kFrames), "game.sfc"};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stderr);
    const int saved = dup(2), quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) dup2(quiet, 2);
    status = kv_host_main(static_cast<int>(args.size()), argv.data());
    std::fflush(stderr);
    if (saved >= 0) dup2(saved, 2);
    if (quiet >= 0) close(quiet);
    if (saved >= 0) close(saved);
  }
  kvtest::RestoreBuiltInIdentityTable();
  fs::current_path(before, ec);
  fs::remove_all(dir, ec);
  if (status != 0) state.SkipWithError("the qualification run failed");
  state.counters["x_real_time"] = benchmark::Counter(kFrames / kConsoleFps * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
  state.counters["target_x_real_time"] = 20;
}

BENCHMARK(BM_FrameSyntheticGamePixelsWide96)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FrameSyntheticGameNoPixels)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FrameSyntheticGameMargins)->ArgName("extra")->Arg(0)->Arg(96)->Arg(272)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// The same frames a fixed 200 times, for instruction counts per frame under callgrind.
BENCHMARK(BM_FrameSyntheticGameMargins)->Name("BM_FrameSyntheticGameMarginsFixed200")->ArgName("extra")->Arg(0)->Arg(96)->Arg(272)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_FrameSyntheticGameFixed200PixelsWide96)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_FrameSyntheticGameFixed200NoPixels)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_QualifySyntheticGame6000)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

#endif
