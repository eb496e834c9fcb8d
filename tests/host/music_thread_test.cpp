// The music worker thread: start refusals, the worker feeding a stream from a playing voice,
// port writes through the bridge with and without the thread, lossless bursts, reset after a
// load, and the restored-music resampling path.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "host/files/msu_tracks.h"
#include "host/shell/audio_output.h"
#include "host/shell/music_thread.h"
#include "snes/apu.h"
#include "snes/dsp.h"
#include "snes/rtl_bridge.h"
#include "snes/snes.h"

namespace {

std::atomic<uint64_t> g_test_master{0};
uint64_t TestMaster() { return g_test_master.load(); }

// An APU whose SPC700 idles in a loop at $0300 while voice 0 plays a looping BRR sample.
void StartTone(Apu *apu, bool key_on = true) {
  apu_reset(apu);
  ASSERT_TRUE(apu_waitForTransferReady(apu, 0, 0, 100000));
  const uint8_t loop[] = {0x2F, 0xFE};  // BRA self
  apu->ram[0x0300] = loop[0];
  apu->ram[0x0301] = loop[1];
  ASSERT_TRUE(apu_finishHleTransfer(apu, 0x0300, 100000));
  const uint8_t dir[] = {0x10, 0x04, 0x19, 0x04};
  for (int i = 0; i < 4; i++) apu->ram[0x0400 + i] = dir[i];
  const uint8_t brr[] = {0xB0, 0x01, 0x23, 0x45, 0x67, 0x76, 0x54, 0x32, 0x10,
                         0xB7, 0xFE, 0xDC, 0xBA, 0x98, 0x89, 0xAB, 0xCD, 0xEF};
  for (unsigned i = 0; i < sizeof brr; i++) apu->ram[0x0410 + i] = brr[i];
  const uint8_t regs[][2] = {{0x6C, 0x20}, {0x0C, 0x7F}, {0x1C, 0x7F}, {0x5D, 0x04}, {0x00, 0x7F},
                             {0x01, 0x40}, {0x02, 0x00}, {0x03, 0x08}, {0x04, 0x00}, {0x05, 0x8C},
                             {0x06, 0xE0}, {0x4C, 0x01}};
  for (const auto &r : regs)
    if (key_on || r[0] != 0x4C) dsp_write(apu->dsp, r[0], r[1]);
}

class MusicThread : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SDL_Init(0)) << SDL_GetError();
    apu = apu_init();
    ASSERT_NE(apu, nullptr);
    StartTone(apu);
    SDL_AudioSpec spec{SDL_AUDIO_S16LE, 2, 32040};
    out.stream = SDL_CreateAudioStream(&spec, &spec);
    ASSERT_NE(out.stream, nullptr);
    out.rate = 32040;
    out.channels = 2;
    g_test_master = 0;
    KvMusicInstallBridge(TestMaster);
  }
  void TearDown() override {
    KvMusicStop();
    rtl_bridge_install(nullptr);
    kv_audio_close(&out);
    apu_free(apu);
    SDL_Quit();
  }
  // Reads what the worker queued.
  std::vector<int16_t> Drain() {
    std::vector<int16_t> v(static_cast<size_t>(SDL_GetAudioStreamQueued(out.stream) / 2));
    if (!v.empty()) SDL_GetAudioStreamData(out.stream, v.data(), static_cast<int>(v.size() * 2));
    return v;
  }
  bool WaitFor(const std::function<bool()> &cond) {
    for (int i = 0; i < 2000 && !cond(); i++) SDL_Delay(1);
    return cond();
  }

  Apu *apu = nullptr;
  KvAudioOutput out{};
};

