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
// A module is a .h with its .cpp in one folder (the root counts as a folder), and with every
// other source of the folder that defines a function the header declares (a header whose
// functions are spread over several files is one module with all of them; two headers that
// share a source are one module). Module A uses B when a file of A includes B's header,
// directly or through a header of the folder that belongs to no module. A loop is a set of
// modules each of which uses all the others through such arrows; each is given as
// "folder: a b c" (the root as "."), in name order, a module named by its headers' stems
// joined with "+".

// The functions a file declares (a header) or defines (a source) at file scope.
std::set<std::string> FileScopeFunctions(const fs::path &path, bool definitions) {
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  for (const kvtest::FileScopeFunction &f : kvtest::FileScopeFunctions(text))
    if (f.defined == definitions) names.insert(f.name);
  return names;
}

bool EndsWith(const std::string &name, const std::string &tail) {
  return name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<std::string> ModuleLoops(const fs::path &root) {
  static const std::regex kHostInclude(R"re(^\s*#\s*include\s*"host/([^"]+)")re");
  std::map<std::string, std::map<std::string, std::vector<std::string>>> includes;  // folder, file, headers
  std::map<std::string, std::map<std::string, std::set<std::string>>> functions;   // folder, file, names
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    const std::string rel = fs::relative(entry.path(), root).generic_string();
    const size_t slash = rel.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : rel.substr(0, slash + 1);
    std::vector<std::string> &out = includes[folder][rel.substr(folder.size())];
    functions[folder][rel.substr(folder.size())] = FileScopeFunctions(entry.path(), ext == ".cpp");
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
    // Each header with its sources, then the headers that share a source merged.
    std::vector<std::set<std::string>> groups;
    for (const auto &[name, unused] : files) {
      if (!EndsWith(name, ".h")) continue;
      std::set<std::string> group = {name};
      if (files.count(name.substr(0, name.size() - 2) + ".cpp")) group.insert(name.substr(0, name.size() - 2) + ".cpp");
      const std::set<std::string> &declared = functions[folder][name];
      for (const auto &[source, defined] : functions[folder])
        if (EndsWith(source, ".cpp"))
          for (const std::string &f : defined)
            if (declared.count(f)) group.insert(source);
      if (group.size() < 2) continue;  // no source: followed through, not a module
      for (auto g = groups.begin(); g != groups.end();) {
        bool shares = false;
        for (const std::string &file : *g) shares = shares || (EndsWith(file, ".cpp") && group.count(file));
        if (shares) {
          group.insert(g->begin(), g->end());
          g = groups.erase(g);
        } else {
          ++g;
        }
      }
      groups.push_back(group);
    }
    std::vector<std::pair<std::string, std::set<std::string>>> named;  // header stems joined with "+"
    for (const std::set<std::string> &group : groups) {
      std::string stems;
      for (const std::string &file : group)
        if (EndsWith(file, ".h")) stems += (stems.empty() ? "" : "+") + file.substr(0, file.size() - 2);
      named.emplace_back(stems, group);
    }
    std::sort(named.begin(), named.end());
    std::vector<std::string> modules;
    std::map<std::string, int> module_of;  // a module's file and its module
    for (const auto &[stems, group] : named) {
      for (const std::string &file : group) module_of[file] = int(modules.size());
      modules.push_back(stems);
    }
    const size_t n = modules.size();
    // The modules each uses, headers of no module followed through.
    std::vector<std::vector<bool>> uses(n, std::vector<bool>(n, false));
    for (size_t a = 0; a < n; ++a) {
      std::vector<std::string> todo(named[a].second.begin(), named[a].second.end());
      std::set<std::string> seen(todo.begin(), todo.end());
      while (!todo.empty()) {
        const std::string file = todo.back();
        todo.pop_back();
        const auto found = files.find(file);
        if (found == files.end()) continue;
        for (const std::string &header : found->second) {
          const auto b = module_of.find(header);
          if (b != module_of.end()) {
            if (size_t(b->second) != a) uses[a][size_t(b->second)] = true;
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
    std::string tree;
    for (const auto &[path, headers] : c.files) {
      const fs::path file = fs::path(dir.path()) / path;
      fs::create_directories(file.parent_path());
      std::ofstream out(file);
      out << "// a file\n";
      std::istringstream list(headers);
      const bool source = EndsWith(path, ".cpp");
      for (std::string item; list >> item;)
        if (EndsWith(item, "()"))
          out << "void " << item.substr(0, item.size() - 2) << (source ? "(void) {}\n" : "(void);\n");
        else
          out << "#include \"host/" << item << "\"\n";
      tree += std::string(path) + " <- " + headers + "; ";
    }
    EXPECT_EQ(ModuleLoops(dir.path()), c.loops) << tree;
  }
}

}  // namespace
