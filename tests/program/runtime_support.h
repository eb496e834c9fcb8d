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
#include "support/guest_bus.h"

namespace kvrt {

using Bus = kvtest::GuestBus;
using kvtest::CpuPtr;
using kvtest::ExpectSameRecord;
using kvtest::MakeCpu;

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
