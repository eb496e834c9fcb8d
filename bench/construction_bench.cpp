// Construction jobs: guest instructions per second of a request whose tool routine loops on
// the hot sites of page $01:8E, run in blocks mode (the job's hooks) and one instruction at a
// time. Figures only.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "../tests/support/construction_hot_loop.h"
#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/tools/construction_memory.h"
#include "sim/tools/construction.h"

namespace {

// A 512 KiB LoROM image: at $01:8E28 a 64-pass loop over WRAM laid on hot sites, then a
// tail at $01:9000 that charges 10 and returns.
std::vector<uint8_t> ToolImage() {
  std::vector<uint8_t> image(512 * 1024, 0xEA);
  std::memcpy(image.data() + 0x8000 + 0x0E28, kvtest::kHotToolLoop, sizeof kvtest::kHotToolLoop);
  const uint8_t tail[] = {0xAD, 0x9D, 0x0B, 0x38, 0xE9, 0x0A, 0x00, 0x8D, 0x9D, 0x0B, 0x60};
  std::memcpy(image.data() + 0x8000 + 0x1000, tail, sizeof tail);
  return image;
}

void BM_ConstructionJob(benchmark::State &state) {
  const bool blocks = state.range(0) != 0;
  std::vector<uint8_t> image = ToolImage();
  KvProgramKeepImage(0, image.data(), image.size());
  KvProgramEnable(true);
  static KvConstructionRequest *request =
      static_cast<KvConstructionRequest *>(std::calloc(1, sizeof(KvConstructionRequest)));
  KvConstructionPlan(request, 0, 0, 0, 99, 9);  // 1,000 cells
  std::vector<uint8_t> wram(0x20000, 0x11);
  wram[0x0B9D] = wram[0x0B9E] = wram[0x0B9F] = 0xFF;
  uint64_t instructions = 0;
  for (auto _ : state) {
    KvConstruction *job = KvConstructionBegin(wram.data(), nullptr, image.data(), uint32_t(image.size()), request);
    kv_construction_set_blocks(job, blocks);
    while (!KvConstructionStep(job, 4096)) {
    }
    instructions += kv_construction_instructions(job);
    KvConstructionFree(job);
  }
  state.counters["insn/s"] = benchmark::Counter(double(instructions), benchmark::Counter::kIsRate);
  KvProgramEnable(false);
  KvProgramForgetImage();
}
BENCHMARK(BM_ConstructionJob)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
