// The simulation's layers point down: world < stages < kernels < routing (the order written in
// src/sim/CMakeLists.txt). A file may include a sim header of its own layer or of one below;
// the stages and the kernels reach the dispatcher only through the contract header
// (sim/world/stage_contract.h). The check reads the includes of the source tree itself.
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

constexpr int kStorage = 0, kWorld = 1, kStages = 2, kKernels = 3, kRouting = 4, kTop = 5;

// The root files that lie below the world: the run's storage and the field rules, which
// include no other sim header. Every other file at the root counts as the top layer (it may
// include anything, and no layer below may include it).
constexpr const char *kBelowWorld[] = {"run_storage.h", "run_storage.cpp", "fnv.h", "field_rules.h",
                                       "field_rules.cpp"};

// The layer of a path relative to src/sim ("stages/land_stage.h", "census.cpp").
int RankOf(const std::string &relative) {
  const size_t slash = relative.find('/');
  if (slash == std::string::npos) {
    for (const char *name : kBelowWorld)
      if (relative == name) return kStorage;
    return kTop;
  }
  const std::string dir = relative.substr(0, slash);
  if (dir == "world") return kWorld;
  if (dir == "stages") return kStages;
  if (dir == "kernels" || dir == "routine_kernels") return kKernels;
  if (dir == "routing") return kRouting;
  return kTop;  // the city, the tools, the scenarios and any new sub-directory
}

// Every arrow that breaks the order, as "file:line includes header (a higher layer)", in path order.
std::vector<std::string> Violations(const fs::path &sim_dir) {
  static const std::regex kSimInclude(R"re(^\s*#\s*include\s*"sim/([^"]+)")re");
  std::vector<std::string> out;
  std::vector<fs::path> files;
  for (const auto &entry : fs::recursive_directory_iterator(sim_dir)) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path &file : files) {
    const std::string rel = fs::relative(file, sim_dir).generic_string();
    const int rank = RankOf(rel);
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); number++) {
      if (line.find("include") == std::string::npos) continue;
      std::smatch m;
      if (std::regex_search(line, m, kSimInclude) && RankOf(m[1].str()) > rank)
        out.push_back(rel + ":" + std::to_string(number) + " includes sim/" + m[1].str() + " (a higher layer)");
    }
  }
  return out;
}

TEST(SimLayers, NoFileIncludesAHigherLayer) {
  const std::vector<std::string> found = Violations(fs::path(KV_FIXTURE_SOURCE_DIR) / "../../src/sim");
  std::string text;
  for (const std::string &v : found) text += "  " + v + "\n";
  EXPECT_TRUE(found.empty()) << found.size() << " arrows point up:\n" << text;
}

// The check itself, on a small tree: each case is one file and the line it holds.
TEST(SimLayers, CheckFindsEachKindOfUpwardArrow) {
  struct Case {
    const char *file;
    const char *line;
    bool flagged;
  };
  const Case cases[] = {
      {"world/a.cpp", "#include \"sim/stages/land_stage.h\"", true},
      {"world/b.cpp", "#include \"sim/world/stage_contract.h\"", false},
      {"world/c.cpp", "#include \"sim/run_storage.h\"", false},
      {"stages/a.cpp", "#include \"sim/kernel_dispatch.h\"", true},
      {"stages/b.cpp", "  #  include \"sim/kernels/zoning.h\"", true},
      {"stages/c.cpp", "#include \"sim/routine_kernels/math_kernels.h\"", true},
      {"stages/d.cpp", "#include \"sim/world/stage_contract.h\"", false},
      {"stages/e.cpp", "#include \"sim/field_rules.h\"", false},
      {"kernels/a.cpp", "#include \"sim/stages/land_stage.h\"", false},  // a kernel calls its stages
      {"kernels/b.h", "#include \"sim/kernel_dispatch.h\"", true},
      {"kernels/c.cpp", "#include \"sim/census.h\"", true},
      {"routine_kernels/a.cpp", "#include \"sim/kernels/engine.h\"", false},
      {"routing/a.cpp", "#include \"sim/kernels/engine.h\"", false},
      {"routing/b.cpp", "#include \"sim/stages/zone_stages.h\"", false},
      {"routing/step_chain.cpp", "#include \"sim/construction.h\"", true},
      {"run_storage.cpp", "#include \"sim/world/world.h\"", true},
      {"census.cpp", "#include \"sim/kernel_dispatch.h\"", false},
      {"city/a.cpp", "#include \"sim/routing/kernel_dispatch.h\"", false},
      {"stages/f.cpp", "// #include \"sim/kernel_dispatch.h\"", false},
  };
  for (const Case &c : cases) {
    kvtest::TempDir dir("kv_sim_layers_");
    const fs::path file = fs::path(dir.path()) / c.file;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "// a file\n" << c.line << "\n";
    const std::vector<std::string> found = Violations(dir.path());
    EXPECT_EQ(found.size(), c.flagged ? 1u : 0u) << c.file << ": " << c.line;
    if (c.flagged && found.size() == 1) {
      EXPECT_EQ(found[0].rfind(std::string(c.file) + ":2 includes", 0), 0u) << found[0];
    }
  }
}

}  // namespace
