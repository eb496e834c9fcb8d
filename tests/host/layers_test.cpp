// The host's sub-layers point down: files < frame < widescreen < hooks and menus < diag < shell
// (the order written in src/host/CMakeLists.txt), each layer one folder; the start-up, alone at the root,
// is on top. A file may include a host header of its own layer or of one below; SDL's headers
// are included only in shell/ and files/platform.cpp. Within a folder, no two modules include
// each other, however far round. The checks read the includes of the source tree itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/layer_check.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 0, kFrame = 1, kWidescreen = 2, kHooksMenus = 3, kDiag = 4, kShell = 5;

// The layer of a path relative to src/host ("frame/beam.h", "startup.cpp"), read from its
// folder alone: the start-up at the root is on top with the shell.
int RankOf(const std::string &relative) {
  const size_t slash = relative.find('/');
  if (slash == std::string::npos) return kShell;
  const std::string dir = relative.substr(0, slash);
  if (dir == "files") return kFiles;
  if (dir == "frame") return kFrame;
  if (dir == "widescreen") return kWidescreen;
  if (dir == "hooks" || dir == "menus") return kHooksMenus;
  if (dir == "diag") return kDiag;
  return kShell;  // shell/ and any new sub-directory
}

bool MayIncludeSdl(const std::string &relative) {
  return relative.rfind("shell/", 0) == 0 || relative == "files/platform.cpp";
}

