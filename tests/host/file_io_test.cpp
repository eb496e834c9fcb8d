// The safe writer, the bounded reader and the INI helpers every host file goes through.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "host/files/atomic_file.h"
#include "base/env_switch.h"
#include "host/files/ini.h"
#include "host/files/settings.h"
#include "host/files/video_settings.h"
#include "launcher/file_util.h"
#include "launcher/launcher_binds.h"
#include "temp_files.h"

namespace {

using kvtest::TempDir;

TEST(AtomicFile, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  TempDir dir;
  std::string target = dir / "file.bin";
  kvtest::WriteText(target, "old contents");
  chmod(target.c_str(), 0640);
  std::string error;
  ASSERT_TRUE(KvWriteFileAtomic(target, std::string("new"), &error)) << error;
  EXPECT_EQ(kvtest::ReadText(target), "new");
  EXPECT_FALSE(kvtest::Exists(target + ".tmp"));
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the player's permissions are kept";
}

TEST(AtomicFile, FailureKeepsTheOldFile) {
  TempDir dir;
  // A rename cannot put a file over a non-empty directory: the write fails at the
  // last step, after the temporary file was complete.
  std::string target = dir / "occupied";
  std::filesystem::create_directories(target + "/inside");
  EXPECT_FALSE(KvWriteFileAtomic(target, std::string("data")));
  EXPECT_TRUE(std::filesystem::is_directory(target + "/inside"));
  EXPECT_FALSE(kvtest::Exists(target + ".tmp"));

  // No such directory: nothing is created anywhere.
  EXPECT_FALSE(KvWriteFileAtomic(dir / "missing/file", std::string("data")));
  EXPECT_FALSE(KvWriteFileAtomic("", std::string("data")));
}

TEST(AtomicFile, SymbolicLinksKeepPointingAtTheNewContent) {
  // A target that is a link (absolute, relative, a chain, or one whose file does not exist
  // yet) is followed: the file it points to gets the new content and the link stays a link.
  // The temporary file has a name of its own, so a stranger's "<name>.tmp" is left alone,
  // and none is left behind.
  TempDir dir;
  std::filesystem::create_directories(dir / "real");
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> links;  // link -> what it points to
    std::string file;                                        // the file the chain ends in
    bool exists;
  } cases[] = {
      {"absolute", {{"a.ini", dir / "real/a.ini"}}, "real/a.ini", true},
      {"relative", {{"b.ini", "real/b.ini"}}, "real/b.ini", true},
      {"chain", {{"c.ini", "c2.ini"}, {"c2.ini", "real/c.ini"}}, "real/c.ini", true},
      {"dangling", {{"d.ini", "real/d.ini"}}, "real/d.ini", false},
  };
  for (const Case &c : cases) {
    if (c.exists) kvtest::WriteText(dir / c.file, "old");
    for (const auto &[link, to] : c.links) ASSERT_EQ(symlink(to.c_str(), (dir / link).c_str()), 0) << c.name;
    const std::string path = dir / c.links.front().first;
    kvtest::WriteText(path + ".tmp", "a stranger's file");
    std::string error;
    ASSERT_TRUE(KvWriteFileAtomic(path, std::string("new"), &error)) << c.name << ": " << error;
    for (const auto &link : c.links)
      EXPECT_TRUE(std::filesystem::is_symlink(dir / link.first)) << c.name << ": " << link.first;
    EXPECT_EQ(kvtest::ReadText(dir / c.file), "new") << c.name;
    EXPECT_EQ(kvtest::ReadText(path), "new") << c.name;
    EXPECT_EQ(kvtest::ReadText(path + ".tmp"), "a stranger's file") << c.name;
  }
  for (const auto &e : std::filesystem::recursive_directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(name.find(".tmp."), std::string::npos) << "left behind: " << e.path();
  }
  // A link that leads to itself is refused and changes nothing.
  ASSERT_EQ(symlink("loop.ini", (dir / "loop.ini").c_str()), 0);
  EXPECT_FALSE(KvWriteFileAtomic(dir / "loop.ini", std::string("x")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "loop.ini"));
}

