// Cx4: host window, clocking, DMA, the HG51B core on hand-encoded programs, the data ROM
// and the saved state.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "snes/cart.h"
#include "snes/coproc/cx4.h"
#include "snes/snes.h"
#include "support/lorom.h"
#include "support/scratch_dir.h"
#include "coproc/cart_machine.h"

namespace {

constexpr uint64_t kMasterHz = 21477272;
constexpr uint32_t kProgramOffset = 0x1000;  // ROM byte of the program page
constexpr uint32_t kProgramBase = 0x009000;   // its address on the chip's bus

// A chip over a private 128 KiB ROM (and optionally battery RAM), driven by its own
// master clock.
struct Rig {
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x20000, 0);
  std::vector<uint8_t> sram;
  Cx4 *cx = nullptr;
  uint64_t clock = 1000;

  explicit Rig(uint32_t sramSize = 0) : sram(sramSize, 0) {
    cx = cx4_create(rom.data(), static_cast<uint32_t>(rom.size()), sram.empty() ? nullptr : sram.data(),
                    static_cast<uint32_t>(sram.size()));
    cx4_synthesize_data_rom(cx);
    cx4_sync(cx, clock);  // baseline
  }
  ~Rig() { cx4_destroy(cx); }
  Cx4 *operator->() const { return cx; }
  Rig(const Rig &) = delete;
  Rig &operator=(const Rig &) = delete;

  void Program(const std::vector<uint16_t> &words, uint32_t offset = kProgramOffset) {
    for (size_t k = 0; k < words.size(); k++) {
      rom[offset + 2 * k] = static_cast<uint8_t>(words[k]);
      rom[offset + 2 * k + 1] = static_cast<uint8_t>(words[k] >> 8);
    }
  }
  void W(uint16_t reg, uint8_t v) { cx4_write(cx, reg, v); }
  uint8_t R(uint16_t reg) { return cx4_read(cx, reg); }
  void Start(uint8_t pc = 0, uint32_t base = kProgramBase, uint16_t page = 0) {
    W(0x7F49, static_cast<uint8_t>(base));
    W(0x7F4A, static_cast<uint8_t>(base >> 8));
    W(0x7F4B, static_cast<uint8_t>(base >> 16));
    W(0x7F4D, static_cast<uint8_t>(page));
    W(0x7F4E, static_cast<uint8_t>(page >> 8));
    W(0x7F4F, pc);
  }
  // Advances the master clock by enough ticks for `cycles` chip cycles.
  void Run(uint64_t cycles) {
    clock += (cycles * kMasterHz + 19999999) / 20000000;
    cx4_sync(cx, clock);
  }
  uint32_t Gpr(int n) {
    uint16_t r = static_cast<uint16_t>(0x7F80 + 3 * n);
    return R(r) | R(r + 1) << 8 | R(r + 2) << 16;
  }
};

