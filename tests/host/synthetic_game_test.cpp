// The synthetic game itself: its image identifies as the US profile once its digests are
// installed, and it runs like a game through the translated handlers on a machine (sound
// program started through the IPL, frames counted by the NMI, the object moved by the pad).
#include <gtest/gtest.h>
#include "host/startup.h"
#include "host/files/host_state.h"
#include <string>
#include <cstdio>
#include <filesystem>

#include <algorithm>
#include <cstring>
#include <memory>

#include "program/rom_image.h"
#include "program/runtime.h"
#include "snes/apu.h"
#include "snes/dsp.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "support/fixtures.h"
#include "support/synthetic_game.h"

namespace {

struct SgMachine {
  uint8_t wram[0x20000] = {};
  Snes *snes = nullptr;
  Interp816 *cpu = nullptr;
  std::vector<uint8_t> rom;
  uint64_t frames = 0;
  uint32_t *pixels = nullptr;  // with a frame buffer, lines are drawn as the beam passes them

  static uint8_t Read(void *user, uint32_t adr) { return snes_read(static_cast<SgMachine *>(user)->snes, adr); }
  static void Write(void *user, uint32_t adr, uint8_t v) { snes_write(static_cast<SgMachine *>(user)->snes, adr, v); }

  bool Boot() {
    rom = kvtest::SyntheticGameImage();
    uint32_t fnv = 0;
    if (KvProgramIdentifyImage(rom.data(), rom.size(), &fnv) != KV_ROM_PROFILE_US) return false;
    if (!KvProgramSelectRom(fnv)) return false;
    snes = snes_init(wram);
    if (!snes || !snes_loadRom(snes, rom.data(), rom.size())) return false;
    snes_reset(snes, 1);
    cpu = interp816_init(this, Read, Write);
    interp816_reset(cpu);
    return true;
  }
  ~SgMachine() {
    if (cpu) interp816_free(cpu);
    if (snes) snes_free(snes);
    KvProgramForgetImage();
  }

  // A bare frame loop: one translated step at a time, the beam advanced by 8 master clocks
  // a CPU cycle, NMI at the start of V-blank, the APU caught up as it goes.
  bool RunFrames(int n) {
    uint64_t target = frames + uint64_t(n);
    for (uint64_t guard = 0; frames < target && guard < 5000000ull * uint64_t(n); guard++) {
      uint32_t cycles = KvProgramExecute(cpu);
      if (cycles == 0) return false;
      uint16_t before = snes->vPos;
      snes_advance_master_cycles(snes, cycles * 8);
      snes->apuCatchup += cycles * 8 * (1025280.0 / 21477272.0);
      snes_catchupApu(snes);
      if (pixels && snes->vPos != before && snes->vPos >= 1 && snes->vPos <= 224) ppu_runLine(snes->ppu, snes->vPos);
      if (before < 225 && snes->vPos >= 225) {
        snes->inNmi = 1;
        if (snes->nmiEnabled) cpu->nmiWanted = 1;
        if (snes->autoJoyEnabled) snes->autoJoyTimer = 0;
      }
      if (snes->vPos < before) frames++;
    }
    return frames >= target;
  }
  uint16_t Word(uint32_t off) const { return uint16_t(wram[off] | wram[off + 1] << 8); }
};

}  // namespace

class SyntheticGame : public ::testing::Test {
 protected:
  void SetUp() override { kvtest::InstallSyntheticGameAsUs(); }
  void TearDown() override { kvtest::RestoreBuiltInIdentityTable(); }
};

TEST_F(SyntheticGame, ImageHasAValidLoRomHeaderAndIdentifiesAsUs) {
  std::vector<uint8_t> rom = kvtest::SyntheticGameImage();
  ASSERT_EQ(rom.size(), 524288u);
  uint16_t complement = uint16_t(rom[0x7FDC] | rom[0x7FDD] << 8);
  uint16_t checksum = uint16_t(rom[0x7FDE] | rom[0x7FDF] << 8);
  EXPECT_EQ(uint16_t(complement ^ checksum), 0xFFFF);
  uint32_t sum = 0;
  for (uint8_t b : rom) sum += b;
  EXPECT_EQ(uint16_t(sum), checksum);
  EXPECT_EQ(rom[0x7FD5], 0x20);
  EXPECT_EQ(rom[0x7FD9], 0x01);  // USA
  EXPECT_EQ(KvProgramIdentifyImage(rom.data(), rom.size(), nullptr), KV_ROM_PROFILE_US);
  kvtest::RestoreBuiltInIdentityTable();
  EXPECT_EQ(KvProgramIdentifyImage(rom.data(), rom.size(), nullptr), KV_ROM_PROFILE_NONE);
}

