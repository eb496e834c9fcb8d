// Header scoring, board types, copier headers, mirroring to a power of two, battery RAM
// and the bus decode per board, on synthetic images.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "machine_fixture.h"

namespace kvtest {
namespace {

using CartTest = MachineTest;

// An internal header placed at any candidate place of a raw image.
struct Header {
  // Together the defaults make a header that scores 47 at $7FC0, so a test changes only the fields
  // it is about.
  std::string title = "KV CART TEST";
  // ramByte is an exponent: the battery RAM is 1024 << ramByte bytes, 8 KiB for 3.
  uint8_t map = 0x20, chipset = 0x02, romByte = 9, ramByte = 3, region = 1, maker = 0;
  // The two words have to be each other's complement for the checksum pair to count.
  uint16_t complement = 0xFFFF, checksum = 0x0000;
  uint16_t vector = 0x8000;
  uint8_t firstOpcode = 0x78;  // SEI
};

// Writes the header fields at their offsets from place, then the opcode where the reset vector
// points. The image must already reach past place + $3D, the high byte of the vector, and past the
// opcode's offset.
void PutHeader(std::vector<uint8_t> &img, uint32_t place, const Header &h) {
  uint8_t *p = img.data() + place;
  for (int i = 0; i < 21; i++) p[i] = i < static_cast<int>(h.title.size()) ? static_cast<uint8_t>(h.title[i]) : ' ';
  p[0x15] = h.map;
  p[0x16] = h.chipset;
  p[0x17] = h.romByte;
  p[0x18] = h.ramByte;
  p[0x19] = h.region;
  p[0x1A] = h.maker;
  p[0x1C] = static_cast<uint8_t>(h.complement);
  p[0x1D] = static_cast<uint8_t>(h.complement >> 8);
  p[0x1E] = static_cast<uint8_t>(h.checksum);
  p[0x1F] = static_cast<uint8_t>(h.checksum >> 8);
  p[0x3C] = static_cast<uint8_t>(h.vector);
  p[0x3D] = static_cast<uint8_t>(h.vector >> 8);
  // The opcode goes into the same 32 KiB half as the header: vector $8000 gives file offset 0 for
  // place $7FC0 and $8000 for place $FFC0.
  img[(h.vector & 0x7FFF) + (place - 0x7FC0)] = h.firstOpcode;
}

// Loads the image and returns what the loader printed, with its result in ok. The flush comes
// before the capture ends, since text still in the stdio buffer would otherwise be missed.
std::string CaptureLoad(Snes *snes, const std::vector<uint8_t> &img, bool *ok) {
  testing::internal::CaptureStdout();
  *ok = snes_loadRom(snes, img.data(), img.size());
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST_F(CartTest, HeaderScores) {
  std::vector<uint8_t> zeros(0x8000, 0);
  EXPECT_EQ(cart_read_header(zeros.data(), zeros.size(), 0x7FC0).score, -16);
  // A $8000-byte file ends before $FFC0, so that place cannot hold a header and scores below even
  // a header of zeros.
  EXPECT_EQ(cart_read_header(zeros.data(), zeros.size(), 0xFFC0).score, -50) << "file too small for the place";

  std::vector<uint8_t> img(0x10000, 0);
  PutHeader(img, 0x7FC0, Header{});
  EXPECT_EQ(cart_read_header(img.data(), img.size(), 0x7FC0).score, 47);
  struct Case {
    const char *what;
    void (*tweak)(Header &);
    int score;
  };
  // Each row changes one field of the 47-point header, so the drop shows what that field is worth:
  // the broken checksum pair costs 14, the low vector 28 and a neutral opcode 6.
  const Case cases[] = {
      {"map nibble 4", [](Header &h) { h.map = 0x24; }, 40},
      {"speed/kind bits", [](Header &h) { h.map = 0x40; }, 38},
      {"chipset $60", [](Header &h) { h.chipset = 0x60; }, 40},
      {"chipset nibble 7", [](Header &h) { h.chipset = 0x07; }, 40},
      {"chipset nibble 10", [](Header &h) { h.chipset = 0x0A; }, 47},
      {"region 21", [](Header &h) { h.region = 21; }, 40},
      {"checksum pair", [](Header &h) { h.complement = 0x1234; }, 33},
      {"vector below $8000", [](Header &h) { h.vector = 0x7000; }, 19},
      {"CLC", [](Header &h) { h.firstOpcode = 0x18; }, 47},
      {"JML", [](Header &h) { h.firstOpcode = 0x5C; }, 44},
      {"STP", [](Header &h) { h.firstOpcode = 0xDB; }, 35},
      {"neutral opcode", [](Header &h) { h.firstOpcode = 0xA9; }, 41},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> im(0x10000, 0);
    Header h;
    c.tweak(h);
    PutHeader(im, 0x7FC0, h);
    EXPECT_EQ(cart_read_header(im.data(), im.size(), 0x7FC0).score, c.score) << c.what;
  }
  CartHeader h = cart_read_header(img.data(), img.size(), 0x7FC0);
  EXPECT_STREQ(h.title, "KV CART TEST         ");
  EXPECT_EQ(h.ramSize, 8192u);
  EXPECT_EQ(h.provisionalType, 1);
  // Nothing was written at $FFC0 in this image, yet that place still gives type 2.
  EXPECT_EQ(cart_read_header(img.data(), img.size(), 0xFFC0).provisionalType, 2);
}

TEST_F(CartTest, AllZeroImageLoadsAsLoRomWithoutBatteryRam) {
  Machine m(std::vector<uint8_t>{});
  std::vector<uint8_t> zeros(0x8000, 0);
  ASSERT_TRUE(snes_loadRom(m.get(), zeros.data(), zeros.size()));
  EXPECT_EQ(m->cart->type, CART_LOROM);
  EXPECT_EQ(m->cart->sramSize, 0u);
  EXPECT_EQ(m->cart->sram, nullptr);
  EXPECT_EQ(m->cart->romSize, 0x8000u);
}

TEST_F(CartTest, BadSizesAreRefusedAndKeepThePreviousCartridge) {
  Machine m;
  ASSERT_TRUE(m.loaded());
  // Kept to show that a refused load leaves the old ROM buffer in place.
  const uint8_t *rom = m->cart->rom;
  bool ok = true;
  std::vector<uint8_t> small(32767, 0);
  EXPECT_EQ(CaptureLoad(m.get(), small, &ok), "Failed to load rom: rom to small (32767 bytes)\n");
  EXPECT_FALSE(ok);
  std::vector<uint8_t> huge(CART_MAX_ROM_SIZE + 1, 0);
  EXPECT_EQ(CaptureLoad(m.get(), huge, &ok), "Failed to load rom: rom too large (16777217 bytes)\n");
  EXPECT_FALSE(ok);
  EXPECT_EQ(m->cart->rom, rom);
  EXPECT_EQ(m->cart->type, CART_LOROM);
  EXPECT_EQ(m->cart->romSize, 512u * 1024);
}

TEST_F(CartTest, TiesGoToTheEarlierPlace) {
  std::vector<uint8_t> img(524288, 0);
  Header h;
  // Losing the checksum pair costs 14 and the neutral opcode 6, so both places score 47 - 20 = 27.
  h.complement = 0;
  h.firstOpcode = 0xA9;
  PutHeader(img, 0x7FC0, h);
  PutHeader(img, 0xFFC0, h);
  ASSERT_EQ(cart_read_header(img.data(), img.size(), 0x7FC0).score, 27);
  ASSERT_EQ(cart_read_header(img.data(), img.size(), 0xFFC0).score, 27);
  Machine m(img);
  ASSERT_TRUE(m.loaded());
  EXPECT_EQ(m->cart->type, CART_LOROM);
}

TEST_F(CartTest, BetterHeaderAtFfc0MakesAHiRomBoard) {
  std::vector<uint8_t> img(0x40000, 0);
  Header h;
  h.map = 0x21;
  h.ramByte = 5;
  PutHeader(img, 0xFFC0, h);
  img[0x00000] = 0xB0;
  // Replaces the SEI that PutHeader stored at the reset target; the header at $FFC0 still beats
  // the zeros at $7FC0.
  img[0x08000] = 0xB1;
  img[0x10000] = 0xB2;
  Machine m(img);
  ASSERT_TRUE(m.loaded());
  ASSERT_EQ(m->cart->type, CART_HIROM);
  ASSERT_EQ(m->cart->sramSize, 32768u);
  // The file offset is the bank's low six bits times 64 KiB plus the full 16-bit offset, so
  // $C1:0000 is $10000, and $00:8000 and $40:8000 are both $8000.
  EXPECT_EQ(m.Read(0xC00000), 0xB0);
  EXPECT_EQ(m.Read(0x008000), 0xB1);
  EXPECT_EQ(m.Read(0x408000), 0xB1);
  EXPECT_EQ(m.Read(0xC10000), 0xB2);
  // Asks the cartridge directly, because the bus answers $00:0000 from the WRAM mirror.
  EXPECT_EQ(cart_read(m->cart, 0x00, 0x0000), 0x00) << "no ROM below $8000 of a system bank";
  // Battery RAM at $6000-$7FFF of system banks: index (bank & $3F) << 13 | (offset & $1FFF).
  m.Write(0x006000, 0x11);
  // Bank 1 gives index 1 << 13 = $2000; bank 4, read below, gives $8000, which wraps to 0 in 32
  // KiB.
  m.Write(0x016000, 0x22);
  EXPECT_EQ(m->cart->sram[0x0000], 0x11);
  EXPECT_EQ(m->cart->sram[0x2000], 0x22);
  EXPECT_EQ(m.Read(0x806000), 0x11);
  EXPECT_EQ(m.Read(0x046000), 0x11) << "32 KiB wraps after four banks";
  // Were battery RAM decoded here, bank $41 would give the $22 stored for bank $01.
  EXPECT_EQ(m.Read(0x416000), img[0x16000 & 0x3FFFF]) << "bank $41 is ROM";
}

TEST_F(CartTest, CopierHeaderIsFoundAndDropped) {
  std::vector<uint8_t> inner = LoRomBuilder().Put(0, 0x8000, {0x78, 0x5C}).Reset(0x8000).Build();
  // The filler differs from the first ROM byte, so a copier header left in place would show up at
  // $00:8000.
  std::vector<uint8_t> img(512, 0xEE);
  img.insert(img.end(), inner.begin(), inner.end());
  Machine m(img);
  ASSERT_TRUE(m.loaded());
  EXPECT_EQ(m->cart->type, CART_LOROM);
  EXPECT_EQ(m->cart->romSize, inner.size());
  EXPECT_EQ(std::memcmp(m->cart->rom, inner.data(), inner.size()), 0);
  EXPECT_EQ(m.Read(0x008000), 0x78);
}

TEST_F(CartTest, ImagesArePaddedToAPowerOfTwoByMirroring) {
  struct Case {
    size_t size, padded;
  };
  // Sizes in 32 KiB blocks are 48, 3, 5 and 1, padded to 64, 4, 8 and 1; the last is a power of
  // two already and does not grow.
  const Case cases[] = {{1572864, 2097152}, {3 * 32768, 4 * 32768}, {5 * 32768, 8 * 32768}, {32768, 32768}};
  for (const Case &c : cases) {
    LoRomBuilder b(c.size);
    for (size_t blk = 0; blk < c.size / 32768; blk++)
      b.Put(static_cast<uint8_t>(blk), 0x8000, {static_cast<uint8_t>(blk + 1), static_cast<uint8_t>(blk * 7)});
    std::vector<uint8_t> img = b.Reset(0x8000).Build();
    Machine m(img);
    ASSERT_TRUE(m.loaded());
    ASSERT_EQ(m->cart->romSize, c.padded);
    EXPECT_EQ(std::memcmp(m->cart->rom, img.data(), c.size), 0);
    // The tail repeats what stands before it: bit by bit from the lowest set bit of the size.
    std::vector<uint8_t> expect(img);
    while (expect.size() < c.padded) {
      // Isolates the lowest set bit: a size of 5 blocks gives 1, and 6 blocks give 2.
      size_t low = expect.size() & (~expect.size() + 1);
      expect.insert(expect.end(), expect.end() - low, expect.end());
    }
    EXPECT_EQ(std::memcmp(m->cart->rom, expect.data(), c.padded), 0) << c.size;
  }
  // The worked example: 1.5 MiB padded to 2 MiB, last 512 KiB repeating the 512 KiB before.
  std::vector<uint8_t> img = LoRomBuilder(1572864, 0x3C).Reset(0x8000).Build();
  Machine m(img);
  ASSERT_EQ(m->cart->romSize, 2097152u);
  EXPECT_EQ(std::memcmp(m->cart->rom + 1572864, m->cart->rom + 1048576, 524288), 0);
}

TEST_F(CartTest, LoRomBatteryRamWindow) {
  Machine m(LoRomBuilder().Put(0, 0x8000, {0xC5}).Reset(0x8000).Build());
  ASSERT_EQ(m->cart->sramSize, 8192u);
  m.Write(0x700000, 0x42);
  // $70:0000 and $70:2000 differ only above the low 13 bits, which index the 8 KiB.
  EXPECT_EQ(m.Read(0x702000), 0x42) << "8 KiB mirrors within the bank";
  m.Write(0xF00005, 0x43);
  EXPECT_EQ(m.Read(0xF00005), 0x43);
  EXPECT_EQ(m.Read(0x700005), 0x43);
  EXPECT_EQ(m.Read(0x7D0005), 0x43);
  EXPECT_EQ(m.Read(0x708000), 0xC5) << "$70:8000 is ROM";
  EXPECT_EQ(m.Read(0x006000), 0x00) << "unmapped";
  m.Write(0x008000, 0x00);
  EXPECT_EQ(m.Read(0x008000), 0xC5) << "ROM writes are ignored";
  // The RAM window, the WRAM bank and the low half of a system bank have no ROM pointer and give
  // null, while bank $6F still has ROM in its low half.
  EXPECT_EQ(cart_getRomPtr(m->cart, 0x70, 0x0000), nullptr);
  EXPECT_EQ(cart_getRomPtr(m->cart, 0x7E, 0x8000), nullptr);
  EXPECT_EQ(cart_getRomPtr(m->cart, 0x3F, 0x7FFF), nullptr);
  ASSERT_NE(cart_getRomPtr(m->cart, 0x6F, 0x0000), nullptr);
  EXPECT_EQ(*cart_getRomPtr(m->cart, 0x80, 0x8000), 0xC5);
  EXPECT_EQ(cart_getRomPtr(nullptr, 0x00, 0x8000), nullptr);
}

// One header variation and the expected load. When loads is false, type and sramSize are not
// compared; the test checks that the earlier cartridge is still there.
struct BoardCase {
  const char *what;
  std::string title;
  uint8_t map, chipset, ramByte, subType;
  bool loads;
  uint8_t type;
  uint32_t sramSize;
  const char *message;  // expected stdout, or null for none
};

TEST_F(CartTest, BoardTypesAndBatteryRamSizes) {
  // RAM sizes start from 1024 << ramByte: 12 asks for 4 MiB and is capped, and 22 gives 2^32,
  // which is 0 in 32 bits. With ramByte 0 the Super FX gets 64 KiB and the SA-1 none. Chipset $00
  // has no RAM even with ramByte 3. A custom board with sub-type $10 loads as Cx4, one with $22 as
  // plain LoROM with a warning.
  const BoardCase cases[] = {
      {"LoROM, RAM+battery", "KV", 0x20, 0x02, 3, 0, true, CART_LOROM, 8192, nullptr},
      {"LoROM without RAM", "KV", 0x20, 0x00, 3, 0, true, CART_LOROM, 0, nullptr},
      {"RAM size capped", "KV", 0x20, 0x02, 12, 0, true, CART_LOROM, CART_MAX_SRAM_SIZE, nullptr},
      {"RAM size overflowing 32 bits", "KV", 0x20, 0x02, 22, 0, true, CART_LOROM, 0, nullptr},
      {"Super FX", "KV", 0x20, 0x15, 5, 0, true, CART_SUPERFX, 32768, nullptr},
      {"Super FX, small RAM byte", "KV", 0x20, 0x13, 0, 0, true, CART_SUPERFX, 65536, nullptr},
      {"SA-1", "KV", 0x23, 0x35, 3, 0, true, CART_SA1, 8192, nullptr},
      {"SA-1, 1 KiB", "KV", 0x23, 0x34, 0, 0, true, CART_SA1, 0, nullptr},
      {"Cx4", "KV", 0x20, 0xF3, 3, 0x10, true, CART_CX4, 0, nullptr},
      {"custom, other sub-type", "KV", 0x20, 0xF5, 3, 0x22, true, CART_LOROM, 8192,
       "Warning! Unmodelled custom coprocessor ($FFBF sub-type 22) — its register window is unbacked; expect off-rails reads.\n"},
      {"DSP-1 LoROM", "KV", 0x20, 0x03, 3, 0, true, CART_DSP1_LOROM, 8192, nullptr},
      {"DSP-1 HiROM", "ZORVO RALLY DASH", 0x31, 0x05, 1, 0, true, CART_DSP1_HIROM, 2048, nullptr},
      {"DSP board, map $30", "KV", 0x30, 0x03, 3, 0, false, 0, 0,
       "Failed to load rom: unsupported NEC DSP board (map=30, cartridge type=03)\n"},
      {"DSP board, other title", "ZORVO RALLY", 0x31, 0x05, 3, 0, false, 0, 0,
       "Failed to load rom: unsupported NEC DSP board (map=31, cartridge type=05)\n"},
  };
  for (const BoardCase &c : cases) {
    std::vector<uint8_t> img = LoRomBuilder()
                                   .Title(c.title)
                                   .MapMode(c.map)
                                   .CartType(c.chipset)
                                   .SramSizeByte(c.ramByte)
                                   .Put(0, 0xFFBF, {c.subType})
                                   .Put(0, 0x8000, {0x78})
                                   .Reset(0x8000)
                                   .Build();
    Machine m;
    const uint8_t *before = m->cart->rom;
    bool ok = false;
    std::string out = CaptureLoad(m.get(), img, &ok);
    EXPECT_EQ(ok, c.loads) << c.what;
    EXPECT_EQ(out, c.message ? c.message : "") << c.what;
    if (c.loads) {
      EXPECT_EQ(m->cart->type, c.type) << c.what;
      EXPECT_EQ(m->cart->sramSize, c.sramSize) << c.what;
    } else {
      EXPECT_EQ(m->cart->rom, before) << c.what << ": the previous cartridge stays";
      EXPECT_EQ(m->cart->type, CART_LOROM) << c.what;
    }
  }
}

TEST_F(CartTest, CoprocessorBoardsDecodeWithTheirChipAbsent) {
  // Two marks identify the mapping: $78 opens the first 32 KiB of the file and $D1 the second,
  // whatever the board.
  auto image = [](uint8_t map, uint8_t chipset, uint8_t sub, const std::string &title = "KV") {
    return LoRomBuilder()
        .Title(title)
        .MapMode(map)
        .CartType(chipset)
        .Put(0, 0xFFBF, {sub})
        .Put(0, 0x8000, {0x78})
        .Put(1, 0x8000, {0xD1})
        .Reset(0x8000)
        .Build();
  };
  {
    Machine m(image(0x20, 0x03, 0));  // DSP-1 on a LoROM board, 8 KiB battery RAM
    ASSERT_EQ(m->cart->type, CART_DSP1_LOROM);
    // This board shows its battery RAM at $6000-$7FFF of banks $20 and $3F, with $A0 as a mirror;
    // $3F:7FFF falls on the last byte of the 8 KiB.
    m.Write(0x206000, 0x61);
    EXPECT_EQ(m.Read(0xA06000), 0x61);
    EXPECT_EQ(m->cart->sram[0], 0x61);
    m.Write(0x3F7FFF, 0x62);
    EXPECT_EQ(m->cart->sram[0x1FFF], 0x62);
    EXPECT_EQ(m.Read(0x006000), 0x00) << "DSP-1 data register, chip absent";
    EXPECT_EQ(cart_getRomPtr(m->cart, 0x00, 0x6000), nullptr);
    EXPECT_EQ(cart_getRomPtr(m->cart, 0x20, 0x6000), nullptr);
    EXPECT_EQ(m.Read(0x018000), 0xD1);
  }
  {
    Machine m(image(0x31, 0x05, 0, "ZORVO RALLY DASH"));
    ASSERT_EQ(m->cart->type, CART_DSP1_HIROM);
    // The builder lays the file out in 32 KiB pieces, so under HiROM its second piece appears in
    // the upper half of bank $C0.
    EXPECT_EQ(m.Read(0xC00000), 0x78) << "HiROM mapping: file offset 0";
    EXPECT_EQ(m.Read(0xC08000), 0xD1) << "HiROM mapping: file offset $8000";
  }
  {
    Machine m(image(0x20, 0xF3, 0x10));
    ASSERT_EQ(m->cart->type, CART_CX4);
    EXPECT_EQ(m.Read(0x006000), 0x00);
    EXPECT_EQ(m.Read(0x018000), 0xD1);
  }
  {
    Machine m(image(0x23, 0x35, 0));
    ASSERT_EQ(m->cart->type, CART_SA1);
    ASSERT_NE(m->cart->sa1, nullptr);
    EXPECT_EQ(m.Read(0x008000), 0x78) << "ROM through the SA-1's bank mapper";
  }
  {
    Machine m(image(0x20, 0x15, 0));
    ASSERT_EQ(m->cart->type, CART_SUPERFX);
    ASSERT_NE(m->cart->superFx, nullptr);
    EXPECT_EQ(m.Read(0x008000), 0x78) << "ROM through the Super FX's bus while it is idle";
    // Reads work through the chip's bus, but no direct ROM pointer is given out for this address.
    EXPECT_EQ(cart_getRomPtr(m->cart, 0x00, 0x8000), nullptr);
  }
}

}  // namespace
}  // namespace kvtest
