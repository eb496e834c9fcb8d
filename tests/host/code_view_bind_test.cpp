// The bus bridge as a code view for blocks mode: bound to the active host's LoROM cartridge
// (again after a new load, never for another board), and an instruction whose immediate a
// bound world window answers still reads it through the bridge.
#include <gtest/gtest.h>

#include <vector>

#include "frame_machine.h"
#include "host/frame/bus_bridge.h"
#include "program/blocks.h"
#include "program/page_engine.h"
#include "program/rom_image.h"
#include "program/runtime.h"
#include "program/sites.h"
#include "sim/world/guest_window.h"
#include "snes/cart.h"
#include "support/lorom.h"

using kvtest::FrameMachine;

namespace {

// Two consecutive hot sites of page $00:80 two bytes apart: room for LDA #imm.
uint16_t ImmediateSite() {
  uint16_t prev = 0;
  for (uint32_t a = 0x8000; a < 0x8100; a++) {
    if (!KvProgramHotSite(0, static_cast<uint16_t>(a))) continue;
    if (prev && a - prev == 2) return prev;
    prev = static_cast<uint16_t>(a);
  }
  return 0;
}

bool Go(void *, Interp816 *) { return true; }
bool Once(void *, Interp816 *, uint32_t) { return false; }
uint32_t Nothing(void *, Interp816 *) { return 0; }

TEST(CodeViewBind, FollowsTheActiveLoRomCartridge) {
  FrameMachine m;
  const std::vector<uint8_t> image = kvtest::LoRomBuilder().Build();
  ASSERT_TRUE(snes_loadRom(m.snes, image.data(), image.size()));
  kv_bridge_bind_code_view();
  EXPECT_EQ(KvProgramCodeViewRom(), m.snes->cart->rom);
  ASSERT_TRUE(snes_loadRom(m.snes, image.data(), image.size()));
  kv_bridge_bind_code_view();
  EXPECT_EQ(KvProgramCodeViewRom(), m.snes->cart->rom);  // the new copy
  const std::vector<uint8_t> hirom = kvtest::LoRomBuilder().MapMode(0x21).Build();
  if (snes_loadRom(m.snes, hirom.data(), hirom.size()) && m.snes->cart->type != CART_LOROM) {
    kv_bridge_bind_code_view();
    EXPECT_EQ(KvProgramCodeViewRom(), nullptr);
  }
  KvProgramSetCodeView(nullptr);
}

TEST(CodeViewBind, AWorldWindowOverAnImmediateIsRead) {
  const uint16_t site = ImmediateSite();
  ASSERT_NE(site, 0);
  const std::vector<uint8_t> image = kvtest::LoRomBuilder().Put(0, site, {0xA9, 0x11}).Build();
  FrameMachine m;
  ASSERT_TRUE(snes_loadRom(m.snes, image.data(), image.size()));
  KvProgramEnable(true);
  ASSERT_TRUE(KvProgramKeepImage(KV_ROM_PROFILE_US, image.data(), image.size()));
  m.cpu->read = bus_read;
  m.cpu->write = bus_write;
  KvWorldGuest window{};
  m.host.world_guest = &window;
  kv_bridge_bind_code_view();
  ASSERT_NE(KvProgramCodeViewRom(), nullptr);
  for (const bool bound : {false, true}) {
    SCOPED_TRACE(bound ? "window bound" : "no window");
    window = KvWorldGuest{};
    window.base = site + 1u;
    window.length = 1;
    window.value[0] = 0x99;
    window.data = window.value;
    window.active = bound ? 1 : 0;
    m.cpu->e = 0;
    m.cpu->mf = m.cpu->xf = 1;
    m.cpu->i = 1;
    m.cpu->k = 0;
    m.cpu->pc = site;
    m.cpu->a = 0;
    EXPECT_EQ(KvProgramRun(m.cpu, nullptr, Go, Once, Nothing), 1u);
    EXPECT_EQ(m.cpu->a, bound ? 0x99 : 0x11);
    EXPECT_EQ(m.cpu->pc, site + 2u);
  }
  m.host.world_guest = nullptr;
  KvProgramForgetImage();
  KvProgramEnable(false);
}

}  // namespace
