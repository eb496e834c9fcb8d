// Construction jobs: guest instructions per second of a request whose tool routine loops on
// the hot sites of page $01:8E, run in blocks mode (the job's hooks) and one instruction at a
// time. Figures only.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "sim/construction_memory.h"
#include "sim/sim_services.h"

namespace {

// A 512 KiB LoROM image: at $01:8E28 a 64-pass loop over WRAM laid on hot sites, then a
// tail at $01:9000 that charges 10 and returns.
std::vector<uint8_t> ToolImage() {
  std::vector<uint8_t> image(512 * 1024, 0xEA);
  const uint8_t loop[] = {
      0x02, 0x00,        // 8E28 COP #0
      0xA2, 0x40, 0x00,  // 8E2A LDX #$0040
      0xBD, 0x00, 0x03,  // 8E2D LDA $0300,X
      0x65, 0x10,        // 8E30 ADC $10
      0x1A,              // 8E32 INC A
      0xA8,              // 8E33 TAY
      0x9D, 0x00, 0x03,  // 8E34 STA $0300,X
      0x85, 0x12,        // 8E37 STA $12
      0xAD, 0x05, 0x02,  // 8E39 LDA $0205
      0xCA,              // 8E3C DEX
      0xD0, 0xEE,        // 8E3D BNE $8E2D
      0x4C, 0x00, 0x90,  // 8E3F JMP $9000
  };
  std::memcpy(image.data() + 0x8000 + 0x0E28, loop, sizeof loop);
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
