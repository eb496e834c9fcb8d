// Super FX: register window, bus arbitration, clocking, hand-assembled GSU programs, the
// plotter with its pixel caches, and the widescreen replay.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "snes/coproc/superfx.h"

namespace {

// Opcode helpers for hand-assembled programs.
constexpr uint8_t STOP = 0x00, NOP = 0x01, ALT1 = 0x3D, ALT2 = 0x3E, ALT3 = 0x3F;
// The register number is added to the group's base opcode, so n must stay within 0 to 15; 16 would
// spill into the next group, as TO(16) gives 0x20, which is WITH(0).
constexpr uint8_t TO(int n) { return static_cast<uint8_t>(0x10 + n); }
constexpr uint8_t WITH(int n) { return static_cast<uint8_t>(0x20 + n); }
constexpr uint8_t FROM(int n) { return static_cast<uint8_t>(0xB0 + n); }
constexpr uint8_t INC(int n) { return static_cast<uint8_t>(0xD0 + n); }
// The operand goes low byte first: IWT(3, 0x1234) yields F3 34 12.
std::vector<uint8_t> IWT(int n, uint16_t v) { return {static_cast<uint8_t>(0xF0 + n), static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
std::vector<uint8_t> IBT(int n, uint8_t v) { return {static_cast<uint8_t>(0xA0 + n), v}; }
// SM and LM use the same 0xF0 + n opcode as IWT. The ALT2 or ALT1 prefix in front turns the 16-bit
// operand from a constant into a RAM address.
std::vector<uint8_t> SM(uint16_t a, int n) { return {ALT2, static_cast<uint8_t>(0xF0 + n), static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8)}; }
std::vector<uint8_t> LM(int n, uint16_t a) { return {ALT1, static_cast<uint8_t>(0xF0 + n), static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8)}; }

// Joins helper results and bare byte lists in order. A nested list such as {STOP, NOP} becomes a
// two-byte vector, so raw opcodes can sit between the helpers.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class SuperFxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rom.assign(1u << 20, 0);
    // Data from 0x100 up follows a formula so that a fetched byte can be checked; the area below
    // stays zero for programs. ROM offset 0x123 holds the low byte of 0x7F5 + 1, which is 0xF6,
    // and 0x124 holds 0xFD. Both have bit 7 set, which the sign-extending GETBS case relies on.
    for (size_t i = 0x100; i < rom.size(); i++) rom[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    ram.assign(64u << 10, 0);
    // The chip works directly on these two buffers: code put into rom later is executed, and
    // stores show up in ram. The vectors must therefore not be resized while g exists.
    g = superfx_create(rom.data(), static_cast<uint32_t>(rom.size()), ram.data(), static_cast<uint32_t>(ram.size()));
    ASSERT_NE(g, nullptr);
  }
  void TearDown() override { superfx_destroy(g); }

  // The position is a ROM offset, not a GSU address: offset 0 appears at $00:8000 and offset
  // 0x8000 at $01:8000. Nothing checks the bounds.
  void Put(uint32_t at, const std::vector<uint8_t> &code) {
    for (uint8_t b : code) rom[at++] = b;
  }
  // Starts the GSU at PBR:R15 through the host window.
  void Start(uint8_t pbr, uint16_t r15) {
    // The program bank goes first because writing it empties the cache. The high byte of R15 goes
    // last because that write sets the chip running, so the bank and the low byte must already be
    // in place.
    superfx_cpu_write_io(g, 0x3034, pbr);
    superfx_cpu_write_io(g, 0x301E, static_cast<uint8_t>(r15));
    superfx_cpu_write_io(g, 0x301F, static_cast<uint8_t>(r15 >> 8));
  }
  // Runs until STOP; false when the program did not stop.
  bool RunToStop(uint64_t maxClocks = 2000000) {
    // Time advances in slices of 1000 master clocks. On success the stopping time is kept in
    // clock, so a second run in the same test continues forward; a sync to an earlier time would
    // give the chip no credit. With maxClocks of 1000 or less the loop body is not entered and the
    // result is false.
    for (uint64_t t = clock + 1000; t < clock + maxClocks; t += 1000) {
      superfx_sync(g, t);
      if (!(g->sfr & SFX_GO)) {
        clock = t;
        return true;
      }
    }
    return false;
  }
  // Places code (followed by STOP, NOP) at $00:8000 and runs it.
  void Run(const std::vector<uint8_t> &code) {
    std::vector<uint8_t> c = code;
    // The chip fetches one byte ahead, so the byte behind STOP is read as well; the NOP gives that
    // fetch a defined value.
    c.push_back(STOP);
    c.push_back(NOP);
    Put(0, c);
    Start(0, 0x8000);
    // A failed ASSERT leaves only this helper. The calling test carries on with its next
    // statement.
    ASSERT_TRUE(RunToStop());
  }
  // Reads through the host window, where register n occupies two bytes from $3000 + 2n, low byte
  // first; R3 is at $3006 and $3007.
  uint16_t Reg(int n) {
    return static_cast<uint16_t>(superfx_cpu_read_io(g, static_cast<uint16_t>(0x3000 + 2 * n)) |
                                 superfx_cpu_read_io(g, static_cast<uint16_t>(0x3001 + 2 * n)) << 8);
  }
  // Plain little-endian read, which matches the GSU's word layout for even addresses only. At an
  // odd address the GSU keeps the high byte at the address XOR 1, not one above.
  uint16_t RamWord(uint16_t a) { return static_cast<uint16_t>(ram[a] | ram[a + 1] << 8); }

  std::vector<uint8_t> rom, ram;
  SuperFx *g = nullptr;
  // Master clock time at which the last run stopped. Tests that call superfx_reset may set it back
  // to 0, since reset also returns the chip's time reference to 0.
  uint64_t clock = 0;
};

