// The labels, time limits and environment CTest gives the discovered tests, as CTest itself
// lists them (`ctest --show-only=json-v1`): `-LE slow` and `-L render` select what docs/testing.md
// says they select, and each test runs with the leak-check setting and drivers its program
// was registered with. CTest writes a log beside the list it reads, so it reads the tree's
// list from a scratch folder of its own and the log of the run this test belongs to is left
// alone. The GPU tests take the device one at a time and keep their compiled shaders in one
// folder. In the ThreadSanitizer build every test writes its processes' reports into the log
// folder, which the fixture around the tests checks empty at the end.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace {

struct ListedTest {
  std::string name, program;
  std::vector<std::string> labels, environment, locks, fixtures;
  bool timeout = false;
};

std::vector<std::string> Strings(const nlohmann::json &value) {
  std::vector<std::string> out;
  if (value.is_array())
    for (const auto &v : value)
      if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

bool Has(const std::vector<std::string> &list, const std::string &item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Every test CTest lists for this build's tests folder.
std::vector<ListedTest> ListTests(std::string *error) {
  kvtest::TempDir scratch("kv_ctest_list_");
  kvtest::TempDir::Write(scratch / "CTestTestfile.cmake",
                         [] {
                           const std::string text = "subdirs([==[" KV_TESTS_BINARY_DIR "]==])\n";
                           return std::vector<uint8_t>(text.begin(), text.end());
                         }());
  const std::string cmd = "cd '" + scratch.path() + "' && '" KV_CTEST_COMMAND "' --show-only=json-v1 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[65536];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = p ? pclose(p) : -1;
  if (!WIFEXITED(rc) || WEXITSTATUS(rc) != 0) {
    *error = "ctest --show-only failed: " + out.substr(0, 2000);
    return {};
  }
  const nlohmann::json doc = nlohmann::json::parse(out, nullptr, false);
  if (doc.is_discarded() || !doc.contains("tests")) {
    *error = "ctest --show-only printed no test list: " + out.substr(0, 2000);
    return {};
  }
  std::vector<ListedTest> tests;
  for (const auto &t : doc["tests"]) {
    ListedTest listed;
    listed.name = t.value("name", "");
    if (t.contains("command") && t["command"].is_array() && !t["command"].empty())
      listed.program = std::filesystem::path(t["command"][0].get<std::string>()).filename().string();
    if (t.contains("properties"))
      for (const auto &prop : t["properties"]) {
        const std::string name = prop.value("name", "");
        if (name == "LABELS") listed.labels = Strings(prop["value"]);
        if (name == "ENVIRONMENT") listed.environment = Strings(prop["value"]);
        if (name == "RESOURCE_LOCK") listed.locks = Strings(prop["value"]);
        if (name == "FIXTURES_REQUIRED") listed.fixtures = Strings(prop["value"]);
        if (name == "TIMEOUT") listed.timeout = prop["value"].is_number() && prop["value"].get<double>() > 0;
      }
    tests.push_back(listed);
  }
  return tests;
}

std::string Joined(const std::vector<std::string> &list) {
  std::string s;
  for (const auto &item : list) s += (s.empty() ? "" : ";") + item;
  return s;
}

TEST(TestProperties, EveryTestCarriesItsLabelsTimeLimitAndEnvironment) {
  std::string error;
  const std::vector<ListedTest> tests = ListTests(&error);
  ASSERT_FALSE(tests.empty()) << error;
  for (const char *program : {"kv_test_gpu", "kv_test_e2e"})
    for (const auto &t : tests)
      if (t.program == std::string(program) + "_NOT_BUILT") GTEST_SKIP() << program << " is not built in this tree";

  int gpu_slow = 0, gpu_quick = 0, e2e = 0;
  for (const auto &t : tests) {
    if (t.program.rfind("kv_test_", 0) != 0) continue;
    const std::string labels = Joined(t.labels);
    EXPECT_TRUE(t.timeout) << t.name << ": no time limit";
    EXPECT_TRUE(std::any_of(t.environment.begin(), t.environment.end(),
                            [](const std::string &v) { return v.rfind("ASAN_OPTIONS=", 0) == 0; }))
        << t.name << ": no ASAN_OPTIONS (environment: " << Joined(t.environment) << ")";
#ifdef KV_TSAN_LOG_DIR
    EXPECT_TRUE(std::any_of(t.environment.begin(), t.environment.end(),
                            [](const std::string &v) {
                              return v.rfind("TSAN_OPTIONS=", 0) == 0 &&
                                     v.find(":log_path=" KV_TSAN_LOG_DIR "/") != std::string::npos;
                            }))
        << t.name << ": ThreadSanitizer's reports not in the log folder (" << Joined(t.environment) << ")";
    EXPECT_TRUE(Has(t.fixtures, "tsan_logs")) << t.name << ": outside the fixture that checks the log folder";
#endif
    const bool slow = t.name.find("Slow") != std::string::npos;
    if (slow) {
      EXPECT_TRUE(std::any_of(t.labels.begin(), t.labels.end(),
                              [](const std::string &l) { return l.size() > 5 && l.compare(l.size() - 5, 5, "-slow") == 0; }))
          << t.name << ": a long test that `-LE slow` would not skip (labels: " << labels << ")";
    }
    // A test of the optimised pass alone is of a program that pass builds, or it would run
    // in neither pass.
    if (Has(t.labels, "optimised")) {
      EXPECT_TRUE(t.program == "kv_test_sim" || t.program == "kv_test_gpu" || t.program == "kv_test_program" ||
                  t.program == "kv_test_blocks" || t.program == "kv_test_vectors")
          << t.name << ": labelled for the optimised pass, which does not build " << t.program;
    }
    if (t.program == "kv_test_gpu") {
      (slow ? gpu_slow : gpu_quick)++;
      EXPECT_TRUE(Has(t.labels, "gpu")) << t.name << " (labels: " << labels << ")";
      EXPECT_EQ(Has(t.labels, "gpu-slow"), slow) << t.name << " (labels: " << labels << ")";
      EXPECT_EQ(Has(t.labels, "optimised"), slow) << t.name << " (labels: " << labels << ")";
      EXPECT_EQ(Has(t.labels, "render"), !slow) << t.name << " (labels: " << labels << ")";
      // One at a time on the device, with the compiled shaders kept in the one folder.
      EXPECT_TRUE(Has(t.locks, "gpu_device")) << t.name << ": runs beside other GPU tests";
      EXPECT_TRUE(std::any_of(t.environment.begin(), t.environment.end(),
                              [](const std::string &v) { return v == "MESA_SHADER_CACHE_DIR=" KV_GPU_SHADER_CACHE; }))
          << t.name << ": not the shared shader cache (" << Joined(t.environment) << ")";
    }
    if (t.program == "kv_test_e2e") {
      e2e++;
      EXPECT_TRUE(Has(t.labels, slow ? "e2e-slow" : "e2e")) << t.name << " (labels: " << labels << ")";
      for (const char *v : {"SDL_VIDEO_DRIVER=dummy", "SDL_AUDIO_DRIVER=dummy"})
        EXPECT_TRUE(Has(t.environment, v)) << t.name << ": " << v << " missing (" << Joined(t.environment) << ")";
    }
  }
  EXPECT_GT(gpu_slow, 0) << "no long GPU test listed";
  EXPECT_GT(gpu_quick, 0) << "no quick GPU test listed";
  EXPECT_GT(e2e, 0) << "no end-to-end test listed";
}

}  // namespace
