// Start-up in-process: command lines with their exit status and messages, and the road from
// the arguments to a created, reset machine on the synthetic game.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "host/files/content_patch.h"
#include "host/files/host_state.h"
#include "host/files/rom_intake.h"
#include "host/startup.h"
#include "host/files/startup_switches.h"
#include "host/files/whole_file.h"
#include "program/rom_image.h"
#include "snes/cart.h"
#include "snes/ppu.h"
#include "support/fixtures.h"
#include "support/synthetic_game.h"
#include "temp_files.h"

namespace {

// What the window stage the tests put in place of the host's returns: the run got there.
constexpr int kStoppedBeforeWindow = 77;

// Outcome of one in-process start: what kv_host_main returned and the text it wrote to each
// stream. The host's globals are not part of it; tests read those directly after the run.
struct StartRun {
  int status;
  std::string out, err;
};

// Runs the host's main function inside the test process with both streams captured. The caller
// gives just the arguments; the program name is put in front here. g_kv_host, g_snes and the other
// globals stay as the run left them, so a test can inspect them, and a test that starts a loaded
// game again releases them in between.
StartRun Start(std::vector<std::string> args) {
  args.insert(args.begin(), "vedevavazid");
  std::vector<char *> argv;
  // argv points into the strings held by args, which is why the program name was inserted first:
  // changing the vector after this loop could move the strings and leave dangling pointers.
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // argc leaves out the closing null pointer. Start({"--help"}) passes argc 2 with three argv
  // entries.
  int status = kv_host_main(int(args.size()), argv.data());
  // Fetching the captured text also ends each capture, so the streams are back to normal before
  // the next Start or a failure message.
  StartRun r{status, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
  return r;
}

// Plain substring search. An empty part is found in any text, so a test that wants no output has
// to compare with "" instead of calling this.
bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Runs below stop start-up with a refused --window-size after the step they look at; this is
// the line that refusal adds.
std::string WindowSizeRefusal(const std::string &value) {
  // The complete line including its newline, so that tests can compare the whole of standard error
  // for equality and notice any extra output.
  return "invalid --window-size value '" + value + "'; expected WIDTHxHEIGHT, each 64 to 16384\n";
}

// Every run in its own working directory, without the switches a developer may have set.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { kvtest::InstallSyntheticGameAsUs(); }
  // Also covers tests that stop at a failed ASSERT. The identity table has to be put back because
  // SetUp and some tests replace it for the whole process, and a later test would otherwise see
  // the wrong image accepted.
  void TearDown() override {
    KvHostReleaseGlobals();
    KvProgramForgetImage();
    kvtest::RestoreBuiltInIdentityTable();
    SDL_Quit();  // start-up asked SDL for paths; the run's exit would have ended it
  }
  // Start-up is tested up to the windowed stage, which these runs leave out (the window has
  // its own tests); the process tests run the real program.
  struct WithoutWindow {
    // Initialised before the constructor body swaps the hook, so it holds the host's own stage and
    // the destructor can put it back. Without the swap a successful start would go on into the
    // windowed stage.
    int (*saved)(void) = g_kv_host_stages.run_window;
    WithoutWindow() { g_kv_host_stages.run_window = [] { return kStoppedBeforeWindow; }; }
    ~WithoutWindow() { g_kv_host_stages.run_window = saved; }
  } without_window_;
  // Has to be declared before cd_, which takes its path. Members are destroyed in reverse order,
  // so cd_ ends its working directory change before the directory object itself goes.
  kvtest::TempDir dir_;
  kvtest::ScopedChdir cd_{dir_.path()};
  kvtest::ScopedEnv sram_{"KV_SRAM", "0"};
  // nullopt stands for a variable that is not set, as opposed to one set to an empty text. A test
  // that needs a value puts another ScopedEnv in its body, which ends before these do.
  kvtest::ScopedEnv lang_{"KV_LANG", std::nullopt};
  kvtest::ScopedEnv tr_{"KV_TRANSLATION", std::nullopt};
  kvtest::ScopedEnv pk_{"KV_PACKET_PATCH", std::nullopt};
  kvtest::ScopedEnv sweep_{"KV_MAPGEN_SWEEP", std::nullopt};
  kvtest::ScopedEnv self_{"KV_MAPGEN_SELFTEST", std::nullopt};
  kvtest::ScopedEnv ws_{"KV_WIDESCREEN", std::nullopt};
  kvtest::ScopedEnv ninth_{"KV_NINTH", std::nullopt};
  kvtest::ScopedEnv maps_{"KV_LARGE_MAPS", std::nullopt};
};

}  // namespace

TEST_F(StartupTest, HelpPrintsUsageAndExitsZero) {
  // A scale of 0 is refused with status 2 when it stands alone, as the table of command lines
  // below shows. Here --help comes after it and still wins, so the bad value must not end the run
  // first.
  StartRun r = Start({"--scale", "0", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kKvUsageText) + "\n");
  // 12 is the length of the program name, 11 letters, plus the space behind it.
  EXPECT_EQ(r.out.substr(0, 12), "VedevAvazid ");
  EXPECT_TRUE(Has(r.out, "No arguments: Mods launcher.\n"));
}

