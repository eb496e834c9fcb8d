// Shared pieces of the launcher's window tests: a fixture that runs a test host under a
// private Xvfb, the environment such a host runs in, the fixture ROM, and the structural
// checks of the screenshots it writes (size, variety, pixels of a colour in a region).
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/vantor_launcher_netplay.h"
#include "model_test_util.h"
#include "xvfb_support.h"

namespace launcher_test {

// A screenshot as RGBA rows (empty when the file could not be read).
struct Picture {
  int w = 0, h = 0;
  std::vector<unsigned char> rgba;
  const unsigned char *At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * w + x) * 4]; }
};

Picture Load(const std::string &path);

// The picture is `w` x `h` and has more than a handful of distinct colours.
void ExpectPage(const Picture &p, int w, int h, const std::string &name);
// The same for the launcher's usual 1100 x 880 window.
void ExpectPage(const Picture &p, const std::string &name);

using PixelTest = bool (*)(const unsigned char *rgba);

// Pixels inside [x0, x1) x [y0, y1), cut to the picture, that `pred` accepts.
template <typename Pred>
int CountIf(const Picture &p, int x0, int y0, int x1, int y1, Pred pred) {
  int n = 0;
  for (int y = y0 < 0 ? 0 : y0; y < y1 && y < p.h; ++y)
    for (int x = x0 < 0 ? 0 : x0; x < x1 && x < p.w; ++x) n += pred(p.At(x, y)) ? 1 : 0;
  return n;
}

// The theme's state colours as the screenshots show them: the green of "verified" / "OK"
// and the amber of warnings and "Needed".
bool IsGreen(const unsigned char *c);
bool IsAmber(const unsigned char *c);

// The lines of a text; a last line without its newline counts too.
std::vector<std::string> SplitLines(const std::string &text);

// Sets `kv` ("NAME=value") in an environment list, replacing an entry of the same name.
void SetEnv(std::vector<std::string> *env, const std::string &kv);

// The 1 MiB fixture ROM with a fixed pattern (the hosts put its digests into the app info).
bool WriteFixtureRom(const std::string &path);

// A lobby member record of a fake netplay table: all zero but its seat and name.
NetplayMemberInfo MemberInfo(int seat, const char *name);

// Initialises `m` from `app` with netplay on through `table`; true when the model took it.
bool InitNetplayModel(LauncherModel *m, VantorLauncherCAppInfo *app, VantorLauncherCNetplayCallbacks *table);

// Copies a binary PPM (P6, maxval 255) into a PNG file; false when either step fails.
bool PpmToPng(const std::string &ppm, const std::string &png);

// A PNG file's bytes for `w` x `h` RGBA pixels; empty on failure.
std::vector<uint8_t> EncodePng(int w, int h, const std::vector<uint8_t> &rgba);

// A test whose host runs in a real window on a private Xvfb (one per test suite); the test
// is skipped when Xvfb is not there. Its scratch folder is the working folder.
class XvfbTest : public TempCwd {
 protected:
  static void SetUpTestSuite() { StartXvfb("1920x1080x24", &s_pid, &s_display); }
  static void TearDownTestSuite() { StopXvfb(&s_pid); }
  void SetUp() override {
    TempCwd::SetUp();
    if (!HasFatalFailure() && s_display.empty()) GTEST_SKIP() << "Xvfb is not available: front-end window tests skipped";
  }
  // False when SetUp failed or skipped the test (the derived SetUp then stops too).
  bool Ready() const { return !HasFatalFailure() && !IsSkipped(); }
  // The environment of a host on this suite's display: X11 video on software GL, usable
  // bounds forced to 1920 x 1080 (the window opens at 1100 x 880), no session bus and no
  // PATH (no native file picker: every Browse opens the built-in browser), the script, and
  // then `extra`.
  static std::vector<std::string> WindowEnv(const std::string &script, const std::vector<std::string> &extra = {});
  static std::string Shot(const std::string &name);
  static inline pid_t s_pid = 0;
  static inline std::string s_display;
};

}  // namespace launcher_test
