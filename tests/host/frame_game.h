// A cartridge image run by the frame executor in-process: the machine, the CPU record on
// the host's bus bridge, a frame buffer with the widescreen margins, and the image kept as
// the US profile's clean copy so the translated handlers run it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/frame/beam.h"
#include "host/frame/bus_bridge.h"
#include "host/frame/executor.h"
#include "host/frame/frame_host.h"
#include "program/rom_image.h"
#include "program/runtime.h"
#include "snes/cpu.h"
#include "snes/ppu.h"
#include "snes/snes.h"

namespace kvtest {

// Builds a whole machine around one cartridge image and steps it a frame at a time. The
// constructor loads the image, makes its frame record the active one and resets the CPU; tests
// then call Frame() and read work RAM and pixels. The active record, charge hook and kept image
// are process-wide, so the destructor restores or clears them.
struct FrameGame {
  std::vector<uint8_t> rom;
  std::unique_ptr<std::array<uint8_t, 0x20000>> wram = std::make_unique<std::array<uint8_t, 0x20000>>();
  std::vector<uint32_t> pixels;
  Snes *snes = nullptr;
  Interp816 *cpu = nullptr;
  KvFrameHost host{};
  KvFrameHost *previous = nullptr;

  FrameGame(std::vector<uint8_t> image, int extra = 0, bool reference = false) : rom(std::move(image)) {
    snes = snes_init(wram->data());
    snes_reset(snes, 1);
    EXPECT_TRUE(snes_loadRom(snes, rom.data(), rom.size()));
    KvProgramForgetImage();
    KvProgramEnable(true);
    EXPECT_TRUE(KvProgramKeepImage(KV_ROM_PROFILE_US, rom.data(), rom.size()));
    cpu = interp816_init(nullptr, bus_read, bus_write);
    kv_frame_init(&host, snes, snes->ppu, cpu, wram->data(), rom.data(), static_cast<uint32_t>(rom.size()));
    host.rom_is_us = 1;
    host.host_hdma = 1;
    host.beam_reference = reference ? 1 : 0;
    host.ws_extra = extra;
    // An extra of 96 gives lines of 256 + 192 = 448 pixels and a pitch of 1792 bytes.
    host.video_w = 256 + 2 * extra;
    host.video_pitch = static_cast<uint32_t>(host.video_w) * 4;
    pixels.assign(static_cast<size_t>(host.video_w) * 224, 0);
    // The PPU is given this same address below, so pixels must not be resized afterwards.
    host.video_pixels = pixels.data();
    PpuSetExtraSpace(snes->ppu, static_cast<unsigned>(extra));
    PpuBeginDrawing(snes->ppu, pixels.data(), host.video_pitch, 224, PPU_RENDER_WHOLE_LINE);
    previous = kv_frame_activate(&host);
    kv_beam_install();
    interp816_reset(cpu);
  }
  ~FrameGame() {
    // Comes before the frees, so the active record is not left pointing at a freed machine.
    kv_frame_activate(previous);
    snes_set_master_clock_charge_hook(nullptr);
    g_interp_apu_driving = 0;
    KvProgramEnable(false);
    KvProgramForgetImage();
    interp816_free(cpu);
    snes_free(snes);
  }
  FrameGame(const FrameGame &) = delete;
  FrameGame &operator=(const FrameGame &) = delete;

  bool Frame() {
    // Another instance may have been activated since the last frame, as when two games run in
    // turn.
    kv_frame_activate(&host);
    return kv_run_one_frame_on(&host);
  }
  // The offset must be below 0x20000, since the index is not checked.
  uint8_t Ram(uint32_t off) const { return (*wram)[off]; }
};

}  // namespace kvtest