// The README's "Command line" section lists the options --help lists, no more and no fewer.
TEST_F(StartupTest, ReadmeListsTheOptionsOfTheUsageText) {
  // Collects the option names in a text as a set, so an option mentioned several times counts once
  // and the order does not matter. From "use --input2 here" it takes "--input2": the name runs on
  // through letters, digits and single hyphens and stops at the space.
  auto options = [](const std::string &text) {
    std::set<std::string> found;
    // The search resumes two characters on. Inside "--no-settings" just one hyphen follows, so the
    // rest of the name does not give a second match.
    for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
      size_t end = at + 2;
      while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-')) end++;
      // The cast to unsigned char is needed because the README may hold bytes above 127, and a
      // negative char is undefined for isalpha.
      if (end > at + 2 && std::isalpha(static_cast<unsigned char>(text[at + 2])))  // not a table rule "---"
        found.insert(text.substr(at, end - at));
    }
    return found;
  };
  const std::string readme = kvtest::ReadText(std::string(KV_FIXTURE_SOURCE_DIR) + "/../../README.md");
  const size_t begin = readme.find("\n## Command line\n");
  ASSERT_NE(begin, std::string::npos);
  // Starting one past begin skips the newline that opens this section's own heading, which would
  // otherwise match at once. If no section follows, end is npos and the substr below takes the
  // text up to its end.
  const size_t end = readme.find("\n## ", begin + 1);
  const std::set<std::string> in_readme = options(readme.substr(begin, end - begin));
  EXPECT_EQ(in_readme, options(kKvUsageText));
  // Two empty sets would also be equal. These three names prove that the scan found real options.
  EXPECT_TRUE(in_readme.count("--no-settings") && in_readme.count("--input2") && in_readme.count("--launcher"));
}

