// The game's APU port traffic on its real path while the music worker runs: CPU bus write ->
// B-bus -> APU bridge -> worker queue stamped with the guest time from the host's master
// clock. A burst of far more writes than the queue holds within one guest frame loses none.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include "host/files/host_state.h"
#include "host/shell/audio_output.h"
#include "host/shell/music_thread.h"
#include "snes/apu.h"
#include "snes/rtl_bridge.h"
#include "snes/snes.h"

namespace {
uint64_t HostMasterCycles() { return g_master_cycles; }
}  // namespace

TEST(ShellAudioPath, ABurstOfPortWritesThroughTheBusLosesNothing) {
  struct QuitSdl {
    ~QuitSdl() { SDL_Quit(); }
  } quit_sdl;
  ASSERT_TRUE(SDL_Init(0)) << SDL_GetError();
  static uint8_t wram[0x20000];
  Snes *snes = snes_init(wram);
  ASSERT_NE(snes, nullptr);
  snes_reset(snes, 1);
  SDL_AudioSpec spec{SDL_AUDIO_S16LE, 2, 32040};
  KvAudioOutput out{SDL_CreateAudioStream(&spec, &spec), 32040, 2, 1024, 32040, 100};
  ASSERT_NE(out.stream, nullptr);
  g_master_cycles = 0;
  KvMusicInstallBridge(HostMasterCycles);
  ASSERT_EQ(KvMusicStart(snes->apu, &out), 1);
  KvMusicGuestFrame(0, true);  // the worker idles: only the writes move the APU

  // 3,000 writes 48 master clocks apart: 144,000 clocks, well inside one 357,368-clock frame,
  // and three times what the port queue holds.
  uint8_t last[4] = {};
  for (int i = 0; i < 3000; ++i) {
    g_master_cycles += 48;
    const uint8_t v = uint8_t(i * 7 + 1);
    snes_write(snes, 0x002140 + uint32_t(i & 3), v);
    last[i & 3] = v;
  }
  KvMusicStats st{};
  KvMusicGetStats(&st);
  EXPECT_GT(st.cycles, 0u);  // the writer ran the APU to make room instead of dropping

  // Brought up to the CPU's time, the APU holds the last value of each port, in order.
  KvMusicLock();
  KvMusicSyncLocked(kv_music_guest_time(g_master_cycles + 1000));
  EXPECT_EQ(apu_portQueueDepth(snes->apu), 0u);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(snes->apu->inPorts[p], last[p]) << p;
  KvMusicUnlock();

  KvMusicStop();
  rtl_bridge_install(nullptr);
  kv_audio_close(&out);
  snes_free(snes);
  g_master_cycles = 0;
}
