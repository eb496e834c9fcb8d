// The music worker: its record and loop, the port bridge, start and stop, the guest-time
// sync under the music lock, and the restored music's commands.
#include "host/shell/music_thread.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "host/files/msu_tracks.h"
#include "host/shell/audio_output.h"
#include "snes/apu.h"
#include "snes/dsp.h"
#include "base/env_switch.h"
#include "snes/rtl_bridge.h"
#include "snes/snes.h"

namespace {

// The SNES master clock in Hz; kv_music_guest_time divides by it to turn a master-cycle count into
// seconds.
constexpr uint64_t kMasterHz = 21477272;
// S-DSP output rate: the 1,025,280 Hz APU clock divided by 32.
constexpr uint64_t kDspHz = 32040;
constexpr int kBlockFrames = 512;

// State shared by the main thread and the worker. The pointers are set before running becomes 1
// and cleared only once the worker has been joined or failed to start, so the loop can use them
// without a check. The atomics are read without the music lock.
struct Music {
  Apu *apu = nullptr;
  KvAudioOutput *output = nullptr;
  SDL_Mutex *mutex = nullptr;
  SDL_Thread *thread = nullptr;
  std::atomic<uint8_t> running{0};
  std::atomic<uint8_t> paused{0};
  std::atomic<uint64_t> target{0};
};

// Timings in performance-counter ticks, gathered only while profiling is on and printed when the
// worker stops.
struct SyncProfile {
  uint64_t calls, cycles, ticks, max_ticks, lock_ticks, lock_max_ticks;
};

Music music;
KvMusicStats s_stats;
SyncProfile s_sync;
bool s_profile = false;
// The latest lock wait of this thread. It is per thread so that the worker's own waits do not
// replace the main thread's figure before KvMusicSyncLocked reads it.
thread_local uint64_t t_last_lock_ticks = 0;
// Resampling position left over between blocks, in fractions 1/rate of a DSP frame. It stays below
// the output rate and is zeroed whenever the waiting DSP frames are dropped.
uint64_t output_phase = 0;
KvPcmPlayer restored;
uint64_t (*s_master_cycles)(void) = nullptr;

uint64_t current_guest_time() { return kv_music_guest_time(s_master_cycles ? s_master_cycles() : 0); }

double ticks_ms(uint64_t ticks) {
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(SDL_GetPerformanceFrequency());
}

// Runs the APU until at least `frames` S-DSP frames wait (bounded, so a stalled DSP cannot
// hold the lock forever).
void run_until_frames(Apu *apu, uint32_t frames) {
  // If the guard runs out first, the caller goes on with fewer frames than it asked for.
  for (uint32_t guard = 0; dsp_available(apu->dsp) < frames && guard < (1u << 22); guard++) apu_cycle(apu);
}

// Makes one block under the music lock: run the APU towards the published target, run it further
// if too few frames wait, then resample and mix, or copy, and queue the result.
void worker_iteration(int16_t *block) {
  Apu *apu = music.apu;
  KvAudioOutput *out = music.output;
  KvMusicLock();
  const uint64_t before = apu->apuCycles;
  apu_runToGuestCycle(apu, music.target.load(std::memory_order_acquire), 16384);
  // A backlog above 2048 frames, about 64 ms at 32,040 Hz, is cut so that the sound does not trail
  // the game.
  if (dsp_available(apu->dsp) > 2048) dsp_trimSamples(apu->dsp, 512);
  if (restored.loaded) {
    const uint64_t f = static_cast<uint64_t>(out->rate > 0 ? out->rate : 44100);
    const uint64_t p = output_phase;
    // The last output frame reads DSP frames i and i + 1, hence the + 2. At 44,100 Hz with phase
    // 0, 511 * 32040 / 44100 gives i = 371, so 373 frames must wait.
    run_until_frames(apu, static_cast<uint32_t>((p + 511 * kDspHz) / f + 2));
    for (int k = 0; k < kBlockFrames; k++) {
      // Position in 1/f steps of a DSP frame: at 44,100 Hz and phase 0, k = 2 gives 64080, which
      // is frame 1 plus 19980/44100.
      const uint64_t q = p + static_cast<uint64_t>(k) * kDspHz;
      const uint32_t i = static_cast<uint32_t>(q / f);
      const int64_t frac = static_cast<int64_t>(q % f);
      int16_t l0, r0, l1, r1;
      dsp_peek(apu->dsp, i, &l0, &r0);
      dsp_peek(apu->dsp, i + 1, &l1, &r1);
      // Linear interpolation. The 64-bit frac widens the product, and the result lies between the
      // two samples, so the cast cannot overflow.
      block[k * 2] = static_cast<int16_t>(l0 + (l1 - l0) * frac / static_cast<int64_t>(f));
      block[k * 2 + 1] = static_cast<int16_t>(r0 + (r1 - r0) * frac / static_cast<int64_t>(f));
    }
    const uint64_t consumed = p + kBlockFrames * kDspHz;
    // Only whole frames are dropped and the rest is kept as phase, so blocks join without a step.
    // At 44,100 Hz from phase 0, 16,404,480 / 44,100 drops 371 frames and carries 43,380.
    dsp_advance(apu->dsp, static_cast<int>(consumed / f));
    output_phase = consumed % f;
    restored.rate = static_cast<uint32_t>(f);
    KvPcmMix(&restored, block, kBlockFrames);
  } else {
    // Without the restored pack the DSP frames go to the stream unresampled; a short read is
    // padded with silence to a full block.
    run_until_frames(apu, kBlockFrames);
    const int got = dsp_getSamples(apu->dsp, block, kBlockFrames);
    if (got < kBlockFrames) std::memset(block + got * 2, 0, sizeof(int16_t) * 2 * (kBlockFrames - got));
  }
  s_stats.cycles += apu->apuCycles - before;
  s_stats.samples += kBlockFrames;
  s_stats.iterations++;
  for (int k = 0; k < kBlockFrames; k++)
    if (block[k * 2] || block[k * 2 + 1]) s_stats.audible++;
  // The block is queued while the lock is held, so a reset under the same lock cannot be followed
  // by sound made before it. On failure the lock is released before the delay, so the main thread
  // does not wait for it.
  if (SDL_PutAudioStreamData(out->stream, block, kBlockFrames * 4)) {
    KvMusicUnlock();
  } else {
    s_stats.failures++;
    KvMusicUnlock();
    SDL_Delay(5);
  }
}

int worker_main(void *) {
  int16_t block[kBlockFrames * 2];
  while (music.running.load(std::memory_order_acquire)) {
    // 8192 bytes are four blocks of 16-bit stereo. A pause stops only production: what is already
    // queued is not cleared here.
    if (music.paused.load(std::memory_order_acquire) ||
        SDL_GetAudioStreamQueued(music.output->stream) >= 8192) {
      SDL_Delay(2);
      continue;
    }
    worker_iteration(block);
  }
  return 0;
}

void bridge_lock() { KvMusicLock(); }
void bridge_unlock() { KvMusicUnlock(); }
// Takes no lock: the caller holds it through bridge_lock, so the worker cannot move the APU
// between this sync and the port read.
void bridge_sync() { KvMusicSyncLocked(current_guest_time()); }
// Only the low two address bits choose the port. While the worker runs, the write is queued with
// its guest time; otherwise it takes effect at once.
void bridge_write(Snes *snes, uint32_t address, uint8_t byte) {
  if (music.running.load(std::memory_order_acquire)) {
    KvMusicWrite(address & 3, byte, current_guest_time());
  } else if (snes && snes->apu) {
    apu_writePortNow(snes->apu, static_cast<int>(address & 3), byte);
  }
}

}  // namespace

