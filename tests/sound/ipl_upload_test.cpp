// End to end: the CPU side uploads a hand-assembled SPC700 program through the four ports by
// the boot ROM's protocol, the program programs the S-DSP to play a looping BRR sample, and the
// output ring is checked against a pinned checksum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "snes/apu.h"
#include "snes/audio_trace.h"
#include "snes/dsp.h"
#include "snes/spc.h"

namespace {

// The upload image, loaded at $0200.
std::vector<uint8_t> BuildImage() {
  std::vector<uint8_t> img(0x0120, 0x00);
  const uint8_t program[] = {
      0xCD, 0x00,        // 0200 MOV X,#$00
      0xF5, 0x00, 0x03,  // 0202 MOV A,!$0300+X
      0x68, 0xFF,        // 0205 CMP A,#$FF
      0xF0, 0x0B,        // 0207 BEQ $0214
      0xC4, 0xF2,        // 0209 MOV $F2,A       DSP register address
      0x3D,              // 020B INC X
      0xF5, 0x00, 0x03,  // 020C MOV A,!$0300+X
      0xC4, 0xF3,        // 020F MOV $F3,A       DSP register data
      0x3D,              // 0211 INC X
      0x2F, 0xEE,        // 0212 BRA $0202
      0x8F, 0x5A, 0xF4,  // 0214 MOV $F4,#$5A    tell the CPU the voice is playing
      0x2F, 0xFE,        // 0217 BRA $0217
  };
  std::copy(std::begin(program), std::end(program), img.begin());
  // $0300: DSP register/value pairs, $FF ends.
  const uint8_t regs[] = {
      0x6C, 0x20,  // FLG: out of reset, unmuted, echo writes off
      0x0C, 0x7F, 0x1C, 0x7F,  // master volume
      0x5D, 0x04,              // sample directory at $0400
      0x00, 0x7F, 0x01, 0x40,  // voice 0 volume
      0x02, 0x00, 0x03, 0x08,  // pitch $0800: half speed
      0x04, 0x00,              // source 0
      0x05, 0x8C,              // ADSR: attack 12, decay 0
      0x06, 0xE0,              // sustain level 7, rate 0
      0x4C, 0x01,              // key on voice 0
      0xFF,
  };
  std::copy(std::begin(regs), std::end(regs), img.begin() + 0x100);
  // Not transferred: the directory and the sample follow at $0400 in a second block.
  return img;
}

std::vector<uint8_t> BuildSample() {
  std::vector<uint8_t> s(0x24, 0x00);
  // Directory entry 0 at $0400: start $0410, loop $0419.
  s[0] = 0x10;
  s[1] = 0x04;
  s[2] = 0x19;
  s[3] = 0x04;
  // $0410: a rising block, then a looping falling block (shift 11, filter 1 on the second).
  const uint8_t brr[] = {
      0xB0, 0x01, 0x23, 0x45, 0x67, 0x76, 0x54, 0x32, 0x10,
      0xB7, 0xFE, 0xDC, 0xBA, 0x98, 0x89, 0xAB, 0xCD, 0xEF,
  };
  std::copy(std::begin(brr), std::end(brr), s.begin() + 0x10);
  return s;
}

struct Uploader {
  Apu *apu;
  uint64_t budgetLeft = 20'000'000;