// Opcode builders.
constexpr uint16_t LdA(uint8_t imm) { return 0x6400 | imm; }
constexpr uint16_t AFromReg(uint8_t reg) { return 0x6000 | reg; }
constexpr uint16_t RegFromA(uint8_t reg) { return 0xE000 | reg; }
constexpr uint16_t Halt() { return 0xFC00; }
// Stores A's three bytes at data RAM imm..imm+2 (DPR = 0).
std::vector<uint16_t> StoreA(uint8_t at) {
  return {RegFromA(0x0C), static_cast<uint16_t>(0xEC00 | at), static_cast<uint16_t>(0xED00 | (at + 1)),
          static_cast<uint16_t>(0xEE00 | (at + 2))};
}
std::vector<uint16_t> operator+(std::vector<uint16_t> a, const std::vector<uint16_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(Cx4Window, MirrorsAndUnmappedOffsets) {
  Rig r;
  r.W(0x6123, 0x5A);
  EXPECT_EQ(r.R(0x7123), 0x5A);
  r.W(0x7BFF, 0x11);
  EXPECT_EQ(r.R(0x6BFF), 0x11);
  r.W(0x6F40, 0x77);  // DMA source, byte 0
  EXPECT_EQ(r.R(0x7F40), 0x77);
  EXPECT_EQ(r->dmaSource, 0x77u);
  for (uint16_t a : {0x6C00, 0x6F3F, 0x7C00, 0x7E55, 0x7F3F, 0x7FB0, 0x7FBF, 0x7FF0, 0x7FFF}) {
    r.W(a, 0xFF);
    EXPECT_EQ(r.R(a), 0) << std::hex << a;
  }
  // GPR bytes: both ranges reach the same registers, 24 bits wide.
  r.W(0x7F83, 0x01);
  r.W(0x7F84, 0x02);
  r.W(0x7F85, 0x03);
  EXPECT_EQ(r.Gpr(1), 0x030201u);
  EXPECT_EQ(r.R(0x7FC3), 0x01);
  EXPECT_EQ(cx4_read(nullptr, 0x6000), 0);
  cx4_write(nullptr, 0x6000, 1);
  EXPECT_EQ(cx4_ram_ptr(r.cx, 0x7001), &r->dataRam[1]);
  EXPECT_EQ(cx4_ram_ptr(r.cx, 0x7C00), nullptr);
}

TEST(Cx4Window, StatusSuspendAndRegisterTable) {
  Rig r;
  EXPECT_EQ(r.R(0x7F53), 0x00);  // halted, idle
  EXPECT_EQ(r.R(0x7F58), 0x00);
  EXPECT_EQ(r.R(0x7F5A), 0x00);
  r.W(0x7F50, 0x75);
  EXPECT_EQ(r.R(0x7F50), 0x75);
  EXPECT_EQ(r->romWait, 7);
  EXPECT_EQ(r->ramWait, 5);
  struct Case {
    uint16_t reg;
    uint8_t length;
  };
  for (Case c : {Case{0x7F56, 32}, {0x7F57, 64}, {0x7F58, 96}, {0x7F59, 128}, {0x7F5A, 160}, {0x7F5B, 192}, {0x7F5C, 224}, {0x7F55, 0}}) {
    r.W(c.reg, 0);
    EXPECT_EQ(r->suspended, 1) << std::hex << c.reg;
    EXPECT_EQ(r->suspendLength, c.length) << std::hex << c.reg;
    EXPECT_EQ(r.R(0x7F5E) & 1, 1);
    r.W(0x7F5D, 0);
    EXPECT_EQ(r->suspended, 0);
  }
  r.W(0x7F4E, 0xFF);
  EXPECT_EQ(r->programPageReg, 0x7F00);
  r.W(0x7F4C, 3);
  EXPECT_EQ(r.R(0x7F4C), 3);
  r.W(0x7F51, 1);
  EXPECT_EQ(r->irqDisabled, 1);
}

TEST(Cx4Clock, BaselineIdleCreditAndRemainder) {
  Rig r;
  cx4_sync(r.cx, 500);  // behind: only the baseline moves
  EXPECT_EQ(r->lastMaster, 500u);
  EXPECT_EQ(r->budget, 0);
  cx4_sync(r.cx, 500);
  EXPECT_EQ(r->budget, 0);
  // A huge jump meets a halted, idle chip: the credit is dropped, the remainder kept.
  uint64_t rem0 = r->remainder;
  cx4_sync(r.cx, 500 + 10 * kMasterHz + 7);
  EXPECT_EQ(r->budget, 0);
  EXPECT_EQ(r->remainder, (rem0 + 7u * 20000000u) % kMasterHz);
  cx4_sync(nullptr, 1);
}

// A running chip far behind the master clock runs a bounded share in one access (the most
// budget a saved state may hold), not every cycle it is owed.
TEST(Cx4Clock, ALateAccessRunsABoundedShare) {
  // Instructions one access runs after a gap of `cycles` chip cycles.
  auto late = [](uint64_t cycles) {
    Rig r;
    r.Program({0x0800 | 0x00});  // jump to self
    r.Start();
    r.Run(100);
    EXPECT_EQ(r->halted, 0);
    const uint64_t before = cx4_instructions_executed(r.cx);
    cx4_sync(r.cx, r.clock + (cycles * kMasterHz + 19999999) / 20000000);
    EXPECT_LE(r->budget, 0);
    return cx4_instructions_executed(r.cx) - before;
  };
  const uint64_t bound = late(uint64_t{1} << 24);
  EXPECT_GT(bound, 0u);
  EXPECT_LE(late(200000000), bound + 4096) << "ten seconds behind runs no more than the bound";
}

TEST(Cx4Clock, TimedSuspendSpendsItsLengthInOnePass) {
  Rig r;
  r.W(0x7F57, 0);  // 64 cycles
  r.Run(10);
  EXPECT_EQ(r->suspended, 0);
  EXPECT_LE(r->budget, 10 - 64 + 1);
  EXPECT_GE(r->budget, 10 - 64 - 1);
  // The debt is paid back before the (now idle) chip drops its credit.
  int64_t debt = r->budget;
  r.Run(20);
  EXPECT_GT(r->budget, debt);
  EXPECT_LE(r->budget, 0);
}

TEST(Cx4Clock, ControlWritesWhileRunningOnlyStore) {
  Rig r;
  r.Program({0x0800 | 0x00});  // jump to self
  r.Start();
  r.Run(2000);
  ASSERT_EQ(r->halted, 0);
  uint32_t starts = r->starts;
  r.W(0x7F47, 0x12);
  r.W(0x7F48, 0x01);
  r.W(0x7F4F, 0x40);
  EXPECT_EQ(r->dmaActive, 0);
  EXPECT_EQ(r->cacheLoadPending, 0);
  EXPECT_EQ(r->starts, starts);
  EXPECT_EQ(r->startPc, 0x40);
  EXPECT_EQ(r->dmaTarget >> 16, 0x12u);
  EXPECT_EQ(r.R(0x7F5E) & 0xC0, 0x40);  // running, not busy
  r.W(0x7F53, 0);
  EXPECT_EQ(r->halted, 1);
}

TEST(Cx4Dma, LengthZeroRomToRamAndLock) {
  Rig r(0x8000);
  // Length 0: ends in the first pass, spending nothing.
  r.W(0x7F47, 0x00);
  ASSERT_EQ(r->dmaActive, 1);
  r.Run(1);
  EXPECT_EQ(r->dmaActive, 0);

  // ROM $00:8010.. -> data RAM $6010..: 4 bytes at (3+1) + 1 cycles each.
  for (int k = 0; k < 4; k++) r.rom[0x10 + k] = static_cast<uint8_t>(0xA0 + k);
  r.W(0x7F40, 0x10);
  r.W(0x7F41, 0x80);
  r.W(0x7F42, 0x00);
  r.W(0x7F43, 4);
  r.W(0x7F44, 0);
  r.W(0x7F45, 0x10);
  r.W(0x7F46, 0x60);
  r.W(0x7F47, 0x00);
  int64_t before = r->budget;
  r.Run(1);
  EXPECT_EQ(r->dmaActive, 0);
  EXPECT_EQ(r.R(0x6010), 0xA0);
  EXPECT_EQ(r.R(0x6013), 0xA3);
  EXPECT_LE(r->budget, before + 2 - 20);

  // Data RAM -> battery RAM at $70:0000.
  r.W(0x7F40, 0x10);
  r.W(0x7F41, 0x60);
  r.W(0x7F45, 0x00);
  r.W(0x7F46, 0x00);
  r.W(0x7F47, 0x70);
  r.Run(100);
  EXPECT_EQ(r.sram[0], 0xA0);
  EXPECT_EQ(r.sram[3], 0xA3);

  // ROM -> ROM locks on the first byte and stays busy; $7F53 unlocks and halts.
  r.W(0x7F40, 0x00);
  r.W(0x7F41, 0x80);
  r.W(0x7F45, 0x00);
  r.W(0x7F46, 0x90);
  r.W(0x7F47, 0x00);
  r.Run(10);
  EXPECT_EQ(cx4_locked(r.cx), 1);
  EXPECT_EQ(r->dmaActive, 1);
  EXPECT_EQ(r.R(0x7F5E) & 0x80, 0x80);
  EXPECT_EQ(cx4_owns_bus(r.cx), 1);
  r.W(0x7F53, 0);
  EXPECT_EQ(cx4_locked(r.cx), 0);
  EXPECT_EQ(r->dmaActive, 1);  // starts again from its first byte at the next sync
}

TEST(Cx4Core, ZeroPageRunsWithoutFill) {
  Rig r;
  cx4_reset(r.cx);
  r.W(0x7F4F, 0x00);  // base 0, page 0: slot 0's tag 0 already matches
  r->budget = 100;
  cx4_execute(r.cx);
  EXPECT_EQ(r->budget, 99);
  EXPECT_EQ(r->pc, 1);
  EXPECT_EQ(cx4_instructions_executed(r.cx), 1u);
}

TEST(Cx4Core, FillCostAndSlotChoice) {
  Rig r;
  r.Program({Halt()});
  r.Start();
  r->budget = 5000;
  cx4_execute(r.cx);
  // First fill goes to slot 1 (slot 0's tag 0 does not match and slot 1 is free):
  // 256 words at ROM wait 3 + 1, then the halt's own cycle.
  EXPECT_EQ(r->cachePage, 1);
  EXPECT_EQ(r->cacheTag[1], kProgramBase);
  EXPECT_EQ(r->budget, 5000 - 1024 - 1);
  EXPECT_EQ(r->halted, 1);
  EXPECT_EQ(r->i, 1);
  EXPECT_EQ(cx4_irq_pending(r.cx), 1);
  cx4_irq_acknowledge(r.cx);
  EXPECT_EQ(cx4_irq_pending(r.cx), 0);

  // Both slots locked and neither holds the page: the fill fails and halts, spending nothing.
  Rig q;
  q.Program({Halt()});
  q.W(0x7F4C, 3);
  q.W(0x7F51, 1);  // IRQs off: halting raises nothing
  q.Start();
  q->budget = 10;
  cx4_execute(q.cx);
  EXPECT_EQ(q->halted, 1);
  EXPECT_EQ(q->budget, 10);
  EXPECT_EQ(q->i, 0);
  EXPECT_EQ(cx4_irq_pending(q.cx), 0);
}

TEST(Cx4Core, LastWordOfSlotOneHaltsButStillExecutes) {
  Rig r;
  std::vector<uint16_t> page(256, 0);
  page[255] = 0x0800 | 0x10;  // jump to word $10
  r.Program(page);
  r.Start(0xFF);
  r->budget = 5000;
  cx4_execute(r.cx);
  EXPECT_EQ(r->cachePage, 1);
  EXPECT_EQ(r->halted, 1);
  EXPECT_EQ(r->pc, 0x10);
  r.Run(100);
  EXPECT_EQ(r->pc, 0x10);  // the jump did not restart it
}

TEST(Cx4Core, SkipOffSlotZeroSwitchesToPageP) {
  Rig r;
  std::vector<uint16_t> page0(256, 0);
  page0[254] = 0x2400 | 0x0200 | 0;  // skip when Z = 0
  std::vector<uint16_t> page1(256, 0);
  page1[0] = LdA(0x42);
  page1[1] = Halt();
  r.Program(page0);
  r.Program(page1, kProgramOffset + 0x200);
  r->cachePage = 1;  // so that the first fill lands in slot 0
  r->p = 1;          // page P = 1, the next 512 bytes
  r.Start(0xFE);
  r->budget = 5000;
  cx4_execute(r.cx);
  EXPECT_EQ(r->programPage, 1);
  EXPECT_EQ(r->pc, 0);
  EXPECT_EQ(r->cacheTag[r->cachePage], kProgramBase + 0x200);
  EXPECT_EQ(r->halted, 0);
  r.Run(3000);
  EXPECT_EQ(r->a, 0x42u);
  EXPECT_EQ(r->halted, 1);
}

struct AluCase {
  const char *name;
  std::vector<uint16_t> program;  // runs from a cleared chip, then halts
  uint32_t a;
  int n, z, c;  // -1: not checked
};

TEST(Cx4Core, InstructionTable) {
  const std::vector<AluCase> cases = {
      {"0 - 1", {LdA(0), 0x9401}, 0xFFFFFF, 1, 0, 0},
      {"1 - 1", {LdA(1), 0x9401}, 0, 0, 1, 1},
      {"imm - A", {LdA(3), 0x8C05}, 2, 0, 0, 1},
      {"add with carry out", {AFromReg(0x51), 0x8401}, 0, 0, 1, 1},
      {"add shifted by 8", {LdA(0x12), 0x8634}, 0x1234, 0, 0, 0},
      {"shift right 24", {AFromReg(0x51), 0xC418}, 0, 0, 1, -1},
      {"shift right 25 counts as 0", {AFromReg(0x51), 0xC419}, 0xFFFFFF, 1, 0, -1},
      {"arith right 24", {AFromReg(0x56), 0xCC18}, 0xFFFFFF, 1, 0, -1},
      {"arith right 4", {AFromReg(0x56), 0xCC04}, 0xF80000, 1, 0, -1},
      {"rotate right 4", {LdA(0x21), 0xD404}, 0x100002, 0, 0, -1},
      {"rotate by 24 keeps A", {LdA(0x21), 0xD418}, 0x21, 0, 0, -1},
      {"shift left 20", {LdA(0x21), 0xDC14}, 0x100000, 0, 0, -1},
      {"xnor imm", {LdA(0x0F), 0xA4F0}, 0xFFFF00, 1, 0, -1},
      {"xor reg", {AFromReg(0x52), 0xA853}, 0xFFFF00, 1, 0, -1},
      {"and imm clears N", {AFromReg(0x51), 0xB480}, 0x80, 0, 0, -1},
      {"or imm", {LdA(0x10), 0xBC01}, 0x11, 0, 0, -1},
      {"sign extend 8", {LdA(0x80), 0x5900}, 0xFFFF80, 1, 0, -1},
      {"sign extend 16", {AFromReg(0x58), 0x5A00}, 0xFF8000, 1, 0, -1},
      {"compare leaves A", {LdA(5), 0x5405}, 5, 0, 1, 1},
      {"exchange", {LdA(7), RegFromA(0x63), LdA(9), 0xF003}, 7, -1, -1, -1},
      {"clear", {LdA(7), 0xF800}, 0, -1, -1, -1},
      {"constants", {AFromReg(0x5D)}, 0xFEFFFF, -1, -1, -1},
      {"unknown register reads 0", {LdA(3), AFromReg(0x10)}, 0, -1, -1, -1},
      {"call and return", {0x2800 | 4, 0x8401, Halt(), 0, 0x8401, 0x3C00}, 2, -1, -1, -1},
      {"taken branch on Z", {LdA(0), 0x9400, 0x0C00 | 4, LdA(9), Halt()}, 0, -1, -1, -1},
      {"untaken branch on C", {LdA(0), 0x9401, 0x1000 | 5, LdA(9), Halt(), LdA(1)}, 9, -1, -1, -1},
      {"skip on C = 1", {LdA(1), 0x9401, 0x2501, LdA(9)}, 0, -1, -1, -1},
      {"data ROM read", {0x7403, AFromReg(0x08)}, 0x2AAAAA, -1, -1, -1},
      {"data ROM read by A", {AFromReg(0x5E), 0x8401, 0x7000, AFromReg(0x08)}, 0x100000, -1, -1, -1},
      {"no-op groups", {LdA(4), 0x0000, 0x2000, 0x4400, 0x5800, 0x5B00, 0x6B00, 0x6F00, 0x7800, 0xE200, 0xEB00, 0xF400}, 4, -1, -1, -1},
      {"P moves", {0x7C34, 0x7D12, AFromReg(0x28)}, 0x1234, -1, -1, -1},
  };
  for (const auto &c : cases) {
    Rig r;
    r.Program(c.program + std::vector<uint16_t>{Halt()});
    r.Start();
    r.Run(4000);
    EXPECT_EQ(r->halted, 1) << c.name;
    EXPECT_EQ(r->a, c.a) << c.name;
    if (c.n >= 0) {
      EXPECT_EQ(r->n, c.n) << c.name;
    }
    if (c.z >= 0) {
      EXPECT_EQ(r->z, c.z) << c.name;
    }
    if (c.c >= 0) {
      EXPECT_EQ(r->c, c.c) << c.name;
    }
  }
}

TEST(Cx4Core, MultiplyAndResultsInDataRam) {
  Rig r;
  // MUL = -1 x 255; the product's low and high halves land at data RAM $00 and $03;
  // GPR 2 = 0x123456 built from immediates lands at $06.
  r.Program(std::vector<uint16_t>{AFromReg(0x51), 0x9CFF, AFromReg(0x02)} + StoreA(0x00) +
            std::vector<uint16_t>{AFromReg(0x01)} + StoreA(0x03) +
            std::vector<uint16_t>{LdA(0x12), 0x8634, 0x8656, RegFromA(0x62)} + StoreA(0x06) +
            std::vector<uint16_t>{Halt()});
  r.Start();
  r.Run(4000);
  EXPECT_EQ(r->mul, 0xFFFFFFFFFF01ull);
  const uint8_t want[9] = {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x56, 0x34, 0x12};
  for (int k = 0; k < 9; k++) EXPECT_EQ(r.R(static_cast<uint16_t>(0x6000 + k)), want[k]) << k;
  EXPECT_EQ(r.Gpr(2), 0x123456u);
  // Data RAM offsets $C00-$FFF fold onto $800-$BFF.
  r->ramData = 0xAB;
  r->dpr = 0xC00;
  r.Program({0xEC10, Halt()}, 0x2000);
  r.Start(0, 0x00A000);
  r.Run(4000);
  EXPECT_EQ(r.R(0x6810), 0xAB);
}

TEST(Cx4Core, BusReadThroughRegister2EArrivesAfterFourCycles) {
  Rig r;
  r.rom[0x1234] = 0x9C;  // bus address $00:9234
  // A = 0x9234 built in steps; MAR = A; A = A + reg 0x2E (adds 0, starts the read).
  r.Program({LdA(0x92), 0xDC08, 0x8434, RegFromA(0x13), LdA(0), 0x802E, 0x0000, 0x0000, 0x0000, 0x0000, Halt()});
  r.Start();
  r->budget = 100000;
  for (int k = 0; k < 6; k++) cx4_execute(r.cx);
  EXPECT_EQ(r->a, 0u);
  EXPECT_EQ(r->busWait, 4);
  EXPECT_EQ(cx4_owns_bus(r.cx), 1);
  for (int k = 0; k < 3; k++) {
    cx4_execute(r.cx);
    EXPECT_EQ(r->mdr, 0u) << k;
  }
  cx4_execute(r.cx);
  EXPECT_EQ(r->mdr, 0x9Cu);
  EXPECT_EQ(r->busBusy, 0);

  // A bus write with RAM timing, completed by the wait instruction.
  Rig w;
  w.Program({LdA(0x60), 0xDC08, 0x8420, RegFromA(0x13), 0x6577, RegFromA(0x2F), 0x1C00, Halt()});
  w.Start();
  w.Run(4000);
  EXPECT_EQ(w.R(0x6020), 0x77);

  // A program's bus write lands in battery RAM at $70:0010; a write to ROM is dropped.
  Rig s(0x8000);
  s.Program({LdA(0x70), 0xDC10, 0x8410, RegFromA(0x13), 0x65A5, RegFromA(0x2F), 0x1C00, LdA(0x90), 0xDC08,
             RegFromA(0x13), RegFromA(0x2E), 0x1C00, Halt()});
  s.Start();
  s.Run(4000);
  EXPECT_EQ(s.sram[0x10], 0xA5);
  EXPECT_EQ(s.rom[0x1000], 0x70);  // the program's own first byte, untouched
}

TEST(Cx4DataRom, ClosedFormValues) {
  Rig r;
  const uint32_t *t = r->dataRom;
  EXPECT_EQ(t[0], 0xFFFFFFu);
  EXPECT_EQ(t[1], 0x800000u);
  EXPECT_EQ(t[3], 0x2AAAAAu);
  EXPECT_EQ(t[256], 0u);
  EXPECT_EQ(t[257], 0x100000u);
  EXPECT_EQ(t[260], 0x200000u);
  EXPECT_EQ(t[512], 0u);
  EXPECT_EQ(t[576], t[960]);
  EXPECT_EQ(t[640], 0u);
  EXPECT_EQ(t[768], 0u);
  EXPECT_EQ(t[832], 0x10000u);
  EXPECT_EQ(t[896], 0xFFFFFFu);
  for (int k = 0; k < 1024; k++) EXPECT_LE(t[k], 0xFFFFFFu);
  EXPECT_EQ(cx4_firmware_loaded(r.cx), 1u);
}

TEST(Cx4DataRom, ReadBeforeBuildWarnsOnceAndCountsStatistics) {
  std::vector<uint8_t> rom(0x8000, 0);
  Cx4 *cx = cx4_create(rom.data(), 0x8000, nullptr, 0);
  cx->budget = 100;
  cx->halted = 0;
  cx->cache[0][0] = 0x7403;
  cx->cache[0][1] = 0x7580;
  testing::internal::CaptureStderr();
  cx4_execute(cx);
  cx4_execute(cx);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("[cx4] RDROM executed before the HG51B S169 data ROM was initialized"), 0u);
  EXPECT_EQ(err.find("RDROM", 10), std::string::npos);  // once
  EXPECT_EQ(cx4_rdrom_hits(cx), 2u);
  EXPECT_EQ(cx4_rdrom_distinct(cx), 2u);
  EXPECT_EQ(cx4_rdrom_block_hits(cx, 0), 1u);
  EXPECT_EQ(cx4_rdrom_block_hits(cx, 1), 1u);
  EXPECT_EQ(cx4_rdrom_block_hits(cx, 4), 0u);
  uint32_t lo = 9, hi = 9;
  cx4_rdrom_index_range(cx, &lo, &hi);
  EXPECT_EQ(lo, 3u);
  EXPECT_EQ(hi, 0x180u);
  cx4_destroy(cx);
}

