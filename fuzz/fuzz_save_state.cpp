// The save-state loader on a file of any content: load_state() against a running machine
// (a LoROM cartridge with battery RAM, the CPU record and a frame record). A refused input
// must leave the machine as it was; an accepted one is loaded and its machine saved again.
//
// Seeds: with KV_FUZZ_SEED_DIR set, start-up writes valid states into that folder: the
// headerless form, versions 1 to 3, and version 4 with the smallest world image (KVWORLD
// version 2, 241,050 bytes), so a fresh corpus begins from files the loader accepts.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/frame/frame_host.h"
#include "host/host_globals.h"
#include "host/files/save_state.h"
#include "sim/sim_services.h"
#include "snes/cpu.h"
#include "snes/saveload.h"
#include "snes/snes.h"

namespace {

uint8_t BusRead(void *, uint32_t) { return 0; }
void BusWrite(void *, uint32_t, uint8_t) {}

struct Machine {
  std::array<uint8_t, 0x20000> wram{};
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x8000, 0);
  Snes *snes = nullptr;
  Interp816 *cpu = nullptr;
  KvFrameHost host{};
  KvDevelopment development{};
  std::string dir;
  Machine() {
    rom[0x7FD5] = 0x20;
    rom[0x7FD6] = 0x02;  // ROM + battery RAM
    rom[0x7FD7] = 0x05;
    rom[0x7FD8] = 0x03;  // 8 KiB battery RAM
    rom[0x7FDA] = 0x33;
    rom[0x7FDC] = 0xFF;
    rom[0x7FDD] = 0xFF;
    rom[0x7FFC] = 0x00;
    rom[0x7FFD] = 0x80;
    snes = snes_init(wram.data());
    snes_loadRom(snes, rom.data(), rom.size());
    snes_reset(snes, 1);
    cpu = interp816_init(nullptr, BusRead, BusWrite);
    interp816_reset(cpu);
    kv_frame_init(&host, snes, snes->ppu, cpu, wram.data(), rom.data(), uint32_t(rom.size()));
    host.world = &s_world;
    host.population = &s_population;
    host.development = &development;
    kv_frame_activate(&host);
    char tmpl[] = "/tmp/kv-fuzz-state-XXXXXX";
    if (char *d = mkdtemp(tmpl)) dir = d;
  }
};

Machine &M() {
  static Machine *m = new Machine();
  return *m;
}

std::vector<uint8_t> ReadFile(const std::string &path) {
  std::vector<uint8_t> out;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

// The smallest world image the decoder accepts: KVWORLD version 2, 240 x 200, no cursors.
std::vector<uint8_t> SmallWorld() {
  const uint32_t size = KvWorldEncodedVersionSize(2);
  std::vector<uint8_t> w(size, 0);
  std::memcpy(w.data(), "KVWORLD", 7);
  w[7] = 2;
  w[8] = 240;
  w[10] = 200;
  for (uint32_t at : {16u, 28u, 32u, 36u}) std::memset(&w[at], 0xFF, 4);
  for (int i = 0; i < 4; i++) w[size_t(20 + i)] = uint8_t(size >> (8 * i));
  w[24] = 19;
  return w;
}

std::vector<uint8_t> MachineBytes() {
  SaveLoadMemWriter w;
  saveload_mem_writer_init(&w);
  snes_saveload(M().snes, &w.iface);
  interp816_saveload(M().cpu, &w.iface);
  std::vector<uint8_t> out(w.data, w.data + w.size);
  saveload_mem_writer_free(&w);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  Machine &m = M();
  MachineBytes();  // the machine's register block clears its emulation byte at the first save
  const char *dir = std::getenv("KV_FUZZ_SEED_DIR");
  if (!dir || !*dir) return 0;
  const std::string full = m.dir + "/full.bin";
  if (!save_state(full.c_str())) return 0;
  const std::vector<uint8_t> v4 = ReadFile(full);
  const size_t chain = KvStateChainBytes();
  const size_t v1 = 16 + chain + 168, v2 = v1 + 44, v3 = v2 + 9680;
  if (v4.size() < v3) return 0;
  auto seed = [&](const char *name, std::vector<uint8_t> bytes) { WriteFile(std::string(dir) + "/" + name, bytes); };
  std::vector<uint8_t> b(v4.begin() + 16, v4.begin() + long(16 + chain + 36));
  seed("headerless.seed", b);
  for (uint32_t version : {1u, 2u, 3u}) {
    b.assign(v4.begin(), v4.begin() + long(version == 1 ? v1 : version == 2 ? v2 : v3));
    b[4] = uint8_t(version);
    seed(("v" + std::to_string(version) + ".seed").c_str(), b);
  }
  b.assign(v4.begin(), v4.begin() + long(v3));
  const std::vector<uint8_t> world = SmallWorld();
  b.insert(b.end(), world.begin(), world.end());
  seed("v4.seed", b);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Machine &m = M();
  const std::string path = m.dir + "/state.bin";
  WriteFile(path, std::vector<uint8_t>(data, data + size));
  const std::vector<uint8_t> before = MachineBytes();
  if (!load_state(path.c_str())) {
    if (MachineBytes() != before) std::abort();  // a refused state changed the machine
    return 0;
  }
  // The loaded machine saves again (in memory: a whole state file is 52 MB).
  MachineBytes();
  return 0;
}