TEST_F(SuperFxTest, HostWindowAndPowerOn) {
  EXPECT_EQ(superfx_cpu_read_io(g, 0x303B), 4) << "VCR";
  EXPECT_EQ(g->pipeline, NOP);
  EXPECT_EQ(g->pixel[0].key, 0xFFFF);
  superfx_cpu_write_io(g, 0x3006, 0x34);
  superfx_cpu_write_io(g, 0x3007, 0x12);
  EXPECT_EQ(Reg(3), 0x1234);
  EXPECT_TRUE(g->r[3].written);
  // Writing all ones shows which bits a register keeps: bits 7 and 5 here, the low six for the
  // screen mode and the low seven for the program bank.
  superfx_cpu_write_io(g, 0x3037, 0xFF);
  EXPECT_EQ(g->cfgr, 0xA0);
  EXPECT_EQ(superfx_cpu_read_io(g, 0x3037), 0) << "CFGR reads 0";
  superfx_cpu_write_io(g, 0x303A, 0xFF);
  EXPECT_EQ(g->screenMode, 0x3F);
  superfx_cpu_write_io(g, 0x3034, 0xFF);
  EXPECT_EQ(superfx_cpu_read_io(g, 0x3034), 0x7F);
  superfx_cpu_write_io(g, 0x3036, 0x12);
  EXPECT_EQ(superfx_cpu_read_io(g, 0x3036), 0) << "ROMBR is read-only";
  EXPECT_EQ(superfx_cpu_read_io(g, 0x3400 + 0x3B), 4) << "the window repeats every $400";
  // This address lies between the registers and the cache window at $3100, and reads as 0.
  EXPECT_EQ(superfx_cpu_read_io(g, 0x3050), 0);

  // Cache bytes: only the write of a line's last byte marks it valid.
  superfx_cpu_write_io(g, 0x3100, 0xAB);
  EXPECT_FALSE(g->lineValid[0]);
  superfx_cpu_write_io(g, 0x310F, 0xCD);
  EXPECT_TRUE(g->lineValid[0]);
  EXPECT_EQ(superfx_cpu_read_io(g, 0x3100), 0xAB);

  // Null record is harmless where the cartridge may call with one.
  superfx_sync(nullptr, 100);
  superfx_destroy(nullptr);
  EXPECT_EQ(superfx_cpu_read_io(nullptr, 0x3030), 0);
  // The last argument is what the bus already holds. Without a chip, a ROM read hands that value
  // back, while a register read gives 0.
  EXPECT_EQ(superfx_cpu_read_rom(nullptr, 0, 0x11), 0x11);
}

// A stopped chip keeps no credit, however long it sat: once started it runs only the time
// that passes from then on.
TEST_F(SuperFxTest, SyncCreditAndBackwardsClock) {
  superfx_sync(g, 11);
  EXPECT_EQ(g->credit, 0) << "idle: the credit is dropped";
  // At 21,477,272 master clocks per second an hour is about 77 billion clocks, more than 32 bits
  // can hold, hence the 64-bit constant.
  const uint64_t hour = 3600ull * 21477272;
  superfx_sync(g, hour);
  EXPECT_EQ(g->credit, 0) << "idle for an hour";
  EXPECT_EQ(g->lastMasterClock, hour);
  Put(0, {NOP, NOP, NOP, NOP});
  Start(0, 0x8000);
  // The hour spent idle adds nothing: only the 12 new clocks count, and at 6 clocks for a NOP
  // fetched from ROM they pay for two steps.
  superfx_sync(g, hour + 12);
  EXPECT_EQ(g->r[15].value, 0x8002) << "credit 12 runs two steps";
  EXPECT_EQ(g->credit, 0);
  // Going back 3 clocks must not be treated as an unsigned difference, which would wrap to an
  // enormous credit. The next sync then counts from hour + 9, giving 4.
  superfx_sync(g, hour + 9);
  EXPECT_EQ(g->credit, 0);
  EXPECT_EQ(g->lastMasterClock, hour + 9) << "a clock behind only becomes the new reference";
  superfx_sync(g, hour + 13);
  EXPECT_EQ(g->credit, 4) << "below 6: nothing runs";
  // Rebasing replaces the reference and also discards the 4 clocks still in credit.
  superfx_rebase_clock(g, 50);
  EXPECT_EQ(g->lastMasterClock, 50u);
  EXPECT_EQ(g->credit, 0);
}

TEST_F(SuperFxTest, StepCostsFollowTheMemoryAndCacheCosts) {
  Put(0, Cat({IBT(0, 1), {STOP, NOP}}));
  Start(0, 0x8000);
  // Step 1: NOP from the pipeline, fetch $8000 (6). Step 2: IBT, fetch $8001 and the
  // operand's refill (12). Credit 23 leaves 5 after both.
  superfx_sync(g, 23);
  EXPECT_EQ(g->credit, 5);
  EXPECT_EQ(g->r[15].value, 0x8003);
  EXPECT_EQ(Reg(0), 1);
  EXPECT_TRUE(g->sfr & SFX_GO);
  // The 5 left over plus 6 new clocks make 11. STOP's fetch takes 6, and the remaining 5 stay in
  // credit after this sync.
  superfx_sync(g, 29);
  EXPECT_FALSE(g->sfr & SFX_GO) << "STOP took one more fetch";
  EXPECT_EQ(g->credit, 5);

  // With CLSR set a fetch costs 5.
  superfx_reset(g);
  superfx_cpu_write_io(g, 0x3039, 1);
  Start(0, 0x8000);
  // The first step costs 5 and IBT costs 10, so 15 of the 20 clocks are used. The last 5 would
  // cover a fetch at this speed, yet nothing runs because a step starts only with a credit of at
  // least 6. The count starts from 0 although the previous sync was at 29, because reset cleared
  // the reference.
  superfx_sync(g, 15 + 5);
  EXPECT_EQ(g->credit, 5);
  EXPECT_EQ(Reg(0), 1);

  // A host write of R14 holds the ROM buffer busy for one memory cost.
  superfx_reset(g);
  // R14 becomes $8123, which is ROM offset 0x0123 in bank 0. The fetch completes even though the
  // GSU has not been started.
  superfx_cpu_write_io(g, 0x301C, 0x23);
  superfx_cpu_write_io(g, 0x301D, 0x81);
  EXPECT_TRUE(superfx_cpu_read_io(g, 0x3030) & SFX_R);
  superfx_sync(g, 6);  // one idle step
  EXPECT_FALSE(superfx_cpu_read_io(g, 0x3030) & SFX_R);
  EXPECT_EQ(g->romByte, rom[0x0123]);
}

