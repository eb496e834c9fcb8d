// DSP-1: ports, clocking, the firmware-free command protocol with its busy times, the
// firmware core on synthetic program images, firmware search and the saved state.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "snes/cart.h"
#include "snes/coproc/dsp1.h"
#include "snes/snes.h"
#include "support/lorom.h"
#include "support/scratch_dir.h"
#include "coproc/cart_machine.h"

namespace {

constexpr uint64_t kMasterHz = 21477272;

// A DSP-1 record driven as the cartridge drives it: a sync before every port access.
struct Rig {
  Dsp1 *d;
  uint64_t clock = 1000;
  explicit Rig(bool hle = true) {
    d = dsp1_create();
    if (hle) {
      d->hleActive = 1;
      dsp1_reset(d);
      dsp1_sync(d, clock);
    }
  }
  ~Rig() { dsp1_destroy(d); }
  Rig(const Rig &) = delete;
  Rig &operator=(const Rig &) = delete;
  Dsp1 *operator->() const { return d; }

  void Tick(uint64_t cycles) {
    clock += (cycles * kMasterHz + DSP1_CLOCK_HZ - 1) / DSP1_CLOCK_HZ;
    dsp1_sync(d, clock);
  }
  uint8_t Status() {
    dsp1_sync(d, clock);
    return dsp1_read(d, 1);
  }
  uint8_t Read() {
    dsp1_sync(d, clock);
    return dsp1_read(d, 0);
  }
  void Write(uint8_t v) {
    dsp1_sync(d, clock);
    dsp1_write(d, 0, v);
  }
  // Waits for RQM the way a polling host does.
  void WaitReady() {
    for (int k = 0; k < 2000 && !(Status() & 0x80); k++) Tick(1);
    ASSERT_TRUE(Status() & 0x80);
  }
  void WriteWord(uint16_t w) {
    WaitReady();
    Write(static_cast<uint8_t>(w));
    Write(static_cast<uint8_t>(w >> 8));
  }
  uint16_t ReadWord() {
    WaitReady();
    uint8_t lo = Read();
    uint8_t hi = Read();
    return static_cast<uint16_t>(lo | hi << 8);
  }
  std::vector<uint16_t> Command(uint8_t cmd, const std::vector<uint16_t> &in, size_t outs) {
    WaitReady();
    Write(cmd);
    for (uint16_t w : in) WriteWord(w);
    std::vector<uint16_t> out;
    for (size_t k = 0; k < outs; k++) out.push_back(ReadWord());
    return out;
  }
};

std::vector<int16_t> Direct(uint8_t cmd, const std::vector<int16_t> &in, Dsp1HleState *st = nullptr) {
  int16_t out[4];
  uint32_t n = 0;
  EXPECT_TRUE(dsp1_hle_execute_state(st, cmd, in.data(), static_cast<uint32_t>(in.size()), out, 4, &n));
  return std::vector<int16_t>(out, out + n);
}

std::vector<uint16_t> U(const std::vector<int16_t> &v) { return std::vector<uint16_t>(v.begin(), v.end()); }

}  // namespace

TEST(Dsp1Hle, ProductThroughThePorts) {
  Rig r;
  EXPECT_EQ(r.Status(), 0x84);  // RQM, 8-bit
  r.Write(0x00);
  EXPECT_EQ(r->hle.phase, DSP1_HLE_INPUT);
  EXPECT_EQ(r->hle.busy, 2u);
  EXPECT_EQ(r.Status() & 0x80, 0);
  r.WaitReady();
  EXPECT_EQ(r.Status(), 0x80);  // 16-bit transfers now
  r.Write(0x00);
  EXPECT_EQ(r.Status(), 0x90);  // DRS between the two bytes of a word
  r.Write(0x40);
  r.WriteWord(0x4000);
  EXPECT_EQ(r->hle.busy, 4u);
  EXPECT_EQ(r->hle.phase, DSP1_HLE_OUTPUT);
  r.Tick(1);               // busy 3 left
  EXPECT_EQ(r.Read(), 0);  // not ready yet: yields 0, changes nothing
  EXPECT_EQ(r->hle.outIndex, 0);
  EXPECT_EQ(r->hle.busy, 3u);
  EXPECT_EQ(r.ReadWord(), 0x2000);
  // Idle again in 8-bit mode with a busy time of 3.
  EXPECT_EQ(r->hle.phase, DSP1_HLE_IDLE);
  EXPECT_EQ(r->drc, 1);
  EXPECT_EQ(r->hle.busy, 3u);
  EXPECT_EQ(dsp1_command_count(r.d, 0x00), 1u);
  EXPECT_EQ(dsp1_host_writes(r.d), 5u);

  EXPECT_EQ(r.Command(0x20, {0x4000, 0x4000}, 1), std::vector<uint16_t>{0x2001});
  EXPECT_EQ(r.Command(0x10, {0x4000, 0}, 2), (std::vector<uint16_t>{0x7FFF, 1}));
  EXPECT_EQ(r.Command(0x08, {0x8000, 0x8000, 0x8000}, 2), (std::vector<uint16_t>{0, 0x8000}));
}

