// The synthetic game run headless with the picture unit's margins (the renderer's view off in
// the video settings, KV_WIDESCREEN giving the width): the frame is wider, the game's picture
// sits in the middle and the margins get what the host's composition puts there.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/program_run.h"

namespace {

using kvtest::ProcessRun;

class WidescreenRun : public kvtest::GameDirTest {
 protected:
  ProcessRun Run(const std::string &env, const std::string &args) const {
    return kvtest::RunCommand("cd '" + dir_.string() + "' && SDL_VIDEO_DRIVER=dummy SDL_AUDIO_DRIVER=dummy KV_SRAM=0 " +
                              env + " '" + kvtest::SyntheticProgram() + "' " + args + " game.sfc 2>&1");
  }
  void VideoSettings(bool renderer_view) const {
    std::ofstream(dir_ / "video.ini") << "[Widescreen]\nEnabled=" << (renderer_view ? 1 : 0) << "\n";
  }
};

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

struct Picture {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};
Picture ReadPpm(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Picture p;
  int header = 0;
  d.push_back(0);
  if (std::sscanf(reinterpret_cast<const char *>(d.data()), "P6\n%d %d\n255\n%n", &p.w, &p.h, &header) != 2 ||
      header <= 0)
    return Picture{};
  d.pop_back();
  if (d.size() != size_t(header) + size_t(p.w) * size_t(p.h) * 3) return Picture{};
  for (size_t i = size_t(header); i + 2 < d.size(); i += 3)
    p.px.push_back(0xFF000000u | d[i] << 16 | d[i + 1] << 8 | d[i + 2]);
  return p;
}

TEST_F(WidescreenRun, PictureUnitMarginsWidenTheFrameAndShowTheBackdrop) {
  VideoSettings(false);
  const ProcessRun r =
      Run("KV_WIDESCREEN=96 KV_DUMP_AT=119 KV_DUMP_PATH=wide.ppm", "--video-config video.ini --qualify 120");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "widescreen: 96 px per side -> 448x224\n")) << r.output;
  EXPECT_TRUE(Has(r.output, "qualify: PASS frames=120 ")) << r.output;
  const Picture p = ReadPpm(dir_ / "wide.ppm");
  ASSERT_EQ(p.w, 448);
  ASSERT_EQ(p.h, 224);
  kvtest::WritePng(kvtest::OutputDir() + "/synthetic_game_wide_96.png", p.px.data(), p.w, p.h, p.w);
  // The game's layer has a 32-column map: it is clamped, the margins show the backdrop.
  const uint32_t backdrop = p.at(0, 0);
  for (int y : {0, 100, 223})
    for (int x : {0, 50, 95, 352, 400, 447}) EXPECT_EQ(p.at(x, y), backdrop) << x << "," << y;
  int in_core = 0;
  for (int x = 96; x < 352; x++) in_core += p.at(x, 20) != backdrop;
  EXPECT_GT(in_core, 200) << "the game's picture in the middle";
}

// The launcher's widescreen choice (widescreen=1 in the settings file, exported as
// KV_WIDESCREEN=96) with the renderer's view off: the picture unit's margins are filled.
TEST_F(WidescreenRun, LauncherWidescreenChoiceFillsThePictureUnitMargins) {
  VideoSettings(false);
  std::ofstream(dir_ / "kv-settings.ini") << "[Display]\nwidescreen=1\n";
  std::filesystem::create_directory(dir_ / "dumps");
  // The settings are applied by a normal run (not by --qualify): the main loop with the
  // dummy video driver, ended at frame 120, dumping every 60th frame.
  const ProcessRun r = Run("KV_PERF_EXIT_AT=120 KV_DUMP_DIR=dumps KV_DUMP_INTERVAL=60", "--video-config video.ini");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "settings: widescreen=1 ")) << r.output;
  EXPECT_TRUE(Has(r.output, "widescreen: 96 px per side -> 448x224\n")) << r.output;
  std::filesystem::path last;
  for (const auto &e : std::filesystem::directory_iterator(dir_ / "dumps"))
    if (last.empty() || e.path() > last) last = e.path();
  ASSERT_FALSE(last.empty()) << "no frame dump\n" << r.output;
  const Picture p = ReadPpm(last);
  ASSERT_EQ(p.w, 448) << last;
  kvtest::WritePng(kvtest::OutputDir() + "/synthetic_game_launcher_wide.png", p.px.data(), p.w, p.h, p.w);
  // Every margin pixel is the game's backdrop colour, the colour of the picture's top left
  // corner, which the game paints with its backdrop.
  const uint32_t backdrop = p.at(0, 0);
  size_t margin = 0, filled = 0;
  for (int y = 0; y < 224; y++)
    for (int x = 0; x < 448; x++)
      if (x < 96 || x >= 352) margin++, filled += p.at(x, y) == backdrop;
  EXPECT_EQ(filled, margin);
}

// The renderer's view at 16:9: the canvas is wider than the game's picture and the renderer
// fills the margins from the picture (its flat edges here), not with black.
TEST_F(WidescreenRun, RendererViewFillsItsMarginsAtSixteenByNine) {
  VideoSettings(true);
  const ProcessRun r =
      Run("KV_DUMP_AT=119 KV_DUMP_PATH=view.ppm", "--video-config video.ini --aspect 16:9 --qualify 120");
  ASSERT_EQ(r.status, 0) << r.output;
  const Picture p = ReadPpm(dir_ / "view.ppm");
  ASSERT_GT(p.w, 256) << r.output;
  ASSERT_GE(p.h, 224);
  kvtest::WritePng(kvtest::OutputDir() + "/synthetic_game_renderer_16x9.png", p.px.data(), p.w, p.h, p.w);
  const int core_x = (p.w - 256) / 2, core_y = (p.h - 224) / 2;
  size_t margin = 0, black = 0;
  for (int y = 0; y < p.h; y++)
    for (int x = 0; x < p.w; x++)
      if (x < core_x || x >= core_x + 256 || y < core_y || y >= core_y + 224)
        margin++, black += (p.at(x, y) & 0xFFFFFF) == 0;
  ASSERT_GT(margin, 0u);
  EXPECT_EQ(black, 0u) << "of " << margin << " margin pixels";
}

TEST_F(WidescreenRun, RendererViewTakesOverFromThePictureUnitMargins) {
  VideoSettings(true);
  const ProcessRun r = Run("KV_WIDESCREEN=96", "--video-config video.ini --qualify 10");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "margin_columns=0 ")) << r.output;
  EXPECT_FALSE(Has(r.output, "widescreen: 96 px per side")) << r.output;
}

}  // namespace