namespace {

// Runs the body in a fresh temporary working directory.
using kvtest::TempCwd;

std::vector<uint8_t> Dump(const Cx4 *cx, size_t size = 3072) {
  std::vector<uint8_t> d(size, 0xEE);
  for (int e = 0; e < 1024; e++)
    for (int b = 0; b < 3; b++) d[3 * e + b] = static_cast<uint8_t>(cx->dataRom[e] >> (8 * b));
  return d;
}

}  // namespace

TEST(Cx4DataRom, CrossCheckSearch) {
  unsetenv("VIZAZUDIDE_CX4_ROM");
  Rig built;
  {
    TempCwd cwd("kv_cx4_");
    Rig r;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cx4_load_firmware(r.cx, nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[cx4] data ROM synthesized from closed forms (no cx4.rom present to cross-check against; none is required)\n");
    EXPECT_EQ(cx4_load_firmware(nullptr, nullptr), 0);
  }
  {
    // A short cx4.rom is reported and skipped; the search goes on to cx4.data.rom.
    TempCwd cwd("kv_cx4_");
    cwd.Write("cx4.rom", std::vector<uint8_t>(3071, 0));
    cwd.Write("cx4.data.rom", Dump(built.cx, 4096));  // long: only the first 3072 bytes count
    Rig r;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cx4_load_firmware(r.cx, nullptr), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[cx4] cx4.rom is 3071 bytes, expected 3072 \xE2\x80\x94 ignoring\n"), std::string::npos) << err;
    EXPECT_NE(err.find("VERIFIED bit-exact against cx4.data.rom (1024/1024)"), std::string::npos) << err;
  }
  {
    // A dump that differs only in entry 832 wins, whole, and says so.
    TempCwd cwd("kv_cx4_");
    std::vector<uint8_t> d = Dump(built.cx);
    d[3 * 832] ^= 1;
    cwd.Write("firmware/cx4.rom", d);
    Rig r;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cx4_load_firmware(r.cx, nullptr), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[cx4] 1 of 1024 synthesized entries differ from firmware/cx4.rom (first at 832:\n"
                       "[cx4] synth=0x010000 file=0x010001)"),
              std::string::npos)
        << err;
    EXPECT_EQ(r->dataRom[832], 0x10001u);
    EXPECT_EQ(r->dataRom[0], 0xFFFFFFu);
  }
  {
    // The ROM path's folder is tried last.
    TempCwd cwd("kv_cx4_");
    cwd.Write("roms/cx4.rom", Dump(built.cx));
    Rig r;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cx4_load_firmware(r.cx, "roms/game.sfc"), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("VERIFIED bit-exact against roms/cx4.rom"), std::string::npos);
  }
}

