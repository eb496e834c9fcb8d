// The simulation's layers point down: storage < world < stages < kernels and routine_kernels <
// routing < the city, the tools and the scenarios (the order written in src/sim/CMakeLists.txt), each a folder of
// src/sim. A file may include a sim header of its own layer or of one below; the stages and the
// kernels reach the dispatcher only through the contract header (sim/world/stage_contract.h).
// The check reads the includes of the source tree itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/layer_check.h"

namespace {

namespace fs = std::filesystem;

constexpr int kStorage = 0, kWorld = 1, kStages = 2, kKernels = 3, kRouting = 4, kTop = 5;

// The layer of a path relative to src/sim ("stages/land_stage.h", "city/census.cpp"), read
// from its folder alone. The root holds only the module that declines (sim_stubs.cpp), which
// counts as the top layer, as do the city, the tools, the scenarios and any new folder.
int RankOf(const std::string &relative) {
  const size_t slash = relative.find('/');
  if (slash == std::string::npos) return kTop;
  const std::string dir = relative.substr(0, slash);
  if (dir == "storage") return kStorage;
  if (dir == "world") return kWorld;
  if (dir == "stages") return kStages;
  if (dir == "kernels" || dir == "routine_kernels") return kKernels;
  if (dir == "routing") return kRouting;
  return kTop;  // the city, the tools, the scenarios and any new sub-directory
}

// An arrow that breaks the order, as "file:line includes header (a higher layer)".
void Rule(const std::string &rel, int number, const std::string &line, std::vector<std::string> &out) {
  static const std::regex kSimInclude(R"re(^\s*#\s*include\s*"sim/([^"]+)")re");
  std::smatch m;
  if (std::regex_search(line, m, kSimInclude) && RankOf(m[1].str()) > RankOf(rel))
    out.push_back(rel + ":" + std::to_string(number) + " includes sim/" + m[1].str() + " (a higher layer)");
}

TEST(SimLayers, NoFileIncludesAHigherLayer) {
  kvtest::ExpectNoLayerViolations(kvtest::LayerViolations(fs::path(KV_FIXTURE_SOURCE_DIR) / "../../src/sim", Rule));
}

// The check itself, on a small tree: each case is one file and the line it holds.
TEST(SimLayers, CheckFindsEachKindOfUpwardArrow) {
  kvtest::ExpectLayerCases({
      {"world/a.cpp", "#include \"sim/stages/land_stage.h\"", true},
      {"world/b.cpp", "#include \"sim/world/stage_contract.h\"", false},
      {"world/c.cpp", "#include \"sim/storage/run_storage.h\"", false},
      {"stages/a.cpp", "#include \"sim/routing/kernel_dispatch.h\"", true},
      {"stages/b.cpp", "  #  include \"sim/kernels/zoning.h\"", true},
      {"stages/c.cpp", "#include \"sim/routine_kernels/math_kernels.h\"", true},
      {"stages/d.cpp", "#include \"sim/world/stage_contract.h\"", false},
      {"stages/e.cpp", "#include \"sim/storage/field_rules.h\"", false},
      {"kernels/a.cpp", "#include \"sim/stages/land_stage.h\"", false},  // a kernel calls its stages
      {"kernels/b.h", "#include \"sim/routing/kernel_dispatch.h\"", true},
      {"kernels/c.cpp", "#include \"sim/city/census.h\"", true},
      {"routine_kernels/a.cpp", "#include \"sim/kernels/engine.h\"", false},
      {"routing/a.cpp", "#include \"sim/kernels/engine.h\"", false},
      {"routing/b.cpp", "#include \"sim/stages/zone_stages.h\"", false},
      {"routing/step_chain.cpp", "#include \"sim/tools/construction.h\"", true},
      {"storage/run_storage.cpp", "#include \"sim/world/world.h\"", true},
      {"sim_stubs.cpp", "#include \"sim/routing/kernel_dispatch.h\"", false},
      {"city/a.cpp", "#include \"sim/routing/kernel_dispatch.h\"", false},
      {"stages/f.cpp", "// #include \"sim/routing/kernel_dispatch.h\"", false},
  }, Rule);
}

}  // namespace