// Whole seconds and the remainder are converted apart, because m * APU_CLOCK_HZ would overflow 64
// bits after about 9.7 days of guest time. For 1.5 s, m = 32,215,908 gives 1,025,280 + 512,640 =
// 1,537,920.
uint64_t kv_music_guest_time(uint64_t m) {
  return (m / kMasterHz) * APU_CLOCK_HZ + ((m % kMasterHz) * APU_CLOCK_HZ) / kMasterHz;
}

void KvMusicInstallBridge(uint64_t (*master_cycles)(void)) {
  s_master_cycles = master_cycles;
  const RtlApuBridge bridge = {bridge_lock, bridge_unlock, bridge_sync, bridge_write};
  rtl_bridge_install(&bridge);
}

int KvMusicStart(Apu *apu, KvAudioOutput *output) {
  if (!apu || !output || !output->stream || music.running.load()) return 0;
  s_stats = KvMusicStats{};
  s_sync = SyncProfile{};
  s_profile = KV_SWITCH_ON("KV_MUSIC_PROFILE");
  music.mutex = SDL_CreateMutex();
  if (!music.mutex) return 0;
  music.apu = apu;
  music.output = output;
  music.paused.store(0);
  music.target.store(0);
  output_phase = 0;
  // Must be set before the thread is created, or the worker could read 0 and leave its loop at
  // once.
  music.running.store(1, std::memory_order_release);
  music.thread = SDL_CreateThread(worker_main, "VedevAvazid music", nullptr);
  if (!music.thread) {
    music.running.store(0);
    SDL_DestroyMutex(music.mutex);
    music.mutex = nullptr;
    music.apu = nullptr;
    music.output = nullptr;
    return 0;
  }
  return 1;
}

