// The machine record: creation, the save chain (layout, round trip, refusal of bad input)
// and the CPU-side APU catch-up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "machine_fixture.h"

namespace kvtest {
namespace {

using MachineChainTest = MachineTest;

// Chain offsets for a LoROM cartridge with S bytes of battery RAM.
constexpr size_t kApuAt = 24, kDspAt = 65600, kSpcAt = 99264, kDmaAt = 99279, kPpuAt = 99501, kSramAt = 166165;
// The blocks behind the battery RAM add up to this: 166165 + 96 timing + 131072 work RAM + 4 port
// + 7 joypad = 297344.
constexpr size_t kChainWithoutSram = 297344;
// Everything from the timing block on moves up by the battery RAM size, so these offsets are
// functions while the ones before it are constants.
size_t TimingAt(size_t s) { return 166165 + s; }
size_t WramAt(size_t s) { return 166261 + s; }
size_t WramPortAt(size_t s) { return 297333 + s; }
size_t JoyAt(size_t s) { return 297337 + s; }

// The Cpu block's e byte is 1 after a reset and 0 after every save or load, so only the
// saves after the first repeat themselves byte for byte.
void Settle(Machine &m) { m.Save(); }

// Puts a machine into a busy, non-default state through its own registers.
void Scramble(Machine &m, uint32_t seed) {
  // A fixed seed makes the state repeatable. Two machines scrambled with different seeds differ in
  // their RAM and DMA registers, so a partial load would show.
  std::mt19937 rng(seed);
  for (int i = 0; i < SNES_WRAM_SIZE; i++) m.wram()[i] = static_cast<uint8_t>(rng());
  for (uint32_t i = 0; i < m->cart->sramSize; i++) m->cart->sram[i] = static_cast<uint8_t>(rng());
  for (int ch = 0; ch < 8; ch++)
    for (int r = 0; r < 12; r++) m.Write(0x4300 + ch * 16 + r, static_cast<uint8_t>(rng()));
  // Set in the record directly. 3 is the highest byte index the loader accepts; 4 is refused.
  m->dma->channel[2].offIndex = 3;
  m->dma->channel[6].terminated = 1;
  m.Write(0x4200, 0xB1);
  m.Write(0x4207, 0x23);
  m.Write(0x4208, 0x01);
  m.Write(0x4209, 0x45);
  // The division has to come after the multiplication: both leave a result in the same register
  // pair, and the layout test expects the remainder there. 0x4321 / 9 gives 1909 remainder 4.
  m.Write(0x4202, 0x77);
  m.Write(0x4203, 0x33);
  m.Write(0x4204, 0x21);
  m.Write(0x4205, 0x43);
  m.Write(0x4206, 0x09);
  m.Write(0x4201, 0x80);
  // Three writes build the 17-bit work-RAM port address 0x11234, low byte first.
  m.Write(0x2181, 0x34);
  m.Write(0x2182, 0x12);
  m.Write(0x2183, 0x01);
  // The pads must be set before the strobe below, which latches them. The reads after it then
  // leave serial index 2 on pad 1 and 1 on pad 2.
  m->input1 = 0x0ABC;
  m->input2 = 0x0123;
  m.Write(0x4016, 1);
  m.Write(0x4016, 0);
  m.Read(0x4016);
  m.Read(0x4016);
  m.Read(0x4017);
  m->hPos = 1234;
  m->vPos = 200;
  // 12.375 has an exact binary form, so the tests can compare it with plain equality after a save
  // and a load.
  m->apuCatchup = 12.375;
  m->inNmi = 1;
  // Four different bytes, so that a check of the first saved byte (0x04) also proves the low byte
  // comes first.
  m->irqCount = 0x01020304;
  m->irqLateKey = 0xA0B0C0D0;
  m->vTimerBehindLine = 99;
  m->autoJoyTimer = 1000;
  m.Write(0x2140, 0x5A);
  m->apu->outPorts[2] = 0xC3;
  // Must stay last: it clears the Cpu block's e byte, so later saves of this machine can be
  // compared whole.
  Settle(m);
}

// Work RAM written through bank $7E is read back through its mirror in bank $00. Different values
// in the two machines show that neither writes into the other's memory, and the back pointers must
// lead to the owning record.
TEST_F(MachineChainTest, ManyMachinesCanLiveSideBySide) {
  Machine a, b;
  ASSERT_NE(a.get(), nullptr);
  ASSERT_NE(b.get(), nullptr);
  a.Write(0x7E0000, 1);
  b.Write(0x7E0000, 2);
  EXPECT_EQ(a.Read(0x000000), 1);
  EXPECT_EQ(b.Read(0x000000), 2);
  EXPECT_EQ(a->cart->clockSource, &a->masterClock);
  EXPECT_EQ(a->dma->snes, a.get());
  EXPECT_EQ(a->cart->snes, a.get());
}

TEST_F(MachineChainTest, ChainLayoutOffsetsAndLength) {
  Machine m;
  // 8192 bytes of battery RAM put the timing block at 166165 + 8192 = 174357.
  const size_t s = m->cart->sramSize;
  ASSERT_EQ(s, 8192u);
  Scramble(m, 1);
  std::vector<uint8_t> c = m.Save();
  ASSERT_EQ(c.size(), kChainWithoutSram + s);
  EXPECT_EQ(c[0], 0x00) << "Cpu block: a low byte after reset";
  EXPECT_EQ(c[kApuAt + 65544], 0x5A) << "APU in-port 0";
  EXPECT_EQ(c[kApuAt + 65550 + 2], 0xC3) << "APU out-port 2";
  EXPECT_EQ(kDspAt + 33664, kSpcAt);
  EXPECT_EQ(kSpcAt + 15, kDmaAt);
  // A DMA channel takes 26 bytes, so channel n starts at n * 26 within the block. Byte 24 of a
  // channel is its offIndex.
  EXPECT_EQ(c[kDmaAt + 1 * 26 + 0], m->dma->channel[1].bAddress);
  EXPECT_EQ(c[kDmaAt + 2 * 26 + 24], 3);
  // Four tag bytes, then a little-endian length of 0x00010460 = 66656. Those 8 header bytes and
  // the body end exactly at the battery RAM: 99501 + 8 + 66656 = 166165.
  EXPECT_EQ(std::memcmp(&c[kPpuAt], "PPU0\x60\x04\x01\x00", 8), 0);
  EXPECT_EQ(std::memcmp(&c[kSramAt], m->cart->sram, s), 0);
  const uint8_t *t = &c[TimingAt(s)];
  EXPECT_EQ(t[0] | t[1] << 8, 1234);
  EXPECT_EQ(t[2] | t[3] << 8, 200);
  double owed;
  uint64_t bits = 0;
  // Builds the 64-bit pattern from the highest byte down, so the check of the saved double does
  // not depend on the host's byte order.
  for (int i = 7; i >= 0; i--) bits = bits << 8 | t[8 + i];
  std::memcpy(&owed, &bits, 8);
  EXPECT_EQ(owed, 12.375);
  EXPECT_EQ(t[16], 1);
  EXPECT_EQ(t[17], 1);
  EXPECT_EQ(t[18], 1);
  EXPECT_EQ(t[20] | t[21] << 8, 0x123);
  EXPECT_EQ(t[22] | t[23] << 8, 0x145) << "bit 8 kept from reset";
  EXPECT_EQ(t[24], 1);
  EXPECT_EQ(t[28], 0x04);
  EXPECT_EQ(t[44], 0xD0);
  EXPECT_EQ(t[58], 99);
  EXPECT_EQ(t[82] | t[83] << 8, 1000);
  EXPECT_EQ(t[84], 1);
  EXPECT_EQ(t[85], 0x77);
  EXPECT_EQ(t[88] | t[89] << 8, 0x4321);
  EXPECT_EQ(t[90] | t[91] << 8, 0x4321 / 9);
  EXPECT_EQ(t[86] | t[87] << 8, 0x4321 % 9);
  EXPECT_EQ(std::memcmp(&c[WramAt(s)], m.wram(), SNES_WRAM_SIZE), 0);
  EXPECT_EQ(c[WramPortAt(s)], 0x34);
  EXPECT_EQ(c[WramPortAt(s) + 1], 0x12);
  EXPECT_EQ(c[WramPortAt(s) + 2], 0x01);
  const uint8_t *j = &c[JoyAt(s)];
  EXPECT_EQ(j[0], 0);
  EXPECT_EQ(j[1], 2);
  EXPECT_EQ(j[2], 1);
  EXPECT_EQ(j[3] | j[4] << 8, 0x0ABC);
  EXPECT_EQ(j[5] | j[6] << 8, 0x0123);
  EXPECT_EQ(m->cpu->e, 0) << "cleared after every save";
}

TEST_F(MachineChainTest, CartridgeWithoutBatteryRamWritesNoBatteryStep) {
  Machine m(LoRomBuilder().CartType(0x00).Reset(0x8000).Build());
  ASSERT_EQ(m->cart->sramSize, 0u);
  std::vector<uint8_t> c = m.Save();
  EXPECT_EQ(c.size(), kChainWithoutSram);
  // Without battery RAM the timing block begins at kSramAt, and 96 bytes later comes work RAM.
  EXPECT_EQ(std::memcmp(&c[kSramAt + 96], m.wram(), 16), 0) << "WRAM follows the timing block at once";
}

TEST_F(MachineChainTest, CpuBlockEmulationByteIsClearedByEveryWalk) {
  Machine m;
  EXPECT_EQ(m->cpu->e, 1);
  std::vector<uint8_t> first = m.Save();
  EXPECT_EQ(first[22], 1);
  EXPECT_EQ(m->cpu->e, 0);
  std::vector<uint8_t> second = m.Save();
  EXPECT_EQ(second[22], 0);
  // With this one byte patched the two saves must match, which proves that saving changes nothing
  // else that is saved.
  first[22] = 0;
  EXPECT_EQ(first, second);
  // Even a chain that carries a 1 here leaves e at 0 after the load.
  second[22] = 1;
  ASSERT_TRUE(m.Load(second));
  EXPECT_EQ(m->cpu->e, 0);
}

TEST_F(MachineChainTest, RoundTripIsByteIdentical) {
  Machine a, b;
  Scramble(a, 7);
  std::vector<uint8_t> first = a.Save();
  ASSERT_TRUE(b.Load(first));
  // Whole chains can be compared because Scramble has already saved once, so the byte for e is 0
  // in the first chain, and the load clears it in b.
  EXPECT_EQ(b.Save(), first);
  EXPECT_EQ(std::memcmp(a.wram(), b.wram(), SNES_WRAM_SIZE), 0);
  EXPECT_EQ(std::memcmp(a->cart->sram, b->cart->sram, a->cart->sramSize), 0);
  EXPECT_EQ(b->hPos, 1234);
  EXPECT_EQ(b->apuCatchup, 12.375);
  EXPECT_EQ(b->joyLatch1, 0x0ABC);
  EXPECT_EQ(b->joyIndex1, 2);
  EXPECT_EQ(b->wramPort, 0x11234u);
  EXPECT_EQ(b->apu->inPorts[0], 0x5A);
  EXPECT_EQ(b->cpu->e, 0);
  for (int r = 0; r < 0x80; r++) EXPECT_EQ(b.Read(0x4300 + r), a.Read(0x4300 + r)) << r;
  // Joypad serial state continues where it was.
  EXPECT_EQ(b.Read(0x4016), a.Read(0x4016));
}

TEST_F(MachineChainTest, OlderChainVersionsLeaveOutTheirBlocks) {
  Machine a;
  Scramble(a, 3);
  const size_t s = a->cart->sramSize;
  snes_saveload_set_version(6);
  std::vector<uint8_t> v6 = a.Save();
  // Version 6 lacks the 7 joypad bytes; version 5 also lacks 96 bytes, the size of the timing
  // block.
  EXPECT_EQ(v6.size(), kChainWithoutSram + s - 7);
  // Saving in the older version changes the machine itself: the index was 2 after Scramble.
  EXPECT_EQ(a->joyIndex1, 0) << "joypad fields are zeroed instead";
  snes_saveload_set_version(5);
  EXPECT_EQ(a.Save().size(), kChainWithoutSram + s - 7 - 96);
  // The version is not a property of one machine, so it has to be put back for the saves that
  // follow. 0 selects the default, 7.
  snes_saveload_set_version(0);
  EXPECT_EQ(snes_saveload_version(), 7u);
}

// One patch to a good chain and the verdict expected. With afterSram set, the offset counts from
// the start of the timing block: 131168 is 96 + 131072, the work-RAM port, and 131172 is the first
// joypad byte.
struct Corruption {
  const char *what;
  size_t at;      // offset; S is added for offsets past the battery RAM
  bool afterSram;
  std::vector<uint8_t> bytes;
  bool accepted;
};

TEST_F(MachineChainTest, OutOfRangeValuesRefuseTheWholeLoad) {
  // NaN compares false with everything, so a plain test for a negative value would let it through.
  // It needs a case of its own.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  uint8_t nanBytes[8], negBytes[8];
  double neg = -1.0;
  std::memcpy(nanBytes, &nan, 8);
  std::memcpy(negBytes, &neg, 8);
  // Several limits are tested from both sides: hPos 1363 (0x0553) loads and 1364 (0x0554) does
  // not, vPos 261 loads and 262 does not, joypad index 16 loads and 17 does not. Multi-byte values
  // are listed low byte first.
  const Corruption cases[] = {
      {"DMA mode 8", kDmaAt + 3 * 26 + 16, false, {8}, false},
      {"DMA byte index 4", kDmaAt + 0 * 26 + 24, false, {4}, false},
      {"DMA active flag 2", kDmaAt + 7 * 26 + 14, false, {2}, false},
      {"DMA busy 3", kDmaAt + 214, false, {3}, false},
      {"PPU tag", kPpuAt, false, {'X'}, false},
      {"PPU length", kPpuAt + 4, false, {0x61}, false},
      {"hPos 1364", 0, true, {0x54, 0x05}, false},
      {"hPos 1363", 0, true, {0x53, 0x05}, true},
      {"vPos 262", 2, true, {0x06, 0x01}, false},
      {"vPos 261", 2, true, {0x05, 0x01}, true},
      {"APU catch-up NaN", 8, true, std::vector<uint8_t>(nanBytes, nanBytes + 8), false},
      {"APU catch-up negative", 8, true, std::vector<uint8_t>(negBytes, negBytes + 8), false},
      {"inNmi 2", 24, true, {2}, false},
      {"ppuLatch 0x80", 84, true, {0x80}, false},
      {"hTimer $200", 20, true, {0x00, 0x02}, false},
      {"autoJoyTimer 5000", 82, true, {0x88, 0x13}, false},
      {"WRAM port bit 17", 131168, true, {0x00, 0x00, 0x02}, false},
      {"joypad strobe 2", 131172, true, {2}, false},
      {"joypad index 17", 131173, true, {17}, false},
      {"joypad index 16", 131174, true, {16}, true},
      {"a WRAM byte", 96 + 500, true, {0x99}, true},
  };
  Machine src;
  Scramble(src, 11);
  const size_t s = src->cart->sramSize;
  const std::vector<uint8_t> good = src.Save();
  for (const Corruption &c : cases) {
    std::vector<uint8_t> bad = good;
    size_t at = c.afterSram ? TimingAt(s) + c.at : c.at;
    ASSERT_LE(at + c.bytes.size(), bad.size()) << c.what;
    for (size_t i = 0; i < c.bytes.size(); i++) bad[at + i] = c.bytes[i];
    Machine dst;
    // A seed other than the source's, so that data copied before a refusal would change the next
    // save.
    Scramble(dst, 12);
    const std::vector<uint8_t> before = dst.Save();
    testing::internal::CaptureStderr();
    bool ok = dst.Load(bad);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.accepted) << c.what;
    if (c.accepted) {
      // An accepted value must come back unchanged, which rules out silent clamping.
      EXPECT_EQ(dst.Save(), bad) << c.what;
      EXPECT_EQ(err, "") << c.what;
    } else {
      EXPECT_EQ(dst.Save(), before) << c.what << ": the machine must be left as it was";
      // Searching backwards from position 0 can match at the start alone, so this is a test for a
      // prefix.
      EXPECT_EQ(err.rfind("snes_saveload: state refused: ", 0), 0u) << c.what << ": " << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what;
    }
  }
}

TEST_F(MachineChainTest, TruncatedChainsAreRefusedWithoutChange) {
  Machine src;
  Scramble(src, 21);
  const std::vector<uint8_t> good = src.Save();
  Machine dst;
  // Without this the first save would carry e = 1 and could not match the save after the loop.
  Settle(dst);
  const std::vector<uint8_t> before = dst.Save();
  // The picked cuts fall on block borders, inside blocks and one byte before the end; the next
  // line adds evenly spaced ones, the longest being 23/24 of the chain.
  std::vector<size_t> cuts = {0, 1, 23, 24, kDspAt, kDmaAt + 100, kPpuAt + 3, kSramAt + 10, good.size() - 1};
  for (size_t k = 0; k < 24; k++) cuts.push_back(good.size() * k / 24);
  for (size_t cut : cuts) {
    std::vector<uint8_t> part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(dst.Load(part)) << "cut at " << cut;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("fell short"), std::string::npos) << err;
  }
  // One comparison covers all the cuts, because dst is not reset between them.
  EXPECT_EQ(dst.Save(), before);
  // Extra bytes after the chain belong to whoever wraps it.
  std::vector<uint8_t> longer = good;
  longer.resize(good.size() + 100, 0xEE);
  EXPECT_TRUE(dst.Load(longer));
  EXPECT_EQ(dst.Save(), good);
}

