// The layer tests' common part (layer_check.h).
#include "support/layer_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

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

std::string WriteIncludeTree(const fs::path &root, const std::vector<std::pair<const char *, const char *>> &files,
                             const std::string &prefix) {
  std::string tree;
  for (const auto &[path, headers] : files) {
    const fs::path file = root / path;
    fs::create_directories(file.parent_path());
    std::ofstream out(file);
    out << "// a file\n";
    std::istringstream list(headers);
    for (std::string header; list >> header;) out << "#include \"" << prefix << header << "\"\n";
    tree += std::string(path) + " <- " + headers + "; ";
  }
  return tree;
}

// ModuleLoops: see layer_check.h.
std::vector<std::string> ModuleLoops(const fs::path &root, const std::string &prefix) {
  const std::regex kInclude(R"re(^\s*#\s*include\s*")re" + prefix + R"re(([^"]+)")re");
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
      if (std::regex_search(line, m, kInclude)) {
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

}  // namespace kvtest
