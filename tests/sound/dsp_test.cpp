// S-DSP: register decoding, BRR decoding, envelopes, noise, echo and FIR, the output ring and
// the save form.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "snes/apu.h"
#include "snes/audio_trace.h"
#include "snes/dsp.h"
#include "support/vectors.h"

namespace {

struct DspFixture : ::testing::Test {
  Apu *apu = nullptr;
  Dsp *dsp = nullptr;
  void SetUp() override {
    audio_trace_reset_state();
    audio_trace_set_recording(0);
    apu = apu_init();
    ASSERT_NE(apu, nullptr);
    apu_reset(apu);
    dsp = apu->dsp;
  }
  void TearDown() override {
    apu_free(apu);
    audio_trace_reset_state();
  }
  void W(uint8_t reg, uint8_t v) { dsp_write(dsp, reg, v); }
  void Frames(int n) {
    for (int k = 0; k < n; k++) dsp_cycle(dsp);
  }
  // FLG with reset and mute clear and echo writes off unless asked.
  void Unmute(bool echoWrites = false) { W(0x6C, echoWrites ? 0x00 : 0x20); }
  void Put16(uint32_t adr, int16_t v) {
    apu->ram[adr & 0xFFFF] = static_cast<uint8_t>(v);
    apu->ram[(adr + 1) & 0xFFFF] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
  }
  int16_t Get16(uint32_t adr) {
    return static_cast<int16_t>(apu->ram[adr & 0xFFFF] | (apu->ram[(adr + 1) & 0xFFFF] << 8));
  }
};

TEST_F(DspFixture, ResetStateIsSilent) {
  EXPECT_EQ(dsp->mute, 1);
  EXPECT_EQ(dsp->reset, 1);
  EXPECT_EQ(dsp_read(dsp, 0x7C), 0xFF);
  EXPECT_EQ(dsp->noiseSample, -16384);
  EXPECT_EQ(dsp->echoLength, 1);
  EXPECT_EQ(dsp->echoRemain, 1);
  // Even with a loud voice set up, nothing leaves a muted, reset DSP.
  W(0x0C, 0x7F);
  W(0x00, 0x7F);
  dsp->voices[0].decodeBuffer[5] = 10000;
  dsp->voices[0].gain = 2047;
  Frames(4);
  int16_t out[8];
  ASSERT_EQ(dsp_getSamples(dsp, out, 4), 4);
  for (int16_t s : out) EXPECT_EQ(s, 0);
}

TEST_F(DspFixture, RegisterDecoding) {
  W(0x15, 0x8F);  // voice 1 ADSR1: attack 15, decay 0, ADSR on
  EXPECT_EQ(dsp->voices[1].attackRate, 1);
  EXPECT_EQ(dsp->voices[1].decayRate, rateValues[16]);
  EXPECT_EQ(dsp->voices[1].useGain, 0);
  W(0x15, 0x3A);  // attack 10 -> rate 21, decay 3 -> rate 22, GAIN in charge
  EXPECT_EQ(dsp->voices[1].attackRate, rateValues[21]);
  EXPECT_EQ(dsp->voices[1].decayRate, rateValues[22]);
  EXPECT_EQ(dsp->voices[1].useGain, 1);
  W(0x16, 0xE5);  // sustain level 7, rate 5
  EXPECT_EQ(dsp->voices[1].sustainLevel, 2048);
  EXPECT_EQ(dsp->voices[1].sustainRate, rateValues[5]);
  W(0x27, 0x45);  // direct gain $45
  EXPECT_EQ(dsp->voices[2].directGain, 1);
  EXPECT_EQ(dsp->voices[2].gainValue, 0x45 * 16);
  W(0x27, 0xDF);  // mode 2 (linear up), rate 31
  EXPECT_EQ(dsp->voices[2].directGain, 0);
  EXPECT_EQ(dsp->voices[2].gainMode, 2);
  EXPECT_EQ(dsp->voices[2].gainRate, 1);
  W(0x32, 0x34);
  W(0x33, 0xFF);
  EXPECT_EQ(dsp->voices[3].pitch, 0x3F34);
  W(0x6C, 0x5F);
  EXPECT_EQ(dsp->reset, 0);
  EXPECT_EQ(dsp->mute, 1);
  EXPECT_EQ(dsp->echoWrites, 1);
  EXPECT_EQ(dsp->noiseRate, 1);
  W(0x7D, 0x00);
  EXPECT_EQ(dsp->echoLength, 1);
  W(0x7D, 0xF3);
  EXPECT_EQ(dsp->echoLength, 3 * 512);
  W(0x5D, 0x12);
  EXPECT_EQ(dsp->dirPage, 0x1200);
  W(0x6D, 0x80);
  EXPECT_EQ(dsp->echoBufferAdr, 0x8000);
  W(0x4C, 0x81);
  EXPECT_EQ(dsp->voices[0].keyOn, 1);
  EXPECT_EQ(dsp->voices[7].keyOn, 1);
  EXPECT_EQ(dsp->voices[3].keyOn, 0);
  W(0x7C, 0x55);
  EXPECT_EQ(dsp_read(dsp, 0x7C), 0);
  W(0x4F, 0x80);
  EXPECT_EQ(dsp->firValues[4], -128);
  EXPECT_EQ(dsp_read(dsp, 0x4F), 0x80);
}

// Decodes one block at $1000 into voice 0 with the given history and returns the 16 samples.
std::vector<int16_t> DecodeBlock(Apu *apu, uint8_t header, const std::vector<uint8_t> &data, int16_t old,
                                 int16_t older) {
  Dsp *dsp = apu->dsp;
  DspVoice &v = dsp->voices[0];
  apu->ram[0x1000] = header;
  for (size_t k = 0; k < 8; k++) apu->ram[0x1001 + k] = data[k];
  v.decodeOffset = 0x1000;
  v.pitch = 1;
  v.pitchCounter = 0xFFFF;
  v.old = old;
  v.older = older;
  dsp_cycle(dsp);
  return std::vector<int16_t>(v.decodeBuffer + 3, v.decodeBuffer + 19);
}

TEST_F(DspFixture, BrrDecodingFiltersShiftsAndRange) {
  struct Case {
    const char *what;
    uint8_t header;
    std::vector<uint8_t> data;
    int16_t old, older;
    std::vector<int16_t> first4;
  };
  const Case cases[] = {
      {"filter 0 shift 12", 0xC0, {0x17, 0x8F, 0, 0, 0, 0, 0, 0}, 0, 0, {2048, 14336, -16384, -2048}},
      {"filter 1 shift 4", 0x44, {0x11, 0x11, 0, 0, 0, 0, 0, 0}, 0, 0, {8, 15, 22, 28}},
      {"filter 2 shift 0", 0x08, {0, 0, 0, 0, 0, 0, 0, 0}, 1000, 500, {1437}},
      {"filter 3", 0x0C, {0, 0, 0, 0, 0, 0, 0, 0}, 1000, 500, {1389}},
      {"shift 13+: negative nibbles -2048, others 0", 0xD0, {0x8F, 0x17, 0, 0, 0, 0, 0, 0}, 0, 0, {-2048, -2048, 0, 0}},
      {"shift 15", 0xF0, {0x0F, 0x70, 0, 0, 0, 0, 0, 0}, 0, 0, {0, -2048, 0, 0}},
      // Results keep 15 bits: above 32767 clamps first and wraps to -1; below -32767 gives 0;
      // 16384..32767 wrap negative.
      {"clamp high", 0xC4, {0x70, 0, 0, 0, 0, 0, 0, 0}, 30000, 0, {-1}},
      {"clamp low", 0xC4, {0x80, 0, 0, 0, 0, 0, 0, 0}, -30000, 0, {0}},
      {"15-bit wrap", 0xC4, {0x20, 0, 0, 0, 0, 0, 0, 0}, 15000, 0, {-14610}},
      {"shift 12 nibble 4", 0xC0, {0x40, 0, 0, 0, 0, 0, 0, 0}, 0, 0, {8192}},
  };
  for (const Case &c : cases) {
    std::vector<int16_t> got = DecodeBlock(apu, c.header, c.data, c.old, c.older);
    for (size_t k = 0; k < c.first4.size(); k++) EXPECT_EQ(got[k], c.first4[k]) << c.what << " sample " << k;
  }
  // Filter 2 with 0 input continues from the decoded history, and the history ends as the
  // last two samples.
  std::vector<int16_t> got = DecodeBlock(apu, 0x04, {0, 0, 0, 0, 0, 0, 0, 0x10}, 0, 0);
  EXPECT_EQ(dsp->voices[0].old, got[15]);
  EXPECT_EQ(dsp->voices[0].older, got[14]);
  EXPECT_EQ(got[15], 0);
}

TEST_F(DspFixture, BlockEndLoopsOrReleases) {
  // Directory at $0200: sample 3 starts at $1000, loops at $2000.
  W(0x5D, 0x02);
  Put16(0x020C, 0x1000);
  Put16(0x020E, 0x2000);
  Unmute();
  DspVoice &v = dsp->voices[2];
  v.srcn = 3;
  v.gain = 500;
  v.adsrState = 2;
  for (uint8_t flags : {3, 1}) {
    dsp->regs[0x7C] = 0;
    v.brrFlags = flags;
    v.pitch = 1;
    v.pitchCounter = 0xFFFF;
    v.decodeOffset = 0x1234;
    dsp_cycle(dsp);
    EXPECT_EQ(dsp_read(dsp, 0x7C), 0x04);
    EXPECT_EQ(v.decodeOffset, 0x2009);  // loop block's header and 8 bytes consumed
    if (flags == 1) {
      EXPECT_EQ(v.adsrState, 4);
      EXPECT_EQ(v.gain, 0);
    }
  }
}

TEST_F(DspFixture, DirectoryAndEchoAddressesStayInAudioRam) {
  // DIR page $FF with source 255: the entry at $FF00 + 1020 wraps to $02FC.
  W(0x5D, 0xFF);
  Put16(0x02FC, 0x4321);
  Put16(0x02FE, 0x5678);
  Unmute();
  W(0x04, 0xFF);
  W(0x4C, 0x01);
  Frames(2);
  EXPECT_EQ(dsp->voices[0].decodeOffset, 0x4321);
  dsp->voices[0].brrFlags = 3;
  dsp->voices[0].pitch = 1;
  dsp->voices[0].pitchCounter = 0xFFFF;
  Frames(1);
  EXPECT_EQ(dsp->voices[0].decodeOffset, 0x5678 + 9);
  // A BRR block at the top of RAM continues at $0000.
  dsp->voices[0].brrFlags = 0;
  dsp->voices[0].decodeOffset = 0xFFFC;
  dsp->voices[0].pitchCounter = 0xFFFF;
  Frames(1);
  EXPECT_EQ(dsp->voices[0].decodeOffset, 0x0005);
  // Echo frames past the top of RAM continue at $0000.
  W(0x6D, 0xFF);
  dsp->echoOffset = 0x40;  // $FF00 + 256 -> $0000
  dsp->echoRemain = 100;
  dsp->echoLength = 100;
  W(0x6C, 0x00);  // echo writes on
  W(0x0D, 0x00);
  Put16(0xFFFC, 0x1111);
  Put16(0x0000, 0x2222);
  Put16(0x0002, 0x3333);
  Frames(1);
  EXPECT_EQ(Get16(0xFFFC), 0x1111);
  EXPECT_EQ(Get16(0x0000), 0);
  EXPECT_EQ(Get16(0x0002), 0);
}

TEST_F(DspFixture, KeyOnIsServedOnEvenFramesOnly) {
  W(0x5D, 0x10);
  Put16(0x1000, 0x3000);
  Unmute();
  W(0x4C, 0x01);
  dsp->voices[0].decodeBuffer[10] = 77;
  ASSERT_EQ(dsp->evenCycle, 0);
  Frames(1);
  EXPECT_EQ(dsp->voices[0].keyOn, 1);
  Frames(1);
  EXPECT_EQ(dsp->voices[0].keyOn, 0);
  EXPECT_EQ(dsp->voices[0].decodeOffset, 0x3000);
  EXPECT_EQ(dsp->voices[0].decodeBuffer[10], 0);
  EXPECT_EQ(dsp->voices[0].adsrState, 0);
  // Key-off wins over key-on and releases.
  W(0x5C, 0x01);
  W(0x4C, 0x01);
  dsp->voices[0].gain = 100;
  Frames(2);
  EXPECT_EQ(dsp->voices[0].adsrState, 4);
  EXPECT_EQ(dsp->voices[0].gain, 92);  // key-off on the even frame, one release step
}

TEST_F(DspFixture, AdsrAttackDecayAndRelease) {
  Unmute();
  W(0x05, 0x8F);  // attack 15: +1024 a frame
  W(0x06, 0x00);  // sustain level 1 (256)
  DspVoice &v = dsp->voices[0];
  Frames(1);
  EXPECT_EQ(v.gain, 1024);
  EXPECT_EQ(v.adsrState, 0);
  Frames(1);
  EXPECT_EQ(v.gain, 2047);
  EXPECT_EQ(v.adsrState, 1);  // 2016 or more: decay
  // Slow attack adds 32 per step.
  W(0x15, 0x8E);  // attack 14: rate 29, period 3
  DspVoice &w = dsp->voices[1];
  Frames(3);
  EXPECT_EQ(w.gain, 32);
  // Reset flag forces release at zero.
  W(0x6C, 0x80);
  Frames(1);
  EXPECT_EQ(w.adsrState, 4);
  EXPECT_EQ(w.gain, 0);
}

TEST_F(DspFixture, GainModes) {
  struct Case {
    uint8_t gainReg;
    uint16_t from;
    uint16_t to;
  };
  const Case cases[] = {
      {0x9F, 100, 68},     // linear decrease
      {0x9F, 20, 0},       // ... not below 0
      {0xBF, 2047, 2039},  // exponential decrease
      {0xBF, 0, 0},
      {0xDF, 2030, 2047},  // linear increase, capped
      {0xFF, 1000, 1032},  // bent increase below 1536
      {0xFF, 1600, 1608},  // ... and above
      {0xFF, 2045, 2047},
      {0x40, 5, 0x400},    // direct
      {0x80, 700, 700},    // rate 0 never steps
  };
  Unmute();
  for (const Case &c : cases) {
    W(0x05, 0x00);
    W(0x07, c.gainReg);
    dsp->voices[0].gain = c.from;
    dsp->voices[0].adsrState = 2;
    dsp->voices[0].rateCounter = 0;
    Frames(1);
    EXPECT_EQ(dsp->voices[0].gain, c.to) << "GAIN " << std::hex << int(c.gainReg) << " from " << std::dec << c.from;
  }
}

TEST_F(DspFixture, NoiseSequenceAndNoiseVoice) {
  W(0x6C, 0x3F);  // noise rate 31: every frame
  Frames(1);
  EXPECT_EQ(dsp->noiseSample, 0x2000);
  Frames(1);
  EXPECT_EQ(dsp->noiseSample, 0x1000);
  Frames(1);
  EXPECT_EQ(dsp->noiseSample, 0x0800);
  W(0x6C, 0x20);
  int16_t before = dsp->noiseSample;
  Frames(5);
  EXPECT_EQ(dsp->noiseSample, before);  // rate 0 stops the generator
}

TEST_F(DspFixture, EchoFirAndFeedback) {
  // Echo ring at $4000 holding one frame (EDL 0) of (1000, -1000).
  W(0x6D, 0x40);
  W(0x7D, 0x00);
  Put16(0x4000, 1000);
  Put16(0x4002, -1000);
  W(0x2C, 0x7F);
  W(0x3C, 0x7F);
  W(0x7F, 0x40);  // FIR7 = 64: the newest sample at unity
  Unmute();
  Frames(1);
  int16_t l, r;
  ASSERT_TRUE(dsp_peek(dsp, 0, &l, &r));
  EXPECT_EQ(l, (500 * 127) >> 7);
  EXPECT_EQ(r, (-500 * 127) >> 7);
  EXPECT_EQ(dsp->echoOffset, 0);
  EXPECT_EQ(dsp->echoRemain, 1);

  // FIR0 weights the oldest of the eight buffered samples: the echo appears 7 frames later.
  apu_reset(apu);
  W(0x6D, 0x40);
  Put16(0x4000, 1000);
  Put16(0x4002, 1000);
  W(0x2C, 0x7F);
  W(0x0F, 0x40);
  Unmute();
  Frames(8);
  int16_t out[16];
  ASSERT_EQ(dsp_getSamples(dsp, out, 8), 8);
  for (int k = 0; k < 7; k++) EXPECT_EQ(out[2 * k], 0) << k;
  EXPECT_EQ(out[14], (500 * 127) >> 7);

  // Feedback writes (echo x EFB) >> 7 back into the ring, bit 0 cleared.
  apu_reset(apu);
  W(0x6D, 0x40);
  Put16(0x4000, 1000);
  Put16(0x4002, 1000);
  W(0x7F, 0x40);
  W(0x0D, 0x40);
  Unmute(true);
  Frames(1);
  EXPECT_EQ(Get16(0x4000), 250);
  EXPECT_EQ(Get16(0x4002), 250);
}

TEST_F(DspFixture, EchoLengthChangesAtWrapAndAddressAtOnce) {
  W(0x7D, 0x01);  // 512 frames, but the current ring of 1 runs out first
  Frames(1);
  EXPECT_EQ(dsp->echoRemain, 512);
  EXPECT_EQ(dsp->echoOffset, 0);
  Frames(3);
  EXPECT_EQ(dsp->echoOffset, 3);
  W(0x7D, 0x00);
  Frames(1);
  EXPECT_EQ(dsp->echoOffset, 4);  // the old length still runs
  // ESA moves the next access at once.
  W(0x6D, 0x50);
  Put16(0x5000 + 4 * 4, 2000);
  W(0x7F, 0x40);
  W(0x2C, 0x7F);
  Unmute();
  Frames(1);
  int16_t l, r;
  ASSERT_TRUE(dsp_peek(dsp, dsp_available(dsp) - 1, &l, &r));
  EXPECT_EQ(l, (1000 * 127) >> 7);
}

TEST_F(DspFixture, VoiceMixAndMute) {
  Unmute();
  W(0x0C, 0x40);
  W(0x1C, 0x40);
  W(0x00, 0x40);
  W(0x01, 0xC0);  // right -64
  W(0x05, 0x00);  // GAIN in charge
  W(0x07, 0x7F);  // direct gain 2032
  DspVoice &v = dsp->voices[0];
  for (int16_t &s : v.decodeBuffer) s = 8000;
  Frames(1);
  // Flat input: the interpolation returns about the sample / 2 (taps sum to ~2048).
  int d = dsp_getSample(dsp, 0, 0, 0);
  int out = (d * 2032) >> 11;
  EXPECT_EQ(v.sampleOut, out);
  EXPECT_EQ(dsp_read(dsp, 0x08), 2032 >> 4);
  EXPECT_EQ(dsp_read(dsp, 0x09), static_cast<uint8_t>((d * 2032) >> 18));
  int16_t l, r;
  ASSERT_TRUE(dsp_peek(dsp, 0, &l, &r));
  EXPECT_EQ(l, (((out * 64) >> 6) * 64) >> 7);
  EXPECT_EQ(r, (((out * -64) >> 6) * 64) >> 7);
  W(0x6C, 0x60);
  Frames(1);
  ASSERT_TRUE(dsp_peek(dsp, 1, &l, &r));
  EXPECT_EQ(l, 0);
  EXPECT_EQ(r, 0);
}

TEST_F(DspFixture, RingFullDropsAndCounts) {
  audio_trace_reset_state();
  Frames(DSP_RING_FRAMES);
  ASSERT_EQ(dsp_available(dsp), uint32_t(DSP_RING_FRAMES));
  dsp->ring[0][0] = 1234;
  Frames(5);
  EXPECT_EQ(dsp_available(dsp), uint32_t(DSP_RING_FRAMES));
  EXPECT_EQ(dsp->ring[0][0], 1234);
  AudioTraceStats st;
  audio_trace_get_stats(&st);
  EXPECT_EQ(st.dropped, 5u);
  EXPECT_EQ(st.dropRuns, 1u);
  EXPECT_EQ(st.produced, uint64_t(DSP_RING_FRAMES + 5));
}

TEST_F(DspFixture, RingReadTrimPeekAdvance) {
  for (int k = 0; k < 1000; k++) {
    dsp->ring[k][0] = static_cast<int16_t>(k);
    dsp->ring[k][1] = static_cast<int16_t>(-k);
  }
  dsp->sampleWrite = 1000;
  dsp_trimSamples(dsp, 100);
  EXPECT_EQ(dsp_available(dsp), 100u);
  int16_t l, r;
  ASSERT_TRUE(dsp_peek(dsp, 0, &l, &r));
  EXPECT_EQ(l, 900);
  EXPECT_FALSE(dsp_peek(dsp, 100, &l, &r));
  EXPECT_EQ(dsp_advance(dsp, 10), 10);
  int16_t out[8];
  EXPECT_EQ(dsp_getSamples(dsp, out, 0), 0);
  EXPECT_EQ(dsp_getSamples(dsp, out, 4), 4);
  EXPECT_EQ(out[0], 910);
  EXPECT_EQ(out[1], -910);
  EXPECT_EQ(out[6], 913);
  EXPECT_EQ(dsp_advance(dsp, 1000), 86);
  EXPECT_EQ(dsp_getSamples(dsp, out, 4), 0);
  dsp_trimSamples(dsp, 100);  // fewer waiting: nothing changes
  EXPECT_EQ(dsp_available(dsp), 0u);
}

TEST_F(DspFixture, SaveFormRoundTripAndMasking) {
  Unmute();
  W(0x25, 0x8A);
  W(0x4C, 0x04);
  Frames(37);
  dsp->voices[5].pitch = 0x1234;
  dsp->firIndex = 5;
  SaveLoadMemWriter w;
  saveload_mem_writer_init(&w);
  dsp_saveload(dsp, &w.iface);
  ASSERT_EQ(w.size, size_t(DSP_SAVE_SIZE));
  // Spot offsets of the fixed layout.
  EXPECT_EQ(w.data[128 + 5 * 86 + 0], 0x34);
  EXPECT_EQ(w.data[128 + 5 * 86 + 1], 0x12);
  EXPECT_EQ(w.data[819], dsp->mute);
  EXPECT_EQ(w.data[842], 5);
  EXPECT_EQ(w.data[33652], 37);
  EXPECT_EQ(w.data[824] | (w.data[825] << 8), 0xC000);

  Apu *other = apu_init();
  apu_reset(other);
  SaveLoadMemReader r;
  saveload_mem_reader_init(&r, w.data, w.size);
  dsp_saveload(other->dsp, &r.iface);
  SaveLoadMemWriter w2;
  saveload_mem_writer_init(&w2);
  dsp_saveload(other->dsp, &w2.iface);
  EXPECT_EQ(std::memcmp(w.data, w2.data, DSP_SAVE_SIZE), 0);

  // A corrupt state: indexes, modes and flags are brought back into range.
  w.data[842] = 200;                  // firIndex
  w.data[128 + 66] = 3;               // voice 0 adsrState
  w.data[128 + 71] = 9;               // voice 0 gainMode
  w.data[128 + 76] = 0xFF;            // voice 0 gain 65535
  w.data[128 + 77] = 0xFF;
  w.data[836] = w.data[837] = 0;      // echoLength 0
  w.data[838] = w.data[839] = 0;      // echoRemain 0
  w.data[33656] = 0;                  // sampleRead far behind sampleWrite
  w.data[33652 + 3] = 0x80;
  saveload_mem_reader_init(&r, w.data, w.size);
  dsp_saveload(other->dsp, &r.iface);
  Dsp *o = other->dsp;
  EXPECT_LT(o->firIndex, 8);
  EXPECT_EQ(o->voices[0].adsrState, 4);
  EXPECT_LT(o->voices[0].gainMode, 4);
  EXPECT_LE(o->voices[0].gain, 2047);
  EXPECT_GE(o->echoLength, 1);
  EXPECT_LE(dsp_available(o), uint32_t(DSP_RING_FRAMES));
  for (int k = 0; k < 64; k++) dsp_cycle(o);
  saveload_mem_writer_free(&w);
  saveload_mem_writer_free(&w2);
  apu_free(other);
}

}  // namespace