namespace {

// The dump's environment switch is read once per process: each setting runs in a child.
// Exits 0 when the load printed `want`.
[[noreturn]] void EnvCase(const char *value, const char *want) {
  bool found = false;
  {
    TempCwd cwd("kv_cx4_");
    Rig built;
    cwd.Write("elsewhere/dump.bin", Dump(built.cx));
    cwd.Write("cx4.rom", Dump(built.cx));
    setenv("VIZAZUDIDE_CX4_ROM", value, 1);
    Rig r;
    testing::internal::CaptureStderr();
    cx4_load_firmware(r.cx, nullptr);
    found = testing::internal::GetCapturedStderr().find(want) != std::string::npos;
  }
  std::_Exit(found ? 0 : 1);
}

}  // namespace

TEST(Cx4DataRom, EnvironmentPathFirstEmptySkipped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EnvCase("elsewhere/dump.bin", "VERIFIED bit-exact against elsewhere/dump.bin"), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(EnvCase("", "VERIFIED bit-exact against cx4.rom"), testing::ExitedWithCode(0), "");
}

TEST(Cx4State, RoundTripIsByteIdenticalAndSizesMatch) {
  Rig r(0x8000);
  r.Program({LdA(0x12), 0x8634, RegFromA(0x65), 0x2800 | 5, Halt(), Halt()});
  r.Start();
  r.Run(3000);
  r.W(0x7F57, 0);
  r.W(0x6100, 0x99);
  SaveLoadMemWriter w;
  saveload_mem_writer_init(&w);
  cx4_saveload(r.cx, &w.iface);
  ASSERT_EQ(w.size, static_cast<size_t>(CX4_SAVE_SIZE));
  EXPECT_EQ(cx4_check_saved(w.data, w.size), nullptr);

  Rig q;
  SaveLoadMemReader rd;
  saveload_mem_reader_init(&rd, w.data, w.size);
  cx4_saveload(q.cx, &rd.iface);
  EXPECT_FALSE(rd.failed);
  SaveLoadMemWriter w2;
  saveload_mem_writer_init(&w2);
  cx4_saveload(q.cx, &w2.iface);
  ASSERT_EQ(w2.size, w.size);
  EXPECT_EQ(0, memcmp(w.data, w2.data, w.size));
  EXPECT_EQ(q.Gpr(5), 0x1234u);
  EXPECT_EQ(q->suspendLength, 64);
  EXPECT_EQ(q->stack[0], 4u);
  // Offsets of a few fields in the saved layout.
  const uint8_t *core = w.data + 4096;
  EXPECT_EQ(core[8] | core[9] << 8 | core[10] << 16, 0x1234);  // A
  const uint8_t *io = core + 112;
  EXPECT_EQ(io[1], 1);   // halted
  EXPECT_EQ(io[36], 3);  // ROM wait states
  EXPECT_EQ(io[39], 64); // suspend length
  saveload_mem_writer_free(&w);
  saveload_mem_writer_free(&w2);
  cx4_saveload(nullptr, nullptr);
}