TEST_F(SuperFxTest, BusArbitrationWhileRunning) {
  superfx_cpu_write_io(g, 0x303A, 0x18);  // ROM and RAM to the GSU
  ram[0x10] = 0x99;
  EXPECT_EQ(superfx_cpu_read_rom(g, 0x7FEA, 0), rom[0x7FEA]) << "idle: plain ROM";
  EXPECT_EQ(superfx_cpu_read_ram(g, 0x10, 0), 0x99);
  // The displacement counts from the byte after the operand: $8002 - 2 is $8000, the branch
  // itself.
  Put(0, {0x05, 0xFE, NOP});  // BRA * (with its delay slot): runs forever
  Start(0, 0x8000);
  superfx_sync(g, 1000);
  ASSERT_TRUE(g->sfr & SFX_GO);
  // While the GSU holds the ROM, the host gets fixed bytes picked by the low address bits. These
  // two offsets are $00:FFEA and $00:FFEE, the native NMI and IRQ vectors; with 0x01 at the odd
  // addresses the CPU sees $0108 and $010C.
  EXPECT_EQ(superfx_cpu_read_rom(g, 0x7FEA, 0), 0x08);
  EXPECT_EQ(superfx_cpu_read_rom(g, 0x7FEE, 0), 0x0C);
  EXPECT_EQ(superfx_cpu_read_rom(g, 0x12345, 0), 0x01);
  EXPECT_EQ(superfx_cpu_read_ram(g, 0x10, 0x5A), 0x5A) << "RAM held by the GSU reads open bus";
  superfx_cpu_write_ram(g, 0x11, 0x77);
  EXPECT_EQ(ram[0x11], 0x77) << "host writes always land";
  // The program is still running, but with the ROM grant withdrawn the host reads real data again.
  // Blocking needs both GO and the grant.
  superfx_cpu_write_io(g, 0x303A, 0x00);
  EXPECT_EQ(superfx_cpu_read_rom(g, 0x7FEA, 0), rom[0x7FEA]);

  // The host clearing GO stops it, zeroes CBR and empties the cache.
  g->cbr = 0x8000;
  g->lineValid[3] = 1;
  superfx_cpu_write_io(g, 0x3030, 0x00);
  EXPECT_FALSE(g->sfr & SFX_GO);
  EXPECT_EQ(g->cbr, 0);
  EXPECT_FALSE(g->lineValid[3]);
}

TEST_F(SuperFxTest, StopRaisesIrqUntilSfrHighIsRead) {
  Run({NOP});
  EXPECT_EQ(g->pipeline, NOP) << "STOP leaves a NOP in the pipeline";
  // This read has a side effect: fetching the high byte of SFR acknowledges the interrupt, which
  // is why the line is already low below and a second read shows bit 7 clear.
  EXPECT_EQ(superfx_cpu_read_io(g, 0x3031) & 0x80, 0x80);
  EXPECT_EQ(g->irqLine, 0);
  EXPECT_EQ(superfx_cpu_read_io(g, 0x3031) & 0x80, 0);
  // CFGR bit 7 masks it.
  superfx_cpu_write_io(g, 0x3037, 0x80);
  Start(0, 0x8000);
  ASSERT_TRUE(RunToStop());
  EXPECT_EQ(superfx_cpu_read_io(g, 0x3031) & 0x80, 0);
}

// One row of the instruction table. The code runs on a freshly reset chip, then one register and
// the masked flags are compared. A row relies on registers it does not load being 0, as DEC wraps
// does when it takes R3 from 0 to 0xFFFF.
struct AluCase {
  const char *what;
  std::vector<uint8_t> code;
  int reg;
  // The GETB rows carry 0 here, because their results depend on the ROM pattern and are filled in
  // by the loop.
  uint16_t value;
  uint16_t flagMask;  // SFX_Z | SFX_CY | SFX_S | SFX_OV bits checked
  // Must be a subset of flagMask, since it is compared with the already masked register. A mask of
  // 0 leaves the flags unchecked.
  uint16_t flags;
};

