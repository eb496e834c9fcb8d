// SA-1: both memory views, registers, ROM bank mapper, timer, DMA, character conversion,
// arithmetic, bit reader, the CPU through the step service, and the saved state.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "program/sa1_step.h"
#include "snes/coproc/sa1.h"
#include "snes/saveload.h"

namespace {

// A chip over its own ROM (each byte tells its offset: byte i = (i >> 20) * 16 + (i & 15)
// unless a test writes code there) and BW-RAM.
class Sa1Test : public ::testing::Test {
 protected:
  void SetUp() override { Make(4u << 20, 64u << 10); }
  void TearDown() override {
    sa1_destroy(s);
    sa1_set_step_service(nullptr);
    interp816_set_exit_fn(nullptr);
  }
  void Make(uint32_t romSize, uint32_t bwSize) {
    sa1_destroy(s);
    rom.assign(romSize, 0);
    for (uint32_t i = 0; i < romSize; i++) rom[i] = static_cast<uint8_t>((i >> 20) * 16 + (i & 15));
    bw.assign(bwSize, 0);
    s = sa1_create(rom.data(), romSize, bwSize ? bw.data() : nullptr, bwSize);
    ASSERT_NE(s, nullptr);
  }
  // The SA-1 CPU's bus and the main CPU's bus.
  void W(uint32_t a, uint8_t v) { sa1_bus_write(s, a, v); }
  uint8_t R(uint32_t a) { return sa1_bus_read(s, a); }
  void MW(uint32_t a, uint8_t v) { sa1_cpu_write(s, static_cast<uint8_t>(a >> 16), static_cast<uint16_t>(a), v); }
  uint8_t MR(uint32_t a, uint8_t open = 0xFF) {
    return sa1_cpu_read(s, static_cast<uint8_t>(a >> 16), static_cast<uint16_t>(a), open);
  }
  uint64_t Mr() {
    uint64_t v = 0;
    for (int i = 4; i >= 0; i--) v = v << 8 | R(0x2306 + i);
    return v;
  }
  void Arith(uint8_t mcnt, uint16_t ma, uint16_t mb) {
    W(0x2250, mcnt);
    W(0x2251, static_cast<uint8_t>(ma));
    W(0x2252, static_cast<uint8_t>(ma >> 8));
    W(0x2253, static_cast<uint8_t>(mb));
    W(0x2254, static_cast<uint8_t>(mb >> 8));
  }
  std::vector<uint8_t> Save() {
    SaveLoadMemWriter w;
    saveload_mem_writer_init(&w);
    sa1_saveload(s, &w.iface);
    std::vector<uint8_t> out(w.data, w.data + w.size);
    saveload_mem_writer_free(&w);
    return out;
  }
  void Load(const std::vector<uint8_t> &b) {
    SaveLoadMemReader r;
    saveload_mem_reader_init(&r, b.data(), b.size());
    sa1_saveload(s, &r.iface);
  }