// Only a regular file is replaced: a FIFO at the path or at the end of a link, or a folder,
// stays what it was, and nothing is made beside it. (A device is refused the same way; the
// test leaves the machine's own devices out of it, since as root a writer that followed a
// link to /dev/zero would have put a file in the device's place.)
TEST(AtomicFile, WhatIsNotARegularFileIsLeftAlone) {
  TempDir dir;
  const std::string fifo = dir / "pipe", to_fifo = dir / "to_pipe.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(fifo.c_str(), to_fifo.c_str()), 0);
  for (const std::string &path : {fifo, to_fifo, dir.path()}) {
    std::string error;
    EXPECT_FALSE(KvWriteFileAtomic(path, std::string("x=1\n"), &error)) << path;
    EXPECT_EQ(error, "it is not a regular file") << path;
  }
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  for (const auto &e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << "made: " << e.path();
}

TEST(AtomicFile, StaleTemporaryFifoDoesNotBlockTheWriter) {
  TempDir dir;
  std::string target = dir / "settings.ini";
  ASSERT_EQ(mkfifo((target + ".tmp").c_str(), 0600), 0);
  ASSERT_TRUE(KvWriteFileAtomic(target, std::string("x=1\n")));
  EXPECT_EQ(kvtest::ReadText(target), "x=1\n");
}

TEST(BoundedReader, RefusesWhatIsNotASmallRegularFile) {
  TempDir dir;
  kvtest::WriteText(dir / "small", "12345");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(dir / "sub");
  struct Case {
    std::string path;
    uint64_t limit;
    KvReadStatus want;
  } cases[] = {
      {dir / "small", 5, KvReadStatus::Ok},          {dir / "small", 4, KvReadStatus::TooLarge},
      {dir / "fifo", 100, KvReadStatus::NotRegular}, {dir / "sub", 100, KvReadStatus::NotRegular},
      {"/dev/zero", 100, KvReadStatus::NotRegular},  {dir / "none", 100, KvReadStatus::Missing},
      {dir / "small/x", 100, KvReadStatus::Missing},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_EQ(KvReadFileBounded(c.path, c.limit, &out), c.want) << c.path;
    if (c.want == KvReadStatus::Ok)
      EXPECT_EQ(std::string(out.begin(), out.end()), "12345");
    else
      EXPECT_TRUE(out.empty());
  }
  EXPECT_TRUE(KvRegularFileReadable(dir / "small"));
  EXPECT_FALSE(KvRegularFileReadable(dir / "fifo"));
}

TEST(Ini, LinesAreCutAtCarriageReturnAndOverLongLinesSkippedWhole) {
  std::string long_line = "rom=" + std::string(20, 'x') + "skip_launcher=1";
  std::string text = "a=1\r\nb=2\rhidden\n\n" + long_line + "\nlast";
  std::vector<std::string> lines, bad;
  KvIniForEachLine(text, 20, [&](std::string_view l) { lines.emplace_back(l); },
                   [&](std::string_view l) { bad.emplace_back(l); });
  EXPECT_EQ(lines, (std::vector<std::string>{"a=1", "b=2", "", "last"}));
  EXPECT_TRUE(bad.empty());
}

// A NUL byte anywhere in a line makes the whole line a bad one: it never reaches the reader as
// a line, not even the part before the NUL (which a C string would take as the whole value).
TEST(Ini, ALineHoldingANulIsABadLine) {
  using namespace std::string_literals;
  const std::string text = "a=1\nAspect=16:9\0junk\n\0\nrom=x.sfc\0evil\r\nlast=\0\nb=2"s;
  std::vector<std::string> lines, bad;
  KvIniForEachLine(text, 100, [&](std::string_view l) { lines.emplace_back(l); },
                   [&](std::string_view l) { bad.emplace_back(l); });
  EXPECT_EQ(lines, (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(bad, (std::vector<std::string>{"Aspect=16:9\0junk"s, "\0"s, "rom=x.sfc\0evil"s, "last=\0"s}));
}

// Every reader of a settings or binding file, host and launcher: a NUL inside a value never
// ends the value there. The line holding it is a bad line, told in one line, and nothing of
// it is taken (x.sfc is not loaded for "x.sfc<NUL>evil", 16:9 not taken for "16:9<NUL>junk").
TEST(Ini, ANulInAValueMakesABadLineInEveryReader) {
  using namespace std::string_literals;
  kvtest::TempDir dir;
  kvtest::ScopedChdir cd{dir.path()};
  const struct Case {
    const char *reader;
    const char *file;
    std::string text;
    std::function<std::string()> read;  // what the reader took
    std::string want;                   // ... which is what it takes without the bad line
    std::string line;                   // a part of its one line
  } cases[] = {
      {"video settings, Aspect", "kv-video.ini", "[Widescreen]\nAspect=16:9\0junk\n"s,
       [] {
         KvVideoSettings v;
         std::string why;
         const bool loaded = KvVideoLoad(&v, "kv-video.ini", &why);
         std::fprintf(stderr, "%s\n", why.c_str());
         return std::string(loaded ? "loaded " : "refused ") + KvAspectName(v.aspect);
       },
       "refused 21:9", "the line Aspect=16:9\\x00junk holds a NUL byte"},
      {"video settings, Enabled", "kv-video.ini", "Enabled=0\0\n"s,
       [] {
         KvVideoSettings v;
         std::string why;
         const bool loaded = KvVideoLoad(&v, "kv-video.ini", &why);
         std::fprintf(stderr, "%s\n", why.c_str());
         return std::string(loaded ? "loaded " : "refused ") + std::to_string(v.enabled);
       },
       "refused 1", "holds a NUL byte"},
      {"launch settings, rom", "kv-settings.ini", "[Launcher]\nrom=x.sfc\0evil\nskip_launcher=1\n"s,
       [] {
         KvSettings k;
         KvSettingsLoad(&k, "kv-settings.ini");
         return std::string(k.rom) + "|" + std::to_string(k.skip_launcher);
       },
       "|1", "the line rom=x.sfc\\x00evil holds a NUL byte; ignored"},
      {"launch settings, window_scale", "kv-settings.ini", "window_scale=2\0\nfullscreen=1\n"s,
       [] {
         KvSettings k;
         KvSettingsLoad(&k, "kv-settings.ini");
         return std::to_string(k.window_scale) + "|" + std::to_string(k.fullscreen);
       },
       "3|1", "holds a NUL byte; ignored"},
      {"launcher config.ini, a pad profile", "config.ini", "[Controller.G1]\nName=pad\0evil\nControls=A\n"s,
       [] {
         char name[64] = "?", controls[64] = "?";
         const int has_name = snes_profile_get("G1", "Name", name, sizeof name);
         snes_profile_get("G1", "Controls", controls, sizeof controls);
         return std::to_string(has_name) + "|" + controls;
       },
       "0|A", "[launcher] config.ini: 1 line holding a NUL byte ignored"},
      {"launcher config.ini, read whole", "config.ini", "[KeyMap]\nReset=Ctrl+R\0evil\nPause=P\n"s,
       [] {
         size_t n = 0;
         char *text = read_whole("config.ini", &n);
         std::string got = text ? std::string(text, n) : "null";
         std::free(text);
         return got;
       },
       "[KeyMap]\n\nPause=P\n", "[launcher] config.ini: 1 line holding a NUL byte ignored"},
      {"launcher bind files (line by line)", "binds.ini", "a = S\nb = J\0\nstart = Return\n"s,
       [] {
         const launcher::BoundedTextFile file("binds.ini", 1u << 20);
         std::string got;
         char line[256];
         while (file.stream() && std::fgets(line, sizeof line, file.stream())) got += line;
         return got;
       },
       "a = S\n\nstart = Return\n", "[launcher] binds.ini: 1 line holding a NUL byte ignored"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reader);
    kvtest::WriteBytes(c.file, std::vector<uint8_t>(c.text.begin(), c.text.end()));
    testing::internal::CaptureStderr();
    const std::string got = c.read();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.want);
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    EXPECT_EQ(kvtest::ReadBytes(c.file), std::vector<uint8_t>(c.text.begin(), c.text.end())) << "the file is kept";
  }
}

TEST(Ini, LeadingInt) {
  struct Case {
    const char *text;
    int want;
  } cases[] = {{"12", 12},   {" 7x", 7}, {"-3", -3},           {"+4", 4}, {"abc", 0},
               {"", 0},      {"- 1", 0}, {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}, {"0x10", 0}};
  for (const Case &c : cases) EXPECT_EQ(KvIniLeadingInt(c.text), c.want) << c.text;
}

TEST(Ini, ParseDoubleReadsOneWholeNumber) {
  struct Case {
    const char *text;
    bool ok;
    double want;
  } cases[] = {{"2.5", true, 2.5}, {"+1e-3", true, 1e-3}, {"-0.5", true, -0.5}, {"1e5", true, 1e5},
               {"2.5x", false, 0}, {"", false, 0},        {" 1", false, 0},     {"1,5", false, 0}};
  for (const Case &c : cases) {
    double v = -99;
    EXPECT_EQ(KvIniParseDouble(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.want) << c.text;
    }
  }
  double v = 0;
  ASSERT_TRUE(KvIniParseDouble("nan", &v));
  EXPECT_TRUE(std::isnan(v));
}

TEST(Ini, SafeValues) {
  EXPECT_TRUE(KvIniValueIsSafe("/home/player/Civora (U).sfc"));
  EXPECT_TRUE(KvIniValueIsSafe("tab\tinside"));
  EXPECT_FALSE(KvIniValueIsSafe("a.sfc\nskip_launcher=1"));
  EXPECT_FALSE(KvIniValueIsSafe("a.sfc\r"));
  EXPECT_FALSE(KvIniValueIsSafe(std::string_view("a\0b", 3)));
}

TEST(EnvSwitch, KindsAndCaching) {
  struct Case {
    const char *value;
    bool set, non_empty, not_zero, one, default_on;
  } cases[] = {
      {nullptr, false, false, false, false, true}, {"", true, false, false, false, true},
      {"0", true, true, false, false, false},       {"1", true, true, true, true, true},
      {"01", true, true, false, false, false},      {"yes", true, true, true, false, true},
  };
  for (const Case &c : cases) {
    const char *v = c.value ? c.value : "<unset>";
    EXPECT_EQ(KvSwitchValueOn(c.value, KvSwitchKind::Set), c.set) << v;
    EXPECT_EQ(KvSwitchValueOn(c.value, KvSwitchKind::NonEmpty), c.non_empty) << v;
    EXPECT_EQ(KvSwitchValueOn(c.value, KvSwitchKind::NotZero), c.not_zero) << v;
    EXPECT_EQ(KvSwitchValueOn(c.value, KvSwitchKind::OnePrefix), c.one) << v;
    EXPECT_EQ(KvSwitchValueOn(c.value, KvSwitchKind::DefaultOn), c.default_on) << v;
  }
  // The plain readers look every time; the cached forms read once: later changes to the
  // variable do not reach them.
  kvtest::ScopedEnv env("KV_OAM_WATCH", std::string("1"));
  auto read = [] { return KV_SWITCH_ON("KV_OAM_WATCH"); };
  auto text = [] { return KV_SWITCH_TEXT("KV_OAM_WATCH"); };
  EXPECT_TRUE(read());
  EXPECT_STREQ(text(), "1");
  setenv("KV_OAM_WATCH", "0", 1);
  EXPECT_TRUE(read());
  EXPECT_STREQ(text(), "1");
  EXPECT_FALSE(KvSwitchOn(KvSw("KV_OAM_WATCH")));
  EXPECT_STREQ(KvSwitchText(KvSw("KV_OAM_WATCH")), "0");
}

}  // namespace
