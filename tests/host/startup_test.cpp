#include <gtest/gtest.h>

#include <string>

#include "host/startup.h"

TEST(Startup, HelpPrintsUsageAndExitsZero) {
  testing::internal::CaptureStdout();
  char prog[] = "vedevavazid", help[] = "--help";
  char *argv[] = {prog, help};
  EXPECT_EQ(KvHostMain(2, argv), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, std::string(kKvUsageText) + "\n");
  EXPECT_EQ(out.substr(0, 12), "VedevAvazid ");
  EXPECT_NE(out.find("No arguments: Mods launcher.\n"), std::string::npos);
}
