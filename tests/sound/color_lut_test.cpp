// Colour tables: kind names, set-up results, the table's black and white points, and mapping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "snes/color_lut.h"

namespace {

// Exercises the colour table's C interface: looking up kinds by name, switching the table on or
// off directly or through an environment variable, the colours it holds, and mapping pixels
// through it. The active table and the variable are process-wide state, so the fixture's teardown
// selects raw and unsets the variable after each test. The mapping test relies on this, since its
// first half needs the table off.
struct ColorLutFixture : ::testing::Test {
  void TearDown() override {
    snes_color_lut_setup_kind(SNES_COLOR_LUT_RAW);
    unsetenv("VIZAZUDIDE_SCREEN");
  }
};

TEST_F(ColorLutFixture, KindNames) {
  struct Case {
    const char *name;
    int ok, kind;
  };
  for (Case c : {Case{"raw", 1, 0}, Case{"crt", 1, 1}, Case{"composite", 1, 2}, Case{"trinitron", 1, 3},
                 Case{"CRT", 0, -1}, Case{"", 0, -1}}) {
    // Starting at -1 shows that a rejected name leaves the output untouched.
    int kind = -1;
    EXPECT_EQ(snes_color_lut_kind_from_name(c.name, &kind), c.ok) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
  }
  int kind;
  EXPECT_EQ(snes_color_lut_kind_from_name(nullptr, &kind), 0);
  EXPECT_EQ(snes_color_lut_kind_from_name("crt", nullptr), 0);
  EXPECT_STREQ(snes_color_lut_kind_name(0), "Raw");
  EXPECT_STREQ(snes_color_lut_kind_name(1), "CRT");
  EXPECT_STREQ(snes_color_lut_kind_name(2), "Composite");
  EXPECT_STREQ(snes_color_lut_kind_name(3), "Trinitron");
  EXPECT_STREQ(snes_color_lut_kind_name(4), "Raw");
  EXPECT_STREQ(snes_color_lut_kind_name(-1), "Raw");
}

TEST_F(ColorLutFixture, SetupKindResults) {
  EXPECT_EQ(snes_color_lut_setup_kind(1), 1);
  EXPECT_EQ(snes_color_lut_active(), 1);
  // An unknown kind does more than fail: it also switches off the table that kind 1 had just
  // enabled.
  EXPECT_EQ(snes_color_lut_setup_kind(7), -1);
  EXPECT_EQ(snes_color_lut_active(), 0);
  EXPECT_EQ(snes_color_lut_setup_kind(2), 1);
  EXPECT_EQ(snes_color_lut_setup_kind(0), 0);
  EXPECT_EQ(snes_color_lut_active(), 0);

  struct Env {
    const char *value;
    int result, active;
  };
  for (Env e : {Env{nullptr, 0, 0}, Env{"", 0, 0}, Env{"raw", 0, 0}, Env{"trinitron", 1, 1}, Env{"vga", 0, 0}}) {
    // Switch off first, so an active table can only come from the variable. An unknown name there
    // gives 0, not the -1 that an unknown kind number gives.
    snes_color_lut_setup_kind(0);
    if (e.value) {
      setenv("VIZAZUDIDE_SCREEN", e.value, 1);
    } else {
      unsetenv("VIZAZUDIDE_SCREEN");
    }
    EXPECT_EQ(snes_color_lut_setup(), e.result) << (e.value ? e.value : "(unset)");
    EXPECT_EQ(snes_color_lut_active(), e.active);
  }
}

TEST_F(ColorLutFixture, BlackIsTheLiftAndWhiteIsNeutral) {
  struct Case {
    int kind;
    uint32_t black;
  };
  for (Case c : {Case{1, 0x0D0D0D}, Case{2, 0x1D1D1D}, Case{3, 0x070707}}) {
    ASSERT_EQ(snes_color_lut_setup_kind(c.kind), 1);
    EXPECT_EQ(g_lut[0], c.black) << c.kind;
    // Full white: the matrix maps the set's white onto D65, so the channels stay within a step.
    uint32_t w = g_lut[0x7FFF];
    int r = (w >> 16) & 255, g = (w >> 8) & 255, b = w & 255;
    EXPECT_LE(std::abs(r - g), 1) << std::hex << w;
    EXPECT_LE(std::abs(b - g), 1) << std::hex << w;
    // Equal channels alone would also accept a mid grey, so brightness is checked too.
    EXPECT_GT(g, 240);
    // Pure red drives red most.
    uint32_t red = g_lut[31];
    EXPECT_GT((red >> 16) & 255, (red >> 8) & 255);
  }
}

TEST_F(ColorLutFixture, MapKeepsAlphaAndIndexesByTopBits) {
  std::vector<uint32_t> px = {0xFF000000u, 0x80F80000u, 0x00070707u, 0x12FFFFFFu};
  std::vector<uint32_t> copy = px;
  snes_color_lut_map(px.data(), px.data(), 4);  // table off, same buffer: unchanged
  EXPECT_EQ(px, copy);
  std::vector<uint32_t> out(4);
  // With separate buffers the table being off must still copy: out starts as zeros, so an early
  // return would fail.
  snes_color_lut_map(px.data(), out.data(), 4);
  EXPECT_EQ(out, px);

  ASSERT_EQ(snes_color_lut_setup_kind(1), 1);
  snes_color_lut_map(px.data(), out.data(), 4);
  EXPECT_EQ(out[0], 0xFF000000u | g_lut[0]);
  EXPECT_EQ(out[1], 0x80000000u | g_lut[31]);        // red $F8 -> index bits 0-4
  EXPECT_EQ(out[2], g_lut[0]);                        // low three bits of each channel ignored
  // Each channel gives 255 >> 3 = 31, and three such 5-bit fields make index 0x7FFF; alpha 0x12
  // passes through.
  EXPECT_EQ(out[3], 0x12000000u | g_lut[0x7FFF]);
}

}  // namespace
