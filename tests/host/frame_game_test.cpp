// The synthetic game run by the host's frame engine in-process: 600 frames with the beam
// driver, host HDMA, the bus bridge and the executor; counters once per frame, the tone at
// the S-DSP output, the picture of frame 600 against its golden image, and the beam's fast
// path against its 2-clock reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "frame_game.h"
#include "snes/apu.h"
#include "snes/dsp.h"
#include "snes/saveload.h"
#include "support/fixtures.h"
#include "support/golden.h"
#include "support/synthetic_game.h"

using kvtest::FrameGame;

namespace {

constexpr int kExtra = 96;

uint16_t Word(const FrameGame &g, uint32_t off) { return uint16_t(g.Ram(off) | g.Ram(off + 1) << 8); }

// The scripted pad: Right from frame 100 to 159, Down from 200 to 229.
void Pad(FrameGame &g) {
  const uint64_t f = *g.host.frames;
  g.snes->input1 = uint16_t((f >= 100 && f < 160 ? 0x0080 : 0) | (f >= 200 && f < 230 ? 0x0020 : 0));
}

// Everything of the machine that a save state holds, plus the CPU record, the beam
// driver's counters and the host HDMA state.
std::vector<uint8_t> MachineState(FrameGame &g) {
  SaveLoadMemWriter w;
  saveload_mem_writer_init(&w);
  snes_saveload(g.snes, &w.iface);
  interp816_saveload(g.cpu, &w.iface);
  std::vector<uint8_t> out(w.data, w.data + w.size);
  saveload_mem_writer_free(&w);
  uint8_t hdma[KV_HOST_HDMA_STATE_BYTES];
  kv_hdma_serialize(&g.host.hdma, hdma);
  out.insert(out.end(), hdma, hdma + sizeof hdma);
  for (uint64_t v : {*g.host.frames, *g.host.master_cycles, g.host.nmi_requests})
    for (int i = 0; i < 8; i++) out.push_back(uint8_t(v >> (8 * i)));
  return out;
}

TEST(FrameSyntheticGame, SixHundredFramesSlow) {
  FrameGame g(kvtest::SyntheticGameImage(), kExtra);
  int16_t lo = 0, hi = 0;
  uint64_t vblanksOk = 0, nmisOk = 0;
  std::vector<int16_t> samples(4096);
  bool booted = false;
  for (int f = 1; f <= 600; f++) {
    Pad(g);
    const uint16_t frame0 = Word(g, kvtest::kSgFrameCounter), loops0 = Word(g, kvtest::kSgLoopCounter);
    const uint64_t nmi0 = g.host.nmi_requests;
    ASSERT_TRUE(g.Frame()) << "frame " << f;
    const uint16_t frame1 = Word(g, kvtest::kSgFrameCounter), loops1 = Word(g, kvtest::kSgLoopCounter);
    if (booted) {
      // Once the game runs its main loop: one V-blank seen, one NMI handled, per frame.
      EXPECT_EQ(uint16_t(loops1 - loops0), 1) << "frame " << f;
      EXPECT_EQ(uint16_t(frame1 - frame0), 1) << "frame " << f;
      EXPECT_EQ(g.host.nmi_requests - nmi0, 1u) << "frame " << f;
      vblanksOk += loops1 - loops0 == 1;
      nmisOk += frame1 - frame0 == 1;
    }
    booted = booted || frame1 > 0;
    Dsp *dsp = g.snes->apu->dsp;
    while (int n = dsp_getSamples(dsp, samples.data(), int(samples.size() / 2))) {
      for (int k = 0; k < 2 * n; k++) {
        lo = std::min(lo, samples[size_t(k)]);
        hi = std::max(hi, samples[size_t(k)]);
      }
    }
  }
  EXPECT_GT(vblanksOk, 590u);
  EXPECT_GT(nmisOk, 590u);
  EXPECT_EQ(g.Ram(kvtest::kSgApuReady), kvtest::kSgApuReadyValue);
  EXPECT_LT(lo, -1000) << "the tone reaches the S-DSP output";
  EXPECT_GT(hi, 1000);
  EXPECT_EQ(g.Ram(kvtest::kSgOamShadow), 0x78 + 60) << "moved right for 60 frames";
  EXPECT_EQ(g.Ram(kvtest::kSgOamShadow + 1), 0x68 + 30) << "moved down for 30 frames";

  const int w = 256 + 2 * kExtra;
  KV_EXPECT_GOLDEN("host/frame_synthetic_600", g.pixels.data(), w, 224, w);
}

void CompareBeamPaths(int frames, int every) {
  FrameGame fast(kvtest::SyntheticGameImage(), kExtra, false);
  FrameGame ref(kvtest::SyntheticGameImage(), kExtra, true);
  for (int f = 1; f <= frames; f++) {
    for (FrameGame *g : {&fast, &ref}) {
      Pad(*g);
      ASSERT_TRUE(g->Frame());
    }
    if (f % every == 0 || f == frames) {
      ASSERT_EQ(MachineState(fast), MachineState(ref)) << "frame " << f;
      ASSERT_EQ(0, std::memcmp(fast.pixels.data(), ref.pixels.data(), fast.pixels.size() * 4)) << "frame " << f;
    }
  }
}

TEST(FrameSyntheticGame, BeamReferenceGivesTheSameMachine) { CompareBeamPaths(40, 10); }

// Every sample the S-DSP made since the last call.
std::vector<int16_t> DrainSamples(FrameGame &g) {
  std::vector<int16_t> out, buf(4096);
  Dsp *dsp = g.snes->apu->dsp;
  while (int n = dsp_getSamples(dsp, buf.data(), int(buf.size() / 2))) out.insert(out.end(), buf.begin(), buf.begin() + 2 * n);
  return out;
}

// The fast paths (the APU run lazily at its ports and the frame's end, the bus's read map,
// the beam's event jumps) against their references (the APU run at every charge, every
// read decoded, the beam stepped every 2 clocks): the same machine and the same sound.
void CompareFastPaths(int frames, int every) {
  FrameGame fast(kvtest::SyntheticGameImage(), kExtra, false);
  FrameGame ref(kvtest::SyntheticGameImage(), kExtra, true);
  fast.host.apu_reference = 0;
  ref.host.apu_reference = 1;
  fast.snes->busMapOff = 0;
  ref.snes->busMapOff = 1;
  snes_buildReadMap(fast.snes);
  snes_buildReadMap(ref.snes);
  size_t samples = 0;
  for (int f = 1; f <= frames; f++) {
    for (FrameGame *g : {&fast, &ref}) {
      Pad(*g);
      ASSERT_TRUE(g->Frame());
    }
    EXPECT_EQ(fast.snes->apuPending, 0u) << "frame " << f;
    const std::vector<int16_t> a = DrainSamples(fast), b = DrainSamples(ref);
    ASSERT_EQ(a, b) << "S-DSP output of frame " << f;
    samples += a.size();
    if (f % every == 0 || f == frames) {
      ASSERT_EQ(MachineState(fast), MachineState(ref)) << "frame " << f;
      ASSERT_EQ(0, std::memcmp(fast.pixels.data(), ref.pixels.data(), fast.pixels.size() * 4)) << "frame " << f;
    }
  }
  EXPECT_GT(samples, size_t(frames) * 2 * 500) << "about 534 stereo samples a frame";
}

TEST(FrameSyntheticGame, FastPathsGiveTheSameMachineAndSound) { CompareFastPaths(40, 10); }

TEST(FrameSyntheticGame, FastPathsGiveTheSameMachineAndSoundOver300FramesSlow) { CompareFastPaths(300, 25); }

TEST(FrameSyntheticGame, BeamReferenceGivesTheSameMachineOver600FramesSlow) { CompareBeamPaths(600, 50); }

}  // namespace
