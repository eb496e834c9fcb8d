// The main-thread audio feed: the rate control's arithmetic and the per-frame feed rules.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cmath>
#include <vector>

#include "host/shell/audio_output.h"
#include "host/shell/audio_start.h"
#include "snes/apu.h"
#include "snes/dsp.h"

namespace {

std::vector<int16_t> Ramp(int frames, int step) {
  std::vector<int16_t> v(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; i++) {
    v[i * 2] = static_cast<int16_t>(i * step);
    v[i * 2 + 1] = static_cast<int16_t>(-i * step);
  }
  return v;
}

TEST(AudioRateControl, AtTheTargetFillItPassesFramesThrough) {
  KvAudioRateControl rc;
  const auto in = Ramp(533, 7);
  std::vector<int16_t> out(kKvAudioRateControlMax * 2);
  // First call: the level is the queue itself (no start-up ramp); 2,048 waiting = no error.
  ASSERT_EQ(kv_audio_rate_control(&rc, in.data(), 533, 2048, out.data()), 533);
  EXPECT_DOUBLE_EQ(rc.level, 2048.0);
  EXPECT_DOUBLE_EQ(rc.drift, 0.0);
  for (int i = 0; i < 533 * 2; i++) ASSERT_EQ(out[i], in[i]) << i;
  EXPECT_EQ(rc.prev[0], in[532 * 2]);
  EXPECT_EQ(rc.prev[1], in[532 * 2 + 1]);
}

TEST(AudioRateControl, AnEmptyStreamStretchesTheChunkAndLandsOnItsLastFrame) {
  KvAudioRateControl rc;
  const auto in = Ramp(500, 10);
  std::vector<int16_t> out(kKvAudioRateControlMax * 2);
  const int n = kv_audio_rate_control(&rc, in.data(), 500, 0, out.data());
  // err = 1: drift 1e-5, x = (1 + 1e-5 + 0.02) * 500 = 510.005.
  EXPECT_EQ(n, 510);
  EXPECT_NEAR(rc.frac, 0.005, 1e-9);
  EXPECT_NEAR(rc.drift, 0.00001, 1e-15);
  EXPECT_EQ(out[(n - 1) * 2], in[499 * 2]);
  EXPECT_EQ(out[(n - 1) * 2 + 1], in[499 * 2 + 1]);
  // Frame 0 interpolates from the stored previous frame (zero at first) toward input frame 0.
  EXPECT_EQ(out[0], 0);
  // Output frame 1: p = 2 * 500 / 510 = 1.9607..., between input 0 (0) and input 1 (10).
  EXPECT_EQ(out[2], static_cast<int16_t>(std::lround(10 * (2.0 * 500 / 510 - 1))));
  // The second call levels smoothly: level moves 5 % of the way to the new queue.
  kv_audio_rate_control(&rc, in.data(), 500, 1000, out.data());
  EXPECT_DOUBLE_EQ(rc.level, 50.0);
}

TEST(AudioRateControl, AFullStreamSqueezesAndTheDriftIsBounded) {
  KvAudioRateControl rc;
  const auto in = Ramp(400, 3);
  std::vector<int16_t> out(kKvAudioRateControlMax * 2);
  EXPECT_EQ(kv_audio_rate_control(&rc, in.data(), 400, 8192, out.data()), 391);  // 400 * 0.97999
  for (int k = 0; k < 20000; k++) kv_audio_rate_control(&rc, in.data(), 400, 8192, out.data());
  EXPECT_DOUBLE_EQ(rc.drift, -0.05);
  EXPECT_EQ(kv_audio_rate_control(&rc, in.data(), 0, 0, out.data()), 0);
  // The output never exceeds 2,048 frames.
  const auto big = Ramp(2048, 1);
  KvAudioRateControl rc2;
  EXPECT_EQ(kv_audio_rate_control(&rc2, big.data(), 2048, 0, out.data()), 2048);
}

TEST(AudioRateControl, HalvesRoundAwayFromZero) {
  KvAudioRateControl rc;
  rc.level = 2048;
  // Two input frames stretched to four would give halves; use a 2 -> 4 mapping by hand:
  // with err = 0 the count equals the input, so check rounding through a squeeze instead.
  const int16_t in[4] = {1, -1, 2, -2};
  std::vector<int16_t> out(kKvAudioRateControlMax * 2);
  rc.frac = 2.0;  // 2 + 2 = 4 output frames: p = 0.5, 1.0, 1.5, 2.0
  ASSERT_EQ(kv_audio_rate_control(&rc, in, 2, 2048, out.data()), 4);
  EXPECT_EQ(out[0], 1);   // 0 + (1 - 0) * 0.5 = 0.5 -> 1
  EXPECT_EQ(out[1], -1);  // -0.5 -> -1
  EXPECT_EQ(out[4], 2);   // 1 + (2 - 1) * 0.5 = 1.5 -> 2
  EXPECT_EQ(out[5], -2);
}

class AudioFeed : public ::testing::Test {
 protected:
  void SetUp() override {
    apu = apu_init();
    ASSERT_NE(apu, nullptr);
    apu_reset(apu);
    SDL_AudioSpec spec{SDL_AUDIO_S16LE, 2, 32040};
    out.stream = SDL_CreateAudioStream(&spec, &spec);
    ASSERT_NE(out.stream, nullptr) << SDL_GetError();
    out.rate = 32040;
    out.channels = 2;
  }
  void TearDown() override {
    kv_audio_close(&out);
    apu_free(apu);
    SDL_Quit();  // the stream calls started SDL's process-wide state
  }
  void Produce(uint32_t frames) {
    Dsp *d = apu->dsp;
    for (uint32_t i = 0; i < frames; i++) {
      d->ring[d->sampleWrite % DSP_RING_FRAMES][0] = 100;
      d->ring[d->sampleWrite % DSP_RING_FRAMES][1] = -100;
      d->sampleWrite++;
    }
  }
  int Queued() { return SDL_GetAudioStreamQueued(out.stream) / 4; }