TEST_F(SuperFxTest, InstructionTable) {
  // After a subtraction CY means that no borrow occurred. 1 - 2 gives 0xFFFF with CY clear, and a
  // following SBC takes one more: 0xFFFF - 2 - 1 = 0xFFFC with CY set.
  const uint16_t ZCSO = SFX_Z | SFX_CY | SFX_S | SFX_OV;
  // Some rows need working out. MULT takes signed low bytes, so 0xFE * 3 is -6 or 0xFFFA, while
  // UMULT gives 254 * 3 = 0x02FA. LMULT of -1 and 3 is 0xFFFFFFFD: the high word goes to the
  // destination, the low word to R4, and CY is bit 15 of the product. When R4 is itself the
  // destination the high word wins, so 0x1234 * 0x0100 = 0x00123400 leaves 0x0012. LINK #4 at
  // $8000 sees R15 as $8001 and stores $8005. DIV2 differs from ASR only in turning -1 into 0,
  // which also shows whether ALT1 outlived the branch.
  const std::vector<AluCase> cases = {
      {"FROM R3, TO R5, ADD R4", Cat({IWT(3, 0x1234), IWT(4, 0x0101), {FROM(3), TO(5), 0x54}}), 5, 0x1335, ZCSO, 0},
      {"prefixes end after ADD: R0 = R0 + R4", Cat({IWT(3, 0x1234), IWT(4, 0x0101), {FROM(3), TO(5), 0x54, 0x54}}), 0, 0x0101, 0, 0},
      {"WITH R3 then $15 is MOVE", Cat({IWT(3, 0xBEEF), {WITH(3), 0x15}}), 5, 0xBEEF, 0, 0},
      {"MOVES sets OV from bit 7", Cat({IWT(3, 0x0080), {WITH(2), 0xB3}}), 2, 0x0080, SFX_OV | SFX_S | SFX_Z, SFX_OV},
      {"ADD overflow", Cat({IWT(0, 0x7FFF), {0x3E, 0x51}}), 0, 0x8000, ZCSO, SFX_S | SFX_OV},
      {"ADD carry out", Cat({IWT(0, 0xFFFF), IWT(1, 0x0001), {0x51}}), 0, 0x0000, ZCSO, SFX_Z | SFX_CY},
      {"ADC adds the carry", Cat({IWT(0, 0xFFFF), IWT(1, 0x0001), {0x51, ALT1, 0x51}}), 0, 0x0002, ZCSO, 0},
      {"SUB borrow", Cat({IWT(0, 0x0001), IWT(1, 0x0002), {0x61}}), 0, 0xFFFF, ZCSO, SFX_S},
      {"SUB #n", Cat({IWT(0, 0x0010), {ALT2, 0x63}}), 0, 0x000D, ZCSO, SFX_CY},
      {"SBC subtracts the missing carry", Cat({IWT(0, 0x0001), IWT(1, 0x0002), {0x61, ALT1, 0x61}}), 0, 0xFFFC, ZCSO, SFX_S | SFX_CY},
      {"CMP sets flags, stores nothing", Cat({IWT(0, 5), IWT(1, 5), {ALT3, 0x61}}), 0, 5, ZCSO, SFX_Z | SFX_CY},
      {"DIV2 of $FFFF is 0", Cat({IWT(0, 0xFFFF), {ALT1, 0x96}}), 0, 0x0000, SFX_Z | SFX_CY, SFX_Z | SFX_CY},
      {"ASR of $FFFF is $FFFF", Cat({IWT(0, 0xFFFF), {0x96}}), 0, 0xFFFF, SFX_S | SFX_CY, SFX_S | SFX_CY},
      {"DIV2 of -3 is -2", Cat({IWT(0, 0xFFFD), {ALT1, 0x96}}), 0, 0xFFFE, SFX_CY, SFX_CY},
      {"MERGE flags", Cat({IWT(7, 0x8000), IWT(8, 0x0000), {0x70}}), 0, 0x8000, ZCSO, ZCSO},
      {"MERGE bytes", Cat({IWT(7, 0x1234), IWT(8, 0x5678), {0x70}}), 0, 0x1256, 0, 0},
      {"LSR", Cat({IWT(0, 0x8001), {0x03}}), 0, 0x4000, ZCSO, SFX_CY},
      {"ROL through carry", Cat({IWT(0, 0xFFFF), IWT(1, 1), {0x51}, IWT(0, 0x8000), {0x04}}), 0, 0x0001, SFX_CY, SFX_CY},
      {"ROR", Cat({IWT(0, 0x0001), {0x97}}), 0, 0x0000, SFX_Z | SFX_CY, SFX_Z | SFX_CY},
      {"SWAP", Cat({IWT(0, 0x1234), {0x4D}}), 0, 0x3412, 0, 0},
      {"NOT", Cat({IWT(0, 0x00FF), {0x4F}}), 0, 0xFF00, SFX_S | SFX_Z, SFX_S},
      {"SEX", Cat({IWT(0, 0x1280), {0x95}}), 0, 0xFF80, SFX_S | SFX_Z, SFX_S},
      {"SEX Z from the low byte", Cat({IWT(0, 0x1200), {0x95}}), 0, 0x0000, SFX_Z, SFX_Z},
      {"LOB", Cat({IWT(0, 0x1280), {0x9E}}), 0, 0x0080, SFX_S | SFX_Z, SFX_S},
      {"HIB", Cat({IWT(0, 0x8012), {0xC0}}), 0, 0x0080, SFX_S | SFX_Z, SFX_S},
      {"AND #n", Cat({IWT(0, 0x00FF), {ALT2, 0x76}}), 0, 0x0006, 0, 0},
      {"BIC Rn", Cat({IWT(0, 0x00FF), IWT(1, 0x000F), {ALT1, 0x71}}), 0, 0x00F0, 0, 0},
      {"OR #n", Cat({IWT(0, 0x1000), {ALT2, 0xC5}}), 0, 0x1005, 0, 0},
      {"XOR #n", Cat({IWT(0, 0x000F), {ALT3, 0xC5}}), 0, 0x000A, 0, 0},
      {"MULT signed", Cat({IWT(0, 0x00FE), IWT(1, 3), {0x81}}), 0, 0xFFFA, SFX_S, SFX_S},
      {"UMULT", Cat({IWT(0, 0x00FE), IWT(1, 3), {ALT1, 0x81}}), 0, 0x02FA, SFX_S, 0},
      {"MULT #n", Cat({IWT(0, 0x0005), {ALT2, 0x83}}), 0, 15, 0, 0},
      {"FMULT", Cat({IWT(0, 0x4000), IWT(6, 0x4000), {0x9F}}), 0, 0x1000, SFX_CY, 0},
      {"LMULT high", Cat({IWT(0, 0xFFFF), IWT(6, 3), {ALT1, 0x9F}}), 0, 0xFFFF, SFX_CY | SFX_S, SFX_CY | SFX_S},
      {"LMULT low into R4", Cat({IWT(0, 0xFFFF), IWT(6, 3), {ALT1, 0x9F}}), 4, 0xFFFD, 0, 0},
      {"LMULT into R4 keeps the high word", Cat({IWT(0, 0x1234), IWT(6, 0x0100), {TO(4), ALT1, 0x9F}}), 4, 0x0012, SFX_S | SFX_Z, 0},
      {"INC wraps", Cat({IWT(3, 0xFFFF), {INC(3)}}), 3, 0, SFX_Z, SFX_Z},
      {"DEC wraps", Cat({{0xE3}}), 3, 0xFFFF, SFX_S, SFX_S},
      {"IBT sign-extends", Cat({IBT(1, 0x80)}), 1, 0xFF80, 0, 0},
      {"LINK #4", Cat({{0x94}}), 11, 0x8005, 0, 0},
      {"ALT1 survives a branch", Cat({IWT(0, 0xFFFF), {ALT1, 0x09, 0x00, 0x96}}), 0, 0x0000, 0, 0},
      {"GETB from the ROM buffer", Cat({IWT(14, 0x8123), {TO(3), 0xEF}}), 3, 0, 0, 0},
      {"GETBH", Cat({IWT(14, 0x8123), IWT(3, 0x0055), {WITH(3), ALT1, 0xEF}}), 3, 0, 0, 0},
      {"GETBL", Cat({IWT(14, 0x8123), IWT(3, 0x5500), {WITH(3), ALT2, 0xEF}}), 3, 0, 0, 0},
      {"GETBS", Cat({IWT(14, 0x8124), {TO(3), ALT3, 0xEF}}), 3, 0, 0, 0},
  };
  const uint8_t b123 = rom[0x0123], b124 = rom[0x0124];
  for (const AluCase &c : cases) {
    superfx_reset(g);
    clock = 0;
    Run(c.code);
    // The ROM rows get their result from the pattern: b123 is 0xF6, so GETBH gives 0xF655 and
    // GETBL 0x55F6. b124 is 0xFD, which GETBS extends to 0xFFFD.
    uint16_t want = c.value;
    const std::string name = c.what;
    if (name == "GETB from the ROM buffer") want = b123;
    if (name == "GETBH") want = static_cast<uint16_t>(b123 << 8 | 0x55);
    if (name == "GETBL") want = static_cast<uint16_t>(0x5500 | b123);
    if (name == "GETBS") want = static_cast<uint16_t>(static_cast<int8_t>(b124));
    EXPECT_EQ(Reg(c.reg), want) << c.what;
    EXPECT_EQ(g->sfr & c.flagMask, c.flags) << c.what;
    // Source and destination selection must be back at R0; a FROM or TO left in force would
    // redirect the next instruction.
    EXPECT_EQ(g->sreg, 0) << c.what;
    EXPECT_EQ(g->dreg, 0) << c.what;
  }
}