  std::vector<uint8_t> rom, bw;
  Sa1 *s = nullptr;
};

TEST_F(Sa1Test, ResetStateAndNullRecord) {
  EXPECT_EQ(s->openBus, 0xFF);
  EXPECT_EQ(MR(0x2300), 0x00) << "SFR after reset";
  EXPECT_EQ(s->openBus, 0x00) << "the last value on the bus";
  EXPECT_EQ(s->r.ccntReset, 1);
  EXPECT_EQ(s->r.bwpa, 15);
  EXPECT_EQ(s->r.vbLen, 16);
  for (int i = 0; i < 4; i++) EXPECT_EQ(s->r.xbBlock[i], i);
  sa1_sync(s, 10000);  // held in reset: no step, so no coverage stop
  EXPECT_EQ(sa1_instructions_executed(s), 0u);

  EXPECT_EQ(sa1_cpu_read(nullptr, 0, 0x2300, 0x5A), 0x5A);
  EXPECT_EQ(sa1_cpu_memory_ptr(nullptr, 0, 0x3000), nullptr);
  sa1_cpu_write(nullptr, 0, 0x2200, 0);
  sa1_sync(nullptr, 100);
  sa1_reset(nullptr);
  sa1_set_cpu_bus_address(nullptr, 1);
  sa1_saveload(nullptr, nullptr);
  sa1_destroy(nullptr);
  EXPECT_EQ(sa1_cpu_irq_pending(nullptr), 0);
}

TEST_F(Sa1Test, RomBankMapper) {
  struct Case {
    const char *what;
    uint8_t reg;     // $2220 + q
    uint8_t value;
    uint32_t address;
    uint32_t romOffset;
  } cases[] = {
      {"CXB linear ignores the block", 0, 0x03, 0x008000, 0x000000},
      {"CXB block 3 when bit 7 set", 0, 0x83, 0x008000, 0x300000},
      {"DXB linear", 1, 0x05, 0x208000, 0x100000},
      {"DXB block 5 reduced to the ROM", 1, 0x85, 0x208004, 0x100004},
      {"EXB linear at $80", 2, 0x00, 0x808000, 0x200000},
      {"FXB block 0 at $A0", 3, 0x80, 0xA08001, 0x000001},
      {"$C0 with CXB block 2", 0, 0x02, 0xC00000, 0x200000},
      {"$F0 with FXB block 0", 3, 0x00, 0xF00000, 0x000000},
      {"$D5 with DXB block 3", 1, 0x03, 0xD51234, 0x351234},
  };
  for (const Case &c : cases) {
    Make(4u << 20, 0);
    MW(0x2220 + c.reg, c.value);
    const uint8_t want = rom[c.romOffset & (rom.size() - 1)];
    EXPECT_EQ(MR(c.address), want) << c.what;
    EXPECT_EQ(R(c.address), want) << c.what << " (SA-1 side)";
    const uint8_t *p = sa1_cpu_memory_ptr(s, static_cast<uint8_t>(c.address >> 16), static_cast<uint16_t>(c.address));
    ASSERT_NE(p, nullptr) << c.what;
    EXPECT_EQ(p - rom.data(), static_cast<ptrdiff_t>(c.romOffset & (rom.size() - 1))) << c.what;
  }
  // Holes read the open-bus value.
  EXPECT_EQ(MR(0x504000, 0x77), 0x77);
  EXPECT_EQ(MR(0x001000, 0x66), 0x66);
  // A ROM of 3 MiB (not a power of two) reduces by modulo.
  Make(3u << 20, 0);
  MW(0x2220, 0x83);
  EXPECT_EQ(MR(0x008000), rom[0]);
}

TEST_F(Sa1Test, VectorsOnBothSides) {
  MW(0x2205, 0x34);  // CNV
  MW(0x2206, 0x12);
  MW(0x2207, 0x78);  // CIV
  MW(0x2208, 0x56);
  W(0x220C, 0xCD);  // SNV
  W(0x220D, 0xAB);
  W(0x220E, 0xEF);  // SIV
  W(0x220F, 0xBE);
  const uint8_t plain = rom[0x7FEA];
  EXPECT_EQ(MR(0x00FFEA), plain) << "SNV only while NVSW is set";
  W(0x2209, 0x50);  // NVSW, IVSW
  EXPECT_EQ(MR(0x00FFEA), 0xCD);
  EXPECT_EQ(MR(0x80FFEB), 0xAB);
  EXPECT_EQ(MR(0x00FFEE), 0xEF);
  EXPECT_EQ(MR(0x00FFFA), rom[0x7FFA]) << "$FFFA is never substituted for the main CPU";
  EXPECT_EQ(sa1_cpu_memory_ptr(s, 0, 0xFFEA), nullptr);
  EXPECT_EQ(MR(0x2300), 0x50);

  s->vectorSelect = 1;  // stepping into an NMI
  EXPECT_EQ(R(0x00FFEE), 0x34) << "CNV, not CIV";
  EXPECT_EQ(R(0x00FFFF), 0x12);
  s->vectorSelect = 2;
  EXPECT_EQ(R(0x00FFEA), 0x78);
  EXPECT_EQ(R(0x00FFFB), 0x56);
  s->vectorSelect = 0;
}

TEST_F(Sa1Test, RegisterReadsAndMessages) {
  EXPECT_EQ(MR(0x2301, 0x3C), 0x3C) << "the main CPU reads only $2300";
  EXPECT_EQ(R(0x2300), 0xFF) << "the SA-1 does not read $2300";
  EXPECT_EQ(R(0x2260), 0xFF);
  MW(0x2200, 0xB5);  // IRQ + NMI request, message 5, reset kept
  EXPECT_EQ(R(0x2301), 0x80 | 0x10 | 0x05);
  W(0x220B, 0x90);  // clear IRQ and NMI flags
  EXPECT_EQ(R(0x2301), 0x05);
  W(0x2209, 0x8A);  // IRQ to the main CPU, message A
  EXPECT_EQ(MR(0x2300), 0x8A);
  EXPECT_EQ(sa1_cpu_irq_pending(s), 0) << "SIE off";
  MW(0x2201, 0x80);
  EXPECT_EQ(sa1_cpu_irq_pending(s), 1);
  MW(0x2202, 0x80);
  EXPECT_EQ(MR(0x2300), 0x0A);
  // The H/V latch.
  s->hCounter = 1001;
  s->vCounter = 300;
  EXPECT_EQ(R(0x2302), (1001 >> 2) & 0xFF);
  s->hCounter = 0;
  EXPECT_EQ(R(0x2303), 0);
  EXPECT_EQ(R(0x2304), 300 & 0xFF);
  EXPECT_EQ(R(0x2305), 1);
}

TEST_F(Sa1Test, IramWriteEnablesAndViews) {
  MW(0x3005, 0x11);
  EXPECT_EQ(s->iram[5], 0) << "SIWP page 0 off";
  MW(0x2229, 0x01);
  MW(0x3005, 0x11);
  MW(0x3105, 0x22);
  EXPECT_EQ(s->iram[5], 0x11);
  EXPECT_EQ(s->iram[0x105], 0) << "page 1 still protected";
  EXPECT_EQ(R(0x0005), 0x11) << "the SA-1 sees I-RAM at $0000 too";
  W(0x0105, 0x33);
  EXPECT_EQ(s->iram[0x105], 0);
  W(0x222A, 0x02);
  W(0x0105, 0x33);
  EXPECT_EQ(MR(0x803105), 0x33);
  EXPECT_EQ(sa1_cpu_memory_ptr(s, 0x00, 0x3105), s->iram + 0x105);
}

TEST_F(Sa1Test, BwramProtectionAndWindows) {
  // After reset no write of either CPU or of DMA lands.
  MW(0x400010, 0x11);
  MW(0x006010, 0x12);
  W(0x400011, 0x13);
  W(0x2230, 0x84);  // DMA enable, I-RAM -> BW-RAM... source ROM, destination BW-RAM
  W(0x2238, 1);
  W(0x2239, 0);
  W(0x2235, 0x20);
  W(0x2236, 0x00);
  W(0x2237, 0x00);
  for (int i = 0x10; i < 0x21; i++) EXPECT_EQ(bw[i], 0) << i;
  // Either enable lets everything through.
  MW(0x2226, 0x80);
  MW(0x400010, 0x11);
  EXPECT_EQ(bw[0x10], 0x11);
  MW(0x2226, 0x00);
  W(0x2227, 0x80);
  W(0x400011, 0x13);
  EXPECT_EQ(bw[0x11], 0x13);
  // A small protected area: BWPA = 0 protects the first 256 bytes only.
  W(0x2227, 0x00);
  MW(0x2228, 0x00);
  MW(0x400100, 0x44);
  MW(0x4000FF, 0x45);
  EXPECT_EQ(bw[0x100], 0x44);
  EXPECT_EQ(bw[0xFF], 0);
  // The $6000 windows: BMAPS for the main CPU, BMAP for the SA-1.
  MW(0x2224, 0x02);
  W(0x2225, 0x03);
  bw[0x4000 + 0x10] = 0xA1;
  bw[0x6000 + 0x10] = 0xB2;
  EXPECT_EQ(MR(0x006010), 0xA1);
  EXPECT_EQ(R(0x006010), 0xB2);
  EXPECT_EQ(sa1_cpu_memory_ptr(s, 0x00, 0x6010), bw.data() + 0x4010);
  EXPECT_EQ(sa1_cpu_memory_ptr(s, 0x41, 0x0002), bw.data() + 0x0002) << "reduced to 64 KiB";
  // Without BW-RAM: open bus, writes dropped, no pointer.
  Make(1u << 20, 0);
  EXPECT_EQ(MR(0x400000, 0x5D), 0x5D);
  EXPECT_EQ(sa1_cpu_memory_ptr(s, 0x40, 0), nullptr);
}

TEST_F(Sa1Test, BitmapView) {
  W(0x2227, 0x80);
  W(0x600001, 4);  // 4 bits per pixel: pixel 1 is the high nibble of byte 0
  EXPECT_EQ(bw[0], 0x40);
  W(0x600000, 0x1F);
  EXPECT_EQ(bw[0], 0x4F);
  EXPECT_EQ(R(0x600001), 4);
  W(0x223F, 0x80);  // 2 bits per pixel
  W(0x600006, 3);   // byte 1, bits 5-4
  EXPECT_EQ(bw[1], 0x30);
  EXPECT_EQ(R(0x600006), 3);
  W(0x2225, 0x80);  // bitmap view at $6000 for the SA-1, block 0
  W(0x006007, 2);
  EXPECT_EQ(bw[1], 0xB0);
  EXPECT_EQ(s->waitCycles, 6u) << "each BW-RAM access adds one wait cycle";
}

TEST_F(Sa1Test, NormalDma) {
  struct Case {
    const char *what;
    uint8_t dcnt;
    uint32_t sda, dda;
    uint16_t dtc;
    uint32_t waitPerByte;
  } cases[] = {
      {"ROM to I-RAM", 0x80, 0x008010, 0x000100, 4, 1},
      {"ROM to BW-RAM", 0x84, 0x00800C, 0x000200, 3, 2},
      {"BW-RAM to I-RAM", 0x81, 0x000020, 0x000040, 2, 2},
      {"I-RAM to BW-RAM", 0x86, 0x000100, 0x000300, 4, 2},
  };
  for (const Case &c : cases) {
    Make(1u << 20, 64u << 10);
    W(0x2227, 0x80);
    W(0x222A, 0xFF);
    for (int i = 0; i < 4; i++) {
      s->iram[0x100 + i] = static_cast<uint8_t>(0xC0 + i);
      bw[0x20 + i] = static_cast<uint8_t>(0xD0 + i);
    }
    W(0x2230, c.dcnt);
    W(0x2232, static_cast<uint8_t>(c.sda));
    W(0x2233, static_cast<uint8_t>(c.sda >> 8));
    W(0x2234, static_cast<uint8_t>(c.sda >> 16));
    W(0x2238, static_cast<uint8_t>(c.dtc));
    W(0x2239, static_cast<uint8_t>(c.dtc >> 8));
    s->waitCycles = 0;
    W(0x2235, static_cast<uint8_t>(c.dda));
    W(0x2236, static_cast<uint8_t>(c.dda >> 8));
    W(0x2237, static_cast<uint8_t>(c.dda >> 16));
    for (uint32_t i = 0; i < c.dtc; i++) {
      uint8_t want;
      switch (c.dcnt & 3) {
        case 0: want = rom[(c.sda & 0x7FFF) + i]; break;
        case 1: want = bw[c.sda + i]; break;
        default: want = s->iram[c.sda + i]; break;
      }
      uint8_t got = (c.dcnt & 4) ? bw[c.dda + i] : s->iram[c.dda + i];
      EXPECT_EQ(got, want) << c.what << " byte " << i;
    }
    EXPECT_EQ(s->waitCycles, c.dtc * c.waitPerByte) << c.what;
    EXPECT_EQ(s->r.dtc, 0) << c.what;
    EXPECT_EQ(R(0x2301) & 0x20, 0x20) << c.what << ": DMA flag";
    EXPECT_EQ(s->r.sda, c.sda + c.dtc) << c.what;
  }
}

TEST_F(Sa1Test, DmaCountZeroMovesWholeBankAndWraps) {
  W(0x222A, 0xFF);
  W(0x2230, 0x82);  // I-RAM to I-RAM
  W(0x2232, 0xFF);
  W(0x2233, 0xFF);
  W(0x2234, 0xFF);
  W(0x2235, 0xFF);
  s->waitCycles = 0;
  s->r.dda = 0xFFFFFF;
  W(0x2236, 0xFF);
  EXPECT_EQ(s->waitCycles, 65536u * 2);
  EXPECT_EQ(s->r.sda, 0x00FFFFu) << "65,536 steps from $FFFFFF wrap to $00FFFF";
  EXPECT_EQ(s->r.dda, 0x00FFFFu);
}

TEST_F(Sa1Test, Arithmetic) {
  struct Case {
    const char *what;
    uint8_t mcnt;
    int ma, mb;
    uint64_t mr;
    uint8_t of;
  } cases[] = {
      {"multiply -1 x 1", 0, -1, 1, 0xFFFFFFFFull, 0},
      {"multiply -32768 x -32768", 0, -32768, 0x8000, 0x40000000ull, 0},
      {"multiply 300 x 7", 0, 300, 7, 2100, 0},
      {"divide -7 by 2", 1, -7, 2, 0x0001FFFCull, 0},
      {"divide 7 by 2", 1, 7, 2, 0x00010003ull, 0},
      {"divide by 0", 1, 1234, 0, 0, 0},
      {"divide -32768 by 65535 (unsigned divisor)", 1, -32768, 0xFFFF, (32767ull << 16) | 0xFFFF, 0},
      {"sum from 0 of -1 x 1", 2, -1, 1, 0xFFFFFFFFFFull, 1},
      {"sum from 0 of 3 x 4", 2, 3, 4, 12, 0},
  };
  for (const Case &c : cases) {
    Arith(c.mcnt, static_cast<uint16_t>(c.ma), static_cast<uint16_t>(c.mb));
    EXPECT_EQ(Mr(), c.mr) << c.what;
    if (c.mcnt & 2) {
      EXPECT_EQ(R(0x230B), c.of << 7) << c.what;
    }
    EXPECT_EQ(s->r.mb, 0) << c.what;
    EXPECT_EQ(s->r.ma, (c.mcnt == 1) ? 0 : static_cast<uint16_t>(c.ma)) << c.what;
  }
  // Cumulative sums add up without a new MCNT write; the MCNT write zeroes MR.
  Arith(2, 0x7FFF, 0x7FFF);
  W(0x2253, 0xFF);
  W(0x2254, 0x7F);  // MA kept: + 0x7FFF * 0x7FFF
  EXPECT_EQ(Mr(), 2ull * 0x7FFF * 0x7FFF);
  EXPECT_EQ(R(0x230B), 0);
  W(0x2250, 0);
  W(0x2250, 2);
  EXPECT_EQ(Mr(), 0u);
}

TEST_F(Sa1Test, BitReader) {
  // ROM at $00:8000 holds 0x00, 0x01, 0x02, ... (offset & 15 in the first MiB).
  W(0x2259, 0x00);
  W(0x225A, 0x80);
  W(0x225B, 0x00);
  EXPECT_EQ(R(0x230C), 0x00);
  EXPECT_EQ(R(0x230D), 0x01);
  W(0x2258, 0x00);  // length 16, no auto: advances 2 bytes at once
  EXPECT_EQ(s->r.vbLen, 16);
  EXPECT_EQ(s->r.vda, 0x008002u);
  EXPECT_EQ(R(0x230C), 0x02);
  W(0x2258, 0x84);  // length 4, automatic advance after $230D
  EXPECT_EQ(s->r.vda, 0x008002u) << "auto mode does not advance on the write";
  // Bytes 02 03 04: D = 0x040302
  EXPECT_EQ(R(0x230D), 0x03);
  EXPECT_EQ(s->r.vbOffset, 4);
  EXPECT_EQ(R(0x230C), 0x30) << "0x040302 >> 4";
  EXPECT_EQ(R(0x230D), 0x40);
  EXPECT_EQ(s->r.vda, 0x008003u);
  EXPECT_EQ(s->r.vbOffset, 0);
  W(0x2258, 0x03);  // length 3, advance now
  EXPECT_EQ(s->r.vbOffset, 3);
  W(0x225B, 0x00);
  EXPECT_EQ(s->r.vbOffset, 0) << "the bank write resets the offset";
  // Other views: I-RAM, BW-RAM through BMAPS, holes read $FF.
  s->iram[0x10] = 0x5A;
  s->iram[0x11] = 0xA5;
  s->r.vda = 0x003010;
  EXPECT_EQ(R(0x230C), 0x5A);
  EXPECT_EQ(R(0x230D), 0xA5);
  bw[0x2000] = 0x77;
  MW(0x2224, 1);
  s->r.vda = 0x006000;
  EXPECT_EQ(R(0x230C), 0x77);
  s->r.vda = 0x502000;
  EXPECT_EQ(R(0x230C), 0xFF);
}

TEST_F(Sa1Test, Type2CharacterConversion) {
  struct Case {
    uint8_t cdma;
    uint32_t dda, first, second;  // row areas of lines 0-7 and 8-15
  } cases[] = {
      {0x02, 0x0123, 0x0120, 0x0130},  // 2 bpp: 16-byte characters
      {0x01, 0x0145, 0x0140, 0x0160},  // 4 bpp: 32-byte characters
      {0x00, 0x0181, 0x0180, 0x01C0},  // 8 bpp: 64-byte characters
  };
  for (const Case &c : cases) {
    Make(1u << 20, 0);
    W(0x2230, 0xA0);  // enable, conversion, type 2
    W(0x2231, c.cdma);
    s->r.dda = c.dda;
    for (int line = 0; line < 16; line++) {
      // pixel j of the line = j + line (a staircase), in BRF half (line & 1)
      const uint16_t base = (line & 1) ? 0x2248 : 0x2240;
      for (int j = 0; j < 8; j++) W(base + j, static_cast<uint8_t>(j + line));
    }
    const unsigned bpp = 8u >> c.cdma;
    for (int line = 0; line < 16; line++) {
      const uint32_t row = ((line & 8) ? c.second : c.first) + (line & 7) * 2;
      for (unsigned p = 0; p < bpp; p++) {
        uint8_t want = 0;
        for (int j = 0; j < 8; j++) want |= static_cast<uint8_t>((((j + line) >> p) & 1) << (7 - j));
        EXPECT_EQ(s->iram[row + (p & 1) + 16 * (p >> 1)], want) << "cdma " << int(c.cdma) << " line " << line << " plane " << p;
      }
    }
    EXPECT_EQ(s->convLine, 0) << "16 lines wrap the counter";
    W(0x2230, 0x20);
    EXPECT_EQ(s->convLine, 0);
  }
}

TEST_F(Sa1Test, Type1CharacterConversion) {
  // 4 bpp, 2 characters across (s = 1): bitmap rows of 8 bytes at BW-RAM $1000.
  W(0x2227, 0x80);
  for (int y = 0; y < 8; y++)
    for (int b = 0; b < 8; b++) bw[0x1000 + y * 8 + b] = static_cast<uint8_t>(0x10 * y + b);  // left: bytes 0-3, right: 4-7
  W(0x2230, 0xB0);  // enable, conversion, type 1
  W(0x2231, 0x05);  // 4 bpp, s = 1
  W(0x2232, 0x00);
  W(0x2233, 0x10);
  W(0x2234, 0x00);
  W(0x2235, 0x00);
  W(0x2236, 0x02);  // DDA $0200: opens the conversion
  EXPECT_EQ(s->type1Active, 1);
  EXPECT_EQ(MR(0x2300) & 0x20, 0x20) << "character-conversion flag";
  // Character 1 (the right one) starts 32 bytes after SDA in the converted address space.
  const uint8_t first = MR(0x401020);
  auto plane = [&](int row, int p) {
    // pixel j of row = nibble j of the 4 bytes at 0x1000 + row*8 + 4 (little-endian).
    uint32_t bits = 0;
    for (int i = 0; i < 4; i++) bits |= static_cast<uint32_t>(bw[0x1000 + row * 8 + 4 + i]) << (8 * i);
    uint8_t v = 0;
    for (int j = 0; j < 8; j++) v |= static_cast<uint8_t>(((bits >> (4 * j + p)) & 1) << (7 - j));
    return v;
  };
  EXPECT_EQ(first, plane(0, 0));
  for (int row = 0; row < 8; row++)
    for (int p = 0; p < 4; p++)
      EXPECT_EQ(s->iram[0x200 + 2 * row + (p & 1) + 16 * (p >> 1)], plane(row, p)) << row << "/" << p;
  // e != 0 reads straight from I-RAM without converting again.
  s->iram[0x201] = 0xEE;
  EXPECT_EQ(MR(0x401021), 0xEE);
  // CDMA bit 7 closes the conversion: plain BW-RAM again.
  MW(0x2231, 0x80);
  EXPECT_EQ(s->type1Active, 0);
  EXPECT_EQ(MR(0x401021), bw[0x1021]);
}

TEST_F(Sa1Test, TimerAndHeldClock) {
  sa1_sync(s, 1000);
  EXPECT_EQ(sa1_master_clock(s), 1000u);
  EXPECT_EQ(s->hCounter, 1000u);
  EXPECT_EQ(s->vCounter, 0);
  EXPECT_EQ(sa1_instructions_executed(s), 0u);
  sa1_sync(s, 999);  // behind: nothing
  EXPECT_EQ(sa1_master_clock(s), 1000u);
  W(0x2211, 0);
  sa1_sync(s, 1000 + 1364 * 265 + 10);  // a whole frame and three lines later
  EXPECT_EQ(s->vCounter, 3);
  EXPECT_EQ(s->hCounter, 10u);

  // HEN only with HCNT = 0: set at each line start.
  W(0x2211, 0);
  W(0x2210, 0x01);
  uint64_t t = sa1_master_clock(s);
  sa1_sync(s, t + 1362);
  EXPECT_EQ(R(0x2301) & 0x40, 0);
  sa1_sync(s, t + 1364);
  EXPECT_EQ(R(0x2301) & 0x40, 0x40);
  W(0x220B, 0x40);
  EXPECT_EQ(R(0x2301) & 0x40, 0);

  // VEN only with VCNT = 5: once a frame at H = 0 of line 5.
  W(0x2211, 0);
  W(0x2210, 0x02);
  W(0x2214, 5);
  t = sa1_master_clock(s);
  sa1_sync(s, t + 5 * 1364 - 2);
  EXPECT_EQ(R(0x2301) & 0x40, 0);
  sa1_sync(s, t + 5 * 1364);
  EXPECT_EQ(R(0x2301) & 0x40, 0x40);
  EXPECT_EQ(s->vCounter, 5);

  // HEN + VEN: both must match.
  W(0x220B, 0x40);
  W(0x2211, 0);
  W(0x2210, 0x03);
  W(0x2212, 10);  // H = 40
  W(0x2214, 1);
  t = sa1_master_clock(s);
  sa1_sync(s, t + 40);
  EXPECT_EQ(R(0x2301) & 0x40, 0) << "line 0 does not match";
  sa1_sync(s, t + 1364 + 40);
  EXPECT_EQ(R(0x2301) & 0x40, 0x40);

  // Linear mode: 2,048 ticks a line, V wraps at 512.
  W(0x2210, 0x80);
  W(0x2211, 0);
  t = sa1_master_clock(s);
  sa1_sync(s, t + 2048);
  EXPECT_EQ(s->vCounter, 1);
  EXPECT_EQ(s->hCounter, 0u);
  s->vCounter = 511;
  sa1_sync(s, t + 4096);
  EXPECT_EQ(s->vCounter, 0);
}

// After a switch from linear to normal mode the counters may lie beyond the normal frame: V
// holds until the line ends and then returns to 0. The computed path (no compare enabled) and
// the tick-by-tick path (a compare that never matches) must agree.
TEST_F(Sa1Test, CountersLeftByLinearModeHoldUntilTheLineEnds) {
  struct Case {
    uint32_t h;
    uint16_t v;
    uint64_t ticks;
    uint32_t wantH;
    uint16_t wantV;
  } cases[] = {
      {100, 400, 2, 102, 400},              // within the line: V kept
      {100, 400, 1264, 0, 0},               // line end: 0
      {100, 400, 1264 + 1364 + 4, 4, 1},    // then counts on
      {100, 400, 1264 + 1364 * 262, 0, 0},  // a whole frame later
      {2000, 400, 2, 1, 0},                 // H beyond the line ends it at the first tick
      {2000, 200, 2, 1, 201},
      {100, 261, 1264, 0, 0},
  };
  for (bool walk : {false, true}) {
    for (const Case &c : cases) {
      Make(4u << 20, 64u << 10);
      W(0x2212, 0xFF);  // HCNT * 4 = 2044: beyond any H of a normal line
      W(0x2213, 0x01);
      W(0x2210, walk ? 0x01 : 0x00);
      s->hCounter = c.h;
      s->vCounter = c.v;
      sa1_sync(s, c.ticks);
      const std::string what = std::string(walk ? "walked " : "computed ") + std::to_string(c.h) + "/" +
                               std::to_string(c.v) + " +" + std::to_string(c.ticks);
      EXPECT_EQ(s->hCounter, c.wantH) << what;
      EXPECT_EQ(s->vCounter, c.wantV) << what;
    }
  }
}

[[noreturn]] void ThrowingExit(int status) { throw status; }

TEST_F(Sa1Test, ReleasedWithoutStepServiceHitsCoverageStop) {
  MW(0x2203, 0x00);
  MW(0x2204, 0x80);
  s->cpu->k = 0x12;
  s->cpu->db = 0x34;
  MW(0x2200, 0x00);  // release
  EXPECT_EQ(s->cpu->pc, 0x8000);
  EXPECT_EQ(s->cpu->k, 0);
  EXPECT_EQ(s->cpu->db, 0);
  interp816_set_exit_fn(ThrowingExit);
  testing::internal::CaptureStderr();
  int status = -1;
  try {
    sa1_sync(s, 100);
  } catch (int st) {
    status = st;
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 86);
  EXPECT_EQ(err, "[native coverage missing] 00:8000 M=1 X=1 waiting=0 stopped=0 NMI=0 IRQ=0\n");
}

// Places hand-assembled 65816 code at ROM offset `at` ($00:8000 + at).
void Put(std::vector<uint8_t> &rom, uint32_t at, std::initializer_list<uint8_t> code) {
  for (uint8_t b : code) rom[at++] = b;
}

TEST_F(Sa1Test, CpuRunsArithmeticProgramThroughTheExecutor) {
  KvProgramInstallSa1Step();
  Put(rom, 0x0000,
      {
          0xA9, 0xFF, 0x8D, 0x2A, 0x22,  // LDA #$FF; STA $222A   (CIWP: I-RAM writable)
          0xA9, 0x07, 0x8D, 0x51, 0x22,  // LDA #7;   STA $2251   (MA)
          0x9C, 0x52, 0x22,              // STZ $2252
          0xA9, 0x06, 0x8D, 0x53, 0x22,  // LDA #6;   STA $2253   (MB)
          0x9C, 0x54, 0x22,              // STZ $2254             (multiply)
          0xAD, 0x06, 0x23,              // LDA $2306
          0x8D, 0x00, 0x30,              // STA $3000
          0xA9, 0x03, 0x8D, 0x09, 0x22,  // LDA #3; STA $2209 (message 3 to the main CPU)
          0xDB,                          // STP
      });
  MW(0x2203, 0x00);
  MW(0x2204, 0x80);
  MW(0x2200, 0x00);  // release at CRV
  sa1_sync(s, 2000);
  EXPECT_TRUE(s->cpu->stopped);
  EXPECT_EQ(MR(0x3000), 42);
  EXPECT_EQ(MR(0x2300), 0x03);
  EXPECT_GE(sa1_instructions_executed(s), 14u);
  // Held again, then released again: restarts at CRV with CIWP cleared.
  MW(0x2200, 0x20);
  MW(0x2200, 0x00);
  EXPECT_EQ(s->cpu->pc, 0x8000);
  EXPECT_EQ(s->cpu->stopped, 0);
  EXPECT_EQ(s->r.ciwp, 0);
}

TEST_F(Sa1Test, CpuTakesIrqAndNmiThroughSubstitutedVectors) {
  KvProgramInstallSa1Step();
  Put(rom, 0x0000,
      {
          0x18, 0xFB,                    // CLC; XCE (native mode, 8-bit registers)
          0xA9, 0xFF, 0x8D, 0x2A, 0x22,  // LDA #$FF; STA $222A
          0xA9, 0x90, 0x8D, 0x0A, 0x22,  // LDA #$90; STA $220A  (CIE: IRQ and NMI enable)
          0x58,                          // CLI
          0x80, 0xFE,                    // BRA *
      });
  Put(rom, 0x0100,  // IRQ handler at CIV = $8100
      {
          0xA9, 0x80, 0x8D, 0x0B, 0x22,  // LDA #$80; STA $220B  (clear the SA-1 IRQ flag)
          0xEE, 0x10, 0x30,              // INC $3010
          0xA9, 0x8A, 0x8D, 0x09, 0x22,  // LDA #$8A; STA $2209  (IRQ to main, message A)
          0x40,                          // RTI
      });
  Put(rom, 0x0200,  // NMI handler at CNV = $8200
      {
          0xA9, 0x10, 0x8D, 0x0B, 0x22,  // LDA #$10; STA $220B  (clear the NMI flag)
          0xEE, 0x11, 0x30,              // INC $3011
          0x40,                          // RTI
      });
  MW(0x2204, 0x80);
  MW(0x2205, 0x00);
  MW(0x2206, 0x82);
  MW(0x2207, 0x00);
  MW(0x2208, 0x81);
  MW(0x2200, 0x00);
  sa1_sync(s, 1000);
  EXPECT_EQ(s->iram[0x10], 0);
  MW(0x2200, 0x80);  // IRQ request
  sa1_sync(s, 3000);
  EXPECT_EQ(s->iram[0x10], 1) << "the IRQ handler ran once";
  EXPECT_EQ(MR(0x2300), 0x8A);
  MW(0x2200, 0x10);  // NMI request
  sa1_sync(s, 5000);
  EXPECT_EQ(s->iram[0x11], 1) << "the NMI handler ran once";
  EXPECT_EQ(s->iram[0x10], 1);
  EXPECT_EQ(s->cpu->k, 0);
  EXPECT_EQ(s->cpu->pc, 0x800D) << "back in the BRA loop";
  EXPECT_EQ(s->cpu->sp, 0x0100) << "every entry's four bytes pulled again";
}

TEST_F(Sa1Test, SaveLoadRoundTripAndMasking) {
  // A state with something in every part.
  MW(0x2229, 0xFF);
  MW(0x3123, 0x99);
  MW(0x2221, 0x85);
  W(0x2258, 0x85);
  W(0x2231, 0x06);
  Arith(2, 5, 7);
  sa1_sync(s, 12345);
  const std::vector<uint8_t> a = Save();
  ASSERT_EQ(a.size(), static_cast<size_t>(SA1_SAVE_SIZE));
  EXPECT_EQ(sa1_state_check(a.data(), a.size()), nullptr);

  Make(4u << 20, 64u << 10);
  Load(a);
  EXPECT_EQ(Save(), a) << "byte-identical round trip";
  EXPECT_EQ(s->iram[0x123], 0x99);
  EXPECT_EQ(sa1_master_clock(s), 12345u + 1);

  // Out-of-range indices from outside are refused by the check and masked by the load.
  struct Bad {
    size_t at;
    uint8_t value;
    const char *why;
  } bad[] = {
      {28 + 106, 0, "SA-1 bit-reader length outside 1-16"},
      {28 + 106, 17, "SA-1 bit-reader length outside 1-16"},
      {28 + 107, 8, "SA-1 bit-reader offset beyond 7"},
      {28 + 57, 6, "SA-1 character-conversion format out of range"},
      {28 + 58, 3, "SA-1 character-conversion format out of range"},
      {28 + 39, 8, "SA-1 ROM block number beyond 7"},
      {28 + 128 + 2048 + 17, 0x10, "SA-1 H/V counter out of range"},
      {28 + 128 + 2048 + 22, 16, "SA-1 conversion line beyond 15"},
      {28 + 128 + 2048 + 25, 3, "SA-1 interrupt-vector selector beyond 2"},
  };
  for (const Bad &b : bad) {
    std::vector<uint8_t> c = a;
    c[b.at] = b.value;
    const char *why = sa1_state_check(c.data(), c.size());
    ASSERT_NE(why, nullptr) << b.why;
    EXPECT_STREQ(why, b.why);
    Load(c);
    EXPECT_EQ(sa1_state_check(Save().data(), SA1_SAVE_SIZE), nullptr) << "masked on load: " << b.why;
  }
  EXPECT_NE(sa1_state_check(a.data(), a.size() - 1), nullptr);
  // Masked fields keep every later access in range.
  std::vector<uint8_t> c = a;
  c[28 + 38] = 0xFF;                    // CXB block
  c[28 + 60] = c[28 + 61] = c[28 + 62] = c[28 + 63] = 0xFF;  // SDA beyond 24 bits
  Load(c);
  EXPECT_EQ(s->r.xbBlock[0], 7);
  EXPECT_EQ(s->r.sda, 0xFFFFFFu);
}

}  // namespace
