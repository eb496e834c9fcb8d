// Audio trace: the statistics switch, drop runs, port-event filtering, the readers and the WAV
// dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "snes/audio_trace.h"

namespace {

// Time moves only when a test changes this value, so the once-per-second output can be tested to
// the millisecond without waiting.
uint64_t g_fakeMs = 0;
uint64_t FakeClock() { return g_fakeMs; }

// The trace keeps its state outside any object, so it is reset before and after a test. Tests set
// the variable after SetUp and still see it take effect, so it has to be read after the reset and
// not at program start.
struct AudioTraceFixture : ::testing::Test {
  void SetUp() override {
    unsetenv("VIZAZUDIDE_AUDIO_STATS");
    audio_trace_reset_state();
    g_fakeMs = 5000;
    audio_trace_set_clock(FakeClock);
  }
  void TearDown() override {
    // The clock and the lock hooks outlive the fixture unless they are taken out here.
    audio_trace_set_clock(nullptr);
    audio_trace_set_lock_hooks(nullptr, nullptr);
    audio_trace_reset_state();
    unsetenv("VIZAZUDIDE_AUDIO_STATS");
  }
  std::vector<AudioTraceEvent> Events() {
    std::vector<AudioTraceEvent> ev(64);
    uint64_t oldest = 0;
    // The buffer is cut to the number of events copied, so tests can check the size. Up to 64
    // events from index 0 are seen.
    ev.resize(audio_trace_copy_events(0, 64, ev.data(), &oldest));
    return ev;
  }
  static std::string TempPath(const char *name) {
    return (std::filesystem::temp_directory_path() / (std::string("kv_sound_") + name)).string();
  }
};

int CountLines(const std::string &s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// The statistics switch governs the log only: with it off nothing is written, yet every hook
// records, so the readers and the WAV dump have the events, snapshots and frames.
TEST_F(AudioTraceFixture, StatsSwitchOffWritesNothingButEveryHookRecords) {
  // The null entry has to come first: it relies on the variable being unset by SetUp, and nothing
  // in the loop unsets it again.
  for (const char *value : {(const char *)nullptr, "", "0"}) {
    audio_trace_reset_state();
    if (value) setenv("VIZAZUDIDE_AUDIO_STATS", value, 1);
    EXPECT_EQ(audio_trace_rings_held(), 0);  // an idle trace holds no memory
    testing::internal::CaptureStderr();
    for (int k = 0; k < 10; k++) {
      // Steps of a full second would give a log line per frame if the log were on, so the empty
      // capture below means something. They also give ten snapshots for ten frames.
      g_fakeMs += 1000;
      audio_trace_on_sample(int16_t(100 + k), -100, 0, 5);
    }
    audio_trace_on_reg_write(0x4C, 0x01);
    audio_trace_on_cpu_port_read(2, 0x33);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(audio_trace_recording(), 1);
    EXPECT_EQ(audio_trace_rings_held(), 1);
    std::vector<AudioTraceEvent> ev = Events();
    // Frames that are not dropped add no events, so just the register write and the port read are
    // listed.
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].kind, AUDIO_EVENT_REG_WRITE);
    EXPECT_EQ(ev[1].kind, AUDIO_EVENT_CPU_PORT_READ);
    AudioTraceSnap snaps[16];
    uint64_t oldest = 0;
    EXPECT_EQ(audio_trace_copy_snaps(0, 16, snaps, &oldest), 10u);
    AudioTraceStats st;
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.produced, 10u);
    std::string path = TempPath("switch_off.wav");
    // Starts at a value the dump should not return, so the 0 below shows that it was written.
    uint64_t first = 99, count = 0;
    // With this start and a count of 0 the dump covers all ten frames, beginning at frame 0.
    ASSERT_EQ(audio_trace_dump_wav(path.c_str(), 1ull << 63, 0, &first, &count), 0);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(count, 10u);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A 44-byte header and ten stereo frames of 4 bytes.
    ASSERT_EQ(wav.size(), 44u + 40u);
    EXPECT_EQ(uint8_t(wav[44 + 4 * 9]), 109);  // the last frame's left sample
    std::remove(path.c_str());
  }
  // Switched off by a tool: counters only, no rings.
  audio_trace_reset_state();
  // Must follow the reset, which brings recording back to its default, on.
  audio_trace_set_recording(0);
  audio_trace_on_sample(1, 1, 0, 1);
  audio_trace_on_reg_write(0x4C, 0x01);
  EXPECT_EQ(audio_trace_rings_held(), 0);
  EXPECT_TRUE(Events().empty());
}

