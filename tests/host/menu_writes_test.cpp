// The host menus' state is changed only by menus/: every other source file reads g_kv_menus
// and changes it through the kv_menu_* functions of host/menus/menu_state.h. The check reads
// the source tree itself and flags an assignment (plain or compound), an increment or a
// decrement of a field, and the address of the record or of a field taken outside menus/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// The part of a line before its "//" comment (string literals here never hold "//").
std::string Code(const std::string &line) {
  const size_t comment = line.find("//");
  return comment == std::string::npos ? line : line.substr(0, comment);
}

bool WritesMenuState(const std::string &code) {
  // A field chain (".a.b", "->c", "[i]") followed by an assignment operator other than "==".
  static const std::regex kAssign(R"re(\bg_kv_menus((\.|->)\w+|\[[^\]]*\])*\s*([-+*/%&|^]|<<|>>)?=([^=]|$))re");
  static const std::regex kStep(R"re(\bg_kv_menus((\.|->)\w+|\[[^\]]*\])*\s*(\+\+|--)|(\+\+|--)\s*g_kv_menus\b)re");
  static const std::regex kAddress(R"re((^|[^&])&\s*\(?\s*g_kv_menus\b)re");
  return std::regex_search(code, kAssign) || std::regex_search(code, kStep) || std::regex_search(code, kAddress);
}

// Every write outside src/host/menus, as "file:line", in path order.
std::vector<std::string> Writes(const fs::path &src_dir) {
  std::vector<fs::path> files;
  for (const auto &entry : fs::recursive_directory_iterator(src_dir)) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (const fs::path &file : files) {
    const std::string rel = fs::relative(file, src_dir).generic_string();
    if (rel.rfind("host/menus/", 0) == 0) continue;
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); number++) {
      if (line.find("g_kv_menus") == std::string::npos) continue;
      if (WritesMenuState(Code(line))) out.push_back(rel + ":" + std::to_string(number));
    }
  }
  return out;
}

TEST(MenuWrites, OnlyMenusChangesTheMenuState) {
  const std::vector<std::string> found = Writes(fs::path(KV_FIXTURE_SOURCE_DIR) / "../../src");
  std::string text;
  for (const std::string &w : found) text += "  " + w + "\n";
  EXPECT_TRUE(found.empty()) << found.size() << " writes to g_kv_menus outside menus/:\n" << text;
}

// The check itself, on a small tree: each case is one file and the line it holds.
TEST(MenuWrites, CheckFindsEachKindOfWrite) {
  struct Case {
    const char *file;
    const char *line;
    bool flagged;
  };
  const Case cases[] = {
      {"host/shell/a.cpp", "  g_kv_menus.menu_open = 0;", true},
      {"host/hooks/a.cpp", "g_kv_menus.clip.pending = g_kv_menus.clip.tool = 0;", true},
      {"host/frame/a.cpp", "  g_kv_menus.debug_gift_pad_owned &= pad;", true},
      {"host/files/a.cpp", "  g_kv_menus.build_plan->count = 0;", true},
      {"host/diag/a.cpp", "  g_kv_menus.menu_preview_countdown--;", true},
      {"host/diag/b.cpp", "  ++g_kv_menus.menu_selected;", true},
      {"host/shell/b.cpp", "  Update(&g_kv_menus.ui_mouse_pointer, true);", true},
      {"host/shell/c.cpp", "  g_kv_menus = KvMenuState{};", true},
      {"render/a.cpp", "  g_kv_menus.preview_expanded = 1;", true},
      {"host/shell/d.cpp", "  if (g_kv_menus.menu_open == 0) return;", false},
      {"host/shell/e.cpp", "  if (a && g_kv_menus.menu_open) return;", false},
      {"host/shell/f.cpp", "  const bool open = g_kv_menus.menu_open != 0;", false},
      {"host/shell/g.cpp", "  if (g_kv_menus.drag_turbo >= 2) return;", false},
      {"host/shell/h.cpp", "  kv_menu_set_open(false);  // was g_kv_menus.menu_open = 0", false},
      {"host/menus/a.cpp", "  g_kv_menus.menu_open = 0;", false},
  };
  for (const Case &c : cases) {
    kvtest::TempDir dir("kv_menu_writes_");
    const fs::path file = fs::path(dir.path()) / c.file;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "// a file\n" << c.line << "\n";
    const std::vector<std::string> found = Writes(dir.path());
    EXPECT_EQ(found.size(), c.flagged ? 1u : 0u) << c.file << ": " << c.line;
    if (c.flagged && found.size() == 1) {
      EXPECT_EQ(found[0], std::string(c.file) + ":2");
    }
  }
}

}  // namespace
