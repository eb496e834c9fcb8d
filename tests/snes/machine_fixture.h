// A machine over its own work RAM with a synthetic LoROM cartridge, and a record of the
// B-bus writes that reach the APU bridge ($2140-$217F), which DMA and HDMA tests watch.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "snes/apu.h"
#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/dma.h"
#include "snes/ppu.h"
#include "snes/rtl_bridge.h"
#include "snes/snes.h"
#include "support/lorom.h"

namespace kvtest {

struct BusWrite {
  uint8_t reg;
  uint8_t value;
  bool operator==(const BusWrite &o) const { return reg == o.reg && value == o.value; }
};

// Bridge writes land here while a MachineTest runs.
inline std::vector<BusWrite> &ApuPortWrites() {
  static std::vector<BusWrite> writes;
  return writes;
}

inline void RecordingApuWrite(Snes *snes, uint32_t address, uint8_t byte) {
  ApuPortWrites().push_back({static_cast<uint8_t>(address), byte});
  if (snes && snes->apu) snes->apu->inPorts[address & 3] = byte;
}

class Machine {
 public:
  explicit Machine(const std::vector<uint8_t> &rom = LoRomBuilder().Build()) : wram_(SNES_WRAM_SIZE) {
    snes_ = snes_init(wram_.data());
    if (snes_ && !rom.empty()) loaded_ = snes_loadRom(snes_, rom.data(), rom.size());
    if (snes_) snes_reset(snes_, 1);
  }
  ~Machine() { snes_free(snes_); }
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  Snes *operator->() const { return snes_; }
  Snes *get() const { return snes_; }
  bool loaded() const { return loaded_; }
  uint8_t *wram() { return wram_.data(); }

  uint8_t Read(uint32_t a) { return snes_read(snes_, a); }
  void Write(uint32_t a, uint8_t v) { snes_write(snes_, a, v); }

  // The whole save chain as the machine writes it now.
  std::vector<uint8_t> Save() {
    SaveLoadMemWriter w;
    saveload_mem_writer_init(&w);
    bool ok = snes_saveload_checked(snes_, &w.iface, snes_mem_writer_ok);
    std::vector<uint8_t> out(w.data, w.data + w.size);
    saveload_mem_writer_free(&w);
    EXPECT_TRUE(ok);
    return out;
  }
  bool Load(const std::vector<uint8_t> &bytes) {
    SaveLoadMemReader r;
    saveload_mem_reader_init(&r, bytes.data(), bytes.size());
    return snes_saveload_checked(snes_, &r.iface, snes_mem_reader_ok);
  }

 private:
  std::vector<uint8_t> wram_;
  Snes *snes_ = nullptr;
  bool loaded_ = false;
};

// Restores every process-wide switch of the machine core around each test.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override { Restore(); }
  void TearDown() override { Restore(); }
  static void Restore() {
    g_interp_apu_driving = 1;
    snes_set_master_clock_charge_hook(nullptr);
    snes_set_wram_write_log_hook(nullptr);
    snes_beam_hold(0);
    snes_saveload_set_version(0);
    dma_set_vram_notify_hook(nullptr);
    RtlApuBridge b{};
    b.write = RecordingApuWrite;
    rtl_bridge_install(&b);
    ApuPortWrites().clear();
  }
  static void UseLegacyBeam() { g_interp_apu_driving = 0; }
};

}  // namespace kvtest
