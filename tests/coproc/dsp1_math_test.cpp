// DSP-1 fixed-point command arithmetic: the worked values, bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "snes/coproc/dsp1.h"

namespace {

struct CmdResult {
  bool ok;
  std::vector<int16_t> out;
};

CmdResult Exec(uint8_t command, std::vector<int16_t> in, Dsp1HleState *state = nullptr) {
  int16_t out[4] = {0x5555, 0x5555, 0x5555, 0x5555};
  uint32_t count = 99;
  bool ok = dsp1_hle_execute_state(state, command, in.data(), static_cast<uint32_t>(in.size()), out, 4, &count);
  CmdResult r{ok, {}};
  if (ok) r.out.assign(out, out + count);
  return r;
}

}  // namespace

TEST(Dsp1Math, WorkedCommandValues) {
  struct Case {
    uint8_t command;
    std::vector<int16_t> in;
    std::vector<int16_t> out;
  };
  const std::vector<Case> cases = {
      {0x00, {0x4000, 0x4000}, {0x2000}},
      {0x20, {0x4000, 0x4000}, {0x2001}},
      {0x00, {-32768, -32768}, {-32768}},  // 2^30 >> 15 taken as 16 bits
      {0x10, {0, 0}, {0x7FFF, 47}},
      {0x10, {0x4000, 0}, {0x7FFF, 1}},
      {0x10, {-0x4000, 0}, {-0x4000, 2}},
      {0x10, {0x2000, 3}, {0x7FFF, -1}},  // doubled once: exponent 2, then 1 - 2
      {0x28, {0, 0, 0}, {0}},
      {0x08, {-32768, -32768, -32768}, {0, static_cast<int16_t>(0x8000)}},
      {0x08, {1, 2, 3}, {28, 0}},
      {0x18, {0x4000, 0, 0, 0}, {0x2000}},
      {0x18, {0x4000, 0, 0, 0x4000}, {0}},
      {0x04, {0, 0x4000}, {0, 0x3FFF}},
      {0x0C, {0, 0x4000, 0x2000}, {0x3FFF, 0x1FFF}},
      {0x80, {}, {}},
  };
  for (const Case &c : cases) {
    CmdResult r = Exec(c.command, c.in);
    ASSERT_TRUE(r.ok) << std::hex << int(c.command);
    EXPECT_EQ(r.out, c.out) << std::hex << int(c.command) << " " << c.in[0];
  }
}

TEST(Dsp1Math, Refusals) {
  EXPECT_FALSE(Exec(0x28, {-32768, -32768, 0}).ok);  // the sum overflows 32 bits
  EXPECT_FALSE(Exec(0x28, {-32768, 0, 0}).ok);       // 2^30 normalises to 0
  EXPECT_FALSE(Exec(0x01, {}).ok);
  EXPECT_FALSE(Exec(0x00, {1}).ok);  // wrong input count
  Dsp1HleState st{};
  EXPECT_FALSE(Exec(0x06, {0, 0, 0}, &st).ok);  // no parameters yet
  EXPECT_FALSE(Exec(0x0A, {0}, &st).ok);
  EXPECT_FALSE(Exec(0x02, {0, 0, 0, 0, 0, 0, 0}).ok);  // no state
  EXPECT_FALSE(Exec(0x02, {0, 0, 0, 0, 0x100, 0, 14337}, &st).ok);
  EXPECT_EQ(st.valid, 0);
  int16_t in[2] = {1, 1}, out[1];
  EXPECT_FALSE(dsp1_hle_execute(0x10, in, 2, out, 1, nullptr));  // room for 1 of 2 outputs
  EXPECT_FALSE(dsp1_hle_execute(0x00, in, 2, nullptr, 4, nullptr));
  EXPECT_TRUE(dsp1_hle_execute(0x80, nullptr, 0, nullptr, 0, nullptr));
  uint8_t i = 0, o = 0;
  EXPECT_TRUE(dsp1_hle_command_shape(0x02, &i, &o));
  EXPECT_EQ(i, 7);
  EXPECT_EQ(o, 4);
  EXPECT_FALSE(dsp1_hle_command_shape(0x03, nullptr, nullptr));
}