// The worker is joined before the mutex is destroyed, since it may still be inside a block. The
// caller must not hold the music lock, or the join could wait forever. The PCM player is freed
// even if no worker ran.
void KvMusicStop(void) {
  if (music.running.load(std::memory_order_acquire)) {
    music.running.store(0, std::memory_order_release);
    SDL_WaitThread(music.thread, nullptr);
    music.thread = nullptr;
    if (s_profile) {
      std::fprintf(stderr,
                   "[music sync total] calls=%llu cycles=%llu host-ms=%.3f max-ms=%.3f lock-ms=%.3f "
                   "max-lock-ms=%.3f\n",
                   static_cast<unsigned long long>(s_sync.calls),
                   static_cast<unsigned long long>(s_sync.cycles), ticks_ms(s_sync.ticks),
                   ticks_ms(s_sync.max_ticks), ticks_ms(s_sync.lock_ticks),
                   ticks_ms(s_sync.lock_max_ticks));
    }
    SDL_DestroyMutex(music.mutex);
    music.mutex = nullptr;
    music.apu = nullptr;
    music.output = nullptr;
  }
  KvPcmDestroy(&restored);
}

bool KvMusicRunning(void) { return music.running.load(std::memory_order_acquire) != 0; }

void KvMusicGuestFrame(uint64_t target, bool paused) {
  music.target.store(target, std::memory_order_release);
  music.paused.store(paused ? 1 : 0, std::memory_order_release);
}

void KvMusicLock(void) {
  // The mutex exists only between start and stop; outside that span locking does nothing, as no
  // worker shares the state.
  if (!music.mutex) return;
  if (s_profile) {
    const uint64_t t0 = SDL_GetPerformanceCounter();
    SDL_LockMutex(music.mutex);
    t_last_lock_ticks = SDL_GetPerformanceCounter() - t0;
  } else {
    SDL_LockMutex(music.mutex);
  }
}

void KvMusicUnlock(void) {
  if (music.mutex) SDL_UnlockMutex(music.mutex);
}

// The caller holds the music lock. The profile pairs this run's time with the wait of the same
// thread's latest KvMusicLock.
void KvMusicSyncLocked(uint64_t guest_time) {
  if (!music.running.load(std::memory_order_acquire) || !music.apu) return;
  const uint64_t t0 = s_profile ? SDL_GetPerformanceCounter() : 0;
  const uint64_t before = music.apu->apuCycles;
  apu_runToGuestCycle(music.apu, guest_time, 1048576);
  const uint64_t ran = music.apu->apuCycles - before;
  s_stats.cycles += ran;
  if (!s_profile) return;
  const uint64_t ticks = SDL_GetPerformanceCounter() - t0;
  s_sync.calls++;
  s_sync.cycles += ran;
  s_sync.ticks += ticks;
  s_sync.lock_ticks += t_last_lock_ticks;
  if (ticks > s_sync.max_ticks) s_sync.max_ticks = ticks;
  if (t_last_lock_ticks > s_sync.lock_max_ticks) s_sync.lock_max_ticks = t_last_lock_ticks;
  if (ticks_ms(ticks) >= 5.0 || ticks_ms(t_last_lock_ticks) >= 5.0) {
    std::fprintf(stderr, "[music sync] guest=%llu cycles=%llu host-ms=%.3f lock-ms=%.3f\n",
                 static_cast<unsigned long long>(guest_time), static_cast<unsigned long long>(ran),
                 ticks_ms(ticks), ticks_ms(t_last_lock_ticks));
  }
}

