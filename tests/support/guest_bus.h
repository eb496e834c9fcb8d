// A small LoROM guest bus for tests that run code through the translated handlers: work RAM
// at $7E-$7F and the low 8 KiB of banks $00-$3F/$80-$BF, the cartridge's own (patchable)
// copy of the image at $8000-$FFFF and in both halves of banks $40-$6F/$C0-$EF, nothing
// elsewhere. Every access is logged (reads can be switched off for long runs).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "snes/cpu.h"

namespace kvtest {

struct GuestBus {
  std::vector<uint8_t> rom;  // the cartridge's copy: tests patch it, the kept copy stays clean
  std::array<uint8_t, 0x20000> wram{};
  std::vector<uint32_t> reads;
  std::vector<std::pair<uint32_t, uint8_t>> writes;
  bool log = true;        // log reads and writes
  void *extra = nullptr;  // for a test's own hooks

  explicit GuestBus(std::vector<uint8_t> image) : rom(std::move(image)) {}
  uint8_t *Map(uint32_t adr);
  void Patch(uint8_t bank, uint16_t addr, uint8_t v);
  void ClearLog() {
    reads.clear();
    writes.clear();
  }
  static uint8_t Read(void *user, uint32_t adr);
  static void Write(void *user, uint32_t adr, uint8_t v);
};

using CpuPtr = std::unique_ptr<Interp816, decltype(&interp816_free)>;
// Native mode, 8-bit A and index, interrupts masked, SP $1FFF, K = bank, PC = pc.
CpuPtr MakeCpu(GuestBus &bus, uint8_t bank = 0, uint16_t pc = 0);

// Fails the test when two records differ in any field.
void ExpectSameRecord(const Interp816 &a, const Interp816 &b);

}  // namespace kvtest