TEST(Dsp1Math, SineCosineAndNormalising) {
  EXPECT_EQ(dsp1_sin(0x4000), 0x7FFF);
  EXPECT_EQ(dsp1_sin(-32768), 0);
  EXPECT_EQ(dsp1_sin(0), 0);
  EXPECT_EQ(dsp1_sin(-0x4000), -0x7FFF);
  EXPECT_EQ(dsp1_cos(-32768), -32768);
  EXPECT_EQ(dsp1_cos(0), 0x7FFF);
  EXPECT_EQ(dsp1_cos(0x1234), dsp1_cos(-0x1234));
  EXPECT_EQ(dsp1_sin(0x1234), -dsp1_sin(-0x1234));
  // The low byte interpolates between table points; the result never passes 0x7FFF.
  for (int a = 0x3F00; a <= 0x40FF; a++) EXPECT_LE(dsp1_sin(static_cast<int16_t>(a)), 0x7FFF);
  EXPECT_GT(dsp1_sin(0x0180), dsp1_sin(0x0100));

  int16_t c, e;
  dsp1_normalize_double(1 << 20, &c, &e);
  EXPECT_EQ(c, 0x4000);
  EXPECT_EQ(e, 9);
  dsp1_normalize_double((1 << 25) + 0x7800, &c, &e);
  EXPECT_EQ(c, 0x4000);  // not 0x400F: the low nibble is cleared at a shift of 4
  EXPECT_EQ(e, 4);
  dsp1_normalize_double((1 << 26) + 0x7800, &c, &e);
  EXPECT_EQ(c, 0x4007);  // shift 3 keeps its low bits
  EXPECT_EQ(e, 3);
  dsp1_normalize_double(0, &c, &e);
  EXPECT_EQ(e, 30);
  EXPECT_EQ(c, 0);
  dsp1_normalize_double(-1, &c, &e);
  EXPECT_EQ(c, -32768);  // (v & 3) << 15 taken as 16 bits
  EXPECT_EQ(e, 30);

  int16_t ex = 0;
  EXPECT_EQ(dsp1_normalize(1, &ex), 0x4000);
  EXPECT_EQ(ex, -14);
  ex = 5;
  EXPECT_EQ(dsp1_normalize(0x4000, &ex), 0x4000);
  EXPECT_EQ(ex, 5);
  ex = 0;
  EXPECT_EQ(dsp1_normalize(-1, &ex), -32768);
  EXPECT_EQ(ex, -15);
  ex = 0;
  EXPECT_EQ(dsp1_normalize(-2, &ex), -32768);
  EXPECT_EQ(ex, -14);

  // The Newton-refined inverse lands within a step of the true value.
  for (int v : {0x4001, 0x5000, 0x6000, 0x7000, 0x7FFF}) {
    int16_t ic, ie;
    dsp1_inverse(static_cast<int16_t>(v), 0, &ic, &ie);
    EXPECT_EQ(ie, 1) << v;
    double want = 32768.0 * 32768.0 / v / 2.0;
    EXPECT_NEAR(ic, want, 2.0) << v;
    dsp1_inverse(static_cast<int16_t>(-v), 0, &ic, &ie);
    EXPECT_NEAR(ic, -want, 2.0) << v;
  }
  EXPECT_EQ(dsp1_distance_node(64), 32767);
  EXPECT_EQ(dsp1_distance_node(16), 16383);
}

TEST(Dsp1Math, DistanceUsesOddBase) {
  // 3 x 0x4000^2 = 3 x 2^28: an odd exponent and an index in range.
  CmdResult r = Exec(0x28, {0x4000, 0x4000, 0x4000});
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.out.size(), 1u);
  EXPECT_NEAR(r.out[0], 28378, 24);  // sqrt(3) x 2^14
  CmdResult s = Exec(0x28, {0x1000, 0, 0});
  ASSERT_TRUE(s.ok);
  EXPECT_NEAR(s.out[0], 0x1000, 4);
}

TEST(Dsp1Math, ParameterRasterAndProjection) {
  Dsp1HleState st{};
  CmdResult p = Exec(0x02, {0, 0, 0, 0, 0x100, 0, 0}, &st);
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.out.size(), 4u);
  EXPECT_EQ(st.valid, 1);
  EXPECT_EQ(st.s1, 0);
  EXPECT_EQ(st.c1, 0x7FFF);
  EXPECT_EQ(st.s2, 0);
  EXPECT_EQ(st.c2, 0x7FFF);
  EXPECT_EQ(st.nx, 0);
  EXPECT_EQ(st.ny, 0);
  EXPECT_EQ(st.nz, 32766);
  EXPECT_EQ(st.gz, -255);
  EXPECT_EQ(st.w4, 0x100);
  EXPECT_EQ(st.cl, 0x4000);
  EXPECT_EQ(st.el, -6);
  EXPECT_EQ(st.voff, 0xFF);
  EXPECT_EQ(p.out[0], 0);
  // The inverse of sin(0) = 0 saturates: out1 = D(-u, large exponent).
  EXPECT_EQ(p.out[1], -32767);

  CmdResult line = Exec(0x0A, {0x10}, &st);
  ASSERT_TRUE(line.ok);
  EXPECT_EQ(line.out.size(), 4u);
  EXPECT_EQ(line.out[1], 0);  // -S1 x D2 with S1 = 0
  EXPECT_EQ(line.out[2], 0);

  CmdResult proj = Exec(0x06, {0x10, 0x20, 0x30}, &st);
  ASSERT_TRUE(proj.ok);
  EXPECT_EQ(proj.out.size(), 3u);
  // Projection and raster do not change the parameters.
  EXPECT_EQ(st.valid, 1);
  EXPECT_EQ(st.gz, -255);

  // A refused parameter command leaves the projection invalid.
  EXPECT_FALSE(Exec(0x02, {0, 0, 0, 0, 0x100, 0, -14337}, &st).ok);
  EXPECT_EQ(st.valid, 0);
  EXPECT_TRUE(Exec(0x02, {0, 0, 0, 0, 0x100, 0, -14336}, &st).ok);
  dsp1_hle_state_reset(&st);
  EXPECT_EQ(st.valid, 0);
  EXPECT_EQ(st.c1, 0);
}
