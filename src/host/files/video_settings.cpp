// The video settings: the aspect table, load and save of "kv-video.ini", and the view geometry
// (viewport, destination, captured scale, city zoom, window points to canvas points).
#include "host/files/video_settings.h"

#include "base/printable.h"

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/files/atomic_file.h"
#include "host/files/ini.h"

namespace {

// The name is what the settings file holds and what KvParseAspect matches; the label is the longer
// text.
struct AspectInfo {
  const char *name;
  const char *label;
  double ratio;  // 0 for the aspects that follow the window
};

// The entries stand in the order of KvAspect, whose values index this table. Changing a name makes
// files that hold the old one fail to load.
constexpr AspectInfo kAspects[KV_ASPECT_COUNT] = {
    {"Fit", "Fit to window", 0},          {"Height", "Fit height", 0},  {"Width", "Fit width", 0},
    {"4:3", "4:3", 4.0 / 3.0},            {"8:7", "8:7 (square pixels)", 8.0 / 7.0},
    {"16:10", "16:10", 16.0 / 10.0},      {"16:9", "16:9", 16.0 / 9.0}, {"21:9", "21:9", 21.0 / 9.0},
    {"32:9", "32:9", 32.0 / 9.0},
};

// With this pixel shape the 256 x 224 core view is 4:3: 256 * 7 / 6 is 298.67, and that over 224
// is 1.333.
constexpr double kDefaultPixelAspect = 7.0 / 6.0;
constexpr double kEpsilon = 0.000000001;
// KvVideoLoad and KvVideoSave both apply this limit through number_ok, so a saved number is within
// what a load accepts.
constexpr double kMaxNumber = 16384.0;
constexpr size_t kMaxToken = 63;

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The line pattern " KEY = VALUE": key up to 63 characters without '=', space or tab;
// value the following run of non-space characters. False when the line has no such
// pair. A value longer than 63 characters is returned whole (the caller refuses it).
bool split_line(std::string_view line, std::string_view *key, std::string_view *value) {
  size_t i = 0, n = line.size();
  while (i < n && is_space(line[i])) i++;
  size_t k0 = i;
  while (i < n && line[i] != '=' && line[i] != ' ' && line[i] != '\t') i++;
  if (i == k0 || i - k0 > kMaxToken) return false;
  *key = line.substr(k0, i - k0);
  while (i < n && is_space(line[i])) i++;
  if (i >= n || line[i] != '=') return false;
  i++;
  while (i < n && is_space(line[i])) i++;
  // The value ends at the first space, so "Aspect = 4:3 wide" gives "4:3" and the rest is ignored.
  size_t v0 = i;
  while (i < n && !is_space(line[i])) i++;
  if (i == v0) return false;
  *value = line.substr(v0, i - v0);
  return true;
}

bool number_ok(double v) { return std::isfinite(v) && v >= 0 && v <= kMaxNumber; }

bool parse_number(std::string_view value, double *out) {
  double v;
  if (value.size() > kMaxToken || !KvIniParseDouble(value, &v) || !number_ok(v)) return false;
  *out = v;
  return true;
}

// 2 x ceil(v / 2 - eps) (or floor(v / 2 + eps)), 4096 above 4096, at least minimum.
int32_t even_size(double v, int32_t minimum, bool ceiling) {
  // NaN fails every comparison and would reach the cast below, so it is taken out first. The upper
  // limit also comes before the cast, which keeps huge values and infinity out of int32_t.
  if (std::isnan(v)) return minimum;
  if (v > 4096.0) return 4096;
  // The epsilon absorbs rounding noise. 21:9 needs a width of 448; a result a hair above it would
  // otherwise round up to 450.
  double half = ceiling ? std::ceil(v / 2.0 - kEpsilon) : std::floor(v / 2.0 + kEpsilon);
  double r = 2.0 * half;
  return r < minimum ? minimum : static_cast<int32_t>(r);
}

// placed_size divides by these values, so its callers test them here first.
bool viewport_usable(const KvViewport &v) {
  return v.width > 0 && v.height > 0 && std::isfinite(v.pixel_aspect) && v.pixel_aspect > 0;
}

// Height in pixels of the canvas placed in the window (at least 1), and its width.
void placed_size(int W, int H, const KvViewport &v, int *out_w, int *out_h) {
  // The width is counted in units of the pixel height, so cw / ch is the shape as seen on the
  // screen.
  double cw = v.width * v.pixel_aspect, ch = v.height;
  double w, h;
  if (v.scale > 0 && std::isfinite(v.scale)) {
    // A fixed scale is an upper limit: in a window too small for it the canvas shrinks to fit.
    double f = std::fmin(std::fmin(W / cw, H / ch), v.scale);
    w = std::floor(f * cw + 0.5);
    h = std::floor(f * ch + 0.5);
  } else {
    w = W;
    // Fills the width first and turns to the full height only if that is too tall. A 448 x 224
    // canvas with 7:6 pixels in a 1920 x 1080 window becomes 1920 x 823.
    h = std::floor(W / (cw / ch) + 0.5);
    if (h > H) {
      h = H;
      w = std::floor(H * cw / ch + 0.5);
    }
  }
  *out_w = w < 1 ? 1 : w > W ? W : static_cast<int>(w);
  *out_h = h < 1 ? 1 : h > H ? H : static_cast<int>(h);
}

// Turns a real coordinate into an int without overflow (the result only has to be
// outside 0..255 for points far outside the picture).
}  // namespace