  bool RunUntil(const std::function<bool()> &cond) {
    while (!cond()) {
      if (budgetLeft-- == 0) return false;
      apu_cycle(apu);
    }
    return true;
  }
  bool WaitPort0(uint8_t v) {
    return RunUntil([&] { return apu->outPorts[0] == v; });
  }
  // One block by the boot protocol; kick is the port-0 value that starts it.
  bool SendBlock(uint16_t address, const std::vector<uint8_t> &data, uint8_t kick) {
    apu_writePortNow(apu, 2, static_cast<uint8_t>(address));
    apu_writePortNow(apu, 3, static_cast<uint8_t>(address >> 8));
    apu_writePortNow(apu, 1, 1);
    apu_writePortNow(apu, 0, kick);
    if (!WaitPort0(kick)) return false;
    for (size_t i = 0; i < data.size(); i++) {
      apu_writePortNow(apu, 1, data[i]);
      apu_writePortNow(apu, 0, static_cast<uint8_t>(i));
      if (!WaitPort0(static_cast<uint8_t>(i))) return false;
    }
    return true;
  }
  bool Jump(uint16_t address, uint8_t kick) {
    apu_writePortNow(apu, 2, static_cast<uint8_t>(address));
    apu_writePortNow(apu, 3, static_cast<uint8_t>(address >> 8));
    apu_writePortNow(apu, 1, 0);
    apu_writePortNow(apu, 0, kick);
    return WaitPort0(kick);
  }
};

uint8_t NextKick(size_t lastIndex) {
  uint8_t k = static_cast<uint8_t>(lastIndex + 2);
  return k == 0 ? 1 : k;
}

TEST(IplUpload, UploadedProgramPlaysAKnownSampleStream) {
  audio_trace_reset_state();
  audio_trace_set_recording(0);
  Apu *apu = apu_init();
  ASSERT_NE(apu, nullptr);
  apu_reset(apu);
  Uploader up{apu};

  ASSERT_TRUE(up.RunUntil([&] { return apu->outPorts[0] == 0xAA && apu->outPorts[1] == 0xBB; }));
  const std::vector<uint8_t> image = BuildImage();
  const std::vector<uint8_t> sample = BuildSample();
  ASSERT_TRUE(up.SendBlock(0x0200, image, 0xCC));
  ASSERT_TRUE(up.SendBlock(0x0400, sample, NextKick(image.size() - 1)));
  ASSERT_TRUE(up.Jump(0x0200, NextKick(sample.size() - 1)));
  for (size_t i = 0; i < image.size(); i++) ASSERT_EQ(apu->ram[0x200 + i], image[i]) << i;
  for (size_t i = 0; i < sample.size(); i++) ASSERT_EQ(apu->ram[0x400 + i], sample[i]) << i;

  ASSERT_TRUE(up.WaitPort0(0x5A));
  EXPECT_EQ(apu->dsp->voices[0].pitch, 0x0800);
  dsp_trimSamples(apu->dsp, 0);

  // 4096 frames of the playing voice.
  const int kFrames = 4096;
  for (int k = 0; k < kFrames * 32; k++) apu_cycle(apu);
  ASSERT_EQ(dsp_available(apu->dsp), uint32_t(kFrames));
  std::vector<int16_t> pcm(2 * kFrames);
  ASSERT_EQ(dsp_getSamples(apu->dsp, pcm.data(), kFrames), kFrames);

  int nonZero = 0, peak = 0;
  uint32_t fnv = 2166136261u;
  for (int16_t s : pcm) {
    if (s != 0) nonZero++;
    peak = std::max(peak, std::abs(int(s)));
    for (int b = 0; b < 2; b++) {
      fnv ^= static_cast<uint8_t>(static_cast<uint16_t>(s) >> (8 * b));
      fnv *= 16777619u;
    }
  }
  EXPECT_GT(nonZero, kFrames);  // both channels sound for most of the run
  EXPECT_GT(peak, 1000);
  EXPECT_EQ(apu->dsp->voices[0].adsrState, 2);  // attack, decay, then sustain
  EXPECT_NE(dsp_read(apu->dsp, 0x7C) & 1, 0);    // the sample reached its end and looped
  printf("[ipl upload] %d frames, peak %d, checksum %08x\n", kFrames, peak, fnv);
  EXPECT_EQ(fnv, 0x46ab24f0u);
  apu_free(apu);
}

}  // namespace

namespace {

// The shortcut upload: the program is placed in RAM directly and the boot ROM only gets the
// jump.
TEST(IplUpload, HleTransferStartsAProgramPlacedInRam) {
  Apu *apu = apu_init();
  ASSERT_NE(apu, nullptr);
  apu_reset(apu);
  EXPECT_FALSE(apu_waitForTransferReady(apu, 0, 0, 10));
  ASSERT_TRUE(apu_waitForTransferReady(apu, 0, 0, 100000));
  const uint8_t program[] = {0x8F, 0x77, 0xF5, 0x2F, 0xFE};  // MOV $F5,#$77; BRA self
  for (unsigned k = 0; k < sizeof program; k++) apu->ram[0x0300 + k] = program[k];
  EXPECT_FALSE(apu_finishHleTransfer(apu, 0x0300, 0));
  ASSERT_TRUE(apu_finishHleTransfer(apu, 0x0300, 100000));
  for (uint8_t p : apu->inPorts) EXPECT_EQ(p, 0);
  for (int k = 0; k < 100; k++) apu_cycle(apu);
  EXPECT_EQ(apu->outPorts[1], 0x77);
  EXPECT_GE(apu->spc->pc, 0x0300);
  EXPECT_LE(apu->spc->pc, 0x0305);
  apu_free(apu);
}

}  // namespace
