// The qualification run's progress checks: the change watch over work RAM and the picture,
// and the sound watch over the S-DSP's ring, against plain scans.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host/diag/qualify.h"
#include "snes/dsp.h"

namespace {

TEST(DiagQualifyWatch, ChangeWatchSeesEveryChangedByte) {
  std::vector<uint8_t> mem(10000, 7);
  KvChangeWatch w;
  EXPECT_TRUE(kv_change_watch(&w, mem.data(), mem.size())) << "the first look counts as a change";
  EXPECT_FALSE(kv_change_watch(&w, mem.data(), mem.size()));
  for (size_t at : {size_t(0), size_t(4095), size_t(4096), size_t(9999)}) {
    mem[at] ^= 0x80;
    EXPECT_TRUE(kv_change_watch(&w, mem.data(), mem.size())) << at;
    EXPECT_FALSE(kv_change_watch(&w, mem.data(), mem.size())) << at;
  }
  mem.resize(5000);
  EXPECT_TRUE(kv_change_watch(&w, mem.data(), mem.size())) << "another size";
  EXPECT_FALSE(kv_change_watch(&w, mem.data(), mem.size()));
}

// What the run asked before: a non-zero sample among the first 8,192 unread ones.
bool ScanWindow(const Dsp *dsp) {
  const uint32_t available = dsp_available(dsp);
  for (uint32_t i = 0; i < (available < 8192 ? available : 8192); i++) {
    int16_t l = 0, r = 0;
    if (dsp_peek(dsp, i, &l, &r) && (l || r)) return true;
  }
  return false;
}

TEST(DiagQualifyWatch, SoundWatchAnswersLikeAScanOfTheWindow) {
  struct Start {
    const char *name;
    uint32_t counter;
  } starts[] = {{"from zero", 0}, {"counters wrapping", 0xFFFFF000u}};
  for (const Start &st : starts) {
    auto dsp = std::make_unique<Dsp>();
    dsp->sampleWrite = dsp->sampleRead = st.counter;
    KvSoundWatch watch;
    uint32_t seed = 12345;
    auto rnd = [&seed](uint32_t n) {
      seed = seed * 1664525u + 1013904223u;
      return (seed >> 8) % n;
    };
    int loudFrames = 0;
    for (int frame = 0; frame < 3000; frame++) {
      // Frames of silence, of sound, of a single click; now and then a burst that laps the ring.
      const uint32_t kind = rnd(10);
      const uint32_t produced = kind == 9 && rnd(10) == 0 ? 9000 + rnd(9000) : 520 + rnd(30);
      const uint32_t click = rnd(produced);
      for (uint32_t i = 0; i < produced; i++) {
        int16_t v = 0;
        if (kind < 3) v = int16_t(rnd(3) - 1);
        else if (kind == 3 && i == click) v = 1;
        int16_t *f = dsp->ring[dsp->sampleWrite % DSP_RING_FRAMES];
        f[0] = rnd(2) ? v : 0;
        f[1] = f[0] ? 0 : v;
        dsp->sampleWrite++;
      }
      const bool expected = ScanWindow(dsp.get());
      loudFrames += expected;
      ASSERT_EQ(kv_sound_active(&watch, dsp.get()), expected) << st.name << ", frame " << frame;
      if (dsp_available(dsp.get()) >= 534) dsp_advance(dsp.get(), 534);
      if (rnd(50) == 0) dsp_trimSamples(dsp.get(), rnd(600));
    }
    EXPECT_GT(loudFrames, 300) << st.name;
    EXPECT_LT(loudFrames, 2900) << st.name;
  }
}

}  // namespace
