// The functions a C++ file names at file scope, read from its text: for the tests that hold
// the source tree to its rules (the back rooms' prefixes, the modules of the layer tests).
#pragma once

#include <string>
#include <vector>

namespace kvtest {

struct FileScopeFunction {
  std::string name;
  bool defined;  // a body follows; false: the statement ends at a ';' first (a declaration)
};

// Every function declared or defined at file scope of `text`, in order: a line that starts in
// the first column, outside every brace but those of a namespace or an extern "C" block, and
// names a function (typedef and using lines left out). Comments are left out first. A
// declaration may go on over several lines.
std::vector<FileScopeFunction> FileScopeFunctions(std::string text);

}  // namespace kvtest