TEST(Dsp1Hle, BusyTimesOfTheCommandTable) {
  struct Case {
    uint8_t cmd;
    std::vector<uint16_t> in;
    uint32_t busy;
  };
  const std::vector<Case> cases = {
      {0x00, {1, 1}, 4},       {0x04, {0, 1}, 4},       {0x08, {1, 1, 1}, 6},     {0x0C, {1, 1, 1}, 4},
      {0x10, {1, 1}, 40},      {0x18, {1, 1, 1, 1}, 6}, {0x20, {1, 1}, 4},        {0x28, {0, 0, 0}, 65},
      {0x02, {0x0EE0, 0, 0, 0, 0x100, 0x8000, 0}, 505}, {0x02, {0x0EE0, 0, 0, 0, 0x100, 0x00C0, 0}, 517},
      {0x02, {0x0EE0, 0, 0, 0, 0x100, 0x1234, 0}, 521}, {0x02, {0x0880, 0, 0, 0, 0x100, 0, 0}, 529},
      {0x02, {0x0800, 0, 0, 0, 0x100, 0, 0}, 483},      {0x02, {0x1234, 0, 0, 0, 0x100, 0, 0}, 503},
  };
  for (const Case &c : cases) {
    Rig r;
    r.Write(c.cmd);
    for (uint16_t w : c.in) r.WriteWord(w);
    EXPECT_EQ(r->hle.busy, c.busy) << std::hex << int(c.cmd) << " " << c.in[0];
    EXPECT_EQ(r.Status() & 0x80, 0);
  }

  // Projection: by the last parameter command's words 0 and 5 and this command's x and y.
  struct Proj {
    uint16_t p0, p5, x, y;
    uint32_t busy;
  };
  const std::vector<Proj> proj = {
      {0x0EE0, 0x00C0, 0x0400, 0, 327}, {0x0EE0, 0x8000, 0x0430, 0, 339}, {0x0EE0, 0x1111, 0x0100, 0, 334},
      {0x0EE0, 0x8000, 0x0EE0, 0, 321}, {0x0EE0, 0x00C0, 0x0EE0, 0x0B10, 346}, {0x0EE0, 0x00C0, 0x0EE0, 0x0A50, 342},
      {0x0EE0, 0x00C0, 0x0EE0, 0x1000, 344}, {0x0EE0, 0x1111, 0x0EE0, 0x0BD0, 298}, {0x0EE0, 0x1111, 0x0EE0, 0x0BD1, 338},
      {0x0EE0, 0x00C0, 0x0E60, 0x0080, 351}, {0x0EE0, 0x00C0, 0x0E60, 0x0100, 353}, {0x0EE0, 0x8000, 0x0E60, 0, 353},
      {0x0EE0, 0x1111, 0x0E60, 0, 356}, {0x0EE0, 0x1111, 0x0F00, 0, 338}, {0x0800, 0, 0, 0x0B0F, 336},
      {0x0800, 0, 0, 0x0B10, 334}, {0x1000, 0, 0, 0, 338},
  };
  for (const Proj &c : proj) {
    Rig r;
    r.Command(0x02, {c.p0, 0, 0, 0, 0x100, c.p5, 0}, 4);
    r.Write(0x06);
    for (uint16_t w : {c.x, c.y, uint16_t{0}}) r.WriteWord(w);
    EXPECT_EQ(r->hle.busy, c.busy) << std::hex << c.p0 << " " << c.p5 << " " << c.x << " " << c.y;
  }
}

TEST(Dsp1Hle, RasterStreamsLinesUntilTheHostWrites) {
  Rig r;
  const std::vector<uint16_t> params = {0x0EE0, 0x0100, 0x0200, 0x0080, 0x0300, 0x1000, 0x0800};
  r.Command(0x02, params, 4);
  Dsp1HleState st{};
  std::vector<int16_t> sp(params.begin(), params.end());
  Direct(0x02, sp, &st);

  EXPECT_EQ(r.Command(0x0A, {0x0040}, 4), U(Direct(0x0A, {0x0040}, &st)));
  // All four read without a write: the next line runs at once.
  EXPECT_EQ(r->hle.phase, DSP1_HLE_OUTPUT);
  EXPECT_EQ(r->hle.in[0], 0x0041);
  EXPECT_EQ(r->hle.busy, 121u);
  // A data access at the same master value takes 6 from the busy count.
  EXPECT_EQ(r.Read(), 0);
  EXPECT_EQ(r->hle.busy, 115u);
  std::vector<uint16_t> next;
  for (int k = 0; k < 4; k++) next.push_back(r.ReadWord());
  EXPECT_EQ(next, U(Direct(0x0A, {0x0041}, &st)));

  // A write during the output consumes a byte like a read and ends the stream.
  r.WaitReady();
  r.Write(0xFF);
  EXPECT_EQ(r->hle.outIndex, 1);
  EXPECT_EQ(r.Read(), static_cast<uint8_t>(static_cast<uint16_t>(Direct(0x0A, {0x0042}, &st)[0]) >> 8));
  for (int k = 0; k < 3; k++) r.ReadWord();
  EXPECT_EQ(r->hle.phase, DSP1_HLE_IDLE);
  EXPECT_EQ(r->hle.busy, 3u);
  EXPECT_EQ(r->drc, 1);
}

