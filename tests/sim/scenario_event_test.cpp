// In-game scenario events: arming and its refusals, the meltdown target, the end tick, the
// patched program sites, the UFO message window and the KV_SCENARIO_EVENT value forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/scenarios/scenario_event.h"
#include "sim_test_util.h"
#include "snes/wram_word.h"

namespace {

// Drives the scenario event code against a zeroed 128 KiB work RAM and a bare CPU state, with no
// game program running. Most tests arm an event, place the CPU at a bank and program counter with
// At, and call KvScenarioEventStep, then read back what it changed in registers, RAM, event or
// world. Arming comes first because the event holds the saved words that later calls restore. With
// a null world the map is the one in work RAM at 0x10200; an active world supplies its own map and
// cells. The closing tests cover the message window, the host binding and the parser of the switch
// value.
struct Fixture {
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000, 0);
  KvScenarioEvent event{};
  Interp816 cpu{};
  uint16_t W(uint32_t a) const { return kv_wram_word(wram.data(), a); }
  void Put(uint32_t a, uint16_t v) { kv_wram_put_word(wram.data(), a, v); }
  void At(uint8_t k, uint16_t pc) { cpu.k = k, cpu.pc = pc; }
};

TEST(ScenarioEvent, ArmingSavesTheScenarioWordsAndRefusesWhatItCannotArm) {
  Fixture f;
  // Three different values, so a word saved to or restored from the wrong place would show.
  f.Put(0x003E, 7), f.Put(0x0040, 9), f.Put(0x0C0D, 11);
  EXPECT_FALSE(KvScenarioEventArm(nullptr, f.wram.data(), nullptr, 4, 1));
  EXPECT_FALSE(KvScenarioEventArm(&f.event, nullptr, nullptr, 4, 1));
  // Type 7 and a duration of 0 are refused, just like a missing event or missing RAM, and a
  // refusal leaves the scenario words as they were.
  EXPECT_FALSE(KvScenarioEventArm(&f.event, f.wram.data(), nullptr, 7, 1));
  EXPECT_FALSE(KvScenarioEventArm(&f.event, f.wram.data(), nullptr, 4, 0));
  EXPECT_EQ(f.W(0x003E), 7);  // nothing armed yet
  ASSERT_TRUE(KvScenarioEventArm(&f.event, f.wram.data(), nullptr, 6, 16));
  EXPECT_EQ(f.event.saved_3e, 7);
  EXPECT_EQ(f.event.saved_0040, 9);
  EXPECT_EQ(f.event.saved_0c0d, 11);
  EXPECT_EQ(f.W(0x003E), 3);
  EXPECT_EQ(f.W(0x0040), 6);
  EXPECT_EQ(f.W(0x0C0D), 16);
  // Type 6 also requests its message while arming: 1 in $0395 and message number 48 in $0397.
  EXPECT_EQ(f.W(0x0395), 1);
  EXPECT_EQ(f.W(0x0397), 48);
  EXPECT_EQ(f.event.ufo_pending, 1);
  EXPECT_FALSE(KvScenarioEventArm(&f.event, f.wram.data(), nullptr, 4, 1)) << "one event at a time";

  // The tick waits while the game has not touched the duration word, then restores.
  EXPECT_FALSE(KvScenarioEventTick(&f.event, f.wram.data()));
  // Arming wrote 16, so 15 counts as the game having taken up the duration. Only then may the
  // saved words go back; the tick returns true once and the event is inactive afterwards.
  f.Put(0x0C0D, 15);
  EXPECT_TRUE(KvScenarioEventTick(&f.event, f.wram.data()));
  EXPECT_EQ(f.W(0x003E), 7);
  EXPECT_EQ(f.W(0x0040), 9);
  EXPECT_EQ(f.W(0x0C0D), 11);
  EXPECT_FALSE(f.event.active);
  EXPECT_FALSE(KvScenarioEventTick(&f.event, f.wram.data()));
}

