// Scripted input without a machine: the "--input" values, the controllers' words over the
// frames, the debug-menu pad code, freezes, held keys and the scripted pointer's mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "host/diag/dumps.h"
#include "host/diag/qualify.h"
#include "host/diag/scripted_input.h"
#include "host/files/host_state.h"

namespace {

// Drives the scripted-input code through its text formats and environment variables, then reads
// back what it yields for a given frame. Queued events, freezes and the pointer's pass count are
// state of the whole process, so the fixture clears the variables and resets that state around
// each test. Pad, key and freeze checks name their frame or call directly, while the pointer
// advances one pass per call, so the order of those calls matters. The last tests cover dump paths
// and the state hash and need no fixture.
class ScriptedInput : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *v : {"KV_FREEZE", "KV_DEBUG_CODE_AT", "KV_UNLOCK_ALL", "KV_POPULATION_TEST", "KV_KEY_HOLDS",
                          "KV_MOUSE_INPUT", "KV_MOUSE_TOOL"})
      unsetenv(v);
    kv_scripted_input_reset();
  }
  void TearDown() override { SetUp(); }
};

// A value is start:duration:mask, the first two decimal and the mask hexadecimal within 16 bits.
// The duration must be at least 1, nothing may follow the mask, and a sign is refused even where
// the number would be zero, as in "-0".
TEST_F(ScriptedInput, InputValuesAreChecked) {
  struct Case {
    const char *text;
    bool ok;
  } cases[] = {
      {"100:5:10", true},     {"0:1:ffff", true},   {"100:0:10", false},  {"100:5:10000", false},
      {"100:5:10x", false},   {"100:5", false},     {"-1:5:10", false},   {"", false},
      {"18446744073709551615:1:1", true}, {"1:-5:1", false},  {"1:5:-0", false},
  };
  for (const Case &c : cases) {
    ScriptedInputEvent e{};
    EXPECT_EQ(kv_parse_input_event(c.text, &e), c.ok) << c.text;
  }
  ScriptedInputEvent e{};
  ASSERT_TRUE(kv_parse_input_event("100:5:10", &e));
  EXPECT_EQ(e.start, 100u);
  EXPECT_EQ(e.duration, 5u);
  EXPECT_EQ(e.mask, 0x10);
}

TEST_F(ScriptedInput, EventsActInTheirFramesAndOverlappingOnesCombine) {
  ASSERT_TRUE(add_input_event("0:1:80"));
  ASSERT_TRUE(add_input_event("10:5:01"));
  ASSERT_TRUE(add_input_event("12:10:100"));
  ASSERT_TRUE(add_input2_event("3:2:8000"));
  EXPECT_EQ(kv_scripted_pad(0, 0), 0x80);
  EXPECT_EQ(kv_scripted_pad(0, 1), 0);
  EXPECT_EQ(kv_scripted_pad(0, 11), 0x01);
  // An event covers start up to but not including start + duration: 10:5 acts in frames 10 to 14
  // and 12:10 in 12 to 21. Frame 13 lies in both, so the masks are ORed: 0x001 | 0x100 = 0x101.
  EXPECT_EQ(kv_scripted_pad(0, 13), 0x101);
  EXPECT_EQ(kv_scripted_pad(0, 15), 0x100);
  EXPECT_EQ(kv_scripted_pad(0, 22), 0);
  EXPECT_EQ(kv_scripted_pad(1, 4), 0x8000);
  EXPECT_EQ(kv_scripted_pad(1, 5), 0);
  // No overflow at the far end of the frame range.
  ASSERT_TRUE(add_input_event("18446744073709551610:100:2"));
  // Here start + 100 would wrap round to 94, so comparing the frame with that sum would lose the
  // event. The distance from the start, 5, is still below 100.
  EXPECT_EQ(kv_scripted_pad(0, std::numeric_limits<uint64_t>::max()), 2);
}

TEST_F(ScriptedInput, ControllerTablesHoldTheirSizes) {
  // Identical events are not merged; each takes an entry of its own. The second controller's table
  // still has all its room after the first is full.
  for (int i = 0; i < kKvInput1EventsMax; i++) ASSERT_TRUE(add_input_event("1:1:1"));
  EXPECT_FALSE(add_input_event("1:1:1"));
  for (int i = 0; i < kKvInput2EventsMax; i++) ASSERT_TRUE(add_input2_event("1:1:1"));
  EXPECT_FALSE(add_input2_event("1:1:1"));
}

