// The program started as a process on the synthetic game, without a window or a sound
// device (SDL's dummy drivers): the qualification run, freezes, scripted joypad input and
// the dump schedule, checked through the exit status, the report lines and the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/program_run.h"

namespace fs = std::filesystem;

namespace {

using kvtest::ProcessRun;

// Starts the program through the shell in a per-test directory and judges it from outside by exit
// status, printed text and written files. Most tests go through one helper that selects the dummy
// drivers, turns the battery save off and puts game.sfc last; the written-image test builds its
// own commands because it names another game file. Picture checks pass from a dumped file through
// the PPM reader to the search for the object's left edge. Tests share nothing in memory, but
// within a test the run must finish before its files are read.
class HeadlessRun : public kvtest::GameDirTest {
 protected:
  // Runs the test program in the test's directory with `env` (NAME=value words) before it.
  ProcessRun Run(const std::string &env, const std::string &args) const {
    // The env words follow KV_SRAM=0, and the shell lets a later assignment of the same name win.
    // Error output is merged in, so reports can be matched whichever stream they use.
    return kvtest::RunCommand("cd '" + dir_.string() + "' && SDL_VIDEO_DRIVER=dummy SDL_AUDIO_DRIVER=dummy KV_SRAM=0 " +
                              env + " '" + kvtest::SyntheticProgram() + "' " + args + " game.sfc 2>&1");
  }
};

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Reads raw bytes, whitespace included. A file that cannot be opened gives an empty vector, which
// the callers' size, content or line-count checks then reject.
std::vector<uint8_t> ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A P6 picture's size and pixels.
struct Picture {
  // A width of 0 marks a picture that could not be read.
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
};
Picture ReadPpm(const fs::path &path) {
  Picture p;
  const std::vector<uint8_t> d = ReadFile(path);
  int header = 0;
  // %n is not counted in the result, so 2 means both sizes were read. header stays 0 when the text
  // after the sizes does not match, hence the second condition.
  if (std::sscanf(reinterpret_cast<const char *>(d.data()), "P6\n%d %d\n255\n%n", &p.w, &p.h, &header) != 2 || header <= 0)
    return Picture{};
  // The size must match exactly, which keeps pixel offsets within rgb. A 2x2 picture has an
  // 11-byte header and 12 pixel bytes, so 23 in all.
  if (d.size() != size_t(header) + size_t(p.w) * size_t(p.h) * 3) return Picture{};
  p.rgb.assign(d.begin() + header, d.end());
  return p;
}

// Left edge of the game's object: the first column holding a white pixel (-1 when none).
int ObjectLeft(const Picture &p) {
  // Columns form the outer loop so that the first hit is the leftmost one; going row by row would
  // find the left end of the topmost white row instead.
  for (int x = 0; x < p.w; x++)
    for (int y = 0; y < p.h; y++) {
      // Rows are stored one after another, three bytes per pixel: with w = 256, x = 3 and y = 2
      // the offset is (512 + 3) * 3 = 1545.
      const uint8_t *c = &p.rgb[(size_t(y) * size_t(p.w) + size_t(x)) * 3];
      if (c[0] > 200 && c[1] > 200 && c[2] > 200) return x;
    }
  return -1;
}

}  // namespace

TEST_F(HeadlessRun, QualifySixHundredFramesPassesWithCountsThatAddUp) {
  const ProcessRun r = Run("", "--qualify 600");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "qualify: PASS frames=600 master=")) << r.output;
  // The trailing space makes the number end there, so 5990 would not match.
  EXPECT_TRUE(Has(r.output, "nmi_requests=599 ")) << r.output;
  EXPECT_TRUE(Has(r.output, "gen: 03:d862 seeding hits=0\n")) << r.output;
  EXPECT_TRUE(Has(r.output, "\nbanks_seen=")) << r.output;
  EXPECT_FALSE(Has(r.output, "FAIL")) << r.output;
}