TEST(ScenarioEvent, MeltdownTargetsTheFirstNuclearPlantOrSkipsTheTargetCode) {
  {
    Fixture f;  // no plant on the game's map
    ASSERT_TRUE(KvScenarioEventArm(&f.event, f.wram.data(), nullptr, 4, 1));
    EXPECT_EQ(f.event.target_column, -1);
    EXPECT_EQ(f.event.target_row, -1);
    // Without a target the step at $03:BAC3 jumps to $BAF4. With one it goes to $BD61 and passes
    // the cell in A.
    f.At(0x03, 0xBAC3);
    KvScenarioEventStep(&f.event, &f.cpu, f.wram.data(), nullptr);
    EXPECT_EQ(f.cpu.pc, 0xBAF4);
  }
  {
    Fixture f;  // two plants on the game's map: the first in row-major order wins
    // A map row is 120 words, or 240 bytes, so this is column 3 of row 9 and the next is column
    // 100 of row 7. The lower row wins although its column is higher and it was written second.
    f.Put(0x10200 + 9 * 240 + 3 * 2, 0x8000 | 636);
    f.Put(0x10200 + 7 * 240 + 100 * 2, 636);
    ASSERT_TRUE(KvScenarioEventArm(&f.event, f.wram.data(), nullptr, 4, 1));
    EXPECT_EQ(f.event.target_column, 100);
    EXPECT_EQ(f.event.target_row, 7);
    f.At(0x03, 0xBAC3);
    KvScenarioEventStep(&f.event, &f.cpu, f.wram.data(), nullptr);
    EXPECT_EQ(f.cpu.pc, 0xBD61);
    EXPECT_EQ(f.cpu.a, 7 * 256 + 100);
  }
  {
    Fixture f;  // on an active world the world's map is searched and its cell pair moved
    KvWorld *world = simtest::FreshWorld(2);
    world->active = 1;
    KvWorldPutCell(world, 300, 260, 636);
    f.Put(0x10200, 636);  // the guest's map is not looked at
    ASSERT_TRUE(KvScenarioEventArm(&f.event, f.wram.data(), world, 4, 1));
    EXPECT_EQ(f.event.target_column, 300);
    f.At(0x03, 0xBAC3);
    KvScenarioEventStep(&f.event, &f.cpu, f.wram.data(), world);
    // 260 * 256 + 44 is 66,604, which leaves 1,068 in 16 bits: row 4, column 44. A alone cannot
    // name this cell, so the full pair is checked in cells[4] and cells[5].
    EXPECT_EQ(f.cpu.a, uint16_t(260 * 256 + 300 % 256));  // the row wraps in the 16-bit A
    EXPECT_EQ(world->cells[4], 300);
    EXPECT_EQ(world->cells[5], 260);
  }
}

TEST(ScenarioEvent, PatchedSites) {
  struct Case {
    const char *what;
    int type;          // -1: nothing armed
    uint8_t k;
    uint16_t pc, a;
    uint16_t want_pc;  // 0: unchanged
    int want_z, want_c;  // -1: unchanged
  };
  // The disaster number rows depend on A as well as on the type: for type 4 the step at $BE09 sets
  // Z when A is 36 and leaves it at 48, while type 6 with 48 jumps to $BE11.
  const Case cases[] = {
      {"UFO skips the scenario check", 6, 0x03, 0xB96F, 0, 0xB9CC, -1, -1},
      {"meltdown keeps the scenario check", 4, 0x03, 0xB96F, 0, 0, -1, -1},
      {"UFO disaster number", 6, 0x03, 0xBE09, 48, 0xBE11, -1, -1},
      {"other disaster number", 4, 0x03, 0xBE09, 36, 0, 1, -1},
      {"disaster number mismatch", 4, 0x03, 0xBE09, 48, 0, -1, -1},
      {"UFO carry", 6, 0x03, 0xB9BF, 0, 0, -1, 1},
      {"meltdown no carry", 4, 0x03, 0xB9BF, 0, 0, -1, -1},
      {"zero at B85E", 4, 0x03, 0xB85E, 0, 0, 1, -1},
      {"jump at B86E", 6, 0x03, 0xB86E, 0, 0xB914, -1, -1},
      {"nothing armed", -1, 0x03, 0xB86E, 0, 0, -1, -1},
      {"other bank", 6, 0x02, 0xB86E, 0, 0, -1, -1},
  };
  for (const Case &c : cases) {
    Fixture f;
    if (c.type >= 0) {
      ASSERT_TRUE(KvScenarioEventArm(&f.event, f.wram.data(), nullptr, c.type, 3));
    }
    f.At(c.k, c.pc);
    // Z and C start at 0, so an expected -1 is checked as 0 below, and a 1 can only come from the
    // step.
    f.cpu.a = c.a, f.cpu.z = 0, f.cpu.c = 0;
    KvScenarioEventStep(&f.event, &f.cpu, f.wram.data(), nullptr);
    EXPECT_EQ(f.cpu.pc, c.want_pc ? c.want_pc : c.pc) << c.what;
    EXPECT_EQ(f.cpu.z, c.want_z < 0 ? 0 : c.want_z) << c.what;
    EXPECT_EQ(f.cpu.c, c.want_c < 0 ? 0 : c.want_c) << c.what;
  }
}