// A zero in the three numbers means not set: KvVideoViewport then derives the canvas from the
// aspect, and the map zoom counts as 1.
void KvVideoDefaults(KvVideoSettings *s) {
  if (!s) return;
  s->enabled = 1;
  s->aspect = KV_ASPECT_21_9;
  s->centered = 0;
  s->fit_scale = 0;
  s->fit_pixel_aspect = 0;
  s->map_zoom = 0;
}

const char *KvAspectName(int32_t index) {
  return kAspects[index >= 0 && index < KV_ASPECT_COUNT ? index : 0].name;
}

const char *KvAspectLabel(int32_t index) {
  return kAspects[index >= 0 && index < KV_ASPECT_COUNT ? index : 0].label;
}

bool KvParseAspect(const char *text, int32_t *index_out) {
  if (!text || !index_out) return false;
  for (int32_t i = 0; i < KV_ASPECT_COUNT; i++) {
    if (std::strcmp(text, kAspects[i].name) == 0) {
      *index_out = i;
      return true;
    }
  }
  return false;
}

// The defaults go in first, and a null path then fails without an error text. If a key occurs
// twice, the later line wins.
bool KvVideoLoad(KvVideoSettings *settings, const char *path, std::string *error, bool *unreadable) {
  if (unreadable) *unreadable = false;
  if (!settings) return false;
  KvVideoDefaults(settings);
  if (!path) return false;
  std::vector<uint8_t> bytes;
  KvReadStatus st = KvReadFileBounded(path, kKvIniMaxBytes, &bytes);
  if (st == KvReadStatus::Missing) return true;
  if (st != KvReadStatus::Ok) {
    if (error) *error = KvReadStatusText(st);
    if (unreadable) *unreadable = true;
    return false;
  }

  // Values are collected here and stored only at the end, so a refused line cannot leave the
  // earlier ones half applied.
  KvVideoSettings copy = *settings;
  bool ok = true;
  static constexpr const char *kNumberText = "a number from 0 to 16384";
  // The first refused value, with what its key accepts.
  auto refuse = [&](std::string_view key, std::string_view value, const char *accepts) {
    // ok is still true only for the first problem, so later ones do not replace its message.
    if (ok && error) {
      *error = KvPrintable(key) + "=" + KvPrintable(value, kMaxToken) + "; expected " + accepts;
    }
    ok = false;
  };
  std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  // A line holding a NUL byte fails the load like a refused value.
  auto bad_line = [&](std::string_view line) {
    if (ok && error) *error = "the line " + KvPrintable(line, kMaxToken) + " holds a NUL byte";
    ok = false;
  };
  KvIniForEachLine(text, text.size(), [&](std::string_view line) {
    std::string_view key, value;
    // Lines without a pair, such as "[Widescreen]", are skipped, and so are unknown keys. The
    // section a key stands in plays no part.
    if (!split_line(line, &key, &value)) return;
    if (key == "Aspect") {
      // The view has no NUL behind it, and KvParseAspect compares C strings.
      std::string name(value);
      if (value.size() > kMaxToken || !KvParseAspect(name.c_str(), &copy.aspect))
        refuse(key, value, "Fit, Height, Width, 4:3, 8:7, 16:10, 16:9, 21:9 or 32:9");
    } else if (key == "Enabled" || key == "Centered") {
      uint8_t *field = key == "Enabled" ? &copy.enabled : &copy.centered;
      if (value == "0" || value == "1")
        *field = value == "1" ? 1 : 0;
      else
        refuse(key, value, "0 or 1");
    } else if (key == "FitScale") {
      if (!parse_number(value, &copy.fit_scale)) refuse(key, value, kNumberText);
    } else if (key == "FitPixelAspect") {
      if (!parse_number(value, &copy.fit_pixel_aspect)) refuse(key, value, kNumberText);
    } else if (key == "MapZoom") {
      if (!parse_number(value, &copy.map_zoom)) refuse(key, value, kNumberText);
    }
  }, bad_line);
  if (!ok) return false;
  // For 256 x 224 this is 256 / 65536, about 0.0039. A zoom of 0 is left alone because it means
  // not set.
  const double least = KvVideoZoomFloor(KvViewport{256, 224, 0, 0, kDefaultPixelAspect, 0});
  if (copy.map_zoom > 0 && copy.map_zoom < least) copy.map_zoom = least;
  *settings = copy;
  return true;
}

