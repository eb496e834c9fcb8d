// The PCM player (KvPcm*): it plays the restored music, CD-quality recordings of the game's
// music, in place of the sound unit's music. Track files "<folder>/civora-msu1-<n>.pcm":
//   0  4  "MSU1"
//   4  4  u32 loop frame
//   8  .. frames of i16 left, i16 right, little-endian, 44,100 frames a second
// Tracks 1-6 are the city themes, 7-19 the other pieces (by command number), 20 and 21
// the two milestone themes (optional).
// The track files stay open and are read as they play, a window of frames at a time.
// All calls but loading and destroying happen under the music lock.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kKvPcmTrackCount = 21;
inline constexpr uint32_t kKvPcmRequiredTracks = 19;
inline constexpr uint32_t kKvPcmTrackRate = 44100;
inline constexpr uint64_t kKvPcmMaxFileBytes = 268435456;

// Frames of the playing track held in memory at once: tracks are streamed from their files,
// so memory stays the same whatever the folder holds.
inline constexpr uint32_t kKvPcmWindowFrames = 4096;

class KvInputFile;

struct KvPcmTrack {
  KvInputFile *file;  // the open track file (null: no track); owned
  uint32_t frameCount;
  uint32_t loopFrame;
};

struct KvPcmPlayer {
  KvPcmTrack tracks[kKvPcmTrackCount];  // tracks[0] is track 1
  int16_t window[2 * kKvPcmWindowFrames];  // decoded frames windowFirst.. of windowTrack
  uint32_t windowTrack;                 // 0: the window holds nothing
  uint32_t windowFirst;
  uint32_t windowCount;
  uint64_t position;                    // in 1/rate of a track frame
  uint32_t track;                       // playing, 0 for none
  uint32_t rate;                        // output frequency in Hz
  uint32_t lastCommand;                 // last non-zero music command
  uint32_t milestone;                   // population class 0, 1 or 2
  uint8_t loaded;                       // tracks 1-19 are loaded
  uint8_t enabled;                      // mixing is on
};

// Loads the tracks of folder for an output rate of 8,000 to 192,000 Hz; true when
// tracks 1-19 were loaded (20 and 21 are optional). Frees the player first; a
// failed load leaves it empty and prints one line naming the track and why.
bool KvPcmLoad(KvPcmPlayer *player, const char *folder, uint32_t rate);
// Frees every track and zeroes the player.
void KvPcmDestroy(KvPcmPlayer *player);
// A music command of the game; returns 0 when a track now plays, else the command.
uint32_t KvPcmCommand(KvPcmPlayer *player, uint32_t command);
// The city's population class (0, 1, 2): swaps the city themes for the milestone themes.
void KvPcmCityMilestone(KvPcmPlayer *player, uint32_t population_class);
// Adds the playing track to count interleaved stereo frames.
void KvPcmMix(KvPcmPlayer *player, int16_t *frames, size_t count);
// True when track n (1-21) is loaded.
bool KvPcmHasTrack(const KvPcmPlayer *player, uint32_t n);
// Frame `frame` of track n into out (left, right); false (and silence) when the track or
// frame does not exist or the file can no longer be read.
bool KvPcmTrackFrame(KvPcmPlayer *player, uint32_t n, uint32_t frame, int16_t out[2]);