TEST_F(AudioTraceFixture, StatsToStandardErrorOncePerSecond) {
  setenv("VIZAZUDIDE_AUDIO_STATS", "1", 1);
  testing::internal::CaptureStderr();
  // Producer 1 is counted under prod_cpu, the column before last in the lines below.
  audio_trace_set_producer(1);
  audio_trace_on_sample(1, 1, 0, 7);  // first frame: header and a line
  g_fakeMs += 999;
  // 999 ms after the first line is too early for another, but the frame still counts: the next
  // line reports 3 produced.
  audio_trace_on_sample(1, 1, 0, 8);
  g_fakeMs += 1;
  audio_trace_on_sample(1, 1, 0, 9);  // a second later: one more line
  std::string out = testing::internal::GetCapturedStderr();
  ASSERT_EQ(CountLines(out), 3) << out;
  EXPECT_EQ(out.rfind("# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls "
                      "occupancy hiwater prod_cpu prod_audio\n",
                      0),
            0u);
  // The line reads: 5000 ms, 1 frame produced, seven columns of which six are zero up to
  // consume_calls, then occupancy 7, high water 7, and 1 and 0 for the two producers.
  EXPECT_NE(out.find("\n5000 1 0 0 0 0 0 0 7 7 1 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n6000 3 0 0 0 0 0 0 9 9 3 0\n"), std::string::npos) << out;
  EXPECT_EQ(audio_trace_recording(), 1);
}

TEST_F(AudioTraceFixture, StatsAppendToANamedFile) {
  std::string path = TempPath("stats.log");
  std::remove(path.c_str());
  {
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the trace opens it.
    std::ofstream(path) << "earlier\n";
  }
  setenv("VIZAZUDIDE_AUDIO_STATS", path.c_str(), 1);
  audio_trace_on_sample(0, 0, 0, 0);
  // Two seconds without a frame give one new line, not two: lines are written when a frame
  // arrives. That makes four with the earlier text, the header and the first line.
  g_fakeMs += 2000;
  audio_trace_on_sample(0, 0, 0, 0);
  audio_trace_reset_state();  // closes the file
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(CountLines(text), 4) << text;
  EXPECT_EQ(text.rfind("earlier\n# ms", 0), 0u);
  std::remove(path.c_str());
}

TEST_F(AudioTraceFixture, DropRunsAreGroupedUntilAFrameIsProduced) {
  audio_trace_set_recording(1);
  // The third argument marks a frame as dropped. Ten in a row make one event with value 10.
  for (int k = 0; k < 10; k++) audio_trace_on_sample(1000, 0, 1, 8192);
  audio_trace_on_sample(0, 0, 0, 8192);
  for (int k = 0; k < 3; k++) audio_trace_on_sample(10, 10, 1, 8192);
  std::vector<AudioTraceEvent> ev = Events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].kind, AUDIO_EVENT_DROP_RUN);
  EXPECT_EQ(ev[0].value, 10u);
  EXPECT_EQ(ev[0].clock, 0u);
  EXPECT_EQ(ev[1].value, 3u);
  // The clock counts dropped frames as well: 10 dropped and 1 produced put the second run at 11.
  EXPECT_EQ(ev[1].clock, 11u);
  AudioTraceStats st;
  audio_trace_get_stats(&st);
  EXPECT_EQ(st.dropped, 13u);
  EXPECT_EQ(st.droppedAudible, 10u);  // 1000 is outside -256..256, 10 is not
  EXPECT_EQ(st.dropRuns, 2u);
  EXPECT_EQ(st.occupancyHigh, 8192u);
  // The open run goes on; a register write closes it.
  audio_trace_on_sample(0, 0, 1, 8192);
  // The event already recorded grows from 3 to 4 in place; no new one is added.
  EXPECT_EQ(Events()[1].value, 4u);
  // The write ends the run although no frame was produced, so the drop after it starts a third
  // run. It also counts as a key-on write.
  audio_trace_on_reg_write(0x4C, 0x01);
  audio_trace_on_sample(0, 0, 1, 8192);
  audio_trace_get_stats(&st);
  EXPECT_EQ(st.dropRuns, 3u);
  EXPECT_EQ(st.keyOnWrites, 1u);
}