TEST(Cx4State, OutsideValuesAreMaskedOrRefused) {
  std::vector<uint8_t> block(CX4_SAVE_SIZE, 0xFF);
  uint8_t *tail = block.data() + 4096 + 112 + 84 + 32 + 1;
  for (int k = 0; k < 8; k++) tail[k] = 0;  // budget 0
  for (int k = 0; k < 4; k++) tail[8 + k] = 0;
  EXPECT_STREQ(cx4_check_saved(block.data(), block.size()), "Cx4 program page beyond 15 bits");
  EXPECT_STREQ(cx4_check_saved(block.data(), block.size() - 1), "Cx4 block has the wrong length");
  Rig r;
  SaveLoadMemReader rd;
  saveload_mem_reader_init(&rd, block.data(), block.size());
  cx4_saveload(r.cx, &rd.iface);
  EXPECT_EQ(r->programPage, 0x7FFF);
  EXPECT_EQ(r->cachePage, 1);
  EXPECT_EQ(r->romWait, 7);
  EXPECT_EQ(r->a, 0xFFFFFFu);
  EXPECT_EQ(r->mul, 0xFFFFFFFFFFFFull);
  EXPECT_EQ(r->p, 0x7FFF);
  EXPECT_EQ(r->halted, 1);
  // A huge saved budget is held to a bounded credit instead of a sync that never ends.
  for (int k = 0; k < 8; k++) tail[k] = 0xFF;
  tail[7] = 0x7F;
  EXPECT_STREQ(cx4_check_saved(block.data() , block.size()), "Cx4 program page beyond 15 bits");
  block[4096] = 0;
  block[4097] = 0;
  block[4096 + 112 + 41] = 0;
  block[4096 + 112 + 36] = block[4096 + 112 + 37] = 3;
  EXPECT_STREQ(cx4_check_saved(block.data(), block.size()), "Cx4 cycle budget out of range");
  saveload_mem_reader_init(&rd, block.data(), block.size());
  cx4_saveload(r.cx, &rd.iface);
  EXPECT_LE(r->budget, int64_t{1} << 24);
  r.Run(1);  // the chip may run, but the sync ends
  SUCCEED();
}