// The way to try the program without a cartridge (scripts/synthetic): the test program writes
// the synthetic game's image, and a qualification run on that file passes.
TEST_F(HeadlessRun, WrittenSyntheticGameIsTheImageAndQualifies) {
  const std::string cd = "cd '" + dir_.string() + "' && '" + kvtest::SyntheticProgram() + "' ";
  ProcessRun write = kvtest::RunCommand(cd + "--write-game written.sfc 2>&1");
  EXPECT_EQ(write.status, 0) << write.output;
  EXPECT_EQ(write.output, "wrote the synthetic game (524,288 bytes) to written.sfc\n");
  EXPECT_EQ(ReadFile(dir_ / "written.sfc"), kvtest::SyntheticGameImage());
  ProcessRun run = kvtest::RunCommand("cd '" + dir_.string() + "' && SDL_VIDEO_DRIVER=dummy SDL_AUDIO_DRIVER=dummy KV_SRAM=0 '" +
                                      kvtest::SyntheticProgram() + "' --qualify 60 written.sfc 2>&1");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "qualify: PASS frames=60 ")) << run.output;
  // The shell takes 2>&1 as a redirection, so the option arrives without a file name: a usage
  // error with status 2, unlike status 1 for a path that cannot be written.
  ProcessRun usage = kvtest::RunCommand(cd + "--write-game 2>&1");
  EXPECT_EQ(usage.status, 2) << usage.output;
  ProcessRun refused = kvtest::RunCommand(cd + "--write-game no/such/dir/game.sfc 2>&1");
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_EQ(refused.output, "cannot write the synthetic game to 'no/such/dir/game.sfc'\n");
}

TEST_F(HeadlessRun, InputMovesTheObjectInTheDumpedScreenshot) {
  // Frames count from 0, so 119 is the last of 120. The two runs differ only in the input and the
  // picture's name.
  const ProcessRun still = Run("KV_DUMP_AT=119 KV_DUMP_PATH=still.ppm", "--qualify 120");
  ASSERT_EQ(still.status, 0) << still.output;
  EXPECT_TRUE(Has(still.output, "dumped frame 119 to still.ppm")) << still.output;
  // Right (bit 7) held for 60 frames from frame 20.
  const ProcessRun moved = Run("KV_DUMP_AT=119 KV_DUMP_PATH=moved.ppm", "--qualify 120 --input 20:60:80");
  ASSERT_EQ(moved.status, 0) << moved.output;
  const Picture a = ReadPpm(dir_ / "still.ppm"), b = ReadPpm(dir_ / "moved.ppm");
  // Stops here if the first picture was unreadable; the width comparison below then catches an
  // unreadable second one.
  ASSERT_GT(a.w, 0);
  ASSERT_EQ(a.w, b.w);
  ASSERT_EQ(a.h, 224);
  const int x0 = ObjectLeft(a), x1 = ObjectLeft(b);
  // Without this, a missing object at -1 could still take part in the difference.
  ASSERT_GE(x0, 0);
  // One pixel per held frame: frames 20 to 79 move the object by 60, so a lost or extra frame of
  // input shows.
  EXPECT_EQ(x1 - x0, 60) << "still at " << x0 << ", moved to " << x1;
}

TEST_F(HeadlessRun, BadInputValuesAreRefusedWithStatusTwo) {
  // In turn: a hold of no frames, a hexadecimal value one past 16 bits, a trailing letter and a
  // negative frame.
  for (const char *bad : {"100:0:10", "100:5:10000", "100:5:10x", "-1:5:10"}) {
    const ProcessRun r = Run("", std::string("--qualify 10 --input ") + bad);
    EXPECT_EQ(r.status, 2) << bad << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, "invalid --input event")) << r.output;
  }
}

