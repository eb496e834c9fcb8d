// The layer tests' common part (layer_check.h).
#include "support/layer_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "support/scratch_dir.h"

namespace kvtest {

namespace fs = std::filesystem;

std::vector<std::string> LayerViolations(const fs::path &dir, const LayerRule &rule) {
  std::vector<std::string> out;
  std::vector<fs::path> files;
  for (const auto &entry : fs::recursive_directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path &file : files) {
    const std::string relative = fs::relative(file, dir).generic_string();
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); number++)
      if (line.find("include") != std::string::npos) rule(relative, number, line, out);
  }
  return out;
}

void ExpectNoLayerViolations(const std::vector<std::string> &found) {
  std::string text;
  for (const std::string &v : found) text += "  " + v + "\n";
  EXPECT_TRUE(found.empty()) << found.size() << " arrows point up:\n" << text;
}

void ExpectLayerCases(const std::vector<LayerCase> &cases, const LayerRule &rule) {
  for (const LayerCase &c : cases) {
    TempDir dir("kv_layers_");
    const fs::path file = fs::path(dir.path()) / c.file;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "// a file\n" << c.line << "\n";
    const std::vector<std::string> found = LayerViolations(dir.path(), rule);
    EXPECT_EQ(found.size(), c.flagged ? 1u : 0u) << c.file << ": " << c.line;
    if (c.flagged && found.size() == 1) {
      EXPECT_EQ(found[0].rfind(std::string(c.file) + ":2 includes", 0), 0u) << found[0];
    }
  }
}

}  // namespace kvtest