TEST(ScenarioEvent, UfoMessageRequestShownAndCleared) {
  Fixture f;
  ASSERT_TRUE(KvScenarioEventArm(&f.event, f.wram.data(), nullptr, 6, 16));
  // Arming has already made the request, so both words are cleared to show that the step at
  // $01:8B9F writes it again.
  f.Put(0x0395, 0), f.Put(0x0397, 0);
  f.At(0x01, 0x8B9F);  // the request is repeated until shown
  KvScenarioEventStep(&f.event, &f.cpu, f.wram.data(), nullptr);
  EXPECT_EQ(f.W(0x0397), 48);
  // This site puts $FD00 in A, the low 16 bits of the window at $0FFD00 that
  // KvScenarioEventMessageRead serves, and marks the message as shown. That mark stops the repeats
  // at $8B9F; $A63C then ends the pending state.
  f.At(0x01, 0xE59B);
  KvScenarioEventStep(&f.event, &f.cpu, f.wram.data(), nullptr);
  EXPECT_EQ(f.cpu.a, 0xFD00);
  EXPECT_EQ(f.event.ufo_shown, 1);
  f.Put(0x0397, 0);
  f.At(0x01, 0x8B9F);
  KvScenarioEventStep(&f.event, &f.cpu, f.wram.data(), nullptr);
  EXPECT_EQ(f.W(0x0397), 0) << "not requested again once shown";
  f.At(0x01, 0xA63C);
  KvScenarioEventStep(&f.event, &f.cpu, f.wram.data(), nullptr);
  EXPECT_EQ(f.event.ufo_pending, 0);

  // The attack condition at $00:BAE6 holds with or without an armed event.
  KvScenarioEvent idle{};
  f.Put(0x0040, 6), f.Put(0x0AF1, 1), f.Put(0x0AEF, 2);
  f.At(0x00, 0xBAE6);
  // Z starts at 1 so that the cleared flag is visibly the work of the step.
  f.cpu.z = 1;
  KvScenarioEventStep(&idle, &f.cpu, f.wram.data(), nullptr);
  EXPECT_EQ(f.cpu.z, 0);
}

TEST(ScenarioEvent, UfoCellIsParkedAndRestoredOnAnActiveWorld) {
  Fixture f;
  KvWorld *world = simtest::FreshWorld(1);
  world->active = 1;
  world->cells[4] = 11, world->cells[5] = 22;
  // $0AF9 supplies cells[4] and $0AF7 supplies cells[5] while the world's own pair is parked.
  f.wram[0x0AF9] = 70, f.wram[0x0AF7] = 80;
  ASSERT_TRUE(KvScenarioEventArm(&f.event, f.wram.data(), world, 6, 16));
  f.At(0x03, 0xA9C2);
  KvScenarioEventStep(&f.event, &f.cpu, f.wram.data(), world);
  EXPECT_EQ(world->cells[4], 70);
  EXPECT_EQ(world->cells[5], 80);
  // If the second visit parked the pair again, this 1 would replace the saved 11 and come back at
  // $A9C5.
  world->cells[4] = 1;  // a second visit does not overwrite the parked pair
  KvScenarioEventStep(&f.event, &f.cpu, f.wram.data(), world);
  f.At(0x03, 0xA9C5);
  KvScenarioEventStep(&f.event, &f.cpu, f.wram.data(), world);
  EXPECT_EQ(world->cells[4], 11);
  EXPECT_EQ(world->cells[5], 22);
}

