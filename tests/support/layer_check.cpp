// The layer tests' common part (layer_check.h).
#include "support/layer_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "support/file_scope.h"
#include "support/scratch_dir.h"

namespace kvtest {

namespace fs = std::filesystem;

// A plain substring search picks the lines, so a comment that merely mentions the word reaches the
// rule too; telling a real directive from prose is the rule's own job.
std::vector<std::string> LayerViolations(const fs::path &dir, const LayerRule &rule) {
  std::vector<std::string> out;
  std::vector<fs::path> files;
  for (const auto &entry : fs::recursive_directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp")) files.push_back(entry.path());
  }
  // Directory iteration has no defined order; sorting keeps the order of the findings the same
  // from run to run.
  std::sort(files.begin(), files.end());
  for (const fs::path &file : files) {
    // generic_string gives forward slashes on every platform, so a rule can compare against
    // "stages/..." as written.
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
    // The leading comment puts the case's line at number 2, which the prefix check below relies
    // on. The unnamed stream closes at the end of this statement, so the file is complete before
    // LayerViolations reads it.
    std::ofstream(file) << "// a file\n" << c.line << "\n";
    const std::vector<std::string> found = LayerViolations(dir.path(), rule);
    EXPECT_EQ(found.size(), c.flagged ? 1u : 0u) << c.file << ": " << c.line;
    // EXPECT_EQ does not stop the function, so the size is tested again before found[0] is
    // touched.
    if (c.flagged && found.size() == 1) {
      EXPECT_EQ(found[0].rfind(std::string(c.file) + ":2 includes", 0), 0u) << found[0];
    }
  }
}

namespace {

// The comparison of sizes is strict: a file named just ".h" has no stem and does not count as a
// header.
bool EndsWith(const std::string &name, const std::string &tail) {
  return name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// With prefix "host/", the entry {"a.cpp", "a.h f()"} becomes a source that includes "host/a.h"
// and holds "void f(void) {}"; the same list under "a.h" would give the declaration "void
// f(void);" instead.
std::string WriteIncludeTree(const fs::path &root, const std::vector<std::pair<const char *, const char *>> &files,
                             const std::string &prefix) {
  std::string tree;
  for (const auto &[path, headers] : files) {
    const fs::path file = root / path;
    fs::create_directories(file.parent_path());
    std::ofstream out(file);
    out << "// a file\n";
    std::istringstream list(headers);
    const bool source = EndsWith(path, ".cpp");
    for (std::string item; list >> item;)
      if (item.size() > 2 && item.substr(item.size() - 2) == "()")
        out << "void " << item.substr(0, item.size() - 2) << (source ? "(void) {}\n" : "(void);\n");
      else
        out << "#include \"" << prefix << item << "\"\n";
    tree += std::string(path) + " <- " + headers + "; ";
  }
  return tree;
}

namespace {

// The functions a file declares (a header) or defines (a source) at file scope.
std::set<std::string> FileScopeNames(const fs::path &path, bool definitions) {
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  for (const FileScopeFunction &f : FileScopeFunctions(text))
    if (f.defined == definitions) names.insert(f.name);
  return names;
}

}  // namespace

// ModuleLoops: see layer_check.h.
std::vector<std::string> ModuleLoops(const fs::path &root, const std::string &prefix, bool spread_modules) {
  // Group 1 is the path after the prefix: with "host/", an include of "host/a/b.h" yields "a/b.h".
  // The prefix enters the pattern unescaped, so it must hold no characters special to a regex.
  // Includes in angle brackets do not match.
  const std::regex kInclude(R"re(^\s*#\s*include\s*")re" + prefix + R"re(([^"]+)")re");
  std::map<std::string, std::map<std::string, std::vector<std::string>>> includes;  // folder, file, headers
  std::map<std::string, std::map<std::string, std::set<std::string>>> functions;   // folder, file, names
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    const std::string rel = fs::relative(entry.path(), root).generic_string();
    const size_t slash = rel.rfind('/');
    // The folder keeps its trailing slash: "a/b/c.h" splits into "a/b/" and "c.h", and a file at
    // the root has the folder "". The prefix test on include targets below needs that slash.
    const std::string folder = slash == std::string::npos ? "" : rel.substr(0, slash + 1);
    // The lookup creates the entry even for a file without includes. The grouping below depends on
    // it, as it finds headers and sources by their presence in this map.
    std::vector<std::string> &out = includes[folder][rel.substr(folder.size())];
    if (spread_modules) functions[folder][rel.substr(folder.size())] = FileScopeNames(entry.path(), ext == ".cpp");
    std::ifstream in(entry.path());
    std::smatch m;
    for (std::string line; std::getline(in, line);)
      if (std::regex_search(line, m, kInclude)) {
        const std::string target = m[1].str();
        // Only headers directly in the includer's folder are kept: from "a/", the target "a/b.h"
        // is stored as "b.h", while "a/sub/b.h" has a further slash and is dropped.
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
      // Without spread_modules nothing was recorded, and this lookup just makes an empty set that
      // goes unused.
      const std::set<std::string> &declared = functions[folder][name];
      if (spread_modules)
        for (const auto &[source, defined] : functions[folder])
          if (EndsWith(source, ".cpp"))
            for (const std::string &f : defined)
              if (declared.count(f)) group.insert(source);
      if (group.size() < 2) continue;  // no source: followed through, not a module
      // Groups already in the list never share a source with each other, so one pass is enough:
      // absorbing one cannot create an overlap with a group passed earlier. For example, {c.h,
      // x.cpp, y.cpp} swallows both {a.h, x.cpp} and {b.h, y.cpp}, leaving a single module
      // "a+b+c".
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
    // Merging moves a group to the end of the list, so the name order has to be restored here;
    // module numbers, and with them the reported order, follow it.
    std::sort(named.begin(), named.end());
    std::vector<std::string> modules;
    std::map<std::string, int> module_of;  // a module's file and its module
    for (const auto &[stems, group] : named) {
      // Thanks to the merging, a file belongs to one module at most, so no entry is overwritten.
      for (const std::string &file : group) module_of[file] = int(modules.size());
      modules.push_back(stems);
    }
    const size_t n = modules.size();
    // The modules each uses, headers of no module followed through.
    std::vector<std::vector<bool>> uses(n, std::vector<bool>(n, false));
    // Walks outward from all files of module a. A header of another module marks a use and ends
    // that path; a header of no module is queued and its own includes are followed. `seen` keeps
    // two such headers that include each other from looping forever.
    for (size_t a = 0; a < n; ++a) {
      std::vector<std::string> todo(named[a].second.begin(), named[a].second.end());
      std::set<std::string> seen(todo.begin(), todo.end());
      while (!todo.empty()) {
        const std::string file = todo.back();
        todo.pop_back();
        const auto found = files.find(file);
        // An include may name a file that is not in the folder; there is nothing to follow then.
        if (found == files.end()) continue;
        for (const std::string &header : found->second) {
          const auto b = module_of.find(header);
          if (b != module_of.end()) {
            // A source including its own module's header is not a use. Marking it would set
            // uses[a][a] and report nearly every module as a loop.
            if (size_t(b->second) != a) uses[a][size_t(b->second)] = true;
          } else if (seen.insert(header).second) {
            todo.push_back(header);
          }
        }
      }
    }
    // Warshall's transitive closure; k must stay the outermost loop for one pass to find paths of
    // every length. Afterwards uses[a][a] is true exactly when a path leaves a and comes back.
    for (size_t k = 0; k < n; ++k)  // uses, through any number of modules
      for (size_t a = 0; a < n; ++a)
        for (size_t b = 0; b < n; ++b)
          if (uses[a][k] && uses[k][b]) uses[a][b] = true;
    std::vector<bool> placed(n, false);
    // A loop is the set of modules that reach each other. With a using b, b using c, and c using
    // both a and d, the result is "a b c": d is reached but does not lead back. `placed` stops b
    // and c from reporting the same loop again.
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

}  // namespace kvtest
