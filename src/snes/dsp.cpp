// The S-DSP: BRR decode, Gaussian interpolation, the envelopes, the voices and the echo, one
// stereo frame per dsp_cycle, and the output ring.
//
// Index:
//   1. the voice steps: audio RAM, interpolation, BRR decode, envelopes, the register walks
//   2. the state's pack and unpack and its sanitising
//   3. init, reset, save and register writes
//   4. one frame (dsp_cycle): the voices, noise, mixing and the echo
//   5. the output ring
#include "snes/dsp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "snes/apu.h"
#include "snes/audio_trace.h"

// Envelope and noise periods in output frames for the 32 rate settings (0 = never).
const uint16_t rateValues[32] = {
    0,   2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256, 192, 160, 128, 96, 80,
    64,  48,   40,   32,   24,   20,  16,  12,  10,  8,   6,   5,   4,   3,   2,  1,
};

// Gaussian interpolation weights, indexed as the hardware does: for a fraction f the four
// samples from oldest to newest take [255-f], [511-f], [256+f] and [f].
const int16_t gaussValues[512] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
    2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 5, 5, 5, 5,
    6, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10, 10,
    11, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 15, 16, 16, 17, 17,
    18, 19, 19, 20, 20, 21, 21, 22, 23, 23, 24, 24, 25, 26, 27, 27,
    28, 29, 29, 30, 31, 32, 32, 33, 34, 35, 36, 36, 37, 38, 39, 40,
    41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56,
    58, 59, 60, 61, 62, 64, 65, 66, 67, 69, 70, 71, 73, 74, 76, 77,
    78, 80, 81, 83, 84, 86, 87, 89, 90, 92, 94, 95, 97, 99, 100, 102,
    104, 106, 107, 109, 111, 113, 115, 117, 118, 120, 122, 124, 126, 128, 130, 132,
    134, 137, 139, 141, 143, 145, 147, 150, 152, 154, 156, 159, 161, 163, 166, 168,
    171, 173, 175, 178, 180, 183, 186, 188, 191, 193, 196, 199, 201, 204, 207, 210,
    212, 215, 218, 221, 224, 227, 230, 233, 236, 239, 242, 245, 248, 251, 254, 257,
    260, 263, 267, 270, 273, 276, 280, 283, 286, 290, 293, 297, 300, 304, 307, 311,
    314, 318, 321, 325, 328, 332, 336, 339, 343, 347, 351, 354, 358, 362, 366, 370,
    374, 378, 381, 385, 389, 393, 397, 401, 405, 410, 414, 418, 422, 426, 430, 434,
    439, 443, 447, 451, 456, 460, 464, 469, 473, 477, 482, 486, 491, 495, 499, 504,
    508, 513, 517, 522, 527, 531, 536, 540, 545, 550, 554, 559, 563, 568, 573, 577,
    582, 587, 592, 596, 601, 606, 611, 615, 620, 625, 630, 635, 640, 644, 649, 654,
    659, 664, 669, 674, 678, 683, 688, 693, 698, 703, 708, 713, 718, 723, 728, 732,
    737, 742, 747, 752, 757, 762, 767, 772, 777, 782, 787, 792, 797, 802, 806, 811,
    816, 821, 826, 831, 836, 841, 846, 851, 855, 860, 865, 870, 875, 880, 884, 889,
    894, 899, 904, 908, 913, 918, 923, 927, 932, 937, 941, 946, 951, 955, 960, 965,
    969, 974, 978, 983, 988, 992, 997, 1001, 1005, 1010, 1014, 1019, 1023, 1027, 1032, 1036,
    1040, 1045, 1049, 1053, 1057, 1061, 1066, 1070, 1074, 1078, 1082, 1086, 1090, 1094, 1098, 1102,
    1106, 1109, 1113, 1117, 1121, 1125, 1128, 1132, 1136, 1139, 1143, 1146, 1150, 1153, 1157, 1160,
    1164, 1167, 1170, 1174, 1177, 1180, 1183, 1186, 1190, 1193, 1196, 1199, 1202, 1205, 1207, 1210,
    1213, 1216, 1219, 1221, 1224, 1227, 1229, 1232, 1234, 1237, 1239, 1241, 1244, 1246, 1248, 1251,
    1253, 1255, 1257, 1259, 1261, 1263, 1265, 1267, 1269, 1270, 1272, 1274, 1275, 1277, 1279, 1280,
    1282, 1283, 1284, 1286, 1287, 1288, 1290, 1291, 1292, 1293, 1294, 1295, 1296, 1297, 1297, 1298,
    1299, 1300, 1300, 1301, 1302, 1302, 1303, 1303, 1303, 1304, 1304, 1304, 1304, 1304, 1305, 1305,
};

// ---- 1. the voice steps -------------------------------------------------------------------------

