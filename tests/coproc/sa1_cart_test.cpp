// SA-1 and Super FX cartridges in a whole machine: created by the header's type, reset
// and freed with the cartridge, reached through the machine bus, and carried by the
// machine's save chain (checked load included).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "program/sa1_step.h"
#include "snes/cart.h"
#include "snes/coproc/sa1.h"
#include "snes/coproc/superfx.h"
#include "snes/saveload.h"
#include "snes/snes.h"
#include "support/lorom.h"

namespace {

constexpr uint8_t kChipsetSa1 = 0x35;      // kind 3, ROM + RAM + battery
constexpr uint8_t kChipsetSuperFx = 0x15;  // kind 1

std::vector<uint8_t> Image(uint8_t chipset, uint8_t sramByte) {
  return kvtest::LoRomBuilder().CartType(chipset).SramSizeByte(sramByte).Reset(0x8000).Build();
}

class Machine {
 public:
  explicit Machine(const std::vector<uint8_t> &rom) : wram_(SNES_WRAM_SIZE) {
    snes_ = snes_init(wram_.data());
    loaded_ = snes_loadRom(snes_, rom.data(), rom.size());
    snes_reset(snes_, 1);
  }
  ~Machine() { snes_free(snes_); }
  Snes *snes() const { return snes_; }
  Cart *cart() const { return snes_->cart; }
  bool loaded() const { return loaded_; }
  std::vector<uint8_t> Save() {
    SaveLoadMemWriter w;
    saveload_mem_writer_init(&w);
    EXPECT_TRUE(snes_saveload_checked(snes_, &w.iface, snes_mem_writer_ok));
    std::vector<uint8_t> out(w.data, w.data + w.size);
    saveload_mem_writer_free(&w);
    return out;
  }
  bool Load(const std::vector<uint8_t> &b) {
    SaveLoadMemReader r;
    saveload_mem_reader_init(&r, b.data(), b.size());
    return snes_saveload_checked(snes_, &r.iface, snes_mem_reader_ok);
  }