TEST_F(AudioTraceFixture, PortEventsRecordOnlyChanges) {
  audio_trace_set_recording(1);
  audio_trace_on_spc_port_read(0, 0x11);
  audio_trace_on_spc_port_read(0, 0x11);  // unchanged, no CPU write: nothing
  EXPECT_EQ(Events().size(), 1u);
  audio_trace_on_cpu_port_apply(0, 0x11);  // same value, but a new write
  audio_trace_on_spc_port_read(0, 0x11);
  audio_trace_on_spc_port_read(1, 0x11);  // another port
  audio_trace_on_cpu_port_read(2, 0x05);
  audio_trace_on_cpu_port_read(2, 0x05);
  audio_trace_on_spc_port_write(2, 0x05);
  audio_trace_on_cpu_port_read(2, 0x05);
  std::vector<AudioTraceEvent> ev = Events();
  std::vector<int> kinds;
  for (const AudioTraceEvent &e : ev) kinds.push_back(e.kind);
  // In order: 5 is an SPC700 read, 8 a CPU write applied, 7 a CPU read and 6 an SPC700 write. The
  // repeated reads of ports 0 and 2 are missing, while a write in between makes the same value
  // count as new.
  EXPECT_EQ(kinds, (std::vector<int>{5, 8, 5, 5, 7, 6, 7}));
  EXPECT_EQ(ev[3].a, 1);
  EXPECT_EQ(ev[4].b, 0x05);
  // A non-zero value replaced before the SPC700 read it counts as overwritten.
  audio_trace_on_cpu_port_apply(3, 0x01);
  audio_trace_on_cpu_port_apply(3, 0x02);
  audio_trace_on_spc_port_read(3, 0x02);
  // This replaces a value that has been read, so the count stays at 1.
  audio_trace_on_cpu_port_apply(3, 0x03);
  AudioTraceStats st;
  audio_trace_get_stats(&st);
  EXPECT_EQ(st.cpuPortOverwrites, 1u);
}

int g_locks = 0, g_unlocks = 0;

TEST_F(AudioTraceFixture, ReadersTakeTheMusicLockAndReportOldest) {
  // Lambdas without captures serve as plain function pointers, which is why the counters are at
  // file scope.
  audio_trace_set_lock_hooks([] { g_locks++; }, [] { g_unlocks++; });
  audio_trace_set_recording(1);
  for (int k = 0; k < 5; k++) audio_trace_on_reg_write(static_cast<uint8_t>(k), 0);
  AudioTraceEvent ev[3];
  uint64_t oldest = 99;
  // Five events exist, numbered 0 to 4. Starting at 3 with room for 3 yields two, and oldest still
  // reports the first one held.
  EXPECT_EQ(audio_trace_copy_events(3, 3, ev, &oldest), 2u);
  EXPECT_EQ(oldest, 0u);
  EXPECT_EQ(ev[0].a, 3);
  AudioTraceSnap snaps[4];
  audio_trace_on_sample(0, 0, 0, 0);
  EXPECT_EQ(audio_trace_copy_snaps(0, 4, snaps, &oldest), 1u);
  EXPECT_EQ(snaps[0].wallMs, 5000u);
  AudioTraceStats st;
  audio_trace_get_stats(&st);
  // One lock and one unlock for each of the three readers called so far; recording the events and
  // the frame took none.
  EXPECT_EQ(g_locks, 3);
  EXPECT_EQ(g_unlocks, 3);
  uint64_t produced = 0, consumed = 0;
  audio_trace_on_consume(0, 600, 0);
  audio_trace_sample_clocks(&produced, &consumed);
  EXPECT_EQ(produced, 1u);
  EXPECT_EQ(consumed, 600u);
  EXPECT_EQ(audio_trace_consume_quantum(), 600u);
}

TEST_F(AudioTraceFixture, WavDump) {
  audio_trace_set_recording(1);
  // The samples include -1 and both ends of the 16-bit range, to show sign and byte order in the
  // file.
  const int16_t frames[3][2] = {{1, -1}, {0x1234, -32768}, {32767, 0}};
  for (const auto &f : frames) audio_trace_on_sample(f[0], f[1], 0, 0);
  std::string path = TempPath("dump.wav");
  uint64_t first = 9, count = 9;
  ASSERT_EQ(audio_trace_dump_wav(path.c_str(), 1ull << 63, 0, &first, &count), 0);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(count, 3u);
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The RIFF size 48 is 36 header bytes after that field plus 12 bytes of samples; the byte rate
  // is 32040 * 4 = 128160.
  const std::vector<uint8_t> want = {
      'R', 'I', 'F', 'F', 48, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',  //
      16, 0, 0, 0, 1, 0, 2, 0, 0x28, 0x7D, 0, 0, 0xA0, 0xF4, 0x01, 0,           // 32040 Hz, 128160 B/s
      4, 0, 16, 0, 'd', 'a', 't', 'a', 12, 0, 0, 0,                             //
      1, 0, 0xFF, 0xFF, 0x34, 0x12, 0x00, 0x80, 0xFF, 0x7F, 0, 0,
  };
  EXPECT_EQ(bytes, want);
  // A window: from frame 1, one frame.
  ASSERT_EQ(audio_trace_dump_wav(path.c_str(), 1, 1, &first, &count), 0);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(count, 1u);
  // 44 + 4 bytes. The earlier dump to this path was 56 bytes long, so the file must have been
  // replaced and not overwritten in part.
  EXPECT_EQ(std::filesystem::file_size(path), 48u);
  std::remove(path.c_str());
  // A path that cannot be opened returns -1, and both output pointers may be null.
  EXPECT_EQ(audio_trace_dump_wav("/nonexistent-dir/x.wav", 0, 0, nullptr, nullptr), -1);
}

}  // namespace
