// A machine bound to its own frame record for the frame-engine tests: work RAM, the machine
// record with its devices, a CPU record whose bus is the machine bus, and a line log fed
// by the beam hooks. Activating it makes it the record the charge hook acts on.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/frame/beam.h"
#include "host/frame/frame_host.h"
#include "snes/cpu.h"
#include "snes/ppu.h"
#include "snes/snes.h"

namespace kvtest {

struct FrameMachine {
  std::unique_ptr<std::array<uint8_t, 0x20000>> wram = std::make_unique<std::array<uint8_t, 0x20000>>();
  Snes *snes = nullptr;
  Interp816 *cpu = nullptr;
  KvFrameHost host{};
  KvFrameHost *previous = nullptr;
  // (frame, line) of every line rendered.
  std::vector<std::pair<uint64_t, int>> lines;

  static uint8_t Read(void *, uint32_t adr) { return snes_read(kv_frame_active()->snes, adr); }
  static void Write(void *, uint32_t adr, uint8_t v) { snes_write(kv_frame_active()->snes, adr, v); }
  static void LineBefore(void *user, int line) {
    auto *m = static_cast<FrameMachine *>(user);
    m->lines.emplace_back(*m->host.frames, line);
  }

  explicit FrameMachine(bool reference = false) {
    snes = snes_init(wram->data());
    snes_reset(snes, 1);
    cpu = interp816_init(nullptr, Read, Write);
    kv_frame_init(&host, snes, snes->ppu, cpu, wram->data(), nullptr, 0);
    host.beam_reference = reference ? 1 : 0;
    host.host_hdma = 1;
    host.hooks.user = this;
    host.hooks.line_before = LineBefore;
    previous = kv_frame_activate(&host);
    kv_beam_install();
  }
  ~FrameMachine() {
    kv_frame_activate(previous);
    snes_set_master_clock_charge_hook(nullptr);
    g_interp_apu_driving = 0;
    interp816_free(cpu);
    snes_free(snes);
  }
  FrameMachine(const FrameMachine &) = delete;
  FrameMachine &operator=(const FrameMachine &) = delete;

  void Activate() { kv_frame_activate(&host); }
  // Puts the beam at (line, dot) without doing any of the work in between.
  void Place(int line, int dot) {
    snes->vPos = static_cast<uint16_t>(line);
    snes->hPos = static_cast<uint16_t>(dot);
  }
  void Charge(uint64_t n) {
    Activate();
    kv_charge_master_cycles(snes, n);
  }
};

}  // namespace kvtest
