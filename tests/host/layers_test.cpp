// The host's sub-layers point down: files < frame < widescreen < hooks and menus < diag < shell
// (the order written in src/host/CMakeLists.txt), each layer one folder; the start-up, alone at the root,
// is on top. A file may include a host header of its own layer or of one below; SDL's headers
// are included only in shell/ and files/platform.cpp. Within a folder, no two modules include
// each other, however far round. The checks read the includes of the source tree itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_scope.h"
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
// The rule and its check are the shared layer check's (kvtest::ModuleLoops), here over the
// host's includes ("host/...").
std::vector<std::string> ModuleLoops(const fs::path &root) { return kvtest::ModuleLoops(root, "host/", true); }

TEST(HostLayers, NoIncludeLoopBetweenTheModulesOfOneFolder) {
  std::string text;
  for (const std::string &loop : ModuleLoops(fs::path(KV_FIXTURE_SOURCE_DIR) / "../../src/host"))
    text += "  " + loop + "\n";
  EXPECT_TRUE(text.empty()) << "include loops between the modules of a folder:\n" << text;
}

// The loop check itself, on small trees: each case is a set of files, each with its host
// includes and the functions it declares (a header) or defines (a source), as "name()".
TEST(HostLayers, LoopCheckFindsLoopsThroughModulesAndSourcelessHeaders) {
  const struct {
    std::vector<std::pair<const char *, const char *>> files;  // path, its includes and functions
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
      // A header whose functions are defined in several sources is one module with all of
      // them: a loop closed by a call into one of those sources is seen.
      {{{"frame/ws.h", "ws_release() ws_draw()"}, {"frame/ws_beam.cpp", "frame/ws.h frame/host.h ws_release()"},
        {"frame/ws_draw.cpp", "frame/ws.h ws_draw()"}, {"frame/host.h", ""},
        {"frame/host.cpp", "frame/host.h frame/ws.h"}},
       {"frame: host ws"}},
      // A front door and its back room that share their sources are one module.
      {{{"frame/w.h", "w_go()"}, {"frame/w_internal.h", "frame/w.h w_step()"},
        {"frame/w_a.cpp", "frame/w_internal.h w_go() w_step()"}, {"frame/w_b.cpp", "frame/w_internal.h w_step()"}},
       {}},
  };
  for (const auto &c : kCases) {
    kvtest::TempDir dir("kv_loops_");
    const std::string tree = kvtest::WriteIncludeTree(dir.path(), c.files, "host/");
    EXPECT_EQ(ModuleLoops(dir.path()), c.loops) << tree;
  }
}

}  // namespace