TEST(Dsp1Hle, NoOpCommandAndStops) {
  Rig r;
  r.Write(0x80);
  EXPECT_EQ(r->hle.phase, DSP1_HLE_IDLE);
  EXPECT_EQ(r->hle.busy, 2u);
  EXPECT_EQ(r->drc, 1);
  EXPECT_EQ(r.Status() & 0x80, 0);
  r.WaitReady();

  for (int k = 0; k < 6; k++) r.Command(0x00, {1, 2}, 1);  // 42 logged accesses
  r.WaitReady();
  testing::internal::CaptureStderr();
  r.Write(0x01);
  std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (size_t at = err.find("[dsp1-host] "); at != std::string::npos; at = err.find("[dsp1-host] ", at + 1)) lines++;
  EXPECT_EQ(lines, 32u);
  EXPECT_NE(err.find("W=01 sr=84 phase=0 command=00 input_byte=0 output_byte=0\n[dsp1] HLE stopped on unsupported or "
                     "invalid command 01; provide DSP-1 firmware to continue\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(dsp1_hle_failed(r.d), 1u);
  EXPECT_EQ(dsp1_hle_failed_command(r.d), 1u);
  // Stopped: reads yield 0, writes are ignored, RQM never comes back from a transfer.
  r.Tick(100);
  r.Write(0x00);
  EXPECT_EQ(r.Read(), 0);
  EXPECT_EQ(r.Status() & 0x80, 0);
  EXPECT_EQ(r->hle.phase, DSP1_HLE_STOPPED);
  dsp1_reset(r.d);
  EXPECT_EQ(r->hle.phase, DSP1_HLE_IDLE);
  EXPECT_EQ(r.Status(), 0x84);

  // A refused computation stops too: a projection before any parameter command.
  Rig q;
  q.Write(0x06);
  testing::internal::CaptureStderr();
  for (int k = 0; k < 3; k++) q.WriteWord(1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("command 06"), std::string::npos);
  EXPECT_EQ(dsp1_hle_failed(q.d), 1u);
}

namespace {

// A program image: word 0 is the byte-order mark $97C000 (a wait-while-RQM jump).
std::vector<uint8_t> Image(const std::vector<uint32_t> &program, bool little, const std::vector<uint16_t> &data = {}) {
  std::vector<uint8_t> img(DSP1_FIRMWARE_SIZE, 0);
  for (size_t k = 0; k < program.size(); k++) {
    uint32_t w = program[k];
    uint8_t *p = img.data() + 3 * k;
    if (little) {
      p[0] = static_cast<uint8_t>(w);
      p[1] = static_cast<uint8_t>(w >> 8);
      p[2] = static_cast<uint8_t>(w >> 16);
    } else {
      p[0] = static_cast<uint8_t>(w >> 16);
      p[1] = static_cast<uint8_t>(w >> 8);
      p[2] = static_cast<uint8_t>(w);
    }
  }
  for (size_t k = 0; k < data.size(); k++) {
    uint8_t *p = img.data() + 6144 + 2 * k;
    p[little ? 0 : 1] = static_cast<uint8_t>(data[k]);
    p[little ? 1 : 0] = static_cast<uint8_t>(data[k] >> 8);
  }
  return img;
}

constexpr uint32_t Op(uint32_t psel, uint32_t alu, uint32_t accB, uint32_t dpLow, uint32_t dpMask, uint32_t rpDec,
                      uint32_t src, uint32_t dst) {
  return psel << 20 | alu << 16 | accB << 15 | dpLow << 13 | dpMask << 9 | rpDec << 8 | src << 4 | dst;
}
constexpr uint32_t Jp(uint32_t cond, uint32_t target) { return 2u << 22 | cond << 13 | target << 2; }
constexpr uint32_t Ld(uint16_t imm, uint32_t dst) { return 3u << 22 | static_cast<uint32_t>(imm) << 6 | dst; }

// Asks for a word, answers it plus one, then spins.
const std::vector<uint32_t> kIncrement = {
    0x97C000,                     // 0: wait while RQM = 1
    Op(0, 0, 0, 0, 0, 0, 8, 0),   // 1: read DR loudly: RQM = 1 invites the host
    Jp(0x0BE, 2),                 // 2: wait while RQM = 1 (the host's word clears it)
    Op(1, 5, 0, 0, 0, 0, 9, 0),   // 3: A = A + DR (silently)
    Op(0, 9, 0, 0, 0, 0, 0, 0),   // 4: A = A + 1
    Op(0, 0, 0, 0, 0, 0, 1, 6),   // 5: DR = A, RQM = 1
    Jp(0x100, 6),                 // 6: spin
};

using kvtest::TempCwd;

}  // namespace

// The same-instant rule only shortens a busy time that is running: with the count already 0
// (a stopped chip keeps RQM low), repeated accesses at one master value do not raise RQM.
TEST(Dsp1Hle, SameInstantAccessesNeedARunningBusyCount) {
  Rig r;
  r.WaitReady();
  testing::internal::CaptureStderr();
  r.Write(0x01);  // unknown: stops with the busy count at 0
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(r->hle.busy, 0u);
  ASSERT_EQ(r->rqm, 0);
  for (int k = 0; k < 4; k++) {
    r.Write(0x00);
    r.Read();
  }
  EXPECT_EQ(r->rqm, 0);
  EXPECT_EQ(r.Status() & 0x80, 0);
  EXPECT_EQ(r->hle.busy, 0u);
}

TEST(Dsp1Firmware, SyntheticProgramInBothByteOrders) {
  for (bool little : {true, false}) {
    Rig r(false);
    std::vector<uint8_t> img = Image(kIncrement, little);
    testing::internal::CaptureStderr();
    ASSERT_EQ(dsp1_load_firmware_bytes(r.d, img.data(), img.size(), "synthetic"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("[dsp1] loaded synthetic (") + (little ? "ares" : "reversed") + " firmware byte order)\n");
    EXPECT_EQ(r->program[6], Jp(0x100, 6));
    EXPECT_EQ(dsp1_read(r.d, 1), 0x00);  // 16-bit mode after reset, not ready
    r.Tick(10);
    EXPECT_EQ(r.Status(), 0x80);  // the program asks for a word
    r.Write(0x34);
    EXPECT_EQ(r.Status(), 0x90);
    r.Write(0x12);
    EXPECT_EQ(r->dr, 0x1234);
    EXPECT_EQ(r.Status(), 0x00);
    r.Tick(20);
    EXPECT_EQ(r.Status() & 0x80, 0x80);
    EXPECT_EQ(r.Read(), 0x35);
    EXPECT_EQ(r.Read(), 0x12);
    EXPECT_EQ(r.Status() & 0x80, 0);
    EXPECT_GE(dsp1_instructions_executed(r.d), 20u);
    // 8-bit mode: a data write replaces only the low byte.
    r->drc = 1;
    r->dr = 0xABCD;
    r.Write(0x11);
    EXPECT_EQ(r->dr, 0xAB11);
    EXPECT_EQ(r.Status() & 0x10, 0);
  }
  // Byte-order guesses for images without the mark.
  Rig r(false);
  std::vector<uint8_t> img(DSP1_FIRMWARE_SIZE, 0);
  img[0] = 0xC0, img[1] = 0x12, img[2] = 0x34;
  testing::internal::CaptureStderr();
  dsp1_load_firmware_bytes(r.d, img.data(), img.size(), "x");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("reversed"), std::string::npos);
  EXPECT_EQ(r->program[0], 0xC01234u);
  img[2] = 0xC4;
  testing::internal::CaptureStderr();
  dsp1_load_firmware_bytes(r.d, img.data(), img.size(), "x");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ares"), std::string::npos);
  EXPECT_EQ(r->program[0], 0xC412C0u);
}

// A running program far behind the master clock runs a bounded share in one access (the
// most budget a saved state may hold), not every cycle it is owed.
TEST(Dsp1Firmware, ALateAccessRunsABoundedShare) {
  Rig r(false);
  std::vector<uint8_t> img = Image(kIncrement, true);
  testing::internal::CaptureStderr();
  ASSERT_EQ(dsp1_load_firmware_bytes(r.d, img.data(), img.size(), "synthetic"), 1);
  testing::internal::GetCapturedStderr();
  r.Tick(10);
  const uint64_t before = dsp1_instructions_executed(r.d);
  r.clock += 10 * kMasterHz;
  dsp1_sync(r.d, r.clock);
  EXPECT_LE(dsp1_instructions_executed(r.d) - before, (uint64_t{1} << 24) + 4096);
  EXPECT_LE(r->budget, 0);
}

TEST(Dsp1Firmware, SearchSizesAndFallback) {
  unsetenv("VIZAZUDIDE_DSP1_ROM");
  {
    TempCwd cwd("kv_dsp1_");
    Dsp1 *d = dsp1_create();
    testing::internal::CaptureStderr();
    EXPECT_EQ(dsp1_load_firmware(d, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[dsp1] no firmware found; using firmware-free HLE. Unverified commands stop execution and request "
              "firmware.\n");
    EXPECT_EQ(dsp1_hle_active(d), 1u);
    EXPECT_EQ(dsp1_read(d, 1), 0x84);
    dsp1_destroy(d);
  }
  {
    TempCwd cwd("kv_dsp1_");
    std::vector<uint8_t> img = Image(kIncrement, false);
    std::vector<uint8_t> longer = img;
    longer.resize(9000);
    TempCwd::Write("dsp1b.rom", longer);
    TempCwd::Write("dsp1.rom", std::vector<uint8_t>(100, 0));
    TempCwd::Write("firmware/dsp1.bin", img);
    Dsp1 *d = dsp1_create();
    testing::internal::CaptureStderr();
    EXPECT_EQ(dsp1_load_firmware(d, nullptr), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[dsp1] dsp1b.rom is 8193 bytes, expected 8192 - ignoring\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[dsp1] dsp1.rom is 100 bytes, expected 8192 - ignoring\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[dsp1] loaded firmware/dsp1.bin (reversed firmware byte order)\n"), std::string::npos) << err;
    EXPECT_EQ(dsp1_firmware_loaded(d), 1u);
    EXPECT_EQ(dsp1_hle_active(d), 0u);
    dsp1_destroy(d);
  }
  // Firmware mode with no program says so once for the record and runs nothing.
  Dsp1 *d = dsp1_create();
  testing::internal::CaptureStderr();
  dsp1_sync(d, 100000);
  dsp1_sync(d, 200000);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("[dsp1] firmware missing; DSP-1 will not execute."), 0u);
  EXPECT_EQ(err.find("firmware missing", 20), std::string::npos);
  EXPECT_EQ(dsp1_instructions_executed(d), 0u);
  EXPECT_EQ(dsp1_load_firmware(nullptr, nullptr), 0);
  EXPECT_EQ(dsp1_read(nullptr, 0), 0);
  dsp1_destroy(d);
}

TEST(Dsp1Core, AluFlagsAndOperands) {
  Rig r(false);
  Dsp1 *d = r.d;
  // ALU 6 (q - p - c) with A = 0, p = source TRB = 0, C of B = 1: borrow.
  d->flagsB[DSP1_C] = 1;
  dsp1_op(d, Op(1, 6, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(static_cast<uint16_t>(d->a), 0xFFFF);
  EXPECT_EQ(d->flagsA[DSP1_C], 1);
  EXPECT_EQ(d->flagsA[DSP1_OV0], 0);
  EXPECT_EQ(d->flagsA[DSP1_S0], 1);
  // ALU 9 on 0x7FFF: overflow into 0x8000, OV1 raised from 0.
  d->a = 0x7FFF;
  std::memset(d->flagsA, 0, 6);
  dsp1_op(d, Op(0, 9, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(static_cast<uint16_t>(d->a), 0x8000);
  EXPECT_EQ(d->flagsA[DSP1_OV0], 1);
  EXPECT_EQ(d->flagsA[DSP1_OV1], 1);
  EXPECT_EQ(d->flagsA[DSP1_C], 0);
  EXPECT_EQ(d->flagsA[DSP1_S1], 1);  // S1 follows S0 while OV1 was 0
  // ALU 12 shifts in the C flag of the other accumulator.
  d->a = 0x4000;
  d->flagsA[DSP1_C] = 0;
  d->flagsB[DSP1_C] = 1;
  dsp1_op(d, Op(0, 12, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(static_cast<uint16_t>(d->a), 0x8001);
  EXPECT_EQ(d->flagsA[DSP1_C], 0);
  // Accumulator B with p = M.
  d->b = 5;
  d->m = 3;
  dsp1_op(d, Op(2, 4, 1, 0, 0, 0, 0, 0));
  EXPECT_EQ(d->b, 2);
  // Logical kinds clear C and the overflows; byte swap.
  d->b = 0x1234;
  d->flagsB[DSP1_C] = 1;
  dsp1_op(d, Op(0, 15, 1, 0, 0, 0, 0, 0));
  EXPECT_EQ(static_cast<uint16_t>(d->b), 0x3412);
  EXPECT_EQ(d->flagsB[DSP1_C], 0);
}

TEST(Dsp1Core, PointersMovesJumpsAndStack) {
  Rig r(false);
  Dsp1 *d = r.d;
  // DP change: low nibble +1, high nibble XOR 3; undone when DP is the destination.
  d->dp = 0x12;
  dsp1_op(d, Op(0, 0, 0, 1, 3, 0, 0, 0));
  EXPECT_EQ(d->dp, 0x23);
  d->tr = 0x55;
  dsp1_op(d, Op(0, 0, 0, 1, 0xF, 0, 3, 4));
  EXPECT_EQ(d->dp, 0x55);
  d->dp = 0x0F;
  dsp1_op(d, Op(0, 0, 0, 1, 0, 0, 0, 0));
  EXPECT_EQ(d->dp, 0x00);  // wraps within the nibble
  dsp1_op(d, Op(0, 0, 0, 2, 0, 0, 0, 0));
  EXPECT_EQ(d->dp, 0x0F);
  // RP decrement, ignored when RP is the destination.
  d->rp = 0;
  dsp1_op(d, Op(0, 0, 0, 0, 0, 1, 0, 0));
  EXPECT_EQ(d->rp, 0x3FF);
  d->trb = 0x10;
  dsp1_op(d, Op(0, 0, 0, 0, 0, 1, 0, 5));
  EXPECT_EQ(d->rp, 0x10);
  // Source 8 raises RQM, source 9 reads DR silently.
  d->dr = 0x4321;
  d->rqm = 0;
  dsp1_op(d, Op(0, 0, 0, 0, 0, 0, 9, 3));
  EXPECT_EQ(d->tr, 0x4321);
  EXPECT_EQ(d->rqm, 0);
  dsp1_op(d, Op(0, 0, 0, 0, 0, 0, 8, 3));
  EXPECT_EQ(d->rqm, 1);
  // Destination 11 and 12 load the other multiplier input from ROM and RAM.
  d->dataRom[0x10] = 0x0200;
  dsp1_ld(d, Ld(0x0100, 11));
  EXPECT_EQ(d->k, 0x100);
  EXPECT_EQ(d->l, 0x200);
  d->dp = 0x05;
  d->dataRam[0x45] = 0x0777;
  dsp1_ld(d, Ld(0x0003, 12));
  EXPECT_EQ(d->l, 3);
  EXPECT_EQ(d->k, 0x777);
  // Status register write: DRS survives only while DRC was 0.
  d->drc = 0;
  d->drs = 1;
  dsp1_ld(d, Ld(0x0400 | 0x0003, 7));
  EXPECT_EQ(d->drc, 1);
  EXPECT_EQ(d->drs, 1);
  EXPECT_EQ(d->p0, 1);
  EXPECT_EQ(d->p1, 1);
  dsp1_ld(d, Ld(0x0400, 7));
  EXPECT_EQ(d->drs, 0);
  d->rqm = 1;
  d->tr = 0;
  dsp1_op(d, Op(0, 0, 0, 0, 0, 0, 10, 3));
  EXPECT_EQ(d->tr, 0x8400);

  // Multiplier after every instruction: K = L = -32768 gives M = 0x8000, N = 0.
  d->program[0] = Ld(0x8000, 10);
  d->program[1] = Ld(0x8000, 13);
  d->pc = 0;
  dsp1_execute(d);
  dsp1_execute(d);
  EXPECT_EQ(static_cast<uint16_t>(d->m), 0x8000);
  EXPECT_EQ(d->n, 0);
  d->program[2] = Ld(0x0003, 13);
  dsp1_execute(d);
  EXPECT_EQ(static_cast<uint16_t>(d->m), 0xFFFD);  // -32768 x 3 >> 15
  EXPECT_EQ(d->n, 0);

  // Seventeen nested calls: SP wraps and the oldest entry is overwritten.
  for (uint32_t k = 0; k < 17; k++) d->program[k] = Jp(0x140, k + 1);
  d->pc = 0;
  d->sp = 0;
  for (int k = 0; k < 17; k++) dsp1_execute(d);
  EXPECT_EQ(d->sp, 1);
  EXPECT_EQ(d->stack[0], 17);
  EXPECT_EQ(d->stack[15], 16);
  // A return (RT format) pops.
  d->program[17] = 1u << 22;
  dsp1_execute(d);
  EXPECT_EQ(d->sp, 0);
  EXPECT_EQ(d->pc, 17);
  // Condition 0 jumps to SO; untaken and unknown conditions fall through.
  d->so = 0xF123;
  d->program[17] = Jp(0, 5);
  dsp1_execute(d);
  EXPECT_EQ(d->pc, 0x123);
  d->program[0x123] = Jp(0x0BE, 9);  // RQM = 1
  d->rqm = 0;
  dsp1_execute(d);
  EXPECT_EQ(d->pc, 0x124);
  d->program[0x124] = Jp(0x0B1, 9);  // DP & 0xF not 0
  d->dp = 0x01;
  dsp1_execute(d);
  EXPECT_EQ(d->pc, 9);
  d->program[9] = Jp(0x0C0, 2);
  dsp1_execute(d);
  EXPECT_EQ(d->pc, 10);
}

namespace {

std::vector<uint8_t> SaveChip(Dsp1 *d) {
  SaveLoadMemWriter w;
  saveload_mem_writer_init(&w);
  dsp1_saveload(d, &w.iface);
  std::vector<uint8_t> out(w.data, w.data + w.size);
  saveload_mem_writer_free(&w);
  return out;
}
bool LoadChip(Dsp1 *d, const std::vector<uint8_t> &b) {
  SaveLoadMemReader r;
  saveload_mem_reader_init(&r, b.data(), b.size());
  dsp1_saveload(d, &r.iface);
  return !r.failed;
}

}  // namespace

TEST(Dsp1State, RoundTripMidCommandAndMasking) {
  Rig r;
  r.Command(0x02, {0x0EE0, 1, 2, 3, 0x100, 0x00C0, 0x300}, 4);
  r.WaitReady();
  r.Write(0x06);
  r.WriteWord(0x0400);
  r.Write(0x20);  // half of the second word
  std::vector<uint8_t> saved = SaveChip(r.d);
  ASSERT_EQ(saved.size(), static_cast<size_t>(DSP1_SAVE_SIZE));
  EXPECT_EQ(dsp1_check_saved(saved.data(), saved.size()), nullptr);
  const uint8_t *hle = saved.data() + 512 + 76 + 12 + 12;
  EXPECT_EQ(hle[60], DSP1_HLE_INPUT);
  EXPECT_EQ(hle[61], 0x06);
  EXPECT_EQ(hle[64], 3);
  EXPECT_EQ(hle[36], 1);

  Rig q;
  ASSERT_TRUE(LoadChip(q.d, saved));
  EXPECT_EQ(SaveChip(q.d), saved);
  // Both finish the command identically.
  for (Rig *x : {&r, &q}) {
    x->Write(0x00);
    x->WriteWord(0x0010);
  }
  std::vector<uint16_t> outR, outQ;
  for (int k = 0; k < 3; k++) {
    outR.push_back(r.ReadWord());
    outQ.push_back(q.ReadWord());
  }
  EXPECT_EQ(outR, outQ);

  // Indices and counts from outside are held inside the word arrays.
  std::vector<uint8_t> bad = saved;
  uint8_t *h = bad.data() + 512 + 76 + 12 + 12;
  h[60] = 9;
  EXPECT_STREQ(dsp1_check_saved(bad.data(), bad.size()), "DSP-1 command phase out of range");
  h[60] = 1;
  h[62] = 200;
  h[64] = 250;
  EXPECT_STREQ(dsp1_check_saved(bad.data(), bad.size()), "DSP-1 command word count out of range");
  h[62] = 3;
  EXPECT_STREQ(dsp1_check_saved(bad.data(), bad.size()), "DSP-1 command byte index out of range");
  bad[512 + 32] = 0xFF;  // PC
  bad[512 + 33] = 0xFF;
  EXPECT_STREQ(dsp1_check_saved(bad.data(), bad.size()), "DSP-1 program counter beyond 11 bits");
  EXPECT_STREQ(dsp1_check_saved(bad.data(), 715), "DSP-1 block has the wrong length");
  h[62] = 200;
  Rig m;
  ASSERT_TRUE(LoadChip(m.d, bad));
  EXPECT_EQ(m->pc, 0x7FF);
  EXPECT_EQ(m->hle.inCount, 7);
  EXPECT_EQ(m->hle.inIndex, 14);
  for (int k = 0; k < 40; k++) m.Write(0x55);  // stays within the arrays (the sanitizer watches)
  h[60] = 200;
  ASSERT_TRUE(LoadChip(m.d, bad));
  EXPECT_EQ(m->hle.phase, DSP1_HLE_STOPPED);
}

TEST(Dsp1State, FirmwareModeRoundTrip) {
  Rig r(false);
  std::vector<uint8_t> img = Image(kIncrement, true);
  testing::internal::CaptureStderr();
  dsp1_load_firmware_bytes(r.d, img.data(), img.size(), "synthetic");
  testing::internal::GetCapturedStderr();
  r.Write(0x01);
  r.Write(0x00);
  r.Tick(7);
  std::vector<uint8_t> saved = SaveChip(r.d);
  Rig q(false);
  testing::internal::CaptureStderr();
  dsp1_load_firmware_bytes(q.d, img.data(), img.size(), "synthetic");
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(LoadChip(q.d, saved));
  EXPECT_EQ(SaveChip(q.d), saved);
  EXPECT_EQ(q->pc, r->pc);
  EXPECT_EQ(q->dr, 2);
}

namespace {

std::vector<uint8_t> Dsp1Image() {
  kvtest::LoRomBuilder b(0x20000);
  b.CartType(0x03).Reset(0x8000);
  b.Put(0, 0x8000, {0x78, 0x80, 0xFE});
  return b.Build();
}


}  // namespace

TEST(Dsp1Cart, LoadWindowsSaveChainAndFree) {
  unsetenv("VIZAZUDIDE_DSP1_ROM");
  TempCwd cwd("kv_dsp1_");  // no firmware anywhere near
  CartMachine m(Dsp1Image());
  Cart *cart = m.snes->cart;
  ASSERT_EQ(cart->type, CART_DSP1_LOROM);
  ASSERT_NE(cart->dsp1, nullptr);
  EXPECT_EQ(cart->sramSize, 8192u);
  EXPECT_EQ(cart_read(cart, 0x00, 0x7000), 0x84);  // status
  EXPECT_EQ(cart_read(cart, 0x9F, 0x7FFF), 0x84);
  cart_write(cart, 0x00, 0x6000, 0x00);  // command 0x00
  m.snes->masterClock += 100;
  for (uint8_t b : {0x00, 0x40}) cart_write(cart, 0x80, 0x6000, b);
  m.snes->masterClock += 100;
  for (uint8_t b : {0x00, 0x40}) cart_write(cart, 0x80, 0x6000, b);
  m.snes->masterClock += 100;
  EXPECT_EQ(cart_read(cart, 0x00, 0x7000) & 0x80, 0x80);
  EXPECT_EQ(cart_read(cart, 0x00, 0x6000), 0x00);
  cart_write(cart, 0x20, 0x6010, 0x99);  // battery RAM bank
  EXPECT_EQ(cart_read(cart, 0x20, 0x6010), 0x99);

  m.Save();
  std::vector<uint8_t> saved = m.Save();  // mid-output: one byte of 0x2000 still to read
  CartMachine n(Dsp1Image());
  ASSERT_TRUE(n.Load(saved));
  EXPECT_EQ(n.Save(), saved);
  n.snes->masterClock += 100;
  EXPECT_EQ(cart_read(n.snes->cart, 0x00, 0x6000), 0x20);

  // A DSP-1 block with an impossible phase is refused and changes nothing.
  const size_t at = saved.size() - (SNES_WRAM_SIZE + 4 + 7 + SNES_TIMING_SIZE) - DSP1_SAVE_SIZE;
  std::vector<uint8_t> bad = saved;
  ASSERT_EQ(bad[at + 512 + 76 + 24 + 60], DSP1_HLE_OUTPUT);
  bad[at + 512 + 76 + 24 + 60] = 7;
  std::vector<uint8_t> before = m.Save();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(m.Load(bad));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("DSP-1 command phase out of range"), std::string::npos);
  EXPECT_EQ(m.Save(), before);

  m.snes->masterClock = 3600 * kMasterHz;  // an hour in: the reset takes it as the reference
  cart_reset(cart);
  EXPECT_EQ(cart->dsp1->lastMaster, m.snes->masterClock);
  EXPECT_EQ(cart->dsp1->budget, 0);
  EXPECT_EQ(cart->dsp1->hle.phase, DSP1_HLE_IDLE);
  EXPECT_EQ(cart_read(cart, 0x00, 0x7000), 0x84);
  // The HiROM board type creates the chip as well; the next load frees it.
  std::vector<uint8_t> rom(0x10000, 0);
  ASSERT_TRUE(cart_load(cart, CART_DSP1_HIROM, rom.data(), 0x10000, 0x800));
  ASSERT_NE(cart->dsp1, nullptr);
  EXPECT_EQ(cart_read(cart, 0x00, 0x7000), 0x84);
  ASSERT_TRUE(cart_load(cart, CART_LOROM, rom.data(), 0x10000, 0));
  EXPECT_EQ(cart->dsp1, nullptr);
}

namespace {

// Runs kIncrement for one host word and reports on stderr; the switch is read once per
// process, so each setting runs in a fresh child process.
[[noreturn]] void TraceRun() {
  Rig r(false);
  std::vector<uint8_t> img = Image(kIncrement, true);
  dsp1_load_firmware_bytes(r.d, img.data(), img.size(), "synthetic");
  r.Tick(10);
  r.Write(0x01);
  r.Write(0x00);
  r.Tick(20);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace

namespace {

// The firmware's environment switch is read once per process: each setting runs in a
// child. Exits 0 when the load printed `want`.
[[noreturn]] void EnvCase(const char *value, const char *want) {
  bool found = false;
  {
    TempCwd cwd("kv_dsp1_");
    TempCwd::Write("elsewhere/x.bin", Image(kIncrement, true));
    TempCwd::Write("dsp1.bin", Image(kIncrement, false));
    setenv("VIZAZUDIDE_DSP1_ROM", value, 1);
    Dsp1 *d = dsp1_create();
    testing::internal::CaptureStderr();
    dsp1_load_firmware(d, nullptr);
    found = testing::internal::GetCapturedStderr().find(want) != std::string::npos;
    dsp1_destroy(d);
  }
  std::_Exit(found ? 0 : 1);
}

}  // namespace

TEST(Dsp1Firmware, EnvironmentPathFirstEmptySkipped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EnvCase("elsewhere/x.bin", "[dsp1] loaded elsewhere/x.bin (ares firmware byte order)"),
              testing::ExitedWithCode(0), "");
  EXPECT_EXIT(EnvCase("", "[dsp1] loaded dsp1.bin (reversed firmware byte order)"), testing::ExitedWithCode(0), "");
}

TEST(Dsp1Trace, TimingLinesFollowTheSwitch) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("VIZAZUDIDE_DSP1_TIMING_TRACE", "10", 1);
  // Stage 1 (the host's word) to RQM: words 2, 3, 4 and 5 of the program.
  EXPECT_EXIT(TraceRun(), testing::ExitedWithCode(0), "\\[dsp1-timing\\] command=00 stage=1 dsp_cycles=4\n");
  setenv("VIZAZUDIDE_DSP1_TIMING_TRACE", "0", 1);
  EXPECT_EXIT(
      {
        testing::internal::CaptureStderr();
        Rig r(false);
        std::vector<uint8_t> img = Image(kIncrement, true);
        dsp1_load_firmware_bytes(r.d, img.data(), img.size(), "synthetic");
        r.Tick(10);
        r.Write(0x01);
        r.Write(0x00);
        r.Tick(20);
        bool traced = testing::internal::GetCapturedStderr().find("[dsp1-timing]") != std::string::npos;
        std::_Exit(traced ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
  unsetenv("VIZAZUDIDE_DSP1_TIMING_TRACE");
}
