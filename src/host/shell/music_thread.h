// The music worker thread: owns the APU while it runs, brings it up to the guest time the
// main thread publishes once a frame, takes the S-DSP's frames (resampled and mixed with the
// restored music when that pack is loaded) and feeds the SDL audio stream. The main thread
// still reads and writes the four APU ports in the middle of its frame: a write is queued with
// the guest time at which the CPU made it, a read first runs the APU up to the CPU's time.
// One mutex (the music lock) guards the APU, the PCM player and the resampler phase.
#pragma once

#include <cstdint>

#include "host/frame/music_control.h"

struct Apu;
struct KvAudioOutput;
struct KvPcmPlayer;

// Guest time in APU clock units (1,025,280 Hz) for a master-clock count, exact for any count.
uint64_t kv_music_guest_time(uint64_t master_cycles);

// Installs the APU bridge of the machine core: port writes and port-read syncs go through the
// worker while it runs, straight to the machine's APU otherwise. `master_cycles` tells the
// current guest time (the host's master-clock count).
void KvMusicInstallBridge(uint64_t (*master_cycles)(void));

int KvMusicStart(Apu *apu, KvAudioOutput *output);
void KvMusicStop(void);
bool KvMusicRunning(void);
void KvMusicGuestFrame(uint64_t target, bool paused);
void KvMusicLock(void);
void KvMusicUnlock(void);
void KvMusicSyncLocked(uint64_t guest_time);
void KvMusicWrite(uint32_t port, uint8_t byte, uint64_t guest_time);
void KvMusicResetLocked(void);
void KvMusicGetStats(KvMusicStats *out);
int KvMusicLoadRestored(const char *folder);
uint32_t KvMusicCommand(uint32_t command);
void KvMusicEnabled(bool on);
void KvMusicCityMilestone(uint32_t population_class);
void KvMusicRestoreLocked(uint32_t command, bool enabled);
// The PCM player (for the host's status lines and tests).
const KvPcmPlayer *KvMusicRestored(void);

// The music controls of the frame record, filled with the worker's functions above.
void kv_music_fill_control(KvMusicControl *control);