bool KvVideoSave(const KvVideoSettings *s, const char *path, std::string *why) {
  auto fail = [&](const char *text) {
    if (why) *why = text;
    return false;
  };
  if (!s || !path || !*path) return fail("no file named");
  // Tested before the aspect indexes kAspects below.
  if (s->aspect < 0 || s->aspect >= KV_ASPECT_COUNT) return fail("the aspect is not one of the nine");
  if (std::strlen(path) + 4 > 1023) return fail("the path is longer than 1,019 characters");
  // Never write a file that the loader would refuse (start-up would then stop).
  if (!number_ok(s->fit_scale) || !number_ok(s->fit_pixel_aspect) || !number_ok(s->map_zoom))
    return fail("a fit or zoom number is outside what the file may hold");
  char a[40], b[40], c[40];
  // The key names must match those that KvVideoLoad compares; it would skip a renamed one without
  // an error.
  std::string text = "[Widescreen]\nEnabled=";
  text += s->enabled ? "1" : "0";
  text += "\nAspect=";
  text += kAspects[s->aspect].name;
  text += "\nCentered=";
  text += s->centered ? "1" : "0";
  text += "\nFitScale=";
  text += KvIniFormatDouble(s->fit_scale, a);
  text += "\nFitPixelAspect=";
  text += KvIniFormatDouble(s->fit_pixel_aspect, b);
  text += "\nMapZoom=";
  text += KvIniFormatDouble(s->map_zoom, c);
  text += "\n";
  return KvWriteFileAtomic(path, text, why);
}

void KvVideoViewport(KvViewport *out, const KvVideoSettings *s, int W, int H) {
  if (!out) return;
  *out = KvViewport{256, 224, 0, 0, kDefaultPixelAspect, 0};
  if (!s || !s->enabled) return;
  int32_t aspect = s->aspect >= 0 && s->aspect < KV_ASPECT_COUNT ? s->aspect : KV_ASPECT_FIT;
  // A captured scale applies only to Fit and only when both numbers are set; otherwise Fit takes
  // its shape from the window.
  if (aspect == KV_ASPECT_FIT && s->fit_scale > 0 && s->fit_pixel_aspect > 0 && std::isfinite(s->fit_scale) &&
      std::isfinite(s->fit_pixel_aspect)) {
    out->pixel_aspect = s->fit_pixel_aspect;
    out->scale = s->fit_scale;
    // Rounded down, so that the canvas at this scale does not outgrow the window unless the
    // minimum applies. 1920 x 1080 at scale 3 with 7:6 pixels gives 548 x 360.
    out->width = even_size(W / (s->fit_pixel_aspect * s->fit_scale), 256, false);
    out->height = even_size(H / s->fit_scale, 224, false);
  } else {
    double d = kAspects[aspect].ratio;
    // Aspects without a ratio of their own take the window's, or 4:3 when the window has no area.
    if (d == 0) d = (W > 0 && H > 0) ? static_cast<double>(W) / H : 4.0 / 3.0;
    double p = kDefaultPixelAspect;
    if (aspect == KV_ASPECT_8_7) {
      p = 1.0;
      out->pixel_aspect = 1.0;
    }
    // The core view is extended in one direction and the minimum holds the other. 16:9 asks for
    // 341.33 x 168 and gets 342 x 224. Height and Width pin their own side, so only the other one
    // can grow.
    out->width = aspect == KV_ASPECT_WIDTH ? 256 : even_size(224.0 * d / p, 256, true);
    out->height = aspect == KV_ASPECT_HEIGHT ? 224 : even_size(256.0 * p / d, 224, true);
  }
  if (s->centered) {
    // The offset of the core view within the canvas: a width of 342 gives x = 43.
    out->x = (out->width - 256) / 2;
    out->y = (out->height - 224) / 2;
  }
}

