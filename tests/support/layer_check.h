// The layer tests' common part: every include line of a source tree given to a layer's rule,
// and the rule's own cases, each written as a one-file tree and checked.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kvtest {

// A layer's rule for one line: the file's path relative to the tree ("stages/land_stage.h"),
// the line's number and text; it adds "file:line includes ..." to `out` for an arrow that
// breaks the order.
using LayerRule = std::function<void(const std::string &relative, int number, const std::string &line,
                                     std::vector<std::string> &out)>;

// Every .h and .cpp file under `dir`, in path order, each line that mentions "include" given to
// the rule. Returns what the rule found.
std::vector<std::string> LayerViolations(const std::filesystem::path &dir, const LayerRule &rule);

// Fails the test with every arrow found, one a line.
void ExpectNoLayerViolations(const std::vector<std::string> &found);

// One case of the check itself: a file, the one line it holds, and whether the rule flags it.
struct LayerCase {
  const char *file;
  const char *line;
  bool flagged;
};

// Writes each case as a one-file tree under a fresh temporary folder and expects the rule to
// flag it once, at its line, or not at all.
void ExpectLayerCases(const std::vector<LayerCase> &cases, const LayerRule &rule);

// Include loops between the modules of one folder, in every folder under `root`: a module is
// a .h with its .cpp in one folder (the root counts as a folder). With `spread_modules`, a
// module also holds every other source of the folder that defines a function its header
// declares (a header whose functions are spread over several files is one module with all of
// them; two headers that share a source are one module), so a loop closed by calls into such
// files is seen too. Module A uses B when a file of A includes B's header, directly or through
// a header of the folder that belongs to no module. Only includes written "PREFIX..." count,
// their path relative to `root` after the prefix ("host/" for src/host, "" for src). Each loop
// is given as "folder: a b c" (the root as "."), in name order, a module named by its headers'
// stems joined with "+".
std::vector<std::string> ModuleLoops(const std::filesystem::path &root, const std::string &prefix,
                                     bool spread_modules);

// Writes a small tree under `root` for the loop check's own cases: each file with one
// include line ("PREFIX header") for each header named in its space-separated list, and for
// each item "name()" there a function of that name, declared in a header and defined in a
// source. Returns
// the tree as one line ("path <- headers; ...") for a failure's message.
std::string WriteIncludeTree(const std::filesystem::path &root,
                             const std::vector<std::pair<const char *, const char *>> &files,
                             const std::string &prefix);

}  // namespace kvtest
