// The README and the pages of docs/ point at each other by relative links: each link names a
// file that is there and, after a "#", a heading of that file; every page of docs/ is named
// from the README, so a page moved out of it stays in reach. The README stays a page a player
// and a newcomer read whole: the rest belongs in docs/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "temp_files.h"

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = fs::path(KV_FIXTURE_SOURCE_DIR) / ".." / "..";

// The anchor a Markdown renderer gives a heading: lower case, spaces as "-", other marks dropped.
std::string Anchor(const std::string &heading) {
  std::string out;
  for (unsigned char c : heading) {
    if (std::isalnum(c) || c == '-' || c == '_') out += char(std::tolower(c));
    else if (c == ' ') out += '-';
  }
  return out;
}

std::set<std::string> Anchors(const std::string &text) {
  std::set<std::string> out;
  static const std::regex heading("(^|\n)#+ ([^\n]*)");
  for (std::sregex_iterator it(text.begin(), text.end(), heading), end; it != end; ++it)
    out.insert(Anchor((*it)[2].str()));
  return out;
}

TEST(DocsLinks, NameFilesAndHeadingsThatExist) {
  std::vector<fs::path> pages = {kRoot / "README.md"};
  for (const auto &entry : fs::directory_iterator(kRoot / "docs"))
    if (entry.path().extension() == ".md") pages.push_back(entry.path());
  ASSERT_GT(pages.size(), 1u) << "no pages in docs/";

  std::set<fs::path> named_from_readme;
  static const std::regex link(R"(\]\(([^)#\s]*)(#([^)\s]*))?\))");
  for (const fs::path &page : pages) {
    const std::string text = kvtest::ReadText(page.string());
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
      const std::string target = (*it)[1].str(), anchor = (*it)[3].str();
      if (target.find("://") != std::string::npos) continue;
      const fs::path file = target.empty() ? page : fs::weakly_canonical(page.parent_path() / target);
      SCOPED_TRACE(page.filename().string() + " -> " + (*it)[0].str());
      ASSERT_TRUE(fs::is_regular_file(file)) << "no such file";
      if (!anchor.empty()) {
        EXPECT_EQ(Anchors(kvtest::ReadText(file.string())).count(anchor), 1u) << "no such heading";
      }
      if (page == pages[0]) named_from_readme.insert(file);
    }
  }
  for (size_t i = 1; i < pages.size(); ++i)
    EXPECT_EQ(named_from_readme.count(fs::weakly_canonical(pages[i])), 1u)
        << pages[i].filename() << " is not named from the README";
}

TEST(DocsLinks, ReadmeStaysWithinThreeHundredLines) {
  const std::string text = kvtest::ReadText((kRoot / "README.md").string());
  const auto lines = std::count(text.begin(), text.end(), '\n');
  EXPECT_LE(lines, 300) << "README.md has " << lines << " lines; move detail to a page of docs/";
}

}  // namespace
