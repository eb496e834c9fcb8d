// Save states: time of a save and of a load of a version-4 state (about 52 MB with the
// large world's image), and the memory each needs on top of the running game (peak
// resident set growth, measured by resetting the peak before each operation).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/frame/frame_host.h"
#include "host/files/host_state.h"
#include "host/frame/save_state.h"
#include "sim/stages/development.h"
#include "sim/world/world.h"
#include "sim/world/world_codec.h"
#include "snes/cpu.h"
#include "snes/snes.h"

namespace {

uint8_t BusRead(void *, uint32_t) { return 0; }
void BusWrite(void *, uint32_t, uint8_t) {}

struct BenchMachine {
  std::array<uint8_t, 0x20000> wram{};
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x8000, 0);
  Snes *snes = nullptr;
  Interp816 *cpu = nullptr;
  KvFrameHost host{};
  KvDevelopment development{};
  std::string path;
  BenchMachine() {
    rom[0x7FD5] = 0x20;
    rom[0x7FD6] = 0x02;
    rom[0x7FD7] = 0x05;
    rom[0x7FD8] = 0x05;  // 32 KiB battery RAM, as the game's
    rom[0x7FDC] = 0xFF;
    rom[0x7FDD] = 0xFF;
    rom[0x7FFD] = 0x80;
    snes = snes_init(wram.data());
    snes_loadRom(snes, rom.data(), rom.size());
    snes_reset(snes, 1);
    cpu = interp816_init(nullptr, BusRead, BusWrite);
    kv_frame_init(&host, snes, snes->ppu, cpu, wram.data(), rom.data(), uint32_t(rom.size()));
    host.world = g_kv_host.world;
    host.population = &g_kv_host.population;
    host.development = &development;
    kv_frame_activate(&host);
    // A large world in use (every page of the record touched), as while a city runs.
    KvWorldReset(g_kv_host.world);
    KvWorldSetClass(g_kv_host.world, 5);
    g_kv_host.world->active = 1;
    for (uint32_t i = 0; i < KV_WORLD_MAX_CELLS; i += 7) g_kv_host.world->tiles[i] = uint16_t(i & 0x3FF);
    char tmpl[] = "/tmp/kv-state-bench-XXXXXX";
    if (char *d = mkdtemp(tmpl)) path = std::string(d) + "/slot.bin";
  }
  ~BenchMachine() {
    std::remove(path.c_str());
    kv_frame_activate(nullptr);
    interp816_free(cpu);
    snes_free(snes);
  }
};

// Peak resident set (KiB) since the last reset.
long PeakKib() {
  FILE *f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
  std::fclose(f);
  return kib;
}
long CurrentKib() {
  FILE *f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
  std::fclose(f);
  return kib;
}
void ResetPeak() {
  if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

void BM_StateSave(benchmark::State &state) {
  BenchMachine m;
  long growth = 0;
  for (auto _ : state) {
    const long base = CurrentKib();
    ResetPeak();
    if (!save_state(m.path.c_str())) state.SkipWithError("save failed");
    growth = std::max(growth, PeakKib() - base);
  }
  state.counters["peak_extra_MB"] = double(growth) / 1024.0;
  state.counters["file_MB"] = double(16 + KvStateChainBytes() + 168 + 44 + 9680 + KvWorldEncodedSize()) / 1e6;
}
BENCHMARK(BM_StateSave)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StateLoad(benchmark::State &state) {
  BenchMachine m;
  if (!save_state(m.path.c_str())) {
    state.SkipWithError("save failed");
    return;
  }
  long growth = 0;
  for (auto _ : state) {
    const long base = CurrentKib();
    ResetPeak();
    if (!load_state(m.path.c_str())) state.SkipWithError("load failed");
    growth = std::max(growth, PeakKib() - base);
  }
  state.counters["peak_extra_MB"] = double(growth) / 1024.0;
}
BENCHMARK(BM_StateLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
