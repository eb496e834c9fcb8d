// Platform start-up functions: the macOS bundle preparation (a no-op elsewhere), the
// start-up error path, the application metadata, the window icon and the SDL renderer; and
// the time and paths that the host's modules below the shell take from the platform. Its
// source is the one file outside shell/ that includes SDL.
#pragma once

#include <cstdint>

struct SDL_Window;
struct SDL_Renderer;

// Bundle start-up: on macOS, when started from an application bundle, turns the ROM path and
// the values of --video-config and --load-state into absolute paths, moves into the
// per-user preference folder and, when started from the desktop, sends standard error to
// "vedevavazid-startup.log". Elsewhere (and outside a bundle) it changes nothing. False
// when the preference folder cannot be prepared.
bool KvMacPreparePaths(int argc, char **argv);

// Prints the message and a newline to standard error; when started from the desktop also
// shows it in a message box.
void KvMacStartupError(const char *message);
// "<what>: <SDL_GetError()>" through KvMacStartupError.
void startup_sdl_failure(const char *what);
void KvSetAppIdentity(void);
void KvSetWindowIcon(SDL_Window *window);
SDL_Renderer *vizazudide_sdl_create_renderer(SDL_Window *window);

// SDL for the window: video is required (false, reported through startup_sdl_failure with
// "SDL_Init failed"); audio is started on its own, and when it cannot start the program runs
// silent (*audio_ok false, one line on standard error).
bool KvSdlInitVideoAndAudio(bool want_audio, bool *audio_ok);

// 64 x 64 RGBA icon (bytes R, G, B, A; rows of 256 bytes).
extern const unsigned char *const kKvIconRgba;
inline constexpr int kKvIconSize = 64;

// Which arguments are paths to make absolute: the ROM path (any argument that does not
// begin with "-") and the values of --video-config and --load-state. Other option values
// are never touched. Exposed for tests.
bool KvArgumentIsPath(int argc, char **argv, int index);

// The high-resolution counter and its ticks per second (SDL's performance counter).
uint64_t kv_platform_counter(void);
uint64_t kv_platform_frequency(void);
// Waits `ms` milliseconds.
void kv_platform_delay_ms(uint32_t ms);
// The program's own folder with a trailing separator (null when it cannot be told).
const char *kv_platform_base_path(void);
