// The simulation's layers point down: storage < world < stages < kernels and routine_kernels <
// routing < the city, the tools and the scenarios (the order written in src/sim/CMakeLists.txt), each a folder of
// src/sim. A file may include a sim header of its own layer or of one below; the stages and the
// kernels reach the dispatcher only through the contract header (sim/world/stage_contract.h).
// The host and the renderer include only the simulation's front door (the list in
// src/sim/CMakeLists.txt), no file under src/ includes another folder's internal header, and
// no two modules of one folder under src/ include each other (the console core's parts named).
// The checks read the includes of the source tree itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/layer_check.h"
#include "support/scratch_dir.h"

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

// ---- The front door ------------------------------------------------------------------------
//
// The host and the renderer include only the simulation's front door: the headers listed as
// KV_SIM_FRONT_DOOR in src/sim/CMakeLists.txt (paths relative to src/sim), one a use.

// The list as the CMake file gives it: the words between "set(KV_SIM_FRONT_DOOR" and ")",
// comments left out.
std::set<std::string> FrontDoor(const fs::path &cmake_file) {
  std::ifstream in(cmake_file);
  std::set<std::string> doors;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find('#'));
    if (!inside) {
      const size_t at = line.find("set(KV_SIM_FRONT_DOOR");
      if (at == std::string::npos) continue;
      inside = true;
      line = line.substr(at + std::string("set(KV_SIM_FRONT_DOOR").size());
    }
    const size_t close = line.find(')');
    std::istringstream words(line.substr(0, close));
    for (std::string word; words >> word;) doors.insert(word);
    if (close != std::string::npos) break;
  }
  return doors;
}