TEST_F(HeadlessRun, DumpScheduleWritesFilesOfTheirSizes) {
  fs::create_directories(dir_ / "pics");
  fs::create_directories(dir_ / "wram");
  fs::create_directories(dir_ / "ppu");
  // Over frames 0 to 39, start 5 and interval 10 give pictures at 5, 15, 25 and 35. The WRAM dumps
  // have no start set and fall on 0 and 20, since 40 is past the end.
  const ProcessRun r = Run(
      "KV_DUMP_DIR=pics KV_DUMP_INTERVAL=10 KV_DUMP_START=5 KV_WRAM_DUMP_DIR=wram KV_WRAM_DUMP_INTERVAL=20 "
      "KV_PPU_DUMP_DIR=ppu KV_DUMP_AT=30 KV_WRAM_DUMP_PATH=at30.bin KV_SRAM_DUMP_PATH=battery.bin KV_WRAM_MAP=wram.map "
      "KV_STATE_TRACE=trace.txt",
      "--qualify 40");
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<std::string> pics;
  for (const auto &e : fs::directory_iterator(dir_ / "pics")) pics.push_back(e.path().filename().string());
  // Directory order is unspecified; the zero-padded numbers make name order the same as frame
  // order.
  std::sort(pics.begin(), pics.end());
  EXPECT_EQ(pics, (std::vector<std::string>{"frame_0000000005.ppm", "frame_0000000015.ppm", "frame_0000000025.ppm",
                                            "frame_0000000035.ppm"}));
  const Picture p = ReadPpm(dir_ / "pics" / "frame_0000000015.ppm");
  EXPECT_GT(p.w, 0);
  EXPECT_EQ(p.h, 224);
  for (const char *f : {"wram_0000000000.bin", "wram_0000000020.bin"}) EXPECT_EQ(fs::file_size(dir_ / "wram" / f), 131072u);
  // No interval is set for these dumps, yet they are expected on the same frames as the WRAM ones.
  for (const char *f : {"ppu_0000000000.bin", "ppu_0000000020.bin"}) EXPECT_EQ(fs::file_size(dir_ / "ppu" / f), 66560u);
  EXPECT_EQ(fs::file_size(dir_ / "at30.bin"), 131072u);
  // Expected even though the battery save itself is turned off.
  EXPECT_EQ(fs::file_size(dir_ / "battery.bin"), 32768u);
  EXPECT_EQ(fs::file_size(dir_ / "wram.map"), 917504u);
  EXPECT_TRUE(Has(r.output, "dumped WRAM at frame 30 to at30.bin")) << r.output;
  EXPECT_TRUE(Has(r.output, "dumped SRAM to battery.bin")) << r.output;
  // The synthetic game never formats its battery RAM.
  EXPECT_TRUE(Has(r.output, "[sram exit] magic=??? win=0000 (scenarios) stored_sum=0000 computed=0000\n")) << r.output;
  EXPECT_TRUE(Has(r.output, "of 131072 -> wram.map")) << r.output;
  // One trace line per frame.
  const std::vector<uint8_t> trace = ReadFile(dir_ / "trace.txt");
  EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 40);
}

TEST_F(HeadlessRun, UnwritableAndOverlongDumpPathsFailTheRun) {
  const ProcessRun missing = Run("KV_DUMP_AT=3 KV_DUMP_PATH=no/such/dir/shot.ppm", "--qualify 10");
  EXPECT_EQ(missing.status, 1) << missing.output;
  EXPECT_TRUE(Has(missing.output, "failed to write frame dump to no/such/dir/shot.ppm: cannot create the temporary file"))
      << missing.output;
  EXPECT_TRUE(Has(missing.output, "qualify: FAIL -- 1 dump file(s) could not be written")) << missing.output;
  // The frame count shows that the run went on to its end after the failed dump at frame 3.
  EXPECT_TRUE(Has(missing.output, "qualify: FAIL frames=10 ")) << missing.output;

  // The directory is never created, and the message expected below is about the length, not a
  // failed open.
  const std::string longdir(1100, 'd');
  const ProcessRun overlong = Run("KV_DUMP_DIR=" + longdir + " KV_DUMP_INTERVAL=5", "--qualify 10");
  EXPECT_EQ(overlong.status, 1) << overlong.output;
  EXPECT_TRUE(Has(overlong.output, "dump path too long: ")) << overlong.output;
}

