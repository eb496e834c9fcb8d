// The S-DSP: eight BRR sample voices with Gaussian interpolation and ADSR/GAIN envelopes,
// noise, stereo mixing, and an echo with an 8-tap FIR filter kept in audio RAM. One call of
// dsp_cycle makes one stereo frame (32,040 a second) into an 8192-frame output ring.
#pragma once

#include <cstdint>

#include "snes/saveload.h"

struct Apu;

struct DspVoice {
  uint16_t pitch;          // 14 bits
  uint16_t pitchCounter;   // position in the decoded block, 4.12 fixed point
  uint8_t pitchModulation;
  int16_t decodeBuffer[19];  // last three samples of the previous block, then 16 new ones
  uint8_t srcn;
  uint16_t decodeOffset;  // audio-RAM address of the next BRR byte
  uint8_t brrFlags;       // end (bit 0) and loop (bit 1) of the current block
  int16_t old, older;     // BRR filter history
  uint8_t useNoise;
  uint16_t attackRate, decayRate, sustainRate, gainRate;  // periods in frames (0 = never)
  uint16_t rateCounter;
  uint8_t adsrState;  // 0 attack, 1 decay, 2 sustain, 4 release
  uint16_t sustainLevel;
  uint8_t useGain;     // the GAIN register is in charge
  uint8_t gainMode;    // 0 linear down, 1 exponential down, 2 linear up, 3 bent up
  uint8_t directGain;  // GAIN bit 7 clear
  uint16_t gainValue;
  uint16_t gain;  // envelope level 0-2047
  uint8_t keyOn, keyOff;
  int16_t sampleOut;
  int8_t volumeL, volumeR;
  uint8_t echoEnable;
};

enum {
  DSP_RING_FRAMES = 8192,
  DSP_VOICE_SAVE_SIZE = 86,
  DSP_SAVE_SIZE = 33664,
};

struct Dsp {
  Apu *apu;
  void *shadow;  // always null: no shadow DSP in this system
  uint8_t regs[128];
  DspVoice voices[8];
  uint16_t dirPage;
  uint8_t evenCycle;
  uint8_t mute;
  uint8_t reset;
  int8_t masterVolumeL, masterVolumeR;
  int16_t noiseSample;
  uint16_t noiseRate;
  uint16_t noiseCounter;
  uint8_t echoWrites;
  int8_t echoVolumeL, echoVolumeR;
  int8_t feedbackVolume;
  uint16_t echoBufferAdr;
  uint16_t echoLength;
  uint16_t echoRemain;
  uint16_t echoOffset;
  uint8_t firIndex;
  int8_t firValues[8];
  int16_t firBufferL[8];
  int16_t firBufferR[8];
  int16_t ring[DSP_RING_FRAMES][2];
  uint32_t sampleWrite;  // frames written (free-running)
  uint32_t sampleRead;   // frames consumed (free-running)
  // 1: silent voices also take every step of the voice path (the reference for their skip);
  // not part of the save form.
  uint8_t referenceVoices;
};

// The S-DSP's envelope/noise periods per 5-bit rate (0 = never) and its interpolation table.
extern const uint16_t rateValues[32];
extern const int16_t gaussValues[512];

Dsp *dsp_init(Apu *apu);
void dsp_free(Dsp *dsp);
void dsp_reset(Dsp *dsp);
void dsp_saveload(Dsp *dsp, SaveLoadInterface *sli);
uint8_t dsp_read(Dsp *dsp, uint8_t reg);
void dsp_write(Dsp *dsp, uint8_t reg, uint8_t val);
void dsp_cycle(Dsp *dsp);

uint32_t dsp_available(const Dsp *dsp);
int dsp_getSamples(Dsp *dsp, int16_t *out, int n);
// Reads the frame k places after the read position without consuming it; false (outputs 0)
// when fewer than k + 1 frames wait.
bool dsp_peek(const Dsp *dsp, uint32_t k, int16_t *outL, int16_t *outR);
int dsp_advance(Dsp *dsp, int n);
void dsp_trimSamples(Dsp *dsp, uint32_t keep);
int16_t dsp_getSample(const Dsp *dsp, int voice, int index, int fraction);

// The shadow-DSP hooks: there is no shadow DSP, so these do nothing.
void *dsp_shadow_create(void);
void dsp_shadow_free(void *shadow);
void dsp_shadow_process(void *shadow, int16_t *left, int16_t *right);
void dsp_shadow_verify_brr(void *shadow, int voice, const int16_t *samples);
void dsp_shadow_verify_echo(void *shadow, int16_t left, int16_t right);
