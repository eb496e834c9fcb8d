// Shared pieces of the runtime tests: a small LoROM bus over a patchable cartridge copy that
// logs every access, a CPU record on it, and profile selection the way start-up does it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "snes/cpu.h"

namespace kvrt {

struct Bus {
  std::vector<uint8_t> rom;  // the cartridge's copy: tests patch it, the kept copy stays clean
  std::array<uint8_t, 0x20000> wram{};
  std::vector<uint32_t> reads;
  std::vector<std::pair<uint32_t, uint8_t>> writes;
  void *extra = nullptr;  // for a test's own hooks

  explicit Bus(std::vector<uint8_t> image) : rom(std::move(image)) {}
  // LoROM: WRAM at $7E-$7F and the low 8 KiB of banks $00-$3F/$80-$BF; ROM at $8000-$FFFF
  // and in both halves of banks $40-$6F/$C0-$EF; nothing elsewhere.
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
// Native mode, 8-bit A and index, interrupts masked, SP $1FFF.
CpuPtr MakeCpu(Bus &bus);

// Fails the test when two records differ in any field.
void ExpectSameRecord(const Interp816 &a, const Interp816 &b);

// Selects `profile` for `image` as start-up does: an identity entry for the synthetic
// image, identification (which keeps the clean copy), then selection by FNV-1a.
bool SelectProfile(int profile, const std::vector<uint8_t> &image);
// Puts the built-in identity table back.
void RestoreIdentityTable();

inline const char *ProfileName(int p) {
  static const char *const names[] = {"US", "De", "Eu", "Fr", "Jp"};
  return p >= 0 && p < 5 ? names[p] : "none";
}

struct ProfileParamName {
  std::string operator()(const testing::TestParamInfo<int> &info) const { return ProfileName(info.param); }
};

}  // namespace kvrt