TEST_F(SuperFxTest, BranchesJumpsAndDelaySlots) {
  struct Case {
    const char *what;
    std::vector<uint8_t> code;
    // The counters tell where execution went: in the jump cases r0 counts the delay slot, r1 the
    // code after it that a jump skips, and r2 the landing place. In the first case the branch
    // target is $8002 + 2 = $8004, so INC(0) and INC(2) run and INC(1) does not. In the counting
    // loop INC(1) is the delay slot, so it also runs five times, the last time as LOOP falls
    // through.
    uint16_t r0, r1, r2;
  } cases[] = {
      {"taken BRA: delay slot runs, next skipped", {0x05, 0x02, INC(0), INC(1), INC(2)}, 1, 0, 1},
      {"BEQ not taken runs straight on", {0x09, 0x02, INC(0), INC(1), INC(2)}, 1, 1, 1},
      {"IBT R15 jumps after one delay instruction", Cat({IBT(15, 0x40), {INC(0), INC(1), STOP, NOP}}), 1, 0, 1},
      {"JMP R8", Cat({IWT(8, 0x8040), {0x98, INC(0), INC(1), STOP, NOP}}), 1, 0, 1},
      {"LOOP with R12 = 1 falls through", Cat({IWT(12, 1), IWT(13, 0x8040), {0x3C, INC(0), INC(1)}}), 1, 1, 0},
      {"LOOP counts down", Cat({IWT(12, 5), IWT(13, 0x8006), {INC(0), 0x3C, INC(1)}}), 5, 5, 0},
      {"LOOP with R12 = 0 jumps to R13", Cat({IWT(12, 0), IWT(13, 0x8040), {0x3C, NOP, INC(1), STOP, NOP}}), 0, 0, 1},
  };
  for (const Case &c : cases) {
    superfx_reset(g);
    clock = 0;
    // This is the landing code for jumps to $8040. The case programs are shorter than 0x40 bytes,
    // so placing them at offset 0 leaves it intact. IBT can only load $0040 into R15, and that
    // address reaches the same ROM bytes.
    Put(0x40, {INC(2), STOP, NOP});
    Run(c.code);
    EXPECT_EQ(Reg(0), c.r0) << c.what;
    EXPECT_EQ(Reg(1), c.r1) << c.what;
    EXPECT_EQ(Reg(2), c.r2) << c.what;
  }
  // LOOP result flags.
  superfx_reset(g);
  // LOOP decrements before it tests, so 0 becomes 0xFFFF and the jump is taken. The program ends
  // through the STOP still present at $8040 from the cases above.
  Run(Cat({IWT(12, 0), IWT(13, 0x8040), {0x3C, NOP}}));
  EXPECT_EQ(Reg(12), 0xFFFF);
  superfx_reset(g);
  Run(Cat({IWT(12, 1), {0x3C}}));
  EXPECT_EQ(Reg(12), 0);
  EXPECT_TRUE(g->sfr & SFX_Z);
}

TEST_F(SuperFxTest, NotTakenBranchPipeline) {
  // BEQ at $8000, not taken: the pipeline holds $8002's byte and R15 = $8003.
  Put(0, {0x09, 0x05, 0xD7, 0xD8});
  Start(0, 0x8000);
  // The extra 5 clocks are too few for another step, so the byte 0xD7 is caught in the pipeline
  // before it executes.
  superfx_sync(g, 6 + 12 + 5);  // NOP, then BEQ with its operand
  EXPECT_EQ(g->r[15].value, 0x8003);
  EXPECT_EQ(g->pipeline, 0xD7);
}

