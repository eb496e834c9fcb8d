// The renderer takes what it reads from its callers: the beam hands the frame's PPU and work
// RAM to the line, the host hands them (and the image) to the map view and the vehicle
// tracker. No file under src/render names the machine's global `g_snes`. The check reads the
// source tree itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Every line that names the global, as "file:line", in path order.
std::vector<std::string> Mentions(const fs::path &dir) {
  static const std::regex kName(R"(\bg_snes\b)");
  std::vector<fs::path> files;
  for (const auto &entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (const fs::path &file : files) {
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); number++)
      if (std::regex_search(line, kName))
        out.push_back(fs::relative(file, dir).generic_string() + ":" + std::to_string(number));
  }
  return out;
}

TEST(RendererSources, NoFileNamesTheMachineGlobal) {
  const std::vector<std::string> found = Mentions(fs::path(KV_FIXTURE_SOURCE_DIR) / "../../src/render");
  std::string text;
  for (const std::string &f : found) text += "  " + f + "\n";
  EXPECT_TRUE(found.empty()) << found.size() << " lines name g_snes:\n" << text;
}

// The check itself, on a small tree: each case is one file and the line it holds.
TEST(RendererSources, CheckFindsTheNameAndNothingElse) {
  struct Case {
    const char *file;
    const char *line;
    bool flagged;
  };
  const Case cases[] = {
      {"a.cpp", "  const Ppu *ppu = g_snes->ppu;", true},
      {"b.h", "extern Snes *g_snes;", true},
      {"sub/c.cpp", "if (!g_snes) return;", true},
      {"shaders/d.comp", "// reads g_snes", true},
      {"e.cpp", "int g_snes_count = 0;", false},
      {"f.cpp", "Snes *my_g_snes = nullptr;", false},
      {"g.cpp", "const uint8_t *wram = host->wram;", false},
  };
  for (const Case &c : cases) {
    kvtest::TempDir dir("kv_render_sources_");
    const fs::path file = fs::path(dir.path()) / c.file;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "// a file\n" << c.line << "\n";
    const std::vector<std::string> found = Mentions(dir.path());
    ASSERT_EQ(found.size(), c.flagged ? 1u : 0u) << c.file << ": " << c.line;
    if (c.flagged) {
      EXPECT_EQ(found[0], std::string(c.file) + ":2");
    }
  }
}

}  // namespace