// A sim header outside the list, as "file:line includes sim/... (not the front door)".
kvtest::LayerRule FrontDoorRule(const std::set<std::string> &doors) {
  return [doors](const std::string &rel, int number, const std::string &line, std::vector<std::string> &out) {
    static const std::regex kSimInclude(R"re(^\s*#\s*include\s*"sim/([^"]+)")re");
    std::smatch m;
    if (std::regex_search(line, m, kSimInclude) && !doors.count(m[1].str()))
      out.push_back(rel + ":" + std::to_string(number) + " includes sim/" + m[1].str() +
                    " (not in the simulation's front door)");
  };
}

const fs::path kSrc = fs::path(KV_FIXTURE_SOURCE_DIR) / "../../src";

TEST(SimFrontDoor, TheListNamesAFewHeadersThatExist) {
  const std::set<std::string> doors = FrontDoor(kSrc / "sim/CMakeLists.txt");
  EXPECT_GE(doors.size(), 1u);
  EXPECT_LE(doors.size(), 15u) << "a front door of a few headers, one a use";
  for (const std::string &door : doors) EXPECT_TRUE(fs::exists(kSrc / "sim" / door)) << door;
}

TEST(SimFrontDoor, HostAndRendererIncludeOnlyTheFrontDoor) {
  const kvtest::LayerRule rule = FrontDoorRule(FrontDoor(kSrc / "sim/CMakeLists.txt"));
  for (const char *dir : {"host", "render"}) {
    SCOPED_TRACE(dir);
    kvtest::ExpectNoLayerViolations(kvtest::LayerViolations(kSrc / dir, rule));
  }
}

// The check itself, on a small list and one-file trees.
TEST(SimFrontDoor, CheckRefusesEveryOtherSimHeader) {
  kvtest::TempDir dir("kv_door_");
  std::ofstream(fs::path(dir.path()) / "CMakeLists.txt")
      << "kv_add_subsystem(sim)\nset(KV_SIM_FRONT_DOOR\n  world/world.h  # the world\n  city/city.h)\n"
      << "set(OTHER tools/construction.h)\n";
  const std::set<std::string> doors = FrontDoor(fs::path(dir.path()) / "CMakeLists.txt");
  EXPECT_EQ(doors, (std::set<std::string>{"world/world.h", "city/city.h"}));
  kvtest::ExpectLayerCases({
      {"frame/a.cpp", "#include \"sim/world/world.h\"", false},
      {"frame/b.cpp", "#include \"sim/city/city.h\"", false},
      {"frame/lanes.cpp", "#include \"sim/routine_kernels/math_kernels.h\"", true},
      {"c.h", "  #  include \"sim/world/world_hook.h\"", true},
      {"d.cpp", "#include \"sim/tools/construction.h\"", true},  // listed elsewhere, not here
      {"e.cpp", "#include \"sim/city/city_internal.h\"", true},
      {"f.cpp", "#include \"snes/ppu.h\"", false},
      {"g.cpp", "// #include \"sim/world/world_hook.h\"", false},
  }, FrontDoorRule(doors));
}

// ---- Internal headers ------------------------------------------------------------------------
//
// A folder's internal header (NAME_internal.h) serves that folder's own files: no file of
// another folder under src/ includes it.
void InternalRule(const std::string &rel, int number, const std::string &line, std::vector<std::string> &out) {
  static const std::regex kInternal(R"re(^\s*#\s*include\s*"(([^"]*/)?[^"/]*_internal\.h)")re");
  std::smatch m;
  if (!std::regex_search(line, m, kInternal)) return;
  const std::string header = m[1].str();
  const std::string folder = rel.substr(0, rel.rfind('/') + 1);
  if (header.substr(0, header.rfind('/') + 1) != folder)
    out.push_back(rel + ":" + std::to_string(number) + " includes " + header + " (another folder's internal header)");
}

TEST(InternalHeaders, NoFileIncludesAnotherFoldersInternalHeader) {
  kvtest::ExpectNoLayerViolations(kvtest::LayerViolations(kSrc, InternalRule));
}

TEST(InternalHeaders, CheckFindsAnotherFoldersInternalHeader) {
  kvtest::ExpectLayerCases({
      {"host/menus/frame_hooks.cpp", "#include \"host/hooks/hooks_internal.h\"", true},
      {"host/hooks/menus.cpp", "#include \"host/hooks/hooks_internal.h\"", false},
      {"render/terrain_cache.cpp", "#include \"snes/ppu_internal.h\"", true},
      {"snes/ppu_bg.cpp", "#include \"snes/ppu_internal.h\"", false},
      {"sim/kernels/land.cpp", "#include \"sim/kernels/engine/engine_translate_internal.h\"", true},
      {"sim/kernels/engine/a.cpp", "#include \"sim/kernels/engine/engine_translate_internal.h\"", false},
      {"a.cpp", "#include \"host/hooks/hooks_internal.h\"", true},
      {"host/hooks/b.cpp", "#include \"host/hooks/hooks.h\"", false},
      {"host/hooks/c.cpp", "// #include \"snes/ppu_internal.h\"", false},
  }, InternalRule);
}

// ---- Include loops in every folder of src/ ------------------------------------------------
//
// No two modules of one folder include each other, however far round (the rule of
// kvtest::ModuleLoops, over every include of src/; a module is a header with its own source,
// as the host's rule was before it took in the sources a header's functions are spread over),
// but for the console core's own parts, each named:

// The console core (src/snes) follows the machine's own parts, where an owner and the parts
// it owns reach each other: the sound unit (the APU record holds the SPC700 and the S-DSP,
// which run on its RAM and timers), the machine and the cartridge and DMA unit on its bus,
// and the PPU with its renderer interface and shadow, which read and draw its state.
const std::set<std::string> kConsoleParts = {
    "snes: apu dsp spc",
    "snes: cart dma snes",
    "snes: ppu ppu_renderer_iface ppu_shadow",
};

std::vector<std::string> UnnamedLoops(const fs::path &root) {
  std::vector<std::string> out;
  for (const std::string &loop : kvtest::ModuleLoops(root, "", false))
    if (!kConsoleParts.count(loop)) out.push_back(loop);
  return out;
}

TEST(SourceLoops, NoIncludeLoopBetweenTheModulesOfOneFolder) {
  std::string text;
  for (const std::string &loop : UnnamedLoops(kSrc)) text += "  " + loop + "\n";
  EXPECT_TRUE(text.empty()) << "include loops between the modules of a folder:\n" << text;
}

// The check itself on small trees named like src/: the console's pairs pass, a plant in the
// kernel engine's folder or in another folder fails.
TEST(SourceLoops, CheckRefusesALoopOutsideTheConsolesParts) {
  const struct {
    std::vector<std::pair<const char *, const char *>> files;  // path, the headers it includes
    std::vector<std::string> loops;
  } kCases[] = {
      {{{"snes/apu.h", ""}, {"snes/apu.cpp", "snes/spc.h snes/dsp.h"}, {"snes/spc.h", ""},
        {"snes/spc.cpp", "snes/apu.h"}, {"snes/dsp.h", ""}, {"snes/dsp.cpp", "snes/apu.h"}},
       {}},
      // The kernel engine's records header reaching the translator that includes it.
      {{{"sim/kernels/engine/engine_records.h", "sim/kernels/engine/engine_decode.h"},
        {"sim/kernels/engine/engine_decode.h", ""},
        {"sim/kernels/engine/engine_decode.cpp", "sim/kernels/engine/engine_translate.h"},
        {"sim/kernels/engine/engine_translate.h", ""},
        {"sim/kernels/engine/engine_translate.cpp", "sim/kernels/engine/engine_records.h"}},
       {"sim/kernels/engine: engine_decode engine_translate"}},
      // A console pair joined by a third module is no longer the named one.
      {{{"snes/apu.h", ""}, {"snes/apu.cpp", "snes/spc.h"}, {"snes/spc.h", ""}, {"snes/spc.cpp", "snes/apu.h"}},
       {"snes: apu spc"}},
      {{{"render/a.h", ""}, {"render/a.cpp", "render/b.h"}, {"render/b.h", ""}, {"render/b.cpp", "render/a.h"},
        {"render/shaders/c.h", "render/a.h"}},
       {"render: a b"}},
      {{{"mapgen/a.h", ""}, {"mapgen/a.cpp", "mapgen/b.h"}, {"mapgen/b.h", ""}, {"mapgen/b.cpp", "sim/a.h"}}, {}},
  };
  for (const auto &c : kCases) {
    kvtest::TempDir dir("kv_src_loops_");
    const std::string tree = kvtest::WriteIncludeTree(dir.path(), c.files, "");
    EXPECT_EQ(UnnamedLoops(dir.path()), c.loops) << tree;
  }
}

// `s_` marks a file's own name: no header under src/ declares one at namespace scope (an
// `extern`, or a definition at the start of a line; members of a record are indented).
// Returns "file:line declares name" for each.
std::vector<std::string> HeaderFileLocalNames(const fs::path &root) {
  static const std::regex kExtern(R"re(^\s*extern\b.*\b(s_[a-z0-9_]+)\b)re");
  static const std::regex kDefined(R"re(^[A-Za-z_][^(]*?\b(s_[a-z0-9_]+)\s*(\[[^\]]*\]\s*)*(=|;|\{))re");
  std::vector<std::string> out;
  std::vector<fs::path> headers;
  for (const auto &entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().extension() == ".h") headers.push_back(entry.path());
  std::sort(headers.begin(), headers.end());
  for (const fs::path &file : headers) {
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); number++) {
      const std::string code = line.substr(0, line.find("//"));
      std::smatch m;
      if (std::regex_search(code, m, kExtern) || std::regex_search(code, m, kDefined))
        out.push_back(fs::relative(file, root).generic_string() + ":" + std::to_string(number) + " declares " +
                      m[1].str());
    }
  }
  return out;
}

TEST(FileLocalNames, NoHeaderUnderSrcDeclaresAnSName) {
  const std::vector<std::string> found = HeaderFileLocalNames(fs::path(KV_FIXTURE_SOURCE_DIR) / "../../src");
  std::string text;
  for (const std::string &f : found) text += "  " + f + "\n";
  EXPECT_TRUE(found.empty()) << text;
}

// The check itself: each case is a header of one line.
TEST(FileLocalNames, CheckFindsDeclarationsAndPassesMembersAndComments) {
  const struct {
    const char *line;
    bool flagged;
  } kCases[] = {
      {"extern bool s_probing;", true},
      {"extern const KvDispatchTable s_default;  // the built table", true},
      {"extern uint8_t s_owners_known[65536 / 8];", true},
      {"inline int s_count = 0;", true},
      {"static uint8_t s_buffer[16][4] = {};", true},
      {"KvKernel s_kernel;", true},
      {"  uint16_t s_lo, s_hi, d_lo, d_hi;", false},  // a record's members
      {"//   KvKernel s_kernel;  // bound by the dispatcher", false},
      {"extern KvDispatchState g_kv_dispatch;", false},
      {"void kv_reset(int s_count);", false},
      {"inline bool f(const Dispatch *d) { return d->s_min == 0; }", false},
  };
  for (const auto &c : kCases) {
    kvtest::TempDir dir("kv_slocal_");
    std::ofstream(fs::path(dir.path()) / "a.h") << "#pragma once\n" << c.line << "\n";
    const std::vector<std::string> found = HeaderFileLocalNames(dir.path());
    EXPECT_EQ(found.size(), c.flagged ? 1u : 0u) << c.line;
    if (c.flagged && found.size() == 1) {
      EXPECT_EQ(found[0].rfind("a.h:2 declares s_", 0), 0u) << found[0];
    }
  }
}

}  // namespace