TEST_F(SuperFxTest, RamLoadsAndStores) {
  // The order matters. SMS and LMS encode the address divided by two, so 0x20 means $0040. SBK
  // writes to the address used by the latest RAM access, which is the LMS just before it; R8
  // therefore keeps the old 0x0020 while memory ends up with 0x7777.
  Run(Cat({
      IWT(1, 0x1235), IWT(0, 0xAABB), {0x31},         // STW (R1): odd address
      IWT(2, 0x2000), IWT(3, 0x00C3), {FROM(3), ALT1, 0x32},  // STB (R2)
      SM(0x3000, 0),                                  // SM ($3000), R0
      IBT(4, 0x20), {ALT2, 0xA4, 0x20},               // SMS ($40), R4
      LM(5, 0x3000),                                  // LM R5, ($3000)
      {TO(6), 0x41},                                  // LDW (R1)
      {TO(7), ALT1, 0x42},                            // LDB (R2)
      {ALT1, 0xA8, 0x20},                             // LMS R8, ($40)
      IWT(9, 0x7777), {FROM(9), 0x90},                // SBK: back to the last address ($40)
  }));
  EXPECT_EQ(ram[0x1235], 0xBB) << "low byte at the address";
  EXPECT_EQ(ram[0x1234], 0xAA) << "high byte at address XOR 1";
  EXPECT_EQ(ram[0x2000], 0xC3);
  EXPECT_EQ(ram[0x2001], 0x00);
  EXPECT_EQ(RamWord(0x3000), 0xAABB);
  EXPECT_EQ(Reg(5), 0xAABB);
  EXPECT_EQ(Reg(6), 0xAABB) << "word load uses address XOR 1 for the high byte";
  EXPECT_EQ(Reg(7), 0x00C3);
  EXPECT_EQ(Reg(8), 0x0020);
  EXPECT_EQ(RamWord(0x0040), 0x7777);
}

TEST_F(SuperFxTest, RamAndRomBanks) {
  // The old chip has to go before ram is reassigned, because growing the vector moves the storage
  // it points to.
  superfx_destroy(g);
  ram.assign(128u << 10, 0);
  g = superfx_create(rom.data(), static_cast<uint32_t>(rom.size()), ram.data(), static_cast<uint32_t>(ram.size()));
  // RAMB and ROMB take the bank from R0, here the default source. ROMB comes before the load of
  // R14 because writing R14 starts the buffer fetch.
  Run(Cat({IBT(0, 1), {ALT2, 0xDF},          // RAMB: bank $71
           IWT(1, 0xBEEF), SM(0x0010, 1),    // lands at $71:0010
           IWT(0, 0x41), {ALT3, 0xDF},       // ROMB: bank $41
           IWT(14, 0x0123), {TO(3), 0xEF},   // GETB from $41:0123
           {TO(4), ALT1, 0x41}}));           // LDB (R1)... R1 = $BEEF in bank $71
  EXPECT_EQ(superfx_cpu_read_io(g, 0x303C), 1);
  EXPECT_EQ(superfx_cpu_read_io(g, 0x3036), 0x41);
  EXPECT_EQ(ram[0x10010], 0xEF);
  EXPECT_EQ(ram[0x10011], 0xBE);
  EXPECT_EQ(ram[0x0010], 0);
  EXPECT_EQ(Reg(3), rom[0x10123]);
  EXPECT_EQ(superfx_cpu_read_ram(g, 0x10011, 0), 0xBE) << "the host sees bank $71 at RAM offset $10000";
  EXPECT_EQ(superfx_mem_read(g, 0x710011), 0xBE);
  // Banks from $40 map ROM linearly in 64 KiB steps, so $40:0123 is offset 0x123 and $41:0123 is
  // 0x10123.
  EXPECT_EQ(superfx_mem_read(g, 0x400123), rom[0x123]);
  EXPECT_EQ(superfx_mem_read(g, 0x018000), rom[0x8000]) << "banks $00-$3F as 32 KiB LoROM banks";
  EXPECT_EQ(superfx_mem_read(g, 0x600000), 0);
}

TEST_F(SuperFxTest, CacheAndLongJump) {
  // CACHE at $8000: CBR = $8000; the rest runs from the cache.
  Put(0x8000, Cat({IBT(0, 0x42), {STOP, NOP}}));  // $01:8000
  // LJMP takes the new bank from R9 and the new address from the selected source, R2, which gives
  // $01:8000. The STOP appended by Run is not reached; the program ends with the one in bank 1.
  Run(Cat({{0x02}, IBT(1, 1), IWT(2, 0x8000), IWT(9, 1), {FROM(2), ALT1, 0x99, NOP}}));
  EXPECT_EQ(superfx_cpu_read_io(g, 0x303E), 0x00);
  EXPECT_EQ(g->pbr, 1) << "LJMP R9 set the program bank";
  EXPECT_EQ(Reg(0), 0x42);
  EXPECT_EQ(g->cbr, 0x8000) << "LJMP takes CBR from the target";
  EXPECT_EQ(superfx_cpu_read_io(g, 0x303F), 0x80);
  EXPECT_TRUE(g->lineValid[0]);
  // CBR is $8000 before and after the jump, so it cannot show that the cache was refilled. This
  // byte can: 0x02, the CACHE opcode at $00:8000, would mean the old bank's line had survived.
  EXPECT_EQ(superfx_cpu_read_io(g, 0x3100), 0xA0) << "cache byte 0 = the IBT of $01:8000";

  // A program loaded into the cache by the host runs without ROM.
  superfx_reset(g);
  const std::vector<uint8_t> prog = Cat({IBT(0, 0x33), {STOP, NOP}});
  superfx_cpu_write_io(g, 0x3034, 0);  // (a PBR write empties the cache: first)
  // The four program bytes are padded to a full line, because the line becomes valid with the
  // write to $310F.
  for (int i = 0; i < 16; i++) superfx_cpu_write_io(g, static_cast<uint16_t>(0x3100 + i), i < int(prog.size()) ? prog[i] : NOP);
  superfx_cpu_write_io(g, 0x301E, 0x00);  // CBR 0: addresses $0000-$01FF are the cache
  superfx_cpu_write_io(g, 0x301F, 0x00);
  // Overwriting after the start is early enough, since no instruction runs until the next sync.
  rom[0] = 0xFF;  // nothing comes from ROM
  ASSERT_TRUE(RunToStop());
  EXPECT_EQ(Reg(0), 0x33);
}

// ---------------------------------------------------------------------------------------
// Plotting

