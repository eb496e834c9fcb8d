// A machine with a cartridge image loaded and reset, and its checked save chain, for the
// coprocessor tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "snes/saveload.h"
#include "snes/snes.h"

// Builds a machine from a ROM image, loaded and then reset, so tests can move its state between
// instances as bytes through Save and Load.
struct CartMachine {
  std::vector<uint8_t> wram = std::vector<uint8_t>(SNES_WRAM_SIZE);
  Snes *snes;
  explicit CartMachine(const std::vector<uint8_t> &rom) {
    snes = snes_init(wram.data());
    snes_loadRom(snes, rom.data(), rom.size());
    snes_reset(snes, 1);
  }
  ~CartMachine() { snes_free(snes); }
  // A copy would hold the same snes pointer, and both destructors would free it.
  CartMachine(const CartMachine &) = delete;
  CartMachine &operator=(const CartMachine &) = delete;
  // A failed save is recorded by EXPECT_TRUE without stopping, so bytes are still returned.
  std::vector<uint8_t> Save() {
    SaveLoadMemWriter w;
    saveload_mem_writer_init(&w);
    EXPECT_TRUE(snes_saveload_checked(snes, &w.iface, snes_mem_writer_ok));
    std::vector<uint8_t> out(w.data, w.data + w.size);
    saveload_mem_writer_free(&w);
    return out;
  }
  // Returns the result unasserted, letting tests expect a refusal.
  bool Load(const std::vector<uint8_t> &bytes) {
    SaveLoadMemReader r;
    saveload_mem_reader_init(&r, bytes.data(), bytes.size());
    return snes_saveload_checked(snes, &r.iface, snes_mem_reader_ok);
  }
};
