// Machine core throughput: bus reads through the full decode, general DMA through the B
// bus, and a whole save-chain walk in each direction.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "snes/cart.h"
#include "snes/saveload.h"
#include "snes/snes.h"

namespace {

// A minimal LoROM image: header at $7FC0 with 8 KiB of battery RAM, reset vector $8000.
std::vector<uint8_t> BenchRom() {
  std::vector<uint8_t> rom(512 * 1024, 0xEA);
  uint8_t *h = rom.data() + 0x7FC0;
  std::memset(h, ' ', 21);
  h[0x15] = 0x20;
  h[0x16] = 0x02;
  h[0x17] = 0x09;
  h[0x18] = 0x03;
  h[0x19] = 0x01;
  h[0x1C] = 0xFF;
  h[0x1D] = 0xFF;
  h[0x3C] = 0x00;
  h[0x3D] = 0x80;
  return rom;
}

struct BenchMachine {
  std::vector<uint8_t> wram = std::vector<uint8_t>(SNES_WRAM_SIZE);
  Snes *snes;
  BenchMachine() {
    snes = snes_init(wram.data());
    std::vector<uint8_t> rom = BenchRom();
    snes_loadRom(snes, rom.data(), rom.size());
    snes_reset(snes, 1);
  }
  ~BenchMachine() { snes_free(snes); }
};

void BM_BusReadMix(benchmark::State &state) {
  BenchMachine m;
  // WRAM mirror, WRAM bank, ROM, battery RAM: the accesses a running program makes most.
  const uint32_t addrs[8] = {0x000123, 0x7E4567, 0x808000, 0x01C000, 0x7F0001, 0x700010, 0x001FFF, 0x9FFFFF};
  uint32_t sum = 0;
  for (auto _ : state) {
    for (uint32_t a : addrs) sum += snes_read(m.snes, a);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_BusReadMix);

void BM_GeneralDmaToWramPort(benchmark::State &state) {
  BenchMachine m;
  const uint16_t size = static_cast<uint16_t>(state.range(0));
  for (auto _ : state) {
    snes_write(m.snes, 0x2181, 0);
    snes_write(m.snes, 0x2182, 0);
    snes_write(m.snes, 0x2183, 1);
    snes_write(m.snes, 0x4300, 0x00);
    snes_write(m.snes, 0x4301, 0x80);
    snes_write(m.snes, 0x4302, 0x00);
    snes_write(m.snes, 0x4303, 0x80);
    snes_write(m.snes, 0x4304, 0x00);
    snes_write(m.snes, 0x4305, static_cast<uint8_t>(size));
    snes_write(m.snes, 0x4306, static_cast<uint8_t>(size >> 8));
    snes_write(m.snes, 0x420B, 0x01);
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_GeneralDmaToWramPort)->Arg(512)->Arg(16384);

void BM_SaveChain(benchmark::State &state) {
  BenchMachine m;
  std::vector<uint8_t> chain;
  for (auto _ : state) {
    SaveLoadMemWriter w;
    saveload_mem_writer_init(&w);
    snes_saveload(m.snes, &w.iface);
    chain.assign(w.data, w.data + w.size);
    saveload_mem_writer_free(&w);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(chain.size()));
}
BENCHMARK(BM_SaveChain);

void BM_LoadChain(benchmark::State &state) {
  BenchMachine m;
  SaveLoadMemWriter w;
  saveload_mem_writer_init(&w);
  snes_saveload(m.snes, &w.iface);
  std::vector<uint8_t> chain(w.data, w.data + w.size);
  saveload_mem_writer_free(&w);
  // One WRAM byte of the chain differs from the running state, so every pass is a real load
  // (checked and applied), not a walk that finds nothing new.
  const size_t wramAt = 166261 + m.snes->cart->sramSize;
  chain[wramAt + 1000] ^= 0x55;
  for (auto _ : state) {
    SaveLoadMemReader r;
    saveload_mem_reader_init(&r, chain.data(), chain.size());
    benchmark::DoNotOptimize(snes_saveload_checked(m.snes, &r.iface, snes_mem_reader_ok));
    m.wram[1000] ^= 0x55;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(chain.size()));
}
BENCHMARK(BM_LoadChain);

}  // namespace