TEST_F(MusicThread, StartRefusesBadArgumentsAndASecondStart) {
  EXPECT_EQ(KvMusicStart(nullptr, &out), 0);
  EXPECT_EQ(KvMusicStart(apu, nullptr), 0);
  KvAudioOutput closed{};
  EXPECT_EQ(KvMusicStart(apu, &closed), 0);
  ASSERT_EQ(KvMusicStart(apu, &out), 1);
  EXPECT_TRUE(KvMusicRunning());
  EXPECT_EQ(KvMusicStart(apu, &out), 0);
  KvMusicStop();
  EXPECT_FALSE(KvMusicRunning());
  // Stopping never destroys the host's stream: the host owns it.
  EXPECT_NE(out.stream, nullptr);
  EXPECT_TRUE(SDL_PutAudioStreamData(out.stream, "\0\0\0\0", 4));
}

TEST_F(MusicThread, TheWorkerFeedsTheStreamWithTheVoice) {
  ASSERT_EQ(KvMusicStart(apu, &out), 1);
  // Publish a guest time of about a fifth of a second.
  KvMusicGuestFrame(kv_music_guest_time(21477272 / 5), false);
  std::vector<int16_t> got;
  ASSERT_TRUE(WaitFor([&] {
    auto part = Drain();
    got.insert(got.end(), part.begin(), part.end());
    return got.size() >= 4096 * 2;
  }));
  KvMusicStats st{};
  KvMusicGetStats(&st);
  EXPECT_GT(st.iterations, 0u);
  EXPECT_GT(st.audible, 0u);
  EXPECT_EQ(st.samples % 512, 0u);
  int peak = 0;
  for (int16_t s : got) peak = std::max(peak, std::abs(static_cast<int>(s)));
  EXPECT_GT(peak, 100);
  // Paused: the worker idles and queues nothing more.
  KvMusicGuestFrame(kv_music_guest_time(21477272 / 5), true);
  SDL_Delay(20);
  Drain();
  SDL_Delay(20);
  EXPECT_EQ(SDL_GetAudioStreamQueued(out.stream), 0);
}

TEST_F(MusicThread, WritesGoStraightInWithoutTheThreadAndAreQueuedWithIt) {
  static uint8_t wram[0x20000];
  Snes *snes = snes_init(wram);
  ASSERT_NE(snes, nullptr);
  Apu *own = snes->apu;
  snes->apu = apu;
  rtl_apu_write_to(snes, 0x2141, 0x5A);
  EXPECT_EQ(apu->inPorts[1], 0x5A);
  EXPECT_EQ(apu_portQueueDepth(apu), 0u);

  ASSERT_EQ(KvMusicStart(apu, &out), 1);
  KvMusicGuestFrame(0, true);  // the worker idles; only the main thread moves the APU
  g_test_master = 1000;
  rtl_apu_write_to(snes, 0x2142, 0x33);
  RtlApuLock();
  EXPECT_EQ(apu_portQueueDepth(apu), 1u);
  EXPECT_NE(apu->inPorts[2], 0x33);
  // A port read syncs to the CPU's time first.
  g_test_master = 100000;
  rtl_sync_apu_to_cpu_locked();
  EXPECT_EQ(apu->inPorts[2], 0x33);
  RtlApuUnlock();
  snes->apu = own;
  snes_free(snes);
}

TEST_F(MusicThread, ABurstOfPortWritesLosesNothing) {
  ASSERT_EQ(KvMusicStart(apu, &out), 1);
  KvMusicGuestFrame(0, true);
  // 3,000 writes within one frame: three times the queue.
  uint64_t t = kv_music_guest_time(50000);
  for (int i = 0; i < 3000; i++) KvMusicWrite(static_cast<uint32_t>(i & 3), static_cast<uint8_t>(i), t + i * 5);
  KvMusicStats st{};
  KvMusicGetStats(&st);
  EXPECT_GT(st.cycles, 0u);  // the writer ran the APU to make room
  KvMusicLock();
  KvMusicSyncLocked(t + 3000 * 5 + 10);
  EXPECT_EQ(apu_portQueueDepth(apu), 0u);
  for (int p = 0; p < 4; p++) EXPECT_EQ(apu->inPorts[p], static_cast<uint8_t>(2996 + p)) << p;
  KvMusicUnlock();
}