namespace {

std::vector<uint8_t> Cx4Image() {
  kvtest::LoRomBuilder b(0x20000);
  b.CartType(0xF3).SramSizeByte(0).Reset(0x8000);
  b.Put(0, 0x8000, {0x78, 0x80, 0xFE});  // SEI; BRA *
  b.Put(0, 0xFFBF, {0x10});               // custom chip sub-type: Cx4
  b.Put(0, 0xFFEA, {0x34, 0x12});
  return b.Build();
}


}  // namespace

TEST(Cx4Cart, LoadResetFreeAndVectorOverride) {
  CartMachine m(Cx4Image());
  Cart *cart = m.snes->cart;
  ASSERT_EQ(cart->type, CART_CX4);
  ASSERT_NE(cart->cx4, nullptr);
  EXPECT_EQ(cart->sramSize, 0u);
  EXPECT_EQ(cart->cx4->dataRom[3], 0x2AAAAAu);
  // The chip's window in bank $00 and $80; not in $40.
  cart_write(cart, 0x00, 0x6005, 0x42);
  EXPECT_EQ(cart_read(cart, 0x80, 0x7005), 0x42);
  EXPECT_EQ(cart_read(cart, 0x40, 0x6005), 0);
  // A ROM-to-ROM DMA locks the chip; while it owns the bus vector reads come from it.
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFEA), 0x34);
  cart_write(cart, 0x00, 0x7F6A, 0x0A);
  cart_write(cart, 0x00, 0x7F41, 0x80);
  cart_write(cart, 0x00, 0x7F43, 0x01);
  cart_write(cart, 0x00, 0x7F46, 0x90);
  cart_write(cart, 0x00, 0x7F47, 0x00);
  m.snes->masterClock += 1000;
  EXPECT_EQ(cart_read(cart, 0x00, 0x7F5E) & 0x80, 0x80);
  EXPECT_EQ(cx4_locked(cart->cx4), 1);
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFEA), 0x0A);
  EXPECT_EQ(cart_read(cart, 0x80, 0xFFC1), 0x80);  // $7F41
  cart_reset(cart);
  EXPECT_EQ(cx4_locked(cart->cx4), 0);
  EXPECT_EQ(cart_read(cart, 0x00, 0x6005), 0);
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFEA), 0x34);
  EXPECT_EQ(cart->cx4->dataRom[3], 0x2AAAAAu);  // kept by reset
  // Loading another image destroys the chip (the sanitizer sees any leak).
  ASSERT_TRUE(cart_load(cart, CART_LOROM, Cx4Image().data(), 0x20000, 0));
  EXPECT_EQ(cart->cx4, nullptr);
}