 private:
  std::vector<uint8_t> wram_;
  Snes *snes_ = nullptr;
  bool loaded_ = false;
};

// Bytes of the save chain that follow the cartridge block.
constexpr size_t kAfterCart = SNES_TIMING_SIZE + SNES_WRAM_SIZE + 4 + 7;

TEST(Sa1Cart, LoadCreatesResetsAndFreesTheChip) {
  Machine m(Image(kChipsetSa1, 3));
  ASSERT_TRUE(m.loaded());
  EXPECT_EQ(m.cart()->type, CART_SA1);
  ASSERT_NE(m.cart()->sa1, nullptr);
  EXPECT_EQ(m.cart()->sramSize, 8192u);
  Sa1 *s = m.cart()->sa1;
  EXPECT_EQ(s->bwram, m.cart()->sram);
  EXPECT_EQ(s->rom, m.cart()->rom);

  // Through the machine bus: I-RAM, SFR, BW-RAM with the protection lifted.
  snes_write(m.snes(), 0x002229, 0x01);
  snes_write(m.snes(), 0x003010, 0x5A);
  EXPECT_EQ(snes_read(m.snes(), 0x003010), 0x5A);
  EXPECT_EQ(snes_read(m.snes(), 0x002300), 0x00);
  snes_write(m.snes(), 0x002226, 0x80);
  snes_write(m.snes(), 0x400123, 0x77);
  EXPECT_EQ(m.cart()->sram[0x123], 0x77);
  EXPECT_EQ(snes_read(m.snes(), 0x006123), 0x77);
  EXPECT_EQ(cart_getRomPtr(m.cart(), 0x00, 0x8000), m.cart()->rom);
  // The cartridge brings the chip up to the machine's clock before each access.
  m.snes()->masterClock = 5000;
  (void)snes_read(m.snes(), 0x003000);
  EXPECT_EQ(sa1_master_clock(s), 5000u);

  // Reset with the machine: registers and I-RAM back to power-on, BW-RAM kept.
  snes_reset(m.snes(), 0);
  EXPECT_EQ(s->iram[0x10], 0);
  EXPECT_EQ(s->r.ccntReset, 1);
  EXPECT_EQ(m.cart()->sram[0x123], 0x77);

  // The next load frees it (the sanitizer's leak check watches this test).
  const std::vector<uint8_t> plain = Image(0x02, 3);
  ASSERT_TRUE(snes_loadRom(m.snes(), plain.data(), plain.size()));
  EXPECT_EQ(m.cart()->sa1, nullptr);
  const std::vector<uint8_t> again = Image(kChipsetSa1, 0);
  ASSERT_TRUE(snes_loadRom(m.snes(), again.data(), again.size()));
  ASSERT_NE(m.cart()->sa1, nullptr);
  EXPECT_EQ(m.cart()->sramSize, 0u) << "1 KiB or less: no BW-RAM";
  EXPECT_EQ(snes_read(m.snes(), 0x400000), 0xFF) << "open bus without BW-RAM";
}

// Installs the executor as the SA-1's step service for one test.
struct StepService {
  StepService() { sa1_set_step_service(KvProgramSa1Step); }
  ~StepService() { sa1_set_step_service(nullptr); }
};

TEST(Sa1Cart, SaveChainRoundTripAndCheckedLoad) {
  StepService service;
  std::vector<uint8_t> rom = Image(kChipsetSa1, 3);
  // SA-1 program at $00:9000: open I-RAM, count in $3000 forever.
  const uint8_t prog[] = {0xA9, 0xFF, 0x8D, 0x2A, 0x22, 0xEE, 0x00, 0x30, 0x80, 0xFB};
  for (size_t i = 0; i < sizeof prog; i++) rom[0x1000 + i] = prog[i];
  Machine m(rom);
  snes_write(m.snes(), 0x002203, 0x00);
  snes_write(m.snes(), 0x002204, 0x90);
  snes_write(m.snes(), 0x002200, 0x00);
  m.snes()->masterClock = 4000;
  snes_write(m.snes(), 0x002209, 0);  // any access syncs
  ASSERT_GT(sa1_instructions_executed(m.cart()->sa1), 10u);
  EXPECT_NE(m.cart()->sa1->iram[0], 0);

  m.Save();  // every save or load clears the register block's emulation byte: settle it
  const std::vector<uint8_t> a = m.Save();
  const size_t sa1At = a.size() - kAfterCart - SA1_SAVE_SIZE;
  ASSERT_EQ(a[sa1At + INTERP816_SAVE_SIZE + 106], 16) << "bit-reader length where the layout puts it";

  // Into a second machine with the same cartridge: byte-identical.
  Machine n(rom);
  ASSERT_TRUE(n.Load(a));
  EXPECT_EQ(n.Save(), a);
  EXPECT_EQ(n.cart()->sa1->iram[0], m.cart()->sa1->iram[0]);
  // ... and it runs on from there exactly as the first one.
  m.snes()->masterClock = n.snes()->masterClock = 9000;
  snes_write(m.snes(), 0x002209, 0);
  snes_write(n.snes(), 0x002209, 0);
  EXPECT_EQ(n.Save(), m.Save());

  // Refused loads leave the machine exactly as it was.
  const std::vector<uint8_t> before = n.Save();
  struct Bad {
    const char *what;
    size_t at;
    uint8_t value;
    const char *message;
  } bad[] = {
      {"bit-reader length 0", sa1At + INTERP816_SAVE_SIZE + 106, 0, "SA-1 bit-reader length outside 1-16"},
      {"vector selector 9", sa1At + INTERP816_SAVE_SIZE + SA1_REGBLOCK_SIZE + SA1_IRAM_SIZE + 25, 9,
       "SA-1 interrupt-vector selector beyond 2"},
  };
  for (const Bad &b : bad) {
    std::vector<uint8_t> c = a;
    c[b.at] = b.value;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(n.Load(c)) << b.what;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(b.message), std::string::npos) << err;
    EXPECT_EQ(n.Save(), before) << b.what;
  }
  std::vector<uint8_t> shortChain(a.begin(), a.end() - 1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(n.Load(shortChain));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(n.Save(), before);

  // Without a step service a running SA-1 could not take one step: its state is refused, and
  // the same chain with the SA-1 held in reset or waiting is taken.
  sa1_set_step_service(nullptr);
  const size_t ccnt = sa1At + INTERP816_SAVE_SIZE;  // wait bit at +1, reset bit at +2
  ASSERT_EQ(a[ccnt + 1], 0);
  ASSERT_EQ(a[ccnt + 2], 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(n.Load(a));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("SA-1 is running in this state, and SA-1 execution is not in this build"), std::string::npos) << err;
  EXPECT_EQ(n.Save(), before);
  for (size_t held : {ccnt + 1, ccnt + 2}) {
    std::vector<uint8_t> c = a;
    c[held] = 1;
    EXPECT_TRUE(n.Load(c)) << held - ccnt;
  }
  // Held, the chip only keeps its clock: an access runs no instruction.
  n.snes()->masterClock += 1000;
  snes_write(n.snes(), 0x002209, 0);
}

TEST(Sa1Cart, CartridgeBlockLengthIsChecked) {
  Machine m(Image(kChipsetSa1, 3));
  const std::vector<uint8_t> block(8192 + 4 + SA1_SAVE_SIZE, 0);
  std::vector<uint8_t> good = block;
  good[8192 + 4 + INTERP816_SAVE_SIZE + 106] = 16;
  good[8192 + 4 + INTERP816_SAVE_SIZE + 2] = 1;  // held in reset: no step service is needed
  EXPECT_EQ(cart_saveload_check(m.cart(), good.data(), good.size()), nullptr);
  EXPECT_STREQ(cart_saveload_check(m.cart(), good.data(), good.size() - 1), "SA-1 cartridge block has the wrong length");
  Machine fx(Image(kChipsetSuperFx, 3));
  EXPECT_EQ(cart_saveload_check(fx.cart(), good.data(), 8192), nullptr);
  EXPECT_STREQ(cart_saveload_check(fx.cart(), good.data(), 8193), "Super FX cartridge block has the wrong length");
}

TEST(SuperFxCart, LoadRunsAndSavesWithoutChipState) {
  std::vector<uint8_t> rom = Image(kChipsetSuperFx, 0);
  // GSU program at ROM $1000 ($00:9000): IWT R0, #$BEEF; SM ($0040), R0; STOP; NOP.
  const uint8_t prog[] = {0xF0, 0xEF, 0xBE, 0x3E, 0xF0, 0x40, 0x00, 0x00, 0x01};
  for (size_t i = 0; i < sizeof prog; i++) rom[0x1000 + i] = prog[i];
  Machine m(rom);
  ASSERT_TRUE(m.loaded());
  EXPECT_EQ(m.cart()->type, CART_SUPERFX);
  ASSERT_NE(m.cart()->superFx, nullptr);
  EXPECT_EQ(m.cart()->sramSize, 65536u) << "a Super FX board gets 64 KiB when the header names less";
  EXPECT_EQ(snes_read(m.snes(), 0x00303B), 4);
  EXPECT_EQ(snes_read(m.snes(), 0x009000), 0xF0) << "ROM through the board's decode";

  snes_write(m.snes(), 0x003034, 0x00);
  snes_write(m.snes(), 0x00301E, 0x00);
  snes_write(m.snes(), 0x00301F, 0x90);
  m.snes()->masterClock = 100000;
  EXPECT_EQ(snes_read(m.snes(), 0x003030) & SFX_GO, 0) << "ran to STOP during the sync";
  EXPECT_EQ(snes_read(m.snes(), 0x700040), 0xEF);
  EXPECT_EQ(snes_read(m.snes(), 0x700041), 0xBE);

  // The chain holds the cartridge RAM and nothing of the GSU.
  m.Save();  // settles the register block's emulation byte, which every save clears
  const std::vector<uint8_t> a = m.Save();
  Machine n(rom);
  ASSERT_TRUE(n.Load(a));
  EXPECT_EQ(n.Save(), a);
  EXPECT_EQ(n.cart()->sram[0x40], 0xEF);
  Machine plain(Image(0x02, 3));
  EXPECT_EQ(a.size(), plain.Save().size() - 8192 + 65536);

  m.snes()->masterClock = 3600ull * 21477272;  // an hour in: the reset takes it as the reference
  snes_reset(m.snes(), 0);
  EXPECT_EQ(m.cart()->superFx->lastMasterClock, m.snes()->masterClock);
  EXPECT_EQ(m.cart()->superFx->credit, 0);
  EXPECT_EQ(m.cart()->superFx->r[0].value, 0);
  EXPECT_EQ(m.cart()->superFx->ram, m.cart()->sram);
  const std::vector<uint8_t> other = Image(kChipsetSa1, 3);
  ASSERT_TRUE(snes_loadRom(m.snes(), other.data(), other.size()));
  EXPECT_EQ(m.cart()->superFx, nullptr);
  EXPECT_NE(m.cart()->sa1, nullptr);
}

// Every console access of a Super FX board first brings the GSU up to the master clock
// (as for the other coprocessor boards): otherwise a started program would never run.
TEST(SuperFxCart, EveryConsoleAccessSyncsTheChip) {
  Machine m(Image(kChipsetSuperFx, 0));
  ASSERT_NE(m.cart()->superFx, nullptr);
  const SuperFx *g = m.cart()->superFx;
  struct Access {
    const char *what;
    uint32_t address;
    bool write;
  } accesses[] = {
      {"register read", 0x00303B, false}, {"register write", 0x003038, true}, {"RAM read", 0x700010, false},
      {"RAM write", 0x710010, true},      {"ROM read", 0x008000, false},      {"ROM read, high banks", 0x400000, false},
      {"ROM write (ignored)", 0x008000, true},
  };
  uint64_t clock = 1000;
  for (const Access &a : accesses) {
    clock += 1000;
    m.snes()->masterClock = clock;
    if (a.write)
      snes_write(m.snes(), a.address, 0);
    else
      snes_read(m.snes(), a.address);
    EXPECT_EQ(g->lastMasterClock, clock) << a.what;
  }
}

}  // namespace