TEST_F(SuperFxTest, PixelAddress) {
  struct Case {
    const char *what;
    uint8_t mode, por, x, y;
    uint32_t address;
  } cases[] = {
      {"4 bpp, height 128: (9, 10) is character 17, row 2", 0x01, 0, 9, 10, 0x700000 + 17 * 32 + 4},
      {"2 bpp, height 160", 0x04, 0, 16, 8, 0x700000 + (2 * 20 + 1) * 16},
      {"8 bpp, height 192", 0x23, 0, 8, 0, 0x700000 + 24 * 64},
      {"OBJ layout by height code 3", 0x25, 0, 128, 0, 0x700000 + 256 * 32},
      {"OBJ layout by POR bit 4", 0x01, 0x10, 0, 128, 0x700000 + 512 * 32},
  };
  for (const Case &c : cases) {
    g->screenMode = c.mode;
    g->por = c.por;
    EXPECT_EQ(superfx_pixel_address(g, c.x, c.y), c.address) << c.what;
  }
  g->screenMode = 0;
  g->por = 0;
  // The screen base counts in units of 1 KiB.
  g->screenBase = 3;
  EXPECT_EQ(superfx_pixel_address(g, 0, 0), 0x700000u + 3 * 1024);
}

TEST_F(SuperFxTest, PlotAndRpixThroughThePixelCaches) {
  superfx_cpu_write_io(g, 0x303A, 0x01);  // 4 bpp, height 128
  ram[548] = 0xA1;                        // old bits outside the plotted pixel survive the merge
  // Offset 548 is 17 * 32 + 4, the address computed for (9, 10) above, and x = 9 selects bit 6.
  // RPIX writes the cached pixels out before it reads, so the plotted bits are in RAM when the
  // program ends. R1 is reloaded because PLOT moved it to 10.
  Run(Cat({IBT(0, 3), {0x4E}, IBT(1, 9), IBT(2, 10), {0x4C},  // COLOR 3; PLOT (9, 10)
           {TO(4), ALT1, 0x4C},                                 // RPIX (10, 10) into R4
           IBT(1, 9), {TO(5), ALT1, 0x4C}}));                   // RPIX (9, 10) into R5
  EXPECT_EQ(ram[548], 0xE1) << "bit 6 of plane 0, merged with the old byte";
  EXPECT_EQ(ram[549], 0x40) << "plane 1";
  EXPECT_EQ(ram[564], 0x00);
  EXPECT_EQ(ram[565], 0x00);
  EXPECT_EQ(Reg(4), 0x0001) << "pixel (10, 10) after PLOT advanced R1: only the old bit 5 of plane 0";
  EXPECT_EQ(Reg(5), 3);
}

TEST_F(SuperFxTest, FullRowGoesToSecondaryAndWritesWithoutMerge) {
  superfx_cpu_write_io(g, 0x303A, 0x00);  // 2 bpp, height 128
  // Old contents of all ones make a merge visible: plane 1 would stay 0xFF if the old bytes were
  // kept.
  for (int i = 0; i < 32; i++) ram[i] = 0xFF;
  std::vector<uint8_t> code = Cat({IBT(0, 1), {0x4E}, IBT(1, 0), IBT(2, 0)});
  for (int i = 0; i < 8; i++) code.push_back(0x4C);
  code.push_back(STOP);
  code.push_back(NOP);
  Put(0, code);
  Start(0, 0x8000);
  ASSERT_TRUE(RunToStop());
  EXPECT_EQ(g->pixel[0].mask, 0) << "the eighth plot moved the row on";
  EXPECT_EQ(g->pixel[1].mask, 0xFF);
  // STOP does not flush the pixel caches, so the finished row is still waiting in the secondary
  // one.
  EXPECT_EQ(ram[0], 0xFF) << "not written yet";
  EXPECT_EQ(ram[1], 0xFF);
  // A plot on another row displaces it: written whole, no merge with the old 0xFF plane 1.
  std::vector<uint8_t> more = Cat({IBT(2, 1), {0x4C, STOP, NOP}});
  // There is no reset in between, so the caches and registers carry over. R1 is 8 after eight
  // plots, and the new pixel at (8, 1) pushes the waiting row out to RAM.
  Put(0, more);
  Start(0, 0x8000);
  ASSERT_TRUE(RunToStop());
  EXPECT_EQ(ram[0], 0xFF) << "plane 0 of row 0: all eight pixels colour 1";
  EXPECT_EQ(ram[1], 0x00) << "plane 1 replaced whole";
}

TEST_F(SuperFxTest, ColourRules) {
  struct Case {
    const char *what;
    uint8_t por, colrBefore, v, colrAfter;
  } cases[] = {
      {"plain", 0x00, 0x12, 0xA5, 0xA5},
      {"POR bit 2: high nibble", 0x04, 0x12, 0xA5, 0x1A},
      {"POR bit 3: freeze high nibble", 0x08, 0x12, 0xA5, 0x15},
  };
  for (const Case &c : cases) {
    superfx_reset(g);
    // COLOR sets the starting value before CMODE writes POR, since the POR bits would change how
    // it is stored. From 0x12 and 0xA5, bit 2 copies the high nibble A into the low half to give
    // 0x1A, and bit 3 keeps the 1 and takes the 5 to give 0x15.
    Run(Cat({IBT(0, c.colrBefore), {0x4E}, IBT(0, c.por), {ALT1, 0x4E}, IWT(3, c.v), {FROM(3), 0x4E}}));
    EXPECT_EQ(g->por, c.por) << c.what;
    EXPECT_EQ(g->colr, c.colrAfter) << c.what;
  }
  // GETC takes the ROM buffer byte.
  superfx_reset(g);
  Run(Cat({IWT(14, 0x8123), {0xDF}}));
  EXPECT_EQ(g->colr, rom[0x123]);

  // Dither and transparency on a 4 bpp screen.
  struct Plot {
    const char *what;
    uint8_t por, colr, x, y;
    bool plotted;
    // Compared only when the pixel is plotted, because a colour entry has no meaning while its
    // mask bit is clear.
    uint8_t colour;
  } plots[] = {
      {"dither, (x ^ y) odd: high nibble", 0x02, 0xA5, 1, 0, true, 0x0A},
      {"dither, (x ^ y) even: low nibble", 0x02, 0xA5, 1, 1, true, 0x05},
      {"low nibble 0 is transparent", 0x00, 0x10, 0, 0, false, 0},
      {"POR bit 0 plots colour 0 too", 0x01, 0x10, 0, 0, true, 0x10},
  };
  for (const Plot &p : plots) {
    superfx_reset(g);
    superfx_cpu_write_io(g, 0x303A, 0x01);
    Run(Cat({IBT(0, p.por), {ALT1, 0x4E}, IWT(0, p.colr), {0x4E}, IBT(1, p.x), IBT(2, p.y), {0x4C}}));
    // The leftmost pixel of a row is bit 7, and the mask and the colour array share this index.
    const unsigned b = 7 - (p.x & 7);
    EXPECT_EQ(((g->pixel[0].mask >> b) & 1) != 0, p.plotted) << p.what;
    if (p.plotted) {
      EXPECT_EQ(g->pixel[0].colours[b], p.colour) << p.what;
    }
  }
  // 2 bpp with COLR = $10: nothing plotted.
  superfx_reset(g);
  superfx_cpu_write_io(g, 0x303A, 0x00);
  // Only the low two bits of the colour count for transparency at this depth, and in 0x10 they are
  // 0. The key 0xFFFF shows that the cache was left empty.
  Run(Cat({IBT(0, 0x10), {0x4E}, {0x4C}}));
  EXPECT_EQ(g->pixel[0].mask, 0);
  EXPECT_EQ(g->pixel[0].key, 0xFFFF);
}