TEST_F(HeadlessRun, BadDumpNumbersAreReportedOnceAndLeaveTheirDefaults) {
  fs::create_directories(dir_ / "pics");
  fs::create_directories(dir_ / "wram");
  // The start value ends in a capital letter O, not a zero. The WRAM interval is valid, so that
  // dump still runs and reveals which start was used.
  const ProcessRun r = Run(
      "KV_DUMP_AT=3x KV_DUMP_PATH=shot.ppm KV_DUMP_DIR=pics KV_DUMP_INTERVAL=5s KV_WRAM_DUMP_DIR=wram "
      "KV_WRAM_DUMP_INTERVAL=5 KV_WRAM_DUMP_START=2O KV_SAVE_AT=-1 KV_SAVE_PATH=s.state KV_DEBUG=5s",
      "--qualify 10");
  EXPECT_EQ(r.status, 0) << r.output;
  for (const char *line : {"KV_DUMP_AT: ignored \"3x\"", "KV_DUMP_INTERVAL: ignored \"5s\"",
                           "KV_WRAM_DUMP_START: ignored \"2O\"", "KV_SAVE_AT: ignored \"-1\"",
                           "KV_DEBUG: ignored \"5s\""}) {
    const size_t at = r.output.find(line);
    EXPECT_NE(at, std::string::npos) << line << "\n" << r.output;
    // If the first search failed, at + 1 wraps to 0 and this search finds nothing either, so only
    // the check above fails.
    EXPECT_EQ(r.output.find(line, at + 1), std::string::npos) << "read once: " << line;
  }
  EXPECT_NE(r.output.find("[dbg f=0] "), std::string::npos) << r.output;  // the debug line's default, 60
  // Would appear if "5s" had been read as 5.
  EXPECT_EQ(r.output.find("[dbg f=5] "), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(dir_ / "shot.ppm"));
  EXPECT_FALSE(fs::exists(dir_ / "s.state"));
  EXPECT_TRUE(fs::is_empty(dir_ / "pics"));
  std::vector<std::string> wram;  // the start's default, 0
  for (const auto &e : fs::directory_iterator(dir_ / "wram")) wram.push_back(e.path().filename().string());
  std::sort(wram.begin(), wram.end());
  // Start 0 and interval 5 over ten frames give 0 and 5; a start read as 2 would give 2 and 7.
  EXPECT_EQ(wram, (std::vector<std::string>{"wram_0000000000.bin", "wram_0000000005.bin"}));
}

TEST_F(HeadlessRun, FreezeThatStopsTheFrameCounterFailsTheRun) {
  const ProcessRun r = Run("KV_FREEZE=f00:0,f01:0,f02:0,f03:0", "--qualify 200");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(Has(r.output, "qualify: FAIL -- logic did not progress across 200 frames\n")) << r.output;
  EXPECT_FALSE(Has(r.output, "qualify: PASS")) << r.output;
}

TEST_F(HeadlessRun, FreezeHoldsTheCountersFromFrameToFrame) {
  // The malformed last item must be reported without spoiling the four before it.
  const ProcessRun r =
      Run("KV_FREEZE=f00:0,f01:0,f02:0,f03:0,zz KV_UNLOCK_ALL=1 KV_DUMP_AT=100 KV_WRAM_DUMP_PATH=w.bin", "--qualify 120");
  // All scenarios won waits for a formatted battery RAM and says so once.
  const std::string waiting = "[unlock] waiting: SRAM not formatted yet (no CIV magic at $700000).";
  ASSERT_TRUE(Has(r.output, waiting)) << r.output;
  // First and last positions agree only for a single occurrence; the assertion above rules out
  // both being npos.
  EXPECT_EQ(r.output.find(waiting), r.output.rfind(waiting));
  EXPECT_TRUE(Has(r.output, "freeze: $00f00 = 00\n")) << r.output;
  EXPECT_TRUE(Has(r.output, "freeze: bad spec 'zz' (want hexaddr:hexval)\n")) << r.output;
  const std::vector<uint8_t> w = ReadFile(dir_ / "w.bin");
  ASSERT_EQ(w.size(), 131072u);
  // Each frame starts from the frozen 0 and the game counts one V-blank and one NMI.
  EXPECT_EQ(w[kvtest::kSgFrameCounter] | w[kvtest::kSgFrameCounter + 1] << 8, 1);
  // The low byte comes first: bytes 01 00 give 1 | 0 << 8 = 1. Unfrozen, a counter stepping once a
  // frame would be far higher by frame 100.
  EXPECT_EQ(w[kvtest::kSgLoopCounter] | w[kvtest::kSgLoopCounter + 1] << 8, 1);
}