TEST_F(ScriptedInput, DebugMenuCodeTimeline) {
  static const uint16_t kSteps[16] = {4, 64, 2, 8, 1, 256, 32, 4, 512, 1, 2, 128, 8, 16, 2, 4};
  testing::internal::CaptureStderr();
  queue_debug_menu_code(1000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "queued debug-menu code on controller 2 starting frame 1000 (16 steps, 12 frames each)\n");
  for (int i = 0; i < 16; i++) {
    // Each step takes 12 frames, 6 pressed and 6 released, so that equal neighbours would still
    // read as separate presses.
    const uint64_t f = 1000 + 12u * unsigned(i);
    for (uint64_t k = f; k < f + 6; k++) EXPECT_EQ(kv_scripted_pad(1, k), kSteps[i]) << "frame " << k;
    for (uint64_t k = f + 6; k < f + 12; k++) EXPECT_EQ(kv_scripted_pad(1, k), 0) << "frame " << k;
  }
  // The last step starts at 1000 + 12 * 15 = 1180 and is held through 1185.
  EXPECT_NE(kv_scripted_pad(1, 1185), 0);
  EXPECT_EQ(kv_scripted_pad(1, 1186), 0);
  EXPECT_EQ(kv_scripted_pad(0, 1000), 0);
  // Start-up's code and five presses fill the 96 entries; a sixth press is refused silently.
  for (int i = 0; i < 5; i++) queue_debug_menu_code(5000 + 1000u * unsigned(i));
  testing::internal::CaptureStderr();
  queue_debug_menu_code(20000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(kv_scripted_pad(1, 20000), 0);
  // Frame 9000 opens the last code that still fitted; the refused one has not disturbed it.
  EXPECT_EQ(kv_scripted_pad(1, 9000), 4);
}

TEST_F(ScriptedInput, FreezesKeepTheFirstSixteenAndPokeEveryFrame) {
  std::string spec;
  for (int i = 0; i < 20; i++) {
    char token[16];
    std::snprintf(token, sizeof token, "%s%x:%x", i ? "," : "", 0x100 + i, i + 1);
    spec += token;
  }
  // These come after the table is already full and must still be reported. 20000 is hexadecimal,
  // the first address past 128 KB.
  spec += ",20000:1,zz,200:1x,200:1ff,-200:1, 200:1,200:+1,200";
  setenv("KV_FREEZE", spec.c_str(), 1);
  testing::internal::CaptureStderr();
  kv_scripted_input_startup(false);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("freeze: $00100 = 01\n"), std::string::npos) << out;
  EXPECT_NE(out.find("freeze: $0010f = 10\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("freeze: $00110"), std::string::npos) << out;
  EXPECT_NE(out.find("freeze: bad spec '20000:1' (want hexaddr:hexval)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("freeze: bad spec 'zz' (want hexaddr:hexval)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("freeze: bad spec '200:1x' (want hexaddr:hexval)\n"), std::string::npos) << out;    // trailing text
  EXPECT_NE(out.find("freeze: bad spec '200:1ff' (want hexaddr:hexval)\n"), std::string::npos) << out;   // not a byte
  for (const char *signed_or_spaced : {"-200:1", " 200:1", "200:+1", "200"})
    EXPECT_NE(out.find(std::string("freeze: bad spec '") + signed_or_spaced + "'"), std::string::npos) << out;
  // 0xEE is none of the frozen values 1 to 16, so an address that was not poked shows.
  std::memset(g_ram, 0xEE, 0x300);
  apply_freezes();
  for (int i = 0; i < 16; i++) EXPECT_EQ(g_ram[0x100 + i], i + 1) << i;
  EXPECT_EQ(g_ram[0x100 + 16], 0xEE);
  std::memset(g_ram, 0, 0x300);
}

TEST_F(ScriptedInput, HeldKeysFollowTheirFrames) {
  uint8_t keys[512];
  EXPECT_FALSE(kv_key_holds_state(0, keys, sizeof keys));
  // This is set after a call that found no holds, so that earlier answer must not be remembered.
  // Key 600 lies outside the 512-entry array.
  setenv("KV_KEY_HOLDS", "10:5:4,20:1:511,30:1:600,40:1:7", 1);
  // Starting from all ones proves that the call clears the keys that are not held.
  std::memset(keys, 1, sizeof keys);
  ASSERT_TRUE(kv_key_holds_state(12, keys, sizeof keys));
  EXPECT_EQ(keys[4], 1);
  for (int i = 0; i < 512; i++)
    if (i != 4) {
      ASSERT_EQ(keys[i], 0) << i;
    }
  ASSERT_TRUE(kv_key_holds_state(20, keys, sizeof keys));
  EXPECT_EQ(keys[511], 1);
  EXPECT_EQ(keys[4], 0);
  // Going back from frame 20 to 15 works because the answer depends on the frame asked for. Frame
  // 15 is the first after 10:5, and the call still succeeds with key 4 up.
  ASSERT_TRUE(kv_key_holds_state(15, keys, sizeof keys));
  EXPECT_EQ(keys[4], 0);
}

TEST_F(ScriptedInput, PointerMappingSkipsPointsThatAreNotFiniteOrOutOfRange) {
  // A 448 x 224 canvas drawn into the left 896 x 448 of a 1344 x 448 output; the window has
  // half the output's pixels (a high-density display).
  const KvScriptedView v{672, 224, 1344, 448, 448, 224, 0, 0, 896, 448};
  float x = 0, y = 0;
  // Canvas x 100 is drawn at output pixel 200, since 896 / 448 = 2, and the window has half the
  // output's pixels, which gives 100 again.
  ASSERT_TRUE(kv_scripted_window_point(&v, 100, 50, &x, &y));
  EXPECT_FLOAT_EQ(x, 100.0f);
  EXPECT_FLOAT_EQ(y, 50.0f);
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(kv_scripted_window_point(&v, nan, 5, &x, &y));
  EXPECT_FALSE(kv_scripted_window_point(&v, 5, -inf, &x, &y));
  // A point beyond any window (it would not even fit the event's float) has no position either.
  EXPECT_FALSE(kv_scripted_window_point(&v, 1e300, 5, &x, &y));
  // -2e6 would fit a float, so the range limit is tighter than the type's.
  EXPECT_FALSE(kv_scripted_window_point(&v, 5, -2e6, &x, &y));
  KvScriptedView empty = v;
  empty.canvas_w = 0;
  EXPECT_FALSE(kv_scripted_window_point(&empty, 1, 1, &x, &y));

  // KV_MOUSE_INPUT: the last entry at or before the pass counts; nan and out-of-range entries
  // are passed over.
  setenv("KV_MOUSE_INPUT", "1:10:20:1,2:nan:30:0,3:1e300:30:0,4:40:50:0", 1);
  uint32_t buttons = 0;
  ASSERT_TRUE(kv_scripted_mouse_input(&v, 7, &x, &y, &buttons));  // pass 0: before the first
  EXPECT_FLOAT_EQ(x, -1000.0f);
  // Before the first entry the caller's own buttons, 7, come back; from then on the entry's
  // buttons replace them.
  EXPECT_EQ(buttons, 7u);
  ASSERT_TRUE(kv_scripted_mouse_input(&v, 7, &x, &y, &buttons));  // pass 1
  EXPECT_FLOAT_EQ(x, 10.0f);
  EXPECT_FLOAT_EQ(y, 20.0f);
  EXPECT_EQ(buttons, 1u);
  ASSERT_TRUE(kv_scripted_mouse_input(&v, 7, &x, &y, &buttons));  // pass 2: the nan entry
  EXPECT_FLOAT_EQ(x, 10.0f);
  // The skipped entry asks for buttons 0, so a 1 here shows that it is passed over whole and not
  // only its position.
  EXPECT_EQ(buttons, 1u);
  ASSERT_TRUE(kv_scripted_mouse_input(&v, 7, &x, &y, &buttons));  // pass 3: out of range
  EXPECT_FLOAT_EQ(x, 10.0f);
  EXPECT_EQ(buttons, 1u);
  ASSERT_TRUE(kv_scripted_mouse_input(&v, 7, &x, &y, &buttons));  // pass 4
  EXPECT_FLOAT_EQ(x, 40.0f);
  EXPECT_EQ(buttons, 0u);
}

TEST(DiagDumps, FramePathsThatDoNotFitAreRefused) {
  char out[64];
  ASSERT_TRUE(kv_dump_frame_path(out, sizeof out, "d", "frame_", 42, ".ppm"));
  EXPECT_STREQ(out, "d/frame_0000000042.ppm");
  // 60 characters of folder plus "/frame_0000000042.ppm" make 81, too many for the 64-byte buffer.
  const std::string dir(60, 'x');
  testing::internal::CaptureStderr();
  EXPECT_FALSE(kv_dump_frame_path(out, sizeof out, dir.c_str(), "frame_", 42, ".ppm"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("dump path too long: "), std::string::npos);
  // The buffer still held the earlier path; a refusal empties it, leaving neither that nor a
  // cut-off name.
  EXPECT_STREQ(out, "");
}

TEST(DiagDumps, StateHashStartsFromItsOwnValue) {
  EXPECT_EQ(kv_state_hash(nullptr, 0), 1469598103934665603ull);
  // With a zero byte only the multiplication shows: the start value times the factor, wrapped to
  // 64 bits.
  const uint8_t one = 0;
  EXPECT_EQ(kv_state_hash(&one, 1), 1469598103934665603ull * 1099511628211ull);
}

}  // namespace