TEST_F(SyntheticGame, RunsFramesPlaysSoundAndMovesTheObject) {
  auto m = std::make_unique<SgMachine>();
  ASSERT_TRUE(m->Boot());
  ASSERT_TRUE(m->RunFrames(10));
  EXPECT_EQ(m->wram[kvtest::kSgApuReady], kvtest::kSgApuReadyValue);
  uint16_t f = m->Word(kvtest::kSgFrameCounter);
  EXPECT_GE(f, 5);
  EXPECT_LE(f, 10);
  EXPECT_GE(m->Word(kvtest::kSgLoopCounter), f - 1);
  EXPECT_EQ(m->wram[kvtest::kSgOamShadow], 0x78);
  // OAM got the shadow through the NMI's DMA
  EXPECT_EQ(m->snes->ppu->oam[0] & 0xFF, 0x78);

  m->snes->input1 = 0x0080;  // Right (serial bit 7; bit 8 of the $4218 word)
  ASSERT_TRUE(m->RunFrames(4));
  EXPECT_GT(m->wram[kvtest::kSgOamShadow], 0x78);
  EXPECT_EQ(m->Word(kvtest::kSgPad) & 0x0100, 0x0100);

  // the picture: a checkerboard of green and red-yellow stripe tiles and the white object
  std::vector<uint32_t> px(256 * 225, 0);
  m->pixels = px.data();
  ASSERT_TRUE(PpuBeginDrawing(m->snes->ppu, px.data(), 256 * 4, 225, 0));
  ASSERT_TRUE(m->RunFrames(2));
  kvtest::WritePng(kvtest::OutputDir() + "/synthetic_game.png", px.data(), 256, 224, 256);
  const uint32_t green = px[20 * 256 + 4] & 0xFFFFFF;  // tile (0, 2): (column ^ row) even: tile 1
  EXPECT_GT((green >> 8) & 0xFF, 0xC0);
  EXPECT_LT(green >> 16, 0x20);
  const int ox = m->wram[kvtest::kSgOamShadow], oy = m->wram[kvtest::kSgOamShadow + 1];
  EXPECT_EQ(px[(oy + 1 + 3) * 256 + ox + 3] & 0xFFFFFF, 0xFFFFFFu);  // inside the object: white

  // the tone: voice 0 keyed on at pitch $1000, and the output swings both ways
  Dsp *dsp = m->snes->apu->dsp;
  EXPECT_EQ(dsp_read(dsp, 0x03), 0x10);
  EXPECT_EQ(dsp_read(dsp, 0x5D), 0x03);
  uint32_t n = dsp_available(dsp);
  ASSERT_GT(n, 100u);
  int16_t lo = 0, hi = 0;
  for (uint32_t k = 0; k < n; k++) {
    int16_t l, r;
    ASSERT_TRUE(dsp_peek(dsp, k, &l, &r));
    lo = std::min(lo, l);
    hi = std::max(hi, l);
  }
  EXPECT_LT(lo, -1000);
  EXPECT_GT(hi, 1000);
}

namespace {

// A start-up in the same process leaves nothing behind that reaches a later machine: the
// charge hook and the frame record it drives go with the released globals.
TEST_F(SyntheticGame, RunsAfterAnInProcessStartUpWasReleased) {
  const std::string dir = ::testing::TempDir() + "kv_sg_release";
  std::filesystem::create_directories(dir);
  const std::string rom_path = dir + "/game.sfc";
  {
    std::vector<uint8_t> rom = kvtest::SyntheticGameImage();
    std::FILE *f = std::fopen(rom_path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(rom.data(), 1, rom.size(), f), rom.size());
    std::fclose(f);
  }
  std::vector<std::string> args = {"vedevavazid", "--no-settings", "--qualify", "2", rom_path};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  kv_host_main(static_cast<int>(argv.size()), argv.data());
  KvHostReleaseGlobals();
  kvtest::InstallSyntheticGameAsUs();
  SgMachine m;
  ASSERT_TRUE(m.Boot());
  EXPECT_TRUE(m.RunFrames(3));
}

}  // namespace
