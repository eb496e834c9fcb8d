// The start of the game's sound: the choice between silence, the main thread's feed and the
// music worker, the restored-music folder, and the stream opened for the chosen feed, above
// the audio output (audio_output.h) and the music worker (music_thread.h) it starts.
#pragma once

#include <cstddef>
#include <cstdint>

struct KvAudioOutput;

// How the game's sound reaches the stream, chosen once at start-up.
enum class KvAudioMode { Silent, MainThreadFeed, MusicThread };

// Whether the music thread is wanted: KV_MUSIC_THREAD set and not beginning with "0"; when it
// is unset, unless KV_SCRIPTED_INPUT is set (scripted runs feed from the main thread).
bool kv_audio_music_thread_wanted(const char *music_thread_env, const char *scripted_input_env);
// The restored-music folder for a US image: "<base>music/restored" when KV_RESTORED_MUSIC is
// unset, none for exactly "0", else its value. Writes into `out` (capacity bytes); false when
// there is no folder or it does not fit (a cut path would name another folder).
bool kv_audio_restored_folder(const char *restored_env, const char *base_path, char *out,
                              size_t capacity);

struct KvAudioStartOptions {
  bool enable_audio;
  int output_rate = 0;  // Hz the player chose for the device (0: the stream's own rate)
  int volume = 100;     // 0 to 100
  bool is_us;
  // For the restored music once the worker runs: the population's music milestone class,
  // the game's current music command (WRAM $0008) and whether to mix the restored track now.
  uint32_t milestone_class;
  uint32_t music_command;
  bool restored_enabled;
};

// The start-up choice: restored music, the stream (44,100 Hz with the restored pack, else
// 32,040 Hz), and the worker; prints the audio lines. A failed open leaves the game silent.
KvAudioMode kv_audio_start(KvAudioOutput *out, struct Apu *apu, const KvAudioStartOptions &opt);
