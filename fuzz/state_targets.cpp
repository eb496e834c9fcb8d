// The two targets that load whole machine states (a save chain into coprocessor boards, a
// save-state file into a running frame host), with their seeds: valid chains and states,
// produced by the machines themselves.
#include "state_targets.h"

#include <array>
#include <initializer_list>
#include <span>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "host/frame/save_state.h"
#include "host/files/sram_file.h"
#include "host/frame/frame_host.h"
#include "host/files/host_state.h"
#include "scratch_files.h"
#include "sim/stages/development.h"
#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/saveload.h"
#include "sim/world/world_codec.h"
#include "snes/snes.h"

namespace kvfuzz {

namespace {

enum Board { kLoRom, kCx4, kDsp1, kSa1, kSuperFx, kBoardCount };

struct Machine {
  std::array<uint8_t, 0x20000> wram{};
  Snes *snes = nullptr;
  explicit Machine(Board board) {
    snes = snes_init(wram.data());
    // A minimal LoROM image; the header's cartridge type picks the board.
    std::vector<uint8_t> rom(0x8000, 0);
    rom[0x7FD5] = 0x20;
    static constexpr uint8_t kType[kBoardCount] = {0x02, 0xF3, 0x03, 0x35, 0x15};
    rom[0x7FD6] = kType[board];
    rom[0x7FD7] = 0x05;
    rom[0x7FD8] = 0x03;
    rom[0x7FDA] = 0x33;
    rom[0x7FBF] = 0x10;  // custom chip sub-type: Cx4
    rom[0x7FDC] = 0xFF;
    rom[0x7FDD] = 0xFF;
    rom[0x7FFC] = 0x00;
    rom[0x7FFD] = 0x80;
    snes_loadRom(snes, rom.data(), rom.size());
    snes_reset(snes, 1);
  }
};

Machine **machines() {
  static Machine *m[kBoardCount] = {new Machine(kLoRom), new Machine(kCx4), new Machine(kDsp1),
                                    new Machine(kSa1), new Machine(kSuperFx)};
  return m;
}

// The header's battery-RAM size byte: 1 KiB << n.
constexpr uint8_t kSramSizeByte = [] {
  uint8_t n = 0;
  while ((0x400u << n) < kKvGameSramSize) ++n;
  return n;
}();
static_assert((0x400u << kSramSizeByte) == kKvGameSramSize);

uint8_t BusRead(void *, uint32_t) { return 0; }
void BusWrite(void *, uint32_t, uint8_t) {}

struct StateMachine {
  std::array<uint8_t, 0x20000> wram{};
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x8000, 0);
  Snes *snes = nullptr;
  Interp816 *cpu = nullptr;
  KvFrameHost host{};
  KvDevelopment development{};
  std::string dir;
  StateMachine() {
    rom[0x7FD5] = 0x20;
    rom[0x7FD6] = 0x02;  // ROM + battery RAM
    rom[0x7FD7] = 0x05;
    rom[0x7FD8] = kSramSizeByte;  // the game's own battery RAM, so the states have its layout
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
    host.world = g_kv_host.world;
    host.population = &g_kv_host.population;
    host.development = &development;
    kv_frame_activate(&host);
    dir = kvfuzz::ScratchDir();
  }
};

StateMachine &SM() {
  static StateMachine *m = new StateMachine();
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

// Writes the pieces one after another, then extends the file with zero bytes to `total`
// (a hole, which reads as zeros without being written) when it is longer than the pieces.
void WriteFile(const std::string &path, std::initializer_list<std::span<const uint8_t>> pieces, size_t total = 0) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t written = 0;
  for (std::span<const uint8_t> piece : pieces) {
    for (size_t at = 0; at < piece.size();) {
      const ssize_t n = ::write(fd, piece.data() + at, piece.size() - at);
      if (n <= 0) break;
      at += size_t(n);
    }
    written += piece.size();
  }
  if (total > written && ::ftruncate(fd, off_t(total)) != 0) std::abort();
  ::close(fd);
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

// The machine and CPU saved into one of two kept buffers (0: before a load, 1: after), which
// keep their storage from input to input.
std::span<const uint8_t> MachineBytes(int which = 1) {
  static SaveLoadMemWriter kept[2] = {};
  SaveLoadMemWriter &w = kept[which];
  if (!w.iface.func) saveload_mem_writer_init(&w);
  w.size = 0;
  snes_saveload(SM().snes, &w.iface);
  interp816_saveload(SM().cpu, &w.iface);
  return {w.data, w.size};
}

}  // namespace

bool RunSaveChainChips(const uint8_t *data, size_t size) {
  if (size == 0) return false;
  Machine *m = machines()[data[0] % kBoardCount];
  SaveLoadMemReader r;
  saveload_mem_reader_init(&r, data + 1, size - 1);
  const bool ok = snes_saveload_checked(m->snes, &r.iface, snes_mem_reader_ok);
  // Let the chip run on whatever state was accepted.
  m->snes->masterClock += 5000;
  snes_read(m->snes, 0x007000);
  snes_read(m->snes, 0x006000);
  snes_read(m->snes, 0x007F5E);
  return ok;
}

std::vector<Seed> SaveChainChipsSeeds() {
  static const char *kNames[kBoardCount] = {"lorom", "cx4", "dsp1", "sa1", "superfx"};
  std::vector<Seed> out;
  for (int b = 0; b < kBoardCount; b++) {
    SaveLoadMemWriter w;
    saveload_mem_writer_init(&w);
    snes_saveload_checked(machines()[b]->snes, &w.iface, snes_mem_writer_ok);
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(b)};
    bytes.insert(bytes.end(), w.data, w.data + w.size);
    saveload_mem_writer_free(&w);
    out.push_back(Seed{kNames[b], bytes, 1, {}});
  }
  return out;
}