TEST_F(MusicThread, ResetAfterALoadEmptiesQueueFramesStreamAndTarget) {
  ASSERT_EQ(KvMusicStart(apu, &out), 1);
  KvMusicGuestFrame(kv_music_guest_time(21477272 / 10), false);
  ASSERT_TRUE(WaitFor([&] { return SDL_GetAudioStreamQueued(out.stream) > 0; }));
  KvMusicGuestFrame(kv_music_guest_time(21477272 / 10), true);
  KvMusicWrite(0, 1, kv_music_guest_time(21477272));
  KvMusicLock();
  KvMusicResetLocked();
  EXPECT_EQ(apu_portQueueDepth(apu), 0u);
  EXPECT_EQ(dsp_available(apu->dsp), 0u);
  EXPECT_EQ(SDL_GetAudioStreamQueued(out.stream), 0);
  KvMusicUnlock();
}

TEST(MusicGuestTime, ExactAndFreeOfOverflow) {
  EXPECT_EQ(kv_music_guest_time(0), 0u);
  EXPECT_EQ(kv_music_guest_time(21477272), 1025280u);
  EXPECT_EQ(kv_music_guest_time(21477271), (21477271ull * 1025280ull) / 21477272ull);
  const uint64_t big = ~0ull;
  EXPECT_EQ(kv_music_guest_time(big),
            (big / 21477272) * 1025280 + ((big % 21477272) * 1025280) / 21477272);
}

// A restored pack of 19 short tracks in a temporary folder.
std::filesystem::path WritePack(int loop_value) {
  auto dir = std::filesystem::temp_directory_path() / ("kv_music_pack_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (int n = 1; n <= 19; n++) {
    std::ofstream f(dir / ("civora-msu1-" + std::to_string(n) + ".pcm"), std::ios::binary);
    const uint32_t loop = 0;
    f.write("MSU1", 4);
    f.write(reinterpret_cast<const char *>(&loop), 4);
    for (int i = 0; i < 4410; i++) {
      const int16_t s[2] = {static_cast<int16_t>(loop_value), static_cast<int16_t>(-loop_value)};
      f.write(reinterpret_cast<const char *>(s), 4);
    }
  }
  return dir;
}

TEST_F(MusicThread, RestoredPackResamplesTheDspAndMixesTheTrack) {
  const auto dir = WritePack(1000);
  StartTone(apu, false);  // a silent S-DSP: the output is the track alone
  ASSERT_EQ(KvMusicLoadRestored(dir.c_str()), 1);
  out.rate = 44100;
  SDL_AudioSpec spec{SDL_AUDIO_S16LE, 2, 44100};
  SDL_SetAudioStreamFormat(out.stream, &spec, &spec);
  // A second load while running is refused.
  ASSERT_EQ(KvMusicStart(apu, &out), 1);
  EXPECT_EQ(KvMusicLoadRestored(dir.c_str()), 0);
  EXPECT_EQ(KvMusicCommand(7), 0u);
  EXPECT_EQ(KvMusicRestored()->track, 7u);
  KvMusicGuestFrame(kv_music_guest_time(21477272 / 5), false);
  std::vector<int16_t> got;
  ASSERT_TRUE(WaitFor([&] {
    auto part = Drain();
    got.insert(got.end(), part.begin(), part.end());
    size_t first = 0;
    while (first < got.size() && got[first] == 0) first++;
    return got.size() >= first + 2048 * 2;
  }));
  // A constant track over a silent S-DSP comes out unchanged at 44,100 Hz (the worker may have
  // delivered silent blocks before the command reached it).
  size_t first = 0;
  while (first < got.size() && got[first] == 0) first++;
  for (size_t i = first & ~size_t{1}; i < got.size(); i += 2) {
    ASSERT_EQ(got[i], 1000) << i;
    ASSERT_EQ(got[i + 1], -1000) << i;
  }
  KvMusicStop();
  EXPECT_FALSE(KvMusicRestored()->loaded);  // stopping frees the tracks
  std::filesystem::remove_all(dir);
}

}  // namespace
