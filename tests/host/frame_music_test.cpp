// The game's music command and music switch reach the restored-music player through the
// hooks the shell installs: with a loaded pack and the worker running, the command at
// $00:9882 starts its track and the game's own sound program gets 0 (silence), and the
// switch at $01:A9C4 turns the mixing off.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdint>
#include <string>

#include "frame_game.h"
#include "host/files/msu_tracks.h"
#include "host/shell/audio_output.h"
#include "host/shell/main_loop.h"
#include "host/shell/music_thread.h"
#include "snes/apu.h"
#include "snes/rtl_bridge.h"
#include "support/lorom.h"
#include "temp_files.h"

using kvtest::FrameGame;

namespace {

// Reset: native mode, 8-bit registers, A = 7, on to $00:9882, which sends A to APU port 0
// and keeps a copy at $0020; then a 16-bit A of 0 at $01:A9C4, kept at $0022, and a loop.
std::vector<uint8_t> MusicImage() {
  kvtest::LoRomBuilder b;
  b.Put(0x00, 0x8000, {0x78, 0x18, 0xFB, 0xE2, 0x30, 0xA9, 0x07,  // sei clc xce sep #$30 lda #7
                       0x5C, 0x82, 0x98, 0x00});                  // jml $009882
  b.Put(0x00, 0x9882, {0x8D, 0x40, 0x21, 0x8D, 0x20, 0x00,        // sta $2140 / sta $0020
                       0xC2, 0x20, 0xA9, 0x00, 0x00,              // rep #$20 / lda #$0000
                       0x5C, 0xC4, 0xA9, 0x01});                  // jml $01A9C4
  b.Put(0x01, 0xA9C4, {0x8D, 0x22, 0x00, 0x80, 0xFE});            // sta $0022 / bra self
  b.Reset(0x8000);
  return b.Build();
}

// A pack of the 19 tracks the player needs, each a short constant tone.
void WritePack(const kvtest::TempDir &dir) {
  for (int n = 1; n <= 19; n++) {
    std::vector<uint8_t> bytes = {'M', 'S', 'U', '1', 0, 0, 0, 0};
    for (int i = 0; i < 441; i++) bytes.insert(bytes.end(), {0xE8, 0x03, 0x18, 0xFC});
    kvtest::WriteBytes(dir / ("civora-msu1-" + std::to_string(n) + ".pcm"), bytes);
  }
}

FrameGame *g_game = nullptr;
uint64_t GameMaster() { return *g_game->host.master_cycles; }

TEST(FrameMusicHooks, CommandStartsItsTrackAndSilencesTheGamesMusic) {
  ASSERT_TRUE(SDL_Init(0)) << SDL_GetError();
  kvtest::TempDir dir;
  WritePack(dir);
  FrameGame g(MusicImage());
  g_game = &g;
  KvMusicInstallBridge(GameMaster);
  ASSERT_EQ(KvMusicLoadRestored(dir.path().c_str()), 1);
  SDL_AudioSpec spec{SDL_AUDIO_S16LE, 2, 44100};
  KvAudioOutput out{};
  out.stream = SDL_CreateAudioStream(&spec, &spec);
  ASSERT_NE(out.stream, nullptr);
  out.rate = 44100;
  out.channels = 2;
  ASSERT_EQ(KvMusicStart(g.snes->apu, &out), 1);
  KvMusicGuestFrame(0, true);  // the worker idles; only the frame moves the APU

  kv_shell_install_music_hooks(&g.host);
  ASSERT_TRUE(g.Frame());
  kv_shell_clear_music_hooks(&g.host);

  EXPECT_EQ(KvMusicRestored()->track, 7u) << "the command starts its restored track";
  EXPECT_EQ(g.Ram(0x20), 0) << "the game's sound program is told to play nothing";
  KvMusicLock();
  KvMusicSyncLocked(kv_music_guest_time(*g.host.master_cycles));
  EXPECT_EQ(g.snes->apu->inPorts[0], 0);
  KvMusicUnlock();
  EXPECT_EQ(g.Ram(0x22), 0);
  EXPECT_EQ(KvMusicRestored()->enabled, 0) << "the music switch at $01:A9C4 reached the player";

  EXPECT_EQ(g.host.hooks.music_command, nullptr);
  EXPECT_EQ(g.host.hooks.music_enabled, nullptr);
  KvMusicStop();
  rtl_bridge_install(nullptr);
  kv_audio_close(&out);
  g_game = nullptr;
}

}  // namespace