namespace {

constexpr int16_t clamp16(int v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// Every address the S-DSP forms stays inside the 64 KiB of audio RAM.
inline uint8_t ramRead(const Dsp *d, uint32_t adr) { return d->apu ? d->apu->ram[adr & 0xFFFF] : 0; }
// With no Apu attached, reads give 0 and writes are dropped, so the frame code runs without
// checking for one.
inline void ramWrite(Dsp *d, uint32_t adr, uint8_t v) {
  if (d->apu) d->apu->ram[adr & 0xFFFF] = v;
}
// Little-endian. The two bytes are masked separately, so a word at 0xFFFF takes its high byte from
// address 0.
inline uint16_t ramWord(const Dsp *d, uint32_t adr) {
  return static_cast<uint16_t>(ramRead(d, adr) | (ramRead(d, adr + 1) << 8));
}

// Directory entry of a sample: start address, then loop address.
inline uint16_t dirEntry(const Dsp *d, uint8_t srcn, int loop) {
  // Entries are 4 bytes long: with dirPage 0x0200 and srcn 3, the start address is read at 0x020C
  // and the loop address at 0x020E.
  return ramWord(d, d->dirPage + 4u * srcn + (loop ? 2u : 0u));
}

// i must be 0-15, so that b[i + 3] ends at slot 18, the last of the decode buffer, and f must be
// 0-255. The weights sum to about 2048, so the shift by 10 doubles the sample and the final
// halving undoes it. A steady 1000 at f = 0 gives 361 + 1274 + 365 + 0 = 2000, returned as 1000.
int gaussInterpolate(const int16_t *b, int i, int f) {
  int t = (b[i] * gaussValues[255 - f]) >> 10;
  t += (b[i + 1] * gaussValues[511 - f]) >> 10;
  t += (b[i + 2] * gaussValues[256 + f]) >> 10;
  t = static_cast<int16_t>(t);  // the first three products wrap at 16 bits
  t += (b[i + 3] * gaussValues[f]) >> 10;
  return clamp16(t) >> 1;
}

// Decodes the 9-byte block at decodeOffset into slots 3-18, after moving the last three samples to
// the front so interpolation can run across the block edge. The flags tested first belong to the
// block that has just played out, so an end flag takes effect when the next block is due, not when
// its own block is decoded.
void decodeBrrBlock(Dsp *d, DspVoice *v, int index) {
  v->decodeBuffer[0] = v->decodeBuffer[16];
  v->decodeBuffer[1] = v->decodeBuffer[17];
  v->decodeBuffer[2] = v->decodeBuffer[18];
  if (v->brrFlags & 1) {  // the finished block ended the sample
    d->regs[0x7C] |= static_cast<uint8_t>(1 << index);
    v->decodeOffset = dirEntry(d, v->srcn, 1);
    if (v->brrFlags == 1) {  // end without loop: silence the voice
      v->adsrState = 4;
      v->gain = 0;
    }
  }
  // The header holds the shift in its top four bits, the filter in bits 2-3 and the loop and end
  // flags in bits 1-0. 0xB6 means shift 11, filter 1, loop set, end clear.
  uint8_t header = ramRead(d, v->decodeOffset++);
  v->brrFlags = header & 3;
  const int shift = header >> 4;
  const int filter = (header >> 2) & 3;
  int old = v->old, older = v->older;
  for (int j = 0; j < 16; j++) {
    // Two samples share a byte, high nibble first. The cast keeps the address in 16 bits when a
    // block runs over the end of audio RAM.
    uint8_t byte = ramRead(d, static_cast<uint16_t>(v->decodeOffset + (j >> 1)));
    int nib = (j & 1) ? (byte & 15) : (byte >> 4);
    int s = nib >= 8 ? nib - 16 : nib;
    if (shift < 13) {
      // Nibble 7 at shift 12 gives 28672 >> 1 = 14336. At shift 0 the halving turns a nibble of 1
      // into 0.
      s = (s << shift) >> 1;
    } else {
      s = s & ~0x7FF;  // -2048 for negative nibbles, else 0
    }
    // Prediction from the last two outputs: 15/16 old; 61/32 old - 15/16 older; 115/64 old - 13/16
    // older. The shifted terms round down separately, so merging them into one product can change
    // the low bits.
    switch (filter) {
      case 1: s += old + ((-old) >> 4); break;
      case 2: s += 2 * old + ((-3 * old) >> 5) - older + (older >> 4); break;
      case 3: s += 2 * old + ((-13 * old) >> 6) - older + ((3 * older) >> 4); break;
      default: break;
    }
    if (s > 32767) s = 32767;
    if (s < -32767) {
      // Equal to limiting at -32768 and then doubling in 16 bits, which leaves 0.
      s = 0;
    } else {
      // Values beyond 15 bits wrap instead of saturating: 20000 doubles to 40000, reads as -25536
      // and halves to -12768.
      s = static_cast<int16_t>(static_cast<uint16_t>(s << 1)) >> 1;  // 15 bits, sign from bit 14
    }
    v->decodeBuffer[3 + j] = static_cast<int16_t>(s);
    // The history takes the wrapped output, so an overflow also shapes the samples predicted from
    // it.
    older = old;
    old = s;
  }
  v->old = static_cast<int16_t>(old);
  v->older = static_cast<int16_t>(older);
  // Steps over the 8 data bytes to the next block's header, unless the end flag redirects the next
  // call.
  v->decodeOffset = static_cast<uint16_t>(v->decodeOffset + 8);
}

// Runs after the key handling in dsp_cycle. The checks go by priority: reset beats release,
// release beats direct gain, and the timed modes come last. The early returns leave rateCounter as
// it was.
void runEnvelope(const Dsp *d, DspVoice *v) {
  if (d->reset) {
    v->adsrState = 4;
    v->gain = 0;
    return;
  }
  if (v->adsrState == 4) {
    // Release ignores the rate periods and drops 8 a frame, so a full 2047 takes 256 frames to
    // reach 0.
    v->gain = static_cast<uint16_t>(v->gain > 8 ? v->gain - 8 : 0);
    return;
  }
  if (v->useGain && v->directGain) {
    // Returning here also skips the state changes at the end, so a voice under direct gain stays
    // in its current ADSR state.
    v->gain = v->gainValue;
    return;
  }
  uint16_t period;
  if (v->useGain) {
    period = v->gainRate;
  } else {
    // State 4 has already returned, so the last choice is sustain.
    period = v->adsrState == 0 ? v->attackRate : v->adsrState == 1 ? v->decayRate : v->sustainRate;
  }
  int g = v->gain;
  // A period of 0 freezes both the level and the counter, yet the state tests below still run on
  // the current level.
  if (period != 0) {
    v->rateCounter++;
    // The test is >= because a register write can shorten the period below the current count; the
    // step then happens on the next frame.
    if (v->rateCounter >= period) {
      v->rateCounter = 0;
      int mode = v->useGain ? v->gainMode : (v->adsrState == 0 ? -1 : 1);
      switch (mode) {
        // Attack setting 15 has period 1 and goes 0, 1024, 2047 in two frames. The slower settings
        // add 32 and need 63 steps to reach 2016.
        case -1: g += period == 1 ? 1024 : 32; break;  // ADSR attack
        case 0: g -= 32; break;
        // The drop shrinks with the level: 8 at 2047, 1 at 256 and below. The g > 0 test keeps 0
        // from stepping to -1 + 1 terms and leaves it at 0.
        case 1: if (g > 0) g -= ((g - 1) >> 8) + 1; break;
        case 2: g += 32; break;
        case 3: g += g < 1536 ? 32 : 8; break;
      }
      g = std::clamp(g, 0, 2047);
      v->gain = static_cast<uint16_t>(g);
    }
  }
  // These changes also happen in the timed GAIN modes, so switching back to ADSR continues from
  // the state the level has reached. The else allows one change per frame.
  if (v->adsrState == 0) {
    if (g >= 2016) v->adsrState = 1;
  } else if (v->adsrState == 1 && g < v->sustainLevel) {
    v->adsrState = 2;
  }
}

// ---- 2. the saved state -------------------------------------------------------------------------

// Save-form walker: visits every field in the order and width of the 33,664-byte block.
template <class IO>
void walkVoice(DspVoice &v, IO &io) {
  // The order and widths here are the save format, so changing a line breaks existing saves. The
  // pads put the 16-bit fields at even offsets and bring the record to 86 bytes.
  io.u16(v.pitch);
  io.u16(v.pitchCounter);
  io.u8(v.pitchModulation);
  io.pad(1);
  for (int16_t &s : v.decodeBuffer) io.i16(s);
  io.u8(v.srcn);
  io.pad(1);
  io.u16(v.decodeOffset);
  io.u8(v.brrFlags);
  io.pad(1);
  io.i16(v.old);
  io.i16(v.older);
  io.u8(v.useNoise);
  io.pad(1);
  io.u16(v.attackRate);
  io.u16(v.decayRate);
  io.u16(v.sustainRate);
  io.u16(v.gainRate);
  io.u16(v.rateCounter);
  io.u8(v.adsrState);
  io.pad(1);
  io.u16(v.sustainLevel);
  io.u8(v.useGain);
  io.u8(v.gainMode);
  io.u8(v.directGain);
  io.pad(1);
  io.u16(v.gainValue);
  io.u16(v.gain);
  io.u8(v.keyOn);
  io.u8(v.keyOff);
  io.i16(v.sampleOut);
  io.i8(v.volumeL);
  io.i8(v.volumeR);
  io.u8(v.echoEnable);
  io.pad(1);
}

// Saving and loading share this one walk, so their field order cannot drift apart. The size is 128
// register bytes, 8 * 86 for the voices, 68 for the mixer, echo and filter state, 32768 for the
// ring, 8 for its counters and 4 of padding: 33664. The apu and shadow pointers are not visited,
// so a load keeps them.
template <class IO>
void walkDsp(Dsp &d, IO &io) {
  for (uint8_t &r : d.regs) io.u8(r);
  for (DspVoice &v : d.voices) walkVoice(v, io);
  io.u16(d.dirPage);
  io.u8(d.evenCycle);
  io.u8(d.mute);
  io.u8(d.reset);
  io.i8(d.masterVolumeL);
  io.i8(d.masterVolumeR);
  io.pad(1);
  io.i16(d.noiseSample);
  io.u16(d.noiseRate);
  io.u16(d.noiseCounter);
  io.u8(d.echoWrites);
  io.i8(d.echoVolumeL);
  io.i8(d.echoVolumeR);
  io.i8(d.feedbackVolume);
  io.u16(d.echoBufferAdr);
  io.u16(d.echoLength);
  io.u16(d.echoRemain);
  io.u16(d.echoOffset);
  io.u8(d.firIndex);
  for (int8_t &f : d.firValues) io.i8(f);
  io.pad(1);
  for (int16_t &s : d.firBufferL) io.i16(s);
  for (int16_t &s : d.firBufferR) io.i16(s);
  for (auto &frame : d.ring) {
    io.i16(frame[0]);
    io.i16(frame[1]);
  }
  io.u32(d.sampleWrite);
  io.u32(d.sampleRead);
  io.pad(4);
}

// Writes little-endian whatever the host's byte order, with padding as zeros so that equal states
// give equal bytes. It takes plain references to match UnpackIO but does not change the fields.
// The buffer must hold the whole walk.
struct PackIO {
  uint8_t *p;
  size_t pos = 0;
  void u8(uint8_t &v) { p[pos++] = v; }
  void i8(int8_t &v) { p[pos++] = static_cast<uint8_t>(v); }
  void u16(uint16_t &v) {
    p[pos++] = static_cast<uint8_t>(v);
    p[pos++] = static_cast<uint8_t>(v >> 8);
  }
  void i16(int16_t &v) {
    uint16_t u = static_cast<uint16_t>(v);
    u16(u);
  }
  void u32(uint32_t &v) {
    for (int k = 0; k < 4; k++) p[pos++] = static_cast<uint8_t>(v >> (8 * k));
  }
  void pad(size_t n) {
    std::memset(p + pos, 0, n);
    pos += n;
  }
};

// Mirror of PackIO; padding is skipped without looking at its contents.
struct UnpackIO {
  const uint8_t *p;
  size_t pos = 0;
  void u8(uint8_t &v) { v = p[pos++]; }
  void i8(int8_t &v) { v = static_cast<int8_t>(p[pos++]); }
  void u16(uint16_t &v) {
    v = static_cast<uint16_t>(p[pos] | (p[pos + 1] << 8));
    pos += 2;
  }
  void i16(int16_t &v) {
    uint16_t u;
    u16(u);
    v = static_cast<int16_t>(u);
  }
  void u32(uint32_t &v) {
    v = 0;
    for (int k = 0; k < 4; k++) v |= static_cast<uint32_t>(p[pos++]) << (8 * k);
  }
  void pad(size_t n) { pos += n; }
};

inline uint8_t bit01(uint8_t v) { return v ? 1 : 0; }

// A loaded state may come from a damaged or crafted file: bring every index, mode and flag
// back into the set the frame code relies on.
void sanitize(Dsp *d) {
  d->firIndex &= 7;
  // dsp_cycle toggles this flag with ^= 1, which alternates between false and true only from 0 or
  // 1: a 2 would go to 3 and stay true.
  d->evenCycle = bit01(d->evenCycle);
  d->mute = bit01(d->mute);
  d->reset = bit01(d->reset);
  d->echoWrites = bit01(d->echoWrites);
  if (d->echoLength == 0) d->echoLength = 1;
  if (d->echoRemain == 0) d->echoRemain = 1;
  // The counters run freely, so their unsigned difference is the fill, even after a wrap. A larger
  // fill than the ring can hold is cut to the newest 8192 frames; a read counter ahead of the
  // write counter gives a huge difference and is caught too.
  if (d->sampleWrite - d->sampleRead > DSP_RING_FRAMES) d->sampleRead = d->sampleWrite - DSP_RING_FRAMES;
  for (DspVoice &v : d->voices) {
    // With 14 bits a step stays below one block (0x10000), so decoding at most one block per frame
    // is enough.
    v.pitch &= 0x3FFF;
    v.pitchModulation = bit01(v.pitchModulation);
    v.brrFlags &= 3;
    v.useNoise = bit01(v.useNoise);
    // State 3 does not exist; it and values above 4 become release, which fades the voice out.
    if (v.adsrState != 0 && v.adsrState != 1 && v.adsrState != 2 && v.adsrState != 4) v.adsrState = 4;
    v.useGain = bit01(v.useGain);
    v.gainMode &= 3;
    v.directGain = bit01(v.directGain);
    if (v.gain > 2047) v.gain = 2047;
    v.keyOn = bit01(v.keyOn);
    v.keyOff = bit01(v.keyOff);
    v.echoEnable = bit01(v.echoEnable);
  }
}

}  // namespace
// ---- 3. init, reset, save and register writes ---------------------------------------------------


void *dsp_shadow_create(void) { return nullptr; }
void dsp_shadow_free(void *) {}
void dsp_shadow_process(void *, int16_t *, int16_t *) {}
void dsp_shadow_verify_brr(void *, int, const int16_t *) {}
void dsp_shadow_verify_echo(void *, int16_t, int16_t) {}

// Returns null when memory runs out. The zeroed state is not the reset state (mute, reset and the
// noise seed are all 0), so dsp_reset has to follow before frames are made. The Apu is borrowed:
// dsp_free leaves it alone.
Dsp *dsp_init(Apu *apu) {
  auto *d = static_cast<Dsp *>(std::calloc(1, sizeof(Dsp)));
  if (!d) return nullptr;
  d->apu = apu;
  d->shadow = dsp_shadow_create();
  return d;
}

void dsp_free(Dsp *dsp) {
  if (!dsp) return;
  dsp_shadow_free(dsp->shadow);
  std::free(dsp);
}

// Keeps apu, shadow and referenceVoices. Until register 0x6C is written, the reset flag holds the
// envelopes at 0 and mute silences the output, although that register reads back as 0.
void dsp_reset(Dsp *d) {
  std::memset(d->regs, 0, sizeof d->regs);
  d->regs[0x7C] = 0xFF;
  for (DspVoice &v : d->voices) v = DspVoice{};
  d->dirPage = 0;
  d->evenCycle = 0;
  d->mute = 1;
  d->reset = 1;
  d->masterVolumeL = d->masterVolumeR = 0;
  d->echoVolumeL = d->echoVolumeR = 0;
  d->feedbackVolume = 0;
  // The noise generator needs a nonzero seed: from 0 its feedback bit stays 0 and it would produce
  // 0 forever.
  d->noiseSample = -16384;
  d->noiseRate = d->noiseCounter = 0;
  d->echoWrites = 0;
  d->echoBufferAdr = 0;
  d->echoLength = d->echoRemain = 1;
  d->echoOffset = 0;
  d->firIndex = 0;
  std::memset(d->firValues, 0, sizeof d->firValues);
  std::memset(d->firBufferL, 0, sizeof d->firBufferL);
  std::memset(d->firBufferR, 0, sizeof d->firBufferR);
  std::memset(d->ring, 0, sizeof d->ring);
  d->sampleWrite = d->sampleRead = 0;
}

// Serves both directions: the state is packed, the buffer goes through saveload_bytes, and
// whatever it then holds is unpacked. If the bytes come back unchanged, the fields get their own
// values again. sanitize runs last in both cases, so it must leave a valid live state as it is.
void dsp_saveload(Dsp *dsp, SaveLoadInterface *sli) {
  auto *buf = static_cast<uint8_t *>(std::malloc(DSP_SAVE_SIZE));
  if (!buf) std::abort();
  PackIO pack{buf};
  walkDsp(*dsp, pack);
  if (pack.pos != DSP_SAVE_SIZE) std::abort();  // layout drift is a build fault
  saveload_bytes(sli, buf, DSP_SAVE_SIZE);
  UnpackIO unpack{buf};
  walkDsp(*dsp, unpack);
  std::free(buf);
  sanitize(dsp);
}

// A plain read without side effects; dsp_cycle and decodeBrrBlock keep the envelope, output and
// ENDX registers current in this array.
uint8_t dsp_read(Dsp *dsp, uint8_t reg) { return dsp->regs[reg & 0x7F]; }

// Turns a register write into the decoded fields the frame code uses, then stores the raw byte for
// dsp_read. After the mask x is 0-7, and it serves as voice number, as FIR tap number and, for low
// nibbles 0xC and 0xD, as the choice of global register.
void dsp_write(Dsp *d, uint8_t reg, uint8_t val) {
  reg &= 0x7F;
  audio_trace_on_reg_write(reg, val);
  const int x = reg >> 4;
  DspVoice &v = d->voices[x];
  switch (reg & 15) {
    case 0x0: v.volumeL = static_cast<int8_t>(val); break;
    case 0x1: v.volumeR = static_cast<int8_t>(val); break;
    case 0x2: v.pitch = static_cast<uint16_t>((v.pitch & 0x3F00) | val); break;
    case 0x3: v.pitch = static_cast<uint16_t>((v.pitch & 0x00FF) | ((val & 0x3F) << 8)); break;
    case 0x4: v.srcn = val; break;
    case 0x5:
      // Attack uses the odd table entries: 0 gives rateValues[1] = 2048 and 15 gives
      // rateValues[31] = 1. Decay uses the even ones from 16 up: 0 gives 64 and 7 gives 2.
      v.attackRate = rateValues[(val & 15) * 2 + 1];
      v.decayRate = rateValues[((val >> 4) & 7) * 2 + 16];
      v.useGain = (val & 0x80) ? 0 : 1;
      break;
    case 0x6:
      v.sustainRate = rateValues[val & 31];
      // Levels run from 256 to 2048. The top one lies above the highest gain of 2047, so decay
      // then ends at its first test.
      v.sustainLevel = static_cast<uint16_t>(((val >> 5) + 1) * 256);
      break;
    case 0x7:
      v.directGain = (val & 0x80) ? 0 : 1;
      if (val & 0x80) {
        v.gainMode = (val >> 5) & 3;
        v.gainRate = rateValues[val & 31];
      } else {
        // val is below 0x80 here, so the level is at most 127 * 16 = 2032.
        v.gainValue = static_cast<uint16_t>(val * 16);
      }
      break;
    case 0xC:
      switch (x) {
        case 0: d->masterVolumeL = static_cast<int8_t>(val); break;
        case 1: d->masterVolumeR = static_cast<int8_t>(val); break;
        case 2: d->echoVolumeL = static_cast<int8_t>(val); break;
        case 3: d->echoVolumeR = static_cast<int8_t>(val); break;
        // The flag waits until dsp_cycle takes it on an even frame. A write replaces all eight, so
        // a 0 bit written before then cancels a pending key-on.
        case 4: for (int k = 0; k < 8; k++) d->voices[k].keyOn = (val >> k) & 1; break;
        // Unlike keyOn, this flag is not cleared by dsp_cycle: the voice is held in release until
        // a write clears the bit.
        case 5: for (int k = 0; k < 8; k++) d->voices[k].keyOff = (val >> k) & 1; break;
        case 6:
          d->reset = val >> 7;
          d->mute = (val >> 6) & 1;
          d->echoWrites = (val & 0x20) ? 0 : 1;
          d->noiseRate = rateValues[val & 31];
          break;
        // The argument itself is zeroed because the store at the end of the function would
        // otherwise put the written value into the register.
        case 7: val = 0; break;  // ENDX: any write clears it
      }
      break;
    case 0xD:
      switch (x) {
        case 0: d->feedbackVolume = static_cast<int8_t>(val); break;
        case 2: for (int k = 0; k < 8; k++) d->voices[k].pitchModulation = (val >> k) & 1; break;
        case 3: for (int k = 0; k < 8; k++) d->voices[k].useNoise = (val >> k) & 1; break;
        case 4: for (int k = 0; k < 8; k++) d->voices[k].echoEnable = (val >> k) & 1; break;
        case 5: d->dirPage = static_cast<uint16_t>(val << 8); break;
        case 6: d->echoBufferAdr = static_cast<uint16_t>(val << 8); break;
        // The length counts frames of 4 bytes: setting 2 is 1024 frames, or 4096 bytes of audio
        // RAM. Setting 0 still uses one frame.
        case 7: d->echoLength = (val & 15) ? static_cast<uint16_t>((val & 15) * 512) : 1; break;
        default: break;
      }
      break;
    case 0xF: d->firValues[x] = static_cast<int8_t>(val); break;
    default: break;
  }
  d->regs[reg] = val;
}

// ---- 4. one frame -------------------------------------------------------------------------------

void dsp_cycle(Dsp *d) {
  int left = 0, right = 0;
  int echoInL = 0, echoInR = 0;
  for (int vi = 0; vi < 8; vi++) {
    DspVoice *v = &d->voices[vi];
    // 1. Pitch step, optionally modulated by the previous voice's output.
    int step = v->pitch;
    if (vi > 0 && v->pitchModulation) {
      // An output of 0 gives the factor 1024, which leaves the pitch unchanged; 8192 gives 1536,
      // one and a half times the pitch. Voices run in ascending order, so the previous voice's
      // output is already this frame's.
      int product = ((d->voices[vi - 1].sampleOut >> 4) + 1024) * v->pitch;
      // Bits 24 and 25 mean the result would pass 14 bits: 1536 * 0x3000 = 0x1200000 is held at
      // 0x3FFF.
      step = (product & 0x3000000) ? 0x3FFF : (product >> 10);
    }
    // 2-3. A new BRR block each time the position passes the 16 decoded samples.
    if (v->pitchCounter + step > 0xFFFF) decodeBrrBlock(d, v, vi);
    // The 16-bit wrap removes the finished block and keeps the remainder: 0xF800 + 0x1000 decodes
    // a block and leaves 0x0800, half a sample in. The test above works on the int sum, where the
    // carry is still visible.
    v->pitchCounter = static_cast<uint16_t>(v->pitchCounter + step);
    // A released voice at gain 0 without a key-on stays silent through steps 4-7 (its
    // envelope holds at 0 and it adds 0 to the mix): only its output registers are written.
    if (!v->keyOn && v->adsrState == 4 && v->gain == 0 && !d->referenceVoices) {
      d->regs[vi * 16 + 8] = 0;
      d->regs[vi * 16 + 9] = 0;
      // The next voice's pitch modulation and the echo input read this value, so it must not keep
      // an old sample. The BRR step has already run, so a silent voice still moves through its
      // sample and sets its ENDX bit.
      v->sampleOut = 0;
      continue;
    }
    // 4. Voice sample. It only matters through the gain after step 6, so a voice whose
    // gain ends at 0 skips the interpolation; a key-on in step 5 clears the decode buffer,
    // so then it is taken before that.
    int sample = 0;
    bool sampled = true;
    if (v->useNoise) {
      sample = d->noiseSample;
    } else if (d->evenCycle && !v->keyOff && v->keyOn) {
      // The top four bits of the position pick the sample and the next eight the fraction: 0x2480
      // means index 2, fraction 0x48.
      sample = gaussInterpolate(v->decodeBuffer, v->pitchCounter >> 12, (v->pitchCounter >> 4) & 255);
    } else {
      sampled = false;
    }
    // 5. Key-off and key-on, on every other frame.
    if (d->evenCycle) {
      // Key-off wins when both are set, and the key-on stays pending until key-off is cleared.
      if (v->keyOff) {
        v->adsrState = 4;
      } else if (v->keyOn) {
        v->keyOn = 0;
        // A leftover end flag would make the next decode jump to the loop address instead of the
        // start address set below. pitchCounter is not reset, so the voice plays the cleared
        // buffer until the position next wraps.
        v->brrFlags = 0;
        v->decodeOffset = dirEntry(d, v->srcn, 0);
        std::memset(v->decodeBuffer, 0, sizeof v->decodeBuffer);
        v->gain = 0;
        v->adsrState = 0;
      }
    }
    // 6. Envelope.
    runEnvelope(d, v);
    // 7. Output and mix.
    if (!sampled && v->gain)
      sample = gaussInterpolate(v->decodeBuffer, v->pitchCounter >> 12, (v->pitchCounter >> 4) & 255);
    int scaled = sample * v->gain;
    d->regs[vi * 16 + 8] = static_cast<uint8_t>(v->gain >> 4);
    // This is the high part of sampleOut: sample 8000 at gain 1024 gives an output of 4000 and a
    // register value of 31.
    d->regs[vi * 16 + 9] = static_cast<uint8_t>(scaled >> 18);
    v->sampleOut = static_cast<int16_t>(scaled >> 11);
    // The sum is limited after each voice, so with loud voices the result depends on their order.
    // Volume 64 is unity.
    left = clamp16(left + ((v->sampleOut * v->volumeL) >> 6));
    right = clamp16(right + ((v->sampleOut * v->volumeR) >> 6));
  }
  // 8. Master volume.
  left = std::min((left * d->masterVolumeL) >> 7, 32767);
  // Only the upper limit can be passed: -32768 * -128 >> 7 is 32768, while the lowest result is
  // -32512 or -32767, depending on the signs.
  right = std::min((right * d->masterVolumeR) >> 7, 32767);
  // 9. Echo read.
  const uint32_t echoAdr = (d->echoBufferAdr + 4u * d->echoOffset) & 0xFFFF;
  const int fi = d->firIndex & 7;
  // Read before step 12 overwrites the same four bytes, so what comes out was written one echo
  // length earlier. Halving brings it to 15 bits.
  d->firBufferL[fi] = static_cast<int16_t>(static_cast<int16_t>(ramWord(d, echoAdr)) >> 1);
  d->firBufferR[fi] = static_cast<int16_t>(static_cast<int16_t>(ramWord(d, echoAdr + 2)) >> 1);
  // 10. FIR filter.
  int echoL = 0, echoR = 0;
  // Slot fi holds the newest sample, so fi + 1 is the oldest and pairs with tap 0. These seven
  // products wrap at 16 bits in the cast below; the newest one is then added with saturation.
  for (int k = 0; k < 7; k++) {
    echoL += (d->firValues[k] * d->firBufferL[(fi + k + 1) & 7]) >> 6;
    echoR += (d->firValues[k] * d->firBufferR[(fi + k + 1) & 7]) >> 6;
  }
  echoL = clamp16(static_cast<int16_t>(echoL) + ((d->firValues[7] * d->firBufferL[fi]) >> 6)) & ~1;
  echoR = clamp16(static_cast<int16_t>(echoR) + ((d->firValues[7] * d->firBufferR[fi]) >> 6)) & ~1;
  // 11. Echo into the output.
  left = clamp16(left + ((echoL * d->echoVolumeL) >> 7));
  right = clamp16(right + ((echoR * d->echoVolumeR) >> 7));
  // 12. Echo input and feedback, written back into the echo ring.
  if (d->echoWrites) {
    // A separate sum from the main mix, taken before master volume. Voices skipped above add 0
    // through their cleared sampleOut.
    for (const DspVoice &v : d->voices) {
      if (!v.echoEnable) continue;
      echoInL = clamp16(echoInL + ((v.sampleOut * v.volumeL) >> 6));
      echoInR = clamp16(echoInR + ((v.sampleOut * v.volumeR) >> 6));
    }
    echoInL = clamp16(echoInL + ((echoL * d->feedbackVolume) >> 7)) & ~1;
    echoInR = clamp16(echoInR + ((echoR * d->feedbackVolume) >> 7)) & ~1;
    // Replaces the frame read in step 9. With echo writes off the position still advances, and the
    // old contents of audio RAM keep playing.
    ramWrite(d, echoAdr, static_cast<uint8_t>(echoInL));
    ramWrite(d, echoAdr + 1, static_cast<uint8_t>(echoInL >> 8));
    ramWrite(d, echoAdr + 2, static_cast<uint8_t>(echoInR));
    ramWrite(d, echoAdr + 3, static_cast<uint8_t>(echoInR >> 8));
  }
  // 13. Advance the FIR and echo positions; a new echo length takes effect at the wrap.
  d->firIndex = static_cast<uint8_t>((fi + 1) & 7);
  // A length of 512 visits offsets 0 to 511 and then restarts; a length of 1 stays at offset 0.
  if (d->echoRemain <= 1) {
    d->echoRemain = d->echoLength ? d->echoLength : 1;
    d->echoOffset = 0;
  } else {
    d->echoRemain--;
    d->echoOffset++;
  }
  // 14. Noise generator.
  if (d->noiseRate != 0) {
    d->noiseCounter++;
    if (d->noiseCounter >= d->noiseRate) {
      d->noiseCounter = 0;
      unsigned n = static_cast<uint16_t>(d->noiseSample);
      // A 15-bit shift register kept sign-extended: the XOR of bits 0 and 1 enters at bit 15, and
      // the arithmetic shift copies it to bits 15 and 14. 0x0001 becomes 0x8000 and then 0xC000,
      // or -16384.
      unsigned next = (n & 0x7FFE) | (((n ^ (n >> 1)) & 1) << 15);
      d->noiseSample = static_cast<int16_t>(static_cast<int16_t>(static_cast<uint16_t>(next)) >> 1);
    }
  }
  // 15. Mute.
  if (d->mute) left = right = 0;
  // 16. Output ring.
  const uint32_t fill = d->sampleWrite - d->sampleRead;
  // When the ring is full the new frame is dropped and the unread ones are kept; voices, echo and
  // noise have advanced all the same.
  const int dropped = fill >= DSP_RING_FRAMES;
  if (!dropped) {
    d->ring[d->sampleWrite % DSP_RING_FRAMES][0] = static_cast<int16_t>(left);
    d->ring[d->sampleWrite % DSP_RING_FRAMES][1] = static_cast<int16_t>(right);
    // The counter is not reduced to the ring size. 8192 divides 2^32, so the slot sequence stays
    // unbroken when it wraps.
    d->sampleWrite++;
  }
  // 17.
  audio_trace_on_sample(static_cast<int16_t>(left), static_cast<int16_t>(right), dropped,
                        d->sampleWrite - d->sampleRead);
  d->evenCycle ^= 1;
}

// Unsigned subtraction stays right across the wrap: write 5 and read 0xFFFFFFFE give 7 waiting
// frames.
uint32_t dsp_available(const Dsp *dsp) { return dsp->sampleWrite - dsp->sampleRead; }

// ---- 5. the output ring -------------------------------------------------------------------------

int dsp_getSamples(Dsp *dsp, int16_t *out, int n) {
  if (n <= 0) return 0;
  uint32_t first = dsp->sampleRead;
  // When fewer than n frames wait, the rest of out is left untouched, so the caller must use the
  // returned count. out needs room for two values per frame, left first.
  uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(n), dsp_available(dsp));
  for (uint32_t k = 0; k < count; k++) {
    const int16_t *f = dsp->ring[(first + k) % DSP_RING_FRAMES];
    out[2 * k] = f[0];
    out[2 * k + 1] = f[1];
  }
  dsp->sampleRead += count;
  audio_trace_on_consume(first, count, dsp_available(dsp));
  return static_cast<int>(count);
}