TEST_F(StartupTest, CommandLinesGiveTheirStatusAndMessage) {
  std::filesystem::create_directory(dir_ / "roms");
  kvtest::WriteSyntheticGame(dir_ / "roms/game.sfc");  // not in the working directory: no ROM is found there
  kvtest::WriteText(dir_ / "bad-video.ini", "Aspect=Huge\n");
  ASSERT_EQ(::mkfifo((dir_ / "fifo-video.ini").c_str(), 0600), 0);
  // The same length as the synthetic image, 524288 bytes, so it is the content and not the size
  // that makes this one unknown.
  std::vector<uint8_t> unknown(524288, 0x42);
  kvtest::WriteBytes(dir_ / "unknown.sfc", unknown);
  std::vector<uint8_t> truncated = kvtest::SyntheticGameImage();
  // The start of a good image with the rest cut off. It can be read, so the refusal comes from
  // identification and not from the file reader.
  truncated.resize(300000);
  kvtest::WriteBytes(dir_ / "short.sfc", truncated);
  std::filesystem::create_directory(dir_ / "folder.sfc");
  kvtest::WriteBytes(dir_ / "empty.sfc", {});
  {
    // One byte over the reader's limit, sparse: nothing of it is read.
    std::ofstream(dir_ / "huge.sfc").close();
    std::filesystem::resize_file(dir_ / "huge.sfc", kKvReadFileMax + 1);
  }
  // The refusal names the image's size, CRC-32 and SHA-1 under the fingerprint line.
  uint8_t sha[20];
  // The sums are worked out from the test's own bytes, so changing the filler above needs no new
  // constants. The byte count in the message below is written out, though, and has to follow the
  // vector's size.
  KvRomSha1(unknown.data(), unknown.size(), sha);
  std::string sha_hex;
  for (uint8_t b : sha) {
    char two[3];
    // Two digits and the terminator fill the three characters. The leading zero matters: without
    // it a byte such as 0x0a would shorten the 40-digit sum.
    std::snprintf(two, sizeof two, "%02x", b);
    sha_hex += two;
  }
  char unknown_line[640];
  std::snprintf(unknown_line, sizeof unknown_line,
                "No compiled native profile for cartridge fingerprint %08x. Select a clean supported Civora SNES ROM. "
                "Patched ROMs are not supported; the restored music is already bundled.\n"
                "This image: 524288 bytes, CRC-32 %08x, SHA-1 %s (without a copier header).\n",
                KvRomFnv1a(unknown.data(), unknown.size()), KvRomCrc32(unknown.data(), unknown.size()),
                sha_hex.c_str());
  char huge_line[256];
  std::snprintf(huge_line, sizeof huge_line,
                "Cannot read ROM 'huge.sfc': the file is too large (%zu bytes; a cartridge image has at most %zu).",
                size_t(kKvReadFileMax) + 1, size_t(kKvReadFileMax));

  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;  // expected part of standard error ("" = nothing at all)
  } cases[] = {
      {{"--aspect", "Wide"}, 2, "invalid --aspect value 'Wide'; expected Fit, Height, Width, 4:3, 8:7, 16:10, 16:9, 21:9 or 32:9\n"},
      // Bytes of a value that are not printable reach the terminal as \xNN.
      {{"--aspect", "\x1b]0;pwned\x07"}, 2, "invalid --aspect value '\\x1B]0;pwned\\x07'; expected Fit, Height"},
      {{"--window-size", "63x600"}, 2, "invalid --window-size value '63x600'; expected WIDTHxHEIGHT, each 64 to 16384\n"},
      {{"--window-size", "800x600x"}, 2, "invalid --window-size value '800x600x'; expected WIDTHxHEIGHT"},
      {{"--window-size", "16385x100"}, 2, "invalid --window-size value '16385x100'; expected WIDTHxHEIGHT"},
      {{"--view-position", "center"}, 2, "invalid --view-position value 'center'; expected Center or TopLeft\n"},
      {{"--input", "10:5:zz"}, 2, "invalid --input event; expected start:duration:hexmask\n"},
      {{"--input", "-1:5:1"}, 2, "invalid --input event; expected start:duration:hexmask\n"},
      {{"--input", "1:-5:1"}, 2, "invalid --input event; expected start:duration:hexmask\n"},
      {{"--input2", "1:2"}, 2, "invalid --input2 event; expected start:duration:hexmask\n"},
      {{"--qualify", "abc"}, 2, "invalid --qualify value 'abc'"},
      {{"--qualify", "-1"}, 2, "invalid --qualify value '-1'"},
      {{"--qualify", "0"}, 2, "invalid --qualify value '0'"},
      {{"--scale", "0"}, 2, "invalid --scale value '0'; expected 1 to 8\n"},
      {{"--scale", "-3"}, 2, "invalid --scale value '-3'"},
      {{"--scale", "2x"}, 2, "invalid --scale value '2x'"},
      {{"--scale", "99999999999"}, 2, "invalid --scale value"},
      {{"--video-config", "bad-video.ini", "roms/game.sfc"}, 2,
       "Invalid widescreen settings: bad-video.ini: Aspect=Huge; expected Fit, Height, Width, 4:3, 8:7, 16:10, 16:9, "
       "21:9 or 32:9\n"},
      {{"--video-config", "fifo-video.ini", "roms/game.sfc"}, 2,
       "Cannot read the widescreen settings: fifo-video.ini is not a regular file; the file is left as it is\n"},
      {{"--no-settings"}, 1,
       "no ROM: pass the path of your own copy, pick it in the launcher, or put it in the working directory as a "
       ".sfc or .smc file without a copier header\n"},
      {{"--no-settings", "missing.sfc"}, 1,
       "Cannot read ROM 'missing.sfc': the file does not exist. Select your own clean Civora SNES ROM in the "
       "launcher.\n"},
      {{"--no-settings", "folder.sfc"}, 1, "Cannot read ROM 'folder.sfc': the file is not a regular file. Select"},
      {{"--no-settings", "empty.sfc"}, 1, "Cannot read ROM 'empty.sfc': the file is empty. Select"},
      {{"--no-settings", "huge.sfc"}, 1, huge_line},
      {{"--no-settings", "short.sfc"}, 1, "No compiled native profile for cartridge fingerprint"},
      {{"--no-settings", "unknown.sfc"}, 1, unknown_line},
      {{"--no-settings", "roms/game.sfc"}, kStoppedBeforeWindow, "rom: "},
      {{"--no-settings", "--qualify", "120", "roms/game.sfc"}, KV_EXIT_OK, "qualify: PASS frames=120 "},
      {{"--no-settings", "--load-state", "x.bin", "roms/game.sfc"}, 1,
       "state: x.bin cannot be opened (No such file or directory); nothing was loaded\n"},
  };
  for (const auto &c : cases) {
    // Rebuilds the command line as a label, so that a failure says which row of the table it
    // belongs to.
    std::string line;
    for (auto &a : c.args) line += a + " ";
    StartRun r = Start(c.args);
    EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
    // Has() would accept anything for an empty part, so a row that expects silence needs this
    // comparison.
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "") << line;
    } else {
      EXPECT_TRUE(Has(r.err, c.err)) << line << "\n" << r.err;
    }
    // The rows share one set of globals. Releasing them here keeps a machine or image loaded by
    // one row from being seen by the next.
    KvHostReleaseGlobals();
  }
  // A file the user may not read (root reads everything, so only checked for others).
  if (geteuid() != 0) {
    kvtest::WriteSyntheticGame(dir_ / "locked.sfc");
    // Taking away the permissions stops the file from being opened but not from being deleted,
    // which depends on the directory's permissions.
    std::filesystem::permissions(dir_ / "locked.sfc", std::filesystem::perms::none);
    StartRun r = Start({"--no-settings", "locked.sfc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "Cannot read ROM 'locked.sfc': the file cannot be opened (permission denied). Select"))
        << r.err;
    KvHostReleaseGlobals();
  }
}

// Every option that takes a value refuses a missing one (at the end, or another option in its
// place) and a bad one: status 2 and one line naming the option and what it accepts.
TEST_F(StartupTest, ValueOptionsRefuseMissingAndBadValuesInOneLine) {
  // A good ROM is on each command line, so the option under test is the one thing that can be
  // refused.
  kvtest::WriteSyntheticGame(dir_ / "game.sfc");
  const struct {
    std::string option;
    const char *bad;  // nullptr: any value is a file name (its own tests refuse bad files)
    std::string accepts;
  } options[] = {
      {"--video-config", nullptr, "a video settings file"},
      {"--aspect", "5:4", "Fit, Height, Width, 4:3, 8:7, 16:10, 16:9, 21:9 or 32:9"},
      {"--view-position", "center", "Center or TopLeft"},
      {"--window-size", "800x600x", "WIDTHxHEIGHT, each 64 to 16384"},
      {"--qualify", "12frames", "a frame count of 1 to 1000000000"},
      {"--scale", "9", "1 to 8"},
      {"--input", "1:2", "start:duration:hexmask"},
      {"--input2", "1:2:zz", "start:duration:hexmask"},
      {"--load-state", nullptr, "a save-state file"},
  };
  for (const auto &o : options) {
    // The first run ends with the option. In the second another option stands where the value
    // belongs and must not be taken as one; for --video-config and --load-state, "--fullscreen"
    // would otherwise pass as a file name.
    std::vector<std::vector<std::string>> runs = {{"--no-settings", "game.sfc", o.option},
                                                  {"--no-settings", o.option, "--fullscreen", "game.sfc"}};
    // Seven of the nine options have a bad value to try, so the table comes to 9 x 2 + 7 = 25
    // runs.
    if (o.bad) runs.push_back({"--no-settings", o.option, o.bad, "game.sfc"});
    for (const auto &args : runs) {
      std::string line;
      for (auto &a : args) line += a + " ";
      StartRun r = Start(args);
      EXPECT_EQ(r.status, 2) << line << "\n" << r.err;
      // Exactly one newline means no usage text and no second message follows the refusal.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << line << "\n" << r.err;
      // The space behind the name keeps a message about --input2 from counting for --input.
      EXPECT_TRUE(Has(r.err, o.option + " ")) << line << "\n" << r.err;
      // The newline is part of the search, so nothing may follow the list of accepted values.
      EXPECT_TRUE(Has(r.err, "expected " + o.accepts + "\n")) << line << "\n" << r.err;
      KvHostReleaseGlobals();
    }
  }
}

TEST_F(StartupTest, WindowSizeLimitsAndScale) {
  // Both limits are inclusive: 64 and 16384 pass on each side. 16385 is one too many, and 640x48
  // shows that a good width does not excuse a height that is too small.
  const struct {
    std::string size;
    int status;
  } sizes[] = {{"64x64", kStoppedBeforeWindow}, {"16384x16384", kStoppedBeforeWindow}, {"64x16385", 2}, {"640x48", 2}, {"x", 2}};
  kvtest::WriteSyntheticGame(dir_ / "game.sfc");
  for (auto &s : sizes) {
    StartRun r = Start({"--no-settings", "--window-size", s.size, "game.sfc"});
    EXPECT_EQ(r.status, s.status) << s.size;
    if (r.status == kStoppedBeforeWindow) {
      int w = 0, h = 0;
      // The expected numbers are read from the same text the option got, so a new row needs no
      // extra columns.
      std::sscanf(s.size.c_str(), "%dx%d", &w, &h);
      EXPECT_EQ(g_kv_host.window_width, w);
      EXPECT_EQ(g_kv_host.window_height, h);
    }
    KvHostReleaseGlobals();
  }
  // Without --window-size: scale x 224 high, the width from the 1280 x 720 view, at most 1,600.
  for (int scale = 1; scale <= 8; scale++) {
    // Asks for the default size directly, without a start. While the width stays under the cap the
    // height is exactly scale x 224, for example 448 at scale 2; once the cap applies, no exact
    // height is demanded.
    int w = 0, h = 0;
    KvStartupWindowSize(scale, &w, &h);
    EXPECT_LE(w, 1600) << scale;
    if (w < 1600) {
      EXPECT_EQ(h, scale * 224);
    }
  }
  int w = 0, h = 0;
  // At scale 8 the full height would be 8 x 224 = 1792. The width is held at 1600 and the height
  // must come down as well, or the picture's shape would change.
  KvStartupWindowSize(8, &w, &h);
  EXPECT_EQ(w, 1600);
  EXPECT_LT(h, 8 * 224);
}

TEST_F(StartupTest, HeaderedSyntheticGameIsIdentifiedLoadedAndReset) {
  // The second argument asks for the image with a copier header in front. The checks below then
  // prove that start-up works on the image behind it.
  ASSERT_TRUE(kvtest::WriteSyntheticGame(dir_ / "game.smc", true));
  // Asks for side margins that --no-widescreen on the command line has to override; the zero
  // margin and the width of 256 further down depend on that.
  kvtest::ScopedEnv ws("KV_WIDESCREEN", "200");
  StartRun r = Start({"--no-settings", "--no-widescreen", "game.smc"});
  EXPECT_EQ(r.status, kStoppedBeforeWindow) << r.err;
  EXPECT_TRUE(Has(r.err, "rom: removed 512-byte copier header in memory\n")) << r.err;
  // The image without its header. The fingerprint in the log has to match this one, so the 512
  // bytes must be gone before the hash is taken.
  std::vector<uint8_t> rom = kvtest::SyntheticGameImage();
  char line[200];
  std::snprintf(line, sizeof line, "rom: game.smc  region=USA (01)  fnv=%08x  [AOT-compatible]\n",
                KvRomFnv1a(rom.data(), rom.size()));
  EXPECT_TRUE(Has(r.err, line)) << r.err;
  EXPECT_TRUE(Has(r.err, "cursor cadence: patched 2/2 step-delay reset sites ($01f3: 3 -> 0)\n"));
  EXPECT_TRUE(Has(r.err, "view fix: patched 00:c0fb STA $7e21b5 -> NOP (stop stomping the Up/Down View cursor)\n"));
  EXPECT_TRUE(Has(r.err, "  margin_columns=0 ninth=0 hostmap=0\n")) << r.err;  // --no-widescreen wins
  EXPECT_TRUE(g_kv_host.rom_is_us);
  // The header's 512 bytes are not counted: the size is that of the bare image.
  EXPECT_EQ(g_kv_host.rom_size, 524288u);
  ASSERT_NE(g_snes, nullptr);
  ASSERT_NE(g_cpu, nullptr);
  EXPECT_EQ(g_ppu, g_snes->ppu);
  // the cartridge carries the patched image; the kept clean copy does not
  EXPECT_EQ(g_snes->cart->rom[0x40FB], 0xEA);
  EXPECT_EQ(g_snes->cart->rom[0xC2E0], 0x00);
  // Bank 0 address $C0FB is image offset 0xC0FB - 0x8000 = 0x40FB, the byte checked first above.
  // The cartridge holds 0xEA (NOP) there, while the clean copy still answers 0x8F, the long form
  // of STA.
  EXPECT_EQ(KvProgramExpectedOpcode(0x00, 0xC0FB), 0x8F);
  // reset: the CPU starts at the reset vector in emulation mode
  EXPECT_EQ(g_cpu->pc, uint16_t(rom[0x7FFC] | rom[0x7FFD] << 8));
  EXPECT_EQ(g_cpu->e, 1);
  // the clipboard font came out of the packed block at $09:C0FB
  EXPECT_TRUE(g_kv_host.custom_renderer.clip_font.ready);
  EXPECT_EQ(g_kv_host.custom_renderer.clip_font.bytes[0], 0x55);
  EXPECT_EQ(g_kv_host.custom_renderer.clip_font.bytes[1024], 0xAA);
  // The plain SNES width. Had the variable's 200 been heeded, the frame would be wider.
  EXPECT_EQ(g_kv_host.video_w, 256);
}

TEST_F(StartupTest, WidescreenColumnsWidenTheFrame) {
  kvtest::WriteSyntheticGame(dir_ / "game.sfc");
  kvtest::WriteText(dir_ / "kv-video.ini", "Enabled=0\n");  // PPU columns only without the custom view
  // More than start-up grants: the request for 200 is cut to 96 pixels per side, so the frame is
  // 256 + 2 x 96 = 448 wide.
  kvtest::ScopedEnv ws("KV_WIDESCREEN", "200");
  StartRun r = Start({"--no-settings", "--scale", "2", "game.sfc"});
  EXPECT_EQ(r.status, kStoppedBeforeWindow);
  EXPECT_TRUE(Has(r.err, "widescreen: 96 px per side -> 448x224\n")) << r.err;
  EXPECT_EQ(g_kv_host.video_w, 448);
  // Four bytes a pixel, so a row takes 1792 bytes with no padding.
  EXPECT_EQ(g_kv_host.video_pitch, 448 * 4);
  // The default window follows the widened frame: at scale 2 it is 896 across instead of 512.
  EXPECT_EQ(g_kv_host.window_width, 2 * 448);
  KvHostReleaseGlobals();
  // Covers the first value while it lives. A negative request gives no margin, so the frame is
  // back to 256.
  kvtest::ScopedEnv neg("KV_WIDESCREEN", "-5");
  r = Start({"--no-settings", "game.sfc"});
  EXPECT_EQ(g_kv_host.video_w, 256);
}

// The settings' widescreen toggle is the master switch; the video settings choose the kind
// of wide picture; --widescreen overrides the toggle for one run.
TEST_F(StartupTest, SettingsWidescreenToggleDecidesWhetherThePictureIsWide) {
  kvtest::WriteSyntheticGame(dir_ / "game.sfc");
  // Per row: the two settings files, whether --widescreen is passed, then the expected state of
  // the custom view, the margin columns, and whether the log says the toggle held the view back.
  // With both files off that line must be absent, as there was no view to hold back. With the
  // toggle on, the video file picks either the view or 96 columns, never both.
  const struct {
    const char *settings, *video;
    bool option;
    int renderer, columns;
    bool line;
  } cases[] = {
      {"widescreen=0\n", "Enabled=1\n", false, 0, 0, true},
      {"widescreen=1\n", "Enabled=1\n", false, 1, 0, false},
      {"widescreen=1\n", "Enabled=0\n", false, 0, 96, false},
      {"widescreen=0\n", "Enabled=0\n", false, 0, 0, false},
      {"widescreen=0\n", "Enabled=1\n", true, 1, 0, false},
  };
  for (const auto &c : cases) {
    // These runs leave out --no-settings because the file has to be read. skip_launcher=1 keeps
    // the launcher out of the way.
    kvtest::WriteText(dir_ / "kv-settings.ini", std::string("skip_launcher=1\n") + c.settings);
    kvtest::WriteText(dir_ / "kv-video.ini", c.video);
    kvtest::ScopedEnv ws("KV_WIDESCREEN", std::nullopt);
    StartRun r = c.option ? Start({"--widescreen", "game.sfc"}) : Start({"game.sfc"});
    EXPECT_EQ(int(g_kv_host.custom_video.enabled), c.renderer) << c.settings << c.video << r.err;
    EXPECT_EQ(g_kv_host.ws_extra, c.columns) << c.settings << c.video;
    EXPECT_EQ(Has(r.err, "widescreen: off in the settings; the renderer's view stays off\n"), c.line) << r.err;
    // The log's lines name what they report: the settings' switch, then the margin columns.
    const std::string toggle(c.settings, std::strlen(c.settings) - 1);  // "widescreen=N"
    // The language follows on the same log line, so the newline that ends the settings text had to
    // be cut from toggle first.
    EXPECT_TRUE(Has(r.err, "settings: " + toggle + " language=")) << r.err;
    EXPECT_TRUE(Has(r.err, "  margin_columns=" + std::to_string(c.columns) + " ninth=")) << r.err;
    // Each row starts from released globals, so a view or margin from the previous row cannot pass
    // for this row's result.
    KvHostReleaseGlobals();
  }
}

TEST_F(StartupTest, PacketPatchAndTranslationAreLaidOverTheSyntheticGame) {
  kvtest::WriteSyntheticGame(dir_ / "game.sfc");
  // KVPK v1: one cartridge-image packet with a 4-byte span at offset $1000
  std::vector<uint8_t> kvpk = {'K', 'V', 'P', 'K', 1, 0, 1, 0, 0xFE, 0xFF, 0xFF, 0, 0, 0, 0, 1, 0,
                               0x00, 0x10, 0, 0, 4, 0, 0xDE, 0xAD, 0xBE, 0xEF};
  kvtest::WriteBytes(dir_ / "patch.kvpk", kvpk);
  // KVTR v1: three messages
  std::vector<uint8_t> kvtr = {'K', 'V', 'T', 'R', 1, 0, 3, 0, 9, 0, 0, 0, 'A', 'B', 0xFF, 'C', 0xFF, 'D', 'E', 'F', 0xFF};
  kvtest::WriteBytes(dir_ / "tr.bin", kvtr);
  // Both names are relative and resolve in the fixture's temporary directory, which is the working
  // directory during the run.
  kvtest::ScopedEnv pk("KV_PACKET_PATCH", "patch.kvpk");
  kvtest::ScopedEnv tr("KV_TRANSLATION", "tr.bin");
  StartRun r = Start({"--no-settings", "game.sfc"});
  EXPECT_EQ(r.status, kStoppedBeforeWindow) << r.err;
  // The spare count is what remains up to the end of the image: 0x7A868 is 501864, and 501864 + 9
  // + 22415 = 524288. A longer text lowers it by the same amount. The loop checks that each line
  // is there, not their order.
  for (const char *line : {"packet patch: $fe:ffff  0 bytes out, 1 spans\n",
                           "packet patch: 4 bytes laid over the cart image\n",
                           "translation: 3 message pointers rebuilt\n",
                           "translation: tr.bin applied (3 messages, 9 bytes at $07A868, 22415 spare)\n",
                           "packet patch: cart spans live in the cart image\n", "translation: live in the cart image\n"})
    EXPECT_TRUE(Has(r.err, line)) << line << "\n" << r.err;
  ASSERT_NE(g_snes, nullptr);
  const uint8_t *cart = g_snes->cart->rom;
  EXPECT_EQ(cart[0x1000], 0xDE);
  EXPECT_EQ(cart[0x1003], 0xEF);
  // The literal is split after each \xFF because a hex escape takes all the hex digits that
  // follow: "\xFFC" would be read as one oversized character.
  EXPECT_EQ(std::memcmp(cart + 0x7A868, "AB\xFF" "C\xFF" "DEF\xFF", 9), 0);
  // The messages take 3, 2 and 4 bytes with their terminators, so they start 0, 3 and 5 bytes into
  // the text: $A868, $A86B and $A86D. These are addresses within the bank; image offset 0x7A868 is
  // seen there as $A868.
  const uint16_t pointers[3] = {0xA868, 0xA86B, 0xA86D};
  // The table starts at image offset 0x7A800 with two bytes per message, low byte first.
  for (int i = 0; i < 3; i++) EXPECT_EQ(cart[0x7A800 + 2 * i] | cart[0x7A801 + 2 * i] << 8, pointers[i]) << i;
  EXPECT_EQ(cart[0x7A806] | cart[0x7A807] << 8, 0);  // the final terminator gives no entry
}

TEST_F(StartupTest, TranslationIsRefusedForAnotherImageAndNothingChanges) {
  // The synthetic game as the German image: the blob is refused.
  std::vector<uint8_t> rom = kvtest::SyntheticGameImage();
  uint8_t sha1[20];
  KvRomSha1(rom.data(), rom.size(), sha1);
  char hex[41];
  // Each call writes two digits and a terminator, and the next call overwrites that terminator.
  // The last one lands at index 40, which is why hex has 41 characters.
  for (int i = 0; i < 20; i++) std::snprintf(hex + 2 * i, 3, "%02x", sha1[i]);
  KvRomIdentity de{KV_ROM_PROFILE_DE, "German (synthetic)", uint32_t(rom.size()), KvRomCrc32(rom.data(), rom.size()),
                   hex};
  // Replaces the whole table by this one entry, so the same bytes that SetUp registered as the US
  // game now count as the German one. TearDown puts the built-in table back.
  KvRomSetIdentityTable(&de, 1);
  kvtest::WriteBytes(dir_ / "game.sfc", rom);
  std::vector<uint8_t> kvtr = {'K', 'V', 'T', 'R', 1, 0, 1, 0, 2, 0, 0, 0, 'X', 0xFF};
  kvtest::WriteBytes(dir_ / "tr.bin", kvtr);
  kvtest::ScopedEnv tr("KV_TRANSLATION", "tr.bin");
  StartRun r = Start({"--no-settings", "game.sfc"});
  // A refused translation is reported but does not end the start: the run still reaches the window
  // stage.
  EXPECT_EQ(r.status, kStoppedBeforeWindow) << r.err;
  EXPECT_TRUE(Has(r.err, "KV_TRANSLATION: these blobs target the US image; run the US ROM and use the other one as "
                         "the donor\n"));
  EXPECT_TRUE(Has(r.err, "view fix: 00:c0fb site NOT patched (byte mismatch)\n"));
  EXPECT_FALSE(Has(r.err, "cursor cadence"));
  EXPECT_FALSE(g_kv_host.rom_is_us);
  // Compares the whole image, so neither the translation nor one of the US patches may have
  // changed a single byte.
  EXPECT_EQ(std::memcmp(g_snes->cart->rom, rom.data(), rom.size()), 0);
}

TEST_F(StartupTest, SettingsSupplyTheRomAndTheLauncherIsUnavailable) {
  kvtest::WriteSyntheticGame(dir_ / "game.sfc");
  // The file is read because the run below does not pass --no-settings. skip_launcher=0 asks for
  // the launcher, and rom= is what start-up has to fall back on.
  kvtest::WriteText(dir_ / "kv-settings.ini", "rom=game.sfc\nskip_launcher=0\nwindow_scale=2\n");
  // No ROM argument: the launcher would open; it is not available, so start-up goes on with
  // the settings' ROM.
  StartRun r = Start({});
  EXPECT_EQ(r.status, kStoppedBeforeWindow) << r.err;
  EXPECT_TRUE(Has(r.err, "rom: game.sfc  region=USA")) << r.err;
}

TEST_F(StartupTest, LangLetterFindsTheRegionsImage) {
  // The synthetic game as the Japanese image, found through a lower-case letter.
  std::vector<uint8_t> rom = kvtest::SyntheticGameImage();
  uint8_t sha1[20];
  KvRomSha1(rom.data(), rom.size(), sha1);
  char hex[41];
  for (int i = 0; i < 20; i++) std::snprintf(hex + 2 * i, 3, "%02x", sha1[i]);
  KvRomIdentity jp{KV_ROM_PROFILE_JP, "Japan (synthetic)", uint32_t(rom.size()), KvRomCrc32(rom.data(), rom.size()), hex};
  // The Japanese entry is now the only one, so in this directory the letter J can find an image
  // and E cannot.
  KvRomSetIdentityTable(&jp, 1);
  // The name gives no hint of the region, so the image has to be found by its contents.
  kvtest::WriteBytes(dir_ / "any name.sfc", rom);
  {
    kvtest::ScopedEnv lang("KV_LANG", "j");
    StartRun r = Start({"--no-settings"});
    EXPECT_EQ(r.status, kStoppedBeforeWindow) << r.err;
    // The printed region does not follow the profile: the image is registered as Japanese, yet the
    // line says USA. The check of rom_is_us below is what shows which profile was chosen.
    EXPECT_TRUE(Has(r.err, "rom: any name.sfc  region=USA (01)")) << r.err;
    EXPECT_FALSE(g_kv_host.rom_is_us);
    KvHostReleaseGlobals();
  }
  {
    // A valid letter with no matching image. The message gives it in upper case, and the window
    // size refusal behind it shows that start-up went on afterwards.
    kvtest::ScopedEnv lang("KV_LANG", "e");
    StartRun r = Start({"--no-settings", "--window-size", "10x10"});
    EXPECT_EQ(r.err, "KV_LANG=E: no ROM of that region in the working directory\n" + WindowSizeRefusal("10x10"));
  }
  {
    // An unknown letter gets the list of valid ones, and it too lets start-up go on to the window
    // size check.
    kvtest::ScopedEnv lang("KV_LANG", "x");
    StartRun r = Start({"--no-settings", "--window-size", "10x10"});
    EXPECT_EQ(r.err, "KV_LANG: want one of U E F G J\n" + WindowSizeRefusal("10x10"));
  }
}

TEST_F(StartupTest, StartupSwitchesAndTheirLines) {
  // Each value gets one line, and start-up continues in every row. "ufo@08" fails because the
  // leading 0 selects octal, where 8 is not a digit; "meltdown@12x" fails on the character left
  // over after the number.
  const struct {
    const char *name, *value, *line;
  } cases[] = {
      {"KV_WRAM_DUMP_PC", "7e9317", "KV_WRAM_DUMP_PC: dumps fire at guest 7E:9317\n"},
      {"KV_SCENARIO_EVENT", "fire", "KV_SCENARIO_EVENT: expected meltdown|ufo\n"},
      {"KV_SCENARIO_EVENT", "ufo@08",
       "KV_SCENARIO_EVENT: ignored \"ufo@08\" (want a frame after @ (decimal, 0x hex or 0 octal))\n"},
      {"KV_SCENARIO_EVENT", "meltdown@12x",
       "KV_SCENARIO_EVENT: ignored \"meltdown@12x\" (want a frame after @ (decimal, 0x hex or 0 octal))\n"},
      {"KV_DISASTER", "9@100", "KV_DISASTER: want <bit 0-7>@<frame>\n"},
      {"KV_DISASTER", "3", "KV_DISASTER: want <bit 0-7>@<frame>\n"},
  };
  for (const auto &c : cases) {
    kvtest::ScopedEnv e(c.name, c.value);
    // 1x1 is below the minimum of 64, so the run ends without needing a ROM. Comparing all of
    // standard error also fixes the order: the switch is reported before the window size is
    // refused.
    StartRun r = Start({"--no-settings", "--window-size", "1x1"});
    EXPECT_EQ(r.err, c.line + WindowSizeRefusal("1x1")) << c.name;
  }
  kvtest::ScopedEnv ev("KV_SCENARIO_EVENT", "ufo@120");
  kvtest::ScopedEnv dis("KV_DISASTER", "5@77");
  kvtest::ScopedEnv sp("KV_DEVELOPMENT_SPEED", "4");
  // The return value is not needed. The run is refused for its window size, but the switches were
  // read by then and stay in g_kv_host for the checks below.
  Start({"--no-settings", "--window-size", "1x1"});
  EXPECT_EQ(g_kv_host.switches.scenario_event, 6);
  EXPECT_EQ(g_kv_host.switches.scenario_countdown, 16);
  EXPECT_EQ(g_kv_host.switches.scenario_frame, 120u);
  EXPECT_EQ(g_kv_host.switches.disaster_bit, 5);
  EXPECT_EQ(g_kv_host.switches.disaster_frame, 77u);
  EXPECT_EQ(g_kv_host.switches.development_speed, -1);
}

TEST_F(StartupTest, DiagnosticWorldBeforeTheQualificationRun) {
  // The image the diagnostic world starts from; --qualify then runs ten frames without a window.
  kvtest::WriteSyntheticGame(dir_ / "game.sfc");
  kvtest::ScopedEnv w("KV_WORLD_TEST", "1");
  StartRun r = Start({"--no-settings", "--qualify", "10", "game.sfc"});
  EXPECT_EQ(r.status, KV_EXIT_OK) << r.err;
  EXPECT_TRUE(Has(r.err, "world: diagnostic 240x200 city enabled\n")) << r.err;
  // g_ram can still be read because the globals are not released before TearDown. Both values are
  // 16 bits wide with the low byte first.
  EXPECT_EQ(g_ram[0x01C5] | g_ram[0x01C6] << 8, 215);
  EXPECT_EQ(g_ram[0x01C9] | g_ram[0x01CA] << 8, 178);
}

namespace {
// Outcome of a run in a process of its own. Both streams arrive merged in output, and status is -1
// when the program did not end by a normal exit.
struct ProcessRun {
  int status;
  std::string output;
};
// Runs a built program through the shell, with a path relative to the fixture directory. The child
// inherits the test's working directory and environment, so files in the temporary directory can
// be named directly. args is not quoted, so the shell splits it into words.
ProcessRun RunProgram(const std::string &program, const std::string &args) {
  std::string cmd = "KV_SRAM=0 '" + kvtest::FixtureDir() + "/../" + program + "' " + args + " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // If popen failed, -1 does not count as a normal exit either, so the result is status -1 with
  // empty output.
  int rc = p ? pclose(p) : -1;
  return ProcessRun{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out};
}
}  // namespace

TEST_F(StartupTest, ProcessesShippedProgramRefusesTheSyntheticGameTheTestProgramStartsIt) {
  kvtest::WriteSyntheticGame(dir_ / "game.sfc");
  // SetUp changed the identity table in the test's process alone. A separate program starts with
  // its own table, so the shipped one does not know the synthetic game.
  ProcessRun shipped = RunProgram("src/vedevavazid", "--no-settings game.sfc");
  EXPECT_EQ(shipped.status, 1) << shipped.output;
  EXPECT_TRUE(Has(shipped.output, "No compiled native profile for cartridge fingerprint ")) << shipped.output;
  // The test program runs the game in a window (SDL's dummy drivers here) until KV_PERF_EXIT_AT.
  setenv("SDL_VIDEO_DRIVER", "dummy", 1);
  setenv("SDL_AUDIO_DRIVER", "dummy", 1);
  // Inherited by the child, where it ends the windowed run by itself. It is taken away again right
  // after that run.
  setenv("KV_PERF_EXIT_AT", "5", 1);
  ProcessRun test = RunProgram("tests/vedevavazid_synthetic", "--no-settings game.sfc");
  unsetenv("KV_PERF_EXIT_AT");
  EXPECT_EQ(test.status, KV_EXIT_OK) << test.output;
  EXPECT_TRUE(Has(test.output, "rom: game.sfc  region=USA (01)")) << test.output;
  ProcessRun help = RunProgram("src/vedevavazid", "--help");
  EXPECT_EQ(help.status, 0);
  // Equality over both merged streams also shows that --help writes nothing to standard error.
  EXPECT_EQ(help.output, std::string(kKvUsageText) + "\n");
}

// Every file a player can name is refused unopened when it is a FIFO (no writer ever comes, so
// an open for reading would wait for ever), and a ROM that cannot be read or is not a supported
// image is refused with the reason. Each run is bounded by `timeout` so a wait shows as a failure
// (status 124 or -1) instead of a hung test.
TEST_F(StartupTest, ProcessesRefuseFifosAndUnreadableRomsWithTheReason) {
  ASSERT_EQ(mkfifo((dir_ / "fifo.sfc").c_str(), 0600), 0);
  kvtest::WriteSyntheticGame(dir_ / "game.sfc");
  kvtest::WriteBytes(dir_ / "empty.sfc", {});
  std::vector<uint8_t> random(524288);
  // A fixed start value makes the bytes the same on every run. It must not be zero, because shifts
  // and exclusive-ors would then give zero for ever.
  uint32_t x = 0x2545F491u;
  for (auto &b : random) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    // Takes the top eight bits of each 32-bit step.
    b = uint8_t(x >> 24);
  }
  kvtest::WriteBytes(dir_ / "random.sfc", random);
  uint8_t sha[20];
  KvRomSha1(random.data(), random.size(), sha);
  char refusal[640];
  // n keeps the length written so far, so the digits and the closing text can be added at the
  // right place by the calls below.
  int n = std::snprintf(refusal, sizeof refusal,
                        "No compiled native profile for cartridge fingerprint %08x. Select a clean supported Civora "
                        "SNES ROM. Patched ROMs are not supported; the restored music is already bundled.\n"
                        "This image: 524288 bytes, CRC-32 %08x, SHA-1 ",
                        KvRomFnv1a(random.data(), random.size()), KvRomCrc32(random.data(), random.size()));
  for (uint8_t b : sha) n += std::snprintf(refusal + n, sizeof refusal - size_t(n), "%02x", b);
  std::snprintf(refusal + n, sizeof refusal - size_t(n), " (without a copier header).\n");
  // The remembered ROM of the settings file is the FIFO (and the launcher is skipped).
  std::filesystem::create_directory(dir_ / "settings");
  // The path is relative to the settings directory, where the case below starts the program. A
  // remembered ROM that is a FIFO counts as no ROM at all, so the expected message is the general
  // one.
  kvtest::WriteText(dir_ / "settings/kv-settings.ini", "[Launcher]\nrom=../fifo.sfc\nskip_launcher=1\n");
  // keybinds.ini is a FIFO in the working directory of a windowed run.
  std::filesystem::create_directory(dir_ / "keys");
  ASSERT_EQ(mkfifo((dir_ / "keys/keybinds.ini").c_str(), 0600), 0);

  // Each command changes directory first, so the program paths are built from the fixture
  // directory and not from the working directory.
  const std::string shipped = kvtest::FixtureDir() + "/../src/vedevavazid";
  const std::string test = kvtest::FixtureDir() + "/../tests/vedevavazid_synthetic";
  // A FIFO given as the ROM ends the run with status 1. Given as the translation, packet patch or
  // key bindings, it costs just that feature: the message appears and the run still ends with 0.
  const struct {
    std::string cwd, env, program, args;
    int status;
    std::vector<std::string> lines;  // each expected in the output
  } cases[] = {
      {".", "", shipped, "--no-settings fifo.sfc", 1,
       {"Cannot read ROM 'fifo.sfc': the file is not a regular file. Select your own clean Civora SNES ROM in the "
        "launcher.\n"}},
      {".", "", shipped, "--no-settings random.sfc", 1, {refusal}},
      {".", "", shipped, "--no-settings empty.sfc", 1, {"Cannot read ROM 'empty.sfc': the file is empty. Select"}},
      {"settings", "", shipped, "", 1, {"no ROM: pass the path of your own copy"}},
      {".", "KV_TRANSLATION=fifo.sfc", test, "--no-settings --qualify 2 game.sfc", 0,
       {"KV_TRANSLATION: cannot read 'fifo.sfc' (the file is not a regular file)\n", "qualify: "}},
      {".", "KV_PACKET_PATCH=fifo.sfc", test, "--no-settings --qualify 2 game.sfc", 0,
       {"packet patch: cannot read fifo.sfc (the file is not a regular file)\n", "qualify: "}},
      {"keys", "SDL_VIDEO_DRIVER=dummy SDL_AUDIO_DRIVER=dummy KV_PERF_EXIT_AT=3", test, "--no-settings ../game.sfc",
       0, {"[Keybinds] keybinds.ini not read: it is not a regular file; the keys stay as they are"}},
  };
  for (const auto &c : cases) {
    // The && keeps the program from running in the wrong directory if cd fails. env takes the
    // settings for this one command, so nothing leaks into the next case, and with input from
    // /dev/null the program cannot wait for the terminal.
    const std::string cmd = "cd '" + (dir_ / c.cwd) + "' && env KV_SRAM=0 " + c.env + " timeout -s KILL 60 '" +
                            c.program + "' " + c.args + " 2>&1 </dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
    // Called after the output was read to its end. Waiting for the child earlier could hang,
    // because a full pipe would block its writes.
    const int rc = pclose(p);
    // A child ended by a signal has no exit status and is recorded as -1, which no row expects.
    const int status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    EXPECT_EQ(status, c.status) << cmd << "\n" << out;
    for (const auto &line : c.lines) EXPECT_TRUE(Has(out, line)) << cmd << "\n" << out;
  }
  // Nothing replaced the FIFOs.
  struct stat st;
  // stat looks at the directory entry without opening it, so the check itself cannot block on the
  // FIFO.
  ASSERT_EQ(stat((dir_ / "keys/keybinds.ini").c_str(), &st), 0);
  // A start that wrote default key bindings over the path would have left a regular file here.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
