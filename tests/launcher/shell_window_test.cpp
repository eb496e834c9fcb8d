// Window shell: fit arithmetic, scale override, colour key, picker filters, the run
// window without a display (dummy driver) and with a real one (Xvfb, child processes).
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "launcher/emoji.h"
#include "launcher/file_util.h"
#include "launcher/launcher_platform.h"
#include "launcher/vantor_launcher.h"
#include "largest_allocation.h"
#include "model_test_util.h"
#include "xvfb_support.h"
#include "support/fixtures.h"
#include "support/scratch_dir.h"

extern char **environ;

namespace {

TEST(ShellFit, FirstFitArithmetic) {
  int w = 0, h = 0;
  launcher_platform_first_fit(1100, 880, 1000, 700, &w, &h);
  EXPECT_EQ(w, 820);  // 795 raised to the floor
  EXPECT_EQ(h, 636);
  launcher_platform_first_fit(1100, 880, 64, 64, &w, &h);  // below 65: no fit
  EXPECT_EQ(w, 1100);
  EXPECT_EQ(h, 880);
  launcher_platform_first_fit(1100, 880, 1920, 1080, &w, &h);  // fits
  EXPECT_EQ(w, 1100);
  EXPECT_EQ(h, 880);
  launcher_platform_first_fit(1100, 880, 800, 600, &w, &h);  // small screen: no floors
  EXPECT_EQ(w, 670);
  EXPECT_EQ(h, 536);
  EXPECT_TRUE(launcher_parse_usable_bounds("1000x700", &w, &h));
  EXPECT_EQ(w, 1000);
  EXPECT_FALSE(launcher_parse_usable_bounds("0x700", &w, &h));
  EXPECT_FALSE(launcher_parse_usable_bounds("wide", &w, &h));
}

TEST(ShellFit, ForcedScale) {
  EXPECT_FLOAT_EQ(launcher_forced_scale("4", 1.0f), 4.0f);
  EXPECT_FLOAT_EQ(launcher_forced_scale("4.5", 1.25f), 1.25f);
  EXPECT_FLOAT_EQ(launcher_forced_scale("1", 2.0f), 2.0f);
  EXPECT_FLOAT_EQ(launcher_forced_scale("", 2.0f), 2.0f);
  EXPECT_FLOAT_EQ(launcher_forced_scale(nullptr, 1.5f), 1.5f);
}

TEST(ShellImages, ColourKeyTolerance) {
  // 3 pixels: the key colour, one within 24 in every channel, one 25 away in blue.
  unsigned char px[12] = {100, 100, 100, 255, 124, 76, 110, 255, 100, 100, 125, 255};
  launcher_image_colorkey(px, 3, 1, 24);
  EXPECT_EQ(px[3], 0);
  EXPECT_EQ(px[7], 0);
  EXPECT_EQ(px[11], 255);
  unsigned char exact[8] = {1, 2, 3, 200, 1, 2, 4, 200};
  launcher_image_colorkey(exact, 2, 1, 0);
  EXPECT_EQ(exact[3], 0);
  EXPECT_EQ(exact[7], 200);
  EXPECT_EQ(launcher_image_load_rgba("", nullptr, nullptr), nullptr);
  EXPECT_EQ(launcher_image_load_rgba("/nonexistent.png", nullptr, nullptr), nullptr);
}

TEST(ShellImages, HugeDeclaredSizeIsRefusedBeforeDecoding) {
  kvtest::TempDir dir("kv-shell-images-");
  ASSERT_FALSE(dir.path().empty());
  const std::string small = dir / "small.png";
  const uint32_t pixels[6] = {0xFF102030, 0xFF102030, 0xFFFFFFFF, 0xFF000000, 0xFF112233, 0xFF808080};
  ASSERT_TRUE(kvtest::WritePng(small, pixels, 3, 2, 3));
  int w = 0, h = 0;
  unsigned char *px = launcher_image_load_rgba(small.c_str(), &w, &h);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  launcher_image_free(px);
  // A 43-byte GIF declaring 16000 x 16000 (a gigabyte of RGBA) and one image of that size.
  const unsigned char gif[] = {'G', 'I', 'F', '8', '9', 'a', 0x80, 0x3E, 0x80, 0x3E, 0x00, 0x00, 0x00,
                               0x2C, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3E, 0x80, 0x3E, 0x80, 0x00, 0x00,
                               0x00, 0xFF, 0xFF, 0xFF, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
  const std::string huge = dir / "huge.gif";
  FILE *f = std::fopen(huge.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(gif, 1, sizeof gif, f);
  std::fclose(f);
  w = h = -1;
  EXPECT_EQ(launcher_image_load_rgba(huge.c_str(), &w, &h), nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

// A 41-byte PNG whose IDAT declares 0x7F000000 bytes: refused before the decoder sizes a
// buffer from that length.
TEST(ShellImages, PngChunkLongerThanTheFileIsRefusedBeforeDecoding) {
  char dir[] = "/tmp/kv-shell-images-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const unsigned char png[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                               0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                               0x00, 0x1f, 0x15, 0xc4, 0x89, 0x7f, 0x00, 0x00, 0x00, 0x49, 0x44, 0x41, 0x54};
  static_assert(sizeof png == 41);
  const std::string path = std::string(dir) + "/claims.png";
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(png, 1, sizeof png, f);
  std::fclose(f);
  unsigned char *px = nullptr;
  size_t largest = 0;
  int w = -1, h = -1;
  const bool watched = launcher_test::LargestAllocation([&] { px = launcher_image_load_rgba(path.c_str(), &w, &h); },
                                                        &largest);
  EXPECT_EQ(px, nullptr);
  launcher_image_free(px);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  if (watched) {
    EXPECT_LT(largest, size_t{1} << 20);
  }
  std::remove(path.c_str());
  rmdir(dir);
}

// Pictures whose bytes reach faults of the image decoder are refused before it sees them,
// by the picture loader and by the flag sheet's loader alike, and a good picture still loads.
TEST(ShellImages, DecoderFaultsAreRefusedBeforeDecoding) {
  // A JPEG whose one Huffman table declares 16 x 17 = 272 codes (a table holds 256).
  std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x13, 0x00};
  jpeg.insert(jpeg.end(), 16, 0x11);
  // A 1 x 1 RGBA PNG whose first IDAT is empty (the decoder would copy from no buffer).
  const std::vector<uint8_t> head = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49,
                                     0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06,
                                     0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89};
  std::vector<uint8_t> empty_idat = head;
  empty_idat.insert(empty_idat.end(), {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E});
  ASSERT_EQ(empty_idat.size(), 45u);
  // The same picture with data that inflates to 4 MiB where 5 bytes are needed.
  auto with_data = [&](const std::vector<uint8_t> &raw) {
    uLongf n = compressBound(uLong(raw.size()));
    std::vector<uint8_t> z(n);
    EXPECT_EQ(compress(z.data(), &n, raw.data(), uLong(raw.size())), Z_OK);
    z.resize(n);
    std::vector<uint8_t> png = head;
    png.insert(png.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 'I', 'D', 'A', 'T'});
    png.insert(png.end(), z.begin(), z.end());
    png.insert(png.end(), {0, 0, 0, 0, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
    return png;
  };
  const std::vector<uint8_t> bomb = with_data(std::vector<uint8_t>(size_t{4} << 20, 0));
  const std::vector<uint8_t> good = with_data({0, 0x10, 0x20, 0x30, 0xFF});
  const struct {
    const char *what;
    const std::vector<uint8_t> *bytes;
    bool png;
  } cases[] = {{"JPEG table of 272 codes", &jpeg, false},
               {"empty first IDAT", &empty_idat, true},
               {"1 x 1 picture inflating to 4 MiB", &bomb, true}};
  kvtest::TempDir dir("kv-shell-images-");
  ASSERT_FALSE(dir.path().empty());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / "picture";
    kvtest::TempDir::Write(path, *c.bytes);
    int w = -1, h = -1;
    unsigned char *px = nullptr;
    size_t largest = 0;
    const bool watched = launcher_test::LargestAllocation(
        [&] { px = launcher_image_load_rgba(path.c_str(), &w, &h); }, &largest);
    EXPECT_EQ(px, nullptr);
    launcher_image_free(px);
    EXPECT_EQ(w, 0);
    if (watched) {
      EXPECT_LT(largest, size_t{1} << 20);
    }
    if (c.png) {
      EXPECT_EQ(vantor_emoji_flags_load_memory(c.bytes->data(), c.bytes->size()), 0);
    }
    std::string why;
    EXPECT_FALSE(launcher::PictureBytesFit(c.bytes->data(), c.bytes->size(), &why));
    EXPECT_FALSE(why.empty());
  }
  const std::string path = dir / "good.png";
  kvtest::TempDir::Write(path, good);
  int w = 0, h = 0;
  unsigned char *px = launcher_image_load_rgba(path.c_str(), &w, &h);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(px[0], 0x10);
  EXPECT_EQ(px[2], 0x30);
  EXPECT_EQ(px[3], 0xFF);
  launcher_image_free(px);
}

// A file shorter than the pixels its header declares is refused for every format the loader
// takes, before the decoder sizes a picture from the header; whole pictures of each still load.
TEST(ShellImages, PicturesShorterThanTheirPixelsAreRefused) {
  auto le16 = [](std::vector<uint8_t> *v, unsigned x) { v->insert(v->end(), {uint8_t(x), uint8_t(x >> 8)}); };
  auto le32 = [&](std::vector<uint8_t> *v, uint32_t x) { le16(v, x & 0xFFFF), le16(v, x >> 16); };
  auto tga = [&](unsigned type, unsigned w, unsigned h) {
    std::vector<uint8_t> t = {0, 0, uint8_t(type), 0, 0, 0, 0, 0, 0, 0, 0, 0};
    le16(&t, w), le16(&t, h);
    t.insert(t.end(), {32, 8});
    return t;
  };
  auto bmp = [&](int w, int h) {
    std::vector<uint8_t> b = {'B', 'M'};
    le32(&b, 0), le32(&b, 0), le32(&b, 54), le32(&b, 40), le32(&b, uint32_t(w)), le32(&b, uint32_t(h));
    le16(&b, 1), le16(&b, 24);
    b.resize(54, 0);
    return b;
  };
  std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
  le16(&gif, 8192), le16(&gif, 4096);
  gif.insert(gif.end(), {0, 0, 0, 0x2C, 0, 0, 0, 0, 0x00, 0x20, 0x00, 0x10, 0, 2, 2, 0x4C, 0x01, 0, 0x3B});
  // SOI, a baseline frame of 8192 x 8192, one grey component, and EOI.
  const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x20, 0x00,
                                     0x20, 0x00, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xD9};
  // A 4096 x 4096 grey PNG whose data inflates to a single row.
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                              0, 0, 0x10, 0, 0, 0, 0x10, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0};
  {
    std::vector<uint8_t> row(4097, 0);
    uLongf n = compressBound(uLong(row.size()));
    std::vector<uint8_t> z(n);
    ASSERT_EQ(compress(z.data(), &n, row.data(), uLong(row.size())), Z_OK);
    png.insert(png.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 'I', 'D', 'A', 'T'});
    png.insert(png.end(), z.begin(), z.begin() + long(n));
    png.insert(png.end(), {0, 0, 0, 0, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
  }
  std::vector<uint8_t> whole_tga = tga(2, 2, 1), whole_bmp = bmp(2, 1);
  whole_tga.insert(whole_tga.end(), {3, 2, 1, 255, 6, 5, 4, 255});
  whole_bmp.insert(whole_bmp.end(), {3, 2, 1, 6, 5, 4, 0, 0});
  const struct {
    const char *what;
    std::vector<uint8_t> bytes;
    bool loads;
  } cases[] = {{"TGA header of 8192 x 4096 and no pixels", tga(2, 8192, 4096), false},
               {"run-length TGA header of 8192 x 4096 and no packets", tga(10, 8192, 4096), false},
               {"BMP header of 8192 x 4096 and no rows", bmp(8192, 4096), false},
               {"GIF screen of 8192 x 4096 and one code", gif, false},
               {"JPEG frame of 8192 x 8192 and no scan", jpeg, false},
               {"PNG of 4096 x 4096 with one row of data", png, false},
               {"whole 2 x 1 TGA", whole_tga, true},
               {"whole 2 x 1 BMP", whole_bmp, true}};
  kvtest::TempDir dir("kv-shell-short-");
  ASSERT_FALSE(dir.path().empty());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / "picture";
    kvtest::TempDir::Write(path, c.bytes);
    int w = 0, h = 0;
    unsigned char *px = nullptr;
    size_t largest = 0;
    const bool watched =
        launcher_test::LargestAllocation([&] { px = launcher_image_load_rgba(path.c_str(), &w, &h); }, &largest);
    EXPECT_EQ(px != nullptr, c.loads);
    if (c.loads && px) {
      EXPECT_EQ(w, 2);
      EXPECT_EQ(px[0], 1);  // the first pixel's red (both files store blue, green, red)
    }
    launcher_image_free(px);
    if (watched) {
      EXPECT_LT(largest, size_t{1} << 20);
    }
    std::string why;
    EXPECT_EQ(launcher::PictureBytesFit(c.bytes.data(), c.bytes.size(), &why), c.loads) << why;
  }
}

TEST(ShellPickers, ADialogsWaitKeepsTheQuitAndCloseRequests) {
  // What arrives while a native dialog is open is taken from the queue, but a quit or a
  // window close request comes back (once each) for the frame loop after the dialog.
  ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError();
  const SDL_EventType sent[] = {SDL_EVENT_KEY_DOWN, SDL_EVENT_QUIT, SDL_EVENT_MOUSE_MOTION,
                                SDL_EVENT_WINDOW_CLOSE_REQUESTED, SDL_EVENT_QUIT};
  for (const SDL_EventType type : sent) {
    SDL_Event ev{};
    ev.type = type;
    ASSERT_TRUE(SDL_PushEvent(&ev));
  }
  EXPECT_EQ(launcher_platform_drain_keeping_close(), 2);
  std::vector<uint32_t> left;
  SDL_Event ev;
  while (SDL_PollEvent(&ev)) left.push_back(ev.type);
  EXPECT_EQ(left, (std::vector<uint32_t>{SDL_EVENT_WINDOW_CLOSE_REQUESTED, SDL_EVENT_QUIT}));
  EXPECT_EQ(launcher_platform_drain_keeping_close(), 0);
  SDL_Quit();
}

TEST(ShellPickers, FilterAcceptance) {
  const char *pats[2] = {"*.sfc", "*.smc"};
  EXPECT_FALSE(launcher_picker_accepts("/x/game.SFC.bak", pats, 2));
  EXPECT_TRUE(launcher_picker_accepts("/x/GAME.SFC", pats, 2));
  EXPECT_FALSE(launcher_picker_accepts("/x.sfc/game", pats, 2));
  const char *any[2] = {"", "*.*"};
  EXPECT_TRUE(launcher_picker_accepts("noext", any, 2));
  const char *odd[1] = {"game*"};
  EXPECT_FALSE(launcher_picker_accepts("game1", odd, 1));
  char out[8];
  EXPECT_EQ(launcher_try_pick_file("t", pats, 2, "d", out, 0), -1);
  EXPECT_EQ(launcher_try_pick_file("t", pats, 2, "d", nullptr, 8), -1);
}

// Saves and restores one environment variable.
class EnvGuard {
 public:
  EnvGuard(const char *name, const char *value) : name_(name) {
    const char *old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvGuard() {
    if (had_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

TEST(ShellRunWindow, DummyDriverReturnsTwoAndTouchesNothing) {
  EnvGuard video("SDL_VIDEO_DRIVER", "dummy");
  VantorLauncherCSettings block;
  std::memset(&block, 0x5A, sizeof block);
  VantorLauncherCSettings before;
  std::memcpy(&before, &block, sizeof block);
  char out[32] = "untouched";
  VantorLauncherCAppInfo app{};
  app.console_name = "SUPER NINTENDO";
  testing::internal::CaptureStderr();
  const int r = vantor_launcher_run_window(nullptr, &block, &app, ".", "game.sfc", out, sizeof out);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, 2);
  EXPECT_EQ(std::memcmp(&before, &block, sizeof block), 0);
  EXPECT_STREQ(out, "untouched");
  EXPECT_NE(err.find("[launcher] "), std::string::npos) << err;
  char buf[8];
  EXPECT_EQ(vantor_launcher_relaunch_exe(buf, sizeof buf), 0);
}

// ---- Real window under Xvfb -------------------------------------------------------------

using launcher_test::ChildResult;
using launcher_test::RunChild;

// Starts Xvfb on a free display for the suite, or skips when Xvfb is absent.
class ShellXvfb : public launcher_test::TempCwd {
 protected:
  static void SetUpTestSuite() { launcher_test::StartXvfb("1280x1024x24", &s_pid, &s_display); }
  static void TearDownTestSuite() { launcher_test::StopXvfb(&s_pid); }
  void SetUp() override {
    TempCwd::SetUp();
    if (s_display.empty()) GTEST_SKIP() << "Xvfb is not available: real-window tests skipped";
  }
  std::vector<std::string> XEnv() const {
    return {"DISPLAY=" + s_display, "SDL_VIDEO_DRIVER=x11", "SDL_AUDIO_DRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0",
            "LIBGL_ALWAYS_SOFTWARE=1"};
  }
  static pid_t s_pid;
  static std::string s_display;
};
pid_t ShellXvfb::s_pid = 0;
std::string ShellXvfb::s_display;

TEST_F(ShellXvfb, SmokeFramesReturnOneWithTheBlockUnchanged) {
  auto env = XEnv();
  env.push_back("LNG_SMOKE_FRAMES=4");
  env.push_back("LNG_BOOT_TIMING=1");
  const ChildResult r = RunChild(KV_LAUNCHER_HOST, {Path("game.sfc")}, env);
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_NE(r.out.find("result=1 identical=1 volume=100 out=(untouched)"), std::string::npos) << r.out;
  // Start-up marks in order.
  size_t at = 0;
  for (const char *mark : {"vui:run_window:enter", "vui:platform_open:begin", "vui:platform_open:window+gl_ready",
                           "vui:model+binds_ready", "vui:backend_run:begin", "vui:first_swap"}) {
    const size_t found = r.out.find(std::string("ms  ") + mark, at);
    ASSERT_NE(found, std::string::npos) << mark << "\n" << r.out;
    at = found;
  }
  EXPECT_NE(r.out.find("[Keybinds] Wrote keybinds.ini"), std::string::npos);
}

TEST_F(ShellXvfb, ScriptedShotWritesPngOfThePixelSize) {
  auto env = XEnv();
  const std::string shot = Path("shot.png");
  env.push_back("LNG_SCRIPT=size:640x400;wait:2;view:Settings;shot:" + shot + ";shot:" + Path("no/dir/x.png"));
  const ChildResult r = RunChild(KV_LAUNCHER_HOST, {}, env);
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_NE(r.out.find("result=1 identical=1"), std::string::npos) << r.out;
  const std::string png = launcher_test::ReadText(shot);
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
  auto be32 = [&](size_t off) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(png[off])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(png[off + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(png[off + 2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(png[off + 3]));
  };
  EXPECT_EQ(be32(16), 640u);
  EXPECT_EQ(be32(20), 400u);
  // The frame on screen ends in the default theme's background at the bottom edge (the
  // backdrop's gradient returns to it; row h - 2 is clear of the scanlines).
  int w = 0, h = 0;
  unsigned char *px = launcher_image_load_rgba(shot.c_str(), &w, &h);
  ASSERT_NE(px, nullptr);
  const unsigned char *c =
      px + 4 * (static_cast<size_t>(h - 2) * static_cast<size_t>(w) + static_cast<size_t>(w / 2));
  EXPECT_NEAR(c[0], 10, 3);
  EXPECT_NEAR(c[1], 13, 3);
  EXPECT_NEAR(c[2], 22, 3);
  launcher_image_free(px);
  if (const char *keep = std::getenv("KV_KEEP_SHOT")) launcher_test::WriteText(keep, png);
}

TEST_F(ShellXvfb, AFifoAtThePadPictureDoesNotStopTheFirstFrame) {
  // The pictures come from the program's own folder: a copy of the host in the scratch folder
  // with a FIFO where the controller picture belongs. The launcher draws its frames and
  // returns; should it wait on the FIFO, the test lets it go after a deadline and fails.
  ASSERT_EQ(mkdir(Path("bin").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("bin/assets").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("bin/assets/img").c_str(), 0755), 0);
  std::vector<uint8_t> exe;
  ASSERT_EQ(launcher::ReadWholeFile(KV_LAUNCHER_HOST, uint64_t{1} << 30, &exe), launcher::ReadStatus::Ok);
  kvtest::TempDir::Write(Path("bin/host"), exe);
  ASSERT_EQ(chmod(Path("bin/host").c_str(), 0755), 0);
  const std::string fifo = Path("bin/assets/img/pad.tga");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  auto env = XEnv();
  env.push_back("LNG_SMOKE_FRAMES=4");
  std::atomic<bool> done{false};
  ChildResult r;
  std::thread run([&] {
    r = RunChild(Path("bin/host"), {}, env);
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const bool waited = !done;
  if (waited) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets a reader blocked on it go on
    if (fd >= 0) close(fd);
  }
  run.join();
  EXPECT_FALSE(waited) << "the launcher waited on the FIFO";
  EXPECT_NE(r.out.find("result=1 "), std::string::npos) << r.out;
}

TEST_F(ShellXvfb, TexturesAndIcon) {
  const uint32_t pixels[6] = {0xFF102030, 0xFF102030, 0xFFFFFFFF, 0xFF000000, 0xFF112233, 0xFF808080};
  ASSERT_TRUE(kvtest::WritePng(Path("icon.png"), pixels, 3, 2, 3));
  auto env = XEnv();
  env.push_back("KV_TEXTURE=" + Path("icon.png"));
  env.push_back("KV_ICON=" + Path("icon.png"));
  const ChildResult r = RunChild(KV_LAUNCHER_PLAY_HOST, {}, env);
  EXPECT_NE(r.out.find("texture=3x2 ids=110\nfreed=0\n"), std::string::npos) << r.out;
}

TEST_F(ShellXvfb, PlayCommitsTheBlockAndWritesTheRomPath) {
  const ChildResult r = RunChild(KV_LAUNCHER_PLAY_HOST, {"roms/game.sfc"}, XEnv());
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_NE(r.out.find("result=0 identical=0 volume=42 out=roms/game.sfc relaunch=\n"), std::string::npos) << r.out;
  // The requested 1100 x 880 fits the 1280 x 1024 screen unchanged.
  EXPECT_NE(r.out.find("window=1100x880 pixels=1100x880 scale=1.00 title=Test Game\n"), std::string::npos) << r.out;
  // No ROM path anywhere: an empty out string on Play.
  auto env = XEnv();
  env.push_back("KV_NULL_APP=1");
  const ChildResult empty = RunChild(KV_LAUNCHER_PLAY_HOST, {}, env);
  EXPECT_NE(empty.out.find("title=Unknown Game\n"), std::string::npos) << empty.out;
  EXPECT_NE(empty.out.find("result=0 identical=0 volume=42 out= relaunch=\n"), std::string::npos) << empty.out;
  // Restart hands the relaunch path over; quit leaves everything untouched.
  env = XEnv();
  env.push_back("KV_FAKE_RESULT=3");
  const ChildResult restart = RunChild(KV_LAUNCHER_PLAY_HOST, {"g.sfc"}, env);
  EXPECT_NE(restart.out.find("result=3 identical=0 volume=42 out=g.sfc relaunch=/opt/new/game"), std::string::npos)
      << restart.out;
  env = XEnv();
  env.push_back("KV_FAKE_RESULT=2");
  const ChildResult quit = RunChild(KV_LAUNCHER_PLAY_HOST, {"g.sfc"}, env);
  EXPECT_NE(quit.out.find("result=1 identical=1 volume=100 out=(untouched)"), std::string::npos) << quit.out;
}

}  // namespace