bool dsp_peek(const Dsp *dsp, uint32_t k, int16_t *outL, int16_t *outR) {
  if (k >= dsp_available(dsp)) {
    *outL = *outR = 0;
    return false;
  }
  const int16_t *f = dsp->ring[(dsp->sampleRead + k) % DSP_RING_FRAMES];
  *outL = f[0];
  *outR = f[1];
  return true;
}

// Consumes frames without copying them, for a caller that has already looked at them through
// dsp_peek.
int dsp_advance(Dsp *dsp, int n) {
  if (n <= 0) return 0;
  uint32_t first = dsp->sampleRead;
  uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(n), dsp_available(dsp));
  dsp->sampleRead += count;
  audio_trace_on_consume(first, count, dsp_available(dsp));
  return static_cast<int>(count);
}

void dsp_trimSamples(Dsp *dsp, uint32_t keep) {
  // Discards the oldest frames: with 3000 waiting and keep 1000, the read position moves forward
  // by 2000. With keep or fewer waiting, nothing changes.
  if (dsp_available(dsp) > keep) dsp->sampleRead = dsp->sampleWrite - keep;
}

int16_t dsp_getSample(const Dsp *dsp, int voice, int index, int fraction) {
  const DspVoice &v = dsp->voices[voice & 7];
  // The limits keep the four-sample window inside the decode buffer. The result is the plain
  // interpolated sample, before envelope and volume.
  return static_cast<int16_t>(gaussInterpolate(v.decodeBuffer, std::clamp(index, 0, 15), fraction & 255));
}