// Random and damaged chains: the loader either refuses (and changes nothing) or accepts a
// state in which every index and mode is in range; the sanitizers watch for the rest.
TEST_F(MachineChainTest, FuzzedChainsNeverCrashOrHalfLoad) {
  // The fixed seed makes a failing iteration reproducible by its number.
  std::mt19937 rng(0xC0FFEE);
  Machine src;
  Scramble(src, 31);
  const std::vector<uint8_t> good = src.Save();
  Machine dst;
  Settle(dst);
  UseLegacyBeam();
  int accepted = 0, refused = 0;
  for (int iter = 0; iter < 120; iter++) {
    std::vector<uint8_t> input;
    switch (iter % 3) {
      case 0: {  // noise of any length
        input.resize(rng() % (good.size() + 64));
        for (auto &b : input) b = static_cast<uint8_t>(rng());
        break;
      }
      case 1: {  // a good chain with a few bytes flipped in the machine's own blocks
        input = good;
        int flips = 1 + static_cast<int>(rng() % 4);
        for (int f = 0; f < flips; f++) {
          size_t at;
          switch (rng() % 3) {
            case 0: at = kDmaAt + rng() % DMA_SAVE_SIZE; break;
            case 1: at = TimingAt(dst->cart->sramSize) + rng() % SNES_TIMING_SIZE; break;
            // Starts at the work-RAM port: 4 port bytes and 7 joypad bytes make the 11 candidates.
            default: at = JoyAt(dst->cart->sramSize) - 4 + rng() % 11; break;
          }
          input[at] = static_cast<uint8_t>(rng());
        }
        break;
      }
      default: {  // a good chain cut anywhere, then noise
        input.assign(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(rng() % good.size()));
        // The tail is one random value repeated, and it can reach past the full chain length when
        // the cut is near the end.
        input.resize(input.size() + rng() % 300, static_cast<uint8_t>(rng()));
        break;
      }
    }
    const std::vector<uint8_t> before = dst.Save();
    testing::internal::CaptureStderr();
    bool ok = dst.Load(input);
    testing::internal::GetCapturedStderr();
    if (!ok) {
      refused++;
      ASSERT_EQ(dst.Save(), before) << "iteration " << iter;
      // No reload is needed here, since the refused load was just shown to leave dst as it was.
      continue;
    }
    accepted++;
    // These values are used as indexes or modes later, so they are checked before the machine is
    // driven.
    for (const DmaChannel &c : dst->dma->channel) {
      ASSERT_LE(c.mode, 7);
      ASSERT_LE(c.offIndex, 3);
    }
    ASSERT_LT(dst->hPos, SNES_LINE_CLOCKS);
    ASSERT_LT(dst->vPos, SNES_FRAME_LINES);
    ASSERT_LE(dst->wramPort, 0x1FFFFu);
    // Drive the loaded machine: general DMA, HDMA, a frame of beam, the joypads.
    dst.Write(0x420C, 0xFF);
    dst.Write(0x420B, 0x00);
    // 263 lines of 1364 clocks are one more than a frame of 262, so the beam wraps whatever line
    // it was loaded on.
    snes_advance_beam(dst.get(), 1364 * 263, 1);
    // A pad's serial index stops at 16, so 20 reads go past the end from any loaded position.
    for (int i = 0; i < 20; i++) dst.Read(0x4016);
    dst.Read(0x2180);
    snes_catchupApu(dst.get());
    // Reload the good state so the next iteration starts from it.
    ASSERT_TRUE(dst.Load(good));
  }
  // Both outcomes must occur, or the loop would have tested just one path.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

TEST_F(MachineChainTest, CatchUpRunsWholeCyclesUnderItsCap) {
  Machine m;
  struct Case {
    double owed;
    uint64_t run;
    double left;
  };
  // 10000.7 runs 10000 cycles and keeps the 0.7. 25000 is over the cap, so 10000 run and the rest
  // is dropped. A negative or NaN debt runs nothing and is reset to 0.
  const Case cases[] = {{10000.7, 10000, 0.7}, {25000.0, 10000, 0.0}, {3.25, 3, 0.25},
                        {0.5, 0, 0.5},         {-4.0, 0, 0.0},        {std::nan(""), 0, 0.0}};
  for (const Case &c : cases) {
    uint64_t calls0, cycles0, calls1, cycles1;
    // The counters keep running, so the test compares the difference across one call. A call that
    // runs no cycles still counts as a call.
    snes_catchup_stats(&calls0, &cycles0);
    m->apuCatchup = c.owed;
    snes_catchupApu(m.get());
    snes_catchup_stats(&calls1, &cycles1);
    EXPECT_EQ(calls1 - calls0, 1u) << c.owed;
    EXPECT_EQ(cycles1 - cycles0, c.run) << c.owed;
    EXPECT_NEAR(m->apuCatchup, c.left, 1e-9) << c.owed;
  }
  // Null is accepted for both outputs.
  snes_catchup_stats(nullptr, nullptr);
}

}  // namespace
}  // namespace kvtest