void PrepareSaveState() {
  SM();
  MachineBytes();  // the machine's register block clears its emulation byte at the first save
}

std::vector<Seed> SaveStateSeeds() {
  PrepareSaveState();
  StateMachine &m = SM();
  std::vector<Seed> out;
  const std::string full = m.dir + "/full.bin";
  if (!save_state(full.c_str())) return out;
  const std::vector<uint8_t> v4 = ReadFile(full);
  std::remove(full.c_str());
  const size_t chain = KvStateChainBytes();
  const size_t v1 = 16 + chain + 168, v2 = v1 + 44, v3 = v2 + 9680;
  if (v4.size() < v3) return out;
  std::vector<uint8_t> b(v4.begin() + 16, v4.begin() + long(16 + chain + 36));
  out.push_back(Seed{"headerless", b, 1, {}});
  for (uint32_t version : {1u, 2u, 3u}) {
    b.assign(v4.begin(), v4.begin() + long(version == 1 ? v1 : version == 2 ? v2 : v3));
    b[4] = uint8_t(version);
    out.push_back(Seed{"v" + std::to_string(version), b, 1, {}});
  }
  b.assign(v4.begin(), v4.begin() + long(v3));
  const std::vector<uint8_t> world = SmallWorld();
  b.insert(b.end(), world.begin(), world.end());
  out.push_back(Seed{"v4", b, 1, {}});
  return out;
}

namespace {

// A version-4 state file of the running machine up to its world block.
const std::vector<uint8_t> &WorldBlockPrefix() {
  static const std::vector<uint8_t> prefix = [] {
    PrepareSaveState();
    const std::string full = SM().dir + "/full.bin";
    std::vector<uint8_t> v4;
    if (save_state(full.c_str())) v4 = ReadFile(full);
    std::remove(full.c_str());
    const size_t v3 = 16 + KvStateChainBytes() + 168 + 44 + 9680;
    if (v4.size() < v3) std::abort();
    v4.resize(v3);
    return v4;
  }();
  return prefix;
}

// The state file at path loaded into the running machine; a refused one must leave it as
// it was.
bool LoadWritten(const std::string &path) {
  const std::span<const uint8_t> before = MachineBytes(0);
  if (!load_state(path.c_str())) {
    const std::span<const uint8_t> after = MachineBytes(1);
    if (after.size() != before.size() || std::memcmp(after.data(), before.data(), before.size()) != 0)
      std::abort();  // a refused state changed the machine
    return false;
  }
  // The loaded machine saves again (in memory: a whole state file is 52 MB).
  MachineBytes();
  return true;
}

}  // namespace

bool RunStateWorld(const uint8_t *data, size_t size) {
  const std::vector<uint8_t> &prefix = WorldBlockPrefix();
  size_t total = prefix.size() + size;
  if (size >= 8) {
    const uint32_t full = KvWorldEncodedVersionSize(data[7]);
    if (full > size) total = prefix.size() + full;  // laid over zeros
  }
  const std::string path = SM().dir + "/state.bin";
  WriteFile(path, {prefix, {data, size}}, total);
  return LoadWritten(path);
}

std::vector<Seed> StateWorldSeeds() {
  std::vector<Seed> out = {Seed{"v2-small", SmallWorld(), 1, {}}};
  for (const Seed &s : FileSeedsFor("fuzz_world_image")) out.push_back(Seed{"image-" + s.name, s.bytes, -1, {}});
  return out;
}

bool RunSaveState(const uint8_t *data, size_t size) {
  const std::string path = SM().dir + "/state.bin";
  WriteFile(path, {{data, size}});
  return LoadWritten(path);
}

uint32_t SaveStateBatteryRamBytes() {
  const Snes *snes = SM().snes;
  return snes && snes->cart ? snes->cart->sramSize : 0;
}

}  // namespace kvfuzz
