// Every file of the source tree opens with a comment saying what it holds: the first line that
// is not blank is a comment ("//" or "/*" in C++ and the shaders, "#" in a CMake file), never an
// include, a pragma or code. The check reads the source tree itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Whether `text`, the whole of a file called `name`, opens with a comment.
bool OpensWithComment(const std::string &name, const std::string &text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    const std::string_view rest = std::string_view(line).substr(first);
    if (name == "CMakeLists.txt") return rest.starts_with("#");
    return rest.starts_with("//") || rest.starts_with("/*");
  }
  return false;  // an empty file says nothing
}

bool Checked(const fs::path &p) {
  const std::string ext = p.extension().string();
  return ext == ".h" || ext == ".cpp" || ext == ".comp" || p.filename() == "CMakeLists.txt";
}

TEST(SourceOpenings, EveryFileUnderSrcOpensWithAComment) {
  const fs::path src = fs::path(KV_FIXTURE_SOURCE_DIR) / "../../src";
  ASSERT_TRUE(fs::is_directory(src)) << src;
  std::vector<std::string> silent;
  size_t files = 0;
  for (const auto &entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file() || !Checked(entry.path())) continue;
    files++;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!OpensWithComment(entry.path().filename().string(), text.str()))
      silent.push_back(fs::relative(entry.path(), src).generic_string());
  }
  std::sort(silent.begin(), silent.end());
  EXPECT_GT(files, 0u);
  std::string list;
  for (const std::string &s : silent) list += "\n  " + s;
  EXPECT_TRUE(silent.empty()) << silent.size() << " files open without saying what they hold:" << list;
}

TEST(SourceOpenings, CheckTellsACommentFromCode) {
  struct Case {
    const char *name;
    const char *text;
    bool opens;
  };
  const Case cases[] = {
      {"a.cpp", "// The thing.\n#include \"a.h\"\n", true},
      {"a.cpp", "\n  \n/* The thing. */\nint x;\n", true},
      {"a.cpp", "#include \"a.h\"\n// The thing.\n", false},
      {"a.h", "#pragma once\n// The thing.\n", false},
      {"a.h", "int x;  // the thing\n", false},
      {"a.cpp", "", false},
      {"CMakeLists.txt", "# The library.\nkv_add_subsystem(a)\n", true},
      {"CMakeLists.txt", "kv_add_subsystem(a)\n# The library.\n", false},
      {"CMakeLists.txt", "// not CMake's comment\n", false},
      {"a.comp", "// The shader.\n#version 450\n", true},
  };
  for (const Case &c : cases) EXPECT_EQ(OpensWithComment(c.name, c.text), c.opens) << c.name << ": " << c.text;
}

}  // namespace
