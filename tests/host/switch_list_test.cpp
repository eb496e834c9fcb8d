// The declared switch list and its readers: every switch of the list is read, in one source
// file, through the list; nothing in the program reads a switch any other way; switches of
// parts not built yet are listed here and read nowhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <cstdint>
#include <cstdio>

#include "base/env_switch.h"

namespace {

namespace fs = std::filesystem;

// Switches whose parts are not built yet: in the list (so docs/switches.md documents them), read
// by no code until their part exists. A part that starts reading one takes it off here.
const std::set<std::string> kNotBuilt = {};
// Switches of the test programs alone: each read in one test file (through the list) and by
// nothing in the program.
const std::map<std::string, std::string> kTestReaders = {
    {"KV_TEST_GPU_OPTIONAL", "tests/gpu/gpu_device.cpp"},
    {"KV_TEST_LOCKSTEP_ROUTINES", "tests/sim/kernel_translated_lockstep_test.cpp"},
    {"KV_TEST_CITY_ROUTINES", "tests/sim/city_lockstep_test.cpp"}};

std::string SourceRoot() { return std::string(KV_FIXTURE_SOURCE_DIR) + "/../.."; }

std::string Read(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool IsFlag(KvSwitchKind k) { return k <= KvSwitchKind::DefaultOn; }

struct Scan {
  std::map<std::string, std::set<std::string>> readers;  // switch -> files that read it
  std::vector<std::string> faults;
};

// Every quoted switch name in src/ outside the list must be the argument of KvSw, KV_SWITCH_ON
// or KV_SWITCH_TEXT; getenv appears only in the reader itself; the reader call fits the kind.
Scan ScanSources() {
  Scan scan;
  std::map<std::string, KvSwitchKind> kinds;
  for (const KvSwitchSpec &s : kKvSwitches) kinds[s.name] = s.kind;
  const std::regex quoted(R"re("((?:KV|VIZAZUDIDE)_[A-Z0-9_]+)")re");
  const std::regex named(R"re((KvSwitch\w+\(KvSw|KvSw|KV_SWITCH_ON|KV_SWITCH_TEXT)\($)re");
  const fs::path src = fs::path(SourceRoot()) / "src";
  for (const auto &entry : fs::recursive_directory_iterator(src)) {
    const fs::path &p = entry.path();
    if (p.extension() != ".cpp" && p.extension() != ".h") continue;
    const std::string rel = fs::relative(p, src).generic_string();
    if (rel == "base/env_switch_list.h" || rel == "base/env_switch.h") continue;
    const std::string text = Read(p);
    if (rel != "base/env_switch.h" && rel.rfind("launcher/", 0) != 0 && text.find("getenv(") != std::string::npos)
      scan.faults.push_back(rel + ": reads the environment outside the switch reader");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), quoted); it != std::sregex_iterator(); ++it) {
      const std::string name = (*it)[1];
      const size_t at = size_t(it->position(0));
      const std::string before = text.substr(at >= 40 ? at - 40 : 0, at >= 40 ? 40 : at);
      std::smatch how;
      if (!kinds.count(name)) {
        scan.faults.push_back(rel + ": " + name + " is not in the switch list");
        continue;
      }
      if (!std::regex_search(before, how, named)) {
        scan.faults.push_back(rel + ": " + name + " is named without KvSw");
        continue;
      }
      const std::string call = how[1];
      if (call == "KvSwitchExportIfUnset(KvSw") continue;  // the settings write it; no read
      const KvSwitchKind k = kinds[name];
      const bool number = k == KvSwitchKind::Number || k == KvSwitchKind::Hex;
      if ((call == "KvSwitchNumber(KvSw" && !number) || (call == "KvSwitchFrame(KvSw" && k != KvSwitchKind::Frame) ||
          ((call == "KvSwitchOn(KvSw" || call == "KV_SWITCH_ON") && !IsFlag(k)))
        scan.faults.push_back(rel + ": " + name + " read by " + call + " against its kind");
      scan.readers[name].insert(rel);
    }
  }
  return scan;
}