// ---------------------------------------------------------------------------------------
// Widescreen replay

TEST_F(SuperFxTest, WidescreenReplayDrawsOnTheWideCanvas) {
  superfx_set_enhancement_mode(g, 1);
  EXPECT_EQ(superfx_get_enhancement_mode(g), 1u);
  // The replay is tied to a program started at $00:8000, with a margin of 16 and 8 lines. The last
  // two addresses are the RAM words that hold the left and right edges.
  superfx_set_widescreen(g, 16, 0x00, 0x8000, 0x0100, 0x0102, 8);
  ASSERT_NE(g->wideColourA, nullptr);
  ram[0x100] = 0;   // X0
  ram[0x102] = 15;  // X1
  const uint16_t zero = 0x0200;
  ram[0x200] = 0x55;
  // Words listed here read as 0 during the replay, while the live program still sees 0x55.
  superfx_set_widescreen_replay_zero_words(g, &zero, 1);
  // Program: colour 1; plot at (X0 read from RAM, 0); plot at (LM $0200, 1); STOP.
  Run(Cat({IBT(0, 1), {0x4E}, LM(1, 0x0100), IBT(2, 0), {0x4C}, LM(1, 0x0200), IBT(2, 1), {0x4C}}));
  const uint8_t *colour = nullptr, *cover = nullptr;
  uint32_t w = 0, h = 0;
  EXPECT_FALSE(superfx_get_widescreen_frame(g, &colour, &cover, &w, &h)) << "not latched yet";
  EXPECT_EQ(g->frameReady, 1);
  superfx_latch_widescreen_frame(g);
  ASSERT_TRUE(superfx_get_widescreen_frame(g, &colour, &cover, &w, &h));
  // The canvas spans the edges inclusively plus a margin on both sides: 15 - 0 + 1 + 32 = 48.
  EXPECT_EQ(w, 15u + 2 * 16 + 1);
  EXPECT_EQ(h, 8u);
  EXPECT_EQ(colour[16], 1) << "X0 + margin";
  EXPECT_EQ(cover[16], 1);
  EXPECT_EQ(colour[w + 0], 1) << "the zero word made the second plot's x 0";
  EXPECT_EQ(colour[0], 0);
  // The live RAM is untouched by the replay.
  EXPECT_EQ(ram[0x100], 0);
  EXPECT_EQ(ram[0x200], 0x55);
  // Reset keeps the buffers and the margin but not the rest.
  superfx_reset(g);
  EXPECT_EQ(g->wideMargin, 16);
  EXPECT_NE(g->wideColourA, nullptr);
  EXPECT_EQ(g->frameLatched, 0);
  // Mode 0 ignores the settings.
  superfx_set_enhancement_mode(g, 0);
  superfx_set_widescreen(g, 16, 0, 0x8000, 0, 2, 8);
  EXPECT_EQ(g->wideMargin, 0);
  superfx_set_enhancement_mode(g, 7);
  EXPECT_EQ(superfx_get_enhancement_mode(g), 0u);
}

TEST_F(SuperFxTest, SlowWidescreenReplayGuard) {
  superfx_set_enhancement_mode(g, 1);
  superfx_set_widescreen(g, 8, 0x00, 0x8000, 0x0100, 0x0102, 4);
  ram[0x102] = 7;
  // The live program loops until the host clears R3; the replay starts from the snapshot,
  // where R3 is still 1, and never stops.
  //   $8000 MOVES R3, R3   $8002 BEQ $8008   $8004 NOP   $8005 BRA $8000   $8007 NOP   $8008 STOP
  Put(0, {WITH(3), 0xB3, 0x09, 0x04, NOP, 0x05, 0xF9, NOP, STOP, NOP});
  // R3 must be 1 before the start, because the replay's snapshot is taken from the state at that
  // point.
  superfx_cpu_write_io(g, 0x3006, 1);
  Start(0, 0x8000);
  superfx_sync(g, 200);
  superfx_cpu_write_io(g, 0x3006, 0);  // lets the live program leave its loop
  testing::internal::CaptureStderr();
  // The live program still stops normally; only the replay is abandoned when it reaches its limit.
  // clock is still 0, so the first sync goes to 1000, ahead of the 200 already reached.
  ASSERT_TRUE(RunToStop(100000));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[superfx] widescreen replay exceeded guard\n");
  // An abandoned replay offers no frame for latching.
  EXPECT_EQ(g->frameReady, 0);
}

}  // namespace
