/*
 * Turns the screenshots written by a launcher host into pass or fail checks, and prepares what
 * such a host needs: its environment, a ROM file and a netplay model. A picture is loaded into
 * memory first, then tested for size and colour variety, while the colour predicates judge one
 * pixel at a time for region counts. PNG output goes through an in-memory encoder, so a frame dump
 * is fully read and encoded before its target file is opened. The window environment uses the
 * display that the suite's set-up stored, so it must be built after that.
 */
#include "ui_test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_platform.h"
#include "support/fixtures.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace launcher_test {

Picture Load(const std::string &path) {
  Picture p;
  unsigned char *px = launcher_image_load_rgba(path.c_str(), &p.w, &p.h);
  // The pixels are copied before the loader's buffer is freed; a failed load leaves `rgba` empty.
  if (px) p.rgba.assign(px, px + static_cast<size_t>(p.w) * p.h * 4);
  launcher_image_free(px);
  return p;
}

void ExpectPage(const Picture &p, int w, int h, const std::string &name) {
  // These assertions return from this helper only, so the calling test goes on; a picture of the
  // wrong size is not sampled.
  ASSERT_EQ(p.w, w) << name;
  ASSERT_EQ(p.h, h) << name;
  std::vector<unsigned> seen;
  for (int y = 1; y < p.h; y += 7)
    for (int x = 0; x < p.w; x += 5) {
      const unsigned char *c = p.At(x, y);
      // Keeps the top five bits of each channel, so near-equal shades count once: (255, 128, 8)
      // gives 31, 16, 1, or key 32257.
      const unsigned key = (c[0] >> 3) << 10 | (c[1] >> 3) << 5 | (c[2] >> 3);
      if (std::find(seen.begin(), seen.end(), key) == seen.end()) seen.push_back(key);
    }
  EXPECT_GT(seen.size(), 20u) << name << " looks uniform";
}

void ExpectPage(const Picture &p, const std::string &name) { ExpectPage(p, 1100, 880, name); }

// Green must also lead the other channels, so white and grey fail while (40, 200, 90) passes.
bool IsGreen(const unsigned char *c) { return c[1] > 150 && c[1] > c[0] + 60 && c[1] > c[2] + 20; }
bool IsAmber(const unsigned char *c) { return c[0] > 180 && c[1] > 120 && c[2] < 110 && c[0] > c[2] + 90; }

std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    // Without a final newline `end` is npos and the huge count is cut to the rest of the text. The
    // break is then needed, as npos + 1 wraps to 0 and would restart the scan.
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

void SetEnv(std::vector<std::string> *env, const std::string &kv) {
  // The '=' stays in the prefix, so setting "A=1" leaves an "AB=2" entry alone.
  const std::string name = kv.substr(0, kv.find('=') + 1);
  for (std::string &e : *env)
    if (e.rfind(name, 0) == 0) {
      e = kv;
      return;
    }
  env->push_back(kv);
}

bool WriteFixtureRom(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // `i * 31` alone repeats every 256 bytes; the shifted term adds one per 512-byte block, so byte
  // 0 is 0 and byte 512 is 1.
  for (int i = 0; i < (1 << 20); ++i) std::fputc((i * 31 + (i >> 9)) & 0xFF, f);
  return std::fclose(f) == 0;
}

NetplayMemberInfo MemberInfo(int seat, const char *name) {
  NetplayMemberInfo info;
  std::memset(&info, 0, sizeof info);
  info.seat = seat;
  // A name too long for the field is cut and still terminated.
  std::snprintf(info.name, sizeof info.name, "%s", name);
  return info;
}

bool InitNetplayModel(LauncherModel *m, VantorLauncherCAppInfo *app, VantorLauncherCNetplayCallbacks *table) {
  app->netplay_enabled = 1;
  app->netplay = table;
  launcher_model_init(m, nullptr, app, nullptr);
  return m->netplay_enabled;
}

std::vector<uint8_t> EncodePng(int w, int h, const std::vector<uint8_t> &rgba) {
  int len = 0;
  unsigned char *mem = stbi_write_png_to_mem(rgba.data(), w * 4, w, h, 4, &len);
  if (!mem) return {};
  std::vector<uint8_t> out(mem, mem + len);
  STBIW_FREE(mem);
  return out;
}

bool PpmToPng(const std::string &ppm, const std::string &png) {
  FILE *f = std::fopen(ppm.c_str(), "rb");
  if (!f) return false;
  int w = 0, h = 0, maxval = 0;
  // The fgetc consumes the single whitespace byte after maxval, which %d leaves unread; otherwise
  // every pixel would be off by one byte. The size limit caps the buffer at 256 MiB.
  const bool header = std::fscanf(f, "P6 %d %d %d", &w, &h, &maxval) == 3 && std::fgetc(f) != EOF && w > 0 &&
                      h > 0 && w <= 8192 && h <= 8192 && maxval == 255;
  std::vector<uint8_t> rgba(header ? static_cast<size_t>(w) * h * 4 : 0);
  bool ok = header;
  for (size_t i = 0; ok && i < rgba.size(); i += 4) {
    // Three file bytes fill each four-byte pixel and alpha is set opaque; a short file ends the
    // loop and no PNG is written.
    ok = std::fread(&rgba[i], 1, 3, f) == 3;
    rgba[i + 3] = 255;
  }
  std::fclose(f);
  if (!ok) return false;
  const std::vector<uint8_t> bytes = EncodePng(w, h, rgba);
  FILE *out = bytes.empty() ? nullptr : std::fopen(png.c_str(), "wb");
  if (!out) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // fclose comes first so that the file is closed even after a short write.
  return std::fclose(out) == 0 && written;
}

std::vector<std::string> XvfbTest::WindowEnv(const std::string &script, const std::vector<std::string> &extra) {
  std::vector<std::string> env = {"DISPLAY=" + s_display,
                                  "SDL_VIDEO_DRIVER=x11",
                                  "SDL_AUDIO_DRIVER=dummy",
                                  "ASAN_OPTIONS=detect_leaks=0",
                                  "LIBGL_ALWAYS_SOFTWARE=1",
                                  "LNG_FORCE_USABLE_BOUNDS=1920x1080",
                                  "DBUS_SESSION_BUS_ADDRESS=",
                                  "PATH=/nonexistent",
                                  "LNG_SCRIPT=" + script};
  // Extras are appended without replacing entries of the same name; SetEnv does that.
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::string XvfbTest::Shot(const std::string &name) { return kvtest::OutputDir() + "/" + name; }

}  // namespace launcher_test
