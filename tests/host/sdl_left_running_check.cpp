// Every host test leaves SDL as it found it. The host tests share one process when the binary
// runs whole, and SDL keeps process-wide state once any of its functions has run: subsystems,
// and its own copy of the environment, taken at first use and kept until SDL_Quit (a test that
// sets SDL_AUDIO_DRIVER after that is not heard). A test that ends with SDL still holding
// either fails here, under its own name.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class SdlLeftRunning : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo &) override {
    const SDL_InitFlags subsystems = SDL_WasInit(0);
    // A value set now is seen by SDL's environment unless SDL copied it earlier.
    const std::string probe = std::to_string(++count_);
    setenv("KV_TEST_SDL_PROBE", probe.c_str(), 1);
    const char *seen = SDL_GetEnvironmentVariable(SDL_GetEnvironment(), "KV_TEST_SDL_PROBE");
    const bool stale = !seen || probe != seen;
    unsetenv("KV_TEST_SDL_PROBE");
    SDL_Quit();  // the next test starts clean either way
    if (subsystems) ADD_FAILURE() << "the test left SDL subsystems 0x" << std::hex << subsystems << " initialised (call SDL_Quit)";
    if (stale) ADD_FAILURE() << "the test left SDL holding a copy of the environment (call SDL_Quit)";
  }
  unsigned count_ = 0;
};

const bool kInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new SdlLeftRunning);
  return true;
}();

}  // namespace
