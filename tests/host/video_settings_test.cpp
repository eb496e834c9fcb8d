/*
 * Checks the video settings from the text file to the picture on screen. One group of tests writes
 * small files, loads and saves them, and expects a refused file to give the defaults and a refused
 * save to leave the old file alone. The other works without files: settings and a window size give
 * a viewport, the viewport gives a destination rectangle, and both turn window points back into
 * canvas or guest positions. The expected numbers are worked out by hand, and many are compared
 * exactly, so a change in rounding shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <sys/stat.h>

#include "host/files/video_settings.h"
#include "temp_files.h"

namespace {

// Starts from the program's own defaults, so each test sets just the fields it is about.
KvVideoSettings Defaults() {
  KvVideoSettings s;
  KvVideoDefaults(&s);
  return s;
}

KvVideoSettings With(int32_t aspect, bool centered = false) {
  KvVideoSettings s = Defaults();
  s.aspect = aspect;
  s.centered = centered;
  return s;
}

// Window size in, canvas out: the result's width and height count canvas pixels, not window
// pixels.
KvViewport View(const KvVideoSettings &s, int w, int h) {
  KvViewport v;
  KvVideoViewport(&v, &s, w, h);
  return v;
}

// GoogleTest builds a new fixture for each test, so each has an empty folder and no file left by
// another. `path_` is made from `dir_` and must stay declared after it.
class VideoFileTest : public ::testing::Test {
 protected:
  kvtest::TempDir dir_;
  std::string path_ = dir_ / "kv-video.ini";

  bool LoadText(const std::string &text, KvVideoSettings *out) {
    kvtest::WriteText(path_, text);
    // Filled with a pattern first, so a field that the load leaves unset shows up as a wrong value
    // instead of passing by chance.
    std::memset(out, 0x77, sizeof *out);
    return KvVideoLoad(out, path_.c_str());
  }
};

// Having no file yet is a success, not an error, and every field still has to be filled in.
TEST_F(VideoFileTest, MissingFileGivesTheDefaults) {
  KvVideoSettings s;
  std::memset(&s, 0x77, sizeof s);
  EXPECT_TRUE(KvVideoLoad(&s, path_.c_str()));
  EXPECT_EQ(s.enabled, 1);
  EXPECT_EQ(s.aspect, KV_ASPECT_21_9);
  EXPECT_EQ(s.centered, 0);
  EXPECT_EQ(s.fit_scale, 0);
  EXPECT_EQ(s.fit_pixel_aspect, 0);
  EXPECT_EQ(s.map_zoom, 0);
}

// One bad value refuses the whole file. "Enabled=0" followed by "Centered=2" must come back with
// enabled at 1, so values read before the bad line may not remain in the result. The upper limit
// 16384 is itself accepted, and the section header is optional.
TEST_F(VideoFileTest, LoadIsAllOrNothing) {
  struct Case {
    const char *text;
    bool ok;
  } cases[] = {
      {"[Widescreen]\nEnabled=0\nAspect=16:9\nCentered=1\n", true},
      {"Enabled=yes\n", false},
      {"  Enabled   =   0  \n", true},
      {"enabled=yes\n", true},  // keys match exactly: an unknown key is ignored
      {"Aspect=16:9x\n", false},
      {"Aspect=fit\n", false},
      {"FitScale=1e5\n", false},
      {"FitScale=16384\n", true},
      {"MapZoom=-1\n", false},
      {"MapZoom=nan\n", false},
      {"MapZoom=inf\n", false},
      {"MapZoom=2.5\n", true},
      {"MapZoom=2.5abc\n", false},
      {"MapZoom=\n", true},  // no value: not a key/value line
      {"; comment = anything\n# more\n", true},
      {"Enabled=0\nCentered=2\n", false},
      {"FitPixelAspect=1.1666666666666667\r\n", true},
  };
  for (const Case &c : cases) {
    KvVideoSettings s;
    EXPECT_EQ(LoadText(c.text, &s), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(s.enabled, 1) << "a refused file leaves the defaults: " << c.text;
      EXPECT_EQ(s.aspect, KV_ASPECT_21_9) << c.text;
      EXPECT_EQ(s.map_zoom, 0) << c.text;
    }
  }
  // Settings that differ from the defaults show that accepted values really arrive. 2.5 is exact
  // in binary, so it can be compared with ==.
  KvVideoSettings s;
  ASSERT_TRUE(LoadText("Enabled=0\nAspect=16:9\nCentered=1\nMapZoom=2.5\n", &s));
  EXPECT_EQ(s.enabled, 0);
  EXPECT_EQ(s.aspect, KV_ASPECT_16_9);
  EXPECT_EQ(s.centered, 1);
  EXPECT_EQ(s.map_zoom, 2.5);
}

// A refused file says which key, which value and what the key accepts (the first refused
// value, when there are several); an accepted one leaves the reason alone.
TEST_F(VideoFileTest, RefusalNamesTheKeyTheValueAndWhatIsAccepted) {
  const std::string aspects = "Fit, Height, Width, 4:3, 8:7, 16:10, 16:9, 21:9 or 32:9";
  // A value is shown up to 63 characters and then "...", so 80 letters are cut. Rows with a zero
  // byte pass an explicit length, 15 and 11, because a string built from the literal alone would
  // end at that byte.
  const struct {
    std::string text, why;
  } cases[] = {
      {"Enabled=yes\n", "Enabled=yes; expected 0 or 1"},
      {"Enabled=0\nCentered=2\n", "Centered=2; expected 0 or 1"},
      {"Aspect=5:4\n", "Aspect=5:4; expected " + aspects},
      {"FitScale=1e5\nMapZoom=-1\n", "FitScale=1e5; expected a number from 0 to 16384"},
      {"FitPixelAspect=x\n", "FitPixelAspect=x; expected a number from 0 to 16384"},
      {"MapZoom=nan\n", "MapZoom=nan; expected a number from 0 to 16384"},
      {"Aspect=" + std::string(80, 'W') + "\n", "Aspect=" + std::string(63, 'W') + "...; expected " + aspects},
      {"Enabled=1\nAspect=16:9\n", "unchanged"},
      // A NUL inside a line makes it a bad line (never the value's end); bytes that are not
      // printable are shown as \xNN.
      {std::string("Enabled=1\0junk\n", 15), "the line Enabled=1\\x00junk holds a NUL byte"},
      {std::string("MapZoom=2\0\n", 11), "the line MapZoom=2\\x00 holds a NUL byte"},
      {"Aspect=\x1b]0;pwned\x07\n", "Aspect=\\x1B]0;pwned\\x07; expected " + aspects},
  };
  for (const auto &c : cases) {
    kvtest::WriteText(path_, c.text);
    KvVideoSettings s;
    // Doubles as the expected text of the accepted row: a row should load exactly when its reason
    // is still this word.
    std::string why = "unchanged";
    EXPECT_EQ(KvVideoLoad(&s, path_.c_str(), &why), c.why == "unchanged") << c.text;
    EXPECT_EQ(why, c.why) << c.text;
  }
}

// Opening a pipe for reading waits until somebody writes to it, so the kind of file has to be
// found out without a blocking open. Otherwise this test would hang instead of failing.
TEST_F(VideoFileTest, NotARegularFileFailsTheLoad) {
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  KvVideoSettings s;
  std::string why;
  EXPECT_FALSE(KvVideoLoad(&s, path_.c_str(), &why));
  EXPECT_EQ(why, "is not a regular file");
  EXPECT_EQ(s.aspect, KV_ASPECT_21_9);
}

TEST_F(VideoFileTest, SaveLoadRoundTripIsExact) {
  KvVideoSettings s = Defaults();
  s.enabled = 0;
  s.aspect = KV_ASPECT_FIT;
  s.centered = 1;
  // 1/3, 7/6 and 0.1 + 0.2 have no short decimal form. They need 17 significant digits to come
  // back as the same double, which the exact comparisons below demand.
  s.fit_scale = 1.0 / 3.0;
  s.fit_pixel_aspect = 7.0 / 6.0;
  s.map_zoom = 0.1 + 0.2;
  ASSERT_TRUE(KvVideoSave(&s, path_.c_str()));
  // Fixes the order, the key names and the digits of the file, which a load after a save could not
  // show by itself.
  EXPECT_EQ(kvtest::ReadText(path_),
            "[Widescreen]\nEnabled=0\nAspect=Fit\nCentered=1\nFitScale=0.33333333333333331\n"
            "FitPixelAspect=1.1666666666666667\nMapZoom=0.30000000000000004\n");
  KvVideoSettings back;
  ASSERT_TRUE(KvVideoLoad(&back, path_.c_str()));
  EXPECT_EQ(back.enabled, s.enabled);
  EXPECT_EQ(back.aspect, s.aspect);
  EXPECT_EQ(back.centered, s.centered);
  EXPECT_EQ(back.fit_scale, s.fit_scale);
  EXPECT_EQ(back.fit_pixel_aspect, s.fit_pixel_aspect);
  EXPECT_EQ(back.map_zoom, s.map_zoom);
}

// Saving applies the limits that loading does; otherwise the program could write a file that it
// refuses at the next start.
TEST_F(VideoFileTest, SaveRefusesWhatCouldNotBeLoadedAndKeepsTheOldFile) {
  KvVideoSettings good = Defaults();
  ASSERT_TRUE(KvVideoSave(&good, path_.c_str()));
  const std::string before = kvtest::ReadText(path_);
  KvVideoSettings bad_aspect = Defaults(), bad_zoom = Defaults(), bad_scale = Defaults();
  // One past the last valid index, since the aspects run from 0 to 8.
  bad_aspect.aspect = 9;
  bad_zoom.map_zoom = std::numeric_limits<double>::quiet_NaN();
  bad_scale.fit_scale = 1e5;
  EXPECT_FALSE(KvVideoSave(&bad_aspect, path_.c_str()));
  EXPECT_FALSE(KvVideoSave(&bad_zoom, path_.c_str()));
  EXPECT_FALSE(KvVideoSave(&bad_scale, path_.c_str()));
  EXPECT_FALSE(KvVideoSave(&good, nullptr));
  // 1020 characters plus ".tmp" and the terminating zero come to 1025 bytes.
  EXPECT_FALSE(KvVideoSave(&good, std::string(1020, 'a').c_str())) << "\"%s.tmp\" would not fit";
  // Compared after all the refused saves, so none of them may have emptied or rewritten the file.
  EXPECT_EQ(kvtest::ReadText(path_), before);

  // A flag other than 0/1 is written as 1, so the file loads again.
  KvVideoSettings two = Defaults();
  two.enabled = 2;
  ASSERT_TRUE(KvVideoSave(&two, path_.c_str()));
  KvVideoSettings back;
  EXPECT_TRUE(KvVideoLoad(&back, path_.c_str()));
  EXPECT_EQ(back.enabled, 1);
}

TEST(VideoAspect, NamesLabelsAndParsing) {
  // The position in this list is the aspect's number, so the order has to match the constants.
  const char *names[] = {"Fit", "Height", "Width", "4:3", "8:7", "16:10", "16:9", "21:9", "32:9"};
  for (int32_t i = 0; i < 9; i++) {
    int32_t idx = -1;
    EXPECT_TRUE(KvParseAspect(names[i], &idx));
    EXPECT_EQ(idx, i);
    EXPECT_STREQ(KvAspectName(i), names[i]);
  }
  // A number outside the list falls back to the first entry, in the name as well as in the label.
  EXPECT_STREQ(KvAspectName(9), "Fit");
  EXPECT_STREQ(KvAspectLabel(4), "8:7 (square pixels)");
  EXPECT_STREQ(KvAspectLabel(42), "Fit to window");
  // A value no aspect has, which must survive three refusals: wrong case, a trailing space and a
  // null text.
  int32_t idx = 77;
  EXPECT_FALSE(KvParseAspect("fit", &idx));
  EXPECT_FALSE(KvParseAspect("16:9 ", &idx));
  EXPECT_FALSE(KvParseAspect(nullptr, &idx));
  EXPECT_EQ(idx, 77);
  EXPECT_FALSE(KvParseAspect("Fit", nullptr));
}

// A wide canvas keeps 224 lines and takes its width from the ratio and the pixel aspect, rounded
// up to an even number: 224 x 16/9 / (7/6) = 341.3 gives 342. Centring puts the 256-wide core view
// at (342 - 256) / 2 = 43. A tall window in Fit keeps 256 across and grows downwards: 256 x 7/6 x
// 1200/800 = 448 lines, with the core view at (448 - 224) / 2 = 112.
TEST(VideoGeometry, CanvasForEveryAspect) {
  struct Case {
    int32_t aspect;
    bool centered;
    int w, h;  // window
    int cw, ch, cx, cy;
    double pixel_aspect;
  } cases[] = {
      {KV_ASPECT_4_3, false, 1280, 720, 256, 224, 0, 0, 7.0 / 6.0},
      {KV_ASPECT_8_7, false, 1280, 720, 256, 224, 0, 0, 1.0},
      {KV_ASPECT_16_10, false, 1280, 720, 308, 224, 0, 0, 7.0 / 6.0},
      {KV_ASPECT_16_9, false, 1280, 720, 342, 224, 0, 0, 7.0 / 6.0},
      {KV_ASPECT_16_9, true, 1280, 720, 342, 224, 43, 0, 7.0 / 6.0},
      {KV_ASPECT_21_9, false, 640, 480, 448, 224, 0, 0, 7.0 / 6.0},
      {KV_ASPECT_32_9, true, 640, 480, 684, 224, 214, 0, 7.0 / 6.0},
      {KV_ASPECT_FIT, false, 1280, 720, 342, 224, 0, 0, 7.0 / 6.0},
      {KV_ASPECT_FIT, true, 800, 1200, 256, 448, 0, 112, 7.0 / 6.0},
      {KV_ASPECT_FIT, false, 0, 720, 256, 224, 0, 0, 7.0 / 6.0},  // no window: 4:3
      {KV_ASPECT_HEIGHT, false, 800, 1200, 256, 224, 0, 0, 7.0 / 6.0},
      {KV_ASPECT_HEIGHT, false, 1280, 720, 342, 224, 0, 0, 7.0 / 6.0},
      {KV_ASPECT_WIDTH, false, 800, 1200, 256, 448, 0, 0, 7.0 / 6.0},
      {KV_ASPECT_WIDTH, false, 1280, 720, 256, 224, 0, 0, 7.0 / 6.0},
      {KV_ASPECT_FIT, false, 100000, 100, 4096, 224, 0, 0, 7.0 / 6.0},  // capped at 4096
  };
  for (const Case &c : cases) {
    KvViewport v = View(With(c.aspect, c.centered), c.w, c.h);
    SCOPED_TRACE(std::string(KvAspectName(c.aspect)) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(v.width, c.cw);
    EXPECT_EQ(v.height, c.ch);
    EXPECT_EQ(v.x, c.cx);
    EXPECT_EQ(v.y, c.cy);
    EXPECT_EQ(v.pixel_aspect, c.pixel_aspect);
    // 0 means that no scale is fixed and the picture fills the window as far as it can.
    EXPECT_EQ(v.scale, 0);
  }
  // Switched off, the setting gives the plain 256 x 224 view, whatever aspect and centring are
  // stored.
  KvVideoSettings off = With(KV_ASPECT_32_9, true);
  off.enabled = 0;
  KvViewport v = View(off, 1280, 720);
  EXPECT_EQ(v.width, 256);
  EXPECT_EQ(v.height, 224);
  EXPECT_EQ(v.x, 0);
}

TEST(VideoGeometry, CapturedFitScaleKeepsTheCanvasAndItsScale) {
  KvVideoSettings s = With(KV_ASPECT_16_9);
  KvViewport v = View(s, 1280, 720);
  // The canvas is 342 x 7/6 = 399 wide on screen. The width limits it, as 1280 / 399 = 3.208 is
  // less than 720 / 224 = 3.214, and the height becomes 718.6, rounded to 719. The scale kept is
  // that whole-pixel height over 224, about 3.210.
  KvVideoCaptureScale(&s, 1280, 720, v);
  EXPECT_DOUBLE_EQ(s.fit_scale, 719.0 / 224.0);  // 1280 x 719 in the window
  EXPECT_EQ(s.fit_pixel_aspect, 7.0 / 6.0);

  s.aspect = KV_ASPECT_FIT;
  KvViewport fit = View(s, 1920, 1080);  // a bigger window shows more canvas at the same scale
  EXPECT_EQ(fit.scale, s.fit_scale);
  EXPECT_EQ(fit.height, 336);  // floor-even(1080 / 3.214...) = 336
  EXPECT_EQ(fit.width, 512);   // floor-even(1920 / (7/6 x 3.214...)) = 512
  KvVideoRect r = KvVideoDestination(1920, 1080, fit);
  // 336 lines at 719/224 make exactly 1078.5 pixels, so one pixel either way is allowed for the
  // rounding.
  EXPECT_NEAR(r.h, 1079, 1);

  // A fixed scale that fits both ways is captured as it is.
  KvVideoSettings again = s;
  KvVideoCaptureScale(&again, 1920, 1080, fit);
  EXPECT_EQ(again.fit_scale, s.fit_scale);
}

// The scale is the smaller of the two that fit, and the rest of the window is split evenly. At
// 1280 x 720 the height decides: 720 / 224 makes 960 wide, with (1280 - 960) / 2 = 160 to the
// left. At 600 x 1000 the width decides: 450 high, with 275 above. An empty or negative window
// gives an all-zero rectangle.
TEST(VideoGeometry, Destination) {
  KvViewport core{256, 224, 0, 0, 7.0 / 6.0, 0};
  struct Case {
    KvViewport v;
    int W, H;
    KvVideoRect want;
  } cases[] = {
      // free: 256 x 7/6 = 298.67 wide per 224 high
      {core, 1280, 720, {160, 0, 960, 720}},
      {core, 600, 1000, {0, 275, 600, 450}},
      // fixed scale 2: 597 x 448, centred
      {{256, 224, 0, 0, 7.0 / 6.0, 2.0}, 1280, 720, {341, 136, 597, 448}},
      // fixed scale larger than the window allows: limited by the window
      {{256, 224, 0, 0, 1.0, 10.0}, 512, 1000, {0, 276, 512, 448}},
      {core, 0, 720, {0, 0, 0, 0}},
      {core, 1280, -1, {0, 0, 0, 0}},
      {core, 1, 1, {0, 0, 1, 1}},
  };
  for (const Case &c : cases) {
    KvVideoRect r = KvVideoDestination(c.W, c.H, c.v);
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
    EXPECT_EQ(r.x, c.want.x);
    EXPECT_EQ(r.y, c.want.y);
    EXPECT_EQ(r.w, c.want.w);
    EXPECT_EQ(r.h, c.want.h);
  }
}

TEST(VideoGeometry, Zoom) {
  KvViewport v{342, 224, 0, 0, 7.0 / 6.0, 0};
  KvVideoSettings s = Defaults();
  // A stored zoom of 0 counts as 1, so the first step by 1.25 gives 1.25 and not 0.
  EXPECT_TRUE(KvVideoZoom(&s, 1280, 720, 1.25, v));
  EXPECT_EQ(s.map_zoom, 1.25);
  s.map_zoom = 4;
  // 4 is the upper limit. A step that changes nothing returns false.
  EXPECT_FALSE(KvVideoZoom(&s, 1280, 720, 1.25, v));
  EXPECT_EQ(s.map_zoom, 4);
  s.map_zoom = 0.01;
  // 0.01 x 0.001 would be 0.00001, so the result is raised to the least zoom for a 342-wide
  // canvas, about 0.0052. The value did change, hence true.
  EXPECT_TRUE(KvVideoZoom(&s, 1280, 720, 0.001, v));
  EXPECT_EQ(s.map_zoom, 342.0 / 65536.0);
  struct Refused {
    int W, H;
    double factor;
    double pixel_aspect;
  } refused[] = {{0, 720, 2, 1}, {1280, 720, 0, 1}, {1280, 720, -2, 1},
                 {1280, 720, std::nan(""), 1}, {1280, 720, INFINITY, 1}, {1280, 720, 2, 0}};
  for (const Refused &r : refused) {
    KvVideoSettings t = Defaults();
    // A copy, so that a bad pixel aspect in one row does not carry over to the next.
    KvViewport vv = v;
    vv.pixel_aspect = r.pixel_aspect;
    EXPECT_FALSE(KvVideoZoom(&t, r.W, r.H, r.factor, vv));
    EXPECT_EQ(t.map_zoom, 0);
  }
  EXPECT_FALSE(KvVideoZoom(nullptr, 1280, 720, 2, v));
}

// A zoom far below the least one (4 / zoom no longer fits an integer below about 4e-19) is
// raised to it wherever it comes from: the file at load, KV_CITY_ZOOM on every pass.
TEST_F(VideoFileTest, TinyMapZoomIsRaisedToTheLeastZoom) {
  // A file is loaded without a canvas, so the limit uses the core width of 256. 256 / 65536 is
  // 0.00390625 exactly, which is why that row can sit right on the limit. A zoom of 0 is left
  // alone, because it stands for no zoom set.
  const double least = 256.0 / 65536.0;
  struct Case {
    const char *text;
    double zoom;
  } cases[] = {
      {"MapZoom=1e-300\n", least}, {"MapZoom=3e-19\n", least}, {"MapZoom=0.001\n", least},
      {"MapZoom=0.00390625\n", least}, {"MapZoom=0.5\n", 0.5}, {"MapZoom=0\n", 0},
  };
  for (const Case &c : cases) {
    KvVideoSettings s;
    ASSERT_TRUE(LoadText(c.text, &s)) << c.text;
    EXPECT_EQ(s.map_zoom, c.zoom) << c.text;
  }
}

TEST(VideoGeometry, CityZoomOfAPass) {
  const KvViewport v{448, 224, 96, 0, 7.0 / 6.0, 0};
  // Here the canvas is known, so its width of 448 sets the limit, about 0.0068 and higher than the
  // one used at load.
  const double least = 448.0 / 65536.0;
  // The override counts if it is a number above 0; an empty, unreadable, zero or negative text
  // falls back to the setting. The limit is applied after that choice, so 0.001 with the override
  // "nan" is raised as well.
  struct Case {
    double map_zoom;
    const char *override_text;
    double zoom;
  } cases[] = {
      {0, nullptr, 1},        {2.5, nullptr, 2.5},    {2.5, "", 2.5},       {2.5, "0.5", 0.5},
      {2.5, "banana", 2.5},   {2.5, "-1", 2.5},       {2.5, "0", 2.5},      {2.5, "1e-300", least},
      {1e-300, nullptr, least}, {0.001, "nan", least}, {0, "4e-19", least},
  };
  for (const Case &c : cases) {
    KvVideoSettings s = Defaults();
    s.map_zoom = c.map_zoom;
    EXPECT_EQ(KvVideoCityZoom(&s, c.override_text, v), c.zoom)
        << c.map_zoom << " " << (c.override_text ? c.override_text : "(none)");
  }
  EXPECT_EQ(KvVideoCityZoom(nullptr, nullptr, v), 1);
}

// A point goes from window to output, then to canvas, then to the core view. Window x 93 is output
// 186, (186 - 100) / 2 = 43 on the canvas, and 43 - 43 = 0 in the core view. At x 49.5 the canvas
// position is -0.5, which floor takes to -1 and so to -44; cutting towards zero would give -43.
TEST(VideoGeometry, WindowToGuest) {
  // 16:9 canvas, core view centred at x 43, placed at (100, 50) size 684 x 448 in an
  // output twice the window's size.
  KvViewport v{342, 224, 43, 0, 7.0 / 6.0, 0};
  KvVideoRect rect{100, 50, 684, 448};
  struct Case {
    double x, y;  // window point (output = 2 x window)
    bool inside;
    int gx, gy;
  } cases[] = {
      {50 + 43, 25, true, 0, 0},       // left edge of the core view
      {50 + 42, 25, false, -1, 0},     // left of the core view: negative x
      {49.5, 25, false, -44, 0},       // floor, not truncation toward zero
      {50 + 43 + 255.5, 25, true, 255, 0},
      {50 + 43 + 256, 25 + 223.5, false, 256, 223},
      {50 + 100, 25 + 224, false, 57, 224},
      {0, 0, false, -93, -25},
  };
  for (const Case &c : cases) {
    // The position is written for points outside the core view too, so 999 may not remain in any
    // row.
    int gx = 999, gy = 999;
    bool inside = KvVideoWindowToGuest(rect, 640, 360, 1280, 720, c.x, c.y, v, &gx, &gy);
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(inside, c.inside);
    EXPECT_EQ(gx, c.gx);
    EXPECT_EQ(gy, c.gy);
  }
  int gx = 5, gy = 5;
  EXPECT_FALSE(KvVideoWindowToGuest(rect, 0, 360, 1280, 720, 100, 100, v, &gx, &gy));
  EXPECT_FALSE(KvVideoWindowToGuest({0, 0, 0, 10}, 640, 360, 1280, 720, 100, 100, v, &gx, &gy));
  EXPECT_FALSE(KvVideoWindowToGuest(rect, 640, 360, 1280, 720, std::nan(""), 100, v, &gx, &gy));
  // Finite, but far beyond what an int can hold, and such a conversion is undefined in C++. It has
  // to be refused before the cast.
  EXPECT_FALSE(KvVideoWindowToGuest(rect, 640, 360, 1280, 720, 1e300, 100, v, &gx, &gy));
  // Takes output pixels directly, without the window scaling, and accepts null for results the
  // caller does not want. The point lies 5 guest pixels in from both edges.
  EXPECT_TRUE(KvVideoToGuest(rect, nullptr, nullptr, 186 + 10, 50 + 10, v));
}

// Left and top edges belong to the picture, right and bottom do not, so a canvas position stays
// below the canvas size. Near the far corner, 399.5 / 400 x 256 = 255.68.
TEST(VideoGeometry, WindowToCanvasEdges) {
  KvVideoRect rect{100, 50, 400, 200};
  struct Case {
    double x, y;
    bool inside;
    double cx, cy;
  } cases[] = {
      {100, 50, true, 0, 0},             // left and top edges are inside
      {500, 100, false, 0, 0},           // right edge is outside
      {499.5, 249.5, true, 255.68, 223.44},
      {300, 250, false, 0, 0},           // bottom edge is outside
      {99.99, 60, false, 0, 0},
  };
  for (const Case &c : cases) {
    double cx = -1, cy = -1;
    bool inside = KvVideoWindowToCanvas(rect, 800, 600, 800, 600, c.x, c.y, 256, 224, &cx, &cy);
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(inside, c.inside);
    // A point outside is judged by the return value alone; what happens to its position is left
    // open here.
    if (c.inside) {
      EXPECT_NEAR(cx, c.cx, 1e-9);
      EXPECT_NEAR(cy, c.cy, 1e-9);
    }
  }
  double cx, cy;
  // Window coordinates are scaled to the output first (a high-density display).
  EXPECT_TRUE(KvVideoWindowToCanvas(rect, 400, 300, 800, 600, 50, 25, 256, 224, &cx, &cy));
  EXPECT_EQ(cx, 0);
  EXPECT_FALSE(KvVideoWindowToCanvas(rect, 800, 600, 800, 600, INFINITY, 60, 256, 224, &cx, &cy));
  // A canvas without width has no position to give, so a point well inside the rectangle is
  // refused.
  EXPECT_FALSE(KvVideoWindowToCanvas(rect, 800, 600, 800, 600, 200, 60, 0, 224, &cx, &cy));
}

}  // namespace
