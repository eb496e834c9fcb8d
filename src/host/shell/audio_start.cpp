// The start of the chosen feed (kv_audio_start) and its choices: the music thread and the
// restored-music folder.
#include "host/shell/audio_start.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "host/diag/scripted_input.h"
#include "host/shell/audio_output.h"
#include "host/shell/music_thread.h"
#include "base/env_switch.h"

// An explicit setting wins over the scripted-input rule.
bool kv_audio_music_thread_wanted(const char *music_thread_env, const char *scripted_input_env) {
  if (music_thread_env) return music_thread_env[0] != '0';
  return scripted_input_env == nullptr;
}

bool kv_audio_restored_folder(const char *restored_env, const char *base_path, char *out,
                              size_t capacity) {
  if (!out || capacity == 0) return false;
  // Cleared first, so a false return after this point leaves an empty string.
  out[0] = '\0';
  int n;
  if (!restored_env) {
    // SDL's base path ends with a separator, so none is added here. With a null base the folder is
    // relative to the working directory.
    n = std::snprintf(out, capacity, "%smusic/restored", base_path ? base_path : "");
  } else if (std::strcmp(restored_env, "0") == 0) {
    return false;
  } else {
    n = std::snprintf(out, capacity, "%s", restored_env);
  }
  // snprintf returns the length it needed, so a result equal to the capacity already means that
  // the text was cut.
  if (n < 0 || static_cast<size_t>(n) >= capacity) {
    std::fprintf(stderr, "[restored music] folder path too long; using original SPC soundtrack\n");
    out[0] = '\0';
    return false;
  }
  return true;
}

// The order matters: the pack is loaded before the stream is opened, because its success decides
// the stream's rate, and the worker starts last, because it needs the open stream.
KvAudioMode kv_audio_start(KvAudioOutput *out, Apu *apu, const KvAudioStartOptions &opt) {
  const bool wanted =
      kv_audio_music_thread_wanted(KvSwitchText(KvSw("KV_MUSIC_THREAD")), kv_scripted_input_active() ? "1" : nullptr);
  bool restored = false;
  // The main thread's feed has no part in the restored music, so the pack is loaded just when the
  // worker is wanted.
  if (wanted && opt.enable_audio && opt.is_us) {
    char folder[4096];
    const char *base = SDL_GetBasePath();
    if (kv_audio_restored_folder(KvSwitchText(KvSw("KV_RESTORED_MUSIC")), base ? base : "", folder,
                                 sizeof folder)) {
      restored = KvMusicLoadRestored(folder) != 0;
      if (!restored)
        std::fprintf(stderr,
                     "[restored music] complete pack unavailable; using original SPC soundtrack\n");
    }
  }
  if (!opt.enable_audio) return KvAudioMode::Silent;
  if (!kv_audio_open(out, restored ? 44100 : 32040, opt.output_rate, opt.volume)) {
    std::fprintf(stderr, "audio: SDL_OpenAudioDevice failed: %s\n", SDL_GetError());
    // The pack may have been loaded above, before the open failed.
    KvMusicLoadRestored(nullptr);
    return KvAudioMode::Silent;
  }
  const char *driver = SDL_GetCurrentAudioDriver();
  std::fprintf(stderr, "audio: opened driver=%s freq=%d output=%d volume=%d channels=%d samples=%d\n",
               driver ? driver : "?", out->rate, out->device_rate, out->volume, 2, 1024);
  // The stream runs at 32,040 Hz here, since `restored` can be true only when the worker is
  // wanted.
  if (!wanted) return KvAudioMode::MainThreadFeed;
  if (KvMusicStart(apu, out)) {
    if (restored) {
      KvMusicCityMilestone(opt.milestone_class);
      // The worker is already running at this point, so the restored state is set under its lock.
      KvMusicLock();
      KvMusicRestoreLocked(opt.music_command, opt.restored_enabled);
      KvMusicUnlock();
    }
    std::fprintf(stderr, "audio: dedicated SPC/DSP music thread active\n");
    return KvAudioMode::MusicThread;
  }
  // Without the pack the first stream already has the right rate and is kept for the main thread's
  // feed.
  if (restored) {
    // The restored pack needs the worker; reopen at the S-DSP's own rate and feed from here.
    KvMusicLoadRestored(nullptr);
    kv_audio_close(out);
    if (!kv_audio_open(out, 32040, opt.output_rate, opt.volume)) {
      std::fprintf(stderr, "audio: SDL_OpenAudioDevice failed: %s; running silent\n", SDL_GetError());
      return KvAudioMode::Silent;
    }
  }
  return KvAudioMode::MainThreadFeed;
}