namespace {

TEST_F(DspFixture, PitchModulationFollowsThePreviousVoice) {
  Unmute();
  W(0x3D, 0x01);  // voice 0 plays noise (-16384 after reset)
  W(0x05, 0x00);
  W(0x07, 0x7F);  // direct gain 2032: sampleOut = -16256
  W(0x12, 0x00);
  W(0x13, 0x10);  // voice 1 pitch $1000
  for (uint8_t pmon : {0x00, 0x02}) {
    W(0x2D, pmon);
    dsp->voices[1].pitchCounter = 0;
    Frames(1);
    // With modulation: ((-16256 >> 4) + 1024) * $1000 >> 10 = 32.
    EXPECT_EQ(dsp->voices[1].pitchCounter, pmon ? 32 : 0x1000);
  }
}

// All 512 Gaussian coefficients equal the standard table (512 decimals, 8 a line).
TEST(DspTables, GaussianTableMatchesTheStandardTable) {
  std::string dir = kvtest::SharedDataDir();
  if (dir.empty()) GTEST_SKIP() << "no shared data directory (set KV_TEST_DATA_DIR)";
  std::ifstream in(dir + "/dsp_gauss.txt");
  ASSERT_TRUE(in) << dir << "/dsp_gauss.txt";
  std::vector<int> want;
  for (int v; in >> v;) want.push_back(v);
  ASSERT_TRUE(in.eof());
  ASSERT_EQ(want.size(), 512u);
  for (int k = 0; k < 512; k++) EXPECT_EQ(gaussValues[k], want[size_t(k)]) << "coefficient " << k;
}

TEST(DspTables, GaussianAndRateTablesHoldTheirKnownShape) {
  EXPECT_EQ(gaussValues[0], 0);
  EXPECT_EQ(gaussValues[255], 370);
  EXPECT_EQ(gaussValues[256], 374);
  EXPECT_EQ(gaussValues[511], 1305);
  for (int k = 1; k < 512; k++) {
    EXPECT_GE(gaussValues[k], gaussValues[k - 1]) << k;
    EXPECT_LE(gaussValues[k] - gaussValues[k - 1], 5) << k;
  }
  for (int f = 0; f < 256; f++) {
    int sum = gaussValues[f] + gaussValues[255 - f] + gaussValues[256 + f] + gaussValues[511 - f];
    EXPECT_GE(sum, 2047) << f;
    EXPECT_LE(sum, 2049) << f;
  }
  EXPECT_EQ(rateValues[0], 0);
  EXPECT_EQ(rateValues[1], 2048);
  EXPECT_EQ(rateValues[31], 1);
  for (int k = 2; k < 32; k++) {
    EXPECT_LT(rateValues[k], rateValues[k - 1]) << k;
    EXPECT_EQ(0x7800 % rateValues[k], 0) << k;
  }
}

}  // namespace