// The cartridge's reset takes the machine's present as the chip's clock reference: the first
// access after it owes only the time since the reset.
TEST(Cx4Cart, ResetRebaselinesTheClock) {
  CartMachine m(Cx4Image());
  Cart *cart = m.snes->cart;
  m.snes->masterClock = 3600 * kMasterHz;  // an hour in
  cart_reset(cart);
  EXPECT_EQ(cart->cx4->lastMaster, m.snes->masterClock);
  EXPECT_EQ(cart->cx4->budget, 0);
  m.snes->masterClock += 1000;
  cart_read(cart, 0x00, 0x7F5E);
  EXPECT_EQ(cart->cx4->lastMaster, m.snes->masterClock);
  EXPECT_LE(cart->cx4->budget, 0);
}

TEST(Cx4Cart, MachineSaveChainRoundTripAndRefusal) {
  CartMachine m(Cx4Image());
  Cart *cart = m.snes->cart;
  cart_write(cart, 0x00, 0x6100, 0x5A);
  cart_write(cart, 0x00, 0x7F57, 0);  // suspended
  m.Save();  // a save clears the register block's emulation byte; the second one is stable
  std::vector<uint8_t> saved = m.Save();

  CartMachine n(Cx4Image());
  ASSERT_TRUE(n.Load(saved));
  EXPECT_EQ(n.Save(), saved);
  EXPECT_EQ(cx4_read(n.snes->cart->cx4, 0x6100), 0x5A);

  // A state whose Cx4 block holds an out-of-range value is refused and changes nothing.
  const size_t cx4At = saved.size() - (SNES_WRAM_SIZE + 4 + 7 + SNES_TIMING_SIZE) - CX4_SAVE_SIZE;
  std::vector<uint8_t> bad = saved;
  ASSERT_EQ(bad[cx4At + 4096 + 112 + 41], 0);  // cache page byte
  bad[cx4At + 4096 + 112 + 41] = 2;
  bad[cx4At + 0x100] = 0xEE;  // a visible change elsewhere in the chip
  testing::internal::CaptureStderr();
  EXPECT_FALSE(n.Load(bad));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Cx4 cache page is not 0 or 1"), std::string::npos);
  EXPECT_EQ(n.Save(), saved);
  // A stream that falls short inside the chip's block fails too.
  std::vector<uint8_t> shortStream(saved.begin(), saved.begin() + static_cast<long>(cx4At + 100));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(n.Load(shortStream));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(n.Save(), saved);
  EXPECT_STREQ(cart_saveload_check(cart, saved.data(), 5), "Cx4 block has the wrong length");
}

TEST(Cx4Stats, RunRingKeepsTheLatestStartsOldestFirst) {
  Rig r;
  r.Program({Halt()});
  for (int k = 0; k < 3; k++) {
    r.Start(static_cast<uint8_t>(0x10 + k), kProgramBase, static_cast<uint16_t>(k));
    r.W(0x7F53, 0);  // halt again before the next start
  }
  EXPECT_EQ(cx4_run_ring_count(r.cx), 3u);
  Cx4RunEntry out[4] = {};
  ASSERT_EQ(cx4_run_ring_copy(r.cx, out, 2), 2u);
  EXPECT_EQ(out[0].sequence, 1u);
  EXPECT_EQ(out[0].startPc, 0x11);
  EXPECT_EQ(out[0].programPage, 1);
  EXPECT_EQ(out[1].sequence, 2u);
  EXPECT_EQ(out[1].programRomBase, kProgramBase);
  EXPECT_EQ(cx4_run_ring_copy(r.cx, nullptr, 2), 0u);
  EXPECT_EQ(cx4_run_ring_copy(nullptr, out, 2), 0u);
  // Reset keeps the ring and the statistics.
  cx4_reset(r.cx);
  EXPECT_EQ(cx4_run_ring_count(r.cx), 3u);
}