void KvMusicWrite(uint32_t port, uint8_t byte, uint64_t guest_time) {
  if (!music.running.load(std::memory_order_acquire) || !music.apu) return;
  KvMusicLock();
  // A full queue never loses a write: the APU advances until there is room.
  while (!apu_schedulePortWrite(music.apu, static_cast<int>(port & 3), byte, guest_time)) {
    // Running the APU lets it take queued writes that have come due, which frees a place.
    apu_cycle(music.apu);
    s_stats.cycles++;
  }
  KvMusicUnlock();
}

// The caller holds the music lock. Queued port writes, waiting DSP frames and queued output are
// all dropped, and the target stays 0 until the next KvMusicGuestFrame.
void KvMusicResetLocked(void) {
  if (!music.running.load(std::memory_order_acquire) || !music.apu) return;
  apu_clearPortQueue(music.apu);
  dsp_trimSamples(music.apu->dsp, 0);
  if (music.output && music.output->stream) SDL_ClearAudioStream(music.output->stream);
  output_phase = 0;
  restored.track = 0;
  restored.position = 0;
  music.target.store(0, std::memory_order_release);
}

void KvMusicGetStats(KvMusicStats *out) {
  if (!out) return;
  KvMusicLock();
  *out = s_stats;
  KvMusicUnlock();
}

int KvMusicLoadRestored(const char *folder) {
  // Loading takes no lock, so it is refused while the worker may be reading the player.
  if (music.running.load(std::memory_order_acquire)) return 0;
  if (!KvPcmLoad(&restored, folder, 44100)) return 0;
  std::fprintf(stderr,
               "[restored music] all 19 PCM tracks loaded, 44.1 kHz stereo; Redozedered theme %s, "
               "Zizazizududu theme %s\n",
               KvPcmHasTrack(&restored, 20) ? "loaded" : "unavailable",
               KvPcmHasTrack(&restored, 21) ? "loaded" : "unavailable");
  return 1;
}

uint32_t KvMusicCommand(uint32_t command) {
  // Without a worker nothing would play the pack, so the command goes back to the caller
  // unchanged.
  if (!music.running.load(std::memory_order_acquire)) return command;
  KvMusicLock();
  const uint32_t result = KvPcmCommand(&restored, command);
  if (command != 0 && restored.loaded)
    std::fprintf(stderr, "[restored music] command %u, track %u\n", command, restored.track);
  KvMusicUnlock();
  return result;
}

void KvMusicEnabled(bool on) {
  KvMusicLock();
  restored.enabled = on ? 1 : 0;
  KvMusicUnlock();
}

void KvMusicCityMilestone(uint32_t population_class) {
  KvMusicLock();
  KvPcmCityMilestone(&restored, population_class);
  KvMusicUnlock();
}

// Needs the lock held, the pack loaded and the worker running. Track and position are cleared
// first so that the command starts from a stopped player.
void KvMusicRestoreLocked(uint32_t command, bool enabled) {
  if (!restored.loaded || !music.running.load(std::memory_order_acquire) || !music.apu) return;
  restored.track = 0;
  restored.position = 0;
  KvPcmCommand(&restored, command);
  restored.enabled = enabled ? 1 : 0;
  if (command >= 1 && command <= 19) {
    // Silence the game's own music: the sound program answers command 22 on port 0.
    apu_writePortNow(music.apu, 0, 22);
    // The wait is bounded to 65,536 steps in case the sound program does not answer; the samples
    // made meanwhile are dropped below.
    for (int i = 0; i < 65536 && music.apu->outPorts[0] != 22; i++) apu_cycle(music.apu);
    apu_writePortNow(music.apu, 0, 0);
    dsp_trimSamples(music.apu->dsp, 0);
    std::fprintf(stderr, "[restored music] restored track %u, music %s\n", restored.track,
                 enabled ? "on" : "off");
  }
}

// This is the live player, not a copy: hold the music lock to read fields that must agree while
// the worker runs.
const KvPcmPlayer *KvMusicRestored(void) { return &restored; }

void kv_music_fill_control(KvMusicControl *control) {
  control->running = KvMusicRunning;
  control->lock = KvMusicLock;
  control->unlock = KvMusicUnlock;
  control->reset_locked = KvMusicResetLocked;
  control->restore_locked = KvMusicRestoreLocked;
  control->city_milestone = KvMusicCityMilestone;
  control->stats = KvMusicGetStats;
}