// An arrow that breaks the order, as "file:line includes header (why)".
void Rule(const std::string &rel, int number, const std::string &line, std::vector<std::string> &out) {
  static const std::regex kHostInclude(R"re(^\s*#\s*include\s*"host/([^"]+)")re");
  static const std::regex kSdlInclude(R"re(^\s*#\s*include\s*[<"]SDL3?/)re");
  std::smatch m;
  const std::string where = rel + ":" + std::to_string(number) + " includes ";
  if (std::regex_search(line, m, kHostInclude) && RankOf(m[1].str()) > RankOf(rel))
    out.push_back(where + "host/" + m[1].str() + " (a higher layer)");
  else if (std::regex_search(line, kSdlInclude) && !MayIncludeSdl(rel))
    out.push_back(where + "SDL (only the shell and files/platform.cpp do)");
}

TEST(HostLayers, NoFileIncludesAHigherLayerOrSdlOutsideTheShell) {
  kvtest::ExpectNoLayerViolations(kvtest::LayerViolations(fs::path(KV_FIXTURE_SOURCE_DIR) / "../../src/host", Rule));
}

// The check itself, on a small tree: each case is one file and the line it holds.
TEST(HostLayers, CheckFindsEachKindOfUpwardArrow) {
  kvtest::ExpectLayerCases({
      {"files/a.cpp", "#include \"host/frame/frame_host.h\"", true},
      {"frame/a.cpp", "#include \"host/diag/watches.h\"", true},
      {"frame/b.cpp", "#include \"host/files/ini.h\"", false},
      {"hooks/a.cpp", "#include \"host/menus/mouse_ui.h\"", false},  // one layer
      {"menus/a.cpp", "#include \"host/hooks/hooks.h\"", false},
      {"menus/b.cpp", "  #  include \"host/diag/run_reports.h\"", true},
      {"diag/a.cpp", "#include \"host/shell/music_thread.h\"", true},
      {"files/b.cpp", "#include \"host/files/host_state.h\"", false},
      {"files/c.cpp", "#include \"host/startup.h\"", true},
      {"files/d.cpp", "#include \"host/some_new_root.h\"", true},  // root files are on top
      {"frame/d.cpp", "#include \"host/shell/launcher_bridge.h\"", true},
      {"frame/e.cpp", "#include \"host/widescreen/widescreen.h\"", true},  // attached, not included
      {"widescreen/a.cpp", "#include \"host/frame/lanes.h\"", false},
      {"widescreen/b.cpp", "#include \"host/menus/menu_state.h\"", true},
      {"hooks/b.cpp", "#include \"host/widescreen/widescreen.h\"", false},
      {"startup.cpp", "#include \"host/shell/main_loop.h\"", false},
      {"shell/a.cpp", "#include \"host/startup.h\"", false},
      {"diag/b.cpp", "#include <SDL3/SDL.h>", true},
      {"frame/c.h", "#include \"SDL3/SDL_timer.h\"", true},
      {"shell/b.cpp", "#include <SDL3/SDL.h>", false},
      {"files/platform.cpp", "#include <SDL3/SDL.h>", false},
      {"files/ini.cpp", "#include <SDL3/SDL.h>", true},
      {"platform.cpp", "#include <SDL3/SDL.h>", true},  // the rule names the file in its folder
      {"shell/launcher_bridge.cpp", "#include <SDL3/SDL.h>", false},
      {"startup.cpp", "#include <SDL3/SDL.h>", true},
      {"diag/c.cpp", "// #include \"host/shell/main_loop.h\"", false},
  }, Rule);
}

// ---- Include loops between the modules of one folder ---------------------------------------
//
// A module is a .h with its .cpp in one folder (the root counts as a folder); module A uses B
// when A's header or source includes B's header, directly or through a header of the folder
// that has no source of its own. A loop is a set of modules each of which uses all the others
// through such arrows; each is given as "folder: a b c" (the root as "."), in name order.
std::vector<std::string> ModuleLoops(const fs::path &root) {
  static const std::regex kHostInclude(R"re(^\s*#\s*include\s*"host/([^"]+)")re");
  std::map<std::string, std::map<std::string, std::vector<std::string>>> includes;  // folder, file, headers
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    const std::string rel = fs::relative(entry.path(), root).generic_string();
    const size_t slash = rel.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : rel.substr(0, slash + 1);
    std::vector<std::string> &out = includes[folder][rel.substr(folder.size())];
    std::ifstream in(entry.path());
    std::smatch m;
    for (std::string line; std::getline(in, line);)
      if (std::regex_search(line, m, kHostInclude)) {
        const std::string target = m[1].str();
        if (target.rfind(folder, 0) == 0 && target.find('/', folder.size()) == std::string::npos)
          out.push_back(target.substr(folder.size()));
      }
  }
  std::vector<std::string> loops;
  for (const auto &[folder, files] : includes) {
    std::vector<std::string> modules;  // stems with both files
    for (const auto &[name, unused] : files)
      if (name.size() > 2 && name.substr(name.size() - 2) == ".h" &&
          files.count(name.substr(0, name.size() - 2) + ".cpp"))
        modules.push_back(name.substr(0, name.size() - 2));
    const size_t n = modules.size();
    auto module_of = [&](const std::string &header) -> int {
      for (size_t i = 0; i < n; ++i)
        if (modules[i] + ".h" == header) return int(i);
      return -1;
    };
    // The modules each uses, headers without a source followed through.
    std::vector<std::vector<bool>> uses(n, std::vector<bool>(n, false));
    for (size_t a = 0; a < n; ++a) {
      std::vector<std::string> todo = {modules[a] + ".h", modules[a] + ".cpp"};
      std::set<std::string> seen(todo.begin(), todo.end());
      while (!todo.empty()) {
        const std::string file = todo.back();
        todo.pop_back();
        const auto found = files.find(file);
        if (found == files.end()) continue;
        for (const std::string &header : found->second) {
          const int b = module_of(header);
          if (b >= 0) {
            if (size_t(b) != a) uses[a][size_t(b)] = true;
          } else if (seen.insert(header).second) {
            todo.push_back(header);
          }
        }
      }
    }
    for (size_t k = 0; k < n; ++k)  // uses, through any number of modules
      for (size_t a = 0; a < n; ++a)
        for (size_t b = 0; b < n; ++b)
          if (uses[a][k] && uses[k][b]) uses[a][b] = true;
    std::vector<bool> placed(n, false);
    for (size_t a = 0; a < n; ++a) {
      if (placed[a] || !uses[a][a]) continue;
      std::string loop = (folder.empty() ? std::string(".") : folder.substr(0, folder.size() - 1)) + ":";
      for (size_t b = 0; b < n; ++b)
        if (b == a || (uses[a][b] && uses[b][a])) {
          placed[b] = true;
          loop += " " + modules[b];
        }
      loops.push_back(loop);
    }
  }
  return loops;
}

TEST(HostLayers, NoIncludeLoopBetweenTheModulesOfOneFolder) {
  std::string text;
  for (const std::string &loop : ModuleLoops(fs::path(KV_FIXTURE_SOURCE_DIR) / "../../src/host"))
    text += "  " + loop + "\n";
  EXPECT_TRUE(text.empty()) << "include loops between the modules of a folder:\n" << text;
}

// The loop check itself, on small trees: each case is a set of files and their host includes.
TEST(HostLayers, LoopCheckFindsLoopsThroughModulesAndSourcelessHeaders) {
  const struct {
    std::vector<std::pair<const char *, const char *>> files;  // path, the headers it includes
    std::vector<std::string> loops;
  } kCases[] = {
      // A source that includes a header whose source includes it back.
      {{{"frame/a.h", ""}, {"frame/a.cpp", "frame/a.h frame/b.h"}, {"frame/b.h", ""}, {"frame/b.cpp", "frame/a.h"}},
       {"frame: a b"}},
      // Down a line of three and back up from its end.
      {{{"frame/a.h", ""}, {"frame/a.cpp", "frame/b.h"}, {"frame/b.h", "frame/c.h"}, {"frame/b.cpp", ""},
        {"frame/c.h", ""}, {"frame/c.cpp", "frame/a.h"}},
       {"frame: a b c"}},
      // Through a header of the folder that has no source.
      {{{"files/a.h", ""}, {"files/a.cpp", "files/inner.h"}, {"files/inner.h", "files/b.h"}, {"files/b.h", ""},
        {"files/b.cpp", "files/a.h"}},
       {"files: a b"}},
      // A header without a source is no module: its own back-include is no loop.
      {{{"hooks/h.h", ""}, {"hooks/h.cpp", "hooks/h_internal.h"}, {"hooks/h_internal.h", "hooks/h.h"}}, {}},
      // One way only, and arrows across folders (the layer order keeps those one way).
      {{{"frame/a.h", ""}, {"frame/a.cpp", "frame/b.h"}, {"frame/b.h", ""}, {"frame/b.cpp", "files/c.h"},
        {"files/c.h", ""}, {"files/c.cpp", "frame/a.h"}},
       {}},
      // The root's modules are a folder too.
      {{{"a.h", ""}, {"a.cpp", "b.h"}, {"b.h", ""}, {"b.cpp", "a.h"}}, {".: a b"}},
  };
  for (const auto &c : kCases) {
    kvtest::TempDir dir("kv_loops_");
    std::string tree;
    for (const auto &[path, headers] : c.files) {
      const fs::path file = fs::path(dir.path()) / path;
      fs::create_directories(file.parent_path());
      std::ofstream out(file);
      out << "// a file\n";
      std::istringstream list(headers);
      for (std::string header; list >> header;) out << "#include \"host/" << header << "\"\n";
      tree += std::string(path) + " <- " + headers + "; ";
    }
    EXPECT_EQ(ModuleLoops(dir.path()), c.loops) << tree;
  }
}

}  // namespace
