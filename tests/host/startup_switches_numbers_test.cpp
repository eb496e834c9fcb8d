// Numeric switches are read strictly: the whole value is one number of the switch's form;
// trailing text, signs where none belong and values out of range leave the switch at its
// default with one line on standard error.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "base/env_switch.h"
#include "host/diag/run_reports.h"
#include "host/files/host_state.h"
#include "host/diag/watches.h"
#include "host/shell/loop_rules.h"
#include "host/files/startup_switches.h"
#include "host/files/switch_readers.h"
#include "temp_files.h"

namespace {

// Standard error of `read` with the switch `name` set to `value`.
std::string ReadWith(const char *name, const char *value, const std::function<void()> &read) {
  // The switch has this value while the reader runs, and the value it had before returns at the
  // end of the call. DiagnosticSwitches relies on that for the switches it sets around its whole
  // loop.
  kvtest::ScopedEnv env{name, std::string(value)};
  testing::internal::CaptureStderr();
  read();
  return testing::internal::GetCapturedStderr();
}

// Exactly one "<name>: ignored" line in `err`, or none.
void ExpectComplaint(const std::string &err, const char *name, bool complaint) {
  const std::string tag = std::string(name) + ": ignored";
  const size_t at = err.find(tag);
  EXPECT_EQ(at != std::string::npos, complaint) << err;
  if (at != std::string::npos) {
    // Searching again from one character past the first match finds a second complaint about the
    // same switch.
    EXPECT_EQ(err.find(tag, at + 1), std::string::npos) << "one line: " << err;
  }
}

// One case of the start-up switch tables: the switch set to a value, the field it sets and
// whether exactly one complaint line was printed.
using Field = std::function<int64_t(const KvStartupSwitches &)>;
// The field is a function that reduces the switches to one number, so settings of different types
// share one table. Two rows may set the same switch and look at different parts of the result.
struct SwitchCase {
  const char *name, *value;
  Field field;
  int64_t expected;
  bool complaint;
};

// Reads the whole start-up table again for each case and then looks at the one field of interest
// in g_kv_host.switches. With display set, the display switches are read as well, after the
// start-up ones. The switches are released once, after the last case, because the fields are still
// needed inside the loop.
void CheckSwitchCases(const SwitchCase *cases, size_t count, bool display) {
  for (size_t i = 0; i < count; ++i) {
    const SwitchCase &c = cases[i];
    SCOPED_TRACE(testing::Message() << c.name << "=" << c.value);
    const std::string err = ReadWith(c.name, c.value, [display] {
      KvReadStartupSwitches();
      if (display) KvReadDisplaySwitches();
    });
    EXPECT_EQ(c.field(g_kv_host.switches), c.expected);
    // A refusal may be worded either as "ignored" or as "want", and both count as a complaint.
    const bool complained = err.find(std::string(c.name) + ": ignored") != std::string::npos ||
                            err.find(std::string(c.name) + ": want") != std::string::npos;
    EXPECT_EQ(complained, c.complaint) << err;
    if (c.complaint) {
      // The first newline must also be the last character, so a second line from another switch
      // fails the case too.
      EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    }
  }
  KvReleaseStartupSwitches();
}

TEST(StartupSwitchNumbers, ParseTable) {
  // With hex false, a value is decimal unless it starts with 0x; with hex true, bare digits are
  // hexadecimal too. lo and hi are both inclusive, as 5 and 0 in the range 0 to 5 show.
  struct Case {
    const char *text;
    bool hex;
    int64_t lo, hi;
    bool ok;
    int64_t value;
  };
  // The hex row 1000000 is one more than 0xFFFFFF and so tests the limit exactly. The last four
  // rows do the same for 64-bit numbers: both ends are accepted, while one past the top and a far
  // larger number are refused without wrapping round.
  const Case cases[] = {
      {"5", false, 0, 5, true, 5},
      {"0", false, 0, 5, true, 0},
      {"0x5", false, 0, 5, true, 5},
      {"0X1f", false, 0, 100, true, 31},
      {"010", false, 0, 100, true, 10},       // decimal: a leading zero is no octal prefix
      {"6", false, 0, 5, false, 0},           // above the range
      {"-1", false, 0, 5, false, 0},          // no sign where the range has no negatives
      {"-3", false, -10, 10, true, -3},
      {"+3", false, -10, 10, false, 0},
      {"5x", false, 0, 5, false, 0},          // trailing junk
      {"5 ", false, 0, 5, false, 0},
      {" 5", false, 0, 5, false, 0},
      {"", false, 0, 5, false, 0},
      {"0x", false, 0, 5, false, 0},
      {"abc", false, 0, 0xFFFF, false, 0},
      {"abc", true, 0, 0xFFFF, true, 0xABC},  // hex-only switches take bare hex digits
      {"0x7e0200", true, 0, 0xFFFFFF, true, 0x7E0200},
      {"1000000", true, 0, 0xFFFFFF, false, 0},
      {"ffg", true, 0, 0xFFFFFF, false, 0},
      {"9223372036854775807", false, INT64_MIN, INT64_MAX, true, INT64_MAX},
      {"-9223372036854775808", false, INT64_MIN, INT64_MAX, true, INT64_MIN},
      {"9223372036854775808", false, INT64_MIN, INT64_MAX, false, 0},
      {"99999999999999999999", false, INT64_MIN, INT64_MAX, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // -77 is not the expected value of a row, so finding it afterwards proves that a refused text
    // stored nothing.
    int64_t v = -77;
    EXPECT_EQ(KvParseSwitchNumber(c.text, c.hex, c.lo, c.hi, &v), c.ok);
    EXPECT_EQ(v, c.ok ? c.value : -77);  // nothing stored on refusal
  }
  // Frame numbers use the full unsigned 64-bit range, which the signed parser above can't hold.
  // 18446744073709551615 is the largest; one more is refused instead of wrapping to 0.
  uint64_t f = 0;
  EXPECT_TRUE(KvParseSwitchFrame("18446744073709551615", &f));
  EXPECT_EQ(f, UINT64_MAX);
  EXPECT_TRUE(KvParseSwitchFrame("0x100", &f));
  EXPECT_EQ(f, 256u);
  for (const char *bad : {"18446744073709551616", "-1", "12frames", "", "1.5"}) EXPECT_FALSE(KvParseSwitchFrame(bad, &f)) << bad;
  EXPECT_FALSE(KvParseSwitchFrame(nullptr, &f));
}

// Every numeric switch of the start-up table with a good value, trailing junk and a value out
// of range: the field it sets, and whether one "ignored" line was printed.
TEST(StartupSwitchNumbers, EverySwitchRefusesJunkAndOutOfRange) {
  const Field io = [](const KvStartupSwitches &s) { return int64_t(s.io_trace_until); };
  // Frame 0 is a valid start, so a trace that is off is shown as -1 to tell the two apart.
  const Field pc_trace = [](const KvStartupSwitches &s) { return s.pc_trace ? int64_t(s.pc_trace_from) : -1; };
  const Field dump_pc = [](const KvStartupSwitches &s) { return s.wram_dump_pc; };
  const Field speed = [](const KvStartupSwitches &s) { return int64_t(s.development_speed); };
  const Field bitmap_bank = [](const KvStartupSwitches &s) { return int64_t(s.pc_bitmap_bank); };
  const Field bitmap_start = [](const KvStartupSwitches &s) { return int64_t(s.pc_bitmap_start); };
  const Field debug_at = [](const KvStartupSwitches &s) { return s.debug_code_at; };
  // Packs two fields into one number: 3@100 gives 3 * 1000 + 100 = 3100. A refused value leaves
  // the bit at -1 and the frame at 0, which gives -1000. The packing stays readable while the
  // frames in the table are below 1000.
  const Field disaster = [](const KvStartupSwitches &s) { return s.disaster_bit * 1000 + int64_t(s.disaster_frame); };
  // Uses the same packing: ufo is event 6, so ufo@250 gives 6250. An event named without a frame
  // starts at frame 0, so meltdown gives 4000.
  const Field scenario = [](const KvStartupSwitches &s) { return s.scenario_event * 1000 + int64_t(s.scenario_frame); };
  // Defaults differ from switch to switch: a refused KV_IO_TRACE or KV_PC_BITMAP_START falls back
  // to 0, the others here to -1. The value "all" for the bitmap bank is stored as 256, one past
  // the largest two-digit hex bank. The last row ends in the letter o, not a zero.
  const SwitchCase cases[] = {
      {"KV_IO_TRACE", "120", io, 120, false},
      {"KV_IO_TRACE", "120x", io, 0, true},
      {"KV_PC_TRACE", "0x10", pc_trace, 16, false},
      {"KV_PC_TRACE", "-5", pc_trace, -1, true},
      {"KV_WRAM_DUMP_PC", "7e0200", dump_pc, 0x7E0200, false},
      {"KV_WRAM_DUMP_PC", "1000000", dump_pc, -1, true},
      {"KV_WRAM_DUMP_PC", "7e02zz", dump_pc, -1, true},
      {"KV_DEVELOPMENT_SPEED", "20", speed, 20, false},
      {"KV_DEVELOPMENT_SPEED", "4", speed, -1, true},
      {"KV_DEVELOPMENT_SPEED", "20fast", speed, -1, true},
      {"KV_PC_BITMAP_BANK", "3", bitmap_bank, 3, false},
      {"KV_PC_BITMAP_BANK", "all", bitmap_bank, 256, false},
      {"KV_PC_BITMAP_BANK", "103", bitmap_bank, -1, true},
      {"KV_PC_BITMAP_START", "9", bitmap_start, 9, false},
      {"KV_PC_BITMAP_START", "9 ", bitmap_start, 0, true},
      {"KV_DEBUG_CODE_AT", "300", debug_at, 300, false},
      {"KV_DEBUG_CODE_AT", "3e2", debug_at, -1, true},
      {"KV_DISASTER", "3@100", disaster, 3100, false},
      {"KV_DISASTER", "8@100", disaster, -1000, true},
      {"KV_DISASTER", "3@100x", disaster, -1000, true},
      {"KV_DISASTER", "-1@100", disaster, -1000, true},
      {"KV_SCENARIO_EVENT", "ufo@250", scenario, 6250, false},
      {"KV_SCENARIO_EVENT", "meltdown", scenario, 4000, false},
      {"KV_SCENARIO_EVENT", "ufo@25o", scenario, -1000, true},
  };
  CheckSwitchCases(cases, std::size(cases), false);
}

TEST(StartupSwitchNumbers, AddressTraceList) {
  // Count and start frame in one figure, the last address in another.
  const Field list = [](const KvStartupSwitches &s) {
    return int64_t(s.address_trace.count) * 1000 + int64_t(s.address_trace.start_frame);
  };
  // The count is tested first, since an empty list has no last address and the index would be -1.
  // An address is the bank above the 16-bit offset, so 1:8000 becomes 0x018000.
  const Field last = [](const KvStartupSwitches &s) {
    return s.address_trace.count ? int64_t(s.address_trace.address[s.address_trace.count - 1]) : -1;
  };
  std::string sixty_four, sixty_five;
  // Builds 00:8000 to 00:8063 with a comma before each entry but the first. The digits are written
  // in decimal and read as hex, which still gives 64 valid addresses.
  for (int i = 0; i < 64; ++i) sixty_four += (i ? ",00:" : "00:") + std::to_string(8000 + i);
  // One entry past the limit of 64. The table expects the whole list to be refused and not cut to
  // its first 64 addresses.
  sixty_five = sixty_four + ",01:8000";
  // The rows hold pointers into the two strings above, which must therefore be complete before
  // this table and outlive the check.
  const SwitchCase cases[] = {
      {"KV_ADDR_TRACE", "01:897F,00:80b2@100", list, 2100, false},
      {"KV_ADDR_TRACE", "01:897F,00:80b2@100", last, 0x0080B2, false},
      {"KV_ADDR_TRACE", "1:8000", last, 0x018000, false},
      {"KV_ADDR_TRACE", "0x7e:0x21b4", last, 0x7E21B4, false},
      {"KV_ADDR_TRACE", sixty_four.c_str(), list, 64000, false},
      {"KV_ADDR_TRACE", sixty_five.c_str(), list, 0, true},
      {"KV_ADDR_TRACE", "01:897F@", list, 0, true},
      {"KV_ADDR_TRACE", "01:897F@1x", list, 0, true},
      {"KV_ADDR_TRACE", "01-897F", list, 0, true},
      {"KV_ADDR_TRACE", "100:8000", list, 0, true},
      {"KV_ADDR_TRACE", "01:10000", list, 0, true},
      {"KV_ADDR_TRACE", "01:897F,,00:80B2", list, 0, true},
      {"KV_ADDR_TRACE", "01:89zz", list, 0, true},
      {"KV_ADDR_TRACE", ":8000", list, 0, true},
      {"KV_ADDR_TRACE", "", list, 0, false},
  };
  CheckSwitchCases(cases, std::size(cases), false);
}

TEST(StartupSwitchNumbers, DisplaySwitches) {
  // An out-of-range width is moved to the nearest limit without a message, while an out-of-range
  // profile page is refused with one. Trailing text is refused for the width too.
  const Field ws = [](const KvStartupSwitches &s) { return int64_t(s.widescreen); };
  const Field profile_page = [](const KvStartupSwitches &s) { return int64_t(s.pc_profile_page); };
  const SwitchCase cases[] = {
      {"KV_WIDESCREEN", "64", ws, 64, false},
      {"KV_WIDESCREEN", "500", ws, 96, false},  // clamped to 0..96, as documented
      {"KV_WIDESCREEN", "-4", ws, 0, false},
      {"KV_WIDESCREEN", "64px", ws, 0, true},
      {"KV_PC_PROFILE_PAGE", "9a", profile_page, 0x9A, false},
      {"KV_PC_PROFILE_PAGE", "ff", profile_page, 0xFF, false},
      {"KV_PC_PROFILE_PAGE", "100", profile_page, -1, true},  // a page is $00-$FF
      {"KV_PC_PROFILE_PAGE", "9a00", profile_page, -1, true},
  };
  // Passing true adds the display switches to the read, as this table is about them.
  CheckSwitchCases(cases, std::size(cases), true);
}

// A switch read in hexadecimal says its range in hexadecimal, in as many digits as its
// largest value has: "100" for a page is refused as outside 00-FF (not "0 to 255").
TEST(StartupSwitchNumbers, HexSwitchesSayTheirRangeInHex) {
  // The readers below capture this by reference, so it has to live as long as the table. Its value
  // isn't checked, since each of the texts is to be refused.
  int64_t n = 0;
  const struct {
    const char *name, *value, *line;
    std::function<bool()> read;
  } cases[] = {
      {"KV_PC_PROFILE_PAGE", "100", "KV_PC_PROFILE_PAGE: ignored \"100\" (want a hex number, 00-FF)\n",
       [&] { return KvSwitchNumber(KvSw("KV_PC_PROFILE_PAGE"), &n); }},
      {"KV_WRAM_DUMP_PC", "1000000", "KV_WRAM_DUMP_PC: ignored \"1000000\" (want a hex number, 000000-FFFFFF)\n",
       [&] { return KvSwitchNumber(KvSw("KV_WRAM_DUMP_PC"), &n); }},
      {"KV_DMA_VRAM_AT", "zz", "KV_DMA_VRAM_AT: ignored \"zz\" (want a hex number, 0000-FFFF)\n",
       [&] { return KvSwitchNumber(KvSw("KV_DMA_VRAM_AT"), &n); }},
      {"KV_WIDESCREEN", "x", "KV_WIDESCREEN: ignored \"x\" (want a number from ",
       [&] { return KvSwitchNumber(KvSw("KV_WIDESCREEN"), &n); }},
  };
  for (const auto &c : cases) {
    // Starts as true, so the false expected below can only come from the reader.
    bool read = true;
    const std::string err = ReadWith(c.name, c.value, [&] { read = c.read(); });
    EXPECT_FALSE(read) << c.name;
    // This tests for a prefix, which lets the KV_WIDESCREEN row stop before the limits and leave
    // them open.
    EXPECT_EQ(err.rfind(c.line, 0), 0u) << err;
  }
}

// The main loop's switches, read once before its first pass.
TEST(StartupSwitchNumbers, LoopSwitches) {
  struct Case {
    const char *name, *value;
    uint64_t expected;
    bool complaint;
  };
  // Zero means "not set" for both switches. For the batch it is also refused as a value, as is 97,
  // while 96 passes. An empty text counts as unset and draws no complaint.
  const Case cases[] = {
      {"KV_PERF_EXIT_AT", "120", 120, false},    {"KV_PERF_EXIT_AT", "0x10", 16, false},
      {"KV_PERF_EXIT_AT", "120x", 0, true},      {"KV_PERF_EXIT_AT", "-1", 0, true},
      {"KV_PERF_EXIT_AT", "", 0, false},         {"KV_TAB_TEST_BATCH", "96", 96, false},
      {"KV_TAB_TEST_BATCH", "97", 0, true},      {"KV_TAB_TEST_BATCH", "0", 0, true},
      {"KV_TAB_TEST_BATCH", "9 ", 0, true},      {"KV_TAB_TEST_BATCH", "", 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << "=" << c.value);
    KvLoopSwitches s{};
    const std::string err = ReadWith(c.name, c.value, [&] { s = kv_loop_switches_read(); });
    // One table serves two fields, so the switch's name decides which of them is compared.
    EXPECT_EQ(std::string(c.name) == "KV_PERF_EXIT_AT" ? s.exit_at : uint64_t(s.test_batch), c.expected);
    ExpectComplaint(err, c.name, c.complaint);
  }
}

// The watches' and the run reports' switches: what their install lines and traces show.
TEST(StartupSwitchNumbers, DiagnosticSwitches) {
  struct Case {
    const char *name, *value;
    const char *shown;   // found in standard error ("" for nothing in particular)
    const char *absent;  // not found there (or null)
    bool complaint;
  };
  // The rows with a refused value also pin the defaults. A watch given one address, 7e00, runs to
  // $07E27, which is 40 bytes; the VRAM watch from 1000 runs to $103F, which is 64 addresses. Both
  // start at frame 0 and stop at 400 hits. A refused watch address installs no watch, while a
  // refused KV_DMA_VRAM_AT leaves the report on for every transfer.
  const Case cases[] = {
      {"KV_WRAM_WATCH", "7e00:7e10", "wram watch: $07E00..$07E10,", nullptr, false},
      {"KV_WRAM_WATCH", "20000", "", "wram watch:", true},
      {"KV_WRAM_WATCH", "7e00:", "", "wram watch:", true},
      {"KV_WRAM_WATCH_MAX", "5", "up to 5 hits", nullptr, false},
      {"KV_WRAM_WATCH_MAX", "5x", "$07E27, from frame 0, up to 400 hits", nullptr, true},
      {"KV_WRAM_WATCH_MAX", "-1", "$07E27, from frame 0, up to 400 hits", nullptr, true},
      {"KV_WRAM_WATCH_FROM", "0x20", "from frame 32,", nullptr, false},
      {"KV_WRAM_WATCH_FROM", "2O", "$07E27, from frame 0,", nullptr, true},
      {"KV_WRAM_WATCH_FROM", "", "$07E27, from frame 0,", nullptr, false},
      {"KV_DMA_VRAM_AT", "5000", "only transfers covering vram $5000", nullptr, false},
      {"KV_DMA_VRAM_AT", "10000", "every VRAM transfer", nullptr, true},
      {"KV_VRAM_WRITE_WATCH", "1000:1001", "vram write watch: $1000..$1001,", nullptr, false},
      {"KV_VRAM_WRITE_WATCH", "10000", "", "vram write watch:", true},
      {"KV_VRAM_WRITE_WATCH_MAX", "7", "up to 7 hits", nullptr, false},
      {"KV_VRAM_WRITE_WATCH_MAX", "7 hits", "$103F, from frame 0, up to 400 hits", nullptr, true},
      {"KV_VRAM_WRITE_WATCH_SCREEN", "100", "", nullptr, true},
      {"KV_FRAME_TIME", "5", "[frametime f=", nullptr, false},
      {"KV_FRAME_TIME", "5ms", "", "[frametime", true},
      {"KV_FRAME_TIME", "-5", "", "[frametime", true},
      {"KV_AUDIO_STALL_AT", "1x", "", nullptr, true},
      {"KV_AUDIO_STALL_AT", "-3", "", nullptr, true},
  };
  // The limits and start frames appear only in the install line of an active watch, so the watches
  // and the DMA report are on for the whole loop. Rows that set the same switch replace the value
  // for their own case.
  kvtest::ScopedEnv wram{"KV_WRAM_WATCH", "7e00"};
  kvtest::ScopedEnv dma{"KV_DMA_VRAM", "1"};
  kvtest::ScopedEnv vram{"KV_VRAM_WRITE_WATCH", "1000"};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << "=" << c.value);
    // The reset comes first, so a watch from the case before can't add its line to this output.
    // The 10.0 passed to the traces is above the 5 of the KV_FRAME_TIME row, which expects a frame
    // time line.
    const std::string err = ReadWith(c.name, c.value, [] {
      kv_watches_reset();
      kv_watches_install();
      kv_run_reports_open();
      kv_developer_traces(10.0);
    });
    // Searching for an empty text succeeds at position 0, so rows with nothing particular to show
    // pass this check.
    EXPECT_NE(err.find(c.shown), std::string::npos) << err;
    if (c.absent) {
      EXPECT_EQ(err.find(c.absent), std::string::npos) << err;
    }
    ExpectComplaint(err, c.name, c.complaint);
  }
  // Watches and reports are global, so they are taken down here and don't stay active for tests
  // that run later in the same program.
  kv_watches_reset();
  kv_run_reports_close();
}

}  // namespace