TEST(ScenarioEvent, UfoMessageWindow) {
  Fixture f;
  uint8_t b = 0;
  EXPECT_FALSE(KvScenarioEventMessageRead(f.wram.data(), 0x0FFD00, &b)) << "only while the UFO message is up";
  f.Put(0x0397, 48);
  const struct {
    uint32_t address;
    uint8_t want;
  } cases[] = {
      {0x0FFD00, 'U'},      {0x0FFD18, ' '},  // line 1 is empty
      {0x0FFD30 + 23, 'n'},                   // the 25-character line is cut at 24
      {0x0FFD48, 'o'},      {0x0FFD00 + 8 * 24, 'R'},
      {0x0FFDD8, 0xFF},     {0x0FFEFF, 0xFF}, {0x8FFD00, 'U'},  // the bank mirror
  };
  for (const auto &c : cases) {
    ASSERT_TRUE(KvScenarioEventMessageRead(f.wram.data(), c.address, &b)) << std::hex << c.address;
    EXPECT_EQ(b, c.want) << std::hex << c.address;
  }
  EXPECT_FALSE(KvScenarioEventMessageRead(f.wram.data(), 0x0FFF00, &b));
  EXPECT_FALSE(KvScenarioEventMessageRead(f.wram.data(), 0x0FFCFF, &b));
}

TEST(ScenarioEvent, HostArmingReportsTheOutcome) {
  Fixture f;
  uint64_t frames = 42;
  // Column 5 of row 2, which arming reports in $0400 and $0402.
  f.Put(0x10200 + 2 * 240 + 5 * 2, 636);
  const KvScenarioEventHost host{&f.event, f.wram.data(), nullptr, &frames};
  KvScenarioEventBindHost(&host);
  testing::internal::CaptureStderr();
  arm_scenario_event(4, 1, "nuclear meltdown");
  // The first event is still active, so this call only logs a refusal, and the name stays that of
  // the first.
  arm_scenario_event(6, 16, "UFO");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[menu] armed nuclear meltdown: $3e=3 $0040=4 $0c0d=1 (saved $3e=0 $0040=0 $0c0d=0), frame 42\n"
            "[menu] UFO: a scenario event is already armed\n");
  EXPECT_STREQ(KvScenarioEventName(), "nuclear meltdown");
  EXPECT_EQ(f.W(0x0400), 5);
  EXPECT_EQ(f.W(0x0402), 2);
  // The host structure points at locals of this test, so it must be unbound before they go out of
  // scope.
  KvScenarioEventBindHost(nullptr);
}

TEST(ScenarioEvent, SwitchValueForms) {
  // The frame takes C prefixes: 0x1F is 31 and 010 is octal 8, so 08 is refused for its digit 8.
  // Signs, spaces, trailing characters and a missing number are refused too, as is
  // 18446744073709551616, one more than 64 bits hold. "meltdownnow" passes but "melt" does not:
  // extra letters after the full name are accepted, a shortened name is not.
  const struct {
    const char *value;
    bool ok;
    int type;
    uint64_t frame;
  } cases[] = {
      {"meltdown", true, 4, 0},      {"ufo", true, 6, 0},         {"ufo@120", true, 6, 120},
      {"meltdown@0x1F", true, 4, 31}, {"ufo@010", true, 6, 8},     {"ufo@0", true, 6, 0},
      {"meltdownnow@7", true, 4, 7}, {"ufo@08", false, 0, 0},     {"ufo@12x", false, 0, 0},
      {"ufo@", false, 0, 0},         {"ufo@0x", false, 0, 0},     {"ufo@-1", false, 0, 0},
      {"ufo@ 5", false, 0, 0},       {"ufo@18446744073709551616", false, 0, 0},
      {"fire", false, 0, 0},         {"melt@5", false, 0, 0},
  };
  for (const auto &c : cases) {
    KvScenarioEventSchedule s{};
    const char *why = nullptr;
    ASSERT_EQ(KvScenarioEventParse(c.value, &s, &why), c.ok) << c.value;
    if (!c.ok) {
      EXPECT_NE(why, nullptr) << c.value;
      // A refused value only has to give a reason; the schedule is not examined.
      continue;
    }
    EXPECT_EQ(s.type, c.type) << c.value;
    EXPECT_EQ(s.duration, c.type == 4 ? 1 : 16) << c.value;
    EXPECT_EQ(s.frame, c.frame) << c.value;
  }
}

}  // namespace
