// The main loop's per-pass rules and the display pacing with an injected clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/shell/loop_rules.h"
#include "host/shell/pacing.h"

namespace {

TEST(LoopRules, FramesPerPass) {
  struct Case {
    int turbo;
    uint32_t buttons;
    bool ff, shift, ctrl;
    int test_batch, want;
  } cases[] = {
      {1, 0, false, false, false, 0, 1},
      {4, 0, false, false, false, 0, 1},     // turbo needs a button held
      {4, 0x1, false, false, false, 0, 4},   // left button
      {4, 0x4, false, false, false, 0, 4},   // right button
      {4, 0x2, false, false, false, 0, 1},   // middle button does not count
      {1, 0x1, false, false, false, 0, 1},   // turbo below 2 is off
      {4, 0x1, true, false, false, 0, 6},    // fast-forward replaces turbo
      {1, 0, true, true, false, 0, 24},
      {1, 0, true, true, true, 0, 96},
      {1, 0, true, false, true, 0, 6},       // Ctrl alone adds nothing
      {1, 0, true, true, true, 3, 3},        // the test batch replaces the count
      {1, 0, false, false, false, 3, 1},     // ...only while fast-forward is on
  };
  for (const auto &c : cases)
    EXPECT_EQ(kv_frames_per_pass(c.turbo, c.buttons, c.ff, c.shift, c.ctrl, c.test_batch), c.want)
        << c.turbo << " " << c.buttons << " " << c.ff << c.shift << c.ctrl << " " << c.test_batch;
}

TEST(LoopRules, BatchEnds) {
  // No estimate yet: the first frame is the last, so the first pass runs one frame even with Tab.
  EXPECT_TRUE(kv_batch_frame_is_last(0, 6, false, false, 0.0, 0.0));
  EXPECT_FALSE(kv_batch_frame_is_last(0, 6, false, false, 5.0, 0.0));
  EXPECT_FALSE(kv_batch_frame_is_last(3, 6, false, false, 5.0, 74.9));
  EXPECT_TRUE(kv_batch_frame_is_last(3, 6, false, false, 5.0, 75.0));  // would reach 80 ms
  EXPECT_TRUE(kv_batch_frame_is_last(5, 6, false, false, 5.0, 10.0));  // end of the count
  EXPECT_TRUE(kv_batch_frame_is_last(1, 6, true, false, 5.0, 10.0));   // Tab released
  EXPECT_FALSE(kv_batch_frame_is_last(1, 6, false, true, 50.0, 500.0));  // fixed test batch
  EXPECT_TRUE(kv_batch_frame_is_last(5, 6, false, true, 50.0, 500.0));
}

TEST(LoopRules, ScrollMultiplier) {
  EXPECT_EQ(kv_scroll_multiplier(true, false, false, false, nullptr), 1);
  EXPECT_EQ(kv_scroll_multiplier(true, false, true, false, nullptr), 3);
  EXPECT_EQ(kv_scroll_multiplier(true, false, true, true, nullptr), 10);
  EXPECT_EQ(kv_scroll_multiplier(false, false, true, true, nullptr), 1);
  EXPECT_EQ(kv_scroll_multiplier(true, false, true, false, "5"), 1);  // 5 gives 1, Ctrl or not
  EXPECT_EQ(kv_scroll_multiplier(false, false, false, false, "10"), 10);
  EXPECT_EQ(kv_scroll_multiplier(false, false, false, false, "3"), 3);
  const struct {
    const char *env;
    int want;
  } strict[] = {{"10x", 1}, {" 3", 1}, {"3.0", 1}, {"", 1}, {"0xa", 10}};  // one whole number or nothing
  for (const auto &c : strict) EXPECT_EQ(kv_scroll_multiplier(false, false, false, false, c.env), c.want) << c.env;
  EXPECT_EQ(kv_scroll_multiplier(true, true, true, true, "10"), 1);  // menu open: always 1
}

TEST(LoopRules, WindowTitle) {
  char buf[128];
  kv_window_title(buf, sizeof buf, 60, 360, 1.0, true);
  EXPECT_STREQ(buf, "Plexa Vantor -- 60.0 fps (Tab 6.0x)");
  kv_window_title(buf, sizeof buf, 119, 119, 2.0, false);
  EXPECT_STREQ(buf, "Plexa Vantor -- 59.5 fps");
}

// A fake performance counter at 1 MHz: every read advances it by 10 ticks (the busy wait's cost).
struct FakeClock {
  uint64_t t = 1000000;
  std::vector<uint32_t> sleeps;
  static uint64_t Now(void *u) {
    auto *c = static_cast<FakeClock *>(u);
    c->t += 10;
    return c->t;
  }
  static void Sleep(void *u, uint32_t ms) {
    auto *c = static_cast<FakeClock *>(u);
    c->sleeps.push_back(ms);
    c->t += static_cast<uint64_t>(ms) * 1000;
  }
  KvPacerClock Clock() { return KvPacerClock{Now, Sleep, 1000000, this}; }
};

TEST(Pacing, SleepsAllButTheLastMillisecondAndStartsAfreshWhenLate) {
  FakeClock fc;
  KvPacer p;
  kv_pacer_start(&p, fc.Clock());
  const double start = p.deadline;
  const double step = 1000000 * kKvDisplaySeconds;  // 16,639.27 ticks
  // A 5 ms pass: sleep 10 ms (16.64 - 5 - 1, truncated), busy-wait to the deadline.
  fc.t += 5000;
  kv_pacer_wait(&p);
  ASSERT_EQ(fc.sleeps.size(), 1u);
  EXPECT_EQ(fc.sleeps[0], 10u);
  EXPECT_DOUBLE_EQ(p.deadline, start + step);
  EXPECT_GE(static_cast<double>(fc.t), start + step);
  EXPECT_LT(static_cast<double>(fc.t), start + step + 30);
  // A 40 ms pass: no sleep, the schedule restarts from now.
  fc.t += 40000;
  kv_pacer_wait(&p);
  EXPECT_EQ(fc.sleeps.size(), 1u);
  EXPECT_EQ(p.late, 1u);
  const double restart = p.deadline;
  EXPECT_GT(restart, start + 2 * step);
  // The next pass sleeps against a deadline counted from the late pass.
  fc.t += 2000;
  kv_pacer_wait(&p);
  ASSERT_EQ(fc.sleeps.size(), 2u);
  EXPECT_EQ(fc.sleeps[1], 13u);  // 16.64 - 2 - 1
  EXPECT_DOUBLE_EQ(p.deadline, restart + step);
}

TEST(Pacing, ADeadlineLessThanAMillisecondAwayOnlyBusyWaits) {
  FakeClock fc;
  KvPacer p;
  kv_pacer_start(&p, fc.Clock());
  fc.t += 15900;  // 0.74 ms left
  kv_pacer_wait(&p);
  EXPECT_TRUE(fc.sleeps.empty());
  EXPECT_EQ(p.late, 0u);
  // Over many passes the deadlines stay on the exact 1/60.0988 s grid.
  const double start = p.deadline;
  for (int i = 0; i < 600; i++) {
    fc.t += 3000;
    kv_pacer_wait(&p);
  }
  EXPECT_NEAR(p.deadline, start + 600 * 1000000 * kKvDisplaySeconds, 1e-3);
}

}  // namespace
