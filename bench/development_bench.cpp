// The whole-map development batches on a 3840 x 3200 world with 10,000 zones of the first
// kind, running the synthetic zone routine of the test support (tests/fixtures/
// development_routine.s) on the private machine, one run per frame with the host's 4.0 ms
// allowance on the steady clock:
//   - "ms_per_frame": host time of one run (the deadline is 4.0 ms, checked every 8th attempt);
//   - "attempts_per_frame": zone routines run per frame; "due_per_frame": what the schedule
//     asked for (zones x factor / 200 at the game's fastest speed);
//   - "rebuild_ms": the first run, which scans the whole map into the zone list.
// The argument is the development factor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/stages/development.h"
#include "sim/routing/kernel_dispatch.h"
#include "sim/world/world.h"

#ifdef KV_BENCH_HAVE_SYNTHETIC_GAME
#include "support/fixtures.h"
#include "support/lorom.h"

namespace {

uint64_t SteadyClock() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void BM_DevelopmentBatchesPerFrame(benchmark::State &state) {
  const int factor = int(state.range(0));
  std::vector<uint8_t> image =
      kvtest::LoRomBuilder(512 * 1024, 0x00).Put(3, 0x8000, kvtest::Fixture("development_routine")).Build();
  for (int n = 500; n <= 584; ++n) image[0x184EB + n] |= 1;
  KvProgramKeepImage(0, image.data(), image.size());
  KvProgramEnable(true);
  // The zone decision is left to the routine's own code (no zone-value step); powered zones
  // always have a route (the game's decline routine is not in the image).
  KvDispatchTable table = *KvDispatchDefaultTable();
  KvDispatchSetStage(&table, "zone_score", nullptr);
  KvDispatchInstall(&table);

  KvWorld *world = KvWorldCreate();
  KvWorldReset(world);
  KvWorldSetClass(world, 5);
  world->active = 1;
  KvWorldTileRevisions(world);
  const uint32_t cells = KvWorldCells(world);
  for (uint32_t i = 0; i < 10000; ++i) {
    const uint32_t cell = uint32_t((uint64_t(i) * 1228793u) % cells);
    KvWorldPutCell(world, int32_t(cell % 3840), int32_t(cell / 3840), uint16_t(0x8000 | (513 + i % 64)));
  }
  std::vector<uint8_t> wram(0x20000, 0);
  wram[0x0193] = 2;
  KvDevelopmentBatches *b = KvDevelopmentBatchesCreate();
  uint64_t frame = 1;
  auto run = [&] {
    return KvDevelopmentBatchesRun(b, world, wram.data(), image.data(), uint32_t(image.size()), frame++, 4.0,
                                   factor, -1, SteadyClock, 1000000000ull, KvProgramStep);
  };
  const uint64_t t0 = SteadyClock();
  run();
  const double rebuild_ms = double(SteadyClock() - t0) / 1e6;
  for (int i = 0; i < 20; ++i) run();  // past the first burst of due attempts
  uint64_t attempts = 0, frames = 0, ns = 0;
  for (auto _ : state) {
    const uint64_t start = SteadyClock();
    attempts += run();
    ns += SteadyClock() - start;
    ++frames;
  }
  state.counters["ms_per_frame"] = double(ns) / 1e6 / double(frames);
  state.counters["deadline_ms"] = 4.0;
  state.counters["attempts_per_frame"] = double(attempts) / double(frames);
  state.counters["due_per_frame"] = double(KvDevelopmentBatchesZones(b)) * factor / 200.0;
  state.counters["zones"] = double(KvDevelopmentBatchesZones(b));
  state.counters["rebuild_ms"] = rebuild_ms;
  KvDevelopmentBatchesDestroy(b);
  KvWorldDestroy(world);
  KvDispatchInstall(nullptr);
  KvProgramEnable(false);
  KvProgramForgetImage();
}
BENCHMARK(BM_DevelopmentBatchesPerFrame)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace
#endif