namespace {

// Released voices at gain 0 skip the voice path: the same samples, registers and voice
// outputs as the full path, through key-ons, key-offs, releases, one-shot samples that end,
// pitch modulation and noise.
TEST(DspSilentVoices, MatchTheFullVoicePath) {
  struct Machine {
    Apu *apu = apu_init();
    ~Machine() { apu_free(apu); }
  } fast, full;
  ASSERT_TRUE(fast.apu && full.apu);
  apu_reset(fast.apu);
  apu_reset(full.apu);
  full.apu->dsp->referenceVoices = 1;
  uint32_t seed = 12345;
  auto next = [&]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  // Samples: random BRR blocks at $1000-$1FFF, ends with and without loop; a directory at $0200.
  for (uint32_t a = 0x1000; a < 0x2000; a++) fast.apu->ram[a] = uint8_t(next());
  for (uint32_t a = 0x1000; a < 0x2000; a += 9) fast.apu->ram[a] = uint8_t((fast.apu->ram[a] & 0xFC) | (next() % 8 == 0 ? 1 : next() % 8 == 0 ? 3 : 0));
  for (int k = 0; k < 16; k++) {
    const uint16_t start = uint16_t(0x1000 + 9 * (next() % 400)), loop = uint16_t(0x1000 + 9 * (next() % 400));
    fast.apu->ram[0x200 + 4 * k] = uint8_t(start), fast.apu->ram[0x201 + 4 * k] = uint8_t(start >> 8);
    fast.apu->ram[0x202 + 4 * k] = uint8_t(loop), fast.apu->ram[0x203 + 4 * k] = uint8_t(loop >> 8);
  }
  std::memcpy(full.apu->ram, fast.apu->ram, sizeof fast.apu->ram);
  auto write = [&](uint8_t reg, uint8_t v) {
    dsp_write(fast.apu->dsp, reg, v);
    dsp_write(full.apu->dsp, reg, v);
  };
  write(0x5D, 0x02);
  write(0x0C, 0x7F), write(0x1C, 0x60);
  write(0x6C, 0x20);
  for (int frame = 0; frame < 20000; frame++) {
    if (frame % 97 == 0) {
      for (int i = 0; i < 6; i++) {
        const int v = int(next() % 8);
        write(uint8_t(v * 16 + 0), uint8_t(next())), write(uint8_t(v * 16 + 1), uint8_t(next()));
        write(uint8_t(v * 16 + 2), uint8_t(next())), write(uint8_t(v * 16 + 3), uint8_t(next() % 0x20));
        write(uint8_t(v * 16 + 4), uint8_t(next() % 16));
        write(uint8_t(v * 16 + 5), uint8_t(next())), write(uint8_t(v * 16 + 6), uint8_t(next()));
        write(uint8_t(v * 16 + 7), uint8_t(next()));
      }
      write(0x4C, uint8_t(next())), write(0x5C, uint8_t(next() & next()));
      write(0x2D, uint8_t(next() & next())), write(0x3D, uint8_t(next() % 16 == 0 ? next() : 0));
      if (next() % 50 == 0) write(0x6C, uint8_t(next() % 2 ? 0xA0 : 0x20));
      else if (next() % 10 == 0) write(0x6C, 0x20);
    }
    dsp_cycle(fast.apu->dsp);
    dsp_cycle(full.apu->dsp);
    const Dsp *a = fast.apu->dsp, *b = full.apu->dsp;
    ASSERT_EQ(std::memcmp(a->regs, b->regs, sizeof a->regs), 0) << "frame " << frame;
    ASSERT_EQ(std::memcmp(a->ring, b->ring, sizeof a->ring), 0) << "frame " << frame;
    for (int v = 0; v < 8; v++) {
      ASSERT_EQ(a->voices[v].sampleOut, b->voices[v].sampleOut) << "frame " << frame << " voice " << v;
      ASSERT_EQ(a->voices[v].gain, b->voices[v].gain) << "frame " << frame << " voice " << v;
      ASSERT_EQ(a->voices[v].pitchCounter, b->voices[v].pitchCounter) << "frame " << frame << " voice " << v;
    }
    if (a->sampleWrite - a->sampleRead > 1000) {
      dsp_advance(fast.apu->dsp, 1000);
      dsp_advance(full.apu->dsp, 1000);
    }
  }
}

}  // namespace