KvVideoRect KvVideoDestination(int W, int H, KvViewport v) {
  if (W <= 0 || H <= 0 || !viewport_usable(v)) return KvVideoRect{0, 0, 0, 0};
  int w, h;
  placed_size(W, H, v, &w, &h);
  // When the space left over is odd, the extra pixel falls on the right or at the bottom.
  return KvVideoRect{(W - w) / 2, (H - h) / 2, w, h};
}

void KvVideoCaptureScale(KvVideoSettings *s, int W, int H, KvViewport v) {
  if (!s || W <= 0 || H <= 0 || !viewport_usable(v)) return;
  int w, h;
  placed_size(W, H, v, &w, &h);
  double cw = v.width * v.pixel_aspect, ch = v.height;
  // When the window has room for the fixed scale, that number is stored as it is. Deriving it from
  // the rounded height would let it drift with each capture.
  if (v.scale > 0 && std::isfinite(v.scale) && W / cw >= v.scale - kEpsilon && H / ch >= v.scale - kEpsilon)
    s->fit_scale = v.scale;
  else
    s->fit_scale = static_cast<double>(h) / v.height;
  s->fit_pixel_aspect = v.pixel_aspect;
}

// The window size only has to be positive; it does not affect the zoom.
bool KvVideoZoom(KvVideoSettings *s, int W, int H, double factor, KvViewport v) {
  if (!s || W <= 0 || H <= 0 || !std::isfinite(factor) || factor <= 0) return false;
  if (!std::isfinite(v.pixel_aspect) || v.pixel_aspect <= 0) return false;
  double current = s->map_zoom > 0 && std::isfinite(s->map_zoom) ? s->map_zoom : 1.0;
  double zoom = factor * current;
  if (zoom > 4.0) zoom = 4.0;
  const double lowest = KvVideoZoomFloor(v);
  if (zoom < lowest) zoom = lowest;
  // At a limit nothing changes: a zoom of 4 times 1.1 is cut back to 4, and the result is false.
  if (std::fabs(zoom - current) <= kEpsilon) return false;
  s->map_zoom = zoom;
  return true;
}

double KvVideoZoomFloor(KvViewport v) { return std::fmax(v.width, v.height) / 65536.0; }

// The override is not held to the upper limit of 4 that KvVideoZoom applies; only the floor limits
// it. A text that is not a positive number leaves the stored zoom in force.
double KvVideoCityZoom(const KvVideoSettings *s, const char *override_text, KvViewport v) {
  double zoom = s && s->map_zoom > 0 && std::isfinite(s->map_zoom) ? s->map_zoom : 1.0;
  double o = 0;
  if (override_text && *override_text && KvIniParseDouble(override_text, &o) && std::isfinite(o) && o > 0) zoom = o;
  return std::fmax(zoom, KvVideoZoomFloor(v));
}

bool KvVideoWindowToCanvas(KvVideoRect rect, int window_width, int window_height, int output_width,
                           int output_height, double x, double y, int canvas_width, int canvas_height,
                           double *x_out, double *y_out) {
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  if (window_width <= 0 || window_height <= 0 || output_width <= 0 || output_height <= 0 || rect.w <= 0 ||
      rect.h <= 0 || canvas_width <= 0 || canvas_height <= 0)
    return false;
  // Window points and output pixels can differ in size, and rect is in output pixels. In a 960 x
  // 540 window with 1920 x 1080 output, the point (480, 270) becomes (960, 540).
  double px = x * output_width / window_width, py = y * output_height / window_height;
  // The edge is summed as a double, so a large rect cannot overflow int.
  if (px < rect.x || px >= static_cast<double>(rect.x) + rect.w || py < rect.y ||
      py >= static_cast<double>(rect.y) + rect.h)
    return false;
  // For the rectangle (0, 128, 1920, 823) and a 448 x 224 canvas, the pixel (960, 540) maps to x =
  // 224 and y of about 112.1.
  if (x_out) *x_out = canvas_width * (px - rect.x) / rect.w;
  if (y_out) *y_out = canvas_height * (py - rect.y) / rect.h;
  return true;
}