  Apu *apu = nullptr;
  KvAudioOutput out{};
  KvAudioFeed feed;
};

TEST_F(AudioFeed, OneFramePerPassAndNothingWhileTheSettingsMenuIsOpen) {
  Produce(534);
  kv_audio_feed_frame(&feed, &out, apu->dsp, 1, false, 1, nullptr);
  EXPECT_EQ(feed.calls, 1u);
  EXPECT_GT(Queued(), 533);  // an empty stream stretches the chunk a little
  EXPECT_NEAR(feed.pending, kKvAudioFramesPerDisplay - 533, 1e-12);
  EXPECT_EQ(dsp_available(apu->dsp), 1u);
  // Settings menu open: the owed count stops growing and nothing more is queued.
  Produce(600);
  const int before = Queued();
  kv_audio_feed_frame(&feed, &out, apu->dsp, 1, true, 2, nullptr);
  EXPECT_EQ(Queued(), before);
  EXPECT_EQ(feed.calls, 1u);
}

TEST_F(AudioFeed, AfterABatchOnlyTheNewestSamplesPlayAndABacklogIsTrimmed) {
  // Six guest frames ran: the backlog holds ~3,200 frames; only the newest 533 are played.
  Produce(3200);
  apu->dsp->ring[(apu->dsp->sampleWrite - 1) % DSP_RING_FRAMES][0] = 777;
  kv_audio_feed_frame(&feed, &out, apu->dsp, 6, false, 6, nullptr);
  EXPECT_EQ(dsp_available(apu->dsp), 0u);
  std::vector<int16_t> got(static_cast<size_t>(Queued()) * 2);
  ASSERT_EQ(SDL_GetAudioStreamData(out.stream, got.data(), static_cast<int>(got.size() * 2)),
            static_cast<int>(got.size() * 2));
  EXPECT_EQ(got[got.size() - 2], 777);
  // A single frame with a big backlog: one chunk is played, then the rest is cut to 534.
  Produce(4000);
  kv_audio_feed_frame(&feed, &out, apu->dsp, 1, false, 7, nullptr);
  EXPECT_EQ(dsp_available(apu->dsp), 534u);
}

TEST(AudioOpen, TheDeviceRunsAtTheChosenRateAndTheStreamConvertsAtTheChosenVolume) {
  // The console's 32,040 Hz go into the stream, the device plays at the player's rate (SDL's
  // dummy driver opens what it is asked for from its default 44,100 Hz up), at the player's
  // volume.
  SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_AUDIO)) << SDL_GetError();
  for (const int rate : {48000, 44100}) {
    SCOPED_TRACE(rate);
    KvAudioOutput out{};
    ASSERT_TRUE(kv_audio_open(&out, 32040, rate, 95)) << SDL_GetError();
    EXPECT_EQ(out.rate, 32040);
    EXPECT_EQ(out.device_rate, rate);
    SDL_AudioSpec in{}, dev{};
    ASSERT_TRUE(SDL_GetAudioStreamFormat(out.stream, &in, nullptr));
    ASSERT_TRUE(SDL_GetAudioDeviceFormat(SDL_GetAudioStreamDevice(out.stream), &dev, nullptr));
    EXPECT_EQ(in.freq, 32040);
    EXPECT_EQ(dev.freq, rate);
    EXPECT_FLOAT_EQ(SDL_GetAudioStreamGain(out.stream), 0.95f);
    kv_audio_close(&out);
    EXPECT_EQ(out.stream, nullptr);
  }
  SDL_Quit();
}

TEST(AudioStartup, ThreadAndRestoredFolderChoices) {
  EXPECT_TRUE(kv_audio_music_thread_wanted(nullptr, nullptr));
  EXPECT_FALSE(kv_audio_music_thread_wanted(nullptr, "1"));
  EXPECT_TRUE(kv_audio_music_thread_wanted("1", "1"));
  EXPECT_FALSE(kv_audio_music_thread_wanted("0", nullptr));
  EXPECT_TRUE(kv_audio_music_thread_wanted("", nullptr));
  char buf[64];
  ASSERT_TRUE(kv_audio_restored_folder(nullptr, "/app/", buf, sizeof buf));
  EXPECT_STREQ(buf, "/app/music/restored");
  EXPECT_FALSE(kv_audio_restored_folder("0", "/app/", buf, sizeof buf));
  ASSERT_TRUE(kv_audio_restored_folder("00", "/app/", buf, sizeof buf));
  EXPECT_STREQ(buf, "00");
  char tiny[8];
  EXPECT_FALSE(kv_audio_restored_folder(nullptr, "/app/", tiny, sizeof tiny));
  EXPECT_STREQ(tiny, "");
}

}  // namespace