TEST(SwitchList, EntriesAreWellFormed) {
  std::set<std::string> names;
  for (const KvSwitchSpec &s : kKvSwitches) {
    SCOPED_TRACE(s.name);
    EXPECT_TRUE(names.insert(s.name).second) << "listed twice";
    EXPECT_TRUE(std::regex_match(std::string(s.name), std::regex("(KV|VIZAZUDIDE)_[A-Z0-9_]+")));
    EXPECT_TRUE(s.fallback && *s.fallback);
    EXPECT_TRUE(s.meaning && *s.meaning);
    EXPECT_EQ(std::string(s.meaning).find('\n'), std::string::npos);
    EXPECT_EQ(std::string(s.meaning).find('|'), std::string::npos) << "the switch table splits at |";
    if (s.kind == KvSwitchKind::Number || s.kind == KvSwitchKind::Hex)
      EXPECT_LE(s.lo, s.hi);
    else
      EXPECT_TRUE(s.lo == 0 && s.hi == 0) << "a range only for numbers";
  }
  for (const std::string &n : kNotBuilt) EXPECT_TRUE(names.count(n)) << n << " is not in the list";
  for (const KvSwitchSpec &s : kKvSwitches)
    EXPECT_EQ(std::string(s.meaning).find("(not in this build)") != std::string::npos, kNotBuilt.count(s.name) != 0)
        << s.name << ": its meaning says whether its part is built";
}

TEST(SwitchList, EverySwitchIsReadInOneFileThroughTheList) {
  const Scan scan = ScanSources();
  ASSERT_GT(scan.readers.size(), kKvSwitchCount / 2) << "the scan found the readers";
  for (const std::string &f : scan.faults) ADD_FAILURE() << f;
  for (const KvSwitchSpec &s : kKvSwitches) {
    const auto it = scan.readers.find(s.name);
    const size_t files = it == scan.readers.end() ? 0 : it->second.size();
    if (kTestReaders.count(s.name)) {
      EXPECT_EQ(files, 0u) << s.name << ": a test program's switch, read in the program";
      const std::string text = Read(fs::path(SourceRoot()) / kTestReaders.at(s.name));
      EXPECT_NE(text.find(std::string("KvSw(\"") + s.name + "\")"), std::string::npos)
          << s.name << " is not read in " << kTestReaders.at(s.name);
      continue;
    }
    if (kNotBuilt.count(s.name)) {
      EXPECT_EQ(files, 0u) << s.name << ": listed as not built, but read (parsed and not applied?)";
      continue;
    }
    EXPECT_EQ(files, 1u) << s.name << (files ? " is read in several files" : " has no reader");
    if (files > 1)
      for (const std::string &f : it->second) ADD_FAILURE() << "  " << s.name << " read in " << f;
  }
}

// The table of switches in docs/switches.md, as the list gives it.
std::string Kind(const KvSwitchSpec &s) {
  char range[96];
  switch (s.kind) {
    case KvSwitchKind::Set: return "flag: set (any value)";
    case KvSwitchKind::NonEmpty: return "flag: non-empty";
    case KvSwitchKind::NotZero: return "flag: not 0...";
    case KvSwitchKind::OnePrefix: return "flag: 1...";
    case KvSwitchKind::DefaultOn: return "flag: on unless 0...";
    case KvSwitchKind::Frame: return "frame";
    case KvSwitchKind::Text: return "text";
    case KvSwitchKind::Number:
      if (s.lo == INT64_MIN && s.hi == INT64_MAX) return "integer";
      if (s.lo == INT32_MIN && s.hi == INT32_MAX) return "32-bit integer";
      if (s.hi == INT64_MAX) return "integer from " + std::to_string(s.lo);
      std::snprintf(range, sizeof range, "%lld to %lld", (long long)s.lo, (long long)s.hi);
      return range;
    case KvSwitchKind::Hex:
      std::snprintf(range, sizeof range, "hex %llX to %llX", (unsigned long long)s.lo, (unsigned long long)s.hi);
      return range;
  }
  return "?";
}

// A reference off-switch (its name ends in _REFERENCE) turns a native or derived path off so
// that the reference path runs instead; the table lists them in a group of their own.
bool IsReference(const KvSwitchSpec &s) { return std::string_view(s.name).ends_with("_REFERENCE"); }

std::string DocsTable() {
  auto table = [](bool reference) {
    std::string t = "| switch | form | while unset | meaning |\n|---|---|---|---|\n";
    for (const KvSwitchSpec &s : kKvSwitches)
      if (IsReference(s) == reference)
        t += std::string("| `") + s.name + "` | " + Kind(s) + " | " + s.fallback + " | " + s.meaning + " |\n";
    return t;
  };
  return table(false) + "\nReference off-switches:\n\n" + table(true);
}

TEST(SwitchList, DocsTableFollowsTheList) {
  const std::string doc = Read(fs::path(SourceRoot()) / "docs/switches.md");
  const std::string begin = "<!-- switch list: begin -->\n", end = "<!-- switch list: end -->";
  const size_t a = doc.find(begin), b = doc.find(end);
  ASSERT_TRUE(a != std::string::npos && b != std::string::npos && a < b) << "docs/switches.md has no switch table";
  const std::string table = doc.substr(a + begin.size(), b - a - begin.size());
  EXPECT_EQ(table, DocsTable()) << "the switch table of docs/switches.md, as the list gives it:\n" << DocsTable();
}

}  // namespace
