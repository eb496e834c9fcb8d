// The file-scope functions of a C++ text (file_scope.h).
#include "support/file_scope.h"

#include <regex>

namespace kvtest {

// Walks the text line by line while tracking brace depth. Lines opening a namespace or extern "C"
// block leave the depth alone, so their contents still count as depth 0.
std::vector<FileScopeFunction> FileScopeFunctions(std::string text) {
  text = std::regex_replace(text, std::regex(R"(/\*[\s\S]*?\*/)"), "");
  text = std::regex_replace(text, std::regex(R"(//[^\n]*)"), "");
  static const std::regex kFunction(R"(^[A-Za-z_][\w:<>,&\* ]*?[ \*&](\w+)\s*\()");
  static const std::regex kOpener(R"(^\s*(namespace\b[^{]*|extern "C"\s*)\{\s*$)");
  std::vector<FileScopeFunction> found;
  int depth = 0;
  std::vector<int> open_blocks;  // depths at which a namespace or extern "C" block opened
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t at = start;
    start = end + 1;
    if (std::regex_match(line, kOpener)) {
      open_blocks.push_back(depth);
      continue;
    }
    // Must run before the braces are counted: the block's opening brace was never added, so
    // counting this closing one would take the depth to -1.
    if (depth == 0 && !open_blocks.empty() && line.rfind('}', 0) == 0) {
      depth = open_blocks.back();
      open_blocks.pop_back();
      continue;
    }
    std::smatch m;
    if (depth == 0 && line.rfind("typedef", 0) != 0 && line.rfind("using", 0) != 0 &&
        std::regex_search(line, m, kFunction)) {
      // Searches the whole text from the name onward, not just this line, so a parameter list
      // split over two lines still reaches its '{' or ';'.
      const size_t stop = text.find_first_of(";{", at + size_t(m.position(1)));
      found.push_back({m[1], stop != std::string::npos && text[stop] == '{'});
    }
    for (char c : line) depth += c == '{' ? 1 : c == '}' ? -1 : 0;
    if (depth < 0) depth = 0;
  }
  return found;
}

}  // namespace kvtest
